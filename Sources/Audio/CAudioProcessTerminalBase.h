#pragma once
// The process at the leaves of the graph: instead of sub-processes it hosts modules
// (CAudioModule), one per channel of its main input port (at most 16) or one for the whole
// terminal when the definition sets "is-terminal-whole", and hands their output blocks on as its
// outputs.
//
// The definition's parameter allocations are bound to the modules by their "index"; a change of a
// parameter reaches the modules of the changed groups (every module for a "use-all-groups"
// allocation). A change that must be heard without a click ("is-smooth-update" on the definition
// or on the allocation) rebuilds the module and fades from the old instance to the new one with a
// raised-cosine crossfade of "xfade-length" seconds. The old instance's output is used alone for a
// pre-roll first (the new one's extra latency), then the two are mixed, and an internal timer ends
// the fade in a later chunk. Changes that arrive during a fade collapse into one follow-up fade
// from the module that is current then. A configuration change ends every fade at once and updates
// every module in place, and so does any change before the instance has played anything
// (`CDCDAWContext::takesChangesAtOnce`). A clear (the host's restart) ends every fade too, where
// its parameters point: the current module takes the changes that waited for the fade's end.
//
// Memory: modules are never freed while the terminal lives; retired ones wait as spares for the
// next rebuild, so rebuilds on the audio thread take no memory once every slot has a spare. A new
// layout of the input makes the room of its slots before it changes any (refused: the terminal
// holds no module, silent, and makes them at a later chunk with memory). The
// set-up thread makes those spares and the room that fades take on the audio thread (the process
// sequence with both modules of every slot, the list of fading slots, their timers, the spares'
// list with every module back in it), so that a fade takes nothing there. A fade that still finds
// no room when it would start (no spare, a record refused) is no fade: the change is made in place,
// at once, as without "is-smooth-update". A fade mixes into one of its two blocks where the
// terminal holds it alone, else into a block from the block manager; where that block is refused
// the fade ends on the spot, on the new module, so what plays is what the parameters say. The
// coefficients are stepped by a recurrence.
//
// Threads: `init` runs where the process is created; `update`, `process` and the crossfades on
// the thread that processes the graph; `clear` while processing is stopped. No locks.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CPtrKeeper.h"

namespace qel {

class CAudioModule;

// State of one raised-cosine fade: c[n] = 0.5 cos(n w), stepped by c[n+1] = cosStep c[n] - c[n-1].
// The mixed sample is (0.5 - c) new + (0.5 + c) old.
struct CDSPModXFade {
  double c = 0.0;
  double cPrev = 0.0;
  double cosStep = 0.0;
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
  static constexpr int kMaxModuleOutputs = 32;

  // One module slot; slots are allocated one by one so that their addresses stay fixed.
  struct CModule : CCheckedObject {
    CModule() = default;
    ~CModule() override;
    CPtrKeeper<CAudioModule*> module;
    CPtrKeeper<CAudioModule*> prevModule;
    bool isFading = false;
    bool isFadeDone = false;
    bool isRestartPending = false;
    int32_t preRoll = 0;
    int32_t fadeRemaining = 0;
    CBuffer<CDSPModXFade, 32, CQelMemAllocator> fades;
    int32_t fadeCount = 0;
  };

  // One module parameter, in ascending order of index.
  struct CModParam {
    int32_t index;
    int changedGroups; // bit g: group g changed in this chunk; all bits: every group
    bool isSmoothUpdate;
    bool useAllGroups;
    CAudioParamStorageP* storage;
  };

  CAudioProcessTerminalBase();
  ~CAudioProcessTerminalBase() override;

  long init() override;
  void clear() override;
  void update() override;

  // A new module of the terminal's module class, its own fields at their defaults.
  virtual CAudioModule* allocateModule() const = 0;

  // Stores into `storage` the terminal's copy of the module parameter with that index; logs and
  // leaves it unchanged when the definition allocates no such index.
  void regModuleParam(int index, CAudioParamStorageP*& storage);
  // For each of `count` wanted records, the address of the slot-data entry of input port `portId`
  // whose slot has the same channel and group (see the source for a single record), or null.
  void findBlockPtrs(CAudioBlock const*** found, CAudioBlock const** const* wanted, int count, int portId);

