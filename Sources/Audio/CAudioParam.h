#pragma once
// One parameter of a plug-in instance: the values of all its channel groups, its description,
// the filters that derive other parameters from it, the processes subscribed to it, and its own
// recursive mutex. Every edit reaches it as a change record through `setElements`, which under
// the mutex, in this fixed order: extends a change that starts past the group's end with the
// default elements in between, applies it to the values (with an open undo step recording the
// group before and after), queues it for the audio thread (in the caller's batch list or the
// collector's pending list), tells the enumerating registry, sends the update record to the
// listeners of this parameter, runs the filters, and releases the lock; the after-unlock steps
// that listeners asked for meanwhile (host automation notices among them) run last, by the
// outermost holder, after the mutex is free.
//
// Changes are not clamped here: the converters, the user interface and the importers limit what
// they pass. A frozen parameter takes no change at all, and no parameter takes a record that no
// value store could hold (`CAudioParamChangeData::fitsValueStore`): such a record is dropped
// before anything is sized, queued or announced for it. An undefined parameter (no description
// yet) keeps no values but still queues and announces changes. Nothing here reports an error.
//
// `CAudioParamSync` holds a parameter's mutex for a scope. An operation given a held lock adopts it
// (the mutex is not touched again); the adopting holder forwards the after-unlock steps to the
// outermost holder, which merges them per step and index (the last value wins, the first place
// stays: a host notice per host parameter, another step once) and runs them after unlocking in
// the order first queued, so a host callback or a step may take the mutex from another thread. A
// held lock of another parameter is not adopted: the parameter's own mutex is locked instead, and
// its steps run when that is released, while the other parameter's mutex is still held. So a step
// may run while parameters of its own instance are held that come before its parameter in the
// lock order (Core/CSyncObject.h, 6: one whose filter derived the change, a stored value whose
// change named the preset "User" in this name parameter), and it may wait only for locks that
// come after them.
// The update notifiers' locks come after a parameter's mutex: a change sends its update, and
// listeners attach, with it held; the notifier holds none of its own while a listener runs.
//
// Parameters are created and owned by the collector, held by value in its map, and never move.
// Threads: any thread may change a parameter; `registerSubscriber` and `unregisterSubscriber` run
// on the threads that build and destroy processes, under the collector's subscriber mutex (on the
// audio thread within the graph's hold, `CAudioParamCollector::tryHoldGraph`).

#include <atomic>
#include <cstdint>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamUndoData;
class CObject;

// Work that a listener of a change asks for under the parameter's mutex and that must not run
// under it (`CAudioParamSync::queueAfterUnlock`): it runs once the mutex has been released, on the
// thread that changed the parameter, with whatever that thread held before it took the mutex. For
// work that waits for locks which another thread may hold while it waits for this parameter (the
// host's, another instance's parameters). `index` and `value` are what it was queued with: the
// last value queued for that index.
class CAudioParamAfterUnlock {
public:
  virtual ~CAudioParamAfterUnlock() = default;
  virtual void runAfterUnlock(int32_t index, double value) = 0;
};

// Where automation notices reach the host: the plug-in core implements it. A notice is the
// bridge's after-unlock step for the host parameter's index, so it is called on the thread that
// changed the parameter, after the parameter's mutex has been released.
class CAudioExtParamHostBridge : public CAudioParamAfterUnlock {
public:
  virtual void setAutomationValue(int index, double value) = 0;
  void runAfterUnlock(int32_t index, double value) final { setAutomationValue(index, value); }
};

