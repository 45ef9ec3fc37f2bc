#pragma once
// The control surface (tag "ui:control-surface"): a view that edits control points grouped in
// layers. A layer is a child object (CControlSurfaceLayer) that names the UI parameters carrying
// its points by role; point i of a layer is element i of each of its point parameters, so the
// surface keeps no values of its own: its point records are rebuilt from the parameters
// (`updateParamState`), and an edit changes points, flags them (`updateLayerPoint`,
// `updateLayer`) and sends them back (`sendLayerUpdates`) as one multi-element set per run of
// consecutive elements, inside the undo step the editing operation submits on its group undo.
// The same view serves as a row of sliders ("is-slider-mode").
//
// This file holds the model: layers and points, the exchange with the parameters, point editing,
// hit tests and the selection (CControlSurfaceSelection), the conversions between normalised
// visual positions (0 .. 1 over a layer's min-max range, y upward) and automation values, and the
// read-outs published as attributes of the surface ("curpos-...", "current-graph-point"). Pointer
// handling with the viewport (CControlSurfaceEvents) and drawing (CControlSurfaceVisual) build on
// it: at this level `scrollToPointStart` and `updateControlSurface` do nothing, and the drawing
// records (`drawPoints`, `segments`, `sliderStrips`) are filled by the drawing layer.
//
// Invariants: points are reached through `getPoint`, so every valid index has a slot (the storage
// may hold more slots than `pointCount`); a point index is valid when its layer is a layer of the
// surface and its point lies below that layer's `pointCount`; `x` and `y` lie in 0..1; a layer's
// index never changes and its record lives as long as the surface. Records keep no pointer to a
// UI parameter beyond its own layer object's life: a parameter that goes is forgotten.
//
// No conversion yields a non-number. Every failure is an error handle naming the surface.
//
// User-interface thread only; no locks.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CMinMax.h"
#include "UI/CSubDouble.h"
#include "UI/CUIParamController.h"
#include "UI/CUIParamGroupUndo.h"
#include "UI/CView.h"

namespace qel {

class CControlSurfaceBase;
class CControlSurfaceSelection;
class CUIParam;
class CValueList;

class CControlSurfaceStructs : public CView {
public:
  static constexpr double MaxDistToSegment = 6.0;
  static constexpr double MinDistToSegmentVertex = 12.0;

  struct CCSPointIndex {
    CCSPointIndex() = default;
    CCSPointIndex(int l, int p) : layer(l), point(p) {}
    bool isDefined() const { return layer != -1 && point != -1; }
    bool operator==(CCSPointIndex const& o) const { return layer == o.layer && point == o.point; }
    bool operator!=(CCSPointIndex const& o) const { return !(*this == o); }
    int32_t layer = -1;
    int32_t point = -1;
  };

  struct CCSPointStruct {
    double bandwidth = 0.0;
    int32_t numberBase = 49;
    int32_t colorIndex = 0;
    double dynamics = 0.0;
    int32_t filterType = -1;
    int32_t imageKind = 0;
    bool isFixedX = false;
    bool isFixedY = false;
    double visualX = 0.0;
    double visualY = 0.0;
    double x = 0.0;
    double y = 0.0;
  };

  // The UI parameter roles of a layer, in record order.
  enum ERole : int {
    RoleCount,
    RoleXY,
    RoleX,
    RoleY,
    RoleBandwidth,
    RoleDynamics,
    RoleFilterMode,
    RolePrevFilterMode,
    RoleSelection,
    RoleHover,
    RoleReset,
    RoleFreeformDrawing,
    RoleHidePoints,
    RoleCountOfRoles
  };
  // The object name of a role's UI parameter ("ui-param-count" ...).
  static char const* roleName(int role);

