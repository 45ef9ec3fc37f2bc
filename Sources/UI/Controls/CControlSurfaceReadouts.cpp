// What the pointer or the point in focus stands for, published as attributes of the surface, and
// the conversions between normalised visual positions and automation values.

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "Audio/Converters/CAudioParamConverterNumeric.h"
#include "Core/CErrorCode.h"
#include "Core/CNumeric.h"
#include "Other/CColor.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CValueConverter.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

namespace {

// A null param and one without a bridge both give false, so this answers "bridged and switched
// off" and not "usable"; callers with an unbridged param must test that themselves.
bool isBridgedInactive(CUIParam* param) { return param && param->getBridge() && !param->checkActiveState(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

bool CControlSurfaceBase::resolveConversion(bool isY, int layer, CMinMax*& range, CUIParam*& param, int& component) {
  // The outputs are reset before the layer test, so a bad layer leaves null pointers behind. A
  // false result can still leave one of the two pointers set, so use them only after true.
  range = nullptr;
  param = nullptr;
  component = 0;
  if (!validLayer(layer))
    return false;
  CCSLayerStruct& record = layers[layer];
  range = isY ? record.minMaxY.get() : record.minMaxX.get();
  // An XY param takes precedence over separate axis params. It serves both axes, with x in
  // component 0 and y in component 1, while a separate param uses component 0.
  if (CUIParam* xy = record.param(RoleXY)) {
    param = xy;
    component = isY ? 1 : 0;
  } else {
    param = record.param(isY ? RoleY : RoleX);
  }
  return range && param;
}

// Goes through the real value: the position is read against the layer's visible range, then the
// result is expressed within the param's own display limits. With linear mapping, a visible range
// of -10..10 and param limits of -20..20, position 0.75 is real 5 and becomes automation 0.625. If
// the range or param is missing, the position passes through unchanged.
double CControlSurfaceBase::convertNormVisualPosToAutomation(double position, bool isY, int layer) {
  if (isSimpleXYParamMode && isSimpleXYIgnoreMinMax)
    return position;
  CMinMax* range = nullptr;
  CUIParam* param = nullptr;
  int component = 0;
  if (!resolveConversion(isY, layer, range, param, component))
    return position;
  double const lo = param->getDisplayValue(0.0, component);
  double const hi = param->getDisplayValue(1.0, component);
  double const real = CValueConverter::convertAutomationToReal(position, range->min, range->max, range->isLog, range->scalePower);
  // The range's scale power belongs to the visual side only, so the param side uses 1.0. Both
  // sides share the range's log flag.
  return CValueConverter::convertRealToAutomation(real, lo, hi, range->isLog, 1.0);
}

// Inverse of convertNormVisualPosToAutomation, with the same two steps in reverse order. A change
// to the limits, log flag or scale power in one must be mirrored in the other, or a value no
// longer returns to the position it came from.
double CControlSurfaceBase::convertAutomationToNormVisualPos(double value, bool isY, int layer) {
  if (isSimpleXYParamMode && isSimpleXYIgnoreMinMax)
    return value;
  CMinMax* range = nullptr;
  CUIParam* param = nullptr;
  int component = 0;
  if (!resolveConversion(isY, layer, range, param, component))
    return value;
  double const lo = param->getDisplayValue(0.0, component);
  double const hi = param->getDisplayValue(1.0, component);
  double const real = CValueConverter::convertAutomationToReal(value, lo, hi, range->isLog, 1.0);
  return CValueConverter::convertRealToAutomation(real, range->min, range->max, range->isLog, range->scalePower);
}

// Subtracts the window origin and then the view's origin from the device position. A missing
// window or area counts as offset 0, and without a HID the result is (-1, -1).
CPoint CControlSurfaceBase::getPointerInView() const {
  CHIDInfo* hid = getHIDInfo();
  if (!hid)
    return CPoint{-1.0, -1.0};
  CObject* window = getWindowObject();
  double const originX = window ? window->getDoubleAttribute(CString("actual-x")) : 0.0;
  double const originY = window ? window->getDoubleAttribute(CString("actual-y")) : 0.0;
  CViewArea const* area = getViewArea();
  double const left = area ? area->TotalRect.x : 0.0;
  double const top = area ? area->TotalRect.y : 0.0;
  return CPoint{hid->position.x - originX - left, hid->position.y - originY - top};
}

// ---------------------------------------------------------------------------------------------
// Read-outs

long CControlSurfaceBase::updateExportedReadouts() {
  // A span is the pixel distance between the first and last pixel, so a width of 101 gives 100.
  // The floor of 1.1 leaves at least 0.1 and keeps the later divisions away from zero for tiny or
  // empty areas.
  double spanX = std::fmax(1.1, actualArea.width) - 1.0;
  double spanY = std::fmax(1.1, actualArea.height) - 1.0;
  if (!(isExportX || isExportY || isExportBW || isExportDyn) || layers.isEmpty()) {
    clearClipRegion(crosshairRegionH);
    clearClipRegion(crosshairRegionV);
    return 0;
  }
  double const sx = getDrawSizeX();
  double const sy = getDrawSizeY();
  // Both crosshair lines start one pixel outside the view. Only the X and Y blocks below move them
  // in, so an axis that isn't exported, or a pointer outside, leaves its line out of sight.
  CRectangle horizontal{0.0, -1.0, sx, 1.0};
  CRectangle vertical{-1.0, 0.0, 1.0, sy};

  CPoint c = getPointerInView();
  if (dragSegment < 0 && hoveredSegment >= 0 && hoveredSegment < segments.getCount()) {
    // The foot starts at the pointer because getPositionOnSegment writes it only when the
    // projection falls strictly between the segment's ends.
    CPoint foot = c;
    getPositionOnSegment(c.x, c.y, segments[hoveredSegment], foot);
    c = foot;
  } else if (dragSegment >= 0) {
    CPoint dragged;
    if (getDragElementCoords(dragged)) {
      c = dragged;
      // getDragElementCoords scales by the full height, so the span must be the full height too
      // for the division below to recover the same value. With height 201 and value 0.25, the
      // offset is 150.75 and 1 - 150.75 / 201 gives 0.25 again.
      spanY += 1.0;
    }
  }

  // A hovered point wins. The active point stands in only during a drag that isn't drawing a
  // selection area; otherwise nothing is shown and the read-outs follow the pointer.
  CCSPointIndex shown;
  CCSPointIndex const active = selection ? selection->getActivePoint() : undefinedIndex;
  if (hoveredPoint.isDefined())
    shown = hoveredPoint;
  else if (active.isDefined() && dragInfo.isActive && !isSelectingArea)
    shown = active;
  // An index that no longer resolves is treated as no point, so the layer choice below falls back
  // to the active layer and the hover param receives 0.
  CCSPointStruct* s = getPointStruct(shown);
  if (!s)
    shown = undefinedIndex;
  int const L = shown.isDefined() ? shown.layer : activeLayer;
  if (!validLayer(L))
    return 0;
  CCSLayerStruct& record = layers[L];
  bool const outside = getIsMouseOutside();

  // Both helpers return the error already passed on, so callers just return it. Attributes written
  // before a failure keep their new values.
  auto setText = [this](char const* name, CString const& value) -> long {
    if (long err = setAttribute(CString(name), value, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  };
  auto setNumber = [this](char const* name, double value) -> long {
    if (long err = setAttribute(CString(name), value, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  };

  if (!outside) {
    CMinMax* rangeX = record.minMaxX.get();
    CMinMax* rangeY = record.minMaxY.get();
    CMinMax* rangeYAlt = record.minMaxYAlt.get();
    bool inactive = false;
    // The first source that applies decides alone: a bridged XY param, then a bridged X param,
    // then the X range.
    if (isExportX) {
      if (record.param(RoleXY) && record.param(RoleXY)->getBridge())
        inactive = isBridgedInactive(record.param(RoleXY));
      else if (record.param(RoleX) && record.param(RoleX)->getBridge())
        inactive = isBridgedInactive(record.param(RoleX));
      else if (rangeX)
        inactive = !rangeX->isActive();
    }
    // Runs only while nothing is inactive yet, which is why the plain assignment at its end can't
    // erase an inactive result from X.
    if (isExportY && !inactive) {
      bool yInactive = false;
      if (record.param(RoleXY) && record.param(RoleXY)->getBridge())
        yInactive = isBridgedInactive(record.param(RoleXY));
      else if (record.param(RoleY) && !record.param(RoleY)->getBridge())
        yInactive = !record.param(RoleY)->checkActiveState();
      else if (rangeY)
        yInactive = !rangeY->isActive();
      if (rangeYAlt && !rangeYAlt->isActive())
        yInactive = true;
      inactive = yInactive;
    }
    // Bandwidth can be inactive only when a point is shown, since its read-out comes from the
    // point and not from the pointer.
    if (isExportBW && !inactive && s && record.param(RoleBandwidth) && !record.param(RoleBandwidth)->checkActiveState())
      inactive = true;
    // An inactive source is a normal outcome, so this returns 0. The text attributes, the
    // alignment and the hover param keep their earlier values; only the hide flags and the
    // crosshair change.
    if (inactive) {
      for (char const* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
        if (long err = setNumber(name, 1.0))
          return err;
      clearClipRegion(crosshairRegionH);
      clearClipRegion(crosshairRegionV);
      return 0;
    }
  }

  CArray<double, 4> yValues;
  if (isExportX && !outside) {
    // A shown point supplies its exact x; otherwise the pointer is normalised and clamped. With
    // the area at 10, a span of 100 and the pointer at 60, xn is 0.5 and the line goes back to 60.
    double const xn = s ? s->x : clampUnit((c.x - actualArea.x) / spanX);
    vertical.x = actualArea.x + spanX * xn;
    // Without an X range the value stays 1.0 and the text empty, while the note conversion still
    // runs on that 1.0.
    double v = 1.0;
    CString text;
    if (CMinMax* range = record.minMaxX.get()) {
      v = range->getValueAtNormalizedPos(xn);
      CUIParam* param = record.param(RoleXY) ? record.param(RoleXY) : record.param(RoleX);
      if (CParamBridge* bridge = param ? param->getBridge() : nullptr)
        text = bridge->convertRealToStringValue(v, 0, 0);
      else
        text = CAudioParamConverterFreq::convertRealToStringS(v, 0);
    }
    CString note;
    int cents = 0;
    CValueConverter::convertFreqToNote(v, note, cents);
    if (long err = setText("curpos-x", text))
      return err;
    if (long err = setText("curpos-note", note))
      return err;
    if (long err = setText("curpos-detune", CString::itos(cents)))
      return err;
  }
  if (active.isDefined() && active.point >= 0)
    if (long err = setNumber("curpos-x-norm", record.getPoint(active.point).x))
      return err;

  if (isExportY && !outside) {
    // Pixels grow downwards and values upwards, hence the 1 minus. With the area's top at 0 and a
    // span of 100, pointer y 25 gives 0.75, and the next line turns that back into 25.
    double const yn = s ? s->y : clampUnit(1.0 - (c.y - actualArea.y) / spanY);
    // For image kind 3 the line sits 15 scaled units above the bottom of the area, whatever the
    // point's y; the text still uses that y.
    horizontal.y = s && s->imageKind == 3 ? spanY + actualArea.y - 15.0 * applyScale(1.0) : (1.0 - yn) * spanY + actualArea.y;
    yValues.add(yn);
    // The bridges take an automation value, so the visual position is converted first. The plain
    // range further down takes the visual position directly.
    double const a = convertNormVisualPosToAutomation(yn, true, L);
    CString text;
    CUIParam* xy = record.param(RoleXY);
    CUIParam* yParam = record.param(RoleY);
    if (xy && xy->getBridge())
      text = xy->getBridge()->convertAutomationToStringValue(a, 1, 0);
    else if (yParam && yParam->getBridge())
      text = yParam->getBridge()->convertAutomationToStringValue(a, 0, 0);
    else if (CMinMax* range = record.minMaxY.get())
      text = CString::ftos(range->getValueAtNormalizedPos(yn), 1);
    CString alt;
    CView* altView = scrollerBaseViewYAlt.get();
    if (CMinMax* range = record.minMaxYAlt.get()) {
      if (altView) {
        double py = s ? (1.0 - s->y) * spanY + actualArea.y : c.y;
        // Shifts the pixel by the difference between the two draw origins, so it is measured from
        // the top of the alternative view. With y 40 and origins 100 and 90 it becomes 50; a view
        // 201 high then gives 1 - 50 / 200 = 0.75.
        py += getDrawOriginY() - altView->getDrawOriginY();
        double const h = altView->getDrawSizeY() - 1.0;
        double const yn2 = std::fabs(h) <= DBL_EPSILON ? 0.0 : clampUnit(1.0 - py / h);
        alt = CString::ftos(range->getValueAtNormalizedPos(yn2), 1);
      }
    }
    CHIDInfo* hid = getHIDInfo();
    // Holding Ctrl reveals the Y text even when gain display is off. Hidden text is also published
    // as empty, so neither the text nor its opacity keeps an old reading.
    bool const show = isGainShown || (hid && hid->isCtrl);
    if (long err = setText("curpos-y", show ? text : CString()))
      return err;
    if (long err = setNumber("curpos-y-opacity", show && !text.isEmpty() ? 1.0 : 0.0))
      return err;
    if (long err = setText("curpos-y-alt", alt))
      return err;
  }

  if (isExportBW && !outside) {
    CUIParam* param = record.param(RoleBandwidth);
    CString text;
    // The value exists only on a point, so with the pointer on empty space the text is empty and
    // the opacity goes to 0.
    if (s && param && param->getBridge())
      text = param->getBridge()->convertAutomationToStringValue(s->bandwidth, 0, 0);
    if (long err = setText("curpos-bw", text))
      return err;
    if (long err = setNumber("curpos-bw-opacity", text.isEmpty() ? 0.0 : 1.0))
      return err;
  }
  if (isExportDyn && !outside) {
    CUIParam* param = record.param(RoleDynamics);
    CString text;
    if (s && param && param->getBridge())
      text = param->getBridge()->convertAutomationToStringValue(s->dynamics, 0, 0);
    if (long err = setText("curpos-dyn", text))
      return err;
    if (long err = setNumber("curpos-dyn-opacity", text.isEmpty() ? 0.0 : 1.0))
      return err;
  }

  // The read-out panel keeps clear of the shown point: within 30 pixels of an edge it flips.
  CRectangle const clip = getClipArea();
  // The gap between the limits stops the panel from flickering. For a clip area from 0 to 200 the
  // limits are 30 and 170: a bottom panel moves up once the point passes 170, and returns only
  // when it rises above 30.
  double const bottomLimit = clip.y - 30.0 + clip.height;
  double const topLimit = clip.y + 30.0;
  bool const wasBottom = getStringAttribute(CString("curpos-alignment")) == "bottom";
  bool bottom = wasBottom;
  bool flipped = false;
  // The list has one entry when Y was exported with the pointer inside and is otherwise empty, in
  // which case the alignment stays as it is.
  for (int i = 0; i < yValues.getCount(); ++i) {
    double const py = getDrawOriginY() + (1.0 - yValues[i]) * getDrawSizeY();
    if (bottom && py > bottomLimit) {
      bottom = false;
      flipped = true;
    } else if (!bottom && py < topLimit) {
      bottom = true;
      flipped = true;
    }
  }
  if (flipped)
    if (long err = setText("curpos-alignment", CString(bottom ? "bottom" : "top")))
      return err;

  if (long err = setNumber("curpos-hide-labels", outside ? 1.0 : 0.0))
    return err;
  if (long err = setNumber("curpos-hide-spectrum", outside ? 1.0 : 0.0))
    return err;

  // Stays false for an undefined active point, a bad layer or a point beyond the layer's current
  // count; both value panels are then hidden.
  bool counts = false;
  if (active.isDefined() && validLayer(active.layer)) {
    int count = 0, maximum = 0;
    if (long err = getPointCount(active.layer, count, maximum, -1))
      return QEL_PASS_ERROR(err, getFullName());
    counts = active.point < count;
  }
  // At most one of the two value panels is visible: this one when the active point lies on the
  // active layer, the next one when it lies on another layer.
  if (long err = setNumber("curpos-hide-values", counts && active.layer == activeLayer ? 0.0 : 1.0))
    return err;
  if (long err = setNumber("curpos-hide-td-values", counts && active.layer != activeLayer ? 0.0 : 1.0))
    return err;

  if (counts) {
    for (int i = 0; i < drawPoints.getCount(); ++i) {
      CCSDrawPoint const& d = drawPoints[i];
      if (d.index != active)
        continue;
      // Band colours come with the drawing; the palette colour is what a model alone knows.
      CColor const* color = colors ? colors->findColor(d.colorName) : nullptr;
      if (color) {
        int r = 0, g = 0, b = 0;
        color->getRGB(r, g, b, 255);
        char text[16];
        // The masks limit each channel to two hex digits, so the text needs 8 bytes with its
        // terminator and fits the buffer. Red 255, green 128, blue 0 gives #ff8000.
        std::snprintf(text, sizeof text, "#%02x%02x%02x", r & 0xff, g & 0xff, b & 0xff);
        if (long err = setText("curpos-active-color", CString(text)))
          return err;
      }
      break;
    }
  }

  // The hover param counts points from one, because 0 means none: point 4 is sent as 5.
  if (CUIParam* hover = record.param(RoleHover))
    hover->setRealValue(0, CSubDouble(shown.isDefined() ? double(shown.point + 1) : 0.0));

  changeClipRegion(crosshairRegionH, horizontal);
  changeClipRegion(crosshairRegionV, vertical);
  return 0;
}

long CControlSurfaceBase::updateExportedDBDelta() {
  // The spectrum views that would answer belong to a container this editor never creates.
  if (!spectrumContainer.get())
    return 0;
  if (long err = setAttribute(CString("curpos-db-delta-opacity"), 0.0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The hovered point goes before the active one. The attribute becomes -1 when the index is
// invalid, the layer has no filter mode param, or the mode rounds to 0 or less; force waives only
// that last condition.
long CControlSurfaceBase::updateCurrentGraphPointAttr(bool force) {
  CCSPointIndex p = hoveredPoint;
  if (!p.isDefined() && selection)
    p = selection->getActivePoint();
  int value = -1;
  if (checkPointIndex(p)) {
    if (CUIParam* mode = layers[p.layer].param(RoleFilterMode)) {
      int const f = roundHalfAwayToInt32(mode->getRealValue(p.point)[0]);
      if (f > 0 || force)
        value = p.point;
    }
  }
  if (long err = setAttribute(CString("current-graph-point"), value, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The selection's methods use the surface without a null check, so it is bound here before anyone
// can receive the object.
CControlSurfaceSelection* CControlSurfaceBase::makeSelection() {
  auto* made = new CControlSurfaceSelection;
  made->setControlSurface(this);
  return made;
}

long CControlSurfaceBase::updateSelectionContext() {
  // The test for an existing selection lets the very first call through even when both contexts
  // are already equal, so that a selection gets created.
  if (selection && selectionContext == nextSelectionContext)
    return 0;
  // Each context gets its selection on first use and keeps it while another context is current, so
  // going back restores its points.
  CPtrKeeper<CControlSurfaceSelection*>& stored = selections[nextSelectionContext];
  if (!stored.Ptr)
    stored = makeSelection();
  CControlSurfaceSelection* old = selection;
  selectionContext = nextSelectionContext;
  selection = stored.Ptr;
  if (old && old != selection) {
    for (int l = 0; l < layers.getCount(); ++l) {
      CUIParam* sel = layers[l].param(RoleSelection);
      CParamBridge* bridge = sel ? sel->getBridge() : nullptr;
      // Layers with an active, single-group selection param carry their selection across contexts.
      // Their points in the new context are dropped and replaced with the ones clicked in the old
      // context; other layers keep what the new context had stored.
      if (!sel || !sel->checkActiveState() || !bridge || !bridge->isSingleGroup())
        continue;
      CControlSurfaceSelection::CIndexList kept;
      for (int i = 0; i < selection->selectedPoints.getCount(); ++i)
        if (selection->selectedPoints[i].layer != l)
          kept.add(selection->selectedPoints[i]);
      selection->selectedPoints = kept;
      for (int i = 0; i < old->clickedPoints.getCount(); ++i)
        if (old->clickedPoints[i].layer == l)
          selection->selectPoint(old->clickedPoints[i], true);
    }
  }
  // Points may have vanished while this selection was stored, so indexes that no longer exist are
  // removed before use.
  selection->validateSelectedPoints();
  return 0;
}

// Looks in the active layer only. An invalid layer or point gives 0.0, which callers can't tell
// from a point at the left edge.
double CControlSurfaceBase::getPointSpectrumPos(int point) {
  if (!validLayer(activeLayer))
    return 0.0;
  CCSLayerStruct& record = layers[activeLayer];
  if (point < 0 || point >= record.points.getCount())
    return 0.0;
  return clampUnit(record.points[point].x);
}

} // namespace qel
