/*
 * Drives a progress window for an operation that occupies the user-interface thread. Each report
 * of the current step sets a bar's width and then pumps application events, which is how the
 * window's own buttons get to run. Their handlers only change flags: setCurrentProgress reads
 * isPaused to decide whether to go on waiting, and the operation reads isCancelled. A pumped event
 * may release the window, so releaseListeners sets a separately owned flag that pumpEvents checks
 * before it touches a member again.
 */
#include "UI/Controls/CProgressBar.h"

#include <cmath>
#include <cstdio>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

constexpr int kPumpEvents = 10;

// Whether a pump runs already: a report inside it can pump nothing, and must not wait.
bool isPumpRunning() { return CWindowSharedData::isProcessingEvents(); }

} // namespace

void CProgressReleasedFlag::set() {
  CSyncKeeper lock(mutex);
  isReleased = true;
}

bool CProgressReleasedFlag::isSet() {
  CSyncKeeper lock(mutex);
  return isReleased;
}

CProgressBar::CProgressBar() : releasedFlag(new CProgressReleasedFlag) {}

// The bar references go first, then the handle of the released flag, then the draggable window.
CProgressBar::~CProgressBar() {
  overallBar.reset();
  currentBar.reset();
}

CObject* CProgressBar::create() { return new CProgressBar; }

void CProgressBar::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("cancel"), &handlerEntry<&CProgressBar::onCancel>);
  handlers.regEvent(CString("pause"), &handlerEntry<&CProgressBar::onPause>);
}

CString CProgressBar::formatPercent(double fraction) {
  // Far beyond any progress, but the number must stay a 64-bit integer.
  double scaled = fraction * 100.0 * 10000.0;
  // NaN and infinity have no integer to round to, so both become 0 here; an infinite fraction is
  // not clamped to the limit below.
  if (!std::isfinite(scaled))
    scaled = 0.0;
  scaled = std::fmax(-9.0e15, std::fmin(9.0e15, scaled));
  // The unit is a ten-thousandth of a percent: a fraction of 0.123456 gives 123456, which splits
  // into 12 and 3456.
  long long const n = std::llround(scaled);
  // The sign is printed separately because the whole part can be 0: -0.005 gives n = -5000, whose
  // quotient 0 would lose the minus.
  unsigned long long const magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu.%04llu%%", n < 0 ? "-" : "", magnitude / 10000ULL, magnitude % 10000ULL);
  return CString(text);
}

long CProgressBar::createProgressBar(CView* owner, CProgressBar*& result, CString const& title, bool showPause,
                                     bool showOverall) {
  CString const tag("ui:progress-bar");
  if (!owner || !owner->rootViewTyped)
    return QEL_ERROR(0, CString(), "@qelstr_CProgressBar_createProgressBar_NoOwner Unable to find the window of the owner.");
  cptr<CWindowRenderer*> window;
  if (long err = owner->rootViewTyped->findObjectByAttr<CWindowRenderer>(window, CString("window"), true))
    return QEL_PASS_ERROR(err, CString());
  if (!owner->isTemplateAvailable(tag))
    return QEL_ERROR(0, CString(), "@qelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.", tag);
  CAttributeMap attrs;
  attrs[CString("title")].assignOptimal(title);
  attrs[CString("opener")].assignOptimal(owner->getFullName());
  attrs[CString("window-x")] = window->getDoubleAttribute(CString("actual-x"));
  attrs[CString("window-y")] = window->getDoubleAttribute(CString("actual-y"));
  attrs[CString("do-show-overall-progress")] = showOverall ? 1 : 0;
  attrs[CString("do-show-pause-button")] = showPause ? 1 : 0;
  result = nullptr;
  CProgressBar* made = nullptr;
  if (long err = owner->createChild<CProgressBar>(made, tag, CString("progress-bar"), true, &attrs)) {
    // A window that could not be built is not left half made under the owner.
    if (made)
      made->release();
    return QEL_PASS_ERROR(err, CString());
  }
  result = made;
  return 0;
}

long CProgressBar::initChilds() {
  if (long err = CWinDrag::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  isCancelled = false;
  isPaused = false;
  currentBar.bindRequired(this, CString(), CString(), nullptr, CString("path-current-bar-fill"));
  overallBar.bindRequired(this, CString(), CString(), nullptr, CString("path-overall-bar-fill"));
  return 0;
}

long CProgressBar::setBarWidth(CTarget<CView*>& bar, double fraction) {
  CView* view = bar.get();
  if (!view)
    return 0;
  if (long err = view->setAttribute(CString("width"), formatPercent(fraction), true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CProgressBar::setCurrentProgress(double fraction) {
  if (long err = setBarWidth(currentBar, fraction))
    return err;
  // While paused the events are waited for, until "pause" again or "cancel"; else one round runs.
  while (isPaused) {
    // The event that ends the pause would have to come through the outer pump, which cannot
    // continue until this report returns. When pumpEvents gives false, the loop is left without
    // another look at isPaused, since the window may be gone.
    if (isPumpRunning() || !pumpEvents(true))
      return 0;
  }
  // The result can be ignored because no member is read after this call.
  pumpEvents(false);
  return 0;
}

bool CProgressBar::pumpEvents(bool wait) {
  // The pump may release this window: from then on only the own handle is read.
  CProgressReleasedHandle const released = releasedFlag;
  bool const open = CWindowSharedData::processApplicationEvents(wait, kPumpEvents);
  // Tested before `open`, because the branch for a closing editor writes members.
  if (released->isSet())
    return false;
  if (!open) {
    isCancelled = true;
    isPaused = false;
    return false;
  }
  return true;
}

long CProgressBar::setOverallProgress(double fraction) { return setBarWidth(overallBar, fraction); }

long CProgressBar::setCaption(CString const& text) {
  if (long err = setAttribute(CString("current-caption"), text, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CProgressBar::close() {
  if (long err = runEvent(CString("close-window")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Clearing the pause as well lets a report that is waiting in setCurrentProgress leave its loop;
// otherwise cancelling a paused operation would leave it blocked.
long CProgressBar::onCancel() {
  isCancelled = true;
  isPaused = false;
  return 0;
}

// One event both pauses and resumes, so an even number of them within one pump leaves the state as
// it was.
long CProgressBar::onPause() {
  isPaused = !isPaused;
  return 0;
}

void CProgressBar::releaseListeners() {
  // Set before the base class lets go of its part, so a pumpEvents still on the call stack finds
  // the flag set when control comes back to it.
  if (releasedFlag.Ptr)
    releasedFlag->set();
  CWinDrag::releaseListeners();
}

} // namespace qel
