// Writing sound files: headers and metadata byte for byte, the dither against a plain reference
// of its generator and conversion, the finishing of a file, the metadata read back by the chunk
// walk, and written files opened by independent programs (Python's wave module, sox, ffprobe).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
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

// ---------------------------------------------------------------------------------------------
// Plain reference forms

// The universal generator of Marsaglia and Zaman as published, indices from 1.
struct Ranmar {
  // Entry 0 is unused so the indices match the published 1-based form. The seeding fills each of
  // the 97 entries with a 24-bit fraction below 1.
  double u[98];
  double c, cd, cm;
  int i97, j97;

  // Splits the two seeds into four small starting values. The test seeds 1802 and 9373 give i, j,
  // k, l = 12, 34, 56, 78. Seeds must not be negative, since the remainders would then leave the
  // ranges the mixing below expects; seeded() guards against that.
  Ranmar(int ij, int kl) {
    int i = ((ij / 177) % 177) + 2, j = (ij % 177) + 2, k = ((kl / 169) % 178) + 1, l = kl % 169;
    for (int ii = 1; ii <= 97; ++ii) {
      double s = 0.0, t = 0.5;
      // Builds the entry bit by bit from the top: t is the weight of the current bit, 0.5 first
      // and 2^-24 last, so sums and differences of entries stay exact in a double.
      for (int jj = 1; jj <= 24; ++jj) {
        int m = (((i * j) % 179) * k) % 179;
        i = j;
        j = k;
        k = m;
        l = (53 * l + 1) % 169;
        // One bit per pass, taken from the product of the two small generators: the bit is set
        // when the product modulo 64 falls in the upper half.
        if (((l * m) % 64) >= 32)
          s = s + t;
        t = 0.5 * t;
      }
      u[ii] = s;
    }
    // The second generator also works in 24-bit fractions: it starts at c, steps down by cd and
    // wraps by cm.
    c = 362436.0 / 16777216.0;
    cd = 7654321.0 / 16777216.0;
    cm = 16777213.0 / 16777216.0;
    // The two read positions start 64 entries apart. next() moves both down by one, so the
    // distance around the table stays fixed.
    i97 = 97;
    j97 = 33;
  }

  // Combines two sequences: a difference of two table entries, which replaces one of them, and the
  // counter c. Both are reduced by wrapping at 1 or cm, so the order of updates matters: the table
  // keeps the value from before c is subtracted.
  double next() {
    double uni = u[i97] - u[j97];
    // A difference of exactly zero wraps too and is stored as 1.0, not 0.
    if (uni <= 0.0)
      uni += 1.0;
    u[i97] = uni;
    i97--;
    if (i97 == 0)
      i97 = 97;
    j97--;
    if (j97 == 0)
      j97 = 97;
    // First call, in units of 2^-24: 362436 - 7654321 = -7291885, and adding 16777213 gives
    // 9485328.
    c -= cd;
    if (c < 0.0)
      c += cm;
    uni -= c;
    if (uni < 0.0)
      uni += 1.0;
    return uni;
  }
};

// Maps one 32-bit seed to the generator's two. 12345 gives ij = 12345, kl = 0; 0x7FFFFFFF gives ij
// = 6013, kl = 8382.
Ranmar seeded(int32_t seed) {
  int ij = seed % 31329, kl = (seed / 31329) % 30082;
  // C++ remainders take the sign of the dividend, so a negative seed shows up as a negative ij or
  // kl and falls back to the fixed pair. -31329 has ij = 0 and is caught by kl = -1.
  if (ij < 0 || kl < 0)
    return Ranmar(1802, 9373);
  return Ranmar(ij, kl);
}

// One stored integer sample as the writer must produce it.
long long referenceSample(Ranmar& r, double x, int container, int valid) {
  // Both draws are taken before the sample is looked at, so a NaN or clipped sample uses up the
  // same two numbers as any other and the later samples stay in step with the writer.
  double u1 = r.next(), u2 = r.next();
  // The sum of two uniform draws gives triangular dither around zero. The factor 2^24 / (2^24 - 1)
  // maps two draws of the largest 24-bit fraction to exactly +1, so the dither reaches from -1 to
  // +1 step of the valid bits. An x of 0.25 with 16 valid bits is 8192 steps before the dither.
  double v = (u1 + u2) * 16777216.0 / 16777215.0 - 1.0 + x * std::ldexp(1.0, valid - 1);
  // Rounding happens in steps of the valid bits, halves away from zero. The result is then moved
  // to the top of the container: 20 valid bits in 24 multiply it by 16.
  double q = std::round(v) * std::ldexp(1.0, container - valid);
  // The limits are those of the container, not of the valid bits. Full scale with 20 bits in 24
  // gives 524288 * 16 = 8388608 and is cut to 8388607, whose low four bits are not zero.
  double top = std::ldexp(1.0, container - 1) - 1, bottom = -std::ldexp(1.0, container - 1);
  // NaN must be caught first: both comparisons below are false for it, and converting it to an
  // integer is undefined.
  if (std::isnan(q))
    return 0;
  return (long long)(q > top ? top : q < bottom ? bottom : q);
}

// The stored integer samples of a data chunk, interleaved.
std::vector<long long> storedSamples(Bytes const& data, int container) {
  std::vector<long long> out;
  int const bytes = container / 8;
  // Stops before an incomplete sample at the end, so a wrong data length shows up as a wrong
  // sample count in the callers.
  for (size_t i = 0; i + size_t(bytes) <= data.size(); i += size_t(bytes)) {
    unsigned char const* p = data.data() + i;
    switch (container) {
    case 8:
      // 8-bit samples are stored unsigned with silence at 128; taking 128 off gives the same
      // signed scale as the wider containers.
      out.push_back(int(p[0]) - 128);
      break;
    case 16:
      out.push_back(int16_t(qel::getLE16(p)));
      break;
    case 24:
      // The three bytes go to the top of a 32-bit word so that the sample's sign bit becomes the
      // word's. The low byte is zero, so the division is exact: FF FF FF becomes 0xFFFFFF00 =
      // -256, then -1.
      out.push_back((int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 256);
      break;
    default:
      out.push_back(int32_t(qel::getLE32(p)));
      break;
    }
  }
  return out;
}

Bytes fileBytes(std::string const& path) {
  std::string s = qeltest::readFile(path);
  return Bytes(s.begin(), s.end());
}

// The body of the first chunk with the id at the top level of a RIFF file (empty when none).
Bytes chunkBody(Bytes const& file, char const* id, size_t* offset = nullptr) {
  // Skips the 12 bytes of the RIFF header: id, size and form type. An empty result can also mean a
  // chunk with an empty body; the offset is written only when the id was found.
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    uint32_t size = qel::getLE32(file.data() + pos + 4);
    if (std::memcmp(file.data() + pos, id, 4) == 0) {
      // The offset is that of the chunk's header; its body starts 8 bytes later.
      if (offset)
        *offset = pos;
      // The end is cut to the file's size, so a chunk that declares more than the file holds
      // yields what is there.
      return Bytes(file.begin() + long(pos + 8), file.begin() + long(std::min(file.size(), pos + 8 + size)));
    }
    // Chunks start on even offsets: an odd size is followed by a pad byte that the size does not
    // count.
    pos += 8 + size + (size & 1);
  }
  return {};
}

// Sets the format fields that the writer takes from the object. The block align is derived, for
// example 2 * 24 / 8 = 6, so a test that wants a contradictory one must set it afterwards.
void setFormat(CWaveFile& w, bool isFloat, int channels, int container, int valid, double rate = 44100,
               uint64_t mask = 0) {
  w.isFloat = isFloat;
  w.channelCount = channels;
  w.physicalBits = container;
  w.realBits = valid;
  w.blockAlign = channels * container / 8;
  w.sampleRate = rate;
  w.channelMask = mask;
}

