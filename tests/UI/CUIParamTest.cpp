// UI parameters over real bridges and the real audio side: modes, element offsets, which change
// notices reach the control, undo brackets, held updates and the answers while inactive.

#include <gtest/gtest.h>

#include <functional>

#include "UI/UIParamRig.h"

using qel::CAttributeMap;
using qel::CString;
using qel::CSubDouble;
using qeltest::firstLine;
using qeltest::text;
using uirig::commands;
using uirig::Control;
using uirig::events;
using uirig::Rig;

namespace {

// Delivers a change notice straight to the UI parameter. No value is altered on the audio side, so
// a test sees only how the notice is filtered and passed on.
long notice(qel::CUIParam* p, int group, int offset, int count, bool replacing) {
  CAttributeMap params;
  params[CString("group")] = group;
  params[CString("element-offset")] = offset;
  params[CString("element-count")] = count;
  params[CString("is-replacing")] = replacing ? 1 : 0;
  return p->runEvent(CString("param-change"), params);
}

// Tells this one parameter that the group at the zero-based index is now shown.
long groupChange(qel::CUIParam* p, int index) {
  CAttributeMap params;
  params[CString("index")] = index;
  return p->runEvent(CString("group-change"), params);
}

} // namespace

TEST(UIParam, SimpleModeKeepsFourDecimalsAsText) {
  Rig rig;
  Control* control = rig.control("knob");
  // Simple mode needs no bridge: range, default and starting value all come from attributes of the
  // UI parameter.
  qel::CUIParam* p = rig.uiParam(control, "value",
                                 {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                                  {"simple-def-value", "0.25"}, {"shared-attribute-value", "0.5"}});
  rig.listen(p, {"value-changed"});
  EXPECT_TRUE(p->checkActiveState());
  EXPECT_EQ(p->getRealValue()[0], 0.5);
  p->setAutomationValue(0, CSubDouble(0.123456));
  EXPECT_EQ(events(), std::vector<std::string>{"value-changed"});
  CString shown;
  p->getStringValue(0, shown);
  EXPECT_EQ(text(shown), "0.1235");
  // The number is read back from its text, so the rounding is permanent: 0.123456 is stored as
  // "0.1235" and both getters return 0.1235.
  EXPECT_DOUBLE_EQ(p->getAutomationValue()[0], 0.1235);
  EXPECT_DOUBLE_EQ(p->getRealValue()[0], 0.1235);
  // The simple range is not applied to writes: -2 lies below the minimum of 0 and is kept as it
  // is.
  p->setRealValue(0, CSubDouble(-2.0));
  p->getStringValue(0, shown);
  EXPECT_EQ(text(shown), "-2.0000");
  // Goes back to simple-def-value, 0.25, and not to the 0.5 the parameter started with.
  p->reset();
  EXPECT_EQ(p->getRealValue()[0], 0.25);
  EXPECT_EQ(p->getElementCount(), 1);
  EXPECT_EQ(p->getMaxValue(), 1.0);
  // With no bridge behind the parameter, neither the edits nor the reset reach the audio side.
  EXPECT_TRUE(commands().empty());
}

TEST(UIParam, ElementOffsetShiftsWritesButNotTheCount) {
  Rig rig;
  rig.define("plugin.taps", "Taps", {{0.1, 0.2, 0.3, 0.4, 0.5}});
  rig.bridge("taps", "plugin.taps");
  Control* control = rig.control("knob");
  qel::CUIParam* p = rig.uiParam(control, "tap", {{"bridge", "ui.taps"}, {"element", "2"}});
  commands().clear();
  // Index 1 is relative to the "element" offset of 2, so the audio side gets element 3. No bracket
  // is open, hence undo-1: the change belongs to no undo record.
  p->setRealValue(1, CSubDouble(0.9));
  EXPECT_EQ(commands(), std::vector<std::string>{"change g0 @3 n1 undo-1 [0.9]"});
  EXPECT_EQ(rig.audioValue("plugin.taps", 0, 3), 0.9);
  EXPECT_EQ(p->getRealValue(1)[0], 0.9);
  // Index 0 maps to element 2, which the write did not touch.
  EXPECT_EQ(p->getRealValue(0)[0], 0.3);
  // The count is that of the whole parameter, 5, and not the 3 elements left after the offset.
  // Code that loops up to this count must allow for the offset itself.
  EXPECT_EQ(p->getElementCount(), 5);
  EXPECT_EQ(p->getElementSize(), 1);
  // The default is shifted as well: index 1 gives the defined 0.4 of element 3, even though its
  // current value is now 0.9.
  EXPECT_EQ(p->getDefRealValue(1), 0.4);
}

