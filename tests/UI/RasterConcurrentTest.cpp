/*
 * Draws four sectors of one 64 x 64 picture alone, then repeatedly on four threads, and compares
 * the bytes. Each thread writes only to its own bitmap, while the layer, brush, colour and curve
 * are shared, so a difference points to drawing code that changes shared data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CImage.h"
#include "RasterTestSupport.h"
#include "UI/CLinearBitmapDC.h"

using qel::CLinearBitmapDC;
using qel::CRectangleInt;
using namespace qeltest;

namespace {

// One sector's frame: a fill, a picture and a brush curve, all drawn from data shared read-only.
void drawSector(CLinearBitmapDC& sector, int sx, int sy, qel::CImageLayer const& layer, qel::CBrush const& brush,
                qel::CColor const& color, std::vector<qel::CPoint> const& curve) {
  sector.resize(32, 32);
  // Wipes the previous round, since the same bitmaps are drawn into again and blending would
  // otherwise build up.
  fillBytes(sector, 10, 20, 30, 0);
  CRectangleInt const all{0, 0, 32, 32};
  sector.drawFilledRect(all, color, 40, 1.0);
  // Window positions become sector positions by subtracting the origin: in the sector at (32, 0)
  // the picture starts at (-22, 6).
  sector.drawImageLayer(layer, 10 - sx, 6 - sy, all, color, 0.8, false);
  sector.drawPolyLine(curve.data(), int(curve.size()), -sx, -sy, brush, all, color, 230, 0.9);
}

// Render threads draw their own sectors at once from shared colours, layers and brushes; every
// sector equals the same sector drawn alone.
TEST(RasterConcurrent, SectorsDrawnAtOnceEqualOneByOne) {
  std::vector<unsigned char> raw(40 * 40 * 4);
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = uint8_t(i % 4 == 3 ? (i / 7) % 256 : i * 13);
  qel::CImageLayer layer;
  layer.compile(0, raw.data(), 40, 40, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  qel::CBrush brush;
  brush.width = 2.0;
  brush.subPixelBits = 2;
  brush.stampSize = 4;
  brush.stampOffset = 1.5;
  unsigned char* coverage = brush.coverage.allocinit(16 * 16);
  // 41 is odd, so the 256 products modulo 256 are all different and every coverage value occurs
  // once.
  for (int i = 0; i < 256; ++i)
    coverage[i] = uint8_t(i * 41);
  qel::CColor color;
  color.assign(200, 120, 40, 0.5, 0.9, 0.0);
  std::vector<qel::CPoint> curve;
  for (int i = 0; i < 80; ++i)
    curve.push_back({i * 1.1, 32 + 28 * std::sin(i * 0.15)});

  int const sectors = 4;
  std::vector<CLinearBitmapDC> alone(sectors), together(sectors);
  for (int s = 0; s < sectors; ++s)
    drawSector(alone[size_t(s)], 32 * (s % 2), 32 * (s / 2), layer, brush, color, curve);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    // s is captured by value because the loop changes it while the threads run.
    for (int s = 0; s < sectors; ++s)
      threads.emplace_back([&, s] { drawSector(together[size_t(s)], 32 * (s % 2), 32 * (s / 2), layer, brush, color, curve); });
    for (auto& t : threads)
      t.join();
    for (int s = 0; s < sectors; ++s)
      ASSERT_EQ(bytesOf(together[size_t(s)]), bytesOf(alone[size_t(s)])) << s;
  }
}

} // namespace
