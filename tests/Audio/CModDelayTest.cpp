// The delay terminal: its units and limits, the latency it reports, the samples it delays, a
// reconfiguration of its line, and no heap call per chunk once it runs.

#include "Audio/Processes/CModDelay.h"
#include "Audio/TerminalRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qel::CModDelayModule;
using qeltest::AllocSpec;
using qeltest::Attrs;
using qeltest::TerminalRig;

enum { kTime, kSamples, kFadeTime, kBlockLength, kTimeMode };

std::vector<AllocSpec> delayAllocs(double time, double samples, double mode, double fade = 0.01, double block = 8100.0) {
  return {{"time", 0, time, {}},
          {"samples", 1, samples, {}},
          {"trans-time", 2, fade, {}},
          {"block-size", 3, block, {}},
          {"time-mode", 4, mode, {}}};
}

TEST(ModDelay, UnitsLimitsAndLatency) {
  struct Case {
    char const* what;
    double rate;
    double time, samples, mode;
    Attrs attrs;
    int delay;
    int latency; // of the output channel
  };
  Case const cases[] = {
      {"340.29 metres", 48000.0, 0.34029, 0.0, 1.0, {}, 48000, 0},
      {"1116.437 feet", 48000.0, 1.116437, 0.0, 2.0, {}, 48000, 0},
      {"seconds plus samples, halves away from zero", 44100.0, 0.5, 2.5, 0.0, {}, 22053, 0},
      {"13 seconds clamp to 12", 44100.0, 13.0, 0.0, 0.0, {}, 12 * 44100, 0},
      {"a mode other than 1 and 2 is seconds", 44100.0, 0.001, 0.0, 7.0, {}, 44, 0},
      {"a negative total is no delay", 44100.0, -0.5, 3.0, 0.0, {}, 0, 0},
      {"taken off the latency", 44100.0, 0.0, 300.0, 0.0, {{"latency", "1000"}}, 700, 1000},
      {"above the latency gives 0", 44100.0, 0.0, 1300.0, 0.0, {{"latency", "1000"}}, 0, 1000},
      {"added to a positive latency", 44100.0, 0.0, 300.0, 0.0, {{"latency", "1000"}, {"is-latency-positive", "true"}}, 1300, 1000},
      {"latency in seconds", 48000.0, 0.0, 0.0, 0.0, {{"latency", "0.5"}, {"is-latency-seconds", "true"}}, 24000, 24000},
      {"an unreadable latency is none", 44100.0, 0.0, 5.0, 0.0, {{"latency", "soon"}}, 5, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
    ASSERT_EQ(rig.make(c.attrs, delayAllocs(c.time, c.samples, c.mode)), "");
    rig.connect(1, c.rate);
    auto out = rig.chunk(std::vector<double>(16, 1.0));
    auto* m = rig.module<CModDelayModule>(0);
    EXPECT_EQ(m->delayLine.mainTap.delay, c.delay);
    EXPECT_FALSE(m->delayLine.mainTap.fading) << "an emptied line takes its first delay at once";
    EXPECT_EQ(m->outputs[0].latency, c.latency);
    EXPECT_EQ(rig.terminal()->outputLayout[0].latency, c.latency);
  }
}

TEST(ModDelay, ClampsBlockLengthAndCrossfade) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.0, 0.0, 0.0, 0.0, 10.0)), "");
  rig.connect(1, 44100.0);
  rig.chunk(std::vector<double>(8, 0.0));
  auto* m = rig.module<CModDelayModule>(0);
  EXPECT_EQ(m->delayLine.blockLength, 64);
  EXPECT_EQ(m->delayLine.fadeLength, 4) << "0.0001 s at 44.1 kHz";
}

TEST(ModDelay, DelaysSampleForSampleAndFadesToANewDelay) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.0, 3.0, 0.0, 4.0 / 44100.0, 64.0)), "");
  rig.connect(2, 44100.0);
  auto out = rig.chunk({qeltest::ramp(8, 1.0), qeltest::ramp(8, 101.0)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(out[1], (std::vector<double>{0, 0, 0, 101, 102, 103, 104, 105}));

  // 3 to 5 samples over a fade of 4: (c + 0.5) x[t-3] + (0.5 - c) x[t-5], then x[t-5].
  rig.context.isRunning = true; // the instance plays: changes fade
  rig.set(kSamples, 5.0);
  out = rig.chunk({qeltest::ramp(8, 9.0)});
  std::vector<double> const in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int j = 0; j < 8; ++j) {
    int const t = 8 + j;
    double const c = j < 4 ? 0.5 * std::cos(j * M_PI / 4) : -0.5;
    double const expected = (c + 0.5) * in[t - 3] + (0.5 - c) * in[t - 5];
    EXPECT_NEAR(out[0][j], expected, 1e-12) << j;
  }
}

// Before the instance has played anything (the plug-in core's start runs a silent sample through
// the graph, which is not playing) the line holds nothing to fade from: a change takes effect at
// once.
TEST(ModDelay, BeforeAnythingPlaysADelayChangeTakesEffectAtOnce) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.0, 3.0, 0.0, 4.0 / 44100.0, 64.0)), "");
  rig.connect(1, 44100.0);
  rig.chunk({std::vector<double>{0.0}});
  rig.set(kSamples, 2.0);
  auto out = rig.chunk({qeltest::ramp(8, 10.0)});
  EXPECT_FALSE(rig.module<CModDelayModule>(0)->delayLine.mainTap.fading);
  EXPECT_EQ(out[0], (std::vector<double>{0, 0, 10, 11, 12, 13, 14, 15}));
}

