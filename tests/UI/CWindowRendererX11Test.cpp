// The renderer's windows on a real X11 display (scripts/x11-check.sh runs these under Xvfb; they
// are skipped without a display): embedded in a host's parent window, own windows with the hints
// the window manager reads, the host destroying its window, and nothing of ours left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/X11Desktop.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CKeyboardHook.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"
#include "WindowTestSupport.h"
#include "X11TestHost.h"

using qel::CObject;
using qel::CRectangle;
using qel::CString;
using qel::platform::CX11Desktop;
using qeltest::WindowTestRenderer;
using qeltest::X11TestHost;

namespace {

size_t WindowLogSize() { return qeltest::WindowLog().size(); }

int openDescriptors() {
  int count = 0;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class RendererX11 : public ::testing::Test {
protected:
  void SetUp() override {
    QEL_NEED_X11_DISPLAY(host.isOpen());
    descriptorsBefore = openDescriptors();
    rig = std::make_unique<qeltest::WindowRig>(); // its run loop watches the display
    std::string error;
    desktop = CX11Desktop::open("", error);
    ASSERT_NE(desktop, nullptr) << error;
    rig->setDesktop(desktop.get());
  }
  void TearDown() override {
    if (rig) {
      rig->root->release();
      rig->root = nullptr;
      rig->loop.runUntilIdle();
    }
    rig.reset();
    desktop.reset();
  }
  // Lets the display's events arrive and be handled, until the condition holds (bounded).
  template <class Condition>
  bool settle(Condition condition) {
    for (int i = 0; i < 100; ++i) {
      desktop->sync();
      rig->loop.runOnce(0.01);
      if (condition())
        return true;
    }
    return false;
  }
  uintptr_t handleOf(WindowTestRenderer* w) const { return w && w->surface ? w->surface->getHandle() : 0; }

  X11TestHost host;
  int descriptorsBefore = 0;
  // The rig's run loop must exist before the desktop opens: the rig is made first.
  std::unique_ptr<qeltest::WindowRig> rig;
  std::unique_ptr<CX11Desktop> desktop;
};

} // namespace

TEST_F(RendererX11, TheMainWindowIsAChildOfTheHostsWindowSizedAsTheLayout) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  ASSERT_TRUE(main->isEmbedded);
  std::vector<uintptr_t> const children = host.children(parent);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], handleOf(main));
  X11TestHost::Geometry g;
  ASSERT_TRUE(host.geometry(children[0], g));
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 200);
  EXPECT_TRUE(g.mapped);
  // Its origin is where the host's window is.
  EXPECT_EQ(main->getWindowActualOrigin().x, g.x);
  EXPECT_EQ(main->getWindowActualOrigin().y, g.y);

  // The layout grows: the child follows.
  main->rootView->getViewArea()->TotalRect = CRectangle{0, 0, 320, 240};
  ASSERT_EQ(main->runEvent(CString("update-window-bounds")), 0);
  ASSERT_TRUE(host.geometry(children[0], g));
  EXPECT_EQ(g.width, 320);
  EXPECT_EQ(g.height, 240);
}

