/*
 * Builds image set and font streams and checks loading, lookup by index or range name, storing,
 * and recovery from bad input. A font stream wraps a complete image set, with its own version,
 * between the font's version and three metrics, so the set cases can be reused for fonts. A loaded
 * set is compared by storing it again, or by the main shade of an image's first layer, which acts
 * as the image's label. Bad input must give an error and leave the old content whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsBytes.h"
#include "Other/CImageSet.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"

using qel::CFont;
using qel::CImage;
using qel::CImageSet;
using qel::CString;
using namespace qeltest;

namespace {

// The main shade of the first layer of an image, -1 when there is none.
int shadeAt(CImageSet const& set, int index) {
  CImage* image = set.getImage(index);
  qel::CImageLayer* layer = image ? image->getFirstLayer() : nullptr;
  return layer ? layer->data.mainShade : -1;
}

// The single scale 1.0 leaves no choice of scale to affect the result, so the shade identifies the
// image in whatever slot it lands.
Bytes oneLayerImage(int width, int shade) { return image({layer(0, {1.0}, {layerData(width, 1, shade)})}); }

struct Range {
  std::string name;
  int first, last;
};
// The index travels with the image, so a stream may leave gaps or name a slot twice.
struct Indexed {
  int index;
  Bytes image;
};

// Ranges come before images, each list behind its own count. Nothing ties a range to the images
// present: tests use ranges with no images at all.
Bytes imageSet(std::vector<Range> const& ranges, std::vector<Indexed> const& images, int version = 1) {
  Bytes b;
  le32(b, version);
  le32(b, (long long)ranges.size());
  for (auto const& r : ranges) {
    str(b, r.name);
    le32(b, r.first);
    le32(b, r.last);
  }
  le32(b, (long long)images.size());
  for (auto const& i : images) {
    le32(b, i.index);
    append(b, i.image);
  }
  return b;
}

// Two versions stand at the front: the font's own, then that of the set inside.
Bytes fontBytes(Bytes const& set, int ascent, int descent, int capGap) {
  Bytes b;
  le32(b, 1);
  append(b, set);
  le32(b, ascent);
  le32(b, descent);
  le32(b, capGap);
  return b;
}

// Takes the base class, so a font stores its metrics along with its images through the same
// helper.
Bytes stored(qel::CDataSet& set) {
  qel::CWriteSeqBuffer out(1024);
  EXPECT_EQ(set.storeSetToStream(&out), 0);
  return written(out);
}

TEST(CImageSet, OtherVersionReadsFourBytesIntoAnEmptySet) {
  CImageSet set;
  Bytes const firstBytes = imageSet({{"", 1, 1}}, {{1, oneLayerImage(2, 5)}});
  auto first = copying(firstBytes);
  ASSERT_EQ(set.loadSetFromStream(&first), 0);
  // One image at index 1 gives a count of 2: the count is the highest index plus one, and slot 0
  // stays empty.
  ASSERT_EQ(set.getImageCount(), 2);
  Bytes v2 = imageSet({{"x", 1, 1}}, {}, 2);
  auto reader = copying(v2);
  // An unknown version is a success that reads only the version and clears both images and ranges.
  // The rest of the stream is left unread.
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  EXPECT_EQ(positionOf(reader), 4);
  EXPECT_EQ(set.getImageCount(), 0);
  EXPECT_EQ(set.ranges.getCount(), 0);
}

TEST(CImageSet, IndicesSlotsAndReplacement) {
  CImageSet set;
  Bytes const readerBytes = imageSet({}, {{1, oneLayerImage(1, 11)}, {2, oneLayerImage(1, 12)}, {3, oneLayerImage(1, 13)},
                                      {2, oneLayerImage(1, 22)}});
  auto reader = copying(readerBytes);
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  // Four records fill slots 1 to 3, because the second record for index 2 replaces the first.
  // Shade 22 below shows that the later one won.
  ASSERT_EQ(set.getImageCount(), 4);
  EXPECT_EQ(set.getImage(0), nullptr);
  EXPECT_EQ(shadeAt(set, 1), 11);
  EXPECT_EQ(shadeAt(set, 2), 22);
  EXPECT_EQ(shadeAt(set, 3), 13);
  EXPECT_EQ(set.getImage(4), nullptr);
  EXPECT_EQ(set.getImage(-1), nullptr);
}

TEST(CImageSet, RangeLookups) {
  CImageSet set;
  Bytes const readerBytes = imageSet({{"Pushed", 4, 6}, {"Pushed", 5, 9}, {"Lamp", 30, 30}}, {});
  auto reader = copying(readerBytes);
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  ConsoleCapture console;
  EXPECT_EQ(set.getRangeStartIndex(CString("Pushed")), 5); // a repeated name keeps the later values
  EXPECT_EQ(set.getRangeStartIndex(CString("Lamp")), 30);
  EXPECT_TRUE(console.lines.empty());
  // A missing name gives 0, the same as a range starting at 0 would, so the console line is what
  // tells them apart.
  EXPECT_EQ(set.getRangeStartIndex(CString("Missing")), 0);
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Range not found <Missing>");
  EXPECT_EQ(set.getRangeStartIndex(CString("")), 0);
  EXPECT_EQ(set.getRangeStartIndex(CString("pushed")), 0);
  // Two lines after three failed lookups: the empty name is silent, while the lower-case spelling
  // is reported, as names are case-sensitive.
  EXPECT_EQ(console.lines.size(), 2u);
}

TEST(CImageSet, EmptyNameRangeIsFound) {
  CImageSet set;
  Bytes const readerBytes = imageSet({{"", 1, 8}, {"Pushed", 11, 18}}, {});
  auto reader = copying(readerBytes);
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  // An empty name may be a real range. The lookup must come before the silent 0, or this would not
  // find 1.
  EXPECT_EQ(set.getRangeStartIndex(CString("")), 1);
  EXPECT_EQ(set.getRangeStartIndex(CString("Pushed")), 11);
}

TEST(CFont, OtherVersionKeepsMetricsAndGlyphs) {
  CFont font;
  Bytes const readerBytes = fontBytes(imageSet({}, {{65, oneLayerImage(3, 1)}}), 14, 3, 3);
  auto reader = copying(readerBytes);
  ASSERT_EQ(font.loadSetFromStream(&reader), 0);
  EXPECT_EQ(font.ascent, 14);
  EXPECT_EQ(font.descent, 3);
  EXPECT_EQ(font.capGap, 3);
  ASSERT_NE(font.getImage(65), nullptr);
  Bytes other;
  le32(other, 7);
  le32(other, 99);
  auto second = copying(other);
  // Unlike an image set, a font given an unknown version keeps its metrics and glyphs. It still
  // reports success after 4 bytes, leaving the 99 unread.
  ASSERT_EQ(font.loadSetFromStream(&second), 0);
  EXPECT_EQ(positionOf(second), 4);
  EXPECT_EQ(font.ascent, 14);
  EXPECT_NE(font.getImage(65), nullptr);
  CFont fresh;
  auto third = copying(other);
  ASSERT_EQ(fresh.loadSetFromStream(&third), 0);
  EXPECT_EQ(fresh.ascent, 0);
  EXPECT_EQ(fresh.getDataSetId(), qel::makeTag('f', 'o', 'n', 't'));
  EXPECT_EQ(CImageSet().getDataSetId(), qel::makeTag('i', 'm', 'g', 's'));
}

TEST(CImageSet, StoreLoadStoreIsIdentical) {
  // Chosen so that storing can give back the same bytes: names and indices are in ascending order
  // without repeats, and each layer has the single scale 1.0, so no scale is dropped on loading.
  Bytes setBytes = imageSet({{"", 1, 2}, {"Active", 3, 3}, {"B", 2, 2}},
                            {{1, oneLayerImage(4, 9)},
                             {2, image({layer(0, {1.0}, {layerData(2, 2)}), layer(2, {1.0}, {layerData(40, 3)})})},
                             {3, oneLayerImage(1, 1)}});
  for (bool lend : {false, true}) {
    CImageSet set;
    auto copier = copying(setBytes);
    auto lender = lending(setBytes);
    ASSERT_EQ(set.loadSetFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &copier), 0);
    Bytes first = stored(set);
    EXPECT_EQ(first, setBytes);
    CImageSet again;
    auto reader = copying(first);
    ASSERT_EQ(again.loadSetFromStream(&reader), 0);
    EXPECT_EQ(stored(again), first);
  }
  CFont font;
  Bytes fb = fontBytes(setBytes, 10, 3, 3);
  auto reader = lending(fb);
  ASSERT_EQ(font.loadSetFromStream(&reader), 0);
  EXPECT_EQ(stored(font), fb);
}

TEST(CImageSet, RefusedReadsChangeNothing) {
  Bytes good = imageSet({{"Pushed", 4, 6}}, {{1, oneLayerImage(2, 5)}, {7, oneLayerImage(3, 6)}});
  Bytes hugeRanges, hugeImages;
  // Each stream claims 2^31-1 entries and then ends, at once for the ranges and after one index
  // for the images. The count alone must not decide how much is allocated.
  le32(hugeRanges, 1);
  le32(hugeRanges, 0x7FFFFFFF);
  le32(hugeImages, 1);
  le32(hugeImages, 0);
  le32(hugeImages, 0x7FFFFFFF);
  le32(hugeImages, 1);
  // 0x110000 is one past the last Unicode code point, 0x10FFFF, so it is the smallest index
  // refused at the upper end.
  std::vector<std::pair<char const*, Bytes>> hostile = {
      {"index -1", imageSet({}, {{-1, oneLayerImage(1, 1)}})},
      {"index past the code points", imageSet({}, {{0x110000, oneLayerImage(1, 1)}})},
      {"range count 2^31-1", hugeRanges},
      {"image count 2^31-1", hugeImages},
  };
  std::vector<std::pair<char const*, Bytes>> fontHostile;
  // Runs before the truncated sets are added, so just the four cases above are wrapped as fonts.
  // Fonts get their own cuts below.
  for (auto const& h : hostile)
    fontHostile.push_back({h.first, fontBytes(h.second, 1, 2, 3)});
  for (size_t cut = 0; cut < good.size(); ++cut)
    hostile.push_back({"truncated", Bytes(good.begin(), good.begin() + long(cut))});
  Bytes goodFont = fontBytes(good, 1, 2, 3);
  // Starting at 4 keeps the font's version whole, so the failure comes from the inner set or the
  // metrics. In the last 12 cuts the set is complete and only the metrics are short, and even then
  // the old glyphs must stay.
  for (size_t cut = 4; cut < goodFont.size(); ++cut)
    fontHostile.push_back({"truncated font", Bytes(goodFont.begin(), goodFont.begin() + long(cut))});

  Bytes const start = imageSet({{"", 2, 2}}, {{2, oneLayerImage(1, 77)}});
  Bytes before;
  {
    CImageSet reference;
    auto reader = copying(start);
    ASSERT_EQ(reference.loadSetFromStream(&reader), 0);
    before = stored(reference);
  }
  for (auto const& h : hostile) {
    CImageSet set;
    auto setup = copying(start);
    ASSERT_EQ(set.loadSetFromStream(&setup), 0);
    // Both readers work on the same set, so damage from the first attempt would also show in the
    // second.
    for (bool lend : {false, true}) {
      auto copier = copying(h.second);
      auto lender = lending(h.second);
      long err = set.loadSetFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &copier);
      ASSERT_NE(err, 0) << h.first << " " << h.second.size();
      qel::isError(err);
      EXPECT_EQ(stored(set), before) << h.first;
    }
  }
  for (auto const& h : fontHostile) {
    CFont font;
    Bytes const setupBytes = fontBytes(start, 5, 6, 7);
    auto setup = copying(setupBytes);
    ASSERT_EQ(font.loadSetFromStream(&setup), 0);
    auto reader = lending(h.second);
    long err = font.loadSetFromStream(&reader);
    ASSERT_NE(err, 0) << h.first << " " << h.second.size();
    qel::isError(err);
    EXPECT_EQ(font.ascent, 5);
    EXPECT_EQ(font.capGap, 7);
    // Shade 77 belongs to the starting set and to no image in the refused streams.
    EXPECT_EQ(shadeAt(font, 2), 77);
  }
}

} // namespace
