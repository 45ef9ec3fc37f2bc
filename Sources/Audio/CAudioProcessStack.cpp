/*
 * Runs copies of one definition's process in series, the stack levels, with a separate chain for
 * each channel group found on the main input. A channel stack gives each channel in a group its
 * own column of copies; otherwise one column carries all the group's channels. `update` collects
 * parameter events and layout changes and, once building is allowed, brings groups, channels and
 * levels into line and then rewrites two flat lists. `process` walks those lists: `portSeq` moves
 * input blocks into the first levels, and `processSeq` runs the copies in feeding order. Only the
 * last level of a chain is a child output, so changing the depth means moving the outputs too.
 */
#include "Audio/CAudioProcessStack.h"

#include <cstring>
#include <new>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CErrorCode.h"
#include "Core/CRefusedBlocks.h"

namespace qel {

CAudioProcessStack::CAudioProcessStack() { isLeaf = false; }

CAudioProcessStack::~CAudioProcessStack() {
  for (int g = groupStacks.getCount() - 1; g >= 0; --g)
    deleteGroupStack(groupStacks[g]);
  groupStacks.clear();
  stackParam.clear();
}

// Leaves the emptied record in `groupStacks`; the caller erases it or clears the list. It takes no
// child outputs away, so in a running stack that has to happen before this call.
void CAudioProcessStack::deleteGroupStack(CGroupStack& gs) {
  // A sub-process is disconnected before it goes (the owner's disconnect has done so for all of
  // them before the stack is destroyed); clear destroys levels and records from the last down.
  for (int k = gs.levels.getCount() - 1; k >= 0; --k) {
    for (int s = gs.levels[k].getCount() - 1; s >= 0; --s) {
      CAudioProcessBase* sub = gs.levels[k][s].process.Ptr;
      if (sub != nullptr && !sub->isDisconnected())
        sub->disconnect();
    }
  }
  gs.levels.clear();
}

// Leaves both lists holding just their terminator, so `clear` and `process` can walk them before
// the first build. Without a stack parameter the null `Param` makes `stackSize` answer 1.
long CAudioProcessStack::init() {
  if (definition != nullptr && !definition->stackParam.isEmpty())
    attachParamByName(CAudioProcessDefBase::expandParamName(definition->stackParam, *name), stackParam, false, false);
  else
    stackParam.Param = nullptr;
  processSeq.updateCapacity(1);
  processSeq[0] = nullptr;
  portSeq.updateCapacity(1);
  portSeq[0] = CPortSeqEntry();
  return 0;
}

// Reaches the sub-processes through the run order, so it covers those of the last finished list
// and needs the null terminator to be in place.
void CAudioProcessStack::clear() {
  CAudioProcessBase::clear();
  for (int i = 0; processSeq[i] != nullptr; ++i)
    processSeq[i]->clear();
}

// The sub-processes stay allocated until the destructor; emptying both lists ensures that nothing
// runs them or hands them blocks after this.
void CAudioProcessStack::disconnect() {
  for (int g = 0; g < groupStacks.getCount(); ++g) {
    CGroupStack& gs = groupStacks[g];
    for (int k = 0; k < gs.levels.getCount(); ++k) {
      for (int s = 0; s < gs.levels[k].getCount(); ++s) {
        if (CAudioProcessBase* sub = gs.levels[k][s].process.Ptr)
          sub->disconnect();
      }
    }
  }
  processSeq.updateCapacity(1);
  processSeq[0] = nullptr;
  portSeq.updateCapacity(1);
  portSeq[0] = CPortSeqEntry();
  CAudioProcessBase::disconnect();
}

// The depth for one group is the first element of that group's values, or of group 0 when the
// parameter has a single group. A group without values takes the first default, and without
// defaults the depth is 0. The result is not clamped: callers must cope with 0 and negative
// numbers, which mean no levels.
int CAudioProcessStack::stackSize(int stackGroup) const {
  if (stackParam.Param == nullptr || !stackParam.isDefined())
    return 1;
  int const group = stackParam.getInfo().IsSingleGroup ? 0 : stackGroup;
  double value = 0.0;
  if (group < stackParam.getGroupCount() && stackParam.getElementCount(group) > 0)
    value = stackParam.getValues(group)[0];
  else if (stackParam.getDefValueCount() > 0)
    value = stackParam.getDefValues()[0];
  return roundHalfAwayToInt32(value);
}

// Tells each copy how many channels to expect: one in a channel stack, otherwise the smaller of
// the group's distinct channels and `channels`. A group that serves 2 channels passes on 2 when
// asked for 6, and 1 when asked for 1.
void CAudioProcessStack::prepareAhead(int channels) {
  for (int g = 0; g < groupStacks.getCount(); ++g) {
    CGroupStack& gs = groupStacks[g];
    // Counts channels in use, not uses: a channel that arrives on two ports has a use count of 2
    // but adds 1 here.
    int served = 0;
    for (int c = 0; c < kMaxSlots; ++c)
      served += gs.channelUseCount[c] > 0 ? 1 : 0;
    int const count = definition->isChannelStack ? 1 : served < channels ? served : channels;
    for (int k = 0; k < gs.levels.getCount(); ++k) {
      for (int s = 0; s < gs.levels[k].getCount(); ++s) {
        if (CAudioProcessBase* sub = gs.levels[k][s].process.get())
          sub->prepareAhead(count);
      }
    }
  }
}

// Makes the copy for level `stackIndex` of a group. Errors are not returned; `buildGroupStacks`
// learns of a refused block from the thread's refusal counter instead.
void CAudioProcessStack::createSubProcess(CPtrKeeper<CAudioProcessBase*>& keeper, int group, int stackIndex) {
  // The counter also holds refusals from earlier work on this thread, so only a difference from
  // this value says something about this creation.
  long const refusedBefore = refusedBlocksOnThisThread();
  long err = definition->createProcess(keeper, name, env, group, stackIndex, blockManager, true, false);
  // A composite's own sub-processes are made here too, inside the group's build, rather than in
  // its first chunk, where a refusal would leave it half built.
  if (!err) {
    if (auto* composite = dynamic_cast<CAudioProcess*>(keeper.get()))
      composite->buildNow();
  }
  if (err) {
    // A refusal on the way fails the group's build, which takes the sub-process out again: its
    // record says no more than that. Otherwise the sub-process stays in its place whatever its
    // init said, and the record only goes to the log.
    if (refusedBlocksOnThisThread() == refusedBefore)
      errorInfo(err)->echoLines();
    isError(err);
  }
}

// Adds an input record to the copy's port, which owns it. The caller keeps the pointer in
// `portData`, both as the target for blocks and as the key by which `deleteInputData` finds the
// record again.
CAudioProcessPortData* CAudioProcessStack::makeInputData(CAudioProcessBase* sub, int portId) {
  CAudioProcessPortData& data = sub->getInputPort(portId)->sources.add();
  data.configSerial = &sub->configSerial;
  sub->updatePortDataObjsList();
  return &data;
}

// Finds the record by its address. The pointer is dead afterwards, so the caller has to null or
// erase its `portData` entry.
void CAudioProcessStack::deleteInputData(CAudioProcessBase* sub, int portId, CAudioProcessPortData* data) {
  if (CInputPort* port = sub->findInputPort(portId)) {
    for (int i = 0; i < port->sources.getCount(); ++i) {
      if (&port->sources[i] == data) {
        port->sources.erase(i);
        break;
      }
    }
  }
  // The serial is raised by hand here, since the record that pointed to it is gone.
  ++sub->configSerial;
  sub->updatePortDataObjsList();
}

// Returns a mask with one bit per group. Only the main port is looked at, so a group that appears
// solely on another port gets no stack; slots with a negative channel are skipped.
uint32_t CAudioProcessStack::groupsOfInput() const {
  uint32_t groups = 0;
  for (int i = 0; i < mainPort->channelCount; ++i) {
    if (mainPort->slots[i].channel >= 0)
      groups |= 1u << (unsigned(mainPort->slots[i].group) % 32u);
  }
  return groups;
}

// Sizes both lists for the layout about to be built, before anything is changed. With two groups,
// a depth of 3 and a channel stack with 2 channels per group, the run order needs 3 * 2 * 2 = 12
// entries, plus one for the terminator.
bool CAudioProcessStack::reserveSeqRoom() {
  uint32_t const groups = groupsOfInput();
  bool const channelMode = definition->isChannelStack;
  int subs = 0;
  for (int b = 0; b < 32; ++b) {
    if (!(groups & (1u << b)))
      continue;
    int const levels = stackSize(b);
    if (levels < 1)
      continue;
    int slots = 1;
    if (channelMode) {
      // The mask merges the channels of all ports, because a channel that comes in on two ports
      // still has only one slot.
      uint32_t channels = 0;
      for (int p = 0; p < ports.getCount(); ++p) {
        CInputPort const& port = ports[p];
        for (int k = 0; k < port.channelCount; ++k) {
          if (port.slots[k].channel >= 0 && port.slots[k].channel < kMaxSlots && port.slots[k].group == b)
            channels |= 1u << port.slots[k].channel;
        }
      }
      slots = __builtin_popcount(channels);
    }
    subs += levels * slots;
  }
  // An upper bound for the hand-over list: a port slot yields at most one entry, and slots without
  // a channel or outside the built groups yield none.
  int entries = 0;
  for (int p = 0; p < ports.getCount(); ++p)
    entries += ports[p].channelCount;
  return processSeq.tryIncreaseCapacity(subs + 1) && portSeq.tryIncreaseCapacity(entries + 1);
}

void CAudioProcessStack::dropGroupStack(int g) {
  CGroupStack& gs = groupStacks[g];
  try {
    // Tries all levels, not just the last: a build that broke off may have taken the outputs from
    // the old last level without reaching the new one.
    for (int k = 0; k < gs.levels.getCount(); ++k) {
      for (int s = 0; s < gs.levels[k].getCount(); ++s) {
        if (CAudioProcessBase* sub = gs.levels[k][s].process.Ptr)
          detachChildOutput(sub);
      }
    }
  } catch (std::bad_alloc const&) {
    // Only the last group's going asks for blocks (the input's routes to the stack's targets,
    // which then take its place); without them the stack's targets hear nothing.
  }
  deleteGroupStack(gs);
  groupStacks.erase(g);
}

// Brings the stacks into line with the input and the depth, and returns false if anything was
// refused, so that `update` tries again. The order matters: groups first, then each group's
// channels, then its levels, and the two flat lists last, because they point into the finished
// structure.
bool CAudioProcessStack::buildGroupStacks() {
  // Room first: the run order and the hand-over entries of the new layout, so that filling them
  // at the end asks for nothing. Refused, nothing has changed.
  if (!reserveSeqRoom())
    return false;
  bool whole = true;
  updateGroupStacks(whole);
  // Each group stack is built whole or taken out whole: one that a refusal left unfinished goes
  // with its processes, and its channels are silent until a later build makes it anew.
  for (int g = 0; g < groupStacks.getCount();) {
    long const refusedBefore = refusedBlocksOnThisThread();
    bool built = true;
    try {
      updateStackInputs(groupStacks[g]);
      updateStackSize(groupStacks[g]);
    } catch (std::bad_alloc const&) {
      built = false;
    }
    // Both tests are needed: some refusals throw, while those inside `createSubProcess` may only
    // show in the counter.
    if (built && refusedBlocksOnThisThread() == refusedBefore) {
      ++g;
      continue;
    }
    whole = false;
    // `g` is not advanced, since the erase moves the next group into this place.
    dropGroupStack(g);
  }
  int n = 0;
  // Goes level by level within a group, so a copy runs after the one that feeds it. Two levels
  // with two slots give level 0 slots 0 and 1, then level 1 slots 0 and 1.
  for (int g = 0; g < groupStacks.getCount(); ++g) {
    CGroupStack& gs = groupStacks[g];
    for (int k = 0; k < gs.levels.getCount(); ++k) {
      for (int s = 0; s < gs.levels[k].getCount(); ++s)
        processSeq[n++] = gs.levels[k][s].process.Ptr;
    }
  }
  processSeq[n] = nullptr;
  updatePortSeq();
  // The entries name the new layout's records, of the group stacks that are there.
  inputsStale = false;
  return whole;
}

// Clears the bit of each group that already has a stack, so the bits left over are the groups to
// add. With stacks for groups 0 and 1 and an input carrying 1 and 2, stack 0 goes, stack 1 stays
// and 2 is added. A new record has no inputs or levels yet.
void CAudioProcessStack::updateGroupStacks(bool& whole) {
  uint32_t groups = groupsOfInput();
  for (int g = 0; g < groupStacks.getCount();) {
    uint32_t const bit = 1u << (unsigned(groupStacks[g].group) % 32u);
    if (groups & bit) {
      groups &= ~bit;
      ++g;
      continue;
    }
    removeGroupStackConnections(groupStacks[g]);
    deleteGroupStack(groupStacks[g]);
    groupStacks.erase(g);
  }
  for (int b = 0; b < 32; ++b) {
    if (!(groups & (1u << b)))
      continue;
    // A refusal here costs only this group; the others are still tried, and `whole` makes the
    // caller build again.
    try {
      groupStacks.add().group = b;
    } catch (std::bad_alloc const&) {
      whole = false;
    }
  }
}

// Only the last level has child outputs, so only it is handled here; `deleteGroupStack`
// disconnects the earlier levels.
void CAudioProcessStack::removeGroupStackConnections(CGroupStack& gs) {
  if (gs.levels.isEmpty())
    return;
  CLevel& last = gs.levels[gs.levels.getCount() - 1];
  for (int s = 0; s < last.getCount(); ++s) {
    if (CAudioProcessBase* sub = last[s].process.Ptr) {
      detachChildOutput(sub);
      sub->disconnect();
    }
  }
}

// Marks and sweeps: `seen` is cleared on all records, set again for ports that still exist, and
// records left unmarked are removed.
void CAudioProcessStack::updateStackInputs(CGroupStack& gs) {
  for (int i = 0; i < gs.inputs.getCount(); ++i)
    gs.inputs[i].seen = false;
  for (int p = 0; p < ports.getCount(); ++p)
    updateGroupStackInput(gs, ports[p]);
  for (int i = 0; i < gs.inputs.getCount();) {
    if (gs.inputs[i].seen) {
      ++i;
      continue;
    }
    // The port is gone: its channels leave the group, and its level-0 edges go.
    CGroupStackInput& rec = gs.inputs[i];
    while (rec.channelCount > 0) {
      int const c = rec.channels[--rec.channelCount];
      detachGroupStackChannel(gs, c);
    }
    if (!gs.levels.isEmpty()) {
      CLevel& level0 = gs.levels[0];
      for (int s = 0; s < level0.getCount(); ++s) {
        CSubProcess& sp = level0[s];
        if (CAudioProcessPortData* d = sp.portData[i])
          deleteInputData(sp.process.Ptr, gs.inputs[i].portId, d);
        // A first-level copy's `portData` runs parallel to `gs.inputs`, so entry `i` has to leave
        // both lists or later ports would find the wrong record.
        sp.portData.erase(i);
      }
    }
    gs.inputs.erase(i);
  }
}

// Compares the channels the port now carries in this group with those on record, and attaches or
// detaches only the difference. From {0, 1} to {1, 2}, channel 0 is detached, 1 keeps its slot and
// 2 is attached, so the copies for channel 1 in a channel stack survive the change.
void CAudioProcessStack::updateGroupStackInput(CGroupStack& gs, CInputPort const& port) {
  int index = -1;
  for (int i = 0; i < gs.inputs.getCount(); ++i) {
    if (gs.inputs[i].portId == port.id) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    index = gs.inputs.getCount();
    CGroupStackInput& rec = gs.inputs.add();
    rec = CGroupStackInput();
    rec.portId = port.id;
    if (!gs.levels.isEmpty()) {
      // Null keeps the lists parallel until the port is known to have a channel in this group.
      for (int s = 0; s < gs.levels[0].getCount(); ++s)
        gs.levels[0][s].portData.add(nullptr);
    }
  }
  // Set anew in each build, because `updatePortSeq` reads the port's slots through it.
  gs.inputs[index].port = const_cast<CInputPort*>(&port);
  gs.inputs[index].seen = true;

  uint32_t channels = 0;
  for (int k = 0; k < port.channelCount; ++k) {
    if (port.slots[k].channel >= 0 && port.slots[k].channel < kMaxSlots && port.slots[k].group == gs.group)
      channels |= 1u << port.slots[k].channel;
  }
  int kept = 0;
  for (int k = 0; k < gs.inputs[index].channelCount; ++k) {
    int const c = gs.inputs[index].channels[k];
    if (channels & (1u << c)) {
      channels &= ~(1u << c);
      gs.inputs[index].channels[kept++] = c;
    } else {
      detachGroupStackChannel(gs, c);
    }
  }
  gs.inputs[index].channelCount = kept;
  for (int c = 0; c < kMaxSlots; ++c) {
    if (channels & (1u << c)) {
      CGroupStackInput& rec = gs.inputs[index];
      // The count rises before the attach, so a slot created there already sees this port as
      // having channels and gets its input record.
      rec.channels[rec.channelCount++] = c;
      attachGroupStackChannel(gs, c);
    }
  }

  if (gs.levels.isEmpty())
    return;
  CLevel& level0 = gs.levels[0];
  bool const hasChannels = gs.inputs[index].channelCount > 0;
  // Covers the slots that existed before this call: a first-level copy has a record for a port
  // exactly while that port has a channel in the group. Slots made just above already have theirs
  // and are left alone.
  for (int s = 0; s < level0.getCount(); ++s) {
    CSubProcess& sp = level0[s];
    CAudioProcessPortData*& d = sp.portData[index];
    if (hasChannels && d == nullptr) {
      d = makeInputData(sp.process.Ptr, port.id);
    } else if (!hasChannels && d != nullptr) {
      deleteInputData(sp.process.Ptr, port.id, d);
      d = nullptr;
    }
  }
}

// `channelUseCount` counts the ports that carry a channel, `channelTotal` all port and channel
// pairs. A channel stack opens a slot on a channel's first use; otherwise one slot opens when the
// total leaves 0, so two stereo ports give a total of 4 and still one slot.
void CAudioProcessStack::attachGroupStackChannel(CGroupStack& gs, int channel) {
  ++gs.channelTotal;
  if (++gs.channelUseCount[channel] > 1)
    return;
  bool const channelMode = definition->isChannelStack;
  if (!channelMode && gs.channelTotal > 1)
    return;
  int const s = gs.slotCount;
  gs.slotOfChannel[channel] = channelMode ? s : 0;
  gs.channelOfSlot[s] = channel;
  ++gs.slotCount;
  // A group without levels only notes the slot here; `updateStackSize` later creates copies for
  // `slotCount` slots.
  int const levels = gs.levels.getCount();
  for (int k = 0; k < levels; ++k) {
    CSubProcess& sp = gs.levels[k].add();
    createSubProcess(sp.process, gs.group, k);
    if (k > 0)
      gs.levels[k - 1][s].process.Ptr->attachDownlink(sp.process.Ptr, 0, 0);
    if (k == 0) {
      for (int i = 0; i < gs.inputs.getCount(); ++i)
        sp.portData.add(gs.inputs[i].channelCount > 0 ? makeInputData(sp.process.Ptr, gs.inputs[i].portId) : nullptr);
    }
    if (k == levels - 1)
      attachChildOutput(sp.process.Ptr);
  }
}

// The reverse of attaching: the slot closes when its channel's last use goes, or, outside a
// channel stack, when the group's last channel goes.
void CAudioProcessStack::detachGroupStackChannel(CGroupStack& gs, int channel) {
  --gs.channelTotal;
  if (--gs.channelUseCount[channel] > 0)
    return;
  bool const channelMode = definition->isChannelStack;
  if (!channelMode && gs.channelTotal > 0)
    return;
  int const s = gs.slotOfChannel[channel];
  // Closes the gap in both maps. With channels 0, 1, 2 in slots 0, 1, 2, losing channel 1 moves
  // channel 2 to slot 1. This loop has to come first, since it reads `channelOfSlot` as it was
  // before the shift below.
  for (int t = s + 1; t < gs.slotCount; ++t)
    --gs.slotOfChannel[gs.channelOfSlot[t]];
  for (int t = s; t + 1 < gs.slotCount; ++t)
    gs.channelOfSlot[t] = gs.channelOfSlot[t + 1];
  --gs.slotCount;
  int const levels = gs.levels.getCount();
  // Works from level 0 upwards, so the next level's copy still exists when this one's disconnect
  // reaches its ports.
  for (int k = 0; k < levels; ++k) {
    CAudioProcessBase* sub = gs.levels[k][s].process.Ptr;
    if (k == levels - 1)
      detachChildOutput(sub);
    sub->disconnect();
    gs.levels[k].erase(s);
  }
}

// Moves a chain from M to N levels: outputs come off the old last level, levels are deleted or
// added, and outputs go onto the new last one. From 4 to 2, level 3 loses its outputs, the link
// from level 1 to 2 is cut, levels 3 and 2 go, and level 1 becomes the output. The levels that
// stay keep their copies.
void CAudioProcessStack::updateStackSize(CGroupStack& gs) {
  int const N = stackSize(gs.group);
  int const M = gs.levels.getCount();
  if (N == M)
    return;
  if (M >= 1) {
    CLevel& last = gs.levels[M - 1];
    for (int s = 0; s < last.getCount(); ++s)
      detachChildOutput(last[s].process.Ptr);
  }
  if (N < M) {
    // A negative depth is treated as 0, which removes all levels but keeps the channel and slot
    // maps, so the chain can grow again later.
    int const keep = N > 0 ? N : 0;
    if (N > 0) {
      // Level N-1 stays and is not disconnected, so its link to the first level that goes has to
      // be cut separately.
      for (int s = 0; s < gs.slotCount; ++s)
        gs.levels[N - 1][s].process.Ptr->detachDownlink(gs.levels[N][s].process.Ptr, 0, 0);
    }
    // Every level that goes is disconnected before any is deleted: a level's disconnect reaches
    // the next level's ports.
    for (int k = M - 1; k >= keep; --k) {
      for (int s = gs.levels[k].getCount() - 1; s >= 0; --s)
        gs.levels[k][s].process.Ptr->disconnect();
    }
    for (int k = M - 1; k >= keep; --k)
      gs.levels.erase(k);
  } else {
    for (int k = M; k < N; ++k) {
      CLevel& level = gs.levels.add();
      for (int s = 0; s < gs.slotCount; ++s) {
        CSubProcess& sp = level.add();
        createSubProcess(sp.process, gs.group, k);
        if (k > 0)
          gs.levels[k - 1][s].process.Ptr->attachDownlink(sp.process.Ptr, 0, 0);
        if (k == 0) {
          // Placeholders, one per known port; the records themselves are made below, once the
          // levels are there.
          for (int i = 0; i < gs.inputs.getCount(); ++i)
            sp.portData.add(nullptr);
        }
      }
    }
  }
  if (N < 1)
    return;
  // Only a chain that had no levels needs input records here; otherwise level 0 is an old one and
  // `updateStackInputs` has already dealt with it.
  if (M == 0) {
    CLevel& level0 = gs.levels[0];
    for (int i = 0; i < gs.inputs.getCount(); ++i) {
      if (gs.inputs[i].channelCount == 0)
        continue;
      for (int s = 0; s < level0.getCount(); ++s)
        level0[s].portData[i] = makeInputData(level0[s].process.Ptr, gs.inputs[i].portId);
    }
  }
  CLevel& last = gs.levels[N - 1];
  for (int s = 0; s < last.getCount(); ++s)
    attachChildOutput(last[s].process.Ptr);
}

// Writes one hand-over entry per group, port and channel, and configures the first-level records
// to match. The room was reserved by `reserveSeqRoom`. Groups without levels get no entries, so
// their input goes nowhere.
void CAudioProcessStack::updatePortSeq() {
  int w = 0;
  bool const channelMode = definition->isChannelStack;
  for (int g = 0; g < groupStacks.getCount(); ++g) {
    CGroupStack& gs = groupStacks[g];
    if (gs.levels.isEmpty())
      continue;
    CLevel& level0 = gs.levels[0];
    for (int i = 0; i < gs.inputs.getCount(); ++i) {
      CGroupStackInput const& rec = gs.inputs[i];
      if (rec.channelCount == 0)
        continue;
      CAudioBlock layout[kMaxSlots];
      CAudioBlock const* const* sources[kMaxSlots] = {};
      for (int k = 0; k < rec.channelCount; ++k) {
        int const c = rec.channels[k];
        layout[k].channel = c;
        layout[k].group = gs.group;
        layout[k].latency = inputLatency;
        for (int j = 0; j < rec.port->channelCount; ++j) {
          if (rec.port->slots[j].channel == c && rec.port->slots[j].group == gs.group) {
            // Stores the address of the port's slot cell, not its content, so `process` finds
            // whichever record is there at each chunk. The search succeeds because the recorded
            // channels were taken from these same slots in this build.
            sources[k] = &rec.port->slotData[j];
            break;
          }
        }
      }
      for (int k = 0; k < rec.channelCount; ++k) {
        CAudioProcessPortData* target = nullptr;
        // Outside a channel stack all channels of a port share one record, configured once with
        // the whole layout. In a channel stack each channel goes to its own slot's record,
        // configured for that channel alone.
        if (!channelMode) {
          target = level0[0].portData[i];
          if (k == 0)
            target->initConfig(inputSampleRate, layout, rec.channelCount);
        } else {
          target = level0[gs.slotOfChannel[rec.channels[k]]].portData[i];
          target->initConfig(inputSampleRate, &layout[k], 1);
        }
        portSeq[w].target = target;
        portSeq[w].source = sources[k];
        portSeq[w].channel = rec.channels[k];
        ++w;
      }
    }
  }
  // The entry without a target ends the walks in `process`, `feedLevelsSilence` and `offerPassOn`.
  portSeq[w] = CPortSeqEntry();
}

void CAudioProcessStack::update() {
  bool changed = false;
  // A copy refused a block keeps its event, and those behind it, for the next chunk.
  CAudioEventListItem* item = eventList.getHead();
  for (; item != nullptr; item = item->next) {
    CAudioEvent const* event = item->event;
    if (stackParam.Param != nullptr && event->Param == stackParam.Param) {
      if (!event->applyTo(stackParam))
        break;
      changed = true;
    }
  }
  eventList.dropBefore(item);
  // Both flags stay set until a build succeeds, so a change seen while building is not allowed is
  // not lost. A parameter change alone does not make the inputs stale: the old routes still fit,
  // and the stack plays on at its old depth.
  buildDue = buildDue || changed || configChanged;
  inputsStale = inputsStale || configChanged;
  if (!buildDue)
    return;
  if (!mayBuild()) {
    // Asks for another update even if no new event or layout change arrives.
    updateAgain = true;
    return;
  }
  if (!buildGroupStacks()) {
    // Refused: the build is tried again at the next chunk; the groups it could not make are
    // silent meanwhile (where its room was refused, the stack stands as it was, and hears silence
    // where the input's layout is newer than it is).
    updateAgain = true;
    return;
  }
  buildDue = false;
}

void CAudioProcessStack::process() {
  // On a steady pass-on the base has taken care of the input, so only the copies are left to run.
  if (passOnSteady()) {
    for (CAudioProcessBase* const* p = processSeq.data(); *p != nullptr; ++p)
      (*p)->run();
    return;
  }
  if (!acquireInputData())
    return;
  if (inputsStale) {
    // The entries name records of the input's old layout: the levels hear silence until the build.
    feedLevelsSilence();
    closeInputData();
    for (CAudioProcessBase* const* p = processSeq.data(); *p != nullptr; ++p)
      (*p)->run();
    return;
  }
  // Each slot feeds one group's first level: its reference goes there (the record is emptied, so
  // closing the input gives nothing back for it).
  for (int i = 0; portSeq[i].target != nullptr; ++i) {
    CPortSeqEntry const& e = portSeq[i];
    auto* from = const_cast<CAudioBlock*>(*e.source);
    e.target->byChannel[from->channel]->data = from->data;
    e.target->sampleCount = sampleCount;
    from->data = nullptr;
  }
  closeInputData();
  // Offered after an ordinary hand-over, so that later chunks can take the short path above.
  if (!wasPassOnOffered())
    offerPassOn();
  for (CAudioProcessBase* const* p = processSeq.data(); *p != nullptr; ++p)
    (*p)->run();
}

// Gives each first-level channel a zeroed block in place of input. It goes by the channel number
// stored in the entry and does not follow `source`, which belongs to the old layout.
void CAudioProcessStack::feedLevelsSilence() {
  // At least one sample is allocated even for an empty chunk; the record still gets the real
  // `sampleCount`.
  int const n = sampleCount > 0 ? sampleCount : 1;
  for (int i = 0; portSeq[i].target != nullptr; ++i) {
    CPortSeqEntry const& e = portSeq[i];
    unsigned const channel = unsigned(e.channel);
    // The unsigned comparison also catches negative channels, which turn into very large numbers.
    if (channel >= unsigned(CAudioProcessPortData::kMaxChannels) || e.target->byChannel[channel] == nullptr)
      continue;
    CAudioBlock* record = e.target->byChannel[channel];
    dspblk block = blockManager->tryAlloc(n * int(sizeof(double)));
    if (block != nullptr)
      std::memset(block, 0, sizeof(double) * size_t(n));
    // When no block can be had, the block manager's silence block stands in, so the record still
    // has data.
    record->data = block != nullptr ? block : blockManager->silence();
    e.target->sampleCount = sampleCount;
  }
}

// Each input record's block goes to its group's first level, as the hand-over above does.
void CAudioProcessStack::offerPassOn() {
  CPassOn pairs[kMaxPassOnPairs];
  CAudioProcessPortData* edges[kMaxPassOnEdges];
  int n = 0;
  int e = 0;
  bool passes = true;
  for (int i = 0; passes && portSeq[i].target != nullptr; ++i) {
    CPortSeqEntry const& entry = portSeq[i];
    CAudioBlock const* from = *entry.source;
    passes = n < kMaxPassOnPairs && from != nullptr && from->channel >= 0 &&
             from->channel < CAudioProcessPortData::kMaxChannels;
    if (!passes)
      break;
    pairs[n].from = const_cast<CAudioBlock*>(from);
    pairs[n].to = entry.target->byChannel[from->channel];
    ++n;
    // Lists each target record once: six channels of one port outside a channel stack make six
    // pairs but a single edge.
    bool known = false;
    for (int k = 0; k < e && !known; ++k)
      known = edges[k] == entry.target;
    if (!known) {
      passes = e < kMaxPassOnEdges;
      if (passes)
        edges[e++] = entry.target;
    }
  }
  // All or nothing: one channel that does not fit sets the pair count to 0, because a partial list
  // would leave the remaining channels without blocks on the short path.
  setPassOn(pairs, passes ? n : 0, edges, e, false);
}

} // namespace qel
