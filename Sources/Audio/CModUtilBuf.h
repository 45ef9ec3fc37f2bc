#pragma once
// The fold accumulator: combines any number of sample blocks of one length into one block with a
// per-sample operation (sum or maximum), taking the inputs one at a time. Up to three inputs wait
// in `pending`; the fourth folds all four into a block of the accumulator's own in one pass over
// the samples, ((x1 op x2) op x3) op x4, which then waits as the only input. `finalize` hands out
// the result with one reference for the caller:
//   - one waiting input that is not the accumulator's own: that block, with one more reference
//     (nothing is copied);
//   - one waiting block of its own: that block;
//   - two or three waiting inputs: a new block with the operation over them, after which a block
//     of its own among them is released.
// `finalizeScaled` (the average) always writes a new block: the folded inputs times the factor.
//
// A short-lived value on the audio thread's stack; blocks come from the given block manager, which
// reuses released blocks, so a fold allocates nothing in steady state. The inputs must hold at
// least `sampleCount` samples.

#include <cstdint>

#include "Audio/CDSPBlockManager.h"

namespace qel {

struct CModUtilSumOp {
  static double apply(double a, double b) { return a + b; }
};

struct CModUtilMaxOp {
  static double apply(double a, double b) { return b > a ? b : a; }
};

template <class Op>
class CModUtilBuf {
public:
  CModUtilBuf(CDSPBlockManager* manager, int samples) : blockManager(manager), sampleCount(samples) {}
  CModUtilBuf(CModUtilBuf const&) = delete;
  CModUtilBuf& operator=(CModUtilBuf const&) = delete;
  // An accumulator that was not finalised gives back its own block.
  ~CModUtilBuf() {
    if (ownsFirst && pendingCount > 0)
      CDSPBlockManager::release(const_cast<dspblk>(pending[0]));
  }

  void add(double const* input) {
    if (pendingCount < 3) {
      pending[pendingCount++] = input;
      return;
    }
    dspblk folded = blockManager->alloc(sampleCount * 8);
    double const* a = pending[0];
    double const* b = pending[1];
    double const* c = pending[2];
    for (int i = 0; i < sampleCount; ++i)
      folded[i] = Op::apply(Op::apply(Op::apply(a[i], b[i]), c[i]), input[i]);
    dropOwned();
    pending[0] = folded;
    pendingCount = 1;
    ownsFirst = true;
  }

  // The result with one reference for the caller; null when nothing was added.
  dspblk finalize() {
    if (pendingCount == 0)
      return nullptr;
    if (pendingCount == 1) {
      dspblk only = const_cast<dspblk>(pending[0]);
      if (!ownsFirst)
        CDSPBlockManager::addRef(only, 1);
      reset();
      return only;
    }
    dspblk result = blockManager->alloc(sampleCount * 8);
    foldPending(result);
    dropOwned();
    reset();
    return result;
  }

  // A new block holding the folded inputs times the factor; null when nothing was added.
  dspblk finalizeScaled(double factor) {
    if (pendingCount == 0)
      return nullptr;
    dspblk result = blockManager->alloc(sampleCount * 8);
    if (pendingCount == 1) {
      double const* a = pending[0];
      for (int i = 0; i < sampleCount; ++i)
        result[i] = a[i] * factor;
    } else {
      foldPending(result);
      for (int i = 0; i < sampleCount; ++i)
        result[i] *= factor;
    }
    dropOwned();
    reset();
    return result;
  }

  CDSPBlockManager* blockManager;
  int32_t sampleCount;
  double const* pending[3] = {};
  int32_t pendingCount = 0;
  bool ownsFirst = false;

private:
  void foldPending(double* out) const {
    double const* a = pending[0];
    double const* b = pending[1];
    if (pendingCount == 2) {
      for (int i = 0; i < sampleCount; ++i)
        out[i] = Op::apply(a[i], b[i]);
    } else {
      double const* c = pending[2];
      for (int i = 0; i < sampleCount; ++i)
        out[i] = Op::apply(Op::apply(a[i], b[i]), c[i]);
    }
  }
  void dropOwned() {
    if (ownsFirst)
      CDSPBlockManager::release(const_cast<dspblk>(pending[0]));
    ownsFirst = false;
  }
  void reset() {
    pendingCount = 0;
    ownsFirst = false;
  }
};

} // namespace qel
