/*
 * Holds the state that a set of windows shares: registered windows, hovered, hinted, focused and
 * pressed views, update timers grouped by period, and the pump that runs pending events. Windows
 * and views are kept by full name and resolved again at each use, so code here must expect a null
 * result. Registering or unregistering a window refreshes the open-window flag, the timers' sleep
 * and the modal blocking, which in turn clears hint and hover. One static lock guards the list of
 * live sets and each set's window names. A set joins that list in initChilds and leaves it in
 * releaseListeners.
 */
#include "UI/CWindowSharedData.h"

#include <algorithm>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Platform/Thread.h"
#include "UI/CKeyboardHook.h"
#include "UI/CSectorMap.h"
#include "UI/CUpdateTimer.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewBasePlacement.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"

namespace qel {

// The list and its lock are constructed ahead of statics that have no init_priority, so a set made
// while other files' statics initialize finds both ready.
CArray<cptr<CWindowSharedData*>, 32> CWindowSharedData::WinSharedDatas __attribute__((init_priority(103)));
CSyncObject CWindowSharedData::WinSharedDatasSync __attribute__((init_priority(103)));
// Shared by all sets and touched under WinSharedDatasSync. It is true while
// processApplicationEvents has the run loop working, which is how a nested call recognizes itself.
bool CWindowSharedData::IsProcessingEvents = false;

namespace {

CString const kIsModalWindow("is-modal-window");
CString const kIsBlocked("is-blocked");

// A null object becomes an empty name, and resolveWindow and resolveView turn an empty name back
// into null. Passing null to the setters below therefore clears what they remember.
CString nameOf(CObject const* object) { return object ? object->getFullName() : CString(); }

} // namespace

CObject* CWindowSharedData::create() { return new CWindowSharedData; }

long CWindowSharedData::onShowNextMessage() {
  messageQueue.showNextMessage();
  return 0;
}

// Reached through the forwarding that initChilds sets up on the window opener. It is the failure
// counterpart of the noteWindowAsked call in openWindowDelayed.
long CWindowSharedData::onWindowNotOpened(CAttributeMap& params) {
  messageQueue.noteWindowNotOpened(paramString(params, "window"), paramString(params, "reason"));
  return 0;
}

void CWindowSharedData::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("show-next-message"), &handlerEntry<&CWindowSharedData::onShowNextMessage>);
  handlers.regEvent(CString("window-not-opened"), &handlerEntry<&CWindowSharedData::onWindowNotOpened>);
}

long CWindowSharedData::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // passesPumpCheck and getSetsOfThisThread compare against this value, so initChilds has to run
  // on the thread that will own the windows.
  ownerThread = platform::currentThread();
  CSyncKeeper lock(WinSharedDatasSync);
  WinSharedDatas.add(cptr<CWindowSharedData*>(this));
  hasOpenWindow = false;
  windowCloser.bindRequired(this, CString(".window-closer"), CString(), nullptr, CString());
  windowOpener.bindRequired(this, CString(".window-opener"), CString(), nullptr, CString());
  windowOpener.listen(CString("window-not-opened"), CString("window-not-opened"));
  return 0;
}

