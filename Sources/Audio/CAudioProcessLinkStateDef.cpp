/*
 * Reads the parameter name of a link state and, at run time, turns changes of that parameter into
 * a rounded state number, telling the caller whether it differs from the last one.
 */
#include "Audio/CAudioProcessLinkStateDef.h"

#include <cmath>

#include "Core/CErrorCode.h"

namespace qel {


long CAudioProcessLinkStateDef::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  param = getStringAttribute(CString("param"));
  if (param.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CAudioProcessLinkStateDef_init Invalid parameter name specified.");
  return 0;
}

CStateChange CAudioProcessLinkState::update(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room) {
  if (!storage.setElements(change, room))
    return CStateChange::Refused;
  double value = double(kNoState);
  if (storage.isDefined()) {
    int const g = storage.getInfo().IsSingleGroup ? 0 : groupIndex;
    // Only the first value of the group counts; an empty or absent group falls back to the first
    // default, or to 0 without defaults.
    if (g >= 0 && g < storage.getGroupCount() && storage.getElementCount(g) > 0)
      value = storage.getValues(g)[0];
    else
      value = storage.getDefValueCount() > 0 ? storage.getDefValues()[0] : 0.0;
  }
  int32_t const next = roundHalfAwayToInt32(value);
  if (next == state)
    return CStateChange::Same;
  state = next;
  return CStateChange::Changed;
}

} // namespace qel
