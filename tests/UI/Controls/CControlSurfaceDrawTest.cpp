// The control surface's drawing, events, timers, freeform drawing, viewport and sweep, on the
// scene of the model tests (real UI parameters bridged to the audio side in this process) with the
// image set that the build generated. Rendered frames are saved as PNG files in the build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlSurfaceRig.h"
#include "Core/CApplication.h"
#include "Core/CConsole.h"
#include "UI/RasterTestSupport.h"
#include "UI/SectorRenderSupport.h"

using namespace csrig;
using qel::CControlSurfaceVisual;
using qel::CRectangle;
using Item = CControlSurfaceVisual::CDrawQueueItem;

namespace {

// Places the view at a window rectangle, as a layout pass would.
void place(qel::CView* v, CRectangle const& total) {
  v->getViewArea()->TotalRect = total;
  v->getViewArea()->ClipRect = total;
  ASSERT_EQ(firstLine(v->handleViewAreaUpdate(total, total)), "");
}

// Prepares the views for the next frame and draws every 128 x 128 sector of the window, on this
// thread or on `workers` threads, over black.
std::unique_ptr<qel::CLinearBitmap> render(std::vector<qel::CView*> const& views, int width, int height, int workers = 0) {
  static int frame = 0;
  return qeltest::renderSectors(views, ++frame, width, height, workers);
}

// The queue positions of the images of one image number, in queue order.
std::vector<int> images(CControlSurfaceVisual* s, int image) {
  std::vector<int> out;
  for (int i = 0; i < s->getDrawQueue().getCount() && i < s->queueSize(); ++i)
    if (s->getDrawQueue()[i].kind == 0 && s->getDrawQueue()[i].imageIndex == image)
      out.push_back(i);
  return out;
}

struct ScaleScope {
  explicit ScaleScope(double scale) : saved(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  ~ScaleScope() { qel::LocalSettings.uiScale = saved; }
  double saved;
};

// The log sent to a file of the build folder for the life of the object.
struct LogFile {
  explicit LogFile(char const* name) : path(std::string(QEL_TEST_BUILD_DIR) + "/" + name + ".log") {
    std::filesystem::remove(path);
    qel::CConsole::setLogFileName(path.c_str());
  }
  ~LogFile() { qel::CConsole::setLogFileName(""); }
  int lines(char const* containing) const {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.find(containing) != std::string::npos)
        ++n;
    return n;
  }
  std::string path;
};

// A layer of `count` points placed by the test: the layer's own initial points, no parameters.
CControlSurfaceLayer* plainLayer(Scene& scene, CControlSurface* s, int count, uirig::Attrs attrs = {}) {
  attrs.push_back({"point-count", std::to_string(count)});
  return scene.layer(s, "plain", attrs);
}

} // namespace

// --- geometry of the draw points

