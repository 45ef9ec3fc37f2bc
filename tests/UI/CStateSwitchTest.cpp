// The state switch over real parameter bridges and the real audio side: the condition grammar and
// its refusals, evaluation with rounding, negation and groups, applying states in order with the
// default state, relative bridge paths, and re-creating targets from a state's tag.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Support/ConsoleCapture.h"
#include "UI/CStateSwitch.h"
#include "UI/UIParamRig.h"

using qel::CObject;
using qel::CStateSwitch;
using qel::CString;
using qel::CSubDouble;
using qeltest::firstLine;
using qeltest::text;
using uirig::Rig;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The objects a switch reads and changes, and the UI parameters through which the test moves
// the watched values.
class Switches : public ::testing::Test {
protected:
  // Each letter gets a chain of three: the parameter "plugin.a", the bridge "ui.a" over it, and a
  // UI parameter on the setter control through which the test writes. The parameters hold three
  // elements, so an index such as [2] is within range.
  void SetUp() override {
    CObject::registerHandlers(plainHandlers);
    CStateSwitch::registerHandlers(switchHandlers);
    for (auto const& entry : std::vector<std::pair<char const*, CObject::TCreate>>{
             {"ui:state-switch", &CStateSwitch::create}, {"ui:state-data", &CObject::create}, {"test:frame", &CObject::create},
             {"test:other-frame", &CObject::create}}) {
      // Only the switch tag gets the switch's own handlers. The state and frame tags are plain
      // objects and share the other table.
      qel::CObjectHandlers* handlers = std::string(entry.first) == "ui:state-switch" ? &switchHandlers : &plainHandlers;
      ASSERT_EQ(firstLine(CObject::registerCreator(CString(entry.first), entry.second, handlers)), "");
      tags.push_back(entry.first);
    }
    for (char const* name : {"a", "b", "c"}) {
      std::string const param = std::string("plugin.") + name;
      rig.define(param.c_str(), name, {{0.0, 0.0, 0.0}}, -10.0, 10.0);
      rig.bridge(name, param.c_str());
      setters.push_back(rig.uiParam(control, name, {{"bridge", std::string("ui.") + name}}));
    }
    frame1 = rig.build<CObject>(rig.ui, "test:frame", "frame1", {});
    frame2 = rig.build<CObject>(rig.ui, "test:frame", "frame2", {});
  }
  // The creator table is static and outlives the fixture, while the handler tables it points to
  // are members here. Entries left behind would point to destroyed handlers in the next test.
  void TearDown() override {
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
  }

  // A switch with its "ui:state-data" children, built as a description builds it; "" on success,
  // else the first line of the build's error.
  std::string make(Attrs const& attrs, std::vector<Attrs> const& states, CStateSwitch** made = nullptr) {
    // Follows the order of a real build: attributes, init, initAttrs, children, and initChilds
    // last, when the states are already in place. The first error ends the sequence, and a switch
    // that failed stays in the tree under its name.
    CObject* object = nullptr;
    std::string err = firstLine(rig.ui->addChild(object, CString("ui:state-switch"), CString("switch"), false));
    if (!err.empty())
      return err;
    for (auto const& a : attrs)
      object->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
    long code = object->init();
    if (!code)
      code = object->initAttrs();
    for (size_t i = 0; !code && i < states.size(); ++i) {
      std::string error;
      // The states are named state0, state1 and so on in list order. The error texts that the
      // tests expect contain these names.
      rig.build<CObject>(object, "ui:state-data", ("state" + std::to_string(i)).c_str(), states[i], &error);
      if (!error.empty())
        return error;
    }
    if (!code)
      code = object->initChilds();
    err = firstLine(code);
    if (made)
      *made = dynamic_cast<CStateSwitch*>(object);
    return err;
  }
  // Writes element 0 of the parameter and then empties the message loop, so the switch has already
  // reacted when this returns and callers can check the targets directly.
  void set(int which, double value) {
    setters[size_t(which)]->setRealValue(0, CSubDouble(value));
    rig.loop.runUntilIdle();
  }
  std::string attr(CObject* o, char const* name) { return text(o->getStringAttribute(CString(name))); }

