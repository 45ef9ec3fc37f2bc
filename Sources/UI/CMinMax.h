#pragma once
// A named value range that displays share (tag "ui:min-max"): minimum, maximum, logarithmic flag
// ("is-log") and curve ("scale-power"). Level meters, rulers, the control surface and the spectrum
// view name it and map their values through it with CValueConverter; they redraw when it sends
// "min-max-update" (no parameters), which it does once for every change of the range by more than
// 2^-52 and never for an unchanged one.
//
// The range is fixed by the attributes "min" and "max", or follows child UI parameters:
// - "ui-param-param-min-max": the range is that parameter's own display range (its display values
//   at automation 0 and 1); while it is registered the two below are not read;
// - "ui-param-min" and "ui-param-max": the display values of their element 0 in their groups.
// While a followed UI parameter is inactive the range is 0 .. 0. Whichever changed last (an
// attribute or a UI parameter) wins. "min-max-ready" is sent once the children are built.
//
// User-interface thread only.

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParam;

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
  CMinMax() = default;
  ~CMinMax() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int element, int count) override;
  virtual long attrMin(CAttribute& value);
  virtual long attrMax(CAttribute& value);

  // The real value at a normalised position of the range.
  double getValueAtNormalizedPos(double position) const;
  // False while a followed minimum or maximum UI parameter is inactive.
  bool isActive() const;
  // Takes the range from the UI parameters and announces a change.
  long updateFromUIParams();

  // Fields, in this order (after the bases).
  bool isLog = false;
  bool minActive = false;
  bool maxActive = false;
  bool rangeActive = false;
  double min = 0.0;
  double max = 0.0;
  double scalePower = 0.0;
  CUIParam* uiParamMin = nullptr;   // children: read only while still a child
  CUIParam* uiParamMax = nullptr;
  CUIParam* uiParamRange = nullptr;

private:
  // The UI parameter while it is still one of this object's children, else null.
  CUIParam* child(CUIParam* param) const;
  long setRange(double newMin, double newMax);
};

} // namespace qel
