// An instance agrees with itself from its first moment, whichever way it starts: the user's
// default preset, a restored session, a program the host chooses, values the host sets. For every
// one of the 8 groups the delay that plays (read from the audio) is the delay the editor shows and
// the delay the host's parameters hold, as the host reads them and as it was told of changes.
//
// The set-up: 8 channels, each in a group of its own, each group delayed differently. Its stored
// form, like the factory's sample presets, holds the sample digits of group 1 only and the time
// digits of groups 1 to 7 only: a group the stored form lacks has the parameter's default.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace startagree {

constexpr int kGroups = 8;
constexpr int kHostGroups = 4; // groups with host parameters
constexpr double kRate = 48000.0;

// Group g: g milliseconds (none stored for group 8), plus 128 samples in group 1 only.
constexpr int kStoredSamples = 128;
int storedMilliseconds(int group) { return group < kGroups - 1 ? group : 0; }
int storedDelay(int group) {
  return int(std::lround(storedMilliseconds(group) * kRate / 1000.0)) + (group == 0 ? kStoredSamples : 0);
}

// The digits of a number, units first.
std::vector<double> digitsOf(long number, int count) {
  std::vector<double> digits;
  for (int d = 0; d < count; ++d, number /= 10)
    digits.push_back(double(number % 10));
  return digits;
}

