#include <gtest/gtest.h>

#include <cfenv>
#include <stdexcept>

#include "Core/CFPUState.h"

namespace {

// Puts the thread back to round-to-nearest whatever a test leaves behind.
class CFPUStateTest : public ::testing::Test {
protected:
  void TearDown() override { std::fesetround(FE_TONEAREST); }
};

struct Mode {
  int mode;
  char const* name;
};
Mode const kModes[] = {
    {FE_TONEAREST, "to nearest"},
    {FE_DOWNWARD, "downward"},
    {FE_UPWARD, "upward"},
    {FE_TOWARDZERO, "toward zero"},
};

// Holds a guard and leaves early or normally; reports the mode seen inside.
int leaveEarly(bool early) {
  qel::CFPUState guard;
  int inside = std::fegetround();
  if (early)
    return inside;
  double volatile x = 1.0;
  return x > 0.0 ? inside : -1;
}

void leaveByException(int& inside) {
  qel::CFPUState guard;
  inside = std::fegetround();
  throw std::runtime_error("out");
}

} // namespace

TEST_F(CFPUStateTest, RoundToNearestInsideAndTheModeRestoredOnEveryWayOut) {
  for (Mode const& m : kModes) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(std::fesetround(m.mode), 0);
    {
      qel::CFPUState guard;
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
    EXPECT_EQ(std::fegetround(), m.mode);

    EXPECT_EQ(leaveEarly(true), FE_TONEAREST);
    EXPECT_EQ(std::fegetround(), m.mode);
    EXPECT_EQ(leaveEarly(false), FE_TONEAREST);
    EXPECT_EQ(std::fegetround(), m.mode);

    int inside = -1;
    EXPECT_THROW(leaveByException(inside), std::runtime_error);
    EXPECT_EQ(inside, FE_TONEAREST);
    EXPECT_EQ(std::fegetround(), m.mode);
  }
}

TEST_F(CFPUStateTest, GuardUnderRoundToNearestRestoresNothing) {
  // A mode set while such a guard lives stays after it.
  {
    qel::CFPUState guard;
    std::fesetround(FE_UPWARD);
  }
  EXPECT_EQ(std::fegetround(), FE_UPWARD);

  // A guard that did switch puts back the mode it found, not the one at its end.
  std::fesetround(FE_TOWARDZERO);
  {
    qel::CFPUState guard;
    std::fesetround(FE_DOWNWARD);
  }
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
}

TEST_F(CFPUStateTest, NestedGuardsUnwindToTheOuterMode) {
  std::fesetround(FE_DOWNWARD);
  {
    qel::CFPUState outer;
    {
      qel::CFPUState inner;
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  }
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
}

TEST_F(CFPUStateTest, ArithmeticRoundsToNearestInsideTheGuard) {
  volatile double one = 1.0;
  volatile double three = 3.0;
  double const nearest = one / three;
  std::fesetround(FE_UPWARD);
  double const upward = one / three;
  double guarded;
  {
    qel::CFPUState guard;
    guarded = one / three;
  }
  EXPECT_NE(upward, nearest);
  EXPECT_EQ(guarded, nearest);
}
