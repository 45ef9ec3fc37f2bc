// The knob over its real controller and UI parameter, bridged to the audio side in this process:
// the press zones and the radial scale, drags, resets and wheel steps (each one undo step, read
// back from the audio side's history), the pointer put back through the off-screen desktop, the
// disabled knob; and its drawing through the controls' test kit with an 85-frame strip.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Core/CApplication.h"
#include "UI/Controls/ControlTestSupport.h"
#include "UI/Controls/KnobTestSupport.h"
#include "UI/PngFile.h"

using knobtest::mouse;
using knobtest::Scene;
using qel::CKnob;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::commands;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLeft = 76;
constexpr double kRight = 82;

// A point on the circle of radius r around the knob's centre at the angle fraction a (0 at the
// left, 0.25 at the top, clockwise on the screen).
void onCircle(CKnob const* k, double a, double r, double& x, double& y) {
  double const theta = 2.0 * kPi * (a - 0.5);
  x = k->centerX + r * std::cos(theta);
  y = k->centerY + r * std::sin(theta);
}

} // namespace

TEST(Knob, RadialPressesFollowTheScale) {
  struct Case {
    double angle;
    double value;
  };
  Case const cases[] = {
      {0.0, (1 - 0.89) / 0.71},         // leftmost
      {0.25, (1 - 0.89 + 0.25) / 0.71}, // top
      {0.70, 1.0},                      // dead arc, before its middle: the end of the scale
      {0.80, 0.0},                      // dead arc, past its middle: the start
      {0.89, 0.0},                      // zone start
      {0.60, 1.0},                      // zone end
  };
  Scene s;
  s.settings->radialKnobMode = true;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  double const ring = 0.5 * (k->innerRadius + k->outerRadius);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.angle);
    std::vector<std::string> history = s.rig.history();
    double x = 0, y = 0;
    onCircle(k, c.angle, ring, x, y);
    qel::CAttributeMap press = mouse(x, y);
    ASSERT_EQ(firstLine(k->onMousePress(press)), "");
    EXPECT_EQ(k->getDragMode(), CKnob::DragRadial);
    EXPECT_NEAR(s.value(), c.value, 1e-3) << "set at the press already";
    qel::CAttributeMap release = mouse(x, y);
    ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
    EXPECT_EQ(k->getDragMode(), CKnob::DragNone);
    EXPECT_EQ(s.rig.history().size(), history.size() + 1) << "one step";
  }
  // A radial drag follows the angle while it moves; the whole gesture is one step.
  std::vector<std::string> history = s.rig.history();
  double x = 0, y = 0;
  onCircle(k, 0.0, ring, x, y);
  qel::CAttributeMap press = mouse(x, y);
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  onCircle(k, 0.25, ring, x, y);
  qel::CAttributeMap move = mouse(x, y, {{"button", kLeft}});
  ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
  EXPECT_NEAR(s.value(), (1 - 0.89 + 0.25) / 0.71, 1e-9);
  qel::CAttributeMap release = mouse(x, y);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  history.push_back("Delay change (1)");
  EXPECT_EQ(s.rig.history(), history);
}

TEST(Knob, PressZonesAreStrict) {
  // A 64-pixel knob centred in its view: inner radius 16 and outer radius 32, exact in binary.
  uirig::Attrs const round = {{"center-y", "0.5"}, {"inner-radius", "0.25"}, {"outer-radius", "0.5"}};
  struct Case {
    char const* title;
    bool radial;
    double x, y;
    bool fromLevelMeter;
    CKnob::EDragMode mode;
  };
  Case const cases[] = {
      {"inner disc", true, 30, 30, false, CKnob::DragLinear},
      {"exactly on the inner radius: the ring", true, 16, 32, false, CKnob::DragRadial},
      {"ring without radial mode: linear", false, 16, 32, false, CKnob::DragLinear},
      {"exactly on the outer radius: nothing", true, 0, 32, false, CKnob::DragNone},
      {"outside", true, 63, 0, false, CKnob::DragNone},
      {"forwarded by the level meter: linear anywhere", true, 20, 32, true, CKnob::DragLinear},
      {"forwarded from outside the ring", true, 63, 0, true, CKnob::DragLinear},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    Scene s;
    s.settings->radialKnobMode = c.radial;
    CKnob* k = s.knob(round, 64.0);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->innerRadius, 16.0);
    ASSERT_EQ(k->outerRadius, 32.0);
    qel::CAttributeMap press = mouse(c.x, c.y, {{"is-from-level-meter", c.fromLevelMeter ? 1 : 0}});
    ASSERT_EQ(firstLine(k->onMousePress(press)), "");
    EXPECT_EQ(k->getDragMode(), c.mode);
    if (c.mode == CKnob::DragRadial) {
      EXPECT_NEAR(s.value(), (1 - 0.89) / 0.71, 1e-9) << "the leftmost point";
    } else {
      EXPECT_TRUE(commands().empty()) << "nothing changes before the pointer moves";
    }
    qel::CAttributeMap release = mouse(c.x, c.y);
    ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  }
}

