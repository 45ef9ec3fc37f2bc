// The description compiler, run as a program on fixtures: compiled bytes, determinism, the
// printed tree, refused sources and refused compiled files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/RunProgram.h"
#include "Support/TempDir.h"

namespace {

std::string const kTool = QELXMLC_PATH;
std::string const kTestsDir = QEL_TESTS_DIR;
std::string const kFixtures = kTestsDir + "/tools/fixtures";

qeltest::ProgramRun runTool(std::vector<std::string> const& args, qeltest::TempDir const& dir) {
  return qeltest::runProgram(kTool, args, dir);
}

// The conversion to unsigned char lets the bytes be compared with tables of values from 0 to 255,
// whatever the sign of char on the platform.
std::vector<unsigned char> bytesOf(std::string const& path) {
  std::string text = qeltest::readFile(path);
  return {text.begin(), text.end()};
}

void writeFile(std::string const& path, std::string const& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The iterator gives entries in no fixed order, so the result is fit for comparison only where a
// single name is expected, as in the tests here.
std::vector<std::string> filesIn(std::string const& dir) {
  std::vector<std::string> names;
  for (auto const& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// tiny.xml compiled by hand. Strings by first occurrence: 0 "", 1 "z", 2 "a", 3 "core:object",
// 4 "template", 5 "t", 6 "text", 7 "hi"; stored sorted: "", "a", "core:object", "hi", "t",
// "template", "text", "z".
std::vector<unsigned char> const kTinyBytes = {
    8, 0, 0, 0,                                      // string count
    68, 0, 0, 0,                                     // data size
    32, 0, 0, 0, 66, 0, 0, 0, 33, 0, 0, 0, 35, 0, 0, 0, // offsets of strings 0..3
    52, 0, 0, 0, 50, 0, 0, 0, 61, 0, 0, 0, 47, 0, 0, 0, // offsets of strings 4..7
    0,                                               // ""           at 32
    'a', 0,                                          // "a"          at 33
    'c', 'o', 'r', 'e', ':', 'o', 'b', 'j', 'e', 'c', 't', 0, // at 35
    'h', 'i', 0,                                     // "hi"         at 47
    't', 0,                                          // "t"          at 50
    't', 'e', 'm', 'p', 'l', 'a', 't', 'e', 0,       // "template"   at 52
    't', 'e', 'x', 't', 0,                           // "text"       at 61
    'z', 0,                                          // "z"          at 66
    0, 0, 0, 0,                                      // root tag word: ""
    0, 1, 0, 1, 0, 2, 0,                             // root: element, 1 pair z="a"
    2, 0,                                            // 2 children
    3, 0, 2, 0,                                      //   core:object "a"
    0, 1, 0, 1, 0, 0, 0, 0, 0,                       //   element, 1 pair z="", no children
    4, 0, 5, 0,                                      //   template "t"
    1, 3, 0, 17, 0, 0, 0,                            //   template of core:object, body 17 bytes
    3, 0, 0, 0,                                      //     body tag word: core:object
    0, 2, 0, 1, 0, 2, 0, 6, 0, 7, 0, 0, 0,           //     element z="a" text="hi", no children
};

// Position of the template's body size in kTinyBytes: 8 bytes of header, 68 of data block, 4 of
// root tag word, 9 of root record up to its child count, 13 for the core:object child, 4 for the
// template's two indices and 3 for its kind and class, which makes 109. A change to the table must
// be followed here, since the damage cases below write at this place.
std::size_t const kBodySizeAt = 8 + 68 + 4 + 9 + 13 + 4 + 3;

TEST(QelxmlcCompile, TinySourceGivesTheExpectedBytes) {
  qeltest::TempDir dir;
  qeltest::ProgramRun run = runTool({"compile", kFixtures + "/tiny.xml", "-o", dir.file("tiny.bin")}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(bytesOf(dir.file("tiny.bin")), kTinyBytes);
  // Checks the sum above against the table: the body is a 4-byte tag word and a 13-byte element
  // record, 17 in all.
  EXPECT_EQ(kTinyBytes[kBodySizeAt], 17);
  // The output must be the only file in the folder, so no temporary file may stay behind.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"tiny.bin"});
}

TEST(QelxmlcCompile, CompilingTwiceGivesIdenticalBytesAndReplacesTheOutput) {
  for (std::string source : {kFixtures + "/tree.xml", kTestsDir + "/Core/fixtures/objects.xml"}) {
    qeltest::TempDir dir;
    // The second output already exists with other content, so equal bytes below also show that it
    // was replaced as a whole, not appended to or kept.
    writeFile(dir.file("second.bin"), "an older output");
    qeltest::ProgramRun first = runTool({"compile", source, "-o", dir.file("first.bin")}, dir);
    qeltest::ProgramRun second = runTool({"compile", source, "-o", dir.file("second.bin")}, dir);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    auto bytes = bytesOf(dir.file("first.bin"));
    // Guards against two outputs that agree only because both are empty or nearly so.
    EXPECT_GT(bytes.size(), 100u) << source;
    EXPECT_EQ(bytesOf(dir.file("second.bin")), bytes) << source;
  }
}

TEST(QelxmlcPrint, PrintsTheTreeOfACompiledFixture) {
  qeltest::TempDir dir;
  ASSERT_EQ(runTool({"compile", kFixtures + "/tree.xml", "-o", dir.file("tree.bin")}, dir).exitCode, 0);
  qeltest::ProgramRun run = runTool({"print", dir.file("tree.bin")}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Quotes and line feeds inside values are printed escaped, while <, > and & stand as they are,
  // so this is not XML. Each level indents by two spaces, and a template's body appears one level
  // below it under its class.
  EXPECT_EQ(run.out,
            "(root) version=\"2\" quote=\"say \\\"hi\\\" & go\"\n"
            "  core:object main flag=\"false\"\n"
            "    core:label size=\"9\" caption=\"Hello <world>\"\n"
            "    core:label text=\"a<b\"\n"
            "  template row class=ui:row\n"
            "    (body ui:row) height=\"20\"\n"
            "      ui:cell left lines=\"one\\ntwo\"\n"
            "      template cell class=ui:cell\n"
            "        (body ui:cell) width=\"5\" text=\"wide\"\n");
}

std::string repeated(std::string const& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The range includes from and excludes to: 0 to 65536 gives x0 up to x65535, which are 65536
// different names.
std::string numbered(std::string const& before, std::string const& after, int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i)
    text += before + std::to_string(i) + after;
  return text;
}

TEST(QelxmlcCompile, RefusesBadSourcesNamingTheLine) {
  struct Case {
    char const* what;
    std::string source;
    int line;
    char const* message;
  };
  Case const cases[] = {
      {"mismatched end tag", "<r>\n  <a>\n  <b/>\n</r>\n", 4, "malformed XML"},
      {"broken attribute", "<r>\n  <a x=/>\n</r>\n", 2, "malformed XML"},
      {"empty file", "", 1, "malformed XML"},
      {"second top-level element", "<r>\n</r>\n<s/>\n", 3, "more than one top-level element"},
      {"template without _class", "<r>\n  <a/>\n  <template _name=\"t\">\n  </template>\n</r>\n", 3, "_class"},
      {"template without _name", "<r>\n  <template _class=\"c\"/>\n</r>\n", 2, "_name"},
      {"unknown directive", "<r>\n  <a>\n\n    <b _size=\"1\"/>\n  </a>\n</r>\n", 4, "unknown directive \"_size\""},
      {"_name on the root", "<?xml version=\"1.0\"?>\n<r _name=\"x\"/>\n", 2, "_name"},
      {"_class outside a template", "<r>\n  <a _class=\"c\"/>\n</r>\n", 2, "_class"},
      {"65536 attributes", "<r>\n<a" + numbered(" x", "=\"1\"", 0, 65536) + "/>\n</r>\n", 2, "more than 65535 attributes"},
      {"65536 children", "<r>\n<a>\n" + repeated("<b/>", 65536) + "\n</a>\n</r>\n", 2, "more than 65535 children"},
      {"65537 strings",
       "<r>\n<e" + numbered(" x", "=\"1\"", 0, 40000) + "/>\n<e" + numbered(" y", "=\"1\"", 0, 40000) + "/>\n</r>\n", 3,
       "more than 65536 distinct strings"},
      {"nesting too deep", "<r>\n" + repeated("<a>", 1100) + repeated("</a>", 1100) + "\n</r>\n", 2, "nested deeper"},
      {"one level more than the loader reads", "<r>\n" + repeated("<a>", 257) + repeated("</a>", 257) + "\n</r>\n", 2,
       "nested deeper than 256 levels"},
      {"templates one level more than the loader reads",
       "<r>\n" + repeated("<template _name=\"t\" _class=\"c\">", 257) + repeated("</template>", 257) + "\n</r>\n", 2,
       "nested deeper than 256 levels"},
      {"duplicate attribute", "<r>\n<a x=\"1\"\n   x=\"2\"/>\n</r>\n", 3, "duplicate attribute \"x\""},
      {"duplicate _name", "<r>\n<a _name=\"p\" _name=\"q\"/>\n</r>\n", 2, "duplicate attribute \"_name\""},
      {"duplicate _text", "<r>\n<a _text=\"p\" _text=\"q\"/>\n</r>\n", 2, "duplicate attribute \"_text\""},
      {"reference to 0 in an attribute", "<r>\n<a v=\"one\ntwo&#0;\"/>\n</r>\n", 3, "&#0; to U+0000"},
      {"hexadecimal reference to 0", "<r>\n<a v=\"&#x00;\"/>\n</r>\n", 2, "&#x00; to U+0000"},
      {"surrogate in text", "<r>\n<a>\n  text &#xD800;\n</a>\n</r>\n", 3, "&#xD800; to a surrogate code point"},
      {"low surrogate, decimal", "<r>\n<a v=\"&#57343;\"/>\n</r>\n", 2, "surrogate"},
      {"beyond the last code point", "<r>\n<a v=\"&#x110000;\"/>\n</r>\n", 2, "&#x110000; beyond U+10FFFF"},
      {"a reference that wraps to a letter", "<r>\n<a v=\"&#4294967361;\"/>\n</r>\n", 2, "beyond U+10FFFF"},
  };
  for (auto const& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case gets a fresh folder, so the listing at the end can name exactly one file.
    qeltest::TempDir dir;
    writeFile(dir.file("bad.xml"), test.source);
    qeltest::ProgramRun run = runTool({"compile", dir.file("bad.xml"), "-o", dir.file("out.bin")}, dir);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(dir.file("bad.xml") + ":" + std::to_string(test.line) + ": error: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
    // Only the source may remain: a refused compile leaves neither an output nor a temporary file.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"bad.xml"});
  }
}

// These sit just inside the limits: U+D7FF and U+E000 are the neighbours of the surrogate range
// and U+10FFFF is the last code point. The last source nests 128 templates and 128 elements,
// together the 256 levels allowed.
TEST(QelxmlcCompile, AcceptsWhatOnlyResemblesTheRefusedForms) {
  // Twin names among siblings are numbered by the loader (twin, twin#1); references inside
  // comments and CDATA are text, "&#X41;" is no reference to the parser, and the deepest nesting
  // the loader reads compiles, with templates counting one level each.
  std::string const sources[] = {
      "<r>\n<a _name=\"twin\"/>\n<a _name=\"twin\"/>\n</r>\n",
      "<r>\n<!-- &#0; -->\n<a v=\"&#X0;\"><![CDATA[&#0;]]></a>\n<b v=\"&#x10FFFF;&#xD7FF;&#xE000;&#9;\"/>\n</r>\n",
      "<r>" + repeated("<a>", 256) + repeated("</a>", 256) + "</r>",
      "<r>" + repeated("<template _name=\"t\" _class=\"c\">", 128) + repeated("<a>", 128) + repeated("</a>", 128) +
          repeated("</template>", 128) + "</r>",
  };
  for (auto const& source : sources) {
    // Some sources run to thousands of characters, so the trace shows only their start.
    SCOPED_TRACE(source.substr(0, 80));
    qeltest::TempDir dir;
    writeFile(dir.file("ok.xml"), source);
    qeltest::ProgramRun run = runTool({"compile", dir.file("ok.xml"), "-o", dir.file("ok.bin")}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Printing the result shows that the reader accepts what the compiler let through, including
    // the deepest nesting.
    qeltest::ProgramRun printed = runTool({"print", dir.file("ok.bin")}, dir);
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
  }
}

TEST(QelxmlcPrint, RefusesTruncatedAndDamagedFiles) {
  // All the damaged files go to one run of the tool (a run per file is slow under the sanitizers):
  // each must be refused with its own message and none may print anything.
  qeltest::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> whats;
  // Fills two parallel lists, path and description, which the final loop reads by the same index.
  // The file number is the count of paths before the new one is added, so names never repeat.
  auto add = [&](std::string const& what, std::vector<unsigned char> const& bytes) {
    paths.push_back(dir.file("damaged-" + std::to_string(paths.size()) + ".bin"));
    whats.push_back(what);
    writeFile(paths.back(), std::string(bytes.begin(), bytes.end()));
  };
  // The undamaged bytes print.
  writeFile(dir.file("tiny.bin"), std::string(kTinyBytes.begin(), kTinyBytes.end()));
  // Proves the base table good first; otherwise the refusals below might have a cause other than
  // the damage.
  ASSERT_EQ(runTool({"print", dir.file("tiny.bin")}, dir).exitCode, 0);

  // Covers every proper prefix of the 130-byte table, from the empty file to one that lacks only
  // its last byte.
  for (std::size_t size = 0; size < kTinyBytes.size(); ++size)
    add("truncated to " + std::to_string(size), {kTinyBytes.begin(), kTinyBytes.begin() + static_cast<std::ptrdiff_t>(size)});

  struct Damage {
    char const* what;
    // Counted from the start of the file. The bytes overwrite what is there, so the length stays
    // the same and only the content is wrong.
    std::size_t at;
    std::vector<unsigned char> bytes;
  };
  // Offsets in the data block count from its start at byte 8, so 8 + 4 is the entry of string 1
  // and 8 + 67 the final zero of "z". A data size of 30 cannot hold the eight offsets, which take
  // 32. Offset 37 lands inside "core:object", which starts at 35. The count {1, 0, 1, 0} is 65537,
  // one more than a two-byte index can name. Root tag word 8 is just past the last string, 7. Body
  // sizes 18 and 16 are one off the true 17.
  Damage const damages[] = {
      {"string count too large", 0, {0xff, 0xff, 0xff, 0x7f}},
      {"string count negative", 0, {0xff, 0xff, 0xff, 0xff}},
      {"data size past the end", 4, {0x00, 0x10, 0, 0}},
      {"data size negative", 4, {0xfe, 0xff, 0xff, 0xff}},
      {"data size smaller than the offsets", 4, {30, 0, 0, 0}},
      {"offset into the offsets", 8 + 4, {4, 0, 0, 0}},
      {"offset past the data block", 8 + 4, {68, 0, 0, 0}},
      {"last string without its zero", 8 + 67, {'z'}},
      {"two strings at one offset", 8 + 4, {32, 0, 0, 0}},
      {"a string inside another", 8 + 8, {37, 0, 0, 0}},
      {"more strings than an index names", 0, {1, 0, 1, 0}},
      {"root tag word out of range", 76, {8, 0, 0, 0}},
      {"attribute value index out of range", 80 + 5, {8, 0}},
      {"child count too large", 80 + 7, {3, 0}},
      {"body size too large", kBodySizeAt, {18, 0, 0, 0}},
      {"body size too small", kBodySizeAt, {16, 0, 0, 0}},
      {"body size negative", kBodySizeAt, {0xff, 0xff, 0xff, 0xff}},
      {"body tag word differs from the class tag", kBodySizeAt + 4, {2, 0, 0, 0}},
      {"body record not an element", kBodySizeAt + 8, {1}},
  };
  for (auto const& damage : damages) {
    // A fresh copy for each case keeps the damages from adding up.
    auto bytes = kTinyBytes;
    std::copy(damage.bytes.begin(), damage.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(damage.at));
    add(damage.what, bytes);
  }
  // The tree itself is whole here; the file is refused because the root record must end exactly at
  // the end of the file.
  auto longer = kTinyBytes;
  longer.push_back(0);
  add("a byte after the root record", longer);

  std::vector<std::string> args{"print"};
  args.insert(args.end(), paths.begin(), paths.end());
  qeltest::ProgramRun run = runTool(args, dir);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  // One message a file, in the order given.
  std::vector<std::string> lines;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);)
    lines.push_back(line);
  // Has to be an ASSERT: the loop below indexes lines by the number of paths, and a missing
  // message would make it read past the end. It also holds each file to exactly one line of error
  // text.
  ASSERT_EQ(lines.size(), paths.size()) << run.err;
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(lines[i].rfind(paths[i] + ": error: damaged description", 0), 0u) << whats[i] << ": " << lines[i];
}

TEST(QelxmlcPrint, PrintsEachFileInTurnPastARefusedOne) {
  qeltest::TempDir dir;
  writeFile(dir.file("tiny.bin"), std::string(kTinyBytes.begin(), kTinyBytes.end()));
  // Ten bytes hold the two header words and only two bytes of the first offset.
  writeFile(dir.file("short.bin"), std::string(kTinyBytes.begin(), kTinyBytes.begin() + 10));
  qeltest::ProgramRun const one = runTool({"print", dir.file("tiny.bin")}, dir);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  qeltest::ProgramRun const three =
      runTool({"print", dir.file("tiny.bin"), dir.file("short.bin"), dir.file("tiny.bin")}, dir);
  // One refused file makes the whole run fail, even though the files before and after it were
  // printed.
  EXPECT_EQ(three.exitCode, 1);
  // The output is the plain joining of the two trees, with no file name or separator between them.
  EXPECT_EQ(three.out, one.out + one.out);
  EXPECT_EQ(three.err.rfind(dir.file("short.bin") + ": error: damaged description", 0), 0u) << three.err;
}

} // namespace
