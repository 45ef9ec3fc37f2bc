// The process stack: group stacks made from the channel groups of the main input, regrouping that
// rebuilds only what changed, and stack sizes. The sub-processes are a test-only leaf, registered
// under "test:stack-delay", that delays every channel by a fixed number of samples with the delay
// line, so that a sub-process that survives a rebuild shows its running state in its output.

#include "Audio/CAudioProcessStack.h"
#include "Audio/ProcessTestSupport.h"

#include "Core/CObject.h"
#include "Support/RefuseBlocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qel::CAudioProcessStack;
using qeltest::word;

constexpr int kDelay = 5;

// Delays each channel number by kDelay samples; a channel's line is made the first time the
// channel arrives and kept from then on.
class DelayLeaf : public qel::CAudioProcessBase {
public:
  void update() override {
    if (!configChanged)
      return;
    outputSampleRate = inputSampleRate;
    for (int i = 0; i < mainPort->channelCount; ++i) {
      int const c = mainPort->slots[i].channel;
      if (!made[c]) {
        lines[c].configure(blockManager, 64, 0, 0, false);
        EXPECT_TRUE(lines[c].mainTap.setDelay(kDelay, 1.0));
        made[c] = true;
      }
      outputLayout[i] = mainPort->slots[i];
      outputLayout[i].nextCombined = nullptr;
      outputLayout[i].data = nullptr;
    }
    outputChannelCount = mainPort->channelCount;
    for (int d = 0; d < downlinkCount; ++d)
      downlinkData[d]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
  }
  void process() override {
    if (!acquireInputData())
      return;
    for (int i = 0; i < mainPort->channelCount; ++i) {
      int const c = mainPort->slots[i].channel;
      qel::dspblk out = blockManager->alloc(sampleCount * 8);
      lines[c].process(mainPort->slotData[i]->data, out, sampleCount);
      if (downlinkCount == 0) {
        qel::CDSPBlockManager::release(out);
        continue;
      }
      qel::CDSPBlockManager::addRef(out, extraDownlinkRefs);
      for (int d = 0; d < downlinkCount; ++d) {
        downlinkData[d]->byChannel[c]->data = out;
        downlinkData[d]->sampleCount = sampleCount;
      }
    }
    closeInputData();
  }
  qel::CDSPModDelay lines[16];
  bool made[16] = {};
};

class DelayDef : public qel::CAudioProcessDefBase {
public:
  static qel::CObject* create() { return new DelayDef(); }
  qel::CAudioProcessBase* createProcessObject() const override { return new DelayLeaf(); }
};

struct Stack : ::testing::Test {
  Stack() {
    qel::CObject::registerHandlers(handlers);
    qel::CObject::registerCreator(qel::CString("test:stack-delay"), &DelayDef::create, &handlers);
    qel::CObject* made = nullptr;
    EXPECT_EQ(qeltest::firstLine(inst.plugin->addChild(made, qel::CString("test:stack-delay"), qel::CString("delay"), false)), "");
    def = static_cast<DelayDef*>(made);
    def->isStacked = true;
    env.audioEnv = inst.env;
    env.paramCollector = inst.collector;
    env.context = nullptr;
    target.blockManager = &manager;
    target.definition = &nullDef;
  }
  ~Stack() override {
    if (stack.Ptr != nullptr)
      stack.Ptr->disconnect();
    stack = nullptr;
    qel::CObject::Creators.erase(qel::CString("test:stack-delay"));
  }

