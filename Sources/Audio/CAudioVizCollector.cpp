#include "Audio/CAudioVizCollector.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CRealtimeThread.h"

namespace qel {

CPtrKeeper<CAudioVizSlotManager*> CAudioVizCollector::GlobalVizSlotManager __attribute__((init_priority(103)));
CSyncObject CAudioVizCollector::GlobalVizSlotManagerSync __attribute__((init_priority(103)));

CAudioVizCollector::CAudioVizCollector() {
  for (int32_t& index : routeSlotIndices)
    index = -1;
}

CAudioVizCollector::~CAudioVizCollector() {
  delete attachments;
  delete pending.exchange(nullptr);
}

CObject* CAudioVizCollector::create() {
  void* block = CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CAudioVizCollector));
  if (block == nullptr)
    return nullptr;
  return ::new (block) CAudioVizCollector;
}

long CAudioVizCollector::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString const enablePath("audio.param-enable-viz");
  if (SharedObject == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", enablePath,
                     enablePath);
  cptr<CAudioParamDef*> foundDef;
  if (long err = SharedObject->findObjectChecked(foundDef, enablePath))
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CAudioEnv*> foundEnv;
  if (long err = findObjectByAttr(foundEnv, CString("env"), true))
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CAudioParamCollector*> foundParams;
  if (long err = findObjectByAttr(foundParams, CString("param-collector"), true))
    return QEL_PASS_ERROR(err, getFullName());
  enableDef = foundDef.Ptr;
  env = foundEnv.Ptr;
  paramCollector = foundParams.Ptr;
  CString const exportParam = getStringAttribute(CString("export-slot-param"));
  if (exportParam.isEmpty())
    return 0;
  {
    CSyncKeeper lock(GlobalVizSlotManagerSync);
    if (!GlobalVizSlotManager.Ptr)
      GlobalVizSlotManager = new CAudioVizSlotManager;
    slotManager = GlobalVizSlotManager.Ptr;
    collectorId = ++slotManager->collectorCounter;
  }
  seenNamesVersion = -1;
  exportSlotParam = paramCollector->getParam(exportParam);
  exportSlotListener = new CExportSlotParamListener(this);
  exportSlotListener->setUpdateNotifier(paramCollector, exportSlotParam);
  groupNamesParam = paramCollector->getParam(CString("plugin.modMain.io-params.group-names"));
  groupNamesListener = new CNameParamListener(this);
  groupNamesListener->setUpdateNotifier(paramCollector, groupNamesParam);
  instanceNameParam = paramCollector->getParam(CString("plugin.modMain.instance-name"));
  instanceNameListener = new CNameParamListener(this);
  instanceNameListener->setUpdateNotifier(paramCollector, instanceNameParam);
  // Without a colour parameter every slot name carries colour 0.
  CString const colorParam = getStringAttribute(CString("export-color-param"));
  if (!colorParam.isEmpty()) {
    exportColorParam = paramCollector->getParam(colorParam);
    exportColorListener = new CNameParamListener(this);
    exportColorListener->setUpdateNotifier(paramCollector, exportColorParam);
  }
  updateExportSlotNames();
  return 0;
}

CAudioViz* CAudioVizCollector::getViz(CString const& name) {
  // Also on the audio thread, by a meter made there: tried, never waited for.
  CSyncTryKeeper keep(vizMutex);
  if (!keep.holds())
    return nullptr;
  auto* node = vizs.insertNode(name);
  CAudioViz& viz = node->value;
  if (viz.collector == nullptr) {
    viz.collector = this;
    viz.name = &node->key;
  }
  return &viz;
}

// ---------------------------------------------------------------------------------------------
// Listeners

void CAudioVizCollector::publishAttachment(CAudioViz* viz, int change) {
  // The published list is taken out under the spin lock, changed outside it (which may allocate)
  // and put back. The audio thread may meanwhile find no list: it then sees the changes a block
  // later. The attach mutex keeps a second caller from publishing in between, so the slot is
  // still empty when the list goes back.
  CSyncKeeper serial(attachMutex);
  CAttachments* list = nullptr;
  {
    CSyncKeeperSpin lock(env->spinLock);
    list = attachments;
    attachments = nullptr;
  }
  if (list == nullptr)
    list = new CAttachments;
  int index = -1;
  for (int i = 0; i < list->getCount(); ++i) {
    if ((*list)[i].First == viz) {
      index = i;
      break;
    }
  }
  if (index < 0)
    list->add(CPair<CAudioViz*, int>(viz, change));
  else
    (*list)[index].Second += change;
  CSyncKeeperSpin lock(env->spinLock);
  attachments = list;
}

