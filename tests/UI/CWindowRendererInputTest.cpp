// The renderer's input on the off-screen desktop: the window system's events as renderer events,
// mouse routing to the views of an editor's windows, hover, focus, hint, keys, the hit test across
// windows, cursor moves, wrap-around, auto-click and the host's wheel.

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "Platform/OffscreenDesktop.h"
#include "UI/CKeyboardHook.h"
#include "WindowTestSupport.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CPoint;
using qel::CRectangle;
using qel::CString;
using qel::platform::CKeyInput;
using qel::platform::CMouseInput;
using qel::platform::COffscreenDesktop;
using qel::platform::COffscreenSurface;
using qeltest::WindowRootView;
using qeltest::WindowTestRenderer;
using Strings = std::vector<std::string>;

namespace {

using qeltest::describeEvent;

class RendererInput : public ::testing::Test {
protected:
  void SetUp() override {
    rig.setDesktop(&desktop);
    main = rig.window(rig.ui, "main", 400, 300, {{"window-x", "100"}, {"window-y", "100"}});
    ASSERT_NE(main, nullptr) << rig.lastError;
    surface = static_cast<COffscreenSurface*>(main->surface.get());
    // Window pixels: two siblings, a parent with a child, an intercepting view.
    a = rig.placedView(main->getRootView(), "a", CRectangle{10, 10, 100, 50});
    b = rig.placedView(main->getRootView(), "b", CRectangle{150, 10, 100, 50}, {{"is-focusable", "1"}});
    p = rig.placedView(main->getRootView(), "p", CRectangle{10, 100, 200, 150});
    c = rig.placedView(p, "c", CRectangle{30, 120, 50, 50});
    grab = rig.placedView(main->getRootView(), "grab", CRectangle{250, 100, 100, 100}, {{"is-intercepting", "1"}});
    ASSERT_TRUE(a && b && p && c && grab) << rig.lastError;
    qeltest::ViewLog().clear();
  }
  void TearDown() override {
    rig.root->release();
    rig.root = nullptr;
    rig.loop.runUntilIdle();
  }
  // Input at a window pixel of the main window (desktop = window + 100).
  void mouse(CMouseInput::Type type, double x, double y, int button = 0, int clicks = 1, uint32_t modifiers = 0) {
    CMouseInput in;
    in.type = type;
    in.position = CPoint{x + 100, y + 100};
    in.button = button;
    in.clickCount = clicks;
    in.modifiers = modifiers;
    if (type == CMouseInput::Type::Press)
      held |= button == 1 ? qel::platform::ButtonLeft : button == 3 ? qel::platform::ButtonRight : 0u;
    if (type == CMouseInput::Type::Release)
      held &= ~(button == 1 ? qel::platform::ButtonLeft : button == 3 ? qel::platform::ButtonRight : 0u);
    in.buttons = held;
    in.wheelDelta = type == CMouseInput::Type::Wheel ? button : 0;
    desktop.injectMouse(*surface, in);
  }
  void press(double x, double y, int button = 1) { mouse(CMouseInput::Type::Press, x, y, button); }
  void release(double x, double y, int button = 1) { mouse(CMouseInput::Type::Release, x, y, button); }
  void move(double x, double y) { mouse(CMouseInput::Type::Move, x, y); }

  COffscreenDesktop desktop;
  qeltest::WindowRig rig;
  WindowTestRenderer* main = nullptr;
  COffscreenSurface* surface = nullptr;
  WindowRootView* a = nullptr;
  WindowRootView* b = nullptr;
  WindowRootView* p = nullptr;
  WindowRootView* c = nullptr;
  WindowRootView* grab = nullptr;
  uint32_t held = 0;
};

} // namespace

