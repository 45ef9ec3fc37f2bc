/*
 * Records the values of parameter groups before and after a change and replays either side to undo
 * or redo it. A step maps a parameter name to one item per group: storeOriginalData makes the
 * item, reserveNewData may then ask for memory ahead of the change, and storeNewData fills in the
 * result. For keyed data both sides of an item live in the item's own map, so value arrays and map
 * must change together. Finished steps pass to the history, which owns them and holds applied
 * steps below its position and undone ones from it on, under HistorySync.
 */
#include "Audio/CAudioParamUndo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// One step

namespace {

using CItem = CAudioParamUndoData::CAudioParamUndoDataItem;

// Copies `count` elements of values into `out`; for keys each item is copied from `source` into
// the item's own map under a new key. A refused block throws, `out` and the map as they were.
void copyValues(CBuffer<double, 64>& out, double const* values, int count, int elementSize, int dataType,
                CAudioParamData const& source, CAudioParamData& map) {
  int const n = count * elementSize;
  // The buffer may hold the values of an earlier capture, or have the room made for these.
  CBuffer<double, 64> fresh;
  // The old array is overwritten in place when it is long enough; otherwise the values go to a
  // fresh block that replaces it at the end, so a refusal on the way cannot damage it. Stale keys
  // in a reused array are not removed here: that is the caller's part.
  bool const reuse = out.capacity() >= n;
  double* to = reuse ? out.data() : fresh.allocinit(n);
  if (dataType == 0) {
    for (int i = 0; i < n; ++i)
      to[i] = values[i];
  } else {
    // Keys follow each other from the last key on; written once every copy is made.
    int32_t const lastKey = map.getLastKey();
    try {
      for (int i = 0; i < n; ++i)
        map.copyItem(keyOfValue(values[i]), source, dataType);
    } catch (std::bad_alloc const&) {
      map.takeBackAfter(lastKey);
      throw;
    }
    // The copies took consecutive keys, so the keys can be computed instead of remembered: with a
    // last key of 7 and three values, the array receives 8, 9 and 10.
    for (int i = 0; i < n; ++i)
      to[i] = double(lastKey + 1 + i);
  }
  if (!reuse)
    out.moveFrom(fresh);
}

// Here `count` is the number of values, not of elements. Call it only for keyed data and before
// the array is overwritten, because the array is what tells which items to remove.
void removeKeys(CBuffer<double, 64> const& values, int count, CAudioParamData& map) {
  for (int i = 0; i < count; ++i)
    map.removeItem(keyOfValue(values[i]));
}

// The store's getElementCount indexes its array without a range check, so this test has to come
// before it. An undefined store, a group past the last one and an empty group all count as having
// nothing to capture.
bool hasElements(CAudioParamStorage const& values, int group) {
  return values.isDefined() && group >= 0 && group < values.getGroupCount() && values.getElementCount(group) > 0;
}

} // namespace

// The entry owns its items through plain pointers, so they are deleted here before the array drops
// them.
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

// The first capture of a group within a step wins; later calls return early, so the step keeps the
// state from before its first change however many follow. With `asEmpty`, or for a group without
// elements, the item is still made but no values are copied, and undo then leaves the group empty.
void CAudioParamUndoData::storeOriginalData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty) {
  CUndoData& entry = Params[name];
  if (entry.findItem(group))
    return;
  // Held until the entry has it: a block refused on the way leaves nothing behind.
  std::unique_ptr<CItem> made(new CItem());
  CItem* const item = made.get();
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
  made.release();
}

