/*
 * Keeps one record of pointer, buttons and modifier keys current from three sources: event
 * parameters, a direct read of the desktop, and pointer moves made by the program. Mouse events
 * and program moves also reset the drag origin to the new position. Only program moves are passed
 * on to the listed handlers.
 */
#include "UI/CHIDInfo.h"

#include "Core/CEventParams.h"
#include "Platform/Desktop.h"

namespace qel {

namespace {

} // namespace

void CHIDInfo::updateFromKeyEvent(CAttributeMap& params) {
  isAlt = paramBool(params, "is-alt");
  isCtrl = paramBool(params, "is-ctrl");
  isShift = paramBool(params, "is-shift");
}

void CHIDInfo::updateFromMouseEvent(CAttributeMap& params) {
  position.x = paramDouble(params, "x");
  position.y = paramDouble(params, "y");
  isButtonL = paramBool(params, "is-button-l");
  isButtonR = paramBool(params, "is-button-r");
  // Other mouse events leave the count of the last press in place, so it can still be read during
  // the drag or at the release.
  if (paramBool(params, "is-button-down"))
    clickCount = paramInt(params, "click-count");
  updateFromKeyEvent(params);
  referencePosition = position;
}

void CHIDInfo::updateFromCurrentState(bool withPosition, bool withReference) {
  platform::CDesktop* desktop = platform::CDesktop::current();
  uint32_t modifiers = 0;
  uint32_t buttons = 0;
  // Without a desktop both masks stay 0, which the tests below turn into released keys and
  // buttons.
  if (desktop) {
    if (withPosition)
      position = desktop->getPointer();
    modifiers = desktop->getModifiers();
    buttons = desktop->getButtons();
  }
  isAlt = (modifiers & platform::ModAlt) != 0;
  isCtrl = (modifiers & platform::ModCtrl) != 0;
  isShift = (modifiers & platform::ModShift) != 0;
  isButtonL = (buttons & platform::ButtonLeft) != 0;
  isButtonR = (buttons & platform::ButtonRight) != 0;
  if (withPosition && withReference)
    referencePosition = position;
}

void CHIDInfo::addUpdateHandler(CHIDInfoUpdateHandler* handler) {
  if (handler)
    updateHandlers.addUnique(cptr<CHIDInfoUpdateHandler*>(handler));
}

void CHIDInfo::removeUpdateHandler(CHIDInfoUpdateHandler* handler) { updateHandlers.remove(cptr<CHIDInfoUpdateHandler*>(handler)); }

void CHIDInfo::notifyPointerMoved(CPoint const& moved) {
  position = moved;
  referencePosition = moved;
  // A handler may stop its drag (and leave the list) when told: each is looked up again.
  CArray<cptr<CHIDInfoUpdateHandler*>, 32> handlers(updateHandlers);
  for (int i = 0; i < handlers.getCount(); ++i) {
    // A handler removed by an earlier one is skipped, and one added during the loop is first told
    // at the next move.
    if (updateHandlers.find(handlers[i]) >= 0)
      handlers[i]->handleMouseMove();
  }
}

} // namespace qel
