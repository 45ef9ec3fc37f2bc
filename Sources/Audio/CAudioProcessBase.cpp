#include "Audio/CAudioProcessBase.h"

#include <cmath>
#include <new>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CModUtilBuf.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Core/CErrorCode.h"
#include "Core/CRealtimeThread.h"

namespace qel {

// --- port data

bool CAudioProcessPortData::initConfig(double rate, CAudioBlock const* layout, int count) {
  if (count < 0 || count > kMaxChannels)
    return false;
  for (int i = 0; i < count; ++i) {
    if (layout[i].channel < 0 || layout[i].channel >= kMaxChannels)
      return false;
  }
  bool same = rate == sampleRate && count == channelCount;
  for (int i = 0; same && i < count; ++i) {
    CAudioBlock const& from = layout[i];
    CAudioBlock const& r = channels[i];
    same = r.channel == (from.channel & 15) && r.extra == (from.channel >> 4) && r.group == from.group &&
           r.latency == from.latency;
  }
  if (same)
    return true;
  ++*configSerial;
  channelCount = count;
  sampleRate = rate;
  for (int i = 0; i < count; ++i) {
    CAudioBlock const& from = layout[i];
    CAudioBlock& r = channels[i];
    r.channel = from.channel & 15;
    r.extra = from.channel >> 4;
    r.group = from.group;
    r.latency = from.latency;
    byChannel[from.channel] = &r;
  }
  return true;
}

// --- process: data model

CAudioProcessBase::CInputPort::CInputPort() {
  for (CAudioBlock& slot : slots)
    slot.channel = -1;
}

CAudioProcessBase::CAudioProcessBase() {
  mainPort = getInputPort(0);
  mainPort->layoutChanges = 1;
  updatePortDataObjsList();
  updateInputRouteDataObjs();
  delayers.updateCapacity(1);
  delayers[0] = nullptr;
}

CAudioProcessBase::~CAudioProcessBase() {
  // The subscriptions go first, so that no distribution reaches the stores while they go; then the
  // remaps, the registered parameters, the filters (last first) and the ports, last first, each
  // with its routes and its sources, whose delayers give back the blocks of their lines. The event
  // list releases its queued events last. The blocks named in channel records were released by
  // the last chunk.
  for (int i = 0; i < subscriptions.getCount(); ++i)
    subscriptions[i]->Param->unregisterSubscriber(subscriptions[i]);
  subscriptions.clear();
  if (env != nullptr && env->paramCollector != nullptr) {
    for (int i = 0; i < remapNames.getCount(); ++i)
      env->paramCollector->removeParamNameRemap(remapNames[i]);
  }
  regParams.clear();
  // On the audio thread a filter whose sources another thread holds is not waited for: the
  // collector takes it, still attached, and detaches it at a later host block.
  if (isRealtimeThread()) {
    for (int i = filters.getCount() - 1; i >= 0; --i) {
      CAudioParamFilter* filter = filters[i].Ptr;
      if (filter != nullptr && !filter->tryDetach() && env != nullptr && env->paramCollector != nullptr) {
        env->paramCollector->releaseFilter(filter);
        filters[i].Ptr = nullptr;
      }
    }
  }
  filters.clear();
  remapNames.clear();
  for (int i = ports.getCount() - 1; i >= 0; --i)
    ports.erase(i);
}

long CAudioProcessBase::init() { return 0; }

void CAudioProcessBase::update() {}

void CAudioProcessBase::process() {}

void CAudioProcessBase::regParam0() {}

void CAudioProcessBase::setIdle(bool to) { idle = to; }

CAudioProcessBase::CInputPort* CAudioProcessBase::findInputPort(int id) const {
  for (int i = 0; i < ports.getCount(); ++i) {
    if (ports[i].id == id)
      return const_cast<CInputPort*>(&ports[i]);
  }
  return nullptr;
}

CAudioProcessBase::CInputPort* CAudioProcessBase::getInputPort(int id) {
  if (CInputPort* port = findInputPort(id))
    return port;
  CInputPort& port = ports.add();
  port.id = id;
  return &port;
}

void CAudioProcessBase::updatePortDataObjsList() {
  int n = 0;
  for (int p = 0; p < ports.getCount(); ++p)
    n += ports[p].sources.getCount();
  portDataList.updateCapacity(n + 1);
  int k = 0;
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort& port = ports[p];
    for (int s = 0; s < port.sources.getCount(); ++s)
      portDataList[k++] = &port.sources[s];
  }
  portDataList[k] = nullptr;
  // Room for every record the edges can have, made with the edges: a new layout of theirs (the
  // audio thread's reconfiguration) then takes none.
  closeRecords.updateCapacity(n * CAudioProcessPortData::kMaxChannels + 1);
  closeRecordsValid = false;
  dropPassOn();
}

void CAudioProcessBase::setPassOn(CPassOn const* pairs, int count) {
  int const links = downlinkCount;
  takePassOn(pairs, count, links >= 1 && links <= kMaxPassOnDownlinks ? links : 0, downlinkData, links, false);
}

