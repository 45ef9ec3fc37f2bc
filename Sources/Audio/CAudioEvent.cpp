#include "Audio/CAudioEvent.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CRealtimeThread.h"

namespace qel {

namespace {

CAudioParamData const& emptyMap() {
  static CAudioParamData const empty;
  return empty;
}

// Whether n elements of the layout fit the limits of a value store.
bool countsFit(CAudioParamChangeData const& change, long long n) {
  return change.Info.ElementSize >= 1 && n >= 0 && n * change.Info.ElementSize <= kMaxParamValues;
}

// The stores on the audio side that take a layout record of the parameter: its audio-side values,
// the host automation's copy and each subscribed process's store, and one for a process that
// subscribes before the record reaches it.
int layoutReceivers(CAudioParam* param) {
  int count = 2;
  if (param == nullptr)
    return count;
  if (param->AudioMirror != nullptr)
    ++count;
  if (CAudioParamCollector* collector = param->getCollector()) {
    CSyncKeeper keep(collector->SubscriberSync);
    for (CAudioParamSubscriber const* s = param->FirstSubscriber; s; s = s->next)
      ++count;
  }
  return count;
}

} // namespace

CAudioEvent* CAudioEvent::create(CAudioParam* param, CAudioParamChangeData const& change) {
  if (change.Info.ElementSize < 1 || (change.ElementCount > 0 && !countsFit(change, change.ElementCount)))
    return nullptr;
  if (change.ElementCount > 0 && change.Values == nullptr)
    return nullptr;
  CAudioEvent* event = new CAudioEvent();
  if (event == nullptr)
    return nullptr;
  event->Param = param;
  event->Change = change;
  if (change.ElementCount > 0) {
    int32_t const firstKey = event->Data.getLastKey() + 1;
    if (!event->reserve(change.ElementCount * change.Info.ElementSize) ||
        (change.Info.DataType != 0 && !event->copyItems(change, change.ElementCount))) {
      delete event;
      return nullptr;
    }
    event->writeValues(0, change, change.ElementCount, firstKey);
  }
  event->updatePointers();
  // The audio thread makes layout records only while it makes processes, which ask for blocks of
  // their own there; it counts on no room and takes no lock for one.
  if (change.Group == CAudioParamStorage::kLayoutGroup && change.fitsValueStore() && !isRealtimeThread()) {
    event->Room = CAudioParamLayoutRoom::tryMake(event->Change, layoutReceivers(param));
    if (event->Room == nullptr) {
      delete event;
      return nullptr;
    }
  }
  return event;
}

void CAudioEvent::destroy() {
  if (Pool)
    Pool->recycle(this);
  else
    delete this;
}

bool CAudioEvent::reserve(int count) {
  if (Values.data() == nullptr)
    return Values.tryAllocinit(std::max(count, 1)) != nullptr;
  return Values.tryIncreaseCapacity(count);
}

bool CAudioEvent::copyItems(CAudioParamChangeData const& change, int n) {
  int32_t const lastKey = Data.getLastKey();
  CAudioParamData const& source = change.Data ? *change.Data : emptyMap();
  for (int i = 0; i < n; ++i) {
    if (Data.tryCopyItem(keyOfValue(change.Values[i]), source, change.Info.DataType) == 0) {
      Data.takeBackAfter(lastKey);
      return false;
    }
  }
  return true;
}

void CAudioEvent::writeValues(int at, CAudioParamChangeData const& change, int n, int32_t firstKey) {
  int const S = change.Info.ElementSize;
  double* values = Values.data() + static_cast<long>(at) * S;
  if (change.Info.DataType == 0) {
    // A change of no elements (or of elements of no values) has no values to copy, nor a pointer.
    size_t const bytes = static_cast<size_t>(n) * S * sizeof(double);
    if (bytes > 0)
      std::memcpy(values, change.Values, bytes);
    return;
  }
  for (int i = 0; i < n; ++i)
    values[i] = double(firstKey + i);
}

void CAudioEvent::removeItems(int from, int to) {
  if (Change.Info.DataType == 0)
    return;
  double const* values = Values.data();
  for (int i = from; i < to; ++i)
    Data.removeItem(keyOfValue(values[i]));
}

void CAudioEvent::updatePointers() {
  Change.Values = Change.ElementCount > 0 ? Values.data() : nullptr;
  Change.Data = &Data;
}

bool CAudioEvent::combine(CAudioParamChangeData const& change) {
  if (change.Info != Change.Info)
    return false;
  if (change.ElementCount > 0 && change.Values == nullptr)
    return false;
  int const S = Change.Info.ElementSize;
  int const eF = Change.FirstElement;
  int const eN = std::max(Change.ElementCount, 0);
  int const cF = change.FirstElement;
  int const cN = std::max(change.ElementCount, 0);
  bool const keys = Change.Info.DataType != 0;
  // Room is made before anything held changes: the values' room, and for keys the copies of the
  // change's items, under keys above those held. A refused block, or a change that cannot merge,
  // leaves the event as it was.
  int32_t const lastKey = Data.getLastKey();
  if (keys && !copyItems(change, cN))
    return false;
  int32_t const firstKey = lastKey + 1;
  auto refuse = [&]() {
    if (keys)
      Data.takeBackAfter(lastKey);
    return false;
  };
  // The change's elements take the place of all held so far.
  auto takeWhole = [&]() {
    if (cN > 0 && !reserve(cN * S))
      return false;
    if (keys)
      Data.removeItems(0, lastKey);
    if (cN > 0)
      writeValues(0, change, cN, firstKey);
    Change.ElementCount = cN;
    return true;
  };

  if (cF > eF) {
    if (cF > eF + eN)
      return refuse();
    int const off = cF - eF;
    int const end = off + cN;
    if (!countsFit(change, (long long)eF + end))
      return refuse();
    if (end > eN && !reserve(end * S))
      return refuse();
    if (keys)
      removeItems(off, std::min(eN, end));
    if (end > eN)
      Change.ElementCount = end;
    if (cN > 0)
      writeValues(off, change, cN, firstKey);
    if (change.EndOfGroup) {
      Change.ElementCount = end;
      Change.EndOfGroup = true;
    }
  } else if (change.EndOfGroup) {
    if (!takeWhole())
      return refuse();
    Change.FirstElement = cF;
    Change.EndOfGroup = true;
  } else {
    if (eF > cF + cN)
      return refuse();
    int const off = eF - cF;
    int const total = eN + off;
    if (total > cN) {
      if (!countsFit(change, (long long)cF + total) || !reserve(total * S))
        return refuse();
      if (keys)
        removeItems(0, cN - off);
      double* values = Values.data();
      std::memmove(values + static_cast<long>(cN) * S, values + static_cast<long>(cN - off) * S,
                   static_cast<size_t>(total - cN) * S * sizeof(double));
      writeValues(0, change, cN, firstKey);
      Change.ElementCount = total;
    } else if (!takeWhole()) {
      return refuse();
    }
    Change.FirstElement = cF;
  }
  updatePointers();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The pool

CAudioEventPool::~CAudioEventPool() { freeStorage(); }

void CAudioEventPool::freeStorage() {
  while (Free.pop() != nullptr) {
  }
  for (int i = 0; i < Count; ++i)
    Storage[i].~CAudioEvent();
  ::operator delete(static_cast<void*>(Storage));
  Storage = nullptr;
  Count = 0;
}

bool CAudioEventPool::reserve(int count) {
  if (count <= Count)
    return true;
  freeStorage();
  void* block = ::operator new(sizeof(CAudioEvent) * size_t(count), std::nothrow);
  if (block == nullptr)
    return false;
  Storage = static_cast<CAudioEvent*>(block);
  // From the last to the first, so that the stack hands them out in address order.
  for (int i = count - 1; i >= 0; --i) {
    CAudioEvent* event = ::new (Storage + i) CAudioEvent();
    event->Pool = this;
    event->Values.allocinit(kInlineValues);
    event->RefCount.store(0, std::memory_order_relaxed);
  }
  Count = count;
  for (int i = count - 1; i >= 0; --i)
    Free.push(Storage + i);
  return true;
}

CAudioEvent* CAudioEventPool::create(CAudioParam* param, CAudioParamChangeData const& change) {
  int const n = change.ElementCount > 0 ? change.ElementCount : 0;
  if (change.Info.DataType != 0 || change.Info.ElementSize < 1 || n * long(change.Info.ElementSize) > kInlineValues ||
      (n > 0 && change.Values == nullptr))
    return nullptr;
  auto* event = static_cast<CAudioEvent*>(Free.pop());
  if (event == nullptr)
    return nullptr;
  event->Param = param;
  event->Change = change;
  event->MainSequence = 0;
  if (n > 0)
    std::memcpy(event->Values.data(), change.Values, sizeof(double) * size_t(n) * size_t(change.Info.ElementSize));
  event->updatePointers();
  event->RefCount.store(1, std::memory_order_relaxed);
  return event;
}

void CAudioEventPool::recycle(CAudioEvent* event) {
  event->Param = nullptr;
  Free.push(event);
}

// ---------------------------------------------------------------------------------------------
// The list

CAudioEvent* CAudioEventList::addEvent(CAudioParam* param, CAudioParamChangeData const& change) {
  CAudioEventListItem* item = Items.allocateItem();
  if (item == nullptr)
    return nullptr;
  CAudioEvent* event = CAudioEvent::create(param, change);
  if (event == nullptr) {
    Items.freeItem(item);
    return nullptr;
  }
  linkAtTail(item, event);
  return event;
}

bool CAudioEventList::supersedes(CAudioParamChangeData const& later, CAudioParamChangeData const& earlier) {
  if (later.Group == CAudioParamStorage::kLayoutGroup)
    return true;
  if (earlier.Group != later.Group || earlier.Info != later.Info)
    return false;
  // Elements before the later change's first one keep what the earlier change wrote there.
  if (later.FirstElement > earlier.FirstElement)
    return false;
  if (later.EndOfGroup)
    return true;
  // A group the earlier change ended stays ended only through it.
  long const laterEnd = long(later.FirstElement) + std::max(later.ElementCount, 0);
  long const earlierEnd = long(earlier.FirstElement) + std::max(earlier.ElementCount, 0);
  return !earlier.EndOfGroup && earlierEnd <= laterEnd;
}

bool CAudioEventList::combineEvent(CAudioParam* param, CAudioParamChangeData const& change,
                                   CAudioEventListItem** merged, uint32_t sequence) {
  if (change.Group == CAudioParamStorage::kLayoutGroup)
    return false;
  // The parameter's last event of the group after its last layout record.
  CAudioEventListItem* into = nullptr;
  for (CAudioEventListItem* item = Head; item; item = item->next) {
    CAudioEvent const* queued = item->event;
    if (queued->Param != param)
      continue;
    if (queued->Change.Group == CAudioParamStorage::kLayoutGroup)
      into = nullptr;
    else if (queued->Change.Group == change.Group)
      into = item;
  }
  if (into == nullptr)
    return false;
  // A numbered event's number is that of every element it holds, which the audio thread weighs
  // its held-back host points against: where either side is numbered the change merges only into
  // an event it rewrites whole, or an element of the older change would pass for one of the newer.
  bool const numbered = sequence != 0 || into->event->MainSequence != 0;
  if ((numbered && !supersedes(change, into->event->Change)) || !into->event->combine(change))
    return false;
  if (merged)
    *merged = into;
  return true;
}

bool CAudioEventList::queueLatest(CAudioEvent* event) {
  CAudioParam* const param = event->Param;
  CAudioEventListItem* kept = nullptr;
  if (combineEvent(param, event->Change, &kept, event->MainSequence)) {
    uint32_t const sequence = event->MainSequence;
    uint32_t& held = kept->event->MainSequence;
    if (sequence != 0 && (held == 0 || int32_t(sequence - held) > 0))
      held = sequence;
  } else {
    if (!appendEvent(event))
      return false;
    kept = Tail;
  }
  // What the kept change made void goes: only items before it, so the tail stays.
  CAudioParamChangeData const& now = kept->event->Change;
  CAudioEventListItem* before = nullptr;
  for (CAudioEventListItem* item = Head; item != kept;) {
    CAudioEventListItem* const next = item->next;
    if (item->event->Param == param && supersedes(now, item->event->Change)) {
      (before ? before->next : Head) = next;
      item->event->release();
      Items.freeItem(item);
      --Count;
    } else {
      before = item;
    }
    item = next;
  }
  return true;
}

void CAudioEventList::dropThrough(CAudioEventListItem* last) {
  if (last == nullptr || Head == nullptr)
    return;
  CAudioEventListItem* const first = Head;
  CAudioEventListItem* const rest = last->next;
  int dropped = 0;
  for (CAudioEventListItem* item = first;; item = item->next) {
    item->event->release();
    ++dropped;
    if (item == last)
      break;
  }
  Items.freeChain(first, last);
  Head = rest;
  if (Head == nullptr)
    Tail = nullptr;
  Count -= dropped;
}

void CAudioEventList::dropBefore(CAudioEventListItem* first) {
  if (first == nullptr) {
    clear();
    return;
  }
  CAudioEventListItem* last = nullptr;
  for (CAudioEventListItem* item = Head; item != nullptr && item != first; item = item->next)
    last = item;
  dropThrough(last);
}

void CAudioEventList::clear() {
  if (Head == nullptr)
    return;
  for (CAudioEventListItem* item = Head; item; item = item->next)
    item->event->release();
  Items.freeChain(Head, Tail);
  Head = Tail = nullptr;
  Count = 0;
}

} // namespace qel
