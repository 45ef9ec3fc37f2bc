// The parameter bridge against the real audio side: the records and undo commands it sends, the
// undo steps they make, its copy of the values and its neutral answers before a description.

#include <gtest/gtest.h>

#include "UI/UIParamRig.h"

using qel::CString;
using qel::CSubDouble;
using uirig::commands;
using uirig::events;
using uirig::Rig;

namespace {

std::vector<std::string> groupValues(qel::CParamBridge* b, int group) {
  std::vector<std::string> out;
  for (int e = 0; e < b->getElementCount(group); ++e) {
    CSubDouble v;
    b->getRealValue(group, e, v);
    out.push_back(uirig::num(v[0]));
  }
  return out;
}

} // namespace

// One drag of three values is one undo step, named after the groups it concerns.
TEST(ParamBridge, ADragIsOneNamedUndoStep) {
  struct Case {
    bool singleGroup;
    int group;
    std::vector<int> groups;
    char const* step;
    int writtenGroup;
  };
  Case const cases[] = {
      {false, 0, {}, "Delay change (1)", 0},
      {true, 3, {}, "Delay change", 0},
      {false, 0, {0, 2}, "Delay change (1, 3)", 0},
      {false, 2, {}, "Delay change (3)", 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.step);
    Rig rig;
    rig.define("plugin.delay", "Delay", {{0.5}, {0.5}, {0.5}}, 0.0, 1.0, c.singleGroup);
    qel::CParamBridge* b = rig.bridge("delay", "plugin.delay");
    ASSERT_TRUE(b->hasParamInfo());
    std::vector<std::string> expected = rig.history();
    expected.push_back(c.step);
    commands().clear();

    qel::CArray<int, 32> groups;
    for (int g : c.groups)
      groups.add(g);
    b->startParamChange(c.group, true, 7, c.groups.empty() ? nullptr : &groups);
    for (double v : {0.25, 0.5, 0.75})
      b->setAutomationValue(c.group, 0, CSubDouble(v));
    b->finishParamChange();

    std::string const g = "g" + std::to_string(c.writtenGroup);
    EXPECT_EQ(commands(), (std::vector<std::string>{std::string("create 1 ") + c.step + " combinable", "change " + g + " @0 n1 undo1 [0.25]",
                                                    "change " + g + " @0 n1 undo1 [0.5]", "change " + g + " @0 n1 undo1 [0.75]",
                                                    "submit 1"}));
    EXPECT_EQ(rig.history(), expected);
    EXPECT_EQ(b->getUndoDataId(), -1);
    EXPECT_EQ(groupValues(b, c.writtenGroup), std::vector<std::string>{"0.75"});
    EXPECT_EQ(rig.audioValue("plugin.delay", c.writtenGroup, 0), 0.75);
  }
}

// A reset with no open record makes a step of its own and submits it at once; a reset inside an
// open record uses and closes that record, and later edits carry no stale id.
TEST(ParamBridge, ResetsAreSubmittedAtOnce) {
  Rig rig;
  rig.define("plugin.delay", "Delay", {{0.5}, {0.5}, {0.5}});
  qel::CParamBridge* b = rig.bridge("delay", "plugin.delay");
  b->setAutomationValue(2, 0, CSubDouble(0.9)); // no record open: applied without undo
  std::vector<std::string> expected = rig.history();
  commands().clear();
  b->resetParam(2, 0, -1, true, false);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay reset (3)", "reset g2 e0 undo1", "submit 1"}));
  expected.push_back("Delay reset (3)");
  EXPECT_EQ(rig.history(), expected);
  EXPECT_EQ(groupValues(b, 2), std::vector<std::string>{"0.5"});

  b->setAutomationValue(1, 0, CSubDouble(0.9));
  commands().clear();
  b->startParamChange(1, false, -1, nullptr);
  b->resetParam(1, 0, -1, true, false);
  b->setAutomationValue(1, 0, CSubDouble(0.25));
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 2 Delay change (2)", "reset g1 e0 undo2", "submit 2",
                                                  "change g1 @0 n1 undo-1 [0.25]"}));
  EXPECT_EQ(b->getUndoDataId(), -1);
  EXPECT_TRUE(b->isChanged());

  // Group -1 resets every group under one step without group names; a given id is passed on alone.
  commands().clear();
  b->resetParam(-1, 0, -1, true, false);
  b->resetParam(0, 0, 77, true, true);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 3 Delay reset", "reset g-1 e0 undo3", "submit 3",
                                                  "reset g0 e0 undo77 first"}));
}

