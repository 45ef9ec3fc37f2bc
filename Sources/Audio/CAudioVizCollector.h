#pragma once
// The audio-side end of an instance's visualisation stream (class tag "audio:viz-collector", the
// object "viz-collector" of the "plugin" tree). It
//   - owns the instance's named visualisations (CAudioViz), made on first request and never
//     removed while the collector lives, so that their addresses serve as identities;
//   - counts who listens to each and keeps its enable parameter (the name followed by "-enable") at
//     1.0 while anybody listens and at 0.0 when nobody does, so that a meter measures only while
//     it is shown;
//   - queues the records that the audio thread submits for listened visualisations, at most 1024
//     per visualisation (the oldest are dropped silently), and writes them into the "viz-data"
//     reply when the editor's exchange asks.
//
// Threads and locks. Listen commands (attachViz, detachViz) run on the command thread and publish
// count changes, one pair per visualisation, which the audio thread takes once per block under the
// audio environment's spin lock (acquireLatestAttachments; a lock it only tries, the list waiting
// for a later block while the command side holds it) and applies outside it (updateAttachments):
// listener counts change only on the audio thread. Nothing allocates or frees
// while the spin lock is held: the command side prepares the list it publishes beforehand, and the
// audio thread drops the list it took in updateAttachments, after the lock.
//
// Records pass from the audio thread (submitVizData) to the request (requestVizData) without a
// lock, so that the audio thread never waits for the editor: the pending map sits in one atomic
// slot. The audio thread takes the map out of the slot, appends to it and puts it back; a request
// takes whatever the slot holds. A request that comes while the audio thread has the map out finds
// the slot empty and answers without records; they are not lost but wait in the map for the next
// request. When the request has taken the map, the audio thread starts a new one. Serialising
// happens after the request owns the map.
//
// Export to other instances in the same process (attribute "export-slot-param", the name of
// a parameter whose element 0 of group g names the slot, 1 to 48, 0 for none, into which the
// records of channel group g go). With export on, the collector takes an id from the
// process-wide slot manager (CAudioVizSlot.h) and keeps eight routes, one per channel group;
// each route may own one slot, the first collector to ask owning it. A record of a group with
// export listeners goes into the route's slot (itself when nobody listens locally, else a copy);
// a record whose group is outside 0 to 7 stays local only. The request also writes the records
// that other instances exported into slots this editor listens to, newest first, one block each,
// and announces changed slot names through the collector's own update notifier. Slot names are
// "<slot + 1>: <instance name> (<group name>)|color=<colour>", kept up to date by listeners on
// the export-slot, group-name, instance-name and colour parameters. Without the attribute
// (this plug-in's description) there is no slot manager, "export-slot-names" is the 32-bit 0,
// and attachExportViz and detachExportViz only record their changes.
//
// The audio thread never waits on the export side: it tries the slot, attachment, visualisation
// and export-slot parameter locks. When one is busy, acquiring or releasing slots is retried at
// the next block (the export-slots-changed flag is set again), cleaning and listener merging
// wait a block, and a record to export is dropped.
//
// The slot manager and the collector id counter are process-wide (GlobalVizSlotManager and
// GlobalVizSlotManagerSync); they go when the library is unloaded, before the pooled allocator.
//
// The enable parameters live in the instance's parameter collector ("param-collector"). The first
// listener of a visualisation sets its enable parameter to 1.0, the last one to 0.0, with the
// collector as the change's origin; a parameter that has no description yet first receives the
// shared one, "audio.param-enable-viz". This runs on the audio thread when it applies the listener
// changes (a listen or unlisten command, never a steady-state block), which only tries the
// parameter's lock there and makes the change quietly: the processes have it at once, and its
// listeners hear of it from the main thread (`CAudioParamCollector::handleDeferred`). A switch
// whose parameter another thread holds stays due, its latest value kept, and is tried again at
// each block until it is made. The look-up and the description are done ahead when processing is
// set up (prepareEnableParams), for the visualisations made by then; a later one is looked up
// under the graph's hold (`CAudioParamCollector::tryHoldGraph`), or at a later block.

#include <atomic>
#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlot.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamSync;
struct CAudioParamDist;
class CAudioVizCollector;

