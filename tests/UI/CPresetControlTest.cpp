// The preset popups' list and the plug-in control, against the real interface client and an
// in-process audio side: the preset list's two forms on the preset manager's test registry, and
// A/B, copy, reset and the user's default preset on a real parameter registry with real values.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <iterator>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/ParamTestSupport.h"
#include "Other/MessageBytes.h"
#include "Support/ConsoleCapture.h"
#include "Support/TempDir.h"
#include "UI/AppDataFolders.h"
#include "UI/CDynListPresets.h"
#include "UI/CPluginControl.h"
#include "UI/CSharedBanks.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CQuickPresetSelector.h"
#include "UI/ListRig.h"
#include "UI/PresetRig.h"

using presetrig::Names;
using presetrig::preset;
using presetrig::PresetRig;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// Puts the running test's name into the store key, so tests do not read each other's banks. The
// key is also used as a file name, hence the replaced slashes.
std::string testKey(char const* suffix) {
  std::string name = std::string("presets-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  for (char& c : name)
    c = c == '/' ? '-' : c;
  return name;
}

// Writes the banks in their stored form, as another window or process would. The reader has to use
// the same key and the same choice of global or local store, otherwise it finds nothing.
void storeBanks(std::string const& key, qel::CAudioPresetBankList const& banks, bool global) {
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(firstLine(qel::getSharedBankStore(global).setData(CString(key.c_str()), data, nullptr, qel::CAppData::kTagList)), "");
}

// The number beside each name is the state that the test registry reports once this preset is
// activated, so a test can tell from reg().state which preset was chosen.
qel::CAudioPresetBank bank(char const* name, std::vector<std::pair<std::string, int>> const& presets) {
  qel::CAudioPresetBank b;
  b.setName(CString(name));
  for (auto const& p : presets)
    b.Presets.add(preset(p.first, p.second));
  return b;
}

// A routing item: one group of single doubles under the parameter's full name.
qel::CByteBuffer routingItem(char const* fullName, std::vector<double> const& values) {
  qel::CAudioParamChangeData change;
  change.Group = qel::CAudioParamStorage::kLayoutGroup;
  change.ElementCount = int(values.size());
  // The change only points at the caller's numbers, so it has to be handed to the storage while
  // the vector is alive.
  change.Values = values.data();
  qel::CAudioParamStorage store;
  EXPECT_TRUE(store.setElements(change));
  // The item is the full parameter name followed by the stored values. Both are written into one
  // sequence and then flattened into a single buffer, in the order in which they are to be read.
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(out.writeString(CString(fullName)), 0);
  EXPECT_EQ(store.store(out, -1), 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

// Runs preset lists against the test registry, which records what it is asked to do instead of
// changing real parameters. It starts with three programs, the second one current, and two factory
// presets; stored banks are added by each test.
class PresetList : public ::testing::Test {
protected:
  void SetUp() override {
    qeltest::uiAppDataFolders();
    p.reset(new PresetRig);
    // The table is held by pointer because its address is passed to registerCreator: the vector
    // may grow, as in the derived fixture, without moving the table.
    tables.emplace_back(new qel::CObjectHandlers);
    qel::CDynListPresets::registerHandlers(*tables.back());
    // Only a registration that succeeded here is taken back in TearDown, so that a creator
    // registered elsewhere under this tag survives.
    if (CObject::registerCreator(CString("ui:dynlist-presets"), &qel::CDynListPresets::create, tables.back().get()) == 0)
      registered = true;
    reg().programs = {preset("Mrvn:One", 1), preset("Mrvn:Two", 2), preset("Mrvn:Three", 3)};
    reg().factoryPresets = {preset("Mrvn:Init", 10), preset("Mrvn:Wide", 11)};
    reg().currentProgram = 1;
  }
  void TearDown() override {
    // The rig and the objects in it go first, while their creator and handler table still exist.
    p.reset();
    if (registered)
      CObject::Creators.erase(CString("ui:dynlist-presets"));
  }
  presetrig::PresetRegistry& reg() { return *p->registry; }
  qel::CDynListPresets* list(char const* name, uirig::Attrs attrs) {
    // The attributes common to these lists go in front of the test's own, so that they are set
    // before them.
    attrs.insert(attrs.begin(), {{"interface-client", "ui.client"}, {"param-registry", "plugin.param-registry"}, {"is-mid-side", "true"}});
    qel::CDynListPresets* made = p->rig->build<qel::CDynListPresets>(p->rig->ui, "ui:dynlist-presets", name, attrs);
    p->settle();
    return made;
  }
  static Names texts(qel::CDynListPresets* l, int listId) {
    qel::CStructArray<CString, 32> items;
    l->getListItems(listId, items, false);
    Names out;
    for (int i = 0; i < items.getCount(); ++i)
      out.push_back(text(items[i]));
    return out;
  }
  // Chooses a row through the same event the popup sends, then settles so that the message has
  // reached the audio side before the test looks at the registry.
  void choose(qel::CDynListPresets* l, int listId, int index) {
    qel::CAttributeMap params;
    params[CString("list-id")] = listId;
    params[CString("index")] = index;
    EXPECT_EQ(firstLine(l->runEvent(CString("activate-preset"), params)), "");
    p->settle();
  }

  std::unique_ptr<PresetRig> p;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  bool registered = false;
};

} // namespace

// The flat form: system presets, the separator, user presets; the index table on the audio
// side's state.
TEST_F(PresetList, FlatFormIndexTable) {
  std::string const sys = testKey("-sys"), user = testKey("-user");
  qel::CAudioPresetBankList system;
  system.add(bank("", {{"Mrvn:S0", 100}, {"Mrvn:S1", 101}}));
  storeBanks(sys, system, true);
  qel::CAudioPresetBankList users;
  users.add(bank("", {{"Mrvn:U0", 200}, {"Mrvn:U1", 201}}));
  storeBanks(user, users, true);
  qel::CDynListPresets* l = list("flat", {{"store-name", sys}, {"store-name-user", user}, {"is-global-data", "true"}});
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(texts(l, 0), (Names{"S0", "S1", text(qel::CTextWrapper::SeparatorLine), "U0", "U1"}));
  // List -1 stands for the root and leads to list 0. In the flat form the rows have no list below
  // them, hence -1.
  EXPECT_EQ(l->getSubListId(-1, 0), 0);
  EXPECT_EQ(l->getSubListId(0, 1), -1);

  // Row 2 is the separator, 5 lies behind the last row and -1 is no row. User rows are counted
  // after the system presets and the separator: row 3 is user preset 3 - 2 - 1 = 0, whose state is
  // 200.
  struct Case {
    int index;
    int state; // the audio side's state after the choice (-7: unchanged)
  } const cases[] = {{0, 100}, {1, 101}, {2, -7}, {3, 200}, {4, 201}, {5, -7}, {-1, -7}};
  for (auto const& c : cases) {
    // -7 belongs to no preset here, so finding it afterwards means that nothing was activated.
    reg().state = -7;
    choose(l, 0, c.index);
    EXPECT_EQ(reg().state, c.state) << "index " << c.index;
  }

  // No system bank at all: user presets are still chosen (the separator is at 0).
  qel::CDynListPresets* userOnly =
      list("user-only", {{"store-name", testKey("-none")}, {"store-name-user", user}, {"is-global-data", "true"}});
  EXPECT_EQ(texts(userOnly, 0), (Names{text(qel::CTextWrapper::SeparatorLine), "U0", "U1"}));
  reg().state = -7;
  // The separator is at row 0, so row 2 is user preset 2 - 0 - 1 = 1, with state 201.
  choose(userOnly, 0, 2);
  EXPECT_EQ(reg().state, 201);

  // No user presets: no separator.
  qel::CDynListPresets* systemOnly = list("system-only", {{"store-name", sys}, {"is-global-data", "true"}});
  EXPECT_EQ(texts(systemOnly, 0), (Names{"S0", "S1"}));
}

TEST_F(PresetList, RoutingFormShowsSideChainPresetsDisabled) {
  std::string const sys = testKey("-sys");
  qel::CAudioPresetBankList system;
  qel::CAudioPresetBank b = bank("", {{"Mrvn:Stereo", 1}, {"Mrvn:Side", 2}});
  // Only the second preset carries a routing item. The first has none and therefore stays
  // selectable under the compatibility check.
  b[1].Items[CString("sidechain")] = routingItem("audio.modMain.io-params.sidechain", {0, 1, 3, 2});
  system.add(b);
  storeBanks(sys, system, true);
  qel::CDynListPresets* l = list("routing", {{"store-name", sys}, {"store-name-user", testKey("-user")}, {"is-global-data", "true"},
                                             {"is-check-routing-compatibility", "true"}});
  EXPECT_EQ(texts(l, 0), (Names{"Stereo", "(n/a) Side"}));
  EXPECT_TRUE(l->readItemData(0, 1).IsDisabled);
  EXPECT_FALSE(l->readItemData(0, 0).IsDisabled);
  reg().state = -7;
  // A disabled row must be refused on activation too, not just drawn as disabled; the state stays
  // at -7.
  choose(l, 0, 1);
  EXPECT_EQ(reg().state, -7);
}

TEST_F(PresetList, TwoLevelForm) {
  std::string const sys = testKey("-sys");
  qel::CAudioPresetBankList system;
  system.add(bank("Mine", {{"Mrvn:M0", 300}}));
  // Stored without the global flag because the list below does not set is-global-data.
  storeBanks(sys, system, false);
  qel::CDynListPresets* l = list("banks", {{"store-name", sys}, {"is-show-banks", "true"}});
  EXPECT_EQ(texts(l, 0), (Names{"Session Bank", "Factory ROM", "Mine"}));
  EXPECT_EQ(l->getSubListId(-1, 0), 0);
  // A bank's own list is its row plus one: row 2 leads to list 3. Lists 1 and 2 are the registry's
  // programs and factory presets, and the stored banks follow from 3.
  EXPECT_EQ(l->getSubListId(0, 2), 3);
  EXPECT_EQ(texts(l, 1), (Names{"One", "Two", "Three"}));
  // The current program is marked in the program list, while the factory list has no active row at
  // this point.
  EXPECT_EQ(l->getActiveItem(1), 1);
  EXPECT_EQ(l->getActiveItem(2), -1);
  EXPECT_EQ(texts(l, 2), (Names{"Init", "Wide"}));
  EXPECT_EQ(texts(l, 3), (Names{"M0"}));
  // An unknown list id gives one disabled row with a message instead of an empty list or a
  // failure.
  EXPECT_EQ(texts(l, 9), (Names{"Invalid list identifier 9"}));
  EXPECT_TRUE(l->readItemData(9, 0).IsDisabled);

  choose(l, 1, 2);
  choose(l, 2, 1);
  choose(l, 3, 0);
  // Each kind of list takes its own way to the audio side: a program by number, a factory preset
  // by number, and a stored bank's preset by its content.
  EXPECT_EQ(reg().calls, (std::vector<std::string>{"program 2", "factory 1", "activate Mrvn:M0 group -1"}));

  // A program renamed (as the preset manager does) shows after the next report.
  reg().setPresetName(0, CString("First"), nullptr);
  p->settle();
  EXPECT_EQ(texts(l, 1), (Names{"First", "Two", "Three"}));
  // Row 2 is active because the first choice above switched to program 2.
  EXPECT_EQ(l->getActiveItem(1), 2);

  // A bank added by a window shows without rebuilding the list.
  system.add(bank("More", {}));
  // Rewriting the whole item is enough: the existing list object follows the store and has the new
  // bank after settling.
  storeBanks(sys, system, false);
  p->settle();
  EXPECT_EQ(texts(l, 0), (Names{"Session Bank", "Factory ROM", "Mine", "More"}));
}

// ---------------------------------------------------------------------------------------------
// The plug-in control on a real registry

namespace {

// A preset of real parameter items: each a double under the parameter's description name.
qel::CAudioPreset realPreset(char const* name, std::vector<std::pair<char const*, double>> const& values) {
  qel::CAudioPreset p;
  p.Name = CString(name);
  for (auto const& v : values) {
    // The item's key is the short name, while the name inside is the full one with the audio
    // prefix. The registry maps its plugin prefix to audio, so this has to match the parameters
    // defined as plugin.modMain.a and plugin.modMain.b.
    std::string const full = std::string("audio.modMain.") + v.first;
    p.Items[CString(v.first)] = routingItem(full.c_str(), {v.second});
  }
  return p;
}

// Puts the plug-in control in front of a real parameter registry, so that its events end in
// changed values of two parameters, a and b. The registry reads its factory bank from a file in a
// temporary folder; the user's default preset lives in the local application data and outlasts a
// single test, so SetUp empties it first.
class PluginControl : public ::testing::Test {
protected:
  void SetUp() override {
    qeltest::uiAppDataFolders();
    writeDefault(qel::CByteBuffer()); // no user's default preset
    // Both tags have to be known before the rig builds objects from them.
    reg("audio:param-registry", &qel::CAudioParamRegistry::create, &CObject::registerHandlers);
    reg("ui:plugin-control", &qel::CPluginControl::create, &qel::CPluginControl::registerHandlers);
    rig.reset(new uirig::Rig);
    qel::CAudioPresetBank bank;
    bank.setName(CString("Factory ROM"));
    bank.Presets.add(realPreset("Mrvn:One", {{"a", 1}, {"b", 1}}));
    bank.Presets.add(realPreset("Mrvn:Two", {{"a", 2}, {"b", 2}}));
    std::string const file = folder.path() + "/bank.cbf";
    // The bank goes through a real file because the registry is given its path as an attribute
    // when it is built.
    ASSERT_EQ(firstLine(bank.save(CString(file.c_str()))), "");
    registry = rig->build<qel::CAudioParamRegistry>(rig->inst.plugin, "audio:param-registry", "param-registry",
                                                    {{"hierarchy", "plugin.modMain"},
                                                     {"def-name-remap", "plugin=audio"},
                                                     {"is-master", "true"},
                                                     {"id", "Mrvn"},
                                                     {"file", file},
                                                     {"param-collector", "^param-collector"},
                                                     {"param-undo", "^interface-base"}});
    rig->define("plugin.modMain.a", "a", {{0}}, 0.0, 100.0);
    rig->define("plugin.modMain.b", "b", {{0}}, 0.0, 100.0);
    // The registry is enabled after both parameters are defined, and the chunk that follows lets
    // the audio side run once before a test begins.
    rig->inst.collector->enableRegistries();
    rig->inst.runChunk();
  }
  void TearDown() override {
    // Objects built from the tags are destroyed before the tags are removed from the creators. The
    // registry pointer belongs to the rig and is invalid from here on.
    rig.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
  }
  // Fills the handler table first and then registers the creator with it. The tag is remembered
  // only on success, so that TearDown does not remove a registration made by others.
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
  // Writes the user's default preset the way the application stores it. An empty buffer stands for
  // having no default.
  static void writeDefault(qel::CByteBuffer const& bytes) {
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), bytes, nullptr, qel::CAppData::kTagPreset)), "");
  }
  // Gives the flat record of a preset, which is the content of the default-preset item before the
  // store packs it.
  static qel::CByteBuffer recordOf(qel::CAudioPreset const& p) {
    qel::CWriteSeqBuffer out(256);
    EXPECT_EQ(p.exportData(out), 0);
    qel::CByteBuffer flat;
    out.moveToBuffer(flat);
    return flat;
  }
  qel::CPluginControl* control(char const* name) {
    qel::CPluginControl* made = rig->build<qel::CPluginControl>(
        rig->ui, "ui:plugin-control", name, {{"interface-client", "ui.client"}, {"param-registry", "plugin.param-registry"}});
    // The control gets its connection to the registry and any stored default through messages, so
    // these have to be delivered before it is examined.
    rig->loop.runUntilIdle();
    return made;
  }
  // The order matters: the event queues messages, the loop carries them to the audio side, and the
  // chunk then applies the changes to the values. Without the last step value() could still read
  // the old ones.
  void run(qel::CPluginControl* c, char const* event) {
    EXPECT_EQ(firstLine(c->runEvent(CString(event))), "") << event;
    rig->loop.runUntilIdle();
    rig->inst.runChunk();
  }
  // An edit on the audio side, as a knob's change would make it.
  void edit(char const* name, double to) {
    std::string const full = std::string("plugin.modMain.") + name;
    rig->inst.param(full.c_str())->setElements(qeltest::change(0, 0, {to}, true), nullptr, qeltest::queued());
  }
  double value(char const* name) {
    std::string const full = std::string("plugin.modMain.") + name;
    return rig->audioValue(full.c_str(), 0, 0);
  }

  qeltest::TempDir folder;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  std::unique_ptr<uirig::Rig> rig;
  qel::CAudioParamRegistry* registry = nullptr;
};

} // namespace

