#pragma once
// The window set of one editor (tag "ui:window-shared-data", the object "ui.window-shared-data"):
// what the windows of an editor share. It keeps the registered windows, the main window, the
// open popup and its opener, and the views of hover, focus, hint and capture by full name only and
// resolves a name at each use, so a released window or view resolves to nothing and no stale
// pointer survives. It holds the input record of the editor, its clock, the update-timer groups
// (one per period, its children "group-timer") and the modal blocking of its windows, and owns the
// editor's message queue (CEditorMessageQueue).
//
// The window set itself runs on the user-interface thread and takes no lock. A process-wide list
// of live window sets (from initChilds to releaseListeners) and the flag of the running event pump
// are guarded by one recursive mutex, which also guards each set's window names and the state the
// pump's check reads, since another editor's pump may check this set.

#include <vector>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSyncObject.h"
#include "Core/CTarget.h"
#include "UI/CEditorMessageQueue.h"
#include "UI/CHIDInfo.h"
#include "UI/CKeyboardHook.h"

namespace qel {

class CUpdateTimer;
class CUpdateTimerGroup;
class CViewBasePlacement;
class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;

class CWindowSharedData : public CObject {
public:
  CWindowSharedData() = default;
  ~CWindowSharedData() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;

  // --- windows
  // Appends the window's name (the same window may be listed twice), then updates modal blocking.
  long registerWindow(CWindowRenderer* window);
  // Removes the first entry of the window's name, updates modal blocking, and forgets the main
  // window when its name still resolves to this window.
  long unregisterWindow(CWindowRenderer* window);
  // The first registered window whose unique name is the given one, or null.
  CWindowRenderer* findWindow(CString const& uniqueName);
  void setMainAppWindow(CWindowRenderer* window);
  CWindowRenderer* getMainAppWindow();
  void setPopupWindow(CObject* owner, CWindowRenderer* popup);
  CWindowRenderer* getPopupWindow();
  CObject* getPopupView();
  // The modal window on top (the last registered one whose root view has "is-modal-window"), or
  // null.
  CWindowRenderer* getModalWindow();
  void setRealFocusedWindow(CWindowRenderer* window);
  CWindowRenderer* getRealFocusedWindow();
  // Sets "is-blocked" on every window's root view: with a modal window (the last registered one
  // whose root view has "is-modal-window"), every window but that one and the windows opened from
  // views inside it is blocked; without one none is.
  long updateModalWindowBlocking();

  // --- keyboard focus: moves it to the view (null: takes it away) and names the window in which
  // that happened; the old view hears "blur" (unless disabled or its window went), the new one
  // "focus" with "is-tab" when it is focusable and enabled, and the keyboard hook follows. A view
  // that cannot take the focus leaves none, but its window is still recorded. A change asked for
  // while one runs is ignored.
  long setFocusedView(CWindowRenderer* window, CObject* view, bool isTab);
  // The window of this editor whose focused view takes the keys (the one the keyboard hook
  // names), or null when the keys belong to no window of this editor.
  CWindowRenderer* getKeyWindow();

  // --- keys: a host may deliver the same press twice, once to the editor's X window and once
  // through the view's key call; the second delivery of a press (the same key code from the other
  // source within kKeyEchoSeconds) is recognised here and dropped.
  static constexpr double kKeyEchoSeconds = 0.25;
  // True when this press was already delivered by the other source (and is not to be handled).
  bool isKeyEcho(uint32_t keycode, KeySource source);

  // --- hover, hint, capture and the hit test (mouse routing and views call these)
  // Makes the view (null: nothing) the hovered one: views that leave the chain from it to its
  // root hear "mouse-exit", enabled views that join "mouse-enter", and every ancestor of the new
  // hovered view "mouse-top-exit". A change asked for by a handler of a running change follows it
  // (the latest such request); one that keeps asking stops after a bound, logged.
  long setHoverView(CObject* view);
  // Makes the view the hint view; the status line of the window that draws it (or of the given
  // window, or of the last hint window) shows its hint.
  long setHintView(CObject* view, CWindowRenderer* window);
  void setClickedView(CObject* view);
  void setInterceptingView(CObject* view);
  CViewBasePlacement* getInterceptingView();
  // The view under a desktop point: in the topmost registered window that holds it and is not
  // blocked, at least one pixel inside its root view's inner border; null otherwise.
  CViewBasePlacement* getViewAt(double x, double y, bool isForHint);

  // --- closing and opening
  // Asks the window and every window opened from inside it (registered windows whose root view
  // lies below its root view) through the window closer: the modal root views first, then the
  // others, each group from the newest registration to the oldest. The window goes when all agree.
  long prepareCloseWindow(CWindowRenderer* window);
  // Hands a request to open a window to the window opener (see CWindowOpener::openWindowDelayed).
  long openWindowDelayed(CString const& openerName, CString const& windowTag, CString const& name,
                         CAttributeMap const& windowAttrs,
                         CString const& waitName, bool isShowError);
  // Takes back the request of the window of that full name, if it waits in the window opener
  // (see CWindowOpener::withdraw): its window never comes.
  long withdrawWindow(CString const& windowName);

