/*
 * Runs a drag as startDrag, then move or setValueManually as often as needed, then finish; they
 * share startValues, axis, dragInfo and the flags dragging and changeOpen. Values are computed
 * from those captured at the start, so rounding errors do not add up from move to move. They go
 * straight through startUIParamChange and setParamAutomation or, while an update timer exists,
 * wait in pendingValues for onUpdateTimer. shift, scale and reset need no drag, and the first two
 * open and close a change of their own. updateUIParams resolves the object names first, and a
 * lookup that gives null ends the operation quietly.
 */
#include "UI/CUIParamController.h"

#include <cmath>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CNumeric.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qel {

namespace {

// An event parameter read as text and parsed as a decimal integer; -1 when missing or not one.
int indexParam(CAttributeMap& params, char const* key) {
  CString const text = paramString(params, key);
  bool ok = false;
  int const value = text.getInt(-1, &ok);
  // resolveRange reads -1 as every element, so an event without "element" or "element-count"
  // covers the whole parameter.
  return ok ? value : -1;
}

CString const kTimerName("update-timer");

} // namespace

CObject* CUIParamController::create() { return new CUIParamController; }

void CUIParamController::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  // A setter rather than a value read in init, because a new rate has to create, retune or remove
  // the timer.
  handlers.regAttr(CString("update-fps"), &handlerEntry<&CUIParamController::attrUpdateFPS>);
  handlers.regEvent(CString("advance-scale"), &handlerEntry<&CUIParamController::onAdvanceScale>);
  handlers.regEvent(CString("finish-scale"), &handlerEntry<&CUIParamController::onFinishScale>);
  handlers.regEvent(CString("scale"), &handlerEntry<&CUIParamController::onScale>);
  handlers.regEvent(CString("start-scale"), &handlerEntry<&CUIParamController::onStartScale>);
  // Raised by the child timer's tick through the listener that attrUpdateFPS sets up.
  handlers.regEvent(CString("update-timer"), &handlerEntry<&CUIParamController::onUpdateTimer>);
}

long CUIParamController::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  isAxisZero = getBoolAttribute(CString("is-axis-zero"));
  useFirstElementReset = getBoolAttribute(CString("use-first-element-reset"));
  isVertical = getBoolAttribute(CString("is-vertical"));
  sensitivity = getDoubleAttribute(CString("sensitivity"));
  globalSettings.bindRequired(this, CString("ui.global-settings"), CString(), nullptr, CString());
  return 0;
}

void CUIParamController::releaseListeners() {
  // A gesture cut short still ends its undo step and gives the pointer back.
  if (dragging || changeOpen)
    finish();
  // Must come after finish, which applies pending values only while updateTimer is still set.
  releaseTimer();
  CView::releaseListeners();
}

// --- lookups

CUIParam* CUIParamController::getUIParam() {
  if (uiParamName.isEmpty())
    return nullptr;
  // Resolved by name at each call, so a parameter deleted during a gesture gives null instead of a
  // dangling pointer.
  CUIParam* found = detail::objectAs<CUIParam>(findObjectInternal(uiParamName));
  if (!found)
    uiParamName.clear(); // gone: looked up again by the next gesture
  return found;
}

CUIParam* CUIParamController::getUIParamCount() {
  if (uiParamCountName.isEmpty())
    return nullptr;
  CUIParam* found = detail::objectAs<CUIParam>(findObjectInternal(uiParamCountName));
  if (!found)
    uiParamCountName.clear();
  return found;
}

CScalePointCheck* CUIParamController::getControlSurface() {
  if (controlSurfaceName.isEmpty())
    return nullptr;
  // CScalePointCheck does not derive from CObject, so this casts across to another base of the
  // found object; it gives null when the object lacks the interface or was not found.
  auto* found = dynamic_cast<CScalePointCheck*>(findObjectInternal(controlSurfaceName));
  if (!found)
    controlSurfaceName.clear();
  return found;
}

CUIParamController* CUIParamController::getSource() {
  if (sourceName.isEmpty())
    return nullptr;
  // The name is not cleared here when the lookup fails: move recognises a vanished source by a
  // name that is set but finds nothing, and then detaches its drag record.
  return detail::objectAs<CUIParamController>(findObjectInternal(sourceName));
}

CDragView* CUIParamController::getDragView() {
  // A controller made as a root view (no parent view) drags itself.
  if (parentViewTyped)
    return parentViewTyped;
  return this;
}

