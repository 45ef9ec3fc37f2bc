#pragma once
// The selection of one selection context of a control surface (one per channel group and bridge
// of the active layer): the selected points in the order of selection, the two end points of the
// segment picked last, the points chosen by a direct click (they carry over to another context),
// and the selections saved at a press and around a sweep. The active point is not kept here: it
// is asked for through the layers' "ui-param-sel" UI parameters (point number + 1, 0 for none)
// and taken over when the value comes back, so every view of the same parameter agrees.
//
// Invalid point indices are skipped, never errors. Owned by its surface, which outlives it.
//
// User-interface thread only.

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CControlSurfaceSelection {
public:
  using CCSPointIndex = CControlSurfaceStructs::CCSPointIndex;
  using CIndexList = CInitArray<CCSPointIndex, 32>;

  long setControlSurface(CControlSurfaceBase* owner);
  CCSPointIndex getSelectedPoint(int i, bool clicked) const;
  int getSelectedPointCount(bool clicked) const;
  CIndexList& getSelectedPoints(bool clicked) { return clicked ? clickedPoints : selectedPoints; }
  void selectPoint(CCSPointIndex const& p, bool clicked);
  void selectPointAndMakeActive(CCSPointIndex const& p);
  long selectPointAt(double x, double y, bool toggle, bool editableOnly);
  void clearSelectedPoint(CCSPointIndex const& p);
  void clearSelectedPoints(bool requestUndefined);
  void clearSelectedSegment();
  bool hasSelectedPointsAt(double x, double y) const;
  bool isSelected(CCSPointIndex const& p) const { return selectedPoints.find(p) >= 0; }
  void validateSelectedPoints();
  CCSPointIndex getActivePoint() const;
  void requestActivePoint(CCSPointIndex const& p);
  void setNextActivePoint(CCSPointIndex const& p);
  void actualizeNextActivePoint();
  long updateActivePoint(CCSPointIndex const& p, bool clearNext);
  long selectNextActivePoint(int step);
  void rememberStateBeforeSweep();
  void restoreStateBeforeSweep();
  bool canScalePoint(CUIParam* param, int element) const;

  // Fields, in this order.
  CIndexList selectedPoints;
  CIndexList segmentPoints;
  CIndexList clickedPoints;
  CIndexList pointsBeforePress;
  CIndexList pointsBeforeSweep;
  int32_t selectedSegment = -1;
  CControlSurfaceBase* surface = nullptr;
};

} // namespace qel
