/*
 * Checks a new environment's starting values, its spin lock and the seeds drawn from a static
 * counter. That counter outlives each test, so seeds are compared with one another and not with
 * fixed numbers.
 */
#include "Audio/CAudioEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

using qel::CAudioEnv;

TEST(CAudioEnv, FreshEnvironmentHasTheInitialValues) {
  qel::CObject* object = CAudioEnv::create();
  ASSERT_NE(object, nullptr);
  auto* env = dynamic_cast<CAudioEnv*>(object);
  ASSERT_NE(env, nullptr);
  EXPECT_FALSE(env->spinLock.isLocked());
  EXPECT_FALSE(env->isProcessing);
  EXPECT_EQ(env->sampleRate, 44100.0);
  EXPECT_EQ(env->latency.load(), 0);
  EXPECT_EQ(env->time, 0.0);
  EXPECT_EQ(env->timeStamp, 0.0);
  EXPECT_EQ(env->vizRate, 30.0);
  EXPECT_EQ(env->requestedVizRate, 30.0);
  {
    // The keeper holds the lock until the inner scope ends, which the check after it relies on.
    qel::CSyncKeeperSpin lock(env->spinLock);
    EXPECT_TRUE(env->spinLock.isLocked());
    env->sampleRate = 48000.0;
  }
  EXPECT_FALSE(env->spinLock.isLocked());
  delete object;
}

TEST(CAudioEnv, SeedsAreHandedOutInOrder) {
  int32_t first = CAudioEnv::takeSeed();
  int32_t second = CAudioEnv::takeSeed();
  EXPECT_EQ(second, first + 1);
  // The counter holds the next seed to hand out, hence first + 2 after two takes.
  EXPECT_EQ(CAudioEnv::rndinit.load(), first + 2);
}

TEST(CAudioEnv, ConcurrentSeedTakersNeverShareASeed) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      // Each thread appends only to its own list, and the outer vector never resizes, so no lock
      // is needed.
      for (int i = 0; i < kEach; ++i)
        taken[t].push_back(CAudioEnv::takeSeed());
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<int32_t> all;
  for (auto const& list : taken) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  // The set drops duplicates, so only 4 * 2000 = 8000 distinct seeds reach this size.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

} // namespace
