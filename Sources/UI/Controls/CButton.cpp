/*
 * Implements a push button that can also show a toggle state, step through a value list, open a
 * popup or draw a picture. Mouse, key and click handlers lead into changePress, which runs the
 * command of the view and then updates the pushed look and the shadow. The on/off state meets in
 * setActiveState, whether it comes from the "is-active" attribute or from the bound activity
 * parameter. List and title changes go through updateDisabledState into attributes that
 * handleIsDisabled combines with the other reasons to disable the button. In picture mode the
 * frame's drawing is replaced by one aligned image.
 */
#include "UI/Controls/CButton.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CDynListValueList.h"
#include "UI/CTextEditor.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"

namespace qel {

CButton::CButton() = default;

CObject* CButton::create() { return new CButton; }

// The explicit CFrame call is needed because this function does not extend the base one by itself:
// without it the button would lack the frame's attributes and events.
void CButton::registerHandlers(CObjectHandlers& handlers) {
  CFrame::registerHandlers(handlers);
  handlers.regAttr(CString("image-set-index"), &handlerEntry<&CButton::attrImageSetIndex>);
  handlers.regAttr(CString("is-active"), &handlerEntry<&CButton::attrIsActive>);
  handlers.regAttr(CString("is-item-list-empty"), &handlerEntry<&CButton::attrIsItemListEmpty>);
  handlers.regAttr(CString("is-temp-pushed"), &handlerEntry<&CButton::attrIsTempPushed>);
  handlers.regAttr(CString("selected-item"), &handlerEntry<&CButton::attrSelectedItem>);
  handlers.regAttr(CString("title"), &handlerEntry<&CButton::attrTitle>);
  handlers.regAttr(CString("ui-style-shadow-hidden"), &handlerEntry<&CButton::attrUIStyleShadowHidden>);
  handlers.regAttr(CString("is-disabled"), &handlerEntry<&CButton::attrIsDisabled>);
  handlers.regEvent(CString("click"), &handlerEntry<&CButton::onClick>);
  handlers.regEvent(CString("item-list-updated"), &handlerEntry<&CButton::onItemListUpdated>);
  handlers.regEvent(CString("popup-toggle-check-press"), &handlerEntry<&CButton::onPopupToggleCheckPress>);
  handlers.regEvent(CString("popup-toggle-check-release"), &handlerEntry<&CButton::onPopupToggleCheckRelease>);
  handlers.regEvent(CString("shared-attr-toggle"), &handlerEntry<&CButton::onSharedAttrToggle>);
}

long CButton::init() {
  if (long err = CFrame::init())
    return QEL_PASS_ERROR(err, getFullName());
  sharedAttribute.bindByAttr(this, CString("shared-attribute"), CString(), nullptr);
  globalSettings.bindRequired(this, CString("ui.global-settings"), CString(), nullptr, CString());
  // Keeps the slot index of the parameter; a negative one means that the button has no activity
  // parameter (see activityParamObject).
  activityParam = registerUIParam(CString(".ui-param-activity"), true);
  isMouseWheelDisabled = getBoolAttribute(CString("is-mouse-wheel-disabled"));
  isPicture = getBoolAttribute(CString("is-picture"));
  isXButtonAllowed = getBoolAttribute(CString("is-x-button-allowed"));
  if (isPicture) {
    CString const h = getStringAttribute(CString("pic-alignment-h"));
    // Alignments are -1, 0 or 1. A missing or unknown word falls to -1, so only "center" and
    // "right" (below, "center" and "bottom") need to be recognised.
    picAlignH = h == "center" ? 0 : (h == "right" ? 1 : -1);
    CString const v = getStringAttribute(CString("pic-alignment-v"));
    picAlignV = v == "center" ? 0 : (v == "bottom" ? 1 : -1);
  }
  isInverse = getBoolAttribute(CString("is-inverse"));
  // The active state only follows changes of the flag, so an inverse button, inactive from the
  // start, shows "active" from the start too.
  if (isInverse && !isActive) {
    createStateData();
    if (long err = setState(CString("active"), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  isCheckbox = getBoolAttribute(CString("is-checkbox"));
  isDefault = getBoolAttribute(CString("is-default"));
  if (isDefault) {
    createStateData();
    if (long err = setState(CString("default"), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  isRightClickAllowed = getBoolAttribute(CString("is-right-click-allowed"));
  // Ties the list to the "item-list-updated" event, which leads to onItemListUpdated, so later
  // changes of the list are taken into account as well.
  if (long err = CDynListValueList::assignValueList(this, itemList, CString("item-list"), CString("item-list-updated"),
                                                    false))
    return QEL_PASS_ERROR(err, getFullName());
  // Comes after the list is assigned, since it counts the items to decide whether the button has
  // anything to offer.
  if (long err = updateDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Looks the slot up at each call instead of keeping a pointer. Callers must expect null: for no
// slot index, for no node under that index, or for a slot that holds no parameter.
CUIParam* CButton::activityParamObject() const {
  if (activityParam < 0)
    return nullptr;
  auto const* node = slots.findNode(activityParam);
  return node ? node->value.Param : nullptr;
}

// A button without a list also gives 0, so a caller that must tell "no list" from "empty list" has
// to test itemList itself, as updateDisabledState does.
int CButton::itemCount() {
  CDynListObject* list = itemList.get();
  return list ? list->getListItemCount(0) : 0;
}

CString CButton::itemText(int index) {
  CDynListObject* list = itemList.get();
  return list ? list->getListItem(0, index, false) : CString();
}

// ---------------------------------------------------------------------------------------------
// Attributes

long CButton::attrImageSetIndex(CAttribute& attribute) {
  imageSetIndex = attribute.getInt(0);
  if (isPicture)
    redrawAll();
  return 0;
}

// The attribute's own value is not used here: handleIsDisabled reads it again together with the
// other reasons, and gets the stored "is-disabled" so that an emptied or refilled list does not
// override that flag.
long CButton::attrIsItemListEmpty(CAttribute&) {
  if (long err = handleIsDisabled(getBoolAttribute(CString("is-disabled"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A change that comes by attribute is written on to the activity parameter, unlike one that came
// from the parameter (see handleUIParam).
long CButton::attrIsActive(CAttribute& attribute) {
  if (long err = setActiveState(attribute.getBool(false), true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::attrIsTempPushed(CAttribute& attribute) {
  bool const value = attribute.getBool(false);
  if (value == isTempPushed)
    return 0;
  isTempPushed = value;
  long const err = value ? setState(CString("temp-pushed"), false) : unsetState(CString("temp-pushed"), false);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::attrSelectedItem(CAttribute&) {
  if (long err = updateDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::attrTitle(CAttribute&) {
  if (long err = updateDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// updateShadow reads the attribute itself; only the pressed state has to be handed over, so that a
// change of style during a press keeps the shadow hidden.
long CButton::attrUIStyleShadowHidden(CAttribute&) {
  if (long err = updateShadow(isPressed ? 1 : 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::attrIsDisabled(CAttribute& attribute) {
  if (long err = handleIsDisabled(attribute.getBool(false)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// State

long CButton::setActiveState(bool on, bool writeParam) {
  if (on == isActive)
    return 0;
  // Set before anything else: updateShadow reads it, and a parameter change that comes back
  // through handleUIParam finds the state equal and stops there instead of going round again.
  isActive = on;
  if (long err = updateShadow(isPressed ? 1 : 0))
    return QEL_PASS_ERROR(err, getFullName());
  if (writeParam) {
    if (CUIParam* param = activityParamObject()) {
      param->startChange(false, -1, nullptr);
      param->setRealValue(0, on ? 1.0 : 0.0, -1);
      param->finishChange();
    }
  }
  // An inverse button shows the opposite of its flag: with isInverse true, on = false gives false
  // != true, so "active" is set, and on = true removes it.
  long const err = on != isInverse ? setState(CString("active"), false) : unsetState(CString("active"), false);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Any one of three reasons disables the button: the flag passed in, an activity parameter that
// exists but is not active, or an empty item list. A missing parameter is no reason. Callers that
// react to another reason pass the stored "is-disabled" value, so that all three are weighed each
// time.
long CButton::handleIsDisabled(bool disabled) {
  CUIParam* param = activityParamObject();
  bool const result = disabled || (activityParam >= 0 && slots.findNode(activityParam) && param && !param->isActive()) ||
                      getBoolAttribute(CString("is-item-list-empty"));
  if (long err = setIsDisabled(result))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Works out two separate things. A list with no items, or with "---" as its single item, is empty,
// and that counts towards disabling. A title of "---" or "?" only marks the value as undefined:
// with the title "?" and five items, "is-value-undefined" becomes 1 and "is-item-list-empty" 0.
// Without a list, empty stays false.
long CButton::updateDisabledState() {
  bool empty = false;
  if (itemList.get()) {
    int const count = itemCount();
    empty = count == 0 || (count == 1 && itemText(0) == "---");
  }
  CString const title = getStringAttribute(CString("title"));
  bool const undefined = title == "---" || title == "?" || empty;
  if (long err = setAttribute(CString("is-value-undefined"), undefined ? 1 : 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("is-item-list-empty"), empty ? 1 : 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The shadow goes when the style asks for it, while pressed, or while active; a checkbox keeps it
// when active. The pressed state is a parameter because hovered passes 0 for a held button that
// the pointer has left, though isPressed is still true.
long CButton::updateShadow(int pressed) {
  bool const hidden =
      getBoolAttribute(CString("ui-style-shadow-hidden")) || pressed != 0 || (isActive && !isCheckbox);
  if (long err = setAttribute(CString("is-shadow-hidden"), hidden ? 1 : 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Nothing to update here. changePress, hovered and onPopupToggle call it right after they change
// the pushed look, with 1 for pushed and 0 for released.
long CButton::updatePushedState(int) { return 0; }

long CButton::handleUIParam(CUIParamChangeData const& change) {
  if (change.SlotId != activityParam || !change.Param)
    return 0;
  // The value is rounded to the nearest whole number and anything but 0 is on: 0.4 gives 0 and
  // off, 0.5 gives 1 and on.
  bool const on = std::lround(double(change.Param->getRealValue(0, -1))) != 0;
  if (on == isActive)
    return 0;
  if (long err = setAttribute(CString("is-active"), on ? 1 : 0, false))
    return QEL_PASS_ERROR(err, getFullName());
  // writeParam is false because the value has just come from the parameter and must not start
  // another change of it.
  if (long err = setActiveState(on, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::handleUIParamActivity(bool) {
  // The parameter's availability is part of the disabled state.
  if (long err = handleIsDisabled(getBoolAttribute(CString("is-disabled"))))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Mouse

// The command runs first; a press that its own command already ended keeps the released look.
long CButton::changePress(bool isPress, char const* command) {
  // Set before the command runs, because a command that opens a popup reaches onPopupToggle, which
  // clears it; the test after the command relies on seeing that.
  isPressed = isPress;
  if (long err = runCommand(CString(command)))
    return QEL_PASS_ERROR(err, getFullName());
  if (isPress && !isPressed)
    return 0;
  if (long err = isPress ? setState(CString("pushed"), false) : unsetState(CString("pushed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updatePushedState(isPress ? 1 : 0))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateShadow(isPress ? 1 : 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Each handler differs only in its direction and in the command it runs. The right-button ones do
// nothing unless isRightClickAllowed is set, and a cancel restores the look as a release does, but
// under its own command name.
long CButton::onMousePress(CAttributeMap&) { return changePress(true, "mouse-press"); }
long CButton::onMousePressR(CAttributeMap&) { return isRightClickAllowed ? changePress(true, "mouse-press-r") : 0; }
long CButton::onMouseRelease(CAttributeMap&) { return changePress(false, "mouse-release"); }
long CButton::onMouseReleaseR(CAttributeMap&) { return isRightClickAllowed ? changePress(false, "mouse-release-r") : 0; }
long CButton::onMouseCancel() { return changePress(false, "mouse-cancel"); }
long CButton::onMouseCancelR() { return isRightClickAllowed ? changePress(false, "mouse-cancel-r") : 0; }

// Plays a whole press and release in one go, for the "click" event and for the keys. A disabled
// button ignores it.
long CButton::onClick() {
  if (getIsDisabled())
    return 0;
  CAttributeMap params;
  // The press runs a command that may release this button. The guard lives on the stack and tells
  // so afterwards; once it does, no member may be touched, not even getFullName for the error, so
  // the bare code is returned.
  CReleaseGuard guard(releaseGuards);
  long const err = onMousePress(params);
  if (guard.Released)
    return err;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (!isPressed)
    return 0; // a popup took the press, as it takes a click's
  if (long releaseErr = onMouseRelease(params))
    return guard.Released ? releaseErr : QEL_PASS_ERROR(releaseErr, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Keys

long CButton::onFocus(CAttributeMap& params) {
  if (long err = setState(CString("focused"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("is-focused"), 1, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = showReturnTarget(true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = CFrame::onFocus(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onBlur() {
  if (long err = unsetState(CString("focused"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("is-focused"), 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = showReturnTarget(false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = CFrame::onBlur())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Moves the "default" look to the focused button and, on blur, back to the window's default view,
// so that the look marks the button that Return will press. When there is no default view, only
// this button's own look changes.
long CButton::showReturnTarget(bool focused) {
  CView* const fallback = findDefaultView(rootView);
  if (fallback == this)
    return 0; // the default button keeps its look
  if (long err = focused ? setState(CString("default"), false) : unsetState(CString("default"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (!fallback)
    return 0;
  if (long err = focused ? fallback->unsetState(CString("default"), false) : fallback->setState(CString("default"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Space and Return click, Tab moves the focus, with Shift passed on for the direction.
// Combinations with Ctrl or Alt are left alone.
long CButton::onKeyPress(CAttributeMap& params) {
  if (paramBool(params, CString("is-ctrl")) || paramBool(params, CString("is-alt")))
    return 0;
  int const key = paramInt(params, CString("keycode"));
  long err = 0;
  if (key == ' ' || key == CTextEditor::kKeyReturn)
    err = onClick();
  else if (key == CTextEditor::kKeyTab)
    err = focusNextInWindow(paramBool(params, CString("is-shift")));
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onMouseEnter() { return hovered(true); }
long CButton::onMouseExit() { return hovered(false); }

long CButton::hovered(bool inside) {
  if (getIsDisabled())
    return 0;
  auto const mark = [&](char const* names) {
    return inside ? setState(CString(names), false) : unsetState(CString(names), false);
  };
  // While the button is held, the pushed look and the shadow follow the pointer: leaving drops the
  // look and coming back restores it. isPressed is not changed, so the press goes on until a
  // release or cancel.
  if (isPressed) {
    if (long err = mark("hover pushed"))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = updatePushedState(inside ? 1 : 0))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = updateShadow(inside ? 1 : 0))
      return QEL_PASS_ERROR(err, getFullName());
  } else if (long err = mark("hover")) {
    return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = runCommand(CString(inside ? "mouse-enter" : "mouse-exit")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Turns a wheel step into the release of an extra mouse button: a delta above 0 becomes button 1,
// any other becomes 2. It needs the global setting for the wheel on lists, and nothing happens
// when the settings are not there.
long CButton::onMouseWheel(CAttributeMap& params) {
  if (isMouseWheelDisabled)
    return 0;
  CGlobalSettings* settings = globalSettings.get();
  if (!settings || !settings->isMouseWheelOnLists)
    return 0;
  CAttributeMap xbutton;
  xbutton[CString("xbutton")] = paramDouble(params, "delta") > 0 ? 1 : 2;
  if (long err = onMouseXButtonRelease(xbutton))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onMouseXButtonRelease(CAttributeMap& params) {
  if (isMouseWheelDisabled)
    return 0;
  if (long err = runCommand(CString("mouse-xbutton-release"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  // The command has run by now whatever this flag says; the flag only decides whether the
  // selection moves too. Button 1 steps forward and button 2 back.
  if (!isXButtonAllowed)
    return 0;
  int const which = paramInt(params, "xbutton");
  if (which != 1 && which != 2)
    return 0;
  if (long err = selectNextItem(which == 1 ? 1 : -1, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Lists and popups

long CButton::selectNextItem(int step, bool combineChanges) {
  CDynListObject* list = itemList.get();
  if (!list)
    return 0;
  int const start = getIntAttribute(CString("selected-item"));
  int const n = list->getListItemCount(0);
  int i = start;
  bool found = false;
  for (int tries = 0; tries < n; ++tries) {
    // With n = 4, a step of 1 from item 3 gives 4, which wraps to 0; a step of -1 from item 0
    // gives -1, which wraps to 3.
    i += step;
    if (i < 0)
      i = n - 1;
    if (i >= n)
      i = 0;
    // The list may have gone while it generated itself: look it up again each time.
    list = itemList.get();
    if (!list)
      return 0;
    if (!list->readItemData(0, i).IsDisabled && CTextWrapper::getItemEnabled(list->getListItem(0, i, false))) {
      found = true;
      break;
    }
  }
  // With steps of one, n tries end on the starting item again, so finding only that one means
  // there is no other choice, and no event is sent.
  if (!found || i == start)
    return 0;
  CAttributeMap params;
  params[CString("index")] = i;
  params[CString("combine-changes")] = combineChanges ? 1 : 0;
  if (long err = runEvent(CString("popup-result"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A list of fewer than three items opens no popup: the press does nothing and
// onPopupToggleCheckRelease switches to the next item instead. A button without a list still
// toggles its popup here.
long CButton::onPopupToggleCheckPress(CAttributeMap& params) {
  if (itemList.get() && itemCount() < 3)
    return 0;
  if (long err = runEvent(CString("popup-toggle"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onPopupToggleCheckRelease() {
  if (!itemList.get())
    return 0;
  int const count = itemCount();
  if (count >= 3)
    return 0;
  // With two items and item 1 selected, next is 2, which reaches count and wraps to 0, so repeated
  // clicks alternate. A next item that is not enabled ends the attempt; no further one is looked
  // for.
  int next = getIntAttribute(CString("selected-item")) + 1;
  if (next >= count)
    next = 0;
  if (!CTextWrapper::getItemEnabled(itemText(next)))
    return 0;
  CAttributeMap params;
  params[CString("index")] = next;
  if (long err = runEvent(CString("popup-result"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onItemListUpdated() {
  if (long err = updateDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onSharedAttrToggle() {
  CSharedAttribute* shared = sharedAttribute.get();
  if (!shared)
    return 0;
  // The shared object names, in its "attribute" attribute, the attribute that holds the value, so
  // the name has to be read before the value can be inverted.
  CString const name = shared->getStringAttribute(CString("attribute"));
  bool const value = shared->getBoolAttribute(name);
  if (long err = shared->setValue(CString(value ? "false" : "true")))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onPopupToggle(CAttributeMap& params) {
  if (long err = CFrame::onPopupToggle(params))
    return QEL_PASS_ERROR(err, getFullName());
  if (!isLocalPopupOpen)
    return 0;
  if (long err = setAttribute(CString("is-active"), 1, true))
    return QEL_PASS_ERROR(err, getFullName());
  // The popup takes over the press: clearing the flag tells a changePress or onClick still running
  // above this call to leave out the rest of the press. The pushed look is removed here, and the
  // button shows as active while the popup is open.
  isPressed = false;
  if (long err = unsetState(CString("pushed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updatePushedState(0))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateShadow(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CButton::onPopupClosed() {
  if (long err = CFrame::onPopupClosed())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setAttribute(CString("is-active"), 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Picture mode

long CButton::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CFrame::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // The position is worked out here and kept for draw, which uses it as it stands.
  if (isPicture)
    getAlignedImageCoords(imageSetIndex, true, picAlignH, picAlignV, mainClipRegionIndex, picturePosition);
  return 0;
}

bool CButton::prepareDraw() {
  if (!isPicture)
    return CFrame::prepareDraw();
  // Uses the same image index and colors as draw, so that what is prepared is what gets drawn.
  prepareDrawImage(imageSetIndex, true, drawData.colors);
  return true;
}

void CButton::draw(CSector const& sector) {
  if (!isPicture) {
    CFrame::draw(sector);
    return;
  }
  drawImage(sector, imageSetIndex, true, drawData.colors, picturePosition, mainClipRegionIndex, 1.0, false, false,
            false);
}

// Only a picture button takes its compact size from its image; for any other this leaves the size
// as it is.
long CButton::updateCompactSize() {
  if (!isPicture)
    return 0;
  return setCompactSizeToImage(imageSetIndex);
}

} // namespace qel