// Searches only for names that do not resolve at present. The getters clear a stale name, so a
// replaced object is picked up by the next call, but a changed attribute is not followed here
// while the old object still exists.
void CUIParamController::updateUIParams() {
  if (!getControlSurface()) {
    CString const& path = getStringAttribute(CString("control-surface"));
    if (!path.isEmpty()) {
      // The two failures are logged apart: nothing at that path, or an object without the needed
      // interface. In both cases the name stays empty and scaling is not limited.
      CObject* found = findObjectInternal(path);
      if (!found)
        echoAndDropError(QEL_ERROR(0, getFullName(),
                                   "@qelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
                                   "object '%2' ('%3')",
                                   CString("control-surface"), path, buildObjectName(path)));
      else if (!dynamic_cast<CScalePointCheck*>(found))
        echoAndDropError(QEL_ERROR(0, getFullName(),
                                   "@qelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' "
                                   "('%3') of incompatible type.",
                                   CString("control-surface"), path, buildObjectName(path)));
      else
        controlSurfaceName = found->getFullName();
    }
  }
  CUIParam* param = getUIParam();
  if (!param) {
    cptr<CUIParam*> found;
    echoAndDropError(findObjectByAttr<CUIParam>(found, CString("ui-param"), false));
    if (found.Ptr) {
      uiParamName = found->getFullName();
      param = found.Ptr;
    }
  }
  // The size is known once the bridge has its description, which may come after the lookup.
  if (param && param->checkActiveState())
    secondComponent = param->getElementSize() == 2;
  // Without a count parameter getUIElementCount falls back to the element count of the parameter
  // itself.
  if (!getUIParamCount()) {
    cptr<CUIParam*> found;
    echoAndDropError(findObjectByAttr<CUIParam>(found, CString("ui-param-count"), false));
    if (found.Ptr)
      uiParamCountName = found->getFullName();
  }
}

// --- steps

int CUIParamController::getUIElementCount() {
  // A count parameter takes precedence; its element 0 is rounded, so 7.6 means 8 elements.
  if (CUIParam* count = getUIParamCount())
    return int(roundHalfAwayToInt32(count->getRealValue(0)[0]));
  if (CUIParam* param = getUIParam())
    return param->getElementCount();
  return 0;
}

double CUIParamController::getParamAutomation(int element) {
  CUIParam* param = getUIParam();
  // component() depends on secondComponent, which updateUIParams refreshes, so gestures call that
  // first.
  return param ? param->getAutomationValue(element)[component()] : 0.0;
}

double CUIParamController::getParamReal(int element) {
  CUIParam* param = getUIParam();
  return param ? param->getRealValue(element)[component()] : 0.0;
}

// Finds the point that scaling leaves in place: the middle between the lowest and highest value of
// all elements, even when only some are scaled. Values 0.2, 0.5 and 0.6 give 0.4.
double CUIParamController::calcAxis() {
  if (isAxisZero)
    return 0.5;
  // Started crosswise so that the first value within 0 to 1 sets both bounds; with no elements the
  // result is 0.5.
  double low = 1.0;
  double high = 0.0;
  int const count = getUIElementCount();
  for (int e = 0; e < count; ++e) {
    double const v = getParamAutomation(e);
    low = std::fmin(low, v);
    high = std::fmax(high, v);
  }
  return (low + high) * 0.5;
}

void CUIParamController::prepareMultiChange() {
  // Cleared even when multiChange is off, so groups from an earlier change cannot take part in
  // this one.
  groupList.clear();
  if (!multiChange)
    return;
  CString const& path = getStringAttribute(CString("active-audio-groups"));
  auto* list = path.isEmpty() ? nullptr : detail::objectAs<CValueList>(findObjectInternal(path));
  if (!list)
    return;
  CStructArray<CString, 32> const& entries = list->getValues(false);
  for (int i = 0; i < entries.getCount(); ++i) {
    CString name;
    int number = 0;
    if (!splitNumberedItem(entries[i], name, number))
      continue;
    // Entries count groups from 1 and the list from 0, so "name;3" adds group 2.
    groupList.add(number - 1);
  }
}

void CUIParamController::startUIParamChange() {
  // Called before each value a drag sets: the first call opens the change and finish closes it,
  // which keeps the drag in one undo step.
  if (changeOpen)
    return;
  prepareMultiChange();
  CUIParam* param = getUIParam();
  if (!param)
    return;
  if (groupList.isEmpty()) {
    // Two controllers on one bridge in one drag: the source's change records both.
    CUIParamController* source = getSource();
    CUIParam* sourceParam = source ? source->getUIParam() : nullptr;
    CParamBridge* bridge = param->getBridge();
    // changeOpen stays false on this path, so finish does not close a change that belongs to the
    // source.
    if (sourceParam && bridge && sourceParam->getBridge() == bridge)
      return;
  }
  param->startChange(false, -1, &groupList);
  changeOpen = true;
}

