#include "Audio/CAudioProcessTerminalBase.h"

#include <cmath>
#include <new>

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CDCDAWContext.h"
#include "Audio/Processes/CAudioModule.h"
#include "Core/CConsole.h"
#include "Core/CRefusedBlocks.h"
#include "Core/CRealtimeThread.h"

namespace qel {

namespace {

constexpr int kAllGroups = -1;

// Whether a parameter's changes count as changes of group 0 (its copy holds no values, or one
// group for all).
bool isGroupless(CAudioParamStorageP const* storage) {
  return storage == nullptr || !storage->isDefined() || (storage->getGroupCount() == 0 && storage->getDefValueCount() == 0) ||
         storage->getInfo().IsSingleGroup;
}

} // namespace

// --- module base

void CAudioModule::initParamFlags(int maxIndex) {
  int const n = maxIndex + 1;
  paramFlags.allocinit(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i)
    paramFlags[i] = &unusedFlag;
}

void CAudioModule::registerParam(int index, CAudioModuleParam& param) {
  if (index >= 0 && index < paramFlags.capacity())
    paramFlags[index] = &param.changed;
  owner->regModuleParam(index, param.storage);
}

double CAudioModule::readParam(CAudioModuleParam const& param, double fallback) const {
  CAudioParamStorageP const* s = param.storage;
  if (s == nullptr || !s->isDefined() || (s->getGroupCount() == 0 && s->getDefValueCount() == 0))
    return fallback;
  int const g = s->getInfo().IsSingleGroup ? 0 : group;
  int const e = s->getInfo().IsSingleElement ? 0 : elementIndex;
  return s->getElementValue(g, e, fallback);
}

// --- terminal

CAudioProcessTerminalBase::CModule::~CModule() = default;

CAudioProcessTerminalBase::CAudioProcessTerminalBase() = default;

// Members go in the order that releases the spares and slots before the base's stores.
CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
  xfadeSlots.clear();
  spareModules.clear();
  moduleSlots.clear();
}

long CAudioProcessTerminalBase::init() {
  int const n = definition->allocDefs.getCount();
  if (moduleParams.data() == nullptr)
    moduleParams.allocinit(n);
  moduleParamCount = 0;
  maxParamIndex = -1;
  // The map iterates its keys in ascending order; the records keep their addresses from here on,
  // since the process base keeps pointers to their masks.
  for (auto it = definition->allocDefs.begin(); it != definition->allocDefs.end() && moduleParamCount < n; ++it) {
    CAudioParamAllocDef const* alloc = it.value();
    CModParam& p = moduleParams[moduleParamCount++];
    p.index = it.key();
    p.changedGroups = 0;
    p.isSmoothUpdate = alloc->isSmoothUpdate;
    p.useAllGroups = alloc->useAllGroups;
    p.storage = nullptr;
    if (p.index > maxParamIndex)
      maxParamIndex = p.index;
    allocateParam(alloc, p.storage, &p.changedGroups);
  }
  processSeqCount = 0;
  seqChanged = false;
  double const seconds = definition->getDoubleAttribute(CString("xfade-length"));
  xfadeSeconds = seconds > 0.0001 ? seconds : 0.0001;
  return 0;
}

void CAudioProcessTerminalBase::regModuleParam(int index, CAudioParamStorageP*& storage) {
  for (int i = 0; i < moduleParamCount; ++i) {
    if (moduleParams[i].index == index) {
      storage = moduleParams[i].storage;
      return;
    }
  }
  logDiagnostic(name != nullptr ? *name : CString(), "regModuleParam error %i", index);
}

void CAudioProcessTerminalBase::makeModule(CPtrKeeper<CAudioModule*>& keeper) {
  keeper = allocateModule();
  CAudioModule* m = keeper.get();
  m->owner = this;
  m->context = context;
  m->blockManager = blockManager;
  m->elementIndex = elementIndex;
  m->initParamFlags(maxParamIndex);
  m->regParam0();
}

