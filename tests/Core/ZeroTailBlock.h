#pragma once
// A compressed block whose header declares a payload and whose zlib stream holds that payload
// followed by a long run of zeros: a small block that inflates to gigabytes. It is made by zlib
// itself in a moment, whatever the run's length: after a full flush the compressor refers to
// nothing before it, so the compressed form of one megabyte of zeros stands for every further
// megabyte, and the stream's check value is combined from the parts.

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qeltest {

inline std::vector<unsigned char> zeroTailBlock(std::vector<unsigned char> const& payload, int tag, int zeroMegabytes) {
  using Bytes = std::vector<unsigned char>;
  z_stream s{};
  deflateInit(&s, Z_DEFAULT_COMPRESSION);
  auto deflateAll = [&s](unsigned char const* in, size_t count, int flush) {
    Bytes out;
    unsigned char room[16384];
    s.next_in = const_cast<unsigned char*>(in);
    s.avail_in = unsigned(count);
    do {
      s.next_out = room;
      s.avail_out = sizeof room;
      deflate(&s, flush);
      out.insert(out.end(), room, room + (sizeof room - s.avail_out));
    } while (s.avail_out == 0);
    return out;
  };
  size_t const megabyte = size_t(1) << 20;
  Bytes const zeros(megabyte, 0);
  Bytes stream = deflateAll(payload.data(), payload.size(), Z_FULL_FLUSH);
  Bytes const segment = deflateAll(zeros.data(), megabyte, Z_FULL_FLUSH);
  for (int i = 0; i < zeroMegabytes; ++i)
    stream.insert(stream.end(), segment.begin(), segment.end());
  Bytes tail = deflateAll(nullptr, 0, Z_FINISH);
  deflateEnd(&s);
  uLong check = adler32(1, payload.data(), uInt(payload.size()));
  uLong const zerosCheck = adler32(1, zeros.data(), uInt(megabyte));
  for (int i = 0; i < zeroMegabytes; ++i)
    check = adler32_combine(check, zerosCheck, z_off_t(megabyte));
  for (int i = 0; i < 4; ++i) // big-endian, last in the stream
    tail[tail.size() - 4 + size_t(i)] = uint8_t(check >> (24 - 8 * i));
  stream.insert(stream.end(), tail.begin(), tail.end());

  Bytes block(12);
  uint32_t const size = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i) {
    block[size_t(i)] = uint8_t(uint32_t(tag) >> (8 * i));
    block[size_t(4 + i)] = uint8_t(size >> (8 * i));
  }
  uint32_t const headerCheck = uint32_t(adler32(1, block.data() + 4, 4));
  for (int i = 0; i < 4; ++i)
    block[size_t(8 + i)] = uint8_t(headerCheck >> (8 * i));
  block.insert(block.end(), stream.begin(), stream.end());
  return block;
}

} // namespace qeltest
