#pragma once
// The drawing surface of the image sets: one layer of a picture as shades (0..255) with alpha
// (0..1), painted with anti-aliased shapes (each pixel sampled 8 x 8 times) and with the library's
// own brush lines, then coded by the layer's compile as two bytes a pixel.

#include <functional>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CImage.h"
#include "Core/CGeometry.h"

namespace qelgfx {

class Canvas {
public:
  using Inside = std::function<bool(double x, double y)>;

  Canvas(int width, int height) : w(width), h(height), shade(size_t(width * height), 0.0), alpha(size_t(width * height), 0.0) {}

  // Paints the shape over what is there, at the opacity; shadeAt gives the shade at a point.
  void paint(Inside const& inside, std::function<double(double x, double y)> const& shadeAt, double opacity = 1.0);
  void paint(Inside const& inside, double s, double opacity = 1.0) {
    paint(inside, [s](double, double) { return s; }, opacity);
  }
  // Paints a pixel's coverage directly (0..1) in the shade.
  void paintCoverage(int x, int y, double coverage, double s);
  // A poly-line of the library's brush line drawer, in the shade.
  void strokeLine(std::vector<qel::CPoint> const& points, qel::CBrush const& brush, double s, double opacity = 1.0);

  // The pixels as 32-bit raw pixels for compile: shade in bytes 0 to 2, alpha in byte 3.
  std::vector<unsigned char> raw() const;
  // Compiles the canvas into the layer's data for the scale, in two bytes a pixel.
  void compileInto(qel::CImageLayer& layer, int colorSlot, double scale, int xOffset = 0, int yOffset = 0) const;
  // The part [x, x + cw) x [y, y + ch) as a canvas of its own.
  Canvas crop(int x, int y, int cw, int ch) const;

  int w, h;
  std::vector<double> shade, alpha;
};

// Shapes, in pixel coordinates (a pixel's centre lies at its index + 0.5).
Canvas::Inside roundRect(double x0, double y0, double x1, double y1, double r);
Canvas::Inside disc(double cx, double cy, double r);
Canvas::Inside ring(double cx, double cy, double inner, double outer);
// A convex polygon given clockwise on the screen (y down) or anticlockwise: either works.
Canvas::Inside polygon(std::vector<qel::CPoint> const& points);
Canvas::Inside capsule(double x0, double y0, double x1, double y1, double r);
Canvas::Inside minus(Canvas::Inside a, Canvas::Inside b);
Canvas::Inside unite(Canvas::Inside a, Canvas::Inside b);

} // namespace qelgfx
