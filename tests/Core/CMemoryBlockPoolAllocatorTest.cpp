#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CRealtimeThread.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Support/Gate.h"

#if defined(QEL_SANITIZE_ADDRESS)
#include <sanitizer/lsan_interface.h>
#endif

// Under the address and thread sanitizers malloc_usable_size reports exactly the size that was
// requested, so the sizes of the allocator's own requests to the system heap can be checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_TEST_EXACT_HEAP_SIZES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_TEST_EXACT_HEAP_SIZES 1
#endif
#endif

namespace {

using qel::CCheckedObject;
using qel::CMemoryBlockPool;
using Alloc = qel::CMemoryBlockPoolAllocator;

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }
uint8_t classByteOf(void const* p) { return static_cast<unsigned char const*>(p)[-1]; }
bool isAligned16(void const* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }
unsigned long pooledSize(int c) { return 16ul * (unsigned long)(c + 1); }

// First 16-byte boundary at least 10 bytes after start.
unsigned char* expectedFirstBlock(void* start) {
  return bytes(start) + 25 - ((reinterpret_cast<uintptr_t>(start) + 9) % 16);
}

// The system heap's record of an allocation: exact under the sanitizers, at least the request
// otherwise.
void expectHeapSize(void* start, size_t requested) {
#ifdef QEL_TEST_EXACT_HEAP_SIZES
  EXPECT_EQ(malloc_usable_size(start), requested);
#else
  EXPECT_GE(malloc_usable_size(start), requested);
#endif
}

void fill(void* p, size_t n, unsigned char seed) {
  for (size_t i = 0; i < n; ++i)
    bytes(p)[i] = (unsigned char)(seed + i * 7);
}

bool holds(void const* p, size_t n, unsigned char seed) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char const*>(p)[i] != (unsigned char)(seed + i * 7))
      return false;
  return true;
}

TEST(CMemoryBlockPoolAllocator, SizeClassesAndClassBytes) {
  struct Case {
    unsigned long size;
    int cls;
  };
  Case const cases[] = {{0, 0},      {1, 0},      {16, 0},     {17, 1},     {32, 1},     {33, 2},
                        {1000, 62},  {2032, 126}, {4064, 253}, {4065, 254}, {4080, 254}, {4081, 255},
                        {100000, 255}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.size);
    EXPECT_EQ(Alloc::classOf(k.size), k.cls);
    // Three blocks of the class at once, each filled to its full block size: blocks of a chunk
    // must not overlap each other or the class bytes between them.
    unsigned long full = k.cls == 255 ? k.size : pooledSize(k.cls);
    void* blocks[3];
    for (int i = 0; i < 3; ++i) {
      blocks[i] = Alloc::allocmem(k.size);
      ASSERT_NE(blocks[i], nullptr);
      EXPECT_TRUE(isAligned16(blocks[i]));
      EXPECT_EQ(classByteOf(blocks[i]), k.cls);
      fill(blocks[i], full, (unsigned char)(i * 50 + 1));
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(classByteOf(blocks[i]), k.cls);
      EXPECT_TRUE(holds(blocks[i], full, (unsigned char)(i * 50 + 1)));
      Alloc::freemem(blocks[i]);
    }
  }
}

