// The control surface's model: layers and their points, the exchange with real UI parameters
// bridged to the audio side in this process (values, undo steps and their names are read back from
// it), point editing, hit tests and the selection, and the read-outs. No drawing: the drawing
// records that hit tests read are filled by the tests, as the drawing would fill them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/CControlSurfaceSelection.h"
#include "UI/Controls/CControlSurfaceVisual.h"
#include "UI/UIParamRig.h"


#include "ControlSurfaceRig.h"

using namespace csrig;

// --- structure and layers

TEST(ControlSurface, PointIndicesSlotsAndLabels) {
  Scene scene;
  CControlSurface* s = scene.surface({{"max-point-number-shown", "12"}, {"max-point-number-shown-groups", "1"}});
  scene.parameter("x", "Freq", std::vector<double>(12, 0.5));
  CControlSurfaceLayer* layer = scene.layer(s, "band", {{"point-count", "10"}});
  scene.param(layer, "ui-param-x", "ui.x");
  ASSERT_EQ(s->getLayerCount(), 1);
  EXPECT_EQ(s->getLayer(0).pointCount, 10);

  struct Case {
    Index index;
    bool valid;
  };
  for (Case const& c : {Case{{-1, 0}, false}, Case{{0, -1}, false}, Case{{1, 0}, false}, Case{{0, 10}, false},
                        Case{{0, 0}, true}, Case{{0, 9}, true}})
    EXPECT_EQ(s->checkPointIndex(c.index), c.valid) << c.index.layer << "," << c.index.point;

  // A label is one character: point 9 of base "1" is the character after the digit nine.
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 0))), "1");
  EXPECT_EQ(int(s->getPointNumber(Index(0, 9))[0]), 58);
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 10))), "");

  // Slots grow with copies of the default point.
  auto& record = s->getLayer(0);
  record.points.setItemCount(2);
  record.defaultPoint.colorIndex = 7;
  record.getPoint(5);
  ASSERT_EQ(record.points.getCount(), 6);
  EXPECT_EQ(record.points[2].colorIndex, 7);
  EXPECT_EQ(record.points[5].colorIndex, 7);

  EXPECT_EQ(s->getAudioGroup(0), 0);
  EXPECT_EQ(s->getLayerByName(CString("band")), 0);
  EXPECT_EQ(s->getLayerByName(CString("other")), -1);
}

TEST(ControlSurface, LabelsAreHiddenWithoutAShownCount) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.parameter("x", "Freq", {0.5, 0.5});
  CControlSurfaceLayer* layer = scene.layer(s, "band", {{"point-count", "2"}});
  scene.param(layer, "ui-param-x", "ui.x");
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 0))), "");
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 1))), "");
}

TEST(ControlSurface, GeneratedPointsAreSpreadEvenly) {
  Scene scene;
  CControlSurface* s = scene.surface({{"max-point-number-shown", "8"}, {"max-point-number-shown-groups", "8"}});
  scene.layer(s, "slider", {{"point-count", "1"}, {"is-balanced", "true"}});
  scene.layer(s, "vertical", {{"point-count", "4"}, {"is-balanced", "true"}, {"is-vertical", "true"}});
  scene.layer(s, "letters", {{"point-count", "3"}, {"base-point-num", "A"}});
  ASSERT_EQ(s->getLayerCount(), 3);
  auto const& slider = s->getLayer(0);
  EXPECT_EQ(slider.points[0].x, 0.0);
  EXPECT_EQ(slider.points[0].y, 0.5);
  auto const& vertical = s->getLayer(1);
  ASSERT_EQ(vertical.pointCount, 4);
  double const expected[] = {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(vertical.points[i].x, expected[i], 1e-12) << i;
    EXPECT_EQ(vertical.points[i].y, 0.0) << i;
  }
  auto& letters = s->getLayer(2);
  EXPECT_EQ(letters.points[0].numberBase, 'A');
  EXPECT_EQ(letters.points[2].numberBase + 2, 'C');
}

