// Merivane's delays while the user changes them, through the whole core: the history of the
// longest delay is reserved when the set-up is known, a jump to it takes no memory and no lock on
// the audio thread, regrouping leaves untouched channels alone, and deactivation forgets the old
// signal.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Audio/CDCDAWContext.h"
#include "Audio/HeapCounter.h"
#include "Platform/AudioMemory.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Support/AddressSpaceLimit.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qeltest::Instance;

namespace {

using Channels = std::vector<std::vector<double>>;
using Ints = std::vector<int>;

// A user's edit of a whole table of "plugin.modMain.io-params" (group 0).
void setInts(Instance& inst, char const* name, Ints const& values) {
  qeltest::setRoutingTable(inst.core.ProcessEnv.paramCollector, name, std::vector<double>(values.begin(), values.end()));
}

// A user's edit of one group of any parameter of the instance.
void setGroup(Instance& inst, char const* name, int group, std::vector<double> const& values) {
  qel::CAudioParam* p = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = 0;
  c.ElementCount = int(values.size());
  c.EndOfGroup = true;
  c.Info = lock.getStorage().getInfo();
  c.Values = values.data();
  p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

// An instance of `channels` channels at the rate, every internal channel routed from and to the
// host channel of its number.
void setUp(Instance& inst, int channels, double rate) {
  inst.core.finishProcessing();
  inst.core.updateSampleRate(rate);
  ASSERT_TRUE(inst.core.setInputFormat(channels, true, false, 0, false, false));
  ASSERT_TRUE(inst.core.setOutputFormat(channels, true, false));
  Ints routing(8, 0);
  for (int c = 0; c < channels; ++c)
    routing[size_t(c)] = c + 1;
  setInts(inst, "in-routing", routing);
  setInts(inst, "out-routing", routing);
  inst.core.startProcessing();
}

// Streams blocks of n samples: channel c of the input at stream sample t is x(c, t).
struct Stream {
  Instance& inst;
  int channels;
  int n;
  std::function<double(int, long)> x;
  long t = 0;
  Channels in = Channels(size_t(channels), std::vector<double>(size_t(n)));
  Channels out = Channels(size_t(channels), std::vector<double>(size_t(n)));
  void* ins[16] = {};
  void* outs[16] = {};

  // No heap call of its own.
  void next() {
    for (int c = 0; c < channels; ++c) {
      for (int j = 0; j < n; ++j)
        in[size_t(c)][size_t(j)] = x(c, t + j);
      ins[c] = in[size_t(c)].data();
      outs[c] = out[size_t(c)].data();
    }
    inst.core.performProcess(ins, outs, n);
    t += n;
  }
};

// Group g's delay as host automation: the "adelay" digits of `hundredths` of a millisecond.
void automateDelay(Instance& inst, int group, long hundredths) {
  for (int d = 0; d < 6; ++d, hundredths /= 10)
    inst.automate(0, qeltest::aDelay(group, d), int(hundredths % 10), 9);
}

TEST(PluginDelay, TheHistoryIsReservedWhenTheSetUpIsKnown) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CDSPDelayMemory& memory = inst.core.Context->delayMemory;
  EXPECT_EQ(memory.ringSamples(), qel::CDSPDelayMemory::ringSamplesFor(44100.0));
  EXPECT_EQ(memory.ringCount(), 8) << "one ring per internal channel";
  inst.core.finishProcessing();
  inst.core.updateSampleRate(96000.0);
  EXPECT_EQ(memory.ringSamples(), qel::CDSPDelayMemory::ringSamplesFor(96000.0));
  inst.core.startProcessing();
  EXPECT_EQ(memory.ringCount(), 8);
  EXPECT_EQ(memory.freeCount(), 6) << "the two routed channels hold theirs; the old size is freed";
  inst.core.setActiveState(false);
  inst.core.setActiveState(true);
  EXPECT_EQ(memory.ringCount(), 8);
}

// Bytes of the mapping that holds one ring at the rate: whole pages, and under the address
// sanitizer a guard page on either side.
size_t ringMappingBytes(double rate) {
  size_t const page = size_t(sysconf(_SC_PAGESIZE));
  size_t const bytes = size_t(qel::CDSPDelayMemory::ringSamplesFor(rate)) * sizeof(double);
#if defined(QEL_SANITIZE_ADDRESS) && QEL_SANITIZE_ADDRESS
  size_t const guards = 2 * page;
#else
  size_t const guards = 0;
#endif
  return (bytes + page - 1) / page * page + guards;
}

// Instances come, change their rate and go as a host makes them; afterwards the process holds the
// histories of the instances that live, at their rates, and keeps beside them only rings that a
// live instance can ask for (its own rate's): a host that moves from 48 to 96 kHz, or instances of
// other rates that came and went, leave nothing behind. What the process holds is read from the
// audio memory's own counts.
TEST(PluginDelay, OnlyTheRatesOfLiveInstancesKeepTheirMemory) {
  struct Step {
    int instance;
    double rate; // 0: the instance goes
  };
  struct Case {
    char const* name;
    std::vector<Step> steps;
    int keptRings; // rings kept at the end, at the rate of the live instances
  };
  Case const cases[] = {
      {"two instances move from 48 to 96 kHz", {{0, 48000}, {1, 48000}, {0, 96000}, {1, 96000}}, 0},
      {"three instances move from 48 to 96 kHz",
       {{0, 48000}, {1, 48000}, {2, 48000}, {0, 96000}, {1, 96000}, {2, 96000}},
       0},
      {"instances at 44.1 and 48 kHz come and go beside one at 96 kHz",
       {{0, 96000}, {1, 44100}, {2, 48000}, {1, 0}, {2, 0}},
       0},
      // Kept for the next instance at that rate, which then finds its memory present.
      {"an instance at the rate of a live one goes", {{0, 96000}, {1, 96000}, {1, 0}}, 8},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    qel::platform::CAudioMemoryCounts const before = qel::platform::audioMemoryCounts();
    {
      std::unique_ptr<Instance> instances[3];
      double rates[3] = {};
      for (Step const& step : c.steps) {
        std::unique_ptr<Instance>& inst = instances[step.instance];
        if (step.rate == 0.0) {
          inst.reset();
          continue;
        }
        if (!inst) {
          inst = std::make_unique<Instance>();
          ASSERT_TRUE(inst->ok);
        }
        setUp(*inst, 2, step.rate);
        rates[step.instance] = step.rate;
      }
      size_t liveBytes = 0;
      int liveRings = 0;
      double liveRate = 0.0;
      for (int i = 0; i < 3; ++i) {
        if (!instances[i])
          continue;
        qel::CDSPDelayMemory const& memory = instances[i]->core.Context->delayMemory;
        ASSERT_EQ(memory.ringSamples(), qel::CDSPDelayMemory::ringSamplesFor(rates[i]));
        liveRings += memory.ringCount();
        liveBytes += size_t(memory.ringCount()) * ringMappingBytes(rates[i]);
        liveRate = rates[i];
      }
      qel::platform::CAudioMemoryCounts const now = qel::platform::audioMemoryCounts();
      EXPECT_EQ(now.heldMappings - before.heldMappings, liveRings);
      EXPECT_EQ(now.heldBytes - before.heldBytes, liveBytes);
      EXPECT_EQ(now.keptMappings - before.keptMappings, c.keptRings);
      EXPECT_EQ(now.keptBytes - before.keptBytes, size_t(c.keptRings) * ringMappingBytes(liveRate));
    }
    qel::platform::CAudioMemoryCounts const after = qel::platform::audioMemoryCounts();
    EXPECT_EQ(after.heldBytes, before.heldBytes);
    EXPECT_EQ(after.keptBytes, before.keptBytes) << "nothing is kept once the instances have gone";
  }
}

namespace historystart {

// The component as the factory makes it, initialised and arranged for stereo; nothing set up.
struct Scanned {
  Scanned() {
    qeltest::useOwnAppDataFolder();
    c = static_cast<::CAudioWrapperVST3*>(static_cast<Steinberg::Vst::IAudioProcessor*>(::CAudioWrapperVST3::createInstance(nullptr)));
    Steinberg::Vst::SpeakerArrangement in = Steinberg::Vst::SpeakerArr::kStereo, out = in;
    ok = c->initialize(nullptr) == Steinberg::kResultOk && c->setBusArrangements(&in, 1, &out, 1) == Steinberg::kResultTrue;
  }
  ~Scanned() {
    c->terminate();
    c->release();
  }
  qel::CDSPDelayMemory& history() { return c->Context->delayMemory; }
  ::CAudioWrapperVST3* c = nullptr;
  bool ok = false;
};

} // namespace historystart

// A host's scan makes an instance, initialises it and lets it go without ever telling a rate: it
// holds no history (not one at the default rate either). The history comes with the set-up.
TEST(PluginDelay, AScannedInstanceHoldsNoHistoryUntilTheSetUp) {
  historystart::Scanned scanned;
  ASSERT_TRUE(scanned.ok);
  EXPECT_EQ(scanned.history().ringSamples(), 0);
  EXPECT_EQ(scanned.history().ringCount(), 0);
  Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0};
  ASSERT_EQ(scanned.c->setupProcessing(setup), Steinberg::kResultOk);
  EXPECT_EQ(scanned.history().ringSamples(), qel::CDSPDelayMemory::ringSamplesFor(48000.0));
  EXPECT_EQ(scanned.history().ringCount(), 8);
}