TEST(RendererInputTable, WindowSystemEventsBecomeRendererEvents) {
  using Type = CMouseInput::Type;
  struct Case {
    char const* name;
    Type type;
    int button;
    int clicks;
    uint32_t buttons;
    uint32_t modifiers;
    int wheel;
    char const* expected;
  };
  Case const cases[] = {
      {"left press", Type::Press, 1, 1, qel::platform::ButtonLeft, 0, 0, "mouse-button button=76 click-count=1 is-button-down=1 is-button-l=1"},
      {"left release", Type::Release, 1, 1, 0, 0, 0, "mouse-button button=76"},
      {"drag", Type::Move, 0, 0, qel::platform::ButtonLeft, 0, 0, "mouse-move is-button-l=1"},
      {"right press", Type::Press, 3, 1, qel::platform::ButtonRight, 0, 0, "mouse-button button=82 click-count=1 is-button-down=1 is-button-r=1"},
      {"middle", Type::Press, 2, 1, qel::platform::ButtonMiddle, 0, 0, "mouse-button button=2 click-count=1 is-button-down=1"},
      {"button 8", Type::Press, 8, 1, 0, 0, 0, "mouse-xbutton button=3 click-count=1 is-button-down=1 xbutton=2"},
      {"button 9", Type::Release, 9, 1, 0, 0, 0, "mouse-xbutton button=4 xbutton=1"},
      {"wheel up", Type::Wheel, 0, 0, 0, 0, 1, "mouse-wheel delta=1"},
      {"wheel down", Type::Wheel, 0, 0, 0, 0, -3, "mouse-wheel delta=-1"},
      {"horizontal", Type::Press, 6, 1, 0, 0, 0, ""},
      {"second click", Type::Press, 1, 2, qel::platform::ButtonLeft, 0, 0, "mouse-button button=76 click-count=2 is-button-down=1 is-button-l=1 is-double-click=1"},
      {"third click", Type::Press, 1, 3, qel::platform::ButtonLeft, 0, 0, "mouse-button button=76 click-count=3 is-button-down=1 is-button-l=1"},
      {"fourth click", Type::Press, 1, 4, qel::platform::ButtonLeft, 0, 0, "mouse-button button=76 click-count=4 is-button-down=1 is-button-l=1 is-double-click=1"},
      {"ctrl-click stays left", Type::Press, 1, 1, qel::platform::ButtonLeft, qel::platform::ModCtrl, 0,
       "mouse-button button=76 click-count=1 is-button-down=1 is-button-l=1 is-ctrl=1"},
      {"alt and shift", Type::Move, 0, 0, 0, qel::platform::ModAlt | qel::platform::ModShift, 0, "mouse-move is-alt=1 is-shift=1"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CMouseInput in;
    in.type = c.type;
    in.button = c.button;
    in.clickCount = c.clicks;
    in.buttons = c.buttons;
    in.modifiers = c.modifiers;
    in.wheelDelta = c.wheel;
    in.position = CPoint{1, 2};
    CAttributeMap params;
    CString const event = qel::CWindowRenderer::translateMouseInput(in, CPoint{30, 40}, params);
    EXPECT_EQ(event.isEmpty() ? std::string() : describeEvent(event, params), c.expected);
    if (!event.isEmpty()) {
      EXPECT_EQ(params[CString("x")].getDouble(0), 30.0); // where the pointer is now
      EXPECT_EQ(params[CString("y")].getDouble(0), 40.0);
      EXPECT_EQ(params.findNode(CString("is-right-click-simulated")), nullptr);
    }
  }
}

TEST(RendererInputTable, CtrlShortcutsBecomeEditingCodes) {
  struct Case {
    int32_t code;
    bool ctrl;
    bool shift;
    int32_t expected;
  };
  for (Case const& c : {Case{'a', true, false, 0x7F14}, Case{'X', true, false, 0x7F15}, Case{'c', true, false, 0x7F16},
                        Case{'v', true, false, 0x7F17}, Case{'z', true, false, 0x7F18}, Case{'y', true, false, 0x7F19},
                        Case{'Z', true, true, 0x7F19}, Case{'q', true, false, 0}, Case{0x7F0B, true, false, 0},
                        Case{'q', false, false, 'q'}, Case{0x7F02, false, true, 0x7F17}, Case{0x7F0F, false, false, 0}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(qel::CWindowRenderer::translateKeyCode(c.code, c.ctrl, c.shift), c.expected);
  }
}

TEST_F(RendererInput, APressedViewKeepsItsReleaseOrLosesItAsACancel) {
  // Off the view while held: moves reach it only while over it, the release is a cancel.
  press(20, 20);
  move(50, 30);
  move(300, 280); // nothing there but the root view
  release(120, 200);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"press a 10,10", "move a 40,20", "move main 300,280", "cancel a"}));

  // Press on the parent outside its child, release over the child: cancel, then the release.
  press(150, 200);
  release(40, 140);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"press p 140,100", "cancel p", "release p 30,40"}));

  // An intercepting view takes every move and the release, wherever the pointer is.
  press(260, 110);
  move(20, 20);
  release(160, 30);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"press grab 10,10", "move grab -230,-80", "release grab -90,-70"}));
}