TEST(ControlSurface, LayerAttributesThatChangeNothing) {
  Scene scene;
  CControlSurface* s = scene.surface();
  CControlSurfaceLayer* layer = scene.layer(s, "band", {{"point-count", "2"}, {"kind", "anchor"}});
  EXPECT_EQ(s->getLayer(0).points[0].imageKind, 3);
  // An unknown kind keeps the current one and rebuilds nothing.
  s->getLayer(0).points[0].colorIndex = 9;
  EXPECT_EQ(layer->setAttribute(CString("kind"), CString("bogus"), true), 0);
  EXPECT_EQ(s->getLayer(0).points[0].imageKind, 3);
  EXPECT_EQ(s->getLayer(0).points[0].colorIndex, 9);
  // A UI parameter of another name is no role.
  scene.parameter("x", "Freq", {0.5, 0.5});
  scene.param(layer, "ui-param-frequency", "ui.x");
  for (auto* p : s->getLayer(0).params)
    EXPECT_EQ(p, nullptr);
  // A negative count counts as 0.
  scene.layer(s, "none", {{"point-count", "-3"}});
  EXPECT_EQ(s->getLayer(1).pointCount, 0);
}

TEST(ControlSurface, ALayerOutsideASurfaceFails) {
  Scene scene;
  std::string error;
  CObject* plain = scene.rig.build<CObject>(scene.rig.ui, "core:object", "plain", {});
  scene.layer(plain, "band", {}, &error);
  EXPECT_NE(error.find("Incompatible type of object"), std::string::npos) << error;
}

// --- exchange with the parameters

TEST(ControlSurface, PointsFollowTheirParameters) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  auto& band = s->getLayer(0);
  ASSERT_EQ(band.pointCount, 3);
  EXPECT_NEAR(band.points[1].x, 0.5, 1e-12);
  EXPECT_NEAR(band.points[2].y, 0.6, 1e-12);
  EXPECT_EQ(band.points[0].filterType, 5);

  // Count 3 -> 4 reads point 3 from the position parameters; 4 -> 2 keeps the slots.
  band.param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(4.0));
  EXPECT_EQ(band.pointCount, 4);
  EXPECT_NEAR(band.points[3].x, 0.3, 1e-12);
  EXPECT_NEAR(band.points[3].y, 0.8, 1e-12);
  band.param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(2.0));
  EXPECT_EQ(band.pointCount, 2);
  EXPECT_GE(band.points.getCount(), 4);
  EXPECT_NEAR(band.points[3].x, 0.3, 1e-12);
}

TEST(ControlSurface, FlaggedPointsAreSentAsRuns) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  auto& band = s->getLayer(0);
  band.param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(6.0));
  commands().clear();
  for (int p : {0, 1, 2, 5}) {
    band.getPoint(p).x = 0.05 * (p + 1);
    s->updateLayerPoint(Index(0, p));
  }
  ASSERT_EQ(s->sendLayerUpdates(), 0);
  s->getGroupUndo().submit(CString("Move"));
  EXPECT_EQ(Scene::changes(), (std::vector<std::string>{"change g0 @0 n3 [0.05 0.1 0.15]", "change g0 @5 n1 [0.3]",
                                                        "change g0 @0 n3 [0.2 0.4 0.6]", "change g0 @5 n1 [0]"}));
  EXPECT_EQ(scene.rig.history().back(), "Move (1)");

  // A point and then its whole layer: every point once.
  commands().clear();
  s->updateLayerPoint(Index(0, 1));
  s->updateLayer(0);
  s->updateLayerPoint(Index(0, 2));
  ASSERT_EQ(s->sendLayerUpdates(), 0);
  s->getGroupUndo().submit(CString());
  auto const sent = Scene::changes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].substr(0, 15), "change g0 @0 n6");
  EXPECT_EQ(sent[1].substr(0, 15), "change g0 @0 n6");

  // A linked move of 0.3 from 0.9 stops at 1.0.
  commands().clear();
  auto& linked = s->linkedChangeFor(Index(0, 2));
  linked.dx = 0.3;
  linked.changeX = true;
  band.points[2].x = 0.9;
  band.param(qel::CControlSurfaceStructs::RoleX)->setAutomationValue(2, CSubDouble(0.9));
  commands().clear();
  ASSERT_EQ(s->sendLayerUpdates(), 0);
  s->getGroupUndo().submit(CString());
  EXPECT_EQ(Scene::changes(), (std::vector<std::string>{"change g0 @2 n1 [1]"}));
}