void CAudioProcessBase::setPassOn(CPassOn const* pairs, int count, CAudioProcessPortData* const* edges, int edgeCount,
                                  bool fromRoutes) {
  takePassOn(pairs, count, 1, edges, edgeCount, fromRoutes);
}

void CAudioProcessBase::takePassOn(CPassOn const* pairs, int count, int links, CAudioProcessPortData* const* edges,
                                   int edgeCount, bool fromRoutes) {
  passOnCount = -1;
  passOnTried = true;
  if (disconnected || count <= 0 || links < 1 || count * links > kMaxPassOnPairs || edgeCount <= 0 ||
      edgeCount > kMaxPassOnEdges || !inputSteady || !closeRecordsValid || configSerial > 0 ||
      portDataList[0] == nullptr || (!fromRoutes && routeDataObjs[0].data != nullptr))
    return;
  for (int e = 0; e < edgeCount; ++e) {
    if (edges[e] == nullptr)
      return;
  }
  // Each record of the input goes on in at most one pair of each downlink, the same records in
  // the same order for each downlink.
  for (int i = 0; i < count; ++i) {
    bool inInput = false;
    for (CAudioBlock* const* r = closeRecords.data(); *r != nullptr && !inInput; ++r)
      inInput = *r == pairs[i].from;
    if (pairs[i].from == nullptr || !inInput)
      return;
    for (int j = 0; j < i; ++j) {
      if (pairs[j].from == pairs[i].from)
        return;
    }
    for (int d = 0; d < links; ++d) {
      if (pairs[d * count + i].from != pairs[i].from || pairs[d * count + i].to == nullptr)
        return;
    }
  }
  // The records that no pair names are read by nobody while the state holds (a dry input that a
  // passing bypass ignores, a channel that a router drops): the long way's closing gives their
  // blocks back, and so does each steady chunk. They follow the pairs, with no target.
  int n = count * links;
  CPassOn taken[kMaxPassOnPairs];
  for (int i = 0; i < n; ++i)
    taken[i] = pairs[i];
  for (CAudioBlock* const* r = closeRecords.data(); *r != nullptr; ++r) {
    bool named = false;
    for (int i = 0; i < count && !named; ++i)
      named = pairs[i].from == *r;
    if (named)
      continue;
    if (n == kMaxPassOnPairs)
      return;
    taken[n].from = *r;
    taken[n].to = nullptr;
    ++n;
  }
  for (int i = 0; i < n; ++i)
    passOn[i] = taken[i];
  for (int e = 0; e < edgeCount; ++e)
    passOnEdges[e] = edges[e];
  passOnEdgeCount = edgeCount;
  passOnDownlinks = links;
  passOnReleaseEnd = n;
  passOnPlain = links == 1 && edgeCount == 1 && n == count;
  passOnCount = count;
}

// With one downlink (a stack's or a composite's several edges, a bypass that gives blocks back)
// each block only moves. With more, the further downlinks' pairs go first, while the input records
// still hold their blocks; then the first downlink's pairs take the records' references over, one
// more for each further downlink.
void CAudioProcessBase::passOnSpread(int n) {
  int const links = passOnDownlinks;
  CPassOn const* const fans = passOn + passOnCount;
  CPassOn const* const releases = passOn + passOnCount * links;
  CPassOn const* const stop = passOn + passOnReleaseEnd;
  if (links == 1) {
    for (CPassOn const* p = passOn; p != fans; ++p) {
      p->to->data = p->from->data;
      p->from->data = nullptr;
    }
  } else if (links == 2) {
    // The usual fan-out (an input router feeding the chain and a bypass's dry input): both
    // downlinks' records in one pass, their pairs naming the same input records in the same order.
    for (CPassOn const* p = passOn, * q = fans; p != fans; ++p, ++q) {
      double* const block = p->from->data;
      p->to->data = block;
      q->to->data = block;
      p->from->data = nullptr;
      if (block != nullptr)
        CDSPBlockManager::addRef(block, 1);
    }
  } else {
    for (CPassOn const* p = fans; p != releases; ++p)
      p->to->data = p->from->data;
    int const extra = links - 1;
    for (CPassOn const* p = passOn; p != fans; ++p) {
      double* const block = p->from->data;
      p->to->data = block;
      p->from->data = nullptr;
      if (block != nullptr)
        CDSPBlockManager::addRef(block, extra);
    }
  }
  for (CPassOn const* p = releases; p != stop; ++p) {
    if (double* const block = p->from->data)
      CDSPBlockManager::release(block);
  }
  for (int e = 0, edges = passOnEdgeCount; e < edges; ++e)
    passOnEdges[e]->sampleCount = n;
}

