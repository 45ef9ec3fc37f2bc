#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CConsoleWindow.h"
#include "Core/CErrorCode.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CThread.h"
#include "Platform/Event.h"

using qel::CString;
using qel::CThread;
using qel::CThreadList;

namespace {

std::string str(CString const& s) { return s.convertToASCII().getDataASCII(); }

std::vector<std::string> linesOf(long err) {
  std::vector<std::string> out;
  auto* info = qel::errorInfo(err);
  for (int i = 0; i < info->Lines.getCount(); ++i)
    out.push_back(str(info->Lines[i]));
  return out;
}

bool endsWith(std::string const& text, std::string const& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every entry of the names list, as "handle=name".
std::vector<std::string> listedNames() {
  std::vector<std::string> out;
  qel::CSyncKeeper lock(CThreadList::ThreadNamesSync);
  for (auto it = CThreadList::ThreadNames.begin(); it != CThreadList::ThreadNames.end(); ++it)
    out.push_back(std::to_string(it.key()) + "=" + str(it.value()));
  return out;
}

// The usual thread body: counts its runs and wake-ups until it is asked to stop. The first wait
// can be held back by a gate, so that wake-ups pile up before it.
class LoopThread : public CThread {
public:
  LoopThread() = default;
  explicit LoopThread(char const* name) : CThread(CString(name)) {}
  ~LoopThread() override { finishThread(); }

  long execute() override {
    ++runs;
    self = qel::platform::currentThread();
    roundingMode = std::fegetround();
    if (useGate)
      gate.wait();
    while (waitForUpdate()) {
      ++wakeups;
      if (onWake)
        onWake(*this);
    }
    return 0;
  }

  bool useGate = false;
  qel::platform::CEvent gate;
  void (*onWake)(LoopThread&) = nullptr;
  std::atomic<int> runs{0};
  std::atomic<int> wakeups{0};
  // Written by the thread, read after it is joined.
  qel::TThreadHandle self = 0;
  int roundingMode = -1;
  std::string osName;
  qel::platform::CEvent answered;
};

// Attaches a console that collects the logged lines.
class CollectingConsole : public qel::CConsole {
public:
  CollectingConsole() { Console = this; }
  ~CollectingConsole() override { Console = nullptr; }
  void echo(char const* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class FailingThread : public CThread {
public:
  long execute() override {
    return QEL_ERROR(0, qel::getFullName(), CString("@qelstr_FailingThread_execute Worker gave up."));
  }
};

} // namespace

TEST(CThread, RunningTwiceIsRefusedAndStartsNothing) {
  LoopThread thread;
  ASSERT_EQ(thread.runThread(false), 0);
  EXPECT_TRUE(thread.isRunning());

  long err = thread.runThread(false);
  ASSERT_NE(err, 0);
  auto lines = linesOf(err);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Thread is already running.");
  EXPECT_EQ(lines[1].rfind("/libqel/Sources/Core/CThread.cpp( ", 0), 0u) << lines[1];
  EXPECT_TRUE(endsWith(lines[1], " )")) << lines[1];
  EXPECT_TRUE(qel::isError(err));

  EXPECT_TRUE(thread.isRunning());
  thread.finishThread();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(thread.runs, 1);
  EXPECT_EQ(thread.wakeups, 0);
}

TEST(CThread, NeverStartedThreadFinishesAsNothing) {
  auto before = listedNames();
  {
    LoopThread thread("never-run");
    thread.finishThread();
    thread.finishThread();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.runs, 0);
    EXPECT_EQ(listedNames(), before);
  }
  EXPECT_EQ(listedNames(), before);
}

TEST(CThread, NamedThreadIsListedExactlyWhileRunning) {
  auto const before = listedNames();

  LoopThread unnamed;
  ASSERT_EQ(unnamed.runThread(false), 0);
  EXPECT_EQ(listedNames(), before);

  // The system keeps 15 bytes of a thread's own name; the list keeps all of it.
  LoopThread named("a-long-worker-thread-name");
  named.onWake = [](LoopThread& t) {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    t.osName = buffer;
    t.answered.set(1);
  };
  ASSERT_EQ(named.runThread(false), 0);
  auto expected = before;
  expected.push_back(std::to_string(named.getThreadHandle()) + "=a-long-worker-thread-name");
  std::sort(expected.begin(), expected.end());
  auto listed = listedNames();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(str(CThreadList::getThreadName(named.getThreadHandle())), "a-long-worker-thread-name");
  EXPECT_EQ(str(CThreadList::getThreadName(unnamed.getThreadHandle())), "");

  named.wakeUp();
  named.answered.wait();
  named.finishThread();
  unnamed.finishThread();
  EXPECT_EQ(named.self, named.getThreadHandle());
  EXPECT_EQ(named.osName, "a-long-worker-t");
  EXPECT_EQ(listedNames(), before);
  EXPECT_EQ(str(CThreadList::getThreadName(named.getThreadHandle())), "");
}

TEST(CThreadList, RegisterReplacesAndUnregisterIgnoresUnknownHandles) {
  auto const before = listedNames();
  qel::TThreadHandle const handle = 0x5a5a5a5a;
  CThreadList::registerThreadName(handle, CString("first"));
  CThreadList::registerThreadName(handle, CString("second"));
  EXPECT_EQ(str(CThreadList::getThreadName(handle)), "second");
  EXPECT_EQ(listedNames().size(), before.size() + 1);
  CThreadList::unregisterThreadName(handle);
  CThreadList::unregisterThreadName(handle);
  EXPECT_EQ(str(CThreadList::getThreadName(handle)), "");
  EXPECT_EQ(listedNames(), before);
}

TEST(CThread, SetsBeforeAWaitWakeItOnce) {
  // The event alone: the flags merge and one wait takes them all.
  qel::platform::CEvent event;
  event.set(1);
  event.set(2);
  event.set(1);
  EXPECT_EQ(event.wait(), 3u);

  // A thread woken twice before its first wait sees one wake-up.
  LoopThread thread;
  thread.useGate = true;
  thread.onWake = [](LoopThread& t) { t.answered.set(1); };
  ASSERT_EQ(thread.runThread(false), 0);
  thread.wakeUp();
  thread.wakeUp();
  thread.gate.set(1);
  thread.answered.wait();
  thread.finishThread();
  EXPECT_EQ(thread.wakeups, 1);
}

TEST(CThread, BodyRunsWithRoundToNearestWhateverTheStarterUses) {
  int const saved = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  LoopThread thread;
  long err = thread.runThread(false);
  std::fesetround(saved);
  ASSERT_EQ(err, 0);
  thread.finishThread();
  EXPECT_EQ(thread.roundingMode, FE_TONEAREST);
}

TEST(CThread, ErrorOfTheBodyIsLogged) {
  CollectingConsole console;
  FailingThread thread;
  ASSERT_EQ(thread.runThread(false), 0);
  thread.finishThread();
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "Worker gave up.");
  EXPECT_TRUE(endsWith(console.lines[1], " )")) << console.lines[1];
}

TEST(CThread, RealTimeStartSucceedsOrReportsTheCreationError) {
  LoopThread thread("rt");
  auto const before = listedNames();
  long err = thread.runThread(true);
  if (err == 0) {
    EXPECT_TRUE(thread.isRunning());
    thread.finishThread();
    EXPECT_EQ(thread.runs, 1);
  } else {
    auto lines = linesOf(err);
    qel::isError(err);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error creating thread.");
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(listedNames(), before);
  }
  EXPECT_EQ(listedNames(), before);
}

TEST(CThread, DeletingARunningThreadStopsIt) {
  auto const before = listedNames();
  auto* thread = new LoopThread("deleted");
  ASSERT_EQ(thread->runThread(false), 0);
  CThread* base = thread;
  delete base;
  EXPECT_EQ(listedNames(), before);
}

TEST(CConsoleWindow, KeepsTheLast250LinesAndComposesTheirText) {
  qel::CConsoleWindow window(7);
  EXPECT_EQ(window.getOption(), 7);
  EXPECT_EQ(str(window.getName()), "console");
  EXPECT_FALSE(window.isRunning());
  EXPECT_EQ(str(window.getText()), "\r");

  window.echo("a");
  window.echo("b");
  EXPECT_EQ(str(window.getText()), "a\rb\r\r");

  for (int i = 2; i < 251; ++i)
    window.echo(("line " + std::to_string(i)).c_str());
  ASSERT_EQ(window.getLineCount(), 250);
  EXPECT_EQ(str(window.getLine(0)), "b");
  EXPECT_EQ(str(window.getLine(249)), "line 250");
  std::string text = str(window.getText());
  EXPECT_EQ(text.rfind("b\rline 2\r", 0), 0u);
  EXPECT_TRUE(endsWith(text, "\rline 249\rline 250\r\r"));
}

TEST(CConsoleWindow, RunsAsTheConsoleThreadUntilDestroyed) {
  auto const before = listedNames();
  {
    qel::CConsoleWindow window(0);
    ASSERT_EQ(window.runThread(false), 0);
    EXPECT_EQ(str(CThreadList::getThreadName(window.getThreadHandle())), "console");
    qel::CConsole::Console = &window;
    qel::CConsole::writeToLog("through the log");
    qel::CConsole::Console = nullptr;
    window.wakeUp();
    EXPECT_EQ(str(window.getText()), "through the log\r\r");
  }
  EXPECT_EQ(listedNames(), before);
}

// ---------------------------------------------------------------------------------------------
// Several threads at once; this suite also runs under the thread sanitizer.

TEST(CThreadConcurrent, RecursiveAndSpinLocksKeepCountersExact) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  qel::CSyncObject sync;
  qel::CSpinLock spin;
  long lockedCount = 0;
  long nestedCount = 0;
  long spinCount = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        {
          qel::CSyncKeeper outer(sync);
          ++lockedCount;
          qel::CSyncKeeper inner(&sync); // the same thread locks again
          ++nestedCount;
        }
        qel::CSyncKeeperSpin keeper(spin);
        ++spinCount;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(lockedCount, long(kThreads) * kRounds);
  EXPECT_EQ(nestedCount, long(kThreads) * kRounds);
  EXPECT_EQ(spinCount, long(kThreads) * kRounds);
  EXPECT_TRUE(sync.tryAcquire());
  sync.release();
  EXPECT_FALSE(spin.isLocked());
}

