/*
 * Turns attributes, a min-max object, a stepping parameter and the ruled view's layout into
 * hairline positions, placed label views and a drawn scale. `init` and `initChilds` bind the
 * sources and route their change events to handlers that mostly just ask for a new layout pass.
 * `handleViewAreaUpdate` then does the work: it feeds `calc` with range and coordinates, lets it
 * choose hairlines and labels, converts the hairlines to pixel points and has `updateLabels` place
 * the child views. `prepareDraw` picks the colour, and `draw` and `getLineCoords` read the stored
 * points without recomputing them, so both reflect the last layout pass.
 */
#include "UI/Controls/CRuler.h"

#include <cfloat>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CPrintfFormat.h"
#include "Core/CGeometry.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"

namespace qel {

namespace {

// The bindings in `init` name this event for their changes, so different sources all end in
// `onUpdateRuler`.
CString const kUpdateRuler QEL_CONSTANT_ORDER("update-ruler");
CString const kHint QEL_CONSTANT_ORDER("hint");
CString const kRulerStepping QEL_CONSTANT_ORDER("ruler-stepping");
CString const kLabelFormat QEL_CONSTANT_ORDER("label-format");

// The integer pixel of a coordinate: a tenth first, then a whole pixel, halves away from zero.
int px(double value) { return int(roundHalfAway(preroundCoord(value))); }
int roundInt(double value) { return int(roundHalfAway(value)); }

// Shared by the attribute setter and the parameter handler, so a bad stepping gives the same error
// from either source.
long badStepping(CString const& context) {
  return QEL_ERROR(0, context, "@qelstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
}

} // namespace

CRuler::CRuler() = default;

CObject* CRuler::create() { return new CRuler; }

// The event names here must match those passed to `bindByAttr`, `listen` and `listenObject` in
// `init` and `initChilds`; a name that differs would leave its handler uncalled.
void CRuler::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
  handlers.regAttr(kLabelFormat, &handlerEntry<&CRuler::attrLabelFormat>);
  handlers.regAttr(CString("label-shift"), &handlerEntry<&CRuler::attrLabelShift>);
  handlers.regAttr(CString("label-size"), &handlerEntry<&CRuler::attrLabelSize>);
  handlers.regAttr(CString("min-max"), &handlerEntry<&CRuler::attrMinMax>);
  handlers.regAttr(kRulerStepping, &handlerEntry<&CRuler::attrRulerStepping>);
  handlers.regAttr(CString("titles"), &handlerEntry<&CRuler::attrTitles>);
  handlers.regEvent(CString("readout-editbox-shown"), &handlerEntry<&CRuler::onReadoutEditboxShown>);
  handlers.regEvent(CString("readout-editbox-hidden"), &handlerEntry<&CRuler::onReadoutEditboxHidden>);
  handlers.regEvent(CString("titles-update"), &handlerEntry<&CRuler::onTitlesUpdate>);
  handlers.regEvent(CString("update-hint"), &handlerEntry<&CRuler::onUpdateHint>);
  handlers.regEvent(kUpdateRuler, &handlerEntry<&CRuler::onUpdateRuler>);
}

// Does nothing while the ruler has no layout area, so the setters and event handlers may call it
// at any time.
void CRuler::requestLayoutUpdate() {
  if (CViewArea* area = getViewArea())
    area->requestReport();
}

long CRuler::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The stepping parameter is optional: without it the ruler is neither disabled nor silent.
  disableWhenUnbound = false;
  skipUnboundSlots = true;
  // The index is kept because `handleUIParam` compares it with the slot of each change to
  // recognise the stepping parameter.
  steppingParamIndex = registerUIParam(CString(".ui-param-ruler-stepping"), false);

