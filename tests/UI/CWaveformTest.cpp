// The scrolling waveform: its clock in whole steps, what preparation keeps, the line form's
// points, the column ring with its hold limit, and the time marks, drawn into the software raster
// and compared with plain reference forms (PNGs under build/tests).

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CWaveform.h"
#include "UI/RasterTestSupport.h"

using qel::CColor;
using qel::CLinearBitmap;
using qel::CRectangle;
using qel::CRectangleInt;
using qel::CWaveform;
using qeltest::px;

namespace {

CColor solid(int r, int g, int b) {
  CColor c;
  c.assignLinear(r, g, b);
  c.setOpacity(1.0);
  return c;
}

void addElement(CWaveform& w, double time, double lower, double upper) {
  CWaveform::CWaveformElement e;
  e.lower = lower;
  e.upper = upper;
  w.elements[time].add(e);
}

// The rows lit (not black) in each column of the bitmap, as first and last row; (-1, -1) for none.
std::vector<std::pair<int, int>> litRows(CLinearBitmap const& bitmap) {
  std::vector<std::pair<int, int>> out;
  for (int x = 0; x < bitmap.getWidth(); ++x) {
    int first = -1, last = -1;
    for (int y = 0; y < bitmap.getHeight(); ++y) {
      unsigned char const* p = px(bitmap, x, y);
      if (p[0] || p[1] || p[2]) {
        if (first < 0)
          first = y;
        last = y;
      }
    }
    out.push_back({first, last});
  }
  return out;
}

std::set<int> litColumns(CLinearBitmap const& bitmap, int row) {
  std::set<int> out;
  for (int x = 0; x < bitmap.getWidth(); ++x) {
    unsigned char const* p = px(bitmap, x, row);
    if (p[0] || p[1] || p[2])
      out.insert(x);
  }
  return out;
}

} // namespace

TEST(Waveform, TimeMovesInWholeStepsKeepsTheRemainderAndJumpsAfterAGap) {
  CWaveform w;
  w.span = 2.0;
  w.rate = 25.0; // 200 / 2 / 25: steps of 4 pixels, 0.04 time units
  w.holdLimit = 1e9; // empty columns repeat: no run of flat ones forces a rebuild
  CRectangle const rect{0, 0, 200, 50};
  struct Case {
    double now;
    double time;     // after preparation
    int advanced;    // columns written
  } const cases[] = {
      {0.0, 0.0, 201},   // first frame: every column
      {0.03, 0.0, 0},    // 3 pixels' worth: kept for later
      {0.05, 0.04, 4},   // now one step of 4 pixels, 0.01 kept
      {0.079, 0.04, 0},  // still short of the next step
      {0.2, 0.2, 16},    // four steps at once
      {1.3, 1.3, 0},     // more than half a span later: time jumps without advancing
      {-0.1, -0.1, 0},   // and backwards too
  };
  int position = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.now);
    w.prepareDraw(rect, true, c.now);
    EXPECT_NEAR(w.time, c.time, 1e-12);
    EXPECT_EQ(w.width, 200);
    EXPECT_EQ(w.columnCapacity, 201);
    position = (position + c.advanced) % 201;
    EXPECT_EQ(w.columnPosition, position);
  }
}

TEST(Waveform, NothingIsPreparedWithoutASpanARateOrAWidth) {
  struct Case {
    double span, rate, width;
  } const cases[] = {{0.0, 25.0, 200}, {2.0, 0.0, 200}, {-1.0, 25.0, 200}, {2.0, NAN, 200}, {2.0, 25.0, 0.7}};
  for (Case const& c : cases) {
    CWaveform w;
    w.span = c.span;
    w.rate = c.rate;
    addElement(w, -0.5, 0, 0);
    w.prepareDraw(CRectangle{0, 0, c.width, 10}, false, 1.0);
    w.prepareDraw(CRectangle{0, 0, c.width, 10}, true, 1.0);
    EXPECT_EQ(w.getPointCount(), 0);
    EXPECT_EQ(w.columnCapacity, 0);
    CLinearBitmap bitmap;
    bitmap.resize(8, 8);
    qeltest::fillBytes(bitmap, 0, 0, 0, 255);
    CColor const white = solid(255, 255, 255);
    qel::CBrush brush;
    w.drawWaveform(CRectangle{0, 0, c.width, 10}, &bitmap, 0, 0, CRectangleInt{0, 0, 8, 8}, &white, 255, 1.0, &white, 255,
                   brush, true);
    EXPECT_TRUE(litColumns(bitmap, 4).empty());
  }
  // A step that rounds to 0 pixels counts as one.
  CWaveform slow;
  slow.span = 2.0;
  slow.rate = 1000.0;
  slow.prepareDraw(CRectangle{0, 0, 200, 10}, true, 0.0);
  slow.prepareDraw(CRectangle{0, 0, 200, 10}, true, 0.011);
  EXPECT_NEAR(slow.time, 0.01, 1e-12);
}

