// The resource embedder, run as a program on lists written by each test: refused lists with the
// line at fault, path resolution, the written table and its determinism. (The generated source
// is compiled and read back by the core tests, which embed Core/resources.list.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Support/RunProgram.h"
#include "Support/TempDir.h"

namespace {

// The path comes from a macro that the build must define as a string literal; without it this file
// does not compile.
std::string const kEmbed = QELEMBED_PATH;

qeltest::ProgramRun runEmbed(std::vector<std::string> const& args, qeltest::TempDir const& dir) {
  return qeltest::runProgram(kEmbed, args, dir);
}

// Binary mode keeps the \r\n line ends and zero bytes of the tests as given. The temporary stream
// closes at the end of the statement, so the file is complete before the tool starts. The parent
// folder must already exist, and older content is replaced.
void writeFile(std::string const& path, std::string const& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(QelembedTest, FaultyListsAreRefusedWithTheLine) {
  struct Case {
    char const* list;
    char const* message; // expected after "<list>:"
  };
  Case const cases[] = {
      {"# resources\n\na.bin a.bin\nlonely\n", "4: error: malformed line: expected '<name> <path>'"},
      {"a.bin a.bin\n   b.bin   \t \n", "2: error: malformed line"},
      {"a.bin a.bin\r\nb.bin\r\n", "2: error: malformed line"},
      {"a.bin a.bin\n# again:\na.bin b.bin\n", "3: error: duplicate resource name 'a.bin' (first given on line 1)"},
      {"a.bin a.bin\nc.bin missing.bin\n", "2: error: cannot read '"},
      {"a.bin a.bin\nfolder folder\n", "2: error: cannot read '"},
      {"g.bin @build/g.bin\n", "1: error: '@build/' needs a build folder (--build-dir)"},
  };
  qeltest::TempDir dir;
  writeFile(dir.file("a.bin"), "A");
  writeFile(dir.file("b.bin"), "B");
  // The path exists but is a folder, so the case using it shows that existing is not enough: the
  // entry must be readable as a file.
  std::filesystem::create_directory(dir.file("folder"));
  std::string const list = dir.file("resources.list");
  std::string const output = dir.file("out.cpp");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.list);
    writeFile(list, c.list);
    qeltest::ProgramRun run = runEmbed({list, output, "table"}, dir);
    // Status 1 stands for a fault in the list; a wrong command line gives 2, as the next test
    // expects.
    EXPECT_EQ(1, run.exitCode);
    // A result of 0 from rfind with start 0 means that the error text begins with this prefix, so
    // nothing may be printed before it.
    EXPECT_EQ(0u, run.err.rfind(list + ":" + c.message, 0)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  }
}

TEST(QelembedTest, WrongCommandLinesAreRefused) {
  qeltest::TempDir dir;
  // The list exists and is readable, which leaves the arguments as the reason for each refusal.
  writeFile(dir.file("empty.list"), "");
  std::string const list = dir.file("empty.list");
  std::string const output = dir.file("out.cpp");
  // In order: no table name, one argument too many, an unknown option, a name starting with a
  // digit, a qualified name with an empty last part, and a single colon as separator.
  std::vector<std::vector<std::string>> const commands = {
      {list, output},
      {list, output, "table", "extra"},
      {"--unknown", list, output, "table"},
      {list, output, "9table"},
      {list, output, "a::"},
      {list, output, "a:b"},
  };
  for (auto const& args : commands) {
    EXPECT_EQ(2, runEmbed(args, dir).exitCode) << args.back();
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(QelembedTest, WritesTheTableInListOrderDeterministically) {
  qeltest::TempDir dir;
  std::filesystem::create_directories(dir.file("src/data"));
  std::filesystem::create_directories(dir.file("build/gen"));
  writeFile(dir.file("src/data/one.txt"), "one");
  // The explicit length 6 is needed because the first byte is zero; built from the bare literal,
  // the string would be empty.
  writeFile(dir.file("src/two.bin"), std::string("\x00\x01\"\\?9", 6));
  writeFile(dir.file("build/gen/made.xml"), "made");
  writeFile(dir.file("abs file.txt"), "absolute");
  // A plain path starts from the folder of the list, so data/one.txt is src/data/one.txt, while
  // @build/ starts from the --build-dir folder. The name "../../Gfx/Two.bin" is only a key and
  // opens nothing. The last path contains a space, so a path runs to the end of its line, less
  // trailing blanks.
  writeFile(dir.file("src/resources.list"), "  # comment\n"
                                            "zeta data/one.txt\n"
                                            "\n"
                                            "../../Gfx/Two.bin\t two.bin  \n"
                                            "made.xml @build/gen/made.xml\n"
                                            "abs " + dir.file("abs file.txt") + "\n");
  std::string const list = dir.file("src/resources.list");
  std::string const output = dir.file("out.cpp");
  std::string const depfile = dir.file("out.cpp.d");
  qeltest::ProgramRun run = runEmbed({"--build-dir", dir.file("build"), "--depfile", depfile, list, output, "app::res::table"}, dir);
  ASSERT_EQ(0, run.exitCode) << run.err;
  std::string const text = qeltest::readFile(output);
  EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));

  // Blobs: the 32-bit little-endian count, then the bytes, escaped where a literal needs it.
  EXPECT_NE(std::string::npos, text.find("qelembedBlob0[] =\n\"\\003\\000\\000\\000\"\n\"one\"\n;"));
  // The six bytes come out as \000 \001 \042 (quote) \134 (backslash) \077 (question mark) and a
  // plain 9. An octal escape ends after three digits, so the 9 stays a byte of its own.
  EXPECT_NE(std::string::npos, text.find("qelembedBlob1[] =\n\"\\006\\000\\000\\000\"\n\"\\000\\001\\042\\134\\0779\"\n;"));
  EXPECT_NE(std::string::npos, text.find("namespace app {\nnamespace res {\n"));
  // Rows keep the order of the list, "zeta" first, and are not sorted; blob numbers follow the
  // same order. A row of null pointers ends the table.
  EXPECT_NE(std::string::npos, text.find("const ::qel::CResourceRow table[] = {\n"
                                         "  {qelembedBlob0, \"zeta\"},\n"
                                         "  {qelembedBlob1, \"../../Gfx/Two.bin\"},\n"
                                         "  {qelembedBlob2, \"made.xml\"},\n"
                                         "  {qelembedBlob3, \"abs\"},\n"
                                         "  {nullptr, nullptr},\n"
                                         "};\n"));
  // Nothing of the machine: the folders do not appear.
  EXPECT_EQ(std::string::npos, text.find(dir.path()));

  std::string const deps = qeltest::readFile(depfile);
  for (char const* input : {"src/resources.list", "src/data/one.txt", "src/two.bin", "build/gen/made.xml"})
    EXPECT_NE(std::string::npos, deps.find(dir.file(input))) << input << "\n" << deps;
  // The space is escaped with a backslash, as make requires in a dependency list.
  EXPECT_NE(std::string::npos, deps.find(dir.path() + "/abs\\ file.txt")) << deps;

  // The same inputs from another folder give the same bytes.
  qeltest::TempDir other;
  std::filesystem::copy(dir.path() + "/src", other.file("src"), std::filesystem::copy_options::recursive);
  std::filesystem::copy(dir.path() + "/build", other.file("build"), std::filesystem::copy_options::recursive);
  writeFile(other.file("abs file.txt"), "absolute");
  std::string const otherList = other.file("src/resources.list");
  std::string listText = qeltest::readFile(otherList);
  // The copied list still holds the absolute path of the first folder. Unless it is replaced, the
  // second run would read that file from the old place and prove less.
  listText.replace(listText.find(dir.path()), dir.path().size(), other.path());
  writeFile(otherList, listText);
  ASSERT_EQ(0, runEmbed({"--build-dir", other.file("build"), otherList, other.file("out.cpp"), "app::res::table"}, other).exitCode);
  EXPECT_EQ(text, qeltest::readFile(other.file("out.cpp")));
}
