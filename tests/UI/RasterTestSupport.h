#pragma once
// Bitmaps for drawing tests: filled with a known pattern, compared pixel by pixel, and saved as
// PNG files under the build folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CMemoryStream.h"
#include "Other/CColor.h"
#include "PngFile.h"
#include "UI/CLinearBitmap.h"

namespace qeltest {

// Every byte set from its position, so that unexpected writes show.
inline void fillPattern(qel::CLinearBitmap& bitmap, int seed = 0) {
  for (int y = 0; y < bitmap.getHeight(); ++y)
    for (int i = 0; i < bitmap.getWidth() * 4; ++i)
      bitmap.getPixels()[y * bitmap.getStride() + i] = uint8_t(i * 31 + y * 17 + seed);
}

inline void fillBytes(qel::CLinearBitmap& bitmap, uint8_t r, uint8_t g, uint8_t b, uint8_t fourth) {
  for (int y = 0; y < bitmap.getHeight(); ++y)
    for (int x = 0; x < bitmap.getWidth(); ++x) {
      unsigned char* p = bitmap.getPixels() + y * bitmap.getStride() + x * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = fourth;
    }
}

inline unsigned char* px(qel::CLinearBitmap const& bitmap, int x, int y) {
  return bitmap.getPixels() + y * bitmap.getStride() + x * 4;
}

inline std::vector<unsigned char> bytesOf(qel::CLinearBitmap const& bitmap) {
  std::vector<unsigned char> out;
  for (int y = 0; y < bitmap.getHeight(); ++y)
    out.insert(out.end(), px(bitmap, 0, y), px(bitmap, 0, y) + bitmap.getWidth() * 4);
  return out;
}

// Coordinates of the pixels whose bytes differ between two bitmaps of one size.
inline std::vector<std::pair<int, int>> changedPixels(qel::CLinearBitmap const& a, qel::CLinearBitmap const& b) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      if (std::memcmp(px(a, x, y), px(b, x, y), 4) != 0)
        out.push_back({x, y});
  return out;
}

inline void savePng(qel::CLinearBitmap const& bitmap, std::string const& name, int zoom = 1) {
  std::string const path = std::string(QEL_TEST_BUILD_DIR) + "/" + name + ".png";
  EXPECT_TRUE(writePng(bitmap, path, zoom)) << path;
}

// A colour whose shade i is (i, 255 - i, i / 2).
inline qel::CColor rampColor(double opacity = 1.0) {
  qel::CColor color;
  color.assignLinear(255, 0, 0);
  qel::CWriteSeqBuffer out(1024);
  unsigned char table[768];
  for (int i = 0; i < 256; ++i) {
    table[i] = uint8_t(i);
    table[256 + i] = uint8_t(255 - i);
    table[512 + i] = uint8_t(i / 2);
  }
  out.writeDouble(opacity);
  out.write(table, 768);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  qel::CMemoryReader reader(flat);
  EXPECT_EQ(color.readFromStream(reader), 0);
  return color;
}

} // namespace qeltest