// The context of one change: the open undo step that captures it (or none), the caller's batch
// list that receives its event in place of the collector (or none), and whether the event goes
// to the subscribers at once instead of to the pending list. `AudioAppliedLevels` marks a change
// that the audio thread has already applied (host automation, brought to the main thread
// afterwards): 2 for the change itself and what the filters that run on the audio thread derive
// from it, 1 for such a derived change alone; no event is queued for those. `IsQuiet` marks a
// change made where nothing may wait (a process made on the audio thread defines its parameters
// and runs its filters' first pass): it is applied and handed to the processes at once, and the
// rest of what a change does (the registry, the listeners, this parameter's own filters) waits for
// the main thread (`CAudioParamCollector::handleDeferred`), which announces the values then.
struct CAudioParamDist {
  CAudioParamDist(CAudioParamUndoData* undoData, CAudioEventList* eventList, bool isImmediate,
                  int audioAppliedLevels = 0, bool isQuiet = false)
      : UndoData(undoData), EventList(eventList), IsImmediate(isImmediate), AudioAppliedLevels(audioAppliedLevels),
        IsQuiet(isQuiet) {}

  CAudioParamUndoData* UndoData;
  CAudioEventList* EventList;
  bool IsImmediate;
  int AudioAppliedLevels;
  bool IsQuiet;
};

// One subscription of a process to a parameter; the records come from the collector's pool.
struct CAudioParamSubscriber {
  CAudioParam* Param = nullptr;
  CAudioEventList* EventList = nullptr;  // the process's events still to apply
  CAudioParamStorage* Storage = nullptr; // the process's private copy
  bool* Dirty = nullptr;                 // set whenever an event is appended
  int32_t Group = -1;                    // -1: every group
  int32_t Element = -1;                  // -1: every element
  CAudioParamSubscriber* prev = nullptr;
  CAudioParamSubscriber* next = nullptr; // also the link of the pool's free chain
};

class CAudioParamSync {
public:
  // What runs once the mutex is free: a step with the index and the value it was queued with (a
  // host notice is the host bridge's step for a host parameter's index).
  struct CAfterUnlockItem {
    CAudioParamAfterUnlock* Step;
    int32_t Index;
    double Value;
  };

  CAudioParamSync() = default;
  // Adopts `held` when it holds this parameter's lock, otherwise locks the mutex (waiting).
  CAudioParamSync(CAudioParam* param, CAudioParamSync* held) { assign(param, held); }
  // Releases the lock (see the class comment); the outermost holder then sends its notices and
  // runs its steps.
  ~CAudioParamSync() { release(); }
  CAudioParamSync(CAudioParamSync const&) = delete;
  CAudioParamSync& operator=(CAudioParamSync const&) = delete;

  // Holds the parameter as the constructor does; a holder that held one releases it first.
  void assign(CAudioParam* param, CAudioParamSync* held);
  // Holds the parameter's lock as an outermost holder, as `CSyncTryKeeper` takes a lock: the audio
  // thread only tries it, any other thread waits for it. False (holding nothing) where the audio
  // thread found it taken.
  [[nodiscard]] bool tryAssign(CAudioParam* param);
  void release();

  CAudioParam* getParam() const { return Param; }
  CAudioParamStorage& getStorage() const;
  // Queues a step on the outermost holder; an earlier item of the same step and index takes the
  // new value and keeps its place, so a step queued again runs once, with the last value. Want of
  // memory drops no step without a word: where the pooled allocator refuses the list's block, the
  // holder's own slot (`Spare`) takes the first item, so a holder of one step (a mirrored
  // setting's) always runs it; a later distinct item that finds no room is logged as not done.
  void queueAfterUnlock(CAudioParamAfterUnlock* step, int32_t index = 0, double value = 0.0);
  // A host notice: the bridge's step for the host parameter's index.
  void queueAutomation(CAudioExtParamHostBridge* bridge, int index, double value) { queueAfterUnlock(bridge, index, value); }

  CAudioParam* Param = nullptr;
  CAudioParamSync* Outer = nullptr;
  CArray<CAfterUnlockItem, 32>* Items = nullptr; // from the pooled allocator, owned
  // Runs one step; a step that finds no memory is dropped and logged, never thrown out of a
  // release (which a destructor runs).
  static void runStep(CAfterUnlockItem const& item) noexcept;
  // The item queued while the list's block was refused; it runs before the list's.
  bool HasSpare = false;
  CAfterUnlockItem Spare{nullptr, 0, 0.0};
};

