// The VST 3 component over Merivane's real core, prepared and started as hosts do it, with a
// setting (a state, a program, host values) arriving at each step of the way: whatever arrives
// before the first block plays as if it had been there from the start, sample for sample like the
// instance that holds it already; what arrives while audio plays crossfades.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Support/ErrorText.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/PluginTestSupport.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qelvst3test;

// A named namespace: the test program compiles its sources together.
namespace vst3start {

constexpr double kRate = 48000.0;
constexpr int32 kMaxBlock = 512;
constexpr long kTotal = 24576;
// Where the "during playback" case applies its setting.
constexpr long kChangeAt = 2048;
// The delay line's default 10 ms crossfade.
constexpr int kDelayFade = 480;

using Channels = std::vector<std::vector<float>>;

// White noise, a different sequence on each channel.
float noise(int channel, long t) {
  uint32_t x = uint32_t(t) * 2654435761u + uint32_t(channel + 1) * 40503u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return float(double(x) / 4294967296.0 - 0.5);
}

// The noise as a delay line has it: silence before the stream starts.
double played(int channel, long t) { return t < 0 ? 0.0 : double(noise(channel, t)); }

ParamValue digit(int value) { return double(value) / 9.0; }

// A component made as the factory makes it, initialised and arranged for stereo, with the set-up
// of a host that prepares for 48 kHz and blocks of 512; nothing activated yet.
struct Hosted {
  Hosted() {
    qeltest::useOwnAppDataFolder();
    FUnknown* unknown = CAudioWrapperVST3::createInstance(nullptr);
    c = static_cast<CAudioWrapperVST3*>(static_cast<IAudioProcessor*>(unknown));
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    ProcessSetup setup{kRealtime, kSample32, kMaxBlock, kRate};
    ok = c != nullptr && c->initialize(nullptr) == kResultOk && c->setBusArrangements(&in, 1, &out, 1) == kResultTrue &&
         c->setupProcessing(setup) == kResultOk;
  }
  ~Hosted() {
    if (c == nullptr)
      return;
    c->setProcessing(false);
    c->setActive(false);
    c->terminate();
    c->release();
  }
  bool start() { return c->setActive(true) == kResultOk && c->setProcessing(true) == kResultOk; }
  // Off and on again, as a host resets an instance: nothing of what played before sounds after.
  bool reset() {
    c->setProcessing(false);
    c->setActive(false);
    return start();
  }
  // Plays stream samples [from, to) of `signal` into `out` (both channels), in blocks of 512.
  template <class Signal>
  void play(long from, long to, Signal signal, Channels& out) {
    for (long t = from; t < to;) {
      int32 const n = int32(std::min<long>(kMaxBlock, to - t));
      std::vector<float> in[2], o[2];
      float* ins[2];
      float* outs[2];
      for (int ch = 0; ch < 2; ++ch) {
        in[ch].resize(size_t(n));
        for (int32 i = 0; i < n; ++i)
          in[ch][size_t(i)] = signal(ch, t + i);
        o[ch].assign(size_t(n), -7.0f);
        ins[ch] = in[ch].data();
        outs[ch] = o[ch].data();
      }
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, n), kResultOk);
      for (int ch = 0; ch < 2; ++ch)
        out[size_t(ch)].insert(out[size_t(ch)].end(), o[ch].begin(), o[ch].end());
      t += n;
    }
  }
  void silence(long samples) {
    Channels ignored(2);
    play(0, samples, [](int, long) { return 0.0f; }, ignored);
  }
  // The factory program of that name (listed under the registry's code).
  int program(char const* name) {
    for (int i = 0; i < c->getProgramCount(); ++i)
      if (qeltest::text(c->getRegistryProgramName(i)) == std::string("Mrvn:") + name)
        return i;
    ADD_FAILURE() << "no program " << name;
    return 0;
  }
  void setProgram(char const* name) {
    c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                          c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, program(name)));
  }

  CAudioWrapperVST3* c = nullptr;
  bool ok = false;
};

// The first sample from `from` on where the two differ, -1 where none does.
long firstDifference(Channels const& a, Channels const& b, long from, long to) {
  for (long t = from; t < to; ++t)
    for (size_t ch = 0; ch < 2; ++ch)
      if (a[ch][size_t(t)] != b[ch][size_t(t)])
        return t;
  return -1;
}

// The settings a host brings: a state (group 0 delayed by 100 samples and turned down to half), a
// program of a 512-sample delay, one that regroups the channels into a delayed mid/side pair, and
// host values of a 100 ms plus 300 samples delay.
enum class Setting { State, Program, RegroupingProgram, HostValues };
constexpr long kStateDelay = 100;
constexpr double kStateGain = 0.5;
// The output gain's crossfade: 15 ms.
constexpr int kGainFade = 720;

