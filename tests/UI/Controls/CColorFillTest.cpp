/*
 * Renders a colour fill off screen and reads pixels back: it paints nothing until a colour is
 * assigned, then that colour blended by its own opacity and the view's, and only inside the
 * visible rectangle.
 */
#include <gtest/gtest.h>

#include <string>

#include "ControlTestSupport.h"
#include "UI/Controls/CColorFill.h"

using qel::CColorFill;
using qel::CRectangle;
using qeltest::ControlRig;

namespace {

class ColorFills : public ::testing::Test {
protected:
  void SetUp() override {
    kit.rig.add("ui:color-fill", &CColorFill::create, &qel::CView::registerHandlers);
    ASSERT_NE(kit.window(128, 128), nullptr);
  }
  // The "color" attribute alone paints nothing; each test assigns the painted colour through the
  // member.
  CColorFill* fill(char const* name) { return kit.control<CColorFill>(kit.root, "ui:color-fill", name, {{"color", "Panel"}}); }

  ControlRig kit;
};

} // namespace

TEST_F(ColorFills, NothingUntilAssignedThenBlendedByBothOpacities) {
  CColorFill* f = fill("f");
  ASSERT_NE(f, nullptr);
  ControlRig::place(f, CRectangle{10, 10, 20, 20});
  auto none = kit.render({kit.root, f}, 128, 128);
  EXPECT_EQ(qeltest::px(*none, 15, 15)[0], 0) << "no colour assigned yet";
  f->color.assignLinear(200, 100, 0);
  f->color.setOpacity(0.5);
  f->setOpacity(0.5);
  auto b = kit.render({kit.root, f}, 128, 128);
  qeltest::savePng(*b, "color-fill", 2);
  // 255 x 0.5 x 0.5 = 63.75 gives alpha 64 over black.
  EXPECT_EQ(qeltest::px(*b, 15, 15)[0], (200 * 64) >> 8);
  EXPECT_EQ(qeltest::px(*b, 15, 15)[1], (100 * 64) >> 8);
  // Row 20 crosses the fill at columns 10 to 29; this dim blend reads as '+', a fill of 250 as
  // '#'.
  EXPECT_EQ(qeltest::rowOf(*b, 20, 0, 40), std::string(10, '.') + std::string(20, '+') + std::string(10, '.'));
  // Disabled: the colour set's disabled colour, whatever the fill holds.
  f->setOpacity(1.0);
  f->setIsDisabled(true);
  auto d = kit.render({kit.root, f}, 128, 128);
  EXPECT_EQ(qeltest::px(*d, 15, 15)[0], 90);
  // The fill's own blue is 0, so 90 cannot come from it.
  EXPECT_EQ(qeltest::px(*d, 15, 15)[2], 90);
}

TEST_F(ColorFills, CoversOnlyTheVisiblePart) {
  CColorFill* f = fill("clipped");
  ASSERT_NE(f, nullptr);
  f->color.assignLinear(250, 250, 250);
  CRectangle const visible{20, 10, 10, 20};
  // The fill spans columns 10 to 49, but only 20 to 29 are visible, hence 10 lit pixels.
  ControlRig::place(f, CRectangle{10, 10, 40, 20}, &visible);
  auto b = kit.render({kit.root, f}, 128, 128);
  EXPECT_EQ(qeltest::rowOf(*b, 15, 0, 60), std::string(20, '.') + std::string(10, '#') + std::string(30, '.'));
}
