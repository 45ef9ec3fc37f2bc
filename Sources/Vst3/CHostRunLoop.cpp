#include "Vst3/CHostRunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Vst3/HostCallGuard.h"
#include "pluginterfaces/gui/iplugview.h"

namespace qel {

using Steinberg::FUnknown;
using Steinberg::kNoInterface;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::uint32;
namespace Linux = Steinberg::Linux;

namespace {

// A host may keep a handler beyond its unregistration (a reference of its own): the handler then
// outlives the loop and only forgets it.
template <class Interface>
class CHandlerBase : public Interface {
public:
  tresult PLUGIN_API queryInterface(TUID const wanted, void** obj) override {
    if (Steinberg::FUnknownPrivate::iidEqual(wanted, FUnknown::iid) ||
        Steinberg::FUnknownPrivate::iidEqual(wanted, Interface::iid)) {
      this->addRef();
      *obj = static_cast<Interface*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++m_refs; }
  uint32 PLUGIN_API release() override {
    uint32 const left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  virtual ~CHandlerBase() = default;

private:
  std::atomic<uint32> m_refs{1};
};

class CFdHandler : public CHandlerBase<Linux::IEventHandler> {
public:
  CFdHandler(CHostRunLoop::CState* owner, platform::CRunLoop::WatchId watch) : state(owner), id(watch) {}
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override;
  CHostRunLoop::CState* state; // null once unregistered (user-interface thread only)
  platform::CRunLoop::WatchId id;
};

class CTimerHandler : public CHandlerBase<Linux::ITimerHandler> {
public:
  CTimerHandler(CHostRunLoop::CState* owner, platform::CRunLoop::TimerId timer) : state(owner), id(timer) {}
  void PLUGIN_API onTimer() override;
  CHostRunLoop::CState* state;
  platform::CRunLoop::TimerId id;
};

constexpr platform::CRunLoop::WatchId WakeWatchId = -1;

} // namespace

struct CHostRunLoop::CState : std::enable_shared_from_this<CHostRunLoop::CState> {
  struct CDepthScope {
    explicit CDepthScope(int& counted) : depth(counted) { ++depth; }
    ~CDepthScope() { --depth; }
    CDepthScope(CDepthScope const&) = delete;
    CDepthScope& operator=(CDepthScope const&) = delete;
    int& depth;
  };
  struct CTask {
    TaskFunc func;
    void* context;
    int64_t value;
  };
  struct CTimer {
    CTimerHandler* handler;
    TimerFunc func;
    void* context;
    bool removed;
  };
  struct CWatch {
    CFdHandler* handler;
    WatchFunc func;
    void* context;
  };

  Linux::IRunLoop* host = nullptr; // one reference held
  std::thread::id owner = std::this_thread::get_id();
  platform::CRunLoop* self = nullptr; // the loop this state belongs to
  int wakeFd = -1;
  CFdHandler* wakeHandler = nullptr;

  std::mutex queueMutex; // guards queue and closed
  std::deque<CTask> queue;
  bool closed = false;

  // Any thread may remove a timer: the table is kept under a lock, and a removal from another
  // thread waits while the timer's function runs (`firing`).
  std::mutex timerMutex;
  std::condition_variable timerDone;
  std::map<TimerId, CTimer> timers;
  TimerId firing = 0;
  TimerId nextTimerId = 1;

  std::map<WatchId, CWatch> watches; // user-interface thread only
  WatchId nextWatchId = 1;
  int depth = 0; // the host's calls into this loop under way (user-interface thread only)

  std::deque<CTask> take(int count) {
    std::deque<CTask> taken;
    std::lock_guard<std::mutex> lock(queueMutex);
    uint64_t drained = 0;
    ssize_t const got = ::read(wakeFd, &drained, sizeof drained);
    (void)got; // EAGAIN when nothing was posted since the last read
    while (count-- > 0 && !queue.empty()) {
      taken.push_back(queue.front());
      queue.pop_front();
    }
    if (!queue.empty()) {
      uint64_t one = 1;
      ssize_t const put = ::write(wakeFd, &one, sizeof one);
      (void)put;
    }
    return taken;
  }

  // Each piece of work runs guarded: one that throws is logged and the rest still run.
  static int run(std::deque<CTask> const& tasks) {
    for (CTask const& task : tasks)
      qelvst3::guardHostCall("a task of the host's run loop", [&] { task.func(task.context, task.value); });
    return int(tasks.size());
  }

  bool hasPosted() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !queue.empty();
  }

  // Work posted while one of the host's calls ran (a timer's tick handed on, the frame it draws,
  // the flush after it) runs before that call returns: the host would call us for it at once
  // anyway, and each of its calls is a pass of its loop, a wake-up of its thread and two system
  // calls on the wake-up descriptor. Taking the work reads the descriptor, so the host is not
  // called for it again. A few rounds at most: work that posts itself again waits for the host's
  // next pass, as before. Only the outermost call drains (`depth`).
  static constexpr int kDrainRounds = 4;
  void runPostedWork() {
    for (int round = 0; round < kDrainRounds && hasPosted(); ++round)
      run(take(1 << 30));
  }

