/*
 * Checks how an image is read from its layers down to the pixel runs: which stored scale is kept,
 * whether pixels are copied or used in place, and which records are refused. A layer reads one
 * record in full and passes over the others, but must still end exactly behind the last. Pixel
 * rows are checked while loading, because a wrong offset or run length would otherwise surface
 * only when drawing. Failed reads must leave the target as it was, so tests plant a marker value
 * first and look for it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsBytes.h"
#include "Other/CImage.h"
#include "Support/ErrorText.h"

using qel::CImage;
using qel::CImageLayer;
using qel::CImageLayerData;
using namespace qeltest;

namespace {

// A layer stored at 0.8, 1.0 and 1.25 whose records tell themselves apart by their main shade.
Bytes threeScaleLayer() {
  // Shade 80 marks scale 0.8, 100 marks 1.0 and 125 marks 1.25. Sizes differ too, so passing over
  // a record needs its own length.
  return layer(1, {0.8, 1.0, 1.25}, {layerData(2, 1, 80), layerData(3, 2, 100), layerData(4, 3, 125)});
}

TEST(CImageLayer, ChoosesTheNearestScale) {
  // The nearest scale wins: 1.1 is 0.1 from 1.0 and 0.15 from 1.25. A tie takes the smaller, as
  // 1.125 gives 1.0, and values beyond either end take the last scale there.
  struct Case {
    double ui;
    int shade;
  } const cases[] = {{1.0, 100}, {1.1, 100}, {1.2, 125}, {1.125, 100}, {0.9, 80}, {2.0, 125}, {0.5, 80}};
  Bytes bytes = threeScaleLayer();
  for (auto const& c : cases) {
    ScaleGuard guard(c.ui);
    CImageLayer l;
    auto reader = copying(bytes);
    ASSERT_EQ(l.readFromStream(&reader), 0);
    EXPECT_EQ(l.data.mainShade, c.shade) << c.ui;
    // The two records not chosen must be consumed as well, since the next layer follows directly.
    EXPECT_EQ(positionOf(reader), (long long)bytes.size());
    EXPECT_EQ(l.colorSlot, 1);
    EXPECT_EQ(l.scaleMap.getCount(), 0);
  }
}

TEST(CImageLayer, NoScaleFails) {
  Bytes bytes = layer(0, {}, {});
  CImageLayer l;
  auto reader = copying(bytes);
  // A layer must have at least one scale. This differs from a brush, where a scale count of zero
  // loads as an empty stamp.
  long err = l.readFromStream(&reader);
  std::string first = firstLine(err);
  EXPECT_NE(first.find("No suitable image scale available."), std::string::npos) << first;
}

TEST(CImageLayer, ColorNames) {
  CImageLayer l;
  // A fresh layer names no colour. Other slots give their number in brackets.
  EXPECT_EQ(text(l.getColor()), "");
  l.colorSlot = 2;
  EXPECT_EQ(text(l.getColor()), "[2]");
}

TEST(CImageLayerData, ReferenceRecordAndEmptyImage) {
  LayerDataFields f;
  f.reference = 0;
  Bytes bytes = layerData(f, {});
  bytes.push_back(0xEE);
  CImageLayerData d;
  auto reader = copying(bytes);
  ASSERT_EQ(d.readFromStream(&reader), 0);
  // With reference 0 the record ends after its 30 fixed bytes and has no pixels. The extra 0xEE
  // would be consumed if a pixel block were expected.
  EXPECT_EQ(positionOf(reader), 30);
  EXPECT_EQ(d.getPixelData(), nullptr);
  EXPECT_EQ(d.referenceValues[0], 7);
  EXPECT_EQ(d.referenceValues[1], 9);

  Bytes minusOne;
  // A leading -1 marks an empty image and ends the read after 2 bytes. The 5 behind it must stay
  // unread, and the layer added beforehand must go, because this is a success.
  le16(minusOne, -1);
  le16(minusOne, 5);
  CImage image;
  image.addLayer();
  auto imageReader = copying(minusOne);
  ASSERT_EQ(image.readFromStream(&imageReader), 0);
  EXPECT_EQ(positionOf(imageReader), 2);
  EXPECT_EQ(image.getLayerCount(), 0);
  EXPECT_EQ(image.getFirstLayer(), nullptr);
}

TEST(CImageLayerData, InPlaceOrCopied) {
  Bytes record = layerData(5, 3);
  // What follows the 30 fixed bytes is the pixel block.
  int const pixelBytes = int(record.size()) - 30;
  {
    auto reader = lending(record);
    CImageLayerData d;
    ASSERT_EQ(d.readFromStream(&reader), 0);
    // With a lending reader the layer allocates nothing and points into the record, which must
    // therefore outlive it.
    EXPECT_EQ(d.pixelBuffer.capacity(), 0);
    EXPECT_EQ(d.inPlaceData, record.data() + 30);
    EXPECT_EQ(d.getPixelDataSize(), pixelBytes);
  }
  {
    auto reader = copying(record);
    CImageLayerData d;
    ASSERT_EQ(d.readFromStream(&reader), 0);
    // Just one of the two sources is set at a time: after a copy the in-place pointer is null.
    EXPECT_EQ(d.inPlaceData, nullptr);
    ASSERT_EQ(d.pixelBuffer.capacity(), pixelBytes);
    EXPECT_EQ(0, std::memcmp(d.pixelBuffer.data(), record.data() + 30, size_t(pixelBytes)));
    EXPECT_EQ(d.storedWidth, 5);
    EXPECT_EQ(d.storedHeight, 3);
  }
}

// Every way a record can be unfit for the drawer is refused, and the data keeps what it had.
TEST(CImageLayerData, RefusesWhatTheDrawerCouldNotTrust) {
  // Takes the block by value, so the patch never reaches the shared good block.
  auto patched = [](Bytes pixels, size_t at, std::vector<unsigned char> const& with) {
    for (size_t i = 0; i < with.size(); ++i)
      pixels[at + i] = with[i];
    return pixels;
  };
  Bytes good = opaqueRows(3, 2);        // 2 + 8 header, rows of 1 + 3 bytes
  Bytes translucent;                    // one row: a translucent run of 2 pixels, B = 2
  le16(translucent, 1);
  le32(translucent, 6);
  // A run byte is the pixel count times 8 plus the kind: 2 * 8 + 1 is two pixels of kind 1. At 2
  // bytes per pixel, 4 bytes must follow. The row offset 6 is the 2-byte row count plus one 4-byte
  // offset.
  translucent.push_back(2 * 8 + 1);
  for (int i = 0; i < 4; ++i)
    translucent.push_back(uint8_t(100 + i));

  struct Case {
    char const* what;
    LayerDataFields f;
    Bytes pixels;
  };
  LayerDataFields base;
  base.width = 3;
  base.height = 2;
  // Each copy changes one field against the same good pixels, so a refusal can be put down to that
  // field. The last one, 2 by 1, fits the translucent row instead.
  LayerDataFields bpp3 = base, negative = base, tall = base, wide = base, narrow = base, two = base;
  bpp3.bytesPerPixel = 3;
  negative.width = -3;
  tall.height = 3;
  wide.width = 4;
  narrow.width = 2;
  two.width = 2;
  two.height = 1;
  // In the good block, byte 2 starts the first row offset and byte 10 is the first run byte.
  // Offset 255 lies past its 18 bytes, and offset 4 points back into the row table. In the last
  // case the run byte 4 asks for a second byte and the block ends there.
  std::vector<Case> cases = {
      {"bytes per pixel 3", bpp3, good},
      {"negative width", negative, good},
      {"row count differs from height", tall, good},
      {"runs short of the width", wide, good},
      {"runs past the width", narrow, good},
      {"row offset past the block", base, patched(good, 2, {0xFF, 0, 0, 0})},
      {"row offset inside the header", base, patched(good, 2, {4, 0, 0, 0})},
      {"negative row offset", base, patched(good, 2, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"kind 3", base, patched(good, 10, {3 * 8 + 3})},
      {"pixel bytes past the block", base, Bytes(good.begin(), good.end() - 1)},
      {"header only", base, Bytes(good.begin(), good.begin() + 1)},
      {"translucent bytes past the block", two, Bytes(translucent.begin(), translucent.end() - 1)},
      {"two-byte header cut", two, patched(Bytes(translucent.begin(), translucent.begin() + 7), 6, {4})},
  };
  for (auto const& c : cases) {
    CImageLayerData d;
    // The marker survives only if no field is stored before the pixels have passed.
    d.mainShade = 42;
    Bytes record = layerData(c.f, c.pixels);
    for (bool lend : {false, true}) {
      auto copier = copying(record);
      auto lender = lending(record);
      long err = lend ? d.readFromStream(&lender) : d.readFromStream(&copier);
      EXPECT_NE(err, 0) << c.what;
      qel::isError(err);
      EXPECT_EQ(d.mainShade, 42) << c.what;
      EXPECT_EQ(d.getPixelData(), nullptr) << c.what;
    }
  }
  // The translucent row itself is fine.
  CImageLayerData d;
  // Shows that the translucent cases above fail because of their cuts and not because the row was
  // built wrongly.
  Bytes const readerBytes = layerData(two, translucent);
  auto reader = copying(readerBytes);
  EXPECT_EQ(d.readFromStream(&reader), 0);
}

TEST(CImageLayerData, RefusesHugeCounts) {
  // As signed 32-bit values these are the largest int, -1 and the smallest int, so both a huge and
  // a negative size are covered.
  for (long long count : {0x7FFFFFFFLL, 0xFFFFFFFFLL, 0x80000000LL}) {
    LayerDataFields f;
    Bytes record = layerData(f, {});
    // Drops the last 4 of the 30 fixed bytes, the pixel count, so that the claimed count takes its
    // place with a single byte behind it.
    record.resize(26);
    le32(record, count);
    record.push_back(1);
    for (bool lend : {false, true}) {
      CImageLayerData d;
      auto copier = copying(record);
      auto lender = lending(record);
      long err = lend ? d.readFromStream(&lender) : d.readFromStream(&copier);
      EXPECT_NE(err, 0) << count;
      qel::isError(err);
      auto skipper = copying(record);
      // Passing over a record uses the same count to move ahead, so it needs the same check as
      // reading.
      err = CImageLayerData::skipStreamData(&skipper);
      EXPECT_NE(err, 0) << count;
      qel::isError(err);
    }
  }
}

TEST(CImage, TruncationAtEveryByteFailsAndKeepsTheImage) {
  Bytes bytes = image({threeScaleLayer(), layer(0, {1.0}, {layerData(6, 4)})});
  CImage full;
  auto reader = copying(bytes);
  ASSERT_EQ(full.readFromStream(&reader), 0);
  ASSERT_EQ(full.getLayerCount(), 2);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CImage img;
    // A layer with slot 9, which the stream does not contain. Many cuts fall after the first layer
    // has been read whole, and it must not replace this one.
    img.addLayer()->colorSlot = 9;
    for (bool lend : {false, true}) {
      // Shortens the length given to the reader, not the bytes, so data past the cut exists but
      // must not be reached.
      qel::CMemoryReaderStatic lender(bytes.data(), int(cut));
      qel::CMemoryReader plain(bytes.data(), int(cut));
      long err = lend ? img.readFromStream(&lender) : img.readFromStream(&plain);
      ASSERT_NE(err, 0) << cut;
      qel::isError(err);
      ASSERT_EQ(img.getLayerCount(), 1);
      ASSERT_EQ(img.getFirstLayer()->colorSlot, 9);
    }
  }
}

TEST(CImage, WritesWhatItRead) {
  // Both layers have one scale. With several, the ones not kept could not be written back.
  Bytes bytes = image({layer(3, {1.0}, {layerData(6, 4, 77)}), layer(0, {1.0}, {layerData(1, 1)})});
  for (bool lend : {false, true}) {
    CImage img;
    auto copier = copying(bytes);
    auto lender = lending(bytes);
    ASSERT_EQ(lend ? img.readFromStream(&lender) : img.readFromStream(&copier), 0);
    qel::CWriteSeqBuffer out(256);
    ASSERT_EQ(img.writeToStream(&out), 0);
    EXPECT_EQ(written(out), bytes);
  }
  // A field that does not fit 16 bits is refused, not cut.
  CImage img;
  // 40000 is above 32767, the largest signed 16-bit value.
  img.addLayer()->data.storedWidth = 40000;
  qel::CWriteSeqBuffer out(256);
  long err = img.writeToStream(&out);
  EXPECT_NE(err, 0);
  qel::isError(err);
}

TEST(CImageLayerData, TextureData) {
  unsigned char const rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char const rgb[] = {1, 2, 3, 5, 6, 7};
  struct Case {
    unsigned char const* source;
    int bits, B;
    std::vector<int> expected;
  } const cases[] = {
      {rgba, 32, 1, {4, 8}},
      {rgba, 32, 2, {1, 4, 5, 8}},
      {rgba, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {rgb, 24, 1, {1, 5}},
      {rgb, 31, 1, {1, 5}}, // 31 / 8 * 8 is 24
      {rgb, 24, 2, {1, 255, 5, 255}},
      {rgb, 24, 4, {1, 2, 3, 255, 5, 6, 7, 255}},
  };
  for (auto const& c : cases) {
    CImageLayerData d;
    // Size and bytes per pixel must be set before the call, which is given only the source and its
    // bit depth.
    d.storedWidth = 2;
    d.storedHeight = 1;
    d.bytesPerPixel = c.B;
    d.setTextureData(c.source, c.bits);
    // The buffer's capacity is its exact size, here 2 * 1 * B, so a block too long fails as well.
    std::vector<int> got(d.pixelBuffer.data(), d.pixelBuffer.data() + d.pixelBuffer.capacity());
    EXPECT_EQ(got, c.expected) << c.bits << " " << c.B;
  }
}

} // namespace