TEST(ControlSurface, SelectionParameterAndFilterTypes) {
  Scene scene;
  CControlSurface* s = scene.surface({{"add-band-auto-types", "20,200,1,201,2000"}});
  scene.bands(s);
  scene.parameter("sel2", "Selection 2", {0}, 8.0);
  CControlSurfaceLayer* other = scene.layer(s, "other", {{"point-count", "2"}});
  scene.param(other, "ui-param-sel", "ui.sel2");
  ASSERT_EQ(s->getAddBandAutoTypes().getCount(), 1);
  EXPECT_EQ(s->getAddBandAutoTypes()[0].low, 20);
  EXPECT_EQ(s->getAddBandAutoTypes()[0].high, 200);
  EXPECT_EQ(s->getAddBandAutoTypes()[0].type, 1);

  auto& band = s->getLayer(0);
  qel::CUIParam* sel = band.param(qel::CControlSurfaceStructs::RoleSelection);
  sel->setRealValue(0, CSubDouble(3.0));
  EXPECT_EQ(s->getNextActivePoint(), Index(0, 2));
  s->getSelection()->actualizeNextActivePoint();
  EXPECT_EQ(s->getActivePoint(), Index(0, 2));
  EXPECT_EQ(s->getIntAttribute(CString("curpos-band-sel")), 2);

  // 0 on another layer's selection leaves this one's active point; on its own layer it clears it.
  qel::CUIParam* sel2 = s->getLayer(1).param(qel::CControlSurfaceStructs::RoleSelection);
  sel2->setRealValue(0, CSubDouble(1.0));
  sel2->setRealValue(0, CSubDouble(0.0));
  EXPECT_EQ(s->getActivePoint(), Index(0, 2));
  sel->setRealValue(0, CSubDouble(0.0));
  EXPECT_FALSE(s->getActivePoint().isDefined());
  EXPECT_EQ(s->getIntAttribute(CString("curpos-band-sel")), -1);

  // A filter change that keeps a point's rounded type announces nothing.
  heard().clear();
  qel::CUIParam* filter = band.param(qel::CControlSurfaceStructs::RoleFilterMode);
  filter->setRealValue(0, CSubDouble(5.2));
  EXPECT_TRUE(heard().empty());
  filter->setRealValue(1, CSubDouble(3.0));
  EXPECT_EQ(heard(), (std::vector<std::string>{"band-mode-changed 1"}));
}

TEST(ControlSurface, SliderModeRedrawsOnlyTheMovedStrip) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "true"}});
  s->getViewArea()->TotalRect = qel::CRectangle{0, 0, 300, 100};
  s->getViewArea()->ClipRect = qel::CRectangle{0, 0, 300, 100};
  ASSERT_EQ(s->handleViewAreaUpdate(s->getViewArea()->TotalRect, s->getViewArea()->ClipRect), 0);
  scene.parameter("x", "Level", {0.2, 0.5, 0.8});
  CControlSurfaceLayer* layer = scene.layer(s, "group", {{"point-count", "3"}, {"is-balanced", "true"}});
  scene.param(layer, "ui-param-x", "ui.x");
  for (int i = 0; i < 3; ++i) {
    drawPoint(s, Index(0, i), 50, 20.0 + 30 * i);
    auto& strip = s->addSliderStrip();
    strip.stripRect = qel::CRectangle{10, 30.0 * i, 200, 30};
    strip.stripPoint = Index(0, i);
  }
  s->calcWeakUpdates(); // the first comparison takes the drawn points
  EXPECT_EQ(s->getLastDrawPointCount(), 3);

  s->redrawRects.clear();
  s->isRedrawAll = false;
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleX)->setAutomationValue(1, CSubDouble(0.6));
  EXPECT_FALSE(s->isRedrawAll);
  ASSERT_EQ(s->redrawRects.getCount(), 1);
  EXPECT_EQ(s->redrawRects[0].y, 30);
  EXPECT_EQ(s->redrawRects[0].x, 0); // stretched over the whole width
  EXPECT_EQ(s->redrawRects[0].width, 300);
  EXPECT_TRUE(s->getNeedsSurfaceUpdate());

  // Another number of drawn points redraws the whole surface.
  s->getDrawPoints().erase(2);
  s->calcWeakUpdates();
  EXPECT_TRUE(s->isRedrawAll);
}

