// The plug-in core on Merivane's own description: set-up, identity, chunking, host automation,
// sample formats and the audio thread's promises.

#include <cmath>
#include <xmmintrin.h>

#include "Audio/HeapCounter.h"
#include "Audio/Processes/CModDelay.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CApplication.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qeltest::Instance;

namespace {

using Channels = std::vector<std::vector<double>>;

// The fill value matters for output blocks: a test that prefills with 9.0 can tell a zero that was
// written from a sample that was never touched.
Channels block(int channels, int n, double value = 0.0) { return Channels(size_t(channels), std::vector<double>(size_t(n), value)); }

// A project object of the test's own for the identity functions.
struct Project {
  // The object is held from create() to the release() in the destructor. The tests below declare
  // the Project before the core that points to it, so the core is destroyed first and its
  // ProjectObject pointer never outlives the object.
  Project() {
    object = qel::CObject::create();
    object->initRoot(nullptr);
  }
  ~Project() { object->release(); }
  void set(char const* name, char const* value) { EXPECT_EQ(object->setAttribute(qel::CString(name), qel::CString(value), false), 0); }
  qel::CObject* object;
};

} // namespace

TEST(PluginCore, InitReadsTheInstanceAndTheIdentityFromTheDescription) {
  ASSERT_NE(qel::Application, nullptr);
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  EXPECT_EQ(core.PluginCode, 0x4d72766eu); // "Mrvn"
  EXPECT_EQ(core.VersionMajor, 1);
  EXPECT_EQ(core.VersionMinor, 0);
  EXPECT_EQ(core.VersionMicro, 0);
  EXPECT_EQ(core.TailSeconds, 12.0);
  EXPECT_EQ(core.getInternalChannelCount(), 8);
  EXPECT_EQ(core.getGroupCount(), 8);
  EXPECT_EQ(qeltest::text(core.AppName), "Merivane");
  EXPECT_EQ(qeltest::text(core.VendorName), "Quelmar");
  EXPECT_TRUE(core.IsInitialized);
  ASSERT_NE(core.OutputModule, nullptr);
  EXPECT_EQ(core.ExtParamList->getCount(), 49);
  // Every external parameter reports to the core under its own index.
  for (int i = 0; i < core.ExtParamList->getCount(); ++i) {
    // The index has to match the list position because automation events name their parameter by
    // that number, as the automate calls below do.
    EXPECT_EQ((*core.ExtParamList)[i]->HostBridge, &core);
    EXPECT_EQ((*core.ExtParamList)[i]->HostParamId, i);
  }
  EXPECT_EQ(core.getInputChannelCount(), 2);
  EXPECT_EQ(core.getOutputChannelCount(), 2);
  EXPECT_EQ(core.getSampleRate(), 44100.0);
  // Real time with "auto-oversampling-rtmode" 1 gives mode 0.
  EXPECT_EQ(core.HostOversamplingMode, 0);
}

TEST(PluginCore, PluginCodeAndVersionTable) {
  // A code has exactly four characters, and the first goes into the highest byte: 'a' 0x61, 'b'
  // 0x62, 'c' 0x63, 'd' 0x64 give 0x61626364. Three, five or no characters are refused, and the
  // error quotes the string.
  struct Case {
    char const* code;
    bool ok;
    uint32_t value;
  } const codes[] = {{"abcd", true, 0x61626364u}, {"abc", false, 0}, {"abcde", false, 0}, {"", false, 0}};
  for (Case const& c : codes) {
    Project project;
    project.set("plugin-code", c.code);
    qeltest::TestCore core;
    // The core is not initialised as a whole. The project object is all that acquirePluginCode and
    // parseVersion are given here, so each row tests the parsing alone.
    core.ProjectObject = project.object;
    std::string err = qeltest::firstLine(core.acquirePluginCode());
    if (c.ok) {
      EXPECT_EQ(err, "") << c.code;
      EXPECT_EQ(core.PluginCode, c.value) << c.code;
    } else {
      EXPECT_EQ(err, std::string("Invalid plug-in code in string '") + c.code + "'.") << c.code;
    }
  }

  struct Version {
    char const* text;
    int major, minor, micro; // major -1: refused
  } const versions[] = {{"1.6", 1, 6, 0},  {"2.10.3", 2, 10, 3}, {"1..6", 1, 6, 0},   {".1.6.", 1, 6, 0}, {"1", -1, 0, 0},
                        {"1.2.3.4", -1, 0, 0}, {"1.a", -1, 0, 0}, {"1.-2", -1, 0, 0}, {"0x10.2", 16, 2, 0}, {"", -1, 0, 0}};
  for (Version const& v : versions) {
    Project project;
    project.set("app-version", v.text);
    qeltest::TestCore core;
    core.ProjectObject = project.object;
    std::string err = qeltest::firstLine(core.parseVersion());
    if (v.major < 0) {
      EXPECT_EQ(err, std::string("Invalid version given in string '") + v.text + "'.") << v.text;
      // After a refusal only the message is checked; the version fields have no expected value in
      // that case.
      continue;
    }
    EXPECT_EQ(err, "") << v.text;
    EXPECT_EQ(core.VersionMajor, v.major) << v.text;
    EXPECT_EQ(core.VersionMinor, v.minor) << v.text;
    EXPECT_EQ(core.VersionMicro, v.micro) << v.text;
  }
}