TEST_F(PluginControl, ABCopyAndResetChangeTheRealValues) {
  qel::CPluginControl* c = control("plugin-control");
  ASSERT_NE(c, nullptr);
  // An id other than -1 shows that the control has been accepted as a listener of the registry.
  EXPECT_NE(c->getRegistryListenerId(), -1);
  EXPECT_FALSE(c->hasDefault()); // a first start sends no default preset
  // A and B: the state at a swap is kept as the other state; two swaps return to where they began.
  edit("a", 40);
  // The first swap keeps a = 40 and goes to the other state, where a is then set to 50. The next
  // swap keeps 50 and brings back 40, and from then on the two alternate.
  run(c, "on-ab");
  edit("a", 50);
  run(c, "on-ab");
  EXPECT_EQ(value("a"), 40);
  run(c, "on-ab");
  EXPECT_EQ(value("a"), 50);
  run(c, "on-ab");
  EXPECT_EQ(value("a"), 40);

  // Copy makes the two states equal: a swap then changes nothing.
  edit("b", 30);
  run(c, "on-copy");
  run(c, "on-ab");
  EXPECT_EQ(value("a"), 40);
  EXPECT_EQ(value("b"), 30);

  // Reset loads the default: the one the user set, once it is written.
  writeDefault(recordOf(realPreset("Mrvn:Mine", {{"a", 6}, {"b", 7}})));
  // Writing the item is all it takes: the control hears of it from the store while the loop runs,
  // without any call on the control itself.
  rig->loop.runUntilIdle();
  ASSERT_TRUE(c->hasDefault());
  EXPECT_EQ(text(c->getDefaultPreset()->Name), "Mrvn:Mine");
  run(c, "on-reset");
  EXPECT_EQ(value("a"), 6);
  EXPECT_EQ(value("b"), 7);
}