namespace historystart {

// An instance played at 48 kHz is set up at 768 kHz and activated while the process's address
// space has room for a few of its eight rings only (73 MB each), then activated again with room.
// It says on the standard error stream what the audio memory held after each step, and ends the
// child it runs in (the limit is the whole process's).
[[noreturn]] void activateWithRoomForAFewRings() {
  Scanned scanned;
  // The rings of the current rate, and the memory kept for reuse.
  auto say = [&scanned](char const* step, bool taken) {
    qel::platform::CAudioMemoryCounts const now = qel::platform::audioMemoryCounts();
    std::fprintf(stderr, "%s %s: rings %d, kept %d (%zu bytes); ", step, taken ? "taken" : "refused",
                 scanned.history().ringCount(), now.keptMappings, now.keptBytes);
  };
  {
    using namespace Steinberg::Vst;
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    bool ok = scanned.ok && scanned.c->setupProcessing(setup) == Steinberg::kResultOk &&
              scanned.c->setActive(true) == Steinberg::kResultOk && scanned.c->setActive(false) == Steinberg::kResultOk;
    if (!ok)
      std::fprintf(stderr, "no instance; ");
    setup.sampleRate = 768000.0;
    qeltest::AddressSpaceLimit limit(size_t(3) * qel::CDSPDelayMemory::ringSamplesFor(768000.0) * sizeof(double));
    if (!limit.isSet())
      std::fprintf(stderr, "no address space limit; ");
    say("set-up", scanned.c->setupProcessing(setup) == Steinberg::kResultOk);
    say("activation", scanned.c->setActive(true) == Steinberg::kResultOk);
    limit.restore();
    say("with room, activation", scanned.c->setActive(true) == Steinberg::kResultOk);
    scanned.c->setActive(false);
  }
  std::fflush(stderr);
  std::_Exit(0);
}

} // namespace historystart

