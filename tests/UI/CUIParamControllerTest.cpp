// The value controller of knobs and read-outs, built from its run-time template, over a real
// bridge and the real audio side: gestures become one undo step each, the drag follows the pointer
// of the window set's input record, the cursor is put back through the knob's window (which moves
// the off-screen desktop's pointer as the renderer does).

#include <gtest/gtest.h>

#include <memory>

#include "Core/CTimer.h"
#include "Platform/OffscreenDesktop.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamController.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIParamRig.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qel::CSubDouble;
using qel::CUIParamController;
using qeltest::firstLine;
using uirig::commands;
using uirig::Rig;

namespace {

// A knob: a root view of its own window that owns UI parameters, as a control does.
class KnobView : public qel::CView, public qel::CUIParamUpdateHandler {
public:
  static CObject* create() { return new KnobView; }
};

// Registers the creators that the template and the rig look up by tag, and takes them out again at
// the end. CObject::Creators is shared by the whole process, so entries must not outlive the
// handler tables held here.
struct Creators {
  Creators() {
    add("ui:ui-param-controller", &CUIParamController::create, &CUIParamController::registerHandlers);
    add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("core:object", &CObject::create, &CObject::registerHandlers);
    add("test:knob-view", &KnobView::create, &qel::CView::registerHandlers);
  }
  // The destructor body runs before the members are destroyed, so each tag leaves the registry
  // while its table still exists. An entry left behind would keep the address of a freed table.
  ~Creators() {
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
  }
  // The table is filled first and then registered by address together with the creator. A tag that
  // is already registered makes the expectation fail, so two live sets of Creators in one process
  // would clash. A test may add tags of its own later, as the control surface test does, and they
  // are erased with the rest.
  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    EXPECT_EQ(CObject::registerCreator(CString(tag), create, tables.back().get()), 0) << tag;
    tags.push_back(tag);
  }
  // Held through unique_ptr so that a table keeps its address when the vector grows; the registry
  // has that address.
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
};

struct Knob;
// The window's event handlers are static functions that get no context besides the object and its
// parameters, so they reach the test's knob through this pointer. It holds one knob at a time: the
// constructor sets it and the destructor clears it.
Knob*& currentKnob() {
  static Knob* knob = nullptr;
  return knob;
}

