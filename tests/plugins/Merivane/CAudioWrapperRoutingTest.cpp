// The plug-in core's automatic channel routing on Merivane's own description: the tables that a
// host layout gets, the routings the core must leave alone, the side-chain routing presets that
// are automatic, and the channel label import.

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Support/RefuseBlocks.h"
#include "UI/CSharedBanks.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qeltest::Instance;

namespace {

using Ints = std::vector<int>;
using Texts = std::vector<std::string>;

qel::CAudioParam* io(Instance& inst, char const* name) {
  return inst.core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.io-params.") + name);
}

// The side chain switched on in the core, as a description with one has it: its parameters
// defined (the side chain's channels numbered, none muted), in `sc` and `mute`.
void withSidechain(Instance& inst, std::unique_ptr<qel::CAudioParamInfo>& sc, std::unique_ptr<qel::CAudioParamInfo>& mute) {
  qel::CAudioWrapper& core = inst.core;
  core.UseSidechain = true;
  core.SidechainParam = io(inst, "sidechain");
  core.SidechainMuteParam = io(inst, "sidechain-mute");
  sc = qeltest::defineNumbers(core.SidechainParam, {0, 1, 2, 3, 4, 5, 6, 7});
  mute = qeltest::defineNumbers(core.SidechainMuteParam, std::vector<double>(8, 0.0));
}

Ints ints(Instance& inst, char const* name) {
  qel::CAudioParam* p = io(inst, name);
  qel::CAudioParamSync lock(p, nullptr);
  Ints out;
  qel::CAudioParamStorage const& v = p->Values;
  for (int i = 0; v.getGroupCount() > 0 && i < v.getElementCount(0); ++i)
    out.push_back(int(v.getValues(0)[i]));
  return out;
}

Texts texts(Instance& inst, char const* name) {
  qel::CAudioParam* p = io(inst, name);
  qel::CAudioParamSync lock(p, nullptr);
  Texts out;
  qel::CAudioParamStorage const& v = p->Values;
  for (int i = 0; v.getGroupCount() > 0 && i < v.getElementCount(0); ++i)
    out.push_back(qeltest::text(p->getStringElement(0, i, lock)));
  return out;
}

// A user's edit of a whole table (group 0).
void setInts(Instance& inst, char const* name, Ints const& values) {
  qel::CAudioParam* p = io(inst, name);
  std::vector<double> v(values.begin(), values.end());
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData c;
  c.ElementCount = int(v.size());
  c.EndOfGroup = true;
  c.Info = p->Values.getInfo();
  c.Values = v.data();
  c.Data = &p->Values.getData();
  p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

void setText(Instance& inst, char const* name, int element, char const* text) {
  io(inst, name)->setStringElement(0, element, qel::CString(text), nullptr, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
}

// What the adapter does when the host names its channels: new labels, then a forced update.
void hostLabels(Instance& inst, Texts const& main, Texts const& side = {}) {
  qel::CAudioWrapper& core = inst.core;
  qel::CSyncKeeper keep(core.ChannelLabelSync);
  core.MainInputLabels.clear();
  core.SidechainInputLabels.clear();
  for (auto const& s : main)
    core.MainInputLabels.add(qel::CString(s.c_str()));
  for (auto const& s : side)
    core.SidechainInputLabels.add(qel::CString(s.c_str()));
  core.LabelsKnown = true;
  core.updateRouting(true, nullptr, nullptr);
}

Texts autoGroups(char const* first) { return {first, "G-2", "G-3", "G-4", "G-5", "G-6", "G-7", "G-8"}; }

int undoSteps(Instance& inst, std::string* last = nullptr) {
  qel::CStructArray<qel::CString, 32> names;
  int position = 0;
  inst.core.InterfaceBase->getUndoHistory(names, position);
  if (last && names.getCount() > 0)
    *last = qeltest::text(names[names.getCount() - 1]);
  return names.getCount();
}

} // namespace

TEST(PluginRouting, HostLayoutsGetTheirAutomaticTables) {
  struct Case {
    Texts labels;
    Ints routing;
    Ints grouping;
    char const* group0;
  };
  Case const cases[] = {
      {{"Left", "Right"}, {1, 2, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, "STEREO"},
      {{"M"}, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 2, 2, 3, 3}, "MONO"},
      {{"L", "R", "C", "LFE", "Ls", "Rs"}, {1, 2, 3, 4, 5, 6, 0, 0}, {0, 0, 0, 0, 0, 0, 3, 3}, "MULTI"},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}, "MULTI"},
      // More host channels than internal ones: every internal channel is fed, every name kept.
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}, "MULTI"},
  };
  // One instance walks through every layout: each leaves a routing that is automatic again.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.labels.size());
    hostLabels(inst, c.labels);
    EXPECT_EQ(texts(inst, "in-channel-names"), c.labels);
    EXPECT_EQ(texts(inst, "group-names"), autoGroups(c.group0));
    EXPECT_EQ(ints(inst, "in-routing"), c.routing);
    // A single input plays on every output.
    EXPECT_EQ(ints(inst, "out-routing"), c.labels.size() == 1 ? Ints(8, 1) : c.routing);
    EXPECT_EQ(ints(inst, "grouping"), c.grouping);
    EXPECT_EQ(ints(inst, "ms-pairs"), Ints(8, 0)); // never written
  }
}

