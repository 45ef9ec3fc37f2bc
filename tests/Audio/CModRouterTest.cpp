// The channel router: its route table and output layout for both directions, and the blocks a
// chunk hands on (by reference for one source, the average of several in a new block, silence when
// nothing routes), against a plain mixing form.

#include "Audio/Processes/CModRouter.h"
#include "Audio/HeapCounter.h"
#include "Audio/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using qel::CModRouter;
using qeltest::refCount;
using qeltest::word;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The plain average: the sources added one after the other, then times 1 / count.
double refMix(std::vector<double> const& x) {
  double sum = x[0];
  for (size_t i = 1; i < x.size(); ++i)
    sum = sum + x[i];
  return sum * (1.0 / double(x.size()));
}

struct Router : ::testing::Test {
  Router() {
    r.blockManager = &manager;
    r.definition = &def;
    r.routingParam = &routing;
    r.groupingParam = &grouping;
    target.blockManager = &manager;
    target.definition = &def;
  }
  ~Router() override { r.disconnect(); }

  void connect(std::vector<qel::CAudioBlock> const& layout, int downlinks = 1) {
    EXPECT_EQ(r.init(), 0);
    for (int d = 0; d < downlinks; ++d)
      EXPECT_TRUE(r.attachDownlink(&target, d, 0));
    source = qeltest::addSource(r, layout);
  }
  // Sample i of input channel record k.
  static double value(int k, int i) { return std::sin(0.37 * i + k) * (k + 1) + 1e-3 * k; }
  void chunk(int n) {
    qeltest::feed(manager, source, n, &Router::value);
    for (int k = 0; k < source->channelCount; ++k)
      in[k] = source->channels[k].data;
    if (viaRun)
      r.run();
    else
      r.process();
  }
  qel::CAudioProcessPortData& edge(int port = 0) { return target.findInputPort(port)->sources[0]; }
  void releaseOutput(int ports = 1) {
    for (int p = 0; p < ports; ++p)
      for (double* b : qeltest::takeOutput(edge(p)))
        if (b != nullptr)
          qel::CDSPBlockManager::release(b);
  }

  qel::CDSPBlockManager manager;
  qeltest::NullDef def;
  CModRouter r;
  CModRouter target;
  qel::CAudioParamStorageP routing, grouping;
  qel::CAudioProcessPortData* source = nullptr;
  double* in[16] = {};
  // Chunks run as the owner's loop runs them (`run`), not by a direct `process` call.
  bool viaRun = false;
  void leavingChannelFades();
};

std::vector<qel::CAudioBlock> channels(int count, int latency = 0) {
  std::vector<qel::CAudioBlock> layout;
  for (int c = 0; c < count; ++c)
    layout.push_back(word(c, 0, latency));
  return layout;
}

struct Expect {
  int destination;
  int group;
  std::vector<int> sources; // input channels, in the order they are summed
};

struct Case {
  char const* name;
  bool isOutput;
  int inputs;
  std::vector<double> routing;
  std::vector<Expect> outputs; // in creation order; empty: the one silent channel
};