// A knob (a view with the UI parameter "ui-param" bound to "plugin.delay") and its controller made
// from the template, under an editor tree with global settings and a window set. The knob's window
// moves the pointer as the renderer does: the input record first, then the desktop.
struct Knob {
  // The order matters: the desktop is made current before anything is built, the description with
  // the run-time templates is loaded before the controller that is made from one, and the UI
  // parameter exists before the controller that refers to it. The callers' attributes go to the
  // controller and to the knob view; converter and max shape the audio parameter.
  explicit Knob(uirig::Attrs const& controllerAttrs = {}, uirig::Attrs const& knobAttrs = {},
                char const* converter = "real", double max = 1.0) {
    qel::platform::CDesktop::setCurrent(&desktop);
    EXPECT_EQ(firstLine(rig.uiRoot->loadXMLData(CString(QEL_UI_CONTROLS_DESCRIPTION), false)), "");
    // Made in the shared tree next to the real side's other objects, so that a test can pass
    // "real-discrete" as the converter of "plugin.delay" and get whole-unit wheel steps.
    rig.build<CObject>(rig.inst.shared.get(), "audio:cvt-real", "real-discrete", {{"is-discrete", "true"}});
    settings = rig.build<qel::CGlobalSettings>(rig.ui, "ui:global-settings", "global-settings", {});
    // Round numbers that the expected values below are worked out from: 0.01 per pixel dragged,
    // 0.05 per wheel unit, and a factor of 0.1 on either while Shift is held. Changing one of them
    // changes most expectations.
    settings->dragPrecision = 0.01;
    settings->mouseWheelPrecision = 0.05;
    settings->shiftKeyPrecision = 0.1;
    windows = rig.build<qel::CWindowSharedData>(rig.ui, "ui:window-shared-data", "window-shared-data",
                                                {{"update-timer-group-tag", "ui:update-timer-group"}});
    // Four groups, of which the first has two elements. The values scale with max: with 1.0 group
    // 0 holds 0.5 and 0.25, with 10.0 it holds 5.0 and 2.5.
    rig.define("plugin.delay", "Delay", {{0.5 * max, 0.25 * max}, {0.2 * max}, {0.7 * max}, {0.9 * max}}, 0.0, max,
               false, 1, converter);
    rig.bridge("delay", "plugin.delay");
    currentKnob() = this;
    CObject::registerHandlers(windowHandlers);
    windowHandlers.regEvent(CString("move-mouse-cursor"), &onMoveMouseCursor);
    windowHandlers.regEvent(CString("wrap-around-mouse-cursor"), &onWrapAroundMouseCursor);
    window = rig.build<CObject>(rig.ui, "core:object", "window", {});
    window->setHandlers(&windowHandlers);
    rig.build<CObject>(rig.ui, "core:object", "palette", {});
    uirig::Attrs attrs = knobAttrs;
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "ui.window"});
    knob = rig.build<KnobView>(rig.ui, "test:knob-view", "knob", attrs);
    param = rig.uiParam(knob, "ui-param", {{"bridge", "ui.delay"}});
    controller = make(knob, "ui-param-controller", controllerAttrs);
    // Each drag starts from (100, 100), so a later pointer(100, 90) means ten pixels up.
    pointer(100, 100);
    // Drops whatever the setup sent, so that commands().front() in a test is the first command of
    // its own gesture.
    commands().clear();
  }
  // Clears both globals while the members they point to are still alive; the members are destroyed
  // only after this body.
  ~Knob() {
    qel::platform::CDesktop::setCurrent(nullptr);
    currentKnob() = nullptr;
  }

  // The default "^ui-param" is stored first and the caller's attributes after it, so an attribute
  // of the same name replaces it. The attributes are handed over at creation, together with those
  // of the template.
  CUIParamController* make(CObject* parent, char const* name, uirig::Attrs const& attrs) {
    CAttributeMap initial;
    initial[CString("ui-param")] = "^ui-param";
    for (auto const& a : attrs)
      initial[CString(a.first.c_str())] = a.second.c_str();
    qel::cptr<CUIParamController*> made;
    EXPECT_EQ(firstLine(parent->createChild<CUIParamController>(made, CString("ui:ui-param-controller"), CString(name), true,
                                                                 &initial)),
              "");
    return made.Ptr;
  }
  // The pointer moved to (x, y) on the desktop, as the window tells the input record.
  void pointer(double x, double y) {
    // Sets both places that know the pointer: the desktop and the input record that drags read.
    // setPointer leaves no entry in getWarps(), which is why a test can still expect that list to
    // be empty after the constructor has placed the pointer.
    desktop.setPointer(qel::CPoint{x, y});
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    windows->getHIDInfo().updateFromMouseEvent(params);
  }
  // Group and element count from 0 here, while the undo titles such as "Delay change (1)" count
  // groups from 1.
  double value(int group = 0, int element = 0) { return rig.audioValue("plugin.delay", group, element); }

  // Answers the controller's request to put the cursor back. warpPointer records the target, and
  // the drag tests read it from getWarps() to see where the pointer ended.
  static long onMoveMouseCursor(CObject*, CAttributeMap& params) {
    Knob* k = currentKnob();
    qel::CPoint const to{params[CString("x")].getDouble(0.0), params[CString("y")].getDouble(0.0)};
    k->windows->getHIDInfo().notifyPointerMoved(to);
    k->desktop.warpPointer(to);
    return 0;
  }
  static long onWrapAroundMouseCursor(CObject*) {
    ++currentKnob()->wraps;
    return 0;
  }

  // Declared first and therefore destroyed last: the creators and their handler tables outlive the
  // rig. The desktop also stands before the rig and outlives it.
  Creators creators;
  uirig::GreyPalette palette;
  qel::platform::COffscreenDesktop desktop;
  Rig rig;
  qel::CGlobalSettings* settings = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  qel::CObjectHandlers windowHandlers;
  CObject* window = nullptr;
  int wraps = 0;
  KnobView* knob = nullptr;
  qel::CUIParam* param = nullptr;
  CUIParamController* controller = nullptr;
};

} // namespace

