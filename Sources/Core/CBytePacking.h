#pragma once
// Little-endian byte packing: every number the framework stores in bytes (streams, compressed
// blocks, embedded resources, compiled descriptions, text in 16- and 32-bit units) is packed and
// unpacked here, whatever the byte order of the machine. Callers check that the bytes are there;
// these functions read and write exactly 2, 4 or 8 bytes. Depends on nothing else of the framework,
// so that the build-time tools use it too.

#include <cstdint>

namespace qel {

inline uint16_t getLE16(unsigned char const* b) { return uint16_t(b[0] | b[1] << 8); }

inline uint32_t getLE32(unsigned char const* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline uint64_t getLE64(unsigned char const* b) { return uint64_t(getLE32(b)) | uint64_t(getLE32(b + 4)) << 32; }

inline void putLE16(unsigned char* b, uint16_t value) {
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
}

inline void putLE32(unsigned char* b, uint32_t value) {
  putLE16(b, uint16_t(value));
  putLE16(b + 2, uint16_t(value >> 16));
}

inline void putLE64(unsigned char* b, uint64_t value) {
  putLE32(b, uint32_t(value));
  putLE32(b + 4, uint32_t(value >> 32));
}

// Four-character tags as 32-bit values whose first byte in a stream is the first character.
constexpr int makeTag(char a, char b, char c, char d) {
  return int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24);
}

} // namespace qel
