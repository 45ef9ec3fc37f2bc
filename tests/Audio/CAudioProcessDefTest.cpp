// Process definitions, link definitions and the two kinds of state: attributes, children, names,
// range texts and the tests of a bypass state, as tables of cases.

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessLinkStateDef.h"
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"
#include "Audio/ParamTestSupport.h"
#include "Support/RefuseBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::CString;
using Attrs = std::vector<std::pair<char const*, char const*>>;

// The smallest concrete definition: it adds nothing but a factory and a process object. What a
// "test:leaf" node does in these tests, from reading attributes to filing children and making a
// process, is therefore the work of the base class.
class LeafDef : public qel::CAudioProcessDefBase {
public:
  // Static and without arguments, so that it fits the create slot of a row in kTags.
  static qel::CObject* create() { return new LeafDef(); }
  qel::CAudioProcessBase* createProcessObject() const override { return new qel::CAudioProcessBase(); }
};

// A parameter node whose description the test fills itself: what is under test is how the
// definition files its children, not how a node reads its attributes.
class BareParamDef : public qel::CAudioParamDef {
public:
  // Calls the CObject version directly and so passes over CAudioParamDef. A node made with no
  // attributes then starts without an error, and the test writes Info into it afterwards.
  long init() override { return qel::CObject::init(); }
};

// One row of the table below: the tag a node is asked for by, and the function that makes the
// node.
struct Tag {
  char const* tag;
  qel::CObject::TCreate create;
};
// The fixture registers row i together with handlers[i] and erases by the same table, so a new row
// needs no other change. The two lambdas cast their result to CObject*, which gives them the same
// return type as the create functions beside them.
Tag const kTags[] = {
    {"audio:param", [] { return static_cast<qel::CObject*>(new BareParamDef()); }},
    {"audio:param-alloc", [] { return static_cast<qel::CObject*>(new qel::CAudioParamAllocDef()); }},
    {"audio:param-filter-digit", &qel::CAudioParamFilterDigitDef::create},
    {"audio:param-remap", &qel::CAudioParamRemapDef::create},
    {"audio:process-bypass-state", &qel::CAudioProcessBypassStateDef::create},
    {"audio:process-def", &qel::CAudioProcessDef::create},
    {"audio:process-link", &qel::CAudioProcessLinkDef::create},
    {"core:object", &qel::CObject::create},
    {"test:leaf", &LeafDef::create},
};

// Registers the tags of kTags for the length of one test and offers two ways to make nodes: add,
// which reports an error as text, and make, which also picks a parent and a name and casts the
// result.
struct Defs : ::testing::Test {
  Defs() {
    for (size_t i = 0; i < std::size(kTags); ++i) {
      qel::CObject::registerHandlers(handlers[i]);
      qel::CObject::registerCreator(CString(kTags[i].tag), kTags[i].create, &handlers[i]);
    }
    // The environment holds addresses of other members. Both inst and context are declared ahead
    // of env, so they are destroyed after it.
    env.audioEnv = inst.env;
    env.context = &context;
    env.paramCollector = inst.collector;
  }
  // Creators belongs to the class and not to the fixture, so the entries would outlast the test.
  // They are taken out here, while the handlers they were registered with still exist, because a
  // destructor's body runs before the members go.
  ~Defs() override {
    for (Tag const& t : kTags)
      qel::CObject::Creators.erase(CString(t.tag));
  }

