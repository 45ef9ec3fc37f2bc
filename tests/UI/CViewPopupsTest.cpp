// Views in the window protocols: popups opened from a view and their results, the close protocol
// with the real window closer, the pointer and its hide count on the off-screen desktop, and error
// display through the error window, over the real window set, opener and closer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Other/CColor.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/Clock.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CPoint;
using qel::CRectangle;
using qel::CString;
using qel::CView;
using qeltest::firstLine;
using qeltest::text;
using Strings = std::vector<std::string>;

namespace {

// Handlers of FakeWindow append here and tests drain it through takeLog. The handlers capture
// nothing, so the record has to be a global, and SetUp clears it to keep one test's events out of
// the next.
Strings g_log;

// The part after the last dot: "ui.main.button.popup-1" gives "popup-1". A name without a dot
// comes back whole.
std::string lastName(CString const& fullName) {
  std::string name = text(fullName);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string paramText(CAttributeMap& params, char const* name) {
  auto* node = params.findNode(CString(name));
  return node ? text(node->value.getString()) : "<none>";
}

// A window object without a platform window: the renderer's events that views run are recorded,
// "window" names the object itself (a popup made from a template is its own window), and the
// window origin is read from "origin-x" and "origin-y" when the view asks for it.
class FakeWindow : public qel::CWindowRenderer {
public:
  static CObject* create() { return new FakeWindow; }
  // The renderer's own handlers are registered first, then the five events the tests watch. Four
  // of these just write to g_log and do nothing else, so a "closed" window object stays alive
  // until a test releases it.
  static void registerHandlers(qel::CObjectHandlers& handlers) {
    qel::CWindowRenderer::registerHandlers(handlers);
    handlers.regEvent(CString("close-window"), [](CObject* o) -> long {
      g_log.push_back("close-window " + lastName(o->getFullName()));
      return 0;
    });
    handlers.regEvent(CString("popup-close"), [](CObject* o) -> long {
      g_log.push_back("popup-close " + lastName(o->getFullName()));
      return 0;
    });
    handlers.regEvent(CString("perform-close-window"), [](CObject* o) -> long {
      g_log.push_back("perform-close-window " + lastName(o->getFullName()));
      return 0;
    });
    handlers.regEvent(CString("move-mouse-cursor"), [](CObject*, CAttributeMap& p) -> long {
      char line[96];
      // %g prints 12.5 as "12.5" and 113 as "113", the form the expected log lines use. A
      // coordinate that was not passed is read with -1 as its fallback.
      std::snprintf(line, sizeof line, "move %g %g", p[CString("x")].getDouble(-1), p[CString("y")].getDouble(-1));
      g_log.push_back(line);
      return 0;
    });
    handlers.regEvent(CString("update-window-origin"), [](CObject* o) -> long {
      return static_cast<FakeWindow*>(o)->onUpdateWindowOrigin();
    });
  }
  // Made without the renderer's own build: no root view, sector map or workers are needed.
  long init() override {
    if (long err = CObject::init())
      return err;
    // A window built with no "window" attribute gets its own full name there; a value given by the
    // creator is kept.
    if (getStringAttribute(CString("window")).isEmpty())
      return setAttribute(CString("window"), getFullName(), true);
    return 0;
  }
  long initAttrs() override { return CObject::initAttrs(); }
  long initChilds() override { return CObject::initChilds(); }
  // Release matches init: the renderer's own init never ran, so its release step is bypassed as
  // well.
  void performRelease() override { CObject::performRelease(); }
  // Logged before the origin is read, so a test can see that a view asked for a fresh origin, and
  // at which point among the other events.
  long onUpdateWindowOrigin() override {
    g_log.push_back("update-window-origin");
    originX = getDoubleAttribute(CString("origin-x"));
    originY = getDoubleAttribute(CString("origin-y"));
    return 0;
  }
};

// A window whose making fails.
class BrokenWindow : public CObject {
public:
  static CObject* create() { return new BrokenWindow; }
  // The base init runs first and its error takes precedence. After that the making fails
  // unconditionally, with a text that the tests search for in the error they get back.
  long init() override {
    if (long err = CObject::init())
      return err;
    return QEL_ERROR(0, getFullName(), "cannot make the window");
  }
};

// A root view that refuses to close, at once or through the event bridge ("post").
class RefusingView : public CView {
public:
  static CObject* create() { return new RefusingView; }
  // The false is the refusal. The last argument picks the route of the reply: with "post" set it
  // arrives when the run loop next runs, otherwise during this call.
  long onPreCloseWindow(CAttributeMap& params) override {
    return confirmCloseWindow(params, false, getBoolAttribute(CString("post")));
  }
};

// Time in seconds that stands still unless a test adds to it; settle is the place that does.
struct TestClock {
  double now = 1000.0;
};

// The context is the fixture's clock. The UI clock and the run loop both use this function with
// the same context, so they agree on the time.
double readTestClock(void* context) { return static_cast<TestClock*>(context)->now; }

qel::CColor g_color;

// Builds a small tree for each test: the shared window data with the real opener and closer under
// "ui", then the root view "ui.main" with a registered FakeWindow and a child view "button". The
// UI scale, palette access, UI clock and creator table are process-wide, so SetUp changes them and
// TearDown puts them back or clears them.
class Popups : public ::testing::Test {
protected:
  void SetUp() override {
    g_log.clear();
    savedScale = qel::LocalSettings.uiScale;
    savedAccess = qel::CViewColors::PaletteAccess;
    g_color.assignLinear(40, 40, 40);
    auto& access = qel::CViewColors::PaletteAccess;
    access.asDynamicPalette = [](CObject* o) -> qel::CDynamicPalette* {
      // An object named "palette" counts as a palette. The pointer just has to be non-null,
      // because the two functions below ignore their palette argument and answer with g_color.
      return text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&g_color) : nullptr;
    };
    access.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &g_color; };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    // Set before any object of the tree is made, so whatever reads the UI clock while being built
    // already gets test time.
    qel::platform::setUIClock(&readTestClock, &clock);
    // Tags must be registered before the description is loaded and the views are built, because
    // objects are created by tag.
    add("core:object", &CObject::create, &CObject::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:window-closer", &qel::CWindowCloser::create, &qel::CWindowCloser::registerHandlers);
    add("ui:window-opener", &qel::CWindowOpener::create, &qel::CWindowOpener::registerHandlers);
    add("ui:view", &CView::create, &CView::registerHandlers);
    add("test:fake-window", &FakeWindow::create, &FakeWindow::registerHandlers);
    add("test:broken-window", &BrokenWindow::create, &CObject::registerHandlers);
    add("test:refusing-view", &RefusingView::create, &CView::registerHandlers);

    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    // Comparing the first error line with "" rather than testing a code makes a failed assertion
    // print the error itself.
    ASSERT_EQ(firstLine(root->loadXMLData(CString(QEL_UI_POPUPS_DESCRIPTION), true)), "");
    ui = root->findObject(CString("ui"));
    windows = qel::detail::objectAs<qel::CWindowSharedData>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(windows, nullptr);
    windowOpener = qel::detail::objectAs<qel::CWindowOpener>(root->findObject(CString("ui.window-shared-data.window-opener")));
    windowCloser = qel::detail::objectAs<qel::CWindowCloser>(root->findObject(CString("ui.window-shared-data.window-closer")));
    ASSERT_NE(windowOpener, nullptr);
    ASSERT_NE(windowCloser, nullptr);
    main = rootView(ui, "main", "ui:view");
    ASSERT_NE(main, nullptr);
    mainWindow = windowOf(main);
    ASSERT_NE(mainWindow, nullptr);
    // The window's position enters the placement of popups. With the button at 10,20 and 30 high,
    // a popup without shifts goes to x = 100 + 10 = 110 and y = 200 + 20 + 30 = 250, just under
    // the button.
    mainWindow->setAttribute(CString("actual-x"), CString("100"), true);
    mainWindow->setAttribute(CString("actual-y"), CString("200"), true);
    windows->setMainAppWindow(mainWindow);
    button = view(main, "button");
    ASSERT_NE(button, nullptr);
    place(button, CRectangle{10, 20, 200, 30});
    // Drops what the setup printed, so tests that compare console lines see what they caused
    // themselves.
    console.lines.clear();
  }
  // The tree is released first and the loop drained after it, while the creators and the test
  // clock are still in place. GoogleTest also calls this after a failed assertion in SetUp, so it
  // has to cope with a partly built fixture.
  void TearDown() override {
    console.detach();
    if (root)
      root->release();
    loop.runUntilIdle();
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
    qel::platform::setUIClock(nullptr, nullptr);
    qel::CViewColors::PaletteAccess = savedAccess;
    qel::LocalSettings.uiScale = savedScale;
  }
  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    // The creator table gets a raw pointer to this handler table. The fixture owns the tables, and
    // as a member the vector outlives TearDown, where the objects are released and the creators
    // erased.
    handlerTables.emplace_back(new qel::CObjectHandlers);
    registration(*handlerTables.back());
    // A tag is remembered only if its registration succeeded, so TearDown erases no creator that
    // this fixture did not add.
    if (CObject::registerCreator(CString(tag), create, handlerTables.back().get()) == 0)
      tags.push_back(tag);
  }
  template <class T = CView>
  T* build(CObject* parent, char const* tag, char const* name, std::vector<std::pair<char const*, std::string>> const& attrs) {
    // Creates a child with its attributes set from text. The result is null if creation fails,
    // with the first line of the error in lastError, and also if the object made is not a T.
    CAttributeMap values;
    for (auto const& a : attrs)
      values[CString(a.first)].assignOptimal(CString(a.second.c_str()));
    qel::cptr<CObject*> made;
    lastError = firstLine(parent->createChild<CObject>(made, CString(tag), CString(name), false, &values));
    return lastError.empty() ? qel::detail::objectAs<T>(made.Ptr) : nullptr;
  }
  CView* view(CObject* parent, char const* name, std::vector<std::pair<char const*, std::string>> attrs = {}) {
    return build(parent, "ui:view", name, attrs);
  }
  // A root view with its registered window object as its child "window".
  CView* rootView(CObject* parent, char const* name, char const* tag, std::vector<std::pair<char const*, std::string>> attrs = {}) {
    // The view needs the window's full name before the window exists, so it is composed here and
    // must match the child built below: parent "ui" and name "main" give "ui.main.window".
    std::string const windowName = text(parent->getFullName()) + "." + name + ".window";
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", windowName});
    CView* made = build(parent, tag, name, attrs);
    if (!made)
      return nullptr;
    FakeWindow* window = build<FakeWindow>(made, "test:fake-window", "window", {});
    if (!window || windows->registerWindow(window) != 0)
      return nullptr;
    return made;
  }
  static FakeWindow* windowOf(CView* v) { return qel::detail::objectAs<FakeWindow>(v->getWindowObject()); }
  static void place(CView* v, CRectangle const& r) {
    // Total and clip rectangle start out equal, and the view is then told of the change. The
    // assertion leaves only this helper on failure; the calling test goes on.
    v->getViewArea()->TotalRect = r;
    v->getViewArea()->ClipRect = r;
    ASSERT_EQ(v->handleViewAreaUpdate(r, r), 0);
  }
  // Runs the toggle on a fresh parameter map and returns the first line of its error, or "" on
  // success, so that tests can compare with "" and see the message when it differs.
  std::string toggle(CView* v, std::vector<std::pair<char const*, std::string>> const& params) {
    CAttributeMap p;
    for (auto const& a : params)
      p[CString(a.first)].assignOptimal(CString(a.second.c_str()));
    return firstLine(v->runEvent(CString("popup-toggle"), p));
  }
  // The leading dot makes the search relative to the parent: ".popup-1" from the button finds
  // ui.main.button.popup-1.
  CObject* child(CObject* parent, char const* name) { return parent->findObject(CString(".") + CString(name)); }
  std::string attr(CObject* o, char const* name) { return text(o->getStringAttribute(CString(name))); }
  // The view keeps its open popup by full name, not by object pointer. A null pointer means that
  // it has none.
  std::string localPopup(CView* v) { return v->localPopupWindow.Ptr ? lastName(*v->localPopupWindow.Ptr) : "<none>"; }
  // Empties the log as it reads it, so a call returns just the events since the previous one and a
  // test can compare the whole sequence.
  Strings takeLog() {
    Strings seen;
    seen.swap(g_log);
    return seen;
  }
  // Frames of 50 ms until the window opener's queue is empty, at most a second.
  void settle() {
    // The limit of 20 frames matters: a request waiting for a window that stays open keeps the
    // queue filled, and the loop would otherwise not end. Time moves on before the loop runs, so
    // timers that fall due within the 50 ms can fire in that frame.
    for (int i = 0; i < 20 && !opener()->queue.empty(); ++i) {
      clock.now += 0.05;
      loop.runUntilIdle();
    }
  }
  qel::CWindowOpener* opener() { return windowOpener; }
  qel::CWindowCloser* closer() { return windowCloser; }

