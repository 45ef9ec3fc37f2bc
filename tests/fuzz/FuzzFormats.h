#pragma once
// Layout of the fuzz targets' inputs, shared with the seed generator.

#include <cstdlib>

#include "Core/CStream.h"

// A broken promise of the code under test: stop so that the fuzzer keeps the input.
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond))         \
      std::abort();      \
  } while (0)

namespace qelfuzz {

// fuzz_memory_reader: byte 0 gives the number of operations (byte 0 % 16), each three bytes (an
// operation code and a signed 16-bit argument, little-endian); the bytes after them are the data
// the memory reader reads.
enum Op : unsigned char {
  kReadInt32,
  kReadInt16,
  kReadWord16LE,
  kReadDWord32LE,
  kReadDouble,
  kReadByte,
  kReadBool,
  kReadString,
  kReadStringField, // size = argument
  kReadData,
  kSkipData,
  kSkip,            // count = argument
  kBaseSkip,        // the base class's skip, through read
  kSetPosition,     // position = argument
  kSetPositionFar,  // position = argument * 65536
  kSetPositionFromEnd, // position = size - argument
  kReadStreamed,    // count = argument
  kRead,            // count = argument
  kSizes,           // getPositionInt32, getSizeInt32, getDataPtr
  kOpCount
};
constexpr int kMaxOps = 16;
constexpr int kOpBytes = 3;

// fuzz_compressed_block: byte 0 selects the expected tag (byte 0 % 7: the tags below, or for 6
// the first four bytes of the data), the size of the zip stream's reads (byte 0 / 7 % 7, an
// index into kChunks) and where the zip stream starts (byte 0 / 49 % 2: after the 12-byte block
// header, or at 0); the bytes after it are the block.
constexpr int kTags[] = {qel::makeTag('a', 'd', 'a', 't'), qel::makeTag('a', 'l', 's', 't'),
                         qel::makeTag('d', 's', 't', 'r'), qel::makeTag('a', 'p', 'r', 's'),
                         qel::makeTag('a', 'b', 'n', 'k'), qel::makeTag('a', 's', 'p', 'c')};
constexpr int kTagCount = 6;
constexpr int kChunks[] = {1, 7, 100, 4096, 32768, 65536, 1 << 20};
constexpr int kChunkCount = 7;

inline unsigned char blockSelector(int tagIndex, int chunkIndex, bool zipAtStart) {
  return static_cast<unsigned char>(tagIndex + 7 * chunkIndex + (zipAtStart ? 49 : 0));
}

// fuzz_param_storage: byte 0 selects the store's layout (byte 0 % 5: element size 1, 2 or 3 of
// doubles, or keys of strings or of raw blocks); the bytes after it are a storage record.
constexpr int kStorageLayouts = 5;
inline void storageLayout(int selector, int& elementSize, int& dataType) {
  selector %= kStorageLayouts;
  elementSize = selector < 3 ? selector + 1 : 1;
  dataType = selector < 3 ? 0 : selector - 2;
}

// fuzz_param_change, fuzz_param_info, fuzz_param_data: the bytes are one change record, one
// description record, one data map record. The description reader finds the converters "real",
// "gain", "time", "enum" and "text" among the shared objects.

} // namespace qelfuzz
