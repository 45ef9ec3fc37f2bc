// Reads fuzzed bytes as a stored spectrum over one that holds levels. A refused stream must leave
// the set as it was; an accepted one must store bytes that load back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CErrorCode.h"
#include "FuzzFormats.h"
#include "UI/CSpectrumData.h"

namespace {

qel::CByteBuffer storedBytes(qel::CSpectrumData& data) {
  qel::CByteBuffer bytes;
  FUZZ_CHECK(data.storeSet(bytes) == 0);
  return bytes;
}

bool same(qel::CByteBuffer const& a, qel::CByteBuffer const& b) {
  return a.capacity() == b.capacity() && (a.capacity() == 0 || std::memcmp(a.data(), b.data(), size_t(a.capacity())) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CSpectrumData set;
  qel::CAudioVizDataSpectrum kept;
  kept.setLevelCount(3);
  kept.levels[0] = 1.0;
  kept.levels[1] = 0.25;
  kept.levels[2] = 1e-4;
  kept.sampleRate = 48000.0;
  kept.fftSize = 4;
  set.set(kept, qel::CString("Mono"), qel::CString("L"), true);
  qel::CByteBuffer before = storedBytes(set);

  qel::CByteBuffer input;
  input.allocinit(int(size));
  if (size > 0)
    std::memcpy(input.data(), data, size);
  long err = set.loadSet(input);
  qel::CByteBuffer after = storedBytes(set);
  if (err) {
    qel::isError(err);
    FUZZ_CHECK(same(before, after));
    return 0;
  }
  qel::CSpectrumData again;
  FUZZ_CHECK(again.loadSet(after) == 0);
  FUZZ_CHECK(same(storedBytes(again), after));
  return 0;
}
