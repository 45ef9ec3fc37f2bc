/*
 * Checks the in-memory reader, the block-based write buffer and the buffering output stream
 * against generated bytes with known contents. The tests feed these bytes in, then compare
 * positions, block sizes or the bytes that come out. Sink stands at the far end of exports and
 * flushes, so a test sees both what arrived and how it was cut into writes. Refused calls are
 * recognised by the first line of their error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CErrorCode.h"
#include "Support/ErrorText.h"
#include "Core/CMemoryStream.h"

using qel::CByteBuffer;
using qel::CMemoryReader;
using qel::CString;
using qel::CWriteSeqBuffer;

using qeltest::firstLine;
using qeltest::utf8;

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is i * 31 + seed modulo 256, so pattern(10, 1) starts 1, 32, 63. As 31 is odd, values
// repeat only after 256 bytes, which exposes data copied from a wrong offset. A negative n gives
// an empty vector.
Bytes pattern(int n, int seed) {
  Bytes out(size_t(n < 0 ? 0 : n));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = uint8_t(i * 31 + size_t(seed));
  return out;
}

// Collects what is written to it, remembering the size of each write.
class Sink : public qel::COutputStream {
public:
  // The bytes are copied as the range b to b + count, so count must not be negative. The result is
  // 0 for success in every case.
  long write(void const* data, int count) override {
    auto const* b = static_cast<unsigned char const*>(data);
    bytes.insert(bytes.end(), b, b + count);
    writes.push_back(count);
    return 0;
  }
  Bytes bytes;
  std::vector<int> writes;
};

} // namespace

TEST(CMemoryReader, ReadsAreAllOrNothing) {
  Bytes data = pattern(10, 1);
  CMemoryReader in(data.data(), 10);
  unsigned char out[16] = {};
  EXPECT_EQ(in.read(out, 6), 0);
  // 6 + 5 = 11 passes the size of 10, so nothing is consumed and the position stays at 6.
  EXPECT_EQ(firstLine(in.read(out, 5)), "Premature end of memory resource while reading (pos 6, count 5, size 10).");
  long long position = 0;
  in.getPosition(position);
  EXPECT_EQ(position, 6);
  EXPECT_EQ(in.read(out, 4), 0); // exactly the rest
  in.getPosition(position);
  EXPECT_EQ(position, 10);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(data.begin() + 6, data.end()));
  // A check of the sum alone would accept this, as 10 - 1 = 9 lies within the size; a negative
  // count has to be refused by itself.
  EXPECT_EQ(firstLine(in.read(out, -1)), "Premature end of memory resource while reading (pos 10, count -1, size 10).");

  EXPECT_EQ(in.setPosition(2), 0);
  EXPECT_EQ(firstLine(in.skip(9)), "Premature end of memory resource while skipping (pos 2, count 9, size 10).");
  EXPECT_EQ(in.skip(8), 0);
  EXPECT_EQ(firstLine(in.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
  EXPECT_EQ(in.setPosition(10), 0);
  EXPECT_TRUE(qel::isError(in.setPosition(-1)));
  long long size = 0;
  in.getSize(size);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(in.getDataPtr(), nullptr);
}

TEST(CMemoryReader, ReadStreamedStopsAtTheEnd) {
  Bytes data = pattern(14, 2);
  CByteBuffer buffer;
  buffer.allocinit(14);
  std::copy(data.begin(), data.end(), buffer.data());
  CMemoryReader in(buffer);
  unsigned char out[10];
  // count goes in as the room in out and comes back as the bytes delivered, so it is set again
  // before each call: 14 bytes arrive as 10, 4 and 0.
  int count = 10;
  EXPECT_EQ(in.readStreamed(out, count), 0);
  EXPECT_EQ(count, 10);
  count = 10;
  EXPECT_EQ(in.readStreamed(out, count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(data.begin() + 10, data.end()));
  count = 10;
  EXPECT_EQ(in.readStreamed(out, count), 0);
  EXPECT_EQ(count, 0);

  CMemoryReader empty;
  count = 5;
  EXPECT_EQ(empty.readStreamed(out, count), 0);
  EXPECT_EQ(count, 0);
}

TEST(CWriteSeqBuffer, BlocksGrowByTheRule) {
  CWriteSeqBuffer out(256);
  Bytes all;
  for (int n : {100, 200, 1000}) {
    Bytes part = pattern(n, n);
    out.write(part.data(), n);
    all.insert(all.end(), part.begin(), part.end());
  }
  // The first block takes 100 + 156 bytes and the second 44 + 212. The remaining 788 exceed the
  // block size of 256 and get one block of their own.
  ASSERT_EQ(out.getBlockCount(), 3);
  EXPECT_EQ(out.getBlock(0).Count, 256);
  EXPECT_EQ(out.getBlock(1).Count, 256);
  EXPECT_EQ(out.getBlock(2).Count, 788);
  EXPECT_EQ(out.getWriteCount(), 1300);

  Sink sink;
  EXPECT_EQ(out.exportToStream(sink), 0);
  EXPECT_EQ(sink.bytes, all);
  EXPECT_EQ(sink.writes, (std::vector<int>{256, 256, 788}));

  CByteBuffer flat;
  out.moveToBuffer(flat);
  // Reading up to capacity() also proves that the joined buffer holds exactly 1300 bytes, with no
  // spare room.
  EXPECT_EQ(Bytes(flat.data(), flat.data() + flat.capacity()), all);
  EXPECT_EQ(out.getWriteCount(), 0);
  EXPECT_EQ(out.getBlockCount(), 0);
}

TEST(CWriteSeqBuffer, MoveHandsOverASingleBlock) {
  CWriteSeqBuffer out(64);
  Bytes part = pattern(20, 3);
  out.write(part.data(), 20);
  unsigned char const* block = out.getBlock(0).Data;
  CByteBuffer flat;
  flat.allocinit(500); // old storage is released
  out.moveToBuffer(flat);
  EXPECT_EQ(flat.data(), block);
  // The capacity is the 20 bytes written, not the block size of 64.
  EXPECT_EQ(flat.capacity(), 20);
  EXPECT_EQ(Bytes(flat.data(), flat.data() + 20), part);

  CWriteSeqBuffer nothing(64);
  nothing.moveToBuffer(flat);
  EXPECT_EQ(flat.data(), nullptr);
  EXPECT_EQ(flat.capacity(), 0);
}

TEST(CWriteSeqBuffer, ClearKeepsTheLastBlock) {
  CWriteSeqBuffer out(32);
  Bytes part = pattern(100, 4);
  out.write(part.data(), 10);
  out.write(part.data(), 100); // second block of 78 bytes
  ASSERT_EQ(out.getBlockCount(), 2);
  unsigned char* last = out.getBlock(1).Data;
  out.clear();
  ASSERT_EQ(out.getBlockCount(), 1);
  EXPECT_EQ(out.getWriteCount(), 0);
  out.write(part.data(), 50); // fits in the kept block of 78 bytes
  EXPECT_EQ(out.getBlockCount(), 1);
  // The surviving block moves from index 1 to index 0; the equal address shows that it was reused.
  EXPECT_EQ(out.getBlock(0).Data, last);
  Sink sink;
  out.exportToStream(sink);
  EXPECT_EQ(sink.bytes, Bytes(part.begin(), part.begin() + 50));

  CWriteSeqBuffer empty(32);
  empty.clear();
  EXPECT_EQ(empty.getBlockCount(), 0);
}

TEST(COutputBufStream, BuffersAndWritesThrough) {
  Sink sink;
  qel::COutputBufStream buffered(sink, 16);
  Bytes all;
  auto put = [&](int n) {
    Bytes part = pattern(n, n);
    all.insert(all.end(), part.begin(), part.end());
    return buffered.write(part.data(), n);
  };
  EXPECT_EQ(put(10), 0);
  EXPECT_EQ(put(10), 0);
  EXPECT_EQ(sink.writes, std::vector<int>{16});
  EXPECT_EQ(buffered.getFill(), 4);
  EXPECT_EQ(put(100), 0);
  // The 4 held bytes and 12 new ones make a full 16. The other 88 are no less than the buffer size
  // and go out in one write.
  EXPECT_EQ(sink.writes, (std::vector<int>{16, 16, 88}));
  EXPECT_EQ(buffered.getFill(), 0);
  EXPECT_EQ(put(3), 0);

  Sink other;
  // Three bytes are still held for sink, and switching now would send them to the wrong stream.
  EXPECT_EQ(firstLine(buffered.open(other, 8)), "A previously opened stream was not flushed.");
  EXPECT_EQ(buffered.flush(), 0);
  EXPECT_EQ(sink.bytes, all);
  EXPECT_EQ(buffered.open(other, 8), 0);
  Bytes tail = pattern(9, 9);
  buffered.write(tail.data(), 9);
  EXPECT_EQ(other.writes, std::vector<int>{8});
  // other is declared after buffered and so destroyed first; a byte left for the destructor's
  // flush would reach a dead sink.
  EXPECT_EQ(buffered.flush(), 0); // before `other` goes out of scope
  EXPECT_EQ(other.writes, (std::vector<int>{8, 1}));
}

TEST(COutputBufStream, WritingBeforeOpenIsRefused) {
  Sink sink;
  qel::COutputBufStream buffered;
  Bytes part = pattern(5, 5);
  long err = buffered.write(part.data(), 5);
  EXPECT_EQ(qeltest::firstLine(err), "Output stream not specified.");
  // The refused bytes are not kept, which is why the flush has nothing to do and sink later
  // receives part just once.
  EXPECT_EQ(buffered.getFill(), 0);
  EXPECT_EQ(buffered.flush(), 0);
  // Opened afterwards, it works as usual.
  ASSERT_EQ(buffered.open(sink, 4), 0);
  ASSERT_EQ(buffered.write(part.data(), 5), 0);
  ASSERT_EQ(buffered.flush(), 0);
  EXPECT_EQ(sink.bytes, part);
}

TEST(COutputBufStream, DestructorFlushes) {
  Sink sink;
  {
    qel::COutputBufStream buffered;
    ASSERT_EQ(buffered.open(sink, 64), 0);
    Bytes part = pattern(5, 5);
    buffered.write(part.data(), 5);
    EXPECT_TRUE(sink.bytes.empty());
  }
  EXPECT_EQ(sink.bytes.size(), 5u);
}
