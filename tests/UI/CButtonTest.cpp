// The button without a window: mouse sequences and the commands they run, stepping through an
// item list, two-item toggling, the activity parameter (attribute mode and a real audio side),
// the shadow and the disabled state that follow the list.

#include <gtest/gtest.h>

#include "Platform/Clock.h"
#include "UI/ButtonRig.h"

using buttonrig::Buttons;
using buttonrig::g_log;
using buttonrig::Lines;
using buttonrig::TestButton;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;

// Stepping wraps: from item 0 of four, delta -1 gives index 3 and +1 gives index 1. TestButton
// only logs the result and selects nothing, so the second case starts from 0 again.
TEST_F(Buttons, WheelAndExtraButtonsStepOverUnavailableItems) {
  list("four", {"A", "B", "C", "D"});
  // Item 0 is the only one available here, so a step in either direction finds no other item. The
  // extra-button event still runs, but no result follows.
  list("gaps", {"A", "[N/A]B", "[N/A]C"});
  settings->isMouseWheelOnLists = true;
  TestButton* four = button("four", {{"item-list", "ui.four"}, {"is-x-button-allowed", "1"}, {"selected-item", "0"}});
  TestButton* gaps = button("gaps", {{"item-list", "ui.gaps"}, {"is-x-button-allowed", "1"}, {"selected-item", "0"}});
  // Shares the list of `four` but switches the wheel off for itself, so not even the event is
  // logged.
  TestButton* off = button("off", {{"item-list", "ui.four"}, {"is-x-button-allowed", "1"}, {"is-mouse-wheel-disabled", "1"}});
  ASSERT_TRUE(four && gaps && off);
  struct Case {
    qel::CButton* b;
    double delta;
    char const* expected;
  } const cases[] = {
      {four, -1.0, "mouse-xbutton-release, result index=3 combine-changes=1"},
      {four, 1.0, "mouse-xbutton-release, result index=1 combine-changes=1"},
      {gaps, 1.0, "mouse-xbutton-release"},
      {gaps, -1.0, "mouse-xbutton-release"},
      {off, 1.0, ""},
  };
  for (auto const& c : cases)
    EXPECT_EQ(wheel(c.b, c.delta), c.expected) << qeltest::text(c.b->getName()) << " " << c.delta;

  // The wheel is off unless the global settings allow it on lists.
  settings->isMouseWheelOnLists = false;
  // The same button and delta gave two log lines above, so the silence comes from the setting
  // alone.
  EXPECT_EQ(wheel(four, 1.0), "");
}

// Both buttons start at index 1 and get the same press and release. With two items the release
// picks the other one, 1 to 0, without a popup; with three it asks for the popup.
TEST_F(Buttons, TwoItemsToggleOnReleaseThreeOpenThePopup) {
  list("two", {"Off", "On"});
  list("three", {"A", "B", "C"});
  TestButton* two = button("two", {{"item-list", "ui.two"}, {"selected-item", "1"}});
  TestButton* three = button("three", {{"item-list", "ui.three"}, {"selected-item", "1"}});
  ASSERT_TRUE(two && three);
  qel::CAttributeMap none;
  for (TestButton* b : {two, three}) {
    ASSERT_EQ(firstLine(b->runEvent(CString("popup-toggle-check-press"), none)), "");
    ASSERT_EQ(firstLine(b->runEvent(CString("popup-toggle-check-release"))), "");
  }
  // The log is compared once for both buttons, so it also shows that neither press logged a line
  // of its own.
  EXPECT_EQ(g_log, (Lines{"result index=0", "popup-toggle"}));
}

// The pushed look and the held press are separate. Leaving clears only the look, coming back
// restores it because the press is still held, and only the cancel ends the press.
TEST_F(Buttons, ReleaseOutsideCancelsAndKeepsThePressThroughLeaving) {
  TestButton* b = button("b");
  ASSERT_NE(b, nullptr);
  qel::CAttributeMap none;
  CString const pushed("pushed");
  ASSERT_EQ(firstLine(b->onMousePress(none)), "");
  EXPECT_TRUE(b->isStateActive(pushed));
  // The shadow follows the pushed look: hidden while pushed, back as soon as the pointer leaves.
  EXPECT_TRUE(flag(b, "is-shadow-hidden"));
  ASSERT_EQ(firstLine(b->onMouseExit()), "");
  EXPECT_FALSE(b->isStateActive(pushed));
  EXPECT_FALSE(flag(b, "is-shadow-hidden"));
  ASSERT_EQ(firstLine(b->onMouseEnter()), "");
  EXPECT_TRUE(b->isStateActive(pushed));
  EXPECT_TRUE(b->isStateActive(CString("hover")));
  // The pointer is outside when the press ends, so the log closes with "mouse-cancel" and has no
  // "mouse-release".
  ASSERT_EQ(firstLine(b->onMouseExit()), "");
  ASSERT_EQ(firstLine(b->onMouseCancel()), "");
  EXPECT_FALSE(b->isPressed);
  EXPECT_EQ(g_log, (Lines{"mouse-press", "mouse-exit", "mouse-enter", "mouse-exit", "mouse-cancel"}));

  // A disabled button ignores the pointer.
  ASSERT_EQ(firstLine(b->setAttribute(CString("is-disabled"), CString("1"), true)), "");
  // Drops the five lines checked above, so the next check sees only what the disabled button does.
  g_log.clear();
  ASSERT_EQ(firstLine(b->onMouseEnter()), "");
  EXPECT_FALSE(b->isStateActive(CString("hover")));
  EXPECT_EQ(g_log, Lines{});
}

