#pragma once
// The brush line drawer that a bitmap keeps for its anti-aliased poly-lines. It stamps the
// brush's coverage pattern for the sub-pixel position of each point, every quarter of the brush
// width along each clipped segment, into a byte buffer whose overlapping stamps combine by maximum,
// and then blends the colour into the bitmap once per covered pixel. So overlaps and self-crossing
// curves do not darken, and a curve costs one blend per pixel however many stamps cover it.
//
// Buffer: bufferHeight + 16 rows of rowStride = bufferWidth + 24 bytes; each row starts with two
// u32 (the first covered column, 0xFFFFFFFF for an empty row, and one past the last) and its
// coverage bytes follow from byte 8. Buffer column c and row r stand for bitmap pixel (c - 8, r - 8),
// so stamps that overlap the clip rectangle from up to 8 pixels outside still fit and a curve that
// crosses from one sector into the next shows no seam. The buffer size follows the number of
// significant bits of the bitmap's width and height and is kept between poly-lines.
//
// Fixed-point positions carry 22 fraction bits in 64-bit integers (32 bits would overflow in
// bitmaps wider than 480 pixels).

#include <cstdint>

#include "Core/CStream.h"
#include "Core/CGeometry.h"

namespace qel {

class CBrush;
class CColor;
class CLinearBitmap;

class CLineDrawer {
public:
  static constexpr uint32_t kEmptyRow = 0xFFFFFFFFu;

  // Significant bits of a value: its binary digits, 1 for 0.
  static int significantBits(int value);

  CLineDrawer(int widthBits, int heightBits);

  // Resizes the buffer for a bitmap whose sizes have these bit counts; the same counts keep it.
  void setSizeBits(int widthBits, int heightBits);
  // Prepares for the brush and the clip rectangle and stamps the poly-line (points shifted by
  // dx, dy) into the buffer.
  void drawPolyLine(CPoint const* points, int count, double dx, double dy, CBrush const& brush,
                    CRectangleInt const& clip);
  // Stamps count times from the fixed-point position (x, y), a step further each time.
  void drawLine(int64_t x, int64_t y, int64_t stepX, int64_t stepY, int count);
  // Blends the buffer into the bitmap inside the clip rectangle.
  void putToLinearBitmap(CLinearBitmap& bitmap, CRectangleInt const& clip, CColor const& color, int shade,
                         double opacity) const;

  // The coverage of bitmap pixel (x, y) in the buffer, 0 outside the covered run of its row.
  int getCoverage(int x, int y) const;

  double clipLeft = 0.0;
  double clipTop = 0.0;
  double clipRight = 0.0;
  double clipBottom = 0.0;
  unsigned char const* stamps = nullptr;
  double spacing = 0.0;
  int32_t stampSize = 0;
  int32_t stampBytes = 0;
  int32_t subPixelBits = 0;
  int32_t subPixelMask = 0;
  int32_t fixedShift = 22;
  int32_t widthBits = 0;
  int32_t bufferWidth = 0;
  int32_t heightBits = 0;
  int32_t bufferHeight = 0;
  CByteBuffer coverage;
  int32_t rowStride = 0;

private:
  unsigned char* row(int r) { return coverage.data() + (long long)r * rowStride; }
  unsigned char const* row(int r) const { return coverage.data() + (long long)r * rowStride; }
  void stamp(int64_t x, int64_t y);
};

// Cohen-Sutherland clipping of the segment (x0, y0)-(x1, y1) to the box; false when it lies
// outside (or a coordinate is not finite). The ends are moved onto the box's edges.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double left, double top, double right, double bottom);

} // namespace qel