void CUIParamController::setParamAutomation(int element, double value) {
  CUIParam* param = getUIParam();
  if (!param)
    return;
  int const c = component();
  // The whole element is read and one component replaced, so the other component is written back
  // as it was.
  CSubDouble current = param->getAutomationValue(element);
  double const old = current[c];
  current[c] = value;
  param->setAutomationValue(element, current, -1);
  int const shown = param->getCurrentGroup();
  for (int i = 0; i < groupList.getCount(); ++i) {
    int const group = groupList[i];
    // The current group already has its new value; moving it again would double the step.
    if (group == shown)
      continue;
    CSubDouble other = param->getAutomationValue(element, group);
    // Groups keep their distance from the current one: when that goes from 0.4 to 0.5, a group at
    // 0.7 goes to 0.8.
    other[c] += value - old;
    param->setAutomationValue(element, other, group);
  }
}

bool CUIParamController::isDiscrete(CUIParam* param) {
  CParamBridge* bridge = param ? param->getBridge() : nullptr;
  CAudioParamInfo const* info = bridge ? bridge->getParamInfo() : nullptr;
  // The first converter decides; a missing bridge, description or converter counts as not
  // discrete.
  return info && info->Converters.getCount() > 0 && info->Converters[0].Ptr && info->Converters[0].Ptr->isDiscrete();
}

double CUIParamController::roundDiscrete(CUIParam* param, double value) {
  if (!param->checkActiveState() || !isDiscrete(param))
    return value;
  // isDiscrete is true only when there is a bridge, so the pointer needs no check here.
  CParamBridge* bridge = param->getBridge();
  int const c = component();
  // Rounding happens in real units, where the steps are whole numbers. With a linear range of 0 to
  // 4, 0.3 becomes 1.2, then 1, then 0.25.
  double const real = bridge->convertAutomationToRealValue(value, c);
  return bridge->convertRealToAutomationValue(double(roundHalfAway(real)), c);
}

void CUIParamController::resolveRange(int& element, int& count) {
  // A -1 in either widens both: element 3 with count -1 means the whole parameter, not element 3
  // to the end.
  if (element == -1 || count == -1) {
    element = 0;
    count = getUIElementCount();
  }
  // The count parameter may hold a negative number; 0 leaves startValues and the loops empty.
  if (count < 0)
    count = 0;
}

// --- gestures

void CUIParamController::startDrag(EChangeMode mode, int element, int count, CUIParamController* source) {
  updateUIParams();
  if (!getUIParam())
    return;
  // Owners end a gesture before the next; one left open is ended here, not lost.
  if (dragging || changeOpen)
    finish();
  CGlobalSettings* settings = globalSettings.get();
  // A follower uses the source's sensitivity so that the same pointer path moves both at one rate.
  // Without global settings the precision is 0 and pointer movement does not alter the computed
  // values.
  dragPrecision = (settings ? settings->dragPrecision : 0.0) * (source ? source->sensitivity : sensitivity);
  changeMode = mode;
  resolveRange(element, count);
  firstElement = element;
  // Index i stands for element firstElement + i, here and wherever startValues is read.
  startValues.setItemCount(count);
  for (int i = 0; i < count; ++i)
    startValues[i] = getParamAutomation(firstElement + i);
  // Fixed for the whole drag: the moves change the values it is derived from, so a recomputed axis
  // could drift.
  axis = calcAxis();
  // Manual mode takes its values from setValueManually, not from the distance moved, so the
  // pointer is left alone.
  wrapCursor = mode != ChangeModeManual;
  // Set after the finish above, which clears it.
  sourceName = source ? source->getFullName() : CString();
  // A drag that follows another leaves the pointer to that one: hiding, showing or putting it back
  // while the other still runs would move its reference under it.
  bool const ownsPointer = wrapCursor && !source;
  echoAndDropError(dragInfo.start(getDragView(), source ? &source->dragInfo : nullptr, isVertical, ownsPointer, ownsPointer));
  changeOpen = false;
  dragging = true;
}

