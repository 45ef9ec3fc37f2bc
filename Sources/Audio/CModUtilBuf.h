#pragma once
// The fold accumulator: combines any number of sample blocks of one length into one block with a
// per-sample operation (sum or maximum), taking the inputs one at a time. Up to three inputs wait
// in `pending`; the fourth folds all four into a block of the accumulator's own (the one it has,
// else a new one) in one pass over the samples, ((x1 op x2) op x3) op x4, which then waits as the
// only input. `finalize` hands out the result with one reference for the caller:
//   - one waiting input that is not the accumulator's own: that block, with one more reference
//     (nothing is copied);
//   - one waiting block of its own: that block;
//   - two or three waiting inputs: the operation over them, in the block of its own among them
//     where there is one, else in a new block.
// `finalizeScaled` (the average) always hands out a block of its own: the folded inputs times the
// factor.
//
// A short-lived value on the audio thread's stack; blocks come from the given block manager, which
// reuses released blocks, so a fold allocates nothing in steady state. Where the manager refuses a
// block, a fold goes into the accumulator's own block when it has one; where it has none, the fold
// fails: its result is null (the caller plays silence) and what came after is ignored. The inputs
// must hold at least `sampleCount` samples.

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
    if (failed)
      return;
    if (pendingCount < 3) {
      pending[pendingCount++] = input;
      return;
    }
    dspblk folded = ownsFirst ? const_cast<dspblk>(pending[0]) : blockManager->tryAlloc(sampleCount * 8);
    if (folded == nullptr) {
      failed = true;
      return;
    }
    double const* a = pending[0];
    double const* b = pending[1];
    double const* c = pending[2];
    for (int i = 0; i < sampleCount; ++i)
      folded[i] = Op::apply(Op::apply(Op::apply(a[i], b[i]), c[i]), input[i]);
    pending[0] = folded;
    pendingCount = 1;
    ownsFirst = true;
  }

  // The result with one reference for the caller; null when nothing was added or the fold failed.
  [[nodiscard]] dspblk finalize() {
    if (pendingCount == 0 || failed)
      return dropAll();
    if (pendingCount == 1) {
      dspblk only = const_cast<dspblk>(pending[0]);
      if (!ownsFirst)
        CDSPBlockManager::addRef(only, 1);
      reset();
      return only;
    }
    dspblk result = resultBlock();
    if (result == nullptr)
      return dropAll();
    foldPending(result);
    if (result != pending[0])
      dropOwned();
    reset();
    return result;
  }

  // A block of its own holding the folded inputs times the factor; null when nothing was added or
  // the fold failed.
  [[nodiscard]] dspblk finalizeScaled(double factor) {
    if (pendingCount == 0 || failed)
      return dropAll();
    dspblk result = resultBlock();
    if (result == nullptr)
      return dropAll();
    if (pendingCount == 1) {
      double const* a = pending[0];
      for (int i = 0; i < sampleCount; ++i)
        result[i] = a[i] * factor;
    } else {
      foldPending(result);
      for (int i = 0; i < sampleCount; ++i)
        result[i] *= factor;
    }
    if (result != pending[0])
      dropOwned();
    reset();
    return result;
  }

  CDSPBlockManager* blockManager;
  int32_t sampleCount;
  double const* pending[3] = {};
  int32_t pendingCount = 0;
  bool ownsFirst = false;
  // A fold's block was refused: the result is null.
  bool failed = false;

private:
  // The block a result goes into: the accumulator's own (each sample is read before its place is
  // written), else a new one; null when refused.
  dspblk resultBlock() { return ownsFirst ? const_cast<dspblk>(pending[0]) : blockManager->tryAlloc(sampleCount * 8); }
  // Gives back what the accumulator holds and answers null.
  dspblk dropAll() {
    dropOwned();
    reset();
    return nullptr;
  }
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
    if (ownsFirst && pending[0] != nullptr)
      CDSPBlockManager::release(const_cast<dspblk>(pending[0]));
    ownsFirst = false;
  }
  void reset() {
    pendingCount = 0;
    ownsFirst = false;
    failed = false;
  }
};

} // namespace qel
