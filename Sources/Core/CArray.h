#pragma once
// Growable arrays: a count over a CBuffer of storage units, with an element policy that decides
// what a unit is and how elements come and go.
//   CArray        plain values stored as raw bytes; nothing is constructed or destroyed.
//   CStructArray  every element is its own pooled object held by pointer; elements never move.
//   CInitArray    elements constructed in place; growth moves them as raw bytes.
// Appending to a full array grows it to twice the count plus one; sizing grows it by half plus
// one until it fits. Erasing and inserting move storage units as raw bytes. Several elements are
// always destroyed from the last to the first. No index is checked against the bounds.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CBuffer.h"
#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

template <class T>
struct CArrayAllocator {
  using StorageType = T;

  static T& item(StorageType& unit) { return unit; }
  static T const& item(StorageType const& unit) { return unit; }

  // The slot is left unset for the caller to fill.
  static void allocateItem(StorageType*) {}
  static void allocateItem(StorageType* slot, T const& element) {
    std::memcpy(static_cast<void*>(slot), static_cast<void const*>(&element), sizeof(T));
  }
  template <class U>
  static void buildItem(StorageType* slot, U&& value) {
    ::new (static_cast<void*>(slot)) T(std::forward<U>(value));
  }
  static void allocateItems(StorageType*, int, int) {}
  static void deallocateItem(StorageType*) {}
  static void deallocateItems(StorageType*, int, int) {}
};

template <class T>
struct CStructArrayAllocator {
  using StorageType = T*;

  static T& item(StorageType& unit) { return *unit; }
  static T const& item(StorageType const& unit) { return *unit; }

  static void allocateItem(StorageType* slot) { *slot = create(); }
  static void allocateItem(StorageType* slot, T const& element) { *slot = create(element); }
  template <class U>
  static void buildItem(StorageType* slot, U&& value) {
    *slot = create(std::forward<U>(value));
  }
  static void allocateItems(StorageType* slots, int from, int to) {
    for (int i = from; i < to; ++i)
      allocateItem(slots + i);
  }
  static void deallocateItem(StorageType* slot) {
    if (*slot != nullptr)
      destroy(*slot);
  }
  static void deallocateItems(StorageType* slots, int oldCount, int newCount) {
    for (int i = oldCount - 1; i >= newCount; --i)
      deallocateItem(slots + i);
  }

private:
  // Framework objects bring their own pooled operator new; any other element type gets a block
  // of the pooled allocator and is constructed in it.
  static constexpr bool kChecked = std::is_base_of<CCheckedObject, T>::value;

  // A refused block is std::bad_alloc, as for every framework object: the array then holds no
  // new element and is as it was.
  template <class... Args>
  static T* create(Args&&... args) {
    if constexpr (kChecked) {
      T* made = new T(std::forward<Args>(args)...);
      if (made == nullptr)
        throw std::bad_alloc();
      return made;
    } else {
      void* block = CQelMemAllocator::allocmem(sizeof(T));
      try {
        return ::new (block) T(std::forward<Args>(args)...);
      } catch (...) {
        CQelMemAllocator::freemem(block);
        throw;
      }
    }
  }
  static void destroy(T* element) {
    if constexpr (kChecked) {
      delete element;
    } else {
      element->~T();
      CQelMemAllocator::freemem(element);
    }
  }
};

template <class T>
struct CInitArrayAllocator {
  // One element held in place.
  struct StorageType {
    struct BuildFrom {};
    StorageType() : Item() {}
    explicit StorageType(T const& element) : Item(element) {}
    template <class U>
    StorageType(BuildFrom, U&& value) : Item(std::forward<U>(value)) {}
    T Item;
  };

  static T& item(StorageType& unit) { return unit.Item; }
  static T const& item(StorageType const& unit) { return unit.Item; }

  static void allocateItem(StorageType* slot) { ::new (static_cast<void*>(slot)) StorageType(); }
  static void allocateItem(StorageType* slot, T const& element) { ::new (static_cast<void*>(slot)) StorageType(element); }
  template <class U>
  static void buildItem(StorageType* slot, U&& value) {
    ::new (static_cast<void*>(slot)) StorageType(typename StorageType::BuildFrom(), std::forward<U>(value));
  }
  static void allocateItems(StorageType* slots, int from, int to) {
    for (int i = from; i < to; ++i)
      allocateItem(slots + i);
  }
  static void deallocateItem(StorageType* slot) { slot->~StorageType(); }
  static void deallocateItems(StorageType* slots, int oldCount, int newCount) {
    for (int i = oldCount - 1; i >= newCount; --i)
      deallocateItem(slots + i);
  }
};

template <class T, int N, class Policy, class Alloc>
class CArrayBase {
public:
  using ValueType = T;
  using StorageType = typename Policy::StorageType;
  using Buffer = CBuffer<StorageType, N, Alloc>;

  CArrayBase() = default;
  CArrayBase(CArrayBase const& other) { copyFrom(other); }
  CArrayBase& operator=(CArrayBase const& other) {
    if (&other != this) {
      Policy::deallocateItems(Storage.Data, Count, 0);
      Count = 0;
      copyFrom(other);
    }
    return *this;
  }
  ~CArrayBase() { Policy::deallocateItems(Storage.Data, Count, 0); }

  int getCount() const { return Count; }
  int capacity() const { return Storage.Count; }
  bool isEmpty() const { return Count == 0; }

  T& operator[](int index) { return Policy::item(Storage.Data[index]); }
  T const& operator[](int index) const { return Policy::item(Storage.Data[index]); }

