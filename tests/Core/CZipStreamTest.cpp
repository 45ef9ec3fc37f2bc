#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CRecordBounds.h"
#include "Core/CZipStream.h"
#include "Support/RefuseBlocks.h"
#include "ZeroTailBlock.h"

using qel::CByteBuffer;
using qel::CMemoryReader;
using qel::CWriteSeqBuffer;

namespace {

constexpr int kPreset = qel::makeTag('a', 'p', 'r', 's');
constexpr int kBank = qel::makeTag('a', 'b', 'n', 'k');

using Bytes = std::vector<unsigned char>;

// The first line of an error record (its message), consuming the record.
std::string messageOf(long err) {
  if (err == 0)
    return "(no error)";
  auto utf8 = qel::errorInfo(err)->Lines[0].convertToUTF8();
  std::string text(reinterpret_cast<char const*>(utf8.data()));
  qel::isError(err);
  return text;
}

CByteBuffer toBuffer(Bytes const& bytes) {
  CByteBuffer buffer;
  buffer.allocinit(int(bytes.size()));
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

Bytes toBytes(CByteBuffer const& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.capacity()); }

Bytes writeBlock(Bytes const& payload, int tag) {
  CWriteSeqBuffer out(256);
  long err = out.writeCompressedData(toBuffer(payload), tag);
  EXPECT_EQ(messageOf(err), "(no error)");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return toBytes(flat);
}

// Reads a block from bytes; the buffer starts with a marker so that failures can show it is kept.
struct ReadResult {
  std::string message;
  Bytes payload;
  int position;
};

ReadResult readBlock(Bytes const& block, int tag) {
  CByteBuffer buffer = toBuffer({'o', 'l', 'd'});
  CMemoryReader reader(block.data(), int(block.size()));
  long err = reader.readCompressedData(buffer, tag);
  return {messageOf(err), toBytes(buffer), int(block.size()) - reader.getRemaining()};
}

// Sets the size field of a block and its check value.
void setSize(Bytes& block, int size) {
  for (int i = 0; i < 4; ++i)
    block[size_t(4 + i)] = uint8_t(uint32_t(size) >> (8 * i));
  uint32_t check = uint32_t(adler32(1, block.data() + 4, 4));
  for (int i = 0; i < 4; ++i)
    block[size_t(8 + i)] = uint8_t(check >> (8 * i));
}

Bytes randomBytes(size_t size, unsigned seed, int alphabet) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes out(size);
  for (auto& b : out)
    b = uint8_t(pick(rng) * (256 / alphabet));
  return out;
}

// An input stream that hands out its bytes a few at a time, as a pipe or a socket would.
class CTrickleReader : public qel::CInputStream {
public:
  CTrickleReader(Bytes const& bytes, int portion) : m_reader(bytes.data(), int(bytes.size())), m_portion(portion) {}
  long read(void* data, int count) override { return m_reader.read(data, count); }
  long readStreamed(void* data, int& count) override {
    if (count > m_portion)
      count = m_portion;
    return m_reader.readStreamed(data, count);
  }

private:
  CMemoryReader m_reader;
  int m_portion;
};

// An output stream that accepts a given number of bytes and then fails.
class CFailingWriter : public qel::COutputStream {
public:
  explicit CFailingWriter(int capacity) : m_left(capacity) {}
  long write(void const*, int count) override {
    if (count > m_left)
      return QEL_ERROR(0, qel::getFullName(), "@id disk full");
    m_left -= count;
    return 0;
  }

private:
  int m_left;
};

} // namespace

TEST(CZipStream, EmptyBlockHeaderAndReadBack) {
  Bytes block = writeBlock({}, kPreset);
  Bytes const header = {'a', 'p', 'r', 's', 0, 0, 0, 0, 0x01, 0x00, 0x04, 0x00};
  ASSERT_GT(block.size(), header.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 12), header);

  // The rest is a complete zlib stream of no data.
  Bytes rest(block.begin() + 12, block.end());
  Bytes out(16);
  uLongf outLength = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &outLength, rest.data(), uLong(rest.size())), Z_OK);
  EXPECT_EQ(outLength, 0u);

  ReadResult r = readBlock(block, kPreset);
  EXPECT_EQ(r.message, "(no error)");
  EXPECT_TRUE(r.payload.empty());
}

