#pragma once
// Shared body of the preset, bank and bank-list targets: a refused record must leave the object
// as it was; an accepted one must write back bytes that read again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "FuzzFormats.h"

namespace qelfuzz {

inline long exportRecord(qel::COutputStream& out, qel::CAudioPreset const& preset) { return preset.exportData(out); }
inline long exportRecord(qel::COutputStream& out, qel::CAudioPresetBank const& bank) { return bank.exportData(out); }
inline long exportRecord(qel::COutputStream& out, qel::CAudioPresetBankList const& list) {
  return qel::exportBankList(out, list);
}
inline long importRecord(qel::CInputStream& in, qel::CAudioPreset& preset) { return preset.importData(in); }
inline long importRecord(qel::CInputStream& in, qel::CAudioPresetBank& bank) { return bank.importData(in); }
inline long importRecord(qel::CInputStream& in, qel::CAudioPresetBankList& list) { return qel::importBankList(in, list); }

template <class Record>
std::vector<unsigned char> recordBytes(Record const& record) {
  qel::CWriteSeqBuffer out(256);
  FUZZ_CHECK(exportRecord(out, record) == 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

template <class Record>
int fuzzRecord(Record& record, uint8_t const* data, size_t size) {
  std::vector<unsigned char> const before = recordBytes(record);
  qel::CMemoryReader reader(data, int(size));
  if (long err = importRecord(reader, record)) {
    qel::isError(err);
    FUZZ_CHECK(recordBytes(record) == before);
    return 0;
  }
  std::vector<unsigned char> const written = recordBytes(record);
  Record again;
  qel::CMemoryReader rereader(written.data(), int(written.size()));
  FUZZ_CHECK(importRecord(rereader, again) == 0);
  FUZZ_CHECK(recordBytes(again) == written);
  return 0;
}

// A preset with two items, the state a refused record must leave.
inline qel::CAudioPreset keptPreset() {
  qel::CAudioPreset preset;
  preset.Name = qel::CString("Mrvn:Kept");
  preset.Items[qel::CString("modOutGain.gain")].allocinit(3);
  preset.Items[qel::CString("modOutGain.mute")].allocinit(0);
  return preset;
}

} // namespace qelfuzz
