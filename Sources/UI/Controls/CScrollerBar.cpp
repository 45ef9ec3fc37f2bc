#include "UI/Controls/CScrollerBar.h"

#include <algorithm>
#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"

namespace qel {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
// The shortest thumb drawn, in pixels.
constexpr double kMinThumbPixels = 40.0;
// While the editor's windows are less than this old the parent's "shown" state switches at once:
// a window opens with its scrollers already in place.
constexpr double kInstantShowSeconds = 1.0;

double clampTo(double value, double low, double high) {
  if (value < low)
    return low;
  return std::min(high, value);
}

bool inside(CRectangle const& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

} // namespace

CScrollerBar::CScrollerBar() = default;

// The drag record stops a running drag (its pointer comes back) before the view goes.
CScrollerBar::~CScrollerBar() { drag.stop(); }

CObject* CScrollerBar::create() { return new CScrollerBar; }

void CScrollerBar::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regEvent(CString("change-ratio-by"), &handlerEntry<&CScrollerBar::onChangeRatioBy>);
  handlers.regEvent(CString("scroll-start"), &handlerEntry<&CScrollerBar::onScrollStart>);
  handlers.regEvent(CString("scroll-stop"), &handlerEntryIgnoringParams<&CScrollerBar::onScrollStop>);
  handlers.regEvent(CString("scroll-timer"), &handlerEntryIgnoringParams<&CScrollerBar::onScrollTimer>);
  handlers.regEvent(CString("scrolled-view-changed"), &handlerEntryIgnoringParams<&CScrollerBar::onScrolledViewChanged>);
  handlers.regEvent(CString("switch-snapshot"), &handlerEntryIgnoringParams<&CScrollerBar::onSwitchSnapshot>);
  handlers.regEvent(CString("update-scroller"), &handlerEntryIgnoringParams<&CScrollerBar::onUpdateScroller>);
}

// ---------------------------------------------------------------------------------------------
// Building

