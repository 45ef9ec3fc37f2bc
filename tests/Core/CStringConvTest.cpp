/*
 * Checks how CString converts text to and from integers, doubles, booleans and UTF-8, how it
 * narrows wide text, and how it fills numbered placeholders. Most tests walk a table of cases, and
 * the number tables run each text both narrow and widened through wideOf, because the two widths
 * must agree. UTF-8 is decoded first from raw bytes, then through assignUTF8, and a random round
 * trip joins encoder and decoder. Each test builds its own strings, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Core/CString.h"

using qel::CString;

namespace {

CString wideOf(char const* ascii) {
  CString s(ascii);
  s.forceWideCharNoCheck();
  return s;
}

// Copies the whole buffer, terminator included, so expected lists end in 0. The capacity serves as
// the byte count, so a buffer larger than the text needs fails the comparison too.
std::vector<unsigned char> utf8Of(CString const& s, bool path = false) {
  auto buffer = path ? s.convertToUTF8Path() : s.convertToUTF8();
  return std::vector<unsigned char>(buffer.data(), buffer.data() + buffer.capacity());
}

} // namespace

TEST(CStringParse, Integers) {
  struct Case {
    char const* text;
    bool valid;
    int value;
  };
  // Hexadecimal is marked by #, $ or 0x, while a leading zero stays decimal: 012 is 12. Values
  // wrap modulo 2^32 and still count as valid, so 4294967296 becomes 0 and 4294967295 becomes -1.
  // A plus sign, a blank or a prefix without digits makes the text invalid.
  Case const cases[] = {
      {"0", true, 0},         {"-0", true, 0},        {"42", true, 42},          {"-17", true, -17},
      {"#ff", true, 255},     {"$10", true, 16},      {"0X1f", true, 31},        {"0xAb", true, 171},
      {"012", true, 12},      {"4294967296", true, 0}, {"4294967295", true, -1},  {"0xFFFFFFFF", true, -1},
      {"-2147483648", true, INT_MIN},
      {"", false, 0},         {"-", false, 0},        {"0x", false, 0},          {"#", false, 0},
      {"$", false, 0},        {"1a", false, 0},       {"+1", false, 0},          {"1 ", false, 0},
      {" 1", false, 0},       {"1.5", false, 0},      {"#fg", false, 0},
  };
  for (auto const& c : cases) {
    // Starts as the opposite of the expected flag, so a parser that never writes it fails.
    bool valid = !c.valid;
    int v = CString::stoiInner(reinterpret_cast<unsigned char const*>(c.text), &valid);
    EXPECT_EQ(valid, c.valid) << c.text;
    // The inner parser returns 0 for invalid text; getInt returns the caller's fallback instead.
    // No row has the value -99, so the outcomes cannot be confused.
    EXPECT_EQ(v, c.valid ? c.value : 0) << c.text;
    EXPECT_EQ(CString(c.text).getInt(-99, &valid), c.valid ? c.value : -99) << c.text;
    EXPECT_EQ(wideOf(c.text).getInt(-99), c.valid ? c.value : -99) << c.text;
  }
  EXPECT_EQ(CString("7").getInt(0, nullptr), 7);
}

TEST(CStringParse, Doubles) {
  struct Case {
    char const* text;
    bool valid;
    double value; // also the partial value of an invalid text
  };
  // Digits must follow the separator: .5 is valid, 5. is not. Invalid text still yields what was
  // read before the error: 1.e5 gives 1 because reading stops before the exponent, 1e5e gives
  // 100000 because the first exponent was complete.
  Case const cases[] = {
      {"1.5", true, 1.5},   {"1,5", true, 1.5},   {".5", true, 0.5},    {"-.5e+2", true, -50.0},
      {"+3", true, 3.0},    {"2e3", true, 2000.0}, {"25E-1", true, 2.5}, {"0", true, 0.0},
      {"-0.25", true, -0.25},
      {"5.", false, 5.0},   {"1e", false, 1.0},   {"1.e5", false, 1.0}, {"1..2", false, 1.0},
      {" 1", false, 0.0},   {"", false, 0.0},     {"1.5x", false, 1.5}, {"--1", false, 0.0},
      {"1e5e", false, 1e5}, {"e5", false, 0.0},
  };
  for (auto const& c : cases) {
    bool valid = !c.valid;
    double v = CString::stofInner(reinterpret_cast<unsigned char const*>(c.text), &valid);
    EXPECT_EQ(valid, c.valid) << c.text;
    // The sign is ignored here; the next two checks compare it for valid texts, such as -50 for
    // -.5e+2.
    EXPECT_DOUBLE_EQ(std::fabs(v), std::fabs(c.value)) << c.text;
    EXPECT_DOUBLE_EQ(CString(c.text).getDouble(-7.0), c.valid ? c.value : -7.0) << c.text;
    EXPECT_DOUBLE_EQ(wideOf(c.text).getDouble(-7.0), c.valid ? c.value : -7.0) << c.text;
  }
}

TEST(CStringParse, Booleans) {
  struct Case {
    char const* text;
    bool valid;
    bool value;
  };
  Case const cases[] = {{"0", true, false},     {"false", true, false}, {"1", true, true},      {"true", true, true},
                        {"TRUE", false, false}, {" true", false, false}, {"yes", false, false}, {"", false, false}};
  for (auto const& c : cases) {
    // With both fallbacks tried, a parser that returns a fixed value for invalid text cannot pass
    // by chance.
    for (bool fallback : {false, true}) {
      bool valid = !c.valid;
      bool v = CString(c.text).getBool(fallback, &valid);
      EXPECT_EQ(valid, c.valid) << c.text;
      EXPECT_EQ(v, c.valid ? c.value : fallback) << c.text;
    }
  }
}

TEST(CStringFormat, Integers) {
  struct Case {
    long long value;
    int minChars;
    int base;
    char const* text;
  };
  // The minimum width counts the minus sign: -5 at width 3 gives -05, 5 gives 005. A negative
  // number in base 16 is a sign and a magnitude, not a two's complement pattern. The magnitude of
  // LLONG_MIN does not fit in a signed long long.
  Case const cases[] = {
      {0, 0, 10, "0"},      {-5, 3, 10, "-05"},  {5, 3, 10, "005"},   {255, 0, 16, "FF"},   {-255, 0, 16, "-FF"},
      {42, 1, 10, "42"},    {7, 0, 2, "111"},    {-1, 0, 10, "-1"},   {0, 2, 10, "00"},
      {LLONG_MIN, 0, 10, "-9223372036854775808"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(CString::itos<long long>(c.value, c.minChars, c.base), c.text) << c.value;
  EXPECT_EQ(CString::itos<int>(INT_MIN, 0, 10), "-2147483648");
  EXPECT_EQ(CString::itos<int>(1, 100, 10).getLength(), 64); // padding stops at 64 characters
  EXPECT_EQ(CString::itos<int>(-1, 100, 10).getLength(), 64);
}

TEST(CStringFormat, FixedPoint) {
  struct Case {
    long long scaled;
    int decimals;
    char const* text;
  };
  // The integer is the value times ten to the power of decimals. The sign must survive a zero
  // whole part, as in -0.2500.
  Case const cases[] = {{15000, 4, "1.5000"}, {5, 3, "0.005"},      {0, 2, "0.00"},   {-2500, 4, "-0.2500"},
                        {123456, 2, "1234.56"}, {-7, 1, "-0.7"},    {10, 1, "1.0"}};
  for (auto const& c : cases)
    EXPECT_EQ(CString::convertIntToStringDec(c.scaled, c.decimals), c.text) << c.scaled;

  struct DoubleCase {
    double value;
    int decimals;
    char const* text;
  };
  // Exact halves round away from zero: 0.125 is exact in binary and gives 0.13. The double nearest
  // 1.005 lies slightly below it, so 1.00 is correct. The last case needs a scale of 10^20, which
  // is beyond 64-bit integers.
  DoubleCase const doubles[] = {{2.5, 0, "3"},       {-2.5, 0, "-3"},     {1.005, 2, "1.00"}, {0.125, 2, "0.13"},
                                {-0.125, 2, "-0.13"}, {1.0 / 3.0, 4, "0.3333"}, {100.0, 1, "100.0"}, {0.0, 3, "0.000"},
                                {1e-20, 20, "0.00000000000000000001"}};
  for (auto const& c : doubles)
    EXPECT_EQ(CString::ftos(c.value, c.decimals), c.text) << c.value;
}

TEST(CStringUTF8, DecodeCountedAndTerminated) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> codePoints; // decoded until the first 0
    int consumed;                     // bytes consumed by the counted form
  };
  // Each continuation byte adds six bits: 195, 169 is 3 * 64 + 41 = 233, and 226, 130, 172 is 2 *
  // 4096 + 2 * 64 + 44 = 8364. In the last row the plain zero stays unread, so one byte is
  // consumed, while the overlong zero counts as two.
  Case const cases[] = {
      {{195, 169}, {233}, 2},
      {{226, 130, 172}, {8364}, 3},
      {{128, 65}, {65}, 2},                  // a lone continuation byte is skipped
      {{248, 255, 66}, {66}, 3},             // so are bytes that start no sequence
      {{192, 128, 65}, {}, 2},               // an overlong zero ends the text
      {{226, 130}, {}, 0},                   // cut short: nothing consumed
      {{244, 143, 191, 191}, {1114111}, 4},
      {{237, 160, 128}, {55296}, 3},         // surrogates pass through
      {{247, 191, 191, 191}, {2097151}, 4},
      {{65, 0, 66}, {65}, 1},
  };
  for (auto const& c : cases) {
    unsigned char const* p = c.bytes.data();
    int remaining = int(c.bytes.size());
    std::vector<uint32_t> got;
    while (uint32_t cp = qel::readCharUTF8(p, remaining))
      got.push_back(cp);
    EXPECT_EQ(got, c.codePoints);
    EXPECT_EQ(p - c.bytes.data(), c.consumed);
    EXPECT_EQ(remaining, int(c.bytes.size()) - c.consumed);

    // The overload without a count must stop at the terminator, even in 226, 130, 0, where it cuts
    // a sequence short.
    std::vector<unsigned char> terminated = c.bytes;
    terminated.push_back(0);
    unsigned char const* t = terminated.data();
    got.clear();
    while (uint32_t cp = qel::readCharUTF8(t))
      got.push_back(cp);
    EXPECT_EQ(got, c.codePoints);
    EXPECT_LT(t - terminated.data(), int(terminated.size()));
  }
  int zero = 0;
  unsigned char const one[] = {65};
  unsigned char const* p = one;
  EXPECT_EQ(qel::readCharUTF8(p, zero), 0u);
}

TEST(CStringUTF8, AssignChoosesWidth) {
  CString s("previous text that was long enough for the heap");
  s.assignUTF8("caf\xc3\xa9");
  EXPECT_FALSE(s.isWide());
  EXPECT_EQ(s.getLength(), 4);
  EXPECT_EQ(s[3], 233u);
  // The blank also ends the hex escape; without it the 5 would become part of the escape.
  s.assignUTF8("\xe2\x82\xac 5");
  EXPECT_TRUE(s.isWide());
  EXPECT_EQ(s.getLength(), 3);
  EXPECT_EQ(s[0], 8364u);
  s.assignUTF8("plain");
  EXPECT_FALSE(s.isWide());
  EXPECT_EQ(s, "plain");

  // Longer than the 32-character growth step, widening midway.
  std::string text(40, 'a');
  text += "\xe2\x82\xac";
  text += std::string(40, 'b');
  s.assignUTF8(text.c_str());
  EXPECT_TRUE(s.isWide());
  ASSERT_EQ(s.getLength(), 81);
  EXPECT_EQ(s[39], uint32_t('a'));
  EXPECT_EQ(s[40], 8364u);
  EXPECT_EQ(s[80], uint32_t('b'));
  EXPECT_EQ(s[81], 0u);
}

TEST(CStringUTF8, Encode) {
  CString s;
  // The encoder skips the surrogates 55296 and 57343 and also 1114112, one past the last code
  // point, then carries on with 66.
  for (int cp : {65, 233, 8364, 55296, 57343, 1114111, 1114112, 66})
    s += cp;
  std::vector<unsigned char> expected = {65, 195, 169, 226, 130, 172, 244, 143, 191, 191, 66, 0};
  EXPECT_EQ(utf8Of(s), expected);
  EXPECT_EQ(utf8Of(CString("")), std::vector<unsigned char>{0});
  EXPECT_EQ(utf8Of(CString("a\\b")), (std::vector<unsigned char>{'a', '\\', 'b', 0}));
  EXPECT_EQ(utf8Of(CString("a\\b"), true), (std::vector<unsigned char>{'a', '/', 'b', 0}));
  // An ASCII text longer than the inline room: one byte a character plus the terminator.
  std::string ascii(100, 'x');
  auto buffer = CString(ascii.c_str()).convertToUTF8();
  EXPECT_EQ(buffer.capacity(), 101);
  EXPECT_EQ(buffer.data()[100], 0);
}

TEST(CStringUTF8, RoundTripsRandomText) {
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    CString original;
    // Short texts, and a few long ones that make the decoded string grow many times.
    int length = round < 190 ? int(random() % 60) : int(random() % 5000);
    for (int i = 0; i < length; ++i) {
      uint32_t cp;
      // The ranges encode to one, two, three and four bytes. Zero is left out because decoding
      // stops there, and the third range ends at 55295 because the encoder drops surrogates.
      switch (random() % 4) {
      case 0: cp = 1 + random() % 127; break;
      case 1: cp = 128 + random() % 1920; break;
      case 2: cp = 2048 + random() % (55296 - 2048); break;
      default: cp = 65536 + random() % (1114112 - 65536); break;
      }
      original += int(cp);
    }
    auto bytes = original.convertToUTF8();
    CString decoded;
    decoded.assignUTF8(bytes.data());
    ASSERT_EQ(decoded.compare(original), 0) << "round " << round;
  }
}

TEST(CStringConvert, ToASCII) {
  CString w;
  // 321 does not fit in a byte and forces the wide form; narrowing keeps the low eight bits, 321 -
  // 256 = 65.
  w += 321;
  w += 'b';
  CString a = w.convertToASCII();
  EXPECT_FALSE(a.isWide());
  EXPECT_EQ(a.getLength(), 2);
  EXPECT_EQ(a[0], 65u);
  EXPECT_EQ(a[1], uint32_t('b'));
  EXPECT_TRUE(w.isWide()); // the source is untouched
  EXPECT_EQ(CString("same").convertToASCII(), "same");
}

TEST(CStringConvert, SubstArgs) {
  CString first("one");
  CString euro;
  euro += 8364;
  qel::CArray<CString const*, 32> one;
  one.add(&first);
  struct Case {
    char const* text;
    char const* result;
  };
  // Placeholders count from 1 and take one digit, so %12 is argument 1 followed by a 2. A number
  // without an argument gives nothing, and a percent sign before a blank drops both.
  Case const cases[] = {{"a %1 b", "a one b"}, {"%2 gone", " gone"}, {"100%%", "100%"}, {"x% y", "xy"},
                        {"end%", "end"},       {"%12", "one2"},      {"%0", ""},        {"none", "none"}};
  for (auto const& c : cases)
    EXPECT_EQ(CString(c.text).substArgs(one), c.result) << c.text;

  qel::CArray<CString const*, 32> two;
  two.add(&first);
  two.add(&euro);
  CString wide = CString("%1=%2").substArgs(two);
  EXPECT_TRUE(wide.isWide());
  EXPECT_EQ(wide.getLength(), 5);
  EXPECT_EQ(wide[4], 8364u);
}

TEST(CStringConvert, LocaleIndependent) {
  // Whatever the process locale, "." is written and both separators are read.
  EXPECT_EQ(CString::ftos(1234.5, 2), "1234.50");
  EXPECT_DOUBLE_EQ(CString("1234.5").getDouble(0.0), 1234.5);
  EXPECT_DOUBLE_EQ(CString("1234,5").getDouble(0.0), 1234.5);
  EXPECT_EQ(CString("ABC").tolower(), "abc");
}