TEST_F(RendererX11, OwnWindowsCarryTheirKindAndPlace) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  CObject* opener = rig->placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  std::string const openerPath = qeltest::text(opener->getFullName());

  WindowTestRenderer* popup = rig->window(opener, "popup", 120, 90,
                                          {{"is-popup-window", "1"}, {"opener", openerPath.c_str()},
                                           {"window-x", "150"}, {"window-y", "250"}});
  ASSERT_NE(popup, nullptr) << rig->lastError;
  X11TestHost::Geometry g;
  ASSERT_TRUE(host.geometry(handleOf(popup), g));
  EXPECT_EQ(g.x, 150);
  EXPECT_EQ(g.y, 250);
  EXPECT_EQ(g.width, 120);
  EXPECT_TRUE(g.overrideRedirect);
  EXPECT_TRUE(g.mapped);
  bool input = true;
  EXPECT_TRUE(host.inputHint(handleOf(popup), input));
  EXPECT_FALSE(input);
  EXPECT_EQ(host.atoms(handleOf(popup), "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_POPUP_MENU"});

  WindowTestRenderer* modal = rig->window(opener, "modal", 200, 100, {{"is-modal-window", "1"}, {"window-x", "300"}, {"window-y", "200"}});
  ASSERT_NE(modal, nullptr) << rig->lastError;
  ASSERT_TRUE(host.geometry(handleOf(modal), g));
  EXPECT_FALSE(g.overrideRedirect);
  EXPECT_EQ(host.transientFor(handleOf(modal)), parent); // the host's top-level window
  EXPECT_EQ(host.atoms(handleOf(modal), "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
  EXPECT_EQ(host.atoms(handleOf(modal), "_NET_WM_STATE"),
            (std::vector<std::string>{"_NET_WM_STATE_MODAL", "_NET_WM_STATE_ABOVE"}));
  std::vector<long> const motif = host.cardinals(handleOf(modal), "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0], 2); // decorations given ...
  EXPECT_EQ(motif[2], 0); // ... as none
  EXPECT_TRUE(popup->isBelowWindow(modal)); // the modal window stays on top
  EXPECT_TRUE(main->isBelowWindow(popup));  // an embedded window has no place in our stacking

  // A popup follows its owner's window: the host moves it, the next check closes the popup.
  ASSERT_EQ(popup->runEvent(CString("popup-position-timer")), 0);
  EXPECT_EQ(popup->closes, 0);
  host.moveWindow(parent, 90, 70);
  ASSERT_TRUE(settle([&] {
    EXPECT_EQ(popup->runEvent(CString("popup-position-timer")), 0);
    return popup->closes == 1;
  }));
}

// With no window manager (as under the test's display) or a pointer-root focus policy, the focus
// before the editor took the keyboard is the pointer root or none, not a window: that is given
// back as it was, with its reversion, so the host keeps its keys after the first list.
TEST_F(RendererX11, TheKeyboardGoesBackToThePointerRootOrNoneThatHadIt) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  CObject* opener = rig->placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  WindowTestRenderer* helper = rig->window(opener, "helper", 120, 90,
                                           {{"is-helper-window", "1"}, {"window-x", "400"}, {"window-y", "300"}});
  ASSERT_NE(helper, nullptr) << rig->lastError;
  uintptr_t const kPointerRoot = 1, kNone = 0;
  int const kRevertToNone = 0, kRevertToPointerRoot = 1, kRevertToParent = 2;
  struct Before {
    char const* name;
    uintptr_t focus;
    int revert;
  };
  for (WindowTestRenderer* w : {main, helper}) {
    for (Before const& before : {Before{"pointer root", kPointerRoot, kRevertToPointerRoot},
                                 Before{"none", kNone, kRevertToNone}, Before{"host's window", parent, kRevertToParent},
                                 Before{"pointer root, reverting to none", kPointerRoot, kRevertToNone}}) {
      SCOPED_TRACE(std::string(w == main ? "embedded window, " : "own window, ") + before.name);
      host.setFocus(before.focus, before.revert);
      ASSERT_EQ(host.focused(), before.focus);
      w->surface->takeKeyFocus();
      EXPECT_TRUE(settle([&] { return host.focused() == handleOf(w); })) << "the window takes the keyboard";
      w->surface->releaseKeyFocus();
      EXPECT_TRUE(settle([&] { return host.focused() == before.focus; })) << "the keyboard goes back";
      EXPECT_EQ(host.focusRevert(), before.revert);
    }
  }
}

TEST_F(RendererX11, TheHostDestroyingItsWindowRaisesOneClose) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  uintptr_t const child = handleOf(main);
  host.destroyWindow(parent);
  EXPECT_TRUE(settle([&] { return main->closes == 1; }));
  settle([] { return false; });
  EXPECT_EQ(main->closes, 1);
  EXPECT_FALSE(host.exists(child));
  // Giving the surface up touches nothing of the gone window: no error from the server.
  int const errors = desktop->getIgnoredErrorCount();
  EXPECT_EQ(main->destroyWindow(true), 0);
  desktop->sync();
  EXPECT_EQ(desktop->getIgnoredErrorCount(), errors);
}

