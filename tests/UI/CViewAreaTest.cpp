// Layout areas: their variables and size rules, and the arrangement of their children.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "LayoutTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/RefuseBlocks.h"

namespace {

using qel::CViewArea;
using qeltest::LayoutTree;
using qeltest::runPass;
using qeltest::setValue;
using qeltest::value;

// Sets the user-interface scale for the life of the object.
class ScopedScale {
public:
  explicit ScopedScale(double scale) : Saved(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  // Runs also when a failed ASSERT leaves the test early, so the scale does not leak into later
  // tests.
  ~ScopedScale() { qel::LocalSettings.uiScale = Saved; }

private:
  double Saved;
};

// A root area of the given size.
CViewArea* addRoot(LayoutTree& tree, double width, double height, bool scrollable = false) {
  CViewArea* root = tree.add(nullptr, scrollable);
  root->setSizeXManual(width);
  root->setSizeYManual(height);
  return root;
}

// A root refers to itself as Root and has an expression system at once. VarIndex maps the area's
// own variable numbers to those of the system; scrolling adds six variables to the usual 25. They
// start at 0, except for the maximum sizes, which start too large to limit anything, and the
// ratios, where 1 means that the whole content shows.
TEST(CViewAreaTest, NewRootAreaOwnsTheSystem) {
  for (bool scrollable : {false, true}) {
    LayoutTree tree;
    CViewArea* root = tree.add(nullptr, scrollable);
    EXPECT_EQ(root->Placement, CViewArea::PlacementFull);
    EXPECT_EQ(root->Root, root);
    ASSERT_NE(root->getSystem(), nullptr);
    int const count = scrollable ? 31 : 25;
    EXPECT_EQ(root->getVariableCount(), count);
    for (int n = 0; n < count; ++n) {
      ASSERT_TRUE(root->getSystem()->isRegistered(root->VarIndex[n])) << n;
      float expected = 0.0f;
      if (n == CViewArea::VarMaxW || n == CViewArea::VarMaxH)
        expected = 999999.0f;
      if (n == CViewArea::VarRatioX || n == CViewArea::VarRatioY)
        expected = 1.0f;
      EXPECT_EQ(value(root, n), expected) << n;
    }
    EXPECT_FALSE(root->hasVariable(count));
  }
}

// Both flags are taken over when the child is added: the child of a hidden area counts as hidden
// although nobody hid it, and an area inside a scroller counts as part of the scroller.
TEST(CViewAreaTest, ChildrenTakeVisibilityAndScrollerFlagFromTheirParent) {
  LayoutTree tree;
  CViewArea* root = tree.add(nullptr, true);
  CViewArea* hidden = tree.add(root);
  hidden->setVisibility(false);
  EXPECT_FALSE(tree.add(hidden)->CumulativeVisible);
  CViewArea* bar = tree.add(root);
  bar->setPlacement(CViewArea::PlacementScrollerV);
  EXPECT_TRUE(tree.add(bar)->ScrollerArea);
  EXPECT_EQ(root->Children.getCount(), 2);
}

// One size rule: setUp gets the parent and the area in a fresh tree, then one variable of the area
// is read and compared exactly.
struct SizeCase {
  char const* name;
  bool scrollable;
  std::function<void(CViewArea* parent, CViewArea* area)> setUp;
  int variable;
  float expected;
};

// No pass runs here. The expressions give the sizes as soon as they are read, so a case that needs
// a reference size or a child count writes it by hand, where otherwise the arrangement would
// supply it.
TEST(CViewAreaTest, SizeRules) {
  using A = CViewArea;
  // The maximum is applied after the minimum: 100 is raised to 120, then cut to 80. Manual numbers
  // are rounded (30.5 gives 31), shares are not (0.5 of 101 gives 50.5), and negative input ends
  // at 0. Full-compact takes the larger of the parent's content and the reference: 150 against 100
  // gives 150, against 300 it gives 300.
  std::vector<SizeCase> const cases = {
      {"manual", false, [](A*, A* a) { a->setSizeXManual(100); }, A::VarW, 100},
      {"manual below the minimum", false, [](A*, A* a) { a->setSizeXManual(100), a->setMinSizeXManual(120); }, A::VarW, 120},
      {"maximum wins over minimum", false,
       [](A*, A* a) { a->setSizeXManual(100), a->setMinSizeXManual(120), a->setMaxSizeXManual(80); }, A::VarW, 80},
      {"negative manual", false, [](A*, A* a) { a->setSizeXManual(-5); }, A::VarW, 0},
      {"manual is rounded", false, [](A*, A* a) { a->setSizeYManual(30.5); }, A::VarH, 31},
      {"percent is not rounded", false, [](A*, A* a) { setValue(a, A::VarRefW, 101), a->setSizeXPercent(0.5); }, A::VarW, 50.5f},
      {"percent above 1", false,
       [](A*, A* a) {
         // A share above 1 ends at the reference less the outer borders: 101 - 3 - 4 = 94.
         setValue(a, A::VarRefW, 101), a->setOuterBorderLeft(3), a->setOuterBorderRight(4), a->setSizeXPercent(1.5);
       },
       A::VarW, 94},
      {"negative percent", false, [](A*, A* a) { setValue(a, A::VarRefH, 101), a->setSizeYPercent(-1); }, A::VarH, 0},
      {"balanced share", false,
       [](A* p, A* a) {
         // Each of three children gets 300 / 3 = 100, and the outer borders come off that share:
         // 90.
         setValue(p, A::VarChildCount, 3), setValue(a, A::VarRefW, 300), a->setOuterBorderLeft(5),
             a->setOuterBorderRight(5), a->setSizeXBalanced();
       },
       A::VarW, 90},
      {"balanced without arranged siblings", false,
       [](A*, A* a) {
         // The child count is still 0 here. It must act as 1, not as a divisor of 0: 300 - 10 =
         // 290.
         setValue(a, A::VarRefW, 300), a->setOuterBorderLeft(5), a->setOuterBorderRight(5), a->setSizeXBalanced();
       },
       A::VarW, 290},
      {"compact of a scrollable area", true,
       [](A*, A* a) {
         // Content, inner borders and scroller add up: 200 + 4 + 6 + 12 = 222.
         a->setCompactSizeX(200), a->setInnerBorderLeft(4), a->setInnerBorderRight(6), a->setScrollerSizeX(12),
             a->setSizeXCompact();
       },
       A::VarW, 222},
      {"negative compact size", false, [](A*, A* a) { a->setCompactSizeY(-7), a->setSizeYCompact(); }, A::VarH, 0},
      {"full-compact takes the parent's content", false,
       [](A* p, A* a) { p->setCompactSizeX(150), setValue(a, A::VarRefW, 100), a->setSizeXFullCompact(); }, A::VarW, 150},
      {"full-compact takes the reference", false,
       [](A* p, A* a) { p->setCompactSizeX(150), setValue(a, A::VarRefW, 300), a->setSizeXFullCompact(); }, A::VarW, 300},
      {"minimum percent", false,
       [](A*, A* a) { setValue(a, A::VarRefW, 300), a->setMinSizeXPercent(0.5), a->setSizeXManual(10); }, A::VarW, 150},
      {"minimum compact follows the content", false,
       [](A*, A* a) { a->setMinSizeYCompact(), a->setSizeYManual(10), a->setCompactSizeY(40); }, A::VarH, 40},
      {"maximum percent", false,
       [](A*, A* a) { setValue(a, A::VarRefW, 300), a->setMaxSizeXPercent(0.1), a->setSizeXManual(100); }, A::VarW, 30},
  };
  for (SizeCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = tree.add(nullptr);
    CViewArea* area = tree.add(root, c.scrollable);
    c.setUp(root, area);
    EXPECT_EQ(value(area, c.variable), c.expected) << c.name;
  }
}

// The size variable is held at 0 or more, while the clip rectangle takes the number as given, here
// -5. Code reading a root's clip width can therefore meet a negative value.
TEST(CViewAreaTest, RootManualSizeAlsoSetsItsClipRectangle) {
  LayoutTree tree;
  CViewArea* root = tree.add(nullptr);
  root->setSizeXManual(-5);
  EXPECT_EQ(value(root, CViewArea::VarW), 0.0f);
  EXPECT_EQ(root->ClipRect.width, -5.0);
  // Full-compact on the root counts as compact.
  root->setCompactSizeY(33);
  root->setSizeYFullCompact();
  EXPECT_EQ(root->SizeModeY, CViewArea::SizeCompact);
  EXPECT_EQ(value(root, CViewArea::VarH), 33.0f);
}

struct CompactCase {
  char const* name;
  std::vector<int> order; // 0: the top child, 1 and 2: the left children
  bool topBalanced;
  float expected;
};

// The order of the children decides what adds up. With the top strip first, the left strips share
// the room below it: max(100, 30 + 40) = 100. With it last, it lies beside them: 30 + 40 + 100 =
// 170. A balanced strip takes its width from the parent, so it adds nothing to the parent's
// content and 70 remain.
TEST(CViewAreaTest, AutomaticCompactWidthOfDockingChildren) {
  std::vector<CompactCase> const cases = {
      {"top first", {0, 1, 2}, false, 100},
      {"top balanced", {0, 1, 2}, true, 70},
      {"top last", {1, 2, 0}, false, 170},
  };
  for (CompactCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 500, 500);
    for (int which : c.order) {
      if (which == 0) {
        CViewArea* top = tree.add(root, CViewArea::PlacementTop, 100, 10);
        if (c.topBalanced)
          top->setSizeXBalanced();
      } else {
        tree.add(root, CViewArea::PlacementLeft, which == 1 ? 30 : 40, 10);
      }
    }
    ASSERT_TRUE(runPass(root));
    EXPECT_EQ(value(root, CViewArea::VarCompactW), c.expected) << c.name;
  }
  LayoutTree tree;
  CViewArea* empty = addRoot(tree, 10, 10);
  ASSERT_TRUE(runPass(empty));
  EXPECT_EQ(value(empty, CViewArea::VarCompactW), 0.0f);
  EXPECT_EQ(value(empty, CViewArea::VarCompactH), 0.0f);
}

// With a thousand children, sums and maxima must still fit into codes the system accepts; a
// refused one would show up in the log. The expected numbers: k % 997 peaks at 996, 1000 strips of
// 3 make 3000, and (k * 7) % 991 reaches 990 because 991 is prime and k runs through more than 991
// values.
TEST(CViewAreaTest, LongListsLayOutWithoutRefusedCodes) {
  qeltest::ConsoleCapture log;
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 500, 500);
  CViewArea* list = tree.add(root);
  list->setPlacement(CViewArea::PlacementFull);
  CViewArea* row = tree.add(root);
  row->setPlacement(CViewArea::PlacementTop);
  row->setSizeXCompact();
  row->setSizeYCompact();
  for (int k = 0; k < 1000; ++k) {
    tree.add(list, CViewArea::PlacementTop, k % 997, 3);
    tree.add(row, CViewArea::PlacementInline, 1, (k * 7) % 991);
  }
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(value(list, CViewArea::VarCompactW), 996.0f);
  EXPECT_EQ(value(list, CViewArea::VarCompactH), 3000.0f);
  EXPECT_EQ(value(row, CViewArea::VarCompactW), 1000.0f);
  EXPECT_EQ(value(row, CViewArea::VarCompactH), 990.0f);
  EXPECT_EQ(value(row, CViewArea::VarH), 990.0f);
  // The streamed text is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// The minimum is applied when a ratio is set, not when the minimum itself changes: 0.2 survives a
// new minimum of 0.5, but the next 0.3 becomes 0.5. The minimum is held to 1 at most, so 7 acts as
// 1.
TEST(CViewAreaTest, VirtualRatiosKeepTheirMinimum) {
  LayoutTree tree;
  CViewArea* area = tree.add(tree.add(nullptr), true);
  area->setVirtualRatioX(0.00001);
  EXPECT_FLOAT_EQ(value(area, CViewArea::VarRatioX), 0.0001f);
  area->setVirtualRatioX(0.2);
  area->setVirtualMinRatioX(0.5);
  EXPECT_FLOAT_EQ(value(area, CViewArea::VarRatioX), 0.2f);
  area->setVirtualRatioX(0.3);
  EXPECT_FLOAT_EQ(value(area, CViewArea::VarRatioX), 0.5f);
  area->setVirtualMinRatioY(7);
  area->setVirtualRatioY(0.3);
  EXPECT_FLOAT_EQ(value(area, CViewArea::VarRatioY), 1.0f);
  // Not scrollable: scroll settings do nothing.
  CViewArea* plain = tree.add(area);
  plain->setVirtualOffsetX(3);
  EXPECT_FALSE(plain->hasVariable(CViewArea::VarOffsetX));
}

// The refused placement falls back to inline, yet the scroller flag is set all the same. The log
// names the placement by its number.
TEST(CViewAreaTest, ScrollerPlacementsNeedAScrollableParent) {
  qeltest::ConsoleCapture log;
  LayoutTree tree;
  CViewArea* root = tree.add(nullptr);
  CViewArea* child = tree.add(root);
  child->setPlacement(CViewArea::PlacementScrollerV);
  EXPECT_EQ(child->Placement, CViewArea::PlacementInline);
  EXPECT_TRUE(child->ScrollerArea);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Invalid placement 11, parent view does not support scrolling");
}

// Each setter queues the area whose work it changes. Alignment moves the child inside its parent,
// so the parent is arranged anew; the direction of inline children concerns the area's own
// children, so the area itself is; a spread changes just its rectangles and needs an update alone.
// Setting a value that already holds queues nothing. The passes in between empty the lists, which
// is why entry 0 is the new one.
TEST(CViewAreaTest, StructuralSettersQueueTheRightArea) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 100, 100);
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 10, 10);
  ASSERT_TRUE(runPass(root));
  qel::CExpressionSystem* system = root->getSystem();
  child->setAlignmentX(0);
  EXPECT_FALSE(system->hasRearranges());
  child->setAlignmentX(1);
  ASSERT_TRUE(system->hasRearranges());
  EXPECT_EQ((*system->getRearrangeList())[0], root);
  ASSERT_TRUE(runPass(root));
  child->setInlineChildsVertical(true);
  EXPECT_EQ((*system->getRearrangeList())[0], child);
  ASSERT_TRUE(runPass(root));
  child->setSpreadTop(2);
  EXPECT_FALSE(system->hasRearranges());
  EXPECT_EQ((*system->getUpdateList())[0], child);
}

