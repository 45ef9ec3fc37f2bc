/*
 * Checks where a picture control puts its image, which pixels it draws and in which colours. The
 * tests build a control through the fixture, which makes an image set from layer descriptions, lay
 * it out in a rectangle, and then read back its position and clip regions or render it to a 128 by
 * 128 bitmap and sample pixels. The fixture's window has to exist before a picture is made, and
 * placement comes before positions or pixels are read. The interface scale is a global shared by
 * the tests, so the fixture restores it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Core/CApplication.h"
#include "UI/Controls/CPicture.h"

using qel::CPicture;
using qel::CRectangle;
using qeltest::LayerSpec;
using qeltest::rowOf;

namespace {

class Pictures : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved ahead of the assertion that may end SetUp early: GoogleTest still runs TearDown then,
    // and it needs the real scale to write back.
    savedScale = qel::LocalSettings.uiScale;
    kit.rig.add("ui:picture", &CPicture::create, &qel::CView::registerHandlers);
    kit.palette.colors["Pic"] = qeltest::solidColor(250, 0, 0);
    ASSERT_NE(kit.window(128, 128), nullptr);
  }
  void TearDown() override { qel::LocalSettings.uiScale = savedScale; }
  CPicture* picture(char const* name, std::vector<LayerSpec> const& layers, qeltest::Attrs attrs = {}) {
    set = kit.imageSet(name, {layers});
    attrs.push_back({"image-set", set.c_str()});
    attrs.push_back({"color", "Pic"});
    return kit.control<CPicture>(kit.root, "ui:picture", name, attrs);
  }

  qeltest::ControlRig kit;
  // Backs the "image-set" pointer handed over in picture(); the next picture() call overwrites it,
  // so that pointer is good only until then.
  std::string set;
  double savedScale = 1.0;
};

} // namespace

TEST_F(Pictures, TilesRepeatFromTheImagePositionAcrossTheRegion) {
  // A 10-pixel image whose first column is opaque, at x 25: copies at -5, 5, ... 125 in sector 0,
  // of which the region shows those from 25 on.
  CPicture* p = picture("tile", {{10, 4, 0, 255, 255, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}, {{"is-tiling-x", "1"}});
  ASSERT_NE(p, nullptr);
  // The region ends at 25 + 103 = 128, the bitmap's right edge, so the copy at x 125 still shows
  // its opaque column.
  qeltest::ControlRig::place(p, CRectangle{25, 0, 103, 4});
  EXPECT_EQ(p->imagePosition.x, 25);
  auto b = kit.render({kit.root, p}, 128, 128);
  qeltest::savePng(*b, "picture-tiles", 4);
  std::string expected;
  for (int x = 0; x < 128; ++x)
    expected += x >= 25 && x % 10 == 5 ? '#' : '.';
  EXPECT_EQ(rowOf(*b, 2, 0, 128), expected);
  // Row 4 is the first one below the 4-pixel image and must stay blank: "is-tiling-x" repeats
  // sideways, not downwards.
  EXPECT_EQ(rowOf(*b, 4, 0, 128), std::string(128, '.'));
}

// Offsets come from the free space, region minus image. Centring halves it and rounds halves away
// from zero: 12 - 7 = 5 gives 2.5 and so 3, while 12 - 17 = -5 gives -3. "bottom" and "right" take
// the whole difference, here -5 and 7. The words are case-sensitive, so "Center" ends up at offset
// 0, just as an empty value does.
TEST_F(Pictures, AlignmentTable) {
  struct Case {
    char const* h;
    char const* v;
    int width, height;
    int x, y; // relative to the region at (10, 20, 12, 12)
  } const cases[] = {
      {"center", "center", 7, 7, 3, 3},   {"center", "bottom", 17, 17, -3, -5}, {"right", "top", 5, 5, 7, 0},
      {"Center", "Bottom", 5, 5, 0, 0},   {"", "", 5, 5, 0, 0},
  };
  int i = 0;
  for (Case const& c : cases) {
    std::string const name = "p" + std::to_string(i++);
    CPicture* p = picture(name.c_str(), {{c.width, c.height, 0}},
                          {{"pic-alignment-h", c.h}, {"pic-alignment-v", c.v}, {"crop", "0"}});
    ASSERT_NE(p, nullptr);
    // A "crop" of "0" makes the picture share the main clip region, unlike leaving the attribute
    // out, which gives it a region of its own.
    EXPECT_EQ(p->clipRegionIndex, p->mainClipRegionIndex);
    qeltest::ControlRig::place(p, CRectangle{10, 20, 12, 12});
    EXPECT_EQ(p->imagePosition.x - 10, c.x) << c.h << " " << c.width;
    EXPECT_EQ(p->imagePosition.y - 20, c.y) << c.v << " " << c.height;
  }
}

TEST_F(Pictures, CropAndCompactSizeFollowTheScale) {
  qel::LocalSettings.uiScale = 1.25;
  CPicture* p = picture("crop", {{50, 20, 0}}, {{"crop", "LR4 T2"}});
  ASSERT_NE(p, nullptr);
  // Crop amounts are multiplied by the scale: LR4 gives 4 * 1.25 = 5 on both sides, T2 gives 2.5,
  // and the unnamed bottom stays 0.
  EXPECT_DOUBLE_EQ(p->cropLeft, 5.0);
  EXPECT_DOUBLE_EQ(p->cropRight, 5.0);
  EXPECT_DOUBLE_EQ(p->cropTop, 2.5);
  EXPECT_DOUBLE_EQ(p->cropBottom, 0.0);
  EXPECT_NE(p->clipRegionIndex, p->mainClipRegionIndex);
  // The compact size goes the other way, image pixels divided by the scale: 50 / 1.25 = 40 and 20
  // / 1.25 = 16. The crop is not taken off it.
  EXPECT_DOUBLE_EQ(p->getDoubleAttribute(qel::CString("compact-width")), 40.0);
  EXPECT_DOUBLE_EQ(p->getDoubleAttribute(qel::CString("compact-height")), 16.0);
  qeltest::ControlRig::place(p, CRectangle{10, 10, 60, 30});
  auto const& r = p->clipRegions[p->clipRegionIndex].requestedRect;
  EXPECT_EQ(r.x, 15);
  EXPECT_EQ(r.y, 13); // 12.5 rounds away from zero
  // Both side crops come off the placed width: 60 - 5 - 5.
  EXPECT_EQ(r.width, 50);
  EXPECT_EQ(p->imagePosition.x, 15);

  // Without "crop" the picture still has a region of its own, covering the view's pixels.
  qel::LocalSettings.uiScale = 1.0;
  CPicture* q = picture("plain", {{50, 20, 0}});
  qeltest::ControlRig::place(q, CRectangle{10, 50, 60, 30});
  EXPECT_NE(q->clipRegionIndex, q->mainClipRegionIndex);
  auto const& own = q->clipRegions[q->clipRegionIndex].clippedRect;
  auto const& main = q->clipRegions[q->mainClipRegionIndex].clippedRect;
  EXPECT_EQ(own.x, main.x);
  EXPECT_EQ(own.y, main.y);
  EXPECT_EQ(own.width, main.width);
  EXPECT_EQ(own.height, main.height);
  // Without an image set: compact size 0 x 0 and the position stays where it was.
  CPicture* none = kit.control<CPicture>(kit.root, "ui:picture", "none", {{"color", "Pic"}});
  ASSERT_NE(none, nullptr);
  EXPECT_DOUBLE_EQ(none->getDoubleAttribute(qel::CString("compact-width")), 0.0);
  EXPECT_DOUBLE_EQ(none->getDoubleAttribute(qel::CString("compact-height")), 0.0);
  qeltest::ControlRig::place(none, CRectangle{30, 30, 20, 20});
  EXPECT_EQ(none->imagePosition.x, 0);
}

TEST_F(Pictures, LayersAreTintedByTheirSlotsAndDisabledByTheDisabledColour) {
  // A slot's text is appended to the control's colour name, so "Light" looks up "PicLight", while
  // "." stands for plain "Pic".
  kit.palette.colors["PicLight"] = qeltest::solidColor(0, 250, 0);
  CPicture* p = picture("two", {{20, 20, 0}, {10, 10, 1}}, {{"color-slots", ".|Light"}});
  ASSERT_NE(p, nullptr);
  qeltest::ControlRig::place(p, CRectangle{0, 0, 40, 40});
  auto b = kit.render({kit.root, p}, 128, 128);
  // The three points separate the layers: (5, 5) is under both and shows the upper green one, (15,
  // 15) is past the 10-pixel layer and shows red, and (25, 25) is outside both.
  EXPECT_EQ(qeltest::px(*b, 5, 5)[1], 250);
  EXPECT_EQ(qeltest::px(*b, 15, 15)[0], 250);
  EXPECT_EQ(qeltest::px(*b, 25, 25)[0], 0);
  p->setIsDisabled(true);
  auto d = kit.render({kit.root, p}, 128, 128);
  qeltest::savePng(*d, "picture-disabled", 2);
  // Disabling overrides the slots, so the spots that were green and red now have the same value.
  EXPECT_EQ(qeltest::px(*d, 5, 5)[0], 90);
  EXPECT_EQ(qeltest::px(*d, 15, 15)[0], 90);
}