void CUIParamController::move(bool fine, bool inverse, bool autoLimit) {
  if (!dragging || changeMode == ChangeModeManual)
    return;
  updateUIParams();
  CUIParam* param = getUIParam();
  if (!param)
    return;
  if (!sourceName.isEmpty() && !getSource()) {
    // The followed controller went: its drag record went with it.
    sourceName.clear();
    // It points into the source controller's own dragInfo and would dangle, so it is reset before
    // update runs.
    dragInfo.parent = nullptr;
  }
  dragInfo.update(fine);
  // A follower leaves wrapping to its source; once the source is gone the name is empty and this
  // drag wraps the pointer itself.
  if (wrapCursor && sourceName.isEmpty())
    dragInfo.wrapAroundCursor();
  double const d = isVertical ? dragInfo.posY : dragInfo.posX;
  // m is positive in the direction that lowers an offset value: down or left. Ten units up at
  // precision 0.005 make m -10 and raise the value by 0.05.
  double m = d * (isVertical ? 1.0 : -1.0);
  if (inverse)
    m = 0.0 - m;
  // Only scaling asks the surface; an offset drag moves each element of its range.
  CScalePointCheck* surface = changeMode == ChangeModeScale ? getControlSurface() : nullptr;
  for (int i = 0; i < startValues.getCount(); ++i) {
    int const e = firstElement + i;
    double v = 0.0;
    if (changeMode == ChangeModeOffset) {
      v = startValues[i] - dragPrecision * m;
    } else {
      if (surface && !surface->canScalePoint(param, e))
        continue;
      // The distance from the axis is multiplied. With axis 0.4, start 0.6, precision 0.005 and m
      // -100 the factor is 1.5 and the value 0.7; m 200 would put it on the axis.
      v = axis + (startValues[i] - axis) * (1.0 - dragPrecision * m);
    }
    // The small margin keeps rounding errors at exactly 0 or 1 from pinning the movement.
    if (autoLimit && (v < -0.0001 || v > 1.0001))
      dragInfo.setMinMaxAuto();
    if (updateTimer) {
      pendingValues[e] = v;
    } else {
      startUIParamChange();
      setParamAutomation(e, roundDiscrete(param, v));
    }
  }
}

void CUIParamController::shift(double delta, int element, int count, bool isShift) {
  if (changeOpen)
    return;
  updateUIParams();
  CUIParam* param = getUIParam();
  if (!param)
    return;
  double step = 0.0;
  if (param->checkActiveState() && isDiscrete(param)) {
    // One unit of the real range, wherever the range starts.
    CParamBridge* bridge = param->getBridge();
    int const c = component();
    double const low = bridge->convertAutomationToRealValue(0.0, c);
    // With a linear range of 20 to 24 this is the automation value of 21 minus that of 20, which
    // is 0.25.
    double const unit = bridge->convertRealToAutomationValue(low + 1.0, c) - bridge->convertRealToAutomationValue(low, c);
    // The size of delta does not count here: a delta of 3 still moves one unit.
    step = delta > 0.01 ? unit : -unit;
  } else {
    CGlobalSettings* settings = globalSettings.get();
    double const wheel = settings ? settings->mouseWheelPrecision : 0.0;
    double const fine = isShift && settings ? settings->shiftKeyPrecision : 1.0;
    // A delta of 1 with wheel precision 0.02 and Shift precision 0.1 gives 0.002 with Shift held,
    // else 0.02.
    step = delta * wheel * fine;
  }
  prepareMultiChange();
  // changeOpen is not set, since that flag belongs to the drag and this change is closed a few
  // steps below.
  param->startChange(true, count == 1 ? element : -1, &groupList);
  for (int i = 0; i < count; ++i) {
    int const e = element + i;
    setParamAutomation(e, clampUnit(getParamAutomation(e) + step));
  }
  param->finishChange();
  // During a drag that has not opened its change yet, the starting values move along; otherwise
  // the next move would compute from the old ones and undo the step. Outside a drag startValues is
  // empty.
  for (int i = 0; i < startValues.getCount(); ++i) {
    int const e = firstElement + i;
    if (e >= element && e < element + count)
      startValues[i] += step;
  }
}

void CUIParamController::reset(int element, int count) {
  updateUIParams();
  CUIParam* param = getUIParam();
  if (!param)
    return;
  resolveRange(element, count);
  prepareMultiChange();
  for (int e = element; e < element + count; ++e) {
    // One reset per element without groups, else one per element and listed group: 4 elements and
    // 3 groups make 12 calls.
    if (groupList.isEmpty()) {
      param->reset(e, true, useFirstElementReset, -1, -1);
      continue;
    }
    for (int i = 0; i < groupList.getCount(); ++i)
      param->reset(e, true, useFirstElementReset, groupList[i], -1);
  }
}