TEST(ControlSurfaceDraw, NothingToDrawAndWherePointsLie) {
  Scene scene;
  CControlSurface* empty = scene.surface({{"is-slider-mode", "false"}}, "empty");
  place(empty, CRectangle{0, 0, 101, 51});
  EXPECT_FALSE(empty->prepareDraw());

  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}});
  CControlSurfaceLayer* layer = plainLayer(scene, s, 4);
  place(s, CRectangle{0, 0, 101, 51});
  auto& record = s->getLayer(layer->getLayerIndex());
  struct Case {
    double x, y;
    double visualX;
    int imageKind;
    bool fixedY;
  };
  // x = 1 and y = 0; a visual x of 1.2 drawn at x = 1; 1.000005 still in range; a fixed anchor.
  Case const cases[] = {{1.0, 0.0, 1.0, 0, false}, {1.0, 0.5, 1.2, 0, false}, {0.5, 0.5, 1.000005, 0, false},
                        {0.2, 0.9, 0.2, 3, true}};
  for (int i = 0; i < 4; ++i) {
    auto& p = record.getPoint(i);
    p.x = cases[i].x;
    p.y = cases[i].y;
    p.visualX = cases[i].visualX;
    p.visualY = cases[i].y;
    p.imageKind = cases[i].imageKind;
    p.isFixedY = cases[i].fixedY;
  }
  ScaleScope scale(1.25);
  ASSERT_EQ(firstLine(s->updateControlSurface()), "");
  ASSERT_EQ(s->getDrawPoints().getCount(), 4);
  auto const& area = s->getActualArea();
  EXPECT_EQ(area.x, 0.0);
  EXPECT_EQ(area.width, 101.0);
  auto point = [&](int i) -> qel::CControlSurfaceStructs::CCSDrawPoint const& {
    for (int k = 0; k < s->getDrawPoints().getCount(); ++k)
      if (s->getDrawPoints()[k].index.point == i)
        return s->getDrawPoints()[k];
    return s->getDrawPoints()[0];
  };
  EXPECT_EQ(point(0).x, area.x + area.width - 1.0);
  EXPECT_EQ(point(0).y, area.y + area.height);
  EXPECT_EQ(point(1).x, 100.0);
  EXPECT_FALSE(point(1).isInRange);
  EXPECT_TRUE(point(2).isInRange);
  EXPECT_TRUE(point(3).isAnchor);
  EXPECT_DOUBLE_EQ(point(3).y, area.y + area.height - 18.75);

  // Opacity: half out of range; a layer with an inactive parameter a quarter (an eighth out of range).
  ASSERT_TRUE(s->prepareDraw());
  auto opacityOf = [&](int i) {
    for (int k = 0; k < s->queueSize(); ++k) {
      Item const& item = s->getDrawQueue()[k];
      if (item.kind == 0 && item.position.x == point(i).position.x && item.position.y == point(i).position.y &&
          item.imageIndex == point(i).imageIndex)
        return item.opacity;
    }
    return -1.0;
  };
  EXPECT_EQ(opacityOf(0), 1.0);
  EXPECT_EQ(opacityOf(1), 0.5);
  record.isInactive = true;
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(opacityOf(0), 0.25);
  EXPECT_EQ(opacityOf(1), 0.125);
  // The anchor's current line: a filled rectangle one pixel wide at its x.
  int rects = 0;
  for (int k = 0; k < s->queueSize(); ++k)
    rects += s->getDrawQueue()[k].kind == 1;
  EXPECT_EQ(rects, 1);
}

TEST(ControlSurfaceDraw, SubPixelImageVariants) {
  Scene scene;
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"}});
  CControlSurfaceLayer* layer = plainLayer(scene, s, 1);
  place(s, CRectangle{0, 0, 101, 51});
  auto& p = s->getLayer(layer->getLayerIndex()).getPoint(0);
  struct Case {
    double pixelX;
    int position;
    int image;
  } const cases[] = {{10.26, 10, 1}, {10.74, 10, 1}, {10.1, 10, 0}, {10.5, 10, 1}, {11.0, 11, 0}};
  for (Case const& c : cases) {
    p.x = c.pixelX / 100.0;
    p.y = 0.5;
    ASSERT_EQ(firstLine(s->updateControlSurface()), "");
    ASSERT_EQ(s->getDrawPoints().getCount(), 1);
    EXPECT_EQ(s->getDrawPoints()[0].position.x, c.position) << c.pixelX;
    // y = 25.5 from 0.5 of 51 rows: the y half-pixel variant as well.
    EXPECT_EQ(s->getDrawPoints()[0].imageIndex, c.image + 2) << c.pixelX;
  }
}

// --- slider mode

namespace {

// A horizontal one-point slider as the global settings window holds one: layer "group", its x
// from a bridged parameter.
CControlSurface* slider(Scene& scene, char const* name, char const* param, double value, uirig::Attrs attrs = {}) {
  scene.parameter(param, param, {value});
  attrs.push_back({"is-slider-mode", "true"});
  attrs.push_back({"update-fps", "15"});
  CControlSurface* s = scene.surface(attrs, name);
  CControlSurfaceLayer* group =
      scene.layer(s, "group", {{"is-editable", "true"}, {"point-count", "1"}, {"is-balanced", "true"}});
  scene.param(group, "ui-param-x", (std::string("ui.") + param).c_str());
  s->updateLayerPointsFromParams(group->getLayerIndex());
  return s;
}

} // namespace