TEST_F(RendererInput, OneButtonAtATimeAndTheOtherButtons) {
  press(20, 20, 1);
  press(20, 20, 3);   // ignored while the left is held
  release(20, 20, 3); // ignored too
  release(20, 20, 1);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"press a 10,10", "release a 10,10"}));
  press(20, 20, 2);
  release(20, 20, 2);
  press(20, 20, 8);
  release(20, 20, 8);
  mouse(CMouseInput::Type::Press, 20, 20, 1, 1, qel::platform::ModCtrl); // Ctrl-click: a left click with Ctrl
  release(20, 20, 1);
  mouse(CMouseInput::Type::Wheel, 20, 20, -3);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"press-r a 10,10", "release-r a 10,10", "xpress a 10,10 xbutton=2",
                                        "xrelease a 10,10 xbutton=2", "press a 10,10 is-ctrl=1", "release a 10,10",
                                        "wheel a 10,10 delta=-1"}));
}

TEST_F(RendererInput, ADisabledTargetTakesTheClickButHearsNothing) {
  ASSERT_EQ(b->setAttribute(CString("is-disabled"), 1, true), 0);
  press(160, 20);
  EXPECT_EQ(rig.windows->getClickedViewName().compare(b->getFullName()), 0);
  release(160, 20);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
}

TEST_F(RendererInput, PopupsCloseOnAPressOutsideAndSwallowTheOwnersRelease) {
  CObject* owner = a;
  std::string const ownerPath = qeltest::text(owner->getFullName());
  qeltest::ViewLog().clear();
  rig.takeLog();

  // The press that opens it reaches the owner (the popup is built after it); dragged into the
  // popup, the item gets the release and the owner no cancel.
  press(20, 20);
  WindowTestRenderer* popup = rig.window(owner, "popup", 100, 100,
                                         {{"is-popup-window", "1"}, {"opener", ownerPath.c_str()}, {"window-x", "600"}, {"window-y", "100"}});
  ASSERT_NE(popup, nullptr) << rig.lastError;
  WindowRootView* item = rig.placedView(popup->getRootView(), "item", CRectangle{10, 10, 80, 30});
  ASSERT_NE(item, nullptr);
  move(520, 30); // desktop (620, 130): the popup's item
  release(520, 30);
  Strings const log = rig.takeViewLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "press a 10,10");
  EXPECT_EQ(log.back(), "release item 10,20");
  EXPECT_EQ(std::count(log.begin(), log.end(), "cancel a"), 0);

  // A press outside closes the popup and is spent on it: neither the owner nor another view hears
  // of it, and the release over the owner is swallowed. (The popup stays here, as its close is
  // only counted.)
  for (int x : {20, 160, 0}) {
    SCOPED_TRACE(x);
    rig.takeLog();
    press(x, x ? 20 : 0);
    EXPECT_EQ(rig.takeLog(), (Strings{"close popup"}));
    release(x, x ? 20 : 0);
    EXPECT_EQ(rig.takeViewLog(), Strings{});
  }
}

TEST_F(RendererInput, HoverFollowsThePointerAndTheFocusTheClicks) {
  move(40, 130); // c inside p
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"move c 10,10", "enter c", "enter p", "enter main", "top-exit p", "top-exit main"}));
  move(150, 200); // to the parent: the child leaves
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"move p 140,100", "exit c", "top-exit main"}));
  move(20, 20); // to a sibling branch
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"move a 10,10", "exit p", "enter a", "top-exit main"}));
  move(20, 20); // nothing changes
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"move a 10,10"}));
  desktop.injectExit(*surface, CMouseInput{});
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"exit a", "exit main"}));

  // A click on a focusable view focuses it (and the window asks for the keyboard); a second does
  // nothing; a view that cannot take the focus leaves none but records the window.
  press(160, 20);
  release(160, 20);
  EXPECT_EQ(rig.windows->getFocusedViewName().compare(b->getFullName()), 0);
  EXPECT_TRUE(qel::KeyboardHook.isHook(main));
  EXPECT_TRUE(surface->hasKeyFocus());
  press(160, 20);
  release(160, 20);
  Strings log = rig.takeViewLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "focus b"), 1);
  press(20, 20);
  release(20, 20);
  EXPECT_TRUE(rig.windows->getFocusedViewName().isEmpty());
  EXPECT_EQ(rig.windows->getFocusedWindowName().compare(main->getFullName()), 0);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"blur b", "press a 10,10", "release a 10,10"}));
}

