// Reads fuzzed bytes as a spectrum file: one compressed block tagged "aspc" holding a stored
// spectrum. A refused file must leave the caller's block as it was; an accepted one must hold a
// spectrum that stores and loads back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"
#include "UI/Controls/CSpectrum.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CMemoryReader reader(data, int(size));
  qel::CByteBuffer block;
  block.allocinit(3);
  std::memcpy(block.data(), "old", 3);
  long err = qel::CSpectrum::readSpectrumFileBlock(reader, block);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(block.capacity() == 3 && std::memcmp(block.data(), "old", 3) == 0);
    return 0;
  }
  qel::CSpectrumData set;
  FUZZ_CHECK(set.loadSet(block) == 0);
  qel::CByteBuffer stored;
  FUZZ_CHECK(set.storeSet(stored) == 0);
  qel::CSpectrumData again;
  FUZZ_CHECK(again.loadSet(stored) == 0);
  qel::CByteBuffer twice;
  FUZZ_CHECK(again.storeSet(twice) == 0);
  FUZZ_CHECK(twice.capacity() == stored.capacity() && std::memcmp(twice.data(), stored.data(), size_t(stored.capacity())) == 0);
  return 0;
}
