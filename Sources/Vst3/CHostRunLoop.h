#pragma once
// The run loop of the user-interface thread while an editor is open in a Linux host: our run-loop
// interface carried by the host's own loop (Steinberg::Linux::IRunLoop, from the plug frame).
// Posted work wakes an eventfd that the host watches; work posted during one of the host's calls
// into the loop runs before that call returns (a few rounds of it). Timers become the host's
// timers (whole milliseconds, at least 1); watched descriptors (the X connection, a chooser's
// pipe) become the host's event handlers. Each registration is an object of its own, so one can
// go without the others.
//
// Its editor hands it to what it makes (the desktop, and the tree through its root's "RunLoop"),
// and it is the current loop of its thread while the editor's calls and its own work run; it is
// also put on top of the thread's stack of current loops when made. Several editors on one thread
// each keep their own loop: when one goes it unregisters everything it registered with the host,
// drops the work still queued and leaves the thread's stack, whatever the order of closing. The host's thread never waits on us: a post from another thread takes a lock only to
// queue, and nothing here blocks in the host's calls.
//
// Made, used and destroyed on the user-interface thread (the host's thread of the editor's
// calls); post and removeTimer from any thread, as the interface says.

#include <memory>
#include <string>

#include "Platform/RunLoop.h"

namespace Steinberg {
namespace Linux {
class IRunLoop;
}
} // namespace Steinberg

namespace qel {

class CHostRunLoop : public platform::CRunLoop {
public:
  // Null with a message when the host's loop is missing or refuses the wake-up descriptor.
  static std::unique_ptr<CHostRunLoop> create(Steinberg::Linux::IRunLoop* hostLoop, std::string& error);
  ~CHostRunLoop() override;

  // The loop's interface, declared as every loop declares it (COwnRunLoop too): on the host's
  // loop each is served through the host's timers and descriptors.
  bool post(TaskFunc func, void* context, int64_t value) override;
  TimerId addTimer(double periodSeconds, TimerFunc func, void* context) override;
  void removeTimer(TimerId id) override;
  bool isLoopThread() const override;
  WatchId addWatch(int fd, WatchFunc func, void* context) override;
  void removeWatch(WatchId id) override;
  int runPending(int maxTasks, double timeoutSeconds) override;

  // What is registered with the host now (for tests): timers and descriptors, the wake-up one
  // included.
  int getTimerCount() const;
  int getWatchCount() const;

  struct CState;

private:
  explicit CHostRunLoop(std::shared_ptr<CState> state);
  // Shared with a call of the host's under way: work it runs may end the loop.
  std::shared_ptr<CState> m_state;
};

} // namespace qel