long CScrollerBar::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Both UI parameters are optional: a bar without them is neither disabled nor silent.
  disableWhenUnbound = false;
  skipUnboundSlots = true;
  offsetParam = registerUIParam(CString(".ui-param-offset"), false);
  ratioParam = registerUIParam(CString(".ui-param-ratio"), false);

  isVertical = getBoolAttribute(CString("is-vertical"));
  isResizeable = getBoolAttribute(CString("is-resizeable"));
  isShowRealRange = getBoolAttribute(CString("is-show-real-range"));
  isSnapshotsEnabled = getBoolAttribute(CString("is-snapshots-enabled"));
  fastRate = getDoubleAttribute(CString("scroll-fast-fps"));
  frameSize = getDoubleAttribute(CString("scroll-frame-size"));
  holdTime = getDoubleAttribute(CString("scroll-hold-time"));
  screensPerSecond = getDoubleAttribute(CString("scroll-screens-per-second"));
  stepSize = getDoubleAttribute(CString("scroll-step-size"));
  initTime = getTime();

  for (int i = 0; i < kPieceCount; ++i)
    pieceRegions[i] = addClipRegion();
  realRangeRegion = isShowRealRange ? addClipRegion() : -1;
  if (colors) {
    colors->setSlotColor(0, CString());
    colors->setSlotColor(1, CString("Edge"));
  }
  if (long err = updateScroller())
    return QEL_PASS_ERROR(err, getFullName());
  if (isResizeable && parentViewTyped) {
    if (long err = parentViewTyped->setState(CString("shown"), true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (parent) {
    scrolledView.bind(parent, CString(), CString("scrolled-view-changed"), this, CString("scrolled-view"));
    CString const path = parent->getStringAttribute(CString("scrolled-view"));
    if (!path.isEmpty())
      listenObject(parent->buildObjectName(path), CString("update-scroller"), CString("update-scroller"));
  }
  return 0;
}

long CScrollerBar::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  timer.bindRequired(this, CString(), CString(), nullptr, CString("scroll-timer"));
  timer.listen(CString("tick"), CString("scroll-timer"));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The scrolled view

void CScrollerBar::readScrollSet(CView* view, double& viewOffset, double& viewRatio) const {
  viewOffset = 0.0;
  viewRatio = 1.0;
  if (!view || !view->isScrollable)
    return;
  if (CAttribute const* a = view->findAttribute(CString(isVertical ? "offset-y" : "offset-x")))
    viewOffset = a->getDouble(0.0);
  if (CAttribute const* a = view->findAttribute(CString(isVertical ? "ratio-y" : "ratio-x"))) {
    viewRatio = a->getDouble(1.0);
    double const minimum = readMinRatio(view);
    if (!(viewRatio >= minimum))
      viewRatio = minimum;
  }
}

double CScrollerBar::readMinRatio(CView* view) const {
  CViewArea const* area = view ? view->getViewArea() : nullptr;
  if (!area)
    return CViewArea::DefaultMinRatio;
  return isVertical ? area->VirtualMinRatioY : area->VirtualMinRatioX;
}

long CScrollerBar::applyOffset(CView* view) {
  if (long err = view->setAttributePlain<double>(CString(isVertical ? "offset-y" : "offset-x"), offset, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (CUIParam* param = getUIParam(offsetParam))
    param->setRealValue(0, offset, -1);
  return 0;
}

long CScrollerBar::applyRatio(CView* view) {
  if (long err = view->setAttributePlain<double>(CString(isVertical ? "ratio-y" : "ratio-x"), ratio, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (CUIParam* param = getUIParam(ratioParam))
    param->setRealValue(0, ratio, -1);
  return 0;
}

long CScrollerBar::updateShownState() {
  CView* holder = parentViewTyped;
  if (!holder)
    return 0;
  bool const instant = getTime() - initTime < kInstantShowSeconds;
  long err = std::fabs(ratio - 1.0) <= kEpsilon ? holder->unsetState(CString("shown"), instant)
                                                 : holder->setState(CString("shown"), instant);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CScrollerBar::redrawWithScrolledView() {
  redrawAll();
  if (CView* view = scrolledView.get())
    view->redrawAll();
}

double CScrollerBar::getLength() const {
  CViewArea const* area = getViewArea();
  if (!area)
    return 0.0;
  return isVertical ? area->TotalRect.height : area->TotalRect.width;
}

// ---------------------------------------------------------------------------------------------
// Offset and ratio

long CScrollerBar::setScrollOffset(double value, bool apply, bool moveThumb) {
  CView* view = scrolledView.get();
  if (!view)
    return 0;
  double const n = value < 0.0 ? 0.0 : std::min(1.0 - ratio, value);
  if (std::fabs(n - offset) <= kEpsilon)
    return 0;
  double const d = n - offset;
  offset = n;
  if (moveThumb) {
    double t = thumbStart + d;
    if (thumbLength > ratio) {
      // An enlarged thumb moves half as far as the content and keeps covering the real range.
      double const c = t - d / 2.0;
      if (d < 0.0 && c > n)
        t = n;
      else if (d > 0.0)
        t = n + ratio > c + thumbLength ? n + ratio - thumbLength : c;
      else
        t = c;
    }
    thumbStart = t < 0.0 ? 0.0 : std::min(1.0 - thumbLength, t);
  }
  if (apply) {
    if (long err = applyOffset(view))
      return QEL_PASS_ERROR(err, getFullName());
  }
  updateAreas();
  redrawWithScrolledView();
  return 0;
}

long CScrollerBar::setScrollRatio(double value, int anchor, bool apply) {
  CView* view = scrolledView.get();
  double const length = getLength();
  if (!view || length < 0.1)
    return 0;
  double const minimum = readMinRatio(view);
  double const r = value < minimum ? minimum : std::min(1.0, value);
  double const d = r - ratio;
  if (!(std::fabs(d) > kEpsilon))
    return 0;
  double const m = std::min(length, kMinThumbPixels) / length;
  double const oldT = thumbStart, oldS = thumbLength, oldR = ratio;
  double t = thumbStart, s = thumbLength;
  if (anchor == -1) {
    // The end grip: the start stays.
    ratio = offset <= 1.0 - r ? r : 1.0 - offset;
    if (ratio > m) {
      t = offset;
      s = ratio;
    } else {
      s = m;
      if (ratio > oldR && ratio + offset - m > t)
        t = ratio + offset - m;
    }
  } else if (anchor == 1) {
    // The start grip: the end stays.
    double const e = offset - d < 0.0 ? offset : d;
    ratio += e;
    if (ratio > m) {
      s = ratio;
      t = clampTo(offset - e, 0.0, 1.0 - ratio);
    } else {
      s = m;
      t = ratio > oldR && oldT > offset && oldT + oldS > ratio + offset ? offset : oldT + oldS - m;
    }
    if (long err = setScrollOffset(offset - e, apply, false))
      return QEL_PASS_ERROR(err, getFullName());
  } else {
    // The middle stays; anchors other than -1 and 1 act so too.
    ratio = r;
    long const err = offset > 1.01 - r ? setScrollOffset(1.0 - r, apply, false)
                                       : setScrollOffset(offset - d / 2.0, apply, false);
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
    if (ratio < m) {
      s = m;
      t = clampTo((ratio - m) / 2.0 + offset, 0.0, 1.0 - m);
    } else {
      t = offset;
      s = ratio;
    }
  }
  thumbStart = t;
  thumbLength = s;
  if (apply) {
    if (long err = applyRatio(view))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (!isResizeable) {
    if (long err = updateShownState())
      return QEL_PASS_ERROR(err, getFullName());
  }
  updateAreas();
  redrawWithScrolledView();
  return 0;
}

long CScrollerBar::updateScroller() {
  CView* view = scrolledView.get();
  if (!view)
    return 0;
  double viewOffset = 0.0, viewRatio = 1.0;
  readScrollSet(view, viewOffset, viewRatio);
  if (long err = setScrollOffset(viewOffset, false, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setScrollRatio(viewRatio, 0, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = setScrollOffset(viewOffset, false, true))
    return QEL_PASS_ERROR(err, getFullName());
  updateAreas();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry and drawing

CRectangle CScrollerBar::alongRect(double start, double length) const {
  CViewArea const* area = getViewArea();
  double const w = area ? area->TotalRect.width : 0.0;
  double const h = area ? area->TotalRect.height : 0.0;
  return isVertical ? CRectangle{0.0, start, w, length} : CRectangle{start, 0.0, length, h};
}

void CScrollerBar::updateAreas() {
  double const length = getLength();
  if (length < 0.1)
    return;
  CViewArea const* area = getViewArea();
  double const w = area->TotalRect.width, h = area->TotalRect.height;
  auto alongSize = [&](int image) {
    double iw = 0.0, ih = 0.0;
    getFirstLayerSize(image, true, iw, ih);
    return isVertical ? ih : iw;
  };
  double const c2 = alongSize(PieceStartCap);
  double const c1 = alongSize(PieceEndCap);
  double const g4 = isResizeable ? alongSize(PieceStartGrip) : 0.0;
  double const g3 = isResizeable ? alongSize(PieceEndGrip) : 0.0;
  double const p = thumbStart * length;
  double const s = thumbLength * length;

  if (isShowRealRange && realRangeRegion >= 0) {
    double const from = offset * length, size = ratio * length;
    changeClipRegion(realRangeRegion, isVertical ? CRectangle{0.4 * w, from, 0.2 * w, size}
                                                 : CRectangle{from, 0.4 * h, size, 0.2 * h});
  }
  double const a = double(roundHalfAway(double(roundHalfAway(p * 10.0)) * 0.1));
  double const b = double(roundHalfAway(double(roundHalfAway((p + s - c1) * 10.0)) * 0.1));
  double const middleStart = double(roundHalfAway((a + c2) * 10.0)) * 0.1;
  double const middleLength = std::max(0.0, double(roundHalfAway(b - (a + c2))));
  changeClipRegion(pieceRegions[PieceStartCap], alongRect(a, c2));
  changeClipRegion(pieceRegions[PieceEndCap], alongRect(b, c1));
  changeClipRegion(pieceRegions[PieceMiddle], alongRect(middleStart, middleLength));
  changeClipRegion(pieceRegions[PieceStartGrip], alongRect(p, g4));
  changeClipRegion(pieceRegions[PieceEndGrip], alongRect(p + s - g3, g3));

  partRects[PartStartGrip] = alongRect(p, g4);
  partRects[PartThumb] = alongRect(p + g4, s - g4 - g3);
  partRects[PartEndGrip] = alongRect(p + s - g3, g3);

  for (int i = 0; i < kPieceCount; ++i)
    getAlignedImageCoords(i, true, isVertical ? 0 : -1, isVertical ? -1 : 0, pieceRegions[i], piecePositions[i]);
}

long CScrollerBar::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  double const before = getLength();
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  // The shortest thumb is a share of the bar's length: a new length places the thumb anew (the
  // scrolled view may have announced its scroll set while the bar had no length yet).
  if (std::fabs(getLength() - before) > kEpsilon && dragPart == PartNone) {
    double const length = getLength();
    if (length >= 0.1) {
      double const m = std::min(length, kMinThumbPixels) / length;
      if (ratio < m) {
        thumbLength = m;
        thumbStart = clampTo((ratio - m) / 2.0 + offset, 0.0, 1.0 - m);
      } else {
        thumbStart = offset;
        thumbLength = ratio;
      }
    }
    if (long err = updateScroller())
      return QEL_PASS_ERROR(err, getFullName());
  }
  updateAreas();
  return 0;
}

bool CScrollerBar::prepareDraw() {
  for (auto& list : drawData.colors)
    list.clear();
  int const baseState = colors ? colors->currentColorState : 0;
  auto colorState = [&](bool on, char const* name) {
    if (colors)
      colors->setColorState(on ? CString(name) : CString());
  };
  colorState(hoverPart == PartThumb, "Hilite");
  for (int i = PieceMiddle; i <= PieceStartCap; ++i)
    prepareDrawImage(i, true, drawData.colors[i]);
  if (isResizeable) {
    colorState(hoverPart == PartEndGrip, "Hover");
    prepareDrawImage(PieceEndGrip, true, drawData.colors[PieceEndGrip]);
    colorState(hoverPart == PartStartGrip, "Hover");
    prepareDrawImage(PieceStartGrip, true, drawData.colors[PieceStartGrip]);
  }
  if (colors)
    colors->currentColorState = baseState;
  return true;
}

void CScrollerBar::draw(CSector const& sector) {
  bool const tileX = !isVertical, tileY = isVertical;
  drawImage(sector, PieceMiddle, true, drawData.colors[PieceMiddle], piecePositions[PieceMiddle],
            pieceRegions[PieceMiddle], 1.0, tileX, tileY, false);
  int const last = isResizeable ? PieceStartGrip : PieceStartCap;
  for (int i = PieceEndCap; i <= last; ++i)
    drawImage(sector, i, true, drawData.colors[i], piecePositions[i], pieceRegions[i], 1.0, false, false, false);
  if (isShowRealRange && realRangeRegion >= 0)
    drawInvertedRect(sector, realRangeRegion);
}

// ---------------------------------------------------------------------------------------------
// Dragging

double CScrollerBar::along(CAttributeMap const& params) const {
  return paramDouble(params, isVertical ? "y" : "x");
}

void CScrollerBar::setHoverPart(int part) {
  if (hoverPart == part)
    return;
  hoverPart = part;
  redrawAll();
}

long CScrollerBar::startDrag(double x, double y, bool isRight, bool isPan, bool isAutoScroll) {
  double const length = getLength();
  for (int part = 0; part < kPartCount; ++part) {
    bool const hit = isPan ? part == PartThumb : inside(partRects[part], x, y);
    if (!hit || part == dragPart)
      continue;
    dragPart = part;
    hideCursor = (isRight || isPan || part != PartThumb || thumbLength > ratio) && !implicitDrag;
    if (long err = drag.start(this, nullptr, isVertical, hideCursor, false))
      return QEL_PASS_ERROR(err, getFullName());
    // The thumb cannot leave the track.
    if (!isResizeable)
      drag.setMinMax(-offset * length, (1.0 - ratio) * length - offset * length);
  }
  if (isAutoScroll && dragPart == PartNone && !isRight && length >= 0.1) {
    double const pointer = isVertical ? y : x;
    double const bodyStart = isVertical ? partRects[PartThumb].y : partRects[PartThumb].x;
    if (long err = startAutoScroll(pointer < bodyStart ? -1 : 1, true, pointer / length))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CScrollerBar::finishImplicitDrag() {
  drag.stop();
  dragPart = PartNone;
  if (CView* view = scrolledView.get())
    view->redrawAll();
  implicitDrag = false;
  return 0;
}

long CScrollerBar::onMousePress(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-press"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  if (implicitDrag)
    finishImplicitDrag();
  leftButtonDown = true;
  if (!scrolledView.get())
    return 0;
  bool const isPan = paramBool(params, "is-pan");
  if (paramBool(params, "is-double-click") && !isPan && isSnapshotsEnabled) {
    if (long err = switchSnapshot())
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (long err = startDrag(paramDouble(params, "x"), paramDouble(params, "y"), false, isPan, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (isPan)
    setHoverPart(PartThumb);
  return 0;
}

long CScrollerBar::onMousePressR(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-press-r"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  bool const isPan = paramBool(params, "is-pan");
  if (long err = startDrag(paramDouble(params, "x"), paramDouble(params, "y"), true, isPan, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (isPan)
    setHoverPart(PartThumb);
  return 0;
}

long CScrollerBar::onMouseMove(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-move"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  double const length = getLength();
  if (length < 0.1)
    return 0;
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  int const button = paramInt(params, "button");
  bool const isPan = paramBool(params, "is-pan");
  int const oldHover = hoverPart;

  // A drag begun elsewhere in a popup window grabs the part under the pointer.
  if (button == kButtonL && rootViewTyped && rootViewTyped->getBoolAttribute(CString("is-popup-window")) &&
      !leftButtonDown) {
    implicitDrag = true;
    if (long err = startDrag(x, y, false, isPan, false))
      return QEL_PASS_ERROR(err, getFullName());
  }

  bool hovered = false;
  for (int part = 0; part < kPartCount; ++part) {
    if (dragPart == PartNone && !isPan) {
      if (inside(partRects[part], x, y)) {
        hovered = true;
        hoverPart = part;
      }
      continue;
    }
    if (part != dragPart)
      continue;
    drag.update(paramBool(params, "is-shift"));
    if (hideCursor) {
      double const pointer = along(params);
      if (isPan ? ++panMoveCounter % 10 == 0 : (pointer < 0.0 || pointer > length))
        drag.moveCursorToOrigin();
    }
    double const d = (isVertical ? drag.deltaY : drag.deltaX) / length;
    long err = 0;
    if (part == PartThumb) {
      if (isResizeable && button == kButtonR)
        err = setScrollRatio(ratio + (isVertical ? -d : d), 0, true);
      else
        err = setScrollOffset(offset + d, true, true);
    } else if (part == PartEndGrip) {
      err = setScrollRatio(ratio + d, -1, true);
    } else {
      err = setScrollRatio(ratio - d, 1, true);
    }
    if (err)
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (!hovered && dragPart == PartNone)
    hoverPart = PartNone;

  if (scrolling) {
    double const pointer = along(params);
    double const bodyStart = isVertical ? partRects[PartThumb].y : partRects[PartThumb].x;
    double const direction = pointer >= bodyStart ? 1.0 : -1.0;
    scrollStep = direction * std::fabs(scrollStep);
    scrollTarget = pointer / length;
  }
  if (hoverPart != oldHover)
    redrawAll();
  return 0;
}

long CScrollerBar::onMouseRelease(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-release"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  leftButtonDown = false;
  CHIDInfo* hid = getHIDInfo();
  if (hid && hid->isCursorHidden && dragPart != PartNone)
    drag.center(partRects[dragPart]);
  dragPart = PartNone;
  if (paramBool(params, "is-pan"))
    setHoverPart(PartNone);
  drag.stop();
  stopAutoScroll();
  return 0;
}

long CScrollerBar::onMouseReleaseR(CAttributeMap& params) {
  if (long err = runCommand(CString("mouse-release-r"), &params))
    return QEL_PASS_ERROR(err, getFullName());
  if (dragPart != PartNone) {
    if (paramBool(params, "is-pan"))
      setHoverPart(PartNone);
    else
      drag.center(partRects[dragPart]);
  }
  dragPart = PartNone;
  drag.stop();
  return 0;
}

// A button released over another view ends the gesture as a release would: the drag stops, a
// hidden pointer comes back and paging ends.
long CScrollerBar::onMouseCancel() {
  if (long err = CView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  CAttributeMap params;
  if (long err = onMouseRelease(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::onMouseCancelR() {
  if (long err = CView::onMouseCancelR())
    return QEL_PASS_ERROR(err, getFullName());
  CAttributeMap params;
  if (long err = onMouseReleaseR(params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::onMouseExit() {
  if (long err = CView::onMouseExit())
    return QEL_PASS_ERROR(err, getFullName());
  setHoverPart(PartNone);
  if (implicitDrag)
    finishImplicitDrag();
  return 0;
}

long CScrollerBar::onMouseWheel(CAttributeMap& params) {
  if (dragPart != PartNone)
    return 0;
  setHoverPart(PartNone);
  double const delta = paramDouble(params, "delta");
  // One step moves a tenth of the whole content, whatever the ratio; a scrolled view that knows
  // better where a step leads (a list of rows: to a whole row) names the offset itself.
  double const target = paramDouble(params, "scroll-offset", -1.0);
  long const err = isResizeable ? setScrollRatio(ratio + 0.1 * delta, 0, true)
                   : target >= 0.0 ? setScrollOffset(target, true, true)
                                   : setScrollOffset(offset - 0.1 * delta, true, true);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if (long moved = onMouseMove(params))
    return QEL_PASS_ERROR(moved, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Automatic scrolling

long CScrollerBar::startAutoScroll(int direction, bool isPaging, double target) {
  CUpdateTimer* ticker = timer.get();
  if (!ticker)
    return 0;
  double const period = std::max(0, ticker->interval) * 0.001;
  double const first = direction * ratio * (isPaging ? frameSize : stepSize);
  if (long err = setScrollOffset(offset + first, true, true))
    return QEL_PASS_ERROR(err, getFullName());
  scrollRate = isPaging ? fastRate : 9999.0;
  // The arrows move a fixed share of the ratio per second: the step follows the timer's period.
  scrollStep = direction * ratio * (isPaging ? frameSize : period * screensPerSecond);
  scrollTarget = target;
  scrolling = true;
  nextScrollTime = getTime() + holdTime;
  return 0;
}

void CScrollerBar::stopAutoScroll() { scrolling = false; }

long CScrollerBar::onScrollTimer() {
  if (!scrolling)
    return 0;
  double const now = getTime();
  if (!(now > nextScrollTime))
    return 0;
  // Paging stops once the visible part covers the pointer; the arrows' target -1 never does.
  if (offset <= scrollTarget && scrollTarget <= offset + ratio)
    return 0;
  if (long err = setScrollOffset(offset + scrollStep, true, true))
    return QEL_PASS_ERROR(err, getFullName());
  nextScrollTime = now + (scrollRate > 0.0 ? 1.0 / scrollRate : 0.0);
  return 0;
}

long CScrollerBar::onScrollStart(CAttributeMap& params) {
  if (long err = startAutoScroll(paramDouble(params, "delta") > 0.0 ? 1 : -1, false, -1.0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::onScrollStop() {
  stopAutoScroll();
  return 0;
}

long CScrollerBar::onChangeRatioBy(CAttributeMap& params) {
  if (!isResizeable)
    return 0;
  if (long err = setScrollRatio(ratio + paramDouble(params, "delta"), 0, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Snapshots, updates and the UI parameters

long CScrollerBar::switchSnapshot() {
  if (!isSnapshotsEnabled)
    return 0;
  CView* view = scrolledView.get();
  if (!view)
    return 0;
  double viewOffset = 0.0, viewRatio = 1.0;
  readScrollSet(view, viewOffset, viewRatio);
  int const i = snapshotIndex;
  snapshotIndex = 1 - i;
  snapshots[i][0] = viewOffset;
  snapshots[i][1] = viewRatio;
  double const o = snapshots[1 - i][0], r = snapshots[1 - i][1];
  if (long err = view->setAttributePlain<double>(CString(isVertical ? "offset-y" : "offset-x"), o, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = view->setAttributePlain<double>(CString(isVertical ? "ratio-y" : "ratio-x"), r, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = view->redrawScrollers())
    return QEL_PASS_ERROR(err, getFullName());
  if (CUIParam* param = getUIParam(offsetParam))
    param->setRealValue(0, o, -1);
  if (CUIParam* param = getUIParam(ratioParam))
    param->setRealValue(0, r, -1);
  hoverPart = PartNone;
  redrawAll();
  return 0;
}

long CScrollerBar::onSwitchSnapshot() {
  if (long err = switchSnapshot())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::onUpdateScroller() {
  if (dragPart != PartNone)
    return 0;
  if (long err = updateScroller())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::handleUIParam(CUIParamChangeData const& change) {
  if (change.ElementCount != 0)
    return 0;
  CView* view = scrolledView.get();
  if (!view)
    return 0;
  CUIParam* offsetValue = getUIParam(offsetParam);
  CUIParam* ratioValue = getUIParam(ratioParam);
  if (ratioValue) {
    double const r = ratioValue->getRealValue(0, -1)[0];
    if (long err = view->setAttributePlain<double>(CString(isVertical ? "ratio-y" : "ratio-x"), r, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (offsetValue) {
    double const o = offsetValue->getRealValue(0, -1)[0];
    if (long err = view->setAttributePlain<double>(CString(isVertical ? "offset-y" : "offset-x"), o, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (long err = updateScroller())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CScrollerBar::onScrolledViewChanged() {
  if (scrolledView.get() && getUIParam(offsetParam) && getUIParam(ratioParam)) {
    CUIParamChangeData whole;
    if (long err = handleUIParam(whole))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (CViewArea* area = getViewArea())
    area->requestReport();
  return 0;
}

} // namespace qel
