#pragma once
// The frame of a window's status line (tag "ui:status-line-controller"), the strip that shows the
// hint of the view under the pointer. It gets out of the pointer's way: each time the pointer
// enters it, it moves from the bottom edge of its parent to the top edge, or back, by switching
// its own "placement" (anything but "bottom", also an empty or absent one, becomes "bottom").
// Leaving it, pressing and moving in it change nothing.
//
// User-interface thread only.

#include "UI/Controls/CFrame.h"

namespace qel {

class CStatusLineController : public CFrame {
public:
  static CObject* create();

  long onMouseEnter() override;
};

} // namespace qel
