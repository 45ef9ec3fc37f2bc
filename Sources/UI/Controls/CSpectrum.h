#pragma once
// The view that draws one spectrum curve. It is fed one of two ways:
// - live: it registers with the exchange "ui.viz-exchange" under "viz-name" (with "export-slot"
//   and "export-group") and receives spectrum records, one per channel; its own records (export
//   slot -1) are taken for the group selector's current group and placed by the channel letters of
//   its child list ".audio-channel-list", records of an export slot by their channel number;
// - static ("is-static"): it shows a stored spectrum read from a UI parameter's raw data value.
// A spectrum builder turns the channels into one point per pixel column, mapped through the level
// range "min-max" and the frequency range "min-max-freq". The curve is rebuilt lazily, at most
// once per frame (`prepareDraw`), however many records arrive.
//
// Live data is ignored while the last "freeze" event's "state" was false; a clear asked for while
// frozen runs when the freeze ends. A "group-change" of the selector releases the freeze button
// ("is-active" 0) and clears. With "inactive-timeout" above 0.01 s a timer child switches off
// channels that got no record for that long. UI parameter children set the filled display, the
// slope (dB per octave around 1 kHz) and the smoothing (index 0 to 13; other values are held at
// the nearest end, since presets set them).
//
// Storage: a stored spectrum is a spectrum data set (CSpectrumData) in its stream form, kept as a
// UI parameter's raw data value or as a file holding one compressed block tagged "aspc". Reading
// a block checks that it loads as a data set before the parameter is touched. The sound-file
// analysis averages (or takes the maximum of) windowed FFT frames of every channel and stores the
// result; it refuses FFT sizes that are not a power of two from 2 to 2^30, overlaps outside
// [0, 1), files without channels or without a sample rate, and writes the parameter only as its
// last step, so a failure or a cancel leaves it as it was.
//
// Records whose channel or band is negative or 1024 and above are dropped: they size the view's
// tables. User-interface thread only; nothing is locked but the cancel flag of an analysis. The
// exchange, the lists, the ranges, the swatch and the freeze button are looked up at every use;
// the UI parameters and the timer are children, forgotten when they go.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrKeeper.h"
#include "Core/CRefCountVariable.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CMinMax.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CSpectrumData.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CVizExchange.h"

namespace qel {

class CButton;
class CProgressBar;
class CColor;
class CUIParam;
class CWaveFile;

// What the sound-file analysis needs of a progress window: a report that also keeps the editor
// responsive (it pumps pending events and waits while the user has paused), and whether the user
// has cancelled.
class CSpectrumProgress {
public:
  virtual ~CSpectrumProgress() = default;
  virtual long setCurrentProgress(double fraction) = 0;
  virtual bool isCancelled() = 0;
};

class CSpectrum : public CView, public CUIParamUpdateHandler, public CVizListener {
public:
  // Channels and bands a record may name.
  static constexpr int kMaxIndex = 1024;
  // Frames read from a sound file per block.
  static constexpr int kWaveBlockFrames = 8192;

  CSpectrum() = default;
  ~CSpectrum() override = default;

  // The bases come from the pooled allocator; these pick one of their identical operators. The
  // object overrides after them match the level meters' listener on purpose (both listen to the
  // visual exchange); their bodies differ.
  static void* operator new(unsigned long size) { return CView::operator new(size); }
  static void operator delete(void* block) noexcept { CView::operator delete(block); }

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void performRelease() override;
  void removeChild(CObject* child) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  // --- CUIParamUpdateHandler: plain reports, declared as the level meter's are, answered here
  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  // --- CVizListener
  void onClear() override;
  void onData(CString const& name, CAudioVizData* record) override;

  virtual long attrColorIndex(CAttribute& value);
  virtual long attrGainShift(CAttribute& value);
  virtual long onAudioChannelListUpdate();
  virtual long onAudioChannelNamesUpdate();
  virtual long onAudioGroupNameUpdate();
  virtual long onFreeze(CAttributeMap& params);
  virtual long onGroupChange();
  virtual long onMinMaxUpdate();
  virtual long onMinMaxFreqUpdate();
  virtual long onUpdateTimer();

