#include "Audio/CAudioParam.h"

#include <cmath>
#include <new>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioRecordLimits.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"

namespace qel {

CAudioParam::TDefinitionInfo CAudioParam::DefinitionInfo = nullptr;

// ---------------------------------------------------------------------------------------------
// The lock holder

void CAudioParamSync::assign(CAudioParam* param, CAudioParamSync* held) {
  release();
  Param = param;
  if (held != nullptr && param != nullptr && held->Param == param) {
    Outer = held->Outer ? held->Outer : held;
  } else {
    Outer = nullptr;
    if (Param)
      Param->Sync.acquire();
  }
}

namespace {

// Told in a line that needs no memory of its own.
void logUndoneAfterUnlock() {
  CConsole::writeToLog("Out of memory: what a change of a parameter still had to do once the parameter was free "
                       "(a host notice, a stored setting) was not done.");
}

// A change made ready for a parameter that another thread has since given a description of
// another layout: the values it was made for are gone, so it is left out, told in a line that
// needs no memory of its own.
void logLayoutChangedMeanwhile() {
  CConsole::writeToLog("A change of a parameter was not applied: its layout changed meanwhile; it keeps its values.");
}

} // namespace

void CAudioParamSync::runStep(CAfterUnlockItem const& item) noexcept {
  // A release runs from a destructor: a refused block ends this step alone, told in the log.
  try {
    item.Step->runAfterUnlock(item.Index, item.Value);
  } catch (std::bad_alloc const&) {
    logUndoneAfterUnlock();
  }
}

bool CAudioParamSync::tryAssign(CAudioParam* param) {
  release();
  if (param == nullptr || !param->Sync.acquireUnlessRealtime())
    return false;
  Param = param;
  return true;
}

void CAudioParamSync::release() {
  CArray<CAfterUnlockItem, 32>* items = Items;
  Items = nullptr;
  bool const hasSpare = HasSpare;
  CAfterUnlockItem const spare = Spare;
  HasSpare = false;
  CAudioParam* param = Param;
  bool const outermost = Outer == nullptr;
  Param = nullptr;
  Outer = nullptr;
  if (outermost && param)
    param->Sync.release();
  // Only the outermost holder has items; they run with the mutex free, the spare one first (it was
  // queued before the list had a block).
  if (outermost) {
    if (hasSpare)
      runStep(spare);
    if (items != nullptr)
      for (int i = 0; i < items->getCount(); ++i)
        runStep((*items)[i]);
  }
  if (items == nullptr)
    return;
  items->~CArray();
  CMemoryBlockPoolAllocator::freemem(items);
}

CAudioParamStorage& CAudioParamSync::getStorage() const { return Param->Values; }

void CAudioParamSync::queueAfterUnlock(CAudioParamAfterUnlock* step, int32_t index, double value) {
  if (step == nullptr)
    return;
  CAudioParamSync* target = Outer ? Outer : this;
  if (target->HasSpare && target->Spare.Step == step && target->Spare.Index == index) {
    target->Spare.Value = value;
    return;
  }
  if (target->Items == nullptr) {
    void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CArray<CAfterUnlockItem, 32>));
    if (block == nullptr) {
      // The system has no memory for the list: the holder's own slot keeps what a change reported
      // as made from being dropped without a word.
      if (!target->HasSpare) {
        target->Spare = CAfterUnlockItem{step, index, value};
        target->HasSpare = true;
        return;
      }
      logUndoneAfterUnlock();
      return;
    }
    target->Items = ::new (block) CArray<CAfterUnlockItem, 32>();
  }
  CArray<CAfterUnlockItem, 32>& items = *target->Items;
  for (int i = 0; i < items.getCount(); ++i) {
    if (items[i].Step == step && items[i].Index == index) {
      items[i].Value = value;
      return;
    }
  }
  if (items.getCount() == items.capacity() && !items.Storage.tryIncreaseCapacity(2 * items.getCount() + 1)) {
    logUndoneAfterUnlock();
    return;
  }
  items.add(CAfterUnlockItem{step, index, value});
}

// ---------------------------------------------------------------------------------------------
// The parameter

CAudioParam::~CAudioParam() {
  CSyncKeeper keep(RegistrySync);
  Registries.clear();
}

namespace {

// What a change makes for itself before its values take it: the processes' copy of it (its one
// reference, held until it is handed on) and the capture of its group that it begins in the undo
// step. Until the values take the change (`made`), every way out of it, a refused block's return
// or a throw, gives both back here, so that no change that was not made leaves an event or a
// capture behind. Gives back without asking for a block, under the name the capture is kept by
// (no copy of it).
class CChangeInMaking {
public:
  CChangeInMaking(CString const& name, int group) : m_name(name), m_group(group) {}
  ~CChangeInMaking() {
    if (!m_made)
      takeBackCapture();
    if (m_event)
      m_event->release();
  }
  CChangeInMaking(CChangeInMaking const&) = delete;
  CChangeInMaking& operator=(CChangeInMaking const&) = delete;

  // Holds the change's event (null where none was made).
  void hold(CAudioEvent* event) { m_event = event; }
  CAudioEvent* event() const { return m_event; }
  // The event, whose reference passes to the caller (null where there is none).
  CAudioEvent* handOn() {
    CAudioEvent* const event = m_event;
    m_event = nullptr;
    return event;
  }
  // The capture begins in `undo` (to be called before its first store): a capture of a group the
  // step did not hold yet is taken back whole, else only the items copied for this change.
  void beginCapture(CAudioParamUndoData& undo) {
    m_undo = &undo;
    m_fresh = !undo.holdsGroup(m_name, m_group);
  }
  void takeBackCapture() {
    if (m_undo)
      m_undo->takeBackCapture(m_name, m_group, m_fresh);
    m_undo = nullptr;
  }
  // The values took the change: the capture stays.
  void made() { m_made = true; }

private:
  CString const& m_name;
  int const m_group;
  CAudioEvent* m_event = nullptr;
  CAudioParamUndoData* m_undo = nullptr;
  bool m_fresh = false;
  bool m_made = false;
};

// A change dropped for want of memory: logged, and answered so.
bool dropRefusedChange() {
  CAudioParamCollector::logDroppedChange();
  return false;
}

} // namespace

