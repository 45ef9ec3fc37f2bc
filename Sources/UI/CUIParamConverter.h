#pragma once
// Two small translators between a child UI parameter and something that is not a control.
//
// CUIParamConverter (tag "ui:ui-param-converter") writes its UI parameter's real value (element
// that changed, component 0, current group) plus "incr" into the attribute "attr" of the object
// named by "target", with that attribute's setter run at once, whenever the value changes. With
// "is-integer" the value is rounded (halves away from zero) and written as an integer, and with
// "is-ignore-negative" a negative integer is not written. An empty or unresolvable "target" is an
// error and nothing is written.
//
// CQuickEntryFieldDecConv (tag "ui:quick-entry-field-dec-conv") spreads a number typed into a
// quick-entry box over the elements of its UI parameter ".ui-param-values", one decimal digit per
// element: value x 10^"decimals", rounded, limited to 0 .. 10^"element-count" - 1 (no number gives
// 0), least significant digit in element 0; all digits form one undo step. The digits are
// computed in 64 bits, so `init` refuses an "element-count" above 18, and below 0.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
  CUIParamConverter() = default;
  ~CUIParamConverter() override = default;

  static CObject* create();

  long init() override;
  long updateParamState(CUIParam* uiParam, int element, int count) override;

  // Fields, in this order (after the bases).
  bool isIgnoreNegative = false;
  bool isInteger = false;
};

class CQuickEntryFieldDecConv : public CObject, public CUIParamUpdateHandler {
public:
  static constexpr int kMaxElementCount = 18; // 10^18 - 1 still fits in 64 bits

  CQuickEntryFieldDecConv() = default;
  ~CQuickEntryFieldDecConv() override = default;

  static CObject* create();

  long init() override;
  long convert(double value);

  // Fields, in this order (after the bases).
  int32_t decimals = 0;
  int32_t elementCount = 0;
  int32_t valuesSlot = -1;
};

} // namespace qel
