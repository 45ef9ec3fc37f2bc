#pragma once
// Queued parameter changes. A CAudioEvent is one change of one parameter with its own copy of the
// values and of the data-map items they name; once queued it is never copied, only shared:
// every list that holds it owns one reference, and the last release frees it. A CAudioEventList
// is a singly linked list of such references; it serves as the collector's pending list, as
// each parameter's list of events handed out in the current cycle, and as each process's list of
// events still to apply.
//
// Reference counts are atomic: after the collector attaches a caller's list to the pending list,
// one event sits in both, and the two lists are released on different threads (the caller's
// thread and the audio thread).
//
// A list's items come from a pyramidal buffer (blocks of 1, 2, 4, ... items, room for
// 16,777,215) and go back to the list's free list, all at once when the list is cleared, so a list
// that is reused makes no allocation once it has grown to its working size. A list whose buffer
// is full refuses further events (addEvent gives null, appendEvent false): the change is then
// not queued, which is the only bound a list keeps of its own (the pending list keeps a tighter
// one, below). Events, their value room and their items come from the pooled allocator; no event
// or list ever uses the system heap directly.
//
// An event of a layout record made where blocks may be asked for (not on the audio thread) carries
// the record's room (`CAudioParamLayoutRoom`): a store made ready for each store on the audio side
// that is to take it (the audio-side values, the host automation's copy, each process subscribed
// to the parameter then) and one more for a process that subscribes while the record is on its
// way. The audio side applies the record with it and so asks for no block; the event is not made
// where its room is refused, and the change is then dropped whole.
//
// A CAudioEventPool holds events reserved on the main thread for a producer that must not touch
// the heap (host automation on the audio thread): an event taken from it goes back to it when its
// last reference is released, on whatever thread that happens.
//
// `combine` merges a later change into a queued event so that applying the merged event leaves
// a value store exactly as applying the two changes one after the other would; changes of another
// layout, with a gap between the two ranges, or layout records (group 9999) are not merged. A
// list's `combineEvent` finds the one event a change may merge into: the last event of the
// change's parameter and group queued after that parameter's last layout record.
//
// The collector's pending list keeps only what a later change has not made void (`queueLatest`):
// a change is merged by `combineEvent` where it can be and queued after the others otherwise, and
// then the queued events of its parameter that the merged or queued change rewrites whole go (a
// layout record drops all of them, for it defines the store anew). Each event of a parameter left
// after its layout record differs from the others in its group, layout, first element, count or
// end of group, so the list holds a number of events bounded by the parameters' layouts whatever
// the number of changes (at most one per element of a group when the changes write whole groups
// or single elements); applied in order, it leaves any value store as the changes one after the
// other would.

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamData.h"
#include "Core/CBuffer.h"
#include "Core/CFreeItemList.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Platform/LockFreeStack.h"

