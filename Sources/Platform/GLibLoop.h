#pragma once
// The main loop that a desktop host runs on its main thread even where it offers the plug-in no
// run loop: GLib's default main context, which GTK hosts iterate (and Qt hosts too, through
// Qt's GLib event dispatcher, the default on Linux). Work posted here runs on that thread once
// it is back in its loop, so after the host's call into the plug-in has returned.
//
// It is offered only to a thread that runs the default context at the moment it asks: the thread
// owns the context and is inside a pass of it (a handler of the host's loop called the plug-in),
// so the context is this thread's loop and will be iterated again once the handler returns. A
// thread that holds the context without running it (or calls in before its loop runs) is offered
// none, and `isLoopThread` is false there. The plug-in never loads GLib: only a GLib that the
// host's process has loaded already is used, found by its library name.
//
// Posted work that has not run when the loop goes is taken back from GLib, so nothing of ours is
// called once the loop has gone (nor once the library that holds it is unloaded). Work can also be
// taken back while the loop lives (`takeBackPending`): a host that stopped iterating its context
// would otherwise keep it queued. Timers and watched descriptors are not offered (addTimer and
// addWatch answer 0): the loop carries posted work only.
//
// Made and used on the thread that owns the default context; post from any thread. It may go on
// another thread: each queued call holds the loop's state, so a call that GLib is running then
// finds it whole.

#include <memory>

#include "Platform/RunLoop.h"

namespace qel {
namespace platform {

class CGLibLoop : public CRunLoop {
public:
  // A loop for the calling thread, or null when GLib is not loaded in the process or the calling
  // thread does not own its default main context now.
  static std::unique_ptr<CGLibLoop> ofCallingThread();
  // Takes back the work still queued with GLib, then detaches its references.
  ~CGLibLoop() override;

  bool post(TaskFunc func, void* context, int64_t value) override;
  TimerId addTimer(double periodSeconds, TimerFunc func, void* context) override;
  void removeTimer(TimerId id) override;
  bool isLoopThread() const override;
  WatchId addWatch(int fd, WatchFunc func, void* context) override;
  void removeWatch(WatchId id) override;

  // Takes back every posted call that has not run: none of them will.
  void takeBackPending();
  // How many posted calls wait in GLib's queue now (for tests).
  int getPendingCount() const;

  struct CState;

private:
  explicit CGLibLoop(std::shared_ptr<CState> state);
  std::shared_ptr<CState> m_state;
};

} // namespace platform
} // namespace qel