TEST(CZipStream, WrongTagFailsBeforeTheSize) {
  Bytes block = writeBlock({1, 2, 3}, kBank);
  ReadResult r = readBlock(block, kPreset);
  EXPECT_EQ(r.message, "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
  EXPECT_EQ(r.position, 4);
  EXPECT_EQ(r.payload, (Bytes{'o', 'l', 'd'}));
}

TEST(CZipStream, ChangedSizeByteFailsTheHeaderCheck) {
  Bytes const good = writeBlock(Bytes(40, 7), kPreset);
  for (int index = 4; index < 8; ++index) {
    for (uint8_t flip : {0x01, 0x80}) {
      Bytes block = good;
      block[size_t(index)] ^= flip;
      ReadResult r = readBlock(block, kPreset);
      EXPECT_NE(r.message.find("Invalid CRC encountered when reading compressed data"), std::string::npos)
          << index << " " << int(flip) << ": " << r.message;
      EXPECT_EQ(r.payload, (Bytes{'o', 'l', 'd'}));
    }
  }
  // The stored value comes first, then the one computed from the size bytes: here the check of
  // four zero bytes against that of the bytes 01 00 00 00.
  Bytes block = writeBlock({}, kPreset);
  block[4] = 1;
  EXPECT_EQ(readBlock(block, kPreset).message,
            "Invalid CRC encountered when reading compressed data (expected 262145, read 524290).");
}

TEST(CZipStream, DamagedPayloads) {
  Bytes const payload = randomBytes(5000, 3, 4);
  Bytes const good = writeBlock(payload, kPreset);
  std::string const eof = "Premature end of file.";
  Bytes const old = {'o', 'l', 'd'};

  // Cut short at the end of its source.
  for (size_t cut : {size_t(12), size_t(13), good.size() / 2}) {
    ReadResult r = readBlock(Bytes(good.begin(), good.begin() + long(cut)), kPreset);
    EXPECT_EQ(r.message, eof) << cut;
    EXPECT_EQ(r.payload, old);
  }

  // A size beyond what the stream holds, with bytes after the block: the stream ends first.
  for (int size : {5001, qel::kMaxPresetRecordBytes}) {
    Bytes block = good;
    setSize(block, size);
    block.insert(block.end(), 100, 0xAA);
    ReadResult r = readBlock(block, kPreset);
    EXPECT_EQ(r.message, eof) << size;
    EXPECT_EQ(r.payload, old);
  }

  // A negative size is refused before anything is allocated.
  Bytes negative = good;
  setSize(negative, -5);
  ReadResult r = readBlock(negative, kPreset);
  EXPECT_EQ(r.message, "Invalid size -5 encountered when reading compressed data.");
  EXPECT_EQ(r.payload, old);

  // Damaged zlib data fails with zlib's own code and message.
  Bytes badHeader = good;
  badHeader[12] ^= 0xFF;
  EXPECT_EQ(readBlock(badHeader, kPreset).message, "zlib inflate error -3 (incorrect header check).");
  Bytes badCheck = good;
  badCheck.back() ^= 0x01;
  EXPECT_EQ(readBlock(badCheck, kPreset).message, "zlib inflate error -3 (incorrect data check).");
}

// Every corruption of the zlib stream fails, also where reading could stop after the N bytes
// that the header asks for: the stream's Adler-32 trailer is always verified.
TEST(CZipStream, CorruptedStreamsFailWhateverTheSize) {
  // Incompressible data is stored as is, so a flipped payload byte shows only in the trailer; the
  // block is longer than two input buffers, so the trailer is not read along by chance.
  Bytes const payload = randomBytes(70000, 17, 256);
  Bytes const good = writeBlock(payload, kPreset);
  size_t const end = good.size();
  std::string const check = "zlib inflate error -3 (incorrect data check).";
  std::string const eof = "Premature end of file.";
  struct Case {
    char const* what;
    int size;           // the size put into the header, -1 to keep it
    size_t flip;        // the index of a byte to invert, 0 for none
    size_t cut;         // bytes cut from the end
    std::string expected;
  };
  Case const cases[] = {
      {"last payload byte", -1, end - 5, 0, check},
      {"first payload byte", -1, 12 + 2 + 5, 0, check},
      {"trailer byte 0", -1, end - 4, 0, check},
      {"trailer byte 3", -1, end - 1, 0, check},
      {"trailer byte 0, size smaller", 100, end - 4, 0, check},
      {"payload byte, size 0", 0, end - 5, 0, check},
      {"trailer cut by 1", -1, 0, 1, eof},
      {"trailer cut by 4", -1, 0, 4, eof},
      {"trailer cut, size smaller", 100, 0, 2, eof},
      {"trailer cut, size 0", 0, 0, 4, eof},
      {"payload cut, size 0", 0, 0, 40000, eof},
  };
  for (Case const& c : cases) {
    Bytes block = good;
    if (c.size >= 0)
      setSize(block, c.size);
    if (c.flip)
      block[c.flip] ^= 0xFF;
    block.resize(block.size() - c.cut);
    ReadResult r = readBlock(block, kPreset);
    EXPECT_EQ(r.message, c.expected) << c.what;
    EXPECT_EQ(r.payload, (Bytes{'o', 'l', 'd'})) << c.what;
  }

  // An empty block: nothing, or garbage in place of its zlib stream, fails; bytes after a complete
  // stream do not matter.
  Bytes const empty = writeBlock({}, kPreset);
  Bytes const header(empty.begin(), empty.begin() + 12);
  EXPECT_EQ(readBlock(header, kPreset).message, eof);
  Bytes garbage = header;
  garbage.insert(garbage.end(), 100, 0xAA);
  EXPECT_EQ(readBlock(garbage, kPreset).message, "zlib inflate error -3 (incorrect header check).");
  Bytes followed = empty;
  followed.insert(followed.end(), 100, 0xAA);
  ReadResult r = readBlock(followed, kPreset);
  EXPECT_EQ(r.message, "(no error)");
  EXPECT_TRUE(r.payload.empty());
}

TEST(CZipStream, SmallerSizeYieldsTheFirstBytes) {
  Bytes const payload = randomBytes(70000, 5, 256);
  for (int size : {0, 1, 50, 32768, 69999}) {
    Bytes block = writeBlock(payload, kPreset);
    setSize(block, size);
    ReadResult r = readBlock(block, kPreset);
    EXPECT_EQ(r.message, "(no error)") << size;
    EXPECT_EQ(r.payload, Bytes(payload.begin(), payload.begin() + size)) << size;
  }
}

// An input stream that counts the bytes it hands out.
class CCountingReader : public qel::CInputStream {
public:
  explicit CCountingReader(Bytes const& bytes) : m_reader(bytes.data(), int(bytes.size())) {}
  long read(void* data, int count) override {
    long const err = m_reader.read(data, count);
    Delivered += err ? 0 : count;
    return err;
  }
  long readStreamed(void* data, int& count) override {
    long const err = m_reader.readStreamed(data, count);
    Delivered += count;
    return err;
  }
  long long Delivered = 0;

private:
  CMemoryReader m_reader;
};

// A block of a few kilobytes whose zlib stream goes on with a gigabyte of zeros past its declared
// size is refused after a bounded part of it: inflating it all kept a host's thread for seconds.
// The same block without the zeros reads.
TEST(CZipStream, AStreamFarLongerThanItsSizeIsRefusedAfterABoundedPart) {
  Bytes const payload = randomBytes(3000, 77, 16);
  struct Case {
    int zeroMegabytes;
    char const* message;
  };
  for (Case const& test : {Case{0, "(no error)"}, Case{1024, "The compressed data goes on for more than 1048576 bytes past its end."}}) {
    Bytes const block = qeltest::zeroTailBlock(payload, kPreset, test.zeroMegabytes);
    CCountingReader reader(block);
    CByteBuffer buffer = toBuffer({'o', 'l', 'd'});
    EXPECT_EQ(messageOf(reader.readCompressedData(buffer, kPreset)), test.message) << test.zeroMegabytes;
    if (test.zeroMegabytes == 0) {
      EXPECT_TRUE(toBytes(buffer) == payload);
      continue;
    }
    EXPECT_TRUE(toBytes(buffer) == Bytes({'o', 'l', 'd'}));
    // The block is about a megabyte; a little of it was read (and inflated) before the refusal.
    EXPECT_GT(block.size(), size_t(900000));
    EXPECT_LT(reader.Delivered, 3 * qel::CInputZipStream::kBufferSize);
  }
}

// A block whose header declares more than a record of its kind can hold is refused on its header
// alone: nothing is inflated or allocated for it. Its stream holds what it declares, zeros that
// zlib really compressed, so believing the size took a host's thread for a minute and gigabytes.
TEST(CZipStream, ADeclaredSizeBeyondItsKindsBoundIsRefusedBeforeInflating) {
  Bytes const payload = randomBytes(3000, 78, 16);
  struct Case {
    char const* what;
    int tag;
    int zeroMegabytes; // of zeros after the payload in the stream
    long long declared;
  };
  long long const GiB = 1LL << 30;
  Case const cases[] = {
      {"a state declaring 1 GiB", kPreset, 1023, GiB},
      {"a state declaring 2 GB", kPreset, 2047, 0x7FFFFFFF},
      {"a state one byte beyond its bound", kPreset, 16, qel::kMaxPresetRecordBytes + 1LL},
      {"a bank one byte beyond its bound", kBank, 32, qel::kMaxBankRecordBytes + 1LL},
      {"a bank list one byte beyond its bound", qel::makeTag('a', 'l', 's', 't'), 64, qel::kMaxBankListRecordBytes + 1LL},
      {"a data item one byte beyond its bound", qel::makeTag('a', 'd', 'a', 't'), 16, qel::kMaxDataRecordBytes + 1LL},
      {"a text item one byte beyond its bound", qel::makeTag('d', 's', 't', 'r'), 1, qel::kMaxStringRecordBytes + 1LL},
  };
  for (Case const& c : cases) {
    Bytes block = qeltest::zeroTailBlock(payload, c.tag, c.zeroMegabytes);
    setSize(block, int(c.declared));
    CCountingReader reader(block);
    CByteBuffer buffer = toBuffer({'o', 'l', 'd'});
    qel::CBlockPart cut;
    cut.data = toBuffer({'c', 'u', 't'});
    std::string const message = messageOf(reader.readCompressedData(buffer, c.tag, &cut));
    EXPECT_EQ(message, "The compressed data declares " + std::to_string(c.declared) + " bytes, more than the " +
                           std::to_string(qel::maxRecordBytes(c.tag)) + " bytes a record of its kind can hold.")
        << c.what;
    EXPECT_EQ(reader.Delivered, 12) << c.what;
    EXPECT_TRUE(toBytes(buffer) == Bytes({'o', 'l', 'd'})) << c.what;
    EXPECT_EQ(cut.data.capacity(), 0) << c.what;
  }
}

// A record beyond its kind's bound, which the reader would refuse on its header, is refused by
// the writer before a byte of it is written, with what it is and how large; one at the bound is
// written and reads back. Saved, such a record read as nothing, and the next save over it lost
// everything it replaced.
TEST(CZipStream, AWriterRefusesWhatItsReaderWouldRefuse) {
  struct Case {
    int tag;
    char const* kind;
  } const cases[] = {
      {kPreset, "preset"},
      {kBank, "bank"},
      {qel::makeTag('a', 'l', 's', 't'), "list of banks"},
      {qel::makeTag('a', 'd', 'a', 't'), "data item"},
      {qel::makeTag('d', 's', 't', 'r'), "text item"},
      {qel::makeTag('a', 's', 'p', 'c'), "spectrum snapshot"},
      {qel::makeTag('i', 'm', 'g', 's'), "record"},
  };
  for (Case const& c : cases) {
    int const bound = qel::maxRecordBytes(c.tag);
    CByteBuffer record;
    record.allocinit(bound + 1);
    CWriteSeqBuffer out(256);
    EXPECT_EQ(messageOf(out.writeCompressedData(record, c.tag)), std::string("The ") + c.kind + " would be " +
                                                                     std::to_string(bound + 1) + " bytes, more than the " +
                                                                     std::to_string(bound) + " bytes a " + c.kind + " can hold.");
    EXPECT_EQ(out.getWriteCount(), 0) << c.kind;
  }
  constexpr int kText = qel::makeTag('d', 's', 't', 'r');
  Bytes const atTheBound = randomBytes(size_t(qel::kMaxStringRecordBytes), 5, 4);
  ReadResult r = readBlock(writeBlock(atTheBound, kText), kText);
  EXPECT_EQ(r.message, "(no error)");
  EXPECT_TRUE(r.payload == atTheBound);
}

namespace {

// What zlib itself inflates from the first bytes of a stream, flushing as far as it can; code,
// when given, receives inflate's answer.
Bytes zlibInflatesFrom(Bytes const& stream, int* code = nullptr) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  Bytes out(1 << 20);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int const result = inflate(&z, Z_SYNC_FLUSH);
  if (code)
    *code = result;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

} // namespace

// A stream cut short leaves the bytes inflated before the cut to a reader that asks for them:
// exactly what zlib itself inflates from the same bytes, and at most the declared size. A whole
// block leaves none.
TEST(CZipStream, ACutStreamLeavesWhatItInflatedBeforeTheCut) {
  Bytes const payload = randomBytes(200000, 9, 8);
  Bytes const good = writeBlock(payload, kBank);
  Bytes const stream(good.begin() + 12, good.end());
  for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(300), stream.size() / 3, stream.size() / 2, stream.size() - 5,
                      stream.size() - 1}) {
    Bytes block(good.begin(), good.begin() + 12 + long(keep));
    CMemoryReader reader(block.data(), int(block.size()));
    CByteBuffer buffer = toBuffer({'o', 'l', 'd'});
    qel::CBlockPart cut;
    cut.data = toBuffer({'c', 'u', 't'});
    EXPECT_EQ(messageOf(reader.readCompressedData(buffer, kBank, &cut)), "Premature end of file.") << keep;
    EXPECT_TRUE(toBytes(buffer) == Bytes({'o', 'l', 'd'})) << keep;
    Bytes const expected = zlibInflatesFrom(Bytes(stream.begin(), stream.begin() + long(keep)));
    EXPECT_TRUE(toBytes(cut.data) == expected) << keep << ": " << cut.data.capacity() << " bytes, zlib " << expected.size();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), payload.begin())) << keep;
    EXPECT_TRUE(cut.isCut) << keep;
  }
  // Only the trailer cut: the whole payload. With a smaller declared size nothing: a cut stream
  // never gives more than its header declared, so one that does is damaged.
  for (int declared : {int(payload.size()), 1000}) {
    Bytes block(good.begin(), good.end() - 2);
    setSize(block, declared);
    CMemoryReader reader(block.data(), int(block.size()));
    CByteBuffer buffer;
    qel::CBlockPart cut;
    EXPECT_EQ(messageOf(reader.readCompressedData(buffer, kBank, &cut)), "Premature end of file.");
    EXPECT_TRUE(toBytes(cut.data) == (declared == 1000 ? Bytes() : payload)) << declared;
    EXPECT_EQ(cut.isCut, declared != 1000);
  }

  CMemoryReader in(good.data(), int(good.size()));
  CByteBuffer out;
  qel::CBlockPart none;
  none.data = toBuffer({'c', 'u', 't'});
  none.isCut = true;
  EXPECT_EQ(messageOf(in.readCompressedData(out, kBank, &none)), "(no error)");
  EXPECT_EQ(none.data.capacity(), 0);
  EXPECT_FALSE(none.isCut);
}

