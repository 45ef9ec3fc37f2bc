// Reads fuzzed bytes as a data map record into a map that holds items. A refused record must
// leave the map as it was; an accepted one must write back a record that reads again to the same
// bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

std::vector<unsigned char> storeMap(qel::CAudioParamData const& map) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(map.store(out) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioParamData map;
  map.addString(qel::CString("kept"));
  map.addEmptyRawData();
  std::vector<unsigned char> const before = storeMap(map);
  int const lastKey = map.getLastKey();

  qel::CMemoryReader reader(data, int(size));
  long err = map.load(reader);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(storeMap(map) == before && map.getLastKey() == lastKey);
    return 0;
  }
  std::vector<unsigned char> const written = storeMap(map);
  qel::CAudioParamData again;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(again.load(rereader) == 0);
  FUZZ_CHECK(storeMap(again) == written && again.getLastKey() == map.getLastKey());
  return 0;
}
