/*
 * Follows a pointer drag and turns it into deltas and a position relative to where it began. start
 * records the origin and registers with the input record, update sends the movement since the last
 * call through applyDeltaLimits, and stop unregisters and, if asked, returns the pointer. Hiding
 * goes through a count in the input record, so each hide needs its own show; isCursorHidden
 * remembers whether this drag owes one.
 */
#include "UI/CDragInfo.h"

#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Platform/Desktop.h"
#include "UI/CWindowSharedData.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// The view's pointer services

CHIDInfo* CDragView::getDragHIDInfo() {
  CObject* object = getDragObject();
  auto* windows = object ? detail::objectAs<CWindowSharedData>(object->findObject(CString("ui.window-shared-data"))) : nullptr;
  return windows ? &windows->getHIDInfo() : nullptr;
}

void CDragView::showCursor(bool show) {
  CHIDInfo* hid = getDragHIDInfo();
  if (!hid)
    return;
  if (!show) {
    ++hid->cursorHideCount;
  } else if (--hid->cursorHideCount < 0) {
    // An extra show is a caller's fault; the count keeps it, so the pointer stays visible until
    // as many hides have balanced it.
    CObject* object = getDragObject();
    logDiagnostic(object ? object->getFullName() : CString(), "ERROR: Number of cursor hide/show calls mismatch");
  }
  // The desktop is called just when the hidden state changes: after two hides, the first show
  // leaves the count at 1 and the pointer stays hidden.
  platform::CDesktop* desktop = platform::CDesktop::current();
  if (hid->cursorHideCount == 0 && hid->isCursorHidden) {
    if (desktop)
      desktop->showPointer();
    hid->isCursorHidden = false;
  } else if (hid->cursorHideCount > 0 && !hid->isCursorHidden) {
    if (desktop)
      desktop->hidePointer();
    hid->isCursorHidden = true;
  }
}

void CDragView::moveCursor(CPoint const& position) {
  if (platform::CDesktop* desktop = platform::CDesktop::current())
    desktop->warpPointer(position);
  if (CHIDInfo* hid = getDragHIDInfo())
    hid->notifyPointerMoved(position);
}

void CDragView::moveCursorInView(CPoint const&) {}

CObject* CDragView::getDragWindow() {
  CObject* object = getDragObject();
  if (!object)
    return nullptr;
  CString const& name = object->getStringAttribute(CString("window"));
  return name.isEmpty() ? nullptr : object->findObject(name);
}

// ---------------------------------------------------------------------------------------------
// Drag record

CDragInfo::~CDragInfo() { stop(); }

bool CDragInfo::isTabletMode() {
  CGlobalSettings* s = settings.get();
  return s && s->tabletMode;
}

CPoint CDragInfo::referencePosition() const {
  CHIDInfo* hid = view ? view->getDragHIDInfo() : nullptr;
  return hid ? hid->referencePosition : CPoint{lastX, lastY};
}

void CDragInfo::hideCursorOnce() {
  if (isHideCursor && !isCursorHidden && view) {
    view->showCursor(false);
    isCursorHidden = true;
  }
}

long CDragInfo::start(CDragView* newView, CDragInfo* newParent, bool vertical, bool hideCursor, bool returnCursor) {
  if (isActive)
    stop();
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  view = newView;
  isHardLimits = false;
  isLockX = isLockY = false;
  isCursorHidden = false;
  isReturnCursor = returnCursor;
  isVertical = vertical;
  parent = newParent;
  isHideCursor = hideCursor;
  deltaX = deltaY = posX = posY = rawX = rawY = freeX = freeY = 0.0;
  if (CObject* owner = view ? view->getDragObject() : nullptr)
    settings.bindRequired(owner, CString("ui.global-settings"), CString(), nullptr, CString());
  if (parent) {
    originX = parent->originX;
    originY = parent->originY;
  } else {
    CPoint const origin = referencePosition();
    originX = origin.x;
    originY = origin.y;
  }
  if (CHIDInfo* hid = view ? view->getDragHIDInfo() : nullptr)
    hid->addUpdateHandler(this);
  lastX = originX;
  lastY = originY;
  isActive = true;
  return 0;
}

void CDragInfo::update(bool isShift) {
  if (!isActive)
    return;
  double nextX = 0.0;
  double nextY = 0.0;
  // The parent's delta already carries its Shift factor, locks and hard limits, so the parent must
  // be updated first.
  if (parent) {
    deltaX = parent->deltaX;
    deltaY = parent->deltaY;
    nextX = parent->lastX;
    nextY = parent->lastY;
  } else {
    CGlobalSettings* s = settings.get();
    double const factor = isShift && s ? s->shiftKeyPrecision : 1.0;
    CPoint const current = referencePosition();
    deltaX = (current.x - lastX) * factor;
    deltaY = (current.y - lastY) * factor;
    nextX = current.x;
    nextY = current.y;
  }
  // The real pointer position is kept, not the scaled one, so pressing or releasing Shift in
  // mid-drag causes no jump.
  lastX = nextX;
  lastY = nextY;
  applyDeltaLimits();
  if (isHideCursor && !isCursorHidden && !isTabletMode())
    hideCursorOnce();
}