bool CAudioParam::setElements(CAudioParamChangeData const& change, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  // A record no store could hold is dropped before anything is sized or announced for it.
  if (IsFrozen || !change.fitsValueStore())
    return true;

  int const g = change.Group;
  if (g != CAudioParamStorage::kLayoutGroup) {
    int const c = (g >= 0 && g < Values.getGroupCount()) ? Values.getElementCount(g) : 0;
    if (change.FirstElement > c) {
      return extendAndSet(change, sync, dist);
    }
  }

  // A change makes all the room it needs before it changes anything: the processes' copy of it,
  // its place in the list that takes it to them, the undo step's capture with the room for the
  // values after it (for keys, copies of their items), the values' own room. Where a block is
  // refused (a system without memory), the change is dropped whole and logged, so that the values,
  // what the host reads back, what plays and the step stay one; what it made goes back with it.
  CString const none;
  CString const& name = Name ? *Name : none;
  CChangeInMaking making(name, g);
  if (queuesEvent(dist) && (change.ElementCount <= 0 || change.Values != nullptr)) {
    making.hold(CAudioEvent::create(this, change));
    if (making.event() == nullptr || !reserveReceivers(dist, 1))
      return dropRefusedChange();
  }
  CAudioParamUndoData* const undo = dist.UndoData && capturesUndo() ? dist.UndoData : nullptr;
  if (undo) {
    making.beginCapture(*undo);
    undo->storeOriginalData(name, g, Values, false);
    if (!undo->reserveNewData(name, g, Values, change))
      return dropRefusedChange();
  }
  bool applied;
  bool queued = false;
  if (making.event() && queuesPending(dist)) {
    // The pending list's room is held from before the values change until the event is in it: the
    // audio thread, which takes the list every block, cannot swap it for one without room meanwhile.
    CAudioParamCollector::CPendingRoom room(*Collector);
    applied = room.isSecured() && Values.setElements(change);
    if (applied) {
      if (IsAutomatedOnAudio)
        recordMainChange(change);
      room.queue(this, making.handOn());
      queued = true;
    }
  } else {
    applied = Values.setElements(change);
  }
  if (!applied)
    return dropRefusedChange();
  making.made();
  if (undo) {
    // Values other than those made ready (a record the store did not take as it was) are copied
    // only now: where a block is refused then, the step forgets a group it began here rather than
    // redo it wrongly, and the change, made already, is announced all the same.
    try {
      undo->storeNewData(name, g, Values, false);
    } catch (std::bad_alloc const&) {
      making.takeBackCapture();
      CConsole::writeToLog("Out of memory: a change of a parameter was made without its place in the undo step.");
    }
  }
  announce(change, sync, dist, true, making.handOn(), queued);
  return true;
}

bool CAudioParam::queuesPending(CAudioParamDist const& dist) const {
  return Collector != nullptr && !dist.IsQuiet && dist.AudioAppliedLevels <= 0 && dist.EventList == nullptr &&
         !dist.IsImmediate;
}

bool CAudioParam::reserveReceivers(CAudioParamDist const& dist, int events) {
  if (dist.IsQuiet || (dist.AudioAppliedLevels <= 0 && dist.EventList == nullptr && dist.IsImmediate))
    return Collector == nullptr || Collector->reserveDistribution(this, events);
  // A batch's list that joins the pending list holds its places there too, so that its join asks
  // for no block (`CAudioParamCollector::promiseRoom`).
  if (dist.AudioAppliedLevels <= 0 && dist.EventList != nullptr)
    return dist.EventList->reserveItems(events) &&
           (!dist.EventList->JoinsPending || Collector == nullptr || Collector->promiseRoom(*dist.EventList, events));
  // The pending list's room is made under its lock, with the values (`CPendingRoom`).
  return true;
}

bool CAudioParam::queuesEvent(CAudioParamDist const& dist) const {
  if (dist.IsQuiet)
    return Collector != nullptr;
  return dist.AudioAppliedLevels <= 0 && (dist.EventList != nullptr || Collector != nullptr);
}

void CAudioParam::recordMainChange(CAudioParamChangeData const& change) {
  uint32_t number = MainChangeCount.load(std::memory_order_relaxed) + 1;
  if (number == 0)
    number = 1; // 0 stands for "made on the audio thread"
  MainChangeCount.store(number, std::memory_order_release);
  if (change.Group == CAudioParamStorage::kLayoutGroup || change.Group < 0) {
    MainChangedAll = number;
    return;
  }
  // Where no node can be had for a key (a system without memory), the change counts as one of
  // every element: the host values that the audio thread applied before it then lose to it, as
  // they must, and so do some that it did not touch, which a later host value brings back.
  auto mark = [this, number](int64_t key) {
    if (auto* node = MainChangedAt.tryInsertNode(key))
      node->value = number;
    else
      MainChangedAll = number;
  };
  int64_t const base = int64_t(change.Group) * kElementKeys;
  int const first = change.FirstElement > 0 ? change.FirstElement : 0;
  int const count = change.ElementCount > 0 ? change.ElementCount : 0;
  // A change that ends its group also empties what lies past it.
  if (count > 64 || first + count >= kElementKeys - 1 || change.EndOfGroup) {
    mark(base + kElementKeys - 1);
    if (count > 64 || first + count >= kElementKeys - 1)
      return;
  }
  for (int e = first; e < first + count; ++e)
    mark(base + e);
}

bool CAudioParam::changedByMainSince(uint32_t sequence, int group, int element) const {
  auto later = [&](int64_t key) {
    auto const* node = MainChangedAt.findNode(key);
    // Numbers wrap after 2^32 changes: compared as a difference.
    return node != nullptr && int32_t(node->value - sequence) > 0;
  };
  if (MainChangedAll != 0 && int32_t(MainChangedAll - sequence) > 0)
    return true;
  int64_t const base = int64_t(group) * kElementKeys;
  if (later(base + kElementKeys - 1))
    return true;
  if (element >= 0)
    return element < kElementKeys - 1 && later(base + element);
  for (auto it = MainChangedAt.begin(); it != MainChangedAt.end(); ++it) {
    if (it.key() >= base && it.key() < base + kElementKeys && int32_t(it.value() - sequence) > 0)
      return true;
  }
  return false;
}