TEST(ControlSurfaceDraw, SliderHandlesShadowsAndStrips) {
  Scene scene;
  CControlSurface* s = slider(scene, "slider", "level", 0.25);
  place(s, CRectangle{0, 0, 200, 20});
  ASSERT_EQ(s->getSliderStripCount(), 1);
  ASSERT_TRUE(s->prepareDraw());
  // Unselected: the shadow (handle + 5) at 0.33 before the handle.
  auto shadow = images(s, 205), handle = images(s, 200);
  ASSERT_EQ(shadow.size(), 1u);
  ASSERT_EQ(handle.size(), 1u);
  EXPECT_EQ(s->getDrawQueue()[shadow[0]].opacity, 0.33);
  EXPECT_LT(shadow[0], handle[0]);
  EXPECT_EQ(images(s, 202).size(), 1u);
  EXPECT_EQ(images(s, 203).size(), 1u);
  EXPECT_EQ(images(s, 204).size(), 1u);
  // Selected: base + 1 and no shadow.
  s->getSelection()->selectPoint(Index(0, 0), false);
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_EQ(images(s, 201).size(), 1u);
  EXPECT_TRUE(images(s, 205).empty());
  // Unselected with shadows hidden: none.
  s->getSelection()->clearSelectedPoints(false);
  ASSERT_EQ(s->setAttribute(CString("ui-style-shadow-hidden"), CString("true"), true), 0);
  ASSERT_TRUE(s->prepareDraw());
  EXPECT_TRUE(images(s, 205).empty());
  EXPECT_EQ(images(s, 200).size(), 1u);
  // No label views while "max-point-number-shown" is 0.
  EXPECT_EQ(s->getPointNumberViewCount(), 0);
}

TEST(ControlSurfaceDraw, SliderCountFollowsThePointsWithHairlinesAndRulers) {
  Scene scene;
  scene.parameter("count", "Count", {1}, 40.0);
  scene.parameter("x", "X", std::vector<double>(40, 0.5));
  CControlSurface* s = scene.surface({{"is-slider-mode", "true"}});
  scene.hear(s, "slider-count-changed");
  CControlSurfaceLayer* layer = scene.layer(s, "group", {{"is-editable", "true"}, {"is-vertical", "true"}});
  scene.param(layer, "ui-param-count", "ui.count");
  scene.param(layer, "ui-param-x", "ui.x");
  s->updateLayerPointsFromParams(0);
  place(s, CRectangle{0, 0, 400, 100});
  ASSERT_EQ(s->getSliderStripCount(), 1);
  EXPECT_EQ(s->getHairlineViewCount(), 1);
  int const rulers = s->getRulerCount();
  heard().clear();

  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(2.0));
  place(s, CRectangle{0, 0, 400, 100});
  EXPECT_EQ(s->getSliderStripCount(), 2);
  EXPECT_EQ(s->getHairlineViewCount(), 2);
  EXPECT_EQ(s->getRulerCount(), rulers + 2);
  EXPECT_EQ(Scene::heardCount("slider-count-changed"), 1);

  // Beyond the 30 slots of a fixed table: every slider gets its strip.
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(31.0));
  place(s, CRectangle{0, 0, 400, 100});
  EXPECT_EQ(s->getSliderStripCount(), 31);
  EXPECT_EQ(s->getHairlineViewCount(), 31);
  // And back: surplus hairlines go with their rulers.
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(1.0));
  place(s, CRectangle{0, 0, 400, 100});
  EXPECT_EQ(s->getHairlineViewCount(), 1);
  EXPECT_EQ(s->getRulerCount(), rulers);
  EXPECT_EQ(s->getPointNumberViewCount(), 0);
}

namespace {

// The columns of one row whose red is above the threshold: first and last.
std::pair<int, int> brightSpan(qel::CLinearBitmap const& b, int y, int from, int to, int threshold) {
  int first = -1, last = -1;
  for (int x = from; x < to; ++x)
    if (qeltest::px(b, x, y)[0] > threshold) {
      if (first < 0)
        first = x;
      last = x;
    }
  return {first, last};
}

} // namespace

