// The gain terminal, and through it the terminal's crossfades: the weights of a fade, a fade of
// 662 samples sample by sample, changes during a fade, a configuration change during a fade, the
// modules' noise, and how slots follow the channels and groups of the input.

#include "Audio/Processes/CModGain.h"
#include "Audio/TerminalRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using qel::CModGainModule;
using qeltest::AllocSpec;
using qeltest::Attrs;
using qeltest::TerminalRig;
using Values = std::vector<double>;

enum { kGain, kMute, kPhase };

std::vector<AllocSpec> gainAllocs(double gain, double mute = 0.0, double phase = 0.0) {
  return {{"gain", 0, gain, {}}, {"mute", 1, mute, {}}, {"phase-invert", 2, phase, {}}};
}

Attrs smooth(char const* seconds) { return {{"is-smooth-update", "true"}, {"xfade-length", seconds}}; }

// A gain terminal at unity with fades of `seconds`, on one channel at the rate, that has played a
// first chunk of `first` samples: from here on changes fade.
::testing::AssertionResult playing(TerminalRig& rig, char const* seconds, double rate, int first) {
  std::string const made = rig.make(smooth(seconds), gainAllocs(1.0));
  if (!made.empty())
    return ::testing::AssertionFailure() << made;
  rig.connect(1, rate);
  rig.chunk({Values(size_t(first), 1.0)});
  rig.context.isRunning = true; // the instance plays: changes fade
  return ::testing::AssertionSuccess();
}

TEST(ModGain, FactorMuteAndPolarity) {
  struct Case {
    char const* what;
    double gain, mute, phase;
    bool shared; // the input block itself leaves the terminal
    double factor; // NaN: noise
  };
  Case const cases[] = {
      {"unity", 1.0, 0.0, 0.0, true, 1.0},
      {"1 + 1e-17 is unity", 1.0 + 1e-17, 0.0, 0.0, true, 1.0},
      {"1 + 1e-15 is not", 1.0 + 1e-15, 0.0, 0.0, false, 1.0 + 1e-15},
      {"twice", 2.0, 0.0, 0.0, false, 2.0},
      {"inverted", 1.0, 0.0, 1.0, false, -1.0},
      {"inverted half", 0.5, 0.0, 0.7, false, -0.5},
      {"muted", 2.0, 1.0, 0.0, false, std::nan("")},
      {"muted and inverted", 1.0, 0.5, 1.0, false, std::nan("")},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
    ASSERT_EQ(rig.make({}, gainAllocs(c.gain, c.mute, c.phase)), "");
    rig.connect(1, 48000.0);
    Values const in = qeltest::ramp(16);
    auto out = rig.chunk({in});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(rig.outPtrs[0] == rig.inPtrs[0], c.shared);
    for (int j = 0; j < 16; ++j) {
      if (std::isnan(c.factor))
        EXPECT_EQ(std::fabs(out[0][j]), 1e-11) << j;
      else
        EXPECT_EQ(out[0][j], in[j] * c.factor) << j;
    }
  }
}

TEST(ModGain, NoStoredGainIsUnity) {
  for (double phase : {0.0, 1.0}) {
    TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
    std::vector<AllocSpec> allocs = gainAllocs(0.0, 0.0, phase);
    allocs[0].bound = false;
    ASSERT_EQ(rig.make({}, allocs), "");
    rig.connect(1, 48000.0);
    auto out = rig.chunk({Values{0.25, -1.0}});
    EXPECT_EQ(out[0], (phase > 0 ? Values{-0.25, 1.0} : Values{0.25, -1.0}));
  }
}

TEST(ModGain, NoiseAndSeeds) {
  uint32_t state = 0;
  Values steps;
  for (int i = 0; i < 4; ++i)
    steps.push_back(qel::CAudioModule::noise(state));
  EXPECT_EQ(steps, (Values{-1e-11, 1e-11, 1e-11, -1e-11}));

  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make({}, gainAllocs(1.0, 1.0)), "");
  rig.connect(2, 48000.0);
  auto out = rig.chunk({Values(64, 0.5)});
  auto* a = rig.module<CModGainModule>(0);
  auto* b = rig.module<CModGainModule>(1);
  // Both generators have made 64 steps since their seeds.
  uint32_t sa = a->noiseState, sb = b->noiseState;
  for (int i = 0; i < 64; ++i) {
    sa = (sa - 30011u) * 0x730a0a15u; // 30013 x 0x730a0a15 = 1 mod 2^32
    sb = (sb - 30011u) * 0x730a0a15u;
  }
  EXPECT_EQ(sb, sa + 1) << "consecutive seeds";
  uint32_t replay = sa;
  for (int j = 0; j < 64; ++j)
    ASSERT_EQ(out[0][j], qel::CAudioModule::noise(replay)) << j;
}

