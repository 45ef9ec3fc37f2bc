// The control surface's drawing: pixel records per layout or data change, a draw queue per frame,
// and the replay of that queue into sectors.

#include "UI/Controls/CControlSurfaceVisual.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CErrorCode.h"
#include "Core/CNumeric.h"
#include "Other/CBrush.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurfaceSelection.h"
#include "UI/Controls/CRuler.h"

namespace qel {

namespace {

// Turns the layers' points into pixels in three stages, each feeding the next. A layout or data
// change makes updateControlSurface rebuild drawPoints, segments and the slider strips inside
// actualArea. Once per frame prepareDraw brings pending state up to date and turns those records
// into an ordered queue of images, rectangles and lines. draw then replays that queue for a sector
// without changing it, so it relies on a prepareDraw that returned true. Queue items and clip
// regions are reused between frames, and items keep plain pointers to colours and brushes, which
// must stay alive until the replay.
constexpr double kEps = DBL_EPSILON;

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int rnd(double v) { return roundHalfAwayToInt32(v); }

CString const kPointNumName("point-num");
CString const kHairlinesName("hairlines");

} // namespace

CObject* CControlSurface::create() { return new CControlSurface; }

// Scales a colour to full brightness, with the luminance weighed in linear light (exponent 2.2)
// and brought back to the gamma scale. A grey of 0.5 has luminance 0.5 and becomes 1, 1, 1. Pure
// blue has about 0.37, so its blue part would reach 2.7 and is clamped to 1.
void CColorizedBandColor::optimizeColor(double& r, double& g, double& b) {
  double const lum = std::pow(0.299 * std::pow(r, 2.2) + 0.587 * std::pow(g, 2.2) + 0.114 * std::pow(b, 2.2), 1.0 / 2.2);
  // Black has no luminance to divide by and stays as it is; written this way round, the test also
  // stops a NaN.
  if (!(lum > 0.0))
    return;
  r = clampUnit(r / lum);
  g = clampUnit(g / lum);
  b = clampUnit(b / lum);
}

CControlSurfaceVisual::CControlSurfaceVisual() = default;

CControlSurfaceVisual::~CControlSurfaceVisual() {
  // The queue goes first because its items can point at colours stored in bandColors.
  drawQueue.clear();
  bandColors.clear();
}

// ---------------------------------------------------------------------------------------------
// Layout

long CControlSurfaceVisual::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CControlSurfaceEvents::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // The order matters: the pixel records are mapped into actualArea, and the hairlines are placed
  // from the slider strips that updateControlSurface has just rebuilt.
  if (long err = updateActualArea())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateControlSurface())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateHairlines())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Shrinks the drawing area in slider mode so that a handle centred on either end of its travel
// still fits. With one horizontal slider, a draw width of 200 and a handle 20 wide, insetX is 10
// and the area runs from 10 with width 180; insetY is dropped, as a single slider has no neighbour
// across its travel.
long CControlSurfaceVisual::updateActualArea() {
  double insetX = 0.0, insetY = 0.0;
  bool useX = false, useY = false;
  if (isSliderModeFlag) {
    for (int l = 0; l < layers.getCount(); ++l) {
      CCSLayerStruct const& record = layers[l];
      // Several sliders in one layer also need room across their travel, because the outermost
      // handles may sit on the area's edge.
      if (record.pointCount > 1) {
        if (record.isVertical)
          useX = true;
        else
          useY = true;
      }
      for (int p = 0; p < record.pointCount; ++p) {
        double w = 0.0, h = 0.0;
        getFirstLayerSize(record.isVertical ? 100 : 200, true, w, h);
        if (w * 0.5 > insetX) {
          insetX = w * 0.5;
          if (!record.isVertical)
            useX = true;
        }
        if (h * 0.5 > insetY) {
          insetY = h * 0.5;
          if (record.isVertical)
            useY = true;
        }
      }
    }
  }
  if (!useX)
    insetX = 0.0;
  if (!useY)
    insetY = 0.0;
  // The lower bound keeps the size positive when the insets exceed the view: a width of 10 with
  // insets of 8 would give -6.
  CRectangle const next{insetX, insetY, std::max(0.001, getDrawSizeX() - 2.0 * insetX),
                        std::max(0.001, getDrawSizeY() - 2.0 * insetY)};
  bool const changed = differs(next.x, actualArea.x) || differs(next.y, actualArea.y) ||
                       differs(next.width, actualArea.width) || differs(next.height, actualArea.height);
  // Stored before the rulers are updated, since updateRulers reads actualArea and not the local
  // value.
  actualArea = next;
  if (changed)
    updateRulers();
  return 0;
}