TEST(CMemoryBlockPoolAllocator, LargeBlockHeaderLeadsBackToTheAllocation) {
  for (unsigned long n : {4081ul, 4096ul, 5000ul, 65539ul, 1ul << 20}) {
    SCOPED_TRACE(n);
    // Several at once, so that the system heap hands out starts at different offsets.
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 4; ++i) {
      unsigned char* p = bytes(Alloc::allocmem(n));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(isAligned16(p));
      EXPECT_EQ(p[-1], 255);
      unsigned long stored = 0;
      std::memcpy(&stored, p - 9, sizeof stored);
      EXPECT_EQ(stored, n);
      unsigned distance = p[-10];
      ASSERT_LT(distance, 16u);
      unsigned char* start = p - 10 - distance;
      for (unsigned j = 0; j <= distance; ++j)
        EXPECT_EQ(start[j], j);
      if (Alloc::kPooled) {
        EXPECT_EQ(p, expectedFirstBlock(start));
        expectHeapSize(start, n + 25);
      } else {
        // Sanitizer builds: the block ends where its allocation ends.
        EXPECT_EQ(p, start + 16);
        expectHeapSize(start, n + 16);
      }
      fill(p, n, (unsigned char)i);
      blocks.push_back(p);
    }
    // Freeing gives the allocation's own start back to the heap (the sanitizer checks that).
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_TRUE(holds(blocks[i], n, (unsigned char)i));
      Alloc::freemem(blocks[i]);
    }
  }
}

// A pool of our own, so the pools of the process are not touched; its destructor frees its chunks.
TEST(CMemoryBlockPoolAllocator, RefillsTakeGrowingChunks) {
  for (int c : {0, 1, 62, 125, 126, 254}) {
    SCOPED_TRACE(c);
    CMemoryBlockPool pool;
    pool.setup(c);
    int const stride = 16 * (c + 2);
    int const maximum = c >= 126 ? 64 : 128;
    EXPECT_EQ(pool.Stride, stride);
    EXPECT_EQ(pool.MaxChunkCount, maximum);
    EXPECT_EQ(pool.ChunkCount, 1);
    EXPECT_EQ(pool.ClassNumber, c);
    EXPECT_TRUE(pool.FreeList.isEmpty());
    EXPECT_EQ(pool.ChunkList, nullptr);

    int expected = 1;
    for (int refill = 0; refill < 10; ++refill) {
      SCOPED_TRACE(refill);
      void* previousChunk = pool.ChunkList;
      unsigned char* first = bytes(pool.allocateBlocks());
      ASSERT_NE(first, nullptr);
      void* chunk = pool.ChunkList;
      ASSERT_NE(chunk, previousChunk);
      EXPECT_EQ(*static_cast<void**>(chunk), previousChunk);
      expectHeapSize(chunk, size_t(expected) * size_t(stride) + 24);
      EXPECT_EQ(first, expectedFirstBlock(chunk));

      // The rest of the chunk is on the free list, the last block on top.
      std::vector<unsigned char*> rest;
      while (void* b = pool.FreeList.pop())
        rest.push_back(bytes(b));
      ASSERT_EQ(rest.size(), size_t(expected - 1));
      for (size_t j = 0; j < rest.size(); ++j)
        EXPECT_EQ(rest[j], first + (long)(expected - 1 - (int)j) * stride);

      // Every block carries the class byte, is aligned and lies inside the chunk.
      rest.push_back(first);
      for (unsigned char* b : rest) {
        EXPECT_TRUE(isAligned16(b));
        EXPECT_EQ(b[-1], c);
        std::memset(b, 0xA5, pooledSize(c));
      }
      for (unsigned char* b : rest)
        EXPECT_EQ(b[-1], c);

      expected = std::min(expected * 2, maximum);
      EXPECT_EQ(pool.ChunkCount, expected);
    }
  }
}

