#pragma once
// The object through which a knob or a read-out changes the values of one UI parameter (tag
// "ui:ui-param-controller"): it turns a press, the pointer movements, the release, wheel steps,
// double-click resets, radial-knob angles and scaling into value changes of one or more elements,
// so that each gesture is one change of the UI parameter and one undo step. A press and release
// without movement sends nothing.
//
// Values are automation values (0 .. 1) of component 1 when the UI parameter's elements have two
// components, else of component 0. A drag accumulates the pointer movement of the parent view's
// drag record: upward (vertical) or rightward (horizontal) raises the value, "inverse" turns that
// round; the change per pixel is the global drag precision times "sensitivity" (of the source
// controller when following another drag). With autoLimit, a value past 0 or 1 pins the
// movement, so the first movement back changes the value at once. Wheel steps move one unit of a
// discrete parameter, else delta x the global wheel precision (x the Shift precision); a step is
// ignored while a drag's change is open.
//
// Multi-change: while the owning control sets `multiChange`, every change also moves the same
// elements of each group listed by the value list "active-audio-groups" (entries "name;N") by the
// amount the current group moved, in the same undo step; a reset resets each listed group. With
// "update-fps" above 0 pointer movements only record the latest value per element and a child
// update timer applies them at that rate; the release applies what is pending before the step
// closes.
//
// The controller is an invisible, click-through view, a child of its control; it draws nothing. The
// drag runs on the parent view: the pointer is hidden, moved back and wrapped through the parent's
// window (CView's pointer services).
// A control surface named by "control-surface" (any object that implements CScalePointCheck)
// limits scaling to its selected points; without one every element scales.
//
// UI parameters, the control surface and the source controller are kept by full name and looked
// up again at each use. Errors of lookups, of the drag and of the timer are logged and do not stop
// the operation; without a UI parameter every operation does nothing.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"

namespace qel {

class CUIParam;

// What the controller asks of a control surface while scaling: whether point `point` of the
// layer bound to the UI parameter may be scaled (true while nothing is selected).
class CScalePointCheck {
public:
  virtual ~CScalePointCheck() = default;
  virtual bool canScalePoint(CUIParam* uiParam, int point) = 0;
};

class CUIParamController : public CView {
public:
  enum EChangeMode : int32_t { ChangeModeScale = 0, ChangeModeOffset = 1, ChangeModeManual = 2 };

  CUIParamController() = default;
  ~CUIParamController() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void releaseListeners() override;

  virtual long attrUpdateFPS(CAttribute& value);
  virtual long onAdvanceScale(CAttributeMap& params);
  virtual long onFinishScale();
  virtual long onScale(CAttributeMap& params);
  virtual long onStartScale(CAttributeMap& params);
  virtual long onUpdateTimer();

  // --- gestures
  void startDrag(EChangeMode mode, int element, int count, CUIParamController* source);
  void move(bool fine, bool inverse, bool autoLimit);
  void shift(double delta, int element, int count, bool isShift);
  void reset(int element, int count);
  void scale(double factor, int element, int count);
  void setValueManually(double value);
  void finish();

  // --- steps
  double calcAxis();
  double getParamAutomation(int element);
  double getParamReal(int element);
  void setParamAutomation(int element, double value);
  int getUIElementCount();
  void prepareMultiChange();
  void startUIParamChange();
  void updateUIParams();

  // --- state
  CUIParam* getUIParam();
  CUIParam* getUIParamCount();
  bool isDragging() const { return dragging; }
  bool isChangeOpen() const { return changeOpen; }
  CObject* getUpdateTimer() const { return updateTimer; }
  CArray<int, 32> const& getGroupList() const { return groupList; }
  CDragInfo& getDragInfo() { return dragInfo; }
  double getSensitivity() const { return sensitivity; }

  // Fields, in this order.
  double dragPrecision = 0.0;
  double axis = 0.0;
  EChangeMode changeMode = ChangeModeOffset;
  CString controlSurfaceName; // full name once found
  CMap<int, double> pendingValues;
  CDragInfo dragInfo;
  CArray<double, 32> startValues;
  int32_t firstElement = 0;
  CTarget<CGlobalSettings*> globalSettings;
  bool isAxisZero = false;
  bool changeOpen = false;
  bool dragging = false;
  bool wrapCursor = false;
  bool multiChange = false; // set by the owning control
  bool secondComponent = false;
  bool useFirstElementReset = false;
  bool isVertical = true;
  CString sourceName; // full name of the controller whose drag this one follows
  CArray<int, 32> groupList;
  double sensitivity = 1.0;
  CString uiParamName;      // full name once found
  CString uiParamCountName; // full name once found
  CObject* updateTimer = nullptr; // own child "update-timer"

private:
  int component() const { return secondComponent ? 1 : 0; }
  CUIParamController* getSource();
  CScalePointCheck* getControlSurface();
  CDragView* getDragView();
  bool isDiscrete(CUIParam* param);
  double roundDiscrete(CUIParam* param, double value);
  // Element and count of a range; -1 in either means every element.
  void resolveRange(int& element, int& count);
  void releaseTimer();
};

} // namespace qel