// With a fade of 4 samples the new module's weights are 0, 0.1464, 0.5, 0.8536, then 1.
TEST(ModGainFade, WeightsOfAFourSampleFade) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_TRUE(playing(rig, "0.0001", 40000.0, 8));
  ASSERT_EQ(rig.terminal()->xfadeLength, 4);
  rig.set(kGain, 2.0);
  auto out = rig.chunk({Values(8, 1.0)});
  Values const weights = {0.0, 0.1464, 0.5, 0.8536, 1, 1, 1, 1};
  for (int j = 0; j < 8; ++j)
    EXPECT_NEAR(out[0][j] - 1.0, weights[j], 0.00005) << j;
  EXPECT_EQ(out[0][4], 2.0);
}

// 0.015 s at 44.1 kHz: 662 samples over three chunks, each sample from the recurrence.
TEST(ModGainFade, GainChangeFollowsTheRecurrence) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_TRUE(playing(rig, "0.015", 44100.0, 256));
  ASSERT_EQ(rig.terminal()->xfadeLength, 662);
  rig.set(kGain, 0.5);
  double const w = M_PI / 662;
  double c = 0.5, cPrev = 0.5 * std::cos(w);
  int n = 0;
  // The timer runs from the chunk after the one that started the fade: it ends the fade in the
  // fifth chunk.
  for (int chunk = 0; chunk < 5; ++chunk) {
    auto out = rig.chunk({Values(256, 1.0)});
    for (int j = 0; j < 256; ++j, ++n) {
      if (n < 662) {
        ASSERT_EQ(out[0][j], (0.5 - c) * 0.5 + (0.5 + c) * 1.0) << n;
        ASSERT_NEAR(c, 0.5 * std::cos(n * w), 1e-9) << n;
        double const next = 2 * std::cos(w) * c - cPrev;
        cPrev = c;
        c = next;
      } else {
        ASSERT_EQ(out[0][j], 0.5) << n;
      }
    }
  }
  // The timer has ended the fade: the old module is a spare and the new one runs alone.
  EXPECT_TRUE(rig.terminal()->xfadeSlots.isEmpty());
  EXPECT_FALSE(rig.terminal()->moduleSlots[0].isFading);
  EXPECT_EQ(rig.terminal()->spareModules.getCount(), 1);
  EXPECT_EQ(rig.terminal()->processSeqCount, 1);
}

// Before the instance has played anything there is no old output to fade from: a change is
// applied in place and heard at once.
TEST(ModGainFade, BeforeAnythingPlaysAChangeTakesEffectAtOnce) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make(smooth("0.001"), gainAllocs(1.0)), "");
  rig.connect(1, 48000.0);
  rig.chunk({Values(32, 1.0)});
  CModGainModule* module = rig.module<CModGainModule>(0);
  rig.set(kGain, 2.0);
  EXPECT_EQ(rig.chunk({Values(32, 1.0)})[0], Values(32, 2.0));
  EXPECT_EQ(rig.module<CModGainModule>(0), module) << "updated in place";
  EXPECT_TRUE(rig.terminal()->xfadeSlots.isEmpty());
}

// Changes during a fade collapse into one follow-up fade, which starts when the first is done and
// takes the last values.
TEST(ModGainFade, ChangesDuringAFadeCollapseIntoOneRestart) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_TRUE(playing(rig, "0.001", 48000.0, 32)); // 48 samples of fade
  qel::CAudioProcessTerminalBase* t = rig.terminal();
  rig.set(kGain, 2.0);
  rig.chunk({Values(32, 1.0)});
  ASSERT_TRUE(t->moduleSlots[0].isFading);
  CModGainModule* firstNew = rig.module<CModGainModule>(0);
  rig.set(kGain, 3.0);
  rig.chunk({Values(32, 1.0)});
  rig.set(kGain, 4.0);
  rig.chunk({Values(32, 1.0)});
  EXPECT_EQ(rig.module<CModGainModule>(0), firstNew) << "no second fade while the first runs";
  EXPECT_TRUE(t->moduleSlots[0].isRestartPending);
  Values last;
  for (int i = 0; i < 8 && rig.module<CModGainModule>(0) == firstNew; ++i)
    last = rig.chunk({Values(32, 1.0)})[0];
  ASSERT_NE(rig.module<CModGainModule>(0), firstNew);
  EXPECT_EQ(t->moduleSlots[0].prevModule.get(), firstNew) << "the follow-up fades out the module that was new";
  EXPECT_EQ(rig.module<CModGainModule>(0)->factor, 4.0);
  EXPECT_EQ(t->xfadeSlots.getCount(), 1);
  for (int i = 0; i < 8; ++i)
    last = rig.chunk({Values(32, 1.0)})[0];
  EXPECT_EQ(last, Values(32, 4.0));
  EXPECT_TRUE(t->xfadeSlots.isEmpty());
}

