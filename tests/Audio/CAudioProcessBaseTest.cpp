/*
 * Drives the audio process base by hand through its chunk cycle: edges are configured and fed with
 * blocks, acquireInputData configures when needed, lines up latencies, folds channels with several
 * sources and calls update, and closeInputData gives the blocks back. Layout changes travel as
 * increments of a configSerial that an edge shares with its consumer. Other tests rewire
 * composites, children and targets and check that the consumers notice. Reference counts, the
 * manager's free lists and a heap counter show who holds a block and that a warmed-up chunk
 * allocates nothing.
 */
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CModUtilBuf.h"
#include "Audio/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qel::CAudioBlock;
using qel::CAudioProcessBase;
using qel::CAudioProcessDefBase;
using qel::CAudioProcessPortData;
using qel::CDSPBlockManager;
using qel::dspblk;

// Makes no processes; the tests construct them directly and use the definition for its settings,
// such as inputComboMode and isCompInput.
class TestDef : public CAudioProcessDefBase {
public:
  CAudioProcessBase* createProcessObject() const override { return nullptr; }
};

// A process that counts its updates; `run` is what a derived process's `process` does.
class TestProcess : public CAudioProcessBase {
public:
  // The manager and definition are borrowed and must outlive the process. With leaf false the
  // process acts as a composite, whose downlinks are served by its child outputs or by
  // pass-through routes.
  TestProcess(CDSPBlockManager* manager, TestDef const* def, bool leaf = true) {
    blockManager = manager;
    definition = def;
    isLeaf = leaf;
  }
  void update() override {
    ++updates;
    // Copied here because the base resets configChanged once update has returned.
    sawConfigChanged = configChanged;
  }
  int updates = 0;
  bool sawConfigChanged = false;
};

// The count is the number of holders: 1 right after alloc, and the block goes back to the manager
// when the last holder releases it.
int refCount(double const* block) { return CDSPBlockManager::header(const_cast<dspblk>(block))->refCount; }

// Walks the manager's free lists. A free block keeps the address of the next one in its own first
// bytes, so a block written to after its release would break this walk.
int freeBlocks(CDSPBlockManager& manager) {
  int n = 0;
  for (dspblk head : manager.freeLists) {
    for (dspblk b = head; b != nullptr; b = *reinterpret_cast<dspblk*>(b))
      ++n;
  }
  return n;
}

// Stricter than ==, since it tells 0.0 from -0.0 and does not forgive a last-bit rounding
// difference.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A layout entry as a producer hands it to initConfig.
CAudioBlock word(int w, int group = 0, int latency = 0) {
  // The channel word packs the output index above the low four bits that hold the channel: 17 is
  // channel 1 of output 1. initConfig splits it.
  CAudioBlock b;
  b.channel = w;
  b.group = group;
  b.latency = latency;
  return b;
}

// An edge that the test itself feeds, as the plug-in core feeds the main process.
CAudioProcessPortData* addSource(CAudioProcessBase& p, int port, std::vector<CAudioBlock> const& layout,
                                 double rate = 44100.0) {
  // The serial pointer is set before initConfig so that the new layout counts as a change of p.
  // Several tests keep the returned pointers while adding more sources, so they rely on the edges
  // staying where they are.
  CAudioProcessPortData& d = p.getInputPort(port)->sources.add();
  d.configSerial = &p.configSerial;
  p.updatePortDataObjsList();
  d.initConfig(rate, layout.data(), int(layout.size()));
  return &d;
}

// Stores one new block per channel record, sample i of record k being value(k, i).
template <class F>
void feed(CDSPBlockManager& manager, CAudioProcessPortData* d, int n, F value) {
  for (int k = 0; k < d->channelCount; ++k) {
    // Overwrites the record's pointer without releasing what it held, so a source is fed once per
    // chunk, after closeInputData has given back the previous block. The size is in bytes, 8 per
    // sample.
    dspblk b = manager.alloc(n * 8);
    for (int i = 0; i < n; ++i)
      b[i] = value(k, i);
    d->channels[k].data = b;
  }
  d->sampleCount = n;
}

struct Fixture : ::testing::Test {
  CDSPBlockManager manager;
  TestDef def;
};

using ProcessBase = Fixture;