TEST(UIParamController, TakesItsDefaultsFromTheTemplate) {
  {
    // The block ends this knob before the next one is built. Two at once would register the same
    // tags twice and share currentKnob() and the current desktop, which the first destructor would
    // clear for both.
    Knob k;
    ASSERT_NE(k.controller, nullptr);
    EXPECT_EQ(k.controller->getSensitivity(), 1.0);
    EXPECT_TRUE(k.controller->isVertical);
    EXPECT_FALSE(k.controller->useFirstElementReset);
    EXPECT_EQ(k.controller->getUpdateTimer(), nullptr);
  }
  Knob k({}, {{"sensitivity", "2.5"}, {"use-first-element-reset", "true"}});
  EXPECT_EQ(k.controller->getSensitivity(), 2.5);
  EXPECT_TRUE(k.controller->useFirstElementReset);
}

// The undo step is opened by the first changed value, not by startDrag, so a mere click leaves
// neither a command nor a history entry.
TEST(UIParamController, PressAndReleaseWithoutMovementSendNothing) {
  Knob k;
  std::vector<std::string> const history = k.rig.history();
  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  EXPECT_TRUE(k.controller->isDragging());
  k.controller->finish();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(k.rig.history(), history);
  EXPECT_FALSE(k.controller->isDragging());
}

