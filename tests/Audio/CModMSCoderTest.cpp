// The mid/side coder: its two sample kernels against their plain formulas, the pair table built
// from the pairs parameter, the mode and bypass thresholds, and the blocks a chunk hands on.

#include "Audio/Processes/CModMSCoder.h"
#include "Audio/CDCDAWContext.h"
#include "Audio/HeapCounter.h"
#include "Audio/ProcessTestSupport.h"
#include "Support/RefuseBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::CModMSCoder;
using qeltest::refCount;
using qeltest::word;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The plain forms, one sample at a time.
void refEnc(double l, double r, double& m, double& s) {
  s = (r - l) * -0.5;
  m = r + s;
}
void refDec(double m, double s, double& l, double& r) {
  l = m + s;
  r = m - s;
}

TEST(MSCoderKernels, MatchThePlainFormsAndRoundTrip) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (int n : {0, 1, 2, 3, 7, 64, 511, 512}) {
    std::vector<double> l(size_t(n) + 1), r(size_t(n) + 1), m(size_t(n) + 1, 99.0), s(size_t(n) + 1, 99.0);
    std::vector<double> l2(size_t(n) + 1, 99.0), r2(size_t(n) + 1, 99.0);
    for (int i = 0; i < n; ++i) {
      l[size_t(i)] = dist(rng);
      r[size_t(i)] = dist(rng);
    }
    qel::DSP_msenc(l.data(), r.data(), m.data(), s.data(), n);
    qel::DSP_msdec(m.data(), s.data(), l2.data(), r2.data(), n);
    for (int i = 0; i < n; ++i) {
      double em, es, el, er;
      refEnc(l[size_t(i)], r[size_t(i)], em, es);
      ASSERT_TRUE(sameBits(m[size_t(i)], em) && sameBits(s[size_t(i)], es)) << n << " " << i;
      refDec(m[size_t(i)], s[size_t(i)], el, er);
      ASSERT_TRUE(sameBits(l2[size_t(i)], el) && sameBits(r2[size_t(i)], er)) << n << " " << i;
      EXPECT_NEAR(l2[size_t(i)], l[size_t(i)], 1e-15);
      EXPECT_NEAR(r2[size_t(i)], r[size_t(i)], 1e-15);
    }
    // Nothing past the count is written, and a count of 0 or less writes nothing.
    EXPECT_EQ(m[size_t(n)], 99.0);
    EXPECT_EQ(l2[size_t(n)], 99.0);
  }
  double a = 1.0, b = 2.0, c = 5.0, d = 5.0;
  qel::DSP_msenc(&a, &b, &c, &d, -3);
  EXPECT_EQ(c, 5.0);
}

struct MSCoder : ::testing::Test {
  MSCoder() {
    p.blockManager = &manager;
    p.definition = &def;
    p.pairsParam = &pairs;
    p.modeParam = &mode;
    p.bypassParam = &bypass;
    // Local stores stand in for allocated parameters, so their flags are raised by hand.
    p.pairsChanged = p.modeChanged = p.bypassChanged = 1;
  }
  ~MSCoder() override { p.disconnect(); }

  // A chunk of n samples on the connected channels; channel k carries value(k, i).
  template <class F>
  void chunk(int n, F value) {
    qeltest::feed(manager, source, n, value);
    for (int k = 0; k < source->channelCount; ++k)
      in[size_t(k)] = source->channels[k].data;
    p.process();
  }
  void connect(int channels) {
    std::vector<qel::CAudioBlock> layout;
    for (int c = 0; c < channels; ++c)
      layout.push_back(word(c, c / 2));
    source = qeltest::addSource(p, layout);
  }
  // The coder in an instance (`context`) whose delays the caller sets, connected on `channels`
  // channels, its output going to a second coder: the edge that the output arrives on.
  qel::CAudioProcessPortData& connectInInstance(int channels) {
    p.context = &context;
    next.blockManager = &manager;
    next.definition = &nextDef;
    EXPECT_TRUE(p.attachDownlink(&next, 0, 0));
    connect(channels);
    return next.mainPort->sources[0];
  }
  static void releaseAll(std::vector<double*> const& blocks) {
    for (double* b : blocks)
      qel::CDSPBlockManager::release(b);
  }

  qel::CDSPBlockManager manager;
  qeltest::NullDef def;
  CModMSCoder p;
  qel::CAudioParamStorageP pairs, mode, bypass;
  qel::CAudioProcessPortData* source = nullptr;
  double* in[16] = {};
  qel::CDCDAWContext context;
  qeltest::NullDef nextDef;
  CModMSCoder next;
};