// The host hiding its window, or another window covering ours whole, takes the editor off the
// screen: the renderer hears of it, the window set's timers stop, and both come back as the window
// shows again.
TEST_F(RendererX11, AHiddenOrCoveredWindowIsOffTheScreenUntilItShowsAgain) {
  uintptr_t const parent = host.createParent(50, 40, 400, 300);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  ASSERT_NE(main->surface, nullptr);
  qel::CWindowSharedData* windows = main->sharedData.get();
  ASSERT_NE(windows, nullptr);
  EXPECT_TRUE(settle([&] { return main->surface->isOnScreen(); }));
  EXPECT_FALSE(main->isOffScreen());

  host.setMapped(parent, false);
  EXPECT_TRUE(settle([&] { return main->isOffScreen(); }));
  EXPECT_FALSE(main->surface->isOnScreen());
  EXPECT_TRUE(windows->areTimersAsleep());
  host.setMapped(parent, true);
  EXPECT_TRUE(settle([&] { return !main->isOffScreen(); }));
  EXPECT_FALSE(windows->areTimersAsleep());

  uintptr_t const cover = host.createParent(0, 0, 600, 500);
  EXPECT_TRUE(settle([&] { return main->isOffScreen(); }));
  EXPECT_TRUE(windows->areTimersAsleep());
  host.destroyWindow(cover);
  EXPECT_TRUE(settle([&] { return !main->isOffScreen(); }));
  EXPECT_FALSE(windows->areTimersAsleep());
}

TEST_F(RendererX11, AfterReleaseNoWindowAndNoDescriptorOfOursIsLeft) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  CObject* opener = rig->placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  std::string const openerPath = qeltest::text(opener->getFullName());
  WindowTestRenderer* popup = rig->window(opener, "popup", 120, 90, {{"is-popup-window", "1"}, {"opener", openerPath.c_str()}});
  ASSERT_NE(popup, nullptr) << rig->lastError;
  uintptr_t const popupWindow = handleOf(popup);
  ASSERT_TRUE(host.exists(popupWindow));
  ASSERT_TRUE(settle([] { return true; }));

  rig->root->release();
  rig->root = nullptr;
  rig->loop.runUntilIdle();
  host.sync();
  EXPECT_TRUE(host.children(parent).empty());
  EXPECT_FALSE(host.exists(popupWindow));
  rig.reset();
  desktop.reset();
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST_F(RendererX11, InputSentToTheWindowBecomesTheRenderersEvents) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  main->recordInput = true;
  qel::KeyboardHook.setHook(main);
  host.warpPointer(120, 90);
  settle([] { return false; });
  rig->takeLog();
  uintptr_t const w = handleOf(main);
  unsigned const button1 = 1u << 8, shift = 1u, control = 4u;
  // The buttons carry their own time stamps, 100 ms apart as a hand gives them: the runs of quick
  // clicks are counted by those, however late the events are read.
  unsigned long stamp = 100000;
  auto button = [&](int which, bool press, unsigned state) {
    host.sendButton(w, which, press, 120, 90, state, stamp += 100);
  };
  button(1, true, 0);
  button(1, false, button1);
  host.sendMotion(w, 121, 90, button1); // a drag
  button(2, true, 0);
  button(2, false, 0);
  button(8, true, 0);
  button(9, false, 0);
  button(4, true, 0);
  button(4, false, 0);
  button(5, true, 0);
  button(6, true, 0); // horizontal: ignored
  for (int i = 0; i < 4; ++i)
    button(1, true, 0); // second, third and fourth clicks
  button(3, true, control);
  host.sendKey(w, "BackSpace", true, 0);
  host.sendKey(w, "KP_Enter", true, 0);
  host.sendKey(w, "Left", true, 0);
  host.sendKey(w, "a", true, shift);
  host.sendKey(w, "a", true, control);
  host.sendKey(w, "F1", true, 0); // no text
  host.sendKey(w, "a", false, 0); // releases are not reported
  host.sendLeave(w);
  std::vector<std::string> const expected{
      "mouse-button button=76 click-count=1 is-button-down=1 is-button-l=1",
      "mouse-button button=76",
      "mouse-move is-button-l=1",
      "mouse-button button=2 click-count=1 is-button-down=1",
      "mouse-button button=2",
      "mouse-xbutton button=3 click-count=1 is-button-down=1 xbutton=2",
      "mouse-xbutton button=4 xbutton=1",
      "mouse-wheel delta=1",
      "mouse-wheel delta=-1",
      "mouse-button button=76 click-count=1 is-button-down=1 is-button-l=1",
      "mouse-button button=76 click-count=2 is-button-down=1 is-button-l=1 is-double-click=1",
      "mouse-button button=76 click-count=3 is-button-down=1 is-button-l=1",
      "mouse-button button=76 click-count=4 is-button-down=1 is-button-l=1 is-double-click=1",
      "mouse-button button=82 click-count=1 is-button-down=1 is-button-r=1 is-ctrl=1",
      "key-press keycode=32516",
      "key-press keycode=32518",
      "key-press keycode=32523",
      "key-press is-shift=1 keycode=65",
      "key-press is-ctrl=1 keycode=97",
      "key-press",
      "mouse-exit",
  };
  settle([&] { return WindowLogSize() >= expected.size(); });
  EXPECT_EQ(rig->takeLog(), expected);
}