// Screen y grows downwards, so a dy of -10 is an upward drag: 10 px x 0.01 raises 0.5 to 0.6.
// Inverse flips the sign and gives 0.4. A horizontal controller reads dx the same way, with right
// as the raising direction.
TEST(UIParamController, DirectionsOfDrag) {
  struct Case {
    char const* title;
    bool vertical;
    bool inverse;
    double dx, dy;
    double value;
  };
  Case const cases[] = {
      {"vertical, up", true, false, 0, -10, 0.6},  {"vertical, down", true, false, 0, 10, 0.4},
      {"vertical, up, inverse", true, true, 0, -10, 0.4}, {"horizontal, right", false, false, 10, 0, 0.6},
      {"horizontal, left", false, false, -10, 0, 0.4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    Knob k(uirig::Attrs{{"is-vertical", c.vertical ? "true" : "false"}});
    std::vector<std::string> history = k.rig.history();
    k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
    // Half the way first, then the rest: the result depends on the total distance from the start,
    // and both moves must end up in a single history entry.
    k.pointer(100 + c.dx / 2, 100 + c.dy / 2);
    k.controller->move(false, c.inverse, true);
    k.pointer(100 + c.dx, 100 + c.dy);
    k.controller->move(false, c.inverse, true);
    k.controller->finish();
    EXPECT_NEAR(k.value(), c.value, 1e-12);
    history.push_back("Delay change (1)");
    EXPECT_EQ(commands().front(), "create 1 Delay change (1)");
    EXPECT_EQ(commands().back(), "submit 1");
    EXPECT_EQ(k.rig.history(), history);
    // The pointer was hidden during the drag and put back where it started.
    EXPECT_EQ(k.desktop.getWarps().back().x, 100);
    EXPECT_EQ(k.desktop.getWarps().back().y, 100);
    EXPECT_FALSE(k.desktop.isPointerHidden());
  }
}

TEST(UIParamController, AutoLimitTurnsBackAtOnce) {
  for (bool autoLimit : {true, false}) {
    SCOPED_TRACE(autoLimit);
    Knob k;
    // Starts near the upper end: 0.95 plus 6 px x 0.01 is 1.01, just past the maximum of 1.0.
    k.param->setAutomationValue(0, CSubDouble(0.95));
    k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
    k.pointer(100, 94); // 1.01: past the end
    k.controller->move(false, false, autoLimit);
    k.pointer(100, 74);
    k.controller->move(false, false, autoLimit);
    EXPECT_EQ(k.value(), 1.0);
    k.pointer(100, 76); // back by two pixels
    k.controller->move(false, false, autoLimit);
    // With autoLimit the 20 px moved after passing the end do not count, so two pixels back give
    // 1.01 - 0.02 = 0.99. Without it they must be travelled back first: 24 px up in total still
    // means 1.19, which is clamped to 1.0.
    EXPECT_NEAR(k.value(), autoLimit ? 0.99 : 1.0, 1e-12);
    k.controller->finish();
  }
}

TEST(UIParamController, ShiftFineMovementAndSensitivity) {
  Knob k({}, {{"sensitivity", "2"}});
  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  k.pointer(100, 80);
  k.controller->move(true, false, true); // 20 px x 0.1 x 0.01 x 2
  k.controller->finish();
  EXPECT_NEAR(k.value(), 0.54, 1e-12);
}

// A discrete parameter starts at 5.0 and moves by one unit, and a delta that is not positive, here
// 0, steps down. A continuous one starts at 0.5 and moves by delta x 0.05: 2.0 gives 0.6, with
// Shift a tenth of that gives 0.51, and -20.0 would give -0.5 and stops at 0.0.
TEST(UIParamController, WheelSteps) {
  struct Case {
    char const* title;
    char const* converter;
    double max;
    double delta;
    bool isShift;
    double value;
  };
  Case const cases[] = {
      {"discrete, up one unit", "real-discrete", 10.0, 1.0, false, 6.0},
      {"discrete, delta 0 steps down", "real-discrete", 10.0, 0.0, false, 4.0},
      {"continuous", "real", 1.0, 2.0, false, 0.6},
      {"continuous with Shift", "real", 1.0, 2.0, true, 0.51},
      {"continuous, clamped", "real", 1.0, -20.0, false, 0.0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    Knob k({}, {}, c.converter, c.max);
    std::vector<std::string> history = k.rig.history();
    k.controller->shift(c.delta, 0, 1, c.isShift);
    EXPECT_NEAR(k.value(), c.value, 1e-12);
    history.push_back("Delay change (1)");
    EXPECT_EQ(k.rig.history(), history);
    // Wheel steps open their undo step as combinable, unlike drags, whose create command has no
    // such suffix.
    EXPECT_EQ(commands().front(), "create 1 Delay change (1) combinable");
  }
}

TEST(UIParamController, WheelDuringADragIsIgnoredUnlessNothingMoved) {
  Knob k;
  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  k.controller->shift(2.0, 0, 1, false); // not moved yet: stepped, and the drag goes on from there
  EXPECT_NEAR(k.value(), 0.6, 1e-12);
  k.pointer(100, 90);
  k.controller->move(false, false, true);
  // The ten pixels add 0.1 to the stepped 0.6, not to the 0.5 the drag was started with.
  EXPECT_NEAR(k.value(), 0.7, 1e-12);
  k.controller->shift(2.0, 0, 1, false);
  EXPECT_NEAR(k.value(), 0.7, 1e-12);
  k.controller->finish();
}

TEST(UIParamController, MultiChangeMovesEveryListedGroup) {
  Knob k(uirig::Attrs{{"active-audio-groups", "ui.groups"}});
  auto* list = k.rig.build<qel::CValueList>(k.rig.ui, "ui:value-list-manual", "groups", {});
  qel::CStructArray<CString, 32> items;
  // The number after the last semicolon is the group counted from 1, so "A;1" stands for group 0
  // of the audio parameter.
  for (char const* entry : {"A;1", "B;2", "C;3", "lone", "a;b;4", ";;"})
    items.add(CString(entry));
  ASSERT_EQ(firstLine(list->setValues(items)), "");
  std::vector<std::string> history = k.rig.history();

  // multiChange is set before startDrag, and the one drag then moves each group by the same 0.1
  // from its own value: 0.5, 0.2, 0.7 and 0.9 become 0.6, 0.3, 0.8 and 1.0. All four share one
  // undo step whose title lists them.
  k.controller->multiChange = true;
  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  k.pointer(100, 90);
  k.controller->move(false, false, true);
  k.controller->finish();
  // "a;b;4" is group 4 named "a;b"; "lone" and ";;" name no group.
  EXPECT_EQ(k.controller->getGroupList().getCount(), 4);
  EXPECT_NEAR(k.value(0), 0.6, 1e-12);
  EXPECT_NEAR(k.value(1), 0.3, 1e-12);
  EXPECT_NEAR(k.value(2), 0.8, 1e-12);
  EXPECT_NEAR(k.value(3), 1.0, 1e-12);
  history.push_back("Delay change (1, 2, 3, 4)");
  EXPECT_EQ(k.rig.history(), history);

  // A reset resets every listed group, each as its own step; without multi-change only the shown one.
  commands().clear();
  k.controller->reset(0, 1);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 2 Delay reset (1)", "reset g0 e0 undo2", "submit 2",
                                                  "create 3 Delay reset (2)", "reset g1 e0 undo3", "submit 3",
                                                  "create 4 Delay reset (3)", "reset g2 e0 undo4", "submit 4",
                                                  "create 5 Delay reset (4)", "reset g3 e0 undo5", "submit 5"}));
  k.controller->multiChange = false;
  commands().clear();
  // With -1 for element and count the reset covers each element of the shown group. Group 0 has
  // two, so there are two undo steps, e0 and e1, and both titles name group 1.
  k.controller->reset(-1, -1);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 6 Delay reset (1)", "reset g0 e0 undo6", "submit 6",
                                                  "create 7 Delay reset (1)", "reset g0 e1 undo7", "submit 7"}));
}

