#include "UI/CUpdateTimer.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CWindowSharedData.h"

namespace qel {

namespace {

// Real numbers of attributes: what is not a finite number reads as 0.
double finiteOrZero(CAttribute& value) {
  double number = value.getDouble(0.0);
  return std::isfinite(number) ? number : 0.0;
}

int32_t roundToMilliseconds(double milliseconds) {
  double rounded = std::round(milliseconds); // halves away from zero
  if (rounded >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (rounded <= double(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return int32_t(rounded);
}

CString const kWindowSetPath("ui.window-shared-data");

} // namespace

// ---------------------------------------------------------------------------------------------
// Update timer

CObject* CUpdateTimer::create() { return new CUpdateTimer; }

void CUpdateTimer::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("fps"), &handlerEntry<&CUpdateTimer::attrFPS>);
  handlers.regAttr(CString("interval"), &handlerEntry<&CUpdateTimer::attrInterval>);
}

long CUpdateTimer::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  orderAsc = getIntAttribute(CString("order-asc"));
  sharedData.bindRequired(this, kWindowSetPath, CString(), nullptr, CString());
  return 0;
}

int32_t CUpdateTimer::periodFromFPS(double fps) {
  if (!(fps >= 0.001)) // also not a number
    fps = 0.001;
  if (fps > 1000.0)
    fps = 1000.0;
  return roundToMilliseconds(1000.0 / fps);
}

int32_t CUpdateTimer::periodFromInterval(double seconds) {
  if (!std::isfinite(seconds))
    seconds = 0.0;
  return roundToMilliseconds(seconds * 1000.0);
}

long CUpdateTimer::attrFPS(CAttribute& value) {
  if (long err = setInterval(periodFromFPS(finiteOrZero(value))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUpdateTimer::attrInterval(CAttribute& value) {
  if (long err = setInterval(periodFromInterval(finiteOrZero(value))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUpdateTimer::setInterval(int32_t milliseconds) {
  if (milliseconds < 2)
    milliseconds = 1;
  if (milliseconds == interval)
    return 0;
  CWindowSharedData* windows = sharedData.get();
  if (windows)
    windows->removeUpdateTimer(this);
  interval = milliseconds;
  if (!windows)
    return QEL_ERROR(0, getFullName(), "@qelstr_CUpdateTimer_setInterval_NoWindowSet Unable to find the window set '%1'.",
                     kWindowSetPath);
  if (long err = windows->addUpdateTimer(this))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CUpdateTimer::tick() {
  if (long err = sendEvent(CString("tick"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CUpdateTimer::releaseListeners() {
  // The window set may have gone first (its tree is released from the last child to the first):
  // then there is nothing to leave.
  if (interval != -1) {
    if (auto* windows = detail::objectAs<CWindowSharedData>(findObjectInternal(kWindowSetPath)))
      windows->removeUpdateTimer(this);
  }
  interval = -1;
  sharedData.reset();
  CObject::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Timer group

CObject* CUpdateTimerGroup::create() { return new CUpdateTimerGroup; }

void CUpdateTimerGroup::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("system-timer-tick"), &handlerEntry<&CUpdateTimerGroup::onSystemTimerTick>);
  handlers.regEvent(CString("release-emptied-group"), &handlerEntry<&CUpdateTimerGroup::onReleaseEmptied>);
}

long CUpdateTimerGroup::onReleaseEmptied() {
  if (getTimerCount() == 0 && !isInPass())
    release(); // nothing of the group is touched after this
  return 0;
}

long CUpdateTimerGroup::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  pendingTimers = nullptr;
  CAttributeMap timerAttrs;
  timerAttrs[CString("interval")] = double(getIntAttribute(CString("interval"))) * 0.001;
  cptr<CTimer*> made;
  if (long err = createChild<CTimer>(made, getStringAttribute(CString("timer-tag")), CString("system-timer"), true, &timerAttrs))
    return QEL_PASS_ERROR(err, getFullName());
  systemTimer.bindRequired(this, CString(".system-timer"), CString(), nullptr, CString());
  systemTimer.listen(CString("tick"), CString("system-timer-tick"));
  return 0;
}

long CUpdateTimerGroup::addUpdateTimer(CUpdateTimer* timer) {
  // Before the first timer whose key is not smaller: the newest of equal keys ticks first.
  int at = 0;
  while (at < timers.getCount() && timers[at]->orderAsc < timer->orderAsc)
    ++at;
  timers.insert(at) = timer;
  return 0;
}

void CUpdateTimerGroup::removeUpdateTimer(CUpdateTimer* timer) {
  timers.remove(cptr<CUpdateTimer*>(timer));
  for (int i = 0; i < passes.getCount(); ++i)
    passes[i]->remove(cptr<CUpdateTimer*>(timer));
}

long CUpdateTimerGroup::onSystemTimerTick() {
  if (timers.getCount() == 0)
    return 0;
  // The pending list of this pass; a nested pass (a pump inside a listener) has its own, and a
  // removal reaches every one of them.
  CArray<cptr<CUpdateTimer*>, 32> pending(timers);
  passes.add(&pending);
  pendingTimers = &pending;
  long err = 0;
  while (pending.getCount() > 0) {
    CUpdateTimer* timer = pending[0];
    pending.erase(0);
    if (pending.getCount() == 0)
      pendingTimers = nullptr;
    err = timer->tick();
    if (err)
      break;
  }
  passes.remove(&pending);
  pendingTimers = passes.getCount() > 0 ? passes[passes.getCount() - 1] : nullptr;
  if (passes.getCount() == 0 && isReleaseAfterPass && timers.getCount() == 0) {
    // Emptied during this pass: released from a later pass of the run loop, never under it.
    CAttributeMap params;
    runEventBridged(getFullName(), CString("release-emptied-group"), params);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CUpdateTimerGroup::releaseListeners() {
  if (auto* windows = detail::objectAs<CWindowSharedData>(parent))
    windows->forgetTimerGroup(this);
  systemTimer.reset();
  CObject::releaseListeners();
}

} // namespace qel