  // Makes a node under the parent with the attributes and runs init; its first error line.
  std::string add(qel::CObject*& made, qel::CObject* parent, char const* tag, char const* name, Attrs const& attrs) {
    // Cleared first, so that a caller that reuses one pointer for many nodes cannot mistake the
    // previous node for the new one.
    made = nullptr;
    std::string err = qeltest::firstLine(parent->addChild(made, CString(tag), CString(name), false));
    if (!err.empty())
      return err;
    // The attributes have to be on the node before init, which is where they are read and checked.
    // When init refuses, made still points at the node, so a test can look at what was read before
    // the refusal.
    for (auto const& a : attrs)
      made->setAttribute(CString(a.first), CString(a.second), false);
    return qeltest::firstLine(made->init());
  }
  // Without an err argument an error fails the test, while with one the error is handed to the
  // caller and not judged. The node comes back in both cases. The result is null when no node was
  // made or when it is not a T.
  template <class T>
  T* make(char const* tag, Attrs const& attrs, std::string* err = nullptr, qel::CObject* parent = nullptr) {
    qel::CObject* made = nullptr;
    // The serial gives siblings under the shared root different names, "n1", "n2" and so on, so
    // loops over cases can add as many as they like. The temporary string lives until the whole
    // expression ends, so the pointer passed to add stays valid during the call.
    std::string e = add(made, parent != nullptr ? parent : inst.shared.get(), tag, ("n" + std::to_string(++serial)).c_str(), attrs);
    if (err != nullptr)
      *err = e;
    else
      EXPECT_EQ(e, "") << tag;
    return dynamic_cast<T*>(made);
  }

  // Declared first and therefore destroyed last. The nodes made without a parent hang under its
  // shared root.
  qeltest::Instance inst;
  // Parallel to kTags: the same index means the same tag.
  qel::CObjectHandlers handlers[std::size(kTags)];
  qel::CDCDAWContext context;
  qel::CAudioProcessEnv env;
  int serial = 0;
};

// Each case makes a new node, so attributes of one case cannot leak into the next. The combo mode
// is matched exactly: "avg" gives 1 and "max" gives 2, while "AVG", "sum" and an empty text give 0
// without an error.
TEST_F(Defs, AttributesOfADefinition) {
  struct Case {
    Attrs attrs;
    int combo;
    int bypassId;
    // A single expectation covers all eight flags, so a case sets either all of them or none. A
    // new flag needs an entry in the last case and in the list of the loop below.
    bool flags; // every bool attribute set
  };
  Case const cases[] = {
      {{}, 0, 0, false},
      {{{"input-combo-mode", "avg"}}, 1, 0, false},
      {{{"input-combo-mode", "max"}}, 2, 0, false},
      {{{"input-combo-mode", "AVG"}}, 0, 0, false},
      {{{"input-combo-mode", "sum"}}, 0, 0, false},
      {{{"input-combo-mode", ""}}, 0, 0, false},
      {{{"bypass-state-id", "-1"}}, 0, -1, false},
      {{{"is-stacked", "true"},
        {"is-smooth-update", "true"},
        {"is-multiband", "true"},
        {"is-terminal-whole", "true"},
        {"is-channel-stack", "true"},
        {"is-prototype", "true"},
        {"is-outoforder", "true"},
        {"is-comp-input", "true"},
        {"bypass-state-id", "4"}},
       0,
       4,
       true},
  };
  for (Case const& c : cases) {
    auto* def = make<LeafDef>("test:leaf", c.attrs);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->inputComboMode, c.combo);
    EXPECT_EQ(def->bypassStateId, c.bypassId);
    for (bool flag : {def->isStacked, def->isSmoothUpdate, def->isMultiband, def->isTerminalWhole, def->isChannelStack,
                      def->isPrototype, def->isOutOfOrder, def->isCompInput})
      EXPECT_EQ(flag, c.flags);
    EXPECT_EQ(def->stackIndexShift, 0);
  }
  // The three parameter names are kept as written. They are not expanded when the definition is
  // read.
  auto* strings = make<LeafDef>("test:leaf", {{"multiband-freq-param", "f"}, {"multiband-count-param", "c"}, {"stack-param", "s"}});
  EXPECT_EQ(qeltest::text(strings->multibandFreqParam), "f");
  EXPECT_EQ(qeltest::text(strings->multibandCountParam), "c");
  EXPECT_EQ(qeltest::text(strings->stackParam), "s");
}

