#include "Audio/CAudioProcess.h"

#include <cstring>

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessLinkStateDef.h"
#include "Audio/CAudioProcessTerminalBase.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

CString const& nameOf(CString const* name) { return name != nullptr ? *name : CString::EmptyString; }

} // namespace

CAudioProcess::CAudioProcess() {
  isLeaf = false;
  routesTakeInput = true;
}

CAudioProcess::~CAudioProcess() {
  idleSeq.clear();
  runSeq.clear();
  processSeq.clear();
  silentOutputs.clear();
  leftOut.clear();
  activeProcesses.clear();
  bypassStateMap.clear();
  bypassStates.clear();
  linkStates.clear();
  idleRecords.clear();
  processList.clear();
  processes.clear();
  outputLinks.clear();
}

long CAudioProcess::init() {
  auto const* def = dynamic_cast<CAudioProcessDef const*>(definition);
  if (def == nullptr)
    return QEL_ERROR(0, nameOf(name), "@qelstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class supplied.");
  for (int i = 0; i < def->subDefs.getCount(); ++i) {
    CAudioProcessDefBase const* sub = def->subDefs[i];
    if (sub->isPrototype)
      continue;
    CString const& full = sub->getStringAttribute(CObject::fullNameKey());
    int const dot = full.rfindChar('.');
    CString const shortName = dot < 0 ? full : full.substr(dot + 1);
    if (long err = addProcess(sub, shortName))
      return QEL_PASS_ERROR(err, nameOf(name));
  }
  for (int i = 0; i < def->linkStateDefs.getCount(); ++i)
    addLinkState(def->linkStateDefs[i]);
  for (int i = 0; i < def->bypassStateDefs.getCount(); ++i)
    addBypassState(def->bypassStateDefs[i]);
  markIdlingStates();
  linksDirty = true;
  return 0;
}

void CAudioProcess::markIdlingStates() {
  auto const* def = dynamic_cast<CAudioProcessDef const*>(definition);
  if (def == nullptr)
    return;
  // The record a link leads into when that record is idled by bypass; null otherwise.
  auto idlingTarget = [this](CAudioProcessLinkDef const* link) -> CProcessDef* {
    auto* node = processes.findNode(link->dstName);
    CProcessDef* dst = node != nullptr ? node->value.get() : nullptr;
    return dst != nullptr && !dst->isNode && dst->def->isIdledByBypass() ? dst : nullptr;
  };
  for (int i = 0; i < bypassStates.getCount(); ++i) {
    CAudioProcessBypassState* state = bypassStates[i];
    int32_t const id = state->def->id;
    bool named = false;
    bool idles = true;
    for (int r = 0; idles && r < processList.getCount(); ++r)
      idles = processList[r]->def->bypassStateId != id;
    for (auto group = def->linkDefs.begin(); idles && group != def->linkDefs.end(); ++group) {
      CArray<CAudioProcessLinkDef*, 32> const& links = group.value();
      for (int k = 0; idles && k < links.getCount(); ++k) {
        if (links[k]->bypassStateIds.find(id) < 0)
          continue;
        named = true;
        idles = idlingTarget(links[k]) != nullptr;
      }
    }
    state->idles = named && idles;
    for (auto group = def->linkDefs.begin(); state->idles && group != def->linkDefs.end(); ++group) {
      CArray<CAudioProcessLinkDef*, 32> const& links = group.value();
      for (int k = 0; k < links.getCount(); ++k) {
        CProcessDef* dst = links[k]->bypassStateIds.find(id) >= 0 ? idlingTarget(links[k]) : nullptr;
        if (dst == nullptr || dst->idleStates.find(state) >= 0)
          continue;
        if (dst->idleStates.isEmpty())
          idleRecords.add(dst);
        dst->idleStates.add(state);
      }
    }
  }
}

long CAudioProcess::addProcess(CAudioProcessDefBase const* def, CString const& shortName) {
  if (processes.findNode(shortName) != nullptr)
    return QEL_ERROR(0, nameOf(name), "@qelstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.", shortName);
  auto* record = new CProcessDef();
  record->name = nameOf(name) + "." + shortName;
  record->isNode = def->getTag() == "audio:modNode";
  record->def = def;
  processes[shortName] = record;
  processList.add(record);
  linksDirty = true;
  return 0;
}

