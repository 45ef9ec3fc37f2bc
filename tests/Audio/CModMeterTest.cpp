// The meter terminal: frame cutting and the frames' time stamps, the frame rates, the values it
// reports in each mode, which changes restart the statistics, waking from idle, and its traffic
// with the visualisation collector (no system heap once warm, no data race with the editor's
// requests).

#include "Audio/Processes/CModMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Audio/TerminalRig.h"
#include "Audio/VizTestSupport.h"

namespace {

using qel::CModMeterModule;
using qeltest::AllocSpec;
using qeltest::Attrs;
using Values = std::vector<double>;

std::vector<AllocSpec> meterAllocs() {
  return {{"peak-time", 0, 1.0, {}}, {"rms-time", 1, 0.15, {}},  {"gain", 2, 1.0, {}},      {"bias-time", 3, 1.0, {}},
          {"use-bias", 4, 0.0, {}},  {"release", 5, 0.0, {}},    {"peak-gain", 6, 1.0, {}}, {"rms-time2", 7, 0.15, {}},
          {"release2", 8, 0.0, {}},  {"use-time2", 9, 0.0, {}}};
}

struct Record {
  int channel, group, band;
  double time, level, peak;
};

// A meter terminal "plugin.t" whose records go to a visualisation collector with one listener.
class MeterRig {
public:
  MeterRig() {
    rig.env.vizCollector = collector;
    viz = collector->getViz(qel::CString("plugin.t"));
    collector->attachViz(viz);
    tree.block(collector);
  }

  std::string make(Attrs const& attrs, std::vector<AllocSpec> const& allocs = meterAllocs()) { return rig.make(attrs, allocs); }
  CModMeterModule* module(int slot = 0) const { return rig.module<CModMeterModule>(slot); }

  // Feeds `total` samples of the constant `value` in chunks of at most `chunk`.
  void feed(int total, double value = 0.5, int chunk = 512) {
    while (total > 0) {
      int const n = total < chunk ? total : chunk;
      rig.chunk(Values(size_t(n), value));
      total -= n;
    }
  }

  // The records the collector holds for the meter, oldest first; they are taken.
  std::vector<Record> take() {
    qel::CWriteSeqBuffer out(256);
    EXPECT_EQ(qeltest::firstLine(collector->requestVizData(out, 30.0)), "");
    std::vector<unsigned char> const bytes = qeltest::bytesOf(out);
    qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
    double stamp = 0.0;
    EXPECT_EQ(qeltest::firstLine(reader.readDouble(stamp)), "");
    std::vector<Record> records;
    for (;;) {
      int count = 0;
      EXPECT_EQ(qeltest::firstLine(reader.readInt32(count)), "");
      if (count <= 0)
        break;
      qel::CString name;
      EXPECT_EQ(qeltest::firstLine(reader.readString(name)), "");
      EXPECT_EQ(qeltest::utf8(name), "plugin.t");
      for (int i = 0; i < count; ++i) {
        qel::CPtrKeeper<qel::CAudioVizData*> keeper;
        EXPECT_EQ(qeltest::firstLine(qel::CAudioVizData::createAndLoad(reader, keeper)), "");
        auto const* m = dynamic_cast<qel::CAudioVizDataMeter const*>(keeper.Ptr);
        if (m == nullptr) {
          ADD_FAILURE() << "not a meter record";
          return records;
        }
        records.push_back({m->channel, m->group, m->band, m->time, m->level1, m->level2});
      }
    }
    return records;
  }

