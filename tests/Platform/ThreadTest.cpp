#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Thread.h"

namespace {
std::atomic<int> SlotValuesReleased{0};
}

// What the library keeps per thread beside the audio thread's word: each thread sees only its
// own value and count, and a thread's value is released when the thread ends.
TEST(ThreadSlot, EachThreadHasItsOwnValueAndDepthReleasedWhenItEnds) {
  qel::platform::CThreadSlot slot([](void* value) {
    delete static_cast<int*>(value);
    SlotValuesReleased.fetch_add(1);
  });
  qel::platform::CThreadDepth depth;
  ASSERT_TRUE(slot.isUsable());
  ASSERT_TRUE(slot.set(new int(1)));
  qel::platform::CThreadDepth::CScope outer(depth);
  qel::platform::CThreadDepth::CScope inner(depth);
  EXPECT_EQ(2, depth.get());
  int seenValue = -1, seenDepth = -1, nestedDepth = -1;
  std::thread other([&] {
    seenValue = slot.get() ? *static_cast<int*>(slot.get()) : 0;
    seenDepth = depth.get();
    {
      qel::platform::CThreadDepth::CScope one(depth);
      nestedDepth = depth.get();
    }
    slot.set(new int(2));
  });
  other.join();
  EXPECT_EQ(0, seenValue);
  EXPECT_EQ(0, seenDepth);
  EXPECT_EQ(1, nestedDepth);
  EXPECT_EQ(1, SlotValuesReleased.load()) << "the other thread's value went with it";
  EXPECT_EQ(1, *static_cast<int*>(slot.get()));
  EXPECT_EQ(2, depth.get());
}
