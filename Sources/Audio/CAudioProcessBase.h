#pragma once
// The base of every run-time node of an instance's audio graph, and the records that carry audio
// between the nodes.
//
// Audio moves in sample blocks from a block manager, each with a count of its holders; a block is
// never copied to pass it on. A process receives audio on input ports, found by an integer
// identifier (port 0 always exists). A port is fed by port data objects, one for each edge of the
// graph: the producer stores one block per channel into the edge's channel records every chunk and
// the consuming port reads them. A leaf process (one that makes its own blocks) serves each of its
// downlinks with one port data object that lives in the target's port; a composite has no blocks of
// its own and hands its downlinks to its child outputs, or, with none, routes its main input
// straight to the targets. An input route hands the blocks of one of this process's ports, by
// reference, into a port data object of another process's port.
//
// Every change of an edge (made, deleted, configured differently) counts up the consuming process's
// `configSerial`; its next input acquisition then rebuilds the port layouts, reconfigures its routes
// (which counts up their targets' serials in turn), lines up the inputs' latencies with latency
// delayers built on the delay line, and runs `update` with every parameter flagged as changed.
// Acquisition serves each channel slot by its single source's block (by reference) or by a new
// block that folds the sources of the slot by the definition's combination mode (sum, average,
// maximum); at the end of `process` every process releases what it acquired (`closeInputData`).
//
// Limits that follow from the fixed records, which the operations enforce: a port has 16 channel
// slots (channel numbers 0 to 15); a port data object has 32 channel records and its lookup by
// channel word 32 entries, so a layout's channel words lie in 0 to 31 (output indices 0 and 1) and
// hold at most 32 entries: `initConfig` refuses any other layout and leaves the edge as it was. A
// process serves at most 16 downlinks; `attachDownlink` refuses a seventeenth.
//
// Ownership: a process owns its ports, a port its source port data objects (also those that another
// process made and fills), a port data object its delayers. Child outputs, downlink and route
// targets are plain pointers that the composite owning the processes keeps valid; a process is
// disconnected before it is destroyed, and a disconnected process refuses to acquire input again.
//
// Parameters: a process reads its parameters from private value stores that it owns, subscribed to
// the instance's parameters in the collector (or, for a parameter that its definition keeps local,
// filled once from the definition). The collector's distribution queues each change as an event in
// the process's event list and sets `eventsPending`; the next acquisition applies the events to
// the stores, ORs the changed groups into the callers' flag words, runs `update` and clears the
// words. The same step counts down timers in seconds of audio.
//
// Threads: everything here runs on the instance's audio thread, or on the thread that builds or
// tears down the graph while it is not processed; there are no locks of its own. A process that
// makes or destroys processes on the audio thread does so only under the graph's hold (`mayBuild`):
// the parameter look-ups and subscriptions of the processes made then never wait. Records come from
// the pooled allocator; once a process is configured its chunks take memory only from its block
// manager's free lists.

#include <cstdint>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioEvent.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CDCDAWContext.h"
#include "Audio/CDSPBlockManager.h"
#include "Audio/CDSPModDelay.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CIncrementalBuffer.h"
#include "Core/CLinkedListTail.h"
#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

namespace qel {

class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioProcessDefBase;
struct CAudioParamSubscriber;

// One channel record. In a layout handed to `initConfig`, `channel` is the channel word: bits 0 to
// 3 the channel number, the bits above the producer's output index. In a port data object's record
// it is the channel number alone and `extra` the output index; in a port slot `extra` counts the
// slot's sources and `channel` is -1 while the slot is not in use.
struct CAudioBlock {
  int32_t channel = 0;
  int32_t group = 0;
  int32_t latency = 0;
  int32_t extra = 0;
  CAudioBlock* nextCombined = nullptr; // port slots only: the next slot of the combination list
  double* data = nullptr;              // the block of the current chunk, or null
};

// Delays one channel record of a source edge so that it arrives at the process's input latency.
class CAudioProcessPortDataDelayer : public CCheckedObject {
public:
  CAudioProcessPortDataDelayer() = default;
  // Destroying the line releases the blocks of its ring.
  ~CAudioProcessPortDataDelayer() override = default;

