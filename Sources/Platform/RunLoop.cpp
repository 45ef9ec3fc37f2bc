#include "Platform/RunLoop.h"

#include "Platform/Thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {
namespace platform {

namespace {

// The calling thread's stack of current loops, its top the current one. Each place carries a
// token, so a scope takes off exactly the place it put on, whatever happened above it. The stack
// is a plain array made once per thread and released when the thread ends: a thread's loops are
// few and it never allocates again. When it is full the bottom place gives way.
struct CCurrentEntry {
  CRunLoop* loop;
  uint64_t token;
};

struct CCurrentStack {
  static constexpr int Capacity = 32;
  CCurrentEntry entries[Capacity];
  int count;
  uint64_t nextToken;

  CRunLoop* top() const { return count > 0 ? entries[count - 1].loop : nullptr; }

  uint64_t push(CRunLoop* loop) {
    if (count == Capacity)
      eraseAt(0);
    entries[count++] = CCurrentEntry{loop, ++nextToken};
    return nextToken;
  }

  void eraseAt(int at) {
    for (int i = at; i + 1 < count; ++i)
      entries[i] = entries[i + 1];
    --count;
  }

  void removeToken(uint64_t token) {
    for (int i = count; i-- > 0;) {
      if (entries[i].token == token) {
        eraseAt(i);
        return;
      }
    }
  }

  void removeLoop(CRunLoop const* loop) {
    for (int i = count; i-- > 0;) {
      if (entries[i].loop == loop)
        eraseAt(i);
    }
  }

  void clear() { count = 0; }
};

// Made the first time a thread puts a loop on; released when the thread ends.
CThreadSlot& currentLoopsSlot() {
  static CThreadSlot slot([](void* stack) { delete static_cast<CCurrentStack*>(stack); });
  return slot;
}

// The calling thread's stack, or null when it never had one.
CCurrentStack* findCurrentLoops() { return static_cast<CCurrentStack*>(currentLoopsSlot().get()); }

// The calling thread's stack, made when missing; null only when the system refuses.
CCurrentStack* currentLoops() {
  CThreadSlot& slot = currentLoopsSlot();
  if (auto* stack = static_cast<CCurrentStack*>(slot.get()))
    return stack;
  auto* stack = new CCurrentStack{};
  if (!slot.set(stack)) {
    delete stack;
    return nullptr;
  }
  return stack;
}

// A pass of runUntilIdle that still finds work is followed by another; a task that posts itself
// again every time would never let the loop become idle, so the passes stop here.
constexpr int MaxIdlePasses = 10000;

// Waits longer than this are treated as "for ever" by the descriptor wait.
constexpr double MaxWaitSeconds = 1.0e8;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

} // namespace

CRunLoop* CRunLoop::current() {
  CCurrentStack const* stack = findCurrentLoops();
  return stack ? stack->top() : nullptr;
}

void CRunLoop::setCurrent(CRunLoop* loop) {
  if (!loop) {
    if (CCurrentStack* stack = findCurrentLoops())
      stack->clear();
    return;
  }
  if (CCurrentStack* stack = currentLoops()) {
    stack->removeLoop(loop);
    stack->push(loop);
  }
}

CRunLoop::CCurrentScope::CCurrentScope(CRunLoop* loop) : m_token(0) {
  if (CCurrentStack* stack = loop ? currentLoops() : nullptr)
    m_token = stack->push(loop);
}

CRunLoop::CCurrentScope::~CCurrentScope() {
  if (CCurrentStack* stack = m_token ? findCurrentLoops() : nullptr)
    stack->removeToken(m_token);
}

// Shared by a loop and its references. A call through a reference counts itself in while it
// uses the loop; the loop, going, clears its address (later calls see it gone at once) and waits
// until the calls under way have left. The lock is held only to count, never during a call, so
// calls never wait for each other (a removal waiting for a timer's function does not hold up a
// post made by that function).
struct CRunLoop::CLink {
  std::mutex sync;
  std::condition_variable idle;
  CRunLoop* loop = nullptr;
  int calls = 0;

  // The loop while a call uses it, or null when it is gone.
  class CUse {
  public:
    explicit CUse(std::shared_ptr<CLink> const& link) : m_link(link.get()) {
      if (!m_link)
        return;
      std::lock_guard<std::mutex> lock(m_link->sync);
      m_loop = m_link->loop;
      if (m_loop)
        ++m_link->calls;
    }
    ~CUse() {
      if (!m_loop)
        return;
      std::lock_guard<std::mutex> lock(m_link->sync);
      if (--m_link->calls == 0)
        m_link->idle.notify_all();
    }
    CUse(CUse const&) = delete;
    CUse& operator=(CUse const&) = delete;
    CRunLoop* loop() const { return m_loop; }

