#pragma once
// The plug-in core: one object per plug-in instance. `init` builds the instance's object tree
// from the template that "shared::audio" names in "plugin-tag", finds the instance's services in
// it (audio environment, collectors, interface base, external parameters, MIDI controller table,
// master registry), reads the plug-in's identity from "shared::project" and creates the two top
// processes "plugin.modMain" and "plugin.modOutput" from their definitions. The core then holds
// what the host-format adapter, the audio thread and the parameter side share about the instance:
// channel counts and sample formats, the queued host events, the latency handshake.
//
// The core knows no host format: an adapter derives from it and supplies the operations that
// reach the host (automation values, edit gestures, program display).
//
// Audio thread (`addExtEventAutomation`, `setInputFormat`, `setOutputFormat`, `performProcess`):
// a host block of any length is cut into chunks of at most 512 samples (at most the set-up's
// longest block, `setMaxBlockSize`) that also end where the next queued event lies; the events
// due are applied at the start of their chunk, in offset order, events of equal offset in the
// order they were queued (the queue is merged from its sorted runs: a host delivers each
// parameter's points in order). Input of 32- or 64-bit samples, one buffer per
// channel or one interleaved buffer, becomes 64-bit blocks from the instance's block manager; a
// null buffer reads as silence and a null output buffer is not written. Nothing on this path
// reports an error, waits for a lock or calls the system heap once the block pools have reached
// their working size. The locks it shares with other threads it only tries: the audio
// environment's spin lock once per host block (while it is busy the pending events and the
// meters' attachments wait in their places for the next block, and the host's points of the
// blocks in between, which play at once, are applied again after them: the order the host and
// its threads sent things in is the order they take effect), and the graph's hold where
// the graph makes or destroys processes (`CAudioParamCollector::tryHoldGraph`, let go at each
// chunk's end). The channel counts are atomic and written without a lock. The event queue and
// the events of host
// automation are reserved by `init` for the largest block an adapter delivers
// (`CAudioHostAutomation`). What needs locks follows on the main thread: host values reach the
// parameters, listeners and the host, a new channel layout reaches the user interface and the
// routing, and a new latency its parameter, when the host's next main-thread call or the
// editor's next command calls `handleAudioNotices` (the interface base runs it before each one;
// the editor's timer sends one at each tick).
//
// Routing (`updateRouting`, `rewriteStagedRouting`, `importChannelLabels`): the routing parameters
// under "plugin.modMain.io-params" follow the host's channel layout only while they hold exactly
// the automatic routing of some layout under automatic group names; a routing or a group name
// the user changed, or any mid/side pair, leaves every table as it is for good, until the user
// restores an automatic one. A preset that brings back an automatic routing (a master preset, or
// a routing preset such as "Default Stereo", whole or into one group, or the master reset) is
// rewritten for the host's layout in the values that the activation stages, within the preset's
// own undo step: it plays at once what a save and reopen of it plays, and the preset and its
// rewrite change together or not at all. The automatic
// routing of a single main input sends it to every output. The parameter locks are taken in one fixed order, after the channel label mutex;
// nothing is reported.
//
// Global parameters (`CGlobalParam`): a few settings belong to the user rather than to an instance;
// each is mirrored both ways between a parameter and an item of an application-data store, so that
// a change in one instance reaches every other instance of the process, and changes made at once in
// several end as one value in all of them and in the store. None of them is exposed to the host, so
// they change on the editor's and the host's control threads only and the store is never written
// from the audio thread.
//
// Window size (`getMinWindowSize`, `setWindowSizeParam`, `updateWindowSize`): with
// "use-window-resizing" the editor size follows "plugin.modMain.main-window-size" (unscaled
// pixels) times the user-interface scale. Control thread.
//
// Refused without any change: input layouts of more channels than a port's edge holds (32), and
// output layouts of more channels than the output counters hold (16). An event with a negative
// offset is queued at offset 0; events at or past the end of their block are dropped with it.
//
// Control thread (`init`, `postInit`, `startProcessing`, `finishProcessing`, `updateSampleRate`,
// `updateHostOversamplingMode`, `markLatencyChange`, the destructor): never while
// `performProcess` runs. `init` stops at the first failure and returns its error; what it made
// stays in the core and goes with the destructor.

#include <cstdint>

