// The renderer's window on the off-screen desktop: creation and the kinds of windows, placement on
// the screen and beside the opener, stored positions, popups that follow their owner, activation
// and closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "AppDataFolders.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Platform/OffscreenDesktop.h"
#include "UI/CKeyboardHook.h"
#include "WindowTestSupport.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CPoint;
using qel::CRectangle;
using qel::CString;
using qel::platform::COffscreenDesktop;
using qel::platform::COffscreenSurface;
using qel::platform::SurfaceKind;
using qeltest::WindowAttrs;
using qeltest::WindowTestRenderer;
using Strings = std::vector<std::string>;

namespace {

// The user-interface scale, set while it lives (stored places are kept in 100 % units).
class UIScale {
public:
  // Saves the global scale before replacing it, and the destructor puts it back when the scope
  // ends, also when a failed ASSERT returns early. Scopes therefore nest: an inner object restores
  // the value that the outer one had set.
  explicit UIScale(double scale) : before(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  ~UIScale() { qel::LocalSettings.uiScale = before; }
  // A copy would run the destructor a second time and write the old scale back while the first
  // object still counts on the new one.
  UIScale(UIScale const&) = delete;
  UIScale& operator=(UIScale const&) = delete;

private:
  double const before;
};

// SetUp hands the rig a plain pointer to the desktop, so windows opened through the rig get their
// surfaces there. The tests drive windows by events and direct calls, then read the result from
// the surface, the shared window data or the rig's log.
class RendererWindow : public ::testing::Test {
protected:
  void SetUp() override { rig.setDesktop(&desktop); }
  // Releases the whole object tree while desktop and rig are both still alive, then runs the loop
  // because closing leaves part of its work to it. The pointer is nulled so that nothing reaches
  // the released root afterwards.
  void TearDown() override {
    rig.root->release();
    rig.root = nullptr;
    rig.loop.runUntilIdle();
  }
  // The cast is unchecked and holds because the windows of these tests live on the off-screen
  // desktop. A window without a surface gives null, so a test has to check the result before
  // reading through it.
  static COffscreenSurface* surfaceOf(WindowTestRenderer* window) { return static_cast<COffscreenSurface*>(window->surface.get()); }
  // The visible frame of the examples: a 1440 x 900 screen with a 25 pixel bar at the top.
  void macScreen() {
    qel::platform::CScreen screen;
    screen.frame = CRectangle{0, 0, 1440, 900};
    // 25 + 875 = 900, so the visible part gives up space at the top and still reaches the lower
    // edge of the screen. A window 200 high can thus lie no lower than y 700.
    screen.visibleFrame = CRectangle{0, 25, 1440, 875};
    desktop.setScreens({screen});
  }
  // Runs the event at once instead of waiting for the loop to deliver it. An empty string stands
  // for success, which is why the tests compare with "".
  std::string run(CObject* object, char const* event) { return qeltest::firstLine(object->runEvent(CString(event))); }

