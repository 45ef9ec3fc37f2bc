#pragma once
// Small numeric helpers shared by the user interface's normalised values.

namespace qel {

// A normalised value limited to 0..1: below 0, -0 and NaN give 0, above 1 gives 1.
inline double clampUnit(double value) {
  if (!(value > 0.0))
    return 0.0;
  return value > 1.0 ? 1.0 : value;
}

} // namespace qel
