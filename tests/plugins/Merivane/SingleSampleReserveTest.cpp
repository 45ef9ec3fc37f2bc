// The single sample that each start of processing plays on the host's main thread, and the
// reserve that it and the audio thread's chunks live on: every block the sample's graph takes at a
// start was reserved before the sample ran (a block made while it runs could be refused halfway
// through it, where nothing can take the sample back), over every layout the component accepts and
// every fade that can run at a start, whose modules are all made before it; and set-ups that follow
// one another keep no more blocks than the last one needs, with chunks that take nothing from the
// heap after each.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/CDSPBlockManager.h"
#include "Audio/HeapCounter.h"
#include "Support/RefuseBlocks.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"

namespace singlesample {

using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::SpeakerArrangement;
namespace Arr = Steinberg::Vst::SpeakerArr;

int channelsOf(SpeakerArrangement a) { return Steinberg::Vst::SpeakerArr::getChannelCount(a); }

struct Layout {
  char const* name;
  SpeakerArrangement in, out;
};

// Every kind of layout the component accepts: one to one at each width up to the widest (the
// internal channels), and a mono input feeding every output. (Merivane takes no side-chain bus.)
Layout const kLayouts[] = {
    {"mono", Arr::kMono, Arr::kMono},     {"mono to stereo", Arr::kMono, Arr::kStereo},
    {"stereo", Arr::kStereo, Arr::kStereo}, {"mono to 7.1", Arr::kMono, Arr::k71Cine},
    {"5.1", Arr::k51, Arr::k51},          {"7.1 (the widest)", Arr::k71Cine, Arr::k71Cine},
};

// An edit whose change fades in (on) or back out (off).
struct Fade {
  char const* what;
  std::function<void(::CAudioWrapperVST3*, bool)> edit;
};

void setValues(::CAudioWrapperVST3* c, char const* name, int group, std::vector<double> const& values) {
  qeltest::setGroupValues(c->ProcessEnv.paramCollector, qel::CString(name), group, values);
}

std::vector<Fade> const& fades() {
  static std::vector<Fade> const all = {
      {"bypass", [](::CAudioWrapperVST3* c, bool on) { c->setParamNormalized(ParamID(qeltest::kBypass), on ? 1.0 : 0.0); }},
      {"output gain", [](::CAudioWrapperVST3* c, bool on) { setValues(c, "plugin.modMain.modOutGain.gain", 0, {on ? 0.25 : 1.0}); }},
      {"group solo",
       [](::CAudioWrapperVST3* c, bool on) { setValues(c, "plugin.modMain.io-params.channel-group-solo", 0, {on ? 1.0 : 0.0}); }},
      {"outputs swapped",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "out-routing",
                                  on ? std::vector<double>{2, 1, 4, 3, 6, 5, 8, 7} : std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8});
       }},
      {"regrouped",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "grouping",
                                  on ? std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1} : std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7});
       }},
      {"mid/side pairs",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "ms-pairs",
                                  on ? std::vector<double>{1, 1, 2, 2, 3, 3, 4, 4} : std::vector<double>(8, 0.0));
       }},
  };
  return all;
}

// The host's buffers of `channels` channels: a moving signal in, the output of the last block.
struct Buffers {
  Buffers(int inChannels, int outChannels, int samples)
      : in(size_t(inChannels), std::vector<float>(size_t(samples))), out(size_t(outChannels), std::vector<float>(size_t(samples))) {
    uint32_t x = 7;
    for (auto& channel : in)
      for (float& v : channel) {
        x = x * 1664525u + 1013904223u;
        v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
      }
    for (auto& channel : in)
      ins.push_back(channel.data());
    for (auto& channel : out)
      outs.push_back(channel.data());
  }
  // One block of `samples`; the heap calls of this thread while it played, -1 when it failed.
  long play(::CAudioWrapperVST3* c, int samples) {
    long const before = qeltest::heapCallCountOnThisThread();
    Steinberg::tresult const result = qelvst3test::processBlock32(c, ins.data(), int32_t(ins.size()), outs.data(),
                                                                  int32_t(outs.size()), samples);
    long const calls = qeltest::heapCallCountOnThisThread() - before;
    return result == kResultOk ? calls : -1;
  }
  std::vector<std::vector<float>> in, out;
  std::vector<float*> ins, outs;
};

struct Setting {
  Layout layout;
  int maxBlock;
  double rate;
};

