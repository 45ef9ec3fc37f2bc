#pragma once
// The side of a control that shows one element ("element") of one UI parameter, its child: the
// knob and the read-out. The control picks the UI parameter in its `registerParam` and answers
// `updateParamState` itself; this side keeps the choice, forgets the UI parameter when it goes,
// and keeps the control disabled while no element is chosen (a negative element) or the UI
// parameter is inactive. The control reaches its own `setIsDisabled` through
// `setHandlerViewDisabled`. User-interface thread only.

#include <cstdint>

#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CUIParamElementHandler : public CUIParamUpdateHandler {
public:
  explicit CUIParamElementHandler(int32_t firstElement) : element(firstElement) {}
  ~CUIParamElementHandler() override = default;

  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  void forgetUIParam(CUIParam* param) override;

  // Disables the control while no element is chosen or the UI parameter is inactive.
  long checkActivity();

  CUIParam* getUIParamObject() const { return uiParam; }
  int getElement() const { return element; }

  // Fields, in this order.
  int32_t element;
  CUIParam* uiParam = nullptr; // a child: it tells the control when it goes
};

} // namespace qel
