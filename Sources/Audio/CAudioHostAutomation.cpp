#include "Audio/CAudioHostAutomation.h"

#include <memory>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CConsole.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// The queue

void CAudioNoticeQueue::reserve(int slots) {
  Count = slots > 0 ? slots : 0;
  Values.reset(new std::atomic<double>[size_t(Count > 0 ? Count : 1)]);
  Queued.reset(new std::atomic<bool>[size_t(Count > 0 ? Count : 1)]);
  Stamps.reset(new std::atomic<uint32_t>[size_t(Count > 0 ? Count : 1)]);
  Ring.reset(new int32_t[size_t(Count > 0 ? Count : 1)]);
  for (int i = 0; i < Count; ++i) {
    Values[size_t(i)].store(0.0, std::memory_order_relaxed);
    Stamps[size_t(i)].store(0, std::memory_order_relaxed);
    Queued[size_t(i)].store(false, std::memory_order_relaxed);
  }
  Head.store(0, std::memory_order_relaxed);
  Tail.store(0, std::memory_order_relaxed);
}

void CAudioNoticeQueue::post(int slot, double value, uint32_t stamp) {
  if (slot < 0 || slot >= Count)
    return;
  Stamps[size_t(slot)].store(stamp, std::memory_order_relaxed);
  Values[size_t(slot)].store(value, std::memory_order_release);
  if (Queued[size_t(slot)].exchange(true, std::memory_order_acq_rel))
    return;
  // A slot is in the ring at most once, so the ring of Count entries is never full.
  uint64_t const head = Head.load(std::memory_order_relaxed);
  Ring[size_t(head % uint64_t(Count))] = slot;
  Head.store(head + 1, std::memory_order_release);
}

