#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CImageSet.h"
#include "Support/ErrorText.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "UI/TextTestSupport.h"

using qel::CString;
using qel::CTextWrapper;
using Line = CTextWrapper::CLine;

namespace {

class TextWrapper : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(rig.fontObject != nullptr); }

  // The characters a line shows, '#' for an inline image.
  std::string shown(Line const& line) {
    std::string text;
    for (int i = 0; i < line.characters.getCount(); ++i) {
      auto const& c = line.characters[i];
      text += c.isText ? rig.charOf(c.image) : '#';
    }
    return text;
  }

  CTextWrapper& wrapped(char const* text, double width, CTextWrapper::ETextAlignment alignment) {
    wrapper.setFontObject(rig.fontObject);
    wrapper.setIsWrapped(true);
    wrapper.setWrapWidth(width);
    wrapper.setTextAlignment(alignment);
    wrapper.addParagraph(CString(text));
    wrapper.update();
    return wrapper;
  }

  qeltest::TextRig rig;
  CTextWrapper wrapper{nullptr};
};

TEST_F(TextWrapper, BreaksAtTheLastBlankAndPlacesEachAlignment) {
  struct Case {
    CTextWrapper::ETextAlignment alignment;
    double x1, x2, stretch1;
  } const cases[] = {
      {CTextWrapper::kAlignLeft, 0, 0, 0},
      {CTextWrapper::kAlignCenter, 2, 22.5, 0},
      {CTextWrapper::kAlignRight, 2, 43, 0},
      {CTextWrapper::kAlignJustify, 0, 0, 4},
  };
  for (auto const& c : cases) {
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setIsWrapped(true);
    w.setWrapWidth(75);
    w.setTextAlignment(c.alignment);
    w.addParagraph(CString("aaa bbb ccc"));
    auto& p = w.getParagraph(0);
    ASSERT_EQ(p.lines.getCount(), 2);
    EXPECT_EQ(shown(p.lines[0]), "aaa bbb"); // the breaking blank is on neither line
    EXPECT_EQ(shown(p.lines[1]), "ccc");
    EXPECT_DOUBLE_EQ(p.lines[0].width, 71);
    EXPECT_DOUBLE_EQ(p.lines[1].width, 30);
    EXPECT_EQ(p.lines[1].firstCharIndex, 8);
    EXPECT_DOUBLE_EQ(p.lines[0].x, c.x1) << c.alignment;
    EXPECT_DOUBLE_EQ(p.lines[1].x, c.x2) << c.alignment;
    EXPECT_DOUBLE_EQ(p.lines[0].blankStretch, c.stretch1) << c.alignment;
    EXPECT_DOUBLE_EQ(p.lines[1].blankStretch, 0) << "the last line is not stretched";
    EXPECT_EQ(p.lines[0].next, &p.lines[1]);
    EXPECT_DOUBLE_EQ(p.lines[1].y, 10);
  }
}

TEST_F(TextWrapper, AWordWiderThanTheLineOverflows) {
  auto& p = wrapped("abcdefghij", 50, CTextWrapper::kAlignLeft).getParagraph(0);
  ASSERT_EQ(p.lines.getCount(), 1);
  EXPECT_EQ(shown(p.lines[0]), "abcdefghij");
  EXPECT_DOUBLE_EQ(p.lines[0].width, 100);
}

