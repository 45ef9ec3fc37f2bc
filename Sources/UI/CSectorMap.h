#pragma once
// A window cut into square sectors of 128 x 128 pixels, each drawn on its own into a bitmap of its
// own. For every sector the map knows the views that overlap it, grouped by z-index; it collects
// the sectors and rectangles that views' moves, redraw requests and releases make dirty, keeps the
// list of static views whose drawing a sector's snapshot holds, and answers the hit test that
// finds the view under a point.
//
// The root view of a window creates its map empty (0 x 0 sectors: every range is empty, every hit
// test misses) and deletes it with itself; the window sizes it with `resize`.
//
// What the map promises:
// - A pixel coordinate becomes a sector coordinate by rounding half away from zero, clamping at 0
//   and shifting right by 7; ranges never leave the grid.
// - A failed `resize` leaves the old grid whole and clears "resizing": the new cells are built
//   first and swapped in only when all of them exist.
// - Views are kept as given and never owned; a view is removed (`deleteView`) when it is released,
//   so no pointer outlives its view.
//
// Threads: every operation runs on the user-interface thread. Only the dirty and rendered lists
// are shared with the render workers, under the map's recursive mutex, while a frame's sectors are
// drawn (the frame waits for its workers before it returns).

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CGeometry.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"

namespace qel {

class CViewBasePlacement;

using CViewPtrArray = CArray<CViewBasePlacement*, 16>;

class CSector : public CCheckedObject {
public:
  static constexpr int kSize = 128;
  static constexpr int kShift = 7;

  CSector() = default;
  CSector(CSector const&) = delete;
  CSector& operator=(CSector const&) = delete;

  // Sizes the bitmap and the snapshot to a sector; an error handle.
  long initBitmaps();
  // Whether the view is one of the views whose drawing the snapshot holds.
  bool hasStaticView(CViewBasePlacement const* view) const;
  // Adds the view to the group of its z-index unless it is there already.
  void addView(CViewBasePlacement* view, int32_t zIndex);
  // Removes the first occurrence of the view from the group of the z-index; false when absent.
  bool removeView(CViewBasePlacement* view, int32_t zIndex);

  // Fields, in this order.
  CLinearBitmapDC bitmap;
  CRectangle dirtyRect;
  CLinearBitmap snapshot;
  CViewPtrArray staticViews;
  CMap<int32_t, CViewPtrArray> views;
  CViewPtrArray preparedViews;
  CLinearBitmap* targetBitmap = nullptr;
  CRectangleInt sectorRect;
  CString colorStateName;
  CRectangleInt clipRect;
  CPointInt index;
  CLinearBitmap opacityLayer;
  CLinearBitmap transitionFromLayer;
  CLinearBitmap transitionToLayer;
  // Set by the view being drawn: the colour-state index of the side it draws (so that views drawn
  // on several threads never switch a shared colour set) and the image-set range in force.
  int32_t colorStateIndex = 0;
  CString rangeName;
};

class CSectorMap : public CCheckedObject {
public:
  CSectorMap() = default;
  CSectorMap(CSectorMap const&) = delete;
  CSectorMap& operator=(CSectorMap const&) = delete;
  ~CSectorMap() override;

  // The sectors that a rectangle in window pixels touches, bounds included; 0, -1, 0, -1 for an
  // empty rectangle or an empty grid.
  void convertAreaToSectorRange(CRectangle const& area, int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const;
  CSector* getSector(CPointInt const& index) const;
  bool getIsViewStatic(CPointInt const& index, CViewBasePlacement const* view) const;
  // Follows the window's size in pixels; the same grid changes nothing. After a change every
  // sector is dirty, without snapshot, and holds the views of the whole tree anew.
  long resize(CViewBasePlacement* rootView, double width, double height);
  void populateSector(CPointInt const& index, CViewBasePlacement* view);
  // A redraw of the rectangle (window pixels) on behalf of the view.
  void updateSectors(CRectangle const& area, CViewBasePlacement* view);
  // The view's visible rectangle moved from oldArea to newArea.
  void moveView(CViewBasePlacement* view, CRectangle const& oldArea, CRectangle const& newArea);
  void deleteView(CViewBasePlacement* view, CRectangle const& area);
  // A static view is being hidden: the snapshots under the rectangle that hold it go.
  void clearSnapshot(CRectangle const& area, CViewBasePlacement* view);
  // The view under a point of the window (see the hit test's rules in the source); null for none.
  CViewBasePlacement* getViewAt(double x, double y, bool isHintLookup) const;
  // Removes the view from every sector, whatever rectangle it was listed under: the last guard of
  // a release, so that no sector keeps a view that is gone.
  void forgetView(CViewBasePlacement* view);

  int32_t getColumns() const { return columns; }
  int32_t getRows() const { return rows; }
  // Adds the sector to the end of the dirty list unless it is listed.
  void makeDirty(CPointInt const& index);
  // Takes a view out of one sector that holds it: a static view drops the sector's snapshot, a
  // dynamic one dirties the area it covered; the sector is drawn again.
  void leaveSector(CPointInt const& index, CViewBasePlacement* view, CRectangle const& area);

  // Fields, in this order.
  CArray<CPointInt, 64> renderedList;
  bool isResizing = false;
  int32_t columns = 0;
  int32_t rows = 0;
  CSyncObject sync;
  CArray<CPointInt, 64> dirtyList;
  CArray<CSector*, 64> sectors; // owned; column x + row y x columns

private:
  static int32_t roundCoord(double value);
  // Runs visit(index) for every sector of the area's range.
  template <class Visit>
  void forEachSector(CRectangle const& area, Visit const& visit) const;
};

} // namespace qel