TEST_F(RendererInput, KeysReachOnlyTheFocusedViewOfAnOpenWindow) {
  auto key = [this](uint32_t code, uint32_t modifiers) {
    CKeyInput in;
    in.keycode = code;
    in.modifiers = modifiers;
    desktop.injectKey(*surface, in);
  };
  key('k', 0); // nothing focused, and no window holds the keys
  EXPECT_EQ(rig.takeViewLog(), Strings{});
  press(160, 20);
  release(160, 20);
  rig.takeViewLog();
  key('c', qel::platform::ModCtrl);
  key('z', qel::platform::ModCtrl | qel::platform::ModShift);
  key('q', qel::platform::ModCtrl);
  key(0x7F0B, qel::platform::ModCtrl);
  key(0xE9, qel::platform::ModAlt); // Alt keeps the character
  key(0, 0);                        // a key without text
  EXPECT_EQ(rig.takeViewLog(), (Strings{"key b keycode=32534 is-ctrl=1", "key b keycode=32537 is-ctrl=1", "key b keycode=233"}));
  ASSERT_EQ(main->setAttribute(CString("is-blocked"), 1, true), 0);
  key('k', 0);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
  ASSERT_EQ(main->setAttribute(CString("is-blocked"), 0, true), 0);

  // "focus-lost" before the second frame keeps the focus; afterwards it clears it.
  ASSERT_EQ(main->runEvent(CString("focus-lost")), 0);
  EXPECT_FALSE(rig.windows->getFocusedViewName().isEmpty());
  main->render();
  rig.clock.now += 0.5;
  main->render();
  ASSERT_EQ(main->runEvent(CString("focus-lost")), 0);
  EXPECT_TRUE(rig.windows->getFocusedViewName().isEmpty());
  EXPECT_FALSE(qel::KeyboardHook.hasHook());
}

// A text view that opens its virtual keyboard guards its focus for a moment: the window ignores a
// focus loss until the guard time on its shared clock has passed; 0 guards nothing.
TEST_F(RendererInput, AFocusLossBeforeTheGuardTimeIsIgnored) {
  main->render();
  rig.clock.now += 0.5;
  main->render();
  press(160, 20);
  release(160, 20);
  ASSERT_EQ(rig.windows->getFocusedViewName().compare(b->getFullName()), 0);
  double const now = rig.windows->getTime();
  ASSERT_GT(now, 0.0);
  ASSERT_EQ(main->setAttributePlain<double>(CString("focus-loss-guard-time"), now + 0.2, true), 0);
  ASSERT_EQ(main->runEvent(CString("focus-lost")), 0);
  EXPECT_EQ(rig.windows->getFocusedViewName().compare(b->getFullName()), 0);
  rig.clock.now += 0.3;
  main->render();
  ASSERT_GE(rig.windows->getTime(), now + 0.2);
  ASSERT_EQ(main->runEvent(CString("focus-lost")), 0);
  EXPECT_TRUE(rig.windows->getFocusedViewName().isEmpty());

  // Cleared guard: the focus goes at once.
  press(160, 20);
  release(160, 20);
  ASSERT_EQ(main->setAttributePlain<double>(CString("focus-loss-guard-time"), 0.0, true), 0);
  ASSERT_EQ(main->runEvent(CString("focus-lost")), 0);
  EXPECT_TRUE(rig.windows->getFocusedViewName().isEmpty());
}

