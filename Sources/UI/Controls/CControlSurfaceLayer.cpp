/*
 * Represents one layer of a control surface as a child object and turns its attributes into the
 * layer record that the parent surface owns. init adds the record and keeps its index; the other
 * methods reach the record through that index, so they do nothing to it before then. Attributes
 * that describe points are collected in a template, which can be filled earlier, and a change to
 * one rebuilds the point list once the record exists. Other attributes are passed straight to the
 * record. Parameters are matched to roles by name, and the one for the point count also triggers a
 * rebuild before the surface handles its update.
 */
#include "UI/Controls/CControlSurfaceLayer.h"

#include <algorithm>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "UI/CUIParam.h"

namespace qel {

namespace {

char const* const kLocation = "Sources/UI/Controls/CControlSurfaceLayer";

// Marks the children that become points when no point count is given; children with other tags are
// passed over.
CString const kPointTag("ui:cs-point");

} // namespace

CObject* CControlSurfaceLayer::create() { return new CControlSurfaceLayer; }

// "point-count" and "filter-mode-value-list" have no entry here: they are read from the stored
// attributes, by rebuildPoints and init.
void CControlSurfaceLayer::registerHandlers(CObjectHandlers& handlers) {
  using L = CControlSurfaceLayer;
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("base-point-num"), &handlerEntry<&L::attrBasePointNum>);
  handlers.regAttr(CString("color"), &handlerEntry<&L::attrColor>);
  handlers.regAttr(CString("color-swatch"), &handlerEntry<&L::attrColorSwatch>);
  handlers.regAttr(CString("freeform-drawing-distance-threshold"),
                   &handlerEntry<&L::attrFreeformDrawingDistanceThreshold>);
  handlers.regAttr(CString("freeform-drawing-point-count"), &handlerEntry<&L::attrFreeformDrawingPointCount>);
  handlers.regAttr(CString("is-balanced"), &handlerEntry<&L::attrIsBalanced>);
  handlers.regAttr(CString("is-drag-segments"), &handlerEntry<&L::attrIsDragSegments>);
  handlers.regAttr(CString("is-editable"), &handlerEntry<&L::attrIsEditable>);
  handlers.regAttr(CString("is-fixed-x"), &handlerEntry<&L::attrIsFixedX>);
  handlers.regAttr(CString("is-fixed-y"), &handlerEntry<&L::attrIsFixedY>);
  handlers.regAttr(CString("is-hidden"), &handlerEntry<&L::attrIsHidden>);
  handlers.regAttr(CString("is-sorted"), &handlerEntry<&L::attrIsSorted>);
  handlers.regAttr(CString("is-vertical"), &handlerEntry<&L::attrIsVertical>);
  handlers.regAttr(CString("linked-layer"), &handlerEntry<&L::attrLinkedLayer>);
  handlers.regAttr(CString("kind"), &handlerEntry<&L::attrKind>);
  handlers.regAttr(CString("min-distance"), &handlerEntry<&L::attrMinDistance>);
  handlers.regAttr(CString("min-max-x"), &handlerEntry<&L::attrMinMaxX>);
  handlers.regAttr(CString("min-max-y"), &handlerEntry<&L::attrMinMaxY>);
  handlers.regAttr(CString("min-max-y-alt"), &handlerEntry<&L::attrMinMaxYAlt>);
}

// Null when there is no parent or the parent is not a control surface, so callers test the result
// or go through hasRecord first.
CControlSurfaceBase* CControlSurfaceLayer::getSurface() const { return detail::objectAs<CControlSurfaceBase>(parent); }

// Guards each use of layerIndex: true only with a surface as parent and an index inside its
// present layer count. Methods that pass it may use getSurface() without a null test.
bool CControlSurfaceLayer::hasRecord() const {
  CControlSurfaceBase* surface = getSurface();
  return surface && layerIndex >= 0 && layerIndex < surface->getLayerCount();
}

// Fails with one message when there is no parent and with another when the parent has the wrong
// type. The layer is added after both tests, so a failure leaves the surface without a new record.
long CControlSurfaceLayer::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, CString(kLocation));
  CString const up("^");
  if (!parent)
    return QEL_ERROR(0, CString(kLocation), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", up,
                     buildObjectName(up));
  CControlSurfaceBase* surface = getSurface();
  if (!surface)
    return QEL_ERROR(0, CString(kLocation), "@qelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                     up, buildObjectName(up));
  layerIndex = surface->addLayer(getName());
  // The list's name is resolved from this object and stored as the built name; an empty attribute
  // stores an empty string.
  CString const& list = getStringAttribute(CString("filter-mode-value-list"));
  surface->getLayer(layerIndex).filterModeValueList = list.isEmpty() ? CString() : buildObjectName(list);
  return 0;
}

