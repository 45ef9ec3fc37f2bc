#pragma once
// The unit of sample processing of a terminal process: one channel, or every channel of the main
// input of a terminal that works on the whole signal at once.
//
// A terminal (CAudioProcessTerminalBase) constructs, updates, fades out and retires its modules;
// a module never outlives it. A module subclass keeps one parameter slot per parameter index it
// uses and registers them in `regParam0`: the terminal's flag table entry of the index then points
// at the slot's `changed` flag and the slot's `storage` at the terminal's copy of the parameter's
// values. The terminal sets the flags of the changed parameters (all of them and `isFullUpdate` on
// a new module or a new configuration) before it calls `update`, and clears them after.
//
// Every block a module hands on in the `data` of an output record is either a new block of
// `sampleCount` samples from `blockManager`, an input block shared by one more reference, or,
// where the new block was refused, the manager's silent block: the channel is silent for that
// chunk. The terminal passes it to its consumers.
//
// Threads: a module is touched only by its terminal, on the thread that processes the graph.
// Modules come from the pooled allocator and are recycled by their terminal, not freed, while it
// lives.

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CDSPBlockManager.h"
#include "Core/CBuffer.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"

namespace qel {

class CAudioProcessTerminalBase;

// One parameter of a module: the terminal's copy of its values, and the flag the terminal sets
// when it changed.
struct CAudioModuleParam {
  CAudioParamStorageP* storage = nullptr;
  bool changed = false;
};

class CAudioModule : public CCheckedObject {
public:
  static constexpr int kMaxInputs = 16;
  static constexpr int kMaxOutputs = 32;
  // A module class that may hand its first input on unchanged as its only output sets this and
  // hides `passesInputOn` with the test of its state (the terminal's steady hand-on asks it).
  static constexpr bool kMayPassInputOn = false;
  bool passesInputOn() const { return false; }

  CAudioModule() = default;
  // Frees the flag table.
  ~CAudioModule() override = default;
  CAudioModule(CAudioModule const&) = delete;
  CAudioModule& operator=(CAudioModule const&) = delete;

  virtual void init() {}
  virtual void clear() {}
  // The terminal takes the module out of service (it waits as a spare): it gives back what it
  // holds of the instance's shared memory.
  virtual void retire() {}
  virtual void update() {}
  virtual void regParam0() {}

  // Sizes the flag table for indices 0 to maxIndex; an entry no parameter registers points at a
  // flag of the module's own that nothing reads.
  void initParamFlags(int maxIndex);
  // Points the flag table entry of the index at the slot's flag and binds the slot's storage
  // through the owner.
  void registerParam(int index, CAudioModuleParam& param);
  // The parameter's value for this module's group and element; `fallback` when it holds none.
  double readParam(CAudioModuleParam const& param, double fallback) const;
  // The flag table entry of the index.
  bool*& paramFlag(int index) { return paramFlags[index]; }
  int paramFlagCount() const { return paramFlags.capacity(); }

  // Advances a noise generator state by one sample: +1e-11 when bit 23 of the new state is set,
  // else -1e-11. Muted outputs carry this instead of exact zeros.
  static double noise(uint32_t& state) {
    state = state * 30013u + 30011u;
    return (state & (1u << 23)) != 0 ? 1e-11 : -1e-11;
  }
  // Rounds to the nearest integer, halves away from zero, after limiting the value to [lo, hi]
  // (NaN gives lo), so that any parameter value converts safely.
  static int32_t roundLimited(double v, double lo, double hi) {
    double const x = v >= lo ? (v <= hi ? v : hi) : lo;
    return roundHalfAwayToInt32(x);
  }
  // A new block for `sampleCount` samples (room for one sample in an empty chunk); null when refused.
  [[nodiscard]] dspblk tryNewBlock() const { return blockManager->tryAlloc((sampleCount > 0 ? sampleCount : 1) * 8); }
  // The samples of input k in this chunk.
  double const* inputData(int k) const { return (*inputs[k])->data; }

  // Fields (see the class comment).
  CAudioProcessTerminalBase* owner = nullptr;
  CDCDAWContext* context = nullptr;
  CDSPBlockManager* blockManager = nullptr;
  int32_t group = 0;
  int32_t channel = 0;
  int32_t elementIndex = 0;
  CBuffer<bool*, 32, CQelMemAllocator> paramFlags;
  bool isFullUpdate = false;
  bool hasUpdates = false;
  CAudioBlock const** inputs[kMaxInputs] = {};
  int32_t inputCount = 0;
  CAudioBlock outputs[kMaxOutputs];
  int32_t outputCount = 0;
  double sampleRate = 44100.0;
  int32_t inputLatency = 0;
  int32_t sampleCount = 0;

private:
  bool unusedFlag = false;
};

} // namespace qel
