#pragma once
// The largest payload a compressed block of each kind may declare. A block's header says how many
// bytes its zlib stream inflates to; that number comes from the file, so it is believed only up to
// its kind's bound: a larger one is refused before a byte is inflated, and inflating never runs
// past the bound (see CInputStream::readCompressedData). A small damaged or hostile file therefore
// cannot make its reader allocate gigabytes or inflate for seconds on the host's thread. A writer
// refuses a record beyond its kind's bound before it writes a byte of it: what a reader would
// refuse is never saved.
//
// Each bound stands well above the largest record of its kind that the plug-in makes (measured on
// the records themselves, noted by each bound), so that no real record comes near it.

#include "Core/CBytePacking.h"

namespace qel {

// "aprs": one preset record: a host state, a preset file, the default preset. A state of the
// plug-in is about 2 KB; with every one of its two dozen or so names and texts at the longest a
// string record may be (61,440 bytes) it would be about 1.7 MB.
constexpr int kMaxPresetRecordBytes = 16 << 20;
// "abnk": a bank record (a bank file, the host's bank chunk). The session bank of 11 programs is
// about 20 KB; a bank of 128 presets about 260 KB.
constexpr int kMaxBankRecordBytes = 32 << 20;
// "alst": a list of banks: the shared banks, the routing presets (about 15 KB) and the colour
// presets (about 27 KB), state names. A hundred banks of 128 presets each are about 26 MB.
constexpr int kMaxBankListRecordBytes = 64 << 20;
// "adat": an application-data item of bytes (folders, the controller table, the palette cache,
// about 80 KB).
constexpr int kMaxDataRecordBytes = 16 << 20;
// "dstr": a text item, a string record of at most 61,440 bytes.
constexpr int kMaxStringRecordBytes = 1 << 20;
// "aspc": a spectrum snapshot: 12-bit levels of at most a few thousand bins per channel.
constexpr int kMaxSpectrumRecordBytes = 16 << 20;
// A block of any other tag.
constexpr int kMaxOtherRecordBytes = 16 << 20;

// A kind of record: its block's tag, its bound and what a user calls it.
struct CRecordKind {
  int tag;
  int maxBytes;
  char const* name;
};

constexpr CRecordKind kRecordKinds[] = {
    {makeTag('a', 'p', 'r', 's'), kMaxPresetRecordBytes, "preset"},
    {makeTag('a', 'b', 'n', 'k'), kMaxBankRecordBytes, "bank"},
    {makeTag('a', 'l', 's', 't'), kMaxBankListRecordBytes, "list of banks"},
    {makeTag('a', 'd', 'a', 't'), kMaxDataRecordBytes, "data item"},
    {makeTag('d', 's', 't', 'r'), kMaxStringRecordBytes, "text item"},
    {makeTag('a', 's', 'p', 'c'), kMaxSpectrumRecordBytes, "spectrum snapshot"},
};
constexpr CRecordKind kOtherRecordKind = {0, kMaxOtherRecordBytes, "record"};

// The kind of a block with the given tag.
constexpr CRecordKind const& recordKind(int tag) {
  for (CRecordKind const& kind : kRecordKinds) {
    if (kind.tag == tag)
      return kind;
  }
  return kOtherRecordKind;
}

// The bound of a block with the given tag.
constexpr int maxRecordBytes(int tag) { return recordKind(tag).maxBytes; }

// Whether a payload of size bytes is within the bound of a block with the given tag. The one test
// of both sides: the reader refuses a block that declares more, and the writer refuses to write
// such a record (COutputStream::writeCompressedData), so that nothing is saved that would not read
// back.
constexpr bool isWithinRecordBound(int tag, long long size) { return size <= maxRecordBytes(tag); }

} // namespace qel
