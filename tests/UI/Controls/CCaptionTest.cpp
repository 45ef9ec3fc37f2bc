#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Core/CApplication.h"
#include "UI/Controls/CCaption.h"

using qel::CCaption;
using qel::CRectangle;
using qel::CString;
using qeltest::ControlRig;
using qeltest::LayerSpec;
using qeltest::rowOf;

namespace {

// Glyphs are 4 x 8 blocks advancing 6 on a line of ascent 16 and descent 4 (m1 + m2 = 20), cap
// gap 6; the image set "s" has a 10 x 6 image "r" and a 12 x 30 image "tall".
class Captions : public ::testing::Test {
protected:
  void SetUp() override {
    savedScale = qel::LocalSettings.uiScale;
    kit.rig.add("ui:caption", &CCaption::create, &CCaption::registerHandlers);
    kit.palette.colors["Text"] = qeltest::solidColor(250, 250, 250);
    kit.palette.colors["TextDim"] = qeltest::solidColor(100, 100, 100);
    kit.palette.colors["Default"] = qeltest::solidColor(0, 250, 0);
    kit.palette.colors["Action"] = qeltest::solidColor(0, 0, 250);
    ASSERT_NE(kit.window(128, 128), nullptr);
    font = kit.fontObject("blocks", ControlRig::blockFont(16, 4, 6, 4, 8, 6.0));
    set = kit.imageSet("s", {{{10, 6, 0}}, {{12, 30, 0}}}, {{"r", qel::CRange{0, 0}}, {"tall", qel::CRange{1, 1}}});
    setPath = set.substr(std::string("shared::").size());
  }
  void TearDown() override { qel::LocalSettings.uiScale = savedScale; }
  CCaption* caption(char const* name, char const* title, qeltest::Attrs attrs = {}) {
    attrs.push_back({"color", "Text"});
    attrs.push_back({"font-name", font.c_str()});
    attrs.push_back({"title", title});
    return kit.control<CCaption>(kit.root, "ui:caption", name, attrs);
  }
  std::string tag(char const* range, char const* color = nullptr) {
    return "[IMG=" + setPath + "#" + range + (color ? std::string(":") + color : "") + "]";
  }
  int logged(std::string const& text) {
    int n = 0;
    for (auto const& line : kit.rig.console.lines)
      n += line.find(text) != std::string::npos;
    return n;
  }
  // One letter per pixel: T text (250, 250, 250), D dimmed text, G green, B blue, . black, ? other.
  static std::string colours(qel::CLinearBitmap const& b, int y, int from, int to) {
    std::string out;
    for (int x = from; x < to; ++x) {
      unsigned char const* p = qeltest::px(b, x, y);
      out += p[0] == 250 && p[1] == 250 && p[2] == 250 ? 'T'
             : p[0] == 100 && p[1] == 100              ? 'D'
             : p[0] == 0 && p[1] == 250 && p[2] == 0   ? 'G'
             : p[0] == 0 && p[1] == 0 && p[2] == 250   ? 'B'
             : p[0] == 0 && p[1] == 0 && p[2] == 0     ? '.'
                                                       : '?';
    }
    return out;
  }
  // The first and last rows of column x that are not black; -1 when there is none.
  static std::pair<int, int> rowsOf(qel::CLinearBitmap const& b, int x) {
    int first = -1, last = -1;
    for (int y = 0; y < b.getHeight(); ++y)
      if (qeltest::px(b, x, y)[0] || qeltest::px(b, x, y)[1] || qeltest::px(b, x, y)[2]) {
        if (first < 0)
          first = y;
        last = y;
      }
    return {first, last};
  }
  std::string pieces(CCaption const* c) {
    std::string out;
    for (int i = 0; i < c->pieces.getCount(); ++i)
      out += c->pieces[i].colorName.isEmpty() ? "g" : "[" + qeltest::text(c->pieces[i].colorName) + "]";
    return out;
  }

  ControlRig kit;
  std::string font, set, setPath;
  double savedScale = 1.0;
};

} // namespace