// Each button gets its own parameter in attribute mode, where the value sits in
// "shared-attribute-value" and no bridge is needed.
TEST_F(Buttons, ActivityFollowsTheRoundedParameterAndTheInverseFlag) {
  TestButton* plain = button("plain");
  TestButton* inverse = button("inverse", {{"is-inverse", "1"}});
  TestButton* box = button("box", {{"is-checkbox", "1"}});
  ASSERT_TRUE(plain && inverse && box);
  qel::CUIParam* p = l->rig.uiParam(plain, "ui-param-activity", {{"is-simple-attr", "1"}, {"shared-attribute-value", "0"}});
  qel::CUIParam* q = l->rig.uiParam(inverse, "ui-param-activity", {{"is-simple-attr", "1"}, {"shared-attribute-value", "0"}});
  qel::CUIParam* r = l->rig.uiParam(box, "ui-param-activity", {{"is-simple-attr", "1"}, {"shared-attribute-value", "0"}});
  ASSERT_TRUE(p && q && r);
  CString const active("active");
  EXPECT_FALSE(plain->isStateActive(active));
  EXPECT_TRUE(inverse->isStateActive(active)) << "an inverse button shows active at 0";
  struct Case {
    char const* value;
    // 0.4 rounds to 0 and 0.6 to 1. At 0.6 the plain button is therefore active while the inverse
    // one is not. The cases alternate, so each one has to change the state.
    bool active;
  } const cases[] = {{"0.4", false}, {"0.6", true}, {"0", false}, {"1", true}};
  for (auto const& c : cases) {
    ASSERT_EQ(firstLine(p->setAttribute(CString("shared-attribute-value"), CString(c.value), true)), "");
    ASSERT_EQ(firstLine(q->setAttribute(CString("shared-attribute-value"), CString(c.value), true)), "");
    EXPECT_EQ(plain->isActive, c.active) << c.value;
    EXPECT_EQ(plain->isStateActive(active), c.active) << c.value;
    EXPECT_EQ(inverse->isStateActive(active), !c.active) << c.value;
    EXPECT_EQ(flag(plain, "is-shadow-hidden"), c.active) << "an active plain button hides its shadow";
  }
  // The checkbox parameter is still at 0 here, as the loop moved only the other two.
  ASSERT_EQ(firstLine(r->setAttribute(CString("shared-attribute-value"), CString("1"), true)), "");
  EXPECT_TRUE(box->isActive);
  EXPECT_FALSE(flag(box, "is-shadow-hidden")) << "an active checkbox keeps its shadow";
  // "is-active" writes the parameter back.
  ASSERT_EQ(firstLine(plain->setAttribute(CString("is-active"), CString("0"), true)), "");
  // The last case left this parameter at 1, so the 0 read here comes from the write to
  // "is-active".
  EXPECT_EQ(p->getDoubleAttribute(CString("shared-attribute-value")), 0.0);
  EXPECT_FALSE(plain->isActive);
}

// A list whose only item is "---" counts as empty. That marks the button's value as undefined and
// disables it, although nothing set "is-disabled".
TEST_F(Buttons, ASingleDashItemDisablesUntilTheListHasItems) {
  qel::CValueList* values = list("menu", {"---"});
  TestButton* b = button("b", {{"item-list", "ui.menu"}});
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(flag(b, "is-item-list-empty"));
  EXPECT_TRUE(flag(b, "is-value-undefined"));
  EXPECT_TRUE(b->isDisabled);
  qel::CStructArray<CString, 32> texts;
  texts.add(CString("Low"));
  texts.add(CString("High"));
  // Nothing is called on the button itself: the change of the list alone has to reach it and
  // enable it.
  ASSERT_EQ(firstLine(values->setValues(texts)), "");
  EXPECT_FALSE(flag(b, "is-item-list-empty"));
  EXPECT_FALSE(b->isDisabled);
  // An explicit "is-disabled" holds whatever the list does; a "?" title is undefined.
  ASSERT_EQ(firstLine(b->setAttribute(CString("is-disabled"), CString("1"), true)), "");
  // The list has two items now, so the update would enable the button if the explicit flag did not
  // count.
  ASSERT_EQ(firstLine(b->runEvent(CString("item-list-updated"))), "");
  EXPECT_TRUE(b->isDisabled);
  ASSERT_EQ(firstLine(b->setAttribute(CString("title"), CString("?"), true)), "");
  EXPECT_TRUE(flag(b, "is-value-undefined"));
}