TEST(CMemoryBlockPoolAllocator, RefillWhileLockedTakesFromTheFreeList) {
  CMemoryBlockPool pool;
  pool.setup(3);
  alignas(16) unsigned char storage[2][80];
  void* own = storage[0] + 16;
  ASSERT_TRUE(pool.RefillLock.tryLock());

  // Another thread is refilling: a block on the list is taken without touching the heap.
  pool.FreeList.push(own);
  EXPECT_EQ(pool.allocateBlocks(), own);
  EXPECT_EQ(pool.ChunkList, nullptr);

  // With an empty list the caller keeps polling it until a block turns up.
  void* other = storage[1] + 16;
  void* received = nullptr;
  std::thread waiter([&] { received = pool.allocateBlocks(); });
  pool.FreeList.push(other);
  waiter.join();
  EXPECT_EQ(received, other);
  EXPECT_EQ(pool.ChunkList, nullptr);

  // A thread that may not wait (its reserve empty too) does not wait for the refilling thread,
  // which may be off the processor: it makes a block of its own, on no list the lock guards.
  std::atomic<void*> loose{nullptr};
  std::thread audio([&] {
    qel::CRealtimeThreadScope realtime;
    loose = pool.allocateBlocks();
  });
  EXPECT_TRUE(qeltest::comesTrue([&] { return loose.load() != nullptr; })) << "it waited for the refill";
  pool.RefillLock.unlock();
  audio.join();
  EXPECT_EQ(classByteOf(loose.load()), 3);
  EXPECT_EQ(pool.ChunkList, nullptr);

  void* fresh = pool.allocateBlocks();
  EXPECT_NE(pool.ChunkList, nullptr);
  EXPECT_EQ(classByteOf(fresh), 3);
}

// A thread that may not call the heap takes the reserve when the free list is empty, never a new
// chunk; other threads refill from the heap and leave the reserve alone; a top-up adds only what
// is missing.
TEST(CMemoryBlockPoolAllocator, AThreadThatMayNotCallTheHeapDrawsOnTheReserve) {
  CMemoryBlockPool pool;
  pool.setup(5);
  pool.topUpReserve(3);
  EXPECT_EQ(pool.ReserveCount.load(), 3);
  EXPECT_TRUE(pool.FreeList.isEmpty());
  void* const reserveChunk = pool.ChunkList;
  ASSERT_NE(reserveChunk, nullptr);

  std::vector<void*> drawn;
  {
    qel::CRealtimeThreadScope realtime;
    for (int i = 0; i < 3; ++i) {
      drawn.push_back(pool.allocate());
      ASSERT_NE(drawn.back(), nullptr);
      EXPECT_EQ(classByteOf(drawn.back()), 5);
    }
  }
  EXPECT_EQ(pool.ChunkList, reserveChunk) << "no refill on that thread";
  EXPECT_EQ(pool.ReserveCount.load(), 0);
  EXPECT_TRUE(pool.ReserveDrawn.load());

  pool.topUpReserve(2);
  void* const topUpChunk = pool.ChunkList;
  EXPECT_NE(topUpChunk, reserveChunk);
  EXPECT_EQ(pool.ReserveCount.load(), 2);
  pool.topUpReserve(2);
  EXPECT_EQ(pool.ChunkList, topUpChunk) << "nothing missing, nothing added";

  // An ordinary thread refills from the heap and leaves the reserve whole.
  void* ordinary = pool.allocate();
  EXPECT_NE(pool.ChunkList, topUpChunk);
  EXPECT_EQ(pool.ReserveCount.load(), 2);
  // Blocks of the reserve go back to the free list like any other.
  pool.release(drawn[0]);
  EXPECT_EQ(pool.allocate(), drawn[0]);
  (void)ordinary;
}

// A producer that can go without takes the free list, then the reserve, and then nothing: never a
// new chunk. A kept reserve is topped up at once and stays at least that deep.
TEST(CMemoryBlockPoolAllocator, AProducerThatCanGoWithoutNeverRefills) {
  CMemoryBlockPool pool;
  pool.setup(7);
  void* freed = pool.allocate();
  void* const chunks = pool.ChunkList;
  pool.topUpReserve(1);
  void* const reserveChunk = pool.ChunkList;
  ASSERT_NE(reserveChunk, chunks);
  pool.release(freed);
  EXPECT_EQ(pool.allocateWithoutHeap(), freed);
  void* reserved = pool.allocateWithoutHeap();
  EXPECT_NE(reserved, nullptr);
  EXPECT_TRUE(pool.ReserveDrawn.load());
  EXPECT_EQ(pool.allocateWithoutHeap(), nullptr);
  EXPECT_EQ(pool.ChunkList, reserveChunk) << "no refill";

  if (!Alloc::kPooled)
    return;
  EXPECT_EQ(Alloc::tryAllocmemWithoutHeap(5000), nullptr); // a large block would be the heap's
  unsigned long const size = 16 * 200 + 8;              // a class nothing else in here uses
  int const c = Alloc::classOf(size);
  Alloc::keepReserve(size, 300);
  EXPECT_GE(Alloc::Pools[c].ReserveCount.load(), 300);
  EXPECT_GE(Alloc::reserveTarget(c), 300);
  Alloc::keepReserve(size, 10); // a smaller wish lowers nothing
  EXPECT_GE(Alloc::reserveTarget(c), 300);
}

