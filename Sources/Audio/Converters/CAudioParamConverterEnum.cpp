/*
 * Translates between state numbers and state names, and looks up strings by key for text
 * parameters. The attribute handler fills two parallel lists, names and short names, which the
 * conversions index by the same position. Typed text is tried as an integer first and as a name
 * second, and only the ordinary conversion clamps the outcome. Typing and showing both count
 * positions from the rounded minimum, so a change to the base on one side needs the same change on
 * the other.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

constexpr int kShortNameLength = 7;

// Position of the first name equal to the text, compared lower-cased, or -1.
int findName(CStructArray<CString, 32> const& names, CString const& lowered) {
  for (int i = 0; i < names.getCount(); ++i) {
    // Only the stored name is lowered here, so the caller must pass text that is already
    // lower-cased.
    if (names[i].tolower() == lowered)
      return i;
  }
  return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Enumeration

CObject* CAudioParamConverterEnum::create() { return new CAudioParamConverterEnum(); }

void CAudioParamConverterEnum::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("state-names"), &handlerEntry<&CAudioParamConverterEnum::attrStateNames>);
}

long CAudioParamConverterEnum::attrStateNames(CAttribute& value) {
  CString text;
  value.getStringConst(text, CString());
  text.split(StateNames, ';', true);
  // The loop adds one short name per state; entries left from an earlier call would shift the
  // positions.
  StateShortNames.clear();
  CStructArray<CString, 32> parts;
  for (int i = 0; i < StateNames.getCount(); ++i) {
    // "Low|Lo" becomes the name "Low" with the short name "Lo". Without a "|", the short name is
    // the start of the name: "Bandpass" gives "Bandpas".
    StateNames[i].split(parts, '|', true);
    if (parts.getCount() >= 2) {
      StateNames[i] = parts[0];
      StateShortNames.add(parts[1].substr(0, kShortNameLength));
    } else {
      StateShortNames.add(StateNames[i].substr(0, kShortNameLength));
    }
  }
  return 0;
}

bool CAudioParamConverterEnum::convertStateNameToIndex(CString const& text, CAudioParamInfo const& info, int base, int& index) const {
  CString const lowered = text.trim().tolower();
  int found = findName(StateNames, lowered);
  if (found < 0)
    found = findName(info.StateNames, lowered);
  // Short names are tried after the full names of both lists. The typed text is cut to the length
  // of the stored short names, so "bandpass2" still finds "Bandpas".
  if (found < 0) {
    CString const head = lowered.substr(0, kShortNameLength);
    found = findName(StateShortNames, head);
    if (found < 0)
      found = findName(info.StateShortNames, head);
  }
  // On failure index keeps the caller's value; convertText relies on this to return the base.
  if (found < 0)
    return false;
  index = base + found;
  return true;
}

double CAudioParamConverterEnum::convertText(CAudioParamInfo const& info, int base, CString const& text, bool* ok) const {
  bool isInteger = false;
  int const number = text.getInt(0, &isInteger);
  // An integer is the value itself, not a position: with a minimum of 5, "6" means 6, and so does
  // the name of the second state.
  if (isInteger) {
    if (ok)
      *ok = true;
    return double(number);
  }
  int index = base;
  bool const found = convertStateNameToIndex(text, info, base, index);
  if (ok)
    *ok = found;
  return double(index);
}

double CAudioParamConverterEnum::convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const {
  int const base = int(wholeOf(getMin(info, component)));
  return clampToRange(info, component, convertText(info, base, text, ok));
}

double CAudioParamConverterEnum::convertStringToRealInit(CAudioParamInfo const& info, int, CString const& text, bool* ok) const {
  // The texts read here describe the range itself, so no minimum is used as base and names count
  // from 0.
  return convertText(info, 0, text, ok);
}

CString CAudioParamConverterEnum::convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const*,
                                                      int form) const {
  if (StateNames.getCount() == 0 && info.StateNames.getCount() == 0)
    return integerText(value);
  // Both numbers are rounded before subtracting, as for typed names: value 2.6 with minimum 1
  // gives 3 - 1 = 2, the third name.
  long long const i = wholeOf(value) - wholeOf(getMin(info, component));
  CStructArray<CString, 32> const* names = nullptr;
  CStructArray<CString, 32> const* shortNames = nullptr;
  // The choice of list is made per position: with two own names and four in the description,
  // position 2 shows the description's third name.
  if (i >= 0 && i < StateNames.getCount()) {
    names = &StateNames;
    shortNames = &StateShortNames;
  } else if (i >= 0 && i < info.StateNames.getCount()) {
    names = &info.StateNames;
    shortNames = &info.StateShortNames;
  } else {
    return CString(form == 1 ? "Rsv" : "Reserve");
  }
  int const at = int(i);
  if (form == 1 || form == 2) {
    // The short list can be shorter than the name list, so a missing entry is cut from the full
    // name.
    CString const shortName = at < shortNames->getCount() ? (*shortNames)[at] : (*names)[at].substr(0, kShortNameLength);
    return form == 1 ? shortName.substr(0, 3) : shortName;
  }
  return (*names)[at];
}

// ---------------------------------------------------------------------------------------------
// Text

CObject* CAudioParamConverterText::create() { return new CAudioParamConverterText(); }

double CAudioParamConverterText::convertStringToReal(CAudioParamInfo const&, int, CString const&, bool* ok) const {
  // Success is reported although nothing was read, so the 0 returned is not a key taken from the
  // text.
  if (ok)
    *ok = true;
  return 0.0;
}

double CAudioParamConverterText::convertStringToRealInit(CAudioParamInfo const&, int, CString const&, bool* ok) const {
  if (ok)
    *ok = true;
  return 0.0;
}

CString CAudioParamConverterText::convertRealToString(CAudioParamInfo const&, int, double value, CAudioParamData const* data, int) const {
  if (!data)
    return CString();
  return data->getString(keyOfValue(value));
}

} // namespace qel