// A name field breaks a word longer than its line at the letter that no longer fits (blanks still
// break first); a list's row wider than its room ends in an ellipsis (three full stops in a font
// without one), after the last word that fits, else after the letters that fit; the text whole.
TEST_F(TextWrapper, LongWordsBreakOrEndInAnEllipsisWhereAsked) {
  struct Case {
    char const* text;
    bool broken, ellipsis;
    std::vector<std::string> lines;
    double lastWidth;
  } const cases[] = {
      {"abcdefghij", true, false, {"abcde", "fghij"}, 50},
      {"aa bbbbbbbbbbbb", true, false, {"aa", "bbbbb", "bbbbb", "bb"}, 20},
      {"abc defghij", false, true, {"abc..."}, 61},
      {"abcdefghij", false, true, {"abcd..."}, 71},
      {"abcdefg", false, true, {"abcdefg"}, 70},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setIsWrapped(c.broken);
    w.setIsLongWordBroken(c.broken);
    w.setIsEllipsis(c.ellipsis);
    w.setWrapWidth(c.broken ? 50 : 75);
    w.addParagraph(CString(c.text));
    w.update();
    auto& p = w.getParagraph(0);
    std::vector<std::string> lines;
    for (int i = 0; i < p.lines.getCount(); ++i)
      lines.push_back(shown(p.lines[i]));
    EXPECT_EQ(lines, c.lines);
    ASSERT_GT(p.lines.getCount(), 0);
    EXPECT_DOUBLE_EQ(p.lines[p.lines.getCount() - 1].width, c.lastWidth);
    EXPECT_EQ(qeltest::text(p.text), c.text);
  }
}

