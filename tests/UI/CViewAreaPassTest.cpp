// The layout pass: total and clip rectangles, what reaches the handlers, and its bounds.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "LayoutTestSupport.h"
#include "Support/ConsoleCapture.h"

namespace {

using qel::CRectangle;
using qel::CViewArea;
using qeltest::LayoutTree;
using qeltest::runPass;
using qeltest::setValue;
using qeltest::text;

CViewArea* addRoot(LayoutTree& tree, double width, double height, bool scrollable = false) {
  CViewArea* root = tree.add(nullptr, scrollable);
  root->setSizeXManual(width);
  root->setSizeYManual(height);
  return root;
}

// A child placed nowhere, at a position of its own: arrangement leaves such a child alone.
CViewArea* addAt(LayoutTree& tree, CViewArea* parent, double x, double y, double w, double h) {
  // The position goes straight into the variables, with no placement code behind it. It is
  // absolute: 90 under a root with inner borders of 10 still gives a total rectangle at 90.
  CViewArea* area = tree.add(parent);
  setValue(area, CViewArea::VarX, x);
  setValue(area, CViewArea::VarY, y);
  area->setSizeXManual(w);
  area->setSizeYManual(h);
  return area;
}

// One way of cutting the child. The unclip level picks the ancestors that cut it: 0 starts with
// the parent's inner rectangle, 1 steps over the parent, -2 leaves just the root. Rectangles are
// compared as text, in the form (x y; width x height).
struct ClipCase {
  char const* name;
  bool overlay;
  int unclipLevel;
  char const* clip;
};

// The child is 30 x 30 at (90, 90) in a root of 100 x 100 whose inner borders leave 10 to 90 on
// each axis. Against the inner rectangle nothing is left, so the clip is 0 x 0; against the whole
// root box 100 - 90 = 10 remain. Stepping over the root leaves nothing to cut it, so all 30 x 30
// stay.
TEST(CViewAreaPassTest, ChildrenAreCutByTheirAncestors) {
  std::vector<ClipCase> const cases = {
      {"by the inner rectangle", false, 0, "(90.00 90.00; 0.00 x 0.00)"},
      {"reaching over the parent", false, 1, "(90.00 90.00; 30.00 x 30.00)"},
      {"overlays ignore inner borders", true, 0, "(90.00 90.00; 10.00 x 10.00)"},
      {"only the root", false, -2, "(90.00 90.00; 10.00 x 10.00)"},
  };
  for (ClipCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 100, 100);
    for (auto border : {&CViewArea::setInnerBorderLeft, &CViewArea::setInnerBorderTop, &CViewArea::setInnerBorderRight,
                        &CViewArea::setInnerBorderBottom})
      (root->*border)(10);
    CViewArea* child;
    // Both branches end at (90, 90): the overlay is arranged, so its outer borders place it, while
    // the free child carries its coordinates itself.
    if (c.overlay) {
      child = tree.add(root, CViewArea::PlacementOverlay, 30, 30);
      child->setOuterBorderLeft(90);
      child->setOuterBorderTop(90);
    } else {
      child = addAt(tree, root, 90, 90, 30, 30);
    }
    child->setUnclipLevel(c.unclipLevel);
    ASSERT_TRUE(runPass(root));
    EXPECT_EQ(text(child->TotalRect), "(90.00 90.00; 30.00 x 30.00)") << c.name;
    EXPECT_EQ(text(child->ClipRect), c.clip) << c.name;
    ASSERT_FALSE(tree.handler(child).reports.empty());
    EXPECT_EQ(text(tree.handler(child).reports.back().clip), c.clip) << c.name;
  }
}

// The panel sits centred at the bottom: (200 - 40) / 2 = 80 and 100 - 20 = 80. The window overlay
// counts its 5 and 6 from the root's corner and keeps all 60 x 50. The plain overlay of the same
// size starts at the panel's corner and is cut to the panel's 40 x 20.
TEST(CViewAreaPassTest, WindowOverlaysLieOnTheRootAndEscapeTheirParents) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* panel = tree.add(root, CViewArea::PlacementBottom, 40, 20);
  CViewArea* popup = tree.add(panel, CViewArea::PlacementWindowOverlay, 60, 50);
  popup->setOuterBorderLeft(5);
  popup->setOuterBorderTop(6);
  CViewArea* inner = tree.add(panel, CViewArea::PlacementOverlay, 60, 50);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(text(panel->ClipRect), "(80.00 80.00; 40.00 x 20.00)");
  EXPECT_EQ(text(popup->ClipRect), "(5.00 6.00; 60.00 x 50.00)");
  EXPECT_EQ(text(inner->ClipRect), "(80.00 80.00; 40.00 x 20.00)");
}

