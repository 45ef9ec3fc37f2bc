// Conversions between strings and numbers, UTF-8 and 8-bit text, and message placeholders.
// The number syntax is fixed: "." or "," is read as the decimal separator, "." is written,
// and nothing depends on the process locale.

#include <cmath>

#include "Core/CString.h"

namespace qel {

// Converts strings to numbers and back, moves text between UTF-8 and the narrow or wide form, and
// fills numbered placeholders. Parsing runs through two local templates that accept either
// character width and report validity, so the numeric getters only pick the width and fall back to
// the default. Formatting prints integers: a double is first scaled by a power of ten and rounded
// with saturation, then gets its point inserted between the digits. UTF-8 input is decoded one
// character at a time into a string that starts narrow and widens on demand; output goes into a
// growing byte buffer.
#define QEL_STRING_TEMPLATE template <class Alloc, int InlineBytes, class Derived>
#define QEL_STRING CStringBase<Alloc, InlineBytes, Derived>

namespace {

// Accepts an optional "-", then decimal digits, or hexadecimal ones after "0x", "0X", "#" or "$";
// a leading "+" or any space makes the text invalid. The value accumulates in 32 unsigned bits and
// wraps, so "0xFFFFFFFF" gives -1 and still counts as valid. Invalid text returns 0.
template <class Char>
int parseInt(Char const* text, bool* valid) {
  int i = 0;
  bool negative = false;
  if (uint32_t(text[i]) == '-') {
    negative = true;
    ++i;
  }
  uint32_t base = 10;
  uint32_t c0 = uint32_t(text[i]);
  // Looking one character ahead stays inside the text, because a "0" at i means the terminator
  // comes at i + 1 or later.
  if (c0 == '0' && (uint32_t(text[i + 1]) == 'x' || uint32_t(text[i + 1]) == 'X')) {
    base = 16;
    i += 2;
  } else if (c0 == '#' || c0 == '$') {
    base = 16;
    ++i;
  }
  // Rejects an empty text and a bare sign or prefix, such as "-" or "0x", before the loop starts.
  bool ok = text[i] != 0;
  uint32_t value = 0;
  for (; ok && text[i] != 0; ++i) {
    int d = hexDigitValue(uint32_t(text[i]));
    // The digit helper also knows letters, so the base test is what refuses "A" (10) in a decimal
    // number.
    if (d < 0 || uint32_t(d) >= base)
      ok = false;
    else
      value = value * base + uint32_t(d);
  }
  if (valid)
    *valid = ok;
  if (!ok)
    return 0;
  // Negating in unsigned arithmetic keeps "-2147483648" well defined, where negating an int would
  // overflow.
  if (negative)
    value = 0u - value;
  return int(value);
}

// A state machine over one pass: "1.5e3" collects integer part 1, fraction 5 with one digit, and
// exponent 3, giving (1 + 5 * 0.1) * 1000 = 1500. Since "," is also a decimal separator, "1,234"
// reads as 1.234 and a second separator is an error.
template <class Char>
double parseDouble(Char const* text, bool* valid) {
  enum State { Start, Integer, Fraction, Exponent, ExponentSign };
  State state = Start;
  // Digits seen in the current section; the separator and the exponent letter reset it, so each
  // section can be checked for being empty.
  int counter = 0;
  double integerPart = 0.0;
  double fractionPart = 0.0;
  int fractionDigits = 0;
  double exponent = 0.0;
  bool negative = false;
  bool exponentNegative = false;
  bool ok = true;
  for (int i = 0; ok && text[i] != 0; ++i) {
    uint32_t c = uint32_t(text[i]);
    if (c == '+' || c == '-') {
      if (state == Start) {
        negative = c == '-';
        // Moving on to Integer makes a second sign fail, while ".5" and "-.5" can still go on to
        // the fraction.
        state = Integer;
      } else if (state == Exponent && counter == 0) {
        exponentNegative = c == '-';
        state = ExponentSign;
      } else {
        ok = false;
      }
    } else if (c == '.' || c == ',') {
      if (state == Start || state == Integer) {
        state = Fraction;
        counter = 0;
      } else {
        ok = false;
      }
    } else if (c == 'E' || c == 'e') {
      if ((state == Integer || state == Fraction) && counter > 0) {
        state = Exponent;
        counter = 0;
      } else {
        ok = false;
      }
    } else if (c >= '0' && c <= '9') {
      double d = double(c - '0');
      if (state == Start || state == Integer) {
        integerPart = integerPart * 10.0 + d;
        state = Integer;
      } else if (state == Fraction) {
        fractionPart = fractionPart * 10.0 + d;
        ++fractionDigits;
      } else {
        exponent = exponent * 10.0 + d;
      }
      ++counter;
    } else {
      ok = false;
    }
  }
  // The section that ends the text needs a digit: "5.", "1e", "-" and the empty text are invalid,
  // but ".5" is valid.
  if (ok && counter == 0)
    ok = false;
  if (valid)
    *valid = ok;
  // Computed for invalid text too, so "12x" returns 12 with the flag false; callers must look at
  // the flag, as getDouble does.
  double value = (integerPart + fractionPart * std::pow(10.0, -double(fractionDigits))) *
                 std::pow(10.0, exponentNegative ? -exponent : exponent);
  return negative ? -value : value;
}

// Digits of a magnitude in the given base, least significant first, into a local buffer.
int magnitudeDigits(unsigned long long magnitude, int base, char* out) {
  // The do-while gives zero its one digit. The base must be 2 to 36, and the buffer needs up to 64
  // characters for base 2.
  int n = 0;
  do {
    unsigned digit = unsigned(magnitude % unsigned(base));
    out[n++] = char(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    magnitude /= unsigned(base);
  } while (magnitude != 0);
  return n;
}

// Indexed directly by the number of decimals, so an index must stay within 0 to 20; ftos clamps
// before it reads here.
constexpr double kPowersOfTen[21] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10,
                                     1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};


} // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

QEL_STRING_TEMPLATE
template <class Char>
int QEL_STRING::stoiInner(Char const* text, bool* valid) {
  return parseInt(text, valid);
}

// The parsers are local to this translation unit, so other code links to the explicit
// instantiations at the end, for unsigned char and wchar_t.
QEL_STRING_TEMPLATE
template <class Char>
double QEL_STRING::stofInner(Char const* text, bool* valid) {
  return parseDouble(text, valid);
}

// The parser gets a local flag because the caller's pointer may be null, while the choice of the
// default needs the answer either way.
QEL_STRING_TEMPLATE
int QEL_STRING::getInt(int defaultValue, bool* valid) const {
  bool ok;
  int value = isWide() ? stoiInner(getDataWide(), &ok) : stoiInner(getBytes(), &ok);
  if (valid)
    *valid = ok;
  return ok ? value : defaultValue;
}

QEL_STRING_TEMPLATE
double QEL_STRING::getDouble(double defaultValue, bool* valid) const {
  bool ok;
  double value = isWide() ? stofInner(getDataWide(), &ok) : stofInner(getBytes(), &ok);
  if (valid)
    *valid = ok;
  return ok ? value : defaultValue;
}

QEL_STRING_TEMPLATE
bool QEL_STRING::getBool(bool defaultValue, bool* valid) const {
  // The order matters: the first two texts mean false, the last two true, and the index alone
  // decides the result.
  static char const* const kTexts[4] = {"0", "false", "1", "true"};
  for (int i = 0; i < 4; ++i) {
    if (compare(kTexts[i]) == 0) {
      if (valid)
        *valid = true;
      return i >= 2;
    }
  }
  if (valid)
    *valid = false;
  return defaultValue;
}

// ---------------------------------------------------------------------------------------------
// Formatting

QEL_STRING_TEMPLATE
template <class Int>
Derived QEL_STRING::itos(Int value, int minChars, int base) {
  // Large enough for the longest case, 64 binary digits and a sign.
  char digits[72];
  bool negative = value < 0;
  // Subtracting from zero in unsigned arithmetic gives the right magnitude even for the smallest
  // long long, which has no positive counterpart.
  unsigned long long magnitude =
      negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value)) : static_cast<unsigned long long>(value);
  int n = magnitudeDigits(magnitude, base, digits);
  // The minimum width includes the sign: -5 with minChars 4 pads to three digits and becomes
  // "-005". The limit keeps zero padding within 64 characters, sign included.
  int width = negative ? minChars - 1 : minChars;
  int limit = negative ? 63 : 64;
  if (width > limit)
    width = limit;
  while (n < width)
    digits[n++] = '0';
  if (negative)
    digits[n++] = '-';
  Derived result;
  result.setLengthInitASCII(n);
  unsigned char* out = result.bytes();
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<unsigned char>(digits[n - 1 - i]);
  out[n] = 0;
  return result;
}