  minMax.bindByAttr(this, CString("min-max"), kUpdateRuler, this);
  minMax.listen(CString("min-max-update"), kUpdateRuler);
  readoutMax.bindByAttr(this, CString("readout-max"), kUpdateRuler, this);
  readoutMaxTitle.bindByAttr(this, CString("readout-max-title"), kUpdateRuler, this);
  readoutMin.bindByAttr(this, CString("readout-min"), kUpdateRuler, this);
  readoutMinTitle.bindByAttr(this, CString("readout-min-title"), kUpdateRuler, this);
  // Both end titles report to the same pair of handlers, so the ruler knows that an edit box is
  // open but not which one.
  for (CTarget<CView*>* title : {&readoutMaxTitle, &readoutMinTitle}) {
    title->listen(CString("editbox-shown"), CString("readout-editbox-shown"));
    title->listen(CString("editbox-hidden"), CString("readout-editbox-hidden"));
  }
  ruledView.bindByAttr(this, CString("ruled-view"), kUpdateRuler, this);
  ruledView.listen(CString("view-area-update"), kUpdateRuler);
  // A ruled view built after the ruler announces itself with "view-ready".
  CString const ruledPath = getStringAttribute(CString("ruled-view"));
  if (!ruledPath.isEmpty() && !ruledView.get())
    listenObject(buildObjectName(ruledPath), CString("view-ready"), kUpdateRuler);

  // Emptied before parsing, and filled again only after the count check, so a failed `init` leaves
  // no partial set of lengths.
  hairlineLengths.clear();
  CString const lengths = getStringAttribute(CString("hairline-lengths")).convertToASCII();
  CArray<int, 32> parsed;
  // Each round moves `i` forward, by one over a space or to the end of a number, so repeated,
  // leading and trailing spaces are harmless. The text "3  5 7 9" gives four entries.
  for (int i = 0; i < lengths.getLength();) {
    if (lengths[i] == ' ') {
      ++i;
      continue;
    }
    int end = lengths.findChar(' ', i);
    // The last number has no space after it and runs to the end of the text.
    if (end < 0)
      end = lengths.getLength();
    // Scaled before rounding, so the lengths are whole pixels at the current scale: 5 at a scale
    // of 1.5 is 7.5 and becomes 8.
    parsed.add(roundInt(applyScale(lengths.substr(i, end - i).getDouble(0.0))));
    i = end;
  }
  if (parsed.getCount() != 4)
    return QEL_ERROR(0, getFullName(), "@qelstr_CRuler_init_InvalidHairlineLengths Invalid 'hairline-lengths' value.");
  hairlineLengths = parsed;

  isExternalRange = false;
  isExportChannelsToHint = getBoolAttribute(CString("is-export-channels-to-hint"));
  isShowHairlines = getBoolAttribute(CString("is-show-hairlines"));
  isShowLabels = getBoolAttribute(CString("is-show-labels"));
  isReadoutEditing = isHover = false;
  // A starting value; the layout pass sets the direction from the placement.
  isVertical = true;
  labelFontHeight = getDoubleAttribute(CString("label-font-height"));
  labelShift = getDoubleAttribute(CString("label-shift"));
  labelTag = getStringAttribute(CString("label-tag"));
  rulerSize = getDoubleAttribute(CString("ruler-size"));
  calc.isLabelsLinear = getBoolAttribute(CString("is-labels-linear"));
  calc.isWaveform = getBoolAttribute(CString("is-waveform"));
  calc.labelSize = double(roundHalfAway(applyScale(getDoubleAttribute(CString("label-size")))));
  calc.lineCount = getIntAttribute(CString("line-count"));
  // The spacing follows from the scaled label size: a label of 20 pixels gives 32.
  calc.minStepSpacing = calc.labelSize * 1.6;
  return 0;
}