// With 4 on each side, a box of 20 x 20 at 10 becomes 28 x 28 at 6. A width of 0 stops the growth
// on both axes, so an empty area does not turn into a visible box 8 pixels wide.
TEST(CViewAreaPassTest, SpreadGrowsOnlyBoxesThatAreNotEmpty) {
  struct SpreadCase {
    double width;
    char const* total;
  };
  for (SpreadCase const& c : {SpreadCase{20, "(6.00 6.00; 28.00 x 28.00)"}, SpreadCase{0, "(10.00 10.00; 0.00 x 20.00)"}}) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 100, 100);
    CViewArea* area = addAt(tree, root, 10, 10, c.width, 20);
    area->setSpreadLeft(4);
    area->setSpreadTop(4);
    area->setSpreadRight(4);
    area->setSpreadBottom(4);
    ASSERT_TRUE(runPass(root));
    EXPECT_EQ(text(area->TotalRect), c.total);
  }
}

// The window is 200 less 10 for the scroller, so 190 wide. A ratio of 0.5 means half the content
// shows: the total width is 190 / 0.5 = 380. The offset is a share of that whole, so 0.5 moves the
// left edge to -190, while the clip rectangle stays on the window.
TEST(CViewAreaPassTest, ScrollableAreasShowAWindowOnTheirContent) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100, true);
  root->setScrollerSizeX(10);
  root->setVirtualRatioX(0.5);
  root->setVirtualOffsetX(0.5);
  CViewArea* bar = tree.add(root);
  bar->setPlacement(CViewArea::PlacementScrollerH);
  bar->setSizeXManual(200);
  bar->setSizeYManual(10);
  CViewArea* content = tree.add(root, CViewArea::PlacementOverlay, 400, 50);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(text(root->TotalRect), "(-190.00 0.00; 380.00 x 100.00)");
  EXPECT_EQ(text(root->ClipRect), "(0.00 0.00; 190.00 x 100.00)");
  // The bar is cut by the whole box, room for the bars included; the content by the window.
  EXPECT_EQ(text(bar->ClipRect), "(0.00 90.00; 200.00 x 10.00)");
  EXPECT_EQ(text(content->TotalRect), "(-190.00 0.00; 400.00 x 50.00)");
  EXPECT_EQ(text(content->ClipRect), "(0.00 0.00; 190.00 x 50.00)");
}

TEST(CViewAreaPassTest, OnlyChangedRectanglesReachTheHandler) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 50, 20);
  ASSERT_TRUE(runPass(root));
  auto& reports = tree.handler(child).reports;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].total), "(75.00 0.00; 50.00 x 20.00)");
  qel::CExpressionSystem* system = root->getSystem();
  EXPECT_GE(system->getRedrawList()->find(child), 0);
  // Taking the list hands its ownership to the caller, hence the delete. With it gone,
  // hasRedraws() below speaks of the next pass alone.
  delete system->takeRedrawList();

  // Changed and changed back before the pass: settled without a report or a redraw.
  child->setSizeYManual(30);
  child->setSizeYManual(20);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(child->UpdatePending);
  EXPECT_FALSE(system->hasRedraws());

  // The same unclip level again still reports.
  child->setUnclipLevel(0);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(reports.size(), 2u);

  // A border of the parent moves the child without any arrangement.
  root->setInnerBorderTop(5);
  // The border is read by expressions already in place, so new values are enough: y goes from 0 to
  // 5, x and the size stay.
  EXPECT_FALSE(system->hasRearranges());
  ASSERT_TRUE(runPass(root));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(text(reports[2].total), "(75.00 5.00; 50.00 x 20.00)");
}

// Hiding counts as one last change: the handler gets a report with both rectangles empty. What the
// area stores differs from that report: its total is emptied too, but its clip keeps the rectangle
// from when it was shown.
TEST(CViewAreaPassTest, HiddenAreasAreToldOnceWithEmptyRectangles) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 50, 20);
  ASSERT_TRUE(runPass(root));
  delete root->getSystem()->takeRedrawList();
  auto& reports = tree.handler(child).reports;
  reports.clear();
  child->setVisibility(false);
  ASSERT_TRUE(runPass(root));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].total), "(0.00 0.00; 0.00 x 0.00)");
  EXPECT_EQ(text(reports[0].clip), "(0.00 0.00; 0.00 x 0.00)");
  EXPECT_EQ(text(child->TotalRect), "(0.00 0.00; 0.00 x 0.00)");
  EXPECT_EQ(text(child->ClipRect), "(75.00 0.00; 50.00 x 20.00)");
  qel::CExpressionSystem::CObjectList const* redraws = root->getSystem()->getRedrawList();
  // No list at all counts the same as a list without the child, as nothing else asks for a redraw
  // here.
  EXPECT_TRUE(redraws == nullptr || redraws->find(child) < 0);
}