TEST(ParamBridge, RecordsFillGapsClampAndConvert) {
  Rig rig;
  rig.define("plugin.taps", "Taps", {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {0.7, 0.7, 0.7}});
  rig.define("plugin.rev", "Rev", {{5.0}}, 10.0, 0.0);
  rig.define("plugin.wide", "Wide", {{1.0}}, 0.0, 2.0);
  qel::CParamBridge* taps = rig.bridge("taps", "plugin.taps");
  qel::CParamBridge* rev = rig.bridge("rev", "plugin.rev");
  qel::CParamBridge* wide = rig.bridge("wide", "plugin.wide");
  commands().clear();

  taps->setRealValue(1, 5, CSubDouble(0.9));        // group 1 holds 3 elements
  rev->setRealValue(0, 0, CSubDouble(12.0));        // range 10 .. 0, given upside down
  rev->setRealValue(0, 0, CSubDouble(-1.0));
  wide->setAutomationValue(0, 0, CSubDouble(1.7));  // automation beyond 1
  taps->setElements(0, -1, 1, nullptr, false, true); // negative offset or count: nothing
  taps->setElements(0, 0, -1, nullptr, false, true);
  std::string const top = uirig::num(wide->convertAutomationToRealValue(1.0, 0));
  EXPECT_EQ(commands(), (std::vector<std::string>{"change g1 @3 n3 undo-1 [0.4 0.5 0.9]", "change g0 @0 n1 undo-1 [10]",
                                                  "change g0 @0 n1 undo-1 [0]", "change g0 @0 n1 undo-1 [" + top + "]"}));
  EXPECT_EQ(top, "2");
  EXPECT_EQ(groupValues(taps, 1), (std::vector<std::string>{"0.7", "0.7", "0.7", "0.4", "0.5", "0.9"}));
  EXPECT_EQ(rig.audioValue("plugin.taps", 1, 5), 0.9);

  // Unparsable text sends nothing; a group copy from beyond the groups is an empty replacing record.
  commands().clear();
  taps->setStringValue(0, 0, 0, CString("fast"));
  taps->copyGroupToGroup(7, 1, -1);
  taps->copyGroupToGroup(0, 1, -1);
  EXPECT_EQ(commands(), (std::vector<std::string>{"change g1 @0 n0 replace undo-1 []",
                                                  "change g1 @0 n6 replace undo-1 [0.1 0.2 0.3 0.4 0.5 0.6]"}));
}

// The copy changes only through records of the description's layout, and each change is announced.
TEST(ParamBridge, OnlyRecordsOfTheLayoutChangeTheCopy) {
  Rig rig;
  rig.define("plugin.delay", "Delay", {{0.5}, {0.5}});
  qel::CParamBridge* b = rig.bridge("delay", "plugin.delay");
  rig.listen(b, {"param-change"});
  std::vector<double> const pair{0.1, 0.2};
  qel::CAudioParamChangeData other = qeltest::change(0, 0, pair, false, qeltest::doubles(2));
  b->onParamChange(other);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(groupValues(b, 0), std::vector<std::string>{"0.5"});

  b->setAutomationValue(1, 0, CSubDouble(0.25));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "param-change element-count=1 element-offset=0 group=1 is-replacing=0", // the local echo
                          "param-change element-count=1 element-offset=0 group=1 is-replacing=0", // the audio side's
                      }));
}