TEST_F(Defs, StackIndexShift) {
  std::string err;
  // Passing err keeps make from failing the test, and the refused node is still returned, which
  // lets the next check look inside it.
  auto* bad = make<LeafDef>("test:leaf", {{"stack-index-shift", "-1"}, {"is-comp-input", "true"}}, &err);
  EXPECT_EQ(err, "Invalid stack index shift value '-1' specified.");
  EXPECT_TRUE(bad->isCompInput) << "every attribute is read before the check";

  // The shift is added to the element index the process is made with: 2 + 3 gives 5. The group
  // index 1 is left alone.
  auto* def = make<LeafDef>("test:leaf", {{"stack-index-shift", "3"}});
  // Declared before the keeper, so it is destroyed after the process. That order matters because
  // the process holds the address of this string, as the check of made->name shows.
  CString name("plugin.x");
  qel::CPtrKeeper<qel::CAudioProcessBase*> made;
  ASSERT_EQ(qeltest::firstLine(def->createProcess(made, &name, &env, 1, 2, context.getBlockManager(0), false, false)), "");
  EXPECT_EQ(made->elementIndex, 5);
  EXPECT_EQ(made->groupIndex, 1);
  EXPECT_EQ(made->name, &name);
  EXPECT_EQ(made->definition, def);
}

// The remap is written relative to the process. Under "plugin.modMain.modA", "gain" becomes
// "plugin.modMain.modA.gain", while the "^" of "^shared-gain" drops the last part, "modA", and
// gives "plugin.modMain.shared-gain".
TEST_F(Defs, RemapsAreExpandedAndEnteredWhenAProcessIsMade) {
  auto* def = make<LeafDef>("test:leaf", {});
  qel::CObject* remap = nullptr;
  ASSERT_EQ(add(remap, def, "audio:param-remap", "r", {{"orig", "gain"}, {"new", "^shared-gain"}}), "");
  // The remap node finishes its own children first, then the definition collects it. Only after
  // the second call is it looked for in remapDefs.
  ASSERT_EQ(qeltest::firstLine(remap->initChilds()), "");
  ASSERT_EQ(qeltest::firstLine(def->initChilds()), "");
  ASSERT_EQ(def->remapDefs.getCount(), 1);

  CString name("plugin.modMain.modA");
  // Having the definition is not enough: the collector learns of the remap when a process is made,
  // since only then is there a name to expand it with.
  EXPECT_FALSE(inst.collector->isParamRemapped(CString("plugin.modMain.modA.gain")));
  qel::CPtrKeeper<qel::CAudioProcessBase*> made;
  ASSERT_EQ(qeltest::firstLine(def->createProcess(made, &name, &env, 0, 0, context.getBlockManager(0), false, false)), "");
  EXPECT_TRUE(inst.collector->isParamRemapped(CString("plugin.modMain.modA.gain")));
  // Compares pointers: the old name and the new one have to lead to one and the same parameter
  // object.
  EXPECT_EQ(inst.collector->getParamRemapped(CString("plugin.modMain.modA.gain")),
            inst.collector->getParamRemapped(CString("plugin.modMain.shared-gain")));
  made.reset();
  EXPECT_FALSE(inst.collector->isParamRemapped(CString("plugin.modMain.modA.gain"))) << "the process takes its remaps along";
}

