#pragma once
// The process stack: what a definition with "is-stacked" becomes. It runs the definition's own
// process as a chain per channel group of its main input (per channel with "is-channel-stack"):
// level 0 of a group's chain receives the group's channels from the stack's inputs, each level
// feeds the next, and the last level's outputs are the stack's outputs. The number of levels comes
// from the parameter named by "stack-param", per group; without one every chain has one level.
// Every sub-process is made by the definition's own factory, never another stack, with the group
// as its group index and its level as its stack index.
//
// Building happens on the audio thread inside `update`, only when the stack parameter or the input
// configuration changed; what stays (group stacks, levels, slots) keeps its sub-processes and their
// state, and only what was added or removed is created or deleted. It happens under the graph's
// hold (`mayBuild`); while that cannot be had the stack plays on as it was built and builds at a
// later chunk, its first levels hearing silence meanwhile when its input's layout is newer than
// they are (their edges name channels of the old one).
//
// A build is whole or not there, group stack by group stack. Its room in the run order and the
// hand-over entries is made first (refused: the stack as it was, a later chunk tries again); then
// each group stack is brought to the new layout, and one whose blocks were refused on the way (a
// `std::bad_alloc`, or a refusal that a step inside went without, which the count of the thread's
// refused blocks shows: Core/CRefusedBlocks.h) is taken out whole with its processes: its channels
// are silent and the next chunk builds it again, until memory returns. No group stack is ever left
// half built, and the run order names only what is there. `process` hands block
// references to the level-0 inputs and runs the sub-processes in a flat, null-terminated order.
//
// Limits of the records: channel numbers 0 to 15 and group numbers 0 to 31 (groups are collected
// in a 32-bit mask).
//
// Ownership: the stack owns its group stacks, they their levels, a level its sub-process records
// and each record its sub-process. The level-0 port data objects stand in their sub-process's
// input port, which owns them. Records come from the pooled allocator.

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CPtrKeeper.h"

namespace qel {

class CAudioProcessStack : public CAudioProcessBase {
public:
  struct CGroupStackInput {
    int32_t portId = 0;
    CInputPort* port = nullptr;
    bool seen = false;
    int32_t channels[kMaxSlots] = {};
    int32_t channelCount = 0;
  };

  struct CSubProcess {
    CArray<CAudioProcessPortData*, 32> portData; // level 0 only: parallel to the group's inputs
    CPtrKeeper<CAudioProcessBase*> process;
  };

  using CLevel = CStructArray<CSubProcess, 32>;

  struct CGroupStack {
    int32_t group = 0;
    CArray<CGroupStackInput, 32> inputs;
    int32_t slotOfChannel[kMaxSlots] = {};
    int32_t channelTotal = 0;
    int32_t channelUseCount[kMaxSlots] = {};
    int32_t channelOfSlot[kMaxSlots] = {};
    int32_t slotCount = 0;
    CStructArray<CLevel, 32> levels;
  };

  struct CPortSeqEntry {
    CAudioProcessPortData* target = nullptr;
    CAudioBlock const* const* source = nullptr;
    int32_t channel = 0; // the channel number that the entry's record has in the target
  };

  CAudioProcessStack();
  // Deletes the group stacks, the last level first and within a level the last record first.
  ~CAudioProcessStack() override;

  // Subscribes `stackParam` to the definition's "stack-param" for the stack's own group and
  // element; always 0.
  long init() override;
  void clear() override;
  void update() override;
  void process() override;
  void disconnect() override;
  // Each sub-process is prepared for the channels it serves: its group's (one in a channel stack).
  void prepareAhead(int channels) override;

  CAudioParamStorageP stackParam;
  CStructArray<CGroupStack, 32> groupStacks;
  CBuffer<CAudioProcessBase*, 48, CQelMemAllocator> processSeq;
  CBuffer<CPortSeqEntry, 48, CQelMemAllocator> portSeq;
  // A build waits for the graph's hold: since its input's layout changed, when `inputsStale`.
  bool buildDue = false;
  bool inputsStale = false;

private:
  void offerPassOn();
  // Each first-level record that the entries name takes a block of silence.
  void feedLevelsSilence();
  // The levels of the group's chain: the stack parameter's value for it.
  int stackSize(int group) const;
  // The groups that the main input's channels name, one bit each.
  uint32_t groupsOfInput() const;
  // Room in the run order and the hand-over entries for the layout of the input as it is now.
  [[nodiscard]] bool reserveSeqRoom();
  // The build: false where a block was refused (see the class comment).
  [[nodiscard]] bool buildGroupStacks();
  // Takes the group stack out with its processes; asks for no block, but where it was the last
  // (the input's routes to the stack's targets then take its place).
  void dropGroupStack(int index);
  // Removes the group stacks of groups gone and adds empty ones for new groups; `whole` false
  // where one could not be added.
  void updateGroupStacks(bool& whole);
  void updateStackInputs(CGroupStack& gs);
  void updateGroupStackInput(CGroupStack& gs, CInputPort const& port);
  void attachGroupStackChannel(CGroupStack& gs, int channel);
  void detachGroupStackChannel(CGroupStack& gs, int channel);
  void updateStackSize(CGroupStack& gs);
  void removeGroupStackConnections(CGroupStack& gs);
  void createSubProcess(CPtrKeeper<CAudioProcessBase*>& keeper, int group, int stackIndex);
  void updatePortSeq();
  // A new, empty edge in the sub-process's input port with that identifier.
  static CAudioProcessPortData* makeInputData(CAudioProcessBase* sub, int portId);
  static void deleteInputData(CAudioProcessBase* sub, int portId, CAudioProcessPortData* data);
  static void deleteGroupStack(CGroupStack& gs);
};

} // namespace qel
