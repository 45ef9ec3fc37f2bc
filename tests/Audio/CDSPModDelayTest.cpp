#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPModDelay.h"
#include "Audio/DCDAWVectorOps.h"
#include "Audio/HeapCounter.h"
#include "Support/RefuseBlocks.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using qel::CDCDAWContext;
using qel::CDSPBlockManager;
using qel::CDSPDelayMemory;
using qel::CDSPModDelay;

constexpr int kMargin = CDSPModDelay::MarginSampleCount;
constexpr double kPi = 3.14159265358979323846;

std::vector<double> noise(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> samples(static_cast<size_t>(n));
  for (double& s : samples)
    s = uniform(random);
  return samples;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// The plain form of the delay line: the whole written signal in one array, one sample at a time.
// A sample that the ring would not hold (written before the last clear, or older than what a
// resize kept) reads as the fill value.
class CReferenceDelay {
public:
  struct CTap {
    int delay = 0, previousDelay = 0, queuedDelay = -1;
    double gain = 0.0, previousGain = 0.0, queuedGain = -1.0;
    bool fading = false;
    double c = 0.0, cPrev = 0.0, step = 0.0;
    int remaining = 0;
  };

  void configure(int blockLength, int fadeLength, int reserved, bool prime) {
    B = blockLength;
    L = fadeLength;
    reservedDelay = reserved;
    primeFromInput = prime;
    fillValue = 0.0;
    feedbackEnabled = false;
    main = CTap();
    main.gain = 0.5;
    feedback = CTap();
    blocks = 0;
    clear();
    updateBlockCount();
  }
  void enableFeedback(int d, double g) {
    makeRoomFor(d);
    feedbackEnabled = true;
    feedback = CTap();
    feedback.delay = d;
    feedback.gain = g;
    updateBlockCount();
  }
  void clear() {
    validFrom = long(signal.size());
    justCleared = true;
    for (CTap* tap : {&main, &feedback}) {
      if (!tap->fading || (tap == &feedback && !feedbackEnabled))
        continue;
      tap->fading = false;
      if (tap->queuedDelay >= 0) {
        tap->delay = tap->queuedDelay;
        tap->queuedDelay = -1;
        updateBlockCount();
      }
      if (tap->queuedGain >= 0.0) {
        tap->gain = tap->queuedGain;
        tap->queuedGain = -1.0;
      }
    }
  }
  void setDelay(CTap& tap, int d, double g) {
    makeRoomFor(d);
    if (tap.fading) {
      tap.queuedDelay = d == tap.delay ? -1 : d;
      tap.queuedGain = g == tap.gain ? -1.0 : g;
      return;
    }
    if (d == tap.delay && g == tap.gain)
      return;
    if (justCleared) {
      tap.delay = d;
      tap.gain = g;
      updateBlockCount();
      return;
    }
    tap.previousDelay = tap.delay;
    tap.delay = d;
    tap.previousGain = tap.gain;
    tap.gain = g;
    tap.fading = true;
    tap.queuedDelay = -1;
    tap.queuedGain = -1.0;
    startFade(tap);
    updateBlockCount();
  }
  void process(double const* in, double* out, int n) {
    if (justCleared) {
      if (primeFromInput) {
        if (n <= 0)
          return;
        fillValue = in[0];
      }
      justCleared = false;
    }
    for (int i = 0; i < n; ++i) {
      settle(main);
      if (feedbackEnabled)
        settle(feedback);
      long t = long(signal.size());
      double w = in[i];
      if (feedbackEnabled) {
        CTap& f = feedback;
        if (f.fading) {
          double newScaled = f.gain * at(t - f.delay);
          double oldScaled = f.previousGain * at(t - f.previousDelay);
          w = ((0.5 - f.c) * newScaled + (f.c + 0.5) * oldScaled) + in[i];
          stepFade(f);
        } else {
          w = in[i] + f.gain * at(t - f.delay);
        }
      }
      signal.push_back(w);
      if (main.fading) {
        out[i] = (main.c + 0.5) * at(t - main.previousDelay) + (0.5 - main.c) * at(t - main.delay);
        stepFade(main);
      } else {
        out[i] = at(t - main.delay);
      }
      if (feedbackEnabled && feedback.fading && --feedback.remaining == 0)
        endFade(feedback);
      if (main.fading && --main.remaining == 0)
        endFade(main);
    }
  }

  int B = 64, L = 0, reservedDelay = 0, blocks = 0;
  bool primeFromInput = false, feedbackEnabled = false, justCleared = false;
  double fillValue = 0.0;
  CTap main, feedback;

private:
  double at(long index) const { return index >= validFrom && index >= 0 ? signal[size_t(index)] : fillValue; }
  void startFade(CTap& tap) const {
    tap.remaining = L;
    tap.c = 0.5;
    tap.cPrev = L > 0 ? 0.5 * std::sin(kPi / 2 - kPi / L) : 0.5;
    tap.step = L > 0 ? 2 * std::cos(kPi / L) : 2.0;
  }
  static void stepFade(CTap& tap) {
    double next = tap.step * tap.c - tap.cPrev;
    tap.cPrev = tap.c;
    tap.c = next;
  }
  void settle(CTap& tap) {
    while (tap.fading && tap.remaining <= 0)
      endFade(tap);
  }
  void endFade(CTap& tap) {
    if (tap.queuedDelay >= 0) {
      tap.previousDelay = tap.delay;
      tap.delay = tap.queuedDelay;
      tap.queuedDelay = -1;
    } else if (tap.queuedGain < 0.0) {
      tap.fading = false;
      updateBlockCount();
      return;
    } else {
      tap.previousDelay = tap.delay;
    }
    tap.previousGain = tap.gain;
    if (tap.queuedGain >= 0.0) {
      tap.gain = tap.queuedGain;
      tap.queuedGain = -1.0;
    }
    startFade(tap);
    updateBlockCount();
  }
  // The ring holds the delays in use, a waiting one among them.
  void updateBlockCount() {
    int d = std::max(reservedDelay, main.delay);
    if (main.fading)
      d = std::max({d, main.previousDelay, main.queuedDelay});
    if (feedbackEnabled) {
      d = std::max(d, feedback.delay);
      if (feedback.fading)
        d = std::max({d, feedback.previousDelay, feedback.queuedDelay});
    }
    resize((B + d + kMargin - 1) / B);
  }
  // A delay asked for has its room before the tap takes it: the ring only grows here.
  void makeRoomFor(int d) {
    int const count = (B + d + kMargin - 1) / B;
    if (count > blocks)
      resize(count);
  }
  void resize(int count) {
    if (count != blocks) {
      long kept = long(std::min(count, blocks)) * B;
      validFrom = std::max(validFrom, long(signal.size()) - kept);
      blocks = count;
    }
  }

  std::vector<double> signal;
  long validFrom = 0;
};

// One step of a scenario: at a sample position, a change of the main or feedback tap, a clear, or
// switching the feedback tap on.
struct CEvent {
  enum Kind { kDelay, kFeedbackDelay, kClear, kFeedbackOn } kind;
  int at;
  int delay;
  double gain;
};

struct CScenario {
  char const* name;
  int blockLength;
  int fadeLength;
  int reserved;
  bool prime;
  int length;
  std::vector<CEvent> events;
};

// Runs a scenario through a configured line, cutting every stretch between events into calls of
// the given lengths (repeated), in place or from the input to a buffer apart; returns the output.
std::vector<double> driveLine(CDSPModDelay& line, CScenario const& s, std::vector<double> const& input,
                              std::vector<int> const& cuts, bool inPlace) {
  std::vector<double> out(input.size(), -99.0);
  size_t next = 0;
  int position = 0;
  size_t cut = 0;
  while (position < s.length) {
    while (next < s.events.size() && s.events[next].at == position) {
      CEvent const& e = s.events[next++];
      if (e.kind == CEvent::kDelay) {
        EXPECT_TRUE(line.mainTap.setDelay(e.delay, e.gain));
      } else if (e.kind == CEvent::kFeedbackDelay) {
        EXPECT_TRUE(line.feedbackTap.setDelay(e.delay, e.gain));
      } else if (e.kind == CEvent::kFeedbackOn) {
        EXPECT_TRUE(line.enableFeedback(true, e.delay, e.gain));
      } else {
        line.clear();
      }
    }
    int stop = next < s.events.size() ? s.events[next].at : s.length;
    int n = std::min(cuts[cut++ % cuts.size()], stop - position);
    double* at = out.data() + position;
    if (inPlace) {
      std::copy(input.begin() + position, input.begin() + position + n, at);
      line.process(at, at, n);
    } else {
      line.process(input.data() + position, at, n);
    }
    position += n;
  }
  return out;
}

// The same through a line configured from the scenario with blocks of a context's manager.
std::vector<double> runLine(CScenario const& s, std::vector<double> const& input, std::vector<int> const& cuts,
                            bool inPlace = false) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), s.blockLength, s.fadeLength, s.reserved, s.prime);
  return driveLine(line, s, input, cuts, inPlace);
}

