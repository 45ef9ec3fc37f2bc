/*
 * Builds brush streams byte by byte, loads them through qel::CBrush and qel::CBrushSet, and checks
 * the chosen stamp, the read position and what is left after a failure. The builders nest: a set
 * is a version, a count and brush records laid end to end with no lengths between them, so a brush
 * that reads one byte too many spoils the next. Most loads run through both a copying and a
 * lending reader, since the lending one leaves the coverage in the caller's bytes, which must then
 * outlive the brush.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GraphicsBytes.h"
#include "Other/CBrush.h"
#include "Support/ErrorText.h"

using qel::CBrush;
using qel::CBrushSet;
using namespace qeltest;

namespace {

// One stamp as stored for one scale. A count of 0 or more is written as given, which lets a case
// claim a size that disagrees with n.
struct Record {
  int n;
  double offset;
  long long count; // -1: (2^b)^2 n^2
};

// A brush record whose coverage byte i is (i * 7 + seed) & 255.
Bytes brush(double width, int bits, std::vector<double> const& scales, std::vector<Record> const& records, int seed = 0) {
  Bytes b;
  f64(b, width);
  le32(b, bits);
  le32(b, (long long)scales.size());
  for (double s : scales)
    f64(b, s);
  for (auto const& r : records) {
    le32(b, r.n);
    f64(b, r.offset);
    // With 4 bits and n = 5 the derived count is 256 * 25 = 6400. Cases with bits -1 must pass
    // their own count, because the shift here would be by a negative amount.
    long long count = r.count >= 0 ? r.count : (1LL << (2 * bits)) * r.n * r.n;
    le32(b, count);
    // The cap of 1 << 20 bytes lets a record claim 2^31-1 bytes without the test building them.
    for (long long i = 0; i < count && i < 1 << 20; ++i)
      b.push_back(uint8_t(i * 7 + seed));
  }
  return b;
}

Bytes brushSet(std::vector<Bytes> const& brushes, int version = 1) {
  Bytes b;
  le32(b, version);
  le32(b, (long long)brushes.size());
  for (auto const& x : brushes)
    append(b, x);
  return b;
}

// EXPECT in a helper does not stop the caller: after a failed store the bytes written so far are
// still returned and compared.
Bytes stored(CBrushSet& set) {
  qel::CWriteSeqBuffer out(1024);
  EXPECT_EQ(set.storeSetToStream(&out), 0);
  return written(out);
}

TEST(CBrushSet, FindBrushTable) {
  std::vector<Bytes> brushes;
  for (double w : {0.0, 1.5, 2.0, 2.25, 2.5, 3.5})
    brushes.push_back(brush(w, 1, {1.0}, {{2, 1.0, -1}}));
  CBrushSet set;
  Bytes const readerBytes = brushSet(brushes);
  auto reader = copying(readerBytes);
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  ASSERT_EQ(set.getBrushCount(), 6);
  struct Case {
    double asked, found;
  } const cases[] = {{1.0, 1.5}, {2.125, 2.0}, {3.0, 2.5}, {10.0, 3.5}, {0.4, 0.0}, {2.0, 2.0}, {-5.0, 0.0}};
  for (auto const& c : cases) {
    CBrush* b = set.findBrush(c.asked);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getWidth(), c.found) << c.asked;
  }
  // Null has two sources: a set with no brushes, and a width as far off as 200000, although 10.0
  // still finds 3.5.
  EXPECT_EQ(set.findBrush(200000.0), nullptr);
  EXPECT_EQ(CBrushSet().findBrush(1.0), nullptr);
  EXPECT_EQ(set.getDataSetId(), qel::makeTag('b', 'r', 's', 'h'));
}

TEST(CBrush, ScaleCountZeroReadsSixteenBytes) {
  Bytes b = brush(1.5, 4, {}, {});
  b.push_back(0xAA);
  CBrush br;
  auto reader = copying(b);
  ASSERT_EQ(br.readFromStream(&reader), 0);
  // Width, bits and scale count take 8 + 4 + 4 bytes. The extra 0xAA shows that the read stops
  // there, and a brush without scales is a success with no stamp.
  EXPECT_EQ(positionOf(reader), 16);
  EXPECT_EQ(br.getStampSize(), 0);
  EXPECT_EQ(br.getCoverage(), nullptr);
  EXPECT_EQ(br.getWidth(), 1.5);
}

TEST(CBrush, ChosenScaleInPlaceOrCopied) {
  ScaleGuard guard(1.0);
  // Sub-pixel bits 4 and stamp size 5: 6400 bytes, the stamp for (3, 2) at byte 875.
  Bytes b = brush(1.5, 4, {0.8, 1.0, 1.25}, {{4, 1.1, -1}, {5, 1.25, -1}, {6, 1.4, -1}}, 0);
  // Skips the 16-byte header, three scales of 8 bytes, the whole first record (256 * 16 = 4096
  // coverage bytes) and the second record's own 16 bytes, giving 4168.
  size_t const chosenStart = 16 + 24 + (4 + 8 + 4 + 4096) + (4 + 8 + 4);
  for (bool lend : {false, true}) {
    CBrush br;
    auto copier = copying(b);
    auto lender = lending(b);
    ASSERT_EQ(br.readFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &copier), 0);
    // The position must be the end of the record even though the middle stamp is the one kept, or
    // the next brush in a set would start inside the third stamp.
    EXPECT_EQ(positionOf(lend ? static_cast<qel::CMemoryReader&>(lender) : copier), (long long)b.size());
    EXPECT_EQ(br.getStampSize(), 5);
    EXPECT_EQ(br.getStampOffset(), 1.25);
    EXPECT_EQ(br.getSubPixelBits(), 4);
    ASSERT_NE(br.getCoverage(), nullptr);
    // Stamp (3, 2) is number 2 * 16 + 3 = 35, and 35 stamps of 25 bytes come before it.
    EXPECT_EQ(br.getCoverage()[875], uint8_t(875 * 7));
    if (lend) {
      EXPECT_EQ(br.getCoverage(), b.data() + chosenStart);
      EXPECT_EQ(br.coverage.capacity(), 0);
    } else {
      EXPECT_EQ(br.coverage.capacity(), 6400);
    }
  }
}

TEST(CBrush, RefusesWhatTheLineDrawerCouldNotTrust) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  // Each case spoils one thing. With 1 bit and n = 2 the right count is 4 * 4 = 16, so 15 and 17
  // are refused though the bytes present match the claim. The last case puts the bad count in the
  // record for scale 3.0, so records passed over need the check too.
  struct Case {
    char const* what;
    Bytes bytes;
  } const cases[] = {
      {"bits 9", brush(1.5, 9, {1.0}, {{1, 0.5, 4}})},
      {"bits -1", brush(1.5, -1, {1.0}, {{1, 0.5, 1}})},
      {"stamp size 0", brush(1.5, 1, {1.0}, {{0, 0.0, 0}})},
      {"stamp size 65", brush(1.5, 0, {1.0}, {{65, 1.0, -1}})},
      {"one byte short", brush(1.5, 1, {1.0}, {{2, 1.0, 15}})},
      {"one byte more", brush(1.5, 1, {1.0}, {{2, 1.0, 17}})},
      {"offset NaN", brush(1.5, 1, {1.0}, {{2, nan, -1}})},
      {"offset negative", brush(1.5, 1, {1.0}, {{2, -0.5, -1}})},
      {"offset past the stamp", brush(1.5, 1, {1.0}, {{2, 2.5, -1}})},
      {"width NaN", brush(nan, 1, {1.0}, {{2, 1.0, -1}})},
      {"width infinite", brush(inf, 1, {1.0}, {{2, 1.0, -1}})},
      {"width negative", brush(-1.0, 1, {1.0}, {{2, 1.0, -1}})},
      {"count 2^31-1", brush(1.5, 1, {1.0}, {{2, 1.0, 0x7FFFFFFF}})},
      {"count 2^32-1 in a skipped record", brush(1.5, 1, {1.0, 3.0}, {{2, 1.0, -1}, {2, 1.0, 0xFFFFFFFF}})},
  };
  for (auto const& c : cases) {
    for (bool lend : {false, true}) {
      CBrush br;
      // Marker values that no case contains: a reader that stored fields before checking the whole
      // record would overwrite them.
      br.width = 7.0;
      br.stampSize = 3;
      auto copier = copying(c.bytes);
      auto lender = lending(c.bytes);
      long err = br.readFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &copier);
      EXPECT_NE(err, 0) << c.what;
      qel::isError(err);
      EXPECT_EQ(br.width, 7.0) << c.what;
      EXPECT_EQ(br.stampSize, 3) << c.what;
    }
  }
}

TEST(CBrushSet, VersionTruncationAndRoundTrip) {
  Bytes good = brushSet({brush(0.0, 2, {1.0}, {{1, 0.5, -1}}), brush(1.5, 4, {0.8, 1.0}, {{3, 1.1, -1}, {4, 1.25, -1}}, 3),
                         brush(2.0, 4, {}, {})});
  CBrushSet set;
  auto reader = lending(good);
  ASSERT_EQ(set.loadSetFromStream(&reader), 0);
  ASSERT_EQ(set.getBrushCount(), 3);
  // The first store is compared with a store of its own reload, not with the input, because the
  // second brush arrives with two scales and a brush exposes one stamp.
  Bytes first = stored(set);
  CBrushSet again;
  auto second = copying(first);
  ASSERT_EQ(again.loadSetFromStream(&second), 0);
  EXPECT_EQ(stored(again), first);
  EXPECT_EQ(again.getBrush(1)->getStampSize(), 4);

  // The same set goes through each cut, so a failed load that altered it would show at once. Late
  // cuts matter most: two brushes have been read whole by then and must still be dropped.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    for (bool lend : {false, true}) {
      qel::CMemoryReaderStatic lender(good.data(), int(cut));
      qel::CMemoryReader plain(good.data(), int(cut));
      long err = set.loadSetFromStream(lend ? static_cast<qel::CInputStream*>(&lender) : &plain);
      ASSERT_NE(err, 0) << cut;
      qel::isError(err);
      ASSERT_EQ(set.getBrushCount(), 3);
      ASSERT_EQ(set.getBrush(1)->getStampSize(), 4);
    }
  }
  Bytes huge;
  le32(huge, 1);
  // The count promises 2^31-1 brushes and the stream ends right after it.
  le32(huge, 0x7FFFFFFF);
  auto hugeReader = copying(huge);
  long err = set.loadSetFromStream(&hugeReader);
  EXPECT_NE(err, 0);
  qel::isError(err);
  EXPECT_EQ(set.getBrushCount(), 3);

  Bytes version0 = brushSet({brush(1.0, 1, {}, {})}, 0);
  auto v0 = copying(version0);
  // Version 0 is not an error: the load takes the 4 version bytes, succeeds and empties the set,
  // whereas a failed load keeps the old brushes.
  ASSERT_EQ(set.loadSetFromStream(&v0), 0);
  EXPECT_EQ(positionOf(v0), 4);
  EXPECT_EQ(set.getBrushCount(), 0);
}

} // namespace
