#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"

using qel::CString;
using qel::CTextAnchor;
using qel::CTextReader;

using qeltest::firstLine;
using qeltest::utf8;

namespace {

// A reader named "t.txt" loaded with the bytes; the memory reader only lives for the load.
void loadText(CTextReader& reader, std::string const& text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  qel::CMemoryReader memory(bytes.data(), int(bytes.size()));
  ASSERT_EQ(0, reader.load(memory));
}

// A character as the tables write it: printable ASCII as itself, anything else as #code.
std::string show(int c) {
  if (c > 32 && c < 127)
    return std::string(1, char(c));
  return "#" + std::to_string(c);
}

std::string position(CTextReader const& reader) {
  return "@" + std::to_string(reader.getLine()) + ":" + std::to_string(reader.getColumn());
}

// Every character readChar delivers, each with its position, up to the end of the text; a
// failure ends the list with its first line.
std::string readAll(std::string const& text, bool showLineBreaks) {
  CTextReader reader(CString("t.txt"));
  loadText(reader, text);
  if (showLineBreaks)
    reader.setSkipLineBreaks(false);
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    int c = -1;
    long err = reader.readChar(c);
    if (err)
      return out + (out.empty() ? "! " : " ! ") + firstLine(err);
    if (c == 0)
      return out;
    if (!out.empty())
      out += ' ';
    out += show(c) + position(reader);
  }
  return out + "! no end";
}

struct CharCase {
  char const* text;
  bool showLineBreaks;
  char const* expected;
};

class TextReaderCharTest : public testing::TestWithParam<CharCase> {};

TEST_P(TextReaderCharTest, DeliversCharactersWithPositions) {
  CharCase const& c = GetParam();
  EXPECT_EQ(c.expected, readAll(c.text, c.showLineBreaks)) << "text: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextReaderCharTest,
    testing::Values(
        // Carriage returns are dropped but still take a column; line feeds only when visible.
        CharCase{"a\r\nb", true, "a@1:1 #10@1:3 b@2:1"}, CharCase{"a\r\nb", false, "a@1:1 b@2:1"},
        // Blanks and tabs at a line start are skipped; a later tab goes to the next multiple of 4.
        CharCase{"  \tx\ty", false, "x@1:5 #9@1:8 y@1:9"}, CharCase{"ab\n \t c d", true, "a@1:1 b@1:2 #10@1:3 c@2:6 #32@2:7 d@2:8"},
        // A UTF-8 byte order mark is an ordinary character.
        CharCase{"\xEF\xBB\xBFz", false, "#65279@1:1 z@1:2"},
        // A slash not starting a comment keeps its own position.
        CharCase{"a/b", false, "a@1:1 /@1:2 b@1:3"}, CharCase{"a/", false, "a@1:1 /@1:2"},
        // A line comment takes its line feed; the next line's blanks are skipped.
        CharCase{"a // c\n  b", true, "a@1:1 #32@1:2 b@2:3"}, CharCase{"//\nb", true, "b@2:1"},
        CharCase{"//$ special \\ x\n  q", true, "q@2:3"},
        // Block comments, with runs of stars, across lines; blanks after them are skipped.
        CharCase{"x/* c\n * **/  y", false, "x@1:1 y@2:9"}, CharCase{"/***/z", false, "z@1:6"},
        CharCase{"/* abc", false, "! Unfinished comment (file 't.txt', line 1, pos 1)."},
        CharCase{"ab\n  /* x *", false, "a@1:1 b@1:2 ! Unfinished comment (file 't.txt', line 2, pos 3)."},
        // Escapes.
        CharCase{"\\x41;", false, "A@1:4 ;@1:5"}, CharCase{"\\u00e9!", false, "#233@1:6 !@1:7"},
        CharCase{"\\U0001F600", false, "#128512@1:10"}, CharCase{"\\n\\t\\b\\r", false, "#10@1:2 #9@1:4 #8@1:6 #13@1:8"},
        CharCase{"\\\\\\'\\\"\\/\\/", false, "\\@1:2 '@1:4 \"@1:6 /@1:8 /@1:10"},
        CharCase{"\\u00g", false, "! Invalid hexadecimal value (file 't.txt', line 1, pos 1)."},
        CharCase{"\\u00", false, "! Invalid hexadecimal value (file 't.txt', line 1, pos 1)."},
        CharCase{"a\\x;", false, "a@1:1 ! Empty hexadecimal value (file 't.txt', line 1, pos 2)."},
        CharCase{"a\\x", false, "a@1:1 ! Empty hexadecimal value (file 't.txt', line 1, pos 2)."},
        CharCase{"ab\\", false, "a@1:1 b@1:2 ! Premature end of file (file 't.txt', line 1, pos 3)."},
        // A backslash and a blank at the end of a line join the next line to it.
        CharCase{"a \\ \nb", true, "a@1:1 #32@1:2 b@2:1"},
        // A backslash directly before the line feed also swallows the next line feed.
        CharCase{"a\\\nb\nc", true, "a@1:1 b@2:1 c@3:1"},
        // A UTF-8 sequence cut short at the end ends the text.
        CharCase{"a\xC3", false, "a@1:1"},
        // So does a sequence that decodes to the character 0.
        CharCase{"a\xC0\x80" "b", false, "a@1:1"}));