  // Declared before the rig, so it is destroyed after it: members go in reverse order, and the rig
  // holds a pointer to this desktop.
  COffscreenDesktop desktop;
  qeltest::WindowRig rig;
};

} // namespace

TEST_F(RendererWindow, ASurfaceNeedsAWholePixelAndIsMadeOnce) {
  // The layout keeps whole pixels: a thinner one is set as a layout could leave it.
  WindowTestRenderer* thin = rig.window(rig.ui, "thin", 1, 300, {}, {}, false);
  ASSERT_NE(thin, nullptr) << rig.lastError;
  // One side under a pixel is enough to prevent a surface, although the height of 300 would do.
  // The last argument false above left the window uncreated, so the rectangle can be changed
  // before content-ready tries to create it.
  thin->rootView->getViewArea()->TotalRect = CRectangle{0, 0, 0.5, 300};
  // A layout that is too thin is no error: the event succeeds and the window just stays without a
  // surface.
  EXPECT_EQ(run(thin, "content-ready"), "");
  EXPECT_FALSE(thin->isCreated);
  EXPECT_EQ(thin->surface, nullptr);

  WindowTestRenderer* dot = rig.window(rig.ui, "dot", 1, 1);
  ASSERT_NE(dot, nullptr) << rig.lastError;
  EXPECT_TRUE(dot->isCreated);
  ASSERT_NE(surfaceOf(dot), nullptr);
  EXPECT_TRUE(surfaceOf(dot)->isVisible());
  // Counts the whole desktop, so it also shows that the thin window left nothing behind.
  EXPECT_EQ(desktop.getSurfaces().size(), 1u);

  // A second creation only follows the layout's size.
  dot->rootView->getViewArea()->TotalRect = CRectangle{0, 0, 40, 30};
  EXPECT_EQ(dot->createWindow(), 0);
  EXPECT_EQ(dot->render(), 0); // the frame applies the new bounds
  // Still one surface, now with the new size: the existing one was resized, not replaced by a
  // second.
  EXPECT_EQ(desktop.getSurfaces().size(), 1u);
  EXPECT_EQ(surfaceOf(dot)->getWidth(), 40);
  EXPECT_EQ(surfaceOf(dot)->getHeight(), 30);
}

// Embedding needs two things together: the main-window flag and a ParentWindow held as a pointer.
// The same number stored as an integer does not count, and a window that is not the main one stays
// separate even when a host is set.
TEST_F(RendererWindow, OnlyTheMainWindowWithAHostWindowIsEmbedded) {
  struct Case {
    char const* name;
    bool isMain;
    int parent; // 0: none, 1: a pointer, 2: an integer
    SurfaceKind kind;
  };
  for (Case const& c : {Case{"main-in-host", true, 1, SurfaceKind::Embedded}, Case{"main-alone", true, 0, SurfaceKind::Normal},
                        Case{"main-with-number", true, 2, SurfaceKind::Normal},
                        Case{"other-in-host", false, 1, SurfaceKind::Normal}}) {
    SCOPED_TRACE(c.name);
    // The attribute sits on the root, which outlives the rounds, so each round writes it again;
    // the last branch clears what an earlier round left. It has to be set before the window opens,
    // because the kind of surface is settled at creation.
    if (c.parent == 1)
      rig.setParentWindow(0x4400001);
    else if (c.parent == 2)
      ASSERT_EQ(rig.root->setAttribute(CString("ParentWindow"), 0x4400001, true), 0);
    else
      ASSERT_EQ(rig.root->setAttribute(CString("ParentWindow"), CString(""), true), 0);
    WindowTestRenderer* w = rig.window(rig.ui, c.name, 300, 200, {{"window-x", "40"}, {"window-y", "60"}},
                                       {{"is-main-window", c.isMain ? "1" : "0"}});
    ASSERT_NE(w, nullptr) << rig.lastError;
    ASSERT_NE(surfaceOf(w), nullptr);
    EXPECT_EQ(surfaceOf(w)->getKind(), c.kind);
    EXPECT_EQ(w->isEmbedded, c.kind == SurfaceKind::Embedded);
    if (c.kind == SurfaceKind::Embedded) {
      // The host's handle reaches the surface, and the frame starts at 0 although window-x asks
      // for 40: the stated origin has no effect on an embedded window.
      EXPECT_EQ(surfaceOf(w)->getParams().parent, 0x4400001u);
      EXPECT_EQ(surfaceOf(w)->getFrame().x, 0.0);
    } else {
      EXPECT_EQ(surfaceOf(w)->getFrame().x, 40.0); // at the window's origin
      EXPECT_EQ(surfaceOf(w)->getFrame().y, 60.0);
    }
    EXPECT_TRUE(surfaceOf(w)->isVisible());
    w->getRootView()->release();
  }
}

// Opens one window per flag from a view inside the main window and checks what follows from the
// flag: the kind of surface, whether it may take the keyboard, and whether it gets the timer that
// watches its owner's position.
TEST_F(RendererWindow, EachKindOfOwnWindowKeepsItsRules) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  // Windows name their opener by its full path. The string is kept in a variable because the
  // attribute lists hold bare character pointers into it.
  std::string const openerPath = qeltest::text(opener->getFullName());
  struct Case {
    char const* name;
    char const* flag;
    SurfaceKind kind;
    bool canBecomeKey;
    bool hasWatch;
  };
  // Key focus and the watch are independent of each other: a popup is watched but takes no keys, a
  // helper has both, a local popup has neither. The decorative flag leaves the window an ordinary
  // one.
  for (Case const& c : {Case{"popup", "is-popup-window", SurfaceKind::Popup, false, true},
                        Case{"local", "is-local-popup", SurfaceKind::LocalPopup, false, false},
                        Case{"helper", "is-helper-window", SurfaceKind::Helper, true, true},
                        Case{"modal", "is-modal-window", SurfaceKind::Modal, true, false},
                        Case{"plain", "is-decorative", SurfaceKind::Normal, true, false}}) {
    SCOPED_TRACE(c.name);
    WindowTestRenderer* w = rig.window(opener, c.name, 100, 80, {{c.flag, "1"}, {"opener", openerPath.c_str()}});
    ASSERT_NE(w, nullptr) << rig.lastError;
    ASSERT_NE(surfaceOf(w), nullptr);
    EXPECT_EQ(surfaceOf(w)->getKind(), c.kind);
    EXPECT_EQ(surfaceOf(w)->canBecomeKey(), c.canBecomeKey);
    // Asks for the focus even where it is not allowed, so the comparison below works both ways: a
    // popup must leave the focus elsewhere, a modal window must really receive it.
    surfaceOf(w)->takeKeyFocus();
    EXPECT_EQ(desktop.getKeyFocus() == surfaceOf(w), c.canBecomeKey);
    EXPECT_EQ(w->findObject(CString(".popup-position-timer")) != nullptr, c.hasWatch);
    // The opener is a view inside the main window, so the owner is found through the window that
    // holds the opener.
    EXPECT_EQ(surfaceOf(w)->getParams().owner, surfaceOf(main)->getHandle()); // stays with the editor
    if (c.kind == SurfaceKind::Modal) {
      EXPECT_EQ(desktop.getSurfaces().back(), surfaceOf(w)); // raised above the others
    }
    w->getRootView()->release();
  }
}

