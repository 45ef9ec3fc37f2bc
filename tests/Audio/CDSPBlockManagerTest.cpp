#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPBlockManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "Audio/HeapCounter.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CRealtimeThread.h"
#include "Support/RefuseBlocks.h"

namespace {

using qel::CDCDAWContext;
using qel::CDSPBlockManager;
using qel::dspblk;

CDSPBlockManager* newManager(CDCDAWContext& context) { return context.getBlockManager(0); }

TEST(CDSPBlockManager, SizeClassesAndCapacities) {
  struct Case {
    int bytes;
    int sizeClass;
    int capacity;
  };
  Case const cases[] = {
      {1, 0, 512},         {8, 0, 512},         {512, 0, 512},         {513, 1, 1024},
      {1024, 1, 1024},     {8 * 100, 1, 1024},  {32767, 63, 32768},    {32768, 63, 32768},
      {32769, 64, 32769},  {65000, 64, 65000},
  };
  CDCDAWContext context;
  CDSPBlockManager* manager = newManager(context);
  for (Case const& c : cases) {
    dspblk block = manager->alloc(c.bytes);
    auto* h = CDSPBlockManager::header(block);
    EXPECT_EQ(h->sizeClass, c.sizeClass) << c.bytes;
    EXPECT_EQ(h->capacity, c.capacity) << c.bytes;
    EXPECT_EQ(h->refCount, 1) << c.bytes;
    EXPECT_EQ(h->manager, manager);
    // The data starts on the first cache line that leaves room for the header in front of it.
    auto const raw = reinterpret_cast<uintptr_t>(h->rawMemory);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << c.bytes;
    EXPECT_GE(reinterpret_cast<uintptr_t>(h), raw) << c.bytes;
    EXPECT_LT(reinterpret_cast<uintptr_t>(block), raw + sizeof(qel::CDSPBlockHeader) + 64) << c.bytes;
    // The whole capacity is writable (the sanitizers check the bounds).
    for (int i = 0; i < c.capacity / 8; ++i)
      block[i] = 1.0;
    CDSPBlockManager::release(block);
  }
}

TEST(CDSPBlockManager, ReleasedBlockComesBackFirst) {
  CDCDAWContext context;
  CDSPBlockManager* manager = newManager(context);
  dspblk a = manager->alloc(64 * 8);
  dspblk b = manager->alloc(64 * 8);
  CDSPBlockManager::release(a);
  CDSPBlockManager::release(b);
  // Last in, first out, with count 1.
  EXPECT_EQ(manager->alloc(8), b);
  EXPECT_EQ(CDSPBlockManager::header(b)->refCount, 1);
  EXPECT_EQ(manager->alloc(512), a);
  // Another class does not take them.
  CDSPBlockManager::release(a);
  dspblk c = manager->alloc(513);
  EXPECT_NE(c, a);
  CDSPBlockManager::release(b);
  CDSPBlockManager::release(c);
}

TEST(CDSPBlockManager, BlockReturnsAtItsLastRelease) {
  for (int steps : {1, 2}) {
    CDCDAWContext context;
    CDSPBlockManager* manager = newManager(context);
    dspblk block = manager->alloc(100);
    if (steps == 1) {
      CDSPBlockManager::addRef(block, 2);
    } else {
      CDSPBlockManager::addRef(block, 1);
      CDSPBlockManager::addRef(block, 1);
    }
    EXPECT_EQ(CDSPBlockManager::header(block)->refCount, 3);
    CDSPBlockManager::release(block);
    CDSPBlockManager::release(block);
    EXPECT_EQ(manager->freeLists[0], nullptr);
    CDSPBlockManager::release(block);
    EXPECT_EQ(manager->freeLists[0], block);
    EXPECT_EQ(CDSPBlockManager::header(block)->refCount, 1);
  }
}

TEST(CDSPBlockManager, LargeListLooksAtItsHeadOnly) {
  CDCDAWContext context;
  CDSPBlockManager* manager = newManager(context);
  dspblk big = manager->alloc(40000);
  CDSPBlockManager::release(big);
  // A smaller request of the large class takes it as it is.
  EXPECT_EQ(manager->alloc(39000), big);
  EXPECT_EQ(CDSPBlockManager::header(big)->capacity, 40000);
  CDSPBlockManager::release(big);
  // A larger one frees it and makes an exact block (the heap may hand out the same address).
  dspblk bigger = manager->alloc(50000);
  EXPECT_EQ(CDSPBlockManager::header(bigger)->capacity, 50000);
  EXPECT_EQ(manager->freeLists[64], nullptr);
  // Only the head is looked at: a fitting block below it stays.
  dspblk small = manager->alloc(33000);
  CDSPBlockManager::release(bigger);
  CDSPBlockManager::release(small);
  dspblk made = manager->alloc(45000);
  EXPECT_EQ(CDSPBlockManager::header(made)->capacity, 45000);
  EXPECT_EQ(manager->freeLists[64], bigger);
  CDSPBlockManager::release(made);
}

// A reserve tops a class up to the number of blocks asked for; on the audio thread a request of a
// smaller class whose list is empty borrows the smallest larger free block, which goes back to its
// own list, and the heap is reached only when no larger block is free either.
TEST(CDSPBlockManager, TheAudioThreadBorrowsReservedLargerBlocksBeforeMakingOne) {
  CDCDAWContext context;
  CDSPBlockManager* manager = newManager(context);
  dspblk held = manager->alloc(4096);
  ASSERT_TRUE(manager->reserve(4096, 3));
  EXPECT_EQ(manager->blocksMade(7), 3); // the held one counts
  ASSERT_TRUE(manager->reserve(4096, 2));
  EXPECT_EQ(manager->blocksMade(7), 3);
  EXPECT_FALSE(manager->reserve(0, 1));
  EXPECT_FALSE(manager->reserve(32769, 1));
  ASSERT_TRUE(manager->reserve(1024, 1));

  qel::CMemoryBlockPoolAllocator::topUpReserves();
  long const heapBefore = qeltest::heapCallCountOnThisThread();
  dspblk a, b, c, d;
  {
    qel::CRealtimeThreadScope realtime;
    a = manager->tryAlloc(8 * 64);   // class 0 empty: the class-1 block
    b = manager->tryAlloc(8 * 100);  // class 1 now empty: a class-7 block
    c = manager->tryAlloc(8 * 512);  // its own class
    d = manager->tryAlloc(8 * 200);  // nothing larger is free: made
  }
  EXPECT_EQ(CDSPBlockManager::header(a)->sizeClass, 1);
  EXPECT_EQ(CDSPBlockManager::header(b)->sizeClass, 7);
  EXPECT_EQ(CDSPBlockManager::header(c)->sizeClass, 7);
  EXPECT_EQ(CDSPBlockManager::header(d)->sizeClass, 3);
  EXPECT_EQ(manager->blocksMade(0), 0);
  EXPECT_EQ(qeltest::heapCallCountOnThisThread() - heapBefore, 0); // d came from the pool's reserve
  for (dspblk block : {a, b, c, d, held})
    CDSPBlockManager::release(block);
  EXPECT_EQ(manager->freeLists[1], a);
  EXPECT_EQ(manager->freeLists[7], held);
  EXPECT_EQ(manager->freeLists[0], nullptr);

  // Off the audio thread a request makes a block of its own class, as before.
  dspblk own = manager->alloc(8);
  EXPECT_EQ(CDSPBlockManager::header(own)->sizeClass, 0);
  CDSPBlockManager::release(own);
}

// The sample played when processing stops runs the graph on the main thread: where the system
// refuses a new block, a larger free one stands in, and null comes only when none is free.
TEST(CDSPBlockManager, AMainThreadRequestRefusedANewBlockBorrowsALargerFreeOne) {
  CDCDAWContext context;
  CDSPBlockManager* manager = newManager(context);
  ASSERT_TRUE(manager->reserve(4096, 1));
  dspblk borrowed = nullptr;
  dspblk none = nullptr;
  {
    qeltest::RefuseBlocks refuse;
    borrowed = manager->tryAlloc(8);
    none = manager->tryAlloc(8);
    EXPECT_EQ(refuse.refused(), 2);
  }
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(CDSPBlockManager::header(borrowed)->sizeClass, 7);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(manager->blocksMade(0), 0);
  CDSPBlockManager::release(borrowed);
  EXPECT_EQ(manager->freeLists[7], borrowed);
}

TEST(CDCDAWContext, ManagersAreMadeOnDemandByIndex) {
  CDCDAWContext context;
  CDSPBlockManager* second = context.getBlockManager(2);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(context.blockManagers.getCount(), 3);
  EXPECT_EQ(context.blockManagers[0].get(), nullptr);
  EXPECT_EQ(context.blockManagers[1].get(), nullptr);
  EXPECT_EQ(context.getBlockManager(2), second);
  CDSPBlockManager* first = context.getBlockManager(0);
  EXPECT_EQ(context.getBlockManager(0), first);
  EXPECT_NE(first, second);
  for (dspblk head : first->freeLists)
    EXPECT_EQ(head, nullptr);
  // Beyond the inline room.
  EXPECT_NE(context.getBlockManager(9), nullptr);
  EXPECT_EQ(context.getBlockManager(2), second);
}

TEST(CDCDAWContext, DestructionFreesTheBlocksOnEveryList) {
  // The pooled allocator hands out the block freed last first, so the memory of a block on a free
  // list comes back from the allocator once the context is gone.
  auto* context = new CDCDAWContext;
  dspblk block = context->getBlockManager(1)->alloc(8);
  void* raw = CDSPBlockManager::header(block)->rawMemory;
  unsigned long rawSize = qel::CMemoryBlockPoolAllocator::blockSize(raw);
  CDSPBlockManager::release(block);
  // Large blocks go back too (the leak checker of the sanitizer build sees them otherwise).
  CDSPBlockManager::release(context->getBlockManager(3)->alloc(100000));
  delete context;
#if QEL_POOL_SYSTEM_HEAP
  // Sanitizer builds give every block its own allocation: their leak checker sees a block that the
  // context failed to free, and no address comes back to compare.
  (void)rawSize;
#else
  void* again = qel::CMemoryBlockPoolAllocator::allocmem(rawSize);
  EXPECT_EQ(again, raw);
  qel::CMemoryBlockPoolAllocator::freemem(again);
#endif
}

} // namespace

