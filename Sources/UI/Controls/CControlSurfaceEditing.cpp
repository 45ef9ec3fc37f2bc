// Point editing of the control surface: every edit changes UI parameter elements inside one step
// of the surface's group undo and leaves the point records to be rebuilt from the parameters.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CNumeric.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

namespace {

// Adds, removes, resets, toggles and sorts the points of a layer by writing the parameters that
// hold them. Two storage forms decide most paths: simple-xy mode keeps both coordinates in one
// two-component parameter whose elements must stay in x order, while the other mode has one
// parameter per role plus a count, and its element order does not matter. Adding and removing
// first drop hover and selection, which name points by index. Held parameter updates are released
// later by a timer.
CString const kUnholdTimerName("unhold-timer");

} // namespace

// Maps pixels to fractions of actualArea with y pointing up: at area y 10 and height 200, pixel 60
// gives 1 - 50 / 200 = 0.75. The result is not clamped, so a pointer outside the area gives values
// below 0 or above 1.
void CControlSurfaceBase::pointerToVisual(double x, double y, double& u, double& v) const {
  u = actualArea.width > 0.0 ? (x - actualArea.x) / actualArea.width : 0.0;
  v = actualArea.height > 0.0 ? 1.0 - (y - actualArea.y) / actualArea.height : 0.0;
}

void CControlSurfaceBase::hoverPoint(CCSPointIndex const& index) {
  hoveredPoints.clear();
  if (index.isDefined())
    hoveredPoints.add(index);
  hoveredPoint = index;
  needsCurrentPointUpdate = true;
  redrawAll();
}

void CControlSurfaceBase::clearHoverState() { hoverPoint(undefinedIndex); }

CControlSurfaceStructs::CCSLinkedChangeStruct& CControlSurfaceBase::linkedChangeFor(CCSPointIndex const& index) {
  for (int i = 0; i < linkedChanges.getCount(); ++i)
    if (linkedChanges[i].index == index)
      return linkedChanges[i];
  CCSLinkedChangeStruct& made = linkedChanges.add(CCSLinkedChangeStruct{});
  made.index = index;
  return made;
}

