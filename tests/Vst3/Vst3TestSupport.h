#pragma once
// Stand-ins for what a host hands the component (parameter queues, a component handler, a stream
// that stops early or refuses to write) and a component whose core is a recording fake, so the
// component's own rules can be checked without the plug-in core.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CStream.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace qelvst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Objects of the test live on its stack: their reference counts do nothing.
#define QELVST3TEST_NO_REFCOUNT                                                                                   \
  tresult PLUGIN_API queryInterface(TUID const, void** obj) override {                                           \
    *obj = nullptr;                                                                                                \
    return kNoInterface;                                                                                           \
  }                                                                                                                \
  uint32 PLUGIN_API addRef() override { return 1; }                                                               \
  uint32 PLUGIN_API release() override { return 1; }

// One block of 32-bit samples through the main input and output buses, as a host hands it in
// real time, with the host's changes when given.
inline tresult processBlock32(IAudioProcessor* component, float** ins, int32 inChannels, float** outs, int32 outChannels,
                              int32 samples, IParameterChanges* changes = nullptr) {
  AudioBusBuffers input{}, output{};
  input.numChannels = inChannels;
  input.channelBuffers32 = ins;
  output.numChannels = outChannels;
  output.channelBuffers32 = outs;
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = samples;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &input;
  data.outputs = &output;
  data.inputParameterChanges = changes;
  return component->process(data);
}

class CTestQueue final : public IParamValueQueue {
public:
  CTestQueue(ParamID id, std::vector<std::pair<int32, double>> points) : m_id(id), m_points(std::move(points)) {}
  ParamID PLUGIN_API getParameterId() override { return m_id; }
  int32 PLUGIN_API getPointCount() override { return int32(m_points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
    if (index < 0 || index >= int32(m_points.size()))
      return kResultFalse;
    offset = m_points[size_t(index)].first;
    value = m_points[size_t(index)].second;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
  QELVST3TEST_NO_REFCOUNT

private:
  ParamID m_id;
  std::vector<std::pair<int32, double>> m_points;
};

class CTestChanges : public IParameterChanges {
public:
  void add(CTestQueue* queue) { m_queues.push_back(queue); }
  int32 PLUGIN_API getParameterCount() override { return int32(m_queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
    return index >= 0 && index < int32(m_queues.size()) ? m_queues[size_t(index)] : nullptr;
  }
  IParamValueQueue* PLUGIN_API addParameterData(ParamID const&, int32&) override { return nullptr; }
  QELVST3TEST_NO_REFCOUNT

private:
  std::vector<CTestQueue*> m_queues;
};

// A host's component handler that also handles units; it writes down what it is told, and on
// which thread. A host's call into the plug-in made through `inside` (a program change, a state, a
// parameter value) may hold a lock that the handler waits for: any call of the handler meanwhile
// on that thread fails the test. The plug-in may call it on any thread (wrongly, and tests check
// `callsOffThread`); `Calls` is read once those threads are done, or through `calls`.
class CTestHandler : public IComponentHandler, public IUnitHandler {
public:
  tresult PLUGIN_API queryInterface(TUID const iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, IUnitHandler::iid)) {
      *obj = static_cast<IUnitHandler*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
      *obj = static_cast<IComponentHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API beginEdit(ParamID id) override { return note("begin " + std::to_string(id)); }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
    return note("perform " + std::to_string(id) + " " + std::to_string(value));
  }
  tresult PLUGIN_API endEdit(ParamID id) override { return note("end " + std::to_string(id)); }
  // What the host does when told to read its values again runs after the call is written down.
  tresult PLUGIN_API restartComponent(int32 flags) override {
    tresult const result = note("restart " + std::to_string(flags));
    if (OnRestart)
      OnRestart();
    return result;
  }
  tresult PLUGIN_API notifyUnitSelection(UnitID id) override { return note("unit " + std::to_string(id)); }
  tresult PLUGIN_API notifyProgramListChange(ProgramListID list, int32 index) override {
    return note("programs " + std::to_string(list) + " " + std::to_string(index));
  }
  template <class Call>
  auto inside(Call call) {
    struct Scope {
      CTestHandler& handler;
      explicit Scope(CTestHandler& h) : handler(h) {
        if (handler.m_insideDepth++ == 0)
          handler.m_insideThread.store(std::this_thread::get_id());
      }
      ~Scope() {
        if (--handler.m_insideDepth == 0)
          handler.m_insideThread.store(std::thread::id());
      }
    } scope(*this);
    return call();
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(m_sync);
    return Calls;
  }
  // How many calls came on a thread other than the one given.
  long callsOffThread(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_sync);
    return long(std::count_if(m_threads.begin(), m_threads.end(), [&](std::thread::id t) { return t != thread; }));
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_sync);
    Calls.clear();
    m_threads.clear();
  }
  std::vector<std::string> Calls;
  std::function<void()> OnRestart;

private:
  // The thread inside a call marked by `inside` (only one at a time), and its depth there.
  std::atomic<std::thread::id> m_insideThread{std::thread::id()};
  int m_insideDepth = 0;
  std::mutex m_sync;
  std::vector<std::thread::id> m_threads;
  tresult note(std::string call) {
    if (m_insideThread.load() == std::this_thread::get_id())
      ADD_FAILURE() << "the plug-in called the host's handler (" << call << ") from inside the host's call";
    std::lock_guard<std::mutex> lock(m_sync);
    Calls.push_back(std::move(call));
    m_threads.push_back(std::this_thread::get_id());
    return kResultOk;
  }
};