// The record of a parameter update; the filter id is the parameter, so listeners attach per
// parameter with the parameter's address as key.
struct CAudioParamUpdateData : CUpdateData {
  CAudioParam* Param;
  CAudioParamChangeData const* Change;
  CAudioParamSync* Sync;
};

// A replacement of every group of one parameter (or of one group, the others as they are), made
// ready before anything changes (`CAudioParam::stageGroups`): the groups the parameter takes, each
// changed group's record for the processes and the undo step's capture of it. Applying it (`applyStaged`) changes the values and
// queues the records without a block of its own, so that a change of many parameters can make the
// room of all of them first and then apply them all, or none. Records not handed on are released
// with it.
struct CAudioParamStaged {
  static void* operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  CAudioParamStaged() = default;
  ~CAudioParamStaged();
  CAudioParamStaged(CAudioParamStaged const&) = delete;
  CAudioParamStaged& operator=(CAudioParamStaged const&) = delete;

  CAudioParam* Param = nullptr;
  CAudioParamStorage Next;          // the groups the parameter takes, with its default elements
  CBuffer<CAudioEvent*, 16> Events; // one record per group, while not handed on
  int32_t FirstGroup = 0;           // the group of the first record (the others follow it)
  // A change of the first group alone: only that group of `Next` takes its place, so that what
  // another thread changed in the other groups since the staging stays.
  bool OneGroup = false;
  int32_t Records = 0;              // groups announced: the more of those before and after
  int32_t Made = 0;                 // records made (all of them, or none, where none is queued)
  bool Layout = false;              // record 0 is a layout record: the store anew (a description)
  bool Ready = false;               // staged whole; otherwise it changes nothing
  bool Placed = false;              // in the values, not yet announced
  bool Queued = false;              // its records are on their way to the processes
  // The undo step held none of its groups before the staging captured them: a change left out
  // when it would take its place takes those captures back whole.
  bool CaptureBegun = false;
};

// A (name prefix, definition path prefix) pair for `forceDefined`.
struct CAudioParamDefPath {
  CString NamePrefix;
  CString PathPrefix;
};

class CAudioParam {
public:
  CAudioParam() = default;
  ~CAudioParam();
  CAudioParam(CAudioParam const&) = delete;
  CAudioParam& operator=(CAudioParam const&) = delete;