void CAudioProcessTerminalBase::prepareModules(int count) {
  int wanted = definition->isTerminalWhole ? 1 : count;
  // A crossfade plays a new module beside the old one of its slot (never more than those two: a
  // change during the fade waits for its end), so a terminal that fades may hold two per channel
  // in the first chunk after a start.
  bool fades = definition->isSmoothUpdate;
  for (int i = 0; !fades && i < moduleParamCount; ++i)
    fades = moduleParams[i].isSmoothUpdate;
  if (fades)
    wanted *= 2;
  while (spareModules.getCount() + moduleSlots.getCount() < wanted)
    makeSpare();
  if (!fades)
    return;
  // The room of a fade of every slot the terminal can have, so that none grows on the audio thread.
  int const slots = definition->isTerminalWhole ? 1 : kMaxSlots;
  processSeq.updateCapacity(2 * slots + 1);
  xfadeSlots.Storage.updateCapacity(slots);
  int const modules = spareModules.getCount() + 2 * moduleSlots.getCount();
  spareModules.Storage.updateCapacity(modules > wanted ? modules : wanted);
  if (!internalEvents.reserveItems(slots))
    throw std::bad_alloc();
}

void CAudioProcessTerminalBase::makeSpare() {
  CPtrKeeper<CAudioModule*> keeper;
  makeModule(keeper);
  // What a new module looks up once (a meter's visualisation) it looks up here.
  keeper->init();
  retire(keeper);
}

void CAudioProcessTerminalBase::constructModule(CPtrKeeper<CAudioModule*>& keeper) {
  int const spares = spareModules.getCount();
  if (spares == 0) {
    makeModule(keeper);
    return;
  }
  keeper = spareModules[spares - 1].Ptr;
  spareModules[spares - 1].Ptr = nullptr;
  spareModules.setItemCount(spares - 1);
}

void CAudioProcessTerminalBase::retire(CPtrKeeper<CAudioModule*>& keeper) {
  if (keeper.get() == nullptr)
    return;
  keeper->retire();
  spareModules.add().Ptr = keeper.Ptr;
  keeper.Ptr = nullptr;
}

void CAudioProcessTerminalBase::makeSlotRoom(int adding, int retiring, CPtrKeeper<CAudioModule*>* made) {
  int const slotsBefore = moduleSlots.getCount();
  long const refusedBefore = refusedBlocksOnThisThread();
  bool whole = true;
  bool spare[kMaxSlots] = {};
  try {
    // Every module retired or made here has its place among the spares.
    spareModules.Storage.updateCapacity(spareModules.getCount() + retiring + adding);
    moduleSlots.Storage.updateCapacity(slotsBefore + adding);
    for (int i = 0; i < adding; ++i) {
      spare[i] = spareModules.getCount() > 0;
      constructModule(made[i]);
    }
    // The new slots' records, empty until their modules take them (no pass over the slots runs
    // before that).
    for (int i = 0; i < adding; ++i)
      moduleSlots.add();
  } catch (std::bad_alloc const&) {
    whole = false;
  }
  if (whole && refusedBlocksOnThisThread() == refusedBefore)
    return;
  while (moduleSlots.getCount() > slotsBefore)
    moduleSlots.erase(moduleSlots.getCount() - 1);
  // A spare goes back whole; a module made here may lack what was refused to it, and goes.
  for (int i = 0; i < adding; ++i) {
    if (spare[i])
      retire(made[i]);
    else
      made[i] = nullptr;
  }
  throw std::bad_alloc();
}

void CAudioProcessTerminalBase::dropModules() {
  stopCrossfades();
  xfadeSlots.clear();
  while (moduleSlots.getCount() > 0) {
    int const last = moduleSlots.getCount() - 1;
    // A spare where there is room for one; otherwise the module goes.
    if (spareModules.getCount() < spareModules.Storage.capacity())
      retire(moduleSlots[last].module);
    moduleSlots.erase(last);
  }
  seqChanged = true;
}

