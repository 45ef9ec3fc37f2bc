// printf formats from descriptions: exactly one floating conversion passes; everything that could
// read a missing argument, write through a pointer or run past the buffer is refused.

#include <gtest/gtest.h>

#include <cstdio>

#include "Core/CPrintfFormat.h"
#include "Support/ErrorText.h"

using qel::CPrintfFormat;
using qel::CString;

TEST(PrintfFormat, OneFloatingConversionOnly) {
  struct Case {
    char const* format;
    bool accepted;
  };
  Case const cases[] = {
      {"%f", true},          {"%1.0f dB", true},   {"%+08.3e", true},     {"%g%%", true},        {"%% %-#5.2G Hz", true},
      {"%a", true},          {"%127.127f", true},  {"", false},           {"dB", false},         {"%%", false},
      {"%s", false},         {"%n%f", false},      {"%f%f", false},       {"%d", false},         {"%*f", false},
      {"%.*f", false},       {"%1$f", false},      {"%lf", false},        {"%Lf", false},        {"%f%", false},
      {"%", false},          {"%128f", false},     {"%.128f", false},     {"%99999999999f", false}, {"%c%f", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(CPrintfFormat::isSingleFloatFormat(CString(c.format)), c.accepted);
    long err = CPrintfFormat::checkSingleFloatFormat(CString(c.format), CString("out-format"), CString("ui.meter"));
    if (c.accepted) {
      EXPECT_EQ(err, 0);
    } else {
      EXPECT_EQ(qeltest::firstLine(err), std::string("Attribute 'out-format' must hold exactly one floating-point conversion and no "
                                                     "other: '") + c.format + "'");
    }
  }
}

TEST(PrintfFormat, PrintsLikeTheCLibraryWithinItsLength) {
  char expected[64];
  for (char const* format : {"%1.0f dB", "%+08.3e", "%g%%", "%.2f"}) {
    for (double v : {-12.5, 0.0, 0.125, 1e6}) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(expected, sizeof expected, format, v);
#pragma GCC diagnostic pop
      EXPECT_EQ(qeltest::text(CPrintfFormat::printDouble(CString(format), v)), expected) << format << " " << v;
    }
  }
  // Cut to 127 bytes, never inside a character of several bytes.
  EXPECT_EQ(CPrintfFormat::printDouble(CString("%0126.1f"), 1.0).getLength(), 126);
  EXPECT_EQ(CPrintfFormat::printDouble(CString("%0127.1f%%"), 1.0).getLength(), 127);
  CString wideText("%0126.1f");
  wideText += int(0x00E9); // two bytes of UTF-8: the 127th and 128th
  CString const cut = CPrintfFormat::printDouble(wideText, 1.0);
  EXPECT_EQ(cut.getLength(), 126);
  CString fits("%0125.1f");
  fits += int(0x00E9);
  EXPECT_EQ(CPrintfFormat::printDouble(fits, 1.0).getLength(), 126);
  EXPECT_EQ(CPrintfFormat::printDouble(fits, 1.0)[125], 0x00E9u);
  // An unchecked format prints nothing.
  EXPECT_TRUE(CPrintfFormat::printDouble(CString("%s"), 1.0).isEmpty());
}
