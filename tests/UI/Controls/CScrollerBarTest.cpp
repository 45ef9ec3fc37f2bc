// The scroller bar over a scrolled view of its own: the thumb and its shortest length, the parent's
// "shown" state, paging and the arrows on the window clock that the test advances (the bar's timer
// ticked by hand), the wheel, snapshots, the enlarged thumb that moves half as far and hides the
// pointer (off-screen desktop records), tablet mode; and its drawing against a plain reference form.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/ControlTestSupport.h"
#include "UI/Controls/KnobTestSupport.h"
#include "UI/PngFile.h"
#include "UI/WindowSharedDataProbe.h"

using knobtest::mouse;
using qel::CAttributeMap;
using qel::CObject;
using qel::CScrollerBar;
using qel::CString;
using qeltest::firstLine;

namespace {

constexpr double kLeft = 76;
constexpr double kRight = 82;

// A vertical (or horizontal) bar of `length` pixels in a holder ("scrolled-view" "^") inside the
// scrolled view "ui.root.area"; its timer ".scroll-timer" runs at `fps`. The holder's view state
// "shown" turns its opacity from 0 to 1 over half a second.
struct ScrollScene {
  explicit ScrollScene(uirig::Attrs const& more = {}, double length = 400.0, double fps = 40.0, bool vertical = true) {
    add("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    add("ui:scroller-bar", &CScrollerBar::create, &CScrollerBar::registerHandlers);
    CObject* ui = s.rig.ui;
    root = s.rig.build<qel::CView>(ui, "ui:view", "root", {{"is-root-view", "1"}, {"window", "ui.window"}});
    area = s.rig.build<qel::CView>(root, "ui:view", "area", {{"is-scrollable", "1"}});
    holder = s.rig.build<qel::CView>(area, "ui:view", "holder",
                                     {{"scrolled-view", "^"}, {"has-view-states", "1"}, {"opacity", "0"}});
    s.rig.build<CObject>(holder, "ui:view-state", "shown",
                         {{"state-name", "shown"}, {"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "0.5"}});
    uirig::Attrs attrs = {{"is-vertical", vertical ? "true" : "false"},
                          {"scroll-fast-fps", "8"},
                          {"scroll-frame-size", "0.9"},
                          {"scroll-hold-time", "0.2"},
                          {"scroll-screens-per-second", "4"},
                          {"scroll-step-size", "0.1"},
                          {"scroll-timer", ".scroll-timer"}};
    attrs.insert(attrs.end(), more.begin(), more.end());
    bar = s.rig.build<CScrollerBar>(holder, "ui:scroller-bar", "bar", attrs);
    timer = s.rig.build<qel::CUpdateTimer>(bar, "ui:update-timer", "scroll-timer", {{"fps", std::to_string(fps)}});
    Scene::place(root, qel::CRectangle{0, 0, 300, 400});
    Scene::place(area, qel::CRectangle{0, 0, 300, 400});
    if (bar)
      Scene::place(bar, vertical ? qel::CRectangle{0, 0, 22, length} : qel::CRectangle{0, 0, length, 22});
  }
  using Scene = knobtest::Scene;

  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    if (CObject::Creators.find(CString(tag)) != CObject::Creators.end())
      return;
    s.creators.add(tag, create, registration);
  }
  // The scrolled view's scroll set along y, announced to its scrollers as a layout pass does.
  void scrollSet(double offset, double ratio, char const* axis = "y") {
    std::string const o = std::string("offset-") + axis, r = std::string("ratio-") + axis;
    ASSERT_EQ(firstLine(area->setAttributePlain<double>(CString(o.c_str()), offset, true)), "");
    ASSERT_EQ(firstLine(area->setAttributePlain<double>(CString(r.c_str()), ratio, true)), "");
    ASSERT_EQ(firstLine(area->redrawScrollers()), "");
  }
  double viewOffset(char const* name = "offset-y") { return area->getDoubleAttribute(CString(name)); }
  // The window clock at t seconds, then one tick of the bar's timer.
  void tickAt(double t) {
    qel::CWindowSharedDataProbe::setTime(s.windows, t);
    ASSERT_EQ(firstLine(timer->tick()), "");
  }
  long press(double y, std::vector<std::pair<char const*, double>> more = {}) {
    more.push_back({"button", kLeft});
    CAttributeMap p = mouse(5, y, more);
    return bar->runEvent(CString("mouse-press"), p);
  }
  long move(double y, std::vector<std::pair<char const*, double>> more = {}) {
    CAttributeMap p = mouse(5, y, more);
    return bar->runEvent(CString("mouse-move"), p);
  }
  long release(double y) {
    CAttributeMap p = mouse(5, y);
    return bar->runEvent(CString("mouse-release"), p);
  }

  knobtest::Scene s;
  qel::CView* root = nullptr;
  qel::CView* area = nullptr;
  qel::CView* holder = nullptr;
  CScrollerBar* bar = nullptr;
  qel::CUpdateTimer* timer = nullptr;
};

} // namespace

TEST(ScrollerBar, TheThumbCoversTheVisiblePartAndIsNeverShorterThan40Pixels) {
  struct Case {
    double length, offset, ratio;
    double thumbTop, thumbPixels; // the thumb body's rectangle
    double stripeTop, stripePixels; // the inverted real range
  };
  Case const cases[] = {
      {400, 0.0, 1.0, 0, 400, 0, 400},      // everything visible: the whole track
      {400, 0.5, 0.05, 185, 40, 200, 20},   // 20 pixels of range inside a 40-pixel thumb
      {400, 0.25, 0.5, 100, 200, 100, 200}, // long enough: the thumb is the range
      {400, 0.95, 0.05, 360, 40, 380, 20},  // at the end the thumb stays inside the track
      {30, 0.2, 0.1, 0, 30, 6, 3},          // a bar of 30 pixels: the thumb fills it
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.length);
    SCOPED_TRACE(c.offset);
    ScrollScene t(uirig::Attrs{{"is-show-real-range", "true"}}, c.length);
    ASSERT_NE(t.bar, nullptr);
    t.scrollSet(c.offset, c.ratio);
    EXPECT_DOUBLE_EQ(t.bar->getOffset(), c.offset);
    EXPECT_DOUBLE_EQ(t.bar->getRatio(), c.ratio);
    qel::CRectangle const& body = t.bar->getPartRect(CScrollerBar::PartThumb);
    EXPECT_NEAR(body.y, c.thumbTop, 1e-9);
    EXPECT_NEAR(body.height, c.thumbPixels, 1e-9);
    EXPECT_EQ(body.width, 22);
    qel::CRectangleShort const& stripe = t.bar->clipRegions[t.bar->realRangeRegion].requestedRect;
    EXPECT_EQ(stripe.y, int(c.stripeTop));
    EXPECT_EQ(stripe.height, int(c.stripePixels));
    EXPECT_EQ(stripe.x, 9) << "0.4 of the bar's thickness, rounded";
  }
}

TEST(ScrollerBar, TheParentIsShownOnlyWhileThereIsSomethingToScroll) {
  {
  ScrollScene t;
  ASSERT_NE(t.bar, nullptr);
  EXPECT_FALSE(t.holder->isStateActive(CString("shown")));
  // In the first second after init the state switches at once.
  qel::CWindowSharedDataProbe::setTime(t.s.windows, 0.5);
  t.scrollSet(0.0, 0.5);
  EXPECT_TRUE(t.holder->isStateActive(CString("shown")));
  EXPECT_DOUBLE_EQ(t.holder->opacity, 1.0);
  t.scrollSet(0.0, 1.0);
  EXPECT_FALSE(t.holder->isStateActive(CString("shown")));
  EXPECT_DOUBLE_EQ(t.holder->opacity, 0.0);
  EXPECT_DOUBLE_EQ(t.bar->getThumbLength(), 1.0);
  // Later it is animated: nothing has moved yet at the moment of the change.
  qel::CWindowSharedDataProbe::setTime(t.s.windows, 3.0);
  t.scrollSet(0.0, 0.5);
  EXPECT_TRUE(t.holder->isStateActive(CString("shown")));
  EXPECT_DOUBLE_EQ(t.holder->opacity, 0.0);
  }

  // A resizeable bar keeps its parent shown whatever the ratio.
  ScrollScene r(uirig::Attrs{{"is-resizeable", "true"}});
  ASSERT_NE(r.bar, nullptr);
  EXPECT_TRUE(r.holder->isStateActive(CString("shown")));
  r.scrollSet(0.0, 1.0);
  EXPECT_TRUE(r.holder->isStateActive(CString("shown")));
}

TEST(ScrollerBar, OffsetsStayInRangeAndUnknownAnchorsKeepTheMiddle) {
  ScrollScene t;
  ASSERT_NE(t.bar, nullptr);
  t.scrollSet(0.0, 1.0);
  ASSERT_EQ(firstLine(t.bar->setScrollOffset(0.3, true, true)), "");
  EXPECT_EQ(t.bar->getOffset(), 0.0) << "R = 1: nothing to scroll";
  t.scrollSet(0.2, 0.5);
  ASSERT_EQ(firstLine(t.bar->setScrollOffset(0.9, true, true)), "");
  EXPECT_DOUBLE_EQ(t.bar->getOffset(), 0.5);
  EXPECT_DOUBLE_EQ(t.viewOffset(), 0.5) << "applied to the scrolled view";
  ASSERT_EQ(firstLine(t.bar->setScrollOffset(-2.0, true, true)), "");
  EXPECT_EQ(t.bar->getOffset(), 0.0);

  for (int anchor : {0, 2, -7}) {
    SCOPED_TRACE(anchor);
    t.scrollSet(0.4, 0.2);
    ASSERT_EQ(firstLine(t.bar->setScrollRatio(0.1, anchor, true)), "");
    EXPECT_DOUBLE_EQ(t.bar->getRatio(), 0.1);
    EXPECT_DOUBLE_EQ(t.bar->getOffset(), 0.45) << "the middle stays";
    EXPECT_DOUBLE_EQ(t.area->getDoubleAttribute(CString("ratio-y")), 0.1);
  }
  // The two grips keep the other end.
  t.scrollSet(0.4, 0.2);
  ASSERT_EQ(firstLine(t.bar->setScrollRatio(0.3, -1, true)), "");
  EXPECT_DOUBLE_EQ(t.bar->getOffset(), 0.4);
  EXPECT_DOUBLE_EQ(t.bar->getRatio(), 0.3);
  t.scrollSet(0.4, 0.2);
  ASSERT_EQ(firstLine(t.bar->setScrollRatio(0.3, 1, true)), "");
  EXPECT_DOUBLE_EQ(t.bar->getOffset(), 0.3);
  EXPECT_DOUBLE_EQ(t.bar->getRatio(), 0.3);
}

TEST(ScrollerBar, ATrackPressPagesTowardsThePointerUntilItIsCovered) {
  ScrollScene t;
  ASSERT_NE(t.bar, nullptr);
  qel::CWindowSharedDataProbe::setTime(t.s.windows, 5.0);
  t.scrollSet(0.0, 0.1);
  // The pointer at 0.75 of the track, after the thumb: one page (0.9 x R) at once.
  ASSERT_EQ(firstLine(t.press(300)), "");
  EXPECT_TRUE(t.bar->isScrolling());
  EXPECT_NEAR(t.bar->getOffset(), 0.09, 1e-12);
  EXPECT_NEAR(t.viewOffset(), 0.09, 1e-12);
  // Ticks every millisecond: the first repeat after the hold time, then eight a second.
  std::vector<double> times;
  double last = t.bar->getOffset();
  for (int ms = 1; ms <= 2000; ++ms) {
    t.tickAt(5.0 + ms * 0.001);
    if (t.bar->getOffset() != last) {
      times.push_back(ms * 0.001);
      last = t.bar->getOffset();
    }
  }
  ASSERT_EQ(times.size(), 7u) << "0.09 ... 0.72: the visible part then covers 0.75";
  // Ticks that fall on the very moment may go either way: a millisecond of slack.
  EXPECT_GT(times[0], 0.2);
  EXPECT_LT(times[0], 0.2021);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GT(times[i] - times[i - 1], 0.1249) << i;
    EXPECT_LT(times[i] - times[i - 1], 0.1271) << i;
  }
  EXPECT_NEAR(t.bar->getOffset(), 0.72, 1e-9);
  ASSERT_EQ(firstLine(t.release(300)), "");
  EXPECT_FALSE(t.bar->isScrolling());

