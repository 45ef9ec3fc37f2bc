#include "Audio/Processes/CModMeter.h"

#include <atomic>
#include <cmath>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CDCDAWContext.h"
#include "Core/CRealtimeThread.h"
#include "Core/CString.h"

namespace qel {

namespace {

// Floor of the mean squares in the difference ratio, so that silence on both inputs gives 1.
constexpr double kRatioFloor = 1e-15;

} // namespace

// --- statistics base

double CModStatsModule::usableRate(double rate, double sampleRate) {
  return rate > 0.0 && rate <= sampleRate ? rate : kDefaultRate;
}

int32_t CModStatsModule::recordFrameLength(double sampleRate, double rate) {
  int32_t n = roundLimited(sampleRate / usableRate(rate, sampleRate), 0.0, double(1 << 30));
  if (n % 2 != 0)
    ++n;
  return n < kMinFrameLength ? kMinFrameLength : n;
}

void CModStatsModule::init() {
  CAudioEnv const* audioEnv = owner->env != nullptr ? owner->env->audioEnv : nullptr;
  CString const& fps = owner->definition->getStringAttribute(CString("fps"));
  if (fps.isEmpty()) {
    frameRate = audioEnv != nullptr ? audioEnv->vizRate : kDefaultRate;
    isOwnRate = false;
  } else {
    bool valid = false;
    double const rate = fps.getDouble(kDefaultRate, &valid);
    frameRate = valid ? rate : kDefaultRate;
    isOwnRate = true;
  }
  // A recycled module comes from this terminal and already names its visualisation; on the audio
  // thread the look-up may have to wait for a later frame (see submit).
  findViz();
  isActive = false;
}

void CModStatsModule::findViz() {
  CAudioVizCollector* collector = owner->env != nullptr ? owner->env->vizCollector : nullptr;
  if (viz == nullptr && collector != nullptr && owner->name != nullptr)
    viz = collector->getViz(*owner->name);
}

void CModStatsModule::clear() {
  if (!isActive)
    return;
  frameLength = recordFrameLength(sampleRate, frameRate);
  frameLeft = frameLength;
  time = owner->env != nullptr && owner->env->audioEnv != nullptr ? owner->env->audioEnv->time : 0.0;
  resetStats();
}

void CModStatsModule::restart() {
  if (!isActive)
    return;
  if (!isOwnRate && owner->env != nullptr && owner->env->audioEnv != nullptr)
    frameRate = owner->env->audioEnv->vizRate;
  clear();
}

void CModStatsModule::restartUnused() {
  if (!isActive)
    return;
  if (!isOwnRate && owner->env != nullptr && owner->env->audioEnv != nullptr &&
      owner->env->audioEnv->vizRate != frameRate) {
    restart();
    return;
  }
  frameLength = recordFrameLength(sampleRate, frameRate);
  frameLeft = frameLength;
  time = owner->env != nullptr && owner->env->audioEnv != nullptr ? owner->env->audioEnv->time : 0.0;
}

void CModStatsModule::processChunk() {
  if (!isActive)
    return;
  pieceOffset = 0;
  int32_t remaining = sampleCount;
  while (remaining > 0) {
    if (remaining < frameLeft) {
      pieceLength = remaining;
      frameLeft -= remaining;
      time += remaining / sampleRate;
      processStats();
      return;
    }
    pieceLength = frameLeft;
    time += pieceLength / sampleRate;
    processStats();
    submit(closeFrame());
    remaining -= pieceLength;
    pieceOffset += pieceLength;
  }
}

CAudioVizData* CModStatsModule::closeFrame() {
  CAudioVizData* record = createVizData();
  if (record != nullptr) {
    record->channel = channel == -1 ? 0 : channel;
    record->group = group;
    record->band = elementIndex;
    // The middle of the frame that just ended.
    record->time = time - frameLength * 0.5 / sampleRate;
  }
  if (!isOwnRate && owner->env != nullptr && owner->env->audioEnv != nullptr) {
    frameRate = owner->env->audioEnv->vizRate;
    frameLength = recordFrameLength(sampleRate, frameRate);
  }
  frameLeft = frameLength;
  return record;
}

void CModStatsModule::submit(CAudioVizData* record) {
  if (record == nullptr)
    return;
  if (viz == nullptr)
    findViz();
  if (viz != nullptr)
    viz->collector->submitVizData(viz, record);
  else
    delete record;
}

// --- meter

CObject* CModMeterDef::create() {
  // The first listener switches a meter on inside `process`, which then works out its
  // coefficients: that maths runs once here, where the instance is built, so that its code is
  // mapped and its library call bound before the audio thread first needs them (there, either is
  // a page fault, and binding runs the dynamic linker).
  static std::atomic<bool> s_isMathsBound{false};
  if (!s_isMathsBound.exchange(true, std::memory_order_relaxed)) {
    static volatile double s_coefficient = 0.0;
    s_coefficient = CDSPModMeter::coefficient(0.15, 48000.0);
    (void)s_coefficient;
  }
  return new CModMeterDef();
}

CModMeterModule::~CModMeterModule() { meter.releaseRing(); }

void CModMeterModule::regParam0() {
  for (int i = 0; i < kParamCount; ++i)
    registerParam(i, params[i]);
}

void CModMeterModule::init() {
  CModStatsModule::init();
  CObject const* def = owner->definition;
  meter.isDifference = def->getBoolAttribute(CString("is-diff"));
  meter.isCompression = def->getBoolAttribute(CString("is-compression"));
  meter.isInverted = def->getBoolAttribute(CString("is-inverted"));
}

void CModMeterModule::update() {
  bool restart = isFullUpdate;
  for (int index : {kPeakTime, kRmsTime, kBiasTime, kUseBias, kRelease, kRmsTime2, kRelease2, kUseTime2})
    restart = restart || params[index].changed;
  if (restart) {
    CAudioBlock const** found = nullptr;
    owner->findBlockPtrs(&found, inputs, 1, 1);
    if (found == nullptr)
      found = inputCount >= 2 ? inputs[1] : inputs[0];
    secondInput = found;
    isActive = true;
    outputCount = 0;
    clear();
  }
  // A module is new or recycled at a full update: its gains are read even when they are not
  // allocated, so that a recycled module does not keep the gains of its former life.
  if (isFullUpdate || params[kGain].changed)
    meter.gain = readParam(params[kGain], 1.0);
  if (isFullUpdate || params[kPeakGain].changed)
    meter.peakGain = readParam(params[kPeakGain], 1.0);
}

void CModMeterModule::resetStats() {
  int32_t analysisFrame = 1;
  if (!CDSPModMeter::frameLengthFor(sampleRate, usableRate(frameRate, sampleRate), analysisFrame) || analysisFrame < 1)
    analysisFrame = 1;
  double const peakTime = readParam(params[kPeakTime], 1.0);
  int32_t const window = roundLimited(sampleRate * peakTime / analysisFrame, 1.0, kMaxWindow);
  bool const useTime2 = readParam(params[kUseTime2], 0.0) >= 0.5;
  meter.frameLength = analysisFrame;
  meter.windowLength = window;
  meter.rmsTime = useTime2 ? readParam(params[kRmsTime2], 0.15) : readParam(params[kRmsTime], 0.15);
  meter.releaseTime = useTime2 ? readParam(params[kRelease2], 0.0) : readParam(params[kRelease], 0.0);
  meter.biasTime = readParam(params[kBiasTime], 1.0);
  meter.useBias = readParam(params[kUseBias], 0.0) >= 0.5;
  // A refused ring is asked for again at the terminal's next chunk (CModMeter::update).
  if (!meter.reset(*blockManager, sampleRate)) {
    owner->updateAgain = true;
    owner->eventsPending = true;
  }
}

void CModMeterModule::processStats() {
  double const* x = (*inputs[0])->data + pieceOffset;
  double const* y = (*secondInput)->data + pieceOffset;
  (meter.*meter.analyser)(x, y, pieceLength);
}

void CModMeterModule::analyseSpan(CModMeterModule* const* m, int count, int32_t pos, int32_t len) {
  if (count == 1) {
    CDSPModMeter& meter = m[0]->meter;
    (meter.*meter.analyser)(m[0]->chunkX + pos, m[0]->chunkY + pos, len);
  } else if (count == 2) {
    CDSPModMeter::analysePair(m[0]->meter, m[1]->meter, m[0]->chunkX + pos, m[0]->chunkY + pos, m[1]->chunkX + pos,
                              m[1]->chunkY + pos, len);
  } else {
    CDSPModMeter* const meters[4] = {&m[0]->meter, &m[1]->meter, &m[2]->meter, &m[3]->meter};
    double const* const x[4] = {m[0]->chunkX + pos, m[1]->chunkX + pos, m[2]->chunkX + pos, m[3]->chunkX + pos};
    double const* const y[4] = {m[0]->chunkY + pos, m[1]->chunkY + pos, m[2]->chunkY + pos, m[3]->chunkY + pos};
    CDSPModMeter::analyseTwoPairs(meters, x, y, len);
  }
}

void CModMeterModule::analyseTogether(CModMeterModule* const* m, int count, CAudioVizData* (*held)[kMaxHeldRecords],
                                      int* heldCount) {
  int32_t const n = m[0]->sampleCount;
  // Most chunks end no frame (frames are 1600 samples at 48 kHz and 30 per second): one step over
  // the chunk, and each module's time and frame move on as in the loop below.
  bool frameEnds = false;
  for (int k = 0; k < count; ++k)
    frameEnds = frameEnds || m[k]->frameLeft <= n;
  if (!frameEnds) {
    analyseSpan(m, count, 0, n);
    for (int k = 0; k < count; ++k) {
      CModMeterModule& module = *m[k];
      module.pieceOffset = 0;
      module.pieceLength = n;
      module.frameLeft -= n;
      module.time += n / module.sampleRate;
    }
    return;
  }
  // Where each module's current piece began.
  int32_t start[4] = {0, 0, 0, 0};
  int32_t pos = 0;
  while (pos < n) {
    // Up to the nearest frame end, or the chunk's end.
    int32_t stop = n;
    for (int k = 0; k < count; ++k) {
      if (start[k] + m[k]->frameLeft < stop)
        stop = start[k] + m[k]->frameLeft;
    }
    analyseSpan(m, count, pos, stop - pos);
    for (int k = 0; k < count; ++k) {
      CModMeterModule& module = *m[k];
      if (start[k] + module.frameLeft == stop) {
        module.pieceOffset = start[k];
        module.pieceLength = module.frameLeft;
        module.time += module.pieceLength / module.sampleRate;
        CAudioVizData* record = module.closeFrame();
        if (record != nullptr)
          held[k][heldCount[k]++] = record;
        start[k] = stop;
      } else if (stop == n) {
        module.pieceOffset = start[k];
        module.pieceLength = n - start[k];
        module.frameLeft -= module.pieceLength;
        module.time += module.pieceLength / module.sampleRate;
      }
    }
    pos = stop;
  }
}

// --- meter process

namespace {

// Modules of the meters that run in one call, at most; more run in further batches.
constexpr int kBatch = 32;

// The active modules of meters in one batch, two by two where they pair, and the records they
// hold until the batch is run.
struct CMeterBatch {
  CModMeterModule* modules[kBatch];
  int count = 0;
  // Each entry starts a unit of one module or of two that pair.
  int unitStart[kBatch];
  int unitSize[kBatch];
  int units = 0;
  CAudioVizData* held[kBatch][CModMeterModule::kMaxHeldRecords];
  int heldCount[kBatch];

