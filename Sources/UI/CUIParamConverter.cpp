/*
 * Carries numbers between a UI parameter and other objects in both directions: updateParamState
 * writes a changed element out to an attribute, and convert writes a number into the elements as
 * decimal digits. The two classes share no state; convert depends on the digit count and the slot
 * that init sets up.
 */
#include "UI/CUIParamConverter.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CUIParam.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Attribute writer

CObject* CUIParamConverter::create() { return new CUIParamConverter; }

long CUIParamConverter::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  isIgnoreNegative = getBoolAttribute(CString("is-ignore-negative"));
  isInteger = getBoolAttribute(CString("is-integer"));
  return 0;
}

long CUIParamConverter::updateParamState(CUIParam* uiParam, int element, int) {
  cptr<CObject*> target;
  // Looked up before the null check, so a bad target is reported even when no parameter is passed.
  if (long err = findObjectByAttr<CObject>(target, CString("target"), true))
    return QEL_PASS_ERROR(err, getFullName());
  if (!uiParam || !target.Ptr)
    return 0;
  double const real = uiParam->getRealValue(element)[0];
  CString const& attr = getStringAttribute(CString("attr"));
  long err = 0;
  if (!isInteger) {
    double const value = real + getDoubleAttribute(CString("incr"));
    err = target->setAttribute(attr, value, true);
  } else {
    // Rounded before the increment is added: 2.5 with "incr" -1 gives 3 - 1 = 2.
    long long const value = roundHalfAway(real) + getIntAttribute(CString("incr"));
    // Tested after the increment, so 0 with "incr" -1 is skipped and the attribute keeps its old
    // value.
    if (isIgnoreNegative && value < 0)
      return 0;
    err = target->setAttributePlain<int>(attr, int(value), true);
  }
  if (err)
    return QEL_PASS_ERROR(QEL_PASS_ERROR(err, target->getFullName()), getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Quick-entry digits

CObject* CQuickEntryFieldDecConv::create() { return new CQuickEntryFieldDecConv; }

long CQuickEntryFieldDecConv::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  decimals = getIntAttribute(CString("decimals"));
  elementCount = getIntAttribute(CString("element-count"));
  if (elementCount < 0 || elementCount > kMaxElementCount)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CQuickEntryFieldDecConv_init_ElementCount Element count %1 is out of range (0 to %2).",
                     dec(elementCount), dec(kMaxElementCount));
  valuesSlot = registerUIParam(CString(".ui-param-values"), true);
  return 0;
}

long CQuickEntryFieldDecConv::convert(double value) {
  CUIParam* param = getUIParam(valuesSlot);
  if (!param)
    return 0;
  // Three elements give 1000, so the largest number is 999; with no elements it stays 1 and n is
  // 0.
  long long limit = 1;
  for (int i = 0; i < elementCount; ++i)
    limit *= 10;
  // With one decimal 12.34 becomes 123.4 and then 123.
  double const scaled = std::round(value * std::pow(10.0, double(decimals)));
  long long n = 0;
  // Compared as double before the cast, because converting a double too large for the integer type
  // is undefined.
  if (scaled >= double(limit - 1))
    n = limit - 1;
  else if (scaled > 0.0) // also refuses a value that is no number
    n = (long long)scaled;
  param->startChange(false, -1, nullptr);
  for (int i = 0; i < elementCount; ++i) {
    // 123 puts 3, 2, 1 into elements 0 to 2; shorter numbers are filled up with zeros, which
    // overwrites earlier digits.
    param->setRealValue(i, CSubDouble(double(n % 10)));
    n /= 10;
  }
  param->finishChange();
  return 0;
}

} // namespace qel