// Places a point in the digits of an already scaled integer: 1234 with 2 decimals gives "12.34",
// and -5 gives "-0.05". With 0 decimals the text would end in the point, which is why ftos handles
// that case itself. The decimals must be 0 to 125 for the local text buffer to hold the result.
QEL_STRING_TEMPLATE
Derived QEL_STRING::convertIntToStringDec(long long scaled, int decimals) {
  char digits[96];
  bool negative = scaled < 0;
  unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(scaled) : static_cast<unsigned long long>(scaled);
  int n = magnitudeDigits(magnitude, 10, digits); // least significant first
  // Fraction digits, padded with zeros to the number of decimals, then the point, then the rest.
  char text[128];
  int length = 0;
  if (negative)
    text[length++] = '-';
  if (n <= decimals) {
    text[length++] = '0';
  } else {
    for (int i = n - 1; i >= decimals; --i)
      text[length++] = digits[i];
  }
  text[length++] = '.';
  for (int i = decimals - 1; i >= 0; --i)
    text[length++] = i < n ? digits[i] : '0';
  Derived result;
  result.setLengthInitASCII(length);
  std::memcpy(result.bytes(), text, size_t(length));
  result.bytes()[length] = 0;
  return result;
}

// Rounds in scaled form: 1.25 with 1 decimal becomes 12.5, then 13, then "1.3". A small negative
// that rounds to zero loses its sign, so -0.04 gives "0.0". NaN prints as zero, and a scaled value
// beyond 64 bits saturates.
QEL_STRING_TEMPLATE
Derived QEL_STRING::ftos(double value, int decimals) {
  if (decimals <= 0)
    return itos<long long>(roundHalfAway(value), 0, 10);
  if (decimals > 20)
    decimals = 20;
  return convertIntToStringDec(roundHalfAway(value * kPowersOfTen[decimals]), decimals);
}

