#pragma once
// An interval timer (tag "ui:interval-timer") raises "tick" at most once per "interval" seconds,
// checked at each tick of the update timer that "update-timer" names (usually its own child ticking
// at the editor's frame rate): a tick comes on the first frame at or after the interval has passed
// since the last tick, or since the timer's children were built. The interval is a lower bound,
// quantised to the frame period; lateness never turns into catch-up ticks. Time is the user
// interface's clock (platform::readUIClock).
//
// User-interface thread only; no locks.

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qel {

class CUpdateTimer;

class CIntervalTimer : public CObject {
public:
  CIntervalTimer() = default;
  ~CIntervalTimer() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long initChilds() override;
  void releaseListeners() override;
  // Seconds; what is not a finite number gives 0 (a tick at every frame).
  virtual long attrInterval(CAttribute& value);
  virtual long onUpdateTimer();

  // Fields, in this order.
  double interval = 0.0;
  double lastTickTime = 0.0;
  CTarget<CUpdateTimer*> updateTimer;
};

// Makes `owner` a child interval timer named `name`, of the class its attribute
// "interval-timer-tag" names (`tag` when given: an owner whose description may leave the
// attribute out passes the tag it defaults to), with the interval `interval` (seconds, as the
// attribute takes it), and subscribes `owner` to its "tick" with the handler `handler`. A timer
// that fails to start is released; `made` holds the timer on success only.
long createIntervalTimerChild(CObject& owner, CString const& name, CAttribute const& interval, CString const& handler,
                              cptr<CObject*>& made);
long createIntervalTimerChild(CObject& owner, CString const& tag, CString const& name, CAttribute const& interval,
                              CString const& handler, cptr<CObject*>& made);

} // namespace qel