// --- hit tests and the selection

TEST(ControlSurface, HitTests) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  drawPoint(s, Index(0, 0), 20, 20); // image 15 .. 25
  EXPECT_EQ(s->getNearestDrawPoint(15, 15, false, false), 0);
  EXPECT_EQ(s->getNearestDrawPoint(24.9, 24.9, false, false), 0);
  EXPECT_EQ(s->getNearestDrawPoint(25, 20, false, false), -1);
  EXPECT_EQ(s->getNearestDrawPoint(20, 25, false, false), -1);
  drawPoint(s, Index(0, 1), 20, 20); // the same distance: the later one wins
  EXPECT_EQ(s->getNearestDrawPoint(21, 21, false, false), 1);

  // A long horizontal segment from (0, 100) to (100, 100), in window coordinates.
  auto& segment = s->getSegments().add();
  segment.from = Index(0, 0);
  segment.to = Index(0, 1);
  segment.line[0] = CPoint{0, 100};
  segment.line[1] = CPoint{100, 100};
  EXPECT_EQ(s->getNearestSegment(50, 105.9, false), 0);
  EXPECT_EQ(s->getNearestSegment(50, 106.0, false), -1);
  EXPECT_EQ(s->getNearestSegment(11, 101, false), -1); // within 12 px of an end
  CPoint foot;
  EXPECT_NEAR(s->getPositionOnSegment(25, 103, segment, foot), 0.25, 1e-12);
  segment.line[1] = segment.line[0];
  EXPECT_EQ(s->getNearestSegment(0, 103, false), -1);
  EXPECT_EQ(s->getNearestSegment(30, 103, false), -1);

  s->setSelectionArea(qel::CRectangle{100, 100, 10, 10});
  EXPECT_TRUE(s->isInsideSelectionArea(94, 94));
  EXPECT_TRUE(s->isInsideSelectionArea(116.9, 116.9));
  EXPECT_FALSE(s->isInsideSelectionArea(117, 100));
  s->setSelectionArea(qel::CRectangle{100, 100, 0, 10});
  EXPECT_FALSE(s->isInsideSelectionArea(100, 105));

  EXPECT_NEAR(CControlSurfaceBase::getDistancePointToLine(CPoint{5, 5}, CPoint{0, 0}, CPoint{10, 0}), 5.0, 1e-12);
  EXPECT_TRUE(std::isnan(CControlSurfaceBase::getDistancePointToLine(CPoint{5, 5}, CPoint{1, 1}, CPoint{1, 1})));
}

TEST(ControlSurface, SelectionSteppingAndScaling) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  auto& band = s->getLayer(0);
  qel::CUIParam* x = band.param(qel::CControlSurfaceStructs::RoleX);
  qel::CUIParam* y = band.param(qel::CControlSurfaceStructs::RoleY);
  drawPoint(s, Index(0, 0), 10, 50);
  drawPoint(s, Index(0, 2), 90, 50);
  drawPoint(s, Index(0, 1), 50, 50);
  auto* sel = s->getSelection();
  ASSERT_NE(sel, nullptr);

  // While nothing is selected every element scales.
  EXPECT_TRUE(s->canScalePoint(y, 1));

  // No active point: stepping picks point 0 of the active layer.
  ASSERT_EQ(sel->selectNextActivePoint(1), 0);
  s->getSelection()->actualizeNextActivePoint();
  EXPECT_EQ(s->getActivePoint(), Index(0, 0));
  struct Step {
    int step;
    Index expected;
  };
  for (Step const& c : {Step{-1, {0, 2}}, Step{1, {0, 0}}, Step{1, {0, 1}}, Step{1, {0, 2}}}) {
    sel->selectNextActivePoint(c.step);
    sel->actualizeNextActivePoint();
    EXPECT_EQ(s->getActivePoint(), c.expected) << c.step;
  }
  EXPECT_EQ(sel->getSelectedPointCount(false), 1);
  EXPECT_TRUE(s->canScalePoint(y, 2));
  EXPECT_FALSE(s->canScalePoint(y, 1));
  EXPECT_FALSE(s->canScalePoint(x, 2)); // only xy and y parameters scale

  // Clicking toggles; a selected point under the pointer is found.
  ASSERT_EQ(sel->selectPointAt(50, 50, true, false), 0);
  EXPECT_TRUE(sel->isSelected(Index(0, 1)));
  EXPECT_TRUE(sel->hasSelectedPointsAt(52, 52));
  ASSERT_EQ(sel->selectPointAt(50, 50, true, false), 0);
  EXPECT_FALSE(sel->isSelected(Index(0, 1)));
}