TEST(PluginRouting, SidechainLabelsGetARangeOfTheirOwn) {
  std::unique_ptr<qel::CAudioParamInfo> sc, mute;
  Instance inst;
  ASSERT_TRUE(inst.ok);
  withSidechain(inst, sc, mute);

  hostLabels(inst, {"L", "R"}, {"SL", "SR"});
  EXPECT_EQ(texts(inst, "in-channel-names"), (Texts{"L", "R", "SL", "SR"}));
  EXPECT_EQ(texts(inst, "group-names"), autoGroups("STEREO"));
  EXPECT_EQ(ints(inst, "sidechain"), (Ints{2, 3, 2, 3, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "sidechain-mute"), (Ints{0, 0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "out-routing"), (Ints{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "grouping"), (Ints{0, 0, 0, 0, 2, 2, 3, 3}));

  // That routing counts as automatic: a one-channel side chain replaces it.
  hostLabels(inst, {"L", "R"}, {"Key"});
  EXPECT_EQ(ints(inst, "sidechain"), (Ints{2, 2, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "sidechain-mute"), (Ints{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "out-routing"), (Ints{1, 2, 0, 0, 0, 0, 0, 0}));

  // Without a side chain the table points every channel at itself again.
  hostLabels(inst, {"L", "R"});
  EXPECT_EQ(ints(inst, "sidechain"), (Ints{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ints(inst, "sidechain-mute"), Ints(8, 0));
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 2, 0, 0, 0, 0, 0, 0}));
}

// The side-chain routing presets of the embedded list are the automatic routing of the layouts
// they name, a stereo pair with a stereo or a mono side chain: where the plug-in has a side chain,
// the core keeps them in step with the host's layout as it keeps its own routing.
TEST(PluginRouting, TheSideChainRoutingPresetsAreTheAutomaticRoutingOfTheirLayouts) {
  struct Case {
    char const* preset;
    Texts side;
    Ints in, out, grouping, sidechain, mute;
  } const cases[] = {
      {"QLIO:Stereo Side-Chain", {"SL", "SR"}, {1, 2, 3, 4, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 2, 2, 3, 3}, {2, 3, 2, 3, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0}},
      {"QLIO:Mono Side-Chain", {"Key"}, {1, 2, 3, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 1, 2, 2, 3, 3}, {2, 2, 2, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}},
  };
  qel::CAudioPresetBankList banks;
  bool read = false;
  qeltest::useOwnAppDataFolder();
  ASSERT_EQ(qeltest::firstLine(
                qel::loadSharedBankItem(qel::AppDataGlobal, qel::CString("routing-presets-sys"), true, banks, read)),
            "");
  ASSERT_EQ(banks.getCount(), 1);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.preset);
    qel::CAudioPreset const* preset = nullptr;
    for (int i = 0; i < banks[0].getItemCount(); ++i)
      if (qeltest::text(banks[0][i].Name) == c.preset)
        preset = &banks[0][i];
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(qel::CAudioParamRegistry::isRoutingPresetCompatible(preset->Items, false, true));

    Instance inst;
    ASSERT_TRUE(inst.ok);
    qel::CAudioWrapper& core = inst.core;
    std::unique_ptr<qel::CAudioParamInfo> sc, mute;
    withSidechain(inst, sc, mute);
    // Stored by routing presets, as a description with a side chain has them.
    sc->IsStorable = mute->IsStorable = true;
    {
      qel::CSyncKeeper keep(core.ChannelLabelSync);
      core.LabelsKnown = true;
    }
    auto* registry =
        dynamic_cast<qel::CAudioParamRegistry*>(core.RootObject->findObject(qel::CString("plugin.param-registry-io")));
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(qeltest::firstLine(registry->activatePreset(*preset, nullptr, false, -1)), "");
    EXPECT_EQ(ints(inst, "in-routing"), c.in);
    EXPECT_EQ(ints(inst, "out-routing"), c.out);
    EXPECT_EQ(ints(inst, "grouping"), c.grouping);
    EXPECT_EQ(ints(inst, "sidechain"), c.sidechain);
    EXPECT_EQ(ints(inst, "sidechain-mute"), c.mute);
    EXPECT_EQ(ints(inst, "ms-pairs"), Ints(8, 0));

    // Automatic: a host of that layout keeps it, one without the side chain replaces it.
    hostLabels(inst, {"L", "R"}, c.side);
    EXPECT_EQ(ints(inst, "in-routing"), c.in);
    EXPECT_EQ(ints(inst, "sidechain"), c.sidechain);
    hostLabels(inst, {"L", "R"});
    EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ints(inst, "sidechain-mute"), Ints(8, 0));
  }
}

TEST(PluginRouting, ARoutingTheUserChangedIsNeverTouched) {
  struct Case {
    char const* what;
    void (*edit)(Instance&);
  };
  Case const cases[] = {
      {"swapped inputs", [](Instance& i) { setInts(i, "in-routing", {2, 1, 0, 0, 0, 0, 0, 0}); }},
      {"an output moved", [](Instance& i) { setInts(i, "out-routing", {1, 3, 0, 0, 0, 0, 0, 0}); }},
      {"a channel regrouped", [](Instance& i) { setInts(i, "grouping", {0, 0, 1, 1, 2, 2, 3, 2}); }},
      {"group 0 renamed", [](Instance& i) { setText(i, "group-names", 0, "Drums"); }},
      {"group 3 renamed", [](Instance& i) { setText(i, "group-names", 3, "G-3"); }},
      {"a mid/side pair", [](Instance& i) { setInts(i, "ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0}); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Instance inst;
    ASSERT_TRUE(inst.ok);
    hostLabels(inst, {"L", "R"});
    c.edit(inst);
    Ints const in = ints(inst, "in-routing"), out = ints(inst, "out-routing"), grouping = ints(inst, "grouping");
    Texts const groups = texts(inst, "group-names");
    // Neither a new layout nor a preset's refresh changes anything from here on.
    hostLabels(inst, {"1", "2", "3", "4", "5", "6"});
    inst.core.updateRouting(false, nullptr, nullptr);
    EXPECT_EQ(ints(inst, "in-routing"), in);
    EXPECT_EQ(ints(inst, "out-routing"), out);
    EXPECT_EQ(ints(inst, "grouping"), grouping);
    EXPECT_EQ(texts(inst, "group-names"), groups);
    EXPECT_EQ(texts(inst, "in-channel-names"), (Texts{"L", "R"}));
  }
}

TEST(PluginRouting, OtherAutomaticGroupNamesAreRecognisedAndReplaced) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  hostLabels(inst, {"L", "R"});
  setText(inst, "group-names", 0, "ALL CH");
  setText(inst, "group-names", 1, "G2");
  setText(inst, "group-names", 2, "3");
  hostLabels(inst, {"M"});
  EXPECT_EQ(texts(inst, "group-names"), autoGroups("MONO"));
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PluginRouting, OnlyAnArmedCoreRefreshesAfterAPreset) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  {
    qel::CSyncKeeper keep(core.ChannelLabelSync);
    core.MainInputLabels.add(qel::CString("Mono"));
    core.LabelsKnown = true;
  }
  // No host update yet: a preset's refresh leaves the description's routing.
  core.updateRouting(false, nullptr, nullptr);
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(texts(inst, "group-names")[0], "1");
  core.updateRouting(true, nullptr, nullptr);
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
  // Armed, a preset that brings back a stereo routing is refreshed within its undo step.
  setInts(inst, "in-routing", {1, 2, 0, 0, 0, 0, 0, 0});
  setInts(inst, "out-routing", {1, 2, 0, 0, 0, 0, 0, 0});
  qel::CAudioParamUndoData step;
  core.updateRouting(false, &step, nullptr);
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(texts(inst, "group-names")[0], "MONO");
  EXPECT_GT(step.getItemCount(), 0);
  // The registry asks for the refresh itself: a factory preset ends with the mono routing.
  core.ParamRegistry->activateFactoryPreset(0);
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "out-routing"), (Ints(8, 1))); // the mono input on every output
  EXPECT_EQ(texts(inst, "group-names")[0], "MONO");
  // So does the routing presets' own registry: "Default Stereo" is the automatic routing, so on a
  // mono input it plays the mono routing, as a restore of it would.
  qel::CAudioPresetBankList banks;
  bool read = false;
  qeltest::useOwnAppDataFolder();
  ASSERT_EQ(qeltest::firstLine(
                qel::loadSharedBankItem(qel::AppDataGlobal, qel::CString("routing-presets-sys"), true, banks, read)),
            "");
  ASSERT_GT(banks.getCount(), 0);
  ASSERT_GT(banks[0].getItemCount(), 0);
  ASSERT_EQ(qeltest::text(banks[0][0].Name), "QLIO:Default Stereo");
  auto* routing =
      dynamic_cast<qel::CAudioParamRegistry*>(core.RootObject->findObject(qel::CString("plugin.param-registry-io")));
  ASSERT_NE(routing, nullptr);
  ASSERT_EQ(qeltest::firstLine(routing->activatePreset(banks[0][0], nullptr, false, -1)), "");
  EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ints(inst, "out-routing"), (Ints(8, 1)));
  EXPECT_EQ(texts(inst, "group-names")[0], "MONO");
}

