/*
 * Keeps the layers of points behind a control surface and exchanges them with UI parameters, which
 * each layer holds in slots numbered by role. Incoming changes arrive in updateParamState, which
 * turns parameter values into normalised positions in the point records and asks for a redraw.
 * Outgoing changes are only queued, by updateLayer, updateLayerPoint or as linked changes, until
 * sendLayerUpdates gathers them, writes them in runs and empties the queues. A layer's pointCount,
 * not the length of its point array, says which points exist, and setLayerPointCount keeps it in
 * line with the parameters. init reads the attributes and binds the helpers before initChilds
 * attaches the sweep and announces that the surface is ready.
 */
#include "UI/Controls/CControlSurfaceBase.h"

#include <algorithm>
#include <cmath>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CNumeric.h"
#include "UI/CHIDInfo.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceSelection.h"

namespace qel {

namespace {

// The position in this table is the role number, so the order must follow the role constants. The
// assertion below notices a missing or extra name but not two that are swapped.
char const* const kRoleNames[] = {"ui-param-count",       "ui-param-xy",    "ui-param-x",     "ui-param-y",
                                  "ui-param-bw",          "ui-param-dyn",   "ui-param-filter-mode",
                                  "ui-param-prev-filter-mode", "ui-param-sel", "ui-param-hover", "ui-param-reset",
                                  "ui-param-freeform-drawing", "ui-param-hide-points"};
static_assert(sizeof(kRoleNames) / sizeof(kRoleNames[0]) == CControlSurfaceStructs::RoleCountOfRoles, "one name per role");

// The point parameters of a layer, in the order their changes are read and sent.
int const kPointRoles[] = {CControlSurfaceStructs::RoleXY,          CControlSurfaceStructs::RoleX,
                           CControlSurfaceStructs::RoleY,           CControlSurfaceStructs::RoleBandwidth,
                           CControlSurfaceStructs::RoleDynamics,    CControlSurfaceStructs::RoleFilterMode,
                           CControlSurfaceStructs::RolePrevFilterMode};

} // namespace

char const* CControlSurfaceStructs::roleName(int role) {
  // A role outside the table gives an empty name instead of reading past its end.
  return role >= 0 && role < RoleCountOfRoles ? kRoleNames[role] : "";
}

// Adds copies of the layer's default point until index i exists, so a point can be written before
// anything else has created it. It does not touch pointCount, and the array may be longer than
// that. The index must not be negative.
CControlSurfaceStructs::CCSPointStruct& CControlSurfaceStructs::CCSLayerStruct::getPoint(int i) {
  while (points.getCount() < i + 1)
    points.add(defaultPoint);
  return points[i];
}

CControlSurfaceBase::CControlSurfaceBase() = default;

CControlSurfaceBase::~CControlSurfaceBase() {
  // The current selection is unset before the container is emptied, so the pointer does not
  // outlast the entries being dropped.
  selection = nullptr;
  selections.clear();
}

void CControlSurfaceBase::registerHandlers(CObjectHandlers& handlers) {
  CView::registerHandlers(handlers);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

long CControlSurfaceBase::setOwnAttribute(char const* name, CString const& value) {
  if (long err = setAttribute(CString(name), value, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceBase::setOwnAttribute(char const* name, double value) {
  if (long err = setAttribute(CString(name), value, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CControlSurfaceBase::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  // On failure init stops here, before any helper is bound.
  if (long err = updateSelectionContext())
    return QEL_PASS_ERROR(err, getFullName());

  globalSettings.bindRequired(this, CString("ui.global-settings"), CString(), nullptr, CString());
  interfaceClient.bindByAttr(this, CString("interface-client"), CString(), nullptr);
  colorSwatch.bindByAttr(this, CString("color-swatch"), CString(), nullptr);
  colorSwatch.required = true;
  palette.bind(this, CString("ui.palette"), CString(), nullptr, CString());
  palette.listen(CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
  if (CAudioInterfaceClient* client = interfaceClient.get())
    groupUndo.setInterfaceClient(client);

  // Clearing first keeps a repeated init from adding the same rulers twice. The attribute holds
  // names separated by spaces, and each gets its own binding.
  rulers.clear();
  CStructArray<CString, 32> names;
  getStringAttribute(CString("ruler")).split(names, ' ', true);
  for (int i = 0; i < names.getCount(); ++i)
    rulers.add().bind(this, names[i], CString(), nullptr, CString());

  freehandRightButtonDelta = getDoubleAttribute(CString("freehand-right-button-delta"));
  isCopyFreqToClipboard = getBoolAttribute(CString("copy-freq-to-clipboard"));
  isDblClickAddPoint = getBoolAttribute(CString("is-dblclick-add-point"));
  isDrawSegments = getBoolAttribute(CString("is-draw-segments"));
  isExportX = getBoolAttribute(CString("is-export-x"));
  isExportY = getBoolAttribute(CString("is-export-y"));
  isExportBW = getBoolAttribute(CString("is-export-bw"));
  isExportDyn = getBoolAttribute(CString("is-export-dyn"));
  isFreehandModeAllowed = getBoolAttribute(CString("is-freehand-mode-allowed"));
  isGainShown = getBoolAttribute(CString("is-gain-shown"));
  isScaleMultiplePoints = getBoolAttribute(CString("is-scale-multiple-points"));
  isSelectionAreaEnabled = getBoolAttribute(CString("is-selection-area-enabled"));
  isSimpleXYIgnoreMinMax = getBoolAttribute(CString("is-simple-xy-ignore-minmax"));
  isSimpleXYParamMode = getBoolAttribute(CString("is-simple-xy-param-mode"));
  isSweepingEnabled = getBoolAttribute(CString("is-sweeping-enabled"));
  isZoomingEnabled = getBoolAttribute(CString("is-zooming-enabled"));
  maxPointNumberShown = getIntAttribute(CString("max-point-number-shown"));
  maxPointNumberShownGroups = getIntAttribute(CString("max-point-number-shown-groups"));
  // Overrides the attribute read above, so it has to stay after that line: simple xy mode always
  // allows freehand drawing.
  if (isSimpleXYParamMode)
    isFreehandModeAllowed = true;

  needsCurrentPointUpdate = true;
  // Puts the current-position readout into its starting state, with no band selected (-1) and its
  // parts hidden. The errors are returned as they are because setOwnAttribute has already added
  // this object's name.
  if (long err = setOwnAttribute("curpos-active-color", CString("Default")))
    return err;
  if (long err = setOwnAttribute("curpos-alignment", CString("bottom")))
    return err;
  if (long err = setOwnAttribute("curpos-band-sel", -1.0))
    return err;
  for (char const* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
    if (long err = setOwnAttribute(name, 1.0))
      return err;

  // The area starts tiny but not empty, so its width and height are above zero from the beginning.
  actualArea = CRectangle{0.0, 0.0, 0.001, 0.001};
  crosshairRegionH = addClipRegion();
  crosshairRegionV = addClipRegion();
  currentLineRegion = addClipRegion();

  // Colours by number for rectangles and lines; image layers keep their slots, which take the
  // base colour name in force when the image is queued.
  if (colors && !isSharedColors) {
    // Only a colour set of the view's own is filled. Writing these slots into a shared one would
    // change the colours for whoever else uses it.
    colors->setColor(0, CString("/CSSelectBG"));
    colors->setColor(1, CString("/CSSelectLine"));
    colors->setColor(2, CString("/CSSegment"));
    colors->setColor(3, getStringAttribute(CString("segment-underlay-color")));
    colors->setColor(4, CString("/CrosshairLine"));
    colors->setColor(5, CString("/GraphCurrentLines"));
  }

  addBandAutoTypes.clear();
  CString const& autoTypes = getStringAttribute(CString("add-band-auto-types"));
  if (!autoTypes.isEmpty()) {
    CStructArray<CString, 32> items;
    autoTypes.split(items, ',', false);
    // The list is read in groups of three: "0,3,1,4,7,2" gives the records (0, 3, 1) and (4, 7, 2)
    // as low, high and type. One or two items left over at the end are ignored, and fewer than
    // three give no record.
    if (items.getCount() > 2) {
      for (int k = 0; k + 2 < items.getCount(); k += 3) {
        CAddBandAutoTypeStruct& record = addBandAutoTypes.add();
        record.low = items[k].trim().getInt(0);
        record.high = items[k + 1].trim().getInt(0);
        record.type = items[k + 2].trim().getInt(0);
      }
    }
  }

  scrollerBaseViewX.bindByAttr(this, CString("scroller-base-view-x"), CString(), nullptr);
  scrollerBaseViewY.bindByAttr(this, CString("scroller-base-view-y"), CString(), nullptr);
  scrollerBaseViewYAlt.bindByAttr(this, CString("scroller-base-view-y-alt"), CString(), nullptr);
  spectrumContainer.bindByAttr(this, CString("spectrum-container"), CString(), nullptr);
  autoScrollTimer.bindByAttr(this, CString("auto-scroll-timer"), CString(), nullptr);
  autoScrollTimer.required = true;
  // The timer's "tick" arrives at this view under the event name "auto-scroll-timer".
  autoScrollTimer.listen(CString("tick"), CString("auto-scroll-timer"));
  return 0;
}

long CControlSurfaceBase::initChilds() {
  if (long err = CView::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  // The layers exist now: the sweep finds its layer by name.
  sweep.setControlSurface(this);
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  if (isZoomingEnabled) {
    // The label is bound, and thereby required, only when zooming is enabled, so a surface without
    // zooming needs none.
    zoomLabel.bindByAttr(this, CString("zoom-in-label"), CString(), nullptr);
    zoomLabel.required = true;
  }
  // Sent after the sweep, the readouts and the label are set up, so listeners find them in place.
  if (long err = sendEvent(CString("control-surface-ready"), false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = sendEvent(CString("colorized-bands-enable-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Structure

bool CControlSurfaceBase::checkPointIndex(CCSPointIndex const& index) const {
  // Tests against pointCount, because the point array may still hold records of points that no
  // longer exist.
  return index.layer >= 0 && index.layer < layers.getCount() && index.point >= 0 &&
         index.point < layers[index.layer].pointCount;
}

// Returns null for an index that does not name an existing point. A valid one may still have no
// record yet, in which case getPoint creates it, so the lookup can lengthen the array.
CControlSurfaceStructs::CCSPointStruct* CControlSurfaceBase::getPointStruct(CCSPointIndex const& index) {
  if (!checkPointIndex(index))
    return nullptr;
  return &layers[index.layer].getPoint(index.point);
}

int CControlSurfaceBase::getLayerByName(CString const& name) const {
  for (int i = 0; i < layers.getCount(); ++i)
    if (layers[i].name == name)
      return i;
  return -1;
}

// The group is taken from the first position parameter present, tried in the order x, y, xy. It is
// -1 if the layer is invalid or has none of them.
int CControlSurfaceBase::getAudioGroup(int layer) {
  if (!validLayer(layer))
    return -1;
  CCSLayerStruct& record = layers[layer];
  for (int role : {RoleX, RoleY, RoleXY})
    if (CUIParam* param = record.param(role))
      return param->getCurrentGroup();
  return -1;
}

CString CControlSurfaceBase::getPointNumber(CCSPointIndex const& index) {
  if (!checkPointIndex(index))
    return CString();
  // A sweep's temporary points are not numbered.
  for (auto it = sweep.points.begin(); it != sweep.points.end(); ++it)
    if (it.value() == index)
      return CString();
  int const group = getAudioGroup(index.layer);
  // Both limits are exclusive: with a maximum of 24 points, index 23 is the last to get a number.
  // The same holds for the group.
  if (group < 0 || group >= maxPointNumberShownGroups || index.point >= maxPointNumberShown)
    return CString();
  CString out;
  // The number is the point's own base plus its index, so base 1 and index 2 show "3".
  out += int(layers[index.layer].getPoint(index.point).numberBase + index.point);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parameter exchange

int CControlSurfaceBase::addLayer(CString const& name) {
  int const index = layers.getCount();
  layers.add().name = name;
  return index;
}

// Checks all point parameters again instead of just clearing the flag, since another one may still
// be inactive. deactivateParam needs no such check, because a single inactive parameter is enough
// to mark the layer.
void CControlSurfaceBase::activateParam(int layer, CUIParam*) {
  if (!validLayer(layer))
    return;
  CCSLayerStruct& record = layers[layer];
  bool inactive = false;
  for (int role : kPointRoles)
    if (CUIParam* param = record.param(role))
      if (!param->isActive())
        inactive = true;
  record.isInactive = inactive;
  redrawAll();
}

void CControlSurfaceBase::deactivateParam(int layer, CUIParam*) {
  if (!validLayer(layer))
    return;
  layers[layer].isInactive = true;
  redrawAll();
}

void CControlSurfaceBase::forgetParam(int layer, CUIParam* uiParam) {
  if (!validLayer(layer))
    return;
  // Goes on after a match, because the same parameter might stand in more than one slot, and any
  // pointer left behind would dangle.
  for (CUIParam*& param : layers[layer].params)
    if (param == uiParam)
      param = nullptr;
}

// Reads one parameter into the layer's points. The early branches deal with roles that are not
// stored per point and return before the element range is worked out. An elementCount below 1 asks
// for all elements. The function calls itself for the selection after a count change, and
// setLayerPointCount calls it for points that were added.
long CControlSurfaceBase::updateParamState(int layer, CUIParam* uiParam, int elementOffset, int elementCount) {
  if (!validLayer(layer) || !uiParam)
    return 0;
  CCSLayerStruct& record = layers[layer];
  if (uiParam == record.param(RoleHover))
    return 0;
  if (uiParam == record.param(RoleFreeformDrawing)) {
    record.isFreeformDrawing = uiParam->getRealValue(0)[0] > 0.5;
    redrawAll();
    return 0;
  }
  if (uiParam == record.param(RoleHidePoints)) {
    bool const hidden = uiParam->getRealValue(0)[0] > 0.5;
    // The selection is dropped only at the moment the points become hidden, not on each later
    // update while they stay hidden.
    bool const became = hidden && !record.isPointsHidden;
    record.isPointsHidden = hidden;
    if (became && selection)
      selection->clearSelectedPoints(false);
    redrawAll();
    return 0;
  }
  // Only the active, editable layer decides the selection context. The text names group and
  // bridge, as in "Group=0,Bridge=" followed by the bridge's full name. It is merely stored here
  // and does not switch the selection by itself.
  if (record.isEditable && layer == activeLayer) {
    CUIParam* position = record.param(isSimpleXYParamMode ? RoleXY : RoleX);
    if (CParamBridge* bridge = position ? position->getBridge() : nullptr) {
      CString context("Group=");
      context += CString::itos(position->getCurrentGroup());
      context += ",Bridge=";
      context += bridge->getFullName();
      nextSelectionContext = context;
    }
  }
  if (uiParam == record.param(RoleCount)) {
    if (long err = setLayerPointCount(layer, roundHalfAwayToInt32(uiParam->getRealValue(0)[0])))
      return QEL_PASS_ERROR(err, getFullName());
    // The selection is read again because it may refer to a point that exists only since the count
    // has changed.
    if (CUIParam* sel = record.param(RoleSelection))
      if (long err = updateParamState(layer, sel, 0, 0))
        return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  // In this mode the count can come from the number of elements in the parameter, so it is brought
  // up to date before any element is read.
  if (isSimpleXYParamMode) {
    int count = 0, maximum = 0;
    if (long err = getPointCount(layer, count, maximum, -1))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = setLayerPointCount(layer, count))
      return QEL_PASS_ERROR(err, getFullName());
  }
  if (uiParam == record.param(RoleSelection)) {
    // The parameter counts from 1 and uses 0 for no selection: 3 becomes point 2, and 0 becomes
    // -1.
    int const n = roundHalfAwayToInt32(uiParam->getRealValue(0)[0]) - 1;
    if (!selection)
      return 0;
    if (n == -1) {
      // Clearing this layer's selection must not take away an active point that belongs to another
      // layer.
      if (activePoint.layer == layer)
        if (long err = selection->updateActivePoint(undefinedIndex, true))
          return QEL_PASS_ERROR(err, getFullName());
    } else {
      selection->setNextActivePoint(CCSPointIndex(layer, n));
    }
    return 0;
  }

  // The elements to read.
  int first = 0;
  int last = -1;
  // With 4 points, offset 1 and count 2 read elements 1 to 2. Offset 3 and count 2 would end at
  // element 4, past the last point, so the whole layer, 0 to 3, is read instead. For an empty
  // layer and an empty parameter, last stays at -1 and the loops below do not run.
  if (elementCount < 1) {
    last = std::max(record.pointCount, uiParam->getElementCount()) - 1;
  } else if (elementOffset < 0 || elementOffset + elementCount - 1 >= record.pointCount) {
    last = record.pointCount - 1;
  } else {
    first = elementOffset;
    last = elementOffset + elementCount - 1;
  }

  if (uiParam == record.param(RoleFilterMode)) {
    if (long err = updateCurrentGraphPointAttr(false))
      return QEL_PASS_ERROR(err, getFullName());
    for (int e = first; e <= last; ++e) {
      int const type = roundHalfAwayToInt32(uiParam->getRealValue(e)[0]);
      CCSPointStruct& point = record.getPoint(e);
      // An unchanged type is skipped, so "band-mode-changed" goes out only for points whose type
      // really differs.
      if (type == point.filterType)
        continue;
      point.filterType = type;
      CAttributeMap params;
      params[CString("index")] = e;
      if (long err = sendEvent(CString("band-mode-changed"), params, false))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }

  // Simple xy: with nothing in the parameter's group, the points come straight from the bridge.
  CUIParam* xy = record.param(RoleXY);
  if (isSimpleXYParamMode && first == 0 && last < 0 && xy && xy->getBridge()) {
    CParamBridge* bridge = xy->getBridge();
    // Marks the points as taken from the bridge and not from the parameter. While this is set,
    // updateLayerPoint queues the whole layer even if one point was edited. Reading elements from
    // the parameter clears it again.
    isXYResendPending = true;
    CAudioParamStorage const& values = bridge->getValues();
    if (!values.isDefined())
      return 0;
    for (int g = 0; g < values.getGroupCount(); ++g) {
      // The first group that has elements supplies all the points, and later groups are not looked
      // at.
      int const count = values.getElementCount(g);
      if (count <= 0)
        continue;
      record.pointCount = count;
      for (int i = 0; i < count; ++i) {
        CSubDouble real;
        bridge->getRealValue(g, i, real);
        CCSPointStruct& point = record.getPoint(i);
        point.x = clampUnit(bridge->convertRealToAutomationValue(real[0], 0));
        point.y = clampUnit(bridge->convertRealToAutomationValue(real[1], 1));
        point.visualX = point.x;
        point.visualY = point.y;
      }
      reorderLayerPoints(layer);
      redrawAll();
      return 0;
    }
    return 0;
  }

  for (int e = first; e <= last; ++e) {
    isXYResendPending = false;
    CCSPointStruct& point = record.getPoint(e);
    CSubDouble const a = uiParam->getAutomationValue(e);
    if (uiParam == xy) {
      // The visual position is kept as converted and may lie outside 0 to 1, while x and y hold
      // the clamped copy that sendSinglePoint later converts back.
      point.visualX = convertAutomationToNormVisualPos(a[0], false, layer);
      point.visualY = convertAutomationToNormVisualPos(a[1], true, layer);
      point.x = clampUnit(point.visualX);
      point.y = clampUnit(point.visualY);
    } else if (uiParam == record.param(RoleX)) {
      point.visualX = convertAutomationToNormVisualPos(a[0], false, layer);
      point.x = clampUnit(point.visualX);
    } else if (uiParam == record.param(RoleY)) {
      point.visualY = convertAutomationToNormVisualPos(a[0], true, layer);
      point.y = clampUnit(point.visualY);
    } else if (uiParam == record.param(RoleBandwidth)) {
      point.bandwidth = a[0];
    } else if (uiParam == record.param(RoleDynamics)) {
      point.dynamics = a[0];
    }
  }
  if (long err = updateExportedReadouts())
    return QEL_PASS_ERROR(err, getFullName());
  // The redraw: the whole view, or in slider mode the strips of the sliders that changed.
  calcWeakUpdates();
  reorderLayerPoints(layer);
  scrollToPointStart();
  return 0;
}

// Reads every point parameter of the layer again. The count comes first, so that the others are
// read for the right number of points. Errors are reported and dropped, since there is no result
// to carry them, and one failing parameter does not keep the rest from being read.
void CControlSurfaceBase::updateLayerPointsFromParams(int layer) {
  if (!validLayer(layer))
    return;
  reorderLayerPoints(layer);
  for (int role : {RoleCount, RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics, RoleFilterMode, RolePrevFilterMode}) {
    // The record may lose a parameter while an earlier one is read.
    if (CUIParam* param = layers[layer].param(role))
      echoAndDropError(updateParamState(layer, param, 0, 0));
  }
  redrawAll();
}

// A negative count is taken as 0. Shrinking only lowers pointCount and leaves the old records in
// the array, whereas growing reads the new elements from the parameters.
long CControlSurfaceBase::setLayerPointCount(int layer, int count) {
  if (!validLayer(layer))
    return 0;
  CCSLayerStruct& record = layers[layer];
  count = std::max(0, count);
  // This also ends the recursion in simple xy mode, where updateParamState calls back with the
  // count that has just been set.
  if (count == record.pointCount)
    return 0;
  int const old = record.pointCount;
  // Must be set before the parameters are read: growing from 3 to 5 asks for offset 3 and count 2,
  // and updateParamState accepts that range only if the layer already has 5 points.
  record.pointCount = count;
  if (count > old) {
    for (int role : {RoleXY, RoleX, RoleY, RoleBandwidth, RoleDynamics})
      if (CUIParam* param = record.param(role))
        if (long err = updateParamState(layer, param, old, count - old))
          return QEL_PASS_ERROR(err, getFullName());
  }
  reorderLayerPoints(layer);
  redrawAll();
  return 0;
}

// Replaces the point definitions but carries over the position and filter type of points that
// existed before. An axis marked as fixed takes its position from the new list. Points beyond the
// old length are taken as given until the parameters are read at the end.
void CControlSurfaceBase::setLayerPoints(int layer, CInitArray<CCSPointStruct, 32> const& list) {
  if (!validLayer(layer))
    return;
  CCSLayerStruct& record = layers[layer];
  // A real copy is needed, because the next line overwrites the records the positions are taken
  // from.
  CInitArray<CCSPointStruct, 32> const old = record.points;
  record.points = list;
  int const both = std::min(old.getCount(), list.getCount());
  for (int i = 0; i < both; ++i) {
    CCSPointStruct& point = record.points[i];
    if (!point.isFixedX) {
      point.x = old[i].x;
      point.visualX = old[i].visualX;
    }
    if (!point.isFixedY) {
      point.y = old[i].y;
      point.visualY = old[i].visualY;
    }
    // Keeping the old type lets the later read notice only true changes, so swapping the
    // definitions alone does not send "band-mode-changed".
    point.filterType = old[i].filterType;
  }
  clearHoverState();
  if (selection && checkPointIndex(activePoint))
    selection->selectPoint(activePoint, false);
  updateLayerPointsFromParams(layer);
}

void CControlSurfaceBase::setLayerColorSwatch(int layer, CColorSwatch* swatch) {
  if (!validLayer(layer) || !swatch)
    return;
  CCSLayerStruct& record = layers[layer];
  // Setting the same swatch again neither binds it anew nor causes a redraw.
  if (record.colorSwatch.get() == swatch)
    return;
  record.colorSwatch.bindRequired(this, swatch->getFullName(), CString(), nullptr, CString());
  redrawAll();
}

void CControlSurfaceBase::setLayerFreeformDrawingDistanceThreshold(int layer, double value) {
  // This setter and the ones below, down to setLayerIsVertical, use the index directly, so the
  // caller must pass the index of an existing layer.
  layers[layer].freeformDrawingDistanceThreshold = value;
}

void CControlSurfaceBase::setLayerFreeformDrawingPointCount(int layer, int value) {
  layers[layer].freeformDrawingPointCount = value;
}

void CControlSurfaceBase::setLayerIsDragSegments(int layer, bool value) {
  if (layers[layer].isDragSegments == value)
    return;
  layers[layer].isDragSegments = value;
  redrawAll();
}

void CControlSurfaceBase::setLayerIsEditable(int layer, bool value) {
  if (layers[layer].isEditable == value)
    return;
  layers[layer].isEditable = value;
  redrawAll();
}

void CControlSurfaceBase::setLayerIsVisible(int layer, bool value) {
  if (layers[layer].isVisible == value)
    return;
  layers[layer].isVisible = value;
  redrawAll();
}

void CControlSurfaceBase::setLayerIsSorted(int layer, bool value) {
  if (layers[layer].isSorted == value)
    return;
  layers[layer].isSorted = value;
  // Turning sorting off leaves the points in the order they have at that moment.
  if (value)
    reorderLayerPoints(layer);
}

void CControlSurfaceBase::setLayerIsVertical(int layer, bool value) {
  if (layers[layer].isVertical == value)
    return;
  layers[layer].isVertical = value;
  // The order of an unsorted layer does not depend on its direction, so only sorted ones are
  // arranged again.
  if (layers[layer].isSorted)
    reorderLayerPoints(layer);
}

// Queues all points of the layer. Single points queued earlier are removed because the whole layer
// includes them, so a layer is never in both queues.
void CControlSurfaceBase::updateLayer(int layer) {
  layersToUpdate[layer] = true;
  pointsToUpdate.erase(layer);
}

void CControlSurfaceBase::updateLayerPoint(CCSPointIndex const& index) {
  // After a read straight from the bridge the parameter has no elements of its own yet, so sending
  // a single point would not be enough.
  if (isSimpleXYParamMode && isXYResendPending) {
    updateLayer(index.layer);
    return;
  }
  if (layersToUpdate.findNode(index.layer))
    return;
  pointsToUpdate[index.layer][index.point] = true;
}

// Adds the point's values to `changes` and writes nothing to a parameter itself. Only roles the
// layer has a parameter for get an entry. The layer is marked for sorting when its xy or x
// parameter is involved, but not for y, bandwidth or dynamics alone.
void CControlSurfaceBase::sendSinglePoint(int layer, int point, CMap<int, CMap<int, CSubDouble>>& changes,
                                          CMap<int, bool>& sortLayers) {
  CCSLayerStruct& record = layers[layer];
  CCSPointStruct& p = record.getPoint(point);
  double const ax = convertNormVisualPosToAutomation(p.x, false, layer);
  double const ay = convertNormVisualPosToAutomation(p.y, true, layer);
  // Layer and role share one key: with 13 roles, layer 2 and role 3 give 29, which
  // sendLayerUpdates splits again into 29 / 13 = 2 and 29 % 13 = 3.
  int const base = layer * RoleCountOfRoles;
  if (record.param(RoleXY)) {
    CSubDouble value;
    value[0] = ax;
    value[1] = ay;
    changes[base + RoleXY][point] = value;
    sortLayers[layer] = true;
  }
  if (record.param(RoleX)) {
    changes[base + RoleX][point] = CSubDouble(ax);
    sortLayers[layer] = true;
  }
  if (record.param(RoleY))
    changes[base + RoleY][point] = CSubDouble(ay);
  if (record.param(RoleBandwidth))
    changes[base + RoleBandwidth][point] = CSubDouble(p.bandwidth);
  if (record.param(RoleDynamics))
    changes[base + RoleDynamics][point] = CSubDouble(p.dynamics);
}

// Gathers first and writes afterwards, so each parameter is handled once however many points
// changed. Linked changes are entered first, and a queued point that touches the same element
// replaces the linked value.
long CControlSurfaceBase::sendLayerUpdates() {
  CMap<int, CMap<int, CSubDouble>> changes;
  CMap<int, bool> sortLayers;

  for (int i = 0; i < linkedChanges.getCount(); ++i) {
    CCSLinkedChangeStruct const& change = linkedChanges[i];
    if (!checkPointIndex(change.index))
      continue;
    CCSLayerStruct& record = layers[change.index.layer];
    int const base = change.index.layer * RoleCountOfRoles;
    int const e = change.index.point;
    if ((change.changeX || change.changeY) && record.param(RoleXY)) {
      // A linked change is an offset to the parameter's current automation value, not to the
      // stored point, and the result is held within 0 to 1.
      CSubDouble a = record.param(RoleXY)->getAutomationValue(e);
      CSubDouble value = a;
      value[0] = clampUnit(a[0] + change.dx);
      value[1] = clampUnit(a[1] + change.dy);
      changes[base + RoleXY][e] = value;
    }
    if (change.changeX && record.param(RoleX))
      changes[base + RoleX][e] = CSubDouble(clampUnit(record.param(RoleX)->getAutomationValue(e)[0] + change.dx));
    if (change.changeY && record.param(RoleY))
      changes[base + RoleY][e] = CSubDouble(clampUnit(record.param(RoleY)->getAutomationValue(e)[0] + change.dy));
  }
  linkedChanges.clear();

  for (auto it = layersToUpdate.begin(); it != layersToUpdate.end(); ++it) {
    int const layer = it.key();
    if (!validLayer(layer))
      continue;
    for (int p = 0; p < layers[layer].pointCount; ++p)
      sendSinglePoint(layer, p, changes, sortLayers);
  }
  layersToUpdate.clear();
  for (auto it = pointsToUpdate.begin(); it != pointsToUpdate.end(); ++it) {
    int const layer = it.key();
    if (!validLayer(layer))
      continue;
    for (auto p = it.value().begin(); p != it.value().end(); ++p)
      sendSinglePoint(layer, p.key(), changes, sortLayers);
  }
  // The queues are emptied before the parameters are written, so anything queued in response to
  // those writes is kept for the next call.
  pointsToUpdate.clear();

  // One set per run of consecutive elements of each parameter.
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    int const layer = it.key() / RoleCountOfRoles;
    CUIParam* param = validLayer(layer) ? layers[layer].param(it.key() % RoleCountOfRoles) : nullptr;
    if (!param)
      continue;
    // Registered before the first write, so that the parameter belongs to the undo group when its
    // values change.
    groupUndo.registerParamChange(param);
    CArray<CSubDouble, 32> run;
    int runStart = -1;
    // Starting at -2 makes even element 0 open a new run, since 0 differs from -1. Elements 0, 1,
    // 2 and 5 are written as two sets, one of three values from 0 and one of a single value from
    // 5.
    int previous = -2;
    auto flush = [&] {
      // The first flush finds an empty run, which has no element whose address could be passed.
      if (run.getCount() > 0)
        param->setAutomationValues(runStart, run.getCount(), &run[0], false, -1);
      run.clear();
    };
    for (auto e = it.value().begin(); e != it.value().end(); ++e) {
      if (e.key() != previous + 1) {
        flush();
        runStart = e.key();
      }
      run.add(e.value());
      previous = e.key();
    }
    // Writes the last run, which no following gap has closed.
    flush();
  }

  if (isSimpleXYParamMode) {
    // Sorting waits until all parameters are written, because it may move points and the queued
    // changes refer to them by their index.
    for (auto it = sortLayers.begin(); it != sortLayers.end(); ++it)
      if (long err = sortSimpleXYPoints(it.key(), true, -1, nullptr))
        return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// Strips are reused: sliderStripCount says how many are in use, and the array only grows. A strip
// handed out again may still hold its earlier contents, so the caller has to fill it.
CControlSurfaceStructs::CSliderStrip& CControlSurfaceBase::addSliderStrip() {
  while (sliderStrips.getCount() <= sliderStripCount)
    sliderStrips.add();
  return sliderStrips[sliderStripCount++];
}

// Asks for as small a redraw as possible. Outside slider mode the whole view is redrawn. In slider
// mode each point is compared with a snapshot of position, hover and selection, and only the
// strips of those that differ are marked.
void CControlSurfaceBase::calcWeakUpdates() {
  if (!isSliderMode()) {
    redrawAll();
    return;
  }
  if (drawPoints.getCount() == 0 && lastDrawPoints.getCount() == 0)
    return;
  // With a different number of points the snapshot cannot be compared entry by entry, so it is
  // taken anew and everything is redrawn.
  if (lastDrawPoints.getCount() != drawPoints.getCount() || drawPoints.getCount() == 0) {
    lastDrawPoints.clear();
    for (int i = 0; i < drawPoints.getCount(); ++i) {
      CCSDrawPointLast& last = lastDrawPoints.add();
      last.index = drawPoints[i].index;
      last.isHovered = hoveredPoints.find(last.index) >= 0;
      last.isSelected = selection && selection->isSelected(last.index);
      if (CCSPointStruct* p = getPointStruct(last.index)) {
        last.x = p->x;
        last.y = p->y;
      }
    }
    redrawAll();
    return;
  }
  for (int i = 0; i < lastDrawPoints.getCount(); ++i) {
    CCSDrawPointLast& last = lastDrawPoints[i];
    CCSPointStruct* p = getPointStruct(last.index);
    if (!p)
      continue;
    bool const hovered = hoveredPoints.find(last.index) >= 0;
    bool const selected = selection && selection->isSelected(last.index);
    bool const changed =
        differs(p->x, last.x) || differs(p->y, last.y) || hovered != last.isHovered || selected != last.isSelected;
    if (!changed)
      continue;
    last.x = p->x;
    last.y = p->y;
    last.isHovered = hovered;
    last.isSelected = selected;
    // Strips are looked up by point index. A point without one still has its snapshot updated but
    // causes no redraw here.
    if (last.index.point < sliderStripCount) {
      needsSurfaceUpdate = true;
      CRectangle strip = sliderStrips[last.index.point].stripRect;
      // The strip is widened to the full draw height for a vertical layer and to the full draw
      // width otherwise, so both the old and the new position along the slider are covered.
      if (layers[last.index.layer].isVertical) {
        strip.y = 0.0;
        strip.height = getDrawSizeY();
      } else {
        strip.x = 0.0;
        strip.width = getDrawSizeX();
      }
      redrawArea(strip);
    }
  }
}

// The count parameter is used first, and its absence is an error except in simple xy mode. There
// the element count of the first position parameter serves instead, with a fixed maximum of 999.
// An invalid layer, or simple xy mode without a position parameter, gives 0 for both results and
// no error.
long CControlSurfaceBase::getPointCount(int layer, int& count, int& maximum, int group) {
  count = 0;
  maximum = 0;
  if (!validLayer(layer))
    return 0;
  CCSLayerStruct& record = layers[layer];
  if (CUIParam* param = record.param(RoleCount)) {
    count = roundHalfAwayToInt32(param->getRealValue(0, group)[0]);
    maximum = roundHalfAwayToInt32(param->getMaxValue(0));
    return 0;
  }
  if (!isSimpleXYParamMode)
    return QEL_ERROR(0, getFullName(), "@qelstr_CControlSurfaceBase_getPointCount_NoUIParamCount UIParamCount not defined.");
  for (int role : {RoleXY, RoleX, RoleY}) {
    if (CUIParam* param = record.param(role)) {
      count = param->getElementCount(group);
      maximum = 999;
      return 0;
    }
  }
  return 0;
}

} // namespace qel