// The first window merely records its close and keeps its surface, so the second notice reaches
// the same surface and must not count again. The second window really closes, which takes its
// surface away while the notice is still being handled.
TEST_F(RendererWindow, ASurfaceDestroyedFromOutsideRaisesOneClose) {
  WindowTestRenderer* w = rig.window(rig.ui, "main", 300, 200);
  ASSERT_NE(w, nullptr) << rig.lastError;
  desktop.destroyFromOutside(*surfaceOf(w));
  desktop.destroyFromOutside(*surfaceOf(w));
  EXPECT_EQ(w->closes, 1);
  EXPECT_EQ(rig.takeLog(), (Strings{"close main"}));

  // A surface given up by the window raises nothing, also when it is destroyed inside its own
  // call (the close finishes while the host's notice is still being handled).
  WindowTestRenderer* other = rig.window(rig.ui, "other", 300, 200);
  ASSERT_NE(other, nullptr) << rig.lastError;
  // With recording off, the close is carried out rather than just logged.
  other->recordCloses = false;
  COffscreenSurface* surface = surfaceOf(other);
  desktop.destroyFromOutside(*surface); // close-window: confirmed, performed at once
  EXPECT_EQ(other->closes, 1);
  // The window object can still be read here, since its release waits for the loop. After
  // runUntilIdle the pointer must not be used, so the check below looks the window up by path.
  EXPECT_FALSE(other->isCreated);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.root->findObject(CString("ui.other")), nullptr); // released
}

TEST_F(RendererWindow, DestroyWindowShowsAHiddenPointerAndClearsOnlyItsOwnKeyboardHook) {
  // The pointer is shown through the current desktop, a global, so the fixture's desktop is
  // installed for this test. The last line takes it out again, because the desktop dies with the
  // fixture.
  qel::platform::CDesktop::setCurrent(&desktop);
  WindowTestRenderer* main = rig.window(rig.ui, "main", 300, 200);
  WindowTestRenderer* helper = rig.window(main->getRootView(), "helper", 100, 100, {{"is-helper-window", "1"}});
  // A size of 0 x 0 gives no surface, so this window exists without ever having been created on
  // the desktop.
  WindowTestRenderer* never = rig.window(rig.ui, "never", 0, 0);
  ASSERT_TRUE(main && helper && never) << rig.lastError;

  // Two hides are outstanding. One destroyWindow must clear the count to 0 and show the pointer
  // once, not merely take one hide off.
  rig.windows->getHIDInfo().cursorHideCount = 2;
  rig.windows->getHIDInfo().isCursorHidden = true;
  EXPECT_EQ(never->destroyWindow(true), 0); // never created: nothing
  EXPECT_EQ(desktop.getShowCount(), 0);

  // The hook names the main window, so destroying the helper has to leave it set; destroying the
  // main window further down clears it.
  qel::KeyboardHook.setHook(main);
  EXPECT_EQ(helper->destroyWindow(true), 0);
  EXPECT_EQ(desktop.getShowCount(), 1);
  EXPECT_EQ(rig.windows->getHIDInfo().cursorHideCount, 0);
  EXPECT_FALSE(rig.windows->getHIDInfo().isCursorHidden);
  EXPECT_TRUE(std::find(rig.console.lines.begin(), rig.console.lines.end(),
                        "Cursor is hidden at destroyWindow() // " + qeltest::text(helper->getFullName())) != rig.console.lines.end());
  EXPECT_TRUE(qel::KeyboardHook.isHook(main)); // the hook named another window
  EXPECT_EQ(helper->surface, nullptr);
  EXPECT_EQ(helper->renderTimer, nullptr); // unsubscribed and forgotten

  // The argument decides what happens to the render timer: true for the helper dropped it, false
  // here keeps it. The show count stays at 1 because the pointer is no longer hidden.
  EXPECT_EQ(main->destroyWindow(false), 0);
  EXPECT_FALSE(qel::KeyboardHook.hasHook());
  EXPECT_NE(main->renderTimer, nullptr);
  EXPECT_EQ(desktop.getShowCount(), 1);
  qel::platform::CDesktop::setCurrent(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Placement

TEST_F(RendererWindow, TheScreenKeepsAnOwnWindowOnItsVisibleFrame) {
  // Set before any window opens, as the windows are fitted to the screen while they are being
  // placed.
  macScreen();
  struct Case {
    char const* name;
    int width;
    char const* x;
    char const* y;
    CPoint expected;
  };
  // Worked out on the 1440 x 900 screen: 1300 + 300 passes 1440, so x becomes 1440 - 300 = 1140,
  // and 800 + 200 passes 900, so y becomes 700. A window of 2000 cannot fit at all and starts at
  // the left edge, 0. The two axes are treated separately: the wide one keeps its y of 100.
  for (Case const& c : {Case{"outside", 300, "1300", "800", CPoint{1140, 700}}, Case{"wide", 2000, "100", "100", CPoint{0, 100}},
                        Case{"inside", 300, "100", "100", CPoint{100, 100}}}) {
    SCOPED_TRACE(c.name);
    WindowTestRenderer* w = rig.window(rig.ui, c.name, c.width, 200, {{"window-x", c.x}, {"window-y", c.y}});
    ASSERT_NE(w, nullptr) << rig.lastError;
    EXPECT_EQ(surfaceOf(w)->getFrame().x, c.expected.x);
    EXPECT_EQ(surfaceOf(w)->getFrame().y, c.expected.y);
    w->getRootView()->release();
  }
}

// Each round makes a 200 x 100 window that is not opened, runs the alignment alone and reads the
// computed origin instead of a surface's frame.
TEST_F(RendererWindow, AlignmentsPlaceTheWindowBesideItsOpener) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400);
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{100, 40, 50, 20});
  std::string const openerPath = qeltest::text(opener->getFullName());
  // Used by the cursor row alone, which expects the window 5 to the right of the pointer and 3
  // below it: 326, 126.
  rig.windows->getHIDInfo().position = CPoint{321, 123};
  struct Case {
    char const* alignment;
    CPoint expected;
  };
  // The numbers follow if 500, 300 is the opener's lower left corner. The opener lies at 100, 40
  // and is 20 high, so its window starts at 500 - 100 = 400 and 300 - 40 - 20 = 240. Left is 400 -
  // 200 = 200, right is 400 + 600 = 1000, and center is 400 + (600 - 200) / 2 = 600 and 240 + (400
  // - 100) / 2 = 390. Bottom stays at the corner itself.
  for (Case const& c : {Case{"center", CPoint{600, 390}}, Case{"left", CPoint{200, 240}}, Case{"right", CPoint{1000, 240}},
                        Case{"bottom", CPoint{500, 300}}, Case{"cursor", CPoint{326, 126}}}) {
    SCOPED_TRACE(c.alignment);
    // A question, which the rules that keep the editor's windows free leave where its alignment
    // puts it: here the opener's window lies elsewhere than the place asked for says.
    WindowTestRenderer* w = rig.window(rig.ui, "aligned", 200, 100,
                                       {{"window-alignment", c.alignment}, {"opener", openerPath.c_str()},
                                        {"window-x", "500"}, {"window-y", "300"}, {"is-modal-window", "true"}},
                                       {}, false);
    ASSERT_NE(w, nullptr) << rig.lastError;
    EXPECT_EQ(w->updateWindowAlignment(), 0);
    EXPECT_EQ(w->originX, c.expected.x);
    EXPECT_EQ(w->originY, c.expected.y);
    w->getRootView()->release();
  }
  // An empty alignment does not fall back to a default: the window is refused, and the message
  // quotes the value between the quotes.
  WindowTestRenderer* bad = rig.window(rig.ui, "bad", 200, 100, {{"window-alignment", ""}});
  EXPECT_EQ(bad, nullptr);
  EXPECT_NE(rig.lastError.find("Invalid window alignment ''"), std::string::npos) << rig.lastError;
}

