/*
 * Checks CDSPModMeter against a plain sample-by-sample model and against results worked out by
 * hand. One Settings value builds both a MeterFixture, which owns a context and a meter, and a
 * CReferenceMeter. Both get the same samples, the meter in chunks and the model one at a time.
 * After each chunk the six state values A, B, C, D, F and H must agree bit for bit, so state
 * carried wrongly across a chunk border shows at once. The later tests drop the model and check
 * holding, silence, frame lengths, the smoothing coefficient and heap use.
 */
#include "Audio/CDSPModMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <utility>
#include <algorithm>
#include <vector>

#include "Audio/CDCDAWContext.h"
#include "Audio/HeapCounter.h"

namespace {

using qel::CDSPModMeter;

constexpr double kSampleRate = 44100.0;

// The fixed seed gives the same samples on each run, so a failing position can be reached again.
// Streams that must not be confused with one another get different seeds.
std::vector<double> noise(int n, unsigned seed, double amplitude = 1.0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
  std::vector<double> samples(static_cast<size_t>(n));
  for (double& s : samples)
    s = uniform(random);
  return samples;
}

// Stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN only against the same NaN
// pattern.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

enum Mode { kLevel, kCompression, kDifference };

// Times are in seconds, frameLength is in samples and windowLength in frames, so the defaults span
// 5 x 100 = 500 samples.
struct Settings {
  Mode mode = kLevel;
  bool useBias = false;
  int windowLength = 5;
  int frameLength = 100;
  double rmsTime = 0.01;
  double releaseTime = 0.05;
  double biasTime = 0.2;
};

// The plain form: one sample at a time, frames by a counter, and the window as the last N frame
// extremes in a list whose extreme is searched at every frame end.
class CReferenceMeter {
public:
  explicit CReferenceMeter(Settings const& s) : m_s(s) {
    // The start value is neutral for the extreme being sought: 0 for a maximum of squares, 1 for a
    // minimum that begins at unity.
    double init = s.mode == kLevel ? 0.0 : 1.0;
    A = B = C = D = H = F = init;
    kRms = CDSPModMeter::coefficient(s.rmsTime, kSampleRate);
    kBias = CDSPModMeter::coefficient(s.biasTime, kSampleRate);
    // A release under 0.0001 s counts as none. The exact value 1.0 also serves as the mark that
    // sample() tests for.
    kRelease = s.releaseTime < 0.0001 ? 1.0 : CDSPModMeter::coefficient(s.releaseTime, kSampleRate);
    // The window starts full of start values, so in the minimum modes H cannot exceed 1 until
    // windowLength frames have ended.
    m_window.assign(size_t(s.windowLength), init);
    m_left = s.frameLength;
  }

  void sample(double x, double y) {
    bool const isMax = m_s.mode == kLevel;
    if (m_s.mode == kDifference) {
      A += (x * x - A) * kRms;
      B += (y * y - B) * kRms;
      // Without bias only the two mean squares move. Returning here also skips the frame counter,
      // so F, H and the frame position keep their start values.
      if (!m_s.useBias)
        return;
      // The same floor on both sides turns silence over silence into 1 instead of 0/0.
      double r = (A + 1e-15) / (B + 1e-15);
      // D moves first and r is then divided by the new D. The compression branch below divides by
      // the old D, and swapping either order would break the bit match.
      D += (r - D) * kBias;
      C = r / D;
      F = std::min(C, F);
    } else {
      double s = x * x;
      if (m_s.mode == kCompression && m_s.useBias) {
        // D can decay to exactly 0 in long silence, so the divisor has a floor.
        double r = s / std::max(D, 1e-15);
        D += (s - D) * kBias;
        s = r;
      }
      A += (s - A) * kRms;
      // An attack is a move towards the extreme: upwards for the level, downwards for compression.
      // It is followed at once, and only the way back is slowed by kRelease.
      bool attack = isMax ? A > C : C > A;
      // With no release A is assigned, not stepped to, because the step can round it away: from C
      // = 1 to A = 1e-20, A - C rounds to -1 and C would become 0.
      C = attack || kRelease == 1.0 ? A : C + (A - C) * kRelease;
      // The unsmoothed s takes part too, so a single loud sample reaches the frame extreme in
      // full.
      F = isMax ? std::max(C, std::max(s, F)) : std::min(C, std::min(s, F));
    }
    if (--m_left == 0) {
      m_window.pop_front();
      m_window.push_back(F);
      H = m_window.front();
      for (double v : m_window)
        H = isMax ? std::max(H, v) : std::min(H, v);
      // The next frame starts from the follower and not from the start value, so a level still
      // decaying carries over the frame border.
      F = C;
      m_left = m_s.frameLength;
      ++frames;
    }
  }