void CAudioProcessBase::updateCloseRecords() {
  int n = 0;
  for (CAudioProcessPortData* const* list = portDataList.data(); *list != nullptr; ++list)
    n += (*list)->channelCount;
  closeRecords.updateCapacity(n + 1);
  int k = 0;
  for (CAudioProcessPortData* const* list = portDataList.data(); *list != nullptr; ++list) {
    for (int i = 0; i < (*list)->channelCount; ++i)
      closeRecords[k++] = &(*list)->channels[i];
  }
  closeRecords[k] = nullptr;
  closeRecordsValid = true;
}

void CAudioProcessBase::findDataPtr(CAudioBlock const**& found, int portId, int channel, int group) {
  found = nullptr;
  CInputPort* port = findInputPort(portId);
  if (port == nullptr)
    return;
  for (int k = 0; k < port->channelCount; ++k) {
    if (port->slots[k].channel == channel && port->slots[k].group == group) {
      found = &port->slotData[k];
      return;
    }
  }
}

// --- routes, downlinks and child outputs

void CAudioProcessBase::reserveEdgeLists(int extra) {
  int n = extra;
  for (int p = 0; p < ports.getCount(); ++p)
    n += ports[p].sources.getCount();
  portDataList.updateCapacity(n + 1);
  closeRecords.updateCapacity(n * CAudioProcessPortData::kMaxChannels + 1);
}

CAudioProcessPortData* CAudioProcessBase::makePortData(CAudioProcessBase* target, int targetPort, int outputIndex) {
  CInputPort* tport = target->getInputPort(targetPort);
  // The lists that name the edges first: once the edge is there, nothing is asked for.
  target->reserveEdgeLists(1);
  CAudioProcessPortData& data = tport->sources.add();
  data.configSerial = &target->configSerial;
  data.outputIndex = outputIndex;
  target->updatePortDataObjsList();
  return &data;
}

void CAudioProcessBase::deletePortData(CAudioProcessBase* target, int targetPort, CAudioProcessPortData* data) {
  CInputPort* tport = target->getInputPort(targetPort);
  auto& sources = tport->sources;
  for (int i = 0; i < sources.getCount(); ++i) {
    if (&sources[i] == data) {
      sources.erase(i);
      ++target->configSerial;
      target->updatePortDataObjsList();
      return;
    }
  }
}

void CAudioProcessBase::addInputRoute(int portId, CAudioProcessBase* target, int targetPort) {
  CInputPort* port = getInputPort(portId);
  // Room first (the route's place, its list entry, its edge in the target): a refusal leaves the
  // routes and the target as they were.
  int routes = 1;
  for (int p = 0; p < ports.getCount(); ++p)
    routes += ports[p].routes.getCount();
  port->routes.Storage.updateCapacity(port->routes.getCount() + 1);
  routeDataObjs.updateCapacity(routes + 1);
  CAudioProcessPortData* const data = makePortData(target, targetPort, 0);
  CInputRoute& route = port->routes.add();
  route.target = target;
  route.targetPort = targetPort;
  route.parked = false;
  route.data = data;
  route.data->initConfig(inputSampleRate, port->slots, port->channelCount);
  updateInputRouteDataObjs();
}

void CAudioProcessBase::removeInputRoute(int portId, CAudioProcessBase* target, int targetPort) {
  CInputPort* port = findInputPort(portId);
  if (port == nullptr)
    return;
  for (int i = 0; i < port->routes.getCount(); ++i) {
    CInputRoute route = port->routes[i];
    if (route.target != target || route.targetPort != targetPort)
      continue;
    deletePortData(target, targetPort, route.data);
    port->routes.erase(i);
    if (port->id != 0 && port->sources.isEmpty() && port->routes.isEmpty())
      ++configSerial;
    updateInputRouteDataObjs();
    return;
  }
}

bool CAudioProcessBase::attachDownlink(CAudioProcessBase* target, int port, int outputIndex) {
  if (downlinks.getCount() >= kMaxDownlinks)
    return false;
  // Room first (the link's place, a leaf's edge in the target): a refusal leaves both as they were.
  downlinks.Storage.updateCapacity(downlinks.getCount() + 1);
  CAudioProcessPortData* const data = isLeaf ? makePortData(target, port, outputIndex) : nullptr;
  dropPassOn();
  COutProcess link;
  link.process = target;
  link.port = port;
  link.outputIndex = outputIndex;
  int const last = downlinks.getCount();
  downlinks.add(link);
  if (isLeaf)
    downlinkData[last] = data;
  // A new downlink is served: it goes before the parked ones.
  swapDownlinks(last, downlinkCount);
  downlinkCount = downlinks.getCount() - parkedDownlinks;
  extraDownlinkRefs = downlinkCount - 1;
  if (!isLeaf) {
    // A child or the route refused: the link goes again from every child that took it.
    try {
      if (!childOutputs.isEmpty()) {
        for (int i = 0; i < childOutputs.getCount(); ++i)
          childOutputs[i]->attachDownlink(target, port, outputIndex);
      } else {
        addInputRoute(0, target, port);
      }
    } catch (std::bad_alloc const&) {
      detachDownlink(target, port, outputIndex);
      throw;
    }
    return true;
  }
  downlinkData[downlinkCount - 1]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
  return true;
}