TEST_F(RendererWindow, APopupThatDoesNotFitBelowItsOpenerFlipsAbove) {
  macScreen();
  struct Case {
    char const* name;
    char const* mainY;
    char const* popupY;
    double expectedY;
  };
  // The opener sits at y 10 of its window, in the upper half: only the screen's limit flips.
  for (Case const& c : {Case{"flips", "600", "700", 410}, Case{"no room above", "250", "700", 700},
                        Case{"fits", "600", "640", 640}}) {
    SCOPED_TRACE(c.name);
    WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 200, {{"window-x", "0"}, {"window-y", c.mainY}});
    ASSERT_NE(main, nullptr) << rig.lastError;
    CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{100, 10, 50, 20});
    std::string const openerPath = qeltest::text(opener->getFullName());
    WindowTestRenderer* popup = rig.window(opener, "popup", 100, 200,
                                           {{"is-popup-window", "1"}, {"opener", openerPath.c_str()},
                                            {"window-x", "100"}, {"window-y", c.popupY}});
    ASSERT_NE(popup, nullptr) << rig.lastError;
    EXPECT_EQ(surfaceOf(popup)->getFrame().y, c.expectedY);
    // The popup was opened from a view inside the main window and goes with it, which frees both
    // names for the next round.
    main->getRootView()->release();
  }
}

// ---------------------------------------------------------------------------------------------
// Stored positions

