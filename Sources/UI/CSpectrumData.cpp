/*
 * Packs spectrum levels into compact stored codes, and turns the spectra of several channels into
 * one curve of display points. CSpectrumData keeps a spectrum as 12-bit decibel codes for set, get
 * and the stream methods, whose field order must agree. CSpectrumBuilder works in two stages:
 * updateSpectrumSum merges the enabled channels into sum, and buildSpectrum, which runs it first,
 * optionally smooths that sum and writes one point per column. CDSPRealFFTKeeper lends out
 * transforms from per-order free lists shared by all keepers under StateSync. A lent transform is
 * off its list until its keeper gives it back or is destroyed, so its work buffer has one user at
 * a time.
 */
#include "UI/CSpectrumData.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <new>

#include "Audio/CAudioRecordLimits.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Platform/RealFFT.h"

namespace qel {

namespace {

// Leaves the calling method at the first error, adding that object's full name to it. It fits only
// methods that return long and have getFullName(); the loop form makes it one statement, so it can
// stand under an if without braces.
#define QEL_TRY(call)                             \
  do {                                            \
    if (long err_ = (call))                       \
      return QEL_PASS_ERROR(err_, getFullName()); \
  } while (0)

constexpr double kPi = 3.14159265358979323846;
// Added to a magnitude before its logarithm, so that a zero level becomes -400 dB instead of minus
// infinity, which would spoil later interpolation and sums.
constexpr double kLevelFloor = 1e-20;

double toDB(double linear) { return 20.0 * std::log10(std::fabs(linear) + kLevelFloor); }

// Bytes of n packed codes: two codes in three bytes, a last odd code in two.
long long packedBytes(long long n) { return n / 2 * 3 + (n % 2 != 0 ? 2 : 0); }

// An even index takes the first byte and the low half of the middle one, an odd index the high
// half and the third byte. Codes 0xABC and 0x123 at indexes 0 and 1 become the bytes BC 3A 12. The
// other half of the middle byte is read and kept, so the buffer must be initialised before the
// first code is put, and only the low 12 bits of a code survive.
void putCode(unsigned char* bytes, int index, int code) {
  unsigned char* at = bytes + index / 2 * 3;
  if (index % 2 == 0) {
    at[0] = static_cast<unsigned char>(code & 0xFF);
    at[1] = static_cast<unsigned char>((at[1] & 0xF0) | ((code >> 8) & 0x0F));
  } else {
    at[1] = static_cast<unsigned char>((at[1] & 0x0F) | ((code & 0x0F) << 4));
    at[2] = static_cast<unsigned char>(code >> 4);
  }
}

int readCode(unsigned char const* bytes, int index) {
  unsigned char const* at = bytes + index / 2 * 3;
  if (index % 2 == 0)
    return at[0] | ((at[1] & 0x0F) << 8);
  return (at[1] >> 4) | (at[2] << 4);
}

// Smoothing grid: steps per octave and bandwidth in octaves, by smoothing index from 1.
constexpr int kSmoothingSteps[14] = {0, 24, 24, 24, 12, 12, 12, 12, 6, 6, 6, 6, 24, 24};
// The last two entries are the narrowest but for the unused 0, so a higher index doesn't mean a
// wider band. Both tables are indexed by the same number and must stay in step.
constexpr double kSmoothingWidth[14] = {0.0,       1.0 / 6.0, 1.0 / 5.0, 1.0 / 4.0, 1.0 / 3.0, 1.0 / 2.0, 2.0 / 3.0,
                                        3.0 / 4.0, 1.0,       1.5,       2.0,       2.5,       1.0 / 9.0, 1.0 / 12.0};

// Value i of an array of n, the ends repeated beyond it.
double clampedAt(double const* values, long long n, long long i) {
  // The interpolation asks for one value before and two after its position; repeating the ends
  // keeps those reads inside the array, provided n is at least 1.
  if (i < 0)
    i = 0;
  if (i > n - 1)
    i = n - 1;
  return values[i];
}

// Four-point interpolation of the decibel values at a position counted in values.
double interpolateAt(double const* values, long long n, double position) {
  double k = std::floor(position);
  double fraction = position - k;
  auto i = static_cast<long long>(k);
  return calcInterp3p4Spec(fraction, clampedAt(values, n, i - 1), clampedAt(values, n, i), clampedAt(values, n, i + 1),
                           clampedAt(values, n, i + 2));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Level codes

int spectrumCodeFromDB(double level) {
  // NaN would fail both range tests below and reach the cast to int, which is undefined for it.
  if (std::isnan(level))
    return 0;
  double q = (level - kSpectrumMinDB) / kSpectrumCodeStep;
  if (q <= 0.0)
    return 0;
  // Tested before the cast, so that plus infinity and huge levels are limited as doubles and never
  // converted out of range.
  if (q >= kSpectrumMaxCode)
    return kSpectrumMaxCode;
  return static_cast<int>(std::round(q));
}

int spectrumCodeFromLinear(double value) {
  // Written as a negated comparison so that NaN takes this way out as well as zero and negative
  // values, which have no logarithm.
  if (!(value > 0.0))
    return 0;
  return spectrumCodeFromDB(std::log(value) * (20.0 / std::log(10.0)));
}

// Code 0 comes back as kSpectrumMinDB, so a silent level is not restored as zero but as the lowest
// level the codes can express.
double spectrumDBFromCode(int code) { return code * kSpectrumCodeStep + kSpectrumMinDB; }

double spectrumLinearFromCode(int code) { return std::exp(spectrumDBFromCode(code) * (std::log(10.0) / 20.0)); }

// ---------------------------------------------------------------------------------------------
// Stored spectrum

void CSpectrumData::set(CAudioVizDataSpectrum const& record, CString const& newName, CString const& channels, bool linear) {
  sampleRate = record.sampleRate;
  fftSize = record.fftSize;
  spectrumMode = record.spectrumMode;
  analysedLength = record.analysedLength;
  name = newName;
  channelList = channels;
  int n = record.levels.capacity();
  CByteBuffer packed;
  // Five levels need 2 * 3 + 2 = 8 bytes, for instance.
  packed.allocinit(static_cast<int>(packedBytes(n)));
  // The half byte after an odd count is stored too: it must not carry stale memory.
  std::memset(packed.data(), 0, static_cast<size_t>(packed.capacity()));
  for (int i = 0; i < n; ++i)
    putCode(packed.data(), i, linear ? spectrumCodeFromLinear(record.levels[i]) : spectrumCodeFromDB(record.levels[i]));
  // The block and its count are replaced together, since getCode relies on levelCount to describe
  // the packed bytes.
  packedLevels.moveFrom(packed);
  levelCount = n;
}

// The levels come back linear whether set was given linear or decibel values, and rounded to the
// code step. The position fields and the export slot are not stored, so they are reset here to
// neutral values instead of keeping what the caller's record held.
void CSpectrumData::get(CAudioVizDataSpectrum& record, CString& outName, CString& channels) const {
  record.channel = 0;
  record.group = 0;
  record.band = 0;
  record.time = 0.0;
  record.exportSlot = -1;
  record.sampleRate = sampleRate;
  record.fftSize = fftSize;
  record.spectrumMode = spectrumMode;
  record.analysedLength = analysedLength;
  record.setLevelCount(levelCount);
  for (int i = 0; i < levelCount; ++i)
    record.levels[i] = spectrumLinearFromCode(getCode(i));
  outName = name;
  channels = channelList;
}

// The index is not checked: it must lie within 0 to levelCount - 1.
int CSpectrumData::getCode(int index) const { return readCode(packedLevels.data(), index); }

// The version goes first because loadSetFromStream decides by it whether to read on. Any change to
// the order or types below must be made in both methods, with a new version.
long CSpectrumData::storeSetToStream(COutputStream* stream) {
  QEL_TRY(stream->writeInt32(kVersion));
  QEL_TRY(stream->writeDouble(sampleRate));
  QEL_TRY(stream->writeInt32(fftSize));
  QEL_TRY(stream->writeInt32(spectrumMode));
  QEL_TRY(stream->writeDouble(analysedLength));
  QEL_TRY(stream->writeString(name));
  QEL_TRY(stream->writeString(channelList));
  QEL_TRY(stream->writeInt32(levelCount));
  long long bytes = packedBytes(levelCount);
  if (bytes > 0)
    QEL_TRY(stream->write(packedLevels.data(), static_cast<int>(bytes)));
  return 0;
}

long CSpectrumData::loadSetFromStream(CInputStream* stream) {
  int version = 0;
  QEL_TRY(stream->readInt32(version));
  // Another version is no error: the object keeps the values it had and the rest of the set stays
  // unread in the stream.
  if (version != kVersion) {
    char line[128];
    std::snprintf(line, sizeof line, "Spectrum data of version %d: loaded without content.", version);
    CConsole::writeToLog(line);
    return 0;
  }
  // Everything is read into temporaries and taken over only when the whole set has arrived.
  double newRate = 0.0, newLength = 0.0;
  int newSize = 0, newMode = 0, count = 0;
  CString newName, newChannels;
  QEL_TRY(stream->readDouble(newRate));
  QEL_TRY(stream->readInt32(newSize));
  QEL_TRY(stream->readInt32(newMode));
  QEL_TRY(stream->readDouble(newLength));
  QEL_TRY(stream->readString(newName));
  QEL_TRY(stream->readString(newChannels));
  QEL_TRY(stream->readInt32(count));
  bool sized = false;
  // The count comes from the stream, so it is checked for sign and against what the stream can
  // hold before any size is derived from it.
  if (count < 0 || !recordCountFits(*stream, packedBytes(count), 1, sized))
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrumData_loadSetFromStream_BadCount Invalid level count %1 in spectrum data.",
                     dec(count));
  CByteBuffer packed;
  // The block grows with the bytes that arrive, so an unsized stream cannot force a large allocation.
  QEL_TRY(stream->readBlock(packed, static_cast<int>(packedBytes(count))));
  sampleRate = newRate;
  fftSize = newSize;
  spectrumMode = newMode;
  analysedLength = newLength;
  name = newName;
  channelList = newChannels;
  packedLevels.moveFrom(packed);
  levelCount = count;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Numerical helpers

void CSineGen::init(double omega, double amplitude, double phase) {
  // The recurrence sin(x + w) = 2 cos(w) sin(x) - sin(x - w) needs two neighbouring samples and
  // one coefficient. These are the sample at the starting phase, the one a step before it, and the
  // coefficient, so a run of weights needs no further sine calls.
  halfAmplitude = amplitude / 2.0;
  y = halfAmplitude * std::sin(phase);
  previous = halfAmplitude * std::sin(phase - omega);
  coefficient = 2.0 * std::cos(omega);
}

// Limits the slope at a point between two segments with slopes a and b, so that the curve doesn't
// overshoot. Opposite signs cancel in sa + sb and give a flat 0. Equal signs give the mean slope,
// but at most twice the smaller one: 1 and 1 give 1, 1 and 3 give 2, and 1 and 10 still give 2.
double calcInterpDerivSteffen(double a, double b) {
  double sa = a < 0.0 ? -1.0 : 1.0;
  double sb = b < 0.0 ? -1.0 : 1.0;
  double m = std::fabs(a);
  if (std::fabs(b) < m)
    m = std::fabs(b);
  if (0.25 * std::fabs(a + b) < m)
    m = 0.25 * std::fabs(a + b);
  return (sa + sb) * m;
}

// packed holds 2 (n - 1) doubles in which the first two are the purely real lowest and highest
// bins, and pairs of real and imaginary parts follow from index 2. That is why both ends are
// handled apart from the loop. levels must hold earlier values or zeros, as the maximum is taken
// with what is there.
void DSP_specmax(double const* packed, double* levels, int n) {
  if (n < 2)
    return;
  levels[0] = std::fmax(levels[0], std::fabs(packed[0]));
  levels[n - 1] = std::fmax(levels[n - 1], std::fabs(packed[1]));
  for (int k = 1; k < n - 1; ++k)
    levels[k] = std::fmax(levels[k], std::sqrt(packed[2 * k] * packed[2 * k] + packed[2 * k + 1] * packed[2 * k + 1]));
}

// Reads the same packing as DSP_specmax but adds magnitudes, not powers, to what levels already
// holds; a caller wanting a mean divides by the number of calls itself.
void DSP_specadd(double const* packed, double* levels, int n) {
  if (n < 2)
    return;
  levels[0] += std::fabs(packed[0]);
  levels[n - 1] += std::fabs(packed[1]);
  for (int k = 1; k < n - 1; ++k)
    levels[k] += std::sqrt(packed[2 * k] * packed[2 * k] + packed[2 * k + 1] * packed[2 * k + 1]);
}

// ---------------------------------------------------------------------------------------------
// Curve builder

CSpectrumBuilder::~CSpectrumBuilder() {
  delete sum;
  sum = nullptr;
}

// The first enabled channel sets the sample rate, bin count and mode of the sum. Others join only
// if their rate and bin count match, as their bins would otherwise stand for different
// frequencies. Modes 1 and 3 keep the largest value per bin, other modes the mean.
void CSpectrumBuilder::updateSpectrumSum() {
  int channels = channelRecords.Count < channelEnabled.Count ? channelRecords.Count : channelEnabled.Count;
  if (sum == nullptr)
    sum = new CAudioVizDataSpectrum;
  // buildSpectrum may have left the levels in decibels; they are filled again from the channels
  // below, so the flag goes back to linear.
  sumInDB = false;
  sampleRate = 0.0;
  binCount = 0;
  int firstEnabled = -1;
  for (int i = 0; i < channels && firstEnabled < 0; ++i) {
    if (channelEnabled[i])
      firstEnabled = i;
  }
  bool peak = false;
  if (firstEnabled >= 0) {
    CAudioVizDataSpectrum const& first = channelRecords[firstEnabled];
    sampleRate = first.sampleRate;
    sum->sampleRate = first.sampleRate;
    sum->fftSize = first.fftSize;
    sum->spectrumMode = first.spectrumMode;
    sum->analysedLength = first.analysedLength;
    binCount = first.levels.capacity();
    peak = first.spectrumMode == 1 || first.spectrumMode == 3;
  }
  if (firstEnabled < 0 || binCount == 0) {
    // Without a usable channel the sum is emptied and binCount stays 0, which makes buildSpectrum
    // return with no points.
    sum->setLevelCount(0);
    return;
  }
  if (sum->levels.capacity() != binCount)
    sum->setLevelCount(binCount);
  double* out = sum->levels.data();
  int used = 0;
  for (int i = firstEnabled; i < channels; ++i) {
    if (!channelEnabled[i])
      continue;
    CAudioVizDataSpectrum const& channel = channelRecords[i];
    if (channel.levels.capacity() != binCount || channel.sampleRate != sampleRate)
      continue;
    double const* in = channel.levels.data();
    // The first channel is copied, not added, so the old contents of sum need no clearing.
    if (used == 0) {
      for (int k = 0; k < binCount; ++k)
        out[k] = in[k];
    } else if (peak) {
      for (int k = 0; k < binCount; ++k)
        out[k] = std::fmax(out[k], in[k]);
    } else {
      for (int k = 0; k < binCount; ++k)
        out[k] += in[k];
    }
    ++used;
  }
  if (!peak && used >= 2) {
    // Divides by the channels really used, not by those enabled: levels 0.2 and 0.4 give 0.3 even
    // if a third channel was skipped for its rate.
    double scale = 1.0 / used;
    for (int k = 0; k < binCount; ++k)
      out[k] *= scale;
  }
}

// With peak a column shows the largest value it covers, otherwise the mean of the linear values.
// With mapped the y values are screen positions, otherwise decibels. There can be fewer points
// than columns, because columns beyond the spectrum's end get none.
void CSpectrumBuilder::buildSpectrum(bool peak, bool mapped) {
  updateSpectrumSum();
  double const fmin = minFrequency;
  double const fmax = maxFrequency;
  int const columns = pointCount;
  double const rate = sum->sampleRate;
  int const bins = binCount;
  int const fft = sum->fftSize;
  int const smooth = smoothing >= 1 && smoothing <= 13 ? smoothing : 0;
  points.clear();
  // Points are already cleared, so settings that cannot be drawn leave an empty curve. The tests
  // also protect the logarithm of fmax / fmin and the divisions by columns - 1 and by rate below.
  if (2.0 * fmin > rate || fmin <= 0.0 || fmin >= fmax || columns < 2 || bins < 2)
    return;

  // 2. Columns lie at fmin r^j.
  double const ratio = std::exp(std::log(fmax / fmin) / (columns - 1));

  // 3. The level correction follows the slope around 1 kHz and makes noise read the same height
  //    whatever the FFT size; it is rebuilt only when what it depends on changes.
  if (correction.Count != columns || fmin != correctionMinFrequency || fmax != correctionMaxFrequency || fft != correctionFFTSize) {
    correction.setItemCount(columns);
    // A size of 4096 adds about 3 dB and 2048 adds nothing; an unknown size of 0 is left out.
    double sizeTerm = fft > 0 ? 10.0 * std::log10(fft / 2048.0) : 0.0;
    for (int j = 0; j < columns; ++j) {
      double f = fmin * std::pow(ratio, j);
      correction[j] = slope * std::log2(f / 1000.0) + sizeTerm;
    }
    correctionMinFrequency = fmin;
    correctionMaxFrequency = fmax;
    correctionFFTSize = fft;
  }

  // 4. The source values in decibels and linear, and where the columns lie among them.
  double const binsPerHz = 2.0 * (bins - 1) / rate;
  // linear stays null for an unsmoothed peak curve. The column loop reads it only when peak is
  // false, and that pairing must hold.
  double const* dB = nullptr;
  double const* linear = nullptr;
  long long values = 0;
  double position = 0.0, lower = 0.0, end = 0.0, step = 0.0;
  bool geometric = false;
  if (smooth == 0) {
    values = bins;
    double* levels = sum->levels.data();
    if (peak) {
      // Converted in place to save a copy, which leaves sum itself in decibels, as sumInDB tells,
      // until the next updateSpectrumSum. The other branch needs the linear values too and so
      // converts into scratchDB.
      for (int k = 0; k < bins; ++k)
        levels[k] = toDB(levels[k]);
      sumInDB = true;
      dB = levels;
    } else {
      scratchDB.setItemCount(bins);
      for (int k = 0; k < bins; ++k)
        scratchDB[k] = toDB(levels[k]);
      dB = scratchDB.Storage.data();
      linear = levels;
    }
    // Positions count in bins and grow by the factor ratio, so a column's lower edge lies half a
    // column down in the geometric sense, at position divided by the root of ratio.
    position = fmin * binsPerHz;
    lower = position / std::sqrt(ratio);
    end = bins;
    step = ratio;
    geometric = true;
  } else {
    double const perOctave = kSmoothingSteps[smooth];
    double const gridRatio = std::pow(2.0, 1.0 / perOctave);
    // For a third of an octave this is 2^0.5, about 1.414: around 1000 Hz the window starts at 707
    // Hz, and since hi mirrors lo in hertz, it ends at 1293 Hz.
    double const window = std::pow(2.0, 1.5 * kSmoothingWidth[smooth]);
    double const logGrid = std::log(gridRatio);
    auto below = static_cast<long long>(std::ceil(std::log(1000.0 / fmin) / logGrid));
    auto above = static_cast<long long>(std::ceil(std::log(fmax / 1000.0) / logGrid));
    // The grid passes exactly through 1 kHz at index below + 1. The extra four entries leave one
    // value before the lowest column and two after the highest for the four-point interpolation.
    // From 20 Hz to 20 kHz at 24 steps per octave, below is 136 and above is 104, so there are 244
    // values.
    values = below + above + 4;
    scratchDB.setItemCount(static_cast<int>(values));
    scratchLinear.setItemCount(static_cast<int>(values));
    double const base = 1000.0 / std::pow(gridRatio, double(below + 1));
    double const* levels = sum->levels.data();
    for (long long i = 0; i < values; ++i) {
      double frequency = base * std::pow(gridRatio, double(i));
      double lo = frequency / window * binsPerHz;
      double hi = 2.0 * frequency * binsPerHz - lo;
      double first = std::ceil(lo);
      // The window lies wholly above the last bin. -200 dB and 1e-10 are the same level, so both
      // arrays agree.
      if (first >= bins) {
        scratchDB[int(i)] = -200.0;
        scratchLinear[int(i)] = 1e-10;
        continue;
      }
      double width = hi - lo;
      double last = std::floor(hi);
      if (last < first)
        last = first;
      // A window that reaches past the last bin is cut there; dividing by the sum of the weights
      // used keeps the result an average.
      if (last > bins - 1)
        last = bins - 1;
      double weighted = 0.0, weights = 0.0;
      CSineGen weight;
      if (last - first < 12) {
        // Few bins under the window: sample the interpolated curve at twelve points.
        double stepWidth = width / 12.0;
        // One full period over the twelve points, starting at its trough, so that the weight peaks
        // in the middle of the window.
        weight.init(2.0 * kPi / 12.0, 1.0, -kPi / 2.0);
        for (int n = 0; n < 12; ++n) {
          double at = lo + n * stepWidth;
          if (!(at < hi))
            break;
          double w = weight.next();
          double k = std::floor(at);
          if (k >= bins)
            break;
          auto ki = static_cast<long long>(k);
          double fraction = at - k;
          // Interpolated in decibels, then averaged as linear magnitudes like the wider windows,
          // with bins beyond either end replaced by the end bin.
          double level = calcInterp3p4Spec(fraction, toDB(levels[ki > 0 ? ki - 1 : 0]), toDB(levels[ki]),
                                           toDB(levels[ki + 1 < bins ? ki + 1 : bins - 1]), toDB(levels[ki + 2 < bins ? ki + 2 : bins - 1]));
          weighted += w * std::pow(10.0, level / 20.0);
          weights += w;
        }
        // No weight was gathered, so the quotient below would be undefined; this yields -200 dB.
        if (weights == 0.0) {
          weighted = 1e-10;
          weights = 1.0;
        }
      } else {
        // The first whole bin lies first - lo inside the window, so the phase starts that much
        // later. With lo 100.5 and width 20 it is advanced by half a bin of twenty, which keeps
        // the weight centred on the grid frequency.
        weight.init(2.0 * kPi / width, 1.0, -kPi / 2.0 + 2.0 * kPi * (first - lo) / width);
        for (auto k = static_cast<long long>(first); k <= static_cast<long long>(last); ++k) {
          double w = weight.next();
          weighted += w * levels[k];
          weights += w;
        }
      }
      double value = weighted / weights;
      scratchLinear[int(i)] = value;
      scratchDB[int(i)] = toDB(value);
    }
    dB = scratchDB.Storage.data();
    linear = scratchLinear.Storage.data();
    // Positions now count in grid steps. The grid is logarithmic already, so columns are equally
    // spaced and the loop adds step instead of multiplying by it. The end lies one column past the
    // index of half the sample rate.
    double const top = double(below + 1);
    position = top - std::log(1000.0 / fmin) / logGrid;
    step = (top - std::log(1000.0 / fmax) / logGrid - position) / (columns - 1);
    lower = position - step / 2.0;
    end = top + step - std::log(1000.0 / (rate / 2.0)) / logGrid;
  }

  // 5. One point per column.
  double const range = maxLevel - minLevel;
  // Mapping divides by the range, so an empty one gives no points.
  if (mapped && std::fabs(range) <= 2.220446049250313e-16)
    return;
  for (int j = 0; j < columns; ++j) {
    if (position >= end)
      break;
    double here = position;
    // The edge a column ends at is where the next one starts, so neighbouring columns leave no gap
    // between them.
    double oldLower = lower;
    if (geometric) {
      position *= step;
      lower *= step;
    } else {
      position += step;
      lower += step;
    }
    double width = lower - oldLower;
    double span = 0.0;
    if (width >= 1.0) {
      double firstValue = std::floor(oldLower);
      if (firstValue < 0.0)
        firstValue = 0.0;
      if (firstValue > double(values - 1))
        firstValue = double(values - 1);
      double lastValue = std::floor(lower);
      if (lastValue > double(values))
        lastValue = double(values);
      auto from = static_cast<long long>(firstValue);
      auto to = static_cast<long long>(lastValue);
      // Limiting to the array can leave nothing between the two bounds; one value is then kept, so
      // the mean never divides by zero.
      if (to <= from)
        to = from + 1;
      if (peak) {
        span = dB[from];
        for (long long k = from + 1; k < to; ++k)
          span = std::fmax(span, dB[k]);
      } else {
        double total = 0.0;
        for (long long k = from; k < to; ++k)
          total += linear[k];
        span = toDB(total / double(to - from));
      }
    }
    double value;
    // Narrow columns follow the interpolated curve, wide ones what they cover, and between one and
    // four values the two are blended so that no step shows. At width 2.5, u is 0.5 and each
    // counts half.
    if (width < 4.0) {
      double interpolated = interpolateAt(dB, values, here);
      if (width >= 1.0) {
        double u = (width - 1.0) / 3.0;
        value = span * u + interpolated * (1.0 - u);
      } else {
        value = interpolated;
      }
    } else {
      value = span;
    }
    value += correction[j] + gainShift;
    CPoint& point = points.add();
    point.x = j + xOffset;
    // maxLevel lands on topY and minLevel on bottomY. Levels outside that range are not limited
    // and land beyond those edges.
    point.y = mapped ? topY + (bottomY - topY) * (1.0 - (value - minLevel) / range) : value;
  }
}

// ---------------------------------------------------------------------------------------------
// FFT cache

CDSPRealFFT* CDSPRealFFTKeeper::FFTObjects[CDSPRealFFTKeeper::kOrders] = {};
// The priority constructs the lock before static objects of default priority and destroys it after
// them, so a static keeper can still give its transform back at unload.
CSyncObject CDSPRealFFTKeeper::StateSync __attribute__((init_priority(103)));

namespace {

// Gives the cached transforms back at unload, from the highest order down.
struct CFFTCacheRelease {
  // Destroying a list's head frees the whole chain behind it. A transform still lent out is on no
  // list and is not touched here.
  ~CFFTCacheRelease() {
    for (int order = CDSPRealFFTKeeper::kOrders - 1; order >= 0; --order) {
      CDSPRealFFT* head = CDSPRealFFTKeeper::FFTObjects[order];
      CDSPRealFFTKeeper::FFTObjects[order] = nullptr;
      if (head != nullptr) {
        head->~CDSPRealFFT();
        CQelMemAllocator::freemem(head);
      }
    }
  }
};
// Defined after StateSync with the same priority, so it is destroyed before the lock but after
// statics of default priority have given their transforms back.
CFFTCacheRelease s_fftCacheRelease __attribute__((init_priority(103)));

} // namespace

// Frees the rest of the free list with it. The objects are built in blocks of CQelMemAllocator, so
// destructor and memory are handled separately and delete must not be used.
CDSPRealFFT::~CDSPRealFFT() {
  if (next != nullptr) {
    next->~CDSPRealFFT();
    CQelMemAllocator::freemem(next);
    next = nullptr;
  }
}

// Works in place and uses the object's own work buffer, so two threads must not share one
// transform.
void CDSPRealFFT::forward(double* data) { platform::forwardRealFFT(data, spec, workBuffer.data()); }

CDSPRealFFTKeeper::~CDSPRealFFTKeeper() { giveBack(); }

void CDSPRealFFTKeeper::giveBack() {
  if (held == nullptr)
    return;
  // Taken only when something is held, and needed because the list heads are shared by all
  // keepers.
  CSyncKeeper lock(StateSync);
  held->next = FFTObjects[held->order];
  FFTObjects[held->order] = held;
  held = nullptr;
}

// Anything held goes back first, even if this call then fails, so a pointer from an earlier
// acquire must no longer be used. Null means an order out of range, no memory or a failed setup;
// otherwise the keeper owns the result until giveBack.
CDSPRealFFT* CDSPRealFFTKeeper::acquire(int order) {
  giveBack();
  // This also keeps the index into FFTObjects within the orders the platform supports.
  if (order < platform::kMinRealFFTOrder || order > platform::kMaxRealFFTOrder)
    return nullptr;
  CSyncKeeper lock(StateSync);
  if (FFTObjects[order] != nullptr) {
    held = FFTObjects[order];
    FFTObjects[order] = held->next;
    // Unlinked from the list, as destroying it with next still set would free transforms that are
    // waiting there.
    held->next = nullptr;
    return held;
  }
  void* block = CQelMemAllocator::tryAllocmem(sizeof(CDSPRealFFT));
  if (block == nullptr)
    return nullptr;
  auto* fft = ::new (block) CDSPRealFFT;
  fft->order = order;
  fft->length = int32_t(1) << order;
  fft->inverseLength = 1.0 / fft->length;
  long long specBytes = 0, initBytes = 0, workBytes = 0;
  platform::getRealFFTSizes(order, specBytes, initBytes, workBytes);
  // Needed only while the transform is being set up; it is released on return, whereas specMemory
  // and workBuffer live on in the object.
  CFixedBuffer<unsigned char> init;
  if (!fft->specMemory.allocate(specBytes) || !init.allocate(initBytes) || !fft->workBuffer.allocate(workBytes) ||
      !platform::initRealFFT(order, fft->specMemory.data(), init.data())) {
    // held is still null here, so a failed setup leaves the keeper empty and puts nothing half
    // built on a list.
    fft->~CDSPRealFFT();
    CQelMemAllocator::freemem(block);
    return nullptr;
  }
  fft->spec = fft->specMemory.data();
  held = fft;
  return held;
}

} // namespace qel
