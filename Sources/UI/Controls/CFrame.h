#pragma once
// A panel, border or shadow drawn from the eight pieces of an image set range (edges and
// corners) around a centre filled with one colour (tags "ui:frame", "ui:shadow"). The options
// "has-borders", "is-fixed-frame" and "is-ignore-color-opacity" are read once at `init`. The
// piece geometry is recomputed lazily at the first frame after a layout change, on the
// user-interface thread; `draw` only reads what `prepareDraw` left, so sectors can be drawn on
// several threads at once. Buttons, edit boxes and windows derive from it.

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CView.h"

namespace qel {

class CFrame : public CView {
public:
  CFrame();

  static CObject* create();

  long init() override;
  long handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) override;
  bool prepareDraw() override;
  void draw(CSector const& sector) override;
  // The nine cell rectangles (moved into their clip regions) and the drawable flag.
  virtual void updateFrameAreas();
  // The positions of the eight piece images inside their cells.
  virtual void updateFrameCoords();

  // Image number within the range of each cell, row by row (top, middle, bottom); -1 the centre.
  static int32_t const BorderIndices[9];
  static int32_t borderIndex(int column, int row) { return BorderIndices[row * 3 + column]; }

  // Fields, in this order.
  CColor const* fillColor = nullptr;
  int32_t fillShade = 0;
  CArray<CColor const*, 16> pieceColors;
  int32_t pieceRegions[3][3] = {};
  CPointInt piecePositions[3][3] = {};
  bool hasBorders = true;
  bool isFixedFrame = false;
  bool isDrawable = false;
  bool isIgnoreColorOpacity = false;
  bool isGeometryOutdated = true;
};

} // namespace qel
