#pragma once
// The largest payload a compressed block of each kind may declare. A block's header says how many
// bytes its zlib stream inflates to; that number comes from the file, so it is believed only up to
// its kind's bound: a larger one is refused before a byte is inflated, and inflating never runs
// past the bound (see CInputStream::readCompressedData). A small damaged or hostile file therefore
// cannot make its reader allocate gigabytes or inflate for seconds on the host's thread.
//
// Each bound stands well above the largest record of its kind that the plug-in makes (measured on
// the records themselves, noted by each bound), so that no real record comes near it.

#include "Core/CBytePacking.h"

namespace qel {

// "aprs": one preset record: a host state, a preset file, the default preset. The full state of
// an instance is about 9 KB, with all 16 channel and group names at the longest a name may be
// about 1 MB.
constexpr int kMaxPresetRecordBytes = 16 << 20;
// "abnk": a bank record (a bank file, the host's bank chunk): at most 128 full presets, about
// 1.2 MB, with every name of every preset at its longest far less than this bound.
constexpr int kMaxBankRecordBytes = 64 << 20;
// "alst": a list of banks: the shared banks, the routing and colour presets, state names. A user
// with a hundred full banks of 128 presets holds about 120 MB.
constexpr int kMaxBankListRecordBytes = 256 << 20;
// "adat": an application-data item of bytes (folders, the controller table, the palette cache,
// about 80 KB).
constexpr int kMaxDataRecordBytes = 16 << 20;
// "dstr": a text item, a string record of at most 61,440 bytes.
constexpr int kMaxStringRecordBytes = 1 << 20;
// "aspc": a spectrum snapshot: 12-bit levels of at most a few thousand bins per channel.
constexpr int kMaxSpectrumRecordBytes = 16 << 20;
// A block of any other tag.
constexpr int kMaxOtherRecordBytes = 16 << 20;

// The bound of a block with the given tag.
constexpr int maxRecordBytes(int tag) {
  return tag == makeTag('a', 'p', 'r', 's')   ? kMaxPresetRecordBytes
         : tag == makeTag('a', 'b', 'n', 'k') ? kMaxBankRecordBytes
         : tag == makeTag('a', 'l', 's', 't') ? kMaxBankListRecordBytes
         : tag == makeTag('a', 'd', 'a', 't') ? kMaxDataRecordBytes
         : tag == makeTag('d', 's', 't', 'r') ? kMaxStringRecordBytes
         : tag == makeTag('a', 's', 'p', 'c') ? kMaxSpectrumRecordBytes
                                              : kMaxOtherRecordBytes;
}

} // namespace qel