// Hard limits shorten the delta and judge rawX, which sums the whole movement. With maxX 10 and
// posX and rawX at 8, a delta of 5 becomes 2, and a following -2 leaves rawX at 11 and posX at 10.
// Soft limits clamp just the position: the same 5 stays in deltaX, posX stops at 10, and -2 brings
// it straight to 8.
void CDragInfo::applyDeltaLimits() {
  rawX += deltaX;
  rawY += deltaY;
  double const t = freeX + deltaX;
  double const u = freeY + deltaY;
  if (isHardLimits) {
    if (hasMaxX && rawX > maxX)
      deltaX = std::fmax(0.0, maxX - posX);
    if (hasMaxY && rawY > maxY)
      deltaY = std::fmax(0.0, maxY - posY);
    if (hasMinX && rawX < minX)
      deltaX = std::fmin(0.0, minX - posX);
    if (hasMinY && rawY < minY)
      deltaY = std::fmin(0.0, minY - posY);
  }
  double baseX = posX;
  double baseY = posY;
  // Position and free position go back to the locked values, so movement made during the lock is
  // not caught up on release.
  if (isLockX) {
    deltaX = 0.0;
    freeX = lockFreeX;
    baseX = lockPosX;
  } else {
    freeX = t;
  }
  if (isLockY) {
    deltaY = 0.0;
    freeY = lockFreeY;
    baseY = lockPosY;
  } else {
    freeY = u;
  }
  double x = baseX + deltaX;
  double y = baseY + deltaY;
  if (!isHardLimits) {
    if (hasMinX && x < minX)
      x = minX;
    if (hasMaxX && x > maxX)
      x = maxX;
    if (hasMinY && y < minY)
      y = minY;
    if (hasMaxY && y > maxY)
      y = maxY;
  }
  posX = x;
  posY = y;
}

void CDragInfo::stop() {
  if (!isActive)
    return;
  // Unregistering comes first, so the record no longer hears of the pointer move made below.
  if (CHIDInfo* hid = view ? view->getDragHIDInfo() : nullptr)
    hid->removeUpdateHandler(this);
  deltaX = deltaY = 0.0;
  parent = nullptr;
  posX = posY = 0.0;
  if (isReturnCursor && view && !isTabletMode()) {
    hideCursorOnce();
    view->moveCursor(CPoint{originX, originY});
  }
  // Does not depend on tablet mode, so a hide made before that mode was switched on still gets its
  // show.
  if (isCursorHidden) {
    if (view)
      view->showCursor(true);
    isCursorHidden = false;
  }
  isActive = false;
}

// Limits count from the drag's start, where posX and posY are 0: a control at 30 on a track of 0
// to 100 passes -30 and 70. Call it after start, which clears the flags.
void CDragInfo::setMinMax(double min, double max) {
  isHardLimits = true;
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  if (isVertical) {
    hasMinY = hasMaxY = true;
    minY = min;
    maxY = max;
  } else {
    hasMinX = hasMaxX = true;
    minX = min;
    maxX = max;
  }
}

// Makes the present position the far end of the drag: at posX 25 the position can go back but not
// beyond 25. At 0 the else branch sets a minimum of 0.
void CDragInfo::setMinMaxAuto() {
  double const v = isVertical ? posY : posX;
  isHardLimits = false;
  hasMinX = hasMinY = hasMaxX = hasMaxY = false;
  if (v > 0.0) {
    (isVertical ? hasMaxY : hasMaxX) = true;
    (isVertical ? maxY : maxX) = v;
  } else {
    (isVertical ? hasMinY : hasMinX) = true;
    (isVertical ? minY : minX) = v;
  }
}

// The bounds let inner move until it just touches outer from outside. With outer at 0, width 100,
// and inner at 20, width 10, minX is -30 and maxX is 80.
void CDragInfo::setMinMaxFromRect(CRectangle const& outer, CRectangle const& inner) {
  isHardLimits = false;
  hasMinX = hasMinY = hasMaxX = hasMaxY = true;
  minX = outer.x - inner.x - inner.width;
  minY = outer.y - inner.y - inner.height;
  maxX = outer.x + outer.width - inner.x;
  maxY = outer.y + outer.height - inner.y;
}

void CDragInfo::center(CRectangle const& rect) {
  if (!view)
    return;
  if (CObject* owner = view->getDragObject())
    if (!settings.owner)
      settings.bindRequired(owner, CString("ui.global-settings"), CString(), nullptr, CString());
  if (isTabletMode())
    return;
  view->moveCursorInView(CPoint{rect.x + 0.5 * rect.width, rect.y + 0.5 * rect.height});
  CPoint const origin = referencePosition();
  originX = origin.x;
  originY = origin.y;
}

void CDragInfo::moveCursorToOrigin() {
  if (!isActive || !view || isTabletMode())
    return;
  hideCursorOnce();
  view->moveCursor(CPoint{originX, originY});
}

void CDragInfo::wrapAroundCursor() {
  if (!isActive || !view || isTabletMode())
    return;
  if (CObject* window = view->getDragWindow())
    echoAndDropError(window->runEvent(CString("wrap-around-mouse-cursor")));
  // Reading the position again keeps the jump out of the next delta; a wrap from 1919 to 0 would
  // otherwise count as -1919. Call update first, since movement it has not yet taken is dropped
  // here.
  CPoint const current = referencePosition();
  lastX = current.x;
  lastY = current.y;
}

double CDragInfo::getCursorDistance() const {
  if (!view)
    return 0.0;
  CPoint const current = referencePosition();
  return std::hypot(current.x - originX, current.y - originY);
}

// moveCursorToOrigin puts the pointer back at the origin, so measuring restarts there; otherwise
// the next update would count the jump as movement.
void CDragInfo::handleMouseMove() {
  lastX = originX;
  lastY = originY;
}

} // namespace qel