void CAudioVizCollector::attachViz(CAudioViz* viz) { publishAttachment(viz, 1); }

void CAudioVizCollector::detachViz(CAudioViz* viz) { publishAttachment(viz, -1); }

void CAudioVizCollector::recordExportListen(int slot, CString const& name, int change) {
  if (!CAudioVizSlotManager::isSlotIndex(slot)) {
    char line[160];
    std::snprintf(line, sizeof line, "Visualisation export: listener change refused: slot index %d has no export slot (0 to %d).", slot,
                  CAudioVizSlotManager::kSlotCount - 1);
    CConsole::writeToLog(line);
    return;
  }
  // The slot hears of the listener at once, so that its owner (or a later one) counts it; this
  // collector's own reading follows the merged changes at the next request.
  if (slotManager) {
    if (change > 0)
      slotManager->attachViz(slot, name);
    else
      slotManager->detachViz(slot, name);
  }
  CSyncKeeper lock(exportListenMutex);
  if (!exportListenChanges.Ptr)
    exportListenChanges = new CExportListens;
  auto& pairs = (*exportListenChanges)[name];
  for (int i = 0; i < pairs.getCount(); ++i) {
    if (pairs[i].First == slot) {
      pairs[i].Second += change;
      return;
    }
  }
  pairs.add(CPair<int, int>(slot, change));
}

void CAudioVizCollector::attachExportViz(int slot, CString const& name) { recordExportListen(slot, name, 1); }

void CAudioVizCollector::detachExportViz(int slot, CString const& name) { recordExportListen(slot, name, -1); }

void CAudioVizCollector::acquireLatestAttachments(CPtrKeeper<CAttachments*>& changes, bool& slotsChanged) {
  // A pointer swap only; the list the keeper held was dropped by updateAttachments, and one that
  // is still there goes back to the pool without a system call.
  CAttachments* old = changes.Ptr;
  changes.Ptr = attachments;
  attachments = nullptr;
  delete old;
  slotsChanged = slotManager != nullptr && exportSlotsChanged.exchange(false);
}

void CAudioVizCollector::updateAttachments(CPtrKeeper<CAttachments*>& changes, bool slotsChanged) {
  if (!dueSwitches.isEmpty())
    makeDueSwitches();
  if (slotManager)
    updateExport(slotsChanged);
  if (changes.Ptr) {
    for (int i = 0; i < changes->getCount(); ++i)
      changeVizRefCount((*changes)[i].First, (*changes)[i].Second, -1);
  }
  changes.reset();
}

void CAudioVizCollector::changeVizRefCount(CAudioViz* viz, int change, int route) {
  int const old = viz->listeners;
  bool switchTo = false;
  double value = 0.0;
  if (old == 0 && change > 0) {
    switchTo = true;
    value = 1.0;
  } else if (change != 0 && old + change == 0) {
    switchTo = true;
    value = 0.0;
  }
  if (route >= 0 && route < kRouteCount) {
    viz->exportListeners += change;
    viz->routeListeners[route] += change;
  }
  viz->listeners = old + change < 0 ? 0 : old + change;
  if (!switchTo || paramCollector == nullptr)
    return;
  // A switch that waits already takes the newer value: the last one is what the count says.
  if (viz->enableDue) {
    viz->enableValue = value;
    return;
  }
  if (switchEnableParam(viz, value))
    return;
  viz->enableDue = true;
  viz->enableValue = value;
  dueSwitches.add(viz);
}

bool CAudioVizCollector::switchEnableParam(CAudioViz* viz, double value) {
  bool const realtime = isRealtimeThread();
  CAudioParam* param = viz->enableParam;
  if (param == nullptr) {
    if (!paramCollector->tryHoldGraph())
      return false;
    param = findEnableParam(*viz);
    viz->enableParam = param;
  }
  CAudioParamSync sync;
  if (!sync.tryAssign(param))
    return false;
  // Where nothing may wait the change is quiet: the processes have it at once, the listeners
  // hear of it from the main thread.
  CAudioParamDist const dist(nullptr, nullptr, false, 0, realtime);
  // Without its description the switch stays due: a refused block leaves the parameter as it was.
  if (!describeEnableParam(param, sync, dist))
    return false;
  param->setSingleElement(value, this, &sync, dist);
  return true;
}

