#include "Audio/CAudioVizCollector.h"

#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CErrorCode.h"

namespace qel {

CAudioVizCollector::CAudioVizCollector() {
  for (int32_t& index : routeSlotIndices)
    index = -1;
}

CAudioVizCollector::~CAudioVizCollector() {
  delete attachments;
  delete pending.exchange(nullptr);
}

CObject* CAudioVizCollector::create() {
  void* block = CMemoryBlockPoolAllocator::allocmem(sizeof(CAudioVizCollector));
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
  CString const& exportParam = getStringAttribute(CString("export-slot-param"));
  if (!exportParam.isEmpty())
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioVizCollector_init_NoExport Visualisation export is not available (export slot parameter '%1').",
                     exportParam);
  return 0;
}

CAudioViz* CAudioVizCollector::getViz(CString const& name) {
  CSyncKeeper lock(vizMutex);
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
  // Export off: no slot manager to tell; the change is only recorded.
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
  if (slotManager) {
    slotsChanged = exportSlotsChanged;
    exportSlotsChanged = false;
  } else {
    slotsChanged = false;
  }
}

void CAudioVizCollector::updateAttachments(CPtrKeeper<CAttachments*>& changes, bool /*slotsChanged*/) {
  // The export step (slot acquisition, cleaning of owned slots, export listener changes) runs
  // only with a slot manager, which this collector never has.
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
  CString paramName(*viz->name);
  paramName += "-enable";
  CAudioParam* param = paramCollector->getParam(paramName);
  CAudioParamSync sync(param, nullptr);
  if (param->getInfo() == nullptr && enableDef != nullptr)
    param->assignParamInfo(&enableDef->Info, &sync, CAudioParamDist(nullptr, nullptr, false));
  param->setSingleElement(value, this, &sync);
}

// ---------------------------------------------------------------------------------------------
// Records

void CAudioVizCollector::submitVizData(CAudioViz* viz, CAudioVizData* record) {
  CPtrKeeper<CAudioVizData*> keeper(record);
  // Export routes own no slot while export is off, so the record stays for local use.
  if (viz->listeners == viz->exportListeners)
    return; // nobody listens locally: the keeper deletes the record
  // Only this thread puts a map into the slot, so the slot is empty until the store below; a
  // request meanwhile finds nothing and the records wait for the next one.
  CPendingMap* map = pending.exchange(nullptr, std::memory_order_acquire);
  if (map == nullptr) {
    // Without memory the record is dropped rather than throwing on the audio thread.
    void* block = CMemoryBlockPoolAllocator::allocmem(sizeof(CPendingMap));
    if (block == nullptr)
      return;
    map = ::new (block) CPendingMap;
  }
  CRecordList& list = (*map)[viz];
  if (list.getCount() >= kMaxPending)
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
  // Exported records follow here when there is a slot manager.
  if (long err = stream.writeInt32(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioVizCollector::requestExportSlotNames(COutputStream& stream) {
  // Without a slot manager no slot has a name.
  if (long err = stream.writeInt32(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CAudioVizCollector::clear() { delete pending.exchange(nullptr, std::memory_order_acq_rel); }

void CAudioVizCollector::releaseListeners() {
  // No parameter listener exists and no slot is owned while export is off.
  exportSlotListener.reset();
  groupNamesListener.reset();
  instanceNameListener.reset();
  exportColorListener.reset();
  CObject::releaseListeners();
}

} // namespace qel