// A word that no blank can break (a file's path in a message) goes on after its last "/" that
// fits, else, where long words break, after its last letter that fits; no line begins with a
// closing quote or stop, and a word's opening quote never ends a line alone. Five letters fit.
TEST_F(TextWrapper, AWordTooLongForItsLineBreaksAfterASlashAndKeepsItsQuotes) {
  struct Case {
    char const* text;
    bool broken; // long words break at a letter
    std::vector<std::string> lines;
    int secondStart; // the second line's first character in the text
  } const cases[] = {
      {"ab/cdefgh", true, {"ab/", "cdefg", "h"}, 3},
      {"Quelmar/Audio", true, {"Quelm", "ar/", "Audio"}, 5},
      {"a/b/cdefg", true, {"a/b/", "cdefg"}, 4},
      {"ab/.cdefg", true, {"ab/", ".cdef", "g"}, 3}, // a stop within a name is no closing mark
      {"abcde.f/g", true, {"abcde", ".f/g"}, 5},
      {"'/tmp/Quelmar/Audio Plug-Ins/'.", true, {"'/", "tmp/", "Quelm", "ar/", "Audio", "Plug-", "Ins", "/'."}, 2},
      {"((((((ab", true, {"(((((", "(ab"}, 5},
      {"abcd/'", true, {"abcd", "/'"}, 4},
      {"abcde'", true, {"abcd", "e'"}, 4},
      {"abcde.'", true, {"abcd", "e.'"}, 4},
      {"'abcdefgh'", true, {"'abcd", "efgh'"}, 5},
      {"x 'abcdefghij'", true, {"x", "'abcd", "efghi", "j'"}, 2},
      {"ab cd '/ef'", true, {"ab cd", "'/ef'"}, 6},
      {"abcdefghij", true, {"abcde", "fghij"}, 5},
      {"abc/defghij", false, {"abc/", "defghij"}, 4},
      {"abcdefghij'", false, {"abcdefghij'"}, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setIsWrapped(true);
    w.setIsLongWordBroken(c.broken);
    w.setWrapWidth(50);
    w.setTextAlignment(CTextWrapper::kAlignLeft);
    w.addParagraph(CString(c.text));
    w.update();
    auto& p = w.getParagraph(0);
    std::vector<std::string> lines;
    for (int i = 0; i < p.lines.getCount(); ++i) {
      lines.push_back(shown(p.lines[i]));
      EXPECT_LE(p.lines[i].width, c.broken ? 51.0 : 200.0) << "line " << i;
    }
    EXPECT_EQ(lines, c.lines);
    if (c.secondStart >= 0 && p.lines.getCount() > 1) {
      EXPECT_EQ(p.lines[1].firstCharIndex, c.secondStart);
    }
    EXPECT_EQ(qeltest::text(p.text), c.text);
  }
}

// Names in messages (a kept copy's file name, its folder) stay readable and typeable: a word that
// fits on a line moves to the next line whole, quotes and all; a word longer than a line goes on
// after its last "/" that fits, else after its last "-", "." or "_", never inside a run of
// digits, and only where no such mark is, after its last letter that fits (a field's long words)
// or not at all. A mark that begins a word stays with it, a quote too where the word must break.
// Each letter is 10 pixels wide.
TEST_F(TextWrapper, WordsMoveWholeAndLongNamesBreakOnlyAfterTheirMarks) {
  struct Case {
    char const* text;
    double width;
    bool broken; // long words break at a letter
    std::vector<std::string> lines;
  } const cases[] = {
      // A word that fits moves whole, quotes and all.
      {"kept as 'ab-12'", 80, true, {"kept as", "'ab-12'"}},
      {"as 'pre.da-1215'", 130, true, {"as", "'pre.da-1215'"}},
      // A name that fits a line only without its opening quote keeps the quote: the name breaks
      // after its mark, the quote on the line of its first part, never at the end of the line
      // before.
      {"as 'ab-cd' in", 60, true, {"as", "'ab-", "cd' in"}},
      {"abcd 'wxyz'", 50, true, {"abcd", "'wxy", "z'"}},
      // A kept copy's name one letter longer than the line, with and without the words before.
      {"as 'preset.damaged-20261215-222144'", 200, true, {"as", "'preset.damaged-", "20261215-222144'"}},
      {"'damaged-20261215-222144'", 140, true, {"'damaged-", "20261215-", "222144'"}},
      {"'default-preset.damaged-20261215-222144'", 390, true, {"'default-preset.damaged-20261215-", "222144'"}},
      // A folder name longer than a line, in a path.
      {"'/tmp/qel/damaged-file-notices/'", 120, true, {"'/tmp/qel/", "damaged-", "file-", "notices/'"}},
      {"my_long_name", 70, true, {"my_", "long_", "name"}},
      // Where long words do not break at a letter, the marks still part them.
      {"Plug-Ins-Folder", 70, false, {"Plug-", "Ins-", "Folder"}},
      // A leading mark stays with its word; digits alone go on where they must.
      {".configuration", 50, true, {".conf", "igura", "tion"}},
      {"x 1234567", 50, true, {"x", "12345", "67"}},
      {"ab12345", 50, true, {"ab", "12345"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setIsWrapped(true);
    w.setIsLongWordBroken(c.broken);
    w.setWrapWidth(c.width);
    w.setTextAlignment(CTextWrapper::kAlignLeft);
    w.addParagraph(CString(c.text));
    w.update();
    auto& p = w.getParagraph(0);
    std::vector<std::string> lines;
    for (int i = 0; i < p.lines.getCount(); ++i) {
      lines.push_back(shown(p.lines[i]));
      EXPECT_LE(p.lines[i].width, c.width + 1.0) << "line " << i;
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(qeltest::text(p.text), c.text);
  }
}

TEST_F(TextWrapper, JustifiedLineEndedByBreakTagIsNotStretched) {
  auto& p = wrapped("a b[BR]c d e f g", 45, CTextWrapper::kAlignJustify).getParagraph(0);
  ASSERT_GE(p.lines.getCount(), 3);
  EXPECT_EQ(shown(p.lines[0]), "a b");
  EXPECT_DOUBLE_EQ(p.lines[0].blankStretch, 0);
  EXPECT_EQ(shown(p.lines[1]), "c d");
  EXPECT_GT(p.lines[1].blankStretch, 0);
}

TEST_F(TextWrapper, TagTable) {
  struct Case {
    char const* text;
    std::vector<std::string> lines;
    std::string boldMask; // 'b' for a bold glyph, '.' otherwise, over all elements
  } const cases[] = {
      {"[[B]x", {"[x"}, ".b"},
      {"[Q]x", {"[Q]x"}, "...."},
      {"a[b", {"a[b"}, "..."},
      {"[B]x[B]y[/B]z", {"xyz"}, "bb."},
      {"[IMG=nope#First]", {"[IMG=nope#First]"}, "................"},
      {"[IMG=is.button#Nothing]", {"#"}, "."},
      {"a[BR]b", {"a", "b"}, ".."},
      {"ab\n", {"ab", ""}, ".."},
      {"[b]x", {"[b]x"}, "...."},
  };
  for (auto const& c : cases) {
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setTextAlignment(CTextWrapper::kAlignLeft);
    w.addParagraph(CString(c.text));
    auto& p = w.getParagraph(0);
    std::vector<std::string> lines;
    std::string mask;
    for (int l = 0; l < p.lines.getCount(); ++l) {
      lines.push_back(shown(p.lines[l]));
      for (int i = 0; i < p.lines[l].characters.getCount(); ++i)
        mask += rig.isBold(p.lines[l].characters[i].image) ? 'b' : '.';
    }
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(mask, c.boldMask) << c.text;
  }
}

// Outside text (a path, a name read from a file) put into marked-up text shows as it is written,
// whatever tag it spells, and comes back whole for the clipboard.
TEST_F(TextWrapper, LiteralTextShowsEveryBracketAsWritten) {
  CString marked("a[");
  marked += 0x2060;
  marked += "b";
  for (CString const& outside : {CString("[B]x"), CString("/tmp/[I]x/[/I]y"), CString("[N/A]a"), CString("a[BR]b"),
                                 CString("[IMG=is.button#First]"), CString("[[B]]"), CString("["), CString("x]"), marked}) {
    std::string const written = qeltest::text(outside);
    SCOPED_TRACE(written);
    CString const literal = CTextWrapper::literalText(outside);
    EXPECT_EQ(CTextWrapper::plainText(literal), outside);
    EXPECT_TRUE(CTextWrapper::getItemEnabled(literal));
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setTextAlignment(CTextWrapper::kAlignLeft);
    w.addParagraph(literal);
    auto& p = w.getParagraph(0);
    ASSERT_EQ(p.lines.getCount(), 1);
    if (outside == marked)
      continue; // its mark has no glyph: what shows is "a[b"
    EXPECT_EQ(shown(p.lines[0]), written);
    for (int i = 0; i < p.lines[0].characters.getCount(); ++i)
      EXPECT_FALSE(rig.isBold(p.lines[0].characters[i].image)) << i;
  }
  EXPECT_EQ(CTextWrapper::literalText(CString("plain")), "plain");
}

TEST_F(TextWrapper, InlineImagesTakeTheirActionAndRaiseTheLine) {
  auto& p = wrapped("a[IMG=is.button#Tall:Help]b[IMG=is.button#First]", 200, CTextWrapper::kAlignLeft)
                .getParagraph(0);
  ASSERT_EQ(p.lines.getCount(), 1);
  Line const& line = p.lines[0];
  ASSERT_EQ(line.characters.getCount(), 4);
  auto const& tall = line.characters[1];
  EXPECT_EQ(tall.image, rig.tall);
  EXPECT_EQ(tall.actionIndex, 0);
  EXPECT_EQ(tall.textIndex, 1);
  EXPECT_DOUBLE_EQ(tall.width, 12);
  ASSERT_EQ(p.imageActions.getCount(), 1);
  EXPECT_EQ(p.imageActions[0], "Help");
  // raise 2, ascent 8: the 30 pixel image lifts the line to 30 and moves its content down
  EXPECT_DOUBLE_EQ(tall.y, -0.5 * (2 + 30) + 8);
  EXPECT_DOUBLE_EQ(line.height, 30);
  EXPECT_DOUBLE_EQ(line.contentOffset, 0.5 * (2 + 30) - 8);
  EXPECT_EQ(line.characters[3].actionIndex, -1);
  EXPECT_EQ(line.characters[2].textIndex, 26);
}

TEST_F(TextWrapper, SuperscriptIsRaisedByHalfTheRaiseHeight) {
  auto& p = wrapped("a[SUP]b", 200, CTextWrapper::kAlignLeft).getParagraph(0);
  ASSERT_EQ(p.lines[0].characters.getCount(), 2);
  EXPECT_DOUBLE_EQ(p.lines[0].characters[0].y, 8);
  EXPECT_DOUBLE_EQ(p.lines[0].characters[1].y, 7);
  EXPECT_TRUE(rig.isSuperscript(p.lines[0].characters[1].image));
}

TEST_F(TextWrapper, PasswordMasksTagsButNotTheActivePrefix) {
  wrapper.isPassword = true;
  wrapper.activeParagraphPrefix = CString(">");
  wrapper.addParagraph(CString("ab[B]"));
  wrapper.addParagraph(CString("xy"));
  wrapper.setFontObject(rig.fontObject);
  wrapper.setActiveParagraph(1);
  EXPECT_EQ(shown(wrapper.getParagraph(0).lines[0]), "*****");
  EXPECT_EQ(shown(wrapper.getParagraph(1).lines[0]), ">**");
  EXPECT_EQ(wrapper.getParagraph(0).text, "ab[B]");
}

TEST_F(TextWrapper, DisabledPrefixAndLengthLimit) {
  wrapper.maxParagraphLength = 3;
  wrapper.addParagraph(CString("[N/A]abcdef"));
  wrapper.addParagraph(CString("[N/A"));
  EXPECT_TRUE(wrapper.getParagraph(0).isDisabled);
  EXPECT_EQ(wrapper.getParagraph(0).text, "abc");
  EXPECT_FALSE(wrapper.getParagraph(1).isDisabled);
  EXPECT_EQ(wrapper.getParagraph(1).text, "[N/");
  EXPECT_FALSE(CTextWrapper::getItemEnabled(CString("[N/A]x")));
  EXPECT_TRUE(CTextWrapper::getItemEnabled(CString("x[N/A]")));
  EXPECT_FALSE(wrapper.changeParagraph(0, CString("abc")));
  EXPECT_FALSE(wrapper.changeParagraph(5, CString("abc")));
  EXPECT_TRUE(wrapper.changeParagraph(0, CString("xyz")));
  EXPECT_FALSE(wrapper.getParagraph(0).isDisabled);
}

// A note (a list's row that tells rather than offers) is disabled and never widens the text: the
// text is as wide as its other rows, and the note wraps in that width, or ends in an ellipsis
// where the rows do, its text kept whole. Text of notes alone is as wide as their lines. A note
// with a least width (in lines' heights: 10 pixels here) wraps to it where the rows are narrower,
// and the text widens to the note's widest line, never past that width.
TEST_F(TextWrapper, ANoteTakesTheWidthOfTheOtherRows) {
  struct Case {
    char const* name;
    bool isEllipsis;
    bool hasRow;  // a row "aaaaaa" (60 wide) above the note
    double width; // the wrap width, as the list's view gives it
    double least; // the note's least width in lines' heights
    std::vector<std::string> lines;
    double textWidth;
  } const cases[] = {
      {"wrapped to the row", false, true, 60, 0, {"bbb", "ccc", "ddd"}, 60},
      {"shortened where rows end in an ellipsis", true, true, 60, 0, {"bb..."}, 60},
      {"notes alone", false, false, 75, 0, {"bbb ccc", "ddd"}, 71},
      {"no width yet", false, true, 0, 0, {}, 60},
      {"wrapped to its least width past narrower rows", false, true, 60, 8, {"bbb ccc", "ddd"}, 71},
      {"wrapped to rows wider than its least width", false, true, 60, 4, {"bbb", "ccc", "ddd"}, 60},
      {"as wide as its line where that is narrower than its least width", false, true, 60, 30, {"bbb ccc ddd"}, 110},
      {"no least width where rows end in an ellipsis", true, true, 60, 8, {"bb..."}, 60},
      {"wrapped to its least width before the view has a width", false, true, 0, 8, {"bbb ccc", "ddd"}, 71},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setIsEllipsis(c.isEllipsis);
    w.setNoteLeastWidth(c.least);
    w.setWrapWidth(c.width);
    if (c.hasRow)
      w.addParagraph(CString("aaaaaa"));
    int const index = w.addParagraph(CTextWrapper::NotePrefix + "bbb ccc ddd");
    EXPECT_FALSE(CTextWrapper::getItemEnabled(CTextWrapper::NotePrefix + "x")) << "a note reads as disabled";
    double width = 0.0, height = 0.0;
    w.getTextSize(width, height);
    EXPECT_DOUBLE_EQ(width, c.textWidth);
    EXPECT_TRUE(w.hasNotes());
    auto& p = w.getParagraph(index);
    EXPECT_TRUE(p.isNote);
    EXPECT_TRUE(p.isDisabled);
    EXPECT_EQ(qeltest::text(p.text), "bbb ccc ddd");
    std::vector<std::string> lines;
    for (int i = 0; i < p.lines.getCount(); ++i) {
      lines.push_back(shown(p.lines[i]));
      EXPECT_LE(p.lines[i].width, std::max({c.width, 60.0, w.getNoteLeastWidth()}) + 1.0); // a line's ink may take one pixel more
    }
    EXPECT_EQ(lines, c.lines);
  }
  {
    // Wrapped text has the width its place gives it: a note there wraps to that as every row does.
    CTextWrapper w(nullptr);
    w.setFontObject(rig.fontObject);
    w.setNoteLeastWidth(8);
    EXPECT_DOUBLE_EQ(w.getNoteLeastWidth(), 80);
    w.setIsWrapped(true);
    w.setWrapWidth(60);
    w.addParagraph(CTextWrapper::NotePrefix + "bbb ccc ddd");
    EXPECT_DOUBLE_EQ(w.getNoteLeastWidth(), 0);
    EXPECT_EQ(w.getParagraph(0).lines.getCount(), 3);
  }
  // A row given again without the mark is a row like any other.
  CTextWrapper w(nullptr);
  w.setFontObject(rig.fontObject);
  w.addParagraph(CTextWrapper::NotePrefix + "bbb");
  EXPECT_TRUE(w.changeParagraph(0, CString("ccc")));
  EXPECT_FALSE(w.getParagraph(0).isNote);
  EXPECT_FALSE(w.hasNotes());
}

TEST_F(TextWrapper, VerticalCentringMovesLinesButNotTheirKeys) {
  wrapper.setFontObject(rig.fontObject);
  wrapper.setLineHeightModifier(10);
  wrapper.setTextAlignmentV(CTextWrapper::kAlignVCenter);
  wrapper.setAvailableHeight(100);
  wrapper.addParagraph(CString("a"));
  double width = 0, height = 0;
  wrapper.getTextSize(width, height);
  EXPECT_DOUBLE_EQ(height, 20);
  Line* line = wrapper.findLineAt(0);
  ASSERT_NE(line, nullptr);
  EXPECT_DOUBLE_EQ(line->y, 40);
  EXPECT_EQ(wrapper.findLineAt(-50), line) << "above every key: the first line";
}

TEST_F(TextWrapper, SeparatorLineIsAsHighAsTheRuleImage) {
  wrapper.setFontObject(rig.fontObject);
  wrapper.setLineHeightModifier(3);
  wrapper.setTextAlignment(CTextWrapper::kAlignCenter);
  wrapper.setWrapWidth(100);
  wrapper.addParagraph(CTextWrapper::SeparatorLine);
  auto& p = wrapper.getParagraph(0);
  ASSERT_EQ(p.lines.getCount(), 1);
  EXPECT_DOUBLE_EQ(p.lines[0].height, 20 + 3);
  EXPECT_DOUBLE_EQ(p.lines[0].x, 0);
  ASSERT_EQ(p.lines[0].characters.getCount(), 1);
  EXPECT_DOUBLE_EQ(p.lines[0].characters[0].width, 0);
  EXPECT_TRUE(p.lines[0].characters[0].isSeparator);
  EXPECT_EQ(p.imageActions[0], "Action");
}

TEST_F(TextWrapper, EmptyTextAndNoParagraphs) {
  wrapper.setFontObject(rig.fontObject);
  wrapper.setLineHeightModifier(1);
  double width = 0, height = 0;
  wrapper.getTextSize(width, height);
  ASSERT_EQ(wrapper.getParagraphCount(), 1) << "an empty list gets one empty paragraph";
  EXPECT_EQ(wrapper.getParagraph(0).lines.getCount(), 1);
  EXPECT_DOUBLE_EQ(height, 11);

  CTextWrapper none(nullptr);
  none.allowNoParagraphs = true;
  none.setFontObject(rig.fontObject);
  none.getTextSize(width, height);
  EXPECT_EQ(none.getParagraphCount(), 0);
  EXPECT_DOUBLE_EQ(height, 10);
  EXPECT_EQ(none.findLineAt(0), nullptr);
  EXPECT_EQ(none.getParagraph(3).lines.getCount(), 0);

  CTextWrapper narrow(nullptr);
  narrow.setFontObject(rig.fontObject);
  narrow.setIsWrapped(true);
  narrow.setWrapWidth(0.5);
  narrow.addParagraph(CString("abc"));
  narrow.getTextSize(width, height);
  EXPECT_EQ(narrow.getParagraph(0).lines.getCount(), 0);
  EXPECT_DOUBLE_EQ(height, 10);
}

TEST_F(TextWrapper, ParagraphEditsKeepIndexesAndPositions) {
  wrapper.setFontObject(rig.fontObject);
  wrapper.setParagraphSpacing(5);
  wrapper.addParagraph(CString("aaa"));
  wrapper.update();
  wrapper.changeParagraph(0, CString("ccc"));
  // The waiting re-wrap of "ccc" follows it to its new place.
  wrapper.insertParagraph(0, CString("b"));
  auto& moved = wrapper.getParagraph(1);
  ASSERT_EQ(moved.lines.getCount(), 1);
  EXPECT_EQ(shown(moved.lines[0]), "ccc");
  EXPECT_EQ(moved.lines[0].paragraphIndex, 1);
  EXPECT_DOUBLE_EQ(moved.lines[0].y, 15);
  EXPECT_DOUBLE_EQ(moved.y, 10);

  wrapper.changeParagraph(1, CString("dd"));
  wrapper.deleteParagraph(0);
  auto& left = wrapper.getParagraph(0);
  ASSERT_EQ(left.lines.getCount(), 1);
  EXPECT_EQ(shown(left.lines[0]), "dd");
  EXPECT_EQ(left.lines[0].paragraphIndex, 0);
  EXPECT_EQ(left.lines[0].previous, nullptr);
  EXPECT_EQ(left.lines[0].next, nullptr);
  wrapper.clearParagraphs();
  EXPECT_EQ(wrapper.getParagraphCount(), 0);
}

TEST_F(TextWrapper, FontObjectIsRequired) {
  ASSERT_EQ(wrapper.setFontObject(rig.fontObject), 0);
  EXPECT_DOUBLE_EQ(wrapper.ascent, 8);
  EXPECT_DOUBLE_EQ(wrapper.descent, 2);
  EXPECT_DOUBLE_EQ(wrapper.raiseHeight, 2);
  long err = wrapper.setFontObject(nullptr);
  EXPECT_NE(qeltest::firstLine(err).find("Font object is empty."), std::string::npos);
  EXPECT_DOUBLE_EQ(wrapper.ascent, 8);
  EXPECT_NE(wrapper.fonts[3], nullptr);
  EXPECT_EQ(wrapper.fonts[1], wrapper.fonts[3]) << "a missing style falls back to regular";
}

} // namespace
