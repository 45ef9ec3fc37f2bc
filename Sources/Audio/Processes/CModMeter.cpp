#include "Audio/Processes/CModMeter.h"

#include <cmath>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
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
  // A recycled module comes from this terminal and already names its visualisation.
  CAudioVizCollector* collector = owner->env != nullptr ? owner->env->vizCollector : nullptr;
  if (viz == nullptr && collector != nullptr && owner->name != nullptr)
    viz = collector->getViz(*owner->name);
  isActive = false;
}

void CModStatsModule::clear() {
  if (!isActive)
    return;
  frameLength = recordFrameLength(sampleRate, frameRate);
  frameLeft = frameLength;
  time = owner->env != nullptr && owner->env->audioEnv != nullptr ? owner->env->audioEnv->time : 0.0;
  resetStats();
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
  if (viz != nullptr)
    viz->collector->submitVizData(viz, record);
  else
    delete record;
}

// --- meter

CObject* CModMeterDef::create() { return new CModMeterDef(); }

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
  meter.reset(*blockManager, sampleRate);
}

void CModMeterModule::processStats() {
  double const* x = (*inputs[0])->data + pieceOffset;
  double const* y = (*secondInput)->data + pieceOffset;
  (meter.*meter.analyser)(x, y, pieceLength);
}

void CModMeterModule::processChunkPair(CModMeterModule& a, CModMeterModule& b) {
  int32_t const n = a.sampleCount;
  CModMeterModule* const modules[2] = {&a, &b};
  double const* const x[2] = {a.inputData(0), b.inputData(0)};
  double const* const y[2] = {(*a.secondInput)->data, (*b.secondInput)->data};
  // Where each module's current piece began; b's records wait so that a's come first, as when
  // the two run one after the other.
  int32_t start[2] = {0, 0};
  CAudioVizData* held[kMaxPairChunk / kMinFrameLength + 1];
  int heldCount = 0;
  int32_t pos = 0;
  while (pos < n) {
    // Up to the nearer frame end, or the chunk's end.
    int32_t stop = n;
    for (int k = 0; k < 2; ++k) {
      if (start[k] + modules[k]->frameLeft < stop)
        stop = start[k] + modules[k]->frameLeft;
    }
    CDSPModMeter::analysePair(a.meter, b.meter, x[0] + pos, y[0] + pos, x[1] + pos, y[1] + pos, stop - pos);
    for (int k = 0; k < 2; ++k) {
      CModMeterModule& m = *modules[k];
      if (start[k] + m.frameLeft == stop) {
        m.pieceOffset = start[k];
        m.pieceLength = m.frameLeft;
        m.time += m.pieceLength / m.sampleRate;
        CAudioVizData* record = m.closeFrame();
        if (k == 0)
          m.submit(record);
        else if (record != nullptr)
          held[heldCount++] = record;
        start[k] = stop;
      } else if (stop == n) {
        m.pieceOffset = start[k];
        m.pieceLength = n - start[k];
        m.frameLeft -= m.pieceLength;
        m.time += m.pieceLength / m.sampleRate;
      }
    }
    pos = stop;
  }
  for (int i = 0; i < heldCount; ++i)
    b.submit(held[i]);
}

void CModMeter::process() {
  if (!acquireInputData())
    return;
  if (processSeqCount > 0) {
    CModMeterModule* waiting = nullptr;
    for (CAudioModule* const* m = processSeq.data(); *m != nullptr; ++m) {
      auto* module = static_cast<CModMeterModule*>(*m);
      module->sampleCount = sampleCount;
      if (!module->isActive)
        continue;
      if (waiting == nullptr) {
        waiting = module;
      } else if (sampleCount <= CModMeterModule::kMaxPairChunk && CDSPModMeter::canPair(waiting->meter, module->meter)) {
        CModMeterModule::processChunkPair(*waiting, *module);
        waiting = nullptr;
      } else {
        waiting->processChunk();
        waiting = module;
      }
    }
    if (waiting != nullptr)
      waiting->processChunk();
  }
  for (int i = 0; i < xfadeSlots.getCount(); ++i)
    processCrossfade(*xfadeSlots[i]);
  deliverOutputs();
  closeInputData();
}

CAudioVizData* CModMeterModule::createVizData() {
  // Without memory the frame goes without a record rather than throwing on the audio thread.
  void* block = CMemoryBlockPoolAllocator::allocmem(sizeof(CAudioVizDataMeter));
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
