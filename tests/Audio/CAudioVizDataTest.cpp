/*
 * Checks the byte form of the audio visualisation records: a frame is a tag, a payload length and
 * the payload, all little-endian. Most tests write a record through framed(), load it again with
 * CAudioVizData::createAndLoad and compare; the refusal tests build broken frames by hand instead.
 * Loading has three outcomes that the tests keep apart: a record in the keeper, a skipped frame
 * that succeeds with a null keeper, and an error that leaves the keeper as it was. The last tests
 * cover level storage, copying and a text length limit.
 */
#include "Audio/CAudioVizData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/AudioTestSupport.h"
#include "Support/ErrorText.h"

namespace {

using qel::CAudioVizData;
using qel::CAudioVizDataInfo;
using qel::CAudioVizDataMeter;
using qel::CAudioVizDataRGB;
using qel::CAudioVizDataSpectrum;
using qel::CPtrKeeper;
using qeltest::firstLine;
using qeltest::putDouble;
using qeltest::putInt;
using Bytes = std::vector<unsigned char>;

// An empty first line of the error text stands for success. EXPECT is used because ASSERT needs a
// function that returns void, so after a failed write the caller still gets whatever bytes were
// produced.
Bytes framed(CAudioVizData const& record) {
  qel::CWriteSeqBuffer out(256);
  qel::CWriteSeqBuffer scratch(256);
  EXPECT_EQ(firstLine(CAudioVizData::storeFramed(out, record, scratch)), "");
  return qeltest::bytesOf(out);
}

void fillBase(CAudioVizData& r) {
  r.channel = 3;
  r.group = 1;
  r.band = 2;
  r.time = 12.5;
  r.exportSlot = -1;
}

// Returns a raw pointer that the caller owns; callers hand it to a CPtrKeeper.
CAudioVizDataMeter* meter(double a, double b) {
  auto* m = new CAudioVizDataMeter;
  fillBase(*m);
  m->level1 = a;
  m->level2 = b;
  return m;
}

TEST(CAudioVizData, MeterFrameIsTheDocumentedBytes) {
  CPtrKeeper<CAudioVizData*> m(meter(0.25, 0.5));
  Bytes expected;
  putInt(expected, 0);
  putInt(expected, 40);
  putInt(expected, 3);
  putInt(expected, 1);
  putInt(expected, 2);
  // The shared fields take 24 bytes: three integers, this double and the export slot. Two levels
  // add 16, which gives the stated 40; the 8-byte header is not counted in it.
  putDouble(expected, 12.5);
  putInt(expected, -1);
  putDouble(expected, 0.25);
  putDouble(expected, 0.5);
  EXPECT_EQ(framed(*m), expected);
  EXPECT_EQ(expected.size(), 48u);
}

TEST(CAudioVizData, FrameSizesOfEveryKind) {
  CAudioVizDataMeter meterRecord;
  CAudioVizDataInfo emptyInfo;
  CAudioVizDataInfo info;
  // Four bytes of text lift the payload from 32 to 36, so no terminator or padding is written.
  info.text = "Left";
  CAudioVizData plain(CAudioVizData::kPlain);
  CAudioVizDataSpectrum emptySpectrum;
  CAudioVizDataSpectrum spectrum;
  // Each level is an 8-byte double: 52 + 3 * 8 = 76.
  spectrum.setLevelCount(3);
  CAudioVizDataRGB colour;
  struct Case {
    CAudioVizData const* record;
    int tag;
    int payload;
  } const cases[] = {
      {&meterRecord, 0, 40}, {&emptyInfo, 1, 32}, {&info, 1, 36},     {&plain, 2, 24},
      {&emptySpectrum, 3, 52}, {&spectrum, 3, 76}, {&colour, 4, 48},
  };
  for (auto const& c : cases) {
    Bytes bytes = framed(*c.record);
    // Must stop the test on a mismatch, since the next two checks read the first 8 bytes without a
    // bounds check.
    ASSERT_EQ(bytes.size(), size_t(8 + c.payload)) << c.tag;
    EXPECT_EQ(int(qel::getLE32(bytes.data())), c.tag);
    EXPECT_EQ(int(qel::getLE32(bytes.data() + 4)), c.payload);
  }
}

TEST(CAudioVizData, EveryKindReadsBackAsWritten) {
  CAudioVizDataInfo info;
  fillBase(info);
  info.text = "Gain \xc3\xa9";
  info.value = -7;
  CAudioVizDataSpectrum spectrum;
  fillBase(spectrum);
  // Seven is one more than the record stores inline, so the round trip also covers separately
  // allocated levels.
  spectrum.setLevelCount(7);
  for (int i = 0; i < 7; ++i)
    spectrum.levels[i] = 0.1 * i;
  spectrum.sampleRate = 48000.0;
  spectrum.fftSize = 4096;
  spectrum.spectrumMode = 2;
  spectrum.analysedLength = 0.75;
  CAudioVizDataRGB colour;
  fillBase(colour);
  colour.red = 0.1;
  colour.green = 0.2;
  colour.blue = 0.3;
  CPtrKeeper<CAudioVizData*> m(meter(1.5, 2.5));
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (CAudioVizData const* record : {static_cast<CAudioVizData const*>(m.Ptr), static_cast<CAudioVizData const*>(&info),
                                      static_cast<CAudioVizData const*>(&spectrum), static_cast<CAudioVizData const*>(&colour)}) {
    Bytes bytes = framed(*record);
    qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
    CPtrKeeper<CAudioVizData*> keeper;
    ASSERT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
    ASSERT_NE(keeper.Ptr, nullptr);
    EXPECT_EQ(keeper->typeTag, record->typeTag);
    EXPECT_EQ(reader.getRemaining(), 0);
    // Writing the loaded record again and comparing bytes covers every serialised field without a
    // comparison per class.
    EXPECT_EQ(framed(*keeper), bytes);
  }
}

TEST(CAudioVizData, TagsWithoutClassAreSkippedExactly) {
  // Tag 2 is the plain kind: it can be written, but loading skips it just like the unknown tags 5
  // and -1.
  for (int tag : {2, 5, -1}) {
    Bytes stream;
    putInt(stream, tag);
    // An odd length shows that the skip follows the stated length and not a multiple of a field
    // size.
    putInt(stream, 13);
    for (int i = 0; i < 13; ++i)
      stream.push_back(0xAA);
    CPtrKeeper<CAudioVizData*> next(meter(0.5, 0.75));
    Bytes tail = framed(*next);
    stream.insert(stream.end(), tail.begin(), tail.end());

    qel::CMemoryReader reader(stream.data(), int(stream.size()));
    // Starts out filled, because a skipped frame has to clear the keeper; a null keeper at the
    // start would not show that.
    CPtrKeeper<CAudioVizData*> keeper(meter(9.0, 9.0));
    ASSERT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "") << tag;
    EXPECT_EQ(keeper.Ptr, nullptr);
    // 48 is the whole meter frame behind the skipped one, so the reader stands exactly at its
    // header.
    EXPECT_EQ(reader.getRemaining(), 48);
    ASSERT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
    ASSERT_NE(keeper.Ptr, nullptr);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(keeper.Ptr)->level2, 0.75);
    EXPECT_EQ(reader.getRemaining(), 0);
  }
}

