#include "Audio/CAudioProcessMB.h"

#include "Audio/CAudioEvent.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

// The values of a parameter as this process reads them: its group's values when the group holds
// any, else the defaults (one value per element). Null and 0 when there are neither.
double const* groupValues(CAudioParamStorageP const& store, int ownGroup, int& count) {
  CAudioParamStorageInfo const& info = store.getInfo();
  int const group = info.IsSingleGroup ? 0 : ownGroup;
  if (group >= 0 && group < store.getGroupCount() && store.getElementCount(group) > 0) {
    count = store.getElementCount(group);
    return store.getValues(group);
  }
  count = info.ElementSize > 0 ? store.getDefValueCount() / info.ElementSize : 0;
  return count > 0 ? store.getDefValues().data() : nullptr;
}

} // namespace

CAudioProcessMB::CAudioProcessMB() {
  isLeaf = false;
  routesTakeInput = true;
  // Ready before `init`, which may fail before it gets to the sequence.
  processSeq.updateCapacity(1);
  processSeq[0] = nullptr;
}

CAudioProcessMB::~CAudioProcessMB() {
  // The owner disconnects a process before it destroys it; should it not have, the sub-processes
  // are detached from each other while all of them still exist.
  for (int b = 0; b < bands.getCount(); ++b) {
    CBand& band = bands[b];
    auto detach = [](CAudioProcessBase* sub) {
      if (sub != nullptr && !sub->isDisconnected())
        sub->disconnect();
    };
    for (int p = 0; p < band.lpProcs.getCount(); ++p)
      detach(band.lpProcs[p].Ptr);
    for (int p = 0; p < band.preProcs.getCount(); ++p)
      detach(band.preProcs[p].Ptr);
    for (int p = 0; p < band.hpProcs.getCount(); ++p)
      detach(band.hpProcs[p].Ptr);
    detach(band.modProc.Ptr);
  }
  for (int b = bands.getCount() - 1; b >= 0; --b)
    bands.erase(b);
  portUsed.clear();
  countParam.clear();
  freqParam.clear();
}

long CAudioProcessMB::init() {
  CString const fullName = name != nullptr ? *name : CString();
  if (definition->multibandFreqParam.isEmpty())
    return QEL_ERROR(0, fullName,
                     "@qelstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute defined.");
  if (definition->multibandCountParam.isEmpty())
    return QEL_ERROR(0, fullName,
                     "@qelstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute defined.");
  attachParamByName(CAudioProcessDefBase::expandParamName(definition->multibandFreqParam, fullName), freqParam, false, true);
  attachParamByName(CAudioProcessDefBase::expandParamName(definition->multibandCountParam, fullName), countParam, false,
                    false);
  processSeq.updateCapacity(2);
  processSeq[0] = nullptr;
  processSeq[1] = nullptr;

  auto stageDef = [this](char const* attr) -> CAudioProcessDefBase const* {
    CObject const* found = definition->findObjectInternal(definition->getStringAttribute(CString(attr)));
    return dynamic_cast<CAudioProcessDefBase const*>(found);
  };
  preDef = stageDef("multiband-pre");
  cptr<CAudioProcessDefBase const*> lp;
  if (long err = definition->findObjectByAttr<CAudioProcessDefBase>(lp, CString("multiband-lp"), true)) {
    lpDef = nullptr;
    return QEL_PASS_ERROR(err, fullName);
  }
  lpDef = lp.Ptr;
  hpDef = stageDef("multiband-hp");

  lpName = fullName + ".lp";
  hpName = fullName + ".hp";
  preName = fullName + ".pre";
  modName = fullName + ".mod";
  return 0;
}

void CAudioProcessMB::clear() {
  CAudioProcessBase::clear();
  for (int i = 0; processSeq[i] != nullptr; ++i)
    processSeq[i]->clear();
}

void CAudioProcessMB::disconnect() {
  for (int i = 0; processSeq[i] != nullptr; ++i)
    processSeq[i]->disconnect();
  CAudioProcessBase::disconnect();
}

void CAudioProcessMB::createProcess(CAudioProcessDefBase const* def, CString const& prefix,
                                    CPtrKeeper<CAudioProcessBase*>& keeper, int stackIndex) {
  long err = def->createProcess(keeper, &prefix, env, groupIndex, stackIndex, blockManager, true, true);
  if (err) {
    // What the keeper holds is wired all the same; the record only goes to the log.
    errorInfo(err)->echoLines();
    isError(err);
  }
}

void CAudioProcessMB::dropStage(CPtrKeeper<CAudioProcessBase*>& keeper) {
  if (keeper.Ptr == nullptr)
    return;
  keeper.Ptr->disconnect();
  keeper = nullptr;
}

CAudioProcessBase* CAudioProcessMB::stageAt(CInitArray<CPtrKeeper<CAudioProcessBase*>, 32> const& list, int port) {
  return port < list.getCount() ? list[port].Ptr : nullptr;
}

// --- update

