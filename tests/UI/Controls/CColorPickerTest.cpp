// The colour picker over a real dynamic palette whose UI parameter is bridged to the audio side in
// this process (a colour edit is one undo step), with a read-out, a list view of the palette's
// colour list, pictures for the square, the strip and their selectors, a colour fill, and the
// sliders' UI parameters in simple mode in place of the control surfaces. Pointer positions come
// from the window set's input record over a window on the off-screen desktop.

#include <gtest/gtest.h>

#include <cmath>

#include "Core/CAppData.h"
#include "Support/ConsoleCapture.h"
#include "UI/AppDataFolders.h"
#include "UI/CDynamicPalette.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/KnobTestSupport.h"

using knobtest::Scene;
using qel::CColorPicker;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

struct PickerScene : Scene {
  PickerScene() : Scene(1.0, false) {
    qeltest::uiAppDataFolders();
    EXPECT_EQ(firstLine(qel::AppDataLocal.setData(qel::CDynamicPalette::cacheKey(), qel::CByteBuffer(), nullptr,
                                                  qel::CAppData::kTagData)),
              "");
    qel::CAudioParamStorageInfo layout = qeltest::doubles(1, true);
    layout.DataType = 2;
    qel::CAudioParamInfo* info = qeltest::makeInfo("plugin.palette", {{0.0}}, layout, true);
    rig.inst.infos.push_back(info);
    info->VisualName = CString("Colours");
    info->ConverterNames.add(CString("real"));
    EXPECT_EQ(firstLine(info->parseConverterNames()), "");
    qeltest::setRange(*info, {{0.0, 1e9}});
    rig.inst.param("plugin.palette")->assignParamInfo(info, nullptr, qeltest::queued());
    rig.bridge("palette-bridge", "plugin.palette");
    rig.build<qel::CValueList>(rig.ui, "ui:value-list-manual", "colors", {});
    // The palette: a heading row, two editable colours and one that is not editable.
    CObject* dynamicPalette = start(rig.ui, "ui:dynamic-palette", "palette", {{"color-list", "ui.colors"}});
    rig.uiParam(dynamicPalette, "ui-param-palette", {{"bridge", "ui.palette-bridge"}});
    rig.build<CObject>(dynamicPalette, "core:object", "heading", {{"title", "Knobs"}});
    for (auto const& c : std::vector<std::pair<char const*, char const*>>{{"Knob", "808080"}, {"Text", "ff0000"}})
      rig.build<CObject>(dynamicPalette, "ui:dynamic-color", c.first,
                         {{"palette", "ui.palette"}, {"is-editable", "true"}, {"gradient-size", "1"}, {"tone", c.second},
                          {"title", c.first}, {"contrast", "0.3"}, {"opacity", "0.9"}});
    rig.build<CObject>(dynamicPalette, "ui:dynamic-color", "Fixed",
                       {{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", "112233"}});
    EXPECT_EQ(firstLine(dynamicPalette->initChilds()), "");
  }
  ~PickerScene() {
    if (renderer)
      renderer->surface.reset();
  }

  // An object with its attributes, initialised up to its children.
  CObject* start(CObject* parent, char const* tag, char const* name, uirig::Attrs const& attrs) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(parent->addChild(made, CString(tag), CString(name), false)), "") << tag;
    for (auto const& a : attrs)
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    EXPECT_EQ(firstLine(made->init()), "") << name;
    EXPECT_EQ(firstLine(made->initAttrs()), "") << name;
    return made;
  }

  // The picker with its parts: the square at (10, 10) and the strip at (300, 10) of the window,
  // each 256 pixels high at scale 1; the list selects `selected` before the picker is built.
  CColorPicker* picker(int selected, uirig::Attrs more = {}, bool withCommand = false) {
    uirig::Attrs attrs = {{"is-root-view", "1"},
                          {"window", "ui.picker.window"},
                          {"color-fill", ".grad.fill"},
                          {"color-list", "ui.colors"},
                          {"color-list-object", ".list"},
                          {"color-readout", ".readout"},
                          {"contrast-param", ".contrast.ui-param"},
                          {"opacity-param", ".opacity.ui-param"},
                          {"grad", ".grad"},
                          {"grad-selector", ".grad.selector"},
                          {"spec", ".spec"},
                          {"spec-selector", ".spec.selector"},
                          {"update-timer", ".timer"}};
    attrs.insert(attrs.end(), more.begin(), more.end());
    CObject* made = start(rig.ui, "ui:color-picker", "picker", attrs);
    // Its window on the off-screen desktop at (300, 400), so that views can ask for the pointer.
    CObject* own = start(made, "ui:window-renderer", "window", {});
    rig.build<qel::CUpdateTimer>(own, "ui:update-timer", "render-timer", {{"interval", "1000"}});
    EXPECT_EQ(firstLine(own->initChilds()), "");
    renderer = dynamic_cast<qel::CWindowRenderer*>(own);
    if (renderer) {
      qel::platform::CSurfaceParams surfaceParams;
      surfaceParams.frame = qel::CRectangle{300, 400, 640, 480};
      renderer->surface = desktop.createSurface(surfaceParams, &sink);
      renderer->setAttribute(CString("origin-x"), CString("300"), true);
      renderer->setAttribute(CString("origin-y"), CString("400"), true);
    }
    list = rig.build<qel::CTextView>(made, "ui:textview", "list",
                                     {{"text-source", "ui.colors"}, {"separator-char", ";"}, {"is-read-only", "true"},
                                      {"is-paragraph-selectable", "true"}});
    if (list)
      list->selectAndScrollToParagraph(selected, 0.0);
    readOut = rig.build<qel::CReadOut>(made, "ui:readout", "readout", {});
    for (char const* slider : {"contrast", "opacity"}) {
      CObject* control = rig.build<uirig::Control>(made, "test:control", slider, {});
      rig.uiParam(control, "ui-param", {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"}});
    }
    grad = rig.build<qel::CPicture>(made, "ui:picture", "grad", {});
    rig.build<qel::CColorFill>(grad, "ui:color-fill", "fill", {});
    gradSelector = rig.build<qel::CPicture>(grad, "ui:picture", "selector", {});
    spec = rig.build<qel::CPicture>(made, "ui:picture", "spec", {});
    specSelector = rig.build<qel::CPicture>(spec, "ui:picture", "selector", {});
    timer = rig.build<qel::CUpdateTimer>(made, "ui:update-timer", "timer", {{"interval", "1000"}});
    if (withCommand) {
      // "mouse-press" of the picker runs "pressed" on a counter.
      CObject::registerHandlers(counterHandlers);
      counterHandlers.regEvent(CString("pressed"), &onPressed);
      CObject* counter = rig.build<CObject>(rig.ui, "core:object", "counter", {});
      counter->setHandlers(&counterHandlers);
      rig.build<CObject>(made, "ui:view-command", "on-press",
                         {{"on-event", "mouse-press"}, {"run-event", "pressed"}, {"run-event-target", "ui.counter"}});
    }
    auto* p = dynamic_cast<CColorPicker*>(made);
    EXPECT_EQ(firstLine(made->initChilds()), "");
    // Where a layout would put them (the first layout pass ran in the picker's initChilds).
    place(p, qel::CRectangle{0, 0, 640, 480});
    place(grad, qel::CRectangle{10, 10, 256, 256});
    place(spec, qel::CRectangle{300, 10, 32, 256});
    return p;
  }

  CObject* color(char const* name) { return rig.ui->findObjectInternal(CString((std::string("ui.palette.") + name).c_str())); }
  std::string hex() { return text(readOut->getStringAttribute(CString("title"))); }
  // The pointer at a window position.
  void pointerAt(double x, double y) {
    EXPECT_EQ(firstLine(renderer->onUpdateWindowOrigin()), "");
    windows->getHIDInfo().position = qel::CPoint{renderer->originX + x, renderer->originY + y};
  }
  double borderLeft(qel::CView* v) { return v->getViewArea()->getValue(qel::CViewArea::VarOuterLeft); }
  double borderTop(qel::CView* v) { return v->getViewArea()->getValue(qel::CViewArea::VarOuterTop); }

  static int& presses() {
    static int count = 0;
    return count;
  }
  static long onPressed(CObject*) {
    ++presses();
    return 0;
  }
  qel::CObjectHandlers counterHandlers;

  struct NoSink : qel::platform::CSurfaceSink {
    void onMouse(qel::platform::CMouseInput const&) override {}
    void onEnter(qel::platform::CMouseInput const&) override {}
    void onExit(qel::platform::CMouseInput const&) override {}
    void onKey(qel::platform::CKeyInput const&) override {}
    void onPaint(qel::CRectangleInt const&) override {}
    void onDestroyed() override {}
  } sink;
  qel::CWindowRenderer* renderer = nullptr;
  qel::CTextView* list = nullptr;
  qel::CReadOut* readOut = nullptr;
  qel::CPicture* grad = nullptr;
  qel::CPicture* gradSelector = nullptr;
  qel::CPicture* spec = nullptr;
  qel::CPicture* specSelector = nullptr;
  qel::CUpdateTimer* timer = nullptr;
};

// Sets the read-out's text and moves the square and the strip to it.
void show(PickerScene& s, CColorPicker* p, char const* hex) {
  ASSERT_EQ(firstLine(s.readOut->setAttributePlainText(CString("title"), CString(hex), true)), "");
  ASSERT_EQ(firstLine(p->updateGradSpecFromReadout()), "");
}

} // namespace

TEST(ColorPicker, ReadOutTextsMoveTheSquareAndTheStrip) {
  struct Case {
    char const* hex;
    double hue, saturation, value;
  };
  Case const cases[] = {
      {"ff0000", 0.0, 1.0, 1.0},     {"00ff00", 1.0 / 3, 1.0, 1.0}, {"0000ff", 2.0 / 3, 1.0, 1.0},
      {"999999", 0.0, 0.0, 0.6},     {"1ff0000", 0.0, 1.0, 1.0},    {"FF0000", 0.0, 1.0, 1.0},
  };
  PickerScene s;
  CColorPicker* p = s.picker(0);
  ASSERT_NE(p, nullptr);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.hex);
    show(s, p, "123456");
    show(s, p, c.hex);
    EXPECT_NEAR(p->getHue(), c.hue, 1e-9);
    EXPECT_NEAR(p->getGradientPosition().x, c.saturation, 1e-9);
    EXPECT_NEAR(p->getGradientPosition().y, c.value, 1e-9);
    EXPECT_NEAR(s.borderTop(s.specSelector), -256 * c.hue, 1e-3) << "hue 0: the selector at the bottom";
    EXPECT_NEAR(s.borderLeft(s.gradSelector), 256 * c.saturation - 15, 1e-3);
    EXPECT_NEAR(s.borderTop(s.gradSelector), 256 * (1 - c.value) - 15, 1e-3);
  }
  // Texts that are not hexadecimal digits alone, and all bits set, move nothing.
  for (char const* bad : {"#ff0000", "$ff0000", "0xff0000", " ff0000", "", "ffffffff"}) {
    SCOPED_TRACE(bad);
    show(s, p, "00ff00");
    show(s, p, bad);
    EXPECT_NEAR(p->getHue(), 1.0 / 3, 1e-9);
  }
}

