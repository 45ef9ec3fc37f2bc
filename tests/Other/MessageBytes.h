/*
 * Chained appenders build a little-endian message in one growing vector, and two free functions
 * copy whole contents between such vectors and the library's CByteBuffer, so either form can be
 * compared with the other.
 */
#pragma once
// Protocol messages as byte vectors for test expectations: a fixture is written out field by
// field, independently of the message writer.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CStream.h"

namespace qeltest {

class Bytes {
public:
  Bytes& i32(int32_t v) {
    for (int i = 0; i < 4; ++i)
      data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Bytes& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
      data.push_back(uint8_t(bits >> (8 * i)));
    return *this;
  }
  // A four-byte length precedes the characters and no terminator follows: "ab" becomes 02 00 00 00
  // 61 62.
  Bytes& str(std::string const& s) {
    i32(int32_t(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::vector<uint8_t> const& more) {
    data.insert(data.end(), more.begin(), more.end());
    return *this;
  }

  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> bytesOf(qel::CByteBuffer const& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.capacity());
}

inline qel::CByteBuffer bufferOf(std::vector<uint8_t> const& bytes) {
  qel::CByteBuffer buffer;
  buffer.allocinit(int(bytes.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty())
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

} // namespace qeltest