  // The loop's work runs with the loop current, so what it makes for its editor stays on it, also
  // while other editors are open on the same thread.
  void onWatch(WatchId id, int fd) {
    // Work that runs may end the loop (an instance let go while it hears a notice): the state stays.
    std::shared_ptr<CState> const keep = shared_from_this();
    platform::CRunLoop::CCurrentScope scope(self);
    {
      // Counted back also when the work taken throws (a queue that cannot grow).
      CDepthScope inCall(depth);
      if (id == WakeWatchId) {
        run(take(1 << 30));
      } else {
        auto const it = watches.find(id);
        if (it != watches.end())
          qelvst3::guardHostCall("onFDIsSet", [&] { it->second.func(it->second.context, fd); });
      }
    }
    if (depth == 0)
      runPostedWork();
  }

  void onTimer(TimerId id) {
    TimerFunc func = nullptr;
    void* context = nullptr;
    TimerId outer = 0;
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      auto const it = timers.find(id);
      if (it == timers.end() || it->second.removed)
        return;
      func = it->second.func;
      context = it->second.context;
      outer = firing;
      firing = id;
    }
    std::shared_ptr<CState> const keep = shared_from_this(); // as in onWatch
    {
      platform::CRunLoop::CCurrentScope scope(self);
      ++depth;
      qelvst3::guardHostCall("onTimer", [&] { func(context); });
      --depth;
    }
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      firing = outer;
    }
    timerDone.notify_all();
    if (depth == 0) {
      platform::CRunLoop::CCurrentScope scope(self);
      runPostedWork();
    }
  }

  // On the user-interface thread: the host forgets the timer and so do we.
  void unregisterTimer(TimerId id) {
    CTimerHandler* handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      auto const it = timers.find(id);
      if (it == timers.end())
        return;
      handler = it->second.handler;
      timers.erase(it);
    }
    host->unregisterTimer(handler);
    handler->state = nullptr;
    handler->release();
  }

  static void runUnregisterTimer(void* context, int64_t value) { static_cast<CState*>(context)->unregisterTimer(value); }
};

namespace {

// The host's calls: what the loop's own bookkeeping throws (a queue that cannot grow) ends here.
void PLUGIN_API CFdHandler::onFDIsSet(Linux::FileDescriptor fd) {
  qelvst3::guardHostCall("onFDIsSet", [&] {
    if (state)
      state->onWatch(id, fd);
  });
}

void PLUGIN_API CTimerHandler::onTimer() {
  qelvst3::guardHostCall("onTimer", [&] {
    if (state)
      state->onTimer(id);
  });
}

} // namespace

std::unique_ptr<CHostRunLoop> CHostRunLoop::create(Linux::IRunLoop* hostLoop, std::string& error) {
  if (!hostLoop) {
    error = "The host offers no run loop (Linux::IRunLoop) to the editor.";
    return nullptr;
  }
  // What asks for memory is made before the descriptor, the host's reference and the host's
  // handler, so that a refusal (a throw) leaves none of them behind.
  auto state = std::make_shared<CState>();
  CFdHandler* const handler = new CFdHandler(state.get(), WakeWatchId);
  auto dropHandler = [handler] {
    handler->state = nullptr;
    handler->release();
  };
  std::unique_ptr<CHostRunLoop> loop;
  try {
    loop.reset(new CHostRunLoop(state));
  } catch (...) {
    dropHandler();
    throw;
  }
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) {
    error = "Unable to make the editor's wake-up descriptor.";
    loop.reset(); // never started: it lets go of nothing of the host's
    dropHandler();
    return nullptr;
  }
  if (hostLoop->registerEventHandler(handler, state->wakeFd) != kResultOk) {
    error = "The host's run loop refused the editor's wake-up descriptor.";
    loop.reset();
    dropHandler();
    ::close(state->wakeFd);
    return nullptr;
  }
  state->host = hostLoop;
  hostLoop->addRef();
  state->wakeHandler = handler;
  loop->m_state->self = loop.get();
  CRunLoop::setCurrent(loop.get());
  return loop;
}

CHostRunLoop::CHostRunLoop(std::shared_ptr<CState> state) : m_state(std::move(state)) {}

