/*
 * Enters a named state at its parent view once its children are built, and takes it out at release
 * under the kept `stateName`, so a later change of the attribute does not matter.
 */
#include "UI/CViewState.h"

#include "Core/CErrorCode.h"
#include "UI/CViewBaseState.h"

namespace qel {

CViewState::~CViewState() = default;

CObject* CViewState::create() { return new CViewState; }

long CViewState::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  parentView = detail::objectAs<CViewBaseState>(parent);
  if (!parentView)
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
  stateName = getStringAttribute(CString("state-name"));
  if (stateName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewState_initChilds_NoStateName State name is empty.");
  if (long err = parentView->addViewState(stateName, this))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CViewState::performRelease() {
  // Null when `initChilds` stopped before or at the parent check.
  if (parentView)
    parentView->removeViewState(stateName, this);
  parentView = nullptr;
  CObject::performRelease();
}

} // namespace qel
