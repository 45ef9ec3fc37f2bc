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
// The SSE control word's rounding bits (00: to nearest).
constexpr unsigned kSseRoundBits = 0x6000u;
} // namespace

// On x86-64 every float and double operation the compiler emits is an SSE one (the evaluation
// method below says so); the x87 unit computes only long double, which nothing on the audio path
// uses. So the SSE control word alone decides how the audio path rounds and flushes, and the x87
// control word is left as the host set it: reading it stalls like a write on some processors.
#if !defined(__x86_64__) || !defined(__SSE2_MATH__) || __FLT_EVAL_METHOD__ != 0
#error "the audio guard relies on SSE arithmetic for float and double"
#endif

CAudioFPUScope::CAudioFPUScope() {
  m_sse = _mm_getcsr();
  unsigned const wanted = (m_sse & ~kSseRoundBits) | kFlushBits;
  m_sseChanged = wanted != m_sse;
  if (m_sseChanged)
    _mm_setcsr(wanted);
}

CAudioFPUScope::~CAudioFPUScope() {
  if (m_sseChanged)
    _mm_setcsr(m_sse);
}

} // namespace platform
} // namespace qel