// --- editing

TEST(ControlSurface, InsertAndDeleteAreOneStepEach) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  auto& band = s->getLayer(0);
  ASSERT_EQ(s->insertPointAt(0, 40, 25, false, -1), 0); // u 0.4, v 0.75
  EXPECT_EQ(s->getInsertedPoint(), Index(0, 3));
  EXPECT_EQ(band.pointCount, 4);
  EXPECT_NEAR(scene.audio("x", 3), 0.4, 1e-12);
  EXPECT_NEAR(scene.audio("y", 3), 0.75, 1e-12);
  EXPECT_EQ(scene.rig.history().back(), "Control point add (1)");
  EXPECT_EQ(s->getNextActivePoint(), Index(0, 3)); // requested through the selection parameter

  ASSERT_EQ(s->deletePoint(Index(0, 0), false, -1), 0);
  EXPECT_EQ(band.pointCount, 3);
  EXPECT_NEAR(scene.audio("x", 0), 0.4, 1e-12); // the last point took the slot
  EXPECT_NEAR(scene.audio("count", 0), 3.0, 1e-12);
  EXPECT_EQ(scene.rig.history().back(), "Control point remove (1)");
}

TEST(ControlSurface, FilterTypesToggleAndAutoTypes) {
  Scene scene;
  CControlSurface* s = scene.surface({{"add-band-auto-types", "0,0,7,0,1,8,1,1,9"}});
  scene.bands(s);
  // Point 0 has type 5: off stores it, on restores it.
  s->togglePointFilterType(Index(0, 0), false, true);
  EXPECT_EQ(scene.audio("filter", 0), 0.0);
  EXPECT_EQ(scene.audio("prev", 0), 5.0);
  EXPECT_EQ(scene.rig.history().back(), "Filter type change (1)");
  s->togglePointFilterType(Index(0, 0), false, true);
  EXPECT_EQ(scene.audio("filter", 0), 5.0);
  // A point that never had a type gets the automatic one; onlyEnable leaves an enabled point.
  s->togglePointFilterType(Index(0, 1), false, true); // x 0.5 is 1 in the range 0 .. 1
  EXPECT_EQ(scene.audio("filter", 1), 8.0);
  s->togglePointFilterType(Index(0, 1), true, true);
  EXPECT_EQ(scene.audio("filter", 1), 8.0);

  // Inclusive bounds, first match wins.
  EXPECT_EQ(s->getFilterAutoType(0, 0.2), 7.0);
  EXPECT_EQ(s->getFilterAutoType(0, 0.9), 8.0);
  EXPECT_EQ(s->getFilterAutoType(5, 0.9), 0.0);
}

