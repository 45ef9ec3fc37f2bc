/*
 * Keeps a minimum and maximum and tells listeners when they change. The attributes write one bound
 * directly, while UI parameters are remembered by name in registerParam and switched on and off by
 * activateParam and deactivateParam. These two and updateParamState lead to updateFromUIParams,
 * which works out both bounds afresh and hands them to setRange. The remembered pointers may
 * outlive their objects, so they go through child before being dereferenced.
 */
#include "UI/CMinMax.h"

#include <cfloat>
#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CGeometry.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"
#include "UI/CValueConverter.h"

namespace qel {

CObject* CMinMax::create() { return new CMinMax; }

void CMinMax::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("min"), &handlerEntry<&CMinMax::attrMin>);
  handlers.regAttr(CString("max"), &handlerEntry<&CMinMax::attrMax>);
}

long CMinMax::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  isLog = getBoolAttribute(CString("is-log"));
  scalePower = getDoubleAttribute(CString("scale-power"));
  return 0;
}

long CMinMax::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendEvent(CString("min-max-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Compares addresses only and never reads through param, so a pointer to a child that is already
// gone can be passed in; the result is then null.
CUIParam* CMinMax::child(CUIParam* param) const {
  if (!param)
    return nullptr;
  CInitArray<cptr<CObject*>, 32> const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    if (children[i].Ptr == param)
      return param;
  }
  return nullptr;
}

long CMinMax::attrMin(CAttribute& value) {
  double const v = value.getDouble(0.0);
  if (!differs(v, min))
    return 0;
  min = v;
  if (long err = sendEvent(CString("min-max-update"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CMinMax::attrMax(CAttribute& value) {
  double const v = value.getDouble(0.0);
  if (!differs(v, max))
    return 0;
  max = v;
  if (long err = sendEvent(CString("min-max-update"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CMinMax::registerParam(CUIParam* param) {
  if (!param)
    return;
  CString const name = param->getName();
  if (name == "ui-param-min")
    uiParamMin = param;
  else if (name == "ui-param-max")
    uiParamMax = param;
  else if (name == "ui-param-param-min-max")
    uiParamRange = param;
}

void CMinMax::activateParam(CUIParam* param) {
  if (!param)
    return;
  if (param == uiParamMin)
    minActive = true;
  else if (param == uiParamMax)
    maxActive = true;
  else if (param == uiParamRange)
    rangeActive = true;
  else
    return;
  // This method has no return value to carry an error, so it is echoed and dropped here, whereas
  // updateParamState passes it on.
  echoAndDropError(updateFromUIParams());
}

void CMinMax::deactivateParam(CUIParam* param) {
  if (!param)
    return;
  if (param == uiParamMin)
    minActive = false;
  else if (param == uiParamMax)
    maxActive = false;
  else if (param == uiParamRange)
    rangeActive = false;
  else
    return;
  echoAndDropError(updateFromUIParams());
}

long CMinMax::updateParamState(CUIParam*, int, int) {
  if (long err = updateFromUIParams())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CMinMax::updateFromUIParams() {
  double newMin = 0.0;
  double newMax = 0.0;
  // A range child takes precedence even while it is inactive; the bounds then stay at the zeros
  // set above.
  if (CUIParam* range = child(uiParamRange)) {
    if (rangeActive) {
      CParamBridge* bridge = range->getBridge();
      newMin = bridge ? bridge->convertAutomationToDisplayValue(0.0, 0) : 0.0;
      newMax = bridge ? bridge->convertAutomationToDisplayValue(1.0, 0) : 0.0;
    }
  } else {
    CUIParam* low = child(uiParamMin);
    CUIParam* high = child(uiParamMax);
    // Without both children there is nothing to follow, and returning here keeps the range set by
    // the attributes instead of replacing it with 0 .. 0.
    if (!low || !high)
      return 0;
    if (minActive && maxActive) {
      newMin = low->getDisplayValue(low->getAutomationValue(0)[0], 0);
      newMax = high->getDisplayValue(high->getAutomationValue(0)[0], 0);
    }
  }
  return setRange(newMin, newMax);
}

long CMinMax::setRange(double newMin, double newMax) {
  // Both bounds are stored before the single event, so a listener does not see a new minimum with
  // an old maximum. Repeated updates with equal values end here silently.
  if (!differs(min, newMin) && !differs(max, newMax))
    return 0;
  min = newMin;
  max = newMax;
  if (long err = sendEvent(CString("min-max-update"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

double CMinMax::getValueAtNormalizedPos(double position) const {
  return CValueConverter::convertAutomationToReal(position, min, max, isLog, scalePower);
}

bool CMinMax::isActive() const {
  // A parameter that is not or no longer a child does not count, so a range given by attributes
  // alone is active.
  if (child(uiParamMin) && !minActive)
    return false;
  if (child(uiParamMax) && !maxActive)
    return false;
  return true;
}

} // namespace qel
