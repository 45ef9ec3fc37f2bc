#pragma once
// One element value of a parameter as the editor exchanges it: up to four components. Built from
// one double it holds that double in component 0 and zeros elsewhere, and reads as component 0, so
// the common one-component case reads and writes like a plain double.

namespace qel {

struct CSubDouble {
  static constexpr int kComponents = 4;

  CSubDouble() = default;
  CSubDouble(double value) : v{value, 0.0, 0.0, 0.0} {} // NOLINT: a plain double is a one-component value

  operator double&() { return v[0]; }
  operator double() const { return v[0]; }
  double& operator[](int i) { return v[i]; }
  double operator[](int i) const { return v[i]; }

  double v[kComponents] = {0.0, 0.0, 0.0, 0.0};
};

} // namespace qel
