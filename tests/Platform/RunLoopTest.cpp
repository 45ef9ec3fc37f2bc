#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RunLoop.h"

using qel::platform::COwnRunLoop;
using qel::platform::CRunLoop;
using qel::platform::CRunLoopRef;

namespace {

// Appends the value to the vector<int64_t> given as context.
void record(void* context, int64_t value) { static_cast<std::vector<int64_t>*>(context)->push_back(value); }

bool readable(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RunLoop, PostedWorkRunsInPostingOrderAndNeverInsidePost) {
  COwnRunLoop loop;
  EXPECT_EQ(CRunLoop::current(), &loop);
  EXPECT_TRUE(loop.isLoopThread());
  std::vector<int64_t> seen;
  for (int64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(loop.post(record, &seen, i));
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_FALSE(loop.post(nullptr, &seen, 9));
  EXPECT_EQ(loop.runOnce(0), 5);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(loop.runOnce(0), 0);
}

// A task that posts itself again until its value reaches zero.
struct CRepost {
  COwnRunLoop* loop;
  std::vector<int64_t> seen;
  static void run(void* context, int64_t value) {
    auto* self = static_cast<CRepost*>(context);
    self->seen.push_back(value);
    if (value > 0)
      self->loop->post(run, self, value - 1);
  }
};

TEST(RunLoop, WorkPostedWhileAPassRunsWaitsForTheNextPass) {
  COwnRunLoop loop;
  CRepost repost{&loop, {}};
  std::vector<int64_t> other;
  loop.post(CRepost::run, &repost, 3);
  loop.post(record, &other, 7);
  EXPECT_EQ(loop.runOnce(0), 2); // the repost made by the first task is not in this pass
  EXPECT_EQ(repost.seen, (std::vector<int64_t>{3}));
  EXPECT_EQ(other, (std::vector<int64_t>{7}));
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(loop.runUntilIdle(), 2);
  EXPECT_EQ(repost.seen, (std::vector<int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(loop.runUntilIdle(), 0);
}

TEST(RunLoop, RunUntilIdleGivesUpOnWorkThatAlwaysPostsAgain) {
  COwnRunLoop loop;
  CRepost repost{&loop, {}};
  loop.post(CRepost::run, &repost, std::numeric_limits<int64_t>::max());
  int calls = loop.runUntilIdle();
  EXPECT_GT(calls, 100);
  EXPECT_EQ(static_cast<size_t>(calls), repost.seen.size());
  EXPECT_EQ(loop.runOnce(0), 1); // the loop still works, one pass at a time
}

TEST(RunLoop, WakeDescriptorIsReadableWhileWorkWaits) {
  COwnRunLoop loop;
  int fd = loop.getWakeDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd));
  std::vector<int64_t> seen;
  loop.post(record, &seen, 1);
  loop.post(record, &seen, 2);
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(loop.runOnce(0), 2);
  EXPECT_FALSE(readable(fd));
}

TEST(RunLoop, ClosedLoopRefusesWorkAndDropsWhatWasQueued) {
  std::vector<int64_t> seen;
  {
    COwnRunLoop loop;
    loop.post(record, &seen, 1);
    loop.close();
    EXPECT_FALSE(loop.post(record, &seen, 2));
    EXPECT_FALSE(readable(loop.getWakeDescriptor()));
    EXPECT_EQ(loop.runOnce(0), 0);
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(CRunLoop::current(), nullptr);
}

TEST(RunLoop, CurrentLoopIsPerThreadAndClearedByItsDestructor) {
  auto loop = std::make_unique<COwnRunLoop>();
  EXPECT_EQ(CRunLoop::current(), loop.get());
  bool otherIsLoopThread = true;
  CRunLoop* otherCurrent = loop.get();
  std::thread other([&] {
    otherIsLoopThread = loop->isLoopThread();
    otherCurrent = CRunLoop::current();
  });
  other.join();
  EXPECT_FALSE(otherIsLoopThread);
  EXPECT_EQ(otherCurrent, nullptr);

  // A loop that is not current when destroyed leaves the current one alone.
  {
    COwnRunLoop second;
    EXPECT_EQ(CRunLoop::current(), &second);
    CRunLoop::setCurrent(loop.get());
  }
  EXPECT_EQ(CRunLoop::current(), loop.get());
  loop.reset();
  EXPECT_EQ(CRunLoop::current(), nullptr);
}

// Loops made on one thread stack up: whichever goes first, the current loop is one that lives,
// and a scope gives back what the thread had, also when loops went inside it.
TEST(RunLoop, CurrentLoopsStackAndSurviveAnyClosingOrder) {
  for (bool const firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "first goes first" : "second goes first");
    auto first = std::make_unique<COwnRunLoop>();
    auto second = std::make_unique<COwnRunLoop>();
    EXPECT_EQ(CRunLoop::current(), second.get());
    {
      CRunLoop::CCurrentScope scope(first.get());
      EXPECT_EQ(CRunLoop::current(), first.get());
      {
        CRunLoop::CCurrentScope inner(second.get());
        EXPECT_EQ(CRunLoop::current(), second.get());
      }
      EXPECT_EQ(CRunLoop::current(), first.get());
    }
    EXPECT_EQ(CRunLoop::current(), second.get());

    std::unique_ptr<COwnRunLoop>& going = firstGoesFirst ? first : second;
    std::unique_ptr<COwnRunLoop>& staying = firstGoesFirst ? second : first;
    {
      CRunLoop::CCurrentScope scope(going.get());
      going.reset(); // gone inside its own scope: the scope's end takes nothing else off
    }
    EXPECT_EQ(CRunLoop::current(), staying.get());
    EXPECT_TRUE(CRunLoopRef::current().isAlive());
    staying.reset();
    EXPECT_EQ(CRunLoop::current(), nullptr);
    EXPECT_FALSE(CRunLoopRef::current().isAlive());
  }
}

// A reference works while its loop lives and is refused, without touching the loop, once it is
// gone; a reference of a thread without a loop is empty.
TEST(RunLoop, ReferencesOutliveTheLoop) {
  std::vector<int64_t> seen;
  int ticks = 0;
  auto tick = [](void* context) { ++*static_cast<int*>(context); };
  CRunLoopRef ref = CRunLoopRef::current();
  EXPECT_FALSE(ref.isAlive());
  EXPECT_FALSE(ref.post(record, &seen, 0));
  EXPECT_EQ(ref.addTimer(1.0, tick, &ticks), 0);

  CRunLoop::TimerId id = 0;
  {
    COwnRunLoop loop;
    ref = CRunLoopRef::current();
    CRunLoopRef fromOther;
    std::thread other([&] { fromOther = CRunLoopRef::current(); });
    other.join();
    EXPECT_FALSE(fromOther.isAlive());
    EXPECT_TRUE(ref.isAlive());
    EXPECT_TRUE(ref.post(record, &seen, 1));
    id = ref.addTimer(1.0, tick, &ticks);
    EXPECT_NE(id, 0);
    EXPECT_EQ(loop.runUntilIdle(), 1);
  }
  EXPECT_EQ(seen, std::vector<int64_t>{1});
  EXPECT_FALSE(ref.isAlive());
  EXPECT_FALSE(ref.post(record, &seen, 2));
  EXPECT_EQ(ref.addTimer(1.0, tick, &ticks), 0);
  ref.removeTimer(id); // the loop took its timers along: nothing to do, nothing touched
  EXPECT_EQ(seen, std::vector<int64_t>{1});
  EXPECT_EQ(ticks, 0);
}

// Timers on a clock that only moves when the test moves it.
class RunLoopTimer : public ::testing::Test {
protected:
  static double readClock(void* context) { return *static_cast<double*>(context); }

  struct CTick {
    RunLoopTimer* test;
    std::string name;
    CRunLoop::TimerId removes = 0; // a timer this one removes when it fires
    CRunLoop::TimerId* adds = nullptr; // set to a timer this one adds when it fires
  };

  static void tick(void* context) {
    auto* t = static_cast<CTick*>(context);
    t->test->fired.push_back(t->name);
    if (t->removes != 0)
      t->test->loop.removeTimer(t->removes);
    if (t->adds && *t->adds == 0)
      *t->adds = t->test->loop.addTimer(0.5, tick, &t->test->added);
  }

  CRunLoop::TimerId add(double period, CTick& t) {
    t.test = this;
    return loop.addTimer(period, tick, &t);
  }

  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(fired);
    return out;
  }

  double now = 100.0;
  COwnRunLoop loop{readClock, &now};
  std::vector<std::string> fired;
  CTick added{this, "added"};
};

TEST_F(RunLoopTimer, FirstCallOnePeriodAfterAddingThenEveryPeriod) {
  EXPECT_LT(loop.nextTimerIn(), 0.0);
  CTick a{this, "a"};
  CRunLoop::TimerId id = add(1.0, a);
  ASSERT_NE(id, 0);
  EXPECT_DOUBLE_EQ(loop.nextTimerIn(), 1.0);
  now = 100.75;
  EXPECT_EQ(loop.runOnce(0), 0);
  EXPECT_DOUBLE_EQ(loop.nextTimerIn(), 0.25);
  for (double at : {101.0, 102.0, 103.0}) {
    now = at;
    EXPECT_EQ(loop.runOnce(0), 1) << at;
    EXPECT_EQ(loop.runOnce(0), 0) << at;
    now = at + 0.5;
    EXPECT_EQ(loop.runOnce(0), 0) << at;
  }
  EXPECT_EQ(take().size(), 3u);
  EXPECT_DOUBLE_EQ(loop.nextTimerIn(), 0.5);
}

TEST_F(RunLoopTimer, LateLoopSkipsMissedTicksAndStaysOnItsGrid) {
  CTick a{this, "a"};
  add(1.0, a); // due at 101, 102, ...
  now = 104.5;
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(loop.runUntilIdle(), 0); // no catching up
  EXPECT_DOUBLE_EQ(loop.nextTimerIn(), 0.5);
  now = 104.999;
  EXPECT_EQ(loop.runOnce(0), 0);
  now = 105.0;
  EXPECT_EQ(loop.runOnce(0), 1);
  // Exactly on a later tick: that tick is taken as the one that fired, the next is a period on.
  now = 108.0;
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_DOUBLE_EQ(loop.nextTimerIn(), 1.0);
}

TEST_F(RunLoopTimer, DueTimersFireOnceEachEarliestFirst) {
  CTick slow{this, "slow"}, fast{this, "fast"}, mid{this, "mid"}, twin1{this, "twin1"}, twin2{this, "twin2"};
  add(3.0, slow);
  add(1.0, fast);
  add(2.0, mid);
  add(2.0, twin1);
  add(2.0, twin2);
  now = 103.0;
  EXPECT_EQ(loop.runOnce(0), 5);
  EXPECT_EQ(take(), (std::vector<std::string>{"fast", "mid", "twin1", "twin2", "slow"}));
  now = 104.0; // fast (104) and the three two-second timers (104) are due again; slow is at 106
  EXPECT_EQ(loop.runUntilIdle(), 4);
  EXPECT_EQ(take(), (std::vector<std::string>{"fast", "mid", "twin1", "twin2"}));
}

TEST_F(RunLoopTimer, RemovingInsideACallbackStopsCallsAtOnce) {
  CTick first{this, "first"}, second{this, "second"}, self{this, "self"}, kept{this, "kept"};
  add(1.0, first);
  CRunLoop::TimerId secondId = add(1.0, second);
  CRunLoop::TimerId selfId = add(1.0, self);
  add(1.0, kept);
  first.removes = secondId; // due in the same pass, after first
  self.removes = selfId;
  now = 101.0;
  EXPECT_EQ(loop.runOnce(0), 3);
  EXPECT_EQ(take(), (std::vector<std::string>{"first", "self", "kept"}));
  now = 105.0;
  EXPECT_EQ(loop.runOnce(0), 2);
  EXPECT_EQ(take(), (std::vector<std::string>{"first", "kept"}));
  loop.removeTimer(selfId); // removing twice, or an id never given, does nothing
  loop.removeTimer(0);
  loop.removeTimer(12345);
}

TEST_F(RunLoopTimer, TimerAddedInsideACallbackStartsAPeriodLater) {
  CTick a{this, "a"};
  CRunLoop::TimerId addedId = 0;
  a.adds = &addedId;
  add(1.0, a);
  now = 101.0;
  EXPECT_EQ(loop.runUntilIdle(), 1);
  ASSERT_NE(addedId, 0);
  EXPECT_EQ(take(), (std::vector<std::string>{"a"}));
  now = 101.5;
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(take(), (std::vector<std::string>{"added"}));
}

TEST_F(RunLoopTimer, RefusesTimersItCannotRun) {
  CTick a{this, "a"};
  for (double period : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(add(period, a), 0) << period;
  EXPECT_EQ(loop.addTimer(1.0, nullptr, nullptr), 0);
  CRunLoop::TimerId fromOther = -1;
  std::thread other([&] { fromOther = add(1.0, a); });
  other.join();
  EXPECT_EQ(fromOther, 0);
  EXPECT_LT(loop.nextTimerIn(), 0.0);
}

TEST_F(RunLoopTimer, WaitsOnlyForPostsWithTheCallersClock) {
  CTick a{this, "a"};
  add(0.001, a);
  // The timer is not due on the test's clock however long the loop waits.
  EXPECT_EQ(loop.runOnce(0.02), 0);
  std::vector<int64_t> seen;
  std::thread poster([&] { loop.post(record, &seen, 1); });
  auto start = std::chrono::steady_clock::now();
  int calls = loop.runOnce(-1.0);
  poster.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (std::vector<int64_t>{1}));
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST(RunLoopWait, WakesForAPostFromAnotherThread) {
  COwnRunLoop loop;
  std::vector<int64_t> seen;
  auto start = std::chrono::steady_clock::now();
  std::thread poster([&] { loop.post(record, &seen, 42); });
  int calls = loop.runOnce(10.0); // the limit is only a bound: the post ends the wait
  poster.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, (std::vector<int64_t>{42}));
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST(RunLoopWait, WaitEndsWhenTheNextTimerIsDue) {
  COwnRunLoop loop;
  int ticks = 0;
  loop.addTimer(0.02, [](void* context) { ++*static_cast<int*>(context); }, &ticks);
  EXPECT_GT(loop.nextTimerIn(), 0.0);
  EXPECT_LE(loop.nextTimerIn(), 0.02);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.runOnce(10.0), 1);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(loop.runOnce(-1.0), 1);
  EXPECT_EQ(ticks, 2);
  EXPECT_LT(secondsSince(start), 5.0);
}

TEST(RunLoopWait, NothingToDoReturnsAfterTheTimeout) {
  COwnRunLoop loop;
  EXPECT_EQ(loop.runOnce(0.01), 0);
}

// Many threads post while the owner runs the loop: every task runs once, and the tasks of each
// thread run in the order that thread posted them.
TEST(RunLoopConcurrent, ManyThreadsPostWhileTheOwnerRuns) {
  constexpr int Threads = 8;
  constexpr int64_t PerThread = 4000;
  struct CSequence {
    int64_t next = 0;
    int64_t outOfOrder = 0;
    int64_t* total = nullptr;
  };
  int64_t total = 0;
  std::vector<CSequence> sequences(Threads);
  for (CSequence& s : sequences)
    s.total = &total;
  auto task = [](void* context, int64_t value) {
    auto* s = static_cast<CSequence*>(context);
    if (value != s->next)
      ++s->outOfOrder;
    s->next = value + 1;
    ++*s->total;
  };

  COwnRunLoop loop;
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t) {
    posters.emplace_back([&loop, &sequences, task, t] {
      for (int64_t i = 0; i < PerThread; ++i)
        ASSERT_TRUE(loop.post(task, &sequences[static_cast<size_t>(t)], i));
    });
  }
  while (total < Threads * PerThread) {
    if (loop.runOnce(10.0) == 0)
      break; // nothing arrived within the bound: fail below instead of hanging
  }
  for (std::thread& p : posters)
    p.join();
  EXPECT_EQ(loop.runUntilIdle(), 0);
  EXPECT_EQ(total, Threads * PerThread);
  for (CSequence const& s : sequences) {
    EXPECT_EQ(s.next, PerThread);
    EXPECT_EQ(s.outOfOrder, 0);
  }
}

