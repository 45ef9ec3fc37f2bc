#include "Audio/Processes/CModRouter.h"

#include <cmath>

#include "Audio/CDCDAWContext.h"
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
  // An output router reads the leaving channels before its hand-on.
  passOnIsWhole = true;
  passOnHold = isOutput && context != nullptr ? &context->leavingChannels : nullptr;
  return 0;
}

void CModRouter::clear() {
  CAudioProcessBase::clear();
  clearIntEvents();
  if (isHolding) {
    // The waiting edit applies now: nothing plays until the next start.
    isHolding = false;
    holdDone = false;
    if (!isOutput && context != nullptr)
      context->leavingChannels &= ~heldMask;
    heldMask = 0;
    CRoute next[kMaxRoutes];
    int const count = buildRoutes(next);
    applyRoutes(next, count);
  }
  for (int h = 0; h < kMaxRoutes; ++h)
    fadePos[h] = fadeLength;
}

void CModRouter::addSource(CRoute* to, int& count, int destination, int slot) {
  CAudioBlock const** source = &mainPort->slotData[slot];
  for (int r = 0; r < count; ++r) {
    CRoute& route = to[r];
    if (route.destination != destination)
      continue;
    if (route.sourceCount < kMaxSources)
      route.sources[route.sourceCount++] = source;
    return;
  }
  if (count >= kMaxRoutes)
    return;
  CRoute& route = to[count++];
  route.destination = destination;
  route.sourceCount = 1;
  route.sources[0] = source;
  route.next = nullptr;
}

int CModRouter::buildRoutes(CRoute* to) {
  int count = 0;
  if (hasTable(routingParam)) {
    int const elements = tableLength(routingParam);
    if (!isOutput) {
      for (int k = 0; k < mainPort->channelCount; ++k) {
        int const c = mainPort->slots[k].channel;
        if (c < 0 || c >= elements)
          continue;
        long long const d = (long long)roundHalfAwayToInt32(tableValue(routingParam, c)) - 1;
        if (d >= 0 && d < kMaxSlots)
          addSource(to, count, int(d), k);
      }
    } else {
      int const outputs = elements < kMaxRoutes ? elements : kMaxRoutes;
      for (int i = 0; i < outputs; ++i) {
        long long const s = (long long)roundHalfAwayToInt32(tableValue(routingParam, i)) - 1;
        if (s < 0 || s >= kMaxSlots)
          continue;
        for (int k = 0; k < mainPort->channelCount; ++k) {
          if (mainPort->slots[k].channel == s) {
            addSource(to, count, i, k);
            break;
          }
        }
      }
    }
  }
  for (int r = 0; r < count; ++r) {
    CRoute& route = to[r];
    route.gain = 1.0 / route.sourceCount;
    double const group = groupingParam != nullptr ? groupingParam->getElementValue(0, route.destination, 0.0) : 0.0;
    route.group = roundHalfAwayToInt32(group);
  }
  return count;
}

uint32_t CModRouter::changedRoutes(CRoute const* from, int fromCount, CRoute const* to, int toCount) const {
  uint32_t changed = 0;
  for (int a = 0; a < fromCount; ++a) {
    CRoute const& old = from[a];
    CRoute const* now = nullptr;
    for (int b = 0; b < toCount && now == nullptr; ++b) {
      if (to[b].destination == old.destination)
        now = &to[b];
    }
    bool same = now != nullptr && now->group == old.group && now->sourceCount == old.sourceCount;
    for (int k = 0; same && k < old.sourceCount; ++k)
      same = now->sources[k] == old.sources[k];
    if (!same && old.destination >= 0 && old.destination < 32)
      changed |= 1u << unsigned(old.destination);
  }
  return changed;
}