  Rig rig;
  qeltest::ConsoleCapture console;
  // Members are initialised in declaration order and this one uses the rig, so it has to stay
  // below it.
  uirig::Control* control = rig.control("setter");
  std::vector<qel::CUIParam*> setters;
  qel::CObjectHandlers plainHandlers, switchHandlers;
  std::vector<std::string> tags;
  CObject* frame1 = nullptr;
  CObject* frame2 = nullptr;
};

} // namespace

TEST_F(Switches, ConditionTextsAndTheirRefusals) {
  CStateSwitch* sw = nullptr;
  // The switch is built without a "bridge" attribute. That is what makes the bare "1" fail in the
  // first case, as there is no default bridge to compare with.
  ASSERT_EQ(make({}, {}, &sw), "");
  // In the grammar "|" separates groups, "&" separates the conditions within a group, and a
  // condition is a bridge path, "=" or "!=", and a list of integers separated by blanks.
  struct Case {
    char const* text;
    char const* error; // "" when accepted
  } const cases[] = {
      {"1", "Default bridge name is not set."},
      {"ui.a=1 x", "Invalid integer value 'x'"},
      {"ui.a=1 !2", "The '!' sign is only allowed before the list of values: '1 !2'"},
      {"ui.a=b=c", "Invalid 'if' attribute syntax."},
      {"ui.a=!", "Value list cannot be empty: 'ui.a=!'"},
      {" | ", "Condition group list cannot be empty: ' | '"},
      {"ui.a=1| & ", "Condition list cannot be empty: '&'"},
      {"ui.nothing=1", "Unable to find object 'ui.nothing'"},
      {"ui.recorder=1", "Incompatible type of object 'ui.recorder'"},
      {"ui.a = 1 2 | ui.b[2] != 0x10 & ^c=!-3", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing starts from an empty list in every round, so a case cannot pass on groups left by
    // the one before.
    CStateSwitch::CConditionGroups groups;
    std::string const err = firstLine(sw->buildExpression(CString(c.text), groups));
    if (*c.error == 0)
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
  CStateSwitch::CConditionGroups groups;
  ASSERT_EQ(sw->buildExpression(CString("ui.a = 1 2 | ui.b[2] != 0x10 & ^c=!-3 | ui.a[x]=0"), groups), 0);
  ASSERT_EQ(groups.getCount(), 3);
  ASSERT_EQ(groups[1].getCount(), 2);
  auto const& b = groups[1][0];
  EXPECT_EQ(text(b.param), "ui.b");
  EXPECT_EQ(b.elementOffset, 2);
  EXPECT_TRUE(b.isNegated);
  // Hexadecimal values are accepted, so 0x10 is stored as 16.
  EXPECT_EQ(b.values[0], 16);
  auto const& c = groups[1][1];
  EXPECT_EQ(text(c.param), "ui.c"); // a relative path is kept under the bridge's full name
  EXPECT_TRUE(c.isNegated);
  EXPECT_EQ(c.values[0], -3);
  // The index "x" is not a number. It is not refused but read as offset 0.
  EXPECT_EQ(groups[2][0].elementOffset, 0);
  EXPECT_FALSE(groups[0][0].isNegated);
  EXPECT_EQ(groups[0][0].values.getCount(), 2);
  // One UI parameter per bridge, whatever the number of conditions that name it.
  EXPECT_EQ(sw->uiParams.getCount(), 3);
}

TEST_F(Switches, NegationRoundingAndGroups) {
  CStateSwitch* sw = nullptr;
  // With "ui.a" as the default bridge, a text that is only a value list, such as "1", is compared
  // with a.
  ASSERT_EQ(make({{"bridge", "ui.a"}}, {}, &sw), "");
  // Values are rounded half away from zero before comparing: 0.4 gives 0, 0.5 gives 1 and -0.5
  // gives -1. A negated list holds when the value matches none of its entries. "&" binds tighter
  // than "|", so a=0, b=2, c=0 fails both groups.
  struct Case {
    char const* text;
    std::vector<double> values; // a, b, c
    bool holds;
  } const cases[] = {
      {"ui.a!=1 2", {0, 0, 0}, true},   {"ui.a!=1 2", {1, 0, 0}, false}, {"ui.a!=1 2", {2, 0, 0}, false},
      {"ui.a!=1 2", {3, 0, 0}, true},   {"ui.a=!1 2", {-1, 0, 0}, true}, {"ui.a=!1 2", {2, 0, 0}, false},
      {"ui.a=!1 2", {4, 0, 0}, true},   {"ui.a=0", {0.4, 0, 0}, true},   {"ui.a=0", {0.5, 0, 0}, false},
      {"ui.a=-1", {-0.5, 0, 0}, true},  {"1", {1.2, 0, 0}, true},        {"1", {2, 0, 0}, false},
      {"ui.a=1|ui.b=2&ui.c=3", {1, 0, 0}, true}, {"ui.a=1|ui.b=2&ui.c=3", {0, 2, 3}, true},
      {"ui.a=1|ui.b=2&ui.c=3", {0, 2, 0}, false}, {"ui.a=1|ui.b=2&ui.c=3", {0, 0, 3}, false},
      {"ui.a!=!1", {1, 0, 0}, false}, // both marks still negate once
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " a=" + std::to_string(c.values[0]));
    // All three values are set in every round, since the parameters keep what the previous case
    // wrote.
    for (int i = 0; i < 3; ++i)
      set(i, c.values[size_t(i)]);
    CStateSwitch::CConditionGroups groups;
    ASSERT_EQ(sw->buildExpression(CString(c.text), groups), 0);
    EXPECT_EQ(sw->evaluateExpression(groups), c.holds);
  }
}

TEST_F(Switches, StatesApplyInOrderWithTheDefaultWhenNoneHolds) {
  // The state without an "if" is the default. It is applied only when no other state holds,
  // whatever its place in the list.
  std::vector<Attrs> const states{
      {{"state-attrs", "is-hidden"}, {"state-target", "^frame1 ^frame2"}, {"is-hidden", "0"}},
      {{"if", "ui.a=0"}, {"state-attrs", "is-hidden title"}, {"state-target", "^frame1"}, {"is-hidden", "1"}, {"title", "off"}},
      {{"if", "^b=1"}, {"state-attrs", "is-hidden"}, {"state-target", "^frame1"}, {"is-hidden", "2"}},
  };
  set(0, 1);
  // The value a was moved to 1 beforehand because it starts at 0, which would satisfy the second
  // state. With a=1 and b=0 none holds, so building the switch applies the default to both frames.
  ASSERT_EQ(make({}, states), "");
  EXPECT_EQ(attr(frame1, "is-hidden"), "0");
  EXPECT_EQ(attr(frame2, "is-hidden"), "0");
  set(0, 0.4); // rounds to 0
  EXPECT_EQ(attr(frame1, "is-hidden"), "1");
  EXPECT_EQ(attr(frame1, "title"), "off");
  set(1, 1); // both hold: the later one wins
  // The states that hold are applied in list order, so is-hidden is written as 1 and then as 2.
  EXPECT_EQ(attr(frame1, "is-hidden"), "2");
  set(0, 3);
  EXPECT_EQ(attr(frame1, "is-hidden"), "2");
  set(1, 0); // none holds: the default, and what it does not set stays
  EXPECT_EQ(attr(frame1, "is-hidden"), "0");
  // Leaving a state does not undo it. The title was written while a was 0 and no later state names
  // it, so it remains.
  EXPECT_EQ(attr(frame1, "title"), "off");
}

TEST_F(Switches, RegistrationRefusesEmptyAndReservedStates) {
  // Each of these must fail while the state is being built, so a bad condition or a missing target
  // shows up at set-up and not at the first switch.
  struct Case {
    Attrs state;
    char const* error;
  } const cases[] = {
      {{{"if", "ui.a=1"}}, "Both state-attrs and state-tag are empty in ui.switch.state0"},
      {{{"state-attrs", "title if"}, {"title", "x"}}, "Reserved attribute name specified in state-attrs in ui.switch.state0"},
      {{{"if", "ui.a=1 y"}, {"state-attrs", "title"}}, "Invalid integer value 'y'"},
      {{{"state-attrs", "title"}, {"state-target", "^nothing"}}, "Unable to find object '^nothing'"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.error);
    std::string const err = make({}, {c.state});
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // The failed switch is still in the tree. It is removed so that the next case can be built
    // under the same name.
    if (CObject* left = rig.ui->findObject(CString(".switch")))
      left->release();
  }
}

TEST_F(Switches, StateTagsRecreateTheTargetsOnlyWhenTheTagChanges) {
  std::vector<Attrs> const states{
      {{"state-tag", "test:frame"}},
      {{"if", "ui.a=5"}, {"state-tag", "test:other-frame"}, {"state-attrs", "title"}, {"state-target", "^frame1"}, {"title", "new"}},
  };
  // The marker tells the objects apart: a re-created frame has the same path but starts without
  // it.
  frame1->setAttribute(CString("marker"), CString("old"), true);
  CStateSwitch* sw = nullptr;
  ASSERT_EQ(make({{"target", "^frame1"}}, states, &sw), "");
  // The first application re-creates from the default's tag.
  CObject* first = rig.ui->findObject(CString(".frame1"));
  // The member frame1 still points to the object that was replaced, so from here on the frame is
  // looked up by its path.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(attr(first, "marker"), "");
  EXPECT_EQ(text(sw->currentTag), "test:frame");
  first->setAttribute(CString("marker"), CString("first"), true);
  set(0, 1); // the default again, same tag: nothing re-created
  ASSERT_NE(rig.ui->findObject(CString(".frame1")), nullptr);
  // The marker is still there, so applying the default again left the object alone. The switch
  // compares the state's tag with currentTag before it re-creates anything.
  EXPECT_EQ(attr(rig.ui->findObject(CString(".frame1")), "marker"), "first");
  set(0, 5);
  CObject* second = rig.ui->findObject(CString(".frame1"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text(second->getTag()), "test:other-frame");
  // The target is re-created before the attributes are set. In the other order the title would go
  // to the old object and be lost with it.
  EXPECT_EQ(attr(second, "title"), "new"); // set on the new object
  EXPECT_EQ(text(sw->currentTag), "test:other-frame");

  // A target that is gone fails the state and keeps the tag.
  second->release();
  EXPECT_NE(firstLine(sw->replaceObject(CString("test:frame"))).find("Unable to find object 'ui.frame1'"), std::string::npos);
  EXPECT_EQ(text(sw->currentTag), "test:other-frame");
}

TEST_F(Switches, ATargetHoldingTheSwitchIsNotRecreated) {
  CStateSwitch* sw = nullptr;
  // The path "^" is the switch's own parent. Re-creating it would destroy the switch in the middle
  // of its own call, so it is refused.
  ASSERT_EQ(make({{"target", "^"}}, {{{"state-attrs", "title"}, {"state-target", "^frame1"}, {"title", "t"}}}, &sw), "");
  EXPECT_NE(firstLine(sw->replaceObject(CString("test:frame"))).find("cannot be re-created"), std::string::npos);
  // The state here has no tag and the refused call must not record one, so currentTag is as empty
  // as after the build.
  EXPECT_TRUE(sw->currentTag.isEmpty());
}

TEST_F(Switches, AConditionWithoutItsUIParameterIsLoggedAndHolds) {
  CStateSwitch* sw = nullptr;
  ASSERT_EQ(make({}, {{{"if", "ui.a=3"}, {"state-attrs", "title"}, {"state-target", "^frame1"}, {"title", "three"}}}, &sw), "");
  // The value a is 0 and there is no default state, so nothing has been applied yet.
  EXPECT_EQ(attr(frame1, "title"), "");
  CObject* param = sw->findObject(CString(".ui-param-dynamic"));
  ASSERT_NE(param, nullptr);
  param->release();
  // Releasing the UI parameter also takes it out of the switch's list, so the condition finds no
  // entry rather than a stale pointer.
  EXPECT_EQ(sw->uiParams.getCount(), 0);
  // Drops what was logged during the build, because the check below compares the whole list and
  // expects exactly one line.
  console.lines.clear();
  ASSERT_EQ(sw->updateFromUIParam(false), 0);
  EXPECT_EQ(console.lines, std::vector<std::string>{"No UIParam for ui.a // ui.switch"});
  // The title is set although a is still 0: a condition that has lost its UI parameter counts as
  // true.
  EXPECT_EQ(attr(frame1, "title"), "three");
}