  // --- the editor's messages: its one message queue, told here of the windows asked for and gone.
  CEditorMessageQueue& getMessageQueue() { return messageQueue; }

  // --- status line: the hint of the hint view (or of the nearest ancestor view with one) becomes
  // the "title" of the status object of the hint window ("." + its root view's
  // "window-status-path"); nothing happens without a hint window or in a window that names no
  // status object.
  long updateWinStatus();

  // --- clock: seconds since the first update (0 then), never decreasing
  void updateTime();

  // --- update timers: the group of each period is created with the first timer of that period
  // and released with its last one (after its own pass when it empties itself during one).
  long addUpdateTimer(CUpdateTimer* timer);
  void removeUpdateTimer(CUpdateTimer* timer);
  // A group that goes (its release) is no longer handed out.
  void forgetTimerGroup(CUpdateTimerGroup* group);
  // While every window of the set is off the screen (its host hid it, other windows cover it
  // all) nothing moves for anyone to see: the groups' system timers stop, and start again as soon
  // as one window can be seen or a new one opens.
  void updateTimersAsleep();
  bool areTimersAsleep() const { return isTimersAsleep; }
  // Rest: once no window of the set has drawn anything and no input has come for
  // kRestAfterSeconds, nothing moves (meters dark, no cursor blinking, nothing scrolling), and the
  // groups faster than kRestPeriodMs tick every kRestPeriodMs instead. A frame that draws, any
  // input or a new window brings back every group's own period at once. A reading, a value or a
  // redraw request that comes while resting is drawn at the next tick, which then wakes the set.
  static constexpr double kRestAfterSeconds = 0.5;
  static constexpr int32_t kRestPeriodMs = 100;
  // A frame of one of the set's windows (from its render timer): whether it drew anything.
  void noteFrame(bool isDrawn);
  // Input or a drawn frame: the groups' own periods from now on.
  void wakeTimers();
  bool areTimersResting() const { return isTimersResting; }

  // --- the event pump of a long operation on the user-interface thread: runs at most maxEvents
  // of the posted work of the calling thread's run loop (the first waited for when isWaitFirst),
  // never nested (a call inside the pump returns true at once), then checks that every editor
  // still has a window whose close is not pending (false: one is closing its last window).
  static bool processApplicationEvents(bool isWaitFirst, int maxEvents);
  // Works out again whether this set has a window that is not closing, for the pumps of other
  // threads; run by the window set's own thread when a window's close becomes pending.
  void refreshOpenWindowState();
  // Whether an event pump runs now (read under the mutex).
  static bool isProcessingEvents();
  // How many window sets are live now (read under the mutex).
  static int getLiveSetCount();
  // The live window sets of the calling thread's editors (this one's among them), for the caller to
  // walk on this thread, where none of them goes meanwhile: another thread's editors are changed by
  // that thread and never walked from here.
  static std::vector<CWindowSharedData*> getSetsOfThisThread();

  // --- mouse buttons: the editor follows one pressed button at a time.
  enum class PressStep { Ignored, GoesOn, LostPress };
  // The button an event stands for: a press records whether it simulates a right click, and the
  // left button's release after such a press is the right button's.
  int32_t takeButtonSource(int32_t button, bool isDown, bool isRightClickSimulated);
  // A release of the held button ends the press and goes on; a release of another one is ignored
  // (and, with no button held, ends the interception). A press with none held is held and goes
  // on; a press while another is held is ignored. A press of the held button means that its
  // release was lost: the press is dropped and LostPress returned, so that the caller cancels the
  // old press and takes this one again.
  PressStep takePress(int32_t button, bool isDown);
  int32_t getPressedButton() const { return pressedButton; }
  // --- the aim of a run of clicks: every press that the window system counts as part of one run
  // (a double click, a triple click) goes where the run's first press went, or nowhere. A press
  // that reaches a view aims at it, and the run's first press keeps that view as the run's own;
  // a view is known by its name and its listener id, so that one built anew under the same name
  // (a list rebuilt, a window opened again) is never taken for it. Typing that begins in a field
  // takes the aim there as well: the press went on into the field it opened (an in-place box over
  // a read-out). The run's own view keeps its aim all the same, so a field that opens elsewhere
  // (the name box of the row that "+" made) never takes the run from it: every later press goes
  // on where it lands on the run's own view or on that field, and each press of a quick run on
  // "+" makes a row of its own. A window of the editor that shows or closes ends the run's aim (a
  // list that made its choice and closed, the window or the list the click opened), and so does
  // a wheel step (what lies under the pointer has moved); a helper window does not (the on-screen
  // keyboard beside the field it types into). A press that reaches no view leaves no aim.
  // A press came, `clickCount` its place in its run: whether it may go on to `view`, where it
  // lands. A first press always may, and begins a run. The aim goes in any case; the press that
  // reaches its view aims again with aimAt.
  bool takeAim(CViewBasePlacement const* view, int32_t clickCount);
  // The press, or the typing it began, went to `view` (null: nowhere).
  void aimAt(CViewBasePlacement* view);
  // Ends the run's aim: its later presses go nowhere.
  void dropAim();