TEST(CMemoryBlockPoolAllocator, MostRecentlyFreedBlockComesFirst) {
  {
    CMemoryBlockPool pool;
    pool.setup(12);
    void* a = pool.allocate();
    void* b = pool.allocate();
    void* c = pool.allocate();
    pool.release(a);
    pool.release(c);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(pool.allocate(), c);
    EXPECT_EQ(pool.allocate(), a);
  }
  // The process pools behave the same, except in sanitizer builds, where they are not used.
  if (!Alloc::kPooled)
    return;
  for (unsigned long n : {16ul, 200ul, 4080ul}) {
    void* a = Alloc::allocmem(n);
    void* b = Alloc::allocmem(n);
    void* c = Alloc::allocmem(n);
    ASSERT_NE(a, b);
    Alloc::freemem(a);
    Alloc::freemem(c);
    Alloc::freemem(b);
    EXPECT_EQ(Alloc::allocmem(n), b);
    EXPECT_EQ(Alloc::allocmem(n), c);
    EXPECT_EQ(Alloc::allocmem(n), a);
    Alloc::freemem(a);
    Alloc::freemem(b);
    Alloc::freemem(c);
  }
}

TEST(CMemoryBlockPoolAllocator, ReallocMovesAndKeepsTheContents) {
  // The same size: a new block of the same class with the same contents; the old one is freed.
  void* old = Alloc::allocmem(48);
  fill(old, 48, 3);
  void* moved = Alloc::reallocmem(old, 48);
  EXPECT_NE(moved, old);
  EXPECT_EQ(classByteOf(moved), 2);
  EXPECT_TRUE(holds(moved, 48, 3));
  if (Alloc::kPooled) {
    EXPECT_EQ(Alloc::allocmem(48), old);
    Alloc::freemem(old);
  }
  Alloc::freemem(moved);

  // Null allocates.
  void* fresh = Alloc::reallocmem(nullptr, 100);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(classByteOf(fresh), 6);
  Alloc::freemem(fresh);

  // Growing copies the whole old block, shrinking only what fits. Between large blocks the
  // sizes are exact, so a copy of the wrong length runs past an allocation (the sanitizer sees it).
  struct Step {
    unsigned long to;
    unsigned long kept;
  };
  Step const steps[] = {
      {64, 48},      // pooled to pooled, growing: the old block's 48 bytes
      {4500, 64},    // pooled to large
      {9000, 4500},  // large to larger: the stored size
      {5000, 5000},  // large to smaller large: the new size
      {5000, 5000},  // large to the same size: moves all the same
      {30, 30},      // large to pooled
  };
  void* block = Alloc::allocmem(48);
  fill(block, 48, 9);
  for (Step const& s : steps) {
    SCOPED_TRACE(s.to);
    void* next = Alloc::reallocmem(block, s.to);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, block);
    EXPECT_EQ(classByteOf(next), Alloc::classOf(s.to));
    EXPECT_TRUE(holds(next, s.kept, 9));
    fill(next, s.to, 9);
    block = next;
  }
  Alloc::freemem(block);
}