  CAudioProcessStack* make(std::vector<int> const& groups) {
    EXPECT_EQ(qeltest::firstLine(def->createProcess(stack, &procName, &env, 0, 0, &manager, false, false)), "");
    auto* s = dynamic_cast<CAudioProcessStack*>(stack.Ptr);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(s->attachDownlink(&target, 0, 0));
    std::vector<qel::CAudioBlock> layout;
    for (size_t c = 0; c < groups.size(); ++c)
      layout.push_back(word(int(c), groups[c]));
    source = qeltest::addSource(*s, layout);
    return s;
  }
  void regroup(std::vector<int> const& groups) {
    std::vector<qel::CAudioBlock> layout;
    for (size_t c = 0; c < groups.size(); ++c)
      layout.push_back(word(int(c), groups[c]));
    source->initConfig(44100.0, layout.data(), int(layout.size()));
  }
  static double input(int c, long t) { return 1000.0 * (c + 1) + double(t); }
  // One chunk of n samples from sample t on; returns the output per channel number.
  std::map<int, std::vector<double>> chunk(int n, long t) {
    qeltest::feed(manager, source, n, [t](int k, int i) { return input(k, t + i); });
    stack.Ptr->process();
    std::map<int, std::vector<double>> out;
    for (int e = 0; e < target.mainPort->sources.getCount(); ++e) {
      qel::CAudioProcessPortData& d = target.mainPort->sources[e];
      for (int k = 0; k < d.channelCount; ++k) {
        if (d.channels[k].data == nullptr)
          continue;
        out[d.channels[k].channel].assign(d.channels[k].data, d.channels[k].data + n);
        qel::CDSPBlockManager::release(d.channels[k].data);
        d.channels[k].data = nullptr;
      }
    }
    return out;
  }

  qeltest::Instance inst;
  qel::CObjectHandlers handlers;
  DelayDef* def = nullptr;
  qeltest::NullDef nullDef;
  qel::CAudioProcessEnv env;
  qel::CDSPBlockManager manager;
  qel::CString procName{"stack"};
  qel::CPtrKeeper<qel::CAudioProcessBase*> stack;
  qel::CAudioProcessBase target;
  qel::CAudioProcessPortData* source = nullptr;
};

TEST_F(Stack, EightChannelsInFourGroupsMakeFourGroupStacks) {
  CAudioProcessStack* s = make({0, 0, 1, 1, 2, 2, 3, 3});
  auto out = chunk(32, 0);
  ASSERT_EQ(s->groupStacks.getCount(), 4);
  int pairs = 0;
  while (s->portSeq[pairs].target != nullptr)
    ++pairs;
  EXPECT_EQ(pairs, 8);
  for (int g = 0; g < 4; ++g) {
    auto& gs = s->groupStacks[g];
    EXPECT_EQ(gs.group, g);
    ASSERT_EQ(gs.levels.getCount(), 1) << "no stack parameter: one level";
    ASSERT_EQ(gs.levels[0].getCount(), 1) << "group mode: one sub-process for the group";
    qel::CAudioProcessBase* sub = gs.levels[0][0].process.Ptr;
    EXPECT_EQ(s->processSeq[g], sub);
    EXPECT_EQ(sub->groupIndex, g);
    EXPECT_EQ(sub->mainPort->channelCount, 2) << "the group's two channels";
    EXPECT_EQ(s->portSeq[2 * g].target, gs.levels[0][0].portData[0]);
  }
  EXPECT_EQ(s->processSeq[4], nullptr);
  ASSERT_EQ(out.size(), 8u);
  for (int c = 0; c < 8; ++c) {
    for (int i = 0; i < 32; ++i)
      ASSERT_EQ(out[c][size_t(i)], i < kDelay ? 0.0 : input(c, i - kDelay)) << c << " " << i;
  }
}

// The stack hands each input block on to its group's chain: once the chain has read it, the block
// has exactly the holders it had before the chunk (here the test's own), whatever the grouping.
TEST_F(Stack, EachInputBlockIsHandedOnAndGivenBackOnce) {
  make({0, 0, 1, 2});
  for (long t = 0; t < 3; ++t) {
    qeltest::feed(manager, source, 16, [t](int k, int i) { return input(k, 16 * t + i); });
    std::vector<qel::dspblk> held;
    for (int k = 0; k < source->channelCount; ++k) {
      held.push_back(source->channels[k].data);
      qel::CDSPBlockManager::addRef(held.back(), 1);
    }
    stack.Ptr->process();
    for (qel::dspblk b : held) {
      EXPECT_EQ(qeltest::refCount(b), 1) << "chunk " << t;
      qel::CDSPBlockManager::release(b);
    }
    for (int e = 0; e < target.mainPort->sources.getCount(); ++e) {
      qel::CAudioProcessPortData& d = target.mainPort->sources[e];
      for (int k = 0; k < d.channelCount; ++k) {
        if (d.channels[k].data != nullptr)
          qel::CDSPBlockManager::release(d.channels[k].data);
        d.channels[k].data = nullptr;
      }
    }
  }
}

