// The level-meter view: its set-up, range and UI parameters, the listeners' values, the resize
// chain, the frame cycle (prepare and draw the queue) and the mouse forwarding. The lamps, zones,
// strips and the draw queue itself are in CLevelMeterLamps.cpp.

#include "UI/Controls/CLevelMeter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Other/CImage.h"
#include "UI/CHIDInfo.h"
#include "UI/CLinearBitmap.h"
#include "UI/CMinMax.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

// Turns the readings of a listener into lamp rows and passes mouse gestures on to a knob.
// Attributes are read first, then the range is bound, and only after that may the layout run; the
// range maps a level to a position from 0 to 1 that the lamps build on. A resize lays the view out
// at once, while a changed channel count only sets a flag that the next frame's preparation works
// off. That preparation also ties each clipped queue element to a clip region by index, and
// drawing just reads the two.
CString const kMinMaxUpdate QEL_CONSTANT_ORDER("min-max-update");

} // namespace

CLevelMeter::CLevelMeter() { workingColor.setOpacity(1.0); }

CLevelMeter::~CLevelMeter() = default;

CObject* CLevelMeter::create() { return new CLevelMeter; }

void CLevelMeter::registerHandlers(CObjectHandlers& handlers) {
  registerBaseHandlers(handlers);
  handlers.regAttr(CString("is-density-mode"), &handlerEntry<&CLevelMeter::attrIsDensityMode>);
  handlers.regAttr(CString("is-flat"), &handlerEntry<&CLevelMeter::attrIsFlat>);
  // The same constant names the event in the listen call of `initChilds`, so an update of the
  // min-max object ends in `onMinMaxUpdate`.
  handlers.regEvent(kMinMaxUpdate, &handlerEntry<&CLevelMeter::onMinMaxUpdate>);
}

// ---------------------------------------------------------------------------------------------
// Set-up

long CLevelMeter::init() {
  if (long err = CLevelMeterBase::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The first two rulers are optional and may stay null; without the scale ruler `updateVisuals`
  // lays out nothing.
  channelRuler.bindByAttr(this, CString("ruler-channels"), CString(), this);
  freqRuler.bindByAttr(this, CString("ruler-corr-freqs"), CString(), this);
  scaleRuler.bindRequired(this, CString(), CString(), this, CString("ruler-scale"));
  paletteTime = 0.0;
  isHalfLampMargin = getBoolAttribute(CString("is-half-lamp-margin"));
  isMinimal = getBoolAttribute(CString("is-minimal"));
  isMirroredZones = getBoolAttribute(CString("is-mirrored-zones"));
  isPeakShown = getBoolAttribute(CString("is-peak-shown"));
  isUpdateRulerScale = getBoolAttribute(CString("is-update-ruler-scale"));
  isVertical = getBoolAttribute(CString("is-vertical"));
  zoneRed = getDoubleAttribute(CString("zone-red"));
  zoneYellow = getDoubleAttribute(CString("zone-yellow"));
  lampCount = 1;
  peakTime = 1.0;
  // Equals isInverted on a vertical meter and its opposite on a horizontal one: not inverted gives
  // false when vertical, true when horizontal.
  isAscending = isVertical ? isInverted : !isInverted;
  // No range is known before `updateMinMax` runs; until then `normalizeValue` answers from this
  // flag and never divides by the placeholder range.
  isRangeValid = false;
  minimum = 0.0;
  range = -1.0;
  zeroPosition = redPosition = yellowPosition = 0.0;
  if (long err = handleIsDensityMode(getBoolAttribute(CString("is-density-mode"))))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < 2; ++i) {
    lampImages[i] = new CImageLayer;
    lampStrips[i] = new CImageLayer;
  }
  // The position in this list is the slot number, so the order must match the enum kPeak to
  // kZone3. The array is sized by kSlotCount: a slot added to the enum alone would leave a null
  // name here.
  static char const* const kSlots[kSlotCount] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};
  if (colors)
    for (int i = 0; i < kSlotCount; ++i)
      colors->setColor(i, CString(kSlots[i]));
  return 0;
}