// insertedPoint is undefined from the start and set only on success. A refused insert also returns
// 0, so the caller tells the two apart by insertedPoint and not by the return value.
long CControlSurfaceBase::insertPointAt(int layer, double x, double y, bool isSweepPoint, int group) {
  insertedPoint = undefinedIndex;
  if (!validLayer(layer))
    return 0;
  if (!layers[layer].param(RoleCount) && !isSimpleXYParamMode)
    return 0;
  clearHoverState();
  if (selection)
    selection->clearSelectedPoints(true);
  // The sort below reads the points back from the parameter, so point changes still waiting to be
  // sent have to reach it first.
  if (isSimpleXYParamMode && isXYResendPending) {
    updateLayer(layer);
    if (long err = sendLayerUpdates())
      return QEL_PASS_ERROR(err, getFullName());
  }
  CCSLayerStruct& record = layers[layer];
  double u = 0.0, v = 0.0;
  pointerToVisual(x, y, u, v);
  int n = 0;
  if (isSimpleXYParamMode && !isSweepPoint) {
    // New points go only between the fixed end points; an empty layer has no span.
    if (record.pointCount < 1)
      return 0;
    // The margin keeps a new point off the ends: with ends at 0 and 1, 0.0005 is refused and 0.002
    // accepted. With a single point both ends are the same, one of the two tests holds for every
    // u, and nothing is added.
    if (u < record.getPoint(0).x + 0.001 || u > record.getPoint(record.pointCount - 1).x - 0.001)
      return 0;
    int maximum = 0;
    if (long err = getPointCount(layer, n, maximum, group))
      return QEL_PASS_ERROR(err, getFullName());
    if (CUIParam* xy = record.param(RoleXY))
      groupUndo.registerParamChange(xy);
    CPoint const extra{convertNormVisualPosToAutomation(u, false, layer), convertNormVisualPosToAutomation(v, true, layer)};
    if (long err = sortSimpleXYPoints(layer, true, group, &extra))
      return QEL_PASS_ERROR(err, getFullName());
  } else {
    CUIParam* count = record.param(RoleCount);
    if (!count)
      return 0;
    // The count before the insert is the index of the new point: with 4 points, at 0 to 3, the new
    // one is element 4.
    n = roundHalfAwayToInt32(count->getRealValue(0, group)[0]);
    CUIParam* xParam = record.param(RoleX);
    // RoleCount comes last, so that element n holds its values before the count takes it in.
    for (int role : {RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode, RoleCount}) {
      CUIParam* param = record.param(role);
      if (!param)
        continue;
      // Sweep points stay out of the undo history: they are neither registered here nor submitted
      // below.
      if (!isSweepPoint)
        groupUndo.registerParamChange(param);
      if (role == RoleCount) {
        param->setRealValue(0, CSubDouble(param->getRealValue(0, group)[0] + 1.0), group);
      } else if (role == RoleX) {
        param->setAutomationValue(n, CSubDouble(convertNormVisualPosToAutomation(u, false, layer)), group);
      } else if (role == RoleY) {
        param->setAutomationValue(n, CSubDouble(convertNormVisualPosToAutomation(v, true, layer)), group);
      } else if (role == RoleFilterMode && xParam) {
        double const type = isSweepPoint && sweep.filterMode != -1
                                ? double(sweep.filterMode)
                                : getFilterAutoType(layer, convertNormVisualPosToAutomation(u, false, layer));
        param->setRealValue(n, CSubDouble(type), group);
      } else if (role == RoleBandwidth && isSweepPoint) {
        param->setRealValue(n, CSubDouble(sweep.bandwidth), group);
      } else {
        param->setAutomationValue(n, CSubDouble(param->getDefAutomationValue(n, 0)), group);
      }
    }
    if (!isSweepPoint) {
      groupUndo.submit(CString("Control point add"));
      // Left out for a sweep point, which would lose the bandwidth just written from the sweep.
      if (CUIParam* bandwidth = record.param(RoleBandwidth))
        bandwidth->reset(n, false, false, group);
    }
    if (CUIParam* dynamics = record.param(RoleDynamics))
      dynamics->reset(n, false, false, group);
  }
  updateLayerPointsFromParams(layer);
  if (!isSimpleXYParamMode && selection)
    selection->requestActivePoint(CCSPointIndex(layer, n));
  if (long err = updateControlSurface())
    return QEL_PASS_ERROR(err, getFullName());
  insertedPoint = CCSPointIndex(layer, n);
  return 0;
}

