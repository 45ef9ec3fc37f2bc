#pragma once
// The object that turns one view tree into one window (tag "ui:window-renderer"), the child of a
// window's root view.
//
// What it does:
// - binds itself to its root view (whose "window" it writes), the root view's sector map and the
//   window set "ui.window-shared-data", where it registers the window;
// - draws frames: each tick of ".render-timer" sends "render" (animated views advance), turns the
//   views' redraw requests into dirty sectors, prepares the views of those sectors on the
//   user-interface thread, draws the sectors into their own bitmaps (with its "num-threads"
//   worker threads when at least `workerThreshold` are dirty) and asks the surface to repaint
//   the squares it drew; a window the window system reports off the screen draws no frames;
// - paints: the surface's paint callback arrives as "paint" and copies finished sector bitmaps,
//   whole, to the surface. Painting never draws views and drawing never happens inside a paint.
//
// What it promises:
// - A frame never returns before every worker is idle, also when a worker reports an error or a
//   block is refused on any of its threads (std::bad_alloc, raised on the user-interface thread),
//   so nothing draws into a sector, or reads a view, after the frame that took it.
// - Views are prepared (colour state, `prepareDraw`) only on the user-interface thread, once per
//   frame; the workers only read views while they draw them, each into a sector of its own.
// - The workers live from `init` to the destructor, which joins every one of them before anything
//   else of the renderer goes.
//
// Threads: everything runs on the user-interface thread (the thread of the tree's event bridge,
// checked in `init`) except `renderNextSector` and `renderSector`, which the workers run during a
// frame under the sector map's mutex for the dirty and rendered lists.
//
// The window itself (CWindowRendererWindow.cpp): on "content-ready" it gets a surface from the
// desktop, either embedded in the host's window (the main window, when the root object's
// "ParentWindow" holds the host's window) or a window of its own (popups, helpers, modal windows,
// and a main window without a host), placed by its alignment, a stored position and the screen's
// visible frame, and given up again by `destroyWindow`. The desktop is the one the root object's
// pointer attribute "Desktop" names (each editor its own connection to the display), else the
// process's desktop. A surface destroyed from outside (the host closed its window) raises
// "close-window" once and is never touched again. Popups close when their owner's window moves
// or when they are deactivated; closing goes through the window set's closer and ends in
// "perform-close-window". A window centred over its opener's window (a message, a question) moves
// with that window until the user moves it: it was placed from where that window stood when it
// was asked for, which may not be where the window system finally puts it.
//
// Where a window dropped from a view first opens (one rule, `freePlace`, `leastCostlyPlace` and
// `nearestClearPlace` in CWindowRendererWindow.cpp, for all of them): a list stays whole on its
// opener's screen, moved left or up as far as it would run past an edge, also when its rows widen
// it while it is open; a window the user works in takes a free place on the screen, where it
// covers none of the editor's windows, before it covers anything (an editor being the whole window
// the user sees it in: the host's window around its view in the window manager's frame, title bar
// and host's toolbar included): where its alignment puts it when that is free, else in the
// smallest free part of the screen that holds it; where the screen has none, over only what is
// read (a meter, an empty panel, the blank end of a status line) wherever the screen has such a
// place, never over what takes a click (a control of any editor or window open, an editor's title
// bar with its close button, the host's toolbar) nor the text a status line shows, the fewest
// meters, the least of the windows open, then nearest where its alignment puts it; only where
// every place covers something that takes a click, the fewest of what its opener keeps in sight
// and in reach (the view it names to keep clear, Undo's row, the opener's status text), then of the
// other controls and title bars; never exactly or nearly on another window. The on-screen keyboard leaves its field free, and the
// view its field's owner names ("keyboard-keep-clear-path", a list's "+" and "-"). Questions and
// messages stay centred over what they ask about.
//
// A stored position is the place the user chose: it is written when a window goes only after the
// user dragged it (`noteMovedByUser`), never for a place that the placement, the screen's edges or
// the window manager gave it. A stored place from which the window would cover the row of the
// view that opened it (its button could no longer close it), or stand on another window an editor
// of the process opened (the same window of another editor, its place kept relative to an editor
// elsewhere and both brought onto the screen at its edge), is not used: the window is placed as
// one without, and the stored place stays for an opener elsewhere on the screen.
//
// Pointers here belong to the object tree or the renderer and are kept only while their owners
// live: the root view and its sector map outlive their renderer child.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CThread.h"
#include "Platform/Desktop.h"
#include "Core/CGeometry.h"
#include "UI/CKeyboardHook.h"

