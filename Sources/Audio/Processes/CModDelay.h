#pragma once
// The delay terminal ("audio:modDelay"): each module delays one channel by a time in seconds,
// metres or feet plus extra samples, at most 12 seconds in all, and lets its delay line fade from
// the old to the new delay. The definition's "latency" (samples, or seconds with
// "is-latency-seconds") is the module's own reported latency: the requested delay is taken off it,
// or added to it with "is-latency-positive".
//
// In an instance (a module with a context), each line holds the history of the longest delay
// (12 seconds) at the module's rate from the set-up thread's reservation, so that a raised delay
// fades to what was really played and no delay change takes memory on the audio thread. Until the
// host has set the instance up there is no history: the line waits for its ring, passing the
// signal only at a delay of 0 and silence otherwise. (A module without a context, as in the
// kernel's own tests, takes its line's blocks from the block manager.) A full update (a new configuration: channels added or regrouped elsewhere) keeps the
// line and its signal unless the rate, the block length, the crossfade length or the priming
// changed; a new delay then fades in as any other change. A retired module gives its history back.
// Each module's line shares its internal channel's history ring, so a channel moved to another
// group's delay goes on with its real past in the new group's line. A line that starts empty while
// the instance already plays (a channel added by a routing edit) fades its signal in with the
// terminal's crossfade when it first comes out of the line.

#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CDSPModDelay.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qel {

class CModDelayModule : public CAudioModule {
public:
  enum : int { kTime = 0, kSamples = 1, kFadeTime = 2, kBlockLength = 3, kTimeMode = 4, kParamCount = 5 };
  static constexpr double kMaxSeconds = 12.0;
  static constexpr double kMetresPerSecond = 340.29;
  static constexpr double kFeetPerSecond = 1116.437;

  CModDelayModule() = default;
  // The delay line releases the blocks of its ring.
  ~CModDelayModule() override = default;

  void init() override;
  // The line starts again from silence; what starts after the next start plays at once.
  void clear() override {
    delayLine.clear();
    delayLine.startFadeLength = 0;
  }
  void retire() override { delayLine.releaseMemory(); }
  // A new rate, crossfade length, block length or priming reconfigures (and empties) the line; the
  // delay is then applied again, as after any change of time, samples or time mode.
  void update() override;
  void regParam0() override;

  // The delay in samples that the current parameters ask for, before the latency is applied.
  int computeDelay() const;

  void processChunk() {
    dspblk in = (*inputs[0])->data;
    // An input block that only its port record holds, while no fade has a second module read the
    // same channel: the line works in place and hands that block on, with no block taken.
    if (CDSPBlockManager::header(in)->refCount == 1 && owner->xfadeSlots.getCount() == 0) {
      CDSPBlockManager::addRef(in, 1);
      outputs[0].data = in;
      delayLine.process(in, in, sampleCount);
      return;
    }
    dspblk out = tryNewBlock();
    if (out == nullptr) {
      // The line still takes the chunk, so its history and fades go on; only this chunk is silent.
      delayLine.processDropping(in, sampleCount);
      outputs[0].data = blockManager->silence();
      return;
    }
    outputs[0].data = out;
    delayLine.process(in, out, sampleCount);
  }

  CAudioModuleParam params[kParamCount];
  int32_t latencySamples = 0;
  double latencySeconds = 0.0;
  bool isLatencySeconds = false;
  bool isLatencyPositive = false;
  int32_t reportedLatency = 0;
  CDSPModDelay delayLine;
  // What the line was last configured with.
  bool isConfigured = false;
  double configuredRate = 0.0;
  int32_t configuredBlockLength = 0;
  int32_t configuredFadeLength = 0;
  bool configuredPrime = false;
  bool configuredReserved = false;
};

class CModDelay : public CAudioProcessTerminal<CModDelayModule> {};

class CModDelayDef : public CAudioProcessDefBase {
public:
  static CObject* create();
  CAudioProcessBase* createProcessObject() const override { return new CModDelay(); }
};

} // namespace qel