void CAudioProcessBase::configureDownlinks() {
  for (int i = 0, n = downlinks.getCount(); i < n; ++i)
    downlinkData[i]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
}

void CAudioProcessBase::swapDownlinks(int a, int b) {
  if (a == b)
    return;
  COutProcess const link = downlinks[a];
  downlinks[a] = downlinks[b];
  downlinks[b] = link;
  CAudioProcessPortData* const data = downlinkData[a];
  downlinkData[a] = downlinkData[b];
  downlinkData[b] = data;
}

void CAudioProcessBase::parkDownlink(CAudioProcessBase* target, int port, int outputIndex, bool park) {
  COutProcess link;
  link.process = target;
  link.port = port;
  link.outputIndex = outputIndex;
  int const index = downlinks.find(link);
  if (index < 0 || (index >= downlinkCount) == park)
    return;
  dropPassOn();
  // The boundary moves by one: the last served downlink, or the first parked one, trades places.
  int const at = park ? downlinkCount - 1 : downlinkCount;
  swapDownlinks(index, at);
  parkedDownlinks += park ? 1 : -1;
  downlinkCount = downlinks.getCount() - parkedDownlinks;
  extraDownlinkRefs = downlinkCount - 1;
  if (!isLeaf) {
    if (!childOutputs.isEmpty()) {
      for (int i = 0; i < childOutputs.getCount(); ++i)
        childOutputs[i]->parkDownlink(target, port, outputIndex, park);
    } else {
      parkInputRoute(0, target, port, park);
    }
    return;
  }
  if (!park)
    downlinkData[at]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
}

void CAudioProcessBase::parkInputRoute(int portId, CAudioProcessBase* target, int targetPort, bool park) {
  CInputPort* port = findInputPort(portId);
  if (port == nullptr)
    return;
  for (int i = 0; i < port->routes.getCount(); ++i) {
    CInputRoute& route = port->routes[i];
    if (route.target != target || route.targetPort != targetPort)
      continue;
    if (route.parked == park)
      return;
    route.parked = park;
    if (!park)
      route.data->initConfig(inputSampleRate, port->slots, port->channelCount);
    updateInputRouteDataObjs();
    return;
  }
}

void CAudioProcessBase::detachDownlink(CAudioProcessBase* target, int port, int outputIndex) {
  dropPassOn();
  COutProcess link;
  link.process = target;
  link.port = port;
  link.outputIndex = outputIndex;
  int index = downlinks.find(link);
  if (index < 0)
    return;
  if (index >= downlinkCount)
    --parkedDownlinks;
  downlinks.erase(index);
  downlinkCount = downlinks.getCount() - parkedDownlinks;
  extraDownlinkRefs = downlinkCount - 1;
  if (!isLeaf) {
    if (!childOutputs.isEmpty()) {
      for (int i = 0; i < childOutputs.getCount(); ++i)
        childOutputs[i]->detachDownlink(target, port, outputIndex);
    } else {
      removeInputRoute(0, target, port);
    }
    return;
  }
  deletePortData(target, port, downlinkData[index]);
  for (int i = index; i < kMaxDownlinks - 1; ++i)
    downlinkData[i] = downlinkData[i + 1];
  downlinkData[kMaxDownlinks - 1] = nullptr;
}

void CAudioProcessBase::attachChildOutput(CAudioProcessBase* child) {
  childOutputs.add(child);
  bool first = childOutputs.getCount() == 1;
  for (int i = 0; i < downlinks.getCount(); ++i) {
    COutProcess const d = downlinks[i];
    if (first)
      removeInputRoute(0, d.process, d.port);
    child->attachDownlink(d.process, d.port, d.outputIndex);
    if (i >= downlinkCount)
      child->parkDownlink(d.process, d.port, d.outputIndex, true);
  }
}

void CAudioProcessBase::detachChildOutput(CAudioProcessBase* child) {
  int index = childOutputs.find(child);
  if (index < 0)
    return;
  for (int i = 0; i < downlinks.getCount(); ++i)
    child->detachDownlink(downlinks[i].process, downlinks[i].port, downlinks[i].outputIndex);
  childOutputs.erase(index);
  if (childOutputs.isEmpty()) {
    for (int i = 0; i < downlinks.getCount(); ++i) {
      addInputRoute(0, downlinks[i].process, downlinks[i].port);
      if (i >= downlinkCount)
        parkInputRoute(0, downlinks[i].process, downlinks[i].port, true);
    }
  }
}

void CAudioProcessBase::disconnect() {
  dropPassOn();
  while (!downlinks.isEmpty()) {
    COutProcess const first = downlinks[0];
    detachDownlink(first.process, first.port, first.outputIndex);
  }
  childOutputs.clear();
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort& port = ports[p];
    for (int r = 0; r < port.routes.getCount(); ++r)
      deletePortData(port.routes[r].target, port.routes[r].targetPort, port.routes[r].data);
    port.routes.clear();
  }
  // The route records named the edges just deleted: nothing may reach them any more.
  updateInputRouteDataObjs();
  disconnected = true;
}