// The first build waits until the children are initialised, because their attributes may supply
// the points.
long CControlSurfaceLayer::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, CString(kLocation));
  if (long err = rebuildIfReady())
    return QEL_PASS_ERROR(err, CString(kLocation));
  return 0;
}

// countParam is a plain pointer, so it is dropped before the base class releases its listeners.
void CControlSurfaceLayer::releaseListeners() {
  countParam = nullptr;
  CObject::releaseListeners();
}

// --- UI parameters by role

void CControlSurfaceLayer::registerParam(CUIParam* param) {
  // Binds a parameter to the first role whose name equals its own, replacing what that role held.
  // A name that matches no role is ignored without an error.
  if (!hasRecord())
    return;
  CControlSurfaceStructs::CCSLayerStruct& record = getSurface()->getLayer(layerIndex);
  for (int role = 0; role < CControlSurfaceStructs::RoleCountOfRoles; ++role) {
    if (param->getName() == CControlSurfaceStructs::roleName(role)) {
      record.param(role) = param;
      if (role == CControlSurfaceStructs::RoleCount)
        countParam = param;
      return;
    }
  }
}

void CControlSurfaceLayer::forgetUIParam(CUIParam* param) {
  // The pointer is cleared here and in the surface's record before the base class forgets it, so
  // neither keeps a reference to a parameter that is going away.
  if (countParam == param)
    countParam = nullptr;
  if (hasRecord())
    getSurface()->forgetParam(layerIndex, param);
  CUIParamUpdateHandler::forgetUIParam(param);
}

void CControlSurfaceLayer::activateParam(CUIParam* param) {
  if (hasRecord())
    getSurface()->activateParam(layerIndex, param);
}

void CControlSurfaceLayer::deactivateParam(CUIParam* param) {
  if (hasRecord())
    getSurface()->deactivateParam(layerIndex, param);
}

// For the count parameter the points are rebuilt first, so the surface handles the update with the
// new list. A failed rebuild ends the call and the surface is not told.
long CControlSurfaceLayer::updateParamState(CUIParam* param, int elementOffset, int elementCount) {
  if (!hasRecord())
    return 0;
  if (param == countParam) {
    // The value is rounded, halves away from zero: 4.5 gives 5 points. A result of 0 makes
    // rebuildPoints count the children instead.
    if (long err = setAttribute(CString("point-count"), int(roundHalfAwayToInt32(param->getRealValue(0)[0])), true))
      return QEL_PASS_ERROR(err, CString(kLocation));
    if (long err = rebuildPoints())
      return QEL_PASS_ERROR(err, CString(kLocation));
  }
  if (long err = getSurface()->updateParamState(layerIndex, param, elementOffset, elementCount))
    return QEL_PASS_ERROR(err, CString(kLocation));
  return 0;
}

// --- points

int CControlSurfaceLayer::getImageFromKind(CString const& text) const {
  if (text == "anchor")
    return 3;
  if (text == "point")
    return 0;
  return pointTemplate.imageKind;
}

// Lets the template setters run before init: the value stays in the template and the build in
// initChilds picks it up.
long CControlSurfaceLayer::rebuildIfReady() {
  if (!hasRecord())
    return 0;
  return rebuildPoints();
}