std::vector<double> runReference(CScenario const& s, std::vector<double> const& input) {
  CReferenceDelay line;
  line.configure(s.blockLength, s.fadeLength, s.reserved, s.prime);
  std::vector<double> out(input.size(), -99.0);
  size_t next = 0;
  for (int position = 0; position < s.length; ++position) {
    while (next < s.events.size() && s.events[next].at == position) {
      CEvent const& e = s.events[next++];
      if (e.kind == CEvent::kDelay)
        line.setDelay(line.main, e.delay, e.gain);
      else if (e.kind == CEvent::kFeedbackDelay)
        line.setDelay(line.feedback, e.delay, e.gain);
      else if (e.kind == CEvent::kFeedbackOn)
        line.enableFeedback(e.delay, e.gain);
      else
        line.clear();
    }
    line.process(input.data() + position, out.data() + position, 1);
  }
  return out;
}

CEvent delayAt(int at, int d, double g = 0.5) { return {CEvent::kDelay, at, d, g}; }
CEvent clearAt(int at) { return {CEvent::kClear, at, 0, 0.0}; }

// Processes n samples of input through the line in one call.
std::vector<double> run(CDSPModDelay& line, std::vector<double> const& in) {
  std::vector<double> out(in.size());
  line.process(in.data(), out.data(), int(in.size()));
  return out;
}

// --- fixed delays

TEST(CDSPModDelay, ClickComesOutExactlyDelaySamplesLater) {
  struct Case {
    int blockLength;
    int delay;
    int call;
  };
  // Ring of one block (every delay up to blockLength - 256), many blocks, block lengths below and
  // above the margin, calls shorter and longer than a block.
  Case const cases[] = {
      {64, 0, 64},    {64, 1, 1},    {64, 100, 37},   {64, 255, 512},  {64, 1000, 64},  {1, 0, 5},
      {1, 300, 7},    {300, 44, 100}, {1024, 768, 512}, {1024, 0, 1000}, {1024, 3000, 333}, {8100, 7844, 512},
      {8100, 20000, 4096}, {256, 256, 256}, {257, 1, 300},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockLength << " delay " << c.delay << " call " << c.call);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), c.blockLength, 100, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(c.delay, 0.5));
    int const total = c.delay + 3 * c.blockLength + 2000;
    int const clickAt = 1 + c.blockLength / 2;
    std::vector<double> signal(size_t(total), 0.0);
    signal[size_t(clickAt)] = 1.0;
    signal[size_t(clickAt + 3)] = -0.25;
    std::vector<double> out(signal.size(), -1.0);
    for (int at = 0; at < total; at += c.call)
      line.process(signal.data() + at, out.data() + at, std::min(c.call, total - at));
    for (int i = 0; i < total; ++i) {
      double expected = i >= c.delay ? signal[size_t(i - c.delay)] : 0.0;
      ASSERT_EQ(out[size_t(i)], expected) << "at " << i;
    }
  }
}

TEST(CDSPModDelay, DelayZeroPassesTheInputThroughInPlace) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 10, 0, false);
  std::vector<double> input = noise(1000, 1);
  std::vector<double> buffer = input;
  for (int at = 0, n = 1; at < 1000; at += n, n = n * 3 % 301 + 1)
    line.process(buffer.data() + at, buffer.data() + at, std::min(n, 1000 - at));
  EXPECT_EQ(buffer, input);
}

TEST(CDSPModDelay, TwelveSecondsAtEverySampleRate) {
  struct Case {
    int sampleRate;
    int blockLength;
  };
  Case const cases[] = {{44100, 64}, {48000, 8100}, {96000, 1024}, {192000, 32768}, {192000, 64}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, block " << c.blockLength);
    int const delay = 12 * c.sampleRate;
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), c.blockLength, 441, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(delay, 0.5));
    EXPECT_EQ(line.getBlockCount(), (c.blockLength + delay + kMargin - 1) / c.blockLength);
    EXPECT_GE(line.totalLength, delay + kMargin);
    EXPECT_LT(line.totalLength - c.blockLength, delay + kMargin);
    std::vector<double> chunk(512, 0.0);
    std::vector<double> out(512);
    long const total = long(delay) + 2048;
    long const clickAt = 700;
    for (long at = 0; at < total; at += 512) {
      std::fill(chunk.begin(), chunk.end(), 0.0);
      if (clickAt >= at && clickAt < at + 512)
        chunk[size_t(clickAt - at)] = 1.0;
      line.process(chunk.data(), out.data(), 512);
      for (long i = 0; i < 512; ++i)
        ASSERT_EQ(out[size_t(i)], at + i == clickAt + delay ? 1.0 : 0.0) << "at " << at + i;
    }
  }
}

// --- block counts

TEST(CDSPModDelay, BlockCountHoldsTheLongestDelayPlusTheMargin) {
  struct Case {
    char const* name;
    int blockLength;
    int reserved;
    int delay;
    int fadeTo;   // -1: no fade
    int queued;   // -1: nothing waits
    int expected;
  };
  Case const cases[] = {
      {"no delay", 64, 0, 0, -1, -1, 4},
      {"delay 100", 64, 0, 100, -1, -1, 6},
      {"port delayer", 1024, 661, 0, -1, -1, 1},
      {"one block exactly full", 1024, 0, 768, -1, -1, 1},
      {"one sample more", 1024, 0, 769, -1, -1, 2},
      {"block of one sample", 1, 0, 10, -1, -1, 266},
      {"reserved over delay", 64, 1000, 10, -1, -1, 20},
      {"fade holds both delays", 64, 0, 1000, 10, -1, 20},
      {"fade to the longer one", 64, 0, 10, 1000, -1, 20},
      {"queued delay has its room when asked for", 64, 0, 10, 20, 5000, 83},
      {"12 s at 48 kHz", 8100, 0, 576000, -1, -1, 72},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), c.blockLength, 100, c.reserved, false);
    EXPECT_TRUE(line.mainTap.setDelay(c.delay, 0.5));
    if (c.fadeTo >= 0) {
      std::vector<double> one(1, 0.0);
      line.process(one.data(), one.data(), 1);
      EXPECT_TRUE(line.mainTap.setDelay(c.fadeTo, 0.5));
      ASSERT_TRUE(line.mainTap.fading);
    }
    if (c.queued >= 0) {
      EXPECT_TRUE(line.mainTap.setDelay(c.queued, 0.5));
    }
    EXPECT_EQ(line.getBlockCount(), c.expected);
    EXPECT_EQ(line.totalLength, c.expected * c.blockLength);
    EXPECT_EQ(line.writeCounter, line.totalLength + line.writeBlock * c.blockLength + line.writeOffset);
  }
}

