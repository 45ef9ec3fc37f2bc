/*
 * Turns a period in seconds into a run loop timer that sends "tick". Both attributes clamp their
 * value and pass it to setPeriod, which stores it and has initTimer replace the timer; retime does
 * so only while one is installed. The loop calls back through TimerProc into doTick.
 */
#include "Core/CTimer.h"

#include <cmath>
#include <limits>

#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CHandlerEntry.h"
#include "Core/CRootLinks.h"

namespace qel {

CObject* CTimer::create() { return new CTimer; }

void CTimer::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("fps"), &handlerEntry<&CTimer::attrFPS>);
  handlers.regAttr(CString("interval"), &handlerEntry<&CTimer::attrInterval>);
}

long CTimer::setPeriod(double newPeriod) {
  if (std::fabs(newPeriod - period) <= std::numeric_limits<double>::epsilon())
    return 0;
  period = newPeriod;
  if (long err = initTimer())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Clamps to 0.001..1000, so periods run from 1000 s down to 0.001 s: 50 gives 0.02, and 0 gives
// 1000.
long CTimer::attrFPS(CAttribute& value) {
  double fps = value.getDouble(0.0);
  if (!(fps >= 0.001)) // also NaN
    fps = 0.001;
  if (fps > 1000.0)
    fps = 1000.0;
  return setPeriod(1.0 / fps);
}

long CTimer::attrInterval(CAttribute& value) {
  double seconds = value.getDouble(0.0);
  if (!(seconds >= 0.001))
    seconds = 0.001;
  return setPeriod(seconds);
}

long CTimer::initTimer() {
  deinitTimer();
  // A period of zero, a negative one or NaN leaves the timer stopped, without an error.
  if (!(period > 0.0))
    return 0;
  timerProc = &TimerProc;
  platform::CRunLoopRef loop = runLoopOf(this);
  platform::CRunLoop::TimerId id = loop.addTimer(period, &TimerProc, this);
  if (!id)
    return QEL_ERROR(0, getFullName(), "@qelstr_CTimer_initTimer_createTimer Timer creation error %1.", CString::itos<int>(-1));
  // Recorded only once the timer exists, so deinitTimer never removes one that was not added.
  timerLoop = loop;
  timerRef = id;
  installed = true;
  return 0;
}

long CTimer::retime(double seconds) {
  if (std::fabs(seconds - period) <= std::numeric_limits<double>::epsilon())
    return 0;
  period = seconds;
  if (!installed)
    return 0;
  if (long err = initTimer())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CTimer::deinitTimer() {
  if (!installed)
    return;
  timerLoop.removeTimer(timerRef); // waits for a tick under way on the loop's thread
  installed = false;
  timerRef = 0;
  timerLoop.reset();
}

void CTimer::TimerProc(void* timer) {
  CFPUState guard;
  static_cast<CTimer*>(timer)->doTick();
}

void CTimer::doTick() {
  // The callback returns nothing, so a failed send ends here in the log.
  if (long err = sendEvent(CString("tick"), true)) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

void CTimer::releaseListeners() {
  // The timer goes first, so that no tick is sent while the listeners are being released.
  deinitTimer();
  CObject::releaseListeners();
}

} // namespace qel
