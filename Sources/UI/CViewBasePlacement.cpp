/*
 * Turns the layout attributes of a view into settings of its layout area, and keeps what a view
 * takes from its ancestors: opacity, disabled state, stacking order and whether it is dynamic. An
 * attribute's text is parsed, scaled if it is a length, and handed to a setter of `viewArea`; the
 * layout pass later settles `TotalRect` and `ClipRect`, which the queries and `redrawArea` read.
 * `init` must have run on a parent before its children, because a child builds on the parent's
 * area, root view and z-index. The root view owns the sector map that the views below it share.
 */
#include "UI/CViewBasePlacement.h"

#include <cfloat>
#include <cmath>

#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CSectorMap.h"

namespace qel {

namespace {

// The step from 1.0 to the next double, so two opacities count as equal only when they differ by
// no more than a rounding error.
constexpr double kEpsilon = 2.220446049250313e-16;
// Pending rectangles a view keeps before it asks for a whole redraw instead: a view asked for
// many small redraws between frames (or without a window that takes them) stays bounded.
constexpr int kMaxRedrawRects = 32;

// A number read from a text: the default when the text is no (finite) number.
double readNumber(CString const& text, double defaultValue) {
  bool valid = false;
  double const value = text.getDouble(defaultValue, &valid);
  // `valid` catches text that is no number; the second test catches infinity and NaN, which would
  // otherwise spread through the layout sums.
  return valid && std::isfinite(value) ? value : defaultValue;
}

// A number with a default read from an attribute's own value.
double readAttrNumber(CAttribute const& attribute, double defaultValue) {
  double const value = attribute.getDouble(defaultValue);
  // There is no `valid` flag to ask here, as `getDouble` is given the default itself; only
  // infinite and NaN values are left to replace.
  return std::isfinite(value) ? value : defaultValue;
}

// NaN would pass through both comparisons unchanged; the callers hand in numbers that `readNumber`
// has already made finite.
double clamp01(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }

bool endsWithPercent(CString const& text) {
  // The length test comes first so that an empty text is not indexed at -1.
  int const length = text.getLength();
  return length > 0 && text[length - 1] == '%';
}

// "left"/"top" -1, "center" 0, "right"/"bottom" 1; false for any other word.
bool readAlignment(CString const& text, char const* low, char const* high, int& alignment) {
  // When no word matches, `alignment` keeps its value and the caller reports the error before it
  // touches the area.
  if (text == low)
    alignment = -1;
  else if (text == "center")
    alignment = 0;
  else if (text == high)
    alignment = 1;
  else
    return false;
  return true;
}

} // namespace

CViewBasePlacement::CViewBasePlacement() = default;

CViewBasePlacement::~CViewBasePlacement() {
  // The area was given this view's address in `init`, so it goes first, while the fields of the
  // view still exist.
  viewArea.reset();
  redrawRects.clear();
  sectorMap.reset();
}

void CViewBasePlacement::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  using V = CViewBasePlacement;
  handlers.regAttr(CString("alignment-h"), &handlerEntry<&V::layoutAttr<&V::attrAlignmentH>>);
  handlers.regAttr(CString("alignment-v"), &handlerEntry<&V::layoutAttr<&V::attrAlignmentV>>);
  handlers.regAttr(CString("compact-width"), &handlerEntry<&V::layoutAttr<&V::attrCompactWidth>>);
  handlers.regAttr(CString("compact-height"), &handlerEntry<&V::layoutAttr<&V::attrCompactHeight>>);
  handlers.regAttr(CString("draw-opacity"), &handlerEntry<&V::layoutAttr<&V::attrDrawOpacity>>);
  handlers.regAttr(CString("inline-alignment-h"), &handlerEntry<&V::layoutAttr<&V::attrInlineAlignmentH>>);
  handlers.regAttr(CString("inline-alignment-v"), &handlerEntry<&V::layoutAttr<&V::attrInlineAlignmentV>>);
  handlers.regAttr(CString("inner-border"), &handlerEntry<&V::layoutAttr<&V::attrInnerBorder>>);
  handlers.regAttr(CString("is-disabled"), &handlerEntry<&V::layoutAttr<&V::attrIsDisabled>>);
  handlers.regAttr(CString("is-hidden"), &handlerEntry<&V::layoutAttr<&V::attrIsHidden>>);
  handlers.regAttr(CString("is-inline-vertical"), &handlerEntry<&V::layoutAttr<&V::attrIsInlineVertical>>);
  handlers.regAttr(CString("is-new-inline-row"), &handlerEntry<&V::layoutAttr<&V::attrIsNewInlineRow>>);
  handlers.regAttr(CString("is-visible"), &handlerEntry<&V::layoutAttr<&V::attrIsVisible>>);
  handlers.regAttr(CString("max-width"), &handlerEntry<&V::layoutAttr<&V::attrMaxWidth>>);
  handlers.regAttr(CString("max-height"), &handlerEntry<&V::layoutAttr<&V::attrMaxHeight>>);
  handlers.regAttr(CString("min-ratio-x"), &handlerEntry<&V::layoutAttr<&V::attrMinRatioX>>);
  handlers.regAttr(CString("min-ratio-y"), &handlerEntry<&V::layoutAttr<&V::attrMinRatioY>>);
  handlers.regAttr(CString("min-width"), &handlerEntry<&V::layoutAttr<&V::attrMinWidth>>);
  handlers.regAttr(CString("min-height"), &handlerEntry<&V::layoutAttr<&V::attrMinHeight>>);
  handlers.regAttr(CString("offset-x"), &handlerEntry<&V::layoutAttr<&V::attrOffsetX>>);
  handlers.regAttr(CString("offset-y"), &handlerEntry<&V::layoutAttr<&V::attrOffsetY>>);
  handlers.regAttr(CString("opacity"), &handlerEntry<&V::layoutAttr<&V::attrOpacity>>);
  handlers.regAttr(CString("outer-border"), &handlerEntry<&V::layoutAttr<&V::attrOuterBorder>>);
  handlers.regAttr(CString("placement"), &handlerEntry<&V::layoutAttr<&V::attrPlacement>>);
  handlers.regAttr(CString("ratio-x"), &handlerEntry<&V::layoutAttr<&V::attrRatioX>>);
  handlers.regAttr(CString("ratio-y"), &handlerEntry<&V::layoutAttr<&V::attrRatioY>>);
  handlers.regAttr(CString("scroller-width"), &handlerEntry<&V::layoutAttr<&V::attrScrollerWidth>>);
  handlers.regAttr(CString("scroller-height"), &handlerEntry<&V::layoutAttr<&V::attrScrollerHeight>>);
  handlers.regAttr(CString("spread"), &handlerEntry<&V::layoutAttr<&V::attrSpread>>);
  handlers.regAttr(CString("width"), &handlerEntry<&V::layoutAttr<&V::attrWidth>>);
  handlers.regAttr(CString("height"), &handlerEntry<&V::layoutAttr<&V::attrHeight>>);
}