  int32_t channel = 0;
  int32_t group = 0;
  CAudioBlock* record = nullptr;
  CDSPModDelay delayLine;
};

// One edge of the graph: what a producer hands to one port of a consumer every chunk.
class CAudioProcessPortData : public CCheckedObject {
public:
  static constexpr int kMaxChannels = 32;

  CAudioProcessPortData() = default;
  // Destroys the delayers (their lines release their ring blocks); the blocks named in the channel
  // records belong to the chunk and are not released here.
  ~CAudioProcessPortData() override = default;

  // Configures the edge for a layout of `count` channel records. When the rate and every record
  // already match, nothing changes; otherwise the consumer's serial counts up by one, the records
  // take the layout (channel number, output index, group, latency) and the lookup entry of each
  // channel word points at its record; records beyond the count and lookup entries that no layout
  // entry names keep what they held, and no `data` field is touched. A layout with more than 32
  // entries, a negative count or a channel word outside 0 to 31 is refused: false, nothing changed.
  bool initConfig(double rate, CAudioBlock const* layout, int count);

  int32_t outputIndex = 0;
  int32_t* configSerial = nullptr;
  double sampleRate = 1.0;
  int32_t channelCount = 0;
  CAudioBlock channels[kMaxChannels];
  CAudioBlock* byChannel[kMaxChannels] = {};
  int32_t sampleCount = 0;
  CInitArray<CPtrKeeper<CAudioProcessPortDataDelayer*>, 32> delayers;
};

class CAudioProcessBase : public CCheckedObject {
public:
  static constexpr int kMaxSlots = 16;
  static constexpr int kMaxDownlinks = 16;
  static constexpr int kMaxOutputs = 32;

  struct CInputRoute {
    CAudioProcessBase* target = nullptr;
    int32_t targetPort = 0;
    CAudioProcessPortData* data = nullptr; // lives in the target's port
    bool parked = false;                   // see parkDownlink
  };

  struct CInputPort {
    CInputPort();

    int32_t id = 0;
    CStructArray<CAudioProcessPortData, 32> sources;
    CArray<CInputRoute, 48> routes;
    CAudioBlock const* slotData[kMaxSlots] = {};
    CAudioBlock slots[kMaxSlots];
    int32_t channelCount = 0;
    int32_t layoutChanges = 0;
  };

  struct COutProcess {
    CAudioProcessBase* process = nullptr;
    int32_t port = 0;
    int32_t outputIndex = 0;
    bool operator==(COutProcess const& o) const { return process == o.process && port == o.port && outputIndex == o.outputIndex; }
  };

  struct CInputRouteDataObj {
    CAudioProcessPortData* data = nullptr;
    CAudioBlock const* const* slotData = nullptr;
    int32_t channelCount = 0;
  };

  // A further flag word of a parameter allocated more than once.
  struct CRegParamFlag : CCheckedObject {
    int* flags = nullptr;
    CPtrKeeper<CRegParamFlag*> next;
  };

  // One parameter that the process allocated.
  struct CRegParam {
    CAudioParamStorageP storage;
    int* flags = nullptr;
    CPtrKeeper<CRegParamFlag*> extraFlags;
  };

  // A timer in seconds of audio that sets `*done` when it has run out.
  struct CInternalEvent {
    double secondsLeft = 0.0;
    bool* done = nullptr;
    CInternalEvent* next = nullptr;
  };

  CAudioProcessBase();
  ~CAudioProcessBase() override;
  CAudioProcessBase(CAudioProcessBase const&) = delete;
  CAudioProcessBase& operator=(CAudioProcessBase const&) = delete;