// Here the activity parameter is tied through a bridge to a parameter of the audio side, so
// setting one attribute must make a complete edit with a single undo step.
TEST_F(Buttons, IsActiveWritesOneUndoStepToTheAudioSide) {
  l->numbers("bypass", {0.0}, 0.0, 1.0);
  l->bridge("bypass-bridge", "bypass");
  TestButton* b = button("b");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(l->rig.uiParam(b, "ui-param-activity", {{"bridge", "ui.bypass-bridge"}}), nullptr);
  EXPECT_FALSE(b->isDisabled);
  // Building the button and its parameter may send commands too; they must not be counted.
  uirig::commands().clear();
  ASSERT_EQ(firstLine(b->setAttribute(CString("is-active"), CString("1"), true)), "");
  // The edit reaches the audio side through the loop, so it has to run dry before commands and
  // values are read.
  l->rig.loop.runUntilIdle();
  int creates = 0, submits = 0;
  for (auto const& c : uirig::commands()) {
    // rfind() with position 0 can match only at the start, so this counts commands that begin with
    // "create".
    creates += c.rfind("create", 0) == 0 ? 1 : 0;
    submits += c.rfind("submit", 0) == 0 ? 1 : 0;
  }
  // One "create" and one "submit" make up one undo step; a second pair would mean that the edit
  // was split.
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(l->rig.audioValue("plugin.bypass", 0, 0), 1.0);
  EXPECT_TRUE(b->isStateActive(CString("active")));
}

namespace {

// The time the UI clock reports in the next test. It moves only when the test sets it, so no real
// waiting is involved.
double g_now = 100.0;
double readTestClock(void*) { return g_now; }

} // namespace

TEST_F(Buttons, OKTitleHoldsItsWidthUntilTheFirstTickAfterTheTimeout) {
  qel::platform::setUIClock(&readTestClock, nullptr);
  // A failed ASSERT returns from the test at once. The destructor still takes the test clock out,
  // so later tests do not run on a frozen time.
  struct ClockGuard {
    ~ClockGuard() { qel::platform::setUIClock(nullptr, nullptr); }
  } guard;
  auto* b = l->rig.build<qel::CButtonOK>(root, "ui:button-ok", "copy",
                                         {{"title", "Copy"}, {"width", "compact"}, {"ok-title", "OK"},
                                          {"ok-title-timeout", "2"}, {"timer-tag", "test:ok-timer"}});
  ASSERT_NE(b, nullptr);
  // A width in pixels that differs from the "compact" attribute. Showing "OK" must write this 57
  // into "width", so that the shorter title does not shrink the button.
  b->getViewArea()->TotalRect.width = 57;
  auto title = [b] { return qeltest::text(b->getStringAttribute(CString("title"))); };
  auto width = [b] { return qeltest::text(b->getStringAttribute(CString("width"))); };
  // One frame of the timer's update timer at the given time.
  auto frameAt = [this, b](double now) {
    g_now = now;
    if (CObject* timer = b->findObject(CString(".ok-wait-timer"))) {
      EXPECT_EQ(firstLine(timer->runEvent(CString("update-timer"))), "");
    }
    l->rig.loop.runUntilIdle();
  };

  g_now = 100.0;
  ASSERT_EQ(firstLine(b->runEvent(CString("show-ok-title"))), "");
  // This show runs while "OK" is already up. If it saved the current title and width as the real
  // ones, "Copy" and "compact" could not come back below.
  ASSERT_EQ(firstLine(b->runEvent(CString("show-ok-title"))), "") << "a second show makes no second timer";
  EXPECT_EQ(title(), "OK");
  EXPECT_EQ(b->getDoubleAttribute(CString("width")), 57.0);
  // Counts by name prefix, so a second timer is found even if its name got a suffix.
  int timers = 0;
  for (int i = 0; i < b->getChilds().getCount(); ++i)
    timers += qeltest::text(b->getChilds()[i].Ptr->getName()).rfind("ok-wait-timer", 0) == 0 ? 1 : 0;
  EXPECT_EQ(timers, 1);
  frameAt(100.0);
  EXPECT_EQ(title(), "OK") << "no timeout at the first tick";
  // Shown at 100.0 with a timeout of 2, the title is due at 102.0. At 101.99 it still stands, and
  // a tick at exactly 102.0 ends it.
  frameAt(101.99);
  EXPECT_EQ(title(), "OK");
  frameAt(102.0);
  EXPECT_EQ(title(), "Copy");
  EXPECT_EQ(width(), "compact");
  EXPECT_FALSE(b->isOKTitleShown);
  EXPECT_EQ(b->findObject(CString(".ok-wait-timer")), nullptr) << "the timer went after the tick";

  // A template that does not exist fails the show and keeps the real title.
  ASSERT_EQ(firstLine(b->setAttribute(CString("timer-tag"), CString("test:none"), true)), "");
  // The failure must come before the title and width are replaced, since no timer would exist to
  // bring them back.
  EXPECT_EQ(firstLine(b->runEvent(CString("show-ok-title"))), "Run-time template 'test:none' does not exist.");
  EXPECT_EQ(title(), "Copy");
  EXPECT_EQ(width(), "compact");
  EXPECT_FALSE(b->isOKTitleShown);
}

