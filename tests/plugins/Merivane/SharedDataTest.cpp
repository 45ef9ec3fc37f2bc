// Merivane's audio description as the library loads it: the per-instance template, the external
// parameters the host sees, the registries, and what the graph's remaps and filters make of it.

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamRegistry.h"
#include "UI/CDynListValueList.h"
#include "plugins/Merivane/PluginTestSupport.h"

namespace {

using qeltest::text;

// Checks the loaded audio description at two levels: the shared object tree, looked up by path and
// compared attribute by attribute and child by child, and a live instance built from it, whose
// collector, parameter list and registries must match. The tree lookups need no instance; the
// other tests assert that theirs started before they touch its core. The graph test also writes
// parameter groups and reads back the values derived from them, so its steps build on one another
// and their order matters.
qel::CObject* shared(char const* path) { return qel::CObject::SharedObject->findObjectInternal(qel::CString(path)); }

std::string attr(qel::CObject const* o, char const* name) { return text(o->getStringAttribute(qel::CString(name))); }

// Tags and names of an object's children, in order, as "tag name".
std::vector<std::string> childList(qel::CObject const* o) {
  // Keeps the children's order, so comparing the result with a literal list checks order as well
  // as presence. The tag comes first and one space follows it, which lets a caller cut the tag off
  // at the first space.
  std::vector<std::string> list;
  for (int i = 0; i < o->getChilds().getCount(); ++i) {
    qel::CObject const* c = o->getChilds()[i].Ptr;
    list.push_back(text(c->getTag()) + " " + text(c->getName()));
  }
  return list;
}

// Writes one group of a parameter as a single complete change, starting at element 0: group 2 with
// {1} sets just the first element of group 2. The name must be one the collector knows, since the
// parameter is used at once.
void setGroup(qeltest::Instance& inst, char const* name, int group, std::vector<double> const& values) {
  qel::CAudioParam* p = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
  // The lock comes before the change is filled in, because the change's Info is read from the
  // lock's storage; the same lock is then handed to setElements.
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = 0;
  c.ElementCount = int(values.size());
  c.EndOfGroup = true;
  c.Originator = nullptr;
  c.Info = lock.getStorage().getInfo();
  // Only a pointer to the caller's vector, which outlives the call because it is held by reference
  // until setGroup returns.
  c.Values = values.data();
  p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

} // namespace

TEST(SharedData, TheInstanceTemplateHoldsTheServicesInOrder) {
  qel::CObject* audio = shared("shared::audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(attr(audio, "plugin-tag"), "plugin");

  qeltest::Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CObject* plugin = inst.core.PluginObject;
  EXPECT_EQ(attr(plugin, "mod-name"), "plugin.modMain.modMerivane");
  EXPECT_EQ(attr(plugin, "eq"), "true");
  std::vector<std::string> const expected = {
      "core:object appdata",
      "core:object appdata#1",
      "core:object appdata#2",
      "core:object appdata#3",
      "core:object appdata#4",
      "audio:audio-env audio-env",
      "audio:param-collector param-collector",
      "audio:viz-collector viz-collector",
      "audio:cctable cctable",
      "other:param-interface-base-connector-uni interface-base-connector",
      "audio:interface-base interface-base",
      "audio:param-registry param-registry-io",
      "audio:param-registry param-registry",
      "audio:param-registry param-registry-uicolor",
      "audio:ext-param-list ext-param-list",
  };
  EXPECT_EQ(childList(plugin), expected);
  // Index 1 is "appdata#1" in the list above: children that share a name are told apart by a "#n"
  // suffix, counted from the second one.
  EXPECT_EQ(attr(plugin->getChilds()[1].Ptr, "file"), "../uicolor-presets|AppDataGlobal_uicolor-presets");

  // One row per registry, all values as text; the two flags are spelled "true" or "false" and
  // turned into booleans where they are compared.
  struct Registry {
    char const *name, *id, *hierarchy, *master, *file, *presetNameParam, *naming, *globalStorable;
  } const registries[] = {
      {"param-registry-io", "QLIO", "plugin.modMain.io-params", "false", "", "", "Routing preset", "false"},
      {"param-registry", "Mrvn", "plugin.modMain", "true", "FactoryROM.cbf", "plugin.modMain.preset-name", "Master preset", "false"},
      {"param-registry-uicolor", "QLUS", "plugin.modMain.uicolor-params", "false", "", "plugin.modMain.uicolor-params.mode-name",
       "UI color preset", "true"},
  };
  for (Registry const& r : registries) {
    qel::CObject* o = plugin->getNamedChild(qel::CString(r.name));
    ASSERT_NE(o, nullptr) << r.name;
    EXPECT_NE(dynamic_cast<qel::CAudioParamRegistry*>(o), nullptr) << r.name;
    EXPECT_EQ(attr(o, "id"), r.id);
    EXPECT_EQ(attr(o, "hierarchy"), r.hierarchy);
    // The std::string makes this a comparison of characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(o->getBoolAttribute(qel::CString("is-master")), std::string(r.master) == "true");
    EXPECT_EQ(attr(o, "file"), r.file);
    EXPECT_EQ(attr(o, "preset-name-param"), r.presetNameParam);
    EXPECT_EQ(attr(o, "preset-naming"), r.naming);
    EXPECT_EQ(o->getBoolAttribute(qel::CString("is-global-param-storable")), std::string(r.globalStorable) == "true");
    EXPECT_EQ(attr(o, "group-names-param"), "plugin.modMain.io-params.group-names");
    EXPECT_EQ(attr(o, "def-name-remap"), "plugin=audio");
    EXPECT_EQ(attr(o, "param-undo"), "^interface-base");
  }
  // The core's own registry must be the master one of the three, the very same object. The loop
  // has already asserted that this child exists.
  EXPECT_EQ(inst.core.ParamRegistry, dynamic_cast<qel::CAudioParamRegistry*>(plugin->getNamedChild(qel::CString("param-registry"))));
}

TEST(SharedData, TheHostSeesFortyNineExternalParameters) {
  qeltest::Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioExtParamList& list = *inst.core.ExtParamList;
  // 49 is the bypass plus 4 groups of 12. It is asserted, not just expected, because the loops
  // below index up to 1 + 12 * 3 + 11 = 48.
  ASSERT_EQ(list.getCount(), 49);
  EXPECT_EQ(text(list[0]->getExtName()), "Bypass");
  EXPECT_EQ(list[0]->getParam(), inst.core.BypassEnableParam);
  // The first group's names carry no number, while the later ones start with 2, 3 or 4, so the
  // prefixes are listed and not computed.
  char const* const prefixes[4][3] = {{"ADelay", "SDelay", "DlyDime"}, {"2ADly", "2SDly", "2DlyDim"}, {"3ADly", "3SDly", "3DlyDim"},
                                      {"4ADly", "4SDly", "4DlyDim"}};
  qel::CAudioParamCollector* collector = inst.core.ProcessEnv.paramCollector;
  qel::CAudioParam* adelay = collector->getParam(qel::CString("plugin.modMain.modMerivane.adelay"));
  qel::CAudioParam* sdelay = collector->getParam(qel::CString("plugin.modMain.modMerivane.sdelay"));
  qel::CAudioParam* mode = collector->getParam(qel::CString("plugin.modMain.modMerivane.delay-time-mode"));
  for (int g = 0; g < 4; ++g) {
    for (int k = 0; k < 12; ++k) {
      // Each group takes 12 consecutive entries after the bypass: k 0 to 5 are adelay digits, 6 to
      // 10 sdelay digits and 11 the mode. Group 3 with k = 9 is entry 1 + 36 + 9 = 46.
      qel::CAudioExtParam const* e = list[1 + 12 * g + k];
      std::string name;
      qel::CAudioParam* param;
      int element;
      if (k < 6) {
        name = prefixes[g][0] + std::to_string(k), param = adelay, element = k;
      } else if (k < 11) {
        // The digit starts again at 0 for sdelay, in the name and in the element alike: k = 9
        // gives digit 3, so "4SDly3" in group 3.
        name = prefixes[g][1] + std::to_string(k - 6), param = sdelay, element = k - 6;
      } else {
        // One mode per group, so the name has no digit and the element is 0.
        name = prefixes[g][2], param = mode, element = 0;
      }
      EXPECT_EQ(text(e->getExtName()), name);
      EXPECT_EQ(e->getParam(), param) << name;
      EXPECT_EQ(e->Group, g) << name;
      EXPECT_EQ(e->ElementIndex, element) << name;
    }
  }
  // Ties the index helper that other tests use to the layout checked above: the name occurs only
  // at entry 46.
  EXPECT_EQ(text(list[qeltest::sDelay(3, 3)]->getExtName()), "4SDly3");
}

TEST(SharedData, TheMainCompositeListsItsChildrenInDocumentOrder) {
  qel::CObject* main = shared("shared::audio.modMain");
  ASSERT_NE(main, nullptr);
  std::vector<std::string> names;
  // Drops the tag, up to and including the first space, since only names and their order are
  // compared here.
  for (std::string const& entry : childList(main))
    names.push_back(entry.substr(entry.find(' ') + 1));
  std::vector<std::string> const expected = {
      "io-params", "modInRouter", "modInputNode", "modMSEncoder", "mid-side-bypass", "paramFilterBypassMS",
      "process-bypass-state", "modPreUpsampler", "modMainPre", "modMerivane", "modOutGain", "modPostDownsampler",
      "process-bypass-state-viz", "process-bypass-state-viz#1", "modMeterOut", "param-remap", "param-remap#1",
      "param-remap#2", "process-link", "modMeterIODiff", "process-link#1", "process-link#2", "modGroupSolo",
      "group-solo-bypass", "paramFilterBypassGroupSolo", "process-bypass-state#1", "modMSDecoder", "bypass-enable",
      "modBypass", "process-link#3", "modOutRouter", "instance-name", "ab-state", "preset-name",
      "host-oversampling-mode", "host-offline", "host-latency-change", "history-missing", "meter-rmstime",
      "meter-releasetime", "meter-peaktime", "groupsel", "uicolor-params"};
  EXPECT_EQ(names, expected);
}

TEST(SharedData, RemapsAndFiltersOfTheRunningGraph) {
  qeltest::Instance inst;
  ASSERT_TRUE(inst.ok);
  std::vector<std::vector<double>> in(2, std::vector<double>(32)), out(2, std::vector<double>(32));
  // One block of silence goes through first, so the remaps are read from a graph that has already
  // run.
  inst.run(in, out);
  qel::CAudioParamCollector* collector = inst.core.ProcessEnv.paramCollector;
  struct Remap {
    char const *own, *readFrom;
  } const remaps[] = {
      {"plugin.modMain.modInRouter.routing", "plugin.modMain.io-params.in-routing"},
      {"plugin.modMain.modInRouter.grouping", "plugin.modMain.io-params.grouping"},
      {"plugin.modMain.modMerivane.modDelay.time", "plugin.modMain.modMerivane.audio-delay"},
      {"plugin.modMain.modMerivane.modDelay.samples", "plugin.modMain.modMerivane.sample-delay"},
      {"plugin.modMain.modMerivane.modDelay.time-mode", "plugin.modMain.modMerivane.delay-time-mode"},
      {"plugin.modMain.modBypass.enable", "plugin.modMain.bypass-enable"},
      {"plugin.modMain.modOutRouter.routing", "plugin.modMain.io-params.out-routing"},
  };
  // Compares parameter objects, not values: two separate parameters that happen to hold the same
  // number would fail.
  for (Remap const& r : remaps)
    EXPECT_EQ(collector->getParamRemapped(qel::CString(r.own)), collector->getParam(qel::CString(r.readFrom))) << r.own;
  // The counterexample: the input router's grouping is remapped in the table above, the output
  // router's is not.
  EXPECT_FALSE(collector->isParamRemapped(qel::CString("plugin.modMain.modOutRouter.grouping")));

  // A complete mid/side pair brings the coders in; pairs without a partner do not.
  struct Pairs {
    // One pair number per channel, 0 for none: {1, 1} completes pair 1, while {1, 2} leaves both
    // channels without a partner.
    std::vector<double> pairs;
    double bypass;
  } const pairCases[] = {{{1, 1, 0, 0, 0, 0, 0, 0}, 0.0}, {{1, 2, 0, 0, 0, 0, 0, 0}, 1.0}, {{0, 0, 0, 0, 0, 0, 0, 0}, 1.0}};
  for (Pairs const& c : pairCases) {
    // Each case writes all eight elements, so nothing of the case before remains. The bypass is
    // read with no block run in between: the filter has to follow the change itself.
    setGroup(inst, "plugin.modMain.io-params.ms-pairs", 0, c.pairs);
    EXPECT_EQ(inst.param("plugin.modMain.mid-side-bypass"), c.bypass);
  }
  // A solo in any one group has to lift the bypass, and clearing it brings the bypass back, as no
  // other group is soloed at this point.
  setGroup(inst, "plugin.modMain.io-params.channel-group-solo", 2, {1});
  EXPECT_EQ(inst.param("plugin.modMain.group-solo-bypass"), 0.0);
  setGroup(inst, "plugin.modMain.io-params.channel-group-solo", 2, {0});
  EXPECT_EQ(inst.param("plugin.modMain.group-solo-bypass"), 1.0);

  // Group 0 solo with mid/side on: the whole graph still passes a signal through.
  setGroup(inst, "plugin.modMain.io-params.ms-pairs", 0, {1, 1, 0, 0, 0, 0, 0, 0});
  setGroup(inst, "plugin.modMain.io-params.channel-group-solo", 0, {1});
  for (auto& c : in)
    std::fill(c.begin(), c.end(), 0.5);
  // 100 blocks of 32 samples give the switched-in coders and the solo 3200 samples to settle; only
  // the last sample of the last block is compared.
  for (int i = 0; i < 100; ++i)
    inst.run(in, out);
  EXPECT_NEAR(out[0][31], 0.5, 1e-9);
  EXPECT_NEAR(out[1][31], 0.5, 1e-9);
}

// The version history lists this product's one release first, with no separator before it.
TEST(SharedData, VersionHistoryEntries) {
  qel::CObject* entry = shared("shared::whatsnew");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(attr(entry, "version"), "1.0");
  qel::CDynListWhatsNew list;
  qel::CStructArray<qel::CString, 32> items;
  list.getListItems(0, items, false);
  // Asserted because the entries are indexed next. The heading must be entry 0, which is what
  // rules out a separator before it.
  ASSERT_EQ(items.getCount(), 4);
  EXPECT_EQ(text(items[0]), "[B]Version 1.0, 13-dec-2026[/B]");
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the line open.
  EXPECT_EQ(text(items[1]).rfind("[IMG=is.button#DynListCircle:ListItemMarker] First release", 0), 0u);
}
