/*
 * Shows one element of a UI parameter as editable text and passes mouse input to an optional
 * controller. init creates the parameter and the controller as children, configured from the
 * view's attributes; registerParam stores the parameter, and handleElement chooses which of its
 * elements is shown. updateParamState turns the value into the title, and handleTextChange carries
 * typed text the other way. Mouse events reach the controller first and the text view second.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamController.h"

namespace qel {

CObject* CReadOut::create() { return new CReadOut; }

void CReadOut::registerHandlers(CObjectHandlers& handlers) {
  CTextView::registerHandlers(handlers);
  handlers.regAttr(CString("element"), &handlerEntry<&CReadOut::attrElement>);
}

long CReadOut::init() {
  if (long err = CTextView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // No element is chosen yet, so the first handleElement call sees a change even for element 0.
  element = -1;
  CString const bridgeName = getStringAttribute(CString("bridge"));
  CString const selector = getStringAttribute(CString("group-selector"));
  CString const shared = getStringAttribute(CString("shared-attribute"));
  isSharedAttributeMode = !shared.isEmpty();
  // With neither source the view is plain text without a parameter child, and handleTextChange
  // stores what is typed as the title itself.
  if (bridgeName.isEmpty() && shared.isEmpty())
    return 0;
  CAttributeMap creation;
  creation[CString("bridge")].assignOptimal(bridgeName);
  creation[CString("group-selector")].assignOptimal(selector);
  creation[CString("shared-attribute")].assignOptimal(shared);
  CString const sharedName = getStringAttribute(CString("shared-attribute-name"));
  if (!sharedName.isEmpty()) {
    CString binding("{*/");
    binding += shared;
    binding += " ";
    binding += sharedName;
    binding += "}";
    creation[CString("shared-attribute-value")].assignOptimal(binding);
  }
  cptr<CUIParam*> param;
  if (long err = createChild<CUIParam>(param, getStringAttribute(CString("ui-param-tag")), CString("ui-param"), true, &creation))
    return QEL_PASS_ERROR(err, getFullName());
  if (!getBoolAttribute(CString("needs-ui-param-controller")))
    return 0;
  CAttributeMap controllerAttrs;
  controllerAttrs[CString("is-vertical")] = getBoolAttribute(CString("is-vertical-controller"));
  // The controller finds its parameter by this name, so the parameter has to be created first.
  controllerAttrs[CString("ui-param")].assignOptimal(param->getFullName());
  controllerAttrs[CString("update-fps")] = getDoubleAttribute(CString("update-fps"));
  cptr<CObject*> made;
  if (long err = createChild<CObject>(made, getStringAttribute(CString("ui-param-controller-tag")),
                                      CString("ui-param-controller"), true, &controllerAttrs))
    return QEL_PASS_ERROR(err, getFullName());
  // Only the name is kept and getController looks the object up at each use, so no pointer can
  // outlive the controller. A child of another type leaves the name empty, and the mouse handlers
  // then skip the controller.
  if (auto* controller = detail::objectAs<CUIParamController>(made.Ptr))
    controllerName = controller->getFullName();
  return 0;
}

long CReadOut::initChilds() {
  if (long err = CTextView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = handleElement(getIntAttribute(CString("element"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CUIParamController* CReadOut::getController() {
  if (controllerName.isEmpty())
    return nullptr;
  return detail::objectAs<CUIParamController>(findObjectInternal(controllerName));
}

// ---------------------------------------------------------------------------------------------
// The UI parameter

void CReadOut::registerParam(CUIParam* param) { uiParam = param; }

long CReadOut::attrElement(CAttribute& attribute) {
  if (long err = handleElement(attribute.getInt(0)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::handleElement(int newElement) {
  // Without a parameter the new element is not remembered either, so the same number can still
  // take effect once a parameter is registered.
  if (!uiParam || newElement == element)
    return 0;
  // Set before the update below, which reads the element from this field rather than from an
  // argument.
  element = newElement;
  if (long err = checkActivity())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateParamState(uiParam, 0, 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::setHandlerViewDisabled(bool disabled) {
  if (long err = setIsDisabled(disabled))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::updateParamState(CUIParam* param, int, int) {
  titleText.clear();
  // No chosen element, no parameter and an empty value all end the same way, with "default-value"
  // as the title.
  if (element != -1 && param)
    param->getStringValue(element, titleText, 0, -1, 0);
  if (titleText.isEmpty())
    titleText = getStringAttribute(CString("default-value"));
  if (long err = setAttributePlainText(CString("title"), titleText, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Typed text

CString CReadOut::currentText(bool trimmed) {
  CString text;
  if (uiParam && element >= 0)
    uiParam->getStringValue(element, text, 0, -1, 0);
  // Trimmed before the test for empty, so a value made only of blanks also falls back to the
  // default.
  if (trimmed)
    text = text.trim();
  if (text.isEmpty())
    text = getStringAttribute(CString("default-value"));
  return text;
}

long CReadOut::handleTextChange() {
  CTextEditor* e = getEditor();
  // Only the first paragraph counts; without an editor or a paragraph the typed text is empty.
  CString const typedRaw = e && e->getParagraphCount() > 0 ? e->paragraphs[0].text : CString();
  if (uiParam) {
    CString const current = currentText(true);
    // Trimmed and defaulted just as currentText(true) does it, so the comparison below is like
    // with like. Typing " 5 " over "5", or clearing a field that shows its default, writes
    // nothing.
    CString typed = typedRaw.trim();
    if (typed.isEmpty())
      typed = getStringAttribute(CString("default-value"));
    // The title first returns to the parameter's present text, so typed text is not displayed as
    // though the parameter had accepted it.
    if (long err = setAttributePlainText(CString("title"), current, true))
      return QEL_PASS_ERROR(err, getFullName());
    // Writing may report back and change the parameter pointer: take it once.
    if (CUIParam* param = uiParam; param && !(typed == current)) {
      // The write is bracketed as one complete change; a start without its finish would leave the
      // change open.
      param->startChange(false, -1, nullptr);
      param->setStringValue(element, typed, 0);
      param->finishChange();
    }
  } else if (!isSharedAttributeMode) {
    if (long err = setAttributePlainText(CString("title"), typedRaw.trim(), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Sent whether or not a value was written, so a listener cannot take it as proof of a change.
  if (long err = sendEvent(CString("text-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Mouse: the controller acts first, when there is one; the text view's behaviour follows.

long CReadOut::onMousePress(CAttributeMap& params) {
  if (CUIParamController* controller = getController())
    controller->startDrag(CUIParamController::ChangeModeOffset, element, 1, nullptr);
  if (long err = CTextView::onMousePress(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::onMouseMove(CAttributeMap& params) {
  // No check for a press is made here; whether a drag is under way is left to the controller.
  if (CUIParamController* controller = getController())
    controller->move(paramBool(params, "is-shift"), false, true);
  if (long err = CTextView::onMouseMove(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::onMouseRelease(CAttributeMap& params) {
  if (CUIParamController* controller = getController())
    controller->finish();
  if (long err = CTextView::onMouseRelease(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::onMouseCancel() {
  // Ends the drag begun by onMousePress just as a release does; without this a cancelled press
  // would leave it open.
  if (CUIParamController* controller = getController())
    controller->finish();
  if (long err = CTextView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CReadOut::onMouseWheel(CAttributeMap& params) {
  // A wheel turn is complete in itself and needs neither startDrag nor finish.
  if (CUIParamController* controller = getController())
    controller->shift(paramDouble(params, "delta"), element, 1, paramBool(params, "is-shift"));
  if (long err = CTextView::onMouseWheel(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
