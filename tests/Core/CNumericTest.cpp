/*
 * Runs clampUnit over values inside, at and beyond the range 0 to 1, with infinities, -0.0 and
 * NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/CNumeric.h"

TEST(CNumeric, ClampUnitKeepsEveryValueInsideZeroToOne) {
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    double expected;
  } const cases[] = {
      {0.25, 0.25}, {0.0, 0.0}, {1.0, 1.0}, {-0.5, 0.0}, {1.5, 1.0}, {inf, 1.0}, {-inf, 0.0}, {-0.0, 0.0},
      {std::nan(""), 0.0},
  };
  for (Case const& c : cases) {
    double const clamped = qel::clampUnit(c.value);
    // This comparison treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_EQ(clamped, c.expected) << c.value;
    // -0 and NaN come out as +0.
    EXPECT_FALSE(std::signbit(clamped)) << c.value;
  }
}
