#pragma once
// The rotary control (tag "ui:knob"): one element of its UI parameter "ui-param" shown as one frame
// of a film strip (the view's image set, range "image-set-range"), and changed with the mouse
// through the child controller ".ui-param-controller":
// - a press in the inner disc ("inner-radius"), or any press forwarded by the level meter
//   ("is-from-level-meter"), starts a vertical drag; Shift or both buttons drag finely, and the
//   pointer goes back to where the press happened (moved along with the knob's view) at release;
// - a press on the ring out to "outer-radius" drags the same way, or sets the value from the
//   pointer's angle while the global radial knob mode is on: the scale runs clockwise from
//   "zone-start" through the leftmost point to "zone-end" (fractions of a turn, 0 at the left,
//   0.25 at the top), and a press on the dead arc below goes to the nearer end;
// - a double click resets the element to its default; a wheel step moves it one wheel step.
// Each gesture is one change of the UI parameter, so one undo step; a press without movement
// changes nothing (except a radial press, which sets its value at once).
//
// Refused: "zone-start" not greater than "zone-end" fails `init` (the angle formulas need the scale
// to pass through the leftmost point). A negative "element", or an inactive UI parameter, disables
// the knob: it ignores every mouse event and draws in the disabled colour. Without the colour
// swatch colour slot 2 is "/" alone; without the global settings radial mode and knob labels count
// as off (both references log the miss).
//
// Linked knobs: "linked-knob" names containers (blank-separated, relative to the knob's parent)
// whose "knob-base" child follows this knob's drags and wheel steps while Ctrl is held or the
// right button drags; a name that leads back to the knob itself is skipped. The overlay
// ("knob-multichange") is shown by a press with Alt: it lists the knob's value in every group of
// "active-audio-groups" (entries "label;N") and the controller then changes all of them at once.
//
// The controller, the overlay, the labels and the linked knobs are found by name at each use; the
// UI parameter is a child that tells the knob when it goes. `draw` runs on render threads and only
// reads what `prepareDraw` left (two images, their colour slots and the image position).

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamElementHandler.h"
#include "UI/CView.h"

namespace qel {

class CImage;
class CKnobLabels;
class CUIParam;
class CUIParamController;

class CKnob : public CView, public CUIParamElementHandler {
public:
  enum EDragMode : int32_t { DragNone = 0, DragLinear = 1, DragRadial = 2 };

  // What `prepareDraw` leaves for `draw`: the frame of the value, the range's first image (its
  // third layer is drawn at every value) and the colour slot of each of the three layers drawn.
  struct CDrawData {
    CImage const* frameImage = nullptr;
    CImage const* fixedImage = nullptr;
    CArray<int32_t, 16> slots;     // colour slot per drawn layer; -1: the default colour
    CArray<CColor const*, 16> colors; // the default colour where the slot is -1
  };

  CKnob() : CUIParamElementHandler(0) {}
  ~CKnob() override = default;

  // The object and view overrides read like those of the other pointer controls (level meter,
  // scroll bar, ruler, control surface) on purpose: one interface, each body the knob's own.
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long onMouseEnter() override;
  long onMouseExit() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  long onMousePressR(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  long onMouseReleaseR(CAttributeMap& params) override;
  // A button released over another view ends the drag as a release would: the undo step closes
  // and a hidden pointer comes back.
  long onMouseCancel() override;
  long onMouseCancelR() override;
  long onMouseWheel(CAttributeMap& params) override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  void draw(CSector const& sector) override;
  bool prepareDraw() override;

  // --- the UI parameter (plain reports: only the child named "ui-param" counts)
  void registerParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int offset, int count) override;
  long setHandlerViewDisabled(bool disabled) override;
  virtual long attrElement(CAttribute& attribute);

  // --- gestures; x and y relative to the view's top-left corner, in window pixels
  void startDrag(bool isInner, double x, double y, bool isDoubleClick, CKnob* master);
  void stopDrag();
  void setOuterValue(double x, double y);
  // The value 0 .. 1 of a pointer angle (a fraction of a turn, 0 at the left, clockwise).
  double valueAtAngle(double angle) const;

  // --- linked knobs and the multi-group overlay
  void checkLinkedKnob(bool link, double x, double y, bool isDoubleClick);
  void updateLinkedKnob();
  long updateMultiChangeVisibility(bool show);
  long updateMultiChange();
  long obtainGroupValueList(CStructArray<CString, 32>& names, CStructArray<CString, 32>& values);

  CUIParamController* getController();
  double getShownValue() const { return shownValue; }
  EDragMode getDragMode() const { return dragMode; }

  // Fields, in this order.
  double centerX = 0.0; // pixels from the view's left, after layout
  double centerY = 0.0;
  double innerRadius = 0.0;
  double outerRadius = 0.0;
  CPointInt imagePosition{0, 0};
  int32_t rangeFirst = 0;
  int32_t rangeLast = -1;
  double shownValue = -1.0;
  EDragMode dragMode = DragNone;
  double dragStartAreaX = 0.0;
  double dragStartAreaY = 0.0;
  bool isOverlayShown = false;
  bool isLinkInverted = false;
  bool isLinkedDragActive = false;
  // Read once in `init`.
  bool isLinkInversed = false;
  double centerXFraction = 0.0;
  double centerYFraction = 0.0;
  double zoneStart = 0.0;
  double zoneEnd = 0.0;
  double innerRadiusFraction = 0.0;
  double outerRadiusFraction = 0.0;
  int32_t colorIndex = 0;
  CTarget<CColorSwatch*> colorSwatch;
  CTarget<CGlobalSettings*> globalSettings;
  CTarget<CKnobLabels*> knobLabels;
  CTarget<CView*> overlay;
  CStructArray<CTarget<CKnob*>, 4> linkedKnobs;
  CString controllerName;       // full name of the controller child, looked up at each use
  CDrawData drawData;

private:
  bool isRadialMode();
  long press(CAttributeMap& params, bool isRight);
  long release();
};

} // namespace qel
