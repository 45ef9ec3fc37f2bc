/*
 * Drives the static log and console calls and compares the exact text that reaches the log file
 * and an attached console. Both targets are shared by the whole process, so a test that sets one
 * puts it back: the log name to an empty string, the console pointer to null. The first test
 * asserts that both start out unset.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CString.h"
#include "Support/TempDir.h"

using qel::CConsole;
using qel::CString;

namespace {

// Names a log file for the duration of a test and attaches nothing else.
class LogFile {
public:
  LogFile() : m_path(m_dir.file("log.txt")) { CConsole::setLogFileName(m_path.c_str()); }
  ~LogFile() { CConsole::setLogFileName(""); }
  std::string text() const { return qeltest::readFile(m_path); }
  std::string const& path() const { return m_path; }

private:
  // Must stay declared before m_path, whose initializer asks it for a file name.
  qeltest::TempDir m_dir;
  std::string m_path;
};

class Collecting : public CConsole {
public:
  void echo(char const* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Marks a last line that lacks its line feed: "a\nb" gives "a" and "b<no line feed>", so a cut
// write cannot pass for a whole line.
std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start) + "<no line feed>");
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

} // namespace

TEST(CConsole, DefaultStateWritesNothing) {
  qeltest::TempDir dir;
  ASSERT_EQ(CConsole::Console, nullptr);
  ASSERT_STREQ(CConsole::LogFileName, "");
  CConsole::writeToLog("nowhere");
  qel::logDiagnostic(CString("obj"), "Creating CObject '%s' (tag '%s')", "a", "b");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Truncation once per run is shown with a library loaded for it (StartUp.ARunTruncatesItsLogOnce):
// this process has logged before.
TEST(CConsole, EachLineEndsInOneLineFeed) {
  qeltest::TempDir dir;
  std::string path = dir.file("log.txt");
  CConsole::setLogFileName(path.c_str());
  CConsole::writeToLog("Initializing application...");
  CConsole::writeToLog("second");
  CConsole::setLogFileName("");
  CConsole::writeToLog("after the name was cleared");
  EXPECT_EQ(qeltest::readFile(path), "Initializing application...\nsecond\n");
}

TEST(CConsole, DiagnosticLinesAndCutting) {
  LogFile log;
  Collecting console;
  CConsole::Console = &console;
  qel::logDiagnostic(CString(), "Creating CObject '%s' (tag '%s')", "x", "ui:thing");
  qel::logDiagnostic(CString("ui.panel"), "Target object not found: %s (attr: %s)", "a", "b");
  // 1500 characters are cut to 1023. In the named diagnostic the cut also takes the " // name"
  // suffix, but the line feed is still written.
  std::string longText(1500, 'x');
  qel::logDiagnostic(CString("name"), "%s", longText.c_str());
  CConsole::writeLine(CString(longText.c_str()));
  // The console lives on this stack frame, so it is detached before the test returns.
  CConsole::Console = nullptr;

  std::vector<std::string> expected = {"Creating CObject 'x' (tag 'ui:thing')", "Target object not found: a (attr: b) // ui.panel",
                                       std::string(1023, 'x'), std::string(1023, 'x')};
  EXPECT_EQ(console.lines, expected);
  EXPECT_EQ(splitLines(log.text()), expected);
}

TEST(CConsole, ErrorRecordsEchoLineByLine) {
  LogFile log;
  CString wide("caf");
  wide += 233;
  wide += 321; // narrowed to 8 bits in the log
  long err = qel::createErrorCode(0, CString("/p"), 3, CString("ctx"), CString("@id %1"), wide);
  qel::errorInfo(err)->echoLines();
  EXPECT_TRUE(qel::isError(err));
  // 321 is 0x141, whose low byte 0x41 is 'A'. The literal is split because the A would otherwise
  // be read as part of the hex escape.
  EXPECT_EQ(log.text(), std::string("caf\xe9" "A\n/p( 3 ) // ctx\n"));
}

TEST(CConsoleConcurrent, LinesFromManyThreadsStayWhole) {
  LogFile log;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own letter and length, from 100 to 380 characters, so a line mixed
      // from two threads cannot match.
      std::string body(100 + t * 40, char('a' + t));
      for (int i = 0; i < kLines; ++i)
        CConsole::writeToLog(("T" + std::to_string(t) + ":" + std::to_string(i) + ":" + body).c_str());
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<std::string> lines = splitLines(log.text());
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  std::set<std::string> seen;
  for (auto const& line : lines) {
    // One digit is enough while kThreads is at most 10.
    int t = line[1] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Searching from index 3 skips the first colon. In "T3:17:ddd" it finds the one at 5, so the
    // body starts at 6 and "T3:17:" is the key.
    size_t bodyStart = line.find(':', 3) + 1;
    EXPECT_EQ(line.substr(bodyStart), std::string(100 + t * 40, char('a' + t))) << line;
    seen.insert(line.substr(0, bodyStart));
  }
  // With the line count already checked, equal sizes mean that no line was lost or written twice.
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}
