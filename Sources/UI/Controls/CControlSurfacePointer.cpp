// The control surface's pointer gestures: the left button (press, movement, release), the right
// button, the wheel, the extra buttons, entering and leaving, the point popup's result, and the
// drag arithmetic they drive. Each left or right gesture holds the editable layers, sends its
// changes on the update timer's ticks and at its release, and ends as one undo step.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CClipboard.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CNumeric.h"
#include "UI/CExpressionSystem.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CValueConverter.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlSurfaceEvents.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

namespace {

// Smallest difference treated as non-zero; it guards the two divisions below, by the reference
// point's distance from the middle and by the length of a freehand move.
constexpr double kEps = DBL_EPSILON;

// Name under which the timer's tick reaches this object, so the handler for it is found by this
// string, not by the timer's own name.
CString const kUpdateTimerEvent("update-timer");
CString const kTick("tick");

} // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

void CControlSurfaceEvents::listenUpdateTimer() {
  // Without a bound timer nothing is listened to, and changes made in the gesture go out at its
  // release.
  if (CObject* timer = updateTimer.get())
    listenObject(timer->getFullName(), kTick, kUpdateTimerEvent);
}

// Mirrors listenUpdateTimer: it drops the same tick of the same timer. The release handlers call
// it without checking whether their press got as far as listening.
void CControlSurfaceEvents::unlistenUpdateTimer() {
  if (CObject* timer = updateTimer.get())
    unlistenObject(timer->getFullName(), kTick);
}

// ---------------------------------------------------------------------------------------------
// Left button