void CAudioProcess::removeProcess(CString const& shortName) {
  auto* node = processes.findNode(shortName);
  if (node == nullptr)
    return;
  node->value->isEnabled = false;
  ++removedCount;
  linksDirty = true;
}

void CAudioProcess::addLinkState(CAudioProcessLinkStateDef const* def) {
  auto* state = new CAudioProcessLinkState();
  state->groupIndex = groupIndex;
  state->def = def;
  attachParamByName(def->param, state->storage, false, false);
  linkStates.add() = state;
  linksDirty = true;
}

void CAudioProcess::addBypassState(CAudioProcessBypassStateDef const* def) {
  auto* state = new CAudioProcessBypassState();
  state->groupIndex = groupIndex;
  state->def = def;
  attachParamByName(CAudioProcessDefBase::expandParamName(def->param, nameOf(name)), state->storage, false, false);
  if (!def->andParam.isEmpty())
    attachParamByName(CAudioProcessDefBase::expandParamName(def->andParam, nameOf(name)), state->andStorage, false, false);
  bypassStateMap[def->id] = state;
  bypassStates.add() = state;
  linksDirty = true;
}

CAudioProcess::CProcessDef* CAudioProcess::findProcess(CString const& shortName) const {
  auto const* node = processes.findNode(shortName);
  if (node == nullptr || !node->value->isEnabled || isProcessBypassed(node->value->def))
    return nullptr;
  return node->value.get();
}

bool CAudioProcess::isProcessBypassed(CAudioProcessDefBase const* def) const {
  auto const* node = bypassStateMap.findNode(def->bypassStateId);
  return node != nullptr && node->value->isEnabled(elementIndex);
}

bool CAudioProcess::isProcessLinkBypassed(CAudioProcessLinkDef const* link) const {
  for (int i = 0; i < link->bypassStateIds.getCount(); ++i) {
    auto const* node = bypassStateMap.findNode(link->bypassStateIds[i]);
    if (node != nullptr && !node->value->idles && node->value->isEnabled(elementIndex))
      return true;
  }
  return false;
}

// --- events and the rebuild

bool CAudioProcess::applyStates(CAudioEvent const& event) {
  for (int i = 0; i < linkStates.getCount(); ++i) {
    CAudioProcessLinkState* state = linkStates[i];
    if (state->storage.Param != event.Param)
      continue;
    CStateChange const change = state->update(event.Change, event.Room);
    if (change == CStateChange::Refused)
      return false;
    linksDirty = linksDirty || change == CStateChange::Changed;
  }
  for (int i = 0; i < bypassStates.getCount(); ++i) {
    CAudioProcessBypassState* state = bypassStates[i];
    for (bool const second : {false, true}) {
      void const* param = second ? state->andStorage.Param : state->storage.Param;
      if (param == nullptr || param != event.Param)
        continue;
      if (!state->update(event.Change, second, event.Room))
        return false;
      (state->idles ? idlesDirty : linksDirty) = true;
    }
  }
  return true;
}

void CAudioProcess::update() {
  // A state's copy refused a block keeps its event, and those behind it, for the next chunk: the
  // states stay as they were until then (one applied already takes the same change again).
  CAudioEventListItem* item = eventList.getHead();
  for (; item != nullptr && applyStates(*item->event); item = item->next) {
  }
  eventList.dropBefore(item);
  bool rebuilt = false;
  if (linksDirty) {
    // The rebuild makes and destroys processes: where the graph's hold cannot be had it waits for
    // a later chunk, and the graph plays on as it is.
    if (mayBuild()) {
      linksDirty = false;
      updateLinks();
      rebuilt = true;
      // Processes made by the rebuild learn their state.
      idlesDirty = true;
    } else {
      updateAgain = true;
    }
  }
  if (idlesDirty) {
    idlesDirty = false;
    applyIdleStates(rebuilt);
  }
}

void CAudioProcess::buildNow() {
  if (!linksDirty || !mayBuild())
    return;
  linksDirty = false;
  updateLinks();
  idlesDirty = false;
  applyIdleStates(true);
}

