// Graphics data and the software raster: loading a 2 MB image set in place (as embedded data is
// read) and copied (as a file is read), a 128 x 128 fill, a 64 x 64 image layer at full and half
// opacity, and a 200-point brush poly-line into a 128 x 128 sector. Drawing counts pixels as items.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmapDC.h"

namespace {

// A picture of an anti-aliased ring with translucent edges, as 32-bit pixels.
std::vector<unsigned char> ringPixels(int size) {
  std::vector<unsigned char> raw(size_t(size * size * 4));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double const d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
      // The alpha is the distance to the nearer edge of the ring, clamped to 0..1, which gives
      // each edge a one-pixel ramp. For size 64 the radii are 16 and 28.8: d = 16.5 gives 0.5 and
      // is stored as 128, d = 22 gives 1 and d = 10 gives 0.
      double const a = std::fmax(0.0, std::fmin(1.0, std::fmin(d - size * 0.25, size * 0.45 - d)));
      unsigned char* p = raw.data() + (y * size + x) * 4;
      // The sine keeps this within 1..255, so the conversion to a byte cannot wrap.
      p[0] = uint8_t(128 + 127 * std::sin(x * 0.2));
      p[1] = p[0];
      p[2] = p[0];
      p[3] = uint8_t(std::lround(a * 255));
    }
  }
  return raw;
}

qel::CByteBuffer bigImageSet() {
  qel::CImageSet set;
  std::vector<unsigned char> raw = ringPixels(64);
  for (int i = 0; i < 300; ++i) {
    auto* image = new qel::CImage;
    // Three layers for each of 300 images, all compiled from the same pixels at different scales,
    // make 900 layers in the set.
    for (double scale : {0.8, 1.0, 1.25})
      image->addLayer()->compile(0, raw.data(), 64, 64, 32, 0, 0, 0, 0, 0.0, 2, scale);
    set.setImage(i, image);
  }
  qel::CByteBuffer bytes;
  if (long err = set.storeSet(bytes))
    qel::isError(err);
  return bytes;
}

void BM_ImageSetLoadInPlace(benchmark::State& state) {
  qel::CByteBuffer bytes = bigImageSet();
  for (auto _ : state) {
    // A new set per iteration makes every load start from empty; its destruction is inside the
    // timed loop as well. The bytes are declared outside the loop and so outlive each set that
    // reads them.
    qel::CImageSet set;
    qel::CMemoryReaderStatic reader(bytes.data(), bytes.capacity());
    if (long err = set.loadSetFromStream(&reader))
      qel::isError(err);
    benchmark::DoNotOptimize(set.getImageCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.capacity());
}
BENCHMARK(BM_ImageSetLoadInPlace);

void BM_ImageSetLoadCopied(benchmark::State& state) {
  qel::CByteBuffer bytes = bigImageSet();
  for (auto _ : state) {
    qel::CImageSet set;
    qel::CMemoryReader reader(bytes);
    if (long err = set.loadSetFromStream(&reader))
      qel::isError(err);
    benchmark::DoNotOptimize(set.getImageCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes.capacity());
}
BENCHMARK(BM_ImageSetLoadCopied);

qel::CColor benchColor() {
  qel::CColor color;
  color.assign(200, 120, 40, 0.5, 1.0, 0.0);
  return color;
}

void BM_FillRect128(benchmark::State& state) {
  qel::CLinearBitmapDC sector;
  sector.resize(128, 128);
  qel::CColor color = benchColor();
  // Benchmark arguments are integers, so the opacity is passed in percent: 50 becomes 0.5.
  double const opacity = state.range(0) / 100.0;
  // The sector is not cleared between iterations, so each fill draws over the result of the one
  // before.
  for (auto _ : state) {
    sector.drawFilledRect(qel::CRectangleInt{0, 0, 128, 128}, color, 200, opacity);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128);
}
BENCHMARK(BM_FillRect128)->Arg(100)->Arg(50);

void BM_ImageLayer64(benchmark::State& state) {
  qel::CLinearBitmapDC sector;
  sector.resize(128, 128);
  std::vector<unsigned char> raw = ringPixels(64);
  qel::CImageLayer layer;
  // Compiled once before the loop, so that only drawing is timed.
  layer.compile(0, raw.data(), 64, 64, 32, 0, 0, 0, 0, 0.0, 2, 0.0);
  qel::CColor color = benchColor();
  double const opacity = state.range(0) / 100.0;
  for (auto _ : state) {
    // The offset (128 - 64) / 2 = 32 centres the picture in the sector, away from the clip edges.
    sector.drawImageLayer(layer, 32, 32, qel::CRectangleInt{0, 0, 128, 128}, color, opacity, false);
    benchmark::ClobberMemory();
  }
  // Counts the full 64 x 64 square, including the transparent pixels inside and outside the ring.
  state.SetItemsProcessed(int64_t(state.iterations()) * 64 * 64);
}
BENCHMARK(BM_ImageLayer64)->Arg(100)->Arg(50);

void BM_BrushPolyLine200(benchmark::State& state) {
  qel::CBrush brush;
  brush.width = 2.0;
  brush.subPixelBits = 4;
  brush.stampSize = 4;
  brush.stampOffset = 1.5;
  // 4096 bytes agree with the fields above: 4 sub-pixel bits give 16 x 16 = 256 positions, and a 4
  // x 4 stamp has 16 pixels.
  unsigned char* coverage = brush.coverage.allocinit(256 * 16);
  // 37 is odd, so any 256 consecutive entries hold each byte value once: a repeatable mix of
  // empty, partial and full coverage.
  for (int i = 0; i < 256 * 16; ++i)
    coverage[i] = uint8_t((i * 37) & 255);
  std::vector<qel::CPoint> points;
  // x runs from -4 to 135.3, so the line enters and leaves through the sector's sides and clipping
  // is part of the work; y stays within 14..114.
  for (int i = 0; i < 200; ++i)
    points.push_back({i * 0.7 - 4.0, 64.0 + 50.0 * std::sin(i * 0.09)});
  qel::CLinearBitmapDC sector;
  sector.resize(128, 128);
  qel::CColor color = benchColor();
  for (auto _ : state) {
    sector.drawPolyLine(points.data(), 200, 0, 0, brush, qel::CRectangleInt{0, 0, 128, 128}, color, 230, 1.0);
    benchmark::ClobberMemory();
  }
  // Items are the sector's pixels, not the points or the pixels the line touches.
  state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128);
}
BENCHMARK(BM_BrushPolyLine200);

} // namespace
