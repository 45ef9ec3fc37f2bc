/*
 * Common base of level meters: it reads the meter's options, passes parameter, freeze and group
 * changes on to its listeners, and exports their levels as text. init reads the options and binds
 * the group selector, then initChilds sets up the listeners and needs at least one. After that,
 * changes arrive through updateParamState and the event handlers, most of which end in recomputing
 * the thresholds. The first listener stands for the meter: its groups lay out the thresholds and
 * its channels supply the exported values.
 */
#include "UI/CLevelMeterBase.h"

#include <cstdio>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CPrintfFormat.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qel {

void CLevelMeterBase::registerBaseHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("accept-single-band"), &handlerEntry<&CLevelMeterBase::attrAcceptSingleBand>);
  handlers.regEvent(CString("freeze"), &handlerEntry<&CLevelMeterBase::onFreeze>);
  handlers.regEvent(CString("group-change"), &handlerEntry<&CLevelMeterBase::onGroupChange>);
}

long CLevelMeterBase::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector.listen(CString("group-change"), CString("group-change"));
  acceptedBand = getIntAttribute(CString("accept-single-band"));
  isExportPeaks = getBoolAttribute(CString("is-export-peaks"));
  isInverted = getBoolAttribute(CString("is-inverted"));
  isMultibandDisplay = getBoolAttribute(CString("is-multiband-display"));
  isRawData = getBoolAttribute(CString("is-raw-data"));
  isShowAllChannelsDisabled = getBoolAttribute(CString("is-show-all-channels-disabled"));
  // A non-empty bridge name is enough to turn thresholds on; without one
  // handleGroupPerChannelUpdate returns at once.
  hasThreshold = !getStringAttribute(CString("threshold-bridge")).isEmpty();
  isThresholdInverse = getBoolAttribute(CString("is-threshold-inverse"));
  isZeroBase = getBoolAttribute(CString("is-zerobase"));
  CString const format = getStringAttribute(CString("out-format"));
  if (!format.isEmpty()) {
    // formatValue hands this text to snprintf with exactly one double, so a format with other
    // conversions has to be refused here, before it is stored.
    if (long err = CPrintfFormat::checkSingleFloatFormat(format, CString("out-format"), getFullName()))
      return QEL_PASS_ERROR(err, getFullName());
    CBuffer<unsigned char, 48, CQelMemAllocator> const utf8 = format.convertToUTF8();
    printFormat.assign(reinterpret_cast<char const*>(utf8.data()));
  }
  outFormat = format;
  outValueList.bind(this, CString(), CString(), nullptr, CString("out-value-list"));
  return 0;
}

