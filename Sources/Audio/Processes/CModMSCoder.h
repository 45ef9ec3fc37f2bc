#pragma once
// The mid/side coder: a graph process that turns pairs of channels from left/right into mid/side
// form ("mode" rounding to 0) or back ("mode" 1). Parameter "pairs" gives each channel index its
// pair number (0 none, k pair k); the first two channels of a pair number, in slot order, form the
// pair, the first being left (or mid). Channels in no complete pair, and every channel while
// "bypass" is 0.5 or more, pass through by reference; each pair writes two new blocks per chunk.
//
// The pair table and the pass-through list change only in `update`; `process` runs on the audio
// thread and takes memory only from the process's block manager. The table lives in fixed room
// for as many records as a port has slots, so a rebuild never allocates.
//
// A decoder decodes what left the delay lines: when the pairs change, the signal that was coded
// the old way is still in the lines. So a decoder keeps its old table until the first sample coded
// the new way comes out, that is for the delay (from the instance's context, see
// `CDCDAWContext::channelDelays`) of the channels whose treatment changes, and switches at that
// sample, inside a chunk where needed. Were those channels' delays different, it switches at the
// longest, and the encoder holds back each changed channel's new treatment by the difference
// between the longest delay and the channel's own, so that both halves of a pair come out coded
// the same way at every sample. A new configuration or mode switches at once, and so does any
// change before the instance has played anything (the lines then hold nothing coded either way).
// A clear (the host's restart empties the lines) ends a switch on its way at once, on the new table.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace qel {

// Per sample: mid = R + S, side S = (R - L) * -0.5 (in that order of arithmetic).
void DSP_msenc(double const* left, double const* right, double* mid, double* side, int count);
// Per sample: L = M + S, R = M - S.
void DSP_msdec(double const* mid, double const* side, double* left, double* right, int count);

class CModMSCoder : public CAudioProcessBase {
public:
  using Transform = void (*)(double const*, double const*, double*, double*, int);

  struct CPair {
    int32_t pair = 0;
    int32_t first = 0;
    int32_t second = -1;
    CAudioBlock const** firstData = nullptr;
    CAudioBlock const** secondData = nullptr;
    CAudioBlock firstOut;
    CAudioBlock secondOut;
  };

  CModMSCoder() { passOnIsWhole = true; }
  ~CModMSCoder() override = default;

  void clear() override;
  void update() override;
  void process() override;
  void regParam0() override;

  CAudioParamStorageP* pairsParam = nullptr;
  int pairsChanged = 0;
  CAudioParamStorageP* modeParam = nullptr;
  int modeChanged = 0;
  CAudioParamStorageP* bypassParam = nullptr;
  int bypassChanged = 0;
  Transform transform = nullptr;
  CPair pairs[kMaxSlots];
  int32_t pairCount = 0;
  int32_t passThrough[kMaxSlots] = {};
  int32_t passThroughCount = 0;
  // A decoder's next table, waiting for `switchIn` more samples (-1: nothing waits).
  CPair pendingPairs[kMaxSlots];
  int32_t pendingPairCount = 0;
  int32_t pendingPassThrough[kMaxSlots] = {};
  int32_t pendingPassThroughCount = 0;
  int32_t switchIn = -1;
  // Per slot: samples until that slot takes the next table (0 for slots whose treatment is the
  // same in both).
  int32_t slotSwitchIn[kMaxSlots] = {};

private:
  void rebuildPairs(bool atOnce);
  void buildTable(CPair* to, int32_t& count, int32_t* pass, int32_t& passCount) const;
  void adoptPending();
  // Samples until the first newly coded sample of the channels whose treatment changes arrives;
  // sets each slot's `slotSwitchIn`.
  int32_t switchDelay();
  // A chunk in which a slot switches: each slot's samples before its `slotSwitchIn` through the
  // old table, the rest through the new one, every channel in a block of its own.
  void processSplit();
  void publish(double* block, int channel);
};

class CModMSCoderDef : public CAudioProcessDefBase {
public:
  static CObject* create() { return new CModMSCoderDef(); }
  CAudioProcessBase* createProcessObject() const override { return new CModMSCoder(); }
};

} // namespace qel