namespace {

// Work handed to a thread by several producers: each adds to the pending count, then wakes it.
struct WorkCounter {
  std::atomic<int> pending{0};
  int processed = 0; // only the worker thread touches it until it is joined
  int target = 0;
  qel::platform::CEvent done;
};
WorkCounter* g_work = nullptr;

} // namespace

TEST(CThreadConcurrent, ThreadWokenManyTimesFromSeveralThreadsMissesNoWork) {
  constexpr int kWakers = 4;
  constexpr int kWakes = 500;
  WorkCounter work;
  work.target = kWakers * kWakes;
  g_work = &work;

  LoopThread thread("woken");
  thread.onWake = [](LoopThread&) {
    g_work->processed += g_work->pending.exchange(0);
    if (g_work->processed == g_work->target)
      g_work->done.set(1);
  };
  ASSERT_EQ(thread.runThread(false), 0);

  std::vector<std::thread> wakers;
  for (int w = 0; w < kWakers; ++w) {
    wakers.emplace_back([&] {
      for (int i = 0; i < kWakes; ++i) {
        work.pending.fetch_add(1);
        thread.wakeUp();
      }
    });
  }
  for (auto& w : wakers)
    w.join();
  work.done.wait();
  thread.finishThread();
  g_work = nullptr;

  EXPECT_EQ(work.processed, kWakers * kWakes);
  EXPECT_GE(thread.wakeups, 1);
  EXPECT_LE(thread.wakeups, kWakers * kWakes);
}