TEST(ControlSurfaceDraw, ThreeSlidersRenderEachHandleWhereItsValuePutsItConcurrent) {
  Scene scene;
  scene.palette.colors["CSPoint"].assignLinear(255, 230, 40);
  scene.palette.colors["CSSliderBarPit"].assignLinear(40, 60, 200);
  double const values[3] = {0.0, 0.4, 1.0};
  char const* names[3] = {"drag", "wheel", "shift"};
  std::vector<qel::CView*> views;
  std::vector<CControlSurface*> sliders;
  for (int i = 0; i < 3; ++i) {
    CControlSurface* s = slider(scene, names[i], names[i], values[i], {{"ui-style-shadow-hidden", "true"}});
    ASSERT_NE(s, nullptr);
    place(s, CRectangle{10, 10 + 30.0 * i, 180, 20});
    sliders.push_back(s);
    views.push_back(s);
  }
  auto frame = render(views, 200, 100);
  qeltest::savePng(*frame, "control-surface-sliders", 4);
  for (int i = 0; i < 3; ++i) {
    CControlSurface* s = sliders[size_t(i)];
    double w = 0, h = 0;
    s->getFirstLayerSize(200, true, w, h);
    ASSERT_GT(w, 0.0);
    // The handle's centre: the origin, the inset, and the value along the actual area.
    double const centre = 10 + w * 0.5 + (180 - w - 1) * values[i];
    int const row = 10 + 30 * i + 10 - int(h / 2) + 3; // inside the handle, above its grip and the bar
    auto span = brightSpan(*frame, row, 0, 200, 120);
    ASSERT_GE(span.first, 0) << i;
    EXPECT_NEAR((span.first + span.second + 1) / 2.0, centre + 0.5, 1.0) << i;
    // The handle's outer columns are anti-aliased edges, below the threshold.
    EXPECT_NEAR(span.second - span.first + 1, w - 1, 1.0) << i;
    // The bar runs along the middle row in the pit colour, outside the handle.
    int const bar = span.first > 100 ? 30 : 170;
    unsigned char const* pit = qeltest::px(*frame, bar, 10 + 30 * i + 10);
    EXPECT_GT(pit[2], pit[0]) << i;
  }
  // Four threads draw the same frame.
  auto threaded = render(views, 200, 100, 4);
  EXPECT_TRUE(qeltest::changedPixels(*frame, *threaded).empty());
}

// --- events and timers

TEST(ControlSurfaceEvents, UpdateTimerFollowsTheFrameRate) {
  Scene scene;
  CControlSurface* s = scene.surface({{"update-fps", "15"}});
  CObject* first = s->getUpdateTimer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getIntAttribute(CString("fps")), 15);
  ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("0"), true), 0);
  EXPECT_EQ(s->getUpdateTimer(), nullptr);
  EXPECT_EQ(s->findObject(CString(".update-timer")), nullptr);
  ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("15"), true), 0);
  ASSERT_NE(s->getUpdateTimer(), nullptr);
  ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("30"), true), 0);
  EXPECT_EQ(s->getUpdateTimer()->getIntAttribute(CString("fps")), 30);
  // A template that does not exist fails with its name.
  ASSERT_EQ(s->setAttribute(CString("update-fps"), CString("0"), true), 0);
  ASSERT_EQ(s->setAttribute(CString("timer-tag"), CString("test:nothing"), true), 0);
  EXPECT_NE(firstLine(s->setAttribute(CString("update-fps"), CString("15"), true)).find("test:nothing"), std::string::npos);
}

TEST(ControlSurfaceEvents, ColorizedBandsNeverInSimpleXYMode) {
  Scene scene;
  CControlSurface* plain = scene.surface({}, "plain");
  scene.hear(plain, "colorized-bands-enable-changed");
  heard().clear();
  ASSERT_EQ(plain->setAttribute(CString("colorized-bands-enable"), CString("true"), true), 0);
  EXPECT_TRUE(plain->isColorizedBandsEnabled());
  EXPECT_EQ(Scene::heardCount("colorized-bands-enable-changed"), 1);
  CControlSurface* xy = scene.surface({{"is-simple-xy-param-mode", "true"}}, "xy");
  ASSERT_EQ(xy->setAttribute(CString("colorized-bands-enable"), CString("true"), true), 0);
  EXPECT_FALSE(xy->isColorizedBandsEnabled());
}

