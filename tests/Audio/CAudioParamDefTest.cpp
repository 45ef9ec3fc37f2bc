/*
 * Builds parameter definition, allocation and remapping nodes from attribute text and checks
 * either the fields they parsed or the first line of the error they return. A shared fixture
 * registers the three node creators, supplies two converters and keeps the tree the nodes are
 * added to. Most tests start from a valid set of attributes, override a few and go through one
 * build helper; the remapping test adds its nodes and runs the init steps itself. The tests on
 * application data first store binary bank records, then build parameters whose state names refer
 * to those records by key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppDataFolder.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDef.h"
#include "AudioTestSupport.h"
#include "Core/CAppData.h"
#include "Support/ErrorText.h"

using qel::CAudioParamAllocDef;
using qel::CAudioParamDef;
using qel::CAudioParamRemapDef;
using qel::CObject;
using qel::CString;
using qeltest::Attrs;
using qeltest::firstLine;
using qeltest::putInt;
using qeltest::putString;
using qeltest::text;

namespace {

class ParamDef : public ::testing::Test {
protected:
  ParamDef() {
    // Row is declared further down, which works because member function bodies are compiled as if
    // the whole class were already known.
    for (auto const& row : {Row{"audio:param", &CAudioParamDef::create}, Row{"audio:param-alloc", &CAudioParamAllocDef::create},
                            Row{"audio:param-remap", &CAudioParamRemapDef::create}}) {
      CObject::registerHandlers(handlers);
      EXPECT_EQ(CObject::registerCreator(CString(row.tag), row.create, &handlers), 0);
    }
    // The names "real" and "text" are what the tests put in the converter attributes, so renaming
    // either one here breaks those lookups.
    tree.make<qel::CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "1"}});
    tree.make<qel::CAudioParamConverterText>("audio:cvt-text", "text", {});
  }
  // Creators outlives the fixture, while each registration was given the address of this fixture's
  // handlers. The entries are erased here because a destructor body runs before the members are
  // destroyed, so no entry is left pointing at dead handlers.
  ~ParamDef() override {
    for (char const* tag : {"audio:param", "audio:param-alloc", "audio:param-remap"})
      CObject::Creators.erase(CString(tag));
  }
  struct Row {
    char const* tag;
    CObject::TCreate create;
  };

  // A double parameter's attributes with the given ones added or replacing them.
  static Attrs doubleAttrs(Attrs const& more) {
    // The base is one element with range 0 to 10 and default 5. Passing element-size 2 and
    // converter2 replaces the first in place and appends the second, since only element-size is
    // already in the list.
    Attrs attrs = {{"element-size", "1"}, {"converter", "real"}, {"min-values", "0"}, {"max-values", "10"}, {"def-values", "5"}};
    for (auto const& m : more) {
      bool replaced = false;
      for (auto& a : attrs)
        if (std::string(a.first) == m.first) {
          a.second = m.second;
          replaced = true;
        }
      // A key given twice still ends up once: the first occurrence is appended here and the second
      // then finds and replaces it.
      if (!replaced)
        attrs.push_back(m);
    }
    return attrs;
  }

  long build(CObject*& made, char const* tag, Attrs const& attrs) {
    // Several nodes may be built in one tree within a test, so the counter gives each its own
    // name: def1, def2 and so on.
    std::string const name = "def" + std::to_string(++count);
    return tree.build(made, tag, name.c_str(), attrs);
  }
  CAudioParamDef* param(Attrs const& attrs) {
    CObject* made = nullptr;
    // EXPECT does not stop the test, so after a failed build the result may be null; callers
    // assert on the pointer before using it.
    EXPECT_EQ(firstLine(build(made, "audio:param", attrs)), "");
    return dynamic_cast<CAudioParamDef*>(made);
  }
  // Gives an empty string when the build succeeds, so callers compare with "" to tell success from
  // failure.
  std::string paramError(Attrs const& attrs) {
    CObject* made = nullptr;
    return firstLine(build(made, "audio:param", attrs));
  }

  qeltest::ConverterTree tree;
  qel::CObjectHandlers handlers;
  int count = 0;
};

TEST_F(ParamDef, BuildsTheDescriptionFromTheAttributes) {
  CAudioParamDef* def = param(doubleAttrs({{"element-size", "2"}, {"converter2", "real"}, {"min-values", "0 1"},
                                           {"max-values", "10 2"}, {"def-values", "5 1.5,6 2"}, {"visual-name", "Delay"},
                                           {"param-registry", "plugin.reg"}, {"is-single-group", "true"}}));
  ASSERT_NE(def, nullptr);
  qel::CAudioParamInfo const& info = def->Info;
  EXPECT_EQ(text(info.Name), text(def->getFullName()));
  EXPECT_EQ(text(info.VisualName), "Delay");
  EXPECT_EQ(text(info.RegistryPath), "plugin.reg");
  EXPECT_EQ(info.Info.ElementSize, 2);
  EXPECT_TRUE(info.Info.IsSingleGroup);
  EXPECT_FALSE(info.Info.IsSingleElement);
  ASSERT_EQ(info.Converters.getCount(), 2);
  EXPECT_EQ(info.MaxValues[1], 2.0);
  // The default text "5 1.5,6 2" has two comma-separated parts, but with is-single-group set just
  // one group of two elements is expected.
  ASSERT_EQ(info.DefValues.getGroupCount(), 1);
  EXPECT_EQ(info.DefValues.getElementCount(0), 2);
  // A parameter finds its definition's description through the object.
  EXPECT_EQ(qel::CAudioParam::DefinitionInfo(def), &def->Info);
  EXPECT_EQ(qel::CAudioParam::DefinitionInfo(tree.root()), nullptr);
}

TEST_F(ParamDef, FlagDependencies) {
  struct Case {
    Attrs flags;
    bool persistent, storable, global;
  };
  // Either persistent or storable makes a parameter global, even against an explicit is-global of
  // false. When both are set, persistent wins and storable is cleared.
  Case const cases[] = {
      {{}, false, false, false},
      {{{"is-global", "true"}}, false, false, true},
      {{{"is-persistent", "true"}, {"is-storable", "true"}}, true, false, true},
      {{{"is-persistent", "true"}, {"is-global", "false"}}, true, false, true},
      {{{"is-storable", "true"}}, false, true, true},
      {{{"is-storable", "true"}, {"is-global", "false"}}, false, true, true},
  };
  for (auto const& c : cases) {
    CAudioParamDef* def = param(doubleAttrs(c.flags));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Info.IsPersistent, c.persistent);
    EXPECT_EQ(def->Info.IsStorable, c.storable);
    EXPECT_EQ(def->Info.IsGlobal, c.global);
  }
}

TEST_F(ParamDef, DataTypesAndSetupFailures) {
  struct Case {
    Attrs attrs;
    int dataType;         // when it builds
    std::string failure;  // else the first line
  };
  // Type names are case sensitive: "String" is not recognised and builds as type 0 with the
  // numeric defaults. In the row with element-size 3, converter and converter3 are given but
  // converter2 is not, so the error quotes an empty name. The type in rows that expect a failure
  // is not checked.
  Case const cases[] = {
      {doubleAttrs({{"data-type", "string"}, {"min-values", ""}, {"max-values", ""}, {"def-values", "x"}, {"converter", "text"}}), 1, ""},
      {doubleAttrs({{"data-type", "str"}, {"converter", "text"}, {"def-values", "x"}}), 1, ""},
      {doubleAttrs({{"data-type", "1"}, {"converter", "text"}, {"def-values", "x"}}), 1, ""},
      {doubleAttrs({{"data-type", "raw"}, {"converter", "text"}, {"def-values", ""}}), 2, "Default values parsing error."},
      {doubleAttrs({{"data-type", "String"}}), 0, ""},
      {doubleAttrs({{"data-type", "string"}, {"element-size", "2"}}), 0, "Invalid element size 2 for non-float data specified."},
      {doubleAttrs({{"element-size", "0"}}), 0, "Invalid element size 0 specified."},
      {doubleAttrs({{"element-size", "two"}}), 0, "Invalid element size two specified."},
      {doubleAttrs({{"element-size", "3"}, {"converter3", "real"}}), 0, "Audio parameter converter '' not found."},
      {doubleAttrs({{"converter", "nowhere"}}), 0, "Audio parameter converter 'nowhere' not found."},
      {doubleAttrs({{"max-values", ""}}), 0, "Not enough maximum values defined 0 (should be 1)."},
  };
  for (auto const& c : cases) {
    CObject* made = nullptr;
    long err = build(made, "audio:param", c.attrs);
    std::vector<std::string> lines = qeltest::allLines(err);
    if (c.failure.empty()) {
      EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
      auto* def = dynamic_cast<CAudioParamDef*>(made);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Info.Info.DataType, c.dataType);
      // Rows such as "str" still carry the limits 0 and 10, yet the expected range is 0 to
      // 8388608: the limits in the attributes do not apply to string data.
      if (c.dataType != 0) {
        EXPECT_EQ(def->Info.MinValues[0], 0.0);
        EXPECT_EQ(def->Info.MaxValues[0], 8388608.0);
      }
    } else {
      // The cause comes first and the location last. The node is read after the failed build, so
      // build has to hand it back even then.
      ASSERT_FALSE(lines.empty()) << c.failure;
      EXPECT_EQ(lines[0], c.failure);
      // The node's full name is the context of the location line.
      EXPECT_NE(lines.back().find(text(made->getFullName())), std::string::npos) << lines.back();
    }
  }
}

TEST_F(ParamDef, StateNamesFromText) {
  struct Case {
    char const* text;
    std::vector<std::string> names, shorts;
  };
  // Entries are split at ";" and the short name follows "|", both trimmed. Without a "|" the short
  // name comes from the name, and it is cut to seven characters: "Long name" gives "Long na".
  // Further "|" fields are dropped, as are empty entries, but "||" stays whole as a name with an
  // empty short name.
  Case const cases[] = {
      {"", {}, {}},
      {"a|A;b ;||", {"a", "b", "||"}, {"A", "b", ""}},
      {" Long name ; x | Short name too long", {"Long name", "x"}, {"Long na", "Short n"}},
      {"one|two|three;;", {"one"}, {"two"}},
  };
  for (auto const& c : cases) {
    CAudioParamDef* def = param(doubleAttrs({{"state-names", c.text}}));
    ASSERT_NE(def, nullptr);
    std::vector<std::string> names, shorts;
    for (int i = 0; i < def->Info.StateNames.getCount(); ++i) {
      names.push_back(text(def->Info.StateNames[i]));
      shorts.push_back(text(def->Info.StateShortNames[i]));
    }
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(shorts, c.shorts) << c.text;
  }
}

// A bank list record of one bank holding presets of these names (each with one item).
std::vector<unsigned char> bankList(std::vector<char const*> const& presetNames, int banks = 1) {
  // Layout: bank count, bank name, preset count, then for each preset its name, an item count of
  // 1, the item name, a data size of 3 and three data bytes. One bank body is written at most, so
  // banks should be 0 or 1.
  std::vector<unsigned char> b;
  putInt(b, banks);
  if (banks == 0)
    return b;
  putString(b, "");
  putInt(b, int(presetNames.size()));
  for (char const* name : presetNames) {
    putString(b, name);
    putInt(b, 1);
    putString(b, "item");
    putInt(b, 3);
    b.insert(b.end(), {1, 2, 3});
  }
  return b;
}

void storeItem(qel::CAppData& store, char const* key, std::vector<unsigned char> const& bytes) {
  qel::CByteBuffer data;
  data.allocinit(int(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i)
    data.data()[i] = bytes[i];
  // ASSERT needs a void function and leaves only this helper, so the calling test carries on after
  // a failed store.
  ASSERT_EQ(firstLine(store.setData(CString(key), data, nullptr, qel::CAppData::kTagList)), "");
}

TEST_F(ParamDef, StateNamesFromApplicationData) {
  qeltest::useOwnAppDataFolder();
  // Both stores hold the same key with different names, so a lookup in the wrong store shows up in
  // the results.
  storeItem(qel::AppDataGlobal, "t-def-names", bankList({"REG:First;Fst", "Second entry", "REG:", "NoColon; Sh "}));
  storeItem(qel::AppDataLocal, "t-def-names", bankList({"L:Local"}));
  storeItem(qel::AppDataLocal, "t-def-nobank", bankList({}, 0));
  std::vector<unsigned char> cut = bankList({"REG:First", "REG:Second"});
  // The last preset announces three data bytes but keeps one, so reading the record runs past its
  // end.
  cut.resize(cut.size() - 2);
  storeItem(qel::AppDataLocal, "t-def-cut", cut);

  CAudioParamDef* global = param(doubleAttrs({{"state-names", "@/t-def-names"}}));
  ASSERT_NE(global, nullptr);
  std::vector<std::string> names, shorts;
  for (int i = 0; i < global->Info.StateNames.getCount(); ++i) {
    names.push_back(text(global->Info.StateNames[i]));
    shorts.push_back(text(global->Info.StateShortNames[i]));
  }
  // Here ";" separates the short name and the text up to the colon is dropped: "REG:First;Fst"
  // gives First and Fst. Unlike in plain text, an empty name keeps its place in the list.
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second entry", "", "NoColon"}));
  EXPECT_EQ(shorts, (std::vector<std::string>{"Fst", "Second ", "", "Sh"}));

  CAudioParamDef* local = param(doubleAttrs({{"state-names", "@t-def-names"}}));
  ASSERT_NE(local, nullptr);
  ASSERT_EQ(local->Info.StateNames.getCount(), 1);
  EXPECT_EQ(text(local->Info.StateNames[0]), "Local");
  // A record with zero banks is valid and yields no names, whereas an absent key is an error.
  CAudioParamDef* none = param(doubleAttrs({{"state-names", "@t-def-nobank"}}));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->Info.StateNames.getCount(), 0);

  EXPECT_EQ(paramError(doubleAttrs({{"state-names", "@/t-def-absent"}})),
            "No state names data available in '@/t-def-absent'.");
  EXPECT_NE(paramError(doubleAttrs({{"state-names", "@t-def-cut"}})), "");
}

TEST_F(ParamDef, Allocations) {
  CObject* made = nullptr;
  ASSERT_EQ(firstLine(build(made, "audio:param-alloc",
                            {{"param-name", "gain"}, {"index", "3"}, {"use-all-groups", "true"}, {"is-smooth-update", "true"}})),
            "");
  auto* alloc = dynamic_cast<CAudioParamAllocDef*>(made);
  ASSERT_NE(alloc, nullptr);
  EXPECT_EQ(text(alloc->paramName), "gain");
  EXPECT_EQ(alloc->index, 3);
  EXPECT_TRUE(alloc->useAllGroups);
  EXPECT_FALSE(alloc->useAllElements);
  EXPECT_TRUE(alloc->isSmoothUpdate);

  // Text that is not a number falls back to index 0 without an error, while a parsed negative
  // index is rejected.
  ASSERT_EQ(firstLine(build(made, "audio:param-alloc", {{"param-name", "gain"}, {"index", "x"}})), "");
  EXPECT_EQ(dynamic_cast<CAudioParamAllocDef*>(made)->index, 0);
  EXPECT_EQ(firstLine(build(made, "audio:param-alloc", {{"param-name", "gain"}, {"index", "-1"}})),
            "Invalid parameter's 'gain' index '-1' specified.");
  EXPECT_EQ(firstLine(build(made, "audio:param-alloc", {{"index", "1"}})), "Invalid parameter name specified.");
}

TEST_F(ParamDef, RemapLists) {
  struct Case {
    Attrs attrs;
    std::vector<char const*> contents;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string failure;
  };
  // Pairs may be separated by spaces or ";", with spaces allowed around "=". A pair from orig and
  // new comes first and keeps its spaces, while orig alone counts as no pair. One bad content
  // fails the whole node, even after a good one.
  Case const cases[] = {
      {{}, {"a=b c=d"}, {{"a", "b"}, {"c", "d"}}, ""},
      {{}, {"a=b;c=d"}, {{"a", "b"}, {"c", "d"}}, ""},
      {{}, {"a = b ; c=d;"}, {{"a", "b"}, {"c", "d"}}, ""},
      {{{"orig", "x"}, {"new", "y"}}, {"", "a=b"}, {{"x", "y"}, {"a", "b"}}, ""},
      {{{"orig", " x"}, {"new", "y "}}, {}, {{" x", "y "}}, ""},
      {{}, {"a=b=c"}, {}, "Invalid remapping string 'a=b=c' defined."},
      {{}, {"a=b", "c"}, {}, "Invalid remapping string 'c' defined."},
      {{}, {}, {}, "No remappings defined."},
      {{{"orig", "x"}}, {}, {}, "No remappings defined."},
  };
  for (auto const& c : cases) {
    CObject* made = nullptr;
    std::string const name = "remap" + std::to_string(++count);
    // The node is added by hand rather than with build because its content children must exist
    // before the init steps run.
    ASSERT_EQ(tree.root()->addChild(made, CString("audio:param-remap"), CString(name.c_str()), false), 0);
    for (auto const& a : c.attrs)
      ASSERT_EQ(made->setAttribute(CString(a.first), CString(a.second), false), 0);
    for (char const* content : c.contents) {
      CObject* child = qeltest::addPlain(made, "", "content");
      ASSERT_NE(child, nullptr);
      ASSERT_EQ(child->setAttribute(CString("value"), CString(content), false), 0);
    }
    // Each step runs only if the previous one returned zero, so the error compared below comes
    // from the first step that failed.
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (!err)
      err = made->initChilds();
    EXPECT_EQ(firstLine(err), c.failure);
    if (!c.failure.empty())
      continue;
    auto* remap = dynamic_cast<CAudioParamRemapDef*>(made);
    ASSERT_NE(remap, nullptr);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < remap->Remaps.getCount(); ++i)
      pairs.emplace_back(text(remap->Remaps[i].First), text(remap->Remaps[i].Second));
    EXPECT_EQ(pairs, c.pairs);
  }
}

} // namespace