  void add(CModMeterModule* a, CModMeterModule* b) {
    if (count + 2 > kBatch)
      run();
    unitStart[units] = count;
    unitSize[units++] = b != nullptr ? 2 : 1;
    modules[count++] = a;
    if (b != nullptr)
      modules[count++] = b;
  }

  // Two pairs with one sample count go through one loop; the records reach the visualisation in
  // the order of the modules.
  void run() {
    for (int k = 0; k < count; ++k)
      heldCount[k] = 0;
    int waitingPair = -1;
    for (int u = 0; u < units; ++u) {
      int const first = unitStart[u];
      if (unitSize[u] == 1) {
        CModMeterModule::analyseTogether(modules + first, 1, held + first, heldCount + first);
        continue;
      }
      if (waitingPair < 0) {
        waitingPair = first;
        continue;
      }
      if (modules[waitingPair]->sampleCount != modules[first]->sampleCount) {
        CModMeterModule::analyseTogether(modules + waitingPair, 2, held + waitingPair, heldCount + waitingPair);
        waitingPair = first;
        continue;
      }
      if (first == waitingPair + 2) {
        // The pairs lie side by side: their records go straight to their places.
        CModMeterModule::analyseTogether(modules + waitingPair, 4, held + waitingPair, heldCount + waitingPair);
        waitingPair = -1;
        continue;
      }
      CModMeterModule* four[4] = {modules[waitingPair], modules[waitingPair + 1], modules[first], modules[first + 1]};
      CAudioVizData* records[4][CModMeterModule::kMaxHeldRecords];
      int counts[4] = {0, 0, 0, 0};
      CModMeterModule::analyseTogether(four, 4, records, counts);
      int const at[4] = {waitingPair, waitingPair + 1, first, first + 1};
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < counts[k]; ++i)
          held[at[k]][i] = records[k][i];
        heldCount[at[k]] = counts[k];
      }
      waitingPair = -1;
    }
    if (waitingPair >= 0)
      CModMeterModule::analyseTogether(modules + waitingPair, 2, held + waitingPair, heldCount + waitingPair);
    for (int k = 0; k < count; ++k) {
      for (int i = 0; i < heldCount[k]; ++i)
        modules[k]->submit(held[k][i]);
    }
    count = 0;
    units = 0;
  }
};

} // namespace