void CAudioProcessTerminalBase::updateModules() {
  CInputPort& port = *mainPort;
  CAudioModule* created[kMaxSlots];
  int createdCount = 0;
  CPtrKeeper<CAudioModule*> made[kMaxSlots];
  if (!definition->isTerminalWhole) {
    int groupOf[kMaxSlots];
    int slotOf[kMaxSlots];
    bool served[kMaxSlots];
    for (int c = 0; c < kMaxSlots; ++c) {
      groupOf[c] = -1;
      slotOf[c] = -1;
      served[c] = false;
    }
    for (int k = 0; k < port.channelCount; ++k) {
      int const c = port.slots[k].channel;
      if (c >= 0 && c < kMaxSlots) {
        groupOf[c] = port.slots[k].group;
        slotOf[c] = k;
      }
    }
    // Room first: the slots that go and come are counted, and the new ones' records and modules
    // made, before any slot changes.
    int retiring = 0;
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      int const c = moduleSlots[i].module->channel;
      if (c < 0 || c >= kMaxSlots || slotOf[c] < 0)
        ++retiring;
      else
        served[c] = true;
    }
    int adding = 0;
    for (int c = 0; c < kMaxSlots; ++c)
      adding += slotOf[c] >= 0 && !served[c] ? 1 : 0;
    makeSlotRoom(adding, retiring, made);
    for (int i = 0; i < moduleSlots.getCount() - adding;) {
      CAudioModule* m = moduleSlots[i].module.get();
      int const c = m->channel;
      if (c < 0 || c >= kMaxSlots || slotOf[c] < 0) {
        retire(moduleSlots[i].module);
        moduleSlots.erase(i);
        seqChanged = true;
        continue;
      }
      m->group = groupOf[c];
      ++i;
    }
    int next = moduleSlots.getCount() - adding;
    for (int c = 0; c < kMaxSlots; ++c) {
      if (slotOf[c] < 0 || served[c])
        continue;
      CModule& slot = moduleSlots[next];
      slot.module = made[createdCount].Ptr;
      made[createdCount].Ptr = nullptr;
      ++next;
      slot.module->group = groupOf[c];
      slot.module->channel = c;
      slot.isFading = false;
      seqChanged = true;
      created[createdCount++] = slot.module.get();
    }
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      CAudioModule* m = moduleSlots[i].module.get();
      m->inputs[0] = &port.slotData[slotOf[m->channel]];
      m->inputCount = 1;
    }
  } else {
    if (moduleSlots.getCount() == 0) {
      makeSlotRoom(1, 0, made);
      CModule& slot = moduleSlots[0];
      slot.module = made[0].Ptr;
      made[0].Ptr = nullptr;
      slot.module->group = groupIndex;
      slot.module->channel = -1;
      seqChanged = true;
      created[createdCount++] = slot.module.get();
    }
    CAudioModule* m = moduleSlots[0].module.get();
    int const n = port.channelCount < CAudioModule::kMaxInputs ? port.channelCount : CAudioModule::kMaxInputs;
    for (int k = 0; k < n; ++k)
      m->inputs[k] = &port.slotData[k];
    m->inputCount = n;
  }
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    CAudioModule* m = moduleSlots[i].module.get();
    m->sampleRate = inputSampleRate;
    m->inputLatency = inputLatency;
    m->outputCount = m->inputCount;
    for (int k = 0; k < m->inputCount; ++k) {
      CAudioBlock const* r = *m->inputs[k];
      m->outputs[k].channel = r != nullptr ? r->channel : 0;
      m->outputs[k].group = r != nullptr ? r->group : 0;
      m->outputs[k].latency = inputLatency;
    }
  }
  for (int i = 0; i < createdCount; ++i)
    created[i]->init();
}

void CAudioProcessTerminalBase::setModuleParamUpdate(int index, int mask) {
  // The records are in ascending order of index without gaps in every description; a record is
  // still found by its index when they have gaps.
  CModParam const* p = nullptr;
  if (index >= 0 && index < moduleParamCount && moduleParams[index].index == index) {
    p = &moduleParams[index];
  } else {
    for (int i = 0; i < moduleParamCount && p == nullptr; ++i) {
      if (moduleParams[i].index == index)
        p = &moduleParams[i];
    }
  }
  if (p == nullptr || index < 0 || index > maxParamIndex)
    return;
  bool const groupless = isGroupless(p->storage);
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    CAudioModule* m = moduleSlots[i].module.get();
    int const g = groupless ? 0 : m->group;
    bool const concerned = p->useAllGroups || ((unsigned(mask) >> (unsigned(g) % 32u)) & 1u) != 0;
    if (!concerned)
      continue;
    *m->paramFlag(index) = true;
    m->hasUpdates = true;
  }
}

