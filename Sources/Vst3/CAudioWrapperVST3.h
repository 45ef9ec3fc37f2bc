#pragma once
// The object a VST 3 host creates for each instance of the plug-in: one single-component effect
// that answers as component, audio processor, edit controller, connection point and unit
// information, and carries the plug-in core `qel::CAudioWrapper` as its third base.
//
// What it promises the host:
// - Buses "Audio In" and "Audio Out" (stereo, main, active), the event input "MIDI In" (its events
//   are never read) and, when the description enables the side chain, the inactive stereo input
//   "Sidechain". One host parameter per external parameter of the core (id = its index; "Bypass"
//   is the bypass switch) and the program list parameter (id 999) last.
// - Speaker arrangements are accepted only when the core can route them and no output stays silent
//   by default: main input 1 to N channels, output at most N, side chain at most 2, main input
//   plus side chain at most N (N = the internal channel count), and the output matching the input,
//   or a mono input (its automatic routing feeds every output), or more inputs than outputs when
//   the user's routing sends every input to one of them. An accepted arrangement always rebuilds
//   the audio buses and the routing.
// - 32- and 64-bit samples; latency and tail from the core.
// - Rates above 0 up to 1.536 MHz, what the delay history holds: a set-up of any other rate is
//   refused and changes nothing. An activation whose delay history the system refuses fails, and
//   the editor's status line says why.
// - `process` plays the accepted arrangement whatever channel counts a block brings: host channels
//   beyond it are ignored (extra outputs get silence), channels it lacks or null buffers read as
//   silence and are not written. A block without bus arrays or longer than the processing set-up
//   is answered with silence and not processed. A block with no samples applies format changes and
//   its automation (each queue's last value at once, so nothing waits at an offset of a block that
//   did not run).
// - Host values are what plays. A value the plug-in changes inside an edit gesture of its editor
//   (between `performBeginParamEdit` and `performEndParamEdit`) reaches the host by `performEdit`.
//   Any other change inside the plug-in (an undo, a history jump, a preset or program chosen in
//   its editor) is stored in the host parameter quietly and, once the whole change is applied,
//   sent as one bracketed edit per changed exposed parameter (a program it chose also as an edit
//   of the program parameter, and the unit handler hears that the program list changed). A change
//   the host makes itself (a state, its program change, a parameter value) is stored quietly and
//   announced with one `restartComponent(kParamValuesChanged)`; every host value, the program
//   parameter's too, is read again from the plug-in first. Its program list hears of such a
//   change only when a program's name changed (hosts take that notice for a program the
//   plug-in chose and show it as loaded).
// - The host is called only on its user-interface thread (the thread that initialised the
//   component), and never from inside one of its own calls there: every notice is sent after that
//   call has returned, through a loop that the user-interface thread runs, or, in a host that runs
//   none the plug-in can reach, at the end of the call that caused it (see `CHostCall` and
//   `qel::CHostNoticeCourier`). Never from inside `getState`.
// - Digit and mode parameters report their steps (a digit 9, the time mode 2); a text that the
//   parameter cannot read is refused by `getParamValueByString`.
// - No exception reaches the host: every entry point runs through `qelvst3::guardHostCall`, so
//   one that the system refuses memory for answers kOutOfMemory (the state calls kResultFalse,
//   `process` a silent block), logs which call failed, and leaves the instance working.
// - The host state is the core's, read and written through bounded streams; a state that does not
//   read leaves the instance as it was and answers kResultFalse.
//
// Threads: `process` (and the automation it applies) on the host's audio thread, where it neither
// allocates nor waits for a lock, and calls no change notice of the SDK; everything else on the
// host's user-interface ("main") thread, except that a host may read values and save or load the
// state from a thread of its own: the host values are atomic, and such a call notes its notices
// for the user-interface thread. Host automation reaches the processes on the audio thread; the
// parameters, the host-side values and the rest follow when a main-thread call (state, parameter
// values, set-up, activation, processing switch, latency) first handles what the audio thread
// left (`getParamNormalized` only on the user-interface thread). The
// set-up, the arrangements and the formats they imply are fixed while the component is active:
// `setBusArrangements` and `setupProcessing` are then refused, and before a successful
// `initialize` so are they, `setProcessing`, `process` and the state calls (latency reads 0). The
// operations that take part in processing or state hold the floating-point guard.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioWrapper.h"
#include "Vst3/CHostNoticeCourier.h"
#include "Vst3/SingleComponentEffect.h"
#include "pluginterfaces/vst/ivstunits.h"

