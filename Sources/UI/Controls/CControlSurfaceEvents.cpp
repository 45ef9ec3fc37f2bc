// The control surface's attributes, named events, timers and commands, and its viewport.

#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "UI/Controls/CControlSurfaceEvents.h"

#include <algorithm>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "UI/CExpressionSystem.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

namespace {

using E = CControlSurfaceEvents;

// Routes attributes, named events and timer ticks to the surface's work and moves its viewport.
// registerHandlers ties each name to a method, and init lets the file dialog's answers come back
// as events that load or save the table. The viewport is kept by the scroller views as an offset
// and a visible ratio. Scrolling to a point is spread over ticks: scrollToPointStart takes the
// present offsets as targets, scrollToPoint shifts them, and scrollToPointAdvance goes part of the
// way on each auto-scroll tick until nothing changes.
CString const kUpdateTimerName("update-timer");

} // namespace

CControlSurfaceEvents::CControlSurfaceEvents() = default;

CControlSurfaceEvents::~CControlSurfaceEvents() = default;

// Events arrive under the names given here. init and unholdEditableLayers route answers to
// "perform-csv-load", "perform-csv-save" and "unhold-timer", so an entry renamed here has to be
// renamed there too.
void CControlSurfaceEvents::registerHandlers(CObjectHandlers& handlers) {
  CControlSurfaceBase::registerHandlers(handlers);
  handlers.regAttr(CString("colorized-bands-enable"), &handlerEntry<&E::attrColorizedBandsEnable>);
  handlers.regAttr(CString("is-crosshair-shown"), &handlerEntry<&E::attrIsCrosshairShown>);
  handlers.regAttr(CString("is-slider-mode"), &handlerEntry<&E::attrIsSliderMode>);
  handlers.regAttr(CString("ui-style-shadow-hidden"), &handlerEntry<&E::attrUIStyleShadowHidden>);
  handlers.regAttr(CString("update-fps"), &handlerEntry<&E::attrUpdateFPS>);
  handlers.regEvent(CString("auto-scroll-timer"), &handlerEntry<&E::onAutoScrollTimer>);
  handlers.regEvent(CString("csv-load"), &handlerEntry<&E::onCSVLoad>);
  handlers.regEvent(CString("csv-save"), &handlerEntry<&E::onCSVSave>);
  handlers.regEvent(CString("copy-group"), &handlerEntry<&E::onCopyGroup>);
  handlers.regEvent(CString("disable-freeform-drawing"), &handlerEntry<&E::onDisableFreeformDrawing>);
  handlers.regEvent(CString("freq-notify-timer"), &handlerEntry<&E::onFreqNotifyTimer>);
  handlers.regEvent(CString("min-max-update"), &handlerEntry<&E::onMinMaxUpdate>);
  handlers.regEvent(CString("perform-csv-load"), &handlerEntry<&E::onPerformCSVLoad>);
  handlers.regEvent(CString("perform-csv-save"), &handlerEntry<&E::onPerformCSVSave>);
  handlers.regEvent(CString("reset"), &handlerEntry<&E::onReset>);
  handlers.regEvent(CString("sel-next"), &handlerEntry<&E::onSelNext>);
  handlers.regEvent(CString("sel-prev"), &handlerEntry<&E::onSelPrev>);
  handlers.regEvent(CString("toggle-freeform-drawing"), &handlerEntry<&E::onToggleFreeformDrawing>);
  handlers.regEvent(CString("unhold-timer"), &handlerEntry<&E::onUnholdTimer>);
  handlers.regEvent(CString("update-timer"), &handlerEntry<&E::onUpdateTimer>);
}