TEST(CMemoryBlockPoolAllocator, FreeingNullDoesNothing) {
  void* a = Alloc::allocmem(16);
  Alloc::freemem(a);
  Alloc::freemem(nullptr);
  CCheckedObject::operator delete(nullptr);
  CCheckedObject* none = nullptr;
  delete none;
  qel::CQelMemAllocator::freemem(nullptr);
  // The class-0 list is as it was.
  if (Alloc::kPooled) {
    EXPECT_EQ(Alloc::allocmem(0), a);
    Alloc::freemem(a);
  }
}

struct SmallObject : CCheckedObject {
  int value = 7;
};
struct MiddleObject : CCheckedObject {
  char data[200] = {};
};
struct LargeObject : CCheckedObject {
  char data[6000] = {};
};

TEST(CMemoryBlockPoolAllocator, CheckedObjectsComeFromThePools) {
  CCheckedObject* small = new SmallObject;
  CCheckedObject* middle = new MiddleObject;
  CCheckedObject* large = new LargeObject;
  EXPECT_EQ(classByteOf(small), Alloc::classOf(sizeof(SmallObject)));
  EXPECT_EQ(classByteOf(middle), Alloc::classOf(sizeof(MiddleObject)));
  EXPECT_EQ(classByteOf(large), 255);
  EXPECT_LT(classByteOf(middle), 255);
  EXPECT_TRUE(isAligned16(small) && isAligned16(middle) && isAligned16(large));

  // Deleting through the base goes back to the object's own class.
  void* middleBlock = middle;
  delete middle;
  if (Alloc::kPooled) {
    EXPECT_EQ(Alloc::allocmem(sizeof(MiddleObject)), middleBlock);
    Alloc::freemem(middleBlock);
  }
  delete small;
  delete large;

  // The allocator policy of strings and containers uses the same pools.
  void* p = qel::CQelMemAllocator::allocmem(40);
  EXPECT_EQ(classByteOf(p), 2);
  p = qel::CQelMemAllocator::reallocmem(p, 5000);
  EXPECT_EQ(classByteOf(p), 255);
  qel::CQelMemAllocator::freemem(p);
}