TEST(Waveform, LineFormDropsOldElementsAndEndsOnePointBeyondTheRightEdge) {
  CWaveform w;
  w.span = 1.0;
  w.rate = 100.0; // 100 px wide: steps of 1 pixel
  w.delay = 0.1;
  w.time = 5.0;
  for (double t : {3.0, 3.85, 4.0, 4.5, 4.9, 5.0, 5.2})
    addElement(w, t, t - 4.0, 1.0);
  w.elements[4.5].add(CWaveform::CWaveformElement{0.0, -0.3, 0.0}); // the lowest value at a time counts
  CRectangle const rect{10, 20, 100, 40};
  w.prepareDraw(rect, false, 5.0);
  // The window starts at 4.9 - 1.01 = 3.89: 3.0 and 3.85 have gone.
  EXPECT_EQ(w.elements.getCount(), 5);
  ASSERT_EQ(w.getPointCount(), 4); // 4.0, 4.5, 4.9 and the first beyond: 5.0
  qel::CPoint const* p = w.getPoints();
  double const expected[][2] = {{10 + 100 * 0.1, 20 + 1.0 * 40}, {10 + 100 * 0.6, 20 + 1.3 * 40},
                                {10 + 100 * 1.0, 20 + 0.1 * 40}, {10 + 100 * 1.1, 20 + 0.0 * 40}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p[i].x, expected[i][0], 1e-9) << i;
    EXPECT_NEAR(p[i].y, expected[i][1], 1e-9) << i;
  }
}

TEST(Waveform, ColumnsRepeatBeforeTheHoldLimitAndAreFlatAfterIt) {
  CWaveform w;
  w.span = 1.0;
  w.rate = 10.0; // 10 px: one column per 0.1 time units, steps of 1 pixel
  w.holdLimit = -0.45;
  addElement(w, -0.95, -0.5, 0.5); // column [-1.0, -0.9)
  addElement(w, -0.65, 0.0, 1.0);  // column [-0.7, -0.6), with a second element
  addElement(w, -0.62, -1.0, 0.2);
  CRectangle const rect{0, 0, 10, 40}; // centre row 20, half height 20
  w.prepareDraw(rect, true, 0.0);
  EXPECT_EQ(w.emptyRun, 4); // the columns from -0.4 on

  CLinearBitmap bitmap;
  bitmap.resize(10, 40);
  qeltest::fillBytes(bitmap, 0, 0, 0, 255);
  CColor const white = solid(255, 255, 255);
  qel::CBrush brush;
  w.drawWaveform(rect, &bitmap, 0, 0, CRectangleInt{0, 0, 10, 40}, &white, 255, 1.0, nullptr, 0, brush, true);
  qeltest::savePng(bitmap, "waveform-columns", 8);
  // The oldest column of the ring is not shown; each shown column spans its values' rows.
  std::vector<std::pair<int, int>> const expected{{10, 30}, {10, 30}, {10, 30}, {0, 39}, {0, 39},
                                                  {0, 39},  {20, 20}, {20, 20}, {20, 20}, {20, 20}};
  EXPECT_EQ(litRows(bitmap), expected);

  // Four empty columns are at least a quarter of the width: the next frame advances by one step.
  w.prepareDraw(rect, true, 0.1);
  EXPECT_EQ(w.columnPosition, 1);
  EXPECT_EQ(w.emptyRun, 5);
  // A clip rectangle that cuts off both sides draws only what lies inside it.
  qeltest::fillBytes(bitmap, 0, 0, 0, 255);
  w.drawWaveform(rect, &bitmap, 0, 0, CRectangleInt{1, 5, 3, 20}, &white, 255, 1.0, nullptr, 0, brush, true);
  std::vector<std::pair<int, int>> const clipped{{-1, -1}, {10, 24}, {5, 24}, {5, 24}, {-1, -1}, {-1, -1},
                                                 {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  EXPECT_EQ(litRows(bitmap), clipped);
}

TEST(Waveform, TimeMarksEveryHalfUnitFollowTheClock) {
  CWaveform w;
  w.span = 2.0;
  w.rate = 25.0;
  w.time = 10.2;
  CRectangle const rect{0, 0, 200, 20};
  w.prepareDraw(rect, true, 10.2);
  CLinearBitmap bitmap;
  bitmap.resize(300, 24);
  qeltest::fillBytes(bitmap, 0, 0, 0, 255);
  CColor const grey = solid(128, 128, 128);
  qel::CBrush brush;
  w.drawWaveform(rect, &bitmap, 0, 2, CRectangleInt{0, 0, 300, 24}, nullptr, 0, 1.0, &grey, 255, brush, true);
  qeltest::savePng(bitmap, "waveform-marks", 2);
  // Times 11, 10.5, 10, 9.5, 9, 8.5 fall at 200 x (1 - (10.2 - t) / 2); 8 would be left of 0.
  EXPECT_EQ(litColumns(bitmap, 10), (std::set<int>{280, 230, 180, 130, 80, 30}));
  // They are measured from the rectangle's left edge.
  qeltest::fillBytes(bitmap, 0, 0, 0, 255);
  w.drawWaveform(CRectangle{15, 0, 200, 20}, &bitmap, 0, 2, CRectangleInt{0, 0, 300, 24}, nullptr, 0, 1.0, &grey, 255,
                 brush, true);
  EXPECT_EQ(litColumns(bitmap, 10), (std::set<int>{295, 245, 195, 145, 95, 45}));
  // The marks span the rectangle's rows moved by the y offset, both ends included.
  EXPECT_TRUE(litColumns(bitmap, 1).empty());
  EXPECT_EQ(litColumns(bitmap, 2).size(), 6u);
  EXPECT_EQ(litColumns(bitmap, 22).size(), 6u);
  EXPECT_TRUE(litColumns(bitmap, 23).empty());
}
