#pragma once
// Drag tracking: the record that every control moved by dragging embeds by value. It turns pointer
// movement (the reference position of the window set's input record, desktop pixels, y downward)
// into per-update deltas and an accumulated position since `start`, multiplies the movement by the
// global Shift-key precision when asked for fine movement, applies hard or soft limits and axis
// locks, can hide the pointer while dragging and put it back where the drag began, can wrap it
// around the desktop edge through the window, and can follow another drag (a linked control copies
// the parent's deltas). Tablet mode of the global settings switches every pointer move and hide
// off. The drag precision itself is applied by the owner.
//
// The record reaches its view through CDragView, the pointer services of the dragged view: the
// view base implements it; its defaults work on the window set "ui.window-shared-data" of the
// view's tree and the process's desktop, which is enough for everything but moving the pointer
// inside a view (`center`) and finding the view's window.
//
// While active the record is registered in the input record, which tells it when the window moved
// the pointer itself (`handleMouseMove`). Limits and locks survive `stop`; `start` clears the
// limit flags and the locks. Starting a record that is still active stops it first, so a hidden
// pointer never stays hidden. The destructor stops an active drag.
//
// User-interface thread only.

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CGeometry.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"

namespace qel {

// The pointer services of a dragged view.
class CDragView {
public:
  virtual ~CDragView() = default;
  // The view as an object of the tree: owner of the settings reference, start of the lookups.
  virtual CObject* getDragObject() = 0;
  // The input record of the view's window set; null when there is none.
  virtual CHIDInfo* getDragHIDInfo();
  // Hides (false) or shows (true) the pointer under the window set's hide count. A show without a
  // hide to balance is logged and kept in the count.
  virtual void showCursor(bool show);
  // Moves the pointer to a desktop position; the input record takes it as its reference.
  virtual void moveCursor(CPoint const& position);
  // Moves the pointer to a position in the view's own coordinates (the default cannot place the
  // view and does nothing).
  virtual void moveCursorInView(CPoint const& position);
  // The window renderer that shows the view (default: the object named by the view's "window").
  virtual CObject* getDragWindow();
};

class CDragInfo : public CHIDInfoUpdateHandler {
public:
  CDragInfo() = default;
  ~CDragInfo() override;
  CDragInfo(CDragInfo const&) = delete;
  CDragInfo& operator=(CDragInfo const&) = delete;

  long start(CDragView* view, CDragInfo* parent, bool isVertical, bool isHideCursor, bool isReturnCursor);
  void update(bool isShift);
  void stop();
  void setMinMax(double min, double max);
  void setMinMaxAuto();
  void setMinMaxFromRect(CRectangle const& outer, CRectangle const& inner);
  void center(CRectangle const& rect);
  void moveCursorToOrigin();
  void wrapAroundCursor();
  double getCursorDistance() const;
  void handleMouseMove() override;

  // Fields, in this order.
  bool hasMinX = false;
  bool hasMinY = false;
  bool hasMaxX = false;
  bool hasMaxY = false;
  double minX = 0.0;
  double minY = 0.0;
  double maxX = 0.0;
  double maxY = 0.0;
  CTarget<CGlobalSettings*> settings;
  bool isHardLimits = false;
  bool isLockX = false;
  bool isLockY = false;
  bool isCursorHidden = false;
  bool isReturnCursor = false;
  bool isActive = false;
  bool isVertical = false;
  double lastX = 0.0;
  double lastY = 0.0;
  double deltaX = 0.0;
  double deltaY = 0.0;
  CDragInfo* parent = nullptr; // the drag followed; its owner stops this one first
  bool isHideCursor = false;
  double originX = 0.0;
  double originY = 0.0;
  CDragView* view = nullptr; // the owner's view, which outlives the record
  double posX = 0.0;
  double posY = 0.0;
  double rawX = 0.0;
  double rawY = 0.0;
  double freeX = 0.0;
  double freeY = 0.0;
  double lockPosX = 0.0;
  double lockPosY = 0.0;
  double lockFreeX = 0.0;
  double lockFreeY = 0.0;

private:
  void applyDeltaLimits();
  bool isTabletMode();
  CPoint referencePosition() const;
  void hideCursorOnce();
};

} // namespace qel
