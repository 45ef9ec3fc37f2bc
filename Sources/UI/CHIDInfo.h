#pragma once
// The editor's one record of the mouse and the keyboard, kept in the window set that its windows
// share: the pointer's position in desktop coordinates and the reference position that drags take
// as their origin, the pointer's hide count, the modifier keys (Ctrl is "is-ctrl", Alt "is-alt")
// and the buttons, and the objects that follow the pointer while a drag runs. It is as current as
// the last event, frame or desktop read; nothing clears the buttons when the pointer leaves.
//
// User-interface thread only; no lock. The handler list holds no references: a handler removes
// itself before it goes.

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CGeometry.h"

namespace qel {

// The codes of the "button" parameter of mouse events: 'L' and 'R' for the left and right
// buttons, and '?' where no button is pressed.
constexpr int32_t kButtonL = 76;
constexpr int32_t kButtonR = 82;
constexpr int32_t kNoButton = 63;

// An object that follows the pointer: told when the program moves the pointer.
class CHIDInfoUpdateHandler : public CCheckedObject {
public:
  ~CHIDInfoUpdateHandler() override = default;
  virtual void handleMouseMove() = 0;
};

class CHIDInfo {
public:
  // The modifiers from the event's "is-alt", "is-ctrl" and "is-shift" (false when absent).
  void updateFromKeyEvent(CAttributeMap& params);
  // The position from "x" and "y" (0.0 when absent), the buttons from "is-button-l" and
  // "is-button-r", the modifiers as updateFromKeyEvent, then the reference position from the
  // position; a press ("is-button-down") also gives its "click-count".
  void updateFromMouseEvent(CAttributeMap& params);
  // Reads the desktop instead of an event: with withPosition the pointer's position, always the
  // modifiers and buttons, and with both flags the reference position from the position. Without
  // a desktop the keys and buttons read as released and the position is kept.
  void updateFromCurrentState(bool withPosition, bool withReference);

  // A handler is listed once; removing one that is not listed does nothing.
  void addUpdateHandler(CHIDInfoUpdateHandler* handler);
  void removeUpdateHandler(CHIDInfoUpdateHandler* handler);
  // The program moved the pointer: position and reference take it, then every handler is told,
  // in the order they were added.
  void notifyPointerMoved(CPoint const& position);

  // Fields, in this order.
  CPoint position;
  CPoint referencePosition;
  int32_t cursorHideCount = 0;
  bool isAlt = false;
  bool isCtrl = false;
  bool isCursorHidden = false;
  bool isButtonL = false;
  bool isButtonR = false;
  bool isShift = false;
  // The last press's place in its run of quick clicks, as the window system counted it (1: a
  // press of its own, 2: the second of a double click); 0 before the first press.
  int32_t clickCount = 0;
  CArray<cptr<CHIDInfoUpdateHandler*>, 32> updateHandlers;
};

} // namespace qel