void CUIParamController::scale(double factor, int element, int count) {
  updateUIParams();
  CUIParam* param = getUIParam();
  if (!param)
    return;
  resolveRange(element, count);
  // Taken before the loop writes anything, because the new values would shift it.
  axis = calcAxis();
  prepareMultiChange();
  param->startChange(false, -1, &groupList);
  // With axis 0.4 and factor 0.5 a value of 0.6 becomes 0.5; factor 0 puts each element of the
  // range on the axis.
  for (int e = element; e < element + count; ++e)
    setParamAutomation(e, (getParamAutomation(e) - axis) * factor + axis);
  param->finishChange();
}

void CUIParamController::setValueManually(double value) {
  updateUIParams();
  // Works only in a drag started with ChangeModeManual, the mode that move ignores. All dragged
  // elements get the same absolute value.
  if (!getUIParam() || !dragging || changeMode != ChangeModeManual || startValues.isEmpty())
    return;
  for (int i = 0; i < startValues.getCount(); ++i) {
    int const e = firstElement + i;
    if (updateTimer) {
      pendingValues[e] = value;
    } else {
      startUIParamChange();
      setParamAutomation(e, value);
    }
  }
}

void CUIParamController::finish() {
  // Comes first because applying the pending values may itself open the change, which the next
  // test then closes.
  if (updateTimer)
    echoAndDropError(onUpdateTimer());
  if (changeOpen) {
    if (CUIParam* param = getUIParam())
      param->finishChange();
    // Reset even when the parameter has gone, so the next gesture can open a change.
    changeOpen = false;
  }
  if (dragging)
    dragInfo.stop();
  pendingValues.clear();
  startValues.clear();
  dragging = false;
  // Cleared last: applying the pending values above still asks for the source to decide who
  // records the change.
  sourceName.clear();
}

// --- events

long CUIParamController::onStartScale(CAttributeMap& params) {
  startDrag(ChangeModeScale, indexParam(params, "element"), indexParam(params, "element-count"), nullptr);
  return 0;
}

long CUIParamController::onAdvanceScale(CAttributeMap& params) {
  move(paramBool(params, "is-shift"), false, false);
  return 0;
}

long CUIParamController::onFinishScale() {
  finish();
  return 0;
}

long CUIParamController::onScale(CAttributeMap& params) {
  scale(paramDouble(params, "scale"), indexParam(params, "element"), indexParam(params, "element-count"));
  return 0;
}

// --- pacing

long CUIParamController::onUpdateTimer() {
  if (getUIParam()) {
    for (auto it = pendingValues.begin(); it != pendingValues.end(); ++it) {
      // Opened inside the loop, so a tick with nothing pending opens no change.
      startUIParamChange();
      setParamAutomation(it.key(), it.value());
    }
  }
  // Dropped even without a parameter, so old values cannot reach one found later.
  pendingValues.clear();
  return 0;
}

void CUIParamController::releaseTimer() {
  if (!updateTimer)
    return;
  // Needs the timer's full name, so it runs before the release.
  unlistenObject(updateTimer->getFullName(), CString("tick"));
  CObject* timer = updateTimer;
  // Cleared before the release, so code that runs during it finds no timer here.
  updateTimer = nullptr;
  timer->release();
}

long CUIParamController::attrUpdateFPS(CAttribute& value) {
  int const fps = value.getInt(0);
  // A rate of 0 or less removes the timer; from then on move and setValueManually set values
  // directly.
  if (fps < 1) {
    releaseTimer();
    return 0;
  }
  // An existing timer is retuned in place, which keeps its listener and the pending values.
  if (updateTimer) {
    if (long err = updateTimer->setAttribute(CString("fps"), fps, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CAttributeMap creation;
  creation[CString("fps")] = fps;
  cptr<CObject*> made;
  if (long err = createChild<CObject>(made, getStringAttribute(CString("timer-tag")), kTimerName, true, &creation)) {
    // A timer that failed half-way is not kept.
    if (made.Ptr)
      made->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  // Stored only after successful creation, because a non-null updateTimer is what switches drags
  // to pending values.
  updateTimer = made.Ptr;
  listenObject(updateTimer->getFullName(), CString("tick"), CString("update-timer"));
  return 0;
}

} // namespace qel