// Builds a tree of children first, then lets initChilds sort them into the lists by kind, and at
// last has createParams describe the global parameters. The nodes are added in mixed order on
// purpose of the checks below, which look at order, grouping and replacement.
TEST_F(Defs, ChildrenAreFiledAndGlobalParametersMade) {
  auto* def = make<qel::CAudioProcessDef>("audio:process-def", {{"is-auto-links", "true"}});
  qel::CObject* made = nullptr;
  EXPECT_EQ(add(made, def, "audio:param", "gain", {}), "");
  // Set by hand because BareParamDef reads no attributes. "gain" and "in-routing" are marked
  // global, "local" is not, and that difference decides further down which of them createParams
  // may describe.
  static_cast<qel::CAudioParamDef*>(made)->Info.IsGlobal = true;
  static_cast<qel::CAudioParamDef*>(made)->Info.Info = qeltest::doubles();
  EXPECT_EQ(add(made, def, "audio:param", "local", {}), "");
  // A plain object serves as a group: its name becomes part of the relative names of what it
  // holds. Filing goes one level down only, so "hidden", which sits in the group inside this
  // group, must not turn up in paramDefs.
  qel::CObject* group = nullptr;
  EXPECT_EQ(add(group, def, "core:object", "io-params", {}), "");
  EXPECT_EQ(add(made, group, "audio:param", "in-routing", {}), "");
  auto* inRouting = static_cast<qel::CAudioParamDef*>(made);
  inRouting->Info.IsGlobal = true;
  static_cast<qel::CAudioParamDef*>(made)->Info.Info = qeltest::doubles();
  EXPECT_EQ(add(made, group, "audio:param-filter-digit", "f", {{"src", "a"}, {"dst", "b"}}), "");
  qel::CObject* deeper = nullptr;
  EXPECT_EQ(add(deeper, group, "core:object", "deeper", {}), "");
  EXPECT_EQ(add(made, deeper, "audio:param", "hidden", {}), "");
  // Three allocations for two indexes. The second "2" takes the place of the first, so the count
  // below is 2 and not 3.
  for (char const* index : {"2", "0", "2"})
    EXPECT_EQ(add(made, def, "audio:param-alloc", "alloc", {{"param-name", "gain"}, {"index", index}}), "");
  // After the loop made points at the third allocation. It is saved here because the next add
  // overwrites made.
  auto* lastAlloc = made;
  EXPECT_EQ(add(made, def, "test:leaf", "modA", {}), "");
  // No state-id is given, so this link is filed under -1, while the next one is filed under 2.
  EXPECT_EQ(add(made, def, "audio:process-link", "l1", {{"src", "*"}, {"dst", "modA"}}), "");
  EXPECT_EQ(add(made, def, "audio:process-link", "l2", {{"src", "modA"}, {"dst", "*"}, {"state-id", "2"}}), "");
  EXPECT_EQ(add(made, def, "audio:process-bypass-state", "b", {{"param", "p"}}), "");
  // A link under a definition that is not a composite is no child it files.
  auto* leaf = make<LeafDef>("test:leaf", {});
  EXPECT_EQ(add(made, leaf, "audio:process-link", "l", {{"src", "*"}, {"dst", "*"}}), "");
  ASSERT_EQ(qeltest::firstLine(leaf->initChilds()), "");
  ASSERT_EQ(qeltest::firstLine(def->initChilds()), "");

  std::vector<std::string> params;
  for (int i = 0; i < def->paramDefs.getCount(); ++i)
    params.push_back(qeltest::text(def->paramDefs[i].relName));
  // The order is that in which the children were added. Each relative name starts with a dot, so
  // it can be put straight behind a process name: "plugin.modMain" and ".gain" give
  // "plugin.modMain.gain".
  EXPECT_EQ(params, (std::vector<std::string>{".gain", ".local", ".io-params.in-routing"}));
  ASSERT_EQ(def->filterDefs.getCount(), 1);
  // A filter carries the path of the group it stands in and not its own name "f", since its src
  // and dst are names inside that group.
  EXPECT_EQ(qeltest::text(def->filterDefs[0].relName), ".io-params");
  EXPECT_EQ(def->allocDefs.getCount(), 2);
  EXPECT_EQ(def->allocDefs[2], lastAlloc) << "a later allocation of an index replaces the earlier";
  EXPECT_TRUE(def->isAutoLinks);
  EXPECT_EQ(def->subDefs.getCount(), 1);
  // Counts the states and not the links. Each state identifier leads to a list of its own, which
  // the next two lines look into.
  EXPECT_EQ(def->linkDefs.getCount(), 2);
  EXPECT_EQ(def->linkDefs[-1].getCount(), 1);
  EXPECT_EQ(def->linkDefs[2].getCount(), 1);
  EXPECT_EQ(def->bypassStateDefs.getCount(), 1);

  // Global parameters are described in the collector under the process's name, unless remapped.
  inst.collector->addParamNameRemap(CString("plugin.modMain.gain"), CString("elsewhere"));
  def->createParams(CString("plugin.modMain"), inst.collector);
  // Compares addresses: the parameter refers to the Info inside the definition node, not to a
  // copy, so the node has to live as long as the parameter uses it.
  EXPECT_EQ(inst.param("plugin.modMain.io-params.in-routing")->getInfo(), &inRouting->Info);
  EXPECT_EQ(inst.param("plugin.modMain.gain")->getInfo(), nullptr);
  EXPECT_EQ(inst.param("elsewhere")->getInfo(), nullptr);
  EXPECT_EQ(inst.param("plugin.modMain.local")->getInfo(), nullptr);
  // This remap was entered by hand and belongs to no process, so it has to be taken out by hand
  // too.
  inst.collector->removeParamNameRemap(CString("plugin.modMain.gain"));
}

