// The routing presets as a user meets them: each chosen in the quick routing list of an instance
// in a host of the layout it is for, then a square wave on each input alone; which outputs carry
// it, and at what level; the automatic routing ("Default Stereo") playing alike as loaded, chosen,
// and chosen then reopened. And the list a user who kept routing presets of an earlier version sees.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "UI/CTextWrapper.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace routing {

namespace Arr = Steinberg::Vst::SpeakerArr;
using Levels = std::vector<std::vector<double>>; // the level of each output, for each input alone

// The level of the square wave played on one input at a time (its RMS and its peak).
constexpr double kLevel = 0.5;

// The quick routing list of an instance without a side chain, top to bottom.
std::vector<std::string> const kListed = {
    "Default Stereo", "2.1 Stereo",      "5.1 Surround (Groups)", "5.1 Surround (Multi)",    "7.1 Surround (Groups)",
    "Dual Mono",      "Mid-Side Stereo", "Mono To Stereo",        "(n/a) Stereo Side-Chain", "(n/a) Mono Side-Chain",
    "Force Mono"};

// Each of n inputs whole on the output of its own number, and nowhere else.
Levels eachOnItsOwn(int n) {
  Levels levels(size_t(n), std::vector<double>(size_t(n), 0.0));
  for (int i = 0; i < n; ++i)
    levels[size_t(i)][size_t(i)] = kLevel;
  return levels;
}

// One mix of all `in` inputs, each at 1/in, on every one of `out` outputs.
Levels mixedOnEvery(int in, int out) { return Levels(size_t(in), std::vector<double>(size_t(out), kLevel / in)); }

double rms(std::vector<float> const& block) {
  double sum = 0.0;
  for (float s : block)
    sum += double(s) * s;
  return std::sqrt(sum / double(block.size()));
}

// What every output plays of the square wave on each input alone, once whatever the last change
// started (crossfades, the output gain's glide) has settled: the last of 40 blocks of 256.
Levels measured(RigHost& host) {
  Levels levels;
  for (int input = 0; input < host.channels; ++input) {
    std::vector<double> amplitudes(size_t(host.channels), 0.0);
    amplitudes[size_t(input)] = kLevel;
    std::vector<std::vector<float>> played;
    for (int block = 0; block < 40; ++block)
      played = host.play(amplitudes);
    std::vector<double> row;
    for (std::vector<float> const& output : played)
      row.push_back(rms(output));
    levels.push_back(row);
  }
  return levels;
}

void expectLevels(Levels const& got, Levels const& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t in = 0; in < got.size(); ++in) {
    ASSERT_EQ(got[in].size(), expected[in].size());
    for (size_t out = 0; out < got[in].size(); ++out)
      EXPECT_NEAR(got[in][out], expected[in][out], 0.005) << "input " << in + 1 << " alone, output " << out + 1;
  }
}

// The channel group of each of the first `count` internal channels.
std::vector<int> groupsOf(RigHost& host, size_t count) {
  std::vector<int> groups;
  for (size_t i = 0; i < count; ++i)
    groups.push_back(int(std::lround(host.param("plugin.modMain.io-params.grouping", 0, int(i)))));
  return groups;
}

// The rows of the quick routing list as it opens.
std::vector<std::string> quickRoutingRows(RigEditor& e) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("preset-row.quick-routing-preset-list");
  Popup const list = popupSince(e, before);
  std::vector<std::string> rows = rowsOf(list.list);
  if (list.surface && list.surface->isVisible())
    e.click("preset-row.quick-routing-preset-list");
  e.run(0.1);
  return rows;
}

TEST(EditorRoutingAcceptance, TheQuickRoutingListOffersTheElevenPresetsInOrder) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  EXPECT_EQ(quickRoutingRows(e), kListed);
}

