// Reading sound files: the container walk and the format chunk against files built byte by byte,
// the delivery of samples, and files written by independent programs (sox, ffmpeg) read back to
// the last bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/CMemoryStream.h"
#include "Other/CWaveFile.h"
#include "Other/WaveBytes.h"
#include "Support/ErrorText.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"

using namespace wavebytes;
using qel::CWaveFile;

namespace {

// A sound file object reading from bytes in memory that live as long as it.
class WaveFromBytes {
public:
  // The reader points into m_bytes, so m_bytes must be declared before m_reader: members are
  // initialised in the order of their declaration, not in that of this list.
  explicit WaveFromBytes(Bytes bytes = {}) : m_bytes(std::move(bytes)), m_reader(m_bytes.data(), int(m_bytes.size())) {}
  // The first line of the load's error record, "" when it loads.
  std::string load() { return qeltest::firstLine(wave.loadFile(&m_reader)); }
  // Loads other bytes into the same object.
  std::string reload(Bytes bytes) {
    m_bytes = std::move(bytes);
    // The reader still describes the old bytes after the move above, so it has to be replaced
    // before loading. Assigning in place keeps its address, which is what the sound file object
    // was given.
    m_reader = qel::CMemoryReader(m_bytes.data(), int(m_bytes.size()));
    return load();
  }

  CWaveFile wave;

private:
  Bytes m_bytes;
  qel::CMemoryReader m_reader;
};

using Channels = std::vector<std::vector<double>>;

// Reads the rest of a loaded file in requests of the given size.
Channels readAll(CWaveFile& wave, int request = 1000) {
  // One array per channel, sized from the loaded format, so the file must be loaded before this is
  // called.
  Channels out(size_t(wave.channelCount));
  std::vector<std::vector<double>> block(out.size(), std::vector<double>(size_t(request)));
  std::vector<double*> pointers;
  for (auto& b : block)
    pointers.push_back(b.data());
  for (;;) {
    int done = 0;
    std::string err = qeltest::firstLine(wave.readData(pointers.data(), request, done));
    EXPECT_EQ(err, "");
    // The end of the data is reported as -1, not as 0 or a short count, so the loop goes on after
    // a short block and stops at the next request. Stopping on an error keeps a failing read from
    // looping forever; the samples gathered so far are returned.
    if (!err.empty() || done < 0)
      return out;
    // Just the first done samples are new; what follows them in the block is left from the request
    // before.
    for (size_t c = 0; c < out.size(); ++c)
      out[c].insert(out[c].end(), block[c].begin(), block[c].begin() + done);
  }
}

// One request; the delivered count, or -2 on failure.
int readOnce(CWaveFile& wave, int frames, std::vector<double>* firstChannel = nullptr) {
  // At least one sample per channel, so that the pointers stay valid for a request of 0 frames.
  Channels block(size_t(wave.channelCount), std::vector<double>(size_t(frames > 0 ? frames : 1)));
  std::vector<double*> pointers;
  for (auto& b : block)
    pointers.push_back(b.data());
  int done = 0;
  // -2 keeps a failure apart from -1, which readData itself reports at the end of the data.
  if (qel::isError(wave.readData(pointers.data(), frames, done)))
    return -2;
  // At the end or on failure the caller's vector keeps its earlier contents.
  if (firstChannel && done > 0)
    firstChannel->assign(block[0].begin(), block[0].begin() + done);
  return done;
}

std::string const kNotLoaded = "No sound file is loaded for reading.";

// The format members, for comparing what a failed load leaves.
std::vector<double> formatOf(CWaveFile const& w) {
  // Converting the members to double puts them into one vector, so a single comparison covers
  // flags, counts and sizes.
  return {double(w.isFloat), w.sampleRate, double(w.blockAlign), double(w.channelCount), double(w.physicalBits),
          double(w.realBits), double(w.channelMask), double(w.frameCount), double(w.dataOffset), double(w.dataSize),
          double(w.isRF64), double(w.isWave64)};
}

// 16-bit mono with sample i holding i wrapped into the 16-bit range.
Bytes ramp16(int frames) {
  Bytes data;
  // The step of 7 makes the values wrap: sample 4681 is 32767 and sample 4682 is 32774, which
  // reads as -32762. As 7 is odd, no value comes back within 65536 frames, so a frame delivered at
  // the wrong place shows up in the tests that use up to 10000.
  for (int i = 0; i < frames; ++i)
    le16(data, uint32_t(i * 7) & 0xFFFF);
  return riff(cat({fmtChunk(1, 1, 48000, 2, 16), chunk("data", data)}));
}
// The same wrap as in ramp16, then the 16-bit scale of 32768, which a double holds exactly; the
// tests can compare with ==.
double ramp16At(int i) { return double(int16_t(uint16_t(i * 7))) / 32768.0; }

} // namespace