TEST_F(MSCoder, PairTable) {
  struct Case {
    std::vector<double> pairs;
    double bypass;
    std::vector<std::pair<int, int>> expectPairs;
    std::vector<int> expectPass;
  };
  Case const cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{1, 1, 0, 0, 0, 0, 0, 0}, 0, {{0, 1}}, {2, 3, 4, 5, 6, 7}},
      {{0, 2, 0, 2}, 0, {{1, 3}}, {0, 2, 4, 5, 6, 7}},
      {{1, 1, 1}, 0, {{0, 1}}, {2, 3, 4, 5, 6, 7}},
      {{0, 0, 0, 3}, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      // Pairs in the order their first members come; values that round to 0 or below pair nothing.
      {{2, 1, 2, 1, -1, 0.4, 3.4, 2.5}, 0, {{0, 2}, {1, 3}, {6, 7}}, {4, 5}},
      {{1, 1, 2, 2}, 0.5, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{1, 1, 2, 2}, 0.49, {{0, 1}, {2, 3}}, {4, 5, 6, 7}},
      {{}, 0, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  connect(8);
  qeltest::setValues(mode, {0});
  chunk(8, [](int, int) { return 0.0; }); // lays out the port
  for (Case const& c : cases) {
    pairs.clear();
    qeltest::setValues(pairs, c.pairs);
    qeltest::setValues(bypass, {c.bypass});
    p.configChanged = true;
    p.update();
    std::vector<std::pair<int, int>> got;
    for (int k = 0; k < p.pairCount; ++k) {
      got.emplace_back(p.pairs[k].first, p.pairs[k].second);
      EXPECT_EQ(p.pairs[k].firstData, &p.mainPort->slotData[p.pairs[k].first]);
      EXPECT_EQ(p.pairs[k].secondOut.channel, p.mainPort->slots[p.pairs[k].second].channel);
    }
    EXPECT_EQ(got, c.expectPairs) << "case " << &c - cases;
    EXPECT_EQ(std::vector<int>(p.passThrough, p.passThrough + p.passThroughCount), c.expectPass) << "case " << &c - cases;
  }
}

TEST_F(MSCoder, ModeRoundsHalfUpToTheDecoder) {
  connect(2);
  struct Case {
    double mode;
    CModMSCoder::Transform expect;
  };
  for (Case c : {Case{0.0, &qel::DSP_msenc}, Case{0.49, &qel::DSP_msenc}, Case{0.5, &qel::DSP_msdec},
                 Case{1.0, &qel::DSP_msdec}, Case{-0.7, &qel::DSP_msdec}}) {
    qeltest::setValues(mode, {c.mode});
    p.update();
    EXPECT_EQ(p.transform, c.expect) << c.mode;
  }
  // A store with no values reads 0: the encoder.
  qel::CAudioParamStorageP empty;
  p.modeParam = &empty;
  p.update();
  EXPECT_EQ(p.transform, &qel::DSP_msenc);
}

TEST_F(MSCoder, ChunkEncodesPairsAndPassesTheRestByReference) {
  qeltest::NullDef tdef;
  CModMSCoder t1, t2;
  t1.blockManager = t2.blockManager = &manager;
  t1.definition = t2.definition = &tdef;
  ASSERT_TRUE(p.attachDownlink(&t1, 0, 0));
  ASSERT_TRUE(p.attachDownlink(&t2, 0, 0));
  connect(8);
  qeltest::setValues(pairs, {1, 1, 0, 0, 0, 0, 0, 0});
  qeltest::setValues(mode, {0});
  qeltest::setValues(bypass, {0});
  auto value = [](int k, int i) { return std::sin(0.1 * i + k) * (k + 1); };
  int const n = 63; // odd: the last sample is transformed too
  for (int round = 0; round < 2; ++round) {
    long const heap = qeltest::heapCallCount();
    chunk(n, value);
    if (round == 1) {
      EXPECT_EQ(qeltest::heapCallCount() - heap, 0) << "a configured chunk takes nothing from the heap";
    }
    auto& e1 = t1.mainPort->sources[0];
    auto& e2 = t2.mainPort->sources[0];
    ASSERT_EQ(e1.channelCount, 8);
    EXPECT_EQ(e1.sampleCount, n);
    EXPECT_EQ(e1.channels[3].group, 1);
    for (int c = 2; c < 8; ++c) {
      EXPECT_EQ(e1.byChannel[c]->data, in[c]) << "passes without a copy";
      EXPECT_EQ(e2.byChannel[c]->data, in[c]);
      EXPECT_EQ(refCount(in[c]), 2) << "the acquisition's reference went, one per downlink came";
    }
    double* m = e1.byChannel[0]->data;
    double* s = e1.byChannel[1]->data;
    EXPECT_EQ(e2.byChannel[0]->data, m);
    EXPECT_EQ(refCount(m), 2);
    EXPECT_EQ(refCount(s), 2);
    for (int i = 0; i < n; ++i) {
      double em, es;
      refEnc(value(0, i), value(1, i), em, es);
      ASSERT_TRUE(sameBits(m[i], em) && sameBits(s[i], es)) << i;
    }
    auto out1 = qeltest::takeOutput(e1);
    auto out2 = qeltest::takeOutput(e2);
    releaseAll(out1);
    releaseAll(out2);
  }

  // Bypass from the chunk in which it arrives: every channel passes; back below 0.5, the pair again.
  qeltest::setValues(bypass, {0.5});
  p.eventsPending = true;
  chunk(n, value);
  auto& e1 = t1.mainPort->sources[0];
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(e1.byChannel[c]->data, in[c]);
  releaseAll(qeltest::takeOutput(e1));
  releaseAll(qeltest::takeOutput(t2.mainPort->sources[0]));
  qeltest::setValues(bypass, {0.2});
  p.eventsPending = true;
  chunk(n, value);
  EXPECT_NE(e1.byChannel[0]->data, in[0]);
  EXPECT_EQ(e1.byChannel[2]->data, in[2]);
  releaseAll(qeltest::takeOutput(e1));
  releaseAll(qeltest::takeOutput(t2.mainPort->sources[0]));
  p.disconnect();
}

// The delay lines before a decoder still hold what was coded the old way: a change of the pairs
// reaches the decoder's output with the first sample coded the new way, the delay of the channels
// it concerns later, also inside a chunk; channels it does not concern go on by reference.
TEST_F(MSCoder, ADecoderSwitchesWhenTheFirstNewlyCodedSampleComesOut) {
  context.channelDelays[0] = context.channelDelays[1] = 100;
  context.channelDelays[2] = 5000;
  context.isRunning = true; // the instance plays: the lines hold what was coded before
  auto& e1 = connectInInstance(3);
  qeltest::setValues(pairs, {0, 0, 0});
  qeltest::setValues(mode, {1});
  qeltest::setValues(bypass, {0});
  auto value = [](int k, int i) { return 0.25 * (k + 1) + 0.001 * i; };
  chunk(64, value);
  releaseAll(qeltest::takeOutput(e1));
  p.modeChanged = p.bypassChanged = 0; // from here on only the pairs change
  for (double on : {1.0, 0.0}) {
    SCOPED_TRACE(on > 0.5 ? "pair on" : "pair off");
    qeltest::setValues(pairs, {on, on, 0});
    p.eventsPending = true;
    for (int round = 0; round < 3; ++round) {
      chunk(64, value);
      for (int i = 0; i < 64; ++i) {
        int const at = round * 64 + i;
        bool const decoded = (at >= 100) == (on > 0.5);
        double l = value(0, i), r = value(1, i);
        if (decoded)
          refDec(value(0, i), value(1, i), l, r);
        ASSERT_TRUE(sameBits(e1.byChannel[0]->data[i], l)) << at;
        ASSERT_TRUE(sameBits(e1.byChannel[1]->data[i], r)) << at;
        ASSERT_EQ(e1.byChannel[2]->data[i], value(2, i)) << at;
      }
      if (round != 1) {
        EXPECT_EQ(e1.byChannel[2]->data, in[2]) << "outside the switching chunk: by reference";
      }
      releaseAll(qeltest::takeOutput(e1));
    }
  }
  p.disconnect();
}

// While the lines hold nothing coded either way a switch is at once: before the instance has
// played anything a change of the pairs reaches the output in its own chunk, whatever the delays;
// and a host's restart, which clears the graph and empties the lines, ends a switch still on its
// way (in a decoder waiting for the first newly coded sample, or in an encoder holding back one half
// of a pair whose delays differ), so the chunk after the clear is coded the new way from its first
// sample on both channels.
TEST_F(MSCoder, ASwitchWithNothingCodedInTheLinesIsAtOnce) {
  struct Case {
    char const* what;
    double mode;
    bool playing; // the instance plays, and the switch is on its way when the clear comes
  };
  Case const cases[] = {{"before anything plays, a decoder", 1.0, false},
                        {"a clear during the switch, a decoder", 1.0, true},
                        {"a clear during the switch, an encoder", 0.0, true}};
  context.channelDelays[0] = 100;
  context.channelDelays[1] = 5000;
  auto& e1 = connectInInstance(2);
  auto value = [](int k, int i) { return 0.25 * (k + 1) + 0.001 * i; };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    context.isRunning = k.playing;
    // A new mode takes its pairs at once.
    qeltest::setValues(mode, {k.mode});
    qeltest::setValues(pairs, {0, 0});
    qeltest::setValues(bypass, {0});
    p.modeChanged = p.pairsChanged = 1;
    p.eventsPending = true;
    chunk(64, value);
    releaseAll(qeltest::takeOutput(e1));
    p.modeChanged = p.bypassChanged = 0;
    qeltest::setValues(pairs, {1, 1});
    p.eventsPending = true;
    chunk(64, value);
    if (k.playing) {
      EXPECT_GE(p.switchIn, 0) << "the switch is on its way";
      releaseAll(qeltest::takeOutput(e1));
      p.clear();
      EXPECT_LT(p.switchIn, 0);
      chunk(64, value);
    }
    for (int i = 0; i < 64; ++i) {
      double a = 0.0, b = 0.0;
      if (k.mode > 0.5)
        refDec(value(0, i), value(1, i), a, b);
      else
        refEnc(value(0, i), value(1, i), a, b);
      ASSERT_TRUE(sameBits(e1.byChannel[0]->data[i], a)) << i;
      ASSERT_TRUE(sameBits(e1.byChannel[1]->data[i], b)) << i;
    }
    releaseAll(qeltest::takeOutput(e1));
  }
  p.disconnect();
}