void CAudioParam::announce(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist,
                           bool tellRegistry, CAudioEvent* made, bool queued) {
  if (queued) {
    // Queued with the values (`setElements`, `placeStaged`): a second event would be one more
    // block to be refused, and a second layout record would void the group records queued after
    // the first.
  } else if (dist.IsQuiet) {
    // Where nothing may wait: the processes have it at once, the rest follows on the main thread.
    if (Collector) {
      Collector->addEvent(this, change, true, made);
      Collector->deferAnnouncement(this);
    } else if (made) {
      made->release();
    }
    return;
  } else if (dist.AudioAppliedLevels > 0) {
    // The audio thread has it already; a second event would arrive later and undo newer values.
    if (made)
      made->release();
  } else if (dist.EventList) {
    if (IsAutomatedOnAudio)
      recordMainChange(change);
    CAudioEvent* event = nullptr;
    if (made == nullptr)
      event = dist.EventList->addEvent(this, change);
    else if (dist.EventList->appendEvent(made))
      event = made;
    if (made)
      made->release();
    if (event)
      event->MainSequence = IsAutomatedOnAudio ? MainChangeCount.load(std::memory_order_relaxed) : 0;
    else
      CAudioParamCollector::logDroppedChange();
  } else if (Collector) {
    if (IsAutomatedOnAudio && !dist.IsImmediate)
      recordMainChange(change);
    Collector->addEvent(this, change, dist.IsImmediate, made);
  } else if (made) {
    made->release();
  }

  if (EnumRegistry && tellRegistry)
    EnumRegistry->updateEnumPresets(change, dist);

  if (Collector) {
    CAudioParamUpdateData update;
    update.Originator = change.Originator;
    update.FilterId = reinterpret_cast<long>(this);
    update.Param = this;
    update.Change = &change;
    update.Sync = &sync;
    Collector->sendUpdate(&update);
  }

  for (int i = 0; i < Filters.getCount(); ++i)
    Filters[i]->filterChange(&sync, change, dist);
}

// A change that starts past the group's end becomes one change from the end on, the elements in
// between holding the store's default elements, so that every receiver sees the same change.
bool CAudioParam::extendAndSet(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist) {
  // The record fits a value store (checked by the caller), so every count below stays within
  // kMaxParamValues.
  int const g = change.Group;
  int const c = (g >= 0 && g < Values.getGroupCount()) ? Values.getElementCount(g) : 0;
  int const f = change.FirstElement;
  int const n = change.ElementCount;
  int const S = change.Info.ElementSize;
  int const missing = f - c;

  CBuffer<double, 64> values;
  if (values.tryAllocinit((n + missing) * S > 0 ? (n + missing) * S : 1) == nullptr) {
    CAudioParamCollector::logDroppedChange();
    return false;
  }
  double* out = values.data();
  for (int i = 0; i < n * S; ++i)
    out[missing * S + i] = change.Values[i];

  // The items are copied through the tries, as the audio side's are: this is reached from it too.
  CAudioParamData map;
  bool const keys = change.Info.DataType != 0;
  if (keys && change.Data && !map.tryAssign(*change.Data)) {
    CAudioParamCollector::logDroppedChange();
    return false;
  }
  for (int i = c; i < f; ++i) {
    double const* from = Values.getDefElement(i);
    for (int k = 0; k < S; ++k) {
      double value = from ? from[k] : 0.0;
      if (keys) {
        int const key = map.tryCopyItem(keyOfValue(value), Values.getData(), change.Info.DataType);
        if (key == 0) {
          CAudioParamCollector::logDroppedChange();
          return false;
        }
        value = double(key);
      }
      out[(i - c) * S + k] = value;
    }
  }

  CAudioParamChangeData extended = change;
  extended.FirstElement = c;
  extended.ElementCount = n + missing;
  extended.Values = out;
  extended.Data = keys ? &map : change.Data;
  return setElements(extended, &sync, dist);
}

bool CAudioParam::setSingleElement(double value, void const* originator, CAudioParamSync* held) {
  return setSingleElement(value, originator, held, CAudioParamDist(nullptr, nullptr, false));
}

bool CAudioParam::setSingleElement(double value, void const* originator, CAudioParamSync* held,
                                   CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  // Only single values: a parameter of wider elements is left alone rather than read past the
  // one value given.
  if (!Values.isDefined() || Values.getInfo().DataType != 0 || Values.getInfo().ElementSize != 1)
    return false;
  CAudioParamChangeData change;
  change.Group = 0;
  change.FirstElement = 0;
  change.ElementCount = 1;
  change.EndOfGroup = true;
  change.Originator = originator ? originator : this;
  change.Info = Values.getInfo();
  change.Values = &value;
  change.Data = &Values.getData();
  return setElements(change, &sync, dist);
}

bool CAudioParam::setKeyElement(int dataType, int group, int element, CAudioParamData& map, int key,
                                void const* originator, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (Info == nullptr || Info->Info.DataType != dataType)
    return false;
  double const value = double(key);
  CAudioParamChangeData change;
  change.Group = group;
  change.FirstElement = element;
  change.ElementCount = 1;
  change.EndOfGroup = false;
  change.Originator = originator ? originator : this;
  change.Info = Info->Info;
  change.Values = &value;
  change.Data = &map;
  return setElements(change, &sync, dist);
}

bool CAudioParam::setStringElement(int group, int element, CString const& text, void const* originator,
                                   CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamData map;
  int const key = map.addString(text);
  return setKeyElement(1, group, element, map, key, originator, held, dist);
}

bool CAudioParam::moveRawDataElement(int group, int element, CByteBuffer& bytes, void const* originator,
                                     CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamData map;
  int const key = map.moveRawData(bytes);
  return setKeyElement(2, group, element, map, key, originator, held, dist);
}

CString CAudioParam::getStringElement(int group, int element, CAudioParamSync& held) {
  (void)held;
  if (Info == nullptr || Info->Info.DataType != 1)
    return CString();
  return Values.getData().getString(keyOfValue(Values.getElementValue(group, element, 0)));
}