TEST(PluginCore, BlocksAreCutIntoChunksOfAtMost512) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  auto* probe = inst.probe();
  // The clock is compared as a difference, so the test does not depend on what set-up has already
  // added to it.
  double const t0 = inst.core.AudioEnv->time;
  Channels in = block(2, 1200, 0.25), out = block(2, 1200);
  inst.run(in, out);
  // 1200 samples are two full chunks of 512 and a rest of 1200 - 1024 = 176.
  EXPECT_EQ(probe->chunks, (std::vector<int>{512, 512, 176}));
  EXPECT_DOUBLE_EQ(inst.core.AudioEnv->time - t0, 1200.0 / 44100.0);
  // Nothing in the graph changes the signal at the defaults.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1200; ++i)
      ASSERT_EQ(out[c][i], 0.25) << c << " " << i;

  // The recorded chunks are cleared so that the empty check below sees only the block of no
  // samples. With a length of zero the channel arrays may be null, and the event queued just
  // before must not stay for the next block.
  probe->chunks.clear();
  Channels none = block(2, 0);
  inst.core.addExtEventAutomation(0, qeltest::sDelay(0, 0), 0.5);
  inst.core.performProcess(nullptr, nullptr, 0);
  EXPECT_TRUE(probe->chunks.empty());
  EXPECT_EQ(inst.core.ExtEventCount, 0) << "a block of no samples drops its events";
}

TEST(PluginCore, AutomationEndsChunksAndIsAudibleFromItsOffset) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  auto* probe = inst.probe();
  int const n = 1000;
  Channels in = block(2, n), out = block(2, n);
  // A sine is used because a delay on a constant signal could not be heard, and the search for the
  // first changed sample would find nothing.
  for (int i = 0; i < n; ++i)
    in[0][i] = in[1][i] = std::sin(0.05 * i);
  // Offset 0 changes nothing that is heard; offset 300 sets a sample delay of 100.
  inst.automate(300, qeltest::sDelay(0, 2), 1, 9);
  inst.automate(0, qeltest::sDelay(0, 0), 0, 9);
  inst.run(in, out);
  // The event at 300 ends the first chunk there, and the limit of 512 counts afresh from that
  // point: the remaining 700 samples become 512 and 188. The event at offset 0 makes no empty
  // chunk in front.
  EXPECT_EQ(probe->chunks, (std::vector<int>{300, 512, 188}));
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sample-delay"), 100.0);
  // If the output never differs this stays -1 and fails the lower bound. The upper bound leaves
  // two samples of room because the new tap fades in from weight 0, so the event's own sample may
  // still equal the input.
  int firstChange = -1;
  for (int i = 0; i < n && firstChange < 0; ++i) {
    if (std::fabs(out[0][i] - in[0][i]) > 1e-12)
      firstChange = i;
  }
  EXPECT_GE(firstChange, 300);
  EXPECT_LE(firstChange, 302) << "the crossfade starts at the event";
}