// Each preset in a host of its layout: every output's level with the square wave on each input
// alone, and the channel groups of the internal channels the inputs feed. A preset that needs a
// side chain cannot be chosen here: the routing stays the host's own, each input on its output.
TEST(EditorRoutingAcceptance, EachPresetPlaysEveryInputWhereItsNamePromises) {
  Steinberg::Vst::SpeakerArrangement const k21 = Arr::kStereo | Steinberg::Vst::kSpeakerLfe;
  struct Row {
    char const* preset; // as the list shows it
    char const* layout;
    Steinberg::Vst::SpeakerArrangement in, out;
    Levels levels;
    std::vector<int> groups;
  } const rows[] = {
      {"Default Stereo", "stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2), {0, 0}},
      {"2.1 Stereo", "2.1", k21, k21, eachOnItsOwn(3), {0, 0, 1}},
      {"5.1 Surround (Groups)", "5.1", Arr::k51, Arr::k51, eachOnItsOwn(6), {0, 0, 1, 2, 3, 3}},
      {"5.1 Surround (Multi)", "5.1", Arr::k51, Arr::k51, eachOnItsOwn(6), {0, 1, 2, 3, 4, 5}},
      {"7.1 Surround (Groups)", "7.1", Arr::k71CineFullRear, Arr::k71CineFullRear, eachOnItsOwn(8),
       {0, 0, 1, 2, 3, 3, 4, 4}},
      {"Dual Mono", "stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2), {0, 1}},
      {"Mid-Side Stereo", "stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2), {0, 1}},
      {"Mono To Stereo", "stereo", Arr::kStereo, Arr::kStereo, {{kLevel, kLevel}, {0, 0}}, {0}},
      {"Mono To Stereo", "mono in, stereo out", Arr::kMono, Arr::kStereo, {{kLevel, kLevel}}, {0}},
      {"(n/a) Stereo Side-Chain", "stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2), {0, 0}},
      {"(n/a) Mono Side-Chain", "stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2), {0, 0}},
      {"Force Mono", "stereo", Arr::kStereo, Arr::kStereo, mixedOnEvery(2, 2), {0}},
      {"Force Mono", "5.1", Arr::k51, Arr::k51, mixedOnEvery(6, 6), {0}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::string(row.preset) + " in " + row.layout);
    RigHost host(std::string(), row.in, row.out);
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    chooseRouting(e, row.preset);
    expectLevels(measured(host), row.levels);
    EXPECT_EQ(groupsOf(host, row.groups.size()), row.groups);
  }
}

// "Default Stereo" is the automatic routing: chosen in a host of any layout it plays what the
// instance played as loaded, and a project saved with it and opened again in a new instance plays
// that too. A mono track with a stereo output hears its input on both outputs in all three.
TEST(EditorRoutingAcceptance, DefaultStereoPlaysWhatTheLayoutPlaysAsLoadedAndAfterAReopen) {
  struct Row {
    char const* layout;
    Steinberg::Vst::SpeakerArrangement in, out;
    Levels levels;
  } const rows[] = {
      {"mono", Arr::kMono, Arr::kMono, eachOnItsOwn(1)},
      {"mono in, stereo out", Arr::kMono, Arr::kStereo, {{kLevel, kLevel}}},
      {"stereo", Arr::kStereo, Arr::kStereo, eachOnItsOwn(2)},
      {"5.1", Arr::k51, Arr::k51, eachOnItsOwn(6)},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.layout);
    {
      SCOPED_TRACE("as loaded");
      RigHost host(std::string(), row.in, row.out);
      ASSERT_TRUE(host.ok);
      expectLevels(measured(host), row.levels);
    }
    std::string saved;
    {
      SCOPED_TRACE("chosen");
      RigHost host(std::string(), row.in, row.out);
      ASSERT_TRUE(host.ok);
      RigEditor e(host);
      ASSERT_TRUE(e.ok()) << e.loadError;
      chooseRouting(e, "Default Stereo");
      expectLevels(measured(host), row.levels);
      saved = host.state();
    }
    {
      SCOPED_TRACE("chosen, saved and opened again");
      RigHost host(saved, row.in, row.out);
      ASSERT_TRUE(host.ok);
      expectLevels(measured(host), row.levels);
    }
  }
}

// Routing presets of the user's own that an earlier version stored (one of them a copy of that
// version's "Mono to Stereo") stay as they were: listed below the eleven under their own names,
// and one chosen plays what it holds.
TEST(EditorRoutingAcceptance, TheUsersOwnRoutingPresetsStayBelowTheEleven) {
  qel::CAudioPresetBankList kept;
  {
    // The presets as the Routing Presets window captured them from the routing of their time.
    RigHost earlier;
    ASSERT_TRUE(earlier.ok);
    auto* registry = dynamic_cast<qel::CAudioParamRegistry*>(
        earlier.c->RootObject->findObject(qel::CString("plugin.param-registry-io")));
    ASSERT_NE(registry, nullptr);
    qel::CAudioParamCollector* const collector = earlier.c->ProcessEnv.paramCollector;
    qel::CAudioPresetBank& bank = kept.add();
    struct Own {
      char const* name;
      std::vector<double> in, out;
    } const own[] = {{"QLIO:Swapped", {2, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0}},
                     {"QLIO:Mono to Stereo", {1, 1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0}}};
    for (Own const& o : own) {
      setRoutingTable(collector, "in-routing", o.in);
      setRoutingTable(collector, "out-routing", o.out);
      qel::CAudioPreset& preset = bank.Presets.add();
      registry->acquirePreset(preset, -1);
      preset.Name = qel::CString(o.name);
    }
  }
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(kept, data), 0);
  ASSERT_EQ(
      firstLine(qel::AppDataGlobal.setData(qel::CString("routing-presets"), data, nullptr, qel::CAppData::kTagList)),
      "");

  RigHost host;
  ASSERT_TRUE(host.ok);
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<std::string> listed = kListed;
    listed.insert(listed.end(), {qeltest::text(qel::CTextWrapper::SeparatorLine), "Swapped", "Mono to Stereo"});
    EXPECT_EQ(quickRoutingRows(e), listed);
    chooseRouting(e, "Swapped");
    expectLevels(measured(host), {{0, kLevel}, {kLevel, 0}});
  }
  qel::CByteBuffer none;
  ASSERT_EQ(qel::exportSharedBanks(qel::CAudioPresetBankList(), none), 0);
  EXPECT_EQ(
      firstLine(qel::AppDataGlobal.setData(qel::CString("routing-presets"), none, nullptr, qel::CAppData::kTagList)),
      "");
}

} // namespace routing
} // namespace qeltest::editorrig
