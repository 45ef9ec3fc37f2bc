#include "UI/Controls/CColorFill.h"

namespace qel {

CColorFill::CColorFill() { color.setOpacity(1.0); }

CObject* CColorFill::create() { return new CColorFill; }

void CColorFill::draw(CSector const& sector) {
  // A colour never assigned would draw the white that a missing table reads as.
  if (!color.getTable())
    return;
  // Region 0 is the visible part of the area: a scrolled or clipped parent cuts the fill.
  drawFilledRect(sector, 0, &color, 255);
}

} // namespace qel