  qeltest::TerminalRig rig{"audio:modMeter", &qel::CModMeterDef::create};
  qeltest::VizTree tree{true, &rig.inst};
  qel::CAudioVizCollector* collector = tree.make();
  qel::CAudioViz* viz = nullptr;
};

TEST(ModMeter, FramesOf1470SamplesAt44100And30FpsAreStampedAtTheirMiddle) {
  {
    MeterRig m;
    ASSERT_EQ(m.make({{"fps", ""}}), "");
    m.rig.connect(1, 44100.0);
    std::vector<int> perChunk;
    for (int i = 0; i < 30; ++i) {
      m.feed(512);
      perChunk.push_back(int(m.take().size()));
    }
    // 15360 samples: records after samples 1470, 2940, ... 14700, in chunks 2, 5, 8, 11, 14, 17,
    // 20, 22, 25 and 28 (counted from 0): roughly one chunk in three.
    std::vector<int> expected(30, 0);
    for (int k = 1; k <= 10; ++k)
      expected[size_t((k * 1470) / 512)] = 1;
    EXPECT_EQ(perChunk, expected);
  }

  MeterRig again;
  ASSERT_EQ(again.make({}), "");
  again.rig.connect(1, 44100.0);
  again.rig.inst.env->time = 2.0; // the clock the statistics start from
  again.feed(15360);
  std::vector<Record> records = again.take();
  ASSERT_EQ(records.size(), 10u);
  for (int k = 1; k <= 10; ++k) {
    Record const& r = records[size_t(k - 1)];
    EXPECT_NEAR(r.time, 2.0 + (k * 1470 - 735) / 44100.0, 1e-12) << k;
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.group, 0);
    EXPECT_EQ(r.band, 0);
  }
  CModMeterModule* mod = again.module();
  EXPECT_EQ(mod->frameLength, 1470);
  EXPECT_EQ(mod->meter.frameLength, 1470);
  EXPECT_EQ(mod->meter.windowLength, 30); // "peak-time" 1 s
  EXPECT_EQ(mod->outputCount, 0);
  EXPECT_TRUE(again.rig.terminal()->outputChannelCount == 0);
}

TEST(ModMeter, FrameRates) {
  struct Case {
    char const* fps; // nullptr: no attribute
    double envRate;
    int recordFrame;   // samples per record
    int analysisFrame; // samples per analyser frame
  } const cases[] = {
      {nullptr, 30.0, 1470, 1470}, {"", 60.0, 736, 735},    {"60", 30.0, 736, 735},   {"2000", 30.0, 32, 22},
      {"abc", 60.0, 1470, 1470},   {"0", 60.0, 1470, 1470}, {"-5", 60.0, 1470, 1470}, {"50000", 60.0, 1470, 1470},
      {"44100", 30.0, 32, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.fps ? c.fps : "(none)");
    MeterRig m;
    ASSERT_EQ(m.make(c.fps ? Attrs{{"fps", c.fps}} : Attrs{}), "");
    m.rig.inst.env->vizRate = c.envRate;
    m.rig.connect(1, 44100.0);
    m.feed(c.recordFrame * 3 - 1);
    EXPECT_EQ(m.take().size(), 2u);
    m.feed(1);
    EXPECT_EQ(m.take().size(), 1u);
    EXPECT_EQ(m.module()->frameLength, c.recordFrame);
    EXPECT_EQ(m.module()->meter.frameLength, c.analysisFrame);
  }
}

TEST(ModMeter, RateOfTheEnvironmentTakesEffectFromTheNextFrame) {
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  m.feed(1000);
  m.rig.inst.env->vizRate = 60.0;
  m.feed(470 + 736);
  std::vector<Record> records = m.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NEAR(records[0].time, 735 / 44100.0, 1e-12);
  EXPECT_NEAR(records[1].time, (1470 + 368) / 44100.0, 1e-12);
}