// A meter may be made on the audio thread (a link to it switched on): it must come from the pooled
// allocator's size classes, not from the system heap.
static_assert(sizeof(CModMeter) <= CMemoryBlockPoolAllocator::kLargestPooled, "a meter must stay a pooled block");

void CModMeter::update() {
  CAudioProcessTerminal<CModMeterModule>::update();
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    auto* module = static_cast<CModMeterModule*>(moduleSlots[i].module.get());
    if (module->isActive && module->meter.ring == nullptr)
      module->resetStats();
  }
  planValid = false;
}

void CModMeter::clear() {
  CAudioProcessTerminal<CModMeterModule>::clear();
  planValid = false;
}

void CModMeter::setIdle(bool toIdle) {
  if (toIdle == idle)
    return;
  CAudioProcessTerminal<CModMeterModule>::setIdle(toIdle);
  // Going idle, the meter's memory is still warm from its last chunk: the modules reset their
  // statistics there, and waking only starts their frames.
  for (int i = 0; i < moduleSlots.getCount(); ++i) {
    auto* module = static_cast<CModMeterModule*>(moduleSlots[i].module.get());
    if (idle)
      module->restart();
    else
      module->restartUnused();
  }
  planValid = false;
}

void CModMeter::prepareWake() {
  for (int i = 0; i < moduleSlots.getCount(); ++i)
    static_cast<CModMeterModule*>(moduleSlots[i].module.get())->restartUnused();
}