// A line on blocks whose next block is refused (a latency delayer on an audio thread whose memory
// ran out) puts out the fill value for that call and stands where it was: the next call with
// memory goes on as a line that never met the refused call.
TEST(CDSPModDelay, ACallWhoseBlockIsRefusedPutsOutTheFillValueAndTheLineStands) {
  std::vector<double> const first = noise(64, 3), refused = noise(64, 4), next = noise(320, 5);
  CDCDAWContext context;
  CDSPModDelay line, reference;
  for (CDSPModDelay* l : {&line, &reference}) {
    l->configure(context.getBlockManager(l == &line ? 0 : 1), 64, 100, 0, false);
    EXPECT_TRUE(l->mainTap.setDelay(100, 0.5));
    std::vector<double> out(first.size());
    l->process(first.data(), out.data(), 64);
  }
  std::vector<double> out(64, -1.0);
  {
    qeltest::RefuseBlocks refuse;
    line.process(refused.data(), out.data(), 64);
    EXPECT_GT(refuse.refused(), 0);
  }
  EXPECT_EQ(out, std::vector<double>(64, 0.0));
  std::vector<double> got(next.size()), expected(next.size());
  line.process(next.data(), got.data(), int(next.size()));
  reference.process(next.data(), expected.data(), int(next.size()));
  EXPECT_EQ(got, expected);
}

TEST(CDSPModDelay, ConfiguredLineHoldsNoBlockUntilItProcesses) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 100, 10000, false);
  ASSERT_EQ(line.getBlockCount(), (64 + 10000 + kMargin - 1) / 64);
  for (int i = 0; i < line.getBlockCount(); ++i)
    EXPECT_EQ(line.ring[i], nullptr);
  std::vector<double> in(64, 1.0);
  run(line, in);
  int taken = 0;
  for (int i = 0; i < line.getBlockCount(); ++i)
    taken += line.ring[i] != nullptr;
  EXPECT_EQ(taken, 1);  // the delay-0 tap reads the block that is written
}

// --- fades

// During a fade from a to b over L samples, output sample k is
// (0.5 + 0.5 cos(k pi / L)) x[t - a] + (0.5 - 0.5 cos(k pi / L)) x[t - b], then x[t - b] alone. The
// recurrence drifts from the cosine by rounding that grows with the fade's length.
TEST(CDSPModDelay, FadeFollowsTheRaisedCosine) {
  struct Case {
    int blockLength;
    int from;
    int to;
    int fadeLength;
  };
  Case const cases[] = {
      {64, 100, 300, 1},     {64, 100, 300, 2},      {64, 300, 100, 64},    {64, 0, 1000, 441},
      {64, 1000, 0, 480},    {64, 50, 51, 4410},     {1024, 700, 2000, 661}, {1024, 2000, 700, 1000},
      {8100, 5000, 10000, 441}, {8100, 10000, 5000, 441}, {300, 40, 2000, 48000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockLength << ", " << c.from << " to " << c.to << " over " << c.fadeLength);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), c.blockLength, c.fadeLength, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(c.from, 0.5));
    int const warm = std::max(c.from, c.to) + 3 * c.blockLength + 77;
    int const total = warm + c.fadeLength + 2 * c.blockLength + 500;
    std::vector<double> x = noise(total, 7);
    std::vector<double> out(static_cast<size_t>(total));
    line.process(x.data(), out.data(), warm);
    // A ring that grows holds the signal it held before: what lies further back reads as 0.
    long const heldFrom = long(warm) - line.totalLength;
    auto newReading = [&](int t) { return t - c.to >= heldFrom ? x[size_t(t - c.to)] : 0.0; };
    EXPECT_TRUE(line.mainTap.setDelay(c.to, 0.5));
    for (int at = warm; at < total; at += 97)
      line.process(x.data() + at, out.data() + at, std::min(97, total - at));
    double const tolerance = 1e-15 * (10.0 + double(c.fadeLength) * c.fadeLength);
    for (int t = warm; t < total; ++t) {
      int k = t - warm;
      double expected = newReading(t);
      if (k < c.fadeLength) {
        double c2 = 0.5 * std::cos(k * kPi / c.fadeLength);
        expected = (0.5 + c2) * x[size_t(t - c.from)] + (0.5 - c2) * newReading(t);
        ASSERT_NEAR(out[size_t(t)], expected, tolerance) << "k " << k;
      } else {
        ASSERT_EQ(out[size_t(t)], expected) << "k " << k;
      }
    }
    EXPECT_FALSE(line.mainTap.fading);
    EXPECT_EQ(line.getBlockCount(), (c.blockLength + c.to + kMargin - 1) / c.blockLength);
  }
}

TEST(CDSPModDelay, GainOnlyChangeRunsAWholeFadeWithoutChangingTheOutput) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 100, 0, false);
  EXPECT_TRUE(line.mainTap.setDelay(30, 0.5));
  std::vector<double> x = noise(1000, 3);
  std::vector<double> out(1000);
  line.process(x.data(), out.data(), 500);
  EXPECT_TRUE(line.mainTap.setDelay(30, 0.25));
  EXPECT_TRUE(line.mainTap.fading);
  line.process(x.data() + 500, out.data() + 500, 99);
  EXPECT_TRUE(line.mainTap.fading);
  line.process(x.data() + 599, out.data() + 599, 401);
  EXPECT_FALSE(line.mainTap.fading);
  EXPECT_EQ(line.mainTap.gain, 0.25);
  for (int t = 30; t < 1000; ++t)
    ASSERT_NEAR(out[size_t(t)], x[size_t(t - 30)], 1e-15) << t;
}

// A fade of no samples cannot end a piece; the change takes effect at the next sample, and a change
// that waits for it is applied the same way.
TEST(CDSPModDelay, FadeLengthZeroTakesEffectAtTheNextSample) {
  for (bool queue : {false, true}) {
    SCOPED_TRACE(queue ? "with a waiting change" : "single change");
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), 64, 0, 1000, false);
    EXPECT_TRUE(line.mainTap.setDelay(10, 0.5));
    std::vector<double> x = noise(2000, 5);
    std::vector<double> out(2000);
    line.process(x.data(), out.data(), 1000);
    EXPECT_TRUE(line.mainTap.setDelay(500, 0.5));
    EXPECT_TRUE(line.mainTap.fading);
    if (queue) {
      EXPECT_TRUE(line.mainTap.setDelay(700, 0.5));
    }
    int const target = queue ? 700 : 500;
    line.process(x.data() + 1000, out.data() + 1000, 1000);
    for (int t = 1000; t < 2000; ++t) {
      double expected = t - target >= 0 ? x[size_t(t - target)] : 0.0;
      ASSERT_EQ(out[size_t(t)], expected) << t;
    }
    EXPECT_FALSE(line.mainTap.fading);
    EXPECT_EQ(line.mainTap.delay, target);
    EXPECT_EQ(line.getBlockCount(), (64 + 1000 + kMargin - 1) / 64);
  }
}

// --- the waiting change