TEST(TextReaderTest, PushedBackCharactersKeepTheirPositions) {
  CTextReader reader(CString("t.txt"));
  loadText(reader, "ab\ncd");
  reader.setSkipLineBreaks(false);
  EXPECT_EQ('a', reader.readNextChar());
  EXPECT_TRUE(reader.isFirstOnLine());
  EXPECT_EQ('b', reader.readNextChar());
  reader.pushBack('b');
  reader.pushBack('X');
  // Last in, first out, each with the position it was given back at.
  EXPECT_EQ('X', reader.readNextChar());
  EXPECT_EQ('b', reader.readNextChar());
  EXPECT_EQ("@1:2", position(reader));
  EXPECT_FALSE(reader.isFirstOnLine());
  EXPECT_EQ('\n', reader.readNextChar());
  EXPECT_EQ('c', reader.readNextChar());
  reader.pushBack('c');
  EXPECT_EQ('c', reader.readNextChar());
  EXPECT_EQ("@2:1", position(reader));
  EXPECT_TRUE(reader.isFirstOnLine());
  EXPECT_EQ('d', reader.readNextChar());
  EXPECT_EQ("@2:2", position(reader));
  EXPECT_EQ(0, reader.readNextChar());
  EXPECT_EQ(0, reader.readNextChar());
}

TEST(TextReaderTest, OtherFormsDecodeUnitsAndStopAtAShortUnit) {
  struct {
    int form;
    std::string bytes;
    std::vector<int> chars;
  } const cases[] = {
      {CTextReader::kFormUnits16, std::string("a\0\xE9\0\xAC\x20x", 7), {'a', 0xE9, 0x20AC}},
      {CTextReader::kFormUnits32, std::string("A\0\0\0\0\1\0\0\1\2", 10), {'A', 256}},
      {CTextReader::kFormBytes, std::string("\xE9\xFFq", 3), {0xE9, 0xFF, 'q'}},
      {CTextReader::kFormBytes, std::string("a\0b", 3), {'a'}},
  };
  for (auto const& c : cases) {
    CTextReader reader(CString("t.txt"));
    loadText(reader, c.bytes);
    reader.setForm(c.form);
    std::vector<int> got;
    while (int ch = reader.readNextChar())
      got.push_back(ch);
    EXPECT_EQ(c.chars, got) << "form " << c.form;
  }
}

TEST(TextReaderTest, ParseIdReadsNamesWithExtraCharacters) {
  CTextReader reader(CString("t.txt"));
  loadText(reader, "  my-name.v2 _x9\tnext");
  CString id;
  CTextAnchor anchor;
  ASSERT_EQ(0, reader.parseId(id, &anchor, '-', '.'));
  EXPECT_EQ("my-name.v2", utf8(id));
  EXPECT_EQ(1, anchor.Line);
  EXPECT_EQ(3, anchor.Column);
  ASSERT_NE(nullptr, anchor.FileName);
  EXPECT_EQ("t.txt", utf8(*anchor.FileName));
  // The blank that ended the name is given back as it is and comes first again.
  int c = 0;
  ASSERT_EQ(0, reader.readChar(c));
  EXPECT_EQ(' ', c);
  EXPECT_EQ("@1:13", position(reader));
  // Without the extra characters a hyphen would end a name.
  ASSERT_EQ(0, reader.parseId(id, &anchor, 0, 0));
  EXPECT_EQ("_x9", utf8(id));
  EXPECT_EQ(14, anchor.Column);
  EXPECT_EQ("Premature end of file (file 't.txt', line 1, pos 20).", firstLine(reader.parseId(id, nullptr, 0, 0)));
  ASSERT_EQ(0, reader.readChar(c));
  EXPECT_EQ('\t', c);
  ASSERT_EQ(0, reader.parseId(id, nullptr, 0, 0));
  EXPECT_EQ("next", utf8(id));
  EXPECT_EQ("Premature end of file (file 't.txt', line 1, pos 24).", firstLine(reader.parseId(id, nullptr, 0, 0)));
}

