#pragma once
// A frame that moves the window it belongs to while the left button drags it (tag
// "ui:window-drag"): the root view of the editor's own windows, so that their whole surface is a
// handle, or a draggable border inside one. Whether a window moves at all is its root view's
// "is-window-draggable", copied once at `init`; a frame without a window root, and the main
// window embedded in the host's window, never move.
//
// The press reads the window's "actual-x" and "actual-y"; each move asks the window (the object
// named by the root view's "window") for the press position plus the pointer's whole movement
// since the press, one to one (no drag precision, no Shift fine mode), by setting "x" and then
// "y" with the handler run at once, so the window applies both in one step. The release runs the
// window's "constrain-window", which brings a window dragged off the screen back. A move that
// takes the window from where it was tells the window that the user chose its place (it is
// stored when the window goes). The "mouse-move" commands of the frame run only while it drags.
// The window gives the frame the presses on its views that take no input too (a label, a title):
// such a press drags the window as one on the frame's own free area does, and the frame holds the
// pointer until the release, wherever the window's views lie under it meanwhile.
//
// The base of the progress window, the error message window and the preset manager window.
// User-interface thread only.

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/Controls/CFrame.h"

namespace qel {

class CWinDrag : public CFrame {
public:
  CWinDrag() = default;
  ~CWinDrag() override;

  static CObject* create();

  long init() override;
  long onMouseMove(CAttributeMap& params) override;
  long onMousePress(CAttributeMap& params) override;
  long onMouseRelease(CAttributeMap& params) override;
  bool takesMouseInput() const override { return true; }
  // Whether a press here drags a window: a draggable one of the editor's own.
  bool movesItsWindow() override;

  // Fields, in this order.
  CDragInfo dragInfo;
  bool isDraggable = false;
  bool isDragging = false;
  double startX = 0.0;
  double startY = 0.0;
  CTarget<CObject*> window;

private:
  // The window to move; null for a window embedded in the host's (it is not ours to move).
  CObject* getMovableWindow();
};

} // namespace qel
