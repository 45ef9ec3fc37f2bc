#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <xmmintrin.h>

#include "Platform/FloatingPoint.h"

namespace {

// A level follower decaying in silence, as a meter runs it: without flushing it settles on a
// subnormal value and stays there; flushed, it settles on a normal one (its step flushes to 0).
double decayInSilence(double level, long steps) {
  double const k = 7.5e-5;
  volatile double a = level;
  for (long i = 0; i < steps; ++i)
    a = a + (0.0 - a) * k;
  return a;
}

} // namespace

TEST(FloatingPoint, FlushToZeroScopeZeroesSubnormalsAndRestoresTheThreadsState) {
  // The control bits; the low six are the sticky exception flags, which arithmetic sets.
  auto control = [] { return _mm_getcsr() & ~0x3Fu; };
  unsigned const before = control();
  volatile double tiny = 1e-310; // subnormal
  EXPECT_EQ(std::fpclassify(tiny * 0.5), FP_SUBNORMAL);
  {
    qel::platform::CFlushToZeroScope scope;
    EXPECT_EQ(tiny * 0.5, 0.0);             // a subnormal result is flushed
    EXPECT_EQ(tiny + 0.0, 0.0);             // a subnormal operand reads as zero
    EXPECT_EQ(std::fpclassify(decayInSilence(1e-300, 20000000)), FP_NORMAL);
    {
      qel::platform::CFlushToZeroScope nested;
      EXPECT_EQ(tiny * 0.5, 0.0);
    }
    EXPECT_EQ(tiny * 0.5, 0.0) << "a nested scope leaves the outer one's state";
  }
  EXPECT_EQ(control(), before);
  EXPECT_EQ(std::fpclassify(tiny * 0.5), FP_SUBNORMAL);
  EXPECT_EQ(std::fpclassify(decayInSilence(1e-300, 20000000)), FP_SUBNORMAL) << "the follower sticks unflushed";
}

// The audio entries' guard: from any rounding mode, inside it rounds to nearest and flushes;
// afterwards the SSE control word is what it was. The x87 word (long double only) is not touched.
TEST(FloatingPoint, AudioScopeRoundsToNearestFlushesAndRestoresTheSseUnit) {
  auto sse = [] { return _mm_getcsr() & ~0x3Fu; };
  auto x87 = [] {
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
  };
  volatile double tiny = 1e-310;
  volatile double third = 1.0 / 3.0;
  double const nearest = third * 3.0;
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    unsigned const sseBefore = sse();
    unsigned short const x87Before = x87();
    {
      qel::platform::CAudioFPUScope scope;
      EXPECT_EQ(tiny * 0.5, 0.0) << mode;
      EXPECT_EQ(third * 3.0, nearest) << mode;
      EXPECT_EQ(x87(), x87Before) << mode;
      EXPECT_EQ(sse() & 0x6000u, 0u) << mode;
      volatile float const f = float(third);
      EXPECT_EQ(f, float(1.0 / 3.0)) << mode << ": a narrowing rounds to nearest too";
    }
    EXPECT_EQ(sse(), sseBefore) << mode;
    EXPECT_EQ(x87(), x87Before) << mode;
  }
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(std::fpclassify(tiny * 0.5), FP_SUBNORMAL);
}
