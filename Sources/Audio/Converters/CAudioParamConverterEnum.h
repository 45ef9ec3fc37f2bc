#pragma once
// The converters of non-numeric parameters.
//
// - "audio:cvt-enum": whole-number values shown as the names of states. The state at position i
//   stands for round(min) + i. Names come from the converter's own "state-names" attribute
//   ("Off;Low|Lo;High|Hi": names separated by ";", a short name after "|", at most 7 characters)
//   and from the description's state names; the converter's own are always tried first. Typed
//   text is an integer (decimal, or hexadecimal after "0x", "#" or "$"), taken as it is, or a
//   state name or short name, matched without case and surrounding blanks. A value outside
//   every list reads "Reserve" ("Rsv" in the compact form).
// - "audio:cvt-text": values that are keys of strings in the caller's data map; it shows the
//   string of the key and converts no text (the parameter keeps typed text in its map).

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CArray.h"

namespace qel {

class CAudioParamConverterEnum : public CAudioParamConverterRound {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // Sets the state names and short names from the attribute's text; never fails.
  virtual long attrStateNames(CAttribute& value);

  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;
  // Finds a state by name, then by short name; sets index to base + its position.
  bool convertStateNameToIndex(CString const& text, CAudioParamInfo const& info, int base, int& index) const;

  CStructArray<CString, 32> StateNames;
  CStructArray<CString, 32> StateShortNames;

private:
  double convertText(CAudioParamInfo const& info, int base, CString const& text, bool* ok) const;
};

class CAudioParamConverterText : public CAudioParamConverter {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  // The string that the data map holds under the key round(value); empty without a map.
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;
};

} // namespace qel