TEST(UIParam, ChangeNoticesOfOtherGroupsAreFiltered) {
  struct Case {
    bool singleGroup;
    bool anyGroup;
    int group;
    bool reported;
  };
  Case const cases[] = {
      {false, false, 0, true},    // the current group
      {false, false, 1, false},   // another group
      {false, true, 1, true},     // "is-update-on-any-group"
      {true, false, 1, true},     // a single-group parameter
      {false, false, 9999, true}, // every group
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + (c.singleGroup ? " single" : "") + (c.anyGroup ? " any" : ""));
    Rig rig;
    rig.define("plugin.delay", "Delay", {{0.5}, {0.5}}, 0.0, 1.0, c.singleGroup);
    rig.bridge("delay", "plugin.delay");
    Control* control = rig.control("knob");
    qel::CUIParam* p =
        rig.uiParam(control, "p", {{"bridge", "ui.delay"}, {"is-update-on-any-group", c.anyGroup ? "true" : "false"}});
    // Building the parameter already wrote entries such as its registration to the log, and these
    // would mix with the reports under test.
    control->log.clear();
    EXPECT_EQ(firstLine(notice(p, c.group, 1, 2, false)), "");
    // A report carries the offset and count of the notice, here 1 and 2. A filtered notice still
    // returns success and simply leaves the log empty.
    EXPECT_EQ(control->log, c.reported ? std::vector<std::string>{"update p 1 2"} : std::vector<std::string>{});
    control->log.clear();
    EXPECT_EQ(firstLine(notice(p, c.group, 3, 2, true)), ""); // a replacing change counts no elements
    EXPECT_EQ(control->log, c.reported ? std::vector<std::string>{"update p 3 0"} : std::vector<std::string>{});
  }
}

// Nested brackets make one step, opened at the first value and submitted at the outermost end.
TEST(UIParam, NestedBracketsSubmitOneStep) {
  Rig rig;
  rig.define("plugin.delay", "Delay", {{0.5}, {0.5}, {0.5}});
  rig.bridge("delay", "plugin.delay");
  Control* control = rig.control("knob");
  qel::CUIParam* p = rig.uiParam(control, "p", {{"bridge", "ui.delay"}});
  std::vector<std::string> expected = rig.history();
  commands().clear();
  // Brackets are counted. Two starts need two ends: the first finishChange only lowers the depth
  // and the second submits. The record itself is opened by the first value, 0.2, and the three
  // edits share it as undo1.
  p->startChange();
  p->startChange();
  EXPECT_TRUE(commands().empty()); // nothing opens before the first value
  for (double v : {0.2, 0.4, 0.6})
    p->setAutomationValue(0, CSubDouble(v));
  p->finishChange();
  // The last command is still the edit to 0.6, so the inner end submitted nothing.
  EXPECT_EQ(commands().back(), "change g0 @0 n1 undo1 [0.6]");
  p->finishChange();
  p->finishChange(); // unmatched: nothing
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay change (1)", "change g0 @0 n1 undo1 [0.2]",
                                                  "change g0 @0 n1 undo1 [0.4]", "change g0 @0 n1 undo1 [0.6]", "submit 1"}));
  expected.push_back("Delay change (1)");
  EXPECT_EQ(rig.history(), expected);

  // A bracket in which nothing was set leaves no start behind for a later edit.
  commands().clear();
  p->startChange(true, 3);
  p->finishChange();
  p->setAutomationValue(0, CSubDouble(0.1));
  // There is no create, and the edit carries undo-1: the empty bracket was closed without opening
  // a record.
  EXPECT_EQ(commands(), std::vector<std::string>{"change g0 @0 n1 undo-1 [0.1]"});

  // Copying to another group is one step named after the target.
  commands().clear();
  p->copyToGroup(0); // the current group: nothing
  // Opens and submits its own step without a surrounding bracket. Index 2 is named "(3)", the
  // copied 0.1 is the value last set, and the record number is 2 because the empty bracket used
  // none.
  p->copyToGroup(2);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 2 Delay change (3)", "change g2 @0 n1 replace undo2 [0.1]",
                                                  "submit 2"}));
}

