#pragma once
// Record storage that grows by blocks of doubling size: block k holds 2^k records (1, 2, 4, ...),
// so a store of n records takes about log2(n) allocations. A record never moves once its block
// exists. There is room for 24 blocks, 16,777,215 records in all. Blocks come from the pooled
// allocator; a new block's records are value-initialised, and destroying the buffer frees the
// blocks without running the records' destructors (the owner of the records deals with them).

#include <cstdint>
#include <new>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

template <class T>
class CPyramidalBuffer {
public:
  static constexpr int kMaxBlocks = 24;
  static_assert(alignof(T) <= 16, "pooled blocks are aligned to 16 bytes");

  CPyramidalBuffer() = default;
  CPyramidalBuffer(CPyramidalBuffer const&) = delete;
  CPyramidalBuffer& operator=(CPyramidalBuffer const&) = delete;
  ~CPyramidalBuffer() {
    for (int k = 0; k < BlockCount; ++k)
      CQelMemAllocator::freemem(Blocks[k]);
  }

  // Number of records in block k.
  static constexpr int blockSize(int k) { return 1 << k; }

  int getBlockCount() const { return BlockCount; }
  T* getBlock(int k) const { return Blocks[k]; }
  // Records in all blocks so far: 2^blocks - 1.
  int capacity() const { return blockSize(BlockCount) - 1; }

  // Adds the next block and returns its first record, its record count in count. Null (count 0)
  // when all blocks are in use or the allocator fails; the buffer is then unchanged.
  T* addBlock(int& count) {
    count = 0;
    if (BlockCount >= kMaxBlocks)
      return nullptr;
    int n = blockSize(BlockCount);
    void* block = CQelMemAllocator::tryAllocmem(static_cast<unsigned long>(n) * sizeof(T));
    if (block == nullptr)
      return nullptr;
    T* records = static_cast<T*>(block);
    for (int i = 0; i < n; ++i)
      ::new (static_cast<void*>(records + i)) T();
    Blocks[BlockCount++] = records;
    count = n;
    return records;
  }

private:
  T* Blocks[kMaxBlocks] = {};
  int32_t BlockCount = 0;
};

} // namespace qel