// ---------------------------------------------------------------------------------------------
// Building and releasing

long CViewBasePlacement::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  // The cumulative values need a defined start, because the updates at the end of `init` compare
  // the new product with them.
  opacity = 1.0;
  drawOpacity = 1.0;
  cumulativeOpacity = 1.0;
  cumulativeDrawOpacity = 1.0;
  Debug = getBoolAttribute(CString("debug"));
  // `handleViewAreaUpdate` prints this name in its debug log, so it is set before the area that
  // reports there exists.
  Name = getFullName();

  if (!getBoolAttribute(CString("is-root-view"))) {
    // The parent object must be a view whose own `init` got as far as its area and its root view.
    // Otherwise the child stops here with an error and has no area.
    CViewBasePlacement* parentAsView = detail::objectAs<CViewBasePlacement>(parent);
    if (!parentAsView || !parentAsView->viewArea.Ptr)
      return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
    if (!parentAsView->rootView)
      return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
    parentView = parentAsView;
    rootView = parentAsView->rootView;
    isScrollable = getBoolAttribute(CString("is-scrollable"));
    viewArea = new CViewArea(this, parentView->viewArea.Ptr, isScrollable);
    int const unclip = getIntAttribute(CString("unclip-level"));
    // A level other than 0 on the view itself wins; with 0 the view follows its parent.
    if (unclip != 0) {
      viewArea->setUnclipLevel(unclip);
    } else {
      // A positive level counts the nearest ancestors that do not cut. The child needs one more to
      // start cutting at the same ancestor as its parent: a parent with 1 gives a child with 2,
      // which skips the parent too. Negative levels select a way of clipping and are no counts, so
      // they are copied as they are.
      int const parentLevel = parentView->viewArea->UnclipLevel;
      if (parentLevel > 0)
        viewArea->setUnclipLevel(parentLevel + 1);
      else if (parentLevel < 0)
        viewArea->setUnclipLevel(parentLevel);
    }
    isDecorative = getBoolAttribute(CString("is-decorative"));
    isDynamic = parentView->isDynamic;
    if (!isDynamic)
      isDynamic = getBoolAttribute(CString("is-dynamic"));
    // Tested last, so it overrides both the inherited value and the view's own `is-dynamic`.
    // Children of this view then inherit false.
    if (getBoolAttribute(CString("is-force-non-dynamic")))
      isDynamic = false;
    // Needs `parentView`, `rootView` and the final `isDynamic`, so it cannot move further up.
    computeZIndex();
  } else {
    viewArea = new CViewArea(this, nullptr, false);
    rootView = this;
    parentView = nullptr;
    isDecorative = getBoolAttribute(CString("is-decorative"));
    isDynamic = false;
    zIndex = 0;
    // Only the root view creates a map; the others reach it through `rootView`.
    sectorMap = new CSectorMap;
  }
  updateCumulativeOpacity();
  updateCumulativeDrawOpacity();
  return 0;
}