TEST_F(RendererInput, TheTopmostWindowIsHitAndItsFrameIsNot) {
  WindowTestRenderer* over = rig.window(rig.ui, "over", 100, 100, {{"window-x", "110"}, {"window-y", "110"}});
  ASSERT_NE(over, nullptr) << rig.lastError;
  WindowRootView* top = rig.placedView(over->getRootView(), "top", CRectangle{0, 0, 100, 100});
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(rig.windows->getViewAt(130, 130, false), top);
  EXPECT_EQ(rig.windows->getViewAt(110, 130, false), nullptr); // the first pixel of its frame
  EXPECT_EQ(rig.windows->getViewAt(111, 130, false), top);
  ASSERT_EQ(over->setAttribute(CString("is-blocked"), 1, true), 0);
  EXPECT_EQ(rig.windows->getViewAt(130, 130, false), a); // a blocked window lets the one below be hit
}

// A click that opens a window under the pointer (a name box's on-screen keyboard over the "+"
// that made the name): the second click of its double click presses nothing in that window, nor
// does its release. A double click that begins once the window shows reaches it whole.
TEST_F(RendererInput, TheSecondClickOfADoubleClickPressesNothingInAWindowThatShowedAfterItsFirst) {
  press(20, 20);
  release(20, 20);
  rig.clock.now += 0.1;
  WindowTestRenderer* over = rig.window(rig.ui, "over", 100, 100, {{"window-x", "110"}, {"window-y", "110"}});
  ASSERT_NE(over, nullptr) << rig.lastError;
  WindowRootView* key = rig.placedView(over->getRootView(), "key", CRectangle{0, 0, 100, 100});
  ASSERT_NE(key, nullptr);
  rig.takeViewLog();
  rig.clock.now += 0.1;
  mouse(CMouseInput::Type::Press, 20, 20, 1, 2);
  release(20, 20);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
  for (int clicks : {1, 2}) {
    rig.clock.now += 0.1;
    mouse(CMouseInput::Type::Press, 20, 20, 1, clicks);
    release(20, 20);
  }
  EXPECT_EQ(rig.takeViewLog(),
            (Strings{"press key 10,10", "release key 10,10", "press key 10,10 is-double-click=1", "release key 10,10"}));
}

// Every later press of a run of clicks goes where its first went, or nowhere: on to the view that
// took the first press while things stand as they were (the second and fourth as double clicks),
// also once a field elsewhere took the typing;
// nowhere where the press lands on another view, where that view was built again under its name,
// where a window showed or closed in between, or where a wheel step moved what lies under the
// pointer, wherever it lies, and neither do the run's later presses.
TEST_F(RendererInput, EveryLaterPressOfARunGoesWhereTheFirstWentOrNowhere) {
  WindowTestRenderer* other = nullptr;
  auto openOther = [&] {
    other = rig.window(rig.ui, "other", 50, 50, {{"window-x", "600"}, {"window-y", "600"}});
    ASSERT_NE(other, nullptr) << rig.lastError;
  };
  struct Case {
    char const* name;
    double laterX; // where the run's later presses land (the first is on "a" at 20,20)
    int clicks;    // the presses of the run
    std::function<void()> before, between;
    Strings heard;
  } const cases[] = {
      {"the same view", 20, 2, [] {}, [] {}, {"press a 10,10 is-double-click=1", "release a 10,10"}},
      {"the same view, three times", 20, 3, [] {}, [] {},
       {"press a 10,10 is-double-click=1", "release a 10,10", "press a 10,10", "release a 10,10"}},
      {"the same view, four times", 20, 4, [] {}, [] {},
       {"press a 10,10 is-double-click=1", "release a 10,10", "press a 10,10", "release a 10,10",
        "press a 10,10 is-double-click=1", "release a 10,10"}},
      // Typing began in a field elsewhere (the name box of the row that "+" made): the run stays
      // the first view's, every press.
      {"the same view, four times, after a field elsewhere took the typing", 20, 4, [] {},
       [&] { rig.windows->aimAt(b); },
       {"press a 10,10 is-double-click=1", "release a 10,10", "press a 10,10", "release a 10,10",
        "press a 10,10 is-double-click=1", "release a 10,10"}},
      {"another view", 160, 2, [] {}, [] {}, {}},
      {"another view, three times", 160, 3, [] {}, [] {}, {}},
      {"another view, four times", 160, 4, [] {}, [] {}, {}},
      {"the view built again under its name", 20, 2, [] {},
       [&] {
         a->release();
         a = rig.placedView(main->getRootView(), "a", CRectangle{10, 10, 100, 50});
         ASSERT_NE(a, nullptr) << rig.lastError;
       },
       {}},
      {"a window shown elsewhere", 20, 2, [] {}, openOther, {}},
      {"a window shown elsewhere, three times", 20, 3, [] {}, openOther, {}},
      {"a window closed elsewhere", 20, 2, openOther,
       [&] { ASSERT_EQ(other->runEvent(CString("perform-close-window")), 0); }, {}},
      {"a wheel step", 20, 2, [] {}, [&] { mouse(CMouseInput::Type::Wheel, 20, 20, 1); }, {}},
      {"a wheel step, four times", 20, 4, [] {}, [&] { mouse(CMouseInput::Type::Wheel, 20, 20, -1); }, {}},
  };
  for (Case const& kase : cases) {
    SCOPED_TRACE(kase.name);
    kase.before();
    press(20, 20);
    release(20, 20);
    kase.between();
    rig.takeViewLog();
    for (int clicks = 2; clicks <= kase.clicks; ++clicks) {
      mouse(CMouseInput::Type::Press, kase.laterX, 20, 1, clicks);
      release(kase.laterX, 20);
    }
    EXPECT_EQ(rig.takeViewLog(), kase.heard);
    rig.loop.runUntilIdle();
  }
}

