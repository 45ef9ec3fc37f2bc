/*
 * Rasterises a poly-line into a buffer of coverage bytes, then paints that buffer in one colour.
 * drawPolyLine has to run first: it loads the brush's stamp data and the clip box into the
 * object's fields, empties the rows and sends the clipped segments through drawLine to stamp,
 * which writes the pattern and widens the covered run of each row it touches. putToLinearBitmap
 * and getCoverage then read coverage only inside those runs. The stamp patterns are reached
 * through a raw pointer, so they must stay alive while stamping goes on.
 */
#include "UI/CLineDrawer.h"

#include <cmath>
#include <cstring>

#include "Core/CString.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"

namespace qel {

namespace {

constexpr double kFixedOne = 4194304.0; // 2^22
// Pulls the clip box in by about 42 units of the 2^-22 scale, so a coordinate on the right or
// bottom bound floors to the cell before the whole number.
constexpr double kEdge = 0.00001;
// Stamps along one segment at most: far more than any segment inside a clip box needs, so that a
// brush of a tiny width cannot make the count overflow.
constexpr double kMaxStampsPerSegment = 16777216.0;

// Two ends that share a bit lie beyond the same side, so the segment misses the box. NaN would
// give 0, "inside", which is why clipSegment rejects non-finite input first.
int outcode(double x, double y, double left, double top, double right, double bottom) {
  return (x < left ? 8 : 0) | (x > right ? 4 : 0) | (y < top ? 2 : 0) | (y > bottom ? 1 : 0);
}

// Copied bytewise because rows need not be 4-byte aligned: a bufferWidth of 2 makes the stride 26.
uint32_t rowField(unsigned char const* row, int index) {
  uint32_t v;
  std::memcpy(&v, row + 4 * index, 4);
  return v;
}

void setRowField(unsigned char* row, int index, uint32_t v) { std::memcpy(row + 4 * index, &v, 4); }

} // namespace

bool clipSegment(double& x0, double& y0, double& x1, double& y1, double left, double top, double right, double bottom) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return false;
  // A stamp larger than the clip plus its margins inverts the box: width 4 and stamp size 21 put
  // the right bound left of clip.x, and nothing is drawn.
  if (!(left <= right) || !(top <= bottom))
    return false;
  int c0 = outcode(x0, y0, left, top, right, bottom);
  int c1 = outcode(x1, y1, left, top, right, bottom);
  // Each move puts one end on an edge of the box, which it then never leaves again: eight moves
  // settle any segment.
  for (int moves = 0; (c0 & c1) == 0 && (c0 | c1) != 0; ++moves) {
    if (moves > 8)
      return false;
    bool const first = c0 != 0;
    double& x = first ? x0 : x1;
    double& y = first ? y0 : y1;
    int const code = first ? c0 : c1;
    double const deltaX = x1 - x0;
    double const deltaY = y1 - y0;
    // The divisor cannot be zero here: the loop runs only while the ends share no bit, so the
    // other end is not beyond this side and its coordinate differs.
    if (code & 8) {
      y += (left - x) * deltaY / deltaX;
      x = left;
    } else if (code & 4) {
      y += (right - x) * deltaY / deltaX;
      x = right;
    } else if (code & 2) {
      x += (top - y) * deltaX / deltaY;
      y = top;
    } else {
      x += (bottom - y) * deltaX / deltaY;
      y = bottom;
    }
    if (!std::isfinite(x) || !std::isfinite(y))
      return false;
    (first ? c0 : c1) = outcode(x, y, left, top, right, bottom);
  }
  return (c0 | c1) == 0;
}

// For 5 the shifts give 2, 1, 0, so the result is 3 and the buffer side 1 << 3 = 8. That power of
// two exceeds the value, so the whole bitmap side fits.
int CLineDrawer::significantBits(int value) {
  int bits = 1;
  while (bits < 31 && (value >> bits) > 0)
    ++bits;
  return bits;
}

CLineDrawer::CLineDrawer(int wBits, int hBits) { setSizeBits(wBits, hBits); }

