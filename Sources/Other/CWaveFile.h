#pragma once
// One sound file being read or written. Reading recognises three containers: RIFF, RF64 (RIFF
// whose 64-bit sizes stand in a "ds64" chunk) and Wave64 (GUID chunk ids, 64-bit sizes, 8-byte
// alignment), with integer samples in containers of 8, 16, 24 or 32 bits and IEEE floats of 32 or
// 64 bits, and delivers the samples as doubles, one array per channel. Writing produces RIFF only.
//
// The bytes of a file come from outside: every count, size and position the file declares is
// checked against the bytes its container or chunk declares before it is used, and no size
// allocates more than the stream really holds. A load that fails returns an error record and
// leaves every member as it was before the load; the object then cannot read until a load
// succeeds (the reading operations refuse with an error instead of reading a stale stream).
//
// A plain class: not an object of the tree, no lock, no thread. One object is used by one thread
// at a time; it either reads or writes.

#include <cstdint>
#include <memory>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CFile.h"
#include "Core/CMap.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CWaveFile {
public:
  struct CGUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    unsigned char data4[8] = {};

    bool operator==(CGUID const& other) const;
    bool operator!=(CGUID const& other) const { return !(*this == other); }
  };

  static CGUID const KSDATAFORMAT_SUBTYPE_PCM;
  static CGUID const KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  static CGUID const W64CHUNKID_RIFF;
  static CGUID const W64CHUNKID_LIST;
  static CGUID const W64CHUNKID_WAVE;
  static CGUID const W64CHUNKID_FMT;
  static CGUID const W64CHUNKID_DATA;
  static CGUID const W64CHUNKID_BEXT;

  static constexpr int WAVEFormatTagPCM = 1;
  static constexpr int WAVEFormatTagIEEE = 3;
  static constexpr int WAVEFormatTagEXTENSIBLE = 0xFFFE;

  // Frames that the sample buffer holds.
  static constexpr int kBufferFrames = 8192;

  CWaveFile() = default;
  CWaveFile(CWaveFile const&) = delete;
  CWaveFile& operator=(CWaveFile const&) = delete;
  ~CWaveFile() = default;

  // Loading: the path is opened for reading only; a stream stays the caller's, must be positioned
  // at its first byte (position 0 of the stream) and must outlive the reading.
  long loadFile(CString const& path);
  long loadFile(CPosInputStream* stream);

  // Reading the samples of a loaded file. `done` is the number of frames delivered or skipped, or
  // -1 when the end of the data had been reached before the call. Integer samples are scaled by
  // their container size to -1..1; floats are delivered as stored.
  long readData(double* const* channels, int frames, int& done);
  // The same into per-channel buffers: at least `channelCount` of them, each at least as long as
  // the first, whose length is the number of frames wanted.
  long readData(CStructArray<CBuffer<double, 48, CQelMemAllocator>, 32>& channels, int& done);
  long skipData(int frames, int& done);
  // Makes frame pos (0 to `frameCount`) the next one to deliver.
  long setSamplePos(long long pos);
  // Closes the file that a load by path opened; a caller's stream is left alone.
  long closeInFile();

  // Validates the format members and sets `formatValid` when they pass.
  long checkFormat();

  // The walk over a file's chunks; public for callers that frame a stream themselves.
  long readWAVE(long long& left);
  long readDataHeader(long long& left, long long& id, long long& size, long long& nextPos);
  long readWAVEFormat(long long size);
  long readWAVEDS64(long long size, long long& riffSize);
  long readGUID(CGUID& guid);
  // Takes required bytes from left, or fails when they are not there (or required is negative).
  long checkDataLeft(long long& left, long long required) const;

  // Writes the "fmt " chunk to the file that `fileWriter` has open: the extensible form when asked
  // or when the format carries a channel mask, else the plain one.
  long writeWAVEFormat(bool extensible);

  // The format of a file.
  bool isFloat = false;
  double sampleRate = 0.0;
  int32_t blockAlign = 0;
  int32_t channelCount = 0;
  int32_t physicalBits = 0;
  int32_t realBits = 0;
  uint64_t channelMask = 0;

  int64_t frameCount = 0;
  int64_t clipCount = 0;
  double clipPeak = 0.0;

  int64_t dataOffset = 0;
  int64_t dataSize = 0;
  bool formatValid = false;
  bool hasData = false;
  bool isRF64 = false;
  bool isWave64 = false;

  CFileReader fileReader;
  CPosInputStream* inStream = nullptr;
  int64_t streamPos = 0;
  int64_t framePos = 0;
  CBuffer<unsigned char, 48, CQelMemAllocator> frameBuffer;
  int32_t bufferFrames = 0;
  int32_t bufferPos = 0;
  // Every written file goes to a temporary file that replaces the target only when complete.
  CSafeFileWriter fileWriter;

private:
  // What a load may change, kept so that a failed load puts it back.
  struct CLoadState;

  long loadStream(CPosInputStream* stream);
  // The chunk header reader; only the top-level walk lets a "ds64" data size stand in for the
  // 32-bit size of "data".
  long readDataHeader(long long& left, long long& id, long long& size, long long& nextPos, bool topLevel);
  // Moves the reading position without the check that a load has succeeded.
  long positionAt(long long pos);
  // Refills the sample buffer with the next n frames from the stream.
  long fillBuffer(int n);
  long skipStream(long long bytes);
  void convertFrames(int from, int count, double* const* channels, int to) const;
  long notReadable() const;

  // A successful load that has not been closed: the reading operations may run.
  bool m_readable = false;
  // Inside the chunk walk of a placeholder RF64 file, after its "ds64" chunk, and the data size
  // that chunk gave.
  bool m_hadDs64 = false;
  int64_t m_ds64DataSize = 0;
  // The stream is not known to stand where the next refill reads (a read or seek failed).
  bool m_seekPending = false;
};

} // namespace qel