TEST_F(RendererInput, CursorMovesTellTheDragsFirstAndWrapAroundTheScreen) {
  struct Handler : qel::CHIDInfoUpdateHandler {
    void handleMouseMove() override { seen = hid->position; warpsThen = desktop->getWarps().size(); }
    qel::CHIDInfo* hid = nullptr;
    COffscreenDesktop* desktop = nullptr;
    CPoint seen;
    size_t warpsThen = 99;
  } handler;
  handler.hid = &rig.windows->getHIDInfo();
  handler.desktop = &desktop;
  rig.windows->getHIDInfo().addUpdateHandler(&handler);
  CAttributeMap params;
  params[CString("x")] = 300.0;
  params[CString("y")] = 200.0;
  ASSERT_EQ(main->runEvent(CString("move-mouse-cursor"), params), 0);
  EXPECT_EQ(handler.seen.x, 300.0);
  EXPECT_EQ(handler.warpsThen, 0u); // told before the warp
  ASSERT_EQ(desktop.getWarps().size(), 1u);
  EXPECT_EQ(desktop.getWarps()[0].x, 300.0);
  rig.windows->getHIDInfo().removeUpdateHandler(&handler);

  struct Case {
    CPoint from;
    CPoint to;
  };
  for (Case const& w : {Case{CPoint{1860, 500}, CPoint{80, 500}}, Case{CPoint{60, 500}, CPoint{1840, 500}},
                        Case{CPoint{500, 500}, CPoint{500, 500}}}) {
    size_t const warps = desktop.getWarps().size();
    rig.windows->getHIDInfo().position = w.from;
    ASSERT_EQ(main->runEvent(CString("wrap-around-mouse-cursor")), 0);
    EXPECT_EQ(rig.windows->getHIDInfo().position.x, w.to.x);
    EXPECT_EQ(desktop.getWarps().size(), warps + (w.from.x == w.to.x ? 0u : 1u));
  }
}

TEST_F(RendererInput, TheHostsWheelGoesWhereThePointerIs) {
  move(20, 20);
  rig.takeViewLog();
  EXPECT_TRUE(main->handleMouseWheel(true));
  EXPECT_TRUE(main->handleMouseWheel(false));
  EXPECT_EQ(rig.takeViewLog(), (Strings{"wheel a 10,10 delta=-1", "wheel a 10,10 delta=1"}));
}