#include <atomic>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioHostAutomation.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcessBase.h"
#include "Core/CBuffer.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAppData;
class CAudioCCTable;
class CAudioExtParamList;
class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioVizCollector;
class CDCDAWContext;
class CDSPBlockManager;
class CModOutput;

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider {
public:
  static constexpr int kMaxChunk = 512;
  static constexpr int kMaxInputChannels = CAudioProcessPortData::kMaxChannels;
  static constexpr int kMaxOutputChannels = 16;
  // Events the queue holds before it grows (reserved by `init`: at least this many, and room for
  // kAutomationPointsPerParam points of every external parameter plus two).
  static constexpr int kReservedEvents = 1024;
  // Most points an adapter queues per parameter and block.
  static constexpr int kAutomationPointsPerParam = 32;

  // One queued host event.
  struct CExtEvent {
    int32_t offset; // sample offset within the host block
    int32_t type;   // 0 MIDI, 1 automation
    int32_t index;  // automation: the external parameter's index (the host parameter id)
    double value;   // automation: normalised value, 0 to 1
  };

  // Brings the editor size in line with the window size parameter on each of its changes.
  class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper> {
  public:
    using COwnedUpdateListener<CAudioWrapper>::COwnedUpdateListener;
    ~CWinSizeParamListener() override { setUpdateNotifier(nullptr, nullptr); }
    void onUpdate(CUpdateData const* data) override;
  };

  // One parameter mirrored to an application-data item. Parameter to item: as the collector's
  // listener of the parameter, it writes element 0 of group 0 as text (numbers through the first
  // converter), as the string, or as raw bytes of type "adat". Item to parameter: its data
  // listener reloads on every write of the item by another party, and on the notice another
  // instance's mirror sends once its change is the item's (below). A change a mirror makes to its
  // parameter names the mirror as originator, so it never comes back as a change to write. A
  // parameter without description is mirrored in name only: nothing travels. An item text the
  // converter cannot read, and an absent or empty raw item, leave the parameter as it is.
  //
  // The item and every instance's parameter end at one value, the last change's, whatever the
  // threads that change them do at once. Each change of the parameter that its mirror did not make
  // takes a number of the process (`CAppData::takeChangeNumber`), under the parameter's mutex, and
  // the parameter holds the number of the change it holds (`Number`). An after-unlock step (no
  // mutex of this parameter held) makes the parameter's value the item's as a numbered change of
  // the store (`CAppData::setNumberedData`), unless the item holds a change of a higher number
  // already, and then tells the other instances' mirrors at once, before the item's file is
  // written; each takes what the item holds, with its number, unless its own parameter holds a
  // higher number (a change of its own on its way to the item, which will win there). No lock is
  // held while the file is written; the step writes the file once at most, and a change made
  // meanwhile is written after that write by the store's own writer: so neither a reader of the
  // item (another instance's mirror, an instance starting, an editor opening, a host saving) nor
  // another change of it waits for a disk, and no step (a host's user-interface thread) writes
  // more than its own change, however often the others change the setting. The change of the highest number reaches the item, its file and every parameter; a
  // late step of an earlier one changes nothing. The step may wait for another instance's
  // mirrored parameter while parameters of its own instance that come before its own in the lock
  // order are held (Core/CSyncObject.h, 6), never while its own is. An instance starting reads what
  // the item holds, listening before it reads. A write by another party (another process, seen by
  // a refresh) reaches every parameter without a change of its own on the way. A change whose file
  // cannot be written is logged, and every instance goes back to what the item's file holds. So
  // does one that meets a refused block: before it is the item's, the instance that made it takes
  // back what the item holds; once it is, an instance that cannot take it has the store undo it
  // for every one.
  class CGlobalParam : public CUpdateListener, public CAudioParamAfterUnlock {
  public:
    class CDataListener : public CAppDataListener<CGlobalParam> {
    public:
      using CAppDataListener<CGlobalParam>::CAppDataListener;
      ~CDataListener() override { setUpdateNotifier(nullptr, nullptr); }
      void onUpdate(CUpdateData const* data) override;
    };

    CGlobalParam() = default;
    // Detaches both listeners; the parameter is not touched.
    ~CGlobalParam() override;
    CGlobalParam(CGlobalParam const&) = delete;
    CGlobalParam& operator=(CGlobalParam const&) = delete;

    // Binds the parameter of that name to the store's item and loads the item into it.
    void attach(CAudioParamCollector* collector, CString const& paramName, CAppData* store, CString const& key);
    // Store to parameter, unless the parameter holds a later change; `held` is the caller's lock of
    // the parameter, or null. False when the parameter could not take what the item holds (a
    // refused block dropped the change).
    bool updateParam(CAudioParamSync* held = nullptr);
    // A change of the parameter: numbers it and asks for the write once the parameter's mutex is
    // free.
    void onUpdate(CUpdateData const* update) override;
    // Parameter to store, then to the other instances; called with no lock of the parameter held.
    // Where the change cannot become the item's (a refused block, a refused key or folder), the
    // parameter takes back what the item holds, and the failure is logged.
    void runAfterUnlock(int32_t index, double value) override;
    // The parameter takes what the item holds again, unless it holds a change of its own later
    // than `number`.
    void takeBack(uint64_t number);

    // Fields, in this order.
    CDataListener DataListener;
    CAudioParam* Param = nullptr;
    CAppData* Store = nullptr;
    CString Key;
    long ItemId = 0; // the item's filter id in the store
    CString DefaultText;
    uint64_t Number = 0; // under the parameter's mutex
  };

  // Tells the host that the program changed when another party changed it.
  class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper> {
  public:
    using COwnedUpdateListener<CAudioWrapper>::COwnedUpdateListener;
    void onUpdate(CUpdateData const* data) override;
  };

  CAudioWrapper();
  ~CAudioWrapper() override;
  CAudioWrapper(CAudioWrapper const&) = delete;
  CAudioWrapper& operator=(CAudioWrapper const&) = delete;

  // --- host bridge and data provider
  void setAutomationValue(int index, double value) override = 0;
  int getInternalChannelCount() const override { return IntChannelCount; }
  int getGroupCount() const override { return GroupCount; }
  int getInputChannelCount() const override;
  int getOutputChannelCount() const override;
  int getSidechainChannelCount() const override;
  double getSampleRate() const override;
  void beginParamEdit(CAudioParam* param, int group, int element) override;
  void endParamEdit(CAudioParam* param, int group, int element) override;
  // Replaces the input channel names by the host's labels as one undo step; nothing when they
  // already match. Called by the interface base on the editor's request.
  void importChannelLabels() override;

  // --- set-up
  virtual long init();
  // For an activation of the registries, in the values it stages: a preset that brings back an
  // automatic routing is rewritten within it (the routing parameters it does not change stay as
  // they are); false where a block is refused.
  bool rewriteStagedRouting(CAudioStagedValues& staged) override;
  virtual void updateProgramDisplay() = 0;
  virtual void performBeginParamEdit(int index) = 0;
  virtual void performEndParamEdit(int index) = 0;
  virtual bool setHostWindowSize(int width, int height);
  virtual void setLatencyChange();
  virtual void handleExtEventMIDI(CExtEvent const& event);
  // Applies the event to the processes on the audio thread (`CAudioHostAutomation`); the rest
  // follows in `handleAudioNotices`.
  virtual void handleExtEventAutomation(CExtEvent const& event);
  // Main thread: what the audio thread left to do (host values, a new channel layout, a new
  // latency, a new process mode), in the order it was first posted. Returns at once when
  // another thread is already at it. Adapters call it from their host's main-thread calls, the
  // interface base before each command of the editor.
  void handleAudioNotices() override;
  // Main thread, from `handleAudioNotices`: a host value reached the parameters (the adapter
  // updates its host-side copy); the channel counts changed (the user interface is told and
  // the routing follows).
  virtual void automationApplied(int index, double value);
  virtual void channelCountsChanged();
  // Main thread, from `handleAudioNotices`: the host's process mode changed during processing.
  virtual void hostOfflineChanged(bool offline);
  // Audio thread: asks the main thread for `updateHostOversamplingMode`.
  void postHostOffline(bool offline);
  // Audio thread: the events applied outside `performProcess` (a block without samples) start a
  // distribution cycle of their own, so that nothing accumulates.
  void beginEventCycle();

  void postInit();
  CObject* getBaseConnector() const;

  // --- routing: force arms the updates (the adapter, after new labels or a new layout); without
  // force nothing happens until then. Control thread, or the audio thread at the start of a host
  // block after a layout change.
  void updateRouting(bool force, CAudioParamUndoData* undoData, CAudioEventList* eventList);
  // Takes each table of the automatic routing: the parameter, its lock, the table's elements (with
  // their texts' map, or null for numbers); false where it could not take it.
  class CRoutingSink {
  public:
    virtual ~CRoutingSink() = default;
    virtual bool write(CAudioParam* param, CAudioParamSync& lock, double const* values, int count,
                       CAudioParamData const* data) = 0;
  };
  // Whether the routing that a layout of this many main inputs and outputs would play with sends
  // every main input to at least one of the outputs: never while the routing is automatic (it is
  // rewritten one to one for the layout), else as the user's in and out tables say. Control
  // thread, under the channel label mutex and the routing locks.
  bool routingCarriesEveryInput(int mainInputs, int outputs);

  // --- window size
  // The scaled minimum from "min-window-width" and "min-window-height"; false, outputs untouched,
  // when either is below 1.
  bool getMinWindowSize(int& width, int& height) const;
  // Stores a host view size (screen pixels) in the window size parameter as unscaled pixels.
  void setWindowSizeParam(int width, int height);
  // Takes the editor size from the window size parameter (a missing width reads as 400, a missing
  // height as 300). False without resizing or before the parameter has its description; true
  // when the size is unchanged or the core is not yet initialised; otherwise the answer of
  // `setHostWindowSize`, called after the parameter's lock is released.
  bool updateWindowSize();

  // --- identity, read from "shared::project" by `init`
  long acquirePluginCode();
  long parseVersion();

  // --- audio thread
  void addExtEventAutomation(int offset, int index, double value);
  // False, nothing changed, for a negative count or more than kMaxInputChannels in all.
  bool setInputFormat(int mainChannels, bool main64, bool mainInterleaved, int sideChannels, bool side64,
                      bool sideInterleaved);
  // The host's output buffers, written into the output process; false, nothing changed, for a
  // negative count or more than kMaxOutputChannels.
  bool setOutputFormat(int channels, bool is64, bool interleaved);
  void setSidechainBuffers(void** buffers) { SidechainBuffers = buffers; }
  void performProcess(void** inputs, void** outputs, int sampleCount);
  // The same for a caller that holds `platform::CAudioFPUScope` and `CRealtimeThreadScope` around
  // it (the host adapter's `process`): neither is taken a second time.
  void performProcessGuarded(void** inputs, void** outputs, int sampleCount);

  // --- control thread
  // Starting reserves the delay history for the current rate first (see `reserveDelayHistory`).
  void startProcessing();
  void finishProcessing();
  // Whether the instance plays at the rate: one that the delay history holds
  // (`CDSPDelayMemory::holdsRate`). An adapter refuses any other rate before anything changes.
  static bool isSampleRateUsable(double rate);
  // The host's rate (its set-up): the delay history is reserved for it, also when it is the rate
  // the instance started with. A rate that is not usable is ignored.
  void updateSampleRate(double rate);
  // The host's activation switch: on, the delay history is reserved for the current rate and the
  // meters are made ahead; false when the history could not be reserved (the instance then must
  // not be played: its delays would stay silent). Off, processing stops and every process is
  // cleared, so no old signal sounds after the next start.
  bool setActiveState(bool active);
  // Reserves and writes, on this thread, the history of the longest delay for every internal
  // channel at the current rate, so that the audio thread never takes memory for a delay change.
  // Done by `startProcessing`, `updateSampleRate` and activation once the instance is initialised
  // (not before the host has told its rate); nothing when it is there. False when the system
  // refused the memory: "plugin.modMain.history-missing" is then 1 (the editor's status line says
  // why the delays are silent) until a reservation succeeds.
  bool reserveDelayHistory();
  // The longest block the host will hand `process` (its set-up), from 1 on; the graph's sample
  // blocks are reserved for the chunks of that length when processing starts.
  void setMaxBlockSize(int samples);
  void updateHostOversamplingMode(bool offline);
  void markLatencyChange();

  // Uncalled by the system: for host formats that report these states.
  void updateHostBPM(double bpm);
  void updateIsHostRecording(bool recording);
  void enableBypass();
  void disableBypass();

  // --- host state (control thread)
  // The host state is one compressed block with the preset tag ("aprs") of one preset record
  // holding the current values of the registry's parameters, followed in the block by the
  // current program's index (a 32-bit integer; states without it still load); nothing precedes
  // or follows the block. Loading goes back to that program and applies the record to it (the
  // registry's `activateHostState`). It reads and checks the whole block and the whole record
  // before it applies anything: a damaged, short or foreign state fails with an error record and
  // leaves every value as it was.
  long storePresetData(COutputStream& stream);
  long loadPresetData(CInputStream& stream);
  // The same block in a byte buffer, for host formats that exchange state as memory (no host
  // format here does): the current state as a preset record (isPreset) or the registry's session
  // bank as a bank record (tag "abnk"), preceded by 16 zero bytes when header is not 0. Loading
  // skips those 16 bytes when header is set, and loads nothing from 16 bytes or fewer.
  long storePresetData(CByteBuffer& buffer, bool isPreset, int header);
  long loadPresetData(unsigned char const* data, int count, bool isPreset, int header);

  // Fields, in this order.
  CObject* RootObject = nullptr;
  CObject* ProjectObject = nullptr;
  CObject* PluginObject = nullptr;
  CAudioExtParamList* ExtParamList = nullptr;
  CAudioParamRegistry* ParamRegistry = nullptr;
  uint32_t PluginCode = 0;
  int32_t IntChannelCount = 0;
  int32_t GroupCount = 0;
  int32_t VersionMajor = 0;
  int32_t VersionMinor = 0;
  int32_t VersionMicro = 0;
  double TailSeconds = 0.0;
  bool UseSidechain = false;
  bool IsVizAlwaysActive = false;
  CAudioProcessPortData* InputPortData = nullptr;
  // Written by the format setters (the audio thread), read by the user interface too.
  std::atomic<int32_t> InputChannelCount{0};
  std::atomic<int32_t> OutputChannelCount{0};
  std::atomic<bool> ChannelConfigChanged{false};
  void** SidechainBuffers = nullptr;
  std::atomic<int32_t> SidechainChannelCount{0};
  CSyncObject ChannelLabelSync; // lock order: Core/CSyncObject.h, 5
  CStructArray<CString, 32> MainInputLabels;
  CStructArray<CString, 32> SidechainInputLabels;
  bool LabelsKnown = false;
  bool IsInitialized = false;
  CBuffer<CExtEvent, 48, CQelMemAllocator> ExtEvents;
  int32_t ExtEventCount = 0;
  int32_t NextExtEvent = 0;
  int32_t SamplePosition = 0;
  CAudioEnv* AudioEnv = nullptr;
  CAudioInterfaceBase* InterfaceBase = nullptr;
  CPtrKeeper<CDCDAWContext*> Context;
  CAudioProcessEnv ProcessEnv;
  CDSPBlockManager* BlockManager = nullptr;
  // The longest chunk the host's set-up allows (`setMaxBlockSize`).
  int32_t MaxChunkSamples = kMaxChunk;
  // The blocks of the smallest class that the single sample may hold at once: what the last count
  // gave (with its fades), 0 before the graph was ever counted.
  int32_t SampleBlocksNeed = 0;
  CString AppName;
  CString VendorName;
  CString MainProcessName;
  CPtrKeeper<CAudioProcessBase*> MainProcess;
  CString OutputProcessName;
  CPtrKeeper<CAudioProcessBase*> OutputProcess;
  CModOutput* OutputModule = nullptr;
  CAudioCCTable* CCTable = nullptr;
  CMap<CAudioParam*, CMap<int, int> > ExtParamIndexMap;
  bool MainIn64 = false;
  bool MainInInterleaved = false;
  bool Out64 = false;
  bool OutInterleaved = false;
  bool SideIn64 = false;
  bool SideInInterleaved = false;
  bool LatencyReported = false;
  int32_t AutoOversamplingRTMode = 0;
  int32_t OfflineOversamplingLevel = 1;
  int32_t HostOversamplingMode = 0;
  double HostTempo = 0.0;
  bool IsHostRecording = false;
  bool UseHostTempo = false;
  bool UseHostRecording = false;
  bool IsHostOffline = false;
  bool IsHistoryMissing = false;
  CAudioParam* HostOversamplingModeParam = nullptr;
  CAudioParam* HostOfflineParam = nullptr;
  CAudioParam* HostLatencyChangeParam = nullptr;
  CAudioParam* HistoryMissingParam = nullptr;
  CAudioParam* HostBPMParam = nullptr;
  CAudioParam* HostRecParam = nullptr;
  CAudioParam* BypassEnableParam = nullptr;
  CAudioParam* WindowSizeParam = nullptr;
  int32_t WindowWidth = 0;
  int32_t WindowHeight = 0;
  bool UseWindowResizing = false;
  bool UseRouting = false;
  bool RoutingArmed = false;
  bool UseMidSide = false;
  CAudioParam* InChannelNamesParam = nullptr;
  CAudioParam* GroupNamesParam = nullptr;
  CAudioParam* InRoutingParam = nullptr;
  CAudioParam* GroupingParam = nullptr;
  CAudioParam* OutRoutingParam = nullptr;
  CAudioParam* MSPairsParam = nullptr;
  CAudioParam* SidechainParam = nullptr;
  CAudioParam* SidechainMuteParam = nullptr;
  CPtrKeeper<CWinSizeParamListener*> WinSizeListener;
  CStructArray<CGlobalParam, 32> GlobalParams;
  CProgramChangeListener ProgramChangeListener;
  CAudioHostAutomation HostAutomation;
  CBuffer<CExtEvent, 48, CQelMemAllocator> ExtEventsMerge; // the merge's second buffer
  CAudioEventList* SpareEventList = nullptr;               // audio thread: handed back next block
  // Audio thread: a taken list whose hand-out a refused block stopped, and its first event not
  // handed out yet; it and those behind it go first in the next block (`takeEvents`).
  CAudioEventList* WaitingEvents = nullptr;
  CAudioEventListItem* WaitingFrom = nullptr;
  std::atomic<bool> NoticesBusy{false};

private:
  // The routing parameters locked in the one order (after the channel label mutex); ready when
  // each has the layout that the routing needs.
  struct CRoutingLocks {
    explicit CRoutingLocks(CAudioWrapper& core);
    CAudioParamSync names, groupNames, in, grouping, out, ms, sc, scMute;
    bool ready = false;
  };
  // The routing tables as read: the parameters' values, or the values a whole activation gives
  // them (`rewriteStagedRouting`). Null for a table that is not used.
  struct CRoutingTables {
    CAudioParamStorage const *names = nullptr, *groupNames = nullptr, *in = nullptr, *grouping = nullptr,
                             *out = nullptr, *ms = nullptr, *sc = nullptr, *scMute = nullptr;
  };
  // The present values of the tables (the locks held).
  CRoutingTables presentTables() const;
  // Whether the tables hold exactly the automatic routing of some layout (the locks held).
  bool isRoutingAutomatic(CRoutingTables const& tables) const;
  // Where `from` holds an automatic routing, hands the sink the automatic routing of the host's
  // layout, table by table in the one order (the label mutex and the locks held); false where
  // the sink refused one, the rest then untouched.
  bool writeAutomaticRouting(CRoutingLocks& locks, CRoutingTables const& from, CRoutingSink& sink);
  // The number of events due at the current position; shortens the chunk to end at the next one.
  int dueExtEvents(int& chunk) const;
  // Applies that many events from the next one on.
  void applyExtEvents(int count);
  // Stable, in O(n log runs): the queue is merged from its ascending runs.
  void sortExtEvents();
  // Takes the pending parameter events and the visualisation state under the spin lock (once
  // per host block, when it can be had without waiting; else they wait for the next block) and
  // distributes them. Events whose hand-out a refused block stopped go first in the next block,
  // the pending list left where it is until they are out.
  void takeEvents(double firstChunkSeconds);
  // Hands out `list` (taken from the pending list) from `first` on; true once every event is out,
  // else false with the list waiting from the event refused (`WaitingEvents`).
  bool handOutFrom(CAudioEventListItem* first, CAudioEventList* list);
  // A list handed out whole: emptied, and kept as the next block's spare or freed.
  void recycleEventList(CAudioEventList* list);
  void addInPortData(void** buffers, int count, int position, bool interleaved, bool is64, int first, int channels);
  void copyOutput(void** outputs, int count, int position);
  void processSingleSample();
  // After the single sample: twice as many blocks of the longest chunk's class as that run held
  // at once, so that the audio thread never makes a block; a function of the set-up alone, so a
  // start at the same set-up makes nothing, and one that needs less gives the rest back.
  void reserveSampleBlocks();
  // After the single sample: the processes that the editor switches on while audio plays (the
  // meters) are made, with their modules, on this thread (CAudioProcess::prepareAhead).
  void prepareProcessesAhead();
};

} // namespace qel