uint32_t CModRouter::sourceChannels(CRoute const& r) const {
  uint32_t mask = 0;
  for (int k = 0; k < r.sourceCount; ++k) {
    int const slot = int(r.sources[k] - mainPort->slotData);
    int const c = slot >= 0 && slot < mainPort->channelCount ? mainPort->slots[slot].channel : -1;
    if (c >= 0 && c < 32)
      mask |= 1u << unsigned(c);
  }
  return mask;
}

void CModRouter::update() {
  fadeLength = roundHalfAwayToInt32(kFadeSeconds * inputSampleRate);
  if (fadeLength < 1)
    fadeLength = 1;
  CRoute next[kMaxRoutes];
  int const count = buildRoutes(next);
  bool const running = context != nullptr && context->isRunning;
  if (running && !configChanged && !holdDone) {
    uint32_t const changed = changedRoutes(routes, routeCount, next, count);
    if (changed != 0 || isHolding) {
      // The outputs concerned fade out first; the edit applies when the timer ends.
      if (!isHolding) {
        isHolding = addIntEvent(kFadeSeconds, &holdDone);
        if (!isHolding) {
          applyRoutes(next, count);
          return;
        }
      }
      if (!isOutput && context != nullptr)
        context->leavingChannels |= changed;
      heldMask |= changed;
      return;
    }
  }
  if (isHolding) {
    isHolding = false;
    clearIntEvents();
    if (!isOutput && context != nullptr)
      context->leavingChannels &= ~heldMask;
    heldMask = 0;
  }
  holdDone = false;
  if (!running) {
    for (int h = 0; h < kMaxRoutes; ++h)
      fadePos[h] = fadeLength;
  }
  applyRoutes(next, count);
}

