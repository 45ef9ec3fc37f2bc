#pragma once
// Stored spectra and the spectrum curve.
//
// CSpectrumData keeps one spectrum as a data set (id "aspc"): its sample rate, FFT size, mode and
// analysed length, a name, a channel list and the levels packed as 12-bit codes over -180 to +20
// dB, two codes in three bytes. Loading reads the whole set into temporaries first: a stream that
// ends early or announces more levels than it holds is refused with an error and leaves the set as
// it was. A stream of another version loads as success without content (files may carry one) and
// is logged.
//
// CSpectrumBuilder combines the spectrum records of several channels (by maximum in peak modes,
// by mean otherwise; a channel of another sample rate or level count is left out) and turns the
// sum into one curve point per pixel column on a logarithmic frequency axis, optionally smoothed
// over fractions of an octave. It records whether its sum holds decibels (a peak build without
// smoothing converts the levels in place), so that a store can tell.
//
// CDSPRealFFTKeeper leases prepared forward real FFTs from a process-wide cache: one free list
// per order under one lock; a leased transform is used by one computation at a time.
//
// Everything but the FFT cache runs on the user-interface thread only.

#include <cstdint>

#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CFixedBuffer.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CGeometry.h"

namespace qel {

// Level codes: 0 to 4095 over -180 dB to +20 dB.
constexpr int kSpectrumMaxCode = 4095;
constexpr double kSpectrumMinDB = -180.0;
constexpr double kSpectrumMaxDB = 20.0;
constexpr double kSpectrumCodeStep = 200.0 / 4095.0;

// The code of a level in decibels (rounded half away from zero, clamped), and of a linear level
// (0, negative or not a number: code 0).
int spectrumCodeFromDB(double level);
int spectrumCodeFromLinear(double value);
double spectrumDBFromCode(int code);
double spectrumLinearFromCode(int code);

class CSpectrumData : public CDataSet {
public:
  static constexpr int kDataSetId = 0x63707361;
  static constexpr int kVersion = 1;

  CSpectrumData() = default;
  ~CSpectrumData() override = default;

  int getDataSetId() const override { return kDataSetId; }
  long loadSetFromStream(CInputStream* stream) override;
  long storeSetToStream(COutputStream* stream) override;

  // Takes the record's settings and levels (linear values when `linear`, else decibels).
  void set(CAudioVizDataSpectrum const& record, CString const& name, CString const& channels, bool linear);
  // Fills the record (channel, group, band 0, time 0, export slot -1) with linear levels.
  void get(CAudioVizDataSpectrum& record, CString& name, CString& channels) const;

  // The code of level i (0 <= i < levelCount).
  int getCode(int index) const;

  double sampleRate = 0.0;
  int32_t fftSize = 0;
  int32_t spectrumMode = 0;
  double analysedLength = 0.0;
  CString name;
  CString channelList;
  CByteBuffer packedLevels;
  int32_t levelCount = 0;
};

// A recursive sine oscillator: the n-th value is (a/2)(1 + sin(phase + n omega)).
class CSineGen {
public:
  void init(double omega, double amplitude, double phase);
  double next() {
    double value = halfAmplitude + y;
    double older = previous;
    previous = y;
    y = coefficient * y - older;
    return value;
  }