// An activation whose history the system refuses in part fails, and gives back the rings it did
// get (at the highest rates 147 MB each): the host and its other instances have the memory, not a
// silent instance. An activation with room then reserves all eight again.
TEST(PluginDelay, AnActivationThatFailsGivesBackTheRingsItGot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(historystart::activateWithRoomForAFewRings(), ::testing::ExitedWithCode(0),
              "set-up taken: rings 0, kept 0 \\(0 bytes\\); activation refused: rings 0, kept 0 \\(0 bytes\\); "
              "with room, activation taken: rings 8, kept 0 \\(0 bytes\\); ");
}

// A rate that the history cannot hold is refused by the set-up before anything changes: the
// instance keeps its rate, its history and its processing mode. The highest rate a host offers
// plays, meters and all, its delay sounding; in the sanitizers' build nothing on the way
// converts a number out of its range.
TEST(PluginDelay, ARateTheHistoryCannotHoldIsRefusedAndTheHighestHostRatePlays) {
  using namespace Steinberg::Vst;
  historystart::Scanned instance;
  ASSERT_TRUE(instance.ok);
  ::CAudioWrapperVST3* const c = instance.c;
  auto offline = [c] {
    qel::CAudioParam* p = c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.host-offline"));
    qel::CAudioParamSync lock(p, nullptr);
    return lock.getStorage().getElementValue(0, 0, -1.0);
  };
  ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
  ASSERT_EQ(c->setupProcessing(setup), Steinberg::kResultOk);
  int32_t const ring = instance.history().ringSamples();
  double const inf = std::numeric_limits<double>::infinity();
  double const refused[] = {1e12, std::nextafter(qel::CDSPDelayMemory::kMaxSampleRate, inf), inf, -inf,
                            std::numeric_limits<double>::quiet_NaN(), 0.0, -48000.0};
  for (double const rate : refused) {
    SCOPED_TRACE(rate);
    ProcessSetup other{kOffline, kSample32, 1024, rate};
    EXPECT_EQ(c->setupProcessing(other), Steinberg::kResultFalse);
    EXPECT_EQ(c->getSampleRate(), 48000.0);
    EXPECT_EQ(instance.history().ringSamples(), ring);
    EXPECT_EQ(instance.history().ringCount(), 8);
    EXPECT_EQ(offline(), 0.0);
  }

  // The first group's delay: 1 in the digit of tens of milliseconds.
  c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 1.0 / 9.0);
  for (double const rate : {48000.0, 768000.0}) {
    SCOPED_TRACE(rate);
    setup.sampleRate = rate;
    ASSERT_EQ(c->setupProcessing(setup), Steinberg::kResultOk);
    ASSERT_EQ(c->setActive(true), Steinberg::kResultOk);
    c->setProcessing(true);
    EXPECT_EQ(instance.history().ringSamples(), qel::CDSPDelayMemory::ringSamplesFor(rate));
    float in[2][256], out[2][256];
    float* ins[] = {in[0], in[1]};
    float* outs[] = {out[0], out[1]};
    bool sounds = false;
    // Twice the delay: its first half silent, then the signal.
    int const blocks = int(rate * 0.02) / 256 + 1;
    for (int block = 0; block < blocks; ++block) {
      for (int i = 0; i < 256; ++i)
        in[0][i] = in[1][i] = 0.5f;
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, 256), Steinberg::kResultOk);
      if (block == 0) {
        EXPECT_EQ(out[0][0], 0.0f);
      }
      sounds = sounds || out[0][255] != 0.0f;
    }
    EXPECT_TRUE(sounds);
    c->setProcessing(false);
    c->setActive(false);
  }
}

