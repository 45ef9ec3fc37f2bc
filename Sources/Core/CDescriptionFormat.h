#pragma once
// Limits and the string-table check of compiled descriptions, shared by the loader and by the
// build-time compiler and printer, so that what the compiler writes the loader reads and the
// printer shows, and what one refuses the others refuse. Depends on nothing else of the framework
// but its byte packing.
//
// The data block of a description holds one 32-bit offset for each string, counted from the start
// of the block, followed by the strings, each UTF-8 with a terminating zero byte. A whole table
// names at most kMaxDescriptionStrings strings (records name them by 16-bit index), every offset
// lies in the string area behind the offsets, every string ends inside the block, and no two
// strings share a byte: each byte of the block is read for one string at most, so decoding a table
// costs no more than its size.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Core/CBytePacking.h"

namespace qel {

// Records name strings by 16-bit index.
constexpr int kMaxDescriptionStrings = 65536;

// The deepest nesting of element records. The root record (or the top element of a template body
// being built) is level 0 and each child entry one level deeper; a template entry is one level, its
// body's top element being that entry's element.
constexpr int kMaxDescriptionDepth = 256;

struct CDescriptionStringCheck {
  enum Result { kWhole, kTooMany, kOffsetsOutside, kOffsetOutside, kUnterminated, kOverlap };
  Result result = kWhole;
  int index = -1;     // the string refused (kOffsetOutside, kUnterminated, kOverlap)
  int32_t offset = 0; // its offset
};

// Checks the string table of a data block of `dataSize` bytes holding `count` strings. `order` is
// room for `count` values, which the check uses to visit the strings by offset. The string with
// index i starts at the offset getLE32(data + 4 * i) and, when the table is whole, ends at the
// first zero byte from there.
inline CDescriptionStringCheck checkDescriptionStrings(unsigned char const* data, int32_t dataSize, int32_t count,
                                                       int32_t* order) {
  CDescriptionStringCheck check;
  if (count > kMaxDescriptionStrings) {
    check.result = CDescriptionStringCheck::kTooMany;
    return check;
  }
  if (count < 0 || dataSize < 0 || int64_t(count) * 4 > dataSize) {
    check.result = CDescriptionStringCheck::kOffsetsOutside;
    return check;
  }
  auto offsetOf = [data](int32_t index) { return int32_t(getLE32(data + 4 * int64_t(index))); };
  for (int32_t i = 0; i < count; ++i) {
    int32_t offset = offsetOf(i);
    if (offset < count * 4 || offset >= dataSize) {
      check = {CDescriptionStringCheck::kOffsetOutside, i, offset};
      return check;
    }
    order[i] = i;
  }
  std::sort(order, order + count, [&](int32_t a, int32_t b) {
    int32_t x = offsetOf(a), y = offsetOf(b);
    return x != y ? x < y : a < b;
  });
  for (int32_t k = 0; k < count; ++k) {
    int32_t start = offsetOf(order[k]);
    int32_t limit = k + 1 < count ? offsetOf(order[k + 1]) : dataSize;
    if (!std::memchr(data + start, 0, size_t(limit - start))) {
      // Before the next string begins there must be this one's zero.
      check = {k + 1 < count ? CDescriptionStringCheck::kOverlap : CDescriptionStringCheck::kUnterminated, order[k], start};
      return check;
    }
  }
  return check;
}

} // namespace qel