TEST_F(RendererX11, TheWarpsOwnMotionMovesNothing) {
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  host.warpPointer(100, 80);
  settle([] { return false; });
  struct Handler : qel::CHIDInfoUpdateHandler {
    void handleMouseMove() override { ++calls; }
    int calls = 0;
  } handler;
  rig->windows->getHIDInfo().addUpdateHandler(&handler);
  qel::CAttributeMap params;
  params[CString("x")] = 200.0;
  params[CString("y")] = 150.0;
  ASSERT_EQ(main->runEvent(CString("move-mouse-cursor"), params), 0);
  EXPECT_EQ(handler.calls, 1);
  settle([] { return false; }); // the motion event of the warp arrives
  EXPECT_EQ(rig->windows->getHIDInfo().position.x, 200.0);
  EXPECT_EQ(rig->windows->getHIDInfo().referencePosition.x, 200.0);
  EXPECT_EQ(desktop->getPointer().x, 200.0);
  EXPECT_EQ(handler.calls, 1);
  rig->windows->getHIDInfo().removeUpdateHandler(&handler);
}

TEST_F(RendererX11, ADragWithAHiddenPointerPutsItBackAtItsOrigin) {
  rig->add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
  CObject* made = nullptr;
  ASSERT_EQ(rig->ui->addChild(made, CString("ui:global-settings"), CString("global-settings"), false), 0);
  uintptr_t const parent = host.createParent(50, 40, 800, 600);
  rig->setParentWindow(parent);
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig->lastError;
  qel::CView* knob = rig->placedView(main->getRootView(), "knob", CRectangle{20, 20, 40, 40});
  ASSERT_NE(knob, nullptr);
  qel::CHIDInfo& hid = rig->windows->getHIDInfo();
  auto pointerAt = [&](double x, double y) {
    return settle([&] { return hid.referencePosition.x == x && hid.referencePosition.y == y; });
  };
  host.warpPointer(150, 120);
  ASSERT_TRUE(pointerAt(150, 120));

  qel::CDragInfo drag;
  ASSERT_EQ(drag.start(knob, nullptr, true, true, true), 0);
  host.warpPointer(190, 150); // the user moves the pointer
  ASSERT_TRUE(pointerAt(190, 150));
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 40.0);
  EXPECT_EQ(drag.deltaY, 30.0);
  EXPECT_EQ(hid.cursorHideCount, 1);

  // The pointer is put back; the motion event of that warp is no movement of the drag.
  drag.moveCursorToOrigin();
  ASSERT_TRUE(pointerAt(150, 120));
  settle([] { return false; });
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 0.0);
  EXPECT_EQ(drag.deltaY, 0.0);
  EXPECT_EQ(drag.posY, 30.0);
  host.warpPointer(150, 110);
  ASSERT_TRUE(pointerAt(150, 110));
  drag.update(false);
  EXPECT_EQ(drag.deltaY, -10.0);

  drag.stop();
  desktop->sync();
  EXPECT_EQ(desktop->getPointer().x, 150.0);
  EXPECT_EQ(desktop->getPointer().y, 120.0);
  EXPECT_EQ(hid.cursorHideCount, 0);
  EXPECT_FALSE(hid.isCursorHidden);
  EXPECT_EQ(hid.updateHandlers.getCount(), 0);
  for (std::string const& line : rig->console.lines)
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
}

