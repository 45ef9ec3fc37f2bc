#pragma once
// TODO(core): the seam between the VST 3 component and the plug-in core `qel::CAudioWrapper`.
//
// The component derives from the core; until the core exists this abstract class stands in its
// place as the component's third base, declaring exactly the core's operations that the component
// calls (first group) and the core's host-side slots that the component overrides (second group).
// When the core arrives, `CAudioWrapperVST3` derives from `qel::CAudioWrapper` in place of this
// class, the overrides below stay, the calls of the first group map to the core's operations of the
// same names, and this header goes. Until then `CAudioWrapperVST3::createInstance` makes nothing.
//
// Threads, as the core defines them: set-up, state, bus and program calls on the host's main
// thread; the processing calls (`addExtEventAutomation` to `performProcess`) on the audio thread,
// where none of them may block or allocate.

#include "Audio/CAudioParam.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {
class CAudioExtParam;
}

class CAudioWrapperSeam : public qel::CAudioExtParamHostBridge {
public:
  // One queued host event (`qel::CAudioWrapper::CExtEvent`).
  struct CExtEvent {
    int32_t SampleOffset; // within the host block
    int32_t Type;         // 0 MIDI, 1 automation
    int32_t Index;        // external parameter index
    double Value;         // 0 to 1
  };

  ~CAudioWrapperSeam() override = default;

  // --- The core's operations that the component calls. -------------------------------------------
  // Set-up: `init` builds the instance (an error handle on failure), `postInit` finishes it and sets
  // the initialised flag.
  virtual long init() = 0;
  virtual void postInit() = 0;
  virtual bool isInitialised() const = 0;
  // Description values read by `init`: "use-sidechain" and "plugin-intchannel-count" (1 to 16).
  virtual bool useSidechain() const = 0;
  virtual int getIntChannelCount() const = 0;
  // The external parameter list ("plugin" tree's list; index = host parameter id).
  virtual int getExtParamCount() const = 0;
  virtual qel::CAudioExtParam* getExtParam(int index) const = 0;
  // The parameter registry's programs ("plugin.param-registry"); `setCurrentProgram` passes the core
  // as the change's origin.
  virtual int getProgramCount() = 0;
  virtual int getCurrentProgram() = 0;
  virtual qel::CString getRegistryProgramName(int index) = 0;
  virtual void setCurrentProgram(int index) = 0;
  // Processing set-up.
  virtual void updateSampleRate(double sampleRate) = 0;
  virtual void updateHostOversamplingMode(bool offline) = 0;
  virtual void startProcessing() = 0;
  virtual void finishProcessing() = 0;
  // The latency handshake, then the audio environment's latency in samples.
  virtual void markLatencyChange() = 0;
  virtual int getAudioEnvLatency() = 0;
  virtual double getSampleRate() = 0;
  // "plugin-tail" in seconds (0.4 when empty).
  virtual double getTailSeconds() const = 0;
  // Under the channel label mutex: replaces the main and side-chain input labels, sets the
  // labels-known flag and updates the routing (`updateRouting` with true, no undo, no events).
  virtual void setHostChannelLabels(char const* const* mainLabels, int mainCount, char const* const* sideLabels,
                                    int sideCount) = 0;
  // Processing, on the audio thread.
  virtual void addExtEventAutomation(int32_t sampleOffset, int32_t index, double value) = 0;
  virtual void setSidechainBuffers(void** buffers) = 0;
  virtual void setInputFormat(int channels, bool is64, bool interleaved, int sideChannels, bool side64,
                              bool sideInterleaved) = 0;
  // Output sample size and interleaving; the channel count and the change flag under the audio
  // environment's spin lock; the same three values into "plugin.modOutput".
  virtual void setOutputFormat(bool is64, bool interleaved, int channels) = 0;
  // Clears the channel-configuration-changed flag and says whether it was set.
  virtual bool takeChannelConfigChanged() = 0;
  virtual void updateIOChannelCounts(int client) = 0;
  // The input port data's `initConfig` with one block description per input channel (channel
  // field 0, 1, 2, ...), then `updateRouting` with true.
  virtual void initInputConfig(int channelCount, double sampleRate) = 0;
  virtual void performProcess(void** inputs, void** outputs, int sampleCount) = 0;
  // The host state (on the main thread).
  virtual long storePresetData(qel::COutputStream& stream) = 0;
  virtual long loadPresetData(qel::CInputStream& stream) = 0;

  // --- The core's host-side slots, overridden by the component. ----------------------------------
  // `setAutomationValue` is the bridge's.
  virtual void updateProgramDisplay() = 0;
  virtual void performBeginParamEdit(int index) = 0;
  virtual void performEndParamEdit(int index) = 0;
  virtual void handleExtEventAutomation(CExtEvent const& event) = 0;
};