TEST(Knob, LinearDragsAreOneUndoStepEach) {
  struct Case {
    char const* title;
    bool right;
    std::vector<std::pair<char const*, double>> flags;
    double value;
  };
  Case const cases[] = {
      {"plain", false, {{"button", kLeft}}, 0.6},
      {"Shift", false, {{"button", kLeft}, {"is-shift", 1}}, 0.51},
      {"both buttons, left first", false, {{"button", kLeft}, {"is-button-r", 1}}, 0.51},
      {"both buttons, right first", true, {{"button", kRight}, {"is-button-l", 1}}, 0.51},
      {"right button", true, {{"button", kRight}}, 0.6},
      {"from an inverse level meter", false, {{"button", kLeft}, {"is-from-level-meter-and-inverse", 1}}, 0.4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    Scene s;
    CKnob* k = s.knob();
    ASSERT_NE(k, nullptr);
    std::vector<std::string> history = s.rig.history();
    qel::CAttributeMap press = mouse(37, 33);
    ASSERT_EQ(firstLine(c.right ? k->onMousePressR(press) : k->onMousePress(press)), "");
    EXPECT_EQ(k->getDragMode(), CKnob::DragLinear);
    for (double dy : {-4.0, -10.0}) {
      s.pointer(100, 100 + dy);
      qel::CAttributeMap move = mouse(37, 33 + dy, c.flags);
      ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
    }
    EXPECT_TRUE(s.desktop.isPointerHidden());
    qel::CAttributeMap release = mouse(37, 23);
    ASSERT_EQ(firstLine(c.right ? k->onMouseReleaseR(release) : k->onMouseRelease(release)), "");
    EXPECT_NEAR(s.value(), c.value, 1e-12);
    EXPECT_NEAR(k->getShownValue(), c.value, 1e-12);
    history.push_back("Delay change (1)");
    EXPECT_EQ(s.rig.history(), history);
    EXPECT_FALSE(s.desktop.isPointerHidden());
  }
}

TEST(Knob, PressWithoutMovementChangesNothing) {
  Scene s;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  std::vector<std::string> const history = s.rig.history();
  commands().clear();
  qel::CAttributeMap press = mouse(37, 33);
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  qel::CAttributeMap release = mouse(37, 33);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(s.rig.history(), history);
  EXPECT_EQ(s.value(), 0.5);
}

TEST(Knob, ThePointerReturnsToThePressMovedWithTheKnob) {
  Scene s;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  s.pointer(120, 140);
  qel::CAttributeMap press = mouse(37, 33);
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  s.pointer(120, 130);
  qel::CAttributeMap move = mouse(37, 23, {{"button", kLeft}});
  ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
  // The layout moved the knob meanwhile (a window scrolled, a panel opened).
  Scene::place(k, qel::CRectangle{5, 7, 74, 74});
  qel::CAttributeMap release = mouse(37, 23);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  ASSERT_FALSE(s.desktop.getWarps().empty());
  EXPECT_EQ(s.desktop.getWarps().back().x, 125);
  EXPECT_EQ(s.desktop.getWarps().back().y, 147);

  // In tablet mode nothing moves the pointer, and the drag still works from relative motion.
  s.settings->tabletMode = true;
  size_t const warps = s.desktop.getWarps().size();
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  s.pointer(125, 137); // ten pixels up from where the pointer was put back
  ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  EXPECT_EQ(s.desktop.getWarps().size(), warps);
  EXPECT_FALSE(s.desktop.isPointerHidden());
  EXPECT_NEAR(s.value(), 0.7, 1e-12);
}

TEST(Knob, DoubleClickResetsAndStartsNoDrag) {
  Scene s;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  qel::CAttributeMap wheel = mouse(37, 33, {{"delta", 4}});
  ASSERT_EQ(firstLine(k->onMouseWheel(wheel)), "");
  ASSERT_NEAR(s.value(), 0.7, 1e-12);
  std::vector<std::string> history = s.rig.history();
  qel::CAttributeMap press = mouse(37, 33, {{"is-double-click", 1}});
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  EXPECT_EQ(k->getDragMode(), CKnob::DragNone);
  EXPECT_EQ(s.value(), 0.5);
  s.pointer(100, 50);
  qel::CAttributeMap move = mouse(37, 0, {{"button", kLeft}});
  ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
  qel::CAttributeMap release = mouse(37, 0);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  EXPECT_EQ(s.value(), 0.5);
  history.push_back("Delay reset (1)");
  EXPECT_EQ(s.rig.history(), history);
}

TEST(Knob, WheelStepsByTheWheelPrecision) {
  struct Case {
    double delta;
    bool shift;
    double value;
  };
  for (Case const& c : {Case{1, false, 0.55}, Case{-1, false, 0.45}, Case{1, true, 0.505}}) {
    Scene s;
    CKnob* k = s.knob();
    ASSERT_NE(k, nullptr);
    std::vector<std::string> history = s.rig.history();
    qel::CAttributeMap wheel = mouse(37, 33, {{"delta", c.delta}, {"is-shift", c.shift ? 1 : 0}});
    ASSERT_EQ(firstLine(k->onMouseWheel(wheel)), "");
    EXPECT_NEAR(s.value(), c.value, 1e-12);
    history.push_back("Delay change (1)");
    EXPECT_EQ(s.rig.history(), history);
  }
}

TEST(Knob, ANegativeElementDisablesTheKnob) {
  Scene s;
  s.settings->radialKnobMode = true;
  CKnob* k = s.knob({{"element", "-1"}});
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->getIsDisabled());
  commands().clear();
  qel::CAttributeMap press = mouse(37, 10);
  qel::CAttributeMap move = mouse(37, 0, {{"button", kLeft}});
  qel::CAttributeMap wheel = mouse(37, 33, {{"delta", 1}});
  qel::CAttributeMap doubleClick = mouse(37, 33, {{"is-double-click", 1}});
  EXPECT_EQ(firstLine(k->onMousePress(press)), "");
  EXPECT_EQ(firstLine(k->onMouseMove(move)), "");
  EXPECT_EQ(firstLine(k->onMouseRelease(move)), "");
  EXPECT_EQ(firstLine(k->onMouseWheel(wheel)), "");
  EXPECT_EQ(firstLine(k->onMousePress(doubleClick)), "");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(k->getDragMode(), CKnob::DragNone);

  // The element given at run time enables it and shows that element's value.
  ASSERT_EQ(firstLine(k->setAttribute(CString("element"), 1, true)), "");
  EXPECT_FALSE(k->getIsDisabled());
  EXPECT_EQ(k->getShownValue(), 0.25);
}

