#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Audio/AppDataFolder.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/ParamTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CResourceTable.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "Support/RefuseBlocks.h"
#include "Support/TempDir.h"

QEL_DECLARE_RESOURCE_TABLE(qelAudioTestResources);

using namespace qel;

TEST(CAudioParamRegistry, SeparatesIdAndNameAtTheFirstColon) {
  struct Case {
    char const* full;
    char const* id;
    char const* name;
  } const cases[] = {
      {"Mrvn:Default", "Mrvn", "Default"},
      {"Mrvn:A:B", "Mrvn", "A:B"},
      {"No colon", "", "No colon"},
      {":Only name", "", "Only name"},
      {"", "", ""},
  };
  for (auto const& c : cases) {
    CString id("stale");
    CString name("stale");
    CAudioParamRegistry::separateIdAndName(CString(c.full), id, name);
    EXPECT_EQ(qeltest::text(id), c.id) << c.full;
    EXPECT_EQ(qeltest::text(name), c.name) << c.full;
  }
}

namespace {

// A stored item of one group of single doubles, as a parameter exports it.
CByteBuffer routingItem(std::vector<double> const& values) {
  CAudioParamChangeData change;
  change.Group = CAudioParamStorage::kLayoutGroup;
  change.ElementCount = int(values.size());
  change.Values = values.data();
  CAudioParamStorage store;
  EXPECT_TRUE(store.setElements(change));
  CWriteSeqBuffer out(256);
  EXPECT_EQ(qeltest::firstLine(out.writeString(CString("audio.modMain.io-params.x"))), "");
  EXPECT_EQ(qeltest::firstLine(store.store(out, -1)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

} // namespace

TEST(CAudioParamRegistry, RoutingPresetsAreCompatibleUnlessTheyUseAFeatureNotAllowed) {
  CMap<CString, CByteBuffer> plain;
  plain[CString("ms-pairs")] = routingItem({0, 0.4, -0.4, 0});
  plain[CString("sidechain")] = routingItem({0, 1, 2, 3});
  plain[CString("sidechain-mute")] = routingItem({0, 0});
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(plain, false, false));

  CMap<CString, CByteBuffer> midSide = plain;
  midSide[CString("ms-pairs")] = routingItem({1, 1, 0, 0});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(midSide, false, true));
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(midSide, true, false));

  CMap<CString, CByteBuffer> sideChain = plain;
  sideChain[CString("sidechain")] = routingItem({0, 1, 3, 2});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(sideChain, true, false));
  CMap<CString, CByteBuffer> muted = plain;
  muted[CString("sidechain-mute")] = routingItem({0, 1});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(muted, true, false));
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(muted, true, true));

  // Items that do not read as single doubles use nothing.
  CByteBuffer const whole = routingItem({1, 1});
  CByteBuffer damaged;
  std::memcpy(damaged.allocinit(whole.capacity() - 3), whole.data(), size_t(whole.capacity() - 3));
  CMap<CString, CByteBuffer> broken;
  broken[CString("ms-pairs")] = damaged;
  EXPECT_TRUE(CAudioParamRegistry::isRoutingPresetCompatible(broken, false, false));
  EXPECT_FALSE(CAudioParamRegistry::isPresetFeatureUsed(CByteBuffer(), 0));
}

// Values are rounded as they are, however large, and a NaN counts as using the feature: a preset
// that uses mid/side never passes as one that does not.
TEST(CAudioParamRegistry, FeaturesAreReadFromExactlyRoundedValues) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    int feature;
    bool used;
  } const cases[] = {
      {{0, 0.4, -0.4}, 0, false}, {{0, 1e12}, 0, true},    {{-3e9}, 2, true},     {{-0.5}, 0, true},
      {{nan}, 0, true},           {{nan}, 2, true},        {{0, 1.4, 1.6}, 1, false}, {{0, 1, 2, 5e9}, 1, true},
      {{0, 1, nan}, 1, true},     {{0, 1, 2.5}, 1, true},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CAudioParamRegistry::isPresetFeatureUsed(routingItem(c.values), c.feature), c.used)
        << c.feature << " " << c.values.back();
  CMap<CString, CByteBuffer> huge;
  huge[CString("ms-pairs")] = routingItem({0, 4e9});
  EXPECT_FALSE(CAudioParamRegistry::isRoutingPresetCompatible(huge, false, true));
}

// ---------------------------------------------------------------------------------------------
// Registries built by their tag in an instance's parameter side

