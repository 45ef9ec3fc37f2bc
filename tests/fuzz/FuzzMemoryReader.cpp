// Drives the typed readers of an input stream over a memory reader on fuzzed data, in an order
// chosen by the input, and checks that a reader never leaves the data's bounds and that failures
// leave what the contracts promise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

using namespace qelfuzz;

namespace {

long long positionOf(qel::CMemoryReader& reader) {
  // Starts at an impossible position, so a call that reports success without setting it fails the
  // bounds check in runOp.
  long long p = -1;
  FUZZ_CHECK(reader.getPosition(p) == 0);
  return p;
}

// Frees the record; the result tells whether there was one.
bool failed(long err) { return qel::isError(err); }

// Runs one operation and compares the outcome with the position before it. Failures are allowed
// where the data runs out, but their records must still go through failed() to be freed.
void runOp(qel::CMemoryReader& reader, unsigned char code, int arg, long long size) {
  // Arguments are signed 16-bit values, at most 32767, so this holds any single read.
  static std::vector<unsigned char> scratch(65536);
  long long before = positionOf(reader);
  switch (code % kOpCount) {
  case kReadInt32: {
    int v;
    failed(reader.readInt32(v));
    break;
  }
  case kReadInt16: {
    int v = 0;
    // The value must arrive sign-extended: two 0xFF bytes are -1, not 65535.
    if (!failed(reader.readInt16(v)))
      FUZZ_CHECK(v >= -32768 && v <= 32767);
    break;
  }
  case kReadWord16LE: {
    int v = 0;
    if (!failed(reader.readWord16LE(v)))
      FUZZ_CHECK(v >= 0 && v <= 65535);
    break;
  }
  case kReadDWord32LE: {
    // Wider than int, since the upper half of the unsigned range would not fit.
    long long v = 0;
    if (!failed(reader.readDWord32LE(v)))
      FUZZ_CHECK(v >= 0 && v <= 4294967295LL);
    break;
  }
  case kReadDouble: {
    double v;
    failed(reader.readDouble(v));
    break;
  }
  case kReadByte: {
    int v = 0;
    if (!failed(reader.readByte(v)))
      FUZZ_CHECK(v >= 0 && v <= 255);
    break;
  }
  case kReadBool: {
    bool v;
    failed(reader.readBool(v));
    break;
  }
  case kReadString: {
    // Starts non-empty so that a failed read has to clear it to pass.
    qel::CString s("stale");
    if (failed(reader.readString(s)))
      FUZZ_CHECK(s.isEmpty());
    FUZZ_CHECK(s.getLength() <= qel::CInputStream::kMaxStringBytes);
    break;
  }
  case kReadStringField: {
    qel::CString s;
    if (!failed(reader.readStringField(arg, s)))
      FUZZ_CHECK(!s.isWide() && s.getLength() <= (arg > 0 ? arg : 0));
    break;
  }
  case kReadData: {
    qel::CByteBuffer data;
    // The position moves past a 4-byte length and the data: 20 bytes read from position 10 end at
    // 34.
    if (!failed(reader.readData(data)))
      FUZZ_CHECK(positionOf(reader) == before + 4 + data.capacity());
    break;
  }
  case kSkipData:
    failed(reader.skipData());
    break;
  case kSkip:
    if (failed(reader.skip(arg)))
      FUZZ_CHECK(positionOf(reader) == before);
    else
      FUZZ_CHECK(positionOf(reader) == before + arg);
    break;
  case kBaseSkip:
    // The qualified call bypasses the override. A count of zero or less must not move the position
    // if it succeeds.
    if (!failed(reader.qel::CInputStream::skip(arg)))
      FUZZ_CHECK(positionOf(reader) == before + (arg > 0 ? arg : 0));
    break;
  case kSetPosition:
  case kSetPositionFar:
  case kSetPositionFromEnd: {
    long long target = code % kOpCount == kSetPosition ? arg
                       : code % kOpCount == kSetPositionFar ? (long long)arg * 65536
                                                            : size - arg;
    bool ok = !failed(reader.setPosition(target));
    // The end itself is a valid position, one past it is not: with 100 bytes, an argument of -3
    // from the end asks for 103 and must be refused.
    FUZZ_CHECK(ok == (target >= 0 && target <= size));
    FUZZ_CHECK(positionOf(reader) == (ok ? target : before));
    break;
  }
  case kReadStreamed: {
    int count = arg;
    if (count > 0 && count > int(scratch.size()))
      count = int(scratch.size());
    // The call overwrites count with the number of bytes delivered, which may be fewer than
    // requested.
    int asked = count;
    if (!failed(reader.readStreamed(scratch.data(), count))) {
      FUZZ_CHECK(count >= 0 && count <= (asked > 0 ? asked : 0));
      FUZZ_CHECK(positionOf(reader) == before + count);
    }
    break;
  }
  case kRead: {
    bool ok = !failed(reader.read(scratch.data(), arg));
    // Reads are all or nothing: with 10 bytes and position 8, asking for 3 must fail and leave the
    // position at 8.
    FUZZ_CHECK(ok == (arg >= 0 && arg <= size - before));
    FUZZ_CHECK(positionOf(reader) == (ok ? before + arg : before));
    break;
  }
  case kSizes: {
    int p = -1, s = -1;
    FUZZ_CHECK(!failed(reader.getPositionInt32(p)) && p == before);
    FUZZ_CHECK(!failed(reader.getSizeInt32(s)) && s == size);
    FUZZ_CHECK(reader.getDataPtr() == nullptr);
    break;
  }
  default:
    break;
  }
  // Also covers the failures above whose position is not compared.
  long long after = positionOf(reader);
  FUZZ_CHECK(after >= 0 && after <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0)
    return 0;
  int ops = data[0] % kMaxOps;
  size_t available = (size - 1) / kOpBytes;
  // Drops operations the input is too short to hold: 8 bytes starting with 5 leave room for 2, so
  // the header takes 7 and one byte is data.
  if (size_t(ops) > available)
    ops = int(available);
  size_t header = 1 + size_t(ops) * kOpBytes;
  qel::CMemoryReader reader(data + header, int(size - header));
  long long streamSize = -1;
  FUZZ_CHECK(reader.getSize(streamSize) == 0 && streamSize == (long long)(size - header));
  for (int i = 0; i < ops; ++i) {
    uint8_t const* op = data + 1 + i * kOpBytes;
    // The cast through int16_t restores the sign: bytes FE FF give -2.
    int arg = int(int16_t(qel::getLE16(op + 1)));
    runOp(reader, op[0], arg, streamSize);
  }
  return 0;
}
