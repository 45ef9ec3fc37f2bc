/*
 * Supplies the curves that the concrete converters build on: linear, linear with rounding, and
 * logarithmic with an optional split. The bounds are looked up in the description on every call,
 * so one converter can serve parameters with different ranges. The default display conversion
 * calls convertAutomationToReal virtually, so a subclass that replaces only the curve also changes
 * the number shown. The logarithmic curve takes its shape from two fields that init reads and
 * checks; its two conversions must pick the same segment and apply opposite powers to stay
 * inverse.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>

#include "Core/CErrorCode.h"

namespace qel {

namespace {

// A scale power closer to 1 than this counts as 1, and the curve then skips std::pow.
constexpr double kEpsilon = 2.220446049250313e-16; // 2 to the power -52

// Reads a number attribute's text; the fallback when it is absent or not a number.
double numberAttribute(CObject const& object, char const* name, double fallback, CString& text) {
  text = object.getStringAttribute(CString(name));
  return text.getDouble(fallback);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

long CAudioParamConverter::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  Label = getStringAttribute(CString("label"));
  IsDiscrete = getBoolAttribute(CString("is-discrete"));
  return 0;
}

double CAudioParamConverter::getMin(CAudioParamInfo const& info, int component) {
  return component >= 0 && component < info.MinValues.getCount() ? info.MinValues[component] : 0.0;
}

double CAudioParamConverter::getMax(CAudioParamInfo const& info, int component) {
  return component >= 0 && component < info.MaxValues.getCount() ? info.MaxValues[component] : 1.0;
}

double CAudioParamConverter::clampToRange(CAudioParamInfo const& info, int component, double value) {
  double lo = getMin(info, component);
  double hi = getMax(info, component);
  // A description may run from high to low. With 10 as minimum and -10 as maximum, the value 5
  // would be below lo and come back as 10; after the swap it stays 5.
  if (lo > hi) {
    double t = lo;
    lo = hi;
    hi = t;
  }
  if (value < lo)
    return lo;
  if (value > hi)
    return hi;
  return value;
}

long long CAudioParamConverter::wholeOf(double x) { return roundHalfAway(x); }

double CAudioParamConverter::convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const {
  double const lo = getMin(info, component);
  return lo + (getMax(info, component) - lo) * automation;
}

double CAudioParamConverter::convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const {
  double const lo = getMin(info, component);
  // Nothing is clamped: a value outside the range gives a result outside 0 to 1. From -10 to 10,
  // the value 5 gives 15 / 20 = 0.75.
  return (value - lo) / (getMax(info, component) - lo);
}

double CAudioParamConverter::convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const {
  return convertAutomationToReal(info, component, automation);
}

// ---------------------------------------------------------------------------------------------
// Rounding

double CAudioParamConverterRound::convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const {
  double const lo = getMin(info, component);
  // Rounding comes after the interpolation: from 0 to 3, automation 0.5 gives 1.5 and then 2. The
  // inherited inverse is not rounded, so 2 goes back to about 0.667.
  return std::round(lo + (getMax(info, component) - lo) * automation);
}

// ---------------------------------------------------------------------------------------------
// Logarithmic

long CAudioParamConverterLog::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString text;
  ScalePower = numberAttribute(*this, "scale-power", 1.0, text);
  // The negated comparison rejects NaN as well as 0 and negative powers; the curve divides by this
  // field.
  if (!(ScalePower > 0.0))
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute value %1 specified.",
                     text);
  ScaleThreshold = numberAttribute(*this, "scale-threshold", -1.0, text);
  // Only the upper side is checked, because 0 or less is valid and turns the split off.
  if (ScaleThreshold > 1.0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' attribute value %1 specified.", text);
  return 0;
}

// With a positive threshold the curve has two pieces that meet at the real value 1. For a range of
// 0.01 to 4, threshold 0.8 and power 1, automation 0.4 is halfway up the lower piece and gives
// 0.1, while 0.9 is halfway up the upper piece and gives 2.
double CAudioParamConverterLog::convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const {
  double const p = ScalePower;
  double const T = ScaleThreshold;
  double t;
  double lo;
  double hi;
  if (T > 0.0 && automation >= T) {
    // A threshold of 1 leaves no upper segment: automation 1 is the real value 1, not 0 / 0.
    t = T < 1.0 ? (automation - T) / (1.0 - T) : 0.0;
    lo = 1.0;
    hi = getMax(info, component);
  } else if (T > 0.0) {
    t = automation / T;
    if (std::fabs(p - 1.0) > kEpsilon)
      t = std::pow(t, 1.0 / p);
    lo = getMin(info, component);
    hi = 1.0;
  } else {
    t = automation;
    if (std::fabs(p - 1.0) > kEpsilon)
      t = std::pow(automation, 1.0 / p);
    lo = getMin(info, component);
    hi = getMax(info, component);
  }
  // Interpolates between logarithms, so equal steps of t multiply the value by equal ratios.
  return std::exp(std::log(lo) + t * std::log(hi / lo));
}

double CAudioParamConverterLog::convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const {
  // No logarithm exists at or below 0: such a value stands at the low end of the curve.
  if (!(value > 0.0))
    return 0.0;
  double const p = ScalePower;
  double const T = ScaleThreshold;
  double const max = getMax(info, component);
  double const min = getMin(info, component);
  // The upper piece ignores the scale power, as in the forward direction: with threshold 0.8 and
  // maximum 4, the value 2 gives 0.8 + 0.2 * 0.5 = 0.9.
  if (T > 0.0 && value >= 1.0)
    return T + (1.0 - T) * std::log(value) / std::log(max);
  double const hi = T > 0.0 ? 1.0 : max;
  double t = std::log(value / min) / std::log(hi / min);
  if (std::fabs(p - 1.0) > kEpsilon)
    t = std::pow(t, p);
  double const result = T > 0.0 ? t * T : t;
  // A range that is not positive has no curve either.
  return std::isnan(result) ? 0.0 : result;
}

} // namespace qel