TEST_F(PluginControl, TheDefaultReachesEveryControlAndADamagedItemKeepsIt) {
  qel::CPluginControl* one = control("one");
  qel::CPluginControl* two = control("two");
  writeDefault(recordOf(realPreset("Mrvn:Mine", {{"a", 9}})));
  rig->loop.runUntilIdle();
  EXPECT_TRUE(one->hasDefault());
  EXPECT_TRUE(two->hasDefault());

  // A damaged item: the previous default stays, and nothing is logged.
  qeltest::ConsoleCapture console;
  // These bytes go through the store properly and are intact as an item; what fails is reading
  // them as a preset. Damage to the stored file itself is covered by the next test.
  writeDefault(qeltest::bufferOf({1, 2, 3}));
  rig->loop.runUntilIdle();
  EXPECT_TRUE(console.lines.empty());
  console.detach();
  ASSERT_TRUE(one->hasDefault());
  EXPECT_EQ(text(one->getDefaultPreset()->Name), "Mrvn:Mine");
  edit("a", 50);
  // The reset is run on the second control, so both are shown to have kept the earlier default:
  // one by its name, the other by the value it loads.
  run(two, "on-reset");
  EXPECT_EQ(value("a"), 9);
}

// A stored default preset that is damaged, by one changed byte or short of its last two bytes
// (part of its check value), is never taken as the default: the control holds none, so the
// audio side plays the factory's first preset, and the hint Reset shows says so. A whole default
// written later brings the usual hint back.
TEST_F(PluginControl, ADamagedDefaultPresetIsRefusedAndResetsHintSaysSo) {
  std::string const path =
      qeltest::uiAppDataFolders().config.path() + "/Quelmar/Audio Plug-Ins/Merivane/default-preset";
  qel::CByteBuffer const record = recordOf(realPreset("Mrvn:Mine", {{"a", 6}}));
  // Packs the record under the default preset's tag, which gives a complete file image that the
  // loop below can damage in two ways.
  qel::CWriteSeqBuffer block(256);
  ASSERT_EQ(block.writeCompressedData(record, qel::CAppData::kTagPreset), 0);
  qel::CByteBuffer whole;
  block.moveToBuffer(whole);
  std::string const wholeBytes(reinterpret_cast<char const*>(whole.data()), size_t(whole.capacity()));
  int row = 0;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "short of its last two bytes" : "one byte changed");
    // Clears what the previous round left, so that the new control has no earlier whole default to
    // fall back on.
    writeDefault(qel::CByteBuffer());
    std::string damaged = wholeBytes;
    if (cut)
      damaged.resize(damaged.size() - 2);
    else
      damaged[damaged.size() / 2] ^= 0x11;
    // Written straight to the file, past the store, because setData would write an intact item.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    qel::CByteBuffer data;
    // The result is ignored; the read lets the store come upon the damaged file before the control
    // is built.
    qel::AppDataLocal.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
    qel::CPluginControl* c = rig->build<qel::CPluginControl>(
        rig->ui, "ui:plugin-control", ("damaged-" + std::to_string(row++)).c_str(),
        {{"interface-client", "ui.client"},
         {"param-registry", "plugin.param-registry"},
         {"reset-hint-default", "usual"},
         {"reset-hint-damaged", "damaged"},
         {"reset-hint", "usual"}});
    rig->loop.runUntilIdle();
    EXPECT_FALSE(c->hasDefault());
    EXPECT_TRUE(c->isDefaultPresetDamaged());
    EXPECT_EQ(text(c->getStringAttribute(CString("reset-hint"))), "damaged");
    writeDefault(record);
    rig->loop.runUntilIdle();
    EXPECT_TRUE(c->hasDefault());
    EXPECT_FALSE(c->isDefaultPresetDamaged());
    EXPECT_EQ(text(c->getStringAttribute(CString("reset-hint"))), "usual");
  }
  // The item and the copies kept of the damaged files lie in the shared data folder, so they are
  // removed for the sake of the tests that follow.
  writeDefault(qel::CByteBuffer());
  for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    if (entry.path().filename().string().rfind("default-preset.damaged-", 0) == 0)
      std::filesystem::remove(entry.path());
}

