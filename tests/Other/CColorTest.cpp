/*
 * Checks the 256-step shade tables of qel::CColor: how they are computed, read by shade, converted
 * to and from hex text, and streamed. Tables are compared as one flat list of 768 values, plane
 * after plane, which is also the order of the stream form after its 8-byte opacity. The stream
 * tests depend on who owns the table: a copying reader gives the colour its own, while a lending
 * reader leaves it pointing into the caller's bytes until the next assignment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "GraphicsBytes.h"
#include "Other/CColor.h"
#include "Support/ErrorText.h"
#include "Support/RunProgram.h"

using qel::CColor;
using qel::CString;
using namespace qeltest;

namespace {

// Shade i of a plane lands at plane * 256 + i, with red first, then green, then blue.
std::vector<int> tableOf(CColor const& c) {
  std::vector<int> out;
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < 256; ++i) {
      int rgb[3];
      c.getRGB(rgb[0], rgb[1], rgb[2], i);
      out.push_back(rgb[plane]);
    }
  }
  return out;
}

// The L*a*b* steps transcribed independently in Python, byte for byte.
TEST(CColor, AssignMatchesPythonTranscription) {
  struct Case {
    double contrast, brightness;
  } const cases[] = {{0.5, 0.0}, {0.5, 10.0}, {0.25, 0.0}, {0.25, 10.0}, {0.0, -20.0}, {1.0, 0.0}};
  for (auto const& c : cases) {
    TempDir dir;
    std::ostringstream contrast, brightness;
    // 17 significant digits carry a double through text unchanged, so the script and assign start
    // from the same numbers and can be compared exactly.
    contrast.precision(17);
    brightness.precision(17);
    contrast << c.contrast;
    brightness << c.brightness;
    ProgramRun run = runProgram("/usr/bin/python3",
                                {std::string(QEL_TESTS_DIR) + "/Other/fixtures/color_shades.py", "200", "120", "40",
                                 contrast.str(), brightness.str()},
                                dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream in(run.out);
    std::vector<int> expected;
    for (int v; in >> v;)
      expected.push_back(v);
    ASSERT_EQ(expected.size(), 768u);
    CColor color;
    // The colour 200, 120, 40 must match the one passed to the script above.
    color.assign(200, 120, 40, c.contrast, 0.75, c.brightness);
    EXPECT_EQ(tableOf(color), expected) << "contrast " << c.contrast << " brightness " << c.brightness;
    EXPECT_EQ(color.getOpacity(), 0.75);
  }
}

TEST(CColor, AssignShapes) {
  CColor color;
  color.assign(200, 120, 40, 0.5, 1.0, 0.0);
  int r, g, b;
  // Shade 255 carries the assigned colour itself. The trip through L*a*b* and rounding may move it
  // by one step.
  color.getRGB(r, g, b, 255);
  EXPECT_NEAR(r, 200, 1);
  EXPECT_NEAR(g, 120, 1);
  EXPECT_NEAR(b, 40, 1);
  std::vector<int> t = tableOf(color);
  // The dark end is flat: shades 0 to 8 share one colour.
  for (int i = 0; i <= 8; ++i)
    EXPECT_EQ(t[i], t[0]) << i;

  // Contrast 1: every shade at the full lightness.
  color.assign(200, 120, 40, 1.0, 1.0, 5.0);
  t = tableOf(color);
  for (int plane = 0; plane < 3; ++plane) {
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(t[plane * 256 + i], t[plane * 256 + 255]);
  }

  // A brightness beyond the gamut saturates, never wraps.
  color.assign(200, 120, 40, 0.5, 1.0, 100.0);
  // Wrapping in a byte would give a small value here instead of 255.
  color.getRGB(r, g, b, 255);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
}

TEST(CColor, LinearRampsAndShadesOutside) {
  CColor color;
  color.assignLinear(255, 0, 0);
  EXPECT_EQ(color.getOpacity(), 1.0);
  // For a channel of 255 the ramp is 255 * i / 255 = i, so each shade is exact and the zero
  // channels stay zero.
  for (int i = 0; i < 256; ++i) {
    unsigned char r, g, b;
    color.getRGB(r, g, b, i);
    ASSERT_EQ(r, i);
    ASSERT_EQ(g, 0);
    ASSERT_EQ(b, 0);
  }
  color.setOpacity(0.5);
  // The top byte 0x12 is not taken as opacity, which stays at the 0.5 set before. The channels are
  // 255, 128 and 1.
  color.assignARGBIntLinear(int(0x12FF8001u));
  EXPECT_EQ(color.getOpacity(), 0.5);
  int r, g, b;
  color.getRGB(r, g, b, 128);
  EXPECT_EQ(r, 128);                                           // 255 * 128 / 255
  EXPECT_EQ(g, int(std::floor(128.0 * 128.0 / 255.0 + 0.5))); // 64.25 -> 64
  EXPECT_EQ(b, 1);                                             // 0.50 -> 1, half away from zero
  // A shade outside 0 to 255 gives white. Clamping to shade 255 would give 255, 128, 1 here.
  for (int shade : {-1, 256, 100000}) {
    color.getRGB(r, g, b, shade);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
  }
}

TEST(CColor, SpectrumPoints) {
  // Six equal segments run from red back to red, so 1/12 is halfway from red to yellow and has
  // green 0.5. Values outside 0 to 1 are clamped: wrapping would turn 1.5 into 0.5, which is cyan,
  // but red is expected.
  struct Case {
    double p, r, g, b;
  } const cases[] = {{0.0, 1, 0, 0},       {1.0 / 6.0, 1, 1, 0}, {2.0 / 6.0, 0, 1, 0}, {0.5, 0, 1, 1},
                     {4.0 / 6.0, 0, 0, 1}, {5.0 / 6.0, 1, 0, 1}, {1.0, 1, 0, 0},       {-0.1, 1, 0, 0},
                     {1.5, 1, 0, 0},       {1.0 / 12.0, 1, 0.5, 0}};
  for (auto const& c : cases) {
    double r, g, b;
    CColor::getSpectrumColor(c.p, r, g, b);
    EXPECT_NEAR(r, c.r, 1e-12) << c.p;
    EXPECT_NEAR(g, c.g, 1e-12) << c.p;
    EXPECT_NEAR(b, c.b, 1e-12) << c.p;
  }
}

TEST(CColor, HexTextForms) {
  // A value of -1 stands for no colour and gives empty text. Other values keep their low 24 bits
  // and are padded to six digits.
  EXPECT_EQ(text(CColor::convertColorToHex(-1)), "");
  EXPECT_EQ(text(CColor::convertColorToHex(0x12ABCDEF)), "abcdef");
  EXPECT_EQ(text(CColor::convertColorToHex(0x000102)), "000102");
  // Prefixes, signs and trailing blanks are refused with -1. Nine digits are accepted and the low
  // 32 bits kept, so 123456789 loses its leading 1. The value of ffffffff is itself -1 as an int
  // and cannot be told from a refusal.
  struct Case {
    char const* text;
    int value;
  } const cases[] = {{"FF8800", 0xFF8800}, {"ff8800", 0xFF8800}, {"0", 0},      {"", -1},          {"#ff8800", -1},
                     {"xyz", -1},          {"ffffffff", -1},     {"0x12", -1}, {"-12", -1},       {"12 ", -1},
                     {"123456789", 0x23456789}};
  for (auto const& c : cases)
    EXPECT_EQ(CColor::convertHexToColor(CString(c.text)), c.value) << c.text;
}

TEST(CColor, ConversionsRoundTrip) {
  CColor::CColorRGB rgb{200, 120, 40}, back;
  CColor::CColorXYZ xyz, xyz2;
  CColor::CColorLAB lab;
  CColor::convertRGBtoXYZ(rgb, xyz);
  CColor::convertXYZtoLAB(xyz, lab);
  CColor::convertLABtoXYZ(lab, xyz2);
  CColor::convertXYZtoRGB(xyz2, back);
  EXPECT_NEAR(back.red, 200, 0.05);
  EXPECT_NEAR(back.green, 120, 0.05);
  EXPECT_NEAR(back.blue, 40, 0.05);
  // A round trip alone would not notice an error that both directions share. White having
  // lightness 100 ties the scale to a known point.
  CColor::convertRGBtoXYZ(CColor::CColorRGB{255, 255, 255}, xyz);
  CColor::convertXYZtoLAB(xyz, lab);
  EXPECT_NEAR(lab.L, 100.0, 0.01);
}

Bytes streamForm(CColor const& c) {
  qel::CWriteSeqBuffer out(64);
  EXPECT_EQ(c.writeToStream(out), 0);
  return written(out);
}

TEST(CColor, StreamFormAndLentTables) {
  CColor source;
  source.assign(200, 120, 40, 0.5, 0.625, 0.0);
  Bytes bytes = streamForm(source);
  // 8 bytes of opacity and 3 * 256 bytes of table.
  ASSERT_EQ(bytes.size(), 776u);
  double opacity;
  // Copied out with memcpy because a byte vector may not be read through a double pointer.
  std::memcpy(&opacity, bytes.data(), 8);
  EXPECT_EQ(opacity, 0.625);
  std::vector<int> table = tableOf(source);
  for (int i = 0; i < 768; ++i)
    ASSERT_EQ(bytes[8 + i], table[i]);

  // A copying stream gives an own table.
  CColor copied;
  auto reader = copying(bytes);
  ASSERT_EQ(copied.readFromStream(reader), 0);
  EXPECT_TRUE(copied.hasOwnTable());
  EXPECT_EQ(tableOf(copied), table);
  EXPECT_EQ(copied.getOpacity(), 0.625);

  // A lending stream: the colour follows the lent bytes until it is assigned.
  CColor lent;
  auto lender = lending(bytes);
  ASSERT_EQ(lent.readFromStream(lender), 0);
  EXPECT_EQ(positionOf(lender), 776);
  EXPECT_FALSE(lent.hasOwnTable());
  EXPECT_EQ(lent.getTable(), bytes.data() + 8);
  // Changing the caller's byte for red shade 7 must show through the colour, which proves that
  // nothing was copied.
  bytes[8 + 7] = 99;
  unsigned char r, g, b;
  lent.getRGB(r, g, b, 7);
  EXPECT_EQ(r, 99);
  // Assigning must move the colour to its own table before writing, or it would write into the
  // caller's bytes.
  lent.assignLinear(10, 20, 30);
  EXPECT_TRUE(lent.hasOwnTable());
  EXPECT_FALSE(lent.hasSharedTable());
  // The opposite check: the last red shade stays 10, so the link to the caller's bytes is gone.
  bytes[8 + 255] = 1;
  lent.getRGB(r, g, b, 255);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(streamForm(lent).size(), 776u);
}

TEST(CColor, ShortStreamChangesNothing) {
  CColor source;
  source.assign(10, 200, 90, 0.5, 0.3, 0.0);
  Bytes bytes = streamForm(source);
  CColor previous;
  previous.assignLinear(255, 255, 0);
  std::vector<int> before = tableOf(previous);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Bytes part(bytes.begin(), bytes.begin() + long(cut));
    for (bool lend : {false, true}) {
      // A new copy for each attempt, with opacity 1.0 and its own table. From cut 8 on, the
      // opacity 0.3 can be read in full and must still not be stored, since the table after it is
      // short.
      CColor color(previous);
      qel::CMemoryReaderStatic lender(part.data(), int(part.size()));
      qel::CMemoryReader plain(part.data(), int(part.size()));
      long err = lend ? color.readFromStream(lender) : color.readFromStream(plain);
      ASSERT_NE(err, 0) << cut;
      qel::isError(err);
      ASSERT_EQ(color.getOpacity(), 1.0) << cut;
      ASSERT_TRUE(color.hasOwnTable());
      ASSERT_EQ(tableOf(color), before) << cut;
    }
  }
  // A colour that was never assigned has no table to write, so writing it is an error and not an
  // empty table.
  CColor empty;
  qel::CWriteSeqBuffer out(64);
  long err = empty.writeToStream(out);
  EXPECT_NE(err, 0);
  qel::isError(err);
}

} // namespace