// Scales from 0.9 to 1.1 leave the position as it is, those outside are rounded: the inner overlay
// takes over the panel's 10.4 in the first case and 10 in the second.
TEST(CViewAreaTest, FreePositionsAreRoundedOnlyAwayFromUnitScale) {
  struct ScaleCase {
    double scale;
    bool rounded;
  };
  for (ScaleCase const& c : {ScaleCase{0.85, true}, ScaleCase{0.9, false}, ScaleCase{1.0, false},
                             ScaleCase{1.1, false}, ScaleCase{1.25, true}}) {
    ScopedScale scale(c.scale);
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 200, 100);
    // Overlays are not rounded themselves: one at 10.4 hands its children a fractional origin.
    CViewArea* panel = tree.add(root, CViewArea::PlacementOverlay, 50, 50);
    panel->setOuterBorderLeft(10.4);
    CViewArea* inner = tree.add(panel, CViewArea::PlacementOverlay, 5, 5);
    ASSERT_TRUE(runPass(root));
    EXPECT_FLOAT_EQ(value(panel, CViewArea::VarX), 10.4f) << c.scale;
    EXPECT_FLOAT_EQ(value(inner, CViewArea::VarX), c.rounded ? 10.0f : 10.4f) << c.scale;
    // The root's expression for free positions shows the same choice: rounding, where used, is its
    // last code.
    uint16_t const last = root->FreeX.Items[root->FreeX.Count - 1];
    EXPECT_EQ(last == qel::CExpressionSystem::OpRound, c.rounded) << c.scale;
  }
}

