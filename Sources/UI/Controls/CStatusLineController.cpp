#include "UI/Controls/CStatusLineController.h"

#include "Core/CErrorCode.h"

namespace qel {

CObject* CStatusLineController::create() { return new CStatusLineController; }

long CStatusLineController::onMouseEnter() {
  CReleaseGuard guard(releaseGuards);
  long err = CFrame::onMouseEnter();
  if (guard.Released || err)
    return err;
  CString const name("placement");
  CString const placement = getStringAttribute(name);
  CString const next(placement == "bottom" ? "top" : "bottom");
  if (long setErr = setAttribute(name, next, true)) {
    // A placement the layout refused is not kept: the frame stays where it is (an absent one
    // reads as empty, as before).
    attrs[name].assignOptimal(placement);
    return QEL_PASS_ERROR(setErr, getFullName());
  }
  return 0;
}

} // namespace qel
