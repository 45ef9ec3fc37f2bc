#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Core/CGeometry.h"
#include "UI/CSectorMap.h"
#include "ViewTestSupport.h"

using qel::CPointInt;
using qel::CRectangle;
using qel::CSector;
using qel::CSectorMap;
using qeltest::TestView;

namespace {

struct Range {
  int x0, x1, y0, y1;
  bool operator==(Range const& o) const { return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1; }
};

Range rangeOf(CSectorMap const& map, CRectangle const& r) {
  Range out{};
  map.convertAreaToSectorRange(r, out.x0, out.x1, out.y0, out.y1);
  return out;
}

std::set<std::pair<int, int>> dirtySet(CSectorMap const& map) {
  std::set<std::pair<int, int>> out;
  for (int i = 0; i < map.dirtyList.getCount(); ++i)
    out.insert({map.dirtyList[i].x, map.dirtyList[i].y});
  return out;
}

// Views of one window whose rectangles and z-indexes the test sets by hand.
class SectorMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = rig.rootView();
    ASSERT_NE(root, nullptr) << rig.lastError;
    map = root->sectorMap.Ptr;
    ASSERT_NE(map, nullptr);
  }
  TestView* place(qel::CObject* parent, char const* name, CRectangle r, int z) {
    TestView* v = rig.view(parent, name);
    EXPECT_NE(v, nullptr) << rig.lastError;
    v->getViewArea()->ClipRect = r;
    v->zIndex = z;
    return v;
  }
  std::vector<qel::CViewBasePlacement*> group(int x, int y, int z) {
    std::vector<qel::CViewBasePlacement*> out;
    auto* node = map->getSector(CPointInt{x, y})->views.findNode(z);
    if (node)
      for (int i = 0; i < node->value.getCount(); ++i)
        out.push_back(node->value[i]);
    return out;
  }

  qeltest::ViewRig rig;
  TestView* root = nullptr;
  CSectorMap* map = nullptr;
};

} // namespace

TEST(SectorGeometry, ExpandByTakesTheOtherWhenEmptyKeepsItselfForAnEmptyOtherAndOtherwiseTheUnion) {
  CRectangle r;
  r.expandBy(CRectangle{10, 20, 5, 5});
  EXPECT_EQ(r, (CRectangle{10, 20, 5, 5}));
  r.expandBy(CRectangle{0, 0, 0.000001, 50});
  EXPECT_EQ(r, (CRectangle{10, 20, 5, 5}));
  r.expandBy(CRectangle{-4, 22, 2, 30});
  EXPECT_EQ(r, (CRectangle{-4, 20, 19, 32}));
}

TEST_F(SectorMapTest, RangesRoundHalfAwayFromZeroClampAtZeroAndStayInTheGrid) {
  EXPECT_EQ(rangeOf(*map, CRectangle{0, 0, 100, 100}), (Range{0, -1, 0, -1})); // 0 x 0 grid
  ASSERT_EQ(map->resize(root, 1000, 600), 0);
  struct Case {
    CRectangle r;
    Range expected;
  };
  Case const cases[] = {
      {{0, 0, 0.000009, 50}, {0, -1, 0, -1}},     {{0, 0, 50, 0.000009}, {0, -1, 0, -1}},
      {{127.6, 0, 1, 1}, {1, 1, 0, 0}},           {{127.4, 0, 1, 1}, {0, 0, 0, 0}},
      {{127.5, 0, 1, 1}, {1, 1, 0, 0}},           {{-300, -300, 100, 100}, {0, 0, 0, 0}},
      {{900, 500, 400, 400}, {7, 7, 3, 4}},       {{0, 0, 128, 128}, {0, 0, 0, 0}},
      {{0, 0, 129, 256}, {0, 1, 0, 1}},           {{5000, 5000, 10, 10}, {7, 7, 4, 4}},
  };
  for (auto const& c : cases)
    EXPECT_EQ(rangeOf(*map, c.r), c.expected) << std::string(qel::CString(c.r).getDataASCII());
}

