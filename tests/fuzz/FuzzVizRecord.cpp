// Reads fuzzed bytes as a sequence of framed visualisation records, as the editor's exchange reads
// a "viz-data" reply. A refused frame must leave the keeper holding what it held; an accepted one
// must have consumed exactly its frame (8 + stated length bytes) and, when it made a record, write
// a frame that reads back to the same bytes (texts are rewritten as well-formed UTF-8, so the
// frame written may differ from the input).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

std::vector<unsigned char> framedBytes(qel::CAudioVizData const& record, qel::CWriteSeqBuffer& scratch) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(qel::CAudioVizData::storeFramed(out, record, scratch) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CMemoryReader reader(data, int(size));
  qel::CPtrKeeper<qel::CAudioVizData*> keeper(new qel::CAudioVizDataMeter);
  qel::CWriteSeqBuffer scratch(256);
  for (int round = 0; round < 64 && reader.getRemaining() > 0; ++round) {
    int const offset = int(size) - reader.getRemaining();
    qel::CAudioVizData* const before = keeper.Ptr;
    long err = qel::CAudioVizData::createAndLoad(reader, keeper);
    if (err) {
      qel::isError(err);
      FUZZ_CHECK(keeper.Ptr == before);
      return 0;
    }
    int const consumed = int(size) - reader.getRemaining() - offset;
    FUZZ_CHECK(consumed >= 8);
    int const length = int(qel::getLE32(data + offset + 4));
    FUZZ_CHECK(consumed == 8 + length);
    if (keeper.Ptr) {
      std::vector<unsigned char> written = framedBytes(*keeper, scratch);
      qel::CMemoryReader again(written.data(), int(written.size()));
      qel::CPtrKeeper<qel::CAudioVizData*> copy;
      FUZZ_CHECK(qel::CAudioVizData::createAndLoad(again, copy) == 0 && copy.Ptr && again.getRemaining() == 0);
      FUZZ_CHECK(framedBytes(*copy, scratch) == written);
    } else {
      // Skipped: a tag without a class. The next round starts from an empty keeper.
      keeper = new qel::CAudioVizDataMeter;
    }
  }
  return 0;
}