  struct CCSLayerStruct {
    CTarget<CColorSwatch*> colorSwatch;
    CCSPointStruct defaultPoint;
    CString filterModeValueList;
    double freeformDrawingDistanceThreshold = 0.05;
    int32_t freeformDrawingPointCount = 60;
    bool isInactive = false;
    bool isDragSegments = false;
    bool isEditable = false;
    bool isFreeformDrawing = false;
    bool isPointsHidden = false;
    bool isSorted = false;
    bool isVertical = false;
    bool isVisible = true;
    CString linkedLayer;
    double minDistance = -1.0;
    CTarget<CMinMax*> minMaxX;
    CTarget<CMinMax*> minMaxY;
    CTarget<CMinMax*> minMaxYAlt;
    CString name;
    int32_t pointCount = 0;
    CArray<int, 32> order;
    // Non-owning; children of the layer object, forgotten when released.
    CUIParam* params[RoleCountOfRoles] = {};
    CInitArray<CCSPointStruct, 32> points;

    CUIParam*& param(int role) { return params[role]; }
    CUIParam* param(int role) const { return params[role]; }
    // The slot of point i, grown with copies of `defaultPoint` when the storage is shorter.
    CCSPointStruct& getPoint(int i);
  };

  struct CCSSegmentStruct {
    CColor const* color = nullptr;
    CCSPointIndex from;
    CCSPointIndex to;
    CPoint line[2];
  };

  struct CCSDrawPoint {
    double x = 0.0;
    double y = 0.0;
    CString colorName;
    CPointInt position;
    bool isAnchor = false;
    int32_t imageIndex = 0;
    bool isFilterOff = false;
    bool isInRange = false;
    CCSPointIndex index;
    CRectangle imageRect;
  };

  struct CCSDrawPointLast {
    double x = 0.0;
    double y = 0.0;
    CCSPointIndex index;
    bool isHovered = false;
    bool isSelected = false;
  };

  struct CCSLinkedChangeStruct {
    double dx = 0.0;
    double dy = 0.0;
    bool changeX = false;
    bool changeY = false;
    CCSPointIndex index;
  };

  struct CAddBandAutoTypeStruct {
    int32_t type = 0;
    int32_t low = 0;
    int32_t high = 0;
  };

  // One strip of slider mode: the handle base image (100 vertical, 200 horizontal), the two
  // ends of the bar in window pixels, the clip region of its bar (0 until first used, then kept),
  // the handle's window position, the strip's rectangle in view pixels and its point.
  struct CSliderStrip {
    int32_t imageBase = 0;
    CPointInt endPosition;
    int32_t clipRegion = 0;
    CPointInt startPosition;
    CPointInt handlePosition;
    CRectangle stripRect;
    CCSPointIndex stripPoint;
  };
};

// The temporary points of a sweep: while the user drags one after a Ctrl press, each channel
// group of a value list ("temp-point-audio-groups", the text after each entry's last ";" is a
// 1-based group) holds a point at the pointer, removed again at the release. A sweep runs while
// `points` is not empty. Owned by its surface, which outlives it; user-interface thread only.
class CControlSurfaceSweep {
public:
  using CCSPointIndex = CControlSurfaceStructs::CCSPointIndex;

  void setControlSurface(CControlSurfaceBase* owner);
  long startSweepingMode(double x, double y);
  long stopSweepingMode();
  void updateAudioGroups();
  bool isRunning() const { return points.getCount() > 0; }

  // Fields, in this order.
  double bandwidth = 0.5;
  int32_t filterMode = -1;
  int32_t layerIndex = 0;
  CMap<int, CCSPointIndex> points;
  CCSPointIndex sweepPoint;
  CArray<int, 32> audioGroups;
  CTarget<CValueList*> audioGroupList;
  bool isAudioGroupListBound = false;
  int32_t savedLayer = -1;
  CString savedTitleX;
  CString savedTitleY;
  CControlSurfaceBase* surface = nullptr;
};

class CControlSurfaceBase : public CControlSurfaceStructs, public CScalePointCheck {
public:
  struct CPointSortMapItem {
    int32_t index = -1;
    double x = 0.0;
    double y = 0.0;
  };

