#include <gtest/gtest.h>

#include <cmath>

#include "Core/CObject.h"
#include "UI/CGlobalSettings.h"

using qel::CGlobalSettings;
using qel::CString;

namespace {

// A settings object built by the class's own handlers.
class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    CGlobalSettings::registerHandlers(handlers);
    made = static_cast<CGlobalSettings*>(CGlobalSettings::create());
    made->initRoot(nullptr);
    made->setHandlers(&handlers);
  }
  void TearDown() override { made->release(); }
  void set(char const* name, char const* value) { ASSERT_EQ(made->setAttribute(CString(name), CString(value), true), 0); }

  qel::CObjectHandlers handlers;
  CGlobalSettings* made = nullptr;

};

} // namespace

TEST_F(Settings, CurvesBitForBit) {
  // As the curves are defined: a logarithm and an exponential, in this order.
  for (double x : {0.0, 0.25, 0.5, 0.8, 1.0, 2.0, -1.0}) {
    EXPECT_EQ(CGlobalSettings::dragPrecisionAt(x), std::exp(std::log(0.05) + x * std::log(0.02))) << x;
    EXPECT_EQ(CGlobalSettings::mouseWheelPrecisionAt(x), std::exp(std::log(0.2) + x * std::log(0.024999999999999998))) << x;
    EXPECT_EQ(CGlobalSettings::shiftKeyPrecisionAt(x), 1.0 / std::exp(std::log(1.5) + x * std::log(6.666666666666667))) << x;
  }
  EXPECT_LT(0.024999999999999998, 0.025);
}

TEST_F(Settings, PrecisionTable) {
  struct Case {
    char const* x;
    double drag, wheel, shift;
  };
  Case const cases[] = {
      {"0", 0.05, 0.2, 2.0 / 3.0},         {"0.5", 0.0070711, 0.0316228, 0.2581989},
      {"0.8", 0.0021867, 0.0104564, 0.1461443}, {"1", 0.001, 0.005, 0.1},
      {"2", 0.00002, 0.000125, 0.015},     {"abc", 0.05, 0.2, 2.0 / 3.0},
  };
  for (auto const& c : cases) {
    set("drag-precision", c.x);
    set("mouse-wheel-precision", c.x);
    set("shift-key-precision", c.x);
    EXPECT_NEAR(made->dragPrecision, c.drag, 5e-8) << c.x;
    EXPECT_NEAR(made->mouseWheelPrecision, c.wheel, 5e-8) << c.x;
    EXPECT_NEAR(made->shiftKeyPrecision, c.shift, 5e-8) << c.x;
  }
}

TEST_F(Settings, DescriptionDefaultsAndPlainFields) {
  EXPECT_EQ(made->dragPrecision, 0.0);
  EXPECT_TRUE(made->showKnobLabels && made->showVirtualKeyboard);
  // The shared attributes' defaults of the editor's description.
  set("drag-precision", "0.8");
  set("mouse-wheel-precision", "0.5");
  set("shift-key-precision", "0.5");
  set("frames-per-second", "40");
  set("is-mouse-wheel-on-lists", "false");
  set("radial-knob-mode", "false");
  set("show-knob-labels", "true");
  set("show-virtual-keyboard", "true");
  set("tablet-mode", "false");
  EXPECT_NEAR(made->dragPrecision, 0.0021867, 5e-8);
  EXPECT_NEAR(made->mouseWheelPrecision, 0.0316228, 5e-8);
  EXPECT_NEAR(made->shiftKeyPrecision, 0.2581989, 5e-8);
  EXPECT_EQ(made->framesPerSecond, 40);
  EXPECT_EQ(made->oversamplingLevel, 0); // not bound
  EXPECT_FALSE(made->isMouseWheelOnLists || made->radialKnobMode || made->tabletMode);

  set("show-knob-labels", "false");
  set("tablet-mode", "true");
  set("is-mouse-wheel-on-lists", "true");
  set("radial-knob-mode", "true");
  set("show-virtual-keyboard", "no");
  set("oversampling-level", "2");
  set("frames-per-second", "0.2");
  EXPECT_FALSE(made->showKnobLabels || made->showVirtualKeyboard);
  EXPECT_TRUE(made->tabletMode && made->isMouseWheelOnLists && made->radialKnobMode);
  EXPECT_EQ(made->oversamplingLevel, 2);
  EXPECT_EQ(made->framesPerSecond, 0);
}
