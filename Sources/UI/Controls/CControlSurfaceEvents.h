#pragma once
// The input layer of the control surface: it registers the surface's run-time attributes and
// named events, keeps its timers (the update timer that sends pending point changes while a
// gesture runs, the unhold timer, the frequency notice's timer), performs its commands (reset,
// group copy, stepping of the active point, freeform drawing, re-reading points when a range
// changes) and owns the viewport: zoom and pan of the scrollable views that hold the surface, the
// auto-scroll that keeps the pointer or the selected points in sight, and the sweep's start and
// end.
//
// Handlers return the first failure of what they call, wrapped with the surface's full name;
// what they changed before stays changed. A view reference that does not resolve makes its axis
// do nothing. A missing range object of "min-max-update" is only logged.
//
// User-interface thread only; the timers tick there.

#include "UI/Controls/CControlSurfaceBase.h"

namespace qel {

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
  CControlSurfaceEvents();
  ~CControlSurfaceEvents() override;

  static void registerHandlers(CObjectHandlers& handlers);

  // The overrides below list the view interface as the other pointer controls do, deliberately:
  // the surface's bodies are its own gestures.
  long init() override;
  void scrollToPointStart() override;
  long onDynamicPaletteUpdated() override;

  // --- the pointer (view coordinates; "is-ctrl" is Ctrl, "is-alt" Alt).
  long onMouseEnter() override;
  long onMouseExit() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMousePressR(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  // A release over another view ends the gesture as a release where the pointer is would: the
  // drag, the selection frame and the undo step all end.
  long onMouseCancel() override;
  long onMouseWheel(CAttributeMap& params) override;
  long onMouseXButtonRelease(CAttributeMap& params) override;
  long onPopupResult(CAttributeMap& params) override;

  // --- CSV exchange of the active layer's points ("csv-table-format" 1 or 2)
  struct CPointData {
    double frequency = 0.0;
    CString value;
    double gain = 0.0;
    double bandwidth = 0.0;
    double dynamics = 0.0;
    CString filterType;
  };
  virtual long onCSVLoad();
  virtual long onCSVSave();
  virtual long onPerformCSVLoad(CAttributeMap& params);
  virtual long onPerformCSVSave(CAttributeMap& params);

  // --- drag modes
  void handlePointDrag(double x, double y, bool recordLinked, bool fine, bool ctrl);
  long startBandwidthMode();
  long handleBandwidthMode(double x, double y, bool fine);
  void stopBandwidthMode();
  long startDynMode();
  long handleDynMode(double x, double y, bool fine);
  void stopDynMode();
  // Starts a freehand gesture at the pointer: the hover ends and the first stroke is drawn.
  void startFreehandMode(double x, double y, bool ctrl);
  void handleFreeHandMode(double x, double y, bool reset);

  virtual long attrColorizedBandsEnable(CAttribute& value);
  virtual long attrIsCrosshairShown(CAttribute& value);
  virtual long attrIsSliderMode(CAttribute& value);
  virtual long attrUIStyleShadowHidden(CAttribute& value);
  virtual long attrUpdateFPS(CAttribute& value);
  virtual long onAutoScrollTimer();
  virtual long onCopyGroup(CAttributeMap& params);
  virtual long onDisableFreeformDrawing();
  virtual long onFreqNotifyTimer();
  virtual long onMinMaxUpdate(CAttributeMap& params);
  virtual long onReset(CAttributeMap& params);
  virtual long onSelNext();
  virtual long onSelPrev();
  virtual long onToggleFreeformDrawing(CAttributeMap& params);
  virtual long onUnholdTimer();
  virtual long onUpdateTimer();

  // --- viewport (fractions of the actual area; y of points counted upwards)
  // Zooms the scrollable views onto the rectangle of two corners (fractions of the actual area).
  long zoomIn(CPoint const& start, CPoint const& end);
  long zoomOut();
  void stopScrollingToPoint() { isScrollingToPoint = false; }
  long zoomPan(double dx, double dy);
  void scrollToPoint(double x, double y, bool startFromCurrent);
  long scrollToPointAdvance();
  // The rectangle of an area selection follows the pointer (view pixels).
  virtual long handleSelectArea(CPoint const& position);

  // --- gesture and viewport state (changed by the handlers and methods above)
  bool getIsPressed() const { return isPressed; }
  bool getIsZoomArea() const { return isZoomArea; }
  bool getIsIgnoreNextRelease() const { return isIgnoreNextRelease; }
  bool getIsScrollingToPoint() const { return isScrollingToPoint; }
  double getScrollTargetX() const { return scrollTargetX; }
  CObject* getFreqNotify() const { return freqNotify; }
  CObject* getUpdateTimer() { return updateTimer.get(); }

protected:
  // Fields, in this order.
  CDragInfo bandwidthDrag;
  CArray<double, 32> bandwidthStartValues;
  CDragInfo dynamicsDrag;
  CArray<double, 32> dynamicsStartValues;
  CArray<CUIParam*, 32> gestureParams;
  CObject* freqNotify = nullptr; // a child of another object; never released here
  CTarget<CObject*> freqNotifyTimer;
  bool isDoubleClickPress = false;
  bool isPressed = false;
  bool isShiftPress = false;
  CPoint pressPosition;
  CCSPointIndex scaleReferencePoint;

  // The gesture state of the pointer handlers.
  CPoint dragGrabOffset;
  CInitArray<CPoint, 32> dragStartPositions;
  CPoint freehandLastPosition;
  double freehandDistance = 0.0;
  bool isBandwidthMode = false;
  bool isDynamicsMode = false;
  bool isFreehandMode = false;
  bool isZoomArea = false;
  bool isDragStarted = false;
  bool isPointDrag = false;
  bool isIgnoreNextRelease = false;
  bool hadSelectionAtPress = false;
  CTarget<CObject*> updateTimer;
  CPoint selectionStart;
  CPoint selectionEnd;
  CPoint zoomStart;
  int32_t selectionClipRegion = -1;
  // Where the select-area rectangle's edge images go (window pixels): the horizontal edge at the
  // top-left and bottom-right corners, then the vertical edge at both.
  CPointInt selectAreaEdges[4];

  // Viewport.
  double scrollTargetX = 0.0;
  double scrollTargetY = 0.0;
  bool isScrollingToPoint = false;

  // Flags kept by the attribute setters.
  bool isCrosshairShown = false;
  bool isSliderModeFlag = false;
  bool isShadowHidden = false;
  bool isInUpdateTimerChange = false;

  // The isVertical flag of the last layer the drawing visited: the main drag's axis.
  int32_t lastLayerVertical = 0;

  bool validLayerIndex(int layer) const { return layer >= 0 && layer < layers.getCount(); }
  void listenUpdateTimer();
  void unlistenUpdateTimer();
  long startValueMode(bool dynamics);
  long handleValueMode(bool dynamics, bool fine);
  void stopValueMode(bool dynamics);
  // A dragged point's new position on one axis: kept the layer's minimum distance from its
  // neighbours along the layer's spread axis, then limited to 0..1 and to the automation range.
  double limitDraggedPosition(CCSPointIndex const& index, double position, bool isY);
  // The layout offset and ratio of a scrollable view's axis (0 and 1 when it is not scrollable).
  static void getViewWindow(CView* view, bool isY, double& offset, double& ratio);
};

} // namespace qel