// Fixes the log format and the order, parent before child. The child is 20 high and starts at -5,
// so 5 pixels lie above the root and 15 remain in its clip.
TEST(CViewAreaPassTest, DebugHandlersLogTheirRectangles) {
  qeltest::ConsoleCapture log;
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  tree.handler(root).Debug = true;
  tree.handler(root).Name = "ui.root";
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 50, 20);
  child->setOuterBorderTop(-5);
  tree.handler(child).Debug = true;
  tree.handler(child).Name = "ui.root.child";
  ASSERT_TRUE(runPass(root));
  std::vector<std::string> const expected = {
      "handleViewAreaUpdate \"ui.root\" Total=(0.00 0.00; 200.00 x 100.00) Clip=no",
      "handleViewAreaUpdate \"ui.root.child\" Total=(75.00 -5.00; 50.00 x 20.00) Clip=(75.00 0.00; 50.00 x 15.00)",
  };
  EXPECT_EQ(log.lines, expected);
}

// The callback asks for another report while one is being delivered, so each round leaves new work
// behind. The round limit turns this endless loop into one logged message, and the pass still
// counts as a success.
TEST(CViewAreaPassTest, PassesThatNeverSettleStopAfter64Rounds) {
  qeltest::ConsoleCapture log;
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* restless = tree.add(root, CViewArea::PlacementTop, 50, 20);
  int reports = 0;
  tree.handler(restless).onReport = [&] {
    ++reports;
    restless->requestReport();
  };
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(reports, 64);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "The layout did not settle in 64 rounds; the rest waits for the next pass");
  // The rest waits, it is not lost.
  EXPECT_TRUE(root->getSystem()->hasUpdates());
  // Without the callback nothing asks again. The waiting update is worked off, and the counter
  // stays at 64 because the callback was what raised it.
  tree.handler(restless).onReport = nullptr;
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(reports, 64);
  EXPECT_FALSE(root->getSystem()->hasUpdates());
}

// A recompact request waits in the system until the next pass hands it to the child's handler; one
// request must arrive exactly once.
TEST(CViewAreaPassTest, RecompactRequestsRunAndLoopBack) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 50, 20);
  ASSERT_TRUE(runPass(root));
  root->getSystem()->recompactObject(child);
  tree.handler(child).onReport = nullptr;
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(tree.handler(child).compactRequests, 1);
}

TEST(CViewAreaPassTest, AHandlerErrorEndsThePass) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* first = tree.add(root, CViewArea::PlacementTop, 50, 20);
  CViewArea* second = tree.add(root, CViewArea::PlacementTop, 50, 20);
  tree.handler(first).failWith = "view refused its rectangles";
  // Called directly and not through runPass(), as the test needs the error code itself to read its
  // message.
  long const err = root->updateDelayedOperations();
  qel::CString message;
  ASSERT_TRUE(qel::isError(err, message, true));
  std::string const lines = message.getDataASCII();
  EXPECT_EQ(lines.rfind("view refused its rectangles\n", 0), 0u) << lines;
  EXPECT_NE(lines.find("CViewAreaPass.cpp"), std::string::npos) << lines;
  // The failing area and those after it keep their flags; the next pass settles them.
  EXPECT_TRUE(first->UpdatePending);
  EXPECT_TRUE(second->UpdatePending);
  EXPECT_TRUE(tree.handler(second).reports.empty());
  tree.handler(first).failWith = nullptr;
  root->setInnerBorderLeft(1);
  second->requestReport();
  first->requestReport();
  ASSERT_TRUE(runPass(root));
  EXPECT_FALSE(first->UpdatePending);
  EXPECT_FALSE(second->UpdatePending);
}

// A report can run code that destroys areas still waiting in the pass. Such an area has to drop
// out of the lists as it goes, or the pass would follow a dangling pointer.
TEST(CViewAreaPassTest, AreasDestroyedWhileListedAreNeverReached) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* first = tree.add(root, CViewArea::PlacementTop, 50, 20);
  CViewArea* second = tree.add(root, CViewArea::PlacementTop, 50, 20);
  ASSERT_TRUE(runPass(root));
  // The first reports and its view drops its sibling meanwhile (a misbehaving view).
  tree.handler(first).onReport = [&] {
    // The callback may run again in a later round; looking the sibling up first keeps it from
    // being removed twice.
    if (std::find(tree.areas.begin(), tree.areas.end(), second) != tree.areas.end())
      tree.remove(second);
  };
  first->requestReport();
  second->requestReport();
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(root->Children.getCount(), 1);
}

} // namespace