TEST(ModMeter, ValuesOfEachMode) {
  // A constant input of 0.5 with release 0 and a short RMS time: every mean square converges to
  // 0.25; a second input of -2 makes the difference ratio 0.25 / 4.
  struct Case {
    char const* what;
    Attrs attrs;
    bool dry;
    double gain, peakGain;
    double level, peak;
    double tolerance;
  } const cases[] = {
      {"level", {}, false, 1.0, 1.0, 0.5, 0.5, 1e-9},
      {"level with gains", {}, false, 2.0, 3.0, 1.0, 3.0, 1e-9},
      {"inverted level", {{"is-inverted", "true"}}, false, 1.0, 1.0, 2.0, 2.0, 1e-8},
      {"compression", {{"is-compression", "true"}}, false, 1.0, 1.0, 0.5, 0.5, 1e-9},
      {"difference with itself", {{"is-diff", "true"}}, false, 3.0, 2.0, 3.0, 6.0, 0.0},
      {"difference with input 1", {{"is-diff", "true"}}, true, 1.0, 1.0, 0.25, 0.25, 1e-9},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MeterRig m;
    std::vector<AllocSpec> allocs = meterAllocs();
    allocs[1].value = 0.001; // rms-time
    allocs[2].value = c.gain;
    allocs[6].value = c.peakGain;
    allocs[0].value = 0.1; // a short peak window, so that the start leaves it
    ASSERT_EQ(m.make(c.attrs, allocs), "");
    m.rig.connect(1, 44100.0);
    if (c.dry) {
      m.rig.dryIn = {-2.0};
      m.rig.connectDry(1, 44100.0);
    }
    m.feed(44100);
    std::vector<Record> records = m.take();
    ASSERT_FALSE(records.empty());
    EXPECT_NEAR(records.back().level, c.level, c.tolerance);
    EXPECT_NEAR(records.back().peak, c.peak, c.tolerance);
  }
}

// Three channels: the terminal runs the first two in one loop and the third alone. Each channel
// reports exactly what it reports when every module runs by itself (chunks above the paired
// length), also with the second module's frames out of step with the first's, and within a chunk
// the records keep the order of the modules.
// Five channels: two pairs of modules run in one loop and one module alone (run 0), every module
// alone over chunks too long to pair (run 1), and the analysis left to the end of the chunk as the
// plug-in core runs it (run 2, a meter without downlinks). Every record is the same, and within a
// chunk the records come in the order of the modules.
TEST(ModMeter, PairedModulesReportWhatEachReportsAlone) {
  constexpr int kChannels = 5;
  for (bool difference : {false, true}) {
    SCOPED_TRACE(difference ? "difference" : "level");
    // Runs: two pairs in one loop at 512-sample chunks; each module alone (chunks too long to pair);
    // the analysis at the chunk end at 512 and at 64 (most chunks of 64 end no frame).
    std::vector<std::vector<Record>> perChannel[4];
    for (int run = 0; run < 4; ++run) {
      MeterRig m;
      std::vector<AllocSpec> allocs = meterAllocs();
      allocs[1].value = 0.01;  // rms-time
      allocs[5].value = 0.05;  // release
      allocs[0].value = 0.1;   // peak-time
      ASSERT_EQ(m.make(difference ? Attrs{{"is-diff", "true"}, {"fps", "100"}} : Attrs{{"fps", "100"}}, allocs), "");
      bool const atChunkEnd = run >= 2;
      m.rig.connect(kChannels, 44100.0, 0, {}, atChunkEnd ? 0 : 1);
      if (difference) {
        m.rig.dryIn = {0.25, -0.5, 0.125, 1.0};
        m.rig.connectDry(kChannels, 44100.0);
      }
      int const chunk = run == 1 ? 2 * CModMeterModule::kMaxPairChunk : run == 3 ? 64 : CModMeterModule::kMaxPairChunk;
      std::vector<std::vector<double>> in(kChannels, std::vector<double>(size_t(chunk)));
      perChannel[run].assign(kChannels, {});
      long t = 0;
      for (int block = 0; block < 60 * CModMeterModule::kMaxPairChunk / chunk; ++block) {
        for (int k = 0; k < kChannels; ++k)
          for (int j = 0; j < chunk; ++j)
            in[size_t(k)][size_t(j)] = std::sin(0.001 * double((t + j) * (k + 1))) * (k == 1 ? 0.3 : 1.0);
        t += chunk;
        m.rig.context.metersAtChunkEnd = atChunkEnd;
        m.rig.chunk(in);
        if (atChunkEnd) {
          ASSERT_EQ(m.rig.context.chunkEndMeterCount, 1) << "chunk " << block;
          // Another chunk's blocks may take the freed input blocks meanwhile: the meter holds its own.
          std::vector<qel::dspblk> scribbled;
          for (int k = 0; k < 2 * kChannels; ++k) {
            scribbled.push_back(m.rig.manager->alloc(chunk * 8));
            std::fill(scribbled.back(), scribbled.back() + chunk, 9.0);
          }
          for (qel::dspblk b : scribbled)
            qel::CDSPBlockManager::release(b);
          qel::CModMeter::finishChunk(m.rig.context);
          EXPECT_EQ(m.rig.context.chunkEndMeterCount, 0);
          m.rig.context.metersAtChunkEnd = false;
        }
        if (t == 2 * CModMeterModule::kMaxPairChunk)
          m.module(1)->frameLeft = 17;  // out of step from here on, at the same sample in every run
        std::vector<Record> const records = m.take();
        for (size_t i = 1; run != 1 && i < records.size(); ++i)
          EXPECT_LE(records[i - 1].channel, records[i].channel) << "chunk " << block;
        for (Record const& r : records)
          perChannel[run][size_t(r.channel)].push_back(r);
      }
    }
    for (int run : {0, 2, 3}) {
      for (int k = 0; k < kChannels; ++k) {
        std::vector<Record> const& together = perChannel[run][size_t(k)];
        std::vector<Record> const& alone = perChannel[1][size_t(k)];
        size_t const n = std::min(together.size(), alone.size());
        ASSERT_GT(n, 50u) << "run " << run << " channel " << k;
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(together[i].level, alone[i].level) << "run " << run << " channel " << k << " record " << i;
          ASSERT_EQ(together[i].peak, alone[i].peak) << "run " << run << " channel " << k << " record " << i;
          ASSERT_NEAR(together[i].time, alone[i].time, 1e-9) << "run " << run << " channel " << k << " record " << i;
        }
      }
    }
  }
}

