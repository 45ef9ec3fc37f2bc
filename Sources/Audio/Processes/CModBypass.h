#pragma once
// The bypass terminal ("audio:modBypass"): per channel and chunk its module passes on the processed
// signal of the main input, the dry signal of input port 1 (with "enable" on), or near-silence:
// the module's +-1e-11 noise, when "enable" is on without a dry input, or when some channel group
// is soloed and the module's group is not. The module switches hard; the definitions in the
// description ask the terminal to rebuild and crossfade on every change.

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qel {

class CModBypassModule : public CAudioModule {
public:
  enum : int { kEnable = 0, kGroupSolo = 1, kParamCount = 2 };
  static constexpr int kDryPort = 1;

  void init() override;
  void update() override;
  void regParam0() override;

  static constexpr bool kMayPassInputOn = true;
  bool passesInputOn() const { return passMain; }

  void processChunk() {
    if (passMain || (!isMuted && dryInput != nullptr)) {
      if (passMain) {
        outputs[0].data = owner->handOn(*inputs[0]);
      } else {
        // The dry slot may serve several channels' modules (one of the group's): shared, never taken over.
        double* b = const_cast<double*>((*dryInput)->data);
        CDSPBlockManager::addRef(b, 1);
        outputs[0].data = b;
      }
      return;
    }
    dspblk out = tryNewBlock();
    if (out == nullptr) {
      outputs[0].data = blockManager->silence();
      return;
    }
    outputs[0].data = out;
    for (int j = 0; j < sampleCount; ++j)
      out[j] = noise(noiseState);
  }

  CAudioModuleParam params[kParamCount];
  bool passMain = false;
  bool isMuted = false;
  uint32_t noiseState = 0;
  CAudioBlock const** dryInput = nullptr;
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule> {};

class CModBypassDef : public CAudioProcessDefBase {
public:
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModBypass(); }
};

} // namespace qel