  CControlSurfaceBase();
  ~CControlSurfaceBase() override;

  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  // Both belong to the viewport and the drawing; nothing at this level.
  virtual void scrollToPointStart() {}
  virtual long updateControlSurface() { return 0; }

  // --- structure (accessors)
  bool checkPointIndex(CCSPointIndex const& index) const;
  CCSPointStruct* getPointStruct(CCSPointIndex const& index);
  int getLayerByName(CString const& name) const;
  int getAudioGroup(int layer);
  CString getPointNumber(CCSPointIndex const& index);
  bool getIsMouseOutside() const { return isMouseOutside || isPanning; }
  int getLayerCount() const { return layers.getCount(); }
  CCSLayerStruct& getLayer(int layer) { return layers[layer]; }

  // --- parameter exchange
  int addLayer(CString const& name);
  void activateParam(int layer, CUIParam* uiParam);
  void deactivateParam(int layer, CUIParam* uiParam);
  // A layer's UI parameter that is released is forgotten by the layer record.
  void forgetParam(int layer, CUIParam* uiParam);
  long updateParamState(int layer, CUIParam* uiParam, int elementOffset, int elementCount);
  void updateLayerPointsFromParams(int layer);
  long setLayerPointCount(int layer, int count);
  void setLayerPoints(int layer, CInitArray<CCSPointStruct, 32> const& list);
  void setLayerColorSwatch(int layer, CColorSwatch* swatch);
  void setLayerFreeformDrawingDistanceThreshold(int layer, double value);
  void setLayerFreeformDrawingPointCount(int layer, int value);
  void setLayerIsDragSegments(int layer, bool value);
  void setLayerIsEditable(int layer, bool value);
  void setLayerIsVisible(int layer, bool value);
  void setLayerIsSorted(int layer, bool value);
  void setLayerIsVertical(int layer, bool value);
  void updateLayer(int layer);
  void updateLayerPoint(CCSPointIndex const& index);
  long sendLayerUpdates();
  void calcWeakUpdates();
  long getPointCount(int layer, int& count, int& maximum, int group);

  // --- point editing
  long insertPointAt(int layer, double x, double y, bool isSweepPoint, int group);
  long deletePoint(CCSPointIndex const& index, bool isSweepPoint, int group);
  void holdEditableLayers();
  long unholdEditableLayers();
  long doUnholdEditableLayers();
  long sortSimpleXYPoints(int layer, bool apply, int group, CPoint const* extra);
  void reorderLayerPoints(int layer);
  void resetSliderAt(double x, double y, bool withLinkedLayer);
  void resetLayerPoint(CCSPointIndex const& index);
  long restoreDefValue(CCSPointIndex const& index);
  void togglePointFilterType(CCSPointIndex const& index, bool onlyEnable, bool submitUndo);
  double getFilterAutoType(int layer, double x);
  // Freeform drawing of a simple-xy layer: on resamples its points along a spline into
  // "freeform-drawing-point-count" evenly spaced points, off thins them again; one undo step.
  long setFreeformDrawingMode(int layer, bool on);
  long showPopupForPointAt(double x, double y);
  // The pointer rests on a point (undefined: on none); the read-outs and the drawing follow.
  void hoverPoint(CCSPointIndex const& index);
  void clearHoverState();
  // The linked layer's change of a point during a drag, made at its first use.
  CCSLinkedChangeStruct& linkedChangeFor(CCSPointIndex const& index);

  // --- hit tests
  static double getDistancePointToLine(CPoint const& p, CPoint const& a, CPoint const& b);
  static double getDistancePointToSegment(CPoint const& p, CPoint const& a, CPoint const& b, CPoint* foot,
                                          bool excludeVertices);
  int getNearestDrawPoint(double x, double y, bool editableOnly, bool byXOnly);
  int getNearestSegment(double x, double y, bool editableOnly);
  double getPositionOnSegment(double x, double y, CCSSegmentStruct const& segment, CPoint& foot);
  bool getDragElementCoords(CPoint& point);
  void hoverAt(double x, double y);
  bool isInsideSelectionArea(double x, double y) const;
  bool canScalePoint(CUIParam* uiParam, int element) override;

