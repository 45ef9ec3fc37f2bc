// Fonts rendered from DejaVu through FreeType. Each font is drawn anew at every scale: the pixel
// size is the one at which "H" is exactly round((ascent - cap gap) x scale) pixels high, so capitals
// sit crisply on the baseline. Hinting is the font's own (FreeType's interpreter hints only
// vertically), else FreeType's light auto-hinting, else none, whichever first renders "H" at that
// height; the advances that text layout adds up are the unhinted ones in every case. A glyph is one layer in colour slot 0 with one
// byte a pixel (coverage as alpha); its offsets put the coverage at the baseline origin: x offset =
// left bearing, y offset = minus the rows above the baseline.
//
// The description writes a few icons as characters that its text never needs otherwise (the
// delete buttons' title is "`"); their glyphs are drawn here in place of the face's, in the same
// form, so that a caption sets them like any letter.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Canvas.h"
#include "GfxCommon.h"

namespace qelgfx {

FontSpec const kFonts[7] = {
    {"base", "DejaVuSans.ttf", 14, 3, 3},
    {"base_b", "DejaVuSans-Bold.ttf", 14, 3, 3},
    {"small", "DejaVuSans.ttf", 10, 3, 3},
    {"micro", "DejaVuSansCondensed.ttf", 14, 3, 2},
    {"micro-sm", "DejaVuSansCondensed.ttf", 11, 3, 2},
    {"compact", "DejaVuSansCondensed.ttf", 14, 4, 4},
    {"title", "DejaVuSans-Bold.ttf", 16, 5, 4},
};

std::vector<int> fontCodes() {
  std::vector<int> codes;
  for (int c = 32; c <= 126; ++c)
    codes.push_back(c);
  for (int c = 160; c <= 255; ++c)
    codes.push_back(c);
  for (int c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC, 0x2122, 0x2206, 0x2212})
    codes.push_back(c);
  return codes;
}

