#include "Audio/CAudioParam.h"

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

void CAudioParamSync::release() {
  CArray<CAutomationItem, 32>* items = Items;
  Items = nullptr;
  CAudioParam* param = Param;
  bool const outermost = Outer == nullptr;
  Param = nullptr;
  Outer = nullptr;
  if (outermost && param)
    param->Sync.release();
  if (items == nullptr)
    return;
  // Only the outermost holder has items; the host hears of them with the mutex free.
  if (outermost) {
    for (int i = 0; i < items->getCount(); ++i) {
      CAutomationItem const& item = (*items)[i];
      item.Bridge->setAutomationValue(item.Index, item.Value);
    }
  }
  items->~CArray();
  CMemoryBlockPoolAllocator::freemem(items);
}

CAudioParamStorage& CAudioParamSync::getStorage() const { return Param->Values; }

void CAudioParamSync::queueAutomation(CAudioExtParamHostBridge* bridge, int index, double value) {
  CAudioParamSync* target = Outer ? Outer : this;
  if (target->Items == nullptr) {
    void* block = CMemoryBlockPoolAllocator::allocmem(sizeof(CArray<CAutomationItem, 32>));
    if (block == nullptr)
      return;
    target->Items = ::new (block) CArray<CAutomationItem, 32>();
  }
  CArray<CAutomationItem, 32>& items = *target->Items;
  for (int i = 0; i < items.getCount(); ++i) {
    if (items[i].Bridge == bridge && items[i].Index == index) {
      items[i].Value = value;
      return;
    }
  }
  items.add(CAutomationItem{bridge, index, value});
}

// ---------------------------------------------------------------------------------------------
// The parameter

CAudioParam::~CAudioParam() {
  CSyncKeeper keep(RegistrySync);
  Registries.clear();
}

void CAudioParam::setElements(CAudioParamChangeData const& change, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (IsFrozen)
    return;

  int const g = change.Group;
  if (g != CAudioParamStorage::kLayoutGroup) {
    int const c = (g >= 0 && g < Values.getGroupCount()) ? Values.getElementCount(g) : 0;
    if (change.FirstElement > c) {
      extendAndSet(change, sync, dist);
      return;
    }
  }

  if (dist.UndoData && Info && (Info->IsStorable || Info->IsPersistent)) {
    dist.UndoData->storeOriginalData(Name ? *Name : CString(), g, Values, false);
    Values.setElements(change);
    dist.UndoData->storeNewData(Name ? *Name : CString(), g, Values, false);
  } else {
    Values.setElements(change);
  }
  announce(change, sync, dist, true);
}