class CAudioWrapperVST3Parameter;
class CAudioWrapperVST3ProgramParameter;

class CAudioWrapperVST3 : public Steinberg::Vst::SingleComponentEffect,
                          public qel::CAudioWrapper,
                          private qel::CHostNoticeCourier::CReceiver {
public:
  // Id of the only program list and of the program parameter.
  static constexpr Steinberg::int32 kProgramListId = 999;
  // The most channels of one bus the component plays: no accepted arrangement has more.
  static constexpr int kMaxChannels = 16;
  // Most events one parameter queue yields in one block.
  static constexpr int kMaxAutomationPoints = 32;

  // The factory's create function: a new instance as its IAudioProcessor, or null.
  static Steinberg::FUnknown* createInstance(void* context);

  // The pooled allocator's blocks; the deleting destructor gives them back.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // IPluginBase.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;
  // Main thread: activation configures the arranged formats and reserves the delay history, and
  // fails (kResultFalse, inactive) when the system refuses that memory; deactivation clears every
  // delay line.
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;

  // IEditController: the editor view for the name "editor" (Linux hosts, X11), of the core's
  // editor size; null for any other name.
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;
  // IEditController: both first handle what the audio thread left (a read, only on the
  // user-interface thread, where it also first delivers a notice that waits without a post that
  // will run: see `qel::CHostNoticeCourier`).
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID tag) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                   Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;

  // IEditController readings (any thread the host reads from): the parameter's texts and
  // conversions. A text or value the system has no memory for is answered kOutOfMemory, logged,
  // and leaves the host's buffer empty (a text) or its value as it was.
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                 Steinberg::Vst::ParameterInfo& info) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag,
                                                      Steinberg::Vst::ParamValue valueNormalized,
                                                      Steinberg::Vst::String128 string) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID tag, Steinberg::Vst::TChar* string,
                                                      Steinberg::Vst::ParamValue& valueNormalized) SMTG_OVERRIDE;
  Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID tag,
                                                               Steinberg::Vst::ParamValue valueNormalized) SMTG_OVERRIDE;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID tag,
                                                               Steinberg::Vst::ParamValue plainValue) SMTG_OVERRIDE;

  // IComponent / IEditController state. A state that cannot be written (one beyond a preset's
  // bound is refused before a byte of it reaches the stream) answers kResultFalse, its reason
  // logged.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE;

  // IAudioProcessor.
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) SMTG_OVERRIDE;
  Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;
  Steinberg::uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;

  // IUnitInfo: one root unit, one program list.
  Steinberg::int32 PLUGIN_API getUnitCount() SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) SMTG_OVERRIDE;
  Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) SMTG_OVERRIDE;
  Steinberg::int32 PLUGIN_API getProgramListCount() SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                   Steinberg::Vst::ProgramListInfo& info) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::String128 name) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::CString attributeId,
                                               Steinberg::Vst::String128 attributeValue) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                     Steinberg::int32 programIndex) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                    Steinberg::int16 midiPitch,
                                                    Steinberg::Vst::String128 name) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 busIndex, Steinberg::int32 channel,
                                             Steinberg::Vst::UnitID& unitId) SMTG_OVERRIDE;
  Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                   Steinberg::IBStream* data) SMTG_OVERRIDE;

  // The core's host-side slots. `setAutomationValue` stores a plug-in edit in its host parameter
  // (no change notice) and, once the core is initialised, tells the host; an index without a host
  // parameter of an external parameter is skipped. `automationApplied` stores a host value that
  // the audio thread applied (main thread, no change notice); `channelCountsChanged` tells the
  // user interface and updates the routing. A change reported on another thread than the
  // user-interface thread, or inside one of the host's calls, is the host's own change.
  void setAutomationValue(int index, double value) override;
  void updateProgramDisplay() override;
  void performBeginParamEdit(int index) override;
  void performEndParamEdit(int index) override;
  void automationApplied(int index, double value) override;
  void channelCountsChanged() override;
  void hostOfflineChanged(bool offline) override;

  // The host is never called back from inside one of its own calls into the plug-in (a host may
  // hold a lock there that its handler waits for), and only on its user-interface thread, the
  // thread that initialised the component: each entry point of the host opens a host call, and
  // what the plug-in reports meanwhile is noted and sent once the outermost call on that thread has
  // returned, by the notices' courier (`qel::CHostNoticeCourier`, which says through which loop,
  // and what happens in a host that runs none). A call on any other thread notes only. A call that
  // must not hear anything at its end (`getState`) says so.
  // On the user-interface thread a host call holds the instance until it ends, since the host may
  // let it go while it hears a notice in it: a call's object is made before its function touches
  // anything of the instance, and the function touches nothing of it once the object is gone.
  class CHostCall {
  public:
    enum class Kind { Plain, Reading, NoDelivery };
    explicit CHostCall(CAudioWrapperVST3& component, Kind kind = Kind::Plain)
        : m_component(component), m_mayDeliver(kind != Kind::NoDelivery),
          m_counted(component.m_notices.enterHostCall(kind == Kind::Reading)) {}
    ~CHostCall() { m_component.m_notices.leaveHostCall(m_counted, m_mayDeliver); }
    CHostCall(CHostCall const&) = delete;
    CHostCall& operator=(CHostCall const&) = delete;

  protected:
    CAudioWrapperVST3& m_component;
    bool const m_mayDeliver;
    bool const m_counted;
  };
  // A change that the host makes (state, program, parameter value) is no gesture: the values it
  // changes are stored quietly, and when the outermost change on the user-interface thread closes
  // (any change on another thread) every host value is read again from the plug-in and the host
  // is told once, afterwards, to read them again.
  class CHostChange : public CHostCall {
  public:
    explicit CHostChange(CAudioWrapperVST3& component);
    ~CHostChange();

  private:
    bool const m_onUIThread;
  };

  // IEditController: a new handler may offer another run loop.
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) SMTG_OVERRIDE;

  // Stores every external parameter's current value in its host parameter; when any differed,
  // notes that the host must read the values again.
  void refreshHostValues();
  // Whether anything waits to be sent to the host.
  bool hasHostNotices() const;
  // User-interface thread: a run loop appeared (an editor opened), which carries what waits.
  void hostLoopAppeared();
  // The value the host reads of a host parameter (any thread).
  Steinberg::Vst::ParamValue hostValue(Steinberg::Vst::ParamID tag);
  // The courier of the notices (tests look at it).
  qel::CHostNoticeCourier& hostNotices() { return m_notices; }

  // Names the core's input channels after the speakers of the main and side-chain arrangements.
  void updateChannelNames(Steinberg::Vst::SpeakerArrangement mainArrangement,
                          Steinberg::Vst::SpeakerArrangement sideArrangement);

  // The indices of the points that a queue of count points yields, in order; returns how many
  // (at most kMaxAutomationPoints): evenly spaced points from the start, and the last point.
  static int thinAutomationPoints(Steinberg::int32 count, Steinberg::int32* indices);
  // The speaker name of a bit of an arrangement ("" above bit 27).
  static char const* speakerName(int bit);

  Steinberg::tresult PLUGIN_API queryInterface(Steinberg::TUID const iid, void** obj) SMTG_OVERRIDE;
  OBJ_METHODS(CAudioWrapperVST3, Steinberg::Vst::SingleComponentEffect)
  // The reference count, counted atomically on every thread; the last release retires the
  // notices' courier before anything of the instance goes, and a reference taken and given back
  // while it goes deletes nothing twice.
  Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE;
  Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE;