// A user's edit of group 0 of a parameter of the instance, as the editor makes it.
void setGroup0(CAudioWrapperVST3* c, char const* name, double value) {
  qel::CAudioParam* p = c->ProcessEnv.paramCollector->getParam(qel::CString(name));
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData change;
  change.Group = 0;
  change.FirstElement = 0;
  change.ElementCount = 1;
  change.EndOfGroup = true;
  change.Info = lock.getStorage().getInfo();
  change.Values = &value;
  p->setElements(change, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

struct SettingCase {
  Setting setting;
  char const* name;
};

// Brings the setting to the instance; `state` is the state saved with it.
void apply(Hosted& h, Setting setting, std::string const& state) {
  switch (setting) {
  case Setting::State: {
    CTestStream stream(state);
    ASSERT_EQ(h.c->setState(&stream), kResultOk);
    break;
  }
  case Setting::Program:
    h.setProgram("512 samples");
    break;
  case Setting::RegroupingProgram:
    h.setProgram("Mid-Side Delay");
    break;
  case Setting::HostValues:
    h.c->setParamNormalized(ParamID(qeltest::aDelay(0, 4)), digit(1));
    h.c->setParamNormalized(ParamID(qeltest::sDelay(0, 2)), digit(3));
    break;
  }
}

// The instance that saved the setting: it took the setting while playing, played on until every
// fade was over, was saved, reset, and then fed the noise. Returns its output and its state.
Channels savingInstance(Setting setting, std::string& state) {
  Hosted h;
  EXPECT_TRUE(h.ok && h.start());
  h.silence(1024);
  if (setting == Setting::State) {
    h.c->setParamNormalized(ParamID(qeltest::sDelay(0, 2)), digit(1));
    setGroup0(h.c, "plugin.modMain.modOutGain.gain", kStateGain);
  } else {
    apply(h, setting, state);
  }
  h.silence(48000);
  CTestStream saved;
  EXPECT_EQ(h.c->getState(&saved), kResultOk);
  state = saved.Bytes;
  EXPECT_TRUE(h.reset());
  Channels out(2);
  h.play(0, kTotal, noise, out);
  return out;
}

TEST(Vst3Start, ASettingThatArrivesBeforeTheFirstBlockPlaysAsIfItWasThereFromTheStart) {
  enum class When { BeforeActivation, AfterActivation, AfterProcessingStarts, DuringPlayback };
  struct WhenCase {
    When when;
    char const* name;
  };
  SettingCase const settings[] = {
      {Setting::State, "state"},
      {Setting::Program, "program"},
      {Setting::RegroupingProgram, "regrouping program"},
      {Setting::HostValues, "host values"}};
  WhenCase const whens[] = {{When::BeforeActivation, "before setActive"},
                            {When::AfterActivation, "after setActive, before the first process"},
                            {When::AfterProcessingStarts, "after setProcessing(true), before the first process"},
                            {When::DuringPlayback, "during playback"}};
  for (SettingCase const& s : settings) {
    std::string state;
    Channels const reference = savingInstance(s.setting, state);
    ASSERT_EQ(reference[0].size(), size_t(kTotal));
    // The setting is heard from the first sample on.
    Channels dry(2);
    for (int ch = 0; ch < 2; ++ch)
      for (long t = 0; t < kTotal; ++t)
        dry[size_t(ch)].push_back(noise(ch, t));
    EXPECT_EQ(firstDifference(reference, dry, 0, kTotal), 0) << s.name;
    if (s.setting == Setting::State) {
      for (int ch = 0; ch < 2; ++ch)
        for (long t = 0; t < kTotal; ++t)
          ASSERT_EQ(double(reference[size_t(ch)][size_t(t)]), kStateGain * played(ch, t - kStateDelay)) << t;
    }
    for (WhenCase const& w : whens) {
      SCOPED_TRACE(std::string(s.name) + " " + w.name);
      Hosted h;
      ASSERT_TRUE(h.ok);
      Channels out(2);
      switch (w.when) {
      case When::BeforeActivation:
        apply(h, s.setting, state);
        ASSERT_TRUE(h.start());
        h.play(0, kTotal, noise, out);
        break;
      case When::AfterActivation:
        ASSERT_EQ(h.c->setActive(true), kResultOk);
        apply(h, s.setting, state);
        ASSERT_EQ(h.c->setProcessing(true), kResultOk);
        h.play(0, kTotal, noise, out);
        break;
      case When::AfterProcessingStarts:
        ASSERT_TRUE(h.start());
        apply(h, s.setting, state);
        h.play(0, kTotal, noise, out);
        break;
      case When::DuringPlayback:
        ASSERT_TRUE(h.start());
        h.play(0, kChangeAt, noise, out);
        apply(h, s.setting, state);
        h.play(kChangeAt, kTotal, noise, out);
        break;
      }
      ASSERT_EQ(out[0].size(), size_t(kTotal));
      if (w.when != When::DuringPlayback) {
        EXPECT_EQ(firstDifference(out, reference, 0, kTotal), -1);
        continue;
      }
      // While playing, the change starts from what played before it and fades; once the fades
      // are over the instance plays what the saving one plays.
      for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(out[size_t(ch)][kChangeAt], noise(ch, kChangeAt), 1e-4) << "channel " << ch;
      EXPECT_NE(firstDifference(out, reference, kChangeAt, kChangeAt + kDelayFade), -1);
      EXPECT_EQ(firstDifference(out, reference, kTotal - 8192, kTotal), -1);
      if (s.setting == Setting::State) {
        // The delay fades from the undelayed input to the delayed one, and the gain from the old
        // to the new, each along its raised cosine.
        auto oldWeight = [](int k, int length) { return k < length ? 0.5 + 0.5 * std::cos(k * M_PI / length) : 0.0; };
        for (int ch = 0; ch < 2; ++ch) {
          for (int k = 0; k < 2 * kGainFade; ++k) {
            long const t = kChangeAt + k;
            double const d = oldWeight(k, kDelayFade), g = oldWeight(k, kGainFade);
            double const delayed = d * played(ch, t) + (1.0 - d) * played(ch, t - kStateDelay);
            ASSERT_NEAR(out[size_t(ch)][size_t(t)], (g + (1.0 - g) * kStateGain) * delayed, 1e-6) << "sample " << k;
          }
        }
      }
    }
  }
}

} // namespace vst3start
