#pragma once
// The parameter collector of a plug-in instance (class tag "audio:param-collector", the object
// "param-collector" under "plugin", attribute "env": the path of the instance's audio
// environment). It owns every parameter by full name (created on first look-up, never moved,
// never removed), knows the instance's registries (by the length of their hierarchy prefix) and
// the remaps of parameter names (with use counts), is the update notifier through which every
// parameter change is announced, and holds the pending event list.
//
// The pending event list is touched only under the audio environment's spin lock. A change is
// merged into the last queued event of its parameter and group (after that parameter's last
// layout record) where it can be (`CAudioEventList::combineEvent`), queued after the others
// otherwise, and drops the queued events of its parameter that it rewrites whole
// (`CAudioEventList::queueLatest`), whether the host processes or not: a host thread that changes
// programs, states or values without pause while no audio block comes (processing switched on,
// transport idle) leaves a list bounded by the parameters' layouts, not by its calls, and the
// first block then plays what the parameters hold. Events are made before the spin lock is taken;
// under it a change makes its place in the list (a block only where the list has no free item),
// is applied to the parameter's values and is queued (`CPendingRoom`), so that a refused block
// leaves the values as they were: a walk of the short list and at most the copies of its own
// values. The audio thread only tries the lock: what it cannot take waits for its next block.
// Once per chunk that needs it, it takes the list (`takePendingEvents`) and hands it to
// `distributeEvents`: the events of the previous distribution are applied to each touched
// parameter's audio-side store (so that store is one cycle behind), then each new event joins
// its parameter's own list and reaches the subscriptions it matches. Host automation hands its
// events out on the audio thread one by one (`beginCycle`, `distributeEvent`); a parameter with
// an `AudioMirror` has it kept current with every event handed out. An event whose hand-out is
// refused (its room in a list, or the mirror's copy, asks for a block the pool refuses) reaches
// no one and stays, with every event behind it, in the taken list for a later block (`handOut`),
// never dropped. Distribution makes no call to the system heap once the lists have
// grown to their working size: list items, touched list and value rooms are reused, and events
// come from and go back to the pooled allocator.
//
// Locks: the parameter mutex guards the parameter map, the registries and the enabled flag; the
// subscriber mutex guards the subscriber pool and the subscriber lists (distribution reads them
// without it). The remap map is guarded by the parameter mutex as well (processes made on the
// audio thread add remaps while the main thread looks names up). The audio thread never waits
// for either mutex: before it makes or destroys processes, or looks up or subscribes a parameter,
// it tries both (`tryHoldGraph`) and keeps them to the end of the chunk, where the chunk loop's
// scope (`CChunkGraphHold`) lets them go; what cannot have them waits for a later chunk (a
// rebuild of the graph, the switch of a meter), and under them a look-up or a subscription only
// enters the recursive mutex again (`CSyncObject::acquire`, whose try cannot fail there). Only
// `init` reports errors.
//
// What a process made on the audio thread cannot do there without waiting is left here for the
// main thread, which does it in `handleDeferred` (the core's `handleAudioNotices`): descriptions
// that could not be assigned, announcements of values changed quietly, and the offer of a
// parameter made there to the registries. A filter that a process
// destroyed on the audio thread could not detach stays attached, deriving as before, and the
// audio thread tries again at each host block (`detachReleasedFilters`): the audio thread reads
// the filter lists of its automated parameters without a lock, so only it changes them while the
// host processes.

#include <atomic>
#include <cstdint>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CFreeItemList.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioEnv;
class CAudioParamFilter;
class CAudioParamRegistry;

class CAudioParamCollector : public CObject, public CUpdateNotifier {
public:
  struct CParamNameRemap {
    CString NewName;
    int32_t UseCount = 0;
  };

  CAudioParamCollector() = default;
  ~CAudioParamCollector() override;

  static CObject* create();
  long init() override;

  // The parameter of that full name, created empty when absent; never null.
  CAudioParam* getParam(CString const& name);
  // The same after following the name's remaps.
  CAudioParam* getParamRemapped(CString const& name);
  bool isParamRemapped(CString const& name) const;
  void addParamNameRemap(CString const& oldName, CString const& newName);
  void removeParamNameRemap(CString const& oldName);

  void registerRegistry(CAudioParamRegistry* registry);
  void unregisterRegistry(CAudioParamRegistry* registry);
  CAudioParamRegistry* getRegistry(CString const& fullName);
  void enableRegistries();