TEST_F(RendererX11, AnOwnWindowDraggedByTheRealPointerEndsWhereTheDragLeftIt) {
  int screenWidth = 0, screenHeight = 0;
  host.screenSize(screenWidth, screenHeight);
  ASSERT_GE(screenWidth, 800) << "the drags need a screen of at least 800 x 600 pixels";
  ASSERT_GE(screenHeight, 600) << "the drags need a screen of at least 800 x 600 pixels";
  rig->add("ui:window-drag", &qel::CWinDrag::create, &qel::CView::registerHandlers);
  rig->add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
  CObject* made = nullptr;
  ASSERT_EQ(rig->ui->addChild(made, CString("ui:global-settings"), CString("global-settings"), false), 0);
  uintptr_t const parent = host.createParent(50, 40, 400, 300);
  rig->setParentWindow(parent);
  // The main window is the host's: dragging its surface moves nothing.
  WindowTestRenderer* main = rig->window(rig->ui, "main", 300, 200, {{"is-window-draggable", "1"}},
                                         {{"is-main-window", "1"}}, true, "ui:window-drag");
  ASSERT_NE(main, nullptr) << rig->lastError;
  // Its surface holds the pointer from the press on ("is-intercepting"), also where the pointer
  // runs ahead of the window.
  WindowTestRenderer* own = rig->window(main->getRootView(), "own", 200, 100,
                                        {{"is-helper-window", "1"}, {"is-window-draggable", "1"}, {"window-x", "500"},
                                         {"window-y", "400"}, {"is-intercepting", "1"}},
                                        {}, true, "ui:window-drag");
  ASSERT_NE(own, nullptr) << rig->lastError;
  X11TestHost::Geometry g;
  auto placedAt = [&](uintptr_t window, int x, int y) {
    return settle([&] { return host.geometry(window, g) && g.x == x && g.y == y; });
  };
  ASSERT_TRUE(placedAt(handleOf(own), 500, 400)) << g.x << "," << g.y;

  auto drag = [&](int fromX, int fromY, int toX, int toY) {
    host.fakeMotion(fromX, fromY);
    settle([&] { return rig->windows->getHIDInfo().position.x == fromX && rig->windows->getHIDInfo().position.y == fromY; });
    host.fakeButton(1, true);
    settle([] { return false; });
    host.fakeMotion((fromX + toX) / 2, (fromY + toY) / 2);
    settle([] { return false; });
    host.fakeMotion(toX, toY);
    settle([] { return false; });
  };
  drag(550, 450, 620, 420);
  EXPECT_TRUE(placedAt(handleOf(own), 570, 370)) << g.x << "," << g.y;
  host.fakeButton(1, false);
  settle([] { return false; });
  EXPECT_TRUE(placedAt(handleOf(own), 570, 370)) << g.x << "," << g.y;

  // Off the right edge of the screen, whatever its width, during the drag; back at the release.
  drag(600, 400, screenWidth - 1, 400);
  EXPECT_TRUE(placedAt(handleOf(own), screenWidth - 1 - 30, 370)) << g.x << "," << g.y;
  host.fakeButton(1, false);
  EXPECT_TRUE(settle([&] { return host.geometry(handleOf(own), g) && g.x + g.width <= screenWidth; }))
      << g.x << " + " << g.width << " on a screen " << screenWidth << " wide";
  EXPECT_EQ(g.y, 370);

  // The embedded main window stays in its host's window, where it took the press.
  uintptr_t const mainWindow = handleOf(main);
  X11TestHost::Geometry before;
  ASSERT_TRUE(host.geometry(mainWindow, before));
  host.takePressTimes(1);
  unsigned long const pressesBefore = desktop->getPressesTaken().count;
  drag(100, 100, 160, 130);
  host.fakeButton(1, false);
  settle([] { return false; });
  std::vector<unsigned long> const stamped = host.takePressTimes(1);
  ASSERT_EQ(stamped.size(), 1u) << "the display server stamped the press (XInput 2)";
  EXPECT_EQ(desktop->getPressesTaken().count, pressesBefore + 1) << "the press reached the main window";
  EXPECT_EQ(desktop->getPressesTaken().lastTime, stamped[0]);
  ASSERT_TRUE(host.geometry(mainWindow, g));
  EXPECT_EQ(g.x, before.x);
  EXPECT_EQ(g.y, before.y);
  EXPECT_FALSE(static_cast<qel::CWinDrag*>(main->getRootView())->isDragging);
}

