// Reads fuzzed bytes as graphics data: a colour, an image set, a font or a brush set (the kind is
// chosen when the target is built). The input is read twice, once through a stream that lends its
// bytes (as embedded resources do) and once through one that copies them. A refused read must
// leave the object as it was; an accepted one must store bytes that load again and store the
// same bytes. Every layer of an accepted image set or font is drawn at positions around a small
// bitmap: what a reader accepts the drawer must draw without leaving the bitmap.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "FuzzFormats.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

#if QEL_FUZZ_GRAPHICS == 0
// A colour: 776 bytes or a refusal that keeps the previous opacity and table.
void run(uint8_t const* data, size_t size, bool lend) {
  qel::CColor color;
  color.assignLinear(1, 2, 3);
  color.setOpacity(0.5);
  qel::CMemoryReaderStatic lender(data, int(size));
  qel::CMemoryReader copier(data, int(size));
  long err = lend ? color.readFromStream(lender) : color.readFromStream(copier);
  if (qel::isError(err)) {
    unsigned char r, g, b;
    color.getRGB(r, g, b, 255);
    FUZZ_CHECK(color.getOpacity() == 0.5 && r == 1 && g == 2 && b == 3 && color.hasOwnTable());
    return;
  }
  FUZZ_CHECK(size >= 776);
  qel::CWriteSeqBuffer out(1024);
  FUZZ_CHECK(color.writeToStream(out) == 0);
  Bytes written = take(out);
  FUZZ_CHECK(written.size() == 776);
  for (size_t i = 8; i < 776; ++i)
    FUZZ_CHECK(written[i] == data[i]);
}
#else
#if QEL_FUZZ_GRAPHICS == 1
using Set = qel::CImageSet;
#elif QEL_FUZZ_GRAPHICS == 2
using Set = qel::CFont;
#else
using Set = qel::CBrushSet;
#endif

Bytes store(Set& set) {
  qel::CWriteSeqBuffer out(4096);
  FUZZ_CHECK(set.storeSetToStream(&out) == 0);
  return take(out);
}

#if QEL_FUZZ_GRAPHICS != 3
void drawAll(qel::CImageSet const& set) {
  static qel::CLinearBitmap bitmap;
  static qel::CColor color;
  if (!bitmap.getPixels()) {
    bitmap.resize(24, 20);
    color.assign(200, 120, 40, 0.5, 1.0, 0.0);
  }
  qel::CRectangleInt const clips[] = {{0, 0, 24, 20}, {3, 2, 15, 11}};
  int drawn = 0;
  for (int i = 0; i < set.getImageCount() && drawn < 64; ++i) {
    qel::CImage const* image = set.getImage(i);
    for (int l = 0; image && l < image->getLayerCount() && drawn < 64; ++l, ++drawn) {
      for (auto const& clip : clips)
        for (int x : {-3, 0, 22})
          for (int y : {-2, 7, 19})
            bitmap.drawImageLayer(*image->getLayer(l), x, y, clip, color, (x + y) % 2 ? 1.0 : 0.4, false);
    }
  }
}
#else
void drawAll(qel::CBrushSet const& set) {
  static qel::CLinearBitmap bitmap;
  static qel::CColor color;
  if (!bitmap.getPixels()) {
    bitmap.resize(40, 24);
    color.assign(200, 120, 40, 0.5, 1.0, 0.0);
  }
  qel::CPoint const curve[] = {{-9, 5}, {3.3, 1.2}, {20.5, 22.7}, {39.9, -3}, {48, 12}, {12, 12}};
  for (int i = 0; i < set.getBrushCount() && i < 16; ++i) {
    bitmap.drawPolyLine(curve, 6, 0, 0, *set.getBrush(i), qel::CRectangleInt{0, 0, 40, 24}, color, 200, 1.0);
    bitmap.drawPolyLine(curve, 6, -3, 2, *set.getBrush(i), qel::CRectangleInt{5, 4, 20, 9}, color, 200, 0.5);
  }
}
#endif

void run(uint8_t const* data, size_t size, bool lend) {
  Set set;
  Bytes const before = store(set);
  qel::CMemoryReaderStatic lender(data, int(size));
  qel::CMemoryReader copier(data, int(size));
  long err = set.loadSetFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &copier);
  if (qel::isError(err)) {
    FUZZ_CHECK(store(set) == before);
    return;
  }
  drawAll(set);
  Bytes const first = store(set);
  Set again;
  qel::CMemoryReader reader(first.data(), int(first.size()));
  FUZZ_CHECK(again.loadSetFromStream(&reader) == 0);
  FUZZ_CHECK(store(again) == first);
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > (1u << 24))
    return 0;
  run(data, size, true);
  run(data, size, false);
  return 0;
}