namespace qel {

class CObjectEventBridge;
class CSector;
class CSectorMap;
class CUpdateTimer;
class CView;
class CViewBasePlacement;
class CWindowSharedData;

// A thread that sleeps on its wake-up event between pieces of work. `start` marks it busy and
// wakes it; the thread runs `performWork`, keeps its result, clears busy and signals. Whoever
// waits for it (`waitIdle`) sleeps on a condition until then: nobody spins or yields. The busy
// flag and the result live under a mutex, whose release and acquire also carry the worker's
// writes (the sectors it drew) to the thread that sees it idle.
class CWorkerThread : public CThread {
public:
  explicit CWorkerThread(CString const& name) : CThread(name) {}
  // Stops and joins the thread while the derived part still exists.
  ~CWorkerThread() override;

  long execute() override;
  virtual long performWork() = 0;

  void start();
  // Whether the worker is still working; when it is not, `error` receives its last result, which
  // is handed out once. Never waits.
  bool isBusy(long& error);
  // Sleeps until the worker is idle, then hands out its last result as `isBusy` does; false when
  // its work since the last wait was refused a block (std::bad_alloc, which ends that work alone:
  // the thread lives on), which the waiter raises on its own thread.
  [[nodiscard]] bool waitIdle(long& error);
  // How often `start` woke the worker (user-interface thread only).
  int getStartCount() const { return m_startCount; }

private:
  std::mutex m_stateMutex;
  std::condition_variable m_idle;
  bool m_busy = false;
  bool m_refused = false;
  long m_lastError = 0;
  int m_startCount = 0;
};

class CWindowRenderer;

// A render worker: takes and draws sectors of its renderer's frame until none is left.
class CWindowRendererThread : public CWorkerThread {
public:
  explicit CWindowRendererThread(CWindowRenderer* owner) : CWorkerThread(CString("worker-thread")), renderer(owner) {}
  long performWork() override;

  CWindowRenderer* renderer; // not owned: the renderer joins its workers before it goes
};

// The renderer's workers in creation order, owned.
template <class T>
class CWorkerThreadPool {
public:
  int getCount() const { return int(m_workers.size()); }
  T* operator[](int index) const { return m_workers[size_t(index)].get(); }
  void add(std::unique_ptr<T> worker) { m_workers.push_back(std::move(worker)); }
  // Stops every thread, first to last, then deletes the workers, last to first.
  void clear() {
    for (auto& worker : m_workers)
      worker->finishThread();
    while (!m_workers.empty())
      m_workers.pop_back();
  }

private:
  std::vector<std::unique_ptr<T>> m_workers;
};

class CWindowRenderer : public CObject {
public:
  CWindowRenderer();
  ~CWindowRenderer() override;

  // The lifecycle every object of the tree declares (CView's reads alike: the same framework calls).
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initAttrs() override;
  long initChilds() override;
  void performRelease() override;

  virtual long attrOrigin(CAttribute& attribute);

