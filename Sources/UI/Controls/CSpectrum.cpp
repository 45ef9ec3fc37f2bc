/*
 * Collects spectrum records or stored data in the main builder and draws the points it makes as
 * one curve. Live records enter through `onData`, which finds the channel's slot, copies the
 * record and stamps its time; `onUpdateTimer` later compares those stamps with the timeout.
 * Changes that affect the points go through `updateSpectrum`, which just sets a flag and asks for
 * a redraw, and `prepareDraw` then runs `updateGraph` before `draw` uses the result.
 * `channelTimes`, `channelEnabled` and `channelRecords` share one index, so `setChannelCount`
 * resizes them together.
 */
#include "UI/Controls/CSpectrum.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CButton.h"

namespace qel {

namespace {

// The gap between 1.0 and the next double; differences up to this size count as equal.
constexpr double kEpsilon = 2.220446049250313e-16;

CString const kTimerName("update-timer");

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// The frequency at a share of the range, as the range maps its values.
double frequencyAt(CMinMax const& range, double x) {
  // The power is undone before the mapping: with `scalePower` 2, a share of 0.25 becomes 0.5,
  // which on a linear range from 0 to 20000 gives 10000.
  if (std::fabs(range.scalePower - 1.0) > kEpsilon)
    x = std::pow(x, 1.0 / range.scalePower);
  // Equal steps of the share multiply the frequency equally: from 20 to 20000, a share of 0.5
  // gives 20 * sqrt(1000), about 632. A bound at or below zero has no usable ratio, so the lower
  // bound is returned.
  if (range.isLog) {
    if (range.min > 0.0 && range.max > 0.0)
      return range.min * std::pow(range.max / range.min, x);
    return range.min;
  }
  return range.min + (range.max - range.min) * x;
}

} // namespace

CObject* CSpectrum::create() { return new CSpectrum; }

// The event names must match those that `init` and `initChilds` pass to `listen` and to the timer,
// or the reports find no handler.
void CSpectrum::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("color-index"), &handlerEntry<&CSpectrum::attrColorIndex>);
  handlers.regAttr(CString("gain-shift"), &handlerEntry<&CSpectrum::attrGainShift>);
  handlers.regEvent(CString("freeze"), &handlerEntry<&CSpectrum::onFreeze>);
  handlers.regEvent(CString("group-change"), &handlerEntry<&CSpectrum::onGroupChange>);
  handlers.regEvent(CString("update-timer"), &handlerEntry<&CSpectrum::onUpdateTimer>);
  handlers.regEvent(CString("audio-channel-list-update"), &handlerEntry<&CSpectrum::onAudioChannelListUpdate>);
  handlers.regEvent(CString("audio-channel-names-update"), &handlerEntry<&CSpectrum::onAudioChannelNamesUpdate>);
  handlers.regEvent(CString("audio-group-name-update"), &handlerEntry<&CSpectrum::onAudioGroupNameUpdate>);
  handlers.regEvent(CString("min-max-update"), &handlerEntry<&CSpectrum::onMinMaxUpdate>);
  handlers.regEvent(CString("min-max-freq-update"), &handlerEntry<&CSpectrum::onMinMaxFreqUpdate>);
}

// Arrival stamps and the timeout test both take their time here, so they compare on one clock.
double CSpectrum::now() { return getTime(); }

// ---------------------------------------------------------------------------------------------
// Life cycle

