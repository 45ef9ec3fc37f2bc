/*
 * Builds views from attribute texts and checks what comes of them: borders, opacity, stacking
 * order, placement, size modes, visibility and redraw requests. The fixture gives each test its
 * own rig and root view; a test adds views below that root, changes them through set(), and reads
 * the outcome from the view or from its CViewArea. set() hands back zero on success or an error
 * whose lines carry the message and the view's name. Problems that do not fail a call land in the
 * rig's console lines, which tests clear before comparing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "ViewTestSupport.h"

using qel::CString;
using qel::CViewArea;
using qeltest::Attrs;
using qeltest::TestView;

namespace {

// Ends each error line with a newline, so a caller can cut the message off at the first '\n' and
// search the whole text for the view's name.
std::string joined(long err) {
  std::string out;
  for (auto const& line : qeltest::allLines(err))
    out += line + "\n";
  return out;
}

class Placement : public ::testing::Test {
protected:
  void SetUp() override {
    root = rig.rootView();
    // A fatal failure here makes gtest skip the test body, so the tests use root without checking
    // it again.
    ASSERT_NE(root, nullptr) << rig.lastError;
  }
  // The scale is global and outlives the fixture. Resetting it here also covers a test that stops
  // early at an ASSERT.
  void TearDown() override { qel::LocalSettings.uiScale = 1.0; }
  long set(qel::CObject* v, char const* name, char const* value) {
    return v->setAttribute(CString(name), CString(value), true);
  }
  float var(TestView* v, int variable) { return v->getViewArea()->getValue(variable); }

  qeltest::ViewRig rig;
  TestView* root = nullptr;
};

} // namespace

TEST_F(Placement, BorderSyntaxTable) {
  TestView* v = rig.view(root, "v");
  ASSERT_NE(v, nullptr);
  struct Case {
    char const* text;
    double left, top, right, bottom;
    bool logs;
  };
  // A bare number sets all four sides, letters pick sides, and a star adds to what is already
  // there: "3 *T2" sets every side to 3, then raises the top to 5. Sides not named stay 0. A bad
  // part is logged but keeps what was read before it, as "L5 x" keeps left at 5. "B%s%n" must come
  // back in the message unchanged.
  Case const cases[] = {
      {"5", 5, 5, 5, 5, false},        {"LR4 TB2", 4, 2, 4, 2, false}, {"3 *T2", 3, 5, 3, 3, false},
      {"L6", 6, 0, 0, 0, false},       {"*L2", 2, 0, 0, 0, false},     {"T", 0, 0, 0, 0, false},
      {"L5 x", 5, 0, 0, 0, true},      {"-3", -3, -3, -3, -3, false},  {"+4", 4, 4, 4, 4, false},
      {"", 0, 0, 0, 0, false},         {"l1  r2", 1, 0, 2, 0, false},  {"B%s%n", 0, 0, 0, 0, true},
  };
  for (auto const& c : cases) {
    rig.console.lines.clear();
    // Starting at -1 exposes a side the call leaves unwritten, since the table expects 0 for
    // unnamed sides.
    double l = -1, t = -1, r = -1, b = -1;
    v->convertStringToBorders(CString(c.text), l, t, r, b, true, true);
    EXPECT_EQ(std::vector<double>({l, t, r, b}), std::vector<double>({c.left, c.top, c.right, c.bottom})) << c.text;
    if (c.logs)
      EXPECT_EQ(rig.console.lines, std::vector<std::string>{"Invalid border syntax: '" + std::string(c.text) + "' (2) // main.v"});
    else
      EXPECT_TRUE(rig.console.lines.empty()) << c.text;
  }
}

TEST_F(Placement, ScaleRoundsBordersButNotSpreads) {
  // Set before the view is built, because the border and spread texts are converted during the
  // build.
  qel::LocalSettings.uiScale = 1.25;
  TestView* v = rig.view(root, "v", {{"inner-border", "3"}, {"outer-border", "L3"}, {"spread", "3"}, {"width", "100"}});
  ASSERT_NE(v, nullptr) << rig.lastError;
  // 3 * 1.25 is 3.75: borders round it to 4, while the spreads below keep the fraction. "L3" names
  // only the left side, so the outer right stays 0.
  EXPECT_EQ(var(v, CViewArea::VarInnerLeft), 4.0f);
  EXPECT_EQ(var(v, CViewArea::VarInnerBottom), 4.0f);
  EXPECT_EQ(var(v, CViewArea::VarOuterLeft), 4.0f);
  EXPECT_EQ(var(v, CViewArea::VarOuterRight), 0.0f);
  EXPECT_EQ(v->getViewArea()->SpreadLeft, 3.75f);
  EXPECT_EQ(v->getViewArea()->SpreadBottom, 3.75f);
}

TEST_F(Placement, OpacityTextsAndTheProductDownTheTree) {
  TestView* v = rig.view(root, "v");
  TestView* child = rig.view(v, "child");
  ASSERT_NE(child, nullptr);
  struct Case {
    char const* attr;
    char const* text;
    double own;
  };
  // Values are clamped to 0..1, so "150%" gives 1 and "-2" gives 0. Unreadable text falls to 0 for
  // opacity but to 1 for draw-opacity. The child has no opacity of its own, so its cumulative
  // value must equal the parent's as soon as the attribute is set, with no frame in between.
  Case const cases[] = {{"opacity", "50%", 0.5}, {"opacity", "150%", 1.0},    {"opacity", "abc", 0.0},
                        {"opacity", "-2", 0.0},  {"opacity", "0.25", 0.25},   {"opacity", "%", 0.0},
                        {"draw-opacity", "abc", 1.0}, {"draw-opacity", "0.4", 0.4}, {"draw-opacity", "7", 1.0}};
  for (auto const& c : cases) {
    ASSERT_EQ(set(v, c.attr, c.text), 0);
    bool const isDraw = std::string(c.attr) == "draw-opacity";
    EXPECT_DOUBLE_EQ(isDraw ? v->drawOpacity : v->opacity, c.own) << c.attr << " " << c.text;
    EXPECT_DOUBLE_EQ(isDraw ? child->cumulativeDrawOpacity : child->cumulativeOpacity, c.own) << c.text;
  }
  // The same value again asks for no redraw.
  ASSERT_EQ(set(v, "opacity", "0.5"), 0);
  // 9 is only a marker: a redraw request would reset it to 0. "0.5" and "50%" differ as text, so
  // the comparison must be made on the parsed number.
  v->lastPreparedFrame = 9;
  ASSERT_EQ(set(v, "opacity", "50%"), 0);
  EXPECT_EQ(v->lastPreparedFrame, 9);
}

TEST_F(Placement, ZIndexOrderTargetsAndParentBases) {
  TestView* a = rig.view(root, "a");
  ASSERT_NE(a, nullptr);
  // The sum is the parent's base, 1000 for a static view, its 1-based place among its siblings,
  // and 100000 times that place for views directly under the root. Deeper views lack the last
  // part, and dynamic ones use 1500 instead of 1000.
  EXPECT_EQ(a->zIndex, 0 + 1000 + 1 + 100000);
  TestView* aChild = rig.view(a, "child");
  EXPECT_EQ(aChild->zIndex, a->zIndex + 1000 + 1);
  TestView* dyn = rig.view(a, "dyn", {{"is-dynamic", "true"}});
  EXPECT_TRUE(dyn->isDynamic);
  EXPECT_EQ(dyn->zIndex, a->zIndex + 1500 + 2);
  TestView* b = rig.view(root, "b", {{"z-index", "5 ^.a"}});
  // With a target the offset counts from the target's z-index alone, 101001 + 5, and b's own place
  // among its siblings plays no part.
  EXPECT_EQ(b->zIndex, a->zIndex + 5);
  rig.console.lines.clear();
  TestView* c = rig.view(root, "c", {{"z-index", "5 ^.nothing"}});
  // A missing target is logged, not fatal. The 5 is dropped too, leaving the default of a third
  // child, 301003.
  EXPECT_EQ(c->zIndex, 0 + 1000 + 3 + 300000);
  EXPECT_EQ(rig.console.lines, std::vector<std::string>{"Z-index target not found: ^.nothing // main.c"});
  TestView* d = rig.view(root, "d", {{"z-index", "-7"}});
  EXPECT_EQ(d->zIndex, 1000 + 4 + 400000 - 7);
  TestView* based = rig.view(root, "based", {{"z-index-static-childs", "50"}, {"z-index-dynamic-childs", "90"}});
  // The given 50 replaces the parent's own z-index as the base for its static children.
  EXPECT_EQ(rig.view(based, "s")->zIndex, 50 + 1000 + 1);
  TestView* forced = rig.view(dyn, "forced", {{"is-force-non-dynamic", "1"}});
  EXPECT_FALSE(forced->isDynamic);
  EXPECT_TRUE(rig.view(dyn, "inherits")->isDynamic);
}

TEST_F(Placement, WordsThatAreNotWordsFailWithTheirMessageAndTheViewsName) {
  TestView* v = rig.view(root, "v");
  ASSERT_NE(v, nullptr);
  struct Case {
    char const* attr;
    char const* text;
    char const* message;
  };
  // Matching is by axis and case: "left" is refused for a vertical alignment, and "Inline" is
  // refused although "inline" is a valid placement.
  Case const cases[] = {
      {"alignment-h", "middle", "Invalid alignment-h 'middle'."},
      {"alignment-v", "left", "Invalid alignment-v 'left'."},
      {"inline-alignment-h", "top", "Invalid inline-alignment-h 'top'."},
      {"inline-alignment-v", "%s%s", "Invalid inline-alignment-v '%s%s'."},
      {"placement", "Inline", "Invalid placement 'Inline'."},
  };
  for (auto const& c : cases) {
    long err = set(v, c.attr, c.text);
    std::string lines = joined(err);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), c.message);
    EXPECT_NE(lines.find("main.v"), std::string::npos) << lines;
  }
  // The path is stored without being looked up. It is resolved only when placement becomes
  // "match", so the error comes from that second call.
  ASSERT_EQ(set(v, "placement-match", "^.nothing"), 0);
  EXPECT_EQ(qeltest::firstLine(set(v, "placement", "match")), "Invalid match '^.nothing'.");
  TestView* target = rig.view(root, "target");
  ASSERT_EQ(set(v, "placement-match", "^.target"), 0);
  ASSERT_EQ(set(v, "placement", "match"), 0);
  EXPECT_EQ(v->getViewArea()->MatchTarget, target->getViewArea());
  EXPECT_EQ(v->getPlacement(), CViewArea::PlacementMatch);
  // A matched view ignores its size rule; a root view ignores placement.
  ASSERT_EQ(set(v, "width", "40"), 0);
  EXPECT_EQ(v->getViewArea()->SizeModeX, CViewArea::SizeNone);
  ASSERT_EQ(set(root, "placement", "nonsense"), 0);
  EXPECT_EQ(rig.build(root, "test:view", "bad", {{"placement", "top"}, {"alignment-h", "x"}}), "Invalid alignment-h 'x'.");
}

TEST_F(Placement, SizeRules) {
  TestView* v = rig.view(root, "v", {{"placement", "inline"}});
  ASSERT_NE(v, nullptr);
  CViewArea* area = v->getViewArea();
  ASSERT_EQ(set(v, "width", "full"), 0);
  EXPECT_EQ(area->SizeModeX, CViewArea::SizePercent);
  ASSERT_EQ(set(v, "width", "abc"), 0);
  EXPECT_EQ(area->SizeModeX, CViewArea::SizeManual);
  // Unreadable text is no error: the view gets a manual width of 0.
  EXPECT_EQ(var(v, CViewArea::VarW), 0.0f);
  ASSERT_EQ(set(v, "width", "compact"), 0);
  EXPECT_EQ(area->SizeModeX, CViewArea::SizeCompact);
  ASSERT_EQ(set(v, "height", "full-compact"), 0);
  // A full-compact height cannot stay inline. The view moves to left placement, and the attribute
  // text follows, so both readings agree.
  EXPECT_EQ(v->getPlacement(), CViewArea::PlacementLeft);
  EXPECT_EQ(qeltest::text(v->getStringAttribute(CString("placement"))), "left");
  EXPECT_EQ(area->SizeModeY, CViewArea::SizeFullCompact);
  EXPECT_DOUBLE_EQ(TestView::convertStringToPercents(CString("50%")), 0.5);
  EXPECT_DOUBLE_EQ(TestView::convertStringToPercents(CString("x%")), 0.0);
  // Without the percent sign the text is no percentage and gives 0, not 0.5.
  EXPECT_DOUBLE_EQ(TestView::convertStringToPercents(CString("50")), 0.0);
}

TEST_F(Placement, HidingOnceVisibleAsTheOppositeAndDisabledAncestors) {
  TestView* v = rig.view(root, "v");
  TestView* child = rig.view(v, "child");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(set(v, "is-hidden", "true"), 0);
  ASSERT_EQ(set(v, "is-hidden", "true"), 0);
  // Only a real change counts, so the repeated hide adds nothing. The two is-visible calls below
  // bring the count to 3.
  EXPECT_EQ(v->visibilityUpdates, 1);
  EXPECT_FALSE(v->getViewArea()->Visible);
  ASSERT_EQ(set(v, "is-visible", "true"), 0);
  EXPECT_TRUE(v->getViewArea()->Visible);
  ASSERT_EQ(set(v, "is-visible", "false"), 0);
  EXPECT_FALSE(v->getViewArea()->Visible);
  EXPECT_EQ(v->visibilityUpdates, 3);
  ASSERT_EQ(set(v, "is-weak-hide", "1"), 0);
  ASSERT_EQ(set(v, "is-hidden", "0"), 0);
  // With is-weak-hide set, clearing is-hidden on the hidden view makes no further visibility
  // update.
  EXPECT_EQ(v->visibilityUpdates, 3);

  ASSERT_EQ(set(v, "is-disabled", "true"), 0);
  EXPECT_TRUE(child->getIsDisabled());
  // The child's own flag stays false; getIsDisabled() takes the ancestors into account. The child
  // must still redraw, since its look depends on them.
  EXPECT_FALSE(child->isDisabled);
  EXPECT_TRUE(child->isRedrawAll);
  ASSERT_EQ(set(v, "is-disabled", "false"), 0);
  EXPECT_FALSE(child->getIsDisabled());
}

TEST_F(Placement, BuildFailsWithoutAParentView) {
  qel::CObject* plain = qeltest::addPlain(root, "plain");
  EXPECT_EQ(rig.build(plain, "test:view", "orphan", {}), "Unable to locate parent view.");
}

TEST_F(Placement, RedrawRequestsGoToTheWindowInWindowCoordinates) {
  TestView* v = rig.view(root, "v");
  v->getViewArea()->TotalRect = qel::CRectangle{100, 50, 20, 20};
  // Cleared so that the true at the end can only come from the requests made here.
  v->isRedrawAll = false;
  v->lastPreparedFrame = 4;
  v->redrawArea(qel::CRectangle{1, 2, 3, 4});
  v->redrawArea(qel::CRectangle{1, 2, 0.000001, 4});
  // The sliver 0.000001 wide is dropped as empty. The other rectangle is shifted by the view's
  // corner, (100 + 1, 50 + 2).
  ASSERT_EQ(v->redrawRects.getCount(), 1);
  EXPECT_EQ(v->redrawRects[0], (qel::CRectangle{101, 52, 3, 4}));
  EXPECT_EQ(v->lastPreparedFrame, 0);
  auto const* list = v->getViewArea()->getSystem()->getRedrawList();
  ASSERT_NE(list, nullptr);
  EXPECT_GE(list->find(v->getViewArea()), 0);
  for (int i = 0; i < 100; ++i)
    v->redrawArea(qel::CRectangle{double(i), 0, 1, 1});
  // The list is bounded: past its limit the view gives up single rectangles and asks for a full
  // redraw.
  EXPECT_LE(v->redrawRects.getCount(), 32);
  EXPECT_TRUE(v->isRedrawAll);
}
