// The brush set of the anti-aliased lines. For each width and scale a brush holds a stamp for each
// of the 16 x 16 sub-pixel positions of a line's point: the coverage of a disc of diameter
// width x scale centred where the line drawer puts the point, offset + (fx, fy) / 16 from the
// stamp's corner, with offset = width x scale / 2 + 0.5 and n = ceil(width x scale) + 2 pixels a
// side, so the disc lies inside the stamp at every position.

#include <cmath>
#include <cstring>

#include "Core/CApplication.h"
#include "GfxCommon.h"
#include "ImageSets.h"

namespace qelgfx {

double const kBrushWidths[6] = {0.0, 1.5, 2.0, 2.25, 2.5, 3.5};

namespace {

// Column samples a pixel: each sample is the exact vertical chord of the disc, so a pixel's
// coverage is integrated from 1024 strips (far finer than the 16 x 16 samples that a rounded byte
// needs).
constexpr int kStrips = 1024;

// One n x n stamp: 255 x the part of each pixel that the disc of radius r at (cx, cy) covers.
void drawStamp(int n, double cx, double cy, double r, unsigned char* stamp) {
  std::vector<double> area(size_t(n) * size_t(n), 0.0);
  for (int s = 0; s < n * kStrips; ++s) {
    double const x = (s + 0.5) / kStrips;
    double const dx = x - cx;
    if (dx * dx >= r * r)
      continue;
    double const h = std::sqrt(r * r - dx * dx);
    double const lo = cy - h, hi = cy + h;
    int const column = s / kStrips;
    for (int row = int(std::floor(lo)); row <= int(std::floor(hi)) && row < n; ++row) {
      if (row < 0)
        continue;
      double const part = std::fmin(hi, row + 1.0) - std::fmax(lo, double(row));
      if (part > 0)
        area[size_t(row) * size_t(n) + size_t(column)] += part / kStrips;
    }
  }
  for (size_t i = 0; i < area.size(); ++i)
    stamp[i] = uint8_t(roundToInt(std::fmin(1.0, area[i]) * 255.0));
}

} // namespace

void makeBrushSet(qel::CBrushSet& set) {
  set.clear();
  int const positions = 1 << kBrushSubPixelBits;
  for (double width : kBrushWidths) {
    auto* brush = new qel::CBrush;
    brush->width = width;
    brush->subPixelBits = kBrushSubPixelBits;
    for (double scale : kScales) {
      double const diameter = width * scale;
      int const n = int(std::ceil(diameter)) + 2;
      double const offset = diameter / 2.0 + 0.5;
      qel::CBrush::CScaledData& data = brush->scaleMap[scale];
      data.stampSize = n;
      data.stampOffset = offset;
      int const stampBytes = n * n;
      unsigned char* bytes = data.coverage.allocinit(positions * positions * stampBytes);
      std::memset(bytes, 0, size_t(positions * positions * stampBytes));
      if (diameter <= 0.0)
        continue;
      for (int fy = 0; fy < positions; ++fy)
        for (int fx = 0; fx < positions; ++fx)
          drawStamp(n, offset + double(fx) / positions, offset + double(fy) / positions, diameter / 2.0,
                    bytes + (fy * positions + fx) * stampBytes);
    }
    set.addBrush(brush);
  }
}

bool brushesForScale(double scale, qel::CBrushSet& brushes) {
  static qel::CByteBuffer const stored = [] {
    qel::CBrushSet set;
    makeBrushSet(set);
    qel::CByteBuffer bytes;
    if (long err = set.storeSet(bytes))
      errorText(err);
    return bytes;
  }();
  double const previous = qel::LocalSettings.uiScale;
  qel::LocalSettings.uiScale = scale;
  long const err = brushes.loadSet(stored);
  qel::LocalSettings.uiScale = previous;
  if (err) {
    errorText(err);
    return false;
  }
  return true;
}

} // namespace qelgfx