  // Set-up thread, while the terminal does not process: makes spare modules, each initialised as a
  // new one is, until the terminal holds `count` modules with those that play (twice as many
  // where its changes crossfade), so that as many channels arriving later, and their fades, take
  // modules that are there.
  void prepareModules(int count);
  void prepareAhead(int channels) override { prepareModules(channels); }

  // --- used by the terminal and the per-chunk loop of its instances
  void constructModule(CPtrKeeper<CAudioModule*>& keeper);
  // Brings the slots to the main input's channels: slots of channels gone retire their modules,
  // new channels get a slot with a module from the spares or made. Room first: the new slots'
  // records and modules, and the spares' room for every module retired, are made before any slot
  // changes; refused, std::bad_alloc with the slots as they were.
  void updateModules();
  void setModuleParamUpdate(int index, int mask);
  // Starts the slot's fade to a new module made from the current values; false where it did not
  // start: the slot then plays the change on its current module (see the class comment).
  bool startCrossfade(CModule& slot);
  // Ends the slot's fade on its current module, wherever the fade is (done, or cut by a
  // configuration change or a clear): the old module retires, and changes that waited for the
  // fade's end apply to the current one at once, so it plays what its parameters say.
  void stopCrossfade(CModule& slot);
  void stopCrossfades();
  // Mixes the slot's two modules' outputs of this chunk into the new module's output records.
  void processCrossfade(CModule& slot);
  void updateProcessSeq();
  // Hands the output blocks on to the downlinks (every block released when there is none).
  void deliverOutputs();
  // A module's pass-through of an input block as its output: the module takes over the reference
  // that the input's record holds (the record is emptied, so closing the input gives nothing back
  // for it) unless a crossfade has a second module read the same input, which gets a reference of
  // its own. Either way the count ends where an added and a released reference would leave it.
  dspblk handOn(CAudioBlock const* record) {
    auto* r = const_cast<CAudioBlock*>(record);
    dspblk const block = r->data;
    if (xfadeSlots.getCount() == 0)
      r->data = nullptr;
    else
      CDSPBlockManager::addRef(block, 1);
    return block;
  }

  // Fields (see the class comment).
  CAudioBlock* outputRecords[kMaxModuleOutputs] = {};
  int32_t outputRecordCount = 0;
  bool outputsChanged = false;
  bool outputPtrsChanged = false;
  bool seqChanged = false;
  // The slots wait to be made again at the next chunk (their room was refused).
  bool modulesDue = false;
  CStructArray<CModule, 32> moduleSlots;
  CBuffer<CAudioModule*, 48, CQelMemAllocator> processSeq;
  int32_t processSeqCount = 0;
  CInitArray<CPtrKeeper<CAudioModule*>, 32> spareModules;
  CArray<CModule*, 32> xfadeSlots;
  int32_t xfadeLength = 0;
  double xfadeSeconds = 0.0001;
  int32_t maxParamIndex = -1;
  CBuffer<CModParam, 32, CQelMemAllocator> moduleParams;
  int32_t moduleParamCount = 0;

private:
  // A new module of the terminal, its fields set for this terminal.
  void makeModule(CPtrKeeper<CAudioModule*>& keeper);
  // A new module, initialised, among the spares.
  void makeSpare();
  // The room of `adding` new slots and `retiring` modules retired (see updateModules): the slots'
  // records appended empty, their modules in `made`. Refused (a std::bad_alloc, or a refusal that
  // a step inside went without), std::bad_alloc with the terminal as it was.
  void makeSlotRoom(int adding, int retiring, CPtrKeeper<CAudioModule*>* made);
  // Every slot goes, its module a spare where the spares have room: a terminal whose new slots
  // were refused plays nothing until `modulesDue` makes them.
  void dropModules();
  // Updates the module from every parameter, as a new one (`isFullUpdate`), and clears its flags.
  void updateModuleFully(CAudioModule* m);
  void retire(CPtrKeeper<CAudioModule*>& keeper);
  void rebuildOutputRecords();
  // Whether everything a fade of the slot takes on its way is there or could be had (see the class
  // comment); nothing changes where it could not.
  [[nodiscard]] bool makeFadeRoom(CModule& slot);
  // The slot's change without a fade: a cut fade ends with its waiting changes, a slot that does
  // not fade updates its module in place.
  void updateWithoutFade(CModule& slot);
};

} // namespace qel
