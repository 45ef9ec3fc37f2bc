#pragma once
// A curve through control points sampled at evenly spaced x positions: the freeform drawing of a
// control surface turns a few points into a dense row of values with it. The curve is a uniform
// Catmull-Rom spline (or straight lines between the points), walked segment by segment with a
// weight table computed once by `init`; the stretches between consecutive samples are drawn into
// the output as straight lines, so no output position is solved for. Where the curve doubles back
// in x, the first stretch that reaches an output position decides its value; positions that no
// stretch reaches take the fill value.
//
// Plain data, no failure path. One thread at a time.

#include "Core/CArray.h"

namespace qel {

class CAudioSpline {
public:
  // Coefficients of t^3, t^2, t and 1 for each of the four control points.
  static double const CatmullRomBias[4][4];
  static double const LinearBias[4][4];

  // Rows 1 .. count of the weight table: the four basis weights at t = row / count. A count
  // below 1 counts as 1.
  void init(int count, double density, bool linear);
  // Samples the curve through the n points (xs, ys), x in 0..1, at outCount positions
  // j / (outCount - 1) and reduces them by averaging over `step` (at least 1) into
  // (outCount - 1) / step + 1 values. Without `init` the curve is the end points of the segments.
  void buildSpline(double const* xs, double const* ys, int n, double* out, int outCount, double fill, int step) const;

  int getCount() const { return count; }
  double getDensity() const { return density; }

private:
  int count = 0;
  double density = 0.0;
  CArray<double, 32> weights; // (count + 1) rows of 4; row 0 unused
};

} // namespace qel
