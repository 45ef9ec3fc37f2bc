// The graphics data that the build draws and embeds, as the library loads it: the fonts with their
// codes, metrics and glyph placement at every scale, the brushes' stamps and lines, and the rule
// that every graphics file the shared description names is embedded. Pictures of the text and
// lines are left in the build folder.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Support/ErrorText.h"
#include "UI/RasterTestSupport.h"
#include "UI/Resources/CGraphicsObjects.h"

namespace {

using qel::CString;

qel::CObject* shared(std::string const& path) {
  return qel::CObject::SharedObject->findObjectInternal(CString(("shared::" + path).c_str()));
}

// Sets the user-interface scale for the life of the object.
struct ScaleScope {
  explicit ScaleScope(double scale) : previous(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = scale; }
  ~ScaleScope() { qel::LocalSettings.uiScale = previous; }
  double previous;
};

struct FontRow {
  char const* file;
  int ascent, descent, capGap;
};
FontRow const kFontRows[] = {
    {"base", 14, 3, 3}, {"base_b", 14, 3, 3}, {"small", 10, 3, 3}, {"micro", 14, 3, 2},
    {"micro-sm", 11, 3, 2}, {"compact", 14, 4, 4}, {"title", 16, 5, 4},
};

std::string fontFile(char const* name) { return std::string("../../../Gfx/Fonts/") + name + ".fnt"; }

std::set<int> expectedCodes() {
  std::set<int> codes;
  for (int c = 32; c <= 126; ++c)
    codes.insert(c);
  for (int c = 160; c <= 255; ++c)
    codes.insert(c);
  for (int c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC, 0x2122, 0x2206, 0x2212})
    codes.insert(c);
  return codes;
}

int roundInt(double v) { return int(std::lround(v)); }

// The scale whose data a reader keeps for the user-interface scale.
double storedScale(double ui) {
  double best = 99999.0, chosen = 0.0;
  for (double s : {0.8, 1.0, 1.25})
    if (best > std::fabs(s - ui))
      best = std::fabs(s - ui), chosen = s;
  return chosen;
}

qel::CColor white() {
  qel::CColor color;
  color.assignLinear(255, 255, 255);
  color.setOpacity(1.0);
  return color;
}

// Draws the text with its glyphs' advances from a pen at (x, baseline); returns the pen's end.
double drawText(qel::CLinearBitmap& bitmap, qel::CFont const& font, std::vector<int> const& codes, double x,
                int baseline) {
  qel::CColor const color = white();
  qel::CRectangleInt const clip{0, 0, bitmap.getWidth(), bitmap.getHeight()};
  for (int code : codes) {
    qel::CImage const* glyph = font.getImage(code);
    qel::CImageLayer const* layer = glyph ? glyph->getFirstLayer() : nullptr;
    if (!layer)
      continue;
    bitmap.drawImageLayer(*layer, roundInt(x), baseline, clip, color, 1.0, false);
    x += layer->data.advanceWidth;
  }
  return x;
}

// Rows (top, bottom) of the bitmap that hold any lit pixel in columns x0..x1-1; (-1, -1) for none.
std::pair<int, int> litRows(qel::CLinearBitmap const& bitmap, int x0, int x1) {
  int top = -1, bottom = -1;
  for (int y = 0; y < bitmap.getHeight(); ++y)
    for (int x = x0; x < x1; ++x)
      if (qeltest::px(bitmap, x, y)[0] != 0) {
        if (top < 0)
          top = y;
        bottom = y;
      }
  return {top, bottom};
}

// Code points of UTF-8 text; an invalid byte becomes -1 so that it shows.
std::vector<int> codesOf(std::string const& utf8) {
  std::vector<int> codes;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char const b = uint8_t(utf8[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + size_t(length) > utf8.size()) {
      codes.push_back(-1);
      ++i;
      continue;
    }
    int code = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      code = (code << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    codes.push_back(code);
    i += size_t(length);
  }
  return codes;
}

} // namespace

TEST(GraphicsData, EveryGraphicsFileOfTheSharedDescriptionIsEmbedded) {
  // The resource reader would fall back to a file relative to the host's working folder; for
  // graphics that fallback must never be taken.
  int files = 0;
  std::vector<qel::CObject*> pending;
  for (char const* root : {"bs", "font", "is"})
    if (qel::CObject* object = shared(root))
      pending.push_back(object);
  while (!pending.empty()) {
    qel::CObject* object = pending.back();
    pending.pop_back();
    CString const& file = object->getStringAttribute(CString("file"));
    if (!file.isEmpty()) {
      ++files;
      EXPECT_NE(qel::CResourceReader::MemoryResList.findNode(file), nullptr)
          << qeltest::text(object->getFullName()) << " names " << qeltest::text(file) << ", which is not embedded";
    }
    for (int i = 0; i < object->getChilds().getCount(); ++i)
      pending.push_back(object->getChilds()[i].Ptr);
  }
  EXPECT_GE(files, 9);
}

