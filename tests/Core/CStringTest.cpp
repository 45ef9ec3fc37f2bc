/*
 * Checks CString as a container: where it keeps its text, when it widens, and how comparing,
 * searching, editing, splitting and pattern matching behave. A text sits inside the object while
 * it fits and moves to a heap block when it outgrows that room, and its characters are narrow
 * until a code point above 255 arrives. Many tests therefore repeat a call on a wide copy from
 * wideOf and expect the same answer. Results are turned into std::string by narrowText where a
 * plain comparison is easier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CString.h"
#include "Support/RefuseBlocks.h"

using qel::CString;

namespace {

CString wideOf(char const* ascii) {
  CString s(ascii);
  s.forceWideCharNoCheck();
  return s;
}

// Goes by length rather than by terminator, so zero bytes are kept. The cast to char loses
// anything above 255, so it suits texts whose code points fit in a byte.
std::string narrowText(CString const& s) {
  std::string out;
  for (int i = 0; i < s.getLength(); ++i)
    out += char(s[i]);
  return out;
}

std::vector<std::string> fields(CString const& s, int separator, bool skipEmpty) {
  qel::CStructArray<CString, 32> parts;
  s.split(parts, separator, skipEmpty);
  std::vector<std::string> out;
  for (int i = 0; i < parts.getCount(); ++i)
    out.push_back(narrowText(parts[i]));
  return out;
}

} // namespace

TEST(CStringStorage, InlineRoomAndHeapBlocks) {
  CString s("abcdefghijklmnopqrstuvwxyz"); // 26 characters fit inline
  EXPECT_TRUE(s.isInline());
  // With its terminator the text now needs 28 bytes, one more than the 27 that still fitted. The
  // block gets 36 bytes, the 28 needed plus eight spare characters.
  s += 'A';
  EXPECT_FALSE(s.isInline());
  EXPECT_EQ(s.getCapacity(), 36);
  EXPECT_EQ(qel::CMemoryBlockPoolAllocator::blockSize(s.getDataASCII()), 48u); // class of 36 bytes

  CString constructed("abcdefghijklmnopqrstuvwxyzA");
  EXPECT_FALSE(constructed.isInline());
  EXPECT_EQ(constructed.getCapacity(), 36);

  // A wide character takes four bytes, so five and the terminator use 24. A sixth raises that to
  // 28, past the inline room, and eight spare wide characters bring the capacity to 28 + 32 = 60.
  CString w = wideOf("abcde"); // five code points fit inline
  EXPECT_TRUE(w.isInline());
  EXPECT_TRUE(w.isWide());
  w += 'f';
  EXPECT_FALSE(w.isInline());
  EXPECT_EQ(w.getCapacity(), 60);
  EXPECT_EQ(narrowText(w), "abcdef");
}

TEST(CStringStorage, AppendsReallocateOnlyWhenTheSlackIsUsed) {
  CString s("abcdefghijklmnopqrstuvwxyz");
  s += 'x'; // 27 characters, block of 36 bytes: room for 35
  void const* block = s.getDataASCII();
  for (int i = 0; i < 8; ++i)
    s += 'y';
  EXPECT_EQ(s.getDataASCII(), block);
  // The pool block is really 48 bytes, but the string counts on the 36 it asked for, so it moves.
  // The old address is compared here and never read.
  s += 'z'; // 36 characters need 37 bytes
  EXPECT_NE(s.getDataASCII(), block);
  EXPECT_EQ(s.getLength(), 36);
  EXPECT_EQ(s[36], 0u);
}

// A swap hands texts over without a block: inline texts move with the object, heap blocks change
// hands, and each side keeps working (it grows, and frees what it ends with).
TEST(CStringStorage, SwapExchangesInlineAndHeapTextsWithoutABlock) {
  CString const shortText("short");
  CString const longText("a text too long for the inline room");
  // With the appended code point this is 14 characters, yet 15 * 4 = 60 bytes put it on the heap.
  CString wideLong = wideOf("wide and long");
  wideLong += 8364;
  struct Case {
    CString const* a;
    CString const* b;
  } const cases[] = {{&shortText, &longText}, {&longText, &shortText}, {&shortText, &shortText},
                     {&longText, &wideLong},  {&wideLong, &shortText}};
  for (Case const& c : cases) {
    CString a(*c.a);
    CString b(*c.b);
    // An inline text has no block to follow, since its address belongs to the object itself.
    void const* blockOfB = b.isInline() ? nullptr : b.getDataASCII();
    {
      // The copies above come first because copying a heap text needs a block, and the scope ends
      // before the appends below, which may need one too.
      qeltest::RefuseBlocks refuse;
      a.swapWith(b);
      EXPECT_EQ(refuse.asked(), 0);
    }
    EXPECT_EQ(a.compare(*c.b), 0);
    EXPECT_EQ(b.compare(*c.a), 0);
    EXPECT_EQ(a.isWide(), c.b->isWide());
    EXPECT_EQ(b.isWide(), c.a->isWide());
    if (blockOfB) {
      EXPECT_EQ(a.getDataASCII(), blockOfB);
    }
    EXPECT_EQ(a.isInline(), c.b->isInline());
    EXPECT_EQ(b.isInline(), c.a->isInline());
    a += 'x';
    b += 'y';
    EXPECT_EQ(a.getLength(), c.b->getLength() + 1);
    EXPECT_EQ(a[a.getLength() - 1], uint32_t('x'));
    EXPECT_EQ(b[b.getLength() - 1], uint32_t('y'));
  }
  CString self("itself");
  self.swapWith(self);
  EXPECT_EQ(self, "itself");
}

TEST(CStringWidth, CodePointsWidenOnlyAbove255) {
  CString s("ab");
  s += 233;
  EXPECT_FALSE(s.isWide());
  EXPECT_EQ(s[2], 233u);
  s += 8364;
  EXPECT_TRUE(s.isWide());
  EXPECT_EQ(s[0], uint32_t('a'));
  EXPECT_EQ(s[2], 233u);
  EXPECT_EQ(s[3], 8364u);
  EXPECT_EQ(s[4], 0u);

  // Assigning narrow text makes it narrow again; clear keeps the width.
  CString w = wideOf("xyz");
  w.clear();
  EXPECT_TRUE(w.isWide());
  // A char may be signed, so the byte must be widened as unsigned: 200 has to stay 200 and not
  // turn negative.
  w += char(200);
  EXPECT_TRUE(w.isWide());
  EXPECT_EQ(w[0], 200u);
  w = CString("plain");
  EXPECT_FALSE(w.isWide());
  EXPECT_EQ(w, "plain");

  // A wide string appended to a narrow one widens it; a long narrow string widens on the heap.
  CString n("0123456789012345678901234567890");
  CString euro;
  euro += 8364;
  n.append(euro);
  EXPECT_TRUE(n.isWide());
  EXPECT_EQ(n.getLength(), 32);
  EXPECT_EQ(n[30], uint32_t('0'));
  EXPECT_EQ(n[31], 8364u);
}

TEST(CStringWidth, AssignAndCopyKeepTextAndWidth) {
  CString w = wideOf("hello");
  w += 8364;
  CString copy(w);
  EXPECT_TRUE(copy.isWide());
  EXPECT_EQ(copy.compare(w), 0);
  CString assigned("narrow");
  assigned = w;
  EXPECT_TRUE(assigned.isWide());
  EXPECT_EQ(assigned.compare(w), 0);
  CString& same = assigned;
  assigned = same; // self-assignment changes nothing
  EXPECT_EQ(assigned.compare(w), 0);

  CString bytes;
  bytes.assign("a\0b", 3); // the count is taken as given, zero bytes included
  EXPECT_EQ(bytes.getLength(), 3);
  EXPECT_EQ(bytes[2], uint32_t('b'));
  bytes.findZeroAndShrink();
  EXPECT_EQ(bytes.getLength(), 1);
}

TEST(CStringCompare, OrderAcrossWidths) {
  struct Case {
    CString a, b;
    int sign;
  };
  CString byte233;
  byte233 += 233;
  // Starting from an empty wide string keeps 233 wide; appended to a narrow one it would stay
  // narrow.
  CString wide233 = wideOf("");
  wide233 += 233;
  // Code values decide first, then length, and width plays no part. Bytes compare as unsigned, so
  // 233 sorts after z, which is 122.
  Case const cases[] = {
      {CString("abc"), wideOf("abc"), 0},   {CString("ab"), CString("abc"), -1}, {wideOf("ab"), CString("abc"), -1},
      {CString("abc"), CString("abd"), -1}, {byte233, wide233, 0},               {byte233, CString("z"), 1},
      {wideOf("b"), wideOf("a"), 1},        {CString(""), CString(""), 0},
  };
  for (auto const& c : cases) {
    // The size of the result is not fixed, so it is reduced to -1, 0 or 1 first.
    int r = c.a.compare(c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << narrowText(c.a) << " vs " << narrowText(c.b);
    int back = c.b.compare(c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  EXPECT_EQ(wideOf("abc").compare("abc"), 0);
  EXPECT_LT(wideOf("ab").compare("abc"), 0);
  EXPECT_TRUE(CString("abc") == "abc");
  EXPECT_TRUE(CString("abc") != "ab");
}

TEST(CStringCompare, BeginningEqual) {
  CString s("prefix-text");
  EXPECT_TRUE(s.isBeginningEqual(""));
  EXPECT_TRUE(s.isBeginningEqual("prefix"));
  EXPECT_TRUE(wideOf("prefix").isBeginningEqual("pre"));
  EXPECT_TRUE(s.isBeginningEqual(L"prefix-"));
  EXPECT_FALSE(CString("pre").isBeginningEqual("prefix"));
  EXPECT_FALSE(s.isBeginningEqual("prefiX"));
}

TEST(CStringSearch, FindAndReverseFind) {
  CString s("abcabc");
  CString w = wideOf("abcabc");
  for (CString const* t : {&s, &w}) {
    EXPECT_EQ(t->find("bc"), 1);
    EXPECT_EQ(t->find("bc", 2), 4);
    EXPECT_EQ(t->find(""), -1);
    EXPECT_EQ(t->find("a", 6), -1); // start at the length
    EXPECT_EQ(t->find("x"), -1);
    EXPECT_EQ(t->find(wideOf("ca")), 2);
    EXPECT_EQ(t->rfind(CString("abc")), 3);
    // The second argument is the last position where a match may begin: the match at 3 lies beyond
    // 2, so 0 is returned. A value of -1 searches from the end.
    EXPECT_EQ(t->rfind(CString("abc"), 2), 0);
    EXPECT_EQ(t->rfind(wideOf("bc"), -1), 4);
    EXPECT_EQ(t->rfind(CString("")), -1);
    EXPECT_EQ(t->rfind(CString("abcabcabc")), -1);
    EXPECT_EQ(t->findChar('c'), 2);
    EXPECT_EQ(t->findChar('c', 3), 5);
    EXPECT_EQ(t->findChar('c', 6), -1);
    EXPECT_EQ(t->rfindChar('a'), 3);
    EXPECT_EQ(t->rfindChar('a', 2), 0);
    EXPECT_EQ(t->rfindChar('z'), -1);
  }
  EXPECT_EQ(CString("").rfindChar('a'), -1);
  CString high;
  high += 233;
  high += 'x';
  EXPECT_EQ(wideOf("ab").findChar(char(233)), -1);
  // Where char is signed, char(233) is negative, yet it must still match the stored code 233.
  EXPECT_EQ(high.findChar(char(233)), 0);
}

TEST(CStringSearch, FindInnerReadsOnlyTheGivenCount) {
  // The needles end exactly at their count, in storage of their own (the address sanitizer sees
  // a read past them); the same characters follow in the text, so reading on would still match.
  CString s("xxabcab");
  CString w = wideOf("xxabcab");
  std::vector<char> narrow{'a', 'b'};
  std::vector<wchar_t> wide{L'a', L'b'};
  for (CString const* t : {&s, &w}) {
    EXPECT_EQ(t->findInner(narrow.data(), 2, 0), 2);
    EXPECT_EQ(t->findInner(narrow.data(), 2, 3), 5);
    EXPECT_EQ(t->findInner(narrow.data(), 1, 6), -1);
    EXPECT_EQ(t->findInner(wide.data(), 2, 3), 5);
    // One character is left from index 6, too few for a needle of two.
    EXPECT_EQ(t->findInner(wide.data(), 2, 6), -1);
  }
  // Counted needles may hold zero bytes, and so may the text.
  CString zeros;
  zeros.assign("a\0b\0c", 5);
  char const needle[] = {'b', 0, 'c'};
  EXPECT_EQ(zeros.findInner(needle, 3, 0), 2);
}

TEST(CStringEdit, Substr) {
  CString s("abcde");
  EXPECT_EQ(s.substr(2, -1), "cde");
  EXPECT_EQ(s.substr(1, 100), "bcde");
  // A start equal to the length is allowed and gives an empty narrow string, even when the source
  // is wide.
  CString empty = s.substr(5, 3);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isWide());
  EXPECT_TRUE(wideOf("abcde").substr(1, 2).isWide());
  EXPECT_FALSE(wideOf("abcde").substr(5, 1).isWide());
}

TEST(CStringEdit, Replace) {
  CString s("a-b-c");
  s.replace("-", "--");
  EXPECT_EQ(s, "a--b--c");
  CString letters("xxx");
  letters.replace("x", "xx"); // inserted text is never searched again
  EXPECT_EQ(letters, "xxxxxx");
  CString unchanged("abc");
  unchanged.replace("", "z");
  EXPECT_EQ(unchanged, "abc");

  CString r("hello world");
  r.replace(0, 5, "goodbye");
  EXPECT_EQ(r, "goodbye world");
  r.replace(100, 0, "!"); // a start beyond the end appends
  EXPECT_EQ(r, "goodbye world!");
  CString euro;
  euro += 8364;
  // Index 7 is the blank, so one character is exchanged for one and the length stays 14 while the
  // text widens.
  r.replace(7, 1, euro);
  EXPECT_TRUE(r.isWide());
  EXPECT_EQ(r[7], 8364u);
  EXPECT_EQ(r.getLength(), 14);
}

TEST(CStringEdit, TrimAndLowerCase) {
  EXPECT_EQ(CString("\t value\r\n").trim(), "value");
  EXPECT_EQ(CString("\x0bvalue").trim().getLength(), 6); // a vertical tab is not a blank
  EXPECT_TRUE(CString(" \t\r\n").trim().isEmpty());
  EXPECT_FALSE(wideOf("   ").trim().isWide());

  CString bytes;
  bytes += char(196);
  bytes += 'B';
  CString lower = bytes.tolower();
  // Lower-casing touches ASCII letters and leaves 196 alone, although in Latin-1 that is a capital
  // letter.
  EXPECT_EQ(lower[0], 196u);
  EXPECT_EQ(lower[1], uint32_t('b'));
  EXPECT_TRUE(wideOf("MiXeD").tolower().isWide());
  EXPECT_EQ(wideOf("MiXeD").tolower(), "mixed");
}

TEST(CStringLists, SplitAndJoin) {
  using V = std::vector<std::string>;
  // Four separators give five fields, so the empty ones at both ends count. An empty text gives no
  // field at all, even when empty fields are kept.
  EXPECT_EQ(fields(CString(";a;;b;"), ';', false), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(fields(CString(";a;;b;"), ';', true), (V{"a", "b"}));
  EXPECT_EQ(fields(wideOf(";a;;b;"), ';', false), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(fields(CString(""), ';', false), V{});
  EXPECT_EQ(fields(CString("one"), ';', false), V{"one"});
  EXPECT_EQ(fields(CString("a b"), ' ', true), (V{"a", "b"}));

  qel::CStructArray<CString, 32> parts;
  parts.add(CString("first"));
  parts.add(CString(""));
  parts.add(CString("third"));
  CString joined("old");
  // Joining replaces the old content, and the empty middle part leaves two separators side by
  // side.
  joined.join(parts, '|');
  EXPECT_EQ(joined, "first||third");
  joined.join(parts, 8364); // a separator above 255 widens
  EXPECT_TRUE(joined.isWide());
  EXPECT_EQ(joined.getLength(), 12);
  EXPECT_EQ(joined[5], 8364u);
  qel::CStructArray<CString, 32> none;
  joined.join(none, ';');
  EXPECT_TRUE(joined.isEmpty());
}

TEST(CStringMatch, Wildcards) {
  struct Case {
    char const* text;
    char const* pattern;
    bool match;
  };
  // A star matches any run, even an empty one, and a question mark exactly one character; the
  // pattern must cover the whole text, and case matters. In abcabd the first ab leaves text over
  // after the question mark, so the star has to stretch to abc and try again.
  Case const cases[] = {
      {"50%", "*%", true},   {"%", "*%", true},      {"50", "*%", false},     {"%5", "*%", false},
      {"abc", "a?c", true},  {"ac", "a?c", false},   {"", "*", true},         {"", "", true},
      {"a", "", false},      {"a", "a*", true},      {"", "*a", false},       {"x.cpf", "*.cpf", true},
      {"x.cbf", "*.cpf", false}, {"aXbXc", "a*b*c", true}, {"abc", "A*", false}, {"abcabd", "*ab?", true},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(CString(c.text).doPatternMatch(CString(c.pattern), 0, 0), c.match) << c.text << " ~ " << c.pattern;
    // The pattern stays narrow here, so the match also runs across two widths.
    EXPECT_EQ(wideOf(c.text).doPatternMatch(CString(c.pattern), 0, 0), c.match) << c.text << " ~ " << c.pattern;
  }
}

TEST(CStringConcat, Operators) {
  CString a("left");
  EXPECT_EQ(a + "-right", "left-right");
  EXPECT_EQ(a + CString("+"), "left+");
  EXPECT_EQ("pre-" + a, "pre-left");
  EXPECT_EQ(a, "left");
  // Index 4 equals the length and reads the terminator, so concatenation has added nothing to its
  // left operand.
  EXPECT_EQ(a[4], 0u);
  EXPECT_TRUE(CString::EmptyString.isEmpty());
}