// Writes the channels (all of one length) in the given pieces and finishes the file.
std::string writeFile(CWaveFile& w, std::string const& path, std::vector<std::vector<double>> const& channels,
                      std::vector<int> pieces = {}) {
  // The order is open, write, finish, and the first failing step ends it. An empty string means
  // success.
  std::string err = qeltest::firstLine(w.saveFile(qel::CString(path.c_str())));
  if (!err.empty())
    return err;
  // With no channels at all this gives one piece of 0 frames, which yields a file with headers and
  // an empty data chunk whatever channel count the object has.
  int frames = channels.empty() ? 0 : int(channels[0].size());
  if (pieces.empty())
    pieces = {frames};
  int at = 0;
  // The pieces should add up to no more than the frame count, since nothing here checks the
  // pointers against the end of the vectors.
  for (int n : pieces) {
    // The pointers are rebuilt for each piece because every channel has to advance by the frames
    // already written.
    std::vector<double const*> pointers;
    for (auto const& c : channels)
      pointers.push_back(c.data() + at);
    err = qeltest::firstLine(w.writeData(pointers.data(), n));
    if (!err.empty())
      return err;
    at += n;
  }
  return qeltest::firstLine(w.finalize());
}

// The fixed default seed makes the input repeatable between runs. The distribution's exact values
// may differ between standard libraries, so tests compare with computed references and not with
// stored numbers.
std::vector<std::vector<double>> noise(int channels, int frames, double amplitude, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<std::vector<double>> out(size_t(channels), std::vector<double>(size_t(frames), 0.0));
  for (auto& c : out)
    for (auto& x : c)
      x = d(rng);
  return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Headers and samples

TEST(WaveFileWrite, WritesHeadersByteForByte) {
  qeltest::TempDir dir;
  struct Case {
    std::string name;
    bool isFloat;
    int channels, container, valid;
    double rate;
    uint64_t mask;
    Bytes expected;
  };
  // The first case has a fractional rate: the 32-bit header field takes 44100.5 rounded to 44101.
  // The two float cases differ in the mask: without one the plain format tag 3 is enough, with one
  // the extended format body with the float sub-format is expected.
  std::vector<Case> const cases = {
      {"16-bit stereo at 44100.5 Hz", false, 2, 16, 16, 44100.5, 0, riff(cat({fmtChunk(1, 2, 44101, 4, 16), chunk("data", {})}))},
      {"float without a mask", true, 1, 32, 32, 48000, 0, riff(cat({fmtChunk(3, 1, 48000, 4, 32), chunk("data", {})}))},
      {"float with a mask", true, 2, 32, 32, 48000, 3,
       riff(cat({chunk("fmt ", fmtExtBody(2, 48000, 8, 32, 32, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)),
                 chunk("data", {})}))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveFile w;
    setFormat(w, c.isFloat, c.channels, c.container, c.valid, c.rate, c.mask);
    std::string path = dir.file("h.wav");
    ASSERT_EQ(writeFile(w, path, {}), "");
    EXPECT_EQ(fileBytes(path), c.expected);
  }
  // The path is reused, so the file now holds the last case, the one with the extended format
  // body.
  Bytes extensible = fileBytes(dir.file("h.wav"));
  // The extended body has 40 bytes, which puts the data chunk at 12 + 8 + 40 = 60.
  EXPECT_EQ(std::string(extensible.begin() + 60, extensible.begin() + 64), "data");
  // Bytes per second, at offset 8 of the format body (12 + 8 + 8 = 28): 48000 frames of 2 * 4
  // bytes.
  EXPECT_EQ(qel::getLE32(extensible.data() + 28), 48000u * 8);
}

TEST(WaveFileWrite, RefusesFormatsNoReaderTakesBeforeCreatingAFile) {
  qeltest::TempDir dir;
  struct Case {
    std::string name;
    bool isFloat;
    int channels, container, valid, blockAlign;
    double rate;
    std::string error;
  };
  // Each case should fail for the reason it names, so the other fields agree with each other: 257
  // channels of 16 bits come with the matching block align of 514, and two 12-bit channels with 3.
  // The rate 2^32 is the first whole number that the 32-bit header field cannot hold.
  std::vector<Case> const cases = {
      {"no channels", false, 0, 16, 16, 0, 44100, "Unsupported channel count '0'."},
      {"257 channels", false, 257, 16, 16, 514, 44100, "Unsupported channel count '257'."},
      {"block align that does not hold the channels", false, 2, 16, 16, 3, 44100,
       "Block align 3 does not hold 2 channels of 16 bits."},
      {"12-bit container", false, 2, 12, 12, 3, 44100, "Unsupported physical bit depth '12'."},
      {"valid bits above the container", false, 1, 16, 24, 2, 44100,
       "Real bit depth '24' cannot be higher than physical bit depth '16'."},
      {"float 16", true, 1, 16, 16, 2, 44100, "Unsupported IEEE floating point bit depth '16'."},
      {"rate 0", false, 1, 16, 16, 2, 0, "Unsupported sample rate '0.000'."},
      {"rate NaN", false, 1, 16, 16, 2, std::nan(""), "Unsupported sample rate 'NaN'."},
      {"rate 2^32", false, 1, 16, 16, 2, 4294967296.0, "Unsupported sample rate '4294967296.000'."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveFile w;
    setFormat(w, c.isFloat, c.channels, c.container, c.valid, c.rate);
    // Replaces the value derived by setFormat, which would agree with the other fields and hide
    // the block align case.
    w.blockAlign = c.blockAlign;
    EXPECT_EQ(qeltest::firstLine(w.saveFile(qel::CString(dir.file("x.wav").c_str()))), c.error);
    // The checks must come before any file is made, temporary ones included.
    EXPECT_TRUE(qeltest::entries(dir.path()).empty());
    // A refused saveFile leaves the object closed. The error about the missing file has to come
    // first, so the null channel pointer is not expected to matter.
    double const* none[1] = {nullptr};
    EXPECT_EQ(qeltest::firstLine(w.writeData(none, 1)), "No sound file is open for writing.");
    EXPECT_EQ(qeltest::firstLine(w.finalize()), "No sound file is open for writing.");
  }
}

// Drives the class's own generator, not the reference struct above, with the known seeds: 20000
// draws are thrown away and the next six are compared.
TEST(WaveFileWrite, RanmarPassesItsPublishedSelfTest) {
  CWaveFile::CRanmarState s;
  s.init(1802, 9373);
  for (int i = 0; i < 20000; ++i)
    s.draw();
  std::vector<double> next;
  // Draws are multiples of 2^-24, so scaling by 2^24 gives whole numbers that can be compared
  // exactly.
  for (int i = 0; i < 6; ++i)
    next.push_back(s.draw() * 16777216.0);
  EXPECT_EQ(next, (std::vector<double>{6533892, 14220222, 7275067, 6172232, 8354498, 10633180}));
}

TEST(WaveFileWrite, DithersEverySampleAsTheReference) {
  qeltest::TempDir dir;
  struct Case {
    int container, valid;
  };
  // An amplitude of 1.2 puts about one sample in six beyond full scale, so clipping is covered in
  // every format along with ordinary values.
  auto input = noise(2, 10000, 1.2);
  // Values at and beyond full scale clip; a few exact ones.
  input[0][0] = 1.0;
  input[0][1] = -1.0;
  input[1][2] = 0.0;
  input[1][3] = 1e300;
  input[1][4] = -INFINITY;
  // The last two cases have fewer valid bits than the container. With 1 valid bit in 16 the steps
  // are 32768 apart, so the possible stored values are -32768, 0 and 32767.
  for (Case c : {Case{8, 8}, Case{16, 16}, Case{24, 24}, Case{32, 32}, Case{24, 20}, Case{16, 1}}) {
    SCOPED_TRACE(std::to_string(c.valid) + " valid bits in " + std::to_string(c.container));
    // The seeds cover the plain case, the negative fallback, and the wrap: for 0x7FFFFFFF the
    // second channel's seed becomes the most negative integer and takes the fallback as well.
    for (int32_t seed : {12345, -7, 0x7FFFFFFF}) {
      CWaveFile w;
      setFormat(w, false, 2, c.container, c.valid);
      // The seed counter is static and shared by all objects, so it has to be set before each file
      // for the reference to match.
      CWaveFile::rndinit = seed;
      std::string path = dir.file("d.wav");
      ASSERT_EQ(writeFile(w, path, input), "");
      // Channel c takes seed + c; the counter then stands past them.
      EXPECT_EQ(CWaveFile::rndinit.load(), int32_t(uint32_t(seed) + 2));
      // Two channels of 10000 frames give 20000 interleaved samples.
      std::vector<long long> stored = storedSamples(chunkBody(fileBytes(path), "data"), c.container);
      ASSERT_EQ(stored.size(), 20000u);
      // One reference generator per channel, as in the writer. The addition is done unsigned
      // because a signed overflow at 0x7FFFFFFF would be undefined.
      std::vector<Ranmar> refs = {seeded(seed), seeded(int32_t(uint32_t(seed) + 1))};
      size_t mismatches = 0;
      long long clips = 0;
      for (size_t i = 0; i < stored.size(); ++i) {
        size_t ch = i % 2;
        double x = input[ch][i / 2];
        long long expected = referenceSample(refs[ch], x, c.container, c.valid);
        // Every mismatch is counted, but only the first four are printed; the check after the loop
        // fails the test for any number of them.
        if (stored[i] != expected && ++mismatches < 5)
          ADD_FAILURE() << "sample " << i << " of " << x << ": " << stored[i] << " vs " << expected;
        double top = std::ldexp(1.0, c.container - 1);
        // Counts samples that ended on a limit of the container, whether they were cut or arrived
        // there by rounding.
        bool clipped = expected == (long long)top - 1 || expected == -(long long)top;
        clips += clipped ? 1 : 0;
        // Below the valid bits the container holds zeros, but for the container's maximum.
        if (c.valid < c.container && expected != (long long)top - 1) {
          // With 20 bits in 24 the stored value must be a multiple of 16, with 1 bit in 16 a
          // multiple of 32768. The test for zero also holds for negative samples.
          ASSERT_EQ(stored[i] % (1LL << (c.container - c.valid)), 0) << stored[i];
        }
      }
      EXPECT_EQ(mismatches, 0u);
      EXPECT_GT(w.clipCount, 0);
      // A sample may land exactly on the limit without being clipped, so the number of samples at
      // the limits is only an upper bound.
      EXPECT_LE(w.clipCount, clips);
    }
  }
}

TEST(WaveFileWrite, SplitWritesGiveTheSameFile) {
  qeltest::TempDir dir;
  auto input = noise(3, 20000, 0.9);
  Bytes whole;
  // All three splits add up to 20000 frames. The second one ends its pieces at 1, 8192, 8193 and
  // 16385 frames, at and just past multiples of 8192.
  for (std::vector<int> pieces : {std::vector<int>{20000}, {1, 8191, 1, 8192, 3615}, {4096, 4096, 4096, 4096, 3616}}) {
    CWaveFile w;
    setFormat(w, false, 3, 24, 24);
    // Without resetting the counter each file would start from later seeds, get other dither and
    // differ from the first.
    CWaveFile::rndinit = 99;
    ASSERT_EQ(writeFile(w, dir.file("s.wav"), input, pieces), "");
    Bytes got = fileBytes(dir.file("s.wav"));
    // The file written in one piece becomes the reference for the others.
    if (whole.empty())
      whole = got;
    else
      EXPECT_EQ(got, whole);
  }
}

TEST(WaveFileWrite, ClipsCountsAndStoresEdgeValues) {
  qeltest::TempDir dir;
  struct Case {
    std::string name;
    bool isFloat;
    int container, valid;
    double x;
    std::vector<long long> allowed;  // integer output: the only stored values
    bool allClip;
    // The largest magnitude among clipped inputs, taken before dither and scaling: -2.0 gives 2.0.
    // NaN counts as clipped but leaves the peak at 0.
    double peak;
  };
  double const nan = std::nan("");
  // Silence can become -1, 0 or 1 because the dither spans one step each way. Full scale in 16
  // bits is 32768 plus dither, so each result is 32767, yet allClip is false: where the dither
  // rounds down to 32767 nothing is cut.
  std::vector<Case> const cases = {
      {"silence in 16 bits", false, 16, 16, 0.0, {-1, 0, 1}, false, 0.0},
      {"full scale in 16 bits", false, 16, 16, 1.0, {32767}, false, 1.0},
      {"-2 in 24 bits", false, 24, 24, -2.0, {-8388608}, true, 2.0},
      {"NaN in 16 bits", false, 16, 16, nan, {0}, true, 0.0},
      {"1e300 in 32 bits", false, 32, 32, 1e300, {2147483647}, true, 1e300},
      {"silence in 8 bits", false, 8, 8, 0.0, {-1, 0, 1}, false, 0.0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveFile w;
    setFormat(w, c.isFloat, 1, c.container, c.valid);
    // A constant input over 3000 frames lets the dither vary while the sample stays the same.
    ASSERT_EQ(writeFile(w, dir.file("e.wav"), {std::vector<double>(3000, c.x)}), "");
    auto stored = storedSamples(chunkBody(fileBytes(dir.file("e.wav")), "data"), c.container);
    ASSERT_EQ(stored.size(), 3000u);
    for (long long s : stored)
      ASSERT_NE(std::find(c.allowed.begin(), c.allowed.end(), s), c.allowed.end()) << s;
    if (c.allClip) {
      EXPECT_EQ(w.clipCount, 3000);
    }
    EXPECT_EQ(w.clipPeak, c.peak);
  }
  // Full scale clips wherever the dither rounds up (most of the time), but always stores the top.
  {
    CWaveFile w;
    setFormat(w, false, 1, 16, 16);
    ASSERT_EQ(writeFile(w, dir.file("e.wav"), {std::vector<double>(3000, 1.0)}), "");
    // The sample is cut when the dither is at least -0.5, which for the triangular shape is 7 of 8
    // samples, about 2625 of 3000. The bounds are wide because the seed is whatever the shared
    // counter has reached.
    EXPECT_GT(w.clipCount, 1000);
    EXPECT_LT(w.clipCount, 3000);
  }
  // Floats are stored as they come, and nothing is counted.
  for (int bits : {32, 64}) {
    CWaveFile w;
    setFormat(w, true, 1, bits, bits);
    // The values lie beyond full scale on purpose and are exact in 32-bit floats too, so both
    // widths must return them unchanged.
    ASSERT_EQ(writeFile(w, dir.file("f.wav"), {{1.5, -3.25, 0.0}}), "");
    EXPECT_EQ(w.clipCount, 0);
    EXPECT_EQ(w.clipPeak, 0.0);
    CWaveFile r;
    ASSERT_EQ(qeltest::firstLine(r.loadFile(qel::CString(dir.file("f.wav").c_str()))), "");
    std::vector<double> got(3);
    double* channels[1] = {got.data()};
    int done = 0;
    ASSERT_EQ(qeltest::firstLine(r.readData(channels, 3, done)), "");
    EXPECT_EQ(got, (std::vector<double>{1.5, -3.25, 0.0}));
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata as written

namespace {

// Adds a point in the data chunk and returns the stored entry for further changes. A length of 0
// makes a plain point; any other length makes a region, which also gets an "ltxt" chunk.
CWaveFile::CCuePoint& addCue(CWaveFile& w, long long id, long long position, char const* label, long long length = 0) {
  CWaveFile::CCuePoint& p = w.cuePoints.add();
  p.id = id;
  p.position = position;
  p.chunkType = qel::makeTag('d', 'a', 't', 'a');
  p.length = length;
  p.label = label;
  return p;
}

// A file of two 16-bit mono frames with the object's metadata.
Bytes writtenWithMetadata(CWaveFile& w, qeltest::TempDir const& dir) {
  // Two frames are 4 data bytes, so no pad byte is needed and the metadata starts at 44 + 4 = 48.
  setFormat(w, false, 1, 16, 16);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
  EXPECT_EQ(writeFile(w, dir.file("m.wav"), {{0.0, 0.0}}), "");
  return fileBytes(dir.file("m.wav"));
}

// The expected label chunk: id, text and a closing zero. An empty text still has the zero, so its
// size is 5.
Bytes labl(uint32_t id, std::string const& text) {
  Bytes b;
  le32(b, id);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return chunk("labl", b);
}

Bytes infoItem(char const* id, std::string const& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return chunk(id, b);
}

} // namespace

TEST(WaveFileMetadata, WritesCuePointsAndLabelsByteForByte) {
  qeltest::TempDir dir;
  CWaveFile w;
  addCue(w, 1, 10, "A");
  addCue(w, 2, 20, "");
  addCue(w, 7, 30, "Hello");
  Bytes file = writtenWithMetadata(w, dir);

  Bytes cue;
  le32(cue, 3);
  // Each record is 24 bytes and carries the position twice, as the play order position and as the
  // sample offset; the chunk and block starts stay 0.
  for (auto [id, pos] : {std::pair<uint32_t, uint32_t>{1, 10}, {2, 20}, {7, 30}}) {
    le32(cue, id);
    le32(cue, pos);
    tag(cue, "data");
    le32(cue, 0);
    le32(cue, 0);
    le32(cue, pos);
  }
  Bytes adtl;
  tag(adtl, "adtl");
  append(adtl, cat({labl(1, "A"), labl(2, ""), labl(7, "Hello")}));
  Bytes expected = riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", Bytes(4, 0)), chunk("cue ", cue), chunk("LIST", adtl)}));
  // The sizes must agree before the slices below are taken, or their iterators could run past the
  // end.
  ASSERT_EQ(file.size(), expected.size());
  // The samples are dithered silence: compare around them.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), Bytes(expected.begin(), expected.begin() + 44));
  EXPECT_EQ(Bytes(file.begin() + 48, file.end()), Bytes(expected.begin() + 48, expected.end()));
  // The cue chunk starts at 48, so its size is at 52: 4 bytes of count and 3 * 24 of records make
  // 76.
  EXPECT_EQ(qel::getLE32(file.data() + 52), 76u);
  // The list's size counts its type, the sub-chunk headers and their pad bytes: 4 + (8 + 6) + (8 +
  // 5 + 1) + (8 + 10) = 50.
  EXPECT_EQ(qel::getLE32(file.data() + 52 + 4 + 76 + 4), 50u);

  // A region's "ltxt" comes before all labels.
  CWaveFile r;
  addCue(r, 1, 10, "A");
  addCue(r, 2, 20, "B", 1000);
  // A label in 32-bit characters has no byte form: it is written empty.
  addCue(r, 3, 30, "").label.forceWideCharNoCheck();
  // The euro sign does not fit in 8 bits, which makes the label one that cannot be written as
  // bytes.
  r.cuePoints[2].label += 0x20AC;
  Bytes withRegion = writtenWithMetadata(r, dir);
  size_t at = 0;
  Bytes list = chunkBody(withRegion, "LIST", &at);
  Bytes ltxt;
  // Cue id, region length and purpose fill 12 bytes; the resize adds the other 8 as zeros.
  le32(ltxt, 2);
  le32(ltxt, 1000);
  tag(ltxt, "rgn ");
  ltxt.resize(20);
  Bytes expectedList;
  tag(expectedList, "adtl");
  // Points 1 and 3 have length 0 and so get no "ltxt".
  append(expectedList, cat({chunk("ltxt", ltxt), labl(1, "A"), labl(2, "B"), labl(3, "")}));
  EXPECT_EQ(list, expectedList);
}

TEST(WaveFileMetadata, WritesInfoTextsAndSamplerByteForByte) {
  qeltest::TempDir dir;
  {
    CWaveFile w;
    w.infoICMT = "abc";
    w.infoINAM = "Hi";
    w.infoItems[qel::CString("IART")] = "Me";
    w.infoItems[qel::CString("ICRD")] = "2026";
    // Empty texts, ids that are not four characters long and texts with wide characters are left
    // out altogether. This differs from labels, where a wide text is written as an empty one.
    w.infoItems[qel::CString("IAAA")] = "";
    w.infoItems[qel::CString("TOOLONG")] = "left out";
    qel::CString wide;
    wide += 0x20AC;
    w.infoICOP = wide;
    Bytes list = chunkBody(writtenWithMetadata(w, dir), "LIST");
    Bytes expected;
    tag(expected, "INFO");
    // The name comes before the comment although the comment was set first; the free items follow
    // in the order they were added.
    append(expected, cat({infoItem("INAM", "Hi"), infoItem("ICMT", "abc"), infoItem("IART", "Me"), infoItem("ICRD", "2026")}));
    EXPECT_EQ(list, expected);
    // Both come to 12 bytes in different ways: "Hi" is 8 + 2 + 1 and a pad byte, "abc" is 8 + 3 +
    // 1 without one.
    EXPECT_EQ(infoItem("INAM", "Hi").size(), 12u);
    EXPECT_EQ(infoItem("ICMT", "abc").size(), 12u);
  }
  {
    // No text: no INFO list, and the file ends after the data.
    CWaveFile w;
    w.infoINAM = "";
    Bytes file = writtenWithMetadata(w, dir);
    // 44 bytes of headers and 4 of samples; the RIFF size leaves out its own 8-byte header and is
    // 40.
    EXPECT_EQ(file.size(), 48u);
    EXPECT_EQ(qel::getLE32(file.data() + 4), 40u);
  }
  for (int dataBytes : {0, 3}) {
    CWaveFile w;
    w.sampler = std::make_unique<CWaveFile::CSamplerInfo>();
    w.sampler->manufacturer = 0x01000047;
    w.sampler->midiUnityNote = 60;
    for (int i = 0; i < 2; ++i) {
      CWaveFile::CSampleLoop& l = w.sampler->loops.add();
      l.cueId = i;
      l.start = 100 * i;
      l.end = 100 * i + 50;
      // The largest unsigned 32-bit value must be stored as it is.
      l.playCount = 0xFFFFFFFFLL;
    }
    if (dataBytes)
      std::memcpy(w.sampler->samplerData.allocinit(dataBytes), "xyz", 3);
    Bytes file = writtenWithMetadata(w, dir);
    size_t at = 0;
    Bytes body = chunkBody(file, "smpl", &at);
    // The fixed part has 36 bytes and each loop 24, so two loops make 84, or 87 with the three
    // extra bytes.
    EXPECT_EQ(qel::getLE32(file.data() + at + 4), uint32_t(84 + dataBytes));
    Bytes expected;
    // Nine 32-bit fields; the last two are the number of loops and the number of sampler data
    // bytes.
    for (uint32_t v : {0x01000047u, 0u, 0u, 60u, 0u, 0u, 0u, 2u, uint32_t(dataBytes)})
      le32(expected, v);
    for (int i = 0; i < 2; ++i)
      for (uint32_t v : {uint32_t(i), 0u, uint32_t(100 * i), uint32_t(100 * i + 50), 0u, 0xFFFFFFFFu})
        le32(expected, v);
    if (dataBytes)
      expected.insert(expected.end(), {'x', 'y', 'z'});
    EXPECT_EQ(body, expected);
    // The pad byte follows odd sampler data and ends the file.
    EXPECT_EQ(file.size(), at + 8 + expected.size() + (dataBytes & 1));
  }
}

TEST(WaveFileMetadata, CarriesCuePointsLoopsAndTextsOverWithTheRate) {
  CWaveFile from;
  from.sampleRate = 88200;
  addCue(from, 1, 3, "three");
  addCue(from, 2, 5, "");
  addCue(from, 3, 44100, "", 1001);
  CWaveFile to;
  to.sampleRate = 44100;
  addCue(to, 9, 9, "gone");
  to.sampler = std::make_unique<CWaveFile::CSamplerInfo>();
  to.sampler->loops.add().end = 77;
  to.inheritCuePoints(from);
  // The points are replaced, not merged: the target's own point is gone.
  ASSERT_EQ(to.cuePoints.getCount(), 3);
  // At half the rate 3 becomes 1.5 and is rounded to 2, and 5 becomes 2.5 and is rounded to 3:
  // halves go up, not to the nearest even number. The length 1001 becomes 500.5 and then 501 by
  // the same rule.
  EXPECT_EQ(to.cuePoints[0].position, 2);
  EXPECT_EQ(to.cuePoints[1].position, 3);
  EXPECT_EQ(to.cuePoints[2].position, 22050);
  EXPECT_EQ(to.cuePoints[2].length, 501);
  EXPECT_EQ(qeltest::text(to.cuePoints[0].label), "three");
  // The other file has no sampler record: ours stays.
  ASSERT_TRUE(to.sampler);
  EXPECT_EQ(to.sampler->loops[0].end, 77);

  CWaveFile hi;
  hi.sampleRate = 96000;
  hi.sampler = std::make_unique<CWaveFile::CSamplerInfo>();
  hi.sampler->loops.add();
  hi.sampler->loops[0].start = 3;
  hi.sampler->loops[0].end = 99;
  hi.sampler->loops[0].playCount = 4;
  CWaveFile lo;
  lo.sampleRate = 48000;
  lo.inheritCuePoints(hi);
  ASSERT_TRUE(lo.sampler);
  // Loop bounds scale like cue positions, 3 to 2 and 99 to 50, while the play count is not a
  // position and stays.
  EXPECT_EQ(lo.sampler->loops[0].start, 2);
  EXPECT_EQ(lo.sampler->loops[0].end, 50);
  EXPECT_EQ(lo.sampler->loops[0].playCount, 4);
  // The sampler record is copied: scaling the target's loops must not change the source's.
  EXPECT_EQ(hi.sampler->loops[0].end, 99);

  // From a rate of 0 positions are copied unchanged.
  CWaveFile zero;
  addCue(zero, 1, 12345, "");
  CWaveFile any;
  any.sampleRate = 44100;
  any.inheritCuePoints(zero);
  EXPECT_EQ(any.cuePoints[0].position, 12345);

  CWaveFile texts;
  texts.infoINAM = "name";
  texts.infoItems[qel::CString("IART")] = "artist";
  CWaveFile copy;
  copy.infoItems[qel::CString("ISFT")] = "gone";
  copy.inheritInfo(texts);
  EXPECT_EQ(qeltest::text(copy.infoINAM), "name");
  // The list is replaced as a whole, so an item that only the target had disappears.
  EXPECT_EQ(copy.infoItems.getCount(), 1);
  EXPECT_EQ(qeltest::text(copy.infoItems[qel::CString("IART")]), "artist");
}

// ---------------------------------------------------------------------------------------------
// Metadata as read by the chunk walk

namespace {

// Keeps the bytes, the reader over them and the wave object together. The order of the members
// matters: the reader is built from the bytes' buffer, so they must be declared first, and on
// destruction the wave goes before the reader it was loaded from.
struct MemoryWave {
  explicit MemoryWave(Bytes b) : bytes(std::move(b)), reader(bytes.data(), int(bytes.size())) {}
  std::string load() { return qeltest::firstLine(wave.loadFile(&reader)); }
  Bytes bytes;
  qel::CMemoryReader reader;
  CWaveFile wave;
};

// Builds records whose position is ten times the id. The type names the chunk that a record points
// into, so tests can give one other than "data".
Bytes cueChunk(std::vector<std::pair<uint32_t, char const*>> const& records) {
  Bytes b;
  le32(b, uint32_t(records.size()));
  for (auto const& [id, type] : records) {
    le32(b, id);
    le32(b, id * 10);
    tag(b, type);
    le32(b, 0);
    le32(b, 0);
    le32(b, id * 10);
  }
  return chunk("cue ", b);
}

Bytes list(char const* type, Bytes const& subChunks) {
  Bytes b;
  tag(b, type);
  append(b, subChunks);
  return chunk("LIST", b);
}

// Puts the metadata behind two frames of samples in the given order, which matters where a label
// comes before its cue chunk.
Bytes withData(std::initializer_list<Bytes> metadata) {
  Bytes all = cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", pcm16({1, 2}))});
  for (auto const& m : metadata)
    append(all, m);
  return riff(all);
}

// Unlike labl() this adds no closing zero, so a test controls the exact size and ending of the
// text.
Bytes rawLabl(uint32_t id, Bytes text) {
  Bytes b;
  le32(b, id);
  append(b, text);
  return chunk("labl", b);
}

} // namespace

TEST(WaveFileMetadata, ReadsLabelsRegionsAndCuePoints) {
  Bytes five = {'H', 'e', 'l', 'l', 'o'};
  Bytes fiveZero = cat({five, Bytes{0}});
  Bytes ltxt;
  le32(ltxt, 2);
  le32(ltxt, 500);
  tag(ltxt, "rgn ");
  ltxt.resize(20);
  Bytes ltxtOther = ltxt;
  std::memcpy(ltxtOther.data() + 8, "note", 4);
  // The two cuts lie on either side of the smallest size accepted for a region. Both still hold
  // the id, length and purpose, which end at byte 12.
  Bytes ltxt13(ltxt.begin(), ltxt.begin() + 13);
  Bytes ltxt14(ltxt.begin(), ltxt.begin() + 14);

  struct Case {
    std::string name;
    Bytes file;
    std::vector<std::string> labels;
    std::vector<long long> lengths;
  };
  // Labels and regions attach to a point already read with the same id, and to the first one if
  // the id occurs twice. A label with no such point is dropped, as when its record pointed into
  // "slnt". Sizes 10 and 9 both give "Hello": the closing zero may be missing.
  std::vector<Case> const cases = {
      {"labl of size 10", withData({cueChunk({{1, "data"}}), list("adtl", rawLabl(1, fiveZero))}), {"Hello"}, {0}},
      {"labl of size 9 without its zero", withData({cueChunk({{1, "data"}}), list("adtl", rawLabl(1, five))}), {"Hello"}, {0}},
      {"labl of size 4 and 5 change nothing",
       withData({cueChunk({{1, "data"}}), list("adtl", cat({rawLabl(1, {}), rawLabl(1, {'X'})}))}), {""}, {0}},
      {"labl before the cue chunk is dropped", withData({list("adtl", rawLabl(1, fiveZero)), cueChunk({{1, "data"}})}), {""}, {0}},
      {"duplicate ids: the first takes label and region",
       withData({cueChunk({{2, "data"}, {2, "data"}}), list("adtl", cat({rawLabl(2, fiveZero), chunk("ltxt", ltxt)}))}),
       {"Hello", ""}, {500, 0}},
      {"a record of another chunk gives no point",
       withData({cueChunk({{1, "slnt"}, {2, "data"}}), list("adtl", rawLabl(1, fiveZero))}), {""}, {0}},
      {"ltxt of another purpose, or of 13 bytes, changes nothing",
       withData({cueChunk({{2, "data"}}), list("adtl", cat({chunk("ltxt", ltxtOther), chunk("ltxt", ltxt13)}))}), {""}, {0}},
      {"ltxt of 14 bytes sets the region", withData({cueChunk({{2, "data"}}), list("adtl", chunk("ltxt", ltxt14))}), {""}, {500}},
      {"label byte 0xE9 is one 8-bit character",
       withData({cueChunk({{1, "data"}}), list("adtl", rawLabl(1, {'c', 0xE9, 0}))}), {"c\xC3\xA9"}, {0}},
      {"other list types are skipped", withData({cueChunk({{1, "data"}}), list("xyzw", rawLabl(1, fiveZero))}), {""}, {0}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWave m(c.file);
    ASSERT_EQ(m.load(), "");
    ASSERT_EQ(size_t(m.wave.cuePoints.getCount()), c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      // The helper returns UTF-8, so the single stored byte 0xE9 appears as C3 A9.
      EXPECT_EQ(qeltest::text(m.wave.cuePoints[int(i)].label), c.labels[i]);
      EXPECT_FALSE(m.wave.cuePoints[int(i)].label.isWide());
      EXPECT_EQ(m.wave.cuePoints[int(i)].length, c.lengths[i]);
      EXPECT_EQ(m.wave.cuePoints[int(i)].chunkType, qel::makeTag('d', 'a', 't', 'a'));
    }
  }
}

TEST(WaveFileMetadata, ReadsInfoTextsAndSampler) {
  Bytes smpl;
  // Seven fields, then 1 loop and 3 bytes of sampler data. The distinct small numbers would reveal
  // fields read in the wrong order.
  for (uint32_t v : {1u, 2u, 3u, 60u, 5u, 6u, 7u, 1u, 3u})
    le32(smpl, v);
  for (uint32_t v : {9u, 0u, 100u, 200u, 0u, 0xFFFFFFFFu})
    le32(smpl, v);
  smpl.insert(smpl.end(), {'a', 'b', 'c'});
  // The text ends at the first zero byte, so the bytes after it must not appear.
  Bytes sixBytes = {'o', 'k', 0, 'x', 'y', 'z'};
  MemoryWave m(withData({list("INFO", cat({infoItem("INAM", "first"), infoItem("ICOP", "(c)"), infoItem("INAM", "second"),
                                            infoItem("inam", "lower"), chunk("ICMT", sixBytes), infoItem("IART", "")})),
                         chunk("smpl", smpl)}));
  ASSERT_EQ(m.load(), "");
  CWaveFile& w = m.wave;
  // When an id occurs twice the later text wins.
  EXPECT_EQ(qeltest::text(w.infoINAM), "second");
  EXPECT_EQ(qeltest::text(w.infoICOP), "(c)");
  EXPECT_EQ(qeltest::text(w.infoICMT), "ok");
  // Ids are case-sensitive, so "inam" is an ordinary item and not the name. The empty "IART" is
  // kept when read, though the writer would leave it out.
  EXPECT_EQ(w.infoItems.getCount(), 2);
  EXPECT_EQ(qeltest::text(w.infoItems[qel::CString("inam")]), "lower");
  EXPECT_EQ(qeltest::text(w.infoItems[qel::CString("IART")]), "");
  ASSERT_TRUE(w.sampler);
  EXPECT_EQ(w.sampler->manufacturer, 1);
  EXPECT_EQ(w.sampler->midiUnityNote, 60);
  EXPECT_EQ(w.sampler->smpteOffset, 7);
  ASSERT_EQ(w.sampler->loops.getCount(), 1);
  EXPECT_EQ(w.sampler->loops[0].cueId, 9);
  EXPECT_EQ(w.sampler->loops[0].end, 200);
  EXPECT_EQ(w.sampler->loops[0].playCount, 0xFFFFFFFFLL);
  ASSERT_EQ(w.sampler->samplerData.capacity(), 3);
  EXPECT_EQ(std::memcmp(w.sampler->samplerData.data(), "abc", 3), 0);
}

TEST(WaveFileMetadata, RefusesDamagedMetadataAndKeepsWhatItHad) {
  // One byte less than the 36 of the fixed part.
  Bytes smpl35(35, 0);
  Bytes hugeLabl;
  le32(hugeLabl, 1);
  hugeLabl.resize(40, 'x');
  // A "labl" that declares 4 GiB inside sizes that say the same, in a file of about 100 bytes.
  Bytes hugeList;
  tag(hugeList, "adtl");
  tag(hugeList, "labl");
  // 0xFFFFFE00 is 4294966784; without the 4 bytes of the id it leaves the 4294966780 in the
  // expected message.
  le32(hugeList, 0xFFFFFE00u);
  append(hugeList, hugeLabl);
  Bytes hugeFile = riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", pcm16({1, 2})), cueChunk({{1, "data"}}),
                             chunk("LIST", hugeList, true, 0xFFFFFF00)}),
                        "WAVE", "RIFF", 0xFFFFFFFF);
  Bytes hugeSmpl;
  // 0x7FFFFFF0 still fits a signed 32-bit length, so this case gets past the length limit and
  // fails at the end of the stream instead.
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x7FFFFFF0u})
    le32(hugeSmpl, v);
  Bytes hugeLoops;
  // 0x0A000000 loops of 24 bytes are 0xF0000000 bytes, which fits the declared chunk size of
  // 0xFFFFFF00. Only the stream itself is too short.
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x0A000000u, 0u})
    le32(hugeLoops, v);
  Bytes tooMuchSamplerData;
  // 0x80000000 is one more than the largest signed 32-bit integer and meets the length limit.
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x80000000u})
    le32(tooMuchSamplerData, v);
  Bytes cueShort;
  // Announces three records but holds two, so reading the third finds 0 of the 24 bytes it needs.
  le32(cueShort, 3);
  cueShort.resize(4 + 24 * 2);

  struct Case {
    std::string name;
    Bytes file;
    std::string errorStart;
  };
  std::vector<Case> const cases = {
      {"smpl of 35 bytes", withData({chunk("smpl", smpl35)}), "Data composition error (left 35, required 36)."},
      {"labl declaring 4 GiB", hugeFile, "Text of 4294966780 bytes is too long."},
      {"labl declaring 2 GiB", [&] {
         Bytes b = hugeFile;
         // The label's 40 bytes end the file and its size field is the 4 bytes before them. The
         // new size is below 2^31, so the text is not refused for its length but fails when the
         // data runs out.
         qel::putLE32(b.data() + b.size() - 40 - 4, 0x7FFFFF00u);
         return b;
       }(), "Premature end of memory resource"},
      {"sampler data beyond the stream", riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", pcm16({1})),
                                                   chunk("smpl", hugeSmpl, true, int64_t(0x7FFFFFF0) + 36)}),
                                              "WAVE", "RIFF", 0xFFFFFFFF),
       "Premature end of memory resource"},
      {"loops beyond the stream",
       riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", pcm16({1})), chunk("smpl", hugeLoops, true, 0xFFFFFF00)}),
            "WAVE", "RIFF", 0xFFFFFFFF),
       "Premature end of memory resource"},
      {"sampler data of 2^31 bytes",
       riff(cat({fmtChunk(1, 1, 44100, 2, 16), chunk("data", pcm16({1})),
                 chunk("smpl", tooMuchSamplerData, true, int64_t(0x80000000) + 36)}),
            "WAVE", "RIFF", 0xFFFFFFFF),
       "Sampler data of 2147483648 bytes is too long."},
      {"cue count beyond its chunk", withData({chunk("cue ", cueShort)}), "Data composition error (left 0, required 24)."},
      {"labl shorter than its id", withData({cueChunk({{1, "data"}}), list("adtl", chunk("labl", {1, 2, 3}))}),
       "Data composition error (left 3, required 4)."},
      {"ltxt shorter than 12", withData({cueChunk({{1, "data"}}), list("adtl", chunk("ltxt", Bytes(11, 0)))}),
       "Data composition error (left 11, required 12)."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWave m(c.file);
    // Metadata is put in place before loading, to show that a failed load replaces none of it,
    // even when some chunks had already been read.
    m.wave.infoINAM = "kept";
    addCue(m.wave, 5, 5, "kept");
    std::string err = m.load();
    // Compares only the start of the message; rfind with position 0 matches nowhere else.
    EXPECT_EQ(err.rfind(c.errorStart, 0), 0u) << err;
    EXPECT_EQ(qeltest::text(m.wave.infoINAM), "kept");
    ASSERT_EQ(m.wave.cuePoints.getCount(), 1);
    EXPECT_EQ(qeltest::text(m.wave.cuePoints[0].label), "kept");
    EXPECT_FALSE(m.wave.sampler);
  }
}