  // A is the smoothed main value, B the mean square of y (difference mode only), C the follower or
  // the biased ratio, D the slow bias average, F the extreme of the running frame and H the
  // extreme over the window.
  double A, B, C, D, H, F;
  double kRms, kBias, kRelease;
  int frames = 0;

private:
  Settings m_s;
  std::deque<double> m_window;
  int m_left;
};

class MeterFixture {
public:
  explicit MeterFixture(Settings const& s) {
    meter.isDifference = s.mode == kDifference;
    meter.isCompression = s.mode == kCompression;
    meter.useBias = s.useBias;
    meter.windowLength = s.windowLength;
    meter.frameLength = s.frameLength;
    meter.rmsTime = s.rmsTime;
    meter.releaseTime = s.releaseTime;
    meter.biasTime = s.biasTime;
    // The settings must be in place before reset. EXPECT is used because a fatal ASSERT cannot
    // return from a constructor.
    EXPECT_TRUE(meter.reset(*context.getBlockManager(0), kSampleRate));
  }
  // The body runs before the members are destroyed, so the context is still alive when the ring is
  // released.
  ~MeterFixture() { meter.releaseRing(); }
  MeterFixture(MeterFixture const&) = delete;
  MeterFixture& operator=(MeterFixture const&) = delete;

  // Calls through the member pointer the meter holds. Level and compression tests may pass null
  // for y, which the model does not read in those modes either.
  void run(double const* x, double const* y, int n) { (meter.*meter.analyser)(x, y, n); }