  // Declared before the run loop, which holds its address: it is constructed earlier and destroyed
  // later.
  TestClock clock;
  qel::platform::COwnRunLoop loop{&readTestClock, &clock};
  qeltest::SharedRoot shared;
  qeltest::ConsoleCapture console;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  qel::CViewColors::CPaletteAccess savedAccess;
  double savedScale = 1.0;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  qel::CWindowOpener* windowOpener = nullptr;
  qel::CWindowCloser* windowCloser = nullptr;
  CView* main = nullptr;
  FakeWindow* mainWindow = nullptr;
  CView* button = nullptr;
  std::string lastError;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Popups

TEST_F(Popups, ToggleOpensClosesAndOpensAgainUnderTheNextNumber) {
  // The popup becomes a child of the toggled view, which notes its name and that it is open.
  // Toggling again with the same tag closes it and opens nothing, hence no popup-2.
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:local-popup"}}), "");
  CObject* first = child(button, "popup-1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(localPopup(button), "popup-1");
  EXPECT_TRUE(button->isLocalPopupOpen);

  ASSERT_EQ(toggle(button, {{"popup-tag", "test:local-popup"}}), "");
  // The view forgets the popup as soon as it has asked for the close. The object is still there,
  // because the fake window merely logs the event.
  EXPECT_EQ(takeLog(), Strings{"close-window popup-1"});
  EXPECT_EQ(localPopup(button), "<none>");
  EXPECT_FALSE(button->isLocalPopupOpen);
  EXPECT_EQ(child(button, "popup-2"), nullptr);
  first->release(); // the window goes as its close completes

  // Without a tag a toggle only closes; with nothing open it does nothing.
  ASSERT_EQ(toggle(button, {}), "");
  EXPECT_TRUE(takeLog().empty());
  // Neither the closing toggle nor the one without a tag used up a popup number.
  EXPECT_EQ(windows->getPopupCount(), 1);

  // The counter is the editor's: another view takes the next number.
  CView* other = view(main, "other");
  ASSERT_EQ(toggle(other, {{"popup-tag", "test:local-popup"}}), "");
  EXPECT_NE(child(other, "popup-2"), nullptr);
  // The button's second popup is number 3, since the other view took 2 in between.
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:local-popup"}}), "");
  EXPECT_NE(child(button, "popup-3"), nullptr);
  EXPECT_EQ(localPopup(button), "popup-3");
}

TEST_F(Popups, PlacementWidthAndTheAttributesPassedOn) {
  // Shifts are multiplied by the UI scale: 4 at 1.25 gives 110 + 5 = 115, and -3 and 5 at 2.0 give
  // 104 and 260. Same width is in unscaled units: the button's 200 at 1.25 is 160, plus the change
  // of 8 is 168. Manual coordinates leave out the button's rectangle and count from the window:
  // 100 + 7 and 200 + 9.
  struct Case {
    double scale;
    std::vector<std::pair<char const*, std::string>> params;
    double x, y;
    std::string width;
    std::string manual;
  } const cases[] = {
      {1.0, {}, 110, 250, "compact", "<none>"},
      {1.25, {{"shift-x", "4"}}, 115, 250, "compact", "<none>"},
      {1.25, {{"is-same-width", "true"}, {"width-modif", "8"}}, 110, 250, "168", "<none>"},
      {2.0, {{"shift-x", "-3"}, {"shift-y", "5"}}, 104, 260, "compact", "<none>"},
      {1.0, {{"is-manual-coords", "1"}, {"shift-x", "7"}, {"shift-y", "9"}}, 107, 209, "compact", "1"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scale);
    qel::LocalSettings.uiScale = c.scale;
    auto params = c.params;
    params.push_back({"popup-tag", "test:local-popup"});
    // These two must not reach the popup, while "item-count" stands for a caller's own parameter
    // and must arrive unchanged.
    params.push_back({"do-showerror", "0"});
    params.push_back({"tag", "x"});
    params.push_back({"item-count", "12"});
    ASSERT_EQ(toggle(button, params), "");
    // Numbers run on from case to case, so the popup's name is derived from the count after the
    // toggle.
    std::string const name = "popup-" + std::to_string(windows->getPopupCount());
    CObject* popup = child(button, name.c_str());
    ASSERT_NE(popup, nullptr);
    EXPECT_DOUBLE_EQ(popup->getDoubleAttribute(CString("window-x")), c.x);
    EXPECT_DOUBLE_EQ(popup->getDoubleAttribute(CString("window-y")), c.y);
    if (c.width == "compact")
      EXPECT_EQ(attr(popup, "popup-width"), c.width);
    else
      EXPECT_DOUBLE_EQ(popup->getDoubleAttribute(CString("popup-width")), std::stod(c.width));
    CAttributeMap& attrs = popup->attrs;
    EXPECT_EQ(paramText(attrs, "is-manual-coords"), c.manual);
    EXPECT_EQ(attr(popup, "opener"), text(button->getFullName()));
    EXPECT_EQ(attr(popup, "window-tag"), "test:local-popup");
    EXPECT_EQ(attr(popup, "item-count"), "12");
    // Parameters that steer the toggle itself are used up and not handed on. "is-manual-coords" is
    // not among them and was checked above to arrive.
    for (char const* gone : {"do-showerror", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"})
      EXPECT_EQ(paramText(attrs, gone), "<none>") << gone;
    popup->release();
    ASSERT_EQ(toggle(button, {}), ""); // forgets the popup that went
  }
}

TEST_F(Popups, AlwaysCreateOpensTheNewPopupOnceTheOldWindowIsGone) {
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:local-popup"}}), "");
  CObject* first = child(button, "popup-1");
  ASSERT_NE(first, nullptr);
  takeLog();
  // The old popup is asked to close and the request for the new one stays in the opener's queue,
  // where a plain toggle would have ended with the close.
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:local-popup"}, {"is-popup-toggle-always-create", "1"}}), "");
  EXPECT_EQ(takeLog(), Strings{"close-window popup-1"});
  // Runs through all its frames, because the queue does not empty while popup-1 exists. The view
  // also keeps the old name until the new popup replaces it.
  settle(); // the old window stays: the request waits
  EXPECT_EQ(child(button, "popup-2"), nullptr);
  EXPECT_EQ(localPopup(button), "popup-1");
  first->release();
  settle();
  EXPECT_NE(child(button, "popup-2"), nullptr);
  EXPECT_EQ(localPopup(button), "popup-2");
  EXPECT_TRUE(button->isLocalPopupOpen);
}

TEST_F(Popups, PopupsByTagAreKnownToTheMainWindowWhoeverOpensThem) {
  CView* other = view(main, "other");
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:tag-window"}}), "");
  ASSERT_NE(child(button, "popup-1"), nullptr);
  // A popup of this tag is recorded in the main root view's map under its tag, not as the local
  // popup of the view that opened it. That is how another view can find and close it.
  EXPECT_EQ(localPopup(button), "<none>");
  ASSERT_EQ(main->popupWindowsByTag.getCount(), 1);
  EXPECT_EQ(lastName(main->popupWindowsByTag[CString("test:tag-window")]), "popup-1");
  // Another view's toggle of the tag closes that window and opens nothing.
  ASSERT_EQ(toggle(other, {{"popup-tag", "test:tag-window"}}), "");
  EXPECT_EQ(takeLog(), Strings{"close-window popup-1"});
  EXPECT_EQ(windows->getPopupCount(), 1);
  child(button, "popup-1")->release();
  ASSERT_EQ(toggle(other, {{"popup-tag", "test:tag-window"}}), "");
  EXPECT_NE(child(other, "popup-2"), nullptr);
  // The entry for the tag now names the new window, which is a child of the view that opened it
  // this time.
  EXPECT_EQ(lastName(main->popupWindowsByTag[CString("test:tag-window")]), "popup-2");
}

TEST_F(Popups, SpectrumEditorBelongsToTheMainRootViewAndNeedsIt) {
  // The request comes from two levels below the main root view, yet the popup becomes main's child
  // and main's local popup.
  CView* inner = view(button, "inner");
  ASSERT_EQ(toggle(inner, {{"popup-tag", "ui:spectrum-editor"}}), "");
  EXPECT_NE(child(main, "popup-1"), nullptr);
  EXPECT_EQ(localPopup(main), "popup-1");
  EXPECT_EQ(localPopup(inner), "<none>");
  // The owner is reached through the main application window. Without one the toggle returns an
  // error that names both the tag and what was not found.
  windows->setMainAppWindow(nullptr);
  std::string const err = toggle(inner, {{"popup-tag", "ui:spectrum-editor"}});
  EXPECT_NE(err.find("'ui:spectrum-editor'"), std::string::npos) << err;
  EXPECT_NE(err.find("main window root view"), std::string::npos) << err;
}

TEST_F(Popups, ResultsTravelAlongTheirTargetsAndLoopsStop) {
  // The targets form a chain from a to b to c, and c has none. All three share the window of main,
  // so a single "popup-close window" shows that the views passing the result on did not close
  // anything.
  CView* a = view(main, "a", {{"popup-result-target", "ui.main.b"}});
  CView* b = view(main, "b", {{"popup-result-target", "ui.main.c"}});
  CView* c = view(main, "c");
  CAttributeMap result;
  result[CString("index")] = 3;
  ASSERT_EQ(a->runEvent(CString("popup-result"), result), 0);
  // Only the end of the chain closes the editor's popup.
  EXPECT_EQ(takeLog(), Strings{"popup-close window"});

  // A view that names itself, and a cycle of three, stop with one log line each.
  struct Case {
    char const* aTarget;
    char const* cTarget;
  } const cases[] = {{"ui.main.a", ""}, {"ui.main.b", "ui.main.a"}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.aTarget);
    ASSERT_EQ(a->setAttribute(CString("popup-result-target"), CString(k.aTarget), true), 0);
    ASSERT_EQ(c->setAttribute(CString("popup-result-target"), CString(k.cTarget), true), 0);
    console.lines.clear();
    CAttributeMap again;
    again[CString("index")] = 1;
    ASSERT_EQ(a->runEvent(CString("popup-result"), again), 0);
    int loops = 0;
    // A match at position 0 means that the line starts with this text. The view's name after
    // "ui.main." is left open, so the test does not fix which view of the cycle reports it.
    for (auto const& line : console.lines)
      loops += line.rfind("Infinite loop caused by popup-result-target // ui.main.", 0) == 0;
    EXPECT_EQ(loops, 1);
    // A result that goes round in a loop reaches no end of the chain, so no popup is closed.
    EXPECT_TRUE(takeLog().empty());
  }
  (void)b;
}

TEST_F(Popups, ABuildErrorIsShownInTheErrorWindowWhenAsked) {
  button->setAttribute(CString("win-error-message-tag"), CString("test:error-window"), true);
  // Returned to the caller without "do-showerror".
  EXPECT_NE(toggle(button, {{"popup-tag", "test:broken-popup"}}).find("cannot make the window"), std::string::npos);
  // Whatever the failed toggle left in the queue is dropped, so the next toggle starts with an
  // empty one.
  opener()->queue.clear();
  // Once the error is handed to the error window, the toggle itself reports success.
  ASSERT_EQ(toggle(button, {{"popup-tag", "test:broken-popup"}, {"do-showerror", "1"}}), "");
  // Failed popups use up numbers too: the two broken ones took 1 and 2, so the error window is the
  // third.
  CObject* shown = child(button, "popup-3");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(attr(shown, "window-tag"), "test:error-window");
  EXPECT_NE(attr(shown, "title-message").find("cannot make the window"), std::string::npos);
  EXPECT_EQ(attr(shown, "is-copy-to-clipboard-hidden"), "0");
  EXPECT_EQ(paramText(shown->attrs, "title"), "<none>");
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(Popups, RootViewsConfirmAndOneRefusalKeepsTheWindowOpen) {
  // A plain root view accepts during the call, so the window is told to close without a run of the
  // loop.
  ASSERT_EQ(windows->prepareCloseWindow(mainWindow), 0);
  EXPECT_EQ(takeLog(), Strings{"perform-close-window window"});

  // A window opened from the main window is asked too; its refusal, at once or posted, keeps both.
  for (char const* post : {"0", "1"}) {
    SCOPED_TRACE(post);
    CView* dialog = rootView(button, "dialog", "test:refusing-view", {{"post", post}});
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(windows->prepareCloseWindow(mainWindow), 0);
    // Needed for the posted refusal, which is not delivered before the loop runs.
    loop.runUntilIdle();
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(closer()->queues.getCount(), 0); // dropped
    // The next round builds a dialog of the same name, so this one is first taken out of the
    // registered windows and then released.
    ASSERT_EQ(windows->unregisterWindow(windowOf(dialog)), 0);
    dialog->release();
  }
}

TEST_F(Popups, ConfirmationCarriesTheQueueAndTheViewAndNeedsTheCloser) {
  // The queue is filled by hand, and the order of adding gives the indexes checked below: main is
  // 0 and second is 1.
  int32_t const id = windowCloser->startNewQueue(mainWindow->getFullName());
  windowCloser->addWindow(id, main->getFullName());
  CView* second = view(button, "second", {{"is-root-view", "1"}});
  windowCloser->addWindow(id, second->getFullName());
  CAttributeMap params;
  params[CString("queue-id")] = id;
  params[CString("window-closer")].assignOptimal(windowCloser->getFullName());
  ASSERT_EQ(main->runEvent(CString("pre-close-window"), params), 0);
  auto const& queue = windowCloser->queues[id];
  // A reply is stored at the index of the view that gave it. With one of two replies in, the
  // window must not close yet.
  EXPECT_TRUE(queue.replied[0] && queue.accepted[0]);
  EXPECT_FALSE(queue.replied[1]);
  EXPECT_TRUE(takeLog().empty());

  CAttributeMap without;
  without[CString("queue-id")] = id;
  // The closer is looked up by the name in the parameters. Without that entry the event fails and
  // no reply is recorded.
  std::string const err = firstLine(second->runEvent(CString("pre-close-window"), without));
  EXPECT_NE(err.find("Unable to find object ''"), std::string::npos) << err;
  EXPECT_FALSE(windowCloser->queues[id].replied[1]);

  // The posted reply is not visible until the loop has run. It is then the last acceptance
  // missing, so the queue finishes and the window is told to close.
  ASSERT_EQ(second->confirmCloseWindow(params, true, true), 0); // posted
  EXPECT_FALSE(windowCloser->queues[id].replied[1]);
  loop.runUntilIdle();
  // The reference taken above no longer refers to a live queue here, so the queue is looked up
  // anew by its id, and null means that it is finished.
  EXPECT_EQ(windowCloser->queues.findNode(id), nullptr);
  EXPECT_EQ(takeLog(), Strings{"perform-close-window window"});
}

TEST_F(Popups, CloseWindowOfAViewReachesItsWindow) {
  // The button has no window of its own; the event goes to the window object it shares with main.
  ASSERT_EQ(button->runEvent(CString("close-window")), 0);
  EXPECT_EQ(takeLog(), Strings{"close-window window"});
}

// ---------------------------------------------------------------------------------------------
// The pointer

TEST_F(Popups, CursorCoordinatesNeedAWindowOnTheDesktopAndKeepATolerance) {
  CPoint point;
  // On failure the point is set to -1,-1 and does not keep its earlier content.
  EXPECT_FALSE(button->getCursorCoords(point, false)); // no platform window
  EXPECT_EQ(point.x, -1.0);
  EXPECT_EQ(point.y, -1.0);

  qel::platform::COffscreenDesktop desktop;
  struct NoSink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const&) override {}
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override {}
    void onDestroyed() override {}
  } sink;
  qel::platform::CSurfaceParams surfaceParams;
  surfaceParams.frame = CRectangle{300, 400, 640, 480};
  mainWindow->surface = desktop.createSurface(surfaceParams, &sink);
  // FakeWindow reads its origin from these attributes and not from the surface, so they repeat the
  // surface's frame. On the desktop the button then starts at 300 + 10 = 310 and 400 + 20 = 420.
  mainWindow->setAttribute(CString("origin-x"), CString("300"), true);
  mainWindow->setAttribute(CString("origin-y"), CString("400"), true);
  // The view's clip rectangle is narrower than its total rectangle.
  CRectangle const clip{10, 25, 100, 20};
  button->getViewArea()->ClipRect = clip;

  // Edges count as inside, and 0.005 beyond an edge still does while 0.01 does not. With useClip
  // the result is measured from the clip's corner, so y = 435 gives 10 and not 15. The coordinates
  // are filled in for points outside as well.
  struct Case {
    double x, y;
    bool useClip;
    bool inside;
    double rx, ry;
  } const cases[] = {
      {310 + 200, 420 + 10, false, true, 200, 10},         // right edge of the total rectangle
      {310 + 200.01, 420 + 10, false, false, 200.01, 10},  // just beyond it
      {310 - 0.005, 420, false, true, -0.005, 0},          // within the tolerance on the left
      {310 + 50, 420 + 30, false, true, 50, 30},           // bottom edge
      {310 + 150, 425 + 10, true, false, 150, 10},         // beyond the clip rectangle
      {310 + 100, 425 + 20, true, true, 100, 20},          // its bottom-right corner
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.x);
    windows->getHIDInfo().position = CPoint{c.x, c.y};
    EXPECT_EQ(button->getCursorCoords(point, c.useClip), c.inside);
    // Differences such as 510.01 - 310 are not exact in floating point, so the comparison leaves a
    // small margin.
    EXPECT_NEAR(point.x, c.rx, 1e-9);
    EXPECT_NEAR(point.y, c.ry, 1e-9);
  }
  EXPECT_EQ(takeLog().front(), "update-window-origin");
  // Both the desktop and the sink are locals of this test, so the window has to give up its
  // surface before they go out of scope.
  mainWindow->surface.reset();
}

TEST_F(Popups, MovesGoThroughTheWindowInDesktopCoordinates) {
  // The first move is passed on as it is. The second is relative to the view: 100 + 10 + 3 = 113
  // and 200 + 20 + 4 = 224, with the window origin refreshed before the move is sent.
  button->moveCursor(CPoint{12.5, 40});
  button->moveCursorInView(CPoint{3, 4});
  EXPECT_EQ(takeLog(), (Strings{"move 12.5 40", "update-window-origin", "move 113 224"}));
  // Without a window object nothing happens.
  main->setAttribute(CString("window"), CString("ui.nothing"), true);
  button->moveCursor(CPoint{1, 1});
  button->moveCursorInView(CPoint{1, 1});
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(Popups, HideCountCallsTheDesktopOnlyWhenItCrossesZero) {
  qel::platform::COffscreenDesktop desktop;
  // The current desktop is a local object here, so it is unset again at the end of the test.
  qel::platform::CDesktop::setCurrent(&desktop);
  qel::CHIDInfo& hid = windows->getHIDInfo();
  // Two hides and a show leave a count of 1: the cursor stays hidden, and the desktop was called
  // just for the step from 0 to 1.
  button->showCursor(false);
  button->showCursor(false);
  button->showCursor(true);
  EXPECT_TRUE(hid.isCursorHidden);
  EXPECT_EQ(desktop.getHideCount(), 1);
  EXPECT_EQ(desktop.getShowCount(), 0);
  // This show brings the count back to 0, the one step at which the desktop has to show the
  // cursor.
  button->showCursor(true);
  EXPECT_FALSE(hid.isCursorHidden);
  EXPECT_EQ(desktop.getShowCount(), 1);
  EXPECT_TRUE(console.lines.empty());

  // A show without a hide is reported and kept; the next hide only balances it.
  button->showCursor(true);
  // The count goes from 0 to -1 and one line is printed, without a call to the desktop. The later
  // hide returns it to 0, which is why the desktop's counts stay at one hide and one show.
  EXPECT_EQ(console.lines, Strings{"ERROR: Number of cursor hide/show calls mismatch // ui.main.button"});
  EXPECT_EQ(hid.cursorHideCount, -1);
  button->showCursor(false);
  EXPECT_EQ(hid.cursorHideCount, 0);
  EXPECT_FALSE(hid.isCursorHidden);
  EXPECT_EQ(desktop.getHideCount(), 1);
  EXPECT_EQ(desktop.getShowCount(), 1);
  qel::platform::CDesktop::setCurrent(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Error display and the rest

TEST_F(Popups, ShowErrorOpensTheErrorWindowWithItsParameters) {
  button->setAttribute(CString("win-error-message-tag"), CString("test:error-window"), true);
  // Titles are trimmed, but whether one is passed depends on the text before trimming: an empty
  // title leaves the parameter out, whereas three spaces give one that is present and empty.
  struct Case {
    char const* title;
    bool offerCopy;
    std::string expectedTitle;
  } const cases[] = {
      {"", true, "<none>"},
      {"   ", false, ""},
      {"  Oops ", true, "Oops"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    button->showError(CString("  Disk full \n"), CString(c.title), c.offerCopy);
    settle();
    std::string const name = "popup-" + std::to_string(windows->getPopupCount());
    CObject* shown = child(button, name.c_str());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(paramText(shown->attrs, "title"), c.expectedTitle);
    // The message is trimmed at both ends too, including its line break.
    EXPECT_EQ(attr(shown, "title-message"), "Disk full");
    EXPECT_EQ(attr(shown, "is-copy-to-clipboard-hidden"), c.offerCopy ? "0" : "1");
    // The owner is the root view, although the popup is a child of the button.
    EXPECT_EQ(attr(shown, "owner-window"), "ui.main");
    EXPECT_EQ(attr(shown, "window-tag"), "test:error-window");
    // The next error closes this window and waits for it to go.
    EXPECT_EQ(paramText(shown->attrs, "is-popup-toggle-always-create"), "1");
    EXPECT_EQ(paramText(shown->attrs, "do-showerror"), "<none>");
    shown->release();
  }
}

TEST_F(Popups, ShowErrorOfARecordShowsItsFirstLineWithoutALogFile) {
  button->setAttribute(CString("win-error-message-tag"), CString("test:error-window"), true);
  // Zero means no error, so nothing is shown and no popup number is used. The L makes the argument
  // a long, the type of the error codes.
  EXPECT_FALSE(button->showError(0L, CString("t"), true));
  EXPECT_EQ(windows->getPopupCount(), 0);
  // Builds an error passed on twice. The window is expected to show the original text, without the
  // contexts added on the way.
  long err = QEL_ERROR(0, CString("ctx"), "first line");
  err = QEL_PASS_ERROR(err, CString("outer"));
  err = QEL_PASS_ERROR(err, CString("outermost"));
  // A precondition of the message expected below: no log file name is set.
  ASSERT_EQ(qel::CConsole::LogFileName[0], 0);
  EXPECT_TRUE(button->showError(err, CString(), true));
  CObject* shown = child(button, "popup-1");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(attr(shown, "title-message"), "first line");
}

TEST_F(Popups, WheelEventsGoToTheVerticalScrollerBarOfAScrollableView) {
  CAttributeMap wheel;
  wheel[CString("delta")] = 1;
  // With the view not scrollable, or scrollable but without a bar, the event is dropped and counts
  // as success.
  EXPECT_EQ(button->resendWheelEventToScroller(wheel), 0); // not scrollable
  button->isScrollable = true;
  EXPECT_EQ(button->resendWheelEventToScroller(wheel), 0); // no bar
  // The bar is looked for as "bar" inside the child "scroller-v", so both names matter here.
  CView* scroller = view(button, "scroller-v");
  CView* bar = view(scroller, "bar");
  ASSERT_NE(bar, nullptr);
  // A plain view answers the wheel with its commands; none are bound here.
  EXPECT_EQ(firstLine(button->resendWheelEventToScroller(wheel)), "");
}

TEST_F(Popups, DebugDumpIndentsTagsByDepth) {
  view(button, "inner");
  console.lines.clear();
  ASSERT_EQ(main->debugObjects(main, 0), 0);
  // The start object gets no line itself; its name ends every line instead. Children come in the
  // order they were made, the window before the button, and a level of depth adds four spaces, as
  // for the view inside the button.
  Strings const expected{
      "<test:fake-window>     // ui.main", "</test:fake-window>     // ui.main", "<ui:view>     // ui.main",
      "    <ui:view>     // ui.main",    "    </ui:view>     // ui.main",     "</ui:view>     // ui.main",
  };
  EXPECT_EQ(console.lines, expected);
}