namespace {

using qeltest::Groups;
using qeltest::firstLine;

class History : public CAudioParamUndo {
public:
  static CObject* create() { return new History(); }
  void reportUndoChange() override { ++reports; }
  std::vector<std::string> names() {
    CStructArray<CString, 32> list;
    int position = 0;
    getUndoHistory(list, position);
    std::vector<std::string> out;
    for (int i = 1; i < list.getCount(); ++i)
      out.push_back(qeltest::text(list[i]) + (i == position ? " <" : ""));
    return out;
  }
  std::atomic<int> reports{0};
};

// Counts the registry's update records by originator.
class RegistryListener : public CUpdateListener {
public:
  explicit RegistryListener(CAudioParamRegistry* registry) { setUpdateNotifier(registry, nullptr); }
  ~RegistryListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override { senders.push_back(data->Originator); }
  std::vector<void const*> senders;
};

CAudioPreset presetOf(char const* name, std::vector<std::pair<char const*, double>> const& values) {
  CAudioPreset preset;
  preset.Name = CString(name);
  for (auto const& v : values) {
    std::vector<double> one{v.second};
    CAudioParamChangeData change;
    change.Group = CAudioParamStorage::kLayoutGroup;
    change.ElementCount = 1;
    change.EndOfGroup = true;
    change.Info = qeltest::doubles();
    change.Values = one.data();
    CAudioParamStorage store;
    EXPECT_TRUE(store.setElements(change));
    CWriteSeqBuffer out(64);
    EXPECT_EQ(firstLine(out.writeString(CString(v.first))), "");
    EXPECT_EQ(firstLine(store.store(out, -1)), "");
    out.moveToBuffer(preset.Items[CString(v.first)]);
  }
  return preset;
}

// The first value of a stored item.
double itemValue(CByteBuffer const& item) {
  CMemoryReader reader(item);
  CString name;
  CAudioParamStorage store;
  store.setInfo(qeltest::doubles());
  EXPECT_EQ(firstLine(reader.readString(name)), "");
  EXPECT_EQ(firstLine(store.load(reader)), "");
  return store.getGroupCount() > 0 && store.getElementCount(0) > 0 ? store.getValues(0)[0] : -1;
}

template <class Record>
CByteBuffer recordBytes(Record const& record) {
  CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(record.exportData(out)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat;
}

// A master registry "Mrvn" over "plugin.modMain" with the history "interface-base", storable
// members "a" and "b" (default 0), a persistent member "p" (default 0), a member "u" that is not
// stored, and the string name parameter "preset-name". Its factory bank is written to a file.
class Registry : public ::testing::Test {
protected:
  Registry() {
    qeltest::useOwnAppDataFolder(); // no user's default preset reaches these instances
    CObject::registerHandlers(handlers[0]);
    CObject::registerHandlers(handlers[1]);
    CObject::registerCreator(CString("audio:param-registry"), &CAudioParamRegistry::create, &handlers[0]);
    CObject::registerCreator(CString("test:history"), &History::create, &handlers[1]);
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(instance.plugin->addChild(made, CString("test:history"), CString("interface-base"), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    history = static_cast<History*>(made);
    history->Collector = instance.collector;
  }
  ~Registry() override {
    CObject::Creators.erase(CString("audio:param-registry"));
    CObject::Creators.erase(CString("test:history"));
  }

  // Writes the factory bank: programs "One" {a 1, b 1}, "Two" {a 2, b 2}, "Three" {a 3}.
  std::string writeBank() {
    CAudioPresetBank bank;
    bank.Name = CString("Mine");
    bank.Presets.add(presetOf("Mrvn:One", {{"a", 1}, {"b", 1}}));
    bank.Presets.add(presetOf("Mrvn:Two", {{"a", 2}, {"b", 2}}));
    bank.Presets.add(presetOf("Mrvn:Three", {{"a", 3}}));
    std::string const path = folder.path() + "/bank.cbf";
    EXPECT_EQ(firstLine(bank.save(CString(path.c_str()))), "");
    return path;
  }

  long build(std::vector<std::pair<char const*, std::string>> const& attrs, CAudioParamRegistry*& out,
             char const* name = "param-registry") {
    CObject* made = nullptr;
    out = nullptr;
    if (long err = instance.plugin->addChild(made, CString("audio:param-registry"), CString(name), false))
      return err;
    out = dynamic_cast<CAudioParamRegistry*>(made);
    for (auto const& attr : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(attr.first), CString(attr.second.c_str()), false)), "");
    if (long err = made->init())
      return err;
    return made->initChilds();
  }

  // The master registry with the members, enabled as the collector does once the instance exists.
  CAudioParamRegistry* master(std::string const& file) {
    CAudioParamRegistry* made = nullptr;
    EXPECT_EQ(firstLine(build({{"hierarchy", "plugin.modMain"},
                               {"def-name-remap", "plugin=audio"},
                               {"is-master", "true"},
                               {"id", "Mrvn"},
                               {"file", file},
                               {"param-collector", "^param-collector"},
                               {"param-undo", "^interface-base"},
                               {"preset-name-param", "plugin.modMain.preset-name"},
                               {"preset-naming", "Master preset"}},
                              made)),
              "");
    a = instance.defined("plugin.modMain.a", {{0}}, qeltest::doubles(), true);
    b = instance.defined("plugin.modMain.b", {{0}}, qeltest::doubles(), true);
    p = instance.defined("plugin.modMain.p", {{0}});
    instance.infos.back()->IsPersistent = true;
    u = instance.defined("plugin.modMain.u", {{0}});
    nameParam = defineName("plugin.modMain.preset-name", "Default");
    instance.defined("plugin.modMain.instance-name", {{0}});
    instance.collector->enableRegistries();
    instance.runChunk();
    return made;
  }

  CAudioParam* defineName(char const* name, char const* defaultText) {
    auto* info = new CAudioParamInfo();
    info->Name = CString(name);
    info->Info.DataType = 1;
    info->IsStorable = true;
    info->IsGlobal = true;
    CAudioParamData map;
    double const key = double(map.addString(CString(defaultText)));
    CAudioParamChangeData change;
    change.Group = CAudioParamStorage::kLayoutGroup;
    change.ElementCount = 1;
    change.EndOfGroup = true;
    change.Info = info->Info;
    change.Values = &key;
    change.Data = &map;
    EXPECT_TRUE(info->DefValues.setElements(change));
    instance.infos.push_back(info);
    CAudioParam* param = instance.param(name);
    param->assignParamInfo(info, nullptr, qeltest::queued());
    return param;
  }

  static double value(CAudioParam* param) {
    auto values = qeltest::groupOf(param->Values, 0);
    return values.empty() ? -1 : values[0];
  }
  // The name parameter's text in a group.
  std::string shownName(int group = 0) {
    CAudioParamSync sync(nameParam, nullptr);
    return qeltest::text(nameParam->getStringElement(group, 0, sync));
  }
  // A parameter's values in groups 0 and 1.
  static std::vector<std::vector<double>> groups(CAudioParam* param) {
    return {qeltest::groupOf(param->Values, 0), qeltest::groupOf(param->Values, 1)};
  }
  // After a chunk, the audio side of both members holds what their values hold in each group given
  // (the audio-side stores are one distribution behind, so a cycle begins first).
  bool audioAgrees(std::initializer_list<int> inGroups = {0, 1}) {
    instance.runChunk();
    instance.collector->beginCycle();
    for (CAudioParam* param : {a, b})
      for (int g : inGroups)
        if (qeltest::groupOf(param->AudioValues, g) != qeltest::groupOf(param->Values, g))
          return false;
    return true;
  }
  // An edit of group 0 as one undo step.
  void edit(CAudioParam* param, double to, char const* step) {
    auto* undo = new CAudioParamUndoData();
    undo->Name = CString(step);
    param->setElements(qeltest::change(0, 0, {to}, true), nullptr, CAudioParamDist(undo, nullptr, false));
    history->addUndoData(undo, nullptr);
  }

  qeltest::TempDir folder;
  qeltest::Instance instance;
  CObjectHandlers handlers[2];
  History* history = nullptr;
  CAudioParam* a = nullptr;
  CAudioParam* b = nullptr;
  CAudioParam* p = nullptr;
  CAudioParam* u = nullptr;
  CAudioParam* nameParam = nullptr;
};

} // namespace

TEST_F(Registry, MembersAreTheParametersBelowThePrefixAndTheDot) {
  CAudioParamRegistry* reg = nullptr;
  ASSERT_EQ(firstLine(build({{"hierarchy", "plugin.modMain"}, {"param-collector", "^param-collector"}}, reg)), "");
  for (char const* name : {"plugin.modMain.modOutGain.gain", "plugin.modMainX.gain", "plugin.modMain", "plugin.other"})
    instance.param(name);
  instance.collector->enableRegistries();
  instance.param("plugin.modMain.later");
  EXPECT_EQ(reg->ParamMap.getCount(), 0); // offered members wait in the pending list
  reg->processParamMap();
  std::vector<std::string> keys;
  for (auto it = reg->ParamMap.begin(); it != reg->ParamMap.end(); ++it)
    keys.push_back(qeltest::text(it.key()));
  EXPECT_EQ(keys, (std::vector<std::string>{"later", "modOutGain.gain"}));
  EXPECT_EQ(reg->getPrefixLength(), 15);
}

TEST_F(Registry, RemapStrings) {
  struct Case {
    char const* remap;
    char const* error;
    int pairs;
  } const cases[] = {
      {"plugin=audio", "", 1},
      {"plugin=audio  x=y", "", 2},
      {"a==b", "", 1},
      {"plugin=", "Invalid remapping string 'plugin=' defined.", 0},
      {"a=b=c", "Invalid remapping string 'a=b=c' defined.", 0},
      {"=a=b=", "", 1}, // empty pieces around the "=" are dropped
  };
  int n = 0;
  for (auto const& c : cases) {
    CAudioParamRegistry* reg = nullptr;
    std::string const name = "r" + std::to_string(++n);
    EXPECT_EQ(firstLine(build({{"def-name-remap", c.remap}, {"param-collector", "^param-collector"}}, reg, name.c_str())),
              c.error)
        << c.remap;
    if (*c.error == 0) {
      EXPECT_EQ(reg->RemapPairs.getCount(), c.pairs) << c.remap;
    }
  }
  CAudioParamRegistry* reg = nullptr;
  EXPECT_EQ(firstLine(build({{"param-collector", "^nothing"}}, reg, "nocollector")),
            "Name attribute 'param-collector' refers to a non-existent object '^nothing' ('plugin.nothing')");
}

TEST_F(Registry, ActivationResetsUntouchedMembersAndIntoDefaultsKeepsTheValues) {
  CAudioParamRegistry* reg = master("");
  edit(a, 4, "a");
  edit(b, 5, "b");
  edit(u, 6, "u");
  CAudioParamDist const dist(nullptr, nullptr, false);
  EXPECT_EQ(firstLine(reg->activatePresetData(presetOf("Mrvn:X", {{"a", 7}}).Items, true, false, dist, -1, -1, false)), "");
  EXPECT_EQ(value(a), 4); // into the group defaults only
  EXPECT_EQ(value(b), 5);
  EXPECT_EQ(firstLine(reg->activatePresetData(presetOf("Mrvn:X", {{"a", 8}}).Items, false, false, dist, -1, -1, false)), "");
  EXPECT_EQ(value(a), 8);
  EXPECT_EQ(value(b), 0); // not in the preset: back to its default elements
  EXPECT_EQ(value(u), 6); // not stored: left alone
  EXPECT_GT(instance.pendingCount(), 0);
  a->resetElement(0, -1, nullptr, dist, false);
  EXPECT_EQ(value(a), 7); // the defaults the first activation gave
}

namespace {

// The stored item with bytes from `offset` on replaced (a stored item of one group of single
// doubles: the name string, then version, element size, data type and group count, then the
// group's element count at 16 bytes into the record and its values after it).
CByteBuffer patched(CByteBuffer const& item, int offset, std::vector<unsigned char> const& bytes) {
  CByteBuffer out;
  unsigned char* to = out.allocinit(item.capacity());
  std::memcpy(to, item.data(), size_t(item.capacity()));
  std::memcpy(to + offset, bytes.data(), bytes.size());
  return out;
}

std::vector<unsigned char> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<unsigned char> le64(double d) {
  uint64_t v = 0;
  std::memcpy(&v, &d, 8);
  std::vector<unsigned char> out;
  for (int i = 0; i < 8; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

// Damaged forms of the item of "b" (key "b": the name string takes 5 bytes, so the record starts
// at 5, its element count at 21 and its first value at 25).
std::vector<std::pair<char const*, CByteBuffer>> damagedItems(CByteBuffer const& whole) {
  CByteBuffer cut;
  std::memcpy(cut.allocinit(whole.capacity() - 3), whole.data(), size_t(whole.capacity() - 3));
  return {
      {"cut inside the value", cut},
      {"2^30 elements claimed", patched(whole, 21, le32(1u << 30))},
      {"a negative element count", patched(whole, 21, le32(0xffffffffu))},
      {"NaN", patched(whole, 25, le64(std::numeric_limits<double>::quiet_NaN()))},
      {"infinity", patched(whole, 25, le64(-std::numeric_limits<double>::infinity()))},
      {"outside the range", patched(whole, 25, le64(-1e300))},
      {"another element size", patched(whole, 9, le32(2))},
      {"another version", patched(whole, 5, le32(2))},
  };
}

} // namespace

// A preset with one damaged item is refused whole, from a stream or as items: the error comes
// back, no value changes, nothing reaches the audio thread, nothing is renamed or recorded.
TEST_F(Registry, APresetWithOneDamagedItemChangesNothing) {
  CAudioParamRegistry* reg = master(writeBank());
  instance.infos[0]->MinValues.add(0.0); // "a" and "b" take 0 to 100
  instance.infos[0]->MaxValues.add(100.0);
  instance.infos[1]->MinValues.add(100.0);
  instance.infos[1]->MaxValues.add(0.0);
  edit(a, 10, "a edit");
  edit(b, 9, "b edit");
  instance.runChunk();
  CAudioPreset const good = presetOf("Mrvn:X", {{"a", 3}, {"b", 4}});
  for (auto const& damaged : damagedItems(good.Items.find(CString("b")).value())) {
    CAudioPreset preset = good;
    preset.Items[CString("b")] = damaged.second;
    CByteBuffer record = recordBytes(preset);
    CMemoryReader reader(record);
    EXPECT_NE(firstLine(reg->activatePreset(reader, false, -1)), "") << damaged.first;
    EXPECT_NE(firstLine(reg->activatePresetData(preset.Items, false, false, qeltest::queued(), -1, -1, false)), "")
        << damaged.first;
    EXPECT_NE(firstLine(reg->activatePresetData(preset.Items, true, false, qeltest::queued(), -1, -1, false)), "")
        << damaged.first;
    EXPECT_EQ(value(a), 10) << damaged.first;
    EXPECT_EQ(value(b), 9) << damaged.first;
    EXPECT_EQ(instance.pendingCount(), 0) << damaged.first;
    EXPECT_EQ(shownName(), "Default") << damaged.first;
    EXPECT_EQ(qeltest::text(reg->getCurrentProgramName()), "Mrvn:One") << damaged.first;
    EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "b edit <"})) << damaged.first;
  }
  // The group defaults are untouched too: a reset returns to the defaults given at enabling.
  a->resetElement(0, -1, nullptr, qeltest::queued(), false);
  EXPECT_EQ(value(a), 1);
  // The whole preset is taken.
  CByteBuffer record = recordBytes(good);
  CMemoryReader reader(record);
  EXPECT_EQ(firstLine(reg->activatePreset(reader, false, -1)), "");
  EXPECT_EQ(value(b), 4);
}