int CAudioProcessMB::requestedBandCount() const {
  int n = 1;
  if (countParam.Param != nullptr && countParam.isDefined()) {
    int count = 0;
    double const* values = groupValues(countParam, groupIndex, count);
    n = roundHalfAwayToInt32(count > 0 ? values[0] : 0.0);
  }
  if (freqParam.Param == nullptr || !freqParam.isDefined())
    return 1;
  int count = 0;
  double const* freqs = groupValues(freqParam, groupIndex, count);
  double const nyquist = inputSampleRate * 0.5;
  double previous = 0.0;
  for (int i = 0; i < count; ++i) {
    if (n <= i + 1)
      return i + 1;
    // Written so that a NaN frequency ends the run as well: it is no usable crossover.
    if (!(freqs[i] < nyquist && freqs[i] >= previous))
      return i + 1;
    previous = freqs[i];
  }
  return count + 1;
}

void CAudioProcessMB::updatePortUsed() {
  // A port counts while something feeds it (port 0 always): a port kept only by the routes of
  // this split is one whose sources went.
  int highest = 0;
  for (int p = 0; p < ports.getCount(); ++p) {
    if (ports[p].id > highest)
      highest = ports[p].id;
  }
  portUsed.setItemCount(highest + 1);
  for (int i = 0; i <= highest; ++i)
    portUsed[i] = false;
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort const& port = ports[p];
    if (port.id >= 0 && (port.id == 0 || !port.sources.isEmpty()))
      portUsed[port.id] = true;
  }
}

void CAudioProcessMB::update() {
  bool changed = false;
  // A copy refused a block keeps its event, and those behind it, for the next chunk.
  CAudioEventListItem* item = eventList.getHead();
  for (; item != nullptr; item = item->next) {
    CAudioEvent const* event = item->event;
    if (freqParam.Param != nullptr && event->Param == freqParam.Param) {
      if (!event->applyTo(freqParam))
        break;
      changed = true;
    }
    if (countParam.Param != nullptr && event->Param == countParam.Param) {
      if (!event->applyTo(countParam))
        break;
      changed = true;
    }
  }
  eventList.dropBefore(item);
  buildDue = buildDue || changed || configChanged;
  // Without a low-pass definition (a failed `init`) there is nothing to split with.
  if (!buildDue || lpDef == nullptr)
    return;
  if (!mayBuild()) {
    updateAgain = true;
    return;
  }
  buildDue = false;

  int const count = requestedBandCount();
  updatePortUsed();
  // Ports that went are unwired from the last band down, so that no stage goes while a higher
  // band's stages still hang on it; new ports are wired from band 0 up, so that each band finds
  // the stages of the band below.
  int const last = bands.getCount() - 1;
  for (int b = last; b >= 0; --b)
    updateBandInputPorts(bands[b], b == last, portUsed, false);
  for (int b = 0; b <= last; ++b)
    updateBandInputPorts(bands[b], b == last, portUsed, true);
  updateBandCount(count);
  updateProcessSeq();
}

void CAudioProcessMB::updateBandInputPorts(CBand& band, bool isLast, CArray<bool, 32> const& flags, bool wire) {
  int const n = band.wiredPorts.getCount() > flags.getCount() ? band.wiredPorts.getCount() : flags.getCount();
  for (int p = 0; p < n; ++p) {
    bool const wanted = p < flags.getCount() && flags[p];
    if (p >= band.wiredPorts.getCount())
      band.wiredPorts.add(false);
    if (band.wiredPorts[p] == wanted || wanted != wire)
      continue;
    band.wiredPorts[p] = wanted;
    if (wanted)
      addBandInputPort(band, p, isLast);
    else
      removeBandInputPort(band, p);
  }
}

void CAudioProcessMB::addBandInputPort(CBand& band, int port, bool isLast) {
  int const b = band.index;
  CAudioProcessBase* mod = band.modProc.Ptr;
  if (b == 0 && isLast) {
    if (mod != nullptr)
      addInputRoute(port, mod, port);
    return;
  }
  bool const cascade = hpDef != nullptr;
  CAudioProcessBase* feed = b > 0 ? stageAt(bands[b - 1].hpProcs, port) : nullptr;
  if (cascade && isLast) {
    if (feed != nullptr && mod != nullptr)
      feed->attachDownlink(mod, port, 0);
    return;
  }
  if (band.lpProcs.getCount() <= port) {
    band.lpProcs.setItemCount(port + 1);
    band.hpProcs.setItemCount(port + 1);
    band.preProcs.setItemCount(port + 1);
  }
  createProcess(lpDef, lpName, band.lpProcs[port], b);
  CAudioProcessBase* lp = band.lpProcs[port].Ptr;
  if (!cascade) {
    if (lp != nullptr) {
      addInputRoute(port, lp, 0);
      if (mod != nullptr)
        lp->attachDownlink(mod, port, 0);
    }
    return;
  }
  createProcess(hpDef, hpName, band.hpProcs[port], b);
  CAudioProcessBase* hp = band.hpProcs[port].Ptr;
  for (CAudioProcessBase* stage : {lp, hp}) {
    if (stage == nullptr)
      continue;
    if (b == 0)
      addInputRoute(port, stage, 0);
    else if (feed != nullptr)
      feed->attachDownlink(stage, 0, 0);
  }
  CAudioProcessBase* into = lp;
  if (preDef != nullptr) {
    createProcess(preDef, preName, band.preProcs[port], b);
    CAudioProcessBase* pre = band.preProcs[port].Ptr;
    if (lp != nullptr && pre != nullptr)
      lp->attachDownlink(pre, 0, 0);
    into = pre;
  }
  if (into != nullptr && mod != nullptr)
    into->attachDownlink(mod, port, 0);
}