  qel::CDCDAWContext context;
  CDSPModMeter meter;
};

TEST(CDSPModMeter, MatchesThePlainFormOverEveryModeAndSplit) {
  Settings base;
  std::vector<Settings> settings;
  for (Mode mode : {kLevel, kCompression, kDifference}) {
    for (bool bias : {false, true}) {
      for (double release : {0.0, 0.05}) {
        Settings s = base;
        s.mode = mode;
        s.useBias = bias;
        s.releaseTime = release;
        settings.push_back(s);
      }
    }
  }
  Settings oneFrame = base;
  // With one sample a frame and one frame a window, each sample ends a frame and H is that
  // sample's own extreme.
  oneFrame.windowLength = 1;
  oneFrame.frameLength = 1;
  settings.push_back(oneFrame);
  // Quiet passages, so that minima and the rescan of the window are exercised.
  std::vector<double> x = noise(20000, 1);
  std::vector<double> y = noise(20000, 2, 0.5);
  // The quiet stretch lasts 40 default frames against a window of 5, so the loud extremes leave
  // the window well before it ends.
  for (int i = 5000; i < 9000; ++i)
    x[size_t(i)] *= 0.001;
  // Chunk lengths are taken in rotation. 7+13+1+99 = 120 makes chunk borders wander against frames
  // of 100, 1470 spans many frame ends in one call, and 0 is an empty call that must change
  // nothing.
  int const splits[][4] = {{1, 1, 1, 1}, {7, 13, 1, 99}, {512, 512, 512, 512}, {1470, 3, 100, 100}, {4096, 0, 4096, 1}};
  for (auto const& s : settings) {
    for (auto const& split : splits) {
      MeterFixture f(s);
      CReferenceMeter ref(s);
      int done = 0;
      int turn = 0;
      while (done < int(x.size())) {
        // The turn advances even on an empty chunk, so the loop cannot stall on the 0. The minimum
        // cuts the last chunk to what is left.
        int n = std::min(split[turn++ % 4], int(x.size()) - done);
        f.run(x.data() + done, y.data() + done, n);
        for (int i = 0; i < n; ++i)
          ref.sample(x[size_t(done + i)], y[size_t(done + i)]);
        done += n;
        ASSERT_TRUE(sameBits(f.meter.A, ref.A) && sameBits(f.meter.B, ref.B) && sameBits(f.meter.C, ref.C) &&
                    sameBits(f.meter.F, ref.F) && sameBits(f.meter.H, ref.H) && sameBits(f.meter.D, ref.D))
            << "mode " << s.mode << " bias " << s.useBias << " release " << s.releaseTime << " at " << done;
      }
    }
  }
}

// Two meters run side by side by `analysePair` end bit for bit where the plain form of each does:
// every mode, with and without bias, with different times, frames and windows in the two lanes (so
// their frame ends fall apart), no release in one lane only, over the same table of splits.
TEST(CDSPModMeter, PairedMetersMatchThePlainFormOfEach) {
  std::vector<double> xa = noise(12000, 3), ya = noise(12000, 4, 0.5), xb = noise(12000, 5, 0.7), yb = noise(12000, 6);
  for (int i = 3000; i < 6000; ++i)
    xb[size_t(i)] *= 0.0001;
  int const splits[][4] = {{1, 1, 1, 1}, {7, 13, 1, 99}, {512, 512, 512, 512}, {1470, 3, 100, 100}, {4096, 0, 4096, 1}};
  for (Mode mode : {kLevel, kCompression, kDifference}) {
    for (bool bias : {false, true}) {
      Settings first;
      first.mode = mode;
      first.useBias = bias;
      Settings second = first;
      // Frame ends fall at 37, 74, 111 here and at 100, 200 in the first lane.
      second.frameLength = 37;
      second.windowLength = 3;
      second.rmsTime = 0.003;
      second.releaseTime = 0.0;
      second.biasTime = 0.05;
      for (auto const& split : splits) {
        MeterFixture a(first), b(second);
        ASSERT_TRUE(CDSPModMeter::canPair(a.meter, b.meter));
        CReferenceMeter refA(first), refB(second);
        int done = 0;
        int turn = 0;
        while (done < int(xa.size())) {
          int n = std::min(split[turn++ % 4], int(xa.size()) - done);
          CDSPModMeter::analysePair(a.meter, b.meter, xa.data() + done, ya.data() + done, xb.data() + done, yb.data() + done, n);
          for (int i = 0; i < n; ++i) {
            refA.sample(xa[size_t(done + i)], ya[size_t(done + i)]);
            refB.sample(xb[size_t(done + i)], yb[size_t(done + i)]);
          }
          done += n;
          for (auto const& [m, ref] : {std::pair<CDSPModMeter const*, CReferenceMeter const*>{&a.meter, &refA}, {&b.meter, &refB}}) {
            ASSERT_TRUE(sameBits(m->A, ref->A) && sameBits(m->B, ref->B) && sameBits(m->C, ref->C) && sameBits(m->F, ref->F) &&
                        sameBits(m->H, ref->H) && sameBits(m->D, ref->D))
                << "mode " << mode << " bias " << bias << " lane " << (m == &a.meter ? 0 : 1) << " at " << done;
          }
        }
      }
    }
  }
  // Different modes or bias settings do not pair.
  Settings level, difference;
  // Both have bias off, so the mode alone must prevent the pairing.
  difference.mode = kDifference;
  MeterFixture l(level), d(difference);
  EXPECT_FALSE(CDSPModMeter::canPair(l.meter, d.meter));
}

// Two pairs run in one loop by `analyseTwoPairs` (as the level and the difference meter run at the
// end of a chunk) end bit for bit where the plain form of each meter does: every pairing of modes
// and bias settings across the two pairs, lanes with different times and frames, over the same
// table of splits.
static void checkTwoPairsOfAnyModes();

// Both loops of two pairs: two lanes a vector, and four where the processor offers AVX (a level
// pair with a difference pair without bias, in either order).
TEST(CDSPModMeter, TwoPairsOfAnyModesMatchThePlainFormOfEach) {
  for (bool fourLanes : {false, true}) {
    SCOPED_TRACE(fourLanes ? "four lanes where offered" : "two lanes");
    bool const was = CDSPModMeter::useFourLanes(fourLanes);
    checkTwoPairsOfAnyModes();
    // The setting outlives the test, so the returned value is put back. A failed ASSERT in the
    // helper returns only from the helper, so this line still runs.
    CDSPModMeter::useFourLanes(was);
  }
}

static void checkTwoPairsOfAnyModes() {
  std::vector<std::vector<double>> in;
  // Eight streams: meter k reads stream 2k as x and stream 2k+1 as y. Stream 2, made quiet below,
  // is thus the x of meter 1.
  for (unsigned seed = 10; seed < 18; ++seed)
    in.push_back(noise(6000, seed, 0.3 + 0.1 * (seed % 5)));
  for (int i = 2000; i < 4000; ++i)
    in[2][size_t(i)] *= 0.0001;
  int const splits[][4] = {{1, 1, 1, 1}, {7, 13, 1, 99}, {512, 512, 512, 512}, {1470, 3, 100, 100}};
  std::vector<Settings> kinds;
  for (Mode mode : {kLevel, kCompression, kDifference}) {
    for (bool bias : {false, true}) {
      Settings s;
      s.mode = mode;
      s.useBias = bias;
      kinds.push_back(s);
    }
  }
  for (Settings const& p : kinds) {
    for (Settings const& q : kinds) {
      // Meters 0 and 1 form one pair, 2 and 3 the other. Mode and bias agree within a pair, while
      // p and q run through all 36 combinations.
      Settings settings[4] = {p, p, q, q};
      settings[1].frameLength = 37;
      settings[1].windowLength = 3;
      settings[1].rmsTime = 0.003;
      settings[1].releaseTime = 0.0;
      settings[3].frameLength = 101;
      settings[3].biasTime = 0.05;
      for (auto const& split : splits) {
        MeterFixture f0(settings[0]), f1(settings[1]), f2(settings[2]), f3(settings[3]);
        CDSPModMeter* meters[4] = {&f0.meter, &f1.meter, &f2.meter, &f3.meter};
        CReferenceMeter refs[4] = {CReferenceMeter(settings[0]), CReferenceMeter(settings[1]), CReferenceMeter(settings[2]),
                                   CReferenceMeter(settings[3])};
        int done = 0;
        int turn = 0;
        int const total = int(in[0].size());
        while (done < total) {
          int n = std::min(split[turn++ % 4], total - done);
          double const* x[4];
          double const* y[4];
          for (int k = 0; k < 4; ++k) {
            x[k] = in[size_t(2 * k)].data() + done;
            y[k] = in[size_t(2 * k + 1)].data() + done;
          }
          // Memory to fetch meanwhile (the inputs ahead) changes nothing the meters give.
          qel::CDSPWarmRanges warm;
          for (int k = 0; k < 3; ++k)
            warm.add(in[size_t(k)].data() + done, in[size_t(k)].data() + total);
          meters[1]->warm = &warm;
          CDSPModMeter::analyseTwoPairs(meters, x, y, n);
          // The ranges are a local of this pass, so the meter must not keep the pointer beyond it.
          meters[1]->warm = nullptr;
          for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < n; ++i)
              refs[k].sample(x[k][i], y[k][i]);
          }
          done += n;
          for (int k = 0; k < 4; ++k) {
            CDSPModMeter const* m = meters[k];
            CReferenceMeter const& ref = refs[k];
            ASSERT_TRUE(sameBits(m->A, ref.A) && sameBits(m->B, ref.B) && sameBits(m->C, ref.C) && sameBits(m->F, ref.F) &&
                        sameBits(m->H, ref.H) && sameBits(m->D, ref.D))
                << "modes " << p.mode << "/" << p.useBias << " and " << q.mode << "/" << q.useBias << " meter " << k
                << " at " << done;
          }
        }
      }
    }
  }
}