  // Before the thumb it pages back; a release stops the repeats.
  ASSERT_EQ(firstLine(t.press(20)), "");
  EXPECT_NEAR(t.bar->getOffset(), 0.63, 1e-9);
  ASSERT_EQ(firstLine(t.release(20)), "");
  t.tickAt(10.0);
  EXPECT_NEAR(t.bar->getOffset(), 0.63, 1e-9);
}

TEST(ScrollerBar, ArrowsMoveFourRatiosPerSecondWhateverTheTimerRate) {
  for (double fps : {20.0, 50.0}) {
    SCOPED_TRACE(fps);
    ScrollScene t({}, 400.0, fps);
    ASSERT_NE(t.bar, nullptr);
    t.scrollSet(0.0, 0.05);
    CAttributeMap start;
    start[CString("delta")] = 1;
    ASSERT_EQ(firstLine(t.bar->runEvent(CString("scroll-start"), start)), "");
    EXPECT_NEAR(t.bar->getOffset(), 0.005, 1e-12) << "the first step: 0.1 x R";
    // One second after the hold time: four ratios more.
    for (int k = 1; k <= int(std::lround(1.2 * fps)); ++k)
      t.tickAt(k / fps);
    EXPECT_NEAR(t.bar->getOffset(), 0.005 + 4 * 0.05, 1e-9);
    ASSERT_EQ(firstLine(t.bar->runEvent(CString("scroll-stop"))), "");
    double const stopped = t.bar->getOffset();
    t.tickAt(5.0);
    EXPECT_EQ(t.bar->getOffset(), stopped);
    // Backwards; the target -1 of the arrows never stops them before the start.
    start[CString("delta")] = -1;
    ASSERT_EQ(firstLine(t.bar->runEvent(CString("scroll-start"), start)), "");
    for (int k = 1; k <= int(3 * fps); ++k)
      t.tickAt(5.0 + k / fps);
    EXPECT_EQ(t.bar->getOffset(), 0.0);
  }
}

TEST(ScrollerBar, WheelStepsATenthAndDoubleClicksSwapSnapshots) {
  ScrollScene t(uirig::Attrs{{"is-snapshots-enabled", "true"}});
  ASSERT_NE(t.bar, nullptr);
  t.scrollSet(0.5, 0.05);
  CAttributeMap wheel = mouse(5, 5);
  wheel[CString("delta")] = 1;
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-wheel"), wheel)), "");
  EXPECT_NEAR(t.bar->getOffset(), 0.4, 1e-12) << "a tenth of the whole content, not of the ratio";
  EXPECT_NEAR(t.viewOffset(), 0.4, 1e-12);

  ASSERT_EQ(firstLine(t.press(5, {{"is-double-click", 1}})), "");
  EXPECT_EQ(t.viewOffset(), 0.0) << "the first swap goes to the whole content";
  EXPECT_EQ(t.area->getDoubleAttribute(CString("ratio-y")), 1.0);
  EXPECT_EQ(t.bar->getRatio(), 1.0);
  ASSERT_EQ(firstLine(t.release(5)), "");
  ASSERT_EQ(firstLine(t.press(5, {{"is-double-click", 1}})), "");
  EXPECT_NEAR(t.viewOffset(), 0.4, 1e-12) << "and back";
  EXPECT_NEAR(t.bar->getRatio(), 0.05, 1e-12);
  EXPECT_EQ(t.bar->getDragPart(), CScrollerBar::PartNone);
}

TEST(ScrollerBar, AnEnlargedThumbMovesHalfAsFarAndHidesThePointerExceptInTabletMode) {
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet);
    ScrollScene t;
    ASSERT_NE(t.bar, nullptr);
    t.s.settings->tabletMode = tablet;
    t.scrollSet(0.5, 0.05);
    EXPECT_DOUBLE_EQ(t.bar->getThumbStart(), 0.4625);
    t.s.pointer(100, 210);
    ASSERT_EQ(firstLine(t.press(210)), "");
    EXPECT_EQ(t.bar->getDragPart(), CScrollerBar::PartThumb);
    EXPECT_FALSE(t.bar->isScrolling());
    // 8 pixels down: the content moves 0.02, the thumb 0.01.
    t.s.pointer(100, 218);
    ASSERT_EQ(firstLine(t.move(218, {{"button", kLeft}})), "");
    EXPECT_NEAR(t.bar->getOffset(), 0.52, 1e-12);
    EXPECT_NEAR(t.viewOffset(), 0.52, 1e-12);
    EXPECT_NEAR(t.bar->getThumbStart(), 0.4725, 1e-12);
    // Past the bar's end the pointer goes back to where the drag began.
    t.s.pointer(100, 430);
    ASSERT_EQ(firstLine(t.move(430, {{"button", kLeft}})), "");
    EXPECT_NEAR(t.bar->getOffset(), 0.95, 1e-12) << "the track ends there";
    ASSERT_EQ(firstLine(t.release(430)), "");
    EXPECT_EQ(t.bar->getDragPart(), CScrollerBar::PartNone);
    EXPECT_FALSE(t.s.desktop.isPointerHidden());
    if (tablet) {
      EXPECT_EQ(t.s.desktop.getHideCount(), 0);
      EXPECT_TRUE(t.s.desktop.getWarps().empty());
    } else {
      EXPECT_EQ(t.s.desktop.getHideCount(), 1);
      EXPECT_EQ(t.s.desktop.getShowCount(), 1);
      ASSERT_EQ(t.s.desktop.getWarps().size(), 2u);
      EXPECT_EQ(t.s.desktop.getWarps()[0].y, 210) << "back to the origin";
      qel::CRectangle const& body = t.bar->getPartRect(CScrollerBar::PartThumb);
      EXPECT_EQ(t.s.desktop.getWarps()[1].y, body.y + body.height / 2) << "the centre of the thumb at release";
    }
  }
  // A thumb that is the range follows the pointer one to one and keeps the pointer.
  ScrollScene t;
  t.scrollSet(0.25, 0.5);
  t.s.pointer(100, 200);
  ASSERT_EQ(firstLine(t.press(200)), "");
  t.s.pointer(100, 240);
  ASSERT_EQ(firstLine(t.move(240, {{"button", kLeft}})), "");
  EXPECT_NEAR(t.bar->getOffset(), 0.35, 1e-12);
  EXPECT_NEAR(t.bar->getThumbStart(), 0.35, 1e-12);
  // A release over another view cancels: the drag ends all the same.
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-cancel"))), "");
  EXPECT_EQ(t.bar->getDragPart(), CScrollerBar::PartNone);
  EXPECT_EQ(t.s.desktop.getHideCount(), 0);
}

