/*
 * Passes records and listener counts between plug-in instances through a fixed table of slots. An
 * owner acquires a slot, appends records to per-name lists, drops the old ones by age and finally
 * releases the slot. Listener counts travel in two steps: changePending sums them under the
 * attachment mutex, then the owner takes the whole map and merges it into totals that it alone
 * touches, without a lock. Slot names live apart from the slots' own state, under the manager's
 * mutex.
 */
#include "Audio/CAudioVizSlot.h"

#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

// snprintf cuts a line that would not fit the buffer and still terminates it.
void logRefusedSlot(char const* what, int slot) {
  char line[160];
  std::snprintf(line, sizeof line, "Visualisation export: %s refused: slot index %d has no export slot (0 to %d).", what, slot,
                CAudioVizSlotManager::kSlotCount - 1);
  CConsole::writeToLog(line);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Record lists

void CAudioVizSlot::CList::append(CExportData* entry) {
  // Both links are overwritten, so whatever they held before does not matter. Entries have to
  // arrive in time order, because cleanup stops at the first one that is recent enough.
  entry->next = nullptr;
  entry->previous = last;
  if (last)
    last->next = entry;
  else
    first = entry;
  last = entry;
}

// The entry must belong to this list and is not deleted here. A missing neighbour means the entry
// is at that end, so first or last moves instead; for a sole entry both become null.
void CAudioVizSlot::CList::unlink(CExportData* entry) {
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    first = entry->next;
  if (entry->next)
    entry->next->previous = entry->previous;
  else
    last = entry->previous;
  entry->next = nullptr;
  entry->previous = nullptr;
}

void CAudioVizSlot::CList::clear() {
  CExportData* entry = first;
  first = nullptr;
  last = nullptr;
  while (entry) {
    // The link is read before the delete, which destroys the entry holding it.
    CExportData* newer = entry->next;
    delete entry;
    entry = newer;
  }
}

// ---------------------------------------------------------------------------------------------
// One slot

CAudioVizSlot::~CAudioVizSlot() {
  // No mutex is taken, so no other thread may still be using the slot.
  recordLists.reset();
  attachmentCounts.reset();
  pendingChanges.reset();
}

bool CAudioVizSlot::submitVizData(CString const& name, CAudioVizData* record, double time, int consumers) {
  // Ownership is taken before the lock is tried, so a record that cannot be stored is deleted on
  // return and the caller must not use it after the call.
  CPtrKeeper<CAudioVizData*> keeper(record);
  if (!mutex.tryAcquire())
    return false;
  bool stored = false;
  // The entry is made before anything is linked, so that a pool without memory leaves the lists
  // as they were.
  if (void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CExportData))) {
    CExportData* entry = ::new (block) CExportData;
    entry->time = time;
    entry->consumers = consumers;
    entry->record.Ptr = keeper.Ptr;
    keeper.Ptr = nullptr;
    // The map is made at the first submission, and again at the first one after a release, which
    // deletes it.
    if (!recordLists.Ptr) {
      if (void* lists = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CRecordLists)))
        recordLists.Ptr = ::new (lists) CRecordLists;
    }
    if (recordLists.Ptr) {
      (*recordLists)[name].append(entry);
      stored = true;
    } else {
      // With no map to hold it, the entry is deleted together with the record it already owns.
      delete entry;
    }
  }
  mutex.release();
  return stored;
}

bool CAudioVizSlot::cleanup(double now) {
  if (!mutex.tryAcquire())
    return false;
  if (recordLists.Ptr) {
    // With now at 10.0 the limit is 9.25: an entry from 9.2 goes, one from exactly 9.25 stays.
    double const limit = now - kKeepSeconds;
    for (auto it = recordLists->begin(); it != recordLists->end(); ++it) {
      CList& list = it.value();
      while (list.first && list.first->time < limit) {
        CExportData* old = list.first;
        list.unlink(old);
        delete old;
      }
    }
  }
  mutex.release();
  return true;
}

bool CAudioVizSlot::tryRemoveRecordList(CString const& name) {
  if (!mutex.tryAcquire())
    return false;
  // A name without a list is no failure: the result tells only whether the lock was obtained.
  if (recordLists.Ptr)
    recordLists->erase(name);
  mutex.release();
  return true;
}

CAudioVizSlot::CNameCounts* CAudioVizSlot::tryTakePendingChanges() {
  if (!attachmentMutex.tryAcquire())
    return nullptr;
  // The map changes hands by pointer, so the lock is held only briefly and the caller must delete
  // the map. It may have no entries, when attaches and detaches have cancelled out.
  CNameCounts* taken = pendingChanges.Ptr;
  pendingChanges.Ptr = nullptr;
  attachmentMutex.release();
  return taken;
}