  private:
    CLink* m_link;
    CRunLoop* m_loop = nullptr;
  };
};

CRunLoop::CRunLoop() : m_link(std::make_shared<CLink>()) { m_link->loop = this; }

CRunLoop::~CRunLoop() { detachRefs(); }

void CRunLoop::detachRefs() {
  // Only the ending thread's stack is looked at; a loop made current on another thread is taken
  // off there by its scope.
  if (CCurrentStack* stack = findCurrentLoops())
    stack->removeLoop(this);
  std::unique_lock<std::mutex> lock(m_link->sync);
  m_link->loop = nullptr;
  m_link->idle.wait(lock, [this] { return m_link->calls == 0; });
}

int CRunLoop::runPending(int, double) { return 0; }

CRunLoopRef CRunLoop::getRef() const { return CRunLoopRef(m_link); }

CRunLoopRef CRunLoopRef::current() {
  CRunLoop* loop = CRunLoop::current();
  return loop ? loop->getRef() : CRunLoopRef();
}

bool CRunLoopRef::post(CRunLoop::TaskFunc func, void* context, int64_t value) const {
  CRunLoop::CLink::CUse use(m_link);
  return use.loop() && use.loop()->post(func, context, value);
}

CRunLoop::TimerId CRunLoopRef::addTimer(double periodSeconds, CRunLoop::TimerFunc func, void* context) const {
  CRunLoop::CLink::CUse use(m_link);
  return use.loop() ? use.loop()->addTimer(periodSeconds, func, context) : 0;
}

void CRunLoopRef::removeTimer(CRunLoop::TimerId id) const {
  CRunLoop::CLink::CUse use(m_link);
  if (use.loop())
    use.loop()->removeTimer(id);
}

CRunLoop::WatchId CRunLoopRef::addWatch(int fd, CRunLoop::WatchFunc func, void* context) const {
  CRunLoop::CLink::CUse use(m_link);
  return use.loop() ? use.loop()->addWatch(fd, func, context) : 0;
}

void CRunLoopRef::removeWatch(CRunLoop::WatchId id) const {
  CRunLoop::CLink::CUse use(m_link);
  if (use.loop())
    use.loop()->removeWatch(id);
}

bool CRunLoopRef::isAlive() const { return CRunLoop::CLink::CUse(m_link).loop() != nullptr; }

struct COwnRunLoop::CState {
  struct CTask {
    TaskFunc func;
    void* context;
    int64_t value;
  };
  struct CTimer {
    TimerId id;
    double period;
    double due;
    TimerFunc func;
    void* context;
  };

  std::thread::id owner = std::this_thread::get_id();
  ClockFunc clock = nullptr; // null: the monotonic clock of the system
  void* clockContext = nullptr;
  int wakeFd = -1;

  std::mutex queueMutex; // guards queue and closed, and orders writes to wakeFd with them
  std::deque<CTask> queue;
  bool closed = false;

  // The timers are added and run by the owning thread; any thread may remove one, so they are
  // kept under a lock, and a removal from another thread waits on `timerDone` while the timer's
  // function is being called (`firing`).
  std::mutex timerMutex;
  std::condition_variable timerDone;
  std::vector<CTimer> timers; // ordered by due time; equal due times in the order they were set
  TimerId firing = 0;
  TimerId nextTimerId = 1; // only the owning thread

  // Watched descriptors: added, removed and run by the owning thread only.
  struct CWatch {
    WatchId id;
    int fd;
    WatchFunc func;
    void* context;
  };
  std::vector<CWatch> watches;
  WatchId nextWatchId = 1;

  double now() const { return clock ? clock(clockContext) : monotonicSeconds(); }

  void insertTimer(CTimer const& timer) {
    auto at = std::upper_bound(timers.begin(), timers.end(), timer.due,
                               [](double due, CTimer const& t) { return due < t.due; });
    timers.insert(at, timer);
  }

  std::vector<CTimer>::iterator findTimer(TimerId id) {
    return std::find_if(timers.begin(), timers.end(), [id](CTimer const& t) { return t.id == id; });
  }

  // Takes the posted work present now and clears the wake-up, both under the lock, so that the
  // descriptor stays readable exactly while work is waiting.
  std::deque<CTask> takeQueue() {
    std::deque<CTask> taken;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (wakeFd >= 0) {
      uint64_t count = 0;
      ssize_t got = ::read(wakeFd, &count, sizeof count);
      (void)got; // EAGAIN when nothing was posted since the last drain
    }
    taken.swap(queue);
    return taken;
  }