void CLineDrawer::setSizeBits(int wBits, int hBits) {
  // The capacity test forces the first allocation even for bit counts of 0, which equal the
  // initial fields.
  if (wBits == widthBits && hBits == heightBits && coverage.capacity() > 0)
    return;
  widthBits = wBits;
  heightBits = hBits;
  bufferWidth = 1 << wBits;
  bufferHeight = 1 << hBits;
  // 8 bytes for the two run fields plus a margin of 8 columns on either side.
  rowStride = bufferWidth + 24;
  CByteBuffer fresh;
  fresh.allocinit(rowStride * (bufferHeight + 16));
  coverage = static_cast<CByteBuffer&&>(fresh);
}

void CLineDrawer::drawPolyLine(CPoint const* points, int count, double dx, double dy, CBrush const& brush,
                               CRectangleInt const& clip) {
  stampSize = brush.getStampSize();
  stampBytes = stampSize * stampSize;
  subPixelBits = brush.getSubPixelBits();
  subPixelMask = (1 << subPixelBits) - 1;
  fixedShift = 22 - subPixelBits;
  spacing = 0.25 * brush.getWidth();
  stamps = brush.getCoverage();
  clipLeft = clip.x + kEdge;
  clipTop = clip.y + kEdge;
  // A position is the stamp's top-left corner, so the stamp size comes off the far bounds. The 16
  // is the near margin of 8, already part of buffer coordinates, plus 8 pixels of overhang beyond
  // the clip.
  clipRight = clip.x + clip.width - stampSize + 16 - kEdge;
  clipBottom = clip.y + clip.height - stampSize + 16 - kEdge;
  // Emptied before the early return, so a poly-line that cannot be drawn leaves nothing of the
  // previous one to paint. The coverage bytes may stay stale, since they are read only inside a
  // run.
  for (int r = 0; r < bufferHeight + 16; ++r)
    setRowField(row(r), 0, kEmptyRow);
  if (count < 2 || !stamps || stampSize < 1)
    return;

  // Turns a point into the stamp's top-left corner in buffer coordinates: with offset 3.5, point
  // 100 becomes 104.5, whose column 104 is pixel 96.
  double const s = 8.0 - brush.getStampOffset();
  bool lastAccepted = false;
  double endX = 0.0, endY = 0.0;
  for (int i = 0; i + 1 < count; ++i) {
    double x0 = points[i].x + dx + s, y0 = points[i].y + dy + s;
    double x1 = points[i + 1].x + dx + s, y1 = points[i + 1].y + dy + s;
    lastAccepted = clipSegment(x0, y0, x1, y1, clipLeft, clipTop, clipRight, clipBottom);
    if (!lastAccepted)
      continue;
    endX = x1;
    endY = y1;
    // A brush without width has no spacing: only the final stamp is drawn.
    if (!(spacing > 0.0))
      continue;
    double const pixels = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // Stamps closer than one sub-pixel step add nothing: a brush narrower than four such steps
    // (none of the real ones) gets no more stamps than there are steps along the segment.
    double const finest = pixels * (1 << subPixelBits);
    double length = pixels / spacing;
    if (length > finest)
      length = finest;
    // Gives m + 1 stamps, the end excluded: 10 pixels at spacing 1 make 11 stamps 10/11 apart, the
    // last at 9.09. The end itself is stamped as the start of the next segment, or after the loop
    // for the last one.
    double const m = std::floor(length < kMaxStampsPerSegment ? length : kMaxStampsPerSegment);
    int64_t const stepX = roundHalfAway((x1 - x0) / (m + 1.0) * kFixedOne);
    int64_t const stepY = roundHalfAway((y1 - y0) / (m + 1.0) * kFixedOne);
    drawLine(int64_t(std::floor(x0 * kFixedOne)), int64_t(std::floor(y0 * kFixedOne)), stepX, stepY, int(m) + 1);
  }
  if (lastAccepted)
    drawLine(int64_t(std::floor(endX * kFixedOne)), int64_t(std::floor(endY * kFixedOne)), 0, 0, 1);
}

void CLineDrawer::drawLine(int64_t x, int64_t y, int64_t stepX, int64_t stepY, int count) {
  for (int i = 0; i < count; ++i) {
    stamp(x, y);
    x += stepX;
    y += stepY;
  }
}