TEST(TextReaderTest, ParseIdFailures) {
  struct {
    char const* text;
    char const* message;
  } const cases[] = {
      {" 1abc", "Invalid character '49' encountered (file 't.txt', line 1, pos 2)."},
      {"", "Premature end of file (file 't.txt', line 1, pos 0)."},
      {"ab\n+", "Premature end of file (file 't.txt', line 2, pos 1)."},
      {"\\", "Premature end of file (file 't.txt', line 1, pos 1)."},
  };
  for (auto const& c : cases) {
    CTextReader reader(CString("t.txt"));
    loadText(reader, c.text);
    CString id;
    if (c.text[0] == 'a') {
      ASSERT_EQ(0, reader.parseId(id, nullptr, 0, 0));
      int lf = 0;
      // Line breaks are skipped by mode: the line feed after "ab" was not given back.
      ASSERT_EQ(0, reader.readChar(lf));
      EXPECT_EQ('+', lf);
      reader.pushBack(lf);
    }
    EXPECT_EQ(c.message, firstLine(reader.parseId(id, nullptr, 0, 0))) << c.text;
    EXPECT_TRUE(reader.isSkipLineBreaks()) << "line-break mode restored after " << c.text;
  }
}

TEST(TextReaderTest, ParseStrJoinsPartsOfTheSameQuote) {
  struct {
    char const* text;
    bool showLineBreaks;
    char const* expected;
    int next; // the character read after the string (0: the end)
  } const cases[] = {
      {"'ab' 'cd'", false, "abcd", 0},
      {"  'ab' \"cd\"", false, "ab", '"'},
      {"\"a\\\"b\" x", false, "a\"b", 'x'},
      {"'a\\'b'", false, "a'b", 0},
      {"'ab'\n  'cd'", false, "abcd", 0},
      {"'ab'\n'cd'", true, "ab", '\n'},
      {"'a /* b */ c' /* gap */ 'd'", false, "a /* b */ cd", 0},
      {"'\\u00e9\\x20\\n'", false, "\xC3\xA9 \n", 0},
  };
  for (auto const& c : cases) {
    CTextReader reader(CString("t.txt"));
    loadText(reader, c.text);
    if (c.showLineBreaks)
      reader.setSkipLineBreaks(false);
    CString text;
    ASSERT_EQ("", firstLine(reader.parseStr(text, nullptr))) << c.text;
    EXPECT_EQ(c.expected, utf8(text)) << c.text;
    int next = -1;
    ASSERT_EQ(0, reader.readChar(next));
    EXPECT_EQ(c.next, next) << c.text;
  }
}

TEST(TextReaderTest, ParseStrAnchorAndFailures) {
  {
    CTextReader reader(CString("t.txt"));
    loadText(reader, "a\n   'x'");
    int c = 0;
    ASSERT_EQ(0, reader.readChar(c));
    CString text;
    // Line breaks are visible while a string is parsed: a line feed is not its quote.
    EXPECT_EQ("String's starting quote expected (file 't.txt', line 1, pos 2).", firstLine(reader.parseStr(text, nullptr)));
    CTextAnchor anchor;
    ASSERT_EQ(0, reader.parseStr(text, &anchor));
    EXPECT_EQ("x", utf8(text));
    EXPECT_EQ(2, anchor.Line);
    EXPECT_EQ(4, anchor.Column);
  }
  struct {
    char const* text;
    char const* message;
  } const cases[] = {
      {" x", "String's starting quote expected (file 't.txt', line 1, pos 2)."},
      {"\\'x'", "String's starting quote expected (file 't.txt', line 1, pos 2)."},
      {"'abc\n'", "Unfinished line when reading string (file 't.txt', line 1, pos 5)."},
      {"'abc", "Premature end of file when reading string (file 't.txt', line 1, pos 4)."},
      {"'ab' 'c", "Premature end of file when reading string (file 't.txt', line 1, pos 7)."},
      {"'a\\u12'", "Invalid hexadecimal value (file 't.txt', line 1, pos 3)."},
  };
  for (auto const& c : cases) {
    CTextReader reader(CString("t.txt"));
    loadText(reader, c.text);
    CString text;
    EXPECT_EQ(c.message, firstLine(reader.parseStr(text, nullptr))) << c.text;
    EXPECT_TRUE(reader.isSkipLineBreaks());
  }
}

