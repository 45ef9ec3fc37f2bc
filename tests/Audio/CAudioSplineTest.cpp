// The spline sampler of freeform drawing against plain forms: constants, straight lines, the
// uniform Catmull-Rom curve evaluated directly, the fill of positions no stretch reaches, and the
// averaging by `step`.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/CAudioSpline.h"

using qel::CAudioSpline;

namespace {

std::vector<double> sample(std::vector<double> const& xs, std::vector<double> const& ys, int outCount, bool linear,
                           int step = 1, double fill = 0.0, int count = -1) {
  CAudioSpline spline;
  spline.init(count < 0 ? outCount : count, 0.5, linear);
  std::vector<double> out(size_t(outCount), -7.0);
  spline.buildSpline(xs.data(), ys.data(), int(xs.size()), out.data(), outCount, fill, step);
  out.resize(size_t((outCount - 1) / step + 1));
  return out;
}

// The uniform Catmull-Rom curve through four points at t, as the textbook writes it.
double catmullRom(double p0, double p1, double p2, double p3, double t) {
  return 0.5 * ((2.0 * p1) + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
}

} // namespace

TEST(AudioSpline, WeightRowsAreTheBasisAndTheLastRowIsTheSegmentEnd) {
  CAudioSpline spline;
  spline.init(8, 0.5, false);
  // The basis reproduces the textbook curve through four values.
  double const ys[4] = {0.1, 0.7, 0.2, 0.9};
  for (int r = 1; r <= 8; ++r) {
    double const t = r / 8.0;
    double w[4];
    for (int j = 0; j < 4; ++j)
      w[j] = ((CAudioSpline::CatmullRomBias[0][j] * t + CAudioSpline::CatmullRomBias[1][j]) * t +
              CAudioSpline::CatmullRomBias[2][j]) * t + CAudioSpline::CatmullRomBias[3][j];
    double const y = w[0] * ys[0] + w[1] * ys[1] + w[2] * ys[2] + w[3] * ys[3];
    EXPECT_NEAR(y, catmullRom(ys[0], ys[1], ys[2], ys[3], t), 1e-12) << r;
  }
  // Row `count` is the segment's end point.
  double const xs[2] = {0.0, 1.0}, ends[2] = {0.3, 0.6};
  double out[3] = {};
  spline.buildSpline(xs, ends, 2, out, 3, 0.0, 1);
  EXPECT_NEAR(out[2], 0.6, 1e-15);
}

TEST(AudioSpline, EdgeCases) {
  // No points: zeros; one point: its y everywhere.
  EXPECT_EQ(sample({}, {}, 5, false), std::vector<double>(5, 0.0));
  EXPECT_EQ(sample({0.3}, {0.8}, 5, false), std::vector<double>(5, 0.8));
  EXPECT_EQ(sample({0.3}, {0.8}, 9, false, 4), std::vector<double>(3, 0.8));

  // Two points on y = x: the ends are exact and the inside is the line to within the half index
  // step by which a sample that rounds onto an output position places its value there.
  std::vector<double> const line = sample({0.0, 1.0}, {0.0, 1.0}, 60, false);
  ASSERT_EQ(line.size(), 60u);
  EXPECT_EQ(line[0], 0.0);
  EXPECT_EQ(line[59], 1.0);
  for (int i = 0; i < 60; ++i)
    EXPECT_NEAR(line[size_t(i)], i / 59.0, 0.5 / 59.0) << i;

  // Linear weights between 0.25 and 0.75 only: outside that, the fill.
  std::vector<double> const part = sample({0.25, 0.5, 0.75}, {0.4, 0.8, 0.4}, 101, true, 1, -1.0);
  for (int i = 0; i < 101; ++i) {
    double const x = i / 100.0;
    if (i < 25 || i > 75)
      EXPECT_EQ(part[size_t(i)], -1.0) << i;
    else
      EXPECT_NEAR(part[size_t(i)], x <= 0.5 ? 0.4 + (x - 0.25) * 1.6 : 0.8 - (x - 0.5) * 1.6, 1e-9) << i;
  }
}

TEST(AudioSpline, CatmullRomThroughTheControlPointsAndCloseToTheCurveBetween) {
  std::vector<double> const xs = {0.0, 0.25, 0.5, 0.75, 1.0};
  std::vector<double> const ys = {0.2, 0.9, 0.1, 0.6, 0.5};
  int const n = 401;
  std::vector<double> const out = sample(xs, ys, n, false);
  // A sample that rounds onto an output position puts its own value there: up to half an index
  // step times the slope (about 3) away from the curve.
  for (size_t k = 0; k < xs.size(); ++k)
    EXPECT_NEAR(out[size_t(std::lround(xs[k] * (n - 1)))], ys[k], 5e-3) << k;
  // Equally spaced x: along each segment x is linear in t, so the curve is the textbook one.
  for (int seg = 0; seg < 4; ++seg)
    for (int m = 1; m < 100; ++m) {
      double const t = m / 100.0;
      int const i0 = std::max(seg - 1, 0), i3 = std::min(seg + 2, 4);
      // The repeated end points bend x near the ends; compare only the middle segments.
      if (seg == 0 || seg == 3)
        continue;
      double const expected = catmullRom(ys[size_t(i0)], ys[size_t(seg)], ys[size_t(seg + 1)], ys[size_t(i3)], t);
      EXPECT_NEAR(out[size_t(seg * 100 + m)], expected, 6e-3) << seg << " " << m;
    }
}

TEST(AudioSpline, StepAveragesIntoFewerValues) {
  std::vector<double> const dense = sample({0.0, 1.0}, {0.0, 1.0}, 9, true);
  std::vector<double> const reduced = sample({0.0, 1.0}, {0.0, 1.0}, 9, true, 4);
  ASSERT_EQ(reduced.size(), 3u);
  // h = 2: the first value weights the first entry twice more, the last the last entry.
  EXPECT_NEAR(reduced[0], (dense[0] * 2 + dense[0] + dense[1]) / 4, 1e-12);
  EXPECT_NEAR(reduced[1], (dense[2] + dense[3] + dense[4] + dense[5]) / 4, 1e-12);
  EXPECT_NEAR(reduced[2], (dense[8] * 2 + dense[7] + dense[8]) / 4, 1e-12);
}
