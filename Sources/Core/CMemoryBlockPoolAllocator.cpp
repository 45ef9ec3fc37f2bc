#include "Core/CMemoryBlockPoolAllocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Core/CRealtimeThread.h"
#include "Core/CRefusedBlocks.h"

namespace qel {

namespace {

constexpr unsigned long kChunkOverhead = 24;
constexpr unsigned long kLargeOverhead = 25;

// First 16-byte boundary at least 10 bytes after start.
inline unsigned char* firstBlockIn(void* start) {
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  return static_cast<unsigned char*>(start) + (25 - ((s + 9) % 16));
}

// Sanitizer builds: a block of `usable` bytes that ends where its allocation ends. The 16 bytes
// before it hold the large-block header (p[-10] = 6 leads back to the start, the size at p - 9,
// the class byte at p - 1), so blockSize and freeing read it as they read a large block.
constexpr unsigned long kExactOverhead = 16;

// The observer of heap calls that stand in for a pool (observeStandIns).
std::atomic<void (*)(bool)> StandInObserver{nullptr};

// Tells the observer, for its scope, of a heap call made in a pool's stead; a large block is the
// heap's in every build and is not told of.
class CStandIn {
public:
  explicit CStandIn(bool isPooledSize)
      : m_observer(isPooledSize ? StandInObserver.load(std::memory_order_acquire) : nullptr) {
    if (m_observer)
      m_observer(true);
  }
  ~CStandIn() {
    if (m_observer)
      m_observer(false);
  }
  CStandIn(CStandIn const&) = delete;
  CStandIn& operator=(CStandIn const&) = delete;

private:
  void (*const m_observer)(bool);
};

[[maybe_unused]] unsigned char* exactSystemBlock(unsigned long usable, uint8_t classNumber) {
  if (usable > ~0ul - kExactOverhead)
    return nullptr;
  void* start = nullptr;
  CStandIn const standIn(classNumber != CMemoryBlockPoolAllocator::kLargeClass);
  if (posix_memalign(&start, 16, usable + kExactOverhead) != 0)
    return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(start);
  for (unsigned char i = 0; i < 7; ++i)
    bytes[i] = i;
  unsigned char* p = bytes + kExactOverhead;
  std::memcpy(p - 9, &usable, sizeof(usable));
  p[-1] = classNumber;
  return p;
}

// Large blocks given back on a thread that may not call the system heap, by the start of their
// allocation (the pointer the heap handed out), waiting for the main thread to free them. A block's
// own first bytes hold its link, so deferring takes no memory; the main thread takes the whole list
// in one swap and frees it. Constant-initialised, it takes blocks before any static object is
// built; it is destroyed after every object built later, freeing what is still waiting when the
// process ends or the library is unloaded.
class CDeferredFrees {
public:
  constexpr CDeferredFrees() = default;
  CDeferredFrees(CDeferredFrees const&) = delete;
  CDeferredFrees& operator=(CDeferredFrees const&) = delete;
  ~CDeferredFrees() { freeAll(); }

