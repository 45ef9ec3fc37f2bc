/*
 * Turns the attributes of a bypass state into a testable condition and evaluates it on run-time
 * copies of its parameters. CAudioProcessBypassStateDef::init parses each range once into whole
 * steps, so that a range test at run time compares integers. In CAudioProcessBypassState, update
 * writes parameter changes into the copies; isEnabled fetches one number from a copy through read
 * and hands it to the definition's range tests or compares it with a fixed value. The def pointer
 * must be set before isEnabled is called.
 */
#include "Audio/CAudioProcessBypassStateDef.h"

#include <cmath>

#include "Audio/CAudioProcessLinkStateDef.h"
#include "Core/CErrorCode.h"

namespace qel {

namespace {

// Whether the bound is a number of the range syntax: an optional sign, digits with at most one
// decimal separator, and an optional exponent with its own sign; the string reader accepts
// exactly these.
bool readNumber(CString const& word, double& value) {
  bool valid = false;
  value = word.getDouble(0.0, &valid);
  return valid;
}

} // namespace

bool CAudioProcessBypassStateDef::CRange::parseRangeStr(CString const& text) {
  isSet = false;
  int const length = text.getLength();
  // The shortest range is "[*;*]", five characters; the check also keeps the two end lookups
  // inside the text.
  if (length < 5)
    return false;
  uint32_t const first = text[0];
  uint32_t const last = text[length - 1];
  if ((first != '[' && first != '(') || (last != ']' && last != ')'))
    return false;
  lowInclusive = first == '[';
  highInclusive = last == ']';
  CStructArray<CString, 32> words;
  text.substr(1, length - 2).split(words, ';', true);
  if (words.getCount() != 2 && words.getCount() != 3)
    return false;
  // The step is settled before the bounds because they are stored as multiples of it:
  // "[0.5;2;0.25]" gives low 2 and high 8.
  step = 0.01;
  if (words.getCount() == 3 && !readNumber(words[2].trim(), step))
    return false;
  int32_t* bounds[2] = {&low, &high};
  bool* unbounded[2] = {&lowUnbounded, &highUnbounded};
  for (int i = 0; i < 2; ++i) {
    CString const word = words[i].trim();
    *unbounded[i] = word == "*";
    *bounds[i] = 0;
    if (*unbounded[i])
      continue;
    double bound = 0.0;
    if (!readNumber(word, bound))
      return false;
    *bounds[i] = roundHalfAwayToInt32(bound / step);
  }
  // Equal bounds pass, so "[1;1]" matches a single step; with an unbounded side there is no order
  // to check, as its bound is only a placeholder 0.
  if (!lowUnbounded && !highUnbounded && high < low)
    return false;
  // Set last, so a text refused halfway leaves isSet false even though other fields may have
  // changed already.
  isSet = true;
  return true;
}

bool CAudioProcessBypassStateDef::CRange::contains(double v) const {
  // With step 0.01, 0.496 becomes 50 and so lies inside "[0.5;1]", stored as 50 to 100, but
  // outside "(0.5;1]".
  int32_t const q = roundHalfAwayToInt32(v / step);
  bool const lowOk = lowUnbounded || (lowInclusive ? low <= q : low < q);
  bool const highOk = highUnbounded || (highInclusive ? q <= high : q < high);
  return lowOk && highOk;
}

long CAudioProcessBypassStateDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  id = getIntAttribute(CString("id"));
  param = getStringAttribute(CString("param"));
  if (param.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
  CString const& rangeText = getStringAttribute(CString("range"));
  if (rangeText.isEmpty()) {
    value = getDoubleAttribute(CString("value"));
  } else if (!range.parseRangeStr(rangeText)) {
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value '%1' specified.",
                     rangeText);
  }
  CString const& andRangeText = getStringAttribute(CString("and-range"));
  if (andRangeText.isEmpty()) {
    andValue = getDoubleAttribute(CString("and-value"));
  } else if (!andRange.parseRangeStr(andRangeText)) {
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute value '%1' "
                     "specified.",
                     andRangeText);
  }
  andParam = getStringAttribute(CString("and-param"));
  isInverted = getBoolAttribute(CString("is-inverted"));
  return 0;
}

bool CAudioProcessBypassState::update(CAudioParamChangeData const& change, bool second, CAudioParamLayoutRoom* room) {
  return (second ? andStorage : storage).setElements(change, room);
}

double CAudioProcessBypassState::read(CAudioParamStorage const& store, int32_t element) const {
  if (!store.isDefined())
    return store.getElementValue(0, 0, 0.0);
  CAudioParamStorageInfo const& info = store.getInfo();
  // A parameter with a single group or element is read at index 0, whichever group or element
  // asks.
  return store.getElementValue(info.IsSingleGroup ? 0 : groupIndex, info.IsSingleElement ? 0 : element, 0.0);
}

bool CAudioProcessBypassState::isEnabled(int32_t element) const {
  double const x = read(storage, element);
  bool test;
  // Without a second parameter attached, the first alone decides.
  if (andStorage.Param == nullptr) {
    test = def->range.isSet ? def->isInRange(x) : std::fabs(x - def->value) <= CAudioProcessBypassStateDef::kValueTolerance;
  } else {
    double const y = read(andStorage, element);
    if (def->range.isSet && def->andRange.isSet)
      test = def->isInRange2(x, y);
    else
      test = std::fabs(x - def->value) <= CAudioProcessBypassStateDef::kValueTolerance &&
             std::fabs(y - def->andValue) <= CAudioProcessBypassStateDef::kValueTolerance;
  }
  return def->isInverted ? !test : test;
}

} // namespace qel
