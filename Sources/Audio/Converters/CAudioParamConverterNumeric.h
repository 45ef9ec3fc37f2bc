#pragma once
// The converters of numeric parameters. Each reads its attributes once, in `init`, and parses
// typed text with the framework's number reader ("." or "," as the decimal point, never the
// process locale); fixed-decimal texts round x * 10^d half away from zero.
//
// - "audio:cvt-gain": a linear gain factor shown in decibels (ln(g) * K, K = 20 / ln 10) with
//   "decimals" (0 to 10) places; logarithmic automation. A factor at or below 0 reads "-inf" and
//   displays as minus infinity.
// - "audio:cvt-real": the value itself with "decimals" (0 to 10) places; linear automation.
// - "audio:cvt-time": the value divided by "scale" (> 0), with a precision that follows the
//   magnitude ("is-precise" adds a place, "is-exact" keeps two or three); square-law automation,
//   or linear ("is-exact") or logarithmic ("is-log").
// - the frequency converter (no tag): hertz and kilohertz; logarithmic automation. Its text form
//   is also offered as the static `convertRealToStringS`.

#include "Audio/Converters/CAudioParamConverter.h"

namespace qel {

class CAudioParamConverterGain : public CAudioParamConverterLog {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

  long init() override;
  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;
  double convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const override;

  // Decibels of a factor: 20 times the base-10 logarithm of e.
  static constexpr double kDecibelFactor = 8.685889638065037;

  int32_t Decimals = 0;
};

// Declares its overrides as the gain and time converters do, on purpose: each converter lists what
// it implements, and the conversions behind the lists differ.
class CAudioParamConverterReal : public CAudioParamConverter {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

  long init() override;
  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;

  int32_t Decimals = 0;
};

class CAudioParamConverterTime : public CAudioParamConverter {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers) { CObject::registerHandlers(handlers); }

  long init() override;
  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;
  double convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const override;
  double convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const override;
  double convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const override;

  bool IsLog = false;
  double Scale = 0.0;
  bool IsExact = false;
  int32_t IsPrecise = 0;
};

class CAudioParamConverterFreq : public CAudioParamConverterLog {
public:
  double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const override;
  CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                              int form) const override;
  static CString convertRealToStringS(double value, int form);
};

} // namespace qel