void CAudioProcessBase::updateInputRouteDataObjs() {
  dropPassOn();
  int n = 0;
  for (int p = 0; p < ports.getCount(); ++p)
    n += ports[p].routes.getCount();
  routeDataObjs.updateCapacity(n + 1);
  int k = 0;
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort& port = ports[p];
    for (int r = 0; r < port.routes.getCount(); ++r) {
      if (port.routes[r].parked)
        continue;
      CInputRouteDataObj& obj = routeDataObjs[k++];
      obj.data = port.routes[r].data;
      obj.slotData = port.slotData;
      obj.channelCount = port.channelCount;
    }
  }
  routeDataObjs[k] = CInputRouteDataObj();
}

// --- input acquisition

bool CAudioProcessBase::acquireInputDataLong() {
  if (disconnected)
    return false;
  CAudioProcessPortData* first = portDataList[0];
  sampleCount = first != nullptr ? first->sampleCount : 0;
  applyInputChanges();

  for (int i = 0; delayers[i] != nullptr; ++i)
    processDelayer(*delayers[i]);

  CAudioBlock* const* source = comboSources.data() + comboSourceCount;
  for (CAudioBlock* slot = comboList; slot != nullptr; slot = slot->nextCombined) {
    int n = slot->extra;
    source -= n;
    foldComboSlot(*slot, source, n);
  }

  passToRoutes();
  return true;
}

void CAudioProcessBase::applyInputChanges() {
  dropPassOn();
  bool configured = false;
  if (configSerial > 0)
    configured = updateInputConfig();
  if (configured) {
    configChanged = true;
    setParamFlags(-1);
    paramsChanged = true;
    processEvents();
  } else if (eventsPending) {
    processEvents();
  }
}

void CAudioProcessBase::passToRoutes() {
  int const n = sampleCount;
  for (CInputRouteDataObj const* route = routeDataObjs.data(); route->data != nullptr; ++route) {
    CAudioBlock* const* const to = route->data->byChannel;
    int const count = route->channelCount;
    // The routes of one port follow each other and share its slot table: the last of them may
    // take the slot's reference over (an emptied record gives nothing back when the input closes).
    if (routesTakeInput && route[1].slotData != route->slotData) {
      for (int k = 0; k < count; ++k) {
        auto* r = const_cast<CAudioBlock*>(route->slotData[k]);
        CAudioBlock* const target = to[r->channel];
        if (target == nullptr)
          continue;
        target->data = r->data;
        r->data = nullptr;
      }
    } else {
      for (int k = 0; k < count; ++k) {
        CAudioBlock const* r = route->slotData[k];
        CAudioBlock* const target = to[r->channel];
        if (target == nullptr)
          continue;
        CDSPBlockManager::addRef(r->data, 1);
        target->data = r->data;
      }
    }
    route->data->sampleCount = n;
  }
}

// The sources of a slot, taken from the last entry of the slot's group towards the first, folded
// into a new block of this process's own; silence for the chunk where the fold's block is refused.
void CAudioProcessBase::foldComboSlot(CAudioBlock& slot, CAudioBlock* const* sources, int n) {
  int mode = definition != nullptr ? definition->inputComboMode : CAudioProcessDefBase::kComboSum;
  if (mode == CAudioProcessDefBase::kComboMaximum) {
    CModUtilBuf<CModUtilMaxOp> fold(blockManager, sampleCount);
    for (int j = n - 1; j >= 0; --j)
      fold.add(sources[j]->data);
    slot.data = fold.finalize();
  } else {
    CModUtilBuf<CModUtilSumOp> fold(blockManager, sampleCount);
    for (int j = n - 1; j >= 0; --j)
      fold.add(sources[j]->data);
    slot.data = mode == CAudioProcessDefBase::kComboAverage ? fold.finalizeScaled(1.0 / n) : fold.finalize();
  }
  if (slot.data == nullptr)
    slot.data = blockManager->silence();
}