void CAudioVizCollector::makeDueSwitches() {
  int kept = 0;
  for (int i = 0; i < dueSwitches.getCount(); ++i) {
    CAudioViz* viz = dueSwitches[i];
    if (switchEnableParam(viz, viz->enableValue))
      viz->enableDue = false;
    else
      dueSwitches[kept++] = viz;
  }
  dueSwitches.setItemCount(kept);
}

CAudioParam* CAudioVizCollector::findEnableParam(CAudioViz const& viz) const {
  CString paramName(*viz.name);
  paramName += "-enable";
  return paramCollector->getParam(paramName);
}

bool CAudioVizCollector::describeEnableParam(CAudioParam* param, CAudioParamSync& sync,
                                             CAudioParamDist const& dist) const {
  if (param->getInfo() == nullptr && enableDef != nullptr)
    return param->tryAssignParamInfo(&enableDef->Info, &sync, dist);
  return true;
}

void CAudioVizCollector::prepareEnableParams() {
  if (paramCollector == nullptr)
    return;
  CArray<CAudioViz*, 32> made;
  {
    CSyncKeeper lock(vizMutex);
    for (auto it = vizs.begin(); it != vizs.end(); ++it)
      made.add(&it.value());
  }
  for (int i = 0; i < made.getCount(); ++i) {
    CAudioViz* viz = made[i];
    CAudioParam* param = findEnableParam(*viz);
    {
      CAudioParamSync sync(param, nullptr);
      // Only ahead of the switch: where a block is refused here, the switch describes it.
      describeEnableParam(param, sync, CAudioParamDist(nullptr, nullptr, false));
    }
    viz->enableParam = param;
  }
}

// ---------------------------------------------------------------------------------------------
// Records

void CAudioVizCollector::reserveRecords(unsigned long size, int visualisations) {
  // The records waiting in the pending lists, those of the lists a listener took last and is
  // still reading, and the one a meter is making.
  CMemoryBlockPoolAllocator::keepReserve(size, visualisations * (2 * kRecordRoom + 1));
}

void CAudioVizCollector::submitVizData(CAudioViz* viz, CAudioVizData* record) {
  CPtrKeeper<CAudioVizData*> keeper(record);
  int const route = record->group;
  if (route >= 0 && route < kRouteCount && routeSlots[route] != nullptr && viz->routeListeners[route] > 0) {
    // Nobody listens locally: the record itself moves into the slot.
    CAudioVizData* exported = nullptr;
    if (viz->listeners == viz->exportListeners) {
      exported = keeper.Ptr;
      keeper.Ptr = nullptr;
    } else {
      exported = CAudioVizData::copy(record);
    }
    if (exported) {
      exported->time = 0.0;
      exported->exportSlot = routeSlotIndices[route];
      routeSlots[route]->submitVizData(*viz->name, exported, env->time, viz->routeListeners[route]);
    }
    if (!keeper.Ptr)
      return;
  }
  if (viz->listeners == viz->exportListeners)
    return; // nobody listens locally: the keeper deletes the record
  // Only this thread puts a map into the slot, so the slot is empty until the store below; a
  // request meanwhile finds nothing and the records wait for the next one.
  CPendingMap* map = pending.exchange(nullptr, std::memory_order_acquire);
  bool const realtime = isRealtimeThread();
  if (map == nullptr) {
    // Without memory the record is dropped rather than throwing on the audio thread.
    void* block = realtime ? CMemoryBlockPoolAllocator::tryAllocmemWithoutHeap(sizeof(CPendingMap))
                           : CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CPendingMap));
    if (block == nullptr)
      return;
    map = ::new (block) CPendingMap;
  }
  auto* node = map->tryInsertNode(viz);
  if (node == nullptr) {
    pending.store(map, std::memory_order_release);
    return;
  }
  CRecordList& list = node->value;
  // On the audio thread a list keeps to the room it has (growing it would reach for the heap):
  // while nobody asks (a hidden editor) the oldest record makes way for the newest, which is
  // all a listener shows when it asks again.
  int const room = realtime ? std::min(kMaxPending, std::max(list.capacity(), int(kRecordRoom))) : kMaxPending;
  if (list.getCount() >= room)
    list.erase(0);
  CPtrKeeper<CAudioVizData*>& slot = list.add();
  slot.Ptr = keeper.Ptr;
  keeper.Ptr = nullptr;
  slot->exportSlot = -1;
  pending.store(map, std::memory_order_release);
}

