#pragma once
// Presets and banks: a preset is a named snapshot of what the parameters of one registry exported,
// one item per parameter keyed by its name below the registry's hierarchy; a bank is a named,
// ordered list of presets; a bank list is a count and that many banks. The records are stored as
// one compressed block each, tagged "aprs", "abnk" or "alst" (the tags of CAppData), in files,
// application-data items and the embedded factory bank.
//
// Every reader checks each count against the bytes the stream has left before it loops or
// allocates, and reads into a copy of its own: a refused record leaves the preset, bank or list
// exactly as it was. A preset never looks inside an item: the registry hands items back to the
// parameter that exported them.

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

// What one parameter exported: its description's name as a string, then its value-store record.
using CAudioPresetItem = CByteBuffer;

class CAudioPreset {
public:
  // The full name: the registry's id, ":" and the name shown to the user.
  CString Name;
  // Kept in ascending order of the keys' character codes, the order the record lists them in.
  CMap<CString, CAudioPresetItem> Items;

  CAudioPreset() = default;
  CAudioPreset(CAudioPreset const&) = default;
  CAudioPreset& operator=(CAudioPreset const&) = default;

  // Removes every item; the name stays.
  void clear() { Items.clear(); }

  long exportData(COutputStream& stream) const;
  // Replaces name and items with one preset record; an item key read twice keeps the later bytes.
  long importData(CInputStream& stream);
  // Reads an "aprs" block from an embedded resource of that name, else from the file at that path.
  // isDamaged, when given, tells whether a failure was the file's damage: it begins with the
  // block's tag, but the block cannot be read whole (rather than being no such file at all).
  long load(CString const& name, bool* isDamaged = nullptr);
  // Replaces the file at the path with one "aprs" block. A failure's first line names the file
  // and why it could not be saved (CSafeFileWriter::explainFailure).
  long save(CString const& path) const;
};

class CAudioPresetBank {
public:
  // "Factory ROM", "Session Bank", a user's name, or empty in the embedded lists.
  CString Name;
  // Each preset is allocated by itself: a reference to one stays valid while the array grows.
  CStructArray<CAudioPreset, 16> Presets;

  CAudioPresetBank() = default;
  CAudioPresetBank(CAudioPresetBank const&) = default;
  CAudioPresetBank& operator=(CAudioPresetBank const& other);

  // No range check: callers check the index against getItemCount.
  CAudioPreset& operator[](int index) { return Presets[index]; }
  CAudioPreset const& operator[](int index) const { return Presets[index]; }
  int getItemCount() const { return Presets.getCount(); }
  void setName(CString const& name) { Name = name; }

  long exportData(COutputStream& stream) const;
  long importData(CInputStream& stream);
  // As CAudioPreset::load, for an "abnk" block.
  long load(CString const& name, bool* isDamaged = nullptr);
  long save(CString const& path) const;
};

using CAudioPresetBankList = CStructArray<CAudioPresetBank, 4>;

// The bank list record: the count and each bank record.
long exportBankList(COutputStream& stream, CAudioPresetBankList const& banks);
// Reads a bank list record, all banks or only the first maxBanks of them (the rest is not read);
// banks is unchanged on failure.
long importBankList(CInputStream& stream, CAudioPresetBankList& banks, int maxBanks = -1);
// Reads a bank list record as far as it is whole: banks receives every bank read whole before the
// first damaged record and, of a damaged bank, its name and the presets read whole before the
// damage; that record's error is returned. A count larger than the record holds is damage too,
// but only stops the reading where the record ends. A count that cannot be read leaves banks as
// they were. Used where banks a user keeps must survive damage further on.
long importBankListWhole(CInputStream& stream, CAudioPresetBankList& banks);

} // namespace qel
