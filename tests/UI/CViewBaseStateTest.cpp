/*
 * Checks how a view moves between named states and how its command children answer events. States
 * set attributes at once or along a timed transition, while colour states morph separately with
 * one waiting request; time passes only when a test calls rig.frame() with a step in seconds.
 * Commands run events on target objects, switch states and set attributes, some only under a
 * condition. The Commands fixture builds on States, and events that reach the window's "record"
 * handler leave lines in a log that tests read through ViewRig::Log(). Tests that count lines
 * after earlier activity clear it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ViewTestSupport.h"

using qel::CString;
using qeltest::Attrs;
using qeltest::TestView;
using qeltest::ViewRig;
using Lines = std::vector<std::string>;

namespace {

class States : public ::testing::Test {
protected:
  void SetUp() override {
    root = rig.rootView();
    ASSERT_NE(root, nullptr) << rig.lastError;
  }
  // A view built with its states (name, state-attrs and values, durations) as a description would.
  TestView* withStates(char const* name, Attrs attrs, std::vector<Attrs> const& states) {
    TestView* v = nullptr;
    // Children exist before the view's initChilds: build the view, its states, then finish it.
    qel::CAttributeMap values = ViewRig::map(attrs);
    qel::CObject* made = nullptr;
    EXPECT_EQ(root->addChild(made, CString("test:view"), CString(name), false), 0);
    // The object only borrows this local map while init() and initAttrs() read it. The pointer is
    // cleared below, before the map goes out of scope.
    made->createAttrs = &values;
    EXPECT_EQ(qeltest::firstLine(made->init()), "");
    EXPECT_EQ(qeltest::firstLine(made->initAttrs()), "");
    made->createAttrs = nullptr;
    int n = 0;
    for (auto const& s : states) {
      // This is just the child's object name. States are addressed by their state-name attribute,
      // which the state() helper fills in.
      std::string child = "state" + std::to_string(++n);
      EXPECT_EQ(rig.build(made, "ui:view-state", child.c_str(), s), "");
    }
    // Has to come after the state children are built. The error is kept rather than checked here,
    // so each test can assert on it.
    lastInit = qeltest::firstLine(made->initChilds());
    v = qel::detail::objectAs<TestView>(made);
    return v;
  }
  std::string attr(qel::CObject* v, char const* name) { return qeltest::text(v->getStringAttribute(CString(name))); }
  // Valid only for a view that has states: stateData is null on a view without any.
  qel::CViewBaseState::CMorphTransition& morph(TestView* v) { return v->stateData->morph; }

  ViewRig rig;
  TestView* root = nullptr;
  std::string lastInit;
};

// Builds the attributes of one state child: attrs lists, separated by spaces, what the state
// changes, and values holds the new values. The list is taken by copy, so the caller's stays
// untouched. With the default durations the state applies without a transition.
Attrs state(char const* name, char const* attrs, Attrs values, char const* duration = "0.0",
            char const* morphDuration = "0.0") {
  values.push_back({"state-name", name});
  values.push_back({"state-attrs", attrs});
  values.push_back({"duration", duration});
  values.push_back({"morph-duration", morphDuration});
  return values;
}

} // namespace

TEST_F(States, ColourStatesChainInNameOrderAndASlashStartsAnew) {
  TestView* v = withStates("v", {{"color-state", ""}, {"custom", "own"}},
                           {state("Active", "color-state custom", {{"color-state", "Active"}, {"custom", "from-active"}}),
                            state("Hover", "color-state custom", {{"color-state", "Hover"}, {"custom", "from-hover"}}),
                            state("Sole", "color-state", {{"color-state", "/Hover"}})});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(lastInit, "");
  ASSERT_EQ(v->setState(CString("Active Hover"), true), 0);
  // Active names add their colour text to the view's own in name order: "" + "Active" + "Hover".
  EXPECT_EQ(qeltest::text(morph(v).next.colorState), "ActiveHover");
  EXPECT_EQ(qeltest::text(morph(v).next.names), "Active Hover");
  EXPECT_EQ(attr(v, "custom"), "from-hover"); // the last in name order wins
  ASSERT_EQ(v->setState(CString("Sole"), true), 0);
  // Sole sorts after the other two, which are still active, but its leading slash discards what
  // they gathered. Without it the result would be "ActiveHoverHover".
  EXPECT_EQ(qeltest::text(morph(v).next.colorState), "Hover");
  ASSERT_EQ(v->unsetState(CString("Active Hover Sole"), true), 0);
  // With no state active, the value the view was built with returns.
  EXPECT_EQ(attr(v, "custom"), "own");
  EXPECT_EQ(qeltest::text(morph(v).next.colorState), "");
  // Toggling a text of two names sets both, even when both are active.
  ASSERT_EQ(v->setState(CString("Active Hover"), true), 0);
  ASSERT_EQ(v->toggleState(CString("Active Hover"), true), 0);
  EXPECT_TRUE(v->isStateActive(CString("Active")));
  ASSERT_EQ(v->toggleState(CString("Active"), true), 0);
  EXPECT_FALSE(v->isStateActive(CString("Active")));
}

TEST_F(States, OpacityRisesAndFallsAlongTheCurveAndStateReadyEndsTheSubscription) {
  // The view's duration of 0.5 and the state's 0.1 differ on purpose, so the timings below show
  // which one is in force.
  TestView* v = withStates("v", {{"opacity", "0.0"}, {"duration", "0.5"}},
                           {state("shown", "opacity", {{"opacity", "1.0"}}, "0.1", "0.06")});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(lastInit, "");
  // Records a line on the window whenever a transition ends, so the size of the log counts the
  // endings.
  ASSERT_EQ(rig.build(v, "ui:view-command", "ready",
                      {{"on-event", "state-ready"}, {"run-event", "record"}, {"run-event-target", "window"}}),
            "");
  rig.frame(1.0); // what the build started ends
  rig.frame(0.0);
  // The transition started by the build may already have run the command.
  ViewRig::Log().clear();
  ASSERT_EQ(v->setState(CString("shown"), false), 0);
  EXPECT_NEAR(v->opacity, 0.0, 1e-12);
  rig.frame(0.05);
  // 0.05 of 0.1 seconds is halfway, where the curve gives exactly half the distance.
  EXPECT_NEAR(v->opacity, 0.5, 1e-9);
  EXPECT_TRUE(ViewRig::Log().empty());
  rig.frame(0.06); // the end: "state-ready", then no more ticks
  // The total of 0.11 is past both the duration of 0.1 and the morph duration of 0.06, so the
  // value stops at its target instead of overshooting.
  EXPECT_NEAR(v->opacity, 1.0, 1e-12);
  EXPECT_EQ(ViewRig::Log().size(), 1u);
  rig.frame(0.01);
  EXPECT_EQ(ViewRig::Log().size(), 1u);
  // Falling: back to the default 0.0 on the same curve, with the state's own duration no longer in
  // force (the view's "duration" 0.5 is).
  ASSERT_EQ(v->unsetState(CString("shown"), false), 0);
  rig.frame(0.25);
  // 0.25 is half of the view's 0.5. With the state's 0.1 the fade would already be over. The next
  // frame brings the total to 0.55 and ends it.
  EXPECT_NEAR(v->opacity, 0.5, 1e-9);
  rig.frame(0.3);
  EXPECT_NEAR(v->opacity, 0.0, 1e-12);
}

TEST_F(States, PercentagesMoveInFixedPointAndMixedUnitsJump) {
  TestView* v = withStates("v", {{"width", "50%"}},
                           {state("wide", "width", {{"width", "75%"}}, "1.0"), state("fixed", "width", {{"width", "22"}}, "1.0")});
  ASSERT_NE(v, nullptr);
  rig.frame(2.0);
  rig.frame(0.0);
  ASSERT_EQ(v->setState(CString("wide"), false), 0);
  // Once a transition runs, the attribute is written with four decimals, so even the start value
  // reads differently from the "50%" given.
  EXPECT_EQ(attr(v, "width"), "50.0000%");
  rig.frame(0.5);
  // Half of the one-second duration covers half of the 25 points: 50 + 12.5.
  EXPECT_EQ(attr(v, "width"), "62.5000%");
  rig.frame(0.6);
  EXPECT_EQ(attr(v, "width"), "75.0000%");
  ASSERT_EQ(v->unsetState(CString("wide"), true), 0);
  ASSERT_EQ(v->setState(CString("fixed"), false), 0);
  // A percentage and a plain number have no common scale to move along, so the new value applies
  // at once despite the duration of 1.0.
  EXPECT_EQ(attr(v, "width"), "22");
}

TEST_F(States, ANewerMorphRequestReplacesTheQueuedOne) {
  TestView* v = withStates("v", {{"color-state", "Base"}},
                           {state("A", "color-state", {{"color-state", "A"}}, "0", "1.0"),
                            state("B", "color-state", {{"color-state", "B"}}, "0", "1.0"),
                            state("C", "color-state", {{"color-state", "C"}}, "0", "1.0")});
  ASSERT_NE(v, nullptr);
  // Nothing is morphing yet, so this request starts straight away and becomes "to". The four that
  // follow find it running and each overwrite "next", so B is never shown and only C is left
  // waiting.
  ASSERT_EQ(v->setState(CString("A"), false), 0);
  EXPECT_EQ(qeltest::text(morph(v).to.names), "A");
  ASSERT_EQ(v->unsetState(CString("A"), false), 0);
  ASSERT_EQ(v->setState(CString("B"), false), 0);
  ASSERT_EQ(v->unsetState(CString("B"), false), 0);
  ASSERT_EQ(v->setState(CString("C"), false), 0);
  EXPECT_EQ(qeltest::text(morph(v).to.names), "A");
  EXPECT_EQ(qeltest::text(morph(v).next.names), "C");
  // The running morph keeps its own target: the view's "Base" followed by the text of state A.
  EXPECT_EQ(qeltest::text(morph(v).to.colorState), "BaseA");
  rig.frame(0.5);
  EXPECT_NEAR(morph(v).ratio, 0.5, 1e-9);
  rig.frame(0.49); // past 0.95: the queued request starts at once
  // The finished target becomes the new start, and the ratio begins again at 0 for C.
  EXPECT_EQ(qeltest::text(morph(v).from.names), "A");
  EXPECT_EQ(qeltest::text(morph(v).to.names), "C");
  EXPECT_EQ(morph(v).ratio, 0.0);
}

TEST_F(States, BrokenStatesFailTheBuild) {
  EXPECT_EQ(rig.build(root, "test:view", "holder", {}), "");
  qel::CObject* holder = root->findObject(CString("main.holder"));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(rig.build(holder, "ui:view-state", "empty", state("s", "", {})),
            "The state-attrs attribute is empty in main.holder.empty");
  // "duration" is an attribute the state reads for its own timing, so it cannot also be one that
  // the state changes.
  EXPECT_EQ(rig.build(holder, "ui:view-state", "reserved", state("s", "opacity duration", {})),
            "Reserved attribute name specified in state-attrs in main.holder.reserved");
  // Written out by hand because state() always adds a state-name.
  EXPECT_EQ(rig.build(holder, "ui:view-state", "nameless", {{"state-attrs", "opacity"}}), "State name is empty.");
  qel::CObject* plain = qeltest::addPlain(holder, "plain");
  EXPECT_EQ(rig.build(plain, "ui:view-state", "lost", state("s", "opacity", {})), "Parent object is not a view.");
  EXPECT_EQ(rig.build(plain, "ui:view-command", "lost", {}), "Parent object is not a view.");
  // A view without state data ignores state operations.
  TestView* bare = rig.view(root, "bare");
  EXPECT_EQ(bare->setState(CString("x"), false), 0);
  // The ignored call must not create state data either.
  EXPECT_EQ(bare->stateData.Ptr, nullptr);
}

// --- commands

namespace {

// The handler is a plain function with no data of its own, so the test passes it the object to
// release through this global.
qel::CObject* g_victim = nullptr;
long releaseVictim(qel::CObject*, qel::CAttributeMap&) {
  if (g_victim) {
    qel::CObject* victim = g_victim;
    // Cleared before the release, so a handler run again during or after it finds null and cannot
    // release the object twice.
    g_victim = nullptr;
    victim->release();
  }
  return 0;
}

class Commands : public States {
protected:
  void SetUp() override {
    States::SetUp();
    // Registered on the window, so a command can trigger the release as its own run-event step,
    // while it is still being carried out.
    rig.windowHandlers.regEvent(CString("release-victim"), &releaseVictim);
    v = rig.view(root, "v");
    ASSERT_NE(v, nullptr);
  }
  // Returns the first error line, or an empty text on success. Without a parent the command goes
  // on v.
  std::string command(char const* name, Attrs attrs, qel::CObject* parent = nullptr) {
    return rig.build(parent ? parent : v, "ui:view-command", name, attrs);
  }
  // Fires the event that most commands here listen to and returns its error, 0 on success. Without
  // params it passes an empty map.
  long press(qel::CAttributeMap* params = nullptr) {
    qel::CAttributeMap none;
    return v->runEvent(CString("mouse-release"), params ? *params : none);
  }
  TestView* v = nullptr;
};

} // namespace

TEST_F(Commands, MissingTargetsAreLoggedAndTheOthersStillRun) {
  ASSERT_EQ(command("c", {{"on-event", "mouse-release"}, {"run-event", "record"}, {"run-event-target", "nothing window"}}), "");
  rig.console.lines.clear();
  ASSERT_EQ(press(), 0);
  // Targets are a space-separated list, each looked up by itself. The missing one costs a console
  // line, the event still returns 0, and the window gets its call.
  EXPECT_EQ(rig.console.lines, Lines{"Target not found: 'nothing' (command mouse-release) // main.v"});
  EXPECT_EQ(ViewRig::Log().size(), 1u);
}

TEST_F(Commands, ParametersComeFromParamDataAndForwardedEventParameters) {
  qel::CObject* c = nullptr;
  ASSERT_EQ(rig.build(v, "ui:view-command", "c",
                      {{"on-event", "mouse-release"}, {"run-event", "record"}, {"run-event-target", "window"},
                       {"run-event-params", ".params"}, {"run-event-forward-params", "x missing"}},
                      &c),
            "");
  qel::CObject* params = qeltest::addPlain(c, "params");
  // An attribute set on the params object itself is sent along as well, beside the param-data
  // children.
  params->setAttribute(CString("popup-tag"), CString("menu"), true);
  ASSERT_EQ(rig.build(params, "ui:param-data", "p1", {{"attr", "delta"}, {"value", "3"}}), "");
  ASSERT_EQ(rig.build(params, "ui:param-data", "p2", {{"attr", "x"}, {"value", "overridden"}}), "");
  qel::CAttributeMap given;
  given[CString("x")] = 12;
  given[CString("y")] = 5;
  ASSERT_EQ(press(&given), 0);
  ASSERT_EQ(ViewRig::Log().size(), 1u);
  // The forwarded x=12 replaces the 'overridden' from p2. y is left out because it is not in the
  // forward list, and the listed "missing" is skipped without an error because the event did not
  // carry it.
  EXPECT_EQ(ViewRig::Log()[0], "record delta=3 popup-tag=menu x=12");
  // A mouse-enter (no parameters) forwards nothing.
  ViewRig::Log().clear();
  ASSERT_EQ(command("enter", {{"on-event", "mouse-enter"}, {"run-event", "record"}, {"run-event-target", "window"},
                              {"run-event-forward-params", "x"}}),
            "");
  ASSERT_EQ(v->runEvent(CString("mouse-enter")), 0);
  EXPECT_EQ(ViewRig::Log(), Lines{"record"});
  // A child of another tag stops the run, and the later commands of the event.
  qeltest::addPlain(params, "stray");
  ASSERT_EQ(command("later", {{"on-event", "mouse-release"}, {"set-attr", "reached"}, {"set-attr-value", "1"}}), "");
  // Unlike a missing target, a wrong child is a real error: it is returned to whoever ran the
  // event.
  EXPECT_EQ(qeltest::firstLine(press()), "Unexpected tag 'template', expected <param>.");
  EXPECT_EQ(attr(v, "reached"), "");
}

TEST_F(Commands, StatesAttributesAndConditions) {
  TestView* frame = withStates("frame", {}, {state("shown", "custom", {{"custom", "on"}})});
  ASSERT_NE(frame, nullptr);
  // One command may carry several actions. state-target sends the state to the sibling frame,
  // while the attribute actions work on v, the view that owns the command.
  ASSERT_EQ(command("a", {{"on-event", "mouse-release"}, {"set-state", "shown"}, {"state-target", "^.frame"},
                          {"toggle-attr", "flag"}, {"set-attr", "note"}, {"set-attr-value", "done"}}),
            "");
  ASSERT_EQ(press(), 0);
  EXPECT_EQ(attr(frame, "custom"), "on");
  // An attribute never set counts as off, so the first toggle gives "1" and the second press turns
  // it back to "0".
  EXPECT_EQ(attr(v, "flag"), "1");
  EXPECT_EQ(attr(v, "note"), "done");
  ASSERT_EQ(press(), 0);
  EXPECT_EQ(attr(v, "flag"), "0");
  // Conditions: the state must be active (or not) and no transition may run.
  TestView* w = withStates("w", {{"opacity", "0"}}, {state("on", "opacity", {{"opacity", "1"}}, "1.0")});
  ASSERT_EQ(command("cond", {{"on-event", "mouse-release"}, {"condition-state-set", "on"}, {"set-attr", "seen"}, {"set-attr-value", "yes"}}, w), "");
  rig.frame(2.0);
  qel::CAttributeMap none;
  ASSERT_EQ(w->runEvent(CString("mouse-release"), none), 0);
  // State "on" is not active yet, so the whole command is skipped, still with success.
  EXPECT_EQ(attr(w, "seen"), "");
  ASSERT_EQ(w->setState(CString("on"), false), 0);
  ASSERT_EQ(w->runEvent(CString("mouse-release"), none), 0);
  EXPECT_EQ(attr(w, "seen"), ""); // the fade still runs
  rig.frame(1.5);
  rig.frame(0.1);
  ASSERT_EQ(w->runEvent(CString("mouse-release"), none), 0);
  // 1.5 seconds outlast the one-second fade, so both parts of the condition now hold.
  EXPECT_EQ(attr(w, "seen"), "yes");
}

TEST_F(Commands, ACommandThatReleasesItselfOrItsViewRunsNoFurtherStep) {
  qel::CObject* self = nullptr;
  // The first step releases the very command being run. Its set-attr step must then be skipped,
  // since it would read a released object.
  ASSERT_EQ(rig.build(v, "ui:view-command", "self",
                      {{"on-event", "mouse-release"}, {"run-event", "release-victim"}, {"run-event-target", "window"},
                       {"set-attr", "after"}, {"set-attr-value", "1"}},
                      &self),
            "");
  ASSERT_EQ(command("next", {{"on-event", "mouse-release"}, {"set-attr", "next"}, {"set-attr-value", "1"}}), "");
  // Set only once everything is built, right before the event that uses it.
  g_victim = self;
  ASSERT_EQ(press(), 0);
  EXPECT_EQ(attr(v, "after"), "");
  // The view itself goes.
  TestView* doomed = rig.view(root, "doomed");
  ASSERT_EQ(command("kill", {{"on-event", "mouse-release"}, {"run-event", "release-victim"}, {"run-event-target", "window"},
                             {"set-attr", "after"}, {"set-attr-value", "1"}},
                    doomed),
            "");
  ASSERT_EQ(command("more", {{"on-event", "mouse-release"}, {"set-attr", "after"}, {"set-attr-value", "1"}}, doomed), "");
  // Here the view goes in the middle of its own event. Neither the rest of "kill" nor the second
  // command may touch it, and the event still ends with success.
  g_victim = doomed;
  qel::CAttributeMap none;
  EXPECT_EQ(doomed->runEvent(CString("mouse-release"), none), 0);
  EXPECT_EQ(root->findObject(CString("main.doomed")), nullptr);
}

// --- input

TEST_F(Commands, HoverFollowsEnterAndExitAfterTheirCommandsAndDisablingExits) {
  TestView* h = withStates("h", {}, {state("hover", "custom", {{"custom", "hovered"}})});
  // The condition makes each command a probe: its attribute is set only if hover was active when
  // the command ran. On enter it is not yet, on exit it still is.
  ASSERT_EQ(command("onEnter", {{"on-event", "mouse-enter"}, {"condition-state-set", "hover"}, {"set-attr", "enterSaw"}, {"set-attr-value", "1"}}, h), "");
  ASSERT_EQ(command("onExit", {{"on-event", "mouse-exit"}, {"condition-state-set", "hover"}, {"set-attr", "exitSaw"}, {"set-attr-value", "1"}}, h), "");
  ASSERT_EQ(h->runEvent(CString("mouse-enter")), 0);
  EXPECT_EQ(attr(h, "enterSaw"), "");
  EXPECT_EQ(attr(h, "custom"), "hovered");
  // Lets any transition of the hover state finish, because a condition also fails while one is
  // running.
  rig.frame(1.0);
  ASSERT_EQ(h->runEvent(CString("mouse-exit")), 0);
  EXPECT_EQ(attr(h, "exitSaw"), "1");
  EXPECT_FALSE(h->isStateActive(CString("hover")));
  ASSERT_EQ(h->runEvent(CString("mouse-enter")), 0);
  // No exit event is sent here: disabling the hovered view must take it out of hover by itself.
  ASSERT_EQ(h->setIsDisabled(true), 0);
  EXPECT_FALSE(h->isStateActive(CString("hover")));
  // Plain handlers answer with success and no effect.
  qel::CAttributeMap none;
  // v has no commands for these events. This group takes a parameter map and the next one is
  // called without.
  for (char const* e : {"mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release", "key-press", "key-release", "focus"})
    EXPECT_EQ(v->runEvent(CString(e), none), 0) << e;
  for (char const* e : {"blur", "mouse-top-exit", "mouse-cancel", "mouse-cancel-r"})
    EXPECT_EQ(v->runEvent(CString(e)), 0) << e;
}

TEST_F(Commands, FlagsAndResetFocus) {
  TestView* f = rig.view(root, "f", {{"is-focusable", "1"}, {"is-intercepting", "true"}});
  EXPECT_TRUE(f->isFocusable);
  EXPECT_TRUE(f->isIntercepting);
  EXPECT_FALSE(f->isClickThrough);
  ASSERT_EQ(f->setAttribute(CString("is-click-through"), CString("1"), true), 0);
  EXPECT_TRUE(f->isClickThrough);
  ASSERT_EQ(f->resetFocus(), 0);
  EXPECT_EQ(ViewRig::Log(), Lines{"focus-lost"});
  qel::CObject* lone = nullptr;
  ASSERT_EQ(rig.build(rig.root, "test:view", "lone", {{"is-root-view", "1"}}, &lone), "");
  EXPECT_EQ(static_cast<TestView*>(lone)->resetFocus(), 0);
  // The lone root view reports success but adds no line, so the count stays at the one from f.
  EXPECT_EQ(ViewRig::Log().size(), 1u);
}

TEST_F(Commands, ACommandThatRunsItsOwnEventStopsAtTheNestingBound) {
  // The target "." is the view itself, so each run fires the same event again. The nesting limit
  // turns this endless recursion into an error that travels back to the first caller.
  ASSERT_EQ(command("loop", {{"on-event", "mouse-release"}, {"run-event", "mouse-release"}, {"run-event-target", "."}}), "");
  EXPECT_EQ(qeltest::firstLine(press()), "View commands nested too deeply (event 'mouse-release').");
}