long CAudioVizCollector::storeVizDataItems(COutputStream& stream, CString const& name, CRecordList const& records) {
  if (long err = stream.writeInt32(records.getCount()))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream.writeString(name))
    return QEL_PASS_ERROR(err, getFullName());
  CWriteSeqBuffer scratch(256);
  for (int i = 0; i < records.getCount(); ++i) {
    if (long err = CAudioVizData::storeFramed(stream, *records[i], scratch))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CAudioVizCollector::storeVizData(COutputStream& stream, CString const& name, CPtrKeeper<CAudioVizData*> const& record) {
  if (long err = stream.writeInt32(1))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream.writeString(name))
    return QEL_PASS_ERROR(err, getFullName());
  CWriteSeqBuffer scratch(256);
  if (long err = CAudioVizData::storeFramed(stream, *record, scratch))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioVizCollector::requestVizData(COutputStream& stream, double frameRate) {
  double stamp = 0.0;
  {
    CSyncKeeperSpin lock(env->spinLock);
    // A rate of 0 or less, or above the sample rate, would make frames of no or infinite length.
    if (frameRate > 0.0 && frameRate <= env->sampleRate)
      env->requestedVizRate = frameRate;
    stamp = env->timeStamp;
  }
  CPtrKeeper<CPendingMap*> taken(pending.exchange(nullptr, std::memory_order_acq_rel));
  if (long err = stream.writeDouble(stamp))
    return QEL_PASS_ERROR(err, getFullName());
  if (taken.Ptr) {
    for (auto it = taken->begin(); it != taken->end(); ++it) {
      if (it.value().getCount() == 0)
        continue;
      if (long err = storeVizDataItems(stream, *it.key()->name, it.value()))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  if (slotManager) {
    if (long err = requestExportedVizData(stream))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = stream.writeInt32(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioVizCollector::requestExportSlotNames(COutputStream& stream) {
  if (slotManager) {
    if (long err = slotManager->requestExportSlotNames(stream))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Without a slot manager no slot has a name.
  if (long err = stream.writeInt32(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CAudioVizCollector::clear() {
  delete pending.exchange(nullptr, std::memory_order_acq_rel);
  if (routesInUse < 1)
    return;
  for (CAudioVizSlot* slot : routeSlots) {
    if (slot == nullptr)
      continue;
    CSyncKeeper lock(slot->mutex);
    slot->dropRecordsLocked();
  }
}

void CAudioVizCollector::releaseListeners() {
  exportSlotListener.reset();
  groupNamesListener.reset();
  instanceNameListener.reset();
  exportColorListener.reset();
  if (slotManager) {
    for (int route = 0; route < kRouteCount; ++route) {
      CAudioVizSlot* slot = routeSlots[route];
      if (slot == nullptr)
        continue;
      slotManager->changeSlotName(routeSlotIndices[route], CString(), -1);
      slot->release();
      // The slot may belong to another collector from now on: this one keeps no pointer to it.
      routeSlots[route] = nullptr;
    }
    routesInUse = 0;
    // Slots this collector named without owning them lose its names too.
    slotManager->updateSlotNames(CMap<int, CString>(), collectorId);
  }
  CObject::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Export routes

int CAudioVizCollector::wantedSlotIndex(double value) {
  long long const number = roundHalfAway(value);
  return number >= 1 && number <= CAudioVizSlotManager::kSlotCount ? int(number - 1) : -1;
}

void CAudioVizCollector::CExportSlotParamListener::onUpdate(CUpdateData const* data) {
  collector->exportSlotsChanged.store(true);
  if (data == nullptr)
    return;
  auto const* update = static_cast<CAudioParamUpdateData const*>(data);
  collector->readExportNameSource(update->Param, update->Sync);
  collector->publishExportSlotNames();
}

void CAudioVizCollector::CNameParamListener::onUpdate(CUpdateData const* data) {
  if (data == nullptr)
    return;
  auto const* update = static_cast<CAudioParamUpdateData const*>(data);
  collector->readExportNameSource(update->Param, update->Sync);
  collector->publishExportSlotNames();
}

void CAudioVizCollector::applySlotCounts(CAudioVizSlot* slot, int route, int sign) {
  if (!slot->attachmentCounts.Ptr)
    return;
  // Under the visualisations' lock (updateExport's): the look-ups find them.
  for (auto it = slot->attachmentCounts->begin(); it != slot->attachmentCounts->end(); ++it) {
    if (CAudioViz* viz = getViz(it.key()))
      changeVizRefCount(viz, sign * it.value(), route);
  }
}

bool CAudioVizCollector::updateExportSlots() {
  int wanted[kRouteCount];
  if (!exportSlotParam->Sync.tryAcquire())
    return false;
  for (int group = 0; group < kRouteCount; ++group)
    wanted[group] = wantedSlotIndex(exportSlotParam->Values.getElementValue(group, 0, 0.0));
  exportSlotParam->Sync.release();
  bool done = true;
  for (int route = 0; route < kRouteCount; ++route) {
    if (wanted[route] == routeSlotIndices[route])
      continue;
    if (CAudioVizSlot* old = routeSlots[route]) {
      if (!old->mutex.tryAcquire()) {
        done = false;
        continue;
      }
      --routesInUse;
      applySlotCounts(old, route, -1);
      old->releaseLocked();
      old->mutex.release();
      routeSlots[route] = nullptr;
    }
    // Until an attempt to acquire has been made the route wants nothing, so that a busy slot is
    // asked for again at the next block.
    routeSlotIndices[route] = -1;
    if (wanted[route] == -1)
      continue;
    bool busy = false;
    CAudioVizSlot* slot = slotManager->acquireExportSlot(wanted[route], collectorId, &busy);
    if (busy) {
      done = false;
      continue;
    }
    routeSlotIndices[route] = wanted[route];
    if (slot == nullptr)
      continue; // another collector owns it: this route exports nothing until the parameter changes
    routeSlots[route] = slot;
    ++routesInUse;
    applySlotCounts(slot, route, +1);
  }
  return done;
}

void CAudioVizCollector::updateExport(bool slotsChanged) {
  // Listener counts reach the visualisations by name, which needs the visualisations mutex; a
  // block with no slot change and no route in use needs neither, and takes no lock at all.
  if (!slotsChanged && routesInUse < 1)
    return;
  bool const vizLocked = vizMutex.tryAcquire();
  if (slotsChanged && !(vizLocked && updateExportSlots()))
    exportSlotsChanged.store(true);
  if (routesInUse >= 1) {
    double const now = env->time;
    for (int route = 0; route < kRouteCount; ++route) {
      CAudioVizSlot* slot = routeSlots[route];
      if (slot == nullptr)
        continue;
      slot->cleanup(now);
      if (!vizLocked)
        continue;
      CPtrKeeper<CAudioVizSlot::CNameCounts*> changes(slot->tryTakePendingChanges());
      if (!changes.Ptr)
        continue;
      for (auto it = changes->begin(); it != changes->end(); ++it) {
        slot->mergeAttachmentCount(it.key(), it.value());
        CAudioViz* viz = getViz(it.key());
        if (viz == nullptr)
          continue;
        changeVizRefCount(viz, it.value(), route);
        // Records nobody reads any more go now rather than at the next cleaning.
        if (viz->exportListeners == 0)
          slot->tryRemoveRecordList(it.key());
      }
    }
  }
  if (vizLocked)
    vizMutex.release();
}

void CAudioVizCollector::updateExportSlotNames() {
  if (!slotManager)
    return;
  for (CAudioParam* param : {exportSlotParam, exportColorParam, instanceNameParam, groupNamesParam})
    readExportNameSource(param, nullptr);
  publishExportSlotNames();
}

void CAudioVizCollector::readExportNameSource(CAudioParam* param, CAudioParamSync* held) {
  if (param == nullptr)
    return;
  int32_t wanted[kRouteCount];
  int32_t colors[kRouteCount];
  CString instanceName;
  CString groupNames[kRouteCount];
  {
    // A listener runs under the changed parameter's lock, which is adopted here; no other
    // parameter's lock is taken while it is held.
    CAudioParamSync sync(param, held);
    for (int group = 0; group < kRouteCount; ++group) {
      double const value = param->Values.getElementValue(group, 0, 0.0);
      wanted[group] = wantedSlotIndex(value);
      colors[group] = roundHalfAwayToInt32(value);
      if (param == exportSlotParam && wanted[group] == -1 && colors[group] != 0) {
        char line[160];
        std::snprintf(line, sizeof line, "Visualisation export: slot %d of group %d refused: export slots are 1 to %d.", colors[group],
                      group + 1, CAudioVizSlotManager::kSlotCount);
        CConsole::writeToLog(line);
      }
    }
    if (param == instanceNameParam)
      instanceName = param->getStringElement(0, 0, sync);
    if (param == groupNamesParam) {
      for (int group = 0; group < kRouteCount; ++group)
        groupNames[group] = param->getStringElement(0, group, sync);
    }
  }
  CSyncKeeper lock(exportNamesMutex);
  for (int group = 0; group < kRouteCount; ++group) {
    if (param == exportSlotParam)
      exportNameWanted[group] = wanted[group];
    if (param == exportColorParam)
      exportNameColors[group] = colors[group];
    if (param == groupNamesParam)
      exportGroupNames[group] = groupNames[group];
  }
  if (param == instanceNameParam)
    exportInstanceName = instanceName;
}

void CAudioVizCollector::publishExportSlotNames() {
  if (!slotManager)
    return;
  bool changed = false;
  {
    // Held while the manager takes the names, so that the latest values are the last published.
    CSyncKeeper lock(exportNamesMutex);
    CMap<int, CString> names;
    for (int group = 0; group < kRouteCount; ++group) {
      if (exportNameWanted[group] == -1)
        continue;
      // A group without a name is shown by its number, as everywhere else.
      CString const& groupName = exportGroupNames[group];
      CString name = CString::itos(exportNameWanted[group] + 1);
      name += ": ";
      name += exportInstanceName;
      name += " (";
      name += groupName.isEmpty() ? CString::itos(group + 1) : groupName;
      name += ")|color=";
      name += CString::itos(exportNameColors[group]);
      names[exportNameWanted[group]] = name;
    }
    changed = slotManager->updateSlotNames(names, collectorId);
  }
  if (changed)
    sendUpdate(nullptr);
}

long CAudioVizCollector::requestExportedVizData(COutputStream& stream) {
  CSyncKeeper readLock(exportReadMutex);
  // The update goes out after the manager's mutex is released: its listener writes the names
  // under that mutex again, and no lock of the manager is held while calling out.
  int32_t const version = slotManager->getNamesVersion();
  if (version != seenNamesVersion) {
    seenNamesVersion = version;
    sendUpdate(nullptr);
  }
  CPtrKeeper<CExportListens*> changes;
  {
    CSyncKeeper lock(exportListenMutex);
    changes.Ptr = exportListenChanges.Ptr;
    exportListenChanges.Ptr = nullptr;
  }
  if (changes.Ptr) {
    for (auto it = changes->begin(); it != changes->end(); ++it) {
      auto& merged = exportListens[it.key()];
      for (int i = 0; i < it.value().getCount(); ++i) {
        int const slot = it.value()[i].First;
        int const change = it.value()[i].Second;
        int found = -1;
        for (int k = 0; k < merged.getCount(); ++k) {
          if (merged[k].First == slot) {
            found = k;
            break;
          }
        }
        if (found >= 0) {
          merged[found].Second += change;
          if (merged[found].Second < 1)
            merged.erase(found);
        } else if (change > 0) {
          merged.add(CPair<int, int>(slot, change));
        }
      }
      if (merged.getCount() == 0)
        exportListens.erase(it.key());
    }
  }
  for (auto it = exportListens.begin(); it != exportListens.end(); ++it) {
    for (int i = 0; i < it.value().getCount(); ++i) {
      CAudioVizSlot* slot = slotManager->getSlot(it.value()[i].First);
      if (slot == nullptr)
        continue;
      CSyncKeeper lock(slot->mutex);
      if (!slot->recordLists.Ptr)
        continue;
      auto* node = slot->recordLists->findNode(it.key());
      if (node == nullptr)
        continue;
      CAudioVizSlot::CList& list = node->value;
      for (CAudioVizSlot::CExportData* entry = list.last; entry != nullptr;) {
        bool seen = false;
        for (int k = 0; k < entry->delivered.getCount() && !seen; ++k)
          seen = entry->delivered[k] == collectorId;
        if (seen)
          break;
        if (long err = storeVizData(stream, it.key(), entry->record))
          return QEL_PASS_ERROR(err, getFullName());
        CAudioVizSlot::CExportData* older = entry->previous;
        if (entry->delivered.getCount() + 1 >= entry->consumers) {
          list.unlink(entry);
          delete entry;
        } else {
          entry->delivered.add(collectorId);
        }
        entry = older;
      }
    }
  }
  return 0;
}

} // namespace qel