void CModMeter::plan() {
  planValid = true;
  planFits = false;
  plannedCount = 0;
  plannedPairs = 0;
  CModMeterModule* paired[kMaxPlanned];
  CModMeterModule* single[kMaxPlanned];
  int pairedCount = 0;
  int singleCount = 0;
  CModMeterModule* waiting = nullptr;
  for (CAudioModule* const* m = processSeqCount > 0 ? processSeq.data() : nullptr; m != nullptr && *m != nullptr; ++m) {
    auto* module = static_cast<CModMeterModule*>(*m);
    if (!module->isActive)
      continue;
    if (pairedCount + singleCount + (waiting != nullptr ? 1 : 0) == kMaxPlanned)
      return;
    if (waiting == nullptr) {
      waiting = module;
    } else if (CDSPModMeter::canPair(waiting->meter, module->meter)) {
      paired[pairedCount++] = waiting;
      paired[pairedCount++] = module;
      waiting = nullptr;
    } else {
      single[singleCount++] = waiting;
      waiting = module;
    }
  }
  if (waiting != nullptr)
    single[singleCount++] = waiting;
  for (int i = 0; i < pairedCount; ++i)
    planned[i] = paired[i];
  for (int i = 0; i < singleCount; ++i)
    planned[pairedCount + i] = single[i];
  plannedPairs = int8_t(pairedCount);
  plannedCount = int8_t(pairedCount + singleCount);
  planFits = true;
}