// A host's restart clears the terminal inside a fade: the fade ends where the parameters point,
// with the changes that waited for its end, and the module plays that from the next chunk on.
TEST(ModGainFade, AClearEndsTheFadeAtTheLastValue) {
  struct Case {
    char const* what;
    Values gains; // set one chunk apart, the first starting the fade
  };
  Case const cases[] = {
      {"one change", {2.0}},
      {"a change waiting for the fade's end", {2.0, 3.0}},
      {"changes back to where the fade started", {2.0, 1.0}},
      {"a change waiting for the follow-up fade", {2.0, 3.0, 4.0, 4.0, 4.0, 4.0, 4.0, 5.0}},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
    ASSERT_TRUE(playing(rig, "0.001", 48000.0, 32)); // 48 samples of fade
    qel::CAudioProcessTerminalBase* t = rig.terminal();
    for (double gain : k.gains) {
      rig.set(kGain, gain);
      rig.chunk({Values(32, 1.0)});
    }
    ASSERT_TRUE(t->moduleSlots[0].isFading);
    t->clear();
    rig.context.isRunning = false;
    EXPECT_TRUE(t->xfadeSlots.isEmpty());
    EXPECT_FALSE(t->moduleSlots[0].isFading);
    EXPECT_FALSE(t->moduleSlots[0].isRestartPending);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(rig.chunk({Values(32, 1.0)})[0], Values(32, k.gains.back())) << "chunk " << i;
  }
}

TEST(ModGainFade, ConfigurationChangeEndsTheFade) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_TRUE(playing(rig, "0.015", 48000.0, 32));
  rig.set(kGain, 2.0);
  rig.chunk({Values(32, 1.0)});
  qel::CAudioProcessTerminalBase* t = rig.terminal();
  ASSERT_TRUE(t->moduleSlots[0].isFading);
  qel::CAudioBlock layout[1];
  rig.source->initConfig(44100.0, layout, 1);
  auto out = rig.chunk({Values(32, 1.0)});
  EXPECT_FALSE(t->moduleSlots[0].isFading);
  EXPECT_EQ(t->moduleSlots[0].prevModule.get(), nullptr);
  EXPECT_TRUE(t->xfadeSlots.isEmpty());
  EXPECT_EQ(t->spareModules.getCount(), 1);
  EXPECT_EQ(out[0], Values(32, 2.0)) << "the current module keeps running, updated in place";
  EXPECT_EQ(t->xfadeLength, 662);
}

// Removing a channel retires its module; a new channel's slot goes after the others. A change of
// a parameter without "use-all-groups" rebuilds only the modules of the process's group.
TEST(ModGainFade, SlotsFollowChannelsAndGroups) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make(smooth("0.001"), gainAllocs(1.0)), "");
  rig.connect(3, 48000.0, 0, {0, 1, 1});
  rig.chunk({Values(8, 1.0)});
  rig.context.isRunning = true; // the instance plays: changes fade
  qel::CAudioProcessTerminalBase* t = rig.terminal();
  ASSERT_EQ(t->moduleSlots.getCount(), 3);
  qel::CAudioModule* kept[3] = {rig.module<CModGainModule>(0), rig.module<CModGainModule>(1), rig.module<CModGainModule>(2)};

  rig.set(kGain, 2.0, 0);
  rig.chunk({Values(8, 1.0)});
  EXPECT_NE(rig.module<CModGainModule>(0), kept[0]);
  EXPECT_EQ(rig.module<CModGainModule>(1), kept[1]);
  EXPECT_EQ(rig.module<CModGainModule>(2), kept[2]);
  EXPECT_EQ(t->xfadeSlots.getCount(), 1);
  EXPECT_EQ(t->processSeqCount, 4) << "a fading slot runs both its modules";

  qel::CAudioBlock layout[3];
  layout[0].channel = 0;
  layout[1].channel = 2;
  layout[1].group = 1;
  rig.source->initConfig(48000.0, layout, 2);
  rig.sourceChannels = 2;
  rig.chunk({Values(8, 1.0)});
  ASSERT_EQ(t->moduleSlots.getCount(), 2);
  EXPECT_EQ(rig.module<CModGainModule>(0)->channel, 0);
  EXPECT_EQ(rig.module<CModGainModule>(1)->channel, 2);

  layout[0].channel = 0;
  layout[1].channel = 1;
  layout[2].channel = 2;
  layout[2].group = 1;
  layout[1].group = 0;
  rig.source->initConfig(48000.0, layout, 3);
  rig.sourceChannels = 3;
  auto out = rig.chunk({Values(8, 1.0)});
  ASSERT_EQ(t->moduleSlots.getCount(), 3);
  EXPECT_EQ(rig.module<CModGainModule>(2)->channel, 1) << "appended after the others";
  EXPECT_EQ(t->outputLayout[2].channel, 1);
  ASSERT_EQ(out.size(), 3u);
  Values byChannel(3);
  for (int k = 0; k < 3; ++k)
    byChannel[rig.sinks[0]->mainPort->slots[k].channel] = out[k][7];
  EXPECT_EQ(byChannel, (Values{2.0, 2.0, 1.0})) << "channel 1 is in group 0 now; group 1 reads the default";
}