TEST(PluginCore, EventsAreOrderedByOffsetAndKeepTheirOrderAtOneOffset) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  auto* probe = inst.probe();
  Channels in = block(2, 64), out = block(2, 64);
  // Queued out of order; at offset 10 the later 3 wins over the earlier 7; a negative offset
  // applies at the start; an index past the list is ignored.
  inst.automate(10, qeltest::sDelay(1, 0), 7, 9);
  inst.automate(10, qeltest::sDelay(1, 0), 3, 9);
  inst.automate(-5, qeltest::sDelay(2, 0), 4, 9);
  inst.automate(0, 4000, 1, 1);
  inst.automate(70, qeltest::sDelay(3, 0), 9, 9); // past the block: dropped
  inst.run(in, out);
  // Both events at offset 10 share one cut, giving 10 + 54 = 64 samples. The events at -5 and 0
  // apply before the first chunk without a cut, and the one at 70 makes none.
  EXPECT_EQ(probe->chunks, (std::vector<int>{10, 54}));
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sample-delay", 1), 3.0);
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sample-delay", 2), 4.0);
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sample-delay", 3), 0.0);
  EXPECT_EQ(inst.core.ExtEventCount, 0);
}

namespace {

// Runs `n` samples of the input function through the instance in blocks of 512 starting at
// sample `start` of the stream, returning channel 0 of the output.
template <class F>
std::vector<double> stream(Instance& inst, long start, int n, F input, int firstEventIndex = -1, int eventValue = 0,
                           int eventSteps = 1) {
  std::vector<double> result;
  for (int done = 0; done < n;) {
    // Each pass is one host block, and the input function gets the absolute sample number. A call
    // with start 2048 and n 1024 therefore runs two blocks covering samples 2048 to 3071, which
    // lets a signal continue across separate calls.
    int const len = n - done < 512 ? n - done : 512;
    Channels in = block(2, len), out = block(2, len);
    for (int i = 0; i < len; ++i)
      in[0][i] = in[1][i] = input(start + done + i);
    // The event is queued for the first block only, at its offset 0; a negative index means no
    // event.
    if (done == 0 && firstEventIndex >= 0)
      inst.automate(0, firstEventIndex, eventValue, eventSteps);
    inst.run(in, out);
    result.insert(result.end(), out[0].begin(), out[0].end());
    done += len;
  }
  return result;
}

// The sample of the single click in the output, -1 when there is not exactly one.
int clickAt(std::vector<double> const& out) {
  // A click is a sample above 0.5 in magnitude, and all others must stay within 1e-9 of zero. A
  // second click, or a click smeared over neighbours by a fractional delay or an unfinished fade,
  // gives -1, just as silence does.
  int at = -1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > 0.5) {
      if (at >= 0)
        return -1;
      at = int(i);
    } else if (std::fabs(out[i]) > 1e-9) {
      return -1;
    }
  }
  return at;
}

} // namespace

TEST(PluginCore, AudioDelayDigitDelaysAClickAndFadesOverTheTransitionTime) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  // A ramp has a different value at every sample, so the weight of the delayed tap can be solved
  // from each output sample.
  double const scale = 1e-5;
  auto ramp = [scale](long i) { return scale * double(i); };
  stream(inst, 0, 2048, ramp);
  // Digit 4 of group 0's audio delay to 1: 10000 hundredths of a millisecond, 100 ms.
  std::vector<double> out = stream(inst, 2048, 1024, ramp, qeltest::aDelay(0, 4), 1, 9);
  EXPECT_DOUBLE_EQ(inst.param("plugin.modMain.modMerivane.audio-delay"), 0.1);
  // Output = ramp - w × 4410 × scale, w the weight of the new tap: 0 to 1 over "trans-time" 10 ms.
  int const fade = 441;
  std::vector<double> w;
  for (int i = 0; i < 1024; ++i) {
    long const t = 2048 + i;
    // Before the stream's start the delay line holds silence. Here t runs from 2048 to 3071, below
    // 4410, so the delayed value is 0 and w is (ramp - out) / ramp. The divisor is at least 2048 ×
    // 1e-5 = 0.02048, never zero.
    double const delayedRamp = t >= 4410 ? ramp(t - 4410) : 0.0;
    w.push_back((ramp(t) - out[size_t(i)]) / (ramp(t) - delayedRamp));
  }
  EXPECT_NEAR(w[0], 0.0, 1e-9);
  for (int i = 1; i < fade; ++i) {
    // The weight may not fall from one sample to the next, apart from rounding, and must lie
    // strictly between 0 and 1 until the fade ends at sample 441.
    EXPECT_GE(w[size_t(i)], w[size_t(i - 1)] - 1e-12) << i;
    EXPECT_GT(w[size_t(i)], 0.0) << i;
    EXPECT_LT(w[size_t(i)], 1.0) << i;
  }
  EXPECT_NEAR(w[fade / 2], 0.5, 0.01);
  for (int i = fade; i < 1024; ++i)
    ASSERT_NEAR(w[size_t(i)], 1.0, 1e-9) << i;

  // Silence through the line, then one click.
  stream(inst, 0, 8192, [](long) { return 0.0; });
  out = stream(inst, 0, 8192, [](long i) { return i == 1000 ? 1.0 : 0.0; });
  // The 8192 samples of silence before this exceed the delay of 4410, so nothing of the ramp is
  // left in the line. The click is expected at 5410, well inside the run.
  EXPECT_EQ(clickAt(out), 1000 + 4410);
}