TEST(ControlSurfaceEvents, ResetIsOneUndoStepAndCopyGroupTakesAOneBasedGroup) {
  Scene scene;
  CControlSurface* s = scene.surface();
  scene.bands(s);
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleCount)->setRealValue(0, CSubDouble(2.0));
  scene.rig.loop.runUntilIdle();
  CAttributeMap params;
  ASSERT_EQ(s->runEvent(CString("reset"), params), 0);
  scene.rig.loop.runUntilIdle();
  auto history = scene.rig.history();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), "Control surface reset");
  size_t const steps = history.size();
  params[CString("title")] = "EQ";
  params[CString("group")] = 2;
  ASSERT_EQ(s->runEvent(CString("reset"), params), 0);
  scene.rig.loop.runUntilIdle();
  history = scene.rig.history();
  ASSERT_EQ(history.size(), steps + 1);
  EXPECT_EQ(history.back(), "EQ (" + qeltest::text(scene.rig.client->getGroupName(2)) + ") reset");
  EXPECT_EQ(scene.audio("count", 0), 3.0); // the default count

  // "copy-group" 1 copies the count (the first present parameter) of the shown group to group 0.
  qel::CUIParam* count = s->getLayer(0).param(qel::CControlSurfaceStructs::RoleCount);
  CAttributeMap change;
  change[CString("index")] = 1;
  ASSERT_EQ(count->runEvent(CString("group-change"), change), 0);
  count->setRealValue(0, CSubDouble(5.0), 1);
  CAttributeMap copy;
  copy[CString("text")] = 1;
  ASSERT_EQ(s->runEvent(CString("copy-group"), copy), 0);
  scene.rig.loop.runUntilIdle();
  EXPECT_EQ(scene.rig.audioValue("plugin.count", 0, 0), 5.0);
  EXPECT_EQ(scene.rig.audioValue("plugin.x", 0, 0), 0.1); // only the first parameter
}

TEST(ControlSurfaceEvents, MinMaxUpdateFromUnknownRangesAndMissingOnes) {
  Scene scene;
  scene.creators.add("ui:min-max", &qel::CMinMax::create, &qel::CMinMax::registerHandlers);
  CControlSurface* s = scene.surface();
  scene.bands(s);
  CObject* other = scene.rig.build<CObject>(scene.rig.ui, "ui:min-max", "other", {{"min", "0"}, {"max", "1"}});
  ASSERT_NE(other, nullptr);
  double const before = s->getLayer(0).getPoint(1).x;
  LogFile log("control-surface-min-max");
  CAttributeMap params;
  params[CString("sender")] = "ui.other";
  ASSERT_EQ(s->runEvent(CString("min-max-update"), params), 0);
  EXPECT_EQ(s->getLayer(0).getPoint(1).x, before);
  EXPECT_EQ(log.lines("Unable to find min/max object"), 0);
  params[CString("sender")] = "ui.nothing";
  ASSERT_EQ(s->runEvent(CString("min-max-update"), params), 0);
  EXPECT_EQ(log.lines("Unable to find min/max object: ui.nothing"), 1);
}

// --- freeform drawing

namespace {

CControlSurface* curve(Scene& scene, std::vector<double> const& xy, uirig::Attrs layerAttrs = {}) {
  std::string const full = "plugin.xy";
  scene.rig.define(full.c_str(), "Curve", {xy}, 0.0, 1.0, false, 2);
  scene.rig.bridge("xy", full.c_str());
  scene.parameter("ffd", "Freeform", {0});
  CControlSurface* s = scene.surface({{"is-simple-xy-param-mode", "true"}});
  layerAttrs.push_back({"is-editable", "true"});
  CControlSurfaceLayer* layer = scene.layer(s, "curve", layerAttrs);
  scene.param(layer, "ui-param-xy", "ui.xy");
  scene.param(layer, "ui-param-freeform-drawing", "ui.ffd");
  s->updateLayerPointsFromParams(0);
  return s;
}

std::vector<std::pair<double, double>> points(Scene& scene, CControlSurface* s) {
  std::vector<std::pair<double, double>> out;
  qel::CUIParam* xy = s->getLayer(0).param(qel::CControlSurfaceStructs::RoleXY);
  for (int i = 0; i < xy->getElementCount(); ++i)
    out.push_back({xy->getAutomationValue(i)[0], xy->getAutomationValue(i)[1]});
  (void)scene;
  return out;
}

} // namespace

