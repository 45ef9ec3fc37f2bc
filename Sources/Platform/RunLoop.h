#pragma once
// The run loop of a thread: work posted from any thread and repeating timers, run by the thread
// that owns the loop. The user-interface thread of a plug-in is the host's; its loop is reached
// through the host's run loop once an editor exists. Tests and programs of our own use
// COwnRunLoop, driven by the thread that owns it.

#include <cstdint>

namespace qel {
namespace platform {

class CRunLoop {
public:
  using TaskFunc = void (*)(void* context, int64_t value);
  using TimerFunc = void (*)(void* context);
  using TimerId = int64_t; // 0 is never a valid id

  virtual ~CRunLoop() = default;

  // Queues a call to run later on the loop's thread; never runs it inside this call and never
  // waits for the loop. Callable from any thread. False when the loop no longer accepts work.
  virtual bool post(TaskFunc func, void* context, int64_t value) = 0;
  // A repeating timer: the first call one period after it is added, then every period. Only on
  // the loop's thread. 0 when it cannot be added.
  virtual TimerId addTimer(double periodSeconds, TimerFunc func, void* context) = 0;
  // Removes a timer; its function is not called afterwards. Only on the loop's thread.
  virtual void removeTimer(TimerId id) = 0;
  // Whether the calling thread is the loop's thread.
  virtual bool isLoopThread() const = 0;

  // The loop of the calling thread (null when none is set), and setting it.
  static CRunLoop* current();
  static void setCurrent(CRunLoop* loop);
};

// A run loop of our own: an eventfd wakes it for posted work, and its timers are kept in a list
// and run when due. The clock can be replaced, so tests advance time without sleeping.
class COwnRunLoop : public CRunLoop {
public:
  using ClockFunc = double (*)(void* context); // seconds, monotonic

  // Makes the loop for the calling thread and sets it as that thread's current loop.
  COwnRunLoop();
  // A loop with a clock of the caller's.
  COwnRunLoop(ClockFunc clock, void* clockContext);
  ~COwnRunLoop() override;
  COwnRunLoop(COwnRunLoop const&) = delete;
  COwnRunLoop& operator=(COwnRunLoop const&) = delete;

  bool post(TaskFunc func, void* context, int64_t value) override;
  TimerId addTimer(double periodSeconds, TimerFunc func, void* context) override;
  void removeTimer(TimerId id) override;
  bool isLoopThread() const override;

  // Runs what is due: the posted work queued before the call, in posting order, then the timers
  // whose time has come (each at most once per call, earliest first). Waits up to
  // timeoutSeconds (0: not at all, negative: until something arrives) when nothing is due.
  // Returns the number of calls made.
  int runOnce(double timeoutSeconds);
  // Runs posted work and due timers until none is left (timers fire at most once each).
  int runUntilIdle();
  // The seconds until the next timer is due (negative when there is none).
  double nextTimerIn() const;
  // The descriptor that becomes readable when work is posted (for a host's loop to watch).
  int getWakeDescriptor() const;
  // Stops taking work: later posts return false and work still queued is dropped, not run.
  // The destructor begins with this. Only on the loop's thread.
  void close();

private:
  struct CState;
  CState* m_state;
};

} // namespace platform
} // namespace qel