TEST(CAudioVizData, RefusedFramesLeaveTheKeeper) {
  CPtrKeeper<CAudioVizData*> m(meter(0.5, 0.25));
  Bytes whole = framed(*m);
  std::vector<Bytes> bad;
  // Every cut of a meter frame, and of an information frame.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    bad.emplace_back(whole.begin(), whole.begin() + long(cut));
  CAudioVizDataInfo info;
  info.text = "Output";
  Bytes infoBytes = framed(info);
  for (size_t cut = 0; cut < infoBytes.size(); ++cut)
    bad.emplace_back(infoBytes.begin(), infoBytes.begin() + long(cut));
  // A stated length the payload does not use exactly, in both directions.
  for (int length : {36, 39, 41, 44}) {
    Bytes b;
    putInt(b, 0);
    putInt(b, length);
    b.insert(b.end(), whole.begin() + 8, whole.end());
    // Cuts or zero-fills the payload to the stated length, so the stream holds what the header
    // promises and only the mismatch with the meter's 40 bytes is left to refuse.
    b.resize(size_t(8 + length), 0);
    bad.push_back(b);
  }
  // Negative lengths, with and without a class.
  for (int tag : {0, 5}) {
    Bytes b;
    putInt(b, tag);
    // Added to the position after the 8-byte header, -8 would lead back to the start of the same
    // frame, so a loop over frames would never advance.
    putInt(b, -8);
    b.resize(64, 0);
    bad.push_back(b);
  }
  // Spectrum level counts that are negative or larger than the payload.
  for (int count : {-1, 4, 1 << 29}) {
    Bytes b;
    putInt(b, 3);
    // Leaves room for two levels. A count of 4 needs 32 bytes and not 16, and 1 << 29 levels of 8
    // bytes make 2^32, which becomes 0 in 32-bit arithmetic and would pass a size check done that
    // way.
    putInt(b, 52 + 16);
    for (int i = 0; i < 5; ++i)
      putInt(b, 0);
    putDouble(b, 0.0);
    putInt(b, 0);
    putInt(b, count);
    b.resize(size_t(8 + 52 + 16), 0);
    bad.push_back(b);
  }
  // A skipped payload that the stream does not hold.
  {
    Bytes b;
    putInt(b, 7);
    // Only 42 bytes follow the header, so even a frame that would be skipped must fit in the
    // stream.
    putInt(b, 100);
    b.resize(50, 0);
    bad.push_back(b);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    qel::CMemoryReader reader(bad[i].data(), int(bad[i].size()));
    // The raw pointer is kept beside the keeper to prove that the very same object is still held,
    // with its level unchanged.
    auto* held = meter(4.0, 8.0);
    CPtrKeeper<CAudioVizData*> keeper(held);
    EXPECT_NE(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "") << "case " << i;
    EXPECT_EQ(keeper.Ptr, held) << "case " << i;
    EXPECT_EQ(held->level2, 8.0);
  }
}