TEST(CDSPModDelay, OneChangeWaitsWhileAFadeRuns) {
  struct Case {
    char const* name;
    std::vector<std::pair<int, double>> requests;  // made during a fade from 100 to 200 (gain 0.5)
    int queuedDelay;
    double queuedGain;
    int nextFrom;  // the fade that starts at the end of this one: -1 when none
    int nextTo;
    double nextGain;
  };
  Case const cases[] = {
      {"last request waits", {{300, 0.5}, {400, 0.5}}, 400, -1.0, 200, 400, 0.5},
      {"target cancels", {{300, 0.5}, {200, 0.5}}, -1, -1.0, -1, 0, 0.0},
      {"gain alone waits", {{200, 0.75}}, -1, 0.75, 200, 200, 0.75},
      {"delay and gain", {{300, 0.75}}, 300, 0.75, 200, 300, 0.75},
      {"target with new gain keeps the gain", {{300, 0.5}, {200, 0.25}}, -1, 0.25, 200, 200, 0.25},
      {"same gain is no gain change", {{300, 0.25}, {300, 0.5}}, 300, -1.0, 200, 300, 0.5},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), 64, 50, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(100, 0.5));
    std::vector<double> x(400, 0.0);
    std::vector<double> out(400);
    line.process(x.data(), out.data(), 10);
    EXPECT_TRUE(line.mainTap.setDelay(200, 0.5));
    for (auto const& request : c.requests) {
      EXPECT_TRUE(line.mainTap.setDelay(request.first, request.second));
    }
    EXPECT_EQ(line.mainTap.delay, 200);
    EXPECT_EQ(line.mainTap.previousDelay, 100);
    EXPECT_EQ(line.mainTap.queuedDelay, c.queuedDelay);
    EXPECT_EQ(line.mainTap.queuedGain, c.queuedGain);
    // Each request made its room before it was taken: the ring holds the longest delay asked for
    // while the fade runs, so that the next fade starts without asking.
    int longest = 200;
    for (auto const& request : c.requests)
      longest = std::max(longest, request.first);
    EXPECT_EQ(line.getBlockCount(), (64 + longest + kMargin - 1) / 64);
    line.process(x.data(), out.data(), 49);
    EXPECT_EQ(line.mainTap.previousDelay, 100);
    line.process(x.data(), out.data(), 1);
    if (c.nextFrom < 0) {
      EXPECT_FALSE(line.mainTap.fading);
      EXPECT_EQ(line.mainTap.delay, 200);
    } else {
      EXPECT_TRUE(line.mainTap.fading);
      EXPECT_EQ(line.mainTap.previousDelay, c.nextFrom);
      EXPECT_EQ(line.mainTap.delay, c.nextTo);
      EXPECT_EQ(line.mainTap.gain, c.nextGain);
      EXPECT_EQ(line.mainTap.fadeRemaining, 50);
      EXPECT_EQ(line.mainTap.queuedDelay, -1);
      EXPECT_EQ(line.mainTap.queuedGain, -1.0);
      line.process(x.data(), out.data(), 50);
      EXPECT_FALSE(line.mainTap.fading);
    }
  }
}

// --- clearing

TEST(CDSPModDelay, ClearEmptiesTheRingAndEndsTheFade) {
  struct Case {
    char const* name;
    bool fade;
    int waiting;          // -1: no waiting delay
    double waitingGain;   // the gain asked for with it
    int delayAfter;
    double gainAfter;
  };
  Case const cases[] = {
      {"idle", false, -1, 0.5, 100, 0.5},
      {"fading", true, -1, 0.5, 1000, 0.5},
      {"fading with a waiting delay", true, 300, 0.5, 300, 0.5},
      {"fading with a waiting gain", true, 1000, 0.125, 1000, 0.125},
      {"fading with delay and gain waiting", true, 40, 0.375, 40, 0.375},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), 64, 200, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(100, 0.5));
    std::vector<double> x = noise(3000, 9);
    std::vector<double> out(3000);
    line.process(x.data(), out.data(), 1500);
    if (c.fade) {
      EXPECT_TRUE(line.mainTap.setDelay(1000, 0.5));
      line.process(x.data(), out.data(), 20);
      if (c.waiting >= 0) {
        EXPECT_TRUE(line.mainTap.setDelay(c.waiting, c.waitingGain));
      }
    }
    int const countBefore = line.getBlockCount();
    line.clear();
    EXPECT_TRUE(line.justCleared);
    EXPECT_FALSE(line.mainTap.fading);
    EXPECT_EQ(line.mainTap.delay, c.delayAfter);
    EXPECT_EQ(line.mainTap.gain, c.gainAfter);
    EXPECT_EQ(line.writeBlock, 0);
    EXPECT_EQ(line.writeOffset, 0);
    EXPECT_EQ(line.writeCounter, line.totalLength);
    // The ring follows a waiting delay; without one it keeps its size.
    EXPECT_EQ(line.getBlockCount(), c.waiting >= 0 ? (64 + c.delayAfter + kMargin - 1) / 64 : countBefore);
    for (int i = 0; i < line.getBlockCount(); ++i)
      EXPECT_EQ(line.ring[i], nullptr);
    EXPECT_EQ(line.processFunction, &CDSPModDelay::processInner);
    // Every read returns the fill value until the signal has been written again.
    line.process(x.data(), out.data(), 3000);
    for (int t = 0; t < 3000; ++t)
      ASSERT_EQ(out[size_t(t)], t < c.delayAfter ? 0.0 : x[size_t(t - c.delayAfter)]) << t;
  }
}

TEST(CDSPModDelay, AChangeAfterAClearIsTakenAtOnceUntilTheNextProcessCall) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 100, 0, false);
  EXPECT_TRUE(line.mainTap.setDelay(300, 0.5));
  EXPECT_FALSE(line.mainTap.fading);
  EXPECT_EQ(line.mainTap.delay, 300);
  EXPECT_TRUE(line.mainTap.setDelay(200, 0.5));
  EXPECT_FALSE(line.mainTap.fading);
  EXPECT_EQ(line.getBlockCount(), (64 + 200 + kMargin - 1) / 64);
  std::vector<double> x(10, 0.0);
  line.process(x.data(), x.data(), 0);  // a call without samples leaves the line as it is...
  EXPECT_FALSE(line.justCleared);       // ...unless it primes from its input
  EXPECT_TRUE(line.mainTap.setDelay(100, 0.5));
  EXPECT_TRUE(line.mainTap.fading);
  EXPECT_EQ(line.processFunction, &CDSPModDelay::processInnerX);
}

// A change taken at once: no fade, a running one ends on the spot and its waiting change is
// dropped; the output reads the new delay from the next sample on (samples from before the line
// started read as the fill value), with blocks and with reserved history; the next change fades.
TEST(CDSPModDelay, AChangeTakenAtOnceEndsAnyFadeAndReadsTheNewDelayAtTheNextSample) {
  for (bool reserved : {false, true}) {
    for (bool fading : {false, true}) {
      SCOPED_TRACE(std::string(reserved ? "reserved history" : "blocks") + (fading ? ", fading" : ", idle"));
      CDCDAWContext context;
      CDSPDelayMemory memory;
      CDSPModDelay line;
      if (reserved) {
        ASSERT_TRUE(memory.reserve(1, 2000 + CDSPDelayMemory::kExtraSamples));
        line.configureReserved(&memory, 64, 200, 2000, false);
      } else {
        line.configure(context.getBlockManager(0), 64, 200, 0, false);
      }
      std::vector<double> const x = noise(3000, 17);
      std::vector<double> out(3000);
      line.process(x.data(), out.data(), 100);
      if (fading) {
        EXPECT_TRUE(line.mainTap.setDelay(50, 0.5));
        line.process(x.data() + 100, out.data() + 100, 10);
        EXPECT_TRUE(line.mainTap.setDelay(80, 0.5));
        ASSERT_TRUE(line.mainTap.fading);
      }
      long const from = fading ? 110 : 100;
      EXPECT_TRUE(line.mainTap.setDelayAtOnce(300, 0.25));
      EXPECT_FALSE(line.mainTap.fading);
      EXPECT_EQ(line.mainTap.queuedDelay, -1);
      EXPECT_EQ(line.mainTap.gain, 0.25);
      EXPECT_EQ(line.processFunction, &CDSPModDelay::processInner);
      line.process(x.data() + from, out.data() + from, int(1000 - from));
      for (long t = from; t < 1000; ++t)
        ASSERT_TRUE(sameBits(out[size_t(t)], t >= 300 ? x[size_t(t - 300)] : 0.0)) << t;
      EXPECT_TRUE(line.mainTap.setDelay(400, 0.25));
      EXPECT_TRUE(line.mainTap.fading);
    }
  }
}