TEST(UIParamController, UpdateRatePacesTheValues) {
  Knob k(uirig::Attrs{{"update-fps", "15"}});
  auto* timer = qel::detail::objectAs<qel::CUpdateTimer>(k.controller->getUpdateTimer());
  ASSERT_NE(timer, nullptr);
  // The interval is 1000 divided by the rate, rounded to a whole number: 1000 / 15 = 66.67 becomes
  // 67, and 25 further down gives 40.
  EXPECT_EQ(timer->interval, 67);

  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  k.pointer(100, 95);
  k.controller->move(false, false, true);
  k.pointer(100, 90);
  k.controller->move(false, false, true);
  // With a timer, moves only note the newest value; even the undo step waits for the tick. The
  // 0.55 of the first move is overwritten by 0.6 and never sent.
  EXPECT_TRUE(commands().empty());
  ASSERT_EQ(firstLine(timer->tick()), "");
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay change (1)", "change g0 @0 n1 undo1 [0.6]"}));
  ASSERT_EQ(firstLine(timer->tick()), ""); // nothing pending
  EXPECT_EQ(commands().size(), 2u);
  k.pointer(100, 85);
  k.controller->move(false, false, true);
  // No tick follows the last move, so finish itself sends the pending 0.65 before it submits;
  // otherwise the end of a drag would be lost.
  k.controller->finish();
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay change (1)", "change g0 @0 n1 undo1 [0.6]",
                                                  "change g0 @0 n1 undo1 [0.65]", "submit 1"}));

  // Another rate changes the timer; 0 removes it.
  ASSERT_EQ(firstLine(k.controller->setAttribute(CString("update-fps"), 25, true)), "");
  EXPECT_EQ(timer->interval, 40);
  // A rate of 0 removes the timer from the controller's children, so the local timer pointer must
  // not be used from here on.
  ASSERT_EQ(firstLine(k.controller->setAttribute(CString("update-fps"), 0, true)), "");
  EXPECT_EQ(k.controller->getUpdateTimer(), nullptr);
  EXPECT_EQ(k.controller->getNamedChild(CString("update-timer")), nullptr);
}