// A stream damaged part-way leaves nothing: what zlib inflates before it finds the damage already
// differs from what was written here and there (a changed byte turns what follows it into other
// codes, and a wrong check value comes after the whole payload), so none of it is known to be as
// written. A damaged byte that zlib takes as codes until the data runs out looks like a cut and
// leaves what zlib inflated, as a cut does, unless zlib gave more than the declared size, which
// no cut can.
TEST(CZipStream, ADamagedStreamLeavesNothing) {
  // Entries of names and numbers, as the plug-in's records are.
  Bytes payload;
  for (int i = 0; payload.size() < 200000; ++i) {
    std::string const entry = "preset-" + std::to_string(i) + ":gain=" + std::to_string(i * 7919 % 1000) + ";";
    payload.insert(payload.end(), entry.begin(), entry.end());
  }
  Bytes const good = writeBlock(payload, kBank);
  size_t const streamSize = good.size() - 12;
  int refused = 0;
  int wrongBeforeTheError = 0;
  for (int declared : {-1, 5000}) {
    // A hundred bytes across the stream, from its zlib header to its check value.
    for (size_t at = 12; at < good.size(); at += streamSize / 100) {
      Bytes block = good;
      block[at] ^= 0x55;
      if (declared >= 0)
        setSize(block, declared);
      int const size = declared >= 0 ? declared : int(payload.size());
      CMemoryReader reader(block.data(), int(block.size()));
      CByteBuffer buffer = toBuffer({'o', 'l', 'd'});
      qel::CBlockPart part;
      std::string const message = messageOf(reader.readCompressedData(buffer, kBank, &part));
      int code = Z_OK;
      Bytes expected = zlibInflatesFrom(Bytes(block.begin() + 12, block.end()), &code);
      bool const beyondItsSize = expected.size() > size_t(size);
      if (beyondItsSize)
        expected.resize(size_t(size));
      SCOPED_TRACE("byte " + std::to_string(at) + ", size " + std::to_string(size) + ": " + message);
      EXPECT_TRUE(toBytes(buffer) == Bytes({'o', 'l', 'd'}));
      if (code == Z_DATA_ERROR) {
        EXPECT_EQ(message.rfind("zlib inflate error -3 (", 0), 0u);
        EXPECT_EQ(part.data.capacity(), 0);
        EXPECT_FALSE(part.isCut);
        ++refused;
        wrongBeforeTheError += !std::equal(expected.begin(), expected.end(), payload.begin());
      } else {
        // Taken as codes until the data ran out: kept as a cut only while no cut could tell it
        // apart, that is while zlib gave no more than the declared size.
        EXPECT_EQ(message, "Premature end of file.");
        EXPECT_TRUE(toBytes(part.data) == (beyondItsSize ? Bytes() : expected))
            << part.data.capacity() << " bytes, zlib " << expected.size();
        EXPECT_EQ(part.isCut, !beyondItsSize);
      }
    }
  }
  // Most damage is refused by zlib, and often only after bytes that differ from the payload.
  EXPECT_GT(refused, 150);
  EXPECT_GT(wrongBeforeTheError, 10);
}

