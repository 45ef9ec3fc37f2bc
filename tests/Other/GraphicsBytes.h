#pragma once
// Byte builders for the stored forms of graphics data: tests write records by hand, so that a
// reader is checked against the layout itself and not only against our own writer.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CBytePacking.h"
#include "Core/CApplication.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"

namespace qeltest {

using Bytes = std::vector<unsigned char>;

inline void le16(Bytes& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(unsigned(v) >> 8));
}
inline void le32(Bytes& b, long long v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
inline void f64(Bytes& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i)
    b.push_back(uint8_t(bits >> (8 * i)));
}
inline void str(Bytes& b, std::string const& s) {
  le32(b, (long long)s.size());
  b.insert(b.end(), s.begin(), s.end());
}
inline void append(Bytes& b, Bytes const& more) { b.insert(b.end(), more.begin(), more.end()); }

// Coded pixels of a layer whose rows are each one opaque run of `width` shade bytes (2 bytes per
// pixel), the shade of pixel x in row y being base + x + y.
inline Bytes opaqueRows(int width, int height, int base = 10) {
  Bytes b;
  le16(b, height);
  int const header = 2 + 4 * height;
  int const rowBytes = (width < 32 ? 1 : 2) + width;
  for (int r = 0; r < height; ++r)
    le32(b, width > 0 ? header + r * rowBytes : 0);
  for (int r = 0; r < height && width > 0; ++r) {
    if (width < 32) {
      b.push_back(uint8_t(width * 8 + 2));
    } else {
      b.push_back(uint8_t((width * 8 + 4 + 2) & 255));
      b.push_back(uint8_t((width * 8) >> 8));
    }
    for (int x = 0; x < width; ++x)
      b.push_back(uint8_t(base + x + r));
  }
  return b;
}

struct LayerDataFields {
  int width = 2, height = 1, x = 0, y = 0, logicalWidth = 2, logicalHeight = 1, mainShade = 128;
  double advance = 0.0;
  int bytesPerPixel = 2;
  int reference = -1;
};

// One layer-data record: the fixed fields, then the coded pixels (or two reference values).
inline Bytes layerData(LayerDataFields const& f, Bytes const& pixels) {
  Bytes b;
  for (int v : {f.width, f.height, f.x, f.y, f.logicalWidth, f.logicalHeight, f.mainShade})
    le16(b, v);
  f64(b, f.advance);
  le16(b, f.bytesPerPixel);
  le16(b, f.reference);
  if (f.reference >= 0) {
    le16(b, 7);
    le16(b, 9);
  } else {
    le32(b, (long long)pixels.size());
    append(b, pixels);
  }
  return b;
}

inline Bytes layerData(int width, int height, int mainShade = 128) {
  LayerDataFields f;
  f.width = f.logicalWidth = width;
  f.height = f.logicalHeight = height;
  f.mainShade = mainShade;
  return layerData(f, opaqueRows(width, height));
}

// A layer record: colour slot, the scales and one record per scale.
inline Bytes layer(int slot, std::vector<double> const& scales, std::vector<Bytes> const& records) {
  Bytes b;
  le16(b, slot);
  le16(b, int(scales.size()));
  for (double s : scales)
    f64(b, s);
  for (auto const& r : records)
    append(b, r);
  return b;
}

inline Bytes image(std::vector<Bytes> const& layers) {
  Bytes b;
  le16(b, int(layers.size()));
  for (auto const& l : layers)
    append(b, l);
  return b;
}

// A reader over the bytes that lends them, like an embedded resource.
inline qel::CMemoryReaderStatic lending(Bytes const& b) { return qel::CMemoryReaderStatic(b.data(), int(b.size())); }
inline qel::CMemoryReader copying(Bytes const& b) { return qel::CMemoryReader(b.data(), int(b.size())); }
// Readers keep pointers into the bytes: a temporary would be gone before they read.
qel::CMemoryReaderStatic lending(Bytes&&) = delete;
qel::CMemoryReader copying(Bytes&&) = delete;

inline long long positionOf(qel::CMemoryReader& reader) {
  long long p = -1;
  reader.getPosition(p);
  return p;
}

inline Bytes written(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

// Sets the user-interface scale for the life of the object.
class ScaleGuard {
public:
  explicit ScaleGuard(double scale) : m_old(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  ~ScaleGuard() { qel::LocalSettings.uiScale = m_old; }
  ScaleGuard(ScaleGuard const&) = delete;
  ScaleGuard& operator=(ScaleGuard const&) = delete;

private:
  double m_old;
};

} // namespace qeltest
