/*
 * Turns a few control points into a row of evenly spaced values. The weights of the four points
 * around a segment are tabulated once by init; buildSpline then walks the segments with that table
 * and draws lines between consecutive curve samples into the caller's buffer, which doubles as the
 * work area. Positions left unset get the fill value, and a final averaging pass shrinks the row
 * in place.
 */
#include "Audio/CAudioSpline.h"

#include <algorithm>
#include <cmath>

#include "Core/CString.h"

namespace qel {

namespace {

// An undrawn position is recognised by exceeding 1e29, so curve values have to stay at or below
// that.
constexpr double kUnset = 1e30;
constexpr double kUnsetLimit = 1e29;

bool isUnset(double v) { return v > kUnsetLimit; }

} // namespace

// Each column sums to its point's weight at t = 1, which is 0, 0, 1, 0 in both tables, so a
// segment's last sample is its end point.
double const CAudioSpline::CatmullRomBias[4][4] = {
    {-0.5, 1.5, -1.5, 0.5}, {1.0, -2.5, 2.0, -0.5}, {-0.5, 0.0, 0.5, 0.0}, {0.0, 1.0, 0.0, 0.0}};
double const CAudioSpline::LinearBias[4][4] = {
    {0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, {0.0, -1.0, 1.0, 0.0}, {0.0, 1.0, 0.0, 0.0}};

void CAudioSpline::init(int newCount, double newDensity, bool linear) {
  count = std::max(1, newCount);
  density = newDensity;
  weights.clear();
  weights.setItemCount((count + 1) * 4);
  double const(*bias)[4] = linear ? LinearBias : CatmullRomBias;
  for (int j = 0; j < 4; ++j)
    weights[j] = 0.0;
  for (int r = 1; r <= count; ++r) {
    double const t = double(r) / count;
    for (int j = 0; j < 4; ++j)
      weights[r * 4 + j] = ((bias[0][j] * t + bias[1][j]) * t + bias[2][j]) * t + bias[3][j];
  }
}

// The buffer needs outCount entries even when step leaves fewer results, because the full row is
// drawn there first.
void CAudioSpline::buildSpline(double const* xs, double const* ys, int n, double* out, int outCount, double fill,
                               int step) const {
  if (outCount < 1)
    return;
  step = std::max(1, step);
  int const produced = (outCount - 1) / step + 1;
  if (n <= 0 || n == 1) {
    double const value = n == 1 ? ys[0] : 0.0;
    for (int j = 0; j < produced; ++j)
      out[j] = value;
    return;
  }
  for (int j = 0; j < outCount; ++j)
    out[j] = kUnset;
  double const span = double(outCount - 1);

  // Draws the straight stretch from (px, py) to (x, y) into the unset output positions; the far
  // end is left to the next stretch.
  auto stretch = [&](double px, double py, double x, double y) {
    long long const a = roundHalfAway(px * span);
    long long const b = roundHalfAway(x * span);
    if (a == b) {
      if (a >= 0 && a < outCount && isUnset(out[a]))
        out[a] = y;
      return;
    }
    long long const lo = std::min(a, b), hi = std::max(a, b);
    if (lo >= outCount || hi <= 0)
      return;
    double const u0 = px * span, u1 = x * span;
    double const slope = (y - py) / (u1 - u0);
    // Position hi is excluded: with outCount 5, a stretch from x 0.25 to 0.75 draws positions 1
    // and 2 and leaves 3 open.
    long long const first = std::max(lo, 0LL), last = std::min(hi, (long long)outCount);
    for (long long i = first; i < last; ++i)
      if (isUnset(out[i]))
        out[i] = py + (double(i) - u0) * slope;
  };

  double px = xs[0], py = ys[0];
  bool const hasTable = count > 0 && weights.getCount() >= (count + 1) * 4;
  for (int k = 0; k <= n - 2; ++k) {
    // At the ends the missing neighbour is replaced by the end point itself: three points give
    // 0,0,1,2 and then 0,1,2,2.
    int const idx[4] = {std::max(k - 1, 0), k, k + 1, std::min(k + 2, n - 1)};
    double const dx = xs[idx[2]] - xs[idx[1]], dy = ys[idx[2]] - ys[idx[1]];
    long long const s = roundHalfAway(density * outCount * std::sqrt(dx * dx + dy * dy));
    auto sample = [&](int row) {
      double x = 0.0, y = 0.0;
      if (!hasTable) {
        x = xs[idx[2]];
        y = ys[idx[2]];
      } else {
        for (int j = 0; j < 4; ++j) {
          double const w = weights[row * 4 + j];
          x += w * xs[idx[j]];
          y += w * ys[idx[j]];
        }
      }
      stretch(px, py, x, y);
      px = x;
      py = y;
    };
    if (!hasTable || s < 2) {
      sample(count);
    } else if (s < count) {
      // Short segments skip table rows: count 10 and s 4 use rows 3, 5, 8 and 10.
      for (long long m = 1; m <= s; ++m)
        sample(int(roundHalfAway(double(count) / double(s) * double(m))));
    } else {
      for (int r = 1; r <= count; ++r)
        sample(r);
    }
  }
  // A curve that ends moving right leaves its last position open, so the final point is set here.
  long long const lastIndex = roundHalfAway(xs[n - 1] * span);
  if (lastIndex >= 0 && lastIndex < outCount && isUnset(out[lastIndex]))
    out[lastIndex] = ys[n - 1];
  for (int j = 0; j < outCount; ++j)
    if (isUnset(out[j]))
      out[j] = fill;
  if (step == 1)
    return;

  // The end values repeat the outermost position to make up a full step: for step 3 and outCount
  // 7, h is 2 and the averages cover 0,0,1, then 2,3,4, then 5,6,6.
  int const h = (step + 1) / 2;
  double const last = out[outCount - 1];
  double tail = 0.0;
  for (int i = std::max(0, outCount - h); i < outCount; ++i)
    tail += out[i];
  double head = 0.0;
  for (int i = 0; i < std::min(h, outCount); ++i)
    head += out[i];
  double const first = (out[0] * (step - h) + head) / step;
  // Averages in place: each value reads positions at or after the one it is written to.
  for (int j = 1; j <= produced - 2; ++j) {
    double sum = 0.0;
    for (int i = h + (j - 1) * step; i <= h + j * step - 1 && i < outCount; ++i)
      sum += out[i];
    out[j] = sum / step;
  }
  out[0] = first;
  if (produced >= 2)
    out[produced - 1] = (last * (step - h) + tail) / step;
}

} // namespace qel