TEST_F(RendererWindow, StoredPositionsAreRelativeToTheParentAndScaled) {
  qeltest::uiAppDataFolders();
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400,
                                        {{"window-x", "300"}, {"window-y", "200"}, {"window-position-id", "plugin"}});
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  double const savedScale = qel::LocalSettings.uiScale;
  qel::LocalSettings.uiScale = 1.25;
  WindowAttrs const stored{{"is-window-position-stored", "1"}, {"is-window-position-storing-enabled", "1"},
                           {"window-position-id", "routing"}, {"window-x", "5"}, {"window-y", "6"}};
  // Has to be in place before the window opens. The key joins the parent window's position id and
  // the window's own: winpos-, then plugin, then routing.
  ASSERT_EQ(qel::AppDataLocal.setString(CString("winpos-plugin-routing"), CString("-120 40"), nullptr), 0);

  WindowTestRenderer* routing = rig.window(opener, "routing", 100, 100, stored);
  ASSERT_NE(routing, nullptr) << rig.lastError;
  EXPECT_EQ(qeltest::text(routing->getWindowPositionKey()), "winpos-plugin-routing");
  EXPECT_EQ(surfaceOf(routing)->getFrame().x, 150); // 300 - 150
  EXPECT_EQ(surfaceOf(routing)->getFrame().y, 250); // 200 + 50

  // Moved, but without the pointer ever moving over it: nothing stored when it goes.
  ASSERT_EQ(routing->setAttribute(CString("x"), 500, true), 0);
  routing->getRootView()->release();
  EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(CString("winpos-plugin-routing"), CString())), "-120 40");

  // Moved while the pointer moved over it, though not by the user: nothing stored either.
  routing = rig.window(opener, "routing", 100, 100, stored);
  ASSERT_NE(routing, nullptr) << rig.lastError;
  qel::platform::CMouseInput over;
  // Lies inside the window, which covers 150 to 250 across and 250 to 350 down, so the pointer
  // really passes over it.
  over.position = CPoint{160, 260};
  desktop.injectMouse(*surfaceOf(routing), over);
  ASSERT_EQ(routing->setAttribute(CString("x"), 500, true), 0);
  routing->getRootView()->release();
  EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(CString("winpos-plugin-routing"), CString())), "-120 40");

  // Moved by the user: stored in the scale's units when it goes.
  routing = rig.window(opener, "routing", 100, 100, stored);
  ASSERT_NE(routing, nullptr) << rig.lastError;
  routing->noteMovedByUser();
  // The new offset is 400 - 300 = 100 pixels, stored as 100 / 1.25 = 80. The y was not touched and
  // comes back as 50 / 1.25 = 40.
  ASSERT_EQ(routing->setAttribute(CString("x"), 400, true), 0);
  routing->getRootView()->release();
  EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(CString("winpos-plugin-routing"), CString())), "80 40");

  // A stored place over the row of the opener (here the whole main window, which holds it) is
  // not used: the window opens where its alignment puts it.
  ASSERT_EQ(qel::AppDataLocal.setString(CString("winpos-plugin-routing"), CString("40 40"), nullptr), 0);
  WindowAttrs opened = stored;
  std::string const openerPath = qeltest::text(opener->getFullName());
  opened.push_back({"opener", openerPath.c_str()});
  routing = rig.window(opener, "routing", 100, 100, opened);
  ASSERT_NE(routing, nullptr) << rig.lastError;
  // window-x and window-y are plain pixels: 5 and 6 come out unchanged at a scale of 1.25, unlike
  // stored places.
  EXPECT_EQ(surfaceOf(routing)->getFrame().x, 5);
  EXPECT_EQ(surfaceOf(routing)->getFrame().y, 6);
  routing->getRootView()->release();

  // An unflagged window restores nothing.
  ASSERT_EQ(qel::AppDataLocal.setString(CString("winpos-plugin-routing"), CString("-120 40"), nullptr), 0);
  // The same id with a usable value behind it, but without the flag: had it been read, x would be
  // 150.
  routing = rig.window(opener, "routing", 100, 100, {{"window-position-id", "routing"}, {"window-x", "5"}, {"window-y", "6"}});
  ASSERT_NE(routing, nullptr) << rig.lastError;
  EXPECT_EQ(surfaceOf(routing)->getFrame().x, 5);

  // A stored window without a parent window: its own id, from the desktop's origin.
  WindowTestRenderer* alone = rig.window(rig.ui, "alone", 100, 100,
                                         {{"is-window-position-stored", "1"}, {"window-position-id", "solo"}, {"window-x", "70"},
                                          {"window-y", "90"}});
  ASSERT_NE(alone, nullptr) << rig.lastError;
  EXPECT_EQ(qeltest::text(alone->getWindowPositionKey()), "winpos-solo");
  // The window never changes place; the note alone is enough to have it stored. 70 / 1.25 = 56 and
  // 90 / 1.25 = 72, counted from 0, 0 as there is no parent window.
  alone->noteMovedByUser();
  alone->getRootView()->release();
  EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(CString("winpos-solo"), CString())), "56 72");
  qel::LocalSettings.uiScale = savedScale;
}