TEST(ColorPicker, TextsWrittenBackAreLowerCase) {
  struct Case {
    char const* shown;
    double saturation, value, hue;
    char const* written;
  };
  Case const cases[] = {
      {"FF0000", -1, -1, -1, "ff0000"}, {"00FF00", 0.0, 1.0, 0.5, "ffffff"}, {"00ff00", 0.0, 1.0, 0.1, "ffffff"},
      {"00ff00", 0.7, 0.0, 0.3, "000000"}, {"AbCdEf", -1, -1, -1, "abcdef"},
  };
  PickerScene s;
  CColorPicker* p = s.picker(0);
  ASSERT_NE(p, nullptr);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.written);
    show(s, p, c.shown);
    if (c.saturation >= 0) {
      p->setSpectrumPos(qel::CPoint{0, (1 - c.hue) * 256});
      p->setGradientPos(qel::CPoint{c.saturation * 256, (1 - c.value) * 256});
    }
    ASSERT_EQ(firstLine(p->updateReadoutFromGradSpec()), "");
    EXPECT_EQ(s.hex(), c.written);
  }
}

TEST(ColorPicker, SelectingAColourImportsItAndEditsAreUndoSteps) {
  PickerScene s;
  // The list: the heading, then Knob and Text.
  CColorPicker* p = s.picker(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(s.hex(), "808080");
  qel::CUIParam* contrast = dynamic_cast<qel::CUIParam*>(s.rig.ui->findObjectInternal(CString("ui.picker.contrast.ui-param")));
  qel::CUIParam* opacity = dynamic_cast<qel::CUIParam*>(s.rig.ui->findObjectInternal(CString("ui.picker.opacity.ui-param")));
  ASSERT_TRUE(contrast && opacity);
  EXPECT_NEAR(contrast->getDoubleAttribute(CString("shared-attribute-value")), 0.7, 1e-9) << "1 - contrast";
  EXPECT_NEAR(opacity->getDoubleAttribute(CString("shared-attribute-value")), 0.9, 1e-9);

  // Slider changes reach the colour at the next tick, as one undo step each.
  std::vector<std::string> history = s.rig.history();
  contrast->setRealValue(0, qel::CSubDouble(0.2));
  s.rig.loop.runUntilIdle();
  EXPECT_NEAR(s.color("Knob")->getDoubleAttribute(CString("contrast")), 0.3, 1e-9) << "not before the tick";
  ASSERT_EQ(firstLine(s.timer->tick()), "");
  EXPECT_NEAR(s.color("Knob")->getDoubleAttribute(CString("contrast")), 0.8, 1e-9);
  EXPECT_EQ(s.rig.history().size(), history.size() + 1);

  // Another colour: the Text colour is red.
  s.list->selectAndScrollToParagraph(2, 0.0);
  ASSERT_EQ(firstLine(s.list->sendEvent(CString("selected-paragraph-changed"), false)), "");
  s.rig.loop.runUntilIdle();
  EXPECT_EQ(s.hex(), "ff0000");
  EXPECT_NEAR(p->getHue(), 0.0, 1e-9);

  // A typed text becomes the tone at once, and the strip moves to its hue.
  s.readOut->getEditor()->changeParagraph(0, CString("00FF00"));
  ASSERT_EQ(firstLine(s.readOut->handleTextChange()), "");
  s.rig.loop.runUntilIdle();
  EXPECT_EQ(text(s.color("Text")->getStringAttribute(CString("tone"))), "00FF00");
  EXPECT_NEAR(p->getHue(), 1.0 / 3.0, 1e-9);

  // A heading row, and an entry with three parts, change nothing.
  qel::CStructArray<CString, 32> items;
  for (char const* item : {"Heading", "a;b;Knob", "Text;Knob"})
    items.add(CString(item));
  auto* colors = dynamic_cast<qel::CValueList*>(s.rig.ui->findObjectInternal(CString("ui.colors")));
  ASSERT_NE(colors, nullptr);
  ASSERT_EQ(firstLine(colors->setValues(items)), "");
  s.rig.loop.runUntilIdle();
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    s.list->selectAndScrollToParagraph(row, 0.0);
    ASSERT_EQ(s.list->getSelectedParagraph(), row);
    ASSERT_EQ(firstLine(p->onColorIndexUpdate()), "");
    EXPECT_EQ(s.hex(), "00FF00");
  }
  s.list->selectAndScrollToParagraph(2, 0.0);
  ASSERT_EQ(firstLine(p->onColorIndexUpdate()), "");
  EXPECT_EQ(s.hex(), "808080") << "the Knob colour";
}

