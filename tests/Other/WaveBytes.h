#pragma once
// Sound files built byte by byte for the tests and the fuzz seeds: RIFF, RF64 and Wave64
// containers, chunks with their pad bytes, and "fmt " bodies of every form.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/CBytePacking.h"
#include "Other/CWaveFile.h"

namespace wavebytes {

using Bytes = std::vector<unsigned char>;

inline void le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
inline void le64(Bytes& b, uint64_t v) {
  le32(b, uint32_t(v));
  le32(b, uint32_t(v >> 32));
}
inline void tag(Bytes& b, char const* four) { b.insert(b.end(), four, four + 4); }
inline void append(Bytes& b, Bytes const& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto const& p : parts)
    append(all, p);
  return all;
}

// A RIFF chunk: id, size, body and the pad byte after an odd body (left out when asked).
inline Bytes chunk(char const* id, Bytes const& body, bool pad = true, int64_t size = -1) {
  Bytes b;
  tag(b, id);
  le32(b, uint32_t(size < 0 ? int64_t(body.size()) : size));
  append(b, body);
  if (pad && body.size() % 2 == 1)
    b.push_back(0);
  return b;
}

// A RIFF or RF64 file around the chunks; the size defaults to what follows the size field.
inline Bytes riff(Bytes const& chunks, char const* form = "WAVE", char const* container = "RIFF", int64_t size = -1) {
  Bytes b;
  tag(b, container);
  le32(b, uint32_t(size < 0 ? int64_t(chunks.size() + 4) : size));
  tag(b, form);
  append(b, chunks);
  return b;
}

// A plain "fmt " body (16 bytes, or cut to the given length).
inline Bytes fmtBody(int formatTag, int channels, uint32_t rate, int blockAlign, int bits, size_t length = 16) {
  Bytes b;
  le16(b, uint32_t(formatTag));
  le16(b, uint32_t(channels));
  le32(b, rate);
  le32(b, rate * uint32_t(blockAlign));
  le16(b, uint32_t(blockAlign));
  le16(b, uint32_t(bits));
  b.resize(length);
  return b;
}

inline void guid(Bytes& b, qel::CWaveFile::CGUID const& g) {
  le32(b, g.data1);
  le16(b, g.data2);
  le16(b, g.data3);
  b.insert(b.end(), g.data4, g.data4 + 8);
}

// An extensible "fmt " body (40 bytes).
inline Bytes fmtExtBody(int channels, uint32_t rate, int blockAlign, int bits, int validBits, uint32_t mask,
                        qel::CWaveFile::CGUID const& subFormat, int extensionSize = 22) {
  Bytes b = fmtBody(0xFFFE, channels, rate, blockAlign, bits);
  le16(b, uint32_t(extensionSize));
  le16(b, uint32_t(validBits));
  le32(b, mask);
  guid(b, subFormat);
  return b;
}

inline Bytes fmtChunk(int formatTag, int channels, uint32_t rate, int blockAlign, int bits) {
  return chunk("fmt ", fmtBody(formatTag, channels, rate, blockAlign, bits));
}

// 16-bit samples, little-endian.
inline Bytes pcm16(std::initializer_list<int> samples) {
  Bytes b;
  for (int s : samples)
    le16(b, uint32_t(s) & 0xFFFF);
  return b;
}

// A Wave64 chunk: GUID, 64-bit size with the header, body and padding to 8 bytes.
constexpr uint64_t kSizeOfBody = ~uint64_t(0);

inline Bytes w64chunk(qel::CWaveFile::CGUID const& id, Bytes const& body, uint64_t size = kSizeOfBody) {
  Bytes b;
  guid(b, id);
  le64(b, size == kSizeOfBody ? body.size() + 24 : size);
  append(b, body);
  while (b.size() % 8 != 0)
    b.push_back(0);
  return b;
}

inline Bytes w64(Bytes const& chunks, qel::CWaveFile::CGUID const& form = qel::CWaveFile::W64CHUNKID_WAVE,
                 qel::CWaveFile::CGUID const& container = qel::CWaveFile::W64CHUNKID_RIFF, int64_t size = -1) {
  Bytes b;
  guid(b, container);
  le64(b, uint64_t(size < 0 ? int64_t(chunks.size() + 40) : size));
  guid(b, form);
  append(b, chunks);
  return b;
}