TEST_F(Router, Cases) {
  Case const cases[] = {
      {"defaults pass without a copy", false, 8, {1, 2, 0, 0, 0, 0, 0, 0}, {{0, 0, {0}}, {1, 0, {1}}}},
      {"three sources average", false, 8, {1, 2, 2, 0, 0, 0, 0, 2}, {{0, 0, {0}}, {1, 0, {1, 2, 7}}}},
      {"two sources average", false, 4, {3, 0, 3, 0}, {{2, 1, {0, 2}}}},
      {"five sources", false, 8, {1, 1, 1, 0, 1, 1, 0, 0}, {{0, 0, {0, 1, 2, 4, 5}}}},
      {"eight sources", false, 8, {4, 4, 4, 4, 4, 4, 4, 4}, {{3, 1, {0, 1, 2, 3, 4, 5, 6, 7}}}},
      {"output mode", true, 8, {1, 2, 0, 0, 0, 0, 0, 0}, {{0, 0, {0}}, {1, 0, {1}}}},
      {"output mode, a missing input", true, 2, {2, 5, 1, 1}, {{0, 0, {1}}, {2, 1, {0}}, {3, 1, {0}}}},
      {"all zero", false, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"all zero, output mode", true, 8, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"no values", false, 8, {}, {}},
      {"halves round away from zero", false, 4, {0.5, 1.49, -0.5, 2.5}, {{0, 0, {0, 1}}, {2, 1, {3}}}},
      // Values naming a channel past 16 route nothing; elements past the 16th are not read.
      {"beyond 16", false, 8, {17, 16, 1e9, -1e300, 1e300, std::nan(""), 0, 0}, {{15, 0, {1}}}},
      {"more than 16 elements", true, 16,
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1},
       {{0, 0, {15}}, {1, 0, {14}}, {2, 1, {13}}, {3, 1, {12}}, {4, 2, {11}}, {5, 2, {10}}, {6, 3, {9}}, {7, 3, {8}},
        {8, 0, {7}}, {9, 0, {6}}, {10, 0, {5}}, {11, 0, {4}}, {12, 0, {3}}, {13, 0, {2}}, {14, 0, {1}}, {15, 0, {0}}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    qel::CDSPBlockManager m;
    CModRouter router, t1;
    qeltest::NullDef outputDef;
    outputDef.setAttribute(qel::CString("is-output"), c.isOutput ? "true" : "false", true);
    router.blockManager = t1.blockManager = &m;
    router.definition = &outputDef;
    t1.definition = &def;
    qel::CAudioParamStorageP table, groups;
    qeltest::setValues(groups, {0, 0, 1, 1, 2, 2, 3, 3});
    if (!c.routing.empty())
      qeltest::setValues(table, c.routing);
    router.routingParam = &table;
    router.groupingParam = &groups;
    ASSERT_EQ(router.init(), 0);
    EXPECT_EQ(router.isOutput, c.isOutput);
    ASSERT_TRUE(router.attachDownlink(&t1, 0, 0));
    auto* src = qeltest::addSource(router, channels(c.inputs, 7));
    int const n = 37;
    qeltest::feed(m, src, n, &Router::value);
    std::vector<double*> inputs;
    for (int k = 0; k < c.inputs; ++k)
      inputs.push_back(src->channels[k].data);
    router.process();

    auto& out = t1.mainPort->sources[0];
    size_t const expectCount = c.outputs.empty() ? 1 : c.outputs.size();
    ASSERT_EQ(out.channelCount, int(expectCount));
    EXPECT_EQ(out.sampleCount, n);
    for (size_t e = 0; e < expectCount; ++e) {
      Expect const x = c.outputs.empty() ? Expect{0, 0, {}} : c.outputs[e];
      SCOPED_TRACE(x.destination);
      EXPECT_EQ(out.channels[e].channel, x.destination) << "outputs in the order the routes were made";
      EXPECT_EQ(out.channels[e].group, x.group);
      EXPECT_EQ(out.channels[e].latency, 7) << "every output carries the largest input latency";
      double const* got = out.byChannel[x.destination]->data;
      if (x.sources.size() == 1) {
        EXPECT_EQ(got, inputs[size_t(x.sources[0])]) << "one source passes without a copy";
        int sharing = 0;
        for (Expect const& o : c.outputs)
          sharing += o.sources == x.sources ? 1 : 0;
        EXPECT_EQ(refCount(got), sharing) << "the acquisition's reference went, one per output came";
        continue;
      }
      for (double const* i : inputs)
        EXPECT_NE(got, i);
      EXPECT_EQ(refCount(got), 1);
      for (int i = 0; i < n; ++i) {
        std::vector<double> xs;
        for (int s : x.sources)
          xs.push_back(Router::value(s, i));
        double const expect = x.sources.empty() ? 0.0 : refMix(xs);
        ASSERT_TRUE(sameBits(got[i], expect)) << "sample " << i << " " << got[i] << " " << expect;
      }
    }
    for (double* b : qeltest::takeOutput(out))
      qel::CDSPBlockManager::release(b);
    EXPECT_LE(router.routeCount, CModRouter::kMaxRoutes);
    router.disconnect();
  }
}

TEST_F(Router, MixedRouteHoldsGainAndSourceCount) {
  connect(channels(8));
  qeltest::setValues(routing, {1, 1, 2, 0, 0, 0, 0, 0});
  chunk(8);
  ASSERT_EQ(r.routeCount, 2);
  EXPECT_EQ(r.routes[0].sourceCount, 2);
  EXPECT_EQ(r.routes[0].gain, 0.5);
  EXPECT_EQ(r.mixedRoutes, &r.routes[0]);
  EXPECT_EQ(r.singleRoutes, &r.routes[1]);
  releaseOutput();
}

TEST_F(Router, TwoDownlinksShareTheBlocksAndASteadyChunkTakesNoHeap) {
  connect(channels(4), 2);
  qeltest::setValues(routing, {1, 2, 2, 0});
  for (int round = 0; round < 3; ++round) {
    long const heap = qeltest::heapCallCount();
    chunk(64);
    if (round > 0) {
      EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
    }
    EXPECT_EQ(edge(0).byChannel[0]->data, in[0]);
    EXPECT_EQ(edge(1).byChannel[0]->data, in[0]);
    EXPECT_EQ(refCount(in[0]), 2);
    EXPECT_EQ(edge(0).byChannel[1]->data, edge(1).byChannel[1]->data);
    EXPECT_EQ(refCount(edge(0).byChannel[1]->data), 2);
    releaseOutput(2);
  }
}

TEST_F(Router, ATableChangeTakesEffectInItsChunk) {
  connect(channels(2));
  qeltest::setValues(routing, {1, 2});
  chunk(16);
  EXPECT_EQ(edge().channelCount, 2);
  releaseOutput();
  qeltest::setValues(routing, {2, 1});
  r.eventsPending = true;
  chunk(16);
  EXPECT_EQ(edge().byChannel[1]->data, in[0]);
  EXPECT_EQ(edge().byChannel[0]->data, in[1]);
  releaseOutput();
}


// An output router at identity hands its sources on with no acquisition once steady; a channel that
// starts leaving (the input router's notice, which reaches the output router with no event) fades
// out from the next chunk on, and coming back fades in: never a block handed on unfaded. Run by its
// owner's loop, the hand-on is held off by the notice's word, as an output router's `init` sets it.
TEST_F(Router, ASteadyOutputRouterStillFadesALeavingChannel) { leavingChannelFades(); }

TEST_F(Router, ASteadyOutputRouterRunByItsOwnerStillFadesALeavingChannel) {
  viaRun = true;
  leavingChannelFades();
}

void Router::leavingChannelFades() {
  qel::CDCDAWContext context;
  connect(channels(2));
  r.isOutput = true;
  r.context = &context;
  if (viaRun)
    r.passOnHold = &context.leavingChannels;
  qeltest::setValues(routing, {1, 2});
  double const w = 3.14159265358979323846 / 662;
  int pos = 662; // channel 0's place in its fade, as the router keeps it
  struct Step {
    char const* what;
    uint32_t leaving;
    bool steady;    // served by the hand-on
    bool ownBlock0; // channel 0 leaves in a block of its own (fading)
  };
  Step const steps[] = {
      {"configures", 0, false, false},
      {"steady", 0, true, false},
      {"channel 0 leaves", 1, false, true},
      {"still leaving", 1, false, true},
      {"comes back", 0, false, true},
  };
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    context.leavingChannels = step.leaving;
    EXPECT_EQ(r.isPassingOn() && !r.eventsPending && r.configSerial <= 0 && step.leaving == 0, step.steady);
    chunk(64);
    EXPECT_EQ(edge().byChannel[1]->data, in[1]);
    double const* out = edge().byChannel[0]->data;
    EXPECT_EQ(out != in[0], step.ownBlock0);
    int const end = step.leaving != 0 ? 0 : 662;
    for (int j = 0; j < 64; ++j) {
      double const x = value(0, j);
      double const expected = pos == 0 ? 0.0 : pos == 662 ? x : x * (0.5 - 0.5 * std::cos(w * pos));
      ASSERT_TRUE(sameBits(out[j], expected)) << j;
      if (step.ownBlock0 && pos != end)
        pos += step.leaving != 0 ? -1 : 1;
    }
    releaseOutput();
  }
}

} // namespace
