/*
 * Owns a block of four-byte pixels and draws rectangles, lines, image layers and whole-bitmap
 * copies into it with integer blending. resize sets the pointer, both sizes and the stride
 * together, and the drawing code relies on these four agreeing. Most pixel addresses come from at,
 * which also checks the position where such checks are active. The copies first go through
 * takeSizeOf, which may resize and so discard the target, while merges demand equal sizes and hand
 * over to the copies at full opacity. drawImageLayer decodes its run-length rows while drawing and
 * does its own clipping.
 */
#include "UI/CLinearBitmap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/CErrorCode.h"
#include "Core/CString.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "UI/CLineDrawer.h"
#include "UI/CRasterCheck.h"

namespace qel {

// Does not return, so a caller never goes on to the write that failed its check.
void rasterCheckFailed(char const* what, char const* file, int line) {
  std::fprintf(stderr, "%s:%d: drawing outside the bitmap: %s\n", file, line, what);
  std::abort();
}

namespace {

// The 32768 rounds to nearest: d = 0, s = 255, a = 32768 gives 128, not 127. At a = 0 the result
// is exactly d and at 65536 exactly s.
uint8_t blend16(int d, int s, long long a) { return uint8_t(((static_cast<long long>(d) << 16) + (s - d) * a + 32768) >> 16); }

// The shade table of a colour; white for a colour that has none.
unsigned char const* shadeTable(CColor const& color) {
  // Filled once, on the first call; C++ guards the initialisation of a local static, so threads
  // drawing into different bitmaps can share the table.
  static unsigned char const* const white = [] {
    static unsigned char table[CColor::kTableBytes];
    std::memset(table, 255, sizeof table);
    return table;
  }();
  unsigned char const* table = color.getTable();
  return table ? table : white;
}

// An alpha beyond the scale would push the blend out of the byte range and wrap: d = 0, s = 255 at
// twice 65536 gives 510, stored as 254.
long long clampAlpha(long long a, long long full) { return a < 0 ? 0 : (a > full ? full : a); }

} // namespace

CLinearBitmap::~CLinearBitmap() { freePixels(); }

// Leaves the sizes as they are, so a caller that keeps the object must set them afterwards, as
// resize does.
void CLinearBitmap::freePixels() {
  CMemoryBlockPoolAllocator::freemem(m_pixels);
  m_pixels = nullptr;
}

// The row offset is computed in 64 bits: row 30000 at a stride of 80000 is 2.4 billion bytes in,
// past the range of int.
unsigned char* CLinearBitmap::at(int x, int y) const {
  QEL_RASTER_CHECK(x >= 0 && x < m_width && y >= 0 && y < m_height);
  return m_pixels + (long long)y * m_stride + (long long)x * 4;
}

long CLinearBitmap::resize(int width, int height) {
  if (width == m_width && height == m_height)
    return 0;
  // The old block goes before the new one is requested, so the two never coexist, but the old
  // picture is lost even if the allocation fails.
  freePixels();
  if (width > 0 && height > 0) {
    unsigned long const bytes = (unsigned long)width * height * 4;
    m_pixels = static_cast<unsigned char*>(CMemoryBlockPoolAllocator::tryAllocmem(bytes));
    if (!m_pixels) {
      // Failure leaves a consistent empty bitmap, not a size without pixels behind it.
      m_width = m_height = m_stride = 0;
      return QEL_ERROR(0, CString(), "@qelstr_CLinearBitmap_resize_NoMemory Unable to allocate a bitmap of %1 x %2 pixels.",
                       CString::itos(width), CString::itos(height));
    }
    // A new bitmap is transparent black, never what the memory held before: pixels past a
    // window's edge and the unused fourth byte are read by copies and comparisons.
    std::memset(m_pixels, 0, bytes);
    m_width = width;
    m_height = height;
    m_stride = width * 4;
  } else {
    m_width = m_height = m_stride = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Rectangles and lines

void CLinearBitmap::drawFilledRect(CRectangleInt const& rect, CColor const& color, int shade, double opacity) const {
  // Tested before the bounds check, so an empty rectangle may lie anywhere.
  if (rect.width < 1 || rect.height < 1)
    return;
  long long const a = roundHalfAway(255.0 * color.getOpacity() * opacity);
  if (a <= 0)
    return;
  unsigned char rgb[3];
  color.getRGB(rgb[0], rgb[1], rgb[2], shade);
  QEL_RASTER_CHECK(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= m_width && rect.y + rect.height <= m_height);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    unsigned char* p = at(rect.x, y);
    for (int x = 0; x < rect.width; ++x, p += 4) {
      for (int k = 0; k < 3; ++k) {
        // Alpha is on a 255 scale but the shift divides by 256, so full alpha is stored directly.
        // Below that, p = 100, colour 200 and a = 128 give 38400 >> 8 = 150.
        if (a >= 255)
          p[k] = rgb[k];
        else
          p[k] = uint8_t(((p[k] << 8) + (rgb[k] - p[k]) * int(a)) >> 8);
      }
    }
  }
}

void CLinearBitmap::drawInvertedRect(CRectangleInt const& rect, uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3,
                                     double) const {
  if (rect.width < 1 || rect.height < 1)
    return;
  QEL_RASTER_CHECK(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= m_width && rect.y + rect.height <= m_height);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    unsigned char* p = at(rect.x, y);
    for (int x = 0; x < rect.width; ++x, p += 4) {
      p[0] ^= v1;
      p[1] ^= v2;
      p[2] ^= v3;
      p[3] ^= v0;
    }
  }
}

void CLinearBitmap::drawLineH(int x1, int x2, int y, int red, int green, int blue, int alpha) {
  if (x2 < x1)
    return;
  int const rgb[3] = {red, green, blue};
  long long const a = clampAlpha(alpha, 65536);
  // Only the first pixel passes through at, so the far end of the run is checked here.
  QEL_RASTER_CHECK(x1 >= 0 && x2 < m_width);
  unsigned char* p = at(x1, y);
  for (int x = x1; x <= x2; ++x, p += 4) {
    for (int k = 0; k < 3; ++k)
      p[k] = a >= 65536 ? uint8_t(rgb[k]) : blend16(p[k], rgb[k], a);
  }
}

// Both ends are included, and y2 < y1 draws nothing. Each row goes through at, so no separate
// check of the range is needed.
void CLinearBitmap::drawLineV(int x, int y1, int y2, int red, int green, int blue, int alpha) {
  int const rgb[3] = {red, green, blue};
  long long const a = clampAlpha(alpha, 65536);
  for (int y = y1; y <= y2; ++y) {
    unsigned char* p = at(x, y);
    for (int k = 0; k < 3; ++k)
      p[k] = a >= 65536 ? uint8_t(rgb[k]) : blend16(p[k], rgb[k], a);
  }
}

// colors must hold three bytes for each row, starting with row y1: rows 10..12 read 9 bytes.
void CLinearBitmap::drawLineVGrad(int x, int y1, int y2, unsigned char const* colors, int alpha) {
  long long const a = clampAlpha(alpha, 65536);
  for (int y = y1; y <= y2; ++y, colors += 3) {
    unsigned char* p = at(x, y);
    for (int k = 0; k < 3; ++k)
      p[k] = a >= 65536 ? colors[k] : blend16(p[k], colors[k], a);
  }
}

// alphas needs one entry per row from y1 on. No store branch is needed, since blend16 is exact at
// both ends of the scale.
void CLinearBitmap::drawLineVOpacityGrad(int x, int y1, int y2, unsigned char const* color, int const* alphas) {
  for (int y = y1; y <= y2; ++y, ++alphas) {
    unsigned char* p = at(x, y);
    long long const a = clampAlpha(*alphas, 65536);
    for (int k = 0; k < 3; ++k)
      p[k] = blend16(p[k], color[k], a);
  }
}

// Truncates where blend16 rounds. Alpha must already lie in 0..2^23; both drawLineFast forms see
// to that.
void CLinearBitmap::plotFast(int x, int y, int red, int green, int blue, long long alpha) {
  unsigned char* p = at(x, y);
  int const rgb[3] = {red, green, blue};
  for (int k = 0; k < 3; ++k) {
    if (alpha >= 8388608)
      p[k] = uint8_t(rgb[k]);
    else
      p[k] = uint8_t(((static_cast<long long>(p[k]) << 23) + (rgb[k] - p[k]) * alpha) >> 23);
  }
}

// Bresenham walk. For (0,0) to (5,2) the error starts at 2 * 2 - 5 = -1 and the pixels are (0,0),
// (1,0), (2,1), (3,1), (4,2); (5,2) is added only if the bitmap is 6 wide. A line of a single
// point draws that point.
void CLinearBitmap::drawLineFastInner(int x1, int y1, int x2, int y2, int red, int green, int blue, long long alpha) {
  int const dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  int const sx = x2 < x1 ? -1 : 1, sy = y2 < y1 ? -1 : 1;
  plotFast(x1, y1, red, green, blue, alpha);
  if (dx == 0 && dy == 0)
    return;
  // One walk for both slopes: a step along the major axis each pixel, the minor axis following
  // the error term.
  int x = x1, y = y1;
  bool const isXMajor = dx > dy;
  // References to x and y, so that stepping major and minor moves the very position that plotFast
  // receives.
  int& major = isXMajor ? x : y;
  int& minor = isXMajor ? y : x;
  int const majorEnd = isXMajor ? x2 : y2;
  int const majorStep = isXMajor ? sx : sy, minorStep = isXMajor ? sy : sx;
  int const majorDelta = isXMajor ? dx : dy, minorDelta = isXMajor ? dy : dx;
  // The end point is left to the next segment, unless it lies on the bitmap's edge.
  bool const endDrawn = majorEnd == 0 || majorEnd == (isXMajor ? m_width : m_height) - 1;
  int e = 2 * minorDelta - majorDelta;
  for (;;) {
    major += majorStep;
    // Leaves before plotting, so a translucent joint away from the bitmap's edge is blended once,
    // by the segment that starts there.
    if (major == majorEnd && !endDrawn)
      break;
    if (e >= 0) {
      minor += minorStep;
      e -= 2 * majorDelta;
    }
    e += 2 * minorDelta;
    plotFast(x, y, red, green, blue, alpha);
    if (major == majorEnd)
      break;
  }
}

void CLinearBitmap::drawLineFast(int x1, int y1, int x2, int y2, uint8_t red, uint8_t green, uint8_t blue) {
  drawLineFastInner(x1, y1, x2, y2, red, green, blue, 8388608);
}

void CLinearBitmap::drawLineFast(int x1, int y1, int x2, int y2, int red, int green, int blue, int alpha) {
  // At 2^23 the blend formula gives the colour itself, which the store path writes directly.
  drawLineFastInner(x1, y1, x2, y2, red, green, blue, clampAlpha(alpha, 8388608));
}

// ---------------------------------------------------------------------------------------------
// Whole bitmaps

bool CLinearBitmap::takeSizeOf(CLinearBitmap const& source) {
  // Copying onto itself would hand memcpy overlapping ranges, which is undefined.
  if (&source == this)
    return false;
  if (source.m_width != m_width || source.m_height != m_height) {
    if (long err = resize(source.m_width, source.m_height)) {
      isError(err);
      return false;
    }
  }
  return m_pixels && source.m_pixels;
}

void CLinearBitmap::copyFrom(CLinearBitmap const& source) {
  if (!takeSizeOf(source))
    return;
  // Equal strides allow one block copy. Otherwise rows are copied singly, each bitmap stepping by
  // its own stride; a subclass can set one that is not width * 4.
  if (source.m_stride == m_stride) {
    std::memcpy(m_pixels, source.m_pixels, size_t(m_stride) * m_height);
  } else {
    for (int y = 0; y < m_height; ++y)
      std::memcpy(m_pixels + (long long)y * m_stride, source.m_pixels + (long long)y * source.m_stride, size_t(m_width) * 4);
  }
}

void CLinearBitmap::copyFromArea(CLinearBitmap const& source, CRectangleInt const& rect) {
  // takeSizeOf runs first, so a differing size resizes this bitmap even for an empty rectangle.
  // After the resize above, everything outside the rectangle is zero, not the old picture.
  if (!takeSizeOf(source) || rect.width < 1 || rect.height < 1)
    return;
  QEL_RASTER_CHECK(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= m_width && rect.y + rect.height <= m_height);
  if (source.m_stride == m_stride && rect.width == m_width && rect.height == m_height) {
    std::memcpy(m_pixels, source.m_pixels, size_t(m_stride) * m_height);
    return;
  }
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    std::memcpy(at(rect.x, y), source.at(rect.x, y), size_t(rect.width) * 4);
}

void CLinearBitmap::mergeFrom(CLinearBitmap const& source, double opacity) {
  mergeFromArea(source, opacity, CRectangleInt{0, 0, m_width, m_height});
}

void CLinearBitmap::mergeFromArea(CLinearBitmap const& source, double opacity, CRectangleInt const& rect) {
  // Unlike a copy, a merge never resizes: blending needs the pixels already here.
  if (source.m_width != m_width || source.m_height != m_height || &source == this)
    return;
  long long const a = clampAlpha(roundHalfAway(65536.0 * opacity), 65536);
  bool const whole = rect.x == 0 && rect.y == 0 && rect.width == m_width && rect.height == m_height;
  // Handled before the empty-rectangle test, because copyFrom and copyFromArea make their own
  // checks.
  if (a >= 65536) {
    if (whole)
      copyFrom(source);
    else
      copyFromArea(source, rect);
    return;
  }
  if (rect.width < 1 || rect.height < 1 || !m_pixels)
    return;
  QEL_RASTER_CHECK(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= m_width && rect.y + rect.height <= m_height);
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    unsigned char* d = at(rect.x, y);
    // Each bitmap computes its own row address, so the strides may differ.
    unsigned char const* s = source.at(rect.x, y);
    for (int i = 0; i < rect.width * 4; ++i)
      d[i] = blend16(d[i], s[i], a);
  }
}