// A failed load has two effects: the format members keep the values of the earlier good file, yet
// that file can no longer be read, skipped or positioned. The good load first is what gives the
// comparison something to keep.
TEST(WaveFileLoad, RefusesMalformedFilesAndKeepsWhatItHad) {
  for (auto const& c : malformedFiles()) {
    SCOPED_TRACE(c.name);
    WaveFromBytes f(stereo16({1, 2, 3, 4}));
    ASSERT_EQ(f.load(), "");
    auto before = formatOf(f.wave);
    EXPECT_EQ(f.reload(c.bytes), c.error);
    EXPECT_EQ(formatOf(f.wave), before);
    int done = 0;
    double sample = 0;
    // Both channels may share one double because the read has to be refused before it delivers
    // anything.
    double* channels[2] = {&sample, &sample};
    EXPECT_EQ(qeltest::firstLine(f.wave.readData(channels, 1, done)), kNotLoaded);
    EXPECT_EQ(qeltest::firstLine(f.wave.skipData(1, done)), kNotLoaded);
    EXPECT_EQ(qeltest::firstLine(f.wave.setSamplePos(0)), kNotLoaded);
  }
}

TEST(WaveFileLoad, RefusesShortAndEmptyStreams) {
  for (Bytes b : {Bytes{}, Bytes{'R', 'I', 'F'}, stereo16({1, 2}), ramp16(10)}) {
    // The two tiny streams are used as they are, the complete files are cut in half. The ramp of
    // 10 frames has 12 + 24 + 8 + 20 = 64 bytes, so its half of 32 ends inside the "fmt " chunk,
    // which covers bytes 12 to 35.
    if (b.size() > 8)
      b.resize(b.size() / 2);
    WaveFromBytes f(b);
    EXPECT_NE(f.load(), "");
  }
}