TEST(Knob, ValueUpdatesRedrawOnlyBeyondTheEpsilon) {
  Scene s;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->getShownValue(), 0.5);
  k->shownValue = 0.5 + 2.220446049250313e-16 / 2;
  ASSERT_EQ(k->updateParamState(k->getUIParamObject(), 0, 0), 0);
  EXPECT_EQ(k->getShownValue(), 0.5 + 2.220446049250313e-16 / 2) << "not stored, not redrawn";
  // An update for other elements leaves the shown one alone.
  k->shownValue = 0.1;
  ASSERT_EQ(k->updateParamState(k->getUIParamObject(), 1, 1), 0);
  EXPECT_EQ(k->getShownValue(), 0.1);
  ASSERT_EQ(k->updateParamState(k->getUIParamObject(), 0, 1), 0);
  EXPECT_EQ(k->getShownValue(), 0.5);
}

TEST(Knob, RefusesAScaleThatDoesNotPassTheLeft) {
  Scene s;
  std::string error;
  EXPECT_EQ(s.knob({{"zone-start", "0.6"}, {"zone-end", "0.6"}}, 74.0, &error), nullptr);
  EXPECT_NE(error.find("zone start (0.6) must be greater than the zone end (0.6)"), std::string::npos) << error;
  EXPECT_EQ(s.knob({{"zone-start", "0.3"}, {"zone-end", "0.8"}}, 74.0, &error, "other"), nullptr);
  EXPECT_NE(error.find("(0.3)"), std::string::npos) << error;
}

TEST(Knob, WorksWithoutSwatchOrGlobalSettings) {
  Scene s;
  s.settings->release();
  s.settings = nullptr;
  CKnob* k = s.knob();
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->colors, nullptr);
  ASSERT_GE(k->colors->colorNames.getCount(), 3);
  EXPECT_EQ(qeltest::text(k->colors->colorNames[2]), "/");
  // A ring press drags linearly: radial mode counts as off.
  double x = 0, y = 0;
  onCircle(k, 0.25, 0.5 * (k->innerRadius + k->outerRadius), x, y);
  qel::CAttributeMap press = mouse(x, y);
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  EXPECT_EQ(k->getDragMode(), CKnob::DragLinear);
  ASSERT_EQ(firstLine(k->onMouseRelease(press)), "");
}

TEST(Knob, HoverShowsTheLabelsWhenTheSettingSaysSo) {
  for (bool setting : {true, false}) {
    SCOPED_TRACE(setting);
    Scene s;
    s.settings->showKnobLabels = setting;
    CKnob* k = s.knob({}, 74.0, nullptr, "knob", true);
    ASSERT_NE(k, nullptr);
    auto* labels = dynamic_cast<qel::CKnobLabels*>(k->findObject(CString(".knob-labels")));
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(firstLine(k->onMouseEnter()), "");
    EXPECT_EQ(labels->isStateActive(CString("show")), setting);
    ASSERT_EQ(firstLine(k->onMouseExit()), "");
    EXPECT_FALSE(labels->isStateActive(CString("show")));
  }
}