TEST(CDSPModMeter, ConstantInputConvergesToItsLevel) {
  Settings s;
  s.rmsTime = 0.15;
  s.frameLength = 1470;
  MeterFixture f(s);
  std::vector<double> x(1470, 0.5);
  f.run(x.data(), x.data(), 1470);
  EXPECT_EQ(f.meter.H, 0.25); // the squared samples themselves reach the frame extreme
  // With the first frame this makes 61 x 1470 = 89670 samples, about 2 s, far longer than the 0.15
  // s smoothing needs to settle within 1e-9.
  for (int i = 0; i < 60; ++i)
    f.run(x.data(), x.data(), 1470);
  EXPECT_NEAR(f.meter.A, 0.25, 1e-9);
  EXPECT_NEAR(f.meter.C, 0.25, 1e-9);
  EXPECT_NEAR(f.meter.F, 0.25, 1e-9); // a frame just ended: F restarted at C
  EXPECT_EQ(f.meter.H, 0.25);
}

TEST(CDSPModMeter, SingleSpikeHoldsForTheWindow) {
  Settings s;
  s.windowLength = 4;
  s.frameLength = 64;
  MeterFixture f(s);
  std::vector<double> frame(64, 0.0);
  frame[0] = 1.0;
  f.run(frame.data(), frame.data(), 64);
  EXPECT_EQ(f.meter.H, 1.0);
  frame[0] = 0.0;
  // The spike's frame is the first of the four in the window, so it holds through three silent
  // frames and drops out at the fifth frame end.
  for (int k = 1; k < 4; ++k) {
    f.run(frame.data(), frame.data(), 64);
    EXPECT_EQ(f.meter.H, 1.0) << "frame " << k;
  }
  // F has just restarted at the follower, so this is where the fifth frame begins, and that
  // frame's maximum cannot be lower.
  double lastExtreme = f.meter.F;
  f.run(frame.data(), frame.data(), 64);
  EXPECT_LT(f.meter.H, 1.0);
  EXPECT_GT(f.meter.H, 0.0);
  EXPECT_GE(f.meter.H, lastExtreme);
}

