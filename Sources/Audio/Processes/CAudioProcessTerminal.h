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
  CAudioModule* allocateModule() const override { return new T(); }

  void process() override {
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
  }
};

} // namespace qel