  // Derived processes read their definition here; 0 or an error handle.
  virtual long init();
  // Empties the lines of the latency delayers; derived processes call it first.
  virtual void clear();
  // Runs in every chunk in which events were pending or the input configuration changed.
  virtual void update();
  virtual void process();
  // Detaches the process from every other process; it is destroyed next and never processed again.
  virtual void disconnect();
  // Derived processes allocate their parameters here.
  virtual void regParam0();
  // The composite idles a process whose definition is idled by bypass (a meter nobody looks at)
  // and wakes it again, on the thread that processes the graph, before the process's next chunk;
  // it may be told its current state again. An idle process keeps its links and configuration,
  // but every edge into it is parked (`parkDownlink`) and the composite does not run it. Derived
  // processes that wake with work to do call this one, which keeps `idle`.
  virtual void setIdle(bool idle);
  // Between rebuilds an idle process wakes in two chunks: in the first it is told to make ready
  // here while it still idles (work of waking that reads memory cold since it went idle: a meter
  // starts its frames, which brings its modules into the caches), in the next its edges are served
  // again and `setIdle(false)` wakes it. Nothing by default.
  virtual void prepareWake() {}
  // Set-up thread, while nothing processes: makes ahead what the process would otherwise make on
  // the audio thread in the first chunks after a start, for as many as `channels` channels of its
  // input (a terminal's spare modules, a composite's or a stack's for the processes they hold).
  // Nothing by default.
  virtual void prepareAhead(int channels) { (void)channels; }

  // --- ports
  // The port with that identifier; a new empty port appended when there is none.
  CInputPort* getInputPort(int id);
  // The port with that identifier, or null.
  CInputPort* findInputPort(int id) const;
  void updatePortDataObjsList();
  // The address of the slot-data entry of the slot of the port with that channel number and group,
  // or null.
  void findDataPtr(CAudioBlock const**& found, int portId, int channel, int group);

  // --- routes, downlinks and child outputs
  void addInputRoute(int portId, CAudioProcessBase* target, int targetPort);
  void removeInputRoute(int portId, CAudioProcessBase* target, int targetPort);
  // False, and nothing changed, when the process already serves kMaxDownlinks downlinks. A refused
  // block throws std::bad_alloc, the process, its children and the target as they were.
  bool attachDownlink(CAudioProcessBase* target, int port, int outputIndex);
  void detachDownlink(CAudioProcessBase* target, int port, int outputIndex);
  void attachChildOutput(CAudioProcessBase* child);
  void detachChildOutput(CAudioProcessBase* child);
  // Parks a downlink (`park` true) or serves it again; nothing for a downlink the process does
  // not have. A parked downlink keeps its edge, configured, in the target's port, but the chunks
  // hand it nothing and cost nothing for it: the served downlinks come first in `downlinks` and
  // `downlinkData`, `downlinkCount` counts them, the parked ones follow. Its target must neither
  // read nor close that edge until it is served again (an idle process, see `setIdle`). Serving
  // it again configures the edge for the current output first. A composite parks the downlink in
  // its child outputs, or the input route that serves it.
  void parkDownlink(CAudioProcessBase* target, int port, int outputIndex, bool park);
  // The same for the route of port `portId` into the target's port, which chunks then skip.
  void parkInputRoute(int portId, CAudioProcessBase* target, int targetPort, bool park);
  // A leaf's output configuration (rate, layout, channel count) to the edges of all its
  // downlinks, the parked ones too: an idle target is configured while it idles.
  void configureDownlinks();
  void updateInputRouteDataObjs();
  bool isDisconnected() const { return disconnected; }

