#pragma once
// The run loop of a thread: work posted from any thread and repeating timers, run by the thread
// that owns the loop. The user-interface thread of a plug-in is the host's; its loop is reached
// through the host's run loop once an editor exists. Tests and programs of our own use
// COwnRunLoop, driven by the thread that owns it. An object that keeps a loop beyond one call
// keeps a CRunLoopRef, never the loop's address, since the loop may go first.

#include <cstdint>
#include <memory>

namespace qel {
namespace platform {

class CRunLoopRef;

class CRunLoop {
public:
  using TaskFunc = void (*)(void* context, int64_t value);
  using TimerFunc = void (*)(void* context);
  using TimerId = int64_t; // 0 is never a valid id
  using WatchFunc = void (*)(void* context, int fd);
  using WatchId = int64_t; // 0 is never a valid id

  CRunLoop();
  virtual ~CRunLoop();
  CRunLoop(CRunLoop const&) = delete;
  CRunLoop& operator=(CRunLoop const&) = delete;

  // Queues a call to run later on the loop's thread; never runs it inside this call and never
  // waits for the loop. Callable from any thread. False when the loop no longer accepts work.
  virtual bool post(TaskFunc func, void* context, int64_t value) = 0;
  // A repeating timer: the first call one period after it is added, then every period. Only on
  // the loop's thread. 0 when it cannot be added.
  virtual TimerId addTimer(double periodSeconds, TimerFunc func, void* context) = 0;
  // Removes a timer: once this returns, its function is not called again. Callable from any
  // thread; off the loop's thread it waits while a call of the timer's function is under way,
  // so a timer's function must not wait for a thread that may be removing that timer.
  virtual void removeTimer(TimerId id) = 0;
  // Whether the calling thread is the loop's thread.
  virtual bool isLoopThread() const = 0;
  // Watches a descriptor: the function is called on a pass of the loop while the descriptor is
  // readable or has hung up (it must read or stop watching, or it is called again). The loop
  // neither owns nor closes the descriptor. Only on the loop's thread; 0 when it cannot be added.
  virtual WatchId addWatch(int fd, WatchFunc func, void* context) = 0;
  // Stops a watch: once this returns, its function is not called again. Only on the loop's thread.
  virtual void removeWatch(WatchId id) = 0;
  // Runs posted work of this loop now, from inside a long operation on the loop's thread (the
  // editor's event pump): at most maxTasks, in posting order, waiting up to timeoutSeconds
  // (negative: without limit) for the first when none is queued. Returns how many ran; a loop
  // that cannot run its work from inside runs none.
  virtual int runPending(int maxTasks, double timeoutSeconds);

  // The loop of the calling thread (null when none is set), and setting it. Each thread keeps a
  // stack of loops: the current one is its top. Setting a loop puts it on top (moved there when it
  // is already on the stack); null empties the stack. A loop leaves every place it holds on the
  // stack of the thread that destroys it, so whatever the order in which loops go, the current
  // loop is always one that lives.
  static CRunLoop* current();
  static void setCurrent(CRunLoop* loop);

  // Makes a loop current for a scope (an editor's calls and the work of its loop), and gives the
  // thread back what it had at the end, also when other loops came and went in between.
  class CCurrentScope {
  public:
    explicit CCurrentScope(CRunLoop* loop);
    ~CCurrentScope();
    CCurrentScope(CCurrentScope const&) = delete;
    CCurrentScope& operator=(CCurrentScope const&) = delete;

  private:
    uint64_t m_token = 0;
  };

  // A reference to this loop for objects that may outlive it.
  CRunLoopRef getRef() const;

protected:
  // Cuts the loop off from its references and takes it off the calling thread's stack of current
  // loops: once this returns no call through a reference reaches the loop, and none is under way.
  // A loop's destructor calls it before its own state goes (the base destructor calls it again,
  // which does nothing). Only on the loop's thread.
  void detachRefs();

private:
  struct CLink;
  std::shared_ptr<CLink> m_link;
  friend class CRunLoopRef;
};

// What an object keeps of a run loop that may go before it does (the host's loop comes and goes
// with each editor): the calls of the loop, made while it lives, and refused or empty once it is
// gone. A removed timer of a gone loop needs nothing more, as the loop took its timers with it.
class CRunLoopRef {
public:
  CRunLoopRef() = default;
  // The loop of the calling thread; empty when the thread has none.
  static CRunLoopRef current();

  // As the loop's own calls; post is false and addTimer 0 when the loop is gone (or the
  // reference empty), and removeTimer then does nothing.
  bool post(CRunLoop::TaskFunc func, void* context, int64_t value) const;
  CRunLoop::TimerId addTimer(double periodSeconds, CRunLoop::TimerFunc func, void* context) const;
  void removeTimer(CRunLoop::TimerId id) const;
  CRunLoop::WatchId addWatch(int fd, CRunLoop::WatchFunc func, void* context) const;
  void removeWatch(CRunLoop::WatchId id) const;
  // Whether the loop still exists.
  bool isAlive() const;
  void reset() { m_link.reset(); }

private:
  explicit CRunLoopRef(std::shared_ptr<CRunLoop::CLink> link) : m_link(std::move(link)) {}
  std::shared_ptr<CRunLoop::CLink> m_link;
  friend class CRunLoop;
};

// A run loop of our own: an eventfd wakes it for posted work, its timers are kept in a list
// (under a lock, as any thread may remove one) and run when due, and its watched descriptors are
// polled with the wake-up descriptor. The clock can be replaced, so tests advance time without sleeping.
class COwnRunLoop : public CRunLoop {
public:
  using ClockFunc = double (*)(void* context); // seconds, monotonic

  // Makes the loop for the calling thread and sets it as that thread's current loop.
  COwnRunLoop();
  // A loop with a clock of the caller's.
  COwnRunLoop(ClockFunc clock, void* clockContext);
  // Detaches its references first, then closes.
  ~COwnRunLoop() override;

  bool post(TaskFunc func, void* context, int64_t value) override;
  TimerId addTimer(double periodSeconds, TimerFunc func, void* context) override;
  void removeTimer(TimerId id) override;
  bool isLoopThread() const override;
  WatchId addWatch(int fd, WatchFunc func, void* context) override;
  void removeWatch(WatchId id) override;
  int runPending(int maxTasks, double timeoutSeconds) override;

  // Runs what is due: the posted work queued before the call, in posting order, then the watched
  // descriptors that are ready (in the order they were added), then the timers whose time has
  // come (each at most once per call, earliest first). Waits up to
  // timeoutSeconds (0: not at all, negative: until something arrives: a post or a ready watched
  // descriptor) when nothing is due.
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