bool CAudioProcessBase::updateInputConfig() {
  ++inputConfigurations;
  double const oldRate = inputSampleRate;
  int const oldLatency = inputLatency;
  configSerial = 0;
  inputLatency = 0;
  comboList = nullptr;
  comboSourceCount = 0;
  int comboFill = 0;
  bool layoutChanged = false;
  bool firstSeen = false;

  for (int p = 0; p < ports.getCount();) {
    CInputPort& port = ports[p];
    if (port.id != 0 && port.sources.isEmpty() && port.routes.isEmpty()) {
      ports.erase(p);
      layoutChanged = true;
      continue;
    }
    // Sources per channel number, in source and record order.
    int counts[kMaxSlots] = {};
    for (int s = 0; s < port.sources.getCount(); ++s) {
      CAudioProcessPortData& src = port.sources[s];
      if (!firstSeen) {
        inputSampleRate = src.sampleRate;
        firstSeen = true;
      }
      for (int i = 0; i < src.channelCount; ++i) {
        CAudioBlock const& r = src.channels[i];
        if (r.extra != src.outputIndex)
          continue;
        if (r.latency > inputLatency)
          inputLatency = r.latency;
        int& c = counts[r.channel];
        if (c == 1)
          comboSourceCount += 2;
        else if (c > 1)
          comboSourceCount += 1;
        ++c;
      }
    }
    comboSources.updateCapacity(comboSourceCount);

    int k = 0;
    for (int c = 0; c < kMaxSlots; ++c) {
      if (counts[c] == 0)
        continue;
      CAudioBlock* firstRecord = nullptr;
      bool combined = counts[c] > 1;
      for (int s = 0; s < port.sources.getCount(); ++s) {
        CAudioProcessPortData& src = port.sources[s];
        for (int i = 0; i < src.channelCount; ++i) {
          CAudioBlock& r = src.channels[i];
          if (r.extra != src.outputIndex || r.channel != c)
            continue;
          if (firstRecord == nullptr)
            firstRecord = &r;
          if (combined)
            comboSources[comboFill++] = &r;
        }
      }
      CAudioBlock& slot = port.slots[k];
      if (slot.channel != c || slot.group != firstRecord->group) {
        layoutChanged = true;
        ++port.layoutChanges;
      }
      slot.channel = c;
      slot.group = firstRecord->group;
      slot.extra = counts[c];
      if (combined) {
        slot.nextCombined = comboList;
        comboList = &slot;
        port.slotData[k] = &slot;
      } else {
        port.slotData[k] = firstRecord;
      }
      ++k;
    }
    if (k != port.channelCount) {
      for (int i = k; i < port.channelCount; ++i)
        port.slots[i].channel = -1;
      ++port.layoutChanges;
      layoutChanged = true;
    }
    port.channelCount = k;
    ++p;
  }

  bool const latencyChanged = inputLatency != oldLatency;
  bool const rateChanged = inputSampleRate != oldRate;
  bool routesConfigured = false;
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort& port = ports[p];
    for (int k = 0; k < port.channelCount; ++k)
      port.slots[k].latency = inputLatency;
    if (port.layoutChanges > 0 || rateChanged || latencyChanged) {
      port.layoutChanges = 0;
      for (int r = 0; r < port.routes.getCount(); ++r) {
        port.routes[r].data->initConfig(inputSampleRate, port.slots, port.channelCount);
        routesConfigured = true;
      }
    }
  }
  if (routesConfigured)
    updateInputRouteDataObjs();
  if (rateChanged) {
    updateDelayers(true);
    return true;
  }
  updateDelayers(false);
  return layoutChanged || latencyChanged;
}

// A record emptied by a pass-through that took its reference over gives nothing back.
void CAudioProcessBase::closeInputData() {
  for (CAudioBlock* slot = comboList; slot != nullptr; slot = slot->nextCombined) {
    if (slot->data != nullptr)
      CDSPBlockManager::release(slot->data);
  }
  if (closeRecordsValid && configSerial <= 0) {
    for (CAudioBlock* const* record = closeRecords.data(); *record != nullptr; ++record) {
      if ((*record)->data != nullptr)
        CDSPBlockManager::release((*record)->data);
    }
    return;
  }
  // The count in a local: a release writes a block's count, which the compiler cannot tell apart.
  for (CAudioProcessPortData* const* list = portDataList.data(); *list != nullptr; ++list) {
    CAudioBlock* const records = (*list)->channels;
    int const n = (*list)->channelCount;
    for (int k = 0; k < n; ++k) {
      if (records[k].data != nullptr)
        CDSPBlockManager::release(records[k].data);
    }
  }
}

bool CAudioProcessBase::takeInputReferences(dspblk* to, int capacity, int& count) {
  if (!closeRecordsValid || configSerial > 0 || comboList != nullptr)
    return false;
  // The records keep their blocks, as after closing: the producer writes each anew every chunk.
  int n = 0;
  for (CAudioBlock* const* record = closeRecords.data(); *record != nullptr; ++record) {
    dspblk const block = (*record)->data;
    if (block == nullptr)
      continue;
    if (n == capacity)
      return false;
    to[n++] = block;
  }
  count = n;
  return true;
}

// --- latency delayers