// A GUID for chunks that a reader does not know.
inline qel::CWaveFile::CGUID otherGuid() { return qel::CWaveFile::CGUID{0x20657563, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// A small valid file: 16-bit stereo at 44100 Hz with the given frames of samples.
inline Bytes stereo16(std::initializer_list<int> samples) {
  return riff(cat({fmtChunk(1, 2, 44100, 4, 16), chunk("data", pcm16(samples))}));
}

struct NamedBytes {
  std::string name;
  Bytes bytes;
  // The first line of the error record that loading them gives ("" for a file that loads).
  std::string error;
};

// Files that must be refused, each with the first line of its error record.
inline std::vector<NamedBytes> malformedFiles() {
  using qel::CWaveFile;
  Bytes const fmt16 = fmtChunk(1, 2, 44100, 4, 16);
  Bytes const data = chunk("data", pcm16({1, 2, 3, 4}));
  Bytes const fmtAndData = cat({fmt16, data});
  std::string const composition = "Data composition error ";
  std::string const invalid = "File lacks recognized PCM sound data.";
  std::string const ext = "Unsupported extensible WAVE format.";
  auto withFmt = [&](Bytes const& fmtBodyBytes) { return riff(cat({chunk("fmt ", fmtBodyBytes), data})); };

  Bytes stray = riff(fmtAndData, "WAVE", "RIFF", int64_t(fmtAndData.size() + 4 + 3));
  stray.insert(stray.end(), {9, 9, 9});
  Bytes oddNoPad = riff(cat({fmt16, chunk("data", {1, 2, 3}, false)}));
  Bytes rf64NoDs64 = riff(cat({fmt16, data}), "WAVE", "RF64", 0xFFFFFFFF);
  Bytes ds64Negative;
  {
    Bytes body;
    le64(body, 0x8000000000000000ULL);
    le64(body, 8);
    le64(body, 2);
    ds64Negative = riff(cat({chunk("ds64", body), fmt16, data}), "WAVE", "RF64", 0xFFFFFFFF);
  }
  Bytes cutExt = fmtExtBody(2, 44100, 4, 16, 16, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_PCM);
  cutExt.resize(30);
  Bytes w64ZeroChunk = w64(w64chunk(CWaveFile::W64CHUNKID_FMT, {}, 0));

  return {
      {"unknown container", cat({Bytes{'A', 'B', 'C', 'D'}, Bytes(12, 0)}), "Unrecognized file type '1145258561'."},
      {"RIFF form not WAVE", riff(fmtAndData, "WAVX"), "Invalid WAVE header ('1482047831')."},
      {"three stray bytes", stray, composition + "(left 3, required 8)."},
      {"odd last chunk without its pad", oddNoPad, composition + "(left 0, required 1)."},
      {"RIFF size 0", riff(fmtAndData, "WAVE", "RIFF", 0), composition + "(left 0, required 4)."},
      {"no data chunk", riff(fmt16), invalid},
      {"no fmt chunk", riff(data), invalid},
      {"14-byte PCM fmt", withFmt(fmtBody(1, 2, 44100, 4, 16, 14)), composition + "(left 0, required 2)."},
      {"channels 0", withFmt(fmtBody(1, 0, 44100, 4, 16)), "Unsupported channel count '0'."},
      {"channels 257", withFmt(fmtBody(1, 257, 44100, 514, 16)), "Unsupported channel count '257'."},
      {"format tag 2", withFmt(fmtBody(2, 2, 44100, 4, 16)), "Unsupported format tag '2'."},
      {"extensible with bits 0",
       withFmt(fmtExtBody(2, 44100, 4, 0, 16, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_PCM)), ext},
      {"extensible with extension size 21",
       withFmt(fmtExtBody(2, 44100, 4, 16, 16, 3, CWaveFile::KSDATAFORMAT_SUBTYPE_PCM, 21)),
       "Unsupported extensible WAVE format (block size '21')."},
      {"extensible with another sub-format", withFmt(fmtExtBody(2, 44100, 4, 16, 16, 3, CWaveFile::W64CHUNKID_FMT)), ext},
      {"extensible cut before its sub-format", withFmt(cutExt),
       composition + "(left 12, required 22)."},
      {"12-bit container", withFmt(fmtBody(1, 2, 44100, 3, 12)), "Unsupported physical bit depth '12'."},
      {"0 valid bits", withFmt(fmtBody(1, 2, 44100, 4, 0)), "Unsupported real bit depth '0'."},
      {"24 valid bits in 16", withFmt(fmtBody(1, 2, 44100, 4, 24)),
       "Real bit depth '24' cannot be higher than physical bit depth '16'."},
      {"float 24", withFmt(fmtBody(3, 1, 44100, 3, 24)), "Unsupported IEEE floating point bit depth '24'."},
      {"float 32 in 64", withFmt(fmtBody(3, 1, 44100, 8, 32)), "Real bit depth '32' is not equal to physical bit depth '64'."},
      {"Wave64 with a wrong form GUID",
       w64(w64chunk(CWaveFile::W64CHUNKID_FMT, fmtBody(1, 2, 44100, 4, 16)), otherGuid()), "Invalid WAVE64 header."},
      {"Wave64 with a wrong container GUID",
       w64(w64chunk(CWaveFile::W64CHUNKID_FMT, fmtBody(1, 2, 44100, 4, 16)), CWaveFile::W64CHUNKID_WAVE,
           CWaveFile::CGUID{0x66666972, 0, 0, {}}),
       invalid},
      {"Wave64 chunk declaring size 0", w64ZeroChunk, composition + "(left 0, required -24)."},
      {"Wave64 chunk of 2^63 bytes",
       w64(w64chunk(CWaveFile::W64CHUNKID_DATA, Bytes(8, 0), 0x8000000000000000ULL)),
       composition + "(left 8, required 9223372036854775784)."},
      // The placeholder size walks on past the last chunk, into the stream's end.
      {"RF64 placeholder without ds64", rf64NoDs64,
       "Premature end of memory resource while reading (pos 52, count 4, size 52)."},
      {"ds64 RIFF size with the top bit set", ds64Negative, composition + "(left 8, required -9223372036854775808)."},
  };
}

} // namespace wavebytes