TEST(PluginRouting, ChannelLabelImportIsOneUndoStepAndOnlyWhenNamesDiffer) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  // Without host labels nothing happens.
  int const before = undoSteps(inst);
  core.importChannelLabels();
  EXPECT_EQ(undoSteps(inst), before);
  {
    qel::CSyncKeeper keep(core.ChannelLabelSync);
    core.MainInputLabels.add(qel::CString("Left"));
    core.MainInputLabels.add(qel::CString("Right"));
    core.SidechainInputLabels.add(qel::CString("Key"));
  }
  core.importChannelLabels();
  std::string name;
  EXPECT_EQ(undoSteps(inst, &name), before + 1);
  EXPECT_EQ(name, "Channel label import");
  EXPECT_EQ(texts(inst, "in-channel-names"), (Texts{"Left", "Right", "Key"}));
  // The same names again: no step.
  core.importChannelLabels();
  EXPECT_EQ(undoSteps(inst), before + 1);
  // Undoing the step gives the description's names back.
  int position = 0;
  qel::CStructArray<qel::CString, 32> names;
  core.InterfaceBase->getUndoHistory(names, position);
  core.InterfaceBase->setUndoHistoryPos(position - 1, false);
  EXPECT_EQ(texts(inst, "in-channel-names")[0], "L");
}