// Uses a real history on the audio side: the buttons' disabled flags show the position in it, and
// the value of "level" shows where undo, redo and a direct jump lead.
TEST_F(Buttons, HistoryEnablesTheEndsAndMovesTheAudioSide) {
  l->numbers("level", {0.0}, 0.0, 10.0);
  l->bridge("level-bridge", "level");
  qel::CObject* made = nullptr;
  // Built step by step, so that the two buttons and the list are already children when
  // initChilds() runs.
  ASSERT_EQ(firstLine(root->addChild(made, CString("ui:history"), CString("history"), false)), "");
  ASSERT_EQ(firstLine(made->setAttribute(CString("interface-client"), CString("ui.client"), false)), "");
  auto* h = qel::detail::objectAs<qel::CHistory>(made);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(firstLine(h->init()), "");
  ASSERT_EQ(firstLine(h->initAttrs()), "");
  auto* undo = l->rig.build<TestButton>(h, "ui:button-base", "button-undo", {});
  auto* redo = l->rig.build<TestButton>(h, "ui:button-base", "button-redo", {});
  ASSERT_TRUE(undo && redo);
  l->rig.build<qel::CValueList>(h, "ui:value-list-manual", "history-list", {});
  ASSERT_EQ(firstLine(h->initChilds()), "");
  l->rig.loop.runUntilIdle();
  // One entry at 0: both ends.
  EXPECT_TRUE(undo->isDisabled);
  EXPECT_TRUE(redo->isDisabled);

  // Three steps: position 3 of 4 entries, undo only.
  qel::CUIParam* p = l->rig.uiParam(l->rig.control("owner"), "ui-param-level", {{"bridge", "ui.level-bridge"}});
  ASSERT_NE(p, nullptr);
  // Each start, set and finish makes one history entry. With the entry that was there at first
  // this gives four, holding 0, 1, 2 and 3.
  for (double v : {1.0, 2.0, 3.0}) {
    p->startChange(false, -1, nullptr);
    p->setRealValue(0, v, -1);
    p->finishChange();
    l->rig.loop.runUntilIdle();
  }
  ASSERT_EQ(l->rig.history().size(), 4u);
  EXPECT_FALSE(undo->isDisabled);
  EXPECT_TRUE(redo->isDisabled);

  // Undo, then redo, then a popup result without "index" (position 0): checked at the audio side.
  ASSERT_EQ(firstLine(h->runEvent(CString("undo-clicked"))), "");
  l->rig.loop.runUntilIdle();
  // Undo goes from the entry with 3 to the one with 2, which leaves something to redo.
  EXPECT_EQ(l->rig.audioValue("plugin.level", 0, 0), 2.0);
  EXPECT_FALSE(redo->isDisabled);
  ASSERT_EQ(firstLine(h->runEvent(CString("redo-clicked"))), "");
  l->rig.loop.runUntilIdle();
  EXPECT_EQ(l->rig.audioValue("plugin.level", 0, 0), 3.0);
  qel::CAttributeMap none;
  ASSERT_EQ(firstLine(h->onPopupResult(none)), "");
  l->rig.loop.runUntilIdle();
  // The jump goes from position 3 straight to 0 and brings back the first value. At that end undo
  // is off, and the three later entries can still be redone.
  EXPECT_EQ(l->rig.audioValue("plugin.level", 0, 0), 0.0);
  EXPECT_TRUE(undo->isDisabled);
  EXPECT_FALSE(redo->isDisabled);
}
