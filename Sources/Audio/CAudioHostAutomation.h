#pragma once
// Host automation on the audio thread, and what it leaves for the main thread.
//
// A host's audio thread has a deadline, so an automation point must reach the processes there
// without waiting for a parameter's mutex and without the system heap. At set-up (main thread,
// before processing) `CAudioHostAutomation` keeps, for every parameter that an external
// parameter exposes, a copy of its values that only the audio thread touches (the parameter's
// `AudioMirror`, kept current by the collector's distribution), and reserves the events for the
// largest block a host adapter can deliver. A point then becomes, on the audio thread: the change
// of the exposed element in that copy, one event from the reserved storage handed to the
// subscribed processes, and the changes that the source's filters derive from it on the audio
// thread (`CAudioParamFilter::runsOnAudioThread`), each one event as well. Nothing there locks,
// allocates, or tells a listener.
//
// Everything else that a host value changes (the parameter's own values, listeners, the editor,
// the host's copy of the value, filters that only run on the main thread) happens on the main
// thread afterwards: the audio thread posts the point to `CAudioNoticeQueue`, and the core's
// `handleAudioNotices` applies it there without queuing it for the processes a second time. The
// queue keeps the latest value per external parameter, so it never overflows and the value the
// host and the editor see last is the value applied last.
//
// A host value can be newer than changes that still wait for the audio thread: a block that found
// the pending list's lock busy (`CAudioWrapper::takeEvents`) plays its points at once, but the
// main thread's changes queued before them (a value, a program, a state) reach the processes
// only at a later block. Each such point is therefore held back as well (`holdBack`): the latest
// value per external parameter, with the number of the parameter's last main-thread change made
// before it. The block that takes the list hands the waiting changes out first and then applies
// the held values again (`applyHeldBack`), except where a change the main thread made after the
// point has come with the list: that one is newer and stays. A block whose changes wait because
// their hand-out was refused (`CAudioWrapper::takeEvents`) holds its points back the same way,
// until every change that waited is out. So what plays, and what the host
// reads back, is what was sent last, whatever the lock did. The held values live in storage
// reserved by `setup`, one slot per external parameter.
//
// Refused without harm: indices outside the list, parameters without converter or description,
// and changes wider than an event's inline room; such a point (or one met while the reserved
// events are all out, or whose place in a process's list the pooled allocator refuses) is applied
// by the main thread in the ordinary way, and reaches the processes a little later. The main
// thread is told that a point plays only once every process it reaches has it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CArray.h"

namespace qel {

class CAudioExtParam;
class CAudioExtParamList;
class CAudioParam;
class CAudioParamCollector;

// A lock-free queue from one producer thread (the audio thread) to one consumer (the main
// thread) over a fixed set of slots, each queued at most once at a time with its latest value.
// Posting never waits and never fails: a slot already queued only takes the new value.
class CAudioNoticeQueue {
public:
  CAudioNoticeQueue() = default;
  CAudioNoticeQueue(CAudioNoticeQueue const&) = delete;
  CAudioNoticeQueue& operator=(CAudioNoticeQueue const&) = delete;

  // Main thread, while nothing posts: `slots` slots, none queued.
  void reserve(int slots);
  int getSlotCount() const { return Count; }

  // Producer: queues the slot with this value and stamp (a slot outside the set is ignored).
  void post(int slot, double value, uint32_t stamp = 0);
  // Consumer: the slot queued first and its latest value and stamp; false when none is queued.
  // The slot's mark is cleared before its value is read, so a value posted meanwhile queues it
  // again.
  bool take(int& slot, double& value, uint32_t& stamp);

private:
  std::unique_ptr<std::atomic<double>[]> Values;
  std::unique_ptr<std::atomic<uint32_t>[]> Stamps;
  std::unique_ptr<std::atomic<bool>[]> Queued;
  std::unique_ptr<int32_t[]> Ring;
  int32_t Count = 0;
  std::atomic<uint64_t> Head{0}; // written by the producer
  std::atomic<uint64_t> Tail{0}; // written by the consumer
};

class CAudioHostAutomation : private CAudioParamDerivedSink {
public:
  // What `take` reports, besides the external parameters (slots 0 to count - 1 for points the
  // audio thread applied, count to 2 count - 1 for points left to the main thread).
  enum ENotice { kNoticeChannels = 0, kNoticeLatency = 1, kNoticeOffline = 2, kNoticeCount = 3 };