protected:
  CAudioWrapperVST3();
  ~CAudioWrapperVST3() override;

public:
  // The core's operations that the component calls, each mapped onto the core here. They are
  // virtual so that the binding's own tests can put a recording or pass-through core in the
  // core's place; the plug-in overrides none of them. Where a name is the core's, this one hides
  // it for the component's calls and forwards to it.
  // Set-up (main thread): `init` is the core's; `postInit` finishes it and sets the initialised flag.
  virtual void postInit();
  virtual bool isInitialised() const;
  virtual bool useSidechain() const;
  virtual int getIntChannelCount() const;
  // Whether the routing sends every one of this many main inputs to one of the outputs.
  virtual bool routingCarriesEveryInput(int mainInputs, int outputs);
  // The external parameter list (index = host parameter id).
  virtual int getExtParamCount() const;
  virtual qel::CAudioExtParam* getExtParam(int index) const;
  // The registry's programs; `setCurrentProgram` passes the core as the change's origin.
  virtual int getProgramCount();
  virtual int getCurrentProgram();
  virtual qel::CString getRegistryProgramName(int index);
  virtual void setCurrentProgram(int index);
  virtual void updateSampleRate(double sampleRate);
  virtual void updateHostOversamplingMode(bool offline);
  virtual void startProcessing();
  virtual void finishProcessing();
  virtual void markLatencyChange();
  virtual int getAudioEnvLatency();
  virtual double getTailSeconds() const;
  // Under the channel label mutex: replaces the main and side-chain input labels and sets the
  // labels-known flag.
  virtual void setHostChannelLabels(char const* const* mainLabels, int mainCount, char const* const* sideLabels,
                                    int sideCount);
  // Processing (audio thread): nothing here blocks or allocates.
  virtual void addExtEventAutomation(int32_t sampleOffset, int32_t index, double value);
  virtual void setSidechainBuffers(void** buffers);
  virtual void setInputFormat(int channels, bool is64, bool interleaved, int sideChannels, bool side64,
                              bool sideInterleaved);
  virtual void setOutputFormat(bool is64, bool interleaved, int channels);
  // Clears the channel-configuration-changed flag (atomically, without a lock) and says whether
  // it was set.
  virtual bool takeChannelConfigChanged();
  // Audio thread: asks the main thread to tell the user interface and update the routing.
  virtual void postChannelCountsChanged();
  virtual void updateIOChannelCounts(int client);
  // Configures the core's input port data with one block per input channel (channel 0, 1, ...).
  virtual void initInputConfig(int channelCount, double sampleRate);
  // Runs the core on a host block; called only by `process`, under its floating-point guard.
  virtual void performProcess(void** inputs, void** outputs, int sampleCount);
  // The host state (the host's main thread, or a thread of its own that saves or loads).
  virtual long storePresetData(qel::COutputStream& stream);
  virtual long loadPresetData(qel::CInputStream& stream);