TEST(CThreadConcurrent, EventsHandDataBetweenThreads) {
  // Two threads take turns on plain data; the events alone order the accesses.
  constexpr int kRounds = 1000;
  qel::COSEvent ping;
  qel::COSEvent pong;
  std::vector<int> shared;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.wait();
      shared.push_back(-i);
      pong.set(1);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    shared.push_back(i);
    ping.set(1);
    pong.wait();
  }
  other.join();
  ASSERT_EQ(shared.size(), size_t(2 * kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(shared[size_t(2 * i)], i);
    EXPECT_EQ(shared[size_t(2 * i + 1)], -i);
  }
}

TEST(CThreadConcurrent, NamedThreadsStartAndStopTogether) {
  // Starters on several threads each run short-lived named threads, so the names list is changed
  // from several threads at once and the system reuses handles between them; while a thread runs
  // its handle must give its own name.
  constexpr int kStarters = 4;
  constexpr int kRounds = 40;
  auto const before = listedNames();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      std::string name = "starter-" + std::to_string(s);
      for (int i = 0; i < kRounds; ++i) {
        LoopThread thread(name.c_str());
        if (thread.runThread(false) != 0) {
          ++mismatches;
          continue;
        }
        if (str(CThreadList::getThreadName(thread.getThreadHandle())) != name)
          ++mismatches;
        thread.wakeUp();
        thread.finishThread();
      }
    });
  }
  for (auto& s : starters)
    s.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(listedNames(), before);
}