TEST(CZipStream, RoundTrips) {
  int const sizes[] = {0,     1,     2,     100,    4095,    32767,       32768,           32769,
                       65535, 65536, 65537, 100000, 1 << 20, (1 << 20) + 1, (3 << 20) + 17};
  unsigned seed = 11;
  for (int size : sizes) {
    for (int alphabet : {256, 4}) {
      Bytes payload = randomBytes(size_t(size), ++seed, alphabet);
      Bytes block = writeBlock(payload, kBank);
      ReadResult r = readBlock(block, kBank);
      ASSERT_EQ(r.message, "(no error)") << size << " " << alphabet;
      ASSERT_TRUE(r.payload == payload) << size << " " << alphabet;
    }
  }
}

// The block's bytes against zlib itself: the header as the format defines it, then exactly what
// compress2 makes at the default level (default window and memory level). Sizes run across the
// points where the zlib stream fills the 32768-byte buffer exactly.
TEST(CZipStream, BlocksMatchZlibByteForByte) {
  std::vector<size_t> sizes = {0, 1, 100, 5000, 200000};
  for (size_t size = 32700; size <= 32800; ++size)
    sizes.push_back(size);
  for (size_t size = 65450; size <= 65560; ++size)
    sizes.push_back(size);
  bool fullBufferAtTheEnd = false;
  unsigned seed = 40;
  for (size_t size : sizes) {
    for (int alphabet : {256, 2}) {
      Bytes const payload = randomBytes(size, ++seed, alphabet);
      Bytes expected(12);
      setSize(expected, int(size));
      for (int i = 0; i < 4; ++i)
        expected[size_t(i)] = uint8_t(uint32_t(kBank) >> (8 * i));
      uLongf length = compressBound(uLong(size));
      Bytes stream(length);
      ASSERT_EQ(compress2(stream.data(), &length, payload.data(), uLong(size), Z_DEFAULT_COMPRESSION), Z_OK);
      stream.resize(length);
      fullBufferAtTheEnd = fullBufferAtTheEnd || (length > 0 && length % 32768 == 0);
      expected.insert(expected.end(), stream.begin(), stream.end());

      Bytes block = writeBlock(payload, kBank);
      ASSERT_EQ(block.size(), expected.size()) << size << " " << alphabet;
      ASSERT_TRUE(block == expected) << size << " " << alphabet;
    }
  }
  // The range really holds streams of exactly one and two buffers.
  EXPECT_TRUE(fullBufferAtTheEnd);
}