// A host that plays an instance it never set up (no setupProcessing, no activation) gets no
// crash and no heap call: with no history the lines wait, so a delay of 0 passes the signal and a
// longer one plays silence. Once the host sets it up, the delay plays.
TEST(PluginDelay, AHostThatPlaysWithoutASetUpHearsOnlyWhatNeedsNoHistory) {
  for (bool const delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "a delay of 10 ms" : "no delay");
    historystart::Scanned instance;
    ASSERT_TRUE(instance.ok);
    ::CAudioWrapperVST3* const c = instance.c;
    // The first group's delay: 1 in the digit of tens of milliseconds.
    if (delayed)
      c->setParamNormalized(Steinberg::Vst::ParamID(qeltest::aDelay(0, 3)), 1.0 / 9.0);
    float in[2][64], out[2][64];
    float* ins[] = {in[0], in[1]};
    float* outs[] = {out[0], out[1]};
    long heapCalls = 0;
    bool passed = true, silent = true;
    for (int block = 0; block < 40; ++block) {
      for (int i = 0; i < 64; ++i)
        in[0][i] = in[1][i] = 0.25f + 0.001f * float(i);
      long const before = qeltest::heapCallCountOnThisThread();
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, 64), Steinberg::kResultOk);
      heapCalls += qeltest::heapCallCountOnThisThread() - before;
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i) {
          passed = passed && out[ch][i] == in[ch][i];
          silent = silent && out[ch][i] == 0.0f;
        }
    }
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(instance.history().ringCount(), 0);
    if (delayed)
      EXPECT_TRUE(silent);
    else
      EXPECT_TRUE(passed);

    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 64, 48000.0};
    ASSERT_EQ(c->setupProcessing(setup), Steinberg::kResultOk);
    ASSERT_EQ(c->setActive(true), Steinberg::kResultOk);
    c->setProcessing(true);
    bool sounds = false;
    for (int block = 0; block < 40; ++block) {
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, 64), Steinberg::kResultOk);
      for (int i = 0; i < 64; ++i)
        sounds = sounds || out[0][i] != 0.0f;
    }
    EXPECT_TRUE(sounds);
    c->setProcessing(false);
    c->setActive(false);
  }
}

