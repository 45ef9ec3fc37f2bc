/*
 * Turns mouse input into changes of one element of a UI parameter and shows that element's value
 * as a frame of an image set. A press goes through `press` and `startDrag`, moves are handed to
 * the child controller, and a release or cancel ends in `stopDrag`; the shown value is then read
 * back from the parameter in `updateParamState`. Layout leaves the pixel geometry and the frame
 * range, from which `prepareDraw` picks the images and colours that `draw` reads. Linked knobs are
 * driven by the knob under the pointer through the same methods. Gestures have no effect until
 * `initChilds` has stored the controller's name.
 */
#include "UI/Controls/CKnob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CHIDInfo.h"
#include "UI/CSectorMap.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamController.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CKnobLabels.h"

namespace qel {

namespace {

constexpr double kPi = 3.141592653589793;
// Differences up to this size count as no change, so a report that repeats the value causes no
// redraw.
constexpr double kValueEpsilon = 2.220446049250313e-16;

CString numberText(double value) {
  char buffer[32];
  // With %g at most six significant digits are written, so even a result like -1.23457e-308 fits
  // the buffer easily.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return CString(buffer);
}

} // namespace

CObject* CKnob::create() { return new CKnob; }

void CKnob::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  // `init` reads the attribute once; a later change arrives through this handler and is applied at
  // once.
  handlers.regAttr(CString("element"), &handlerEntry<&CKnob::attrElement>);
}

long CKnob::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Must be bound before the colour slots are filled below, where the swatch is asked for its
  // colour.
  colorSwatch.bindRequired(this, CString(), CString(), nullptr, CString("color-swatch"));
  globalSettings.bindRequired(this, CString("ui.global-settings"), CString(), nullptr, CString());
  isOverlayShown = isLinkInverted = isLinkedDragActive = false;
  isLinkInversed = getBoolAttribute(CString("is-link-inversed"));
  centerXFraction = getDoubleAttribute(CString("center-x"));
  centerYFraction = getDoubleAttribute(CString("center-y"));
  // The test on the two ends below is written as a negation, so a NaN is refused along with equal
  // or reversed ends.
  zoneStart = getDoubleAttribute(CString("zone-start"));
  zoneEnd = getDoubleAttribute(CString("zone-end"));
  innerRadiusFraction = getDoubleAttribute(CString("inner-radius"));
  outerRadiusFraction = getDoubleAttribute(CString("outer-radius"));
  colorIndex = getIntAttribute(CString("color-index"));
  element = getIntAttribute(CString("element"));
  // The value formulas follow a scale that passes through the leftmost point only.
  if (!(zoneStart > zoneEnd))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CKnob_init_ZoneOrder The zone start (%1) must be greater than the zone end (%2).",
                     numberText(zoneStart), numberText(zoneEnd));
  if (colors) {
    colors->setColor(0, CString());
    colors->setColor(1, CString("Indicator"));
    CString swatchColor("/");
    if (CColorSwatch* swatch = colorSwatch.get())
      swatchColor += swatch->getColor(colorIndex);
    colors->setColor(2, swatchColor);
  }
  return 0;
}

long CKnob::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CUIParamController*> controller;
  if (long err = findObjectChecked<CUIParamController>(controller, CString(".ui-param-controller")))
    return QEL_PASS_ERROR(err, getFullName());
  // The name is kept instead of the pointer, so a controller replaced later under the same name is
  // still found by `getController`.
  controllerName = controller->getFullName();
  knobLabels.bindRequired(this, CString(".knob-labels"), CString(), nullptr, CString());
  overlay.bindByAttr(this, CString("knob-multichange"), CString(), nullptr);
  if (long err = checkActivity())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Returns null before `initChilds` has run and when the lookup finds no controller, so callers
// have to test the result.
CUIParamController* CKnob::getController() {
  if (controllerName.isEmpty())
    return nullptr;
  return detail::objectAs<CUIParamController>(findObjectInternal(controllerName));
}

