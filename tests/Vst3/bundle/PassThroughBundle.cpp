// A plug-in library built like Merivane.vst3 whose component carries a stand-in core that passes
// its input through, so the host-facing side (factory, buses, arrangements, processing calls,
// parameters, units, state, unloading) can be driven by our test host and the public validator
// without the plug-in core's processing. Nothing of it ships.

#include <cstring>

#include "Core/CStream.h"
#include "Core/CErrorCode.h"
#include "Core/CFPUState.h"
#include "Core/CObject.h"
#include "Vst3/CAudioWrapperVST3Factory.h"

namespace {

// The format setters record channel counts and sample width, and performProcess works from those
// alone, so a block is read correctly only after both setters have run for the current
// arrangement. The single piece of saved state is the program index, kept at 0 or 1.
class CPassThroughVST3 : public CAudioWrapperVST3 {
public:
  static Steinberg::FUnknown* create(void*) {
    auto* component = new CPassThroughVST3;
    // Converting by way of IAudioProcessor fixes which base's FUnknown pointer the caller
    // receives.
    return static_cast<Steinberg::Vst::IAudioProcessor*>(component);
  }

  long init() override { return 0; }
  void postInit() override { m_initialised = true; }
  bool isInitialised() const override { return m_initialised; }
  bool useSidechain() const override { return false; }
  int getIntChannelCount() const override { return 8; }
  int getExtParamCount() const override { return 0; }
  qel::CAudioExtParam* getExtParam(int) const override { return nullptr; }
  int getProgramCount() override { return 2; }
  int getCurrentProgram() override { return m_program; }
  qel::CString getRegistryProgramName(int index) override { return index == 0 ? "Factory:Init" : "Factory:Other"; }
  // Any index but 1 selects program 0, so 7 or -1 gives 0. This keeps the index within what
  // loadPresetData accepts.
  void setCurrentProgram(int index) override { m_program = index == 1 ? 1 : 0; }
  void updateSampleRate(double sampleRate) override { m_sampleRate = sampleRate; }
  void updateHostOversamplingMode(bool) override {}
  void startProcessing() override {}
  void finishProcessing() override {}
  void markLatencyChange() override {}
  int getAudioEnvLatency() override { return 0; }
  double getSampleRate() const override { return m_sampleRate; }
  double getTailSeconds() const override { return 12.0; }
  void setHostChannelLabels(char const* const*, int, char const* const*, int) override {}
  void addExtEventAutomation(int32_t, int32_t, double) override {}
  void setSidechainBuffers(void**) override {}
  void setInputFormat(int channels, bool is64, bool, int, bool, bool) override {
    m_inChannels = channels;
    m_is64 = is64;
  }
  void setOutputFormat(bool, bool, int channels) override {
    // Only a differing output count raises the flag: going from 0 to 2 does, a repeated 2 does
    // not. A new input count or sample width never does.
    if (channels != m_outChannels) {
      m_outChannels = channels;
      m_changed = true;
    }
  }
  // Reading clears the flag, so several changes between two calls are reported as one.
  bool takeChannelConfigChanged() override {
    bool changed = m_changed;
    m_changed = false;
    return changed;
  }
  void updateIOChannelCounts(int) override {}
  void initInputConfig(int, double) override {}
  void performProcess(void** inputs, void** outputs, int sampleCount) override {
    // For 512 samples this is 4096 bytes in 64-bit and 2048 in 32-bit.
    size_t bytes = size_t(sampleCount) * (m_is64 ? 8 : 4);
    // As the real core: a null input reads as silence, a null output is not written.
    for (int c = 0; c < m_outChannels; ++c) {
      if (!outputs[c])
        continue;
      // The count is tested first, so inputs is not indexed past its channels: with one input and
      // two outputs, channel 1 becomes silence. The copy is a memmove because a host may pass the
      // same buffer as input and output.
      if (c < m_inChannels && inputs[c])
        std::memmove(outputs[c], inputs[c], bytes);
      else
        std::memset(outputs[c], 0, bytes);
    }
  }
  long storePresetData(qel::COutputStream& stream) override {
    qel::CByteBuffer record;
    record.allocinit(1)[0] = static_cast<unsigned char>(m_program);
    long err = stream.writeCompressedData(record, 0x73727061);
    return err ? QEL_PASS_ERROR(err, qel::getFullName()) : 0;
  }
  long loadPresetData(qel::CInputStream& stream) override {
    qel::CByteBuffer record;
    // The tag must equal the one storePresetData writes.
    if (long err = stream.readCompressedData(record, 0x73727061))
      return QEL_PASS_ERROR(err, qel::getFullName());
    // The size test comes first, so an empty record is never indexed. The program is assigned only
    // after both tests, so a rejected state leaves the current one in place.
    if (record.capacity() != 1 || record[0] > 1)
      return QEL_ERROR(0, qel::getFullName(), "not a state of this test library");
    m_program = record[0];
    return 0;
  }

private:
  bool m_initialised = false;
  bool m_is64 = false;
  bool m_changed = false;
  int m_program = 0;
  int m_inChannels = 0;
  // Zero until setOutputFormat is called; until then performProcess writes nothing.
  int m_outChannels = 0;
  double m_sampleRate = 44100.0;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  qel::CFPUState fpuState;
  qel::CObject const* root = qel::CObject::SharedObject;
  // Without a shared root object the factory is given a null project.
  return qelvst3::getPluginFactory(root ? root->findObjectInternal("project") : nullptr, &CPassThroughVST3::create);
}

// There is nothing to set up, but the result matters: a host takes false as a failed load.
__attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }

__attribute__((visibility("default"))) bool ModuleExit() { return true; }

} // extern "C"