TEST(ControlSurfaceFreeform, SwitchingOnResamplesAndOffThins) {
  Scene scene;
  CControlSurface* s = curve(scene, {0.0, 0.2, 0.5, 0.8, 1.0, 0.2});
  ASSERT_EQ(s->getLayer(0).pointCount, 3);
  size_t const steps = scene.rig.history().size();
  ASSERT_EQ(s->setFreeformDrawingMode(0, true), 0);
  scene.rig.loop.runUntilIdle();
  auto dense = points(scene, s);
  ASSERT_EQ(dense.size(), 60u);
  for (int i = 0; i < 60; ++i)
    EXPECT_NEAR(dense[size_t(i)].first, i / 59.0, 1e-9);
  EXPECT_NEAR(dense[0].second, 0.2, 1e-9);
  EXPECT_NEAR(dense[59].second, 0.2, 1e-9);
  EXPECT_GT(dense[30].second, 0.7);
  EXPECT_EQ(scene.audio("ffd", 0), 1.0);
  auto history = scene.rig.history();
  ASSERT_EQ(history.size(), steps + 1);
  // The step carries the name, and the channel group of its parameters.
  EXPECT_EQ(history.back().rfind("Freeform drawing mode toggle", 0), 0u) << history.back();
  // On again: nothing, no step.
  ASSERT_EQ(s->setFreeformDrawingMode(0, true), 0);
  scene.rig.loop.runUntilIdle();
  EXPECT_EQ(scene.rig.history().size(), steps + 1);

  // Off: a straight line keeps its two ends.
  std::vector<qel::CSubDouble> line;
  for (int i = 0; i < 60; ++i) {
    qel::CSubDouble v;
    v[0] = i / 59.0;
    v[1] = 0.1 + 0.5 * i / 59.0;
    line.push_back(v);
  }
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleXY)->setAutomationValues(0, 60, line.data(), true);
  ASSERT_EQ(s->setFreeformDrawingMode(0, false), 0);
  auto thin = points(scene, s);
  ASSERT_EQ(thin.size(), 2u);
  EXPECT_NEAR(thin[1].second, 0.6, 1e-9);
  EXPECT_EQ(scene.audio("ffd", 0), 0.0);
}

TEST(ControlSurfaceFreeform, NoPointsOnePointAndAThresholdOfZero) {
  {
    Scene scene;
    CControlSurface* s = curve(scene, {0.3, 0.7}, {{"freeform-drawing-point-count", "5"}});
    ASSERT_EQ(s->setFreeformDrawingMode(0, true), 0);
    auto out = points(scene, s);
    ASSERT_EQ(out.size(), 5u);
    for (auto const& p : out)
      EXPECT_NEAR(p.second, 0.7, 1e-9);
  }
  {
    // A count below 2 counts as 2.
    Scene scene;
    CControlSurface* s = curve(scene, {0.0, 0.0, 1.0, 1.0}, {{"freeform-drawing-point-count", "1"}});
    ASSERT_EQ(s->setFreeformDrawingMode(0, true), 0);
    auto out = points(scene, s);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].first, 1.0);
  }
  {
    Scene scene;
    CControlSurface* s = curve(scene, {0.0, 0.0, 0.5, 0.5, 1.0, 1.0}, {{"freeform-drawing-distance-threshold", "0"}});
    s->getLayer(0).isFreeformDrawing = true;
    ASSERT_EQ(s->setFreeformDrawingMode(0, false), 0);
    EXPECT_EQ(points(scene, s).size(), 3u);
  }
}

// --- viewport

namespace {

struct Viewport {
  Viewport() {
    s = scene.surface({{"is-slider-mode", "false"},
                       {"scroller-base-view-x", "ui.frame.scroller"},
                       {"scroller-base-view-y", "ui.frame.scroller"},
                       {"scroller-base-view-y-alt", "ui.frame.scroller"},
                       {"auto-scroll-timer", ".auto-scroll-timer"}});
    // The timer that drives auto-scrolling, as the description gives each surface one.
    autoScrollTimer = scene.rig.build<qel::CUpdateTimer>(s, "ui:update-timer", "auto-scroll-timer", {{"fps", "15"}});
    // A scrollable view is never a root view: it sits in a frame.
    qel::CView* frame =
        scene.rig.build<qel::CView>(scene.rig.ui, "ui:view", "frame", {{"is-root-view", "1"}, {"window", "ui.window"}});
    scroller = scene.rig.build<qel::CView>(frame, "ui:view", "scroller",
                                           {{"is-scrollable", "true"}, {"min-ratio-x", "0.1"}, {"min-ratio-y", "0.1"}});
    place(frame, CRectangle{0, 0, 400, 200});
    place(scroller, CRectangle{0, 0, 400, 200});
    place(s, CRectangle{0, 0, 400, 200});
    s->state = 4; // loaded, as a description leaves it: auto-scroll may start
  }
  double offsetX() const { return scroller->getViewArea()->getValue(qel::CViewArea::VarOffsetX); }
  double ratioX() const { return scroller->getViewArea()->getValue(qel::CViewArea::VarRatioX); }
  Scene scene;
  CControlSurface* s = nullptr;
  qel::CView* scroller = nullptr;
  qel::CUpdateTimer* autoScrollTimer = nullptr;
};

} // namespace