  // False where a block the change needs is refused (a system without memory): the change is
  // then dropped whole, logged, and the values are as they were.
  bool setElements(CAudioParamChangeData const& change, CAudioParamSync* held, CAudioParamDist const& dist);
  // Element 0 of group 0 of a single-double parameter (element size 1); nothing otherwise. These
  // setters answer whether the parameter took the change (false: dropped, or not of its kind).
  bool setSingleElement(double value, void const* originator, CAudioParamSync* held);
  bool setSingleElement(double value, void const* originator, CAudioParamSync* held, CAudioParamDist const& dist);
  bool setStringElement(int group, int element, CString const& text, void const* originator, CAudioParamSync* held,
                        CAudioParamDist const& dist);
  // The buffer is emptied whatever the parameter's data type.
  bool moveRawDataElement(int group, int element, CByteBuffer& bytes, void const* originator, CAudioParamSync* held,
                          CAudioParamDist const& dist);
  CString getStringElement(int group, int element, CAudioParamSync& held);
  // Gives the parameter its description: the layout record of the description's default values,
  // then each further default group, and the group defaults. The description, the values with
  // every default group and the group defaults change together: std::bad_alloc where a block is
  // refused, the parameter then keeps the description, the values and the group defaults it had,
  // and the processes hear of none of it. Nothing is done for the description the parameter has.
  void assignParamInfo(CAudioParamInfo const* info, CAudioParamSync* held, CAudioParamDist const& dist);
  // The same, false where a block is refused.
  [[nodiscard]] bool tryAssignParamInfo(CAudioParamInfo const* info, CAudioParamSync* held, CAudioParamDist const& dist);
  // The same where nothing may wait: false, with nothing done, also when another thread holds the
  // lock.
  [[nodiscard]] bool tryAssignParamInfoNow(CAudioParamInfo const* info, CAudioParamDist const& dist);
  // Main thread: tells the registry, the listeners and the filters of the present values, as a
  // change of each does (the layout record, then each group whole), without queuing an event: the
  // processes have them (see CAudioParamDist::IsQuiet).
  void announceCurrent();
  // The records of the present values under the caller's lock: the layout record (the default
  // elements, named by the values store's own map), then each group whole; none without a
  // description. `f` takes each record.
  template <class F>
  void forCurrentState(F&& f) const {
    forCurrentState([](void* context, CAudioParamChangeData const& change) { (*static_cast<decltype(&f)>(context))(change); },
                    &f);
  }
  void forCurrentState(void (*f)(void* context, CAudioParamChangeData const& change), void* context) const;
  bool forceDefined(CStructArray<CAudioParamDefPath, 32> const& paths, CAudioParamSync* held, CAudioParamDist const& dist);
  void attachParamFilter(CAudioParamFilter* filter, CAudioParamSync* held);
  // Removes the first occurrence of the filter (the filter's destructor, with the lock held).
  void detachParamFilter(CAudioParamFilter* filter);
  void touchPresetName(CAudioParamSync* held, int group, CAudioParamUndoData* undoData);
  // Whether a change made inside an undo step is captured into it: a storable, persistent or
  // undoable parameter, or one that a registry of it stores (with the lock held).
  bool capturesUndo();
  // The store takes the audio side's layout and default elements, and the list the records of its
  // groups and the current cycle's events. Null, the store and the list as they were, when the
  // parameter has no collector or a block is refused; nothing is thrown (also on the audio thread).
  CAudioParamSubscriber* registerSubscriber(CAudioEventList* eventList, CAudioParamStorage* storage, bool* dirty,
                                            int group, int element);
  void unregisterSubscriber(CAudioParamSubscriber* subscriber);
  // Called by the registries that hold this parameter.
  void addRegistry(CAudioParamRegistry* registry);
  void removeRegistry(CAudioParamRegistry* registry);