TEST_F(SectorMapTest, ResizeBuildsTheGridKeepsCellsInsideAndRepopulatesEverySector) {
  TestView* a = place(root, "a", CRectangle{10, 10, 300, 20}, 5);
  TestView* hidden = place(root, "hidden", CRectangle{10, 10, 20, 20}, 6);
  hidden->getViewArea()->CumulativeVisible = false;
  struct Case {
    double w, h;
    int columns, rows;
  };
  Case const cases[] = {{300, 100, 3, 1}, {256, 100, 3, 1}, {1000, 600, 8, 5}, {200, 100, 2, 1}};
  for (auto const& c : cases) {
    ASSERT_EQ(map->resize(root, c.w, c.h), 0);
    EXPECT_EQ(map->columns, c.columns);
    EXPECT_EQ(map->rows, c.rows);
    EXPECT_EQ(map->dirtyList.getCount(), c.columns * c.rows);
    EXPECT_FALSE(map->isResizing);
  }
  // Shrinking from 8 x 5 to 2 x 1 kept the cells inside (their index and square are theirs).
  CSector* kept = map->getSector(CPointInt{1, 0});
  ASSERT_NE(kept, nullptr);
  kept->staticViews.add(a);
  EXPECT_EQ(map->getSector(CPointInt{2, 0}), nullptr);
  ASSERT_EQ(map->resize(root, 700, 300), 0);
  EXPECT_EQ(map->getSector(CPointInt{1, 0}), kept);
  EXPECT_EQ(kept->sectorRect.x, 128);
  EXPECT_EQ(map->getSector(CPointInt{5, 2})->sectorRect.y, 256);
  // Every sector lost its snapshot and holds the views of the tree again: "a" covers columns 0 to 2
  // of row 0; the invisible view is in none.
  for (int y = 0; y < map->rows; ++y) {
    for (int x = 0; x < map->columns; ++x) {
      CSector* s = map->getSector(CPointInt{x, y});
      EXPECT_EQ(s->staticViews.getCount(), 0);
      bool const under = y == 0 && x <= 2;
      EXPECT_EQ(group(x, y, 5).size(), under ? 1u : 0u) << x << "," << y;
      EXPECT_TRUE(group(x, y, 6).empty());
    }
  }
  // The same size changes nothing.
  map->dirtyList.clear();
  ASSERT_EQ(map->resize(root, 700, 300), 0);
  EXPECT_EQ(map->dirtyList.getCount(), 0);
}

TEST_F(SectorMapTest, MovesDirtyTheOldRectangleAndMoveTheViewBetweenGroups) {
  TestView* v = place(root, "v", CRectangle{10, 10, 20, 20}, 7);
  ASSERT_EQ(map->resize(root, 512, 256), 0);
  map->dirtyList.clear();
  // Within one sector: only the old rectangle is dirty, the groups stay.
  map->moveView(v, CRectangle{10, 10, 20, 20}, CRectangle{40, 40, 20, 20});
  EXPECT_EQ(dirtySet(*map), (std::set<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(map->getSector(CPointInt{0, 0})->dirtyRect, (CRectangle{10, 10, 20, 20}));
  EXPECT_EQ(group(0, 0, 7).size(), 1u);
  // Across sectors: it joins the new sectors and leaves the old ones.
  map->dirtyList.clear();
  map->moveView(v, CRectangle{40, 40, 20, 20}, CRectangle{200, 140, 150, 20});
  EXPECT_TRUE(group(0, 0, 7).empty());
  EXPECT_EQ(group(1, 1, 7).size(), 1u);
  EXPECT_EQ(group(2, 1, 7).size(), 1u);
  EXPECT_EQ(dirtySet(*map), (std::set<std::pair<int, int>>{{0, 0}})); // the new place waits for the redraw
  // A static view leaves its sector's snapshot list cleared instead of a dirty rectangle.
  CSector* s11 = map->getSector(CPointInt{1, 1});
  s11->staticViews.add(v);
  s11->dirtyRect = CRectangle();
  map->moveView(v, CRectangle{200, 140, 150, 20}, CRectangle{300, 140, 10, 10});
  EXPECT_EQ(s11->staticViews.getCount(), 0);
  EXPECT_EQ(s11->dirtyRect, (CRectangle{200, 140, 150, 20})); // from step 1 of the move
  EXPECT_TRUE(group(1, 1, 7).empty());
}

TEST_F(SectorMapTest, DeleteClearSnapshotAndUpdateSectorsTouchStaticListsOnlyWhereTheViewIsStatic) {
  TestView* v = place(root, "v", CRectangle{100, 10, 100, 20}, 3);
  TestView* other = place(root, "other", CRectangle{0, 0, 10, 10}, 4);
  ASSERT_EQ(map->resize(root, 512, 256), 0);
  CSector* s0 = map->getSector(CPointInt{0, 0});
  CSector* s1 = map->getSector(CPointInt{1, 0});
  s0->staticViews.add(other);
  s1->staticViews.add(v);
  map->dirtyList.clear();
  map->clearSnapshot(CRectangle{100, 10, 100, 20}, v);
  EXPECT_EQ(s0->staticViews.getCount(), 1); // the view is not static there
  EXPECT_EQ(s1->staticViews.getCount(), 0);
  EXPECT_EQ(dirtySet(*map), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}}));
  // updateSectors grows the dirty rectangle and lists each sector once.
  map->dirtyList.clear();
  s0->dirtyRect = CRectangle();
  map->updateSectors(CRectangle{5, 5, 10, 10}, other);
  map->updateSectors(CRectangle{20, 30, 10, 10}, other);
  map->updateSectors(CRectangle{0, 0, 0, 10}, other);
  EXPECT_EQ(s0->dirtyRect, (CRectangle{5, 5, 25, 35}));
  EXPECT_EQ(s0->staticViews.getCount(), 0);
  EXPECT_EQ(map->dirtyList.getCount(), 1);
  // deleteView removes the view from the groups of its rectangle.
  map->deleteView(v, CRectangle{100, 10, 100, 20});
  EXPECT_TRUE(group(0, 0, 3).empty());
  EXPECT_TRUE(group(1, 0, 3).empty());
  EXPECT_EQ(group(0, 0, 4).size(), 1u);
}