// "Set as Default" end to end: a preset manager window on the real registry sets a shared-bank
// preset as the default; every open editor's plug-in control has it at once, and a reset in
// either loads its real values.
TEST(SetAsDefault, FromAWindowReachesEveryEditorAndResetLoadsIt) {
  qeltest::uiAppDataFolders();
  qel::CByteBuffer none;
  // A default left by another test would make the check that the editors start without one fail.
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  PresetRig p(false);
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  for (auto const& row : std::vector<std::tuple<char const*, CObject::TCreate, CObject::TRegisterHandlers>>{
           {"audio:param-registry", &qel::CAudioParamRegistry::create, &CObject::registerHandlers},
           {"ui:plugin-control", &qel::CPluginControl::create, &qel::CPluginControl::registerHandlers}}) {
    tables.emplace_back(new qel::CObjectHandlers);
    std::get<2>(row)(*tables.back());
    if (CObject::registerCreator(CString(std::get<0>(row)), std::get<1>(row), tables.back().get()) == 0)
      tags.push_back(std::get<0>(row));
  }
  // A failed ASSERT returns from the middle of the test, so the tags are taken out by a
  // destructor. It is declared after the vector it refers to and therefore runs while that vector
  // still exists.
  struct Unregister {
    std::vector<std::string>& tags;
    ~Unregister() {
      for (auto const& t : tags)
        CObject::Creators.erase(CString(t.c_str()));
    }
  } unregister{tags};
  uirig::Rig& rig = *p.rig;
  // The real registry takes the name the controls look up, plugin.param-registry. It is given no
  // file, so the only preset with values for a and b comes from the bank stored below.
  rig.build<qel::CAudioParamRegistry>(rig.inst.plugin, "audio:param-registry", "param-registry",
                                      {{"hierarchy", "plugin.modMain"},
                                       {"def-name-remap", "plugin=audio"},
                                       {"is-master", "true"},
                                       {"id", "Mrvn"},
                                       {"param-collector", "^param-collector"},
                                       {"param-undo", "^interface-base"}});
  rig.define("plugin.modMain.a", "a", {{0}}, 0.0, 100.0);
  rig.define("plugin.modMain.b", "b", {{0}}, 0.0, 100.0);
  rig.inst.collector->enableRegistries();
  rig.inst.runChunk();
  auto control = [&](char const* name) {
    return rig.build<qel::CPluginControl>(rig.ui, "ui:plugin-control", name,
                                          {{"interface-client", "ui.client"}, {"param-registry", "plugin.param-registry"}});
  };
  qel::CPluginControl* one = control("editor-one");
  qel::CPluginControl* two = control("editor-two");
  p.settle();
  ASSERT_TRUE(one && two);
  EXPECT_FALSE(one->hasDefault());

  std::string const key = testKey("");
  qel::CAudioPresetBankList banks;
  qel::CAudioPresetBank mine;
  mine.setName(CString("Mine"));
  mine.Presets.add(realPreset("Mrvn:Quiet", {{"a", 6}, {"b", 7}}));
  banks.add(mine);
  // Stored before the window opens, and without the global flag, which matches the window's own
  // attributes.
  storeBanks(key, banks, false);
  PresetRig::Window w = p.window("manager", {{"store-name", key}}, false);
  ASSERT_EQ(w.error, "");
  // The row has to be selected first, since the event below carries no preset and acts on the
  // window's selection.
  ASSERT_EQ(w.presets->click(0), 0);
  p.settle();
  ASSERT_EQ(firstLine(w.manager->runEvent(CString("preset-set-default"))), "");
  p.settle();
  for (qel::CPluginControl* c : {one, two}) {
    ASSERT_TRUE(c->hasDefault()) << text(c->getName());
    EXPECT_EQ(text(c->getDefaultPreset()->Name), "Mrvn:Quiet");
  }

  // Moves a away from the default's 6, so that the value found at the end must come from the
  // reset. It is run in the second editor, though the default was set in the manager window.
  rig.inst.param("plugin.modMain.a")->setElements(qeltest::change(0, 0, {50}, true), nullptr, qeltest::queued());
  EXPECT_EQ(firstLine(two->runEvent(CString("on-reset"))), "");
  p.settle();
  rig.inst.runChunk();
  EXPECT_EQ(rig.audioValue("plugin.modMain.a", 0, 0), 6);
  EXPECT_EQ(rig.audioValue("plugin.modMain.b", 0, 0), 7);
}