  // Event handlers, in the order of the handler table. Those of input, placement, activation,
  // popups and closing answer nothing yet: they belong to the window's own code.
  virtual long onActivateWindow();
  virtual long onAutoClickTimer();
  virtual long onChangeKeyFocus(CAttributeMap& params);
  virtual long onCloseApp();
  virtual long onCloseWindow();
  virtual long onConstrainWindow();
  virtual long onContentReady();
  virtual long onDeactivateTimer();
  long focusFirstFocusableView();
  virtual long onDeactivateWindow();
  virtual long onFocusLost();
  virtual long onKeyPress(CAttributeMap& params);
  virtual long onKeyRelease(CAttributeMap& params);
  virtual long onMouseButton(CAttributeMap& params);
  virtual long onMouseExit();
  virtual long onMouseMove(CAttributeMap& params);
  virtual long onMouseWheel(CAttributeMap& params);
  virtual long onMouseXButton(CAttributeMap& params);
  virtual long onMoveMouseCursor(CAttributeMap& params);
  // "paint" with "x", "y", "width", "height": the area to repaint in window pixels, y downwards.
  // Runs inside the surface's paint callback.
  virtual long onPaint(CAttributeMap& params);
  virtual long onPerformCloseWindow();
  virtual long onPopupChanged(CAttributeMap& params);
  virtual long onPopupClose();
  virtual long onPopupPositionTimer();
  // Moves a window centred over its opener's window with that window (see CWindowRendererWindow.cpp).
  long followOpenerWindow();
  // Where such a window belongs with its opener's window `reference` where that stands now, kept on
  // that window's screen; false where `reference` shows nowhere.
  bool followedPlace(CWindowRenderer* reference, CPoint& at);
  // How many times such a window asks again for its place, and every how many looks of its watch.
  static constexpr int kFollowAsks = 12;
  static constexpr int kFollowAskEvery = 6;
  virtual long onRenderTimer();
  virtual long onResetAutoClick();
  virtual long onUpdateWindowBounds(CAttributeMap& params);
  virtual long onUpdateWindowOrigin();
  virtual long onWrapAroundMouseCursor();

  // A popup window closes when it loses activation, unless its root view forbids it.
  void handleDeactivation();

  // --- frames
  // One frame (see the header's contract).
  long render();
  long renderCalcUpdates();
  void prepareSector(CPointInt const& index);
  // Takes the most recently dirtied sector that has views to draw and draws it; `isLeft` tells
  // whether more may be left. Any render thread.
  long renderNextSector(bool& isLeft);
  long renderSector(CPointInt const& index, CSector& sector);
  void invalidateSector(CPointInt const& index);

  // --- the window (CWindowRendererWindow.cpp)
  long createWindow();
  long destroyWindow(bool unsubscribeTimers);
  // The root view's laid-out size in pixels.
  void getWindowSize(double& width, double& height) const;
  // The window in which this window's root view was opened, or null; and the last window of
  // that chain (this one when it has no parent window).
  CWindowRenderer* getParentWindow();
  CWindowRenderer* getMainWindow();
  // The desktop this window lives on (see the header's contract), or null.
  platform::CDesktop* getDesktop();

  // --- placement: desktop coordinates, y downwards
  double flipY(double y);
  bool getWindowAndDesktopRect(CRectangle& desktop, CRectangle& window);
  bool getDesktopRectAt(CPoint const& point, CRectangle& desktop);
  bool isBelowWindow(CWindowRenderer* other);
  long updateWindowOrigin();
  // Writes originX and originY to "x" and "y" (without notifying).
  long storeOrigin();
  CPoint getWindowActualOrigin();
  long updateWindowAlignment();
  long placePopupInOpenerWindow();
  // Moves a window that drops below its opener off the status line of the opener's window.
  long keepOpenerStatusLineInSight();
  // Moves a panel that rises over its opener's window off the view it names to keep in sight;
  // `droppedY` is where it dropped below its button before it rose.
  long keepOpenerViewClear(CViewBasePlacement* openerRoot, CRectangle const& openerFrame, CRectangle const& desktop,
                           double droppedY);
  // Moves a window that asks for it ("is-window-clear-of-opener") to where it covers the least of
  // its opener's window.
  long keepOpenerWindowClear();
  // Moves a window dropped from a view to a free place of the screen, where it covers none of the
  // editor's windows, where there is one; else to a place over only what is read (a meter, an
  // empty panel, a status line's blank end), not over what takes a click in any editor or window,
  // where the screen has one; never onto another window (see the definition).
  long keepOpenerControlsClear();
  long updateWindowBounds(bool applyNow);
  long updateWindowBoundsReal();
  long constrainWindowToScreen(bool force);
  // The user dragged the window to a place of their own: it is stored when the window goes.
  void noteMovedByUser() { isMovedByUser = true; }
  void storeWindowPosition();
  long restoreWindowPosition();
  // The rows that the window, at `origin` and kept on its screen, would lie over: bit 0 the row
  // of the view that opened it (in the opener's window), bit 1 the row of the view that opened
  // that window, and so on up the chain of openers.
  uint32_t coveredOpenerRows(CPoint const& origin);
  // The key of the stored position ("winpos-" ...), empty when the window has no position id.
  CString getWindowPositionKey();