  // --- value conversion and read-outs
  double convertNormVisualPosToAutomation(double position, bool isY, int layer);
  double convertAutomationToNormVisualPos(double value, bool isY, int layer);
  long updateExportedReadouts();
  long updateExportedDBDelta();
  long updateCurrentGraphPointAttr(bool force);
  long updateSelectionContext();
  double getPointSpectrumPos(int point);
  // The pointer in view coordinates, from the window set's input record and the window's origin.
  CPoint getPointerInView() const;

  // --- interaction state (set through the methods above and the pointer handlers)
  CCSPointIndex const& getActivePoint() const { return activePoint; }
  CCSPointIndex const& getNextActivePoint() const { return nextActivePoint; }
  CCSPointIndex const& getHoveredPoint() const { return hoveredPoint; }
  CCSPointIndex const& getHoveredSliderPoint() const { return hoveredSliderPoint; }
  CCSPointIndex const& getInsertedPoint() const { return insertedPoint; }
  bool getIsSelectingArea() const { return isSelectingArea; }
  bool getNeedsSurfaceUpdate() const { return needsSurfaceUpdate; }
  // The rectangle of an area selection, in view pixels.
  void setSelectionArea(CRectangle const& area) { selectionArea = area; }
  CControlSurfaceSelection* getSelection() const { return selection; }
  CControlSurfaceSweep& getSweep() { return sweep; }
  CUIParamGroupUndo& getGroupUndo() { return groupUndo; }
  CStructArray<CAddBandAutoTypeStruct, 8> const& getAddBandAutoTypes() const { return addBandAutoTypes; }
  CObject* getUnholdTimer() { return unholdTimer.get(); }
  CGlobalSettings* getGlobalSettings() { return globalSettings.get(); }
  int getRulerCount() const { return rulers.getCount(); }

  // --- the drawing layer's records: laid out by `updateControlSurface`, read by the hit tests,
  // the selection and the read-outs. A test lays out records of its own through these.
  CRectangle const& getActualArea() const { return actualArea; }
  void setActualArea(CRectangle const& area) { actualArea = area; }
  CStructArray<CCSDrawPoint, 32>& getDrawPoints() { return drawPoints; }
  CStructArray<CCSSegmentStruct, 32>& getSegments() { return segments; }
  int getLastDrawPointCount() const { return lastDrawPoints.getCount(); }
  // The next slider strip of a layout, made when the storage is shorter; the count grows by one.
  CSliderStrip& addSliderStrip();
  int getSliderStripCount() const { return sliderStripCount; }

  bool isSliderMode() const { return getBoolAttribute(CString("is-slider-mode")); }
  bool isColorizedBandsEnabled() const { return isColorizedBands; }

protected:
  // The surface's own helpers change its state through the same rules as its subclasses.
  friend class CControlSurfaceSelection;
  friend class CControlSurfaceSweep;

  // --- the model's state: read and changed by the drawing and interaction layers
  CStructArray<CCSLayerStruct, 8> layers;
  CInitArray<CCSLinkedChangeStruct, 32> linkedChanges;
  CMap<int, bool> layersToUpdate;
  CMap<int, CMap<int, bool>> pointsToUpdate;
  int32_t activeLayer = 0;
  bool isXYResendPending = false;
  bool needsCurrentPointUpdate = false;
  bool needsSurfaceUpdate = false;
  CString selectionContext;
  CString nextSelectionContext;
  CCSPointIndex const undefinedIndex{};

  CUIParamGroupUndo groupUndo;
  CStructArray<CAddBandAutoTypeStruct, 8> addBandAutoTypes;
  CCSPointIndex insertedPoint;
  CTarget<CObject*> unholdTimer;
  bool isInUnholdTick = false; // the unhold timer is raising its tick
  bool isPopupShown = false;

