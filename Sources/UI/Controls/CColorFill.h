#pragma once
// A plain rectangle filled with one colour that its owner sets (tag "ui:color-fill"): the colour
// picker shows the colour being edited in one. The owner assigns `color` with the colour's own
// assignment operations on the user-interface thread and then asks the view to redraw; until it
// has done so the colour has no shade table and nothing is drawn, since there is nothing sound to
// draw. The fill covers the visible part of the view, blended by the colour's opacity and the
// view's cumulative opacity, and shows the disabled colour while the view looks disabled.

#include "Other/CColor.h"
#include "UI/CView.h"

namespace qel {

class CColorFill : public CView {
public:
  CColorFill();

  static CObject* create();

  void draw(CSector const& sector) override;

  // Public to its owner; opacity 1.0 and no shade table until assigned.
  CColor color;
};

} // namespace qel
