#pragma once
// A block of a fixed number of elements from the pooled allocator (16-byte aligned), freed as a
// whole by its destructor. Elements are raw storage: nothing is constructed or destroyed. Sizing
// it again gives up the old contents.

#include <cstdint>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

template <class T = unsigned char, class Alloc = CQelMemAllocator>
class CFixedBuffer {
public:
  CFixedBuffer() = default;
  CFixedBuffer(CFixedBuffer const&) = delete;
  CFixedBuffer& operator=(CFixedBuffer const&) = delete;
  ~CFixedBuffer() { release(); }

  // Storage for n elements (n <= 0: none); false when the allocator has no memory, the buffer
  // then holds nothing.
  bool allocate(long long n) {
    release();
    if (n <= 0)
      return true;
    Data = static_cast<T*>(Alloc::tryAllocmem(static_cast<unsigned long>(n) * sizeof(T)));
    if (Data == nullptr)
      return false;
    Count = n;
    return true;
  }

  void release() {
    if (Data != nullptr)
      Alloc::freemem(Data);
    Data = nullptr;
    Count = 0;
  }

  T* data() { return Data; }
  T const* data() const { return Data; }
  long long count() const { return Count; }
  T& operator[](long long index) { return Data[index]; }
  T const& operator[](long long index) const { return Data[index]; }

private:
  T* Data = nullptr;
  long long Count = 0;
};

} // namespace qel