TEST(ModGain, TwoDownlinksShareEachBlock) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make({}, gainAllocs(3.0)), "");
  rig.connect(2, 48000.0, 0, {}, 2);
  rig.inst.runChunk();
  for (int k = 0; k < 2; ++k) {
    qel::dspblk b = rig.manager->alloc(8 * 8);
    for (int j = 0; j < 8; ++j)
      b[j] = k + 1;
    rig.source->channels[k].data = b;
  }
  rig.source->sampleCount = 8;
  rig.process->process();
  for (int k = 0; k < 2; ++k) {
    double* a = rig.sinks[0]->mainPort->sources[0].channels[k].data;
    EXPECT_EQ(a, rig.sinks[1]->mainPort->sources[0].channels[k].data);
    EXPECT_EQ(qel::CDSPBlockManager::header(a)->refCount, 2);
    EXPECT_EQ(a[7], 3.0 * (k + 1));
  }
  for (auto& s : rig.sinks) {
    ASSERT_TRUE(s->acquireInputData());
    s->closeInputData();
  }
}


// Once at unity, the terminal hands its input blocks straight to both downlinks' records, with no
// acquisition or module run; every change (a gain, a downlink that goes) takes the long way again.
// An extra reference kept on each input block shows that each chunk gives back exactly what it took.
TEST(ModGain, SteadyHandOnFollowsEveryChange) {
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make({}, gainAllocs(1.0)), "");
  rig.connect(2, 48000.0, 0, {}, 2);
  struct Step {
    char const* what;
    double gain; // NaN: unchanged
    bool dropSecondSink;
    bool steady; // served by the hand-on
    double factor;
  };
  Step const steps[] = {
      {"the first chunk configures and offers the hand-on", std::nan(""), false, false, 1.0},
      {"the second takes it", std::nan(""), false, true, 1.0},
      {"and the third", std::nan(""), false, true, 1.0},
      {"a gain of 2", 2.0, false, false, 2.0},
      {"still 2", std::nan(""), false, false, 2.0},
      {"back to unity", 1.0, false, false, 1.0},
      {"steady again", std::nan(""), false, true, 1.0},
      {"one downlink goes", std::nan(""), true, false, 1.0},
      {"steady with one", std::nan(""), false, true, 1.0},
  };
  int chunk = 0;
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    if (!std::isnan(step.gain))
      rig.set(kGain, step.gain);
    if (step.dropSecondSink) {
      rig.process->detachDownlink(rig.sinks[1].get(), 0, 0);
      rig.sinks.pop_back();
    }
    rig.inst.runChunk();
    int const n = 8 + chunk;
    qel::dspblk in[2];
    for (int k = 0; k < 2; ++k) {
      in[k] = rig.manager->alloc(n * 8);
      for (int j = 0; j < n; ++j)
        in[k][j] = (k + 1) * (j + 0.5) + chunk;
      qel::CDSPBlockManager::addRef(in[k], 1);
      rig.source->channels[k].data = in[k];
    }
    rig.source->sampleCount = n;
    EXPECT_EQ(rig.process->isPassingOn() && !rig.process->eventsPending && rig.process->configSerial <= 0, step.steady);
    rig.process->process();
    EXPECT_EQ(rig.process->sampleCount, n);
    for (auto& sink : rig.sinks) {
      ASSERT_TRUE(sink->acquireInputData());
      ASSERT_EQ(sink->sampleCount, n);
      for (int k = 0; k < 2; ++k) {
        double const* out = sink->mainPort->slotData[k]->data;
        EXPECT_EQ(out == in[k], step.factor == 1.0) << k;
        for (int j = 0; j < n; ++j)
          EXPECT_EQ(out[j], in[k][j] * step.factor) << k << " " << j;
      }
      sink->closeInputData();
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(qel::CDSPBlockManager::header(in[k])->refCount, 1) << k;
      qel::CDSPBlockManager::release(in[k]);
    }
    ++chunk;
  }
}

} // namespace