// A meter that waits for the end of the chunk lines its active modules up once and again after
// each change: when its source grows from two channels to five in the middle of a run, the new
// channels' modules are analysed from then on, and every channel reports what it reports when the
// terminal analyses each chunk at once.
TEST(ModMeter, TheChunkEndAnalysisFollowsAChangeOfChannels) {
  std::vector<std::vector<Record>> perChannel[2];
  for (int run = 0; run < 2; ++run) {
    bool const atChunkEnd = run == 1;
    MeterRig m;
    ASSERT_EQ(m.make({{"is-diff", "true"}, {"fps", "1000"}}), "");
    m.rig.connect(2, 44100.0, 0, {}, atChunkEnd ? 0 : 1);
    m.rig.dryIn = {0.25, -0.5};
    m.rig.connectDry(5, 44100.0);
    perChannel[run].assign(5, {});
    long t = 0;
    for (int block = 0; block < 120; ++block) {
      if (block == 40) {
        qel::CAudioBlock layout[5];
        for (int k = 0; k < 5; ++k)
          layout[k].channel = k;
        ASSERT_TRUE(m.rig.source->initConfig(44100.0, layout, 5));
        m.rig.sourceChannels = 5;
      }
      std::vector<std::vector<double>> in(5, std::vector<double>(64));
      for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 64; ++j)
          in[size_t(k)][size_t(j)] = std::sin(0.002 * double((t + j) * (k + 2)));
      t += 64;
      m.rig.context.metersAtChunkEnd = atChunkEnd;
      m.rig.chunk(in);
      if (atChunkEnd) {
        ASSERT_EQ(m.rig.context.chunkEndMeterCount, 1) << "chunk " << block;
        qel::CModMeter::finishChunk(m.rig.context);
        m.rig.context.metersAtChunkEnd = false;
      }
      for (Record const& r : m.take())
        perChannel[run][size_t(r.channel)].push_back(r);
    }
  }
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE("channel " + std::to_string(k));
    ASSERT_GT(perChannel[1][size_t(k)].size(), 40u);
    ASSERT_EQ(perChannel[1][size_t(k)].size(), perChannel[0][size_t(k)].size());
    for (size_t i = 0; i < perChannel[0][size_t(k)].size(); ++i) {
      ASSERT_EQ(perChannel[1][size_t(k)][i].level, perChannel[0][size_t(k)][i].level) << "record " << i;
      ASSERT_EQ(perChannel[1][size_t(k)][i].peak, perChannel[0][size_t(k)][i].peak) << "record " << i;
    }
  }
}