TEST(PluginDelay, AJumpToTwelveSecondsTakesNoHeapCallAndNoLock) {
  double const rate = 192000.0;
  Instance inst(8);
  ASSERT_TRUE(inst.ok);
  setUp(inst, 8, rate);
  Stream s{inst, 8, 128, [](int c, long t) { return 0.01 * (c + 1) + 1e-7 * double(t % 1000); }};
  // The user sets every group's delay: the same edits twice first, to short delays and back to
  // none, so that the parameter events' lists reach their working size (the core's own warm-up).
  auto edit = [&](std::vector<double> const& digits, double mode) {
    for (int g = 0; g < 4; ++g) {
      setGroup(inst, "plugin.modMain.modMerivane.adelay", g, digits);
      setGroup(inst, "plugin.modMain.modMerivane.delay-time-mode", g, {mode});
    }
    for (int i = 0; i < 200; ++i)
      s.next();
  };
  edit({1, 1, 1, 1, 0, 0}, 2);
  edit({0, 0, 0, 0, 0, 0}, 0);
  // The largest figures in metres: far beyond 12 seconds, held at 12.
  for (int g = 0; g < 4; ++g) {
    setGroup(inst, "plugin.modMain.modMerivane.adelay", g, {9, 9, 9, 9, 9, 9});
    setGroup(inst, "plugin.modMain.modMerivane.delay-time-mode", g, {1});
  }
  long const heap = qeltest::heapCallCount();
  long const locks = qeltest::blockingLockCount();
  // The jump, its fade and a second of the new delay.
  for (int i = 0; i < int(rate) / 128; ++i)
    s.next();
  EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
  EXPECT_EQ(qeltest::blockingLockCount() - locks, 0);
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.delay-time-mode", 3), 1.0);
}

TEST(PluginDelay, RegroupingLeavesUntouchedChannelsAlone) {
  // Grouping 0,0,1,1 to 0,0,0,1: channels 0 and 3 go on sample for sample.
  Instance inst(4);
  ASSERT_TRUE(inst.ok);
  setUp(inst, 4, 48000.0);
  setInts(inst, "grouping", {0, 0, 1, 1, 2, 2, 3, 3});
  auto x = [](int c, long t) { return double(c + 1) + 1e-6 * double(t); };
  Stream s{inst, 4, 256, x};
  automateDelay(inst, 0, 1000); // 10 ms: 480 samples
  automateDelay(inst, 1, 2000); // 20 ms: 960 samples
  for (int i = 0; i < 40; ++i)
    s.next();
  setInts(inst, "grouping", {0, 0, 0, 1, 2, 2, 3, 3});
  for (int i = 0; i < 40; ++i) {
    s.next();
    for (int j = 0; j < s.n; ++j) {
      long const t = s.t - s.n + j;
      ASSERT_EQ(s.out[0][size_t(j)], x(0, t - 480)) << "channel 0 at " << t;
      ASSERT_EQ(s.out[3][size_t(j)], x(3, t - 960)) << "channel 3 at " << t;
    }
  }
  // Channel 2 moved to group 0's delay.
  for (int j = 0; j < s.n; ++j)
    EXPECT_EQ(s.out[2][size_t(j)], x(2, s.t - s.n + j - 480));
}