// A delay module that holds the only reference to its input block delays it in place and hands
// that block on; while the terminal crossfades two modules of one channel ("is-smooth-update"),
// both read the input and each writes a block of its own. The samples are the same either way.
TEST(ModDelay, WorksInPlaceOnlyOnABlockNoOneElseReads) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({{"is-smooth-update", "true"}, {"xfade-length", "0.001"}}, delayAllocs(0.0, 3.0, 0.0, 0.0001, 64.0)), "");
  rig.connect(1, 44100.0);
  auto out = rig.chunk({qeltest::ramp(8, 1.0)});
  EXPECT_EQ(out[0], (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(rig.outPtrs[0], rig.inPtrs[0]) << "in place";
  rig.context.isRunning = true; // the instance plays: changes fade
  rig.set(kSamples, 4.0);
  out = rig.chunk({qeltest::ramp(8, 9.0)});
  EXPECT_NE(rig.outPtrs[0], rig.inPtrs[0]) << "two modules read the input during the crossfade";
  EXPECT_EQ(out[0][0], 6.0) << "the old module's reading comes first";
}

// A change of the crossfade time alone reconfigures (and empties) the line; the delay that the
// parameters ask for is applied again at once instead of staying at 0.
TEST(ModDelay, CrossfadeTimeChangeKeepsTheDelay) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.0, 3.0, 0.0, 0.01, 64.0)), "");
  rig.connect(1, 44100.0);
  rig.chunk({qeltest::ramp(8)});
  auto* m = rig.module<CModDelayModule>(0);
  ASSERT_EQ(m->delayLine.mainTap.delay, 3);
  for (int param : {kFadeTime, kBlockLength}) {
    SCOPED_TRACE(param);
    rig.set(param, param == kFadeTime ? 0.02 : 128.0);
    auto out = rig.chunk({qeltest::ramp(8, 50.0)});
    EXPECT_EQ(m->delayLine.mainTap.delay, 3);
    EXPECT_FALSE(m->delayLine.mainTap.fading);
    EXPECT_EQ(out[0], (std::vector<double>{0, 0, 0, 50, 51, 52, 53, 54})) << "the line was emptied";
  }
  EXPECT_EQ(m->delayLine.fadeLength, 882);
  EXPECT_EQ(m->delayLine.blockLength, 128);
}

TEST(ModDelay, EightChannelsTakeNoHeapCallPerChunk) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.01, 7.0, 0.0)), "");
  rig.connect(8, 48000.0);
  std::vector<double> const in(256, 0.25);
  for (int i = 0; i < 20; ++i)
    rig.chunk({in});
  ASSERT_EQ(rig.terminal()->moduleSlots.getCount(), 8);
  for (int i = 0; i < 50; ++i) {
    rig.chunk({in});
    ASSERT_EQ(rig.heapCalls, 0) << "chunk " << i;
  }
}

// A new configuration (a channel added, a channel moved to another group) updates every module
// in full; the lines of the channels go on sample for sample, also the moved one's, and only the
// added channel starts empty.
TEST(ModDelay, ANewConfigurationKeepsTheLinesAndTheirSignal) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.0, 3.0, 0.0, 4.0 / 44100.0, 64.0)), "");
  rig.connect(3, 44100.0, 0, {0, 0, 0});
  ASSERT_TRUE(rig.context.delayMemory.reserve(4, qel::CDSPDelayMemory::ringSamplesFor(44100.0)));
  auto x = [](int channel, long t) { return 1000.0 * (channel + 1) + double(t); };
  long t = 0;
  auto chunk = [&](int channels) {
    std::vector<std::vector<double>> in(size_t(channels), std::vector<double>(16));
    for (int k = 0; k < channels; ++k)
      for (int j = 0; j < 16; ++j)
        in[size_t(k)][size_t(j)] = x(k, t + j);
    auto out = rig.chunk(in);
    t += 16;
    return out;
  };
  for (int i = 0; i < 4; ++i)
    chunk(3);
  auto* first = rig.module<CModDelayModule>(0);

  // Channel 1 moves to group 1, channel 3 comes in.
  qel::CAudioBlock layout[4];
  int const groups[] = {0, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    layout[k].channel = k;
    layout[k].group = groups[k];
  }
  rig.source->initConfig(44100.0, layout, 4);
  rig.sourceChannels = 4;
  long from = t;
  auto out = chunk(4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(rig.module<CModDelayModule>(0), first) << "the module stays";
  for (int j = 0; j < 16; ++j) {
    for (int k : {0, 1, 2})
      EXPECT_EQ(out[size_t(k)][size_t(j)], x(k, from + j - 3)) << "channel " << k << " at " << j;
    EXPECT_EQ(out[3][size_t(j)], j < 3 ? 0.0 : x(3, from + j - 3)) << "the added channel starts empty, " << j;
  }

}

TEST(ModDelay, ARetiredModuleGivesItsHistoryBack) {
  TerminalRig rig("audio:modDelay", &qel::CModDelayDef::create);
  ASSERT_EQ(rig.make({}, delayAllocs(0.01, 0.0, 0.0)), "");
  rig.connect(2, 48000.0);
  rig.chunk({std::vector<double>(64, 0.5)});
  EXPECT_EQ(rig.context.delayMemory.freeCount(), 0);
  qel::CAudioBlock layout[1];
  rig.source->initConfig(48000.0, layout, 1);
  rig.sourceChannels = 1;
  rig.chunk({std::vector<double>(64, 0.5)});
  EXPECT_EQ(rig.terminal()->moduleSlots.getCount(), 1);
  EXPECT_EQ(rig.context.delayMemory.freeCount(), 1);
  EXPECT_EQ(rig.terminal()->spareModules.getCount(), 1);
  EXPECT_FALSE(rig.terminal()->spareModules[0].Ptr->owner == nullptr);
}

} // namespace