TEST(ColorPicker, DragsMoveAtOnceAndWriteAtTheTick) {
  PickerScene s;
  CColorPicker* p = s.picker(2); // Text, ff0000
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(s.hex(), "ff0000");
  std::vector<std::string> const history = s.rig.history();

  // A press in the square: the selector moves now, the text and the tone at the tick.
  s.pointerAt(10 + 128, 10 + 64);
  qel::CAttributeMap none;
  ASSERT_EQ(firstLine(p->onMousePress(none)), "");
  EXPECT_NEAR(p->getGradientPosition().x, 0.5, 1e-9);
  EXPECT_NEAR(p->getGradientPosition().y, 0.75, 1e-9);
  EXPECT_NEAR(s.borderLeft(s.gradSelector), 128 - 15, 1e-3);
  EXPECT_EQ(s.hex(), "ff0000");
  // Past every edge, and over the strip: still the square, clamped.
  s.pointerAt(400, -50);
  ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
  EXPECT_NEAR(p->getGradientPosition().x, 1.0, 1e-9);
  EXPECT_NEAR(p->getGradientPosition().y, 1.0, 1e-9);
  s.pointerAt(-50, 400);
  ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
  EXPECT_NEAR(p->getGradientPosition().x, 0.0, 1e-9);
  EXPECT_NEAR(p->getGradientPosition().y, 0.0, 1e-9);
  s.pointerAt(310, 10 + 64); // over the strip: the square's drag goes on, clamped at its right edge
  ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
  EXPECT_NEAR(p->getGradientPosition().x, 1.0, 1e-9);
  EXPECT_NEAR(p->getGradientPosition().y, 0.75, 1e-9);
  EXPECT_TRUE(p->isGradientDrag);
  EXPECT_FALSE(p->isSpectrumDrag);
  EXPECT_NEAR(p->getHue(), 0.0, 1e-9) << "the strip stays";
  s.pointerAt(10 + 128, 10 + 64);
  ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
  ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
  EXPECT_EQ(s.hex(), "ff0000");
  ASSERT_EQ(firstLine(s.timer->tick()), "");
  // Red at saturation 0.5 and value 0.75: ff -> bf, 00 -> 80 x 0.75 = 60.
  EXPECT_EQ(s.hex(), "bf6060");
  EXPECT_EQ(text(s.color("Text")->getStringAttribute(CString("tone"))), "bf6060");
  EXPECT_EQ(s.rig.history().size(), history.size() + 1);

  // The strip: hue 1 at the top and 0 at the bottom, both red; a drag clamps past the ends.
  for (double y : {0.0, 256.0}) {
    s.pointerAt(310, 10 + y);
    ASSERT_EQ(firstLine(p->onMousePress(none)), "");
    EXPECT_TRUE(p->isSpectrumDrag);
    EXPECT_NEAR(p->getHue(), y == 0 ? 1.0 : 0.0, 1e-9);
    ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
  }
  s.pointerAt(310, 10 + 128);
  ASSERT_EQ(firstLine(p->onMousePress(none)), "");
  EXPECT_NEAR(p->getHue(), 0.5, 1e-9);
  for (double y : {-20.0, 300.0}) {
    s.pointerAt(400, 10 + y); // beyond the strip's side too
    ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
    EXPECT_NEAR(p->getHue(), y < 0 ? 1.0 : 0.0, 1e-9);
  }
  ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
  EXPECT_FALSE(p->isSpectrumDrag);
  // The fill shows the pure hue of the strip: green at a third.
  s.pointerAt(310, 10 + 256 * 2.0 / 3);
  ASSERT_EQ(firstLine(p->onMousePress(none)), "");
  qel::CColorFill* fill = dynamic_cast<qel::CColorFill*>(s.rig.ui->findObjectInternal(CString("ui.picker.grad.fill")));
  ASSERT_NE(fill, nullptr);
  int r = 0, g = 0, b = 0;
  fill->color.getRGB(r, g, b, 255);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 0);
  ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
}

