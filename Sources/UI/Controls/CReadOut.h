#pragma once
// The value as text (tag "ui:readout"): a text view that shows one element ("element") of its UI
// parameter as the parameter's display text ("default-value" when that is empty), and sends what
// the user types back into the parameter. The UI parameter is a child the read-out makes in `init`
// from the run-time template "ui-param-tag", bound to "bridge" (a parameter) or "shared-attribute"
// (an application-data item), with its channel group following "group-selector". With
// "needs-ui-param-controller" it also makes a controller child ("ui-param-controller-tag") through
// which a drag on the text and the wheel change the value.
//
// Typed text is trimmed (empty: "default-value"); the title goes back to the parameter's present
// text at once, and only a text that differs from it is written, as one undo step; the parameter's
// converter refuses what it cannot read, and then nothing changes. Every committed entry sends
// "text-changed", also one that changed nothing. Without a bridge and a shared attribute the
// read-out is a plain text view whose typed text becomes its title. Every update of the parameter
// rebuilds the title, whatever elements it names. A negative element or an inactive parameter
// disables the view.
//
// The UI parameter is a child that tells the read-out when it goes; the controller is looked up by
// name at each use. User-interface thread only, except the text view's `draw`.

#include <cstdint>

#include "Core/CString.h"
#include "UI/CTextView.h"
#include "UI/CUIParamElementHandler.h"

namespace qel {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamElementHandler {
public:
  CReadOut() : CUIParamElementHandler(-1) {}
  ~CReadOut() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMouseRelease(CAttributeMap& params) override;
  // A release over another view ends the drag that the press began.
  long onMouseCancel() override;
  long onMouseWheel(CAttributeMap& params) override;
  long handleTextChange() override;

  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int offset, int count) override;
  long setHandlerViewDisabled(bool disabled) override;
  virtual long attrElement(CAttribute& attribute);

  long handleElement(int newElement);

  CUIParamController* getController();

  // Fields, in this order.
  bool isSharedAttributeMode = false;
  CString controllerName;      // full name of the controller child, when one was made
  CString titleText;

private:
  // The parameter's text of the element, trimmed, or "default-value" when that is empty.
  CString currentText(bool trimmed);
};

} // namespace qel
