#include "Core/CPrintfFormat.h"

#include <cstdio>

#include "Core/CErrorCode.h"

namespace qel {

namespace {

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Reads a run of digits as a bounded number; false when it is above the limit.
bool readField(CString const& text, int& i, int limit) {
  int value = 0;
  while (i < text.getLength() && isDigit(text[i])) {
    value = value * 10 + int(text[i] - '0');
    if (value > limit)
      return false;
    ++i;
  }
  return true;
}

} // namespace

bool CPrintfFormat::isSingleFloatFormat(CString const& format) {
  int conversions = 0;
  int const n = format.getLength();
  for (int i = 0; i < n; ++i) {
    if (format[i] != '%')
      continue;
    ++i;
    if (i >= n)
      return false;
    if (format[i] == '%')
      continue;
    while (i < n && (format[i] == '-' || format[i] == '+' || format[i] == ' ' || format[i] == '#' || format[i] == '0'))
      ++i;
    if (!readField(format, i, kMaxFieldDigits))
      return false;
    if (i < n && format[i] == '.') {
      ++i;
      if (!readField(format, i, kMaxFieldDigits))
        return false;
    }
    if (i >= n)
      return false;
    switch (format[i]) {
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      ++conversions;
      break;
    default: // other conversions, "*", "$", length modifiers
      return false;
    }
  }
  return conversions == 1;
}

long CPrintfFormat::checkSingleFloatFormat(CString const& format, CString const& attrName, CString const& context) {
  if (isSingleFloatFormat(format))
    return 0;
  return QEL_ERROR(0, context,
                   "@qelstr_CPrintfFormat_check_InvalidFormat Attribute '%1' must hold exactly one floating-point "
                   "conversion and no other: '%2'",
                   attrName, format);
}

CString CPrintfFormat::printDouble(CString const& format, double value) {
  CString out;
  if (!isSingleFloatFormat(format))
    return out;
  CBuffer<unsigned char, 48, CQelMemAllocator> const utf8 = format.convertToUTF8();
  // Room past the cut, so that the byte after it tells whether the cut splits a character.
  char buffer[kMaxPrintedLength + 8];
  // The format was checked above: one floating conversion, which takes this one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int const written = std::snprintf(buffer, sizeof buffer, reinterpret_cast<char const*>(utf8.data()), value);
#pragma GCC diagnostic pop
  if (written < 0)
    return out;
  int length = written < kMaxPrintedLength ? written : kMaxPrintedLength;
  // A cut inside a multi-byte character drops the whole character.
  if (written > kMaxPrintedLength) {
    while (length > 0 && (static_cast<unsigned char>(buffer[length]) & 0xC0) == 0x80)
      --length;
  }
  buffer[length] = 0;
  out.assignUTF8(buffer);
  return out;
}

} // namespace qel
