/*
 * Enters a command at its parent view under its "on-event" name while the object is built, and
 * reads that attribute again at release to take the command out.
 */
#include "UI/CViewCommand.h"

#include "Core/CErrorCode.h"

namespace qel {

CViewCommand::~CViewCommand() = default;

CObject* CViewCommand::create() { return new CViewCommand; }

long CViewCommand::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  parentView = detail::objectAs<CViewBaseState>(parent);
  if (!parentView)
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewCommand_init_InvalidParent Parent object is not a view.");
  parentView->addViewCommand(getStringAttribute(CString("on-event")), this);
  return 0;
}

void CViewCommand::performRelease() {
  CReleaseGuard::markAll(releaseGuards);
  releaseGuards = nullptr;
  // Null when `init` stopped before or at the parent check, so nothing is removed after such a
  // build.
  if (parentView)
    parentView->removeViewCommand(getStringAttribute(CString("on-event")), this);
  parentView = nullptr;
  CObject::performRelease();
}

} // namespace qel
