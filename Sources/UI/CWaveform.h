#pragma once
// A scrolling history display: values stamped with a time, the newest `span` of time shown across
// a rectangle with the newest at the right edge, either as a poly-line through every stored time
// (line form) or as one vertical bar per pixel column spanning the lowest to the highest value of
// that column's slice of time (column form), optionally with vertical time marks every half unit.
//
// The owner fills `elements` and sets `span`, `delay`, `rate` and `holdLimit`; no operation here
// adds elements or sets those fields. `prepareDraw` runs once per frame on the user-interface
// thread: it drops what left the window, moves `time` on in whole steps of round(width / span /
// rate) pixels (at least 1), keeping the remainder, and computes the points or only the columns
// of the time that passed, into a ring of width + 1 columns. `drawWaveform` runs per sector, on
// any render thread, and only reads what preparation left.
//
// What it promises: nothing is prepared while `span` or `rate` is not positive or the width is
// below one pixel (no division by zero); a jump of the present time by more than half a span
// moves `time` there without advancing; every line drawn stays inside the clip rectangle given.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CMap.h"
#include "Core/CGeometry.h"

namespace qel {

class CBrush;
class CColor;
class CLinearBitmap;

class CWaveform {
public:
  struct CWaveformElement {
    double value = 0.0; // not read by the drawing
    double lower = 0.0;
    double upper = 0.0;
  };
  // The first and the last pixel row of one column, in window coordinates.
  struct CColumn {
    int32_t first = 0;
    int32_t last = 0;
  };

  void prepareDraw(CRectangle const& rectangle, bool columnForm, double now);
  // Offsets are added to window positions to reach bitmap pixels; the clip rectangle is in bitmap
  // pixels and must lie inside the bitmap. The mark colour may be null (no marks).
  void drawWaveform(CRectangle const& rectangle, CLinearBitmap* bitmap, int offsetX, int offsetY, CRectangleInt const& clip,
                    CColor const* color, int shade, double opacity, CColor const* markColor, int markShade,
                    CBrush const& brush, bool columnForm) const;

  int getPointCount() const { return pointCount; }
  CPoint const* getPoints() const { return points.data(); }

  // Fields, in this order.
  int32_t width = 0;
  double span = 0.0;
  double delay = 0.0;
  double rate = 0.0;
  double time = 0.0;
  double holdLimit = 0.0;
  bool isRebuildNeeded = false;
  CStructArray<CColumn, 8> columns;
  int32_t columnCapacity = 0;
  int32_t columnPosition = 0;
  int32_t emptyRun = 0;
  CMap<double, CStructArray<CWaveformElement, 8>> elements;
  CBuffer<CPoint, 3 * sizeof(CPoint)> points;
  int32_t pointCount = 0;

private:
  void preparePoints(CRectangle const& rectangle, double right);
  // Computes `count` columns ending at `right`, oldest first, from the previous column or flat.
  void computeColumns(CRectangle const& rectangle, double right, int count, bool startFlat);
};

} // namespace qel