TEST(CDSPModMeter, ReleaseZeroTracksTheInput) {
  for (Mode mode : {kLevel, kCompression}) {
    // Both values lie under the 0.0001 s limit, so the small nonzero one must behave exactly like
    // 0.
    for (double release : {0.0, 0.00009}) {
      Settings s;
      s.mode = mode;
      s.releaseTime = release;
      MeterFixture f(s);
      std::vector<double> x = noise(3000, 3);
      x[100] = 1.0;
      x[101] = 1e-12; // far below the follower: the plain step would miss A by rounding
      for (int i = 0; i < 3000; ++i) {
        f.run(&x[size_t(i)], nullptr, 1);
        ASSERT_EQ(f.meter.C, f.meter.A) << i;
      }
    }
  }
}

TEST(CDSPModMeter, CompressionStartsFromOne) {
  Settings s;
  s.mode = kCompression;
  MeterFixture f(s);
  std::vector<double> x = noise(1000, 4, 2.0);
  // Ten frames are twice the window, so the start values of 1 have left it by the second half and
  // the frames' own minima must keep H down.
  for (int i = 0; i < 10; ++i) {
    f.run(x.data() + 100 * i, nullptr, 100);
    EXPECT_LE(f.meter.H, 1.0);
  }
}

TEST(CDSPModMeter, DifferenceOfIdenticalInputsIsExactlyOne) {
  Settings s;
  s.mode = kDifference;
  MeterFixture f(s);
  std::vector<double> x = noise(5000, 5);
  std::fill(x.begin() + 2000, x.end(), 0.0);
  // These are taken before the run: 5000 samples would be 50 frames, yet without bias none of the
  // three may move.
  int const frameLeft = f.meter.frameLeft;
  double const h = f.meter.H;
  double const fr = f.meter.F;
  for (int i = 0; i < 5000; i += 250) {
    f.run(x.data() + i, x.data() + i, 250);
    EXPECT_EQ((f.meter.A + 1e-15) / (f.meter.B + 1e-15), 1.0);
  }
  // Silence: both mean squares decay to 0 and the floor keeps the ratio at 1.
  EXPECT_EQ((f.meter.A + 1e-15) / (f.meter.B + 1e-15), 1.0);
  EXPECT_EQ(f.meter.frameLeft, frameLeft);
  EXPECT_EQ(f.meter.H, h);
  EXPECT_EQ(f.meter.F, fr);
}