  void setChannelCount(int count);

  // --- storage and analysis (CSpectrumStorage.cpp)
  long readFromUIParam(CUIParam* param, int element);
  long storeToUIParam(CUIParam* param, int element);
  long readFromFile(CString const& path, CUIParam* param, int element);
  // The spectrum-file reader: one compressed block tagged "aspc" whose content loads as a spectrum
  // data set, into `block`; on failure `block` is unchanged.
  static long readSpectrumFileBlock(CInputStream& stream, CByteBuffer& block);
  long storeToFile(CString const& path);
  // mode: 1 or 3 take the maximum of the frames, any other their mean; fftSize: N; overlap: the
  // share of N by which frames overlap; the real after it is not used. The progress window (may
  // be null) is reported to every hundredth of the file; its cancel, or its release during a
  // report, stops the analysis as the shared flag does.
  long readFromWaveFile(CWaveFile& file, CProgressBar* progress, int mode, int fftSize, double overlap, double unused,
                        CUIParam* param, int element, CRefCountVariable<bool> cancel);
  // The same with any progress report.
  long readFromWaveFile(CWaveFile& file, CSpectrumProgress* progress, int mode, int fftSize, double overlap, double unused,
                        CUIParam* param, int element, CRefCountVariable<bool> cancel);

  // The main builder's first channel record when the view is static and has a channel.
  CAudioVizDataSpectrum* getStaticSpectrumData();
  bool isSpectrumSumAvailable() const;
  // The swatch's colour name for the view's own "color-index".
  CString getColorName();
  void updateSpectrum();
  void updateArea();
  void updateGraph();
  void setIsFrozen(bool frozen);
  void initSpecBuilder(CSpectrumBuilder& builder);

  CSpectrumBuilder* mainBuilder() const { return builders.Count > 0 ? builders[0].Ptr : nullptr; }
  bool getIsFrozen() const { return isFrozen; }
  bool getIsStatic() const { return isStatic; }
  CString const& getVizName() const { return vizName; }
  CString const& getGroupName() const { return groupName; }
  CString const& getChannelNames() const { return channelNames; }
  CObject* getUpdateTimer() const { return updateTimer; }

  // Fields, in this order (after the bases).
  CTarget<CValueList*> channelList;
  CTarget<CValueList*> channelNameList;
  CTarget<CValueList*> groupNameList;
  CString channelNames;
  CTarget<CColorSwatch*> colorSwatch;
  double inactiveTimeout = 0.0;
  int32_t exportSlot = -1;
  CTarget<CButton*> freezeButton; // bound once a "freeze" names one
  CColor const* curveColor = nullptr;
  CString groupName;
  bool isClearPending = false;
  bool isFilledDisplay = false;
  bool isFrozen = false;
  bool isStatic = false;
  bool isStaticFilledDisplay = false;
  CArray<double, 64> channelTimes;
  CArray<double, 64> bandTimes;
  CTarget<CMinMax*> levelRange;
  CTarget<CMinMax*> freqRange;
  bool isAreaChanged = true;
  bool isRebuildNeeded = true;
  CTarget<CParamGroupSelector*> groupSelector;
  CStructArray<CPtrKeeper<CSpectrumBuilder*>, 8> builders;
  CUIParam* filledDisplayParam = nullptr; // children: forgotten when they go
  CUIParam* staticFilledDisplayParam = nullptr;
  CUIParam* slopeParam = nullptr;
  CUIParam* smoothingParam = nullptr;
  CObject* updateTimer = nullptr; // the child "update-timer"
  CTarget<CVizExchange*> exchange;
  CString vizName;

  // Curve builds so far (one per frame at most), and what the last sound-file analysis counted.
  int64_t buildCount = 0;
  int64_t analysedFrameCount = 0;
  int64_t addedSpectrumCount = 0;

private:
  double now();
  // Whether a "freeze" named a button, which a group change and the release then let go.
  bool hasFreezeSource = false;
};

} // namespace qel