// A reader whose special lines are collected instead of skipped.
class SpecialReader : public CTextReader {
public:
  SpecialReader() : CTextReader(CString("t.txt")) {}
  long processSpecialBlock() override {
    // Comments are not recognised here, so the slashes arrive as characters.
    int c = 0;
    while (readChar(c) == 0 && c != 0 && c != '\n')
      special += char(c);
    return 0;
  }
  std::string special;
};

TEST(TextReaderTest, SpecialLinesGoToTheOverride) {
  SpecialReader reader;
  loadText(reader, "a\n//$ key // v\nb");
  int c = 0;
  ASSERT_EQ(0, reader.readChar(c));
  EXPECT_EQ('a', c);
  ASSERT_EQ(0, reader.readChar(c));
  EXPECT_EQ('b', c);
  EXPECT_EQ(" key // v", reader.special);
}

TEST(TextReaderTest, LoadFailureLeavesTheReaderUnchanged) {
  CTextReader reader(CString("t.txt"));
  loadText(reader, "xy");
  EXPECT_EQ('x', reader.readNextChar());
  qel::CFileReader unopened;
  EXPECT_NE("", firstLine(reader.load(unopened)));
  EXPECT_EQ('y', reader.readNextChar());
}

TEST(TextWriterTest, LinesReadBackThroughTheReader) {
  qeltest::TempDir dir;
  std::string path = dir.file("lines.txt");
  CString wide("caf");
  wide += 0xE9;
  wide += ' ';
  wide += 0x20AC;
  wide += 0x1F600;
  std::vector<CString> lines = {CString("first line"), wide, CString(""), CString("name = 'va\\'lue'")};
  {
    qel::CTextWriter writer;
    ASSERT_EQ(0, writer.open(CString(path.c_str())));
    for (auto const& line : lines)
      ASSERT_EQ(0, writer.writeLine(line));
  }
  // UTF-8, no byte order mark, every line ended by one line feed.
  EXPECT_EQ("first line\ncaf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80\n\nname = 'va\\'lue'\n", qeltest::readFile(path));

  qel::CFileReader file;
  ASSERT_EQ(0, file.open(CString(path.c_str()), false));
  CTextReader reader(CString(path.c_str()));
  ASSERT_EQ(0, reader.load(file));
  reader.setSkipLineBreaks(false);
  for (size_t i = 0; i < 3; ++i) {
    CString got;
    int c = 0;
    for (;;) {
      ASSERT_EQ(0, reader.readChar(c));
      if (c == '\n' || c == 0)
        break;
      got += c;
    }
    EXPECT_EQ('\n', c);
    EXPECT_EQ(utf8(lines[i]), utf8(got)) << i;
  }
  CString id;
  ASSERT_EQ(0, reader.parseId(id, nullptr, 0, 0));
  EXPECT_EQ("name", utf8(id));
  int c = 0;
  ASSERT_EQ(0, reader.readChar(c));
  ASSERT_EQ(0, reader.readChar(c));
  EXPECT_EQ('=', c);
  CString value;
  ASSERT_EQ(0, reader.parseStr(value, nullptr));
  EXPECT_EQ("va'lue", utf8(value));
}

TEST(TextWriterTest, TakesOverALockedFileAndWritesFromItsStart) {
  qeltest::TempDir dir;
  std::string path = dir.file("held.txt");
  {
    std::ofstream(path) << "old contents that are longer\n";
  }
  qel::CFileReader held;
  ASSERT_EQ(0, held.open(CString(path.c_str()), true));
  bool locked = false;
  ASSERT_EQ(0, held.lock(locked, 0, 10));
  ASSERT_TRUE(locked);
  char skipped[4];
  ASSERT_EQ(0, held.read(skipped, 4));

  qel::CTextWriter writer;
  ASSERT_EQ(0, writer.open(held));
  EXPECT_EQ(-1, held.getDescriptor());
  EXPECT_TRUE(writer.getFile().isLocked());
  ASSERT_EQ(0, writer.writeLine(CString("new")));
  ASSERT_EQ(0, writer.flush());
  ASSERT_EQ(0, writer.getFile().truncate());
  ASSERT_EQ(0, writer.getFile().close());
  EXPECT_EQ("new\n", qeltest::readFile(path));
}

TEST(TextWriterTest, FailuresAreReported) {
  qeltest::TempDir dir;
  qel::CTextWriter writer;
  EXPECT_NE("", firstLine(writer.open(CString((dir.path() + "/missing/x.txt").c_str()))));
  qel::CFileReader readOnly;
  EXPECT_NE("", firstLine(writer.open(readOnly)));
  // Lines for a writer that never opened a file fail when they reach the file.
  ASSERT_EQ(0, writer.writeLine(CString("lost")));
  EXPECT_NE("", firstLine(writer.flush()));
}

} // namespace
