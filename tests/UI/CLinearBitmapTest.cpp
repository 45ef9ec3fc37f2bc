/*
 * Checks the bitmap's drawing, merging, copying and blitting down to single bytes. A test
 * typically sizes a bitmap, fills it with known bytes, draws, and then reads single pixels or
 * compares with a byte copy taken beforehand. A pixel is four bytes, and rectangles are given as
 * x, y, width and height. Colour drawing must leave the fourth byte alone, while merging, fading
 * and inverting change it too. The last test runs the device variant through the same sizing and
 * copying, then converts its pixels into a caller's frame.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "RasterTestSupport.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"

using qel::CColor;
using qel::CLinearBitmap;
using qel::CLinearBitmapDC;
using qel::CRectangleInt;
using namespace qeltest;

namespace {

// Resizing to the current size must keep both the buffer address and its contents. If either side
// is 0 the buffer goes and both sides read 0, so 0 x 4 does not report a height of 4.
TEST(CLinearBitmap, ResizeKeepsOrEmpties) {
  CLinearBitmap b;
  EXPECT_EQ(b.getPixels(), nullptr);
  EXPECT_EQ(b.resize(10, 4), 0);
  EXPECT_EQ(b.getWidth(), 10);
  EXPECT_EQ(b.getHeight(), 4);
  EXPECT_EQ(b.getStride(), 40);
  fillPattern(b);
  auto before = bytesOf(b);
  unsigned char* pixels = b.getPixels();
  EXPECT_EQ(b.resize(10, 4), 0);
  EXPECT_EQ(b.getPixels(), pixels);
  EXPECT_EQ(bytesOf(b), before);
  for (auto size : {std::pair<int, int>{0, 4}, {10, 0}, {0, 0}}) {
    // Allocates again on each pass, so that the empty size is applied to a bitmap that holds
    // pixels.
    ASSERT_EQ(b.resize(10, 4), 0);
    EXPECT_EQ(b.resize(size.first, size.second), 0);
    EXPECT_EQ(b.getPixels(), nullptr);
    EXPECT_EQ(b.getWidth(), 0);
    EXPECT_EQ(b.getHeight(), 0);
    EXPECT_EQ(b.getStride(), 0);
  }
}

TEST(CLinearBitmap, FilledRectAlphas) {
  CColor red;
  red.assignLinear(255, 0, 0);
  CLinearBitmap b;
  b.resize(4, 4);
  // The two opacities multiply, are capped at 1 and become a rounded 0 to 255 weight. 128/255
  // gives weight 128 and (255 x 128) >> 8 = 127. Full weight has to store the colour itself, since
  // the shift alone would give 254. 1/511 gives 0.499, which rounds to weight 0.
  struct Case {
    double colorOpacity, opacity;
    int expected; // red byte over 0, shade 255
  } const cases[] = {{1.0, 128.0 / 255.0, 127}, {1.0, 1.0, 255}, {0.5, 0.5, 63}, {1.0, 1.0 / 511.0, 0},
                     {0.001, 1.0, 0},         {1.0, 2.0, 255}};
  for (auto const& c : cases) {
    fillBytes(b, 0, 0, 0, 77);
    red.setOpacity(c.colorOpacity);
    b.drawFilledRect(CRectangleInt{1, 1, 2, 2}, red, 255, c.opacity);
    EXPECT_EQ(px(b, 1, 1)[0], c.expected) << c.colorOpacity << " " << c.opacity;
    EXPECT_EQ(px(b, 2, 2)[0], c.expected);
    EXPECT_EQ(px(b, 0, 0)[0], 0);
    EXPECT_EQ(px(b, 3, 3)[0], 0);
    EXPECT_EQ(px(b, 1, 1)[3], 77);
  }
  // 63: round(255 x 0.25) = 64, (255 x 64) >> 8 = 63.
}

// Line alphas are fixed point with 65536 as full. Half of 255 over 0 is 127.5 and must come out as
// 128, so the blend rounds instead of truncating.
TEST(CLinearBitmap, LinesAtHalfAlpha) {
  CLinearBitmap b;
  b.resize(8, 8);
  fillBytes(b, 0, 200, 0, 9);
  b.drawLineH(1, 3, 2, 255, 0, 0, 32768);
  EXPECT_EQ(px(b, 2, 2)[0], 128);
  EXPECT_EQ(px(b, 2, 2)[1], 100);
  EXPECT_EQ(px(b, 2, 2)[3], 9);
  EXPECT_EQ(px(b, 0, 2)[0], 0);
  EXPECT_EQ(px(b, 4, 2)[0], 0);
  b.drawLineH(5, 4, 3, 255, 0, 0, 65536); // x2 < x1: nothing
  EXPECT_EQ(px(b, 4, 3)[0], 0);
  // An alpha above 65536 counts as full: unclamped, 30 x 70000 / 65536 would give 32. The end row
  // 5 is drawn and row 6 is not.
  b.drawLineV(6, 1, 5, 10, 20, 30, 70000);
  EXPECT_EQ(px(b, 6, 5)[2], 30);
  EXPECT_EQ(px(b, 6, 6)[2], 0);
  unsigned char const colours[] = {1, 2, 3, 4, 5, 6};
  // The gradient takes three colour bytes per row, counted from the first row of the line, so row
  // 1 uses 4, 5, 6.
  b.drawLineVGrad(7, 0, 1, colours, 65536);
  EXPECT_EQ(px(b, 7, 1)[1], 5);
  // One alpha per row: full, half and none.
  int const alphas[] = {65536, 32768, 0};
  unsigned char const white[] = {255, 255, 255};
  fillBytes(b, 0, 0, 0, 1);
  b.drawLineVOpacityGrad(0, 0, 2, white, alphas);
  EXPECT_EQ(px(b, 0, 0)[0], 255);
  EXPECT_EQ(px(b, 0, 1)[0], 128);
  EXPECT_EQ(px(b, 0, 2)[0], 0);
  EXPECT_EQ(px(b, 0, 0)[3], 1);
}

TEST(CLinearBitmap, FadeOutMap) {
  CLinearBitmap b;
  b.resize(2, 1);
  // Values above 150 lose 4, values from 81 to 150 lose 70, and values up to 80 stay. The inputs
  // sit on both sides of each threshold, and the fourth byte is mapped like the others.
  unsigned char const in[8] = {200, 151, 150, 81, 80, 0, 255, 100};
  unsigned char const out[8] = {196, 147, 80, 11, 80, 0, 251, 30};
  std::memcpy(b.getPixels(), in, 8);
  b.fadeOut();
  EXPECT_EQ(0, std::memcmp(b.getPixels(), out, 8));
}

TEST(CLinearBitmap, MergesOverAllFourBytes) {
  CLinearBitmap dest, source, other;
  dest.resize(3, 2);
  source.resize(3, 2);
  other.resize(2, 3);
  // The result rounds to nearest: 255 x 0.5 = 127.5 gives 128, and 255 x 0.25 = 63.75 gives 64.
  struct Case {
    double opacity;
    int expected; // each byte from 0 towards 255
  } const cases[] = {{0.0, 0}, {0.5, 128}, {1.0, 255}, {0.25, 64}};
  for (auto const& c : cases) {
    fillBytes(dest, 0, 0, 0, 0);
    fillBytes(source, 255, 255, 255, 255);
    dest.mergeFrom(source, c.opacity);
    for (unsigned char v : bytesOf(dest))
      ASSERT_EQ(v, c.expected) << c.opacity;
    fillBytes(dest, 0, 0, 0, 0);
    dest.mergeFromArea(source, c.opacity, CRectangleInt{1, 1, 2, 1});
    EXPECT_EQ(px(dest, 1, 1)[3], c.expected);
    EXPECT_EQ(px(dest, 2, 1)[0], c.expected);
    EXPECT_EQ(px(dest, 0, 1)[0], 0);
    EXPECT_EQ(px(dest, 1, 0)[0], 0);
  }
  // A 2 x 3 source has as many bytes as the 3 x 2 destination, so comparing byte counts would not
  // be enough. A mismatch in size must leave the destination alone, even for an area that fits in
  // both.
  fillBytes(dest, 1, 2, 3, 4);
  fillBytes(other, 255, 255, 255, 255);
  auto before = bytesOf(dest);
  dest.mergeFrom(other, 0.5);
  dest.mergeFromArea(other, 1.0, CRectangleInt{0, 0, 1, 1});
  EXPECT_EQ(bytesOf(dest), before);
}

TEST(CLinearBitmap, CopiesResizeFirst) {
  CLinearBitmap source, dest;
  source.resize(10, 10);
  fillPattern(source);
  dest.copyFrom(source);
  EXPECT_EQ(dest.getWidth(), 10);
  EXPECT_EQ(bytesOf(dest), bytesOf(source));
  CLinearBitmap area;
  // The copy takes the size of the whole source, not of the area, and the pixels keep their
  // positions. The 16 bytes are the area's four columns in its first row; row 7 is its last, 3 + 5
  // - 1.
  area.copyFromArea(source, CRectangleInt{2, 3, 4, 5});
  EXPECT_EQ(area.getWidth(), 10);
  EXPECT_EQ(0, std::memcmp(px(area, 2, 3), px(source, 2, 3), 16));
  EXPECT_EQ(0, std::memcmp(px(area, 3, 7), px(source, 3, 7), 4));
}

TEST(CLinearBitmap, InvertedRectTwiceRestores) {
  CLinearBitmap b;
  b.resize(6, 5);
  fillPattern(b);
  auto before = bytesOf(b);
  // Inverting is an exclusive or with the given masks, the fourth byte included, so a second call
  // with the same masks restores the pixels. The opacities 0.3 and 1.0 differ on purpose: they
  // must not affect the result.
  b.drawInvertedRect(CRectangleInt{1, 1, 4, 3}, 255, 255, 255, 64, 0.3);
  EXPECT_EQ(px(b, 1, 1)[0], uint8_t(before[(1 * 6 + 1) * 4] ^ 255));
  EXPECT_EQ(px(b, 1, 1)[2], uint8_t(before[(1 * 6 + 1) * 4 + 2] ^ 64));
  EXPECT_EQ(px(b, 1, 1)[3], uint8_t(before[(1 * 6 + 1) * 4 + 3] ^ 255));
  EXPECT_EQ(px(b, 0, 0)[0], before[0]);
  b.drawInvertedRect(CRectangleInt{1, 1, 4, 3}, 255, 255, 255, 64, 1.0);
  EXPECT_EQ(bytesOf(b), before);
}

// Draws a white line on a zeroed bitmap and returns the coordinates that differ from a blank copy.
std::set<std::pair<int, int>> fastLinePixels(int width, int height, int x1, int y1, int x2, int y2) {
  CLinearBitmap b, blank;
  b.resize(width, height);
  fillBytes(b, 0, 0, 0, 0);
  blank.copyFrom(b);
  b.drawLineFast(x1, y1, x2, y2, 255, 255, 255);
  auto changed = changedPixels(b, blank);
  return std::set<std::pair<int, int>>(changed.begin(), changed.end());
}

TEST(CLinearBitmap, FastLinePixels) {
  using P = std::set<std::pair<int, int>>;
  P horizontalShort, horizontalEdge;
  for (int x = 0; x <= 9; ++x)
    horizontalShort.insert({x, 5});
  for (int x = 0; x <= 10; ++x)
    horizontalEdge.insert({x, 5});
  EXPECT_EQ(fastLinePixels(20, 10, 0, 5, 10, 5), horizontalShort);
  EXPECT_EQ(fastLinePixels(11, 10, 0, 5, 10, 5), horizontalEdge);
  // The end pixel is left out unless it lies on the border the line runs towards, or the line is a
  // single point. The minor coordinate rounds to nearest: at x = 2 the height is 0.8, so y = 1.
  EXPECT_EQ(fastLinePixels(10, 10, 0, 0, 5, 2), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}));
  EXPECT_EQ(fastLinePixels(10, 10, 5, 2, 0, 0), (P{{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}})); // ends on x = 0
  EXPECT_EQ(fastLinePixels(10, 10, 2, 1, 3, 6), (P{{2, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}}));
  // Row 9 is the last row, so the end pixel is drawn. At y = 5 the offset is exactly 4/8 = 0.5 and
  // rounds up to column 3.
  EXPECT_EQ(fastLinePixels(10, 10, 2, 1, 3, 9), (P{{2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}, {3, 9}}));
  EXPECT_EQ(fastLinePixels(10, 10, 4, 4, 4, 4), (P{{4, 4}}));
  EXPECT_EQ(fastLinePixels(10, 10, 1, 1, 4, 4), (P{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(CLinearBitmap, FastLineAlphaAndColourDrawingKeepsTheFourthByte) {
  CLinearBitmap b;
  b.resize(16, 16);
  fillPattern(b);
  auto before = bytesOf(b);
  // Here full alpha is 8388608, not 65536 as for the straight lines, so the colour arrives
  // unblended.
  b.drawLineFast(0, 0, 15, 15, 10, 20, 30, 8388608);
  EXPECT_EQ(px(b, 3, 3)[0], 10);
  EXPECT_EQ(px(b, 3, 3)[2], 30);
  b.drawLineFast(0, 15, 15, 0, 255, 255, 255, 4194304);
  CColor color = rampColor(0.7);
  b.drawFilledRect(CRectangleInt{1, 2, 5, 6}, color, 40, 0.5);
  b.drawLineH(0, 15, 7, 1, 2, 3, 30000);
  b.drawLineV(9, 0, 15, 1, 2, 3, 65536);
  unsigned char const grad[48] = {};
  b.drawLineVGrad(10, 0, 15, grad, 1000);
  int alphas[16] = {};
  b.drawLineVOpacityGrad(11, 0, 15, grad, alphas);
  auto after = bytesOf(b);
  for (size_t i = 3; i < after.size(); i += 4)
    ASSERT_EQ(after[i], before[i]) << i;
}

TEST(CLinearBitmapDC, ResizeCopyAndBlit) {
  CLinearBitmapDC dc;
  dc.resize(4, 3);
  fillPattern(dc);
  unsigned char* pixels = dc.getPixels();
  auto before = bytesOf(dc);
  dc.resize(4, 3);
  EXPECT_EQ(dc.getPixels(), pixels);
  EXPECT_EQ(bytesOf(dc), before);
  dc.resize(0, 128);
  EXPECT_EQ(dc.getPixels(), nullptr);
  EXPECT_EQ(dc.getWidth(), 0);
  EXPECT_EQ(dc.getHeight(), 0);

  CLinearBitmap source;
  source.resize(3, 2);
  fillPattern(source, 5);
  dc.copyFrom(source);
  EXPECT_EQ(dc.getWidth(), 3);
  EXPECT_EQ(bytesOf(dc), bytesOf(source));
  // Releases the buffer first, so the area copy has to create it again.
  dc.deinitBitmapDC();
  EXPECT_EQ(dc.getPixels(), nullptr);
  dc.copyFromArea(source, CRectangleInt{0, 0, 3, 2});
  EXPECT_EQ(bytesOf(dc), bytesOf(source));

  // Blits at every position around a 5 x 4 frame: converted bytes inside, nothing outside. The
  // frame is its own heap block of exactly its size, so a write past it shows under ASan.
  for (auto order : {CLinearBitmapDC::kRGBX, CLinearBitmapDC::kBGRX}) {
    // The source is 3 x 2, so the ranges start and end with positions wholly outside the frame,
    // including a gap of one pixel.
    for (int y = -3; y <= 5; ++y) {
      for (int x = -4; x <= 6; ++x) {
        std::vector<unsigned char> frameBytes(5 * 4 * 4, 0xEE);
        CLinearBitmapDC::CFrame frame{frameBytes.data(), 5, 4, 20, order};
        dc.blit(frame, x, y);
        for (int fy = 0; fy < 4; ++fy) {
          for (int fx = 0; fx < 5; ++fx) {
            unsigned char const* f = frameBytes.data() + fy * 20 + fx * 4;
            // Maps a frame pixel back to the source. With x = -2, column 0 shows source column 2
            // and column 1 is already outside.
            int const sx = fx - x, sy = fy - y;
            if (sx < 0 || sy < 0 || sx >= 3 || sy >= 2) {
              ASSERT_EQ(f[0], 0xEE);
              ASSERT_EQ(f[3], 0xEE);
              continue;
            }
            unsigned char const* s = px(source, sx, sy);
            if (order == CLinearBitmapDC::kBGRX) {
              ASSERT_EQ(f[0], s[2]);
              ASSERT_EQ(f[2], s[0]);
            } else {
              ASSERT_EQ(f[0], s[0]);
              ASSERT_EQ(f[2], s[2]);
            }
            ASSERT_EQ(f[1], s[1]);
          }
        }
      }
    }
  }
}

} // namespace