namespace {

// Pages (4 KiB) of [data, data + bytes) whose bytes are all zero: pages that the kernel may take
// back from a process that does not lock its memory, so that a later write faults again.
int zeroPages(void const* data, size_t bytes) {
  auto const* p = static_cast<unsigned char const*>(data);
  int zero = 0;
  for (size_t page = 0; page < bytes; page += 4096) {
    size_t const end = page + 4096 < bytes ? page + 4096 : bytes;
    bool allZero = true;
    for (size_t i = page; i < end && allZero; ++i)
      allZero = p[i] == 0;
    zero += allZero ? 1 : 0;
  }
  return zero;
}

} // namespace

// The memory that the audio thread will write, reserved on the main thread, is written there
// without leaving a page of zero bytes behind: the delay history (as silence) and the sample
// blocks.
TEST(CDSPBlockManager, ReservedAudioMemoryIsSilenceWithNoPageOfZeroBytes) {
  CDCDAWContext context;
  ASSERT_TRUE(context.delayMemory.reserve(2, qel::CDSPDelayMemory::ringSamplesFor(48000.0)));
  int32_t samples = 0;
  double* ring = context.delayMemory.acquire(samples);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(zeroPages(ring, size_t(samples) * sizeof(double)), 0) << "delay history";
  EXPECT_TRUE(std::all_of(ring, ring + samples, [](double v) { return v == 0.0; }));
  context.delayMemory.release(ring);

  CDSPBlockManager* manager = newManager(context);
  ASSERT_TRUE(manager->reserve(512 * int(sizeof(double)), 4));
  dspblk blocks[4];
  for (dspblk& block : blocks) {
    block = manager->alloc(512 * int(sizeof(double)));
    EXPECT_EQ(zeroPages(block, 512 * sizeof(double)), 0) << "sample block";
  }
  for (dspblk block : blocks)
    CDSPBlockManager::release(block);
}
