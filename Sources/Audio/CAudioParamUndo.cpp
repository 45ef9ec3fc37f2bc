#include "Audio/CAudioParamUndo.h"

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// One step

namespace {

using CItem = CAudioParamUndoData::CAudioParamUndoDataItem;

// Copies `count` elements of values into `out`; for keys each item is copied from `source` into
// the item's own map under a new key.
void copyValues(CBuffer<double, 64>& out, double const* values, int count, int elementSize, int dataType,
                CAudioParamData const& source, CAudioParamData& map) {
  int const n = count * elementSize;
  // The buffer may hold the values of an earlier capture.
  out.freeData();
  out.Data = nullptr;
  out.Count = 0;
  out.allocinit(n);
  for (int i = 0; i < n; ++i)
    out[i] = dataType == 0 ? values[i] : double(map.copyItem(keyOfValue(values[i]), source, dataType));
}

void removeKeys(CBuffer<double, 64> const& values, int count, CAudioParamData& map) {
  for (int i = 0; i < count; ++i)
    map.removeItem(keyOfValue(values[i]));
}

bool hasElements(CAudioParamStorage const& values, int group) {
  return values.isDefined() && group >= 0 && group < values.getGroupCount() && values.getElementCount(group) > 0;
}

} // namespace

CAudioParamUndoData::CUndoData::~CUndoData() {
  for (int i = 0; i < Items.getCount(); ++i)
    delete Items[i];
  Items.clear();
}

CAudioParamUndoData::CAudioParamUndoDataItem* CAudioParamUndoData::CUndoData::findItem(int group) const {
  for (int i = 0; i < Items.getCount(); ++i)
    if (Items[i]->Group == group)
      return Items[i];
  return nullptr;
}

void CAudioParamUndoData::storeOriginalData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty) {
  CUndoData& entry = Params[name];
  if (entry.findItem(group))
    return;
  auto* item = new CItem();
  CAudioParamStorageInfo const& layout = values.getInfo();
  item->Group = group;
  item->ElementSize = layout.ElementSize;
  item->DataType = layout.DataType;
  item->IsSingleGroup = layout.IsSingleGroup;
  item->IsSingleElement = layout.IsSingleElement;
  item->CountAfter = 0;
  if (!asEmpty && hasElements(values, group)) {
    item->CountBefore = values.getElementCount(group);
    copyValues(item->ValuesBefore, values.getValues(group), item->CountBefore, item->ElementSize, item->DataType,
               values.getData(), item->Data);
  }
  entry.Items.add(item);
}

void CAudioParamUndoData::storeNewData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty) {
  auto* node = Params.findNode(name);
  if (node == nullptr)
    return;
  CItem* item = node->value.findItem(group);
  if (item == nullptr)
    return;
  CAudioParamStorageInfo const& layout = values.getInfo();
  if (item->ElementSize != layout.ElementSize || item->DataType != layout.DataType ||
      item->IsSingleGroup != layout.IsSingleGroup || item->IsSingleElement != layout.IsSingleElement)
    return;
  if (item->DataType != 0)
    removeKeys(item->ValuesAfter, item->CountAfter * item->ElementSize, item->Data);
  item->CountAfter = 0;
  if (!asEmpty && hasElements(values, group)) {
    item->CountAfter = values.getElementCount(group);
    copyValues(item->ValuesAfter, values.getValues(group), item->CountAfter, item->ElementSize, item->DataType,
               values.getData(), item->Data);
  }
}

bool CAudioParamUndoData::performCombining(CAudioParamUndoData const& newer) {
  if (Params.getCount() != newer.Params.getCount())
    return false;
  for (auto it = Params.begin(); it != Params.end(); ++it) {
    auto const* other = newer.Params.findNode(it.key());
    if (other == nullptr || other->value.Items.getCount() != it.value().Items.getCount())
      return false;
    for (int i = 0; i < it.value().Items.getCount(); ++i) {
      CItem const& a = *it.value().Items[i];
      CItem const& b = *other->value.Items[i];
      if (a.Group != b.Group || a.CountAfter != b.CountAfter || a.ElementSize != b.ElementSize ||
          a.DataType != b.DataType || a.IsSingleGroup != b.IsSingleGroup || a.IsSingleElement != b.IsSingleElement)
        return false;
    }
  }
  for (auto it = Params.begin(); it != Params.end(); ++it) {
    auto const* other = newer.Params.findNode(it.key());
    for (int i = 0; i < it.value().Items.getCount(); ++i) {
      CItem& a = *it.value().Items[i];
      CItem const& b = *other->value.Items[i];
      if (a.DataType != 0)
        removeKeys(a.ValuesAfter, a.CountAfter * a.ElementSize, a.Data);
      copyValues(a.ValuesAfter, b.ValuesAfter.data(), b.CountAfter, b.ElementSize, b.DataType, b.Data, a.Data);
    }
  }
  return true;
}

void CAudioParamUndoData::loadOriginalState(CAudioParamCollector* collector) { loadState(collector, false); }

void CAudioParamUndoData::loadNewState(CAudioParamCollector* collector) { loadState(collector, true); }