// Gives the rulers the same pixel range as the points. The end is the last pixel inside the area:
// a start of 10 and a width of 180 give 10 to 189, which matches the width minus 1 used for a
// point's x. Targets that don't resolve to a ruler are skipped.
void CControlSurfaceVisual::updateRulers() {
  for (int i = 0; i < rulers.getCount(); ++i) {
    CRuler* ruler = detail::objectAs<CRuler>(rulers[i].get());
    if (!ruler)
      continue;
    if (ruler->isVertical) {
      ruler->calc.startCoord = actualArea.y;
      ruler->calc.endCoord = actualArea.y - 1.0 + actualArea.height;
    } else {
      ruler->calc.startCoord = actualArea.x;
      ruler->calc.endCoord = actualArea.x - 1.0 + actualArea.width;
    }
    ruler->isExternalRange = true;
    ruler->requestLayoutUpdate();
  }
}

// Keeps one hairline view with two rulers per slider strip, then moves each view to its handle.
// Only the difference in count is created or released, so existing views survive a layout change.
long CControlSurfaceVisual::updateHairlines() {
  if (!isSliderModeFlag)
    return 0;
  double const s = LocalSettings.uiScale;
  int const S = sliderStripCount;
  int const H = hairlineViews.getCount();
  if (S > H) {
    for (int i = H; i < S; ++i) {
      CAttributeMap creation;
      creation[CString("min-max")].assignOptimal(getStringAttribute(CString("min-max")));
      creation[CString("width")] = sliderStrips[i].stripRect.width / s;
      cptr<CView*> made;
      if (long err = createChild<CView>(made, getStringAttribute(CString("hairlines-tag")), kHairlinesName, true, &creation)) {
        // A failed creation may still have handed back a view, which has to be released here
        // because no target has taken it yet.
        if (made.Ptr)
          made->release();
        return QEL_PASS_ERROR(err, getFullName());
      }
      CString const full = made->getFullName();
      hairlineViews.add().bindRequired(this, full, CString(), nullptr, CString());
      rulers.add().bind(this, full + ".ruler1", CString(), nullptr, CString());
      rulers.add().bind(this, full + ".ruler2", CString(), nullptr, CString());
    }
    // New rulers know nothing of the current area yet, and updateActualArea calls this only when
    // the area itself has changed.
    updateRulers();
  } else if (S < H) {
    // Walking from the end keeps the remaining indices valid while entries are erased.
    for (int i = H - 1; i >= S; --i) {
      CTarget<CView*>& target = hairlineViews[i];
      // The name is taken before the target is erased, because the two rulers are found by it;
      // their position in the list is not assumed.
      CString const full = target.getObjectName();
      CString const names[] = {full + ".ruler1", full + ".ruler2"};
      for (CString const& name : names)
        for (int r = rulers.getCount() - 1; r >= 0; --r)
          if (rulers[r].getObjectName() == name) {
            rulers.erase(r);
            break;
          }
      // The view is fetched while its target still exists, and released only after the target has
      // left the list.
      CView* view = target.get();
      hairlineViews.erase(i);
      if (view)
        view->release();
    }
    updateRulers();
  }
  double const ox = getDrawOriginX();
  for (int i = 0; i < S && i < hairlineViews.getCount(); ++i) {
    CView* view = hairlineViews[i].get();
    CViewArea* area = view ? view->getViewArea() : nullptr;
    // The handle position includes the draw origin and the border does not, so ox comes off; half
    // the strip's width then centres the view on the handle.
    if (area)
      area->setOuterBorderLeft(sliderStrips[i].handlePosition.x - 0.5 - ox - sliderStrips[i].stripRect.width * 0.5);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Pixel records

long CControlSurfaceVisual::updateControlSurface() {
  double const ox = getDrawOriginX(), oy = getDrawOriginY();
  double const sx = getDrawSizeX(), sy = getDrawSizeY();
  double const ax = actualArea.x, ay = actualArea.y, aw = actualArea.width, ah = actualArea.height;
  double const s = LocalSettings.uiScale;
  double const bx = ox + ax, by = oy + ay;
  bool const slider = isSliderModeFlag;
  int const oldStripCount = sliderStripCount;
  // The count restarts but the strips stay stored, so each keeps its clip region for reuse. The
  // old count is held back to detect a change at the end.
  sliderStripCount = 0;
  drawPoints.clear();
  segments.clear();

  // Runs backwards because the records are drawn in list order: layer 0 is added last and ends on
  // top.
  for (int l = layers.getCount() - 1; l >= 0; --l) {
    CCSLayerStruct& record = layers[l];
    CColorSwatch* swatch = record.colorSwatch.get();
    if (!swatch)
      swatch = colorSwatch.get();
    // Tested before visibility, so even a hidden layer needs a swatch, either its own or the
    // surface's.
    if (!swatch)
      return QEL_ERROR(0, getFullName(), "@qelstr_CControlSurfaceVisual_updateControlSurface_NoSwatch Unable to locate color swatch");
    if (!record.isVisible)
      continue;
    CUIParam* filterMode = record.param(RoleFilterMode);
    for (int k = 0; k < record.order.getCount(); ++k) {
      int const pi = record.order[k];
      // The order list may name points that are no longer there; those entries are skipped.
      if (pi < 0 || pi >= record.pointCount)
        continue;
      CCSPointStruct const P = record.getPoint(pi);
      lastLayerVertical = record.isVertical ? 1 : 0;
      int const handleBase = record.isVertical ? 100 : 200;
      int image = slider ? handleBase : 10 * P.imageKind;
      double w = 0.0, h = 0.0;
      getFirstLayerSize(image, true, w, h);
      // The image rectangle is made smaller than the image itself, on both sides for a point and
      // only across the travel for a slider handle.
      if (!slider) {
        w *= 0.85;
        h *= 0.85;
      } else if (record.isVertical) {
        w *= 0.65;
      } else {
        h *= 0.65;
      }

      CCSDrawPoint& d = drawPoints.add();
      // Judged on the true position with a small tolerance for rounding, while d.x and d.y below
      // use the clamped one. A point outside the range thus stays at the edge and prepareDraw
      // halves its opacity.
      d.isInRange = P.visualX > -1e-5 && P.visualX < 1.00001 && P.visualY > -1e-5 && P.visualY < 1.00001;
      // The first and last pixel stand for 0 and 1: with a width of 101 and no inset, 0.5 lands on
      // 50. The y axis is turned over, since pixel rows grow downwards.
      d.x = (aw - 1.0) * clampUnit(P.x) + ax;
      d.y = (1.0 - clampUnit(P.y)) * ah + ay;
      if (P.imageKind == 3) {
        d.isAnchor = true;
        if (P.isFixedY)
          d.y = ay + ah - 15.0 * s;
      }
      d.colorName = swatch->getColor(P.colorIndex);
      // A filter mode of zero takes swatch colour 0, and the flag also keeps prepareDraw from
      // replacing it with a spectrum colour.
      if (filterMode && std::fabs(filterMode->getRealValue(pi)[0]) <= kEps) {
        d.colorName = swatch->getColor(0);
        d.isFilterOff = true;
      }
      // Rounding to tenths first keeps tiny numeric noise from flipping the choice of the
      // half-pixel image below.
      double const xr = rnd(d.x * 10.0) * 0.1;
      double const yr = rnd(d.y * 10.0) * 0.1;
      d.position = CPointInt{rnd(ox + xr), rnd(oy + yr)};
      if (!slider) {
        double const dx = d.position.x - xr - ox;
        // Chooses between a whole-pixel image and one shifted by half a pixel. With ox 0, an x of
        // 10.6 rounds to 11, is off by 0.4 and becomes pixel 10 with image + 1; 10.3 rounds to 10
        // and also takes image + 1; 10.2 stays at 10 unshifted. The y axis adds 2 in the same way,
        // so a point uses four images.
        if (dx > 0.25) {
          d.position.x -= 1;
          image += 1;
        } else if (dx < -0.25) {
          image += 1;
        }
        double const dy = d.position.y - yr - oy;
        if (dy > 0.25) {
          d.position.y -= 1;
          image += 2;
        } else if (dy < -0.25) {
          image += 2;
        }
      }
      d.imageIndex = image;

      if (slider && record.isEditable) {
        CSliderStrip& strip = addSliderStrip();
        strip.stripPoint = CCSPointIndex(l, pi);
        strip.handlePosition = d.position;
        double w2 = 0.0, h2 = 0.0, w4 = 0.0, h4 = 0.0;
        getFirstLayerSize(handleBase + 2, true, w2, h2);
        getFirstLayerSize(handleBase + 4, true, w4, h4);
        CRectangle clipRect;
        if (!record.isVertical) {
          strip.stripRect = CRectangle{ax, yr - h2 * 0.5, aw, h2};
          strip.endPosition = CPointInt{rnd(ox + ax + aw), d.position.y};
          strip.startPosition = CPointInt{rnd(ox + ax), d.position.y};
          // The middle part is clipped to start and end at the centres of the two end images. With
          // ax 5, aw 200 and both images 10 wide, it runs from 10 with width 190.
          clipRect = CRectangle{ax + w2 * 0.5, 0.0, aw - (w2 + w4) * 0.5, sy};
        } else {
          strip.stripRect = CRectangle{xr - w2 * 0.5, ay, w2, ah};
          strip.endPosition = CPointInt{d.position.x, rnd(oy + ay + ah)};
          strip.startPosition = CPointInt{d.position.x, rnd(oy + ay)};
          clipRect = CRectangle{0.0, ay + h2 * 0.5, sx, ah - (h2 + h4) * 0.5};
        }
        // Region 0 means that the strip has none yet. One is added once and afterwards only
        // changed, so repeated updates don't pile up regions.
        if (strip.clipRegion == 0)
          strip.clipRegion = addClipRegion();
        changeClipRegion(strip.clipRegion, clipRect);
        strip.imageBase = handleBase;
      }

      d.index = CCSPointIndex(l, pi);
      d.imageRect = CRectangle{xr - w * 0.5, yr - h * 0.5, w, h};

      if (record.isDragSegments && k + 1 < record.order.getCount()) {
        int const qi = record.order[k + 1];
        if (qi >= 0 && qi < record.pointCount) {
          CCSPointStruct const& Q = record.getPoint(qi);
          CCSSegmentStruct& segment = segments.add();
          segment.color = colors ? colors->getColor(record.isEditable ? 2 : 3) : nullptr;
          segment.from = CCSPointIndex(l, pi);
          segment.to = CCSPointIndex(l, qi);
          // Unlike the handles, the line uses the unclamped values, so it keeps its true slope
          // when an end lies outside the range. Its coordinates include the draw origin.
          segment.line[0] = CPoint{P.x * (aw - 1.0) + bx, (1.0 - P.y) * ah + by};
          segment.line[1] = CPoint{Q.x * (aw - 1.0) + bx, (1.0 - Q.y) * ah + by};
        }
      }
    }
  }

  if (maxPointNumberShown > 0) {
    // Views are only ever added here. When there are fewer points, the surplus views get an empty
    // label and are hidden in the loop below.
    while (pointNumberViews.getCount() < drawPoints.getCount()) {
      cptr<CView*> made;
      if (long err = createChild<CView>(made, getStringAttribute(CString("point-num-tag")), kPointNumName, true, nullptr)) {
        if (made.Ptr)
          made->release();
        return QEL_PASS_ERROR(err, getFullName());
      }
      pointNumberViews.add().bindRequired(this, made->getFullName(), CString(), nullptr, CString());
    }
    for (int i = 0; i < pointNumberViews.getCount(); ++i) {
      CView* view = pointNumberViews[i].get();
      if (!view)
        continue;
      CString const label = i < drawPoints.getCount() ? getPointNumber(drawPoints[i].index) : CString();
      // Past this test the label is not empty, which also means that i is a valid index into
      // drawPoints.
      if (label.isEmpty()) {
        if (long err = view->setAttribute(CString("is-hidden"), 1, true))
          return QEL_PASS_ERROR(err, getFullName());
        continue;
      }
      if (long err = view->setAttribute(CString("title"), label, true))
        return QEL_PASS_ERROR(err, getFullName());
      if (long err = view->setAttribute(CString("is-hidden"), 0, true))
        return QEL_PASS_ERROR(err, getFullName());
      if (CViewArea* area = view->getViewArea()) {
        area->setOuterBorderLeft(drawPoints[i].x - 10.0 * s);
        area->setOuterBorderTop(drawPoints[i].y - 10.0 * s);
      }
    }
  }

  // Sent only after all records are complete, so a listener sees the new strips together with the
  // new count.
  if (sliderStripCount != oldStripCount)
    if (long err = sendEvent(CString("slider-count-changed"), false))
      return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The per-frame queue

CControlSurfaceVisual::CDrawQueueItem& CControlSurfaceVisual::nextQueueItem(int kind) {
  // Hands out the next stored item and adds one only when the frame needs more than any before.
  // Every field is reset, because the item may still hold another kind's values from an earlier
  // frame.
  if (queueCount >= drawQueue.getCount())
    drawQueue.add();
  CDrawQueueItem& item = drawQueue[queueCount++];
  item.kind = kind;
  item.imageIndex = 0;
  item.isImageSetRange = true;
  item.colors.clear();
  item.position = CPointInt{};
  item.clipRegion = mainClipRegionIndex;
  item.opacity = 1.0;
  item.tileH = item.tileV = item.imageFlag = false;
  item.color = nullptr;
  item.shade = 255;
  item.line.clear();
  item.brush = nullptr;
  item.isSectorLimited = false;
  return item;
}

void CControlSurfaceVisual::queueDrawImage(int image, bool isImageSetRange, CPointInt const& position, int clipRegion,
                                           double imageOpacity, bool tileH, bool tileV, bool imageFlag, CColor const* color) {
  CDrawQueueItem& item = nextQueueItem(0);
  item.imageIndex = image;
  item.isImageSetRange = isImageSetRange;
  // The image's colours are settled now, not at the replay, so callers set the base colour name
  // before queueing. A colour passed in replaces just the first entry.
  prepareDrawImage(image, isImageSetRange, item.colors);
  if (color && item.colors.getCount() > 0)
    item.colors[0] = color;
  item.position = position;
  item.clipRegion = clipRegion;
  item.opacity = imageOpacity;
  item.tileH = tileH;
  item.tileV = tileV;
  item.imageFlag = imageFlag;
}

void CControlSurfaceVisual::queueDrawPolyLine(CPoint const* points, int count, CBrush const* brush, double lineOpacity,
                                              CColor const* color, int shade, bool isSectorLimited) {
  CDrawQueueItem& item = nextQueueItem(2);
  // The points are copied, so the caller may pass a local array; brush and colour are kept as
  // pointers and must outlive the frame's replay.
  for (int i = 0; i < count; ++i)
    item.line.add(points[i]);
  item.brush = brush;
  item.opacity = lineOpacity;
  item.color = color;
  item.shade = shade;
  item.isSectorLimited = isSectorLimited;
}

void CControlSurfaceVisual::queueFilledRect(int clipRegion, CColor const* color) {
  CDrawQueueItem& item = nextQueueItem(1);
  item.clipRegion = clipRegion;
  item.color = color;
  item.shade = 255;
}

bool CControlSurfaceVisual::prepareDraw() {
  // Pending records are rebuilt first, as everything below reads them. Errors are reported and
  // dropped here so that one failure doesn't cost the whole frame.
  if (needsSurfaceUpdate) {
    needsSurfaceUpdate = false;
    echoAndDropError(updateControlSurface());
  }
  // A popup since the last frame cancels the pending update of the current point instead of
  // delaying it.
  if (isPopupShown) {
    isPopupShown = false;
    needsCurrentPointUpdate = false;
  } else if (needsCurrentPointUpdate) {
    needsCurrentPointUpdate = false;
    echoAndDropError(updateCurrentGraphPointAttr(false));
  }
  echoAndDropError(updateSelectionContext());
  if (selection)
    selection->actualizeNextActivePoint();
  echoAndDropError(updateExportedDBDelta());

  bool const slider = isSliderModeFlag;
  // On either early return the queue still holds the previous frame, since the count is reset only
  // further down.
  if (!(slider || isSelectingArea || segments.getCount() > 0 || isSimpleXYParamMode || drawPoints.getCount() > 0 ||
        isCrosshairShown))
    return false;
  if (isSimpleXYParamMode && sweep.isRunning())
    return false;

  queueCount = 0;
  double const ox = getDrawOriginX(), oy = getDrawOriginY();
  double const sx = getDrawSizeX(), sy = getDrawSizeY();
  double const ax = actualArea.x, ay = actualArea.y, aw = actualArea.width, ah = actualArea.height;
  int const own = mainClipRegionIndex;

  if (slider) {
    if (colors)
      colors->setBaseColorName(CString("CSSliderBarPit"));
    for (int i = 0; i < sliderStripCount; ++i) {
      CSliderStrip const& strip = sliderStrips[i];
      // The start image, the clipped middle and the end image are queued before any handle, so the
      // handles lie on top.
      queueDrawImage(strip.imageBase + 2, true, strip.startPosition, own, 1.0, false, false, false, nullptr);
      queueDrawImage(strip.imageBase + 3, true, strip.startPosition, strip.clipRegion, 1.0, false, false, false, nullptr);
      queueDrawImage(strip.imageBase + 4, true, strip.endPosition, own, 1.0, false, false, false, nullptr);
    }
  } else {
    if (isCrosshairShown && !isPanning && colors) {
      queueFilledRect(crosshairRegionH, colors->getColor(4));
      queueFilledRect(crosshairRegionV, colors->getColor(4));
    }
    if (isDrawSegments) {
      for (int i = 0; i < segments.getCount(); ++i) {
        CCSSegmentStruct const& segment = segments[i];
        double const width = (i == hoveredSegment && !isDragSegmentReversed) ? 4.5 : 3.0;
        CBrush const* brush = brushSet ? brushSet->findBrush(width) : nullptr;
        queueDrawPolyLine(segment.line, 2, brush, 1.0, segment.color, 255, false);
      }
      // Without segments, the simple XY mode shows a flat line at half height, provided the active
      // layer's XY parameter has a bridge.
      if (isSimpleXYParamMode && segments.getCount() == 0 && activeLayer >= 0 && activeLayer < layers.getCount()) {
        CUIParam* xy = layers[activeLayer].param(RoleXY);
        if (xy && xy->getBridge()) {
          CPoint const middle[2] = {CPoint{ox + ax, oy + ay + ah * 0.5}, CPoint{ox + ax + aw, oy + ay + ah * 0.5}};
          queueDrawPolyLine(middle, 2, brushSet ? brushSet->findBrush(1.0) : nullptr, 1.0,
                            colors ? colors->getColor(2) : nullptr, 255, false);
        }
      }
    }
  }

  // The layer of a draw point that both passes draw: none for the sweep's own point and for a
  // point whose layer is gone.
  auto drawnLayer = [this](CCSDrawPoint const& d) -> CCSLayerStruct const* {
    if (d.index == sweep.sweepPoint && sweep.sweepPoint.isDefined())
      return nullptr;
    return validLayerIndex(d.index.layer) ? &layers[d.index.layer] : nullptr;
  };

  // First pass: the points (the last layer's first, so the first layer's end on top).
  bool const bands = isColorizedBands && sx > 0.0;
  int anchorOrdinal = 0;
  for (int i = 0; i < drawPoints.getCount(); ++i) {
    CCSDrawPoint const& d = drawPoints[i];
    CCSLayerStruct const* const drawn = drawnLayer(d);
    if (!drawn || drawn->isFreeformDrawing || drawn->isPointsHidden)
      continue;
    CCSLayerStruct const& record = *drawn;
    if (d.isAnchor) {
      // Each anchor gets its own one-pixel-wide region over the full height. Regions are handed
      // out by ordinal, so the next frame reuses them in the same sequence.
      while (currentLineClipRegions.getCount() <= anchorOrdinal)
        currentLineClipRegions.add(addClipRegion());
      int const region = currentLineClipRegions[anchorOrdinal++];
      changeClipRegion(region, CRectangle{d.x, 0.0, 1.0, sy});
      if (colors)
        queueFilledRect(region, colors->getColor(5));
    }
    // In freehand mode every editable, active point looks hovered, wherever the pointer is.
    bool const hover = (isFreehandMode && record.isEditable && !record.isInactive && !record.isPointsHidden) ||
                       hoveredPoints.find(d.index) >= 0;
    if (colors)
      colors->setBaseColorName(hover ? d.colorName + "_Hover" : d.colorName);
    int image = d.imageIndex;
    if (slider) {
      // A selected handle uses the next image. Otherwise image + 5 is queued first at low opacity
      // and so lies beneath the handle: 205 under 200 for a horizontal one.
      if (selection && selection->isSelected(d.index)) {
        image += 1;
      } else if (!isShadowHidden) {
        queueDrawImage(image + 5, true, d.position, own, 0.33, false, false, false, nullptr);
      }
    }
    double pointOpacity = record.isInactive ? 0.25 : 1.0;
    // The two reductions multiply: an inactive point outside the range is drawn at 0.25 * 0.5 =
    // 0.125.
    if (!d.isInRange)
      pointOpacity *= 0.5;
    CColor const* band = nullptr;
    if (bands && !d.isFilterOff) {
      // The list gets its final size at the first banded point and then stays put for the pass, so
      // the colour pointers already in the queue remain valid.
      while (bandColors.getCount() < drawPoints.getCount())
        bandColors.add();
      while (bandColors.getCount() > drawPoints.getCount())
        bandColors.erase(bandColors.getCount() - 1);
      CColorizedBandColor& entry = bandColors[i];
      double r = 0.0, g = 0.0, b = 0.0;
      CColor::getSpectrumColor((d.position.x - ox) / sx, r, g, b);
      // The raw spectrum colour is what gets compared and stored; the brightened one is computed
      // only when the raw one changes, for example after the point has moved sideways.
      if (differs(r, entry.red) || differs(g, entry.green) || differs(b, entry.blue)) {
        entry.red = r;
        entry.green = g;
        entry.blue = b;
        CColorizedBandColor::optimizeColor(r, g, b);
        entry.color.assignLinear(rnd(r * 255.0), rnd(g * 255.0), rnd(b * 255.0));
      }
      band = &entry.color;
    }
    queueDrawImage(image, true, d.position, own, pointOpacity, false, false, false, band);
  }

  if (!slider) {
    // Second pass: the outlines of selected points and of the active point.
    if (colors)
      colors->setBaseColorName(CString("CSSelectLine"));
    CCSPointIndex const active = selection ? selection->getActivePoint() : CCSPointIndex();
    for (int i = 0; i < drawPoints.getCount(); ++i) {
      CCSDrawPoint const& d = drawPoints[i];
      CCSLayerStruct const* const drawn = drawnLayer(d);
      if (!drawn || drawn->isFreeformDrawing)
        continue;
      CCSLayerStruct const& record = *drawn;
      bool selected = selection && selection->isSelected(d.index);
      // Points inside the rectangle already look selected while it is being drawn, without
      // touching the selection itself. Inactive or hidden ones there show no selection outline,
      // even if they were selected before.
      if (isSelectingArea && !isZoomArea && isInsideSelectionArea(d.x, d.y)) {
        if (record.isEditable)
          selected = true;
        if (record.isInactive || record.isPointsHidden)
          selected = false;
      }
      bool const isActive = active.isDefined() && d.index == active;
      if (selected && !isActive)
        queueDrawImage(d.imageIndex + 10, true, d.position, own, 0.5, false, false, false, nullptr);
      if (isActive) {
        // The active point's outline lies 20 above images 0 to 9 and 10 above the rest, with
        // results from 40 to 49 moved up by 30: 3 gives 23, 12 gives 22, and 32 gives 42 and then
        // 72.
        int outline = d.imageIndex <= 9 ? d.imageIndex + 20 : d.imageIndex + 10;
        if (outline >= 40 && outline <= 49)
          outline += 30;
        queueDrawImage(outline, true, d.position, own, 1.0, false, false, false, nullptr);
      }
    }
    if (isSelectingArea) {
      // The fill is queued before the four edges so that they stay visible on it; one pair is
      // tiled across and the other down, all within the selection's region.
      if (colors)
        queueFilledRect(selectionClipRegion, colors->getColor(0));
      queueDrawImage(50, true, selectAreaEdges[0], selectionClipRegion, 1.0, true, false, false, nullptr);
      queueDrawImage(50, true, selectAreaEdges[1], selectionClipRegion, 1.0, true, false, false, nullptr);
      queueDrawImage(60, true, selectAreaEdges[2], selectionClipRegion, 1.0, false, true, false, nullptr);
      queueDrawImage(60, true, selectAreaEdges[3], selectionClipRegion, 1.0, false, true, false, nullptr);
    }
  }
  // Unused items beyond the count keep their storage for the next frame.
  return true;
}

void CControlSurfaceVisual::draw(CSector const& sector) {
  for (int i = 0; i < queueCount; ++i) {
    CDrawQueueItem const& item = drawQueue[i];
    switch (item.kind) {
    case 0:
      drawImage(sector, item.imageIndex, item.isImageSetRange, item.colors, item.position, item.clipRegion,
                item.opacity, item.tileH, item.tileV, item.imageFlag);
      break;
    case 1:
      drawFilledRect(sector, item.clipRegion, item.color, item.shade);
      break;
    case 2:
      // The address of the first point is taken below, which needs at least one point in the line.
      if (item.line.getCount() > 0)
        drawPolyLine(sector, &item.line[0], item.line.getCount(), item.brush, item.opacity, item.color, item.shade,
                     item.isSectorLimited);
      break;
    default:
      break;
    }
  }
}

} // namespace qel
