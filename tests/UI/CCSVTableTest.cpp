// The CSV table and its line reader: the reading rules as one table of lines and cells, writing,
// sorting, the limits on outside files, and both directions against Python's csv module.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Core/CMemoryStream.h"
#include "Core/CTextReaderLine.h"
#include "Support/ErrorText.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"
#include "UI/CCSVTable.h"

using qel::CCSVTable;
using qel::CString;
using qeltest::TempDir;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Encodes the table's characters by hand, so that cells can be compared as bytes. U+20AC, for
// example, takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
std::string utf8(CString const& s) {
  std::string out;
  for (int i = 0; i < s.getLength(); ++i) {
    uint32_t const c = s[i];
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Goes through c_str(), so the text ends at its first zero byte.
CString fromUtf8(std::string const& s) {
  CString out;
  out.assignUTF8(s.c_str());
  return out;
}

// Asks each row for its own cell count, since rows may differ in length; a row without cells
// becomes an empty vector.
Rows rowsOf(CCSVTable const& table) {
  Rows out;
  for (int r = 0; r < table.getRowCount(); ++r) {
    out.emplace_back();
    for (int c = 0; c < table.getCellCount(r); ++c)
      out.back().push_back(utf8(table.getValue(r, c)));
  }
  return out;
}

// Passes the size along with the bytes, so zero bytes in the input reach the reader. The rows are
// returned even when loading failed; a caller who cares passes `ok`.
Rows read(std::string const& bytes, bool* ok = nullptr) {
  qel::CMemoryReader stream(reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
  CCSVTable table;
  bool const result = table.loadFromStream(stream);
  if (ok)
    *ok = result;
  return rowsOf(table);
}

// Binary mode keeps CR LF as written. The stream closes on return, so the file is complete when a
// test loads it.
void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

} // namespace

TEST(CSVTable, ReadingRules) {
  struct Case {
    char const* name;
    // A string with a length, because some cases contain zero bytes at which a plain C string
    // would end.
    std::string bytes;
    // Quotes may open in the middle of a field: ab"c,d"e is the one cell abc,de. Of four quotes,
    // the outer two enclose and the inner two stand for one. A trailing comma adds an empty cell,
    // but a line of blanks or a comment adds no row.
    Rows rows;
  } const cases[] = {
      {"two quoted fields", "\"a\",\"b\"\n", {{"a", "b"}}},
      {"comma and blank in quotes, then ;", "\"x, y\";z\n", {{"x, y", "z"}}},
      {"four quotes", "\"\"\"\"\n", {{"\""}}},
      {"quote inside a field", "ab\"c,d\"e\n", {{"abc,de"}}},
      {"; and ,", "1;2,3\n", {{"1", "2", "3"}}},
      {"trailing comma", "a,\n", {{"a", ""}}},
      {"lone comma", ",\n", {{"", ""}}},
      {"comment and blanks", "   # note\n   \n20, 1 # note\n", {{"20", "1"}}},
      {"# in quotes", "\"a#b\",c\n", {{"a#b", "c"}}},
      {"quoted blanks trimmed", "\" a \"\n", {{"a"}}},
      {"no final LF", "a\nb", {{"a"}, {"b"}}},
      {"CR LF at the end", "a\r\nb\r\n", {{"a"}, {"b"}}},
      {"CR inside", "a\rb\n", {{"ab"}}},
      {"above 255", "\xE2\x82\xAC" "1,x\n", {{"\xE2\x82\xAC" "1", "x"}}},
      // Outside input: a zero byte and stray bytes are skipped, a UTF-16 file reads as its text.
      {"zero byte", std::string("a\0b,c\nd\n", 8), {{"ab", "c"}, {"d"}}},
      {"stray bytes", "a\x80\x80" "b\n\xFF" "c\n", {{"ab"}, {"c"}}},
      {"UTF-16", std::string("a\0,\0b\0\n\0c\0", 11), {{"a", "b"}, {"c"}}},
      {"cut sequence at the end", "a\n\xE2\x82", {{"a"}}},
      {"empty", "", {}},
  };
  // Loading must succeed for each case, even for the empty input, which simply gives no rows.
  for (auto const& c : cases) {
    bool ok = false;
    EXPECT_EQ(read(c.bytes, &ok), c.rows) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
  // A character above 255 makes the cell 32-bit.
  qel::CMemoryReader stream(reinterpret_cast<unsigned char const*>("\xE2\x82\xAC"), 3);
  // Loaded directly, since read() returns bytes and loses how a cell is stored.
  CCSVTable table;
  ASSERT_TRUE(table.loadFromStream(stream));
  EXPECT_TRUE(table.getValue(0, 0).isWide());
}

TEST(CSVTable, LimitsOnOutsideFiles) {
  TempDir dir;
  // A line over 65536 characters: refused, the table keeps what it had.
  CCSVTable table;
  table.addValue(table.addRow(), 0, CString("kept"));
  // The good line "a" comes before the long one. It must not show up in the table, so a refused
  // file leaves no partial rows behind.
  std::string const longLine = "a\n" + std::string(65537, 'x') + "\n";
  writeFile(dir.file("long.csv"), longLine);
  EXPECT_FALSE(table.loadFromFile(CString(dir.file("long.csv").c_str())));
  EXPECT_EQ(rowsOf(table), (Rows{{"kept"}}));
  // Exactly 65536 characters still pass, and the line end does not count towards them.
  writeFile(dir.file("edge.csv"), std::string(65536, 'y') + "\n");
  EXPECT_TRUE(table.loadFromFile(CString(dir.file("edge.csv").c_str())));
  // Loading adds to the table: the row "kept" and the new one make two.
  EXPECT_EQ(table.getRowCount(), 2);
  // Over 16 MiB: refused before reading.
  {
    std::ofstream big(dir.file("big.csv"), std::ios::binary);
    // Seeking past the end and writing one byte makes the file one byte larger than the limit,
    // without writing its whole content.
    big.seekp(CCSVTable::MaxFileSize);
    big.put('\n');
  }
  EXPECT_FALSE(table.loadFromFile(CString(dir.file("big.csv").c_str())));
  EXPECT_FALSE(table.loadFromFile(CString(dir.file("missing.csv").c_str())));
  // Neither the oversized nor the missing file changed the table.
  EXPECT_EQ(table.getRowCount(), 2);
}

TEST(CSVTable, CellsWritingAndSorting) {
  CCSVTable table;
  int const r = table.addRow();
  table.addValue(r, 0, CString("a"));
  // Writing to column 3 of a row with one cell fills columns 1 and 2 with empty cells, which makes
  // four.
  table.addValue(r, 3, CString("d"));
  EXPECT_EQ(table.getCellCount(r), 4);
  EXPECT_EQ(qeltest::text(table.getValue(r, 1)), "");
  // Row 7 was never added and column -1 cannot exist. Both writes are dropped, and reading out of
  // range gives an empty text.
  table.addValue(7, 0, CString("x"));
  table.addValue(r, -1, CString("x"));
  EXPECT_EQ(table.getCellCount(7), 0);
  EXPECT_EQ(qeltest::text(table.getValue(-1, 0)), "");

  CCSVTable out;
  int const row = out.addRow();
  // Each cell tests one reason to quote: a comma, a quote, a semicolon or a leading "#". Blanks
  // around a text are no reason, so " x " goes out bare.
  out.addValue(row, 0, CString("1,5"));
  out.addValue(row, 1, CString("say \"hi\""));
  out.addValue(row, 2, CString(" x "));
  out.addValue(row, 3, CString("a;b"));
  out.addValue(row, 4, CString("#1"));
  out.addRow();
  EXPECT_EQ(utf8(out.getAsString()), "\"1,5\",\"say \"\"hi\"\"\", x ,\"a;b\",\"#1\"\r\n\r\n");
  // The way back is not exact: the blanks around x are trimmed, and the row without cells is read
  // as an empty line and disappears.
  EXPECT_EQ(read(utf8(out.getAsString())), (Rows{{"1,5", "say \"hi\"", "x", "a;b", "#1"}}));
  EXPECT_EQ(utf8(CCSVTable().getAsString()), "");

  // Missing and text cells sort as 0; a comma is a decimal separator.
  CCSVTable s;
  for (char const* key : {"5", "", "-2", "text", "0,5"}) {
    int const i = s.addRow();
    if (*key)
      s.addValue(i, 0, CString(key));
    // Column 1 repeats the key as a label, so the order stays readable after sorting by column 0.
    s.addValue(i, 1, CString(key));
  }
  s.addValue(1, 0, CString());
  s.sortBy(0, true);
  std::vector<std::string> order;
  for (int i = 0; i < s.getRowCount(); ++i)
    order.push_back(qeltest::text(s.getValue(i, 1)));
  // Ascending gives -2, the two cells that count as 0, then 0,5 and 5. Positions 1 and 2 are left
  // unchecked because their keys are equal.
  EXPECT_EQ(order[0], "-2");
  EXPECT_EQ(order[3], "0,5");
  EXPECT_EQ(order[4], "5");
  s.sortBy(0, false);
  EXPECT_EQ(qeltest::text(s.getValue(0, 1)), "5");
}

TEST(CSVTable, AgreesWithPythonsCsvModule) {
  TempDir dir;
  // The cells cover separators, quotes, a leading "#" and characters of two and three bytes. The
  // last row has two empty cells, which must not be lost as a blank line.
  Rows const rows = {{"20", "1.5"}, {"a,b", "say \"x\"", "semi;colon"}, {"#hash", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}, {"", ""}};
  CCSVTable table;
  for (auto const& row : rows) {
    int const r = table.addRow();
    for (size_t c = 0; c < row.size(); ++c)
      table.addValue(r, int(c), fromUtf8(row[c]));
  }
  std::string const ours = dir.file("ours.csv");
  writeFile(ours, utf8(table.getAsString()));
  // Spells out the JSON that the script prints, with ", " between items, as in [["20", "1.5"],
  // ...]. Only quotes are escaped, so a backslash or control character added to the rows would
  // need handling here.
  std::string expected = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    expected += r ? ", [" : "[";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      expected += c ? ", \"" : "\"";
      for (char ch : rows[r][c]) {
        if (ch == '"')
          expected += "\\\"";
        else
          expected += ch;
      }
      expected += "\"";
    }
    expected += "]";
  }
  // The script ends its output with one LF.
  expected += "]\n";
  // Python reads our bytes cell for cell.
  std::string const readerRaw =
      "import csv,sys,json\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    sys.stdout.buffer.write(json.dumps(list(csv.reader(f)), ensure_ascii=False).encode('utf-8') + b'\\n')\n";
  qeltest::ProgramRun run = qeltest::runProgram("/usr/bin/python3", {"-c", readerRaw, ours}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);

  // A file that Python writes (every cell quoted, CR LF) reads back cell for cell.
  std::string const theirs = dir.file("theirs.csv");
  std::string const writer =
      "import csv,sys\n"
      "rows=[['20','1.5'],['a,b','say \"x\"','semi;colon'],['#hash','\\u00e9t\\u00e9','\\u20ac'],['  pad  ','']]\n"
      "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
      "    csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator='\\r\\n').writerows(rows)\n";
  run = qeltest::runProgram("/usr/bin/python3", {"-c", writer, theirs}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  CCSVTable back;
  ASSERT_TRUE(back.loadFromFile(CString(theirs.c_str())));
  // The cell '  pad  ' returns as "pad", because blanks are trimmed even inside quotes.
  EXPECT_EQ(rowsOf(back), (Rows{{"20", "1.5"},
                                {"a,b", "say \"x\"", "semi;colon"},
                                {"#hash", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"},
                                {"pad", ""}}));
}

TEST(TextReaderLine, LinesEndsAndErrors) {
  std::string const bytes = "one\r\ntwo\nthree";
  qel::CMemoryReader stream(reinterpret_cast<unsigned char const*>(bytes.data()), int(bytes.size()));
  qel::CTextReaderLine reader;
  EXPECT_FALSE(reader.setEncoding(2));
  CString line;
  // Neither of the values expected below, so a call that fails to set it would show.
  int end = -1;
  // Without an encoding nothing is read.
  reader.setStream(&stream);
  // Encoding 2 was refused just before, so the reader has none yet. The failed call must also
  // consume nothing, as "one" still comes first below.
  EXPECT_NE(qeltest::firstLine(reader.readLine(line, end)), "");
  ASSERT_TRUE(reader.setEncoding(0));
  std::vector<std::pair<std::string, int>> got;
  // The last line arrives together with end 0, so it has to be stored before the loop tests for
  // the end.
  do {
    ASSERT_EQ(reader.readLine(line, end), 0);
    got.push_back({qeltest::text(line), end});
  } while (end != 0);
  // 10 is the LF that closed the line, and 0 means that the stream ended. The CR before the LF
  // belongs to neither the text nor the end value.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"one", 10}, {"two", 10}, {"three", 0}}));
  EXPECT_NE(qeltest::firstLine(reader.open(CString("/nonexistent/file.csv"))), "");
}
