/*
 * Builds real windows that a test can drive step by step. The rig loads the window set from its
 * description, window() adds a root view with its renderer, and frame() moves the clock and lets
 * the run loop do what has become due. Renderers and views write what reaches them to two static
 * logs, which the take functions return and empty. The clock, the palette functions and the
 * creators are process-wide as well, so one rig may exist at a time and its destructor puts them
 * back.
 */
#pragma once
// Windows as the editor makes them, for the window tests: the window set of the test description
// (closer, opener, event bridge), root views that confirm their close, renderers with their timer
// children that record closes and focus losses, on a run loop with a test clock, shown on a
// desktop that the test chooses (off-screen, or an X11 display).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CColor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CViewState.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qeltest {

using WindowAttrs = std::vector<std::pair<char const*, char const*>>;

// Renderers and root views share this list, so it shows the order between them, such as a view's
// "ask" before its window's "close".
inline std::vector<std::string>& WindowLog() {
  static std::vector<std::string> log;
  return log;
}

// Cuts at the last dot: "ui.main.ok" gives "ok", and a name without a dot comes back whole.
inline std::string lastNameOf(qel::CString const& fullName) {
  std::string name = text(fullName);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// What views heard, as "<event> <name>" with the local position of mouse events.
inline std::vector<std::string>& ViewLog() {
  static std::vector<std::string> log;
  return log;
}

// A root (or plain) view that confirms a close at once, records "popup-closed" and the input
// events it hears (ViewLog).
class WindowRootView : public qel::CView {
public:
  static qel::CObject* create() { return new WindowRootView; }
  // Writes lines such as "press ok 12,7 is-ctrl=1". The position appears only when both
  // coordinates are there, and the cast cuts off the fraction, so 12.9 reads 12.
  void note(char const* event, qel::CAttributeMap* params = nullptr) {
    std::string line = std::string(event) + " " + lastNameOf(getFullName());
    if (params) {
      // findNode looks without adding an entry, so the map goes on to the view's real handler
      // unchanged.
      auto* x = params->findNode(qel::CString("x"));
      auto* y = params->findNode(qel::CString("y"));
      if (x && y)
        line += " " + std::to_string(int(x->value.getDouble(0))) + "," + std::to_string(int(y->value.getDouble(0)));
      // These follow in the order of this list and not of the map. A value of 0 is left out, so it
      // looks the same as a missing one.
      for (char const* extra : {"delta", "keycode", "xbutton", "is-double-click", "is-ctrl"}) {
        auto* node = params->findNode(qel::CString(extra));
        if (node && node->value.getInt(0) != 0)
          line += std::string(" ") + extra + "=" + std::to_string(node->value.getInt(0));
      }
    }
    ViewLog().push_back(line);
  }
  // The handlers from here on note the event first and then run the real one, so lines caused by
  // the real handling come after the line of the event itself.
  long onMousePress(qel::CAttributeMap& p) override { note("press", &p); return qel::CView::onMousePress(p); }
  long onMousePressR(qel::CAttributeMap& p) override { note("press-r", &p); return qel::CView::onMousePressR(p); }
  long onMouseRelease(qel::CAttributeMap& p) override { note("release", &p); return qel::CView::onMouseRelease(p); }
  long onMouseReleaseR(qel::CAttributeMap& p) override { note("release-r", &p); return qel::CView::onMouseReleaseR(p); }
  long onMouseXButtonPress(qel::CAttributeMap& p) override { note("xpress", &p); return qel::CView::onMouseXButtonPress(p); }
  long onMouseXButtonRelease(qel::CAttributeMap& p) override { note("xrelease", &p); return qel::CView::onMouseXButtonRelease(p); }
  long onMouseCancel() override { note("cancel"); return qel::CView::onMouseCancel(); }
  long onMouseCancelR() override { note("cancel-r"); return qel::CView::onMouseCancelR(); }
  long onMouseMove(qel::CAttributeMap& p) override { note("move", &p); return qel::CView::onMouseMove(p); }
  long onMouseWheel(qel::CAttributeMap& p) override { note("wheel", &p); return qel::CView::onMouseWheel(p); }
  long onMouseEnter() override {
    note("enter");
    // A handler that moves the hover elsewhere, as one that hides its view would.
    qel::CString const& next = getStringAttribute(qel::CString("on-enter-hover"));
    // The hover moves while this view's enter is still being handled, so whatever setHoverView
    // raises at once comes before CView's own handler runs. An error from it ends the enter early.
    if (!next.isEmpty() && windowSharedData) {
      if (long err = windowSharedData->setHoverView(findObject(next)))
        return err;
    }
    return qel::CView::onMouseEnter();
  }
  long onMouseExit() override { note("exit"); return qel::CView::onMouseExit(); }
  long onMouseTopExit() override { note("top-exit"); return qel::CView::onMouseTopExit(); }
  long onKeyPress(qel::CAttributeMap& p) override { note("key", &p); return qel::CView::onKeyPress(p); }
  long onFocus(qel::CAttributeMap& p) override { note("focus"); return qel::CView::onFocus(p); }
  long onBlur() override { note("blur"); return qel::CView::onBlur(); }
  long onPreCloseWindow(qel::CAttributeMap& params) override {
    // Logged before the closer is looked up, so the question is on record even when the answer
    // fails.
    WindowLog().push_back("ask " + lastNameOf(getFullName()));
    qel::cptr<qel::CWindowCloser*> closer;
    if (long err = findObjectChecked<qel::CWindowCloser>(closer, params[qel::CString("window-closer")].getString()))
      return err;
    qel::CAttributeMap reply;
    // The id goes back as it came, so the closer can tell which request is confirmed. The reply is
    // run directly and reaches the closer while its question is still being handled.
    reply[qel::CString("queue-id")] = params[qel::CString("queue-id")].getInt(0);
    reply[qel::CString("window")].assignOptimal(getFullName());
    return closer->runEvent(qel::CString("confirm-close-window"), reply);
  }
  // Only recorded: CView's own handling does not run.
  long onPopupClosed() override {
    WindowLog().push_back("popup-closed " + lastNameOf(getFullName()));
    return 0;
  }
};

// An event and its parameters that are not 0, as "name key=value ..." ("x" and "y" left out).
inline std::string describeEvent(qel::CString const& event, qel::CAttributeMap& params) {
  // Parameters follow in the map's order. An event "e" with x=5, a=1 and b=0 becomes "e a=1", so a
  // test cannot tell a parameter of 0 from a missing one.
  std::string out = text(event);
  for (auto it = params.begin(); it != params.end(); ++it) {
    std::string const key = text(it.key());
    if (key == "x" || key == "y" || it.value().getInt(0) == 0)
      continue;
    out += " " + key + "=" + std::to_string(it.value().getInt(0));
  }
  return out;
}

// A renderer with the timer children its description would give it, recording "focus-lost" and,
// while `recordCloses` is set, answering "close-window" by counting it.
class WindowTestRenderer : public qel::CWindowRenderer {
public:
  static qel::CObject* create() { return new WindowTestRenderer; }
  // Chooses the timers from the root view's attributes: a plain window gets one, and a popup with
  // a click timeout of 0.5 gets all three. They are made before the base class runs, so they are
  // already there for its initChilds. The first timer that cannot be made ends the setup with its
  // error.
  long initChilds() override {
    std::vector<char const*> names{"render-timer"};
    if (rootView && rootView->getBoolAttribute(qel::CString("is-popup-window")))
      names.push_back("deactivate-timer");
    if (rootView && rootView->getDoubleAttribute(qel::CString("auto-click-timeout")) > 0.0)
      names.push_back("auto-click-timer");
    for (char const* name : names) {
      qel::cptr<qel::CUpdateTimer*> timer;
      qel::CAttributeMap timerAttrs;
      // 30 a second is a period of about 0.0333 s, just under the default step of
      // WindowRig::frame().
      timerAttrs[qel::CString("fps")] = 30;
      if (long err = createChild<qel::CUpdateTimer>(timer, qel::CString("ui:update-timer"), qel::CString(name), false, &timerAttrs))
        return err;
    }
    return qel::CWindowRenderer::initChilds();
  }
  // The count goes up in both modes. With recordCloses set, as it is at first, the window stays
  // open after the event; clear it to run the real close.
  long onCloseWindow() override {
    WindowLog().push_back("close " + lastNameOf(parent->getFullName()));
    ++closes;
    if (recordCloses)
      return 0;
    return qel::CWindowRenderer::onCloseWindow();
  }
  long onFocusLost() override {
    // The log names the parent, which is the root view, because the renderer is called
    // "window-renderer" in every window.
    WindowLog().push_back("focus-lost " + lastNameOf(parent->getFullName()));
    return qel::CWindowRenderer::onFocusLost();
  }
  // With recordInput the input events are only recorded (WindowLog), not routed.
  long record(char const* event, qel::CAttributeMap& params) {
    // The answer is 0, as for a handled event, though no view hears it, so ViewLog stays as it
    // was.
    WindowLog().push_back(describeEvent(qel::CString(event), params));
    return 0;
  }
  // recordInput switches the input handlers from here to onMouseExit together. It is off at first,
  // so that events reach the views.
  long onMouseButton(qel::CAttributeMap& p) override { return recordInput ? record("mouse-button", p) : qel::CWindowRenderer::onMouseButton(p); }
  long onMouseXButton(qel::CAttributeMap& p) override { return recordInput ? record("mouse-xbutton", p) : qel::CWindowRenderer::onMouseXButton(p); }
  long onMouseMove(qel::CAttributeMap& p) override { return recordInput ? record("mouse-move", p) : qel::CWindowRenderer::onMouseMove(p); }
  long onMouseWheel(qel::CAttributeMap& p) override { return recordInput ? record("mouse-wheel", p) : qel::CWindowRenderer::onMouseWheel(p); }
  long onKeyPress(qel::CAttributeMap& p) override { return recordInput ? record("key-press", p) : qel::CWindowRenderer::onKeyPress(p); }
  long onMouseExit() override {
    // This event has no parameters. The empty map lets it use the same record(), which gives just
    // "mouse-exit".
    qel::CAttributeMap none;
    return recordInput ? record("mouse-exit", none) : qel::CWindowRenderer::onMouseExit();
  }
  bool recordCloses = true;
  bool recordInput = false;
  int closes = 0;
};

// Time in seconds. It stands still until a test or frame() changes it, so nothing falls due by
// real time passing.
struct WindowTestClock {
  double now = 1000.0;
};

// The context must point to a WindowTestClock that is still alive whenever the time is asked for.
inline double readWindowTestClock(void* context) { return static_cast<WindowTestClock*>(context)->now; }

class WindowRig {
public:
  // The order counts: the clock, the palette functions and the creators have to be in place before
  // the description is loaded, because loading makes its objects by their tags.
  WindowRig() {
    WindowLog().clear();
    ViewLog().clear();
    qel::platform::setUIClock(&readWindowTestClock, &clock);
    savedAccess = qel::CViewColors::PaletteAccess;
    auto& access = qel::CViewColors::PaletteAccess;
    // Takes any object for a palette. The pointer is really that of a colour and serves only as
    // one that is not null; the two lookups below ignore it and give the same colour for every
    // name.
    access.asDynamicPalette = [](qel::CObject*) { return reinterpret_cast<qel::CDynamicPalette*>(&paletteColor()); };
    access.dynamicFind = [](qel::CDynamicPalette*, qel::CString const&, double) -> qel::CColor const* { return &paletteColor(); };
    access.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &paletteColor(); };
    add("core:object", &qel::CObject::create, &qel::CObject::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:window-closer", &qel::CWindowCloser::create, &qel::CWindowCloser::registerHandlers);
    add("ui:window-opener", &qel::CWindowOpener::create, &qel::CWindowOpener::registerHandlers);
    add("ui:view-state", &qel::CViewState::create, &qel::CObject::registerHandlers);
    add("test:window-root", &WindowRootView::create, &qel::CView::registerHandlers);
    add("test:window-renderer", &WindowTestRenderer::create, &qel::CWindowRenderer::registerHandlers);

    root = qel::CObject::create();
    root->initRoot(new qel::CNotifyServer);
    // A failed load is reported but does not stop the constructor, so look at this message first
    // when later steps fail as well.
    EXPECT_EQ(firstLine(root->loadXMLData(qel::CString(QEL_UI_WINDOWS_DESCRIPTION), true)), "");
    ui = root->findObject(qel::CString("ui"));
    // Views look for a palette object by this name. A plain object is enough, since
    // asDynamicPalette accepts it.
    addPlain(ui, "palette");
    windows = qel::detail::objectAs<qel::CWindowSharedData>(root->findObject(qel::CString("ui.window-shared-data")));
  }
  ~WindowRig() {
    console.detach();
    if (root)
      root->release();
    // Work left over from the release runs now, while the creators, the palette functions and the
    // test clock are still in place. Taking those away earlier would leave it with other ones or
    // none.
    loop.runUntilIdle();
    for (auto const& tag : tags)
      qel::CObject::Creators.erase(qel::CString(tag.c_str()));
    qel::CViewColors::PaletteAccess = savedAccess;
    // The UI clock holds the address of the member `clock`, so it is reset before that member
    // goes.
    qel::platform::setUIClock(nullptr, nullptr);
  }
  WindowRig(WindowRig const&) = delete;
  // One colour for all lookups. A test may change it through the reference, and the change lasts
  // into later rigs, because it is static.
  static qel::CColor& paletteColor() {
    static qel::CColor color;
    return color;
  }
  WindowRig& operator=(WindowRig const&) = delete;

  void add(char const* tag, qel::CObject::TCreate create, qel::CObject::TRegisterHandlers registration) {
    // Each table has its own allocation, so the address given to the creator stays the same when
    // the vector grows.
    handlerTables.emplace_back(new qel::CObjectHandlers);
    registration(*handlerTables.back());
    // Only tags accepted here are noted. The destructor then leaves alone a tag that was
    // registered elsewhere.
    if (qel::CObject::registerCreator(qel::CString(tag), create, handlerTables.back().get()) == 0)
      tags.push_back(tag);
  }
  // The editor's own desktop and host window, as the host-format editor sets them.
  void setDesktop(qel::platform::CDesktop* desktop) { EXPECT_EQ(root->setAttribute(qel::CString("Desktop"), static_cast<void*>(desktop), true), 0); }
  void setParentWindow(uintptr_t handle) {
    EXPECT_EQ(root->setAttribute(qel::CString("ParentWindow"), reinterpret_cast<void*>(handle), true), 0);
  }

  WindowRootView* view(qel::CObject* under, char const* name, WindowAttrs const& attrs) {
    return qel::detail::objectAs<WindowRootView>(viewOf(under, name, attrs, "test:window-root"));
  }
  // A view of another class (a control that is a window's root).
  qel::CView* viewOf(qel::CObject* under, char const* name, WindowAttrs const& attrs, char const* tag) {
    // The attributes go to createChild as one map, so the view has them from the start. When a
    // name occurs twice, the later entry wins, and window() relies on that.
    qel::CAttributeMap values;
    for (auto const& a : attrs)
      values[qel::CString(a.first)].assignOptimal(qel::CString(a.second));
    qel::cptr<qel::CObject*> made;
    // Overwritten by each call and "" after a success, so read it before the next view is built.
    lastError = firstLine(under->createChild<qel::CObject>(made, qel::CString(tag), qel::CString(name), false, &values));
    return qel::detail::objectAs<qel::CView>(made.Ptr);
  }
  // A window of the size: its root view (with the attributes) under `under`, its renderer, and
  // "content-ready" as the root view's build would run it. Null when something failed (lastError).
  WindowTestRenderer* window(qel::CObject* under, char const* name, double width, double height, WindowAttrs rootAttrs = {},
                             WindowAttrs rendererAttrs = {}, bool ready = true, char const* rootTag = "test:window-root") {
    // The attribute list keeps only pointers to these texts, so both strings must live until
    // viewOf has copied them. to_string writes six decimals: 200 becomes "200.000000".
    std::string const w = std::to_string(width), h = std::to_string(height);
    // Added behind the caller's attributes, so the arguments win over a "width" or "height" in
    // rootAttrs.
    rootAttrs.push_back({"is-root-view", "1"});
    rootAttrs.push_back({"width", w.c_str()});
    rootAttrs.push_back({"height", h.c_str()});
    // The default may be added only when the caller gave no alignment, because an entry added
    // later would replace the caller's.
    bool hasAlignment = false;
    for (auto const& a : rootAttrs)
      hasAlignment = hasAlignment || std::string(a.first) == "window-alignment";
    if (!hasAlignment)
      rootAttrs.push_back({"window-alignment", "bottom"});
    qel::CView* rootView = viewOf(under, name, rootAttrs, rootTag);
    if (!rootView)
      return nullptr;
    // Runs the root view's pending layout first, so its size is settled when the renderer is made.
    if (long err = rootView->updateDelayedOperations()) {
      lastError = firstLine(err);
      return nullptr;
    }
    bool hasTimerTag = false;
    for (auto const& a : rendererAttrs)
      hasTimerTag = hasTimerTag || std::string(a.first) == "timer-tag";
    if (!hasTimerTag)
      rendererAttrs.push_back({"timer-tag", "ui:update-timer"});
    // Comes last and so replaces an "fps" from the caller, whereas a "timer-tag" from the caller
    // is kept.
    rendererAttrs.push_back({"fps", "30"});
    qel::CAttributeMap values;
    for (auto const& a : rendererAttrs)
      values[qel::CString(a.first)].assignOptimal(qel::CString(a.second));
    qel::cptr<qel::CObject*> made;
    lastError = firstLine(rootView->createChild<qel::CObject>(made, qel::CString("test:window-renderer"), qel::CString("window-renderer"), false, &values));
    auto* renderer = qel::detail::objectAs<WindowTestRenderer>(made.Ptr);
    // With `ready` false the renderer is returned before "content-ready" has run, so a test can
    // change it first and raise the event itself.
    if (!renderer || !ready)
      return renderer;
    lastError = firstLine(renderer->runEvent(qel::CString("content-ready")));
    // Null here means that the event failed. The root view and the renderer still exist in the
    // tree.
    return lastError.empty() ? renderer : nullptr;
  }
  // A view laid out at a rectangle of its window (window pixels) over its parent view, as a
  // description would place it, and entered in its window's sectors.
  WindowRootView* placedView(qel::CObject* under, char const* name, qel::CRectangle const& r, WindowAttrs attrs = {}) {
    // A parent that has no placement, such as a plain object, counts as lying at 0,0.
    auto* parentView = qel::detail::objectAs<qel::CViewBasePlacement>(under);
    double const px = parentView ? parentView->getDrawOriginX() : 0.0;
    double const py = parentView ? parentView->getDrawOriginY() : 0.0;
    // The border is measured from the parent, while `r` is in window pixels: a parent at 10,20 and
    // a rectangle at 35,50 give "L25 T30". The cast drops fractions, so the offsets should be
    // whole numbers, or the check below fails.
    std::string const border = "L" + std::to_string(int(r.x - px)) + " T" + std::to_string(int(r.y - py));
    std::string const w = std::to_string(r.width), h = std::to_string(r.height);
    attrs.push_back({"placement", "overlay"});
    attrs.push_back({"alignment-h", "left"});
    attrs.push_back({"alignment-v", "top"});
    attrs.push_back({"outer-border", border.c_str()});
    attrs.push_back({"width", w.c_str()});
    attrs.push_back({"height", h.c_str()});
    WindowRootView* v = view(under, name, attrs);
    // Layout is delayed until it is asked for. Without this call the area read below would not yet
    // be the final one.
    if (v && v->rootView) {
      EXPECT_EQ(v->rootView->updateDelayedOperations(), 0);
    }
    if (v) {
      qel::CRectangle const placed = v->getViewArea()->TotalRect;
      // Compared exactly, which holds for sizes that survive being written with six decimals. A
      // mismatch fails the test, but the view is still returned.
      EXPECT_TRUE(placed.x == r.x && placed.y == r.y && placed.width == r.width && placed.height == r.height)
          << name << " laid out at " << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;
    }
    return v;
  }
  // Hover lines are left out unless asked for, yet the whole log is emptied either way, so a
  // second call cannot bring them back.
  std::vector<std::string> takeViewLog(bool withHover = false) {
    std::vector<std::string> seen;
    for (auto const& line : ViewLog()) {
      // rfind with position 0 tests the start of the line only. "exit " therefore does not match
      // "top-exit ok", which needs its own test.
      bool const hover = line.rfind("enter ", 0) == 0 || line.rfind("exit ", 0) == 0 || line.rfind("top-exit ", 0) == 0;
      if (withHover || !hover)
        seen.push_back(line);
    }
    ViewLog().clear();
    return seen;
  }
  std::vector<std::string> takeLog() {
    std::vector<std::string> seen;
    // The swap hands over the lines and leaves the log empty in one step.
    seen.swap(WindowLog());
    return seen;
  }
  // The default step is slightly longer than a 30-per-second period, so one call makes such a
  // timer due. The clock moves first, since the loop decides by it what to run.
  void frame(double seconds = 0.034) {
    clock.now += seconds;
    loop.runUntilIdle();
  }

  // Declared before the loop, which reads it: it is there when the loop starts and is destroyed
  // after it.
  WindowTestClock clock;
  // Uses the same function and clock as setUIClock, so the loop's timers and the UI code see one
  // time.
  qel::platform::COwnRunLoop loop{&readWindowTestClock, &clock};
  SharedRoot shared;
  ConsoleCapture console;
  qel::CViewColors::CPaletteAccess savedAccess;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  // The root is released by the destructor; `ui` and `windows` belong to its tree and must not be
  // used after that.
  qel::CObject* root = nullptr;
  qel::CObject* ui = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  std::string lastError;
};

} // namespace qeltest
