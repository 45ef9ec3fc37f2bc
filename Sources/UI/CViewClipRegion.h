#pragma once
// A rectangle of a view in window pixels, cut by the view's region 0 (its visible part) and kept
// pre-cut into its part of every 128-pixel sector it covers, so that a drawing primitive finds
// its rectangle within a sector with one index computation. Regions change only during layout on
// the user-interface thread; drawing threads only read them.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CGeometry.h"

namespace qel {

class CViewClipRegion : public CCheckedObject {
public:
  CViewClipRegion() = default;

  // Cuts the requested rectangle by the parent's and splits it into sectors.
  void doUpdate();
  // Whether the region has pixels in that sector's draw rectangle (sector pixels); the rectangle.
  bool getSectorDrawArea(int column, int row, CRectangleInt const& drawRect, CRectangleInt& out) const;

  // Fields, in this order.
  CViewClipRegion* parent = nullptr; // region 0 of the same view; none for region 0
  CRectangleShort clippedRect;
  int32_t sectorColumns = 0;
  int32_t sectorRows = 0;
  int32_t firstColumn = 0;
  int32_t firstRow = 0;
  int32_t sectorRectCount = 0;
  CArray<CRectangleShort, 4> sectorRects; // sector pixels, row by row
  CRectangleShort requestedRect;
};

} // namespace qel