// The blocks a waiting meter reads stay its own until the chunk ends, even when its edge goes
// first (the edge's records then name nothing): the analysis ends where it ends with the edge in
// place, while other blocks taken meanwhile reuse whatever was given back.
TEST(ModMeter, AWaitingMeterKeepsItsInputWhenItsEdgeGoesBeforeTheChunkEnds) {
  double state[2][3][4] = {};
  for (int run = 0; run < 2; ++run) {
    bool const edgeGoes = run == 1;
    MeterRig m;
    ASSERT_EQ(m.make({{"is-diff", "true"}}), "");
    m.rig.connect(3, 48000.0, 0, {}, 0);
    m.rig.connectDry(3, 48000.0);
    std::vector<std::vector<double>> in(3, std::vector<double>(64));
    for (int block = 0; block < 4; ++block) {
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 64; ++j)
          in[size_t(k)][size_t(j)] = 0.1 * double(k + 1) + 0.01 * double((block * 64 + j) % 7);
      m.rig.context.metersAtChunkEnd = true;
      m.rig.chunk(in);
      ASSERT_EQ(m.rig.context.chunkEndMeterCount, 1);
      if (edgeGoes && block == 3) {
        m.rig.process->mainPort->sources.erase(0);
        m.rig.process->updatePortDataObjsList();
        ++m.rig.process->configSerial;
        m.rig.source = nullptr;
        std::vector<qel::dspblk> scribbled;
        for (int k = 0; k < 12; ++k) {
          scribbled.push_back(m.rig.manager->alloc(64 * 8));
          std::fill(scribbled.back(), scribbled.back() + 64, 9.0);
        }
        for (qel::dspblk b : scribbled)
          qel::CDSPBlockManager::release(b);
      }
      qel::CModMeter::finishChunk(m.rig.context);
      m.rig.context.metersAtChunkEnd = false;
    }
    for (int k = 0; k < 3; ++k) {
      qel::CDSPModMeter const& meter = m.module(k)->meter;
      double const values[4] = {meter.A, meter.B, meter.C, meter.F};
      std::copy(values, values + 4, state[run][k]);
    }
  }
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 4; ++v)
      EXPECT_EQ(state[1][k][v], state[0][k][v]) << "channel " << k << " value " << v;
}

TEST(ModMeter, GainsRescaleTheNextRecordAndTimesRestartTheStatistics) {
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  m.rig.inst.env->time = 1.0;
  m.feed(1470 * 4);
  ASSERT_EQ(m.take().size(), 4u);
  double const a = m.module()->meter.A;
  // A gain change neither restarts the clock nor the analyser.
  m.rig.inst.env->time = 50.0;
  m.rig.set(2, 2.0);
  m.rig.set(6, 3.0);
  m.feed(1470);
  std::vector<Record> records = m.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NEAR(records[0].time, 1.0 + (5 * 1470 - 735) / 44100.0, 1e-12);
  EXPECT_NEAR(records[0].level, 2.0 * std::sqrt(m.module()->meter.C), 1e-15);
  EXPECT_NEAR(records[0].peak, 6.0 * std::sqrt(m.module()->meter.H), 1e-15);
  EXPECT_GT(m.module()->meter.A, a);
  // An RMS time change starts over from the environment's clock and the initial values.
  m.rig.set(1, 0.3);
  m.feed(1);
  EXPECT_NEAR(m.module()->meter.A, 0.25 * m.module()->meter.kRms, 1e-15);
  m.feed(1469);
  records = m.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NEAR(records[0].time, 50.0 + 735 / 44100.0, 1e-12);
}