// Builds the whole list anew from one of two sources: a positive "point-count" gives that many
// copies of the template, otherwise each tagged child gives one point. The finished list then
// replaces the layer's points in the surface.
long CControlSurfaceLayer::rebuildPoints() {
  if (!hasRecord())
    return 0;
  CControlSurfaceBase* surface = getSurface();
  auto const& children = getChilds();
  // A negative count is no count.
  int count = std::max(0, getIntAttribute(CString("point-count")));
  bool const fromChildren = count == 0;
  if (fromChildren)
    for (int i = 0; i < children.getCount(); ++i)
      if (children[i].Ptr && children[i]->getTag() == kPointTag)
        ++count;
  // Balanced points are spread evenly over 0 to 1. Five points have a step of 0.25 and lie at 0,
  // 0.25, 0.5, 0.75 and 1; a single point lies at 0.5, and the test on the count avoids dividing
  // by zero.
  double position = count < 2 ? 0.5 : 0.0;
  double const step = count > 1 ? 1.0 / double(count - 1) : 0.0;
  CInitArray<CCSPointStruct, 32> list;
  int child = 0;
  for (int i = 0; i < count; ++i) {
    CCSPointStruct& point = list.add();
    // The spread runs along x for a vertical layer and along y otherwise; the other axis, or both
    // when the layer is not balanced, starts at 0.
    double const spreadX = isVertical && isBalanced ? position : 0.0;
    double const spreadY = isBalanced && !isVertical ? position : 0.0;
    point.x = spreadX;
    point.y = spreadY;
    if (!fromChildren) {
      point.numberBase = pointTemplate.numberBase;
      point.colorIndex = pointTemplate.colorIndex;
      point.isFixedX = pointTemplate.isFixedX;
      point.isFixedY = pointTemplate.isFixedY;
      point.imageKind = pointTemplate.imageKind;
    } else {
      // Uses the same test as the count above, so there is a matching child for each pass and the
      // index stays within the array after the search.
      while (child < children.getCount() && !(children[child].Ptr && children[child]->getTag() == kPointTag))
        ++child;
      CObject* source = children[child].Ptr;
      ++child;
      CString const& color = source->getStringAttribute(CString("color"));
      int const colorIndex = color.isEmpty() ? 0 : source->getIntAttribute(CString("color"));
      point.colorIndex = colorIndex == -1 ? pointTemplate.colorIndex : colorIndex;
      // An attribute the child leaves empty falls back to the template, so a child can also set
      // false against a template that says true.
      CString const& fixedX = source->getStringAttribute(CString("is-fixed-x"));
      point.isFixedX = fixedX.isEmpty() ? pointTemplate.isFixedX : source->getBoolAttribute(CString("is-fixed-x"));
      CString const& fixedY = source->getStringAttribute(CString("is-fixed-y"));
      point.isFixedY = fixedY.isEmpty() ? pointTemplate.isFixedY : source->getBoolAttribute(CString("is-fixed-y"));
      point.imageKind = getImageFromKind(source->getStringAttribute(CString("kind")));
      // A coordinate given by the child replaces the spread position on that axis alone. The
      // position still advances, so the children after it keep their places.
      if (!source->getStringAttribute(CString("x")).isEmpty())
        point.x = source->getDoubleAttribute(CString("x"));
      if (!source->getStringAttribute(CString("y")).isEmpty())
        point.y = source->getDoubleAttribute(CString("y"));
    }
    point.visualX = point.x;
    point.visualY = point.y;
    position += step;
  }
  // The default point and the count are set before the points. If setting the count fails, the new
  // list is not handed over, but the default point has already changed.
  surface->getLayer(layerIndex).defaultPoint = pointTemplate;
  if (long err = surface->setLayerPointCount(layerIndex, list.getCount()))
    return QEL_PASS_ERROR(err, CString(kLocation));
  surface->setLayerPoints(layerIndex, list);
  return 0;
}

// --- attributes

long CControlSurfaceLayer::attrBasePointNum(CAttribute& value) {
  CString const& text = value.getString();
  if (text.isEmpty())
    return 0;
  // The character code of the first character is the base, so "A" gives 65; further characters are
  // ignored.
  int const base = int(text[0]);
  if (base == pointTemplate.numberBase)
    return 0;
  pointTemplate.numberBase = base;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrColor(CAttribute& value) {
  int const color = value.getInt(0);
  // An unchanged value returns early, which spares a rebuild of the whole list.
  if (color == pointTemplate.colorIndex)
    return 0;
  pointTemplate.colorIndex = color;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrColorSwatch(CAttribute& value) {
  // An empty name, or one that finds no swatch, leaves the layer's present swatch in place.
  if (value.getString().isEmpty() || !hasRecord())
    return 0;
  cptr<CColorSwatch*> swatch;
  if (long err = findObjectByAttr<CColorSwatch>(swatch, CString("color-swatch"), false))
    return QEL_PASS_ERROR(err, CString(kLocation));
  if (swatch.Ptr)
    getSurface()->setLayerColorSwatch(layerIndex, swatch.Ptr);
  return 0;
}

// Used when freeform drawing ends: a point closer than this to the line through its neighbours is
// removed. With 0.02, the middle one of (0, 0), (0.5, 0.01) and (1, 0) goes, as its distance is
// 0.01.
long CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttribute& value) {
  if (hasRecord())
    getSurface()->setLayerFreeformDrawingDistanceThreshold(layerIndex, value.getDouble(0.0));
  return 0;
}

// The number of evenly spaced points a layer gets when freeform drawing starts;
// setFreeformDrawingMode raises a count below 2 to 2.
long CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttribute& value) {
  if (hasRecord())
    getSurface()->setLayerFreeformDrawingPointCount(layerIndex, value.getInt(0));
  return 0;
}

