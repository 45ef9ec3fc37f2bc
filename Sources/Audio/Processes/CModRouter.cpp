#include "Audio/Processes/CModRouter.h"

#include "Core/CString.h"

namespace qel {

namespace {

bool hasTable(CAudioParamStorage const* store) {
  return store != nullptr && store->isDefined() && store->getGroupCount() > 0 && store->getValues(0) != nullptr;
}

// Elements of group 0 of a table, counting the first component of each.
int tableLength(CAudioParamStorage const* store) {
  return store->getElementCount(0) / store->getInfo().ElementSize;
}

double tableValue(CAudioParamStorage const* store, int element) {
  return store->getElementValue(0, element * store->getInfo().ElementSize, 0.0);
}

} // namespace

void CModRouter::regParam0() {
  allocateParam(0, routingParam, &routingChanged);
  allocateParam(1, groupingParam, &groupingChanged);
}

long CModRouter::init() {
  mixer.blockManager = blockManager;
  isOutput = definition != nullptr && definition->getBoolAttribute(CString("is-output"));
  return 0;
}

void CModRouter::addSource(int destination, int slot) {
  CAudioBlock const** source = &mainPort->slotData[slot];
  for (int r = 0; r < routeCount; ++r) {
    CRoute& route = routes[r];
    if (route.destination != destination)
      continue;
    if (route.sourceCount < kMaxSources)
      route.sources[route.sourceCount++] = source;
    return;
  }
  if (routeCount >= kMaxRoutes)
    return;
  CRoute& route = routes[routeCount++];
  route.destination = destination;
  route.sourceCount = 1;
  route.sources[0] = source;
  route.next = nullptr;
}

void CModRouter::update() {
  routeCount = 0;
  singleRoutes = nullptr;
  mixedRoutes = nullptr;
  if (hasTable(routingParam)) {
    int const elements = tableLength(routingParam);
    if (!isOutput) {
      for (int k = 0; k < mainPort->channelCount; ++k) {
        int const c = mainPort->slots[k].channel;
        if (c < 0 || c >= elements)
          continue;
        long long const d = (long long)roundHalfAwayToInt32(tableValue(routingParam, c)) - 1;
        if (d >= 0 && d < kMaxSlots)
          addSource(int(d), k);
      }
    } else {
      int const outputs = elements < kMaxRoutes ? elements : kMaxRoutes;
      for (int i = 0; i < outputs; ++i) {
        long long const s = (long long)roundHalfAwayToInt32(tableValue(routingParam, i)) - 1;
        if (s < 0 || s >= kMaxSlots)
          continue;
        for (int k = 0; k < mainPort->channelCount; ++k) {
          if (mainPort->slots[k].channel == s) {
            addSource(i, k);
            break;
          }
        }
      }
    }
  }

  for (int r = 0; r < routeCount; ++r) {
    CRoute& route = routes[r];
    route.gain = 1.0 / route.sourceCount;
    double const group = groupingParam != nullptr ? groupingParam->getElementValue(0, route.destination, 0.0) : 0.0;
    route.group = roundHalfAwayToInt32(group);
    CRoute*& list = route.sourceCount == 1 ? singleRoutes : mixedRoutes;
    route.next = list;
    list = &route;
  }

  outputSampleRate = inputSampleRate;
  for (int r = 0; r < routeCount; ++r) {
    outputLayout[r].channel = routes[r].destination;
    outputLayout[r].group = routes[r].group;
    outputLayout[r].latency = inputLatency;
  }
  if (routeCount == 0) {
    outputLayout[0].channel = 0;
    outputLayout[0].group = 0;
    outputLayout[0].latency = inputLatency;
  }
  outputChannelCount = routeCount > 0 ? routeCount : 1;
  for (int d = 0; d < downlinkCount; ++d)
    downlinkData[d]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
}

void CModRouter::publish(double* block, int channel) {
  int const D = downlinkCount;
  if (D == 0) {
    CDSPBlockManager::release(block);
    return;
  }
  if (D > 1)
    CDSPBlockManager::addRef(block, extraDownlinkRefs);
  for (int d = 0; d < D; ++d) {
    CAudioProcessPortData* out = downlinkData[d];
    out->byChannel[channel]->data = block;
    out->sampleCount = sampleCount;
  }
}

void CModRouter::process() {
  if (!acquireInputData())
    return;
  int const n = sampleCount;
  if (routeCount > 0) {
    for (CRoute* route = singleRoutes; route != nullptr; route = route->next) {
      dspblk block = (*route->sources[0])->data;
      // The source's own reference stays with the acquisition, which releases it at the end.
      CDSPBlockManager::addRef(block, 1);
      publish(block, route->destination);
    }
    for (CRoute* route = mixedRoutes; route != nullptr; route = route->next) {
      mixer.sampleCount = n;
      for (int s = 0; s < route->sourceCount; ++s)
        mixer.add((*route->sources[s])->data);
      publish(mixer.finalizeScaled(route->gain), route->destination);
    }
  } else {
    dspblk silent = blockManager->alloc(n * 8);
    for (int i = 0; i < n; ++i)
      silent[i] = 0.0;
    publish(silent, 0);
  }
  closeInputData();
}

} // namespace qel