void CAudioProcessBase::updateDelayers(bool rebuild) {
  int const fade = roundHalfAwayToInt32(inputSampleRate * 0.015);
  bool const prime = definition != nullptr && definition->isCompInput;
  int n = 0;
  for (int p = 0; p < ports.getCount(); ++p) {
    CInputPort& port = ports[p];
    for (int s = 0; s < port.sources.getCount(); ++s) {
      CAudioProcessPortData& src = port.sources[s];
      int k = 0;
      for (int i = 0; i < src.channelCount; ++i) {
        CAudioBlock& r = src.channels[i];
        int const d = inputLatency - r.latency;
        if (d == 0 || r.extra != src.outputIndex)
          continue;
        if (src.delayers.getCount() == k)
          src.delayers.add();
        CPtrKeeper<CAudioProcessPortDataDelayer*>& entry = src.delayers[k];
        if (entry.get() == nullptr || rebuild) {
          // Configured before it takes its place: a line refused its ring is never processed.
          CPtrKeeper<CAudioProcessPortDataDelayer*> made(new CAudioProcessPortDataDelayer());
          made->delayLine.configure(blockManager, 1024, fade, fade, prime);
          entry = made.Ptr;
          made.Ptr = nullptr;
        } else if (entry->channel != r.channel || entry->group != r.group) {
          entry->delayLine.clear();
        }
        CAudioProcessPortDataDelayer* delayer = entry.get();
        delayer->channel = r.channel;
        delayer->group = r.group;
        delayer->record = &r;
        bool const taken = CDCDAWContext::takesChangesAtOnce(context) ? delayer->delayLine.mainTap.setDelayAtOnce(d, 0.5)
                                                                      : delayer->delayLine.mainTap.setDelay(d, 0.5);
        // Refused (its ring could not grow): the delayer keeps its delay, and the next chunk
        // configures the input again and asks once more.
        if (!taken)
          configSerial = 1;
        delayers.updateCapacity(n + 2);
        delayers[n++] = delayer;
        ++k;
      }
      if (src.delayers.getCount() > k)
        src.delayers.setItemCount(k);
    }
  }
  delayers.updateCapacity(n + 1);
  delayers[n] = nullptr;
  inputSteady = n == 0 && comboList == nullptr;
  updateCloseRecords();
}

void CAudioProcessBase::processDelayer(CAudioProcessPortDataDelayer& delayer) {
  dspblk b = delayer.record->data;
  if (CDSPBlockManager::header(b)->refCount == 1) {
    delayer.delayLine.process(b, b, sampleCount);
    return;
  }
  dspblk fresh = blockManager->tryAlloc((sampleCount > 0 ? sampleCount : 1) * 8);
  if (fresh == nullptr) {
    // The line takes the chunk all the same; the channel is silent for it.
    delayer.delayLine.processDropping(b, sampleCount);
    fresh = blockManager->silence();
  } else {
    delayer.delayLine.process(b, fresh, sampleCount);
  }
  CDSPBlockManager::release(b);
  delayer.record->data = fresh;
}

void CAudioProcessBase::clear() {
  dropPassOn();
  for (int i = 0; delayers[i] != nullptr; ++i)
    delayers[i]->delayLine.clear();
}

// --- parameters and events

void CAudioProcessBase::allocateParam(CAudioParamAllocDef const* alloc, CAudioParamStorageP*& storage, int* flags) {
  CAudioParamCollector* collector = env->paramCollector;
  CString const fullName = *name + "." + alloc->paramName;
  auto const* paramDef = dynamic_cast<CAudioParamDef const*>(definition->getNamedChild(alloc->paramName));
  int const group = alloc->useAllGroups ? -1 : groupIndex;
  int const element = alloc->useAllElements ? -1 : elementIndex;

  if (!collector->isParamRemapped(fullName) && (paramDef == nullptr || !paramDef->Info.IsGlobal)) {
    // A constant of the definition: nothing subscribes it, its key is a flag word of its own.
    int* word = flagWords.allocateItem();
    if (word == nullptr)
      return;
    CRegParam& reg = regParams[static_cast<void*>(word)];
    reg.flags = flags;
    reg.storage.Param = word;
    storage = &reg.storage;
    if (paramDef != nullptr)
      reg.storage.copyParamInfo(paramDef->Info, group, element);
    return;
  }

  CAudioParam* param = collector->getParamRemapped(fullName);
  if (auto* node = regParams.findNode(static_cast<void*>(param))) {
    CRegParamFlag* extra = new CRegParamFlag();
    extra->flags = flags;
    extra->next = node->value.extraFlags.Ptr;
    node->value.extraFlags.Ptr = extra;
    storage = &node->value.storage;
    return;
  }
  CRegParam& reg = regParams[static_cast<void*>(param)];
  reg.flags = flags;
  reg.storage.Param = param;
  storage = &reg.storage;
  if (CAudioParamSubscriber* sub = param->registerSubscriber(&eventList, &reg.storage, &eventsPending, group, element))
    subscriptions.insert(0) = sub;
}

void CAudioProcessBase::allocateParam(int index, CAudioParamStorageP*& storage, int* flags) {
  auto const* node = definition->allocDefs.findNode(index);
  if (node != nullptr)
    allocateParam(node->value, storage, flags);
}

void CAudioProcessBase::attachParamByName(CString const& paramName, CAudioParamStorageP& storage, bool allGroups,
                                          bool allElements) {
  CAudioParam* param = env->paramCollector->getParamRemapped(paramName);
  storage.Param = param;
  if (CAudioParamSubscriber* sub = param->registerSubscriber(&eventList, &storage, &eventsPending,
                                                             allGroups ? -1 : groupIndex, allElements ? -1 : elementIndex))
    subscriptions.insert(0) = sub;
}

