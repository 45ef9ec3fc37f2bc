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

} // namespace platform
} // namespace qel