TEST_F(Captions, TitleTable) {
  struct Case {
    std::string title;
    char const* pieces;
    double width;
    bool error;
  } const cases[] = {
      {"A" + tag("r") + "B", "g[Default]g", 22, false},
      {"x] " + tag("r", "Action") + " y", "ggg[Action]gg", 40, false},
      {"50 [dB]", "ggg", 18, true},
      {"ab[", "gg", 12, true},
      {"[IMG=" + setPath + "#r", "", 0, true},
      {"[IMG=nothing#r]z", "g", 6, false},
  };
  int i = 0;
  for (Case const& c : cases) {
    kit.rig.console.lines.clear();
    std::string const name = "c" + std::to_string(i++);
    CCaption* cap = caption(name.c_str(), c.title.c_str());
    ASSERT_NE(cap, nullptr) << c.title;
    EXPECT_EQ(pieces(cap), c.pieces) << c.title;
    EXPECT_DOUBLE_EQ(cap->getDoubleAttribute(CString("compact-width")), c.width) << c.title;
    EXPECT_DOUBLE_EQ(cap->getDoubleAttribute(CString("compact-height")), 20.0) << c.title;
    EXPECT_EQ(logged("Errors in caption: " + c.title), c.error ? 1 : 0) << c.title;
    // Drawing, and the same title once more, walk nothing again.
    ControlRig::place(cap, CRectangle{0, 0, 100, 30});
    kit.render({kit.root, cap}, 128, 128);
    ASSERT_EQ(cap->setAttribute(CString("title"), CString(c.title.c_str()), true), 0);
    kit.render({kit.root, cap}, 128, 128);
    EXPECT_EQ(logged("Errors in caption: " + c.title), c.error ? 1 : 0) << c.title;
  }
}

TEST_F(Captions, GlyphsAndImagesStandOnTheLine) {
  // "A", the image in "Default", "B": glyph rows 8..15 on the baseline 16, the image centred on
  // 16 - (16 - 6) / 2 = 11, so rows 8..13.
  CCaption* c = caption("line", ("A" + tag("r") + "B").c_str(), {{"text-color", "Dim"}});
  ASSERT_NE(c, nullptr);
  ControlRig::place(c, CRectangle{0, 0, 100, 30});
  auto b = kit.render({kit.root, c}, 128, 128);
  qeltest::savePng(*b, "caption-line", 4);
  EXPECT_EQ(colours(*b, 12, 0, 24), "DDDD..GGGGGGGGGGDDDD....");
  EXPECT_EQ(colours(*b, 15, 0, 24), "DDDD............DDDD....");
  EXPECT_EQ(rowsOf(*b, 0), std::make_pair(8, 15));
  EXPECT_EQ(rowsOf(*b, 6), std::make_pair(8, 13));
  // The text colour follows "text-color"; a view without any palette leaves the image out.
  ASSERT_EQ(c->setAttribute(CString("text-color"), CString(""), true), 0);
  auto t = kit.render({kit.root, c}, 128, 128);
  EXPECT_EQ(colours(*t, 12, 0, 24), "TTTT..GGGGGGGGGGTTTT....");
  qel::CViewColors* rootColors = c->colors->rootColors ? c->colors->rootColors : c->colors;
  rootColors->dynamicPalette = nullptr;
  rootColors->palette = nullptr;
  auto n = kit.render({kit.root, c}, 128, 128);
  EXPECT_EQ(colours(*n, 12, 0, 24), "TTTT............TTTT....");
}

