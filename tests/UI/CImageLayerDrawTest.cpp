#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CMemoryStream.h"
#include "Other/CImage.h"
#include "RasterTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "UI/CLinearBitmap.h"

using qel::CColor;
using qel::CImageLayer;
using qel::CImageLayerData;
using qel::CLinearBitmap;
using qel::CRectangleInt;
using namespace qeltest;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes coded(CImageLayerData const& d) {
  return Bytes(d.getPixelData(), d.getPixelData() + d.getPixelDataSize());
}

// 32-bit pixels (bytes 0-2 colour or shade, byte 3 alpha) from a list of (shade, alpha).
Bytes pixels32(std::vector<std::pair<int, int>> const& list) {
  Bytes out;
  for (auto const& p : list)
    out.insert(out.end(), {uint8_t(p.first), uint8_t(p.first + 1), uint8_t(p.first + 2), uint8_t(p.second)});
  return out;
}

TEST(ImageLayerCoding, AlphaClasses) {
  Bytes raw = pixels32({{10, 5}, {20, 6}, {30, 249}, {40, 250}});
  CImageLayer l;
  l.compile(0, raw.data(), 4, 1, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  Bytes const expected = {1, 0, 6, 0, 0, 0, 0x08, 0x11, 20, 6, 30, 249, 0x0A, 40};
  EXPECT_EQ(coded(l.data), expected);
  EXPECT_EQ(l.data.mainShade, 20);
  EXPECT_TRUE(CImageLayerData::checkCodedPixels(l.data.getPixelData(), l.data.getPixelDataSize(), 4, 1, 2));
}

TEST(ImageLayerCoding, RunLengths) {
  struct Case {
    int width;
    Bytes header; // bytes of the first run's header
    int secondRunAt; // offset of the second run's header, or -1
    Bytes secondHeader;
  } const cases[] = {
      {31, {0xFA}, -1, {}},
      {32, {0x06, 0x01}, -1, {}},
      {40, {0x46, 0x01}, -1, {}},
      {8191, {0xFE, 0xFF}, -1, {}},
      {10000, {0xFE, 0xFF}, 6 + 2 + 8191, {uint8_t((1809 * 8 + 6) & 255), uint8_t((1809 * 8) >> 8)}},
  };
  for (auto const& c : cases) {
    Bytes raw(size_t(c.width));
    for (int i = 0; i < c.width; ++i)
      raw[size_t(i)] = uint8_t(i * 7);
    CImageLayer l;
    l.compile(3, raw.data(), c.width, 1, 8, 0, 0, 0, 0, 0.0, 2, 0.0);
    Bytes b = coded(l.data);
    ASSERT_EQ(b.size(), 6 + c.header.size() + size_t(c.width) + c.secondHeader.size()) << c.width;
    EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 6 + long(c.header.size())), c.header) << c.width;
    EXPECT_EQ(b[6 + c.header.size()], 0) << c.width;
    EXPECT_EQ(b[6 + c.header.size() + 1], 7) << c.width;
    if (c.secondRunAt >= 0) {
      EXPECT_EQ(Bytes(b.begin() + c.secondRunAt, b.begin() + c.secondRunAt + 2), c.secondHeader);
    }
    EXPECT_EQ(l.colorSlot, 3);
    EXPECT_EQ(l.data.mainShade, 0);
    EXPECT_TRUE(CImageLayerData::checkCodedPixels(b.data(), int(b.size()), c.width, 1, 2)) << c.width;
  }
}

TEST(ImageLayerCoding, TransparentRowsAndMainShade) {
  // Row 0 transparent, row 1 a visible first pixel then transparent, row 2 opaque.
  Bytes raw = pixels32({{1, 0}, {2, 0}, {3, 0}, {50, 255}, {5, 0}, {6, 3}, {60, 255}, {61, 255}, {62, 255}});
  CImageLayer l;
  l.compile(0, raw.data(), 3, 3, 32, -2, 4, 5, 1, 2.5, 2, 0.0);
  Bytes const expected = {3, 0, 0, 0, 0, 0, 14, 0, 0, 0, 17, 0, 0, 0, 0x0A, 50, 0x10, 0x1A, 60, 61, 62};
  EXPECT_EQ(coded(l.data), expected);
  EXPECT_EQ(l.data.mainShade, 50);
  EXPECT_EQ(l.data.xOffset, -2);
  EXPECT_EQ(l.data.yOffset, 4);
  EXPECT_EQ(l.data.logicalWidth, 8);
  EXPECT_EQ(l.data.logicalHeight, 4);
  EXPECT_EQ(l.data.advanceWidth, 3.0);
  EXPECT_EQ(l.data.referenceField, -1);

  Bytes invisible = pixels32({{9, 0}, {9, 5}});
  l.compile(0, invisible.data(), 2, 1, 32, 0, 0, 0, 0, 0.0, 1, 0.0);
  EXPECT_EQ(l.data.mainShade, 128);
  EXPECT_EQ(coded(l.data), (Bytes{1, 0, 0, 0, 0, 0}));
  unsigned char const eight[] = {77, 1};
  l.compile(0, eight, 2, 1, 8, 0, 0, 0, 0, 0.0, 1, 0.0);
  EXPECT_EQ(l.data.mainShade, 77);
  l.compile(0, eight, 0, 0, 8, 0, 0, 0, 0, 0.0, 1, 0.0);
  EXPECT_EQ(l.data.mainShade, 255);
}