CHostRunLoop::~CHostRunLoop() {
  detachRefs();
  CState& s = *m_state;
  // A loop whose start failed (`create`) holds nothing of the host's and no descriptor.
  if (s.host == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
    s.closed = true;
    s.queue.clear();
  }
  for (auto& entry : s.watches) {
    s.host->unregisterEventHandler(entry.second.handler);
    entry.second.handler->state = nullptr;
    entry.second.handler->release();
  }
  s.watches.clear();
  std::map<TimerId, CState::CTimer> timers;
  {
    std::unique_lock<std::mutex> lock(s.timerMutex);
    // Only this thread runs timers, so none is under way here.
    timers.swap(s.timers);
  }
  for (auto& entry : timers) {
    s.host->unregisterTimer(entry.second.handler);
    entry.second.handler->state = nullptr;
    entry.second.handler->release();
  }
  s.host->unregisterEventHandler(s.wakeHandler);
  s.wakeHandler->state = nullptr;
  s.wakeHandler->release();
  ::close(s.wakeFd);
  s.host->release();
}

bool CHostRunLoop::post(TaskFunc func, void* context, int64_t value) {
  if (!func)
    return false;
  CState& s = *m_state;
  std::lock_guard<std::mutex> lock(s.queueMutex);
  if (s.closed)
    return false;
  s.queue.push_back(CState::CTask{func, context, value});
  uint64_t one = 1;
  ssize_t const put = ::write(s.wakeFd, &one, sizeof one);
  (void)put; // a full counter is still readable, which is all the host needs to see
  return true;
}

CHostRunLoop::TimerId CHostRunLoop::addTimer(double periodSeconds, TimerFunc func, void* context) {
  CState& s = *m_state;
  if (!func || !isLoopThread() || !(periodSeconds > 0.0))
    return 0;
  double const ms = std::round(periodSeconds * 1000.0);
  Linux::TimerInterval const interval = ms < 1.0 ? 1u : (ms > 1.0e9 ? Linux::TimerInterval(1000000000u) : Linux::TimerInterval(ms));
  TimerId id = 0;
  CTimerHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.timerMutex);
    id = s.nextTimerId++;
    handler = new CTimerHandler(&s, id);
    s.timers[id] = CState::CTimer{handler, func, context, false};
  }
  if (s.host->registerTimer(handler, interval) != kResultOk) {
    std::lock_guard<std::mutex> lock(s.timerMutex);
    s.timers.erase(id);
    handler->state = nullptr;
    handler->release();
    return 0;
  }
  return id;
}

void CHostRunLoop::removeTimer(TimerId id) {
  CState& s = *m_state;
  if (isLoopThread()) {
    s.unregisterTimer(id);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(s.timerMutex);
    auto const it = s.timers.find(id);
    if (it == s.timers.end() || it->second.removed)
      return;
    it->second.removed = true;
    s.timerDone.wait(lock, [&s, id] { return s.firing != id; });
  }
  // The host is told on its own thread; until then the timer fires into nothing.
  post(&CState::runUnregisterTimer, &s, id);
}

bool CHostRunLoop::isLoopThread() const { return std::this_thread::get_id() == m_state->owner; }

CHostRunLoop::WatchId CHostRunLoop::addWatch(int fd, WatchFunc func, void* context) {
  CState& s = *m_state;
  if (fd < 0 || !func || !isLoopThread())
    return 0;
  WatchId const id = s.nextWatchId++;
  auto* handler = new CFdHandler(&s, id);
  if (s.host->registerEventHandler(handler, fd) != kResultOk) {
    handler->state = nullptr;
    handler->release();
    return 0;
  }
  s.watches[id] = CState::CWatch{handler, func, context};
  return id;
}

void CHostRunLoop::removeWatch(WatchId id) {
  CState& s = *m_state;
  if (!isLoopThread())
    return;
  auto const it = s.watches.find(id);
  if (it == s.watches.end())
    return;
  CFdHandler* const handler = it->second.handler;
  s.watches.erase(it);
  s.host->unregisterEventHandler(handler);
  handler->state = nullptr;
  handler->release();
}

int CHostRunLoop::runPending(int maxTasks, double timeoutSeconds) {
  CState& s = *m_state;
  if (!isLoopThread() || maxTasks <= 0)
    return 0;
  std::deque<CState::CTask> tasks = s.take(maxTasks);
  if (tasks.empty() && timeoutSeconds != 0.0) {
    pollfd wake{};
    wake.fd = s.wakeFd;
    wake.events = POLLIN;
    int const ms = timeoutSeconds < 0.0 ? -1 : int(std::min(std::ceil(timeoutSeconds * 1000.0), 1.0e9));
    if (::poll(&wake, 1, ms) > 0)
      tasks = s.take(maxTasks);
  }
  CCurrentScope scope(this);
  return CState::run(tasks);
}

int CHostRunLoop::getTimerCount() const {
  std::lock_guard<std::mutex> lock(m_state->timerMutex);
  return int(m_state->timers.size());
}

int CHostRunLoop::getWatchCount() const { return int(m_state->watches.size()) + 1; }

} // namespace qel