// Outside simple-xy mode, and for sweep points, the last point is copied over the removed one and
// the count drops: of 5 points, removing 1 moves point 4 to index 1, so an index kept from before
// may name another point afterwards. Otherwise the later points move down by one, which keeps the
// x order.
long CControlSurfaceBase::deletePoint(CCSPointIndex const& index, bool isSweepPoint, int group) {
  if (!validLayer(index.layer))
    return 0;
  clearHoverState();
  if (selection)
    selection->clearSelectedPoints(true);
  if (isSimpleXYParamMode && isXYResendPending) {
    updateLayer(index.layer);
    if (long err = sendLayerUpdates())
      return QEL_PASS_ERROR(err, getFullName());
  }
  CCSLayerStruct& record = layers[index.layer];
  bool const swap = !isSimpleXYParamMode || isSweepPoint;
  int n = 0;
  if (swap) {
    CUIParam* count = record.param(RoleCount);
    if (!count)
      return 0;
    n = roundHalfAwayToInt32(count->getRealValue(0, group)[0]);
    // Nothing to take the place of: the count is already 0.
    if (n < 1)
      return 0;
  } else {
    // The end points are not removed, since insertPointAt needs them as the span for new points;
    // deleting one returns it to its default value.
    if (index.point == 0 || index.point == record.pointCount - 1)
      return restoreDefValue(index);
    int maximum = 0;
    if (long err = getPointCount(index.layer, n, maximum, group))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (index.point < 0 || index.point >= n)
    return 0;
  // A swept point of another filter type than the sweep's is not one of the sweep's points.
  if (isSweepPoint && sweep.filterMode != -1)
    if (CUIParam* mode = record.param(RoleFilterMode))
      if (roundHalfAwayToInt32(mode->getRealValue(index.point, group)[0]) != sweep.filterMode)
        return 0;
  for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode, RoleCount}) {
    CUIParam* param = record.param(role);
    if (!param)
      continue;
    if (!isSweepPoint)
      groupUndo.registerParamChange(param);
    if (swap) {
      if (role == RoleCount)
        param->setRealValue(0, CSubDouble(std::max(0.0, param->getRealValue(0, group)[0] - 1.0)), group);
      else
        param->setAutomationValue(index.point, param->getAutomationValue(n - 1, group), group);
    } else {
      // With 4 points and index 1 removed, elements 0, 2 and 3 are gathered and written back as 0,
      // 1 and 2 in one call.
      CArray<CSubDouble, 32> kept;
      for (int e = 0; e < n; ++e)
        if (e != index.point)
          kept.add(param->getAutomationValue(e, group));
      if (kept.getCount() > 0)
        param->setAutomationValues(0, kept.getCount(), &kept[0], true, group);
    }
  }
  if (!isSweepPoint)
    groupUndo.submit(CString("Control point remove"));
  updateLayerPointsFromParams(index.layer);
  return 0;
}

// Pairs with doUnholdEditableLayers, which goes through the same roles and layer test; a role
// added to one list belongs in the other too. The count is not held.
void CControlSurfaceBase::holdEditableLayers() {
  for (int l = 0; l < layers.getCount(); ++l) {
    if (!layers[l].isEditable)
      continue;
    for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode})
      if (CUIParam* param = layers[l].param(role))
        param->holdUpdates();
  }
}