namespace qel {

class CAudioParam;
class CAudioEventPool;

class CAudioEvent {
public:
  // May give null (a system without memory): noexcept, so that a `new` checks it before it
  // constructs and gives the null on to its caller.
  static void* operator new(unsigned long size) noexcept { return CMemoryBlockPoolAllocator::tryAllocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // A new event of the parameter holding a copy of the change, with one reference; null when the
  // change's counts cannot be copied (negative size or an oversized product), or a block (the
  // layout record's room among them) is refused. The parameter's subscriber mutex is taken to
  // count the room of a layout record: not where the caller holds it.
  [[nodiscard]] static CAudioEvent* create(CAudioParam* param, CAudioParamChangeData const& change);

  void addRef() { RefCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the event.
  void release() {
    if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
      destroy();
  }

  // Applies the change to a value store, a layout record with its room: what every receiver of the
  // event calls. False where the store refuses it for want of a block.
  [[nodiscard]] bool applyTo(CAudioParamStorage& store) const { return store.setElements(Change, Room); }

  // Merges a later change of the same parameter and group into this event; false, the event as it
  // was, when it cannot (also when the room for the merged values is refused).
  [[nodiscard]] bool combine(CAudioParamChangeData const& change);

  CAudioParam* Param = nullptr;
  CAudioParamChangeData Change;   // Values and Data point into this event
  CBuffer<double, 64> Values;     // room for at least Change.ElementCount x ElementSize values
  CAudioParamData Data;
  std::atomic<int32_t> RefCount{1};
  CAudioEventPool* Pool = nullptr; // the pool it goes back to, or null for the pooled allocator
  // For a change that a thread other than the audio thread queued: the parameter's
  // `MainChangeCount` after it (see `CAudioParam`); 0 for a change the audio thread made.
  uint32_t MainSequence = 0;
  // A layout record's room (see above), owned; null for any other change.
  CAudioParamLayoutRoom* Room = nullptr;

private:
  friend class CAudioEventPool;

  CAudioEvent() = default;
  ~CAudioEvent() { delete Room; }
  CAudioEvent(CAudioEvent const&) = delete;
  CAudioEvent& operator=(CAudioEvent const&) = delete;

  // Makes room for at least `count` values, keeping the values held; false, nothing changed, when
  // the block is refused.
  [[nodiscard]] bool reserve(int count);
  // Copies the items of the change's n keys into this event's map under new keys, which follow
  // each other from the last key on; false, the map as it was, when a block is refused.
  bool copyItems(CAudioParamChangeData const& change, int n);
  // Writes n elements of the change at element `at`: doubles as they are, keys as those of the
  // items copied from `firstKey` on (`copyItems`). Asks for no block.
  void writeValues(int at, CAudioParamChangeData const& change, int n, int32_t firstKey);
  // Removes the items of the elements from..to-1 (keys only).
  void removeItems(int from, int to);
  void updatePointers();
  void destroy();
};

class CAudioEventPool {
public:
  // Values an event of the pool holds without a block of its own.
  static constexpr int kInlineValues = CBuffer<double, 64>::inlineCount();

  CAudioEventPool() = default;
  // Every event must be back: the lists that held them are gone before their pool.
  ~CAudioEventPool();
  CAudioEventPool(CAudioEventPool const&) = delete;
  CAudioEventPool& operator=(CAudioEventPool const&) = delete;

  // Main thread, with no event of the pool out: room for `count` events (a smaller or equal count
  // keeps the storage). False when the storage cannot be had; the pool is then empty.
  [[nodiscard]] bool reserve(int count);
  int getReserved() const { return Count; }

  // Any thread, without lock or heap: an event of the change with one reference; null when every
  // event is out or the change is not one of doubles that fits an event's inline room.
  [[nodiscard]] CAudioEvent* create(CAudioParam* param, CAudioParamChangeData const& change);

private:
  friend class CAudioEvent;
  void recycle(CAudioEvent* event);
  void freeStorage();

  platform::CLockFreeStack Free;
  CAudioEvent* Storage = nullptr;
  int32_t Count = 0;
};

struct CAudioEventListItem {
  CAudioEvent* event = nullptr;
  CAudioEventListItem* next = nullptr;
};

class CAudioEventList {
public:
  // May give null (a system without memory): noexcept, so that a `new` checks it before it
  // constructs and gives the null on to its caller.
  static void* operator new(unsigned long size) noexcept { return CMemoryBlockPoolAllocator::tryAllocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  CAudioEventList() = default;
  ~CAudioEventList() { clear(); }
  CAudioEventList(CAudioEventList const&) = delete;
  CAudioEventList& operator=(CAudioEventList const&) = delete;

  // Creates an event from the change and appends it; the new event (owned by the list), or null
  // when nothing was queued.
  [[nodiscard]] CAudioEvent* addEvent(CAudioParam* param, CAudioParamChangeData const& change);
  // Appends a reference to an event that another list holds; false when the list is full.
  [[nodiscard]] bool appendEvent(CAudioEvent* event);
  // Makes room for `count` more events, so that as many `appendEvent` or `queueLatest` calls
  // cannot fail: a change secures its place here before it changes anything. False when the room
  // is refused.
  [[nodiscard]] bool reserveItems(int count) { return Items.reserveItems(count); }
  // Merges the change into the last event of the parameter and group queued after that
  // parameter's last layout record, when that event's `combine` takes it; a layout record (group
  // 9999) is never merged. Where the change is numbered (`sequence`, its `MainSequence`) or the
  // event is, it merges only when it rewrites the event whole (`supersedes`), so that a numbered
  // event's number stays that of every element it holds. True when merged; `merged`, when given,
  // then receives the item of the event that holds the change.
  bool combineEvent(CAudioParam* param, CAudioParamChangeData const& change,
                    CAudioEventListItem** merged = nullptr, uint32_t sequence = 0);
  // The pending list's rule: merges the event's change (`combineEvent`) or, where it cannot be
  // merged, queues a reference to the event; then drops every earlier event of the parameter that
  // the merged or queued change rewrites whole (`supersedes`). A merge of numbered changes (only
  // of one that rewrites the other whole) takes the later of the two `MainSequence` numbers.
  // False, with nothing queued, only when the list is full. Walks the list twice: it stays short.
  [[nodiscard]] bool queueLatest(CAudioEvent* event);
  // Whether applying `later` after `earlier` (both of one parameter) leaves every value store as
  // `later` alone would at that place: a layout record rewrites everything; a change of another
  // group or layout nothing; otherwise a change that ends its group from the earlier one's first
  // element on, or one whose elements include the earlier one's when that one does not end its
  // group.
  static bool supersedes(CAudioParamChangeData const& later, CAudioParamChangeData const& earlier);
  // Drops every reference and returns all items to the free list in one step.
  void clear();
  // Drops the references of the events at the front up to and including `last` (an item of this
  // list), and gives their items back, in one step; the events behind it stay in order.
  void dropThrough(CAudioEventListItem* last);
  // The same up to `first` (an item of this list), which stays with those behind it: a receiver
  // whose copy of that event was refused keeps it for its next try. Null drops every event.
  void dropBefore(CAudioEventListItem* first);

  bool isEmpty() const { return Head == nullptr; }
  CAudioEventListItem* getHead() const { return Head; }
  CAudioEventListItem* getTail() const { return Tail; }
  int getCount() const { return Count; }

  // A batch's own list, which joins the collector's pending list when the batch ends: each change
  // bound for it secures its place there as well (`CAudioParamCollector::promiseRoom`), and this
  // counts the places it holds until it joins.
  bool JoinsPending = false;
  int32_t PromisedRoom = 0;

private:
  // Puts the item, holding the event, at the end of the list.
  void linkAtTail(CAudioEventListItem* item, CAudioEvent* event);

  CAudioEventListItem* Head = nullptr;
  CAudioEventListItem* Tail = nullptr;
  int32_t Count = 0;
  CFreeItemList<CAudioEventListItem> Items;
};

// Inline: the audio thread appends each event it hands out to two lists or more.
inline bool CAudioEventList::appendEvent(CAudioEvent* event) {
  CAudioEventListItem* item = Items.allocateItem();
  if (item == nullptr)
    return false;
  event->addRef();
  linkAtTail(item, event);
  return true;
}

inline void CAudioEventList::linkAtTail(CAudioEventListItem* item, CAudioEvent* event) {
  item->event = event;
  item->next = nullptr;
  if (Tail)
    Tail->next = item;
  else
    Head = item;
  Tail = item;
  ++Count;
}

} // namespace qel