// A host stream over fixed bytes that can stop delivering after a number of bytes, deliver at most
// `MaxPerRead` bytes per read (as the stream interface allows), or take only a number of bytes
// when written to.
class CTestStream : public IBStream {
public:
  explicit CTestStream(std::string bytes = std::string(), int limit = -1) : Bytes(std::move(bytes)), m_limit(limit) {}
  tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
    int32 available = int32(Bytes.size()) - m_position;
    if (m_limit >= 0 && m_limit - m_position < available)
      available = m_limit - m_position;
    int32 n = count < available ? count : available;
    if (MaxPerRead > 0 && n > MaxPerRead)
      n = MaxPerRead;
    if (n < 0)
      n = 0;
    std::memcpy(buffer, Bytes.data() + m_position, size_t(n));
    m_position += n;
    if (done)
      *done = n;
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
    int32 n = count;
    if (m_limit >= 0 && int32(Bytes.size()) + n > m_limit)
      n = m_limit - int32(Bytes.size());
    Bytes.append(static_cast<char const*>(buffer), size_t(n));
    if (done)
      *done = n;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
  tresult PLUGIN_API tell(int64* position) override {
    *position = m_position;
    return kResultOk;
  }
  QELVST3TEST_NO_REFCOUNT
  std::string Bytes;
  int32 MaxPerRead = 0;
  // Bytes delivered so far.
  int32 position() const { return m_position; }

private:
  int32 m_position = 0;
  int m_limit;
};

// The component over a fake core that answers from its fields and writes its calls down.
class CFakeCoreVST3 : public CAudioWrapperVST3 {
public:
  struct CEvent {
    int32_t Offset;
    int32_t Index;
    double Value;
    bool operator==(CEvent const& other) const {
      return Offset == other.Offset && Index == other.Index && Value == other.Value;
    }
  };

  CFakeCoreVST3() = default;