// Does not release the new hold itself but starts a timer whose tick does, after "unhold-time". If
// a timer is still running, its release is carried out at once, so that unholdTimer has only one
// timer to track.
long CControlSurfaceBase::unholdEditableLayers() {
  if (unholdTimer.get())
    if (long err = doUnholdEditableLayers())
      return QEL_PASS_ERROR(err, getFullName());
  CAttributeMap creation;
  creation[CString("interval")] = getDoubleAttribute(CString("unhold-time"));
  cptr<CObject*> made;
  if (long err = createChild<CObject>(made, getStringAttribute(CString("interval-timer-tag")), kUnholdTimerName, true, &creation)) {
    if (made.Ptr)
      made->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  unholdTimer.bind(this, made->getFullName(), CString(), nullptr, CString());
  unholdTimer.listen(CString("tick"), CString("unhold-timer"));
  return 0;
}

long CControlSurfaceBase::doUnholdEditableLayers() {
  // The timer is unlistened and unbound before it is released, so that unholdTimer does not refer
  // to an object that is going away. Without a timer only the parameters are released.
  if (CObject* timer = unholdTimer.get()) {
    unlistenObject(timer->getFullName(), CString("tick"));
    unholdTimer.bind(this, CString(), CString(), nullptr, CString());
    // A timer cannot go while it raises its own tick: it is released by the surface's bridge.
    if (isInUnholdTick)
      timer->releaseBridged();
    else
      timer->release();
  }
  for (int l = 0; l < layers.getCount(); ++l) {
    if (!layers[l].isEditable)
      continue;
    for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode})
      if (CUIParam* param = layers[l].param(role))
        if (long err = param->unholdUpdates())
          return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Brings the xy elements into x order and, with extra, adds one new point in the same write.
// Hover, drag, selection and segment ends are carried over to the new indices, so that a point
// dragged past its neighbour stays the one being dragged.
long CControlSurfaceBase::sortSimpleXYPoints(int layer, bool apply, int group, CPoint const* extra) {
  if (!isSimpleXYParamMode || !apply || !validLayer(layer))
    return 0;
  CCSLayerStruct& record = layers[layer];
  CUIParam* xy = record.param(RoleXY);
  if (!xy)
    return 0;
  int n = 0, maximum = 0;
  if (long err = getPointCount(layer, n, maximum, group))
    return QEL_PASS_ERROR(err, getFullName());
  CMap<int, CPointSortMapItem> sorted;
  auto enter = [&sorted](int index, double x, double y) {
    // x to four decimals is the sort key, and a taken key moves up to the next free one: two
    // points at 0.5 get 5000 and 5001. Points with the same rounded x therefore keep their index
    // order, and none is lost to a duplicate key.
    int key = roundHalfAwayToInt32(x * 10000.0);
    while (sorted.findNode(key))
      ++key;
    CPointSortMapItem& item = sorted[key];
    item.index = index;
    item.x = x;
    item.y = y;
  };
  for (int i = 0; i < n; ++i) {
    CSubDouble const a = xy->getAutomationValue(i, group);
    enter(i, a[0], a[1]);
  }
  if (extra) {
    enter(-1, extra->x, extra->y);
    ++n;
  }
  // The new indices go into copies while the searches read the old lists. If points 1 and 2 change
  // places and only 2 is selected, rewriting in place would turn it into 1 and, one step later,
  // back into 2.
  CInitArray<CCSPointIndex, 32> hovered = hoveredPoints;
  CInitArray<CCSPointIndex, 32> selected;
  CInitArray<CCSPointIndex, 32> segmentEnds;
  if (selection) {
    selected = selection->selectedPoints;
    segmentEnds = selection->segmentPoints;
  }
  CCSPointIndex drag = dragPoint;
  CCSPointIndex hover = hoveredPoint;
  CArray<CSubDouble, 32> values;
  bool changed = false;
  int k = 0;
  for (auto it = sorted.begin(); it != sorted.end(); ++it, ++k) {
    CPointSortMapItem const& item = it.value();
    CSubDouble value;
    value[0] = item.x;
    value[1] = item.y;
    values.add(value);
    CCSPointStruct& point = record.getPoint(k);
    point.visualX = convertAutomationToNormVisualPos(item.x, false, layer);
    point.visualY = convertAutomationToNormVisualPos(item.y, true, layer);
    point.x = clampUnit(point.visualX);
    point.y = clampUnit(point.visualY);
    if (item.index == k)
      continue;
    changed = true;
    if (item.index < 0)
      continue;
    CCSPointIndex const from(layer, item.index);
    CCSPointIndex const to(layer, k);
    if (dragInfo.isActive) {
      if (dragPoint == from)
        drag = to;
      if (hoveredPoint == from)
        hover = to;
    }
    int const h = hoveredPoints.find(from);
    if (h >= 0)
      hovered[h] = to;
    int const s = selection ? selection->selectedPoints.find(from) : -1;
    if (s >= 0)
      selected[s] = to;
    if (segmentEnds.getCount() == 2 && selection) {
      int const e = selection->segmentPoints.find(from);
      if (e >= 0)
        segmentEnds[e] = to;
    }
  }
  // Already in order, so the parameter is not written. An extra point always gets past this, as
  // its index -1 matches no k.
  if (!changed)
    return 0;
  dragPoint = drag;
  hoveredPoint = hover;
  hoveredPoints = hovered;
  if (selection) {
    selection->selectedPoints = selected;
    selection->segmentPoints = segmentEnds;
    // The dragged segment counts as reversed once its ends no longer match the remapped pair in
    // order, as when one end was pulled past the other.
    if (dragSegment >= 0 && dragSegment < segments.getCount() && segmentEnds.getCount() == 2)
      isDragSegmentReversed =
          !(segments[dragSegment].from == segmentEnds[0] && segments[dragSegment].to == segmentEnds[1]);
  }
  if (values.getCount() > 0)
    xy->setAutomationValues(0, values.getCount(), &values[0], true, group);
  return 0;
}

// Only record.order changes; the points keep their indices. With x at 0.7, 0.2 and 0.5 the order
// becomes 1, 2, 0, and an unsorted layer lists its points by index.
void CControlSurfaceBase::reorderLayerPoints(int layer) {
  if (!validLayer(layer))
    return;
  CCSLayerStruct& record = layers[layer];
  record.order.clear();
  if (!record.isSorted) {
    for (int i = 0; i < record.pointCount; ++i)
      record.order.add(i);
    return;
  }
  // A stable sort by the exact coordinate keeps equal points in index order.
  CArray<int, 32> indices;
  for (int i = 0; i < record.pointCount; ++i)
    indices.add(i);
  bool const vertical = record.isVertical;
  std::stable_sort(&indices[0], &indices[0] + indices.getCount(), [&record, vertical](int a, int b) {
    double const ka = vertical ? record.getPoint(a).y : record.getPoint(a).x;
    double const kb = vertical ? record.getPoint(b).y : record.getPoint(b).x;
    return ka < kb;
  });
  for (int i = 0; i < indices.getCount(); ++i)
    record.order.add(indices[i]);
}

// The linked layer is found by name and reset at the same point index. The hover is dropped
// whether or not a point was hit.
void CControlSurfaceBase::resetSliderAt(double x, double y, bool withLinkedLayer) {
  if (isSliderMode()) {
    int const hit = getNearestDrawPoint(x, y, true, false);
    if (hit >= 0) {
      CCSPointIndex const index = drawPoints[hit].index;
      resetLayerPoint(index);
      if (withLinkedLayer && validLayer(index.layer)) {
        int const linked = getLayerByName(layers[index.layer].linkedLayer);
        if (linked >= 0)
          resetLayerPoint(CCSPointIndex(linked, index.point));
      }
    }
  }
  clearHoverState();
  hoveredSliderPoint = undefinedIndex;
}

void CControlSurfaceBase::resetLayerPoint(CCSPointIndex const& index) {
  if (!checkPointIndex(index))
    return;
  for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode})
    if (CUIParam* param = layers[index.layer].param(role))
      param->reset(index.point, true, false, -1);
}