void CAudioProcess::applyIdleStates(bool rebuilt) {
  // A rebuild may have made, dropped or replaced processes and edges: every one with idling states
  // is told anew. Between rebuilds, a process whose state holds as it did keeps its edges as the
  // last pass left them, so that switching one meter costs the audio thread that meter and its
  // sources, not the cold memory of every other one.
  bool applied = false;
  for (int i = 0; i < idleRecords.getCount(); ++i) {
    CProcessDef* record = idleRecords[i];
    CAudioProcessBase* target = record->process.get();
    if (target == nullptr)
      continue;
    bool idles = false;
    for (int k = 0; !idles && k < record->idleStates.getCount(); ++k)
      idles = record->idleStates[k]->isEnabled(elementIndex);
    bool const wakeDue = record->wakeDue;
    record->wakeDue = false;
    if (!rebuilt && idles == target->idle)
      continue;
    // Waking reads the process's memory and its sources' lists, cold since it went idle: the
    // process makes ready in this chunk and its edges are served in the next.
    if (!rebuilt && !idles && !wakeDue) {
      target->prepareWake();
      record->wakeDue = true;
      idlesDirty = true;
      updateAgain = true;
      continue;
    }
    applied = true;
    ++idleApplications;
    // An idle process's edges count their changes in the composite's word, which one test per
    // chunk reads; an awake one's count them in its own again, before its edges are served.
    for (CAudioProcessPortData* const* edge = target->portDataList.data(); edge != nullptr && *edge != nullptr; ++edge)
      (*edge)->configSerial = idles ? &idleConfigs : &target->configSerial;
    // Every edge into an idle process is parked, also those of links that no state names: it
    // reads none of them. A rebuild serves the links it makes, so this runs after each.
    for (int k = 0; k < record->srcLinks.getCount(); ++k) {
      CSrcLink const& link = record->srcLinks[k];
      if (link.refCount == 0)
        continue;
      if (link.src == nullptr)
        parkInputRoute(link.srcPort, target, link.dstPort, idles);
      else if (CAudioProcessBase* source = link.src->process.get())
        source->parkDownlink(target, link.dstPort, link.srcPort, idles);
    }
    target->setIdle(idles);
  }
  if (!rebuilt && !applied)
    return;
  runSeq.clear();
  idleSeq.clear();
  for (int i = 0; i < processSeq.getCount(); ++i)
    (processSeq[i]->idle ? idleSeq : runSeq).add(processSeq[i]);
  // A rebuild may have made or dropped edges of idle processes: they look at them this chunk.
  if (rebuilt && !idleSeq.isEmpty())
    idleConfigs = 1;
}

void CAudioProcess::configureIdle() {
  idleConfigs = 0;
  for (int i = 0; i < idleSeq.getCount(); ++i) {
    CAudioProcessBase* waiting = idleSeq[i];
    ++waiting->configSerial;
    waiting->applyInputChanges();
  }
}

void CAudioProcess::updateLinks() {
  ++linkRebuilds;
  clearLinkRefs();
  createLinks();
  cleanupLinks();
  // New links first, then the links that went: a process whose links all changed (a tap whose
  // feeding process was bypassed) is held by its new links while the old ones go, and is kept.
  for (auto it = processes.begin(); it != processes.end(); ++it) {
    CProcessDef* record = it.value().get();
    if (!record->isNode)
      attachNewLinks(record, record->srcLinks);
  }
  attachNewLinks(nullptr, outputLinks);
  for (auto it = processes.begin(); it != processes.end(); ++it) {
    CProcessDef* record = it.value().get();
    if (!record->isNode)
      updateProcessLinks(record, record->srcLinks);
  }
  updateProcessLinks(nullptr, outputLinks);
  if (removedCount > 0) {
    for (int i = processList.getCount() - 1; i >= 0; --i) {
      CProcessDef* gone = processList[i];
      if (gone->isEnabled)
        continue;
      processList.erase(i);
      if (int const idling = idleRecords.find(gone); idling >= 0)
        idleRecords.erase(idling);
      // Only the lists of nodes, which are never compacted, can still name it.
      for (int k = 0; k < processList.getCount(); ++k) {
        CArray<CSrcLink, 32>& links = processList[k]->srcLinks;
        for (int j = links.getCount() - 1; j >= 0; --j) {
          if (links[j].src == gone)
            links.erase(j);
        }
      }
      activeProcesses.erase(gone);
      processes.erase(gone->name.substr(nameOf(name).getLength() + 1));
    }
    removedCount = 0;
  }
  computeRunOrder();
}