TEST(ControlSurface, SimpleXYEditing) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
  scene.parameter("xy", "Curve", {0.0, 0.2, 0.5, 0.4, 1.0, 0.6}, 1.0, 2);
  CControlSurfaceLayer* layer = scene.layer(s, "curve", {{"is-editable", "true"}});
  scene.param(layer, "ui-param-xy", "ui.xy");
  auto& curve = s->getLayer(0);
  ASSERT_EQ(curve.pointCount, 3);

  // Within 0.001 of the ends nothing is inserted.
  commands().clear();
  ASSERT_EQ(s->insertPointAt(0, 0.05, 50, false, -1), 0);
  ASSERT_EQ(s->insertPointAt(0, 99.95, 50, false, -1), 0);
  EXPECT_TRUE(Scene::changes().empty());

  // A new point at the x of an existing one lands after it.
  ASSERT_EQ(s->insertPointAt(0, 50, 10, false, -1), 0);
  s->getGroupUndo().submit(CString());
  ASSERT_EQ(curve.pointCount, 4);
  EXPECT_NEAR(scene.audio("xy", 1, 1), 0.4, 1e-12);
  EXPECT_NEAR(scene.audio("xy", 2, 1), 0.9, 1e-12);

  // An end point is not deleted: its y goes back to its default.
  curve.param(qel::CControlSurfaceStructs::RoleXY)->setAutomationValue(0, [] {
    CSubDouble v;
    v[0] = 0.0;
    v[1] = 0.7;
    return v;
  }());
  ASSERT_EQ(s->deletePoint(Index(0, 0), false, -1), 0);
  s->getGroupUndo().submit(CString());
  EXPECT_EQ(curve.pointCount, 4);
  EXPECT_NEAR(scene.audio("xy", 0, 1), 0.2, 1e-12);
  // An inner point goes.
  ASSERT_EQ(s->deletePoint(Index(0, 2), false, -1), 0);
  EXPECT_EQ(curve.pointCount, 3);
  EXPECT_NEAR(scene.audio("xy", 2, 0), 1.0, 1e-12);

  // There is no active point in this mode.
  ASSERT_EQ(s->getSelection()->updateActivePoint(Index(0, 1), false), 0);
  EXPECT_FALSE(s->getActivePoint().isDefined());
}

TEST(ControlSurface, ASecondReleaseEndsTheFirstHoldAtOnce) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  qel::CUIParam* x = s->getLayer(0).param(qel::CControlSurfaceStructs::RoleX);
  s->holdEditableLayers();
  EXPECT_TRUE(x->holding);
  ASSERT_EQ(s->unholdEditableLayers(), 0);
  CObject* first = s->getUnholdTimer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getDoubleAttribute(CString("interval")), 0.2);
  EXPECT_TRUE(x->holding); // until the timer ticks

  s->holdEditableLayers();
  ASSERT_EQ(s->unholdEditableLayers(), 0);
  EXPECT_FALSE(x->holding); // the first hold ended with the second release
  ASSERT_NE(s->getUnholdTimer(), nullptr);

  // The tick ends the hold; the timer goes later, through the bridge.
  s->holdEditableLayers();
  EXPECT_TRUE(x->holding);
  CAttributeMap none;
  EXPECT_EQ(s->getUnholdTimer()->sendEvent(CString("tick"), none, false), 0);
  EXPECT_FALSE(x->holding);
  EXPECT_EQ(s->getUnholdTimer(), nullptr);
  scene.rig.loop.runUntilIdle();
}

// --- read-outs

TEST(ControlSurface, ReadOuts) {
  Scene scene;
  {
    // Without export flags nothing is published.
    CControlSurface* quiet = scene.surface({}, "quiet");
    scene.bands(quiet);
    ASSERT_EQ(quiet->onMouseEnter(), 0);
    quiet->hoverPoint(Index(0, 1));
    ASSERT_EQ(quiet->updateExportedReadouts(), 0);
    EXPECT_EQ(qeltest::text(quiet->getStringAttribute(CString("curpos-y"))), "");
    EXPECT_EQ(qeltest::text(quiet->getStringAttribute(CString("curpos-alignment"))), "bottom");
  }
}

