/*
 * Checks the spectrum arithmetic from the stored level codes up to the drawn curve. Level records
 * go through CSpectrumData, which packs them into 12-bit codes inside a byte stream, and through
 * CSpectrumBuilder, which folds the enabled channel records into one sum and turns it into points.
 * The numeric helpers and the leased FFT transforms are tested on their own against values worked
 * out by hand. A builder keeps its fields between builds, so several tests change one input and
 * build again, and the order of those steps matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "UI/CSpectrumData.h"

namespace {

using namespace qel;

CByteBuffer stored(CSpectrumData& data) {
  CByteBuffer bytes;
  EXPECT_EQ(data.storeSet(bytes), 0);
  return bytes;
}

// Levels are copied in as given, so the caller decides whether they are linear or decibels.
// CSpectrumData::set has to be told which through its last argument: false for decibels, true for
// linear values.
CAudioVizDataSpectrum record(std::vector<double> const& levels, double rate = 48000.0, int fft = 2048, int mode = 0) {
  CAudioVizDataSpectrum r;
  r.setLevelCount(int(levels.size()));
  for (size_t i = 0; i < levels.size(); ++i)
    r.levels[int(i)] = levels[i];
  r.sampleRate = rate;
  r.fftSize = fft;
  r.spectrumMode = mode;
  r.analysedLength = 1.5;
  return r;
}

// Codes 0 to 4095 span -180 to 20 dB, a step of 200 / 4095 = 0.0488 dB. For -45 dB: 135 / 200 *
// 4095 = 2764.125, which rounds to 2764 and reads back as -45.006. Values outside the range clamp
// to its ends, while NAN and linear values at or below zero, which have no logarithm, take code 0.
TEST(SpectrumLevels, QuantisationTable) {
  struct Case {
    double value;
    bool linear;
    int code;
    double readsDB;
  } const cases[] = {
      {0.0, true, 0, -180.0},      {-1.0, true, 0, -180.0},    {NAN, true, 0, -180.0},        {-200.0, false, 0, -180.0},
      {25.0, false, 4095, 20.0},   {20.0, false, 4095, 20.0},  {-45.0, false, 2764, -45.006}, {1.0, true, 3686, 0.0},
      {-180.0, false, 0, -180.0},  {NAN, false, 0, -180.0},
  };
  for (auto const& c : cases) {
    int code = c.linear ? spectrumCodeFromLinear(c.value) : spectrumCodeFromDB(c.value);
    EXPECT_EQ(code, c.code) << c.value;
    // Rounding costs up to half a step, 0.0244 dB, so 0.03 is the tightest round tolerance. Linear
    // 1.0 comes close to it: 3685.5 rounds up to 3686, which reads 0.0244 dB.
    EXPECT_NEAR(spectrumDBFromCode(code), c.readsDB, 0.03) << c.value;
  }
  EXPECT_NEAR(spectrumDBFromCode(2764), -45.006, 0.0005);
}

TEST(SpectrumData, PacksTwoCodesInThreeBytesAndRoundTrips) {
  CSpectrumData data;
  // Codes 0x123, 0x456, 0xABC by their decibel values.
  auto r = record({spectrumDBFromCode(0x123), spectrumDBFromCode(0x456), spectrumDBFromCode(0xABC)});
  data.set(r, CString("Stereo"), CString("L,R"), false);
  ASSERT_EQ(data.levelCount, 3);
  ASSERT_EQ(data.packedLevels.capacity(), 5);
  // The low byte of the first code comes first, then a byte with its top four bits below the low
  // four bits of the second code, then the upper eight bits of the second: 0x123 and 0x456 give 23
  // 61 45. An odd last code takes two bytes, so 0xABC ends as BC 0A.
  unsigned char const expected[5] = {0x23, 0x61, 0x45, 0xBC, 0x0A};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(data.packedLevels[i], expected[i]) << i;

  CByteBuffer bytes = stored(data);
  // 4 + 8 + 4 + 4 + 8, two strings, the count, five level bytes.
  EXPECT_EQ(bytes.capacity(), 28 + (4 + 6) + (4 + 3) + 4 + 5);
  CSpectrumData back;
  ASSERT_EQ(back.loadSet(bytes), 0);
  EXPECT_EQ(back.getCode(0), 0x123);
  EXPECT_EQ(back.getCode(1), 0x456);
  EXPECT_EQ(back.getCode(2), 0xABC);
  EXPECT_EQ(back.sampleRate, 48000.0);
  EXPECT_EQ(back.fftSize, 2048);
  EXPECT_EQ(back.analysedLength, 1.5);
  EXPECT_TRUE(back.name == CString("Stereo"));
  EXPECT_TRUE(back.channelList == CString("L,R"));

  // The channel is set to 4 beforehand to show that get() overwrites it. Levels come back linear,
  // hence the logarithm in the last check.
  CAudioVizDataSpectrum out;
  out.channel = 4;
  CString name, channels;
  back.get(out, name, channels);
  EXPECT_EQ(out.channel, 0);
  EXPECT_EQ(out.exportSlot, -1);
  ASSERT_EQ(out.levels.capacity(), 3);
  EXPECT_NEAR(20.0 * std::log10(out.levels[1]), spectrumDBFromCode(0x456), 1e-9);
}

// The 32 bytes are the 28 of fixed fields plus the level count; each empty string still writes its
// four-byte length.
TEST(SpectrumData, EmptySpectrumStreamIs32BytesAndTheStrings) {
  CSpectrumData data;
  CByteBuffer bytes = stored(data);
  EXPECT_EQ(bytes.capacity(), 32 + 4 + 4);
}

TEST(SpectrumData, RefusedStreamsLeaveTheSetAsItWas) {
  CSpectrumData source;
  source.set(record({1.0, 0.5, 0.25, 0.125}), CString("Multi"), CString("L,R,3"), true);
  CByteBuffer good = stored(source);
  // The count sits directly before the level bytes at the end of the stream, so its place is found
  // from the back, whatever the strings' lengths.
  int const countAt = good.capacity() - 6 - 4;  // four levels take six bytes

  // Overwrites four bytes in little-endian order, the order the stream's integers use, on a copy
  // so that the good stream stays usable for the next case.
  auto patched = [&](int at, int value) {
    CByteBuffer b(good);
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<unsigned char>((unsigned(value) >> (8 * i)) & 0xFF);
    return b;
  };
  auto cut = [&](int length) {
    CByteBuffer b;
    b.allocinit(length);
    for (int i = 0; i < length; ++i)
      b[i] = good[i];
    return b;
  };
  // Five levels would need eight bytes where six remain. 0x40000000 times three exceeds a signed
  // 32-bit integer, so a size computed in int would wrap. The cuts end inside the level bytes,
  // inside the fixed fields and inside the version.
  std::vector<CByteBuffer> bad = {patched(countAt, -1), patched(countAt, 5), patched(countAt, 0x40000000), cut(good.capacity() - 1),
                                  cut(20), cut(3)};
  for (auto& bytes : bad) {
    CSpectrumData kept;
    kept.set(record({0.5, 0.5}, 44100.0, 4096, 1), CString("Mono"), CString("L"), true);
    // Comparing whole streams before and after shows that a refused load changes none of the
    // stored fields, even when the failure comes after some fields were already read.
    CByteBuffer before = stored(kept);
    long err = kept.loadSet(bytes);
    EXPECT_NE(err, 0);
    isError(err);
    CByteBuffer after = stored(kept);
    ASSERT_EQ(after.capacity(), before.capacity());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), size_t(before.capacity())), 0);
  }
}

TEST(SpectrumData, AnotherVersionLoadsAsSuccessWithoutContent) {
  CSpectrumData source;
  source.set(record({1.0}), CString("Mono"), CString("L"), true);
  CByteBuffer bytes = stored(source);
  // The stream starts with its version, low byte first. Any caller that needs content must look at
  // the set itself, since a return of 0 does not prove that something was loaded.
  bytes[0] = 2;
  CSpectrumData kept;
  kept.set(record({0.5, 0.5}), CString("Stereo"), CString("L,R"), true);
  EXPECT_EQ(kept.loadSet(bytes), 0);
  EXPECT_EQ(kept.levelCount, 2);
  EXPECT_TRUE(kept.name == CString("Stereo"));
}

// x runs from 0 at y1 to 1 at y2, with y0 and y3 as outer neighbours. The Steffen derivative is
// zero where the slopes on both sides differ in sign, which keeps the curve from overshooting at a
// peak, and equals the slope where both agree.
TEST(SpectrumNumerics, InterpolationTable) {
  struct Case {
    double x, y0, y1, y2, y3, expected;
  } const cases[] = {
      {0.0, 5.0, 1.0, 7.0, -3.0, 1.0}, {1.0, 5.0, 1.0, 7.0, -3.0, 7.0}, {0.3, 2.0, 2.0, 2.0, 2.0, 2.0},
      {0.7, -4.0, -4.0, -4.0, -4.0, -4.0}, {0.25, 0.0, 1.0, 2.0, 3.0, 1.240625},
  };
  for (auto const& c : cases)
    EXPECT_NEAR(calcInterp3p4Spec(c.x, c.y0, c.y1, c.y2, c.y3), c.expected, 1e-12) << c.x;
  EXPECT_EQ(calcInterpDerivSteffen(1.0, -1.0), 0.0);
  EXPECT_EQ(calcInterpDerivSteffen(-2.0, -2.0), -2.0);
}

TEST(SpectrumNumerics, SineGeneratorAndPackedFolds) {
  CSineGen gen;
  double const omega = 0.3, amplitude = 2.0, phase = 0.7;
  gen.init(omega, amplitude, phase);
  // The first call to next() gives the value at n = 0, and the output swings between 0 and the
  // amplitude, not around zero. Two hundred steps would show a drift in the recurrence.
  for (int n = 0; n < 200; ++n)
    EXPECT_NEAR(gen.next(), amplitude / 2 * (1 + std::sin(phase + n * omega)), 1e-10) << n;

  // Slot 0 holds the lowest bin and slot 1 the highest, both real; the rest are real and imaginary
  // pairs. The magnitudes are therefore 3, 5, 1, 10 and 2, with 3, 4 giving 5 and 6, 8 giving 10.
  double const packed[8] = {-3.0, 2.0, 3.0, 4.0, 0.0, -1.0, 6.0, 8.0};  // N = 8, n = 5 levels
  double levels[5] = {1.0, 5.0, 5.0, 0.5, 1.0};
  DSP_specmax(packed, levels, 5);
  double const maxed[5] = {3.0, 5.0, 5.0, 10.0, 2.0};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(levels[k], maxed[k]) << k;
  double sums[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
  DSP_specadd(packed, sums, 5);
  double const added[5] = {4.0, 6.0, 2.0, 11.0, 3.0};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(sums[k], added[k]) << k;
}

TEST(SpectrumBuilder, SumOfChannels) {
  CSpectrumBuilder builder;
  builder.channelRecords.add(record({1.0, 2.0, 3.0}));
  builder.channelRecords.add(record({3.0, 0.0, 5.0}));
  builder.channelRecords.add(record({9.0, 9.0, 9.0}, 44100.0));  // another rate: left out
  builder.channelRecords.add(record({9.0, 9.0}));                 // another count: left out
  builder.channelEnabled.add(true);
  builder.channelEnabled.add(false);
  builder.channelEnabled.add(true);
  builder.channelEnabled.add(true);
  builder.updateSpectrumSum();
  // Only the first record is both enabled and matching, so the sum equals it. Records left out
  // must not count in the divisor either: 2.0 would otherwise shrink.
  ASSERT_EQ(builder.sum->levels.capacity(), 3);
  EXPECT_EQ(builder.sum->levels[1], 2.0);
  EXPECT_EQ(builder.binCount, 3);

  builder.channelEnabled[1] = true;
  builder.updateSpectrumSum();
  EXPECT_EQ(builder.sum->levels[0], 2.0);  // mean
  EXPECT_EQ(builder.sum->levels[1], 1.0);
  EXPECT_EQ(builder.sum->levels[2], 4.0);

  // The mode is changed on the first record, and the sum then takes the larger level per bin: 1
  // and 3 give 3.
  builder.channelRecords[0].spectrumMode = 1;  // peak: the maximum
  builder.updateSpectrumSum();
  EXPECT_EQ(builder.sum->levels[0], 3.0);
  EXPECT_EQ(builder.sum->levels[1], 2.0);
  EXPECT_EQ(builder.sum->levels[2], 5.0);

  for (int i = 0; i < 4; ++i)
    builder.channelEnabled[i] = false;
  builder.updateSpectrumSum();
  EXPECT_EQ(builder.sum->levels.capacity(), 0);
}

// A flat spectrum at 0 dB through a builder over 20 Hz to 20 kHz.
void flatBuilder(CSpectrumBuilder& builder, int fft, double rate, int columns) {
  std::vector<double> levels(size_t(fft / 2 + 1), 1.0);
  builder.channelRecords.add(record(levels, rate, fft));
  builder.channelEnabled.add(true);
  builder.minFrequency = 20.0;
  builder.maxFrequency = 20000.0;
  builder.pointCount = columns;
  builder.minLevel = -100.0;
  builder.maxLevel = 0.0;
  builder.topY = 10.0;
  builder.bottomY = 110.0;
  builder.xOffset = 5.0;
}

TEST(SpectrumBuilder, FlatSpectrumGivesAFlatCurveInEveryMode) {
  for (int smoothing : {0, 1, 4, 8, 11, 13}) {
    for (bool peak : {false, true}) {
      CSpectrumBuilder builder;
      flatBuilder(builder, 2048, 48000.0, 300);
      builder.smoothing = smoothing;
      builder.buildSpectrum(peak, false);
      ASSERT_EQ(builder.points.Count, 300) << smoothing;
      for (int j = 0; j < builder.points.Count; ++j) {
        EXPECT_NEAR(builder.points[j].y, 0.0, 1e-6) << smoothing << " " << peak << " column " << j;
        EXPECT_EQ(builder.points[j].x, j + 5.0);
      }
      builder.buildSpectrum(peak, true);
      ASSERT_EQ(builder.points.Count, 300);
      // The curve lies at maxLevel, so the mapped y is topY. At an FFT size of 2048 the level
      // correction is zero and does not shift it.
      EXPECT_NEAR(builder.points[150].y, 10.0, 1e-4);
    }
  }
}

TEST(SpectrumBuilder, UnusableInputsGiveNoCurve) {
  CSpectrumBuilder builder;
  flatBuilder(builder, 64, 32.0, 10);  // 2 fmin > SR
  builder.buildSpectrum(false, true);
  EXPECT_EQ(builder.points.Count, 0);

  CSpectrumBuilder range;
  flatBuilder(range, 2048, 48000.0, 10);
  // An empty level range would make the mapping divide by zero.
  range.maxLevel = range.minLevel;
  range.buildSpectrum(false, true);
  EXPECT_EQ(range.points.Count, 0);
  range.buildSpectrum(false, false);  // unmapped needs no range
  EXPECT_EQ(range.points.Count, 10);

  CSpectrumBuilder nyquist;  // columns up to 40 kHz at 48 kHz: those past 24 kHz are not produced
  flatBuilder(nyquist, 2048, 48000.0, 100);
  nyquist.maxFrequency = 40000.0;
  nyquist.buildSpectrum(false, false);
  EXPECT_GT(nyquist.points.Count, 0);
  EXPECT_LT(nyquist.points.Count, 100);
  // Columns are spaced evenly in the logarithm of frequency. The bound allows one column step, a
  // factor of about 1.08, beyond 24 kHz.
  double lastFrequency = 20.0 * std::pow(2000.0, double(nyquist.points.Count - 1) / 99.0);
  EXPECT_LE(lastFrequency, 24000.0 * std::pow(2000.0, 1.0 / 99.0));
}

TEST(SpectrumBuilder, LevelCorrectionFollowsSlopeAndFFTSize) {
  CSpectrumBuilder builder;
  flatBuilder(builder, 2048, 48000.0, 3);
  builder.minFrequency = 500.0;
  builder.maxFrequency = 2000.0;
  builder.slope = 3.0;
  // Three columns fall on 500, 1000 and 2000 Hz. The slope is in decibels per octave around 1 kHz,
  // so they get -3, 0 and 3.
  builder.buildSpectrum(false, false);
  ASSERT_EQ(builder.correction.Count, 3);
  EXPECT_NEAR(builder.correction[0], -3.0, 1e-9);
  EXPECT_NEAR(builder.correction[1], 0.0, 1e-9);
  EXPECT_NEAR(builder.correction[2], 3.0, 1e-9);

  // Kept while its inputs stay: a mark survives the next build, and -1 as fmin forces a rebuild.
  builder.correction[1] = 99.0;
  builder.buildSpectrum(false, false);
  EXPECT_EQ(builder.correction[1], 99.0);
  builder.correctionMinFrequency = -1.0;
  builder.buildSpectrum(false, false);
  EXPECT_NEAR(builder.correction[1], 0.0, 1e-9);

  CSpectrumBuilder larger;
  flatBuilder(larger, 4096, 48000.0, 2);
  larger.buildSpectrum(false, false);
  // The size adds 10 * log10(4096 / 2048) = 3.0103 dB, and with no slope set the curve shows just
  // that.
  EXPECT_NEAR(larger.correction[0], 3.0103, 1e-4);
  EXPECT_NEAR(larger.points[0].y, 3.0103, 1e-4);
  // Two columns from 20 Hz put the second at 20 kHz.
  larger.slope = 1.0;
  larger.correctionMinFrequency = -1.0;
  larger.buildSpectrum(false, false);
  EXPECT_NEAR(larger.correction[1] - larger.correction[0], std::log2(20000.0 / 20.0), 1e-9);
}

TEST(SpectrumBuilder, PeakWithoutSmoothingTurnsTheSumIntoDecibels) {
  CSpectrumBuilder builder;
  flatBuilder(builder, 2048, 48000.0, 50);
  builder.channelRecords[0].levels[3] = 10.0;
  builder.buildSpectrum(true, false);
  EXPECT_TRUE(builder.sumInDB);
  EXPECT_NEAR(builder.sum->levels[3], 20.0, 1e-9);
  // This build must start again from the linear channel records. Reusing the decibel sum would
  // take a logarithm twice.
  builder.buildSpectrum(false, false);
  EXPECT_FALSE(builder.sumInDB);
  EXPECT_EQ(builder.sum->levels[3], 10.0);
}

TEST(SpectrumBuilder, SmoothingGridAboveTheLastBinReadsMinus200) {
  // Levels rising towards Nyquist: the last produced columns lean on grid points past the bins.
  CSpectrumBuilder builder;
  // With a size of 64 at 8 kHz there are 33 bins ending at 4 kHz, while the columns aim for 20
  // kHz. Column 30 is the first above 4 kHz, at about 4062 Hz.
  flatBuilder(builder, 64, 8000.0, 40);
  builder.maxFrequency = 20000.0;
  builder.smoothing = 8;
  builder.buildSpectrum(false, false);
  ASSERT_GT(builder.points.Count, 0);
  ASSERT_LT(builder.points.Count, 40);
  bool sawFloor = false;
  for (int i = 0; i < builder.sourceLevelsDB().Count; ++i)
    sawFloor = sawFloor || builder.sourceLevelsDB()[i] == -200.0;
  EXPECT_TRUE(sawFloor);
}

TEST(RealFFTCache, KeepersLeaseAndGiveBack) {
  CDSPRealFFT* first = nullptr;
  CDSPRealFFT* second = nullptr;
  {
    // Two leases of one size held together must be different objects, since each caller runs its
    // own transform on it.
    CDSPRealFFTKeeper a, b;
    first = a.acquire(6);
    second = b.acquire(6);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->length, 64);
    EXPECT_EQ(first->inverseLength, 1.0 / 64);
    // b goes first at the end of the scope, then a: a's transform was given back last.
  }
  CDSPRealFFTKeeper c;
  // The transform given back last is leased first, so the pointer equals a's. The argument is the
  // exponent: 6 means length 64.
  EXPECT_EQ(c.acquire(6), first);
  CDSPRealFFTKeeper none;
  EXPECT_EQ(none.acquire(0), nullptr);
  EXPECT_EQ(none.acquire(31), nullptr);

  std::vector<double> impulse(64, 0.0);
  impulse[0] = 1.0;
  // A unit impulse has the value 1 in each bin, with no scaling applied by the forward transform.
  // Slots 0 and 1 are the two real end bins, 2 and 62 real parts, and 3 an imaginary part.
  c.get()->forward(impulse.data());
  for (double v : {impulse[0], impulse[1], impulse[2], impulse[62]})
    EXPECT_NEAR(v, 1.0, 1e-15);
  EXPECT_NEAR(impulse[3], 0.0, 1e-15);
}

} // namespace
