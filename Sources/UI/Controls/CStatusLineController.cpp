#include "UI/Controls/CStatusLineController.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

CObject* CStatusLineController::create() { return new CStatusLineController; }

void CStatusLineController::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(CString("title"), &handlerEntry<&CStatusLineController::attrShownPart>);
  handlers.regAttr(CString("notice"), &handlerEntry<&CStatusLineController::attrShownPart>);
}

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

long CStatusLineController::attrShownPart(CAttribute&) {
  CString const& title = getStringAttribute(CString("title"));
  CString const shown = title.isEmpty() ? getStringAttribute(CString("notice")) : title;
  CString const name("shown-text");
  if (getStringAttribute(name) == shown)
    return 0;
  // As it stands: a hint was resolved when it was set and may hold the user's text.
  if (long err = setAttributePlainText(name, shown, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
