// The spotlight pixel by pixel against a plain reference form of its falloff, its strength and
// edge cases, and the centre, offset and radius read from the description at each layout.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ControlTestSupport.h"
#include "Core/CApplication.h"
#include "UI/Controls/CSpotlightBase.h"

using qel::CRectangle;
using qel::CSpotlightBase;
using qeltest::ControlRig;

namespace {

// The light's target colour; the rig draws over black.
constexpr int kTarget[3] = {240, 120, 60};

// What one pixel of value v becomes at the distance d from the centre, written out plainly.
int reference(int v, int target, double d, double radius, double strength) {
  double const u = 1.5 * d / radius, t = u * u;
  double const g = (11.768513091756 - t) / (t * t * t * t + 5.82967906616499 * t * t + 10.6368849774454 * t + 11.768513091756);
  long long a = (long long)(strength * 32768.0 * g);
  if (a < 0)
    a = 0;
  return int(((long long)v * 32768 + (target - v) * a) >> 15);
}

class Spotlight : public ::testing::Test {
protected:
  void SetUp() override {
    kit.rig.add("ui:spotlight-base", &CSpotlightBase::create, &qel::CView::registerHandlers);
    qel::CColor light = qeltest::solidColor(kTarget[0], kTarget[1], kTarget[2]);
    kit.palette.colors["SpotlightColor"] = light;
    // A palette that does not know a name has no colour for it.
    qel::CViewColors::PaletteAccess.dynamicFind = [](qel::CDynamicPalette*, qel::CString const& n, double) -> qel::CColor const* {
      auto& colors = qeltest::ControlPalette::Current()->colors;
      auto it = colors.find(qeltest::text(n));
      return it == colors.end() ? nullptr : &it->second;
    };
    savedScale = qel::LocalSettings.uiScale;
  }
  void TearDown() override { qel::LocalSettings.uiScale = savedScale; }

  CSpotlightBase* light(char const* name, qeltest::Attrs attrs, CRectangle const& at) {
    attrs.push_back({"color", "SpotlightColor"});
    auto* s = kit.control<CSpotlightBase>(kit.root, "ui:spotlight-base", name, attrs);
    if (s)
      ControlRig::place(s, at);
    return s;
  }

  ControlRig kit;
  double savedScale = 1.0;
};

} // namespace

TEST_F(Spotlight, EveryPixelFollowsThePlainFalloff) {
  ASSERT_NE(kit.window(256, 200), nullptr);
  // Centre (60, 40) in the view, which stands at (20, 30): window pixel (80, 70). R = 40.
  CSpotlightBase* s = light("s", {{"brightness", "1.0"}, {"center-x", "60"}, {"center-y", "40"}, {"radius", "40"}},
                            CRectangle{20, 30, 200, 150});
  ASSERT_NE(s, nullptr) << kit.lastError;
  EXPECT_EQ(s->radius, 40.0);
  auto b = kit.render({kit.root, s}, 256, 200, 2);
  qeltest::savePng(*b, "spotlight", 1);
  int wrong = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 256; ++x) {
      bool const inside = x >= 20 && x < 220 && y >= 30 && y < 180;
      double const d = std::hypot(x - 80.0, y - 70.0);
      for (int c = 0; c < 3; ++c) {
        int const expected = inside ? reference(0, kTarget[c], d, 40.0, 1.0) : 0;
        wrong += qeltest::px(*b, x, y)[c] != expected;
      }
    }
  EXPECT_EQ(wrong, 0);
  // The centre is the target; at R about 10.5 % of the way; beyond 2.29 R nothing.
  EXPECT_EQ(qeltest::px(*b, 80, 70)[0], kTarget[0]);
  EXPECT_NEAR(qeltest::px(*b, 120, 70)[0], 0.105 * kTarget[0], 1.0);
  EXPECT_EQ(qeltest::px(*b, 80 + 92, 70)[0], 0);

  // Drawn again, each sector's light comes from what its first draw kept: the same pixels; moved,
  // the light is worked out again.
  auto again = kit.render({kit.root, s}, 256, 200, 2);
  int changed = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c)
        changed += qeltest::px(*again, x, y)[c] != qeltest::px(*b, x, y)[c];
  EXPECT_EQ(changed, 0);
  ControlRig::place(s, CRectangle{40, 30, 200, 150});
  auto moved = kit.render({kit.root, s}, 256, 200, 2);
  EXPECT_EQ(qeltest::px(*moved, 100, 70)[0], kTarget[0]);
  EXPECT_EQ(qeltest::px(*moved, 80, 70)[0], reference(0, kTarget[0], 20.0, 40.0, 1.0));
}