long CLevelMeter::initChilds() {
  if (long err = CLevelMeterBase::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  minMax.bindRequired(this, CString(), CString(), this, CString("min-max"));
  minMax.listen(kMinMaxUpdate, kMinMaxUpdate);
  // Runs while isChildsBuilt is still false; `updateMinMax` resolves the reference all the same
  // once the binding has given it a name.
  updateMinMax();
  // Set last, because it opens the gate for `updateVisuals`, which needs the bindings made above.
  isChildsBuilt = true;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Range and mapping

void CLevelMeter::updateMinMax() {
  // The reference is resolved only when the children are built or it already has a name; otherwise
  // the range counts as unknown.
  CMinMax* found = isChildsBuilt || !minMax.getObjectName().isEmpty() ? minMax.get() : nullptr;
  if (found) {
    minimum = found->min;
    double const d = found->max - minimum;
    // Equal ends would make `normalizeValue` divide by zero. Only the size of the difference is
    // tested, so a maximum below the minimum stays valid: from 0 to -60 the range is -60, and -30
    // maps to 0.5.
    if (std::fabs(d) <= DBL_EPSILON) {
      range = -1.0;
      isRangeValid = false;
    } else {
      range = d;
      isRangeValid = true;
    }
  } else {
    range = -1.0;
    isRangeValid = false;
  }
  // Needs the range just set. From -60 to 6 it is 60 / 66, about 0.91, or about 0.09 when
  // inverted.
  zeroPosition = normalizeValue(0.0, false);
  // The densities were gathered under the old mapping and would be shown at the wrong levels under
  // the new one.
  if (isDensityMode)
    clearDensities();
}

// Maps a level to its share of the range, or back when `reverse` is set; isInverted flips the
// share in both directions. From -60 to 6, -27 gives 33 / 66 = 0.5, and 0.5 gives -27 again.
// Nothing is clamped, so a level outside the range lands below 0 or above 1. Without a valid range
// both directions return -0.0001, just below the start, which is no usable level.
double CLevelMeter::normalizeValue(double value, bool reverse) const {
  if (!isRangeValid)
    return -0.0001;
  if (!reverse) {
    double const p = (value - minimum) / range;
    return isInverted ? 1.0 - p : p;
  }
  double const q = isInverted ? 1.0 - value : value;
  return q * range + minimum;
}

void CLevelMeter::clearDensities() { densities.clear(); }

// ---------------------------------------------------------------------------------------------
// UI parameters, listeners and attributes

void CLevelMeter::registerParam(CUIParam* param) {
  // The three parameters of the meter itself are kept as plain pointers and not passed to the
  // base; `forgetUIParam` has to clear them again.
  CString const name = param->getName();
  if (name == "ui-param-zone-red")
    redZoneParam = param;
  else if (name == "ui-param-zone-yellow")
    yellowZoneParam = param;
  else if (name == "ui-param-peaktime")
    peakTimeParam = param;
  else
    CLevelMeterBase::registerParam(param);
}

void CLevelMeter::forgetUIParam(CUIParam* param) {
  CLevelMeterBase::forgetUIParam(param);
  // A pointer left here would later be compared, and perhaps used, after its parameter is gone.
  for (CUIParam** slot : {&peakTimeParam, &redZoneParam, &yellowZoneParam})
    if (*slot == param)
      *slot = nullptr;
}

long CLevelMeter::updateParamState(CUIParam* param, int elementOffset, int elementCount) {
  if (long err = CLevelMeterBase::updateParamState(param, elementOffset, elementCount))
    return QEL_PASS_ERROR(err, getFullName());
  // An unset parameter slot is null too, so a null param would match it below and be dereferenced.
  if (!param)
    return 0;
  if (param == redZoneParam || param == yellowZoneParam) {
    double const value = param->getRealValue(0, -1);
    (param == redZoneParam ? zoneRed : zoneYellow) = value;
    // The zones colour the lamps, so the gradient is rebuilt before the whole view is redrawn. A
    // new peak time is only stored.
    if (long err = updateZoneGradient())
      return QEL_PASS_ERROR(err, getFullName());
    redrawAll();
  } else if (param == peakTimeParam) {
    peakTime = param->getRealValue(0, -1);
  }
  return 0;
}

void CLevelMeter::handleNewValue(int listener, int channel, double time) {
  // Channel readings count only without the multiband display, band readings in
  // `handleNewBandValue` only with it, so one of the two feeds the histories at a time.
  if (!isDensityMode || isMultibandDisplay)
    return;
  // A negative channel is the signal to forget all histories, used when a mode changes; the time
  // is ignored then.
  if (channel < 0) {
    channelIntervals.clear();
    channelTimes.clear();
    lastLevels.clear();
    clearDensities();
    redrawAll();
    return;
  }
  // The floor used when the listener index is out of range or its entry is empty: the channel is
  // then fed -400 dB as not live, and its time still advances.
  CLevelDB level(-400.0);
  bool isLive = false;
  if (listener >= 0 && listener < listeners.getCount() && listeners[listener].Ptr)
    isLive = listeners[listener].Ptr->getChannelValue(channel, false, level);
  // Comes before `updateChannelTime`, while channelTimes still holds the time of the previous
  // reading.
  updateDensityValues(channel, level.Value, isLive);
  updateChannelTime(channel, time);
}

void CLevelMeter::handleNewBandValue(int listener, int band, double time) {
  if (!isDensityMode || !isMultibandDisplay)
    return;
  if (band < 0) {
    channelIntervals.clear();
    channelTimes.clear();
    lastLevels.clear();
    clearDensities();
    redrawAll();
    return;
  }
  double level = -400.0;
  bool isLive = false;
  if (listener >= 0 && listener < listeners.getCount() && listeners[listener].Ptr) {
    CLevelMeterListener const* l = listeners[listener].Ptr;
    isLive = l->isBandActive(band);
    // Band values arrive linear and are converted to dB here; channel levels are already in dB.
    level = CLevelDB::fromLinear(l->getBandValue(band));
  }
  updateDensityValues(band, level, isLive);
  updateChannelTime(band, time);
}

// Keeps for each channel or band the time of its last reading and the gap to the one before.
// Readings at 2.00 and 2.05 leave an interval of 0.05.
void CLevelMeter::updateChannelTime(int channel, double time) {
  if (channel < 0)
    return;
  double const now = time < 0.0 ? getTime() : time;
  while (channelTimes.getCount() < channel + 1)
    channelTimes.add(time);
  while (channelIntervals.getCount() < channel + 1)
    channelIntervals.add(0.0);
  double const d = now - channelTimes[channel];
  // A second reading at the same time changes nothing, so a measured interval is not overwritten
  // with 0.
  if (std::fabs(d) > DBL_EPSILON) {
    channelIntervals[channel] = d;
    channelTimes[channel] = now;
  }
}

long CLevelMeter::exportValues() {
  if (long err = CLevelMeterBase::exportValues())
    return QEL_PASS_ERROR(err, getFullName());
  redrawLampChanges();
  return 0;
}

void CLevelMeter::handleChannelCount(int id) {
  CLevelMeterBase::handleChannelCount(id);
  // Only noted here: several count changes before a frame then cost one layout, done in
  // `prepareDraw`.
  isVisualsDirty = true;
}

long CLevelMeter::attrIsDensityMode(CAttribute& attribute) { return handleIsDensityMode(attribute.getBool(false)); }

long CLevelMeter::handleIsDensityMode(bool on) {
  // Set before the reset below, which `handleNewValue` ignores while density mode is off.
  isDensityMode = on;
  for (int i = 0; i < listeners.getCount(); ++i)
    if (listeners[i].Ptr)
      listeners[i].Ptr->clearBands();
  handleNewValue(0, -1, 0.0);
  return 0;
}

long CLevelMeter::attrIsFlat(CAttribute& attribute) {
  bool const flat = attribute.getBool(false);
  // An unchanged value must not wipe the bands or trigger a layout.
  if (flat == isFlat)
    return 0;
  isFlat = flat;
  for (int i = 0; i < listeners.getCount(); ++i)
    if (listeners[i].Ptr)
      listeners[i].Ptr->clearBands();
  handleNewValue(0, -1, 0.0);
  // Before the children are built the value is just stored; the first layout picks it up.
  if (isChildsBuilt) {
    if (long err = updateVisuals())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CLevelMeter::onMinMaxUpdate() {
  // Must come first, so that the redraw check in `exportValues` works with the new range.
  updateMinMax();
  if (long err = exportValues())
    return QEL_PASS_ERROR(err, getFullName());
  if (CViewArea* area = getViewArea())
    area->requestReport();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Layout

long CLevelMeter::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CLevelMeterBase::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // Cleared before the layout, which answers the pending request; a count change raised during it
  // sets the flag again and is left for `prepareDraw`.
  isVisualsDirty = false;
  if (long err = updateVisuals())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CLevelMeter::updateVisuals() {
  // Without its range, its scale or a listener the meter has nothing to lay out.
  if (!isChildsBuilt || !firstListener() || !minMax.get() || !scaleRuler.get())
    return 0;
  // The lamps come first, since the queue's bound below reads lampCount. An error ends the chain
  // and skips the later steps.
  if (long err = updateLamps())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateRulerChannels())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateZoneGradient())
    return QEL_PASS_ERROR(err, getFullName());
  // The queue's bound: per row at most a run per lamp and its end, the peak and the threshold.
  int const rows = std::max(1, getLampRowCount());
  // With 2 rows of 30 lamps this is 2 x 34 + 4 = 72 elements. Reserving here spares the frames
  // from allocating while they fill the queue.
  drawQueue.reserve(size_t(rows) * size_t(lampCount + 4) + 4);
  return 0;
}

// Gives both rulers the same start and end coordinates across the rows, and one row's size as
// label size.
long CLevelMeter::updateRulerChannels() {
  CRuler* channels = channelRuler.get();
  CRuler* freqs = freqRuler.get();
  if (!channels && !freqs)
    return 0;
  bool const showChannels = !isMinimal;
  if (channels) {
    if (long err = channels->setAttribute(CString("is-hidden"), isMinimal ? 1 : 0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  CRectangle const& box = getViewArea()->TotalRect;
  // The rows lie side by side across the meter's length, so a vertical meter divides its width.
  double const across = isVertical ? box.width : box.height;
  int const rows = isMinimal ? 1 : getLampRowCount();
  double const rowSize = rows > 0 ? across / rows : 0.0;
  double start = 0.0, end = 0.0;
  // With this margin and a frequency ruler the range covers nearly the full extent instead of
  // running between row centres; the channel ruler gets the same range.
  if (isHalfLampMargin && freqs) {
    start = 1.0;
    end = across;
  } else {
    // The ends are the centres of the first and last row: 80 pixels with 4 rows give a row size of
    // 20 and a range from 10 to 70, so labels fall 20 apart. A single row puts both ends at the
    // middle.
    start = 0.5 * rowSize;
    end = (rows - 0.5) * rowSize;
  }
  CLevelMeterListener* first = firstListener();
  CValueList* names = first && first->hasChannelsList ? first->channelsList.get() : nullptr;
  if (showChannels && channels && names) {
    channels->calc.startCoord = start;
    channels->calc.endCoord = end;
    channels->isExternalRange = true;
    if (long err = channels->setAttribute(CString("label-size"), rowSize, true))
      return QEL_PASS_ERROR(err, getFullName());
    // The ruler is given the full name of the list, not the titles themselves.
    if (long err = channels->setAttribute(CString("titles"), names->getFullName(), true))
      return QEL_PASS_ERROR(err, getFullName());
    channels->requestLayoutUpdate();
  }
  if (freqs) {
    freqs->calc.startCoord = start;
    freqs->calc.endCoord = end;
    freqs->isExternalRange = true;
    if (long err = freqs->setAttribute(CString("label-size"), rowSize, true))
      return QEL_PASS_ERROR(err, getFullName());
    freqs->requestLayoutUpdate();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Frame

bool CLevelMeter::prepareDraw() {
  CViewColors const* rootSet = colors ? (colors->rootColors ? colors->rootColors : colors) : nullptr;
  // Remembering the change time rebuilds the gradient once per palette change, not every frame.
  // Errors are logged and dropped, as this method can only report whether to draw.
  if (rootSet && rootSet->changeTime > paletteTime) {
    paletteTime = rootSet->changeTime;
    echoAndDropError(updateZoneGradient());
  }
  // The flag is cleared before each pass, so a count change during the layout causes another one.
  // This precedes `getIsDrawable`, which then judges the new layout.
  while (isVisualsDirty) {
    isVisualsDirty = false;
    echoAndDropError(updateVisuals());
  }
  if (!getIsDrawable())
    return false;
  takeDrawnLamps();
  for (size_t i = 0; i < drawQueue.size(); ++i) {
    CDrawQueueElement const& e = drawQueue[i];
    if (!e.clipped)
      continue;
    // Regions are reused from frame to frame and the pool only grows. If it holds 2 and element 5
    // is clipped, 4 are added, so that index 5 exists; those of unclipped elements go unused.
    while (queueClipRegions.getCount() < int(i) + 1)
      queueClipRegions.add(addClipRegion());
    changeClipRegion(queueClipRegions[int(i)], CRectangle{e.x, e.y, e.width, e.height});
  }
  return true;
}

void CLevelMeter::draw(CSector const& sector) {
  for (size_t i = 0; i < drawQueue.size(); ++i) {
    CDrawQueueElement const& e = drawQueue[i];
    // Region 0 stands for an element without a clip region of its own.
    int const region = e.clipped && int(i) < queueClipRegions.getCount() ? queueClipRegions[int(i)] : 0;
    // A filled rectangle takes its bounds from the region alone, so an element without an image
    // has to be clipped. Later elements are drawn over earlier ones.
    if (e.imageLayer)
      drawImageLayer(sector, e.imageLayer, e.position, region, e.color, e.opacity, false, false);
    else
      drawFilledRect(sector, region, e.color, 255);
  }
}

// ---------------------------------------------------------------------------------------------
// Mouse

CView* CLevelMeter::getTargetKnob() {
  // Without a threshold there is no target, which turns all forwarding below into a no-op.
  if (thresholds.getCount() == 0)
    return nullptr;
  CString path = getStringAttribute(CString("target-knob"));
  if (path.isEmpty())
    return nullptr;
  // The attribute names the control; the view that takes the mouse is its child. It is looked up
  // on each call and no pointer is kept.
  path += ".knob-base";
  return detail::objectAs<CView>(findObject(path));
}

// Calls the handler through a member pointer, which still dispatches to the knob's own override. A
// missing knob counts as success, so callers go on to update their flags.
long CLevelMeter::forward(char const* /*event*/, long (CView::*handler)(CAttributeMap&), CAttributeMap& params) {
  if (CView* knob = getTargetKnob()) {
    if (long err = (knob->*handler)(params))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Enter and exit carry no attribute map, so they cannot go through `forward`.
long CLevelMeter::onMouseEnter() {
  if (CView* knob = getTargetKnob())
    if (long err = knob->onMouseEnter())
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CLevelMeter::onMouseExit() {
  if (CView* knob = getTargetKnob())
    if (long err = knob->onMouseExit())
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CLevelMeter::onMouseWheel(CAttributeMap& params) { return forward("mouse-wheel", &CView::onMouseWheel, params); }

long CLevelMeter::onMouseXButtonRelease(CAttributeMap& params) {
  return forward("mouse-xbutton-release", &CView::onMouseXButtonRelease, params);
}

long CLevelMeter::onMouseMove(CAttributeMap& params) {
  // Tells the knob where the move comes from and whether the threshold is inverse; the map is left
  // alone when no knob will read it.
  if (getTargetKnob())
    params[CString("is-from-level-meter-and-inverse")] = isThresholdInverse ? 1 : 0;
  if (long err = forward("mouse-move", &CView::onMouseMove, params))
    return err;
  // One move counts for both buttons, as each press clears only its own flag.
  isMovedSincePress = isMovedSinceRightPress = true;
  return 0;
}

long CLevelMeter::forwardPress(char const* event, long (CView::*handler)(CAttributeMap&), CAttributeMap& params,
                               bool& isMoved) {
  if (getTargetKnob())
    params[CString("is-from-level-meter")] = 1;
  if (long err = forward(event, handler, params))
    return err;
  // Cleared only once the press was forwarded without error. A press and release with no move
  // between them then leaves the cursor where it is.
  isMoved = false;
  return 0;
}

long CLevelMeter::forwardRelease(char const* event, long (CView::*handler)(CAttributeMap&), CAttributeMap& params,
                                 bool isMoved) {
  if (long err = forward(event, handler, params))
    return err;
  // The knob handles the release before the cursor jumps. The flag is not reset here; the next
  // press does that.
  if (isMoved)
    moveCursorToThreshold();
  return 0;
}

long CLevelMeter::onMousePress(CAttributeMap& params) {
  return forwardPress("mouse-press", &CView::onMousePress, params, isMovedSincePress);
}

long CLevelMeter::onMousePressR(CAttributeMap& params) {
  return forwardPress("mouse-press-r", &CView::onMousePressR, params, isMovedSinceRightPress);
}

long CLevelMeter::onMouseRelease(CAttributeMap& params) {
  return forwardRelease("mouse-release", &CView::onMouseRelease, params, isMovedSincePress);
}

long CLevelMeter::onMouseReleaseR(CAttributeMap& params) {
  return forwardRelease("mouse-release-r", &CView::onMouseReleaseR, params, isMovedSinceRightPress);
}

// The left and the right button each end their own drag: the two are alike on purpose.
long CLevelMeter::onMouseCancel() {
  if (long err = CView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  if (CView* knob = getTargetKnob())
    if (long err = knob->onMouseCancel())
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CLevelMeter::onMouseCancelR() {
  if (long err = CView::onMouseCancelR())
    return QEL_PASS_ERROR(err, getFullName());
  if (CView* knob = getTargetKnob())
    if (long err = knob->onMouseCancelR())
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Puts the cursor on the threshold line: the ruler turns the value into a coordinate along the
// meter, and the view's box and the window's origin are added. Does nothing when the current
// channel has no threshold or a needed object is missing.
void CLevelMeter::moveCursorToThreshold() {
  auto const* node = thresholds.findNode(currentThresholdChannel);
  CRuler* ruler = scaleRuler.get();
  if (!node || !ruler)
    return;
  double const c = ruler->calc.convertValueToCoord(node->value, false, false);
  CWindowRenderer* window = getBaseWindow();
  if (!window || !window->isCreated)
    return;
  // The origin is refreshed before it is read, since the window may have moved.
  echoAndDropError(window->updateWindowOrigin());
  CPoint const origin = window->getWindowActualOrigin();
  CHIDInfo* hid = getHIDInfo();
  if (!hid)
    return;
  // Starts from the present cursor position, so only the coordinate along the meter changes. On a
  // vertical meter with box.y 100, c 40 and origin.y 200, y becomes 340 and x stays.
  CPoint point = hid->position;
  CRectangle const& box = getViewArea()->TotalRect;
  if (isVertical)
    point.y = box.y + c + origin.y;
  else
    point.x = box.x + c + origin.x;
  moveCursor(point);
}

} // namespace qel
