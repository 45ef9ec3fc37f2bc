/*
 * Swaps the button's title for a confirmation text and uses a timer child to swap it back.
 * onShowOKTitle saves title and width, overwrites them and starts the timer, whose tick runs
 * onHideOKTitle through the registered event. Both the hide and a failed show go through restore,
 * which relies on the saved strings.
 */
#include "UI/Controls/CButtonOK.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CViewArea.h"

namespace qel {

CObject* CButtonOK::create() { return new CButtonOK; }

void CButtonOK::registerHandlers(CObjectHandlers& handlers) {
  CButton::registerHandlers(handlers);
  handlers.regEvent(CString("hide-ok-title"), &handlerEntry<&CButtonOK::onHideOKTitle>);
  handlers.regEvent(CString("show-ok-title"), &handlerEntry<&CButtonOK::onShowOKTitle>);
}

long CButtonOK::onShowOKTitle() {
  if (isOKTitleShown)
    return 0;
  // Must be read before the writes below, which overwrite both attributes.
  savedTitle = getStringAttribute(CString("title"));
  savedWidth = getStringAttribute(CString("width"));
  double const scale = applyScale(1.0);
  double const width = getViewArea()->TotalRect.width;
  // The laid-out width is divided by the scale to get the attribute's unit: 150 at scale 1.5 is
  // written as 100. A scale of zero writes 0 instead of dividing.
  long err = setAttribute(CString("width"), scale > 0 ? width / scale : 0.0, true);
  if (!err)
    err = setAttribute(CString("title"), getStringAttribute(CString("ok-title")), true);
  if (!err) {
    CAttributeMap timerAttrs;
    timerAttrs[CString("interval")] = getDoubleAttribute(CString("ok-title-timeout"));
    CIntervalTimer* timer = nullptr;
    err = createChild<CIntervalTimer>(timer, getStringAttribute(CString("timer-tag")), CString("ok-wait-timer"), true,
                                      &timerAttrs);
    if (!err) {
      waitTimer.bindRequired(this, timer->getFullName(), CString(), nullptr, CString());
      waitTimer.listen(CString("tick"), CString("hide-ok-title"));
    }
  }
  if (err) {
    // Without a timer nothing would bring the real title back: put it back now, so a later show
    // never saves the OK title as the one to restore.
    if (long undo = restore())
      isError(undo);
    return QEL_PASS_ERROR(err, getFullName());
  }
  isOKTitleShown = true;
  return 0;
}

long CButtonOK::restore() {
  if (long err = setAttribute(CString("title"), savedTitle, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("width"), savedWidth, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButtonOK::onHideOKTitle() {
  // Releasing the timer first keeps it from ticking again after the title is back.
  if (CIntervalTimer* timer = waitTimer.get()) {
    timer->releaseBridged();
    waitTimer.reset();
  }
  if (long err = restore())
    return QEL_PASS_ERROR(err, getFullName());
  isOKTitleShown = false;
  return 0;
}

} // namespace qel