TEST_F(Captions, TallImageRaisesTheLineAndMovesTheBaseline) {
  CCaption* c = caption("tall", ("A" + tag("tall")).c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_DOUBLE_EQ(c->getDoubleAttribute(CString("compact-height")), 30.0);
  EXPECT_DOUBLE_EQ(c->getDoubleAttribute(CString("compact-width")), 18.0);
  ControlRig::place(c, CRectangle{0, 0, 100, 40});
  auto b = kit.render({kit.root, c}, 128, 128);
  qeltest::savePng(*b, "caption-tall", 4);
  // Baseline 16 + (30 - 20) / 2 = 21: glyph rows 13..20. The image is centred on the middle of
  // the capitals, 5 + 16 - (16 - 6) / 2 = 16: rows 1..30.
  EXPECT_EQ(rowsOf(*b, 0), std::make_pair(13, 20));
  EXPECT_EQ(rowsOf(*b, 6), std::make_pair(1, 30));
  // At scale 1.25 the metrics scale (m1 20, m2 5) and the compact size is given in units.
  qel::LocalSettings.uiScale = 1.25;
  CCaption* s = caption("scaled", "AB");
  ASSERT_NE(s, nullptr);
  EXPECT_DOUBLE_EQ(s->getDoubleAttribute(CString("compact-width")), 12.0 / 1.25);
  EXPECT_DOUBLE_EQ(s->getDoubleAttribute(CString("compact-height")), 25.0 / 1.25);
}

TEST_F(Captions, AlignmentTable) {
  struct Case {
    char const* h;
    char const* v;
    double width;
    int firstColumn, firstRow; // of the glyph "A" (one glyph, compact 6 x 20)
  } const cases[] = {
      {"", "", 40, 10, 28},              // left / top at (10, 20): rows 28..35
      {"right", "bottom", 40, 10 + 40 - 2 - 3 - 6, 20 + 40 - 2 - 20 + 8},
      {"center", "center", 40, 10 + 17, 20 + 10 + 8},
      {"center", "Center", 10.9, 10 + 3, 28}, // 2.45 lands on 3, not 2
      {"Right", "", 40, 10, 28},
  };
  int i = 0;
  for (Case const& c : cases) {
    std::string const name = "a" + std::to_string(i++);
    CCaption* cap =
        caption(name.c_str(), "A", {{"text-alignment", c.h}, {"text-alignment-v", c.v}, {"inner-border", "R3"}});
    ASSERT_NE(cap, nullptr);
    ControlRig::place(cap, CRectangle{10, 20, c.width, 40});
    auto b = kit.render({kit.root, cap}, 128, 128);
    int column = -1;
    for (int x = 0; x < 128 && column < 0; ++x)
      if (rowsOf(*b, x).first >= 0)
        column = x;
    EXPECT_EQ(column, c.firstColumn) << c.h << " " << c.width;
    EXPECT_EQ(rowsOf(*b, column).first, c.firstRow) << c.v;
  }
}

// With "is-ellipsis" a title wider than the inside ends at its last whole word that fits, then an
// ellipsis (three full stops here: the block font has no U+2026); a single word is cut at its last
// letter that fits; a wider inside brings the whole title back. The title itself stays whole.
TEST_F(Captions, EllipsisEndsALongTitleAtAWord) {
  struct Case {
    char const* title;
    char const* ellipsis;
    std::vector<double> widths; // placed at each in turn; the last one is checked
    int pieces;
    double measured;
  } const cases[] = {
      {"AB CD EF", "true", {60}, 8, 48},        // fits whole
      {"AB CD EF", "true", {40}, 5, 30},        // "AB..."
      {"AB CD EF", "true", {52}, 8, 48},        // fits whole with the room for the mark to spare
      {"AB CD EF GH", "true", {50}, 8, 48},     // "AB CD..."
      {"ABCDEFGH", "true", {40}, 6, 36},        // "ABC..." mid-word: no word fits
      {"AB CD EF", "true", {40, 60}, 8, 48},    // wider again: whole
      {"AB CD EF", "false", {40}, 8, 48},       // no ellipsis asked: the view's clip cuts it
  };
  int i = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " " + c.ellipsis + " " + std::to_string(c.widths.back()));
    std::string const name = "e" + std::to_string(i++);
    CCaption* cap = caption(name.c_str(), c.title, {{"is-ellipsis", c.ellipsis}});
    ASSERT_NE(cap, nullptr);
    for (double width : c.widths) {
      ControlRig::place(cap, CRectangle{0, 0, width, 24});
      kit.render({kit.root, cap}, 128, 128);
    }
    EXPECT_EQ(cap->pieces.getCount(), c.pieces);
    EXPECT_DOUBLE_EQ(cap->measuredWidth, c.measured);
    EXPECT_EQ(qeltest::text(cap->title), c.title);
  }
}