// Nobody looks at an idle meter: it is not run, sends nothing and only takes changes. One that
// wakes shows what a meter made at that moment shows, record for record: its levels and peak
// holds start from their initial values, its frames from the environment's time and
// visualisation rate, and a parameter changed while it idled holds. So it does whether the
// statistics it reset on going idle still serve (nothing changed), a change restarted it while it
// idled, the rate changed under it, or its composite made it ready a chunk ahead.
TEST(ModMeter, AMeterThatWakesShowsWhatANewOneShows) {
  auto signal = [](int chunk, int channel) {
    Values v(512);
    for (int j = 0; j < 512; ++j)
      v[size_t(j)] = (0.1 + 0.02 * ((chunk * 512 + j + 5 * channel) % 29)) * (j % 2 != 0 ? 1.0 : -1.0);
    return v;
  };
  auto play = [&](MeterRig& m, int from, int chunks) {
    for (int c = from; c < from + chunks; ++c)
      m.rig.chunk({signal(c, 0), signal(c, 1)});
  };
  struct Case {
    char const* what;
    bool newRate;      // the visualisation rate changes while it idles
    bool newPeakTime;  // a parameter changes while it idles
    bool prepared;     // made ready (`prepareWake`) a chunk before it wakes
  };
  Case const cases[] = {
      {"nothing changed", false, false, false},
      {"made ready a chunk ahead", false, false, true},
      {"a parameter changed", false, true, false},
      {"the rate and a parameter changed", true, true, false},
      {"the rate changed, made ready", true, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // One rig at a time: each registers the collector's classes.
    std::vector<Record> want;
    {
      MeterRig fresh;
      std::vector<AllocSpec> allocs = meterAllocs();
      if (c.newPeakTime)
        allocs[CModMeterModule::kPeakTime].value = 0.5;
      ASSERT_EQ(fresh.make({}, allocs), "");
      if (c.newRate)
        fresh.rig.inst.env->vizRate = 25.0;
      fresh.rig.inst.env->time = 7.25;
      fresh.rig.connect(2, 48000.0);
      play(fresh, 100, 60);
      want = fresh.take();
    }
    EXPECT_GE(want.size(), 2u * 60 * 512 / 1920);

    MeterRig woken;
    ASSERT_EQ(woken.make({}), "");
    woken.rig.connect(2, 48000.0);
    play(woken, 0, 40);
    ASSERT_FALSE(woken.take().empty());
    auto* meter = static_cast<qel::CModMeter*>(woken.rig.terminal());
    meter->setIdle(true);
    if (c.newRate)
      woken.rig.inst.env->vizRate = 25.0;
    if (c.newPeakTime)
      woken.rig.set(CModMeterModule::kPeakTime, 0.5);
    // As its composite does while it idles: not run, its changes taken.
    woken.rig.inst.runChunk();
    meter->applyInputChanges();
    EXPECT_TRUE(woken.take().empty()) << "an idle meter measures nothing";
    if (c.prepared) {
      woken.rig.inst.env->time = 7.0;
      meter->prepareWake();
    }
    woken.rig.inst.env->time = 7.25;
    meter->setIdle(false);
    play(woken, 100, 60);
    std::vector<Record> const got = woken.take();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].channel, want[i].channel);
      EXPECT_EQ(got[i].time, want[i].time);
      EXPECT_EQ(got[i].level, want[i].level);
      EXPECT_EQ(got[i].peak, want[i].peak);
    }
  }
}

