/*
 * Checks how error records are built, extended, read and handed to isError. Codes come from
 * createErrorCode, mostly through make, and linesOf turns a record's lines into UTF-8 strings that
 * can be compared with whole expected lists. Each test reads what it needs from a record first and
 * passes the code to isError last, not using it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CErrorCode.h"

using qel::CString;

namespace {

std::vector<std::string> linesOf(long err) {
  std::vector<std::string> out;
  auto* info = qel::errorInfo(err);
  for (int i = 0; i < info->Lines.getCount(); ++i) {
    auto utf8 = info->Lines[i].convertToUTF8();
    // The copy stops at the first zero byte and is made while the converted buffer still lives.
    out.emplace_back(reinterpret_cast<char const*>(utf8.data()));
  }
  return out;
}

long make(char const* message, char const* a1 = "", char const* context = "", int line = 7) {
  return qel::createErrorCode(0, CString("/libqel/Sources/Core/CTest.cpp"), line, CString(context), CString(message),
                              CString(a1));
}

} // namespace

TEST(CErrorCode, MessageAndLocationLines) {
  struct Case {
    char const* message;
    char const* arg;
    char const* context;
    int line;
    std::vector<std::string> lines;
  };
  std::string const path = "/libqel/Sources/Core/CTest.cpp";
  // A leading '@' word is dropped up to its first blank; without a blank the whole message stays.
  // In "a%3b %7c 100%% d%" the unfilled %3 and %7 vanish, leaving the b and c after them, %% gives
  // one percent sign and the lone final % disappears.
  Case const cases[] = {
      {"", "", "", 12, {"", path + "( 12 )"}},
      {"@qelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", "/tmp/x", "", 5,
       {"Folder '/tmp/x' cannot be opened", path + "( 5 )"}},
      {"@qelstr_NoBlank", "", "", 1, {"@qelstr_NoBlank", path + "( 1 )"}},
      {"@qelstr_TrailingBlank ", "", "", 1, {"", path + "( 1 )"}},
      {"Plain text", "", "", 1, {"Plain text", path + "( 1 )"}},
      {"@id a%3b %7c 100%% d%", "", "", 1, {"ab c 100% d", path + "( 1 )"}},
      {"@id x", "", "plugin.modMain", 0, {"x", path + "( 0 ) // plugin.modMain"}},
      {"@id y", "", "", -3, {"y", path + "( -3 )"}},
  };
  for (auto const& c : cases) {
    long err = make(c.message, c.arg, c.context, c.line);
    // linesOf dereferences the record unchecked, so a zero code has to end the test here.
    ASSERT_NE(err, 0);
    EXPECT_EQ(linesOf(err), c.lines) << c.message;
    EXPECT_TRUE(qel::isError(err));
  }
}

TEST(CErrorCode, CallersExtendTheRecord) {
  long err = make("@id inner failure");
  // A caller without a message adds one location line.
  err = qel::createErrorCode(err, CString("/libqel/Sources/Core/COuter.cpp"), 20, CString("obj"), CString());
  // A caller with a message adds its message, then its location.
  err = qel::createErrorCode(err, CString("/libqel/Sources/Core/CTop.cpp"), 30, CString(), CString("@id while %1"),
                             CString("loading"));
  std::vector<std::string> expected = {"inner failure", "/libqel/Sources/Core/CTest.cpp( 7 )",
                                       "/libqel/Sources/Core/COuter.cpp( 20 ) // obj", "while loading",
                                       "/libqel/Sources/Core/CTop.cpp( 30 )"};
  EXPECT_EQ(linesOf(err), expected);

  // The macro records this file's path from the library root.
  err = QEL_PASS_ERROR(err, qel::getFullName());
  std::string last = linesOf(err).back();
  // rfind from position 0 is a prefix test; the line number is left open so that edits above don't
  // break it.
  EXPECT_EQ(last.rfind("/libqel/tests/Core/CErrorCodeTest.cpp( ", 0), 0u) << last;
  EXPECT_EQ(last.substr(last.size() - 2), " )");
  EXPECT_TRUE(qel::isError(err));
}

TEST(CErrorCode, ConsumingForms) {
  CString text("stale");
  EXPECT_FALSE(qel::isError(0, text, true));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_FALSE(qel::isError(0));

  // The new record holds "A" and a location line; overwriting the latter with "B" makes the lines
  // predictable.
  auto three = [] {
    long err = qel::createErrorCode(0, CString("p"), 1, CString(), CString("A"));
    qel::errorInfo(err)->Lines[1] = CString("B");
    qel::errorInfo(err)->Lines.add(CString("C"));
    return err;
  };
  EXPECT_TRUE(qel::isError(three(), text, false));
  EXPECT_EQ(text, "A\n");
  EXPECT_TRUE(qel::isError(three(), text, true));
  // The text is replaced, not appended to: the earlier "A\n" is gone.
  EXPECT_EQ(text, "A\nB\nC\n");

  long err = three();
  EXPECT_EQ(qel::errorInfo(err)->getLines(), "A\nB\nC\n");
  EXPECT_TRUE(qel::isError(err));
}

TEST(CErrorCode, WideArgumentsStayWide) {
  CString euro;
  // Adding an int appends one character of that code, hence length 5 + 1 = 6 below.
  euro += 8364;
  long err = qel::createErrorCode(0, CString("p"), 1, CString(), CString("@id cost %1"), euro);
  CString const& line = qel::errorInfo(err)->Lines[0];
  EXPECT_TRUE(line.isWide());
  EXPECT_EQ(line.getLength(), 6);
  EXPECT_EQ(line[5], 8364u);
  EXPECT_TRUE(qel::isError(err));
}