void CAudioProcess::clearLinkRefs() {
  for (auto it = processes.begin(); it != processes.end(); ++it) {
    CArray<CSrcLink, 32>& links = it.value()->srcLinks;
    for (int i = 0; i < links.getCount(); ++i) {
      links[i].prevRefCount = links[i].refCount;
      links[i].refCount = 0;
    }
  }
  for (int i = 0; i < outputLinks.getCount(); ++i) {
    outputLinks[i].prevRefCount = outputLinks[i].refCount;
    outputLinks[i].refCount = 0;
  }
}

void CAudioProcess::createLink(CProcessDef* src, int srcPort, CProcessDef* dst, int dstPort) {
  CArray<CSrcLink, 32>& links = dst != nullptr ? dst->srcLinks : outputLinks;
  for (int i = 0; i < links.getCount(); ++i) {
    CSrcLink& link = links[i];
    if (link.src == src && link.srcPort == srcPort && link.dstPort == dstPort) {
      ++link.refCount;
      return;
    }
  }
  CSrcLink& link = links.add();
  link.src = src;
  link.srcPort = srcPort;
  link.dstPort = dstPort;
  link.refCount = 1;
  link.prevRefCount = 0;
}

void CAudioProcess::createNodeLinks(CProcessDef* node, CProcessDef* dst, int dstPort) {
  // Nodes that feed each other in a ring would lead the walk round for ever: it goes no deeper
  // than there are records.
  struct Walk {
    static void run(CAudioProcess* self, CProcessDef* at, CProcessDef* to, int port, int depth) {
      if (depth > self->processList.getCount())
        return;
      for (int i = 0; i < at->srcLinks.getCount(); ++i) {
        CSrcLink const link = at->srcLinks[i];
        if (link.refCount == 0)
          continue;
        if (link.src != nullptr && link.src->isNode)
          run(self, link.src, to, port, depth + 1);
        else if (link.src != nullptr || to != nullptr)
          self->createLink(link.src, 0, to, port);
      }
    }
  };
  Walk::run(this, node, dst, dstPort, 0);
}

void CAudioProcess::createLinks() {
  // A composite whose init refused its definition has no records and makes no link.
  auto const* def = dynamic_cast<CAudioProcessDef const*>(definition);
  if (def == nullptr)
    return;
  if (def->isAutoLinks) {
    CArray<CProcessDef*, 32>& chain = rebuildChain;
    chain.clear();
    for (int i = 0; i < processList.getCount(); ++i) {
      CProcessDef* record = processList[i];
      if (!record->isEnabled || record->def->isOutOfOrder || isProcessBypassed(record->def))
        continue;
      record->seqIndex = chain.getCount();
      chain.add(record);
    }
    int const n = chain.getCount();
    if (n > 0) {
      if (chain[0]->isNode)
        createLink(nullptr, 0, chain[0], 0);
      for (int i = 1; i < n; ++i) {
        if (chain[i]->isNode)
          createLink(chain[i - 1], 0, chain[i], 0);
      }
      if (!chain[0]->isNode)
        createLink(nullptr, 0, chain[0], 0);
      for (int i = 1; i < n; ++i) {
        if (chain[i]->isNode)
          continue;
        if (chain[i - 1]->isNode)
          createNodeLinks(chain[i - 1], chain[i], 0);
        else
          createLink(chain[i - 1], 0, chain[i], 0);
      }
      if (chain[n - 1]->isNode)
        createNodeLinks(chain[n - 1], nullptr, 0);
      else
        createLink(chain[n - 1], 0, nullptr, 0);
    }
  }

  for (auto group = def->linkDefs.begin(); group != def->linkDefs.end(); ++group) {
    bool active = group.key() == -1;
    for (int i = 0; !active && i < linkStates.getCount(); ++i)
      active = linkStates[i]->state == group.key();
    if (!active)
      continue;
    CArray<CAudioProcessLinkDef*, 32> const& links = group.value();
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < links.getCount(); ++i) {
        CAudioProcessLinkDef const* link = links[i];
        if (isProcessLinkBypassed(link))
          continue;
        bool const fromInput = link->srcName == "*";
        bool const toOutput = link->dstName == "*";
        if (fromInput && toOutput)
          continue;
        CProcessDef* src = fromInput ? nullptr : findProcess(link->srcName);
        CProcessDef* dst = toOutput ? nullptr : findProcess(link->dstName);
        if ((!fromInput && src == nullptr) || (!toOutput && dst == nullptr))
          continue;
        bool const intoNode = dst != nullptr && dst->isNode;
        if (pass == 0 && intoNode)
          createLink(src, link->srcPort, dst, link->dstPort);
        else if (pass == 1 && !intoNode) {
          if (src != nullptr && src->isNode)
            createNodeLinks(src, dst, link->dstPort);
          else
            createLink(src, link->srcPort, dst, link->dstPort);
        }
      }
    }
  }
}

