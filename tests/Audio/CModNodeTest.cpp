// The junction node made as a process of its own, and the output process's latency.

#include "Audio/Processes/CModNode.h"
#include "Audio/TerminalRig.h"

#include <gtest/gtest.h>

namespace {

using qeltest::TerminalRig;
using Values = std::vector<double>;

// Gives the process one input chunk and runs it. Each block is requested in bytes, 8 per double,
// so three samples ask for 24. The sample count comes from the first channel, so the vectors must
// be equally long and `in` needs an entry for each source channel. `inPtrs` keeps the raw
// addresses, which tests still compare after the blocks are released.
void feed(TerminalRig& rig, std::vector<Values> const& in) {
  rig.inst.runChunk();
  for (int k = 0; k < rig.sourceChannels; ++k) {
    qel::dspblk b = rig.manager->alloc(int(in[k].size()) * 8);
    for (size_t j = 0; j < in[k].size(); ++j)
      b[j] = in[k][j];
    rig.source->channels[k].data = b;
    rig.inPtrs[k] = b;
  }
  rig.source->sampleCount = int(in[0].size());
  rig.process->process();
}

// Acquires and closes the input of each sink, as a consumer would after a chunk. The assertion
// returns from this helper only, so the calling test runs on after a failure.
void drain(TerminalRig& rig) {
  for (auto& s : rig.sinks) {
    ASSERT_TRUE(s->acquireInputData());
    s->closeInputData();
  }
}

TEST(ModNode, HandsEachBlockToEveryDownlink) {
  TerminalRig rig("audio:modNode", &qel::CModNodeDef::create);
  ASSERT_EQ(rig.make({}, {}), "");
  rig.connect(2, 48000.0, 0, {0, 3}, 3);
  feed(rig, {Values{1, 2}, Values{3, 4}});
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(qel::CDSPBlockManager::header(const_cast<double*>(rig.inPtrs[k]))->refCount, 3) << "held by the three consumers";
    for (auto& s : rig.sinks) {
      qel::CAudioProcessPortData const& d = s->mainPort->sources[0];
      EXPECT_EQ(d.channels[k].data, rig.inPtrs[k]);
      EXPECT_EQ(d.sampleCount, 2);
      EXPECT_EQ(d.channels[k].channel, k);
      // The groups 0 and 3 given to `connect` must arrive unchanged at each of the three sinks.
      EXPECT_EQ(d.channels[k].group, k == 0 ? 0 : 3);
    }
  }
  drain(rig);
}

TEST(ModNode, PassesLatenciesOnAndWorksWithoutChannelsOrDownlinks) {
  {
    TerminalRig rig("audio:modNode", &qel::CModNodeDef::create);
    ASSERT_EQ(rig.make({}, {}), "");
    rig.connect(1, 48000.0, 120);
    auto out = rig.chunk({Values{5, 6, 7}});
    EXPECT_EQ(out[0], (Values{5, 6, 7}));
    // Equal addresses show that the block itself was handed on, which equal samples alone would
    // not.
    EXPECT_EQ(rig.outPtrs[0], rig.inPtrs[0]);
    EXPECT_EQ(rig.sinks[0]->mainPort->sources[0].channels[0].latency, 120);
  }
  {
    TerminalRig rig("audio:modNode", &qel::CModNodeDef::create);
    ASSERT_EQ(rig.make({}, {}), "");
    rig.connect(2, 48000.0, 0, {}, 0);
    qel::CDSPBlockManager* m = rig.manager;
    feed(rig, {Values{1}, Values{2}});
    // The blocks went back to the free lists: the next requests of their size return them.
    qel::dspblk a = m->alloc(8), b = m->alloc(8);
    // The block released last comes back first: `a` is channel 1's and `b` channel 0's, so this
    // also pins the order in which the channels were released.
    EXPECT_TRUE((a == rig.inPtrs[1] && b == rig.inPtrs[0]));
    qel::CDSPBlockManager::release(a);
    qel::CDSPBlockManager::release(b);
  }
  {
    TerminalRig rig("audio:modNode", &qel::CModNodeDef::create);
    ASSERT_EQ(rig.make({}, {}), "");
    rig.connect(0, 48000.0);
    rig.source->sampleCount = 4;
    rig.process->process();
    EXPECT_EQ(rig.sinks[0]->mainPort->sources[0].channelCount, 0);
  }
}

TEST(ModOutput, PublishesTheLatencyOnAConfigurationChange) {
  TerminalRig rig("audio:modOutput", &qel::CModOutputDef::create);
  ASSERT_EQ(rig.make({}, {}), "");
  rig.connect(2, 48000.0, 300, {}, 0);
  // The core acquires the output process's input itself; it has no processing of its own.
  auto run = [&rig] {
    for (int k = 0; k < 2; ++k)
      rig.source->channels[k].data = rig.manager->alloc(8);
    rig.source->sampleCount = 1;
    ASSERT_TRUE(rig.process->acquireInputData());
    rig.process->closeInputData();
  };
  run();
  EXPECT_EQ(rig.inst.env->latency.load(), 300);
  // The 7 is a marker that no input carries. Had the second, unchanged chunk published again, 300
  // would be back.
  rig.inst.env->latency.store(7);
  run();
  EXPECT_EQ(rig.inst.env->latency.load(), 7) << "no configuration change";
  EXPECT_NE(dynamic_cast<qel::CModOutput*>(rig.process.get()), nullptr);
}

} // namespace
