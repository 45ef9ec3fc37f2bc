// Reads fuzzed bytes as a change record. A refused record must leave the loader's previous record
// as it was; an accepted one must write back a record that reads again to the same bytes, and
// applying it to value stores must keep them writable and readable.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

std::vector<unsigned char> bytesOf(qel::CWriteSeqBuffer& out) {
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

std::vector<unsigned char> storeRecord(qel::CAudioParamChangeData const& record) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(record.store(out) == 0);
  return bytesOf(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioParamChangeData::CLoader loader;
  qel::CAudioParamChangeData record;
  double const previous[2] = {1.0, 2.0};
  record.ElementCount = 1;
  record.Info.ElementSize = 2;
  record.Values = previous;
  std::vector<unsigned char> const before = storeRecord(record);

  qel::CMemoryReader reader(data, int(size));
  long err = loader.load(reader, record, nullptr);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(record.Values == previous && storeRecord(record) == before);
    return 0;
  }
  std::vector<unsigned char> const written = storeRecord(record);
  qel::CAudioParamChangeData::CLoader reloader;
  qel::CAudioParamChangeData again;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(reloader.load(rereader, again, nullptr) == 0);
  FUZZ_CHECK(storeRecord(again) == written);

  // Applied to a store of its own layout (and, for a layout record, to an empty store).
  qel::CAudioParamStorage store;
  store.setInfo(record.Info);
  store.setElements(record);
  if (store.isDefined()) {
    qel::CWriteSeqBuffer out(256);
    FUZZ_CHECK(store.store(out, -1) == 0 || store.getGroupCount() == 0);
    std::vector<unsigned char> const stored = bytesOf(out);
    if (store.getGroupCount() > 0) {
      qel::CAudioParamStorage copy;
      copy.setInfo(record.Info);
      qel::CMemoryReader storedReader(stored.data(), int(stored.size()));
      FUZZ_CHECK(copy.load(storedReader) == 0);
    }
  }
  return 0;
}