void CAudioParam::assignParamInfo(CAudioParamInfo const* info, CAudioParamSync* held, CAudioParamDist const& dist) {
  if (!tryAssignParamInfo(info, held, dist))
    throw std::bad_alloc();
}

bool CAudioParam::tryAssignParamInfo(CAudioParamInfo const* info, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (info == nullptr)
    return true;
  if (Info && Info->Name == info->Name && Info->Info == info->Info)
    return true;

  CAudioParamStorage const& defs = info->DefValues;
  auto record = [&](int group) {
    CAudioParamChangeData change;
    change.Group = group == 0 ? CAudioParamStorage::kLayoutGroup : group;
    change.FirstElement = 0;
    change.ElementCount = defs.getElementCount(group);
    change.EndOfGroup = true;
    change.Originator = this;
    change.Info = info->Info;
    change.Values = defs.getValues(group);
    change.Data = &defs.getData();
    return change;
  };
  CAudioParamRegistry* enumRegistry = nullptr;
  if (!info->RegistryPath.isEmpty() && info->Info.ElementSize == 1 && info->Info.DataType == 0 && Collector)
    enumRegistry = dynamic_cast<CAudioParamRegistry*>(Collector->findObject(info->RegistryPath));

  // The description goes with the values' layout and every default group, or not at all: a
  // description of texts over values still stored as numbers would be saved in a form that no
  // instance reads back, and one with some of its groups would hold values no description gives.
  // So the group defaults, the values and their records for the processes (with their room) are
  // all made aside first, and take their place in steps that ask for no block.
  int const groups = defs.getGroupCount();
  bool const describesValues = groups > 0 && !IsFrozen;
  CAudioParamStorage groupDefaults;
  CAudioParamStaged staged;
  staged.Param = this;
  for (int i = 0; i < groups; ++i) {
    if (!groupDefaults.setElements(record(i)) || (describesValues && !staged.Next.setElements(record(i)))) {
      CAudioParamCollector::logDroppedChange();
      return false;
    }
  }
  CAudioParamDist const inner(nullptr, dist.EventList, dist.IsImmediate, 0, dist.IsQuiet);
  if (describesValues) {
    staged.Layout = true;
    staged.Records = staged.Next.getGroupCount();
    if (!stageRecords(staged, inner)) {
      CAudioParamCollector::logDroppedChange();
      return false;
    }
    staged.Ready = true;
    // The pending list's room is the last that can be refused (logged there): the values change
    // with it.
    placeStaged(staged, &sync, inner);
    if (!staged.Placed)
      return false;
  }
  Info = info;
  EnumRegistry = enumRegistry;
  if (groups > 0)
    GroupDefaults.swapWith(groupDefaults);
  if (describesValues)
    announceStaged(staged, &sync, inner);
  return true;
}

bool CAudioParam::forceDefined(CStructArray<CAudioParamDefPath, 32> const& paths, CAudioParamSync* held,
                               CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (Info)
    return true;
  if (Name == nullptr)
    return false;
  CAudioParamInfo const* info = findDefinition(*Name, paths);
  if (info == nullptr)
    return false;
  assignParamInfo(info, &sync, dist);
  return true;
}

CAudioParamInfo const* CAudioParam::findDefinition(CString const& fullName, CStructArray<CAudioParamDefPath, 32> const& paths) {
  if (DefinitionInfo == nullptr || CObject::SharedObject == nullptr)
    return nullptr;
  for (int i = 0; i < paths.getCount(); ++i) {
    CString const& prefix = paths[i].NamePrefix;
    if (fullName.getLength() < prefix.getLength() || fullName.substr(0, prefix.getLength()) != prefix)
      continue;
    CString const path = paths[i].PathPrefix + fullName.substr(prefix.getLength());
    if (CAudioParamInfo const* info = DefinitionInfo(CObject::SharedObject->findObject(path)))
      return info;
  }
  return nullptr;
}

void CAudioParam::attachParamFilter(CAudioParamFilter* filter, CAudioParamSync* held) {
  CAudioParamSync sync(this, held);
  Filters.add(cptr<CAudioParamFilter*>(filter));
  CAudioParamDist const dist(nullptr, nullptr, true);
  forCurrentState([&](CAudioParamChangeData const& change) { filter->filterChange(&sync, change, dist); });
}

void CAudioParam::forCurrentState(void (*f)(void* context, CAudioParamChangeData const& change), void* context) const {
  if (Info == nullptr)
    return;
  CAudioParamChangeData change;
  int const S = Values.getInfo().ElementSize > 0 ? Values.getInfo().ElementSize : 1;
  change.Group = CAudioParamStorage::kLayoutGroup;
  change.FirstElement = 0;
  change.ElementCount = Values.getDefValueCount() / S;
  change.EndOfGroup = true;
  change.Originator = this;
  change.Info = Info->Info;
  change.Values = Values.getDefValues().data();
  // The default values are keys of the values store's own map, so that map names their items.
  change.Data = &Values.getData();
  f(context, change);
  for (int i = 0; i < Values.getGroupCount(); ++i) {
    change.Group = i;
    change.ElementCount = Values.getElementCount(i);
    change.Values = change.ElementCount > 0 ? Values.getValues(i) : nullptr;
    f(context, change);
  }
}

bool CAudioParam::tryAssignParamInfoNow(CAudioParamInfo const* info, CAudioParamDist const& dist) {
  CAudioParamSync sync;
  if (!sync.tryAssign(this))
    return false;
  return tryAssignParamInfo(info, &sync, dist);
}

void CAudioParam::announceCurrent() {
  CAudioParamSync sync(this, nullptr);
  // The processes have these values already: no event; what the filters derive from them goes
  // the ordinary way.
  CAudioParamDist const dist(nullptr, nullptr, false, 1);
  forCurrentState([&](CAudioParamChangeData const& change) { announce(change, sync, dist, true); });
}

void CAudioParam::detachParamFilter(CAudioParamFilter* filter) {
  for (int i = 0; i < Filters.getCount(); ++i) {
    if (Filters[i].get() == filter) {
      Filters.erase(i);
      return;
    }
  }
}

