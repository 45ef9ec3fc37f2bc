#pragma once
// A converter: a node of the shared description tree that knows how one component of a parameter
// is shown and automated. It turns typed text into the real value (clamped into the component's
// range, either order), the real value into display text, the real value into the host's
// automation value 0 to 1 and back, and an automation value into the number meters and rulers
// show. It keeps no value: the description, the component and the value come with every call,
// and conversions are pure functions of the node's fields, read-only after it is built, so they
// run on any thread without a lock. They never fail: unreadable text gives a fallback and a false
// ok flag.
//
// Text forms: 0 normal, 1 compact, 2 short (host read-outs), 3 two decimals; a converter reads
// the forms it knows and treats any other as 0.
//
// This unit holds the abstract base (linear automation, attributes "label" and "is-discrete"),
// the rounding base (automation values rounded to whole numbers) and the logarithmic base
// (attributes "scale-power" > 0 and "scale-threshold" <= 1). A logarithmic converter needs a
// positive range; a value at or below 0 (or not a number) has no logarithm and maps to the
// automation value 0, the low end of the curve, so no NaN is handed on.

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamConverter : public CObject {
public:
  CAudioParamConverter() = default;
  ~CAudioParamConverter() override = default;

  // Runs the object's own step, then reads "label" and "is-discrete".
  long initChilds() override;

  virtual double convertStringToReal(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const = 0;
  // Reads the range texts of a description: never clamps; unreadable text gives a fallback.
  virtual double convertStringToRealInit(CAudioParamInfo const& info, int component, CString const& text, bool* ok) const = 0;
  virtual CString convertRealToString(CAudioParamInfo const& info, int component, double value, CAudioParamData const* data,
                                      int form) const = 0;
  virtual double convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const;
  virtual double convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const;
  virtual double convertAutomationToDisplay(CAudioParamInfo const& info, int component, double automation) const;

  CString const& getLabel() const { return Label; }
  bool isDiscrete() const { return IsDiscrete; }

  // The component's minimum and maximum (0 and 1 when the description lacks them).
  static double getMin(CAudioParamInfo const& info, int component);
  static double getMax(CAudioParamInfo const& info, int component);
  // The value limited to the closed interval between minimum and maximum, whichever is larger.
  static double clampToRange(CAudioParamInfo const& info, int component, double value);
  // round(x) half away from zero as a whole number; out-of-range values saturate, NaN gives 0.
  static long long wholeOf(double x);
  // round(x) as text; and x rounded to `decimals` places (round(x * 10^d), half away from zero).
  static CString integerText(double x) { return CString::ftos(x, 0); }
  static CString fixedText(double x, int decimals) { return CString::ftos(x, decimals); }

  CString Label;
  bool IsDiscrete = false;
};

class CAudioParamConverterRound : public CAudioParamConverter {
public:
  double convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const override;
};

class CAudioParamConverterLog : public CAudioParamConverter {
public:
  // Runs the object's own step, then reads "scale-power" and "scale-threshold".
  long init() override;

  double convertAutomationToReal(CAudioParamInfo const& info, int component, double automation) const override;
  double convertRealToAutomation(CAudioParamInfo const& info, int component, double value) const override;

  double ScalePower = 1.0;
  double ScaleThreshold = -1.0;
};

} // namespace qel