// A child's going asks for no block (it runs in destructors, also while a refused block unwinds a
// load): its parent is marked, and the next pass arranges it.
TEST(CViewAreaTest, DestroyingAChildEmptiesWhatReadItAskingForNoBlock) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 100, 100);
  CViewArea* child = tree.add(root, CViewArea::PlacementLeft, 30, 10);
  ASSERT_TRUE(runPass(root));
  ASSERT_EQ(value(root, CViewArea::VarCompactW), 30.0f);
  {
    qeltest::RefuseBlocks refuse;
    tree.remove(child);
    EXPECT_EQ(refuse.asked(), 0);
  }
  EXPECT_EQ(root->Children.getCount(), 0);
  // The code that read the child's width is emptied, so it cannot read a variable that is gone. An
  // empty code gives 0 until the next pass writes a new one.
  EXPECT_EQ(root->getSystem()->getCodeLength(root->VarIndex[CViewArea::VarCompactW]), 0);
  EXPECT_EQ(value(root, CViewArea::VarCompactW), 0.0f);
  ASSERT_TRUE(root->getSystem()->hasRearranges());
  EXPECT_TRUE(root->RearrangeMarked);
  ASSERT_TRUE(runPass(root));
  EXPECT_FALSE(root->RearrangeMarked);
  EXPECT_FALSE(root->getSystem()->hasRearranges());
}