long CLevelMeterBase::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = initListenerOwner(this))
    return QEL_PASS_ERROR(err, getFullName());
  handleGroupPerChannelUpdate();
  if (listeners.getCount() == 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_CLevelMeterBase_init_NoListeners At least one listener object is required.");
  // The listeners take their band or channel count from this parameter, so its current state is
  // applied once here instead of waiting for its next change.
  if (corrFreqsParam) {
    if (long err = updateParamState(corrFreqsParam, 0, 0))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

void CLevelMeterBase::performRelease() {
  // The object that froze the meter is switched off while the meter can still reach it. Release
  // returns no error code, so a failure cannot be passed on and does not stop the release.
  if (CObject* source = freezeSource.get())
    echoAndDropError(source->setAttribute(CString("is-active"), 0, true));
  CView::performRelease();
}

// ---------------------------------------------------------------------------------------------
// UI parameters

void CLevelMeterBase::registerParam(CUIParam* param) {
  // Parameters are told apart by name alone; one with another name is not kept here, and a later
  // one of the same name takes the slot.
  CString const name = param->getName();
  if (name == "ui-param-corr-freqs")
    corrFreqsParam = param;
  else if (name == "ui-param-show-all-channels")
    showAllChannelsParam = param;
  else if (name == "ui-param-threshold")
    thresholdParam = param;
  else if (name == "ui-param-threshold-enabled")
    thresholdEnabledParam = param;
}

void CLevelMeterBase::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  // The slots are plain pointers, so a parameter that goes must be taken out of them, or later
  // updates would use a dangling pointer.
  for (CUIParam** slot : {&corrFreqsParam, &showAllChannelsParam, &thresholdParam, &thresholdEnabledParam}) {
    if (*slot == param)
      *slot = nullptr;
  }
}

long CLevelMeterBase::updateParamState(CUIParam* param, int, int) {
  if (param == nullptr)
    return 0;
  if (param == corrFreqsParam) {
    // The parameter's element count becomes the number of bands or of channels, depending on the
    // display mode. The thresholds follow, because they are laid out by the first listener's
    // groups.
    int const count = param->getElementCount();
    for (int i = 0; i < listeners.getCount(); ++i) {
      if (isMultibandDisplay)
        listeners[i]->setBandCount(count, true);
      else
        listeners[i]->setChannelCount(count);
    }
    handleGroupPerChannelUpdate();
  } else if (param == showAllChannelsParam) {
    // A value above 0.5 counts as on, and the disabling option overrules it.
    isShowAllChannels = !isShowAllChannelsDisabled && param->getRealValue(0)[0] > 0.5;
  } else if (param == thresholdParam || param == thresholdEnabledParam) {
    handleGroupPerChannelUpdate();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Thresholds, freezing, groups

void CLevelMeterBase::handleGroupPerChannelUpdate() {
  CLevelMeterListener* first = firstListener();
  if (!hasThreshold || !first)
    return;
  // The old thresholds go before the enabled test, so switching the threshold off leaves none
  // behind.
  thresholds.clear();
  redrawAll();
  // A band of 0 or below reads element 0 of the parameters.
  int const element = acceptedBand > 0 ? acceptedBand : 0;
  if (thresholdEnabledParam && thresholdEnabledParam->getRealValue(element)[0] < 0.5)
    return;
  currentThresholdChannel = 0;
  if (!thresholdParam)
    return;
  CParamGroupSelector* selector = groupSelector.get();
  int const currentGroup = selector ? selector->getGroupIndex() : -1;
  CParamBridge* bridge = thresholdParam->getBridge();
  bool const isSingleGroup = thresholdParam->isActive() && bridge && bridge->isSingleGroup();
  // Positions count only channels that have a group. Groups 0, -1, 2 fill positions 0 and 1, and
  // with group 2 selected the current threshold channel becomes 1, not 2.
  int position = 0;
  for (int c = 0; c < first->groupPerChannel.getCount(); ++c) {
    int const group = first->groupPerChannel[c];
    if (group == -1)
      continue;
    CString text;
    thresholdParam->getStringValue(element, text, 0, group, 0);
    double const value = text.getDouble(0.0);
    thresholds[position] = isThresholdInverse ? -value : value;
    // With a single group there is nothing to choose between, so the current channel stays 0.
    if (group == currentGroup && !isSingleGroup)
      currentThresholdChannel = position;
    ++position;
  }
}

long CLevelMeterBase::attrAcceptSingleBand(CAttribute& value) {
  acceptedBand = value.getInt(0);
  handleGroupPerChannelUpdate();
  return 0;
}

long CLevelMeterBase::onFreeze(CAttributeMap& params) {
  // The sender is remembered so that a group change or the release can switch it off.
  freezeSource.bind(this, paramString(params, "source"), CString(), nullptr, CString());
  // "state" tells whether the meter runs, so false is what freezes the listeners.
  bool const isRunning = paramBool(params, "state");
  for (int i = 0; i < listeners.getCount(); ++i)
    listeners[i]->setIsFrozen(!isRunning);
  return 0;
}

long CLevelMeterBase::onGroupChange() {
  // A group change ends a freeze: first the source is switched off, then the listeners run again.
  // If the source refuses, the error returns before listeners or thresholds are touched.
  if (CObject* source = freezeSource.get()) {
    if (long err = source->setAttribute(CString("is-active"), 0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  for (int i = 0; i < listeners.getCount(); ++i)
    listeners[i]->setIsFrozen(false);
  handleGroupPerChannelUpdate();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Export

CString CLevelMeterBase::formatValue(double level) const {
  // This comes before the test for an empty format, so "-inf" appears even when no format is set.
  // Exactly -300.0 is still printed as a number.
  if (level < -300.0)
    return CString("-inf");
  CString out;
  if (printFormat.empty())
    return out;
  char buffer[kFormatBufferSize];
  // The format passed the single-conversion check in init: it takes exactly this one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int const written = std::snprintf(buffer, sizeof buffer, printFormat.c_str(), level);
#pragma GCC diagnostic pop
  if (written < 0)
    return out;
  // snprintf returns the length the whole text would have had, which can exceed the buffer, so it
  // is limited to the last index.
  int length = written < kFormatBufferSize - 1 ? written : kFormatBufferSize - 1;
  // A cut inside a multi-byte character drops the whole character.
  if (written > length) {
    while (length > 0 && (static_cast<unsigned char>(buffer[length]) & 0xC0) == 0x80)
      --length;
  }
  buffer[length] = 0;
  out.assignUTF8(buffer);
  return out;
}

long CLevelMeterBase::exportValues() {
  CLevelMeterListener* first = firstListener();
  if (!first)
    return 0;
  int const channels = first->getChannelCount();
  CValueList* list = outValueList.get();
  if (list && channels > 0) {
    // The lowest active channel stands in for channels without a value of their own. With no
    // active channel the list keeps its previous texts.
    int firstActive = -1;
    for (int c = 0; c < channels && firstActive < 0; ++c) {
      if (first->isChannelActive(c))
        firstActive = c;
    }
    if (firstActive >= 0) {
      CStructArray<CString, 32> texts;
      for (int c = 0; c < channels; ++c) {
        CLevelDB level;
        if (!first->getChannelValue(c, isExportPeaks, level))
          first->getChannelValue(firstActive, isExportPeaks, level);
        texts.add(formatValue(level.Value));
      }
      if (texts.getCount() > 0) {
        if (long err = list->setValues(texts))
          return QEL_PASS_ERROR(err, getFullName());
      }
    }
  }
  int activeCount = 0;
  for (int c = 0; c < channels; ++c)
    activeCount += first->isChannelActive(c) ? 1 : 0;
  // Set before the loop below, which divides by it.
  activeChannelCount = activeCount;
  double peak = 0.0, value = 0.0;
  bool isFirst = true;
  for (int c = 0; c < channels; ++c) {
    double channelPeak = 0.0, channelValue = 0.0;
    if (!first->calcChannelCombo(c, true, channelPeak) || !first->calcChannelCombo(c, false, channelValue))
      continue;
    // The first channel that yields values seeds the peak. Starting from 0.0 would spoil the
    // minimum: peaks 0.5 and 0.2 must give 0.2, not 0.
    if (isFirst)
      peak = channelPeak;
    else if (peakComboMode == ComboMin)
      peak = channelPeak < peak ? channelPeak : peak;
    else
      peak = channelPeak > peak ? channelPeak : peak;
    isFirst = false;
    // Each share is divided by the active count: with two active channels, 0.5 and 0.25 add up to
    // 0.375.
    value += channelValue / activeChannelCount;
  }
  // The conversion comes after combining, so the mean is taken over linear values and not over
  // decibels. Raw data stays unconverted.
  if (!isRawData) {
    peak = CLevelDB::fromLinear(peak);
    value = CLevelDB::fromLinear(value);
  }
  sumPeak = peak;
  sumValue = value;
  // The numbers stay in the fields while the attributes carry formatted text. A failure here
  // leaves "sum-value" at its previous text, although both fields are already new.
  if (long err = setAttribute(CString("sum-peak"), formatValue(sumPeak), true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("sum-value"), formatValue(sumValue), true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
