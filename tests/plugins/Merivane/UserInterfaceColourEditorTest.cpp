// The colour editor: its pictures and list at every scale, the stored palette in a new instance,
// typed colours and tones that move its square and strip and recolour the main window, and the
// palette and its presets edited through it.

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// The colour editor at every scale: its pictures are those of the scale in use (the hue strip
// fills its view to the last row and column, red at both ends and a pure hue in every pixel: no
// band of panel and nothing cut; the square runs from white at the top left to black along its
// whole bottom row), the colour list's heading is drawn, and the selected row's band holds the
// row's text from its top to its bottom.
TEST(UserInterfaceEditor, TheColourEditorDrawsItsPicturesAndListAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
    e.run(0.2);
    std::string const picker = "ui.test-window.host.colors.picker";
    auto* strip = qel::detail::objectAs<qel::CView>(e.find((picker + ".spec-frame.spec").c_str()));
    auto* bar = qel::detail::objectAs<qel::CView>(e.find((picker + ".spec-frame.spec.selector").c_str()));
    auto* square = qel::detail::objectAs<qel::CView>(e.find((picker + ".grad-frame.grad").c_str()));
    ASSERT_TRUE(strip && bar && square);
    qel::platform::COffscreenSurface const* surface = surfaceOf(strip);
    ASSERT_NE(surface, nullptr);

    int const x0 = int(std::lround(strip->getDrawOriginX())), y0 = int(std::lround(strip->getDrawOriginY()));
    int const w = int(std::lround(strip->getDrawSizeX())), h = int(std::lround(strip->getDrawSizeY()));
    EXPECT_NEAR(w, 32 * scale, 1.0);
    EXPECT_NEAR(h, 256 * scale, 1.0);
    ASSERT_LE(x0 + w, surface->getWidth());
    ASSERT_LE(y0 + h, surface->getHeight());
    // The selector's bar lies across the middle row of its picture.
    double const barMiddle = bar->getDrawOriginY() + bar->getDrawSizeY() / 2;
    int unlike = 0;
    for (int y = y0; y < y0 + h; ++y) {
      if (std::fabs(y + 0.5 - barMiddle) < 4 * scale + 1)
        continue;
      for (int x = x0; x < x0 + w; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        bool const pure = std::max({r, g, b}) >= 250 && std::min({r, g, b}) <= 5;
        if (!pure && unlike++ < 3)
          ADD_FAILURE() << "not a pure hue at (" << x - x0 << ", " << y - y0 << "): " << r << " " << g << " " << b;
      }
    }
    EXPECT_EQ(unlike, 0);
    for (int y : {y0, y0 + h - 1}) {
      auto const [r, g, b] = rgbAt(*surface, x0 + w / 2, y);
      EXPECT_TRUE(r >= 250 && g <= 12 && b <= 12) << "red at row " << y - y0 << ": " << r << " " << g << " " << b;
    }

    int const sx = int(std::lround(square->getDrawOriginX())), sy = int(std::lround(square->getDrawOriginY()));
    int const sw = int(std::lround(square->getDrawSizeX())), sh = int(std::lround(square->getDrawSizeY()));
    EXPECT_NEAR(sw, 255.5 * scale, 1.0);
    auto const [tr, tg, tb] = rgbAt(*surface, sx, sy);
    EXPECT_TRUE(tr >= 245 && tg >= 245 && tb >= 245) << "white at the top left: " << tr << " " << tg << " " << tb;
    for (int x = sx; x < sx + sw; ++x) {
      auto const [r, g, b] = rgbAt(*surface, x, sy + sh - 1);
      if (std::max({r, g, b}) > 8) {
        ADD_FAILURE() << "not black at column " << x - sx << " of the bottom row: " << r << " " << g << " " << b;
        break;
      }
    }

    // The list: "Panels" over the selected "Panel".
    auto* list = qel::detail::objectAs<qel::CTextView>(e.find((picker + ".color-selector.list").c_str()));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getSelectedParagraph(), 1);
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    auto const selection = rgbOf(*palette, "Selection");
    auto const background = rgbOf(*palette, "EditBox");
    int const lx = int(list->getDrawOriginX()), ly = int(list->getDrawOriginY());
    int const textLeft = lx + int(30 * scale), textRight = lx + int(100 * scale);
    int bandTop = -1, bandBottom = -1;
    for (int y = ly; y < ly + int(list->getDrawSizeY()); ++y)
      if (rgbAt(*surface, textRight + 10, y) == selection) {
        bandTop = bandTop < 0 ? y : bandTop;
        bandBottom = y;
      }
    ASSERT_GT(bandTop, ly);
    // Text rows: rows with a pixel brighter than the band and the background around them.
    auto bright = [&](int y) {
      for (int x = textLeft; x < textRight; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        if (std::max({r, g, b}) > 200)
          return true;
      }
      return false;
    };
    int const middle = (bandTop + bandBottom) / 2;
    int textTop = middle, textBottom = middle;
    ASSERT_TRUE(bright(middle)) << "the selected row's text in the middle of its band";
    while (bright(textTop - 1))
      --textTop;
    while (bright(textBottom + 1))
      ++textBottom;
    EXPECT_GT(textTop, bandTop) << "band " << bandTop << "..." << bandBottom;
    EXPECT_LT(textBottom, bandBottom) << "text " << textTop << "..." << textBottom;
    int const backgroundMax = std::max({std::get<0>(background), std::get<1>(background), std::get<2>(background)});
    int headingPixels = 0;
    for (int y = ly; y < bandTop; ++y)
      for (int x = textLeft; x < textRight; ++x) {
        auto const [r, g, b] = rgbAt(*surface, x, y);
        headingPixels += std::max({r, g, b}) > backgroundMax + 30;
      }
    EXPECT_GT(headingPixels, int(20 * scale * scale)) << "the heading is drawn";
    saveSurfaces(e.desktop, "user-interface-colour-pictures-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// The colour at one point of the test window, as drawn.
std::tuple<int, int, int> testWindowPixel(Editor& e, int x, int y) {
  for (qel::platform::COffscreenSurface const* surface : e.desktop.getSurfaces()) {
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.test-window"));
    if (!window || surface->getWidth() != int(std::lround(window->getDrawSizeX())) ||
        surface->getHeight() != int(std::lround(window->getDrawSizeY())))
      continue;
    uint8_t const* p = surface->getPixels().data() + (size_t(y) * size_t(surface->getWidth()) + size_t(x)) * 4;
    return std::make_tuple(int(p[0]), int(p[1]), int(p[2]));
  }
  return std::make_tuple(-1, -1, -1);
}

// The colour preset chosen in one instance is the user's: a new instance's editor is drawn in it,
// and its colour editor names it and shows its colours (not the one it starts with).
TEST(UserInterfaceEditor, ANewInstancesColourEditorShowsTheStoredPalette) {
  qeltest::useOwnAppDataFolder();
  std::string const w = "ui.test-window.host.colors.";
  auto chooser = [&](Editor& e) { return e.find((w + "presets.preset-selector").c_str()); };
  auto choose = [&](Editor& e, char const* index) {
    qel::CAttributeMap choice;
    choice[CString("selected-index")] = index;
    EXPECT_EQ(firstLine(chooser(e)->runEvent(CString("popup-result"), choice)), "");
    e.run(0.3);
  };
  std::string chosen;
  std::tuple<int, int, int> panel;
  {
    Editor e;
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
    choose(e, "2");
    chosen = attr(chooser(e), "title");
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    panel = rgbOf(*palette, "Panel");
  }
  ASSERT_NE(chosen, "Gray");
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(attr(chooser(e), "title"), chosen);
  EXPECT_EQ(rgbOf(*palette, "Panel"), panel);
  // The colour editor shows the tone of the colour it has selected, as the palette holds it.
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  auto* list = dynamic_cast<qel::CTextView*>(e.find((w + "picker.color-selector.list").c_str()));
  ASSERT_TRUE(colours && list);
  int const selected = list->getSelectedParagraph();
  ASSERT_GE(selected, 0);
  ASSERT_LT(selected, colours->getValues(false).getCount());
  std::string const entry = text(colours->getValues(false)[selected]);
  ASSERT_NE(entry.find(';'), std::string::npos);
  std::string shown = attr(e.find((w + "picker.color-frame.editbox.readout").c_str()), "title");
  std::string tone = attr(e.find(("ui.palette." + entry.substr(entry.rfind(';') + 1)).c_str()), "tone");
  for (auto* t : {&shown, &tone})
    for (char& ch : *t)
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(shown, tone) << entry;
  saveSurfaces(e.desktop, "user-interface-colour-new-instance");
  choose(e, "0"); // back to the described colours for the tests that follow
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The colour editor opened in the test window as "colors": its picker.
char const* const kColourPicker = "ui.test-window.host.colors.picker";

// Picks "Knob" in the colour editor's list, as a user picks it.
void pickKnob(Editor& e) {
  std::string const picker = kColourPicker;
  auto* colours = qel::detail::objectAs<qel::CValueList>(e.find("ui.palette.color-list"));
  ASSERT_NE(colours, nullptr);
  int row = -1;
  qel::CStructArray<CString, 32> const entries = colours->getValues(false);
  for (int i = 0; i < entries.getCount(); ++i) {
    std::string const entry = text(entries[i]);
    if (entry.size() > 5 && entry.compare(entry.size() - 5, 5, ";Knob") == 0)
      row = i;
  }
  ASSERT_GE(row, 0);
  EXPECT_EQ(pick(e.find((picker + ".color-selector.list").c_str()), row), "");
  e.run(0.1);
}

// Picks "Knob" in the colour editor's list, then types `typed` and Return into its read-out;
// `before` is the tone "Knob" had.
void typeKnobTone(Editor& e, std::string const& typed, std::string& before) {
  std::string const picker = kColourPicker;
  pickKnob(e);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  before = attr(e.find("ui.palette.Knob"), "tone");
  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  std::vector<uint32_t> keys(typed.begin(), typed.end());
  keys.push_back(0x7F06);
  type(e, picker + ".color-frame.editbox.readout", keys);
}

// Back to a described colour preset (the first), for the tests that follow in this process: a
// typed tone leaves the palette the user's ("User") even once the old tone is typed again.
void chooseFirstColourPreset(Editor& e) {
  CObject* selector = e.find("ui.test-window.host.colors.presets.preset-selector");
  ASSERT_NE(selector, nullptr);
  qel::CAttributeMap choice;
  choice[CString("selected-list")] = "preset-list";
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  e.run(0.1);
}

// A colour typed into the colour editor moves its square and hue strip to that colour (00ff00:
// full saturation and value, hue 1/3).
TEST(UserInterfaceEditor, ATypedColourMovesTheSquareAndTheStrip) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  std::string const picker = kColourPicker;
  std::string tone;
  typeKnobTone(e, "00ff00", tone);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  e.run(0.3);
  EXPECT_EQ(text(e.find("ui.palette.Knob")->getStringAttribute(CString("tone"))), "00ff00");
  auto offset = [&](char const* selector, char const* area) {
    auto* s = qel::detail::objectAs<qel::CView>(e.find((picker + selector).c_str()));
    auto* a = qel::detail::objectAs<qel::CView>(e.find((picker + area).c_str()));
    return s && a ? qel::CPoint{s->getDrawOriginX() - a->getDrawOriginX(), s->getDrawOriginY() - a->getDrawOriginY()}
                  : qel::CPoint{-1000, -1000};
  };
  // The square's selector centres on its top-right corner; the strip's (twice its height) has
  // its middle row at hue 1/3 from the bottom.
  EXPECT_NEAR(offset(".grad-frame.grad.selector", ".grad-frame.grad").x, 256 - 15, 1.0);
  EXPECT_NEAR(offset(".grad-frame.grad.selector", ".grad-frame.grad").y, -15, 1.0);
  EXPECT_NEAR(offset(".spec-frame.spec.selector", ".spec-frame.spec").y, -256.0 / 3.0, 1.0);
  saveSurfaces(e.desktop, "user-interface-colour-typed");
  // The colours are the user's, kept for the next instance: the old tone goes back.
  auto* readOut = dynamic_cast<qel::CTextView*>(e.find((picker + ".color-frame.editbox.readout").c_str()));
  ASSERT_NE(readOut, nullptr);
  readOut->getEditor()->changeParagraph(0, CString(tone.c_str()));
  ASSERT_EQ(firstLine(readOut->handleTextChange()), "");
  e.run(0.2);
  EXPECT_EQ(attr(e.find("ui.palette.Knob"), "tone"), tone);
  chooseFirstColourPreset(e);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The colour editor, scripted: picking "Knob" shows its tone, a typed tone recolours what is drawn
// in that colour at the next frame, and the colour presets change the palette, step with the
// wheel, and a saved preset file loads the palette back.
TEST(UserInterfaceEditor, ColourEditorEditsThePaletteAndItsPresets) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  // Something drawn in the knob colour in the test window.
  CObject* fill = nullptr;
  ASSERT_EQ(firstLine(e.host->addChild(fill, CString("ui:frame"), CString("knob-colour"), false)), "");
  for (auto const& a : std::vector<std::pair<char const*, char const*>>{
           {"placement", "overlay"}, {"width", "40"}, {"height", "40"}, {"image-set", "shared::is.frame"}, {"color", "Knob"}})
    ASSERT_EQ(firstLine(fill->setAttribute(CString(a.first), CString(a.second), false)), "");
  ASSERT_EQ(firstLine(fill->init()), "");
  ASSERT_EQ(firstLine(fill->initAttrs()), "");
  ASSERT_EQ(firstLine(fill->initChilds()), "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  e.run(0.2);
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  ASSERT_NE(palette, nullptr);
  auto shown = [&] { return testWindowPixel(e, 20, 20); };
  auto knob = [&] {
    int r = 0, g = 0, b = 0;
    palette->findColor(CString("Knob"), 0.0)->getRGB(r, g, b, 255);
    return std::make_tuple(r, g, b);
  };
  auto const before = knob();
  auto const shownBefore = shown();
  EXPECT_NE(std::get<0>(shownBefore), -1);

  // Picking "Knob" in the list loads its tone into the read-out.
  std::string const picker = kColourPicker;
  pickKnob(e);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto* readOut = dynamic_cast<qel::CTextView*>(e.find((picker + ".color-frame.editbox.readout").c_str()));
  ASSERT_NE(readOut, nullptr);
  std::string tone = attr(e.find("ui.palette.Knob"), "tone");
  std::string shownTone = attr(readOut, "title");
  for (auto* s : {&tone, &shownTone})
    for (char& ch : *s)
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(shownTone, tone);

  // "ff8000" typed: the knob colour changes at the next frame. (The palette is a global parameter,
  // kept for every instance and outside the undo history; typing the old tone brings it back.)
  // Typed: a click on the read-out selects its text, the keys replace it and Return commits.
  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  type(e, picker + ".color-frame.editbox.readout", {'f', 'f', '8', '0', '0', '0', 0x7F06});
  e.run(0.2);
  EXPECT_EQ(text(e.find("ui.palette.Knob")->getStringAttribute(CString("tone"))), "ff8000");
  EXPECT_EQ(knob(), std::make_tuple(255, 128, 0));
  EXPECT_GT(std::get<0>(shown()), std::get<2>(shown()) + 60) << "drawn in orange";
  readOut->getEditor()->changeParagraph(0, CString(tone.c_str()));
  ASSERT_EQ(firstLine(readOut->handleTextChange()), "");
  e.run(0.2);
  EXPECT_EQ(knob(), before);
  EXPECT_EQ(shown(), shownBefore);

  // The colour presets: the selector names the current one and steps with the wheel.
  CObject* selector = e.find("ui.test-window.host.colors.presets.preset-selector");
  ASSERT_NE(selector, nullptr);
  auto* wheelOnLists = dynamic_cast<qel::CSharedAttribute*>(e.find("ui.global-data.is-mouse-wheel-on-lists"));
  ASSERT_NE(wheelOnLists, nullptr);
  ASSERT_EQ(firstLine(wheelOnLists->setValue(CString("true"))), "");
  e.run(0.1);
  qel::CAttributeMap choice;
  choice[CString("selected-list")] = "preset-list";
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  e.run(0.2);
  EXPECT_EQ(attr(selector, "title"), "Gray");
  auto const gray = rgbOf(*palette, "Panel");
  qel::CAttributeMap wheel;
  wheel[CString("delta")] = 1.0;
  EXPECT_EQ(firstLine(selector->runEvent(CString("mouse-wheel"), wheel)), "");
  e.run(0.2);
  EXPECT_EQ(attr(selector, "title"), "Blue");
  auto const blue = rgbOf(*palette, "Panel");
  EXPECT_NE(blue, gray);

  // Saved to a file, another preset chosen, and the file loaded: the palette is back.
  qeltest::TempDir dir;
  qel::CAttributeMap file;
  file[CString("path")] = (dir.path() + "/").c_str();
  file[CString("filename")] = "blue.ccf";
  EXPECT_EQ(firstLine(selector->runEvent(CString("perform-save-preset"), file)), "");
  e.run(0.3);
  choice[CString("selected-index")] = "4";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  e.run(0.2);
  EXPECT_NE(rgbOf(*palette, "Panel"), blue);
  EXPECT_EQ(firstLine(selector->runEvent(CString("perform-load-preset"), file)), "");
  e.run(0.2);
  EXPECT_EQ(rgbOf(*palette, "Panel"), blue);
  EXPECT_EQ(attr(selector, "title"), "Blue");
  saveSurfaces(e.desktop, "user-interface-colour-editor");
  // Back to the described colours and settings for the tests that follow in this process.
  choice[CString("selected-index")] = "0";
  EXPECT_EQ(firstLine(selector->runEvent(CString("popup-result"), choice)), "");
  ASSERT_EQ(firstLine(wheelOnLists->setValue(CString("false"))), "");
  e.run(0.1);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// A tone typed for "Knob" in the colour editor recolours the main window's gain knob at the next
// frame (its body and indicator are drawn in the knob colours), and the old tone brings it back.
TEST(UserInterfaceEditor, ATypedKnobToneRecoloursTheMainWindowsKnob) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:uicolor-editor", "colors"), nullptr);
  MainWindow m(e);
  ASSERT_NE(m.surface, nullptr);
  qel::CRectangle const knob = m.rect("gain.knob");
  ASSERT_GT(knob.width, 0.0);
  // Pixels of the knob that are plainly orange.
  auto orange = [&] {
    int count = 0;
    for (int y = int(knob.y); y < int(knob.y + knob.height); ++y)
      for (int x = int(knob.x); x < int(knob.x + knob.width); ++x) {
        uint32_t const c = m.pixel(x, y);
        int const r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        count += r > 120 && r > g + 50 && g > b + 20 ? 1 : 0;
      }
    return count;
  };
  int const before = orange();

  std::string const picker = kColourPicker;
  std::string tone;
  typeKnobTone(e, "ff8000", tone);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  e.run(0.2);
  int const after = orange();
  EXPECT_GT(after, before + int(knob.width * knob.height / 10)) << "the knob's body is drawn in the typed tone";
  saveSurfaces(e.desktop, "main-window-knob-tone");

  ASSERT_TRUE(click(e, picker + ".color-frame.editbox.readout"));
  std::vector<uint32_t> keys(tone.begin(), tone.end());
  keys.push_back(0x7F06);
  type(e, picker + ".color-frame.editbox.readout", keys);
  e.run(0.2);
  EXPECT_EQ(orange(), before);
  chooseFirstColourPreset(e);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

} // namespace
