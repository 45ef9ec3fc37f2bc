// The contact sheet: every image of every set at every scale on one PNG, each layer tinted by its
// colour slot (slot 0 a light grey, 1 orange, 2 blue), with the set's name written in the base
// font, so that the drawn pictures can be looked at together.

#include <png.h>

#include <cstdio>
#include <memory>

#include "Core/CApplication.h"
#include "Other/CColor.h"
#include "Sheet.h"
#include "UI/CLinearBitmap.h"

namespace qelgfx {

namespace {

constexpr int kSheetWidth = 1600;
constexpr int kGap = 6;
constexpr int kLabelHeight = 20;

// The layer's data of the scale, as a layer that the bitmap can draw.
bool layerAt(qel::CImageLayer const& layer, double scale, qel::CImageLayer& out) {
  auto const* node = layer.scaleMap.findNode(scale);
  if (!node)
    return false;
  out.data = node->value;
  out.colorSlot = layer.colorSlot;
  return true;
}

struct Placed {
  qel::CImage const* image;
  double scale;
  int x, y;
};

bool writePng(qel::CLinearBitmap const& bitmap, std::string const& path, std::string& problem) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    problem = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(bitmap.getWidth()), png_uint_32(bitmap.getHeight()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The fourth byte is not drawn by colours: the sheet is opaque.
    std::vector<unsigned char> row(size_t(bitmap.getWidth()) * 4);
    for (int y = 0; y < bitmap.getHeight(); ++y) {
      unsigned char const* p = bitmap.getPixels() + y * bitmap.getStride();
      for (int x = 0; x < bitmap.getWidth(); ++x) {
        row[size_t(x) * 4] = p[x * 4];
        row[size_t(x) * 4 + 1] = p[x * 4 + 1];
        row[size_t(x) * 4 + 2] = p[x * 4 + 2];
        row[size_t(x) * 4 + 3] = 255;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = (std::fclose(file) == 0) && ok;
  if (!ok)
    problem = "cannot write " + path;
  return ok;
}

} // namespace

bool writeSheet(std::vector<std::pair<std::string, qel::CImageSet const*>> const& sets, qel::CFont const& font,
                std::string const& path, std::string& problem) {
  // First the places, then the bitmap of the height they need.
  std::vector<Placed> placed;
  std::vector<std::pair<std::string, int>> labels;
  int y = kGap;
  for (auto const& entry : sets) {
    labels.push_back({entry.first, y});
    y += kLabelHeight;
    for (double scale : kScales) {
      int x = kGap, rowHeight = 0;
      for (int i = 0; i < entry.second->getImageCount(); ++i) {
        qel::CImage const* image = entry.second->getImage(i);
        qel::CImageLayer const* first = image ? image->getFirstLayer() : nullptr;
        if (!first)
          continue;
        auto const* node = first->scaleMap.findNode(scale);
        if (!node)
          continue;
        int const w = node->value.storedWidth, h = node->value.storedHeight;
        if (x + w + kGap > kSheetWidth && x > kGap) {
          x = kGap;
          y += rowHeight + kGap;
          rowHeight = 0;
        }
        placed.push_back({image, scale, x, y});
        x += w + kGap;
        rowHeight = h > rowHeight ? h : rowHeight;
      }
      y += rowHeight + kGap;
    }
    y += kGap;
  }
  qel::CLinearBitmap sheet;
  sheet.resize(kSheetWidth, y);
  for (int row = 0; row < y; ++row)
    for (int x = 0; x < kSheetWidth; ++x) {
      unsigned char* p = sheet.getPixels() + row * sheet.getStride() + x * 4;
      // A checkerboard shows what is transparent.
      uint8_t const v = ((x / 8 + row / 8) & 1) ? 92 : 80;
      p[0] = p[1] = p[2] = v;
      p[3] = 0;
    }
  qel::CColor tints[3];
  tints[0].assignLinear(225, 228, 235);
  tints[1].assignLinear(255, 165, 50);
  tints[2].assignLinear(70, 190, 255);
  for (qel::CColor& tint : tints)
    tint.setOpacity(1.0);
  qel::CRectangleInt const clip{0, 0, kSheetWidth, y};
  for (Placed const& p : placed) {
    for (int l = 0; l < p.image->getLayerCount(); ++l) {
      qel::CImageLayer drawn;
      if (!layerAt(*p.image->getLayer(l), p.scale, drawn))
        continue;
      int const slot = drawn.colorSlot >= 0 && drawn.colorSlot < 3 ? drawn.colorSlot : 0;
      sheet.drawImageLayer(drawn, p.x - drawn.data.xOffset, p.y - drawn.data.yOffset, clip, tints[slot], 1.0, false);
    }
  }
  for (auto const& label : labels) {
    double pen = kGap;
    for (char c : label.first) {
      qel::CImage const* glyph = font.getImage(static_cast<unsigned char>(c));
      qel::CImageLayer const* layer = glyph ? glyph->getFirstLayer() : nullptr;
      if (!layer)
        continue;
      sheet.drawImageLayer(*layer, int(pen + 0.5), label.second + 14, clip, tints[0], 1.0, false);
      pen += layer->data.advanceWidth;
    }
  }
  return writePng(sheet, path, problem);
}

} // namespace qelgfx