TEST(ParamBridge, WithoutDescriptionItAnswersNeutrallyAndSendsNothing) {
  Rig rig;
  qel::CParamBridge* b = rig.bridge("ghost", "plugin.ghost"); // never described
  ASSERT_GE(b->getListenerId(), 0);
  EXPECT_FALSE(b->hasParamInfo());
  commands().clear();
  EXPECT_EQ(b->convertAutomationToRealValue(0.7, 0), 0.0);
  EXPECT_EQ(b->getDefAutomationValue(0, 0), 0.5);
  EXPECT_EQ(b->getDefRealValue(0, 0), 0.0);
  EXPECT_EQ(b->getElementCount(0), 0);
  EXPECT_TRUE(b->convertRealToStringValue(0.5, 0, 0).isEmpty());
  EXPECT_EQ(&b->getRawDataValue(0, 0, 0), &qel::CParamBridge::EmptyRawData);
  CSubDouble v(3.0);
  b->getRealValue(0, 0, v);
  EXPECT_EQ(v[0], 0.0);
  b->startParamChange(0, false, -1, nullptr);
  b->setAutomationValue(0, 0, CSubDouble(0.5));
  b->copyGroupToGroup(0, 1, -1);
  b->resetParam(0, 0, -1, true, false);
  b->setUndoDataId(12);
  b->finishParamChange();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(b->getUndoDataId(), -1);
}

// Attaching a record from elsewhere drops the bridge's own open record, unless it is that record.
TEST(ParamBridge, AttachingUndoRecords) {
  Rig rig;
  rig.define("plugin.delay", "Delay", {{0.5}});
  qel::CParamBridge* b = rig.bridge("delay", "plugin.delay");
  commands().clear();
  b->startParamChange(0, false, -1, nullptr);
  int const own = b->getUndoDataId();
  b->setAutomationValue(0, 0, CSubDouble(0.2));
  b->setUndoDataId(own); // the same record: kept, nothing sent
  EXPECT_TRUE(b->isChanged());
  int const other = rig.client->createUndoData(CString("Group step"), false, -1);
  b->setUndoDataId(other);
  EXPECT_FALSE(b->isChanged());
  b->setUndoDataId(-1);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay change (1)", "change g0 @0 n1 undo1 [0.2]",
                                                  "create 2 Group step", "remove 1"}));
  EXPECT_EQ(b->getUndoDataId(), -1);
}

// Following a parameter: the description, then the layout record (group 9999) and every group.
TEST(ParamBridge, TheLayoutRecordDefinesTheCopy) {
  Rig rig;
  rig.define("plugin.delay", "Delay", {{0.5, 0.6}, {0.7}});
  qel::CParamBridge* b = rig.build<qel::CParamBridge>(rig.ui, "ui:param-bridge", "delay", {{"interface-client", "ui.client"}});
  EXPECT_FALSE(b->hasParamInfo());
  rig.listen(b, {"param-change"});
  EXPECT_EQ(qeltest::firstLine(b->setAttribute(CString("param"), CString("plugin.delay"), true)), "");
  ASSERT_TRUE(b->hasParamInfo());
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().front(), "param-change element-count=2 element-offset=0 group=9999 is-replacing=1");
  EXPECT_EQ(groupValues(b, 1), std::vector<std::string>{"0.7"});
  EXPECT_EQ(b->getDefRealValue(1, 0), 0.6);
  EXPECT_EQ(b->getDefRealValue(5, 0), 0.5); // beyond the defaults: default element 0

  // Following nothing: the description goes, and nothing is sent any more.
  EXPECT_EQ(qeltest::firstLine(b->setAttribute(CString("param"), CString(""), true)), "");
  EXPECT_FALSE(b->hasParamInfo());
  EXPECT_EQ(b->getListenerId(), -1);
}