// `z-index` has two forms. A number followed by a blank and a path places the view relative to the
// view at that path; a plain number is added to the automatic order worked out below.
void CViewBasePlacement::computeZIndex() {
  CString const& text = getStringAttribute(CString("z-index"));
  int const blank = text.findChar(' ');
  if (blank >= 0) {
    CString const path = text.substr(blank + 1);
    if (auto* target = detail::objectAs<CViewBasePlacement>(findObjectInternal(path))) {
      // With a target at 3000, an offset of -1 gives 2999. The sum is made in 64 bits and then
      // held to the 32-bit range, so an extreme value stops at the limit instead of wrapping
      // round.
      long long const z = (long long)target->zIndex + text.substr(0, blank).getInt(0);
      zIndex = int32_t(z < INT32_MIN ? INT32_MIN : (z > INT32_MAX ? INT32_MAX : z));
      return;
    }
    logDiagnostic(getFullName(), "Z-index target not found: %s", path.convertToASCII().getDataASCII());
  }
  // Reached without a path, or with a path that leads to no view. A base of 0 on the parent counts
  // as not given, and the parent's own z-index takes its place.
  long long base = parentView->getIntAttribute(CString(isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs"));
  if (base == 0)
    base = parentView->zIndex;
  // The count of children at this moment serves as the order number, so a view set up after more
  // siblings were added gets a higher value.
  long long const k = parent ? parent->getChilds().getCount() : 0;
  // Dynamic views start 500 above static ones. With a base of 0 and a count of 3, a static view
  // gets 1003 and a dynamic one 1503.
  long long z = base + (isDynamic ? 1500 : 1000) + k;
  // Directly below the root the order number is spread out by 100000, which leaves room for the
  // descendants that build on each value: 1003 with a count of 3 becomes 301003.
  if (parentView == rootView)
    z += k * 100000;
  // Added only when the text has no path; an offset to a target that was not found is dropped.
  if (blank < 0)
    z += text.getInt(0);
  zIndex = int32_t(z < INT32_MIN ? INT32_MIN : (z > INT32_MAX ? INT32_MAX : z));
}

void CViewBasePlacement::performRelease() {
  // The map of the window forgets the view before it goes: its cells keep views by address.
  if (rootView && rootView != this) {
    // Runs before the base release, while the area still holds the clip rectangle that
    // `deleteView` is given. The root is left out, because the map belongs to it.
    if (CSectorMap* map = rootView->sectorMap.Ptr) {
      map->deleteView(this, getClipArea());
      map->forgetView(this);
    }
  }
  CObject::performRelease();
}

// ---------------------------------------------------------------------------------------------
// Disabled state, opacity, redraws

long CViewBasePlacement::setIsDisabled(bool disabled) {
  if (disabled == isDisabled)
    return 0;
  isDisabled = disabled;
  // Runs when the view is enabled as well as when it is disabled; `onMouseExit` then drops the
  // "hover" state. If it fails, the new flag stays set, but the redraws and the walk over the
  // children are skipped.
  if (long err = runEvent(CString("mouse-exit")))
    return QEL_PASS_ERROR(err, getFullName());
  redrawAll();
  redrawAllChilds();
  if (long err = updateCumulativeDisabledState())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

bool CViewBasePlacement::getIsDisabled() const {
  // The climb starts at the view itself. An ancestor's flag is looked up and never copied down, so
  // enabling the ancestor again brings back the state each view had of its own.
  for (CViewBasePlacement const* view = this; view; view = view->parentView)
    if (view->isDisabled)
      return true;
  return false;
}

bool CViewBasePlacement::isShownWithAncestors() const {
  for (CViewBasePlacement const* view = this; view; view = view->parentView) {
    // A view without an area does not hide anything; the climb just goes on past it.
    CViewArea const* area = view->getViewArea();
    if (area && !area->Visible)
      return false;
  }
  return true;
}

// Hands the call on to the children that are views and skips other objects; the first error ends
// the walk.
long CViewBasePlacement::updateCumulativeDisabledState() {
  auto const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    if (auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr)) {
      if (long err = child->updateCumulativeDisabledState())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

void CViewBasePlacement::setOpacity(double value) {
  // Setting the same value again costs neither a redraw nor a walk over the children.
  if (std::fabs(value - opacity) <= kEpsilon)
    return;
  opacity = value;
  updateCumulativeOpacity();
  redrawAll();
}

void CViewBasePlacement::setDrawOpacity(double value) {
  if (std::fabs(value - drawOpacity) <= kEpsilon)
    return;
  drawOpacity = value;
  updateCumulativeDrawOpacity();
  redrawAll();
}

void CViewBasePlacement::updateCumulativeOpacity() {
  // The product is taken anew over the whole chain and not scaled by the change, so rounding
  // errors do not pile up and a view can come back from 0. A view at 0.5 under a parent at 0.8
  // gets 0.4.
  double product = 1.0;
  for (CViewBasePlacement const* view = this; view; view = view->parentView)
    product *= view->opacity;
  bool const changed = std::fabs(product - cumulativeOpacity) > kEpsilon;
  cumulativeOpacity = product;
  // The children multiply the same chain, so an unchanged product here means that they have
  // nothing to update, and the walk ends.
  if (!changed)
    return;
  auto const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr))
      child->updateCumulativeOpacity();
}

void CViewBasePlacement::updateCumulativeDrawOpacity() {
  // Same scheme as `updateCumulativeOpacity`, but a separate product: a change of `drawOpacity`
  // leaves `cumulativeOpacity` as it is.
  double product = 1.0;
  for (CViewBasePlacement const* view = this; view; view = view->parentView)
    product *= view->drawOpacity;
  bool const changed = std::fabs(product - cumulativeDrawOpacity) > kEpsilon;
  cumulativeDrawOpacity = product;
  if (!changed)
    return;
  auto const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr))
      child->updateCumulativeDrawOpacity();
}

