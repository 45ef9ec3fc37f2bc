#pragma once
// The run loop of a Linux host as the editor meets it: a plug frame that answers for
// Linux::IRunLoop, which polls the registered descriptors and runs the registered timers on the
// calling thread, as a host's event loop does. What is registered stays visible, so tests see
// that an editor leaves nothing behind. `withRunLoop` false makes a frame of a host without one.

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace qelvst3test {

class CHostRunLoopStandIn : public Steinberg::Linux::IRunLoop {
public:
  using FUnknown = Steinberg::FUnknown;
  using tresult = Steinberg::tresult;

  tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override {
    if (!handler || fd < 0)
      return Steinberg::kInvalidArgument;
    handler->addRef();
    fds.push_back(Fd{handler, fd});
    return Steinberg::kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override {
    bool found = false;
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].handler == handler) {
        handler->release();
        fds.erase(fds.begin() + long(i));
        found = true;
      } else {
        ++i;
      }
    }
    return found ? Steinberg::kResultOk : Steinberg::kInvalidArgument;
  }
  tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override {
    if (!handler || ms == 0)
      return Steinberg::kInvalidArgument;
    handler->addRef();
    timers.push_back(Timer{handler, ms, now() + double(ms) / 1000.0});
    intervals.push_back(ms);
    return Steinberg::kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
    auto const it = std::find_if(timers.begin(), timers.end(), [handler](Timer const& t) { return t.handler == handler; });
    if (it == timers.end())
      return Steinberg::kInvalidArgument;
    it->handler->release();
    timers.erase(it);
    return Steinberg::kResultOk;
  }
  tresult PLUGIN_API queryInterface(Steinberg::TUID const wanted, void** obj) override {
    if (Steinberg::FUnknownPrivate::iidEqual(wanted, FUnknown::iid) ||
        Steinberg::FUnknownPrivate::iidEqual(wanted, Steinberg::Linux::IRunLoop::iid)) {
      *obj = this;
      addRef();
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return Steinberg::uint32(++refs); }
  Steinberg::uint32 PLUGIN_API release() override { return Steinberg::uint32(--refs); }

  // One pass: waits up to `seconds` for a descriptor or the next timer, then calls the handlers
  // of the ready descriptors and of the due timers. Returns the number of calls.
  int runOnce(double seconds) {
    double const start = now();
    double wait = seconds;
    for (Timer const& t : timers)
      wait = std::min(wait, std::max(0.0, t.due - start));
    std::vector<pollfd> polled;
    for (Fd const& f : fds)
      polled.push_back(pollfd{f.fd, POLLIN, 0});
    // Rounded up, as a host's loop does: rounded to the nearest, a timer due in under half a
    // millisecond made polls of no wait until it was due, a spin charged to the plug-in.
    int const ready = ::poll(polled.data(), polled.size(), int(std::ceil(wait * 1000.0)));
    int calls = 0;
    std::vector<Fd> const snapshot = fds;
    for (size_t i = 0; ready > 0 && i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      // A handler unregistered by an earlier call is not called.
      Fd const f = snapshot[i];
      if (std::none_of(fds.begin(), fds.end(), [&f](Fd const& g) { return g.handler == f.handler && g.fd == f.fd; }))
        continue;
      double const before = callSeconds ? threadSeconds() : 0.0;
      f.handler->onFDIsSet(f.fd);
      if (callSeconds)
        callSeconds->push_back(threadSeconds() - before);
      ++calls;
    }
    double const at = now();
    std::vector<Steinberg::Linux::ITimerHandler*> due;
    for (Timer& t : timers) {
      if (t.due <= at) {
        due.push_back(t.handler);
        t.due = at + double(t.ms) / 1000.0;
      }
    }
    for (auto* handler : due) {
      if (std::none_of(timers.begin(), timers.end(), [handler](Timer const& t) { return t.handler == handler; }))
        continue;
      double const before = callSeconds ? threadSeconds() : 0.0;
      handler->onTimer();
      if (callSeconds)
        callSeconds->push_back(threadSeconds() - before);
      ++calls;
    }
    return calls;
  }
  // Runs passes until no registered descriptor has anything left to read and `settled` holds, at
  // two looks in a row 50 ms apart, for at most about `seconds` (a bound, not a measure): what a
  // test does next meets the plug-in done with all that its descriptors had brought (the input a
  // display server handed out before, once the test has synchronised with that server).
  template <class Settled>
  bool runUntilQuiet(Settled settled, double seconds = 10.0) {
    int quiet = 0;
    for (int i = 0; i < int(seconds / 0.05) && quiet < 2; ++i) {
      runFor(0.05);
      std::vector<pollfd> polled;
      for (Fd const& f : fds)
        polled.push_back(pollfd{f.fd, POLLIN, 0});
      quiet = ::poll(polled.data(), polled.size(), 0) == 0 && settled() ? quiet + 1 : 0;
    }
    return quiet >= 2;
  }
  // Runs passes for the seconds given.
  void runFor(double seconds) {
    double const end = now() + seconds;
    for (double left = seconds; left > 0.0; left = end - now())
      runOnce(std::min(left, 0.05));
  }
  // Processor time of the calling thread.
  static double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  }

  struct Fd {
    Steinberg::Linux::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    Steinberg::Linux::ITimerHandler* handler;
    Steinberg::Linux::TimerInterval ms;
    double due;
  };
  std::vector<Fd> fds;
  std::vector<Timer> timers;
  std::vector<Steinberg::Linux::TimerInterval> intervals; // every registration's milliseconds
  // When set, the processor time of every handler call is appended (a host's cost of the plug-in).
  std::vector<double>* callSeconds = nullptr;
  int refs = 1;
};

// A host's plug frame: it hands out its run loop when it has one and records resize requests.
class CPlugFrameStandIn : public Steinberg::IPlugFrame {
public:
  explicit CPlugFrameStandIn(bool withRunLoop = true) : hasRunLoop(withRunLoop) {}
  Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override {
    ++resizeRequests;
    return Steinberg::kResultOk;
  }
  Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const wanted, void** obj) override {
    if (Steinberg::FUnknownPrivate::iidEqual(wanted, Steinberg::FUnknown::iid) ||
        Steinberg::FUnknownPrivate::iidEqual(wanted, Steinberg::IPlugFrame::iid)) {
      *obj = this;
      return Steinberg::kResultOk;
    }
    if (hasRunLoop && Steinberg::FUnknownPrivate::iidEqual(wanted, Steinberg::Linux::IRunLoop::iid))
      return loop.queryInterface(wanted, obj);
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

  CHostRunLoopStandIn loop;
  bool hasRunLoop;
  int resizeRequests = 0;
};

} // namespace qelvst3test
