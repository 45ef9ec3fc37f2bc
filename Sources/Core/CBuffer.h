#pragma once
// A block of elements with room for a few of them inside the object itself and pooled heap
// storage beyond that. It is the storage of every array and also serves on its own for byte
// blocks, sample and point buffers. Elements are kept as raw bytes: the buffer never constructs
// or destroys them, and every move of the storage is a byte copy.

#include <cstdint>
#include <cstring>
#include <new>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

template <class T, int N, class Alloc = CQelMemAllocator>
class CBuffer {
public:
  // Elements that fit in the inline room: N bytes rounded up to whole elements, at least one.
  static constexpr int inlineCount() {
    int count = int((static_cast<unsigned long>(N > 0 ? N : 0) + sizeof(T) - 1) / sizeof(T));
    return count > 0 ? count : 1;
  }

  CBuffer() = default;
  CBuffer(CBuffer const& other) { copy(other); }
  CBuffer(CBuffer&& other) noexcept { moveFrom(other); }
  CBuffer& operator=(CBuffer const& other) {
    copy(other);
    return *this;
  }
  CBuffer& operator=(CBuffer&& other) noexcept {
    moveFrom(other);
    return *this;
  }
  ~CBuffer() { freeData(); }

  T* data() { return Data; }
  T const* data() const { return Data; }
  int capacity() const { return Count; }
  bool isInline() const { return Data != nullptr && Data == inlineData(); }

  T& operator[](int index) { return Data[index]; }
  T const& operator[](int index) const { return Data[index]; }

  // Storage for n elements with unset contents: the inline room when they fit there, otherwise a
  // new heap block. Meant for a buffer that holds no heap block. A refused block throws
  // std::bad_alloc, the buffer left without storage.
  T* allocinit(int n) {
    if (T* data = tryAllocinit(n))
      return data;
    throw std::bad_alloc();
  }
  // The same; null, the buffer left without storage, when the block is refused.
  [[nodiscard]] T* tryAllocinit(int n) {
    T* block = n > inlineCount() ? static_cast<T*>(Alloc::tryAllocmem(bytesFor(n))) : inlineData();
    Data = block;
    Count = block ? n : 0;
    return block;
  }

  // Grows the storage to the new capacity, keeping the contents, as increaseCapacity does; false,
  // with the storage and contents as they were, when the new block is refused.
  [[nodiscard]] bool tryIncreaseCapacity(int newCapacity) {
    if (newCapacity <= Count)
      return true;
    if (newCapacity <= inlineCount() && (Data == nullptr || Data == inlineData())) {
      increaseCapacity(newCapacity);
      return true;
    }
    T* block = static_cast<T*>(Alloc::tryAllocmem(bytesFor(newCapacity)));
    if (block == nullptr)
      return false;
    if (Data != nullptr && Count > 0)
      std::memcpy(static_cast<void*>(block), static_cast<void const*>(Data), bytesFor(Count));
    freeData();
    Data = block;
    Count = newCapacity;
    return true;
  }

  // Changes the storage to the new capacity, keeping the contents. A heap block is reallocated
  // (which always moves it); storage never goes back from the heap to the inline room. A block the
  // system refuses throws std::bad_alloc, as every framework object's does, with the storage and
  // contents as they were.
  void increaseCapacity(int newCapacity) {
    if (Data == nullptr) {
      Data = newCapacity > inlineCount() ? static_cast<T*>(Alloc::allocmem(bytesFor(newCapacity))) : inlineData();
    } else if (Data == inlineData()) {
      if (newCapacity > inlineCount()) {
        T* block = static_cast<T*>(Alloc::allocmem(bytesFor(newCapacity)));
        std::memcpy(static_cast<void*>(block), static_cast<void const*>(Data), bytesFor(Count));
        Data = block;
      }
    } else {
      Data = static_cast<T*>(Alloc::reallocmem(Data, bytesFor(newCapacity))); // refused: the old block stays
    }
    Count = newCapacity;
  }

  // Grows by half the capacity plus one, as often as needed, when the capacity is below the need.
  void updateCapacity(int needed) {
    if (Count >= needed)
      return;
    int grown = Count;
    while (grown < needed)
      grown = grown + grown / 2 + 1;
    increaseCapacity(grown);
  }

  // Becomes a byte copy of the other buffer, with the other's capacity (the assignment too): a
  // refused block throws std::bad_alloc, the buffer as it was, contents and storage. A buffer that
  // has the other's capacity already takes the bytes into its own storage and asks for no block,
  // so a copy of the same size needs none of a reserve on a thread that may not call the heap.
  void copy(CBuffer const& other) {
    if (!tryCopy(other))
      throw std::bad_alloc();
  }
  // The same; false, the buffer as it was, when the block is refused. The copy is made before the
  // old storage goes.
  [[nodiscard]] bool tryCopy(CBuffer const& other) {
    if (&other == this)
      return true;
    if (Data != nullptr && Count == other.Count) {
      if (Count > 0)
        std::memcpy(static_cast<void*>(Data), static_cast<void const*>(other.Data), bytesFor(Count));
      return true;
    }
    CBuffer fresh;
    if (fresh.tryAllocinit(other.Count) == nullptr)
      return false;
    if (other.Count > 0)
      std::memcpy(static_cast<void*>(fresh.Data), static_cast<void const*>(other.Data), bytesFor(other.Count));
    moveFrom(fresh);
    return true;
  }

  // Takes the other's storage (its heap block, or a copy of its inline contents) and capacity;
  // the other is left with no storage.
  void moveFrom(CBuffer& other) {
    if (&other == this)
      return;
    freeData();
    if (other.Data != nullptr && other.Data == other.inlineData()) {
      std::memcpy(static_cast<void*>(inlineData()), static_cast<void const*>(other.Data), bytesFor(other.Count));
      Data = inlineData();
    } else {
      Data = other.Data;
    }
    Count = other.Count;
    other.Data = nullptr;
    other.Count = 0;
  }

  // Returns the heap block, if any, to the allocator; the fields stay as they are.
  void freeData() {
    if (Data != nullptr && Data != inlineData())
      Alloc::freemem(Data);
  }

  T* Data = nullptr;
  int32_t Count = 0;
  alignas(T) unsigned char Room[inlineCount() * sizeof(T)];

private:
  static unsigned long bytesFor(int n) { return static_cast<unsigned long>(n) * sizeof(T); }
  T* inlineData() { return reinterpret_cast<T*>(Room); }
  T const* inlineData() const { return reinterpret_cast<T const*>(Room); }
};

} // namespace qel
