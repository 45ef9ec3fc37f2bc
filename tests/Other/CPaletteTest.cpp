/*
 * Builds palette streams by hand, loads them and checks which colour a lookup returns, whether
 * storing is stable and what a damaged stream leaves behind. A colour is recognised by one number:
 * the stream builder writes a grey of a given level, and the tests read that level back to tell
 * which entry was picked. Results go through firstLine, where an empty string means success. A
 * missed lookup is no error; it returns the default colour and shows up as a captured console
 * line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Core/CMemoryStream.h"
#include "Other/CPalette.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"

using qel::CColor;
using qel::CPalette;
using qel::CString;
using qeltest::ConsoleCapture;
using qeltest::firstLine;

namespace {

// The level is stored twice, in the shades and as opacity level / 255, so one number lets a test
// check both after a load.
CColor grey(int level) {
  CColor c;
  c.assignLinear(level, level, level);
  c.setOpacity(level / 255.0);
  return c;
}

// A palette stream: the colours (a grey per name, its level given) and the lists, as written by hand.
qel::CByteBuffer paletteBytes(std::vector<std::pair<char const*, int>> const& colors,
                              std::vector<std::pair<char const*, int>> const& lists, int version = 1) {
  qel::CWriteSeqBuffer w(1024);
  w.writeInt32(version);
  w.writeInt32(int(colors.size()));
  for (auto const& c : colors) {
    w.writeString(CString(c.first));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(firstLine(grey(c.second).writeToStream(w)), "");
  }
  w.writeInt32(int(lists.size()));
  for (auto const& l : lists) {
    w.writeString(CString(l.first));
    w.writeInt32(l.second);
  }
  qel::CByteBuffer bytes;
  w.moveToBuffer(bytes);
  return bytes;
}

// The grey level of a colour (its last shade's red).
int levelOf(CColor const* c) {
  int r = 0, g = 0, b = 0;
  c->getRGB(r, g, b, 255);
  return r;
}

// The number of table bytes that hold the dark grey of a colour without shades of its own.
int dark(CColor const* c) {
  int n = 0;
  // A colour without a table counts 0, so a comparison with 768 also fails when the table is
  // missing.
  for (int i = 0; c->getTable() && i < CColor::kTableBytes; ++i)
    n += c->getTable()[i] == CPalette::kNoTableShade ? 1 : 0;
  return n;
}

std::vector<unsigned char> stored(CPalette& palette) {
  qel::CByteBuffer bytes;
  EXPECT_EQ(firstLine(palette.storeSet(bytes)), "");
  return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.capacity());
}

} // namespace

// The expected levels fit an index of fraction * (count - 1) rounded to the nearest whole number.
// With the 3 entries of Grid, 0.74 gives 1.48 and entry 1, while 0.75 gives 1.5 and entry 2. The
// index is not clamped: 1.3 gives 2.6 and asks for the absent entry 3. A count of 0 makes the
// factor -1, so fraction 1.0 finds "Zero|-1". An entry with the plain name wins over a list, as
// "Both" shows.
TEST(CPalette, ListsPickEntriesByFraction) {
  CPalette palette;
  ASSERT_EQ(firstLine(palette.loadSet(paletteBytes({{"Default", 10}, {"Grid|0", 20}, {"Grid|1", 30}, {"Grid|2", 40},
                                                    {"One|0", 50}, {"Zero|0", 60}, {"Zero|-1", 70}, {"Both", 80},
                                                    {"Both|0", 90}},
                                                   {{"Grid", 3}, {"One", 1}, {"Zero", 0}, {"Both", 1}}))),
            "");
  struct Case {
    char const* name;
    double fraction;
    int level;
    char const* logged;
  } const cases[] = {
      {"Grid", 0.0, 20, nullptr},   {"Grid", 0.5, 30, nullptr},  {"Grid", 0.74, 30, nullptr},
      {"Grid", 0.75, 40, nullptr},  {"Grid", 1.0, 40, nullptr},  {"Grid", 1.3, 10, "Color not found: 'Grid|3'"},
      {"Grid", -0.3, 10, "Color not found: 'Grid|-1'"},          {"One", 0.0, 50, nullptr},
      {"One", 1.0, 50, nullptr},    {"Zero", 0.0, 60, nullptr},  {"Zero", 1.0, 70, nullptr},
      {"Both", 1.0, 80, nullptr},   {"Missing", 0.0, 10, "Color not found: 'Missing'"},
  };
  for (auto const& c : cases) {
    ConsoleCapture log;
    CColor const* color = palette.findColor(CString(c.name), c.fraction);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(levelOf(color), c.level) << c.name << " " << c.fraction;
    EXPECT_EQ(log.lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(palette.getDefaultColor()->getOpacity(), 10 / 255.0);
  // The default colour is a copy, not the entry.
  EXPECT_NE(palette.getDefaultColor(), palette.findColor(CString("Default"), 0.0));
}

// The second store is compared with the first store, not with the handwritten stream, so the
// palette may write its entries in another order than it was given.
TEST(CPalette, StoreLoadStoreGivesTheSameBytes) {
  CPalette palette;
  ASSERT_EQ(firstLine(palette.loadSet(paletteBytes({{"b", 1}, {"Default", 2}, {"a", 3}}, {{"z", 2}, {"y", 5}}))), "");
  std::vector<unsigned char> const first = stored(palette);
  CPalette again;
  qel::CByteBuffer bytes;
  std::memcpy(bytes.allocinit(int(first.size())), first.data(), first.size());
  ASSERT_EQ(firstLine(again.loadSet(bytes)), "");
  EXPECT_EQ(stored(again), first);
  EXPECT_EQ(again.colorLists.getCount(), 2);
  EXPECT_EQ(levelOf(again.getDefaultColor()), 2);
  EXPECT_EQ(again.getDataSetId(), 0x65746c70);
}

TEST(CPalette, OtherVersionsAndDamagedStreams) {
  {
    CPalette palette;
    // Another version is not an error: the load succeeds, adds no colours and leaves the default
    // colour as it was.
    EXPECT_EQ(firstLine(palette.loadSet(paletteBytes({{"Default", 9}}, {}, 2))), "");
    EXPECT_EQ(palette.colors.getCount(), 0);
    EXPECT_EQ(dark(palette.getDefaultColor()), 768);
  }
  {
    // Without "Default" the load logs the failed lookup and the default colour stays dark grey.
    CPalette palette;
    ConsoleCapture log;
    EXPECT_EQ(firstLine(palette.loadSet(paletteBytes({{"Other", 9}}, {}))), "");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Default'"});
    EXPECT_EQ(dark(palette.getDefaultColor()), 768);
  }
  qel::CByteBuffer const whole = paletteBytes({{"A", 1}, {"B", 2}, {"C", 3}}, {{"L", 2}});
  // A colour's size in this stream: a four-byte name length, a one-letter name and the colour
  // itself. The cut positions below start from 8, the version and the colour count.
  int const colorBytes = 4 + 1 + CColor::kStreamBytes;
  struct Case {
    char const* what;
    int length;
    int colors;
  } const cases[] = {
      {"nothing", 0, 0},
      {"inside the count", 6, 0},
      {"inside the second colour", 8 + colorBytes + 100, 2},
      {"inside the list count", 8 + 3 * colorBytes + 2, 3},
      {"inside a list entry", 8 + 3 * colorBytes + 4 + 5, 3},
  };
  // Negative counts are refused where they stand.
  {
    qel::CByteBuffer negative = paletteBytes({{"A", 1}}, {{"L", 2}});
    // Bytes 4 to 7 are the colour count after the version; four 0xff bytes make it -1.
    negative.data()[4] = 0xff, negative.data()[5] = 0xff, negative.data()[6] = 0xff, negative.data()[7] = 0xff;
    CPalette palette;
    EXPECT_NE(firstLine(palette.loadSet(negative)), "");
    EXPECT_EQ(palette.colors.getCount(), 0);
    qel::CByteBuffer negativeLists = paletteBytes({{"A", 1}}, {});
    // With one colour in the stream, the list count starts right behind it. The colour read before
    // the refusal stays in the palette.
    std::memset(negativeLists.data() + 8 + colorBytes, 0xff, 4);
    EXPECT_NE(firstLine(palette.loadSet(negativeLists)), "");
    EXPECT_EQ(palette.colors.getCount(), 1);
  }
  for (auto const& c : cases) {
    CPalette palette;
    qel::CByteBuffer cut;
    if (c.length)
      std::memcpy(cut.allocinit(c.length), whole.data(), size_t(c.length));
    ConsoleCapture log;
    EXPECT_NE(firstLine(palette.loadSet(cut)), "") << c.what;
    // A cut inside the second colour leaves 2 entries, so an entry is already counted while its
    // data is being read. A list differs: the last case ends after the list's name, and no list is
    // added.
    EXPECT_EQ(palette.colors.getCount(), c.colors) << c.what;
    if (c.colors > 0) {
      EXPECT_EQ(levelOf(palette.findColor(CString("A"), 0.0)), 1) << c.what;
    }
    EXPECT_EQ(palette.colorLists.getCount(), 0) << c.what;
  }
}
