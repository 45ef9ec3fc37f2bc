/*
 * Lays a 3x3 grid over the view, sized by the corner images, then paints a colour into its centre
 * and image pieces into the other cells. A layout change only marks the geometry as outdated; the
 * next `prepareDraw` rebuilds the cells and the image positions, and `draw` replays them. Without
 * borders the grid is skipped and the fill covers the main clip region.
 */
#include "UI/Controls/CFrame.h"

#include <algorithm>

#include "Core/CErrorCode.h"

namespace qel {

// Images 4 to 7 are the corners, 0 to 3 the edges: column 0, row 2 reads entry 6, which is image
// 4, the bottom-left corner.
int32_t const CFrame::BorderIndices[9] = {6, 3, 7, 1, -1, 2, 4, 0, 5};

CFrame::CFrame() = default;

CObject* CFrame::create() {
  return new CFrame;
}

long CFrame::init() {
  if (long err = CView::init())
    return QEL_PASS_ERROR(err, getFullName());
  hasBorders = getBoolAttribute(CString("has-borders"));
  isFixedFrame = getBoolAttribute(CString("is-fixed-frame"));
  isIgnoreColorOpacity = getBoolAttribute(CString("is-ignore-color-opacity"));
  if (hasBorders)
    for (int column = 0; column < 3; ++column)
      for (int row = 0; row < 3; ++row)
        pieceRegions[column][row] = addClipRegion();
  return 0;
}

long CFrame::handleViewAreaUpdate(CRectangle const& total, CRectangle const& clip) {
  if (long err = CView::handleViewAreaUpdate(total, clip))
    return QEL_PASS_ERROR(err, getFullName());
  isGeometryOutdated = true;
  return 0;
}

bool CFrame::prepareDraw() {
  // The fill colour comes from the bottom-right corner, image 5; null means no fill.
  getFirstLayerColor(borderIndex(2, 2), true, fillColor, fillShade);
  if (!hasBorders)
    return fillColor != nullptr;
  if (isGeometryOutdated) {
    isGeometryOutdated = false;
    // The areas come first, because the image positions are aligned within the regions set here.
    updateFrameAreas();
    updateFrameCoords();
  }
  if (isDrawable)
    prepareDrawImage(borderIndex(0, 0), true, pieceColors);
  return true;
}

void CFrame::updateFrameAreas() {
  isDrawable = false;
  CViewArea const* area = getViewArea();
  CRectangle const& full = area->TotalRect;
  CRectangle const& visible = area->ClipRect;
  double const w = isFixedFrame ? visible.width : full.width;
  double const h = isFixedFrame ? visible.height : full.height;
  if (w < 0.1 || h < 0.1)
    return;
  double size[8][2] = {};
  for (int image = 4; image < 8; ++image)
    getFirstLayerSize(image, true, size[image][0], size[image][1]);
  // Each side is as thick as the larger of its two corners; the edge images are not measured.
  double left = std::max(size[4][0], size[6][0]);
  double right = std::max(size[7][0], size[5][0]);
  double top = std::max(size[7][1], size[6][1]);
  double bottom = std::max(size[4][1], size[5][1]);
  // Opposite sides give up the same amount, so a much smaller side can vanish altogether.
  if (left + right > w) {
    // With left 12, right 8 and w 16, the excess of 4 becomes a cut of 2 each, leaving 10, 6 and
    // an empty centre.
    double const cut = (left + right - w) / 2;
    left -= cut;
    right -= cut;
  }
  if (top + bottom > h) {
    double const cut = (top + bottom - h) / 2;
    top -= cut;
    bottom -= cut;
  }
  double const widths[3] = {left, w - left - right, right};
  double const lefts[3] = {0, left, w - right};
  double const heights[3] = {top, h - top - bottom, bottom};
  double const tops[3] = {0, top, h - bottom};
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) {
      CRectangle cell{lefts[column], tops[row], widths[column], heights[row]};
      // The top-left cell alone sets `isDrawable`: once it collapses, `draw` paints nothing.
      if (cell.width <= 0.1 || cell.height <= 0.1)
        cell = CRectangle{0, 0, 0, 0};
      else if (column == 0 && row == 0)
        isDrawable = true;
      // The cells start at the visible corner but are stored relative to the total rectangle:
      // full.x 10 and visible.x 30 move them by 20.
      if (isFixedFrame && cell.width > 0) {
        cell.x += visible.x - full.x;
        cell.y += visible.y - full.y;
      }
      changeClipRegion(pieceRegions[column][row], cell);
    }
}

void CFrame::updateFrameCoords() {
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) {
      if (column == 1 && row == 1)
        continue;
      getAlignedImageCoords(borderIndex(column, row), true, column == 2 ? 1 : -1, row == 2 ? 1 : -1,
                            pieceRegions[column][row], piecePositions[column][row]);
    }
}

void CFrame::draw(CSector const& sector) {
  if (!hasBorders) {
    if (fillColor)
      drawFilledRect(sector, mainClipRegionIndex, fillColor, fillShade);
    return;
  }
  if (!isDrawable)
    return;
  if (fillColor)
    drawFilledRect(sector, pieceRegions[1][1], fillColor, fillShade);
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) {
      if (column == 1 && row == 1)
        continue;
      // Edges repeat along their cell; corners stand once.
      bool const tileX = column == 1;
      bool const tileY = row == 1;
      drawImage(sector, borderIndex(column, row), true, pieceColors, piecePositions[column][row],
                pieceRegions[column][row], 1.0, tileX, tileY, isIgnoreColorOpacity);
    }
}

} // namespace qel