void CAudioParam::addRegistry(CAudioParamRegistry* registry) {
  CSyncKeeper keep(RegistrySync);
  if (Registries.find(registry) < 0)
    Registries.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistry* registry) {
  CSyncKeeper keep(RegistrySync);
  Registries.remove(registry);
}

bool CAudioParam::capturesUndo() {
  if (Info == nullptr)
    return false;
  if (Info->IsStorable || Info->IsPersistent || Info->IsUndoable)
    return true;
  // A global parameter that a registry stores with its presets (the editor's palette in the
  // colour presets) is the user's edit as much as a stored one; what the host saves is decided by
  // the registries, not here.
  CSyncKeeper keep(RegistrySync);
  for (int i = 0; i < Registries.getCount(); ++i)
    if (Registries[i]->isInfoStorable(Info, true))
      return true;
  return false;
}

void CAudioParam::touchPresetName(CAudioParamSync* held, int group, CAudioParamUndoData* undoData) {
  CSyncKeeper keep(RegistrySync);
  for (int i = 0; i < Registries.getCount(); ++i) {
    CAudioParamRegistry* registry = Registries[i];
    CAudioParam* nameParam = registry->getPresetNameParam();
    if (nameParam == nullptr || nameParam == this || held == nullptr || !registry->isParamStorable(*held, false))
      continue;
    CAudioParamSync nameSync(nameParam, nullptr);
    CAudioParamInfo const* info = nameParam->Info;
    if (info == nullptr || info->Info.DataType != 1)
      continue;
    if (nameParam->getStringElement(group, 0, nameSync) == "User")
      continue;
    CAudioParamData map;
    double const key = double(map.addString(CString("User")));
    CAudioParamChangeData change;
    change.Group = group;
    change.FirstElement = 0;
    change.ElementCount = 1;
    change.EndOfGroup = false;
    change.Originator = this;
    change.Info = info->Info;
    change.Values = &key;
    change.Data = &map;
    nameParam->setElements(change, &nameSync, CAudioParamDist(undoData, nullptr, false));
  }
}

CAudioParamSubscriber* CAudioParam::registerSubscriber(CAudioEventList* eventList, CAudioParamStorage* storage,
                                                       bool* dirty, int group, int element) {
  if (Collector == nullptr)
    return nullptr;
  // Also on the audio thread, when the graph changes: under the graph's hold.
  CSyncKeeper keep(Collector->SubscriberSync);
  // What the subscription brings is made before anything changes: the store's layout and default
  // elements aside, the records of the audio side's groups in a list of their own, and the room
  // for them and the current cycle's events in the process's list. Where a block is refused the
  // subscription is refused whole (null), the process's store and list as they were.
  CAudioParamSubscriber wanted;
  wanted.Group = group;
  wanted.Element = element;
  CAudioParamStorage layout;
  CAudioEventList copies;
  if (AudioValues.isDefined()) {
    CAudioParamStorageInfo const& info = AudioValues.getInfo();
    layout.setInfo(info);
    if (!layout.trySetDefElements(AudioValues.getDefValues().data(), AudioValues.getDefValueCount(), &AudioValues.getData()))
      return nullptr;
    int first = 0;
    int last = AudioValues.getGroupCount() - 1;
    if (group != -1) {
      first = last = info.IsSingleGroup ? 0 : group;
      if (first >= AudioValues.getGroupCount())
        last = first - 1;
    }
    for (int g = first; g <= last; ++g) {
      int count = AudioValues.getElementCount(g);
      if (info.IsSingleElement)
        count = count < 1 ? count : 1;
      else if (element != -1)
        count = count < element + 1 ? count : element + 1;
      CAudioParamChangeData change;
      change.Group = g;
      change.FirstElement = 0;
      change.ElementCount = count;
      change.EndOfGroup = true;
      change.Originator = this;
      change.Info = info;
      change.Values = count > 0 ? AudioValues.getValues(g) : nullptr;
      change.Data = &AudioValues.getData();
      if (copies.addEvent(this, change) == nullptr)
        return nullptr;
    }
  }
  int current = 0;
  for (CAudioEventListItem* item = OwnEvents.getHead(); item; item = item->next)
    current += CAudioParamCollector::matches(wanted, item->event->Change) ? 1 : 0;
  if (!eventList->reserveItems(copies.getCount() + current))
    return nullptr;
  CAudioParamSubscriber* s = Collector->SubscriberPool.allocateItem();
  if (s == nullptr)
    return nullptr;

  // No block is asked for from here on.
  s->Param = this;
  s->EventList = eventList;
  s->Storage = storage;
  s->Dirty = dirty;
  s->Group = group;
  s->Element = element;
  s->prev = LastSubscriber;
  s->next = nullptr;
  if (LastSubscriber)
    LastSubscriber->next = s;
  else
    FirstSubscriber = s;
  LastSubscriber = s;
  if (AudioValues.isDefined())
    storage->swapWith(layout);
  // Their items were made above: the appends cannot be refused.
  for (CAudioEventListItem* item = copies.getHead(); item; item = item->next) {
    if (eventList->appendEvent(item->event))
      *dirty = true;
  }
  for (CAudioEventListItem* item = OwnEvents.getHead(); item; item = item->next) {
    if (CAudioParamCollector::matches(*s, item->event->Change) && eventList->appendEvent(item->event))
      *dirty = true;
  }
  return s;
}

void CAudioParam::unregisterSubscriber(CAudioParamSubscriber* subscriber) {
  if (Collector == nullptr || subscriber == nullptr)
    return;
  // Also on the audio thread, when the graph changes: under the graph's hold.
  CSyncKeeper keep(Collector->SubscriberSync);
  if (subscriber->prev)
    subscriber->prev->next = subscriber->next;
  else
    FirstSubscriber = subscriber->next;
  if (subscriber->next)
    subscriber->next->prev = subscriber->prev;
  else
    LastSubscriber = subscriber->prev;
  subscriber->prev = nullptr;
  Collector->SubscriberPool.freeItem(subscriber);
}

// ---------------------------------------------------------------------------------------------
// Resets and stored values