  // --- input acquisition
  // Serves every port slot with its block for this chunk; false (nothing touched) for a
  // disconnected process, whose `process` must then do nothing more. A steady input (no waiting
  // configuration or event, no latency delayers or combined channels) stays inline: its slots
  // already name the edges' records, so only the routes are served.
  bool acquireInputData() {
    if (configSerial > 0 || eventsPending || !inputSteady || disconnected)
      return acquireInputDataLong();
    CAudioProcessPortData const* const first = portDataList[0];
    sampleCount = first != nullptr ? first->sampleCount : 0;
    if (routeDataObjs[0].data != nullptr)
      passToRoutes();
    return true;
  }
  bool updateInputConfig();
  // The part of the acquisition that reads no block: a waiting configuration and the events
  // (with `update`). An idle process, whose edges are parked, takes only this.
  void applyInputChanges();
  void closeInputData();
  // Closes the input by handing its references over instead of giving them back: each input
  // record's block goes to `to` (at most `capacity`, `count` of them) and the caller gives each
  // back when it is done, so the blocks outlive an edge that goes before then. Only while the
  // input has the shape of its last configuration and no combined channels; otherwise false,
  // nothing changed, and the caller closes the input as usual.
  bool takeInputReferences(dspblk* to, int capacity, int& count);

  // --- latency delayers
  void updateDelayers(bool rebuild);
  void processDelayer(CAudioProcessPortDataDelayer& delayer);

  // --- the steady hand-on
  // One record of the input and the record of the downlink's edge that its block goes to.
  struct CPassOn {
    CAudioBlock* from = nullptr;
    CAudioBlock* to = nullptr;
  };
  // A process whose output, while nothing changes, is its input handed on record for record (a
  // gain at unity, a bypass that passes, a coder that is off, a router at identity) names the
  // pairs once with `setPassOn`; then each chunk without a waiting configuration or event moves
  // every input block, by its reference, into each downlink's record (one more reference for each
  // further downlink) and returns true, with no acquisition, work or closing: what those would
  // have done, block for block. Any chunk that acquires by the long way, and any change of the
  // edges or downlinks, drops the pairs.
  // Room for the pairs of every downlink together and for the edges, small enough that a process
  // still comes from the pooled allocator's size classes.
  static constexpr int kMaxPassOnPairs = 16;
  static constexpr int kMaxPassOnDownlinks = 4;
  static constexpr int kMaxPassOnEdges = 4;
  bool passOnSteady() {
    if (passOnCount < 0 || configSerial > 0 || eventsPending)
      return false;
    int const n = portDataList[0]->sampleCount;
    sampleCount = n;
    if (!passOnPlain) {
      passOnSpread(n);
      return true;
    }
    for (CPassOn const* p = passOn, *end = passOn + passOnCount; p != end; ++p) {
      p->to->data = p->from->data;
      p->from->data = nullptr;
    }
    passOnEdges[0]->sampleCount = n;
    return true;
  }
  // Takes `count` pairs for each downlink, downlink by downlink (the same input records in the
  // same order for each), when they serve the input exactly as the long way would: at most
  // kMaxPassOnDownlinks downlinks, no routes, latency delayers or combined channels, and every
  // record of the input in at most one pair of each downlink; otherwise keeps none. The records
  // that no pair names are read by nothing in that state: each steady chunk gives their blocks
  // back, as closing the input would. Call it at the end of a chunk that the process served the
  // long way while it was in the steady state that the pairs describe.
  void setPassOn(CPassOn const* pairs, int count);
  // The same for a process that hands its input to edges of its own making (a composite's input
  // routes, a stack's first levels): one pair per input record into the given edges, with no
  // fan-out. `fromRoutes` says the pairs are the input routes themselves; otherwise the input may
  // have no route.
  void setPassOn(CPassOn const* pairs, int count, CAudioProcessPortData* const* edges, int edgeCount, bool fromRoutes);
  void dropPassOn() {
    passOnCount = -1;
    passOnTried = false;
  }
  // Runs the process for a chunk, as its owner's loop does: one whose `process` is nothing but the
  // steady hand-on while that holds (`passOnIsWhole`) takes it here, without the call.
  void run() {
    if (passOnIsWhole && (passOnHold == nullptr || *passOnHold == 0) && passOnSteady())
      return;
    process();
  }
  // Whether pairs were offered since the last drop: a process offers them once per change.
  bool wasPassOnOffered() const { return passOnTried; }
  // Whether the next chunk without a waiting configuration or event takes the steady hand-on.
  bool isPassingOn() const { return passOnCount >= 0; }

