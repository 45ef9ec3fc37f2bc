#include "Platform/FloatingPoint.h"

#include <cfenv>

#include <xmmintrin.h>

namespace qel {
namespace platform {

int getRoundingMode() { return std::fegetround(); }

bool isRoundToNearest(int mode) { return mode == FE_TONEAREST; }

void setRoundToNearest() { std::fesetround(FE_TONEAREST); }

void setRoundingMode(int mode) { std::fesetround(mode); }

namespace {
// The SSE control word's flush-to-zero and denormals-are-zero bits.
constexpr unsigned kFlushBits = 0x8000u | 0x0040u;
} // namespace

unsigned enterFlushToZero() {
  unsigned const state = _mm_getcsr();
  if ((state & kFlushBits) != kFlushBits)
    _mm_setcsr(state | kFlushBits);
  return state;
}

void leaveFlushToZero(unsigned state) {
  if (_mm_getcsr() != state)
    _mm_setcsr(state);
}

namespace {
// The SSE control word's rounding bits (00: to nearest) and the x87 control word's.
constexpr unsigned kSseRoundBits = 0x6000u;
constexpr unsigned short kX87RoundBits = 0x0c00u;
} // namespace

CAudioFPUScope::CAudioFPUScope() {
  m_sse = _mm_getcsr();
  unsigned const wanted = (m_sse & ~kSseRoundBits) | kFlushBits;
  m_sseChanged = wanted != m_sse;
  if (m_sseChanged)
    _mm_setcsr(wanted);
  __asm__ volatile("fnstcw %0" : "=m"(m_x87));
  m_x87Changed = (m_x87 & kX87RoundBits) != 0;
  if (m_x87Changed) {
    unsigned short const nearest = static_cast<unsigned short>(m_x87 & ~kX87RoundBits);
    __asm__ volatile("fldcw %0" : : "m"(nearest));
  }
}

CAudioFPUScope::~CAudioFPUScope() {
  if (m_x87Changed)
    __asm__ volatile("fldcw %0" : : "m"(m_x87));
  if (m_sseChanged)
    _mm_setcsr(m_sse);
}

} // namespace platform
} // namespace qel
