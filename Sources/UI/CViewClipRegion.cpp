/*
 * Cuts a view's rectangle by its parent region and answers, sector by sector, which pixels a
 * drawing call may touch. doUpdate stores one part per sector in a row-by-row table, and
 * getSectorDrawArea reads that table, so the update has to come before a query. A region with a
 * parent reads the parent's clippedRect, so the parent must be updated first.
 */
#include "UI/CViewClipRegion.h"

namespace qel {

void CViewClipRegion::doUpdate() {
  clippedRect = requestedRect;
  if (parent)
    clippedRect.clipBy(parent->clippedRect);
  sectorColumns = sectorRows = firstColumn = firstRow = sectorRectCount = 0;
  sectorRects.clear();
  if (clippedRect.width == 0 || clippedRect.height == 0)
    return;
  // Negative starts count from 0, which keeps firstColumn and firstRow from going negative.
  int32_t const x = clippedRect.x < 0 ? 0 : clippedRect.x;
  int32_t const y = clippedRect.y < 0 ? 0 : clippedRect.y;
  int32_t const right = int32_t(clippedRect.x) + clippedRect.width;
  int32_t const bottom = int32_t(clippedRect.y) + clippedRect.height;
  if (right <= 0 || bottom <= 0)
    return; // wholly left of or above the window: no sector
  firstColumn = x / 128;
  firstRow = y / 128;
  // With x 100 and width 100 the right edge is 200: 200 / 128 - 0 + 1 gives 2 columns. A right
  // edge exactly on a boundary adds a column that holds no pixel of the region.
  sectorColumns = right / 128 - firstColumn + 1;
  sectorRows = bottom / 128 - firstRow + 1;
  sectorRectCount = sectorColumns * sectorRows;
  sectorRects.setItemCount(sectorRectCount);
  for (int32_t r = 0; r < sectorRows; ++r) {
    for (int32_t c = 0; c < sectorColumns; ++c) {
      CRectangleShort sector;
      sector.x = int16_t((firstColumn + c) * 128);
      sector.y = int16_t((firstRow + r) * 128);
      sector.width = 128;
      sector.height = 128;
      CRectangleShort part = clippedRect;
      part.clipBy(sector);
      part.x = int16_t(part.x - sector.x);
      part.y = int16_t(part.y - sector.y);
      sectorRects[r * sectorColumns + c] = part;
    }
  }
}

bool CViewClipRegion::getSectorDrawArea(int column, int row, CRectangleInt const& drawRect, CRectangleInt& out) const {
  if (drawRect.width <= 0 || drawRect.height <= 0 || sectorColumns == 0)
    return false;
  int const c = column - firstColumn;
  int const r = row - firstRow;
  if (c < 0 || r < 0 || c >= sectorColumns || r >= sectorRows)
    return false;
  CRectangleShort const& part = sectorRects[r * sectorColumns + c];
  if (part.isEmpty())
    return false;
  auto clamp = [](int v, int low, int high) { return v < low ? low : (v > high ? high : v); };
  int const dl = drawRect.x, dt = drawRect.y, dr = drawRect.x + drawRect.width, db = drawRect.y + drawRect.height;
  // A part wholly outside the draw rectangle collapses: 100 to 128 against 0 to 64 becomes 64 to
  // 64, so the result is false.
  int const left = clamp(part.x, dl, dr);
  int const top = clamp(part.y, dt, db);
  int const right = clamp(part.x + part.width, dl, dr);
  int const bottom = clamp(part.y + part.height, dt, db);
  out = CRectangleInt{left, top, right - left, bottom - top};
  return out.width > 0 && out.height > 0;
}

} // namespace qel