  // --- parameters and events
  // Binds the allocation to a value store of the process (see the source for the rules) and sets
  // `storage` to it; leaves `storage` as it was when the process has no room for another local
  // parameter.
  void allocateParam(CAudioParamAllocDef const* alloc, CAudioParamStorageP*& storage, int* flags);
  // The same for the definition's allocation with that "index"; nothing when it has none.
  void allocateParam(int index, CAudioParamStorageP*& storage, int* flags);
  // Subscribes a store that the caller owns to the parameter that the name resolves to; its events
  // stay in the event list for the caller's `update` while the process has no allocated parameter.
  void attachParamByName(CString const& paramName, CAudioParamStorageP& storage, bool allGroups, bool allElements);
  // Creates, initialises and attaches one filter of the definition; 0 or an error handle. On the
  // audio thread (`isRealtimeThread`) a filter whose parameters another thread holds is kept
  // pending and attached by a later `processEvents`; one that cannot be detached when the process
  // goes is handed to the collector, which detaches it at a later host block.
  long createParamFilter(CAudioParamFilterDef const* def, CString const& nameSuffix);
  void addParamNameRemapping(CString const& from, CString const& to);
  void processEvents();
  // Whether the process may make or destroy processes now, in its `update`: always, but on the
  // audio thread only under the graph's hold (`CAudioParamCollector::tryHoldGraph`), which it
  // tries here; without it the update leaves that work for a later chunk.
  bool mayBuild();
  void clearIntEvents();
  // Appends a timer of the given seconds of audio; false when the storage of timers is full or its
  // growth is refused.
  [[nodiscard]] bool addIntEvent(double seconds, bool* done);

