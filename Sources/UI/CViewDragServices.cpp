// The view's pointer services for the drags of its controls. The pointer is moved by the window
// object ("move-mouse-cursor"), which stores the new position in the window set's input record and
// tells the running drags before it warps the pointer; a view never touches the desktop itself.
// Hiding is counted per window set, so nested drags and controls of several windows agree.

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Platform/Desktop.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// Runs an event on the window object when it answers it; these services return nothing, so a
// failure is only written to the log.
void runOnWindow(CObject* window, char const* name, CAttributeMap* params) {
  CString const event(name);
  if (!window->eventHandlers || !window->eventHandlers->findNode(event))
    return;
  echoAndDropError(params ? window->runEvent(event, *params) : window->runEvent(event));
}

void runMoveMouseCursor(CObject* window, double x, double y) {
  CAttributeMap params;
  params[CString("x")] = x;
  params[CString("y")] = y;
  runOnWindow(window, "move-mouse-cursor", &params);
}

} // namespace

void CView::moveCursor(CPoint const& position) {
  if (CObject* window = getWindowObject())
    runMoveMouseCursor(window, position.x, position.y);
}

void CView::moveCursorInView(CPoint const& position) {
  CObject* window = getWindowObject();
  if (!window)
    return;
  // The window's place on the desktop may have changed since the last event; the window may also
  // have gone with that event.
  runOnWindow(window, "update-window-origin", nullptr);
  window = getWindowObject();
  if (!window)
    return;
  double const originX = window->getDoubleAttribute(CString("actual-x"));
  double const originY = window->getDoubleAttribute(CString("actual-y"));
  CViewArea const* area = getViewArea();
  double const left = area ? area->TotalRect.x : 0.0;
  double const top = area ? area->TotalRect.y : 0.0;
  runMoveMouseCursor(window, originX + position.x + left, originY + position.y + top);
}

} // namespace qel