// A value is two numbers parted by spaces, each with an optional sign, at least one digit and,
// after a point, one or two more. One bad half discards the whole value: both coordinates then
// come from window-x and window-y.
TEST_F(RendererWindow, AStoredPlaceIsReadOnlyInItsOwnForm) {
  qeltest::uiAppDataFolders();
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400,
                                        {{"window-x", "300"}, {"window-y", "200"}, {"window-position-id", "plugin"}});
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  UIScale const uiScale(1.25);
  WindowAttrs const stored{{"is-window-position-stored", "1"}, {"is-window-position-storing-enabled", "1"},
                           {"window-position-id", "routing"}, {"window-x", "5"}, {"window-y", "6"}};
  CPoint const unused{5, 6}; // where the window opens when the stored value is refused
  // Rounding applies to the final position, not to the offset: -0.4 * 1.25 = -0.5 gives 299.5 and
  // so 300, where rounding the offset first would give 299. Likewise 152.4 * 1.25 = 190.5 gives
  // 490.5 and so 491. The length limit counts the sign: 123456789.12 has 12 characters and is
  // read, -123456789.12 has 13 and is refused.
  struct Case {
    char const* value;
    CPoint expected; // at 1.25 from the main window's 300, 200, on whole pixels
  } const cases[] = {
      // Two integers, as every earlier version wrote them.
      {"-120 40", CPoint{150, 250}},
      {"  +8   -8 ", CPoint{310, 190}},
      {"0 0", CPoint{300, 200}},
      // Up to two decimals.
      {"152 -0.8", CPoint{490, 199}},
      {"152.4 0.75", CPoint{491, 201}},
      {"-0.4 1.5", CPoint{300, 202}}, // -0.5 and 1.875: halves away from zero
      {"123456789.12 1", CPoint{1920 - 125, 201}}, // 12 characters, far off: kept on the screen
      // Anything else.
      {"", unused}, {"7", unused}, {"1 2 3", unused}, {"a 4", unused}, {"3.567 4", unused}, {"3.5.1 4", unused},
      {"3. 4", unused}, {".5 4", unused}, {"3,5 4", unused}, {"1e2 4", unused}, {"4 5-", unused}, {"--4 4", unused},
      {"- 4", unused}, {"4 +", unused}, {"nan 4", unused}, {"inf 4", unused}, {"0x10 4", unused}, {"4\t5", unused},
      {"1234567890123 4", unused}, {"4 -123456789.12", unused},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "'");
    ASSERT_EQ(qel::AppDataLocal.setString(CString("winpos-plugin-routing"), CString(c.value), nullptr), 0);
    WindowTestRenderer* routing = rig.window(opener, "routing", 100, 100, stored);
    ASSERT_NE(routing, nullptr) << rig.lastError;
    CRectangle const frame = surfaceOf(routing)->getFrame();
    EXPECT_EQ(frame.x, c.expected.x);
    EXPECT_EQ(frame.y, c.expected.y);
    routing->getRootView()->release();
    // The window was released without a move by the user, so even a refused value stays in the
    // store exactly as it was.
    EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(CString("winpos-plugin-routing"), CString())), c.value)
        << "reading changes nothing";
  }
}

