#pragma once
// A small draggable window that shows the progress of a long operation running on the
// user-interface thread: a caption ("current-caption"), a bar for the current step and an
// optional bar for the whole job (views named by "path-current-bar-fill" and
// "path-overall-bar-fill", whose "width" becomes the percentage, "12.3456%"), and optional pause
// and cancel controls. It has no tag of its own: it is the root of the run-time template
// "ui:progress-bar", which the operation opens with `createProgressBar`. The template's controls
// reach the window through its events "pause" and "cancel".
//
// The operation reports with `setCurrentProgress`, which also keeps the editor responsive by
// pumping at most 10 of the application's pending events, and blocks (pumping) while the user has
// paused; it reads `isCancelled` after each report and ends with `close`. When an editor loses its
// last window during a pump the report returns cancelled. The window may be released by an event
// of the pump: a report holds its own handle to the window's shared released flag, and once the
// flag is set it returns without touching the window again; the operation asks the same of its
// handle (`getReleasedFlag`) before it reads the window. A bar view that cannot be found is
// skipped (its reference logs that), never touched.
//
// User-interface thread only; only the released flag is shared with other threads, under its own
// mutex.

#include <atomic>

#include "Core/CPtrKeeper.h"
#include "Core/CSyncObject.h"
#include "Core/CTarget.h"
#include "UI/Controls/CWinDrag.h"

namespace qel {

// A flag shared by the window and whoever holds a handle to it; the last handle frees it.
struct CProgressReleasedFlag {
  std::atomic<int32_t> refCount{0};
  CSyncObject mutex;
  bool isReleased = false;

  void set();
  bool isSet();
};
using CProgressReleasedHandle = CPtrKeeperRef<CProgressReleasedFlag*>;

class CProgressBar : public CWinDrag {
public:
  CProgressBar();
  ~CProgressBar() override;

  static CObject* create();
  // The view handlers plus "pause" and "cancel", for a template's controls.
  static void registerHandlers(CObjectHandlers& handlers);

  // Opens the window from the template "ui:progress-bar" as the child "progress-bar" of the
  // owner, at the position of the owner's window. The out-reference is left as it was when the
  // owner has no window or the template is missing; a window that fails to build is released and
  // the out-reference is null.
  static long createProgressBar(CView* owner, CProgressBar*& result, CString const& title, bool showPause,
                                bool showOverall);

  long setCurrentProgress(double fraction);
  long setOverallProgress(double fraction);
  long setCaption(CString const& text);
  long close();

  long initChilds() override;
  void releaseListeners() override;
  virtual long onCancel();
  virtual long onPause();

  // The window's released flag, for an operation that must know whether the window still exists.
  CProgressReleasedHandle getReleasedFlag() const { return releasedFlag; }
  // The text a bar's "width" takes: the fraction as a percentage with four decimals, rounded half
  // away from zero ("12.3456%", "-0.5000%").
  static CString formatPercent(double fraction);

  // Fields, in this order.
  CProgressReleasedHandle releasedFlag;
  CTarget<CView*> currentBar;
  bool isCancelled = false;
  bool isPaused = false;
  CTarget<CView*> overallBar;

private:
  long setBarWidth(CTarget<CView*>& bar, double fraction);
  // One round of the application's events (waiting for the first with `wait`). False when the
  // window went in it (nothing of it may be touched then) or an editor is closing its last
  // window, which cancels the operation.
  bool pumpEvents(bool wait);
};

} // namespace qel
