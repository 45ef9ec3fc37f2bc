/*
 * Checks the plug-in's wrappers around a host's byte stream, then the helpers that move text to
 * and from VST 3 fields. The stream tests put an in-memory host stream under a wrapper and compare
 * error codes, counts and bytes. Successive calls share the host's position, so their order
 * decides how many bytes remain. The text tests look at cut-off, termination and length.
 */
#include <gtest/gtest.h>

#include "Core/CErrorCode.h"
#include "Vst3/CStreamVST.h"
#include "Vst3/VST3Text.h"
#include "Vst3TestSupport.h"

using namespace qelvst3test;

TEST(CStreamVST, ReadsAreExactAndAShortReadIsAnError) {
  CTestStream host("abcdef");
  CInputStreamVST stream(&host);
  // Zero-filled, so the four bytes read end as a C string.
  char bytes[8] = {};
  EXPECT_FALSE(qel::isError(stream.read(bytes, 4)));
  EXPECT_STREQ(bytes, "abcd");
  EXPECT_TRUE(qel::isError(stream.read(bytes, 4))); // two bytes left
  EXPECT_TRUE(qel::isError(stream.read(bytes, -1)));
  EXPECT_FALSE(qel::isError(stream.read(bytes, 0)));

  CInputStreamVST none(nullptr);
  EXPECT_TRUE(qel::isError(none.read(bytes, 1)));
}

// The stream interface lets a host deliver fewer bytes per read than asked: a read asks again
// until its count is in, and fails only when the stream ends first.
TEST(CStreamVST, AReadCollectsShortDeliveriesUntilItsCountIsIn) {
  CTestStream host("abcdef");
  host.MaxPerRead = 1;
  CInputStreamVST stream(&host);
  char bytes[8] = {};
  EXPECT_FALSE(qel::isError(stream.read(bytes, 4)));
  EXPECT_STREQ(bytes, "abcd");
  EXPECT_TRUE(qel::isError(stream.read(bytes, 3))); // two bytes left
  // The failed read still consumed the last two bytes: 4 + 2 = 6.
  EXPECT_EQ(host.position(), 6);
}

TEST(CStreamVST, StreamedReadsReportWhatArrived) {
  CTestStream host("abcdef", 5);
  CInputStreamVST stream(&host);
  char bytes[8] = {};
  int count = 3;
  EXPECT_FALSE(qel::isError(stream.readStreamed(bytes, count)));
  EXPECT_EQ(count, 3);
  // `count` goes in as the request and comes back as the result: of five readable bytes three are
  // gone, so asking for 8 gives 2.
  count = 8;
  EXPECT_FALSE(qel::isError(stream.readStreamed(bytes, count)));
  EXPECT_EQ(count, 2);
  // At the end of the stream a streamed read succeeds with 0, where `read` would fail.
  count = 8;
  EXPECT_FALSE(qel::isError(stream.readStreamed(bytes, count)));
  EXPECT_EQ(count, 0);
  count = -2;
  EXPECT_TRUE(qel::isError(stream.readStreamed(bytes, count)));
  EXPECT_EQ(count, 0);
}

TEST(CStreamVST, AWriteTheHostDoesNotTakeWholeIsAnError) {
  CTestStream host(std::string(), 6);
  COutputStreamVST stream(&host);
  EXPECT_FALSE(qel::isError(stream.write("abcd", 4)));
  EXPECT_TRUE(qel::isError(stream.write("efgh", 4)));
  // The failed write is not undone: "ef" filled the six-byte limit and stays.
  EXPECT_EQ(host.Bytes, "abcdef");
  EXPECT_TRUE(qel::isError(stream.write("x", -1)));
  COutputStreamVST none(nullptr);
  EXPECT_TRUE(qel::isError(none.write("x", 1)));
}

TEST(VST3Text, FieldsAreCutAndAlwaysEndWithAZero) {
  std::string const vendor(70, 'v');
  char8 field[64];
  std::memset(field, 'x', sizeof(field));
  qelvst3::copyASCIIField(field, 64, vendor.c_str());
  EXPECT_EQ(std::string(field), std::string(63, 'v'));

  // Refilled so that any byte left unwritten after the text would show as 'x'.
  std::memset(field, 'x', sizeof(field));
  qelvst3::copyASCIIField(field, 64, "Fx|Delay");
  EXPECT_STREQ(field, "Fx|Delay");
  for (int i = 8; i < 64; ++i)
    EXPECT_EQ(field[i], 0) << i;

  String128 wide;
  qelvst3::copyToString128(wide, std::string(200, 'w').c_str());
  // 200 characters are cut to 127, leaving the last of the 128 units for the zero.
  EXPECT_EQ(wide[126], u'w');
  EXPECT_EQ(wide[127], 0);
}

TEST(VST3Text, HostTextsBecomeOneCharacterPerUnit) {
  // The middle two units are a surrogate pair; they stay two characters, giving length 4, not 3.
  char16 const text[] = {u'a', 0xd83d, 0xde00, u'b', 0};
  qel::CString string = qelvst3::fromString16(text, 128);
  ASSERT_EQ(string.getLength(), 4);
  EXPECT_EQ(string[1], 0xd83du);
  EXPECT_EQ(string[2], 0xde00u);
  EXPECT_EQ(qelvst3::fromString16(text, 1).getLength(), 1);
  EXPECT_EQ(qelvst3::fromString16(nullptr, 10).getLength(), 0);
}
