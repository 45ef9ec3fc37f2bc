/*
 * Builds tables of slot pairs from the parameters and applies one transform to each pair, chunk by
 * chunk. `update` writes a new table either straight into the live one or into the pending one,
 * with a countdown in samples for each slot that changes. `process` runs the live table and moves
 * the countdowns on; a chunk in which one runs out goes to `processSplit`, which runs both tables
 * and joins their outputs. Once the last countdown has ended, the pending table becomes the live
 * one.
 */
#include "Audio/Processes/CModMSCoder.h"

#include <cstring>

#include "Audio/CDCDAWContext.h"

namespace qel {

namespace {

// The value at group 0 (a stored value, else the defaults), 0 when the store holds nothing.
double firstValue(CAudioParamStorage const* store, int group, int element) {
  if (store == nullptr)
    return 0.0;
  // The store is indexed by value, not by element: with an ElementSize of 2, element 3 is read at
  // index 6.
  return store->getElementValue(group, element * store->getInfo().ElementSize, 0.0);
}

} // namespace

void DSP_msenc(double const* left, double const* right, double* mid, double* side, int count) {
  for (int i = 0; i < count; ++i) {
    double const l = left[i];
    double const r = right[i];
    // With l = 1 and r = 0.5, s is 0.25 and mid is 0.75; decoding gives 0.75 + 0.25 = 1 and 0.75 -
    // 0.25 = 0.5 again.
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

void CModMSCoder::clear() {
  CAudioProcessBase::clear();
  // Nothing coded either way is left in the lines to wait for.
  if (switchIn >= 0)
    adoptPending();
}

void CModMSCoder::update() {
  if (configChanged) {
    // The output keeps the input's slot order and channel numbers, so one slot index serves both
    // sides. Latency is copied unchanged because the transforms work sample by sample and add
    // none.
    outputSampleRate = inputSampleRate;
    int const n = mainPort->channelCount;
    for (int i = 0; i < n; ++i) {
      outputLayout[i].channel = mainPort->slots[i].channel;
      outputLayout[i].group = mainPort->slots[i].group;
      outputLayout[i].latency = mainPort->slots[i].latency;
    }
    outputChannelCount = n;
    configureDownlinks();
  }
  // Must come before the rebuild: `switchDelay` compares `transform` to tell a decoder from an
  // encoder. An undefined mode counts as 0 and encodes; 0.4 rounds to 0 as well, while 0.5 rounds
  // to 1 and decodes.
  if (modeChanged) {
    double const mode = modeParam != nullptr && modeParam->isDefined() ? modeParam->getElementValue(0, 0, 0.0) : 0.0;
    transform = roundHalfAwayToInt32(mode) == 0 ? &DSP_msenc : &DSP_msdec;
  }
  // A new mode cannot wait, since `processSplit` runs both tables through the single `transform`.
  // Nor can a new configuration, because the tables hold slot indexes of the port as it was.
  if (pairsChanged || bypassChanged || configChanged || modeChanged)
    rebuildPairs(configChanged || modeChanged || CDCDAWContext::takesChangesAtOnce(context));
}

void CModMSCoder::rebuildPairs(bool atOnce) {
  if (atOnce) {
    // Also drops a table still waiting; nothing is lost, as the new one is built from the current
    // parameters.
    switchIn = -1;
    buildTable(pairs, pairCount, passThrough, passThroughCount);
    return;
  }
  // A change that arrives while the last one is still on its way takes the last one's table as
  // its starting point.
  if (switchIn >= 0)
    adoptPending();
  buildTable(pendingPairs, pendingPairCount, pendingPassThrough, pendingPassThroughCount);
  switchIn = switchDelay();
  // A wait of 0 means that no slot changes or that no changed slot has to wait, so no chunk needs
  // splitting.
  if (switchIn == 0)
    adoptPending();
}

// Leaves `slotSwitchIn` as it is: the countdowns are read only while `switchIn` is 0 or more.
void CModMSCoder::adoptPending() {
  for (int k = 0; k < pendingPairCount; ++k)
    pairs[k] = pendingPairs[k];
  pairCount = pendingPairCount;
  for (int k = 0; k < pendingPassThroughCount; ++k)
    passThrough[k] = pendingPassThrough[k];
  passThroughCount = pendingPassThroughCount;
  switchIn = -1;
}

int32_t CModMSCoder::switchDelay() {
  // Each slot's partner and role in a table: -1 none, else partner * 2 + (1 when second).
  int const n = mainPort->channelCount;
  int before[kMaxSlots];
  int after[kMaxSlots];
  for (int i = 0; i < kMaxSlots; ++i)
    before[i] = after[i] = -1;
  for (int k = 0; k < pairCount; ++k) {
    // Slots 0 and 3 as a pair give before[0] = 6 and before[3] = 1. The pair number is left out,
    // so renumbering a pair without changing its members is no change and causes no wait.
    before[pairs[k].first] = pairs[k].second * 2;
    before[pairs[k].second] = pairs[k].first * 2 + 1;
  }
  for (int k = 0; k < pendingPairCount; ++k) {
    after[pendingPairs[k].first] = pendingPairs[k].second * 2;
    after[pendingPairs[k].second] = pendingPairs[k].first * 2 + 1;
  }
  auto delayOf = [this](int slot) {
    int const c = mainPort->slots[slot].channel;
    return context != nullptr && c >= 0 && c < CDCDAWContext::kMaxChannels ? context->channelDelays[c] : 0;
  };
  int32_t longest = 0;
  for (int i = 0; i < n; ++i) {
    if (before[i] != after[i] && delayOf(i) > longest)
      longest = delayOf(i);
  }
  // A decoder switches every channel when the first newly coded sample of the slowest one comes
  // out. An encoder holds back the new treatment of each changed channel by the difference between
  // that delay and the channel's own, so that every newly coded sample of a pair leaves the lines
  // at the same time, and the decoder never meets one channel coded the new way with its partner
  // coded the old way.
  bool const encoder = transform != &DSP_msdec;
  int32_t last = 0;
  for (int i = 0; i < kMaxSlots; ++i) {
    // A slot treated alike in both tables stays at -1 and keeps the old table's output through a
    // split.
    slotSwitchIn[i] = -1;
    if (i >= n || before[i] == after[i])
      continue;
    // With delays of 100 and 40 samples on two changed slots, a decoder waits 100 on both, while
    // an encoder waits 0 on the first and 60 on the second. The return value is then 100 or 60.
    slotSwitchIn[i] = encoder ? longest - delayOf(i) : longest;
    if (slotSwitchIn[i] > last)
      last = slotSwitchIn[i];
  }
  return last;
}

void CModMSCoder::buildTable(CPair* table, int32_t& count, int32_t* pass, int32_t& passCount) const {
  count = 0;
  passCount = 0;
  int const n = mainPort->channelCount;
  double bypass = 0.0;
  if (bypassParam != nullptr && bypassParam->isDefined()) {
    CAudioParamStorageInfo const& info = bypassParam->getInfo();
    bypass = firstValue(bypassParam, info.IsSingleGroup ? 0 : groupIndex, info.IsSingleElement ? 0 : elementIndex);
  }
  // Bypass is just a table without pairs, so switching it on or off goes through the same delayed
  // switch as a change of pairs.
  if (bypass >= 0.5) {
    for (int i = 0; i < n; ++i)
      pass[passCount++] = i;
    return;
  }
  bool paired[kMaxSlots] = {};
  bool const hasPairs = pairsParam != nullptr && pairsParam->isDefined() && pairsParam->getGroupCount() > 0;
  int const elements = hasPairs ? pairsParam->getElementCount(0) / pairsParam->getInfo().ElementSize : 0;
  // If slots 0 to 4 have pair numbers 1, 2, 1, 0, 1, then slots 0 and 2 form a pair. Slot 1 has no
  // partner, slot 3 has no number and slot 4 comes third, so all three end up in the pass-through
  // list.
  for (int i = 0; i < n; ++i) {
    int const c = mainPort->slots[i].channel;
    if (c < 0 || c >= elements)
      continue;
    // Widened before the subtraction, as the lowest 32-bit value minus 1 would overflow. A stored
    // 0 or less becomes negative and is skipped.
    long long const p = (long long)roundHalfAwayToInt32(firstValue(pairsParam, 0, c)) - 1;
    if (p < 0)
      continue;
    int found = -1;
    for (int k = 0; k < count; ++k) {
      if (table[k].pair == p) {
        found = k;
        break;
      }
    }
    if (found < 0) {
      CPair& rec = table[count++];
      rec = CPair();
      rec.pair = int32_t(p);
      rec.first = i;
    } else if (table[found].second < 0) {
      CPair& rec = table[found];
      rec.second = i;
      // Both slots are marked only once the pair is complete, so that a lone first slot still
      // passes through.
      paired[rec.first] = true;
      paired[i] = true;
    }
  }
  // Closes the gaps left by incomplete pairs in place; `kept` never runs ahead of `k`, so no
  // record is overwritten before it is read.
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    if (table[k].second < 0)
      continue;
    CPair& rec = table[kept++];
    rec = table[k];
    // Holds the address of the port's entry, not the block it points to now, so the record follows
    // the entry from chunk to chunk.
    rec.firstData = &mainPort->slotData[rec.first];
    rec.secondData = &mainPort->slotData[rec.second];
    rec.firstOut.channel = mainPort->slots[rec.first].channel;
    rec.secondOut.channel = mainPort->slots[rec.second].channel;
  }
  count = kept;
  for (int i = 0; i < n; ++i) {
    if (!paired[i])
      pass[passCount++] = i;
  }
}

// Takes no references itself: the caller must already hold one on the block for each downlink.
void CModMSCoder::publish(double* block, int channel) {
  for (int d = 0; d < downlinkCount; ++d) {
    CAudioProcessPortData* out = downlinkData[d];
    out->byChannel[channel]->data = block;
    out->sampleCount = sampleCount;
  }
}

void CModMSCoder::processSplit() {
  int const n = sampleCount;
  int const slots = mainPort->channelCount;
  dspblk out[kMaxSlots] = {};
  dspblk fresh[kMaxSlots] = {};
  bool whole = true;
  for (int i = 0; i < slots; ++i) {
    // The size is in bytes, 8 per sample, and covers at least one sample so that an empty chunk
    // does not ask for a block of size 0.
    out[i] = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
    fresh[i] = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
    whole = whole && out[i] != nullptr && fresh[i] != nullptr;
  }
  if (!whole) {
    // Without every block of the split the chunk is silent; the switch goes on where it would.
    for (int i = 0; i < slots; ++i) {
      if (out[i] != nullptr)
        CDSPBlockManager::release(out[i]);
      if (fresh[i] != nullptr)
        CDSPBlockManager::release(fresh[i]);
      out[i] = blockManager->silence();
      fresh[i] = nullptr;
    }
  }
  // A slot is either in the pass list or in one pair of a table, so a run fills every slot's block
  // completely.
  auto run = [&](dspblk* to, CPair const* table, int count, int32_t const* pass, int passCount) {
    for (int k = 0; k < passCount; ++k)
      std::memcpy(to[pass[k]], mainPort->slotData[pass[k]]->data, size_t(n) * sizeof(double));
    for (int k = 0; k < count; ++k) {
      CPair const& rec = table[k];
      transform((*rec.firstData)->data, (*rec.secondData)->data, to[rec.first], to[rec.second], n);
    }
  };
  if (whole) {
    run(out, pairs, pairCount, passThrough, passThroughCount);
    run(fresh, pendingPairs, pendingPairCount, pendingPassThrough, pendingPassThroughCount);
  }
  for (int i = 0; i < slots; ++i) {
    if (whole) {
      // With a countdown of 60 in a chunk of 512, samples 0 to 59 stay from the old table and 60
      // to 511 come from the new one. A slot not due in this chunk gets `n`, which copies nothing.
      int const at = slotSwitchIn[i] >= 0 && slotSwitchIn[i] < n ? slotSwitchIn[i] : n;
      std::memcpy(out[i] + at, fresh[i] + at, size_t(n - at) * sizeof(double));
      CDSPBlockManager::release(fresh[i]);
    }
    // A slot that has switched rests at 0, not -1, so that later chunks take it wholly from the
    // new table while other slots still wait.
    if (slotSwitchIn[i] >= 0)
      slotSwitchIn[i] = slotSwitchIn[i] > n ? slotSwitchIn[i] - n : 0;
  }
  // Only after both runs, which need the old table intact, and before the output records are
  // filled, so that these belong to the table now live.
  if (switchIn < n)
    adoptPending();
  else
    switchIn -= n;
  int const D = downlinkCount;
  for (int i = 0; i < slots; ++i) {
    if (D == 0)
      CDSPBlockManager::release(out[i]);
    else if (D > 1)
      CDSPBlockManager::addRef(out[i], extraDownlinkRefs);
    if (D > 0)
      publish(out[i], mainPort->slots[i].channel);
  }
  for (int k = 0; k < pairCount; ++k) {
    pairs[k].firstOut.data = out[pairs[k].first];
    pairs[k].secondOut.data = out[pairs[k].second];
  }
}

void CModMSCoder::process() {
  if (passOnSteady())
    return;
  if (!acquireInputData())
    return;
  int const n = sampleCount;
  // A wait of 100 with chunks of 64 leaves the first chunk on the old table and 36 on the counter;
  // the next chunk is split at sample 36.
  if (switchIn >= 0) {
    bool split = switchIn < n;
    for (int i = 0; i < mainPort->channelCount && !split; ++i)
      split = slotSwitchIn[i] >= 0 && slotSwitchIn[i] < n;
    if (split) {
      processSplit();
      closeInputData();
      return;
    }
    switchIn -= n;
    for (int i = 0; i < kMaxSlots; ++i) {
      if (slotSwitchIn[i] >= 0)
        slotSwitchIn[i] -= n;
    }
  }
  int const D = downlinkCount;
  // A channel passed through hands on the reference its record holds (the record is emptied, so
  // closing the input gives nothing back for it).
  for (int k = 0; k < passThroughCount; ++k) {
    int const slot = passThrough[k];
    auto* record = const_cast<CAudioBlock*>(mainPort->slotData[slot]);
    dspblk block = record->data;
    // One reference per downlink: the record's own serves the first. With no downlink the record
    // keeps it, and closing the input gives it back.
    if (D > 1)
      CDSPBlockManager::addRef(block, D - 1);
    if (D > 0)
      record->data = nullptr;
    publish(block, mainPort->slots[slot].channel);
  }
  // The records emptied above are not missed here, since no slot is both passed through and
  // paired.
  for (int k = 0; k < pairCount; ++k) {
    CPair& rec = pairs[k];
    dspblk a = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
    dspblk b = blockManager->tryAlloc((n > 0 ? n : 1) * 8);
    if (a != nullptr && b != nullptr) {
      transform((*rec.firstData)->data, (*rec.secondData)->data, a, b, n);
    } else {
      // The pair is silent for the chunk.
      if (a != nullptr)
        CDSPBlockManager::release(a);
      if (b != nullptr)
        CDSPBlockManager::release(b);
      a = blockManager->silence();
      b = blockManager->silence();
    }
    rec.firstOut.data = a;
    rec.secondOut.data = b;
    for (dspblk block : {a, b}) {
      if (D == 0)
        CDSPBlockManager::release(block);
      else if (D > 1)
        CDSPBlockManager::addRef(block, extraDownlinkRefs);
    }
    if (D > 0) {
      // The first output goes out under the first slot's channel number, so mid replaces left and
      // side replaces right.
      publish(a, rec.firstOut.channel);
      publish(b, rec.secondOut.channel);
    }
  }
  closeInputData();
  // Off, with no table waiting: every channel passes through, as it will until something changes.
  if (!wasPassOnOffered() && switchIn < 0) {
    CPassOn on[kMaxPassOnPairs];
    int const count = passThroughCount;
    bool const passes = pairCount == 0 && D >= 1 && D <= kMaxPassOnDownlinks && count * D <= kMaxPassOnPairs;
    for (int d = 0; passes && d < D; ++d) {
      for (int k = 0; k < count; ++k) {
        int const slot = passThrough[k];
        // Entries are grouped by downlink: with 3 channels, channel entry 2 of downlink 1 lands at
        // 1 * 3 + 2 = 5. Hence the check that count * D fits the array.
        on[d * count + k].from = const_cast<CAudioBlock*>(mainPort->slotData[slot]);
        on[d * count + k].to = downlinkData[d] != nullptr ? downlinkData[d]->byChannel[mainPort->slots[slot].channel] : nullptr;
      }
    }
    setPassOn(on, passes ? count : 0);
  }
}

} // namespace qel