private:
  // Queues a block's automation for the core, thinned per queue.
  void queueAutomation(Steinberg::Vst::IParameterChanges* changes);
  // Applies each queue's last point at once (a block that is not processed).
  void applyAutomationNow(Steinberg::Vst::IParameterChanges* changes);
  // The channel count of an accepted bus (0 for a bus that is not there), at most kMaxChannels.
  static int arrangedChannels(Steinberg::Vst::BusList const& buses, size_t index);
  // Main thread, whenever the buses may have changed: their channel counts as `process` reads
  // them (the buses are fixed while the component is active, so the audio thread asks no bus).
  void cacheBusChannels();
  // Main thread, inactive: the formats of the arranged buses (an inactive side chain counts as
  // absent) reach the core; a change configures the input, tells the user interface and updates
  // the routing.
  void applyArrangedFormat();
  // Zeros every output channel the host gave and flags it silent.
  static void writeSilence(Steinberg::Vst::ProcessData& data, bool is64);

  bool m_offline = false;
  bool m_coreReady = false;
  int m_mainInChannels = 0;
  int m_sideInChannels = 0;
  int m_mainOutChannels = 0;
  std::atomic<bool> m_active{false};
  Steinberg::int32 m_programListId = kProgramListId;
  CAudioWrapperVST3ProgramParameter* m_programParameter = nullptr; // owned by the parameter container
  Steinberg::Vst::UnitInfo m_rootUnit{};
  Steinberg::int32 m_selectedUnit = 0;
  // The courier's receiver. Sends what the courier holds, in this order: one restart notice for
  // values the host changed, one bracketed edit (beginEdit, performEdit, endEdit) per exposed
  // parameter that the plug-in changed outside a gesture, then the program parameter's edit and
  // the program list's notice for a program the plug-in chose or names that changed. Does nothing
  // inside a host call or off the host's user-interface thread.
  void deliverHostNotices() override;
  void deliverNoticesNow();
  void keepAlive(bool hold) override;
  bool keepAliveIfHeld() override;
  // Reads the programs' names; says whether any differs from what was read last.
  bool takeProgramNames();

  // The notices' courier; the editor's open edit gestures per host parameter id (sized by
  // `initialize`; user-interface thread), and the depth of the host's changes there.
  qel::CHostNoticeCourier m_notices{*this};
  std::vector<int> m_openEdits;
  int m_hostChangeDepth = 0;
  // The programs' names as the host's program list last heard them (user-interface thread).
  std::vector<qel::CString> m_programNames;
};