void CLineDrawer::stamp(int64_t x, int64_t y) {
  // Drops the fraction bits below a sub-pixel. With subPixelBits 2, x = 10.75 gives ix = 43, so
  // column 10 and fraction 3; y = 5.5 gives row 5 and fraction 2; the pattern index is 3 + 2 * 4 =
  // 11.
  int64_t const ix = x >> fixedShift;
  int64_t const iy = y >> fixedShift;
  int const c = int(ix >> subPixelBits);
  int const r = int(iy >> subPixelBits);
  int const index = int(ix & subPixelMask) + (int(iy & subPixelMask) << subPixelBits);
  unsigned char const* source = stamps + (long long)index * stampBytes;
  int const n = stampSize;
  for (int k = 0; k < n; ++k, source += n) {
    unsigned char* line = row(r + k);
    unsigned char* bytes = line + 8;
    uint32_t first = rowField(line, 0);
    uint32_t end = rowField(line, 1);
    if (first == kEmptyRow) {
      std::memcpy(bytes + c, source, size_t(n));
      setRowField(line, 0, uint32_t(c));
      setRowField(line, 1, uint32_t(c + n));
      continue;
    }
    int const F = int(first), E = int(end);
    // Columns between the stamp and the covered run become valid, uncovered bytes.
    if (c + n < F)
      std::memset(bytes + c + n, 0, size_t(F - c - n));
    // With a run of 20..27 and a stamp at 35, columns 28..34 join the run. Unless cleared, they
    // would show bytes left from an earlier poly-line.
    if (c > E)
      std::memset(bytes + E, 0, size_t(c - E));
    // F and E are still the old run: inside it the larger coverage wins, outside it the byte is
    // stale and is overwritten. The run fields may therefore change only after this loop.
    for (int j = 0; j < n; ++j) {
      int const col = c + j;
      if (col >= F && col < E)
        bytes[col] = bytes[col] > source[j] ? bytes[col] : source[j];
      else
        bytes[col] = source[j];
    }
    if (c < F)
      setRowField(line, 0, uint32_t(c));
    if (c + n > E)
      setRowField(line, 1, uint32_t(c + n));
  }
}

int CLineDrawer::getCoverage(int x, int y) const {
  int const r = y + 8, c = x + 8;
  if (r < 0 || r >= bufferHeight + 16 || c < 0)
    return 0;
  unsigned char const* line = row(r);
  uint32_t const first = rowField(line, 0);
  // The empty mark is tested first because as an int it becomes -1 and would pass the range test.
  if (first == kEmptyRow || c < int(first) || c >= int(rowField(line, 1)))
    return 0;
  return line[8 + c];
}

void CLineDrawer::putToLinearBitmap(CLinearBitmap& bitmap, CRectangleInt const& clip, CColor const& color, int shade,
                                    double opacity) const {
  unsigned char rgb[3];
  color.getRGB(rgb[0], rgb[1], rgb[2], shade);
  // Opacity on a 2^15 scale; times the 8-bit coverage this makes the 23 bits shifted out below.
  // Values above 32768 need no cap, as they take the opaque branch.
  long long alpha = roundHalfAway(32768.0 * color.getOpacity() * opacity);
  if (alpha < 0)
    alpha = 0;
  for (int y = clip.y; y < clip.y + clip.height; ++y) {
    unsigned char const* line = row(y + 8);
    uint32_t const first = rowField(line, 0);
    if (first == kEmptyRow)
      continue;
    // Stamps may overhang the clip by up to 8 pixels; the run is cut back here so that none of
    // that reaches the bitmap.
    int from = int(first) - 8, to = int(rowField(line, 1)) - 8; // pixels from .. to - 1
    if (from < clip.x)
      from = clip.x;
    if (to > clip.x + clip.width)
      to = clip.x + clip.width;
    unsigned char* pixel = bitmap.getPixels() + (long long)y * bitmap.getStride() + (long long)from * 4;
    for (int x = from; x < to; ++x, pixel += 4) {
      // The first 8 skips the run fields, the second is the column margin.
      int const v = line[8 + x + 8];
      if (v == 0)
        continue;
      for (int k = 0; k < 3; ++k) {
        // With d = 0, s = 200 and coverage 128 the opaque branch gives 25600 >> 8 = 100; at alpha
        // 16384, half opacity, the other gives 50.
        long long const d = pixel[k], s = rgb[k];
        if (alpha >= 32768)
          pixel[k] = uint8_t(((d << 8) + (s - d) * v) >> 8);
        else
          pixel[k] = uint8_t(((d << 23) + (s - d) * (v * alpha)) >> 23);
      }
    }
  }
}

} // namespace qel
