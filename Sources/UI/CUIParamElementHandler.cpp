/*
 * Recomputes the control's disabled state when its chosen UI parameter is activated or
 * deactivated; both callbacks lead to checkActivity, which asks the parameter for its state.
 */
#include "UI/CUIParamElementHandler.h"

#include "Core/CErrorCode.h"
#include "UI/CUIParam.h"

namespace qel {

void CUIParamElementHandler::activateParam(CUIParam* param) {
  if (param && param == uiParam)
    echoAndDropError(checkActivity());
}

void CUIParamElementHandler::deactivateParam(CUIParam* param) {
  if (param && param == uiParam)
    echoAndDropError(checkActivity());
}

void CUIParamElementHandler::forgetUIParam(CUIParam* param) {
  CUIParamUpdateHandler::forgetUIParam(param);
  if (param == uiParam)
    uiParam = nullptr;
}

long CUIParamElementHandler::checkActivity() {
  // Without a parameter only a negative element disables the control.
  bool const inactive = uiParam && !uiParam->checkActiveState();
  if (long err = setHandlerViewDisabled(element < 0 || inactive))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace qel
