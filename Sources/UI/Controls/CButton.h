#pragma once
// The clickable control (tag "ui:button-base"): push buttons, toggles bound to a parameter through
// a child UI parameter ".ui-param-activity", checkboxes, picture buttons and drop-down buttons
// that open a list or step through it. The button draws only its frame, or in picture mode one
// image; its look otherwise comes from view states ("hover", "pushed", "active", "temp-pushed")
// and the commands of its description, which it runs on mouse events. It publishes
// "is-shadow-hidden", "is-value-undefined", "is-item-list-empty" and "is-active" for the
// description to bind to.
//
// The item list and the shared attribute are references read again at every use, so a list that
// is replaced or released is never touched through a stale pointer. Setting the active state
// from "is-active" writes the activity parameter as one undo step; a change that comes from the
// parameter is never written back. List items whose text starts with "[N/A]" (or whose record
// flags them) are skipped when stepping.
//
// A button of a window answered with keys (a question, a message) has "is-focusable": a
// click gives it the key focus as well, and while it has the focus it shows the view state
// "focused" and publishes "is-focused" for the description's focus mark. Space and Return push
// the focused button as a click does ("click", which any caller may run), whatever the window's
// default is; Tab and Shift+Tab move the focus on through the window. The window's default
// button (the one with "is-default") takes Return only while none of its buttons has the focus
// (the window answers that Return). The view state "default" marks the button Return pushes:
// the focused one, else the default one.
//
// User-interface thread only, except `draw`, which reads what `prepareDraw` and the layout left.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace qel {

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
  struct CDrawData {
    CArray<CColor const*, 16> colors;
  };

  CButton();
  ~CButton() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;

  virtual long attrImageSetIndex(CAttribute& attribute);
  virtual long attrIsItemListEmpty(CAttribute& attribute);
  virtual long attrIsActive(CAttribute& attribute);
  virtual long attrIsTempPushed(CAttribute& attribute);
  virtual long attrSelectedItem(CAttribute& attribute);
  virtual long attrTitle(CAttribute& attribute);
  virtual long attrUIStyleShadowHidden(CAttribute& attribute);
  virtual long onItemListUpdated();
  virtual long onPopupToggleCheckPress(CAttributeMap& params);
  virtual long onPopupToggleCheckRelease();
  virtual long onSharedAttrToggle();
  // Pushes the button as a click on it does: the commands of a press and then of a release
  // (none of the release when the press handed the button to a popup). Nothing while disabled.
  virtual long onClick();
  long handleUIParam(CUIParamChangeData const& change) override;
  long handleUIParamActivity(bool isActive) override;
  long updateCompactSize() override;
  virtual long selectNextItem(int step, bool combineChanges);
  // Hook for subclasses that react to the pushed look; nothing here.
  virtual long updatePushedState(int pushed);

  long attrIsDisabled(CAttribute& attribute) override;
  long onBlur() override;
  long onFocus(CAttributeMap& params) override;
  long onKeyPress(CAttributeMap& params) override;
  long onMouseCancel() override;
  long onMouseCancelR() override;
  long onMouseEnter() override;
  long onMouseExit() override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMousePressR(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  long onMouseWheel(CAttributeMap& params) override;
  long onMouseXButtonRelease(CAttributeMap& params) override;
  long onPopupClosed() override;
  long onPopupToggle(CAttributeMap& params) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  long setActiveState(bool active, bool writeParam);
  // The "default" look moves to this button as it takes the focus (true) and back to the
  // window's default button as it loses it.
  long showReturnTarget(bool focused);
  long handleIsDisabled(bool disabled);
  long updateDisabledState();
  long updateShadow(int pressed);

  // The item list's level-0 count and item text (generated anew); 0 / empty without a list.
  int itemCount();
  CString itemText(int index);

  // Fields, in this order.
  int32_t picAlignH = -1;
  int32_t picAlignV = -1;
  CDrawData drawData;
  CTarget<CGlobalSettings*> globalSettings;
  int32_t imageSetIndex = 0;
  bool isActive = false;
  bool isInverse = false;
  bool isCheckbox = false;
  bool isDefault = false;
  bool isMouseWheelDisabled = false;
  bool isPicture = false;
  bool isPressed = false;
  bool isRightClickAllowed = false;
  bool isTempPushed = false;
  bool isXButtonAllowed = false;
  CTarget<CDynListObject*> itemList;
  CPointInt picturePosition{0, 0};
  CTarget<CSharedAttribute*> sharedAttribute;
  int32_t activityParam = -1;

protected:
  long changePress(bool isPress, char const* command);
  // The pointer came in (true) or went out: the hover states, a held press shown again or let go,
  // and the matching command.
  long hovered(bool inside);
  CUIParam* activityParamObject() const;
};

} // namespace qel