// A chunk whose blocks are refused (an audio thread whose memory ran out, the coder's free blocks
// gone) is silent where the coder writes: a pair's two channels, or every channel of a chunk in
// which a decoder switches. A channel that passes by reference passes in the first; the switch goes
// on where it would, so the next chunk, with memory, is decoded the new way.
class MSCoderRefused : public MSCoder, public ::testing::WithParamInterface<bool> {};

TEST_P(MSCoderRefused, AChunkWhoseBlocksAreRefusedIsSilentWhereTheCoderWritesAndTheSwitchGoesOn) {
  bool const switching = GetParam(); // a decoder's pair switches on inside the refused chunk
  context.channelDelays[0] = context.channelDelays[1] = 100;
  context.isRunning = true;
  auto& e1 = connectInInstance(3);
  qeltest::setValues(pairs, {switching ? 0.0 : 1.0, switching ? 0.0 : 1.0, 0});
  qeltest::setValues(mode, {switching ? 1.0 : 0.0});
  qeltest::setValues(bypass, {0});
  auto value = [](int k, int i) { return 0.25 * (k + 1) + 0.001 * i; };
  chunk(64, value);
  releaseAll(qeltest::takeOutput(e1));
  if (switching) {
    p.modeChanged = p.bypassChanged = 0;
    qeltest::setValues(pairs, {1, 1, 0});
    p.eventsPending = true;
    chunk(64, value); // the switch comes out at sample 100: 36 samples into the next chunk
    releaseAll(qeltest::takeOutput(e1));
  }
  qeltest::feed(manager, source, 64, value);
  for (int k = 0; k < qel::CDSPBlockManager::kLargeClass; ++k)
    manager.freeBlocksBeyond(k, 0);
  {
    qeltest::RefuseBlocks refuse;
    p.process();
    EXPECT_GT(refuse.refused(), 0);
  }
  for (int ch = 0; ch < 3; ++ch) {
    bool const silent = ch < 2 || switching;
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(e1.byChannel[ch]->data[i], silent ? 0.0 : value(ch, i)) << ch << " " << i;
  }
  releaseAll(qeltest::takeOutput(e1));
  chunk(64, value);
  for (int i = 0; i < 64; ++i) {
    double a = 0.0, b = 0.0;
    if (switching)
      refDec(value(0, i), value(1, i), a, b);
    else
      refEnc(value(0, i), value(1, i), a, b);
    ASSERT_TRUE(sameBits(e1.byChannel[0]->data[i], a) && sameBits(e1.byChannel[1]->data[i], b)) << i;
  }
  releaseAll(qeltest::takeOutput(e1));
  p.disconnect();
}

INSTANTIATE_TEST_SUITE_P(PairOrSwitch, MSCoderRefused, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& row) {
                           return std::string(row.param ? "ADecoderSwitching" : "APairEncoded");
                         });

TEST_F(MSCoder, WithoutDownlinksThePairBlocksGoBack) {
  connect(2);
  qeltest::setValues(pairs, {1, 1});
  qeltest::setValues(mode, {1});
  qeltest::setValues(bypass, {0});
  chunk(16, [](int k, int i) { return double(k + i); });
  int free = 0;
  for (double* head : manager.freeLists)
    for (double* b = head; b != nullptr; b = *reinterpret_cast<double**>(b))
      ++free;
  EXPECT_EQ(free, 4) << "two inputs and two outputs all released";
}

} // namespace