TEST(ControlSurface, ReadOutPanelColourAndGraphPoint) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-export-y", "true"}, {"is-gain-shown", "true"}});
  s->getViewArea()->TotalRect = qel::CRectangle{0, 0, 200, 200};
  s->getViewArea()->ClipRect = qel::CRectangle{0, 0, 200, 200};
  ASSERT_EQ(s->handleViewAreaUpdate(s->getViewArea()->TotalRect, s->getViewArea()->ClipRect), 0);
  s->setActualArea(qel::CRectangle{0, 0, 200, 200});
  scene.bands(s);
  ASSERT_EQ(s->onMouseEnter(), 0);
  auto& band = s->getLayer(0);

  // The panel flips within 30 px of an edge: y 0.1 is 180 px down, 0.9 is 20 px.
  s->hoverPoint(Index(0, 0));
  band.points[0].y = 0.1;
  ASSERT_EQ(s->updateExportedReadouts(), 0);
  EXPECT_EQ(qeltest::text(s->getStringAttribute(CString("curpos-alignment"))), "top");
  band.points[0].y = 0.5;
  ASSERT_EQ(s->updateExportedReadouts(), 0);
  EXPECT_EQ(qeltest::text(s->getStringAttribute(CString("curpos-alignment"))), "top");
  band.points[0].y = 0.9;
  ASSERT_EQ(s->updateExportedReadouts(), 0);
  EXPECT_EQ(qeltest::text(s->getStringAttribute(CString("curpos-alignment"))), "bottom");
  EXPECT_FALSE(qeltest::text(s->getStringAttribute(CString("curpos-y"))).empty()); // the y parameter's text
  EXPECT_EQ(s->getDoubleAttribute(CString("curpos-y-opacity")), 1.0);

  // The active point's colour.
  scene.palette.colors["Accent"].assignLinear(255, 128, 0);
  drawPoint(s, Index(0, 2), 50, 50).colorName = CString("Accent");
  ASSERT_EQ(s->getSelection()->updateActivePoint(Index(0, 2), false), 0);
  ASSERT_EQ(s->updateExportedReadouts(), 0);
  EXPECT_EQ(qeltest::text(s->getStringAttribute(CString("curpos-active-color"))), "#ff8000");
  EXPECT_EQ(s->getBoolAttribute(CString("curpos-hide-values")), false);

  // The graph point: -1 for a point whose filter is off, unless forced.
  s->hoverPoint(Index(0, 1)); // type 0
  ASSERT_EQ(s->updateCurrentGraphPointAttr(false), 0);
  EXPECT_EQ(s->getIntAttribute(CString("current-graph-point")), -1);
  ASSERT_EQ(s->updateCurrentGraphPointAttr(true), 0);
  EXPECT_EQ(s->getIntAttribute(CString("current-graph-point")), 1);
  s->hoverPoint(Index(0, 0)); // type 5
  ASSERT_EQ(s->updateCurrentGraphPointAttr(false), 0);
  EXPECT_EQ(s->getIntAttribute(CString("current-graph-point")), 0);
}

TEST(ControlSurface, VisualPositionsThroughARange) {
  Scene scene;
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  CControlSurface* s = scene.surface();
  scene.parameter("x", "Freq", {900, 250}, 1000.0); // automation 0.9 and 0.25
  scene.rig.build<qel::CMinMax>(scene.rig.ui, "ui:min-max", "range", {{"min", "0"}, {"max", "500"}});
  CControlSurfaceLayer* layer = scene.layer(s, "band", {{"point-count", "2"}, {"min-max-x", "ui.range"}});
  scene.param(layer, "ui-param-x", "ui.x");
  // The layer shows 0 .. 500 of the parameter's 0 .. 1000.
  EXPECT_NEAR(s->convertNormVisualPosToAutomation(0.5, false, 0), 0.25, 1e-12);
  EXPECT_NEAR(s->convertAutomationToNormVisualPos(0.25, false, 0), 0.5, 1e-12);
  auto const& band = s->getLayer(0);
  EXPECT_NEAR(band.points[0].visualX, 1.8, 1e-12); // beyond the shown range, not clamped
  EXPECT_EQ(band.points[0].x, 1.0);
  EXPECT_NEAR(band.points[1].x, 0.5, 1e-12);
  // Without a range (y) the positions are the automation values.
  EXPECT_EQ(s->convertNormVisualPosToAutomation(0.3, true, 0), 0.3);
  EXPECT_EQ(s->convertAutomationToNormVisualPos(0.3, false, 7), 0.3);
}
