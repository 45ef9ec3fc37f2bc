/*
 * Converts gain, plain, time and frequency values between typed text, the real value and display
 * text. Typed text is parsed, brought from the display unit to the real unit and then clamped to
 * the range; the variants for range texts leave out the clamp and use fixed fallbacks. Gain and
 * frequency take their automation curve from the logarithmic base, plain values use the linear
 * one, and time has its own three curves. A time converter needs a successful init before use,
 * since its scale starts at 0 and is a divisor.
 */
#include "Audio/Converters/CAudioParamConverterNumeric.h"

#include <cmath>
#include <limits>

#include "Core/CErrorCode.h"

namespace qel {

namespace {

// Parses the whole text as a number; `ok` (may be null) receives whether that worked.
double parse(CString const& text, bool* ok, bool& parsed) {
  // The result is kept in parsed as well as ok, because ok may be null and the callers still need
  // it to choose their fallback.
  double value = text.getDouble(0.0, &parsed);
  if (ok)
    *ok = parsed;
  return value;
}

// Reads "decimals": 0 when absent or not an integer; `text` receives the attribute's text.
int decimalsAttribute(CObject const& object, CString& text) {
  // The raw text is fetched only so that an error message can quote what was written.
  text = object.getStringAttribute(CString("decimals"));
  return object.getIntAttribute(CString("decimals"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Gain

CObject* CAudioParamConverterGain::create() { return new CAudioParamConverterGain(); }

long CAudioParamConverterGain::init() {
  // Goes through the logarithmic init, not straight to the object's, because the curve's power and
  // threshold are read there.
  if (long err = CAudioParamConverterLog::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString text;
  Decimals = decimalsAttribute(*this, text);
  if (Decimals < 0 || Decimals > 10)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value %1 specified.",
                     text);
  return 0;
}

double CAudioParamConverterGain::convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const {
  bool parsed;
  double decibels = parse(text, ok, parsed);
  // The minimum is already a factor, so it is returned before the decibel conversion that would
  // distort it.
  if (!parsed)
    return getMin(info, component);
  // "20" gives a factor of 10; with a maximum of 4 the result is 4.
  return clampToRange(info, component, std::exp(decibels / kDecibelFactor));
}

double CAudioParamConverterGain::convertStringToRealInit(CAudioParamInfo const&, int, CString const& text, bool* ok) const {
  bool parsed;
  double decibels = parse(text, ok, parsed);
  // The fallback is 0 decibels, which is the factor 1 and not silence.
  if (!parsed)
    decibels = 0.0;
  return std::exp(decibels / kDecibelFactor);
}

CString CAudioParamConverterGain::convertRealToString(CAudioParamInfo const&, int, double value, CAudioParamData const*, int form) const {
  // A factor at or below 0 has no decibel value: it is silence.
  if (!(value > 0.0))
    return CString("-inf");
  // A factor of 0.5 is about -6.02 decibels: "-6.02" in form 3, "-6.0" in form 1 and "-6" in the
  // normal form with no decimals.
  double const decibels = std::log(value) * kDecibelFactor;
  if (form == 3)
    return fixedText(decibels, 2);
  // The test uses the magnitude rounded to tenths, so 9.94 shows as "9.9" but 9.96 as "10", never
  // as "10.0".
  if (form == 1)
    return std::round(std::fabs(decibels) * 10.0) < 100.0 ? fixedText(decibels, 1) : integerText(decibels);
  return Decimals == 0 ? integerText(decibels) : fixedText(decibels, Decimals);
}

double CAudioParamConverterGain::convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const {
  double const factor = convertAutomationToReal(info, component, automation);
  // The negated comparison catches NaN too, which the curve yields when its lower end is 0.
  if (!(factor > 0.0))
    return -std::numeric_limits<double>::infinity();
  return std::log(factor) * kDecibelFactor;
}

// ---------------------------------------------------------------------------------------------
// Real

CObject* CAudioParamConverterReal::create() { return new CAudioParamConverterReal(); }

long CAudioParamConverterReal::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString text;
  Decimals = decimalsAttribute(*this, text);
  if (Decimals < 0 || Decimals > 10)
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.", text);
  return 0;
}

double CAudioParamConverterReal::convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const {
  bool parsed;
  double value = parse(text, ok, parsed);
  // Here the minimum is in the same unit as the typed number, so it can take the same path through
  // the clamp.
  if (!parsed)
    value = getMin(info, component);
  return clampToRange(info, component, value);
}

double CAudioParamConverterReal::convertStringToRealInit(CAudioParamInfo const&, int, CString const& text, bool* ok) const {
  bool parsed;
  double value = parse(text, ok, parsed);
  return parsed ? value : 0.0;
}

CString CAudioParamConverterReal::convertRealToString(CAudioParamInfo const&, int, double value, CAudioParamData const*, int form) const {
  // One decimal place is kept while the magnitude rounds to less than 10.0: -3.25 shows as "-3.3"
  // and 12.3 as "12".
  if (form == 1)
    return std::round(std::fabs(value) * 10.0) < 100.0 ? fixedText(value, 1) : integerText(value);
  return Decimals == 0 ? integerText(value) : fixedText(value, Decimals);
}

// ---------------------------------------------------------------------------------------------
// Time

CObject* CAudioParamConverterTime::create() { return new CAudioParamConverterTime(); }

long CAudioParamConverterTime::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  IsLog = getBoolAttribute(CString("is-log"));
  // A missing or unreadable scale becomes 0 and fails the check below, so the attribute is
  // mandatory.
  Scale = getStringAttribute(CString("scale")).getDouble(0.0);
  IsExact = getBoolAttribute(CString("is-exact"));
  // Stored as 0 or 1 because convertRealToString adds it to the number of decimal places.
  IsPrecise = getBoolAttribute(CString("is-precise")) ? 1 : 0;
  if (!(Scale > 0.0))
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.", fixedText(Scale, 4));
  return 0;
}

double CAudioParamConverterTime::convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const {
  double const min = getMin(info, component);
  double const max = getMax(info, component);
  // The logarithmic flag wins when both flags are set; convertRealToAutomation must test them in
  // the same order to remain the inverse.
  if (IsLog)
    return std::exp(std::log(min) + automation * std::log(max / min));
  if (IsExact)
    return min + (max - min) * automation;
  // The square law gives finer control near the minimum: from 0 to 1000, automation 0.5 gives 250,
  // not 500.
  return min + automation * ((max - min) * automation);
}

double CAudioParamConverterTime::convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const {
  double const min = getMin(info, component);
  double const max = getMax(info, component);
  if (IsLog) {
    // As with every logarithmic curve: no logarithm at or below 0, so the low end.
    if (!(value > 0.0))
      return 0.0;
    double const result = std::log(value / min) / std::log(max / min);
    return std::isnan(result) ? 0.0 : result;
  }
  if (IsExact)
    return (value - min) / (max - min);
  // Undoes the square law: from 0 to 1000, the value 250 gives 0.5. The absolute value keeps the
  // root defined for a value below the minimum.
  return std::sqrt(std::fabs((value - min) / (max - min)));
}

double CAudioParamConverterTime::convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const {
  // Dividing by the scale gives the unit in which the value is typed and shown: with scale 1000,
  // the real value 1500 displays as 1.5.
  return convertAutomationToReal(info, component, automation) / Scale;
}

double CAudioParamConverterTime::convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const {
  bool parsed;
  double display = parse(text, ok, parsed);
  // The minimum is a real value, so it is divided here to cancel the multiplication that follows.
  if (!parsed)
    display = getMin(info, component) / Scale;
  return clampToRange(info, component, display * Scale);
}

double CAudioParamConverterTime::convertStringToRealInit(CAudioParamInfo const&, int, CString const& text, bool* ok) const {
  bool parsed;
  double display = parse(text, ok, parsed);
  if (!parsed)
    display = 0.0;
  return display * Scale;
}

CString CAudioParamConverterTime::convertRealToString(CAudioParamInfo const&, int, double value, CAudioParamData const*, int form) const {
  double const display = value / Scale;
  // The number of places depends on the rounded magnitude without its sign: with scale 1, 9.4
  // shows as "9.40", but 9.6 counts as 10 and shows as "9.6".
  long long const n = wholeOf(std::fabs(display));
  int const P = IsPrecise;
  if (form == 1) {
    if (n < 10)
      return fixedText(display, 1);
    if (n < 100)
      return integerText(display);
    // From a rounded 100 upward the compact form shows thousands, marked with "*": with scale 1,
    // 1500 reads "1.5*".
    return fixedText(value * 0.001 / Scale, 1) + "*";
  }
  // The exact flag keeps these places at every magnitude; otherwise they shrink as the number
  // grows.
  if (IsExact || n < 10)
    return fixedText(display, P + 2);
  if (n < 100)
    return fixedText(display, P + 1);
  return P == 0 ? integerText(display) : fixedText(display, P);
}

// ---------------------------------------------------------------------------------------------
// Frequency

namespace {

// Parses hertz, or kilohertz with a trailing "k" or "K"; an unreadable text gives the fallback
// in the same unit.
double parseFrequency(CString const& text, double fallback, bool* ok) {
  int const length = text.getLength();
  bool parsed;
  // The length is tested first because an empty text has no last character. The suffix is removed
  // before parsing, so "1.5k" is read as 1.5 and returned as 1500.
  if (length > 0 && (text[length - 1] == 'k' || text[length - 1] == 'K')) {
    double value = parse(text.substr(0, length - 1), ok, parsed);
    if (!parsed)
      value = fallback;
    return value * 1000.0;
  }
  double value = parse(text, ok, parsed);
  return parsed ? value : fallback;
}

} // namespace

double CAudioParamConverterFreq::convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const {
  // The clamp comes after the kilohertz factor, so the range is compared in hertz.
  return clampToRange(info, component, parseFrequency(text, getMin(info, component), ok));
}

double CAudioParamConverterFreq::convertStringToRealInit(CAudioParamInfo const&, int, CString const& text, bool* ok) const {
  return parseFrequency(text, 0.0, ok);
}

CString CAudioParamConverterFreq::convertRealToString(CAudioParamInfo const&, int, double value, CAudioParamData const*, int form) const {
  // The text depends on nothing but the value and the form, which lets the static function do the
  // work without a converter.
  return convertRealToStringS(value, form);
}

CString CAudioParamConverterFreq::convertRealToStringS(double value, int form) {
  if (form == 3)
    return fixedText(value, 2);
  // Limits are compared in rounded tenths so that the chosen form agrees with the rounded text: in
  // form 1, 440 reads "440", 999.96 reads "1.0k" and 12600 reads "13k".
  long long const tenths = wholeOf(value * 10.0);
  if (form == 1) {
    if (tenths < 10000)
      return integerText(value);
    if (tenths < 100000)
      return fixedText(value * 0.001, 1) + "k";
    return integerText(value * 0.001) + "k";
  }
  // 99.94 still shows as "99.9", while 99.96 rounds to 1000 tenths and moves on to "100".
  if (tenths < 1000)
    return fixedText(value, 1);
  // 999.4 shows as "999"; 999.6 rounds to 1000 and so becomes "1.00k".
  if (wholeOf(value) < 1000)
    return integerText(value);
  // Rounding to tens of hertz matches the two places shown: 9994 reads "9.99k", while 9996 goes to
  // the last form and reads "10.0k".
  if (wholeOf(0.1 * value) < 1000)
    return fixedText(value * 0.001, 2) + "k";
  return fixedText(value * 0.001, 1) + "k";
}

} // namespace qel