// Undoing a preset restores every value under the parameters' own names (the descriptions are
// named "audio.modMain..."), and neither the activation nor its undo makes a parameter.
TEST_F(Registry, UndoingAPresetRestoresEveryValueAndCreatesNoParameter) {
  CAudioParamRegistry* reg = master(writeBank());
  edit(a, 10, "a edit");
  int const count = instance.collector->Params.getCount();
  CByteBuffer record = recordBytes(presetOf("Mrvn:Mine", {{"a", 5}, {"b", 6}}));
  CMemoryReader reader(record);
  ASSERT_EQ(firstLine(reg->activatePreset(reader, false, -1)), "");
  EXPECT_EQ(shownName(), "Mine");
  history->setUndoHistoryPos(1, true);
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(value(b), 1);
  EXPECT_EQ(shownName(), "Default");
  history->setUndoHistoryPos(2, true);
  EXPECT_EQ(value(a), 5);
  EXPECT_EQ(value(b), 6);
  EXPECT_EQ(instance.collector->Params.getCount(), count);
  EXPECT_EQ(instance.collector->Params.findNode(CString("audio.modMain.a")), nullptr);
}

// A preset applied to one group changes that group of every member and the name parameter's
// element there, no other group, as one step that undo takes back; the processes hold the same.
TEST_F(Registry, APresetIntoOneGroupChangesThatGroupAloneAsOneStep) {
  CAudioParamRegistry* reg = master(writeBank());
  for (CAudioParam* param : {a, b})
    param->setElements(qeltest::change(1, 0, {3}, true), nullptr, qeltest::queued());
  edit(a, 4, "a edit");
  auto const a0 = groups(a), b0 = groups(b);
  std::string const name0 = shownName();
  CByteBuffer record = recordBytes(presetOf("Mrvn:Loud", {{"a", 9}}));
  CMemoryReader reader(record);
  ASSERT_EQ(firstLine(reg->activatePreset(reader, false, 1)), "");
  EXPECT_EQ(groups(a), (std::vector<std::vector<double>>{{4}, {9}}));
  EXPECT_EQ(groups(b), (std::vector<std::vector<double>>{{1}, {}})); // a group past 0 resets to none
  EXPECT_EQ(shownName(1), "Loud");
  EXPECT_EQ(shownName(), name0);
  EXPECT_TRUE(audioAgrees());
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "Master preset activate (2) <"}));
  history->setUndoHistoryPos(1, true);
  EXPECT_EQ(groups(a), a0);
  EXPECT_EQ(groups(b), b0);
  EXPECT_NE(shownName(1), "Loud");
  EXPECT_TRUE(audioAgrees());
}

// Runs an edit once, from within the staging of an activation: the routing rewrite is the step
// between taking the members' values and making them ready.
class EditWhileStaging : public CAudioRoutingInfoProvider {
public:
  bool rewriteStagedRouting(CAudioStagedValues&) override {
    if (edit) {
      auto run = std::move(edit);
      edit = nullptr;
      run();
      ++ran;
    }
    return true;
  }
  std::function<void()> edit;
  int ran = 0;
};

