// The bypass terminal: the main input, the dry input or noise, by "enable" and the group solo.

#include "Audio/Processes/CModBypass.h"
#include "Audio/TerminalRig.h"
#include "Core/CRealtimeThread.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qeltest::AllocSpec;
using qeltest::TerminalRig;
using Values = std::vector<double>;

enum { kEnable, kSolo };

enum Source { kMain, kDry, kNoise };

TEST(ModBypass, ChoosesMainDryOrNoise) {
  struct Case {
    char const* what;
    double enable;
    bool withDry;
    std::vector<double> solo; // element 0 of each group; empty: no group holds elements
    Source expect[2];         // channel 0 (group 0), channel 1 (group 2)
  };
  Case const cases[] = {
      {"off: the main input, shared", 0.0, true, {}, {kMain, kMain}},
      {"on: the dry input, shared", 1.0, true, {}, {kDry, kDry}},
      {"on without a dry input: noise", 0.5, false, {}, {kNoise, kNoise}},
      {"group 2 soloed, off", 0.0, true, {0, 0, 1}, {kNoise, kMain}},
      {"group 2 soloed, on", 1.0, true, {0, 0, 1}, {kNoise, kDry}},
      {"no group soloed", 0.0, true, {0, 0.4, 0}, {kMain, kMain}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
    std::vector<AllocSpec> allocs = {{"enable", 0, c.enable, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
    ASSERT_EQ(rig.make({}, allocs), "");
    rig.connect(2, 48000.0, 0, {0, 2});
    if (c.withDry)
      rig.connectDry(2, 48000.0, {0, 2});
    for (size_t g = 0; g < c.solo.size(); ++g)
      rig.set(kSolo, c.solo[g], int(g));
    auto out = rig.chunk({Values{1, 2, 3, 4}, Values{5, 6, 7, 8}});
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      switch (c.expect[k]) {
      case kMain:
        EXPECT_EQ(rig.outPtrs[k], rig.inPtrs[k]);
        break;
      case kDry:
        EXPECT_EQ(rig.outPtrs[k], rig.dryPtrs[k]);
        EXPECT_EQ(out[k], Values(4, -7.0 + k));
        break;
      case kNoise:
        for (double v : out[k])
          EXPECT_EQ(std::fabs(v), 1e-11);
        break;
      }
    }
  }
}

} // namespace

// One dry channel serves both modules of its group: each hands the shared block on with a reference
// of its own, chunk after chunk.
TEST(ModBypass, OneDryChannelServesEveryModuleOfItsGroup) {
  TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
  std::vector<AllocSpec> allocs = {{"enable", 0, 1.0, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
  ASSERT_EQ(rig.make({}, allocs), "");
  rig.connect(2, 48000.0, 0, {0, 0});
  rig.connectDry(1, 48000.0, {0});
  for (int chunk = 0; chunk < 3; ++chunk) {
    auto out = rig.chunk({Values{1, 2, 3, 4}, Values{5, 6, 7, 8}});
    ASSERT_EQ(out.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(rig.outPtrs[k], rig.dryPtrs[0]) << k;
      EXPECT_EQ(out[size_t(k)], Values(4, -7.0)) << k;
    }
  }
}

// A passing bypass with a dry input takes the steady hand-on: the main blocks go straight to both
// downlinks, and the dry blocks, read by nothing in that state, are given back each chunk as the
// long way's closing gives them back. Turning "enable" on takes the long way (the dry signal) and
// off again steady. An extra reference kept on every input block shows that each chunk gives
// back exactly what it took.
TEST(ModBypass, APassingBypassHandsItsInputOnAndGivesTheDryBlocksBack) {
  TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
  std::vector<AllocSpec> allocs = {{"enable", 0, 0.0, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
  ASSERT_EQ(rig.make({}, allocs), "");
  rig.connect(2, 48000.0, 0, {0, 0}, 2);
  rig.connectDry(2, 48000.0, {0, 0});
  struct Step {
    char const* what;
    double enable; // NaN: unchanged
    bool steady;
    bool dry; // the output is the dry input
  };
  Step const steps[] = {
      {"the first chunk configures and offers the hand-on", std::nan(""), false, false},
      {"the second takes it", std::nan(""), false, false},
      {"and the third", std::nan(""), true, false},
      {"on: the dry input", 1.0, false, true},
      {"still on", std::nan(""), false, true},
      {"off again", 0.0, false, false},
      {"steady again", std::nan(""), true, false},
  };
  bool wasSteady = false;
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    if (!std::isnan(step.enable))
      rig.set(kEnable, step.enable);
    rig.inst.runChunk();
    int const n = 16;
    qel::dspblk main[2];
    qel::dspblk dry[2];
    for (int k = 0; k < 2; ++k) {
      main[k] = rig.manager->alloc(n * 8);
      dry[k] = rig.manager->alloc(n * 8);
      for (int j = 0; j < n; ++j) {
        main[k][j] = k + j * 0.25;
        dry[k][j] = -1.0 - k - j;
      }
      qel::CDSPBlockManager::addRef(main[k], 1);
      qel::CDSPBlockManager::addRef(dry[k], 1);
      rig.source->channels[k].data = main[k];
      rig.dry->channels[k].data = dry[k];
    }
    rig.source->sampleCount = n;
    rig.dry->sampleCount = n;
    bool const steady = rig.process->isPassingOn() && !rig.process->eventsPending && rig.process->configSerial <= 0;
    wasSteady = wasSteady || steady;
    if (step.steady) {
      EXPECT_TRUE(steady);
    }
    long const heap = qeltest::heapCallCount();
    rig.process->process();
    if (steady) {
      EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
    }
    for (auto& sink : rig.sinks) {
      ASSERT_TRUE(sink->acquireInputData());
      ASSERT_EQ(sink->sampleCount, n);
      for (int k = 0; k < 2; ++k) {
        double const* out = sink->mainPort->slotData[k]->data;
        EXPECT_EQ(out, step.dry ? dry[k] : main[k]) << k;
      }
      sink->closeInputData();
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(qel::CDSPBlockManager::header(main[k])->refCount, 1) << k;
      EXPECT_EQ(qel::CDSPBlockManager::header(dry[k])->refCount, 1) << k;
      qel::CDSPBlockManager::release(main[k]);
      qel::CDSPBlockManager::release(dry[k]);
    }
  }
  EXPECT_TRUE(wasSteady);
}

// Switching the bypass fades between two blocks that others hold as well (the main input and the
// dry one), so the mix needs a block of its own. Where that block is refused (an audio thread
// whose memory ran out, the terminal set up as the plug-in sets it up) the chunk plays the new
// source alone and the fade is over; the next switch, with memory, fades as ever. Fades of 4
// samples: the new source's weights are 0, 0.1464, 0.5, 0.8536, then 1.
TEST(ModBypass, ASwitchWhoseMixBlockIsRefusedEndsOnTheNewSourceAndTheNextOneFades) {
  Values const weights = {0.0, 0.1464, 0.5, 0.8536, 1, 1, 1, 1};
  double const main = 1.0;
  double const dry = -7.0; // the rig's dry input on channel 0
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the mix block refused" : "the mix block given");
    TerminalRig rig("audio:modBypass", &qel::CModBypassDef::create);
    std::vector<AllocSpec> allocs = {{"enable", 0, 0.0, {}}, {"group-solo", 1, 0.0, {{"use-all-groups", "true"}}}};
    ASSERT_EQ(rig.make({{"is-smooth-update", "true"}, {"xfade-length", "0.0001"}}, allocs), "");
    rig.connect(1, 40000.0);
    rig.connectDry(1, 40000.0);
    rig.chunk({Values(8, main)});
    rig.context.isRunning = true;
    rig.terminal()->prepareModules(1);
    ASSERT_EQ(rig.terminal()->xfadeLength, 4);

    rig.set(kEnable, 1.0);
    rig.refuseBlocks = refused;
    Values out;
    {
      qel::CRealtimeThreadScope audioThread;
      out = rig.chunk({Values(8, main)})[0];
    }
    rig.refuseBlocks = false;
    for (int j = 0; j < 8; ++j)
      EXPECT_NEAR(out[j], refused ? dry : main + (dry - main) * weights[j], 0.0005) << j;
    EXPECT_EQ(rig.refusedBlocks > 0, refused);
    // The old source is gone by the fade's end either way.
    for (int chunk = 0; chunk < 2; ++chunk)
      EXPECT_EQ(rig.chunk({Values(8, main)})[0], Values(8, dry));
    EXPECT_EQ(rig.terminal()->xfadeSlots.getCount(), 0);

    rig.set(kEnable, 0.0);
    out = rig.chunk({Values(8, main)})[0];
    for (int j = 0; j < 8; ++j)
      EXPECT_NEAR(out[j], dry + (main - dry) * weights[j], 0.0005) << j;
  }
}
