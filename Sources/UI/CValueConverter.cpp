/*
 * Maps between positions and real values over linear or logarithmic ranges, and names the note
 * nearest a frequency. Inputs that would lead to a division by zero or a logarithm outside its
 * domain are caught before the arithmetic.
 */
#include "UI/CValueConverter.h"

#include <cfloat>
#include <cmath>

namespace qel {

namespace {

double usableCurve(double curve) { return curve > 0.0 && std::isfinite(curve) ? curve : 1.0; }

double numberOrZero(double value) { return std::isnan(value) ? 0.0 : value; }

} // namespace

double CValueConverter::convertAutomationToReal(double value, double min, double max, bool isLog, double curve) {
  if (isLog && !(min > 0.0 && max > 0.0))
    return min;
  value = numberOrZero(value);
  curve = usableCurve(curve);
  // With curve 2 on a linear range 0 to 100, position 0.25 becomes 0.5 and yields 50; the way back
  // squares 0.5 to 0.25. A negative base gives 0, since a fractional power of it is not a number.
  if (std::fabs(curve - 1.0) > DBL_EPSILON)
    value = value >= 0.0 ? std::pow(value, 1.0 / curve) : 0.0;
  if (isLog)
    return std::exp(std::log(min) + std::log(max / min) * value);
  return min + (max - min) * value;
}

double CValueConverter::convertRealToAutomation(double real, double min, double max, bool isLog, double curve) {
  real = numberOrZero(real);
  double n = 0.0;
  if (!isLog) {
    if (std::fabs(max - min) > DBL_EPSILON)
      n = (real - min) / (max - min);
  } else if (min > 0.0 && max > 0.0 && real > 0.0) {
    double const span = std::log(max / min);
    if (std::fabs(span) > DBL_EPSILON)
      n = std::log(real / min) / span;
  }
  curve = usableCurve(curve);
  if (std::fabs(curve - 1.0) > DBL_EPSILON)
    return n >= 0.0 ? std::pow(n, curve) : 0.0;
  return n;
}

void CValueConverter::convertFreqToNote(double frequency, CString& note, int& cents) {
  note.clear();
  cents = 0;
  if (!(frequency > 0.0) || !std::isfinite(frequency))
    return;
  static char const letters[] = "AABCCDDEFFGG";
  static char const accidentals[] = " #  # #  # #";
  double const s = std::log(frequency / 440.0) * (12.0 / std::log(2.0));
  long long const n = roundHalfAway(s);
  // n counts semitones from A4, and C++ division truncates toward zero, so negative n needs its
  // own formulas. n = 3 gives index 3 and octave 5, "C5"; n = -1 gives index 11 and octave 4,
  // "G#4"; n = -10 gives index 2 and octave 3, "B3".
  int const index = n >= 0 ? int(n % 12) : int((n + 1) % 12) + 11;
  long long const octave = n >= 0 ? (n + 9) / 12 + 4 : (n - 2) / 12 + 4;
  note += int(letters[index]);
  if (accidentals[index] != ' ')
    note += int(accidentals[index]);
  note += CString::itos<long long>(octave);
  cents = int(roundHalfAway((s - double(n)) * 100.0));
}

} // namespace qel