  // The notices have their slots from the start (a core that was never set up still posts them).
  CAudioHostAutomation() { Queue.reserve(kNoticeCount); }
  // Takes the copies back from their parameters (when those are still there).
  ~CAudioHostAutomation() override;
  CAudioHostAutomation(CAudioHostAutomation const&) = delete;
  CAudioHostAutomation& operator=(CAudioHostAutomation const&) = delete;

  // Main thread, before processing: binds the list's parameters and reserves events for
  // `eventsPerBlock` points in flight.
  void setup(CAudioExtParamList* list, CAudioParamCollector* collector, int eventsPerBlock);
  // Main thread, while nothing processes: gives every exposed parameter that has its description
  // by now (the processes that define them are made by the first run of the graph) its copy.
  // Points of a parameter without one are left to the main thread.
  void bindMirrors();
  // Detaches the copies from their parameters (before the parameters go).
  void detach();

  // Audio thread: one host value of external parameter `index` (0 to 1).
  void apply(int index, double value);
  // Audio thread: whether the changes queued before this block's points wait for a later block;
  // while they do, `apply` also keeps each point to apply it again after them (see the class
  // comment), a later point of the same parameter replacing it.
  void holdBack(bool waiting) { HoldingBack = waiting; }
  // Audio thread, as waiting changes are handed out (the items from `first` up to `end`, null for
  // the list's end): a point held back whose element one of them, made after the point, touches is
  // older than that change and is not applied again.
  void overtakenBy(CAudioEventListItem const* first, CAudioEventListItem const* end);
  // Audio thread, once every waiting change is handed out: applies the points held back, in the
  // order their parameters were first held, but none that a change overtook.
  void applyHeldBack();
  bool hasHeldBack() const { return HeldCount > 0; }
  // Audio thread: a notice for the main thread.
  void post(ENotice notice, double value = 0.0) { Queue.post(2 * TargetCount + notice, value); }

  // Main thread: the next thing to do; false when nothing is queued. For a point, `index` is the
  // external parameter, `derived` whether the audio thread applied it (else the main thread
  // queues it for the processes) and `seen` the number of the parameter's last main-thread change
  // that the audio thread had received when it took the point (`CAudioParam::MainChangeCount`);
  // for a notice, `index` is -1 - the notice.
  bool take(int& index, double& value, bool& derived, uint32_t& seen);

  CAudioExtParam* getExtParam(int index) const {
    return index >= 0 && index < TargetCount ? Targets[index].Ext : nullptr;
  }
  CAudioEventPool& getPool() { return Pool; }

private:
  struct CTarget {
    CAudioExtParam* Ext = nullptr;
    CAudioParam* Param = nullptr;
    CAudioParamStorage* Mirror = nullptr; // the parameter's audio-side copy, or null
  };

  void derived(CAudioParam* destination, CAudioParamChangeData const& change) override;
  // `apply` for a point newer than the main thread's change numbered `seen` and older than the rest.
  // A point applied again (`again`) is handed out and derives even where its element holds its
  // value: the changes that waited may have replaced what it derived (a destination's change made
  // from the source's older values, handed out after the source's own change).
  void applyAfter(int index, double value, uint32_t seen, bool again = false);
  // Hands one change to the processes as an event; false when no event could be had.
  [[nodiscard]] bool hand(CAudioParam* param, CAudioParamChangeData const& change);

  CAudioParamCollector* Collector = nullptr;
  CStructArray<CTarget, 32> Targets;
  int32_t TargetCount = 0;
  CArray<CAudioParamStorage*, 32> Mirrors; // owned
  CAudioEventPool Pool;
  CAudioNoticeQueue Queue;
  // The derived changes handed out for the point being applied (filters of stacked processes
  // derive the same change once each).
  struct CDerived {
    CAudioParam* Param;
    int32_t Group;
    double Value;
  };
  // The points held back: per external parameter, and the parameters in the order first held.
  struct CHeld {
    double Value = 0.0;
    uint32_t MadeAfter = 0; // the parameter's `MainChangeCount` when the point came
    bool Due = false;
    bool Overtaken = false; // a change handed out since was made after it (`overtakenBy`)
  };
  std::unique_ptr<CHeld[]> Held;
  std::unique_ptr<int32_t[]> HeldOrder;
  int32_t HeldCount = 0;
  bool HoldingBack = false;
  CDerived DerivedNow[CAudioParamFilter::kMaxParams * 4];
  int32_t DerivedCount = 0;
  bool DerivedLost = false;
};

} // namespace qel