long CControlSurfaceEvents::onMousePress(CAttributeMap& params) {
  // The command attached to the press runs before any state changes, so a failing command leaves
  // the surface as it was and no gesture begins.
  if (long err = runCommand(CString("mouse-press"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  bool const alt = paramBool(params, "is-alt"), ctrl = paramBool(params, "is-ctrl");
  bool const shift = paramBool(params, "is-shift");
  double const x = paramDouble(params, "x"), y = paramDouble(params, "y");
  pressPosition = CPoint{x, y};
  isDoubleClickPress = paramBool(params, "is-double-click");
  bool const slider = isSliderModeFlag;

  // The double-click shortcuts come first and return before layers are held or a drag is started.
  // Their order matters: alt with zooming wins over drawing, drawing over a slider reset, and the
  // slider reset over the shortcuts for points.
  if (alt && isZoomingEnabled && isDoubleClickPress) {
    isZoomArea = false;
    if (long err = zoomOut())
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // Drawing on a freeform layer replaces selection and dragging altogether. isPressed stays false
  // here, so onMouseMove recognises this gesture by isFreehandMode instead.
  if (isSimpleXYParamMode && validLayerIndex(activeLayer) && layers[activeLayer].isFreeformDrawing && !ctrl && !shift) {
    startFreehandMode(x, y, ctrl);
    listenUpdateTimer();
    return 0;
  }
  if (isDoubleClickPress && slider) {
    resetSliderAt(x, y, ctrl);
    return 0;
  }
  // Ctrl with a double-click puts selected points back to their defaults. In simple XY mode this
  // needs exactly one selected point; otherwise the Y parameter of each selected point that still
  // exists is reset.
  if (isDoubleClickPress && ctrl && !slider && selection) {
    if (isSimpleXYParamMode && selection->selectedPoints.getCount() == 1) {
      if (long err = restoreDefValue(selection->selectedPoints[0]))
        return QEL_PASS_ERROR(err, getFullName());
      return 0;
    }
    for (int i = 0; i < selection->selectedPoints.getCount(); ++i) {
      CCSPointIndex const p = selection->selectedPoints[i];
      if (!checkPointIndex(p))
        continue;
      if (CUIParam* py = layers[p.layer].param(RoleY))
        py->reset(p.point, true, false, -1, -1);
    }
    // This press returns before the layers are held and the drag starts, so its release has
    // nothing to finish and is swallowed by this flag.
    isIgnoreNextRelease = true;
    return 0;
  }
  if (isDoubleClickPress && !ctrl && !slider) {
    // A double-click on empty ground inserts a point, and one on an existing point deletes it in
    // simple XY mode or toggles its filter type otherwise.
    int const hit = getNearestDrawPoint(x, y, true, false);
    if (hit < 0 && isDblClickAddPoint && layers.getCount() > 0) {
      int count = 0, maximum = 0;
      if (long err = getPointCount(activeLayer, count, maximum, -1))
        return QEL_PASS_ERROR(err, getFullName());
      // A full layer ends the press here, without touching the selection.
      if (count >= maximum)
        return 0;
      if (long err = insertPointAt(activeLayer, x, y, false, -1))
        return QEL_PASS_ERROR(err, getFullName());
      // Once the insertion has recorded its point the press is done. If no point was recorded, it
      // goes on as an ordinary press with selection and drag.
      if (insertedPoint.isDefined())
        return 0;
    } else if (hit >= 0 && drawPoints[hit].index.isDefined()) {
      CCSPointIndex const p = drawPoints[hit].index;
      if (!isSimpleXYParamMode) {
        togglePointFilterType(p, false, true);
      } else if (long err = deletePoint(p, false, -1)) {
        return QEL_PASS_ERROR(err, getFullName());
      }
      return 0;
    }
  }

  // Selection.
  if (selection) {
    // Saved before the press alters the selection, because onMouseRelease restores this state when
    // the gesture turns out to be a sweep.
    selection->rememberStateBeforeSweep();
    // onMouseRelease reads this to tell a click that merely dropped a selection from a click on a
    // surface where nothing was selected, which triggers the reset parameter.
    hadSelectionAtPress = selection->selectedPoints.getCount() > 0;
  }
  isSelectingArea = false;
  int const hit = getNearestDrawPoint(x, y, true, false);
  if (selection) {
    // Four cases follow: a press away from the selected points, shift on a selected point, a press
    // on one of several selected points, and a press on the single selected one. The last
    // reselects from scratch; the third does not clear first.
    if (!selection->hasSelectedPointsAt(x, y)) {
      int const before = selection->selectedPoints.getCount();
      int const segment = getNearestSegment(x, y, true);
      if (!shift) {
        // Without shift the old selection is remembered and then dropped, unless the press is on a
        // segment, whose selected points must survive to be dragged along with it.
        selection->pointsBeforePress = selection->selectedPoints;
        if (segment < 0)
          selection->clearSelectedPoints(hit < 0);
      }
      if (segment >= 0 && selection->selectedPoints.getCount() == 1)
        selection->clearSelectedPoints(true);
      if (long err = selection->selectPointAt(x, y, shift, true))
        return QEL_PASS_ERROR(err, getFullName());
      // The count is compared with the one taken before selecting: shift on a spot that adds no
      // point is taken as the start of a selection rectangle.
      if (shift && selection->selectedPoints.getCount() == before)
        isSelectingArea = true;
    } else if (shift) {
      if (long err = selection->selectPointAt(x, y, true, true))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (selection->selectedPoints.getCount() > 1) {
      if (long err = selection->selectPointAt(x, y, false, true))
        return QEL_PASS_ERROR(err, getFullName());
    } else {
      selection->clearSelectedPoints(hit < 0);
      if (long err = selection->selectPointAt(x, y, false, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }

  // From here the gesture owns the layers. The press may still return early below, and
  // onMouseRelease is what gives them back and clears isPressed.
  holdEditableLayers();
  isPressed = true;
  isShiftPress = shift;

  int const selected = selection ? selection->selectedPoints.getCount() : 0;
  // With nothing selected the press begins either a sweep or a rectangle. A sweep needs ctrl,
  // sweeping enabled and no slider mode, and in simple XY mode also a filter mode other than -1.
  if (selected == 0) {
    bool const sweepAllowed = !isSimpleXYParamMode || sweep.filterMode != -1;
    if (ctrl && isSweepingEnabled && !slider && sweepAllowed) {
      isSelectingArea = false;
      if (long err = sweep.startSweepingMode(x, y))
        return QEL_PASS_ERROR(err, getFullName());
    } else {
      isSelectingArea = true;
    }
  }
  selectionArea = CRectangle{0.0, 0.0, 0.0, 0.0};
  selectionStart = CPoint{x, y};
  clearClipRegion(selectionClipRegion);
  // A rectangle is pointless when selection areas are off, unless alt turns it into a zoom area.
  // The press then stops before a drag is started.
  if (isSelectingArea && !isSelectionAreaEnabled && !(alt && isZoomingEnabled)) {
    isSelectingArea = false;
    return 0;
  }

  if (long err = dragInfo.start(this, nullptr, lastLayerVertical != 0, true, false))
    return QEL_PASS_ERROR(err, getFullName());
  // Stays false until handlePointDrag sees the cursor move by a pixel, so a plain click neither
  // toggles filter types nor registers parameters for undo.
  isDragStarted = false;
  isDragSegmentReversed = false;

  // Looked up again, since the selection has changed since the first lookup. What gets dragged is
  // decided by priority: the sweep's own point, then a point under the cursor, then a segment,
  // else nothing.
  int const segment = getNearestSegment(x, y, true);
  if (sweep.isRunning()) {
    dragPoint = sweep.sweepPoint;
    dragSegment = -1;
  } else if (hit >= 0) {
    dragPoint = drawPoints[hit].index;
    dragSegment = -1;
  } else {
    dragPoint = undefinedIndex;
    if (segment >= 0) {
      dragSegment = segment;
      CPoint foot;
      dragSegmentPosition = getPositionOnSegment(x, y, segments[segment], foot);
    } else {
      dragSegment = -1;
      dragSegmentPosition = 0.0;
    }
  }
  // Distance from the dragged element to the cursor. With the element at x 100 and a press at 105
  // the offset is 5, and the release puts a hidden cursor back at the element's final position
  // plus 5.
  CPoint element;
  if (getDragElementCoords(element))
    dragGrabOffset = CPoint{x - element.x, y - element.y};
  else
    dragGrabOffset = CPoint{0.0, 0.0};

  // Start positions run parallel to selectedPoints, because handlePointDrag pairs both lists by
  // index. That is why a point that can't be resolved still adds a placeholder below.
  dragStartPositions.clear();
  // The bounds start inverted, minimum 1 and maximum 0, so an empty selection fails the test after
  // the loop and the drag gets no limits from it.
  double minX = 1.0, maxX = 0.0, minV = 1.0, maxV = 0.0;
  for (int i = 0; i < selected; ++i) {
    CCSPointStruct* p = getPointStruct(selection->selectedPoints[i]);
    if (!p) {
      dragStartPositions.add(CPoint{0.0, 0.0});
      continue;
    }
    CPoint const start{clampUnit(p->x), clampUnit(p->y)};
    dragStartPositions.add(start);
    minX = std::min(minX, start.x);
    maxX = std::max(maxX, start.x);
    // Points store y upwards while the view counts downwards, hence 1 - y. In an area 200 high, a
    // point at y 0.75 gives 0.25, which is 50 below the area's top.
    minV = std::min(minV, 1.0 - start.y);
    maxV = std::max(maxV, 1.0 - start.y);
  }
  if (maxX >= minX && maxV >= minV) {
    CRectangle const box{minX * actualArea.width + actualArea.x, minV * actualArea.height + actualArea.y,
                         (maxX - minX) * actualArea.width, (maxV - minV) * actualArea.height};
    // Hands the drag the box around the whole group together with the area, so that limits are
    // derived from the group and not from the point under the cursor.
    dragInfo.setMinMaxFromRect(actualArea, box);
  }

  scaleReferencePoint = undefinedIndex;
  if (isScaleMultiplePoints && !isSimpleXYParamMode && selected > 1) {
    double farthest = 0.0;
    for (int i = 0; i < selected; ++i) {
      double const d = std::fabs(dragStartPositions[i].y - 0.5);
      if (d > farthest) {
        farthest = d;
        scaleReferencePoint = selection->selectedPoints[i];
      }
    }
  }
  // onMouseMove enters the bandwidth and dynamics modes only while this list is not empty, so the
  // points pressed on must be put into it here.
  hoveredPoints = selection ? selection->selectedPoints : CInitArray<CCSPointIndex, 32>();
  isPointDrag = !isSelectingArea;
  // The start corner is kept as a fraction of the area's size. onMouseRelease computes the
  // opposite corner by the same formula, so the two must be changed together.
  if (isSelectingArea && alt && isZoomingEnabled) {
    isZoomArea = true;
    double const w = actualArea.width > 0.0 ? actualArea.width : 1.0;
    double const h = actualArea.height > 0.0 ? actualArea.height : 1.0;
    zoomStart = CPoint{clampUnit(x / w), clampUnit(y / h)};
  }
  listenUpdateTimer();
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Turns a movement into one action, chosen by the state the press left: panning, dynamics or
// bandwidth, drawing, a rectangle, dragging, or plain hovering. Axis locks are settled first,
// because the drag reads them when it updates.
long CControlSurfaceEvents::onMouseMove(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-move"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  int const button = paramInt(params, "button", 0);
  bool const buttonL = paramBool(params, "is-button-l"), buttonR = paramBool(params, "is-button-r");
  bool const alt = paramBool(params, "is-alt"), ctrl = paramBool(params, "is-ctrl");
  bool const shift = paramBool(params, "is-shift");
  double const x = paramDouble(params, "x"), y = paramDouble(params, "y");
  bool const slider = isSliderModeFlag;
  bool const recordLinked = slider && ctrl;
  // Fine dragging comes from shift, or in slider mode from holding the right button during a
  // left-button drag.
  bool const dragFine = shift || (slider && button == kButtonL && buttonR);

  if (isPanning) {
    // Panning consumes the step since the last update, not the distance from the press, since
    // zoomPan is called anew on each move. Dividing by the area's size turns pixels into
    // fractions; an area without size divides by 1.
    dragInfo.update(dragFine);
    dragInfo.wrapAroundCursor();
    double const w = actualArea.width > 0.0 ? actualArea.width : 1.0;
    double const h = actualArea.height > 0.0 ? actualArea.height : 1.0;
    if (long err = zoomPan(dragInfo.deltaX / w, dragInfo.deltaY / h))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }

  bool const sweeping = sweep.isRunning();
  if (!slider && !sweeping) {
    // Ctrl locks x, ctrl with alt locks y. The lock position is stored only when the state flips,
    // so the axis stays where it was when the key went down instead of following the cursor.
    bool const lockX = ctrl && !alt, lockY = ctrl && alt;
    if (lockX != dragInfo.isLockX) {
      dragInfo.isLockX = lockX;
      dragInfo.lockPosX = dragInfo.posX;
      dragInfo.lockFreeX = dragInfo.freeX;
    }
    if (lockY != dragInfo.isLockY) {
      dragInfo.isLockY = lockY;
      dragInfo.lockPosY = dragInfo.posY;
      dragInfo.lockFreeY = dragInfo.freeY;
    }
  }
  // Runs after the general locks and overrides them: dragging a segment locks x unless ctrl is
  // held, and dragging several points of a layer with drawn segments and more than two points
  // locks y the same way. The lock position 0 is the press position.
  if (dragInfo.isActive) {
    if (dragSegment == -1) {
      if (isSimpleXYParamMode && isDrawSegments && selection && selection->selectedPoints.getCount() >= 2) {
        int const layer = selection->selectedPoints[0].layer;
        int onLayer = 0;
        for (int i = 0; i < drawPoints.getCount(); ++i)
          onLayer += drawPoints[i].index.layer == layer;
        if (onLayer > 2 && dragInfo.isLockY != !ctrl) {
          dragInfo.isLockY = !ctrl;
          dragInfo.lockPosY = 0.0;
          dragInfo.lockFreeY = 0.0;
        }
      }
    } else if (dragInfo.isLockX != !ctrl) {
      dragInfo.isLockX = !ctrl;
      dragInfo.lockPosX = 0.0;
      dragInfo.lockFreeX = 0.0;
    }
  }

  // B asks for the left button plus either the right one or alt without ctrl; D asks for both
  // buttons with ctrl. In simple XY mode both need a running sweep.
  bool const M = !isSimpleXYParamMode || sweeping;
  bool const B = M && button == kButtonL && buttonL && (buttonR || (alt && !ctrl && !buttonR));
  bool const D = M && buttonL && buttonR && ctrl;
  // Modes whose keys or buttons were let go end before anything else is handled, otherwise the
  // ordinary drag below would stay blocked by their flags.
  if (isBandwidthMode && !B)
    stopBandwidthMode();
  if (isDynamicsMode && !D)
    stopDynMode();

  bool freehandRan = false, hovered = false;
  if (!slider && !hoveredPoints.isEmpty() && (B || D)) {
    // Both buttons with ctrl can satisfy B as well as D, so D has to be tested first for dynamics
    // to be reached.
    if (D) {
      if (long err = handleDynMode(x, y, shift))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (long err = handleBandwidthMode(x, y, shift)) {
      return QEL_PASS_ERROR(err, getFullName());
    }
  } else if (!isBandwidthMode && !isDynamicsMode) {
    // Drawing is tested ahead of isPressed because a freehand press leaves that flag false;
    // without this order the stroke would be treated as hovering.
    if (isFreehandMode) {
      handleFreeHandMode(x, y, ctrl);
      freehandRan = true;
    } else if (isSelectingArea) {
      if (long err = handleSelectArea(CPoint{x, y}))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (isPressed) {
      handlePointDrag(x, y, recordLinked, dragFine, ctrl);
    } else {
      hoverAt(x, y);
      hovered = true;
    }
  }
  if ((isPressed || freehandRan) && !hovered)
    calcWeakUpdates();
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMouseRelease(CAttributeMap& params) {
  double const x = paramDouble(params, "x"), y = paramDouble(params, "y");
  bool const alt = paramBool(params, "is-alt"), shift = paramBool(params, "is-shift");
  bool const slider = isSliderModeFlag;
  // Cleared ahead of the early return below, so that a swallowed release also ends drawing.
  isFreehandMode = false;
  if (isIgnoreNextRelease) {
    isIgnoreNextRelease = false;
    return 0;
  }
  // The cursor's return position is taken now, before the sweep stops, the selection changes or a
  // point is inserted, any of which can change what the dragged element refers to. It applies only
  // to a cursor hidden by the drag and not in tablet mode.
  bool hasCursorTarget = false;
  CPoint cursorTarget;
  {
    CGlobalSettings* settings = globalSettings.get();
    CHIDInfo* hid = getHIDInfo();
    CPoint element;
    if (settings && !settings->tabletMode && hid && hid->isCursorHidden && getDragElementCoords(element)) {
      cursorTarget = CPoint{element.x + dragGrabOffset.x, element.y + dragGrabOffset.y};
      hasCursorTarget = true;
    }
  }
  // Remembered because stopping clears the running state, while the undo step and the selection at
  // the end still depend on whether this was a sweep.
  bool const sweepEnded = sweep.isRunning();
  if (sweepEnded)
    if (long err = sweep.stopSweepingMode())
      return QEL_PASS_ERROR(err, getFullName());

  int const hit = getNearestDrawPoint(x, y, true, false);
  // Less than one unit of travel counts as a click, which reselects just what is under the cursor.
  // With shift, or in a bandwidth or dynamics mode, the selection is left alone.
  double const moved = std::sqrt(dragInfo.posX * dragInfo.posX + dragInfo.posY * dragInfo.posY);
  if (!isShiftPress && moved < 1.0 && !isBandwidthMode && !isDynamicsMode && selection) {
    if (hit < 0 || !selection->isSelected(drawPoints[hit].index))
      selection->clearSelectedPoints(true);
    // After a double-click insertion in simple XY mode the new point isn't selected by the click
    // that created it.
    if (!isSimpleXYParamMode || !insertedPoint.isDefined())
      if (long err = selection->selectPointAt(x, y, false, true))
        return QEL_PASS_ERROR(err, getFullName());
    // The reset parameter is set to 0 for a plain single click on empty ground: nothing selected
    // before or after, no alt, and a rectangle with practically no width or height.
    if (!alt && !isDoubleClickPress && !hadSelectionAtPress && (selectionArea.width < 1e-5 || selectionArea.height < 1e-5) &&
        selection->selectedPoints.getCount() == 0 && validLayerIndex(activeLayer))
      if (CUIParam* reset = layers[activeLayer].param(RoleReset))
        reset->setRealValue(0, CSubDouble(0.0), -1);
  }
  hadSelectionAtPress = false;

  if (isSelectingArea && isZoomArea) {
    double const w = actualArea.width > 0.0 ? actualArea.width : 1.0;
    double const h = actualArea.height > 0.0 ? actualArea.height : 1.0;
    if (long err = zoomIn(zoomStart, CPoint{clampUnit(x / w), clampUnit(y / h)}))
      return QEL_PASS_ERROR(err, getFullName());
  } else if (isSelectingArea && selection) {
    // Rectangle selection adds to what is already selected and takes points of editable layers
    // alone. If exactly one point results and there is no valid active point, that one becomes
    // active.
    for (int i = 0; i < drawPoints.getCount(); ++i) {
      CCSDrawPoint const& d = drawPoints[i];
      if (validLayerIndex(d.index.layer) && layers[d.index.layer].isEditable && isInsideSelectionArea(d.x, d.y))
        selection->selectPoint(d.index, true);
    }
    if (selection->selectedPoints.getCount() == 1 && !checkPointIndex(selection->getActivePoint()))
      selection->requestActivePoint(selection->selectedPoints[0]);
  } else if (selection) {
    selection->clearSelectedSegment();
  }

  // Shift with a click on empty ground also inserts a point, provided the cursor is within one
  // unit of the press and the layer has room. It runs before the final send, so the insertion
  // belongs to this gesture.
  if (isDblClickAddPoint && !slider && shift && hit < 0 &&
      std::hypot(x - pressPosition.x, y - pressPosition.y) < 1.0 && layers.getCount() > 0) {
    int count = 0, maximum = 0;
    if (long err = getPointCount(activeLayer, count, maximum, -1))
      return QEL_PASS_ERROR(err, getFullName());
    if (count < maximum)
      if (long err = insertPointAt(activeLayer, x, y, false, -1))
        return QEL_PASS_ERROR(err, getFullName());
  }

  // Counted before slider mode clears the selection, because the undo text below depends on how
  // many points were moved.
  int const selected = selection ? selection->selectedPoints.getCount() : 0;
  if (slider && selection)
    selection->clearSelectedPoints(true);
  if (isPointDrag && hasCursorTarget)
    moveCursorInView(cursorTarget);

  gestureParams.clear();
  dragInfo.stop();
  stopBandwidthMode();
  isPressed = false;
  isShiftPress = false;
  isSelectingArea = false;
  isDragSegmentReversed = false;
  if (isZoomArea) {
    isZoomArea = false;
    if (CObject* label = zoomLabel.get())
      if (long err = label->setAttribute(CString("is-hidden"), 1, true))
        return QEL_PASS_ERROR(err, getFullName());
  }
  // The closing order matters: pending changes are sent first, then the undo step is submitted so
  // that it includes them, and only then do the timer and the held layers go.
  if (long err = resetFocus())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendLayerUpdates())
    return QEL_PASS_ERROR(err, getFullName());
  // A sweep is closed as cancelled, so it leaves no position change in the undo history; its
  // selection is put back further down.
  if (sweepEnded)
    groupUndo.submitCancelled();
  else
    groupUndo.submit(CString(selected > 1 ? "Control points group position change" : "Control point position change"));
  if (isPointDrag) {
    isPointDrag = false;
    dragPoint = undefinedIndex;
    dragSegment = -1;
  }
  unlistenUpdateTimer();
  if (long err = unholdEditableLayers())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  calcWeakUpdates();
  // Sorting waits until the changes are sent and the layers released, since reordering points
  // during the gesture would change the indices that it works with.
  if (isSimpleXYParamMode)
    for (int l = 0; l < layers.getCount(); ++l)
      if (long err = sortSimpleXYPoints(l, true, -1, nullptr))
        return QEL_PASS_ERROR(err, getFullName());
  // Kept until now because the click handling above tests it.
  insertedPoint = undefinedIndex;
  if (sweepEnded && selection)
    selection->restoreStateBeforeSweep();
  if (long err = runCommand(CString("mouse-release"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Drag modes

double CControlSurfaceEvents::limitDraggedPosition(CCSPointIndex const& index, double position, bool isY) {
  // Limits one coordinate of a dragged point. The minimum distance applies to y on vertical layers
  // and to x on others: between neighbours at 0.2 and 0.6 with a distance of 0.05, 0.18 becomes
  // 0.25 and 0.7 becomes 0.55.
  CCSLayerStruct& record = layers[index.layer];
  auto axis = [isY](CCSPointStruct const& point) { return isY ? point.y : point.x; };
  if (record.isVertical == isY && record.minDistance > 0.0) {
    if (index.point - 1 >= 0)
      position = std::max(position, axis(record.getPoint(index.point - 1)) + record.minDistance);
    if (index.point + 1 < record.pointCount)
      position = std::min(position, axis(record.getPoint(index.point + 1)) - record.minDistance);
  }
  // The range limits come last and win over the distance: a neighbour at 0.98 with 0.05 asks for
  // 1.03, which ends at 1 or lower. The final bounds are where automation 0 and 1 lie on this
  // layer's visual axis.
  position = clampUnit(position);
  double const lo = convertAutomationToNormVisualPos(0.0, isY, index.layer);
  double const hi = convertAutomationToNormVisualPos(1.0, isY, index.layer);
  return position < lo ? lo : std::min(position, hi);
}

// Moves the selected points by the drag's total travel from their start positions, so rounding
// doesn't build up over many moves. The cursor coordinates passed in are unused; dragInfo supplies
// the travel, including locks, fine mode and wrapping.
void CControlSurfaceEvents::handlePointDrag(double, double, bool recordLinked, bool fine, bool) {
  double const w = actualArea.width, h = actualArea.height;
  if (w < 1.0 || h < 1.0 || !selection)
    return;
  dragInfo.update(fine);
  if (dragInfo.getCursorDistance() < 1.0)
    return;
  dragInfo.wrapAroundCursor();
  CControlSurfaceSelection::CIndexList const& selected = selection->selectedPoints;
  // Runs once per gesture, at the first real movement. Filter types are toggled in one batch where
  // just the last defined point carries the closing flag, and the layer's parameters are
  // registered for undo before any value changes.
  if (!isDragStarted && (dragPoint.isDefined() || dragSegment >= 0)) {
    isDragStarted = true;
    int last = -1;
    for (int i = 0; i < selected.getCount(); ++i)
      if (selected[i].isDefined())
        last = i;
    for (int i = 0; i < selected.getCount(); ++i)
      if (selected[i].isDefined())
        togglePointFilterType(selected[i], true, i == last);
    int layer = dragPoint.layer;
    if (dragSegment >= 0 && dragSegment < segments.getCount())
      layer = segments[dragSegment].from.layer;
    if (!validLayerIndex(layer))
      return;
    // The list is rebuilt from one layer, the dragged point's or the one the segment starts on.
    gestureParams.clear();
    for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics})
      if (CUIParam* param = layers[layer].param(role)) {
        gestureParams.add(param);
        groupUndo.registerParamChange(param);
      }
  }
  double const dx = dragInfo.posX / w, dy = dragInfo.posY / h;
  bool const scaling = isScaleMultiplePoints && !isSimpleXYParamMode && selected.getCount() > 1;
  double factor = 1.0;
  if (scaling) {
    int const j = selected.find(scaleReferencePoint);
    if (j >= 0 && j < dragStartPositions.getCount() && checkPointIndex(scaleReferencePoint)) {
      // Scales distances from the middle. With the reference starting at 0.8 and the cursor moved
      // down by 0.15 of the height, the factor is (0.3 - 0.15) / 0.3 = 0.5: the reference goes to
      // 0.65 and a point at 0.2 goes to 0.35.
      double const d0 = dragStartPositions[j].y - 0.5;
      if (std::fabs(d0) > kEps)
        factor = (d0 - dragInfo.rawY / h) / d0;
    }
  }
  bool const sweeping = sweep.isRunning();
  bool sendNow = false;
  for (int j = 0; j < selected.getCount(); ++j) {
    CCSPointIndex const index = selected[j];
    if (!checkPointIndex(index))
      continue;
    CCSLayerStruct& record = layers[index.layer];
    CCSPointStruct& p = record.getPoint(index.point);
    bool const hasStart = j < dragStartPositions.getCount();
    bool fixedX = p.isFixedX;
    // In simple XY mode the first and last points of a layer keep their x, as they mark its ends.
    // The layer being swept is exempt.
    if (isSimpleXYParamMode && index.layer != sweep.layerIndex &&
        (index.point == 0 || index.point == record.pointCount - 1))
      fixedX = true;
    if (!fixedX) {
      if (hasStart)
        p.x = dragStartPositions[j].x + dx;
      if (isSimpleXYParamMode && !sweeping && record.pointCount > 0) {
        // Inner points stay at least 0.001 inside the end points, so with ends at 0 and 1 they
        // move between 0.001 and 0.999 and can't swap places with an end.
        double const lo = record.getPoint(0).x + 0.001, hi = record.getPoint(record.pointCount - 1).x - 0.001;
        if (p.x < lo)
          p.x = lo;
        if (p.x > hi)
          p.x = hi;
      }
      p.x = limitDraggedPosition(index, p.x, false);
      p.visualX = p.x;
      updateLayerPoint(index);
    }
    if (!p.isFixedY) {
      if (scaling && hasStart)
        p.y = (dragStartPositions[j].y - 0.5) * factor + 0.5;
      else if (hasStart)
        p.y = dragStartPositions[j].y - dy;
      p.y = limitDraggedPosition(index, p.y, true);
      p.visualY = p.y;
      updateLayerPoint(index);
    }
    // Collects the movement for the point of the same number on the linked layer. It adds up steps
    // since the last update, unlike the positions above, which come from the total travel; a fixed
    // axis isn't marked as changed.
    if (recordLinked) {
      int const linked = getLayerByName(record.linkedLayer);
      if (linked >= 0) {
        CCSLinkedChangeStruct& change = linkedChangeFor(CCSPointIndex(linked, index.point));
        if (!p.isFixedX)
          change.changeX = true;
        if (!p.isFixedY)
          change.changeY = true;
        change.dx -= dragInfo.deltaX / w;
        change.dy -= dragInfo.deltaY / h;
      }
    }
    if (isSimpleXYParamMode && record.isDragSegments)
      sendNow = true;
  }
  // Reordering waits for the end of the loop, which holds references into the records and relies
  // on the selected indices staying put.
  for (auto it = layersToUpdate.begin(); it != layersToUpdate.end(); ++it)
    reorderLayerPoints(it.key());
  for (auto it = pointsToUpdate.begin(); it != pointsToUpdate.end(); ++it)
    reorderLayerPoints(it.key());
  scrollToPointStart();
  // Layers that drag segments in simple XY mode send at once instead of waiting for the tick. This
  // method returns nothing, so an error is reported and dropped here.
  if (sendNow)
    echoAndDropError(sendLayerUpdates());
}

// Common start of the bandwidth and dynamics modes, which differ in flag, drag and start values.
// Start values are recorded for points that resolve, without placeholders, so handleValueMode has
// to count the same way.
long CControlSurfaceEvents::startValueMode(bool dynamics) {
  bool& running = dynamics ? isDynamicsMode : isBandwidthMode;
  CDragInfo& drag = dynamics ? dynamicsDrag : bandwidthDrag;
  CArray<double, 32>& starts = dynamics ? dynamicsStartValues : bandwidthStartValues;
  running = true;
  if (long err = drag.start(this, nullptr, false, true, false))
    return QEL_PASS_ERROR(err, getFullName());
  starts.clear();
  if (selection)
    for (int i = 0; i < selection->selectedPoints.getCount(); ++i)
      if (CCSPointStruct* p = getPointStruct(selection->selectedPoints[i]))
        starts.add(dynamics ? p->dynamics : p->bandwidth);
  return 0;
}

long CControlSurfaceEvents::handleValueMode(bool dynamics, bool fine) {
  // The mode starts itself on the first movement that asks for it, so callers needn't start it
  // beforehand.
  if (!(dynamics ? isDynamicsMode : isBandwidthMode))
    if (long err = startValueMode(dynamics))
      return QEL_PASS_ERROR(err, getFullName());
  CDragInfo& drag = dynamics ? dynamicsDrag : bandwidthDrag;
  CArray<double, 32> const& starts = dynamics ? dynamicsStartValues : bandwidthStartValues;
  drag.update(fine);
  drag.wrapAroundCursor();
  double const w = actualArea.width > 0.0 ? actualArea.width : 1.0;
  // Horizontal travel over the full width equals the full value range: in an area 400 wide, 100 to
  // the right raises a start value of 0.3 to 0.55.
  double const d = drag.posX / w;
  if (!selection)
    return 0;
  // Counts resolved points rather than loop steps, to stay in line with the start values, which
  // skip unresolved points too.
  int k = 0;
  for (int i = 0; i < selection->selectedPoints.getCount(); ++i) {
    CCSPointStruct* p = getPointStruct(selection->selectedPoints[i]);
    if (!p)
      continue;
    double value = (k < starts.getCount() ? starts[k] : 0.0) + d;
    ++k;
    // Past the range the drag holds here: further out does nothing, the way back acts at once.
    if (value < -0.0001 || value > 1.0001)
      drag.setMinMaxAuto();
    value = clampUnit(value);
    (dynamics ? p->dynamics : p->bandwidth) = value;
    updateLayerPoint(selection->selectedPoints[i]);
  }
  return 0;
}

void CControlSurfaceEvents::stopValueMode(bool dynamics) {
  bool& running = dynamics ? isDynamicsMode : isBandwidthMode;
  // Does nothing when the mode isn't running, which lets the release handlers call it
  // unconditionally.
  if (!running)
    return;
  running = false;
  (dynamics ? dynamicsDrag : bandwidthDrag).stop();
  // The mode had its own drag, so the cursor is returned to the origin of the main one.
  dragInfo.moveCursorToOrigin();
}

long CControlSurfaceEvents::startBandwidthMode() { return startValueMode(false); }
long CControlSurfaceEvents::handleBandwidthMode(double, double, bool fine) { return handleValueMode(false, fine); }
void CControlSurfaceEvents::stopBandwidthMode() { stopValueMode(false); }
long CControlSurfaceEvents::startDynMode() { return startValueMode(true); }
long CControlSurfaceEvents::handleDynMode(double, double, bool fine) { return handleValueMode(true, fine); }
void CControlSurfaceEvents::stopDynMode() { stopValueMode(true); }

// Resets the stroke and handles the press position straight away. In slider mode this already
// moves the slider under the cursor; otherwise the stroke must first cover the threshold distance.
void CControlSurfaceEvents::startFreehandMode(double x, double y, bool ctrl) {
  freehandDistance = 0.0;
  freehandLastPosition = CPoint{x, y};
  clearHoverState();
  hoveredSliderPoint = undefinedIndex;
  isFreehandMode = true;
  gestureParams.clear();
  handleFreeHandMode(x, y, ctrl);
}

void CControlSurfaceEvents::handleFreeHandMode(double x, double y, bool reset) {
  CPoint const P = freehandLastPosition, C{x, y};
  freehandLastPosition = C;
  // Adds up the length of the path, not the distance from the start, so a small circle also passes
  // the threshold. The last position advances even below it, so the part drawn before then is not
  // applied later.
  freehandDistance += std::hypot(C.x - P.x, C.y - P.y);
  if (!isSliderModeFlag && freehandDistance < freehandRightButtonDelta)
    return;
  // Points of editable, active layers alone take part. They also determine the gaps below, so a
  // hidden neighbour on an inactive layer doesn't narrow a point's reach.
  CArray<int, 32> candidates;
  for (int i = 0; i < drawPoints.getCount(); ++i) {
    CCSDrawPoint const& d = drawPoints[i];
    if (!checkPointIndex(d.index))
      continue;
    CCSLayerStruct const& record = layers[d.index.layer];
    if (record.isEditable && !record.isInactive)
      candidates.add(i);
  }
  for (int k = 0; k < candidates.getCount(); ++k) {
    CCSDrawPoint const& d = drawPoints[candidates[k]];
    CCSPointIndex const index = d.index;
    CCSLayerStruct& record = layers[index.layer];
    bool const vertical = record.isVertical;
    double const c = vertical ? d.x : d.y;
    // Gaps to the nearest neighbours before and after. The huge initial value gives the outermost
    // points unlimited reach outwards; points at the same coordinate are ignored.
    double gb = 1e10, ga = 1e10;
    for (int m = 0; m < candidates.getCount(); ++m) {
      if (m == k)
        continue;
      CCSDrawPoint const& o = drawPoints[candidates[m]];
      double const other = vertical ? o.x : o.y;
      if (c - other > 0.0)
        gb = std::min(gb, c - other);
      if (other - c > 0.0)
        ga = std::min(ga, other - c);
    }
    double const s0 = vertical ? P.x : P.y, s = vertical ? C.x : C.y;
    double t = 0.0;
    // A point takes the cursor's position while the cursor is in its half of each gap: at 100 with
    // neighbours at 80 and 140 that is between 90 and 120.
    if (c - gb / 2 < s && s < c + ga / 2)
      t = 1.0;
    else if (std::min(s0, s) < c && c < std::max(s0, s))
      t = std::fabs(s - s0) <= kEps ? 1.0 : std::fabs((c - s0) / (s - s0));
    else
      continue;
    if (!(t > 0.0))
      continue;
    CCSPointStruct& p = record.getPoint(index.point);
    CUIParam* param = nullptr;
    // Drawing sets one axis: x on layers that aren't vertical, y on vertical ones. The layer's
    // combined XY parameter is preferred to the single one for undo.
    if (!vertical) {
      p.x = clampUnit(((P.x + t * (C.x - P.x)) - actualArea.x) / actualArea.width);
      p.visualX = p.x;
      param = record.param(RoleXY) ? record.param(RoleXY) : record.param(RoleX);
    } else {
      p.y = clampUnit(1.0 - ((P.y + t * (C.y - P.y)) - actualArea.y) / actualArea.height);
      p.visualY = p.y;
      param = record.param(RoleXY) ? record.param(RoleXY) : record.param(RoleY);
    }
    togglePointFilterType(index, true, true);
    // With ctrl held the stroke acts as an eraser: y goes to the parameter's default, converted to
    // its visual position, whatever was drawn.
    if (reset)
      if (CUIParam* py = record.param(RoleY)) {
        p.y = clampUnit(convertAutomationToNormVisualPos(py->getDefAutomationValue(index.point, 0), true, index.layer));
        p.visualY = p.y;
      }
    updateLayerPoint(index);
    // One parameter is registered per stroke, the one of the first point reached; the list being
    // filled blocks later ones.
    if (gestureParams.isEmpty() && param) {
      groupUndo.registerParamChange(param);
      gestureParams.add(param);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Right button, wheel, extra buttons, enter and exit, popup result

long CControlSurfaceEvents::onMouseCancel() {
  if (long err = CControlSurfaceBase::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  // A cancelled gesture is finished like a normal one, through onMouseRelease at the pointer's
  // current position, so holds, timer and undo step are all closed. Without a press there is
  // nothing to finish.
  if (!isPressed)
    return 0;
  CPoint const at = getPointerInView();
  CAttributeMap params;
  params[CString("x")] = at.x;
  params[CString("y")] = at.y;
  if (long err = onMouseRelease(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMousePressR(CAttributeMap& params) {
  double const x = paramDouble(params, "x"), y = paramDouble(params, "y");
  bool const alt = paramBool(params, "is-alt"), ctrl = paramBool(params, "is-ctrl");
  // In this mode the right button does nothing but copy the frequency under the cursor;
  // onMouseReleaseR returns at once to match.
  if (isCopyFreqToClipboard) {
    CPoint const cursor = getPointerInView();
    // Dividing by width - 1 makes the last pixel column reach exactly 1: with a width of 101, an
    // offset of 100 gives 1.0. The floor of 1.1 keeps the divisor above zero.
    double const w = std::max(actualArea.width, 1.1);
    double const position = (cursor.x - actualArea.x) / (w - 1.0);
    double frequency = 1.0;
    if (validLayerIndex(activeLayer))
      if (CMinMax* range = layers[activeLayer].minMaxX.get())
        frequency = CValueConverter::convertAutomationToReal(position, range->min, range->max, range->isLog, range->scalePower);
    // Two decimals are kept by rounding in hundredths, so 440.126 is passed on as 44013 with 2
    // decimal places.
    CClipboard::setText(CString::convertIntToStringDec(roundHalfAway(frequency * 100.0), 2));
    cptr<CObject*> notifyParent;
    if (long err = findObjectByAttr<CObject>(notifyParent, CString("freq-notify-parent"), true))
      return QEL_PASS_ERROR(err, getFullName());
    // An earlier notification still showing is released first, so there is one at a time.
    if (freqNotify) {
      freqNotify->releaseBridged();
      freqNotify = nullptr;
    }
    cptr<CObject*> made;
    if (long err = notifyParent->createChild<CObject>(made, getStringAttribute(CString("freq-notify-tag")), CString("freq-notify"), true,
                                                nullptr)) {
      if (made.Ptr)
        made->release();
      return QEL_PASS_ERROR(err, getFullName());
    }
    freqNotify = made.Ptr;
    freqNotifyTimer.bindRequired(this, made->getFullName() + ".timer", CString(), nullptr, CString());
    freqNotifyTimer.listen(kTick, CString("freq-notify-timer"));
    return 0;
  }
  if (long err = runCommand(CString("mouse-press-r"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  // Alt pans instead of editing. It returns before layers are held, and the release has a matching
  // early exit.
  if (alt && isZoomingEnabled) {
    if (long err = dragInfo.start(this, nullptr, lastLayerVertical != 0, true, true))
      return QEL_PASS_ERROR(err, getFullName());
    isPanning = true;
    return 0;
  }
  holdEditableLayers();
  if (isFreehandModeAllowed) {
    startFreehandMode(x, y, ctrl);
  } else {
    // Without drawing, the popup takes over: this view stops intercepting the mouse and the layers
    // are let go before the popup is shown.
    if (windowSharedData)
      windowSharedData->setInterceptingView(nullptr);
    if (long err = unholdEditableLayers())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = showPopupForPointAt(x, y))
      return QEL_PASS_ERROR(err, getFullName());
  }
  listenUpdateTimer();
  if (CViewArea* area = getViewArea())
    if (CExpressionSystem* system = area->getSystem())
      system->rearrangeObject(area);
  return 0;
}

long CControlSurfaceEvents::onMouseReleaseR(CAttributeMap& params) {
  if (isCopyFreqToClipboard)
    return 0;
  double const x = paramDouble(params, "x"), y = paramDouble(params, "y");
  // Panning changed no points, so there is nothing to send, undo or release.
  if (isPanning) {
    dragInfo.stop();
    isPanning = false;
    return 0;
  }
  // Sent before the undo step is submitted, so the last movements belong to it.
  if (long err = sendLayerUpdates())
    return QEL_PASS_ERROR(err, getFullName());
  groupUndo.submit(CString("Control point position change"));
  gestureParams.clear();
  isFreehandMode = false;
  if (CViewArea* area = getViewArea())
    if (CExpressionSystem* system = area->getSystem())
      system->rearrangeObject(area);
  unlistenUpdateTimer();
  if (long err = unholdEditableLayers())
    return QEL_PASS_ERROR(err, getFullName());
  stopBandwidthMode();
  // Tells a stroke from a click: below the threshold nothing was drawn, and a right click on empty
  // ground then selects the active layer's points, if that layer is editable.
  bool const drew = isFreehandModeAllowed && freehandDistance >= freehandRightButtonDelta;
  if (selection && !selection->hasSelectedPointsAt(x, y) && !isSliderModeFlag && !drew) {
    selection->clearSelectedPoints(false);
    if (validLayerIndex(activeLayer) && layers[activeLayer].isEditable)
      for (int i = 0; i < drawPoints.getCount(); ++i)
        if (drawPoints[i].index.layer == activeLayer)
          selection->selectPoint(drawPoints[i].index, true);
  }
  if (long err = runCommand(CString("mouse-release-r"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMouseWheel(CAttributeMap& params) {
  CGlobalSettings* settings = globalSettings.get();
  // Step per wheel unit; without settings the factor is 0.2, so a delta of 1 moves a value by 0.2.
  // Shift multiplies it by its own precision.
  double const precision = settings ? settings->mouseWheelPrecision : 0.2;
  double const shiftPrecision = settings && paramBool(params, "is-shift") ? settings->shiftKeyPrecision : 1.0;
  double const step = paramDouble(params, "delta") * shiftPrecision * precision;
  bool const sweeping = sweep.isRunning();
  // The wheel changes bandwidth here, on the selected points while pressed and otherwise on the
  // hovered point. Sliders and simple XY mode outside a sweep move a position instead.
  if (!isSliderModeFlag && (!isSimpleXYParamMode || sweeping)) {
    // While a button is down the steps join the undo step of the running gesture; otherwise this
    // method opens and submits its own.
    if (!isPressed)
      groupUndo.startCombining();
    CControlSurfaceSelection::CIndexList points;
    if (!isPressed)
      points.add(hoveredPoint);
    else if (selection)
      points = selection->selectedPoints;
    bool first = true;
    for (int i = 0; i < points.getCount(); ++i) {
      CCSPointStruct* p = getPointStruct(points[i]);
      if (!p)
        continue;
      p->bandwidth = clampUnit(p->bandwidth + step);
      updateLayerPoint(points[i]);
      if (long err = sendLayerUpdates())
        return QEL_PASS_ERROR(err, getFullName());
      // A wheel turn without a press makes the hovered point active, once, after its change has
      // been sent.
      if (first && !isPressed && selection) {
        selection->clearSelectedPoints(true);
        selection->requestActivePoint(points[i]);
      }
      first = false;
    }
    if (!isPressed)
      groupUndo.submit(CString());
  } else if (!(isSimpleXYParamMode && isPressed)) {
    CCSPointIndex index;
    if (isSimpleXYParamMode) {
      int const hit = getNearestDrawPoint(paramDouble(params, "x"), paramDouble(params, "y"), true, true);
      if (hit >= 0)
        index = drawPoints[hit].index;
    } else if (!isPressed) {
      // In slider mode with a button down the index stays undefined, so the check below ignores
      // the wheel.
      index = hoveredSliderPoint;
    }
    if (checkPointIndex(index)) {
      CCSLayerStruct& record = layers[index.layer];
      if (record.isEditable && !record.isInactive && !record.isPointsHidden) {
        if (!isPressed)
          groupUndo.startCombining();
        CCSPointStruct& p = record.getPoint(index.point);
        // Outside simple XY mode x moves if it is free, otherwise y; in simple XY mode the wheel
        // changes y alone.
        if (!isSimpleXYParamMode && !p.isFixedX) {
          p.x = clampUnit(p.x + step);
          p.visualX = p.x;
        } else {
          p.y = clampUnit(p.y + step);
          p.visualY = p.y;
        }
        updateLayerPoint(index);
        if (long err = sendLayerUpdates())
          return QEL_PASS_ERROR(err, getFullName());
        calcWeakUpdates();
        if (!isPressed)
          groupUndo.submit(CString());
      }
    }
  }
  if (hoveredPoint.isDefined())
    if (long err = updateExportedReadouts())
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMouseXButtonRelease(CAttributeMap& params) {
  // The extra buttons step the hovered point's filter mode, which needs both the layer's mode
  // parameter and its value list.
  if (!checkPointIndex(hoveredPoint))
    return 0;
  CCSLayerStruct& record = layers[hoveredPoint.layer];
  CUIParam* mode = record.param(RoleFilterMode);
  auto* list = detail::objectAs<CValueList>(findObjectInternal(record.filterModeValueList));
  if (!mode || !list)
    return 0;
  int v = roundHalfAwayToInt32(mode->getRealValue(hoveredPoint.point)[0]);
  // Fixed items aren't modes. With 6 entries and 2 fixed ones the last mode is 3: stepping up from
  // 3 wraps to 0, and stepping down from 0 wraps to 3.
  int const last = list->getValues(false).getCount() - list->fixedItemCount - 1;
  int const button = paramInt(params, "xbutton", 0);
  if (button == 1)
    ++v;
  else if (button == 2)
    --v;
  if (v < 0)
    v = last;
  if (v > last)
    v = 0;
  groupUndo.startCombining();
  groupUndo.registerParamChange(mode);
  mode->setRealValue(hoveredPoint.point, CSubDouble(double(v)), -1);
  groupUndo.submit(CString());
  return 0;
}

long CControlSurfaceEvents::onMouseEnter() {
  isMouseOutside = false;
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMouseExit() {
  clearHoverState();
  hoveredSegment = -1;
  // Set before the readouts are refreshed, so that they are computed with the pointer already
  // outside.
  isMouseOutside = true;
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  calcWeakUpdates();
  return 0;
}

long CControlSurfaceEvents::onPopupResult(CAttributeMap& params) {
  if (long err = CControlSurfaceBase::onPopupResult(params))
    return QEL_PASS_ERROR(err, getFullName());
  // Without a selected point there is nothing the popup was shown for.
  if (!selection)
    return 0;
  // A copy, because deleting a point can change the selection while the loop runs.
  CControlSurfaceSelection::CIndexList const points = selection->selectedPoints;
  int const index = paramInt(params, "index", 0);
  for (int i = 0; i < points.getCount(); ++i) {
    CCSPointIndex const p = points[i];
    if (!checkPointIndex(p))
      continue;
    CCSLayerStruct& record = layers[p.layer];
    auto* list = detail::objectAs<CValueList>(findObjectInternal(record.filterModeValueList));
    if (!list)
      continue;
    // Popup entries count the fixed items first. With 2 fixed items, entry 0 gives -2 and deletes,
    // entry 1 gives -1 and deletes only in simple XY mode, and entry 2 gives mode 0.
    int const k = index - list->fixedItemCount;
    if (k == -2 || (isSimpleXYParamMode && k == -1)) {
      if (long err = deletePoint(p, false, -1))
        return QEL_PASS_ERROR(err, getFullName());
      // One deletion ends the loop, since the remaining indices may no longer name the same
      // points.
      break;
    }
    if (k >= 0)
      if (CUIParam* mode = record.param(RoleFilterMode)) {
        // The parameter is registered before its value changes, and the step is submitted for each
        // point separately.
        groupUndo.registerParamChange(mode);
        mode->setRealValue(p.point, CSubDouble(double(k)), -1);
        groupUndo.submit(CString());
      }
  }
  return 0;
}

} // namespace qel