  // Resets and stored values. Every change they make carries the parameter as originator and goes
  // through `setElements` with the context given, unless said otherwise; nothing happens without
  // a description.
  // One element (element >= 0), one whole group (element -1) or every group (group < 0) back to
  // the group defaults; an element past the group's end first gets the default elements in
  // between. firstDefault takes the value of element 0 of group 0 of the group defaults.
  void resetElement(int group, int element, CAudioParamSync* held, CAudioParamDist const& dist, bool firstDefault);
  // Back to the default elements: every group (group < 0: group 0 the defaults, the others
  // emptied), one group (element -1), the layout record (group 9999), or one element.
  void resetToDefaults(int group, int element, bool endOfGroup, CAudioParamSync* held, CAudioParamDist const& dist);
  // The stored form: the name as a stream string, then the values store's storage record of the
  // group (-1: all groups), always in the description's layout (values without a layout store no
  // group). Empty without a description; std::bad_alloc, `bytes` as they were, when a block is
  // refused, and when the values hold another layout than the description (logged), which only a
  // refused layout record could have left: no record is written that a reader refuses.
  void exportStorage(CByteBuffer& bytes, CAudioParamSync* held, int group);
  // Takes a stored form back: into the group defaults (no change announced), into every group
  // (group -1), or its group 0 into one group or element. A frozen parameter ignores it. Refuses a
  // damaged record and one holding a value that is not finite or lies outside the description's
  // range (see checkStorage); the values are then as they were and nothing is captured.
  long importStorage(CByteBuffer const& bytes, CAudioParamSync* held, bool intoDefaults, CAudioParamDist const& dist,
                     int group, int element, bool endOfGroup);
  // Makes ready the replacement of every group by those of `read` (a checked stored form, or any
  // store of the parameter's layout; emptied): the values with the parameter's default elements,
  // each group's record for the processes, room for them in a batch list that the context names,
  // and the capture of the groups before and after by the context's undo step. With `only` (0 or
  // more) `read` holds every group and the change is one of that group alone: its one record and
  // capture. False where a block is refused: nothing of the parameter has changed (the undo step
  // may hold captures of it). A `read` of a layout other than the values' (a description given by
  // another thread since it was read) is left out, logged: nothing is made ready.
  bool stageGroups(CAudioParamStorage& read, CAudioParamSync* held, CAudioParamDist const& dist, CAudioParamStaged& staged,
                   int only = -1);
  // Applies what `stageGroups` made ready with the same context (the undo step has it already):
  // the values change (with `only`, that group alone: the other groups keep what they hold now,
  // changes made since the staging included) and the records are queued without a block of their
  // own, then the change is announced group by group. Nothing where it is not ready. A context
  // without a batch list queues on the pending list, whose room is made here: refused, the change
  // is dropped whole and logged. Where another thread has given the parameter a description of
  // another layout since the staging, the change is left out, logged: the values keep what they
  // hold, no record is queued, nothing is announced, and the undo step forgets the captures that
  // the staging began.
  void applyStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist);
  // The two halves of `applyStaged`, for a change of many parameters that places all of them (the
  // records in the batch's list, in the room made for them) before any listener or filter hears
  // of one and queues changes of its own.
  void placeStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist);
  void announceStaged(CAudioParamStaged& staged, CAudioParamSync* held, CAudioParamDist const& dist);
  // Reads a stored form whole into `read` (which takes the layout) and refuses it when it is cut
  // or damaged, of another layout, or holds a number that is not finite or, with a description,
  // lies outside the description's range (either order of minimum and maximum). Changes nothing
  // else: the registries check every item of a preset with it before they apply any.
  static long checkStorage(CByteBuffer const& bytes, CAudioParamStorageInfo const& layout, CAudioParamInfo const* info,
                           CAudioParamStorage& read);
  // The description a parameter of that full name gets from `forceDefined`: the first pair whose
  // name prefix begins the name and whose definition path names a parameter definition; null
  // when none does. Assigns nothing.
  static CAudioParamInfo const* findDefinition(CString const& fullName, CStructArray<CAudioParamDefPath, 32> const& paths);

  CAudioParamInfo const* getInfo() const { return Info; }
  CString const* getName() const { return Name; }
  CAudioParamCollector* getCollector() const { return Collector; }

  // The description of a definition object found by `forceDefined`, or null for any other
  // object. The parameter definitions ("audio:param") install it.
  using TDefinitionInfo = CAudioParamInfo const* (*)(CObject* object);
  static TDefinitionInfo DefinitionInfo;

  // Fields, in this order.
  CSyncObject Sync; // lock order: Core/CSyncObject.h, 6
  CAudioParamCollector* Collector = nullptr;
  CAudioParamInfo const* Info = nullptr;
  bool IsFrozen = false;
  CString const* Name = nullptr;
  CAudioParamStorage Values;
  CAudioParamStorage GroupDefaults;
  CInitArray<cptr<CAudioParamFilter*>, 32> Filters;
  CAudioParamSubscriber* FirstSubscriber = nullptr;
  CAudioParamSubscriber* LastSubscriber = nullptr;
  CAudioParamStorage AudioValues; // as the audio thread last applied them
  CAudioEventList OwnEvents;      // handed out in the current distribution cycle
  int32_t Cycle = 0;
  CAudioParamRegistry* EnumRegistry = nullptr;
  CSyncObject RegistrySync; // lock order: Core/CSyncObject.h, 6
  CArray<CAudioParamRegistry*, 32> Registries;
  // The values as the audio thread has them now, for a parameter that host automation changes on
  // the audio thread (null otherwise): audio thread only, kept by the collector's distribution.
  CAudioParamStorage* AudioMirror = nullptr;
  // The order of the main thread's changes against host values applied on the audio thread, for a
  // parameter that host automation changes there (`IsAutomatedOnAudio`, set at set-up). The main
  // thread numbers each change it queues for the processes (`MainChangeCount`, under the
  // parameter's lock) and records the number at each element it changes; the event carries it,
  // and the audio thread keeps the number of the last one it received (`AudioSeenSequence`). A host
  // value applied on the audio thread after the main thread's change number n is newer than that
  // change and older than every later one, so the main thread applies what the audio thread tells
  // it only where no later change of its own touched the element (`changedByMainSince`). The
  // audio thread also reads the count without the lock, to tell the changes made before a host
  // value that waits for the pending list from those made after it (`CAudioHostAutomation`).
  bool IsAutomatedOnAudio = false;
  std::atomic<uint32_t> MainChangeCount{0};
  uint32_t AudioSeenSequence = 0;
  // Whether a change numbered above `sequence` touched the element (element -1: any element of
  // the group) since. Under the parameter's lock.
  bool changedByMainSince(uint32_t sequence, int group, int element) const;
  // Left for the main thread by the audio thread (`CAudioParamCollector::handleDeferred`): a
  // description it could not assign without waiting, and values it changed quietly.
  std::atomic<CAudioParamInfo const*> PendingInfo{nullptr};
  std::atomic<bool> AnnouncementDue{false};
  // A filter of this parameter has to derive again (`CAudioParamFilter::rederiveIfDue`).
  std::atomic<bool> FiltersDue{false};
  // Made on the audio thread after the registries were enabled: offered to them by the main
  // thread. Under the collector's parameter mutex.
  bool OfferDue = false;