void CAudioProcessTerminalBase::update() {
  bool inPlace = false;
  bool smooth = false;
  if (configChanged || modulesDue) {
    stopCrossfades();
    try {
      updateModules();
      modulesDue = false;
    } catch (std::bad_alloc const&) {
      // Refused whole: the terminal holds no module (its channels are silent), and the next chunk
      // makes them again, until memory returns.
      dropModules();
      modulesDue = true;
      updateAgain = true;
    }
    outputsChanged = true;
    clearIntEvents();
    xfadeLength = roundHalfAwayToInt32(xfadeSeconds * inputSampleRate);
    for (int i = 0; i < moduleParamCount; ++i)
      setModuleParamUpdate(moduleParams[i].index, kAllGroups);
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      moduleSlots[i].module->hasUpdates = true;
      moduleSlots[i].module->isFullUpdate = true;
    }
    inPlace = true;
  } else {
    bool changed = false;
    for (int i = 0; i < moduleParamCount; ++i) {
      CModParam const& p = moduleParams[i];
      if (p.changedGroups == 0)
        continue;
      setModuleParamUpdate(p.index, p.changedGroups);
      changed = true;
      if (definition->isSmoothUpdate || p.isSmoothUpdate)
        smooth = true;
    }
    // Before the instance has played anything there is no old output to fade from.
    if (smooth && CDCDAWContext::takesChangesAtOnce(context))
      smooth = false;
    inPlace = changed && !smooth;
  }

  if (inPlace) {
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      CAudioModule* m = moduleSlots[i].module.get();
      if (!m->hasUpdates)
        continue;
      m->update();
      m->hasUpdates = false;
      m->isFullUpdate = false;
    }
  } else if (smooth) {
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      CModule& slot = moduleSlots[i];
      if (!slot.module->hasUpdates)
        continue;
      if (slot.isFading) {
        slot.isRestartPending = true;
        slot.module->hasUpdates = false;
      } else if (startCrossfade(slot)) {
        xfadeSlots.add(&slot);
      }
    }
  }
  if (inPlace || smooth) {
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      CAudioModule* m = moduleSlots[i].module.get();
      for (int k = 0; k < moduleParamCount; ++k)
        *m->paramFlag(moduleParams[k].index) = false;
    }
  }

  for (int i = 0; i < xfadeSlots.getCount();) {
    CModule& slot = *xfadeSlots[i];
    if (!slot.isFadeDone) {
      ++i;
      continue;
    }
    if (slot.isRestartPending) {
      if (startCrossfade(slot)) {
        ++i;
        continue;
      }
    } else {
      stopCrossfade(slot);
    }
    xfadeSlots.erase(i);
  }

  if (outputsChanged) {
    outputsChanged = false;
    outputPtrsChanged = false;
    outputSampleRate = inputSampleRate;
    outputChannelCount = 0;
    outputRecordCount = 0;
    for (int i = 0; i < moduleSlots.getCount(); ++i) {
      CAudioModule* m = moduleSlots[i].module.get();
      for (int k = 0; k < m->outputCount && outputRecordCount < kMaxModuleOutputs; ++k) {
        CAudioBlock& to = outputLayout[outputChannelCount++];
        to.channel = m->outputs[k].channel;
        to.group = m->outputs[k].group;
        to.latency = m->outputs[k].latency;
        outputRecords[outputRecordCount++] = &m->outputs[k];
      }
    }
    configureDownlinks();
  } else if (outputPtrsChanged) {
    outputPtrsChanged = false;
    rebuildOutputRecords();
  }
  if (seqChanged) {
    seqChanged = false;
    updateProcessSeq();
  }
}

void CAudioProcessTerminalBase::rebuildOutputRecords() {
  outputRecordCount = 0;
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    CAudioModule* m = moduleSlots[i].module.get();
    for (int k = 0; k < m->outputCount && outputRecordCount < kMaxModuleOutputs; ++k)
      outputRecords[outputRecordCount++] = &m->outputs[k];
  }
}

