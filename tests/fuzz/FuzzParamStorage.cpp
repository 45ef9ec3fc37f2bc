// Reads fuzzed bytes as a storage record into a value store that already holds values. A refused
// record must leave the store as it was; an accepted one must write back a record that reads
// again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

std::vector<unsigned char> storeAll(qel::CAudioParamStorage const& store) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(store.store(out, -1) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1)
    return 0;
  qel::CAudioParamStorageInfo layout;
  qelfuzz::storageLayout(data[0], layout.ElementSize, layout.DataType);

  // A store with a default element and two groups.
  qel::CAudioParamStorage store;
  qel::CAudioParamData items;
  std::vector<double> values;
  for (int i = 0; i < layout.ElementSize; ++i)
    values.push_back(layout.DataType == 0 ? 0.5 * i : double(items.addString(qel::CString("v"))));
  qel::CAudioParamChangeData change;
  change.Group = qel::CAudioParamStorage::kLayoutGroup;
  change.ElementCount = 1;
  change.Info = layout;
  change.Values = values.data();
  change.Data = &items;
  FUZZ_CHECK(store.setElements(change));
  change.Group = 1;
  FUZZ_CHECK(store.setElements(change));
  std::vector<unsigned char> const before = storeAll(store);

  qel::CMemoryReader reader(data + 1, int(size - 1));
  long err = store.load(reader);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(storeAll(store) == before);
    return 0;
  }
  std::vector<unsigned char> const written = storeAll(store);
  qel::CAudioParamStorage again;
  again.setInfo(layout);
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(again.load(rereader) == 0);
  FUZZ_CHECK(storeAll(again) == written);
  return 0;
}