// Only y returns to its default; x stays where it is. The edit runs the other way round from an
// insert or a delete: the record is changed first and then sent to the parameter.
long CControlSurfaceBase::restoreDefValue(CCSPointIndex const& index) {
  if (!isSimpleXYParamMode || !checkPointIndex(index))
    return 0;
  CUIParam* xy = layers[index.layer].param(RoleXY);
  if (!xy)
    return 0;
  CCSPointStruct& point = layers[index.layer].getPoint(index.point);
  point.visualY = convertAutomationToNormVisualPos(xy->getDefAutomationValue(index.point, 1), true, index.layer);
  point.y = clampUnit(point.visualY);
  updateLayerPoint(index);
  if (long err = sendLayerUpdates())
    return QEL_PASS_ERROR(err, getFullName());
  if (selection)
    selection->clearSelectedPoints(true);
  clearHoverState();
  if (CViewArea* area = getViewArea())
    area->requestReport();
  return 0;
}

// x is an automation value, compared as a whole number in real units, so 99.6 counts as 100 and
// cannot fall between ranges that end at 99 and start at 100. Both limits belong to a range, the
// first match wins, and 0 is returned without a match.
double CControlSurfaceBase::getFilterAutoType(int layer, double x) {
  if (!validLayer(layer))
    return 0.0;
  CUIParam* param = layers[layer].param(isSimpleXYParamMode ? RoleXY : RoleX);
  CParamBridge* bridge = param ? param->getBridge() : nullptr;
  if (!bridge)
    return 0.0;
  int const f = roundHalfAwayToInt32(bridge->convertAutomationToRealValue(x, 0));
  for (int i = 0; i < addBandAutoTypes.getCount(); ++i)
    if (addBandAutoTypes[i].low <= f && f <= addBandAutoTypes[i].high)
      return double(addBandAutoTypes[i].type);
  return 0.0;
}

