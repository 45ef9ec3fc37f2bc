#pragma once
// The process-wide table of 48 export slots through which plug-in instances loaded in one host
// process show each other's meters. An instance's collector exports the records of one channel
// group into a slot it owns; the editor of any instance listens to a visualisation name in a
// slot. Instances that the host runs in separate processes share nothing: each process has a
// table of its own.
//
// CAudioVizSlot is one slot: its owner (a collector id), the export listener counts per
// visualisation name, and the exported records waiting to be read, oldest first. Each exported
// record (CExportData) remembers the collectors that have read it and how many readers the route
// had when it was submitted; the last of them deletes it, and cleanup drops what nobody took 0.75 s
// after its submission.
//
// CAudioVizSlotManager holds the slots and one display name per slot, with the collector id that
// set it and a version that grows with every change of the names. It is one fixed block made by
// the first collector with export and deleted when the library goes away.
//
// Threads and locks. Each slot has a mutex for its owner and records and one for the pending
// listener changes; the manager's mutex guards the names. The owner's audio thread never waits:
// it only tries these locks (the operations marked "audio thread" below), and a busy lock makes
// it drop the record or try again at the next block. The listeners' command threads and the
// readers wait for them as usual. No operation holds two slot mutexes at once. All mutexes are
// recursive. Everything the audio thread makes or drops here (record lists, entries, names,
// change maps) comes from the pooled allocator.
//
// Slot indices outside 0 to 47 have no slot: acquiring one gives null, and attaching or
// detaching a listener, or naming such a slot, is refused with a log line.

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"

namespace qel {

// Gives a plain class the pooled allocator's new and delete, so that the audio thread can make
// and drop it without reaching the system heap.
struct CPooledAlloc {
  static void* operator new(unsigned long size) { return CCheckedObject::operator new(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
};

class CAudioVizSlot {
public:
  // Records are kept this long after their submission when not every reader took them.
  static constexpr double kKeepSeconds = 0.75;

  // One exported record, a link of its name's list.
  struct CExportData : CPooledAlloc {
    double time = 0.0;                    // the owner's audio clock at submission
    CPtrKeeper<CAudioVizData*> record;    // time 0.0, export slot set
    CArray<int, 32> delivered;            // ids of the collectors that have read it
    int32_t consumers = 0;                // export listeners of the route at submission
    CExportData* next = nullptr;          // newer
    CExportData* previous = nullptr;      // older
  };

  // The exported records of one visualisation name; owns its entries.
  struct CList {
    CList() = default;
    CList(CList const&) = delete;
    CList& operator=(CList const&) = delete;
    ~CList() { clear(); }
    void append(CExportData* entry);
    void unlink(CExportData* entry);
    void clear();

    CExportData* first = nullptr; // oldest
    CExportData* last = nullptr;  // newest
  };

  struct CNameCounts : CMap<CString, int>, CPooledAlloc {};
  struct CRecordLists : CMap<CString, CList>, CPooledAlloc {};

  CAudioVizSlot() = default;
  CAudioVizSlot(CAudioVizSlot const&) = delete;
  CAudioVizSlot& operator=(CAudioVizSlot const&) = delete;
  ~CAudioVizSlot();

  // Owner's audio thread: takes the record over and appends it as the newest entry of the name's
  // list. When the slot's mutex is busy the record is dropped (meters are transient) and false is
  // returned.
  bool submitVizData(CString const& name, CAudioVizData* record, double time, int consumers);
  // Owner's audio thread, once per block: deletes the entries submitted before now - 0.75 s. A
  // list whose entries all go stays, empty. False when the mutex was busy (nothing done).
  bool cleanup(double now);
  // Owner's audio thread: drops the record list of one name. False when the mutex was busy.
  bool tryRemoveRecordList(CString const& name);
  // Owner's audio thread: takes the listeners' pending count changes (null when there are none or
  // the attachment mutex is busy; the changes then wait for the next block).
  [[nodiscard]] CNameCounts* tryTakePendingChanges();
  // Owner's audio thread: merges one count change into the attachment counts (a count that
  // reaches 0 goes).
  void mergeAttachmentCount(CString const& name, int change);

  // Frees the slot and deletes its records; listener counts and pending changes stay. Waits for
  // the mutex: the owner's teardown only (the audio thread uses releaseLocked under a try-lock).
  void release();
  // The same with the mutex already held by the caller.
  void releaseLocked();
  // Any thread, mutex held by the caller: drops every record list.
  void dropRecordsLocked() { recordLists.reset(); }

  // Listener's command thread: one more (+1) or one fewer (-1) listener of the name; an entry
  // that reaches 0 goes.
  void changePending(CString const& name, int change);

  // --- fields, in order
  CSyncObject mutex;             // guards free, owner and the record lists
  bool free = true;
  int32_t owner = -1;            // collector id of the owner, -1 when free
  CSyncObject attachmentMutex;   // guards the pending changes
  CPtrKeeper<CNameCounts*> pendingChanges;
  CPtrKeeper<CNameCounts*> attachmentCounts; // the owner's audio thread only
  CPtrKeeper<CRecordLists*> recordLists;
};

class CAudioVizSlotManager {
public:
  static constexpr int kSlotCount = 48;

  static bool isSlotIndex(int slot) { return slot >= 0 && slot < kSlotCount; }

  CAudioVizSlotManager();
  CAudioVizSlotManager(CAudioVizSlotManager const&) = delete;
  CAudioVizSlotManager& operator=(CAudioVizSlotManager const&) = delete;
  // Members go in reverse order: the slots from the last to the first, then the names and the
  // mutex.
  ~CAudioVizSlotManager() = default;

  // Owner's audio thread: the slot, now owned by the collector, when it was free; null when
  // another collector owns it, when the index has no slot, or when its mutex is busy (then *busy,
  // when given, is set: the caller tries again at the next block).
  CAudioVizSlot* acquireExportSlot(int slot, int collectorId, bool* busy = nullptr);
  // Listener's command thread: counts a listener of the name in the slot in or out; the owner
  // merges the change at its next block, or whoever acquires the slot later.
  void attachViz(int slot, CString const& name);
  void detachViz(int slot, CString const& name);
  // Records the collector as the name's owner; true when the name differed and was stored.
  bool changeSlotName(int slot, CString const& name, int collectorId);
  // Replaces every name of one owner with the map's (slot index to name): names the owner no
  // longer gives go, the map's are stored (taking over other owners' names). True when anything
  // changed; the names version then grows by one. A map with an index outside 0 to 47 is refused
  // whole with a log line and changes nothing.
  bool updateSlotNames(CMap<int, CString> const& names, int collectorId);
  // The "export-slot-names" payload: the count of named slots, then index and name of each, in
  // slot order.
  long requestExportSlotNames(COutputStream& stream);

  CAudioVizSlot* getSlot(int slot) { return isSlotIndex(slot) ? &slots[slot] : nullptr; }
  int32_t getNamesVersion() {
    CSyncKeeper lock(mutex);
    return namesVersion;
  }

  // --- fields, in order
  CSyncObject mutex;          // guards the names, their owners and the version
  int32_t namesVersion = 0;
  CString slotNames[kSlotCount];
  int32_t nameOwners[kSlotCount];
  CAudioVizSlot slots[kSlotCount];
  int32_t collectorCounter = 0; // the last collector id handed out; under the process-wide mutex
};

} // namespace qel