TEST(PluginCore, MetresAndFeetTurnTheDelayIntoSoundTravelTime) {
  struct Case {
    int mode;
    double unitsPerSecond;
  } const cases[] = {{1, qel::CModDelayModule::kMetresPerSecond}, {2, qel::CModDelayModule::kFeetPerSecond}};
  for (Case const& c : cases) {
    Instance inst;
    ASSERT_TRUE(inst.ok);
    stream(inst, 0, 512, [](long) { return 0.0; }, qeltest::aDelay(0, 4), 1, 9);
    // 100 in the delay's figures: 100 metres or 100 feet.
    stream(inst, 0, 2048, [](long) { return 0.0; }, qeltest::delayMode(0), c.mode, 2);
    EXPECT_EQ(inst.param("plugin.modMain.modMerivane.delay-time-mode"), double(c.mode));
    // The run must outlast the longest delay, both to finish the fades and to catch the click
    // afterwards. With sound at roughly 340 metres per second, 100 metres take about 0.29 seconds,
    // some 13000 samples, which fits in 16384.
    stream(inst, 0, 16384, [](long) { return 0.0; });
    std::vector<double> out = stream(inst, 0, 16384, [](long i) { return i == 100 ? 1.0 : 0.0; });
    // The delay is rounded to the nearest whole sample, so the click stays a single sample that
    // clickAt accepts.
    int const expected = int(std::lround(100.0 / c.unitsPerSecond * 44100.0));
    EXPECT_EQ(clickAt(out), 100 + expected) << c.mode;
  }
}

TEST(PluginCore, SampleFormatsAndNullBuffers) {
  // Interleaved 32-bit stereo: channel 1 is read from elements 1, 3, 5, ... and written back there.
  {
    // The arguments are the channel count, 64-bit samples and interleaving, as the three instances
    // in this test show.
    Instance inst(2, false, true);
    ASSERT_TRUE(inst.ok);
    std::vector<float> in(2 * 700), out(2 * 700, 9.0f);
    for (int i = 0; i < 700; ++i) {
      in[size_t(2 * i)] = 0.5f;
      // Multiples of 1/1024 in this range are exact in 32 bits, so the round trip can be compared
      // for equality. With 700 samples the block also crosses the 512 chunk limit, where the
      // interleaved position must advance by two elements per sample.
      in[size_t(2 * i + 1)] = float(i) / 1024.0f;
    }
    void* ins[] = {in.data()};
    void* outs[] = {out.data()};
    inst.core.performProcess(ins, outs, 700);
    for (int i = 0; i < 700; ++i) {
      ASSERT_EQ(out[size_t(2 * i)], 0.5f) << i;
      ASSERT_EQ(out[size_t(2 * i + 1)], float(i) / 1024.0f) << i;
    }
  }
  // 32-bit, one buffer per channel; a null input channel reads as silence, a null output
  // channel is not written.
  {
    Instance inst(2, false, false);
    ASSERT_TRUE(inst.ok);
    std::vector<float> left(600, 0.75f), outLeft(600, 9.0f);
    void* ins[] = {left.data(), nullptr};
    void* outs[] = {outLeft.data(), nullptr};
    inst.core.performProcess(ins, outs, 600);
    for (float v : outLeft)
      ASSERT_EQ(v, 0.75f);
    // The same null input runs again, now with a real buffer for the second output. Its 9.0 must
    // be replaced by zeros, which shows that the missing input reads as silence.
    std::vector<float> outRight(600, 9.0f);
    void* outs2[] = {outLeft.data(), outRight.data()};
    inst.core.performProcess(ins, outs2, 600);
    for (float v : outRight)
      ASSERT_EQ(v, 0.0f);
  }
  // An output channel that the graph does not feed (here the third of three) is all zeros.
  {
    Instance inst(3, true, false);
    ASSERT_TRUE(inst.ok);
    Channels in = block(3, 100, 0.5), out = block(3, 100, 9.0);
    inst.run(in, out);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(out[0][i], 0.5);
      ASSERT_EQ(out[2][i], 0.0) << i;
    }
  }
}