// ---------------------------------------------------------------------------------------------
// UTF-8

namespace {

// The length of the sequence that the byte b starts: 1 to 4, or 0 for a byte that starts none
// (it is skipped).
int sequenceLength(uint32_t b) {
  if (b < 128)
    return 1;
  if (b >= 192 && b <= 223)
    return 2;
  if (b >= 224 && b <= 239)
    return 3;
  if (b >= 240 && b <= 247)
    return 4;
  return 0;
}

// The code point of a sequence of that length; the following bytes count by their low six bits.
uint32_t decodeSequence(unsigned char const* p, int length) {
  // For example, the bytes 226, 130, 172 give 2 * 4096 + 2 * 64 + 44 = 8364.
  uint32_t b = p[0];
  switch (length) {
  case 1:
    return b;
  case 2:
    return (b & 31) * 64 + (p[1] & 63u);
  case 3:
    return (b & 15) * 4096 + (p[1] & 63u) * 64 + (p[2] & 63u);
  default:
    return (b & 7) * 262144 + (p[1] & 63u) * 4096 + (p[2] & 63u) * 64 + (p[3] & 63u);
  }
}

} // namespace

uint32_t readCharUTF8(unsigned char const*& position, int& remaining) {
  for (;;) {
    if (remaining <= 0 || position[0] == 0)
      return 0;
    int length = sequenceLength(position[0]);
    if (length == 0) {
      ++position;
      --remaining;
      continue;
    }
    // The position stays on the lead byte, so a caller reading in chunks can keep the rest and
    // retry once more bytes have arrived.
    if (length > remaining)
      return 0;
    uint32_t cp = decodeSequence(position, length);
    position += length;
    remaining -= length;
    return cp;
  }
}