  // Any thread, without waiting or calling the heap.
  void defer(void* start) noexcept {
    // Counted before it is listed, so that a count taken off by freeAll never goes below zero.
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_blocks.push(start);
  }
  // A thread that may call the heap: frees every block deferred so far.
  void freeAll() noexcept {
    long freed = 0;
    for (void* start = m_blocks.takeAll(); start; ++freed) {
      void* const below = platform::CLockFreeStack::next(start);
      std::free(start);
      start = below;
    }
    if (freed)
      m_count.fetch_sub(freed, std::memory_order_relaxed);
  }
  long count() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
  platform::CLockFreeStack m_blocks;
  std::atomic<long> m_count{0};
};

CDeferredFrees s_deferredFrees __attribute__((init_priority(101)));

} // namespace

// The pools are built before any other static object of the process and destroyed after all
// of them, so that strings and objects with static storage can still free their blocks.
CMemoryBlockPool CMemoryBlockPoolAllocator::Pools[CMemoryBlockPoolAllocator::kClassCount] __attribute__((init_priority(101)));

namespace {
struct CPoolStartup {
  CPoolStartup() { CMemoryBlockPoolAllocator::init(); }
};
CPoolStartup s_poolStartup __attribute__((init_priority(101)));
} // namespace

CMemoryBlockPool::~CMemoryBlockPool() {
  void* chunk = ChunkList;
  ChunkList = nullptr;
  while (chunk) {
    void* previous = *static_cast<void**>(chunk);
    std::free(chunk);
    chunk = previous;
  }
  while (void* loose = LooseChunks.pop())
    std::free(loose);
}

void CMemoryBlockPool::setup(int classNumber) {
  int blockSize = 16 * (classNumber + 1);
  ClassNumber = uint8_t(classNumber);
  Stride = ((blockSize > 8 ? blockSize : 8) + 16) & ~15;
  ChunkCount = 1;
  MaxChunkCount = Stride >= 2048 ? 64 : 128;
}

void* CMemoryBlockPool::makeChunk(int count) {
  void* chunk = std::malloc(size_t(count) * size_t(Stride) + kChunkOverhead);
  if (!chunk)
    return nullptr;
  unsigned char* first = firstBlockIn(chunk);
  for (int i = 0; i < count; ++i)
    first[i * Stride - 1] = ClassNumber;
  return chunk;
}

unsigned char* CMemoryBlockPool::newChunk(int count) {
  void* chunk = makeChunk(count);
  if (!chunk)
    return nullptr;
  *static_cast<void**>(chunk) = ChunkList;
  ChunkList = chunk;
  return firstBlockIn(chunk);
}

void* CMemoryBlockPool::takeReserve() {
  void* block = Reserve.pop();
  if (block) {
    ReserveCount.fetch_sub(1, std::memory_order_relaxed);
    if (!ReserveDrawn.load(std::memory_order_relaxed))
      ReserveDrawn.store(true, std::memory_order_relaxed);
  }
  return block;
}

void* CMemoryBlockPool::allocateBlocks() {
  bool const realtime = isRealtimeThread();
  if (realtime) {
    if (void* block = takeReserve())
      return block;
  }
  while (!RefillLock.tryLock()) {
    if (void* block = FreeList.pop())
      return block;
    // A thread that may not wait does not wait for the refilling thread either, which the
    // scheduler may have taken off the processor: it makes a block of its own (from the heap, as
    // the refill would have; the reserve is empty) on the list of loose chunks, which needs no
    // lock.
    if (realtime) {
      void* chunk = makeChunk(1);
      if (!chunk)
        return nullptr;
      LooseChunks.push(chunk);
      return firstBlockIn(chunk);
    }
    platform::CSpinLock::pause();
  }
  int count = ChunkCount;
  unsigned char* first = newChunk(count);
  if (!first) {
    RefillLock.unlock();
    return nullptr;
  }
  for (int i = 1; i < count; ++i)
    FreeList.push(first + i * Stride);
  if (ChunkCount < MaxChunkCount)
    ChunkCount *= 2;
  RefillLock.unlock();
  return first;
}

void CMemoryBlockPool::topUpReserve(int blocks) {
  if (blocks - ReserveCount.load(std::memory_order_relaxed) <= 0)
    return;
  while (!RefillLock.tryLock())
    platform::CSpinLock::pause();
  // Counted again under the lock: two instances' main threads may top up at once.
  int const missing = blocks - ReserveCount.load(std::memory_order_relaxed);
  unsigned char* first = missing > 0 ? newChunk(missing) : nullptr;
  if (first) {
    for (int i = 0; i < missing; ++i)
      Reserve.push(first + i * Stride);
    ReserveCount.fetch_add(missing, std::memory_order_relaxed);
  }
  RefillLock.unlock();
}

int CMemoryBlockPoolAllocator::reserveTarget(int classNumber) {
  CMemoryBlockPool const& pool = Pools[classNumber];
  // Small blocks (lists, events, arrays of a few values) are what the audio thread takes; a
  // class it has drawn on keeps enough for a burst of graph changes between two top-ups.
  bool const small = classNumber < 64;
  // Blocks of a power-of-two size are what the audio thread's event lists grow by (block stores
  // that double), and a state load grows the lists of many parameters in one cycle: those classes
  // hold the deep reserve from the start, not only after the first draw.
  int const size = 16 * (classNumber + 1);
  bool const doubling = (size & (size - 1)) == 0;
  int const floor = pool.ReserveFloor.load(std::memory_order_relaxed);
  int target = small ? 8 : 2;
  if (pool.ReserveDrawn.load(std::memory_order_relaxed) || (small && doubling))
    target = small ? 128 : 16;
  return target > floor ? target : floor;
}

void CMemoryBlockPoolAllocator::keepReserve(unsigned long size, int blocks) {
  if constexpr (!kPooled)
    return;
  int const c = classOf(size);
  if (c == kLargeClass)
    return;
  CMemoryBlockPool& pool = Pools[c];
  int floor = pool.ReserveFloor.load(std::memory_order_relaxed);
  while (floor < blocks && !pool.ReserveFloor.compare_exchange_weak(floor, blocks, std::memory_order_relaxed)) {
  }
  pool.topUpReserve(reserveTarget(c));
}

void* CMemoryBlockPoolAllocator::tryAllocmemWithoutHeap(unsigned long size) {
  if constexpr (!kPooled)
    return tryAllocmem(size);
  int const c = classOf(size);
  return c == kLargeClass ? nullptr : Pools[c].allocateWithoutHeap();
}

void CMemoryBlockPoolAllocator::topUpReserves() {
  // Large blocks given back on the audio thread since the last call go to the heap here, in every
  // build (sanitizer builds defer them too).
  if (!isRealtimeThread())
    s_deferredFrees.freeAll();
  if constexpr (!kPooled)
    return;
  static std::atomic<bool> s_done{false};
  // After the first top-up only the classes drawn on since need more: their counts fell.
  bool const first = !s_done.exchange(true, std::memory_order_relaxed);
  for (int c = 0; c < kClassCount; ++c) {
    CMemoryBlockPool& pool = Pools[c];
    if (first || pool.ReserveDrawn.load(std::memory_order_relaxed))
      pool.topUpReserve(reserveTarget(c));
  }
}

void CMemoryBlockPoolAllocator::init() {
  for (int c = 0; c < kClassCount; ++c)
    Pools[c].setup(c);
}

namespace {
// The count lives in the thread's word above the bits the realtime mark uses (one word is all the
// static thread-local storage the bundle keeps): steps of 4.
constexpr intptr_t kRefusalStep = 4;

// tryAllocmem's work, without the count of a refusal.
void* allocateBlock(unsigned long size) {
  using A = CMemoryBlockPoolAllocator;
  int c = CMemoryBlockPoolAllocator::classOf(size);
  if constexpr (!A::kPooled)
    return exactSystemBlock(c == A::kLargeClass ? size : 16ul * (unsigned long)(c + 1), uint8_t(c));
  if (c == A::kLargeClass) {
    if (size > ~0ul - kLargeOverhead)
      return nullptr;
    unsigned char* start = static_cast<unsigned char*>(std::malloc(size + kLargeOverhead));
    if (!start)
      return nullptr;
    for (unsigned char i = 0; i < 16; ++i)
      start[i] = i;
    unsigned char* p = firstBlockIn(start);
    std::memcpy(p - 9, &size, sizeof(size));
    p[-1] = A::kLargeClass;
    return p;
  }
  return A::Pools[c].allocate();
}
} // namespace

long refusedBlocksOnThisThread() { return long(platform::threadWord() / kRefusalStep); }

void countRefusedBlock() { platform::setThreadWord(platform::threadWord() + kRefusalStep); }

void* CMemoryBlockPoolAllocator::tryAllocmem(unsigned long size) {
  void* const block = allocateBlock(size);
  if (block == nullptr)
    countRefusedBlock();
  return block;
}

unsigned long CMemoryBlockPoolAllocator::blockSize(void const* block) {
  unsigned char const* p = static_cast<unsigned char const*>(block);
  uint8_t c = p[-1];
  if (c != kLargeClass)
    return 16ul * (c + 1ul);
  unsigned long size;
  std::memcpy(&size, p - 9, sizeof(size));
  return size;
}

void* CMemoryBlockPoolAllocator::tryReallocmem(void* block, unsigned long size) {
  if (!block)
    return tryAllocmem(size);
  unsigned long oldSize = blockSize(block);
  void* fresh = tryAllocmem(size);
  if (!fresh)
    return nullptr; // the old block stays valid
  std::memcpy(fresh, block, oldSize < size ? oldSize : size);
  freemem_inner(block);
  return fresh;
}

void CMemoryBlockPoolAllocator::freemem_inner(void* block) {
  unsigned char* p = static_cast<unsigned char*>(block);
  uint8_t c = p[-1];
  if constexpr (kPooled) {
    if (c != kLargeClass) {
      Pools[c].release(block);
      return;
    }
  }
  void* const start = p - 10 - p[-10];
  // A large block is the heap's in every build, and a thread that may not call the heap leaves it
  // to the main thread's next top-up; a block of a pooled size in a sanitizer build stands in for
  // a pool's release, which calls no heap.
  if (c == kLargeClass && isRealtimeThread()) {
    s_deferredFrees.defer(start);
    return;
  }
  CStandIn const standIn(c != kLargeClass);
  std::free(start);
}

long CMemoryBlockPoolAllocator::deferredFreeCount() { return s_deferredFrees.count(); }

void CMemoryBlockPoolAllocator::observeStandIns(void (*observer)(bool isBeginning)) {
  StandInObserver.store(observer, std::memory_order_release);
}

} // namespace qel