TEST_F(Stack, RegroupingKeepsTheRunningDelaysOfGroupsThatStay) {
  CAudioProcessStack* s = make({0, 0, 1, 1, 2, 2, 3, 3});
  int const n = 16;
  long t = 0;
  for (int k = 0; k < 3; ++k, t += n)
    chunk(n, t);
  qel::CAudioProcessBase* kept0 = s->groupStacks[0].levels[0][0].process.Ptr;
  qel::CAudioProcessBase* kept1 = s->groupStacks[1].levels[0][0].process.Ptr;

  // Group 3 goes, channels 6 and 7 join group 2, and group 5 is new with channels 4 and 5.
  regroup({0, 0, 1, 1, 5, 5, 2, 2});
  auto out = chunk(n, t);
  ASSERT_EQ(s->groupStacks.getCount(), 4);
  EXPECT_EQ(s->groupStacks[0].levels[0][0].process.Ptr, kept0);
  EXPECT_EQ(s->groupStacks[1].levels[0][0].process.Ptr, kept1);
  EXPECT_EQ(s->groupStacks[2].group, 2);
  EXPECT_EQ(s->groupStacks[3].group, 5) << "a new group is appended";
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(out[c][size_t(i)], input(c, t + i - kDelay)) << "channel " << c << " continues without a click at " << i;
  }
  // The new group's sub-process starts empty.
  EXPECT_EQ(out[4][0], 0.0);
  int pairs = 0;
  while (s->portSeq[pairs].target != nullptr)
    ++pairs;
  EXPECT_EQ(pairs, 8);
}

// A regrouping that adds groups, with the k-th block of its build refused (or every block from the
// k-th on), for every k: each group stack is there whole (its chain, its edges, its place in the
// run order) or not at all, and the run order names only what is there; the chunk after memory
// returns builds the rest, and from the chunk after that the stack plays as one that never met the
// refusal.
TEST_F(Stack, ARefusedBuildLeavesEveryGroupStackWholeOrAbsentAndEndsOnceMemoryReturns) {
  for (bool channelMode : {false, true}) {
    def->isChannelStack = channelMode;
    std::vector<int> const before = {0, 0, 1, 1}, after = {0, 1, 2, 3, 3, 1};
    int const n = 16;
    // What the regrouping plays with every block given, from its second chunk on.
    std::vector<std::map<int, std::vector<double>>> expected;
    long asked = 0;
    auto run = [&](long k, bool fromTheKthOn) {
      if (stack.Ptr != nullptr)
        stack.Ptr->disconnect();
      stack = nullptr;
      CAudioProcessStack* s = make(before);
      EXPECT_TRUE(manager.reserveFree(n * 8, 64));
      long t = 0;
      for (int i = 0; i < 2; ++i, t += n)
        chunk(n, t);
      regroup(after);
      qeltest::feed(manager, source, n, [t](int c, int i) { return input(c, t + i); });
      int refused = 0;
      long askedNow = 0;
      {
        qeltest::RefuseBlocks refuse(k > 0 ? k : 1L << 40, fromTheKthOn);
        stack.Ptr->process();
        refused = refuse.refused();
        askedNow = refuse.asked();
      }
      if (k == 0)
        asked = askedNow;
      // A later run may ask for fewer blocks than the first (what the first made stays free).
      EXPECT_TRUE(k == 0 || k > askedNow || refused > 0) << "block " << k << " was never refused";
      if (k == 1) {
        EXPECT_GT(refused, 0) << "the build asked for no block";
      }
      // Whole or absent: every group stack there has its one level, one sub-process per slot, each
      // fed by its edges and in the run order; nothing else is in the run order.
      int listed = 0;
      while (s->processSeq[listed] != nullptr)
        ++listed;
      int subs = 0;
      for (int g = 0; g < s->groupStacks.getCount(); ++g) {
        auto& gs = s->groupStacks[g];
        EXPECT_EQ(gs.levels.getCount(), 1) << "group " << gs.group;
        if (gs.levels.getCount() != 1)
          continue;
        EXPECT_EQ(gs.levels[0].getCount(), gs.slotCount);
        for (int sl = 0; sl < gs.levels[0].getCount(); ++sl) {
          qel::CAudioProcessBase* sub = gs.levels[0][sl].process.Ptr;
          bool inOrder = false;
          for (int i = 0; i < listed; ++i)
            inOrder = inOrder || s->processSeq[i] == sub;
          EXPECT_TRUE(inOrder) << "group " << gs.group << " slot " << sl;
          EXPECT_FALSE(sub->mainPort->sources.isEmpty()) << "group " << gs.group << " slot " << sl;
          ++subs;
        }
      }
      EXPECT_EQ(listed, subs);
      for (int e = 0; e < target.mainPort->sources.getCount(); ++e) {
        qel::CAudioProcessPortData& d = target.mainPort->sources[e];
        for (int c = 0; c < d.channelCount; ++c) {
          if (d.channels[c].data != nullptr)
            qel::CDSPBlockManager::release(d.channels[c].data);
          d.channels[c].data = nullptr;
        }
      }
      // Memory back: the build ends in the next chunk, and the one after plays as the twin's.
      std::vector<std::map<int, std::vector<double>>> played;
      for (int i = 1; i <= 2; ++i)
        played.push_back(chunk(n, t + i * n));
      ASSERT_EQ(s->groupStacks.getCount(), 4) << "block " << k;
      if (k == 0)
        expected = played;
      else
        EXPECT_EQ(played[1], expected[1]) << "block " << k;
    };
    run(0, false);
    ASSERT_GT(asked, 0);
    for (bool fromTheKthOn : {false, true}) {
      for (long k = 1; k <= asked; ++k) {
        SCOPED_TRACE(std::string(channelMode ? "channel mode" : "group mode") +
                     (fromTheKthOn ? ", from the k-th on, k " : ", the k-th alone, k ") + std::to_string(k));
        run(k, fromTheKthOn);
      }
    }
  }
}