TEST(UIParam, HeldUpdatesAreReportedAsRuns) {
  Rig rig;
  // Eleven elements, so that the indices up to 10 used below exist, and a second group to switch
  // to.
  rig.define("plugin.taps", "Taps", {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.0}, {0.5}});
  rig.bridge("taps", "plugin.taps");
  Control* control = rig.control("knob");
  qel::CUIParam* p = rig.uiParam(control, "p", {{"bridge", "ui.taps"}});

  struct Case {
    char const* what;
    std::function<void()> during;
    std::vector<std::string> reports;
  };
  std::vector<Case> const cases = {
      {"runs of consecutive indices",
       [&] {
         // Arrival order does not matter. The indices are sorted into 2, 3, 4 and 9, 10, and each
         // run is reported as its first index and its length: "2 3" and "9 2".
         for (int e : {9, 2, 3, 10, 4})
           EXPECT_EQ(firstLine(notice(p, 0, e, 1, false)), "");
       },
       {"update p 2 3", "update p 9 2"}},
      {"a group switch means every element",
       [&] {
         // This single element is absorbed by the switch that follows. Returning to group 0 does
         // not undo that, and the report "0 0" stands for every element.
         EXPECT_EQ(firstLine(notice(p, 0, 5, 1, false)), "");
         EXPECT_EQ(firstLine(groupChange(p, 1)), "");
         EXPECT_EQ(firstLine(groupChange(p, 0)), "");
       },
       {"update p 0 0"}},
      {"a replacing change means every element",
       [&] { EXPECT_EQ(firstLine(notice(p, 0, 5, 3, true)), ""); },
       {"update p 0 0"}},
      {"nothing held, nothing reported", [] {}, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one parameter, so unholdUpdates must also forget what it reported. The last
    // case, which expects no reports, would otherwise show leftovers from the one before.
    p->holdUpdates();
    c.during();
    p->holdUpdates(); // already holding: keeps what was collected
    // Cleared just before the release, so that only what unholdUpdates itself reports is compared.
    control->log.clear();
    EXPECT_EQ(firstLine(p->unholdUpdates()), "");
    EXPECT_EQ(control->log, c.reports);
  }
}

TEST(UIParam, InactiveUntilTheBridgeIsDescribed) {
  Rig rig;
  rig.bridge("ghost", "plugin.ghost"); // never described
  Control* control = rig.control("knob");
  qel::CUIParam* p = rig.uiParam(control, "p", {{"bridge", "ui.ghost"}});
  EXPECT_FALSE(p->checkActiveState());
  // An inactive parameter answers reads with neutral values instead of failing: zeros in all four
  // slots, zero counts and a null data pointer. Callers have to check that pointer before using
  // it.
  CSubDouble v = p->getRealValue();
  EXPECT_EQ(std::vector<double>(v.v, v.v + 4), std::vector<double>(4, 0.0));
  EXPECT_EQ(p->getElementCount(), 0);
  EXPECT_EQ(p->getElementSize(), 0);
  EXPECT_EQ(p->getRawDataValue(), nullptr);
  EXPECT_EQ(p->getDefAutomationValue(), 0.5); // the bridge's own neutral answer
  commands().clear();
  // While inactive, the bracket, the edit and the reset are all ignored, so no record is opened
  // that would later need closing.
  p->startChange();
  p->setAutomationValue(0, CSubDouble(0.3));
  p->reset();
  p->finishChange();
  EXPECT_TRUE(commands().empty());
  // This is the full log since construction. The control is told of the registration, then of the
  // inactive state, and then to refresh everything; the ignored edits added nothing.
  EXPECT_EQ(control->log, (std::vector<std::string>{"register p", "deactivate p", "update p 0 0"}));

  // Once the parameter is described the UI parameter becomes usable and the control hears of it.
  rig.define("plugin.ghost", "Ghost", {{0.5}});
  qel::CParamBridge* b = rig.bridge("ghost2", "plugin.ghost");
  ASSERT_TRUE(b->hasParamInfo());
  control->log.clear();
  // Changing the attribute after initialization binds the parameter to the new bridge. The control
  // hears of the activation before the full update, so it is already active when it reads the
  // values again.
  EXPECT_EQ(firstLine(p->setAttribute(CString("bridge"), CString("ui.ghost2"), true)), "");
  EXPECT_TRUE(p->isActive());
  EXPECT_EQ(control->log, (std::vector<std::string>{"activate p", "update p 0 0"}));
  EXPECT_EQ(p->getRealValue()[0], 0.5);
}

TEST(UIParam, InitRefusesBadReferences) {
  Rig rig;
  Control* control = rig.control("knob");
  std::string error;
  // With an error string passed in, a failed build hands back its message for comparison. The
  // parent here is the plain "ui" object, which does not accept UI parameters, unlike the control
  // used below.
  rig.build<qel::CUIParam>(rig.ui, "ui:ui-param", "orphan", {}, &error);
  EXPECT_EQ(error, "Parent object does not support ui-param.");
  rig.build<qel::CUIParam>(control, "ui:ui-param", "p1", {{"shared-attribute", "ui.client"}}, &error);
  EXPECT_EQ(error, "Invalid parameter shared attribute 'ui.client'.");
  rig.build<qel::CUIParam>(control, "ui:ui-param", "p2", {{"bridge", "ui.nothing"}}, &error);
  EXPECT_NE(error.find("non-existent object 'ui.nothing'"), std::string::npos) << error;
  // "ui.client" exists but is not a bridge, so the failure differs from that of a missing object.
  // Only the telling part of the message is compared.
  rig.build<qel::CUIParam>(control, "ui:ui-param", "p3", {{"bridge", "ui.client"}}, &error);
  EXPECT_NE(error.find("incompatible type"), std::string::npos) << error;
}