uint32_t readCharUTF8(unsigned char const*& position) {
  for (;;) {
    if (position[0] == 0)
      return 0;
    int length = sequenceLength(position[0]);
    if (length == 0) {
      ++position;
      continue;
    }
    // A sequence cut short by the terminator ends the text; nothing after it is read.
    for (int i = 1; i < length; ++i) {
      if (position[i] == 0) {
        // Stops on the terminator itself, so a further call returns 0 again instead of running
        // past the end.
        position += i;
        return 0;
      }
    }
    uint32_t cp = decodeSequence(position, length);
    position += length;
    return cp;
  }
}

// Starts narrow and widens at the first code point above 255, so text up to 255 takes one byte per
// character. While the loop runs, m_length is the room made ready and `written` the real count.
// The input is read while this string's storage is rewritten, so it must lie outside that storage.
QEL_STRING_TEMPLATE
void QEL_STRING::assignUTF8(unsigned char const* text) {
  setLength(0, false);
  if (isWide())
    m_wide = 0;
  int written = 0;
  for (;;) {
    uint32_t cp = readCharUTF8(text);
    if (cp == 0)
      break;
    // Widening has to come before the store, which picks the element size by the current width.
    if (!isWide() && cp > 255)
      widen();
    // Growing by half keeps a long text linear: a fixed step would copy it once per step.
    if (written >= m_length)
      setLength(m_length + (m_length / 2 > 32 ? m_length / 2 : 32), true);
    if (isWide())
      wide()[written] = wchar_t(cp);
    else
      bytes()[written] = static_cast<unsigned char>(cp);
    ++written;
  }
  // Cuts off the room that was made ready but not filled.
  setLength(written, true);
}

// Stops at the first zero character, and skips surrogates and values above 1114111, which have no
// valid UTF-8 form. The path variant also turns backslashes (92) into slashes (47).
CBuffer<unsigned char, 48, CQelMemAllocator> CString::encodeUTF8(bool path) const {
  CBuffer<unsigned char, 48, CQelMemAllocator> out;
  int count = m_length;
  // Starts with one byte per character, which is enough for plain ASCII until the terminator is
  // added.
  out.allocinit(count);
  int used = 0;
  auto ensure = [&](int bytesNeeded) {
    if (used + bytesNeeded <= count)
      return;
    // The added 1 lets growth start from a count of 0 or 1, where half of the count is 0.
    while (used + bytesNeeded > count)
      count = count + count / 2 + 1;
    out.increaseCapacity(count);
  };
  for (int i = 0; i < m_length; ++i) {
    uint32_t c = charAt(i);
    if (c == 0)
      break;
    if (path && c == 92)
      c = 47;
    unsigned char* d;
    if (c < 128) {
      ensure(1);
      // The pointer is taken anew after each ensure, since growing may move the buffer.
      d = out.data() + used;
      d[0] = static_cast<unsigned char>(c);
      used += 1;
    } else if (c < 2048) {
      ensure(2);
      d = out.data() + used;
      d[0] = static_cast<unsigned char>(192 + c / 64);
      d[1] = static_cast<unsigned char>(128 + (c & 63));
      used += 2;
    } else if (c < 65536) {
      if (c >= 55296 && c <= 57343)
        continue;
      ensure(3);
      d = out.data() + used;
      d[0] = static_cast<unsigned char>(224 + c / 4096);
      d[1] = static_cast<unsigned char>(128 + ((c / 64) & 63));
      d[2] = static_cast<unsigned char>(128 + (c & 63));
      used += 3;
    } else if (c <= 1114111) {
      ensure(4);
      d = out.data() + used;
      d[0] = static_cast<unsigned char>(240 + c / 262144);
      d[1] = static_cast<unsigned char>(128 + ((c / 4096) & 63));
      d[2] = static_cast<unsigned char>(128 + ((c / 64) & 63));
      d[3] = static_cast<unsigned char>(128 + (c & 63));
      used += 4;
    }
  }
  ensure(1);
  out.data()[used] = 0;
  // The count includes the terminator, so the text itself is one byte shorter.
  out.Count = used + 1;
  return out;
}

CBuffer<unsigned char, 48, CQelMemAllocator> CString::convertToUTF8() const { return encodeUTF8(false); }

CBuffer<unsigned char, 48, CQelMemAllocator> CString::convertToUTF8Path() const { return encodeUTF8(true); }