  // --- input (CWindowRendererInput.cpp)
  // A blocked window (its own "is-blocked", or its root view's, set by modal blocking) takes no
  // input and its views are never targets.
  bool isBlocked() const;
  // The host delivered a wheel step to the editor (down: a step towards the user). Always true.
  bool handleMouseWheel(bool isDown);
  // Keys that reach the editor: from the window system (to whichever window of the editor holds
  // the window system's keyboard), or from the host's own key delivery to the editor's view. They
  // go to the window of this editor that the keyboard hook names; a press that the other source
  // delivered already is dropped (see CWindowSharedData::isKeyEcho). True when the editor took
  // the key (a window of it holds the hook), false when the key is not the editor's.
  bool handleKeyInput(platform::CKeyInput const& input, KeySource source);
  // Asks the window system for the keyboard for this window (true) or gives it back to where it
  // was (false); a text field does so when it gains or loses the focus.
  void giveKeyboard(bool take);
  // The view with the key focus when it is one of `window`, else null; whether a view of
  // `window` has the key focus; whether a field of it has it for typed text.
  CViewBasePlacement* getFocusedViewIn(CWindowRenderer* window);
  bool hasFocusIn(CWindowRenderer* window);
  bool isTypingIn(CWindowRenderer* window);
  // Whether a press on `target` leaves the key focus where it is: in the modal window, a press on
  // what takes no focus while a view of it that types nothing (a button) has it.
  bool keepsFocusOnPress(CViewBasePlacement* target);
  // A popup is walked and dismissed with keys (arrows, Return, Escape), yet its own window never
  // becomes key and hosts keep the keyboard on their window: the window it was opened from asks
  // for the keyboard while the popup is open, as a field does for typing, and gives it back when
  // the popup closes, unless it held the keyboard before or a field of it has taken it since.
  // A modal window (a question, a message) takes the keyboard the same way, so that Escape reaches
  // it.
  void takeKeysForPopup();
  void returnKeysFromPopup();
  // Takes this window out of the main root view's windows by tag (if it is still the one named
  // there).
  void forgetWindowTag();
  // The window has closed (or its close waits for the event pump to return); its objects are
  // released a while later.
  bool hasClosed() const { return isClosed || isClosePending; }
  // The window system's input as the renderer's events, one table for every backend: the event
  // name (empty: nothing to send) and its parameters. "x" and "y" are the pointer's position
  // when the event is handled.
  static CString translateMouseInput(platform::CMouseInput const& input, CPoint const& pointer, CAttributeMap& params);
  static CString translateKeyInput(platform::CKeyInput const& input, CAttributeMap& params);
  // The editing codes of Ctrl shortcuts; 0 drops the key.
  static int32_t translateKeyCode(int32_t code, bool isCtrl, bool isShift);
  long translateKey(CAttributeMap& params, bool isPress);
  // A press of `button` came while that button was still held: the view that took the held
  // press gets "mouse-cancel" (left button) or "mouse-cancel-r", so that a drag it began ends.
  long cancelLostPress(int32_t button);

  // The root view: the renderer's parent object.
  CObject* getRootView() const { return parent; }
  // The number no other renderer of the process has (the keyboard hook's name for it).
  uint64_t getSerial() const { return serial; }
  int getWorkerCount() const { return workers.getCount(); }
  CWindowRendererThread* getWorker(int index) const { return workers[index]; }

