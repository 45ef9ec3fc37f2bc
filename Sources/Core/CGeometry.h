#pragma once
// The geometry of windows and views: points and rectangles of doubles in view and window
// coordinates (y downwards), and their 32-bit integer forms for pixels. A pixel rectangle covers
// columns x .. x + width - 1 and rows y .. y + height - 1. It lives on the ground floor because
// the desktop layer's windows speak it as well as the user interface. The layout engine, the sector map and
// the software raster add what they need of these types here, so that there is one of each.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Core/CString.h"

namespace qel {

// True when two coordinates lie more than DBL_EPSILON apart, and when either is NaN.
inline bool differs(double a, double b) { return !(std::fabs(a - b) <= DBL_EPSILON); }

struct CPoint {
  double x = 0.0;
  double y = 0.0;
};

struct CPointInt {
  int32_t x = 0;
  int32_t y = 0;
};

struct CRectangle {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  // Empty when its width or its height is below 0.00001.
  bool isEmpty() const { return width < 0.00001 || height < 0.00001; }
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  // Whether the two share an area (edges that only touch do not).
  bool overlaps(CRectangle const& other) const {
    return x < other.right() && right() > other.x && y < other.bottom() && bottom() > other.y;
  }

  // --- layout: comparison, cutting and text form ---
  // Equal when every field lies within DBL_EPSILON of the other's: a layout that settles again on
  // the same numbers reports nothing.
  bool operator==(CRectangle const& other) const {
    return std::fabs(x - other.x) <= DBL_EPSILON && std::fabs(y - other.y) <= DBL_EPSILON &&
           std::fabs(width - other.width) <= DBL_EPSILON && std::fabs(height - other.height) <= DBL_EPSILON;
  }
  bool operator!=(CRectangle const& other) const { return !(*this == other); }
  // Cuts this rectangle by another. An empty rectangle is never cut; cutting by an empty one
  // empties it to (0, 0, 0, 0). Rectangles that do not meet leave a rectangle of width or height 0
  // on the other's nearest edge, so the result always lies inside the other.
  void clipBy(CRectangle const& other) {
    if (isEmpty())
      return;
    if (other.isEmpty()) {
      *this = CRectangle();
      return;
    }
    double const left = std::fmin(other.right(), std::fmax(other.x, x));
    double const top = std::fmin(other.bottom(), std::fmax(other.y, y));
    double const newRight = std::fmin(other.right(), std::fmax(other.x, right()));
    double const newBottom = std::fmin(other.bottom(), std::fmax(other.y, bottom()));
    x = left;
    y = top;
    width = newRight - left;
    height = newBottom - top;
  }
  // --- sectors: growing a dirty rectangle ---
  // An empty rectangle becomes a copy of the other; an empty other changes nothing; otherwise the
  // smallest rectangle that holds both.
  void expandBy(CRectangle const& other) {
    if (isEmpty()) {
      *this = other;
      return;
    }
    if (other.isEmpty())
      return;
    double const left = std::fmin(x, other.x);
    double const top = std::fmin(y, other.y);
    double const newRight = std::fmax(right(), other.right());
    double const newBottom = std::fmax(bottom(), other.bottom());
    x = left;
    y = top;
    width = newRight - left;
    height = newBottom - top;
  }
  // "(x y; width x height)", two decimals each, as the layout's log lines write rectangles.
  operator CString() const {
    CString text("(");
    text += CString::ftos(x, 2);
    text += " ";
    text += CString::ftos(y, 2);
    text += "; ";
    text += CString::ftos(width, 2);
    text += " x ";
    text += CString::ftos(height, 2);
    text += ")";
    return text;
  }
};

struct CRectangleInt {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// --- layout: window pixels of the sector work ---

// A coordinate rounded to a tenth, halves away from zero.
inline double preroundCoord(double value) { return std::round(value * 10.0) / 10.0; }

// A rectangle of window pixels in 16-bit coordinates; empty when its width or height is exactly 0.
struct CRectangleShort {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;

  // Edges are held within these bounds, so that a width or height always fits in 16 bits and a
  // long scrolled list far outside the window never wraps around onto it.
  static constexpr int32_t kMinEdge = -16384;
  static constexpr int32_t kMaxEdge = 16383;

  bool isEmpty() const { return width == 0 || height == 0; }
  bool operator==(CRectangleShort const& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
  bool operator!=(CRectangleShort const& other) const { return !(*this == other); }

  // Rounds the four edges to whole pixels and takes the size as the difference of the rounded
  // edges, so that rectangles sharing an edge stay adjacent whatever their fractions. An edge is
  // rounded exactly as the layout rounds positions: in single precision, halves away from zero.
  // The layout places a control at the rounded float sum of its neighbour's position and width;
  // the neighbour's right edge, rounded the same way, lands on that very pixel. (A first rounding
  // to a tenth would move fractions from .45 up and let the neighbour reach one pixel into it.)
  void importRound(CRectangle const& source) {
    int32_t const left = roundEdge(source.x);
    int32_t const top = roundEdge(source.y);
    int32_t const right = roundEdge(source.x + source.width);
    int32_t const bottom = roundEdge(source.y + source.height);
    x = int16_t(left);
    y = int16_t(top);
    width = int16_t(right - left);
    height = int16_t(bottom - top);
  }

  // The rule of CRectangle::clipBy in whole pixels; only a size of exactly 0 counts as empty.
  void clipBy(CRectangleShort const& other) {
    if (isEmpty())
      return;
    if (other.isEmpty()) {
      *this = CRectangleShort();
      return;
    }
    int32_t const otherRight = int32_t(other.x) + other.width;
    int32_t const otherBottom = int32_t(other.y) + other.height;
    int32_t const left = clampEdge(x, other.x, otherRight);
    int32_t const top = clampEdge(y, other.y, otherBottom);
    int32_t const right = clampEdge(int32_t(x) + width, other.x, otherRight);
    int32_t const bottom = clampEdge(int32_t(y) + height, other.y, otherBottom);
    x = int16_t(left);
    y = int16_t(top);
    width = int16_t(right - left);
    height = int16_t(bottom - top);
  }

private:
  static int32_t roundEdge(double value) {
    double const pixel = double(std::round(float(value)));
    if (!(pixel >= double(kMinEdge)))
      return value > 0.0 ? kMaxEdge : kMinEdge; // NaN lands on the low bound with the negatives
    return pixel > double(kMaxEdge) ? kMaxEdge : int32_t(pixel);
  }
  static int32_t clampEdge(int32_t value, int32_t low, int32_t high) {
    int32_t const raised = value > low ? value : low;
    return raised < high ? raised : high;
  }
};

}  // namespace qel
