// The spectrum view's storage: UI parameters' raw data values, spectrum files and the analysis of
// sound files into stored spectra.

#include <cmath>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CFixedBuffer.h"
#include "Other/CWaveFile.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/Controls/CSpectrum.h"

namespace qel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxFFTOrder = 30;

// The names the analysis gives a file of `channels` channels: "L", "L,R", "L,R,3,4", ...
void channelTexts(int channels, CString& name, CString& list) {
  name = CString(channels == 1 ? "Mono" : (channels == 2 ? "Stereo" : "Multi"));
  list = CString(channels == 1 ? "L" : "L,R");
  for (int c = 3; c <= channels; ++c) {
    char number[16];
    std::snprintf(number, sizeof number, ",%d", c);
    list += CString(number);
  }
}

// The progress window as the analysis reports to it. A window released during a report (by an
// event that the report pumped) counts as cancelled and is not touched again.
class CProgressBarReport : public CSpectrumProgress {
public:
  explicit CProgressBarReport(CProgressBar* bar) : window(bar), released(bar->getReleasedFlag()) {}
  long setCurrentProgress(double fraction) override {
    if (gone())
      return 0;
    return window->setCurrentProgress(fraction);
  }
  bool isCancelled() override { return gone() || window->isCancelled; }

private:
  bool gone() { return !released.Ptr || released.Ptr->isSet(); }
  CProgressBar* window;
  CProgressReleasedHandle released;
};

} // namespace

long CSpectrum::readFromWaveFile(CWaveFile& file, CProgressBar* progress, int mode, int fftSize, double overlap, double unused,
                                 CUIParam* param, int element, CRefCountVariable<bool> cancel) {
  if (!progress)
    return readFromWaveFile(file, static_cast<CSpectrumProgress*>(nullptr), mode, fftSize, overlap, unused, param, element, cancel);
  CProgressBarReport report(progress);
  return readFromWaveFile(file, &report, mode, fftSize, overlap, unused, param, element, cancel);
}

long CSpectrum::readFromUIParam(CUIParam* param, int element) {
  setChannelCount(1);
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder || builder->channelRecords.Count < 1)
    return 0;
  CByteBuffer const* raw = param ? param->getRawDataValue(element, 0) : nullptr;
  if (raw && raw->capacity() >= 1) {
    CSpectrumData data;
    if (long err = data.loadSet(*raw))
      return QEL_PASS_ERROR(err, getFullName());
    data.get(builder->channelRecords[0], groupName, channelNames);
    builder->channelEnabled[0] = true;
    channelTimes[0] = now();
  } else {
    builder->channelEnabled[0] = false;
  }
  updateSpectrum();
  return 0;
}

long CSpectrum::storeToUIParam(CUIParam* param, int element) {
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder || !builder->sum || builder->sum->fftSize == 0 || !param)
    return 0;
  CSpectrumData data;
  // An unsmoothed peak build leaves decibels in the sum; the builder records which it holds.
  data.set(*builder->sum, groupName, channelNames, !builder->sumInDB);
  CByteBuffer bytes;
  if (long err = data.storeSet(bytes))
    return QEL_PASS_ERROR(err, getFullName());
  param->moveRawDataValue(element, 0, bytes);
  return 0;
}

long CSpectrum::readSpectrumFileBlock(CInputStream& stream, CByteBuffer& block) {
  CByteBuffer bytes;
  if (long err = stream.readCompressedData(bytes, CSpectrumData::kDataSetId))
    return QEL_PASS_ERROR(err, CString());
  // Presets keep the block: only one that loads as a spectrum is taken.
  CSpectrumData check;
  if (long err = check.loadSet(bytes))
    return QEL_PASS_ERROR(err, CString());
  block.moveFrom(bytes);
  return 0;
}

long CSpectrum::readFromFile(CString const& path, CUIParam* param, int element) {
  CFileReader file;
  if (long err = file.open(path, false))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer bytes;
  if (long err = readSpectrumFileBlock(file, bytes))
    return QEL_PASS_ERROR(err, getFullName());
  if (param)
    param->moveRawDataValue(element, 0, bytes);
  return 0;
}