void CAudioProcess::cleanupLinks() {
  for (int i = 0; i < processList.getCount(); ++i) {
    CProcessDef* record = processList[i];
    if (!record->isEnabled || isDefLinkValid(record))
      continue;
    for (int k = 0; k < record->srcLinks.getCount(); ++k)
      record->srcLinks[k].refCount = 0;
  }
}

bool CAudioProcess::isDefLinkValid(CProcessDef* record) const {
  // A walk longer than there are records has met a record twice: main inputs in a ring.
  CProcessDef const* at = record;
  for (int steps = 0; steps <= processList.getCount(); ++steps) {
    CSrcLink const* main = nullptr;
    for (int i = 0; i < at->srcLinks.getCount() && main == nullptr; ++i) {
      if (at->srcLinks[i].dstPort == 0 && at->srcLinks[i].refCount >= 1)
        main = &at->srcLinks[i];
    }
    if (main == nullptr)
      return false;
    if (main->src == nullptr)
      return true;
    at = main->src;
  }
  return false;
}

void CAudioProcess::attachNewLinks(CProcessDef* dst, CArray<CSrcLink, 32>& links) {
  for (int i = 0; i < links.getCount(); ++i) {
    CSrcLink const link = links[i];
    if (link.refCount == 0 || link.prevRefCount != 0)
      continue;
    addActiveProcess(dst);
    CAudioProcessBase* target = dst != nullptr ? dst->process.get() : nullptr;
    if (link.src == nullptr) {
      if (target != nullptr)
        addInputRoute(link.srcPort, target, link.dstPort);
      continue;
    }
    addActiveProcess(link.src);
    // A record whose process could not be made gets nothing attached.
    CAudioProcessBase* source = link.src->process.get();
    if (source == nullptr)
      continue;
    if (dst == nullptr)
      attachChildOutput(source);
    else if (target != nullptr)
      source->attachDownlink(target, link.dstPort, link.srcPort);
  }
}

void CAudioProcess::updateProcessLinks(CProcessDef* dst, CArray<CSrcLink, 32>& links) {
  int kept = 0;
  for (int i = 0; i < links.getCount(); ++i) {
    CSrcLink const link = links[i];
    if (link.refCount != 0) {
      links[kept++] = link;
      continue;
    }
    if (link.prevRefCount == 0)
      continue;
    // The link went away. A record whose process could not be made never had it attached.
    CAudioProcessBase* target = dst != nullptr ? dst->process.get() : nullptr;
    if (link.src == nullptr) {
      if (target != nullptr)
        removeInputRoute(link.srcPort, target, link.dstPort);
    } else {
      CAudioProcessBase* source = link.src->process.get();
      if (source != nullptr) {
        if (dst == nullptr)
          detachChildOutput(source);
        else if (target != nullptr)
          source->detachDownlink(target, link.dstPort, link.srcPort);
      }
      removeActiveProcess(link.src);
    }
    removeActiveProcess(dst);
  }
  links.setItemCount(kept);
}