// One named visualisation of a collector; held by value in the collector's map.
struct CAudioViz {
  static constexpr int kRouteCount = 8;

  CAudioVizCollector* collector = nullptr;  // set when the visualisation is first asked for
  int32_t listeners = 0;                    // own editor and export; never below 0
  int32_t exportListeners = 0;              // those that come through export routes
  int32_t routeListeners[kRouteCount] = {};
  CString const* name = nullptr;            // the map key
  // Its enable parameter, looked up ahead by prepareEnableParams; null until then.
  CAudioParam* enableParam = nullptr;
  // Audio thread: a switch of the enable parameter that waits for its lock, and its value.
  bool enableDue = false;
  double enableValue = 0.0;
};

// How the user-interface end of the audio interface hands visualisation traffic to the editor's
// exchange, which implements it.
class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
  ~CAudioInterfaceVizProcessor() override = default;
  virtual void startViz() = 0;
  virtual void stopViz() = 0;
  virtual void clearViz() = 0;
  // The payload of "viz-data".
  virtual long onVizData(CInputStream& stream) = 0;
  // The payload of "export-slot-names".
  virtual long onExportSlotNames(CInputStream& stream) = 0;
};

class CAudioVizCollector : public CObject, public CUpdateNotifier {
public:
  static constexpr int kRouteCount = CAudioViz::kRouteCount;
  // Records kept per visualisation between two requests.
  static constexpr int kMaxPending = 1024;