  // Members, in this order.
  CView* rootView = nullptr;
  CSectorMap* sectorMap = nullptr;
  int32_t frameCounter = 0;
  CTarget<CWindowSharedData*> sharedData;
  CObjectEventBridge* eventBridge = nullptr;
  CUpdateTimer* renderTimer = nullptr;
  CUpdateTimer* autoClickTimer = nullptr;
  CUpdateTimer* deactivateTimer = nullptr;
  CString uniqueName;
  bool isMainWindow = false;
  bool isHelperWindow = false;
  bool isPopupWindow = false;
  bool isLocalPopup = false;
  bool isPositionStored = false;
  bool isPositionStoredGlobally = false;
  double requestedX = 0.0;
  double requestedY = 0.0;
  double originX = 0.0;
  double originY = 0.0;
  double actualX = 0.0;
  double actualY = 0.0;
  bool isBoundsPending = false;
  bool isMovedByUser = false;
  std::unique_ptr<platform::CSurface> surface; // the window's own surface, or the embedded one
  uintptr_t hostWindow = 0;                    // the host's window while embedded
  bool isEmbedded = false;
  bool isCreated = false;
  double popupReferenceX = 0.0;
  double popupReferenceY = 0.0;
  // A window centred over its opener's window follows it (followOpenerWindow): its place relative
  // to the opener's window, the place it last asked for, whether it has stood there since, and
  // how many more times it asks again for that place where the window system put it elsewhere.
  bool isFollowingOpener = false;
  double followOffsetX = 0.0;
  double followOffsetY = 0.0;
  double followTargetX = 0.0;
  double followTargetY = 0.0;
  bool isFollowTargetReached = false;
  int followAsksLeft = 0;
  int followTicks = 0;
  bool isClosePending = false;
  bool isPointerMoved = false;
  double autoClickDueTime = 0.0;
  CWorkerThreadPool<CWindowRendererThread> workers;
  // The fewest dirty sectors for which a frame wakes the workers; smaller frames are drawn on the
  // user-interface thread alone. Set from the editor benchmark (scripts/bench-editor.sh, frames
  // of 1 to 8 dirty sectors with and without the description's one worker): one sector is drawn
  // faster alone, two about as fast either way (the rounds' spreads overlap), and from three on
  // the hand-off wins clearly (about a third less time on a quiet machine).
  static constexpr int kWorkerThreshold = 3;
  int getWorkerThreshold() const { return workerThreshold; }
  // The window system says none of the window's pixels can be seen: the render timer draws no
  // frames (the views' requests wait for the first frame after it shows again), and the window
  // set stops its timers once all its windows are off the screen.
  bool isOffScreen() const { return offScreen; }
  void setOffScreen(bool isOff);
  // Frames that drew at least one sector (or found the window still being laid out).
  uint64_t getFramesDrawn() const { return framesDrawn; }
  // Input came: the window set's timers take their own periods again.
  void wakeTimers();

  // What the surface tells the window: paints, input and its destruction from outside.
  class CSurfaceLink : public platform::CSurfaceSink {
  public:
    explicit CSurfaceLink(CWindowRenderer& owner) : renderer(owner) {}
    void onMouse(platform::CMouseInput const& input) override;
    void onEnter(platform::CMouseInput const& input) override;
    void onExit(platform::CMouseInput const& input) override;
    void onKey(platform::CKeyInput const& input) override;
    void onPaint(CRectangleInt const& damage) override;
    void onDestroyed() override;
    void onScreenChanged(bool isOnScreen) override;

  private:
    // Runs an event on the renderer and logs its error: the window system takes no answer.
    void run(CString const& event, CAttributeMap& params);
    CWindowRenderer& renderer;
  };

private:
  // Tests and benchmarks move the threshold through their probe (CWindowRendererProbe).
  friend struct CWindowRendererProbe;
  int workerThreshold = kWorkerThreshold;
  bool offScreen = false;
  uint64_t framesDrawn = 0;

  long createWindowSurface(double width, double height);
  // The view's window renderer (its root view's "window"), or null.
  CWindowRenderer* getViewWindow(CViewBasePlacement* view);
  // The map a view receives: local coordinates and the modifiers.
  void localPosition(CViewBasePlacement* view, double x, double y, CAttributeMap& params);
  // Surfaces are never destroyed inside one of their own calls: one given up there waits here
  // until the renderer goes or gives up the next one.
  void retireSurface();

  uint64_t serial = 0;
  CSurfaceLink surfaceLink{*this};
  std::unique_ptr<platform::CSurface> retiredSurface;
  int surfaceCallDepth = 0;
  bool isDestroyNoticed = false; // "close-window" was raised for a surface destroyed from outside
  bool isClosed = false;
  CString keysLentBy; // a popup's: the window that took the keyboard for it (takeKeysForPopup)
};

} // namespace qel