// A preset applied to group 0 while another group of its members changes (a host's value set from
// its own thread, here made at the point where it would be lost): the other group keeps its change,
// in the values, on the audio side and through the preset's undo and redo.
TEST_F(Registry, APresetIntoOneGroupKeepsAChangeOfAnotherGroupMadeMeanwhile) {
  CAudioParamRegistry* reg = master(writeBank());
  for (CAudioParam* param : {a, b})
    param->setElements(qeltest::change(1, 0, {3}, true), nullptr, qeltest::queued());
  EditWhileStaging hook;
  reg->setRoutingProvider(&hook);
  hook.edit = [this] {
    a->setElements(qeltest::change(1, 0, {5}, true), nullptr, qeltest::queued());
    b->setElements(qeltest::change(1, 0, {6, 7}, true), nullptr, qeltest::queued());
    nameParam->setStringElement(1, 0, CString("Side"), nullptr, nullptr, qeltest::queued());
  };
  auto const a0 = groups(a)[0], b0 = groups(b)[0];
  CByteBuffer record = recordBytes(presetOf("Mrvn:Loud", {{"a", 9}}));
  CMemoryReader reader(record);
  ASSERT_EQ(firstLine(reg->activatePreset(reader, false, 0)), "");
  reg->setRoutingProvider(nullptr);
  ASSERT_EQ(hook.ran, 1);
  using qeltest::Groups;
  EXPECT_EQ(groups(a), (Groups{{9}, {5}}));
  EXPECT_EQ(groups(b), (Groups{{0}, {6, 7}}));
  EXPECT_EQ(shownName(0), "Loud");
  EXPECT_EQ(shownName(1), "Side");
  EXPECT_TRUE(audioAgrees());
  history->setUndoHistoryPos(int(history->names().size()) - 1, true);
  EXPECT_EQ(groups(a), (Groups{a0, {5}}));
  EXPECT_EQ(groups(b), (Groups{b0, {6, 7}}));
  EXPECT_EQ(shownName(1), "Side");
  EXPECT_TRUE(audioAgrees());
  history->setUndoHistoryPos(int(history->names().size()), true);
  EXPECT_EQ(groups(a), (Groups{{9}, {5}}));
  EXPECT_EQ(groups(b), (Groups{{0}, {6, 7}}));
  EXPECT_EQ(shownName(0), "Loud");
  EXPECT_TRUE(audioAgrees());
}

// An undo step that runs an edit once, when it captures the values after the change of a member
// other than `skip`: by then the members before it are made ready, and the edit comes between
// that and their taking their place.
class EditOnCapture : public CAudioParamUndoData {
public:
  void storeNewData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty) override {
    if (edit && name != CString(skip)) {
      auto run = std::move(edit);
      edit = nullptr;
      run();
      ++ran;
    }
    CAudioParamUndoData::storeNewData(name, group, values, asEmpty);
  }
  std::function<void()> edit;
  char const* skip = "";
  int ran = 0;
};

// A preset applied to group 0, or whole, while member `a` gets a description of another layout
// (from another thread, made here at two points: after its values were taken for the change, and
// after its change was made ready): `a` keeps what the new description gave it, on the audio side
// too, and the log says that part of the preset was not applied. The other member takes the
// preset, and the step holds no change of `a`: its undo and redo leave `a` as it is, also once `a`
// has its first description again.
class RegistryRedescribed : public Registry, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(RegistryRedescribed, APresetLeavesAMemberWhoseLayoutChangedMeanwhile) {
  int const group = std::get<0>(GetParam());
  bool const whenReady = std::get<1>(GetParam());
  CAudioParamRegistry* reg = master(writeBank());
  for (CAudioParam* param : {a, b})
    param->setElements(qeltest::change(1, 0, {3}, true), nullptr, qeltest::queued());
  CAudioParamInfo const* first = a->getInfo();
  auto const b0 = groups(b);
  EditWhileStaging hook;
  std::unique_ptr<EditOnCapture> step(new EditOnCapture());
  step->Name = CString("Preset");
  step->skip = "plugin.modMain.a";
  (whenReady ? step->edit : hook.edit) = [this] {
    instance.defined("plugin.modMain.a", {{4, 5}}, qeltest::doubles(2), true);
  };
  reg->setRoutingProvider(&hook);
  qeltest::ConsoleCapture log;
  ASSERT_EQ(firstLine(reg->activatePreset(presetOf("Mrvn:Loud", {{"a", 9}}), step.get(), false, group)), "");
  reg->setRoutingProvider(nullptr);
  log.detach();
  ASSERT_EQ(hook.ran + step->ran, 1);
  history->addUndoData(step.release(), nullptr);
  Groups const kept{{4, 5}, {}};
  Groups const b1 = group == 0 ? Groups{{0}, {3}} : Groups{{0}, {}};
  EXPECT_EQ(groups(a), kept);
  EXPECT_EQ(groups(b), b1);
  EXPECT_EQ(shownName(0), "Loud");
  EXPECT_TRUE(audioAgrees());
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                       "A change of a parameter was not applied: its layout changed meanwhile; it keeps its values."),
            1);
  int const last = int(history->names().size());
  history->setUndoHistoryPos(last - 1, true);
  EXPECT_EQ(groups(a), kept);
  EXPECT_EQ(groups(b), b0);
  EXPECT_TRUE(audioAgrees());
  history->setUndoHistoryPos(last, true);
  EXPECT_EQ(groups(a), kept);
  EXPECT_EQ(groups(b), b1);
  EXPECT_TRUE(audioAgrees());
  // Back in the layout the step would have captured it in, `a` is still none of the step's.
  a->assignParamInfo(first, nullptr, qeltest::queued());
  Groups const described{{0}, {}};
  ASSERT_EQ(groups(a), described);
  history->setUndoHistoryPos(last - 1, true);
  EXPECT_EQ(groups(a), described);
  history->setUndoHistoryPos(last, true);
  EXPECT_EQ(groups(a), described);
  EXPECT_TRUE(audioAgrees());
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryRedescribed,
                         ::testing::Combine(::testing::Values(0, -1), ::testing::Values(false, true)),
                         [](::testing::TestParamInfo<std::tuple<int, bool>> const& when) {
                           return std::string(std::get<0>(when.param) == 0 ? "IntoGroup0" : "Whole") +
                                  (std::get<1>(when.param) ? "AfterTheChangeWasMadeReady" : "AfterTheValuesWereTaken");
                         });

// A stored default preset short of its last two bytes (part of its stream's check value) holds
// its whole record, but is damaged: an instance that starts does not take it, and plays the
// factory bank's first program.
TEST_F(Registry, ADefaultPresetShortOfItsLastBytesIsNotTakenAtStartUp) {
  qeltest::useOwnAppDataFolder();
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), CByteBuffer(), nullptr, CAppData::kTagPreset)), "");
  CWriteSeqBuffer out(256);
  ASSERT_EQ(out.writeCompressedData(recordBytes(presetOf("Mrvn:Saved", {{"a", 6}, {"b", 7}})), CAppData::kTagPreset), 0);
  CByteBuffer block;
  out.moveToBuffer(block);
  std::string const path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/Merivane/default-preset";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(block.data(), 1, size_t(block.capacity() - 2), file);
    std::fclose(file);
  }
  CByteBuffer read;
  AppDataLocal.getData(CString("default-preset"), read, CAppData::kTagPreset, true);
  master(writeBank());
  // The factory bank's first program plays, not the damaged default.
  EXPECT_EQ(value(a), 1);
  EXPECT_EQ(value(b), 1);
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), CByteBuffer(), nullptr, CAppData::kTagPreset)), "");
  std::string const settings = path.substr(0, path.rfind('/') + 1);
  for (std::string const& name : qeltest::entries(settings))
    if (name.rfind("default-preset.damaged-", 0) == 0)
      std::remove((settings + name).c_str());
}