namespace {

CAudioParamChangeData makeRecord(void const* originator, int group, int first, int count, bool endOfGroup,
                                 CAudioParamStorageInfo const& layout, double const* values, CAudioParamData const* data) {
  CAudioParamChangeData change;
  change.Group = group;
  change.FirstElement = first;
  change.ElementCount = count;
  change.EndOfGroup = endOfGroup;
  change.Originator = originator;
  change.Info = layout;
  change.Values = count > 0 ? values : nullptr;
  change.Data = data;
  return change;
}

// Record i of a staged change, of the values it places: its group whole (empty past their groups),
// or for a staged description first the layout record, which makes the receiver's store anew.
CAudioParamChangeData stagedRecord(void const* originator, CAudioParamStaged const& staged, CAudioParamStorage const& values,
                                   int i) {
  int const g = staged.FirstGroup + i;
  int const n = g < values.getGroupCount() ? values.getElementCount(g) : 0;
  int const group = staged.Layout && i == 0 ? CAudioParamStorage::kLayoutGroup : g;
  return makeRecord(originator, group, 0, n, true, values.getInfo(), n > 0 ? values.getValues(g) : nullptr,
                    &values.getData());
}

bool hasElement(CAudioParamStorage const& store, int group, int element) {
  return store.isDefined() && group >= 0 && group < store.getGroupCount() && element >= 0 &&
         element < store.getElementCount(group);
}

} // namespace

void CAudioParam::resetElement(int group, int element, CAudioParamSync* held, CAudioParamDist const& dist, bool firstDefault) {
  CAudioParamSync sync(this, held);
  if (Info == nullptr || (group >= 0 && group >= Values.getGroupCount()))
    return;
  CAudioParamStorage const& gd = GroupDefaults;
  auto wholeGroup = [&](int g) {
    bool const has = gd.isDefined() && g < gd.getGroupCount() && gd.getElementCount(g) > 0;
    CAudioParamChangeData const change = makeRecord(this, g, 0, has ? gd.getElementCount(g) : 0, true, gd.getInfo(),
                                                    has ? gd.getValues(g) : nullptr, &gd.getData());
    setElements(change, &sync, dist);
  };
  if (group < 0) {
    int const count = Values.getGroupCount() > gd.getGroupCount() ? Values.getGroupCount() : gd.getGroupCount();
    for (int i = 0; i < count; ++i)
      wholeGroup(i);
    return;
  }
  if (element == -1) {
    wholeGroup(group);
    return;
  }
  int const S = Values.getInfo().ElementSize > 0 ? Values.getInfo().ElementSize : 1;
  if (element < 0 || element >= kMaxParamValues / S)
    return;
  // An element past the group's end: `setElements` fills the elements in between from the
  // default elements in the same change, so the group grows in one step.
  int const g = firstDefault ? 0 : group;
  int const e = firstDefault ? 0 : element;
  if (hasElement(gd, g, e)) {
    double const* value = gd.getValues(g) + e * gd.getInfo().ElementSize;
    setElements(makeRecord(this, group, element, 1, false, gd.getInfo(), value, &gd.getData()), &sync, dist);
  } else if (double const* value = Values.getDefElement(e)) {
    setElements(makeRecord(this, group, element, 1, false, Values.getInfo(), value, &Values.getData()), &sync, dist);
  }
}

void CAudioParam::resetToDefaults(int group, int element, bool endOfGroup, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (Info == nullptr)
    return;
  CAudioParamStorageInfo const& layout = Values.getInfo();
  int const S = layout.ElementSize > 0 ? layout.ElementSize : 1;
  int const k = Values.getDefValueCount() / S;
  double const* defs = Values.getDefValues().data();
  CAudioParamData const* map = &Values.getData();
  CAudioParamStorage const& desc = Info->DefValues;
  bool const descHasGroup0 = desc.isDefined() && desc.getGroupCount() > 0;
  int const descCount = descHasGroup0 ? desc.getElementCount(0) : 0;

  if (group < 0) {
    int const count = Values.getGroupCount() > 1 ? Values.getGroupCount() : 1;
    for (int i = 0; i < count; ++i)
      setElements(makeRecord(this, i, 0, i == 0 ? k : 0, true, layout, defs, map), &sync, dist);
    return;
  }
  if (element == -1) {
    if (group == CAudioParamStorage::kLayoutGroup)
      setElements(makeRecord(this, group, 0, descCount, true, desc.getInfo(), descHasGroup0 ? desc.getValues(0) : nullptr,
                             &desc.getData()),
                  &sync, dist);
    else
      setElements(makeRecord(this, group, 0, group == 0 ? k : 0, true, layout, defs, map), &sync, dist);
    return;
  }
  if (group == CAudioParamStorage::kLayoutGroup && element <= 0) {
    if (descCount > 0)
      setElements(makeRecord(this, group, 0, 1, true, desc.getInfo(), desc.getValues(0), &desc.getData()), &sync, dist);
    return;
  }
  if (group == CAudioParamStorage::kLayoutGroup) {
    if (element != k) {
      CString const name = fullName();
      CString const ascii = name.convertToASCII();
      logDiagnostic(name, "Unexpected Element %i (expected %i), param '%s'.", element, k, ascii.getDataASCII());
      return;
    }
    if (descCount == 0)
      return;
    CBuffer<double, 64> values;
    values.allocinit((k + 1) * S);
    for (int i = 0; i < k * S; ++i)
      values[i] = defs[i];
    double const* added = elementOrFirst(desc.getValues(0), descCount, S, element);
    CAudioParamData copied;
    bool const keys = layout.DataType != 0;
    if (keys)
      copied.assign(Values.getData());
    for (int c = 0; c < S; ++c)
      values[k * S + c] = keys ? double(copied.copyItem(keyOfValue(added[c]), desc.getData(), layout.DataType)) : added[c];
    setElements(makeRecord(this, group, 0, k + 1, true, layout, values.data(), keys ? &copied : map), &sync, dist);
    return;
  }
  if (k > 0)
    setElements(makeRecord(this, group, element, 1, endOfGroup, layout, defs, map), &sync, dist);
}