TEST(PluginDelay, DeactivationForgetsTheOldSignal) {
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "processing stopped first" : "deactivated while processing");
    Instance inst;
    ASSERT_TRUE(inst.ok);
    Stream s{inst, 2, 512, [](int, long) { return 0.5; }};
    automateDelay(inst, 0, 10000); // 100 ms
    for (int i = 0; i < 20; ++i)
      s.next();
    if (stopFirst)
      inst.core.finishProcessing();
    inst.core.setActiveState(false);
    inst.core.setActiveState(true);
    inst.core.startProcessing();
    s.x = [](int, long) { return 0.0; };
    for (int i = 0; i < 20; ++i) {
      s.next();
      for (int c = 0; c < 2; ++c)
        for (double v : s.out[size_t(c)])
          ASSERT_LT(std::fabs(v), 1e-9);
    }
  }
}

TEST(PluginDelay, ChannelsBeyondTheInputEdgeAreIgnoredWithoutLeaking) {
  // The edge was configured for 4 channels, then for 2; the host then hands over 4 again before the
  // edge is configured anew.
  Instance inst(4);
  ASSERT_TRUE(inst.ok);
  inst.core.finishProcessing();
  ASSERT_TRUE(inst.core.setInputFormat(2, true, false, 0, false, false));
  inst.core.startProcessing();
  ASSERT_TRUE(inst.core.setInputFormat(4, true, false, 0, false, false));
  Stream s{inst, 4, 256, [](int c, long) { return 0.25 * (c + 1); }};
  for (int i = 0; i < 50; ++i)
    s.next();
  long const heap = qeltest::heapCallCount();
  for (int i = 0; i < 2000; ++i)
    s.next();
  EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
  EXPECT_EQ(s.out[0][0], 0.25);
  EXPECT_EQ(s.out[1][0], 0.5);
}

TEST(PluginDelay, GroupSoloFadesLikeTheBypass) {
  // Channel 0 in group 0, channel 1 in group 1; group 0 is soloed and released. At both switches
  // the largest step from one sample to the next stays within the signal's own.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setInts(inst, "grouping", {0, 1, 2, 2, 3, 3, 4, 4});
  double const w = 2.0 * M_PI * 1000.0 / 44100.0;
  auto x = [w](int, long t) { return 0.5 * std::sin(w * double(t)); };
  double const ownStep = 0.5 * 2.0 * std::sin(w / 2.0);
  Stream s{inst, 2, 64, x};
  for (int i = 0; i < 20; ++i)
    s.next();
  for (double solo : {1.0, 0.0}) {
    SCOPED_TRACE(solo > 0.5 ? "solo on" : "solo off");
    setGroup(inst, "plugin.modMain.io-params.channel-group-solo", 0, {solo});
    double last = s.out[1][size_t(s.n - 1)];
    double largest = 0.0;
    for (int i = 0; i < 40; ++i) {
      s.next();
      for (double v : s.out[1]) {
        largest = std::max(largest, std::fabs(v - last));
        last = v;
      }
      for (int j = 0; j < s.n; ++j)
        ASSERT_NEAR(s.out[0][size_t(j)], x(0, s.t - s.n + j), 1e-12) << "the soloed group plays on";
    }
    EXPECT_LE(largest, ownStep * 1.0001);
    double const level = std::fabs(s.out[1][10]) + std::fabs(s.out[1][30]) + std::fabs(s.out[1][50]);
    if (solo > 0.5)
      EXPECT_LT(level, 1e-9) << "the other group is silent after the fade";
    else
      EXPECT_GT(level, 0.01) << "and sounds again";
  }
}