// A program, a bank or the program applied at start-up with one damaged item is not taken.
TEST_F(Registry, ProgramsBanksAndTheStartUpProgramWithADamagedItemAreNotTaken) {
  qeltest::useOwnAppDataFolder();
  CAudioPreset saved = presetOf("Mrvn:Saved", {{"a", 6}, {"b", 7}});
  CByteBuffer const nan = damagedItems(saved.Items[CString("b")])[3].second;
  saved.Items[CString("b")] = nan;
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), recordBytes(saved), nullptr, CAppData::kTagPreset)), "");
  CAudioParamRegistry* reg = master(writeBank());
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), CByteBuffer(), nullptr, CAppData::kTagPreset)), "");
  EXPECT_EQ(value(a), 0); // program 0 was not applied: the descriptions' defaults stay
  EXPECT_EQ(value(b), 0);
  edit(a, 10, "a edit");
  a->resetElement(0, -1, nullptr, qeltest::queued(), false);
  EXPECT_EQ(value(a), 0); // nor were the group defaults taken from it
  edit(a, 10, "a edit");

  RegistryListener listener(reg);
  (*reg->SessionBank)[1].Items[CString("b")] = nan;
  reg->setCurrentProgram(1, this);
  EXPECT_EQ(reg->getCurrentProgram(), 0);
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "a edit <"}));
  EXPECT_TRUE(listener.senders.empty());

  CAudioPresetBank bank;
  bank.Presets.add(presetOf("Mrvn:New one", {{"a", 11}}));
  bank.Presets.add(presetOf("Mrvn:New two", {{"a", 12}}));
  bank.Presets[1].Items[CString("b")] = nan;
  CByteBuffer bytes = recordBytes(bank);
  CMemoryReader reader(bytes);
  EXPECT_NE(firstLine(reg->activateBank(reader, false)), "");
  EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:Saved");
  EXPECT_EQ(qeltest::text(reg->getProgramName(1)), "Mrvn:Two");
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "a edit <"}));
  EXPECT_TRUE(listener.senders.empty());
}

TEST_F(Registry, ProgramsFromTheFactoryBank) {
  {
    CAudioParamRegistry* reg = master("missing.cbf");
    EXPECT_EQ(reg->getProgramCount(), 1);
    EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:Default");
    EXPECT_EQ(qeltest::text(reg->getProgramName(1)), "");
  }
  CResourceReader::registerResources(qelAudioTestResources);
  CAudioParamRegistry* reg = nullptr;
  ASSERT_EQ(firstLine(build({{"hierarchy", "plugin.x"},
                             {"is-master", "true"},
                             {"id", "Mrvn"},
                             {"file", "FactoryROM.cbf"},
                             {"param-collector", "^param-collector"}},
                            reg, "factory")),
            "");
  EXPECT_EQ(reg->getProgramCount(), 11);
  CStructArray<CString, 32> names;
  int current = 7;
  reg->getPresetNames(true, names, current);
  ASSERT_EQ(names.getCount(), 11);
  EXPECT_EQ(qeltest::text(names[0]), "Mrvn:Default");
  EXPECT_EQ(current, -1);
  reg->getPresetNames(false, names, current);
  EXPECT_EQ(names.getCount(), 11);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(qeltest::text(reg->FactoryBank->Name), "Factory ROM");
  EXPECT_EQ(qeltest::text(reg->SessionBank->Name), "Session Bank");
  CWriteSeqBuffer out(64);
  EXPECT_EQ(firstLine(reg->acquirePreset(true, 11, -1, out)), "Invalid preset index 11 specified.");
}

TEST_F(Registry, ProgramSwitchRestoresValuesAndHistory) {
  CAudioParamRegistry* reg = master(writeBank());
  RegistryListener listener(reg);
  EXPECT_EQ(value(a), 1); // program 0 applied by enabling
  EXPECT_EQ(shownName(), "Default");
  EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:One");
  edit(a, 10, "a edit");
  for (int ignored : {0, -1, 3})
    reg->setCurrentProgram(ignored, this);
  EXPECT_TRUE(listener.senders.empty());

  reg->setCurrentProgram(1, this);
  EXPECT_EQ(value(a), 2);
  EXPECT_EQ(value(b), 2);
  EXPECT_EQ(shownName(), "Two");
  EXPECT_EQ(qeltest::text(reg->getProgramName(1)), "Mrvn:Two"); // the reset of the name is the registry's own
  EXPECT_TRUE(history->names().empty());
  edit(b, 20, "b edit");
  reg->setCurrentProgram(0, this);
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(value(b), 1);
  EXPECT_EQ(shownName(), "One");
  EXPECT_EQ(history->names(), std::vector<std::string>{"a edit <"});
  reg->setCurrentProgram(1, this);
  EXPECT_EQ(value(b), 20);
  EXPECT_EQ(history->names(), std::vector<std::string>{"b edit <"});
  EXPECT_EQ(listener.senders, (std::vector<void const*>{this, this, this}));
  EXPECT_EQ(reg->getCurrentProgram(), 1);

  // The host state: the current program with the live values.
  edit(a, 30, "a again");
  CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(reg->acquirePreset(false, -1, -1, out)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  CMemoryReader reader(flat);
  CAudioPreset state;
  ASSERT_EQ(firstLine(state.importData(reader)), "");
  EXPECT_EQ(qeltest::text(state.Name), "Mrvn:Two");
  EXPECT_EQ(itemValue(state.Items[CString("a")]), 30);
}

// A program switch that the system refuses a block at any point is made whole or not at all:
// either the program, its values and its name are current, with the program left keeping the
// values it had, or the program, the values, the name and the history stay; what plays follows.
TEST_F(Registry, AProgramSwitchRefusedAtAnyBlockIsMadeWholeOrNotAtAll) {
  CAudioParamRegistry* reg = master(writeBank());
  edit(a, 10, "a edit");
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    std::string const nameBefore = shownName();
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        reg->setCurrentProgram(1, this);
      } catch (std::bad_alloc const&) {
      }
      refused = refuse.refused();
    }
    if (reg->getCurrentProgram() == 1) {
      EXPECT_EQ(value(a), 2);
      EXPECT_EQ(value(b), 2);
      EXPECT_EQ(shownName(), "Two");
      EXPECT_TRUE(history->names().empty());
      EXPECT_TRUE(audioAgrees({0}));
      reg->setCurrentProgram(0, this);
      ASSERT_EQ(reg->getCurrentProgram(), 0);
    } else {
      EXPECT_EQ(reg->getCurrentProgram(), 0);
      EXPECT_GT(refused, 0) << "no block refused, yet the program did not change";
      EXPECT_EQ(shownName(), nameBefore);
      EXPECT_EQ(history->names(), std::vector<std::string>{"a edit <"});
      EXPECT_TRUE(audioAgrees({0}));
    }
    // The program left keeps the values it had, whichever way the switch went.
    EXPECT_EQ(value(a), 10);
    EXPECT_EQ(value(b), 1);
    EXPECT_EQ(qeltest::text(reg->getProgramName(1)), "Mrvn:Two");
    if (HasFailure())
      break;
  }
}

namespace {

// What other threads may do while a batch of changes is on its way to the pending list, done where
// a member's listener first hears of the batch's change (the member's values changed, its records
// made, the batch not joined yet): the audio thread takes what it can and keeps it to its next
// chunk, with no list of its own to give back for the next pending list; a host's other thread
// queues a change of a parameter of its own. From then on every block that the batch's thread
// asks for is refused, until the call returns (`done`).
class Meanwhile : public CUpdateListener {
public:
  Meanwhile(qeltest::Instance& instance, CAudioParam* member, CAudioParam* other)
      : m_instance(instance), m_other(other) {
    setUpdateNotifier(instance.collector, member);
  }
  ~Meanwhile() override { setUpdateNotifier(nullptr, nullptr); }

