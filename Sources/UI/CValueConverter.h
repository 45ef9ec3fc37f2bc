#pragma once
// Stateless conversions between a normalised position (0 .. 1) and a real value over a range
// (linear or logarithmic, with a curve), and from a frequency to the name of the nearest note.
// Displays that map values through a value range (level meters, rulers, the control surface, the
// spectrum view) use these, so that every mapping in the editor is the same.
//
// No conversion yields a non-number: a logarithmic range that does not lie above 0 gives its
// minimum from a position and 0 from a value (so does a real value at or below 0 on such a range);
// an empty span (min = max) gives 0; a curve at or below 0, or not a number, counts as 1; a
// position or value that is not a number counts as 0. Results are not clamped.
//
// Any thread; no state.

#include "Core/CString.h"

namespace qel {

class CValueConverter {
public:
  // Position (automation value) to real value: the curve applies as position^(1 / curve).
  static double convertAutomationToReal(double value, double min, double max, bool isLog, double curve);
  // Real value to position: the inverse of the above.
  static double convertRealToAutomation(double real, double min, double max, bool isLog, double curve);
  // The note nearest a frequency in hertz (440 Hz is "A4"; octaves change at C) and the detune
  // from it in whole cents (-50 .. 50). A frequency at or below 0, or not finite, gives "" and 0.
  static void convertFreqToNote(double frequency, CString& note, int& cents);
};

} // namespace qel