TEST_F(Spotlight, StrengthAndWhatDrawsNothing) {
  ASSERT_NE(kit.window(128, 128), nullptr);
  struct Case {
    char const* what;
    qeltest::Attrs attrs;
    int centre; // red byte at the centre
  };
  Case const cases[] = {
      {"brightness 0", {{"brightness", "0"}, {"radius", "20"}}, 0},
      {"half", {{"brightness", "0.5"}, {"radius", "20"}}, reference(0, kTarget[0], 0, 20, 0.5)},
      {"limited to the target", {{"brightness", "3"}, {"radius", "20"}}, kTarget[0]},
      {"radius 0", {{"brightness", "1"}, {"radius", "0"}}, 0},
      {"draw-opacity ignored", {{"brightness", "1"}, {"radius", "20"}, {"draw-opacity", "0.25"}}, kTarget[0]},
  };
  int n = 0;
  for (Case const& c : cases) {
    qeltest::Attrs attrs = c.attrs;
    attrs.push_back({"center-x", "50%"});
    attrs.push_back({"center-y", "50%"});
    std::string const name = "s" + std::to_string(n++);
    CSpotlightBase* s = light(name.c_str(), attrs, CRectangle{0, 0, 100, 100});
    ASSERT_NE(s, nullptr) << kit.lastError;
    auto b = kit.render({kit.root, s}, 128, 128);
    EXPECT_EQ(qeltest::px(*b, 50, 50)[0], c.centre) << c.what;
    s->release();
  }
  // A colour that no palette knows.
  auto* unknown = kit.control<CSpotlightBase>(kit.root, "ui:spotlight-base", "unknown",
                                              {{"color", "NoSuchColor"}, {"brightness", "1"}, {"radius", "20"}});
  ASSERT_NE(unknown, nullptr);
  ControlRig::place(unknown, CRectangle{0, 0, 100, 100});
  EXPECT_EQ(unknown->color, nullptr);
  auto b = kit.render({kit.root, unknown}, 128, 128);
  EXPECT_EQ(qeltest::px(*b, 0, 0)[0], 0);
}

TEST_F(Spotlight, CentreOffsetAndRadiusFromTheDescription) {
  ASSERT_NE(kit.window(1000, 600), nullptr);
  // Percentages of the view's larger side; numbers times the user-interface scale.
  CSpotlightBase* s = light("r", {{"radius", "50%"}}, CRectangle{0, 0, 200, 100});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->radius, 100.0);
  qel::LocalSettings.uiScale = 1.25;
  CSpotlightBase* scaled = light("scaled", {{"radius", "300"}, {"center-x", "8"}, {"center-y", "x"}}, CRectangle{0, 0, 200, 100});
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->radius, 375.0);
  EXPECT_EQ(scaled->centerX, 10.0);
  EXPECT_EQ(scaled->centerY, 0.0); // no number
  qel::LocalSettings.uiScale = 1.0;

  // The description's light: the centre follows the window's size, the offset the view's place.
  qeltest::Attrs const global{{"brightness", "1.0"}, {"radius", "300"}, {"center-x", "30%"}, {"center-y", "20%"},
                              {"offset-x", "-75%"}, {"offset-y", "-75%"}, {"use-window-size-center", "true"}};
  CSpotlightBase* panel = light("panel", global, CRectangle{400, 200, 300, 100});
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->centerX, 0.3 * 1000 - 0.75 * 400);
  EXPECT_EQ(panel->centerY, 0.2 * 600 - 0.75 * 200);
  // Without the window's size the view's own is the base.
  CSpotlightBase* own = light("own", {{"center-x", "30%"}, {"offset-x", "-75%"}}, CRectangle{400, 200, 300, 100});
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->centerX, 0.3 * 300 - 0.75 * 400);
  // A later layout reads the attributes again.
  ASSERT_EQ(own->setAttribute(qel::CString("center-x"), qel::CString("10"), false), 0);
  ControlRig::place(own, CRectangle{0, 0, 300, 100});
  EXPECT_EQ(own->centerX, 10.0);
}
