#pragma once
// The geometry of the user interface: points and rectangles of doubles in view and window
// coordinates (y downwards), and their 32-bit integer forms for pixels. A pixel rectangle covers
// columns x .. x + width - 1 and rows y .. y + height - 1. The layout engine, the sector map and
// the software raster add what they need of these types here, so that there is one of each.

#include <cstdint>

namespace qel {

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
};

struct CRectangleInt {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace qel