  // Takes at most `count` tasks from the front of the queue; the wake-up stays set while work is
  // left.
  std::deque<CTask> takeFront(int count) {
    std::deque<CTask> taken;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (wakeFd >= 0) {
      uint64_t drained = 0;
      ssize_t got = ::read(wakeFd, &drained, sizeof drained);
      (void)got;
    }
    while (count-- > 0 && !queue.empty()) {
      taken.push_back(queue.front());
      queue.pop_front();
    }
    if (!queue.empty() && wakeFd >= 0) {
      uint64_t one = 1;
      ssize_t put = ::write(wakeFd, &one, sizeof one);
      (void)put;
    }
    return taken;
  }

  // One pass: the work queued before it, then the timers due at `when`, each at most once.
  int runPass(double when) {
    int calls = 0;
    std::deque<CTask> tasks = takeQueue();
    for (CTask const& task : tasks) {
      task.func(task.context, task.value);
      ++calls;
    }
    calls += runReadyWatches();

    // The timers due now, earliest first. Each is looked up again before its call, because an
    // earlier callback (or another thread) may have removed it; timers added during the pass are
    // not in the list.
    std::vector<TimerId> due;
    {
      std::lock_guard<std::mutex> lock(timerMutex);
      for (CTimer const& timer : timers) {
        if (timer.due > when)
          break;
        due.push_back(timer.id);
      }
    }
    for (TimerId id : due) {
      TimerFunc func = nullptr;
      void* context = nullptr;
      TimerId outer = 0; // the timer of a function that runs the loop itself, if any
      {
        std::lock_guard<std::mutex> lock(timerMutex);
        auto it = findTimer(id);
        if (it == timers.end())
          continue;
        CTimer timer = *it;
        timers.erase(it);
        // The next tick stays on the timer's grid; ticks the loop was too late for are skipped.
        double next = timer.due + timer.period;
        if (next <= when) {
          next += std::floor((when - next) / timer.period) * timer.period + timer.period;
          while (next <= when)
            next += timer.period;
        }
        timer.due = next;
        insertTimer(timer);
        func = timer.func;
        context = timer.context;
        outer = firing;
        firing = id;
      }
      func(context);
      {
        std::lock_guard<std::mutex> lock(timerMutex);
        firing = outer;
      }
      timerDone.notify_all();
      ++calls;
    }
    return calls;
  }

  // The watches whose descriptors are ready now, called in the order they were added. Each is
  // looked up again before its call, as an earlier one may have removed it.
  int runReadyWatches() {
    if (watches.empty())
      return 0;
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (CWatch const& watch : watches) {
      pollfd fd{};
      fd.fd = watch.fd;
      fd.events = POLLIN;
      fds.push_back(fd);
      ids.push_back(watch.id);
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0)
      return 0;
    int calls = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        continue;
      auto it = std::find_if(watches.begin(), watches.end(), [&](CWatch const& w) { return w.id == ids[i]; });
      if (it == watches.end())
        continue;
      CWatch watch = *it;
      watch.func(watch.context, watch.fd);
      ++calls;
    }
    return calls;
  }

  // Waits until a post arrives, a watched descriptor is ready or the time is up (negative: no
  // limit).
  void waitForPost(double seconds) const {
    std::vector<pollfd> fds(1);
    fds[0].fd = wakeFd;
    fds[0].events = POLLIN;
    for (CWatch const& watch : watches) {
      pollfd fd{};
      fd.fd = watch.fd;
      fd.events = POLLIN;
      fds.push_back(fd);
    }
    if (seconds < 0.0 || seconds > MaxWaitSeconds) {
      ::ppoll(fds.data(), fds.size(), nullptr, nullptr);
      return;
    }
    timespec limit{};
    double whole = std::floor(seconds);
    limit.tv_sec = static_cast<time_t>(whole);
    // Rounded up, so that a wait for a timer does not end just before it is due.
    limit.tv_nsec = static_cast<long>(std::ceil((seconds - whole) * 1.0e9));
    if (limit.tv_nsec >= 1000000000L) {
      limit.tv_sec += 1;
      limit.tv_nsec -= 1000000000L;
    }
    ::ppoll(fds.data(), fds.size(), &limit, nullptr);
  }
};

COwnRunLoop::COwnRunLoop() : COwnRunLoop(nullptr, nullptr) {}

COwnRunLoop::COwnRunLoop(ClockFunc clock, void* clockContext) : m_state(new CState) {
  m_state->clock = clock;
  m_state->clockContext = clockContext;
  m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  setCurrent(this);
}

