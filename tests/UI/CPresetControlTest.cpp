// The preset popups' list and the plug-in control, against the real interface client and an
// in-process audio side: the preset list's two forms on the preset manager's test registry, and
// A/B, copy, reset and the user's default preset on a real parameter registry with real values.

#include <gtest/gtest.h>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/ParamTestSupport.h"
#include "Other/MessageBytes.h"
#include "Support/ConsoleCapture.h"
#include "Support/TempDir.h"
#include "UI/CDynListPresets.h"
#include "UI/CPluginControl.h"
#include "UI/CSharedBanks.h"
#include "UI/PresetRig.h"

using presetrig::Names;
using presetrig::preset;
using presetrig::PresetRig;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

std::string testKey(char const* suffix) {
  std::string name = std::string("presets-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  for (char& c : name)
    c = c == '/' ? '-' : c;
  return name;
}

void storeBanks(std::string const& key, qel::CAudioPresetBankList const& banks, bool global) {
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(firstLine(qel::getSharedBankStore(global).setData(CString(key.c_str()), data, nullptr, qel::CAppData::kTagList)), "");
}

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
  change.Values = values.data();
  qel::CAudioParamStorage store;
  store.setElements(change);
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(out.writeString(CString(fullName)), 0);
  EXPECT_EQ(store.store(out, -1), 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

class PresetList : public ::testing::Test {
protected:
  void SetUp() override {
    qeltest::uiAppDataFolders();
    p.reset(new PresetRig);
    tables.emplace_back(new qel::CObjectHandlers);
    qel::CDynListPresets::registerHandlers(*tables.back());
    if (CObject::registerCreator(CString("ui:dynlist-presets"), &qel::CDynListPresets::create, tables.back().get()) == 0)
      registered = true;
    reg().programs = {preset("Mrvn:One", 1), preset("Mrvn:Two", 2), preset("Mrvn:Three", 3)};
    reg().factoryPresets = {preset("Mrvn:Init", 10), preset("Mrvn:Wide", 11)};
    reg().currentProgram = 1;
  }
  void TearDown() override {
    p.reset();
    if (registered)
      CObject::Creators.erase(CString("ui:dynlist-presets"));
  }
  presetrig::PresetRegistry& reg() { return *p->registry; }
  qel::CDynListPresets* list(char const* name, uirig::Attrs attrs) {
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
  EXPECT_EQ(l->getSubListId(-1, 0), 0);
  EXPECT_EQ(l->getSubListId(0, 1), -1);

  struct Case {
    int index;
    int state; // the audio side's state after the choice (-7: unchanged)
  } const cases[] = {{0, 100}, {1, 101}, {2, -7}, {3, 200}, {4, 201}, {5, -7}, {-1, -7}};
  for (auto const& c : cases) {
    reg().state = -7;
    choose(l, 0, c.index);
    EXPECT_EQ(reg().state, c.state) << "index " << c.index;
  }

  // No system bank at all: user presets are still chosen (the separator is at 0).
  qel::CDynListPresets* userOnly =
      list("user-only", {{"store-name", testKey("-none")}, {"store-name-user", user}, {"is-global-data", "true"}});
  EXPECT_EQ(texts(userOnly, 0), (Names{text(qel::CTextWrapper::SeparatorLine), "U0", "U1"}));
  reg().state = -7;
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
  b[1].Items[CString("sidechain")] = routingItem("audio.modMain.io-params.sidechain", {0, 1, 3, 2});
  system.add(b);
  storeBanks(sys, system, true);
  qel::CDynListPresets* l = list("routing", {{"store-name", sys}, {"store-name-user", testKey("-user")}, {"is-global-data", "true"},
                                             {"is-check-routing-compatibility", "true"}});
  EXPECT_EQ(texts(l, 0), (Names{"Stereo", "(n/a) Side"}));
  EXPECT_TRUE(l->readItemData(0, 1).IsDisabled);
  EXPECT_FALSE(l->readItemData(0, 0).IsDisabled);
  reg().state = -7;
  choose(l, 0, 1);
  EXPECT_EQ(reg().state, -7);
}

TEST_F(PresetList, TwoLevelForm) {
  std::string const sys = testKey("-sys");
  qel::CAudioPresetBankList system;
  system.add(bank("Mine", {{"Mrvn:M0", 300}}));
  storeBanks(sys, system, false);
  qel::CDynListPresets* l = list("banks", {{"store-name", sys}, {"is-show-banks", "true"}});
  EXPECT_EQ(texts(l, 0), (Names{"Session Bank", "Factory ROM", "Mine"}));
  EXPECT_EQ(l->getSubListId(-1, 0), 0);
  EXPECT_EQ(l->getSubListId(0, 2), 3);
  EXPECT_EQ(texts(l, 1), (Names{"One", "Two", "Three"}));
  EXPECT_EQ(l->getActiveItem(1), 1);
  EXPECT_EQ(l->getActiveItem(2), -1);
  EXPECT_EQ(texts(l, 2), (Names{"Init", "Wide"}));
  EXPECT_EQ(texts(l, 3), (Names{"M0"}));
  EXPECT_EQ(texts(l, 9), (Names{"Invalid list identifier 9"}));
  EXPECT_TRUE(l->readItemData(9, 0).IsDisabled);

  choose(l, 1, 2);
  choose(l, 2, 1);
  choose(l, 3, 0);
  EXPECT_EQ(reg().calls, (std::vector<std::string>{"program 2", "factory 1", "activate Mrvn:M0 group -1"}));

  // A program renamed (as the preset manager does) shows after the next report.
  reg().setPresetName(0, CString("First"), nullptr);
  p->settle();
  EXPECT_EQ(texts(l, 1), (Names{"First", "Two", "Three"}));
  EXPECT_EQ(l->getActiveItem(1), 2);

  // A bank added by a window shows without rebuilding the list.
  system.add(bank("More", {}));
  storeBanks(sys, system, false);
  p->settle();
  EXPECT_EQ(texts(l, 0), (Names{"Session Bank", "Factory ROM", "Mine", "More"}));
}