// The component initialised with the set-up's layout and processing set up, neither active nor
// processing; `before` runs before the activation.
struct Component {
  explicit Component(Setting const& s, std::function<void(::CAudioWrapperVST3*)> const& before = {})
      : editor(new qeltest::EditorComponent), c(editor) {
    qeltest::useOwnAppDataFolder();
    ok = c->initialize(nullptr) == kResultOk && arrange(s.layout) && setUp(s);
    if (ok && before)
      before(c);
    ok = ok && c->setActive(true) == kResultOk && c->setProcessing(true) == kResultOk;
  }
  ~Component() {
    c->setProcessing(false);
    c->setActive(false);
    c->terminate();
    c->release();
  }
  Component(Component const&) = delete;
  Component& operator=(Component const&) = delete;
  bool arrange(Layout const& l) {
    SpeakerArrangement in = l.in, out = l.out;
    return c->setBusArrangements(&in, 1, &out, 1) == kResultTrue;
  }
  bool setUp(Setting const& s) {
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, s.maxBlock, s.rate};
    return c->setupProcessing(setup) == kResultOk;
  }
  // The whole restart of a host whose set-up changes: processing off, deactivated, arranged and
  // set up again, activated, processing on.
  ::testing::AssertionResult restartAs(Setting const& s) {
    if (c->setProcessing(false) != kResultOk || c->setActive(false) != kResultOk)
      return ::testing::AssertionFailure() << "processing off or deactivation";
    if (!arrange(s.layout))
      return ::testing::AssertionFailure() << "the layout refused";
    if (!setUp(s) || c->setActive(true) != kResultOk || c->setProcessing(true) != kResultOk)
      return ::testing::AssertionFailure() << "set-up, activation or processing on";
    return ::testing::AssertionSuccess();
  }
  qeltest::EditorComponent* editor;
  ::CAudioWrapperVST3* c;
  bool ok = false;
};

// The last start's single sample took only blocks reserved before it ran.
::testing::AssertionResult tookOnlyReserved(::CAudioWrapperVST3* c) {
  int const made = c->BlockManager->blocksMadeCounting(0);
  if (made == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the single sample held " << c->BlockManager->blocksCounted(0)
                                       << " blocks at once, " << made << " of them beyond its reserve";
}

// The modules that the terminals of the graph under `p` hold (playing, fading out or spare),
// whether a composite or a stack holds them: a module is only ever made, never given back, while
// the instance lives, so a count that grows over a block shows a module made in it.
int modulesHeld(qel::CAudioProcessBase* p) {
  int held = 0;
  if (auto* composite = dynamic_cast<qel::CAudioProcess*>(p)) {
    for (int i = 0; i < composite->processList.getCount(); ++i) {
      held += modulesHeld(composite->processList[i]->process.get());
      held += modulesHeld(composite->processList[i]->prepared.get());
    }
  } else if (auto* stack = dynamic_cast<qel::CAudioProcessStack*>(p)) {
    for (int g = 0; g < stack->groupStacks.getCount(); ++g)
      for (int k = 0; k < stack->groupStacks[g].levels.getCount(); ++k)
        for (int s = 0; s < stack->groupStacks[g].levels[k].getCount(); ++s)
          held += modulesHeld(stack->groupStacks[g].levels[k][s].process.get());
  } else if (auto* terminal = dynamic_cast<qel::CAudioProcessTerminalBase*>(p)) {
    held += terminal->spareModules.getCount();
    for (int i = 0; i < terminal->moduleSlots.getCount(); ++i)
      held += (terminal->moduleSlots[i].module.get() != nullptr ? 1 : 0) +
              (terminal->moduleSlots[i].prevModule.get() != nullptr ? 1 : 0);
  }
  return held;
}
int modulesHeld(::CAudioWrapperVST3* c) { return modulesHeld(c->MainProcess.get()); }

} // namespace singlesample

// Each layout, and each fade running at the first sample: set before the first start (as a
// restored project brings it), and cut by a restart one block after the edit while it fades in
// and again while it fades back out.
TEST(SingleSampleReserve, TheFirstSampleTakesOnlyReservedBlocksInEveryLayoutAndFade) {
  using namespace singlesample;
  constexpr int kBlock = 64;
  for (Layout const& layout : kLayouts) {
    Setting const s{layout, kBlock, 48000.0};
    int const ins = channelsOf(layout.in), outs = channelsOf(layout.out);
    {
      SCOPED_TRACE(std::string(layout.name) + ", nothing fading");
      Component k(s);
      ASSERT_TRUE(k.ok);
      EXPECT_TRUE(tookOnlyReserved(k.c));
      EXPECT_GT(k.c->BlockManager->blocksCounted(0), 0) << "the count saw the graph";
    }
    for (Fade const& f : fades()) {
      SCOPED_TRACE(std::string(layout.name) + ", " + f.what);
      Component k(s, [&](::CAudioWrapperVST3* c) { f.edit(c, true); });
      ASSERT_TRUE(k.ok);
      EXPECT_TRUE(tookOnlyReserved(k.c)) << "set before the first start";
      Buffers buffers(ins, outs, kBlock);
      for (bool on : {false, true, false}) {
        // The modules of every channel and of its fade were made at the start, in the stacks'
        // terminals too (the output gain's, the delay's): the audio thread makes none, which
        // would take the pool's blocks and, where another instance's loads left it short, the heap.
        int const modules = modulesHeld(k.c);
        EXPECT_EQ(buffers.play(k.c, kBlock), 0) << "heap calls of the first block after a start";
        f.edit(k.c, on);
        EXPECT_EQ(buffers.play(k.c, kBlock), 0) << "heap calls of the block that starts the fade " << (on ? "in" : "out");
        EXPECT_EQ(modulesHeld(k.c), modules) << "modules made by the first block or the one that starts the fade "
                                             << (on ? "in" : "out");
        ASSERT_EQ(k.c->setProcessing(false), kResultOk);
        ASSERT_EQ(k.c->setProcessing(true), kResultOk);
        EXPECT_TRUE(tookOnlyReserved(k.c)) << "a restart while it fades " << (on ? "in" : "out");
        ASSERT_TRUE(k.restartAs(s));
        EXPECT_TRUE(tookOnlyReserved(k.c)) << "a whole restart after it";
      }
    }
  }
}

