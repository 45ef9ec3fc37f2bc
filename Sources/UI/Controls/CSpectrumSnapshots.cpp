// The spectrum container's snapshots: copies of the live spectrum and predefined reference curves
// written into its static slots, which the slots' UI parameters then bring back as static layers.

#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CSpectrumContainer.h"

namespace qel {

namespace {

// Predefined curves: a 4096-point FFT at 44.1 kHz, bins 0 to 2048.
constexpr double kCurveRate = 44100.0;
constexpr int kCurveFFTSize = 4096;
constexpr int kCurveBins = kCurveFFTSize / 2 + 1;

// The weighting responses; the constants are the squares of the poles 20.6, 107.7, 737.9, 158.5
// and 12200 Hz.
double weightA(double f) {
  // The result is a linear gain, not decibels; `predefLevels` takes the logarithm. It is 0 at 0
  // Hz, which is why that function never asks for bin 0.
  double const f2 = f * f;
  return 148840000.0 * f2 * f2 /
         ((f2 + 424.36) * std::sqrt((f2 + 11599.29) * (f2 + 544496.41)) * (f2 + 148840000.0));
}
double weightB(double f) {
  double const f2 = f * f;
  return 148840000.0 * f2 * f / ((f2 + 424.36) * std::sqrt(f2 + 25122.25) * (f2 + 148840000.0));
}
// At 1000 Hz this gives about 0.9929, or -0.06 dB, which the 0.06 added in `predefLevels` cancels.
double weightC(double f) {
  double const f2 = f * f;
  return 148840000.0 * f2 / ((f2 + 424.36) * (f2 + 148840000.0));
}

} // namespace

// `levels` must have room for 2049 values. An unknown kind returns before anything is written.
bool CSpectrumContainer::predefLevels(int kind, double* levels) {
  if (kind < 0 || kind > 5)
    return false;
  // Bin 0 is 0 Hz, where the logarithm has no finite value, so the loop starts at bin 1, about
  // 10.8 Hz, and bin 0 copies it afterwards.
  for (int k = 1; k < kCurveBins; ++k) {
    double const f = kCurveRate * 0.5 * k / (kCurveBins - 1);
    double level = 0.0;
    switch (kind) {
    case 0:
    case 1:
    case 2:
      // All curves pass through about -45 dB at 1 kHz. Kind 2 at 4000 Hz is two octaves up: -3 * 2
      // * 2 - 45 = -57 dB.
      level = -3.0 * kind * std::log2(f / 1000.0) - 45.0;
      break;
    case 3:
      level = 20.0 * std::log10(weightA(f)) - 45.0 + 2.0;
      break;
    case 4:
      level = 20.0 * std::log10(weightB(f)) - 45.0 + 0.17;
      break;
    default:
      level = 20.0 * std::log10(weightC(f)) - 45.0 + 0.06;
      break;
    }
    levels[k] = level;
  }
  levels[0] = levels[1];
  return true;
}

// Null also means a valid slot whose view has not been built yet.
CSpectrum* CSpectrumContainer::getStaticSpectrum(int index) {
  if (index < 0 || index >= staticRecords.Count)
    return nullptr;
  return staticRecords[index].View.Ptr;
}

bool CSpectrumContainer::isReadyToTakeSnapshot(bool fromExtra) {
  CSpectrum* source = fromExtra ? liveRecord.ExtraView.Ptr : liveRecord.View.Ptr;
  return source && source->isSpectrumSumAvailable();
}

long CSpectrumContainer::takeSnapshot(int index, bool fromExtra) {
  CSpectrum* source = fromExtra ? liveRecord.ExtraView.Ptr : liveRecord.View.Ptr;
  if (!source || !staticDataParam)
    return 0;
  // The data is stored before the slot is enabled, so a failed store leaves the slot's enable
  // state as it was. A missing source or data parameter returns 0, the same as success.
  if (long err = source->storeToUIParam(staticDataParam, index))
    return QEL_PASS_ERROR(err, getFullName());
  if (staticEnableParam)
    staticEnableParam->setRealValue(index, CSubDouble(1.0), -1);
  return 0;
}

long CSpectrumContainer::predefSnapshot(int index, int kind) {
  if (!staticDataParam)
    return 0;
  CAudioVizDataSpectrum record;
  // The level array must be sized first, because `predefLevels` writes through a bare pointer. An
  // unknown kind then ends the call with 0 and the slot unchanged.
  record.setLevelCount(kCurveBins);
  if (!predefLevels(kind, record.levels.data()))
    return 0;
  record.sampleRate = kCurveRate;
  record.fftSize = kCurveFFTSize;
  record.spectrumMode = 2;
  record.analysedLength = 60.0;
  CSpectrumData data;
  data.set(record, CString("1"), CString("C"), false);
  CByteBuffer bytes;
  if (long err = data.storeSet(bytes))
    return QEL_PASS_ERROR(err, getFullName());
  staticDataParam->moveRawDataValue(index, 0, bytes);
  if (staticEnableParam)
    staticEnableParam->setRealValue(index, CSubDouble(1.0), -1);
  return 0;
}

} // namespace qel