void setGroup(CAudioWrapperVST3* c, char const* name, int group, std::vector<double> const& values) {
  qel::CAudioParam* p = c->ProcessEnv.paramCollector->getParam(qel::CString(name));
  qel::CAudioParamSync lock(p, nullptr);
  p->setElements(qeltest::groupChange(p, group, values), &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

// The set-up as a preset record, made in an instance of its own: the routing tables put channel i
// into group i; the time digits of groups 1 to 7 and the sample digits of group 1 are set.
qel::CByteBuffer eightDelaysPreset() {
  qel::CByteBuffer bytes;
  RigHost scratch(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
  EXPECT_TRUE(scratch.ok);
  std::vector<double> grouping, routing;
  for (int ch = 0; ch < kGroups; ++ch) {
    grouping.push_back(ch);
    routing.push_back(ch + 1);
  }
  setGroup(scratch.c, "plugin.modMain.io-params.grouping", 0, grouping);
  setGroup(scratch.c, "plugin.modMain.io-params.in-routing", 0, routing);
  setGroup(scratch.c, "plugin.modMain.io-params.out-routing", 0, routing);
  for (int g = 0; g < kGroups - 1; ++g)
    setGroup(scratch.c, "plugin.modMain.modMerivane.adelay", g, digitsOf(storedMilliseconds(g) * 100L, 6));
  setGroup(scratch.c, "plugin.modMain.modMerivane.sdelay", 0, digitsOf(kStoredSamples, 5));
  qel::CAudioPreset preset;
  scratch.c->ParamRegistry->acquirePreset(preset, -1);
  preset.Name = qel::CString("Mrvn:Eight delays");
  // What the stored form holds, as the comment at the top says.
  qel::CAudioParam* samples = scratch.c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.sdelay"));
  qel::CAudioParam* times = scratch.c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.adelay"));
  {
    qel::CAudioParamSync lock(samples, nullptr);
    EXPECT_EQ(lock.getStorage().getGroupCount(), 1);
  }
  {
    qel::CAudioParamSync lock(times, nullptr);
    EXPECT_EQ(lock.getStorage().getGroupCount(), kGroups - 1);
  }
  qel::CWriteSeqBuffer buffer(256);
  EXPECT_EQ(preset.exportData(buffer), 0);
  buffer.moveToBuffer(bytes);
  return bytes;
}

// The user's default preset while it lives ("Set as Default" writes this item).
struct DefaultPreset {
  explicit DefaultPreset(qel::CByteBuffer const& bytes) { set(bytes); }
  ~DefaultPreset() { set(qel::CByteBuffer()); }
  DefaultPreset(DefaultPreset const&) = delete;
  DefaultPreset& operator=(DefaultPreset const&) = delete;
  static void set(qel::CByteBuffer const& bytes) {
    qeltest::useOwnAppDataFolder();
    EXPECT_EQ(qeltest::firstLine(qel::AppDataLocal.setData(qel::CString(qel::CAudioParamRegistry::DefPresetItemName),
                                                           bytes, nullptr, qel::CAppData::kTagPreset)),
              "");
  }
};

// The host's copy of its parameters: read once, then kept up to date only by what the plug-in
// tells it (an edit, or a restart after which it reads every value again).
struct HostView {
  explicit HostView(RigHost& h) : host(h) { readAll(); }
  void readAll() {
    for (int id = 0; id < host.c->getParameterCount(); ++id) {
      Steinberg::Vst::ParameterInfo info{};
      host.c->getParameterInfo(id, info);
      values[int(info.id)] = host.c->getParamNormalized(info.id);
    }
  }
  // A value the host sets itself, as automation does: it holds what it set.
  void set(int id, double value) {
    host.setParam(id, value);
    values[id] = value;
  }
  // Follows what the plug-in sent since the last call.
  void follow() {
    for (std::string const& call : host.handler.Calls) {
      unsigned id = 0;
      double value = 0.0;
      if (std::sscanf(call.c_str(), "perform %u %lf", &id, &value) == 2)
        values[int(id)] = value;
      else if (call.rfind("restart", 0) == 0)
        readAll();
    }
    host.handler.Calls.clear();
  }
  // A group's delay in samples as the host's values give it.
  long delay(int group) const {
    double ms = 0.0, samples = 0.0;
    for (int d = 5; d >= 0; --d)
      ms = ms * 10.0 + std::lround(values.at(qeltest::aDelay(group, d)) * 9.0);
    for (int d = 4; d >= 0; --d)
      samples = samples * 10.0 + std::lround(values.at(qeltest::sDelay(group, d)) * 9.0);
    return std::lround(ms / 100.0 * kRate / 1000.0) + long(samples);
  }
  RigHost& host;
  std::map<int, double> values;
};

// The delay of each channel (= group) in samples, read from the audio: after a second of silence
// (every fade is over) one impulse on every channel, and where each output has it.
std::vector<long> playedDelays(RigHost& h) {
  constexpr int kBlock = 512;
  constexpr int kAfter = 8 * kBlock;
  std::vector<std::vector<float>> in(kGroups, std::vector<float>(kBlock)), out = in;
  std::vector<float*> ins, outs;
  for (int ch = 0; ch < kGroups; ++ch) {
    ins.push_back(in[size_t(ch)].data());
    outs.push_back(out[size_t(ch)].data());
  }
  for (int b = 0; b < int(kRate) / kBlock; ++b)
    EXPECT_EQ(qelvst3test::processBlock32(h.c, ins.data(), kGroups, outs.data(), kGroups, kBlock), Steinberg::kResultOk);
  std::vector<long> found(kGroups, -1);
  std::vector<float> peak(kGroups, 0.0f);
  for (int b = 0; b * kBlock < kAfter; ++b) {
    for (int ch = 0; ch < kGroups; ++ch)
      in[size_t(ch)].assign(kBlock, 0.0f);
    if (b == 0)
      for (int ch = 0; ch < kGroups; ++ch)
        in[size_t(ch)][0] = 1.0f;
    EXPECT_EQ(qelvst3test::processBlock32(h.c, ins.data(), kGroups, outs.data(), kGroups, kBlock), Steinberg::kResultOk);
    for (int ch = 0; ch < kGroups; ++ch)
      for (int i = 0; i < kBlock; ++i)
        if (std::fabs(out[size_t(ch)][size_t(i)]) > peak[size_t(ch)]) {
          peak[size_t(ch)] = std::fabs(out[size_t(ch)][size_t(i)]);
          found[size_t(ch)] = long(b) * kBlock + i;
        }
  }
  for (int ch = 0; ch < kGroups; ++ch)
    EXPECT_GT(peak[size_t(ch)], 0.5f) << "channel " << ch + 1 << " plays no impulse";
  return found;
}

// The delay the editor shows for each group, in samples: the time read-out (milliseconds) and the
// sample read-out of the group shown.
std::vector<long> shownDelays(RigEditor& e) {
  std::vector<long> shown;
  for (int g = 0; g < kGroups; ++g) {
    showGroup(e, g);
    std::string const time = e.title("delay.readout-row.time"), unit = e.title("delay.readout-row.unit");
    std::string const samples = e.title("delay.samples-row.samples");
    EXPECT_EQ(unit, "Msec") << "group " << g + 1;
    double const ms = std::atof(time.c_str());
    shown.push_back(std::lround(ms * kRate / 1000.0) + std::atol(samples.c_str()));
  }
  return shown;
}

std::string listed(std::vector<long> const& delays) {
  std::string out;
  for (long d : delays)
    out += (out.empty() ? "" : " ") + std::to_string(d);
  return out;
}

// How the instance starts; each one ends with the set-up above (and the host's own edit, where
// the host sets values).
enum class Start { DefaultPreset, RestoredWithDefault, RestoredWithout, LoadedWhileOpen, ProgramChosen, HostValues, CopiedTo };

TEST(EditorStartAgreement, WhatPlaysIsWhatTheEditorShowsAndTheHostHoldsForEveryGroup) {
  qel::CByteBuffer const preset = eightDelaysPreset();
  std::string session;
  {
    DefaultPreset use(preset);
    RigHost saving(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
    ASSERT_TRUE(saving.ok);
    session = saving.state();
  }
  struct Case {
    char const* name;
    Start start;
  } const cases[] = {
      {"a new instance from the default preset", Start::DefaultPreset},
      {"a restored session, default preset set", Start::RestoredWithDefault},
      {"a restored session, no default preset", Start::RestoredWithout},
      {"the session loaded over host values while the editor is open", Start::LoadedWhileOpen},
      {"another program, then the default program again", Start::ProgramChosen},
      {"the host sets 5 samples in group 2", Start::HostValues},
      {"the default preset, then group 6 copied to group 2 with \"Copy to\"", Start::CopiedTo},
  };
  for (Case const& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<long> expected;
    for (int g = 0; g < kGroups; ++g)
      expected.push_back(test.start == Start::CopiedTo && g == 1 ? storedDelay(5)
                                                                 : storedDelay(g) + (test.start == Start::HostValues && g == 1 ? 5 : 0));
    bool const withDefault = test.start != Start::RestoredWithout && test.start != Start::LoadedWhileOpen;
    DefaultPreset use(withDefault ? preset : qel::CByteBuffer());
    bool const restored = test.start == Start::RestoredWithDefault || test.start == Start::RestoredWithout;
    RigHost host(restored ? session : std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
    ASSERT_TRUE(host.ok);
    HostView view(host);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    if (test.start == Start::ProgramChosen) {
      host.chooseProgram(1);
      e.run(0.3);
      host.chooseProgram(0);
    } else if (test.start == Start::LoadedWhileOpen) {
      // Samples in group 3, which the session lacks: its loading takes them back.
      view.set(qeltest::sDelay(2, 1), 7.0 / 9.0);
      e.run(0.3);
      ASSERT_EQ(host.load(session), Steinberg::kResultOk);
    } else if (test.start == Start::HostValues) {
      view.set(qeltest::sDelay(1, 0), 5.0 / 9.0);
    } else if (test.start == Start::CopiedTo) {
      showGroup(e, 5);
      std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
      e.click("top-row.group-selector.value-selector.object0.copy");
      clickRow(e, popupSince(e, before), 1);
    }
    e.run(0.3);
    view.follow();

    std::vector<long> const played = playedDelays(host);
    std::vector<long> const shown = shownDelays(e);
    std::vector<long> hostHeld, hostRead;
    for (int g = 0; g < kHostGroups; ++g) {
      hostHeld.push_back(view.delay(g));
      HostView now(host);
      hostRead.push_back(now.delay(g));
    }
    e.save("editor-start-agreement-" + std::to_string(&test - cases));
    std::vector<long> const expectedHost(expected.begin(), expected.begin() + kHostGroups);
    EXPECT_EQ(listed(played), listed(expected)) << "plays";
    EXPECT_EQ(listed(shown), listed(played)) << "the editor shows";
    EXPECT_EQ(listed(hostRead), listed(expectedHost)) << "getParamNormalized";
    EXPECT_EQ(listed(hostHeld), listed(expectedHost)) << "the host was told";
  }
}

// Reset, by A/B in the top row, takes the live setting back to the user's default preset, set when
// the instance started or by "Set as Default" while the editor is open: what plays, what the editor
// shows and what the host holds are the preset's again after a typed delay, as one step of the
// undo history that Undo takes back.
TEST(EditorStartAgreement, ResetGoesBackToTheDefaultPresetAsOneUndoStep) {
  qel::CByteBuffer const preset = eightDelaysPreset();
  std::vector<long> expected;
  for (int g = 0; g < kGroups; ++g)
    expected.push_back(storedDelay(g));
  std::vector<long> const expectedHost(expected.begin(), expected.begin() + kHostGroups);
  for (bool const whileOpen : {false, true}) {
    SCOPED_TRACE(whileOpen ? "set while the editor is open" : "set before the instance started");
    DefaultPreset use(whileOpen ? qel::CByteBuffer() : preset);
    RigHost host(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
    ASSERT_TRUE(host.ok);
    HostView view(host);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    if (whileOpen) {
      DefaultPreset::set(preset);
      e.run(0.3);
    }
    e.click("delay.adelay-box.readout");
    e.type("250");
    e.run(0.3);
    ASSERT_EQ(e.title("delay.readout-row.time"), "250.00");
    std::vector<std::string> const before = entriesOf(e.find("ui.main-window.top-row.history.history-list"));

    e.click("top-row.reset");
    e.run(0.3);
    view.follow();
    std::vector<std::string> after = entriesOf(e.find("ui.main-window.top-row.history.history-list"));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "Master reset");
    after.pop_back();
    EXPECT_EQ(after, before) << "one step";
    std::vector<long> const played = playedDelays(host);
    std::vector<long> hostHeld, hostRead;
    for (int g = 0; g < kHostGroups; ++g) {
      hostHeld.push_back(view.delay(g));
      hostRead.push_back(HostView(host).delay(g));
    }
    EXPECT_EQ(listed(played), listed(expected)) << "plays";
    EXPECT_EQ(listed(shownDelays(e)), listed(played)) << "the editor shows";
    EXPECT_EQ(listed(hostRead), listed(expectedHost)) << "getParamNormalized";
    EXPECT_EQ(listed(hostHeld), listed(expectedHost)) << "the host was told";
    e.save(std::string("editor-start-agreement-reset-") + (whileOpen ? "while-open" : "at-start"));

    e.click("top-row.history.button-undo");
    e.run(0.3);
    showGroup(e, 0);
    EXPECT_EQ(e.title("delay.readout-row.time"), "250.00") << "Undo takes the reset back";
  }
}

} // namespace startagree
} // namespace qeltest::editorrig