// ---------------------------------------------------------------------------------------------
// Arrangement

struct Box {
  float x, y, w, h;
};
Box box(CViewArea const* a) {
  return {value(a, CViewArea::VarX), value(a, CViewArea::VarY), value(a, CViewArea::VarW), value(a, CViewArea::VarH)};
}
// The slot is the room the parent offers the child; its box then lies inside by size and
// alignment.
Box slot(CViewArea const* a) {
  return {value(a, CViewArea::VarSlotX), value(a, CViewArea::VarSlotY), value(a, CViewArea::VarSlotW),
          value(a, CViewArea::VarSlotH)};
}
// Text lets a failure show all four numbers at once, and the six decimals of std::to_string() set
// the precision of the comparison.
std::string str(Box const& b) {
  return "(" + std::to_string(b.x) + ", " + std::to_string(b.y) + ", " + std::to_string(b.w) + ", " +
         std::to_string(b.h) + ")";
}
// A macro and not a function, so that a failure names the line of the test that used it.
#define EXPECT_BOX(actual, ex, ey, ew, eh) EXPECT_EQ(str(actual), str(Box{ex, ey, ew, eh}))

// Each strip takes its room from what the earlier ones left. The top strip is centred at (200 -
// 50) / 2 = 75. The left one gets the 80 below it and lies at 20 + (80 - 40) / 2 = 40. The full
// child gets 170 x 80 at (30, 20) and is centred there at 110 and 55.
TEST(CViewAreaTest, DockingChildrenTakeStripsInChildOrder) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* top = tree.add(root, CViewArea::PlacementTop, 50, 20);
  CViewArea* left = tree.add(root, CViewArea::PlacementLeft, 30, 40);
  CViewArea* full = tree.add(root, CViewArea::PlacementFull, 10, 10);
  ASSERT_TRUE(runPass(root));
  EXPECT_BOX(slot(top), 0, 0, 200, 100);
  EXPECT_BOX(box(top), 75, 0, 50, 20);
  EXPECT_BOX(slot(left), 0, 20, 200, 80);
  EXPECT_BOX(box(left), 0, 40, 30, 40);
  EXPECT_BOX(slot(full), 30, 20, 170, 80);
  EXPECT_BOX(box(full), 110, 55, 10, 10);
  // A change of a strip moves the later siblings through the expression system alone.
  top->setSizeYManual(30);
  EXPECT_FALSE(root->getSystem()->hasRearranges());
  EXPECT_BOX(slot(full), 30, 30, 170, 70);
}

