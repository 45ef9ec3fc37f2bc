#pragma once
// Process-wide pooled allocator: 255 size classes of 16-byte steps (16 to 4080 bytes) on
// lock-free free lists, larger blocks from the system heap. Every block carries its size class
// in the byte just before it, so freeing needs only the pointer.
//
// Sanitizer builds (QEL_POOL_SYSTEM_HEAP) keep the pools but do not use them for allocmem: every
// block is then an allocation of its own on the system heap, with the same class byte and usable
// size, ending exactly where its usable size ends. The sanitizer thus reports a write past a
// block, a use of a freed block and a block that is never freed, as it does for the system heap.

#include <cstddef>
#include <cstdint>

#include "Platform/LockFreeStack.h"

namespace qel {

class CMemoryBlockPool {
public:
  CMemoryBlockPool() = default;
  CMemoryBlockPool(CMemoryBlockPool const&) = delete;
  CMemoryBlockPool& operator=(CMemoryBlockPool const&) = delete;
  // Gives every chunk of the pool back to the system heap.
  ~CMemoryBlockPool();

  // Sets the pool up for size class c (0 to 254).
  void setup(int classNumber);
  // A block of the pool's class: the most recently freed one, else one of a refill (null when
  // the heap fails).
  void* allocate() {
    if (void* block = FreeList.pop())
      return block;
    return allocateBlocks();
  }
  // Puts a block of this pool back on its free list.
  void release(void* block) { FreeList.push(block); }
  // Refills the pool from the system heap and returns one new block (null when the heap fails).
  void* allocateBlocks();

  platform::CSpinLock RefillLock;
  int32_t MaxChunkCount = 0;
  int32_t Stride = 0;
  uint8_t ClassNumber = 0;
  platform::CLockFreeStack FreeList;
  int32_t ChunkCount = 1;
  void* ChunkList = nullptr;
};

class CMemoryBlockPoolAllocator {
public:
  static constexpr int kClassCount = 255;
  static constexpr unsigned long kLargestPooled = 4080;
  static constexpr uint8_t kLargeClass = 255;
#if defined(QEL_POOL_SYSTEM_HEAP) && QEL_POOL_SYSTEM_HEAP
  static constexpr bool kPooled = false;
#else
  // False in sanitizer builds: allocmem hands out system-heap blocks only.
  static constexpr bool kPooled = true;
#endif

  static void init();
  // A block of at least the given size, aligned to 16 bytes; null only when the system heap fails.
  static void* allocmem(unsigned long size);
  // A new block with the old contents up to the smaller size; the old block is freed.
  static void* reallocmem(void* block, unsigned long size);
  static void freemem(void* block) {
    if (block)
      freemem_inner(block);
  }
  static void freemem_inner(void* block);

  // Size class of a request: 0 to 254, or 255 for a large block.
  static int classOf(unsigned long size) {
    if (size > kLargestPooled)
      return kLargeClass;
    return size == 0 ? 0 : int((size + 15) / 16) - 1;
  }
  // Usable size of a block handed out by allocmem.
  static unsigned long blockSize(void const* block);

  static CMemoryBlockPool Pools[kClassCount];
};

// Allocator policy of strings and containers.
struct CQelMemAllocator {
  static void* allocmem(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void* reallocmem(void* block, unsigned long size) { return CMemoryBlockPoolAllocator::reallocmem(block, size); }
  static void freemem(void* block) { CMemoryBlockPoolAllocator::freemem(block); }
};

// Root base of the framework's polymorphic classes: their instances come from the pooled allocator.
class CCheckedObject {
public:
  CCheckedObject() = default;
  CCheckedObject(CCheckedObject const&) = default;
  CCheckedObject& operator=(CCheckedObject const&) = default;
  virtual ~CCheckedObject() = default;

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
};

} // namespace qel
