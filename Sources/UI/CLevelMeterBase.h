#pragma once
// The data side of a level-meter view: the view derives from it and adds drawing, lamps, rulers
// and input. The base owns the view's level-meter listeners (its "ui:level-meter-listener"
// children, numbered 0, 1, ... in child order), reads the meter's attributes, binds the UI
// parameters that set the channel or band count ("ui-param-corr-freqs"), the all-channels mode
// ("ui-param-show-all-channels") and the threshold ("ui-param-threshold",
// "ui-param-threshold-enabled"), places per-channel thresholds, freezes and unfreezes its
// listeners, and exports the first listener's channel levels as texts: into the value list
// "out-value-list" (one text per channel; an inactive channel shows the first active one's; with
// no active channel the list keeps its texts) and into the view's own attributes "sum-peak" and
// "sum-value" (the peak combination over channels and the mean of their values, in dB unless
// "is-raw-data").
//
// Levels become texts with "out-format", a printf format that must hold exactly one floating
// conversion (CPrintfFormat; `init` refuses any other), printed into 32 bytes; a level below
// -300 dB reads "-inf". Without a format the texts are empty.
//
// Refused at set-up: a "combo-mode" or "combo-mode-peak" other than "sum", "max", "min", "avg",
// "rms" (the empty one included), an "audio-channels-list" that names nothing or no value list,
// and a view without listeners.
//
// A deriving view registers its handlers with `registerBaseHandlers` ("accept-single-band",
// "freeze", "group-change" after those of CView). User-interface thread only; nothing is locked.
// The UI parameters are children of the view, forgotten when they go; the group selector, the
// output list and the freeze source are looked up at every use.

#include <cstdint>
#include <string>

#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace qel {

class CUIParam;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
  // Texts of exported levels hold at most this many bytes with their terminator.
  static constexpr int kFormatBufferSize = 32;

  CLevelMeterBase() = default;
  ~CLevelMeterBase() override = default;

  // The bases come from the pooled allocator; these pick one of their identical operators.
  static void* operator new(unsigned long size) { return CView::operator new(size); }
  static void operator delete(void* block) noexcept { CView::operator delete(block); }

  // CView's handlers, then "accept-single-band", "freeze" and "group-change".
  static void registerBaseHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void performRelease() override;

  // --- CUIParamUpdateHandler
  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  // --- CLevelMeterListenerOwner
  long exportValues() override;
  bool getIsInverted() const override { return isInverted; }
  bool getIsMultibandDisplay() const override { return isMultibandDisplay; }
  bool getIsRawData() const override { return isRawData; }
  bool getIsZeroBase() const override { return isZeroBase; }
  void handleGroupPerChannelUpdate() override;

  virtual long attrAcceptSingleBand(CAttribute& value);
  virtual long onFreeze(CAttributeMap& params);
  virtual long onGroupChange();

  // The level as text: "-inf" below -300, else printed with the output format.
  CString formatValue(double level) const;

  CLevelMeterListener* firstListener() const { return listeners.getCount() > 0 ? listeners[0].Ptr : nullptr; }

  // Fields, in this order.
  bool isInverted = false;
  bool isMultibandDisplay = false;
  bool isThresholdInverse = false;
  bool hasThreshold = false;
  bool isZeroBase = false;
  int32_t activeChannelCount = 0;
  CTarget<CParamGroupSelector*> groupSelector;
  int32_t currentThresholdChannel = 0;
  CMap<int, double> thresholds; // by meter channel position
  double sumPeak = -400.0;
  double sumValue = -400.0;
  CUIParam* corrFreqsParam = nullptr; // children of the view, forgotten when they go
  CTarget<CObject*> freezeSource;
  bool isExportPeaks = false;
  bool isRawData = false;
  bool isShowAllChannelsDisabled = false;
  CString outFormat;
  CTarget<CValueList*> outValueList;
  CUIParam* showAllChannelsParam = nullptr;
  CUIParam* thresholdParam = nullptr;
  CUIParam* thresholdEnabledParam = nullptr;

private:
  // The checked output format as the C library reads it.
  std::string printFormat;
};

} // namespace qel