bool CAudioProcessTerminalBase::makeFadeRoom(CModule& slot) {
  // A module to fade to: a spare, or the one that a fade cut here retires, or off the audio thread
  // a new one (a refusal throws before anything changed); room in the spares' list for the module
  // that retires at the fade's end. Then the fade's state per output, the sequence with a second
  // module, a place among the fading slots and the timer's record.
  if (spareModules.getCount() == 0 && slot.prevModule.get() == nullptr && !isRealtimeThread())
    makeSpare();
  int const outputs = slot.module->inputCount;
  return (spareModules.getCount() > 0 || slot.prevModule.get() != nullptr) &&
         spareModules.Storage.tryIncreaseCapacity(spareModules.getCount() + 1) &&
         slot.fades.tryIncreaseCapacity(outputs) && processSeq.tryIncreaseCapacity(2 * moduleSlots.getCount() + 1) &&
         xfadeSlots.Storage.tryIncreaseCapacity(xfadeSlots.getCount() + 1) && internalEvents.reserveItems(1);
}

void CAudioProcessTerminalBase::updateWithoutFade(CModule& slot) {
  if (slot.isFading) {
    stopCrossfade(slot);
    return;
  }
  CAudioModule* m = slot.module.get();
  m->update();
  m->hasUpdates = false;
  m->isFullUpdate = false;
}

bool CAudioProcessTerminalBase::startCrossfade(CModule& slot) {
  if (!makeFadeRoom(slot)) {
    updateWithoutFade(slot);
    return false;
  }
  retire(slot.prevModule);
  slot.prevModule.Ptr = slot.module.Ptr;
  slot.module.Ptr = nullptr;
  constructModule(slot.module);
  outputPtrsChanged = true;
  seqChanged = true;

  CAudioModule* old = slot.prevModule.get();
  CAudioModule* m = slot.module.get();
  m->inputCount = old->inputCount;
  for (int k = 0; k < old->inputCount; ++k)
    m->inputs[k] = old->inputs[k];
  m->group = old->group;
  m->channel = old->channel;
  m->sampleRate = old->sampleRate;
  m->inputLatency = old->inputLatency;
  m->outputCount = m->inputCount;
  for (int k = 0; k < m->inputCount; ++k) {
    CAudioBlock const* r = *m->inputs[k];
    m->outputs[k].channel = r != nullptr ? r->channel : 0;
    m->outputs[k].group = r != nullptr ? r->group : 0;
    m->outputs[k].latency = old->inputLatency;
  }

  m->init();
  updateModuleFully(m);

  bool compatible = m->outputCount == old->outputCount;
  for (int k = 0; compatible && k < m->outputCount; ++k) {
    if (m->outputs[k].channel != old->outputs[k].channel || m->outputs[k].group != old->outputs[k].group)
      compatible = false;
    else if (m->outputs[k].latency != old->outputs[k].latency)
      outputsChanged = true;
  }
  if (!compatible) {
    retire(slot.prevModule);
    slot.isFading = false;
    return false;
  }

  slot.isFading = true;
  slot.isFadeDone = false;
  slot.isRestartPending = false;
  double const w = M_PI / xfadeLength;
  slot.fades.updateCapacity(m->outputCount);
  slot.fadeCount = m->outputCount;
  for (int k = 0; k < m->outputCount; ++k) {
    slot.fades[k].c = 0.5 * std::sin(M_PI / 2);
    slot.fades[k].cPrev = 0.5 * std::sin(M_PI / 2 - w);
    slot.fades[k].cosStep = 2.0 * std::cos(w);
  }
  int latency = 0;
  for (int k = 0; k < m->outputCount; ++k) {
    if (m->outputs[k].latency > latency)
      latency = m->outputs[k].latency;
  }
  slot.preRoll = latency - inputLatency;
  slot.fadeRemaining = xfadeLength;
  // Its record was made room for above; were it refused all the same, the new module plays alone.
  if (!addIntEvent((xfadeLength + slot.preRoll) / inputSampleRate, &slot.isFadeDone)) {
    stopCrossfade(slot);
    return false;
  }
  return true;
}