namespace {

// What the routing tables and the delay of channel group 0 hold, as text.
std::string held(Instance& inst) {
  std::string out;
  for (char const* name : {"in-channel-names", "group-names"}) {
    out += name + std::string(":");
    for (auto const& t : texts(inst, name))
      out += " " + t;
    out += "; ";
  }
  for (char const* name : {"in-routing", "out-routing", "grouping", "ms-pairs"}) {
    out += name + std::string(":");
    for (int v : ints(inst, name))
      out += " " + std::to_string(v);
    out += "; ";
  }
  return out + "adelay: " + std::to_string(inst.param("plugin.modMain.modMerivane.adelay"));
}

// The names of the history's steps and the position in it.
std::pair<Texts, int> history(Instance& inst) {
  qel::CStructArray<qel::CString, 32> names;
  int position = 0;
  inst.core.InterfaceBase->getUndoHistory(names, position);
  Texts out;
  for (int i = 0; i < names.getCount(); ++i)
    out.push_back(qeltest::text(names[i]));
  return {out, position};
}

// Whether the processes hold what the main thread holds, after the blocks that take them there.
bool audioAgrees(Instance& inst) {
  std::vector<std::vector<double>> in(1, std::vector<double>(64, 0.0)), out(1, std::vector<double>(64, 0.0));
  for (int i = 0; i < 3; ++i)
    inst.run(in, out);
  inst.core.handleAudioNotices();
  std::set<std::string> const agree = qeltest::agreeing(inst.core.ProcessEnv.paramCollector);
  for (char const* name : {"in-channel-names", "group-names", "in-routing", "out-routing", "grouping"})
    if (agree.count(std::string("plugin.modMain.io-params.") + name) == 0)
      return false;
  return agree.count("plugin.modMain.modMerivane.adelay") == 1;
}

} // namespace

