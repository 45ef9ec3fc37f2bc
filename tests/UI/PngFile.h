#pragma once
// Writes a linear bitmap as an RGB PNG file (zlib does the compression and the check values), so
// that drawing tests leave pictures under build/ to look at.

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "UI/CLinearBitmap.h"

namespace qeltest {

inline void pngChunk(std::vector<unsigned char>& out, char const* type, std::vector<unsigned char> const& data) {
  auto be32 = [&out](uint32_t v) {
    for (int i = 3; i >= 0; --i)
      out.push_back(uint8_t(v >> (8 * i)));
  };
  be32(uint32_t(data.size()));
  size_t const start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// The bitmap's red, green and blue, upscaled by an integer factor; false when the file cannot be
// written.
inline bool writePng(qel::CLinearBitmap const& bitmap, std::string const& path, int zoom = 1) {
  int const w = bitmap.getWidth() * zoom, h = bitmap.getHeight() * zoom;
  // Each row is its filter byte (none) and three bytes a pixel, written in place: the test
  // programs are built unoptimised under the sanitizer, where growing the vector a pixel at a time
  // cost more than all the drawing of a picture.
  size_t const rowBytes = 1 + size_t(w) * 3;
  std::vector<unsigned char> raw(rowBytes * size_t(h));
  for (int y = 0; y < h; ++y) {
    unsigned char* out = raw.data() + size_t(y) * rowBytes;
    *out++ = 0;
    unsigned char const* row = bitmap.getPixels() + (y / zoom) * bitmap.getStride();
    for (int x = 0; x < w; ++x, out += 3) {
      unsigned char const* p = row + (x / zoom) * 4;
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
    }
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::vector<unsigned char> header;
  for (uint32_t v : {uint32_t(w), uint32_t(h)})
    for (int i = 3; i >= 0; --i)
      header.push_back(uint8_t(v >> (8 * i)));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  pngChunk(file, "IHDR", header);
  pngChunk(file, "IDAT", packed);
  pngChunk(file, "IEND", {});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && ok;
}

} // namespace qeltest
