#include "Audio/Processes/CModNode.h"

#include "Audio/CAudioEnv.h"

namespace qel {

CObject* CModNodeDef::create() { return new CModNodeDef(); }
CObject* CModOutputDef::create() { return new CModOutputDef(); }

void CModNode::update() {
  if (!configChanged)
    return;
  outputSampleRate = inputSampleRate;
  int const n = mainPort->channelCount;
  for (int k = 0; k < n; ++k) {
    outputLayout[k].channel = mainPort->slots[k].channel;
    outputLayout[k].group = mainPort->slots[k].group;
    outputLayout[k].latency = mainPort->slots[k].latency;
  }
  outputChannelCount = n;
  configureDownlinks();
}

void CModNode::process() {
  if (!acquireInputData())
    return;
  int const d = downlinkCount;
  for (int k = 0; k < mainPort->channelCount; ++k) {
    auto* r = const_cast<CAudioBlock*>(mainPort->slotData[k]);
    dspblk const block = r->data;
    // The slot's own reference goes to the first downlink (the record is emptied, so closing the
    // input gives nothing back for it); each further downlink gets one more.
    if (d > 1)
      CDSPBlockManager::addRef(block, d - 1);
    if (d > 0)
      r->data = nullptr;
    for (int i = 0; i < d; ++i) {
      downlinkData[i]->byChannel[r->channel]->data = block;
      downlinkData[i]->sampleCount = sampleCount;
    }
  }
  closeInputData();
}

void CModOutput::update() {
  if (configChanged && env != nullptr && env->audioEnv != nullptr)
    env->audioEnv->latency.store(inputLatency, std::memory_order_relaxed);
}

} // namespace qel
