/*
 * Holds pixels in red, green, blue order and copies them into a window's frame. The destructor and
 * resize both drop the pixels through deinitBitmapDC, which also zeroes the size, so a later
 * resize to the former size reaches the base class instead of returning early.
 */
#include "UI/CLinearBitmapDC.h"

#include <cstring>

namespace qel {

CLinearBitmapDC::~CLinearBitmapDC() { deinitBitmapDC(); }

void CLinearBitmapDC::deinitBitmapDC() {
  freePixels();
  m_width = m_height = m_stride = 0;
}

long CLinearBitmapDC::resize(int width, int height) {
  if (width == m_width && height == m_height)
    return 0;
  deinitBitmapDC();
  if (width <= 0 || height <= 0)
    return 0;
  return CLinearBitmap::resize(width, height);
}

void CLinearBitmapDC::blit(CFrame const& frame, int x, int y) const {
  if (!m_pixels || !frame.pixels)
    return;
  long long const left = x > 0 ? x : 0, top = y > 0 ? y : 0;
  // The sums are made in 64 bits because x + m_width could overflow an int.
  long long const right = (long long)x + m_width < frame.width ? (long long)x + m_width : frame.width;
  long long const bottom = (long long)y + m_height < frame.height ? (long long)y + m_height : frame.height;
  if (left >= right || top >= bottom)
    return;
  for (long long row = top; row < bottom; ++row) {
    // A negative x or y skips source pixels: with x = -10, left is 0 and each source row starts at
    // its column 10.
    unsigned char const* s = m_pixels + (row - y) * m_stride + (left - x) * 4;
    unsigned char* d = frame.pixels + row * frame.stride + left * 4;
    long long const count = right - left;
    if (frame.order == kRGBX) {
      std::memcpy(d, s, size_t(count) * 4);
      continue;
    }
    for (long long i = 0; i < count; ++i, s += 4, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  }
}

} // namespace qel