long CControlSurfaceEvents::init() {
  if (long err = CControlSurfaceBase::init())
    return QEL_PASS_ERROR(err, getFullName());
  selectionClipRegion = addClipRegion();
  // The file dialog answers the surface as its sender; the surface hears its own answers.
  listenObject(getFullName(), CString("on-csv-load"), CString("perform-csv-load"));
  listenObject(getFullName(), CString("on-csv-save"), CString("perform-csv-save"));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Attributes

long CControlSurfaceEvents::attrColorizedBandsEnable(CAttribute& value) {
  bool announce = false;
  if (isSimpleXYParamMode) {
    // Band colours belong to bands: a simple-xy curve never shows them.
    if (!isColorizedBands)
      return 0;
    // The value asked for is ignored here: colours that are on go off, and the change is announced
    // as usual.
    isColorizedBands = false;
    announce = true;
  } else {
    bool const on = value.getBool(false);
    if (on == isColorizedBands)
      return 0;
    isColorizedBands = on;
    // The readouts are brought up to date before the event goes out, so its listeners read values
    // that fit the new flag.
    if (long err = updateExportedReadouts())
      return QEL_PASS_ERROR(err, getFullName());
    announce = true;
  }
  if (announce) {
    // Below state 3 the flag is kept and the surface redrawn, but no event is sent.
    if (state < 3) {
      redrawAll();
      return 0;
    }
    if (long err = sendEvent(CString("colorized-bands-enable-changed"), false))
      return QEL_PASS_ERROR(err, getFullName());
    redrawAll();
  }
  return 0;
}

long CControlSurfaceEvents::attrIsCrosshairShown(CAttribute& value) {
  bool const on = value.getBool(false);
  if (on == isCrosshairShown)
    return 0;
  isCrosshairShown = on;
  redrawAll();
  return 0;
}

long CControlSurfaceEvents::attrIsSliderMode(CAttribute& value) {
  bool const on = value.getBool(false);
  if (on == isSliderModeFlag)
    return 0;
  isSliderModeFlag = on;
  if (CViewArea* area = getViewArea())
    if (CExpressionSystem* system = area->getSystem()) {
      system->rearrangeObject(area);
      system->updateObject(area);
    }
  return 0;
}

long CControlSurfaceEvents::attrUIStyleShadowHidden(CAttribute& value) {
  isShadowHidden = value.getBool(false);
  redrawAll();
  return 0;
}

// A rate of 0 or less removes the timer, a running timer takes the new rate, and otherwise one is
// made. On removal the reference is reset before the release, so that updateTimer does not hold a
// released object.
long CControlSurfaceEvents::attrUpdateFPS(CAttribute& value) {
  int const fps = value.getInt(0);
  CObject* timer = updateTimer.get();
  if (fps <= 0) {
    if (timer) {
      updateTimer.reset();
      timer->release();
    }
    return 0;
  }
  if (timer) {
    if (long err = timer->setAttribute(CString("fps"), fps, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CAttributeMap creation;
  creation[CString("fps")] = double(fps);
  cptr<CObject*> made;
  if (long err = createChild<CObject>(made, getStringAttribute(CString("timer-tag")), kUpdateTimerName, true, &creation)) {
    if (made.Ptr)
      made->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  updateTimer.bind(this, made->getFullName(), CString(), nullptr, CString());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Timers and commands

long CControlSurfaceEvents::onUpdateTimer() {
  if (long err = sendLayerUpdates())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// The flag tells doUnholdEditableLayers that the timer is raising its own tick, so that it is
// released through the bridge. It is cleared before the error is looked at; a failed call would
// otherwise leave it set for later direct calls.
long CControlSurfaceEvents::onUnholdTimer() {
  isInUnholdTick = true;
  long const err = doUnholdEditableLayers();
  isInUnholdTick = false;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Ends the notification at the tick and lets go of the timer. The pointer is cleared so that
// another tick does not release the same object twice.
long CControlSurfaceEvents::onFreqNotifyTimer() {
  if (freqNotify) {
    freqNotify->releaseBridged();
    freqNotify = nullptr;
  }
  freqNotifyTimer.reset();
  return 0;
}

long CControlSurfaceEvents::onDynamicPaletteUpdated() {
  if (long err = CControlSurfaceBase::onDynamicPaletteUpdated())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Resets the layers as one undo step where the client provides one. With the title "Bands" and a
// group named "Main" the step is called "Bands (Main) reset".
long CControlSurfaceEvents::onReset(CAttributeMap& params) {
  CAudioInterfaceClient* client = interfaceClient.get();
  if (!client)
    return 0;
  CString const title = paramString(params, "title");
  CString name;
  if (title.isEmpty()) {
    name = CString("Control surface reset");
  } else {
    name = title;
    name += " (";
    name += client->getGroupName(paramInt(params, "group", 0));
    name += ") reset";
  }
  // An id of -1 means there is no shared step; each parameter then makes its own, and nothing is
  // submitted at the end.
  int const undoId = client->createUndoData(name, false, -1);
  bool const ownSteps = undoId == -1;
  for (int l = 0; l < layers.getCount(); ++l) {
    CCSLayerStruct& record = layers[l];
    if (!record.isEditable || record.isInactive)
      continue;
    if (CUIParam* flag = record.param(RoleFreeformDrawing))
      flag->reset(0, ownSteps, false, -1, undoId);
    for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode, RoleCount})
      if (CUIParam* param = record.param(role))
        param->reset(-1, ownSteps, false, -1, undoId);
  }
  if (!ownSteps)
    client->submitUndoData(undoId, CString());
  return 0;
}

long CControlSurfaceEvents::onCopyGroup(CAttributeMap& params) {
  // The text counts groups from 1, the parameters from 0: "2" becomes group 1.
  int const group = paramInt(params, "text", 0) - 1;
  for (int l = 0; l < layers.getCount(); ++l) {
    CCSLayerStruct& record = layers[l];
    if (!record.isEditable || record.isInactive)
      continue;
    // copyToGroup is called once for each layer, on the first role present, with the count tried
    // first.
    for (int role : {RoleCount, RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode})
      if (CUIParam* param = record.param(role)) {
        param->copyToGroup(group);
        break;
      }
  }
  return 0;
}

long CControlSurfaceEvents::onSelNext() {
  if (isSimpleXYParamMode || !selection)
    return 0;
  if (long err = selection->selectNextActivePoint(1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onSelPrev() {
  if (isSimpleXYParamMode || !selection)
    return 0;
  if (long err = selection->selectNextActivePoint(-1))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onToggleFreeformDrawing(CAttributeMap&) {
  if (activeLayer < 0 || activeLayer >= layers.getCount())
    return 0;
  if (long err = setFreeformDrawingMode(activeLayer, !layers[activeLayer].isFreeformDrawing))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onDisableFreeformDrawing() {
  if (long err = setFreeformDrawingMode(activeLayer, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceEvents::onMinMaxUpdate(CAttributeMap& params) {
  CString const sender = paramString(params, "sender");
  // A sender that is missing or not a CMinMax is logged and ignored, not reported as an error.
  CMinMax* range = sender.isEmpty() ? nullptr : detail::objectAs<CMinMax>(findObjectInternal(sender));
  if (!range) {
    logDiagnostic(getFullName(), "Unable to find min/max object: %s", sender.convertToASCII().getDataASCII());
    return 0;
  }
  for (int l = 0; l < layers.getCount(); ++l) {
    bool const isX = layers[l].minMaxX.get() == range;
    bool const isY = layers[l].minMaxY.get() == range;
    int const roles[] = {RoleXY, RoleX, RoleY};
    // One range object may serve several layers and both axes. The xy parameter depends on either
    // axis: a range used only for y refreshes RoleXY and RoleY but not RoleX.
    bool const uses[] = {isX || isY, isX, isY};
    for (int i = 0; i < 3; ++i) {
      // The record may lose a parameter while an earlier one is read.
      CUIParam* param = layers[l].param(roles[i]);
      if (uses[i] && param)
        if (long err = updateParamState(l, param, 0, 0))
          return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Viewport

void CControlSurfaceEvents::getViewWindow(CView* view, bool isY, double& offset, double& ratio) {
  // Offset is where the visible part starts and ratio how much of the whole it shows. 0 and 1 mean
  // everything is visible, which also stands for a view without a scrollable area or without the
  // variable.
  offset = 0.0;
  ratio = 1.0;
  CViewArea* area = view ? view->getViewArea() : nullptr;
  if (!area || !area->IsScrollable)
    return;
  int const offsetVar = isY ? CViewArea::VarOffsetY : CViewArea::VarOffsetX;
  int const ratioVar = isY ? CViewArea::VarRatioY : CViewArea::VarRatioX;
  if (area->hasVariable(offsetVar))
    offset = area->getValue(offsetVar);
  if (area->hasVariable(ratioVar))
    ratio = area->getValue(ratioVar);
}

long CControlSurfaceEvents::zoomIn(CPoint const& start, CPoint const& end) {
  double const w = actualArea.width, h = actualArea.height;
  // The corners are fractions of actualArea, but the shortest drag is measured in pixels: at 1000
  // by 300, a drag of 0.006 by 0.02 is 6 by 6 pixels, about 8.5 long, and does nothing.
  double const dx = (end.x - start.x) * w, dy = (end.y - start.y) * h;
  if (std::sqrt(dx * dx + dy * dy) < 10.0)
    return 0;
  auto axis = [&](CView* view, bool isY, double a, double b) -> long {
    CViewArea* area = view->getViewArea();
    double const minimum = area ? (isY ? area->VirtualMinRatioY : area->VirtualMinRatioX) : CViewArea::DefaultMinRatio;
    double lo = std::min(a, b);
    double size = std::fabs(b - a);
    // A span below the minimum grows evenly on both sides: from 0.50 with size 0.02 and a minimum
    // of 0.1, lo becomes 0.46, and the centre stays at 0.51.
    if (size < minimum) {
      lo += (size - minimum) * 0.5;
      size = minimum;
    }
    double offset = std::max(0.0, lo);
    if (offset + size > 1.0)
      offset = 1.0 - size;
    // The ratio goes first: coming from a full view, the old ratio of 1 would leave no room for an
    // offset above 0.
    if (long err = view->setAttribute(CString(isY ? "ratio-y" : "ratio-x"), size, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = view->setAttribute(CString(isY ? "offset-y" : "offset-x"), offset, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  };
  if (CView* view = scrollerBaseViewX.get())
    if (long err = axis(view, false, start.x, end.x))
      return err;
  if (CView* view = scrollerBaseViewYAlt.get())
    if (long err = axis(view, true, start.y, end.y))
      return err;
  return 0;
}

long CControlSurfaceEvents::zoomOut() {
  if (CView* view = scrollerBaseViewX.get()) {
    // The other way round from zoomIn: the offset returns to 0 first, so that the full ratio fits.
    if (long err = view->setAttribute(CString("offset-x"), 0.0, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = view->setAttribute(CString("ratio-x"), 1.0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (CView* view = scrollerBaseViewYAlt.get()) {
    if (long err = view->setAttribute(CString("offset-y"), 0.0, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = view->setAttribute(CString("ratio-y"), 1.0, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // A scroll still under way would move the offsets again on the next timer tick.
  stopScrollingToPoint();
  return 0;
}

long CControlSurfaceEvents::zoomPan(double dx, double dy) {
  auto axis = [&](CView* view, bool isY, double delta) -> long {
    double offset = 0.0, ratio = 1.0;
    getViewWindow(view, isY, offset, ratio);
    // The window stops at the edges without changing its size: offset 0.7 with ratio 0.25 moved by
    // 0.1 ends at 0.75, and with ratio 1 it stays at 0.
    double next = std::max(0.0, offset + delta);
    if (next + ratio > 1.0)
      next = 1.0 - ratio;
    if (long err = view->setAttribute(CString(isY ? "offset-y" : "offset-x"), next, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  };
  if (CView* view = scrollerBaseViewX.get())
    if (long err = axis(view, false, dx))
      return err;
  if (CView* view = scrollerBaseViewYAlt.get())
    if (long err = axis(view, true, dy))
      return err;
  return 0;
}

// Both targets start at the offsets now shown, so an axis that scrollToPoint leaves alone does not
// move. From here on onAutoScrollTimer advances the scroll until it comes to rest.
void CControlSurfaceEvents::scrollToPointStart() {
  if (state < 4)
    return;
  double offset = 0.0, ratio = 1.0;
  scrollTargetX = 0.0;
  scrollTargetY = 0.0;
  if (CView* view = scrollerBaseViewX.get()) {
    getViewWindow(view, false, offset, ratio);
    scrollTargetX = offset;
  }
  if (CView* view = scrollerBaseViewY.get()) {
    getViewWindow(view, true, offset, ratio);
    scrollTargetY = offset;
  }
  isScrollingToPoint = true;
}

// Only sets the target; scrollToPointAdvance does the moving. The target shifts just enough to
// bring the point 20 pixels inside the visible part, as far as the edges allow, and a point
// already there leaves it as it is.
void CControlSurfaceEvents::scrollToPoint(double x, double y, bool startFromCurrent) {
  auto axis = [&](CView* view, bool isY, double position, double& target) {
    double current = 0.0, ratio = 1.0;
    getViewWindow(view, isY, current, ratio);
    CViewArea* area = view->getViewArea();
    double const size = area ? (isY ? area->TotalRect.height : area->TotalRect.width) : 0.0;
    if (size < 0.1)
      return;
    // The first point is measured from the offset on screen, later ones from the target reached so
    // far, so that their shifts add up.
    double const start = startFromCurrent ? current : target;
    // Points count y upwards, the scroll offset downwards.
    double const p = isY ? (1.0 - position) * size : position * size;
    double const cur = start * size;
    double const visible = size * ratio;
    double begin = 0.0;
    // With size 1000, ratio 0.3 and start 0.2, pixels 200 to 500 are visible. A point at 600 needs
    // begin 320 and gives 0.32; one at 100 needs 80 and gives 0.08; from 220 to 480 nothing
    // changes.
    if (p > cur + visible - 20.0)
      begin = p + 20.0 - visible;
    else if (p >= cur + 20.0)
      return;
    else
      begin = p - 20.0;
    double next = std::max(0.0, start + (begin - cur) / size);
    if (next + ratio > 1.0)
      next = 1.0 - ratio;
    target = next;
  };
  if (CView* view = scrollerBaseViewX.get())
    axis(view, false, x, scrollTargetX);
  if (CView* view = scrollerBaseViewY.get())
    axis(view, true, y, scrollTargetY);
}

long CControlSurfaceEvents::scrollToPointAdvance() {
  bool moved = false;
  auto axis = [&](CView* view, bool isY, double target) -> long {
    double current = 0.0, ratio = 1.0;
    getViewWindow(view, isY, current, ratio);
    // Each tick covers 15 percent of the remaining way, which slows the movement towards its end:
    // from 0.2 to 0.32 the first step reaches 0.218.
    double next = current * 0.85 + target * 0.15;
    if (next + ratio > 1.0)
      next = 1.0 - ratio;
    CString const name(isY ? "offset-y" : "offset-x");
    double const shown = view->getDoubleAttribute(name);
    if (differs(next, shown)) {
      if (long err = view->setAttribute(name, next, true))
        return QEL_PASS_ERROR(err, getFullName());
      moved = true;
    }
    return 0;
  };
  if (CView* view = scrollerBaseViewX.get())
    if (long err = axis(view, false, scrollTargetX))
      return err;
  if (CView* view = scrollerBaseViewY.get())
    if (long err = axis(view, true, scrollTargetY))
      return err;
  if (!moved)
    stopScrollingToPoint();
  return 0;
}

long CControlSurfaceEvents::handleSelectArea(CPoint const& position) {
  selectionEnd = position;
  // The pixel under the pointer belongs to the rectangle.
  if (selectionEnd.x > selectionStart.x)
    selectionEnd.x += 1.0;
  if (selectionEnd.y > selectionStart.y)
    selectionEnd.y += 1.0;
  // Works for a drag in any direction: from (50, 80) to (20, 100), the end's y grows to 101 and
  // the rectangle lies at 20, 80 with size 30 by 21.
  selectionArea = CRectangle{std::min(selectionStart.x, selectionEnd.x), std::min(selectionStart.y, selectionEnd.y),
                             std::fabs(selectionEnd.x - selectionStart.x), std::fabs(selectionEnd.y - selectionStart.y)};
  // The edge images are aligned to this region, so it has to be changed before their coordinates
  // are taken.
  changeClipRegion(selectionClipRegion, selectionArea);
  getAlignedImageCoords(50, true, -1, -1, selectionClipRegion, selectAreaEdges[0]);
  getAlignedImageCoords(50, true, 1, 1, selectionClipRegion, selectAreaEdges[1]);
  getAlignedImageCoords(60, true, -1, -1, selectionClipRegion, selectAreaEdges[2]);
  getAlignedImageCoords(60, true, 1, 1, selectionClipRegion, selectAreaEdges[3]);
  if (isZoomArea) {
    if (CObject* label = zoomLabel.get()) {
      double const diagonal = std::sqrt(selectionArea.width * selectionArea.width + selectionArea.height * selectionArea.height);
      // The same 10 pixels as the shortest drag in zoomIn, so the label appears only once the
      // rectangle is large enough to zoom.
      bool const hidden = diagonal < 10.0;
      if (long err = label->setAttribute(CString("is-hidden"), hidden ? 1 : 0, true))
        return QEL_PASS_ERROR(err, getFullName());
      if (!hidden)
        if (CView* view = detail::objectAs<CView>(label))
          if (CViewArea* area = view->getViewArea()) {
            area->setOuterBorderLeft(selectionArea.x + 4.0 * LocalSettings.uiScale);
            area->setOuterBorderTop(selectionArea.y + LocalSettings.uiScale);
          }
    }
  }
  redrawAll();
  return 0;
}

long CControlSurfaceEvents::onAutoScrollTimer() {
  if (isSliderModeFlag || isBandwidthMode || isDynamicsMode || isFreehandMode)
    return 0;
  CViewArea* own = getViewArea();
  if (!own || own->TotalRect.width < 0.1 || own->TotalRect.height < 0.1)
    return 0;
  if (isSelectingArea) {
    CPoint const pointer = getPointerInView();
    // Starting anew on each tick takes the offsets now shown, so the view goes on scrolling for as
    // long as the pointer stays near or beyond an edge.
    scrollToPointStart();
    scrollToPoint(pointer.x / own->TotalRect.width, 1.0 - pointer.y / own->TotalRect.height, true);
    if (long err = scrollToPointAdvance())
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = handleSelectArea(pointer))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  if (!isScrollingToPoint)
    return 0;
  bool first = true;
  if (selection) {
    for (int i = 0; i < selection->selectedPoints.getCount(); ++i) {
      CCSPointStruct* p = getPointStruct(selection->selectedPoints[i]);
      if (!p)
        continue;
      scrollToPoint(p->x, p->y, first);
      first = false;
    }
    // The active point comes last, so its position decides if the points do not all fit into the
    // view.
    if (CCSPointStruct* p = getPointStruct(selection->getActivePoint())) {
      scrollToPoint(p->x, p->y, first);
      first = false;
    }
  }
  if (long err = scrollToPointAdvance())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
