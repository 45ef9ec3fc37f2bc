#pragma once
// A terminal over one module class T: it makes modules of class T and runs its per-chunk loop,
// which calls T::processChunk of every module in the process sequence directly (no virtual call),
// mixes the running crossfades and hands the output blocks on.

#include "Audio/CAudioProcessTerminalBase.h"
#include "Audio/Processes/CAudioModule.h"

namespace qel {

template <class T>
class CAudioProcessTerminal : public CAudioProcessTerminalBase {
public:
  CAudioProcessTerminal() { passOnIsWhole = T::kMayPassInputOn; }

  CAudioModule* allocateModule() const override { return new T(); }

  void process() override {
    if constexpr (T::kMayPassInputOn) {
      if (passOnSteady())
        return;
    }
    if (!acquireInputData())
      return;
    if (processSeqCount > 0) {
      for (CAudioModule* const* m = processSeq.data(); *m != nullptr; ++m) {
        T* module = static_cast<T*>(*m);
        module->sampleCount = sampleCount;
        module->processChunk();
      }
    }
    for (int i = 0; i < xfadeSlots.getCount(); ++i)
      processCrossfade(*xfadeSlots[i]);
    deliverOutputs();
    closeInputData();
    if constexpr (T::kMayPassInputOn) {
      if (!wasPassOnOffered() && xfadeSlots.getCount() == 0)
        offerPassOn();
    }
  }

private:
  // Every module hands its input on as its output (no fade runs): each input record's block goes
  // straight to each downlink's record of the module's output channel.
  void offerPassOn() {
    CPassOn pairs[kMaxPassOnPairs];
    int const links = downlinkCount;
    int const count = processSeqCount;
    bool passes = count > 0 && count <= kMaxSlots && count == outputRecordCount && links >= 1 &&
                  links <= kMaxPassOnDownlinks && count * links <= kMaxPassOnPairs;
    int n = 0;
    for (CAudioModule* const* m = processSeq.data(); passes && *m != nullptr; ++m, ++n) {
      T const* module = static_cast<T const*>(*m);
      int const channel = module->outputs[0].channel;
      passes = n < count && module->passesInputOn() && module->inputCount >= 1 && module->outputCount == 1 &&
               module->inputs[0] != nullptr && *module->inputs[0] != nullptr && channel >= 0 &&
               channel < CAudioProcessPortData::kMaxChannels;
      for (int d = 0; passes && d < links; ++d) {
        passes = downlinkData[d] != nullptr;
        if (passes) {
          pairs[d * count + n].from = const_cast<CAudioBlock*>(*module->inputs[0]);
          pairs[d * count + n].to = downlinkData[d]->byChannel[channel];
        }
      }
    }
    setPassOn(pairs, passes && n == count ? count : 0);
  }
};

} // namespace qel
