#include "Audio/Processes/CModMSCoder.h"

namespace qel {

namespace {

// The value at group 0 (a stored value, else the defaults), 0 when the store holds nothing.
double firstValue(CAudioParamStorage const* store, int group, int element) {
  if (store == nullptr)
    return 0.0;
  return store->getElementValue(group, element * store->getInfo().ElementSize, 0.0);
}

} // namespace

void DSP_msenc(double const* left, double const* right, double* mid, double* side, int count) {
  for (int i = 0; i < count; ++i) {
    double const l = left[i];
    double const r = right[i];
    double const s = (r - l) * -0.5;
    mid[i] = r + s;
    side[i] = s;
  }
}

void DSP_msdec(double const* mid, double const* side, double* left, double* right, int count) {
  for (int i = 0; i < count; ++i) {
    double const m = mid[i];
    double const s = side[i];
    left[i] = m + s;
    right[i] = m - s;
  }
}

void CModMSCoder::regParam0() {
  allocateParam(0, pairsParam, &pairsChanged);
  allocateParam(1, modeParam, &modeChanged);
  allocateParam(2, bypassParam, &bypassChanged);
}

void CModMSCoder::update() {
  if (configChanged) {
    outputSampleRate = inputSampleRate;
    int const n = mainPort->channelCount;
    for (int i = 0; i < n; ++i) {
      outputLayout[i].channel = mainPort->slots[i].channel;
      outputLayout[i].group = mainPort->slots[i].group;
      outputLayout[i].latency = mainPort->slots[i].latency;
    }
    outputChannelCount = n;
    for (int d = 0; d < downlinkCount; ++d)
      downlinkData[d]->initConfig(outputSampleRate, outputLayout, outputChannelCount);
  }
  if (pairsChanged || bypassChanged)
    rebuildPairs();
  if (modeChanged) {
    double const mode = modeParam != nullptr && modeParam->isDefined() ? modeParam->getElementValue(0, 0, 0.0) : 0.0;
    transform = roundHalfAwayToInt32(mode) == 0 ? &DSP_msenc : &DSP_msdec;
  }
}

void CModMSCoder::rebuildPairs() {
  pairCount = 0;
  passThroughCount = 0;
  int const n = mainPort->channelCount;
  double bypass = 0.0;
  if (bypassParam != nullptr && bypassParam->isDefined()) {
    CAudioParamStorageInfo const& info = bypassParam->getInfo();
    bypass = firstValue(bypassParam, info.IsSingleGroup ? 0 : groupIndex, info.IsSingleElement ? 0 : elementIndex);
  }
  if (bypass >= 0.5) {
    for (int i = 0; i < n; ++i)
      passThrough[passThroughCount++] = i;
    return;
  }
  bool paired[kMaxSlots] = {};
  bool const hasPairs = pairsParam != nullptr && pairsParam->isDefined() && pairsParam->getGroupCount() > 0;
  int const elements = hasPairs ? pairsParam->getElementCount(0) / pairsParam->getInfo().ElementSize : 0;
  for (int i = 0; i < n; ++i) {
    int const c = mainPort->slots[i].channel;
    if (c < 0 || c >= elements)
      continue;
    long long const p = (long long)roundHalfAwayToInt32(firstValue(pairsParam, 0, c)) - 1;
    if (p < 0)
      continue;
    int found = -1;
    for (int k = 0; k < pairCount; ++k) {
      if (pairs[k].pair == p) {
        found = k;
        break;
      }
    }
    if (found < 0) {
      CPair& rec = pairs[pairCount++];
      rec = CPair();
      rec.pair = int32_t(p);
      rec.first = i;
    } else if (pairs[found].second < 0) {
      CPair& rec = pairs[found];
      rec.second = i;
      paired[rec.first] = true;
      paired[i] = true;
    }
  }
  int kept = 0;
  for (int k = 0; k < pairCount; ++k) {
    if (pairs[k].second < 0)
      continue;
    CPair& rec = pairs[kept++];
    rec = pairs[k];
    rec.firstData = &mainPort->slotData[rec.first];
    rec.secondData = &mainPort->slotData[rec.second];
    rec.firstOut.channel = mainPort->slots[rec.first].channel;
    rec.secondOut.channel = mainPort->slots[rec.second].channel;
  }
  pairCount = kept;
  for (int i = 0; i < n; ++i) {
    if (!paired[i])
      passThrough[passThroughCount++] = i;
  }
}

void CModMSCoder::publish(double* block, int channel) {
  for (int d = 0; d < downlinkCount; ++d) {
    CAudioProcessPortData* out = downlinkData[d];
    out->byChannel[channel]->data = block;
    out->sampleCount = sampleCount;
  }
}

void CModMSCoder::process() {
  if (!acquireInputData())
    return;
  int const n = sampleCount;
  int const D = downlinkCount;
  for (int k = 0; k < passThroughCount; ++k) {
    int const slot = passThrough[k];
    dspblk block = mainPort->slotData[slot]->data;
    CDSPBlockManager::addRef(block, D);
    publish(block, mainPort->slots[slot].channel);
  }
  for (int k = 0; k < pairCount; ++k) {
    CPair& rec = pairs[k];
    dspblk a = blockManager->alloc(n * 8);
    dspblk b = blockManager->alloc(n * 8);
    transform((*rec.firstData)->data, (*rec.secondData)->data, a, b, n);
    rec.firstOut.data = a;
    rec.secondOut.data = b;
    for (dspblk block : {a, b}) {
      if (D == 0)
        CDSPBlockManager::release(block);
      else if (D > 1)
        CDSPBlockManager::addRef(block, extraDownlinkRefs);
    }
    if (D > 0) {
      publish(a, rec.firstOut.channel);
      publish(b, rec.secondOut.channel);
    }
  }
  closeInputData();
}

} // namespace qel