struct EdgeCase {
  char const* name;
  CViewArea::EPlacement placement;
  std::function<void(CViewArea*)> size;
  int variable;
  float expected;
};

// Positions are rounded, with halves going up: 100 - 30.4 = 69.6 gives 70 at the right edge, and
// (100 - 11) / 2 = 44.5 gives 45 in the centre. The strip's fractional size itself stays as it is.
TEST(CViewAreaTest, StripsAtTheFarEdgeAndCentredChildren) {
  using A = CViewArea;
  std::vector<EdgeCase> const cases = {
      {"bottom", A::PlacementBottom, [](A* a) { a->setSizeYManual(20), a->setSizeXManual(5); }, A::VarY, 80},
      {"right of a fractional width", A::PlacementRight,
       [](A* a) { a->setSizeXPercent(0.304), a->setSizeYManual(5); }, A::VarX, 70},
      {"centred with a half pixel", A::PlacementTop, [](A* a) { a->setSizeXManual(11), a->setSizeYManual(5); },
       A::VarX, 45},
      {"at the end", A::PlacementTop, [](A* a) { a->setSizeXManual(11), a->setSizeYManual(5), a->setAlignmentX(1); },
       A::VarX, 89},
      {"outer border before", A::PlacementLeft,
       [](A* a) { a->setSizeXManual(11), a->setSizeYManual(5), a->setOuterBorderLeft(3); }, A::VarX, 3},
  };
  for (EdgeCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 100, 100);
    CViewArea* child = tree.add(root);
    child->setPlacement(c.placement);
    c.size(child);
    ASSERT_TRUE(runPass(root));
    EXPECT_EQ(value(child, c.variable), c.expected) << c.name;
  }
  // Centre alignment of 11 in a slot of 20: round(4.5) = 5.
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 20, 20);
  CViewArea* child = tree.add(root, CViewArea::PlacementTop, 11, 5);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(value(child, CViewArea::VarX), 5.0f);
}

