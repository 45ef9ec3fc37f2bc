#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "UI/Controls/CFrame.h"

using qel::CFrame;
using qel::CRectangle;
using qeltest::LayerSpec;
using qeltest::rowOf;
using Lines = std::vector<std::string>;

namespace {

// The eight pieces of a frame range: bottom, left, right, top edge, then the corners bottom-left,
// bottom-right, top-left, top-right; the fill is shade 100 of the colour, taken from the
// bottom-right corner, so it shows as (100, 155, 50) beside the pieces' red.
std::vector<std::vector<LayerSpec>> pieces(int leftCorner, int rightCorner, int cornerHeight = 8) {
  LayerSpec const hEdge{5, 3, 0, 255, 255, {255, 0, 0, 0, 0}};
  LayerSpec const vEdge{3, 5, 0};
  return {{hEdge},
          {vEdge},
          {vEdge},
          {hEdge},
          {{leftCorner, cornerHeight, 0}},
          {{rightCorner, cornerHeight, 0, 255, 100}},
          {{leftCorner, cornerHeight, 0}},
          {{rightCorner, cornerHeight, 0}}};
}

class Frames : public ::testing::Test {
protected:
  void SetUp() override {
    kit.rig.add("ui:frame", &CFrame::create, &qel::CView::registerHandlers);
    kit.palette.colors["Edge"] = qeltest::rampColor();
    ASSERT_NE(kit.window(128, 128), nullptr);
  }
  CFrame* frame(std::string const& set, qeltest::Attrs attrs = {}) {
    attrs.push_back({"image-set", set.c_str()});
    attrs.push_back({"color", "Edge"});
    attrs.push_back({"has-borders", "1"});
    return kit.control<CFrame>(kit.root, "ui:frame", "frame", attrs);
  }
  std::unique_ptr<qel::CLinearBitmap> draw(CFrame* f) { return kit.render({kit.root, f}, 128, 128); }

  qeltest::ControlRig kit;
};

} // namespace

TEST_F(Frames, PieceGeometryShrinksOppositeSidesAlike) {
  // 10 x 40 with 8- and 6-pixel corners: L 6, R 4, no middle column (no top or bottom edge, no fill).
  CFrame* f = frame(kit.imageSet("narrow", pieces(8, 6)));
  ASSERT_NE(f, nullptr);
  qeltest::ControlRig::place(f, CRectangle{20, 10, 10, 40});
  auto b = draw(f);
  qeltest::savePng(*b, "frame-narrow", 4);
  EXPECT_EQ(rowOf(*b, 10, 18, 32), "..##########..");
  EXPECT_EQ(rowOf(*b, 30, 18, 32), "..###....###..");
  EXPECT_EQ(rowOf(*b, 49, 18, 32), "..##########..");
  EXPECT_EQ(qeltest::px(*b, 24, 30)[1], 0) << "no fill without a middle column";
  EXPECT_EQ(f->clipRegions[f->pieceRegions[0][0]].requestedRect.width, 6);
  EXPECT_EQ(f->clipRegions[f->pieceRegions[2][0]].requestedRect.width, 4);

  // 2- and 20-pixel corners in 10 pixels: the left column vanishes and nothing at all is drawn.
  CFrame* g = kit.control<CFrame>(kit.root, "ui:frame", "lopsided",
                                  {{"image-set", kit.imageSet("lopsided", pieces(2, 20)).c_str()},
                                   {"color", "Edge"}, {"has-borders", "1"}});
  qeltest::ControlRig::place(g, CRectangle{60, 10, 10, 40});
  auto none = kit.render({kit.root, g}, 128, 128);
  EXPECT_FALSE(g->isDrawable);
  EXPECT_EQ(rowOf(*none, 30, 55, 75), "....................");
}

TEST_F(Frames, EdgesTileFromTheLeftFillTheCentreAndTheRightColumnIsRightAligned) {
  // Top-right corner 4 wide, bottom-right 8: the right column is 8 wide and the top-right corner
  // stands at its right end, leaving a gap on its left.
  auto list = pieces(8, 8);
  list[7] = {{4, 8, 0}};
  CFrame* f = frame(kit.imageSet("wide", list));
  qeltest::ControlRig::place(f, CRectangle{10, 20, 40, 30});
  auto b = draw(f);
  qeltest::savePng(*b, "frame-wide", 4);
  // Top row: left corner 8, top edge tiles from x 18 with its one opaque column, right column 42..49.
  EXPECT_EQ(rowOf(*b, 21, 10, 50), "########" "#....#....#....#....#..." "....####");
  EXPECT_EQ(rowOf(*b, 25, 10, 50), "########" + std::string(24, '.') + "....####");
  // Middle row: side edges of 3 at the left and the right end, the blue fill between.
  EXPECT_EQ(rowOf(*b, 35, 10, 50), "###....." + std::string(24, '+') + ".....###");
  EXPECT_EQ(qeltest::px(*b, 30, 35)[1], 155);
  EXPECT_EQ(qeltest::px(*b, 18, 35)[1], 155) << "the centre cell starts at L, not after the edge image";
  EXPECT_EQ(qeltest::px(*b, 17, 35)[1], 0);
  EXPECT_EQ(qeltest::px(*b, 41, 35)[1], 155);
  EXPECT_EQ(qeltest::px(*b, 42, 35)[1], 0);
  // Bottom edge sits at the bottom of its cell.
  EXPECT_EQ(rowOf(*b, 49, 10, 50), "########" "#....#....#....#....#..." "########");
  EXPECT_EQ(rowOf(*b, 44, 10, 50), "########" + std::string(24, '.') + "########");
}