  // Queues one change (any thread, the parameter's lock held). `made`, when given, is the change's
  // event already made (its one reference passes to this call). A change whose event or place in a
  // list is refused (a system without memory) is dropped and logged (`logDroppedChange`).
  void addEvent(CAudioParam* param, CAudioParamChangeData const& change, bool immediate, CAudioEvent* made = nullptr);
  // Logs that a change of a parameter was dropped for want of memory, in a line that needs no
  // memory of its own.
  static void logDroppedChange();
  // The changes dropped so far in the process, on any thread: a caller that makes changes of its
  // own from one (a filter deriving from a source) compares it before and after and so learns that
  // one of them may have been dropped. Another thread's drop in between reads the same, and the
  // caller then only does again what was done already. Counted in one atomic word, not per thread:
  // the library keeps no thread-local variable but the thread word (Platform/Thread.h).
  static int droppedCount();
  // The pending list's spin lock, held with room in the list for one more event, so that a change
  // secures its place before it changes any value: applied while the room is held, it is queued
  // by `queue` without a block of its own, and what plays stays what the parameter holds. Where
  // the room is refused, nothing is held and the change is dropped whole. Held only across the
  // change of the values and the queuing: never across listeners, which may queue changes. The
  // room is made beside the places that batches on their way hold there (`promiseRoom`).
  class CPendingRoom {
  public:
    // Room for `events` events.
    explicit CPendingRoom(CAudioParamCollector& collector, int events = 1);
    ~CPendingRoom() = default;
    CPendingRoom(CPendingRoom const&) = delete;
    CPendingRoom& operator=(CPendingRoom const&) = delete;

    bool isSecured() const { return m_secured; }
    // Queues the change's event (its one reference passes to this call) in the room secured.
    void queue(CAudioParam* param, CAudioEvent* event);

  private:
    CAudioParamCollector& m_collector;
    CSyncKeeperSpin m_keep;
    bool m_secured = false;
  };
  // Makes the room that handing `events` events of the parameter to its processes on the audio
  // thread needs (`distributeEvent`, or `addEvent` when immediate): items in the parameter's own
  // list, a place among the touched parameters, and items in the list of every process subscribed
  // to it. The thread that hands events out calls it; false where a block is refused.
  [[nodiscard]] bool reserveDistribution(CAudioParam* param, int events = 1);
  // A batch's own list (`JoinsPending`) secures in the pending list the places of `events` more
  // events that it brings when it joins (`handOverEventList`), counted in `Promised` and in the
  // list. The pending list stays where it is while any batch holds places in it: the audio thread
  // leaves it for a later block (its changes wait in order, as where the lock is busy), and every
  // change queued meanwhile makes its room beside those places. So the join asks for no block,
  // whichever thread queued what in between. Any thread, the parameter's lock held or not; false,
  // nothing promised, where a block is refused.
  [[nodiscard]] bool promiseRoom(CAudioEventList& list, int events);
  // Hands a caller's list to the pending list in one hold of the spin lock, event by event as
  // `addEvent` queues a change; the caller keeps and releases its list. The room for all its
  // events is made before any is queued: where it is refused, none is, and the drop is logged.
  void attachEventList(CAudioEventList const* list);
  // The same for a list the caller owns and would delete next, whose promised places it gives
  // back: where nothing is pending and no other batch holds places, the list itself becomes the
  // pending list, which needs no block at all; otherwise its events take the places promised.
  // Gives back the list the caller deletes: its own, the empty pending list it took the place of,
  // or null.
  CAudioEventList* handOverEventList(CAudioEventList* list);
  // Any thread: the number of events pending for the audio thread (the collector's own record of
  // its bound, for tests and benchmarks).
  int getPendingCount();
  // Moves the pending list out under the spin lock; null when nothing is pending, or while a batch
  // holds places in it (`promiseRoom`). For a caller that may wait for the lock (the core's audio
  // thread takes the list by trying the lock, by the same rule).
  CAudioEventList* takePendingEvents();
  // Audio thread: holds the parameter mutex and the subscriber mutex until the chunk's
  // `CChunkGraphHold` ends when both can be had without waiting; false, holding neither, when
  // another thread has one. True at once while held, and on any other thread, which takes the
  // mutexes as it goes.
  [[nodiscard]] bool tryHoldGraph();
  // The graph's hold for one chunk, owned by the loop that plays the chunks: whatever in the chunk
  // takes the hold (a rebuild, a meter's switch) keeps it until this scope ends.
  class CChunkGraphHold {
  public:
    explicit CChunkGraphHold(CAudioParamCollector& collector) : m_collector(collector) {}
    ~CChunkGraphHold() {
      if (m_collector.GraphHeld)
        m_collector.dropGraphHold();
    }
    CChunkGraphHold(CChunkGraphHold const&) = delete;
    CChunkGraphHold& operator=(CChunkGraphHold const&) = delete;