struct RunCase {
  char const* name;
  std::vector<int> middle; // placements between the two percent top strips
  float second;
};

// Percent strips of one run take their share of the room at the start of the run, so two halves of
// 100 are 50 each. Once a left strip or a full child comes between them, the second takes half of
// the 50 left over: 25.
TEST(CViewAreaTest, StripsOfOneRunShareTheirReference) {
  std::vector<RunCase> const cases = {
      {"same run", {}, 50},
      {"a left strip starts a new run", {CViewArea::PlacementLeft}, 25},
      {"a full child refreshes the reference", {CViewArea::PlacementFull}, 25},
  };
  for (RunCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 200, 100);
    CViewArea* first = tree.add(root);
    first->setPlacement(CViewArea::PlacementTop);
    first->setSizeYPercent(0.5);
    for (int placement : c.middle)
      tree.add(root, CViewArea::EPlacement(placement), 30, 30);
    CViewArea* second = tree.add(root);
    second->setPlacement(CViewArea::PlacementTop);
    second->setSizeYPercent(0.5);
    ASSERT_TRUE(runPass(root));
    EXPECT_EQ(value(first, CViewArea::VarH), 50.0f) << c.name;
    EXPECT_EQ(value(second, CViewArea::VarH), c.second) << c.name;
  }
}

// One arrangement of three inline children; flagOn names the child that asks for a new row.
struct RowCase {
  char const* name;
  bool vertical;
  int flagOn; // 0: A, 1: B
  int inlineAlignment; // of the parent, both directions
  Box a, b, c;
};

TEST(CViewAreaTest, InlineRowsAndColumns) {
  // In a single row the widths add up to 120, so it starts at (200 - 120) / 2 = 40; the flag on
  // the first child opens no extra row. For columns the axes swap: widths 30 and 50 start at (200
  // - 80) / 2 = 60. Within its row a child is centred across whatever the alignment: C, 16 high in
  // a row of 20, lies 2 lower than B.
  std::vector<RowCase> const cases = {
      // Rows [A] and [B C]: the block of rows is centred across (69 / 2 rounds to 35), each row
      // along by its own length.
      {"rows", false, 1, 0, {85, 35, 30, 11}, {55, 46, 40, 20}, {95, 48, 50, 16}},
      {"one row", false, 0, 0, {40, 45, 30, 11}, {70, 40, 40, 20}, {110, 42, 50, 16}},
      {"columns", true, 1, 0, {60, 45, 30, 11}, {95, 32, 40, 20}, {90, 52, 50, 16}},
      {"rows at the end", false, 1, 1, {170, 69, 30, 11}, {110, 80, 40, 20}, {150, 82, 50, 16}},
      {"rows at the start", false, 1, -1, {0, 0, 30, 11}, {0, 11, 40, 20}, {40, 13, 50, 16}},
  };
  for (RowCase const& c : cases) {
    LayoutTree tree;
    CViewArea* root = addRoot(tree, 200, 100);
    root->setInlineChildsVertical(c.vertical);
    root->setInlineAlignmentX(c.inlineAlignment);
    root->setInlineAlignmentY(c.inlineAlignment);
    CViewArea* a = tree.add(root, CViewArea::PlacementInline, 30, 11);
    CViewArea* b = tree.add(root, CViewArea::PlacementInline, 40, 20);
    CViewArea* cc = tree.add(root, CViewArea::PlacementInline, 50, 16);
    (c.flagOn == 0 ? a : b)->setNewInlineRow(true);
    ASSERT_TRUE(runPass(root));
    EXPECT_BOX(box(a), c.a.x, c.a.y, c.a.w, c.a.h) << c.name;
    EXPECT_BOX(box(b), c.b.x, c.b.y, c.b.w, c.b.h) << c.name;
    EXPECT_BOX(box(cc), c.c.x, c.c.y, c.c.w, c.c.h) << c.name;
  }
}