// A timer removed by another thread is not called once the removal has returned, even when the
// removal meets a call under way (it waits for that call). The clock moves a second at every
// reading, so the timer is due at every pass and removals meet calls often.
TEST(RunLoopConcurrent, TimerRemovedFromAnotherThreadNeverFiresAfterwards) {
  constexpr int kRounds = 100;
  constexpr int kPassesAfterwards = 10;
  struct CWatch {
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
  };
  auto tick = [](void* context) {
    auto* watch = static_cast<CWatch*>(context);
    if (watch->removed.load())
      watch->late.fetch_add(1);
    watch->calls.fetch_add(1);
    std::this_thread::yield(); // a call that lasts a while
    if (watch->removed.load())
      watch->late.fetch_add(1); // still running after the removal returned
  };
  double now = 0.0;
  COwnRunLoop loop([](void* context) { return *static_cast<double*>(context) += 1.0; }, &now);
  for (int round = 0; round < kRounds; ++round) {
    CWatch watch;
    CRunLoop::TimerId id = loop.addTimer(0.5, tick, &watch);
    ASSERT_NE(id, 0);
    std::atomic<bool> done{false};
    std::thread remover([&] {
      while (watch.calls.load() < 1 + round % 3)
        std::this_thread::yield();
      CRunLoop* asInterface = &loop;
      asInterface->removeTimer(id);
      watch.removed = true;
      done = true;
    });
    while (!done.load())
      loop.runOnce(0);
    for (int pass = 0; pass < kPassesAfterwards; ++pass)
      loop.runOnce(0);
    remover.join();
    ASSERT_EQ(watch.late.load(), 0) << "round " << round;
  }
  EXPECT_LT(loop.nextTimerIn(), 0.0);
}