  void onUpdate(CUpdateData const*) override {
    if (m_refuse)
      return;
    CAudioParamCollector& c = *m_instance.collector;
    m_taken = c.takePendingEvents();
    EXPECT_TRUE(c.distributeEvents(m_taken));
    {
      CSyncKeeperSpin keep(m_instance.env->spinLock);
      delete c.Spare;
      c.Spare = nullptr;
    }
    std::thread host([this] { m_other->setElements(qeltest::change(0, 0, {42}, true), nullptr, qeltest::queued()); });
    host.join();
    m_refuse.emplace();
  }
  // Ends the refusal and gives the list taken back, as the audio thread's next chunk does; whether
  // the listener ran.
  bool done() {
    bool const ran = m_refuse.has_value();
    m_refuse.reset();
    m_instance.collector->releaseEventList(m_taken);
    m_taken = nullptr;
    return ran;
  }

private:
  qeltest::Instance& m_instance;
  CAudioParam* m_other;
  CAudioEventList* m_taken = nullptr;
  std::optional<qeltest::RefuseBlocks> m_refuse;
};

} // namespace

// A batch of changes (a program, an undo, a master reset) that the audio thread could not take in
// one piece joins the pending list once its members have changed, from its end, where nothing may
// be refused: the room it joins with is there, whatever the audio thread took and another thread
// queued meanwhile and however little memory is left. What plays then follows every member, and
// the other thread's change as well.
TEST_F(Registry, ABatchJoinsThePendingListWholeWhatAnotherThreadQueuedMeanwhile) {
  CAudioParamRegistry* reg = master(writeBank());
  CAudioParam* other = instance.defined("plugin.other", {{0}});
  instance.runChunk();
  struct Case {
    char const* name;
    std::function<void()> ready;
    std::function<void()> call;
    double a, b;
  } const cases[] = {
      {"a program", [] {}, [&] { reg->setCurrentProgram(1, this); }, 2, 2},
      {"an undo", [&] { edit(a, 10, "a edit"); }, [&] { history->setUndoHistoryPos(int(history->names().size()) - 1, false); },
       2, 2},
      // Back to the first program's values, which stand for the default here.
      {"a master reset", [&] { edit(a, 10, "a edit"); edit(b, 11, "b edit"); }, [&] { reg->activateDefaultPreset(); }, 1,
       1},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    row.ready();
    other->setElements(qeltest::change(0, 0, {0}, true), nullptr, qeltest::queued());
    instance.runChunk();
    {
      Meanwhile meanwhile(instance, a, other);
      row.call();
      ASSERT_TRUE(meanwhile.done()) << "the member heard nothing";
    }
    EXPECT_EQ(value(a), row.a);
    EXPECT_EQ(value(b), row.b);
    EXPECT_TRUE(audioAgrees({0})) << "the audio side lost the batch's records";
    EXPECT_EQ(qeltest::groupOf(other->AudioValues, 0), std::vector<double>{42}) << "the other thread's change was lost";
  }
}

// A rename of the current program that the system refuses a block at any point is made with its
// undo step or not at all: the name shown, the program's name in the bank (what the host lists)
// and the history change together, and the step recorded undoes the rename.
TEST_F(Registry, ARenameRefusedAtAnyBlockIsMadeWithItsUndoStepOrNotAtAll) {
  CAudioParamRegistry* reg = master(writeBank());
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    std::string const shownBefore = shownName();
    std::string const listedBefore = qeltest::text(reg->getProgramName(0));
    std::vector<std::string> const historyBefore = history->names();
    // Longer than a string holds in itself: the bank's copy of it asks for a block too.
    std::string const renamed = "Renamed after a long day " + std::to_string(k);
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        reg->setPresetName(0, CString(renamed.c_str()), this);
      } catch (std::bad_alloc const&) {
      }
      refused = refuse.refused();
    }
    if (shownName() == renamed) {
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:" + renamed);
      std::vector<std::string> const names = history->names();
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.back(), "Program name change <");
      int const position = int(names.size());
      history->setUndoHistoryPos(position - 1, false);
      EXPECT_EQ(shownName(), shownBefore);
      history->setUndoHistoryPos(position, false);
      EXPECT_EQ(shownName(), renamed);
    } else {
      EXPECT_GT(refused, 0) << "no block refused, yet the program was not renamed";
      EXPECT_EQ(shownName(), shownBefore);
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), listedBefore);
      EXPECT_EQ(history->names(), historyBefore);
    }
    if (HasFailure())
      break;
  }
}

// A rename of a program that is not the current one is whole too: the program list shows the new
// name or the old one, and nothing else changes.
TEST_F(Registry, ARenameOfAnotherProgramRefusedAtAnyBlockIsMadeOrNotAtAll) {
  CAudioParamRegistry* reg = master(writeBank());
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    std::string const listedBefore = qeltest::text(reg->getProgramName(2));
    std::string const renamed = "Renamed after a long day " + std::to_string(k);
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        reg->setPresetName(2, CString(renamed.c_str()), this);
      } catch (std::bad_alloc const&) {
      }
      refused = refuse.refused();
    }
    std::string const listed = qeltest::text(reg->getProgramName(2));
    if (listed != "Mrvn:" + renamed) {
      EXPECT_GT(refused, 0) << "no block refused, yet the program was not renamed";
      EXPECT_EQ(listed, listedBefore);
    }
    EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:One");
    EXPECT_EQ(shownName(), "Default");
    EXPECT_TRUE(history->names().empty());
    if (HasFailure())
      break;
  }
}

// A preset applied to the current program takes its values, the name shown and the program's name
// in the list together, whichever block is refused: or none of them.
TEST_F(Registry, APresetRefusedAtAnyBlockNamesTheProgramWithItsValuesOrNotAtAll) {
  CAudioParamRegistry* reg = master(writeBank());
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("block " + std::to_string(k) + " refused");
    std::string const shownBefore = shownName();
    std::string const listedBefore = qeltest::text(reg->getProgramName(0));
    double const valueBefore = value(a);
    // Longer each time than the room the program's name has kept: its copy asks for a block.
    std::string const name = "A preset " + std::to_string(k) + std::string(size_t(10 * k), '+');
    CAudioPreset const preset = presetOf(("Mrvn:" + name).c_str(), {{"a", double(100 + k)}});
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        reg->activatePreset(preset, nullptr, false, -1);
      } catch (std::bad_alloc const&) {
      }
      refused = refuse.refused();
    }
    if (value(a) == 100 + k) {
      EXPECT_EQ(shownName(), name);
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:" + name);
    } else {
      EXPECT_GT(refused, 0) << "no block refused, yet the preset was not applied";
      EXPECT_EQ(value(a), valueBefore);
      EXPECT_EQ(shownName(), shownBefore);
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), listedBefore);
    }
    if (HasFailure())
      break;
  }
}

// The name the user types into the name parameter reaches the program list whichever block is
// refused on the way: the typing either fails with the parameter as it was, or the program takes
// the name shown, at once or at the registry's next use. A rename left while another thread held
// the registry is applied as that thread lets go, where nothing may throw; a refused block there
// leaves it for the next use.
TEST_F(Registry, ATypedNameReachesTheProgramListWhicheverBlockIsRefused) {
  CAudioParamRegistry* reg = master(writeBank());
  auto type = [&](std::string const& text) {
    nameParam->setStringElement(0, 0, CString(text.c_str()), nullptr, nullptr, qeltest::queued());
  };
  long refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("registry free, block " + std::to_string(k) + " refused");
    std::string const shownBefore = shownName();
    std::string const listedBefore = qeltest::text(reg->getProgramName(0));
    std::string const typed = "Typed on a long evening " + std::to_string(k);
    bool threw = false;
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        type(typed);
      } catch (std::bad_alloc const&) {
        threw = true;
      }
      refused = refuse.refused();
    }
    if (shownName() == typed) {
      EXPECT_FALSE(threw) << "the typing failed after the parameter took the name";
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:" + typed);
    } else {
      EXPECT_GT(refused, 0) << "no block refused, yet the name was not taken";
      EXPECT_EQ(shownName(), shownBefore);
      EXPECT_EQ(qeltest::text(reg->getProgramName(0)), listedBefore);
    }
    EXPECT_FALSE(reg->HasDeferredName);
    if (HasFailure())
      return;
  }

  refused = 1;
  for (long k = 1; refused > 0; ++k) {
    SCOPED_TRACE("registry held, block " + std::to_string(k) + " refused as it is let go");
    std::string const typed = "Typed while it was held " + std::to_string(k);
    std::optional<CAudioParamRegistry::CRegistryKeeper> held(std::in_place, *reg);
    std::async(std::launch::async, [&] { type(typed); }).get();
    ASSERT_TRUE(reg->HasDeferredName);
    {
      qeltest::RefuseBlocks refuse(k);
      held.reset();
      refused = refuse.refused();
    }
    EXPECT_EQ(shownName(), typed);
    EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:" + typed);
    EXPECT_FALSE(reg->HasDeferredName);
    if (HasFailure())
      return;
  }
}