TEST(CZipStream, SourceThatDeliversInSmallPortions) {
  Bytes payload = randomBytes(100000, 9, 16);
  Bytes block = writeBlock(payload, kPreset);
  for (int portion : {1, 7, 4096}) {
    CTrickleReader reader(block, portion);
    CByteBuffer buffer;
    ASSERT_EQ(messageOf(reader.readCompressedData(buffer, kPreset)), "(no error)") << portion;
    EXPECT_TRUE(toBytes(buffer) == payload) << portion;
  }
}

TEST(CZipStream, StreamsReadAndWriteInPieces) {
  Bytes payload = randomBytes(200000, 21, 8);
  CWriteSeqBuffer out(1024);
  {
    qel::COutputZipStream zip;
    ASSERT_EQ(messageOf(zip.open(&out, 9)), "(no error)");
    for (size_t at = 0; at < payload.size(); at += 3001) {
      int n = int(std::min<size_t>(3001, payload.size() - at));
      ASSERT_EQ(messageOf(zip.write(payload.data() + at, n)), "(no error)");
    }
    ASSERT_EQ(messageOf(zip.close()), "(no error)");
    EXPECT_EQ(messageOf(zip.close()), "(no error)");
  }
  CByteBuffer flat;
  out.moveToBuffer(flat);
  Bytes compressed = toBytes(flat);

  CMemoryReader reader(compressed.data(), int(compressed.size()));
  qel::CInputZipStream zip;
  ASSERT_EQ(messageOf(zip.open(&reader)), "(no error)");
  Bytes back(payload.size());
  for (size_t at = 0; at < back.size(); at += 777) {
    int n = int(std::min<size_t>(777, back.size() - at));
    ASSERT_EQ(messageOf(zip.read(back.data() + at, n)), "(no error)");
  }
  EXPECT_TRUE(back == payload);
  unsigned char more;
  EXPECT_EQ(messageOf(zip.read(&more, 1)), "Premature end of file.");
  EXPECT_EQ(messageOf(zip.close()), "(no error)");
}