TEST(ControlSurfaceViewport, ZoomPanAndOut) {
  Viewport v;
  ASSERT_TRUE(v.scroller->getViewArea()->IsScrollable);
  ASSERT_EQ(v.s->getActualArea().width, 400.0);
  // Corners 9 pixels apart: nothing; 10: a zoom.
  ASSERT_EQ(v.s->zoomIn(CPoint{0.5, 0.5}, CPoint{0.5 + 9.0 / 400, 0.5}), 0);
  EXPECT_EQ(v.ratioX(), 1.0f);
  ASSERT_EQ(v.s->zoomIn(CPoint{0.5, 0.5}, CPoint{0.5 + 10.0 / 400, 0.5}), 0);
  EXPECT_NEAR(v.ratioX(), 0.1, 1e-6); // narrower than the minimal ratio: the minimum
  EXPECT_NEAR(v.offsetX(), 0.5 + 5.0 / 400 - 0.05, 1e-6);
  // Near the left edge the centred window is pushed back inside.
  ASSERT_EQ(v.s->zoomIn(CPoint{0.0, 0.5}, CPoint{0.03, 0.5}), 0);
  EXPECT_NEAR(v.offsetX(), 0.0, 1e-6);
  // A rectangle that reaches the right edge: offset 1 - ratio.
  ASSERT_EQ(v.s->zoomIn(CPoint{0.7, 0.2}, CPoint{1.0, 0.8}), 0);
  EXPECT_NEAR(v.ratioX(), 0.3, 1e-6);
  EXPECT_NEAR(v.offsetX(), 0.7, 1e-6);
  // Panning stops at both ends.
  ASSERT_EQ(v.s->zoomPan(0.5, 0.0), 0);
  EXPECT_NEAR(v.offsetX(), 0.7, 1e-6);
  ASSERT_EQ(v.s->zoomPan(-2.0, 0.0), 0);
  EXPECT_NEAR(v.offsetX(), 0.0, 1e-6);
  // Zooming out ends a running auto-scroll.
  v.s->scrollToPointStart();
  ASSERT_TRUE(v.s->getIsScrollingToPoint());
  ASSERT_EQ(v.s->zoomOut(), 0);
  EXPECT_FALSE(v.s->getIsScrollingToPoint());
  EXPECT_EQ(v.ratioX(), 1.0f);
  EXPECT_EQ(v.offsetX(), 0.0f);
}

TEST(ControlSurfaceViewport, ScrollTargetsKeepAPointTwentyPixelsInside) {
  Viewport v;
  ASSERT_EQ(v.scroller->setAttribute(CString("ratio-x"), 0.5, true), 0);
  ASSERT_EQ(v.scroller->setAttribute(CString("offset-x"), 0.25, true), 0);
  // The window shows 100 .. 300 of 400 pixels.
  // The targets start at the shown window.
  v.s->scrollToPointStart();
  v.s->scrollToPoint(105.0 / 400, 0.5, true);
  EXPECT_NEAR(v.s->getScrollTargetX(), 85.0 / 400, 1e-9);
  v.s->scrollToPointStart();
  v.s->scrollToPoint(130.0 / 400, 0.5, true);
  EXPECT_NEAR(v.s->getScrollTargetX(), 0.25, 1e-9);
  // Each tick of the surface's auto-scroll timer glides 15 % of the way while auto-scroll runs.
  ASSERT_NE(v.autoScrollTimer, nullptr);
  v.s->stopScrollingToPoint();
  ASSERT_EQ(v.autoScrollTimer->tick(), 0);
  EXPECT_NEAR(v.offsetX(), 0.25, 1e-6); // idle: nothing moves
  v.s->scrollToPointStart();
  v.s->scrollToPoint(0.0, 0.5, true); // the left edge: the target is offset 0
  ASSERT_EQ(v.s->getScrollTargetX(), 0.0);
  ASSERT_EQ(v.autoScrollTimer->tick(), 0);
  EXPECT_NEAR(v.offsetX(), 0.25 * 0.85, 1e-6);
  ASSERT_EQ(v.autoScrollTimer->tick(), 0);
  EXPECT_NEAR(v.offsetX(), 0.25 * 0.85 * 0.85, 1e-6);
  // A surface under 0.1 pixel ignores the tick.
  place(v.s, CRectangle{0, 0, 0.05, 200});
  ASSERT_EQ(v.autoScrollTimer->tick(), 0);
  EXPECT_NEAR(v.offsetX(), 0.25 * 0.85 * 0.85, 1e-6);
}