TEST(ScrollerBar, ResizeableBarsChangeTheRatioByGripRightDragAndWheel) {
  ScrollScene t(uirig::Attrs{{"is-resizeable", "true"}}, 400.0, 40.0, false);
  ASSERT_NE(t.bar, nullptr);
  t.scrollSet(0.25, 0.5, "x");
  // A right-button drag to the right on a horizontal bar widens the range around its middle.
  t.s.pointer(200, 100);
  CAttributeMap press = mouse(200, 5, {{"button", kRight}});
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-press-r"), press)), "");
  t.s.pointer(240, 100);
  CAttributeMap moved = mouse(240, 5, {{"button", kRight}});
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-move"), moved)), "");
  EXPECT_NEAR(t.bar->getRatio(), 0.6, 1e-12);
  EXPECT_NEAR(t.bar->getOffset(), 0.2, 1e-12);
  EXPECT_NEAR(t.area->getDoubleAttribute(CString("ratio-x")), 0.6, 1e-12);
  CAttributeMap up = mouse(240, 5);
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-release-r"), up)), "");
  // The wheel and "change-ratio-by" zoom.
  CAttributeMap wheel = mouse(5, 5);
  wheel[CString("delta")] = -1;
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("mouse-wheel"), wheel)), "");
  EXPECT_NEAR(t.bar->getRatio(), 0.5, 1e-12);
  CAttributeMap by;
  by[CString("delta")] = 0.25;
  ASSERT_EQ(firstLine(t.bar->runEvent(CString("change-ratio-by"), by)), "");
  EXPECT_NEAR(t.bar->getRatio(), 0.75, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST(ScrollerBar, DrawsTheThumbPiecesAndTheInvertedRange) {
  qeltest::ControlRig kit;
  kit.rig.add("ui:scroller-bar", &CScrollerBar::create, &CScrollerBar::registerHandlers);
  kit.palette.colors["ScrollerBar"] = qeltest::solidColor(200, 0, 0);
  kit.palette.colors["ScrollerBarEdge"] = qeltest::solidColor(0, 200, 0);
  kit.palette.colors["ScrollerBar_Hilite"] = qeltest::solidColor(0, 0, 200);
  kit.palette.colors["ScrollerBarEdge_Hilite"] = qeltest::solidColor(0, 0, 200);
  // Middle: one row whose outer columns are the edge (slot 1); caps: 4 rows of body only.
  std::vector<int> edgeColumns(12, 0);
  edgeColumns[0] = edgeColumns[11] = 255;
  std::string const set = kit.imageSet("scroller", {{{12, 1, 0}, {12, 1, 1, 255, 255, edgeColumns}},
                                                    {{12, 4, 0}}, {{12, 4, 0}}, {{12, 6, 0}}, {{12, 6, 0}}},
                                       {{"VBar", qel::CRange{0, 4}}});
  qel::CView* root = kit.window(40, 200);
  ASSERT_NE(root, nullptr);
  auto* area = kit.control<qel::CView>(root, "ui:view", "area", {{"is-scrollable", "1"}});
  ASSERT_NE(area, nullptr);
  qeltest::ControlRig::place(area, qel::CRectangle{0, 0, 40, 200});
  auto* holder = kit.control<qel::CView>(area, "ui:view", "holder", {{"scrolled-view", "^"}});
  auto* bar = kit.control<CScrollerBar>(holder, "ui:scroller-bar", "bar",
                                        {{"is-vertical", "true"}, {"is-show-real-range", "true"},
                                         {"image-set", set.c_str()}, {"image-set-range", "VBar"},
                                         {"color", "ScrollerBar"}});
  ASSERT_NE(bar, nullptr);
  qeltest::ControlRig::place(holder, qel::CRectangle{10, 0, 12, 200});
  qeltest::ControlRig::place(bar, qel::CRectangle{10, 0, 12, 200});
  ASSERT_EQ(firstLine(area->setAttributePlain<double>(CString("ratio-y"), 0.1, true)), "");
  ASSERT_EQ(firstLine(area->setAttributePlain<double>(CString("offset-y"), 0.5, true)), "");
  ASSERT_EQ(firstLine(bar->updateScroller()), "");
  // R = 0.1 of 200 pixels is 20: the range is 20 pixels from 100, inside a thumb of 40 pixels from
  // 85 (coming from the middle, the thumb moved half as far as the offset).
  ASSERT_DOUBLE_EQ(bar->getThumbStart(), 0.425);

  // The plain form: body colour over the thumb, edge colour on its outer columns between the
  // caps, the stripe of 0.4 .. 0.6 of the width inverted over the real range; hovered, the thumb
  // takes its "Hilite" colours.
  auto expected = [&](int x, int y, int body) -> std::vector<int> {
    int const col = x - 10;
    if (col < 0 || col >= 12 || y < 85 || y >= 125)
      return {0, 0, 0};
    std::vector<int> c = {body == 0 ? 200 : 0, 0, body == 0 ? 0 : 200};
    bool const middle = y >= 89 && y < 121;
    if (middle && (col == 0 || col == 11))
      c = {0, body == 0 ? 200 : 0, body == 0 ? 0 : 200};
    // The view's inversion XORs red and green with 0xFF and blue with 0x40.
    if (y >= 100 && y < 120 && col >= 5 && col < 7) // 0.4 x 12 = 4.8 -> 5, 0.2 x 12 = 2.4 -> 2
      c = {c[0] ^ 0xFF, c[1] ^ 0xFF, c[2] ^ 0x40};
    return c;
  };
  for (int hover : {-1, 0}) {
    SCOPED_TRACE(hover);
    bar->hoverPart = hover;
    auto out = kit.render({root, bar}, 40, 200);
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 40; ++x) {
        std::vector<int> const want = expected(x, y, hover == 0 ? 1 : 0);
        uint8_t const* p = qeltest::px(*out, x, y);
        if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2])
          if (++wrong < 5)
            ADD_FAILURE() << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
      }
    EXPECT_EQ(wrong, 0);
    qeltest::savePng(*out, hover == 0 ? "scroller-bar-hover" : "scroller-bar", 4);
  }
}
