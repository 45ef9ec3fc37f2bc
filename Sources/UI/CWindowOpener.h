#pragma once
// The window opener (tag "ui:window-opener", the child "window-opener" of the window set): opens
// a window (a popup, a settings, routing, message or modal window) as a child of the view that
// asks for it, from a run-time template, and tells the view's window ("popup-changed", for popup
// windows) and the view ("popup-created").
//
// A request may name an object to wait for, usually the same view's previous popup that was just
// told to close and goes away later. Such a request waits in the queue until that object is gone
// (then the window opens at the next check) or for at most "wait-timeout" seconds (then it is
// dropped without a trace). A request without one, or whose object is already gone, opens its
// window before `openWindowDelayed` returns. While requests wait, the queue is checked at every
// tick of a polling timer, the child "update-timer" made from "interval-timer-tag" with the
// "interval" "update-interval" read as an integer; it exists only while the queue is not empty.
//
// What it promises:
// - One view asking again for the same template while it waits keeps one request, in its place,
//   with the newest values.
// - A window that fails to be made is not made: without `isShowError` the error is returned and
//   the request stays queued for the next check, and the requests behind it wait; with it the
//   view shows the error (`CView::showError`, in the editor's error window; a requester that is
//   no `CView` has it logged in its name) and the request is done.
// - A requesting view that is gone, or is not a view, ends its request quietly.
// - Whoever waits for a window hears when a request will not make it: the opener announces
//   "window-not-opened" with "window" (the full name the window would have had: the requesting
//   view's full name, ".", its name) and "reason": "timed-out" (its object outlived the wait),
//   "requester-gone", "replaced" (a newer request of the same view and template took its place
//   under another name) or "failed" (its window failed to be made, also when the request stays
//   queued for the next check). A failure is announced before the half-made window is released.
// - A request can be withdrawn by the name of the window it would make (`withdraw`): its window
//   is never made, and the requests behind it no longer wait for it. One withdrawn while a check
//   serves it leaves the queue at the end of that step.
// - Requests made while a check is running (by the events it runs) are queued and served by
//   that check or the next; a check never destroys a request that is being served.
//
// Objects are kept by name and looked up at each use. User-interface thread only; no locks.

#include <memory>
#include <vector>

#include "Core/CObject.h"

namespace qel {

class CWindowOpener : public CObject {
public:
  struct CQueueItem {
    CString openerName; // the requesting view; the window becomes its child
    CString tag;        // run-time template of the window
    CString name;       // child name of the window
    CAttributeMap attrs;
    bool isShowError = false;
    CString waitName; // empty: nothing to wait for
    double requestTime = 0.0;
    double waitTimeout = 0.0;
    uint32_t revision = 0; // changes when a new request takes the item over
    bool isWithdrawn = false;
  };

  CWindowOpener() = default;
  ~CWindowOpener() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  void releaseListeners() override;

  long openWindowDelayed(CString const& openerName, CString const& windowTag, CString const& name,
                         CAttributeMap const& windowAttrs,
                         CString const& waitName, bool isShowError);
  // Checks the queue: serves, drops or keeps each request, then fits the polling timer to it.
  virtual long onUpdateTimer();
  long checkTimerObject();
  long doOpenWindow(CQueueItem const& item);
  // Takes back the request whose window would have the full name `windowName`, if one waits.
  long withdraw(CString const& windowName);

  // The polling timer, or null.
  CObject* getTimerObject() const;

  // Fields, in this order.
  std::vector<std::unique_ptr<CQueueItem>> queue;
  CString timerName; // full name of the polling timer, empty without one

private:
  bool isChecking = false;
  CQueueItem const* servedItem = nullptr; // the item whose window a check is making

  // Announces "window-not-opened" for the window of that full name (a listener's error is logged).
  void announceNotOpened(CString const& windowName, char const* reason);
};

} // namespace qel