TEST_F(Stack, ChannelModeMakesOneChainPerChannel) {
  def->isChannelStack = true;
  CAudioProcessStack* s = make({0, 0, 1});
  chunk(8, 0);
  ASSERT_EQ(s->groupStacks.getCount(), 2);
  ASSERT_EQ(s->groupStacks[0].levels[0].getCount(), 2);
  EXPECT_EQ(s->groupStacks[0].levels[0][1].process.Ptr->mainPort->channelCount, 1);
  EXPECT_EQ(s->groupStacks[0].slotOfChannel[1], 1);
  // Channel 0 leaves group 0: its slot and sub-process go, channel 1 moves down to slot 0.
  regroup({1, 0, 1});
  chunk(8, 8);
  EXPECT_EQ(s->groupStacks[0].slotCount, 1);
  EXPECT_EQ(s->groupStacks[0].slotOfChannel[1], 0);
  EXPECT_EQ(s->groupStacks[1].slotCount, 2);
}

} // namespace

namespace {

TEST_F(Stack, StackSizeFromItsParameter) {
  qel::CAudioParam* size = inst.defined("stack.size", {{1}});
  def->stackParam = qel::CString("size");
  CAudioProcessStack* s = make({0, 0, 1, 1});
  EXPECT_EQ(s->stackParam.Param, size);
  long t = 0;
  chunk(16, t);
  ASSERT_EQ(s->groupStacks.getCount(), 2);
  auto levels = [&](int g) { return s->groupStacks[g].levels.getCount(); };
  auto setSize = [&](double v) {
    EXPECT_NE(s->eventList.addEvent(size, qeltest::change(0, 0, {v}, true)), nullptr);
    s->eventsPending = true;
    t += 16;
    return chunk(16, t);
  };
  EXPECT_EQ(levels(0), 1) << "before the description arrived: one level";
  // The description arrives as a layout record with the defaults (2 levels).
  EXPECT_NE(s->eventList.addEvent(size, qeltest::change(qel::CAudioParamStorage::kLayoutGroup, 0, {2}, true)), nullptr);
  s->eventsPending = true;
  t += 16;
  chunk(16, t);
  EXPECT_EQ(levels(0), 2);

  struct Case {
    double value;
    int levels;
  };
  for (Case c : {Case{2.5, 3}, Case{2.49, 2}, Case{-0.5, 0}, Case{0.5, 1}}) {
    auto out = setSize(c.value);
    EXPECT_EQ(levels(0), c.levels) << c.value;
    EXPECT_EQ(levels(1), 2) << "group 1 has no value of its own and reads the default";
    EXPECT_EQ(out.count(0), c.levels > 0 ? 1u : 0u) << "without levels the group's channels reach no output";
  }

  // Growing from 2 to 4 keeps levels 0 and 1 and chains the new ones after them; their outputs
  // are the last level's.
  setSize(2);
  qel::CAudioProcessBase* l0 = s->groupStacks[0].levels[0][0].process.Ptr;
  qel::CAudioProcessBase* l1 = s->groupStacks[0].levels[1][0].process.Ptr;
  setSize(4);
  ASSERT_EQ(levels(0), 4);
  EXPECT_EQ(s->groupStacks[0].levels[0][0].process.Ptr, l0);
  EXPECT_EQ(s->groupStacks[0].levels[1][0].process.Ptr, l1);
  ASSERT_EQ(l1->downlinkCount, 1);
  EXPECT_EQ(l1->downlinks[0].process, s->groupStacks[0].levels[2][0].process.Ptr);
  long const before = t + 16;
  auto out = setSize(1);
  EXPECT_EQ(levels(0), 1);
  EXPECT_EQ(s->groupStacks[0].levels[0][0].process.Ptr, l0);
  // Level 0 alone now: one delay, and its line kept running throughout.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(out[0][size_t(i)], input(0, before + i - kDelay)) << i;
}

} // namespace