TEST_F(Defs, ExpandingParameterNames) {
  struct Case {
    char const* name;
    char const* base;
    char const* expect;
  };
  // Each "^" takes one part off the end of the base. For "^^^x" on "a.b" the first leaves "a", the
  // second leaves nothing, the third finds nothing to take, and the result is ".x". A dot after
  // "^" is not doubled, a leading "/" ignores the base altogether, and an empty name stands for
  // the base itself.
  Case const cases[] = {{"", "a.b", "a.b"},
                        {"^^^x", "a.b", ".x"},
                        {"^.x", "a.b", "a.x"},
                        {"/x.y", "a.b", "x.y"},
                        {"^io-params.in-routing", "plugin.modMain.modInRouter", "plugin.modMain.io-params.in-routing"},
                        {"routing", "plugin.modMain.modInRouter", "plugin.modMain.modInRouter.routing"}};
  for (Case const& c : cases)
    EXPECT_EQ(qeltest::text(qel::CAudioProcessDefBase::expandParamName(CString(c.name), CString(c.base))), c.expect)
        << c.name;
}

TEST_F(Defs, LinkDefinitions) {
  struct Case {
    Attrs attrs;
    char const* src;
    int srcPort;
    char const* dst;
    int dstPort;
    int state;
    std::vector<int> bypassIds;
  };
  // A port follows the name after a slash, is 0 when left out, and may be hexadecimal: "0x10" is
  // 16 and "$a" is 10. A state that is not a number falls back to -1 without an error. In the list
  // of bypass states, words that are no number and negative ones are dropped, so "3 x -1 7" leaves
  // 3 and 7.
  Case const cases[] = {
      {{{"src", "modBypass/1"}, {"dst", "modMeterIODiff"}}, "modBypass", 1, "modMeterIODiff", 0, -1, {}},
      {{{"src", "*"}, {"dst", "*/0x10"}, {"state-id", "x"}, {"bypass-state-id", ""}}, "*", 0, "*", 16, -1, {}},
      {{{"src", "a"}, {"dst", "b"}, {"state-id", "3"}, {"bypass-state-id", "3 x -1 7"}}, "a", 0, "b", 0, 3, {3, 7}},
      {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "  2  $a "}}, "a", 0, "b", 0, -1, {2, 10}},
  };
  struct Refused {
    Attrs attrs;
    char const* error;
  };
  // The port is checked before the process name: "/" lacks both and is refused for its port, while
  // "/1" has a valid port and is refused for its name. A state-id of "-2" is an error, although
  // "x" is not.
  Refused const refused[] = {
      {{{"dst", "b"}}, "No 'src' attribute defined."},
      {{{"src", "a"}}, "No 'dst' attribute defined."},
      {{{"src", "x/"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'x/' specified."},
      {{{"src", "x/abc"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'x/abc' specified."},
      {{{"src", "x/-1"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value 'x/-1' specified."},
      {{{"src", "/1"}, {"dst", "b"}}, "Invalid process in the 'src' attribute value '/1' specified."},
      {{{"src", "/"}, {"dst", "b"}}, "Invalid port in the 'src' attribute value '/' specified."},
      {{{"src", "a"}, {"dst", "b/x"}}, "Invalid port in the 'dst' attribute value 'b/x' specified."},
      {{{"src", "a"}, {"dst", "/2"}}, "Invalid process in the 'dst' attribute value '/2' specified."},
      {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}}, "Invalid state identifier '-2' specified."},
  };
  for (Refused const& c : refused) {
    std::string err;
    make<qel::CAudioProcessLinkDef>("audio:process-link", c.attrs, &err);
    EXPECT_EQ(err, c.error);
  }
  for (Case const& c : cases) {
    auto* link = make<qel::CAudioProcessLinkDef>("audio:process-link", c.attrs);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(qeltest::text(link->srcName), c.src);
    EXPECT_EQ(link->srcPort, c.srcPort);
    EXPECT_EQ(qeltest::text(link->dstName), c.dst);
    EXPECT_EQ(link->dstPort, c.dstPort);
    EXPECT_EQ(link->stateId, c.state);
    std::vector<int> ids;
    for (int i = 0; i < link->bypassStateIds.getCount(); ++i)
      ids.push_back(link->bypassStateIds[i]);
    EXPECT_EQ(ids, c.bypassIds);
  }
}

// Square brackets include the end, round ones leave it out, and "*" means no limit on that side. A
// third number is a step. A comma works as a decimal sign, and spaces around a number are ignored.
TEST_F(Defs, RangeTexts) {
  struct Case {
    char const* text;
    bool parses;
    std::vector<double> inside;
    std::vector<double> outside;
  };
  // Values act as if rounded to hundredths: 1.004 counts as 1.00 and lies in "[0;1]", 1.006 counts
  // as 1.01 and does not, and 0.996 counts as the excluded end of "(0;1)". With a step they go to
  // the nearest step first: in "[-1;2;0.5)" 1.74 becomes 1.5 and is inside, 1.75 becomes 2.0 and
  // is outside. In "[0;;1]" the empty part is skipped, so 1 is the upper end and not a step.
  Case const cases[] = {
      {"[0;1]", true, {0.0, 0.5, 1.0, 1.004, -0.004}, {1.006, -0.006}},
      {"(0;1)", true, {0.01, 0.99}, {0.0, 1.0, 0.004, 0.996}},
      {"[0.5;*]", true, {0.5, 1e6}, {0.49}},
      {"(*;0,5]", true, {-1e6, 0.5}, {0.51}},
      {"[-1;2;0.5)", true, {-1.0, 1.2, 1.74}, {-1.3, 1.75, 2.0}},
      {"[0;1;0.5]", true, {1.2}, {1.3}},
      {"[ 1 ; 1 ]", true, {1.0}, {0.98, 1.02}},
      {"[0;;1]", true, {1.0}, {1.1}},
      {"[1;0]", false, {}, {}},
      {"[0;1", false, {}, {}},
      {"0;1]", false, {}, {}},
      {"[0;1;x]", false, {}, {}},
      {"[0;1;2;3]", false, {}, {}},
      {"[0]", false, {}, {}},
      {"[a;1]", false, {}, {}},
      {"[1.;2]", false, {}, {}},
      {"[1e;2]", false, {}, {}},
      {"[;]", false, {}, {}},
  };
  for (Case const& c : cases) {
    // A new range for each case, so isSet tells the outcome of this text alone.
    qel::CAudioProcessBypassStateDef::CRange range;
    EXPECT_EQ(range.parseRangeStr(CString(c.text)), c.parses) << c.text;
    EXPECT_EQ(range.isSet, c.parses) << c.text;
    for (double v : c.inside)
      EXPECT_TRUE(range.contains(v)) << c.text << " " << v;
    for (double v : c.outside)
      EXPECT_FALSE(range.contains(v)) << c.text << " " << v;
  }
  std::string err;
  // The parameter is given here and in the next case, so that the range is the only thing left to
  // refuse. The third case has a good range and lacks the parameter.
  make<qel::CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"range", "[1;0]"}}, &err);
  EXPECT_EQ(err, "Invalid 'range' attribute value '[1;0]' specified.");
  make<qel::CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"and-range", "(x;1)"}}, &err);
  EXPECT_EQ(err, "Invalid 'and-range' attribute value '(x;1)' specified.");
  make<qel::CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"range", "[0;1]"}}, &err);
  EXPECT_EQ(err, "Invalid parameter name specified.");
}

