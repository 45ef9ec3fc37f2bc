// Loads fuzzed bytes as a sound file from a memory stream and reads every frame: a load either
// succeeds with a format that passed its check or fails leaving the object unable to read, reading
// delivers exactly the frames the file declares (or fails at the stream's end), and no storage
// grows beyond the bytes the stream holds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"
#include "Other/CWaveFile.h"

namespace {

constexpr int kRequest = 700;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<std::vector<double>> channels(256, std::vector<double>(kRequest));
  static std::vector<double*> pointers = [] {
    std::vector<double*> p;
    for (auto& c : channels)
      p.push_back(c.data());
    return p;
  }();

  qel::CMemoryReader reader(data, int(size));
  qel::CWaveFile wave;
  long err = wave.loadFile(&reader);
  int done = 0;
  if (qel::isError(err)) {
    FUZZ_CHECK(qel::isError(wave.readData(pointers.data(), 1, done)));
    return 0;
  }
  FUZZ_CHECK(wave.formatValid && wave.channelCount >= 1 && wave.channelCount <= 256);
  FUZZ_CHECK(wave.frameCount >= 0 && wave.frameCount == wave.dataSize / wave.blockAlign);

  // Skip a little, then read the rest in fixed requests.
  long long delivered = 0;
  if (!qel::isError(wave.skipData(3, done)) && done > 0)
    delivered += done;
  for (;;) {
    if (qel::isError(wave.readData(pointers.data(), kRequest, done)))
      break;
    FUZZ_CHECK(done == -1 || (done >= 0 && done <= kRequest));
    if (done < 0) {
      FUZZ_CHECK(delivered == wave.frameCount);
      break;
    }
    delivered += done;
    FUZZ_CHECK(delivered <= wave.frameCount);
  }
  FUZZ_CHECK(wave.frameBuffer.capacity() <= (size > 48 ? int(size) : 48));
  if (!qel::isError(wave.setSamplePos(wave.frameCount)))
    FUZZ_CHECK(!qel::isError(wave.readData(pointers.data(), 1, done)) && done == -1);
  FUZZ_CHECK(qel::isError(wave.setSamplePos(wave.frameCount + 1)));
  return 0;
}