  // Fields (see the class comment).
  bool isLeaf = true;
  CDCDAWContext* context = nullptr;
  CDSPBlockManager* blockManager = nullptr;
  CString const* name = nullptr;
  CAudioProcessDefBase const* definition = nullptr;
  CAudioProcessEnv* env = nullptr;
  int32_t groupIndex = 0;
  int32_t elementIndex = 0;
  CAudioEventList eventList;
  CStructArray<CInputPort, 32> ports;
  CInputPort* mainPort = nullptr;
  double inputSampleRate = 1.0;
  int32_t inputLatency = 0;
  bool configChanged = false;
  int32_t sampleCount = 0;
  CArray<CAudioProcessBase*, 32> childOutputs;
  CAudioProcessPortData* downlinkData[kMaxDownlinks] = {};
  CArray<COutProcess, 32> downlinks;
  int32_t downlinkCount = 0;  // served downlinks; the parked ones follow them
  int32_t parkedDownlinks = 0;
  int32_t extraDownlinkRefs = 0;
  double outputSampleRate = 44100.0;
  CAudioBlock outputLayout[kMaxOutputs];
  int32_t outputChannelCount = 0;
  int32_t configSerial = 1;
  CBuffer<CAudioProcessPortData*, 48, CQelMemAllocator> portDataList;
  CBuffer<CAudioBlock*, 48, CQelMemAllocator> comboSources;
  int32_t comboSourceCount = 0;
  CAudioBlock* comboList = nullptr;
  CBuffer<CInputRouteDataObj, 48, CQelMemAllocator> routeDataObjs;
  CBuffer<CAudioProcessPortDataDelayer*, 48, CQelMemAllocator> delayers;
  CArray<CAudioParamSubscriber*, 32> subscriptions;
  CStructArray<CString, 32> remapNames;
  CInitArray<CPtrKeeper<CAudioParamFilter*>, 32> filters;
  CMap<void*, CRegParam> regParams;
  bool paramsChanged = false;
  bool eventsPending = false;
  // Set during `update` by a process that has work left for its next chunk: that chunk updates it
  // again, events or not.
  bool updateAgain = false;
  // Filters made on the audio thread that wait to be attached (see createParamFilter).
  bool filtersPending = false;
  // Set by processes whose `process` does nothing else when the steady hand-on serves the chunk.
  bool passOnIsWhole = false;
  // A word that keeps such a process off the hand-on in `run` while it is not 0: an output
  // router's fade reads the channels that the input router is taking away.
  uint32_t const* passOnHold = nullptr;
  // Set by processes that close their input as soon as it is acquired and read none of its slots
  // (composites): the last route of a port then takes over the reference that the slot's record
  // holds instead of adding one that the closing would give back at once.
  bool routesTakeInput = false;
  CLinkedListTail<CInternalEvent, CIncrementalBuffer<CInternalEvent, 5, 32> > internalEvents;
  CIncrementalBuffer<int, 4, 16> flagWords;
  // Input configurations so far (`updateInputConfig`), for tests and profiles.
  int32_t inputConfigurations = 0;
  // See setIdle.
  bool idle = false;

private:
  // Every flag word of every registered parameter set to the value.
  void setParamFlags(int value);
  void applyParamEvents();
  void attachPendingFilters();
  // Room in the lists that name the edges (`portDataList`, `closeRecords`) for `extra` edges more.
  void reserveEdgeLists(int extra);
  // Steps M1 to M3: a new edge in the target's port, feeding the target; a refusal throws
  // std::bad_alloc with the target as it was.
  static CAudioProcessPortData* makePortData(CAudioProcessBase* target, int targetPort, int outputIndex);
  // Steps D1 to D3: deletes the edge from the target's port, if it is there.
  static void deletePortData(CAudioProcessBase* target, int targetPort, CAudioProcessPortData* data);
  void foldComboSlot(CAudioBlock& slot, CAudioBlock* const* sources, int n);
  // Step A5: the ports' blocks to the input routes, by reference.
  void passToRoutes();
  // `acquireInputData` for an input that is not steady, or a disconnected process.
  bool acquireInputDataLong();

  // The steady hand-on with more than one downlink or edge, or with blocks to give back.
  void passOnSpread(int sampleCount);
  void takePassOn(CPassOn const* pairs, int count, int links, CAudioProcessPortData* const* edges, int edgeCount,
                  bool fromRoutes);
  // Rebuilds `closeRecords` from the edges as they are now.
  void updateCloseRecords();
  // Trades the places of two downlinks and their edges.
  void swapDownlinks(int a, int b);

  bool disconnected = false;
  // Every channel record of every edge, closed by a null entry, as the last configuration left
  // them: closing the input walks this one list while it is valid, that is while no edge came or
  // went since (`updatePortDataObjsList` clears the flag) and no configuration waits (an edge whose
  // record count changed counts up `configSerial`); otherwise it walks the edges themselves.
  CBuffer<CAudioBlock*, 48, CQelMemAllocator> closeRecords;
  bool closeRecordsValid = false;
  CPassOn passOn[kMaxPassOnPairs];
  int32_t passOnCount = -1;
  int32_t passOnDownlinks = 0;
  // The pairs end at passOnCount * passOnDownlinks; from there to here the records whose blocks
  // each steady chunk gives back.
  int32_t passOnReleaseEnd = 0;
  // One downlink or edge and nothing to give back: each pair only moves a block.
  bool passOnPlain = false;
  // The edges whose sample count each steady chunk sets.
  CAudioProcessPortData* passOnEdges[kMaxPassOnEdges] = {};
  int32_t passOnEdgeCount = 0;
  bool passOnTried = false;
  // Set by each configuration when the input has neither latency delayers nor combined channels:
  // a chunk without a pending configuration or event then only hands blocks on to the routes.
  bool inputSteady = false;
};

} // namespace qel
