// Freeform drawing: a simple-xy layer becomes a dense row of points that the pointer draws over,
// and a sparse one again when the mode ends.

#include <algorithm>

#include "Audio/CAudioSpline.h"
#include "Core/CErrorCode.h"
#include "UI/CExpressionSystem.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

long CControlSurfaceBase::setFreeformDrawingMode(int layer, bool on) {
  if (!validLayer(layer))
    return 0;
  CCSLayerStruct& record = layers[layer];
  if (record.isFreeformDrawing == on)
    return 0;
  CUIParam* xy = record.param(RoleXY);
  CUIParam* flag = record.param(RoleFreeformDrawing);
  // A layer without its point list has nothing to resample: the mode alone follows.
  record.isFreeformDrawing = on;
  if (CViewArea* area = getViewArea())
    if (CExpressionSystem* system = area->getSystem())
      system->updateObject(area);
  if (selection)
    selection->clearSelectedPoints(true);
  if (xy)
    groupUndo.registerParamChange(xy);
  if (flag) {
    groupUndo.registerParamChange(flag);
    flag->setRealValue(0, CSubDouble(on ? 1.0 : 0.0));
  }
  int n = 0, maximum = 0;
  if (long err = getPointCount(layer, n, maximum, -1))
    return QEL_PASS_ERROR(err, getFullName());
  if (xy) {
    CArray<double, 32> xs, ys;
    for (int i = 0; i < n; ++i) {
      CSubDouble const a = xy->getAutomationValue(i);
      xs.add(a[0]);
      ys.add(a[1]);
    }
    CArray<CSubDouble, 32> points;
    if (on) {
      // Fewer than two points would leave the spacing 1 / (N - 1) undefined.
      int const N = std::max(2, record.freeformDrawingPointCount);
      CAudioSpline spline;
      spline.init(N, 0.5, false);
      CArray<double, 32> out;
      out.setItemCount(N);
      spline.buildSpline(n > 0 ? &xs[0] : nullptr, n > 0 ? &ys[0] : nullptr, n, &out[0], N, 0.0, 1);
      for (int i = 0; i < N; ++i) {
        CSubDouble p;
        p[0] = double(i) / double(N - 1);
        p[1] = out[i];
        points.add(p);
      }
    } else {
      double const threshold = record.freeformDrawingDistanceThreshold;
      CInitArray<CPoint, 32> list;
      for (int i = 0; i < n; ++i)
        list.add(CPoint{xs[i], ys[i]});
      int i = 0;
      while (list.getCount() > i + 2) {
        double const d = getDistancePointToLine(list[i + 1], list[i], list[i + 2]);
        // A point whose neighbours coincide has no distance (not a number) and stays.
        if (d < threshold)
          list.erase(i + 1);
        else
          ++i;
      }
      for (int k = 0; k < list.getCount(); ++k) {
        CSubDouble p;
        p[0] = list[k].x;
        p[1] = list[k].y;
        points.add(p);
      }
    }
    if (points.getCount() > 0)
      xy->setAutomationValues(0, points.getCount(), &points[0], true);
  }
  groupUndo.submit(CString("Freeform drawing mode toggle"));
  return 0;
}

} // namespace qel