// Posts through references race with the loop's going: each post is either run or refused, and
// none reaches the loop once it is gone.
TEST(RunLoopConcurrent, PostsThroughReferencesWhileTheLoopGoes) {
  constexpr int kRounds = 50;
  constexpr int kPosters = 3;
  constexpr int kPostsEach = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int64_t> accepted{0};
    int64_t ran = 0;
    auto count = [](void* context, int64_t) { ++*static_cast<int64_t*>(context); };
    auto loop = std::make_unique<COwnRunLoop>();
    CRunLoopRef ref = loop->getRef();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&] {
        for (int i = 0; i < kPostsEach; ++i)
          if (ref.post(count, &ran, i))
            accepted.fetch_add(1);
      });
    for (int pass = 0; pass < round % 5; ++pass)
      loop->runOnce(0);
    int64_t const before = ran;
    loop->close();
    loop.reset(); // refuses later posts; work still queued is dropped
    for (auto& poster : posters)
      poster.join();
    EXPECT_FALSE(ref.isAlive());
    EXPECT_LE(before, accepted.load());
    EXPECT_EQ(ran, before);
  }
}

} // namespace

TEST(RunLoop, WatchedDescriptorsRunWhileReadableAndWakeTheWait) {
  COwnRunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Seen {
    std::vector<std::string> reads;
    CRunLoop::WatchId self = 0;
    COwnRunLoop* loop = nullptr;
  } seen;
  seen.loop = &loop;
  auto onReady = [](void* context, int fd) {
    auto* s = static_cast<Seen*>(context);
    char buffer[16];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      s->reads.push_back("end");
      s->loop->removeWatch(s->self); // stops at the end, or it would be called at every pass
      return;
    }
    s->reads.emplace_back(buffer, size_t(got));
  };
  EXPECT_EQ(loop.addWatch(-1, onReady, &seen), 0);
  seen.self = loop.addWatch(fds[0], onReady, &seen);
  ASSERT_NE(seen.self, 0);
  EXPECT_EQ(loop.runOnce(0), 0); // nothing to read yet

  // A write from another thread ends a wait without limit.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  });
  EXPECT_EQ(loop.runOnce(-1), 1);
  writer.join();
  EXPECT_EQ(seen.reads, std::vector<std::string>{"abc"});

  ::close(fds[1]);
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(loop.runOnce(0), 0); // removed by its own call
  EXPECT_EQ(seen.reads, (std::vector<std::string>{"abc", "end"}));
  ::close(fds[0]);

  // Another thread cannot add watches; a reference of a gone loop adds none.
  CRunLoopRef ref = loop.getRef();
  std::thread([&] { EXPECT_EQ(loop.addWatch(0, onReady, &seen), 0); }).join();
  CRunLoopRef gone;
  {
    COwnRunLoop inner;
    gone = inner.getRef();
  }
  EXPECT_EQ(gone.addWatch(0, onReady, &seen), 0);
  gone.removeWatch(1);
}