TEST(CDSPModMeter, LongSilenceLeavesTheBiasedCompressionFinite) {
  Settings s;
  s.mode = kCompression;
  s.useBias = true;
  s.biasTime = 0.0001;
  MeterFixture f(s);
  std::vector<double> silence(44100, 0.0);
  std::vector<double> tone = noise(4410, 6);
  f.run(tone.data(), nullptr, 4410);
  for (int i = 0; i < 3; ++i)
    f.run(silence.data(), nullptr, 44100);
  // The next tone sample therefore meets the divisor's floor: a square near 1 over 1e-15 is huge
  // but still finite.
  EXPECT_EQ(f.meter.D, 0.0);
  f.run(tone.data(), nullptr, 4410);
  for (double v : {f.meter.A, f.meter.C, f.meter.D, f.meter.F, f.meter.H})
    EXPECT_TRUE(std::isfinite(v)) << v;
}

TEST(CDSPModMeter, FrameLengthsAtFrameRates) {
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double sampleRate, fps;
    bool ok;
    int length;
  } const cases[] = {
      {44100, 30, true, 1470},   {44100, 60, true, 735},    {48000, 30, true, 1600}, {44100, 44100, true, 1},
      {44100, 0.5, true, 88200}, {96000, 7, true, 13714},   {44100, 0, false, -5},   {44100, -30, false, -5},
      {44100, 44101, false, -5}, {44100, inf, false, -5},   {44100, std::nan(""), false, -5},
      // Frames longer than the counts hold are the longest there is.
      {48000, 1e-6, true, INT32_MAX}, {1536000, 1e-4, true, INT32_MAX},
  };
  for (auto const& c : cases) {
    // The -5 is a mark: a refused rate must leave it untouched.
    int32_t length = -5;
    EXPECT_EQ(CDSPModMeter::frameLengthFor(c.sampleRate, c.fps, length), c.ok) << c.fps;
    EXPECT_EQ(length, c.length) << c.fps;
  }
  // 44.1 kHz at 30 frames per second, fed in chunks of 512: a frame ends every 1470 samples.
  Settings s;
  ASSERT_TRUE(CDSPModMeter::frameLengthFor(44100, 30, s.frameLength));
  MeterFixture f(s);
  std::vector<double> x = noise(512, 7);
  for (int done = 512; done <= 44100; done += 512) {
    f.run(x.data(), nullptr, 512);
    // After the third chunk 1536 samples are in, 66 into the second frame, so 1404 remain.
    EXPECT_EQ(f.meter.frameLeft, 1470 - done % 1470);
  }
}

TEST(CDSPModMeter, SmootherHasItsHalfPowerPointWhereSaid) {
  // y += (x - y) k is a one-pole low-pass with |H|² = k² / (1 - 2(1 - k)cos ω + (1 - k)²).
  for (double seconds : {0.001, 0.15, 1.0}) {
    double k = CDSPModMeter::coefficient(seconds, kSampleRate);
    // The corner in radians per second, divided by the rate to give radians per sample. For 0.15 s
    // it lies near 4.9 Hz.
    double omega = 6.283185307179586 / (1.362 * seconds) / kSampleRate;
    double p = 1.0 - k;
    double power = k * k / (1.0 - 2.0 * p * std::cos(omega) + p * p);
    EXPECT_NEAR(power, 0.5, 1e-7) << seconds;
  }
}

TEST(CDSPModMeter, AnalysisMakesNoHeapCalls) {
  std::vector<double> x = noise(4096, 8);
  for (Mode mode : {kLevel, kCompression, kDifference}) {
    Settings s;
    s.mode = mode;
    s.useBias = true;
    MeterFixture f(s);
    // Counted only after the fixture is built, so setup may allocate. The 40960 samples cross 409
    // frame ends, which brings the window upkeep into the count.
    long const before = qeltest::heapCallCount();
    for (int i = 0; i < 10; ++i)
      f.run(x.data(), x.data(), 4096);
    EXPECT_EQ(qeltest::heapCallCount() - before, 0);
  }
}

} // namespace