TEST(ImageLayerCoding, RefusesWhatItCannotCode) {
  ConsoleCapture console;
  unsigned char const raw[16] = {};
  struct Case {
    int width, height, B;
  } const cases[] = {{2, 2, 3}, {-1, 2, 2}, {2, -5, 1}, {1, 70000, 2}};
  for (auto const& c : cases) {
    CImageLayer l;
    l.compile(0, raw, c.width, c.height, 32, 0, 0, 0, 0, 0.0, c.B, 0.0);
    EXPECT_EQ(l.data.storedWidth, 0);
    EXPECT_EQ(l.data.storedHeight, 0);
    EXPECT_TRUE(CImageLayerData::checkCodedPixels(l.data.getPixelData(), l.data.getPixelDataSize(), 0, 0,
                                                  l.data.bytesPerPixel));
  }
  EXPECT_EQ(console.lines.size(), 4u);
}

TEST(ImageLayerCoding, ScalesAreWrittenInAscendingOrderAndReadNearest) {
  CImageLayer l;
  for (double scale : {1.25, 0.8, 1.0}) {
    int const w = int(scale * 8);
    Bytes raw(size_t(w * 2), uint8_t(scale * 100));
    l.compile(2, raw.data(), w, 2, 8, 0, 0, 0, 0, 0.0, 2, scale);
  }
  EXPECT_EQ(l.data.getPixelData(), nullptr);
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(l.writeToStream(&out), 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  double scales[3];
  std::memcpy(scales, flat.data() + 4, 24);
  EXPECT_EQ(scales[0], 0.8);
  EXPECT_EQ(scales[1], 1.0);
  EXPECT_EQ(scales[2], 1.25);
  double const saved = qel::LocalSettings.uiScale;
  qel::LocalSettings.uiScale = 1.1;
  CImageLayer read;
  qel::CMemoryReader reader(flat);
  ASSERT_EQ(read.readFromStream(&reader), 0);
  qel::LocalSettings.uiScale = saved;
  EXPECT_EQ(read.data.storedWidth, 8);
  EXPECT_EQ(coded(read.data), coded(l.scaleMap[1.0]));
}

// ---------------------------------------------------------------------------------------------
// Drawing against a plain per-pixel form of the same picture.

struct Picture {
  int width, height, B;
  Bytes raw; // 32-bit pixels
};

void drawReference(CLinearBitmap& bitmap, Picture const& pic, int x, int y, CRectangleInt const& clip, CColor const& color,
                   double opacity, bool full) {
  double const wanted = 32768.0 * color.getOpacity() * opacity;
  long long a = wanted > 0 ? (long long)std::floor(wanted) : 0;
  bool blended = !(a > 32768 || full || a >= 32640);
  if (a > 32768 || full)
    a = 32768;
  for (int r = 0; r < pic.height; ++r) {
    for (int c = 0; c < pic.width; ++c) {
      int const dx = x + c, dy = y + r;
      if (dx < clip.x || dy < clip.y || dx >= clip.x + clip.width || dy >= clip.y + clip.height)
        continue;
      unsigned char const* s = pic.raw.data() + (r * pic.width + c) * 4;
      int const alpha = s[3];
      int const kind = alpha < 6 ? 0 : (alpha <= 249 ? 1 : 2);
      if (kind == 0)
        continue;
      int src[3];
      if (pic.B == 4) {
        src[0] = s[2], src[1] = s[1], src[2] = s[0];
      } else {
        unsigned char rgb[3];
        color.getRGB(rgb[0], rgb[1], rgb[2], pic.B == 2 ? s[0] : 255);
        src[0] = rgb[0], src[1] = rgb[1], src[2] = rgb[2];
      }
      unsigned char* d = px(bitmap, dx, dy);
      for (int k = 0; k < 3; ++k) {
        long long const dk = d[k];
        if (kind == 1)
          d[k] = blended ? uint8_t(((dk << 23) + (src[k] - dk) * (alpha * a)) >> 23)
                         : uint8_t(((dk << 8) + (src[k] - dk) * alpha) >> 8);
        else
          d[k] = blended ? uint8_t(((dk << 15) + (src[k] - dk) * a) >> 15) : uint8_t(src[k]);
      }
    }
  }
}

Picture randomPicture(std::mt19937& rng, int B) {
  Picture pic;
  pic.width = int(rng() % 40);
  pic.height = int(rng() % 20) + 1;
  pic.B = B;
  pic.raw.resize(size_t(pic.width * pic.height * 4));
  int kind = 0;
  for (size_t i = 0; i < pic.raw.size(); i += 4) {
    if (rng() % 6 == 0)
      kind = int(rng() % 3);
    pic.raw[i] = uint8_t(rng());
    pic.raw[i + 1] = uint8_t(rng());
    pic.raw[i + 2] = uint8_t(rng());
    pic.raw[i + 3] = kind == 0 ? uint8_t(rng() % 6) : (kind == 1 ? uint8_t(6 + rng() % 244) : uint8_t(250 + rng() % 6));
  }
  return pic;
}

TEST(DrawImageLayer, RandomPicturesEqualThePlainForm) {
  std::mt19937 rng(12345);
  CLinearBitmap drawn, expected;
  drawn.resize(64, 48);
  CColor color = rampColor(0.8);
  for (int round = 0; round < 600; ++round) {
    int const B = round % 3 == 0 ? 1 : (round % 3 == 1 ? 2 : 4);
    Picture pic = randomPicture(rng, B);
    CImageLayer l;
    int const xOffset = int(rng() % 7) - 3, yOffset = int(rng() % 7) - 3;
    l.compile(0, pic.raw.data(), pic.width, pic.height, 32, xOffset, yOffset, 0, 0, 0.0, B, 0.0);
    CRectangleInt clip{int(rng() % 30), int(rng() % 20), int(rng() % 35), int(rng() % 29)};
    int const x = int(rng() % 80) - 20, y = int(rng() % 60) - 15;
    double const opacities[] = {1.0, 0.9962, 0.996, 0.5, 0.01, 0.0};
    double const opacity = opacities[rng() % 6];
    bool const full = rng() % 5 == 0;
    fillPattern(drawn, round);
    expected.copyFrom(drawn);
    drawn.drawImageLayer(l, x, y, clip, color, opacity, full);
    drawReference(expected, pic, x + xOffset, y + yOffset, clip, color, opacity, full);
    ASSERT_EQ(bytesOf(drawn), bytesOf(expected)) << "round " << round;
  }
  savePng(drawn, "draw_image_layer_random", 4);
}

TEST(DrawImageLayer, OpacityThresholds) {
  CLinearBitmap b;
  b.resize(3, 1);
  CColor color = rampColor();
  unsigned char const shade[] = {200};
  CImageLayer l;
  l.compile(0, shade, 1, 1, 8, 0, 0, 0, 0, 0.0, 2, 0.0);
  struct Case {
    double opacity;
    bool full;
    int red;
  } const cases[] = {{1.0, false, 200},  {0.9962, false, 200}, {0.996, false, (200 * 32636) >> 15},
                     {0.5, true, 200},   {0.5, false, 100},    {2.0, false, 200}};
  for (auto const& c : cases) {
    fillBytes(b, 0, 0, 0, 0);
    b.drawImageLayer(l, 1, 0, CRectangleInt{0, 0, 3, 1}, color, c.opacity, c.full);
    EXPECT_EQ(px(b, 1, 0)[0], c.red) << c.opacity;
    EXPECT_EQ(px(b, 0, 0)[0], 0);
    EXPECT_EQ(px(b, 2, 0)[0], 0);
  }
  // A translucent pixel of alpha 255 drawn unblended over 0 towards 255 gives 254.
  CColor white;
  white.assignLinear(255, 255, 255);
  Bytes raw = {255, 0, 0, 249};
  l.compile(0, raw.data(), 1, 1, 32, 0, 0, 0, 0, 0.0, 1, 0.0);
  fillBytes(b, 0, 0, 0, 0);
  b.drawImageLayer(l, 0, 0, CRectangleInt{0, 0, 3, 1}, white, 1.0, false);
  EXPECT_EQ(px(b, 0, 0)[0], (255 * 249) >> 8);
}

TEST(DrawImageLayer, FourByteLayersIgnoreTheShadeTable) {
  Bytes raw = pixels32({{10, 255}, {100, 128}});
  CImageLayer l;
  l.compile(0, raw.data(), 2, 1, 32, 0, 0, 0, 0, 0.0, 4, 0.0);
  CLinearBitmap a, b;
  a.resize(2, 1);
  b.resize(2, 1);
  fillBytes(a, 50, 50, 50, 1);
  fillBytes(b, 50, 50, 50, 1);
  CColor one = rampColor(), two;
  two.assignLinear(0, 255, 9);
  a.drawImageLayer(l, 0, 0, CRectangleInt{0, 0, 2, 1}, one, 1.0, false);
  b.drawImageLayer(l, 0, 0, CRectangleInt{0, 0, 2, 1}, two, 1.0, false);
  EXPECT_EQ(bytesOf(a), bytesOf(b));
  EXPECT_EQ(px(a, 0, 0)[0], 12); // red is the third stored byte
  EXPECT_EQ(px(a, 0, 0)[2], 10);
}

TEST(DrawImageLayer, LeftClipStartsInsideARun) {
  CColor color = rampColor();
  for (int alpha : {255, 128}) {
    std::vector<std::pair<int, int>> list;
    for (int i = 0; i < 8; ++i)
      list.push_back({20 * i + 10, alpha});
    Bytes raw = pixels32(list);
    Picture pic{8, 1, 2, raw};
    CImageLayer l;
    l.compile(0, raw.data(), 8, 1, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
    CLinearBitmap drawn, expected;
    drawn.resize(12, 1);
    fillBytes(drawn, 0, 0, 0, 0);
    expected.copyFrom(drawn);
    CRectangleInt clip{3, 0, 9, 1};
    drawn.drawImageLayer(l, 0, 0, clip, color, 1.0, false);
    drawReference(expected, pic, 0, 0, clip, color, 1.0, false);
    EXPECT_EQ(bytesOf(drawn), bytesOf(expected)) << alpha;
    EXPECT_EQ(px(drawn, 2, 0)[0], 0);
    EXPECT_NE(px(drawn, 3, 0)[0], 0); // the fourth column, shade 70
  }
}

TEST(DrawImageLayer, OutsideTheClipDrawsNothing) {
  Bytes raw(16, 200);
  CImageLayer l;
  l.compile(0, raw.data(), 4, 4, 8, 0, 0, 0, 0, 0.0, 2, 0.0);
  CLinearBitmap b;
  b.resize(20, 20);
  fillPattern(b);
  auto before = bytesOf(b);
  CColor color = rampColor();
  CRectangleInt clip{5, 5, 10, 10};
  for (auto at : {std::pair<int, int>{15, 6}, {1, 6}, {6, 1}, {6, 15}, {-50, -50}, {100, 100}})
    b.drawImageLayer(l, at.first, at.second, clip, color, 1.0, false);
  b.drawImageLayer(l, 6, 6, CRectangleInt{5, 5, 0, 10}, color, 1.0, false);
  CImageLayer empty;
  b.drawImageLayer(empty, 6, 6, clip, color, 1.0, false);
  EXPECT_EQ(bytesOf(b), before);
}

} // namespace

namespace {

// A picture to look at: a ring with translucent edges coded as an alpha mask, as shades and as
// direct colours, drawn at full and half opacity and clipped on the right.
TEST(DrawImageLayer, Gallery) {
  int const size = 24;
  Bytes raw(size_t(size * size * 4));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double const d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      double const a = std::fmax(0.0, std::fmin(1.0, std::fmin(d - size * 0.2, size * 0.45 - d)));
      unsigned char* p = raw.data() + (y * size + x) * 4;
      p[0] = uint8_t(80 + 7 * x);
      p[1] = uint8_t(60 + 8 * y);
      p[2] = uint8_t(255 - 9 * x);
      p[3] = uint8_t(std::lround(a * 255));
    }
  }
  CLinearBitmap b;
  b.resize(3 * (size + 4) + 4, 2 * (size + 4) + 4);
  fillBytes(b, 24, 28, 36, 0);
  CColor color;
  color.assign(230, 140, 40, 0.5, 1.0, 0.0);
  int const forms[] = {1, 2, 4};
  for (int f = 0; f < 3; ++f) {
    CImageLayer l;
    l.compile(0, raw.data(), size, size, 32, 0, 0, 0, 0, 0.0, forms[f], 0.0);
    for (int row = 0; row < 2; ++row) {
      CRectangleInt clip{0, 0, b.getWidth() - (row == 1 ? 14 : 0), b.getHeight()};
      b.drawImageLayer(l, 4 + f * (size + 4), 4 + row * (size + 4), clip, color, row == 0 ? 1.0 : 0.5, false);
    }
  }
  savePng(b, "draw_image_layer_gallery", 6);
}

} // namespace