long CControlSurfaceLayer::attrIsBalanced(CAttribute& value) {
  bool const balanced = value.getBool(false);
  if (balanced == isBalanced)
    return 0;
  isBalanced = balanced;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrIsDragSegments(CAttribute& value) {
  if (hasRecord())
    getSurface()->setLayerIsDragSegments(layerIndex, value.getBool(false));
  return 0;
}

long CControlSurfaceLayer::attrIsEditable(CAttribute& value) {
  if (hasRecord())
    getSurface()->setLayerIsEditable(layerIndex, value.getBool(false));
  return 0;
}

long CControlSurfaceLayer::attrIsFixedX(CAttribute& value) {
  bool const fixed = value.getBool(false);
  if (fixed == pointTemplate.isFixedX)
    return 0;
  pointTemplate.isFixedX = fixed;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrIsFixedY(CAttribute& value) {
  bool const fixed = value.getBool(false);
  if (fixed == pointTemplate.isFixedY)
    return 0;
  pointTemplate.isFixedY = fixed;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrIsHidden(CAttribute& value) {
  // The record holds visibility, the opposite of this attribute, hence the negation.
  if (hasRecord())
    getSurface()->setLayerIsVisible(layerIndex, !value.getBool(false));
  return 0;
}

long CControlSurfaceLayer::attrIsSorted(CAttribute& value) {
  if (hasRecord())
    getSurface()->setLayerIsSorted(layerIndex, value.getBool(false));
  return 0;
}

long CControlSurfaceLayer::attrIsVertical(CAttribute& value) {
  isVertical = value.getBool(false);
  if (hasRecord())
    getSurface()->setLayerIsVertical(layerIndex, isVertical);
  return 0;
}

long CControlSurfaceLayer::attrLinkedLayer(CAttribute& value) {
  // Kept as text; the name is not looked up here.
  if (hasRecord())
    getSurface()->getLayer(layerIndex).linkedLayer = value.getString();
  return 0;
}

long CControlSurfaceLayer::attrKind(CAttribute& value) {
  int const kind = getImageFromKind(value.getString());
  if (kind == pointTemplate.imageKind)
    return 0;
  pointTemplate.imageKind = kind;
  return rebuildIfReady();
}

long CControlSurfaceLayer::attrMinDistance(CAttribute& value) {
  if (hasRecord())
    getSurface()->getLayer(layerIndex).minDistance = value.getDouble(0.0);
  return 0;
}

// Binds the range named by the attribute to the record: 0 for x, 1 for y, any other value for the
// alternative y range. An empty name, a layer without a record or a range that is not found leaves
// the earlier binding as it was.
long CControlSurfaceLayer::bindMinMax(char const* attribute, int which) {
  CString const name(attribute);
  if (getStringAttribute(name).isEmpty() || !hasRecord())
    return 0;
  cptr<CMinMax*> range;
  if (long err = findObjectByAttr<CMinMax>(range, name, false))
    return QEL_PASS_ERROR(err, CString(kLocation));
  if (!range.Ptr)
    return 0;
  CControlSurfaceBase* surface = getSurface();
  CControlSurfaceStructs::CCSLayerStruct& record = surface->getLayer(layerIndex);
  CString const full = range->getFullName();
  if (which == 0) {
    // The reference is bound with the surface rather than this object, and by the range's full
    // name, so it does not depend on where the layer sits. The x and y ranges also listen for
    // "min-max-update".
    record.minMaxX.bind(surface, full, CString(), nullptr, CString());
    record.minMaxX.listen(CString("min-max-update"), CString("min-max-update"));
  } else if (which == 1) {
    record.minMaxY.bind(surface, full, CString(), nullptr, CString());
    record.minMaxY.listen(CString("min-max-update"), CString("min-max-update"));
  } else {
    record.minMaxYAlt.bindRequired(surface, full, CString(), nullptr, CString());
  }
  return 0;
}

long CControlSurfaceLayer::attrMinMaxX(CAttribute&) { return bindMinMax("min-max-x", 0); }
long CControlSurfaceLayer::attrMinMaxY(CAttribute&) { return bindMinMax("min-max-y", 1); }
long CControlSurfaceLayer::attrMinMaxYAlt(CAttribute&) { return bindMinMax("min-max-y-alt", 2); }

} // namespace qel
