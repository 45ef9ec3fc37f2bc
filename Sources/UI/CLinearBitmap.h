#pragma once
// The software raster into which every pixel of the user interface is drawn: rows top-down, four
// bytes a pixel (red, green, blue and a fourth byte that colour drawing leaves alone), stride
// width x 4, memory from the pooled allocator.
//
// Each operation turns its opacity into an integer alpha once and blends every byte d towards the
// source s as ((d << k) + (s - d) x a + r) >> k in integer arithmetic, so a frame is the same
// whichever thread draws it: k = 8 for rectangle fills, 16 for lines and merges, 15 for image
// layers, 23 for alpha fast lines and brush lines. Fully opaque cases store the colour.
//
// Nothing clips except drawImageLayer and the poly-lines (to the clip rectangle they are given):
// rectangles, lines and points must lie inside the bitmap, and callers clip first. Debug and
// sanitizer builds check every write. One thread draws into one bitmap at a time; the bitmap holds
// no lock. Colours, layers and brushes are only read.

#include <cstdint>

#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Core/CGeometry.h"
#include "UI/CLineDrawer.h"

namespace qel {

class CBrush;
class CColor;
class CImageLayer;

class CLinearBitmap : public CCheckedObject {
public:
  CLinearBitmap() = default;
  CLinearBitmap(CLinearBitmap const&) = delete;
  CLinearBitmap& operator=(CLinearBitmap const&) = delete;
  ~CLinearBitmap() override;

  // Same size: the pixels stay. Otherwise new, uncleared pixels, or an empty bitmap when a side is
  // 0 (or below). Always succeeds here; an override may fail.
  virtual long resize(int width, int height);

  unsigned char* getPixels() const { return m_pixels; }
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  int getStride() const { return m_stride; }

  // Fills with the colour's shade at round(255 x colour opacity x opacity).
  void drawFilledRect(CRectangleInt const& rect, CColor const& color, int shade, double opacity) const;
  // Draws a run-length coded layer with its top-left corner at (x, y) plus the layer's offset,
  // clipped to the clip rectangle (inside the bitmap); fullOpacity draws it unblended.
  void drawImageLayer(CImageLayer const& layer, int x, int y, CRectangleInt const& clip, CColor const& color,
                      double opacity, bool fullOpacity) const;
  // XORs the fourth byte with v0, red with v1, green with v2 and blue with v3; the opacity has no
  // effect. Twice restores the pixels.
  void drawInvertedRect(CRectangleInt const& rect, uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3, double opacity) const;

  // Lines of pixels x1..x2 of row y and y1..y2 of column x; alpha on the 65536 scale.
  void drawLineH(int x1, int x2, int y, int red, int green, int blue, int alpha);
  void drawLineV(int x, int y1, int y2, int red, int green, int blue, int alpha);
  // A vertical line whose colour (three bytes a row) changes per row.
  void drawLineVGrad(int x, int y1, int y2, unsigned char const* colors, int alpha);
  // A vertical line of one colour (three bytes) whose alpha (65536 scale) changes per row.
  void drawLineVOpacityGrad(int x, int y1, int y2, unsigned char const* color, int const* alphas);
  // One-pixel lines without anti-aliasing; the end point is drawn only on the bitmap's edge along
  // the main direction. The second form blends at alpha on the 2^23 scale.
  void drawLineFast(int x1, int y1, int x2, int y2, uint8_t red, uint8_t green, uint8_t blue);
  void drawLineFast(int x1, int y1, int x2, int y2, int red, int green, int blue, int alpha);

  void copyFrom(CLinearBitmap const& source);
  void copyFromArea(CLinearBitmap const& source, CRectangleInt const& rect);
  // Blend all four bytes of the source in at the opacity; nothing for a source of another size.
  void mergeFrom(CLinearBitmap const& source, double opacity);
  void mergeFromArea(CLinearBitmap const& source, double opacity, CRectangleInt const& rect);
  // Darkens every byte one step: above 150 by 4, 81..150 by 70.
  void fadeOut();

  // Poly-lines, drawn only inside the clip rectangle; points are shifted by (dx, dy) first.
  void drawPolyLine(CPoint const* points, int count, int dx, int dy, CBrush const& brush, CRectangleInt const& clip,
                    CColor const& color, int shade, double opacity);
  void drawPolyLineFast(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip, CColor const& color,
                        int shade, double opacity);
  void drawPolyLineFastPerPixel(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip,
                                CColor const& color, int shade, double opacity);
  void drawPolyLineFilled(CPoint const* points, int count, int dx, int dy, CRectangleInt const& clip,
                          CColor const& color, int shade, double opacity, double bandHeight, double bandTop,
                          double topValue, double bottomValue, bool opacityGradient, bool fillAbove);

  CLineDrawer* getLineDrawer() const { return m_lineDrawer.Ptr; }

protected:
  // Pixel memory owned by the base (a subclass that brings its own memory frees it itself).
  void freePixels();
  unsigned char* at(int x, int y) const;

  unsigned char* m_pixels = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_stride = 0;
  CPtrKeeper<CLineDrawer*> m_lineDrawer;

private:
  // A pixel of a fast line, stored or blended on the 2^23 scale.
  void plotFast(int x, int y, int red, int green, int blue, long long alpha);
  void drawLineFastInner(int x1, int y1, int x2, int y2, int red, int green, int blue, long long alpha);
  // Takes the source's size for a copy; false when there is nothing to copy (the source is this
  // bitmap, the size cannot be taken, or either has no pixels).
  bool takeSizeOf(CLinearBitmap const& source);
};

} // namespace qel