long CRuler::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  calc.titles.bindByAttr(this, CString("titles"), CString(), nullptr);
  // With "is-ignore-titles-update" the list is still bound and read, but changes of its values do
  // not ask for a layout.
  if (!getBoolAttribute(CString("is-ignore-titles-update")))
    calc.titles.listen(CString("values-changed"), CString("titles-update"));
  titlesListened = getStringAttribute(CString("titles"));
  // From here on `attrTitles` may bind again; before this point it returns at once, because the
  // binding above reads the attribute itself.
  isTitlesBound = true;
  if (isExportChannelsToHint) {
    // The template is saved before the first `onUpdateHint`, so each later hint is built from the
    // original text and not from an already filled one.
    hintTemplate = getStringAttribute(kHint);
    routingLabels.bindRequired(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
    routingLabels.listen(CString("values-changed"), CString("update-hint"));
    // Called directly once, because the subscription reports later changes and not the names
    // already in the list.
    if (long err = onUpdateHint())
      return QEL_PASS_ERROR(err, getFullName());
  }
  // Sent last, so that a listener finds the titles bound and the hint filled.
  if (long err = sendEvent(CString("ruler-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CRuler::attrLabelFormat(CAttribute& attribute) {
  CString const text = attribute.getString();
  if (text == calc.labelFormat)
    return 0;
  // The format comes from data: only one floating conversion is ever printed (empty: no titles).
  if (!text.isEmpty()) {
    // Checked before the format is stored, so an error returns with `calc.labelFormat` untouched.
    if (long err = CPrintfFormat::checkSingleFloatFormat(text, kLabelFormat, getFullName()))
      return QEL_PASS_ERROR(err, getFullName());
  }
  calc.labelFormat = text;
  requestLayoutUpdate();
  return 0;
}

// The shift is stored unscaled; `updateLabels` applies the scale each time it uses it.
long CRuler::attrLabelShift(CAttribute& attribute) {
  double const value = attribute.getDouble(0.0);
  if (std::fabs(value - labelShift) > DBL_EPSILON) {
    labelShift = value;
    requestLayoutUpdate();
  }
  return 0;
}

// Unlike the shift, the size is stored scaled and rounded, and compared in that form. At a scale
// of 1, a change from 20 to 20.3 still gives 20 and causes no layout.
long CRuler::attrLabelSize(CAttribute& attribute) {
  double const value = double(roundHalfAway(applyScale(attribute.getDouble(0.0))));
  if (std::fabs(value - calc.labelSize) > DBL_EPSILON) {
    calc.labelSize = value;
    requestLayoutUpdate();
  }
  return 0;
}

// A list named after the ruler was built (the level meter names its channel list so) is
// subscribed to as well: its new titles are drawn even when their count stays the same.
long CRuler::attrTitles(CAttribute&) {
  CString const& named = getStringAttribute(CString("titles"));
  if (!isTitlesBound || named == titlesListened)
    return 0;
  titlesListened = named;
  calc.titles.bindByAttr(this, CString("titles"), CString(), nullptr);
  requestLayoutUpdate();
  return 0;
}

long CRuler::attrMinMax(CAttribute&) {
  requestLayoutUpdate();
  return 0;
}

long CRuler::attrRulerStepping(CAttribute& attribute) {
  // The parser writes straight into the list in use, so after a failure the list is cleared
  // instead of being trusted to hold its former content.
  if (!CRulerCalc::parseStepping(attribute.getString(), calc.steppingItems)) {
    calc.steppingItems.clear();
    return badStepping(getFullName());
  }
  requestLayoutUpdate();
  return 0;
}

// Kept apart from `isHover`, so the read-outs stay in place when the pointer leaves the ruler
// while a value is being typed.
long CRuler::onReadoutEditboxShown() {
  isReadoutEditing = true;
  requestLayoutUpdate();
  return 0;
}

long CRuler::onReadoutEditboxHidden() {
  isReadoutEditing = false;
  requestLayoutUpdate();
  return 0;
}

long CRuler::onTitlesUpdate() {
  requestLayoutUpdate();
  return 0;
}

long CRuler::onUpdateRuler() {
  requestLayoutUpdate();
  return 0;
}

long CRuler::onMouseEnter() {
  isHover = true;
  requestLayoutUpdate();
  return 0;
}

long CRuler::onMouseExit() {
  isHover = false;
  requestLayoutUpdate();
  return 0;
}

long CRuler::onUpdateHint() {
  CValueList* list = routingLabels.get();
  // Without a list the present hint stays and this is no error.
  if (!list)
    return 0;
  if (long err = setHintWithNames(hintTemplate, list->getValues(false)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// A usable text from the parameter wins over the "ruler-stepping" attribute. It is parsed into a
// local list first, so a text that fails or holds no steps does not disturb `calc`; the attribute
// is then parsed instead, and an error is returned only if that fails too.
long CRuler::handleUIParam(CUIParamChangeData const& change) {
  if (change.SlotId != steppingParamIndex || !change.Param)
    return 0;
  CString text;
  change.Param->getStringValue(0, text, -1);
  CArray<CRulerCalc::CRulerSteppingItem, 32> items;
  if (CRulerCalc::parseStepping(text, items) && items.getCount() > 0) {
    calc.steppingItems = items;
  } else if (!CRulerCalc::parseStepping(getStringAttribute(kRulerStepping), calc.steppingItems)) {
    calc.steppingItems.clear();
    return badStepping(getFullName());
  }
  requestLayoutUpdate();
  return 0;
}

// The order matters: range, placement and end coordinates must be in `calc` before
// `updatePositions`, and `updateLabels` needs the hairlines which that call produces.
long CRuler::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  CView* ruled = ruledView.get();
  if (!ruled)
    return 0;
  // Without a min-max object `calc` keeps the range it already has.
  if (CMinMax* range = minMax.get()) {
    calc.isLog = range->isLog;
    // A missing or unusable power is the linear curve, as in the value conversions.
    calc.scalePower = range->scalePower > 0.0 && std::isfinite(range->scalePower) ? range->scalePower : 1.0;
    calc.minValue = range->min;
    calc.maxValue = range->max;
  }
  int const placement = int(getPlacement());
  // The range test relies on the four edge placements lying between `PlacementTop` and
  // `PlacementRight` in the enumeration.
  isPlacementKnown = placement >= CViewArea::PlacementTop && placement <= CViewArea::PlacementRight;
  if (!isPlacementKnown) {
    if (!isPlacementLogged)
      logDiagnostic(getFullName(), "Ruler placement %i has no geometry: nothing is drawn", placement);
    isPlacementLogged = true;
    // `draw` and `getLineCoords` read these lists, so they are emptied here; otherwise the feet of
    // an earlier placement would remain.
    hairlinePoints.clear();
    lineCoordPoints.clear();
    calc.labels.clear();
    for (int i = 0; i < labelViews.getCount(); ++i)
      if (labelViews[i].Ptr)
        labelViews[i]->setOpacity(0.0);
    return 0;
  }
  isVertical = placement == CViewArea::PlacementLeft || placement == CViewArea::PlacementRight;
  // The ruler fixes its size across the scale and leaves the size along it alone.
  double const thickness = applyScale(rulerSize);
  if (CViewArea* area = getViewArea()) {
    if (isVertical)
      area->setSizeXManual(thickness);
    else
      area->setSizeYManual(thickness);
  }
  CViewArea* ruledArea = ruled->getViewArea();
  if (!ruledArea)
    return 0;
  CRectangle const& box = ruledArea->TotalRect;
  CRectangle const& c = ruledArea->ClipRect;
  // The start is the top or right end and belongs to the maximum, as the read-outs in
  // `updateLabels` show. A view 200 pixels high runs from 0 to 199, one 200 wide from 199 to 0.
  // With an external range the coordinates already in `calc` are kept.
  if (!isExternalRange) {
    calc.startCoord = isVertical ? 0.0 : box.width - 1.0;
    calc.endCoord = isVertical ? box.height - 1.0 : 0.0;
  }
  // Along the scale the whole area counts, even when scrolled; across it the visible part counts,
  // so the hairlines stand at the visible edge. With `box.y` -50, `c.y` 0 and a clip height of
  // 100, the visible stretch is 50 to 150.
  CRectangle ruledRect = box;
  if (isVertical) {
    ruledRect.x = c.x;
    ruledRect.width = c.width;
    calc.visibleStart = c.y - box.y;
    calc.visibleEnd = calc.visibleStart + c.height;
  } else {
    ruledRect.y = c.y;
    ruledRect.height = c.height;
    calc.visibleStart = c.x - box.x;
    calc.visibleEnd = calc.visibleStart + c.width;
  }
  // The line-count parameter is looked up for this pass only: the ruler keeps no pointer to it.
  calc.lineCountParam = detail::objectAs<CUIParam>(findObject(getStringAttribute(CString("line-count-ui-param"))));
  calc.updatePositions(isVertical);
  calc.lineCountParam = nullptr;

  hairlinePoints.clear();
  lineCoordPoints.clear();
  double const X = ruledRect.x, Y = ruledRect.y, W = ruledRect.width, H = ruledRect.height;
  // The foot lies on the edge of the ruled view that faces the ruler. Each direction uses one of
  // `bx` and `by`.
  double const bx = placement == CViewArea::PlacementRight ? X + W : X;
  double const by = placement == CViewArea::PlacementBottom ? Y + H : Y;
  for (auto it = calc.hairlines.begin(); it != calc.hairlines.end(); ++it) {
    auto const& items = it.value();
    for (int i = 0; i < items.getCount(); ++i) {
      CPointInt point;
      bool kept;
      if (isVertical) {
        point = CPointInt{px(bx), px(items[i].coord + Y)};
        // The far limit is the last pixel inside the clip: from 10 with a height of 100, rows 10
        // to 109 are kept.
        kept = px(c.y) <= point.y && point.y <= px(c.y + c.height) - 1;
      } else {
        point = CPointInt{px(items[i].coord + X), px(by)};
        kept = px(c.x) <= point.x && point.x <= px(c.x + c.width) - 1;
      }
      if (!kept)
        continue;
      // Grouped by the calculator's key, which `draw` uses as the index into `hairlineLengths`.
      hairlinePoints[it.key()].add(point);
      if (!items[i].isMinor)
        lineCoordPoints[it.key()].add(point);
    }
  }
  if (long err = updateLabels(ruledRect, c, placement))
    return QEL_PASS_ERROR(err, getFullName());
  // Sent after points and labels are renewed, so a listener that calls `getLineCoords` gets the
  // values of this pass.
  if (long err = sendEvent(CString("hairlines-update"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Works in three steps: hide surplus views and create lacking ones, place each label at its
// nearest hairline, then show or hide the two read-outs. View `i` belongs to `calc.labels[i]`, and
// `labelTitles[i]` remembers the title last sent to it.
long CRuler::updateLabels(CRectangle const& ruled, CRectangle const& c, int placement) {
  int n = calc.labels.getCount();
  if (!isShowLabels) {
    // With no labels wanted, `n` becomes 0 and the next loop hides all existing views.
    calc.labels.clear();
    n = 0;
  }
  for (int i = n; i < labelViews.getCount(); ++i)
    labelViews[i]->setOpacity(0.0);
  while (labelViews.getCount() < n) {
    int const i = labelViews.getCount();
    CAttributeMap initial;
    initial[CString("element")].assignOptimal(CString::itos(i));
    // A new label starts hidden because its position is not known until the loop below.
    initial[CString("opacity")].assignOptimal(CString("0"));
    initial[CString("title")].assignOptimal(CString("?"));
    initial[CString("tab-group")].assignOptimal(getStringAttribute(CString("tab-group")));
    if (isVertical)
      initial[CString("text-alignment-v")].assignOptimal(CString("center"));
    cptr<CObject*> made;
    if (long err = createChild<CObject>(made, labelTag, CString("label"), true, &initial))
      return QEL_PASS_ERROR(err, getFullName());
    CView* view = detail::objectAs<CView>(made.Ptr);
    if (!view) {
      // An object that is not a view cannot serve as a label, so it is released before the error
      // is returned.
      made->release();
      return QEL_ERROR(0, getFullName(), "@qelstr_CRuler_update_FailLabel Unable to create a label.");
    }
    // The lists grow only by views actually made, so no entry ever lacks its view.
    labelViews.add(cptr<CView*>(view));
    labelTitles.add(CString());
  }

  double const X = ruled.x, Y = ruled.y, W = ruled.width, H = ruled.height;
  // With hairlines a label must lie within the same last pixel as they do; without them one pixel
  // more is allowed. For a clip from 0 to 100 the limit is 99 or 100.
  int const edge = isShowHairlines ? 1 : 0;
  double const shift = applyScale(labelShift);
  double const thickness = applyScale(rulerSize);
  CView* readouts[2] = {readoutMin.get(), readoutMax.get()};
  bool shown[2] = {false, false};
  for (int i = 0; i < n; ++i) {
    CView* view = labelViews[i].Ptr;
    double const p = calc.labels[i].First;
    CString const& title = calc.labels[i].Second;
    // The label moves to the nearest hairline so that text and line agree: for a label at 50 and
    // hairlines at 49.6 and 53, `q` becomes 49.6. Without hairlines `q` stays at `p`, and of two
    // equally near ones the first found wins.
    double q = p, best = 999999.0;
    for (auto it = calc.hairlines.begin(); it != calc.hairlines.end(); ++it)
      for (int k = 0; k < it.value().getCount(); ++k) {
        double const distance = std::fabs(it.value()[k].coord - p);
        if (distance < best) {
          best = distance;
          q = it.value()[k].coord;
        }
      }
    bool visible;
    int lx, ly;
    if (!isVertical) {
      double const u = q + X;
      visible = px(c.x) <= px(u) && px(u) <= px(c.x + c.width) - edge;
      // Centres the label on its hairline: at pixel 100 with a label size of 40 it starts at 80.
      lx = px(u - calc.labelSize * 0.5);
      ly = placement == CViewArea::PlacementBottom ? px(Y) + roundInt(shift + H)
                                                   : px(Y) - roundInt(applyScale(labelFontHeight + labelShift));
    } else {
      int const v = px(q + Y);
      visible = px(c.y) <= v && v <= px(c.y + c.height) - edge;
      ly = v - roundInt(calc.labelSize * 0.5) + 1;
      lx = placement == CViewArea::PlacementRight ? px(X) + roundInt(shift + W)
                                                  : px(X) - roundInt(applyScale(rulerSize + labelShift));
    }
    if (!visible) {
      // A label outside the clip keeps its old title; as `labelTitles` is not changed either, the
      // comparison below still holds when it returns.
      view->setOpacity(0.0);
      continue;
    }
    if (!(labelTitles[i] == title)) {
      labelTitles[i] = title;
      if (long err = view->setAttribute(CString("title"), title, true))
        return QEL_PASS_ERROR(err, getFullName());
    }
    double const boxWidth = isVertical ? thickness : calc.labelSize;
    double const boxHeight = isVertical ? calc.labelSize : thickness;
    // `lx` and `ly` share the coordinates of the ruled view's rectangle, while the borders count
    // from the ruler's draw origin: 130 with an origin of 100 gives a border of 30.
    double const left = lx - getDrawOriginX(), top = ly - getDrawOriginY();
    if (CViewArea* area = view->getViewArea()) {
      area->setSizeXManual(boxWidth);
      area->setSizeYManual(boxHeight);
      area->setOuterBorderLeft(left);
      area->setOuterBorderTop(top);
    }
    view->setOpacity(1.0);
    // Tested with `p` and not the shifted `q`, and practically for equality, so a label merely
    // close to an end brings up no read-out.
    bool const atStart = std::fabs(p - calc.startCoord) <= DBL_EPSILON;
    bool const atEnd = std::fabs(p - calc.endCoord) <= DBL_EPSILON;
    // Both read-outs must exist. The start coordinate takes index 1, the maximum, and the end
    // coordinate index 0, the minimum.
    if ((isHover || isReadoutEditing) && readouts[0] && readouts[1] && (atStart || atEnd)) {
      int const which = atStart ? 1 : 0;
      if (CViewArea* area = readouts[which]->getViewArea()) {
        area->setSizeXManual(boxWidth);
        area->setOuterBorderLeft(left);
        area->setOuterBorderTop(top);
      }
      shown[which] = true;
    }
  }
  // A read-out not placed in this pass is hidden, which also removes both once hovering and
  // editing have ended.
  for (int k = 0; k < 2; ++k)
    if (readouts[k])
      readouts[k]->setOpacity(shown[k] ? 1.0 : 0.0);
  return 0;
}

// `draw` passes `hairlineColor` on without testing it, so the result is true only with a colour
// found.
bool CRuler::prepareDraw() {
  if (!isShowHairlines || !isPlacementKnown)
    return false;
  hairlineColor = colors ? colors->findColor(colors->baseColorName) : nullptr;
  // A palette answers a name it lacks with its default colour: such hairlines are not drawn.
  if (hairlineColor && hairlineColor == colors->getDefaultColor())
    hairlineColor = nullptr;
  return hairlineColor != nullptr;
}

void CRuler::draw(CSector const& sector) {
  int const placement = int(getPlacement());
  for (auto it = hairlinePoints.begin(); it != hairlinePoints.end(); ++it) {
    int const level = it.key();
    // A key without an entry in the list gets length 0 instead of reading outside it.
    int const length = level >= 0 && level < hairlineLengths.getCount() ? hairlineLengths[level] : 0;
    auto const& points = it.value();
    for (int i = 0; i < points.getCount(); ++i) {
      int const x = points[i].x, y = points[i].y;
      CPointInt from, to;
      switch (placement) {
      case CViewArea::PlacementTop:
        // The line starts a few pixels off the foot and runs away from the ruled view. At the top,
        // a foot at 100 with length 5 gives 97 to 93, five rows counting both ends.
        from = {x, y - 3};
        to = {x, y - 2 - length};
        break;
      case CViewArea::PlacementBottom:
        from = {x, y + 3};
        to = {x, y + 2 + length};
        break;
      case CViewArea::PlacementLeft:
        from = {x - 4, y};
        to = {x - 3 - length, y};
        break;
      default:
        from = {x + 3, y};
        to = {x + 2 + length, y};
        break;
      }
      drawSimpleLine(sector, from, to, 1.0, hairlineColor, 255);
    }
  }
}

void CRuler::getLineCoords(CArray<double, 32>& coords) {
  coords.clear();
  double const length = std::fabs(calc.endCoord - calc.startCoord);
  // A range shorter than one pixel yields an empty list, which also keeps the division below away
  // from zero.
  if (length < 1.0)
    return;
  double offset = 0.0;
  if (!isExternalRange) {
    if (CView* ruled = ruledView.get()) {
      if (CViewArea* area = ruled->getViewArea())
        offset = isVertical ? area->TotalRect.y : area->TotalRect.x;
    }
  }
  // The smaller end is the origin, since a horizontal scale starts at its right end; results
  // therefore grow to the right or downwards.
  double const low = std::min(calc.startCoord, calc.endCoord);
  for (auto it = lineCoordPoints.begin(); it != lineCoordPoints.end(); ++it)
    for (int i = 0; i < it.value().getCount(); ++i) {
      double const c = isVertical ? it.value()[i].y : it.value()[i].x;
      // For a vertical ruler over an area at y 20 with ends 0 and 199, a point at 119 gives (119 -
      // 20 - 0) / 199, about 0.497.
      coords.add((c - offset - low) / length);
    }
}

} // namespace qel
