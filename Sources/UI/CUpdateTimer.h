#pragma once
// Update timers: everything in the editor that moves by itself ticks through one. An update timer
// (tag "ui:update-timer") raises "tick" every "fps"-th of a second or every "interval" seconds,
// in whole milliseconds, on the user-interface thread. It owns no system timer: the update timers
// of one window set with the same period form one timer group (tag "ui:update-timer-group", a
// child "group-timer" of the window set), which owns one system timer ("core:timer") and at each
// of its ticks ticks its timers in ascending order of their "order-asc" key (among equal keys the
// one added last first). The system timer's tick is always posted through the event bridge, so a
// pass runs from the run loop, never inside the timer's callback.
//
// A pass copes with what its listeners do: a timer removed during the pass does not tick in it,
// one added during it ticks from the next pass, an error stops the pass (the next pass runs in the
// usual order), and a group emptied during its own pass is released after the pass.
//
// User-interface thread only; no locks.

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CTimer.h"

namespace qel {

class CWindowSharedData;
class CUpdateTimerGroup;

class CUpdateTimer : public CObject {
public:
  CUpdateTimer() = default;
  ~CUpdateTimer() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void releaseListeners() override;
  virtual long attrFPS(CAttribute& value);
  virtual long attrInterval(CAttribute& value);

  // Moves the timer into the group of the period (milliseconds; below 2 means 1). The same
  // period changes nothing: the timer keeps its group and its place.
  long setInterval(int32_t milliseconds);
  // Sends "tick" to the listeners (those on this thread run at once).
  long tick();

  // The period of "fps" ticks per second (limited to 0.001 .. 1000; not a number: 0.001) and of
  // "interval" seconds (beyond the 32-bit millisecond range: that range's end; not a number: 0),
  // in whole milliseconds, halves away from zero.
  static int32_t periodFromFPS(double fps);
  static int32_t periodFromInterval(double seconds);

  // Fields, in this order.
  int32_t interval = -1; // milliseconds; -1: in no group
  int32_t orderAsc = 0;

private:
  CTarget<CWindowSharedData*> sharedData;
};

class CUpdateTimerGroup : public CObject {
public:
  CUpdateTimerGroup() = default;
  ~CUpdateTimerGroup() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void releaseListeners() override;
  long addUpdateTimer(CUpdateTimer* timer);
  void removeUpdateTimer(CUpdateTimer* timer);
  int getTimerCount() const { return timers.getCount(); }
  // One pass over the timers (the system timer's "tick", as "system-timer-tick").
  virtual long onSystemTimerTick();
  // A group that became empty in its own pass releases itself on a later pass of the run loop
  // (as "release-emptied-group").
  virtual long onReleaseEmptied();
  // A pass of this group is running.
  bool isInPass() const { return passes.getCount() > 0; }
  // Asks for the group's release once its running pass is over (the window set forgot it).
  void releaseAfterPass() { isReleaseAfterPass = true; }

  // Fields, in this order.
  CTarget<CTimer*> systemTimer;
  CArray<cptr<CUpdateTimer*>, 32> timers;               // tick order; not owning
  CArray<cptr<CUpdateTimer*>, 32>* pendingTimers = nullptr; // the pass's timers not yet ticked

private:
  CArray<CArray<cptr<CUpdateTimer*>, 32>*, 32> passes; // the pending lists of the running passes
  bool isReleaseAfterPass = false;
};

} // namespace qel