TEST_F(Registry, RenamingPrograms) {
  CAudioParamRegistry* reg = master(writeBank());
  RegistryListener listener(reg);
  reg->setPresetName(2, CString("Third"), this);
  EXPECT_EQ(qeltest::text(reg->getProgramName(2)), "Mrvn:Third");
  EXPECT_EQ(shownName(), "Default");
  EXPECT_TRUE(history->names().empty());
  reg->setPresetName(0, CString("First"), this);
  EXPECT_EQ(qeltest::text(reg->getCurrentProgramName()), "Mrvn:First");
  EXPECT_EQ(shownName(), "First");
  EXPECT_EQ(history->names(), std::vector<std::string>{"Program name change <"});
  EXPECT_EQ(listener.senders, (std::vector<void const*>{this, this}));

  // The user's text in the name parameter renames the current program; the registry's own
  // changes of the parameter do not come back.
  nameParam->setStringElement(0, 0, CString("Typed"), nullptr, nullptr, qeltest::queued());
  EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:Typed");
  EXPECT_EQ(listener.senders.size(), 3u);
  EXPECT_EQ(listener.senders.back(), reg);

  // While another thread holds the registry, the rename waits for the registry.
  std::promise<void> held, letGo;
  std::future<void> done = std::async(std::launch::async, [&] {
    reg->RegistrySync.acquire();
    held.set_value();
    letGo.get_future().wait();
    reg->RegistrySync.release();
  });
  held.get_future().wait();
  nameParam->setStringElement(0, 0, CString("Later"), nullptr, nullptr, qeltest::queued());
  EXPECT_EQ(qeltest::text(reg->SessionBank->Presets[0].Name), "Mrvn:Typed");
  letGo.set_value();
  done.wait();
  EXPECT_EQ(qeltest::text(reg->getCurrentProgramName()), "Mrvn:Later");
}

TEST_F(Registry, PresetsAndBanksFromStreams) {
  CAudioParamRegistry* reg = master(writeBank());
  RegistryListener listener(reg);
  edit(a, 10, "a edit");

  CByteBuffer routing = recordBytes(presetOf("QLIO:Default Stereo", {{"a", 5}}));
  CMemoryReader refused(routing);
  EXPECT_EQ(firstLine(reg->activatePreset(refused, false, -1)), "Incompatible preset.");
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(history->names(), std::vector<std::string>{"a edit <"});

  CByteBuffer mine = recordBytes(presetOf("Mrvn:Mine", {{"a", 5}}));
  CMemoryReader accepted(mine);
  EXPECT_EQ(firstLine(reg->activatePreset(accepted, false, -1)), "");
  EXPECT_EQ(value(a), 5);
  EXPECT_EQ(value(b), 0);
  EXPECT_EQ(qeltest::text(reg->getCurrentProgramName()), "Mrvn:Mine");
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "Master preset activate <"}));

  // A bank of two programs replaces programs 0 and 1; program 2 is current: nothing is applied.
  reg->setCurrentProgram(2, this);
  listener.senders.clear();
  CAudioPresetBank bank;
  bank.Presets.add(presetOf("Mrvn:New one", {{"a", 11}}));
  bank.Presets.add(presetOf("QLIO:New two", {{"a", 12}}));
  CByteBuffer wrong = recordBytes(bank);
  CMemoryReader wrongReader(wrong);
  EXPECT_EQ(firstLine(reg->activateBank(wrongReader, false)), "Incompatible bank.");
  EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:Mine");
  bank.Presets[1].Name = CString("Mrvn:New two");
  CByteBuffer right = recordBytes(bank);
  CMemoryReader rightReader(right);
  EXPECT_EQ(firstLine(reg->activateBank(rightReader, false)), "");
  EXPECT_EQ(qeltest::text(reg->getProgramName(1)), "Mrvn:New two");
  EXPECT_EQ(value(a), 3);
  EXPECT_EQ(listener.senders, std::vector<void const*>{reg});
  reg->setCurrentProgram(0, this);
  EXPECT_EQ(value(a), 11);
  EXPECT_TRUE(history->names().empty()); // the replaced program lost its history
}

TEST_F(Registry, ExchangingTwiceWithoutAnEditChangesNothing) {
  CAudioParamRegistry* reg = master(writeBank());
  edit(a, 10, "a edit");
  reg->exchangeShadowPreset();
  reg->exchangeShadowPreset();
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(value(b), 1);
  EXPECT_EQ(history->names(), std::vector<std::string>{"a edit <"});

  // An edit, then an exchange, then another brings the edit back with its history.
  edit(b, 20, "b edit");
  reg->exchangeShadowPreset();
  EXPECT_EQ(value(b), 1);
  EXPECT_EQ(history->names(), std::vector<std::string>{"a edit <"});
  reg->exchangeShadowPreset();
  EXPECT_EQ(value(b), 20);
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "b edit <"}));

  // "update", an edit and an exchange return to the state at "update".
  reg->updateShadowPreset();
  edit(a, 40, "a late");
  reg->exchangeShadowPreset();
  EXPECT_EQ(value(a), 10);
  EXPECT_EQ(value(b), 20);
}

TEST_F(Registry, MasterResetReturnsToTheSavedDefault) {
  qeltest::useOwnAppDataFolder();
  CByteBuffer saved = recordBytes(presetOf("Mrvn:Saved", {{"a", 6}, {"b", 7}}));
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), saved, nullptr, CAppData::kTagPreset)), "");
  CAudioParamRegistry* reg = master(writeBank());
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("default-preset"), CByteBuffer(), nullptr, CAppData::kTagPreset)), "");
  EXPECT_TRUE(reg->DefaultLoaded);
  CAudioParamRegistry* without = nullptr;
  ASSERT_EQ(firstLine(build({{"is-master", "true"}, {"param-collector", "^param-collector"}}, without, "without")), "");
  EXPECT_FALSE(without->DefaultLoaded);
  EXPECT_EQ(qeltest::text(reg->getProgramName(0)), "Mrvn:Saved");
  EXPECT_EQ(value(a), 6);
  edit(a, 10, "a edit");
  edit(u, 3, "u edit");
  reg->activateDefaultPreset();
  EXPECT_EQ(value(a), 6);
  EXPECT_EQ(value(b), 7);
  EXPECT_EQ(value(u), 3); // not stored: not reset
  EXPECT_EQ(history->names(), (std::vector<std::string>{"a edit", "Master reset <"})); // u's edit records nothing
  EXPECT_EQ(shownName(), "Default");
  EXPECT_EQ(qeltest::text(reg->getCurrentProgramName()), "Mrvn:Default"); // renamed after the name's default

  // A default given at run time changes no value until the next reset.
  CByteBuffer other = recordBytes(presetOf("Mrvn:Other", {{"a", 2}}));
  CMemoryReader reader(other);
  reg->setDefaultPreset(reader);
  EXPECT_EQ(value(a), 6);
  reg->activateDefaultPreset();
  EXPECT_EQ(value(a), 2);
}