long CAudioProcessBase::createParamFilter(CAudioParamFilterDef const* def, CString const& nameSuffix) {
  CPtrKeeper<CAudioParamFilter*> filter(def->createParamFilter());
  CString prefix = *name;
  if (!nameSuffix.isEmpty())
    prefix += nameSuffix;
  CStructArray<CString, 32> sources, destinations;
  for (int i = 0; i < def->SrcNames.getCount(); ++i)
    sources.add(CAudioProcessDefBase::expandParamName(def->SrcNames[i], prefix));
  for (int i = 0; i < def->DstNames.getCount(); ++i)
    destinations.add(CAudioProcessDefBase::expandParamName(def->DstNames[i], prefix));
  long err = filter->init(def, env->paramCollector, sources, destinations);
  if (err != 0)
    return createErrorCode(err, CString("Sources/Audio/CAudioProcessBase"), 323, *name, CString());
  // On the audio thread a filter whose parameters another thread holds waits on this process
  // for a later chunk (`processEvents`) instead of waiting for them.
  if (!isRealtimeThread())
    filter->attach();
  else if (!filter->tryAttach())
    filtersPending = eventsPending = true;
  filters.add().Ptr = filter.Ptr;
  filter.Ptr = nullptr;
  return 0;
}

void CAudioProcessBase::addParamNameRemapping(CString const& from, CString const& to) {
  remapNames.add(from);
  env->paramCollector->addParamNameRemap(from, to);
}

void CAudioProcessBase::setParamFlags(int value) {
  for (auto it = regParams.begin(); it != regParams.end(); ++it) {
    CRegParam& reg = it.value();
    *reg.flags = value;
    for (CRegParamFlag* extra = reg.extraFlags.Ptr; extra != nullptr; extra = extra->next.Ptr)
      *extra->flags = value;
  }
}

// Applies the queued events of registered parameters to their stores and flags the changed
// groups; every event is released, applied or not, but one whose copy is refused a block (a text's
// item, a longer group): that one and those behind it stay in the list for the next chunk, which
// tries again in the same order. A process without registered parameters leaves its events for
// its own `update`.
void CAudioProcessBase::applyParamEvents() {
  if (regParams.getCount() == 0)
    return;
  for (CAudioEventListItem* item = eventList.getHead(); item != nullptr; item = item->next) {
    CAudioEvent const* event = item->event;
    auto* node = regParams.findNode(static_cast<void*>(event->Param));
    if (node == nullptr)
      continue;
    CRegParam& reg = node->value;
    if (!event->applyTo(reg.storage)) {
      eventList.dropBefore(item);
      return;
    }
    int const group = event->Change.Group;
    int const mask = group == CAudioParamStorage::kLayoutGroup ? -1 : int(1u << (unsigned(group) % 32u));
    *reg.flags |= mask;
    for (CRegParamFlag* extra = reg.extraFlags.Ptr; extra != nullptr; extra = extra->next.Ptr)
      *extra->flags |= mask;
    paramsChanged = true;
  }
  eventList.clear();
}

void CAudioProcessBase::attachPendingFilters() {
  filtersPending = false;
  for (int i = 0; i < filters.getCount(); ++i) {
    CAudioParamFilter* filter = filters[i].Ptr;
    if (filter == nullptr || filter->Attached)
      continue;
    if (!isRealtimeThread())
      filter->attach();
    else if (!filter->tryAttach())
      filtersPending = true;
  }
}

void CAudioProcessBase::processEvents() {
  if (filtersPending)
    attachPendingFilters();
  CInternalEvent* prev = nullptr;
  for (CInternalEvent* e = internalEvents.getFirst(); e != nullptr;) {
    if (e->secondsLeft <= 0.0) {
      *e->done = true;
      e = internalEvents.removeItem(e, prev);
      continue;
    }
    e->secondsLeft -= sampleCount / inputSampleRate;
    prev = e;
    e = e->next;
  }
  applyParamEvents();
  updateAgain = false;
  update();
  if (paramsChanged) {
    paramsChanged = false;
    setParamFlags(0);
  }
  configChanged = false;
  eventsPending = !eventList.isEmpty() || !internalEvents.isEmpty() || filtersPending || updateAgain;
}

bool CAudioProcessBase::mayBuild() {
  return env == nullptr || env->paramCollector == nullptr || env->paramCollector->tryHoldGraph();
}

void CAudioProcessBase::clearIntEvents() {
  internalEvents.clear();
  eventsPending = !eventList.isEmpty() || filtersPending || updateAgain;
}

bool CAudioProcessBase::addIntEvent(double seconds, bool* done) {
  CInternalEvent* e = internalEvents.allocateItem();
  if (e == nullptr)
    return false;
  e->secondsLeft = seconds;
  e->done = done;
  eventsPending = true;
  return true;
}

} // namespace qel