// Bytes of 80 or less stay, so repeated calls settle: 152 becomes 148, then 78, and stops there.
// The fourth byte fades too.
void CLinearBitmap::fadeOut() {
  for (int y = 0; y < m_height; ++y) {
    unsigned char* p = m_pixels + (long long)y * m_stride;
    for (int i = 0; i < m_width * 4; ++i) {
      if (p[i] > 150)
        p[i] = uint8_t(p[i] - 4);
      else if (p[i] > 80)
        p[i] = uint8_t(p[i] - 70);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Image layers

void CLinearBitmap::drawImageLayer(CImageLayer const& layer, int x, int y, CRectangleInt const& clip, CColor const& color,
                                   double opacity, bool fullOpacity) const {
  CImageLayerData const& data = layer.data;
  unsigned char const* coded = data.getPixelData();
  if (clip.width < 1 || clip.height < 1 || !coded)
    return;
  QEL_RASTER_CHECK(clip.x >= 0 && clip.y >= 0 && clip.x + clip.width <= m_width && clip.y + clip.height <= m_height);
  long long const px = (long long)x + data.xOffset, py = (long long)y + data.yOffset;
  int const W = data.storedWidth, H = data.storedHeight, B = data.bytesPerPixel;
  // skip and limit are columns of the stored row, first and one past last. With px = 5, W = 40 and
  // a clip of 10..29, skip is 5, over is 15 and limit is 25, so columns 5..24 land on pixels
  // 10..29.
  long long const skip = px < clip.x ? clip.x - px : 0;
  if (skip >= W)
    return;
  long long const over = (px + W) - ((long long)clip.x + clip.width);
  long long const limit = over < 1 ? W : W - over;
  if (limit < 1)
    return;
  long long const top = py < clip.y ? clip.y - py : 0;
  if (top >= H)
    return;
  long long const overV = (py + H) - ((long long)clip.y + clip.height);
  long long const bottom = overV < 1 ? H : H - overV;
  if (bottom < 1)
    return;

  double const wanted = 32768.0 * color.getOpacity() * opacity;
  // NaN fails the comparison and becomes 0; the cap at 65536 keeps the cast to an integer in
  // range.
  long long a = wanted > 0.0 ? (long long)std::floor(wanted < 65536.0 ? wanted : 65536.0) : 0;
  bool blended = true;
  // From 32640, which is 255/256 of full, the layer opacity is ignored. fullOpacity overrides only
  // the layer opacity; alpha stored with the pixels still applies.
  if (a > 32768 || fullOpacity) {
    a = 32768;
    blended = false;
  } else if (a >= 32640) {
    blended = false;
  }
  unsigned char const* table = shadeTable(color);
  // Payload bytes per pixel by run kind: 0 leaves pixels alone, 1 carries an alpha byte last, 2 is
  // opaque and omits it. With B = 1, kind 2 has no payload at all and paints the whole run at
  // shade 255.
  int const perKind[3] = {0, B, B - 1};

  for (long long r = top; r < bottom; ++r) {
    // A table of 32-bit offsets, one per stored row, begins at byte 2. They count from the start
    // of the data, and 0 marks a row with nothing to draw.
    int32_t const offset = int32_t(getLE32(coded + 2 + 4 * r));
    if (offset == 0)
      continue;
    unsigned char const* p = coded + offset;
    unsigned char* row = m_pixels + (py + r) * m_stride;
    long long column = 0, remaining = limit, leftSkip = skip;
    // Runs are decoded from column 0 even when the left part is clipped, since a run's position is
    // known only from the lengths before it. remaining therefore starts at limit, not at limit -
    // skip.
    while (remaining > 0) {
      unsigned const b0 = *p++;
      unsigned const kind = b0 & 3;
      long long length;
      // Bit 2 selects a two-byte header. 0x29 is kind 1, length 5; 0x66 0x09 is kind 2 with length
      // 0x966 >> 3 = 300. One byte reaches 31, two reach 8191.
      if (b0 & 4)
        length = (b0 | unsigned(*p++) << 8) >> 3;
      else
        length = b0 >> 3;
      int const bytes = kind < 3 ? perKind[kind] : 0;
      if (leftSkip > 0) {
        if (leftSkip >= length) {
          p += length * bytes;
          column += length;
          leftSkip -= length;
          remaining -= length;
          continue;
        }
        // The run straddles the left edge: the payload of its hidden pixels is passed over and the
        // rest is drawn.
        p += leftSkip * bytes;
        column += leftSkip;
        length -= leftSkip;
        remaining -= leftSkip;
        leftSkip = 0;
      }
      // A run cut off at the right ends the row, so its unread payload does not matter.
      long long const count = remaining < length ? remaining : length;
      if (kind == 1 || kind == 2) {
        QEL_RASTER_CHECK(px + column >= clip.x && px + column + count <= clip.x + clip.width && py + r >= clip.y &&
                         py + r < clip.y + clip.height);
        unsigned char* d = row + (px + column) * 4;
        for (long long i = 0; i < count; ++i, d += 4, p += bytes) {
          int s[3];
          int al = 255;
          // Four-byte pixels store the colour in reverse order of the bitmap. The other formats
          // look their shade up in the table, whose three channels lie 256 bytes apart.
          if (B == 4) {
            s[0] = p[2];
            s[1] = p[1];
            s[2] = p[0];
            if (kind == 1)
              al = p[3];
          } else {
            int const shade = B == 2 ? p[0] : 255;
            s[0] = table[shade];
            s[1] = table[256 + shade];
            s[2] = table[512 + shade];
            if (kind == 1)
              al = B == 2 ? p[1] : p[0];
          }
          for (int k = 0; k < 3; ++k) {
            int const dk = d[k];
            if (kind == 1) {
              // With d = 40, s = 200, pixel alpha 128 and a = 16384, the weight is 128 * 16384 of
              // 2^23, a quarter, giving 80. Unblended, the pixel alpha alone gives 120.
              if (blended)
                d[k] = uint8_t(((static_cast<long long>(dk) << 23) + (s[k] - dk) * (al * a)) >> 23);
              else
                d[k] = uint8_t(((dk << 8) + (s[k] - dk) * al) >> 8);
            } else {
              d[k] = blended ? uint8_t(((static_cast<long long>(dk) << 15) + (s[k] - dk) * a) >> 15) : uint8_t(s[k]);
            }
          }
        }
      } else {
        p += count * bytes;
      }
      column += count;
      remaining -= count;
    }
  }
}

} // namespace qel
