#pragma once
// The frame of a window's status line (tag "ui:status-line-controller"), the strip that shows the
// hint of the view under the pointer. It gets out of the pointer's way: each time the pointer
// enters it, it moves from the bottom edge of its parent to the top edge, or back, by switching
// its own "placement" (anything but "bottom", also an empty or absent one, becomes "bottom").
// Leaving it, pressing and moving in it change nothing.
//
// What it shows is its "shown-text", which the text view inside it draws: its "title" (the hint
// that the window set writes there), and while that is empty its "notice", what the instance has
// to tell the user whatever the pointer is over (why its delays are silent). Both are shown as
// they stand.
//
// User-interface thread only.

#include "UI/Controls/CFrame.h"

namespace qel {

class CStatusLineController : public CFrame {
public:
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long onMouseEnter() override;
  // "title" and "notice": the shown text follows.
  long attrShownPart(CAttribute& value);
};

} // namespace qel
