/*
 * Turns a history of time-stamped values into pixel geometry and draws it. prepareDraw must run
 * first: it moves the window on, drops old elements and leaves either points or a ring of finished
 * columns. drawWaveform then paints clipped parts of that result without reading the elements, so
 * it needs the same rectangle and form. Column work is incremental where possible, while a width
 * change fills the whole ring anew.
 */
#include "UI/CWaveform.h"

#include <algorithm>
#include <cmath>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"

namespace qel {

namespace {

// A bound on the time marks walked for one sector: with a very long span the marks lie closer
// than a pixel apart and would otherwise take unbounded time.
constexpr int kMaxMarks = 1 << 16;

// Clamps before converting, because casting an out-of-range double to int is undefined. The
// negated comparison also catches NaN, which becomes INT32_MIN, so prepareDraw turns a NaN width
// into 0.
int floorToInt(double value) {
  double const f = std::floor(value);
  if (!(f > -2147483648.0))
    return INT32_MIN;
  if (!(f < 2147483647.0))
    return INT32_MAX;
  return int(f);
}

} // namespace

void CWaveform::prepareDraw(CRectangle const& rectangle, bool columnForm, double now) {
  if (!(span > 0.0) || !(rate > 0.0) || !std::isfinite(now))
    return;
  int const w = std::max(0, floorToInt(rectangle.width));
  if (w != width) {
    width = w;
    isRebuildNeeded = true;
  }
  if (w == 0)
    return;

  // With width 400, span 2 and rate 50 the step is 400 / 2 / 50 = 4 pixels. If 0.03 has passed,
  // 0.03 * 400 / 2 / 4 = 1.5 floors to 1 step, so advance is 4 and time grows by 0.02; the other
  // 0.01 counts in the next frame.
  double const rounded = std::round((double(w) / span) / rate);
  int const step = rounded >= 1.0 ? (rounded < double(w) ? int(rounded) : w) : 1;
  double elapsed = now - time;
  if (!(std::fabs(elapsed) <= span * 0.5)) {
    time = now;
    elapsed = 0.0;
  }
  double const steps = std::floor(elapsed * double(w) / span / double(step));
  // |elapsed| is at most half a span here, so the advance is at most half the width.
  int const advance = steps >= 1.0 ? int(steps) * step : 0;
  time += span * double(advance) / double(w);

  double const right = time - delay;
  double const leftBound = right - span * (1.0 / double(w) + 1.0);
  for (auto oldest = elements.begin(); oldest.node && oldest.node->key < leftBound; oldest = elements.begin()) {
    double const key = oldest.node->key;
    elements.erase(key);
  }

  if (!columnForm) {
    preparePoints(rectangle, right);
    return;
  }
  // A short run of flat columns, 1 to 99 at width 400, forces a full recompute even when nothing
  // advanced, so values that arrive late for those columns still appear. From 100 on, only new
  // columns are computed again.
  if (!isRebuildNeeded && (emptyRun == 0 || emptyRun >= w / 4)) {
    if (advance == 0 || columnCapacity <= 0)
      return;
    if (advance > columnCapacity)
      computeColumns(rectangle, right, columnCapacity, true);
    else
      computeColumns(rectangle, right, advance, false);
    return;
  }
  isRebuildNeeded = false;
  emptyRun = 0;
  if (columnCapacity != w + 1) {
    columns.setItemCount(w + 1);
    columnCapacity = w + 1;
    columnPosition = 0;
  }
  computeColumns(rectangle, right, w + 1, true);
}

void CWaveform::preparePoints(CRectangle const& rectangle, double right) {
  pointCount = 0;
  points.updateCapacity(elements.getCount());
  double const w = double(width);
  for (auto it = elements.begin(); it != elements.end(); ++it) {
    auto const& values = it.value();
    if (values.getCount() == 0)
      continue;
    double lowest = values[0].lower;
    for (int i = 1; i < values.getCount(); ++i)
      lowest = std::min(lowest, values[i].lower);
    double const f = 1.0 - (right - it.key()) / span;
    points[pointCount++] = CPoint{w * f + rectangle.x, (1.0 - lowest) * rectangle.height + rectangle.y};
    // Elements newer than the right edge can exist when delay is positive; the first one past it
    // is kept so that the line reaches the edge.
    if (f > 1.0)
      break;
  }
}

void CWaveform::computeColumns(CRectangle const& rectangle, double right, int count, bool startFlat) {
  double const h = 0.5 * rectangle.height;
  double const c = rectangle.y + h;
  int const flat = floorToInt(c);
  CColumn previous{flat, flat};
  if (!startFlat)
    previous = columns[(columnPosition - 1 + columnCapacity) % columnCapacity];
  double const perColumn = span / double(width);
  double start = right - double(count) * perColumn;
  auto* node = elements.findNodeEqualOrSmaller(start);
  auto it = decltype(elements.begin())(node);
  for (int i = count - 1; i >= 0; --i) {
    double const end = right - double(i) * perColumn;
    bool found = false;
    double lowest = 0.0, highest = 0.0;
    // The iterator carries over between columns, so this is one walk through the elements. A slice
    // includes its start and excludes its end: a value on a boundary belongs to the later column.
    for (; it != elements.end() && it.key() < end; ++it) {
      if (it.key() < start)
        continue;
      auto const& values = it.value();
      for (int k = 0; k < values.getCount(); ++k) {
        if (!found) {
          lowest = values[k].lower;
          highest = values[k].upper;
          found = true;
        } else {
          lowest = std::min(lowest, values[k].lower);
          highest = std::max(highest, values[k].upper);
        }
      }
    }
    CColumn column = previous;
    if (found) {
      emptyRun = 0;
      // Values are offsets from the middle row, growing downwards: with y 10 and height 100, lower
      // -0.5 and upper 0.25 give rows 35 and 72.
      column = CColumn{floorToInt(lowest * h + c), floorToInt(highest * h + c)};
    } else if (start >= holdLimit) {
      column = CColumn{flat, flat};
      ++emptyRun;
    }
    columns[columnPosition] = column;
    columnPosition = (columnPosition + 1) % columnCapacity;
    previous = column;
    start = end;
  }
}

void CWaveform::drawWaveform(CRectangle const& rectangle, CLinearBitmap* bitmap, int offsetX, int offsetY,
                             CRectangleInt const& clip, CColor const* color, int shade, double opacity,
                             CColor const* markColor, int markShade, CBrush const& brush, bool columnForm) const {
  if (width == 0 || !bitmap || clip.width <= 0 || clip.height <= 0)
    return;
  int const clipRight = clip.x + clip.width - 1;
  int const clipBottom = clip.y + clip.height - 1;
  double const w = double(width);

  if (markColor && span > 0.0) {
    int const top = floorToInt(double(offsetY) + rectangle.y);
    int const bottom = top + floorToInt(rectangle.height);
    int const y1 = std::max(top, clip.y), y2 = std::min(bottom, clipBottom);
    if (y1 <= y2) {
      int red = 0, green = 0, blue = 0;
      markColor->getRGB(red, green, blue, markShade);
      // Starts on a whole number beyond time, so marks fall on whole and half units: time 10.2
      // gives 11, 10.5, 10 and so on leftwards.
      double t = std::ceil(time + 0.51);
      for (int n = 0; n < kMaxMarks; ++n, t -= 0.5) {
        double const position = w * (1.0 - (time - t) / span);
        if (!(position >= 0.0))
          break;
        // Measured from the rectangle's left edge, as the waveform itself is.
        int const column = floorToInt(position + rectangle.x + double(offsetX));
        if (column < clip.x)
          break;
        if (column <= clipRight)
          bitmap->drawLineV(column, y1, y2, red, green, blue, 65536);
      }
    }
  }

  if (!color)
    return;
  if (!columnForm) {
    if (pointCount > 0)
      bitmap->drawPolyLine(points.data(), pointCount, offsetX, offsetY, brush, clip, *color, shade, opacity);
    return;
  }
  if (columnCapacity <= 0)
    return;
  int const left = floorToInt(double(offsetX) + rectangle.x);
  long long const right = (long long)left + width;
  if (right <= clip.x || left > clipRight)
    return;
  int const alpha = int(std::lround(color->getOpacity() * opacity * 65536.0));
  int red = 0, green = 0, blue = 0;
  color->getRGB(red, green, blue, shade);
  int const first = std::max(0, clip.x - left);
  int const last = int(std::min<long long>(width - 1, (long long)clipRight - left));
  for (int j = first; j <= last; ++j) {
    // columnPosition is the oldest entry, the spare one left of the rectangle, hence the + 1. With
    // width 4, 5 entries and position 2, j = 0 reads entry 3 and j = 3 reads entry 1, the newest.
    CColumn const& entry = columns[(columnPosition + j + 1) % columnCapacity];
    int const y1 = std::max(entry.first + offsetY, clip.y);
    int const y2 = std::min(entry.last + offsetY, clipBottom);
    if (y1 <= y2)
      bitmap->drawLineV(left + j, y1, y2, red, green, blue, alpha);
  }
}

} // namespace qel