TEST(PluginCore, LayoutsBeyondTheFixedArraysAreRefused) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  // The first count is the main input and the fourth argument a second input, and their sum is
  // limited to 32: 33 and 30 + 3 are refused, 16 + 16 is accepted below. Outputs stop at 16.
  EXPECT_FALSE(inst.core.setInputFormat(33, true, false, 0, false, false));
  EXPECT_FALSE(inst.core.setInputFormat(30, true, false, 3, false, false));
  EXPECT_FALSE(inst.core.setInputFormat(-1, true, false, 0, false, false));
  EXPECT_FALSE(inst.core.setOutputFormat(17, true, false));
  // A refused layout leaves the earlier one in force, so both counts are still 2.
  EXPECT_EQ(inst.core.getInputChannelCount(), 2);
  EXPECT_EQ(inst.core.getOutputChannelCount(), 2);
  EXPECT_TRUE(inst.core.setInputFormat(16, true, false, 16, true, false));
  EXPECT_TRUE(inst.core.setOutputFormat(16, true, false));
}

TEST(PluginCore, ProcessingSwitchAndOversamplingModes) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  core.finishProcessing();
  // The time is read after the first finish, so that only the second one is measured.
  double const t = core.AudioEnv->time;
  core.finishProcessing();
  EXPECT_EQ(core.AudioEnv->time, t) << "a second finish does nothing";
  core.startProcessing();
  EXPECT_DOUBLE_EQ(core.AudioEnv->time, t + 1.0 / 44100.0) << "one silent sample";

  struct Case {
    double rate;
    bool offline;
    int mode;
  } const cases[] = {{44100.0, true, 2}, {144000.0, true, 0}, {96000.0, true, 1}, {44100.0, false, 0}};
  for (Case const& c : cases) {
    // The rate is set first because the mode is worked out from it: offline the mode falls from 2
    // at 44100 Hz to 1 at 96000 and 0 at 144000, and real time gives 0. One core passes through
    // all rows, so a row must also replace the values of the row before.
    core.updateSampleRate(c.rate);
    core.updateHostOversamplingMode(c.offline);
    EXPECT_EQ(core.HostOversamplingMode, c.mode) << c.rate;
    EXPECT_EQ(inst.param("plugin.modMain.host-oversampling-mode"), double(c.mode)) << c.rate;
    EXPECT_EQ(inst.param("plugin.modMain.host-offline"), c.offline ? 1.0 : 0.0) << c.rate;
  }
}

TEST(PluginCore, LatencyHandshake) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  inst.core.setLatencyChange();
  EXPECT_EQ(inst.param("plugin.modMain.host-latency-change"), 1.0);
  inst.core.markLatencyChange();
  EXPECT_EQ(inst.param("plugin.modMain.host-latency-change"), 0.0);
  // The parameter is raised directly, without setLatencyChange, so no request is pending. The
  // first markLatencyChange used up the only one, and this one must leave the 1 alone.
  inst.core.HostLatencyChangeParam->setSingleElement(1.0, nullptr, nullptr);
  inst.core.markLatencyChange();
  EXPECT_EQ(inst.param("plugin.modMain.host-latency-change"), 1.0) << "a second request changes nothing";
}