TEST_F(ProcessBase, NewProcess) {
  TestProcess p(&manager, &def);
  ASSERT_EQ(p.ports.getCount(), 1);
  EXPECT_EQ(p.ports[0].id, 0);
  EXPECT_EQ(p.mainPort, &p.ports[0]);
  EXPECT_EQ(p.mainPort->layoutChanges, 1);
  EXPECT_EQ(p.configSerial, 1);
  EXPECT_EQ(p.inputSampleRate, 1.0);
  EXPECT_EQ(p.outputSampleRate, 44100.0);
  EXPECT_EQ(p.delayers[0], nullptr);
  // The lists of edges and of delayers end with a null entry, so a null first entry means an empty
  // list.
  EXPECT_EQ(p.portDataList[0], nullptr);
  EXPECT_EQ(p.routeDataObjs[0].data, nullptr);
  EXPECT_EQ(p.downlinkCount, 0);
  for (auto const& slot : p.mainPort->slots)
    EXPECT_EQ(slot.channel, -1);

  // A port that is not there is appended empty; asking again gives the same port.
  auto* port = p.getInputPort(5);
  // getInputPort makes a missing port, whereas findInputPort returns null for it; checks that must
  // not alter the wiring use the latter.
  EXPECT_EQ(p.ports.getCount(), 2);
  EXPECT_EQ(port->channelCount, 0);
  EXPECT_EQ(port->slots[15].channel, -1);
  EXPECT_EQ(p.getInputPort(5), port);
  EXPECT_EQ(p.ports.getCount(), 2);
}