// Threads that may not call the heap give large blocks back while the main thread tops up: every
// block is freed once, by the main thread (the address sanitizer sees a double free or a block
// never freed), and nothing waits after the last top-up.
TEST(CMemoryBlockPoolAllocator, LargeBlocksGivenBackByAudioThreadsAreFreedByTopUps) {
  Alloc::topUpReserves();
  ASSERT_EQ(Alloc::deferredFreeCount(), 0);
  constexpr int kDroppers = 3;
  constexpr int kBlocksEach = 800;
  unsigned long const sizes[] = {4081, 5000, 9000};
  std::vector<std::vector<void*>> held(kDroppers);
  for (int t = 0; t < kDroppers; ++t)
    for (int i = 0; i < kBlocksEach; ++i)
      held[t].push_back(Alloc::allocmem(sizes[(t + i) % 3]));
  std::atomic<int> running{kDroppers};
  std::vector<std::thread> droppers;
  for (int t = 0; t < kDroppers; ++t)
    droppers.emplace_back([&, t] {
      qel::CRealtimeThreadScope realtime;
      for (void* block : held[t])
        Alloc::freemem(block);
      running.fetch_sub(1);
    });
  long lowest = 0;
  while (running.load() > 0) {
    lowest = std::min(lowest, Alloc::deferredFreeCount());
    Alloc::topUpReserves();
  }
  for (std::thread& t : droppers)
    t.join();
  EXPECT_EQ(lowest, 0) << "a block counted as freed before it was counted as waiting";
  Alloc::topUpReserves();
  EXPECT_EQ(Alloc::deferredFreeCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Several threads at once. Every block a thread holds is filled with a pattern unique to that
// thread and that block; the pattern is checked while the block is held and before it is freed,
// so a block handed to two holders at once shows up as a broken pattern (and as a data race
// under the thread sanitizer). The threads share pools of the test's own, set up like the
// process pools, so that the free lists are exercised in sanitizer builds too.

class CTestPools {
public:
  CTestPools() {
    for (int c = 0; c < Alloc::kClassCount; ++c)
      m_pools[c].setup(c);
  }
  void* allocate(unsigned long size) {
    int c = Alloc::classOf(size);
    return c == Alloc::kLargeClass ? Alloc::allocmem(size) : m_pools[c].allocate();
  }
  void release(void* block) {
    uint8_t c = classByteOf(block);
    if (c == Alloc::kLargeClass)
      Alloc::freemem(block);
    else
      m_pools[c].release(block);
  }
  CMemoryBlockPool& pool(int c) { return m_pools[c]; }

private:
  CMemoryBlockPool m_pools[Alloc::kClassCount];
};

class CHeldBlocks {
public:
  CHeldBlocks(CTestPools& pools, unsigned threadId, unsigned seed) : m_pools(pools), m_thread(threadId), m_random(seed) {}

  void take(void* p, unsigned long size) {
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(isAligned16(p));
    ASSERT_EQ(classByteOf(p), Alloc::classOf(size));
    Held h{static_cast<uint64_t*>(p), size, (uint64_t(m_thread) << 48) | ++m_serial};
    write(h);
    m_held.push_back(h);
  }

  void freeRandom() {
    size_t i = m_random() % m_held.size();
    check(m_held[i]);
    m_pools.release(m_held[i].words);
    m_held[i] = m_held.back();
    m_held.pop_back();
  }

  void checkAll() {
    for (Held const& h : m_held)
      check(h);
  }
  void freeAll() {
    while (!m_held.empty())
      freeRandom();
  }
  size_t count() const { return m_held.size(); }
  unsigned random() { return m_random(); }
  bool broken() const { return m_broken; }

private:
  struct Held {
    uint64_t* words;
    unsigned long size;
    uint64_t tag;
  };
  // The whole usable block: the pooled block size, or the large block's requested size.
  static size_t wordsOf(Held const& h) {
    int c = Alloc::classOf(h.size);
    return (c == 255 ? h.size : pooledSize(c)) / 8;
  }
  static void write(Held const& h) {
    size_t n = wordsOf(h);
    for (size_t i = 0; i < n; ++i)
      h.words[i] = h.tag ^ i;
  }
  void check(Held const& h) {
    size_t n = wordsOf(h);
    for (size_t i = 0; i < n; ++i)
      if (h.words[i] != (h.tag ^ i)) {
        m_broken = true;
        ADD_FAILURE() << "block " << h.words << " of thread " << m_thread << " changed at word " << i;
        return;
      }
    if (classByteOf(h.words) != Alloc::classOf(h.size)) {
      m_broken = true;
      ADD_FAILURE() << "class byte of block " << h.words << " changed";
    }
  }

  CTestPools& m_pools;
  unsigned m_thread;
  std::minstd_rand m_random;
  uint64_t m_serial = 0;
  std::vector<Held> m_held;
  bool m_broken = false;
};

struct StressSetup {
  std::vector<unsigned long> sizes;   // the sizes the workers ask for
  std::vector<int> refilledClasses;   // classes whose refills a separate thread forces
  int operations;                     // per worker
  int maxHeld;                        // blocks a worker holds at most
};

void runStress(StressSetup const& setup) {
  constexpr unsigned kWorkers = 4;
  std::atomic<unsigned> running{kWorkers};
  std::atomic<bool> failed{false};
  auto pools = std::make_unique<CTestPools>();

  auto worker = [&](unsigned id) {
    CHeldBlocks held(*pools, id + 1, 1234 + id);
    for (int op = 0; op < setup.operations && !failed.load(std::memory_order_relaxed); ++op) {
      unsigned r = held.random();
      // Mostly allocate until the limit, then drain everything now and then, so that the lists
      // run empty and the workers' own refills meet the forced ones.
      if (held.count() >= size_t(setup.maxHeld) || (held.count() > 0 && r % 3 == 0)) {
        if (r % 97 == 0)
          held.freeAll();
        else
          held.freeRandom();
      } else {
        unsigned long size = setup.sizes[(r >> 8) % setup.sizes.size()];
        held.take(pools->allocate(size), size);
      }
      if (op % 256 == 0)
        held.checkAll();
      if (held.broken() || ::testing::Test::HasFatalFailure())
        failed = true;
    }
    held.checkAll();
    if (held.broken())
      failed = true;
    // After a block was handed out twice the lists are damaged: leave the blocks where they are.
    if (!failed.load())
      held.freeAll();
    running.fetch_sub(1);
  };

  // Forces refills of the chosen classes while the workers run, holding a few of the new blocks
  // for a while; each forced refill puts a whole chunk on the list under the workers' feet.
  auto refiller = [&] {
    CHeldBlocks held(*pools, kWorkers + 1, 99);
    int refills = 0;
    while (running.load() > 0 && refills < 400) {
      int c = setup.refilledClasses[size_t(refills) % setup.refilledClasses.size()];
      void* p = pools->pool(c).allocateBlocks();
      held.take(p, pooledSize(c));
      if (held.count() > 8)
        held.freeRandom();
      ++refills;
      std::this_thread::yield();
    }
    held.checkAll();
    if (held.broken())
      failed = true;
    if (!failed.load())
      held.freeAll();
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kWorkers; ++i)
    threads.emplace_back(worker, i);
  threads.emplace_back(refiller);
  for (std::thread& t : threads)
    t.join();
  EXPECT_FALSE(failed.load());
}

TEST(CMemoryBlockPoolAllocatorConcurrent, OneClassWhileAnotherThreadRefills) {
  // Class 5 (96-byte blocks); a small hold limit keeps the list short so it empties often.
  runStress({{81, 96}, {5}, 150000, 24});
}

TEST(CMemoryBlockPoolAllocatorConcurrent, MixedClassesWhileAnotherThreadRefills) {
  runStress({{0, 16, 17, 48, 100, 250, 1000, 2040, 4080, 4081, 9000}, {0, 1, 2, 6, 15}, 60000, 48});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// In the address sanitizer build the sanitizer sees inside pooled blocks: each case runs in a
// child process, which the sanitizer's report ends.
#if defined(QEL_SANITIZE_ADDRESS)

namespace {

// Kept out of line, so that no pointer to the leaked block is left in this frame.
__attribute__((noinline)) void leakPooledBlock() {
  void* volatile block = Alloc::allocmem(40);
  static_cast<unsigned char*>(block)[0] = 1;
  block = nullptr;
}

TEST(CMemoryBlockPoolAllocatorSanitizer, SeesPooledBlocks) {
  ASSERT_FALSE(Alloc::kPooled);
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  // A write one byte past the usable size of a pooled block (40 bytes ask for class 2: 48).
  EXPECT_DEATH(
      {
        unsigned char* volatile p = bytes(Alloc::allocmem(40));
        p[Alloc::blockSize(p)] = 1;
      },
      "heap-buffer-overflow");

  // A pooled object used after it was deleted.
  EXPECT_DEATH(
      {
        SmallObject* volatile object = new SmallObject;
        delete object;
        object->value = 8;
      },
      "heap-use-after-free");

  // A pooled block nobody frees.
  EXPECT_DEATH(
      {
        // On a thread of its own: no register or stack slot of this one can still hold the
        // pointer (at -O0 clang leaves it in a caller-saved register).
        std::thread(leakPooledBlock).join();
        if (__lsan_do_recoverable_leak_check() != 0)
          std::_Exit(1);
      },
      "detected memory leaks");
}

} // namespace

#endif