// A hidden inline child takes no room, but its row break still counts: B starts the second row at
// y = 10. The break asked for by the left strip does not count, so C continues that row at 50 + 30
// = 80.
TEST(CViewAreaTest, RowBreaksComeOnlyFromInlineChildren) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  root->setInlineAlignmentX(-1);
  root->setInlineAlignmentY(-1);
  CViewArea* a = tree.add(root, CViewArea::PlacementInline, 30, 10);
  CViewArea* hidden = tree.add(root, CViewArea::PlacementInline, 30, 10);
  hidden->setNewInlineRow(true);
  hidden->setVisibility(false);
  CViewArea* b = tree.add(root, CViewArea::PlacementInline, 30, 10);
  CViewArea* strip = tree.add(root, CViewArea::PlacementLeft, 50, 10);
  strip->setNewInlineRow(true);
  CViewArea* c = tree.add(root, CViewArea::PlacementInline, 30, 10);
  ASSERT_TRUE(runPass(root));
  ASSERT_EQ(root->InlineRows.getCount(), 2);
  // Inline children listed before the left strip still start right of it.
  EXPECT_BOX(box(a), 50, 0, 30, 10);
  EXPECT_BOX(box(b), 50, 10, 30, 10);
  EXPECT_BOX(box(c), 80, 10, 30, 10);
  // An area without inline children still gets a usable expression, one that pushes the constant
  // 0: an operation followed by the index of its constant. The false result tells the caller that
  // there were no rows.
  qel::CExpressionSystem::CExpression code;
  CViewArea* leaf = tree.add(root);
  EXPECT_FALSE(leaf->calculateInlineRowsSize(code));
  ASSERT_EQ(code.Count, 2);
  EXPECT_EQ(code.Items[0], qel::CExpressionSystem::OpPushConstant);
  EXPECT_EQ(root->getSystem()->getConstant(code.Items[1]), 0.0f);
}

// Overlays ignore the inner borders and, with an outer border set, the alignment: this one lies at
// (3, 4) despite its alignment to the end. The scroller bar may use the height less the corner,
// 100 - 10 = 90, and lies at the far edge, 200 - 10 = 190.
TEST(CViewAreaTest, OverlaysLieOnTheWholeAreaOrItsContent) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100, true);
  root->setInnerBorderLeft(10);
  root->setInnerBorderTop(10);
  root->setScrollerSizeX(10);
  root->setScrollerSizeY(10);
  CViewArea* overlay = tree.add(root, CViewArea::PlacementOverlay, 20, 20);
  overlay->setAlignmentX(1);
  overlay->setOuterBorderLeft(3);
  overlay->setOuterBorderTop(4);
  CViewArea* bar = tree.add(root);
  bar->setPlacement(CViewArea::PlacementScrollerV);
  bar->setSizeXManual(10);
  bar->setSizeYPercent(1);
  CViewArea* corner = tree.add(root);
  corner->setPlacement(CViewArea::PlacementScrollerP);
  corner->setSizeXManual(10);
  corner->setSizeYManual(10);
  ASSERT_TRUE(runPass(root));
  EXPECT_BOX(box(corner), 190, 90, 10, 10);
  EXPECT_BOX(box(overlay), 3, 4, 20, 20);
  EXPECT_BOX(box(bar), 190, 0, 10, 90);
  EXPECT_BOX(slot(bar), 0, 0, 200, 90);
  // Scrolled half way at half the ratio, the overlay lies on the content.
  root->setVirtualRatioX(0.5);
  root->setVirtualOffsetX(0.5);
  // The content starts at -190, as its width is 190 / 0.5 = 380 and half of that is scrolled away.
  // The bar does not scroll along. No pass is needed for either value.
  EXPECT_FLOAT_EQ(value(overlay, CViewArea::VarX), -190 + 3);
  EXPECT_FLOAT_EQ(value(bar, CViewArea::VarX), 190);
}