void CAudioProcess::addActiveProcess(CProcessDef* record) {
  if (auto* node = activeProcesses.findNode(record)) {
    ++node->value;
    return;
  }
  activeProcesses[record] = 1;
  if (record == nullptr)
    return;
  if (record->prepared.get() != nullptr) {
    record->process = record->prepared.Ptr;
    record->prepared.Ptr = nullptr;
    return;
  }
  long err = record->def->createProcess(record->process, &record->name, env, groupIndex, elementIndex, blockManager, false,
                                        false);
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

void CAudioProcess::removeActiveProcess(CProcessDef* record) {
  auto* node = activeProcesses.findNode(record);
  if (node == nullptr)
    return;
  if (--node->value > 0)
    return;
  activeProcesses.erase(record);
  if (record != nullptr && record->process.get() != nullptr) {
    record->process->disconnect();
    record->process = nullptr;
  }
}

void CAudioProcess::computeRunOrder() {
  processSeq.clear();
  silentOutputs.clear();
  CArray<CProcessDef*, 32>& entries = rebuildEntries;
  entries.clear();
  for (auto it = activeProcesses.begin(); it != activeProcesses.end(); ++it) {
    if (it.key() != nullptr)
      it.key()->seqIndex = entries.getCount();
    entries.add(it.key());
  }
  int const n = entries.getCount();
  CArray<bool, 32>& done = rebuildDone;
  done.setItemCount(n);
  for (int i = 0; i < n; ++i)
    done[i] = false;
  int doneCount = 0;
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = 0; i < n; ++i) {
      if (done[i])
        continue;
      CArray<CSrcLink, 32> const& links = entries[i] != nullptr ? entries[i]->srcLinks : outputLinks;
      bool ready = true;
      for (int k = 0; k < links.getCount() && ready; ++k) {
        CProcessDef const* src = links[k].src;
        ready = links[k].refCount == 0 || src == nullptr ||
                (src->seqIndex >= 0 && src->seqIndex < n && entries[src->seqIndex] == src && done[src->seqIndex]);
      }
      if (!ready)
        continue;
      done[i] = true;
      ++doneCount;
      progress = true;
      if (entries[i] != nullptr && entries[i]->process.get() != nullptr)
        processSeq.add(entries[i]->process.get());
    }
  }
  leftOut.clear();
  if (doneCount == n)
    return;
  logDiagnostic(nameOf(name), "process seq err");
  // The processes left out keep no block: what their edges hold now was released when they last
  // ran, and what their sources hand them from now on is released after each chunk.
  for (int i = 0; i < n; ++i) {
    CAudioProcessBase* out = entries[i] != nullptr ? entries[i]->process.get() : nullptr;
    if (done[i] || out == nullptr)
      continue;
    leftOut.add(out);
    for (int k = 0; out->portDataList[k] != nullptr; ++k) {
      CAudioProcessPortData* data = out->portDataList[k];
      for (int c = 0; c < data->channelCount; ++c)
        data->channels[c].data = nullptr;
    }
  }
  for (int k = 0; k < outputLinks.getCount(); ++k) {
    CProcessDef* src = outputLinks[k].src;
    if (src != nullptr && src->process.get() != nullptr && !done[src->seqIndex] && silentOutputs.find(src->process.get()) < 0)
      silentOutputs.add(src->process.get());
  }
}

// --- running

void CAudioProcess::process() {
  if (!passOnSteady()) {
    if (!acquireInputData())
      return;
    closeInputData();
    if (!wasPassOnOffered())
      offerPassOn();
  }
  // The order changes only in this composite's own update, never while its children run.
  if (int const count = runSeq.getCount(); count > 0) {
    for (CAudioProcessBase* const* p = &runSeq[0], * const* end = p + count; p != end; ++p)
      (*p)->run();
  }
  if (idleConfigs > 0)
    configureIdle();
  for (int i = 0; i < silentOutputs.getCount(); ++i)
    feedSilence(silentOutputs[i]);
  for (int i = 0; i < leftOut.getCount(); ++i) {
    CAudioProcessBase* out = leftOut[i];
    for (int k = 0; out->portDataList[k] != nullptr; ++k) {
      CAudioProcessPortData* data = out->portDataList[k];
      for (int c = 0; c < data->channelCount; ++c) {
        if (data->channels[c].data != nullptr)
          CDSPBlockManager::release(data->channels[c].data);
        data->channels[c].data = nullptr;
      }
    }
  }
}

// Each route is the only one of its port and takes its slots' references over: each input
// record's block goes straight to the route's record of its channel.
void CAudioProcess::offerPassOn() {
  CPassOn pairs[kMaxPassOnPairs];
  CAudioProcessPortData* edges[kMaxPassOnEdges];
  int n = 0;
  int e = 0;
  bool passes = true;
  for (CInputRouteDataObj const* route = routeDataObjs.data(); passes && route->data != nullptr; ++route) {
    passes = e < kMaxPassOnEdges;
    if (passes)
      edges[e++] = route->data;
    for (int k = 0; passes && k < route->channelCount; ++k) {
      CAudioBlock const* r = route->slotData[k];
      passes = n < kMaxPassOnPairs && r->channel >= 0 && r->channel < CAudioProcessPortData::kMaxChannels;
      if (passes) {
        pairs[n].from = const_cast<CAudioBlock*>(r);
        pairs[n].to = route->data->byChannel[r->channel];
        ++n;
      }
    }
  }
  setPassOn(pairs, passes ? n : 0, edges, e, true);
}