TEST(Knob, NeedsItsController) {
  Scene s;
  qel::CObject* made = nullptr;
  ASSERT_EQ(firstLine(s.rig.ui->addChild(made, CString("ui:knob"), CString("lonely"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, char const*>>{
           {"zone-start", "0.89"}, {"zone-end", "0.6"}, {"is-root-view", "1"}, {"window", "ui.window"}})
    ASSERT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
  ASSERT_EQ(firstLine(made->init()), "");
  ASSERT_EQ(firstLine(made->initAttrs()), "");
  std::string const error = firstLine(made->initChilds());
  EXPECT_NE(error.find("Unable to find object '.ui-param-controller'"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// Frame k of the strip: layer 0 (slot 0) a block (k + 1) x 3, layer 1 (slot 1) a block (k + 1) x 2,
// layer 2 (slot 2) one pixel in image 0 and a full-width row elsewhere, so that a drawn row tells
// which frame and which image's third layer were drawn.
std::vector<std::vector<qeltest::LayerSpec>> strip() {
  std::vector<std::vector<qeltest::LayerSpec>> images;
  for (int k = 0; k <= 84; ++k)
    images.push_back({{k + 1, 3, 0}, {k + 1, 2, 1}, {k == 0 ? 1 : 86, 1, 2}});
  return images;
}

struct DrawScene {
  DrawScene() {
    kit.rig.add("ui:ui-param-controller", &qel::CUIParamController::create, &qel::CUIParamController::registerHandlers);
    kit.rig.add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    kit.rig.add("ui:color-swatch", &qel::CColorSwatch::create, &qel::CObject::registerHandlers);
    kit.rig.add("ui:knob", &CKnob::create, &CKnob::registerHandlers);
    kit.rig.add("core:object", &qel::CObject::create, &qel::CObject::registerHandlers);
    kit.palette.colors["Knob"] = qeltest::solidColor(255, 0, 0);
    kit.palette.colors["KnobIndicator"] = qeltest::solidColor(0, 255, 0);
    kit.palette.colors["Channel3"] = qeltest::solidColor(0, 0, 255);
    set = kit.imageSet("knob", strip(), {{"", qel::CRange{0, 84}}});
    qel::CObject* ui = kit.rig.root->findObject(CString("ui"));
    EXPECT_EQ(kit.rig.build(ui, "ui:global-settings", "global-settings", {}), "");
    qel::CObject* swatch = nullptr;
    EXPECT_EQ(kit.rig.build(ui, "ui:color-swatch", "swatch", {}, &swatch), "");
    EXPECT_EQ(kit.rig.build(swatch, "core:object", "c3", {{"is-color", "true"}, {"index", "3"}, {"color", "Channel3"}}),
              "");
    // The swatch builds its table from the children it has when its own children are built.
    EXPECT_EQ(firstLine(swatch->initChilds()), "");
    kit.window(100, 20);
  }
  CKnob* knob(char const* element, std::string const& imageSet = "", double size = 86.0) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(firstLine(kit.root->addChild(made, CString("ui:knob"), CString("knob"), false)), "");
    std::string const images = imageSet.empty() ? set : imageSet;
    qeltest::Attrs const attrs = {{"image-set", images.c_str()}, {"color", "Knob"},         {"color-swatch", "ui.swatch"},
                                  {"color-index", "3"},       {"zone-start", "0.89"},    {"zone-end", "0.6"},
                                  {"element", element},       {"center-x", "0.5"},       {"center-y", "0.45"}};
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first), CString(a.second), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    kit.control<qel::CUIParamController>(made, "ui:ui-param-controller", "ui-param-controller");
    EXPECT_EQ(firstLine(made->initChilds()), "");
    auto* k = dynamic_cast<CKnob*>(made);
    if (k)
      qeltest::ControlRig::place(k, qel::CRectangle{10, 10, size, imageSet.empty() ? 5 : size});
    return k;
  }
  qeltest::ControlRig kit;
  std::string set;
};

// Row y of the window as letters: R, G, B for the pure colours, '.' for black, '?' otherwise.
std::string colours(qel::CLinearBitmap const& b, int y) {
  std::string out;
  for (int x = 10; x < 96; ++x) {
    uint8_t const* p = qeltest::px(b, x, y);
    out += p[0] == 255 && !p[1] && !p[2]   ? 'R'
           : !p[0] && p[1] == 255 && !p[2] ? 'G'
           : !p[0] && !p[1] && p[2] == 255 ? 'B'
           : !p[0] && !p[1] && !p[2]       ? '.'
                                          : '?';
  }
  return out;
}

} // namespace

TEST(Knob, DrawsTheFrameOfItsValue) {
  struct Case {
    double value;
    int frame;
  };
  Case const cases[] = {{0.0, 0}, {0.5 / 84, 1}, {0.5, 42}, {1.0, 84}, {-1.0, 0}, {1.7, 84}};
  DrawScene d;
  CKnob* k = d.knob("0");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->getShownValue(), -1.0) << "no UI parameter: the initial value";
  for (Case const& c : cases) {
    SCOPED_TRACE(c.value);
    k->shownValue = c.value;
    auto out = d.kit.render({d.kit.root, k}, 100, 20);
    std::string const lit(size_t(c.frame), 'G');
    std::string const dark(size_t(85 - c.frame), '.');
    EXPECT_EQ(colours(*out, 10), "B" + lit + dark) << "layer 2 is image 0's, in the swatch colour";
    EXPECT_EQ(colours(*out, 11), "G" + lit + dark);
    EXPECT_EQ(colours(*out, 12), "R" + std::string(size_t(c.frame), 'R') + dark);
    if (c.value == 0.5)
      qeltest::savePng(*out, "knob-frame-42", 4);
  }
}

TEST(Knob, DisabledKnobDrawsInTheDisabledColour) {
  DrawScene d;
  CKnob* k = d.knob("-1");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->getIsDisabled());
  k->shownValue = 0.5;
  auto out = d.kit.render({d.kit.root, k}, 100, 20);
  for (int x : {10, 11, 52})
    for (int y : {10, 11, 12}) {
      uint8_t const* p = qeltest::px(*out, x, y);
      EXPECT_EQ(p[0], 90) << x << "," << y;
      EXPECT_EQ(p[1], 90);
      EXPECT_EQ(p[2], 90);
    }
}

TEST(Knob, NoRangeDrawsNothing) {
  DrawScene d;
  CKnob* k = d.knob("0");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(firstLine(k->setAttribute(CString("image-set-range"), CString("Missing"), true)), "");
  qeltest::ControlRig::place(k, qel::CRectangle{10, 10, 86, 5});
  EXPECT_GT(k->rangeFirst, k->rangeLast);
  EXPECT_FALSE(k->prepareDraw());
}

TEST(Knob, DrawsTheGeneratedStrip) {
  DrawScene d;
  qel::CObject* made = nullptr;
  ASSERT_EQ(firstLine(d.kit.images->addChild(made, CString("imageset"), CString("generated"), false)), "");
  auto* object = qel::detail::objectAs<qel::CImageSetObject>(made);
  ASSERT_NE(object, nullptr);
  object->imageSet = new qel::CImageSet;
  std::string const path = std::string(QEL_GFX_DIR) + "/Imagesets/knob.is";
  ASSERT_EQ(firstLine(object->imageSet->loadSet(CString(path.c_str()))), "") << path;
  auto const* strip = object->imageSet->ranges.findNode(CString());
  ASSERT_NE(strip, nullptr) << "the unnamed range holds the frames";
  EXPECT_EQ(strip->value.first, 0);
  EXPECT_EQ(strip->value.last, 84);
  EXPECT_NE(object->imageSet->ranges.findNode(CString("LabelBG")), nullptr);
  qeltest::ControlRig::place(d.kit.root, qel::CRectangle{0, 0, 100, 100});
  CKnob* k = d.knob("0", "shared::images.generated", 74.0);
  ASSERT_NE(k, nullptr);
  // Two values: the frames differ where the value arc and the indicator are, the scale ring stays.
  k->shownValue = 0.25;
  auto low = d.kit.render({d.kit.root, k}, 100, 100);
  k->shownValue = 0.75;
  auto high = d.kit.render({d.kit.root, k}, 100, 100);
  qeltest::savePng(*high, "knob-generated-075", 4);
  int differing = 0, lit = 0;
  for (int y = 10; y < 84; ++y)
    for (int x = 10; x < 84; ++x) {
      differing += std::memcmp(qeltest::px(*low, x, y), qeltest::px(*high, x, y), 3) != 0 ? 1 : 0;
      uint8_t const* p = qeltest::px(*high, x, y);
      lit += p[0] || p[1] || p[2] ? 1 : 0;
    }
  EXPECT_GT(differing, 50);
  EXPECT_GT(lit, 74 * 74 / 4);
}

// Knob "a" links "ui.a ui.b" (itself and "b", object paths as the tree reads them); "b" shows element 1 of the same parameter, so both
// values are read back from the audio side.
TEST(Knob, LinkedKnobsFollowWhileCtrlIsHeld) {
  Scene s;
  CObject* a = s.rig.build<CObject>(s.rig.ui, "core:object", "a", {});
  CObject* b = s.rig.build<CObject>(s.rig.ui, "core:object", "b", {});
  CKnob* master = s.knob({{"linked-knob", "ui.a  ui.b"}}, 74.0, nullptr, "knob-base", false, a);
  CKnob* linked = s.knob({{"element", "1"}}, 74.0, nullptr, "knob-base", false, b);
  ASSERT_NE(master, nullptr);
  ASSERT_NE(linked, nullptr);

  auto move = [&](double dy, bool ctrl) {
    s.pointer(100, 100 + dy);
    qel::CAttributeMap m = mouse(37, 33 + dy, {{"button", kLeft}, {"is-ctrl", ctrl ? 1 : 0}});
    ASSERT_EQ(firstLine(master->onMouseMove(m)), "");
  };
  qel::CAttributeMap press = mouse(37, 33, {{"is-ctrl", 1}});
  ASSERT_EQ(firstLine(master->onMousePress(press)), "");
  ASSERT_EQ(master->linkedKnobs.getCount(), 1); // its own name is skipped
  EXPECT_TRUE(master->isLinkedDragActive);
  move(-10, true);
  EXPECT_NEAR(s.value(0, 0), 0.6, 1e-12);
  EXPECT_NEAR(s.value(0, 1), 0.35, 1e-12);

  // Ctrl released: the linked knob stays where it is while the master goes on.
  move(-20, false);
  EXPECT_FALSE(master->isLinkedDragActive);
  EXPECT_NEAR(s.value(0, 0), 0.7, 1e-12);
  EXPECT_NEAR(s.value(0, 1), 0.35, 1e-12);

  // Ctrl again: it restarts from its present value with the movement of that event.
  move(-25, true);
  move(-30, true);
  EXPECT_NEAR(s.value(0, 0), 0.8, 1e-12);
  EXPECT_NEAR(s.value(0, 1), 0.45, 1e-12);
  qel::CAttributeMap release = mouse(37, 3);
  ASSERT_EQ(firstLine(master->onMouseRelease(release)), "");
  EXPECT_FALSE(master->isLinkedDragActive);
  EXPECT_EQ(linked->getDragMode(), CKnob::DragNone);
}

// The overlay lists the knob's value in each listed group: a group is numbered after the last
// ";" of its entry, so its name may hold ";" itself; an entry without a whole number there adds
// nothing.
TEST(Knob, MultiGroupOverlayListsEveryActiveGroup) {
  Scene s(100.0); // whole numbers, so that the groups' texts differ
  qel::CValueList* groups = s.rig.build<qel::CValueList>(s.rig.ui, "ui:value-list-manual", "groups", {});
  auto setGroups = [&](std::vector<char const*> const& entries) {
    qel::CStructArray<CString, 32> items;
    for (char const* e : entries)
      items.add(CString(e));
    ASSERT_EQ(firstLine(groups->setValues(items)), "");
  };
  setGroups({"A;1", "B;x", "C", "D;2;3", "E;3"});
  CKnob* k = s.knob({{"knob-multichange", ".overlay"}, {"active-audio-groups", "ui.groups"}});
  ASSERT_NE(k, nullptr);
  CObject* overlay = s.rig.build<CObject>(k, "ui:picture", "overlay", {{"multichange-item-tag", "ui:knob-multichange-item"}});
  s.rig.build<CObject>(overlay, "ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}});
  CObject* items = s.rig.build<CObject>(overlay, "ui:picture", "items", {});

  // Alt outside the outer radius: the overlay without a drag.
  qel::CAttributeMap press = mouse(0, 0, {{"is-alt", 1}});
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  EXPECT_EQ(k->getDragMode(), CKnob::DragNone);
  EXPECT_TRUE(k->isOverlayShown);
  ASSERT_NE(k->getController(), nullptr);
  EXPECT_TRUE(k->getController()->multiChange);

  auto text = [&](int group) {
    CString out;
    k->getUIParamObject()->getStringValue(0, out, 0, group);
    return qeltest::text(out);
  };
  ASSERT_EQ(items->getChilds().getCount(), 3);
  std::vector<std::string> const names{"A", "D;2", "E"};
  std::vector<std::string> const values{text(0), text(2), text(2)};
  EXPECT_NE(values[0], values[2]);
  for (int i = 0; i < 3; ++i) {
    CObject* item = items->getChilds()[i].Ptr;
    EXPECT_EQ(qeltest::text(item->getStringAttribute(CString("group-name"))), names[i]);
    EXPECT_EQ(qeltest::text(item->getStringAttribute(CString("value"))), values[i]);
  }

  // One group fewer: the last item goes at the next refresh.
  setGroups({"A;1", "E;3"});
  ASSERT_EQ(firstLine(k->updateMultiChange()), "");
  // The release travels through the event bridge; a loaded machine may need more than one turn.
  for (int turn = 0; turn < 2000 && items->getChilds().getCount() != 2; ++turn) {
    s.rig.loop.runUntilIdle();
    if (items->getChilds().getCount() != 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(items->getChilds().getCount(), 2);
  EXPECT_EQ(qeltest::text(items->getChilds()[1].Ptr->getStringAttribute(CString("group-name"))), "E");

  qel::CAttributeMap release = mouse(0, 0);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  EXPECT_FALSE(k->isOverlayShown);
  EXPECT_FALSE(k->getController()->multiChange);

  // A list that names nothing is refused with the tree's message.
  ASSERT_EQ(firstLine(k->setAttribute(CString("active-audio-groups"), CString("ui.nothing"), false)), "");
  qel::CStructArray<CString, 32> n, v;
  EXPECT_NE(firstLine(k->obtainGroupValueList(n, v)).find("refers to a non-existent object"), std::string::npos);
}

// A right-button drag always links; Ctrl (or, with "is-link-inversed", its absence) reverses the
// linked knob, and each reversal starts it again from where it stands.
TEST(Knob, RightDragsReverseTheLinkedKnobsByCtrlOrTheInversedFlag) {
  struct Case {
    bool inversed;
    double linkedAfterFirst; // 10 pixels up without Ctrl
  };
  for (Case const& c : {Case{false, 0.35}, Case{true, 0.15}}) {
    SCOPED_TRACE(c.inversed);
    Scene s;
    CObject* a = s.rig.build<CObject>(s.rig.ui, "core:object", "a", {});
    CObject* b = s.rig.build<CObject>(s.rig.ui, "core:object", "b", {});
    CKnob* master = s.knob({{"linked-knob", "ui.b"}, {"is-link-inversed", c.inversed ? "true" : "false"}}, 74.0,
                           nullptr, "knob-base", false, a);
    CKnob* linked = s.knob({{"element", "1"}}, 74.0, nullptr, "knob-base", false, b);
    ASSERT_NE(master, nullptr);
    ASSERT_NE(linked, nullptr);
    std::vector<std::string> history = s.rig.history();
    auto move = [&](double dy, bool ctrl) {
      s.pointer(100, 100 + dy);
      qel::CAttributeMap m = mouse(37, 33 + dy, {{"button", kRight}, {"is-ctrl", ctrl ? 1 : 0}});
      ASSERT_EQ(firstLine(master->onMouseMove(m)), "");
    };
    qel::CAttributeMap press = mouse(37, 33);
    ASSERT_EQ(firstLine(master->onMousePressR(press)), "");
    EXPECT_TRUE(master->isLinkedDragActive) << "the right button links without Ctrl";
    move(-10, false);
    EXPECT_NEAR(s.value(0, 0), 0.6, 1e-12);
    EXPECT_NEAR(s.value(0, 1), c.linkedAfterFirst, 1e-12);
    EXPECT_EQ(master->isLinkInverted, c.inversed);
    // Ctrl reverses the direction: the linked knob starts again from its value.
    move(-20, true);
    EXPECT_EQ(master->isLinkInverted, !c.inversed);
    EXPECT_NEAR(s.value(0, 0), 0.7, 1e-12);
    EXPECT_NEAR(s.value(0, 1), 0.25, 1e-12);
    qel::CAttributeMap release = mouse(37, 13);
    ASSERT_EQ(firstLine(master->onMouseReleaseR(release)), "");
    EXPECT_FALSE(master->isLinkedDragActive);
    EXPECT_FALSE(master->isLinkInverted);
    EXPECT_EQ(linked->getDragMode(), CKnob::DragNone);
    EXPECT_FALSE(s.desktop.isPointerHidden());
    // The linked knob's changes are undo steps of their own: it restarted once.
    EXPECT_GT(s.rig.history().size(), history.size());
  }
}

// Ctrl with a double click resets the linked knobs with the knob; Ctrl with the wheel steps them
// at the stepping knob's element (here the linked knob shows element 1 of the same parameter,
// so element 0 takes both steps).
TEST(Knob, CtrlDoubleClickAndCtrlWheelReachTheLinkedKnobs) {
  Scene s;
  CObject* a = s.rig.build<CObject>(s.rig.ui, "core:object", "a", {});
  CObject* b = s.rig.build<CObject>(s.rig.ui, "core:object", "b", {});
  CKnob* master = s.knob({{"linked-knob", "ui.b"}}, 74.0, nullptr, "knob-base", false, a);
  CKnob* linked = s.knob({{"element", "1"}}, 74.0, nullptr, "knob-base", false, b);
  ASSERT_NE(master, nullptr);
  ASSERT_NE(linked, nullptr);
  double const initial1 = s.value(0, 1);
  qel::CAttributeMap up = mouse(37, 33, {{"delta", 2}});
  ASSERT_EQ(firstLine(linked->onMouseWheel(up)), "");
  ASSERT_EQ(firstLine(master->onMouseWheel(up)), "");
  ASSERT_NEAR(s.value(0, 0), 0.6, 1e-12);
  ASSERT_NEAR(s.value(0, 1), initial1 + 0.1, 1e-12);

  // A plain double click resets the knob alone; with Ctrl the linked knob too.
  qel::CAttributeMap plain = mouse(37, 33, {{"is-double-click", 1}});
  ASSERT_EQ(firstLine(master->onMousePress(plain)), "");
  ASSERT_EQ(firstLine(master->onMouseRelease(plain)), "");
  EXPECT_EQ(s.value(0, 0), 0.5);
  EXPECT_NEAR(s.value(0, 1), initial1 + 0.1, 1e-12);
  ASSERT_EQ(firstLine(master->onMouseWheel(up)), "");
  qel::CAttributeMap withCtrl = mouse(37, 33, {{"is-double-click", 1}, {"is-ctrl", 1}});
  ASSERT_EQ(firstLine(master->onMousePress(withCtrl)), "");
  ASSERT_EQ(firstLine(master->onMouseRelease(withCtrl)), "");
  EXPECT_EQ(s.value(0, 0), 0.5);
  EXPECT_NEAR(s.value(0, 1), initial1, 1e-12);

  // The wheel: without Ctrl one step, with Ctrl the linked knob steps the same element as well.
  qel::CAttributeMap step = mouse(37, 33, {{"delta", 1}});
  ASSERT_EQ(firstLine(master->onMouseWheel(step)), "");
  EXPECT_NEAR(s.value(0, 0), 0.55, 1e-12);
  qel::CAttributeMap ctrlStep = mouse(37, 33, {{"delta", 1}, {"is-ctrl", 1}});
  ASSERT_EQ(firstLine(master->onMouseWheel(ctrlStep)), "");
  EXPECT_NEAR(s.value(0, 0), 0.65, 1e-12);
  EXPECT_NEAR(s.value(0, 1), initial1, 1e-12);
}

// The overlay stands centred above the knob and inside the window: left = min(R - kx - ow,
// max(-kx, (kw - ow) / 2)); its top is -50 x the scale, -62 x with knob labels.
TEST(Knob, TheOverlayStaysAboveTheKnobAndInsideTheWindow) {
  struct Case {
    char const* title;
    double kx, ow, scale;
    bool labels;
    double left, top;
  };
  Case const cases[] = {
      {"centred", 100, 100, 1.0, false, -13, -50},
      {"at the left edge", 0, 100, 1.0, false, 0, -50},
      {"at the right edge", 250, 100, 1.0, true, -50, -62},
      {"wider than the window", 100, 400, 1.25, false, -200, -62.5},
  };
  double const savedScale = qel::LocalSettings.uiScale;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    qel::LocalSettings.uiScale = c.scale;
    Scene s;
    s.settings->showKnobLabels = c.labels;
    qel::CValueList* groups = s.rig.build<qel::CValueList>(s.rig.ui, "ui:value-list-manual", "groups", {});
    qel::CStructArray<CString, 32> items;
    items.add(CString("A;1"));
    ASSERT_EQ(firstLine(groups->setValues(items)), "");
    auto* root = s.rig.build<qel::CView>(s.rig.ui, "ui:picture", "root", {{"is-root-view", "1"}, {"window", "ui.window"}});
    ASSERT_NE(root, nullptr);
    Scene::place(root, qel::CRectangle{0, 0, 300, 200});
    // Sizes in the description are units: pixels divided by the scale.
    std::string const border = "L" + std::to_string(int(c.kx / c.scale)) + " T50";
    CKnob* k = s.knob({{"knob-multichange", ".overlay"},
                       {"active-audio-groups", "ui.groups"},
                       {"is-root-view", "0"},
                       {"placement", "overlay"},
                       {"outer-border", border},
                       {"width", "74"},
                       {"height", "74"}},
                      74.0, nullptr, "knob", false, root);
    ASSERT_NE(k, nullptr);
    auto* overlay = s.rig.build<qel::CView>(
        k, "ui:picture", "overlay",
        {{"multichange-item-tag", "ui:knob-multichange-item"},
         {"placement", "overlay"},
         {"width", std::to_string(int(c.ow / c.scale))},
         {"height", "20"}});
    ASSERT_NE(overlay, nullptr);
    s.rig.build<CObject>(overlay, "ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}});
    s.rig.build<CObject>(overlay, "ui:picture", "items", {});
    Scene::place(k, qel::CRectangle{c.kx, 50, 74, 74});
    Scene::place(overlay, qel::CRectangle{c.kx, 0, c.ow, 20});

    qel::CAttributeMap press = mouse(0, 0, {{"is-alt", 1}});
    ASSERT_EQ(firstLine(k->onMousePress(press)), "");
    ASSERT_TRUE(k->isOverlayShown);
    // The figures the formula read, then the borders it set.
    ASSERT_EQ(k->getViewArea()->TotalRect.x, c.kx);
    ASSERT_EQ(overlay->getViewArea()->TotalRect.width, c.ow);
    EXPECT_NEAR(overlay->getViewArea()->getValue(qel::CViewArea::VarOuterLeft), c.left, 1e-4);
    EXPECT_NEAR(overlay->getViewArea()->getValue(qel::CViewArea::VarOuterTop), c.top, 1e-4);
    qel::CAttributeMap release = mouse(0, 0);
    ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  }
  qel::LocalSettings.uiScale = savedScale;
}

// With the overlay shown a drag changes the knob's element in every listed group at once, as one
// step of the audio side's undo history.
TEST(Knob, AMultiGroupDragIsOneUndoStep) {
  Scene s;
  qel::CValueList* groups = s.rig.build<qel::CValueList>(s.rig.ui, "ui:value-list-manual", "groups", {});
  qel::CStructArray<CString, 32> items;
  for (char const* e : {"A;1", "B;2", "C;3"})
    items.add(CString(e));
  ASSERT_EQ(firstLine(groups->setValues(items)), "");
  CKnob* k = s.knob({{"knob-multichange", ".overlay"}, {"active-audio-groups", "ui.groups"}});
  ASSERT_NE(k, nullptr);
  CObject* overlay = s.rig.build<CObject>(k, "ui:picture", "overlay", {{"multichange-item-tag", "ui:knob-multichange-item"}});
  s.rig.build<CObject>(overlay, "ui:view-state", "show", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}});
  s.rig.build<CObject>(overlay, "ui:picture", "items", {});
  ASSERT_NE(k->getController(), nullptr);
  ASSERT_EQ(firstLine(k->getController()->setAttribute(CString("active-audio-groups"), CString("ui.groups"), true)), "");

  std::vector<double> before;
  for (int g = 0; g < 4; ++g)
    before.push_back(s.value(g, 0));
  std::vector<std::string> history = s.rig.history();
  qel::CAttributeMap press = mouse(37, 33, {{"is-alt", 1}});
  ASSERT_EQ(firstLine(k->onMousePress(press)), "");
  ASSERT_TRUE(k->getController()->multiChange);
  for (double dy : {-4.0, -10.0}) {
    s.pointer(100, 100 + dy);
    qel::CAttributeMap move = mouse(37, 33 + dy, {{"button", kLeft}, {"is-alt", 1}});
    ASSERT_EQ(firstLine(k->onMouseMove(move)), "");
  }
  qel::CAttributeMap release = mouse(37, 23);
  ASSERT_EQ(firstLine(k->onMouseRelease(release)), "");
  for (int g = 0; g < 3; ++g)
    EXPECT_NEAR(s.value(g, 0), before[size_t(g)] + 0.1, 1e-12) << "group " << g;
  EXPECT_EQ(s.value(3, 0), before[3]) << "not listed";
  std::vector<std::string> const after = s.rig.history();
  ASSERT_EQ(after.size(), history.size() + 1) << "one undo step";
}
