/*
 * Checks the poly-line drawing of a linear bitmap at the level of single pixels: brush stamps with
 * coverage bytes, fast one-pixel lines, lines that advance one column per point, and gradient
 * fills on either side of such a line. The helpers build brushes with known coverage, so that
 * expected bytes can be worked out by hand. A brush drawing leaves its coverage in the bitmap's
 * line drawer, read back apart from the pixels. That coverage describes the latest drawing while
 * the pixels accumulate, so a test that reuses a bitmap has to clear it before comparing exact
 * pixel values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "Other/CBrush.h"
#include "RasterTestSupport.h"
#include "UI/CLineDrawer.h"
#include "UI/CLinearBitmap.h"

using qel::CBrush;
using qel::CColor;
using qel::CLinearBitmap;
using qel::CLineDrawer;
using qel::CPoint;
using qel::CRectangleInt;
using namespace qeltest;

namespace {

// A brush whose coverage byte for sub-pixel position (sx, sy) and stamp pixel (i, j) is given.
CBrush makeBrush(double width, int bits, int n, double offset, std::function<int(int, int, int, int)> cover) {
  CBrush brush;
  brush.width = width;
  brush.subPixelBits = bits;
  brush.stampSize = n;
  brush.stampOffset = offset;
  int const phases = 1 << bits;
  // One n x n stamp is stored for each sub-pixel position. The loops below fix the layout: sy is
  // outermost, then sx, then the stamp row j, then i, so a byte lies at ((sy * phases + sx) * n +
  // j) * n + i.
  unsigned char* bytes = brush.coverage.allocinit(phases * phases * n * n);
  for (int sy = 0; sy < phases; ++sy)
    for (int sx = 0; sx < phases; ++sx)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          *bytes++ = uint8_t(cover(sx, sy, i, j));
  return brush;
}

// A round dot of the given width, anti-aliased over 4 x 4 sub-pixel positions.
CBrush discBrush(double width) {
  // The stamp has to hold the dot and its soft edge at the largest shift of 3/4 pixel. For a width
  // of 2.5, n is 5 and the offset 1.75; the centre moves up to 2.5 and the edge reaches 2.5 + 1.75
  // = 4.25, still inside the 5 pixels.
  int const n = int(std::ceil(width)) + 2;
  double const offset = width / 2 + 0.5;
  return makeBrush(width, 2, n, offset, [=](int sx, int sy, int i, int j) {
    double const cx = offset + sx / 4.0, cy = offset + sy / 4.0;
    double const d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
    // Coverage falls linearly from full to none over one pixel centred on the radius: a pixel
    // centre exactly on the rim gives 0.5, which is stored as 128.
    double const v = width / 2 + 0.5 - d;
    return int(std::lround(255 * (v < 0 ? 0 : (v > 1 ? 1 : v))));
  });
}

CColor solid(int r, int g, int b) {
  CColor c;
  c.assignLinear(r, g, b);
  return c;
}

// Reads the line drawer's coverage rather than the pixels, so the result belongs to the last brush
// drawing on this bitmap and is not disturbed by what earlier drawings left in the pixels.
std::set<int> coveredColumns(CLinearBitmap const& bitmap, int row) {
  std::set<int> out;
  for (int x = 0; x < bitmap.getWidth(); ++x)
    if (bitmap.getLineDrawer()->getCoverage(x, row) != 0)
      out.insert(x);
  return out;
}

TEST(BrushPolyLine, StampsAlongSegments) {
  CBrush dot = makeBrush(12.0, 0, 1, 0.0, [](int, int, int, int) { return 255; }); // spacing 3
  CLinearBitmap b;
  b.resize(32, 8);
  fillBytes(b, 0, 0, 0, 0);
  CPoint const line[] = {{2, 3}, {9.5, 3}}; // 2.5 spacings: stamps at 2, 4.5 and 7, and the end
  b.drawPolyLine(line, 2, 0, 0, dot, CRectangleInt{0, 0, 32, 8}, solid(255, 255, 255), 255, 1.0);
  // The length of 7.5 is split into three equal steps of 2.5. With no sub-pixel bits the positions
  // drop to whole pixels, so 4.5 marks column 4 and 9.5 marks column 9.
  EXPECT_EQ(coveredColumns(b, 3), (std::set<int>{2, 4, 7, 9}));
  // Full coverage of white over black gives 254, not 255: the blend multiplies by 255 but shifts
  // by 8, and 255 * 255 >> 8 is 254.
  EXPECT_EQ(px(b, 2, 3)[0], 254);
  EXPECT_EQ(px(b, 3, 3)[0], 0);

  CPoint const shortLine[] = {{2, 3}, {4, 3}}; // shorter than the spacing: its start and the end
  b.drawPolyLine(shortLine, 2, 0, 0, dot, CRectangleInt{0, 0, 32, 8}, solid(255, 255, 255), 255, 1.0);
  EXPECT_EQ(coveredColumns(b, 3), (std::set<int>{2, 4}));

  // A brush of a vanishing width stamps no closer than its sub-pixel steps (here whole pixels).
  CBrush tiny = makeBrush(1e-200, 0, 1, 0.0, [](int, int, int, int) { return 255; });
  b.drawPolyLine(line, 2, 0, 0, tiny, CRectangleInt{0, 0, 32, 8}, solid(255, 255, 255), 255, 1.0);
  EXPECT_EQ(coveredColumns(b, 3), (std::set<int>{2, 3, 4, 5, 6, 7, 8, 9}));

  // A brush without width stamps only the end of the last segment.
  CBrush none = makeBrush(0.0, 0, 1, 0.0, [](int, int, int, int) { return 255; });
  b.drawPolyLine(line, 2, 0, 0, none, CRectangleInt{0, 0, 32, 8}, solid(255, 255, 255), 255, 1.0);
  EXPECT_EQ(coveredColumns(b, 3), (std::set<int>{9}));
  CPoint const one[] = {{2, 3}};
  b.drawPolyLine(one, 1, 0, 0, dot, CRectangleInt{0, 0, 32, 8}, solid(255, 255, 255), 255, 1.0);
  // A single point makes no segment, so there is no end to stamp either. The empty set also shows
  // that column 9 from the drawing before is gone from the coverage.
  EXPECT_TRUE(coveredColumns(b, 3).empty());
}

TEST(BrushPolyLine, CoverageBlend) {
  struct Case {
    int coverage;
    double opacity;
    int red;
  } const cases[] = {{255, 1.0, 254}, {128, 1.0, 127}, {255, 0.5, 127}, {128, 0.5, 63}, {0, 1.0, 0}};
  // Coverage and opacity scale the same blend: 128 at full opacity gives 255 * 128 >> 8 = 127, and
  // full coverage at half opacity gives 127 as well. The fourth byte starts at 99 and must stay
  // so, since only the three colour bytes are blended.
  for (auto const& c : cases) {
    CBrush dot = makeBrush(1.0, 0, 1, 0.0, [&](int, int, int, int) { return c.coverage; });
    CLinearBitmap b;
    b.resize(4, 4);
    fillBytes(b, 0, 0, 0, 99);
    // A segment of no length still stamps its point. The pixel must be blended once although start
    // and end coincide: blending coverage 128 twice would raise 127 to about 191.
    CPoint const p[] = {{1, 1}, {1, 1}};
    b.drawPolyLine(p, 2, 0, 0, dot, CRectangleInt{0, 0, 4, 4}, solid(255, 0, 0), 255, c.opacity);
    EXPECT_EQ(px(b, 1, 1)[0], c.red) << c.coverage << " " << c.opacity;
    EXPECT_EQ(px(b, 1, 1)[3], 99);
  }
}

// Coverage is combined by maximum: a curve that crosses itself is blended once with the larger
// coverage of its parts, so it is no darker where it crosses.
TEST(BrushPolyLine, SelfCrossingIsNoDarker) {
  CBrush brush = discBrush(2.5);
  CPoint const curve[] = {{5.3, 5.1}, {40.7, 28.2}, {40.2, 4.9}, {4.6, 27.7}};
  CRectangleInt const clip{0, 0, 48, 32};
  // Draws into a fresh bitmap each time, so that the coverage of the whole curve and of its parts
  // can be compared pixel by pixel.
  auto coverageOf = [&](CPoint const* points, int count) {
    CLinearBitmap b;
    b.resize(48, 32);
    fillBytes(b, 0, 0, 0, 0);
    b.drawPolyLine(points, count, 0, 0, brush, clip, solid(255, 255, 255), 255, 1.0);
    std::vector<int> out;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x)
        out.push_back(b.getLineDrawer()->getCoverage(x, y));
    return out;
  };
  // The curve is cut at its second point, which belongs to both parts. The last segment crosses
  // the first, so the two parts overlap there and around the shared point.
  std::vector<int> whole = coverageOf(curve, 4), first = coverageOf(curve, 2), rest = coverageOf(curve + 1, 3);
  CLinearBitmap b;
  b.resize(48, 32);
  // Green starts at 40 and red at 0, so the two channels check the blend over different
  // backgrounds. For v = 128 red becomes 127 and green (40 * 256 + 215 * 128) >> 8 = 147.
  fillBytes(b, 0, 40, 0, 0);
  b.drawPolyLine(curve, 4, 0, 0, brush, clip, solid(255, 255, 255), 255, 1.0);
  int crossing = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_EQ(whole[i], std::max(first[i], rest[i])) << i;
    int const v = whole[i];
    unsigned char const* p = b.getPixels() + i * 4;
    ASSERT_EQ(p[0], ((0 << 8) + 255 * v) >> 8);
    ASSERT_EQ(p[1], v ? ((40 << 8) + 215 * v) >> 8 : 40);
    crossing += first[i] > 0 && rest[i] > 0;
  }
  // Without pixels covered by both parts the comparison with the maximum above would prove nothing
  // about crossings.
  EXPECT_GT(crossing, 4);
  savePng(b, "brush_polyline_crossing", 8);
}

TEST(BrushPolyLine, NoSeamBetweenSectorsAndNothingOutsideTheClip) {
  CBrush brush = discBrush(2.5);
  CColor color = rampColor(0.9);
  // A dot anywhere up to 8 pixels around a sector draws inside the sector exactly what a drawing
  // of the whole bitmap puts there, and nothing outside.
  CRectangleInt const sectorClip{16, 8, 16, 16};
  // The fractional steps move the dot through different sub-pixel positions as well as pixels: x
  // runs over fractions such as .1, .8, .5 and .3, y alternates between .25 and .75.
  for (double y = 0.25; y < 32; y += 2.5) {
    for (double x = 4.1; x < 44; x += 0.7) {
      CLinearBitmap whole, sector;
      whole.resize(48, 32);
      fillPattern(whole);
      sector.copyFrom(whole);
      CPoint const dot[] = {{x, y}, {x, y}};
      whole.drawPolyLine(dot, 2, 0, 0, brush, CRectangleInt{0, 0, 48, 32}, color, 200, 0.8);
      sector.drawPolyLine(dot, 2, 0, 0, brush, sectorClip, color, 200, 0.8);
      for (int py = 0; py < 32; ++py) {
        for (int pxl = 0; pxl < 48; ++pxl) {
          // The clip is x, y, width and height, so its right and lower edges are exclusive:
          // columns 16 to 31 and rows 8 to 23.
          bool const inside = pxl >= 16 && pxl < 32 && py >= 8 && py < 24;
          CLinearBitmap const& expected = inside ? whole : sector;
          if (!inside) {
            // Outside the sector the pattern is untouched.
            unsigned char pattern[4];
            // This recomputes what fillPattern put into the pixel, so the two formulas must be
            // changed together.
            for (int k = 0; k < 4; ++k)
              pattern[k] = uint8_t((pxl * 4 + k) * 31 + py * 17);
            ASSERT_EQ(0, std::memcmp(px(sector, pxl, py), pattern, 4)) << x << " " << y;
          } else {
            ASSERT_EQ(0, std::memcmp(px(sector, pxl, py), px(expected, pxl, py), 4)) << x << " " << y;
          }
        }
      }
    }
  }

  // A curve over a sector bitmap of its own, drawn with the points moved by the sector's origin.
  std::vector<CPoint> wave;
  // x runs from -6 to 72, so the wave enters and leaves beyond both sides of the 64 pixel wide
  // picture drawn below.
  for (int i = 0; i <= 60; ++i)
    wave.push_back({i * 1.3 - 6.0, 16.0 + 13.0 * std::sin(i * 0.21)});
  CLinearBitmap sector, reference;
  sector.resize(16, 16);
  fillPattern(sector, 3);
  reference.copyFrom(sector);
  // The offsets are added to each point: (16, 2) on the curve lands on (0, 0) of the sector. The
  // clip allows columns 2 to 12 and rows 3 to 11.
  sector.drawPolyLine(wave.data(), int(wave.size()), -16, -2, brush, CRectangleInt{2, 3, 11, 9}, color, 200, 0.8);
  for (auto const& p : changedPixels(sector, reference)) {
    EXPECT_GE(p.first, 2);
    EXPECT_LT(p.first, 13);
    EXPECT_GE(p.second, 3);
    EXPECT_LT(p.second, 12);
  }
  // Guards the bounds checks above, which would also pass if nothing had been drawn.
  EXPECT_FALSE(changedPixels(sector, reference).empty());
  CLinearBitmap picture;
  picture.resize(64, 32);
  fillBytes(picture, 20, 20, 30, 0);
  picture.drawPolyLine(wave.data(), int(wave.size()), 0, 0, brush, CRectangleInt{0, 0, 64, 32}, color, 200, 1.0);
  savePng(picture, "brush_polyline_wave", 6);
}

TEST(BrushPolyLine, HostileCoordinates) {
  CBrush brush = discBrush(1.5);
  double const nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  CPoint const points[] = {{1e300, 5}, {5, 5}, {nan, 3}, {8, 8}, {-1e300, -1e300}, {10, 10}, {inf, 2}, {12, 3}};
  CLinearBitmap b;
  b.resize(600, 40);
  fillBytes(b, 0, 0, 0, 0);
  CColor white = solid(255, 255, 255);
  b.drawPolyLine(points, 8, 0, 0, brush, CRectangleInt{0, 0, 600, 40}, white, 255, 1.0);
  b.drawPolyLineFast(points, 8, 0, 0, CRectangleInt{0, 0, 600, 40}, white, 255, 1.0);
  // The per-column forms take their starting column from the first point, so these calls begin at
  // the second one, x = 5. The y of -1e300 is still among the values. For these calls the test
  // asks no more than that they return.
  b.drawPolyLineFastPerPixel(points + 1, 7, 0, 0, CRectangleInt{0, 0, 600, 40}, white, 255, 1.0);
  b.drawPolyLineFilled(points + 1, 7, 0, 0, CRectangleInt{0, 0, 600, 40}, white, 255, 1.0, 1e300, -1e300, 1, 0, false,
                       false);
  // A line across a bitmap wider than 480 pixels keeps its fixed-point positions exact.
  CPoint const wide[] = {{3, 20}, {590, 21}};
  b.drawPolyLine(wide, 2, 0, 0, brush, CRectangleInt{0, 0, 600, 40}, white, 255, 1.0);
  EXPECT_NE(px(b, 589, 21)[0], 0);
  EXPECT_NE(px(b, 300, 20)[0], 0);
}

TEST(FastPolyLine, EndsAndSharedPoints) {
  CLinearBitmap b, blank;
  b.resize(12, 8);
  fillBytes(b, 0, 0, 0, 0);
  blank.copyFrom(b);
  CColor white = solid(255, 255, 255);
  CPoint const two[] = {{1.5, 1.2}, {6.9, 1.7}};
  b.drawPolyLineFast(two, 2, 0, 0, CRectangleInt{0, 0, 12, 8}, white, 255, 1.0);
  std::vector<std::pair<int, int>> changed = changedPixels(b, blank);
  // x 1.5 and 6.9 drop to columns 1 and 6, and both ends are drawn, which makes six pixels.
  EXPECT_EQ(changed.size(), 6u);
  EXPECT_EQ(px(b, 6, 1)[0], 255);

  fillBytes(b, 0, 0, 0, 0);
  CPoint const three[] = {{1, 5}, {4, 5}, {8, 5}};
  // Half opacity makes a point drawn twice visible: the joint at column 4 would come out brighter
  // than 127.
  b.drawPolyLineFast(three, 3, 0, 0, CRectangleInt{0, 0, 12, 8}, white, 255, 0.5);
  EXPECT_EQ(px(b, 4, 5)[0], 127); // the shared point once
  EXPECT_EQ(px(b, 8, 5)[0], 127); // the last point by the final step
  EXPECT_EQ(px(b, 9, 5)[0], 0);

  // A shade outside 0..255 draws white.
  fillBytes(b, 0, 0, 0, 0);
  b.drawPolyLineFast(three, 3, 0, 0, CRectangleInt{0, 0, 12, 8}, solid(10, 20, 30), 300, 1.0);
  EXPECT_EQ(px(b, 2, 5)[1], 255);
  // Segments are clipped to the rectangle.
  fillBytes(b, 0, 0, 0, 0);
  CPoint const across[] = {{-5, 3}, {20, 3}};
  b.drawPolyLineFast(across, 2, 0, 0, CRectangleInt{2, 2, 5, 3}, white, 255, 1.0);
  for (auto const& p : changedPixels(b, blank)) {
    EXPECT_GE(p.first, 2);
    EXPECT_LT(p.first, 7);
  }
  // The clip's five columns, 2 to 6, are filled on row 3.
  EXPECT_EQ(changedPixels(b, blank).size(), 5u);
}

// Every point gets the same x on purpose: the per-column line takes its column from the first
// point and moves one to the right for each further point.
std::set<std::pair<int, int>> perColumn(std::vector<double> const& ys, int firstColumn) {
  std::vector<CPoint> points;
  for (size_t i = 0; i < ys.size(); ++i)
    points.push_back({double(firstColumn) + 0.3, ys[i]});
  CLinearBitmap b, blank;
  b.resize(20, 10);
  fillBytes(b, 0, 0, 0, 0);
  blank.copyFrom(b);
  b.drawPolyLineFastPerPixel(points.data(), int(points.size()), 0, 0, CRectangleInt{0, 0, 20, 10},
                             solid(255, 255, 255), 255, 1.0);
  auto changed = changedPixels(b, blank);
  return std::set<std::pair<int, int>>(changed.begin(), changed.end());
}

TEST(FastPolyLine, PerColumnSplitsSteps) {
  using P = std::set<std::pair<int, int>>;
  // A step from row 0 to row 4 is divided at its middle row 2, which goes to the new column. The
  // falling step below is divided the same way, and 3.4 and 3.6 show that y is rounded to the
  // nearest row.
  EXPECT_EQ(perColumn({0, 4}, 10), (P{{10, 0}, {10, 1}, {11, 2}, {11, 3}, {11, 4}}));
  EXPECT_EQ(perColumn({0, 4, 4}, 10), (P{{10, 0}, {10, 1}, {11, 2}, {11, 3}, {11, 4}, {12, 4}}));
  EXPECT_EQ(perColumn({4, 0}, 10), (P{{10, 4}, {10, 3}, {11, 2}, {11, 1}, {11, 0}}));
  EXPECT_EQ(perColumn({3.4, 3.6, 3.6}, 2), (P{{2, 3}, {3, 4}, {4, 4}}));
  // The second point would fall on column 20, outside the bitmap; in the next case the first point
  // lies on column -1. Both are dropped without shifting the others.
  EXPECT_EQ(perColumn({5, 5}, 19), (P{{19, 5}}));
  EXPECT_EQ(perColumn({5, 5, 5}, -1), (P{{0, 5}, {1, 5}}));
}

TEST(FilledPolyLine, BandRowsFollowTheGradient) {
  CLinearBitmap b;
  b.resize(8, 16);
  CColor white = solid(255, 255, 255);
  std::vector<CPoint> atTop(4, CPoint{0.0, 2.0});
  // Band of 11 rows from row 2: the value runs from 1 at the top to 0 ten rows further down.
  fillBytes(b, 0, 0, 0, 7);
  b.drawPolyLineFilled(atTop.data(), 4, 1, 0, CRectangleInt{0, 0, 8, 16}, white, 255, 1.0, 11, 2, 1.0, 0.0, false,
                       false);
  for (int r = 0; r < 16; ++r) {
    // The gradient spans band height minus one rows: row 4 has 1 - 2 / 10 = 0.8, hence 204, and
    // row 12 reaches 0. Four points moved by 1 fill columns 1 to 4.
    int const expected = r >= 2 && r < 13 ? int(std::floor(255 * (1.0 - (r - 2) / 10.0) + 0.5)) : 0;
    EXPECT_EQ(px(b, 1, r)[0], expected) << r;
    EXPECT_EQ(px(b, 4, r)[1], expected) << r;
    EXPECT_EQ(px(b, 0, r)[0], 0);
    EXPECT_EQ(px(b, 5, r)[0], 0);
    EXPECT_EQ(px(b, 1, r)[3], 7);
  }
  fillBytes(b, 0, 0, 0, 7);
  // With the last flag set the fill lies above the line instead of below it. For a line on the
  // band's top row nothing is drawn.
  b.drawPolyLineFilled(atTop.data(), 4, 1, 0, CRectangleInt{0, 0, 8, 16}, white, 255, 1.0, 11, 2, 1.0, 0.0, false,
                       true);
  for (unsigned char v : bytesOf(b))
    ASSERT_TRUE(v == 0 || v == 7);

  // The opacity gradient blends the shade per row; a band of one row has the top value throughout.
  fillBytes(b, 0, 0, 0, 7);
  std::vector<CPoint> low(2, CPoint{3.0, 9.0});
  b.drawPolyLineFilled(low.data(), 2, 0, 0, CRectangleInt{0, 0, 8, 16}, white, 255, 1.0, 11, 2, 1.0, 0.0, true, true);
  for (int r = 0; r < 16; ++r) {
    // The row's opacity is a 16-bit fraction, rounded before use. Row 4 gives 0.8 * 65536, rounded
    // to 52429, and (255 * 52429 + 32768) >> 16 = 204 over black.
    int const alpha = r >= 2 && r <= 9 ? int(std::floor((1.0 - (r - 2) / 10.0) * 65536 + 0.5)) : 0;
    EXPECT_EQ(px(b, 3, r)[0], (255 * alpha + 32768) >> 16) << r;
  }
  fillBytes(b, 0, 0, 0, 7);
  b.drawPolyLineFilled(low.data(), 2, 0, 0, CRectangleInt{0, 0, 8, 16}, white, 255, 1.0, 1.0, 9, 0.5, 0.0, false, false);
  EXPECT_EQ(px(b, 3, 9)[0], 128);
  // A shade outside 0..255 draws white.
  fillBytes(b, 0, 0, 0, 7);
  b.drawPolyLineFilled(atTop.data(), 4, 1, 0, CRectangleInt{0, 0, 8, 16}, solid(1, 2, 3), -1, 1.0, 11, 2, 1.0, 1.0,
                       false, false);
  EXPECT_EQ(px(b, 2, 5)[2], 255);
}

TEST(FilledPolyLine, TopRowOfEachColumn) {
  // Columns whose neighbours lie higher start where the per-column line reaches them.
  CLinearBitmap b;
  b.resize(6, 20);
  fillBytes(b, 0, 0, 0, 0);
  CPoint const points[] = {{0, 10}, {1, 4}, {2, 10}, {3, 12}};
  b.drawPolyLineFilled(points, 4, 0, 0, CRectangleInt{0, 0, 6, 20}, solid(255, 255, 255), 255, 1.0, 20, 0, 1.0, 1.0,
                       false, false);
  // Steps are divided at their middle row as in the per-column line. Between 10 and 4 the middle
  // is 7, which goes to the later column: column 0 keeps rows 10 to 8, while column 2, coming down
  // from 4, starts at 7. From 10 to 12 the middle is 11, the top of column 3.
  int const tops[] = {8, 4, 7, 11};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(px(b, c, tops[c] - 1)[0], 0) << c;
    EXPECT_EQ(px(b, c, tops[c])[0], 255) << c;
    EXPECT_EQ(px(b, c, 19)[0], 255) << c;
  }
}

} // namespace