void CAudioParam::exportStorage(CByteBuffer& bytes, CAudioParamSync* held, int group) {
  CAudioParamSync sync(this, held);
  if (Info == nullptr) {
    bytes.freeData();
    bytes.Data = nullptr;
    bytes.Count = 0;
    return;
  }
  // Every reader takes the stored form in the description's layout (checkStorage): values of
  // another layout would be saved as a record that no instance loads back, and values that never
  // had a layout are stored as none in the description's.
  CAudioParamStorage none;
  CAudioParamStorage const* values = &Values;
  CAudioParamStorageInfo const& layout = Values.getInfo();
  if (!Values.isDefined()) {
    none.setInfo(Info->Info);
    values = &none;
  } else if (layout.ElementSize != Info->Info.ElementSize || layout.DataType != Info->Info.DataType) {
    echoAndDropError(QEL_ERROR(0, fullName(),
                               "@qelstr_CAudioParam_exportStorage_Layout The values are not in their description's layout "
                               "(esize=%1, dtype=%2; the description: esize=%3, dtype=%4); they are not stored.",
                               dec(layout.ElementSize), dec(layout.DataType), dec(Info->Info.ElementSize),
                               dec(Info->Info.DataType)));
    throw std::bad_alloc();
  }
  CWriteSeqBuffer out(256);
  long err = out.writeString(Info->Name);
  if (!err)
    err = values->store(out, group);
  // Writing into memory fails only for want of it: a record cut short is never handed on (a state
  // saved with it would be refused when loaded), the caller hears it as a refused block.
  if (err) {
    isError(err);
    throw std::bad_alloc();
  }
  out.moveToBuffer(bytes);
}

long CAudioParam::checkStorage(CByteBuffer const& bytes, CAudioParamStorageInfo const& layout, CAudioParamInfo const* info,
                               CAudioParamStorage& read) {
  CMemoryReader reader(bytes);
  CString storedName;
  if (long err = reader.readString(storedName))
    return QEL_PASS_ERROR(err, CString());
  read.setInfo(layout);
  if (long err = read.load(reader))
    return QEL_PASS_ERROR(err, CString());
  // Keys are renumbered as they are read; numbers are checked against the description's range.
  int const S = read.getInfo().ElementSize;
  for (int g = 0; g < read.getGroupCount(); ++g) {
    double const* values = read.getValues(g);
    for (int i = 0; i < read.getElementCount(g) * S; ++i) {
      bool const accepted = info ? info->acceptsValue(i % S, values[i]) : std::isfinite(values[i]);
      if (!accepted)
        return QEL_ERROR(0, CString(),
                         "@qelstr_CAudioParam_checkStorage_BadValue Stored value of group %1, element %2 is not a finite "
                         "number within the parameter's range.",
                         dec(g), dec(i / S));
    }
  }
  return 0;
}

long CAudioParam::importStorage(CByteBuffer const& bytes, CAudioParamSync* held, bool intoDefaults,
                                CAudioParamDist const& dist, int group, int element, bool endOfGroup) {
  CAudioParamSync sync(this, held);
  if (IsFrozen)
    return 0;
  CString const name = fullName();
  // The whole stored form is read and checked in a store of its own before anything is captured,
  // replaced or announced: a refused record leaves every value as it was and records nothing.
  CAudioParamStorage read;
  if (long err = checkStorage(bytes, Info ? Info->Info : Values.getInfo(), Info, read))
    return QEL_PASS_ERROR(err, name);

  // The record replaces the groups of a store and keeps its default elements; a store that had no
  // layout yet takes the record's. The defaults (texts too) are copied into the record first, which
  // may be refused a block; the groups then pass to the store without one.
  auto keepDefaults = [&read](CAudioParamStorage const& store) {
    if (store.isDefined())
      read.setDefElements(store.getDefValues(), store.getData());
  };
  auto replaceGroups = [&read](CAudioParamStorage& store) {
    if (!store.isDefined())
      store.setInfo(read.getInfo());
    store.takeFrom(read);
  };
  if (intoDefaults) {
    keepDefaults(GroupDefaults);
    replaceGroups(GroupDefaults);
    return 0;
  }

  if (group == -1) {
    // Everything the stored form needs is made before anything is replaced: a refused block
    // drops it whole.
    CAudioParamStaged staged;
    bool ready = false;
    try {
      ready = stageGroups(read, &sync, dist, staged);
    } catch (std::bad_alloc const&) {
      ready = false;
    }
    if (!ready) {
      CAudioParamCollector::logDroppedChange();
      return 0;
    }
    applyStaged(staged, &sync, dist);
    return 0;
  }

  if (read.getGroupCount() == 0 || read.getElementCount(0) == 0) {
    resetToDefaults(group, element, endOfGroup, &sync, dist);
    return 0;
  }
  CAudioParamStorageInfo const& layout = read.getInfo();
  int const S = layout.ElementSize;
  double const* first = read.getValues(0);
  if (element == -1) {
    setElements(makeRecord(this, group, 0, read.getElementCount(0), true, layout, first, &read.getData()), &sync, dist);
  } else if (group == CAudioParamStorage::kLayoutGroup && element <= 0) {
    setElements(makeRecord(this, group, 0, 1, true, layout, first, &read.getData()), &sync, dist);
  } else if (group == CAudioParamStorage::kLayoutGroup) {
    int const VS = Values.getInfo().ElementSize > 0 ? Values.getInfo().ElementSize : 1;
    int const k = Values.getDefValueCount() / VS;
    if (element != k || VS != S) {
      logDiagnostic(name, "Unexpected LoadElement %i (expected %i).", element, k);
      return 0;
    }
    CBuffer<double, 64> values;
    values.allocinit((k + 1) * S);
    bool const keys = layout.DataType != 0;
    double const* defs = Values.getDefValues().data();
    for (int i = 0; i < k * S; ++i)
      values[i] = keys ? double(read.getData().copyItem(keyOfValue(defs[i]), Values.getData(), layout.DataType)) : defs[i];
    for (int c = 0; c < S; ++c)
      values[k * S + c] = first[c];
    setElements(makeRecord(this, group, 0, k + 1, true, layout, values.data(), &read.getData()), &sync, dist);
  } else {
    setElements(makeRecord(this, group, element, 1, endOfGroup, layout, first, &read.getData()), &sync, dist);
  }
  return 0;
}

CAudioParamStaged::~CAudioParamStaged() {
  for (int i = 0; i < Made; ++i)
    if (Events[i])
      Events[i]->release();
}