TEST(PluginDelay, MidSideSwitchesNeverDecodeWhatWasCodedTheOtherWay) {
  // A 100 ms delay in blocks of 64; mid/side on, then off. The pair's round trip gives the input
  // back, so the output is always the delayed input: never above the largest input sample, and
  // after each switch the plain reference of the new mode.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  int const d = 4410;
  auto x = [](int c, long t) { return c == 0 ? 0.9 * std::sin(0.01 * double(t)) : 0.9 * std::cos(0.013 * double(t)); };
  Stream s{inst, 2, 64, x};
  automateDelay(inst, 0, 10000);
  for (int i = 0; i < 100; ++i)
    s.next();
  for (double pair : {1.0, 0.0}) {
    SCOPED_TRACE(pair > 0.5 ? "mid/side on" : "mid/side off");
    setInts(inst, "ms-pairs", {int(pair), int(pair), 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 2 * d / 64 + 20; ++i) {
      s.next();
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < s.n; ++j) {
          double const v = s.out[size_t(c)][size_t(j)];
          ASSERT_LE(std::fabs(v), 0.9) << "channel " << c << " at " << s.t - s.n + j;
          ASSERT_NEAR(v, x(c, s.t - s.n + j - d), 1e-12) << "channel " << c << " at " << s.t - s.n + j;
        }
      }
    }
    EXPECT_EQ(inst.param("plugin.modMain.mid-side-bypass"), 1.0 - pair);
  }
}

} // namespace

namespace {

TEST(PluginDelay, MidSideWithDifferentDelaysInOnePairSwitchesBothHalvesAtOnce) {
  // Channel 0 (group 0) 100 ms, channel 1 (group 1) 30 ms, paired. Until the first newly coded
  // sample of the slower channel comes out the output is the plain delayed input; from then on
  // both halves are decoded from what was coded the new way, and the same back.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  setInts(inst, "grouping", {0, 1, 2, 2, 3, 3, 4, 4});
  int const d[2] = {4410, 1323};
  auto x = [](int c, long t) { return c == 0 ? 0.9 * std::sin(0.01 * double(t)) : 0.9 * std::cos(0.013 * double(t)); };
  auto coded = [&](long t, int c) {
    double const l0 = x(0, t - d[0]), r0 = x(1, t - d[0]);
    double const l1 = x(0, t - d[1]), r1 = x(1, t - d[1]);
    double const m = r0 + (r0 - l0) * -0.5; // the encoder's mid of channel 0, delayed by d0
    double const s = (r1 - l1) * -0.5;      // its side of channel 1, delayed by d1
    return c == 0 ? m + s : m - s;
  };
  Stream s{inst, 2, 64, x};
  automateDelay(inst, 0, 10000);
  automateDelay(inst, 1, 3000);
  for (int i = 0; i < 300; ++i)
    s.next();
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "mid/side on" : "mid/side off");
    setInts(inst, "ms-pairs", {int(on), int(on), 0, 0, 0, 0, 0, 0});
    long const switchAt = s.t + d[0];
    for (int i = 0; i < 2 * d[0] / 64 + 20; ++i) {
      s.next();
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < s.n; ++j) {
          long const t = s.t - s.n + j;
          bool const decoded = (t >= switchAt) == on;
          double const want = decoded ? coded(t, c) : x(c, t - d[c]);
          ASSERT_NEAR(s.out[size_t(c)][size_t(j)], want, 1e-12) << "channel " << c << " at " << t - (switchAt - d[0]);
        }
      }
    }
  }
}

} // namespace