// Keeps the low eight bits of each code point, so 8364 becomes 172; code points up to 255 survive
// unchanged. The loop includes index m_length to carry the terminator over.
QEL_STRING_TEMPLATE
Derived QEL_STRING::convertToASCII() const {
  Derived result(*this);
  if (result.isWide()) {
    wchar_t const* from = result.getDataWide();
    unsigned char* to = result.bytes();
    // Front to back inside one buffer: each byte lands at or before the code point it comes from.
    for (int i = 0; i <= result.m_length; ++i)
      to[i] = static_cast<unsigned char>(uint32_t(from[i]) & 255u);
    result.m_wide = 0;
  }
  return result;
}

// Replaces "%1" to "%9" by the arguments and "%%" by "%": "%2 of %1%%" with "8" and "3" gives "3
// of 8%". Inserted text is not scanned again, so a "%" inside an argument stays as it is. Only one
// digit is read, so "%10" is the first argument followed by "0".
CString CString::substArgs(CArray<CString const*, 32> const& args) const {
  CString result;
  int const argCount = args.getCount();
  for (int i = 0; i < m_length; ++i) {
    uint32_t c = charAt(i);
    if (c != '%') {
      result += int(c);
      continue;
    }
    // A lone "%" at the end is dropped.
    if (i + 1 >= m_length)
      break;
    uint32_t next = charAt(++i);
    if (next == '%') {
      result += '%';
    } else if (next >= '1' && next <= '9' && int(next - '1') < argCount) {
      result.append(*args[int(next - '1')]);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------

template int CStringBase<CQelMemAllocator, 27, CString>::stoiInner<unsigned char>(unsigned char const*, bool*);
template int CStringBase<CQelMemAllocator, 27, CString>::stoiInner<wchar_t>(wchar_t const*, bool*);
template double CStringBase<CQelMemAllocator, 27, CString>::stofInner<unsigned char>(unsigned char const*, bool*);
template double CStringBase<CQelMemAllocator, 27, CString>::stofInner<wchar_t>(wchar_t const*, bool*);
// Only these three integer types are instantiated; a call from elsewhere with another type would
// not link.
template CString CStringBase<CQelMemAllocator, 27, CString>::itos<int>(int, int, int);
template CString CStringBase<CQelMemAllocator, 27, CString>::itos<long long>(long long, int, int);
template CString CStringBase<CQelMemAllocator, 27, CString>::itos<long>(long, int, int);

CString dec(long long value) { return CString::itos<long long>(value, 0, 10); }

long long roundHalfAway(double value) {
  // NaN must go first: it fails both range comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value))
    return 0;
  double const r = std::round(value);
  // The limit is 2 to the power 63, the first double too large for the type, hence ">=".
  // Infinities are caught here and below as well.
  if (r >= 9.2233720368547758e18)
    return 9223372036854775807LL;
  if (r <= -9.2233720368547758e18)
    return -9223372036854775807LL - 1;
  return static_cast<long long>(r);
}

// Narrows in two steps, so NaN and huge values are already settled before the 32-bit clamp; 3e9
// gives 2147483647.
int32_t roundHalfAwayToInt32(double value) {
  long long const r = roundHalfAway(value);
  if (r > 2147483647LL)
    return 2147483647;
  if (r < -2147483648LL)
    return -2147483647 - 1;
  return int32_t(r);
}
// The header declares the class template extern, which suppresses implicit instantiation, so a
// non-inline member defined here needs its own line in this list.
template int CStringBase<CQelMemAllocator, 27, CString>::getInt(int, bool*) const;
template double CStringBase<CQelMemAllocator, 27, CString>::getDouble(double, bool*) const;
template bool CStringBase<CQelMemAllocator, 27, CString>::getBool(bool, bool*) const;
template CString CStringBase<CQelMemAllocator, 27, CString>::convertIntToStringDec(long long, int);
template CString CStringBase<CQelMemAllocator, 27, CString>::ftos(double, int);
template void CStringBase<CQelMemAllocator, 27, CString>::assignUTF8(unsigned char const*);
template CString CStringBase<CQelMemAllocator, 27, CString>::convertToASCII() const;

} // namespace qel