TEST(GraphicsData, TheSharedFontAndBrushObjectsHoldTheirSets) {
  auto* base = dynamic_cast<qel::CFontObject*>(shared("font.base"));
  ASSERT_NE(base, nullptr);
  EXPECT_NE(base->getFont(qel::CFontObject::kRegular), nullptr);
  EXPECT_NE(base->getFont(qel::CFontObject::kBold), nullptr);
  ASSERT_NE(base->getFont(qel::CFontObject::kSuperscript), nullptr);
  EXPECT_EQ(base->getFont(qel::CFontObject::kItalic), nullptr);
  EXPECT_EQ(base->getFont(qel::CFontObject::kBoldItalic), nullptr);
  EXPECT_EQ(base->getFont(qel::CFontObject::kSuperscript)->ascent, 10); // the small font
  EXPECT_EQ(base->getFont(qel::CFontObject::kBold)->ascent, 14);
  struct Other {
    char const* name;
    int ascent, descent, capGap;
  } const others[] = {{"micro", 14, 3, 2}, {"micro-sm", 11, 3, 2}, {"small", 10, 3, 3}, {"compact", 14, 4, 4}, {"title", 16, 5, 4}};
  for (Other const& o : others) {
    auto* object = dynamic_cast<qel::CFontObject*>(shared(std::string("font.") + o.name));
    ASSERT_NE(object, nullptr) << o.name;
    qel::CFont const* font = object->getFont(qel::CFontObject::kRegular);
    ASSERT_NE(font, nullptr) << o.name;
    EXPECT_EQ(font->ascent, o.ascent) << o.name;
    EXPECT_EQ(font->descent, o.descent) << o.name;
    EXPECT_EQ(font->capGap, o.capGap) << o.name;
    for (int style : {0, 1, 2, 4})
      EXPECT_EQ(object->getFont(style), nullptr) << o.name << " style " << style;
  }
  auto* brushes = dynamic_cast<qel::CBrushSetObject*>(shared("bs.brushes"));
  ASSERT_NE(brushes, nullptr);
  ASSERT_NE(brushes->getBrushSet(), nullptr);
  EXPECT_EQ(brushes->getBrushSet()->getBrushCount(), 6);
}

TEST(GraphicsData, FontsHoldExactlyTheirCodesAndMetricsAtEveryScale) {
  std::set<int> const codes = expectedCodes();
  for (double ui : {0.8, 1.0, 1.25, 1.1}) {
    ScaleScope scope(ui);
    double const s = storedScale(ui);
    for (FontRow const& row : kFontRows) {
      SCOPED_TRACE(std::string(row.file) + " at " + std::to_string(ui));
      qel::CFont font;
      ASSERT_EQ(qeltest::firstLine(font.loadSet(CString(fontFile(row.file).c_str()))), "");
      EXPECT_EQ(font.ascent, row.ascent);
      EXPECT_EQ(font.descent, row.descent);
      EXPECT_EQ(font.capGap, row.capGap);
      std::set<int> held;
      for (int c = 0; c < font.getImageCount(); ++c)
        if (font.getImage(c))
          held.insert(c);
      EXPECT_EQ(held, codes);
      for (int c : held) {
        qel::CImage const* glyph = font.getImage(c);
        ASSERT_EQ(glyph->getLayerCount(), 1) << c;
        qel::CImageLayer const& layer = *glyph->getFirstLayer();
        EXPECT_EQ(layer.colorSlot, 0) << c;
        EXPECT_EQ(layer.data.bytesPerPixel, 1) << c;
        EXPECT_EQ(layer.data.logicalHeight, roundInt((row.ascent + row.descent) * s)) << c;
        EXPECT_EQ(layer.data.logicalWidth, roundInt(layer.data.advanceWidth)) << c;
        EXPECT_GT(layer.data.advanceWidth, 0.0) << c;
        // Embedded pixels are used where they lie.
        EXPECT_TRUE(layer.data.getPixelDataSize() == 0 || layer.data.inPlaceData) << c;
      }
      // Advances keep their fractions.
      bool fractional = false;
      for (int c : held) {
        qel::CImageLayer const* layer = font.getImage(c) ? font.getImage(c)->getFirstLayer() : nullptr;
        fractional |= layer && layer->data.advanceWidth != std::floor(layer->data.advanceWidth);
      }
      EXPECT_TRUE(fractional);
    }
  }
}