// A store holding one value in group 0, element 0.
void hold(qel::CAudioParamStorageP& store, double value) {
  store.setInfo(qeltest::doubles());
  EXPECT_TRUE(store.setElements(qeltest::change(0, 0, {value}, true)));
}

// Compared with "value", values within 0.1 count as equal. 1.1 - 1.0 is 0.10000000000000009 in
// doubles, yet 1.1 must count as equal to 1.0: the comparison allows 1e-9 more.
TEST_F(Defs, BypassStateTests) {
  struct Case {
    Attrs attrs;
    double x;
    // NaN serves as the mark because it is no value a case would compare with. It has to be tested
    // with isnan, as NaN is not equal even to itself.
    double y; // NaN: no second parameter
    bool enabled;
  };
  double const none = std::nan("");
  // With one parameter a range goes before a value: "[2;3]" with value 0 is not met by 0.0. With a
  // second parameter the ranges count only if both are given. With "range" alone both parameters
  // are compared with their values, 0 by default, so 2.5 fails and 0.05 passes. Both parameters
  // have to pass: 1.0 fits but 2.2 is too far from 2.
  Case const cases[] = {
      {{{"value", "1"}}, 1.0, none, true},
      {{{"value", "1"}}, 0.95, none, true},
      {{{"value", "1"}}, 1.1, none, true},
      {{{"value", "1"}}, 0.9, none, true},
      {{{"value", "1"}}, 0.85, none, false},
      {{{"value", "1"}}, 1.100001, none, false},
      {{{"value", "1"}, {"is-inverted", "true"}}, 0.0, none, true},
      {{{"value", "1"}, {"is-inverted", "true"}}, 1.0, none, false},
      {{}, 0.0, none, true},
      {{{"range", "[2;3]"}, {"value", "0"}}, 0.0, none, false},
      {{{"range", "[2;3]"}}, 2.5, none, true},
      {{{"and-param", "q"}, {"range", "[2;3]"}}, 2.5, 0.0, false},
      {{{"and-param", "q"}, {"range", "[2;3]"}}, 0.05, 0.0, true},
      {{{"and-param", "q"}, {"range", "[2;3]"}, {"and-range", "(0;1)"}}, 2.5, 0.5, true},
      {{{"and-param", "q"}, {"range", "[2;3]"}, {"and-range", "(0;1)"}}, 2.5, 1.0, false},
      {{{"and-param", "q"}, {"value", "1"}, {"and-value", "2"}}, 1.1, 1.9, true},
      {{{"and-param", "q"}, {"value", "1"}, {"and-value", "2"}}, 1.0, 2.2, false},
  };
  // Its address merely gives andStorage a Param that is not null in the cases with a second value.
  // The number is not used.
  int marker = 0;
  for (Case const& c : cases) {
    Attrs attrs = c.attrs;
    // Added here and left out of the table, since a definition without a parameter name is
    // refused. The table's own attribute list stays unchanged and its size is part of the failure
    // text.
    attrs.emplace_back("param", "p");
    auto* def = make<qel::CAudioProcessBypassStateDef>("audio:process-bypass-state", attrs);
    ASSERT_NE(def, nullptr);
    qel::CAudioProcessBypassState state;
    state.def = def;
    hold(state.storage, c.x);
    if (!std::isnan(c.y)) {
      state.andStorage.Param = &marker;
      hold(state.andStorage, c.y);
    }
    EXPECT_EQ(state.isEnabled(0), c.enabled) << c.x << " " << c.y << " " << c.attrs.size();
  }
}

