#include "Vst3/CAudioWrapperVST3.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Platform/FloatingPoint.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CRealtimeThread.h"
#include "Core/CSystem.h"
#include "Vst3/CAudioWrapperVST3Parameter.h"
#include "Vst3/CStreamVST.h"
#include "Vst3/HostCallGuard.h"
#include "Vst3/VST3Text.h"
#include "base/source/updatehandler.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

int channelCount(SpeakerArrangement arrangement) { return __builtin_popcountll(arrangement); }

char const* const kSpeakerNames[] = {"L",   "R",    "C",  "Lfe", "Ls",  "Rs",  "Lc",  "Rc",  "S",   "Sl",
                                     "Sr",  "Tm",   "Tfl", "Tfc", "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",
                                     "B-W", "B-X",  "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs"};

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

CAudioWrapperVST3::CAudioWrapperVST3() = default;

// The core part goes before the SDK part: the bases are destroyed in reverse order of declaration.
CAudioWrapperVST3::~CAudioWrapperVST3() = default;

uint32 PLUGIN_API CAudioWrapperVST3::addRef() { return uint32(__atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL)); }

uint32 PLUGIN_API CAudioWrapperVST3::release() {
  int32 const left = __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL);
  if (left != 0)
    return uint32(left);
  // The SDK's guard: far below zero, so that a reference taken and given back while the instance
  // goes (by its own parts, or by a host object it releases) never reaches zero and deletes it
  // again, and keepAliveIfHeld finds it gone.
  __atomic_store_n(&refCount, -1000, __ATOMIC_RELEASE);
  // A post of the courier that runs now on the user-interface thread finds nothing from here on.
  m_notices.retire();
  delete this;
  return 0;
}

