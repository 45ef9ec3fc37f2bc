// Reads fuzzed bytes as the host state of a real instance of Merivane (made once from the
// library's embedded description): a refused state must leave every value as it was, an accepted
// one must write back a state that loads again to the same bytes.

#include <cstdint>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace {

class CFuzzCore : public qel::CAudioWrapper {
public:
  void setAutomationValue(int, double) override {}
  void updateProgramDisplay() override {}
  void performBeginParamEdit(int) override {}
  void performEndParamEdit(int) override {}
};

std::vector<unsigned char> stateBytes(CFuzzCore& core) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(core.storePresetData(out) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

CFuzzCore& instance() {
  static CFuzzCore* core = [] {
    auto* made = new CFuzzCore;
    FUZZ_CHECK(made->init() == 0);
    made->postInit();
    return made;
  }();
  return *core;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  CFuzzCore& core = instance();
  static std::vector<unsigned char> const initial = stateBytes(core);
  std::vector<unsigned char> const before = stateBytes(core);
  qel::CMemoryReader reader(data, int(size));
  if (long err = core.loadPresetData(reader)) {
    qel::isError(err);
    FUZZ_CHECK(stateBytes(core) == before);
    return 0;
  }
  std::vector<unsigned char> const written = stateBytes(core);
  qel::CMemoryReader again(written.data(), int(written.size()));
  FUZZ_CHECK(core.loadPresetData(again) == 0);
  FUZZ_CHECK(stateBytes(core) == written);
  // The next input starts from the same state.
  qel::CMemoryReader reset(initial.data(), int(initial.size()));
  FUZZ_CHECK(core.loadPresetData(reset) == 0);
  return 0;
}