// Twenty set-ups in a row, each with another layout, longest block or rate, some followed by a
// toggle of processing, and then the same twenty twice more: each start takes only reserved
// blocks, the chunks after it take nothing from the heap, and at each set-up of the third round the
// instance keeps exactly the blocks of each size that it kept at the same set-up of the second (a
// reserve that grew with each set-up would keep more; the first round starts from a new instance).
TEST(SingleSampleReserve, SetUpsInARowKeepAReserveThatDoesNotGrowAndPlayWithoutTheHeap) {
  using namespace singlesample;
  auto const& L = kLayouts;
  Setting const setUps[] = {
      {L[2], 512, 48000.0},  {L[5], 64, 44100.0},   {L[0], 4096, 96000.0}, {L[4], 32, 192000.0},
      {L[1], 1024, 48000.0}, {L[5], 1, 22050.0},    {L[2], 128, 88200.0},  {L[3], 2048, 44100.0},
      {L[5], 256, 48000.0},  {L[0], 16, 8000.0},    {L[4], 8192, 48000.0}, {L[2], 64, 176400.0},
      {L[5], 4096, 44100.0}, {L[1], 100, 32000.0},  {L[3], 480, 48000.0},  {L[5], 32, 96000.0},
      {L[2], 1024, 44100.0}, {L[4], 128, 192000.0}, {L[0], 512, 48000.0},  {L[5], 64, 48000.0},
  };
  constexpr int kCount = int(sizeof(setUps) / sizeof(setUps[0]));
  using Counts = std::array<int, qel::CDSPBlockManager::kLargeClass>;
  Counts earlierRound[kCount] = {};
  Component k(setUps[0]);
  ASSERT_TRUE(k.ok);
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < kCount; ++n) {
      Setting const& s = setUps[n];
      SCOPED_TRACE("round " + std::to_string(round + 1) + ", set-up " + std::to_string(n + 1) + ": " + s.layout.name +
                   ", blocks of " + std::to_string(s.maxBlock) + " at " + std::to_string(int(s.rate)) + " Hz");
      if (round > 0 || n > 0) {
        ASSERT_TRUE(k.restartAs(s));
      }
      if (n % 3 == 2) {
        ASSERT_EQ(k.c->setProcessing(false), kResultOk);
        ASSERT_EQ(k.c->setProcessing(true), kResultOk);
      }
      EXPECT_TRUE(tookOnlyReserved(k.c));
      Buffers buffers(channelsOf(s.layout.in), channelsOf(s.layout.out), s.maxBlock);
      long calls = 0;
      for (int b = 0; b < 4; ++b) {
        long const c = buffers.play(k.c, b == 3 ? std::max(1, s.maxBlock / 3) : s.maxBlock);
        ASSERT_GE(c, 0) << "block " << b;
        calls += c;
      }
      EXPECT_EQ(calls, 0) << "heap calls of the audio thread's chunks";
      for (int cls = 0; cls < qel::CDSPBlockManager::kLargeClass; ++cls) {
        int const made = k.c->BlockManager->blocksMade(cls);
        if (round == 2) {
          EXPECT_EQ(made, earlierRound[n][size_t(cls)]) << "blocks of " << (cls + 1) * 64 << " samples";
        }
        earlierRound[n][size_t(cls)] = made;
      }
    }
  }
}

// A host that sets up a longer block and activates the instance without switching processing on
// (it may play so): the activation reserves the sample blocks for that block, so the audio thread's
// chunks ask the pooled allocator for none.
TEST(SingleSampleReserve, AnActivationWithoutProcessingOnReservesForTheLongestBlockSetUp) {
  using namespace singlesample;
  Component k({kLayouts[2], 64, 48000.0});
  ASSERT_TRUE(k.ok);
  ASSERT_EQ(k.c->setProcessing(false), kResultOk);
  ASSERT_EQ(k.c->setActive(false), kResultOk);
  ASSERT_TRUE(k.setUp({kLayouts[2], 512, 48000.0}));
  ASSERT_EQ(k.c->setActive(true), kResultOk);
  Buffers buffers(2, 2, 512);
  qeltest::RefuseBlocks counting(1L << 40);
  for (int b = 0; b < 4; ++b)
    ASSERT_GE(buffers.play(k.c, 512), 0) << "block " << b;
  EXPECT_EQ(counting.asked(), 0) << "blocks the audio thread asked the pooled allocator for";
}
