// The pooled allocator as the audio thread meets it, counted by this program's heap counter: a
// large block given back there calls no heap, and the main thread's next top-up frees it.

#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CRealtimeThread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Audio/CAudioEvent.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"

namespace {

using BlockPool = qel::CMemoryBlockPoolAllocator;

// What a stretch of an audio thread did: its own heap calls, and the large blocks it left waiting.
struct AudioThreadTally {
  long heapCalls = 0;
  long deferred = 0;
};

// Runs `drop` on a thread of its own inside a realtime scope, as a host's audio thread would.
template <class Drop>
AudioThreadTally dropOnAnAudioThread(Drop drop) {
  AudioThreadTally tally;
  long const waitingBefore = BlockPool::deferredFreeCount();
  std::thread audio([&] {
    qel::CRealtimeThreadScope realtime;
    long const before = qeltest::heapCallCountOnThisThread();
    drop();
    tally.heapCalls = qeltest::heapCallCountOnThisThread() - before;
  });
  audio.join();
  tally.deferred = BlockPool::deferredFreeCount() - waitingBefore;
  return tally;
}

// The main thread's top-up gives the waiting blocks to the heap: each one a call of its own there.
void expectTopUpFreesWhatWaits(long waiting) {
  long const before = qeltest::heapCallCountOnThisThread();
  BlockPool::topUpReserves();
  EXPECT_GE(qeltest::heapCallCountOnThisThread() - before, waiting);
  EXPECT_EQ(BlockPool::deferredFreeCount(), 0);
}

TEST(CMemoryBlockPoolAudioThread, LargeBlocksGivenBackThereWaitForTheMainThread) {
  BlockPool::topUpReserves();
  ASSERT_EQ(BlockPool::deferredFreeCount(), 0);
  struct Case {
    char const* what;
    unsigned long size;
    bool moved; // given back by a move to a block of the largest pooled class
  };
  Case const cases[] = {
      {"just past the pools", 4081, false},
      {"5000 bytes", 5000, false},
      {"a megabyte", 1ul << 20, false},
      {"a megabyte moved into a pooled block", 1ul << 20, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<void*> blocks;
    for (int i = 0; i < 2; ++i)
      blocks.push_back(BlockPool::allocmem(c.size));
    AudioThreadTally const tally = dropOnAnAudioThread([&] {
      for (void*& block : blocks) {
        if (c.moved) {
          // The new block comes from the free list or the reserve; only the old one is large.
          block = BlockPool::tryReallocmem(block, BlockPool::kLargestPooled);
          ASSERT_NE(block, nullptr);
        } else {
          BlockPool::freemem(block);
          block = nullptr;
        }
      }
    });
    EXPECT_EQ(tally.heapCalls, 0);
    EXPECT_EQ(tally.deferred, 2);
    expectTopUpFreesWhatWaits(2);
    for (void* block : blocks)
      BlockPool::freemem(block);
  }

  // Elsewhere a large block goes back to the heap at once.
  void* block = BlockPool::allocmem(5000);
  long const before = qeltest::heapCallCountOnThisThread();
  BlockPool::freemem(block);
  EXPECT_EQ(qeltest::heapCallCountOnThisThread() - before, 1);
  EXPECT_EQ(BlockPool::deferredFreeCount(), 0);
}

// An event made on the main thread with a thousand values, whose last reference the audio thread
// drops: its value room is a large block.
TEST(CMemoryBlockPoolAudioThread, AnEventWithALargeValueRoomDroppedThere) {
  BlockPool::topUpReserves();
  std::vector<double> const values(1000, 0.5);
  qel::CAudioEvent* event = qel::CAudioEvent::create(nullptr, qeltest::change(0, 0, values, true));
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(BlockPool::classOf(BlockPool::blockSize(event->Values.data())), BlockPool::kLargeClass);
  AudioThreadTally const tally = dropOnAnAudioThread([&] { event->release(); });
  EXPECT_EQ(tally.heapCalls, 0);
  EXPECT_EQ(tally.deferred, 1);
  expectTopUpFreesWhatWaits(1);
}

} // namespace