void CModRouter::applyRoutes(CRoute const* from, int count) {
  bool had[kMaxRoutes] = {};
  for (int r = 0; r < routeCount; ++r) {
    if (routes[r].destination >= 0 && routes[r].destination < kMaxRoutes)
      had[routes[r].destination] = true;
  }
  routeCount = count;
  singleRoutes = nullptr;
  mixedRoutes = nullptr;
  for (int r = 0; r < routeCount; ++r) {
    CRoute& route = routes[r];
    route = from[r];
    CRoute*& list = route.sourceCount == 1 ? singleRoutes : mixedRoutes;
    route.next = list;
    list = &route;
    // An output that appears while the instance plays comes in from silence.
    int const h = route.destination;
    if (isOutput && h >= 0 && h < kMaxRoutes && !had[h] && context != nullptr && context->isRunning)
      fadePos[h] = 0;
  }
  for (int r = 0; r < routeCount; ++r) {
    CRoute& route = routes[r];
    int readers = 0;
    for (int o = 0; o < routeCount && route.sourceCount == 1; ++o) {
      for (int s = 0; s < routes[o].sourceCount; ++s)
        readers += routes[o].sources[s] == route.sources[0] ? 1 : 0;
    }
    route.takesSource = route.sourceCount == 1 && readers == 1;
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
  configureDownlinks();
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

void CModRouter::publishRoute(CRoute const& route, dspblk block, bool own) {
  int const h = route.destination;
  if (!isOutput || h < 0 || h >= kMaxRoutes) {
    if (!own)
      CDSPBlockManager::addRef(block, 1);
    publish(block, h);
    return;
  }
  // The route's source channels are only looked up while some channel is leaving.
  bool const off = (heldMask >> unsigned(h) & 1u) != 0 ||
                   (context != nullptr && context->leavingChannels != 0 &&
                    (sourceChannels(route) & context->leavingChannels) != 0);
  int32_t pos = fadePos[h];
  int32_t const target = off ? 0 : fadeLength;
  if (pos == target && pos == fadeLength) {
    if (!own)
      CDSPBlockManager::addRef(block, 1);
    publish(block, h);
    return;
  }
  // The fade's gain at place p is 0.5 - 0.5 cos(p pi / L): the bypass switch's raised cosine. It
  // goes into a new block, or where that is refused into the route's own block if the router holds
  // it alone; without either the fade is skipped: the route is where it was going from this chunk on.
  int const n = sampleCount;
  dspblk faded = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
  bool const inPlace = faded == nullptr && own && CDSPBlockManager::header(block)->refCount == 1;
  if (inPlace)
    faded = block;
  if (faded == nullptr) {
    fadePos[h] = target;
    if (target == 0) {
      if (own)
        CDSPBlockManager::release(block);
      publish(blockManager->silence(), h);
      return;
    }
    if (!own)
      CDSPBlockManager::addRef(block, 1);
    publish(block, h);
    return;
  }
  double const w = 3.14159265358979323846 / fadeLength;
  int const step = off ? -1 : 1;
  for (int j = 0; j < n; ++j) {
    if (pos == 0)
      faded[j] = 0.0;
    else if (pos == fadeLength)
      faded[j] = block[j];
    else
      faded[j] = block[j] * (0.5 - 0.5 * std::cos(w * pos));
    if (pos != target)
      pos += step;
  }
  fadePos[h] = pos;
  if (own && !inPlace)
    CDSPBlockManager::release(block);
  publish(faded, h);
}

void CModRouter::process() {
  // An output router's fade depends on the channels leaving now, which the input router sets.
  if (isOutput && context != nullptr && context->leavingChannels != 0)
    dropPassOn();
  else if (passOnSteady())
    return;
  if (!acquireInputData())
    return;
  int const n = sampleCount;
  if (routeCount > 0) {
    // A source that only this route reads hands its reference on (its emptied record gives nothing
    // back when the input closes); a shared one keeps it with the acquisition, which releases it.
    for (CRoute* route = singleRoutes; route != nullptr; route = route->next) {
      auto* source = const_cast<CAudioBlock*>(*route->sources[0]);
      dspblk const block = source->data;
      if (route->takesSource)
        source->data = nullptr;
      publishRoute(*route, block, route->takesSource);
    }
    for (CRoute* route = mixedRoutes; route != nullptr; route = route->next) {
      mixer.sampleCount = n;
      for (int s = 0; s < route->sourceCount; ++s)
        mixer.add((*route->sources[s])->data);
      dspblk mixed = mixer.finalizeScaled(route->gain);
      publishRoute(*route, mixed != nullptr ? mixed : blockManager->silence(), true);
    }
  } else {
    dspblk silent = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
    if (silent != nullptr) {
      for (int i = 0; i < n; ++i)
        silent[i] = 0.0;
    }
    publish(silent != nullptr ? silent : blockManager->silence(), 0);
  }
  closeInputData();
  if (!wasPassOnOffered())
    offerPassOn();
}

// Every route takes its one source's block over and no fade runs or waits: each source record's
// block goes straight to its destination's record. Offered only in that state (a fade that ends
// by itself is offered again at the end of a later chunk).
void CModRouter::offerPassOn() {
  int const links = downlinkCount;
  if (routeCount <= 0 || routeCount > kMaxSlots || mixedRoutes != nullptr || isHolding || heldMask != 0 || links < 1 ||
      links > kMaxPassOnDownlinks || routeCount * links > kMaxPassOnPairs || (isOutput && context != nullptr && context->leavingChannels != 0))
    return;
  CPassOn on[kMaxPassOnPairs];
  for (int r = 0; r < routeCount; ++r) {
    CRoute const& route = routes[r];
    int const h = route.destination;
    if (!route.takesSource || h < 0 || h >= kMaxRoutes || (isOutput && fadePos[h] != fadeLength))
      return;
    for (int d = 0; d < links; ++d) {
      on[d * routeCount + r].from = const_cast<CAudioBlock*>(*route.sources[0]);
      on[d * routeCount + r].to = downlinkData[d] != nullptr ? downlinkData[d]->byChannel[h] : nullptr;
    }
  }
  setPassOn(on, routeCount);
}

} // namespace qel