// --- sweep

TEST(ControlSurfaceSweep, TemporaryPointsPerGroupAndTheirRelease) {
  Scene scene;
  CObject* list = scene.rig.build<CObject>(scene.rig.ui, "ui:value-list-manual", "groups", {});
  auto* values = dynamic_cast<qel::CValueList*>(list);
  ASSERT_NE(values, nullptr);
  qel::CStructArray<CString, 32> entries;
  for (char const* e : {"Main;1", "Side;2", "None", "Text;x"})
    entries.add(CString(e));
  ASSERT_EQ(values->setValues(entries), 0);
  CObject* unitsX = scene.rig.build<CObject>(scene.rig.ui, "core:object", "units-x", {{"title", "%"}});
  scene.rig.build<CObject>(scene.rig.ui, "core:object", "units-y", {{"title", "pt"}});
  CControlSurface* s = scene.surface({{"is-slider-mode", "false"},
                                      {"max-point-number-shown", "8"},
                                      {"max-point-number-shown-groups", "8"},
                                      {"temp-point-filter-mode", "2"},
                                      {"temp-point-audio-groups", "ui.groups"},
                                      {"label-units-x", "ui.units-x"},
                                      {"label-units-y", "ui.units-y"}});
  scene.parameter("bw", "Bandwidth", std::vector<double>(8, 0.3));
  CControlSurfaceLayer* layer = scene.bands(s);
  scene.param(layer, "ui-param-bw", "ui.bw");
  s->updateLayerPointsFromParams(0);
  ASSERT_EQ(s->getAudioGroup(0), 0);

  s->getSweep().updateAudioGroups();
  ASSERT_EQ(s->getSweep().audioGroups.getCount(), 2);
  EXPECT_EQ(s->getSweep().audioGroups[0], 0);
  EXPECT_EQ(s->getSweep().audioGroups[1], 1);

  ASSERT_EQ(firstLine(s->getSweep().startSweepingMode(50, 50)), "");
  ASSERT_EQ(s->getSweep().points.getCount(), 2);
  EXPECT_EQ(s->getSweep().points[1], Index(0, 3));
  EXPECT_EQ(s->getSweep().points[0], Index(0, 3));
  EXPECT_EQ(s->getSweep().sweepPoint, Index(0, 3));
  EXPECT_TRUE(s->getSelection()->isSelected(Index(0, 3)));
  // The temporary point carries no number; the layer's own points keep theirs.
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 3))), "");
  EXPECT_EQ(qeltest::text(s->getPointNumber(Index(0, 0))), "1");
  EXPECT_EQ(scene.audio("count", 0), 4.0);
  EXPECT_EQ(scene.rig.audioValue("plugin.count", 1, 0), 4.0);
  EXPECT_EQ(scene.audio("filter", 3), 2.0);
  EXPECT_EQ(qeltest::text(unitsX->getStringAttribute(CString("title"))), "Hz");

  // The dragged point's bandwidth is kept for the next sweep.
  s->getLayer(0).param(qel::CControlSurfaceStructs::RoleBandwidth)->setRealValue(3, CSubDouble(0.8));
  ASSERT_EQ(firstLine(s->getSweep().stopSweepingMode()), "");
  EXPECT_EQ(s->getSweep().points.getCount(), 0);
  EXPECT_FALSE(s->getSweep().sweepPoint.isDefined());
  EXPECT_EQ(scene.audio("count", 0), 3.0);
  EXPECT_EQ(scene.rig.audioValue("plugin.count", 1, 0), 3.0);
  EXPECT_NEAR(s->getSweep().bandwidth, 0.8, 1e-12);
  EXPECT_EQ(qeltest::text(unitsX->getStringAttribute(CString("title"))), "%");
}