bool CKnob::isRadialMode() {
  CGlobalSettings* settings = globalSettings.get();
  return settings && settings->radialKnobMode;
}

// ---------------------------------------------------------------------------------------------
// The UI parameter

void CKnob::registerParam(CUIParam* param) {
  // `updateParamState` compares against the pointer kept here, which is how reports from other
  // parameters are dropped.
  if (param && param->getName() == "ui-param")
    uiParam = param;
}

long CKnob::updateParamState(CUIParam* param, int offset, int count) {
  if (element < 0 || !param || param != uiParam)
    return 0;
  // A count of zero or less skips the range test and refreshes unconditionally. Otherwise the
  // report covers offset to offset + count - 1: offset 4 with count 3 concerns elements 4, 5 and
  // 6.
  if (count > 0 && (element < offset || element > offset + count - 1))
    return 0;
  double const value = uiParam->getAutomationValue(element, -1)[0];
  // shownValue starts at -1, so the first report of a value between 0 and 1 is stored and drawn.
  if (std::fabs(value - shownValue) > kValueEpsilon) {
    shownValue = value;
    redrawAll();
  }
  return 0;
}

long CKnob::attrElement(CAttribute& attribute) {
  int const value = attribute.getInt(0);
  if (value == element)
    return 0;
  element = value;
  // Activity is settled first, since a negative element disables the knob. The refresh after it
  // passes count 0 to get past the range test, because the parameter itself has reported nothing;
  // with no parameter attached it does nothing.
  if (long err = checkActivity())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateParamState(uiParam, 0, 0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::setHandlerViewDisabled(bool disabled) {
  if (long err = setIsDisabled(disabled))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Layout and drawing

long CKnob::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  getAlignedImageCoords(0, true, -1, -1, mainClipRegionIndex, imagePosition);
  // These are pixels relative to the view, the same space as the mouse coordinates, so `press` and
  // `setOuterValue` use them directly. Both radii follow the width, which keeps the hit zones
  // circular in a view that is not square.
  centerX = total.width * centerXFraction;
  centerY = total.height * centerYFraction;
  innerRadius = total.width * innerRadiusFraction;
  outerRadius = total.width * outerRadiusFraction;
  // A range named in the state data takes precedence; the attribute is the fallback.
  CString range = stateData.Ptr ? stateData->morph.from.imageSetRange : CString();
  if (range.isEmpty())
    range = getStringAttribute(CString("image-set-range"));
  // First 0 and last -1 mark an empty range. It stays that way when the image set or the named
  // range is missing, and `prepareDraw` then declines to draw.
  rangeFirst = 0;
  rangeLast = -1;
  if (imageSet) {
    auto const* node = imageSet->ranges.findNode(range);
    if (node) {
      rangeFirst = node->value.first;
      rangeLast = node->value.last;
    }
  }
  return 0;
}

bool CKnob::prepareDraw() {
  // The previous results are dropped before the checks, so an early return leaves no slots and
  // `draw` has no layer to go through.
  drawData.frameImage = drawData.fixedImage = nullptr;
  drawData.slots.clear();
  drawData.colors.clear();
  if (rangeFirst > rangeLast || !imageSet)
    return false;
  // The negated comparison below turns NaN into 0 as well as the initial -1. Together with the
  // upper limit it keeps the frame index inside the range.
  double v = shownValue;
  if (!(v >= 0.0))
    v = 0.0;
  if (v > 1.0)
    v = 1.0;
  // With a range of 10 to 137 and a value of 0.5 the product is 63.5, k becomes 64 and frame 74 is
  // chosen. Value 0 gives frame 10, value 1 frame 137.
  long long const k = roundHalfAway(v * double(rangeLast - rangeFirst));
  CImage const* fixed = imageSet->getImage(rangeFirst);
  CImage const* frame = imageSet->getImage(int(rangeFirst + k));
  // A missing frame is replaced by the first image of the range. That first image is
  // indispensable, as the third layer comes from it.
  if (!frame)
    frame = fixed;
  if (!frame || !fixed)
    return false;
  drawData.frameImage = frame;
  drawData.fixedImage = fixed;
  // A layer the image lacks still adds an entry, because `draw` uses the layer number as the index
  // into both arrays.
  for (int i = 0; i < 3; ++i) {
    CImage const* image = i < 2 ? frame : fixed;
    CImageLayer const* layer = i < image->getLayerCount() ? image->getLayer(i) : nullptr;
    int slot = layer ? layer->colorSlot : -1;
    CColor const* fallback = nullptr;
    // A slot with no colour in the current state is logged and swapped for the default colour
    // here, so `draw` does not ask for it.
    if (layer && colors && !colors->getColorInState(colors->currentColorState, slot)) {
      logDiagnostic(getFullName(), "WRONG COLOR INDEX %i", slot);
      fallback = colors->getDefaultColor();
      slot = -1;
    }
    drawData.slots.add(slot);
    drawData.colors.add(fallback);
  }
  return true;
}

void CKnob::draw(CSector const& sector) {
  CImage const* images[3] = {drawData.frameImage, drawData.frameImage, drawData.fixedImage};
  for (int i = 0; i < 3 && i < drawData.slots.getCount(); ++i) {
    CImage const* image = images[i];
    if (!image || i >= image->getLayerCount())
      continue;
    // Real slots are resolved for the sector being drawn; -1 takes the colour pointer left by
    // `prepareDraw`.
    int const slot = drawData.slots[i];
    CColor const* color = slot >= 0 ? getDrawColor(sector, slot) : drawData.colors[i];
    drawImageLayer(sector, image->getLayer(i), imagePosition, mainClipRegionIndex, color, 1.0, false, false);
  }
}

// ---------------------------------------------------------------------------------------------
// Gestures

double CKnob::valueAtAngle(double a) const {
  // The scale runs from s up to 1, wraps to 0 and ends at e, so its length is 1 + e - s. With s
  // 0.9 and e 0.6 that is 0.7: angle 0.95 gives 0.05 / 0.7, about 0.07, and the top at 0.25 gives
  // 0.35 / 0.7 = 0.5.
  double const s = zoneStart, e = zoneEnd;
  // Angles strictly between e and s lie off the scale. With the same ends the middle is 0.75, so
  // 0.7 yields 1 and 0.8 yields 0.
  if (e < a && a < s)
    return a <= (s + e) * 0.5 ? 1.0 : 0.0;
  if (a >= s)
    return (a - s) / (1.0 + e - s);
  // Past the wrap, the stretch from s to 1 has already been covered, hence the added 1 - s.
  return (1.0 - s + a) / (1.0 + e - s);
}

void CKnob::setOuterValue(double x, double y) {
  // y grows downwards, so the angle increases clockwise on screen. Straight above the centre atan2
  // gives -pi/2 and a is 0.25; straight to the right it gives 0 and a is 0.5.
  double const a = std::atan2(y - centerY, x - centerX) / (2.0 * kPi) + 0.5;
  if (CUIParamController* controller = getController())
    controller->setValueManually(valueAtAngle(a));
}

// Begins a gesture either from `press` or, for a linked knob, from the `checkLinkedKnob` of the
// knob under the pointer. In the second case master is that knob, and its controller is handed to
// a linear drag.
void CKnob::startDrag(bool isInner, double x, double y, bool isDoubleClick, CKnob* master) {
  if (getIsDisabled() || element < 0)
    return;
  CUIParamController* controller = getController();
  if (!controller)
    return;
  // A reset leaves dragMode alone, so if no drag was running, the moves after a double click are
  // ignored.
  if (isDoubleClick) {
    controller->reset(element, 1);
  } else if (!isInner && isRadialMode()) {
    dragMode = DragRadial;
    // The controller's gesture is opened before the value under the pointer is set, so that first
    // jump belongs to it.
    controller->startDrag(CUIParamController::ChangeModeManual, element, 1, nullptr);
    setOuterValue(x, y);
  } else {
    dragMode = DragLinear;
    CRectangle const& area = getViewArea()->TotalRect;
    // Remembered so that `stopDrag` can tell how far the view has moved during the drag.
    dragStartAreaX = area.x;
    dragStartAreaY = area.y;
    CUIParamController* masterController = master ? master->getController() : nullptr;
    controller->startDrag(CUIParamController::ChangeModeOffset, element, 1, masterController);
  }
  // Cleared so that the `checkLinkedKnob` call following in `press` sees a wanted link as a
  // change. On a linked knob it also stops the link from spreading: its `stopDrag` finds no linked
  // drag of its own, so knobs that name each other do not recurse.
  isLinkedDragActive = false;
  isLinkInverted = false;
  updateLinkedKnob();
}

void CKnob::stopDrag() {
  dragMode = DragNone;
  if (CUIParamController* controller = getController()) {
    // The pointer comes back where the press was, on the knob as it stands now.
    CRectangle const& area = getViewArea()->TotalRect;
    CDragInfo& drag = controller->getDragInfo();
    // If the view moved from x 100 to x 130 during a linear drag, the origin moves by 30 as well.
    // The correction has to come before `finish` closes the gesture.
    drag.originX += area.x - dragStartAreaX;
    drag.originY += area.y - dragStartAreaY;
    controller->finish();
  }
  // The value is read again once the gesture has closed. This method returns nothing, so an error
  // ends here.
  echoAndDropError(updateParamState(uiParam, 0, 0));
  if (isLinkedDragActive) {
    for (int i = 0; i < linkedKnobs.getCount(); ++i)
      if (CKnob* linked = linkedKnobs[i].get())
        linked->stopDrag();
    isLinkedDragActive = false;
    isLinkInverted = false;
  }
}

long CKnob::press(CAttributeMap& params, bool isRight) {
  if (getIsDisabled())
    return 0;
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  bool const isDoubleClick = paramBool(params, "is-double-click");
  bool const isFromLevelMeter = paramBool(params, "is-from-level-meter");
  // Squared distances are compared, which needs no root. With the centre at 20, 20 and radii 10
  // and 18, a press at 32, 25 gives 144 + 25 = 169, over 100 but under 324, so it hits the ring. A
  // point exactly on a radius counts as outside it.
  double const d2 = (x - centerX) * (x - centerX) + (y - centerY) * (y - centerY);
  bool const inner = innerRadius * innerRadius > d2 || isFromLevelMeter;
  bool const ring = !inner && outerRadius * outerRadius > d2;
  if (inner || ring) {
    startDrag(inner, x, y, isDoubleClick, nullptr);
    checkLinkedKnob(isRight ? true : paramBool(params, "is-ctrl"), x, y, isDoubleClick);
  }
  // This also runs for a press outside both circles, so Alt shows the overlay from anywhere in the
  // view and a press without Alt hides it.
  if (long err = updateMultiChangeVisibility(paramBool(params, "is-alt")))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = updateMultiChange())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMousePress(CAttributeMap& params) { return press(params, false); }

long CKnob::onMousePressR(CAttributeMap& params) { return press(params, true); }

long CKnob::onMouseMove(CAttributeMap& params) {
  if (getIsDisabled() || dragMode == DragNone)
    return 0;
  double const x = paramDouble(params, "x");
  double const y = paramDouble(params, "y");
  int const button = paramInt(params, "button");
  bool const right = button == kButtonR;
  bool const left = button == kButtonL;
  bool const isCtrl = paramBool(params, "is-ctrl");
  bool const fine = paramBool(params, "is-shift") || (left && paramBool(params, "is-button-r")) ||
                    (right && paramBool(params, "is-button-l"));
  bool const link = right ? true : isCtrl;
  bool const fromMeterInverse = paramBool(params, "is-from-level-meter-and-inverse");
  // A right drag links with or without Ctrl, which leaves Ctrl free to flip the direction. With
  // isLinkInversed set, a plain right drag is inverted and one with Ctrl is not; with it unset,
  // the reverse holds.
  bool inverted = right ? (isLinkInversed ? !isCtrl : isCtrl) : false;
  if (fromMeterInverse)
    inverted = !inverted;
  if (inverted != isLinkInverted) {
    // The linked knobs start again from their present values in the new direction.
    isLinkInverted = inverted;
    checkLinkedKnob(false, x, y, false);
    checkLinkedKnob(true, x, y, false);
  }
  // This has to follow the restart above, which ends with the link on: if no link is wanted now,
  // this call stops the linked knobs again.
  checkLinkedKnob(link, x, y, false);
  // Linked knobs show their overlays while this one is shown and the link is active, so letting go
  // of Ctrl in a left drag hides theirs. An unchanged state returns early, so repeating this at
  // each move costs little.
  for (int i = 0; i < linkedKnobs.getCount(); ++i)
    if (CKnob* linked = linkedKnobs[i].get())
      if (long err = linked->updateMultiChangeVisibility(isOverlayShown && isLinkedDragActive))
        return QEL_PASS_ERROR(err, getFullName());
  if (dragMode == DragLinear) {
    // This knob takes its inversion from the level meter alone, while the linked knobs below take
    // the combined direction.
    if (CUIParamController* controller = getController())
      controller->move(fine, fromMeterInverse, !isLinkedDragActive);
    if (isLinkedDragActive)
      for (int i = 0; i < linkedKnobs.getCount(); ++i)
        if (CKnob* linked = linkedKnobs[i].get())
          if (CUIParamController* other = linked->getController())
            other->move(fine, inverted, false);
  } else {
    // Linked knobs get the same pointer position but turn it into a value with their own centre
    // and zone.
    setOuterValue(x, y);
    if (isLinkedDragActive)
      for (int i = 0; i < linkedKnobs.getCount(); ++i)
        if (CKnob* linked = linkedKnobs[i].get())
          linked->setOuterValue(x, y);
  }
  if (long err = updateMultiChange())
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < linkedKnobs.getCount(); ++i)
    if (CKnob* linked = linkedKnobs[i].get())
      if (long err = linked->updateMultiChange())
        return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::release() {
  if (getIsDisabled())
    return 0;
  // The drag is closed before the overlays are hidden, because hiding also clears multiChange on
  // the controller, which `finish` should still see as it was during the drag.
  stopDrag();
  if (long err = updateMultiChangeVisibility(false))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < linkedKnobs.getCount(); ++i)
    if (CKnob* linked = linkedKnobs[i].get())
      if (long err = linked->updateMultiChangeVisibility(false))
        return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMouseRelease(CAttributeMap&) { return release(); }

long CKnob::onMouseReleaseR(CAttributeMap&) {
  if (long err = release())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMouseCancel() {
  if (long err = CView::onMouseCancel())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = release())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMouseCancelR() {
  if (long err = CView::onMouseCancelR())
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = release())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMouseWheel(CAttributeMap& params) {
  if (getIsDisabled() || element < 0)
    return 0;
  double const delta = paramDouble(params, "delta");
  bool const isShift = paramBool(params, "is-shift");
  if (CUIParamController* controller = getController())
    controller->shift(delta, element, 1, isShift);
  // A wheel step can come without a drag before it, so the link list has to be filled here too.
  updateLinkedKnob();
  if (paramBool(params, "is-ctrl"))
    for (int i = 0; i < linkedKnobs.getCount(); ++i)
      if (CKnob* linked = linkedKnobs[i].get())
        if (CUIParamController* other = linked->getController())
          other->shift(delta, element, 1, isShift);
  return 0;
}

long CKnob::onMouseEnter() {
  if (getIsDisabled())
    return 0;
  // The view's own hover state and commands come first; the description styles the knob by them.
  if (long err = CView::onMouseEnter())
    return QEL_PASS_ERROR(err, getFullName());
  updateLinkedKnob();
  CGlobalSettings* settings = globalSettings.get();
  if (!settings || !settings->showKnobLabels)
    return 0;
  if (CKnobLabels* labels = knobLabels.get())
    if (long err = labels->setState(CString("show"), false))
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CKnob::onMouseExit() {
  if (getIsDisabled())
    return 0;
  if (long err = CView::onMouseExit())
    return QEL_PASS_ERROR(err, getFullName());
  updateLinkedKnob();
  // The setting is not asked here: labels shown before it was switched off must still disappear.
  if (CKnobLabels* labels = knobLabels.get())
    if (long err = labels->unsetState(CString("show"), false))
      return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Linked knobs and the multi-group overlay

void CKnob::updateLinkedKnob() {
  // A list that found nothing is read again at the next hover, wheel step or drag.
  if (linkedKnobs.getCount() > 0 || !parent)
    return;
  // Once the list has an entry this point is not reached again, so later changes of the attribute
  // go unread. For "gain pan" the parent builds the full names of gain.knob-base and
  // pan.knob-base.
  CStructArray<CString, 32> names;
  getStringAttribute(CString("linked-knob")).split(names, ' ', true);
  CString const ownName = getFullName();
  for (int i = 0; i < names.getCount(); ++i) {
    CString const full = parent->buildObjectName(names[i] + ".knob-base");
    // One list shared by a group of knobs names every member, this one included.
    if (full == ownName)
      continue;
    CTarget<CKnob*>& link = linkedKnobs.add();
    // A target can come up empty when it is used, so loops over the list test the result of `get`
    // for null.
    link.bindRequired(this, full, CString(), nullptr, CString());
  }
}

void CKnob::checkLinkedKnob(bool link, double x, double y, bool isDoubleClick) {
  // Acting on a change of state alone lets `onMouseMove` pass the current wish at each move
  // without restarting the linked drags.
  if (link == isLinkedDragActive)
    return;
  if (link) {
    isLinkedDragActive = true;
    // Linked knobs follow the mode of this drag instead of testing their own discs: a linear drag
    // passes true and so stays linear for them even in radial mode.
    bool const isInner = dragMode == DragLinear;
    for (int i = 0; i < linkedKnobs.getCount(); ++i)
      if (CKnob* linked = linkedKnobs[i].get())
        linked->startDrag(isInner, x, y, isDoubleClick, this);
    return;
  }
  for (int i = 0; i < linkedKnobs.getCount(); ++i)
    if (CKnob* linked = linkedKnobs[i].get())
      linked->stopDrag();
  isLinkedDragActive = false;
}

long CKnob::updateMultiChangeVisibility(bool show) {
  CView* panel = overlay.get();
  if (!panel || show == isOverlayShown)
    return 0;
  // The panel lies above every view around the knob: hidden, it must leave the window's map too,
  // or its faded-out place would go on taking the pointer from the controls under it.
  if (show) {
    if (long err = panel->setAttribute(CString("is-hidden"), 0, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = panel->setState(CString("show"), false))
      return QEL_PASS_ERROR(err, getFullName());
  } else {
    if (long err = panel->unsetState(CString("show"), false))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = panel->setAttribute(CString("is-hidden"), 1, true))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Reached after the panel calls have succeeded, so an error leaves isOverlayShown as it was and
  // the next call tries again.
  if (CUIParamController* controller = getController())
    controller->multiChange = show;
  isOverlayShown = show;
  return 0;
}

long CKnob::updateMultiChange() {
  CView* panel = overlay.get();
  if (!panel || !isOverlayShown)
    return 0;
  CStructArray<CString, 32> names;
  CStructArray<CString, 32> values;
  if (long err = obtainGroupValueList(names, values))
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CView*> items;
  if (long err = panel->findObjectChecked(items, CString(".items")))
    return QEL_PASS_ERROR(err, getFullName());

  // One item per active group; the surplus goes from the last (the release is carried out by the
  // event bridge, so the count drops afterwards).
  for (int i = items.Ptr->getChilds().getCount() - 1; i >= names.getCount(); --i)
    items.Ptr->getChilds()[i].Ptr->releaseBridged();
  CString const itemTag = panel->getStringAttribute(CString("multichange-item-tag"));
  while (items.Ptr->getChilds().getCount() < names.getCount()) {
    cptr<CView*> item;
    if (long err = items.Ptr->createChild(item, itemTag, CString("item"), true, nullptr))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // At least as many items as names exist by now, so the index is valid. Items still waiting for
  // their release lie behind these and are left alone.
  for (int i = 0; i < names.getCount(); ++i) {
    CObject* item = items.Ptr->getChilds()[i].Ptr;
    if (long err = item->setAttribute(CString("group-name"), names[i], true))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = item->setAttribute(CString("value"), values[i], true))
      return QEL_PASS_ERROR(err, getFullName());
  }

  CViewArea* area = getViewArea();
  CViewArea* panelArea = panel->getViewArea();
  if (!area || !panelArea)
    return 0;
  // Pending layout work is carried out before the rectangles are read, as the position below is
  // computed from them.
  if (long err = area->updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  // Borders are relative to the knob. In a window 800 wide, a knob at 770 with width 40 and a
  // panel of 120 would centre at -40, but the right limit 800 - 770 - 120 = -90 wins and the panel
  // spans 680 to 800. A knob at 10 is limited to -10, the window's left edge.
  double const kx = area->TotalRect.x;
  double const kw = area->TotalRect.width;
  double const ow = panelArea->TotalRect.width;
  CViewArea* rootArea = rootViewTyped ? rootViewTyped->getViewArea() : nullptr;
  double const rootWidth = rootArea ? rootArea->TotalRect.width : kw;
  // Centred above the knob, kept inside the window; the right edge wins when it is too wide.
  panelArea->setOuterBorderLeft(std::min(rootWidth - kx - ow, std::max(-kx, (kw - ow) * 0.5)));
  CGlobalSettings* settings = globalSettings.get();
  bool const labels = settings && settings->showKnobLabels;
  // The negative border lifts the panel above the knob's top edge, 12 units further when knob
  // labels are enabled.
  panelArea->setOuterBorderTop(applyScale(labels ? -62.0 : -50.0));
  return 0;
}

long CKnob::obtainGroupValueList(CStructArray<CString, 32>& names, CStructArray<CString, 32>& values) {
  // Both lists are filled in step, entry i of one belonging to entry i of the other, as
  // `updateMultiChange` indexes them together. Without a parameter both stay empty, which makes
  // the caller release its items.
  names.clear();
  values.clear();
  if (!uiParam)
    return 0;
  cptr<CValueList*> list;
  if (long err = findObjectByAttr(list, CString("active-audio-groups"), true))
    return QEL_PASS_ERROR(err, getFullName());
  CStructArray<CString, 32> const& entries = list.Ptr->getValues(true);
  for (int i = 0; i < entries.getCount(); ++i) {
    CString name;
    int number = 0;
    if (!splitNumberedItem(entries[i], name, number))
      continue;
    names.add(name);
    CString text;
    // Group numbers in the entries are turned into an index from 0: "Drums;3" gives the name Drums
    // and index 2.
    uiParam->getStringValue(element, text, 0, number - 1);
    values.add(text);
  }
  return 0;
}

} // namespace qel