// Type 0 is the off state, and the type left behind is kept in the previous-mode parameter: a
// point of type 3 goes to 0, and the next call brings 3 back. With submitUndo false the registered
// changes wait for a later submit, so several points can share one step.
void CControlSurfaceBase::togglePointFilterType(CCSPointIndex const& index, bool onlyEnable, bool submitUndo) {
  if (!checkPointIndex(index))
    return;
  CCSLayerStruct& record = layers[index.layer];
  CUIParam* mode = record.param(RoleFilterMode);
  CUIParam* previous = record.param(RolePrevFilterMode);
  if (!mode || !previous)
    return;
  int const e = index.point;
  int const current = roundHalfAwayToInt32(mode->getRealValue(e)[0]);
  int const before = roundHalfAwayToInt32(previous->getRealValue(e)[0]);
  groupUndo.registerParamChange(mode);
  if (current != 0) {
    if (onlyEnable)
      return;
    groupUndo.registerParamChange(previous);
    previous->setRealValue(e, CSubDouble(mode->getRealValue(e)[0]));
    mode->setRealValue(e, CSubDouble(0.0));
  } else {
    double const type = before == 0 ? getFilterAutoType(index.layer, convertNormVisualPosToAutomation(record.getPoint(e).x, false, index.layer))
                                     : previous->getRealValue(e)[0];
    mode->setRealValue(e, CSubDouble(type));
    echoAndDropError(updateCurrentGraphPointAttr(true));
  }
  if (submitUndo)
    groupUndo.submit(CString("Filter type change"));
}

long CControlSurfaceBase::showPopupForPointAt(double x, double y) {
  if (isSliderMode() || isSimpleXYParamMode || !selection)
    return 0;
  int const hit = getNearestDrawPoint(x, y, true, false);
  if (hit < 0)
    return 0;
  CCSPointIndex const index = drawPoints[hit].index;
  if (!validLayer(index.layer) || layers[index.layer].filterModeValueList.isEmpty())
    return 0;
  selection->clearSelectedPoints(false);
  if (long err = selection->selectPointAt(x, y, false, true))
    return QEL_PASS_ERROR(err, getFullName());
  isPopupShown = true;
  CCSLayerStruct& record = layers[index.layer];
  double const scale = applyScale(1.0);
  CAttributeMap params;
  params[CString("popup-tag")].assignOptimal(getStringAttribute(CString("popup-list-tag")));
  params[CString("is-manual-coords")] = 1;
  params[CString("is-popup-toggle-always-create")] = 1;
  // The popup takes unscaled coordinates: at a scale of 1.5, pixel 300 is passed as 200.
  params[CString("shift-x")] = (x + getDrawOriginX()) / scale;
  params[CString("shift-y")] = (y + getDrawOriginY()) / scale;
  params[CString("popup-inner-border")] = "LR6";
  params[CString("popup-text-source")].assignOptimal(record.filterModeValueList);
  if (selection->getSelectedPointCount(false) == 1) {
    CCSPointIndex const selected = selection->getSelectedPoint(0, false);
    CUIParam* mode = validLayer(selected.layer) ? layers[selected.layer].param(RoleFilterMode) : nullptr;
    auto* list = mode ? detail::objectAs<CValueList>(findObjectInternal(layers[selected.layer].filterModeValueList)) : nullptr;
    if (list) {
      // getValues(true) can return more entries than getValues(false); the difference shifts the
      // mode's value to its row. With 9 against 8 entries, mode 2 selects item 3.
      int const before = list->getValues(true).getCount() - list->getValues(false).getCount();
      params[CString("selected-item")] = before + roundHalfAwayToInt32(mode->getRealValue(selected.point)[0]);
    }
  }
  if (long err = runEvent(CString("popup-toggle"), params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