  // Appends a new element: default-constructed, or unset in a CArray.
  T& add() {
    growForAppend();
    Policy::allocateItem(Storage.Data + Count);
    return Policy::item(Storage.Data[Count++]);
  }
  // Appends a copy of the element.
  T& add(T const& element) {
    if (Count == Storage.Count && inStorage(&element)) {
      T kept(element);
      return add(kept);
    }
    growForAppend();
    Policy::allocateItem(Storage.Data + Count, element);
    return Policy::item(Storage.Data[Count++]);
  }
  // Appends an element built from a value of another type.
  template <class U, std::enable_if_t<!std::is_same<std::decay_t<U>, T>::value, int> = 0>
  T& add(U&& value) {
    if constexpr (std::is_copy_constructible<std::decay_t<U>>::value) {
      if (Count == Storage.Count && inStorage(&value)) {
        std::decay_t<U> kept(value);
        return add(kept);
      }
    }
    growForAppend();
    Policy::buildItem(Storage.Data + Count, std::forward<U>(value));
    return Policy::item(Storage.Data[Count++]);
  }

  // The first element equal to the value, or a new one appended from it.
  template <class U>
  T& addUnique(U&& value) {
    int index = find(value);
    if (index >= 0)
      return (*this)[index];
    return add(std::forward<U>(value));
  }

  // Moves the elements from the index on up one place and puts a new default element there.
  T& insert(int index) {
    growForAppend();
    StorageType* slot = Storage.Data + index;
    std::memmove(static_cast<void*>(slot + 1), static_cast<void const*>(slot), sizeof(StorageType) * static_cast<unsigned long>(Count - index));
    Policy::allocateItem(slot);
    ++Count;
    return Policy::item(*slot);
  }

  // Destroys the element at the index and moves the later ones down one place.
  void erase(int index) {
    StorageType* slot = Storage.Data + index;
    Policy::deallocateItem(slot);
    --Count;
    std::memmove(static_cast<void*>(slot), static_cast<void const*>(slot + 1), sizeof(StorageType) * static_cast<unsigned long>(Count - index));
  }

  // Erases the first element equal to the value, if there is one.
  template <class U>
  void remove(U const& value) {
    int index = find(value);
    if (index >= 0)
      erase(index);
  }

  // Index of the first element equal to the value, or -1.
  template <class U>
  int find(U const& value) const {
    for (int i = 0; i < Count; ++i) {
      if ((*this)[i] == value)
        return i;
    }
    return -1;
  }

  // Exchanges the elements (and storage) of two arrays of one type, without a block or a copy of
  // an element: a list made aside replaces a live one without a step that can fail.
  void swapWith(CArrayBase& other) noexcept {
    if (&other == this)
      return;
    Buffer kept;
    kept.moveFrom(Storage);
    Storage.moveFrom(other.Storage);
    other.Storage.moveFrom(kept);
    int const count = Count;
    Count = other.Count;
    other.Count = count;
  }

  // Destroys every element, last first; the storage stays allocated.
  void clear() {
    Policy::deallocateItems(Storage.Data, Count, 0);
    Count = 0;
  }

  // Shrinking destroys the elements from the last down to the new count; growing sizes the
  // storage and adds new elements in ascending order (unset in a CArray).
  void setItemCount(int newCount) {
    if (newCount < Count) {
      Policy::deallocateItems(Storage.Data, Count, newCount);
    } else if (newCount > Count) {
      Storage.updateCapacity(newCount);
      Policy::allocateItems(Storage.Data, Count, newCount);
    }
    Count = newCount;
  }

  int32_t Count = 0;
  Buffer Storage;

private:
  void growForAppend() {
    if (Count == Storage.Count)
      Storage.increaseCapacity(2 * Count + 1);
  }

  // Whether an argument lives in this array's own storage (and would move with a growth).
  bool inStorage(void const* address) const {
    auto begin = reinterpret_cast<uintptr_t>(Storage.Data);
    auto at = reinterpret_cast<uintptr_t>(address);
    return Storage.Data != nullptr && at >= begin && at < begin + sizeof(StorageType) * static_cast<unsigned long>(Storage.Count);
  }

  // Sizes the storage for the other's elements and copies them in order; this array is empty.
  void copyFrom(CArrayBase const& other) {
    Storage.updateCapacity(other.Count);
    for (int i = 0; i < other.Count; ++i) {
      Policy::allocateItem(Storage.Data + i, other[i]);
      ++Count;
    }
  }
};

template <class T, int N = 32>
class CArray : public CArrayBase<T, N, CArrayAllocator<T>, CQelMemAllocator> {
public:
  CArray() = default;
  CArray(CArray const&) = default;
  CArray& operator=(CArray const&) = default;
  ~CArray() = default;
};

template <class T, int N = 32>
class CStructArray : public CArrayBase<T, N, CStructArrayAllocator<T>, CQelMemAllocator> {
public:
  CStructArray() = default;
  CStructArray(CStructArray const&) = default;
  CStructArray& operator=(CStructArray const&) = default;
  ~CStructArray() = default;
};

template <class T, int N = 32>
class CInitArray : public CArrayBase<T, N, CInitArrayAllocator<T>, CQelMemAllocator> {
public:
  CInitArray() = default;
  CInitArray(CInitArray const&) = default;
  CInitArray& operator=(CInitArray const&) = default;
  ~CInitArray() = default;
};

} // namespace qel