// ---------------------------------------------------------------------------------------------
// The quick preset selector

namespace {

// Adds the quick preset selector to the preset list's fixture and keeps the store keys of a system
// and a user list. The title parameter plays the part of the audio side's report of the current
// preset name, from which the selector finds its place in the list.
class QuickSelector : public PresetList {
protected:
  void SetUp() override {
    // The base comes first because it creates the rig and clears the way for further handler
    // tables.
    PresetList::SetUp();
    tables.emplace_back(new qel::CObjectHandlers);
    qel::CQuickPresetSelector::registerHandlers(*tables.back());
    quickRegistered = CObject::registerCreator(CString("ui:quick-preset-selector"), &qel::CQuickPresetSelector::create,
                                               tables.back().get()) == 0;
    sys = testKey("-sys");
    user = testKey("-user");
  }
  void TearDown() override {
    // The base destroys the rig, and with it any selector, before the selector's creator is
    // removed.
    PresetList::TearDown();
    if (quickRegistered)
      CObject::Creators.erase(CString("ui:quick-preset-selector"));
  }
  // Replaces both stored lists at once. Called again while views are open, it acts as a write made
  // elsewhere.
  void stock(std::vector<std::pair<std::string, int>> const& system, std::vector<std::pair<std::string, int>> const& users) {
    qel::CAudioPresetBankList s;
    s.add(bank("", system));
    storeBanks(sys, s, true);
    qel::CAudioPresetBankList u;
    u.add(bank("", users));
    storeBanks(user, u, true);
  }
  // A selector with (or without) its title parameter, built as the description builds one.
  qel::CQuickPresetSelector* selector(char const* name, char const* title, bool withTitle = true, bool xButtons = false) {
    // Built step by step instead of with rig->build, because the title parameter must be added as
    // a child after the attributes are set and before initChilds runs.
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(p->root->addChild(made, CString("ui:quick-preset-selector"), CString(name), false)), "");
    for (auto const& a : std::vector<std::pair<char const*, std::string>>{{"interface-client", "ui.client"},
                                                                         {"is-x-button-allowed", xButtons ? "true" : "false"},
                                                                         {"param-registry", "plugin.param-registry"},
                                                                         {"store-name", sys},
                                                                         {"store-name-user", user},
                                                                         {"is-global-data", "true"},
                                                                         {"forced-title-filter", "Off*"},
                                                                         {"preset-file-ext", "ccf"},
                                                                         {"preset-file-descr", "Quelmar compressed color file"}})
      made->setAttribute(CString(a.first), CString(a.second.c_str()), false);
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    if (withTitle)
      titleParam = p->rig->build<qel::CUIParam>(made, "ui:ui-param", "ui-param-title",
                                                 {{"is-simple-attr", "true"}, {"shared-attribute-value", title}});
    EXPECT_EQ(firstLine(made->initChilds()), "");
    p->settle();
    return dynamic_cast<qel::CQuickPresetSelector*>(made);
  }
  void setTitle(char const* title) {
    titleParam->setAttribute(CString("shared-attribute-value"), CString(title), true);
    p->settle();
  }
  // Returns the error text and leaves the outcome in reg().state. The -7 set beforehand remains if
  // the step chose nothing.
  std::string step(qel::CQuickPresetSelector* s, int by) {
    reg().state = -7;
    std::string err = firstLine(s->selectNextItem(by, true));
    p->settle();
    return err;
  }

