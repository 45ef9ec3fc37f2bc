// The poly-line operations of the linear bitmap: brush lines through the line drawer, one-pixel
// segments, one point per column, and the area between such a curve and a band's edge. Every
// operation draws only inside its clip rectangle; a point with a coordinate that is not finite
// drops the segments or columns it belongs to, and coordinates are limited before they become
// integers.

#include <cmath>
#include <cstring>

#include "Core/CBuffer.h"
#include "Core/CString.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CLineDrawer.h"
#include "UI/CLinearBitmap.h"
#include "UI/CRasterCheck.h"

namespace qel {

namespace {

// The clip rectangle is shrunk by this much before a segment is cut, so that floor of a cut end
// stays inside: for x 0 and width 10 the right limit is 9.99999, which floors to column 9 and not
// 10.
constexpr double kEdge = 0.00001;
constexpr double kCoordLimit = 268435456.0; // 2^28: far outside any bitmap, far inside 32 bits

// A value that is not a number fails both comparisons and passes through unchanged, so callers
// must test with isfinite before the result is turned into an integer.
double limitCoord(double v) { return v > kCoordLimit ? kCoordLimit : (v < -kCoordLimit ? -kCoordLimit : v); }
long long roundCoord(double v) { return roundHalfAway(limitCoord(v)); }
long long floorCoord(double v) { return (long long)std::floor(limitCoord(v)); }
// An opacity as plotFast's weight: 2^23 is the colour itself.
long long plotAlpha(double opacity) {
  long long const alpha = roundHalfAway(opacity * 8388608.0);
  return alpha < 0 ? 0 : (alpha > 8388608 ? 8388608 : alpha);
}

} // namespace

void CLinearBitmap::drawPolyLine(CPoint const* points, int count, int dx, int dy, CBrush const& brush,
                                 CRectangleInt const& clip, CColor const& color, int shade, double opacity) {
  if (!m_pixels || clip.width < 1 || clip.height < 1)
    return;
  QEL_RASTER_CHECK_CLIP(clip);
  int const widthBits = CLineDrawer::significantBits(m_width);
  int const heightBits = CLineDrawer::significantBits(m_height);
  // The drawer is created at the first brush line and kept for later ones. Its size bits are set
  // again on each call because the bitmap may have been resized in between.
  if (!m_lineDrawer)
    m_lineDrawer = new CLineDrawer(widthBits, heightBits);
  else
    m_lineDrawer->setSizeBits(widthBits, heightBits);
  // Two steps in a fixed order: the drawer first takes the geometry and the clip, and colour,
  // shade and opacity come in only when its result is put into this bitmap.
  m_lineDrawer->drawPolyLine(points, count, dx, dy, brush, clip);
  m_lineDrawer->putToLinearBitmap(*this, clip, color, shade, opacity);
}

void CLinearBitmap::drawPolyLineFast(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip,
                                     CColor const& color, int shade, double opacity) {
  if (!m_pixels || clip.width < 1 || clip.height < 1 || count < 2)
    return;
  QEL_RASTER_CHECK_CLIP(clip);
  unsigned char rgb[3];
  color.getRGB(rgb[0], rgb[1], rgb[2], shade);
  long long const alpha = plotAlpha(opacity);
  double const left = clip.x + kEdge, top = clip.y + kEdge;
  double const right = clip.x + clip.width - kEdge, bottom = clip.y + clip.height - kEdge;
  bool lastAccepted = false;
  int endX = 0, endY = 0;
  for (int i = 0; i + 1 < count; ++i) {
    double x0 = points[i].x + dx, y0 = points[i].y + dy;
    double x1 = points[i + 1].x + dx, y1 = points[i + 1].y + dy;
    // The ends are cut in place, so the floors below work on the clipped segment. lastAccepted is
    // overwritten each time and after the loop speaks for the final segment alone.
    lastAccepted = clipSegment(x0, y0, x1, y1, left, top, right, bottom);
    if (!lastAccepted)
      continue;
    endX = int(std::floor(x1));
    endY = int(std::floor(y1));
    drawLineFastInner(int(std::floor(x0)), int(std::floor(y0)), endX, endY, rgb[0], rgb[1], rgb[2], alpha);
  }
  // The end pixel of the whole line is plotted here once; inside the loop no segment plots its own
  // end separately, as the next one starts there. A rejected final segment has no end to plot.
  if (lastAccepted)
    plotFast(endX, endY, rgb[0], rgb[1], rgb[2], alpha);
}

void CLinearBitmap::drawPolyLineFastPerPixel(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip,
                                             CColor const& color, int shade, double opacity) {
  if (!m_pixels || clip.width < 1 || clip.height < 1 || count < 2 || !std::isfinite(points[0].x))
    return;
  QEL_RASTER_CHECK_CLIP(clip);
  unsigned char rgb[3];
  color.getRGB(rgb[0], rgb[1], rgb[2], shade);
  long long const alpha = plotAlpha(opacity);
  long long const clipRight = (long long)clip.x + clip.width, clipBottom = (long long)clip.y + clip.height;
  // A vertical run of rows lo .. hi in a column, clipped to the clip rectangle's rows.
  auto run = [&](long long column, long long lo, long long hi) {
    if (lo < clip.y)
      lo = clip.y;
    if (hi > clipBottom - 1)
      hi = clipBottom - 1;
    for (long long r = lo; r <= hi; ++r)
      plotFast(int(column), int(r), rgb[0], rgb[1], rgb[2], alpha);
  };
  // Only the first point's x is used: point i lies in column x + i whatever its own x says.
  long long const x = floorCoord(dx + points[0].x);
  for (int i = 0; i + 1 < count; ++i) {
    long long const column = x + i;
    // Columns only grow with i, so nothing further right can be inside the clip.
    if (column >= clipRight)
      break;
    double const yu = dy + points[i].y, yv = dy + points[i + 1].y;
    if (!std::isfinite(yu) || !std::isfinite(yv))
      continue;
    long long const u = roundCoord(yu), v = roundCoord(yv);
    bool const last = i == count - 2;
    bool const firstInside = column >= clip.x;
    // The two columns are tested separately: a segment starting one column left of the clip still
    // draws its second half in the clip's first column.
    bool const nextInside = column + 1 >= clip.x && column + 1 < clipRight;
    if (u == v) {
      if (u >= clip.y && u < clipBottom) {
        if (firstInside)
          plotFast(int(column), int(u), rgb[0], rgb[1], rgb[2], alpha);
        if (last && nextInside)
          plotFast(int(column + 1), int(u), rgb[0], rgb[1], rgb[2], alpha);
      }
      continue;
    }
    // The rise is split between the two columns, the first getting the larger half. For u = 10 and
    // v = 15 half is 3: the first column gets rows 10 to 12, the next 13 and 14. Row 15 is left to
    // the following segment, which starts there, and is drawn here only for the last one. Going up
    // from 15 to 10 gives 13 to 15, then 11 and 12.
    long long const half = ((v > u ? v - u : u - v) + 1) >> 1;
    if (v > u) {
      if (firstInside)
        run(column, u, u + half - 1);
      if (nextInside)
        run(column + 1, u + half, last ? v : v - 1);
    } else {
      if (firstInside)
        run(column, u - half + 1, u);
      if (nextInside)
        run(column + 1, last ? v : v + 1, u - half);
    }
  }
}

void CLinearBitmap::drawPolyLineFilled(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip,
                                       CColor const& color, int shade, double opacity, double a, double b, double c,
                                       double d, bool opacityGradient, bool fillAbove) {
  if (!m_pixels || clip.width < 1 || clip.height < 1 || count < 1 || !std::isfinite(points[0].x))
    return;
  QEL_RASTER_CHECK_CLIP(clip);
  // The band starts at b and is a rows high, both moved by dy; T is its first row and B the row
  // after its last.
  long long const T = roundCoord(b + dy), B = roundCoord(a + b + dy);
  long long const clipBottom = (long long)clip.y + clip.height, clipRight = (long long)clip.x + clip.width;
  if (B < clip.y || T > clipBottom)
    return;
  long long const y0 = T > clip.y ? T : clip.y;
  long long const y1 = B < clipBottom ? B : clipBottom;

  unsigned char rgb[3];
  color.getRGB(rgb[0], rgb[1], rgb[2], shade);
  // One colour and one alpha per row from y0 on: the gradient is computed once per call.
  CBuffer<unsigned char, 48> rowColors;
  CBuffer<int32_t, 48> rowAlphas;
  // The tables are indexed by row minus y0. Since y0 is not above the clip and y1 not below it,
  // clip.height entries are enough for any row drawn.
  unsigned char* colors = rowColors.allocinit(clip.height * 3);
  int32_t* alphas = rowAlphas.allocinit(clip.height);
  long long const flatAlpha = roundHalfAway(opacity * 65536.0);
  for (int k = 0; k < clip.height; ++k) {
    double const r = double(y0 + k);
    // A band of one row or less has no gradient: every row has the top value.
    double const g = a > 1.0 ? c - (r - b - dy) * (c - d) / (a - 1.0) : c;
    // The factor g runs from c in the band's top row to d in its last: with a = 101, c = 1 and d =
    // 0, the row 50 below the top gets 0.5. It scales either the opacity or the colour, and in the
    // second case the opacity is the same for all rows.
    if (opacityGradient) {
      double f = g * opacity;
      f = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;
      alphas[k] = int32_t(roundHalfAway(f * 65536.0));
      std::memcpy(colors + 3 * k, rgb, 3);
    } else {
      for (int ch = 0; ch < 3; ++ch) {
        long long v = roundHalfAway(rgb[ch] * g);
        colors[3 * k + ch] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      alphas[k] = int32_t(flatAlpha < 0 ? 0 : (flatAlpha > 65536 ? 65536 : flatAlpha));
    }
  }

  auto rowOf = [&](int i, bool& valid) {
    double const y = dy + points[i].y;
    valid = std::isfinite(y);
    return valid ? roundCoord(y) : 0;
  };
  long long const x = floorCoord(dx + points[0].x);
  for (int i = 0; i < count; ++i) {
    long long const column = x + i;
    if (column >= clipRight)
      break;
    if (column < clip.x)
      continue;
    bool valid;
    long long const yi = rowOf(i, valid);
    if (!valid)
      continue;
    bool prevValid = false, nextValid = false;
    long long const prev = i > 0 ? rowOf(i - 1, prevValid) : yi;
    long long const next = i + 1 < count ? rowOf(i + 1, nextValid) : yi;
    long long t = yi;
    // t becomes the topmost row the curve covers in this column, with rises split as in
    // drawPolyLineFastPerPixel, so that the area meets that curve. For yi = 15, a neighbour at 10
    // on either side gives 13; a lower neighbour leaves t at yi.
    if (prevValid && prev < yi)
      t = prev + (yi - prev + 1) / 2;
    if (nextValid && next < yi) {
      long long const candidate = yi + 1 - (yi - next + 1) / 2;
      if (candidate < t)
        t = candidate;
    }
    long long from, to;
    if (!fillAbove) {
      from = t > y0 ? t : y0;
      to = y1 - 1;
    } else {
      // Filling upwards includes the curve's row t, but a curve at or above the first visible row
      // leaves nothing to fill.
      if (t <= y0)
        continue;
      from = y0;
      to = t < y1 - 1 ? t : y1 - 1;
    }
    for (long long r = from; r <= to; ++r) {
      unsigned char* p = at(int(column), int(r));
      int const k = int(r - y0);
      int const alpha = alphas[k];
      for (int ch = 0; ch < 3; ++ch) {
        int const s = colors[3 * k + ch];
        // Full alpha writes the colour directly. Otherwise the blend is in 1/65536 steps, with
        // 32768 added for rounding: 100 towards 200 at alpha 32768 gives 150. The fourth byte is
        // left as it was.
        if (!opacityGradient && alpha >= 65536)
          p[ch] = uint8_t(s);
        else
          p[ch] = uint8_t(((static_cast<long long>(p[ch]) << 16) + 32768 + (s - p[ch]) * static_cast<long long>(alpha)) >> 16);
      }
    }
  }
}

} // namespace qel