TEST(CAudioVizData, SpectrumKeepsSixLevelsInside) {
  CAudioVizDataSpectrum spectrum;
  spectrum.setLevelCount(6);
  EXPECT_TRUE(spectrum.levels.isInline());
  spectrum.setLevelCount(7);
  EXPECT_FALSE(spectrum.levels.isInline());
  EXPECT_EQ(spectrum.levels.capacity(), 7);
  // Read back from a stream, with the same storage rule.
  for (int n : {6, 7}) {
    // The written record has already grown to seven levels; the checks below look at the loaded
    // record, whose storage depends on its own count alone.
    spectrum.setLevelCount(n);
    for (int i = 0; i < n; ++i)
      spectrum.levels[i] = i;
    Bytes bytes = framed(spectrum);
    qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
    CPtrKeeper<CAudioVizData*> keeper;
    ASSERT_EQ(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
    auto* read = static_cast<CAudioVizDataSpectrum*>(keeper.Ptr);
    EXPECT_EQ(read->levels.isInline(), n == 6);
    EXPECT_EQ(read->levels[n - 1], n - 1);
  }
}

TEST(CAudioVizData, CopyKeepsKindAndContentButNotTimeOrSlot) {
  CPtrKeeper<CAudioVizData*> m(meter(0.5, 0.75));
  // Set away from -1, so that the copy's -1 shows a reset and not a copied value; the time of 12.5
  // from fillBase does the same for 0.0.
  m->exportSlot = 4;
  CPtrKeeper<CAudioVizData*> c(CAudioVizData::copy(m.Ptr));
  ASSERT_EQ(c->typeTag, CAudioVizData::kMeter);
  auto* cm = static_cast<CAudioVizDataMeter*>(c.Ptr);
  EXPECT_EQ(cm->channel, 3);
  EXPECT_EQ(cm->group, 1);
  EXPECT_EQ(cm->band, 2);
  EXPECT_EQ(cm->level1, 0.5);
  EXPECT_EQ(cm->level2, 0.75);
  EXPECT_EQ(cm->time, 0.0);
  EXPECT_EQ(cm->exportSlot, -1);

  CAudioVizDataSpectrum spectrum;
  spectrum.setLevelCount(8);
  for (int i = 0; i < 8; ++i)
    spectrum.levels[i] = i * 0.5;
  spectrum.fftSize = 1024;
  CPtrKeeper<CAudioVizData*> cs(CAudioVizData::copy(&spectrum));
  auto* s = static_cast<CAudioVizDataSpectrum*>(cs.Ptr);
  ASSERT_EQ(s->typeTag, CAudioVizData::kSpectrum);
  EXPECT_EQ(s->levels.capacity(), 8);
  EXPECT_EQ(s->levels[7], 3.5);
  EXPECT_EQ(s->fftSize, 1024);

  // A tag with no class of its own copies as the plain kind and keeps the shared fields.
  CAudioVizData odd(9);
  odd.band = 5;
  CPtrKeeper<CAudioVizData*> co(CAudioVizData::copy(&odd));
  EXPECT_EQ(co->typeTag, CAudioVizData::kPlain);
  EXPECT_EQ(co->band, 5);
}

TEST(CAudioVizData, OverlongInformationTextIsRefused) {
  Bytes b;
  putInt(b, 1);
  // The stated length matches a 61441-byte text plus the 32 bytes of an empty information payload,
  // and the stream is long enough to hold it, so neither a wrong length nor missing data explains
  // the refusal.
  putInt(b, 32 + 61441);
  for (int i = 0; i < 5; ++i)
    putInt(b, 0);
  putDouble(b, 0.0);
  putInt(b, 61441);
  b.resize(b.size() + 61441 + 4, 'a');
  qel::CMemoryReader reader(b.data(), int(b.size()));
  CPtrKeeper<CAudioVizData*> keeper;
  EXPECT_NE(firstLine(CAudioVizData::createAndLoad(reader, keeper)), "");
  EXPECT_EQ(keeper.Ptr, nullptr);
}

} // namespace
