/*
 * Builds a grey picture from shapes and lines, held as shade and separate, unmultiplied alpha in
 * doubles until raw() rounds them to bytes. Shapes are point tests made by the functions at the
 * end and combined by minus() and unite(). paint() samples such a test and strokeLine() reads
 * coverage from a scratch bitmap; both pass their pixels to paintCoverage(), which blends them
 * over what is there, so later shapes lie over earlier ones.
 */
#include "Canvas.h"

#include <cmath>

#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "GfxCommon.h"

namespace qelgfx {

namespace {
constexpr int kSamples = 8;
}

void Canvas::paintCoverage(int x, int y, double c, double s) {
  if (x < 0 || y < 0 || x >= w || y >= h || c <= 0.0)
    return;
  size_t const i = size_t(y * w + x);
  double const a = alpha[i];
  // Source-over blending; dividing by the new alpha keeps the shade unmultiplied. Shade 255 at
  // coverage 0.5 over shade 0 at alpha 0.5 gives alpha 0.75 and shade 127.5 / 0.75 = 170.
  double const out = c + a * (1.0 - c);
  shade[i] = out > 0 ? (s * c + shade[i] * a * (1.0 - c)) / out : s;
  alpha[i] = out;
}

void Canvas::paint(Inside const& inside, std::function<double(double, double)> const& shadeAt, double opacity) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          hits += inside(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples) ? 1 : 0;
      // The shade is taken once, at the pixel's centre, even if the shape misses that point. With
      // 32 of 64 samples hit and opacity 0.5, the coverage is 0.25.
      if (hits > 0)
        paintCoverage(x, y, opacity * hits / double(kSamples * kSamples), shadeAt(x + 0.5, y + 0.5));
    }
}

void Canvas::strokeLine(std::vector<qel::CPoint> const& points, qel::CBrush const& brush, double s, double opacity) {
  qel::CLinearBitmap bitmap;
  bitmap.resize(w, h);
  // Starting from zero and drawing in full white lets the first byte of each pixel serve as the
  // line's coverage, 0 to 255.
  std::fill(bitmap.getPixels(), bitmap.getPixels() + bitmap.getStride() * h, 0);
  qel::CColor white;
  white.assignLinear(255, 255, 255);
  white.setOpacity(1.0);
  bitmap.drawPolyLine(points.data(), int(points.size()), 0, 0, brush, qel::CRectangleInt{0, 0, w, h}, white, 255, 1.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      paintCoverage(x, y, opacity * bitmap.getPixels()[y * bitmap.getStride() + x * 4] / 255.0, s);
}

std::vector<unsigned char> Canvas::raw() const {
  std::vector<unsigned char> out(size_t(w * h * 4));
  for (size_t i = 0; i < size_t(w * h); ++i) {
    auto const s = uint8_t(roundToInt(std::fmin(255.0, std::fmax(0.0, shade[i]))));
    out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = s;
    out[i * 4 + 3] = uint8_t(roundToInt(std::fmin(1.0, alpha[i]) * 255.0));
  }
  return out;
}

void Canvas::compileInto(qel::CImageLayer& layer, int colorSlot, double scale, int xOffset, int yOffset) const {
  std::vector<unsigned char> const pixels = raw();
  layer.compile(colorSlot, pixels.data(), w, h, 32, xOffset, yOffset, 0, 0, 0.0, 2, scale);
}

Canvas Canvas::crop(int x, int y, int cw, int ch) const {
  // The rectangle must lie inside this canvas, as the indices are not checked.
  Canvas out(cw, ch);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      out.shade[size_t(j * cw + i)] = shade[size_t((y + j) * w + x + i)];
      out.alpha[size_t(j * cw + i)] = alpha[size_t((y + j) * w + x + i)];
    }
  return out;
}

Canvas::Inside roundRect(double x0, double y0, double x1, double y1, double r) {
  return [=](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1)
      return false;
    // The nearest point of the rectangle shrunk by r; only in the corners do both coordinates
    // differ from the sample's. This needs r to be at most half of each side.
    double const cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
    double const cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}

Canvas::Inside disc(double cx, double cy, double r) {
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Canvas::Inside ring(double cx, double cy, double inner, double outer) {
  return [=](double x, double y) {
    double const d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return d <= outer * outer && d >= inner * inner;
  };
}

Canvas::Inside polygon(std::vector<qel::CPoint> const& points) {
  return [points](double x, double y) {
    // Inside means that no two edges see the point on opposite sides; a zero cross product, on an
    // edge's line, decides nothing.
    int sign = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      qel::CPoint const& a = points[i];
      qel::CPoint const& b = points[(i + 1) % points.size()];
      double const cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      int const s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
      if (s != 0) {
        if (sign != 0 && s != sign)
          return false;
        sign = s;
      }
    }
    return true;
  };
}

Canvas::Inside capsule(double x0, double y0, double x1, double y1, double r) {
  return [=](double x, double y) {
    double const dx = x1 - x0, dy = y1 - y0;
    double const len2 = dx * dx + dy * dy;
    // Equal end points leave t at 0, which avoids a division by zero and gives a disc.
    double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    double const px = x0 + t * dx - x, py = y0 + t * dy - y;
    return px * px + py * py <= r * r;
  };
}

Canvas::Inside minus(Canvas::Inside a, Canvas::Inside b) {
  return [a, b](double x, double y) { return a(x, y) && !b(x, y); };
}

Canvas::Inside unite(Canvas::Inside a, Canvas::Inside b) {
  return [a, b](double x, double y) { return a(x, y) || b(x, y); };
}

} // namespace qelgfx
