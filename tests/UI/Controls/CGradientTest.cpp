/*
 * Checks the image a CGradient makes for itself: an alpha column that rises from 0 to a peak at or
 * just past the middle and falls again, or a blend of three colours in RGB mode. A test builds the
 * gradient under the rig's root, then places it, which sets the row count, and then reads its
 * fields or the rendered pixels. Placement has to come first, since rows is 0 until then.
 * GoogleTest builds the fixture anew for each test, so no image carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Other/CImage.h"
#include "UI/Controls/CGradient.h"

using qel::CGradient;
using qel::CRectangle;
using qeltest::ControlRig;

namespace {

class Gradients : public ::testing::Test {
protected:
  void SetUp() override {
    kit.rig.add("ui:overlay-gradient", &CGradient::create, &qel::CView::registerHandlers);
    // White makes the red byte of a pixel over black depend on the layer's alpha alone, which
    // overBlack turns into a number: alpha 51 gives (255 * 51) >> 8 = 50.
    kit.palette.colors["Overlay"] = qeltest::solidColor(255, 255, 255);
    // A fatal failure in SetUp keeps the test body from running without a window.
    ASSERT_NE(kit.window(128, 128), nullptr);
  }
  CGradient* gradient(char const* name, qeltest::Attrs attrs = {}) {
    attrs.push_back({"color", "Overlay"});
    attrs.push_back({"crop", "0"});
    return kit.control<CGradient>(kit.root, "ui:overlay-gradient", name, attrs);
  }
  // The alpha that a white layer over black leaves in the red byte, as the raster blends it.
  static int overBlack(int alpha) { return alpha < 6 ? 0 : alpha > 249 ? 255 : (255 * alpha) >> 8; }

  ControlRig kit;
};

} // namespace

TEST_F(Gradients, AlphaColumnTable) {
  // The step is 255 divided by half the rows, rounded up: 10 rows climb by 255 / 5 = 51 to row 5,
  // and 5 rows by 255 / 3 = 85 to row 3. Heights 0 and 2 both give the smallest image here, 3
  // rows.
  struct Case {
    double height;
    std::vector<int> alphas;
  } const cases[] = {
      {10, {0, 51, 102, 153, 204, 255, 204, 153, 102, 51}},
      {2, {0, 127, 255}},
      {0, {0, 127, 255}},
      {5, {0, 85, 170, 255, 170}},
  };
  int i = 0;
  for (Case const& c : cases) {
    std::string const name = "g" + std::to_string(i++);
    CGradient* g = gradient(name.c_str());
    ASSERT_NE(g, nullptr);
    ControlRig::place(g, CRectangle{0, 0, 32, c.height});
    EXPECT_EQ(g->rows, int(c.alphas.size())) << c.height;
    EXPECT_EQ(g->layer->data.logicalWidth, 32);
    // Draw the whole image, whatever the view's height, in a region of the image's size.
    ControlRig::place(g, CRectangle{0, 0, 32, double(c.alphas.size())});
    auto b = kit.render({kit.root, g}, 128, 128);
    if (c.height == 10)
      qeltest::savePng(*b, "gradient-10", 8);
    for (size_t y = 0; y < c.alphas.size(); ++y) {
      EXPECT_EQ(qeltest::px(*b, 0, int(y))[0], overBlack(c.alphas[y])) << c.height << " row " << y;
      EXPECT_EQ(qeltest::px(*b, 31, int(y))[0], overBlack(c.alphas[y])) << c.height << " row " << y;
    }
    // Column 32 is the first one right of the image; in the 10-row case row 5 is the brightest, so
    // a spill would show.
    EXPECT_EQ(qeltest::px(*b, 32, 5)[0], 0);
  }
}

TEST_F(Gradients, RegeneratesOnlyOnAChangeOfTwoRows) {
  CGradient* g = gradient("rows");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->rows, 0);
  // Each step starts from the rows the previous one left. The height is rounded and capped at
  // 1024, and a difference of one row keeps the image: 99.5 rounds to 100, two from 102, and
  // regenerates, while 99.4 rounds to 99, one from 100, and does not.
  struct Step {
    double height;
    int rows;
  } const steps[] = {{100, 100}, {101, 100}, {99, 100}, {102, 102}, {99.5, 100}, {99.4, 100}, {97.6, 98},
                     {99.4, 98}, {2000, 1024}, {1023, 1024}, {1022, 1022}};
  for (Step const& s : steps) {
    ControlRig::place(g, CRectangle{0, 0, 64, s.height});
    EXPECT_EQ(g->rows, s.rows) << s.height;
    EXPECT_EQ(g->layer->data.logicalHeight, s.rows) << s.height;
  }
  // Rounding: 99.5 gives 100 rows and 99.4 gives 99, each from an image 2 rows away.
  CGradient* h = gradient("round");
  ControlRig::place(h, CRectangle{0, 0, 64, 99.5});
  EXPECT_EQ(h->rows, 100);
  // A fresh gradient has no rows to keep, so the rounded 99 shows here, unlike in the steps above.
  CGradient* k = gradient("round2");
  ControlRig::place(k, CRectangle{0, 0, 64, 99.4});
  EXPECT_EQ(k->rows, 99);
}

TEST_F(Gradients, RgbModeBlendsTheThreeColours) {
  CGradient* g = gradient("rgb", {{"is-rgb-mode", "1"},
                                  {"rgb-color1", "#ffff0000"},
                                  {"rgb-color2", "#ff00ff00"},
                                  {"rgb-color3", "0xff0000ff"},
                                  {"is-tiling-x", "1"}});
  ASSERT_NE(g, nullptr);
  ControlRig::place(g, CRectangle{0, 0, 100, 10});
  auto b = kit.render({kit.root, g}, 128, 128);
  qeltest::savePng(*b, "gradient-rgb", 8);
  // Column 70 lies beyond the 32 columns of the image, so it is painted only because of
  // is-tiling-x.
  unsigned char const* top = qeltest::px(*b, 70, 0);
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[1], 0);
  unsigned char const* middle = qeltest::px(*b, 70, 5);
  EXPECT_EQ(middle[0], 0);
  EXPECT_EQ(middle[1], 255);
  EXPECT_EQ(middle[2], 0);
  // Towards the bottom blue takes over: t = 51 leaves 255 - 51 = 204 of colour 3 (truncated parts).
  unsigned char const* bottom = qeltest::px(*b, 5, 9);
  EXPECT_EQ(bottom[1], 51 * 255 / 255);
  EXPECT_EQ(bottom[2], 255 * 204 / 255);

  // Six hexadecimal digits leave alpha 0: a transparent gradient.
  CGradient* t = gradient("six", {{"is-rgb-mode", "1"}, {"rgb-color1", "#ff0000"}, {"rgb-color2", "#00ff00"},
                                  {"rgb-color3", "#ff0000"}});
  ASSERT_NE(t, nullptr);
  ControlRig::place(t, CRectangle{0, 20, 32, 10});
  auto c = kit.render({kit.root, t}, 128, 128);
  for (int y = 20; y < 30; ++y)
    EXPECT_EQ(qeltest::rowOf(*c, y, 0, 32), std::string(32, '.')) << y;
}

TEST_F(Gradients, KeepsItsOwnImageSet) {
  std::string const set = kit.imageSet("other", {{{10, 10, 0}}});
  CGradient* g = gradient("own", {{"image-set", set.c_str()}});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->imageSet, g->ownSet.Ptr);
  // The run-time change reports success yet leaves the gradient on its own set, as the
  // description's attribute did.
  ASSERT_EQ(g->setAttribute(qel::CString("image-set"), qel::CString(set.c_str()), true), 0);
  EXPECT_EQ(g->imageSet, g->ownSet.Ptr);
  ControlRig::place(g, CRectangle{0, 0, 32, 10});
  EXPECT_DOUBLE_EQ(g->getDoubleAttribute(qel::CString("compact-width")), 0.0) << "measured before the first image";
  EXPECT_EQ(g->rows, 10);
}
