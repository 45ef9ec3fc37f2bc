// Reads fuzzed bytes as a bank list record over one that holds a preset.

#include "FuzzPresetRecord.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioPresetBankList record;
  record.add().Presets.add(qelfuzz::keptPreset());
  return qelfuzz::fuzzRecord(record, data, size);
}