private:
  // The number of the main thread's last change of each element of an automated parameter: key
  // group * kElementKeys + element, or group * kElementKeys + kElementKeys - 1 for a change of
  // more elements than that. A change of the layout, or one whose keys could not be stored,
  // touched every element: its number is `MainChangedAll` (0: none yet), which needs no memory.
  static constexpr int64_t kElementKeys = 1 << 16;
  CMap<int64_t, uint32_t> MainChangedAt;
  uint32_t MainChangedAll = 0;
  void recordMainChange(CAudioParamChangeData const& change);
  CString fullName() const { return Name ? *Name : CString(); }
  // Whether a store made ready for the values (staged, or read for a change) is of their layout,
  // or they have none yet: a description given since by another thread may have changed it.
  bool takesLayoutOf(CAudioParamStorage const& store) const { return !Values.isDefined() || store.getInfo() == Values.getInfo(); }
  // Queues, tells the enumerating registry (when asked), sends the update record and runs the
  // filters for a change already applied to the values.
  // `made`, when given, is the change's event for the processes, made already (its one reference
  // passes to this call); `queued`, that the event is queued already.
  void announce(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist, bool tellRegistry,
                CAudioEvent* made = nullptr, bool queued = false);
  // Whether announcing a change with this distribution hands the processes an event of it.
  bool queuesEvent(CAudioParamDist const& dist) const;
  // Whether that event goes to the collector's pending list.
  bool queuesPending(CAudioParamDist const& dist) const;
  // Makes the room that `events` events need in the list they go to, other than the pending list
  // (a batch's list, or the processes' lists where they reach them at once); false when refused.
  [[nodiscard]] bool reserveReceivers(CAudioParamDist const& dist, int events);
  bool extendAndSet(CAudioParamChangeData const& change, CAudioParamSync& sync, CAudioParamDist const& dist);
  // The staged change's records for the processes, made from its `Next` (`Records` of them), and
  // their room in the list they go to other than the pending list; false where a block is refused.
  bool stageRecords(CAudioParamStaged& staged, CAudioParamDist const& dist);
  bool setKeyElement(int dataType, int group, int element, CAudioParamData& map, int key, void const* originator,
                     CAudioParamSync* held, CAudioParamDist const& dist);
};

} // namespace qel
