#include "Audio/CDSPModMeter.h"

#include <cmath>

namespace qel {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Release times below this mean no release.
constexpr double kMinRelease = 0.0001;
// Floor of the ratios in difference mode, so that silence gives 1.
constexpr double kRatioFloor = 1e-15;
// Floor of the bias average in compression mode. After minutes of digital silence the average
// decays to 0 (or is flushed to 0), and the ratio s / D would become 0 / 0 or s / 0 and leave A
// not a number for good; an average this small (-150 dB) only occurs then.
constexpr double kBiasFloor = 1e-15;

} // namespace

double CDSPModMeter::coefficient(double seconds, double sampleRate) {
  double const omega = kTwoPi / sampleRate;
  double const b = 2.0 - std::cos(omega / (seconds * 1.362));
  return (1.0 - b) + std::sqrt(b * b - 1.0);
}

bool CDSPModMeter::frameLengthFor(double sampleRate, double frameRate, int32_t& length) {
  if (!(frameRate > 0.0) || !(frameRate <= sampleRate))
    return false;
  double const exact = sampleRate / frameRate;
  length = int32_t(exact >= 0.0 ? exact + 0.5 : exact - 0.5);
  return true;
}

void CDSPModMeter::reset(CDSPBlockManager& manager, double sampleRate) {
  if (windowLength < 1)
    windowLength = 1;
  if (frameLength < 1)
    frameLength = 1;
  if (isDifference)
    analyser = &CDSPModMeter::analyseDifference;
  else if (isCompression)
    analyser = &CDSPModMeter::analyseCompression;
  else
    analyser = &CDSPModMeter::analyseLevel;
  initialValue = isDifference || isCompression ? 1.0 : 0.0;
  kRms = coefficient(rmsTime, sampleRate);
  kBias = coefficient(biasTime, sampleRate);
  kRelease = releaseTime < kMinRelease ? 1.0 : coefficient(releaseTime, sampleRate);

  A = B = C = D = H = F = initialValue;
  fillValue = initialValue;
  E = initialValue;
  ringSize = windowLength;
  lastIndex = windowLength - 1;
  hold = windowLength;
  writeIndex = windowLength - 1;
  frameLeft = frameLength;
  releaseRing();
  ringBlock = manager.alloc(windowLength * int(sizeof(double)));
  ring = ringBlock;
  for (int i = 0; i < windowLength; ++i)
    ring[i] = fillValue;
}

void CDSPModMeter::releaseRing() {
  if (ringBlock)
    CDSPBlockManager::release(ringBlock);
  ringBlock = nullptr;
  ring = nullptr;
}

template <bool isMax>
void CDSPModMeter::windowStep() {
  double const f = F;
  ring[writeIndex] = f;
  writeIndex = writeIndex == 0 ? lastIndex : writeIndex - 1;
  if (isMax ? f >= E : f <= E) {
    E = f;
    hold = lastIndex;
  } else if (hold > 0) {
    --hold;
  } else {
    // The extreme left the window: walk it from the oldest entry to the newest, so that among
    // equal extremes the newest wins.
    int index = writeIndex;
    double candidate = ring[index];
    int candidateStep = 0;
    for (int step = 1; step < ringSize; ++step) {
      index = index == 0 ? lastIndex : index - 1;
      double const v = ring[index];
      if (isMax ? v >= candidate : v <= candidate) {
        candidate = v;
        candidateStep = step;
      }
    }
    E = candidate;
    hold = candidateStep;
  }
  H = E;
  F = C;
  frameLeft = frameLength;
}

void CDSPModMeter::analyseLevel(double const* x, double const* /*y*/, int count) {
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    for (int i = 0; i < piece; ++i) {
      double const s = x[i] * x[i];
      A += (s - A) * kRms;
      if (A > C)
        C = A;
      else if (kRelease == 1.0)
        C = A;
      else
        C += (A - C) * kRelease;
      double const m = s > F ? s : F;
      F = C > m ? C : m;
    }
    x += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<true>();
  }
}

void CDSPModMeter::analyseCompression(double const* x, double const* /*y*/, int count) {
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    for (int i = 0; i < piece; ++i) {
      double s = x[i] * x[i];
      if (useBias) {
        double const r = s / (D > kBiasFloor ? D : kBiasFloor);
        D += (s - D) * kBias;
        s = r;
      }
      A += (s - A) * kRms;
      if (C > A || kRelease == 1.0)
        C = A;
      else
        C += (A - C) * kRelease;
      double const m = s < F ? s : F;
      F = C < m ? C : m;
    }
    x += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<false>();
  }
}

void CDSPModMeter::analyseDifference(double const* x, double const* y, int count) {
  if (count <= 0)
    return;
  if (!useBias) {
    for (int i = 0; i < count; ++i) {
      A += (x[i] * x[i] - A) * kRms;
      B += (y[i] * y[i] - B) * kRms;
    }
    return;
  }
  while (count > 0) {
    int const piece = count < frameLeft ? count : frameLeft;
    for (int i = 0; i < piece; ++i) {
      A += (x[i] * x[i] - A) * kRms;
      B += (y[i] * y[i] - B) * kRms;
      double const r = (A + kRatioFloor) / (B + kRatioFloor);
      D += (r - D) * kBias;
      double const q = r / D;
      C = q;
      F = q < F ? q : F;
    }
    x += piece;
    y += piece;
    count -= piece;
    frameLeft -= piece;
    if (frameLeft == 0)
      windowStep<false>();
  }
}

} // namespace qel
