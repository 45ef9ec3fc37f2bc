#pragma once
// The gain terminal ("audio:modGain"): each module multiplies one channel by a constant factor,
// inverts its polarity or mutes it. A factor of 1 passes the input block on by reference; a muted
// channel carries the module's +-1e-11 noise. The factor is fixed for a module's life: with
// "is-smooth-update" the terminal rebuilds the module on a change and crossfades to it.

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qel {

class CModGainModule : public CAudioModule {
public:
  enum : int { kGain = 0, kMute = 1, kPhaseInvert = 2, kParamCount = 3 };

  void init() override;
  void update() override;
  void regParam0() override;

  static constexpr bool kMayPassInputOn = true;
  bool passesInputOn() const { return !isNotUnity; }

  void processChunk() {
    if (!isNotUnity) {
      outputs[0].data = owner->handOn(*inputs[0]);
      return;
    }
    double const* in = inputData(0);
    dspblk out = tryNewBlock();
    // Refused: silent for the chunk, never louder than set.
    if (out == nullptr) {
      outputs[0].data = blockManager->silence();
      return;
    }
    outputs[0].data = out;
    int const n = sampleCount;
    if (isMuted) {
      for (int j = 0; j < n; ++j)
        out[j] = noise(noiseState);
      return;
    }
    double const f = factor;
    for (int j = 0; j < n; ++j)
      out[j] = in[j] * f;
  }

  CAudioModuleParam params[kParamCount];
  bool isMuted = false;
  bool isNotUnity = false;
  double factor = 1.0;
  uint32_t noiseState = 0;
};

class CModGain : public CAudioProcessTerminal<CModGainModule> {};

class CModGainDef : public CAudioProcessDefBase {
public:
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModGain(); }
};

} // namespace qel
