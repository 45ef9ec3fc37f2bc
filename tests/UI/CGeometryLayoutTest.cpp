// What the layout uses of the geometry: comparison, cutting, the text form and the 16-bit pixel
// rectangles of the sector work.

#include <cfloat>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CGeometry.h"

namespace {

using qel::CRectangle;
using qel::CRectangleShort;

// The named string keeps the characters alive until they are copied into the result. Comparing by
// this text means comparing to two decimals.
std::string text(CRectangle const& r) {
  qel::CString const s = r;
  return s.getDataASCII();
}

struct ClipCase {
  char const* name;
  CRectangle rect;
  CRectangle by;
  CRectangle expected;
};

TEST(CGeometryLayoutTest, ClipByCutsToTheOtherRectangle) {
  // Cutting works on edges. In "partly" the x range -5 to 25 becomes 0 to 25 and the y range 20 to
  // 220 becomes 20 to 100, which gives the size 25 x 80.
  std::vector<ClipCase> const cases = {
      {"inside stays", {10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},
      {"overlap", {90, 90, 30, 30}, {10, 10, 80, 80}, {90, 90, 0, 0}},
      {"partly", {-5, 20, 30, 200}, {0, 0, 100, 100}, {0, 20, 25, 80}},
      {"apart lands on the nearest edge", {0, 0, 100, 100}, {200, 200, 10, 10}, {200, 200, 0, 0}},
      {"by an empty rectangle", {0, 0, 100, 100}, {5, 5, 0, 10}, {0, 0, 0, 0}},
      {"an empty rectangle is never cut", {300, 300, 0, 5}, {0, 0, 10, 10}, {300, 300, 0, 5}},
  };
  for (ClipCase const& c : cases) {
    CRectangle r = c.rect;
    r.clipBy(c.by);
    EXPECT_EQ(text(r), text(c.expected)) << c.name;
  }
}

TEST(CGeometryLayoutTest, RectanglesCompareWithinDoubleEpsilon) {
  CRectangle const a{1, 2, 3, 4};
  CRectangle b = a;
  b.width += DBL_EPSILON;
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a == b);
  // From 4 upwards neighbouring doubles lie 4 * DBL_EPSILON apart, so the height moves to the very
  // next double, and that already counts as different.
  b.height += 4 * DBL_EPSILON;
  EXPECT_TRUE(a != b);
}

TEST(CGeometryLayoutTest, TextFormHasTwoDecimals) {
  EXPECT_EQ(text({1.25, -2, 3.5, 0}), "(1.25 -2.00; 3.50 x 0.00)");
  EXPECT_EQ(text({0, 0, 200, 100}), "(0.00 0.00; 200.00 x 100.00)");
}

struct ImportCase {
  char const* name;
  CRectangle rect;
  int x, y, width, height;
};

TEST(CGeometryLayoutTest, ImportRoundRoundsEdgesSoNeighboursStayAdjacent) {
  // Both edges are rounded and limited to -16384 to 16383, and the size is their difference. Edges
  // 10.4 and 20.8 become 10 and 21, width 11. The long list runs from -16384 to 16383, so its
  // height is 32767, the largest signed 16-bit value; wider limits would overflow it.
  std::vector<ImportCase> const cases = {
      {"whole", {1, 2, 3, 4}, 1, 2, 3, 4},
      {"halves away from zero", {0.5, -0.5, 2, 2}, 1, -1, 2, 3},
      // Rounded as the layout rounds positions: .45 is below a half.
      {"below a half", {0.45, 0, 9.55, 10}, 0, 0, 10, 10},
      // As a float, 0.49999999 is a half.
      {"in single precision", {0.49999999, 0, 10, 10}, 1, 0, 10, 10},
      {"just below a half", {0.4999, 0, 10, 10}, 0, 0, 10, 10},
      // The width is the difference of rounded edges, not the rounded width.
      {"edges, not sizes", {10.4, 0, 10.4, 1}, 10, 0, 11, 1},
      {"far below the window", {0, -100000, 10, 100010}, 0, -16384, 10, 16394},
      {"far beyond the window", {0, 30000, 10, 100000}, 0, 16383, 10, 0},
      {"long list", {0, -50000, 10, 100000}, 0, -16384, 10, 32767},
  };
  for (ImportCase const& c : cases) {
    CRectangleShort r;
    r.importRound(c.rect);
    EXPECT_EQ(r.x, c.x) << c.name;
    EXPECT_EQ(r.y, c.y) << c.name;
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
  }
  // Two rectangles that share an edge at a fraction share it in pixels too.
  CRectangleShort left;
  CRectangleShort right;
  // The shared edge is 0.3 + 20.35 = 20.65, which rounds to 21 for both rectangles. Rounding the
  // width by itself would give 20 and leave a gap of one pixel.
  left.importRound({0.3, 0, 20.35, 5});
  right.importRound({20.65, 0, 7.2, 5});
  EXPECT_EQ(left.x + left.width, right.x);
}

TEST(CGeometryLayoutTest, ShortClipByFollowsTheSameRule) {
  CRectangleShort r{0, 0, 100, 100};
  r.clipBy(CRectangleShort{200, 200, 10, 10});
  EXPECT_EQ(r, (CRectangleShort{200, 200, 0, 0}));
  // A negative width does not make a rectangle empty, so a caller cannot rely on isEmpty to sort
  // out such sizes.
  CRectangleShort negative{10, 10, -5, 20};
  EXPECT_FALSE(negative.isEmpty());
  // In x the range -10 to 40 is cut to 0 to 30; in y 5 to 55 is cut to 5 to 30, leaving a height
  // of 25.
  CRectangleShort cut{-10, 5, 50, 50};
  cut.clipBy(CRectangleShort{0, 0, 30, 30});
  EXPECT_EQ(cut, (CRectangleShort{0, 5, 30, 25}));
  CRectangleShort emptied{1, 1, 5, 5};
  // Cutting by an empty rectangle clears the position too, not just the size.
  emptied.clipBy(CRectangleShort{0, 0, 0, 10});
  EXPECT_EQ(emptied, CRectangleShort());
}

} // namespace