TEST(CDSPModDelay, PrimingFromInputFillsWithTheFirstSampleAfterAClear) {
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 100, 0, true);
  EXPECT_TRUE(line.mainTap.setDelay(150, 0.5));
  std::vector<double> x = noise(1000, 11);
  std::vector<double> out(1000, 5.0);
  // An empty call changes nothing and the line stays just cleared.
  line.process(x.data(), out.data(), 0);
  EXPECT_TRUE(line.justCleared);
  EXPECT_TRUE(line.mainTap.setDelay(120, 0.5));
  EXPECT_FALSE(line.mainTap.fading);
  line.process(x.data(), out.data(), 1000);
  EXPECT_FALSE(line.justCleared);
  EXPECT_EQ(line.fillValue, x[0]);
  for (int t = 0; t < 1000; ++t)
    ASSERT_EQ(out[size_t(t)], t < 120 ? x[0] : x[size_t(t - 120)]) << t;
  // Again after a clear, with the new first sample.
  line.clear();
  line.process(x.data() + 500, out.data(), 200);
  for (int t = 0; t < 120; ++t)
    ASSERT_EQ(out[size_t(t)], x[500]) << t;
}

// --- the output does not depend on how the input is cut into calls

std::vector<CScenario> const& scenarios() {
  static std::vector<CScenario> const list = {
      {"fixed delay", 64, 100, 0, false, 3000, {delayAt(0, 345)}},
      {"grow and shrink while fading", 64, 300, 0, false, 6000,
       {delayAt(0, 100), delayAt(700, 1500), delayAt(800, 1200), delayAt(901, 1200), delayAt(1100, 30),
        delayAt(2600, 3000, 0.25), delayAt(2700, 3000, 0.5), delayAt(4000, 0)}},
      {"long blocks: grow and shrink keep the signal", 1024, 661, 661, false, 12000,
       {delayAt(0, 700), delayAt(2500, 2000), delayAt(5000, 700), delayAt(5300, 3500), delayAt(5400, 100),
        delayAt(9000, 4000)}},
      {"very long blocks", 8100, 441, 0, false, 40000,
       {delayAt(0, 5000), delayAt(20000, 10000), delayAt(30000, 5000), delayAt(30100, 300)}},
      {"block length above the margin, odd", 300, 77, 0, true, 5000,
       {delayAt(0, 44), delayAt(900, 1000), delayAt(1500, 1), delayAt(1501, 2)}},
      {"blocks of one sample", 1, 16, 0, false, 2000, {delayAt(0, 3), delayAt(500, 40), delayAt(530, 2)}},
      {"fade of one sample, chained", 64, 1, 0, false, 2000,
       {delayAt(0, 10), delayAt(100, 20), delayAt(100, 30), delayAt(101, 300), delayAt(101, 5)}},
      {"fade of no samples", 64, 0, 0, false, 2000,
       {delayAt(0, 10), delayAt(500, 600), delayAt(500, 700), delayAt(900, 5)}},
      {"clears in fades", 64, 500, 0, true, 5000,
       {delayAt(0, 200), delayAt(1000, 900), delayAt(1200, 50), clearAt(1300), delayAt(1300, 400), delayAt(2000, 10),
        clearAt(2100), delayAt(2600, 2000)}},
      {"feedback tap", 64, 200, 0, false, 6000,
       {delayAt(0, 100), {CEvent::kFeedbackOn, 0, 300, 0.5}, {CEvent::kFeedbackDelay, 1500, 800, 0.25},
        delayAt(1600, 900), {CEvent::kFeedbackDelay, 1650, 400, 0.75}, {CEvent::kFeedbackDelay, 4000, 400, 0.125}}},
      {"fixed delays around the piece lengths", 64, 16, 0, false, 5000,
       {delayAt(0, 1), delayAt(300, 5), delayAt(900, 8), delayAt(1500, 9), delayAt(2100, 63), delayAt(2700, 255),
        delayAt(3300, 256), delayAt(3900, 257), delayAt(4500, 0)}},
      {"feedback tap, long blocks", 1024, 300, 0, false, 9000,
       {delayAt(0, 50), {CEvent::kFeedbackOn, 0, 900, 0.5}, {CEvent::kFeedbackDelay, 3000, 2500, 0.5},
        {CEvent::kFeedbackDelay, 6000, 600, 0.5}}},
  };
  return list;
}

TEST(CDSPModDelay, OutputIsTheSameWhateverTheSplitIntoCalls) {
  std::vector<std::vector<int>> const splits = {
      {1 << 30}, {1}, {2, 3}, {64}, {255, 256, 257}, {512}, {1, 7, 64, 63, 1000, 13, 300}, {4096, 5}};
  for (CScenario const& s : scenarios()) {
    SCOPED_TRACE(s.name);
    std::vector<double> input = noise(s.length, 21);
    std::vector<double> reference = runReference(s, input);
    for (std::vector<int> const& cuts : splits) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << (inPlace ? "in place" : "apart") << ", first cut " << cuts[0] << " of "
                                        << cuts.size());
        std::vector<double> out = runLine(s, input, cuts, inPlace);
        for (size_t t = 0; t < out.size(); ++t)
          ASSERT_TRUE(sameBits(out[t], reference[t])) << "at " << t << ": " << out[t] << " vs " << reference[t];
      }
    }
  }
}

// --- the heap

TEST(CDSPModDelay, SteadyStateMakesNoCallToTheSystemHeap) {
  struct Case {
    int blockLength;
    int delay;
    int call;
  };
  Case const cases[] = {{64, 48000, 64}, {8100, 48000, 512}, {1024, 661, 333}, {64, 0, 1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockLength << " delay " << c.delay);
    CDCDAWContext context;
    CDSPModDelay line;
    line.configure(context.getBlockManager(0), c.blockLength, 441, 0, false);
    EXPECT_TRUE(line.mainTap.setDelay(c.delay, 0.5));
    std::vector<double> in = noise(c.call, 2);
    std::vector<double> out(static_cast<size_t>(c.call));
    // Warm-up: once round the ring, so that every slot holds its block.
    for (long done = 0; done < line.totalLength + c.call; done += c.call)
      line.process(in.data(), out.data(), c.call);
    long const before = qeltest::heapCallCount();
    for (long done = 0; done < 2L * line.totalLength + 10000; done += c.call)
      line.process(in.data(), out.data(), c.call);
    EXPECT_EQ(qeltest::heapCallCount() - before, 0);
  }
}

