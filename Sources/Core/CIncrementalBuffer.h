#pragma once
// Record storage that grows by blocks of 2^B records, up to N blocks. A record never moves once
// placed. Blocks come from the pooled allocator; a new block's records are value-initialised, and
// destroying the buffer frees the blocks without running the records' destructors.
//
// Two ways to take records, not to be mixed on one buffer: allocateItem hands out single records
// in order (a fresh block when the last one is used up), addBlock hands a whole block to a caller
// that manages the records itself (a linked list with its free chain). Past N blocks both give
// null and the buffer stays as it was: callers check.

#include <cstdint>
#include <new>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

template <class T, int B, int N>
class CIncrementalBuffer {
public:
  static_assert(B >= 0 && B < 24 && N > 0, "block size or block limit out of range");
  static_assert(alignof(T) <= 16, "pooled blocks are aligned to 16 bytes");
  static constexpr int kBlockSize = 1 << B;
  static constexpr int kMaxBlocks = N;

  CIncrementalBuffer() = default;
  CIncrementalBuffer(CIncrementalBuffer const&) = delete;
  CIncrementalBuffer& operator=(CIncrementalBuffer const&) = delete;
  ~CIncrementalBuffer() {
    for (int k = 0; k < BlockCount; ++k)
      CQelMemAllocator::freemem(Blocks[k]);
  }

  int getBlockCount() const { return BlockCount; }
  T* getBlock(int k) const { return Blocks[k]; }
  // Records handed out so far (a block taken with addBlock counts whole).
  int getCount() const { return Count; }

  // The next record, in a new block when the last block is used up; null past the block limit.
  T* allocateItem() {
    if (Count == BlockCount * kBlockSize) {
      int count = 0;
      if (addBlock(count) == nullptr)
        return nullptr;
      Count -= kBlockSize; // the new block's records are handed out one by one
    }
    T* record = Blocks[BlockCount - 1] + (Count & (kBlockSize - 1));
    ++Count;
    return record;
  }

  // Adds a block and returns its first record, its record count in count; null (count 0) past the
  // block limit or when the allocator fails.
  T* addBlock(int& count) {
    count = 0;
    if (BlockCount >= N)
      return nullptr;
    void* block = CQelMemAllocator::tryAllocmem(static_cast<unsigned long>(kBlockSize) * sizeof(T));
    if (block == nullptr)
      return nullptr;
    T* records = static_cast<T*>(block);
    for (int i = 0; i < kBlockSize; ++i)
      ::new (static_cast<void*>(records + i)) T();
    Blocks[BlockCount++] = records;
    Count = BlockCount * kBlockSize;
    count = kBlockSize;
    return records;
  }

private:
  T* Blocks[N] = {};
  int32_t BlockCount = 0;
  int32_t Count = 0;
};

} // namespace qel