TEST(CZipStream, ClosedStreamsHaveNoStream) {
  unsigned char byte = 0;
  qel::CInputZipStream in;
  EXPECT_EQ(messageOf(in.read(&byte, 1)), "Input stream not specified.");
  EXPECT_EQ(messageOf(in.close()), "(no error)");
  Bytes block = writeBlock({1}, kPreset);
  CMemoryReader reader(block.data(), int(block.size()));
  ASSERT_EQ(messageOf(in.open(&reader)), "(no error)");
  ASSERT_EQ(messageOf(in.close()), "(no error)");
  EXPECT_EQ(messageOf(in.read(&byte, 1)), "Input stream not specified.");

  qel::COutputZipStream out;
  EXPECT_EQ(messageOf(out.write(&byte, 1)), "Output stream not specified.");
  EXPECT_EQ(messageOf(out.close()), "(no error)");
  CWriteSeqBuffer target(64);
  ASSERT_EQ(messageOf(out.open(&target, -1)), "(no error)");
  ASSERT_EQ(messageOf(out.close()), "(no error)");
  EXPECT_EQ(messageOf(out.write(&byte, 1)), "Output stream not specified.");
}

TEST(CZipStream, FailedOpenAndTargetFailures) {
  // An invalid level fails the open; the stream stays closed and has nothing to end.
  CWriteSeqBuffer target(64);
  qel::COutputZipStream out;
  EXPECT_EQ(messageOf(out.open(&target, 42)), "zlib deflateInit error -2 ().");
  unsigned char byte = 0;
  EXPECT_EQ(messageOf(out.write(&byte, 1)), "Output stream not specified.");
  EXPECT_EQ(messageOf(out.close()), "(no error)");

  // A target that fails passes its error up, at any point of the block.
  Bytes payload = randomBytes(100000, 1, 256);
  for (int capacity : {0, 5, 11, 12, 40000, 100000}) {
    CFailingWriter failing(capacity);
    long err = failing.writeCompressedData(toBuffer(payload), kPreset);
    ASSERT_NE(err, 0) << capacity;
    EXPECT_EQ(messageOf(err), "disk full") << capacity;
  }
}