// Completes a capture that storeOriginalData began and does nothing without one. It may run
// repeatedly in a step: each accepted call replaces the previous result, so the item ends with the
// latest values.
void CAudioParamUndoData::storeNewData(CString const& name, int group, CAudioParamStorage const& values, bool asEmpty) {
  auto* node = Params.findNode(name);
  if (node == nullptr)
    return;
  CItem* item = node->value.findItem(group);
  if (item == nullptr)
    return;
  CAudioParamStorageInfo const& layout = values.getInfo();
  // An item has one layout for both sides, so values of another layout cannot be recorded in it
  // and the result captured so far stays.
  if (item->ElementSize != layout.ElementSize || item->DataType != layout.DataType ||
      item->IsSingleGroup != layout.IsSingleGroup || item->IsSingleElement != layout.IsSingleElement)
    return;
  int const count = !asEmpty && hasElements(values, group) ? values.getElementCount(group) : 0;
  if (item->DataType == 0) {
    // Numbers go into the room made before the change (`reserveNewData`) where it is there.
    if (count > 0)
      copyValues(item->ValuesAfter, values.getValues(group), count, item->ElementSize, 0, values.getData(), item->Data);
    item->CountAfter = count;
    return;
  }
  // Items copied before the change serve where they are what the group holds now.
  if (item->ReservedCount == count && item->ValuesAfter.capacity() >= count) {
    bool same = true;
    for (int i = 0; i < count && same; ++i) {
      int const mine = item->ReservedKey + i;
      int const theirs = keyOfValue(values.getValues(group)[i]);
      if (item->DataType == 1) {
        same = item->Data.getString(mine) == values.getData().getString(theirs);
      } else {
        CByteBuffer const& a = item->Data.getRawData(mine);
        CByteBuffer const& b = values.getData().getRawData(theirs);
        same = a.capacity() == b.capacity() && (a.capacity() == 0 || std::memcmp(a.data(), b.data(), size_t(a.capacity())) == 0);
      }
    }
    if (same) {
      // The old items must go before the loop below writes the new keys over the old ones, or
      // nothing would refer to them any more. The reserved items now belong to the result, so the
      // reservation is ended without removing them.
      removeKeys(item->ValuesAfter, item->CountAfter, item->Data);
      for (int i = 0; i < count; ++i)
        item->ValuesAfter[i] = double(item->ReservedKey + i);
      item->CountAfter = count;
      item->ReservedCount = -1;
      return;
    }
  }
  dropReserved(*item);
  // The new items are in before the old ones go, so a refusal leaves the capture whole.
  CBuffer<double, 64> after;
  if (count > 0)
    copyValues(after, values.getValues(group), count, item->ElementSize, item->DataType, values.getData(), item->Data);
  removeKeys(item->ValuesAfter, item->CountAfter * item->ElementSize, item->Data);
  item->CountAfter = count;
  if (count > 0)
    item->ValuesAfter.moveFrom(after);
}

bool CAudioParamUndoData::holdsGroup(CString const& name, int group) const {
  auto const* node = Params.findNode(name);
  return node != nullptr && node->value.findItem(group) != nullptr;
}

// Predicts the group's contents after `change` and makes room for them, so that storeNewData need
// not ask for memory once the change is in. True also covers the cases where nothing is reserved,
// such as a missing capture or a layout record; false means only that memory was refused.
bool CAudioParamUndoData::reserveNewData(CString const& name, int group, CAudioParamStorage const& values,
                                         CAudioParamChangeData const& change) {
  auto* node = Params.findNode(name);
  CItem* item = node ? node->value.findItem(group) : nullptr;
  if (item == nullptr || group == CAudioParamStorage::kLayoutGroup || change.Info.ElementSize != item->ElementSize)
    return true;
  int const c = hasElements(values, group) ? values.getElementCount(group) : 0;
  int const f = change.FirstElement;
  int const e = f + change.ElementCount;
  // A record that ends the group cuts it at `e`; any other leaves the elements behind it. With 5
  // elements held and a record for elements 2 and 3, `e` is 4, so the count is 4 when it ends the
  // group and 5 when it does not.
  int const count = change.EndOfGroup ? e : std::max(c, e);
  // A record starting past the current end leaves a gap to be filled from defaults, which is not
  // predicted here: that gives true with nothing reserved. When the start is within the group, the
  // same return gives false for a refused block.
  if (f > c || !item->ValuesAfter.tryIncreaseCapacity(count * item->ElementSize))
    return f > c;
  if (item->DataType == 0)
    return true;
  dropReserved(*item);
  int32_t const lastKey = item->Data.getLastKey();
  static CAudioParamData const none;
  try {
    for (int i = 0; i < count; ++i) {
      // Elements inside the record come from the change, the others from the store. Since `f` is
      // at most `c`, an index outside the record is below `c`, so the store is not read past its
      // end.
      if (i >= f && i < e)
        item->Data.copyItem(keyOfValue(change.Values[i - f]), change.Data ? *change.Data : none, item->DataType);
      else
        item->Data.copyItem(keyOfValue(values.getValues(group)[i]), values.getData(), item->DataType);
    }
  } catch (std::bad_alloc const&) {
    item->Data.takeBackAfter(lastKey);
    return false;
  }
  // ValuesAfter does not hold these keys yet, so the earlier result stays valid until storeNewData
  // takes them over. With a last key of 4 and a count of 3, keys 5 to 7 are reserved.
  item->ReservedKey = lastKey + 1;
  item->ReservedCount = count;
  return true;
}

// A count of -1 marks that nothing is reserved, which makes a second call harmless. Zero is a real
// reservation of an empty group: with key 5 the range runs from 5 to 4 and removes nothing.
void CAudioParamUndoData::dropReserved(CItem& item) {
  if (item.ReservedCount < 0)
    return;
  item.Data.removeItems(item.ReservedKey, item.ReservedKey + item.ReservedCount - 1);
  item.ReservedCount = -1;
}