void CAudioProcessTerminalBase::updateModuleFully(CAudioModule* m) {
  for (int k = 0; k < moduleParamCount; ++k)
    *m->paramFlag(moduleParams[k].index) = true;
  m->isFullUpdate = true;
  m->update();
  m->hasUpdates = false;
  m->isFullUpdate = false;
  for (int k = 0; k < moduleParamCount; ++k)
    *m->paramFlag(moduleParams[k].index) = false;
}

void CAudioProcessTerminalBase::stopCrossfade(CModule& slot) {
  slot.isFading = false;
  slot.fadeCount = 0;
  retire(slot.prevModule);
  seqChanged = true;
  // The module was built from the values of the fade's start; changes that came during the fade
  // waited for its end, and no timer ends a fade that is cut. They apply here, in place, or the
  // module would play the old values until its parameters change again.
  if (slot.isRestartPending) {
    slot.isRestartPending = false;
    updateModuleFully(slot.module.get());
  }
}

void CAudioProcessTerminalBase::stopCrossfades() {
  for (int i = 0; i < xfadeSlots.getCount(); ++i)
    stopCrossfade(*xfadeSlots[i]);
  xfadeSlots.clear();
}

namespace {
// The block that the mix of a fade's two blocks goes into: one of them where the terminal holds it
// alone (it gives up the other), else a new one; null where that is refused.
dspblk fadeTarget(CDSPBlockManager* manager, dspblk fresh, dspblk prev, int n) {
  if (CDSPBlockManager::header(fresh)->refCount == 1)
    return fresh;
  if (CDSPBlockManager::header(prev)->refCount == 1)
    return prev;
  return manager->tryAlloc((n > 0 ? n : 1) * 8);
}
} // namespace

void CAudioProcessTerminalBase::processCrossfade(CModule& slot) {
  CAudioModule* m = slot.module.get();
  CAudioModule* old = slot.prevModule.get();
  int const n = sampleCount;
  int const outputs = m->outputCount;
  // Every output's target first: the slot mixes all of them or none.
  dspblk targets[CAudioModule::kMaxOutputs];
  bool mixes = true;
  for (int k = 0; k < outputs; ++k) {
    dspblk const fresh = m->outputs[k].data;
    dspblk const prev = old->outputs[k].data;
    // Both modules handed on the same block: the mix is that block.
    targets[k] = fresh == prev ? fresh : fadeTarget(blockManager, fresh, prev, n);
    mixes = mixes && targets[k] != nullptr;
  }
  if (!mixes) {
    // No block to mix into: the fade ends here, on the new module, which plays from this chunk on
    // (its timer still retires the old one).
    for (int k = 0; k < outputs; ++k) {
      dspblk const target = targets[k];
      if (target != nullptr && target != m->outputs[k].data && target != old->outputs[k].data)
        CDSPBlockManager::release(target);
      CDSPBlockManager::release(old->outputs[k].data);
      old->outputs[k].data = nullptr;
    }
    slot.preRoll = 0;
    slot.fadeRemaining = 0;
    return;
  }
  int preRoll = 0;
  int fadeRemaining = 0;
  for (int k = 0; k < outputs; ++k) {
    dspblk const out = targets[k];
    double const* fresh = m->outputs[k].data;
    double const* prev = old->outputs[k].data;
    CDSPModXFade& f = slot.fades[k];
    preRoll = slot.preRoll;
    fadeRemaining = slot.fadeRemaining;
    int j = 0;
    double c = f.c;
    double cPrev = f.cPrev;
    double const step = f.cosStep;
    if (fresh == prev) {
      // One signal: nothing to mix (and others may hold the block); the fade only moves on.
      for (; j < n && preRoll > 0; ++j)
        --preRoll;
      for (; j < n && fadeRemaining > 0; ++j, --fadeRemaining) {
        double const next = step * c - cPrev;
        cPrev = c;
        c = next;
      }
    } else {
      // Each sample is read before its place is written: the mix may go into either input.
      for (; j < n && preRoll > 0; ++j, --preRoll)
        out[j] = prev[j];
      for (; j < n && fadeRemaining > 0; ++j, --fadeRemaining) {
        out[j] = (0.5 - c) * fresh[j] + (0.5 + c) * prev[j];
        double const next = step * c - cPrev;
        cPrev = c;
        c = next;
      }
      for (; j < n; ++j)
        out[j] = fresh[j];
    }
    f.c = c;
    f.cPrev = cPrev;
    // The two references go but the target's (one of them where it is an input).
    if (out != fresh)
      CDSPBlockManager::release(m->outputs[k].data);
    if (out != prev || fresh == prev)
      CDSPBlockManager::release(old->outputs[k].data);
    old->outputs[k].data = nullptr;
    m->outputs[k].data = out;
  }
  if (outputs > 0) {
    slot.preRoll = preRoll;
    slot.fadeRemaining = fadeRemaining;
  }
}