// An embedded window stands in the top-level window that holds it, as the user sees it: the host's
// window with what it shows above the view (a toolbar, a manager's frame around it, one window up
// or more), and a title bar the manager tells it draws around that window (_NET_FRAME_EXTENTS);
// extents told wrongly (too few, negative, larger than any screen) are no frame. An own window is
// undecorated: its own place.
TEST_F(RendererX11, AnEmbeddedWindowStandsInTheWholeTopLevelWindowThatHoldsIt) {
  struct Sink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const&) override {}
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override {}
    void onDestroyed() override {}
  } sink;
  struct Case {
    char const* name;
    std::vector<int> bands; // the rows above the view of each window between the top-level and the view's parent
    std::vector<long> extents;
    CRectangle outer;
  } const cases[] = {
      {"the host's window is the view's parent", {}, {}, {50, 40, 400, 300}},
      {"a toolbar above the view", {36}, {}, {50, 40, 400, 336}},
      {"a manager's frame around a host's window with a toolbar", {24, 36}, {}, {50, 40, 400, 360}},
      {"a title bar drawn around the host's window", {}, {2, 3, 24, 4}, {48, 16, 405, 328}},
      {"too few extents", {}, {2, 3, 24}, {50, 40, 400, 300}},
      {"a negative extent", {}, {2, 3, -24, 4}, {50, 40, 400, 300}},
      {"an extent larger than any screen", {}, {0, 0, 100000, 0}, {50, 40, 400, 300}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    int above = 0;
    for (int band : c.bands)
      above += band;
    uintptr_t const top = host.createParent(50, 40, 400, 300 + above);
    uintptr_t parent = top;
    for (int band : c.bands) {
      above -= band;
      parent = host.createChild(parent, 0, band, 400, 300 + above);
    }
    if (!c.extents.empty())
      host.setFrameExtents(top, c.extents);
    qel::platform::CSurfaceParams params;
    params.kind = qel::platform::SurfaceKind::Embedded;
    params.parent = parent;
    params.frame = CRectangle{0, 0, 300, 200};
    std::unique_ptr<qel::platform::CSurface> surface = desktop->createSurface(params, &sink);
    ASSERT_NE(surface, nullptr);
    surface->show();
    desktop->sync();
    CRectangle const outer = surface->getOuterFrame();
    EXPECT_EQ(outer.x, c.outer.x);
    EXPECT_EQ(outer.y, c.outer.y);
    EXPECT_EQ(outer.width, c.outer.width);
    EXPECT_EQ(outer.height, c.outer.height);
    surface.reset();
    host.destroyWindow(top);
  }
  qel::platform::CSurfaceParams params;
  params.frame = CRectangle{300, 250, 80, 60};
  std::unique_ptr<qel::platform::CSurface> own = desktop->createSurface(params, &sink);
  ASSERT_NE(own, nullptr);
  own->show();
  desktop->sync();
  CRectangle const outer = own->getOuterFrame();
  qel::CPoint const origin = own->getOrigin();
  EXPECT_EQ(outer.x, origin.x);
  EXPECT_EQ(outer.y, origin.y);
  EXPECT_EQ(outer.width, 80);
  EXPECT_EQ(outer.height, 60);
}

// A press that the server sent to a window of ours closed before the loop read it reached us
// all the same: a double click's second press on a list that its first closed is the editor's,
// not that of a window over it.
TEST_F(RendererX11, APressOnAWindowClosedBeforeItWasReadIsTakenAllTheSame) {
  struct Sink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const& in) override { presses += in.type == qel::platform::CMouseInput::Type::Press; }
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override { ++paints; }
    void onDestroyed() override {}
    int presses = 0;
    int paints = 0;
  } sink;
  qel::platform::CSurfaceParams params;
  params.kind = qel::platform::SurfaceKind::Normal;
  params.frame = CRectangle{300, 250, 80, 60};
  std::unique_ptr<qel::platform::CSurface> surface = desktop->createSurface(params, &sink);
  ASSERT_NE(surface, nullptr);
  surface->show();
  ASSERT_TRUE(settle([&] { return sink.paints > 0; }));
  host.fakeMotion(340, 280);
  settle([] { return false; });
  host.takePressTimes(1);
  qel::platform::CX11Desktop::CPressesTaken const before = desktop->getPressesTaken();

  // Pressed and released while it shows, closed before the loop runs again.
  host.fakeButton(1, true);
  host.fakeButton(1, false);
  host.sync();
  surface.reset();
  desktop->sync();
  settle([] { return false; });
  std::vector<unsigned long> const stamped = host.takePressTimes(1);
  ASSERT_EQ(stamped.size(), 1u) << "the display server stamped the press (XInput 2)";
  EXPECT_EQ(sink.presses, 0) << "the press was read after its window had closed";
  EXPECT_EQ(desktop->getPressesTaken().count, before.count + 1);
  EXPECT_EQ(desktop->getPressesTaken().lastTime, stamped[0]);
}