void CWindowSharedData::releaseListeners() {
  {
    CSyncKeeper lock(WinSharedDatasSync);
    // The set leaves the list first, under the lock, so the pump and getSetsOfThisThread no longer
    // meet it while its bindings are being dropped.
    WinSharedDatas.remove(cptr<CWindowSharedData*>(this));
  }
  windowCloser.reset();
  windowOpener.reset();
  CObject::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Windows

CWindowRenderer* CWindowSharedData::resolveWindow(CString const& name) {
  // An empty name stands for "no window" and is answered without a lookup.
  if (name.isEmpty())
    return nullptr;
  return detail::objectAs<CWindowRenderer>(findObjectInternal(name));
}

// The name goes in before anything is recomputed, because the timer and modal updates below walk
// windowNames and must see the new window. If the modal update fails, the error is passed on but
// the window stays registered.
long CWindowSharedData::registerWindow(CWindowRenderer* window) {
  {
    CSyncKeeper lock(WinSharedDatasSync);
    windowNames.add(nameOf(window));
    hasOpenWindow = hasOpenWindowNow();
  }
  // A new window counts as activity: resting timers get their own periods back before it is
  // decided whether they sleep.
  wakeTimers();
  updateTimersAsleep();
  if (long err = updateModalWindowBlocking())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowSharedData::unregisterWindow(CWindowRenderer* window) {
  // The window's own entries first, compared by its name without a copy: what follows looks
  // windows up by name, which may ask for blocks, and a window that goes loses its entries whatever
  // becomes of that.
  CString const& name = window ? window->getFullName() : CString::EmptyString;
  if (window && !mainAppWindowName.isEmpty() && mainAppWindowName == name)
    mainAppWindowName.clear();
  {
    CSyncKeeper lock(WinSharedDatasSync);
    windowNames.remove(name);
  }
  // The queue is told after the name is out of the list and without this method holding the lock.
  messageQueue.noteWindowGone(window);
  {
    CSyncKeeper lock(WinSharedDatasSync);
    // Recounted over the names that are left. When the last open window goes this turns false, and
    // processApplicationEvents then returns false.
    hasOpenWindow = hasOpenWindowNow();
  }
  updateTimersAsleep();
  if (long err = updateModalWindowBlocking())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Matches the window's uniqueName, not the full name under which it is registered, and returns the
// first match in list order. Names that do not resolve are skipped.
CWindowRenderer* CWindowSharedData::findWindow(CString const& uniqueName) {
  CSyncKeeper lock(WinSharedDatasSync);
  for (int i = 0; i < windowNames.getCount(); ++i) {
    CWindowRenderer* window = resolveWindow(windowNames[i]);
    if (window && window->uniqueName.compare(uniqueName) == 0)
      return window;
  }
  return nullptr;
}

void CWindowSharedData::setMainAppWindow(CWindowRenderer* window) { mainAppWindowName = nameOf(window); }

CWindowRenderer* CWindowSharedData::getMainAppWindow() { return resolveWindow(mainAppWindowName); }

// Either argument may be null, which stores an empty name for that half. With no popup stored,
// getPopupWindow and getPopupView both return null.
void CWindowSharedData::setPopupWindow(CObject* owner, CWindowRenderer* popup) {
  popupOwnerName = nameOf(owner);
  popupWindowName = nameOf(popup);
}

CWindowRenderer* CWindowSharedData::getPopupWindow() { return resolveWindow(popupWindowName); }

CObject* CWindowSharedData::getPopupView() {
  CWindowRenderer* popup = getPopupWindow();
  return popup ? popup->getRootView() : nullptr;
}

// Walks from the end, so the modal window registered last wins. With A, B and C registered in that
// order and B and C modal, C is returned; once C is unregistered, B is.
CWindowRenderer* CWindowSharedData::getModalWindow() {
  CSyncKeeper lock(WinSharedDatasSync);
  for (int i = windowNames.getCount() - 1; i >= 0; --i) {
    CWindowRenderer* window = resolveWindow(windowNames[i]);
    CObject* rootView = window ? window->getRootView() : nullptr;
    if (rootView && rootView->getBoolAttribute(kIsModalWindow))
      return window;
  }
  return nullptr;
}

void CWindowSharedData::setRealFocusedWindow(CWindowRenderer* window) { realFocusedWindowName = nameOf(window); }

CWindowRenderer* CWindowSharedData::getRealFocusedWindow() { return resolveWindow(realFocusedWindowName); }

// Works in two steps: every registered name is resolved first, then the attributes are set. A name
// that does not resolve thus stops the update before any window has changed. The attributes are
// set after the lock is released, since setting them may run other code.
long CWindowSharedData::updateModalWindowBlocking() {
  CArray<cptr<CWindowRenderer*>, 32> windows;
  {
    CSyncKeeper lock(WinSharedDatasSync);
    for (int i = 0; i < windowNames.getCount(); ++i) {
      cptr<CWindowRenderer*> window;
      if (long err = findObjectChecked<CWindowRenderer>(window, windowNames[i]))
        return QEL_PASS_ERROR(err, getFullName());
      windows.add(window);
    }
  }
  CWindowRenderer* const modal = getModalWindow();
  CObject* const modalRoot = modal ? modal->getRootView() : nullptr;
  for (int i = 0; i < windows.getCount(); ++i) {
    CObject* rootView = windows[i]->getRootView();
    if (!rootView)
      continue;
    int blocked = 0;
    // The modal window and windows whose root descends from its root stay usable. With main window
    // M, modal dialog D and a window S below D, M gets 1 while D and S get 0. Without a modal
    // window all get 0, which lifts an earlier block.
    if (modalRoot && rootView != modalRoot && !rootView->descendsFrom(modalRoot))
      blocked = 1;
    if (long err = rootView->setAttribute(kIsBlocked, blocked, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Views of a blocked window may be hovered or hinted: both are cleared.
  if (long err = setHintView(nullptr, nullptr))
    return QEL_PASS_ERROR(err, getFullName());
  // Clearing the hover sends mouse-exit to the views that were in the hover chain, so none keeps
  // its hovered look under a blocked window.
  if (long err = setHoverView(nullptr))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Hover, hint, capture and the hit test

namespace {

CViewBasePlacement* resolveView(CObject* from, CString const& name) {
  return name.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(from->findObjectInternal(name));
}

} // namespace

// hoverChain lists names from the hovered view, at index 0, up to its root. The new chain is
// compared with it: views only in the old one get mouse-exit, views only in the new one
// mouse-enter, and then the target's parents mouse-top-exit. Going from button, panel, root to
// label, panel, root sends mouse-exit to button, mouse-enter to label, and mouse-top-exit to panel
// and root.
long CWindowSharedData::setHoverView(CObject* view) {
  auto* const target = detail::objectAs<CViewBasePlacement>(view);
  if (isHoverBusy) {
    // A handler of this change asked for another: it follows once this one is done.
    isHoverPending = true;
    // Only the latest request is kept: if a handler asks for A and then for B, just B follows.
    pendingHoverViewName = nameOf(target);
    return 0;
  }
  if (hoverChain.getCount() == 0 && !target)
    return 0;
  if (hoverChain.getCount() > 0 && resolveView(this, hoverChain[0]) == target)
    return 0;
  isHoverBusy = true;
  long result = 0;
  {
    CStructArray<CString, 32> chain;
    CArray<cptr<CViewBasePlacement*>, 32> entering;
    // The parent chain ends at the root view; the bound only guards against a broken tree.
    int depth = 0;
    for (CViewBasePlacement* v = target; v && depth < kMaxViewDepth; v = v->parentView, ++depth) {
      CString const name = v->getFullName();
      chain.add(name);
      // Views in both chains are struck from the old one here, so what remains in hoverChain after
      // the loop is what the pointer has left. A disabled view still joins the new chain but is
      // not sent mouse-enter.
      int const at = hoverChain.find(name);
      if (at >= 0)
        hoverChain.erase(at);
      else if (!v->getIsDisabled())
        entering.add(cptr<CViewBasePlacement*>(v));
    }
    CArray<cptr<CViewBasePlacement*>, 32> leaving;
    for (int i = 0; i < hoverChain.getCount(); ++i) {
      CViewBasePlacement* gone = resolveView(this, hoverChain[i]);
      if (!gone)
        continue;
      // A view that turns up as both entering and leaving is the same object under two names. It
      // is taken off the entering list and gets neither event.
      int const at = entering.find(cptr<CViewBasePlacement*>(gone));
      if (at >= 0)
        entering.erase(at);
      else
        leaving.add(cptr<CViewBasePlacement*>(gone));
    }
    // Stored before the events run, so a later hover change is compared with the new chain even
    // when a handler fails.
    hoverChain = chain;
    // Handlers may release views: each is looked up again by name before it is told.
    CStructArray<CString, 32> leavingNames, enteringNames;
    for (int i = 0; i < leaving.getCount(); ++i)
      leavingNames.add(leaving[i]->getFullName());
    for (int i = 0; i < entering.getCount(); ++i)
      enteringNames.add(entering[i]->getFullName());
    // The first handler that returns an error ends all three loops; the remaining views are not
    // told.
    for (int i = 0; i < leavingNames.getCount() && !result; ++i)
      if (CViewBasePlacement* v = resolveView(this, leavingNames[i]))
        result = v->runEvent(CString("mouse-exit"));
    for (int i = 0; i < enteringNames.getCount() && !result; ++i)
      if (CViewBasePlacement* v = resolveView(this, enteringNames[i]))
        result = v->runEvent(CString("mouse-enter"));
    // Starts at 1 because index 0 is the hovered view itself; only its parents get this event.
    for (int i = 1; i < chain.getCount() && !result; ++i)
      if (CViewBasePlacement* v = resolveView(this, chain[i]))
        result = v->runEvent(CString("mouse-top-exit"));
  }
  // Lowered before the error return; otherwise one failing handler would leave later hover changes
  // waiting as pending.
  isHoverBusy = false;
  if (result)
    return QEL_PASS_ERROR(result, getFullName());
  if (isHoverPending) {
    isHoverPending = false;
    // Handlers that keep asking for another change would recurse without end: bounded.
    if (++hoverRepeats > kMaxHoverRepeats) {
      hoverRepeats = 0;
      logDiagnostic(getFullName(), "Hover changes keep asking for more: the last one is dropped.");
      return 0;
    }
    long const err = setHoverView(resolveView(this, pendingHoverViewName));
    hoverRepeats = 0;
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// The window whose status line shows the hint is the one passed in, else the one named by the
// view's root, else the one used last. The last case matters when the view is null: the old
// window's status line has to be emptied.
long CWindowSharedData::setHintView(CObject* view, CWindowRenderer* window) {
  auto* const target = detail::objectAs<CViewBasePlacement>(view);
  if (resolveView(this, hintViewName) == target)
    return 0;
  hintViewName = nameOf(target);
  if (target && !window && target->rootView) {
    CString const& windowName = target->rootView->getStringAttribute(CString("window"));
    window = resolveWindow(windowName);
  }
  if (!window)
    window = resolveWindow(hintWindowName);
  if (!window)
    return 0;
  hintWindowName = window->getFullName();
  if (long err = updateWinStatus())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CWindowSharedData::setClickedView(CObject* view) { clickedViewName = nameOf(view); }

void CWindowSharedData::setInterceptingView(CObject* view) { interceptingViewName = nameOf(view); }

CViewBasePlacement* CWindowSharedData::getInterceptingView() { return resolveView(this, interceptingViewName); }

// Finds the topmost window that contains the point, then asks that window's sector map in window
// coordinates. Blocked windows are passed over, so a window beneath one can still be hit. Returns
// null when no window matches or the point lies on the window's border.
CViewBasePlacement* CWindowSharedData::getViewAt(double x, double y, bool isForHint) {
  CStructArray<CString, 32> names;
  {
    CSyncKeeper lock(WinSharedDatasSync);
    // A copy is taken so that the lock is not held while the windows are asked for their origin
    // and size.
    names = windowNames;
  }
  CWindowRenderer* candidate = nullptr;
  for (int i = 0; i < names.getCount(); ++i) {
    CWindowRenderer* const window = resolveWindow(names[i]);
    if (!window || window->isBlocked())
      continue;
    if (long err = window->updateWindowOrigin())
      isError(err); // the window is still tried where it was
    double width = 0.0, height = 0.0;
    window->getWindowSize(width, height);
    double const ox = window->originX, oy = window->originY;
    // Left and top edges count as inside, right and bottom do not, so two windows side by side
    // never both claim a point. A window at x 100 with width 400 covers 100 up to but not
    // including 500.
    if (x < ox || x >= ox + width || y < oy || y >= oy + height)
      continue;
    // The candidate is replaced only by a window above it, so registration order does not decide
    // which one is hit.
    if (!candidate || candidate->isBelowWindow(window))
      candidate = window;
  }
  if (!candidate || !candidate->rootView || !candidate->sectorMap)
    return nullptr;
  // With the window's origin at (100, 50), the point (130, 90) becomes (30, 40).
  double const lx = x - candidate->originX, ly = y - candidate->originY;
  double width = 0.0, height = 0.0;
  candidate->getWindowSize(width, height);
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  if (CViewArea* area = candidate->rootView->getViewArea())
    area->getInnerBorder(left, top, right, bottom);
  // The border is widened by one unit on each side. With a left border of 2, lx below 3 is
  // refused; with width 400 and a right border of 4, so is lx above 395.
  if (lx < float(left) + 1.0 || ly < float(top) + 1.0 || lx > width - float(right) - 1.0 || ly > height - float(bottom) - 1.0)
    return nullptr;
  return candidate->sectorMap->getViewAt(lx, ly, isForHint);
}

// ---------------------------------------------------------------------------------------------
// Keyboard focus

long CWindowSharedData::setFocusedView(CWindowRenderer* window, CObject* view, bool isTab) {
  // A focus change asked for by a blur or focus handler is dropped and reported as success, unlike
  // a nested hover change, which is kept for later.
  if (isFocusBusy)
    return 0;
  isFocusBusy = true;
  // Lowers the busy flag on every way out, including the error returns. A flag left raised would
  // block all later focus changes.
  struct CClear {
    bool& flag;
    ~CClear() { flag = false; }
  } clear{isFocusBusy};
  CWindowRenderer* const oldWindow = resolveWindow(focusedWindowName);
  auto* const oldView =
      focusedViewName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(focusedViewName));
  auto* const newView = detail::objectAs<CViewBasePlacement>(view);
  // Also covers the case where both are null. The remembered window is left as it was.
  if (oldView == newView)
    return 0;
  if (oldWindow && oldView) {
    bool isRegistered = false;
    {
      CSyncKeeper lock(WinSharedDatasSync);
      // The old window may still resolve by name after it was unregistered. In that case its view
      // gets no blur and the keyboard hook is left alone.
      isRegistered = windowNames.find(focusedWindowName) >= 0;
    }
    if (isRegistered) {
      if (!oldView->getIsDisabled()) {
        if (long err = oldView->runEvent(CString("blur")))
          return QEL_PASS_ERROR(err, getFullName());
      }
      // Done even when the old view is disabled and therefore got no blur.
      KeyboardHook.resetHook();
    }
  }
  // Cleared before the new view is examined: if that view is null, disabled or not focusable, no
  // view has the focus afterwards.
  focusedViewName.clear();
  // A field that takes typed text asks the window system for the keyboard (hosts often keep it on
  // their own window); when typing ends the keyboard goes back to where it was.
  bool const wasTyping = oldView && oldView->takesTypedText();
  bool const isTyping = newView && newView->takesTypedText() && newView->getBoolAttribute(CString("is-focusable")) &&
                        !newView->getIsDisabled();
  // Moving from a field in window A to a field in window B makes A give the keyboard back before B
  // takes it. Between two fields of one window nothing is given back.
  if (wasTyping && oldWindow && (!isTyping || oldWindow != window))
    oldWindow->giveKeyboard(false);
  if (isTyping && window)
    window->giveKeyboard(true);
  // Typing that begins in a field is where the press that began it went (an in-place box opened
  // over the view pressed, the name box of the row that "+" made).
  if (isTyping)
    aimAt(newView);
  if (newView && newView->getBoolAttribute(CString("is-focusable")) && !newView->getIsDisabled()) {
    // The name and the hook are in place before the focus handler runs.
    focusedViewName = newView->getFullName();
    KeyboardHook.setHook(window);
    CAttributeMap params;
    params[CString("is-tab")] = isTab ? 1 : 0;
    if (long err = newView->runEvent(CString("focus"), params))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Remembered even when no view took the focus. getKeyWindow checks the hook as well, so this
  // name alone does not make the window the key window.
  focusedWindowName = nameOf(window);
  return 0;
}

CWindowRenderer* CWindowSharedData::getKeyWindow() {
  CWindowRenderer* const window = resolveWindow(focusedWindowName);
  return window && KeyboardHook.isHook(window) ? window : nullptr;
}

// Tells whether a key was already delivered from another source within kKeyEchoSeconds. A key
// first seen from source A is recorded and gives false; the same key from B shortly after gives
// true and uses up the record; a third one from B is recorded as new. Repeats from one source are
// never echoes of each other.
bool CWindowSharedData::isKeyEcho(uint32_t keycode, KeySource source) {
  double const now = platform::readUIClock();
  // Forget what is too old to be echoed, keeping the order.
  int kept = 0;
  // Entries are packed in place. An entry whose time lies ahead of the clock is dropped too, since
  // its age would be negative.
  for (int i = 0; i < deliveredKeyCount; ++i)
    if (now - deliveredKeys[i].time <= kKeyEchoSeconds && now >= deliveredKeys[i].time)
      deliveredKeys[kept++] = deliveredKeys[i];
  deliveredKeyCount = kept;
  for (int i = 0; i < deliveredKeyCount; ++i) {
    if (deliveredKeys[i].keycode == keycode && deliveredKeys[i].source != source) {
      // Each delivery answers for one echo only.
      for (int j = i + 1; j < deliveredKeyCount; ++j)
        deliveredKeys[j - 1] = deliveredKeys[j];
      --deliveredKeyCount;
      return true;
    }
  }
  // The array is full: the oldest entry, at index 0, is shifted out so that the write below stays
  // in bounds.
  if (deliveredKeyCount == kMaxDeliveredKeys) {
    for (int j = 1; j < deliveredKeyCount; ++j)
      deliveredKeys[j - 1] = deliveredKeys[j];
    --deliveredKeyCount;
  }
  deliveredKeys[deliveredKeyCount++] = CDeliveredKey{keycode, source, now};
  return false;
}

// ---------------------------------------------------------------------------------------------
// Closing and opening

long CWindowSharedData::prepareCloseWindow(CWindowRenderer* window) {
  CObject* const closingRoot = window ? window->getRootView() : nullptr;
  CWindowCloser* closer = windowCloser.get();
  if (!closer)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindowSharedData_prepareCloseWindow_NoCloser Unable to find window closer.");
  int32_t const queueId = closer->startNewQueue(nameOf(window));
  // The windows are resolved before anything is asked: a name that no longer resolves stops the
  // close before a single window hears of it.
  CStructArray<CString, 32> names;
  {
    CSyncKeeper lock(WinSharedDatasSync);
    names = windowNames;
  }
  CArray<cptr<CObject*>, 32> roots;
  // Runs backwards, so windows registered later are asked before earlier ones. With a null window
  // closingRoot is null and no roots are collected.
  for (int i = names.getCount() - 1; i >= 0; --i) {
    cptr<CWindowRenderer*> entry;
    if (long err = findObjectChecked<CWindowRenderer>(entry, names[i])) {
      closer->queues.erase(queueId); // never asked: nothing of it is kept
      return QEL_PASS_ERROR(err, getFullName());
    }
    CObject* rootView = entry->getRootView();
    if (closingRoot && rootView && (rootView == closingRoot || rootView->descendsFrom(closingRoot)))
      roots.add(cptr<CObject*>(rootView));
  }
  // Modal windows are queued first, the others after, each group keeping its order. Closing M with
  // M, T and the modal D registered in that order, T and D both below M, queues D, T, M.
  for (int pass = 0; pass < 2; ++pass) {
    bool const modal = pass == 0;
    for (int i = 0; i < roots.getCount(); ++i)
      if (roots[i]->getBoolAttribute(kIsModalWindow) == modal)
        closer->addWindow(queueId, roots[i]->getFullName());
  }
  if (long err = closer->runQueue(queueId))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowSharedData::openWindowDelayed(CString const& openerName, CString const& windowTag, CString const& name,
                                          CAttributeMap const& windowAttrs, CString const& waitName, bool isShowError) {
  // Noted under the full name the window will have, such as "app.prefs" for opener "app" and name
  // "prefs". It comes before the opener is asked, so a failure reported during that call finds the
  // note already made.
  messageQueue.noteWindowAsked(openerName + "." + name);
  CWindowOpener* opener = windowOpener.get();
  if (!opener)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindowSharedData_openWindowDelayed_NoOpener Unable to find window opener.");
  if (long err = opener->openWindowDelayed(openerName, windowTag, name, windowAttrs, waitName, isShowError))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWindowSharedData::withdrawWindow(CString const& windowName) {
  CWindowOpener* opener = windowOpener.get();
  // Having no opener is not an error here, unlike in openWindowDelayed: there is nothing that
  // could be withdrawn.
  if (!opener)
    return 0;
  if (long err = opener->withdraw(windowName))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Status line

long CWindowSharedData::updateWinStatus() {
  CWindowRenderer* window = resolveWindow(hintWindowName);
  CObject* rootView = window ? window->getRootView() : nullptr;
  if (!rootView)
    return 0;
  // A window without a status line shows no hints: "." alone would name the root view itself,
  // whose "title" is the window's title.
  CString const& statusPath = rootView->getStringAttribute(CString("window-status-path"));
  if (statusPath.isEmpty())
    return 0;
  CString path(".");
  path += statusPath;
  CObject* status = rootView->findObject(path);
  if (!status)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status object.");
  CString hint;
  // Null when nothing is hinted. The hint text then stays empty and the call below clears the
  // status line.
  CViewBasePlacement* view =
      hintViewName.isEmpty() ? nullptr : detail::objectAs<CViewBasePlacement>(findObjectInternal(hintViewName));
  // The chain of parent views ends at the root view; the bound only guards against a broken one.
  for (int depth = 0; view && depth < 100000; ++depth) {
    // The nearest view with a hint supplies the text: a button without one inside a panel whose
    // hint is "Tools" shows "Tools".
    CString const& text = view->getHint();
    if (!text.isEmpty()) {
      hint = text;
      break;
    }
    view = view->parentView;
  }
  // A hint is shown as it stands: it was resolved when it was set, and may hold the user's text.
  if (long err = status->setAttributePlainText(CString("title"), hint, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Clock

void CWindowSharedData::updateTime() {
  double now = platform::readUIClock();
  if (!isClockStarted) {
    startTime = now;
    isClockStarted = true;
  }
  // Counts from the first call and never runs backwards. With a start at 100.0, a reading of 103.5
  // gives 3.5, and a later reading of 103.0 leaves it at 3.5.
  time = std::max(time, now - startTime);
}

// ---------------------------------------------------------------------------------------------
// Update timers

long CWindowSharedData::addUpdateTimer(CUpdateTimer* timer) {
  // Timers with the same interval share one group and its system timer. The first timer of a
  // period creates the group, which must then be brought into the state the other groups are in,
  // resting or asleep.
  CUpdateTimerGroup* group = nullptr;
  if (auto* entry = timerGroups.findNode(timer->interval)) {
    group = entry->value;
  } else {
    CAttributeMap groupAttrs;
    groupAttrs[CString("interval")] = int(timer->interval);
    cptr<CUpdateTimerGroup*> made;
    if (long err = createChild<CUpdateTimerGroup>(made, CString("ui:update-timer-group"), CString("group-timer"), true, &groupAttrs))
      return QEL_PASS_ERROR(err, getFullName());
    group = made;
    timerGroups[timer->interval] = group;
    if (isTimersResting && group->systemTimer.get()) {
      // Periods are held in milliseconds, and the factor 0.001 turns them into the seconds that
      // retime takes.
      if (long err = group->systemTimer.get()->retime(tickingPeriod(timer->interval) * 0.001))
        isError(err); // logged: the group keeps its own period
    }
    // While the set sleeps a new group must not tick either; updateTimersAsleep starts its timer
    // when the set wakes.
    if (isTimersAsleep && group->systemTimer.get())
      group->systemTimer.get()->deinitTimer();
  }
  if (long err = group->addUpdateTimer(timer))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
  // The group is looked up by the timer's interval, so that must still be the one it was added
  // with.
  auto* entry = timerGroups.findNode(timer->interval);
  if (!entry)
    return;
  CUpdateTimerGroup* group = entry->value;
  group->removeUpdateTimer(timer);
  if (group->getTimerCount() > 0)
    return;
  // Out of the map before it is released, so a timer added later with this period gets a new group
  // and not the one that is going.
  timerGroups.erase(timer->interval);
  // A group emptied by a listener of its own pass goes after the pass, never under it.
  if (group->isInPass())
    group->releaseAfterPass();
  else
    group->release();
}

void CWindowSharedData::updateTimersAsleep() {
  // Asleep once a window was reported off the screen and no window of the set can be seen: one
  // that is shown and not reported off it. Windows without a surface or not shown show nothing.
  bool isAnyOff = false, isAnySeen = false;
  {
    CSyncKeeper lock(WinSharedDatasSync);
    for (int i = 0; i < windowNames.getCount(); ++i) {
      CWindowRenderer* window = resolveWindow(windowNames[i]);
      if (!window)
        continue;
      // One window off the screen and another visible keeps the timers awake. So does a set where
      // nothing is visible but no window was reported off the screen.
      isAnyOff = isAnyOff || window->isOffScreen();
      isAnySeen = isAnySeen || (!window->isOffScreen() && window->surface && window->surface->isVisible());
    }
  }
  bool const asleep = isAnyOff && !isAnySeen;
  // Only a change of state goes on, so running timers are not started again each time a window
  // comes or goes.
  if (asleep == isTimersAsleep)
    return;
  isTimersAsleep = asleep;
  for (auto it = timerGroups.begin(); it != timerGroups.end(); ++it) {
    CTimer* timer = it.value()->systemTimer.get();
    if (!timer)
      continue;
    if (asleep)
      timer->deinitTimer();
    else if (long err = timer->initTimer())
      isError(err); // logged: that period's views stand still
  }
}

// Resting only lengthens short periods. Were kRestPeriodMs 100, a period of 16 would rest at 100
// and one of 250 would stay 250.
int32_t CWindowSharedData::tickingPeriod(int32_t period) const {
  return isTimersResting && period < kRestPeriodMs ? kRestPeriodMs : period;
}

void CWindowSharedData::setTimersResting(bool resting) {
  if (resting == isTimersResting)
    return;
  isTimersResting = resting;
  for (auto it = timerGroups.begin(); it != timerGroups.end(); ++it) {
    CTimer* timer = it.value()->systemTimer.get();
    if (!timer)
      continue;
    // A sleeping timer only takes the period: it starts with it when the set wakes.
    if (long err = timer->retime(tickingPeriod(it.key()) * 0.001))
      isError(err); // logged: that period's views stand still
  }
}

// A drawn frame counts as activity and wakes the timers. Frames with nothing drawn let the idle
// time grow until it reaches kRestAfterSeconds, when the timers go to rest.
void CWindowSharedData::noteFrame(bool isDrawn) {
  if (isDrawn) {
    wakeTimers();
    return;
  }
  double const now = platform::readUIClock();
  // A negative time means no activity was noted yet, so the idle time starts with this frame.
  if (lastActivityTime < 0.0)
    lastActivityTime = now;
  if (!isTimersResting && now - lastActivityTime >= kRestAfterSeconds)
    setTimersResting(true);
}

void CWindowSharedData::wakeTimers() {
  lastActivityTime = platform::readUIClock();
  setTimersResting(false);
}

// Searches by pointer, not by period, because a newer group may already stand under the same
// period. It returns right after the erase and does not use the iterator again.
void CWindowSharedData::forgetTimerGroup(CUpdateTimerGroup* group) {
  for (auto it = timerGroups.begin(); it != timerGroups.end(); ++it) {
    if (it.value().get() == group) {
      timerGroups.erase(it.key());
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Event pump

bool CWindowSharedData::hasOpenWindowNow() {
  // Takes no lock itself; callers here hold WinSharedDatasSync. A window waiting to close no
  // longer counts as open.
  for (int i = 0; i < windowNames.getCount(); ++i) {
    CWindowRenderer* window = resolveWindow(windowNames[i]);
    if (window && !window->isClosePending)
      return true;
  }
  return false;
}

// For changes that do not pass through registerWindow or unregisterWindow, such as a window's
// isClosePending.
void CWindowSharedData::refreshOpenWindowState() {
  CSyncKeeper lock(WinSharedDatasSync);
  hasOpenWindow = hasOpenWindowNow();
}

bool CWindowSharedData::passesPumpCheck() {
  // Another editor's tree is changed by its own thread: it is not walked from here.
  if (ownerThread == platform::currentThread())
    hasOpenWindow = hasOpenWindowNow();
  // For a set of another thread this is the value stored last, as kept up by registerWindow,
  // unregisterWindow and refreshOpenWindowState.
  return hasOpenWindow;
}

bool CWindowSharedData::isProcessingEvents() {
  CSyncKeeper lock(WinSharedDatasSync);
  return IsProcessingEvents;
}

int CWindowSharedData::getLiveSetCount() {
  CSyncKeeper lock(WinSharedDatasSync);
  return WinSharedDatas.getCount();
}

// Returns plain pointers after the lock is released: they do not keep the sets alive and hold only
// as long as no set is released.
std::vector<CWindowSharedData*> CWindowSharedData::getSetsOfThisThread() {
  std::vector<CWindowSharedData*> sets;
  auto const thread = platform::currentThread();
  CSyncKeeper lock(WinSharedDatasSync);
  for (int i = 0; i < WinSharedDatas.getCount(); ++i) {
    if (WinSharedDatas[i] && WinSharedDatas[i]->ownerThread == thread)
      sets.push_back(WinSharedDatas[i].get());
  }
  return sets;
}

CStructArray<CString, 32> CWindowSharedData::getWindowNames() const {
  CSyncKeeper lock(WinSharedDatasSync);
  // Returns a copy made under the lock, so the caller can walk it without holding the lock.
  return windowNames;
}

CUpdateTimerGroup* CWindowSharedData::findTimerGroup(int32_t period) const {
  auto const* entry = timerGroups.findNode(period);
  return entry ? entry->value.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mouse buttons

int32_t CWindowSharedData::takeButtonSource(int32_t button, bool isDown, bool isSimulated) {
  // Each press records whether it was simulated. If a simulated right press is followed by the
  // release of the left button, the release is reported as kButtonR and so matches the press. The
  // flag stays until the next press.
  if (isDown)
    isRightClickSimulated = isSimulated;
  else if (button == kButtonL && isRightClickSimulated)
    return kButtonR;
  return button;
}

// Both name and listenerId must match, so another view that has taken over the name is not
// mistaken for the aimed one. A negative id matches nothing.
bool CWindowSharedData::CAimedView::is(CViewBasePlacement const* view) const {
  return view && listenerId >= 0 && view->listenerId == listenerId && view->getFullName().compare(name) == 0;
}

// Decides whether a click may count for this view. The first click of a run always does; later
// ones only if the view was aimed at last or is the one where the run began. After a first click
// aimed at A, a second on A gives true and on B false, unless aimAt has named B meanwhile.
bool CWindowSharedData::takeAim(CViewBasePlacement const* view, int32_t clickCount) {
  bool const isFirst = clickCount <= 1;
  bool const isAimed = isFirst || aimedView.is(view) || runView.is(view);
  if (isFirst)
    runView = CAimedView();
  isRunStarting = isFirst;
  aimedView = CAimedView();
  return isAimed;
}

void CWindowSharedData::aimAt(CViewBasePlacement* view) {
  if (!view)
    return;
  aimedView.name = view->getFullName();
  aimedView.listenerId = view->listenerId;
  // Only the first aim after a first click sets the start of the run; later aims move aimedView
  // alone.
  if (isRunStarting)
    runView = aimedView;
  isRunStarting = false;
}

// Afterwards a click with a count of 2 or more is refused for every view until a first click or a
// new aimAt.
void CWindowSharedData::dropAim() {
  aimedView = CAimedView();
  runView = CAimedView();
  isRunStarting = false;
}

// Lets one button be held at a time. Left down gives GoesOn, right down and right up are then
// Ignored, and left up gives GoesOn again.
CWindowSharedData::PressStep CWindowSharedData::takePress(int32_t button, bool isDown) {
  if (!isDown) {
    if (button != pressedButton) {
      // A release with no button held ends the interception. If another button is still held, the
      // intercepting view stays.
      if (pressedButton == kNoButton)
        setInterceptingView(nullptr);
      return PressStep::Ignored;
    }
    pressedButton = kNoButton;
    return PressStep::GoesOn;
  }
  // A second press of the held button means its release never arrived. The held state is cleared
  // but this press is not recorded, so the caller must call again for it to count.
  if (button == pressedButton) {
    pressedButton = kNoButton;
    return PressStep::LostPress;
  }
  if (pressedButton != kNoButton)
    return PressStep::Ignored; // another button is held
  pressedButton = button;
  return PressStep::GoesOn;
}

// Runs up to maxEvents items, one per round, and returns whether to keep going. It returns false
// if the first wait ran nothing or if some set has no open window left. A call made from inside an
// event handler returns true at once without running anything.
bool CWindowSharedData::processApplicationEvents(bool isWaitFirst, int maxEvents) {
  {
    CSyncKeeper lock(WinSharedDatasSync);
    if (IsProcessingEvents)
      return true;
  }
  platform::CRunLoop* loop = platform::CRunLoop::current();
  for (int round = 0; round < maxEvents; ++round) {
    bool const wait = round == 0 && isWaitFirst;
    {
      CSyncKeeper lock(WinSharedDatasSync);
      IsProcessingEvents = true;
    }
    // Only the first round may wait; the others take what is already pending. The lock is not held
    // here, because the handlers that run may need it.
    int ran = loop ? loop->runPending(1, wait ? -1.0 : 0.0) : 0;
    {
      CSyncKeeper lock(WinSharedDatasSync);
      IsProcessingEvents = false;
    }
    if (ran == 0) {
      if (wait)
        return false;
      break;
    }
  }
  CSyncKeeper lock(WinSharedDatasSync);
  for (int i = 0; i < WinSharedDatas.getCount(); ++i) {
    // One set without an open window is enough for false; with no sets at all the result is true.
    if (!WinSharedDatas[i]->passesPumpCheck())
      return false;
  }
  return true;
}

} // namespace qel