TEST_F(SectorMapTest, HitTestOrderVisibilityDecorationHintsAndRedirects) {
  EXPECT_EQ(map->getViewAt(5, 5, false), nullptr); // 0 x 0
  TestView* low = place(root, "low", CRectangle{0, 0, 100, 100}, 10);
  TestView* high = place(root, "high", CRectangle{50, 50, 100, 100}, 20);
  TestView* sameA = place(root, "sameA", CRectangle{200, 0, 50, 50}, 30);
  TestView* sameB = place(root, "sameB", CRectangle{200, 0, 50, 50}, 30);
  TestView* decor = place(root, "decor", CRectangle{300, 0, 50, 50}, 40);
  decor->isDecorative = true;
  TestView* holder = place(root, "holder", CRectangle{400, 0, 100, 100}, 50);
  holder->setAttribute(qel::CString("hint"), qel::CString("Holder help"), true);
  TestView* inner = place(holder, "inner", CRectangle{400, 0, 50, 50}, 60);
  TestView* redirected = place(root, "redirected", CRectangle{0, 200, 50, 50}, 70);
  TestView* broken = place(root, "broken", CRectangle{100, 200, 50, 50}, 80);
  ASSERT_EQ(map->resize(root, 600, 300), 0);

  EXPECT_EQ(map->getViewAt(60, 60, false), high);
  EXPECT_EQ(map->getViewAt(10, 10, false), low);
  EXPECT_EQ(map->getViewAt(210, 10, false), sameB); // inserted later
  high->getViewArea()->CumulativeVisible = false;
  EXPECT_EQ(map->getViewAt(60, 60, false), low);
  // A decorative view: passed over, except by a hint lookup when it has a hint.
  EXPECT_EQ(map->getViewAt(310, 10, false), nullptr);
  EXPECT_EQ(map->getViewAt(310, 10, true), nullptr);
  decor->setAttribute(qel::CString("hint"), qel::CString("Decor"), true);
  EXPECT_NE(map->getViewAt(310, 10, false), decor);
  EXPECT_EQ(map->getViewAt(310, 10, true), decor);
  // A hint lookup over a view without a hint climbs to the nearest ancestor with one.
  EXPECT_EQ(map->getViewAt(410, 10, false), inner);
  EXPECT_EQ(map->getViewAt(410, 10, true), holder);
  // Redirects: to a view, or the view itself when the path names nothing or a non-view.
  redirected->setAttribute(qel::CString("redirect-get-view-at"), qel::CString("^.low"), true);
  EXPECT_EQ(map->getViewAt(10, 210, false), low);
  broken->setAttribute(qel::CString("redirect-get-view-at"), qel::CString("window"), true);
  EXPECT_EQ(map->getViewAt(110, 210, false), broken);
  broken->setAttribute(qel::CString("redirect-get-view-at"), qel::CString("nowhere.at.all"), true);
  EXPECT_EQ(map->getViewAt(110, 210, false), broken);
  // Unrounded edges: the right edge is outside; negative and out-of-grid points find nothing.
  EXPECT_EQ(map->getViewAt(99.99, 10, false), low);
  EXPECT_EQ(map->getViewAt(-0.6, 10, false), nullptr);
  EXPECT_EQ(map->getViewAt(10, -3, false), nullptr);
  EXPECT_EQ(map->getViewAt(5000, 10, false), nullptr);
  (void)sameA;
}

TEST_F(SectorMapTest, ReleasedViewsLeaveEverySectorAndHidingAStaticViewDropsItsSnapshots) {
  TestView* parent = place(root, "parent", CRectangle{0, 0, 300, 100}, 10);
  TestView* child = place(parent, "child", CRectangle{0, 0, 300, 100}, 11);
  ASSERT_EQ(map->resize(root, 300, 100), 0);
  map->getSector(CPointInt{1, 0})->staticViews.add(child);
  // Its rectangle moved without the map being told: the release still finds it everywhere.
  child->getViewArea()->ClipRect = CRectangle{0, 0, 10, 10};
  parent->release();
  for (int x = 0; x < map->columns; ++x) {
    EXPECT_TRUE(group(x, 0, 10).empty());
    EXPECT_TRUE(group(x, 0, 11).empty());
  }
  EXPECT_EQ(map->getSector(CPointInt{1, 0})->staticViews.getCount(), 0);

  TestView* shown = place(root, "shown", CRectangle{0, 0, 200, 50}, 12);
  shown->getViewArea()->TotalRect = CRectangle{0, 0, 200, 50};
  map->getSector(CPointInt{1, 0})->staticViews.add(shown);
  ASSERT_EQ(shown->setAttribute(qel::CString("is-hidden"), qel::CString("true"), true), 0);
  EXPECT_EQ(map->getSector(CPointInt{1, 0})->staticViews.getCount(), 0);
}