TEST(GraphicsData, GlyphsSitOnTheBaselineAtEveryScale) {
  for (double s : {0.8, 1.0, 1.25}) {
    ScaleScope scope(s);
    qel::CLinearBitmap sheet;
    sheet.resize(560, 7 * 34);
    qeltest::fillBytes(sheet, 0, 0, 0, 0);
    int lineTop = 4;
    for (FontRow const& row : kFontRows) {
      SCOPED_TRACE(std::string(row.file) + " at " + std::to_string(s));
      qel::CFont font;
      ASSERT_EQ(qeltest::firstLine(font.loadSet(CString(fontFile(row.file).c_str()))), "");
      // The capital height as the glyphs are drawn, round((ascent - cap gap) x scale); it differs
      // by one pixel from round(ascent x scale) - round(cap gap x scale) only for micro at 0.8.
      int const capHeight = roundInt((row.ascent - row.capGap) * s);
      int const baseline = 4 + roundInt(row.ascent * s);
      // One glyph at a time in a bitmap of its own: "H" spans exactly the capital height above the
      // baseline, "g" reaches below it.
      for (int code : {'H', 'g', 'M', 'i'}) {
        qel::CLinearBitmap one;
        one.resize(40, 40);
        qeltest::fillBytes(one, 0, 0, 0, 0);
        drawText(one, font, {code}, 8, baseline);
        std::pair<int, int> const rows = litRows(one, 0, 40);
        if (code == 'H') {
          EXPECT_EQ(rows.first, baseline - capHeight);
          EXPECT_EQ(rows.second, baseline - 1);
        } else if (code == 'g') {
          EXPECT_GE(rows.second, baseline);
        }
      }
      qel::CImageLayer const* m = font.getImage('M') ? font.getImage('M')->getFirstLayer() : nullptr;
      qel::CImageLayer const* i = font.getImage('i') ? font.getImage('i')->getFirstLayer() : nullptr;
      ASSERT_TRUE(m && i);
      EXPECT_GT(m->data.advanceWidth, i->data.advanceWidth);
      std::vector<int> text = codesOf(std::string(row.file) + u8": Hamburgefonstiv 0123 \u00c4\u00d6\u00dc\u00e9\u00df \u20ac \u2013 \u2026 \u2122 \u2212");
      drawText(sheet, font, text, 6, lineTop + roundInt(row.ascent * s));
      lineTop += 34;
    }
    qeltest::savePng(sheet, "fonts_" + std::to_string(int(s * 100)), 2);
  }
}

// The delete buttons' title "`" is an icon: in every font and at every scale its glyph is a cross
// as high as the capitals, standing on the baseline: ink at its centre and in its four corners,
// none in the middle of its sides, and as wide as it is high.
TEST(GraphicsData, TheDeleteIconIsACrossStandingOnTheBaseline) {
  for (double s : {0.8, 1.0, 1.25}) {
    ScaleScope scope(s);
    for (FontRow const& row : kFontRows) {
      SCOPED_TRACE(std::string(row.file) + " at " + std::to_string(s));
      qel::CFont font;
      ASSERT_EQ(qeltest::firstLine(font.loadSet(CString(fontFile(row.file).c_str()))), "");
      int const capHeight = roundInt((row.ascent - row.capGap) * s);
      int const baseline = 30;
      qel::CLinearBitmap one;
      one.resize(40, 40);
      qeltest::fillBytes(one, 0, 0, 0, 0);
      double const end = drawText(one, font, {'`'}, 8, baseline);
      std::pair<int, int> const rows = litRows(one, 0, 40);
      EXPECT_EQ(rows.first, baseline - capHeight);
      EXPECT_EQ(rows.second, baseline - 1);
      int left = 40, right = -1;
      for (int x = 0; x < 40; ++x)
        if (litRows(one, x, x + 1).first >= 0)
          left = std::min(left, x), right = std::max(right, x);
      ASSERT_GE(right, left);
      EXPECT_EQ(right - left + 1, capHeight);
      EXPECT_GT(left, 8) << "a gap before it";
      EXPECT_GT(end, right + 1.0) << "and after it";
      auto lit = [&](int x, int y) { return qeltest::px(one, x, y)[0] > 96; };
      int const top = rows.first, bottom = rows.second, middleX = (left + right) / 2, middleY = (top + bottom) / 2;
      EXPECT_TRUE(lit(middleX, middleY));
      EXPECT_TRUE(lit(left, top) && lit(right, top) && lit(left, bottom) && lit(right, bottom));
      EXPECT_FALSE(lit(middleX, top) || lit(middleX, bottom) || lit(left, middleY) || lit(right, middleY));
    }
  }
}

