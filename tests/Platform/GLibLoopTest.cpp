// GLib's main context as the loop of a host's main thread: offered only to the thread that runs
// it, posted work runs in a later pass of that loop and never inside the post, and what has not
// run when the loop goes is never run.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/GLibHostLoop.h"
#include "Platform/GLibLoop.h"

using qel::platform::CGLibLoop;

namespace {

void recordTask(void* context, int64_t value) { static_cast<std::vector<int64_t>*>(context)->push_back(value); }

} // namespace

TEST(GLibLoop, PostedWorkRunsInALaterPassOfTheHostsLoopInPostingOrder) {
  qeltest::CGLibHostLoop host;
  ASSERT_TRUE(host.ready()) << "GLib is not installed";
  std::unique_ptr<CGLibLoop> loop;
  std::vector<int64_t> ran;
  ASSERT_TRUE(host.runInPass([&] {
    loop = CGLibLoop::ofCallingThread();
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->isLoopThread());
    EXPECT_TRUE(loop->post(&recordTask, &ran, 1));
    EXPECT_TRUE(loop->getRef().post(&recordTask, &ran, 2));
  }));
  EXPECT_TRUE(ran.empty());
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->getPendingCount(), 2);
  host.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(loop->getPendingCount(), 0);
  // Posted work only: timers and descriptors are the host's own loop's business.
  EXPECT_EQ(loop->addTimer(0.01, [](void*) {}, nullptr), 0);
  EXPECT_EQ(loop->addWatch(0, [](void*, int) {}, nullptr), 0);
}

// Work that has not run is never run once the loop goes, nor once it was taken back.
TEST(GLibLoop, WorkThatHasNotRunWhenTheLoopGoesOrIsTakenBackNeverRuns) {
  qeltest::CGLibHostLoop host;
  ASSERT_TRUE(host.ready()) << "GLib is not installed";
  std::vector<int64_t> ran;
  qel::platform::CRunLoopRef ref;
  std::unique_ptr<CGLibLoop> kept;
  ASSERT_TRUE(host.runInPass([&] {
    std::unique_ptr<CGLibLoop> loop = CGLibLoop::ofCallingThread();
    ASSERT_NE(loop, nullptr);
    ref = loop->getRef();
    EXPECT_TRUE(loop->post(&recordTask, &ran, 1));
    kept = CGLibLoop::ofCallingThread();
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->post(&recordTask, &ran, 2));
    EXPECT_TRUE(kept->post(&recordTask, &ran, 3));
  }));
  EXPECT_FALSE(ref.isAlive());
  EXPECT_FALSE(ref.post(&recordTask, &ran, 4));
  ASSERT_NE(kept, nullptr);
  kept->takeBackPending();
  EXPECT_EQ(kept->getPendingCount(), 0);
  host.runUntilIdle();
  EXPECT_TRUE(ran.empty());
}

// A thread that does not run GLib's default context (another thread, the host's thread before its
// loop runs, or one that holds the context outside a pass of it) is offered no loop: work posted
// there would never come back.
TEST(GLibLoop, AThreadThatDoesNotRunTheContextIsOfferedNone) {
  qeltest::CGLibHostLoop host;
  ASSERT_TRUE(host.ready()) << "GLib is not installed";
  EXPECT_EQ(CGLibLoop::ofCallingThread(), nullptr); // holds it, outside a pass
  std::unique_ptr<CGLibLoop> loop;
  bool offeredElsewhere = true;
  ASSERT_TRUE(host.runInPass([&] {
    loop = CGLibLoop::ofCallingThread();
    std::thread other([&] { offeredElsewhere = CGLibLoop::ofCallingThread() != nullptr; });
    other.join();
  }));
  ASSERT_NE(loop, nullptr);
  EXPECT_FALSE(offeredElsewhere);
  EXPECT_FALSE(loop->isLoopThread()); // outside a pass
  bool inPass = false;
  ASSERT_TRUE(host.runInPass([&] { inPass = loop->isLoopThread(); }));
  EXPECT_TRUE(inPass);
}