// A release that the server sent to a window of ours closed before the loop read it (a list that
// its row's press closed, read late on a busy machine) still ends the press: another window of
// ours hears it, at the same place on the screen, where the closed one would have held the press
// for good.
TEST_F(RendererX11, AReleaseOnAWindowClosedBeforeItWasReadEndsThePressAllTheSame) {
  struct Sink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const& in) override {
      presses += in.type == qel::platform::CMouseInput::Type::Press;
      if (in.type == qel::platform::CMouseInput::Type::Release)
        releasedAt.push_back(in.position);
    }
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override { ++paints; }
    void onDestroyed() override {}
    int presses = 0;
    int paints = 0;
    std::vector<qel::CPoint> releasedAt;
  } main, list;
  qel::platform::CSurfaceParams params;
  params.kind = qel::platform::SurfaceKind::Normal;
  params.frame = CRectangle{100, 100, 400, 300};
  std::unique_ptr<qel::platform::CSurface> const mainSurface = desktop->createSurface(params, &main);
  params.frame = CRectangle{300, 250, 80, 60};
  std::unique_ptr<qel::platform::CSurface> listSurface = desktop->createSurface(params, &list);
  ASSERT_NE(mainSurface, nullptr);
  ASSERT_NE(listSurface, nullptr);
  mainSurface->show();
  listSurface->show();
  ASSERT_TRUE(settle([&] { return main.paints > 0 && list.paints > 0; }));
  host.fakeMotion(340, 280);
  settle([] { return false; });

  host.fakeButton(1, true);
  ASSERT_TRUE(settle([&] { return list.presses == 1; })) << "the list took the press";
  // Released while the list shows, the list closed before the loop reads the release.
  host.fakeButton(1, false);
  host.sync();
  listSurface.reset();
  desktop->sync();
  settle([&] { return !main.releasedAt.empty(); });
  ASSERT_EQ(main.releasedAt.size(), 1u) << "the release of the press was lost with its window";
  EXPECT_EQ(main.releasedAt[0].x, 340.0);
  EXPECT_EQ(main.releasedAt[0].y, 280.0);
  EXPECT_EQ(main.presses, 0);
  EXPECT_TRUE(list.releasedAt.empty());
}

TEST_F(RendererX11, PaintsReachTheWindowInItsOwnPixelLayout) {
  // Three bands of red, green and blue, blitted in the paint callback as the renderer does.
  struct Sink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const&) override {}
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override {
      std::vector<uint8_t> pixels(size_t(30) * 10 * 4, 0);
      for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y)
          pixels[size_t(y * 30 + x) * 4 + size_t(x / 10)] = 0xff;
      blitted = surface->blit(pixels.data(), 30 * 4, qel::CRectangleInt{5, 5, 30, 10});
      ++paints;
    }
    void onDestroyed() override {}
    qel::platform::CSurface* surface = nullptr;
    bool blitted = false;
    int paints = 0;
  } sink;
  qel::platform::CSurfaceParams params;
  params.kind = qel::platform::SurfaceKind::Normal;
  params.frame = CRectangle{200, 150, 60, 40};
  std::unique_ptr<qel::platform::CSurface> surface = desktop->createSurface(params, &sink);
  ASSERT_NE(surface, nullptr);
  sink.surface = surface.get();
  EXPECT_FALSE(surface->blit(nullptr, 0, qel::CRectangleInt{0, 0, 1, 1})); // only while painting
  surface->show();
  ASSERT_TRUE(settle([&] { return sink.paints > 0; }));
  EXPECT_TRUE(sink.blitted);
  host.sync();
  EXPECT_EQ(host.pixel(surface->getHandle(), 6, 6), 0xff0000u);
  EXPECT_EQ(host.pixel(surface->getHandle(), 16, 10), 0x00ff00u);
  EXPECT_EQ(host.pixel(surface->getHandle(), 34, 14), 0x0000ffu);
  EXPECT_TRUE(desktop->usesSharedMemory()); // the virtual display is on this machine

  // Another paint with shared memory: the next blit waits until the server has read the last.
  sink.paints = 0;
  surface->invalidate(qel::CRectangleInt{0, 0, 60, 40});
  ASSERT_TRUE(settle([&] { return sink.paints > 0; }));
  host.sync();
  EXPECT_EQ(host.pixel(surface->getHandle(), 16, 10), 0x00ff00u);
  surface.reset();
}
