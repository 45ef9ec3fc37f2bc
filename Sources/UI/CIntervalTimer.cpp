/*
 * Thins the ticks of a bound update timer down to one per interval and sends them on as this
 * object's own "tick". initChilds starts the clock and subscribes to the update timer, whose ticks
 * then arrive in onUpdateTimer. The two createIntervalTimerChild functions build such a timer
 * under an owner and connect its tick to a handler of that owner.
 */
#include "UI/CIntervalTimer.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Platform/Clock.h"
#include "UI/CUpdateTimer.h"

namespace qel {

CObject* CIntervalTimer::create() { return new CIntervalTimer; }

void CIntervalTimer::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("interval"), &handlerEntry<&CIntervalTimer::attrInterval>);
  handlers.regEvent(CString("update-timer"), &handlerEntry<&CIntervalTimer::onUpdateTimer>);
}

long CIntervalTimer::attrInterval(CAttribute& value) {
  double seconds = value.getDouble(0.0);
  // An infinite interval would never pass, and with NaN the comparison in onUpdateTimer would fail
  // and let every frame tick; both are stored as 0.
  interval = std::isfinite(seconds) ? seconds : 0.0;
  return 0;
}

long CIntervalTimer::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The first interval is measured from here; with the field's initial 0.0 the first frame could
  // tick at once.
  lastTickTime = platform::readUIClock();
  updateTimer.bindRequired(this, CString(), CString(), nullptr, CString("update-timer"));
  updateTimer.listen(CString("tick"), CString("update-timer"));
  return 0;
}

long CIntervalTimer::onUpdateTimer() {
  double now = platform::readUIClock();
  if (now - lastTickTime < interval)
    return 0;
  // The time of this frame is taken, not the time the tick was due, so lateness is not made up.
  // With an interval of 0.04 and frames every 0.025, ticks come at 0.05 and 0.10. It is set before
  // sending, so a failed send also waits a full interval.
  lastTickTime = now;
  if (long err = sendEvent(CString("tick"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CIntervalTimer::releaseListeners() {
  updateTimer.reset();
  CObject::releaseListeners();
}

} // namespace qel

namespace qel {

long createIntervalTimerChild(CObject& owner, CString const& name, CAttribute const& interval, CString const& handler,
                              cptr<CObject*>& made) {
  return createIntervalTimerChild(owner, owner.getStringAttribute(CString("interval-timer-tag")), name, interval, handler,
                                  made);
}

long createIntervalTimerChild(CObject& owner, CString const& tag, CString const& name, CAttribute const& interval,
                              CString const& handler, cptr<CObject*>& made) {
  CAttributeMap initial;
  // The interval goes in with the initial attributes, as part of the creation call, so no separate
  // call has to set it afterwards.
  initial[CString("interval")] = interval;
  cptr<CObject*> timer;
  if (long err = owner.createChild<CObject>(timer, tag, name, true, &initial)) {
    // A timer made but not started is no use to anyone.
    if (timer.Ptr)
      timer->release();
    return QEL_PASS_ERROR(err, owner.getFullName());
  }
  owner.listenObject(timer->getFullName(), CString("tick"), handler);
  made = timer;
  return 0;
}

} // namespace qel