// A delay that needs a longer slot array than the ring has, with that array refused, is refused
// whole: the tap keeps its delay, the ring its size, and the line plays as one that never heard
// of the change; asked again with memory, it takes it.
TEST(CDSPModDelay, ADelayWhoseLongerRingIsRefusedLeavesTheTapAndTheRingAsTheyWere) {
  CDCDAWContext context;
  CDSPModDelay line, reference;
  for (CDSPModDelay* l : {&line, &reference}) {
    l->configure(context.getBlockManager(l == &line ? 0 : 1), 64, 64, 0, false);
    EXPECT_TRUE(l->mainTap.setDelay(100, 0.5));
  }
  std::vector<double> const in = noise(512, 6);
  std::vector<double> out(512), expected(512);
  for (int i = 0; i < 2; ++i) {
    line.process(in.data(), out.data(), 512);
    reference.process(in.data(), expected.data(), 512);
  }
  int const blocks = line.getBlockCount();
  for (bool fading : {false, true}) {
    SCOPED_TRACE(fading ? "a change waiting behind a fade" : "a change of a steady tap");
    if (fading) {
      EXPECT_TRUE(line.mainTap.setDelay(150, 0.5));
      EXPECT_TRUE(reference.mainTap.setDelay(150, 0.5));
    }
    int const delay = line.mainTap.delay;
    int const queued = line.mainTap.queuedDelay;
    {
      qeltest::RefuseBlocks refuse;
      EXPECT_FALSE(line.mainTap.setDelay(20000, 0.5));
      EXPECT_FALSE(line.mainTap.setDelayAtOnce(20000, 0.5));
      EXPECT_GT(refuse.refused(), 0);
    }
    EXPECT_EQ(line.mainTap.delay, delay);
    EXPECT_EQ(line.mainTap.queuedDelay, queued);
    EXPECT_EQ(line.mainTap.fading, fading);
    EXPECT_GE(line.getBlockCount(), blocks);
    for (int i = 0; i < 4; ++i) {
      line.process(in.data(), out.data(), 512);
      reference.process(in.data(), expected.data(), 512);
      ASSERT_EQ(out, expected) << "call " << i;
    }
  }
  EXPECT_TRUE(line.mainTap.setDelay(20000, 0.5));
  EXPECT_EQ(line.mainTap.delay, 20000);
  EXPECT_EQ(line.getBlockCount(), (64 + 20000 + kMargin - 1) / 64);
}

TEST(CDSPModDelay, GrowingAgainReusesWhatAShrinkGaveBack) {
  // The first growth takes the memory; once it went back to the block manager and the pool, moving
  // between the same delays again draws on neither the system heap nor anything new.
  CDCDAWContext context;
  CDSPModDelay line;
  line.configure(context.getBlockManager(0), 64, 64, 0, false);
  EXPECT_TRUE(line.mainTap.setDelay(100, 0.5));
  std::vector<double> in = noise(512, 4);
  std::vector<double> out(512);
  auto cycle = [&] {
    EXPECT_TRUE(line.mainTap.setDelay(20000, 0.5));
    for (int i = 0; i < 60; ++i)
      line.process(in.data(), out.data(), 512);
    EXPECT_TRUE(line.mainTap.setDelay(100, 0.5));
    for (int i = 0; i < 4; ++i)
      line.process(in.data(), out.data(), 512);
  };
  cycle();
  long const before = qeltest::heapCallCount();
  cycle();
  cycle();
  EXPECT_EQ(qeltest::heapCallCount() - before, 0);
  EXPECT_EQ(line.getBlockCount(), (64 + 100 + kMargin - 1) / 64);
}

// --- reserved history

// Minor page faults of the process so far: a first touch of memory shows here.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(CDSPModDelay, ReservedHistoryFollowsThePlainFormInEveryScenario) {
  // With history for a delay far above the scenarios' own, nothing is lost to a resize: the plain
  // form reserving as much gives the same samples, whatever the split into calls, and also where
  // the line works in place (as the delay module does on a block it alone holds), in 128-bit steps
  // and (where the processor has them) in 256-bit steps.
  int const maxDelay = 20000;
  std::vector<std::vector<int>> const splits = {{1 << 30}, {1},  {2, 3},    {64},
                                                {255, 256, 257}, {512}, {1, 7, 64, 63, 1000, 13, 300}};
  for (CScenario const& s : scenarios()) {
    SCOPED_TRACE(s.name);
    std::vector<double> input = noise(s.length, 23);
    CScenario plain = s;
    plain.reserved = maxDelay;
    std::vector<double> reference = runReference(plain, input);
    for (int pass = 0; pass < 4 * int(splits.size()); ++pass) {
      std::vector<int> const& cuts = splits[size_t(pass / 4)];
      bool const inPlace = pass % 2 == 1;
      bool const avx = pass % 4 >= 2;
      if (avx && !qel::DCDAW_processorHasAvx())
        continue;
      SCOPED_TRACE(testing::Message() << (inPlace ? "in place" : "apart") << (avx ? ", AVX" : ", SSE2")
                                      << ", first cut " << cuts[0] << " of " << cuts.size());
      CDSPDelayMemory memory;
      ASSERT_TRUE(memory.reserve(1, maxDelay + CDSPDelayMemory::kExtraSamples));
      CDSPModDelay line;
      line.configureReserved(&memory, s.blockLength, s.fadeLength, maxDelay, s.prime);
      line.steadyAvx = avx;
      ASSERT_TRUE(line.holdsHistory());
      ASSERT_EQ(line.blockLength, s.blockLength);
      std::vector<double> const out = driveLine(line, s, input, cuts, inPlace);
      for (size_t t = 0; t < out.size(); ++t)
        ASSERT_TRUE(sameBits(out[t], reference[t])) << "at " << t << ": " << out[t] << " vs " << reference[t];
    }
  }
}

TEST(CDSPModDelay, FixedDelaysAcrossTheRingsEndGiveTheInputThatLongAgo) {
  // A short reserved ring wraps every few hundred samples, so calls of every length start and end
  // at every place against its end: fixed delays from 0 to the longest give x[t - d] exactly, in
  // both steps' widths, in place and apart.
  int const maxDelay = 300;
  int const length = 6000;
  std::vector<double> const input = noise(length, 41);
  std::vector<std::vector<int>> const splits = {{64}, {512}, {2, 3}, {1, 7, 64, 63, 1000, 13, 300, 257, 256}};
  for (int d : {0, 1, 5, 8, 9, 63, 64, 255, 256, 257, maxDelay - 1, maxDelay}) {
    for (int pass = 0; pass < 4 * int(splits.size()); ++pass) {
      std::vector<int> const& cuts = splits[size_t(pass / 4)];
      bool const inPlace = pass % 2 == 1;
      bool const avx = pass % 4 >= 2;
      if (avx && !qel::DCDAW_processorHasAvx())
        continue;
      SCOPED_TRACE(testing::Message() << "delay " << d << (inPlace ? ", in place" : ", apart")
                                      << (avx ? ", AVX" : ", SSE2") << ", first cut " << cuts[0]);
      CDSPDelayMemory memory;
      ASSERT_TRUE(memory.reserve(1, maxDelay + CDSPDelayMemory::kExtraSamples));
      CDSPModDelay line;
      line.configureReserved(&memory, 64, 100, maxDelay, false);
      line.steadyAvx = avx;
      EXPECT_TRUE(line.mainTap.setDelay(d, 0.5));
      ASSERT_TRUE(line.holdsHistory());
      ASSERT_LT(line.totalLength, length / 4);
      CScenario const fixed{"fixed delay", 64, 100, maxDelay, false, length, {}};
      std::vector<double> const out = driveLine(line, fixed, input, cuts, inPlace);
      for (int t = 0; t < length; ++t) {
        double const expected = t >= d ? input[size_t(t - d)] : 0.0;
        ASSERT_TRUE(sameBits(out[size_t(t)], expected)) << "at " << t;
      }
    }
  }
}