// A host's program changes on one thread while another edits, renames, exchanges, undoes and
// redoes: every lock is taken in an order that cannot close a cycle.
TEST_F(Registry, ConcurrentProgramChangesAndCommands) {
  CAudioParamRegistry* reg = master(writeBank());
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  auto host = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      reg->setCurrentProgram(i % 3, nullptr);
      CWriteSeqBuffer out(256);
      EXPECT_EQ(firstLine(reg->acquirePreset(false, -1, -1, out)), "");
    }
  });
  auto editor = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      edit(a, i, "a edit");
      nameParam->setStringElement(0, 0, CString("Typed"), nullptr, nullptr, qeltest::queued());
      switch (i % 4) {
      case 0: reg->exchangeShadowPreset(); break;
      case 1: history->setUndoHistoryPos(0, true); break;
      case 2: reg->activateDefaultPreset(); break;
      default: reg->setPresetName(i % 3, CString("Renamed"), nullptr); break;
      }
    }
  });
  auto audio = std::async(std::launch::async, [&] {
    while (!stop.load())
      instance.runChunk();
  });
  for (auto* f : {&host, &editor}) {
    if (f->wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fputs("deadlock: the registry threads did not finish\n", stderr);
      std::_Exit(1);
    }
  }
  stop = true;
  audio.wait();
  int const current = reg->getCurrentProgram();
  EXPECT_TRUE(current >= 0 && current < 3);
  EXPECT_FALSE(reg->HasDeferredName); // every rename left behind was applied
}

namespace {

CAudioParamInfo const* freshInfo() {
  static CAudioParamInfo* const info = [] {
    CAudioParamInfo* made = qeltest::makeInfo("audio.modMain.fresh", {{0}}, qeltest::doubles(), true);
    return made;
  }();
  return info;
}

CAudioParamInfo const* definitionOf(CObject* object) {
  return object && qeltest::text(object->getName()) == "fresh" ? freshInfo() : nullptr;
}

} // namespace

TEST_F(Registry, AnItemOfAParameterNotYetMadeCreatesAndDescribesIt) {
  CAudioParam::TDefinitionInfo const before = CAudioParam::DefinitionInfo;
  CAudioParam::DefinitionInfo = &definitionOf;
  CObject* audio = qeltest::addPlain(instance.shared.get(), "audio");
  qeltest::addPlain(qeltest::addPlain(audio, "modMain"), "fresh");
  CAudioParamRegistry* reg = master("");
  CAudioParamDist const dist(nullptr, nullptr, false);
  EXPECT_EQ(firstLine(reg->activatePresetData(presetOf("Mrvn:X", {{"fresh", 5}}).Items, false, false, dist, -1, -1, false)), "");
  CAudioParam* fresh = instance.param("plugin.modMain.fresh");
  EXPECT_EQ(fresh->getInfo(), freshInfo());
  EXPECT_EQ(value(fresh), 5);
  CAudioParam::DefinitionInfo = before;
}

TEST_F(Registry, AnEnumeratedRegistryAppliesThePresetAValueChooses) {
  qeltest::useOwnAppDataFolder();
  CAudioPresetBankList banks;
  CAudioPresetBank& bank = banks.add();
  bank.Presets.add(presetOf("QLEN:One", {{"x", 1}}));
  bank.Presets.add(presetOf("QLEN:Two", {{"x", 2}}));
  CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(exportBankList(out, banks)), "");
  CByteBuffer list;
  out.moveToBuffer(list);
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("enum-presets"), list, nullptr, CAppData::kTagList)), "");
  CAudioParamRegistry* reg = nullptr;
  ASSERT_EQ(firstLine(build({{"hierarchy", "plugin.enum"},
                             {"is-enumerated", "true"},
                             {"id", "QLEN"},
                             {"store-name", "enum-presets"},
                             {"param-collector", "^param-collector"}},
                            reg, "enum")),
            "");
  CAudioParam* x = instance.defined("plugin.enum.x", {{0}, {0}}, qeltest::doubles(), true);
  instance.collector->enableRegistries();
  struct Case {
    int group;
    std::vector<double> values;
    double after;
  } const cases[] = {{0, {1}, 2}, {1, {0.2}, 1}, {0, {7}, 0}, {0, {}, 0}, {1, {-1}, -1}}; // a reset empties a group past 0
  for (auto const& c : cases) {
    reg->updateEnumPresets(qeltest::change(c.group, 0, c.values, false), qeltest::queued());
    auto values = qeltest::groupOf(x->Values, c.group);
    EXPECT_EQ(values.empty() ? -1 : values[0], c.after) << c.group;
  }
  ASSERT_EQ(firstLine(AppDataLocal.setData(CString("enum-presets"), CByteBuffer(), nullptr, CAppData::kTagList)), "");
}

TEST_F(Registry, APlainRegistryNamesItsPresetAfterTheUsersEdits) {
  CAudioParamRegistry* reg = nullptr;
  ASSERT_EQ(firstLine(build({{"hierarchy", "plugin.colors"},
                             {"id", "QLUS"},
                             {"is-global-param-storable", "true"},
                             {"preset-name-param", "plugin.colors.mode-name"},
                             {"param-collector", "^param-collector"},
                             {"param-undo", "^interface-base"},
                             {"preset-naming", "UI color preset"}},
                            reg, "colors")),
            "");
  CAudioParam* name = defineName("plugin.colors.mode-name", "Dark");
  CAudioParam* hue = instance.defined("plugin.colors.hue", {{0}});
  instance.infos.back()->IsGlobal = true; // stored because the registry takes global members
  instance.collector->enableRegistries();
  EXPECT_EQ(hue->Registries.getCount(), 1);
  EXPECT_EQ(name->Registries.getCount(), 1);
  auto nameOf = [&] {
    CAudioParamSync sync(name, nullptr);
    return qeltest::text(name->getStringElement(0, 0, sync));
  };
  // An edit of the name itself does not rename it.
  {
    CAudioParamSync sync(name, nullptr);
    name->touchPresetName(&sync, 0, nullptr);
  }
  EXPECT_EQ(nameOf(), "Dark");

  // The user's edit and the name it gives the preset are one undo step, as the parameter's
  // interface base makes it: both global members are captured.
  CPtrKeeper<CAudioParamUndoData*> step(new CAudioParamUndoData());
  {
    CAudioParamSync sync(hue, nullptr);
    hue->touchPresetName(&sync, 0, step.Ptr);
    hue->setElements(qeltest::change(0, 0, {0.5}, true), &sync, CAudioParamDist(step.Ptr, nullptr, false));
  }
  EXPECT_EQ(nameOf(), "User");
  EXPECT_EQ(step.Ptr->getItemCount(), 2);
  EXPECT_NE(step.Ptr->Params.findNode(CString("plugin.colors.hue")), nullptr);
  EXPECT_NE(step.Ptr->Params.findNode(CString("plugin.colors.mode-name")), nullptr);
  CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(reg->acquirePreset(false, 3, 0, out)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  CMemoryReader reader(flat);
  CAudioPreset preset;
  ASSERT_EQ(firstLine(preset.importData(reader)), "");
  EXPECT_EQ(qeltest::text(preset.Name), "QLUS:User");
  EXPECT_EQ(itemValue(preset.Items[CString("hue")]), 0.5);
  EXPECT_EQ(reg->getProgramCount(), 0);
  CWriteSeqBuffer bank(64);
  EXPECT_EQ(firstLine(reg->acquireBank(false, bank)), "Acquiring bank in a non-master registry is an error.");

  CByteBuffer light = recordBytes(presetOf("QLUS:Light", {{"hue", 0.25}}));
  CMemoryReader lightReader(light);
  EXPECT_EQ(firstLine(reg->activatePreset(lightReader, false, 2)), "");
  auto group2 = qeltest::groupOf(hue->Values, 2);
  EXPECT_EQ(group2, std::vector<double>{0.25});
  EXPECT_EQ(history->names(), std::vector<std::string>{"UI color preset activate (3) <"});

  reg->releaseListeners();
  EXPECT_EQ(hue->Registries.getCount(), 0);
  EXPECT_EQ(name->Registries.getCount(), 0);
}
