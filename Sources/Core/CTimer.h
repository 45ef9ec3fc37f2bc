#pragma once
// An object that sends "tick" at a fixed period from a timer of its thread's run loop. The period
// is set by "fps" (ticks per second) or "interval" (seconds between ticks); a new period restarts
// the timer, whose first tick comes one whole period later. The timer is added on the thread that
// sets the period and may be removed (by a new period or the object's release) on any thread: no
// tick comes after that. The loop may go before the object; its timer goes with it.

#include "Core/CObject.h"
#include "Platform/RunLoop.h"

namespace qel {

class CTimer : public CObject {
public:
  CTimer() = default;
  ~CTimer() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long attrFPS(CAttribute& value);
  virtual long attrInterval(CAttribute& value);
  long initTimer();
  void deinitTimer();
  // A new period (seconds) without starting a stopped timer: a running one restarts with it.
  long retime(double seconds);
  void doTick();
  void releaseListeners() override;

  static void TimerProc(void* timer);

  double getPeriod() const { return period; }
  bool isInstalled() const { return installed; }

  platform::CRunLoop::TimerFunc timerProc = nullptr;
  platform::CRunLoop::TimerId timerRef = 0;
  platform::CRunLoopRef timerLoop;
  double period = 0.0;
  bool installed = false;

private:
  long setPeriod(double newPeriod);
};

} // namespace qel