void CAudioProcessTerminalBase::updateProcessSeq() {
  int n = 0;
  for (int i = 0; i < moduleSlots.getCount(); ++i)
    n += moduleSlots[i].isFading && moduleSlots[i].prevModule.get() != nullptr ? 2 : 1;
  processSeq.updateCapacity(n + 1);
  processSeqCount = 0;
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    CModule& slot = moduleSlots[i];
    processSeq[processSeqCount++] = slot.module.get();
    if (slot.isFading && slot.prevModule.get() != nullptr)
      processSeq[processSeqCount++] = slot.prevModule.get();
  }
  processSeq[processSeqCount] = nullptr;
}

void CAudioProcessTerminalBase::clear() {
  CAudioProcessBase::clear();
  clearIntEvents();
  // The fades end first, on their modules brought up to date, which then start again from silence.
  stopCrossfades();
  for (int i = 0; i < moduleSlots.getCount(); ++i)
    moduleSlots[i].module->clear();
  if (seqChanged) {
    seqChanged = false;
    updateProcessSeq();
  }
}

void CAudioProcessTerminalBase::findBlockPtrs(CAudioBlock const*** found, CAudioBlock const** const* wanted, int count,
                                              int portId) {
  CInputPort* port = findInputPort(portId);
  if (port == nullptr) {
    for (int i = 0; i < count; ++i)
      found[i] = nullptr;
    return;
  }
  if (count == 1) {
    CAudioBlock const* w = *wanted[0];
    found[0] = nullptr;
    if (w == nullptr)
      return;
    for (int k = 0; k < port->channelCount; ++k) {
      if (port->slots[k].group != w->group)
        continue;
      found[0] = &port->slotData[k];
      if (port->slots[k].channel == w->channel)
        return;
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    CAudioBlock const* w = *wanted[i];
    found[i] = nullptr;
    for (int k = 0; w != nullptr && k < port->channelCount; ++k) {
      if (port->slots[k].group == w->group && port->slots[k].channel == w->channel) {
        found[i] = &port->slotData[k];
        break;
      }
    }
  }
}

void CAudioProcessTerminalBase::deliverOutputs() {
  // Counts and pointers in locals: the stores into the downlinks' records leave them alone.
  int const records = outputRecordCount;
  int const targets = downlinkCount;
  if (targets == 0) {
    for (int i = 0; i < records; ++i)
      CDSPBlockManager::release(outputRecords[i]->data);
    return;
  }
  int const n = sampleCount;
  if (targets == 1) {
    CAudioProcessPortData* const out = downlinkData[0];
    CAudioBlock* const* const byChannel = out->byChannel;
    for (CAudioBlock* const* r = outputRecords, * const* end = outputRecords + records; r != end; ++r)
      byChannel[(*r)->channel]->data = (*r)->data;
    out->sampleCount = n;
    return;
  }
  int const extra = extraDownlinkRefs;
  for (int i = 0; i < records; ++i) {
    CAudioBlock const* r = outputRecords[i];
    dspblk const block = r->data;
    int const channel = r->channel;
    if (extra > 0)
      CDSPBlockManager::addRef(block, extra);
    for (int d = 0; d < targets; ++d)
      downlinkData[d]->byChannel[channel]->data = block;
  }
  for (int d = 0; d < targets; ++d)
    downlinkData[d]->sampleCount = n;
}

} // namespace qel