void CAudioParam::announce(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist,
                           bool tellRegistry) {
  if (dist.AudioAppliedLevels > 0) {
    // The audio thread has it already; a second event would arrive later and undo newer values.
  } else if (dist.EventList) {
    dist.EventList->addEvent(this, change);
  } else if (Collector) {
    Collector->addEvent(this, change, dist.IsImmediate);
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
void CAudioParam::extendAndSet(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist) {
  int const g = change.Group;
  int const c = (g >= 0 && g < Values.getGroupCount()) ? Values.getElementCount(g) : 0;
  int const f = change.FirstElement;
  int const n = change.ElementCount > 0 ? change.ElementCount : 0;
  int const S = change.Info.ElementSize;
  int const missing = f - c;
  // A change the store could never hold is dropped before anything is sized for it.
  if (S < 1 || (long long)(n + missing) * S > kMaxParamValues || (n > 0 && change.Values == nullptr))
    return;

  CBuffer<double, 64> values;
  values.allocinit((n + missing) * S > 0 ? (n + missing) * S : 1);
  double* out = values.data();
  for (int i = 0; i < n * S; ++i)
    out[missing * S + i] = change.Values[i];

  CAudioParamData map;
  bool const keys = change.Info.DataType != 0;
  if (keys && change.Data)
    map.assign(*change.Data);
  int const defElements = Values.getDefValueCount() / S;
  CBuffer<double, 64> const& defs = Values.getDefValues();
  for (int i = c; i < f; ++i) {
    int const from = i < defElements ? i : 0;
    for (int k = 0; k < S; ++k) {
      double value = defElements > 0 ? defs[from * S + k] : 0.0;
      if (keys)
        value = double(map.copyItem(keyOfValue(value), Values.getData(), change.Info.DataType));
      out[(i - c) * S + k] = value;
    }
  }

  CAudioParamChangeData extended = change;
  extended.FirstElement = c;
  extended.ElementCount = n + missing;
  extended.Values = out;
  extended.Data = keys ? &map : change.Data;
  setElements(extended, &sync, dist);
}

void CAudioParam::setSingleElement(double value, void const* originator, CAudioParamSync* held) {
  CAudioParamSync sync(this, held);
  // Only single values: a parameter of wider elements is left alone rather than read past the
  // one value given.
  if (!Values.isDefined() || Values.getInfo().DataType != 0 || Values.getInfo().ElementSize != 1)
    return;
  CAudioParamChangeData change;
  change.Group = 0;
  change.FirstElement = 0;
  change.ElementCount = 1;
  change.EndOfGroup = true;
  change.Originator = originator ? originator : this;
  change.Info = Values.getInfo();
  change.Values = &value;
  change.Data = &Values.getData();
  setElements(change, &sync, CAudioParamDist(nullptr, nullptr, false));
}

void CAudioParam::setKeyElement(int dataType, int group, int element, CAudioParamData& map, int key,
                                void const* originator, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (Info == nullptr || Info->Info.DataType != dataType)
    return;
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
  setElements(change, &sync, dist);
}

void CAudioParam::setStringElement(int group, int element, CString const& text, void const* originator,
                                   CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamData map;
  int const key = map.addString(text);
  setKeyElement(1, group, element, map, key, originator, held, dist);
}

void CAudioParam::moveRawDataElement(int group, int element, CByteBuffer& bytes, void const* originator,
                                     CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamData map;
  int const key = map.moveRawData(bytes);
  setKeyElement(2, group, element, map, key, originator, held, dist);
}

CString CAudioParam::getStringElement(int group, int element, CAudioParamSync& held) {
  (void)held;
  if (Info == nullptr || Info->Info.DataType != 1)
    return CString();
  return Values.getData().getString(keyOfValue(Values.getElementValue(group, element, 0)));
}

void CAudioParam::assignParamInfo(CAudioParamInfo const* info, CAudioParamSync* held, CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (info == nullptr)
    return;
  if (Info && Info->Name == info->Name && Info->Info == info->Info)
    return;
  Info = info;

  EnumRegistry = nullptr;
  if (!info->RegistryPath.isEmpty() && info->Info.ElementSize == 1 && info->Info.DataType == 0 && Collector)
    EnumRegistry = dynamic_cast<CAudioParamRegistry*>(Collector->findObject(info->RegistryPath));

  CAudioParamStorage const& defs = info->DefValues;
  CAudioParamDist const inner(nullptr, dist.EventList, dist.IsImmediate);
  for (int i = 0; i < defs.getGroupCount(); ++i) {
    CAudioParamChangeData change;
    change.Group = i == 0 ? CAudioParamStorage::kLayoutGroup : i;
    change.FirstElement = 0;
    change.ElementCount = defs.getElementCount(i);
    change.EndOfGroup = true;
    change.Originator = this;
    change.Info = info->Info;
    change.Values = defs.getValues(i);
    change.Data = &defs.getData();
    setElements(change, &sync, inner);
    GroupDefaults.setElements(change);
  }
}

bool CAudioParam::forceDefined(CStructArray<CAudioParamDefPath, 32> const& paths, CAudioParamSync* held,
                               CAudioParamDist const& dist) {
  CAudioParamSync sync(this, held);
  if (Info)
    return true;
  if (Name == nullptr || DefinitionInfo == nullptr || CObject::SharedObject == nullptr)
    return false;
  for (int i = 0; i < paths.getCount(); ++i) {
    CString const& prefix = paths[i].NamePrefix;
    if (Name->getLength() < prefix.getLength() || Name->substr(0, prefix.getLength()) != prefix)
      continue;
    CString const path = paths[i].PathPrefix + Name->substr(prefix.getLength());
    CAudioParamInfo const* info = DefinitionInfo(CObject::SharedObject->findObject(path));
    if (info) {
      assignParamInfo(info, &sync, dist);
      return true;
    }
  }
  return false;
}

void CAudioParam::attachParamFilter(CAudioParamFilter* filter, CAudioParamSync* held) {
  CAudioParamSync sync(this, held);
  Filters.add(cptr<CAudioParamFilter*>(filter));
  if (Info == nullptr)
    return;
  CAudioParamDist const dist(nullptr, nullptr, true);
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
  filter->filterChange(&sync, change, dist);
  for (int i = 0; i < Values.getGroupCount(); ++i) {
    change.Group = i;
    change.ElementCount = Values.getElementCount(i);
    change.Values = change.ElementCount > 0 ? Values.getValues(i) : nullptr;
    filter->filterChange(&sync, change, dist);
  }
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

void CAudioParam::touchPresetName(CAudioParamSync* held, int group, CAudioParamUndoData* undoData) {
  CSyncKeeper keep(RegistrySync);
  for (int i = 0; i < Registries.getCount(); ++i) {
    CAudioParamRegistry* registry = Registries[i];
    CAudioParam* nameParam = registry->getPresetNameParam();
    if (nameParam == nullptr || held == nullptr || !registry->isParamStorable(*held, false))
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
  // Also on the audio thread, when the graph changes: spun for, never slept on.
  CSyncKeeperSpinning keep(Collector->SubscriberSync);
  CAudioParamSubscriber* s = Collector->SubscriberPool.allocateItem();
  if (s == nullptr)
    return nullptr;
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

  if (AudioValues.isDefined()) {
    CAudioParamStorageInfo const& layout = AudioValues.getInfo();
    storage->setInfo(layout);
    storage->setDefElements(AudioValues.getDefValues().data(), AudioValues.getDefValueCount(), &AudioValues.getData());
    int first = 0;
    int last = AudioValues.getGroupCount() - 1;
    if (group != -1) {
      first = last = layout.IsSingleGroup ? 0 : group;
      if (first >= AudioValues.getGroupCount())
        last = first - 1;
    }
    for (int g = first; g <= last; ++g) {
      int count = AudioValues.getElementCount(g);
      if (layout.IsSingleElement)
        count = count < 1 ? count : 1;
      else if (element != -1)
        count = count < element + 1 ? count : element + 1;
      CAudioParamChangeData change;
      change.Group = g;
      change.FirstElement = 0;
      change.ElementCount = count;
      change.EndOfGroup = true;
      change.Originator = this;
      change.Info = layout;
      change.Values = count > 0 ? AudioValues.getValues(g) : nullptr;
      change.Data = &AudioValues.getData();
      eventList->addEvent(this, change);
      *dirty = true;
    }
  }
  for (CAudioEventListItem* item = OwnEvents.getHead(); item; item = item->next) {
    if (CAudioParamCollector::matches(*s, item->event->Change)) {
      eventList->appendEvent(item->event);
      *dirty = true;
    }
  }
  return s;
}

void CAudioParam::unregisterSubscriber(CAudioParamSubscriber* subscriber) {
  if (Collector == nullptr || subscriber == nullptr)
    return;
  // Also on the audio thread, when the graph changes: spun for, never slept on.
  CSyncKeeperSpinning keep(Collector->SubscriberSync);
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

bool hasElement(CAudioParamStorage const& store, int group, int element) {
  return store.isDefined() && group >= 0 && group < store.getGroupCount() && element >= 0 &&
         element < store.getElementCount(group);
}

// Element `element` of the store's default elements, or element 0 when there are fewer; null when
// there is none at all.
double const* defaultElement(CAudioParamStorage const& store, int element) {
  int const S = store.getInfo().ElementSize > 0 ? store.getInfo().ElementSize : 1;
  int const k = store.getDefValueCount() / S;
  if (k == 0)
    return nullptr;
  return store.getDefValues().data() + (element >= 0 && element < k ? element : 0) * S;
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
  if (element < 0)
    return;
  int const c = Values.getElementCount(group);
  for (int i = c; i < element; ++i) {
    double const* value = defaultElement(Values, i);
    if (value == nullptr)
      break;
    setElements(makeRecord(this, group, i, 1, false, Values.getInfo(), value, &Values.getData()), &sync, dist);
  }
  int const g = firstDefault ? 0 : group;
  int const e = firstDefault ? 0 : element;
  if (hasElement(gd, g, e)) {
    double const* value = gd.getValues(g) + e * gd.getInfo().ElementSize;
    setElements(makeRecord(this, group, element, 1, false, gd.getInfo(), value, &gd.getData()), &sync, dist);
  } else if (double const* value = defaultElement(Values, e)) {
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
      CString const name = Name ? *Name : CString();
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
    double const* added = desc.getValues(0) + (element < descCount ? element : 0) * S;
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
  CWriteSeqBuffer out(256);
  long err = out.writeString(Info->Name);
  if (!err)
    err = Values.store(out, group);
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
  out.moveToBuffer(bytes);
}

long CAudioParam::importStorage(CByteBuffer const& bytes, CAudioParamSync* held, bool intoDefaults,
                                CAudioParamDist const& dist, int group, int element, bool endOfGroup) {
  CAudioParamSync sync(this, held);
  if (IsFrozen)
    return 0;
  CString const context = Name ? *Name : CString();
  CMemoryReader reader(bytes);
  CString storedName;
  if (long err = reader.readString(storedName))
    return QEL_PASS_ERROR(err, context);

  if (intoDefaults) {
    if (long err = GroupDefaults.load(reader))
      return QEL_PASS_ERROR(err, context);
    if (Info)
      GroupDefaults.clampValues(*Info);
    return 0;
  }

  CString const& name = Info ? Info->Name : context;
  if (group == -1) {
    int const c0 = Values.getGroupCount();
    CAudioParamUndoData* undo = dist.UndoData;
    // A damaged record leaves the values as they were and records nothing: it is checked in a
    // store of its own before anything is captured or replaced.
    {
      CAudioParamStorage check;
      check.setInfo(Values.getInfo());
      if (long err = check.load(reader))
        return QEL_PASS_ERROR(err, context);
    }
    if (undo)
      for (int i = 0; i < c0; ++i)
        undo->storeOriginalData(name, i, Values, false);
    CMemoryReader again(bytes);
    long err = again.readString(storedName);
    if (!err)
      err = Values.load(again);
    if (err)
      return QEL_PASS_ERROR(err, context);
    if (Info)
      Values.clampValues(*Info);
    int const c1 = Values.getGroupCount();
    if (undo) {
      for (int i = c0; i < c1; ++i)
        undo->storeOriginalData(name, i, Values, true);
      for (int i = 0; i < c1; ++i)
        undo->storeNewData(name, i, Values, false);
      for (int i = c1; i < c0; ++i)
        undo->storeNewData(name, i, Values, true);
    }
    for (int i = 0; i < c1; ++i) {
      int const n = Values.getElementCount(i);
      announce(makeRecord(this, i, 0, n, true, Values.getInfo(), n > 0 ? Values.getValues(i) : nullptr, &Values.getData()),
               sync, dist, true);
    }
    for (int i = c1; i < c0; ++i)
      announce(makeRecord(this, i, 0, 0, true, Values.getInfo(), nullptr, &Values.getData()), sync, dist, false);
    return 0;
  }

  CAudioParamStorage read;
  read.setInfo(Info ? Info->Info : Values.getInfo());
  if (long err = read.load(reader))
    return QEL_PASS_ERROR(err, context);
  if (Info)
    read.clampValues(*Info);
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
      logDiagnostic(context, "Unexpected LoadElement %i (expected %i).", element, k);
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
} // namespace qel
