#pragma once
// Singly linked list with first and last record whose records live in a block storage
// (CPyramidalBuffer by default, or CIncrementalBuffer) and never move. The records carry their
// own link, a member `next` of type T*: it chains the records of the list from the first to the
// last, and the records that are not in the list on a chain of free records. allocateItem takes
// the front record of the free chain, growing the storage by one block when the chain is empty
// (the new block's records join the free chain in address order), and appends it after the last
// record with next null; the caller fills in the rest. A removed record goes to the front of the
// free chain, so the record freed last is reused first. Records are recycled as they are: nothing
// is constructed or destroyed after the storage first made them.

#include <cstdint>

#include "Core/CFreeItemList.h"
#include "Core/CIncrementalBuffer.h"
#include "Core/CPyramidalBuffer.h"

namespace qel {

template <class T, class Storage = CPyramidalBuffer<T>>
class CLinkedListTail {
public:
  class Iterator {
  public:
    explicit Iterator(T* item) : Item(item) {}
    T& operator*() const { return *Item; }
    T* operator->() const { return Item; }
    Iterator& operator++() {
      Item = Item->next;
      return *this;
    }
    bool operator==(Iterator const& other) const { return Item == other.Item; }
    bool operator!=(Iterator const& other) const { return Item != other.Item; }

  private:
    T* Item;
  };

  CLinkedListTail() = default;
  CLinkedListTail(CLinkedListTail const&) = delete;
  CLinkedListTail& operator=(CLinkedListTail const&) = delete;

  T* getFirst() const { return First; }
  T* getLast() const { return Last; }
  int getCount() const { return Count; }
  bool isEmpty() const { return First == nullptr; }
  Storage& getStorage() { return Free.getStorage(); }

  Iterator begin() const { return Iterator(First); }
  Iterator end() const { return Iterator(nullptr); }

  // Makes sure `count` records are free (see CFreeItemList::reserveItems): that many allocateItem
  // calls then cannot fail. False when the storage cannot grow that far.
  [[nodiscard]] bool reserveItems(int count) { return Free.reserveItems(count); }

  // A record appended after the last one, next null; null when the storage cannot grow.
  T* allocateItem() {
    T* item = Free.allocateItem();
    if (item == nullptr)
      return nullptr;
    if (Last != nullptr)
      Last->next = item;
    else
      First = item;
    Last = item;
    ++Count;
    return item;
  }

  // Moves the first record to the free chain. The list must not be empty.
  void removeFirst() { removeItem(First, nullptr); }

  // Moves item, whose predecessor in the list is prev (null for the first record), to the free
  // chain and returns the record that followed it: the walk goes on from there with the same prev.
  T* removeItem(T* item, T* prev) {
    T* following = item->next;
    if (prev != nullptr)
      prev->next = following;
    else
      First = following;
    if (Last == item)
      Last = prev;
    Free.freeItem(item);
    --Count;
    return following;
  }

  // Moves every record to the free chain in one step, ahead of the records already free.
  void clear() {
    if (First == nullptr)
      return;
    Free.freeChain(First, Last);
    First = nullptr;
    Last = nullptr;
    Count = 0;
  }

private:
  CFreeItemList<T, Storage> Free;
  T* First = nullptr;
  T* Last = nullptr;
  int32_t Count = 0;
};

} // namespace qel