TEST_F(Frames, NothingDrawableDrawsNothingAndGrowingBackRecomputes) {
  CFrame* f = frame(kit.imageSet("set", pieces(8, 8)));
  qeltest::ControlRig::place(f, CRectangle{10, 10, 0.05, 30});
  auto thin = draw(f);
  EXPECT_FALSE(f->isDrawable);
  EXPECT_EQ(rowOf(*thin, 12, 0, 40), std::string(40, '.'));
  qeltest::ControlRig::place(f, CRectangle{10, 10, 30, 30});
  EXPECT_TRUE(f->isGeometryOutdated);
  auto grown = draw(f);
  EXPECT_TRUE(f->isDrawable);
  EXPECT_FALSE(f->isGeometryOutdated);
  EXPECT_EQ(rowOf(*grown, 12, 8, 42), "..#########....#....#...########..");
}

TEST_F(Frames, AMissingTopLeftCornerLeavesOnlyTheFill) {
  auto list = pieces(8, 8);
  list[6] = {};
  CFrame* f = frame(kit.imageSet("holed", list));
  qeltest::ControlRig::place(f, CRectangle{10, 10, 30, 30});
  kit.rig.console.lines.clear();
  auto b = draw(f);
  EXPECT_TRUE(f->isDrawable) << "the bottom-left and top-right corners still give L and T";
  ASSERT_FALSE(kit.rig.console.lines.empty());
  for (std::string const& line : kit.rig.console.lines)
    EXPECT_EQ(line, "PreparedColors mismatch // main.frame");
  EXPECT_EQ(rowOf(*b, 12, 10, 40), std::string(30, '.'));
  EXPECT_EQ(qeltest::px(*b, 25, 25)[1], 155);
}

TEST_F(Frames, WithoutBordersTheWholeViewIsFilledAndWithoutImagesNothing) {
  CFrame* f = kit.control<CFrame>(kit.root, "ui:frame", "plain",
                                  {{"image-set", kit.imageSet("set", pieces(8, 8)).c_str()}, {"color", "Edge"}});
  qeltest::ControlRig::place(f, CRectangle{10, 10, 20, 20});
  auto b = kit.render({kit.root, f}, 128, 128);
  EXPECT_EQ(qeltest::px(*b, 10, 10)[1], 155);
  EXPECT_EQ(qeltest::px(*b, 29, 29)[1], 155);
  EXPECT_EQ(qeltest::px(*b, 30, 30)[1], 0);
  EXPECT_EQ(qeltest::px(*b, 10, 10)[0], 100) << "no piece";

  CFrame* bare = kit.control<CFrame>(kit.root, "ui:frame", "bare", {{"color", "Edge"}});
  qeltest::ControlRig::place(bare, CRectangle{50, 50, 20, 20});
  EXPECT_FALSE(bare->getIsPrepareDraw(++kit.frame));
  CFrame* bordered = kit.control<CFrame>(kit.root, "ui:frame", "bordered", {{"color", "Edge"}, {"has-borders", "1"}});
  qeltest::ControlRig::place(bordered, CRectangle{50, 50, 20, 20});
  auto nothing = kit.render({kit.root, bordered}, 128, 128);
  EXPECT_EQ(rowOf(*nothing, 55, 45, 75), std::string(30, '.'));
}

TEST_F(Frames, AFixedFrameKeepsItsBorderAtTheVisibleEdges) {
  // The content is scrolled 50 pixels up and clipped by its parent at y 0 and y 100.
  CFrame* f = frame(kit.imageSet("set", pieces(8, 8)), {{"is-fixed-frame", "1"}});
  CRectangle const visible{0, 0, 40, 100};
  qeltest::ControlRig::place(f, CRectangle{0, -50, 40, 200}, &visible);
  auto b = draw(f);
  qeltest::savePng(*b, "frame-fixed", 2);
  EXPECT_EQ(rowOf(*b, 0, 0, 40).substr(0, 8), "########");
  EXPECT_EQ(rowOf(*b, 99, 0, 40).substr(0, 8), "########");
  EXPECT_EQ(rowOf(*b, 50, 0, 40), "###....." + std::string(24, '+') + ".....###");
  EXPECT_EQ(rowOf(*b, 100, 0, 40), std::string(40, '.'));

  // Not fixed, the corners lie at the scrolled-away edges and only the side edges show.
  CFrame* g = kit.control<CFrame>(kit.root, "ui:frame", "scrolled",
                                  {{"image-set", kit.imageSet("set2", pieces(8, 8)).c_str()}, {"color", "Edge"},
                                   {"has-borders", "1"}});
  CRectangle const right{60, 0, 40, 100};
  qeltest::ControlRig::place(g, CRectangle{60, -50, 40, 200}, &right);
  auto s = kit.render({kit.root, g}, 128, 128);
  EXPECT_EQ(rowOf(*s, 0, 60, 100), "###....." + std::string(24, '+') + ".....###");
}