namespace {

TEST_F(Stack, AChannelOnTwoPortsCountsTwiceAndKeepsItsSlotUntilBothAreGone) {
  def->isChannelStack = true;
  CAudioProcessStack* s = make({0, 0});
  qel::CAudioProcessPortData& second = s->getInputPort(1)->sources.add();
  second.configSerial = &s->configSerial;
  s->updatePortDataObjsList();
  qel::CAudioBlock one[1] = {word(1, 0)};
  second.initConfig(44100.0, one, 1);
  auto run = [&](long t) {
    for (int k = 0; k < second.channelCount; ++k) {
      second.channels[k].data = manager.alloc(8 * 8);
      for (int i = 0; i < 8; ++i)
        second.channels[k].data[i] = 0.0;
    }
    second.sampleCount = 8;
    chunk(8, t);
  };
  run(0);
  ASSERT_EQ(s->groupStacks.getCount(), 1);
  auto& gs = s->groupStacks[0];
  EXPECT_EQ(gs.inputs.getCount(), 2);
  EXPECT_EQ(gs.channelUseCount[1], 2);
  EXPECT_EQ(gs.channelTotal, 3);
  ASSERT_EQ(gs.slotCount, 2);
  qel::CAudioProcessBase* slot1 = gs.levels[0][1].process.Ptr;
  EXPECT_NE(gs.levels[0][1].portData[1], nullptr) << "channel 1's sub-process takes port 1 too";
  EXPECT_NE(slot1->findInputPort(1), nullptr);

  // Channel 1 leaves port 1: it keeps its slot through port 0, and port 1's edge goes.
  second.initConfig(44100.0, one, 0);
  run(8);
  EXPECT_EQ(gs.channelUseCount[1], 1);
  EXPECT_EQ(gs.slotCount, 2);
  EXPECT_EQ(gs.levels[0][1].process.Ptr, slot1);
  EXPECT_EQ(gs.levels[0][1].portData[1], nullptr);
  qel::CAudioProcessBase::CInputPort const* p1 = slot1->findInputPort(1);
  EXPECT_TRUE(p1 == nullptr || p1->sources.isEmpty());
}

} // namespace
