// Hit tests of the control surface (half-open rectangles, distances to points and segments) and
// the selection of one selection context.

#include "UI/Controls/CControlSurfaceSelection.h"

#include <cfloat>
#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// Stands for "no hit". It exceeds real pixel distances, so a search that keeps the smallest value
// never picks it.
constexpr double kNothing = 1e10;

double length(CPoint const& a, CPoint const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The right and bottom edges are excluded, so touching rectangles never both claim a position: x
// 10 with width 5 covers 10 up to but not including 15. A rectangle of zero size contains nothing.
bool insideHalfOpen(CRectangle const& r, double x, double y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Geometry and hit tests of the surface

double CControlSurfaceBase::getDistancePointToLine(CPoint const& p, CPoint const& a, CPoint const& b) {
  // Distance to the endless line through a and b, from the cross product divided by the length.
  // For a (0,0), b (4,0) and p (2,3) the product is -12, and 4 * 12 / 16 gives 3. The two line
  // points must differ, as their squared distance is the divisor.
  double const dx = b.x - a.x;
  double const dy = b.y - a.y;
  double const d2 = dx * dx + dy * dy;
  return std::sqrt(d2) * std::fabs(((a.y - p.y) * dx - (a.x - p.x) * dy) / d2);
}

// Projects p onto the segment and falls back to the nearer end when the projection lies beyond it.
// The foot is written only for a projection strictly inside, so callers must give it a value
// beforehand. With excludeVertices, positions close to an end count as no hit.
double CControlSurfaceBase::getDistancePointToSegment(CPoint const& p, CPoint const& a, CPoint const& b, CPoint* foot,
                                                      bool excludeVertices) {
  if (excludeVertices && (length(p, a) < MinDistToSegmentVertex || length(p, b) < MinDistToSegmentVertex))
    return kNothing;
  double const dx = b.x - a.x;
  double const dy = b.y - a.y;
  // The projection is left unscaled and compared with the squared length, which postpones the
  // division until it is needed. For a (0,0), b (10,0) and p (4,3), s is 40 of 100, the foot is
  // (4,0) and the distance 3.
  double const s = (p.x - a.x) * dx + (p.y - a.y) * dy;
  double const d2 = dx * dx + dy * dy;
  // This also catches a segment whose ends coincide, where s is 0, and returns the distance to
  // that single place.
  if (s <= 0.0)
    return length(p, a);
  if (s >= d2)
    return length(p, b);
  if (std::fabs(d2) <= DBL_EPSILON)
    return kNothing;
  CPoint const f{a.x + dx * (s / d2), a.y + dy * (s / d2)};
  if (foot)
    *foot = f;
  return length(p, f);
}

int CControlSurfaceBase::getNearestDrawPoint(double x, double y, bool editableOnly, bool byXOnly) {
  int best = -1;
  double bestDistance = kNothing;
  // Runs from last to first with a strict comparison, so among equally near points the later entry
  // in the list wins.
  for (int i = drawPoints.getCount() - 1; i >= 0; --i) {
    CCSDrawPoint const& d = drawPoints[i];
    // Points on layers that can't be edited, are inactive or hide their points are passed over,
    // letting a point beneath them be hit.
    if (editableOnly) {
      if (!validLayer(d.index.layer))
        continue;
      CCSLayerStruct const& record = layers[d.index.layer];
      if (!record.isEditable || record.isInactive || record.isPointsHidden)
        continue;
    }
    double distance = 0.0;
    if (byXOnly) {
      distance = std::fabs(d.x - x);
    } else {
      // The image rectangle decides whether a point is hit; the distance only chooses between
      // overlapping images. The search by x alone has no such limit and finds a point however far
      // away it is.
      if (!insideHalfOpen(d.imageRect, x, y))
        continue;
      distance = std::hypot(d.x - x, d.y - y);
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

int CControlSurfaceBase::getNearestSegment(double x, double y, bool editableOnly) {
  // Segment lines are stored with the draw origin included, so the view position is moved into the
  // same space before measuring.
  CPoint const p{x + getDrawOriginX(), y + getDrawOriginY()};
  int best = -1;
  // Starting from the maximum makes it a strict cut-off: a segment at exactly that distance isn't
  // hit, and -1 is returned when none is closer.
  double bestDistance = MaxDistToSegment;
  for (int i = 0; i < segments.getCount(); ++i) {
    CCSSegmentStruct const& s = segments[i];
    if (editableOnly) {
      if (!validLayer(s.from.layer))
        continue;
      CCSLayerStruct const& record = layers[s.from.layer];
      if (!record.isEditable || record.isInactive || record.isPointsHidden)
        continue;
    }
    // Excluding the ends keeps the surroundings of a vertex free for the point itself.
    double const distance = getDistancePointToSegment(p, s.line[0], s.line[1], nullptr, true);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Returns how far along the segment the foot lies, from 0 at its start. The foot is both input and
// output: when the projection falls beyond an end, the caller's value stays and is what gets
// measured.
double CControlSurfaceBase::getPositionOnSegment(double x, double y, CCSSegmentStruct const& segment, CPoint& foot) {
  CPoint const a{segment.line[0].x - getDrawOriginX(), segment.line[0].y - getDrawOriginY()};
  CPoint const b{segment.line[1].x - getDrawOriginX(), segment.line[1].y - getDrawOriginY()};
  getDistancePointToSegment(CPoint{x, y}, a, b, &foot, false);
  double const total = length(a, b);
  // Below a thousandth of a pixel the ratio would be meaningless or divide by zero, so the start
  // is reported.
  if (total < 0.001)
    return 0.0;
  return length(foot, a) / total;
}

bool CControlSurfaceBase::getDragElementCoords(CPoint& point) {
  double u = 0.0, v = 0.0;
  bool found = false;
  // A point drag, or a segment drag without exactly two remembered ends, reads the dragged point.
  // Otherwise the position is interpolated between the two ends.
  if (dragSegment == -1 || !selection || selection->segmentPoints.getCount() != 2) {
    if (CCSPointStruct* p = getPointStruct(dragPoint)) {
      u = p->x;
      v = p->y;
      found = true;
    }
  } else {
    CCSPointStruct* first = getPointStruct(selection->segmentPoints[0]);
    CCSPointStruct* second = getPointStruct(selection->segmentPoints[1]);
    if (first && second) {
      // The drag position runs along the drawn segment, which may go the other way from the
      // remembered ends; then it is mirrored. With x values 0.2 and 0.6 and t 0.25, the result is
      // 0.3, or 0.5 when mirrored.
      double t = dragSegmentPosition;
      if (dragSegment >= 0 && dragSegment < segments.getCount() && segments[dragSegment].from != selection->segmentPoints[0] &&
          segments[dragSegment].to != selection->segmentPoints[1])
        t = 1.0 - t;
      u = first->x + (second->x - first->x) * t;
      v = first->y + (second->y - first->y) * t;
      found = true;
    }
  }
  // The point is written even when nothing was found, and then lands on the lower left corner of
  // the area, so callers must check the result before using it.
  u = std::fmin(1.0, std::fmax(0.0, u));
  v = std::fmin(1.0, std::fmax(0.0, v));
  point = CPoint{actualArea.x + u * actualArea.width, actualArea.y + (1.0 - v) * actualArea.height};
  return found;
}

void CControlSurfaceBase::hoverAt(double x, double y) {
  // Reset first because a segment is sought only if no point is hovered after the point test;
  // points thus take priority over the lines joining them.
  hoveredSegment = -1;
  int const hit = getNearestDrawPoint(x, y, true, false);
  hoverPoint(hit < 0 ? undefinedIndex : drawPoints[hit].index);
  if (hoveredPoints.isEmpty())
    hoveredSegment = getNearestSegment(x, y, true);
  hoveredSliderPoint = undefinedIndex;
  // Bounded by both the strip count in use and the array's length; the first strip containing the
  // position wins.
  for (int i = 0; i < sliderStripCount && i < sliderStrips.getCount(); ++i) {
    if (insideHalfOpen(sliderStrips[i].stripRect, x, y)) {
      hoveredSliderPoint = sliderStrips[i].stripPoint;
      break;
    }
  }
}

// A real area is widened by 7 pixels on each side to make it easier to grab: x 100 with width 50
// accepts 93 up to but not including 157. An area with almost no width or height gets no margin.
bool CControlSurfaceBase::isInsideSelectionArea(double x, double y) const {
  CRectangle const& r = selectionArea;
  if (r.width >= 1e-5 && r.height >= 1e-5)
    return x >= r.x - 7.0 && y >= r.y - 7.0 && x < r.x - 7.0 + (r.width + 14.0) && y < r.y - 7.0 + (r.height + 14.0);
  return insideHalfOpen(r, x, y);
}

bool CControlSurfaceBase::canScalePoint(CUIParam* uiParam, int element) {
  return selection ? selection->canScalePoint(uiParam, element) : true;
}

// ---------------------------------------------------------------------------------------------
// The selection

long CControlSurfaceSelection::setControlSurface(CControlSurfaceBase* owner) {
  // Must be called before the selection is used, since nearly all its methods go straight to the
  // surface.
  surface = owner;
  return 0;
}

CControlSurfaceSelection::CCSPointIndex CControlSurfaceSelection::getSelectedPoint(int i, bool clicked) const {
  CIndexList const& list = clicked ? clickedPoints : selectedPoints;
  // An index out of range yields a default index instead of failing, so callers can probe past the
  // end.
  return i >= 0 && i < list.getCount() ? list[i] : CCSPointIndex();
}

int CControlSurfaceSelection::getSelectedPointCount(bool clicked) const {
  return clicked ? clickedPoints.getCount() : selectedPoints.getCount();
}

// Maintains two lists without duplicates. A clicked point goes into both; selecting a point
// without a click takes away its clicked mark. The index check comes first because the layer is
// fetched from it.
void CControlSurfaceSelection::selectPoint(CCSPointIndex const& p, bool clicked) {
  if (!surface->checkPointIndex(p))
    return;
  auto const& record = surface->getLayer(p.layer);
  if (record.isInactive || record.isPointsHidden || record.isFreeformDrawing)
    return;
  if (selectedPoints.find(p) < 0)
    selectedPoints.add(p);
  if (clicked) {
    if (clickedPoints.find(p) < 0)
      clickedPoints.add(p);
  } else {
    clickedPoints.remove(p);
  }
}

// The lists are emptied first, so a point that selectPoint refuses leaves nothing selected, though
// the request for it as active point still goes out.
void CControlSurfaceSelection::selectPointAndMakeActive(CCSPointIndex const& p) {
  selectedPoints.clear();
  clickedPoints.clear();
  selectPoint(p, false);
  requestActivePoint(p);
}

long CControlSurfaceSelection::selectPointAt(double x, double y, bool toggle, bool editableOnly) {
  surface->needsCurrentPointUpdate = true;
  surface->redrawAll();
  if (surface->drawPoints.isEmpty())
    return 0;
  int const hit = surface->getNearestDrawPoint(x, y, editableOnly, false);
  if (hit < 0) {
    // Segments are tried only when no point was hit.
    selectedSegment = surface->getNearestSegment(x, y, editableOnly);
    if (selectedSegment >= 0) {
      CDragInfo& drag = surface->dragInfo;
      // Grabbing a segment locks X at the current drag position. A lock already in place is kept,
      // so its stored start isn't overwritten.
      if (!drag.isLockX) {
        drag.isLockX = true;
        drag.lockPosX = drag.posX;
        drag.lockFreeX = drag.freeX;
      }
      auto const& segment = surface->segments[selectedSegment];
      // The ends are selected without a click mark, and their order is remembered for
      // getDragElementCoords to interpolate between them.
      selectPoint(segment.from, false);
      selectPoint(segment.to, false);
      segmentPoints.clear();
      segmentPoints.add(segment.from);
      segmentPoints.add(segment.to);
    }
  } else {
    CCSPointIndex const p = surface->drawPoints[hit].index;
    // A toggle on a selected point removes it. If it is also the active point, that role is given
    // up too, so the active point doesn't stay on something unselected.
    if (toggle && isSelected(p)) {
      if (p == surface->activePoint)
        requestActivePoint(surface->undefinedIndex);
      clearSelectedPoint(p);
      surface->calcWeakUpdates();
      return 0;
    }
    requestActivePoint(p);
    selectPoint(p, true);
  }
  surface->calcWeakUpdates();
  return 0;
}

// Leaves the active point alone; a caller removing the active point must request another one
// itself.
void CControlSurfaceSelection::clearSelectedPoint(CCSPointIndex const& p) {
  selectedPoints.remove(p);
  clickedPoints.remove(p);
}

void CControlSurfaceSelection::clearSelectedPoints(bool requestUndefined) {
  selectedPoints.clear();
  clickedPoints.clear();
  if (requestUndefined)
    requestActivePoint(surface->undefinedIndex);
  surface->needsCurrentPointUpdate = true;
  surface->redrawAll();
}

void CControlSurfaceSelection::clearSelectedSegment() {
  if (selectedSegment == -1)
    return;
  // Takes back the two ends that grabbing the segment added, by restoring the list from before the
  // press. The check for -1 above prevents an old list from overwriting the selection when no
  // segment was grabbed.
  selectedPoints = pointsBeforePress;
  selectedSegment = -1;
  segmentPoints.clear();
}

// Tests each image under the position, not just the nearest, so a selected point covered by an
// unselected one still counts.
bool CControlSurfaceSelection::hasSelectedPointsAt(double x, double y) const {
  for (int i = 0; i < surface->drawPoints.getCount(); ++i) {
    auto const& d = surface->drawPoints[i];
    if (insideHalfOpen(d.imageRect, x, y) && selectedPoints.find(d.index) >= 0)
      return true;
  }
  return false;
}

// Rebuilds both lists in their existing order, keeping only indexes the surface still accepts.
// Needed whenever points or layers may have changed while the lists were held.
void CControlSurfaceSelection::validateSelectedPoints() {
  for (CIndexList* list : {&selectedPoints, &clickedPoints}) {
    CIndexList kept;
    for (int i = 0; i < list->getCount(); ++i)
      if (surface->checkPointIndex((*list)[i]))
        kept.add((*list)[i]);
    *list = kept;
  }
}

CControlSurfaceSelection::CCSPointIndex CControlSurfaceSelection::getActivePoint() const { return surface->activePoint; }

// Only writes the selection params and doesn't touch activePoint, which updateActivePoint sets.
// Params count from one with 0 for none, so point 4 is written as 5.
void CControlSurfaceSelection::requestActivePoint(CCSPointIndex const& p) {
  int const layerCount = surface->getLayerCount();
  CCSPointIndex const active = surface->activePoint;
  CUIParam* oldParam = active.layer >= 0 && active.layer < layerCount
                           ? surface->getLayer(active.layer).param(CControlSurfaceStructs::RoleSelection)
                           : nullptr;
  CUIParam* newParam =
      p.layer >= 0 && p.layer < layerCount ? surface->getLayer(p.layer).param(CControlSurfaceStructs::RoleSelection) : nullptr;
  // The old param is reset only when the new one has a different bridge. With a shared bridge the
  // new value replaces the old directly, without a passing "none" in between.
  if (oldParam && oldParam->getBridge() && oldParam->getBridge() != (newParam ? newParam->getBridge() : nullptr))
    oldParam->setRealValue(0, CSubDouble(0.0));
  if (newParam)
    newParam->setRealValue(0, CSubDouble(double(p.point + 1)));
}

void CControlSurfaceSelection::setNextActivePoint(CCSPointIndex const& p) { surface->nextActivePoint = p; }

void CControlSurfaceSelection::actualizeNextActivePoint() {
  if (surface->nextActivePoint.isDefined()) {
    // The pending index is passed by reference, so clearNext must be false: clearing it inside the
    // call would wipe the argument before it is read. The read-outs come afterwards because they
    // use the new active point.
    echoAndDropError(updateActivePoint(surface->nextActivePoint, false));
    echoAndDropError(surface->updateExportedReadouts());
    echoAndDropError(surface->updateCurrentGraphPointAttr(false));
  }
  surface->nextActivePoint = surface->undefinedIndex;
}

long CControlSurfaceSelection::updateActivePoint(CCSPointIndex const& p, bool clearNext) {
  if (clearNext)
    surface->nextActivePoint = surface->undefinedIndex;
  // In simple XY mode there is no active point to maintain; the pending one has still been dropped
  // if that was asked for.
  if (surface->isSimpleXYParamMode)
    return 0;
  CCSPointIndex const before = surface->activePoint;
  if (surface->checkPointIndex(p)) {
    surface->activePoint = p;
    if (long err = surface->setAttribute(CString("curpos-band-sel"), p.point, true))
      return QEL_PASS_ERROR(err, surface->getFullName());
    selectPoint(p, false);
  } else {
    // An invalid index clears the active point and publishes -1, so listeners don't keep a band
    // that no longer exists.
    surface->activePoint = surface->undefinedIndex;
    if (long err = surface->setAttribute(CString("curpos-band-sel"), -1, true))
      return QEL_PASS_ERROR(err, surface->getFullName());
  }
  // A report is requested only for a real change; repeating the same point stays quiet.
  if (surface->activePoint != before)
    if (CViewArea* area = surface->getViewArea())
      area->requestReport();
  return 0;
}

long CControlSurfaceSelection::selectNextActivePoint(int step) {
  if (surface->getLayerCount() == 0)
    return 0;
  if (!surface->activePoint.isDefined()) {
    selectPointAndMakeActive(CCSPointIndex(surface->activeLayer, 0));
    return 0;
  }
  CMap<long long, CCSPointIndex> ordered;
  for (int i = 0; i < surface->drawPoints.getCount(); ++i) {
    // Orders points by the whole part of x, times 1000 to leave room for ties. Points at 40.2 and
    // 40.7 get keys 40000 and 40001 in drawing order; without the increment the second would
    // replace the first.
    long long key = (long long)surface->drawPoints[i].position.x * 1000;
    while (ordered.findNode(key))
      ++key;
    ordered[key] = surface->drawPoints[i].index;
  }
  CIndexList list;
  for (auto it = ordered.begin(); it != ordered.end(); ++it)
    list.add(it.value());
  CCSPointIndex candidate = surface->activePoint;
  if (!list.isEmpty()) {
    int const i = list.find(surface->activePoint);
    int next = i + step;
    // Stepping past either end goes to the opposite end and not by remainder: with 5 entries,
    // index 4 and step 2 leads to 0.
    if (next < 0)
      next = list.getCount() - 1;
    else if (next >= list.getCount())
      next = 0;
    candidate = list[next];
    if (!surface->checkPointIndex(candidate))
      candidate.point = step > 0 ? 0 : surface->getLayer(surface->activeLayer).pointCount - 1;
  }
  selectPointAndMakeActive(candidate);
  return 0;
}

void CControlSurfaceSelection::rememberStateBeforeSweep() {
  surface->activePointBeforeSweep = surface->activePoint;
  pointsBeforeSweep = selectedPoints;
}

void CControlSurfaceSelection::restoreStateBeforeSweep() {
  selectedPoints = pointsBeforeSweep;
  pointsBeforeSweep.clear();
  // The active point is restored as a request through the selection param, while the selected
  // points are put back directly.
  requestActivePoint(surface->activePointBeforeSweep);
}

// An empty selection restricts nothing. Otherwise the element must be a selected point on a layer
// that uses this param for XY or Y; a param found on no layer gives false.
bool CControlSurfaceSelection::canScalePoint(CUIParam* param, int element) const {
  if (selectedPoints.isEmpty())
    return true;
  for (int l = 0; l < surface->getLayerCount(); ++l) {
    auto const& record = surface->getLayer(l);
    if (record.param(CControlSurfaceStructs::RoleXY) != param && record.param(CControlSurfaceStructs::RoleY) != param)
      continue;
    if (selectedPoints.find(CCSPointIndex(l, element)) >= 0)
      return true;
  }
  return false;
}

} // namespace qel