// The matcher's codes read the target's variables, so it follows without being arranged: the
// target is centred at (100 - 40) / 2 = 30 first and at 20 once it is 60 high.
TEST(CViewAreaTest, MatchingAreasFollowTheirTarget) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* target = tree.add(root, CViewArea::PlacementLeft, 30, 40);
  CViewArea* matcher = tree.add(root);
  matcher->setPlacement(CViewArea::PlacementMatch);
  matcher->setMatchTarget(target);
  ASSERT_TRUE(runPass(root));
  EXPECT_BOX(box(matcher), 0, 30, 30, 40);
  target->setSizeYManual(60);
  EXPECT_FALSE(root->getSystem()->hasRearranges());
  EXPECT_BOX(box(matcher), 0, 20, 30, 60);
  // A target that goes leaves the matcher where it was, pointing at nothing.
  tree.remove(target);
  EXPECT_EQ(matcher->MatchTarget, nullptr);
  ASSERT_TRUE(runPass(root));
}

// CumulativeVisible joins an area's own visibility with that of its ancestors. Showing the panel
// again therefore brings back the children that were visible themselves, but not the one hidden on
// its own. Hidden children also drop out of the parent's child count, by which balanced sizes are
// divided.
TEST(CViewAreaTest, HidingAnAreaHidesItsDescendants) {
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  CViewArea* panel = tree.add(root, CViewArea::PlacementTop, 50, 50);
  CViewArea* shown = tree.add(panel, CViewArea::PlacementTop, 10, 10);
  CViewArea* ownHidden = tree.add(panel, CViewArea::PlacementTop, 10, 10);
  CViewArea* grandchild = tree.add(shown, CViewArea::PlacementTop, 5, 5);
  ownHidden->setVisibility(false);
  ASSERT_TRUE(runPass(root));
  panel->setVisibility(false);
  EXPECT_FALSE(shown->CumulativeVisible);
  EXPECT_FALSE(grandchild->CumulativeVisible);
  EXPECT_GE(root->getSystem()->getRearrangeList()->find(root), 0);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(value(root, CViewArea::VarChildCount), 0.0f);
  panel->setVisibility(true);
  EXPECT_TRUE(shown->CumulativeVisible);
  EXPECT_TRUE(grandchild->CumulativeVisible);
  EXPECT_FALSE(ownHidden->CumulativeVisible);
  ASSERT_TRUE(runPass(root));
  EXPECT_EQ(value(root, CViewArea::VarChildCount), 1.0f);
}

} // namespace

namespace {

TEST(CViewAreaTest, AreasMadeWhenTheSystemIsFullStayInert) {
  qeltest::ConsoleCapture log;
  LayoutTree tree;
  CViewArea* root = addRoot(tree, 200, 100);
  qel::CExpressionSystem* system = root->getSystem();
  // Its address serves as the owner of the filler variables. The local value below hides the
  // helper function of that name, hence the qualified calls further down.
  static int filler = 0;
  float const* value = nullptr;
  // Registers until a negative index says that there is no room left.
  while (system->registerVariable(&filler, value) >= 0) {
  }
  log.lines.clear();
  CViewArea* child = tree.add(root, CViewArea::PlacementInline, 30, 20);
  // One line for each of the 25 variables that found no room.
  EXPECT_EQ(log.lines.size(), 25u);
  EXPECT_FALSE(child->hasVariable(CViewArea::VarX));
  EXPECT_EQ(qeltest::value(child, CViewArea::VarW), 0.0f);
  // The parent's codes read the missing numbers as 0; nothing is refused and the pass ends.
  ASSERT_TRUE(runPass(root));
  for (std::string const& line : log.lines)
    EXPECT_EQ(line.find("Refused"), std::string::npos) << line;
  // The child is 30 wide by its setting, but without a variable to hold that, it adds nothing to
  // the content.
  EXPECT_EQ(qeltest::value(root, CViewArea::VarCompactW), 0.0f);
}

} // namespace