TEST(WaveFileMetadata, Wave64YieldsNoMetadata) {
  Bytes cue;
  le32(cue, 1);
  // A count and one record of 24 bytes, so the chunk is complete and is not passed over for being
  // damaged.
  cue.resize(28);
  MemoryWave m(w64(cat({w64chunk(CWaveFile::W64CHUNKID_FMT, fmtBody(1, 1, 44100, 2, 16)),
                        w64chunk(CWaveFile::W64CHUNKID_DATA, pcm16({1, 2})),
                        w64chunk(CWaveFile::CGUID{qel::getLE32((unsigned char const*)"cue "), 0xACF3, 0x11D3,
                                                  {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
                                 cue),
                        w64chunk(CWaveFile::W64CHUNKID_LIST, list("INFO", infoItem("INAM", "x")))})));
  ASSERT_EQ(m.load(), "");
  EXPECT_EQ(m.wave.cuePoints.getCount(), 0);
  EXPECT_TRUE(m.wave.infoINAM.isEmpty());
  EXPECT_FALSE(m.wave.sampler);
}

// ---------------------------------------------------------------------------------------------
// Finishing a file

TEST(WaveFileFinish, PadsTheDataAndPatchesBothSizes) {
  qeltest::TempDir dir;
  // One byte per frame, so 5 frames need a pad byte and 6 do not.
  for (int frames : {5, 6}) {
    SCOPED_TRACE(frames);
    CWaveFile w;
    setFormat(w, false, 1, 8, 8, 8000);
    addCue(w, 1, 2, "x");
    ASSERT_EQ(writeFile(w, dir.file("p.wav"), {std::vector<double>(size_t(frames), 0.25)}), "");
    Bytes file = fileBytes(dir.file("p.wav"));
    // The data size leaves out the pad byte, while the RIFF size in the next check includes it.
    EXPECT_EQ(qel::getLE32(file.data() + 40), uint32_t(frames));
    EXPECT_EQ(qel::getLE32(file.data() + 4), uint32_t(file.size() - 8));
    // Both lengths put the cue chunk at 50: 44 + 5 + 1 and 44 + 6.
    size_t cueAt = 44 + size_t(frames) + size_t(frames % 2);
    EXPECT_EQ(std::string(file.begin() + long(cueAt), file.begin() + long(cueAt) + 4), "cue ");
    if (frames % 2) {
      EXPECT_EQ(file[44 + 5], 0);
    }
    CWaveFile r;
    ASSERT_EQ(qeltest::firstLine(r.loadFile(qel::CString(dir.file("p.wav").c_str()))), "");
    EXPECT_EQ(r.frameCount, frames);
    ASSERT_EQ(r.cuePoints.getCount(), 1);
    EXPECT_EQ(qeltest::text(r.cuePoints[0].label), "x");
  }
  {
    // One INFO text of 4 characters: a LIST of size 18.
    CWaveFile w;
    setFormat(w, false, 2, 16, 16);
    w.infoICMT = "abcd";
    auto input = noise(2, 8192 + 3, 0.5);
    ASSERT_EQ(writeFile(w, dir.file("i.wav"), input), "");
    Bytes file = fileBytes(dir.file("i.wav"));
    size_t const dataEnd = 44 + size_t(8195) * 4;
    EXPECT_EQ(qel::getLE32(file.data() + 40), 8195u * 4);
    // The list holds its type, one item header, "abcd" with its zero and a pad byte: 4 + 8 + 5 + 1
    // = 18.
    ASSERT_EQ(file.size(), dataEnd + 8 + 18);
    EXPECT_EQ(std::string(file.begin() + long(dataEnd), file.begin() + long(dataEnd) + 4), "LIST");
    EXPECT_EQ(qel::getLE32(file.data() + dataEnd + 4), 18u);
  }
}

TEST(WaveFileFinish, ReadsBackEveryWrittenFile) {
  qeltest::TempDir dir;
  struct Case {
    bool isFloat;
    int channels, container, valid;
    uint64_t mask;
  };
  auto input = noise(3, 9000, 0.99);
  for (Case c : {Case{false, 1, 8, 8, 0}, Case{false, 2, 16, 16, 0}, Case{false, 3, 24, 24, 7}, Case{false, 2, 24, 20, 0},
                 Case{false, 2, 32, 32, 0}, Case{false, 2, 32, 24, 3}, Case{true, 3, 32, 32, 0}, Case{true, 2, 64, 64, 3}}) {
    SCOPED_TRACE(std::to_string(c.valid) + " in " + std::to_string(c.container) + (c.isFloat ? " float" : ""));
    CWaveFile w;
    setFormat(w, c.isFloat, c.channels, c.container, c.valid, 48000, c.mask);
    std::vector<std::vector<double>> channels(input.begin(), input.begin() + c.channels);
    // Writing in two pieces also checks that they join without a gap or a repeat.
    ASSERT_EQ(writeFile(w, dir.file("r.wav"), channels, {100, 8900}), "");
    CWaveFile r;
    ASSERT_EQ(qeltest::firstLine(r.loadFile(qel::CString(dir.file("r.wav").c_str()))), "");
    EXPECT_EQ(r.frameCount, 9000);
    EXPECT_EQ(r.channelCount, c.channels);
    EXPECT_EQ(r.physicalBits, c.container);
    EXPECT_EQ(r.realBits, c.valid);
    EXPECT_EQ(r.channelMask, c.mask);
    EXPECT_EQ(r.sampleRate, 48000);
    std::vector<std::vector<double>> got(size_t(c.channels), std::vector<double>(9000));
    std::vector<double*> pointers;
    for (auto& g : got)
      pointers.push_back(g.data());
    int done = 0;
    ASSERT_EQ(qeltest::firstLine(r.readData(pointers.data(), 9000, done)), "");
    ASSERT_EQ(done, 9000);
    // One step of the valid bits: with 16 of them 2^-15.
    double step = std::ldexp(1.0, 1 - c.valid);
    for (int ch = 0; ch < c.channels; ++ch)
      for (int i = 0; i < 9000; ++i) {
        // A 32-bit float file can only return the input rounded to a float; a 64-bit one must
        // return it exactly.
        double expected = c.isFloat && c.container == 32 ? double(float(channels[size_t(ch)][size_t(i)]))
                                                         : channels[size_t(ch)][size_t(i)];
        // Dither moves a sample by up to one step and rounding by up to half a step more, hence
        // 1.5 steps for integer formats.
        ASSERT_LE(std::fabs(got[size_t(ch)][size_t(i)] - expected), c.isFloat ? 0.0 : 1.5 * step) << ch << " " << i;
      }
  }
}

TEST(WaveFileFinish, AnUnfinishedOrFailedFileLeavesTheTargetAsItWas) {
  qeltest::TempDir dir;
  std::string const path = dir.file("keep.wav");
  std::ofstream(path) << "old contents";
  {
    // The block ends the object's life without finalize(), after data has already been accepted.
    CWaveFile w;
    setFormat(w, false, 1, 16, 16);
    ASSERT_EQ(qeltest::firstLine(w.saveFile(qel::CString(path.c_str()))), "");
    std::vector<double> x(100, 0.1);
    double const* channels[1] = {x.data()};
    ASSERT_EQ(qeltest::firstLine(w.writeData(channels, 100)), "");
  }
  EXPECT_EQ(qeltest::readFile(path), "old contents");
  // No temporary file may stay behind in the folder either.
  EXPECT_EQ(qeltest::entries(dir.path()), std::vector<std::string>{"keep.wav"});

  // Data that would pass the 32-bit sizes is refused whole; what came before still finishes.
  CWaveFile w;
  setFormat(w, false, 2, 16, 16);
  ASSERT_EQ(qeltest::firstLine(w.saveFile(qel::CString(path.c_str()))), "");
  std::vector<double> x(10, 0.1);
  double const* channels[2] = {x.data(), x.data()};
  ASSERT_EQ(qeltest::firstLine(w.writeData(channels, 10)), "");
  // The 10 frames are still in the buffer and framePos does not count them, so its true value has
  // to be kept for later.
  long long const realFlushed = w.framePos;
  // With the 10 buffered frames and 3 new ones the total is one frame more than (0xFFFFFFFF - 44)
  // / 4.
  w.framePos = (0xFFFFFFFFLL - 44) / 4 - 12;  // as if that much had been written
  EXPECT_EQ(qeltest::firstLine(w.writeData(channels, 3)).rfind("Sound data of ", 0), 0u);
  // None of the three frames was taken into the buffer.
  EXPECT_EQ(w.bufferPos, 10);
  // Must be put back before finalize(), so that the file is finished with its real length.
  w.framePos = realFlushed;
  ASSERT_EQ(qeltest::firstLine(w.finalize()), "");
  CWaveFile r;
  ASSERT_EQ(qeltest::firstLine(r.loadFile(qel::CString(path.c_str()))), "");
  EXPECT_EQ(r.frameCount, 10);

  // No folder to write in: nothing is created and the error says so.
  CWaveFile n;
  setFormat(n, false, 1, 16, 16);
  EXPECT_NE(qeltest::firstLine(n.saveFile(qel::CString(dir.file("no/such/folder.wav").c_str()))), "");
}

// ---------------------------------------------------------------------------------------------
// Independent readers

namespace {

// Looks only in /usr/bin, not along the search path, and returns an empty string if there is no
// executable of that name.
std::string toolPath(char const* name) {
  std::string path = std::string("/usr/bin/") + name;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, which must be the
// test itself, and the path variable has to stay visible there. On a CI machine a missing tool
// fails the test, so that these checks cannot drop out unnoticed.
#define REQUIRE_TOOL(var, name)                                                                                       \
  std::string var = toolPath(name);                                                                                   \
  if (var.empty()) {                                                                                                  \
    if (std::getenv("CI"))                                                                                            \
      FAIL() << name << " is missing";                                                                                \
    GTEST_SKIP() << name << " is not installed";                                                                      \
  }

} // namespace

TEST(WaveFileTools, PythonWaveReadsOurIntegerFiles) {
  REQUIRE_TOOL(python, "python3");
  qeltest::TempDir dir;
  std::string script = dir.file("read.py");
  // The script writes the raw frames to its second argument and prints the header fields, so
  // samples and format can be checked apart.
  std::ofstream(script) << "import sys, wave\n"
                           "w = wave.open(sys.argv[1], 'rb')\n"
                           "frames = w.readframes(w.getnframes())\n"
                           "open(sys.argv[2], 'wb').write(frames)\n"
                           "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n";
  auto input = noise(2, 5001, 0.8);
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    CWaveFile w;
    setFormat(w, false, 2, bits, bits, 22050);
    w.infoINAM = "with metadata after the data";
    addCue(w, 1, 100, "cue");
    std::string file = dir.file("p.wav");
    ASSERT_EQ(writeFile(w, file, input), "");
    auto run = qeltest::runProgram(python, {script, file, dir.file("raw.bin")}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "2 " + std::to_string(bits / 8) + " 22050 5001\n");
    // The module must return just the samples, without any of the metadata that follows them.
    EXPECT_EQ(fileBytes(dir.file("raw.bin")), chunkBody(fileBytes(file), "data"));
  }
}

TEST(WaveFileTools, SoxAndFfprobeReportWhatWeWrote) {
  REQUIRE_TOOL(sox, "sox");
  REQUIRE_TOOL(soxi, "soxi");
  REQUIRE_TOOL(ffprobe, "ffprobe");
  qeltest::TempDir dir;
  struct Case {
    bool isFloat;
    int channels, bits;
    uint64_t mask;
    std::string soxEncoding, ffCodec;
  };
  // An odd number of frames makes the 8-bit mono file need a pad byte before its metadata, which
  // the readers must step over.
  auto input = noise(4, 3001, 0.5);
  for (Case c : {Case{false, 1, 8, 0, "Unsigned Integer PCM", "pcm_u8"}, Case{false, 2, 16, 0, "Signed Integer PCM", "pcm_s16le"},
                 Case{false, 4, 24, 0x33, "Signed Integer PCM", "pcm_s24le"},
                 Case{false, 2, 32, 0, "Signed Integer PCM", "pcm_s32le"},
                 Case{true, 2, 32, 3, "Floating Point PCM", "pcm_f32le"}, Case{true, 1, 64, 0, "Floating Point PCM", "pcm_f64le"}}) {
    SCOPED_TRACE(c.ffCodec);
    CWaveFile w;
    setFormat(w, c.isFloat, c.channels, c.bits, c.bits, 96000, c.mask);
    // Every metadata chunk, which the readers must step over.
    addCue(w, 1, 10, "one");
    addCue(w, 2, 20, "region", 300);
    w.infoINAM = "name";
    w.infoItems[qel::CString("ISFT")] = "qel";
    w.sampler = std::make_unique<CWaveFile::CSamplerInfo>();
    w.sampler->loops.add().end = 1000;
    std::string file = dir.file("t.wav");
    std::vector<std::vector<double>> channels(input.begin(), input.begin() + c.channels);
    ASSERT_EQ(writeFile(w, file, channels), "");

    auto info = qeltest::runProgram(soxi, {file}, dir);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Channels       : " + std::to_string(c.channels) + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Sample Rate    : 96000\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Precision      : "), std::string::npos);
    EXPECT_NE(info.out.find("Sample Encoding: " + std::to_string(c.bits) + "-bit " + c.soxEncoding), std::string::npos)
        << info.out;
    // With -s soxi prints only the number of samples per channel.
    EXPECT_EQ(qeltest::runProgram(soxi, {"-s", file}, dir).out, "3001\n");
    // sox reads the whole file, metadata included, without a complaint.
    auto decode = qeltest::runProgram(sox, {"-V2", file, "-n"}, dir);
    EXPECT_EQ(decode.exitCode, 0);
    // Float files without a "fact" chunk are noted by sox without being refused.
    if (c.isFloat)
      EXPECT_EQ(decode.err, "/usr/bin/sox WARN wav: wave header missing extended part of fmt chunk\n");
    else
      EXPECT_EQ(decode.err, "");

    // For these files the duration is counted in units of one sample period, so duration_ts equals
    // the number of frames.
    auto probe = qeltest::runProgram(
        ffprobe,
        {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts", "-of",
         "default=noprint_wrappers=1", file},
        dir);
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "codec_name=" + c.ffCodec + "\nsample_rate=96000\nchannels=" + std::to_string(c.channels) +
                             "\nbits_per_sample=" + std::to_string(c.bits) + "\nduration_ts=3001\n");
  }
}