TEST(ColorPicker, APressOutsideBothRunsTheViewCommands) {
  PickerScene s;
  PickerScene::presses() = 0;
  CColorPicker* p = s.picker(1, {}, true);
  ASSERT_NE(p, nullptr);
  qel::CAttributeMap none;
  s.pointerAt(500, 400);
  ASSERT_EQ(firstLine(p->onMousePress(none)), "");
  EXPECT_EQ(PickerScene::presses(), 1);
  EXPECT_FALSE(p->isGradientDrag);
  EXPECT_FALSE(p->isSpectrumDrag);
  ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
  for (auto const& at : std::vector<std::pair<double, double>>{{20, 20}, {310, 20}}) {
    s.pointerAt(at.first, at.second);
    ASSERT_EQ(firstLine(p->onMousePress(none)), "");
    EXPECT_EQ(PickerScene::presses(), 1) << "inside the square or the strip: no commands";
    ASSERT_EQ(firstLine(p->onMouseRelease(none)), "");
  }
}

TEST(ColorPicker, WithoutASelectedColourTheFirstTicksLogTargetNull) {
  qeltest::ConsoleCapture console;
  PickerScene s;
  CColorPicker* p = s.picker(0); // the heading: no colour
  ASSERT_NE(p, nullptr);
  console.lines.clear();
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(firstLine(s.timer->tick()), "");
  int nulls = 0;
  for (std::string const& line : console.lines)
    nulls += line.find("target null") != std::string::npos ? 1 : 0;
  EXPECT_EQ(nulls, 3);
  EXPECT_EQ(s.hex(), "ffffff") << "saturation 0, value 1";
}

