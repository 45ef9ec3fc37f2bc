// Reads fuzzed bytes as a bank record over one that holds a preset.

#include "FuzzPresetRecord.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioPresetBank record;
  record.setName(qel::CString("Kept")); record.Presets.add(qelfuzz::keptPreset());
  return qelfuzz::fuzzRecord(record, data, size);
}