TEST(GraphicsData, EveryCharacterOfTheDescriptionsHasAGlyph) {
  qel::CFont font;
  ASSERT_EQ(qeltest::firstLine(font.loadSet(CString(fontFile("base").c_str()))), "");
  int checked = 0;
  for (char const* name : {"SharedData.xml", "UserInterface.xml"}) {
    std::ifstream in(std::string(MERIVANE_SOURCE_DIR) + "/" + name, std::ios::binary);
    if (!in)
      continue; // the editor's description arrives with the views
    std::stringstream bytes;
    bytes << in.rdbuf();
    for (int code : codesOf(bytes.str())) {
      if (code == '\n' || code == '\r' || code == '\t')
        continue;
      EXPECT_TRUE(code >= 32 && font.getImage(code)) << name << " holds the character U+" << std::hex << code
                                                     << ", which the fonts have no glyph for";
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(GraphicsData, BrushStampsCoverTheirDiscs) {
  double const widths[] = {0.0, 1.5, 2.0, 2.25, 2.5, 3.5};
  for (double ui : {0.8, 1.0, 1.25, 1.1}) {
    ScaleScope scope(ui);
    double const s = storedScale(ui);
    qel::CBrushSet set;
    ASSERT_EQ(qeltest::firstLine(set.loadSet(CString("../../../Gfx/Brushes/brushes.bs"))), "");
    ASSERT_EQ(set.getBrushCount(), 6);
    for (int b = 0; b < 6; ++b) {
      qel::CBrush const& brush = *set.getBrush(b);
      SCOPED_TRACE("width " + std::to_string(widths[b]) + " at " + std::to_string(ui));
      EXPECT_EQ(brush.getWidth(), widths[b]);
      EXPECT_EQ(brush.getSubPixelBits(), 4);
      int const n = int(std::ceil(widths[b] * s)) + 2;
      EXPECT_EQ(brush.getStampSize(), n);
      EXPECT_DOUBLE_EQ(brush.getStampOffset(), widths[b] * s / 2 + 0.5);
      ASSERT_NE(brush.getCoverage(), nullptr);
      EXPECT_NE(brush.inPlaceCoverage, nullptr);
      if (widths[b] == 0.0) {
        long lit = 0;
        for (int i = 0; i < 256 * n * n; ++i)
          lit += brush.getCoverage()[i] != 0;
        EXPECT_EQ(lit, 0);
      }
      double const r = widths[b] * s / 2;
      double const disc = 255.0 * M_PI * r * r;
      for (int stamp = 0; stamp < 256; ++stamp) {
        long sum = 0;
        for (int i = 0; i < n * n; ++i)
          sum += brush.getCoverage()[stamp * n * n + i];
        EXPECT_LE(std::fabs(double(sum) - disc), 0.5 * n * n) << "stamp " << stamp;
      }
    }
    if (ui == 1.0) {
      qel::CBrush const* thin = set.findBrush(1.5);
      ASSERT_NE(thin, nullptr);
      EXPECT_EQ(thin->getStampSize(), 4);
      EXPECT_EQ(thin->getStampOffset(), 1.25);
    }
  }
}

TEST(GraphicsData, BrushLinesLeaveNoColumnUncovered) {
  for (double s : {0.8, 1.0, 1.25}) {
    ScaleScope scope(s);
    qel::CBrushSet set;
    ASSERT_EQ(qeltest::firstLine(set.loadSet(CString("../../../Gfx/Brushes/brushes.bs"))), "");
    qel::CLinearBitmap bitmap;
    bitmap.resize(128, 128);
    qeltest::fillBytes(bitmap, 0, 0, 0, 0);
    qel::CColor const color = white();
    qel::CRectangleInt const clip{0, 0, 128, 128};
    for (int b = 1; b < set.getBrushCount(); ++b) {
      double const y = 10.3 + 20 * (b - 1);
      // A horizontal line, and a slanted one beside it for the picture.
      qel::CPoint const flat[] = {{10.2, y}, {70.7, y}};
      qel::CPoint const slanted[] = {{80.0, y - 6}, {120.0, y + 6}};
      bitmap.drawPolyLine(flat, 2, 0, 0, *set.getBrush(b), clip, color, 255, 1.0);
      bitmap.drawPolyLine(slanted, 2, 0, 0, *set.getBrush(b), clip, color, 255, 1.0);
      for (int x = 11; x <= 70; ++x) {
        bool lit = false;
        for (int row = int(y) - 4; row <= int(y) + 4; ++row)
          lit |= qeltest::px(bitmap, x, row)[0] != 0;
        EXPECT_TRUE(lit) << "brush " << set.getBrush(b)->getWidth() << " at scale " << s << ", column " << x;
      }
    }
    qeltest::savePng(bitmap, "brushes_" + std::to_string(int(s * 100)), 4);
  }
}