  // Records a pending list holds in its own room, which is all the audio thread lets it hold.
  static constexpr int kRecordRoom = 32;
  using CRecordList = CInitArray<CPtrKeeper<CAudioVizData*>, kRecordRoom>;
  // The lists that cross between the threads come from the pooled allocator, so that the audio
  // thread, which makes and drops them, never reaches the system heap.
  struct CAttachments : CArray<CPair<CAudioViz*, int>, 32> {
    static void* operator new(unsigned long size) { return CCheckedObject::operator new(size); }
    static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
  };
  struct CPendingMap : CMap<CAudioViz*, CRecordList> {
    static void* operator new(unsigned long size) { return CCheckedObject::operator new(size); }
    static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
  };
  struct CExportListens : CMap<CString, CArray<CPair<int, int>, 32>> {
    static void* operator new(unsigned long size) { return CCheckedObject::operator new(size); }
    static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }
  };

  // Listen to the export-slot and name parameters while export is on; they run on the thread
  // that changes the parameter.
  class CExportSlotParamListener : public CUpdateListener {
  public:
    explicit CExportSlotParamListener(CAudioVizCollector* owner) : collector(owner) {}
    ~CExportSlotParamListener() override { setUpdateNotifier(nullptr, nullptr); }
    // Hands the change to the audio thread, then renames the slots.
    void onUpdate(CUpdateData const* data) override;
    CAudioVizCollector* collector;
  };
  class CNameParamListener : public CUpdateListener {
  public:
    explicit CNameParamListener(CAudioVizCollector* owner) : collector(owner) {}
    ~CNameParamListener() override { setUpdateNotifier(nullptr, nullptr); }
    void onUpdate(CUpdateData const* data) override;
    CAudioVizCollector* collector;
  };

  // The process-wide slot manager, made by the first collector with export, and the lock that
  // guards making it and handing out collector ids.
  static CPtrKeeper<CAudioVizSlotManager*> GlobalVizSlotManager;
  static CSyncObject GlobalVizSlotManagerSync;

  CAudioVizCollector();
  ~CAudioVizCollector() override;

  // Both bases come from the pooled allocator; these pick one of their identical operators.
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }

  // The factory of "audio:viz-collector": pointers null, counts 0, route slot indices -1, export
  // slots changed true. Null when the pooled allocator has no memory.
  static CObject* create();

  // The thread that builds the instance. Finds the shared description "audio.param-enable-viz",
  // the audio environment named by "env" and the parameter collector named by "param-collector".
  // With a non-empty "export-slot-param" it joins the process's export slots: takes a collector
  // id, listens to the export-slot parameter, "plugin.modMain.io-params.group-names",
  // "plugin.modMain.instance-name" and the parameter "export-color-param" names (none when
  // empty), and publishes its slot names.
  long init() override;

  // Any thread: the visualisation of that name, made on first request. Null only on the audio
  // thread while another thread holds the visualisations' lock: it asks again later.
  CAudioViz* getViz(CString const& name);

  // Command thread: count a listener of the own editor in or out; applied at the next block.
  void attachViz(CAudioViz* viz);
  void detachViz(CAudioViz* viz);
  // Command thread: count an export listener in or out (slot index, visualisation name); the slot
  // manager hears of it at once, the request merges it. An index outside 0 to 47 is refused
  // with a log line.
  void attachExportViz(int slot, CString const& name);
  void detachExportViz(int slot, CString const& name);

  // Audio thread, under the environment's spin lock: the keeper drops what it held and takes the
  // published changes (none when nothing was published since); the flag receives export slots
  // changed (then cleared) when there is a slot manager, false otherwise.
  void acquireLatestAttachments(CPtrKeeper<CAttachments*>& changes, bool& exportSlotsChanged);
  // Audio thread, once per block after the lock: with export on, acquires and releases slots when
  // the flag is set, cleans the owned slots and merges their listener changes; then applies the
  // taken local changes and drops them.
  void updateAttachments(CPtrKeeper<CAttachments*>& changes, bool exportSlotsChanged);
  // Audio thread: whether a block has attachment work at all, so that a quiet block (nothing
  // published, no export slot change, no export route in use) costs two tests. The first is read
  // under the environment's spin lock, the second after it.
  bool hasPublishedAttachments() const { return attachments != nullptr || (slotManager && exportSlotsChanged.load()); }
  bool exportRoutesInUse() const { return slotManager && routesInUse >= 1; }
  // Audio thread: whether a switch of an enable parameter waits for its parameter's lock.
  bool hasDueSwitches() const { return !dueSwitches.isEmpty(); }
  // Audio thread: takes the record over, exports it when its group's route owns a slot and has
  // export listeners, and queues it while the visualisation has a listener of the own editor;
  // deletes it otherwise. Never waits for another thread.
  void submitVizData(CAudioViz* viz, CAudioVizData* record);
  // The thread that sets processing up, while no block is processed: looks up the enable
  // parameter of every visualisation made so far and gives it the shared description where it has
  // none, so that the first listener's switch costs the audio thread no look-up and no new
  // description.
  void prepareEnableParams();
  // Main thread, when processing is set up: the pool keeps a reserve of record blocks of `size`
  // bytes for the audio thread, as many as the pending lists of that many visualisations (a
  // list's room on that thread) and a listener's taken lists can hold at once.
  static void reserveRecords(unsigned long size, int visualisations);

  // Command thread: the "viz-data" payload (after its name): time stamp, one block per
  // visualisation with pending records, the exported records of the listened slots (one block
  // each, newest first), the closing 32-bit 0. The frame rate becomes the
  // requested visualisation rate when it is above 0 and not above the sample rate.
  long requestVizData(COutputStream& stream, double frameRate);
  // Command thread: the "export-slot-names" payload; the 32-bit 0 without a slot manager.
  long requestExportSlotNames(COutputStream& stream);
  // The thread that stops processing: drops every pending record (those the audio thread has out
  // of the slot at this moment stay) and the records of the owned slots.
  void clear();

  // Teardown: detaches the parameter listeners, unnames and releases the owned slots and drops
  // the names of the slots this collector wanted without owning them.
  void releaseListeners() override;

  // Any thread: the slot index a value of the export-slot parameter names (-1: none or out of
  // range).
  static int wantedSlotIndex(double value);

  // --- fields, in order (those marked * serve the export side only)
  CAudioVizSlotManager* slotManager = nullptr;
  CSyncObject exportReadMutex;                    // *
  int32_t seenNamesVersion = -1;                  // *
  CAudioParamDef* enableDef = nullptr;            // the description "audio.param-enable-viz"
  int32_t routeSlotIndices[kRouteCount];          // *
  CAudioVizSlot* routeSlots[kRouteCount] = {};    // *
  int32_t routesInUse = 0;                        // *
  std::atomic<bool> exportSlotsChanged{true};     // *
  int32_t collectorId = 0;                        // *
  CAudioEnv* env = nullptr;
  CAudioParamCollector* paramCollector = nullptr; // the object "param-collector" names
  CAttachments* attachments = nullptr;            // owned; under the environment's spin lock
  CSyncObject vizMutex;
  CMap<CString, CAudioViz> vizs;
  std::atomic<CPendingMap*> pending{nullptr};     // owned; see the class comment
  CSyncObject exportListenMutex;                  // *
  CPtrKeeper<CExportListens*> exportListenChanges; // *
  CExportListens exportListens;                   // *
  CPtrKeeper<CExportSlotParamListener*> exportSlotListener;                    // *
  CAudioParam* exportSlotParam = nullptr;                                      // *
  CAudioParam* groupNamesParam = nullptr;                                      // *
  CAudioParam* instanceNameParam = nullptr;                                    // *
  CAudioParam* exportColorParam = nullptr;                                     // *
  CPtrKeeper<CNameParamListener*> groupNamesListener;                          // *
  CPtrKeeper<CNameParamListener*> instanceNameListener;                        // *
  CPtrKeeper<CNameParamListener*> exportColorListener;                         // *