TEST(UIParamController, TimerTemplateErrors) {
  Knob k;
  // Naming the template alone reports nothing. It is looked up when a rate asks for a timer, so
  // the error comes from setting "update-fps", and the controller stays without a timer.
  ASSERT_EQ(firstLine(k.controller->setAttribute(CString("timer-tag"), CString("no-such-template"), true)), "");
  EXPECT_EQ(firstLine(k.controller->setAttribute(CString("update-fps"), 10, true)),
            "Run-time template 'no-such-template' does not exist.");
  EXPECT_EQ(k.controller->getUpdateTimer(), nullptr);
}

TEST(UIParamController, ScalingAroundTheAxis) {
  Knob k;
  // Elements 0.5 and 0.25: axis 0.375.
  k.controller->updateUIParams();
  EXPECT_DOUBLE_EQ(k.controller->calcAxis(), 0.375);
  CAttributeMap params;
  params[CString("scale")] = 2.0;
  params[CString("element")] = "x"; // not a number: every element
  ASSERT_EQ(firstLine(k.controller->runEvent(CString("scale"), params)), "");
  // Distances from the axis are doubled: 0.375 + 0.125 x 2 = 0.625 and 0.375 - 0.125 x 2 = 0.125.
  // The four commands are one create, a change for each element and one submit.
  EXPECT_NEAR(k.value(0, 0), 0.625, 1e-12);
  EXPECT_NEAR(k.value(0, 1), 0.125, 1e-12);
  EXPECT_EQ(commands().front(), "create 1 Delay change (1)");
  EXPECT_EQ(commands().back(), "submit 1");
  EXPECT_EQ(commands().size(), 4u);

  // A scale drag through the events: upward widens the spread around the axis.
  commands().clear();
  params.clear();
  params[CString("element")] = "0";
  params[CString("element-count")] = "2";
  ASSERT_EQ(firstLine(k.controller->runEvent(CString("start-scale"), params)), "");
  k.pointer(100, 50); // 50 px x 0.01: factor 1.5
  params.clear();
  ASSERT_EQ(firstLine(k.controller->runEvent(CString("advance-scale"), params)), "");
  ASSERT_EQ(firstLine(k.controller->runEvent(CString("finish-scale"))), "");
  // The drag continues from 0.625 and 0.125, whose axis is again 0.375: 0.25 x 1.5 = 0.375 on
  // either side gives 0.75 and 0.0.
  EXPECT_NEAR(k.value(0, 0), 0.75, 1e-12);
  EXPECT_NEAR(k.value(0, 1), 0.0, 1e-12);
  EXPECT_EQ(commands().back(), "submit 2");
}

TEST(UIParamController, AxisZeroScalesAroundTheMiddle) {
  Knob k(uirig::Attrs{{"is-axis-zero", "true"}});
  // Only element 1 is scaled. Element 0 would not show a mistake by its value, as it lies on the
  // axis at 0.5.
  k.controller->scale(2.0, 1, 1);
  EXPECT_EQ(k.controller->axis, 0.5);
  EXPECT_NEAR(k.value(0, 1), 0.0, 1e-12); // (0.25 - 0.5) x 2 + 0.5
  EXPECT_NEAR(k.value(0, 0), 0.5, 1e-12);
}