  CControlSurfaceSelection* selection = nullptr; // one of `selections`
  CMap<CString, CPtrKeeper<CControlSurfaceSelection*>> selections;
  CCSPointIndex activePoint;
  CCSPointIndex nextActivePoint;
  CCSPointIndex activePointBeforeSweep;
  CCSPointIndex hoveredPoint;
  CCSPointIndex hoveredSliderPoint;
  CCSPointIndex dragPoint;
  CInitArray<CCSPointIndex, 32> hoveredPoints;
  int32_t hoveredSegment = -1;
  int32_t dragSegment = -1;
  double dragSegmentPosition = 0.0;
  bool isDragSegmentReversed = false;
  CRectangle selectionArea;

  CTarget<CGlobalSettings*> globalSettings;
  CTarget<CAudioInterfaceClient*> interfaceClient;
  CTarget<CObject*> palette;
  CTarget<CColorSwatch*> colorSwatch;
  CTarget<CObject*> autoScrollTimer;
  CStructArray<CTarget<CObject*>, 4> rulers;
  CTarget<CView*> scrollerBaseViewX;
  CTarget<CView*> scrollerBaseViewY;
  CTarget<CView*> scrollerBaseViewYAlt;
  CTarget<CObject*> spectrumContainer;
  CTarget<CObject*> zoomLabel;
  CControlSurfaceSweep sweep;

  CStructArray<CCSDrawPoint, 32> drawPoints;
  CStructArray<CCSDrawPointLast, 32> lastDrawPoints;
  CStructArray<CCSSegmentStruct, 32> segments;
  CRectangle actualArea;
  int32_t crosshairRegionH = -1;
  int32_t crosshairRegionV = -1;
  int32_t currentLineRegion = -1;
  // Slider strips grow as drawing lays them out (no fixed limit); slots beyond the count keep
  // their clip regions for later strips.
  CStructArray<CSliderStrip, 32> sliderStrips;
  int32_t sliderStripCount = 0;

  CDragInfo dragInfo;
  double freehandRightButtonDelta = 0.0;
  bool isSelectingArea = false;
  bool isPanning = false;
  bool isMouseOutside = true;

  // Options read by `init`.
  bool isCopyFreqToClipboard = false;
  bool isDblClickAddPoint = false;
  bool isDrawSegments = false;
  bool isExportX = false;
  bool isExportY = false;
  bool isExportBW = false;
  bool isExportDyn = false;
  bool isFreehandModeAllowed = false;
  bool isGainShown = false;
  bool isScaleMultiplePoints = false;
  bool isSelectionAreaEnabled = false;
  bool isSimpleXYIgnoreMinMax = false;
  bool isSimpleXYParamMode = false;
  bool isSweepingEnabled = false;
  bool isZoomingEnabled = false;
  int32_t maxPointNumberShown = 0;
  int32_t maxPointNumberShownGroups = 0;

  // Kept by the setter of "colorized-bands-enable", which refuses it in simple-xy mode.
  bool isColorizedBands = false;

private:
  bool validLayer(int layer) const { return layer >= 0 && layer < layers.getCount(); }
  CControlSurfaceSelection* makeSelection();
  long setOwnAttribute(char const* name, CString const& value);
  long setOwnAttribute(char const* name, double value);
  // Changes are keyed by layer x RoleCountOfRoles + role, then by element.
  void sendSinglePoint(int layer, int point, CMap<int, CMap<int, CSubDouble>>& changes, CMap<int, bool>& sortLayers);
  // A pointer position (view pixels) as a normalised visual position over the drawing area.
  void pointerToVisual(double x, double y, double& u, double& v) const;
  bool resolveConversion(bool isY, int layer, CMinMax*& range, CUIParam*& param, int& component);
};


} // namespace qel