TEST_F(Captions, FontNameErrorsKeepTheFontInUse) {
  CCaption* c = caption("font", "AB");
  ASSERT_NE(c, nullptr);
  std::string const other = kit.fontObject("wide", ControlRig::blockFont(16, 4, 6, 4, 8, 9.0));
  std::string const noRegular = kit.fontObject("bare", nullptr);
  struct Case {
    std::string name;
    std::string error;
  } const cases[] = {
      {"", "Attribute 'font-name' is empty"},
      {"shared::nothing", "Font 'shared::nothing' not found."},
      {set, "Font '" + set + "' not found."},
  };
  for (Case const& k : cases) {
    long const err = c->setAttribute(CString("font-name"), CString(k.name.c_str()), true);
    EXPECT_NE(qeltest::firstLine(err).find(k.error), std::string::npos) << qeltest::firstLine(err);
    EXPECT_DOUBLE_EQ(c->getDoubleAttribute(CString("compact-width")), 12.0);
  }
  ASSERT_EQ(c->setAttribute(CString("font-name"), CString(other.c_str()), true), 0);
  EXPECT_DOUBLE_EQ(c->getDoubleAttribute(CString("compact-width")), 18.0);
  // A font object without a regular style measures and draws nothing.
  ASSERT_EQ(c->setAttribute(CString("font-name"), CString(noRegular.c_str()), true), 0);
  EXPECT_DOUBLE_EQ(c->getDoubleAttribute(CString("compact-width")), 0.0);
  ControlRig::place(c, CRectangle{0, 0, 100, 30});
  auto b = kit.render({kit.root, c}, 128, 128);
  EXPECT_EQ(rowsOf(*b, 0).first, -1);
  // Without "font-name" nothing is drawn and the compact size is 0 x 0.
  CCaption* none = kit.control<CCaption>(kit.root, "ui:caption", "none", {{"color", "Text"}, {"title", "AB"}});
  ASSERT_NE(none, nullptr);
  EXPECT_DOUBLE_EQ(none->getDoubleAttribute(CString("compact-width")), 0.0);
  EXPECT_DOUBLE_EQ(none->getDoubleAttribute(CString("compact-height")), 0.0);
  EXPECT_FALSE(none->prepareDraw());
}

TEST_F(Captions, BuiltFontFitsItsCompactBoxAndALayoutSizesTheView) {
  std::string const base = kit.fontObject("base", ControlRig::builtFont("base.fnt"));
  CCaption* c = kit.control<CCaption>(kit.root, "ui:caption", "built",
                                      {{"color", "Text"}, {"font-name", base.c_str()}, {"title", "Merivane -12 dB"},
                                       {"width", "compact"}, {"height", "compact"}});
  ASSERT_NE(c, nullptr);
  double const width = c->getDoubleAttribute(CString("compact-width"));
  double const height = c->getDoubleAttribute(CString("compact-height"));
  EXPECT_GT(width, 40.0);
  EXPECT_GT(height, 8.0);
  kit.layout();
  qel::CRectangle const area = c->lastTotalRect;
  // The layout gives whole pixels.
  EXPECT_NEAR(area.width, width, 1.0);
  EXPECT_NEAR(area.height, height, 1.0);
  auto b = kit.render({kit.root, c}, 128, 128);
  qeltest::savePng(*b, "caption-built-font", 4);
  int lit = 0, outside = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      if (qeltest::px(*b, x, y)[0]) {
        ++lit;
        outside += x < area.x || x >= area.x + area.width || y < area.y || y >= area.y + area.height;
      }
  EXPECT_GT(lit, 100);
  EXPECT_EQ(outside, 0);
}
