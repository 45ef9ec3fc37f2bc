#include "UI/Controls/CWinDrag.h"

#include "Core/CErrorCode.h"
#include "UI/CWindowRenderer.h"

namespace qel {

// Fields go in reverse order: the window reference first, then the drag record, which stops a
// drag still running while the view is whole.
CWinDrag::~CWinDrag() = default;

CObject* CWinDrag::create() { return new CWinDrag; }

long CWinDrag::init() {
  if (long err = CFrame::init())
    return QEL_PASS_ERROR(err, getFullName());
  if (!rootViewTyped) {
    isDraggable = false;
    return 0;
  }
  window.bindRequired(rootViewTyped, CString(), CString(), nullptr, CString("window"));
  isDraggable = rootViewTyped->isWindowDraggable;
  return 0;
}

CObject* CWinDrag::getMovableWindow() {
  CObject* found = window.get();
  auto* renderer = detail::objectAs<CWindowRenderer>(found);
  if (renderer && renderer->isEmbedded)
    return nullptr;
  return found;
}

bool CWinDrag::movesItsWindow() { return isDraggable && getMovableWindow(); }

long CWinDrag::onMousePress(CAttributeMap& params) {
  CReleaseGuard guard(releaseGuards);
  long err = CFrame::onMousePress(params);
  if (guard.Released || err)
    return err;
  if (!isDraggable)
    return 0;
  CObject* target = getMovableWindow();
  if (!target)
    return 0;
  isDragging = true;
  startX = target->getDoubleAttribute(CString("actual-x"));
  startY = target->getDoubleAttribute(CString("actual-y"));
  if (long startErr = dragInfo.start(this, nullptr, false, false, false))
    return QEL_PASS_ERROR(startErr, getFullName());
  return 0;
}

long CWinDrag::onMouseMove(CAttributeMap& params) {
  if (!isDragging || !isDraggable)
    return 0;
  CReleaseGuard guard(releaseGuards);
  long err = CFrame::onMouseMove(params);
  if (guard.Released || err)
    return err;
  // One to one: the window follows the pointer, whatever the precision settings say.
  dragInfo.update(false);
  CObject* target = getMovableWindow();
  if (!target)
    return 0;
  if (long setErr = target->setAttribute(CString("x"), startX + dragInfo.posX, false))
    return QEL_PASS_ERROR(setErr, getFullName());
  if (long setErr = target->setAttribute(CString("y"), startY + dragInfo.posY, true))
    return QEL_PASS_ERROR(setErr, getFullName());
  // Only a place the user dragged the window to is kept for its next opening.
  auto* renderer = detail::objectAs<CWindowRenderer>(target);
  if (renderer && (dragInfo.posX != 0.0 || dragInfo.posY != 0.0))
    renderer->noteMovedByUser();
  return 0;
}

long CWinDrag::onMouseRelease(CAttributeMap& params) {
  CReleaseGuard guard(releaseGuards);
  long err = CFrame::onMouseRelease(params);
  if (guard.Released || err)
    return err;
  if (!isDraggable)
    return 0;
  isDragging = false;
  CObject* target = getMovableWindow();
  if (!target)
    return 0;
  if (long constrainErr = target->runEvent(CString("constrain-window")))
    return QEL_PASS_ERROR(constrainErr, getFullName());
  return 0;
}

} // namespace qel