TEST(CDSPModDelay, ARaisedDelayPlaysWhatWasPlayedThatLongAgo) {
  // After the crossfade the output is the input delayed by the new time, sample for sample: the
  // history was there all along, so there is no silent gap.
  struct Case {
    double from, to;
  };
  Case const cases[] = {{1.0, 2.0}, {0.1, 1.0}, {0.0, 12.0}, {0.5, 0.6}};
  auto x = [](long t) { return 1.0 + double(t % 100003) * 1e-5; };
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    CDSPDelayMemory memory;
    ASSERT_TRUE(memory.reserve(1, CDSPDelayMemory::ringSamplesFor(rate)));
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.from << " s to " << c.to << " s");
      int const a = int(std::lround(c.from * rate));
      int const b = int(std::lround(c.to * rate));
      int const fade = int(std::lround(0.01 * rate));
      CDSPModDelay line;
      line.configureReserved(&memory, 8100, fade, CDSPDelayMemory::maxDelayFor(rate), false);
      ASSERT_TRUE(line.holdsHistory());
      EXPECT_TRUE(line.mainTap.setDelay(a, 0.5));
      std::vector<double> in(512), out(512);
      long t = 0;
      // Play past the new delay, so that its whole history is real signal.
      for (; t < long(b) + 4096; t += 512) {
        for (long i = 0; i < 512; ++i)
          in[size_t(i)] = x(t + i);
        line.process(in.data(), out.data(), 512);
      }
      EXPECT_TRUE(line.mainTap.setDelay(b, 0.5));
      long const fadeEnd = t + fade;
      for (long stop = fadeEnd + 2 * long(rate) / 10; t < stop; t += 512) {
        for (long i = 0; i < 512; ++i)
          in[size_t(i)] = x(t + i);
        line.process(in.data(), out.data(), 512);
        for (long i = 0; i < 512; ++i) {
          if (t + i >= fadeEnd)
            ASSERT_EQ(out[size_t(i)], x(t + i - b)) << "at " << t + i;
          else
            ASSERT_GE(out[size_t(i)], 1.0) << "no silence inside the fade either, at " << t + i;
        }
      }
    }
  }
}

TEST(CDSPModDelay, AJumpToTwelveSecondsTakesAndTouchesNoMemory) {
  double const rate = 192000.0;
  CDSPDelayMemory memory;
  ASSERT_TRUE(memory.reserve(1, CDSPDelayMemory::ringSamplesFor(rate)));
  CDSPModDelay line;
  line.configureReserved(&memory, 64, 1920, CDSPDelayMemory::maxDelayFor(rate), false);
  std::vector<double> in = noise(128, 5), out(128);
  for (int i = 0; i < 100; ++i)
    line.process(in.data(), out.data(), 128);
  long const heap = qeltest::heapCallCount();
  long const faults = pageFaults();
  EXPECT_TRUE(line.mainTap.setDelay(CDSPDelayMemory::maxDelayFor(rate), 0.5));
  // Half a second: the fade and far beyond, into parts of the ring never written before.
  for (int i = 0; i < 750; ++i)
    line.process(in.data(), out.data(), 128);
  EXPECT_TRUE(line.mainTap.setDelay(0, 0.5));
  for (int i = 0; i < 100; ++i)
    line.process(in.data(), out.data(), 128);
  EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
  EXPECT_LT(pageFaults() - faults, 16) << "an untouched ring would fault once per 4 KB page";
  EXPECT_EQ(line.mainTap.delay, 0);
}

TEST(CDSPModDelay, ALineWithoutHistoryWaitsForARing) {
  CDSPDelayMemory memory;
  ASSERT_TRUE(memory.reserve(1, 1000 + CDSPDelayMemory::kExtraSamples));
  CDSPModDelay first, second;
  first.configureReserved(&memory, 64, 16, 1000, false);
  second.configureReserved(&memory, 64, 16, 1000, false);
  EXPECT_TRUE(first.holdsHistory());
  EXPECT_FALSE(second.holdsHistory());
  std::vector<double> in = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(run(second, in), in) << "delay 0 passes the input through while waiting";
  EXPECT_TRUE(second.mainTap.setDelay(3, 0.5));
  EXPECT_EQ(run(second, in), std::vector<double>(8, 0.0)) << "any other delay outputs the fill value";
  EXPECT_EQ(second.mainTap.delay, 3) << "a waiting line is as cleared: the delay is taken at once";
  first.releaseMemory();
  EXPECT_FALSE(first.holdsHistory());
  EXPECT_EQ(run(second, in), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 5})) << "the freed ring is taken";
  EXPECT_TRUE(second.holdsHistory());
  EXPECT_TRUE(second.mainTap.setDelay(5000, 0.5));
  EXPECT_EQ(second.mainTap.delay, 1000) << "the fade goes to the longest delay the history holds";
  EXPECT_EQ(second.mainTap.previousDelay, 3);
}

TEST(CDSPModDelay, HistoryMemoryKeepsOneSizeAndFreesTheOthers) {
  // 12 seconds of 64-bit samples: 4.6 MB at 48 kHz, 18.4 MB at 192 kHz.
  EXPECT_NEAR(CDSPDelayMemory::ringSamplesFor(48000.0) * 8.0, 4.6e6, 0.1e6);
  EXPECT_NEAR(CDSPDelayMemory::ringSamplesFor(192000.0) * 8.0, 18.4e6, 0.1e6);
  EXPECT_EQ(CDSPDelayMemory::maxDelayFor(44100.0), 12 * 44100);
  // Rates up to the highest the history holds, and none beyond it, nor any without a size.
  double const highest = CDSPDelayMemory::kMaxSampleRate, inf = std::numeric_limits<double>::infinity();
  struct Rate {
    double rate;
    bool held;
  } const rates[] = {{8000.0, true}, {768000.0, true}, {highest, true}, {std::nextafter(highest, inf), false},
                     {1e12, false}, {inf, false}, {-inf, false}, {std::nan(""), false}, {0.0, false},
                     {-48000.0, false}};
  for (Rate const& r : rates) {
    EXPECT_EQ(CDSPDelayMemory::holdsRate(r.rate), r.held) << r.rate;
    EXPECT_EQ(CDSPDelayMemory::ringSamplesFor(r.rate) > 0, r.held) << r.rate;
    EXPECT_EQ(CDSPDelayMemory::maxDelayFor(r.rate) > 0, r.held) << r.rate;
  }
  EXPECT_EQ(CDSPDelayMemory::maxDelayFor(highest), 12 * int32_t(highest));

  CDSPDelayMemory memory;
  int32_t samples = -1;
  EXPECT_EQ(memory.acquire(samples), nullptr) << "nothing before the first reservation";
  ASSERT_TRUE(memory.reserve(2, 4096));
  double* held = memory.acquire(samples);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(samples, 4096);
  EXPECT_EQ(held[4095], 0.0) << "written with zeros";
  EXPECT_EQ(memory.freeCount(), 1);
  ASSERT_TRUE(memory.reserve(2, 4096));
  EXPECT_EQ(memory.ringCount(), 2) << "a ring handed out counts";

  // A new size: the held ring stays valid until it comes back, then the next trim frees it.
  ASSERT_TRUE(memory.reserve(2, 8192));
  EXPECT_EQ(memory.ringCount(), 2);
  EXPECT_EQ(memory.freeCount(), 2);
  held[0] = 1.0;
  double* fresh = memory.acquire(samples);
  EXPECT_EQ(samples, 8192);
  memory.release(held);
  memory.release(held); // twice: ignored
  double other = 0.0;
  memory.release(&other); // not a ring: ignored
  memory.trim();
  EXPECT_EQ(memory.ringCount(), 2);
  EXPECT_EQ(memory.freeCount(), 1);
  memory.release(fresh);
  EXPECT_EQ(memory.freeCount(), 2);
}

TEST(CDSPModDelay, ConcurrentHistoryHandOutWhileTheSetUpReserves) {
  // The audio side takes and gives back rings while the set-up side reserves other sizes and
  // trims: every ring it gets is whole and of the size it was told, and none is handed out twice.
  CDSPDelayMemory memory;
  ASSERT_TRUE(memory.reserve(4, 1024));
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::thread audio([&] {
    double* held[4] = {};
    for (int round = 0; round < 20000 && !stop.load(); ++round) {
      int const k = round % 4;
      if (held[k] != nullptr) {
        memory.release(held[k]);
        held[k] = nullptr;
        continue;
      }
      int32_t samples = 0;
      held[k] = memory.acquire(samples);
      if (held[k] != nullptr) {
        if (samples != 1024 && samples != 2048)
          faults.fetch_add(1);
        held[k][0] = double(k);
        held[k][samples - 1] = double(k);
        for (int j = 0; j < 4; ++j)
          if (j != k && held[j] == held[k])
            faults.fetch_add(1);
      }
    }
    for (double* h : held)
      memory.release(h);
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(memory.reserve(4, i % 2 == 0 ? 2048 : 1024));
    memory.trim();
  }
  stop.store(true);
  audio.join();
  EXPECT_EQ(faults.load(), 0);
  memory.trim();
  EXPECT_EQ(memory.freeCount(), memory.ringCount());
}

} // namespace