TEST(CThreadConcurrent, ConsoleWindowTakesLinesFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  qel::CConsoleWindow window(0);
  ASSERT_EQ(window.runThread(false), 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&window, t] {
      for (int i = 0; i < kLines; ++i) {
        window.echo(("t" + std::to_string(t) + " " + std::to_string(i)).c_str());
        window.wakeUp();
      }
    });
  }
  for (auto& w : writers)
    w.join();
  EXPECT_EQ(window.getLineCount(), qel::CConsoleWindow::kMaxLines);
  // Each writer's lines stay in its own order, and the newest line is the last of a writer.
  std::vector<int> last(kThreads, -1);
  for (int i = 0; i < window.getLineCount(); ++i) {
    std::string line = str(window.getLine(i));
    int t = line[1] - '0';
    int n = std::stoi(line.substr(3));
    EXPECT_GT(n, last[size_t(t)]);
    last[size_t(t)] = n;
  }
  EXPECT_TRUE(endsWith(str(window.getLine(qel::CConsoleWindow::kMaxLines - 1)), " " + std::to_string(kLines - 1)));
}

// The audio thread takes a lock that another thread holds only by trying: the try-keeper holds
// nothing there and says so. Where the audio thread comes to a lock that waits all the same (a
// mutex or a spin lock another thread has), the wait is counted as a fault; a lock it takes
// again, or one that is free, counts nothing.
TEST(CThreadConcurrent, TheAudioThreadOnlyTriesALockAndAWaitThereIsCounted) {
  qel::CSyncObject sync;
  qel::CSpinLock spin;
  {
    qel::CRealtimeThreadScope realtime;
    long const before = qel::realtimeWaitCount();
    qel::CSyncTryKeeper free(sync);
    EXPECT_TRUE(free.holds());
    qel::CSyncKeeper again(sync); // the audio thread enters the mutex it holds again
    qel::CSyncKeeperSpin spinFree(spin);
    EXPECT_EQ(qel::realtimeWaitCount(), before);
  }
  struct Case {
    char const* name;
    std::function<void()> take, release, waitOnAudio;
    bool tried; // taken with the try-keeper as well
  } const cases[] = {
      {"a mutex", [&] { sync.acquire(); }, [&] { sync.release(); }, [&] { qel::CSyncKeeper keep(sync); }, true},
      {"a spin lock", [&] { spin.lock(); }, [&] { spin.unlock(); }, [&] { qel::CSyncKeeperSpin keep(spin); }, false},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    long const before = qel::realtimeWaitCount();
    std::atomic<bool> taken{false};
    // Lets the lock go once the audio thread has counted its wait.
    std::thread holder([&] {
      row.take();
      taken = true;
      while (qel::realtimeWaitCount() == before)
        std::this_thread::yield();
      row.release();
    });
    while (!taken.load())
      std::this_thread::yield();
    {
      qel::CRealtimeThreadScope realtime;
      if (row.tried) {
        qel::CSyncTryKeeper busy(sync);
        EXPECT_FALSE(busy.holds());
      }
      EXPECT_EQ(qel::realtimeWaitCount(), before);
      row.waitOnAudio();
    }
    EXPECT_EQ(qel::realtimeWaitCount(), before + 1);
    holder.join();
  }
}