  // --- state as it stands, for the windows, the views and tests
  CHIDInfo& getHIDInfo() { return hidInfo; }
  double getTime() const { return time; }
  bool isClockRunning() const { return isClockStarted; }
  CString const& getClickedViewName() const { return clickedViewName; }
  CString const& getFocusedViewName() const { return focusedViewName; }
  CString const& getFocusedWindowName() const { return focusedWindowName; }
  CString const& getMainAppWindowName() const { return mainAppWindowName; }
  CString const& getPopupOwnerName() const { return popupOwnerName; }
  // The hovered view first, then its ancestors to the root view.
  CStructArray<CString, 32> const& getHoverChain() const { return hoverChain; }
  bool isHoverChanging() const { return isHoverBusy; }
  // Popups opened so far; takePopupNumber counts one more and returns its number (from 1).
  int getPopupCount() const { return popupCounter; }
  int takePopupNumber() { return ++popupCounter; }
  // The registered windows' names, copied under the mutex.
  CStructArray<CString, 32> getWindowNames() const;
  // The registered window of that name, or null.
  CWindowRenderer* getWindowNamed(CString const& name) { return resolveWindow(name); }
  int getTimerGroupCount() const { return timerGroups.getCount(); }
  // The update-timer group of the period, or null.
  CUpdateTimerGroup* findTimerGroup(int32_t period) const;

private:
  // Reaches into the set to stage states that its methods never make (tests only).
  friend struct CWindowSharedDataProbe;

  // Fields, in this order.
  CString clickedViewName;
  CString focusedViewName;
  CString focusedWindowName;
  CMap<int32_t, cptr<CUpdateTimerGroup*>> timerGroups; // not owning: the groups are children
  bool isTimersAsleep = false;
  bool isTimersResting = false;
  double lastActivityTime = -1.0; // the UI clock at the last drawn frame or input; -1: none yet
  CHIDInfo hidInfo;
  CString hintViewName;
  CString hintWindowName;
  CStructArray<CString, 32> hoverChain;
  CString interceptingViewName;
  bool isHoverBusy = false;
  bool isHoverPending = false;
  bool isRightClickSimulated = false;
  bool isFocusBusy = false;
  bool isClockStarted = false;
  int32_t pressedButton = kNoButton;
  // A view of the aim, known by its name and its listener id; empty: none.
  struct CAimedView {
    CString name;
    int32_t listenerId = -1;
    bool is(CViewBasePlacement const* view) const;
  };
  CAimedView aimedView;        // where the run's last press went, or the field it began typing in
  CAimedView runView;          // where the run's first press went
  bool isRunStarting = false;  // the run's first press has not reached its view yet
  CString mainAppWindowName;
  int32_t popupCounter = 0;
  CString popupOwnerName;
  CString popupWindowName;
  CString pendingHoverViewName;
  CString realFocusedWindowName;
  double time = 0.0;
  double startTime = 0.0;
  CStructArray<CString, 32> windowNames; // guarded by WinSharedDatasSync
  CTarget<CWindowCloser*> windowCloser;
  CTarget<CWindowOpener*> windowOpener;

  static CArray<cptr<CWindowSharedData*>, 32> WinSharedDatas;
  static CSyncObject WinSharedDatasSync;
  static bool IsProcessingEvents;

  CWindowRenderer* resolveWindow(CString const& name);
  // Resting or not: every group's system timer takes its own period or the rest period.
  void setTimersResting(bool resting);
  // The period (ms) the group of `period` ticks at now.
  int32_t tickingPeriod(int32_t period) const;
  // Whether a registered window resolves and is not closing (the caller holds the mutex and runs
  // on this set's thread).
  bool hasOpenWindowNow();
  // The check of the pump, under the mutex: this thread's sets are resolved now, other threads'
  // sets answer what their own thread worked out last.
  bool passesPumpCheck();

  // Presses handled lately, for isKeyEcho: a few at a time, the oldest dropped first.
  struct CDeliveredKey {
    uint32_t keycode = 0;
    KeySource source = KeySource::Window;
    double time = 0.0;
  };
  static constexpr int kMaxDeliveredKeys = 16;
  CDeliveredKey deliveredKeys[kMaxDeliveredKeys];
  int deliveredKeyCount = 0;

  uint64_t ownerThread = 0;
  bool hasOpenWindow = false; // guarded by WinSharedDatasSync
  int hoverRepeats = 0;       // deferred hover changes applied in a row
  static constexpr int kMaxHoverRepeats = 64;
  static constexpr int kMaxViewDepth = 100000;
  CEditorMessageQueue messageQueue{*this};
  // The posted continuation of the message queue after a message ended.
  long onShowNextMessage();
  // The window opener's word that a window will not come, for the message queue.
  long onWindowNotOpened(CAttributeMap& params);
};

} // namespace qel