TEST_F(ProcessBase, InitConfigMapsChannelWordsAndCountsRealChanges) {
  int serial = 0;
  // A bare edge with a local counter in place of a consumer's configSerial, so the increments seen
  // are those of initConfig alone.
  CAudioProcessPortData d;
  d.configSerial = &serial;
  std::vector<CAudioBlock> layout = {word(0, 0, 5), word(1, 0, 5), word(16, 1), word(17, 1)};
  EXPECT_TRUE(d.initConfig(48000.0, layout.data(), 4));
  EXPECT_TRUE(d.initConfig(48000.0, layout.data(), 4));
  EXPECT_EQ(serial, 1) << "the same rate and layout twice count once";
  struct Expect {
    int word, channel, output, group, latency;
  };
  Expect const table[] = {{0, 0, 0, 0, 5}, {1, 1, 0, 0, 5}, {16, 0, 1, 1, 0}, {17, 1, 1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    Expect const& e = table[i];
    // byChannel is indexed by the whole word, channels by position in the layout: word 16 is entry
    // 16 in the first and record 2 in the second.
    ASSERT_EQ(d.byChannel[e.word], &d.channels[i]) << e.word;
    EXPECT_EQ(d.channels[i].channel, e.channel) << e.word;
    EXPECT_EQ(d.channels[i].extra, e.output) << e.word;
    EXPECT_EQ(d.channels[i].group, e.group) << e.word;
    EXPECT_EQ(d.channels[i].latency, e.latency) << e.word;
  }
  EXPECT_EQ(d.byChannel[2], nullptr);

  // Each real difference counts once: rate, count, group, latency.
  EXPECT_TRUE(d.initConfig(44100.0, layout.data(), 4));
  EXPECT_TRUE(d.initConfig(44100.0, layout.data(), 3));
  layout[0].group = 2;
  EXPECT_TRUE(d.initConfig(44100.0, layout.data(), 3));
  layout[0].latency = 7;
  EXPECT_TRUE(d.initConfig(44100.0, layout.data(), 3));
  // One for the first layout, then one each for the rate, the count, the group and the latency.
  EXPECT_EQ(serial, 5);
  // The count is now 3, yet word 17 still points at record 3. A non-null entry therefore does not
  // prove that the current layout names the word.
  EXPECT_EQ(d.byChannel[17], &d.channels[3]) << "entries no layout names keep what they held";

  // Layouts past the fixed arrays are refused whole and change nothing.
  std::vector<CAudioBlock> wide(33, word(0));
  // Words run from 0 to 31 and a layout has at most 32 records. The first case starts with a good
  // record and fails on its second, so the whole layout has to be checked before anything is
  // written.
  std::vector<std::vector<CAudioBlock>> refused = {{word(0), word(32)}, {word(-1)}, {word(1), word(40, 0, 9)}};
  for (auto const& bad : refused)
    EXPECT_FALSE(d.initConfig(96000.0, bad.data(), int(bad.size())));
  EXPECT_FALSE(d.initConfig(96000.0, wide.data(), 33));
  EXPECT_FALSE(d.initConfig(96000.0, layout.data(), -1));
  EXPECT_EQ(serial, 5);
  EXPECT_EQ(d.sampleRate, 44100.0);
  EXPECT_EQ(d.channelCount, 3);
  EXPECT_EQ(d.channels[0].latency, 7);
}

// Sources of T's port 2 and the routes of the composite's port 0.
struct Wiring {
  int targetSources;
  int compositeRoutes;
  int childASources;
  int childBSources;
};

// While the composite has no child output, a downlink is a route from its input to the target.
// With child outputs, each one feeds the target instead, so one downlink and two children give two
// sources. The steps go up to that state and back, checking the counts after each change.
TEST_F(ProcessBase, CompositeRoutesDownlinksAndChildOutputs) {
  TestProcess composite(&manager, &def, false), a(&manager, &def), b(&manager, &def), t(&manager, &def);
  // findInputPort is used so that looking does not create port 2 on the target; a missing port
  // counts as no sources.
  auto now = [&] {
    auto* port = t.findInputPort(2);
    return Wiring{port ? port->sources.getCount() : 0, composite.mainPort->routes.getCount(),
                  a.downlinkCount, b.downlinkCount};
  };
  auto expectWiring = [&](Wiring w, char const* step) {
    Wiring n = now();
    EXPECT_EQ(n.targetSources, w.targetSources) << step;
    EXPECT_EQ(n.compositeRoutes, w.compositeRoutes) << step;
    EXPECT_EQ(n.childASources, w.childASources) << step;
    EXPECT_EQ(n.childBSources, w.childBSources) << step;
  };

  composite.attachDownlink(&t, 2, 1);
  expectWiring({1, 1, 0, 0}, "downlink without child outputs: a pass-through route");
  EXPECT_EQ(t.findInputPort(2)->sources[0].outputIndex, 0) << "the route ignores the output index";
  EXPECT_EQ(composite.mainPort->routes[0].data, &t.findInputPort(2)->sources[0]);
  EXPECT_EQ(composite.routeDataObjs[0].data, composite.mainPort->routes[0].data);
  EXPECT_EQ(composite.routeDataObjs[1].data, nullptr);

  composite.attachChildOutput(&a);
  expectWiring({1, 0, 1, 0}, "first child output takes the downlink");
  EXPECT_EQ(t.findInputPort(2)->sources[0].outputIndex, 1);
  EXPECT_EQ(a.downlinkData[0], &t.findInputPort(2)->sources[0]);

  composite.attachChildOutput(&b);
  expectWiring({2, 0, 1, 1}, "second child output too");

  int const serial = t.configSerial;
  // The target, the port and the output index must all match: index 0 differs from the attached 1,
  // so nothing is detached and the target's serial stays.
  composite.detachDownlink(&t, 2, 0);
  expectWiring({2, 0, 1, 1}, "detaching a triple that is not attached");
  EXPECT_EQ(t.configSerial, serial);
  EXPECT_EQ(composite.downlinkCount, 1);

  composite.detachChildOutput(&a);
  expectWiring({1, 0, 0, 1}, "one child output left");
  composite.detachChildOutput(&b);
  expectWiring({1, 1, 0, 0}, "no child output: the route is back");
  EXPECT_GT(t.configSerial, serial);

  composite.detachDownlink(&t, 2, 1);
  expectWiring({0, 0, 0, 0}, "downlink gone");
  EXPECT_EQ(composite.downlinkCount, 0);
  EXPECT_EQ(composite.extraDownlinkRefs, -1);
}

TEST_F(ProcessBase, RemovingTheLastRouteOfAPortOtherThanTheMain) {
  TestProcess p(&manager, &def), t(&manager, &def);
  p.addInputRoute(3, &t, 0);
  p.addInputRoute(0, &t, 1);
  // Zeroed after the routes are made, so that just the removals below are counted.
  p.configSerial = 0;
  p.removeInputRoute(0, &t, 1);
  EXPECT_EQ(p.configSerial, 0) << "port 0 stays";
  p.removeInputRoute(3, &t, 0);
  EXPECT_EQ(p.configSerial, 1) << "port 3 has nothing left";
  // Port 7 was never made and port 3 has no routes left, so neither call changes anything. Port 3
  // itself is still in the list, which is why the count below is 2.
  p.removeInputRoute(7, &t, 0);
  p.removeInputRoute(3, &t, 0);
  EXPECT_EQ(p.configSerial, 1);
  EXPECT_EQ(p.ports.getCount(), 2) << "a missing port is not made by a removal";
}

TEST_F(ProcessBase, DisconnectedLeafLeavesItsTargetsAndIsNeverProcessedAgain) {
  TestProcess leaf(&manager, &def), t1(&manager, &def), t2(&manager, &def), child(&manager, &def);
  leaf.attachDownlink(&t1, 0, 0);
  leaf.attachDownlink(&t2, 1, 0);
  // This holds the number of downlinks less one: 1 for two downlinks, and -1 when there are none.
  EXPECT_EQ(leaf.extraDownlinkRefs, 1);
  leaf.addInputRoute(0, &child, 0);
  int const s1 = t1.configSerial, s2 = t2.configSerial, sc = child.configSerial;
  feed(manager, addSource(leaf, 0, {word(0)}), 16, [](int, int i) { return double(i); });

  // Cuts both directions: the two targets lose the leaf as a source, and the child loses the route
  // from it. Each of the three is told once through its serial.
  leaf.disconnect();
  EXPECT_EQ(leaf.downlinkCount, 0);
  EXPECT_TRUE(t1.mainPort->sources.isEmpty());
  EXPECT_TRUE(t2.findInputPort(1)->sources.isEmpty());
  EXPECT_TRUE(child.mainPort->sources.isEmpty());
  EXPECT_EQ(t1.configSerial, s1 + 1);
  EXPECT_EQ(t2.configSerial, s2 + 1);
  EXPECT_EQ(child.configSerial, sc + 1);
  EXPECT_EQ(leaf.routeDataObjs[0].data, nullptr);

  int const ownSerial = leaf.configSerial;
  // Refused although the test's edge has a block waiting. As nothing was acquired, nobody else
  // gives that block back and the test releases it itself.
  EXPECT_FALSE(leaf.acquireInputData());
  EXPECT_EQ(leaf.updates, 0);
  EXPECT_EQ(leaf.sampleCount, 0);
  EXPECT_EQ(leaf.configSerial, ownSerial) << "nothing was configured";
  // The test's own edge still holds its block.
  CDSPBlockManager::release(leaf.mainPort->sources[0].channels[0].data);
}

TEST_F(ProcessBase, ASeventeenthDownlinkIsRefused) {
  TestProcess leaf(&manager, &def), composite(&manager, &def, false), t(&manager, &def);
  for (int i = 0; i < CAudioProcessBase::kMaxDownlinks; ++i) {
    EXPECT_TRUE(leaf.attachDownlink(&t, i, 0));
    // The ports from 100 up keep the composite's edges apart from the leaf's on the same target,
    // so the limit of 16 is reached per process and not through equal triples.
    EXPECT_TRUE(composite.attachDownlink(&t, 100 + i, 0));
  }
  int const serial = t.configSerial;
  EXPECT_FALSE(leaf.attachDownlink(&t, 16, 0));
  EXPECT_FALSE(composite.attachDownlink(&t, 116, 0));
  EXPECT_EQ(leaf.downlinkCount, 16);
  EXPECT_EQ(composite.downlinkCount, 16);
  EXPECT_EQ(t.configSerial, serial);
  // The limit is checked before the target is touched: no port 16 appears and the target's serial
  // does not move.
  EXPECT_EQ(t.findInputPort(16), nullptr);
  leaf.disconnect();
  composite.disconnect();
  EXPECT_EQ(t.portDataList[0], nullptr);
}

TEST_F(ProcessBase, SingleSourcePassesItsBlockByReference) {
  TestProcess p(&manager, &def);
  auto* d = addSource(p, 0, {word(0, 3), word(1, 3)});
  feed(manager, d, 64, [](int k, int i) { return k * 100.0 + i; });
  // Warm up once, then count: a chunk of a configured process asks nothing of the heap.
  ASSERT_TRUE(p.acquireInputData());
  p.closeInputData();
  // closeInputData gave back the first blocks, so the source needs new ones. They are allocated
  // before the two baselines below are taken, which leaves the counts to the acquisition alone.
  feed(manager, d, 64, [](int k, int i) { return k * 100.0 + i; });
  int const freeBefore = freeBlocks(manager);
  long const heap = qeltest::heapCallCount();
  ASSERT_TRUE(p.acquireInputData());
  EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
  EXPECT_EQ(freeBlocks(manager), freeBefore) << "no new block";
  EXPECT_EQ(p.mainPort->channelCount, 2);
  // With one source the slot entry is that source's own record. The process borrows the block
  // without adding a reference, so the count below stays 1.
  EXPECT_EQ(p.mainPort->slotData[0], &d->channels[0]);
  EXPECT_EQ(p.mainPort->slotData[1], &d->channels[1]);
  EXPECT_EQ(refCount(d->channels[0].data), 1);
  EXPECT_EQ(p.mainPort->slots[1].group, 3);
  // In a slot, extra is the number of sources of the channel, here 1; in the records of an edge
  // the same field holds the output index.
  EXPECT_EQ(p.mainPort->slots[1].extra, 1);
  EXPECT_EQ(p.comboList, nullptr);
  EXPECT_EQ(p.updates, 1) << "only the first chunk configured";
  p.closeInputData();
  EXPECT_EQ(freeBlocks(manager), freeBefore + 2);
}

// Folds of n sources on channel 0: sum, "avg" and "max", against the plain expression over the
// sources in the order the fold takes them (the last source first).
TEST_F(ProcessBase, CombinedChannelsFoldTheirSources) {
  struct Case {
    int mode;
    int sources;
    int comboEntries;
  };
  Case const cases[] = {{0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {0, 3, 3}, {0, 5, 5}, {1, 5, 5}, {2, 5, 5}, {1, 4, 4}, {0, 8, 8}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1e3, 1e3);
  int const n = 48;
  for (Case const& c : cases) {
    def.inputComboMode = c.mode;
    TestProcess p(&manager, &def);
    std::vector<std::vector<double>> in(size_t(c.sources), std::vector<double>(n));
    std::vector<CAudioProcessPortData*> edges;
    for (auto& v : in) {
      for (double& x : v)
        x = uniform(random);
      edges.push_back(addSource(p, 0, {word(0)}));
    }
    int freeAfterFirst = 0;
    // The first round may fill the pools. The second must get by without the heap and return the
    // free lists to the level the first one left.
    for (int round = 0; round < 2; ++round) {
      for (int s = 0; s < c.sources; ++s)
        feed(manager, edges[size_t(s)], n, [&](int, int i) { return in[size_t(s)][size_t(i)]; });
      long const heap = qeltest::heapCallCount();
      ASSERT_TRUE(p.acquireInputData());
      if (round == 1) {
        EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
      }
      EXPECT_EQ(p.comboSourceCount, c.comboEntries);
      ASSERT_EQ(p.comboList, &p.mainPort->slots[0]);
      EXPECT_EQ(p.mainPort->slotData[0], &p.mainPort->slots[0]);
      EXPECT_EQ(p.mainPort->slots[0].extra, c.sources);
      // Valid until closeInputData, which gives the folded block back, so the samples are compared
      // before that call.
      double const* out = p.mainPort->slots[0].data;
      EXPECT_EQ(refCount(out), 1);
      for (int i = 0; i < n; ++i) {
        // Rebuilds the fold in the same order, from the last source down to the first.
        // Floating-point addition depends on the order, and the comparison is bit for bit.
        double expect = in[size_t(c.sources - 1)][size_t(i)];
        for (int s = c.sources - 2; s >= 0; --s) {
          double x = in[size_t(s)][size_t(i)];
          expect = c.mode == 2 ? (x > expect ? x : expect) : expect + x;
        }
        // The average multiplies by the reciprocal after summing. Dividing by the count can round
        // differently, for 5 sources for instance, and would fail the bit comparison.
        if (c.mode == 1)
          expect *= 1.0 / c.sources;
        ASSERT_TRUE(sameBits(out[i], expect)) << "mode " << c.mode << " sources " << c.sources << " sample " << i;
      }
      for (auto* e : edges)
        EXPECT_EQ(refCount(e->channels[0].data), 1);
      p.closeInputData();
      if (round == 1) {
        EXPECT_EQ(freeBlocks(manager), freeAfterFirst) << "the fold and the sources all went back";
      }
      freeAfterFirst = freeBlocks(manager);
    }
  }
}

TEST_F(ProcessBase, FoldTakesTheLastSourceFirst) {
  // 1 + 1e16 - 1e16 is 0 from the first source on and 1 from the last one on.
  TestProcess p(&manager, &def);
  // Doubles near 1e16 lie 2 apart, so 1 + 1e16 rounds back to 1e16 and the 1 is lost. From the
  // end, -1e16 + 1e16 gives 0 first and the 1 survives.
  double const values[] = {1.0, 1e16, -1e16};
  for (double v : values)
    feed(manager, addSource(p, 0, {word(0)}), 4, [v](int, int) { return v; });
  p.acquireInputData();
  EXPECT_EQ(p.mainPort->slots[0].data[0], 1.0);
  p.closeInputData();
}

TEST_F(ProcessBase, AccumulatorHandsOutItsResult) {
  // One input of another holder comes back by reference; a fold of four or more is its own block.
  int const n = 8;
  dspblk a = manager.alloc(n * 8);
  for (int i = 0; i < n; ++i)
    a[i] = i;
  {
    qel::CModUtilBuf<qel::CModUtilSumOp> one(&manager, n);
    one.add(a);
    // finalize hands the caller a reference of its own: the same block comes back with a count of
    // 2, and the caller must release it.
    EXPECT_EQ(one.finalize(), a);
    EXPECT_EQ(refCount(a), 2);
    CDSPBlockManager::release(a);
  }
  qel::CModUtilBuf<qel::CModUtilMaxOp> four(&manager, n);
  for (int k = 0; k < 4; ++k)
    four.add(a);
  // With the fourth input the accumulator has a block of its own to fold into, so the result is
  // not a and the count of a falls back to 1 once the result is out.
  EXPECT_TRUE(four.ownsFirst);
  dspblk r = four.finalize();
  EXPECT_NE(r, a);
  EXPECT_EQ(r[7], 7.0);
  EXPECT_EQ(refCount(a), 1);
  CDSPBlockManager::release(r);
  CDSPBlockManager::release(a);
}

TEST_F(ProcessBase, RecordsOfAnotherOutputIndexContributeNothing) {
  TestProcess p(&manager, &def);
  // Word 17 is channel 1 of output 1, while this edge carries output index 0. The record is
  // skipped as a whole, so its latency of 500 must not raise the input latency either.
  auto* d = addSource(p, 0, {word(0), word(17, 0, 500)});
  feed(manager, d, 8, [](int, int) { return 1.0; });
  p.acquireInputData();
  EXPECT_EQ(p.mainPort->channelCount, 1);
  EXPECT_EQ(p.mainPort->slotData[0], &d->channels[0]);
  EXPECT_EQ(p.inputLatency, 0);
  EXPECT_EQ(p.delayers[0], nullptr);
  p.closeInputData();
}

TEST_F(ProcessBase, LatenciesLineUpThroughDelayers) {
  struct Case {
    int latencyA, latencyB, expectLatency, delayOfA, delayOfB;
  };
  // The input latency is the largest among the sources, and each source is delayed by what it
  // lacks: for 100 and 0 that is 0 for A and 100 for B. Equal latencies need no delayer.
  Case const cases[] = {{0, 64, 64, 64, 0}, {0, 0, 0, 0, 0}, {64, 64, 64, 0, 0}, {100, 0, 100, 0, 100}};
  int const n = 32;
  for (Case const& c : cases) {
    TestProcess p(&manager, &def);
    auto* a = addSource(p, 0, {word(0, 0, c.latencyA)});
    auto* b = addSource(p, 0, {word(1, 0, c.latencyB)});
    std::vector<double> outA;
    for (int chunk = 0; chunk < 5; ++chunk) {
      feed(manager, a, n, [&](int, int i) { return 1.0 + chunk * n + i; });
      feed(manager, b, n, [&](int, int i) { return 1000.0 + chunk * n + i; });
      ASSERT_TRUE(p.acquireInputData());
      if (chunk == 0) {
        EXPECT_EQ(p.inputLatency, c.expectLatency);
        EXPECT_EQ(p.mainPort->slots[0].latency, c.expectLatency);
        EXPECT_EQ(p.mainPort->slots[1].latency, c.expectLatency);
        EXPECT_EQ(a->delayers.getCount(), c.delayOfA ? 1 : 0);
        EXPECT_EQ(b->delayers.getCount(), c.delayOfB ? 1 : 0);
        int count = 0;
        while (p.delayers[count] != nullptr)
          ++count;
        EXPECT_EQ(count, (c.delayOfA ? 1 : 0) + (c.delayOfB ? 1 : 0));
      }
      // Read before closeInputData, since the blocks are given back there.
      for (int i = 0; i < n; ++i)
        outA.push_back(p.mainPort->slotData[0]->data[i]);
      p.closeInputData();
    }
    // The delay must carry over chunk borders: with 64 samples of delay and chunks of 32, the
    // first two chunks are silent and the value 1.0 fed at sample 0 appears at 64.
    for (int t = 0; t < 5 * n; ++t)
      EXPECT_EQ(outA[size_t(t)], t < c.delayOfA ? 0.0 : 1.0 + t - c.delayOfA) << t;
  }
}

TEST_F(ProcessBase, DelayerChangesFadeAndRatesRebuild) {
  struct Rate {
    double rate;
    int fade;
    int doubledFade;
  };
  // The fade lengths are 0.015 of the sample rate: 48000 gives 720, and 44100 gives 661.5, which
  // comes out as 662. At the doubled rates they are 1440 and 1323.
  for (Rate r : {Rate{44100.0, 662, 1323}, Rate{48000.0, 720, 1440}}) {
    TestProcess p(&manager, &def);
    auto* a = addSource(p, 0, {word(0, 0, 0)}, r.rate);
    auto* b = addSource(p, 0, {word(1, 0, 100)}, r.rate);
    auto chunk = [&] {
      feed(manager, a, 16, [](int, int i) { return double(i); });
      feed(manager, b, 16, [](int, int i) { return double(i); });
      bool ok = p.acquireInputData();
      p.closeInputData();
      return ok;
    };
    chunk();
    // Source a has latency 0 against 100, so it is the one delayed. The raw pointer is kept to
    // show that the same object survives the next configuration.
    auto* delayer = a->delayers[0].get();
    ASSERT_NE(delayer, nullptr);
    EXPECT_EQ(delayer->delayLine.fadeLength, r.fade);
    EXPECT_EQ(delayer->delayLine.mainTap.delay, 100);
    EXPECT_FALSE(delayer->delayLine.mainTap.fading);
    EXPECT_EQ(delayer->record, &a->channels[0]);

    std::vector<CAudioBlock> later = {word(1, 0, 150)};
    // The gap grows from 100 to 150 at an unchanged rate, so the existing tap moves to the new
    // delay with a fade from the old one.
    b->initConfig(r.rate, later.data(), 1);
    chunk();
    EXPECT_EQ(a->delayers[0].get(), delayer) << "kept over the configuration";
    EXPECT_TRUE(delayer->delayLine.mainTap.fading);
    EXPECT_EQ(delayer->delayLine.mainTap.previousDelay, 100);
    EXPECT_EQ(delayer->delayLine.mainTap.delay, 150);
    EXPECT_EQ(p.mainPort->slots[0].latency, 150);

    // A new rate rebuilds every delayer; its line starts empty at the new delay.
    std::vector<CAudioBlock> la = {word(0, 0, 0)};
    // Both edges get the new rate before the configuration runs, so the process sees one common
    // rate.
    a->initConfig(r.rate * 2, la.data(), 1);
    b->initConfig(r.rate * 2, later.data(), 1);
    feed(manager, a, 16, [](int, int i) { return double(i); });
    feed(manager, b, 16, [](int, int i) { return double(i); });
    p.configSerial = 1;
    // Only the configuration step is run, so the rebuilt line is seen before samples pass through
    // it. Acquisition did not take the fed blocks, so the loop below releases them.
    EXPECT_TRUE(p.updateInputConfig());
    EXPECT_FALSE(a->delayers[0]->delayLine.mainTap.fading);
    EXPECT_EQ(a->delayers[0]->delayLine.mainTap.delay, 150);
    EXPECT_EQ(a->delayers[0]->delayLine.fadeLength, r.doubledFade);
    for (int k = 0; k < 2; ++k)
      CDSPBlockManager::release(p.portDataList[k]->channels[0].data);

    // Equal latencies again: the delayer goes.
    std::vector<CAudioBlock> same = {word(1, 0, 0)};
    b->initConfig(r.rate * 2, same.data(), 1);
    chunk();
    EXPECT_EQ(a->delayers.getCount(), 0);
    EXPECT_EQ(p.delayers[0], nullptr);
  }
}

TEST_F(ProcessBase, SharedBlocksAreCopiedBeforeTheyAreDelayed) {
  for (bool prime : {false, true}) {
    def.isCompInput = prime;
    // Built after isCompInput is set. The flag decides what the empty delay line gives out first:
    // zeros when false, the first input sample, 5.0, when true.
    TestProcess p(&manager, &def);
    auto* a = addSource(p, 0, {word(0, 0, 0)});
    auto* b = addSource(p, 0, {word(1, 0, 10)});
    feed(manager, a, 16, [](int, int i) { return 5.0 + i; });
    feed(manager, b, 16, [](int, int) { return 0.0; });
    dspblk shared = a->channels[0].data;
    CDSPBlockManager::addRef(shared, 1); // another consumer holds it too
    ASSERT_TRUE(p.acquireInputData());
    // The source's record now points at the private copy; the original keeps just the test's
    // reference, which is released at the end of the loop.
    dspblk delayed = a->channels[0].data;
    EXPECT_NE(delayed, shared);
    EXPECT_EQ(refCount(shared), 1);
    EXPECT_EQ(shared[3], 8.0) << "the other holder sees the undelayed samples";
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(delayed[i], prime ? 5.0 : 0.0) << "fill value at " << i;
    EXPECT_EQ(delayed[10], 5.0);
    // Ten samples of delay leave input sample 5 at position 15: 5.0 + 5.
    EXPECT_EQ(delayed[15], 10.0);
    p.closeInputData();
    CDSPBlockManager::release(shared);
  }
  def.isCompInput = false;
}

TEST_F(ProcessBase, ALostPortGoesAtTheNextConfiguration) {
  TestProcess producer(&manager, &def), p(&manager, &def);
  // The layout is set before the downlinks are attached, so the new edges already have one channel
  // for feed to fill.
  producer.outputLayout[0] = word(0);
  producer.outputChannelCount = 1;
  producer.attachDownlink(&p, 3, 0);
  producer.attachDownlink(&p, 0, 0);
  for (int k = 0; k < 2; ++k)
    feed(manager, producer.downlinkData[k], 8, [](int, int) { return 1.0; });
  p.acquireInputData();
  p.closeInputData();
  ASSERT_EQ(p.ports.getCount(), 2);
  EXPECT_EQ(p.findInputPort(3)->channelCount, 1);

  producer.detachDownlink(&p, 3, 0);
  producer.detachDownlink(&p, 0, 0);
  EXPECT_GT(p.configSerial, 0);
  // The list of sources is brought up to date at once, while the emptied port 3 waits for the next
  // configuration to be removed.
  EXPECT_EQ(p.portDataList[0], nullptr);
  int const updates = p.updates;
  // Without a single source the pending serial still leads to a configuration and an update. Port
  // 3 goes, and the main port stays with no channels.
  p.acquireInputData();
  EXPECT_EQ(p.updates, updates + 1);
  EXPECT_TRUE(p.sawConfigChanged);
  EXPECT_FALSE(p.configChanged);
  ASSERT_EQ(p.ports.getCount(), 1);
  EXPECT_EQ(p.ports[0].id, 0);
  EXPECT_EQ(p.mainPort->channelCount, 0);
  EXPECT_EQ(p.mainPort->slots[0].channel, -1);
  p.closeInputData();
}

TEST_F(ProcessBase, RoutesHandTheirPortsBlocksOnByReference) {
  TestProcess composite(&manager, &def, false), child(&manager, &def);
  composite.addInputRoute(0, &child, 0);
  auto* d = addSource(composite, 0, {word(0, 1), word(1, 1)});
  feed(manager, d, 8, [](int k, int i) { return k + i; });
  // The composite goes first: its acquisition passes the layout, sample count and blocks on to the
  // route, which is the child's source. Only then does the child have input to acquire.
  ASSERT_TRUE(composite.acquireInputData());
  auto* route = composite.mainPort->routes[0].data;
  EXPECT_EQ(route->channelCount, 2);
  EXPECT_EQ(route->sampleCount, 8);
  EXPECT_EQ(route->channels[1].data, d->channels[1].data);
  // One holder is the test's source and the other the route, so the samples stay valid for the
  // child without a copy.
  EXPECT_EQ(refCount(d->channels[1].data), 2);
  EXPECT_EQ(child.configSerial, 2) << "the route's configuration reached the child";
  ASSERT_TRUE(child.acquireInputData());
  EXPECT_EQ(child.mainPort->slotData[1]->data, d->channels[1].data);
  EXPECT_EQ(child.mainPort->slots[1].group, 1);
  child.closeInputData();
  composite.closeInputData();
  EXPECT_EQ(freeBlocks(manager) >= 2, true);
  composite.disconnect();
}

TEST_F(ProcessBase, InternalEventsFireAtTheStepAfterTheyRanOut) {
  TestProcess p(&manager, &def);
  auto* d = addSource(p, 0, {word(0)});
  bool now = false, later = false, dropped = false;
  auto chunk = [&] {
    feed(manager, d, 512, [](int, int) { return 0.0; });
    p.acquireInputData();
    p.closeInputData();
  };
  chunk(); // configures at 44100 Hz
  ASSERT_TRUE(p.addIntEvent(0.0, &now));
  // 0.01 s at 44100 Hz is 441 samples, less than a chunk of 512. The first chunk after this uses
  // the time up but does not fire the event; the next one does.
  ASSERT_TRUE(p.addIntEvent(0.01, &later));
  EXPECT_TRUE(p.eventsPending);
  chunk();
  EXPECT_TRUE(now);
  EXPECT_FALSE(later);
  chunk();
  EXPECT_TRUE(later) << "512 samples used up 0.01 s in the step before";
  // The last event has fired, so nothing keeps update being called and the chunk that follows
  // leaves the count alone.
  EXPECT_FALSE(p.eventsPending);
  int const updates = p.updates;
  chunk();
  EXPECT_EQ(p.updates, updates) << "nothing pending, nothing changed: no update";

  ASSERT_TRUE(p.addIntEvent(0.0, &dropped));
  // Clearing drops an event that was already due for the next chunk, and takes back eventsPending
  // with it.
  p.clearIntEvents();
  EXPECT_FALSE(p.eventsPending);
  chunk();
  EXPECT_FALSE(dropped);
}

} // namespace