  private:
    CAudioParamCollector& m_collector;
  };
  // Audio thread: distributes a taken list (`beginCycle`, then `handOut` from its head); null does
  // nothing at all. False where a hand-out was refused: the events from that one on reached no one.
  [[nodiscard]] bool distributeEvents(CAudioEventList* list);
  // Audio thread: hands out the events of a taken list from `first` on, in order, as
  // `distributeEvent` does each, and stops at the first whose hand-out is refused (a block).
  // That one's item, which waits with those behind it for the caller's next try in a later block
  // (nothing of it was handed to anyone); null once every event is out.
  [[nodiscard]] CAudioEventListItem* handOut(CAudioEventListItem* first);
  // Audio thread: closes the distribution cycle (the events handed out so far reach the
  // audio-side stores); `distributeEvents` does it first, a caller that hands out events of its
  // own with `distributeEvent` does it before the first of them in each chunk. An event whose
  // copy in a store is refused stays, with those behind it, for the next cycle to apply.
  void beginCycle();
  // Audio thread: hands one event (the caller keeps its own reference) to its parameter's
  // subscribers, as `distributeEvents` does with each event of a list. Its room is made first
  // (`reserveDistribution`): false, with the event handed to no one, where a block is refused.
  [[nodiscard]] bool distributeEvent(CAudioEvent* event);
  // Releases a taken list (audio thread, after distributing it): its events are dropped and the
  // empty list is kept as the next pending list, so that its items are not freed and taken again
  // every chunk (a list of more than 255 items has blocks beyond the pooled sizes).
  void releaseEventList(CAudioEventList* list);

  // Any thread, never waits: left for the main thread (see the class comment).
  void deferDefinition(CAudioParam* param, CAudioParamInfo const* info);
  void deferAnnouncement(CAudioParam* param);
  // Main thread: does what was left.
  void handleDeferred();
  // The thread that runs the graph: a filter it could not detach, owned by the collector from
  // then on; `detachReleasedFilters` detaches and deletes those whose sources it can have without
  // waiting (all of them where waiting is allowed).
  void releaseFilter(CAudioParamFilter* filter);
  void detachReleasedFilters();

  // Whether an event of this change reaches the subscription.
  static bool matches(CAudioParamSubscriber const& subscriber, CAudioParamChangeData const& change);

  // Fields, in this order. A parameter is among the touched ones exactly while its own `Cycle` is
  // this one; parameters start at 0, so the count starts at 1, and it moves on only at a cycle
  // that closes one with parameters touched.
  int32_t Cycle = 1;
  bool RegistriesEnabled = false;
  CAudioEnv* Env = nullptr;
  CAudioEventList* Pending = nullptr;
  CAudioEventList* Spare = nullptr; // under the spin lock: an empty list for the next pending list
  // Under the spin lock: the places in the pending list that the batches still open hold there
  // (`promiseRoom`); bounded by their records.
  int32_t Promised = 0;
  CSyncObject ParamSync; // lock order: Core/CSyncObject.h, 7
  CMap<CString, CAudioParam> Params;
  CMap<int, CArray<CAudioParamRegistry*, 32>> RegistriesByPrefix;
  CArray<CAudioParamRegistry*, 32> RegistryList;
  CSyncObject SubscriberSync; // lock order: Core/CSyncObject.h, 7
  CFreeItemList<CAudioParamSubscriber> SubscriberPool;
  CMap<CString, CParamNameRemap> Remaps;
  CArray<CAudioParam*, 48> Touched;
  std::atomic<bool> DeferredDue{false};
  CAudioParamFilter* ReleasedFilters = nullptr; // linked through NextReleased
  bool GraphHeld = false; // audio thread: see tryHoldGraph

private:
  friend class CAudioParam;

  void initParam(CAudioParam& param, CString const& name);
  void offerParam(CString const& name, CAudioParam* param);
  void updateRegLists();
  void addParamEvent(CAudioParam* param, CAudioEvent* event);
  // The work of `reserveDistribution`.
  bool makeRoom(CAudioParam* param, int events);
  // The work of `beginCycle` where parameters were touched.
  void closeCycle();
  void dropGraphHold();
  // Under the spin lock: the pending list, made (or taken from the spare) when there is none;
  // null when its block is refused.
  CAudioEventList* pendingList();
  // Under the spin lock: `attachEventList`; false where the room was refused.
  bool attachLocked(CAudioEventList const* list);
};

// A cycle that follows one where nothing was handed out (the usual block) has nothing to close:
// it costs one look at the touched list.
inline void CAudioParamCollector::beginCycle() {
  if (Touched.getCount() > 0)
    closeCycle();
}

// One batch of changes that reaches the audio thread at one chunk boundary. When the caller's
// context brings neither a batch list nor the immediate flag, the batch makes a list of its own,
// hands it to the collector in one piece when it ends and deletes it; otherwise its context is
// the caller's, unchanged. Lives on the stack of the thread that makes the changes.
class CAudioEventBatch {
public:
  CAudioEventBatch(CAudioParamCollector* collector, CAudioParamDist const& dist);
  ~CAudioEventBatch();
  CAudioEventBatch(CAudioEventBatch const&) = delete;
  CAudioEventBatch& operator=(CAudioEventBatch const&) = delete;

  // The context the batch's changes are made with.
  CAudioParamDist const& dist() const { return m_dist; }
  // Whether the batch hands a list of its own to the collector when it ends.
  bool handsOver() const { return m_own != nullptr; }

private:
  CAudioParamCollector* m_collector;
  CAudioEventList* m_own;
  CAudioParamDist m_dist;
};

} // namespace qel