// A window left anywhere opens again exactly there at every scale, and a place left at one scale
// opens at the matching place at another.
TEST_F(RendererWindow, AStoredPlaceComesBackToThePixelAtEveryScale) {
  qeltest::uiAppDataFolders();
  qel::platform::CScreen screen; // room for every place below, none kept on the screen
  // Offsets reach 300 and grow at most by 1.25 / 0.8 = 1.5625, to less than 469 pixels. Around
  // 1000, 700 every place then fits with its window; a smaller screen would shift some of them and
  // spoil the comparison.
  screen.frame = screen.visibleFrame = CRectangle{0, 0, 2560, 1600};
  desktop.setScreens({screen});
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400,
                                        {{"window-x", "1000"}, {"window-y", "700"}, {"window-position-id", "plugin"}});
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* opener = rig.placedView(main->getRootView(), "opener", CRectangle{10, 10, 50, 20});
  WindowAttrs const stored{{"is-window-position-stored", "1"}, {"is-window-position-storing-enabled", "1"},
                           {"window-position-id", "routing"}, {"window-x", "5"}, {"window-y", "6"}};
  CString const key("winpos-plugin-routing");
  // At 1.25 whole units lie 1.25 pixels apart and would skip some pixels, so one pixel has to be
  // stored as 0.8. This is where the decimals in the stored text are needed.
  double const scales[] = {0.8, 1.0, 1.25};
  for (double left : scales) {
    for (int offset = -300; offset <= 300; ++offset) {
      SCOPED_TRACE("left at " + std::to_string(left) + ", " + std::to_string(offset) + " px from the main window");
      std::string storedText;
      {
        // The window must be released inside this scope, because the place is written on release
        // and has to be divided by the scale it was left at. The text is read after that.
        UIScale const uiScale(left);
        WindowTestRenderer* routing = rig.window(opener, "routing", 100, 100, stored);
        ASSERT_NE(routing, nullptr) << rig.lastError;
        routing->noteMovedByUser();
        // x and y move in opposite directions, so every round but the one at 0 stores a positive
        // and a negative offset together.
        ASSERT_EQ(routing->setAttribute(CString("x"), 1000 + offset, false), 0);
        ASSERT_EQ(routing->setAttribute(CString("y"), 700 - offset, true), 0);
        routing->getRootView()->release();
        storedText = qeltest::text(qel::AppDataLocal.getString(key, CString()));
      }
      for (double opened : scales) {
        if (offset % 7 != 0 && opened != left)
          continue; // at the same scale every offset; at the others a spread of them
        SCOPED_TRACE("stored '" + storedText + "', opened at " + std::to_string(opened));
        UIScale const uiScale(opened);
        WindowTestRenderer* routing = rig.window(opener, "routing", 100, 100, stored);
        ASSERT_NE(routing, nullptr) << rig.lastError;
        CRectangle const frame = surfaceOf(routing)->getFrame();
        routing->getRootView()->release();
        // For example, offset 7 left at 0.8 and opened at 1.25 gives 7 * 1.25 / 0.8 = 10.9375, so
        // x is 1011 and y is 689. Whole pixels can miss the exact place by up to a half, hence the
        // tolerance below.
        double const matching = offset * opened / left; // the same place in the other scale's pixels
        // Comparing doubles for equality works here, since both come from the same array and
        // neither is computed.
        if (opened == left) {
          ASSERT_EQ(frame.x, 1000 + offset);
          ASSERT_EQ(frame.y, 700 - offset);
        } else {
          ASSERT_LE(std::fabs(frame.x - (1000 + matching)), 0.5);
          ASSERT_LE(std::fabs(frame.y - (700 - matching)), 0.5);
          ASSERT_EQ(frame.x, std::round(frame.x)) << "on a whole pixel";
          ASSERT_EQ(frame.y, std::round(frame.y));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Popups, activation and closing

TEST_F(RendererWindow, APopupClosesWhenItsOwnersWindowMovesNotWhenItIsDragged) {
  for (bool startsAtZero : {false, true}) {
    SCOPED_TRACE(startsAtZero);
    WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400,
                                          {{"window-x", startsAtZero ? "0" : "50"}, {"window-y", startsAtZero ? "0" : "60"}});
    ASSERT_NE(main, nullptr) << rig.lastError;
    CObject* owner = rig.placedView(main->getRootView(), "owner", CRectangle{10, 10, 50, 20});
    std::string const ownerPath = qeltest::text(owner->getFullName());
    WindowTestRenderer* popup = rig.window(owner, "popup", 100, 100, {{"is-popup-window", "1"}, {"opener", ownerPath.c_str()}});
    ASSERT_NE(popup, nullptr) << rig.lastError;
    EXPECT_EQ(rig.windows->getPopupWindow(), popup);
    EXPECT_EQ(popup->closes, 0); // the first check records the owner's window
    ASSERT_EQ(run(popup, "popup-position-timer"), "");
    ASSERT_EQ(popup->setAttribute(CString("x"), 333, true), 0); // dragged itself
    ASSERT_EQ(run(popup, "popup-position-timer"), "");
    EXPECT_EQ(popup->closes, 0);

    // Starting from 50, 60 this is a change against the recorded corner and closes the popup on
    // the next check.
    ASSERT_EQ(main->setAttribute(CString("x"), 80, true), 0);
    ASSERT_EQ(run(popup, "popup-position-timer"), "");
    // A corner first seen at (0, 0) counts as not seen: the first move is only recorded.
    EXPECT_EQ(popup->closes, startsAtZero ? 0 : 1);
    if (startsAtZero) {
      ASSERT_EQ(main->setAttribute(CString("x"), 90, true), 0);
      ASSERT_EQ(run(popup, "popup-position-timer"), "");
      EXPECT_EQ(popup->closes, 1);
    }
    main->getRootView()->release();
  }
}

// The helper names no opener, so the window it was opened in is the one being watched. A vertical
// move alone is enough to close it.
TEST_F(RendererWindow, AHelperTellsItsParentFocusLostBeforeClosing) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400, {{"window-x", "50"}, {"window-y", "60"}});
  ASSERT_NE(main, nullptr) << rig.lastError;
  CObject* inside = rig.placedView(main->getRootView(), "inside", CRectangle{10, 10, 50, 20});
  WindowTestRenderer* helper = rig.window(inside, "helper", 100, 100, {{"is-helper-window", "1"}});
  ASSERT_NE(helper, nullptr) << rig.lastError;
  EXPECT_EQ(helper->getParentWindow(), main);
  EXPECT_EQ(helper->getMainWindow(), main);
  // Empties the log of whatever opening the windows wrote, so the comparison below covers the
  // check alone.
  rig.takeLog();
  ASSERT_EQ(main->setAttribute(CString("y"), 70, true), 0);
  // The first check run by hand already closes the helper, so the parent's corner was recorded
  // while the helper opened.
  ASSERT_EQ(run(helper, "popup-position-timer"), "");
  // The order matters: the parent hears of the lost focus before the helper's close is raised.
  EXPECT_EQ(rig.takeLog(), (Strings{"focus-lost main", "close helper"}));
}

// Deactivating a popup does not close it at once but marks it with popup-deactivated. The mark is
// taken back when a window opened from the popup becomes active, which keeps a popup alive while
// the user works in its own child window.
TEST_F(RendererWindow, ActivationCancelsAPendingPopupClose) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400);
  CObject* owner = rig.placedView(main->getRootView(), "owner", CRectangle{10, 10, 50, 20});
  std::string const ownerPath = qeltest::text(owner->getFullName());
  WindowTestRenderer* popup = rig.window(owner, "popup", 100, 100, {{"is-popup-window", "1"}, {"opener", ownerPath.c_str()}});
  ASSERT_NE(popup, nullptr) << rig.lastError;
  WindowTestRenderer* inner = rig.window(popup->getRootView(), "inner", 50, 50);
  ASSERT_NE(inner, nullptr) << rig.lastError;

  ASSERT_EQ(run(main, "deactivate-window"), ""); // not the popup: nothing
  EXPECT_FALSE(popup->getBoolAttribute(CString("popup-deactivated")));
  ASSERT_EQ(run(popup, "deactivate-window"), "");
  EXPECT_TRUE(popup->getBoolAttribute(CString("popup-deactivated")));
  ASSERT_EQ(run(main, "activate-window"), ""); // another window: still pending
  EXPECT_TRUE(popup->getBoolAttribute(CString("popup-deactivated")));
  ASSERT_EQ(run(inner, "activate-window"), ""); // a window opened from the popup
  EXPECT_FALSE(popup->getBoolAttribute(CString("popup-deactivated")));

  // "popup-changed" names the popup by its root view; "popup-close" closes the current one.
  CAttributeMap changed;
  changed[CString("opener")].assignOptimal(owner->getFullName());
  changed[CString("popup")].assignOptimal(inner->getRootView()->getFullName());
  // Sent to the main window, yet it changes the popup shared by all windows. The popup-close below
  // therefore closes inner, neither the main window nor the popup that was opened first.
  ASSERT_EQ(main->runEvent(CString("popup-changed"), changed), 0);
  EXPECT_EQ(rig.windows->getPopupWindow(), inner);
  ASSERT_EQ(run(main, "popup-close"), "");
  EXPECT_EQ(inner->closes, 1);
}