bool CAudioNoticeQueue::take(int& slot, double& value, uint32_t& stamp) {
  uint64_t const tail = Tail.load(std::memory_order_relaxed);
  if (Count == 0 || tail == Head.load(std::memory_order_acquire))
    return false;
  slot = Ring[size_t(tail % uint64_t(Count))];
  Tail.store(tail + 1, std::memory_order_release);
  Queued[size_t(slot)].exchange(false, std::memory_order_acq_rel);
  value = Values[size_t(slot)].load(std::memory_order_acquire);
  stamp = Stamps[size_t(slot)].load(std::memory_order_relaxed);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Set-up

CAudioHostAutomation::~CAudioHostAutomation() {
  for (int i = 0; i < Mirrors.getCount(); ++i)
    delete Mirrors[i];
}

void CAudioHostAutomation::detach() {
  for (int i = 0; i < TargetCount; ++i) {
    CTarget& target = Targets[i];
    if (target.Param && target.Param->AudioMirror == target.Mirror)
      target.Param->AudioMirror = nullptr;
    target.Mirror = nullptr;
  }
}

void CAudioHostAutomation::setup(CAudioExtParamList* list, CAudioParamCollector* collector, int eventsPerBlock) {
  detach();
  Collector = collector;
  Targets.clear();
  TargetCount = 0;
  HeldCount = 0;
  int const count = list ? list->getCount() : 0;
  // The room comes first, and a target counts only once it is there: a refused block leaves the
  // targets made so far, each whole, and no count that reaches past them.
  Held.reset(new CHeld[size_t(count > 0 ? count : 1)]);
  HeldOrder.reset(new int32_t[size_t(count > 0 ? count : 1)]);
  Queue.reserve(2 * count + kNoticeCount);
  // Each point is one event and what its filters derive is another; the events of the previous
  // distribution cycle are still held while a chunk's are handed out.
  int const events = eventsPerBlock > 0 ? 4 * eventsPerBlock : 0;
  // Refused, the pool is empty and every point goes to the main thread, which applies it a little
  // later as a value.
  if (!Pool.reserve(events))
    CConsole::writeToLog("Out of memory: the host's automation reaches the processes through the main thread.");
  for (int i = 0; i < count; ++i) {
    CTarget& target = Targets.add();
    target.Ext = (*list)[i];
    target.Param = target.Ext ? target.Ext->getParam() : nullptr;
    TargetCount = i + 1;
    if (target.Param != nullptr) {
      CAudioParamSync lock(target.Param, nullptr);
      target.Param->IsAutomatedOnAudio = true;
    }
  }
  bindMirrors();
}

void CAudioHostAutomation::bindMirrors() {
  for (int i = 0; i < TargetCount; ++i) {
    CTarget& target = Targets[i];
    if (target.Param == nullptr || target.Mirror != nullptr)
      continue;
    if (target.Param->AudioMirror == nullptr) {
      // The copy starts as the parameter's values; what changes them later reaches it as events.
      CAudioParamSync lock(target.Param, nullptr);
      CAudioParamStorage const& values = lock.getStorage();
      if (!values.isDefined())
        continue;
      // Owned here until the list of copies holds it.
      std::unique_ptr<CAudioParamStorage> mirror(new CAudioParamStorage());
      mirror->setInfo(values.getInfo());
      mirror->setDefElements(values.getDefValues().data(), values.getDefValueCount(), &values.getData());
      // Where a group is refused its room the parameter has no copy: its points are left to the
      // main thread, as those of a parameter without a description are.
      bool copied = true;
      for (int g = 0; copied && g < values.getGroupCount(); ++g) {
        CAudioParamChangeData change;
        change.Group = g;
        change.FirstElement = 0;
        change.ElementCount = values.getElementCount(g);
        change.EndOfGroup = true;
        change.Info = values.getInfo();
        change.Values = change.ElementCount > 0 ? values.getValues(g) : nullptr;
        change.Data = &values.getData();
        copied = mirror->setElements(change);
      }
      if (!copied)
        continue;
      Mirrors.add(mirror.get());
      target.Param->AudioMirror = mirror.release();
    }
    target.Mirror = target.Param->AudioMirror;
  }
}

// ---------------------------------------------------------------------------------------------
// Audio thread

void CAudioHostAutomation::apply(int index, double value) {
  if (index < 0 || index >= TargetCount)
    return;
  CTarget const& target = Targets[index];
  if (target.Param == nullptr) {
    Queue.post(TargetCount + index, value, 0);
    return;
  }
  if (!HoldingBack) {
    applyAfter(index, value, target.Param->AudioSeenSequence);
    return;
  }
  // The point is newer than every change the main thread has made so far, those that still wait
  // for this thread included: the main thread and the later block take it so.
  CHeld& held = Held[size_t(index)];
  held.Value = value;
  held.MadeAfter = target.Param->MainChangeCount.load(std::memory_order_acquire);
  held.Overtaken = false;
  if (!held.Due) {
    held.Due = true;
    HeldOrder[size_t(HeldCount++)] = index;
  }
  applyAfter(index, value, held.MadeAfter);
}

void CAudioHostAutomation::applyAfter(int index, double value, uint32_t seen, bool again) {
  CTarget const& target = Targets[index];
  CAudioParamStorage* mirror = target.Mirror;
  double room[CAudioEventPool::kInlineValues];
  CAudioParamChangeData change;
  if (mirror == nullptr || Collector == nullptr ||
      !target.Ext->makeAutomationChange(*mirror, value, room, CAudioEventPool::kInlineValues, change)) {
    Queue.post(TargetCount + index, value, seen);
    return;
  }
  // An element that already holds the value changes nothing for the processes.
  int const g = change.Group;
  int const e = change.FirstElement;
  bool const same = !again && change.ElementCount == 1 && g < mirror->getGroupCount() &&
                    e < mirror->getElementCount(g) && mirror->getValues(g)[e] == room[0];
  if (!same) {
    if (!hand(target.Param, change)) {
      Queue.post(TargetCount + index, value, seen);
      return;
    }
    DerivedCount = 0;
    DerivedLost = false;
    for (int i = 0; i < target.Param->Filters.getCount(); ++i) {
      CAudioParamFilter* filter = target.Param->Filters[i].get();
      if (filter && filter->runsOnAudioThread())
        filter->deriveOnAudioThread(*mirror, change, *this);
    }
    if (DerivedLost) {
      // The main thread derives them again and queues them in the ordinary way.
      Queue.post(TargetCount + index, value, seen);
      return;
    }
  }
  Queue.post(index, value, seen);
}

namespace {

// Whether the change sets the element (or empties it, or lays the groups out anew).
bool touches(CAudioParamChangeData const& change, int group, int element) {
  if (change.Group == CAudioParamStorage::kLayoutGroup || change.Group < 0)
    return true;
  if (change.Group != group)
    return false;
  int const first = change.FirstElement > 0 ? change.FirstElement : 0;
  int const end = first + (change.ElementCount > 0 ? change.ElementCount : 0);
  return (element >= first && element < end) || (change.EndOfGroup && element >= end);
}

} // namespace

void CAudioHostAutomation::overtakenBy(CAudioEventListItem const* first, CAudioEventListItem const* end) {
  for (int i = 0; i < HeldCount; ++i) {
    int const index = HeldOrder[size_t(i)];
    CHeld& held = Held[size_t(index)];
    CTarget const& target = Targets[index];
    for (CAudioEventListItem const* item = first; item != end && !held.Overtaken; item = item->next) {
      CAudioEvent const* event = item->event;
      // Numbers wrap after 2^32 changes: compared as a difference.
      held.Overtaken = event->Param == target.Param && event->MainSequence != 0 &&
                       int32_t(event->MainSequence - held.MadeAfter) > 0 &&
                       touches(event->Change, target.Ext->Group, target.Ext->ElementIndex);
    }
  }
}

void CAudioHostAutomation::applyHeldBack() {
  int const count = HeldCount;
  HeldCount = 0;
  for (int i = 0; i < count; ++i) {
    int const index = HeldOrder[size_t(i)];
    CHeld& held = Held[size_t(index)];
    held.Due = false;
    if (!held.Overtaken)
      applyAfter(index, held.Value, held.MadeAfter, true);
    held.Overtaken = false;
  }
}

void CAudioHostAutomation::derived(CAudioParam* destination, CAudioParamChangeData const& change) {
  double const value = change.ElementCount == 1 && change.Values ? change.Values[0] : 0.0;
  int const count = DerivedCount;
  for (int i = 0; i < count; ++i) {
    CDerived const& d = DerivedNow[i];
    if (d.Param == destination && d.Group == change.Group && d.Value == value)
      return;
  }
  if (count < int(sizeof DerivedNow / sizeof DerivedNow[0]))
    DerivedNow[DerivedCount++] = CDerived{destination, change.Group, value};
  if (!hand(destination, change))
    DerivedLost = true;
}

bool CAudioHostAutomation::hand(CAudioParam* param, CAudioParamChangeData const& change) {
  CAudioEvent* event = Pool.create(param, change);
  if (event == nullptr)
    return false;
  // Where a list's room is refused the point reaches no process here: the main thread is then
  // told to apply it the ordinary way (which queues it for them), never that it plays already.
  bool const handed = Collector->distributeEvent(event);
  event->release();
  return handed;
}

// ---------------------------------------------------------------------------------------------
// Main thread

bool CAudioHostAutomation::take(int& index, double& value, bool& derived, uint32_t& seen) {
  int slot = 0;
  if (!Queue.take(slot, value, seen))
    return false;
  if (slot < 2 * TargetCount) {
    derived = slot < TargetCount;
    index = derived ? slot : slot - TargetCount;
  } else {
    derived = false;
    index = -1 - (slot - 2 * TargetCount);
  }
  return true;
}

} // namespace qel