namespace {

TEST(CDSPModDelay, AChannelsNextLineGoesOnWithItsHistoryOnlyRightAfterTheLastOne) {
  // Two lines of channel 1 share its ring. The second takes the history over when the first wrote
  // up to the end of the last chunk; after a gap in the clock, a clear, or with another layout it
  // starts empty, fading in.
  struct Case {
    char const* what;
    int gap;       // chunks of the clock without a writer before the second line starts
    bool cleared;  // the first line was cleared (deactivation)
    int blockLength;
    bool continues;
  };
  Case const cases[] = {
      {"right after", 0, false, 64, true},
      {"one chunk later", 1, false, 64, false},
      {"after a clear", 0, true, 64, false},
      {"another block length", 0, false, 128, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CDSPDelayMemory memory;
    ASSERT_TRUE(memory.reserve(2, 1000 + CDSPDelayMemory::kExtraSamples));
    CDSPModDelay first;
    first.configureReserved(&memory, 64, 16, 1000, false, 1);
    EXPECT_TRUE(first.mainTap.setDelay(10, 0.5));
    std::vector<double> in(8), out(8);
    long t = 0;
    auto chunk = [&](CDSPModDelay& line) {
      for (int j = 0; j < 8; ++j)
        in[size_t(j)] = double(t + j + 1);
      line.process(in.data(), out.data(), 8);
      memory.advanceClock(8);
      t += 8;
    };
    for (int i = 0; i < 5; ++i)
      chunk(first);
    if (c.cleared)
      first.clear();
    for (int i = 0; i < c.gap; ++i) {
      memory.advanceClock(8);
      t += 8;
    }
    CDSPModDelay second;
    second.configureReserved(&memory, c.blockLength, 16, 1000, false, 1);
    second.startFadeLength = 4;
    EXPECT_TRUE(second.mainTap.setDelay(20, 0.5));
    EXPECT_TRUE(second.holdsHistory()) << "the channel's ring is shared";
    first.releaseMemory();
    long const start = t;
    chunk(second);
    chunk(second);
    chunk(second);
    // The last chunk: samples start + 16 .. start + 23 read 20 back.
    for (int j = 0; j < 8; ++j) {
      long const read = start + 16 + j - 20; // the stream sample, 1-based values t + 1
      double const want = c.continues ? double(read + 1) : 0.0;
      if (c.continues || read < start) {
        EXPECT_EQ(out[size_t(j)], want) << j;
      }
    }
    EXPECT_EQ(memory.freeCount(), 1) << "channel 0's ring stays free";
  }
}

// The samples a channel's next chunk writes, named so that they can be fetched ahead: exactly the
// places that chunk writes (up to the ring's end where it wraps), and nothing once the clock moved
// past the chunk the ring was last written in.
TEST(CDSPModDelay, TheNextChunksWritesAreWhereTheNextChunkWrites) {
  CDSPDelayMemory memory;
  ASSERT_TRUE(memory.reserve(2, 1000 + CDSPDelayMemory::kExtraSamples));
  CDSPModDelay line;
  line.configureReserved(&memory, 64, 16, 1000, false, 0);
  EXPECT_TRUE(line.mainTap.setDelay(500, 0.5));
  int const n = 24;
  std::vector<double> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
  long t = 0;
  int clipped = 0;
  for (int chunk = 0; chunk < 200; ++chunk) {
    for (int j = 0; j < n; ++j)
      in[size_t(j)] = double(t + j + 1);
    line.process(in.data(), out.data(), n);
    qel::CDSPWarmRanges ranges;
    memory.addNextWrites(n, ranges);
    memory.advanceClock(n);
    t += n;
    ASSERT_EQ(ranges.count, 1) << chunk;
    auto const* from = reinterpret_cast<double const*>(ranges.from[0]);
    auto const* to = reinterpret_cast<double const*>(ranges.to[0]);
    ASSERT_GE(from, line.arena) << chunk;
    ASSERT_LE(to, line.arena + line.totalLength) << chunk;
    ASSERT_GT(to, from) << chunk;
    ASSERT_LE(to - from, n) << chunk;
    clipped += to - from < n ? 1 : 0;
    // The next chunk writes its input there, from the range's start.
    for (int j = 0; j < n; ++j)
      in[size_t(j)] = double(t + j + 1);
    std::vector<double> const nextIn = in;
    qel::CDSPWarmRanges stale;
    memory.addNextWrites(n, stale);
    EXPECT_EQ(stale.count, 0) << "the clock moved on: the mark is not at a chunk's end";
    line.process(in.data(), out.data(), n);
    for (long k = 0; k < to - from; ++k)
      ASSERT_EQ(from[k], nextIn[size_t(k)]) << chunk << " " << k;
    memory.advanceClock(n);
    t += n;
  }
  EXPECT_GT(clipped, 0) << "the run crossed the ring's end";
  line.releaseMemory();
}

// Two lines of one channel alive at once (a terminal crossfading an old and a new module): both are
// processed every chunk, in either order, and the one that joins must neither overwrite the past
// the other reads nor read a past it was not given.
TEST(CDSPModDelay, TwoLinesOfAChannelAliveAtOnceEachReadTheirOwnPast) {
  struct Case {
    char const* what;
    int blockLength;  // the joining line's
    bool advanceClock;
    bool newFirst;    // the joining line is processed before the other one
    bool continues;
  };
  Case const cases[] = {
      {"right after, same layout", 64, true, true, true},
      {"right after, processed last", 64, true, false, true},
      {"another block length", 128, true, true, false},
      {"a clock that did not move", 64, false, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CDSPDelayMemory memory;
    ASSERT_TRUE(memory.reserve(1, 1000 + CDSPDelayMemory::kExtraSamples));
    CDSPModDelay first;
    first.configureReserved(&memory, 64, 16, 1000, false, 0);
    EXPECT_TRUE(first.mainTap.setDelay(3, 0.5));
    std::vector<double> in(8), out1(8), out2(8);
    long t = 0;
    auto next = [&] {
      for (int j = 0; j < 8; ++j)
        in[size_t(j)] = double(t + j + 1);
    };
    for (int i = 0; i < 5; ++i) {
      next();
      first.process(in.data(), out1.data(), 8);
      if (c.advanceClock)
        memory.advanceClock(8);
      t += 8;
    }
    CDSPModDelay second;
    second.configureReserved(&memory, c.blockLength, 16, 1000, false, 0);
    EXPECT_TRUE(second.mainTap.setDelay(5, 0.5));
    ASSERT_TRUE(second.holdsHistory());
    long const start = t;
    for (int i = 0; i < 3; ++i) {
      next();
      if (c.newFirst)
        second.process(in.data(), out2.data(), 8);
      first.process(in.data(), out1.data(), 8);
      if (!c.newFirst)
        second.process(in.data(), out2.data(), 8);
      for (int j = 0; j < 8; ++j) {
        long const now = t + j;  // stream sample index; its value is now + 1
        EXPECT_EQ(out1[size_t(j)], double(now - 3 + 1)) << "the old line goes on exactly at " << now;
        bool const known = c.continues || now - 5 >= start;
        if (known) {
          EXPECT_EQ(out2[size_t(j)], double(now - 5 + 1)) << "the new line at " << now;
        } else {
          EXPECT_EQ(out2[size_t(j)], 0.0) << "the new line before its start at " << now;
        }
      }
      if (c.advanceClock)
        memory.advanceClock(8);
      t += 8;
    }
  }
}

} // namespace
