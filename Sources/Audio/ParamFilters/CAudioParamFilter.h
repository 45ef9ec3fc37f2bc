#pragma once
// Parameter filters keep destination parameters derived from source parameters: whenever a
// source changes, the filter computes the destinations' values and applies them as ordinary
// changes (never captured for undo: undoing the source runs the filter again). A process creates
// one filter per filter definition ("src" and "dst": parameter names separated by commas, empty
// parts dropped), resolves the names to full names, initialises the filter with them, attaches
// it and owns it for its lifetime.
//
// A filter runs on the thread of the change that triggers it, inside the source parameter's lock.
// It takes its locks sources first, then destinations, each list in order, and releases the
// destinations first; the triggering source's held lock is adopted, not taken twice. A filter
// whose parameters are not all defined does nothing. At most 9 sources and 9 destinations.
//
// Where nothing may wait (a process made or destroyed on the audio thread, `isRealtimeThread`) a
// filter is attached and detached only when every lock it needs can be had at once without
// waiting (`tryAttach`, `tryDetach`); its owner keeps it pending and tries again. The first pass
// of such an attachment is quiet (see CAudioParamDist::IsQuiet): the processes get the derived
// values at once, the listeners on the main thread.

#include <atomic>

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamInfo;

class CAudioParamFilterDef : public CObject {
public:
  ~CAudioParamFilterDef() override = default;

  // Object initialisation, then "src" and "dst" (both required).
  long init() override;
  // A new filter of the matching class, not initialised; the caller owns it.
  virtual CAudioParamFilter* createParamFilter() const = 0;

  CStructArray<CString, 32> SrcNames;
  CStructArray<CString, 32> DstNames;
};

// Receives the destination changes that a filter derives on the audio thread.
class CAudioParamDerivedSink {
public:
  virtual ~CAudioParamDerivedSink() = default;
  virtual void derived(CAudioParam* destination, CAudioParamChangeData const& change) = 0;
};

class CAudioParamFilter : public CCheckedObject {
public:
  static constexpr int kMaxParams = 9;

  // One locked parameter during a filter run.
  class CAudioParamAcquirer {
  public:
    // Adopts the held lock when it is this parameter's, otherwise locks the parameter; whether its
    // value store is defined.
    bool acquire(CAudioParam* param, CAudioParamSync* held);
    void release() { Sync.release(); }

    CAudioParam* Param = nullptr;
    CAudioParamInfo const* Info = nullptr;
    CAudioParamStorage* Storage = nullptr;
    CAudioParamSync Sync;
  };

  CAudioParamFilter() = default;
  // Detaches from every source when attached.
  ~CAudioParamFilter() override;

  virtual long init(CAudioParamFilterDef const* def, CAudioParamCollector* collector,
                    CStructArray<CString, 32> const& srcNames, CStructArray<CString, 32> const& dstNames);
  virtual int getReqSrcParamCount() const = 0;
  virtual int getReqDstParamCount() const = 0;
  // The base version filters element by element through getDstValues.
  virtual void onChange(CAudioParamAcquirer* srcs, CAudioParamAcquirer* dsts, CAudioParamChangeData const& change,
                        CAudioParamDist const& dist);
  // Writes the destination values of one element; the number written. The base writes none.
  virtual int getDstValues(CAudioParamAcquirer* srcs, int group, int element, double* out);

  // Whether `deriveOnAudioThread` stands for this filter when host automation changes a source on
  // the audio thread. A filter that says no runs on the main thread when the change gets there,
  // and what it derives reaches the audio thread as ordinary events.
  virtual bool runsOnAudioThread() const { return false; }
  // Audio thread, without lock or heap: the destination changes of one change of a single
  // source, computed from `source` (the audio thread's current values of that source, the change
  // already applied), handed to the sink. The destination layouts are read from the parameters,
  // which are defined before processing starts.
  virtual void deriveOnAudioThread(CAudioParamStorage const& source, CAudioParamChangeData const& change,
                                   CAudioParamDerivedSink& sink);

  // Registers the filter with each source, which runs it once over the source's current state.
  void attach();
  // The same where nothing may wait: when every source's and destination's lock can be had
  // without waiting, attaches as `attach` does, with a quiet first pass; otherwise takes nothing,
  // changes nothing and says false. True for a filter already attached.
  [[nodiscard]] bool tryAttach();
  // Detaches from every source when all their locks can be had without waiting; false, still
  // attached, otherwise. True for a filter not attached.
  [[nodiscard]] bool tryDetach();
  // Runs the filter for one change of a source whose lock the caller holds. Where a derived change
  // is dropped for want of memory, the source has changed already: the filter is marked to derive
  // again from the sources' current values (`rederive`), so that what plays follows what the
  // source holds once a block can be had.
  void filterChange(CAudioParamSync* held, CAudioParamChangeData const& change, CAudioParamDist const& dist);
  // Main thread, with no parameter's lock held: derives every destination again from the sources'
  // current values when a derived change was dropped since the last time
  // (`CAudioParamCollector::handleDeferred` calls it).
  void rederiveIfDue();

  // Fields, in this order.
  std::atomic<bool> RederiveDue{false};
  bool Attached = false;
  CAudioParamFilterDef const* Def = nullptr;
  CAudioParamCollector* Collector = nullptr;
  CArray<CAudioParam*, 72> Sources;
  CArray<CAudioParam*, 72> Destinations;
  // The link of the collector's list of released filters (CAudioParamCollector::releaseFilter).
  CAudioParamFilter* NextReleased = nullptr;

private:
  void markRederive();

protected:
  // Writes one value as the whole of destination group `group` (first element 0, one element,
  // end of group), with the source change's originator and data map, under the destination's lock.
  static void writeSingle(CAudioParamAcquirer& dst, int group, double value, CAudioParamChangeData const& change,
                          CAudioParamDist const& dist);
};

} // namespace qel