TEST(WaveFileLoad, LoadsWellFormedVariants) {
  Bytes const fmt16 = fmtChunk(1, 2, 44100, 4, 16);
  // Two stereo frames of 4 bytes, the 2 frames that many of the cases below expect.
  Bytes const data2 = chunk("data", pcm16({1, 2, 3, 4}));

  // RF64: the "ds64" chunk carries the RIFF and data sizes; the chunks' own sizes are placeholders.
  auto rf64 = [&](bool placeholder, uint64_t ds64Data) {
    Bytes body;
    Bytes data = chunk("data", pcm16({1, 2, 3, 4}), true, placeholder ? int64_t(0xFFFFFFFF) : int64_t(-1));
    // The size counts from behind the size field: 4 bytes of form type, the "ds64" chunk with its
    // 8-byte header and 28-byte body, then the other two chunks. The body's 28 bytes are three
    // 64-bit values and one 32-bit value.
    size_t riffSize = 4 + (8 + 28) + fmt16.size() + data.size();
    le64(body, riffSize);
    le64(body, ds64Data);
    le64(body, 2);
    le32(body, 0);
    // With placeholders the sizes can come from "ds64" alone. Without them the caller passes 4000
    // as the "ds64" data size, far beyond the 8 bytes present, and the load must go by the chunk's
    // own size.
    return riff(cat({chunk("ds64", body), fmt16, data}), "WAVE", "RF64", placeholder ? 0xFFFFFFFF : int64_t(riffSize));
  };
  Bytes channels256;
  // 768 values over 256 channels are 3 frames.
  for (int i = 0; i < 256 * 3; ++i)
    le16(channels256, uint32_t(i));

  struct Case {
    std::string name;
    Bytes bytes;
    int channels, physical, real;
    bool isFloat;
    uint64_t mask;
    int64_t frames;
  };
  // Frame counts are the data size divided by the frame size, rounded down: five 16-bit samples
  // are 10 bytes, which hold 2 frames of 4. When "fmt " occurs twice the later one decides, so 8
  // data bytes are 2 stereo frames and not 8 mono ones. A Wave64 chunk has a 24-byte header and
  // ends on a multiple of 8, so 24 + 13 = 37 bytes are padded by 3 to 40.
  std::vector<Case> const cases = {
      {"data before fmt", riff(cat({data2, fmt16})), 2, 16, 16, false, 0, 2},
      {"the last fmt counts", riff(cat({fmtChunk(1, 1, 8000, 1, 8), data2, fmt16})), 2, 16, 16, false, 0, 2},
      {"256 channels", riff(cat({fmtChunk(1, 256, 48000, 512, 16), chunk("data", channels256)})), 256, 16, 16, false, 0, 3},
      {"24 valid bits in 32-bit containers",
       riff(cat({chunk("fmt ", fmtExtBody(2, 48000, 8, 32, 24, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_PCM)),
                 chunk("data", Bytes(16, 0))})),
       2, 32, 24, false, 3, 2},
      {"extensible float with its mask",
       riff(cat({chunk("fmt ", fmtExtBody(2, 48000, 8, 32, 32, 0x3F, CWaveFile::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)),
                 chunk("data", Bytes(24, 0))})),
       2, 32, 32, true, 0x3F, 3},
      {"RF64 placeholder takes the data size from ds64", rf64(true, 8), 2, 16, 16, false, 0, 2},
      {"RF64 with real sizes ignores ds64", rf64(false, 4000), 2, 16, 16, false, 0, 2},
      {"a partial last frame is dropped", riff(cat({fmt16, chunk("data", pcm16({1, 2, 3, 4, 5}))})), 2, 16, 16, false, 0,
       2},
      {"unknown chunks are skipped, odd ones with their pad",
       riff(cat({chunk("junk", Bytes(5, 1)), fmt16, chunk("odd ", Bytes(3, 2)), data2, chunk("last", Bytes(7, 3))})), 2,
       16, 16, false, 0, 2},
      {"Wave64 chunk of 13 bytes is followed by 3 padding bytes",
       w64(cat({w64chunk(otherGuid(), Bytes(13, 7)), w64chunk(CWaveFile::W64CHUNKID_FMT, fmtBody(1, 2, 44100, 4, 16)),
                w64chunk(CWaveFile::W64CHUNKID_DATA, pcm16({1, 2, 3, 4}))})),
       2, 16, 16, false, 0, 2},
      {"Wave64 whose size leaves out the last chunk's padding",
       [] {
         Bytes chunks = cat({w64chunk(CWaveFile::W64CHUNKID_FMT, fmtBody(1, 2, 44100, 4, 16)),
                             w64chunk(CWaveFile::W64CHUNKID_DATA, pcm16({1, 2, 3, 4, 5, 6}))});
         // The 40 bytes are the file header: two 16-byte identifiers and the 8-byte size, which in
         // Wave64 counts the header too. The last chunk has 24 + 12 = 36 bytes and 4 of padding;
         // subtracting those 4 gives a size that ends with the data.
         return w64(chunks, CWaveFile::W64CHUNKID_WAVE, CWaveFile::W64CHUNKID_RIFF, int64_t(chunks.size() + 40 - 4));
       }(),
       2, 16, 16, false, 0, 3},
      {"rate 0", riff(cat({fmtChunk(1, 2, 0, 4, 16), data2})), 2, 16, 16, false, 0, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFromBytes f(c.bytes);
    ASSERT_EQ(f.load(), "");
    EXPECT_EQ(f.wave.channelCount, c.channels);
    EXPECT_EQ(f.wave.physicalBits, c.physical);
    EXPECT_EQ(f.wave.realBits, c.real);
    EXPECT_EQ(f.wave.isFloat, c.isFloat);
    EXPECT_EQ(f.wave.channelMask, c.mask);
    EXPECT_EQ(f.wave.frameCount, c.frames);
    // Reading to the end checks that the frame count computed by the load is also the number of
    // frames delivered.
    Channels all = readAll(f.wave);
    ASSERT_EQ(all.size(), size_t(c.channels));
    EXPECT_EQ(int64_t(all[0].size()), c.frames);
  }
}

// The position carries over from one request to the next, so start follows the sum of the
// delivered counts and the ramp tells whether a frame was lost or repeated at a refill.
TEST(WaveFileRead, DeliversRequestsAcrossRefillsToTheEnd) {
  WaveFromBytes f(ramp16(10000));
  ASSERT_EQ(f.load(), "");
  ASSERT_EQ(f.wave.frameCount, 10000);
  std::vector<double> got;
  std::vector<int> counts;
  int start = 0;
  for (int i = 0; i < 5; ++i) {
    int done = readOnce(f.wave, 4096, &got);
    counts.push_back(done);
    for (int k = 0; k < done; ++k)
      ASSERT_EQ(got[size_t(k)], ramp16At(start + k)) << "frame " << start + k;
    // The -1 at the end must not move the start position back.
    if (done > 0)
      start += done;
  }
  // 10000 frames are 4096 + 4096 + 1808. The short count is no end mark yet; -1 follows, and it
  // stays -1 when asked again.
  EXPECT_EQ(counts, (std::vector<int>{4096, 4096, 1808, -1, -1}));

  // One request spanning two refills, then the rest.
  ASSERT_EQ(qeltest::firstLine(f.wave.setSamplePos(0)), "");
  ASSERT_EQ(readOnce(f.wave, 9000, &got), 9000);
  for (int k = 0; k < 9000; ++k)
    ASSERT_EQ(got[size_t(k)], ramp16At(k));
  EXPECT_EQ(readOnce(f.wave, 2000, &got), 1000);
  EXPECT_EQ(got.back(), ramp16At(9999));
  // At the end even a request for no frames reports -1.
  EXPECT_EQ(readOnce(f.wave, 0), -1);
}

TEST(WaveFileRead, SkipsAndPositions) {
  WaveFromBytes f(ramp16(10000));
  ASSERT_EQ(f.load(), "");
  int done = 0;
  std::vector<double> got;
  ASSERT_EQ(qeltest::firstLine(f.wave.skipData(100, done)), "");
  EXPECT_EQ(done, 100);
  ASSERT_EQ(readOnce(f.wave, 10, &got), 10);
  EXPECT_EQ(got[0], ramp16At(100));
  // Inside the buffer, then through the stream past it.
  ASSERT_EQ(qeltest::firstLine(f.wave.skipData(9000, done)), "");
  EXPECT_EQ(done, 9000);
  ASSERT_EQ(readOnce(f.wave, 1, &got), 1);
  // The position is 100 skipped + 10 read + 9000 skipped = 9110.
  EXPECT_EQ(got[0], ramp16At(9110));
  ASSERT_EQ(qeltest::firstLine(f.wave.skipData(5000, done)), "");
  // After reading frame 9110 the position is 9111, so 889 frames are left. A skip that is too long
  // stops at the end and reports what it skipped; the next one reports -1.
  EXPECT_EQ(done, 889);
  ASSERT_EQ(qeltest::firstLine(f.wave.skipData(5, done)), "");
  EXPECT_EQ(done, -1);

  // Positioning also works after the end was reached, and reading goes on normally from there.
  ASSERT_EQ(qeltest::firstLine(f.wave.setSamplePos(9998)), "");
  ASSERT_EQ(readOnce(f.wave, 5, &got), 2);
  EXPECT_EQ(got[1], ramp16At(9999));
  // The position just behind the last frame is allowed and reads as the end; one further, or a
  // negative one, is refused.
  ASSERT_EQ(qeltest::firstLine(f.wave.setSamplePos(10000)), "");
  EXPECT_EQ(readOnce(f.wave, 5), -1);
  for (long long pos : {10001LL, -1LL})
    EXPECT_EQ(qeltest::firstLine(f.wave.setSamplePos(pos)),
              "Changing read position (" + std::to_string(pos) + ") beyond available sample data (10000) is not allowed.");
}

TEST(WaveFileRead, ConvertsEverySampleType) {
  auto floatBytes = [](float v) {
    uint32_t bits;
    // Copying the bytes gives the bit pattern without reading a float through a pointer of another
    // type, which the language does not allow. le32 then fixes the byte order.
    std::memcpy(&bits, &v, 4);
    Bytes b;
    le32(b, bits);
    return b;
  };
  auto doubleBytes = [](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Bytes b;
    le64(b, bits);
    return b;
  };
  struct Case {
    std::string name;
    Bytes fmt;
    Bytes data;
    std::vector<double> samples;
  };
  // Integers are divided by half their container's range, and 8-bit samples are unsigned around
  // 128: 0xFF is 127 / 128 = 0.9921875. With 20 valid bits in 3 bytes the divisor is still
  // 8388608, so 0x400000 gives 0.5. The value 1e-300 is too small for a 32-bit float and would
  // turn into 0 on the way through one.
  std::vector<Case> const cases = {
      {"8 bits", fmtChunk(1, 1, 8000, 1, 8), {0x00, 0x80, 0xFF}, {-1.0, 0.0, 0.9921875}},
      {"16 bits", fmtChunk(1, 1, 8000, 2, 16), pcm16({-32768, 0, 32767, -1}), {-1.0, 0.0, 32767 / 32768.0, -1 / 32768.0}},
      {"24 bits", fmtChunk(1, 1, 8000, 3, 24), {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0, 0},
       {-1.0, 8388607 / 8388608.0, -1 / 8388608.0, 1 / 8388608.0}},
      {"20 valid bits in 24 keep the container's scale", fmtChunk(1, 1, 8000, 3, 20), {0x00, 0x00, 0x40}, {0.5}},
      {"32 bits", fmtChunk(1, 1, 8000, 4, 32), {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}, {-1.0, 2147483647 / 2147483648.0}},
      {"float 32 is neither scaled nor clamped", fmtChunk(3, 1, 8000, 4, 32), cat({floatBytes(1.5f), floatBytes(-0.25f)}),
       {1.5, -0.25}},
      {"float 64", fmtChunk(3, 1, 8000, 8, 64), cat({doubleBytes(-2.25), doubleBytes(1e-300)}), {-2.25, 1e-300}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFromBytes f(riff(cat({c.fmt, chunk("data", c.data)})));
    ASSERT_EQ(f.load(), "");
    Channels all = readAll(f.wave);
    // The comparison can be exact because the divisors are powers of two and lose no bits in a
    // double.
    EXPECT_EQ(all[0], c.samples);
  }

  // Interleaved channels of a 3-channel 24-bit file land in their own arrays.
  WaveFromBytes f(riff(cat({fmtChunk(1, 3, 8000, 9, 24), chunk("data", {0, 0, 0x40, 0, 0, 0xC0, 0, 0, 0x20,  //
                                                                        0, 0, 0x10, 0, 0, 0xF0, 0, 0, 0})})));
  ASSERT_EQ(f.load(), "");
  // A frame has 9 bytes, three per channel, and the outer index is the channel. The first frame
  // holds 0x400000, 0xC00000 and 0x200000, that is 0.5, -0.5 and 0.25, which become the first
  // element of the three arrays.
  EXPECT_EQ(readAll(f.wave), (Channels{{0.5, 0.125}, {-0.5, -0.125}, {0.25, 0.0}}));
}

TEST(WaveFileRead, RefusesReadingWithoutALoad) {
  CWaveFile never;
  // Not a value that a read of one frame reports, so the check below shows that a refused read
  // leaves the count alone.
  int done = 7;
  double sample = 0;
  double* channels[1] = {&sample};
  EXPECT_EQ(qeltest::firstLine(never.readData(channels, 1, done)), kNotLoaded);
  EXPECT_EQ(done, 7);
  EXPECT_EQ(never.frameCount, 0);
  EXPECT_EQ(never.channelCount, 0);
  EXPECT_EQ(never.inStream, nullptr);
  // Closing without an open file is not an error.
  EXPECT_EQ(qeltest::firstLine(never.closeInFile()), "");

  // A load that fails after its "fmt " has grown the frame size leaves nothing to read with it.
  WaveFromBytes f(stereo16({1, 2}));
  ASSERT_EQ(f.load(), "");
  // The new format has 1024-byte frames and the 3 bytes at the end are too few for a chunk header.
  // Had the 1024 been kept after the failure, a read would work with the wrong frame size.
  EXPECT_NE(f.reload(riff(cat({fmtChunk(1, 256, 8000, 1024, 32), chunk("data", Bytes(1024, 0)), Bytes(3, 0)}))), "");
  EXPECT_EQ(f.wave.blockAlign, 4);
  // The earlier file has two channels but one pointer is passed, so the refusal must come before
  // the channels are touched.
  EXPECT_EQ(qeltest::firstLine(f.wave.readData(channels, 1, done)), kNotLoaded);
}

TEST(WaveFileRead, DataLongerThanTheStreamFailsAtTheCrossingBlock) {
  // 20000 frames declared, 10000 present: the first block reads, the second fails, without taking
  // storage for bytes the stream does not hold.
  Bytes data;
  for (int i = 0; i < 10000; ++i)
    le16(data, uint32_t(i));
  Bytes file = riff(cat({fmtChunk(1, 1, 8000, 2, 16), chunk("data", data, true, 40000)}), "WAVE", "RIFF", 4 + 24 + 8 + 40000);
  WaveFromBytes f(file);
  ASSERT_EQ(f.load(), "");
  // The count comes from the declared 40000 bytes at 2 per frame; loading does not compare it with
  // the length of the stream.
  EXPECT_EQ(f.wave.frameCount, 20000);
  int done = 0;
  std::vector<double> block(8192);
  double* first[1] = {block.data()};
  // The first block of 16384 bytes holds 8192 frames, so 8000 are served from it and 192 remain.
  // The next request needs a second block at 44 + 16384 = 16428, which would end at 32812, beyond
  // the 20044 bytes of the stream.
  ASSERT_EQ(qeltest::firstLine(f.wave.readData(first, 8000, done)), "");
  EXPECT_EQ(done, 8000);
  // Consuming the first block reads the next one, which crosses the stream's end; so does every
  // later try.
  EXPECT_EQ(qeltest::firstLine(f.wave.readData(first, 1000, done)),
            "Premature end of memory resource while reading (pos 16428, count 16384, size 20044).");
  // Still a failure and not the end of the data, since frames are declared that were never
  // delivered.
  EXPECT_EQ(readOnce(f.wave, 10), -2);

  // A huge declared size with a tiny stream allocates nothing near it.
  Bytes tiny = riff(cat({fmtChunk(1, 256, 8000, 1024, 32), chunk("data", Bytes(16, 0), true, 0x7FFFFFF0)}), "WAVE",
                    "RIFF", 4 + 24 + 8 + int64_t(0x7FFFFFF0));
  WaveFromBytes t(tiny);
  ASSERT_EQ(t.load(), "");
  std::vector<std::vector<double>> wide(256, std::vector<double>(4));
  std::vector<double*> pointers;
  for (auto& b : wide)
    pointers.push_back(b.data());
  // Searching backwards from position 0 can match just at the start, so this tests the beginning
  // of the message. The 16 bytes present are less than one frame of 1024.
  EXPECT_EQ(qeltest::firstLine(t.wave.readData(pointers.data(), 4, done)).rfind("Sample data ends early", 0), 0u);
  // One frame at most, although the header declares nearly 2 GB.
  EXPECT_LE(t.wave.frameBuffer.capacity(), 1024);
}

TEST(WaveFileRead, BufferFormChecksTheChannelBuffers) {
  WaveFromBytes f(stereo16({1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(f.load(), "");
  qel::CStructArray<qel::CBuffer<double, 48, qel::CQelMemAllocator>, 32> buffers;
  // This form has no frame count argument: the capacity of the first buffer is the number of
  // frames asked for, here 2, and the other buffers must hold at least as many.
  buffers.add().allocinit(2);
  int done = 0;
  EXPECT_EQ(qeltest::firstLine(f.wave.readData(buffers, done)), "1 channel buffers given for 2 channels.");
  buffers.add().allocinit(1);
  EXPECT_EQ(qeltest::firstLine(f.wave.readData(buffers, done)),
            "Channel buffer 1 holds 1 frames, fewer than the 2 of the first.");
  // A larger buffer than the first is accepted and does not raise the count; 2 frames are still
  // delivered.
  buffers[1].increaseCapacity(5);
  ASSERT_EQ(qeltest::firstLine(f.wave.readData(buffers, done)), "");
  EXPECT_EQ(done, 2);
  // The second frame is 3 and 4, so the two refused calls before did not consume any data.
  EXPECT_EQ(buffers[0][1], 3 / 32768.0);
  EXPECT_EQ(buffers[1][1], 4 / 32768.0);
}

TEST(WaveFileRead, LoadsByPathAndCloses) {
  qeltest::TempDir dir;
  Bytes b = stereo16({5, 6, 7, 8});
  // The temporary stream is destroyed at the end of the statement, which writes the file out and
  // closes it before it is loaded.
  std::ofstream(dir.file("a.wav"), std::ios::binary).write(reinterpret_cast<char const*>(b.data()), std::streamsize(b.size()));
  CWaveFile wave;
  // A failed open does not spoil the object; the next load uses the same one.
  EXPECT_NE(qeltest::firstLine(wave.loadFile(qel::CString(dir.file("missing.wav").c_str()))), "");
  ASSERT_EQ(qeltest::firstLine(wave.loadFile(qel::CString(dir.file("a.wav").c_str()))), "");
  // Loading by path reads through the object's own file reader. The cast gives the address of its
  // base class part, the type that inStream is compared as.
  EXPECT_EQ(wave.inStream, static_cast<qel::CPosInputStream*>(&wave.fileReader));
  EXPECT_EQ(readAll(wave), (Channels{{5 / 32768.0, 7 / 32768.0}, {6 / 32768.0, 8 / 32768.0}}));
  ASSERT_EQ(qeltest::firstLine(wave.closeInFile()), "");
  EXPECT_EQ(wave.fileReader.getDescriptor(), -1);
  EXPECT_EQ(qeltest::firstLine(wave.setSamplePos(0)), kNotLoaded);
}

// ---------------------------------------------------------------------------------------------
// The "fmt " chunk as written

TEST(WaveFileFormat, WritesTheFormatChunkByteForByte) {
  qeltest::TempDir dir;
  struct Case {
    std::string name;
    bool isFloat;
    double rate;
    int channels, blockAlign, bits;
    uint64_t mask;
    bool askExtensible;
    Bytes expected;
  };
  // The rate is stored as a whole number, and 44100.5 is expected to round up to 44101.
  Bytes stereo16Fmt = chunk("fmt ", fmtBody(1, 2, 44101, 4, 16));
  // Offset 16 is the byte rate: 8 bytes of chunk header, then 2 for the format, 2 for the channels
  // and 4 for the rate. It follows from the rounded rate, 44101 * 4 = 176404, where 44100.5 * 4
  // would be 176402. Checking it here makes sure the expected bytes say so.
  ASSERT_EQ(qel::getLE32(stereo16Fmt.data() + 16), 176404u);
  // In these cases the longer extensible form is expected for float with a channel mask, or when
  // the caller asks for it; otherwise the short form is written.
  std::vector<Case> const cases = {
      {"16-bit stereo at 44100.5 Hz", false, 44100.5, 2, 4, 16, 0, false, stereo16Fmt},
      {"float without a mask", true, 48000, 1, 4, 32, 0, false, chunk("fmt ", fmtBody(3, 1, 48000, 4, 32))},
      {"float with a mask", true, 48000, 2, 8, 32, 3, false,
       chunk("fmt ", fmtExtBody(2, 48000, 8, 32, 32, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))},
      {"20 valid bits in 24, extensible on request", false, 96000, 2, 6, 20, 0, true,
       chunk("fmt ", fmtExtBody(2, 96000, 6, 20, 20, 0, CWaveFile::KSDATAFORMAT_SUBTYPE_PCM))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveFile wave;
    wave.isFloat = c.isFloat;
    wave.sampleRate = c.rate;
    wave.channelCount = c.channels;
    wave.blockAlign = c.blockAlign;
    wave.realBits = c.bits;
    wave.channelMask = c.mask;
    std::string path = dir.file("fmt.bin");
    ASSERT_EQ(qeltest::firstLine(wave.fileWriter.open(qel::CString(path.c_str()))), "");
    ASSERT_EQ(qeltest::firstLine(wave.writeWAVEFormat(c.askExtensible)), "");
    // The bytes are read back by path, so they have to be committed first.
    ASSERT_EQ(qeltest::firstLine(wave.fileWriter.commit()), "");
    std::string written = qeltest::readFile(path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), c.expected);
    // The write position must advance by the whole chunk, header included.
    EXPECT_EQ(wave.streamPos, int64_t(c.expected.size()));
  }
}

// ---------------------------------------------------------------------------------------------
// Files written by independent programs

namespace {

// The program's path; a test without it is skipped on a developer's machine and fails in CI,
// whose set-up installs it.
std::string toolPath(char const* name) {
  std::string path = std::string("/usr/bin/") + name;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A macro, because FAIL and GTEST_SKIP return from the function they stand in; inside a helper
// they would leave the helper and the test would run on. It also declares the path variable in the
// test's own scope, so it has to stand as a statement of its own.
#define REQUIRE_TOOL(var, name)                                                                                       \
  std::string var = toolPath(name);                                                                                   \
  if (var.empty()) {                                                                                                  \
    if (std::getenv("CI"))                                                                                            \
      FAIL() << name << " is missing";                                                                                \
    GTEST_SKIP() << name << " is not installed";                                                                      \
  }

std::vector<double> readDoubles(std::string const& path) {
  std::string raw = qeltest::readFile(path);
  std::vector<double> out(raw.size() / 8);
  for (size_t i = 0; i < out.size(); ++i) {
    // Decoding from little-endian bytes gives the same value on a host of either byte order.
    uint64_t bits = qel::getLE64(reinterpret_cast<unsigned char const*>(raw.data()) + i * 8);
    std::memcpy(&out[i], &bits, 8);
  }
  return out;
}

// Loads the file and compares every sample, interleaved, with the reference decoding.
void expectSamples(std::string const& file, std::vector<double> const& reference, int64_t frames, double tolerance) {
  CWaveFile wave;
  ASSERT_EQ(qeltest::firstLine(wave.loadFile(qel::CString(file.c_str()))), "");
  EXPECT_EQ(wave.frameCount, frames);
  Channels all = readAll(wave, 3000);
  // The check stops the test before the loop below, which takes its indexes from the reference.
  ASSERT_EQ(reference.size(), size_t(frames) * all.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    // The reference is interleaved: with 2 channels, index 5 is channel 1 of frame 2.
    double ours = all[i % all.size()][i / all.size()];
    bool same = tolerance == 0 ? ours == reference[i] : std::fabs(ours - reference[i]) <= tolerance;
    // The first four differences are reported one by one and the rest are just counted, so a wrong
    // decoder does not flood the log.
    if (!same && ++mismatches < 5)
      ADD_FAILURE() << "sample " << i << ": " << ours << " vs " << reference[i];
  }
  EXPECT_EQ(mismatches, 0u);
}

} // namespace

TEST(WaveFileTools, ReadsWhatSoxWritesToTheLastBit) {
  REQUIRE_TOOL(sox, "sox");
  REQUIRE_TOOL(soxi, "soxi");
  qeltest::TempDir dir;
  struct Case {
    std::string name, file;
    std::vector<std::string> format;
    double tolerance;
  };
  // Float files pass through sox's 32-bit integer samples on decoding: equal within their step.
  std::vector<Case> const cases = {
      {"8 bits", "u8.wav", {"-c", "1", "-b", "8", "-e", "unsigned-integer"}, 0},
      {"16 bits", "s16.wav", {"-c", "2", "-b", "16"}, 0},
      {"24 bits", "s24.wav", {"-c", "2", "-b", "24"}, 0},
      {"32 bits", "s32.wav", {"-c", "1", "-b", "32", "-e", "signed-integer"}, 0},
      {"float 32", "f32.wav", {"-c", "2", "-b", "32", "-e", "floating-point"}, 1.0 / 2147483648.0},
      {"float 64", "f64.wav", {"-c", "1", "-b", "64", "-e", "floating-point"}, 1.0 / 2147483648.0},
      {"4 channels, written extensible", "c4.wav", {"-c", "4", "-b", "16"}, 0},
      {"Wave64", "s24.w64", {"-c", "2", "-b", "24"}, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.file(c.file);
    std::vector<std::string> make = {"-n", "-r", "44100"};
    make.insert(make.end(), c.format.begin(), c.format.end());
    // The length is given in samples by the s suffix. The noise may differ between runs, because
    // the reference is decoded from the very file that is tested.
    make.insert(make.end(), {file, "synth", "10007s", "whitenoise", "vol", "0.7"});
    ASSERT_EQ(qeltest::runProgram(sox, make, dir).exitCode, 0);
    auto count = qeltest::runProgram(soxi, {"-s", file}, dir);
    ASSERT_EQ(count.exitCode, 0);
    std::string raw = dir.file("decoded.f64");
    // -D turns dithering off, which would otherwise add noise to the decoded samples and break the
    // exact comparison.
    ASSERT_EQ(qeltest::runProgram(sox, {"-D", file, "-t", "f64", raw}, dir).exitCode, 0);
    expectSamples(file, readDoubles(raw), std::stoll(count.out), c.tolerance);
  }
}

TEST(WaveFileTools, ReadsWhatFfmpegWritesToTheLastBit) {
  REQUIRE_TOOL(ffmpeg, "ffmpeg");
  REQUIRE_TOOL(ffprobe, "ffprobe");
  qeltest::TempDir dir;
  struct Case {
    std::string name, file;
    std::vector<std::string> format;
  };
  std::vector<Case> const cases = {
      {"RF64 16 bits", "rf16.wav", {"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always"}},
      {"RF64 24 bits", "rf24.wav", {"-ac", "1", "-c:a", "pcm_s24le", "-rf64", "always"}},
      {"Wave64 float 64", "f64.w64", {"-ac", "2", "-c:a", "pcm_f64le", "-f", "w64"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.file(c.file);
    // A quarter of a second at 44100 Hz is 11025 samples, which the filter trims to 10007.
    std::vector<std::string> make = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "anoisesrc=d=0.25:c=white:r=44100:a=0.5:s=7", "-af", "atrim=end_sample=10007"};
    make.insert(make.end(), c.format.begin(), c.format.end());
    make.push_back(file);
    ASSERT_EQ(qeltest::runProgram(ffmpeg, make, dir).exitCode, 0);
    // For these files the duration is counted in sample frames, and the output format prints the
    // bare number, so it can be parsed directly.
    auto count = qeltest::runProgram(
        ffprobe, {"-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0", file}, dir);
    ASSERT_EQ(count.exitCode, 0);
    std::string raw = dir.file("decoded.f64");
    ASSERT_EQ(
        qeltest::runProgram(ffmpeg, {"-v", "error", "-y", "-i", file, "-f", "f64le", "-c:a", "pcm_f64le", raw}, dir).exitCode,
        0);
    // A tolerance of 0 demands equal values, also for the 64-bit float file.
    expectSamples(file, readDoubles(raw), std::stoll(count.out), 0);
  }
}