void CAudioParamUndoData::loadState(CAudioParamCollector* collector, bool after) {
  if (collector == nullptr)
    return;
  CAudioEventBatch batch(collector, CAudioParamDist(nullptr, nullptr, false));
  CAudioParamDist const& dist = batch.dist();
  for (auto it = Params.begin(); it != Params.end(); ++it) {
    CAudioParam* param = collector->getParam(it.key());
    for (int i = 0; i < it.value().Items.getCount(); ++i) {
      CItem const& item = *it.value().Items[i];
      CAudioParamChangeData change;
      change.Group = item.Group;
      change.FirstElement = 0;
      change.ElementCount = after ? item.CountAfter : item.CountBefore;
      change.EndOfGroup = true;
      change.Originator = this;
      change.Info.ElementSize = item.ElementSize;
      change.Info.DataType = item.DataType;
      change.Info.IsSingleGroup = item.IsSingleGroup;
      change.Info.IsSingleElement = item.IsSingleElement;
      CBuffer<double, 64> const& values = after ? item.ValuesAfter : item.ValuesBefore;
      change.Values = change.ElementCount > 0 ? values.data() : nullptr;
      change.Data = &item.Data;
      param->setElements(change, nullptr, dist);
    }
  }
}

void CAudioParamUndoData::getAllEditItems(CArray<TEdits*, 32>& edits) {
  edits.clear();
  for (auto it = Params.begin(); it != Params.end(); ++it)
    edits.add(&it.value().Edits);
}

int CAudioParamUndoData::getItemCount() const {
  int count = 0;
  for (auto it = Params.begin(); it != Params.end(); ++it)
    count += it.value().Items.getCount();
  return count;
}

CAudioParamUndoData* CAudioParamUndoData::copy() const {
  auto* made = new CAudioParamUndoData();
  made->Name = Name;
  made->IsCombinable = IsCombinable;
  made->CombineId = CombineId;
  for (auto it = Params.begin(); it != Params.end(); ++it) {
    CUndoData& entry = made->Params[it.key()];
    for (int i = 0; i < it.value().Items.getCount(); ++i) {
      CItem const& from = *it.value().Items[i];
      auto* item = new CItem();
      item->Group = from.Group;
      item->ElementSize = from.ElementSize;
      item->DataType = from.DataType;
      item->IsSingleGroup = from.IsSingleGroup;
      item->IsSingleElement = from.IsSingleElement;
      item->CountBefore = from.CountBefore;
      item->CountAfter = from.CountAfter;
      item->ValuesBefore = from.ValuesBefore;
      item->ValuesAfter = from.ValuesAfter;
      // Same keys: the copied map holds every item under its old key.
      item->Data.assign(from.Data);
      entry.Items.add(item);
    }
  }
  return made;
}

// ---------------------------------------------------------------------------------------------
// The history

CAudioParamUndoState::~CAudioParamUndoState() {
  for (int i = 0; i < Steps.getCount(); ++i)
    delete Steps[i];
  Steps.clear();
}

CAudioParamUndo::~CAudioParamUndo() {
  delete State;
  State = nullptr;
}

long CAudioParamUndo::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CAttribute const* attribute = findAttribute(CString("undo-count-max"));
  int const max = attribute ? attribute->getInt(4) : 4;
  MaxStepCount = max < 5 ? 4 : max;
  return 0;
}

void CAudioParamUndo::addUndoData(CAudioParamUndoData* step, CSyncKeeper* held) {
  CSyncKeeper keep(held ? nullptr : &HistorySync);
  if (step == nullptr)
    return;
  if (step->getItemCount() == 0) {
    delete step;
    return;
  }
  if (State == nullptr)
    State = new CAudioParamUndoState();
  CArray<CAudioParamUndoData*, 32>& steps = State->Steps;
  int& position = State->Position;
  // Only the newest step absorbs: after an undo the step below the position is not the last one,
  // and the redo tail must go before the new step lands, whatever it is.
  if (position > 0 && position == steps.getCount()) {
    CAudioParamUndoData* last = steps[position - 1];
    if (step->IsCombinable && last->IsCombinable && step->CombineId == last->CombineId && last->performCombining(*step)) {
      delete step;
      return;
    }
  }
  while (steps.getCount() > position) {
    delete steps[steps.getCount() - 1];
    steps.erase(steps.getCount() - 1);
  }
  if (steps.getCount() >= MaxStepCount) {
    delete steps[0];
    steps.erase(0);
  } else {
    ++position;
  }
  steps.add(step);
  reportUndoChange();
}

void CAudioParamUndo::getUndoHistory(CStructArray<CString, 32>& names, int& position) {
  CSyncKeeper keep(HistorySync);
  names.clear();
  names.add(CString("Undo history start"));
  position = 0;
  if (State == nullptr)
    return;
  for (int i = 0; i < State->Steps.getCount(); ++i)
    names.add(State->Steps[i]->Name);
  position = State->Position;
}

void CAudioParamUndo::setUndoHistoryPos(int position, bool notify) {
  CSyncKeeper keep(HistorySync);
  if (State == nullptr || position < 0 || position > State->Steps.getCount() || position == State->Position)
    return;
  while (State->Position < position) {
    State->Steps[State->Position]->loadNewState(Collector);
    ++State->Position;
  }
  while (State->Position > position) {
    --State->Position;
    State->Steps[State->Position]->loadOriginalState(Collector);
  }
  if (notify)
    reportUndoChange();
}

void CAudioParamUndo::copyUndoData(CPtrKeeper<CAudioParamUndoState*>& copy) {
  CSyncKeeper keep(HistorySync);
  if (State == nullptr) {
    copy = nullptr;
    return;
  }
  auto* made = new CAudioParamUndoState();
  for (int i = 0; i < State->Steps.getCount(); ++i)
    made->Steps.add(State->Steps[i]->copy());
  made->Position = State->Position;
  copy = made;
}

void CAudioParamUndo::swapUndoData(CPtrKeeper<CAudioParamUndoState*>& current, CPtrKeeper<CAudioParamUndoState*>& replacement) {
  CSyncKeeper keep(HistorySync);
  current = State;
  State = replacement.Ptr;
  replacement.Ptr = nullptr;
  reportUndoChange();
}

} // namespace qel