  long init() override {
    ++InitCalls;
    return FailInit ? QEL_ERROR(0, qel::getFullName(), "init refused by the test") : 0;
  }
  void postInit() override { Initialised = true; }
  bool isInitialised() const override { return Initialised; }
  bool useSidechain() const override { return Sidechain; }
  int getIntChannelCount() const override { return IntChannels; }
  bool routingCarriesEveryInput(int, int) override { return RoutingCarriesInputs; }
  int getExtParamCount() const override { return ExtParamCount; }
  qel::CAudioExtParam* getExtParam(int) const override { return nullptr; }
  int getProgramCount() override { return int(Programs.size()); }
  int getCurrentProgram() override { return CurrentProgram; }
  qel::CString getRegistryProgramName(int index) override {
    return index >= 0 && index < int(Programs.size()) ? qel::CString(Programs[size_t(index)].c_str()) : qel::CString();
  }
  void setCurrentProgram(int index) override { ProgramsSet.push_back(index); }
  void updateSampleRate(double rate) override { SampleRate = rate; }
  void updateHostOversamplingMode(bool offline) override { OfflineChanges.push_back(offline); }
  void startProcessing() override { Processing = true; }
  void finishProcessing() override { Processing = false; }
  void markLatencyChange() override {}
  int getAudioEnvLatency() override { return 0; }
  double getSampleRate() const override { return SampleRate; }
  double getTailSeconds() const override { return 12.0; }
  void setHostChannelLabels(char const* const* mainLabels, int mainCount, char const* const* sideLabels,
                            int sideCount) override {
    MainLabels.assign(mainLabels, mainLabels + mainCount);
    SideLabels.assign(sideLabels, sideLabels + sideCount);
    ++RoutingUpdates;
  }
  void addExtEventAutomation(int32_t offset, int32_t index, double value) override {
    Queued.push_back(CEvent{offset, index, value});
  }
  void setSidechainBuffers(void**) override {}
  void setInputFormat(int channels, bool is64, bool, int sideChannels, bool, bool) override {
    InputFormats.push_back({channels, sideChannels});
    Is64 = is64;
  }
  void setOutputFormat(bool, bool, int channels) override {
    if (channels != OutChannels) {
      OutChannels = channels;
      ConfigChanged = true;
    }
  }
  bool takeChannelConfigChanged() override { return std::exchange(ConfigChanged, false); }
  void updateIOChannelCounts(int) override { ++IOCountUpdates; }
  void initInputConfig(int channelCount, double) override { InputConfigs.push_back(channelCount); }
  void performProcess(void** inputs, void** outputs, int sampleCount) override {
    Processed.push_back(sampleCount);
    int inCount = InputFormats.empty() ? 0 : InputFormats.back().first;
    LastInputs.assign(inputs, inputs + inCount);
    LastOutputs.assign(outputs, outputs + (OutChannels > 0 ? OutChannels : 0));
  }
  long storePresetData(qel::COutputStream& stream) override {
    qel::CByteBuffer buffer;
    std::memcpy(buffer.allocinit(int(State.size())), State.data(), State.size());
    long err = stream.writeCompressedData(buffer, 0x73727061);
    return err ? QEL_PASS_ERROR(err, qel::getFullName()) : 0;
  }
  long loadPresetData(qel::CInputStream& stream) override {
    qel::CByteBuffer buffer;
    long err = stream.readCompressedData(buffer, 0x73727061);
    if (err)
      return QEL_PASS_ERROR(err, qel::getFullName());
    State.assign(reinterpret_cast<char const*>(buffer.data()), size_t(buffer.capacity()));
    return 0;
  }
  void handleExtEventAutomation(CExtEvent const& event) override {
    Applied.push_back(CEvent{event.offset, event.index, event.value});
    CAudioWrapperVST3::handleExtEventAutomation(event);
  }

  // What the fake answers.
  bool FailInit = false;
  bool Sidechain = true;
  int IntChannels = 8;
  bool RoutingCarriesInputs = false;
  int ExtParamCount = 4;
  std::vector<std::string> Programs{"Factory:Init", "Factory:Wide", "Slapback", "Mine:Long: tail", "Last"};
  int CurrentProgram = 0;
  std::string State = "the core's state";
  // What it was told.
  int InitCalls = 0;
  bool Initialised = false;
  bool Processing = false;
  bool Is64 = false;
  double SampleRate = 44100.0;
  int OutChannels = -1;
  bool ConfigChanged = false;
  int RoutingUpdates = 0;
  int IOCountUpdates = 0;
  std::vector<int> ProgramsSet;
  std::vector<bool> OfflineChanges;
  std::vector<std::string> MainLabels, SideLabels;
  std::vector<CEvent> Queued, Applied;
  std::vector<std::pair<int, int>> InputFormats;
  std::vector<int> InputConfigs;
  std::vector<int> Processed;
  std::vector<void*> LastInputs, LastOutputs; // the main buffers of the last block played
};

} // namespace qelvst3test