namespace {

TEST(PluginDelay, ChannelsThatARoutingEditAddsRemovesOrMovesFadeInAndOut) {
  // Four channels, group 0 delayed 10 ms and group 1 20 ms. Each edit adds, removes, moves or
  // re-routes channels while the instance plays: the channels it concerns never step further from
  // one sample to the next than the signal itself, the channels it leaves alone go on sample for
  // sample, and once the fades are over each channel is the plain reference of the new set-up. A
  // channel moved to a group with a longer delay plays its real past as soon as it fades back in
  // (the edit applies after the fade-out, at the chunk that starts 1,024 samples on; the fade-in
  // ends 720 samples later, long before an empty line would give out anything).
  struct Case {
    char const* what;
    Ints inBefore, inAfter, grouping, groupingAfter, outBefore, outAfter;
    std::vector<int> watched;
    std::vector<int> delayAfter; // per output channel: the delay in samples, -1 silent
    std::vector<int> sourceAfter;
    std::vector<int> untouched;
    long exactFrom; // samples after the edit from which the watched channels are the reference; -1 not before the end
  };
  Ints const all{1, 2, 3, 4, 0, 0, 0, 0};
  Ints const three{1, 2, 3, 0, 0, 0, 0, 0};
  Ints const grouped{0, 0, 1, 1, 2, 2, 3, 3};
  Ints const moved{0, 0, 0, 1, 2, 2, 3, 3};
  Ints const swapped{1, 2, 4, 3, 0, 0, 0, 0};
  Ints const later{0, 1, 1, 1, 2, 2, 3, 3};
  Case const cases[] = {
      {"a channel added", three, all, grouped, grouped, all, all, {3}, {480, 480, 960, 960}, {0, 1, 2, 3}, {0, 1, 2}, -1},
      {"a channel removed", all, three, grouped, grouped, all, all, {3}, {480, 480, 960, -1}, {0, 1, 2, 3}, {0, 1, 2}, -1},
      {"a channel moved to another group", all, all, grouped, moved, all, all, {2}, {480, 480, 480, 960}, {0, 1, 2, 3},
       {0, 1, 3}, -1},
      {"a channel moved to a longer delay", all, all, grouped, later, all, all, {1}, {480, 960, 960, 960}, {0, 1, 2, 3},
       {0, 2, 3}, 2048},
      {"two outputs swapped", all, all, grouped, grouped, all, swapped, {2, 3}, {480, 480, 960, 960}, {0, 1, 3, 2},
       {0, 1}, -1},
  };
  double const rate = 48000.0;
  double const w = 2.0 * M_PI * 700.0 / rate;
  auto x = [w](int c, long t) { return 0.5 * std::sin(w * double(t) + c); };
  double const ownStep = 0.5 * 2.0 * std::sin(w / 2.0);
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Instance inst(4);
    ASSERT_TRUE(inst.ok);
    setUp(inst, 4, rate);
    setInts(inst, "in-routing", k.inBefore);
    setInts(inst, "grouping", k.grouping);
    setInts(inst, "out-routing", k.outBefore);
    Stream s{inst, 4, 256, x};
    automateDelay(inst, 0, 1000);
    automateDelay(inst, 1, 2000);
    for (int i = 0; i < 40; ++i)
      s.next();
    setInts(inst, "in-routing", k.inAfter);
    setInts(inst, "grouping", k.groupingAfter);
    setInts(inst, "out-routing", k.outAfter);
    std::vector<double> last(4);
    for (int c = 0; c < 4; ++c)
      last[size_t(c)] = s.out[size_t(c)][size_t(s.n - 1)];
    double largest = 0.0;
    for (int i = 0; i < 40; ++i) {
      s.next();
      for (int c : k.watched) {
        for (double v : s.out[size_t(c)]) {
          largest = std::max(largest, std::fabs(v - last[size_t(c)]));
          last[size_t(c)] = v;
        }
      }
      for (int c : k.untouched)
        for (int j = 0; j < s.n; ++j)
          ASSERT_EQ(s.out[size_t(c)][size_t(j)], x(c, s.t - s.n + j - k.delayAfter[size_t(c)])) << "untouched channel " << c;
      if (k.exactFrom >= 0 && long(i) * s.n >= k.exactFrom) {
        for (int c : k.watched) {
          for (int j = 0; j < s.n; ++j) {
            ASSERT_NEAR(s.out[size_t(c)][size_t(j)], x(c, s.t - s.n + j - k.delayAfter[size_t(c)]), 1e-12)
                << "the moved channel's past at " << long(i) * s.n + j;
          }
        }
      }
    }
    EXPECT_LE(largest, ownStep * 1.0001);
    for (int c = 0; c < 4; ++c) {
      int const d = k.delayAfter[size_t(c)];
      for (int j = 0; j < s.n; ++j) {
        double const want = d < 0 ? 0.0 : x(k.sourceAfter[size_t(c)], s.t - s.n + j - d);
        ASSERT_NEAR(s.out[size_t(c)][size_t(j)], want, 1e-12) << "channel " << c << " after the fades";
      }
    }
  }
}

} // namespace