void CViewBasePlacement::redrawAll() {
  lastPreparedFrame = 0;
  isRedrawAll = true;
  // The flag above is set even without an area; only the request to the layout system needs one.
  if (viewArea.Ptr)
    viewArea->getSystem()->redrawObject(viewArea.Ptr);
}

void CViewBasePlacement::redrawArea(CRectangle const& area) {
  if (area.isEmpty() || (redrawRects.getCount() > 0 && isRedrawAll) || !viewArea.Ptr)
    return;
  lastPreparedFrame = 0;
  // The list takes 32 rectangles; the next call adds nothing and sets the flag instead, so the
  // list cannot grow further.
  if (redrawRects.getCount() >= kMaxRedrawRects) {
    isRedrawAll = true; // the whole clip rectangle holds every one of them
  } else {
    // `area` counts from the origin of `TotalRect`, while the kept rectangles are in window
    // coordinates: x 10 in a view whose total begins at 200 is kept as 210. In a scrollable area
    // that origin already includes the scroll offset.
    CRectangle moved = area;
    moved.x += viewArea->TotalRect.x;
    moved.y += viewArea->TotalRect.y;
    redrawRects.add(moved);
  }
  viewArea->getSystem()->redrawObject(viewArea.Ptr);
}

// Marks the whole tree below the view but not the view itself, which is why `setIsDisabled` calls
// `redrawAll` first.
void CViewBasePlacement::redrawAllChilds() {
  auto const& children = getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    if (auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr)) {
      child->redrawAll();
      child->redrawAllChilds();
    }
  }
}