  double y = 0.0;
  double previous = 0.0;
  double halfAmplitude = 0.0;
  double coefficient = 0.0;
};

// Steffen's monotone slope for unit spacing from the differences left and right of a sample.
double calcInterpDerivSteffen(double a, double b);

// The value between y1 (x = 0) and y2 (x = 1): the mean of a Hermite cubic with Steffen slopes
// and a four-point cubic.
template <class T>
T calcInterp3p4Spec(T x, T y0, T y1, T y2, T y3) {
  T d = y2 - y1;
  T m1 = T(calcInterpDerivSteffen(double(y1 - y0), double(d)));
  T m2 = T(calcInterpDerivSteffen(double(d), double(y3 - y2)));
  T x2 = x * x;
  T x3 = x2 * x;
  T h = y1 + m1 * x + (T(3) * d - T(2) * m1 - m2) * x2 + (m1 + m2 - T(2) * d) * x3;
  T q = y1 + (T(0.5) * y2 - T(0.3) * y0 - T(0.2) * y1) * x + (T(0.6) * y0 - T(2.1) * y1 + T(1.8) * y2 - T(0.3) * y3) * x2 +
        (T(0.3) * (y3 - y0) - T(1.3) * d) * x3;
  return (h + q) / T(2);
}

template <class T>
void fillArray(T* array, int count, T value, int stride) {
  for (int i = 0; i < count; ++i)
    array[i * stride] = value;
}

// Folds one packed FFT output into n = N/2 + 1 levels by maximum or by addition of magnitudes.
void DSP_specmax(double const* packed, double* levels, int n);
void DSP_specadd(double const* packed, double* levels, int n);

class CSpectrumBuilder {
public:
  CSpectrumBuilder() = default;
  ~CSpectrumBuilder();
  CSpectrumBuilder(CSpectrumBuilder const&) = delete;
  CSpectrumBuilder& operator=(CSpectrumBuilder const&) = delete;

  void updateSpectrumSum();
  void buildSpectrum(bool peak, bool mapped);

  CStructArray<CAudioVizDataSpectrum, 8> channelRecords;
  CArray<bool, 8> channelEnabled;
  CArray<CPoint, 64> points;
  double slope = 0.0;
  int32_t smoothing = 0;
  double minFrequency = 0.0;
  double maxFrequency = 0.0;
  int32_t pointCount = 0;
  double minLevel = 0.0;
  double maxLevel = 0.0;
  double gainShift = 0.0;
  double xOffset = 0.0;
  double topY = 0.0;
  double bottomY = 0.0;
  CArray<double, 64> correction;
  int32_t correctionFFTSize = 0;
  double correctionMinFrequency = 0.0;
  double correctionMaxFrequency = 0.0;
  double sampleRate = 0.0;
  int32_t binCount = 0;
  CAudioVizDataSpectrum* sum = nullptr;
  // Whether the sum's levels hold decibels: a peak build without smoothing converts them in place.
  bool sumInDB = false;

  // The decibel values the last smoothed build drew its columns from (its grid points).
  CArray<double, 64> const& sourceLevelsDB() const { return scratchDB; }

private:
  CArray<double, 64> scratchDB;
  CArray<double, 64> scratchLinear;
};

struct CDSPRealFFT {
  CDSPRealFFT() = default;
  ~CDSPRealFFT();
  CDSPRealFFT(CDSPRealFFT const&) = delete;
  CDSPRealFFT& operator=(CDSPRealFFT const&) = delete;

  // Transforms the 2^order doubles in place into the packed order.
  void forward(double* data);

  int32_t order = 0;
  int32_t length = 0;
  double inverseLength = 0.0;
  CDSPRealFFT* next = nullptr;
  void* spec = nullptr;
  CFixedBuffer<unsigned char> specMemory;
  CFixedBuffer<unsigned char> workBuffer;
};

class CDSPRealFFTKeeper {
public:
  CDSPRealFFTKeeper() = default;
  ~CDSPRealFFTKeeper();
  CDSPRealFFTKeeper(CDSPRealFFTKeeper const&) = delete;
  CDSPRealFFTKeeper& operator=(CDSPRealFFTKeeper const&) = delete;

  // A transform of 2^order points for this keeper to hold (one held before is given back first).
  // Null for an order outside 1 to 30 or when memory runs out.
  CDSPRealFFT* acquire(int order);
  CDSPRealFFT* get() const { return held; }

  static constexpr int kOrders = 31;
  static CDSPRealFFT* FFTObjects[kOrders];
  static CSyncObject StateSync;

private:
  void giveBack();
  CDSPRealFFT* held = nullptr;
};

} // namespace qel
