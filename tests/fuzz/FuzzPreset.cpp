// Reads fuzzed bytes as a preset record over one that holds a preset.

#include "FuzzPresetRecord.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioPreset record;
  record = qelfuzz::keptPreset();
  return qelfuzz::fuzzRecord(record, data, size);
}