long CViewBasePlacement::updateDelayedOperations() {
  if (!viewArea.Ptr)
    return 0;
  // The pass works through the lists of the layout system, not just this view's part of the tree,
  // so a call on one view can settle areas of others.
  if (long err = viewArea->updateDelayedOperations())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Queries

CViewArea::EPlacement CViewBasePlacement::getPlacement() const {
  return viewArea.Ptr ? viewArea->Placement : CViewArea::PlacementNone;
}
// These getters return what the layout pass settled last, so the effect of a changed attribute
// shows here after the next pass. Without an area they give an empty rectangle or 0.
CRectangle CViewBasePlacement::getClipArea() const { return viewArea.Ptr ? viewArea->ClipRect : CRectangle(); }
double CViewBasePlacement::getDrawOriginX() const { return viewArea.Ptr ? viewArea->TotalRect.x : 0.0; }
double CViewBasePlacement::getDrawOriginY() const { return viewArea.Ptr ? viewArea->TotalRect.y : 0.0; }
double CViewBasePlacement::getDrawSizeX() const { return viewArea.Ptr ? viewArea->TotalRect.width : 0.0; }
double CViewBasePlacement::getDrawSizeY() const { return viewArea.Ptr ? viewArea->TotalRect.height : 0.0; }
CString const& CViewBasePlacement::getHint() const { return getStringAttribute(CString("hint")); }

long CViewBasePlacement::setHintWithNames(CString const& hintTemplate, CStructArray<CString, 32> const& names) {
  CString joined;
  for (int i = 0; i < names.getCount(); ++i) {
    if (i > 0)
      joined += ", ";
    joined += names[i];
  }
  // No names at all, or a single empty one, read as "N/A".
  if (joined.isEmpty())
    joined = CString("N/A");
  // The scan goes on after each insertion, so that a "%s" inside a name stays as it is.
  CString const marker("%s");
  CString hint;
  int start = 0;
  // "Used by %s" with the names A and B becomes "Used by A, B". Each further marker gets the whole
  // list again, and a template without a marker is taken over unchanged.
  for (int at = hintTemplate.find(marker, start); at >= 0; at = hintTemplate.find(marker, start)) {
    hint += hintTemplate.substr(start, at - start);
    hint += joined;
    start = at + marker.getLength();
  }
  hint += hintTemplate.substr(start);
  if (long err = setAttributePlainText(CString("hint"), hint, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CSectorMap* CViewBasePlacement::getSectorMap() const { return rootView ? rootView->sectorMap.Ptr : nullptr; }

// Lengths in attributes are meant at a scale of 1: 10 becomes 15 at a `uiScale` of 1.5.
// Percentages, ratios and opacities do not pass through here.
double CViewBasePlacement::applyScale(double value) { return value * LocalSettings.uiScale; }

double CViewBasePlacement::convertStringToPercents(CString const& text) {
  // "50%" gives 0.5, and text without the sign gives 0. The result is not clamped, so "150%" gives
  // 1.5 and a caller that needs a limit sets it itself.
  if (!endsWithPercent(text))
    return 0.0;
  return readNumber(text.substr(0, text.getLength() - 1), 0.0) / 100.0;
}

void CViewBasePlacement::convertStringToBorders(CString const& text, double& left, double& top, double& right,
                                                double& bottom, bool round, bool scale) const {
  // Tokens apply from left to right, each one replacing or adding to what came before. At scale 1,
  // "4 L10 *T2" gives left 10, top 6, right 4 and bottom 4: a token without a side letter sets all
  // four, and `*` adds.
  left = top = right = bottom = 0.0;
  CStructArray<CString, 32> tokens;
  text.split(tokens, ' ', true);
  for (int t = 0; t < tokens.getCount(); ++t) {
    CString const& token = tokens[t];
    int const length = token.getLength();
    bool additive = false;
    bool sides[4] = {false, false, false, false}; // left, top, right, bottom
    bool anySide = false;
    int at = 0;
    // Letters and `*` may come in any order and in either case, so "LR8", "*L8" and "l*8" can all
    // be read. The first other character ends the prefix.
    for (; at < length; ++at) {
      uint32_t const c = token[at];
      int side = -1;
      if (c == '*')
        additive = true;
      else if (c == 'L' || c == 'l')
        side = 0;
      else if (c == 'T' || c == 't')
        side = 1;
      else if (c == 'R' || c == 'r')
        side = 2;
      else if (c == 'B' || c == 'b')
        side = 3;
      else
        break;
      if (side >= 0) {
        sides[side] = true;
        anySide = true;
      }
    }
    // A leading plus has to be skipped here, because the check below accepts only digits, dots and
    // minus signs.
    if (at < length && token[at] == '+')
      ++at;
    if (at >= length)
      continue; // letters alone: no number, no change
    CString const number = token.substr(at);
    for (int i = 0; i < number.getLength(); ++i) {
      uint32_t const c = number[i];
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) {
        // Sides set by earlier tokens keep their values: "4 T5x" ends with 4 on all sides and a
        // line in the log.
        logDiagnostic(getFullName(), "Invalid border syntax: '%s' (2)", text.convertToASCII().getDataASCII());
        return;
      }
    }
    // The check above looks at single characters only, so a text such as "1-2" gets this far; if
    // it cannot be read as a number, it counts as 0.
    double value = readNumber(number, 0.0);
    if (scale)
      value = applyScale(value);
    // Rounding comes after scaling and once per token, so whole numbers are added up: at a scale
    // of 1.5, "L3 *L3" gives 5 + 5 = 10 and not 9.
    if (round)
      value = std::round(value);
    double* outputs[4] = {&left, &top, &right, &bottom};
    for (int s = 0; s < 4; ++s) {
      if (anySide && !sides[s])
        continue;
      *outputs[s] = additive ? *outputs[s] + value : value;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Attribute handlers

long CViewBasePlacement::attrAlignmentH(CAttribute& attribute) {
  int alignment = 0;
  // An unknown word is reported as an error, and the alignment of the area stays as it was.
  if (!readAlignment(attribute.getString(), "left", "right", alignment))
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.",
                     attribute.getString());
  viewArea->setAlignmentX(alignment);
  return 0;
}

long CViewBasePlacement::attrAlignmentV(CAttribute& attribute) {
  int alignment = 0;
  if (!readAlignment(attribute.getString(), "top", "bottom", alignment))
    return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.",
                     attribute.getString());
  viewArea->setAlignmentY(alignment);
  return 0;
}

long CViewBasePlacement::attrCompactWidth(CAttribute& attribute) {
  CString const& text = attribute.getString();
  // "auto" writes nothing, so a compact width that the area already has stays in force.
  if (text != "auto")
    viewArea->setCompactSizeX(applyScale(readNumber(text, 0.0)));
  return 0;
}

long CViewBasePlacement::attrCompactHeight(CAttribute& attribute) {
  CString const& text = attribute.getString();
  if (text != "auto")
    viewArea->setCompactSizeY(applyScale(readNumber(text, 0.0)));
  return 0;
}

long CViewBasePlacement::attrDrawOpacity(CAttribute& attribute) {
  // Unreadable text counts as 1.0, which is fully opaque.
  setDrawOpacity(clamp01(readNumber(attribute.getString(), 1.0)));
  return 0;
}

long CViewBasePlacement::attrInlineAlignmentH(CAttribute& attribute) {
  int alignment = 0;
  if (!readAlignment(attribute.getString(), "left", "right", alignment))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.",
                     attribute.getString());
  // The words and numbers are those of `alignment-h`, but they go to a separate setting of the
  // area.
  viewArea->setInlineAlignmentX(alignment);
  return 0;
}

long CViewBasePlacement::attrInlineAlignmentV(CAttribute& attribute) {
  int alignment = 0;
  if (!readAlignment(attribute.getString(), "top", "bottom", alignment))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.",
                     attribute.getString());
  viewArea->setInlineAlignmentY(alignment);
  return 0;
}

long CViewBasePlacement::attrInnerBorder(CAttribute& attribute) {
  double left, top, right, bottom;
  convertStringToBorders(attribute.getString(), left, top, right, bottom, true, true);
  CViewArea* area = viewArea.Ptr;
  // Growing sides are set after their opposites shrink, so that the room between never goes
  // negative on the way.
  double const currentRight = area->getValue(CViewArea::VarInnerRight);
  // When the right border goes from 4 to 10, the left one is written first; from 10 to 4, the
  // right one is. An unchanged right border takes the first path.
  if (right > currentRight || std::fabs(right - currentRight) <= kEpsilon) {
    area->setInnerBorderLeft(left);
    area->setInnerBorderRight(right);
  } else {
    area->setInnerBorderRight(right);
    area->setInnerBorderLeft(left);
  }
  double const currentBottom = area->getValue(CViewArea::VarInnerBottom);
  if (bottom > currentBottom || std::fabs(bottom - currentBottom) <= kEpsilon) {
    area->setInnerBorderTop(top);
    area->setInnerBorderBottom(bottom);
  } else {
    area->setInnerBorderBottom(bottom);
    area->setInnerBorderTop(top);
  }
  return 0;
}

long CViewBasePlacement::attrIsDisabled(CAttribute& attribute) {
  if (long err = setIsDisabled(attribute.getBool(false)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBasePlacement::attrIsHidden(CAttribute& attribute) {
  bool const hidden = attribute.getBool(false);
  CViewArea* area = viewArea.Ptr;
  // `Visible` is the reverse of `hidden`, so equality here means that the state already fits and
  // nothing has to run.
  if (hidden == !area->Visible)
    return 0;
  if (hidden && !isDynamic) {
    // Must come before the area is hidden: the layout pass empties the `TotalRect` of a hidden
    // area, and the place the view covered would be lost.
    if (CSectorMap* map = getSectorMap())
      map->clearSnapshot(area->TotalRect, this);
  }
  area->setVisibility(!hidden);
  // With `is-weak-hide` the area alone changes, and the view's own handling of the change is left
  // out.
  if (!getBoolAttribute(CString("is-weak-hide"))) {
    if (long err = handleVisibilityUpdate())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CViewBasePlacement::attrIsInlineVertical(CAttribute& attribute) {
  viewArea->setInlineChildsVertical(attribute.getBool(false));
  return 0;
}

long CViewBasePlacement::attrIsNewInlineRow(CAttribute& attribute) {
  viewArea->setNewInlineRow(attribute.getBool(false));
  return 0;
}

long CViewBasePlacement::attrIsVisible(CAttribute& attribute) {
  // No state is kept for `is-visible`; its reverse goes into `is-hidden`, so true is written as 0
  // and false as 1.
  if (long err = setAttributePlain<int>(CString("is-hidden"), attribute.getBool(false) ? 0 : 1, true))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CViewBasePlacement::applyMaxSize(CAttribute& attribute, bool isX) {
  CString const& text = attribute.getString();
  // A percentage is passed on as a fraction and is not scaled; a plain number is a length and is.
  // At a scale of 1.5, "50%" gives 0.5 and "200" gives 300.
  if (endsWithPercent(text)) {
    double const fraction = convertStringToPercents(text);
    isX ? viewArea->setMaxSizeXPercent(fraction) : viewArea->setMaxSizeYPercent(fraction);
  } else {
    double const value = applyScale(readNumber(text, 0.0));
    isX ? viewArea->setMaxSizeXManual(value) : viewArea->setMaxSizeYManual(value);
  }
  return 0;
}

long CViewBasePlacement::attrMaxWidth(CAttribute& attribute) { return applyMaxSize(attribute, true); }
long CViewBasePlacement::attrMaxHeight(CAttribute& attribute) { return applyMaxSize(attribute, false); }

long CViewBasePlacement::attrMinRatioX(CAttribute& attribute) {
  viewArea->setVirtualMinRatioX(readAttrNumber(attribute, CViewArea::DefaultMinRatio));
  return 0;
}

long CViewBasePlacement::attrMinRatioY(CAttribute& attribute) {
  viewArea->setVirtualMinRatioY(readAttrNumber(attribute, CViewArea::DefaultMinRatio));
  return 0;
}

long CViewBasePlacement::applyMinSize(CAttribute& attribute, bool isX) {
  CString const& text = attribute.getString();
  CViewArea* area = viewArea.Ptr;
  // The words are tested before the numbers. A word that is not known here falls through to the
  // last branch, where it is read as a number and counts as 0.
  if (text == "balanced") {
    isX ? area->setMinSizeXBalanced() : area->setMinSizeYBalanced();
  } else if (text == "compact") {
    isX ? area->setMinSizeXCompact() : area->setMinSizeYCompact();
  } else if (endsWithPercent(text)) {
    double const fraction = convertStringToPercents(text);
    isX ? area->setMinSizeXPercent(fraction) : area->setMinSizeYPercent(fraction);
  } else {
    double const value = applyScale(readNumber(text, 0.0));
    isX ? area->setMinSizeXManual(value) : area->setMinSizeYManual(value);
  }
  return 0;
}

long CViewBasePlacement::attrMinWidth(CAttribute& attribute) { return applyMinSize(attribute, true); }
long CViewBasePlacement::attrMinHeight(CAttribute& attribute) { return applyMinSize(attribute, false); }

long CViewBasePlacement::attrOffsetX(CAttribute& attribute) {
  viewArea->setVirtualOffsetX(readAttrNumber(attribute, 0.0));
  return 0;
}

long CViewBasePlacement::attrOffsetY(CAttribute& attribute) {
  viewArea->setVirtualOffsetY(readAttrNumber(attribute, 0.0));
  return 0;
}

long CViewBasePlacement::attrOpacity(CAttribute& attribute) {
  CString const& text = attribute.getString();
  // "40%" and "0.4" give the same opacity; the clamp then brings "150%" down to 1.0.
  double const value = endsWithPercent(text) ? convertStringToPercents(text) : readNumber(text, 0.0);
  setOpacity(clamp01(value));
  return 0;
}

long CViewBasePlacement::attrOuterBorder(CAttribute& attribute) {
  double left, top, right, bottom;
  convertStringToBorders(attribute.getString(), left, top, right, bottom, true, true);
  viewArea->setOuterBorderRight(right);
  viewArea->setOuterBorderBottom(bottom);
  viewArea->setOuterBorderLeft(left);
  viewArea->setOuterBorderTop(top);
  return 0;
}

long CViewBasePlacement::attrPlacement(CAttribute& attribute) {
  // The root view has nothing to be placed in, so the attribute is accepted and ignored, even with
  // an unknown word.
  if (!parentView)
    return 0;
  static char const* const words[] = {"inline", "full",       "top",       "bottom",     "left",      "right",
                                      "overlay", "window-overlay", "match", "scroller-h", "scroller-v", "scroller-p"};
  CString const& text = attribute.getString();
  for (int i = 0; i < int(sizeof(words) / sizeof(words[0])); ++i) {
    if (text != words[i])
      continue;
    // The place in the list decides the value: "inline" at index 0 becomes 1 and "match" at index
    // 8 becomes 9. The words must therefore stay in the order of `EPlacement`.
    auto const placement = CViewArea::EPlacement(i + 1);
    if (placement == CViewArea::PlacementMatch) {
      // The path is read at this moment, so `placement-match` has to be set before `placement`. If
      // it leads to no view with an area, the old placement stays.
      CString const& matchPath = getStringAttribute(CString("placement-match"));
      auto* target = detail::objectAs<CViewBasePlacement>(findObjectInternal(matchPath));
      if (!target || !target->viewArea.Ptr)
        return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.",
                         matchPath);
      // The target is set first, so the area already has it when the placement changes.
      viewArea->setMatchTarget(target->viewArea.Ptr);
    }
    viewArea->setPlacement(placement);
    return 0;
  }
  return QEL_ERROR(0, getFullName(), "@qelstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.",
                   text);
}

long CViewBasePlacement::attrRatioX(CAttribute& attribute) {
  // Unreadable text falls back to 1.0, the ratio at which `computeRectangles` makes the content
  // exactly as wide as the visible part.
  viewArea->setVirtualRatioX(readNumber(attribute.getString(), 1.0));
  return 0;
}

long CViewBasePlacement::attrRatioY(CAttribute& attribute) {
  viewArea->setVirtualRatioY(readNumber(attribute.getString(), 1.0));
  return 0;
}

long CViewBasePlacement::attrScrollerWidth(CAttribute& attribute) {
  viewArea->setScrollerSizeX(applyScale(readAttrNumber(attribute, 0.0)));
  return 0;
}

long CViewBasePlacement::attrScrollerHeight(CAttribute& attribute) {
  viewArea->setScrollerSizeY(applyScale(readAttrNumber(attribute, 0.0)));
  return 0;
}

long CViewBasePlacement::attrSpread(CAttribute& attribute) {
  double left, top, right, bottom;
  // Unlike the inner and outer borders, the spread is scaled but not rounded: 3 at a scale of 1.5
  // stays 4.5. `grownBySpread` widens the rectangles by it on each side.
  convertStringToBorders(attribute.getString(), left, top, right, bottom, false, true);
  viewArea->setSpreadLeft(left);
  viewArea->setSpreadRight(right);
  viewArea->setSpreadTop(top);
  viewArea->setSpreadBottom(bottom);
  return 0;
}

long CViewBasePlacement::applySizeRule(CAttribute& attribute, bool isX) {
  CViewArea* area = viewArea.Ptr;
  // While the placement is a match, width and height are ignored without an error.
  if (area->Placement == CViewArea::PlacementMatch)
    return 0;
  CString const& text = attribute.getString();
  if (text == "full") {
    // The same as "100%".
    isX ? area->setSizeXPercent(1.0) : area->setSizeYPercent(1.0);
  } else if (text == "balanced") {
    isX ? area->setSizeXBalanced() : area->setSizeYBalanced();
  } else if (text == "compact") {
    isX ? area->setSizeXCompact() : area->setSizeYCompact();
  } else if (text == "full-compact") {
    // An inline view first changes its placement, to "top" for a width and to "left" for a height.
    // The attribute itself is rewritten, so it no longer reads "inline" afterwards, and if that
    // fails the size rule is not set.
    if (getStringAttribute(CString("placement")) == "inline") {
      if (long err = setAttribute(CString("placement"), CString(isX ? "top" : "left"), true))
        return QEL_PASS_ERROR(err, getFullName());
    }
    isX ? viewArea->setSizeXFullCompact() : viewArea->setSizeYFullCompact();
  } else if (endsWithPercent(text)) {
    double const fraction = convertStringToPercents(text);
    isX ? area->setSizeXPercent(fraction) : area->setSizeYPercent(fraction);
  } else {
    // The last branch also catches unknown words, which end up as a fixed size of 0.
    double const value = applyScale(readNumber(text, 0.0));
    isX ? area->setSizeXManual(value) : area->setSizeYManual(value);
  }
  return 0;
}

long CViewBasePlacement::attrWidth(CAttribute& attribute) { return applySizeRule(attribute, true); }
long CViewBasePlacement::attrHeight(CAttribute& attribute) { return applySizeRule(attribute, false); }

} // namespace qel