void CAudioVizSlot::mergeAttachmentCount(CString const& name, int change) {
  if (change == 0)
    return;
  if (!attachmentCounts.Ptr) {
    void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CNameCounts));
    if (block == nullptr)
      return;
    attachmentCounts.Ptr = ::new (block) CNameCounts;
  }
  auto* node = attachmentCounts->findNode(name);
  // A first change is stored even when negative: -1 stays as -1 until a later +1 brings it to 0
  // and removes the entry.
  if (node == nullptr) {
    attachmentCounts->insertNode(name)->value = change;
    return;
  }
  node->value += change;
  if (node->value == 0)
    attachmentCounts->erase(name);
}

void CAudioVizSlot::release() {
  CSyncKeeper lock(mutex);
  releaseLocked();
}

void CAudioVizSlot::releaseLocked() {
  // All of this happens under one hold of the mutex, so acquireExportSlot cannot hand out a slot
  // that still has the former owner's records.
  free = true;
  owner = -1;
  recordLists.reset();
}

void CAudioVizSlot::changePending(CString const& name, int change) {
  CSyncKeeper lock(attachmentMutex);
  if (!pendingChanges.Ptr)
    pendingChanges = new CNameCounts;
  // Changes add up until the owner takes them: +1, +1, -1 arrives as a single 1. A detach made
  // after the take starts a new map with -1, which the merge subtracts from the total.
  auto* node = pendingChanges->findNode(name);
  if (node == nullptr) {
    pendingChanges->insertNode(name)->value = change;
    return;
  }
  node->value += change;
  if (node->value == 0)
    pendingChanges->erase(name);
}

// ---------------------------------------------------------------------------------------------
// The table

CAudioVizSlotManager::CAudioVizSlotManager() {
  // The array has no initial values of its own, and -1 marks a slot name without an owner.
  for (int32_t& owner : nameOwners)
    owner = -1;
}

CAudioVizSlot* CAudioVizSlotManager::acquireExportSlot(int slot, int collectorId, bool* busy) {
  if (busy)
    *busy = false;
  CAudioVizSlot* found = getSlot(slot);
  if (found == nullptr)
    return nullptr;
  if (!found->mutex.tryAcquire()) {
    if (busy)
      *busy = true;
    return nullptr;
  }
  // A slot already held by the same collector counts as taken too, so asking twice gives null with
  // busy left false.
  bool const taken = found->free;
  if (taken) {
    found->free = false;
    found->owner = collectorId;
  }
  found->mutex.release();
  return taken ? found : nullptr;
}

void CAudioVizSlotManager::attachViz(int slot, CString const& name) {
  if (!isSlotIndex(slot)) {
    logRefusedSlot("listening", slot);
    return;
  }
  slots[slot].changePending(name, 1);
}

void CAudioVizSlotManager::detachViz(int slot, CString const& name) {
  if (!isSlotIndex(slot)) {
    logRefusedSlot("ending a listener", slot);
    return;
  }
  slots[slot].changePending(name, -1);
}

bool CAudioVizSlotManager::changeSlotName(int slot, CString const& name, int collectorId) {
  if (!isSlotIndex(slot)) {
    logRefusedSlot("naming", slot);
    return false;
  }
  CSyncKeeper lock(mutex);
  // The owner is recorded even when the name is unchanged; that case returns false and leaves the
  // version alone.
  nameOwners[slot] = collectorId;
  if (slotNames[slot].compare(name) == 0)
    return false;
  slotNames[slot] = name;
  ++namesVersion;
  return true;
}

bool CAudioVizSlotManager::updateSlotNames(CMap<int, CString> const& names, int collectorId) {
  // All indices are checked before the first change, so a refused map cannot be half applied.
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (!isSlotIndex(it.key())) {
      logRefusedSlot("naming", it.key());
      return false;
    }
  }
  CSyncKeeper lock(mutex);
  int changes = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // If collector 7 owns slots 3 and 5 and passes names for 5 (unchanged) and 9, slot 3 is
    // emptied here, 5 is left alone and 9 is taken below. That is two changes but one version
    // step.
    if (nameOwners[slot] == collectorId && names.findNode(slot) == nullptr) {
      nameOwners[slot] = -1;
      slotNames[slot] = CString();
      ++changes;
    }
  }
  for (auto it = names.begin(); it != names.end(); ++it) {
    int const slot = it.key();
    // Owner and name must both match to be skipped; the same name under another owner counts as a
    // change.
    if (nameOwners[slot] == collectorId && slotNames[slot].compare(it.value()) == 0)
      continue;
    nameOwners[slot] = collectorId;
    slotNames[slot] = it.value();
    ++changes;
  }
  if (changes == 0)
    return false;
  ++namesVersion;
  return true;
}

long CAudioVizSlotManager::requestExportSlotNames(COutputStream& stream) {
  // The lock spans both passes, so the count written first matches the entries that follow.
  CSyncKeeper lock(mutex);
  int count = 0;
  for (CString const& name : slotNames)
    count += name.isEmpty() ? 0 : 1;
  if (long err = stream.writeInt32(count))
    return QEL_PASS_ERROR(err, CString());
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slotNames[slot].isEmpty())
      continue;
    if (long err = stream.writeInt32(slot))
      return QEL_PASS_ERROR(err, CString());
    if (long err = stream.writeString(slotNames[slot]))
      return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

} // namespace qel
