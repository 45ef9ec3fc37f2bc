/*
 * Checks a table of profiler names whose numeric ids must survive a trip through a text file of
 * "id;name" lines, and the slots that total calls and clock ticks into a report line. The list
 * tests share a fixture that points XDG_DATA_HOME at a temporary folder. A list is loaded, asked
 * for ids and stored: load(-1) leaves the file free, while a wait time of zero or more keeps it
 * held until store. The slot tests work on ticks of 2.53 GHz, and one of them uses a slot of the
 * global array, so it has to leave that slot empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CErrorCode.h"
#include "Core/CProfiler.h"
#include "Support/ScopedEnv.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "Support/LockHolder.h"
#include "Support/TempDir.h"

using qel::CBenchmarkSlot;
using qel::CProfilerList;
using qel::CString;

using qeltest::firstLine;
using qeltest::utf8;

namespace {


// The list kept in a temporary data folder.
class ProfilerListTest : public testing::Test {
protected:
  std::string listPath() const { return dir.path() + "/Quelmar/profiler.lst"; }
  // The folder has to exist first, because a file stream does not create directories. Binary mode
  // keeps carriage returns and line feeds as given.
  void writeList(std::string const& text) {
    ASSERT_TRUE(qel::CSystem::createFolder(CString((dir.path() + "/Quelmar").c_str())));
    std::ofstream(listPath(), std::ios::binary) << text;
  }

  qeltest::TempDir dir;
  // Must be declared after dir: members are initialised in order of declaration, and this one
  // reads dir's path.
  qeltest::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().c_str()};
};

TEST_F(ProfilerListTest, ListFileFollowsTheDataFolderVariables) {
  CString path;
  ASSERT_TRUE(CProfilerList::getListPath(path));
  EXPECT_EQ(listPath(), utf8(path));

  qeltest::TempDir home;
  // A relative XDG_DATA_HOME is passed over in favour of .local/share under HOME, and the slash at
  // the end of HOME is not doubled.
  qeltest::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  qeltest::ScopedEnv homeVar("HOME", (home.path() + "/").c_str());
  ASSERT_TRUE(CProfilerList::getListPath(path));
  EXPECT_EQ(home.path() + "/.local/share/Quelmar/profiler.lst", utf8(path));

  // With neither variable holding an absolute path there is no list path, and load and store both
  // have to return an error.
  qeltest::ScopedEnv noHome("HOME", "~");
  EXPECT_FALSE(CProfilerList::getListPath(path));
  CProfilerList list;
  EXPECT_NE("", firstLine(list.load(-1)));
  EXPECT_NE("", firstLine(list.store()));
}

TEST_F(ProfilerListTest, IdsStayStableAcrossStoreAndLoad) {
  {
    CProfilerList list;
    // An empty list answers -1, so the first new name gets -1 + 1 = 0. A name already known gets
    // its old id back.
    EXPECT_EQ(-1, list.getHighestId());
    EXPECT_EQ(0, list.getId(CString("alpha")));
    EXPECT_EQ(1, list.getId(CString("beta")));
    EXPECT_EQ(0, list.getId(CString("alpha")));
    EXPECT_EQ(1, list.getHighestId());
    // The first write creates the folder; no temporary file stays behind.
    ASSERT_EQ("", firstLine(list.store()));
  }
  EXPECT_EQ("0;alpha\n1;beta\n", qeltest::readFile(listPath()));
  EXPECT_EQ(std::vector<std::string>{"profiler.lst"},
            qeltest::entries(listPath().substr(0, listPath().rfind('/'))));

  CProfilerList list;
  ASSERT_EQ("", firstLine(list.load(-1)));
  EXPECT_FALSE(list.isFileHeld());
  EXPECT_EQ(1, list.getHighestId());
  EXPECT_EQ(1, list.getId(CString("beta")));
  EXPECT_EQ(2, list.getId(CString("gamma")));
  CString wide("caf");
  // Appended as a code point, U+00E9, which the file holds as the two UTF-8 bytes C3 A9.
  wide += 0xE9;
  EXPECT_EQ(3, list.getId(wide));
  ASSERT_EQ("", firstLine(list.store()));
  EXPECT_EQ("0;alpha\n1;beta\n2;gamma\n3;caf\xC3\xA9\n", qeltest::readFile(listPath()));

  CProfilerList again;
  ASSERT_EQ("", firstLine(again.load(-1)));
  EXPECT_EQ(4, again.getCount());
  EXPECT_EQ(3, again.getId(wide));
  EXPECT_EQ(2, again.getId(CString("gamma")));
}

TEST_F(ProfilerListTest, ReadingRulesAndAscendingStore) {
  // Ids out of order, an empty line, extra fields, a carriage return kept in the name, a line
  // without a number, a negative id and a last line without its line feed.
  writeList("5;five\n2;two;ignored\n\nabc;zero\r\n-3;minus\n7");
  CProfilerList list;
  ASSERT_EQ("", firstLine(list.load(0)));
  EXPECT_TRUE(list.isFileHeld());
  // Five entries remain: 5, 2, -3, 7 with an empty name, and "abc", which reads as id 0. The empty
  // line adds none. The next new name gets 7 + 1 = 8.
  EXPECT_EQ(7, list.getHighestId());
  EXPECT_EQ(5, list.getCount());
  EXPECT_EQ(0, list.getId(CString("zero\r")));
  EXPECT_EQ(-3, list.getId(CString("minus")));
  EXPECT_EQ(7, list.getId(CString("")));
  EXPECT_EQ(8, list.getId(CString("new")));
  ASSERT_EQ("", firstLine(list.store()));
  EXPECT_FALSE(list.isFileHeld());
  EXPECT_EQ("-3;minus\n0;zero\r\n2;two\n5;five\n7;\n8;new\n", qeltest::readFile(listPath()));
}

TEST_F(ProfilerListTest, StoreThroughTheHeldFileCutsTheOldEnd) {
  // Sixteen bytes that collapse to one entry of four. Without a cut after writing, the other
  // twelve would stay in the file.
  writeList("1;a\n1;a\n1;a\n1;a\n");
  CProfilerList list;
  ASSERT_EQ("", firstLine(list.load(100)));
  EXPECT_EQ(1, list.getCount());
  ASSERT_EQ("", firstLine(list.store()));
  EXPECT_EQ("1;a\n", qeltest::readFile(listPath()));
  // The held file was handed to the writer and closed: a second store opens the list anew.
  EXPECT_EQ(2, list.getId(CString("b")));
  ASSERT_EQ("", firstLine(list.store()));
  EXPECT_EQ("1;a\n2;b\n", qeltest::readFile(listPath()));
}

TEST_F(ProfilerListTest, LoadEmptiesTheTableAndAMissingFileIsCreated) {
  CProfilerList list;
  // An entry that load must drop even though there is no file to read.
  list.getId(CString("stale"));
  ASSERT_EQ("", firstLine(list.load(-1)));
  EXPECT_EQ(0, list.getCount());
  EXPECT_EQ(-1, list.getHighestId());
  EXPECT_EQ("", qeltest::readFile(listPath()));
}

TEST_F(ProfilerListTest, ALockHeldElsewhereIsReported) {
  writeList("1;a\n");
  qeltest::LockHolder holder(listPath());
  ASSERT_TRUE(holder.holding());
  CProfilerList list;
  // A wait of 0 gives up at once, with another message than a wait of 30 milliseconds that runs
  // out.
  EXPECT_EQ("File was not locked.", firstLine(list.load(0)));
  EXPECT_FALSE(list.isFileHeld());
  EXPECT_EQ("Lock wait timeout after 0.030 seconds.", firstLine(list.load(30)));
  EXPECT_FALSE(list.isFileHeld());
  EXPECT_EQ(0, list.getCount());
}

TEST(BenchmarkSlotTest, ReportLineFormat) {
  char line[1024];
  CBenchmarkSlot slot;
  EXPECT_EQ(0, slot.formatReport(3, line, int(sizeof(line))));
  EXPECT_STREQ("", line);
  slot.CallCount = 4;
  // 253000000 ticks at 2.53 GHz are 100 ms. Over 4 calls that makes 25 ms and 63250000 ticks each.
  slot.Ticks = 253000000;
  slot.formatReport(3, line, int(sizeof(line)));
  EXPECT_STREQ("BENCH 3:  100.0 msec,       4 calls, 25.00000000 ms/call, 63250000 tk/call", line);
  slot.CallCount = 0;
}

TEST(BenchmarkSlotTest, SlotsCollectCallsAndReportToTheLog) {
  CBenchmarkSlot& slot = qel::BenchmarkSlots[4];
  ASSERT_EQ(0u, slot.CallCount);
  slot.addCall(2530000);
  {
    // The scope adds its one call when it ends, so the sleep has to stay inside this block.
    qel::CBenchmarkScope scope(slot);
    ::usleep(2000);
  }
  EXPECT_EQ(2u, slot.CallCount);
  // At least the 2 milliseconds slept, in ticks of 2.53 GHz.
  EXPECT_GE(slot.Ticks, 2530000u + 5060000u);

  qeltest::ConsoleCapture log;
  {
    CBenchmarkSlot unused;
  }
  EXPECT_TRUE(log.lines.empty());
  slot.CallCount = 1;
  // 2530 ticks are one microsecond: 0.001 ms per call, but 0.0 in the total, which has one
  // decimal.
  slot.Ticks = 2530;
  slot.report(4);
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ("BENCH 4:    0.0 msec,       1 calls, 0.00100000 ms/call, 2530 tk/call", log.lines[0]);
  // The slot is global. Left filled, it would fail the check for zero calls when the test is
  // repeated in the same process.
  slot.CallCount = 0;
  slot.Ticks = 0;
}

} // namespace