namespace {

struct LibraryCloser {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

// The hinting modes in the order they are tried.
constexpr FT_Int32 kLoadModes[] = {FT_LOAD_TARGET_NORMAL | FT_LOAD_RENDER, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER,
                                   FT_LOAD_NO_HINTING | FT_LOAD_RENDER};

std::string ftError(FT_Error error) {
  char const* text = FT_Error_String(error);
  return text ? std::string(text) : "FreeType error " + std::to_string(error);
}

// Rows of "H" above the baseline and in all, at a character size in 1/64 pixel.
bool measureH(FT_Face face, FT_F26Dot6 size, FT_Int32 mode, int& top, int& rows) {
  if (FT_Set_Char_Size(face, 0, size, 72, 72) || FT_Load_Char(face, 'H', mode))
    return false;
  top = face->glyph->bitmap_top;
  rows = int(face->glyph->bitmap.rows);
  return true;
}

// The hinting mode and the character size (1/64 pixel) nearest the outline's own proportion at
// which "H" spans exactly capHeight rows, all of them above the baseline.
bool findSize(FT_Face face, int capHeight, FT_Int32& mode, FT_F26Dot6& size, std::string& problem) {
  if (FT_Error e = FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE)) {
    problem = "cannot load H: " + ftError(e);
    return false;
  }
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  if (box.yMax <= 0) {
    problem = "H has no height";
    return false;
  }
  double const ideal = 64.0 * capHeight * face->units_per_EM / double(box.yMax);
  FT_F26Dot6 const centre = FT_F26Dot6(std::lround(ideal));
  for (FT_Int32 candidateMode : kLoadModes) {
    for (FT_F26Dot6 step = 0; step <= 96; ++step) {
      for (FT_F26Dot6 candidate : {centre - step, centre + step}) {
        int top, rows;
        if (candidate > 0 && measureH(face, candidate, candidateMode, top, rows) && top == capHeight &&
            rows == capHeight) {
          mode = candidateMode;
          size = candidate;
          return true;
        }
      }
    }
  }
  problem = "no size renders H " + std::to_string(capHeight) + " pixels high";
  return false;
}

// A delete cross: two strokes corner to corner of a square as high as the capitals, standing on
// the baseline, with a gap of a sixth of its side on either hand. Bold faces get a heavier stroke.
void drawDeleteCross(int capHeight, bool bold, qel::CImageLayer& layer, double scale, int lineHeight) {
  int const side = capHeight;
  double const halfStroke = std::fmax(0.7, side * (bold ? 0.11 : 0.075));
  int const gap = std::max(1, roundToInt(side / 6.0));
  Canvas canvas(side, side);
  double const a = halfStroke, b = side - halfStroke;
  canvas.paint(unite(capsule(a, a, b, b, halfStroke), capsule(a, b, b, a, halfStroke)), 255.0);
  std::vector<unsigned char> const pixels = canvas.raw();
  layer.compile(0, pixels.data(), side, side, 32, gap, -side, 2 * gap, lineHeight - side, 0.0, 1, scale);
  layer.scaleMap[scale].advanceWidth = double(side + 2 * gap);
}

bool isIconCode(int code) { return code == kDeleteIconCode; }

bool renderScale(FT_Face face, FontSpec const& spec, double scale, std::vector<int> const& codes, qel::CFont& font,
                 std::string& problem) {
  int const capHeight = roundToInt((spec.ascent - spec.capGap) * scale);
  int const lineHeight = roundToInt((spec.ascent + spec.descent) * scale);
  FT_F26Dot6 size;
  FT_Int32 mode;
  if (!findSize(face, capHeight, mode, size, problem))
    return false;
  if (FT_Error e = FT_Set_Char_Size(face, 0, size, 72, 72)) {
    problem = ftError(e);
    return false;
  }
  std::vector<unsigned char> pixels;
  for (int code : codes) {
    if (FT_Get_Char_Index(face, FT_ULong(code)) == 0) {
      char text[64];
      std::snprintf(text, sizeof text, "the face has no glyph for U+%04X", unsigned(code));
      problem = text;
      return false;
    }
    if (FT_Error e = FT_Load_Char(face, FT_ULong(code), mode)) {
      problem = "glyph " + std::to_string(code) + ": " + ftError(e);
      return false;
    }
    if (isIconCode(code)) {
      qel::CImage* image = font.getImage(code);
      if (!image) {
        image = new qel::CImage;
        image->addLayer();
        font.setImage(code, image);
      }
      drawDeleteCross(capHeight, (face->style_flags & FT_STYLE_FLAG_BOLD) != 0, *image->getFirstLayer(), scale, lineHeight);
      continue;
    }
    FT_GlyphSlot const slot = face->glyph;
    FT_Bitmap const& bitmap = slot->bitmap;
    if (bitmap.rows > 0 && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      problem = "glyph " + std::to_string(code) + " is not rendered in grey levels";
      return false;
    }
    int const width = int(bitmap.width), height = int(bitmap.rows);
    pixels.assign(size_t(width) * size_t(height) * 4, 255);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] = bitmap.buffer[y * bitmap.pitch + x];
    // The unhinted advance: text layout adds these up in fractions of a pixel.
    double const advance = double(slot->linearHoriAdvance) / 65536.0;
    qel::CImage* image = font.getImage(code);
    if (!image) {
      image = new qel::CImage;
      image->addLayer();
      font.setImage(code, image);
    }
    qel::CImageLayer* layer = image->getFirstLayer();
    layer->compile(0, pixels.data(), width, height, 32, slot->bitmap_left, -slot->bitmap_top,
                   roundToInt(advance) - width, lineHeight - height, 0.0, 1, scale);
    // compile rounds the advance; the glyph keeps its fraction.
    layer->scaleMap[scale].advanceWidth = advance;
  }
  return true;
}

} // namespace

bool makeFont(FontSpec const& spec, std::string const& fontsDir, qel::CFont& font, std::string& problem) {
  std::string const path = fontsDir + "/" + spec.face;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    problem = "font file " + path + " not found (the DejaVu fonts come with the packages fonts-dejavu-core and "
              "fonts-dejavu-extra)";
    return false;
  }
  FT_Library raw = nullptr;
  if (FT_Error e = FT_Init_FreeType(&raw)) {
    problem = "FreeType: " + ftError(e);
    return false;
  }
  Library library(raw);
  FT_Face rawFace = nullptr;
  if (FT_Error e = FT_New_Face(library.get(), path.c_str(), 0, &rawFace)) {
    problem = "cannot open " + path + ": " + ftError(e);
    return false;
  }
  Face face(rawFace);
  font.reset();
  font.ascent = spec.ascent;
  font.descent = spec.descent;
  font.capGap = spec.capGap;
  std::vector<int> const codes = fontCodes();
  for (double scale : kScales) {
    if (!renderScale(face.get(), spec, scale, codes, font, problem)) {
      problem = path + " at scale " + std::to_string(scale) + ": " + problem;
      return false;
    }
  }
  return true;
}

} // namespace qelgfx