private:
  // Audio thread: a count change of a visualisation from the own editor (route -1) or a route.
  void changeVizRefCount(CAudioViz* viz, int change, int route);
  // Sets the enable parameter of the visualisation to the value; on the audio thread false, with
  // nothing done, when its lock (or, for its look-up, the graph's hold) cannot be had now.
  bool switchEnableParam(CAudioViz* viz, double value);
  // Audio thread: makes the switches that wait, those that still cannot be made staying due.
  void makeDueSwitches();
  // The visualisation's enable parameter, made when there is none.
  CAudioParam* findEnableParam(CAudioViz const& viz) const;
  // Gives the parameter the shared description where it has none; `sync` holds its lock. False,
  // the parameter as it was, where a block is refused.
  bool describeEnableParam(CAudioParam* param, CAudioParamSync& sync, CAudioParamDist const& dist) const;
  // Adds the change to the visualisation's pair in the published list.
  void publishAttachment(CAudioViz* viz, int change);
  void recordExportListen(int slot, CString const& name, int change);
  // Audio thread: the export step of updateAttachments.
  void updateExport(bool slotsChanged);
  // Audio thread, visualisations mutex held: moves routes to their wanted slots. False when a
  // lock was busy; the caller tries again at the next block.
  bool updateExportSlots();
  // Applies a slot's listener counts to this collector's visualisations on a route (sign +1 when
  // the route takes the slot, -1 when it gives it up).
  void applySlotCounts(CAudioVizSlot* slot, int route, int sign);
  // Reads every name parameter in turn and publishes the slot names.
  void updateExportSlotNames();
  // Reads one parameter's part of the slot names into the copies below, under its lock (adopted
  // from `held` when that holds it).
  void readExportNameSource(CAudioParam* param, CAudioParamSync* held);
  // Builds the slot names from the copies and hands them to the slot manager; announces a change
  // through the collector's own notifier.
  void publishExportSlotNames();
  // Command thread: the export part of requestVizData.
  long requestExportedVizData(COutputStream& stream);
  long storeVizData(COutputStream& stream, CString const& name, CPtrKeeper<CAudioVizData*> const& record);
  long storeVizDataItems(COutputStream& stream, CString const& name, CRecordList const& records);

  // Serialises the command side's publishing of attachment changes.
  CSyncObject attachMutex;
  // Audio thread: the visualisations whose enable switch waits (see CAudioViz::enableDue).
  CArray<CAudioViz*, 32> dueSwitches;
  // What the slot names are built from, copied from the parameters by their listeners: a
  // listener runs under its parameter's lock and the parameter collector's notifier lock, so it
  // must not take another parameter's lock (another thread may hold that one and be waiting for
  // the notifier).
  CSyncObject exportNamesMutex;
  int32_t exportNameWanted[kRouteCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t exportNameColors[kRouteCount] = {};
  CString exportInstanceName;
  CString exportGroupNames[kRouteCount];
};

} // namespace qel