TEST(CZipStream, ABlockRefusedToZlibIsToldAsOutOfMemory) {
  // zlib asks for its state first: with that block refused, nothing opens, and the reason reads
  // as what it is.
  CWriteSeqBuffer target(64);
  qel::COutputZipStream out;
  {
    qeltest::RefuseBlocks refuse(1);
    EXPECT_EQ(messageOf(out.open(&target, -1)), "Out of memory: nothing could be deflated.");
    EXPECT_EQ(refuse.refused(), 1);
  }
  unsigned char byte = 0;
  EXPECT_EQ(messageOf(out.write(&byte, 1)), "Output stream not specified.");

  Bytes block = writeBlock({1, 2, 3}, kPreset);
  CMemoryReader reader(block.data(), int(block.size()));
  qel::CInputZipStream in;
  {
    qeltest::RefuseBlocks refuse(1);
    EXPECT_EQ(messageOf(in.open(&reader)), "Out of memory: nothing could be inflated.");
  }
  EXPECT_EQ(messageOf(in.read(&byte, 1)), "Input stream not specified.");
}

TEST(CZipStream, AStreamMadeWithItsBufferRefusedAsksAgainWhenItOpens) {
  // Each block of the making refused in turn: the making throws, or the stream is made, opens
  // once it is given room, and says why where it is not.
  Bytes block = writeBlock({1, 2, 3}, kPreset);
  long asked = 0;
  {
    qeltest::RefuseBlocks counting(1L << 30);
    qel::CInputZipStream in;
    qel::COutputZipStream out;
    asked = counting.asked();
  }
  int bufferless = 0;
  for (long k = 1; k <= asked; ++k) {
    SCOPED_TRACE(k);
    std::optional<qel::CInputZipStream> in;
    std::optional<qel::COutputZipStream> out;
    try {
      qeltest::RefuseBlocks refuse(k);
      in.emplace();
      out.emplace();
    } catch (std::bad_alloc const&) {
      continue;
    }
    CMemoryReader reader(block.data(), int(block.size()));
    CWriteSeqBuffer target(64);
    // The first block an open asks for is the buffer where the making had none.
    std::string inflating, deflating;
    {
      qeltest::RefuseBlocks refuse(1);
      inflating = messageOf(in->open(&reader));
    }
    {
      qeltest::RefuseBlocks refuse(1);
      deflating = messageOf(out->open(&target, -1));
    }
    bufferless += inflating == "Out of memory: no buffer to inflate into." ? 1 : 0;
    bufferless += deflating == "Out of memory: no buffer to deflate into." ? 1 : 0;
    EXPECT_EQ(messageOf(out->open(&target, -1)), "(no error)");
    unsigned char byte = 7;
    EXPECT_EQ(messageOf(out->write(&byte, 1)), "(no error)");
    EXPECT_EQ(messageOf(out->close()), "(no error)");
    EXPECT_EQ(messageOf(in->open(&reader)), "(no error)");
    EXPECT_EQ(messageOf(in->close()), "(no error)");
  }
  EXPECT_EQ(bufferless, 2) << "each stream's buffer refused once, of " << asked << " blocks";
}