TEST(UIParamController, ManualValuesAndFollowedDrags) {
  Knob k;
  k.controller->startDrag(CUIParamController::ChangeModeManual, 0, 1, nullptr);
  // In manual mode without an update timer each value is sent at once, and both belong to the undo
  // step that finish submits.
  k.controller->setValueManually(0.8);
  k.controller->setValueManually(0.3);
  k.controller->finish();
  EXPECT_EQ(k.value(), 0.3);
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Delay change (1)", "change g0 @0 n1 undo1 [0.8]",
                                                  "change g0 @0 n1 undo1 [0.3]", "submit 1"}));
  EXPECT_TRUE(k.desktop.getWarps().empty()); // manual mode leaves the pointer alone

  // A second controller of the same bridge follows the first's drag: one step for both.
  CUIParamController* follower = k.make(k.knob, "follower", {{"sensitivity", "3"}});
  commands().clear();
  k.controller->startDrag(CUIParamController::ChangeModeOffset, 0, 1, nullptr);
  // The last argument names the controller whose drag is followed. The follower takes element 1,
  // while the source drags element 0.
  follower->startDrag(CUIParamController::ChangeModeOffset, 1, 1, k.controller);
  k.pointer(100, 90);
  k.controller->move(false, false, true);
  follower->move(false, false, false);
  // The follower finishes first and submits nothing; the shared step stays open until the source
  // finishes. Hence four commands: one create, two changes, one submit.
  follower->finish();
  k.controller->finish();
  EXPECT_NEAR(k.value(0, 0), 0.4, 1e-12);
  // 0.25 plus 10 px x 0.01. With the follower's own sensitivity of 3 it would be 0.55.
  EXPECT_NEAR(k.value(0, 1), 0.35, 1e-12); // the source's sensitivity, the source's movement
  EXPECT_EQ(commands().front(), "create 2 Delay change (1)");
  EXPECT_EQ(commands().back(), "submit 2");
  EXPECT_EQ(commands().size(), 4u);
}

TEST(UIParamController, WithoutUIParameterNothingHappens) {
  Knob k(uirig::Attrs{{"ui-param", ""}, {"control-surface", "ui.nothing"}});
  // startDrag does not enter the dragging state here, and the calls after it, including a finish
  // without a drag, must return without sending a command.
  k.controller->startDrag(CUIParamController::ChangeModeOffset, -1, -1, nullptr);
  EXPECT_FALSE(k.controller->isDragging());
  k.controller->shift(1.0, 0, 1, false);
  k.controller->reset(-1, -1);
  k.controller->scale(2.0, -1, -1);
  k.controller->finish();
  EXPECT_TRUE(commands().empty());
}

namespace {

// A control surface as the controller sees it: point 1 is not selected for scaling.
class Surface : public CObject, public qel::CScalePointCheck {
public:
  static CObject* create() { return new Surface; }
  bool canScalePoint(qel::CUIParam*, int point) override { return point != 1; }
};

} // namespace

TEST(UIParamController, SelectedPointsAndTheCountParameter) {
  // Both attributes name objects that are made only further down, so the knob is built before they
  // can be found; updateUIParams runs once they exist.
  Knob k(uirig::Attrs{{"control-surface", "ui.surface"}, {"ui-param-count", "^count"}});
  k.creators.add("test:surface", &Surface::create, &CObject::registerHandlers);
  k.rig.build<CObject>(k.rig.ui, "test:surface", "surface", {});
  k.rig.define("plugin.count", "Count", {{1.5}}, 0.0, 8.0);
  k.rig.bridge("count", "plugin.count");
  qel::CUIParam* count = k.rig.uiParam(k.knob, "count", {{"bridge", "ui.count"}});

  k.controller->updateUIParams();
  EXPECT_EQ(k.controller->getUIElementCount(), 2); // 1.5 rounds away from zero
  count->setRealValue(0, CSubDouble(1.0));
  // The count follows the parameter's value without another updateUIParams. It goes back to 2
  // afterwards so that the scale drag covers both points and only the surface can hold point 1
  // back.
  EXPECT_EQ(k.controller->getUIElementCount(), 1);
  count->setRealValue(0, CSubDouble(2.0));

  // A scale drag leaves the point that the surface does not select.
  k.controller->startDrag(CUIParamController::ChangeModeScale, -1, -1, nullptr);
  k.pointer(100, 50);
  k.controller->move(false, false, true);
  k.controller->finish();
  // The axis is still 0.375, the mean of both points, although point 1 does not move.
  EXPECT_NEAR(k.value(0, 0), 0.5625, 1e-12); // 0.375 + 0.125 x 1.5
  EXPECT_NEAR(k.value(0, 1), 0.25, 1e-12);
}
