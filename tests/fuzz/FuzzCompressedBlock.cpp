// Reads fuzzed data as a compressed block with one of the tags in use, and as a zlib stream
// through the zip input stream in reads of a chosen size. A failed block read must leave the
// caller's buffer as it was; a successful one must give exactly the size of its header and
// survive a round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CRecordBounds.h"
#include "Core/CZipStream.h"
#include "FuzzFormats.h"

using namespace qelfuzz;

namespace {

// A zip stream is read at most this far and in at most this many reads, so that a small input
// that inflates enormously stays fast.
constexpr int kZipReadLimit = 4 << 20;
constexpr int kZipReadCalls = 20000;
// Successful blocks up to this size are written and read back once more.
constexpr int kRoundTripLimit = 1 << 20;

int int32At(uint8_t const* p) {
  return int(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void readBlock(uint8_t const* data, int size, int tag) {
  static unsigned char const marker[] = {'o', 'l', 'd'};
  qel::CByteBuffer buffer;
  std::memcpy(buffer.allocinit(3), marker, 3);
  qel::CMemoryReader reader(data, size);
  qel::CBlockPart part;
  if (qel::isError(reader.readCompressedData(buffer, tag, &part))) {
    FUZZ_CHECK(buffer.capacity() == 3 && std::memcmp(buffer.data(), marker, 3) == 0);
    // Only a cut stream leaves anything, never more than its header declared, nor than its kind
    // holds.
    int const kept = part.data.capacity();
    FUZZ_CHECK(kept == 0 || (size >= 12 && kept <= int32At(data + 4) && kept <= qel::maxRecordBytes(tag)));
    FUZZ_CHECK(kept == 0 || part.isCut);
    return;
  }
  FUZZ_CHECK(size >= 12 && buffer.capacity() == int32At(data + 4));
  if (buffer.capacity() > kRoundTripLimit)
    return;
  qel::CWriteSeqBuffer out(4096);
  FUZZ_CHECK(out.writeCompressedData(buffer, tag) == 0);
  qel::CByteBuffer written, back;
  out.moveToBuffer(written);
  qel::CMemoryReader again(written);
  FUZZ_CHECK(again.readCompressedData(back, tag) == 0);
  FUZZ_CHECK(back.capacity() == buffer.capacity());
  FUZZ_CHECK(buffer.capacity() == 0 || std::memcmp(back.data(), buffer.data(), size_t(buffer.capacity())) == 0);
}

void readZip(uint8_t const* data, int size, int chunk) {
  static std::vector<unsigned char> target(1 << 20);
  qel::CMemoryReader reader(data, size);
  qel::CInputZipStream zip;
  if (qel::isError(zip.open(&reader)))
    return;
  for (int total = 0, calls = 0; total < kZipReadLimit && calls < kZipReadCalls; total += chunk, ++calls) {
    if (qel::isError(zip.read(target.data(), chunk)))
      break;
  }
  // Reading after a failure must fail again, not loop or crash.
  qel::isError(zip.read(target.data(), 1));
  FUZZ_CHECK(zip.close() == 0);
  FUZZ_CHECK(qel::isError(zip.read(target.data(), 1)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0 || size > (1u << 30))
    return 0;
  int selector = data[0];
  uint8_t const* block = data + 1;
  int blockSize = int(size - 1);

  int tagIndex = selector % 7;
  int tag = tagIndex < kTagCount ? kTags[tagIndex] : blockSize >= 4 ? int32At(block) : 0;
  readBlock(block, blockSize, tag);

  int chunk = kChunks[selector / 7 % kChunkCount];
  int offset = selector / 49 % 2 ? 0 : 12;
  if (offset > blockSize)
    offset = blockSize;
  readZip(block + offset, blockSize - offset, chunk);
  return 0;
}