// Undoes the preparation for a change that did not happen. `begunHere` tells whether this change
// started the capture: if so the item goes, otherwise it belongs to an earlier change of the same
// step and loses only its reservation.
void CAudioParamUndoData::takeBackCapture(CString const& name, int group, bool begunHere) {
  auto* node = Params.findNode(name);
  if (node == nullptr)
    return;
  CArray<CItem*, 32>& items = node->value.Items;
  for (int i = 0; i < items.getCount(); ++i) {
    if (items[i]->Group != group)
      continue;
    if (!begunHere) {
      dropReserved(*items[i]);
      return;
    }
    delete items[i];
    items.erase(i);
    break;
  }
  // storeOriginalData creates the entry before it makes the item, so an entry can be empty even
  // when no item was found above. It is erased unless it still carries edits.
  if (items.getCount() == 0 && node->value.Edits.getCount() == 0)
    Params.erase(name);
}

// Merges a newer step into this one: the values before stay, the values after come from `newer`,
// so one undo goes back past both. Both steps must cover the same parameters and the same groups
// in the same order, with equal layouts and counts after. On false this step is unchanged and both
// remain separate.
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
  // The newer step's items are copied in under new keys, which follow each other from each map's
  // last key on, before any item of this step goes: a refused copy takes back those made and
  // leaves this step as it was. The counts match, so the values fit where the old ones are.
  int copied = 0;
  bool refused = false;
  for (auto it = Params.begin(); it != Params.end() && !refused; ++it) {
    auto const* other = newer.Params.findNode(it.key());
    for (int i = 0; i < it.value().Items.getCount() && !refused; ++i) {
      CItem& a = *it.value().Items[i];
      CItem const& b = *other->value.Items[i];
      if (a.DataType == 0)
        continue;
      int32_t const lastKey = a.Data.getLastKey();
      try {
        for (int k = 0; k < b.CountAfter * b.ElementSize; ++k)
          a.Data.copyItem(keyOfValue(b.ValuesAfter[k]), b.Data, a.DataType);
        // Counts the keyed items whose copies are complete. The item at which memory ran out has
        // already been rolled back and is not counted, so the second pass must visit the items in
        // this same order to know which ones to take back.
        ++copied;
      } catch (std::bad_alloc const&) {
        a.Data.takeBackAfter(lastKey);
        refused = true;
      }
    }
  }
  for (auto it = Params.begin(); it != Params.end(); ++it) {
    auto const* other = newer.Params.findNode(it.key());
    for (int i = 0; i < it.value().Items.getCount(); ++i) {
      CItem& a = *it.value().Items[i];
      CItem const& b = *other->value.Items[i];
      int const n = b.CountAfter * b.ElementSize;
      if (a.DataType == 0) {
        if (!refused && n > 0)
          std::memcpy(a.ValuesAfter.data(), b.ValuesAfter.data(), static_cast<size_t>(n) * sizeof(double));
        continue;
      }
      if (refused) {
        // Only the first `copied` keyed items hold extra copies. If three were added and the last
        // key is 9, taking back everything after 6 restores the item's map.
        if (copied-- > 0)
          a.Data.takeBackAfter(a.Data.getLastKey() - n);
        continue;
      }
      // The copies are the last `n` keys of the map: with a last key of 9 and three values they
      // start at 7. The old items are removed through the old array first, then the array is
      // pointed at the new keys.
      int32_t const firstKey = a.Data.getLastKey() - n + 1;
      removeKeys(a.ValuesAfter, n, a.Data);
      for (int k = 0; k < n; ++k)
        a.ValuesAfter[k] = double(firstKey + k);
    }
  }
  return !refused;
}

void CAudioParamUndoData::loadOriginalState(CAudioParamCollector* collector) { loadState(collector, false); }

void CAudioParamUndoData::loadNewState(CAudioParamCollector* collector) { loadState(collector, true); }

// Replays one side of each item as a change record, all of them within one event batch.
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
      // Starting at element 0 and ending the group makes the record replace the whole group, so
      // elements beyond the recorded count do not survive. A count of 0 therefore empties the
      // group, and no value pointer is given.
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

// The pointers lead into this step's own entries, so they must not be used after the step or the
// entry is gone.
void CAudioParamUndoData::getAllEditItems(CArray<TEdits*, 32>& edits) {
  edits.clear();
  for (auto it = Params.begin(); it != Params.end(); ++it)
    edits.add(&it.value().Edits);
}

// Counts captured groups, not edits. addUndoData discards a step for which this is 0.
int CAudioParamUndoData::getItemCount() const {
  int count = 0;
  for (auto it = Params.begin(); it != Params.end(); ++it)
    count += it.value().Items.getCount();
  return count;
}