bool CModMeter::analyseWithoutFrameEnds(CModMeter* const* meters, int count) {
  CModMeterModule* paired[kBatch];
  CModMeterModule* single[kBatch];
  int pairedCount = 0;
  int singleCount = 0;
  int32_t const n = count > 0 ? meters[0]->sampleCount : 0;
  if (n > CModMeterModule::kMaxPairChunk)
    return false;
  for (int t = 0; t < count; ++t) {
    CModMeter& meter = *meters[t];
    if (!meter.planValid)
      meter.plan();
    int const lined = meter.plannedCount;
    if (!meter.planFits || (lined > 0 && meter.sampleCount != n) || pairedCount + singleCount + lined > kBatch)
      return false;
    // A waiting meter's modules read their inputs when it finished its chunk.
    bool const read = !meter.waitsForChunkEnd;
    for (int i = 0; i < lined; ++i) {
      CModMeterModule* module = meter.planned[i];
      if (module->frameLeft <= n)
        return false;
      module->sampleCount = n;
      if (read) {
        module->chunkX = (*module->inputs[0])->data;
        module->chunkY = (*module->secondInput)->data;
      }
      if (i < meter.plannedPairs)
        paired[pairedCount++] = module;
      else
        single[singleCount++] = module;
    }
  }
  int k = 0;
  for (; k + 4 <= pairedCount; k += 4)
    CModMeterModule::analyseSpan(paired + k, 4, 0, n);
  if (k < pairedCount)
    CModMeterModule::analyseSpan(paired + k, 2, 0, n);
  for (int i = 0; i < singleCount; ++i)
    CModMeterModule::analyseSpan(single + i, 1, 0, n);
  // The modules of an instance share a rate: the step of their clocks is divided out once.
  double rate = 0.0;
  double step = 0.0;
  for (int i = 0; i < pairedCount + singleCount; ++i) {
    CModMeterModule& module = i < pairedCount ? *paired[i] : *single[i - pairedCount];
    module.pieceOffset = 0;
    module.pieceLength = n;
    module.frameLeft -= n;
    if (module.sampleRate != rate) {
      rate = module.sampleRate;
      step = n / rate;
    }
    module.time += step;
  }
  return true;
}

void CModMeter::analyseMeters(CModMeter* const* meters, int count) {
  if (analyseWithoutFrameEnds(meters, count))
    return;
  CMeterBatch batch;
  for (int t = 0; t < count; ++t) {
    CModMeter& meter = *meters[t];
    if (meter.processSeqCount <= 0)
      continue;
    int32_t const n = meter.sampleCount;
    bool const pairs = n <= CModMeterModule::kMaxPairChunk;
    bool const read = !meter.waitsForChunkEnd;
    CModMeterModule* waiting = nullptr;
    for (CAudioModule* const* m = meter.processSeq.data(); *m != nullptr; ++m) {
      auto* module = static_cast<CModMeterModule*>(*m);
      module->sampleCount = n;
      if (!module->isActive)
        continue;
      if (!pairs) {
        // Longer chunks than the batch holds records for: each module on its own, in order.
        batch.run();
        module->processChunk();
        continue;
      }
      if (read) {
        module->chunkX = (*module->inputs[0])->data;
        module->chunkY = (*module->secondInput)->data;
      }
      if (waiting == nullptr) {
        waiting = module;
      } else if (CDSPModMeter::canPair(waiting->meter, module->meter)) {
        batch.add(waiting, module);
        waiting = nullptr;
      } else {
        batch.add(waiting, nullptr);
        waiting = module;
      }
    }
    if (waiting != nullptr)
      batch.add(waiting, nullptr);
  }
  batch.run();
}

void CModMeter::releaseChunk() {
  for (int i = 0; i < heldBlockCount; ++i)
    CDSPBlockManager::release(heldBlocks[i]);
  heldBlockCount = 0;
  waitsForChunkEnd = false;
}

CModMeter::~CModMeter() {
  if (!waitsForChunkEnd)
    return;
  CModMeter* self = this;
  analyseMeters(&self, 1);
  releaseChunk();
  if (context == nullptr)
    return;
  int32_t& n = context->chunkEndMeterCount;
  for (int i = 0; i < n; ++i) {
    if (context->chunkEndMeters[i] != this)
      continue;
    for (int j = i + 1; j < n; ++j)
      context->chunkEndMeters[j - 1] = context->chunkEndMeters[j];
    --n;
    break;
  }
}