bool CAudioWrapperVST3::keepAliveIfHeld() {
  int32 count = __atomic_load_n(&refCount, __ATOMIC_ACQUIRE);
  while (count > 0)
    if (__atomic_compare_exchange_n(&refCount, &count, count + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return true;
  return false;
}

void* CAudioWrapperVST3::operator new(size_t size) noexcept { return qel::CMemoryBlockPoolAllocator::tryAllocmem(size); }

void CAudioWrapperVST3::operator delete(void* block) noexcept { qel::CMemoryBlockPoolAllocator::freemem(block); }

FUnknown* CAudioWrapperVST3::createInstance(void* /*context*/) {
  qel::CFPUState fpuState;
  // The SDK makes its process-wide update handler on first use, without a lock ("first call not
  // from multiple threads"); hosts may create instances on several threads at once, so the first
  // use happens once, here.
  static std::once_flag updateHandlerMade;
  std::call_once(updateHandlerMade, [] { Steinberg::UpdateHandler::instance(); });
  // The core builds its object tree in `initialize`, where a failure can be answered.
  // A refused block is a null here (the pool's operator new does not throw): the factory answers
  // kOutOfMemory.
  return qelvst3::guardHostCall<FUnknown*>("createInstance", nullptr, nullptr, []() -> FUnknown* {
    auto* component = new CAudioWrapperVST3;
    return component ? static_cast<IAudioProcessor*>(component) : nullptr;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::queryInterface(TUID const interfaceId, void** obj) {
  if (FUnknownPrivate::iidEqual(interfaceId, IUnitInfo::iid)) {
    addRef();
    *obj = static_cast<IUnitInfo*>(this);
    return kResultOk;
  }
  return SingleComponentEffect::queryInterface(interfaceId, obj);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context) {
  return qelvst3::guardResult("initialize", [&]() -> tresult {
    qel::CFPUState fpuState;
    // The host's user-interface thread: the only one on which the host hears from the plug-in.
    m_notices.takeUIThread();
    CHostCall call(*this);
    tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk)
      return result;

    // A host that offers its run loop in its context hears the plug-in's notices also while no
    // editor is open.
    m_notices.useContext(context);

    if (!m_coreReady) {
      long err = init();
      if (err) {
        qel::CSystem::echoErrorCodeInfo(err);
        return kResultFalse;
      }
      postInit();
      m_programListId = kProgramListId;
      m_rootUnit = UnitInfo{};
      m_rootUnit.id = kRootUnitId;
      m_rootUnit.parentUnitId = kNoParentUnitId;
      qelvst3::copyToString128(m_rootUnit.name, "Root");
      m_rootUnit.programListId = m_programListId;
      m_coreReady = true;
    }

    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventInput(STR16("MIDI In"), 1, kMain, BusInfo::kDefaultActive);
    if (useSidechain())
      addAudioInput(STR16("Sidechain"), SpeakerArr::kStereo, kAux, 0);
    cacheBusChannels();

    int count = getExtParamCount();
    m_openEdits.assign(size_t(count > 0 ? count : 0), 0);
    m_notices.sizeEdits(count);
    for (int i = 0; i < count; ++i) {
      qel::CAudioExtParam* extParam = getExtParam(i);
      if (!extParam)
        continue;
      ParameterInfo info{};
      info.id = ParamID(i);
      qelvst3::copyToString128(info.title, extParam->getExtName());
      qelvst3::copyToString128(info.units, extParam->getLabel());
      // A discrete parameter shows its steps, so hosts draw and automate whole digits and modes
      // (each step between two digits would be a crossfade of its own).
      info.stepCount = extParam->getStepCount();
      info.defaultNormalizedValue = extParam->getDefAutomationValue();
      info.unitId = kRootUnitId;
      info.flags = ParameterInfo::kCanAutomate;
      if (extParam->getExtName() == "Bypass") {
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        info.stepCount = 1;
      }
      auto* parameter = new CAudioWrapperVST3Parameter(info, extParam);
      parameter->setValueQuietly(extParam->getLastAutomationValue());
      parameters.addParameter(parameter);
    }

    int programCount = getProgramCount();
    ParameterInfo info{};
    info.id = ParamID(m_programListId);
    qelvst3::copyToString128(info.title, "Program");
    info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
    // One position at least: a registry with one program or none still has a well-formed list.
    info.stepCount = programCount > 1 ? programCount - 1 : 0;
    info.defaultNormalizedValue = 0.0;
    info.unitId = kRootUnitId;
    m_programParameter = new CAudioWrapperVST3ProgramParameter(info, programCount, this);
    m_programParameter->setValueQuietly(m_programParameter->toNormalized(getCurrentProgram()));
    parameters.addParameter(m_programParameter);
    takeProgramNames();
    // The host reads everything it needs after this call: nothing noted while it ran is news.
    m_notices.take();
    return kResultOk;
  });
}

// ---------------------------------------------------------------------------------------------
// Buses and arrangements

tresult PLUGIN_API CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts) {
  return qelvst3::guardResult("setBusArrangements", [&]() -> tresult {
    qel::CFPUState fpuState;
    CHostCall call(*this);
    // While active, `process` reads the buses and the formats: a new layout waits for setActive(false).
    if (!m_coreReady || m_active.load())
      return kResultFalse;
    handleAudioNotices();
    if (numIns < 1 || numOuts < 1 || !inputs || !outputs)
      return kResultFalse;
    int mainChannels = channelCount(inputs[0]);
    int outChannels = channelCount(outputs[0]);
    int sideChannels = useSidechain() && numIns >= 2 ? channelCount(inputs[1]) : 0;
    int n = getIntChannelCount();
    bool accepted = mainChannels > 0 && mainChannels <= n && outChannels <= n && sideChannels <= 2 &&
                    mainChannels + sideChannels <= n;
    // No output may stay silent and no input be dropped by default: equal counts play one to one,
    // a mono input feeds every output, and more inputs than outputs only when the user's routing
    // sends each of them to an output.
    accepted = accepted && (mainChannels == outChannels || mainChannels == 1 ||
                            (mainChannels > outChannels && routingCarriesEveryInput(mainChannels, outChannels)));
    if (!accepted)
      return kResultFalse;

    // The channel names (which need memory) go first: one the system refuses leaves the buses as
    // they were.
    updateChannelNames(inputs[0], sideChannels > 0 ? inputs[1] : 0);
    removeAudioBusses();
    addAudioInput(STR16("Audio In"), inputs[0], kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio Out"), outputs[0], kMain, BusInfo::kDefaultActive);
    if (sideChannels > 0)
      addAudioInput(STR16("Sidechain"), inputs[1], kAux, 0);
    applyArrangedFormat();
    return kResultTrue;
  });
}

void CAudioWrapperVST3::applyArrangedFormat() {
  auto arranged = [](BusList const& list, size_t index, bool activeOnly) {
    if (index >= list.size())
      return 0;
    auto* bus = static_cast<AudioBus*>(list.at(index).get());
    return activeOnly && !bus->isActive() ? 0 : channelCount(bus->getArrangement());
  };
  cacheBusChannels();
  bool const is64 = processSetup.symbolicSampleSize == kSample64;
  int const mainChannels = arranged(audioInputs, 0, false);
  int const sideChannels = arranged(audioInputs, 1, true);
  setInputFormat(mainChannels, is64, false, sideChannels, sideChannels > 0 && is64, false);
  setOutputFormat(is64, false, arranged(audioOutputs, 0, false));
  if (takeChannelConfigChanged()) {
    initInputConfig(mainChannels + sideChannels, processSetup.sampleRate);
    updateIOChannelCounts(-1);
    updateRouting(true, nullptr, nullptr);
  }
}

char const* CAudioWrapperVST3::speakerName(int bit) {
  return bit >= 0 && bit < int(sizeof(kSpeakerNames) / sizeof(kSpeakerNames[0])) ? kSpeakerNames[bit] : "";
}

void CAudioWrapperVST3::updateChannelNames(SpeakerArrangement mainArrangement, SpeakerArrangement sideArrangement) {
  char const* mainLabels[64];
  char const* sideLabels[64];
  int mainCount = 0;
  int sideCount = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if (mainArrangement & (SpeakerArrangement(1) << bit))
      mainLabels[mainCount++] = speakerName(bit);
    if (sideArrangement & (SpeakerArrangement(1) << bit))
      sideLabels[sideCount++] = speakerName(bit);
  }
  setHostChannelLabels(mainLabels, mainCount, sideLabels, sideCount);
}

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

// ---------------------------------------------------------------------------------------------
// Processing set-up

uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples() {
  return qelvst3::guardHostCall<uint32>("getLatencySamples", 0u, 0u, [&]() -> uint32 {
    qel::CFPUState fpuState;
    CHostCall call(*this);
    // Before the core is up there is no latency to report (nor a parameter to mark).
    if (!m_coreReady)
      return 0;
    // A latency change that the audio thread noticed is marked first, then reported.
    handleAudioNotices();
    markLatencyChange();
    int latency = getAudioEnvLatency();
    return latency > 0 ? uint32(latency) : 0;
  });
}

uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples() {
  return qelvst3::guardHostCall<uint32>("getTailSamples", 0u, 0u, [&]() -> uint32 {
    qel::CFPUState fpuState;
    double samples = getTailSeconds() * getSampleRate();
    int32_t tail = qel::roundHalfAwayToInt32(samples);
    return tail > 0 ? uint32(tail) : 0;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup& setup) {
  return qelvst3::guardResult("setupProcessing", [&]() -> tresult {
    qel::CFPUState fpuState;
    CHostCall call(*this);
    // Before the core is up, and while active (`process` reads the set-up), a set-up is refused; so
    // is a rate that the delay history cannot hold, before anything changes.
    if (!m_coreReady || m_active.load() || !isSampleRateUsable(setup.sampleRate))
      return kResultFalse;
    handleAudioNotices();
    updateSampleRate(setup.sampleRate);
    bool offline = setup.processMode == kOffline;
    if (offline != m_offline) {
      m_offline = offline;
      updateHostOversamplingMode(offline);
    }
    processSetup = setup;
    setMaxBlockSize(setup.maxSamplesPerBlock);
    // A new rate or sample size configures the input here, not in the next `process`.
    applyArrangedFormat();
    return kResultOk;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::setActive(TBool state) {
  return qelvst3::guardResult("setActive", [&]() -> tresult {
    qel::CFPUState fpuState;
    CHostCall call(*this);
    if (state && m_coreReady) {
      // Buses may have been switched on or off since the arrangement.
      handleAudioNotices();
      applyArrangedFormat();
    }
    m_active.store(state != 0);
    if (!state)
      handleAudioNotices();
    // Deactivation forgets the old signal; activation reserves the delay history for the set-up,
    // and fails without it: the host does not play an instance whose delays would stay silent.
    if (m_coreReady && !setActiveState(state != 0)) {
      m_active.store(false);
      return kResultFalse;
    }
    return SingleComponentEffect::setActive(state);
  });
}

tresult PLUGIN_API CAudioWrapperVST3::terminate() {
  return qelvst3::guardResult("terminate", [&]() -> tresult {
    CHostCall call(*this);
    m_active.store(false);
    if (m_coreReady)
      handleAudioNotices();
    tresult const result = SingleComponentEffect::terminate();
    m_programParameter = nullptr; // went with the parameters (a host may terminate while it hears a notice)
    // The host's handler and its loops go with the parameters: nothing is left to tell.
    m_notices.reset();
    return result;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler) {
  return qelvst3::guardResult("setComponentHandler", [&]() -> tresult {
    // The old handler's loop goes with it; a notice posted there is posted again where it can run.
    CHostCall call(*this);
    tresult const result = SingleComponentEffect::setComponentHandler(handler);
    if (m_notices.isUIThread())
      m_notices.useHandler(componentHandler);
    return result;
  });
}

ParamValue PLUGIN_API CAudioWrapperVST3::getParamNormalized(ParamID tag) {
  return qelvst3::guardHostCall<ParamValue>("getParamNormalized", 0.0, 0.0, [&]() -> ParamValue {
    CHostCall call(*this, CHostCall::Kind::Reading);
    // The host reads back the value applied last, also when its own automation applied it. Applying
    // it is the user-interface thread's work; a reader on another thread reads what is stored.
    if (m_coreReady && m_notices.isUIThread())
      handleAudioNotices();
    return hostValue(tag);
  });
}

tresult PLUGIN_API CAudioWrapperVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  return qelvst3::guardResult("getParameterInfo",
                              [&] { return SingleComponentEffect::getParameterInfo(paramIndex, info); });
}

tresult PLUGIN_API CAudioWrapperVST3::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) {
  qel::CFPUState fpuState;
  // A text that cannot be made leaves the host's buffer empty rather than half written.
  tresult const result = qelvst3::guardResult(
      "getParamStringByValue", [&] { return SingleComponentEffect::getParamStringByValue(tag, valueNormalized, string); });
  if (result == kOutOfMemory || result == kInternalError)
    string[0] = 0;
  return result;
}

tresult PLUGIN_API CAudioWrapperVST3::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) {
  qel::CFPUState fpuState;
  return qelvst3::guardResult("getParamValueByString", [&] {
    // Read into a copy: a text that fails half way leaves the host's value as it was.
    ParamValue value = valueNormalized;
    tresult const result = SingleComponentEffect::getParamValueByString(tag, string, value);
    if (result == kResultTrue)
      valueNormalized = value;
    return result;
  });
}

ParamValue PLUGIN_API CAudioWrapperVST3::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) {
  qel::CFPUState fpuState;
  return qelvst3::guardHostCall<ParamValue>("normalizedParamToPlain", 0.0, 0.0, [&] {
    return SingleComponentEffect::normalizedParamToPlain(tag, valueNormalized);
  });
}

ParamValue PLUGIN_API CAudioWrapperVST3::plainParamToNormalized(ParamID tag, ParamValue plainValue) {
  qel::CFPUState fpuState;
  return qelvst3::guardHostCall<ParamValue>("plainParamToNormalized", 0.0, 0.0, [&] {
    return SingleComponentEffect::plainParamToNormalized(tag, plainValue);
  });
}

ParamValue CAudioWrapperVST3::hostValue(ParamID tag) {
  if (auto* parameter = dynamic_cast<CAudioWrapperVST3HostValue*>(getParameterObject(tag)))
    return parameter->readNormalized();
  return 0.0;
}

tresult PLUGIN_API CAudioWrapperVST3::setParamNormalized(ParamID tag, ParamValue value) {
  return qelvst3::guardResult("setParamNormalized", [&]() -> tresult {
    // The host's own change: what it changes is announced once, after the call.
    CHostChange change(*this);
    // Older automation still on its way must not land after the host's new value.
    if (m_coreReady)
      handleAudioNotices();
    tresult const result = SingleComponentEffect::setParamNormalized(tag, value);
    // A program that could not be loaded (its load refused a block) is shown as the one still
    // current: the host learns the change was not made.
    if (result == kResultOk && m_programParameter && tag == m_programParameter->getInfo().id &&
        m_programParameter->programIndex(m_programParameter->getNormalized()) != m_programParameter->programIndex(value))
      return kResultFalse;
    return result;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool state) {
  return qelvst3::guardResult("setProcessing", [&]() -> tresult {
    qel::CFPUState fpuState;
    CHostCall call(*this);
    if (!m_coreReady)
      return kResultFalse;
    handleAudioNotices();
    if (state)
      startProcessing();
    else
      finishProcessing();
    return kResultOk;
  });
}

// ---------------------------------------------------------------------------------------------
// Processing

int CAudioWrapperVST3::thinAutomationPoints(int32 count, int32* indices) {
  if (count <= 0)
    return 0;
  int32 m = count < kMaxAutomationPoints ? count : kMaxAutomationPoints;
  int found = 0;
  // In 64 bits: k × count stays exact for any count a host can send.
  for (int32 k = 0; k <= m - 2; ++k)
    indices[found++] = int32((int64(k) * count) / m);
  indices[found++] = count - 1;
  return found;
}

namespace {

// Hands each queue of the block's changes whose parameter the host may automate (an index below
// extCount) to visit, with that index.
template <class Visit>
void forEachAutomatedQueue(IParameterChanges* changes, int32 extCount, Visit visit) {
  int32 queues = changes->getParameterCount();
  for (int32 q = 0; q < queues; ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue)
      continue;
    ParamID id = queue->getParameterId();
    if (int64(id) < extCount)
      visit(*queue, int32(id));
  }
}

} // namespace

void CAudioWrapperVST3::queueAutomation(IParameterChanges* changes) {
  forEachAutomatedQueue(changes, getExtParamCount(), [this](IParamValueQueue& queue, int32 id) {
    int32 indices[kMaxAutomationPoints];
    int found = thinAutomationPoints(queue.getPointCount(), indices);
    for (int i = 0; i < found; ++i) {
      int32 offset = 0;
      ParamValue value = 0;
      // A point that is not a number is no value of any parameter: it is left out.
      if (queue.getPoint(indices[i], offset, value) == kResultOk && std::isfinite(value))
        addExtEventAutomation(offset, id, value);
    }
  });
}

void CAudioWrapperVST3::applyAutomationNow(IParameterChanges* changes) {
  forEachAutomatedQueue(changes, getExtParamCount(), [this](IParamValueQueue& queue, int32 id) {
    int32 count = queue.getPointCount();
    if (count <= 0)
      return;
    int32 offset = 0;
    ParamValue value = 0;
    if (queue.getPoint(count - 1, offset, value) == kResultOk && std::isfinite(value))
      handleExtEventAutomation(CExtEvent{0, 1, id, value});
  });
}

int CAudioWrapperVST3::arrangedChannels(BusList const& buses, size_t index) {
  if (index >= buses.size())
    return 0;
  int count = channelCount(static_cast<AudioBus*>(buses.at(index).get())->getArrangement());
  return count < kMaxChannels ? count : kMaxChannels;
}

void CAudioWrapperVST3::cacheBusChannels() {
  m_mainInChannels = arrangedChannels(audioInputs, 0);
  m_sideInChannels = arrangedChannels(audioInputs, 1);
  m_mainOutChannels = arrangedChannels(audioOutputs, 0);
}

namespace {

void** busBuffers(AudioBusBuffers const& bus, bool is64) {
  return is64 ? reinterpret_cast<void**>(bus.channelBuffers64) : reinterpret_cast<void**>(bus.channelBuffers32);
}

// The buffers of a bus as the accepted arrangement has them: the host's where it gave them, null
// (read as silence, never written) where it did not; host channels beyond the arrangement are left
// out (the core reads no entry past the arranged count). A host that gives every arranged channel
// (the usual case) has its own array handed on; `out` is filled only when channels are missing.
void** arrangeBuffers(AudioBusBuffers const& bus, bool is64, int arranged, void** out) {
  void** given = busBuffers(bus, is64);
  int const have = given && bus.numChannels > 0 ? bus.numChannels : 0;
  if (have >= arranged)
    return given;
  for (int c = 0; c < arranged; ++c)
    out[c] = c < have ? given[c] : nullptr;
  return out;
}

} // namespace

void CAudioWrapperVST3::writeSilence(ProcessData& data, bool is64) {
  if (!data.outputs || data.numSamples <= 0)
    return;
  for (int32 b = 0; b < data.numOutputs; ++b) {
    AudioBusBuffers& bus = data.outputs[b];
    void** buffers = is64 ? reinterpret_cast<void**>(bus.channelBuffers64) : reinterpret_cast<void**>(bus.channelBuffers32);
    if (!buffers)
      continue;
    size_t bytes = size_t(data.numSamples) * (is64 ? sizeof(Sample64) : sizeof(Sample32));
    for (int32 c = 0; c < bus.numChannels; ++c)
      if (buffers[c])
        std::memset(buffers[c], 0, bytes);
    bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
  }
}

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData& data) {
  // Round-to-nearest and flush-to-zero with one read of the SSE control word; the core runs
  // under it.
  qel::platform::CAudioFPUScope fpuState;
  qel::CRealtimeThreadScope realtime;
  // The guard stops what the core could throw (it allocates nothing here, so nothing is
  // expected): the host gets silence for the block and the core no stale side-chain array.
  tresult const result = qelvst3::guardResult("process", [&]() -> tresult {
    if (!m_coreReady)
      return kResultFalse;
    bool offline = data.processMode == kOffline;
    if (offline != m_offline) {
      // The oversampling parameters take locks: the main thread sets them.
      m_offline = offline;
      postHostOffline(offline);
    }
    bool is64 = data.symbolicSampleSize == kSample64;
    bool hasBuses = data.numInputs > 0 && data.numOutputs > 0;
    bool usable = hasBuses && data.inputs && data.outputs && !audioInputs.empty() && !audioOutputs.empty();
    // A block longer than the set-up's maximum (a host that under-declared it, or changed its buffer
    // size before telling) is played all the same: the core cuts it into chunks no longer than that
    // maximum, which need no more memory than a block of the declared size.
    bool runs = usable && data.numSamples > 0;

    if (data.inputParameterChanges) {
      if (runs) {
        queueAutomation(data.inputParameterChanges);
      } else {
        beginEventCycle();
        applyAutomationNow(data.inputParameterChanges);
      }
    }
    if (!hasBuses)
      return kResultOk;
    if (!usable) {
      writeSilence(data, is64);
      return kResultOk;
    }

    // The core plays the accepted arrangement, whatever channel counts the host's block brings.
    void* mainInSpace[kMaxChannels];
    void* sideInSpace[kMaxChannels];
    void* mainOutSpace[kMaxChannels];
    int mainChannels = m_mainInChannels;
    void** mainIn = arrangeBuffers(data.inputs[0], is64, mainChannels, mainInSpace);
    int sideChannels = 0;
    void** sideIn = nullptr;
    int sideArranged = data.numInputs >= 2 ? m_sideInChannels : 0;
    if (sideArranged > 0 && data.inputs[1].numChannels > 0 && busBuffers(data.inputs[1], is64)) {
      AudioBusBuffers& side = data.inputs[1];
      uint64 allSilent = side.numChannels >= 64 ? ~uint64(0) : (uint64(1) << side.numChannels) - 1;
      if ((side.silenceFlags & allSilent) != allSilent) {
        sideIn = arrangeBuffers(side, is64, sideArranged, sideInSpace);
        sideChannels = sideArranged;
      }
    }
    // The core reads the side-chain array only in a block that brings side-chain channels; every
    // call leaves it null, so a block without them has nothing to set or clear.
    if (sideIn != nullptr)
      setSidechainBuffers(sideIn);
    if (sideChannels > 0)
      setInputFormat(mainChannels, is64, false, sideChannels, is64, false);
    else
      setInputFormat(mainChannels, is64, false, 0, false, false);

    // Output format; the output is never reported silent.
    AudioBusBuffers& hostOut = data.outputs[0];
    int outChannels = m_mainOutChannels;
    void** mainOut = arrangeBuffers(hostOut, is64, outChannels, mainOutSpace);
    setOutputFormat(is64, false, outChannels);
    hostOut.silenceFlags = 0;

    // Only a block whose channels differ from the arrangement gets here with a change: the input
    // edge follows at once, the user interface and the routing on the main thread.
    if (takeChannelConfigChanged()) {
      initInputConfig(mainChannels + sideChannels, processSetup.sampleRate);
      postChannelCountsChanged();
    }

    if (data.numSamples == 0 || !runs) {
      if (data.numSamples != 0)
        writeSilence(data, is64);
      if (sideIn != nullptr)
        setSidechainBuffers(nullptr);
      return kResultOk;
    }
    // Host outputs beyond the arrangement get silence rather than what the host left in them.
    if (hostOut.numChannels > outChannels) {
      void** given = busBuffers(hostOut, is64);
      for (int32 c = outChannels; given && c < hostOut.numChannels; ++c)
        if (given[c])
          std::memset(given[c], 0, size_t(data.numSamples) * (is64 ? sizeof(Sample64) : sizeof(Sample32)));
    }
    performProcess(mainIn, mainOut, data.numSamples);
    // The arrays live on this call's stack or are the host's for this block: the core keeps no
    // pointer to them.
    if (sideIn != nullptr)
      setSidechainBuffers(nullptr);
    return kResultOk;
  });
  if (result == kOutOfMemory || result == kInternalError) {
    writeSilence(data, data.symbolicSampleSize == kSample64);
    setSidechainBuffers(nullptr);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// State

tresult PLUGIN_API CAudioWrapperVST3::getState(IBStream* state) {
  return qelvst3::guardHostCall<tresult>("getState", kResultFalse, kResultFalse, [&]() -> tresult {
    qel::CFPUState fpuState;
    // A host may save from inside its own locks: nothing is delivered in here, not even at the end.
    CHostCall call(*this, CHostCall::Kind::NoDelivery);
    if (!m_coreReady)
      return kResultFalse;
    handleAudioNotices();
    COutputStreamVST stream(state);
    long const err = storePresetData(stream);
    if (!err)
      return kResultOk;
    // The host learns only that there is no state; why is in the log.
    qel::echoAndDropError(err);
    return kResultFalse;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::setState(IBStream* state) {
  return qelvst3::guardHostCall<tresult>("setState", kResultFalse, kResultFalse, [&]() -> tresult {
    qel::CFPUState fpuState;
    // The host restores what it saved: not a gesture, so nothing goes back as an edit. A state that
    // the core refuses changes nothing and answers kResultFalse.
    CHostChange change(*this);
    if (!m_coreReady)
      return kResultFalse;
    // The core reads the whole state before it applies any of it, so a block the system refuses on
    // the way ends the load with nothing changed: the error, or the refused object's bad_alloc,
    // ends here and never reaches the host. The change object above ends after it, as ever.
    try {
      handleAudioNotices();
      CInputStreamVST stream(state);
      long const err = loadPresetData(stream);
      if (!err)
        return kResultOk;
      qel::echoAndDropError(err);
    } catch (std::bad_alloc const&) {
      qel::CConsole::writeToLog("Out of memory: the state the host restored was dropped; the instance keeps its values.");
    }
    return kResultFalse;
  });
}

// ---------------------------------------------------------------------------------------------
// Units and the program list

int32 PLUGIN_API CAudioWrapperVST3::getUnitCount() { return 1; }

tresult PLUGIN_API CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0)
    return kResultFalse;
  info = m_rootUnit;
  return kResultTrue;
}

UnitID PLUGIN_API CAudioWrapperVST3::getSelectedUnit() { return m_selectedUnit; }

tresult PLUGIN_API CAudioWrapperVST3::selectUnit(UnitID unitId) {
  if (unitId != kRootUnitId)
    return kResultFalse;
  m_selectedUnit = unitId;
  return kResultTrue;
}

int32 PLUGIN_API CAudioWrapperVST3::getProgramListCount() { return 1; }

tresult PLUGIN_API CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  return qelvst3::guardResult("getProgramListInfo", [&]() -> tresult {
    if (listIndex != 0)
      return kResultFalse;
    info.id = m_programListId;
    qelvst3::copyToString128(info.name, "Programs");
    info.programCount = m_programParameter ? m_programParameter->getProgramCount() : 0;
    return kResultTrue;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  return qelvst3::guardResult("getProgramName", [&]() -> tresult {
    if (listId != m_programListId || !m_programParameter)
      return kResultFalse;
    m_programParameter->toString(m_programParameter->toNormalized(programIndex), name);
    return kResultTrue;
  });
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramInfo(ProgramListID, int32, Steinberg::Vst::CString, String128) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }

tresult PLUGIN_API CAudioWrapperVST3::getProgramPitchName(ProgramListID, int32, int16, String128) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setUnitProgramData(int32, int32, IBStream*) { return kResultFalse; }

// ---------------------------------------------------------------------------------------------
// From the core to the host

void CAudioWrapperVST3::setAutomationValue(int index, double value) {
  // The core reports a value when the lock of the parameter that changed is released, on the
  // thread that changed it: the host's user-interface thread for programs, presets, undo and the
  // editor's edits, any thread of the host's for its state and values. Host automation stores the
  // value it brings before the parameter changes, so it is never reported back, and no parameter
  // that the audio thread changes otherwise has a host parameter.
  auto* parameter = dynamic_cast<CAudioWrapperVST3Parameter*>(getParameterObject(ParamID(index)));
  if (!parameter)
    return;
  parameter->setValueQuietly(value);
  if (!isInitialised())
    return;
  // Whatever changes during one of the host's calls, or on another thread, is the host's change:
  // announced after it, on the user-interface thread.
  if (qel::isRealtimeThread() || m_notices.insideHostCall()) {
    m_notices.noteRestart();
    return;
  }
  if (index >= 0 && size_t(index) < m_openEdits.size() && m_openEdits[size_t(index)] > 0) {
    performEdit(ParamID(index), value);
    return;
  }
  // Not a gesture (an undo, a preset): sent as an edit once the whole change is applied, so the
  // host never meets a half-applied state.
  if (m_notices.noteEdit(index))
    m_notices.schedule();
}

void CAudioWrapperVST3::performBeginParamEdit(int index) {
  // The editor's gestures come on the user-interface thread.
  if (!m_notices.isUIThread())
    return;
  if (index >= 0 && size_t(index) < m_openEdits.size())
    ++m_openEdits[size_t(index)];
  if (!m_notices.insideHostCall())
    beginEdit(ParamID(index));
}

void CAudioWrapperVST3::performEndParamEdit(int index) {
  if (!m_notices.isUIThread())
    return;
  if (!m_notices.insideHostCall())
    endEdit(ParamID(index));
  if (index >= 0 && size_t(index) < m_openEdits.size() && m_openEdits[size_t(index)] > 0)
    --m_openEdits[size_t(index)];
}

CAudioWrapperVST3::CHostChange::CHostChange(CAudioWrapperVST3& component)
    : CHostCall(component), m_onUIThread(component.m_notices.isUIThread()) {
  if (m_onUIThread)
    ++m_component.m_hostChangeDepth;
}

CAudioWrapperVST3::CHostChange::~CHostChange() {
  // Runs also while the call's exception unwinds: what it throws itself ends here.
  if (!m_onUIThread || --m_component.m_hostChangeDepth == 0)
    qelvst3::guardHostCall("refreshHostValues", [this] { m_component.refreshHostValues(); });
}

void CAudioWrapperVST3::refreshHostValues() {
  bool changed = false;
  int count = getExtParamCount();
  for (int i = 0; i < count; ++i) {
    auto* parameter = dynamic_cast<CAudioWrapperVST3Parameter*>(getParameterObject(ParamID(i)));
    qel::CAudioExtParam* extParam = parameter ? parameter->getExtParam() : nullptr;
    if (!extParam)
      continue;
    ParamValue value = extParam->readAutomationValue();
    if (value != parameter->readNormalized()) {
      parameter->setValueQuietly(value);
      changed = true;
    }
  }
  if (m_programParameter) {
    ParamValue value = m_programParameter->toNormalized(getCurrentProgram());
    if (value != m_programParameter->readNormalized()) {
      m_programParameter->setValueQuietly(value);
      changed = true;
    }
  }
  if (changed && isInitialised())
    m_notices.noteRestart();
}

void CAudioWrapperVST3::updateProgramDisplay() {
  if (!m_programParameter)
    return;
  m_programParameter->setValueQuietly(m_programParameter->toNormalized(getCurrentProgram()));
  // During the host's own change the host reads the program again with the values; its program
  // list hears only of names that changed. Hosts take that notice for a program the plug-in
  // chose: Ardour then shows the program as the one loaded, over the preset of its own that the
  // user has just loaded as the state.
  if (qel::isRealtimeThread() || m_notices.insideHostCall()) {
    if (isInitialised())
      m_notices.noteRestart();
    m_notices.noteProgramNames();
    return;
  }
  // Otherwise the plug-in chose it: the host hears it as an edit of its program parameter, and
  // its program list (its program menu follows the list's notice) is told.
  m_notices.noteProgramList();
  m_notices.noteProgramEdit();
  m_notices.schedule();
}

bool CAudioWrapperVST3::takeProgramNames() {
  int const count = m_programParameter ? m_programParameter->getProgramCount() : 0;
  bool changed = m_programNames.size() != size_t(count > 0 ? count : 0);
  m_programNames.resize(size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    qel::CString name = getRegistryProgramName(i);
    if (!(name == m_programNames[size_t(i)])) {
      m_programNames[size_t(i)] = name;
      changed = true;
    }
  }
  return changed;
}

bool CAudioWrapperVST3::hasHostNotices() const { return m_notices.hasPending(); }

void CAudioWrapperVST3::hostLoopAppeared() { m_notices.loopAppeared(); }

void CAudioWrapperVST3::deliverHostNotices() {
  // The courier calls this from a host call's end or from a loop's post: nothing may escape.
  qelvst3::guardHostCall("deliverHostNotices", [this] { deliverNoticesNow(); });
}

void CAudioWrapperVST3::deliverNoticesNow() {
  // Inside a host call (or off its user-interface thread) the notices wait: the call's end posts
  // them again.
  if (m_notices.insideHostCall() || !m_notices.hasPending())
    return;
  qel::CHostNoticeCourier::CNotices const notices = m_notices.take();
  if (!componentHandler || !isInitialised())
    return;
  bool programList = notices.programList;
  if (notices.programList || notices.programNames)
    programList = takeProgramNames() || programList;
  // The host may call back in while it hears these (to read values, or to set one): each of its
  // calls is a host call of its own, and what it changes is told after it.
  if (notices.restart)
    componentHandler->restartComponent(kParamValuesChanged);
  for (int i = 0; i < notices.editCount; ++i) {
    if (!notices.edits[size_t(i)] || !getParameterObject(ParamID(i)))
      continue;
    beginEdit(ParamID(i));
    performEdit(ParamID(i), hostValue(ParamID(i)));
    endEdit(ParamID(i));
  }
  if (notices.programEdit && m_programParameter) {
    ParamID const id = ParamID(m_programListId);
    beginEdit(id);
    performEdit(id, m_programParameter->readNormalized());
    endEdit(id);
  }
  if (programList && componentHandler) {
    FUnknownPtr<IUnitHandler> unitHandler(componentHandler);
    if (unitHandler)
      unitHandler->notifyProgramListChange(m_programListId, -1);
  }
}

void CAudioWrapperVST3::keepAlive(bool hold) {
  if (hold)
    addRef();
  else
    release();
}

void CAudioWrapperVST3::automationApplied(int index, double value) {
  // The host's copy of a value its automation set on the audio thread; stored without a change
  // notice, since the parameter has it already.
  if (auto* parameter = dynamic_cast<CAudioWrapperVST3Parameter*>(getParameterObject(ParamID(index))))
    parameter->setValueQuietly(value);
}

void CAudioWrapperVST3::channelCountsChanged() {
  updateIOChannelCounts(-1);
  updateRouting(true, nullptr, nullptr);
}

void CAudioWrapperVST3::hostOfflineChanged(bool offline) { updateHostOversamplingMode(offline); }

void CAudioWrapperVST3::postChannelCountsChanged() {
  HostAutomation.post(qel::CAudioHostAutomation::kNoticeChannels);
}

// ---------------------------------------------------------------------------------------------
// The core's operations

void CAudioWrapperVST3::postInit() { qel::CAudioWrapper::postInit(); }

bool CAudioWrapperVST3::isInitialised() const { return IsInitialized; }

bool CAudioWrapperVST3::useSidechain() const { return UseSidechain; }

int CAudioWrapperVST3::getIntChannelCount() const { return IntChannelCount; }

bool CAudioWrapperVST3::routingCarriesEveryInput(int mainInputs, int outputs) {
  return qel::CAudioWrapper::routingCarriesEveryInput(mainInputs, outputs);
}

int CAudioWrapperVST3::getExtParamCount() const { return ExtParamList ? ExtParamList->getCount() : 0; }

qel::CAudioExtParam* CAudioWrapperVST3::getExtParam(int index) const {
  return index >= 0 && index < getExtParamCount() ? (*ExtParamList)[index] : nullptr;
}

int CAudioWrapperVST3::getProgramCount() { return ParamRegistry ? ParamRegistry->getProgramCount() : 0; }

int CAudioWrapperVST3::getCurrentProgram() { return ParamRegistry ? ParamRegistry->getCurrentProgram() : 0; }

qel::CString CAudioWrapperVST3::getRegistryProgramName(int index) {
  return ParamRegistry ? ParamRegistry->getProgramName(index) : qel::CString();
}

void CAudioWrapperVST3::setCurrentProgram(int index) {
  // The origin is the core itself, so its program listener does not echo the change to the host.
  if (ParamRegistry)
    ParamRegistry->setCurrentProgram(index, static_cast<qel::CAudioWrapper*>(this));
}

void CAudioWrapperVST3::updateSampleRate(double sampleRate) { qel::CAudioWrapper::updateSampleRate(sampleRate); }

void CAudioWrapperVST3::updateHostOversamplingMode(bool offline) {
  qel::CAudioWrapper::updateHostOversamplingMode(offline);
}

void CAudioWrapperVST3::startProcessing() { qel::CAudioWrapper::startProcessing(); }

void CAudioWrapperVST3::finishProcessing() { qel::CAudioWrapper::finishProcessing(); }

void CAudioWrapperVST3::markLatencyChange() { qel::CAudioWrapper::markLatencyChange(); }

int CAudioWrapperVST3::getAudioEnvLatency() { return AudioEnv ? AudioEnv->latency.load() : 0; }

double CAudioWrapperVST3::getTailSeconds() const { return TailSeconds; }

void CAudioWrapperVST3::setHostChannelLabels(char const* const* mainLabels, int mainCount,
                                             char const* const* sideLabels, int sideCount) {
  // The new labels are made before the old ones go: a block refused on the way leaves them as
  // they were.
  qel::CStructArray<qel::CString, 32> main;
  qel::CStructArray<qel::CString, 32> side;
  for (int i = 0; i < mainCount; ++i)
    main.add(qel::CString(mainLabels[i]));
  for (int i = 0; i < sideCount; ++i)
    side.add(qel::CString(sideLabels[i]));
  qel::CSyncKeeper keep(ChannelLabelSync);
  MainInputLabels.swapWith(main);
  SidechainInputLabels.swapWith(side);
  LabelsKnown = true;
  updateRouting(true, nullptr, nullptr);
}

void CAudioWrapperVST3::addExtEventAutomation(int32_t sampleOffset, int32_t index, double value) {
  qel::CAudioWrapper::addExtEventAutomation(sampleOffset, index, value);
}

void CAudioWrapperVST3::setSidechainBuffers(void** buffers) { qel::CAudioWrapper::setSidechainBuffers(buffers); }

void CAudioWrapperVST3::setInputFormat(int channels, bool is64, bool interleaved, int sideChannels, bool side64,
                                       bool sideInterleaved) {
  qel::CAudioWrapper::setInputFormat(channels, is64, interleaved, sideChannels, side64, sideInterleaved);
}

void CAudioWrapperVST3::setOutputFormat(bool is64, bool interleaved, int channels) {
  qel::CAudioWrapper::setOutputFormat(channels, is64, interleaved);
}

// A plain read first: the exchange (a locked instruction) only when there is a change to take.
bool CAudioWrapperVST3::takeChannelConfigChanged() {
  return ChannelConfigChanged.load(std::memory_order_relaxed) && ChannelConfigChanged.exchange(false);
}

void CAudioWrapperVST3::updateIOChannelCounts(int client) {
  if (InterfaceBase)
    InterfaceBase->updateIOChannelCounts(client);
}

void CAudioWrapperVST3::initInputConfig(int channelCount, double sampleRate) {
  if (!InputPortData || channelCount < 0 || channelCount > kMaxInputChannels)
    return;
  qel::CAudioBlock layout[kMaxInputChannels];
  for (int i = 0; i < channelCount; ++i)
    layout[i].channel = i;
  InputPortData->initConfig(sampleRate, layout, channelCount);
}

void CAudioWrapperVST3::performProcess(void** inputs, void** outputs, int sampleCount) {
  qel::CAudioWrapper::performProcessGuarded(inputs, outputs, sampleCount);
}

long CAudioWrapperVST3::storePresetData(qel::COutputStream& stream) {
  return qel::CAudioWrapper::storePresetData(stream);
}

long CAudioWrapperVST3::loadPresetData(qel::CInputStream& stream) {
  return qel::CAudioWrapper::loadPresetData(stream);
}

Steinberg::IPlugView* PLUGIN_API CAudioWrapperVST3::createView(Steinberg::FIDString name) {
  return qelvst3::guardHostCall<Steinberg::IPlugView*>("createView", nullptr, nullptr, [&]() -> Steinberg::IPlugView* {
    qel::CFPUState fpuState;
    if (!name || std::strcmp(name, Steinberg::Vst::ViewType::kEditor) != 0)
      return nullptr;
    Steinberg::ViewRect size(0, 0, WindowWidth, WindowHeight);
    return new CAudioWrapperVST3Editor(this, &size, RootObject);
  });
}
