#include "Audio/CAudioPreset.h"

#include "Audio/CAudioRecordLimits.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"

namespace qel {

namespace {

// The fewest bytes a counted entry can take: a string count and a 32-bit count (a preset or bank
// record), or a key count and a byte count (an item).
constexpr int kMinEntryBytes = 8;

// Reads a count of entries; one below 1 reads as none, one whose entries cannot fit the bytes left
// is refused.
long readCount(CInputStream& stream, int& count, char const* what) {
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, CString());
  if (count < 0)
    count = 0;
  return checkRecordCount(stream, count, kMinEntryBytes, 0x7fffffff, what);
}

template <class Record>
long loadRecord(CString const& name, int tag, Record& record, bool* isDamaged) {
  if (isDamaged)
    *isDamaged = false;
  CResourceReader reader;
  if (long err = reader.open(name))
    return QEL_PASS_ERROR(err, name);
  CByteBuffer inflated;
  if (long err = reader.readCompressedData(inflated, tag)) {
    // A file that begins with the block's tag was one: a block that then fails is damaged.
    if (isDamaged) {
      CResourceReader again;
      int read = 0;
      *isDamaged = !isError(again.open(name)) && !isError(again.readInt32(read)) && read == tag;
    }
    return QEL_PASS_ERROR(err, name);
  }
  CMemoryReader memory(inflated);
  if (long err = record.importData(memory))
    return QEL_PASS_ERROR(err, name);
  return 0;
}

template <class Record>
long saveRecord(CString const& path, int tag, Record const& record) {
  CWriteSeqBuffer out(1024);
  if (long err = record.exportData(out))
    return QEL_PASS_ERROR(err, path);
  CByteBuffer flat;
  out.moveToBuffer(flat);
  CSafeFileWriter writer;
  long err = writer.open(path);
  if (!err)
    err = writer.getFile().writeCompressedData(flat, tag);
  if (!err)
    err = writer.commit();
  // Whoever tells the user learns which file failed and why.
  if (err)
    return QEL_PASS_ERROR(writer.explainFailure(err), path);
  return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

long CAudioPreset::exportData(COutputStream& stream) const {
  if (long err = stream.writeString(Name))
    return QEL_PASS_ERROR(err, CString());
  if (long err = stream.writeInt32(Items.getCount()))
    return QEL_PASS_ERROR(err, CString());
  for (auto it = Items.begin(); it != Items.end(); ++it) {
    if (long err = stream.writeString(it.key()))
      return QEL_PASS_ERROR(err, CString());
    if (long err = stream.writeData(it.value()))
      return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

long CAudioPreset::importData(CInputStream& stream) {
  CAudioPreset read;
  if (long err = stream.readString(read.Name))
    return QEL_PASS_ERROR(err, CString());
  int count = 0;
  if (long err = readCount(stream, count, "preset item"))
    return QEL_PASS_ERROR(err, read.Name);
  for (int i = 0; i < count; ++i) {
    CString key;
    if (long err = stream.readString(key))
      return QEL_PASS_ERROR(err, read.Name);
    CAudioPresetItem bytes;
    if (long err = stream.readData(bytes))
      return QEL_PASS_ERROR(err, read.Name);
    read.Items[key] = static_cast<CAudioPresetItem&&>(bytes);
  }
  *this = read;
  return 0;
}

long CAudioPreset::load(CString const& name, bool* isDamaged) { return loadRecord(name, CAppData::kTagPreset, *this, isDamaged); }

long CAudioPreset::save(CString const& path) const { return saveRecord(path, CAppData::kTagPreset, *this); }

// ---------------------------------------------------------------------------------------------

CAudioPresetBank& CAudioPresetBank::operator=(CAudioPresetBank const& other) {
  if (this == &other)
    return *this;
  Name = other.Name;
  Presets.setItemCount(other.Presets.getCount());
  for (int i = 0; i < other.Presets.getCount(); ++i)
    Presets[i] = other.Presets[i];
  return *this;
}

long CAudioPresetBank::exportData(COutputStream& stream) const {
  if (long err = stream.writeString(Name))
    return QEL_PASS_ERROR(err, CString());
  if (long err = stream.writeInt32(Presets.getCount()))
    return QEL_PASS_ERROR(err, CString());
  for (int i = 0; i < Presets.getCount(); ++i) {
    if (long err = Presets[i].exportData(stream))
      return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

long CAudioPresetBank::importData(CInputStream& stream) {
  CAudioPresetBank read;
  if (long err = stream.readString(read.Name))
    return QEL_PASS_ERROR(err, CString());
  int count = 0;
  if (long err = readCount(stream, count, "preset"))
    return QEL_PASS_ERROR(err, read.Name);
  // Presets arrive one at a time: the count alone never sizes an allocation.
  for (int i = 0; i < count; ++i) {
    if (long err = read.Presets.add().importData(stream))
      return QEL_PASS_ERROR(err, read.Name);
  }
  *this = read;
  return 0;
}

long CAudioPresetBank::load(CString const& name, bool* isDamaged) { return loadRecord(name, CAppData::kTagBank, *this, isDamaged); }

long CAudioPresetBank::save(CString const& path) const { return saveRecord(path, CAppData::kTagBank, *this); }

// ---------------------------------------------------------------------------------------------

long exportBankList(COutputStream& stream, CAudioPresetBankList const& banks) {
  if (long err = stream.writeInt32(banks.getCount()))
    return QEL_PASS_ERROR(err, CString());
  for (int i = 0; i < banks.getCount(); ++i) {
    if (long err = banks[i].exportData(stream))
      return QEL_PASS_ERROR(err, CString());
  }
  return 0;
}

long importBankList(CInputStream& stream, CAudioPresetBankList& banks, int maxBanks) {
  int count = 0;
  if (long err = readCount(stream, count, "bank"))
    return QEL_PASS_ERROR(err, CString());
  if (maxBanks >= 0 && count > maxBanks)
    count = maxBanks;
  CAudioPresetBankList read;
  for (int i = 0; i < count; ++i) {
    if (long err = read.add().importData(stream))
      return QEL_PASS_ERROR(err, CString());
  }
  banks = read;
  return 0;
}

namespace {

// Whether another counted entry can still begin in the stream; a stream that cannot tell its size
// leaves the answer to the reads.
bool entryCanFollow(CInputStream& stream) {
  bool sized = false;
  return recordCountFits(stream, 1, kMinEntryBytes, sized);
}

// Reads a bank record as far as it is whole: every preset read whole before a damaged one is kept.
// False when not even the bank's name could be read (nothing to keep).
bool importBankPartly(CInputStream& stream, CAudioPresetBank& bank, long& err) {
  err = stream.readString(bank.Name);
  if (err)
    return false;
  int count = 0;
  err = stream.readInt32(count);
  // The count only bounds the loop: the presets that are there are read, one at a time.
  for (int i = 0; !err && i < count; ++i) {
    if (!entryCanFollow(stream)) {
      err = QEL_ERROR(0, bank.Name, "@qelstr_CAudioPreset_importBankListWhole_BankCut Bank '%1' ends after %2 of %3 presets.",
                      bank.Name, dec(i), dec(count));
      break;
    }
    CAudioPreset preset;
    err = preset.importData(stream);
    if (!err)
      bank.Presets.add() = preset;
  }
  return true;
}

} // namespace

long importBankListWhole(CInputStream& stream, CAudioPresetBankList& banks) {
  int count = 0;
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, CString());
  CAudioPresetBankList read;
  long err = 0;
  // A damaged count is a bound to stop at: every bank that is there is read.
  for (int i = 0; !err && i < count; ++i) {
    if (!entryCanFollow(stream)) {
      err = QEL_ERROR(0, CString(), "@qelstr_CAudioPreset_importBankListWhole_ListCut The bank list ends after %1 of %2 banks.",
                      dec(i), dec(count));
      break;
    }
    CAudioPresetBank bank;
    if (importBankPartly(stream, bank, err))
      read.add() = bank;
  }
  banks = read;
  if (err)
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

} // namespace qel