// A preset applied to one group and the master reset bring back an automatic routing on a mono
// host: it is written for the host's layout within the change. A block refused at any point of
// either leaves everything as it was (the values, what plays, the history) or makes the change
// whole, with the mono routing and one undo step that takes it back.
TEST(PluginRouting, AGroupImportOrTheMasterResetRefusedAtAnyBlockIsWholeWithTheHostsRoutingOrNotMade) {
  qeltest::useOwnAppDataFolder();
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(qeltest::firstLine(
                qel::loadSharedBankItem(qel::AppDataGlobal, qel::CString("routing-presets-sys"), true, banks, read)),
            "");
  ASSERT_GT(banks.getCount(), 0);
  ASSERT_GT(banks[0].getItemCount(), 0);
  ASSERT_EQ(qeltest::text(banks[0][0].Name), "QLIO:Default Stereo");
  std::string record;
  {
    qel::CWriteSeqBuffer buffer(256);
    ASSERT_EQ(qeltest::firstLine(banks[0][0].exportData(buffer)), "");
    qel::CByteBuffer bytes;
    buffer.moveToBuffer(bytes);
    record.assign(reinterpret_cast<char const*>(bytes.data()), size_t(bytes.capacity()));
  }

  // Each call answers the error it reports (none: empty).
  struct Case {
    char const* what;
    std::function<std::string(Instance&)> call;
    bool resetsTheDelay;
  } const cases[] = {
      {"Default Stereo into group 0",
       [&record](Instance& inst) -> std::string {
         auto* routing = dynamic_cast<qel::CAudioParamRegistry*>(
             inst.core.RootObject->findObject(qel::CString("plugin.param-registry-io")));
         if (routing == nullptr)
           return "no routing presets' registry";
         qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(record.data()), int(record.size()));
         return qeltest::firstLine(routing->activatePreset(reader, false, 0));
       },
       false},
      {"the master reset",
       [](Instance& inst) -> std::string {
         inst.core.ParamRegistry->activateDefaultPreset();
         return std::string();
       },
       true},
  };
  auto sweep = [](Case const& c) {
    SCOPED_TRACE(c.what);
    // This case's failures alone end its sweep: the next case still runs.
    auto parts = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
    int const partsBefore = parts();
    auto failed = [&] { return parts() > partsBefore; };
    Instance inst(1);
    ASSERT_TRUE(inst.ok);
    hostLabels(inst, {"M"});
    // The user's routing and delay, which the call replaces.
    setInts(inst, "in-routing", {2, 1, 0, 0, 0, 0, 0, 0});
    {
      qel::CAudioParam* delay =
          inst.core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.adelay"));
      ASSERT_TRUE(delay->setSingleElement(5.0, nullptr, nullptr));
    }
    ASSERT_TRUE(audioAgrees(inst));
    std::string const before = held(inst);
    auto const historyBefore = history(inst);
    auto undo = [&inst] {
      auto const h = history(inst);
      inst.core.InterfaceBase->setUndoHistoryPos(h.second - 1, false);
    };

    // With every block given: the mono routing, in one step that undo takes back.
    ASSERT_EQ(c.call(inst), "");
    EXPECT_EQ(ints(inst, "in-routing"), (Ints{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ints(inst, "out-routing"), Ints(8, 1));
    EXPECT_EQ(texts(inst, "group-names"), autoGroups("MONO"));
    EXPECT_EQ(texts(inst, "in-channel-names"), (Texts{"M"}));
    EXPECT_EQ(inst.param("plugin.modMain.modMerivane.adelay"), c.resetsTheDelay ? 0.0 : 5.0);
    EXPECT_TRUE(audioAgrees(inst));
    std::string const whole = held(inst);
    EXPECT_EQ(history(inst).first.size(), historyBefore.first.size() + 1);
    undo();
    ASSERT_EQ(held(inst), before);
    ASSERT_TRUE(audioAgrees(inst));
    if (failed())
      return;

    long refused = 1;
    long made = 0;
    long k = 1;
    for (; refused > 0 && k < 100000; ++k) {
      SCOPED_TRACE("block " + std::to_string(k) + " refused");
      auto const was = history(inst);
      std::string reported;
      {
        qeltest::RefuseBlocks refuse(k);
        try {
          reported = c.call(inst);
        } catch (std::bad_alloc const&) {
          reported = "refused";
        }
        refused = refuse.refused();
      }
      EXPECT_TRUE(audioAgrees(inst)) << "the processes hold other values";
      std::string const now = held(inst);
      if (now == before) {
        EXPECT_GT(refused, 0) << "no block refused, yet nothing changed";
        EXPECT_EQ(history(inst), was) << "a step of a change not made";
      } else {
        ++made;
        EXPECT_EQ(reported, "") << "a change made is reported as failed";
        EXPECT_EQ(now, whole) << "neither as it was nor the whole change";
        // Its one step takes it back (without one, undo would take back the user's edit).
        undo();
        EXPECT_EQ(held(inst), before) << "the step does not take the change back";
        EXPECT_TRUE(audioAgrees(inst));
      }
      if (failed())
        return;
    }
    EXPECT_EQ(refused, 0) << "the sweep did not reach the call's end";
    EXPECT_GT(made, 0);
    std::printf("[ sweep    ] %s: %ld blocks, made whole %ld times\n", c.what, k - 1, made);
  };
  for (Case const& c : cases)
    sweep(c);
}
