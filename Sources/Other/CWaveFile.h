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
// Writing goes through a temporary file beside the target (CSafeFileWriter): `saveFile` validates
// the format and writes the header, `writeData` converts, dithers and buffers frames, `finalize`
// appends the metadata chunks (cue points with their labels and regions, INFO texts, the sampler
// record), patches the two sizes and only then replaces the target. A failed `finalize`, or an
// object destroyed before it, leaves the target as it was. Integer output carries triangular
// dither from one RANMAR generator per channel, seeded from the process-wide counter `rndinit`.
//
// Metadata comes from RIFF and RF64 files only. A load appends the cue points it reads to those
// held; INFO texts and the sampler record replace what the file names. Metadata texts are 8-bit:
// one character per byte read, the same bytes written back. No declared count allocates by itself:
// records are made one at a time and texts grow with the bytes that really arrive.
//
// A plain class: not an object of the tree, no lock, no thread. One object is used by one thread
// at a time; it either reads or writes. The seed counter that all objects share is atomic.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Core/CArray.h"
#include "Core/CBuffer.h"
#include "Core/CBytePacking.h"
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

  // One cue point; a length other than 0 makes it a region.
  struct CCuePoint {
    int64_t id = 0;
    int64_t position = 0;
    int64_t chunkType = 0;
    int64_t length = 0;
    CString label;
  };

  struct CSampleLoop {
    int64_t cueId = 0;
    int64_t type = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t fraction = 0;
    int64_t playCount = 0;
  };

  // The "smpl" chunk's data; samplerData's capacity is its byte count.
  struct CSamplerInfo {
    int64_t manufacturer = 0;
    int64_t product = 0;
    int64_t samplePeriod = 0;
    int64_t midiUnityNote = 0;
    int64_t midiPitchFraction = 0;
    int64_t smpteFormat = 0;
    int64_t smpteOffset = 0;
    CStructArray<CSampleLoop, 32> loops;
    CBuffer<unsigned char, 48, CQelMemAllocator> samplerData;
  };

  // One generator of the universal random numbers of Marsaglia and Zaman (RANMAR): uniform in
  // [0, 1) with 24-bit resolution.
  struct CRanmarState {
    double u[97] = {};
    double c = 0.0;
    double cd = 0.0;
    double cm = 0.0;
    int32_t i97 = 0;
    int32_t j97 = 0;

    // The published initialisation from ij (0 to 31328) and kl (0 to 30081).
    void init(int ij, int kl);
    double draw();
  };

  // The seed of the next dither generator; every generator made takes it and increments it.
  static std::atomic<int32_t> rndinit;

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

  // Metadata handlers of the chunk walk, each given the size of its chunk's data.
  long readWAVECuePoints(long long size);
  long readWAVELIST(long long size);
  long readWAVEListADTLlabl(long long size);
  long readWAVEListADTLltxt(long long size);
  long readWAVEsmpl(long long size);

  // Copies the format members of another file.
  void inheritFormat(CWaveFile const& other);
  // Replaces the cue points by the other file's, rescaled from its rate to this file's (a rate of
  // 0 on the other side copies positions unchanged), and takes over its sampler record with the
  // loops rescaled the same way when it has one.
  void inheritCuePoints(CWaveFile const& other);
  void inheritInfo(CWaveFile const& other);

  // Writing: `saveFile`, any number of `writeData`, then `finalize`.
  long saveFile(CString const& path);
  long writeData(double const* const* channels, int frames);
  void writeDataToBufInterleaved(int channel, double const* source, unsigned char* buffer, int frames);
  void initDither();
  long finalize();
  // Writes one INFO item; an empty text, a text in 32-bit characters or an id that is not four
  // 8-bit characters writes nothing.
  long writeWAVEINFOString(COutputStream& out, CString const& id, CString const& text);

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

  CString infoINAM;
  CString infoICOP;
  CString infoICMT;
  CMap<CString, CString> infoItems;
  CStructArray<CCuePoint, 32> cuePoints;
  std::unique_ptr<CSamplerInfo> sampler;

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
  CStructArray<CRanmarState, 32> ditherStates;
  uint32_t ditherScale = 0;
  int32_t ditherShift = 0;

private:
  // The chunk ids as the little-endian 32-bit words the files hold: the reader, the writer and
  // the metadata chunks share them.
  static constexpr long long kTagRIFF = uint32_t(makeTag('R', 'I', 'F', 'F'));
  static constexpr long long kTagRF64 = uint32_t(makeTag('R', 'F', '6', '4'));
  static constexpr long long kTagRiffW64 = uint32_t(makeTag('r', 'i', 'f', 'f'));
  static constexpr long long kTagWAVE = uint32_t(makeTag('W', 'A', 'V', 'E'));
  static constexpr long long kTagFmt = uint32_t(makeTag('f', 'm', 't', ' '));
  static constexpr long long kTagData = uint32_t(makeTag('d', 'a', 't', 'a'));
  static constexpr long long kTagDs64 = uint32_t(makeTag('d', 's', '6', '4'));
  static constexpr long long kTagCue = uint32_t(makeTag('c', 'u', 'e', ' '));
  static constexpr long long kTagLIST = uint32_t(makeTag('L', 'I', 'S', 'T'));
  static constexpr long long kTagSmpl = uint32_t(makeTag('s', 'm', 'p', 'l'));
  static constexpr long long kTagAdtl = uint32_t(makeTag('a', 'd', 't', 'l'));
  static constexpr long long kTagINFO = uint32_t(makeTag('I', 'N', 'F', 'O'));
  static constexpr long long kTagLabl = uint32_t(makeTag('l', 'a', 'b', 'l'));
  static constexpr long long kTagLtxt = uint32_t(makeTag('l', 't', 'x', 't'));
  static constexpr long long kTagRgn = uint32_t(makeTag('r', 'g', 'n', ' '));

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
  long notWriting() const;
  long validateWriteFormat() const;
  static long checkFormatOf(bool floatSamples, int container, int valid);
  static void seedGenerator(CRanmarState& state);
  long flushFrameBuffer(int frames);
  long writeCueChunks(COutputStream& out);
  long writeInfoChunk(COutputStream& out);
  long writeSamplerChunk(COutputStream& out);
  CCuePoint* findCuePoint(long long id);
  // Reads count bytes as an 8-bit text cut at its first zero byte.
  long readText(long long count, CString& text);

  // A successful load that has not been closed: the reading operations may run.
  bool m_readable = false;
  // Inside the chunk walk of a placeholder RF64 file, after its "ds64" chunk, and the data size
  // that chunk gave.
  bool m_hadDs64 = false;
  int64_t m_ds64DataSize = 0;
  // The stream is not known to stand where the next refill reads (a read or seek failed).
  bool m_seekPending = false;
  // A file opened by `saveFile` that `finalize` has not ended.
  bool m_writing = false;
};

} // namespace qel
