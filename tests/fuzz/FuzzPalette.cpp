// Reads fuzzed bytes as colour data: the stream form of a dynamic colour's data, the content of
// the palette cache item, a palette record, or a palette data set (the kind is chosen when the
// target is built). A refused read must leave the data as it was; an accepted one must write
// bytes that read again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"
#include "Other/CPalette.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"

namespace {

using Bytes = std::vector<unsigned char>;

[[maybe_unused]] Bytes take(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return flat.capacity() ? Bytes(flat.data(), flat.data() + flat.capacity()) : Bytes();
}

#if QEL_FUZZ_PALETTE == 0
Bytes written(qel::CDynamicColorData const& data) {
  qel::CWriteSeqBuffer out(4096);
  FUZZ_CHECK(data.writeToStream(out) == 0);
  return take(out);
}

void run(uint8_t const* bytes, size_t size) {
  qel::CDynamicColorData data(2, true);
  data.update(1.0, 0.5, 1.0, 0x123456, 0xabcdef, -1);
  Bytes const before = written(data);
  qel::CMemoryReader reader(bytes, int(size));
  if (qel::isError(data.readFromStream(reader))) {
    FUZZ_CHECK(written(data) == before);
    return;
  }
  Bytes const first = written(data);
  FUZZ_CHECK(first.size() + size_t(reader.getRemaining()) == size);
  qel::CDynamicColorData again(0, false);
  qel::CMemoryReader back(first.data(), int(first.size()));
  FUZZ_CHECK(again.readFromStream(back) == 0);
  FUZZ_CHECK(written(again) == first);
}
#elif QEL_FUZZ_PALETTE == 1
void run(uint8_t const* bytes, size_t size) {
  qel::CMap<qel::CString, qel::CPtrKeeper<qel::CDynamicColorData*>> read;
  bool known = false;
  qel::CMemoryReader reader(bytes, int(size));
  if (qel::isError(qel::CDynamicPalette::readCache(reader, read, known)))
    return;
  if (!known) {
    FUZZ_CHECK(read.getCount() == 0);
    return;
  }
  for (auto it = read.begin(); it != read.end(); ++it) {
    qel::CWriteSeqBuffer out(4096);
    FUZZ_CHECK(it.value()->writeToStream(out) == 0);
    // Lookups along the gradient stay inside it.
    for (double position : {-1.0, 0.0, 0.49, 0.5, 1.0, 7.0})
      FUZZ_CHECK(it.value()->getColorCount() == 0 || it.value()->getColor(position) != nullptr);
  }
}
#elif QEL_FUZZ_PALETTE == 2
void run(uint8_t const* bytes, size_t size) {
  qel::CMemoryReader reader(bytes, int(size));
  int version = 0;
  std::vector<qel::CDynamicPalette::CRecordEntry> entries;
  if (qel::isError(qel::CDynamicPalette::readRecord(reader, version, entries)))
    return;
  FUZZ_CHECK(version == 1 || entries.empty());
  for (auto const& entry : entries)
    FUZZ_CHECK(!entry.Name.isEmpty());
}
#else
Bytes stored(qel::CPalette& palette) {
  qel::CWriteSeqBuffer out(4096);
  FUZZ_CHECK(palette.storeSetToStream(&out) == 0);
  return take(out);
}

void run(uint8_t const* bytes, size_t size) {
  qel::CPalette palette;
  qel::CMemoryReader reader(bytes, int(size));
  if (qel::isError(palette.loadSetFromStream(&reader)))
    return;
  for (double fraction : {-0.5, 0.0, 0.5, 1.0, 3.0})
    FUZZ_CHECK(palette.findColor(qel::CString("Default"), fraction) != nullptr);
  for (auto it = palette.colorLists.begin(); it != palette.colorLists.end(); ++it)
    FUZZ_CHECK(palette.findColor(it.key(), 0.5) != nullptr);
  // A colour without shades cannot be stored; every accepted colour has them.
  Bytes const first = stored(palette);
  qel::CPalette again;
  qel::CMemoryReader back(first.data(), int(first.size()));
  FUZZ_CHECK(again.loadSetFromStream(&back) == 0);
  FUZZ_CHECK(stored(again) == first);
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  run(data, size);
  return 0;
}
