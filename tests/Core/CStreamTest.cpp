/*
 * Sends numbers, strings and data blocks through a write buffer and back through a memory reader,
 * and pins the bytes in between: integers with the least significant byte first, and a four-byte
 * count ahead of strings and blocks. A typical test fills a CWriteSeqBuffer, flattens it with
 * bytesOf and reads the fields back in the order they were written, since nothing in the bytes
 * marks their types. Damaged input is built by hand as byte arrays. Small subclasses that override
 * the virtual methods drive the code of the base classes. Calls return 0 or an error, whose text
 * firstLine extracts for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

using qel::CByteBuffer;
using qel::CMemoryReader;
using qel::CString;
using qel::CWriteSeqBuffer;

namespace {

using Bytes = std::vector<unsigned char>;

// The capacity of the flat buffer is taken as the number of bytes written, so it must have no
// spare room. The exact size checks in the tests rest on that.
Bytes bytesOf(CWriteSeqBuffer& out) {
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

std::string firstLine(long err) {
  CString text;
  qel::isError(err, text, false);
  auto utf8 = text.convertToUTF8();
  std::string line(reinterpret_cast<char const*>(utf8.data()));
  // The message ends in a line feed, which is cut so that tests can compare with the bare words.
  if (!line.empty() && line.back() == '\n')
    line.pop_back();
  return line;
}

// Appends the code points one by one, so a test can also put in values that valid UTF-8 cannot
// express, such as a lone surrogate.
CString wideString(std::vector<int> const& codePoints) {
  CString s;
  for (int c : codePoints)
    s += c;
  return s;
}

// An output stream that fails after a number of bytes.
class FailingStream : public qel::COutputStream {
public:
  explicit FailingStream(int limit) : m_limit(limit) {}
  long write(void const*, int count) override {
    // A write larger than the room left is refused whole and leaves the limit as it was.
    if (count > m_limit)
      return QEL_ERROR(0, qel::getFullName(), "@id target full");
    m_limit -= count;
    ++calls;
    return 0;
  }
  int calls = 0;

private:
  int m_limit;
};

} // namespace

TEST(CStream, NumbersRoundTrip) {
  CWriteSeqBuffer out(16);
  // The lowest int is spelled as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  std::vector<int> ints = {0, 1, -1, 2147483647, -2147483647 - 1, 0x12345678};
  std::vector<double> doubles = {0.0, -0.0, 1.5, -1e300, std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::infinity()};
  for (int v : ints)
    ASSERT_EQ(out.writeInt32(v), 0);
  for (double v : doubles)
    ASSERT_EQ(out.writeDouble(v), 0);
  out.writeBool(true);
  out.writeBool(false);
  // Just the low eight bits are kept: 0x1FF is written as 0xFF and reads back as 255.
  out.writeByte(0x1FF);
  out.writeDWord32LE(4294967295LL);
  Bytes bytes = bytesOf(out);
  // 6 ints of 4 bytes, 6 doubles of 8, two bools of 4 each, one byte and one 32-bit word: 24 + 48
  // + 8 + 1 + 4 = 85.
  ASSERT_EQ(bytes.size(), ints.size() * 4 + doubles.size() * 8 + 8 + 1 + 4);
  // The sixth int, 0x12345678, starts at 5 * 4 = 20.
  EXPECT_EQ((Bytes(bytes.begin() + 20, bytes.begin() + 24)), (Bytes{0x78, 0x56, 0x34, 0x12})); // least significant first

  CMemoryReader in(bytes.data(), int(bytes.size()));
  for (int expected : ints) {
    int v = 0;
    ASSERT_EQ(in.readInt32(v), 0);
    EXPECT_EQ(v, expected);
  }
  for (double expected : doubles) {
    double v = 1.0;
    ASSERT_EQ(in.readDouble(v), 0);
    // 0.0 and -0.0 compare equal, so the sign bit needs a check of its own.
    EXPECT_EQ(std::signbit(v), std::signbit(expected));
    EXPECT_EQ(v, expected);
  }
  // Both start as the opposite of what is expected, so a read that leaves its target alone is
  // noticed.
  bool t = false, f = true;
  EXPECT_EQ(in.readBool(t), 0);
  EXPECT_EQ(in.readBool(f), 0);
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  int byte = 0;
  EXPECT_EQ(in.readByte(byte), 0);
  EXPECT_EQ(byte, 255);
  long long dword = 0;
  EXPECT_EQ(in.readDWord32LE(dword), 0);
  EXPECT_EQ(dword, 4294967295LL);
  EXPECT_EQ(in.getRemaining(), 0);
}

TEST(CStream, SixteenBitReads) {
  unsigned char const ff[] = {0xFF, 0xFF, 0x01, 0x80};
  CMemoryReader in(ff, 4);
  int v = 0;
  EXPECT_EQ(in.readInt16(v), 0);
  EXPECT_EQ(v, -1);
  // Goes back to read the same two bytes without a sign: FF FF is -1 as a signed number and 65535
  // as an unsigned one. The next two, 01 80, are 0x8001, which is 32769 - 65536 = -32767.
  in.setPosition(0);
  EXPECT_EQ(in.readWord16LE(v), 0);
  EXPECT_EQ(v, 65535);
  EXPECT_EQ(in.readInt16(v), 0);
  EXPECT_EQ(v, -32767);
  bool nonzero = false;
  // A bool is stored as four bytes, and a value other than 1 must still read as true.
  unsigned char const seven[] = {7, 0, 0, 0};
  CMemoryReader b(seven, 4);
  EXPECT_EQ(b.readBool(nonzero), 0);
  EXPECT_TRUE(nonzero);
}

TEST(CStream, StringEncoding) {
  struct Case {
    CString text;
    Bytes encoded; // the count's four bytes, then the UTF-8 bytes
    // A text read back is wide when it holds a character above 255. U+00E9 still fits the narrow
    // form, U+20AC does not.
    bool wideAfterReading;
  };
  CString e9;
  e9 += 233;
  // The count is in UTF-8 bytes, not characters. In the last row the surrogate and the value above
  // U+10FFFF are left out, so 1 byte for 'x' and 4 for U+1F600 give 5.
  Case const cases[] = {
      {CString(""), {0, 0, 0, 0}, false},
      {CString("ab"), {2, 0, 0, 0, 'a', 'b'}, false},
      {e9, {2, 0, 0, 0, 0xC3, 0xA9}, false},
      {wideString({0x20AC}), {3, 0, 0, 0, 0xE2, 0x82, 0xAC}, true},
      {wideString({'x', 0xD800, 0x110000, 0x1F600}), {5, 0, 0, 0, 'x', 0xF0, 0x9F, 0x98, 0x80}, true},
  };
  for (auto const& c : cases) {
    CWriteSeqBuffer out(256);
    ASSERT_EQ(out.writeString(c.text), 0);
    Bytes bytes = bytesOf(out);
    EXPECT_EQ(bytes, c.encoded);
    CMemoryReader in(bytes.data(), int(bytes.size()));
    CString back("stale");
    ASSERT_EQ(in.readString(back), 0);
    EXPECT_EQ(back.isWide(), c.wideAfterReading);
    EXPECT_EQ(in.getRemaining(), 0);
    // Leaves out the last row, whose text lost two characters in writing and so cannot equal the
    // original.
    if (c.text.getLength() == 1 || !c.wideAfterReading) {
      EXPECT_EQ(back.compare(c.text), 0);
    }
  }
}

TEST(CStream, StringEncodingCrossesTheLocalBuffer) {
  // Long texts of mixed widths pass through the encoder's 128-byte buffer in several writes.
  CString text;
  // Each round of three characters takes 3 + 1 + 4 = 8 bytes, and the whole text 2667, so the
  // local buffer has to be emptied many times.
  for (int i = 0; i < 1000; ++i)
    text += (i % 3 == 0) ? 0x20AC : (i % 3 == 1) ? 'a' + i % 26 : 0x10348;
  CWriteSeqBuffer out(256);
  ASSERT_EQ(out.writeString(text), 0);
  Bytes bytes = bytesOf(out);
  CMemoryReader in(bytes.data(), int(bytes.size()));
  CString back;
  ASSERT_EQ(in.readString(back), 0);
  EXPECT_EQ(back.compare(text), 0);

  // The target has room for 100 bytes, far less than the text needs. The encoder must hand the
  // failed write back to its caller.
  FailingStream target(100);
  long err = target.writeTextInner(text.getDataWide(), false);
  EXPECT_EQ(firstLine(err), "target full");
}

TEST(CStream, StringLimitsAndOddData) {
  // The count and the body are independent, so a record can claim a length its bytes do not have.
  auto record = [](int count, Bytes const& body) {
    Bytes out = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(uint32_t(count) >> 24)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Exactly the limit reads back; one byte more is refused and the target stays empty.
  Bytes atLimit = record(61440, Bytes(61440, 'x'));
  CMemoryReader ok(atLimit.data(), int(atLimit.size()));
  CString s;
  ASSERT_EQ(ok.readString(s), 0);
  EXPECT_EQ(s.getLength(), 61440);
  Bytes over = record(61441, Bytes(61441, 'x'));
  CMemoryReader tooLong(over.data(), int(over.size()));
  s = CString("stale");
  EXPECT_EQ(firstLine(tooLong.readString(s)), "String length 61441 too long in readString().");
  EXPECT_TRUE(s.isEmpty());

  struct Case {
    Bytes bytes;
    std::vector<uint32_t> text;
    // Includes the four bytes of the count.
    int consumed;
  };
  // With a positive count the reader consumes 4 plus the count even where the text ends early, so
  // that the next field starts in the right place. With a count of 0 or -5 it reads no body, and
  // the 'z' stays unread.
  Case const cases[] = {
      {record(0, {'z'}), {}, 4},
      {record(-5, {'z'}), {}, 4},
      {record(4, {'a', 0, 'b', 'c', 'N'}), {'a'}, 8},              // a zero byte ends the text, all bytes consumed
      {record(3, {'a', 0xE2, 0x82}), {'a'}, 7},                    // a sequence cut short ends it
      {record(4, {0x80, 'a', 0xF8, 'b'}), {'a', 'b'}, 8},           // stray bytes are skipped
      {record(3, {0xC0, 0x80, 'a'}), {}, 7},                        // an overlong zero ends it
      // what writeString cannot write is dropped, so the text writes back as it reads
      {record(5, {0xED, 0xA0, 0x80, 'a', 'b'}), {'a', 'b'}, 9},     // a surrogate
      {record(5, {0xF7, 0xBF, 0xBF, 0xBF, 'a'}), {'a'}, 9},         // above U+10FFFF
      {record(4, {0xF4, 0x8F, 0xBF, 0xBF}), {0x10FFFF}, 8},         // the last code point stays
  };
  for (auto const& c : cases) {
    CMemoryReader in(c.bytes.data(), int(c.bytes.size()));
    CString text("stale");
    ASSERT_EQ(in.readString(text), 0);
    std::vector<uint32_t> got;
    for (int i = 0; i < text.getLength(); ++i)
      got.push_back(text[i]);
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(int(c.bytes.size()) - in.getRemaining(), c.consumed);
  }

  // Ten bytes are announced and two follow, which is an error, unlike a sequence cut short inside
  // a complete record.
  Bytes truncated = record(10, {'a', 'b'});
  CMemoryReader in(truncated.data(), int(truncated.size()));
  s = CString("stale");
  EXPECT_TRUE(qel::isError(in.readString(s)));
}

TEST(CStream, ASCIIStringsAndFields) {
  CWriteSeqBuffer out(64);
  // Codes up to 255 pass and take one byte each: E9 stays E9 here, where writeString would make it
  // C3 A9.
  ASSERT_EQ(out.writeASCIIString(CString("ab\xe9")), 0);
  EXPECT_EQ(bytesOf(out), (Bytes{3, 0, 0, 0, 'a', 'b', 0xE9}));
  CWriteSeqBuffer refused(64);
  EXPECT_EQ(firstLine(refused.writeASCIIString(wideString({'a', 0x20AC}))), "Not an ASCII string supplied: a\xe2\x82\xac.");
  // The whole text is checked before the count goes out, so a refusal leaves no half-written
  // string in the stream.
  EXPECT_EQ(refused.getWriteCount(), 0);

  unsigned char const field[] = {'n', 'a', 'm', 'e', 0, 'x', 'y', 'z', 'Q'};
  CMemoryReader in(field, 9);
  CString name("previous");
  // The field is eight bytes wide whatever its text. The name ends at the zero byte, "xyz" is
  // consumed with it, and 'Q' is left.
  ASSERT_EQ(in.readStringField(8, name), 0);
  EXPECT_EQ(name, "name");
  EXPECT_FALSE(name.isWide());
  EXPECT_EQ(in.getRemaining(), 1);
  // One byte remains for a field of four.
  EXPECT_TRUE(qel::isError(in.readStringField(4, name)));
}

TEST(CStream, DataBlocks) {
  CWriteSeqBuffer out(16);
  Bytes payload(1000);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = uint8_t(i * 7);
  ASSERT_EQ(out.writeData(payload.data(), int(payload.size())), 0);
  CByteBuffer empty;
  ASSERT_EQ(out.writeData(empty), 0);
  // A known value behind the blocks shows that reading or skipping them stops at the right byte.
  // The empty block before it consists of its count alone.
  out.writeInt32(99);
  Bytes bytes = bytesOf(out);

  CMemoryReader in(bytes.data(), int(bytes.size()));
  CByteBuffer data;
  ASSERT_EQ(in.readData(data), 0);
  EXPECT_EQ(Bytes(data.data(), data.data() + data.capacity()), payload);
  ASSERT_EQ(in.readData(data), 0);
  EXPECT_EQ(data.capacity(), 0);
  int tail = 0;
  EXPECT_EQ(in.readInt32(tail), 0);
  EXPECT_EQ(tail, 99);

  CMemoryReader skipper(bytes.data(), int(bytes.size()));
  EXPECT_EQ(skipper.skipData(), 0);
  EXPECT_EQ(skipper.skipData(), 0);
  // The four bytes left are the int written last.
  EXPECT_EQ(skipper.getRemaining(), 4);

  // A count far beyond the data fails without touching the caller's buffer.
  unsigned char const huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  CMemoryReader bad(huge, 7);
  CByteBuffer kept;
  kept.allocinit(3);
  kept.data()[0] = 42;
  // The count reads as 2147483647 with three bytes behind it.
  EXPECT_TRUE(qel::isError(bad.readData(kept)));
  EXPECT_EQ(kept.capacity(), 3);
  EXPECT_EQ(kept.data()[0], 42);
  // A negative count yields an empty buffer.
  unsigned char const negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
  CMemoryReader neg(negative, 4);
  // Four FF bytes are -1. Unlike the oversized count this succeeds, and it replaces the old
  // contents.
  EXPECT_EQ(neg.readData(kept), 0);
  EXPECT_EQ(kept.capacity(), 0);
}

TEST(CStream, BaseSkipReadsInPortions) {
  // A stream that only implements read: skip goes through it.
  class Counting : public qel::CInputStream {
  public:
    long read(void*, int count) override {
      // Sets the largest portion skip may ask for. 100000 bytes therefore need at least four
      // reads, such as three of 32768 and one of 1696.
      if (count > 32768)
        return QEL_ERROR(0, qel::getFullName(), "@id portion too large");
      total += count;
      return 0;
    }
    long long total = 0;
  } counting;
  // Zero and negative distances succeed without reading, which the exact total at the end
  // confirms.
  EXPECT_EQ(counting.skip(0), 0);
  EXPECT_EQ(counting.skip(-4), 0);
  EXPECT_EQ(counting.skip(100000), 0);
  EXPECT_EQ(counting.total, 100000);
}

TEST(CStream, PositionsNarrowedTo32Bits) {
  class Sized : public qel::CPosStream {
  public:
    long getPosition(long long& p) override {
      p = value;
      return 0;
    }
    long setPosition(long long) override { return 0; }
    long getSize(long long& s) override {
      s = value;
      return 0;
    }
    long long value = 0;
  } stream;
  int v = 0;
  // Negative values pass through unchanged; 2147483647 is the last value that fits.
  for (long long value : {0LL, -3LL, 2147483647LL}) {
    stream.value = value;
    EXPECT_EQ(stream.getPositionInt32(v), 0);
    EXPECT_EQ(v, int(value));
    EXPECT_EQ(stream.getSizeInt32(v), 0);
  }
  // One more than an int can hold. The position call fails with the same words about the size.
  stream.value = 2147483648LL;
  EXPECT_EQ(firstLine(stream.getPositionInt32(v)), "The size of the stream is above allowed 2 GB.");
  EXPECT_EQ(firstLine(stream.getSizeInt32(v)), "The size of the stream is above allowed 2 GB.");
}

TEST(CStream, TagsReadAsFourCharacters) {
  // The first character goes into the lowest byte: 'a' is 0x61, 'p' 0x70, 'r' 0x72 and 's' 0x73.
  // Written with the least significant byte first, the tag shows as "aprs" in the data.
  EXPECT_EQ(qel::makeTag('a', 'p', 'r', 's'), 0x73727061);
  EXPECT_EQ(qel::makeTag('a', 'b', 'n', 'k'), 0x6b6e6261);
  // The same rule in decimal: 1952539745 is 0x74616461.
  EXPECT_EQ(qel::makeTag('a', 'd', 'a', 't'), 1952539745);
}