// Makes separate items for the new step, so that either step can be deleted without touching the
// other's.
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
  delete Spare;
  Spare = nullptr;
}

long CAudioParamUndo::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CAttribute const* attribute = findAttribute(CString("undo-count-max"));
  int const max = attribute ? attribute->getInt(4) : 4;
  // The attribute can only raise the limit above 4: a setting of 3 or a missing attribute gives 4,
  // while 5 gives 5 and 20 gives 20.
  MaxStepCount = max < 5 ? 4 : max;
  return 0;
}

// Makes sure that one more step can be added without asking for memory. While there is no history
// yet the room goes into Spare, so State stays null and the history still reads as absent until a
// step really arrives.
bool CAudioParamUndo::makeRoom() {
  CAudioParamUndoState*& room = State ? State : Spare;
  if (room == nullptr) {
    // The pool call reports a refusal as null, so the block is checked before the object is
    // constructed in it.
    void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CAudioParamUndoState));
    if (block == nullptr)
      return false;
    room = ::new (block) CAudioParamUndoState();
  }
  // A full history drops its oldest step for the new one, and the redo tail goes first: a place
  // for the maximum is all any step needs.
  return room->Steps.Storage.tryIncreaseCapacity(MaxStepCount);
}

// A caller already inside the history lock passes its keeper, and the lock is then not taken again
// here. addUndoData follows the same rule.
bool CAudioParamUndo::reserveStep(CSyncKeeper* held) {
  CSyncKeeper keep(held ? nullptr : &HistorySync);
  return makeRoom();
}

// Takes ownership of `step` whatever the outcome: it is deleted when it is empty, when there is no
// room and when it was merged, and otherwise belongs to the history.
void CAudioParamUndo::addUndoData(CAudioParamUndoData* step, CSyncKeeper* held) {
  CSyncKeeper keep(held ? nullptr : &HistorySync);
  if (step == nullptr)
    return;
  if (step->getItemCount() == 0) {
    delete step;
    return;
  }
  if (!makeRoom()) {
    delete step;
    CConsole::writeToLog("Out of memory: an undo step was lost; the change it recorded stays.");
    return;
  }
  // No block is asked for from here on.
  if (State == nullptr) {
    State = Spare;
    Spare = nullptr;
  }
  CArray<CAudioParamUndoData*, 32>& steps = State->Steps;
  int& position = State->Position;
  // Only the newest step absorbs: after an undo the step below the position is not the last one,
  // and the redo tail must go before the new step lands, whatever it is.
  if (position > 0 && position == steps.getCount()) {
    CAudioParamUndoData* last = steps[position - 1];
    if (step->IsCombinable && last->IsCombinable && step->CombineId == last->CombineId && last->performCombining(*step)) {
      // The merged step keeps its name and the position does not move, so the list a client shows
      // is still right and no report is sent.
      delete step;
      return;
    }
  }
  while (steps.getCount() > position) {
    delete steps[steps.getCount() - 1];
    steps.erase(steps.getCount() - 1);
  }
  // When full, the oldest step makes way and the position stays, because the steps shift down by
  // one. With a maximum of 4, a fifth step leaves 4 steps and position 4; with 4 steps and
  // position 2, two redo steps were deleted above and the new one lands at index 2, giving
  // position 3.
  if (steps.getCount() >= MaxStepCount) {
    delete steps[0];
    steps.erase(0);
  } else {
    ++position;
  }
  steps.add(step);
  // The step is in: a client that cannot be told now learns the history at its next request.
  try {
    reportUndoChange();
  } catch (std::bad_alloc const&) {
    CConsole::writeToLog("Out of memory: the editor was not told of a new undo step.");
  }
}

// The extra first name stands for the state before any step, so `position` indexes the list
// directly: with three steps and position 2, names[2] is the last step applied.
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
  // Redo applies the step at the position and then moves up; undo moves down first and then
  // restores that step. Going from 3 to 1 restores step 2, then step 1. This order matters, since
  // a step's earlier values are those left by the steps below it.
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

// The steps are copied under the lock, so the copy is one consistent state of history and
// position. Without a history the result is null.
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

// Hands the present history to `current` and installs the replacement without copying a step. The
// replacement's pointer is then cleared so that the history has one owner; a null replacement
// leaves no history.
void CAudioParamUndo::swapUndoData(CPtrKeeper<CAudioParamUndoState*>& current, CPtrKeeper<CAudioParamUndoState*>& replacement) {
  CSyncKeeper keep(HistorySync);
  current = State;
  State = replacement.Ptr;
  replacement.Ptr = nullptr;
  reportUndoChange();
}

} // namespace qel