long CSpectrum::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  isClearPending = false;
  isFilledDisplay = false;
  isFrozen = false;
  isStatic = getBoolAttribute(CString("is-static"));
  isStaticFilledDisplay = false;
  isAreaChanged = true;
  isRebuildNeeded = true;
  // A builder that is already there is kept, so a repeated `init` does not add a second one.
  if (builders.Count == 0)
    builders.add() = new CSpectrumBuilder;
  colorSwatch.bindRequired(this, CString(), CString(), nullptr, CString("color-swatch"));
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector.listen(CString("group-change"), CString("group-change"));
  vizName = getStringAttribute(CString("viz-name"));
  // The name is the key for the exchange: a live view cannot register without it, and a static
  // view, which does not register, must not have one.
  if (!isStatic && vizName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_init_NoVizName Visual object name is not defined.");
  if (isStatic && !vizName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CSpectrum_init_StaticVizName Visual object name is defined for static spectrum.");
  exportSlot = getIntAttribute(CString("export-slot"));
  int const exportGroup = getIntAttribute(CString("export-group"));
  if (!isStatic) {
    exchange.bindRequired(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
    // `performRelease` undoes this registration with the same `vizName`, so the name must not
    // change in between.
    if (CVizExchange* found = exchange.get())
      found->registerVizListener(this, vizName, exportSlot, exportGroup, -1);
    inactiveTimeout = getDoubleAttribute(CString("inactive-timeout"));
    // The timer runs at the timeout's own interval, so a silent channel goes off between one and
    // two timeouts after its last record. With 2 s, a record at 0.5 s survives the tick at 2 s
    // (age 1.5) and goes at 4 s (age 3.5).
    if (inactiveTimeout > 0.01) {
      CAttribute interval;
      interval = inactiveTimeout;
      cptr<CObject*> made;
      if (long err = createIntervalTimerChild(*this, kTimerName, interval, CString("update-timer"), made))
        return QEL_PASS_ERROR(err, getFullName());
      updateTimer = made.Ptr;
    }
  }
  CString const groupSelectorBase = getStringAttribute(CString("group-selector-base"));
  // The names are those `registerParam` recognises. An empty bridge attribute leaves that child
  // out, and its setting then stays as the builder has it.
  struct {
    char const* bridgeAttr;
    char const* name;
    CString tag;
  } const made[] = {{"slope-bridge", "ui-param-slope", getStringAttribute(CString("ui-param-tag"))},
                    {"smoothing-bridge", "ui-param-smoothing", CString("ui:ui-param")}};
  for (auto const& m : made) {
    CString const bridge = getStringAttribute(CString(m.bridgeAttr));
    if (bridge.isEmpty())
      continue;
    CAttributeMap initial;
    initial[CString("bridge")].assignOptimal(bridge);
    initial[CString("group-selector")].assignOptimal(groupSelectorBase);
    cptr<CObject*> child;
    if (long err = createChild<CObject>(child, m.tag, CString(m.name), true, &initial))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CSpectrum::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // Without a swatch or a colour table the curve has no colour, and `draw` paints nothing.
  if (CColorSwatch* swatch = colorSwatch.get())
    curveColor = colors ? colors->findColor(swatch->getColor(getIntAttribute(CString("color-index")))) : nullptr;
  channelList.bindRequired(this, CString(".audio-channel-list"), CString(), nullptr, CString());
  channelList.listen(CString("values-changed"), CString("audio-channel-list-update"));
  channelNameList.bindRequired(this, CString(".audio-channel-names"), CString(), nullptr, CString());
  channelNameList.listen(CString("values-changed"), CString("audio-channel-names-update"));
  groupNameList.bindRequired(this, CString(".audio-group-name"), CString(), nullptr, CString());
  groupNameList.listen(CString("values-changed"), CString("audio-group-name-update"));
  levelRange.bindRequired(this, CString(), CString(), nullptr, CString("min-max"));
  levelRange.listen(CString("min-max-update"), CString("min-max-update"));
  freqRange.bindRequired(this, CString(), CString(), nullptr, CString("min-max-freq"));
  freqRange.listen(CString("min-max-update"), CString("min-max-freq-update"));
  // The list handlers are run by hand once, since contents that are already there need not raise
  // "values-changed".
  if (long err = onAudioChannelListUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = onAudioChannelNamesUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = onAudioGroupNameUpdate())
    return QEL_PASS_ERROR(err, getFullName());
  onClear();
  updateGraph();
  return 0;
}

void CSpectrum::performRelease() {
  // The button and the exchange are dealt with before the base releases the view, so the exchange
  // no longer holds this listener by then. An error can't be returned from here, so it is echoed
  // and dropped.
  if (hasFreezeSource) {
    if (CButton* button = freezeButton.get())
      echoAndDropError(button->setAttribute(CString("is-active"), 0, true));
  }
  if (!isStatic) {
    if (CVizExchange* found = exchange.get())
      found->unregisterVizListener(this, vizName);
  }
  CView::performRelease();
}

void CSpectrum::removeChild(CObject* child) {
  // The raw pointer is cleared before the base lets the child go, so it does not outlive the
  // timer.
  if (child == updateTimer)
    updateTimer = nullptr;
  CView::removeChild(child);
}

// ---------------------------------------------------------------------------------------------
// UI parameters

void CSpectrum::registerParam(CUIParam* param) {
  CString const& name = param->getName();
  if (name == "ui-param-filled-display")
    filledDisplayParam = param;
  else if (name == "ui-param-static-filled-display")
    staticFilledDisplayParam = param;
  else if (name == "ui-param-slope")
    slopeParam = param;
  else if (name == "ui-param-smoothing")
    smoothingParam = param;
}

void CSpectrum::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  // Any slot may hold the leaving parameter, so all four are compared; one left behind would
  // dangle and could match a later parameter at the same address.
  for (CUIParam** slot : {&filledDisplayParam, &staticFilledDisplayParam, &slopeParam, &smoothingParam}) {
    if (*slot == param)
      *slot = nullptr;
  }
}

long CSpectrum::updateParamState(CUIParam* param, int, int) {
  // An unset slot is null as well, and the value is read from the parameter before the slots are
  // compared.
  if (param == nullptr)
    return 0;
  CSpectrumBuilder* builder = mainBuilder();
  double const value = param->getRealValue(0)[0];
  if (param == filledDisplayParam) {
    bool const filled = value > 0.5;
    if (filled != isFilledDisplay) {
      // The fill does not change the points, so a redraw is enough; slope and smoothing below need
      // a rebuild.
      isFilledDisplay = filled;
      redrawAll();
    }
  } else if (param == staticFilledDisplayParam) {
    if (isStatic) {
      bool const filled = value > 0.5;
      if (filled != isStaticFilledDisplay) {
        isStaticFilledDisplay = filled;
        redrawAll();
      }
    }
  } else if (param == slopeParam) {
    if (builder && std::fabs(value - builder->slope) > kEpsilon) {
      builder->slope = value;
      // Goes with each change of a builder's slope; `initSpecBuilder` does the same for the other
      // builders.
      builder->correctionMinFrequency = -1.0;
      updateSpectrum();
    }
  } else if (param == smoothingParam) {
    // Presets set the value: one outside the table is held at its nearest end.
    double rounded = std::round(value);
    // The negated test also sends a value that is not a number to 0, and the limits apply before
    // the conversion to int, which is undefined outside its range. So 2.6 gives 3, 20 gives 13 and
    // -4 gives 0.
    int const index = !(rounded >= 0.0) ? 0 : (rounded > 13.0 ? 13 : int(rounded));
    if (builder && index != builder->smoothing) {
      builder->smoothing = index;
      updateSpectrum();
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Live data

void CSpectrum::setChannelCount(int count) {
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder)
    return;
  if (count < 0)
    count = 0;
  if (count > kMaxIndex)
    count = kMaxIndex;
  // All three sizes are compared, so arrays that differ in length are still brought into line.
  if (count == builder->channelRecords.Count && count == builder->channelEnabled.Count && count == channelTimes.Count)
    return;
  int const oldTimes = channelTimes.Count;
  // Existing entries keep their values and just the added ones are set: going from 2 to 4 channels
  // gives slots 2 and 3 the time 0.0 and the state off.
  channelTimes.setItemCount(count);
  for (int i = oldTimes; i < count; ++i)
    channelTimes[i] = 0.0;
  int const oldFlags = builder->channelEnabled.Count;
  builder->channelEnabled.setItemCount(count);
  for (int i = oldFlags; i < count; ++i)
    builder->channelEnabled[i] = false;
  // Surplus records go from the last.
  while (builder->channelRecords.Count > count)
    builder->channelRecords.erase(builder->channelRecords.Count - 1);
  while (builder->channelRecords.Count < count)
    builder->channelRecords.add();
}

void CSpectrum::onClear() {
  if (isStatic)
    return;
  // The frozen curve must stay on screen, so the clear is noted and `setIsFrozen` runs it later.
  if (isFrozen) {
    isClearPending = true;
    return;
  }
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder)
    return;
  // Without an export slot the channel list decides the number of slots; with one, `onData` grows
  // the tables by channel number instead.
  if (exportSlot == -1) {
    CValueList* list = channelList.get();
    setChannelCount(list ? list->getValues(false).getCount() : 0);
  }
  // Switching the channels off is enough to clear; the old levels stay in their records until new
  // data overwrites them.
  for (int i = 0; i < builder->channelEnabled.Count; ++i)
    builder->channelEnabled[i] = false;
  updateSpectrum();
}

void CSpectrum::onData(CString const& name, CAudioVizData* record) {
  CSpectrumBuilder* builder = mainBuilder();
  if (isStatic || isFrozen || !builder || record == nullptr || name != vizName || record->typeTag != CAudioVizData::kSpectrum)
    return;
  // Channels and bands size the tables: what lies outside them is no spectrum of this view.
  if (record->channel < 0 || record->channel >= kMaxIndex || record->band < 0 || record->band >= kMaxIndex)
    return;
  auto const* spectrum = static_cast<CAudioVizDataSpectrum const*>(record);
  int slot = -1;
  // The slot is the position in the channel list, not the channel number, so the tables are first
  // brought to the list's length. A channel that the list lacks keeps slot -1 and is dropped
  // below.
  if (record->exportSlot == -1) {
    CParamGroupSelector* selector = groupSelector.get();
    if (!selector || record->group != selector->getGroupIndex())
      return;
    CValueList* list = channelList.get();
    if (!list)
      return;
    setChannelCount(list->getValues(false).getCount());
    CString key;
    // The key is the character with code 67 plus the channel: channel 0 looks for "C", channel 2
    // for "E".
    key += 67 + record->channel;
    auto const& keys = list->getValues(false);
    for (int i = 0; i < keys.getCount() && i < builder->channelRecords.Count; ++i) {
      if (keys[i] == key) {
        slot = i;
        break;
      }
    }
  } else if (record->exportSlot >= 0) {
    if (record->exportSlot != exportSlot)
      return;
    // The channel is below `kMaxIndex`, so one more still fits the limit in `setChannelCount`:
    // channel 1023 gives 1024 slots.
    if (record->channel >= builder->channelRecords.Count)
      setChannelCount(record->channel + 1);
    slot = record->channel;
  }
  if (slot < 0 || slot >= builder->channelRecords.Count)
    return;
  double const time = now();
  // Bands skipped on the way get the present time, so they don't look expired at once: a first
  // record for band 2 fills entries 0, 1 and 2.
  while (bandTimes.Count <= record->band)
    bandTimes.add(time);
  channelTimes[slot] = time;
  bandTimes[record->band] = time;

  // The record is copied field by field, so the view does not depend on how long the sender keeps
  // it.
  CAudioVizDataSpectrum& target = builder->channelRecords[slot];
  target.typeTag = spectrum->typeTag;
  target.channel = spectrum->channel;
  target.group = spectrum->group;
  target.band = spectrum->band;
  target.time = spectrum->time;
  target.exportSlot = spectrum->exportSlot;
  // The level storage is resized when the length differs, which spares a new allocation for each
  // record of the same size.
  int const n = spectrum->levels.capacity();
  if (target.levels.capacity() != n)
    target.setLevelCount(n);
  for (int k = 0; k < n; ++k)
    target.levels[k] = spectrum->levels[k];
  target.sampleRate = spectrum->sampleRate;
  target.fftSize = spectrum->fftSize;
  target.spectrumMode = spectrum->spectrumMode;
  target.analysedLength = spectrum->analysedLength;
  builder->channelEnabled[slot] = true;
  updateSpectrum();
}

long CSpectrum::onAudioChannelListUpdate() {
  // Slots follow the list's order, so after a change the old records may belong to other channels;
  // clearing switches them off and resizes the tables. A frozen view does this when the freeze
  // ends.
  onClear();
  return 0;
}

long CSpectrum::onAudioChannelNamesUpdate() {
  if (isStatic)
    return 0;
  CValueList* list = channelNameList.get();
  if (!list)
    return 0;
  auto const& names = list->getValues(false);
  // Names "L" and "R" become "L,R"; a list without entries gives an empty string, while a missing
  // list keeps the former text.
  CString joined;
  for (int i = 0; i < names.getCount(); ++i) {
    if (i > 0)
      joined += CString(",");
    joined += names[i];
  }
  channelNames = joined;
  return 0;
}

long CSpectrum::onAudioGroupNameUpdate() {
  if (isStatic)
    return 0;
  CValueList* list = groupNameList.get();
  // An empty list leaves the last known group name in place.
  if (list && list->getValues(false).getCount() > 0)
    groupName = list->getValues(false)[0];
  return 0;
}

long CSpectrum::onUpdateTimer() {
  if (isStatic || isFrozen || inactiveTimeout < 0.01)
    return 0;
  // While the exchange is inactive, missing records say nothing about a channel, so the curve is
  // left standing.
  CVizExchange* found = exchange.get();
  if (!found || !found->getIsActive())
    return 0;
  double const t = now();
  bool changed = false;
  // Starts at 1 because the main builder at index 0 must stay. A dropped builder leaves an empty
  // place, so the others keep their band index, and loops over the builders have to test for null.
  for (int i = 1; i < builders.Count && i < bandTimes.Count; ++i) {
    if (builders[i].Ptr && t - bandTimes[i] > inactiveTimeout) {
      builders[i] = nullptr;
      changed = true;
    }
  }
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder)
    return 0;
  bool anyEnabled = false;
  for (int i = 0; i < builder->channelEnabled.Count; ++i) {
    if (!builder->channelEnabled[i])
      continue;
    if (i < channelTimes.Count && t - channelTimes[i] > inactiveTimeout) {
      builder->channelEnabled[i] = false;
      changed = true;
    } else {
      anyEnabled = true;
    }
  }
  if (!changed)
    return 0;
  // When the last channel has gone off, the clear also fits the tables to the channel list; while
  // others remain, rebuilding the curve is enough.
  if (!anyEnabled)
    onClear();
  else
    updateSpectrum();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Freeze, groups, ranges, attributes

void CSpectrum::setIsFrozen(bool frozen) {
  // Must be set before the pending clear runs, or `onClear` would see a frozen view and postpone
  // it again.
  isFrozen = frozen;
  if (!frozen && isClearPending) {
    isClearPending = false;
    onClear();
  }
}

long CSpectrum::onFreeze(CAttributeMap& params) {
  CString const source = paramString(params, "source");
  // The button is looked up before anything changes, so an unknown source returns an error and
  // leaves the freeze as it was.
  cptr<CButton*> button;
  if (long err = findObjectChecked<CButton>(button, source))
    return QEL_PASS_ERROR(err, getFullName());
  freezeButton.bind(this, source, CString(), nullptr, CString());
  hasFreezeSource = true;
  setIsFrozen(!paramBool(params, "state"));
  return 0;
}

long CSpectrum::onGroupChange() {
  if (hasFreezeSource) {
    if (CButton* button = freezeButton.get()) {
      if (long err = button->setAttribute(CString("is-active"), 0, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // The flags are reset directly rather than through `setIsFrozen`, since the clear below runs in
  // any case and a pending one would make it run twice.
  isFrozen = false;
  isClearPending = false;
  onClear();
  return 0;
}

long CSpectrum::onMinMaxUpdate() {
  // `initSpecBuilder` reads the ranges again on each rebuild, so marking the curve as out of date
  // is all that is needed here and for the frequencies.
  updateSpectrum();
  return 0;
}

long CSpectrum::onMinMaxFreqUpdate() {
  updateSpectrum();
  return 0;
}

long CSpectrum::attrGainShift(CAttribute& value) {
  if (CSpectrumBuilder* builder = mainBuilder())
    builder->gainShift = value.getDouble(0.0);
  updateSpectrum();
  return 0;
}

long CSpectrum::attrColorIndex(CAttribute& value) {
  CColorSwatch* swatch = colorSwatch.get();
  // The new index is taken from the passed value, and the colour is kept in `curveColor`, so the
  // points need no rebuild.
  if (swatch && colors)
    curveColor = colors->findColor(swatch->getColor(value.getInt(0)));
  redrawAll();
  return 0;
}

CString CSpectrum::getColorName() {
  CColorSwatch* swatch = colorSwatch.get();
  if (!swatch)
    return CString();
  return swatch->getColor(getIntAttribute(CString("color-index")));
}

CAudioVizDataSpectrum* CSpectrum::getStaticSpectrumData() {
  CSpectrumBuilder* builder = mainBuilder();
  if (!isStatic || !builder || builder->channelRecords.Count < 1)
    return nullptr;
  // Points into the builder's own array, so it must not be kept across a change of the channel
  // count.
  return &builder->channelRecords[0];
}

bool CSpectrum::isSpectrumSumAvailable() const {
  CSpectrumBuilder const* builder = mainBuilder();
  // Switching channels off leaves the old sum in place until the next rebuild, so a sum counts
  // just when a channel is enabled too.
  if (!builder || !builder->sum || builder->sum->fftSize <= 0)
    return false;
  for (int i = 0; i < builder->channelEnabled.Count; ++i) {
    if (builder->channelEnabled[i])
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Building and drawing

void CSpectrum::updateSpectrum() {
  // Many calls before a frame cost one rebuild, because the work waits for `prepareDraw`.
  isRebuildNeeded = true;
  redrawAll();
}

void CSpectrum::updateArea() {
  // A view without a drawable size has no columns to fill, so no rebuild is asked for.
  if (getDrawSizeX() >= 1e-5 && getDrawSizeY() >= 1e-5)
    updateSpectrum();
}

void CSpectrum::initSpecBuilder(CSpectrumBuilder& builder) {
  CSpectrumBuilder* main = mainBuilder();
  // The main builder holds the settings; any other takes them over here. The slope is compared
  // before it is copied, or the difference would be lost.
  if (main && &builder != main) {
    if (builder.slope != main->slope)
      builder.correctionMinFrequency = -1.0;
    builder.slope = main->slope;
    builder.smoothing = main->smoothing;
    builder.gainShift = main->gainShift;
    builder.channelEnabled = main->channelEnabled;
  }
  CViewArea* area = getViewArea();
  CRectangle total, visible;
  if (area) {
    total = area->TotalRect;
    visible = area->ClipRect;
  }
  CMinMax* frequencies = freqRange.get();
  if (total.width >= 1.0 && frequencies) {
    // Just the visible part is computed. With a total from x 0, 800 wide, and a visible part from
    // x 200, 400 wide, the shares are 0.25 and 0.75 and the curve gets 400 points.
    double const x0 = clamp01((visible.x - total.x) / total.width);
    double const x1 = clamp01(x0 + visible.width / total.width);
    builder.minFrequency = frequencyAt(*frequencies, x0);
    builder.maxFrequency = frequencyAt(*frequencies, x1);
    builder.pointCount = int(std::round(visible.width));
  } else {
    // No points are asked for without a width or a frequency range, and `prepareDraw` reports
    // nothing to draw while the builder has none.
    builder.minFrequency = 0.0;
    builder.maxFrequency = 0.0;
    builder.pointCount = 0;
  }
  // Without a level range the builder keeps its previous limits.
  if (CMinMax* levels = levelRange.get()) {
    builder.minLevel = levels->min;
    builder.maxLevel = levels->max;
  }
  builder.xOffset = visible.x;
  builder.topY = total.y;
  // The last pixel row inside the area: top 10 and height 100 give 109.
  builder.bottomY = total.y + total.height - 1.0;
}

void CSpectrum::updateGraph() {
  // Index 0 comes first, so the main builder is ready when the others copy from it.
  for (int i = 0; i < builders.Count; ++i) {
    if (CSpectrumBuilder* builder = builders[i].Ptr) {
      initSpecBuilder(*builder);
      builder->buildSpectrum(true, true);
    }
  }
  ++buildCount;
}

long CSpectrum::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  isAreaChanged = true;
  return 0;
}

bool CSpectrum::prepareDraw() {
  // The area comes first because `updateArea` may ask for a rebuild, which the next step then does
  // in the same frame. Each flag is cleared before its work, so a request made meanwhile is not
  // lost.
  if (isAreaChanged) {
    isAreaChanged = false;
    updateArea();
  }
  if (isRebuildNeeded) {
    isRebuildNeeded = false;
    updateGraph();
  }
  CSpectrumBuilder* builder = mainBuilder();
  return builder && builder->points.Count > 0;
}

void CSpectrum::draw(CSector const& sector) {
  CSpectrumBuilder* builder = mainBuilder();
  if (!builder || builder->points.Count == 0 || !curveColor)
    return;
  CPoint const* points = builder->points.Storage.data();
  int const count = builder->points.Count;
  // The fill is drawn before the line, so the line stays visible on top of it.
  if (isStatic ? isStaticFilledDisplay : isFilledDisplay)
    drawPolyLineFast(sector, points, count, 0.45, curveColor, 255, true, true, 1.35, 0.85, false, 1.0);
  drawPolyLineFast(sector, points, count, 0.95, curveColor, 255, true, false, 1.35, 0.85, false, 1.0);
}

} // namespace qel