TEST(ColorPicker, APaletteReloadImportsAgain) {
  PickerScene s;
  CColorPicker* p = s.picker(1);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(firstLine(s.color("Knob")->setAttribute(CString("tone"), CString("0000ff"), true)), "");
  EXPECT_EQ(s.hex(), "808080");
  ASSERT_EQ(firstLine(s.rig.ui->findObjectInternal(CString("ui.palette"))->sendEvent(CString("palette-updated-from-param"),
                                                                                      false)),
            "");
  s.rig.loop.runUntilIdle();
  EXPECT_EQ(s.hex(), "0000ff");
  EXPECT_NEAR(p->getHue(), 2.0 / 3, 1e-9);
}

// A release over another view ends a drag as a release does: later moves change nothing.
TEST(ColorPicker, ACancelEndsTheDrag) {
  PickerScene s;
  CColorPicker* p = s.picker(2);
  ASSERT_NE(p, nullptr);
  qel::CAttributeMap none;
  for (double x : {10.0 + 128, 310.0}) { // the square, then the strip
    SCOPED_TRACE(x);
    s.pointerAt(x, 10 + 64);
    ASSERT_EQ(firstLine(p->onMousePress(none)), "");
    EXPECT_TRUE(p->isGradientDrag || p->isSpectrumDrag);
    ASSERT_EQ(firstLine(p->runEvent(CString("mouse-cancel"))), "");
    EXPECT_FALSE(p->isGradientDrag);
    EXPECT_FALSE(p->isSpectrumDrag);
    qel::CPoint const square = p->getGradientPosition();
    double const hue = p->getHue();
    s.pointerAt(20, 200);
    ASSERT_EQ(firstLine(p->onMouseMove(none)), "");
    EXPECT_EQ(p->getGradientPosition().x, square.x);
    EXPECT_EQ(p->getGradientPosition().y, square.y);
    EXPECT_EQ(p->getHue(), hue);
  }
}