TEST(ModMeter, SecondTimesGovernWhileSwitchedOn) {
  MeterRig m;
  std::vector<AllocSpec> allocs = meterAllocs();
  allocs[1].value = 0.2;  // rms-time
  allocs[5].value = 0.5;  // release
  allocs[7].value = 0.05; // rms-time2
  allocs[8].value = 1.5;  // release2
  ASSERT_EQ(m.make({}, allocs), "");
  m.rig.connect(1, 44100.0);
  m.feed(512);
  EXPECT_EQ(m.module()->meter.rmsTime, 0.2);
  EXPECT_EQ(m.module()->meter.releaseTime, 0.5);
  m.rig.set(9, 1.0);
  m.feed(512);
  EXPECT_EQ(m.module()->meter.rmsTime, 0.05);
  EXPECT_EQ(m.module()->meter.releaseTime, 1.5);
  // Ignored while they do not govern: no restart.
  m.rig.set(1, 0.7);
  m.rig.set(5, 0.9);
  m.feed(512);
  EXPECT_EQ(m.module()->meter.rmsTime, 0.05);
}

TEST(ModMeter, RecordsWithoutListenersAreNotKept) {
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  m.collector->detachViz(m.viz);
  m.tree.block(m.collector);
  m.feed(1470 * 3);
  EXPECT_TRUE(m.take().empty());
}

TEST(ModMeter, NoSystemHeapCallOnceWarm) {
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  // Warm: records handed over, taken by requests, the lists grown.
  for (int i = 0; i < 20; ++i) {
    m.feed(1470 * 2, 0.5, 490);
    m.take();
  }
  // Chunks that end frames, both into a map a request has just taken and into a held one.
  for (int i = 0; i < 12; ++i) {
    m.rig.chunk(Values(490, 0.25));
    EXPECT_EQ(m.rig.heapCalls, 0) << "chunk " << i;
    if (i % 4 == 3)
      m.take();
  }
}

// A new window whose ring the block manager refuses (a peak time changed on an audio thread whose
// memory ran out) leaves the meter measuring nothing, never writing through the missing ring; the
// first chunk with memory takes the ring, and the meter measures from there as one that restarts.
TEST(ModMeter, AWindowWhoseRingIsRefusedMeasuresAgainFromTheFirstChunkWithMemory) {
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  m.feed(1470);
  ASSERT_EQ(m.take().size(), 1u);
  m.rig.set(0, 100.0); // 3000 frames: a ring of another size than the one-second window's
  m.rig.refuseBlocks = true;
  m.feed(1470);
  m.rig.refuseBlocks = false;
  EXPECT_GT(m.rig.refusedBlocks, 0);
  EXPECT_EQ(m.module()->meter.ring, nullptr);
  m.take();
  m.feed(2 * 1470);
  EXPECT_NE(m.module()->meter.ring, nullptr);
  std::vector<Record> const records = m.take();
  ASSERT_FALSE(records.empty());
  EXPECT_NEAR(records.back().peak, 0.5, 1e-12) << "the window's extreme of a constant 0.5";
}

TEST(ModMeter, ConcurrentRequestsWhileTheMeterSubmits) {
  // The audio thread runs the meter and takes listener changes while the command thread listens,
  // unlistens and requests (never down to no listener). Whatever the scheduling, every record
  // arrives once, in order.
  MeterRig m;
  ASSERT_EQ(m.make({}), "");
  m.rig.connect(1, 44100.0);
  constexpr int kChunks = 600;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 0; i < kChunks; ++i) {
      if (i % 4 == 0)
        m.tree.block(m.collector);
      m.rig.chunk(Values(256, 0.5));
    }
    done = true;
  });
  double last = -1.0;
  size_t total = 0;
  int requests = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load();
    if (++requests % 8 == 0) {
      m.collector->attachViz(m.viz);
      m.collector->detachViz(m.viz);
    }
    for (Record const& r : m.take()) {
      EXPECT_GT(r.time, last);
      last = r.time;
      ++total;
    }
  }
  audio.join();
  EXPECT_TRUE(m.take().empty()); // the last request came after the last record
  EXPECT_EQ(total, size_t(kChunks * 256 / 1470));
}

} // namespace
