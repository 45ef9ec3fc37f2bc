/*
 * Keeps, for each square cell of a window, the views that overlap it, and works out which cells
 * must be drawn again when views move, change or go. Rectangles pass through
 * convertAreaToSectorRange, whose inclusive ranges drive forEachSector and the loops of moveView,
 * and redraw requests end in makeDirty, which queues a cell once. resize must run first, since
 * without a grid every range is empty; it fills the cells from the view tree, and the other calls
 * adjust those lists. Order inside a z-index group matters: getViewAt reads it from the back.
 */
#include "UI/CSectorMap.h"

#include <algorithm>
#include <cmath>

#include "Core/CErrorCode.h"
#include "UI/CViewBasePlacement.h"

namespace qel {

namespace {

using CGroups = CMap<int32_t, CViewPtrArray>;

// The group before this one in key order, or null: the walk of the hit test from the highest
// z-index down.
CGroups::CNodeData* previousGroup(CGroups::CNodeData* node) {
  CMapFuncClass::CNode* n = node;
  // The predecessor is the rightmost node of the left subtree: with 10 at the root, 5 on its left
  // and 7 to the right of 5, stepping back from 10 goes to 5 and then right to 7.
  if (n->left) {
    n = n->left;
    while (n->right)
      n = n->right;
    return static_cast<CGroups::CNodeData*>(n);
  }
  // Without a left subtree it is the first ancestor reached from its right side. From 5 in the
  // same tree the climb passes the root and yields null, which ends the walk.
  CMapFuncClass::CNode* p = n->parent;
  while (p && n == p->left) {
    n = p;
    p = p->parent;
  }
  return static_cast<CGroups::CNodeData*>(p);
}

CRectangle visibleRect(CViewBasePlacement const* view) {
  CViewArea const* area = view->getViewArea();
  return area ? area->ClipRect : CRectangle();
}

bool isCumulativelyVisible(CViewBasePlacement const* view) {
  CViewArea const* area = view->getViewArea();
  return area && area->CumulativeVisible;
}

bool inRange(int32_t x, int32_t y, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sector

long CSector::initBitmaps() {
  if (long err = bitmap.resize(kSize, kSize))
    return QEL_PASS_ERROR(err, CString());
  if (long err = snapshot.resize(kSize, kSize))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

bool CSector::hasStaticView(CViewBasePlacement const* view) const {
  for (int i = 0; i < staticViews.getCount(); ++i)
    if (staticViews[i] == view)
      return true;
  return false;
}

void CSector::addView(CViewBasePlacement* view, int32_t zIndex) {
  CViewPtrArray& group = views[zIndex];
  // removeView takes out a single occurrence, so a duplicate would leave the view listed.
  if (group.find(view) < 0)
    group.add(view);
}

bool CSector::removeView(CViewBasePlacement* view, int32_t zIndex) {
  auto* node = views.findNode(zIndex);
  if (!node)
    return false;
  int const at = node->value.find(view);
  if (at < 0)
    return false;
  node->value.erase(at);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sector map

CSectorMap::~CSectorMap() {
  for (int i = sectors.getCount() - 1; i >= 0; --i)
    delete sectors[i];
  sectors.clear();
}

int32_t CSectorMap::roundCoord(double value) {
  double const rounded = std::round(value); // halves away from zero
  if (!(rounded >= -2147483648.0))
    return rounded > 0.0 ? INT32_MAX : INT32_MIN; // NaN joins the negatives, which clamp to 0
  if (rounded > 2147483647.0)
    return INT32_MAX;
  return int32_t(rounded);
}

void CSectorMap::convertAreaToSectorRange(CRectangle const& area, int32_t& x0, int32_t& x1, int32_t& y0,
                                          int32_t& y1) const {
  if (area.isEmpty() || columns == 0 || rows == 0) {
    x0 = 0;
    x1 = -1;
    y0 = 0;
    y1 = -1;
    return;
  }
  // The last pixel covered is x - 1 + width, so x 100 with width 28 ends at pixel 127 and stays in
  // column 0, while width 29 ends at 128 and reaches column 1.
  int32_t bounds[4] = {roundCoord(area.x), roundCoord(area.x - 1.0 + area.width), roundCoord(area.y),
                       roundCoord(area.y - 1.0 + area.height)};
  for (int32_t& bound : bounds) {
    if (bound < 0)
      bound = 0;
    bound >>= CSector::kShift;
  }
  // An area past the right or bottom edge is pulled back to the last column or row instead of
  // being dropped: with 3 columns, pixel 1000 gives 7 and becomes 2. Callers rely on this to use
  // getSector's result without a null check.
  x0 = bounds[0] < columns - 1 ? bounds[0] : columns - 1;
  x1 = bounds[1] < columns - 1 ? bounds[1] : columns - 1;
  y0 = bounds[2] < rows - 1 ? bounds[2] : rows - 1;
  y1 = bounds[3] < rows - 1 ? bounds[3] : rows - 1;
}

CSector* CSectorMap::getSector(CPointInt const& index) const {
  if (index.x < 0 || index.y < 0 || index.x >= columns || index.y >= rows)
    return nullptr;
  return sectors[index.x + index.y * columns];
}

bool CSectorMap::getIsViewStatic(CPointInt const& index, CViewBasePlacement const* view) const {
  if (!view || view->isDynamic)
    return false;
  CSector const* sector = getSector(index);
  return sector && sector->hasStaticView(view);
}

void CSectorMap::makeDirty(CPointInt const& index) {
  for (int i = 0; i < dirtyList.getCount(); ++i)
    if (dirtyList[i].x == index.x && dirtyList[i].y == index.y)
      return;
  dirtyList.add(index);
}

long CSectorMap::resize(CViewBasePlacement* rootView, double width, double height) {
  // One sector is added after the shift, so even a width of 0 gives one column; 300 gives 2 + 1 =
  // 3, and so does 256, an exact multiple.
  int32_t const newColumns = (std::max(roundCoord(width), 0) >> CSector::kShift) + 1;
  int32_t const newRows = (std::max(roundCoord(height), 0) >> CSector::kShift) + 1;
  if (newColumns == columns && newRows == rows)
    return 0;
  isResizing = true;
  // The new grid is built aside: cells that are new to it are made first, so that a failure
  // leaves the old grid as it was.
  CArray<CSector*, 64> grid;
  grid.setItemCount(newColumns * newRows);
  for (int i = 0; i < grid.getCount(); ++i)
    grid[i] = nullptr;
  for (int32_t y = 0; y < newRows; ++y) {
    for (int32_t x = 0; x < newColumns; ++x) {
      CSector* sector = nullptr;
      if (x < columns && y < rows) {
        // Cells present in both grids are carried over with their bitmaps. The old grid still owns
        // them until the swap, so the failure path below deletes only cells outside the old range.
        sector = sectors[x + y * columns];
      } else {
        sector = new CSector;
        if (long err = sector->initBitmaps()) {
          delete sector;
          for (int32_t yy = 0; yy < newRows; ++yy)
            for (int32_t xx = 0; xx < newColumns; ++xx)
              if (!(xx < columns && yy < rows) && grid[xx + yy * newColumns] != nullptr)
                delete grid[xx + yy * newColumns];
          isResizing = false;
          return QEL_PASS_ERROR(err, CString());
        }
        sector->index = CPointInt{x, y};
        sector->sectorRect = CRectangleInt{x * CSector::kSize, y * CSector::kSize, CSector::kSize, CSector::kSize};
      }
      grid[x + y * newColumns] = sector;
    }
  }
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < columns; ++x)
      if (x >= newColumns || y >= newRows)
        delete sectors[x + y * columns];
  sectors = grid;
  columns = newColumns;
  rows = newRows;
  // Queued indices may lie outside a grid that shrank, so the list starts again and each cell is
  // queued below.
  dirtyList.clear();
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      CSector* sector = sectors[x + y * columns];
      sector->staticViews.clear();
      sector->views.clear();
      CPointInt const index{x, y};
      if (rootView)
        populateSector(index, rootView);
      makeDirty(index);
    }
  }
  isResizing = false;
  return 0;
}

void CSectorMap::populateSector(CPointInt const& index, CViewBasePlacement* view) {
  CSector* sector = getSector(index);
  if (!sector || !view)
    return;
  if (isCumulativelyVisible(view)) {
    int32_t x0, x1, y0, y1;
    convertAreaToSectorRange(visibleRect(view), x0, x1, y0, y1);
    if (inRange(index.x, index.y, x0, x1, y0, y1))
      sector->addView(view, view->zIndex);
  }
  // Parents are added before children and children in list order, so within one z-index a child
  // lies after its parent and wins in getViewAt. An unlisted view does not stop the walk, since
  // each descendant is tested by its own flag and rectangle.
  auto const& children = view->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    auto* child = detail::objectAs<CViewBasePlacement>(children[i].Ptr);
    if (child && child->parentView)
      populateSector(index, child);
  }
}

template <class Visit>
void CSectorMap::forEachSector(CRectangle const& area, Visit const& visit) const {
  int32_t x0, x1, y0, y1;
  convertAreaToSectorRange(area, x0, x1, y0, y1);
  for (int32_t x = x0; x <= x1; ++x) {
    for (int32_t y = y0; y <= y1; ++y)
      visit(CPointInt{x, y});
  }
}

void CSectorMap::updateSectors(CRectangle const& area, CViewBasePlacement* view) {
  if (area.isEmpty())
    return;
  forEachSector(area, [&](CPointInt const& index) {
    CSector* sector = getSector(index);
    // The snapshot holds the view's former drawing, so its list is dropped. A null view skips this
    // and just dirties the area.
    if (getIsViewStatic(index, view))
      sector->staticViews.clear();
    sector->dirtyRect.expandBy(area);
    makeDirty(index);
  });
}

void CSectorMap::moveView(CViewBasePlacement* view, CRectangle const& oldArea, CRectangle const& newArea) {
  if (!view)
    return;
  int32_t ox0, ox1, oy0, oy1, nx0, nx1, ny0, ny1;
  convertAreaToSectorRange(oldArea, ox0, ox1, oy0, oy1);
  convertAreaToSectorRange(newArea, nx0, nx1, ny0, ny1);
  for (int32_t x = ox0; x <= ox1; ++x) {
    for (int32_t y = oy0; y <= oy1; ++y) {
      CPointInt const index{x, y};
      getSector(index)->dirtyRect.expandBy(oldArea);
      makeDirty(index);
    }
  }
  // With the same range no list needs to change. An empty old area gives no old sectors, so the
  // view is then added throughout the new range, and an empty new area removes it from the whole
  // old one.
  if (ox0 == nx0 && ox1 == nx1 && oy0 == ny0 && oy1 == ny1)
    return;
  for (int32_t x = nx0; x <= nx1; ++x)
    for (int32_t y = ny0; y <= ny1; ++y)
      if (!inRange(x, y, ox0, ox1, oy0, oy1))
        getSector(CPointInt{x, y})->addView(view, view->zIndex);
  for (int32_t x = ox0; x <= ox1; ++x) {
    for (int32_t y = oy0; y <= oy1; ++y) {
      if (inRange(x, y, nx0, nx1, ny0, ny1))
        continue;
      leaveSector(CPointInt{x, y}, view, oldArea);
    }
  }
}

void CSectorMap::deleteView(CViewBasePlacement* view, CRectangle const& area) {
  if (!view)
    return;
  forEachSector(area, [&](CPointInt const& index) { leaveSector(index, view, area); });
}

void CSectorMap::leaveSector(CPointInt const& index, CViewBasePlacement* view, CRectangle const& area) {
  CSector* sector = getSector(index);
  // The view must still carry the z-index it was listed under, since the group is looked up by it;
  // without such a group the sector is left alone and not queued.
  if (!sector->views.findNode(view->zIndex))
    return;
  if (getIsViewStatic(index, view))
    sector->staticViews.clear();
  else
    sector->dirtyRect.expandBy(area);
  makeDirty(index);
  sector->removeView(view, view->zIndex);
}

void CSectorMap::forgetView(CViewBasePlacement* view) {
  for (int i = 0; i < sectors.getCount(); ++i) {
    CSector* sector = sectors[i];
    bool listed = false;
    for (auto it = sector->views.begin(); it != sector->views.end(); ++it) {
      CViewPtrArray& group = it.value();
      for (int at = group.find(view); at >= 0; at = group.find(view)) {
        group.erase(at);
        listed = true;
      }
    }
    if (sector->hasStaticView(view)) {
      sector->staticViews.clear();
      listed = true;
    }
    sector->preparedViews.remove(view);
    if (listed) {
      // The rectangle the view covered is not known here, so the whole sector is dirtied.
      sector->dirtyRect.expandBy(CRectangle{double(sector->sectorRect.x), double(sector->sectorRect.y),
                                            double(CSector::kSize), double(CSector::kSize)});
      makeDirty(sector->index);
    }
  }
}

void CSectorMap::clearSnapshot(CRectangle const& area, CViewBasePlacement* view) {
  if (area.isEmpty())
    return;
  forEachSector(area, [&](CPointInt const& index) {
    CSector* sector = getSector(index);
    // hasStaticView is asked directly rather than getIsViewStatic, so a view whose dynamic flag is
    // already set still drops the snapshot. The dirty rectangle is not grown.
    if (sector->hasStaticView(view))
      sector->staticViews.clear();
    makeDirty(index);
  });
}

CViewBasePlacement* CSectorMap::getViewAt(double x, double y, bool isHintLookup) const {
  int32_t const px = roundCoord(x);
  int32_t const py = roundCoord(y);
  if (px < 0 || py < 0)
    return nullptr;
  CSector* sector = getSector(CPointInt{px >> CSector::kShift, py >> CSector::kShift});
  if (!sector || sector->views.getCount() == 0)
    return nullptr;
  for (auto* group = sector->views.back().node; group; group = previousGroup(group)) {
    CViewPtrArray const& list = group->value;
    for (int i = list.getCount() - 1; i >= 0; --i) {
      CViewBasePlacement* view = list[i];
      if (!isCumulativelyVisible(view))
        continue;
      if (view->isDecorative && !(isHintLookup && !view->getHint().isEmpty()))
        continue;
      CRectangle const r = visibleRect(view);
      // Left and top edges belong to the view, right and bottom ones do not: a rectangle from 0
      // with width 128 holds 127.9 but not 128, so adjoining views do not both claim a point.
      if (!(x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height))
        continue;
      if (isHintLookup) {
        // A hint lookup climbs to the nearest ancestor with a hint, which is not itself tested
        // against the point. When none has one, the search goes on with the views beneath.
        while (view && view->getHint().isEmpty())
          view = view->parentView;
        if (!view)
          continue;
      }
      CString const& redirect = view->getStringAttribute(CString("redirect-get-view-at"));
      if (!redirect.isEmpty()) {
        if (auto* target = detail::objectAs<CViewBasePlacement>(view->findObjectInternal(redirect)))
          return target;
      }
      return view;
    }
  }
  return nullptr;
}

} // namespace qel
