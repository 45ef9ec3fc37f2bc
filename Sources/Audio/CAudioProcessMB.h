#pragma once
// The multi-band process: what a definition with "is-multiband" becomes. It splits its input into
// frequency bands with stages made from three definitions that the multi-band definition names
// (a low-pass stage, "multiband-lp", required; a high-pass stage, "multiband-hp", optional; a stage
// between a band's low-pass stage and its band process, "multiband-pre", optional), and runs one
// copy of the definition's own process per band. Each band process is a child output, so the bands
// meet, and are combined, at the inputs of whatever the multi-band process feeds.
//
// Split: with a high-pass definition the split is a cascade (band 0 is the low-pass of the input,
// band b the low-pass of the high-pass of band b-1, the last band that high-pass itself); without
// one every band takes its own low-pass stage straight from the input. A single band is wired
// straight from the input to its band process. Every input port is split on its own.
//
// Band count: the band count parameter ("multiband-count-param"), limited to one more than the
// run of usable crossover frequencies of "multiband-freq-param" (ascending, below half the input
// sample rate); never below 1. The crossover frequencies reach the stages through the parameter
// system: every stage and band process of band b is made with stack index b and so reads element
// b (plus its definition's "stack-index-shift") of its per-element parameters.
//
// Building happens on the audio thread inside `update`, only when one of the two parameters had an
// event or the input configuration changed; a change of the band count creates and deletes only the
// bands that it has to (in a cascade, the band that becomes or stops being the last is made anew).
// It happens under the graph's hold (`mayBuild`); while that cannot be had the process plays on as
// it was built (its input routes follow the input's layout by themselves) and builds at a later
// chunk. `process` runs the sub-processes in a flat, null-terminated order in which every stage
// comes after the stages that feed it. Sub-processes are made with both "no stack" and "no
// multi-band" set: the definition's own process object, never a stack or another split.
//
// Refused: a definition without "multiband-freq-param" or "multiband-count-param", or whose
// "multiband-lp" names no process definition, fails `init`. Such a process builds nothing and, as
// a composite without child outputs, hands its main input on unsplit.
//
// Ownership: the process owns its bands, a band its stages and its band process. A sub-process is
// disconnected before it is deleted. Records come from the pooled allocator.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"

namespace qel {

class CAudioProcessDefBase;

class CAudioProcessMB : public CAudioProcessBase {
public:
  struct CBand {
    int32_t index = 0;
    CArray<bool, 32> wiredPorts;
    CInitArray<CPtrKeeper<CAudioProcessBase*>, 32> preProcs;
    CInitArray<CPtrKeeper<CAudioProcessBase*>, 32> lpProcs;
    CInitArray<CPtrKeeper<CAudioProcessBase*>, 32> hpProcs;
    // Declared last, so destroyed first: the band process, then the high-pass, low-pass and pre
    // stages (each list from its last entry), then the flags.
    CPtrKeeper<CAudioProcessBase*> modProc;
  };

  CAudioProcessMB();
  // Deletes the bands from the last; sub-processes that were not disconnected yet are first.
  ~CAudioProcessMB() override;

  // Subscribes the two parameters and finds the stage definitions; an error handle when a
  // parameter name is missing or "multiband-lp" does not name a process definition.
  long init() override;
  void clear() override;
  void update() override;
  void process() override;
  void disconnect() override;

  // Fields, in this order.
  CString lpName;
  CString hpName;
  CString preName;
  CString modName;
  CAudioParamStorageP freqParam;
  CAudioParamStorageP countParam;
  CBuffer<CAudioProcessBase*, 48, CQelMemAllocator> processSeq;
  CArray<bool, 32> portUsed;
  // A build that waits for the graph's hold (see the class comment).
  bool buildDue = false;
  CStructArray<CBand, 32> bands;
  CAudioProcessDefBase const* preDef = nullptr;
  CAudioProcessDefBase const* lpDef = nullptr;
  CAudioProcessDefBase const* hpDef = nullptr;

private:
  // The band count that the parameters ask for (at least 1).
  int requestedBandCount() const;
  void updatePortUsed();
  void updateBandCount(int count);
  // Wires (`wire` true) the ports that `flags` sets and the band has not wired, or unwires
  // (`wire` false) the ports that the band has wired and `flags` does not set.
  void updateBandInputPorts(CBand& band, bool isLast, CArray<bool, 32> const& flags, bool wire);
  void addBandInputPort(CBand& band, int port, bool isLast);
  void removeBandInputPort(CBand& band, int port);
  // Appends band `bands.getCount()`, wired for every used port, its band process a child output.
  void addBand(bool isLast);
  // Unwires the band completely and takes its band process out of the outputs; the record stays.
  void removeBand(int index);
  void updateProcessSeq();
  void createProcess(CAudioProcessDefBase const* def, CString const& prefix, CPtrKeeper<CAudioProcessBase*>& keeper,
                     int stackIndex);
  // Disconnects and deletes the stage that the keeper holds.
  static void dropStage(CPtrKeeper<CAudioProcessBase*>& keeper);
  static CAudioProcessBase* stageAt(CInitArray<CPtrKeeper<CAudioProcessBase*>, 32> const& list, int port);
};

} // namespace qel
