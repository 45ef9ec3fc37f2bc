/*
 * Checks the exact bytes of messages and the arithmetic that packs a client id and a counter into
 * one id. A message starts with its name and takes its arguments in call order; numbers are
 * little-endian and text has a four-byte length in front. Most tests build the expected bytes
 * separately and compare them with what moveTo hands over, which also empties the message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/CString.h"
#include "Other/CParamInterfaceMessage.h"
#include "Other/MessageBytes.h"

using qel::CParamInterfaceMessage;
using qel::CString;
using qeltest::Bytes;
using qeltest::bytesOf;

namespace {

std::vector<uint8_t> finish(CParamInterfaceMessage& message) {
  qel::CParamInterfaceMessageBuffer buffer;
  message.moveTo(buffer);
  return bytesOf(buffer);
}

} // namespace

// 22 bytes are 4 for the name length, 14 for the name and 4 for the number. 65537 is 0x00010001,
// stored from the low byte up as 01 00 01 00.
TEST(ParamInterfaceMessage, UnlistenParamOfListener65537IsTwentyTwoBytes) {
  CParamInterfaceMessage message("unlisten-param");
  message.writeInt32(65537);
  std::vector<uint8_t> const expected = {0x0E, 0x00, 0x00, 0x00, 'u', 'n', 'l', 'i', 's', 't', 'e',
                                         'n',  '-',  'p',  'a',  'r', 'a', 'm', 0x01, 0x00, 0x01, 0x00};
  EXPECT_EQ(finish(message), expected);
}

// Every argument type in the order a command gives it, with no separators, tags or lengths.
TEST(ParamInterfaceMessage, ArgumentsFollowTheNameInOrder) {
  struct Case {
    char const* what;
    std::vector<uint8_t> written;
    std::vector<uint8_t> expected;
  };
  auto build = [](char const* name, auto&& fill) {
    CParamInterfaceMessage message(name);
    fill(message);
    return finish(message);
  };
  // A bool takes four bytes like an int, 1 or 0, and an empty string is just its zero length.
  std::vector<Case> const cases = {
      {"create-undo-data",
       build("create-undo-data", [](CParamInterfaceMessage& m) { m.writeInt32(3).writeString(CString("Gain change")).writeBool(true).writeInt32(-7); }),
       Bytes().str("create-undo-data").i32(3).str("Gain change").i32(1).i32(-7).data},
      {"request-preset",
       build("request-preset", [](CParamInterfaceMessage& m) { m.writeInt32(65537).writeInt32(42).writeBool(false).writeInt32(-1).writeInt32(-1); }),
       Bytes().str("request-preset").i32(65537).i32(42).i32(0).i32(-1).i32(-1).data},
      {"request-viz-data",
       build("request-viz-data", [](CParamInterfaceMessage& m) { m.writeInt32(2).writeDouble(30.0); }),
       Bytes().str("request-viz-data").i32(2).f64(30.0).data},
      {"empty string and no arguments",
       build("submit-undo-data", [](CParamInterfaceMessage& m) { m.writeInt32(1).writeString(CString()); }),
       Bytes().str("submit-undo-data").i32(1).i32(0).data},
      {"wide text as UTF-8", build("rename-preset", [](CParamInterfaceMessage& m) {
         CString name;
         // Three characters that take five bytes in UTF-8. The escape before the t ends there
         // because t is not a hexadecimal digit.
         name.assignUTF8(reinterpret_cast<unsigned char const*>("\xC3\xA9t\xC3\xA9"));
         m.writeInt32(1).writeInt32(0).writeString(name);
       }),
       Bytes().str("rename-preset").i32(1).i32(0).str("\xC3\xA9t\xC3\xA9").data},
  };
  for (Case const& c : cases)
    EXPECT_EQ(c.written, c.expected) << c.what;
}

// 4 + 15 bytes of name and 200 numbers of 4 bytes make 819 bytes, which must come out in one
// piece.
TEST(ParamInterfaceMessage, LongMessagesCrossBlocksWhole) {
  CParamInterfaceMessage message("update-registry");
  Bytes expected;
  expected.str("update-registry");
  for (int i = 0; i < 200; ++i) {
    message.writeInt32(i);
    expected.i32(i);
  }
  EXPECT_EQ(finish(message), expected.data);
  // The writer is empty afterwards.
  EXPECT_EQ(message.Buffer.getWriteCount(), 0);
}

// Ids: client id x 65536 + n, n counting from 1; replies go to the id shifted right by 16.
TEST(ParamInterfaceMessage, IdSequences) {
  EXPECT_EQ(CParamInterfaceMessage::makeId(0, 1), 1);
  EXPECT_EQ(CParamInterfaceMessage::makeId(0, 2), 2);
  EXPECT_EQ(CParamInterfaceMessage::makeId(1, 1), 65537);
  EXPECT_EQ(CParamInterfaceMessage::makeId(1, 2), 65538);
  EXPECT_EQ(CParamInterfaceMessage::makeId(3, 65535), 3 * 65536 + 65535);
  // The largest pair, 32767 and 65535, gives 2147483647, the top of the 32-bit int range, so a
  // higher client id would not fit.
  for (int client : {0, 1, 2, 7, 32767})
    for (int n : {1, 2, 65535})
      EXPECT_EQ(CParamInterfaceMessage::clientOfId(CParamInterfaceMessage::makeId(client, n)), client);
  // The 65536th of one client reads as the first of the next client: ids are unique only while a
  // client issues fewer than 65536 of a kind.
  EXPECT_EQ(CParamInterfaceMessage::makeId(0, 65536), CParamInterfaceMessage::makeId(1, 0));
  // -1 keeps its value when shifted right, so it still reads as -1, the client id that
  // sendDataToClient takes for a broadcast.
  EXPECT_EQ(CParamInterfaceMessage::clientOfId(-1), -1);
}