TEST_F(RendererInput, AHoverChangeAskedForDuringOneFollowsItAndStopsAfterABound) {
  // a's enter moves the hover to b: applied after the change to a is complete.
  ASSERT_EQ(a->setAttribute(CString("on-enter-hover"), b->getFullName(), true), 0);
  move(20, 20);
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"move a 10,10", "enter a", "enter main", "top-exit main", "exit a", "enter b", "top-exit main"}));
  EXPECT_EQ(rig.windows->getHoverChain()[0].compare(b->getFullName()), 0);
  // Two views that send the hover to each other: it stops, logged, instead of recursing.
  ASSERT_EQ(b->setAttribute(CString("on-enter-hover"), a->getFullName(), true), 0);
  ASSERT_EQ(rig.windows->setHoverView(nullptr), 0);
  rig.console.lines.clear();
  ASSERT_EQ(rig.windows->setHoverView(a), 0);
  EXPECT_FALSE(rig.windows->isHoverChanging());
  bool logged = false;
  for (auto const& line : rig.console.lines)
    logged = logged || line.find("Hover changes keep asking") != std::string::npos;
  EXPECT_TRUE(logged);
  // A disabled view joins the chain without hearing "mouse-enter", and hears "mouse-exit".
  ASSERT_EQ(a->setAttribute(CString("on-enter-hover"), CString(""), true), 0);
  ASSERT_EQ(b->setAttribute(CString("on-enter-hover"), CString(""), true), 0);
  ASSERT_EQ(rig.windows->setHoverView(nullptr), 0);
  ASSERT_EQ(c->setAttribute(CString("is-disabled"), 1, true), 0);
  rig.takeViewLog(true);
  ASSERT_EQ(rig.windows->setHoverView(c), 0);
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"enter p", "enter main", "top-exit p", "top-exit main"}));
  ASSERT_EQ(rig.windows->setHoverView(nullptr), 0);
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"exit c", "exit p", "exit main"}));
}

// A view shown under a pointer that does not move becomes the hover view at once; one shown
// elsewhere, or under another window, changes nothing.
TEST_F(RendererInput, AViewShownUnderThePointerBecomesTheHoverView) {
  WindowRootView* d = rig.placedView(main->getRootView(), "d", CRectangle{300, 220, 60, 40});
  WindowRootView* e = rig.placedView(main->getRootView(), "e", CRectangle{300, 10, 60, 40});
  ASSERT_TRUE(d && e) << rig.lastError;
  for (WindowRootView* v : {d, e})
    ASSERT_EQ(v->setAttribute(CString("is-hidden"), 1, true), 0);
  move(320, 230);
  ASSERT_EQ(rig.windows->getHoverChain()[0].compare(main->getRootView()->getFullName()), 0);
  rig.takeViewLog(true);
  ASSERT_EQ(e->setAttribute(CString("is-hidden"), 0, true), 0);
  EXPECT_EQ(rig.windows->getHoverChain()[0].compare(main->getRootView()->getFullName()), 0);
  ASSERT_EQ(d->setAttribute(CString("is-hidden"), 0, true), 0);
  EXPECT_EQ(rig.windows->getHoverChain()[0].compare(d->getFullName()), 0);
  EXPECT_EQ(rig.takeViewLog(true), (Strings{"enter d", "top-exit main"}));

  // Another window of the editor over the pointer hides the view from it.
  ASSERT_EQ(d->setAttribute(CString("is-hidden"), 1, true), 0);
  move(20, 20);
  WindowTestRenderer* cover = rig.window(rig.ui, "cover", 100, 100, {{"window-x", "380"}, {"window-y", "300"}});
  ASSERT_NE(cover, nullptr) << rig.lastError;
  rig.windows->getHIDInfo().position = CPoint{420, 330};
  rig.takeViewLog(true);
  ASSERT_EQ(d->setAttribute(CString("is-hidden"), 0, true), 0);
  EXPECT_EQ(rig.windows->getHoverChain()[0].compare(a->getFullName()), 0);
  EXPECT_EQ(rig.takeViewLog(true), Strings{});
}

TEST_F(RendererInput, TheStatusLineFollowsTheHint) {
  CObject* status = qeltest::addPlain(main->getRootView(), "status");
  ASSERT_EQ(main->getRootView()->setAttribute(CString("window-status-path"), CString("status"), true), 0);
  ASSERT_EQ(p->setAttribute(CString("hint"), CString("The parent"), true), 0);
  move(40, 130); // c has no hint: its parent's shows
  EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("title"))), "The parent");
  desktop.injectExit(*surface, CMouseInput{});
  EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("title"))), "");
}