bool CAudioParam::stageGroups(CAudioParamStorage& read, CAudioParamSync* held, CAudioParamDist const& dist,
                              CAudioParamStaged& staged, int only) {
  CAudioParamSync sync(this, held);
  staged.Param = this;
  staged.Ready = false;
  if (IsFrozen)
    return true;
  // `read` was taken in the layout the parameter had then (a checked stored form, its values): one
  // of another layout now is left out, as a record of another layout is, and changes nothing.
  if (!takesLayoutOf(read)) {
    logLayoutChangedMeanwhile();
    return true;
  }
  // The record replaces the groups and keeps the default elements; a store that had no layout yet
  // takes the record's.
  CAudioParamStorage& next = staged.Next;
  next.setInfo(Values.isDefined() ? Values.getInfo() : read.getInfo());
  read.setDefElements(Values.getDefValues(), Values.getData());
  next.takeFrom(read);

  int const c0 = Values.getGroupCount();
  int const c1 = next.getGroupCount();
  int const first = only >= 0 ? only : 0;
  int const records = only >= 0 ? 1 : c0 > c1 ? c0 : c1;
  staged.FirstGroup = first;
  staged.OneGroup = only >= 0;
  staged.Records = records;
  if (!stageRecords(staged, dist))
    return false;
  if (CAudioParamUndoData* undo = dist.UndoData) {
    // Captured under the parameter's full name, the name that undo and redo look it up by.
    CString const name = fullName();
    staged.CaptureBegun = true;
    for (int g = first; g < first + records; ++g)
      staged.CaptureBegun = staged.CaptureBegun && !undo->holdsGroup(name, g);
    for (int g = first; g < first + records; ++g)
      undo->storeOriginalData(name, g, Values, g >= c0);
    for (int g = first; g < first + records; ++g)
      undo->storeNewData(name, g, next, g >= c1);
  }
  staged.Ready = true;
  return true;
}

bool CAudioParam::stageRecords(CAudioParamStaged& staged, CAudioParamDist const& dist) {
  if (!queuesEvent(dist))
    return true;
  int const records = staged.Records;
  if (staged.Events.tryAllocinit(records > 0 ? records : 1) == nullptr)
    return false;
  for (int i = 0; i < records; ++i) {
    staged.Events[i] = CAudioEvent::create(this, stagedRecord(this, staged, staged.Next, i));
    staged.Made = i + 1;
    if (staged.Events[i] == nullptr)
      return false;
  }
  return queuesPending(dist) || reserveReceivers(dist, records);
}

void CAudioParam::applyStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  placeStaged(staged, &sync, dist);
  announceStaged(staged, &sync, dist);
}

void CAudioParam::placeStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (!staged.Ready || staged.Param != this)
    return;
  staged.Ready = false;
  int const records = staged.Records;
  bool const queues = staged.Made == records && records > 0;
  // The old groups go with the staged change. A change of one group takes that group alone: the
  // others were copied when it was staged, and another thread may have changed them since under
  // this mutex (a host's value, an edit), which the staged copy would take back. A store whose
  // layout changed meanwhile (another thread gave the parameter another description) takes none
  // of it, as it takes no record of another layout; a description's own change brings its layout.
  auto replace = [this, &staged] {
    if (staged.OneGroup)
      return Values.takeGroupFrom(staged.Next, staged.FirstGroup);
    if (!staged.Layout && !takesLayoutOf(staged.Next))
      return false;
    Values.swapWith(staged.Next);
    return true;
  };
  bool taken = false;
  if (queues && queuesPending(dist)) {
    // As in `setElements`: the pending list's room is held until the records are in it.
    CAudioParamCollector::CPendingRoom room(*Collector, records);
    if (!room.isSecured()) {
      CAudioParamCollector::logDroppedChange();
      return;
    }
    taken = replace();
    for (int i = 0; taken && i < records; ++i) {
      if (IsAutomatedOnAudio)
        recordMainChange(staged.Events[i]->Change);
      room.queue(this, staged.Events[i]);
      staged.Events[i] = nullptr;
    }
    staged.Queued = taken;
  } else if (queues && dist.EventList && !dist.IsQuiet && dist.AudioAppliedLevels <= 0) {
    // Into the batch's list, whose room was made with the records: before any listener or filter
    // of the change queues changes of its own there.
    taken = replace();
    bool dropped = false;
    for (int i = 0; taken && i < records; ++i) {
      if (IsAutomatedOnAudio)
        recordMainChange(staged.Events[i]->Change);
      CAudioEvent* event = staged.Events[i];
      staged.Events[i] = nullptr;
      if (dist.EventList->appendEvent(event))
        event->MainSequence = IsAutomatedOnAudio ? MainChangeCount.load(std::memory_order_relaxed) : 0;
      else
        dropped = true;
      event->release();
    }
    if (dropped)
      CAudioParamCollector::logDroppedChange();
    staged.Queued = taken;
  } else {
    taken = replace();
  }
  if (!taken) {
    // Nothing of the change is queued or announced, and the step forgets the capture the staging
    // began of it: undo and redo would otherwise apply values these never held (once the parameter
    // has its old layout again). Under the name the staging captured it by, without a copy of it.
    if (dist.UndoData) {
      CString const none;
      for (int g = staged.FirstGroup; g < staged.FirstGroup + records; ++g)
        dist.UndoData->takeBackCapture(Name ? *Name : none, g, staged.CaptureBegun);
    }
    logLayoutChangedMeanwhile();
    return;
  }
  staged.Placed = true;
}

void CAudioParam::announceStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (!staged.Placed || staged.Param != this)
    return;
  staged.Placed = false;
  int const c1 = Values.getGroupCount();
  bool const made = staged.Made == staged.Records && !staged.Queued;
  for (int i = 0; i < staged.Records; ++i) {
    int const g = staged.FirstGroup + i;
    CAudioEvent* event = made ? staged.Events[i] : nullptr;
    if (made)
      staged.Events[i] = nullptr; // handed on
    announce(stagedRecord(this, staged, Values, i), sync, dist, g < c1, event, staged.Queued);
  }
}

} // namespace qel