COwnRunLoop::~COwnRunLoop() {
  detachRefs();
  close();
  if (m_state->wakeFd >= 0)
    ::close(m_state->wakeFd);
  delete m_state;
}

bool COwnRunLoop::post(TaskFunc func, void* context, int64_t value) {
  if (!func)
    return false;
  std::lock_guard<std::mutex> lock(m_state->queueMutex);
  if (m_state->closed)
    return false;
  m_state->queue.push_back(CState::CTask{func, context, value});
  if (m_state->wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t put = ::write(m_state->wakeFd, &one, sizeof one);
    (void)put; // fails only when the counter is full, and then the descriptor is readable anyway
  }
  return true;
}

CRunLoop::TimerId COwnRunLoop::addTimer(double periodSeconds, TimerFunc func, void* context) {
  if (!func || !isLoopThread() || !(periodSeconds > 0.0) || !std::isfinite(periodSeconds))
    return 0;
  CState::CTimer timer{m_state->nextTimerId++, periodSeconds, m_state->now() + periodSeconds, func, context};
  std::lock_guard<std::mutex> lock(m_state->timerMutex);
  m_state->insertTimer(timer);
  return timer.id;
}

void COwnRunLoop::removeTimer(TimerId id) {
  if (id == 0)
    return;
  std::unique_lock<std::mutex> lock(m_state->timerMutex);
  auto it = m_state->findTimer(id);
  if (it != m_state->timers.end())
    m_state->timers.erase(it);
  // On the loop's thread the function is either not running or is the caller itself.
  if (!isLoopThread())
    m_state->timerDone.wait(lock, [this, id] { return m_state->firing != id; });
}

CRunLoop::WatchId COwnRunLoop::addWatch(int fd, WatchFunc func, void* context) {
  if (!func || fd < 0 || !isLoopThread())
    return 0;
  CState::CWatch watch{m_state->nextWatchId++, fd, func, context};
  m_state->watches.push_back(watch);
  return watch.id;
}

void COwnRunLoop::removeWatch(WatchId id) {
  if (id == 0 || !isLoopThread())
    return;
  auto& watches = m_state->watches;
  watches.erase(std::remove_if(watches.begin(), watches.end(), [id](CState::CWatch const& w) { return w.id == id; }),
                watches.end());
}

int COwnRunLoop::runPending(int maxTasks, double timeoutSeconds) {
  if (maxTasks <= 0 || !isLoopThread())
    return 0;
  std::deque<CState::CTask> tasks = m_state->takeFront(maxTasks);
  if (tasks.empty() && timeoutSeconds != 0.0) {
    m_state->waitForPost(timeoutSeconds);
    tasks = m_state->takeFront(maxTasks);
  }
  for (CState::CTask const& task : tasks)
    task.func(task.context, task.value);
  return int(tasks.size());
}

bool COwnRunLoop::isLoopThread() const { return std::this_thread::get_id() == m_state->owner; }

int COwnRunLoop::runOnce(double timeoutSeconds) {
  int calls = m_state->runPass(m_state->now());
  if (calls > 0 || timeoutSeconds == 0.0)
    return calls;

  double wait = timeoutSeconds;
  // With a clock of the caller's, the time to the next timer says nothing about how long to
  // wait: its timers fire when that clock has moved, so only posts end the wait.
  if (!m_state->clock) {
    double timerIn = nextTimerIn();
    if (timerIn >= 0.0 && (wait < 0.0 || timerIn < wait))
      wait = timerIn;
  }
  m_state->waitForPost(wait);
  return m_state->runPass(m_state->now());
}

int COwnRunLoop::runUntilIdle() {
  // One reading of the clock for the whole run: a timer is due at most once before it, and
  // rescheduling puts it after it, so no timer fires twice.
  double when = m_state->now();
  int calls = 0;
  for (int pass = 0; pass < MaxIdlePasses; ++pass) {
    int made = m_state->runPass(when);
    if (made == 0)
      break;
    calls += made;
  }
  return calls;
}

double COwnRunLoop::nextTimerIn() const {
  std::lock_guard<std::mutex> lock(m_state->timerMutex);
  if (m_state->timers.empty())
    return -1.0;
  return std::max(0.0, m_state->timers.front().due - m_state->now());
}

int COwnRunLoop::getWakeDescriptor() const { return m_state->wakeFd; }

void COwnRunLoop::close() {
  {
    std::lock_guard<std::mutex> lock(m_state->queueMutex);
    m_state->closed = true;
  }
  m_state->takeQueue(); // dropped, and the descriptor no longer signals it
}

} // namespace platform
} // namespace qel