TEST_F(RendererInput, AutoClickFiresOverATextViewAfterTheTimeout) {
  rig.add("test:text-view", &WindowRootView::create, [](qel::CObjectHandlers& handlers) {
    qel::CView::registerHandlers(handlers);
    handlers.regEvent(CString("auto-click"), [](CObject* object, CAttributeMap& params) -> long {
      qeltest::ViewLog().push_back("auto-click " + qeltest::lastNameOf(object->getFullName()) + " " +
                                   std::to_string(int(params[CString("x")].getDouble(0))) + "," +
                                   std::to_string(int(params[CString("y")].getDouble(0))));
      return 0;
    });
  });
  WindowTestRenderer* w = rig.window(rig.ui, "edit", 200, 100, {{"window-x", "600"}, {"window-y", "100"}, {"auto-click-timeout", "0.5"}});
  ASSERT_NE(w, nullptr) << rig.lastError;
  ASSERT_NE(w->autoClickTimer, nullptr);
  qel::CAttributeMap values;
  for (auto const& attr : std::vector<std::pair<char const*, char const*>>{{"placement", "overlay"}, {"alignment-h", "left"},
                                                                          {"alignment-v", "top"}, {"outer-border", "L10 T10"},
                                                                          {"width", "100"}, {"height", "40"}})
    values[CString(attr.first)].assignOptimal(CString(attr.second));
  qel::cptr<CObject*> made;
  ASSERT_EQ(w->getRootView()->createChild<CObject>(made, CString("test:text-view"), CString("text"), false, &values), 0);
  ASSERT_EQ(w->rootView->updateDelayedOperations(), 0);
  rig.windows->getHIDInfo().position = CPoint{630, 125};
  qel::CWindowSharedDataProbe::setTime(rig.windows, 10.0);
  qeltest::ViewLog().clear();
  ASSERT_EQ(w->runEvent(CString("auto-click-timer")), 0); // arms
  qel::CWindowSharedDataProbe::setTime(rig.windows, 10.4);
  ASSERT_EQ(w->runEvent(CString("auto-click-timer")), 0);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
  qel::CWindowSharedDataProbe::setTime(rig.windows, 10.5);
  ASSERT_EQ(w->runEvent(CString("auto-click-timer")), 0);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"auto-click text 20,15"}));
  ASSERT_EQ(w->runEvent(CString("reset-auto-click")), 0); // the pointer moved over it: later again
  qel::CWindowSharedDataProbe::setTime(rig.windows, 10.9);
  ASSERT_EQ(w->runEvent(CString("auto-click-timer")), 0);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
  rig.windows->getHIDInfo().position = CPoint{790, 190}; // not over the text view
  qel::CWindowSharedDataProbe::setTime(rig.windows, 12.0);
  ASSERT_EQ(w->runEvent(CString("auto-click-timer")), 0);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
}

TEST_F(RendererInput, KeysGoToTheFocusedViewWhicheverWindowGetsThem) {
  WindowTestRenderer* other = rig.window(rig.ui, "other", 200, 100, {{"window-x", "600"}, {"window-y", "100"}});
  ASSERT_NE(other, nullptr) << rig.lastError;
  WindowRootView* field = rig.placedView(other->getRootView(), "field", CRectangle{10, 10, 100, 40}, {{"is-focusable", "1"}});
  ASSERT_NE(field, nullptr);
  auto* otherSurface = static_cast<COffscreenSurface*>(other->surface.get());
  press(160, 20); // b in the main window takes the focus
  release(160, 20);
  CMouseInput click;
  click.type = CMouseInput::Type::Press;
  click.button = 1;
  click.position = CPoint{620, 120};
  desktop.injectMouse(*otherSurface, click); // then the field of the other window
  click.type = CMouseInput::Type::Release;
  desktop.injectMouse(*otherSurface, click);
  EXPECT_TRUE(qel::KeyboardHook.isHook(other));
  rig.takeViewLog();
  CKeyInput key;
  key.keycode = 'k';
  desktop.injectKey(*otherSurface, key);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"key field keycode=107"}));
  // The window system may leave the keys with the main window (a host that keeps them on its own
  // window): they still go to the view that has the focus, in the other window.
  key.keycode = 'j';
  desktop.injectKey(*surface, key);
  EXPECT_EQ(rig.takeViewLog(), (Strings{"key field keycode=106"}));
  // Without a focused view of this editor, no window of it takes keys.
  qel::KeyboardHook.resetHook();
  desktop.injectKey(*surface, key);
  desktop.injectKey(*otherSurface, key);
  EXPECT_EQ(rig.takeViewLog(), Strings{});
}