namespace {

// Controls in a row of fractional widths meet pixel to pixel, whatever the window's width and
// the scale: no gap, no overlap, and the row stays inside the window.
TEST(CViewAreaPassTest, NeighboursInARowStayAdjacentInPixels) {
  // Neighbours share a fractional edge, and rounding origin and width separately could split it: a
  // control 1.4 wide at 1.4 would end at 1 + 1 = 2, while its neighbour at 2.8 starts at 3.
  for (double scale : {1.0, 1.25, 1.5}) {
    for (double width : {317.0, 318.5, 400.3, 701.7}) {
      double const saved = qel::LocalSettings.uiScale;
      qel::LocalSettings.uiScale = scale;
      LayoutTree tree;
      CViewArea* root = addRoot(tree, width, 50);
      root->setInnerBorderLeft(1.3 * scale);
      root->setInlineAlignmentX(-1);
      std::vector<CViewArea*> row;
      for (int k = 0; k < 7; ++k) {
        CViewArea* control = tree.add(root);
        control->setPlacement(CViewArea::PlacementInline);
        // The shares fall from 1/7 in steps of 0.001 and add up to 0.979, so the row fits with a
        // little room to spare.
        control->setSizeXPercent(1.0 / 7 - 0.001 * k);
        control->setSizeYManual(20);
        row.push_back(control);
      }
      ASSERT_TRUE(runPass(root));
      qel::CRectangleShort window;
      window.importRound(root->TotalRect);
      for (int k = 0; k + 1 < 7; ++k) {
        qel::CRectangleShort left;
        qel::CRectangleShort right;
        left.importRound(row[size_t(k)]->ClipRect);
        right.importRound(row[size_t(k) + 1]->ClipRect);
        EXPECT_EQ(left.x + left.width, right.x) << "scale " << scale << ", width " << width << ", control " << k;
      }
      qel::CRectangleShort last;
      last.importRound(row.back()->ClipRect);
      EXPECT_LE(last.x + last.width, window.x + window.width) << scale << " " << width;
      qel::LocalSettings.uiScale = saved;
    }
  }
}

} // namespace

namespace {

// Strips of fractional sizes docked one after another meet pixel to pixel too, on every side.
TEST(CViewAreaPassTest, StripsOfFractionalSizesMeetPixelToPixel) {
  struct StripCase {
    CViewArea::EPlacement placement;
    bool horizontal; // the strips follow each other along x
    bool towardsStart; // each next strip lies before the previous one
  };
  // Strips docked at the right or bottom edge pile up towards the start, so there a later strip
  // has the smaller coordinate.
  for (StripCase const& c : {StripCase{CViewArea::PlacementLeft, true, false},
                             StripCase{CViewArea::PlacementRight, true, true},
                             StripCase{CViewArea::PlacementTop, false, false},
                             StripCase{CViewArea::PlacementBottom, false, true}}) {
    for (double size : {317.0, 400.3, 701.5}) {
      LayoutTree tree;
      CViewArea* root = addRoot(tree, size, size);
      root->setInnerBorderLeft(0.7);
      root->setInnerBorderTop(1.45);
      std::vector<CViewArea*> strips;
      for (int k = 0; k < 9; ++k) {
        CViewArea* strip = tree.add(root);
        strip->setPlacement(c.placement);
        // One run: every share is taken from the same reference.
        strip->setSizeXPercent(c.horizontal ? 0.05 + 0.0137 * k : 1.0);
        strip->setSizeYPercent(c.horizontal ? 1.0 : 0.05 + 0.0137 * k);
        strip->setAlignmentX(k % 2 == 0 ? 1 : -1);
        strips.push_back(strip);
      }
      ASSERT_TRUE(runPass(root));
      for (size_t k = 0; k + 1 < strips.size(); ++k) {
        qel::CRectangleShort before;
        qel::CRectangleShort after;
        // Puts the strip with the smaller coordinate first: at the right edge strip 1 lies left of
        // strip 0, so strip 1 becomes before.
        before.importRound(strips[c.towardsStart ? k + 1 : k]->TotalRect);
        after.importRound(strips[c.towardsStart ? k : k + 1]->TotalRect);
        if (c.horizontal)
          EXPECT_EQ(before.x + before.width, after.x) << c.placement << " " << size << " " << k;
        else
          EXPECT_EQ(before.y + before.height, after.y) << c.placement << " " << size << " " << k;
      }
    }
  }
}

} // namespace
