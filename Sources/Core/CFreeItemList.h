#pragma once
// Pool of records in a block storage (CPyramidalBuffer by default) with a chain of free records
// and no list of its own: the records it hands out never move, and freed ones are reused, the
// record freed last first. A record's member `next` (of type T*) links it on the free chain while
// it is free; while handed out the member belongs to the caller. Records are recycled as they
// are: nothing is constructed or destroyed after the storage first made them.

#include "Core/CPyramidalBuffer.h"

namespace qel {

template <class T, class Storage = CPyramidalBuffer<T>>
class CFreeItemList {
public:
  CFreeItemList() = default;
  CFreeItemList(CFreeItemList const&) = delete;
  CFreeItemList& operator=(CFreeItemList const&) = delete;

  Storage& getStorage() { return Items; }

  // Makes sure `count` records are free, growing the storage by a block at a time where fewer are
  // (a new block's records are handed out in address order): that many allocateItem calls then
  // cannot fail. False when the storage cannot grow that far (what it grew stays free).
  [[nodiscard]] bool reserveItems(int count) {
    int free = 0;
    // The usual call (on the audio thread, every event it hands out) finds the records free: it
    // only counts them, reads no record past the last it needs, and leaves the growing to `grow`.
    for (T* item = FreeFirst; item != nullptr && ++free < count;)
      item = item->next;
    return free >= count || grow(count - free);
  }

  // A free record with next null (see reserveItems); null when the storage cannot grow.
  [[nodiscard]] T* allocateItem() {
    if (!reserveItems(1))
      return nullptr;
    T* item = FreeFirst;
    FreeFirst = item->next;
    item->next = nullptr;
    return item;
  }

  // Puts a record handed out by allocateItem at the front of the free chain.
  void freeItem(T* item) {
    item->next = FreeFirst;
    FreeFirst = item;
  }

  // Puts a chain of handed-out records, linked through next from first to last, at the front of
  // the free chain in one step.
  void freeChain(T* first, T* last) {
    last->next = FreeFirst;
    FreeFirst = first;
  }

private:
  // Adds blocks until `missing` more records are free; false where a block is refused.
  bool grow(int missing) {
    while (missing > 0) {
      int added = 0;
      T* block = Items.addBlock(added);
      if (block == nullptr)
        return false;
      for (int i = 0; i < added - 1; ++i)
        block[i].next = block + i + 1;
      block[added - 1].next = FreeFirst;
      FreeFirst = block;
      missing -= added;
    }
    return true;
  }

  Storage Items;
  T* FreeFirst = nullptr;
};

} // namespace qel
