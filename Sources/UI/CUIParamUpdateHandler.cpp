/*
 * Routes the reports of a control's UI parameters either straight to the control's virtual methods
 * or, once a slot has been registered, through the slot table. In slot mode each kind of report
 * first runs checkUIParamActivity, which recomputes the shared active flag from the required
 * slots, sets the view's disabled state and tells the control when the flag changed. Element
 * changes are passed on only while that flag is set.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CErrorCode.h"
#include "UI/CUIParam.h"

namespace qel {

int CUIParamUpdateHandler::registerUIParam(CString const& name, bool isRequired) {
  // The first registration switches the whole handler to slot mode for good; ids count up from 0
  // and are not reused.
  usesSlots = true;
  int const id = nextSlotId++;
  CUIParamHandlerStruct& slot = slots[id];
  slot.IsRequired = isRequired;
  slot.Name = name;
  slot.Param = nullptr;
  return id;
}

void CUIParamUpdateHandler::forgetUIParam(CUIParam* param) {
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    // Only the pointer is dropped. The slot keeps its name, so a UI parameter registered later
    // under that name fills it again.
    if (it.value().Param == param)
      it.value().Param = nullptr;
  }
}

CUIParam* CUIParamUpdateHandler::getUIParam(int slotId) const {
  // A filled slot also reads as null while the handler is inactive, so callers must expect null
  // until every required slot is usable.
  if (!usesSlots || !active)
    return nullptr;
  auto it = slots.find(slotId);
  return it == slots.end() ? nullptr : it.value().Param;
}

long CUIParamUpdateHandler::performRegisterParam(CUIParam* param) {
  if (!usesSlots) {
    registerParam(param);
    return 0;
  }
  // The handler is not itself a CObject; the cast reaches the object side of the same control,
  // which is needed to build full names.
  auto* self = dynamic_cast<CObject*>(this);
  if (!self)
    return QEL_ERROR(0, CString(), "@qelstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
  CString const& fullName = param->getFullName();
  bool matched = false;
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    // Slot names are relative to the control, so each is expanded before it is compared. The first
    // match takes the UI parameter and ends the search.
    if (self->buildObjectName(it.value().Name) == fullName) {
      it.value().Param = param;
      matched = true;
      break;
    }
  }
  if (!matched)
    return 0;
  if (long err = checkUIParamActivity())
    return QEL_PASS_ERROR(err, self->getFullName());
  return 0;
}

long CUIParamUpdateHandler::performActivateParam(CUIParam* param) {
  if (!usesSlots) {
    activateParam(param);
    return 0;
  }
  // The reported parameter itself is not looked at: activity depends on all required slots
  // together, so it is recomputed as a whole.
  if (long err = checkUIParamActivity())
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

long CUIParamUpdateHandler::performDeactivateParam(CUIParam* param) {
  if (!usesSlots) {
    deactivateParam(param);
    return 0;
  }
  if (long err = checkUIParamActivity())
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

long CUIParamUpdateHandler::performUpdateParamState(CUIParam* param, int elementOffset, int elementCount) {
  if (!usesSlots) {
    if (long err = updateParamState(param, elementOffset, elementCount))
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  // Checking first means that a control which becomes active through this report hears
  // handleUIParamActivity before the first handleUIParam.
  if (long err = checkUIParamActivity())
    return QEL_PASS_ERROR(err, CString());
  if (!active)
    return 0;
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (it.value().Param != param)
      continue;
    CUIParamChangeData change;
    change.ElementOffset = elementOffset;
    change.ElementCount = elementCount;
    change.Param = param;
    change.SlotId = it.key();
    if (long err = handleUIParam(change))
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  return 0;
}

long CUIParamUpdateHandler::checkUIParamActivity() {
  bool const wasActive = active;
  // With no required slot the loop finds nothing to object to, and the handler counts as active.
  bool nowActive = true;
  // A UI parameter's own check may report its new state and run this again, nested: each pass
  // reads the flags as they stand and compares with the flag it remembered.
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    CUIParamHandlerStruct const& slot = it.value();
    if (!slot.IsRequired || (!slot.Param && skipUnboundSlots))
      continue;
    if (!slot.Param || !slot.Param->checkActiveState()) {
      nowActive = false;
      break;
    }
  }
  // Stored before the control is told, so getUIParam already works inside
  // handleUIParamActivity(true).
  active = nowActive;

  if ((disableWhenUnbound || disableWhenInactive) && isHandlerView()) {
    auto* self = dynamic_cast<CObject*>(this);
    // The configured attribute is the starting value: a slot can only add a reason to disable,
    // never enable a view configured as disabled.
    bool disabled = self ? self->getBoolAttribute(CString("is-disabled")) : false;
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      CUIParamHandlerStruct const& slot = it.value();
      if (!slot.IsRequired || (!slot.Param && skipUnboundSlots))
        continue;
      if ((!slot.Param && disableWhenUnbound) || (slot.Param && disableWhenInactive && !slot.Param->isActive())) {
        disabled = true;
        break;
      }
    }
    if (long err = setHandlerViewDisabled(disabled))
      return QEL_PASS_ERROR(err, CString());
  }

  if (active != wasActive) {
    if (long err = handleUIParamActivity(active))
      return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

} // namespace qel