void CModMeter::process() {
  if (!acquireInputData())
    return;
  if (!planValid)
    plan();
  CDCDAWContext* const c = context;
  if (c != nullptr && c->metersAtChunkEnd && !waitsForChunkEnd && downlinkCount == 0 && outputRecordCount == 0 &&
      xfadeSlots.getCount() == 0 && planFits && plannedCount > 0 && sampleCount <= CModMeterModule::kMaxPairChunk &&
      c->chunkEndMeterCount < CDCDAWContext::kMaxChunkEndMeters) {
    int const count = plannedCount;
    for (int i = 0; i < count; ++i) {
      CModMeterModule& module = *planned[i];
      module.chunkX = (*module.inputs[0])->data;
      module.chunkY = (*module.secondInput)->data;
    }
    c->chunkEndMeters[c->chunkEndMeterCount++] = this;
    waitsForChunkEnd = true;
    // Nothing to deliver (no downlinks, outputs or crossfades): the input's references are the
    // meter's until the chunk ends, and closing the input is giving them back then.
    int held = 0;
    if (takeInputReferences(heldBlocks, kMaxHeldBlocks, held)) {
      heldBlockCount = int8_t(held);
      return;
    }
    for (int i = 0; i < count; ++i) {
      CModMeterModule const& module = *planned[i];
      CDSPBlockManager::addRef(module.chunkX, 1);
      CDSPBlockManager::addRef(module.chunkY, 1);
      heldBlocks[2 * i] = module.chunkX;
      heldBlocks[2 * i + 1] = module.chunkY;
    }
    heldBlockCount = int8_t(2 * count);
  } else {
    CModMeter* self = this;
    analyseMeters(&self, 1);
  }
  for (int i = 0; i < xfadeSlots.getCount(); ++i)
    processCrossfade(*xfadeSlots[i]);
  deliverOutputs();
  closeInputData();
}

void CModMeter::finishChunk(CDCDAWContext& context) {
  int const n = context.chunkEndMeterCount;
  CDSPWarmRanges& warm = context.chunkEndWarm;
  if (n == 0) {
    warm.count = 0;
    return;
  }
  // The meters' loops fetch the ranges while they wait on their smoothers.
  CDSPWarmRanges* const fetch = warm.count > 0 ? &warm : nullptr;
  for (int i = 0; fetch != nullptr && i < n; ++i) {
    CModMeter const& meter = *context.chunkEndMeters[i];
    for (int k = 0; k < meter.plannedCount; ++k)
      meter.planned[k]->meter.warm = fetch;
  }
  analyseMeters(context.chunkEndMeters, n);
  for (int i = 0; fetch != nullptr && i < n; ++i) {
    CModMeter const& meter = *context.chunkEndMeters[i];
    for (int k = 0; k < meter.plannedCount; ++k)
      meter.planned[k]->meter.warm = nullptr;
  }
  warm.count = 0;
  for (int i = 0; i < n; ++i)
    context.chunkEndMeters[i]->releaseChunk();
  context.chunkEndMeterCount = 0;
}

CAudioVizData* CModMeterModule::createVizData() {
  // Without memory the frame goes without a record rather than throwing on the audio thread;
  // there the record comes from the pool's free list or the reserve kept for the records
  // (`CAudioVizCollector::reserveRecords`), never from the system heap.
  void* block = isRealtimeThread() ? CMemoryBlockPoolAllocator::tryAllocmemWithoutHeap(sizeof(CAudioVizDataMeter))
                                   : CMemoryBlockPoolAllocator::tryAllocmem(sizeof(CAudioVizDataMeter));
  if (block == nullptr)
    return nullptr;
  auto* record = ::new (block) CAudioVizDataMeter;
  double const g = meter.gain;
  double const p = meter.peakGain;
  double level = 0.0;
  double peak = 0.0;
  if (meter.isDifference && !meter.useBias) {
    level = std::sqrt((meter.A + kRatioFloor) / (meter.B + kRatioFloor)) * g;
    peak = level * p;
  } else if (meter.isDifference || meter.isCompression) {
    level = std::sqrt(meter.C) * g;
    peak = std::sqrt(meter.F < meter.H ? meter.F : meter.H) * g * p;
  } else {
    level = std::sqrt(meter.C) * g;
    peak = std::sqrt(meter.F > meter.H ? meter.F : meter.H) * g * p;
  }
  if (meter.isInverted) {
    level = 1.0 / level;
    peak = 1.0 / peak;
  }
  record->level1 = level;
  record->level2 = peak;
  return record;
}

} // namespace qel
