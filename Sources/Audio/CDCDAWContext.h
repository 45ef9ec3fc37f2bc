#pragma once
// The signal-processing context of one plug-in instance: it owns the instance's block managers,
// made on first request by index, and any workspaces kept by integer key. The plug-in core makes
// one context when it initialises an instance and hands block manager 0 to every process it
// creates; nothing else asks for another index or a workspace. The context also holds the
// instance's delay history (`CDSPDelayMemory`), which the core reserves and the delay modules use.
//
// The context is made and destroyed on the thread that sets up and tears down the instance, while
// no processing runs. It destroys its workspaces first, then its block managers from the last index
// to the first; every block must have been released by its holders before that (the core destroys
// its process graph first).

#include "Audio/CDSPBlockManager.h"
#include "Audio/CDSPDelayMemory.h"
#include "Audio/CDSPWarmRanges.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"

namespace qel {

class CModMeter;

// Work state that a context may keep for its processes; deleted through its virtual destructor.
class CDCDAWContextWorkspace : public CCheckedObject {
public:
  ~CDCDAWContextWorkspace() override = default;
};

class CDCDAWContext {
public:
  CDCDAWContext() = default;
  CDCDAWContext(CDCDAWContext const&) = delete;
  CDCDAWContext& operator=(CDCDAWContext const&) = delete;
  ~CDCDAWContext();

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // The manager at the index (at least 0), made with empty free lists when the slot is empty; the
  // slots between the old count and the index stay empty.
  CDSPBlockManager* getBlockManager(int index);

  CInitArray<CPtrKeeper<CDSPBlockManager*>, 32> blockManagers;
  CMap<int, CPtrKeeper<CDCDAWContextWorkspace*> > workspaces;
  // The history of the instance's delay lines, reserved by the plug-in core on its set-up thread.
  CDSPDelayMemory delayMemory;
  // The delay in samples that the delay modules apply to each internal channel (the target of a
  // running fade), so that a mid/side decoder knows when a newly coded sample comes out. Audio
  // thread only.
  static constexpr int kMaxChannels = 32;
  int32_t channelDelays[kMaxChannels] = {};
  // The instance has played a host block since processing started or its graph was last cleared:
  // a channel or a delay line that starts from now on fades in, and a routing edit fades the
  // channels it takes away out before it applies. Set by the plug-in core; audio thread (or the
  // set-up thread while nothing processes).
  bool isRunning = false;
  // Whether a change takes effect at once, with no fade of any kind (delay, gain, bypass, routing,
  // mid/side): nothing has been played since processing started or the graph was cleared, so the
  // lines hold nothing a fade could smooth and the change plays as if it had been there from the
  // start. A setting a host restores after preparing the instance, and host values set before its
  // first block, reach the graph in the first chunk and so land here. False without a context (a
  // process used on its own keeps its fades).
  static bool takesChangesAtOnce(CDCDAWContext const* context) { return context != nullptr && !context->isRunning; }
  // Internal channels that a routing edit is about to take away or move (bit c for channel c): the
  // output router fades every output that takes from them to silence meanwhile. Audio thread.
  uint32_t leavingChannels = 0;
  // While the plug-in core runs a chunk through the graph it sets `metersAtChunkEnd`: meter
  // processes then leave their analysis to the end of the chunk (`CModMeter::finishChunk`), where
  // all of them run in one pass. Audio thread.
  static constexpr int kMaxChunkEndMeters = 8;
  bool metersAtChunkEnd = false;
  CModMeter* chunkEndMeters[kMaxChunkEndMeters] = {};
  int32_t chunkEndMeterCount = 0;
  // What the next chunk will touch in main memory, fetched while those meters analyse.
  CDSPWarmRanges chunkEndWarm;
};

} // namespace qel
