#pragma once
// printf formats that come from descriptions (a value list's scale labels, a meter's read-out, a
// ruler's labels). A format from data is never handed to the C library as it is: it must hold
// exactly one floating conversion (f, F, e, E, g, G, a or A) with optional flags, a width and a
// precision written as digits, and otherwise only text and "%%". Everything else is refused:
// "%n", "%s", any other conversion, "*" widths, positional arguments, length modifiers, a "%"
// at the end, and widths or precisions above kMaxFieldDigits, so that printing one double with a
// checked format never reads a missing argument and never writes more than its buffer.
//
// Pure functions; any thread.

#include "Core/CString.h"

namespace qel {

class CPrintfFormat {
public:
  // The longest text a label printed with a checked format becomes, in bytes of UTF-8.
  static constexpr int kMaxPrintedLength = 127;
  // The largest width or precision a checked format may ask for.
  static constexpr int kMaxFieldDigits = 127;

  // Whether the format holds exactly one floating conversion and nothing unsafe.
  static bool isSingleFloatFormat(CString const& format);
  // 0 when the format passes; otherwise an error naming the attribute the format came from.
  static long checkSingleFloatFormat(CString const& format, CString const& attrName, CString const& context);
  // The value printed with a format that passed the check, cut to kMaxPrintedLength bytes (at a
  // character boundary); the empty text for a format that does not pass.
  static CString printDouble(CString const& format, double value);
};

} // namespace qel
