#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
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

namespace {
std::atomic<int> RetiredSlotReleases{0};
int UnloadingThreadsValue = 1, OtherThreadsValue = 2;
} // namespace

// A slot whose destructor never runs, as where the system refused to register it, still loses its
// key when the library is unloaded: the unloading thread's value is released then, and a thread
// that ends after the unload calls nothing of the slot's (whose code would be gone).
TEST(ThreadSlot, TheUnloadRetiresASlotWhoseDestructorNeverRan) {
  using qel::platform::CThreadSlot;
  alignas(CThreadSlot) static unsigned char storage[sizeof(CThreadSlot)];
  auto* slot = new (storage) CThreadSlot([](void*) { RetiredSlotReleases.fetch_add(1); });
  ASSERT_TRUE(slot->isUsable());
  std::promise<void> holding, unloaded;
  std::thread other([&] {
    slot->set(&OtherThreadsValue);
    holding.set_value();
    unloaded.get_future().wait();
  });
  holding.get_future().wait();
  ASSERT_TRUE(slot->set(&UnloadingThreadsValue));
  qel::platform::retireSlotsAtUnload();
  EXPECT_EQ(RetiredSlotReleases.load(), 1) << "the unloading thread's value";
  EXPECT_FALSE(slot->isUsable());
  EXPECT_EQ(slot->get(), nullptr);
  unloaded.set_value();
  other.join();
  EXPECT_EQ(RetiredSlotReleases.load(), 1) << "the other thread's end called the slot's release";
}