// The state looks at element i of its own group, here group 1. The change puts 0.0 and 1.0 there,
// so against the value 1 element 0 is off and element 1 is on.
TEST_F(Defs, BypassStateReadsItsGroupAndElement) {
  auto* def = make<qel::CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"value", "1"}});
  qel::CAudioProcessBypassState state;
  state.def = def;
  state.groupIndex = 1;
  EXPECT_FALSE(state.isEnabled(0)) << "no values yet: 0.0";
  state.storage.setInfo(qeltest::doubles());
  ASSERT_TRUE(state.update(qeltest::change(1, 0, {0.0, 1.0}, true), false));
  EXPECT_FALSE(state.isEnabled(0));
  EXPECT_TRUE(state.isEnabled(1));
  // The new description has a single group and a single element. The state still has group index 1
  // and is asked for element 1, yet it has to read the one value there is, 1.0.
  state.storage.setInfo(qeltest::doubles(1, true, true));
  ASSERT_TRUE(state.update(qeltest::change(0, 0, {1.0, 0.0}, true, qeltest::doubles(1, true, true)), false));
  EXPECT_TRUE(state.isEnabled(1)) << "single group and element: group 0, element 0";
}

// This tag is not in kTags, so the test registers and erases it itself. Between the two steps
// there are only EXPECTs: an ASSERT that failed would leave the function with the tag still
// entered and the local handler gone.
TEST_F(Defs, LinkStates) {
  qel::CObjectHandlers handler;
  qel::CObject::registerHandlers(handler);
  qel::CObject::registerCreator(CString("test:link-state"),
                                [] { return static_cast<qel::CObject*>(new qel::CAudioProcessLinkStateDef()); }, &handler);
  std::string err;
  make<qel::CAudioProcessLinkStateDef>("test:link-state", {}, &err);
  EXPECT_EQ(err, "Invalid parameter name specified.");
  auto* def = make<qel::CAudioProcessLinkStateDef>("test:link-state", {{"param", "plugin.state"}});
  EXPECT_EQ(qeltest::text(def->param), "plugin.state");
  qel::CObject::Creators.erase(CString("test:link-state"));

  qel::CAudioProcessLinkState state;
  state.def = def;
  state.groupIndex = 1;
  // The value before the first update, far from the states used below, so that the first update
  // counts as a change.
  EXPECT_EQ(state.state, -99999);
  state.storage.setInfo(qeltest::doubles());
  // The default stands in for a group that has no values yet. The temporary vector lives until the
  // call returns.
  state.storage.setDefElements(std::vector<double>{4.0}.data(), 1, nullptr);
  struct Step {
    int group;
    double value;
    bool changed;
    int state;
  };
  // The value is rounded to the nearest whole number, halves away from zero: 2.5 gives 3 and -0.5
  // gives -1. Changed is reported only when the rounded state differs, so 2.6 after 2.5 is Same. A
  // value for group 0 is of no concern to a state that reads group 1, once that group exists.
  Step const steps[] = {{0, 7.0, true, 4},   // group 1 not there yet: the first default
                        {1, 2.5, true, 3},   {1, 2.6, false, 3}, {1, -0.5, true, -1},
                        {0, 9.0, false, -1}, {1, -1.4, false, -1}};
  for (Step const& s : steps) {
    EXPECT_EQ(state.update(qeltest::change(s.group, 0, {s.value}, true)),
              s.changed ? qel::CStateChange::Changed : qel::CStateChange::Same)
        << s.value;
    EXPECT_EQ(state.state, s.state) << s.value;
  }
  // A copy refused the room of its change says so and keeps the state; the change taken again
  // with memory lands.
  state.groupIndex = 4;
  {
    // Refuses memory only inside this block, so the same change can be repeated after it with
    // memory available.
    qeltest::RefuseBlocks refuse(1, true);
    EXPECT_EQ(state.update(qeltest::change(4, 0, {6.0}, true)), qel::CStateChange::Refused);
    // Makes sure a request for memory was really turned down, so that the Refused above came from
    // there.
    EXPECT_GT(refuse.refused(), 0);
  }
  EXPECT_EQ(state.state, -1);
  // Still groups 0 and 1 from the steps above: the refused change for group 4 has not half grown
  // the store.
  EXPECT_EQ(state.storage.getGroupCount(), 2);
  EXPECT_EQ(state.update(qeltest::change(4, 0, {6.0}, true)), qel::CStateChange::Changed);
  EXPECT_EQ(state.state, 6);
}

} // namespace