  std::string sys, user;
  qel::CUIParam* titleParam = nullptr;
  bool quickRegistered = false;
};

} // namespace

// A damaged user presets file: the list tells of it in a last row that cannot be chosen, with
// the copy it was kept as; the presets read whole before stay in the list and can be chosen.
TEST_F(QuickSelector, ADamagedPresetsFileIsToldInTheList) {
  stock({{"Mrvn:Gray", 100}, {"Mrvn:Blue", 101}}, {{"Mrvn:Mine", 200}});
  std::string const folder = qeltest::uiAppDataFolders().config.path() + "/Quelmar/Audio Plug-Ins/";
  std::string damaged;
  {
    std::ifstream in(folder + user, std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes sure a real file was read, since the next line counts back from its end.
  ASSERT_GT(damaged.size(), 20u);
  // One flipped bit near the end leaves the length right, so the damage has to be found from the
  // content.
  damaged[damaged.size() - 3] ^= 0x40;
  std::ofstream(folder + user, std::ios::binary | std::ios::trunc) << damaged;
  qeltest::ConsoleCapture console;
  qel::CQuickPresetSelector* s = selector("quick", "Gray");
  console.detach();
  ASSERT_NE(s, nullptr);
  std::vector<std::string> kept;
  for (auto const& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(user + ".damaged-", 0) == 0)
      kept.push_back(entry.path().filename().string());
  // Building the selector read the damaged file and kept exactly one copy of it, whose name the
  // row must quote.
  ASSERT_EQ(kept.size(), 1u);
  qel::CStructArray<CString, 32> items;
  s->getListItems(0, items, false);
  Names const rows = uirig::itemsOf(items);
  // The user presets this process read whole before stay; the last row tells of the damage.
  std::string const separator = text(qel::CTextWrapper::SeparatorLine);
  // Two system presets, a separator, one user preset, another separator and the note make six
  // rows.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Names(rows.begin(), rows.begin() + 5), (Names{"Gray", "Blue", separator, "Mine", separator}));
  EXPECT_FALSE(qel::CTextWrapper::getItemEnabled(items[5]));
  EXPECT_NE(rows[5].find("Presets file damaged, kept as '" + kept[0] + "'"), std::string::npos) << rows[5];
  EXPECT_EQ(text(s->getDamagedRow(true)), text(items[5]));
  std::filesystem::remove(folder + kept[0]);
}

// A damaged presets file that was never read whole, then removed: the row goes with it, though
// nothing whole is read in its place.
TEST_F(QuickSelector, TheDamageRowGoesWithTheDamagedFile) {
  stock({{"Mrvn:Gray", 100}}, {});
  std::string const folder = qeltest::uiAppDataFolders().config.path() + "/Quelmar/Audio Plug-Ins/";
  std::string const damaged = testKey("-damaged");
  // The store has not seen this key before, so unlike in the test above there is no earlier whole
  // reading to show in its place.
  std::ofstream(folder + damaged, std::ios::binary | std::ios::trunc) << "damaged beyond reading";
  qeltest::ConsoleCapture console;
  CObject* made = nullptr;
  ASSERT_EQ(firstLine(p->root->addChild(made, CString("ui:quick-preset-selector"), CString("removed"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, std::string>>{
           {"interface-client", "ui.client"}, {"param-registry", "plugin.param-registry"}, {"store-name", sys},
           {"store-name-user", damaged}, {"is-global-data", "true"}})
    made->setAttribute(CString(a.first), CString(a.second.c_str()), false);
  ASSERT_EQ(firstLine(made->init()), "");
  ASSERT_EQ(firstLine(made->initAttrs()), "");
  ASSERT_EQ(firstLine(made->initChilds()), "");
  p->settle();
  auto* s = dynamic_cast<qel::CQuickPresetSelector*>(made);
  ASSERT_NE(s, nullptr);
  std::vector<std::string> kept;
  for (auto const& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(damaged + ".damaged-", 0) == 0)
      kept.push_back(entry.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  qel::CStructArray<CString, 32> items;
  s->getListItems(0, items, false);
  std::string const separator = text(qel::CTextWrapper::SeparatorLine);
  EXPECT_EQ(uirig::itemsOf(items), (Names{"Gray", separator, text(qel::CTextWrapper::NotePrefix) + "Presets file damaged, kept as '" + kept[0] + "'"}));

  std::filesystem::remove(folder + damaged);
  // The popup that opens next finds the file gone; the reload that follows takes the row away.
  s->getListItems(0, items, false);
  p->settle();
  s->getListItems(0, items, false);
  console.detach();
  // The separator goes together with the note, because without user presets nothing is left to
  // separate.
  EXPECT_EQ(uirig::itemsOf(items), (Names{"Gray"}));
  EXPECT_EQ(text(s->getDamagedRow(true)), "");
  std::filesystem::remove(folder + kept[0]);
}

TEST_F(QuickSelector, StepsChoicesAndTitles) {
  stock({{"Mrvn:Gray", 100}, {"Mrvn:Blue", 101}, {"Mrvn:Dark", 102}, {"Mrvn:Light", 103}}, {{"Mrvn:Mine", 200}, {"Mrvn:Last", 201}});
  qel::CQuickPresetSelector* s = selector("quick", "Dark");
  ASSERT_NE(s, nullptr);
  qel::CStructArray<CString, 32> items;
  s->getListItems(0, items, false);
  EXPECT_EQ(uirig::itemsOf(items),
            (Names{"Gray", "Blue", "Dark", "Light", text(qel::CTextWrapper::SeparatorLine), "Mine", "Last"}));
  EXPECT_EQ(text(s->getStringAttribute(CString("title"))), "Dark");

  // The stepping table: the third to the fourth; the last user preset to the first system one;
  // the first system preset back to the last user one; a title not in the list starts from 0.
  EXPECT_EQ(step(s, 1), "");
  EXPECT_EQ(reg().state, 103);
  setTitle("Last");
  // Steps wrap over the six presets with the separator left out: "Last" is at 5, and one further
  // is 0, with state 100. Backwards from 0 leads to 5, with state 201.
  EXPECT_EQ(step(s, 1), "");
  EXPECT_EQ(reg().state, 100);
  setTitle("Gray");
  EXPECT_EQ(step(s, -1), "");
  EXPECT_EQ(reg().state, 201);
  setTitle("Nowhere");
  EXPECT_EQ(step(s, 1), "");
  EXPECT_EQ(reg().state, 101);

  // The extra mouse buttons step where the description allows them.
  auto release = [&](qel::CQuickPresetSelector* on, int xbutton) {
    qel::CAttributeMap params;
    params[CString("xbutton")] = xbutton;
    reg().state = -7;
    EXPECT_EQ(firstLine(on->runEvent(CString("mouse-xbutton-release"), params)), "");
    p->settle();
  };
  setTitle("Blue");
  // This selector was built with is-x-button-allowed set to false, so the button must have no
  // effect.
  release(s, 2);
  EXPECT_EQ(reg().state, -7);
  // Building a second selector replaces titleParam, so the first one is kept and put back for the
  // checks further down.
  qel::CUIParam* const firstTitle = titleParam;
  qel::CQuickPresetSelector* stepping = selector("stepping", "Blue", true, true);
  ASSERT_NE(stepping, nullptr);
  // Button 2 steps back, from "Blue" at 1 to "Gray"; button 1 steps forward, from "Blue" to
  // "Dark".
  release(stepping, 2);
  EXPECT_EQ(reg().state, 100);
  setTitle("Blue");
  release(stepping, 1);
  EXPECT_EQ(reg().state, 102);
  titleParam = firstTitle;
  setTitle("Nowhere");

  // The separator's attributes name the user list at -1: choosing it does nothing.
  qel::CMap<CString, CString> attrs;
  // Row 4 comes right after the four system presets: 4 - 4 - 1 = -1 in the user list.
  ASSERT_EQ(s->getListItemAttrs(0, 4, attrs), 0);
  EXPECT_EQ(text(attrs[CString("selected-list")]), "preset-list-user");
  EXPECT_EQ(text(attrs[CString("selected-index")]), "-1");
  qel::CAttributeMap choice;
  choice[CString("selected-list")] = "preset-list-user";
  choice[CString("selected-index")] = "-1";
  reg().state = -7;
  EXPECT_EQ(firstLine(s->runEvent(CString("popup-result"), choice)), "");
  EXPECT_EQ(reg().state, -7);
  // The index counts within the named list, not over the rows of the popup: 1 is "Last", with
  // state 201.
  choice[CString("selected-index")] = "1";
  EXPECT_EQ(firstLine(s->runEvent(CString("popup-result"), choice)), "");
  EXPECT_EQ(reg().state, 201);

  // The forced title replaces a title matching "Off*" only.
  ASSERT_EQ(s->setAttribute(CString("forced-title"), CString("Custom"), true), 0);
  EXPECT_EQ(text(s->getStringAttribute(CString("title"))), "Nowhere");
  setTitle("Off 2");
  EXPECT_EQ(text(s->getStringAttribute(CString("title"))), "Custom");
  setTitle("Blue");
  EXPECT_EQ(text(s->getStringAttribute(CString("title"))), "Blue");
}

TEST_F(QuickSelector, EqualNamesContinueFromTheLastOneReached) {
  stock({{"Mrvn:A", 1}, {"Mrvn:B", 2}, {"Mrvn:A", 3}, {"Mrvn:C", 4}}, {});
  qel::CQuickPresetSelector* s = selector("quick", "B");
  // From "B" at 1 the step reaches the second "A" at 2, with state 3.
  EXPECT_EQ(step(s, 1), "");
  EXPECT_EQ(reg().state, 3);
  setTitle("A"); // the audio side reports the name of what was chosen
  // The title "A" fits positions 0 and 2. Going on from the one last reached gives "C", with state
  // 4; starting from the first match would lead back to "B", with state 2.
  EXPECT_EQ(step(s, 1), "");
  EXPECT_EQ(reg().state, 4);
}

// Every view of the shared banks follows a write of its items made elsewhere, and stops
// following once released.
TEST_F(QuickSelector, ListsAndSelectorsFollowAWriteOfTheirItemsMadeElsewhere) {
  stock({{"Mrvn:S0", 100}}, {{"Mrvn:U0", 200}});
  // The list and the selector read the same two items independently, so each has to notice the
  // write by itself.
  qel::CDynListPresets* l = list("flat", {{"store-name", sys}, {"store-name-user", user}, {"is-global-data", "true"}});
  qel::CQuickPresetSelector* s = selector("quick", "S0");
  ASSERT_TRUE(l && s);
  auto names = [](qel::CStructArray<CString, 32> const& from) {
    Names out;
    for (int i = 0; i < from.getCount(); ++i)
      out.push_back(text(from[i]));
    return out;
  };
  std::string const separator = text(qel::CTextWrapper::SeparatorLine);
  EXPECT_EQ(texts(l, 0), (Names{"S0", separator, "U0"}));
  EXPECT_EQ(names(s->getSystemNames()), Names{"S0"});
  EXPECT_EQ(names(s->getUserNames()), Names{"U0"});

  // The system list grows and the user list is exchanged in one go; both views must show the new
  // names after settling, without being rebuilt.
  stock({{"Mrvn:S0", 100}, {"Mrvn:S1", 101}}, {{"Mrvn:U1", 201}});
  p->settle();
  EXPECT_EQ(texts(l, 0), (Names{"S0", "S1", separator, "U1"}));
  EXPECT_EQ(names(s->getSystemNames()), (Names{"S0", "S1"}));
  EXPECT_EQ(names(s->getUserNames()), Names{"U1"});

  // Once released, neither object may be reached by the store's notices. The write below would
  // otherwise call into freed memory.
  l->release();
  s->release();
  stock({{"Mrvn:S2", 102}}, {{"Mrvn:U2", 202}}); // nobody listens any more (AddressSanitizer)
  p->settle();
}

TEST_F(QuickSelector, WithoutATitleParameterOrPresets) {
  stock({{"Mrvn:Gray", 100}}, {});
  qel::CQuickPresetSelector* bare = selector("bare", "", false);
  // Without a title parameter there is no title for the filter to be compared with, and the forced
  // title is shown as it is.
  ASSERT_EQ(bare->setAttribute(CString("forced-title"), CString("Colours"), true), 0);
  EXPECT_EQ(text(bare->getStringAttribute(CString("title"))), "Colours");
  // Both ways of choosing, stepping and the popup's result, report the missing parameter as an
  // error instead of activating something.
  EXPECT_EQ(firstLine(bare->selectNextItem(1, true)), "No 'title' parameter.");
  qel::CAttributeMap choice;
  choice[CString("selected-list")] = "preset-list";
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(bare->onPopupResult(choice)), "No 'title' parameter.");

  // An empty combined list: stepping does nothing.
  sys = testKey("-none");
  user = testKey("-none-user");
  qel::CQuickPresetSelector* empty = selector("empty", "Gray");
  EXPECT_EQ(step(empty, 1), "");
  EXPECT_EQ(reg().state, -7);
}

TEST_F(QuickSelector, SavedFileLoadsBackTheSameState) {
  stock({{"Mrvn:Gray", 100}}, {});
  reg().currentProgram = 0;
  // 42 stands for the current sound and is set to 7 after saving, so getting 42 back proves that
  // it came from the file.
  reg().state = 42;
  qel::CQuickPresetSelector* s = selector("quick", "Gray");
  qeltest::TempDir dir;
  qel::CAttributeMap file;
  file[CString("filename")] = "Gray.ccf";
  // The path carries its trailing slash, and the file is expected at path and filename joined
  // together.
  file[CString("path")] = (dir.path() + "/").c_str();
  EXPECT_EQ(firstLine(s->runEvent(CString("perform-save-preset"), file)), "");
  p->settle();
  std::ifstream in(dir.path() + "/Gray.ccf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test here on a short file, because the comparison below takes the first four bytes.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x61, 0x70, 0x72, 0x73}));
  reg().state = 7;
  EXPECT_EQ(firstLine(s->runEvent(CString("perform-load-preset"), file)), "");
  EXPECT_EQ(reg().state, 42);
  // A file that cannot be read is returned to the caller.
  file[CString("filename")] = "missing.ccf";
  EXPECT_NE(firstLine(s->runEvent(CString("perform-load-preset"), file)), "");
}