TEST_F(RendererWindow, ClosingAPopupTellsItsOwnerAndClearsTheSharedPopup) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400);
  CObject* owner = rig.placedView(main->getRootView(), "owner", CRectangle{10, 10, 50, 20});
  std::string const ownerPath = qeltest::text(owner->getFullName());
  WindowTestRenderer* popup = rig.window(owner, "popup", 100, 100, {{"is-popup-window", "1"}, {"opener", ownerPath.c_str()}});
  WindowTestRenderer* later = rig.window(owner, "later", 100, 100, {{"is-popup-window", "1"}});
  ASSERT_TRUE(popup && later) << rig.lastError;
  EXPECT_EQ(rig.windows->getPopupWindow(), later); // registered since, without an owner
  popup->recordCloses = false;
  rig.takeLog();
  ASSERT_EQ(run(popup, "close-window"), "");
  EXPECT_EQ(rig.takeLog(), (Strings{"close popup", "ask popup"}));
  EXPECT_EQ(popup->surface, nullptr);
  // The shared entry is cleared although it named the later popup and not the one being closed.
  EXPECT_EQ(rig.windows->getPopupWindow(), nullptr);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.root->findObject(CString((ownerPath + ".popup").c_str())), nullptr);
  // The main window and the later popup keep their surfaces; losing the shared entry does not
  // close a window.
  EXPECT_EQ(desktop.getSurfaces().size(), 2u);
}

// While events are being processed, the close is just noted in isClosePending and the surface
// stays, so the window is not taken away under the code that is handling the event. The loop
// finishes the close afterwards.
TEST_F(RendererWindow, PerformCloseDuringAnEventPumpWaitsForThePump) {
  WindowTestRenderer* main = rig.window(rig.ui, "main", 600, 400);
  WindowTestRenderer* dialog = rig.window(main->getRootView(), "dialog", 100, 100);
  ASSERT_TRUE(main && dialog) << rig.lastError;
  qel::CWindowSharedDataProbe::setProcessingEvents(true);
  ASSERT_EQ(run(dialog, "perform-close-window"), "");
  EXPECT_TRUE(dialog->isClosePending);
  EXPECT_NE(dialog->surface, nullptr);
  // Cleared before the loop runs, since the pending close waits for this flag. It is shared state,
  // so it must not stay set for other tests either.
  qel::CWindowSharedDataProbe::setProcessingEvents(false);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.root->findObject(CString("ui.main.dialog")), nullptr);
  EXPECT_EQ(desktop.getSurfaces().size(), 1u);
}

// The same event on two main windows: an embedded one succeeds without closing, as its host owns
// the place it lies in, while one with its own window raises a close.
TEST_F(RendererWindow, CloseAppClosesOnlyAnOwnMainWindow) {
  rig.setParentWindow(0x4400001);
  WindowTestRenderer* embedded = rig.window(rig.ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
  ASSERT_NE(embedded, nullptr) << rig.lastError;
  ASSERT_EQ(run(embedded, "close-app"), "");
  EXPECT_EQ(embedded->closes, 0);
  embedded->getRootView()->release();

  // The window's release leaves the root's attribute behind; without clearing it the next main
  // window would be embedded as well.
  ASSERT_EQ(rig.root->setAttribute(CString("ParentWindow"), CString(""), true), 0);
  WindowTestRenderer* own = rig.window(rig.ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
  ASSERT_NE(own, nullptr) << rig.lastError;
  ASSERT_EQ(run(own, "close-app"), "");
  EXPECT_EQ(own->closes, 1);
}