void CAudioProcessMB::removeBandInputPort(CBand& band, int port) {
  int const b = band.index;
  bool const isLast = b == bands.getCount() - 1;
  CAudioProcessBase* mod = band.modProc.Ptr;
  if (b == 0 && isLast) {
    if (mod != nullptr)
      removeInputRoute(port, mod, port);
    return;
  }
  bool const cascade = hpDef != nullptr;
  CAudioProcessBase* feed = b > 0 ? stageAt(bands[b - 1].hpProcs, port) : nullptr;
  if (cascade && isLast) {
    if (feed != nullptr && mod != nullptr)
      feed->detachDownlink(mod, port, 0);
    return;
  }
  if (port >= band.lpProcs.getCount())
    return;
  CAudioProcessBase* lp = band.lpProcs[port].Ptr;
  if (!cascade) {
    if (lp != nullptr)
      removeInputRoute(port, lp, 0);
    dropStage(band.lpProcs[port]);
    return;
  }
  CAudioProcessBase* hp = band.hpProcs[port].Ptr;
  for (CAudioProcessBase* stage : {lp, hp}) {
    if (stage == nullptr)
      continue;
    if (b == 0)
      removeInputRoute(port, stage, 0);
    else if (feed != nullptr)
      feed->detachDownlink(stage, 0, 0);
  }
  // Each stage's disconnect takes its own downlinks (to the pre stage or the band process) away.
  dropStage(band.lpProcs[port]);
  dropStage(band.preProcs[port]);
  dropStage(band.hpProcs[port]);
}

void CAudioProcessMB::addBand(bool isLast) {
  int const b = bands.getCount();
  CBand& band = bands.add();
  band.index = b;
  createProcess(definition, modName, band.modProc, b);
  updateBandInputPorts(band, isLast, portUsed, true);
  if (band.modProc.Ptr != nullptr)
    attachChildOutput(band.modProc.Ptr);
}

void CAudioProcessMB::removeBand(int index) {
  CBand& band = bands[index];
  updateBandInputPorts(band, index == bands.getCount() - 1, CArray<bool, 32>(), false);
  if (CAudioProcessBase* mod = band.modProc.Ptr) {
    detachChildOutput(mod);
    mod->disconnect();
  }
}

void CAudioProcessMB::updateBandCount(int count) {
  int current = bands.getCount();
  if (count == current)
    return;
  bool const cascade = hpDef != nullptr;
  if (count > current) {
    // A single band is wired straight through, and a cascade's last band hangs on the high-pass
    // stage of the band below: either way the old last band is wired as it no longer may be.
    if (current == 1 || (cascade && current >= 1)) {
      removeBand(current - 1);
      bands.erase(current - 1);
      --current;
    }
    for (int b = current; b < count; ++b)
      addBand(b == count - 1);
    return;
  }
  int const keep = cascade || count < 2 ? count - 1 : count;
  for (int b = current - 1; b >= keep; --b)
    removeBand(b);
  for (int b = current - 1; b >= keep; --b)
    bands.erase(b);
  if (keep == count - 1)
    addBand(true);
}

void CAudioProcessMB::updateProcessSeq() {
  int n = 0;
  for (int b = 0; b < bands.getCount(); ++b) {
    CBand const& band = bands[b];
    n += band.lpProcs.getCount() + band.preProcs.getCount() + band.hpProcs.getCount() + 1;
  }
  processSeq.updateCapacity(n + 1);
  int w = 0;
  for (int b = 0; b < bands.getCount(); ++b) {
    CBand const& band = bands[b];
    for (auto const* list : {&band.lpProcs, &band.preProcs, &band.hpProcs}) {
      for (int p = 0; p < list->getCount(); ++p) {
        if ((*list)[p].Ptr != nullptr)
          processSeq[w++] = (*list)[p].Ptr;
      }
    }
    if (band.modProc.Ptr != nullptr)
      processSeq[w++] = band.modProc.Ptr;
  }
  processSeq[w] = nullptr;
}

// --- running

void CAudioProcessMB::process() {
  if (!acquireInputData())
    return;
  closeInputData();
  for (int i = 0; processSeq[i] != nullptr; ++i)
    processSeq[i]->process();
}

} // namespace qel
