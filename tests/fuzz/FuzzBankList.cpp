// Reads fuzzed bytes as a bank list record over one that holds a preset, whole or not at all, and
// then as far as it is whole, as the shared banks are read.

#include "FuzzPresetRecord.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  qel::CAudioPresetBankList record;
  record.add().Presets.add(qelfuzz::keptPreset());
  qelfuzz::fuzzRecord(record, data, size);

  // As far as it is whole: what is kept (whole banks, and the whole presets of a damaged one)
  // reads back to itself, and a count that cannot be read keeps the list as it was.
  qel::CAudioPresetBankList partial;
  partial.add().Presets.add(qelfuzz::keptPreset());
  std::vector<unsigned char> const before = qelfuzz::recordBytes(partial);
  qel::CMemoryReader reader(data, int(size));
  long const err = qel::importBankListWhole(reader, partial);
  bool const damaged = qel::isError(err);
  if (size < 4)
    FUZZ_CHECK(qelfuzz::recordBytes(partial) == before);
  std::vector<unsigned char> const written = qelfuzz::recordBytes(partial);
  // A record the strict reader takes whole is read the same, and without a complaint.
  qel::CAudioPresetBankList strict;
  qel::CMemoryReader strictReader(data, int(size));
  if (!qel::isError(qel::importBankList(strictReader, strict))) {
    FUZZ_CHECK(!damaged);
    FUZZ_CHECK(qelfuzz::recordBytes(strict) == written);
  }
  qel::CAudioPresetBankList again;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(qel::importBankList(rereader, again) == 0);
  FUZZ_CHECK(qelfuzz::recordBytes(again) == written);
  return 0;
}
