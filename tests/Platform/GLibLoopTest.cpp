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
  std::unique_ptr<CGLibLoop> loop = CGLibLoop::ofCallingThread();
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->isLoopThread());
  std::vector<int64_t> ran;
  EXPECT_TRUE(loop->post(&recordTask, &ran, 1));
  EXPECT_TRUE(loop->getRef().post(&recordTask, &ran, 2));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop->getPendingCount(), 2);
  host.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(loop->getPendingCount(), 0);
  // Posted work only: timers and descriptors are the host's own loop's business.
  EXPECT_EQ(loop->addTimer(0.01, [](void*) {}, nullptr), 0);
  EXPECT_EQ(loop->addWatch(0, [](void*, int) {}, nullptr), 0);
}

TEST(GLibLoop, WorkThatHasNotRunWhenTheLoopGoesNeverRuns) {
  qeltest::CGLibHostLoop host;
  ASSERT_TRUE(host.ready()) << "GLib is not installed";
  std::vector<int64_t> ran;
  qel::platform::CRunLoopRef ref;
  {
    std::unique_ptr<CGLibLoop> loop = CGLibLoop::ofCallingThread();
    ASSERT_NE(loop, nullptr);
    ref = loop->getRef();
    EXPECT_TRUE(loop->post(&recordTask, &ran, 1));
  }
  EXPECT_FALSE(ref.isAlive());
  EXPECT_FALSE(ref.post(&recordTask, &ran, 2));
  host.runUntilIdle();
  EXPECT_TRUE(ran.empty());
}

// A thread that does not run GLib's default context (another thread, or the host's thread before
// its loop runs) is offered no loop: work posted there would never come back.
TEST(GLibLoop, AThreadThatDoesNotRunTheContextIsOfferedNone) {
  qeltest::CGLibHostLoop host;
  ASSERT_TRUE(host.ready()) << "GLib is not installed";
  std::unique_ptr<CGLibLoop> loop = CGLibLoop::ofCallingThread();
  ASSERT_NE(loop, nullptr);
  bool offeredElsewhere = true;
  std::thread other([&] { offeredElsewhere = CGLibLoop::ofCallingThread() != nullptr; });
  other.join();
  EXPECT_FALSE(offeredElsewhere);
  host.release();
  EXPECT_EQ(CGLibLoop::ofCallingThread(), nullptr);
  EXPECT_FALSE(loop->isLoopThread());
  host.acquire();
  EXPECT_TRUE(loop->isLoopThread());
}