TEST(PluginCore, HostAutomationReachesTheParametersOfItsGroupAndElement) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  Channels in = block(2, 16), out = block(2, 16);
  // "2ADly0" to "2ADly5" spelling 250000 in group 1: 2.5 seconds.
  int const digits[6] = {0, 0, 0, 0, 5, 2};
  for (int d = 0; d < 6; ++d)
    inst.automate(0, qeltest::aDelay(1, d), digits[d], 9);
  // The bypass switch has one step and the delay mode two, values 0 to 2, where a digit has nine.
  // All these events share offset 0 and are applied within the one block.
  inst.automate(0, qeltest::kBypass, 1, 1);
  inst.automate(0, qeltest::delayMode(3), 2, 2);
  inst.run(in, out);
  EXPECT_DOUBLE_EQ(inst.param("plugin.modMain.modMerivane.audio-delay", 1), 2.5);
  // Group 0 is read too, to show that the digits sent to group 1 did not spill into its neighbour.
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.audio-delay", 0), 0.0);
  EXPECT_EQ(inst.param("plugin.modMain.bypass-enable"), 1.0);
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.delay-time-mode", 3), 2.0);
}

TEST(PluginCore, WarmProcessingMakesNoHeapCallAndTakesNoBlockingLock) {
  // The counters see what they are meant to see: a known call of each kind is counted.
  ASSERT_EQ(qeltest::heapCallsNotSeen(), "");
  long const locksBefore = qeltest::blockingLockCount();
  {
    qel::CSyncObject sync;
    qel::CSyncKeeper keep(sync);
  }
  ASSERT_GT(qeltest::blockingLockCount(), locksBefore);
  for (int n : {64, 512}) {
    Instance inst;
    ASSERT_TRUE(inst.ok);
    // A delay of 100 ms is set first, so the measured blocks run through the delay line instead of
    // an idle graph.
    stream(inst, 0, 512, [](long) { return 0.0; }, qeltest::aDelay(0, 4), 1, 9);
    Channels in = block(2, n, 0.1), out = block(2, n);
    // The pointer arrays are built once and performProcess is called directly, so the test's own
    // loop adds no heap call to the count.
    std::vector<void*> ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};
    // Warm-up: one second and a half, past the delay's fill and every crossfade.
    for (int i = 0; i < 70000 / n; ++i)
      inst.core.performProcess(ins.data(), outs.data(), n);
    // The counts are taken only after the warm-up, since allocations while the buffers settle are
    // allowed. The measured part is about one second: 689 blocks of 64 or 86 of 512.
    long const heap = qeltest::heapCallCount();
    long const locks = qeltest::blockingLockCount();
    for (int i = 0; i < 44100 / n; ++i)
      inst.core.performProcess(ins.data(), outs.data(), n);
    EXPECT_EQ(qeltest::heapCallCount() - heap, 0) << n;
    EXPECT_EQ(qeltest::blockingLockCount() - locks, 0) << n;
    EXPECT_NEAR(out[1][size_t(n - 1)], 0.1, 1e-12) << "the delayed signal comes through";
  }
}

TEST(PluginCore, ProcessingLeavesTheHostsFloatingPointControlAsItWas) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  // 1e-310 is below the smallest normal double, about 2.2e-308, so the processing meets the values
  // for which flushing to zero makes a difference.
  Channels in = block(2, 64, 1e-310), out = block(2, 64);
  std::vector<void*> ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};
  unsigned const host = _mm_getcsr() & ~(0x8000u | 0x0040u); // no flushing on the host's side
  _mm_setcsr(host);
  for (int i = 0; i < 4; ++i)
    inst.core.performProcess(ins.data(), outs.data(), 64);
  // The low six bits are exception flags that ordinary arithmetic may set, so they are masked out
  // on both sides. The rounding, mask and flush bits must match.
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, host & ~0x3Fu) << "control bits as the host left them";
}

TEST(PluginCore, ChannelsTheHostStopsSendingReadAsSilence) {
  // The edge keeps its two channels until processing restarts; the second one gets silence, not
  // the block of an earlier chunk.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  Channels in = block(2, 256, 0.5), out = block(2, 256);
  // This run puts 0.5 into both channels' blocks, so a stale second channel would show up below as
  // 0.5 instead of 0.
  inst.run(in, out);
  // The layout changes without a finish or start of processing. The input vectors still hold 0.5
  // in the second channel, which must no longer be read.
  ASSERT_TRUE(inst.core.setInputFormat(1, true, false, 0, false, false));
  for (int i = 0; i < 3; ++i)
    inst.run(in, out);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(out[0][i], 0.5);
    ASSERT_EQ(out[1][i], 0.0) << i;
  }
}