long CSpectrum::storeToFile(CString const& path) {
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder || builder->channelRecords.Count < 1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_storeToFile_NoSpectrum There is no spectrum to store.");
  CSpectrumData data;
  data.set(builder->channelRecords[0], groupName, channelNames, true);
  CByteBuffer bytes;
  if (long err = data.storeSet(bytes))
    return QEL_PASS_ERROR(err, getFullName());
  CSafeFileWriter file;
  long err = file.open(path);
  if (!err)
    err = file.getFile().writeCompressedData(bytes, CSpectrumData::kDataSetId);
  // The file replaces the old one only when it is whole: a failing close is a failed store.
  if (!err)
    err = file.commit();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CSpectrum::readFromWaveFile(CWaveFile& file, CSpectrumProgress* progress, int mode, int fftSize, double overlap, double,
                                 CUIParam* param, int element, CRefCountVariable<bool> cancel) {
  analysedFrameCount = 0;
  addedSpectrumCount = 0;
  if (fftSize < 2 || fftSize > (1 << kMaxFFTOrder) || (fftSize & (fftSize - 1)) != 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_readFromWaveFile_BadFFTSize Invalid FFT size %1: a power of two from 2 to 2^30 is required.",
                     dec(fftSize));
  if (!(overlap >= 0.0 && overlap < 1.0))
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_readFromWaveFile_BadOverlap Invalid overlap: a share from 0 up to below 1 is required.");
  int const channels = file.channelCount;
  double const rate = file.sampleRate;
  if (channels < 1 || !(rate > 0.0) || !std::isfinite(rate))
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_readFromWaveFile_BadFormat The sound file has no channels or no sample rate.");

  // 1. Modes: 0 reads as 2 and 3 as 1; 1 takes the maximum, every other mode the mean.
  if (mode == 0)
    mode = 2;
  else if (mode == 3)
    mode = 1;
  bool const peak = mode == 1;
  int const n = fftSize;
  int const bins = n / 2 + 1;
  // 2. Hop (at least one sample, so that a large overlap of a short transform still ends).
  long long hop = std::llround((1.0 - overlap) * n);
  if (hop < 1)
    hop = 1;
  int order = 0;
  while ((1 << order) < n)
    ++order;
  CDSPRealFFTKeeper keeper;
  CDSPRealFFT* fft = keeper.acquire(order);
  CFixedBuffer<double> window, frame, levels, rings;
  CStructArray<CBuffer<double, 48, CQelMemAllocator>, 32> blocks;
  bool allocated = fft != nullptr && window.allocate(n) && frame.allocate(n) && levels.allocate(bins) &&
                   rings.allocate(static_cast<long long>(channels) * n);
  if (allocated) {
    blocks.setItemCount(channels);
    for (int c = 0; c < channels && allocated; ++c)
      allocated = blocks[c].tryAllocinit(kWaveBlockFrames) != nullptr;
  }
  if (!allocated)
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_readFromWaveFile_NoMemory Not enough memory for an FFT of %1 points over %2 channels.",
                     dec(n), dec(channels));
  // A periodic Hann window scaled by 2 sqrt(2) / N: a sine reads its root-mean-square level.
  CSineGen sine;
  sine.init(2.0 * kPi / n, 2.0 * std::sqrt(2.0) / n, -kPi / 2.0);
  for (int i = 0; i < n; ++i)
    window.data()[i] = sine.next();
  // 3. Rings and levels start at zero.
  for (long long i = 0; i < static_cast<long long>(channels) * n; ++i)
    rings.data()[i] = 0.0;
  for (int k = 0; k < bins; ++k)
    levels.data()[k] = 0.0;

  long long const total = file.frameCount;
  long long const reportStep = total / 100;
  long long framesRead = 0, lastReport = 0, sinceFrame = 0;
  int writePos = 0;
  bool afterEnd = false;
  for (;;) {
    // 4. One block; past the end of the file, a block of zeros.
    int count = 0;
    if (!afterEnd) {
      if (long err = file.readData(blocks, count))
        return QEL_PASS_ERROR(err, getFullName());
      if (count <= 0)
        afterEnd = true;
    }
    if (afterEnd) {
      count = kWaveBlockFrames;
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
          blocks[c][i] = 0.0;
    }
    // 5. Into the rings in runs that end at the next frame boundary.
    bool completedFrame = false, finished = false;
    int at = 0;
    while (at < count && !finished) {
      long long run = hop - sinceFrame;
      if (run > count - at)
        run = count - at;
      for (long long i = 0; i < run; ++i) {
        for (int c = 0; c < channels; ++c)
          rings.data()[static_cast<long long>(c) * n + writePos] = blocks[c][at + int(i)];
        writePos = writePos + 1 == n ? 0 : writePos + 1;
      }
      at += int(run);
      sinceFrame += run;
      if (sinceFrame < hop)
        continue;
      sinceFrame = 0;
      for (int c = 0; c < channels; ++c) {
        double const* ring = rings.data() + static_cast<long long>(c) * n;
        for (int i = 0; i < n; ++i) {
          int const from = writePos + i < n ? writePos + i : writePos + i - n;
          frame.data()[i] = ring[from] * window.data()[i];
        }
        fft->forward(frame.data());
        if (peak)
          DSP_specmax(frame.data(), levels.data(), bins);
        else
          DSP_specadd(frame.data(), levels.data(), bins);
        ++addedSpectrumCount;
      }
      ++analysedFrameCount;
      completedFrame = true;
      // The first frame completed after the end of the file is the last.
      if (afterEnd)
        finished = true;
    }
    framesRead += count;
    if (finished || (afterEnd && !completedFrame && analysedFrameCount > 0))
      break;
    // 6. Progress and cancel, every hundredth of the file.
    if (framesRead >= lastReport + reportStep) {
      CSyncKeeper lock(cancel.getSync());
      if (cancel.get() || (progress && progress->isCancelled())) {
        CConsole::writeToLog("Sound file analysis cancelled: nothing stored.");
        return 0;
      }
      if (progress) {
        double const fraction = total <= 0 || framesRead >= total ? 1.0 : double(framesRead) / double(total);
        if (long err = progress->setCurrentProgress(fraction))
          return QEL_PASS_ERROR(err, getFullName());
      }
      lastReport = framesRead;
    }
  }

  // 7. The result, stored as the last step.
  if (!peak && addedSpectrumCount > 0) {
    double const scale = 1.0 / double(addedSpectrumCount);
    for (int k = 0; k < bins; ++k)
      levels.data()[k] *= scale;
  }
  CAudioVizDataSpectrum record;
  record.setLevelCount(bins);
  for (int k = 0; k < bins; ++k)
    record.levels[k] = levels.data()[k];
  record.sampleRate = rate;
  record.fftSize = n;
  record.spectrumMode = mode == 1 ? 1 : 2;
  record.analysedLength = double(total) / rate;
  CString name, list;
  channelTexts(channels, name, list);
  CSpectrumData data;
  data.set(record, name, list, true);
  CByteBuffer bytes;
  if (long err = data.storeSet(bytes))
    return QEL_PASS_ERROR(err, getFullName());
  if (param)
    param->moveRawDataValue(element, 0, bytes);
  return 0;
}

} // namespace qel