void CAudioProcess::fillSilent(CAudioProcessPortData* data) {
  int const n = sampleCount > 0 ? sampleCount : 1;
  for (int k = 0; k < data->channelCount; ++k) {
    dspblk block = blockManager->tryAlloc(n * 8);
    if (block != nullptr)
      std::memset(block, 0, size_t(n) * 8);
    data->channels[k].data = block != nullptr ? block : blockManager->silence();
  }
  data->sampleCount = sampleCount;
}

void CAudioProcess::feedSilence(CAudioProcessBase* from) {
  // Only the edges into this composite's own targets: those are read this chunk; the others lead
  // to processes that are not run either.
  auto feedsTarget = [this](CAudioProcessBase* target, int port) {
    for (int d = 0; d < downlinks.getCount(); ++d) {
      if (downlinks[d].process == target && downlinks[d].port == port)
        return true;
    }
    return false;
  };
  if (from->isLeaf) {
    for (int i = 0; i < from->downlinkCount; ++i) {
      if (feedsTarget(from->downlinks[i].process, from->downlinks[i].port))
        fillSilent(from->downlinkData[i]);
    }
    return;
  }
  if (!from->childOutputs.isEmpty()) {
    for (int i = 0; i < from->childOutputs.getCount(); ++i)
      feedSilence(from->childOutputs[i]);
    return;
  }
  for (int p = 0; p < from->ports.getCount(); ++p) {
    for (int r = 0; r < from->ports[p].routes.getCount(); ++r) {
      CInputRoute const& route = from->ports[p].routes[r];
      if (feedsTarget(route.target, route.targetPort))
        fillSilent(route.data);
    }
  }
}

void CAudioProcess::clear() {
  CAudioProcessBase::clear();
  for (int i = 0; i < processSeq.getCount(); ++i)
    processSeq[i]->clear();
}

void CAudioProcess::disconnect() {
  for (auto it = activeProcesses.begin(); it != activeProcesses.end(); ++it) {
    if (it.key() != nullptr && it.key()->process.get() != nullptr)
      it.key()->process->disconnect();
  }
  for (int i = 0; i < processList.getCount(); ++i) {
    if (processList[i]->prepared.get() != nullptr)
      processList[i]->prepared->disconnect();
  }
  CAudioProcessBase::disconnect();
}

void CAudioProcess::reserveRebuildRoom() {
  // Every record once, and the composite's own output (a null record among the entries).
  int const n = processList.getCount() + 1;
  for (CArray<CProcessDef*, 32>* list : {&rebuildChain, &rebuildEntries})
    list->Storage.updateCapacity(n);
  rebuildDone.Storage.updateCapacity(n);
  for (CArray<CAudioProcessBase*, 32>* list : {&processSeq, &runSeq, &idleSeq, &silentOutputs, &leftOut})
    list->Storage.updateCapacity(n);
}

void CAudioProcess::prepareAhead(int channels) {
  reserveRebuildRoom();
  for (int i = 0; i < processList.getCount(); ++i) {
    CProcessDef* record = processList[i];
    if (record->isNode || !record->isEnabled || record->def == nullptr)
      continue;
    CAudioProcessBase* playing = record->process.get();
    // Every process that plays is topped up (a terminal's modules, and those of the terminals that
    // a composite or a stack holds), whether or not it was made ahead: a fade or a channel in the
    // first chunk after a start would make them there.
    if (playing != nullptr) {
      playing->prepareAhead(channels);
      continue;
    }
    if (!record->def->isMadeAhead())
      continue;
    if (record->prepared.get() == nullptr) {
      long err = record->def->createProcess(record->prepared, &record->name, env, groupIndex, elementIndex, blockManager,
                                            false, false);
      if (err) {
        errorInfo(err)->echoLines();
        isError(err);
        // A refused process is made again, and refused again, when the record gains its link.
        record->prepared = nullptr;
        continue;
      }
    }
    record->prepared->prepareAhead(channels);
  }
}

} // namespace qel
