// Reading a sound file: the containers and their format chunks, the chunk walk, and the samples
// (seeking, conversion, the format check). The writer is in CWaveFileWriter.cpp, the metadata
// chunks in CWaveFileChunks.cpp.

#include "Other/CWaveFile.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

// An RF64 file that keeps its true sizes in "ds64" writes this value, the largest a 32-bit field
// holds, in their place. It is both the mark that `readWAVE` and `readDataHeader` test for and the
// amount taken off again when the true container size arrives.
constexpr long long kPlaceholderSize = 0xFFFFFFFFLL;
constexpr long long kMaxInt64 = std::numeric_limits<long long>::max();

// A GUID from its usual written form's parts.
constexpr CWaveFile::CGUID guid(uint32_t d1, uint16_t d2, uint16_t d3, unsigned char a, unsigned char b, unsigned char c,
                                unsigned char d, unsigned char e, unsigned char f, unsigned char g, unsigned char h) {
  return CWaveFile::CGUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

// The low half comes first in the file. Joining the halves with OR relies on the 32-bit reader
// returning an unsigned quantity in the wider type: a sign-extended low half would overwrite the
// upper 32 bits. The result is written only after both halves have been read.
long readDWord64LE(CInputStream& stream, uint64_t& value) {
  long long low = 0, high = 0;
  if (long err = stream.readDWord32LE(low))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = stream.readDWord32LE(high))
    return QEL_PASS_ERROR(err, getFullName());
  value = uint64_t(low) | uint64_t(high) << 32;
  return 0;
}

// A 64-bit size as a signed count; sizes of 2^63 and above become negative and so are refused by
// the bound check rather than wrapping round in later arithmetic.
long long asSigned(uint64_t value) { return (long long)value; }

} // namespace

// The first field repeats the plain format tag (1 for PCM, 3 for IEEE float, as in
// `WAVEFormatTagPCM` and `WAVEFormatTagIEEE`), and the remaining fields are the same in both
// sub-format GUIDs.
CWaveFile::CGUID const CWaveFile::KSDATAFORMAT_SUBTYPE_PCM =
    guid(0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
CWaveFile::CGUID const CWaveFile::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT =
    guid(0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_RIFF =
    guid(0x66666972, 0x912E, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_LIST =
    guid(0x7473696C, 0x912F, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_WAVE =
    guid(0x65766177, 0xACF3, 0x11D3, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_FMT =
    guid(0x20746D66, 0xACF3, 0x11D3, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_DATA =
    guid(0x61746164, 0xACF3, 0x11D3, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
CWaveFile::CGUID const CWaveFile::W64CHUNKID_BEXT =
    guid(0x74786562, 0xACF3, 0x11D3, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);

bool CWaveFile::CGUID::operator==(CGUID const& other) const {
  return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
         std::memcmp(data4, other.data4, sizeof(data4)) == 0;
}

// ---------------------------------------------------------------------------------------------
// What a load may change

struct CWaveFile::CLoadState {
  bool isFloat;
  double sampleRate;
  int32_t blockAlign, channelCount, physicalBits, realBits;
  uint64_t channelMask;
  int64_t frameCount, dataOffset, dataSize, streamPos, framePos;
  bool formatValid, hasData, isRF64, isWave64;
  int32_t bufferFrames, bufferPos;
  CString infoINAM, infoICOP, infoICMT;
  CMap<CString, CString> infoItems;
  CStructArray<CCuePoint, 32> cuePoints;
  std::unique_ptr<CSamplerInfo> sampler;

  // The sampler record is held by a unique pointer, so it is cloned, not shared: a load that
  // alters the record must not alter the saved one. Any member that a load starts to change has to
  // be added to the fields, to this list and to `restore`.
  explicit CLoadState(CWaveFile const& f)
      : isFloat(f.isFloat), sampleRate(f.sampleRate), blockAlign(f.blockAlign), channelCount(f.channelCount),
        physicalBits(f.physicalBits), realBits(f.realBits), channelMask(f.channelMask), frameCount(f.frameCount),
        dataOffset(f.dataOffset), dataSize(f.dataSize), streamPos(f.streamPos), framePos(f.framePos),
        formatValid(f.formatValid), hasData(f.hasData), isRF64(f.isRF64), isWave64(f.isWave64),
        bufferFrames(f.bufferFrames), bufferPos(f.bufferPos), infoINAM(f.infoINAM), infoICOP(f.infoICOP),
        infoICMT(f.infoICMT), infoItems(f.infoItems), cuePoints(f.cuePoints),
        sampler(f.sampler ? std::make_unique<CSamplerInfo>(*f.sampler) : nullptr) {}

  // Good for one use, because the sampler record is moved back and not copied. The stream pointer
  // and the readable flag are not part of the snapshot; the failure path of `loadStream` resets
  // them itself.
  void restore(CWaveFile& f) {
    f.isFloat = isFloat;
    f.sampleRate = sampleRate;
    f.blockAlign = blockAlign;
    f.channelCount = channelCount;
    f.physicalBits = physicalBits;
    f.realBits = realBits;
    f.channelMask = channelMask;
    f.frameCount = frameCount;
    f.dataOffset = dataOffset;
    f.dataSize = dataSize;
    f.streamPos = streamPos;
    f.framePos = framePos;
    f.formatValid = formatValid;
    f.hasData = hasData;
    f.isRF64 = isRF64;
    f.isWave64 = isWave64;
    f.bufferFrames = bufferFrames;
    f.bufferPos = bufferPos;
    f.infoINAM = infoINAM;
    f.infoICOP = infoICOP;
    f.infoICMT = infoICMT;
    f.infoItems = infoItems;
    f.cuePoints = cuePoints;
    f.sampler = std::move(sampler);
  }
};

// ---------------------------------------------------------------------------------------------
// Loading and the chunk walk

long CWaveFile::loadFile(CString const& path) {
  // Reading is switched off before the open is tried: `loadStream` is not reached when the open
  // fails, and the object must not go on reading through a file reader that has just been reused.
  m_readable = false;
  inStream = nullptr;
  if (long err = fileReader.open(path, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = loadStream(&fileReader)) {
    // The result of closing is dropped on purpose, so that the caller receives the error that made
    // the load fail.
    fileReader.close();
    return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CWaveFile::loadFile(CPosInputStream* stream) {
  m_readable = false;
  inStream = nullptr;
  if (long err = loadStream(stream))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::loadStream(CPosInputStream* stream) {
  // The snapshot has to be taken before the first member is touched. Every error exit below goes
  // through `fail`, which puts the members back and leaves the object unable to read; a plain
  // return would leave a half-loaded mix of two files.
  CLoadState before(*this);
  auto fail = [&](long err) {
    before.restore(*this);
    inStream = nullptr;
    m_readable = false;
    return QEL_PASS_ERROR(err, getFullName());
  };

  inStream = stream;
  // Both flags are cleared so that only chunks of the new file can set them. Left over from an
  // earlier load, they would let a file without a format or data chunk pass the check after the
  // walk.
  formatValid = false;
  hasData = false;
  m_hadDs64 = false;
  m_seekPending = false;

  long long fileTag = 0;
  if (long err = inStream->readDWord32LE(fileTag))
    return fail(err);
  if (fileTag == kTagRIFF || fileTag == kTagRF64) {
    long long left = 0;
    if (long err = inStream->readDWord32LE(left))
      return fail(err);
    // The position is counted along with the reads and not asked from the stream, which is why
    // loading must start at position 0. Here the tag and the 32-bit size have been read.
    streamPos = 8;
    isRF64 = fileTag == kTagRF64;
    isWave64 = false;
    if (long err = readWAVE(left))
      return fail(err);
  } else if (fileTag == kTagRiffW64) {
    CGUID id;
    // The four bytes already read are the start of a 16-byte GUID, so the stream goes back to read
    // it whole. If the GUID then differs, nothing is walked and the load ends at the check for
    // format and data below.
    if (long err = inStream->setPosition(0))
      return fail(err);
    if (long err = readGUID(id))
      return fail(err);
    if (id == W64CHUNKID_RIFF) {
      uint64_t size = 0;
      if (long err = readDWord64LE(*inStream, size))
        return fail(err);
      // A size of 2^63 and above stays negative, so the walk refuses it at its first check.
      long long left = asSigned(size) < 0 ? asSigned(size) : asSigned(size) - 24;
      // The GUID takes 16 bytes and the size 8. A Wave64 size counts its own header, hence the 24
      // taken off above, while a RIFF size counts only what follows it and is used unchanged.
      streamPos = 24;
      isRF64 = false;
      isWave64 = true;
      if (long err = readWAVE(left))
        return fail(err);
    }
  } else {
    return fail(QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_openFile_UnrecognizedFileType Unrecognized file type '%1'.",
                          dec(fileTag)));
  }

  // A valid format also guarantees that `blockAlign` is not 0, since a container width of at least
  // 8 bits was derived from it; the division below depends on that.
  if (!formatValid || !hasData)
    return fail(QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_openFile_InvalidFile File lacks recognized PCM sound data."));
  // A "ds64" chunk after "data" can name a size that no position could reach.
  if (dataSize > kMaxInt64 - dataOffset) {
    // The size is known to exceed the room, so this call always fails; it is used for its error
    // record. Once past this test, `dataOffset` plus any frame's byte offset fits in 64 bits.
    long long room = kMaxInt64 - dataOffset;
    if (long err = checkDataLeft(room, dataSize))
      return fail(err);
  }
  // An incomplete frame at the end is dropped: 10 data bytes with a block size of 4 give 2 frames,
  // and the last 2 bytes are never delivered.
  frameCount = dataSize / blockAlign;
  // `setSamplePos` would refuse here, because the object becomes readable only after this last
  // step that can fail.
  if (long err = positionAt(0))
    return fail(err);
  m_readable = true;
  return 0;
}

// `left` is the number of container bytes not yet assigned to a chunk. Metadata is handed on as it
// is met, whereas sample data is only located, so the walk never reads the samples themselves.
long CWaveFile::readWAVE(long long& left) {
  // Must be evaluated before the form type is taken from `left`. An RF64 file that states a real
  // 32-bit size is walked by that size, and its "ds64" chunk is skipped like an unknown one.
  bool const placeholder = isRF64 && left == kPlaceholderSize;
  m_hadDs64 = false;

  if (!isWave64) {
    if (long err = checkDataLeft(left, 4))
      return QEL_PASS_ERROR(err, getFullName());
    long long form = 0;
    if (long err = inStream->readDWord32LE(form))
      return QEL_PASS_ERROR(err, getFullName());
    if (form != kTagWAVE)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE header ('%1').", dec(form));
    streamPos += 4;
  } else {
    if (long err = checkDataLeft(left, 16))
      return QEL_PASS_ERROR(err, getFullName());
    CGUID form;
    if (long err = readGUID(form))
      return QEL_PASS_ERROR(err, getFullName());
    if (form != W64CHUNKID_WAVE)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE64 header.");
    streamPos += 16;
  }

  // Every pass takes at least one chunk header from left and from the stream, and the stream only
  // moves forward, so the walk ends at the declared size or at the stream's end.
  while (left > 0) {
    long long id = 0, size = 0, nextPos = 0;
    // On return the header, the body and the padding have all been taken from `left`, although the
    // body is still unread. Each handler therefore gets `size` as its own limit and must not touch
    // `left`.
    if (long err = readDataHeader(left, id, size, nextPos, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (id == kTagFmt) {
      if (long err = readWAVEFormat(size))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (id == kTagData) {
      // `streamPos` already stands behind the chunk header, at the first sample byte. If there are
      // several "data" chunks, the last one walked is the one whose samples are read.
      dataOffset = streamPos;
      dataSize = size;
      hasData = true;
    } else if (id == kTagDs64 && placeholder) {
      long long riffSize = 0;
      if (long err = readWAVEDS64(size, riffSize))
        return QEL_PASS_ERROR(err, getFullName());
      m_hadDs64 = true;
      // The bytes left now follow the true RIFF size. A further "ds64" could push left past what
      // a 64-bit count holds: that is refused like any size beyond the container.
      long long growth = riffSize - kPlaceholderSize;
      if (growth > 0 && left > kMaxInt64 - growth)
        return QEL_PASS_ERROR(checkDataLeft(left, -growth), getFullName());
      // With a true size of 5,000,000,000 and a 28-byte "ds64" body, 40 bytes are gone, so `left`
      // is 4,294,967,255; the growth of 705,032,705 makes it 4,999,999,960. A smaller true size
      // gives a negative growth, and if `left` drops to 0 or below, the walk ends.
      left += growth;
    } else if (id == kTagCue) {
      if (long err = readWAVECuePoints(size))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (id == kTagLIST) {
      if (long err = readWAVELIST(size))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (id == kTagSmpl) {
      if (long err = readWAVEsmpl(size))
        return QEL_PASS_ERROR(err, getFullName());
    }
    // After the last chunk nothing more is read here: a "data" chunk that runs past the end of
    // a stream cut short still loads, and fails where its frames are missing.
    if (left > 0) {
      // Seeking to an absolute position means a handler need not consume its whole chunk. An
      // 18-byte plain format chunk, for instance, is read only up to its 16th byte.
      if (long err = inStream->setPosition(nextPos))
        return QEL_PASS_ERROR(err, getFullName());
    }
    streamPos = nextPos;
  }

  // Without the "ds64" chunk the placeholder never received a real size. Clearing the flag makes
  // `loadStream` reject the file even though its format chunk was good.
  if (placeholder && !m_hadDs64)
    formatValid = false;
  return 0;
}

// For callers outside the top-level walk: a "data" size of 0xFFFFFFFF is taken literally here and
// has to fit in `left`.
long CWaveFile::readDataHeader(long long& left, long long& id, long long& size, long long& nextPos) {
  return readDataHeader(left, id, size, nextPos, false);
}

long CWaveFile::readDataHeader(long long& left, long long& id, long long& size, long long& nextPos, bool topLevel) {
  if (!isWave64) {
    if (long err = checkDataLeft(left, 8))
      return QEL_PASS_ERROR(err, getFullName());
    long long chunkId = 0, chunkSize = 0;
    if (long err = inStream->readDWord32LE(chunkId))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readDWord32LE(chunkSize))
      return QEL_PASS_ERROR(err, getFullName());
    streamPos += 8;
    // The replacement comes before the bound check, so the 64-bit size is held against the
    // container just like an ordinary one.
    if (topLevel && m_hadDs64 && chunkId == kTagData && chunkSize == kPlaceholderSize)
      chunkSize = m_ds64DataSize;
    if (long err = checkDataLeft(left, chunkSize))
      return QEL_PASS_ERROR(err, getFullName());
    long long next = streamPos + chunkSize;
    // RIFF chunks start at even offsets. A body of 5 bytes at position 20 puts the next chunk at
    // 26, while the reported size stays 5 so that handlers do not take the pad byte for content.
    if (chunkSize & 1) {
      if (long err = checkDataLeft(left, 1))
        return QEL_PASS_ERROR(err, getFullName());
      next += 1;
    }
    id = chunkId;
    size = chunkSize;
    nextPos = next;
    return 0;
  }

  if (long err = checkDataLeft(left, 24))
    return QEL_PASS_ERROR(err, getFullName());
  CGUID chunkGuid;
  uint64_t declared = 0;
  if (long err = readGUID(chunkGuid))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = readDWord64LE(*inStream, declared))
    return QEL_PASS_ERROR(err, getFullName());
  streamPos += 24;
  // Below 24 the body size is negative, and from 2^63 on it does not fit a signed count: both
  // are refused by the bound check instead of moving the walk backwards.
  long long body = asSigned(declared - 24);
  // Past this check the body size is known not to be negative, which the remainder below relies
  // on.
  if (long err = checkDataLeft(left, body))
    return QEL_PASS_ERROR(err, getFullName());
  long long next = streamPos + body;
  if (body % 8 != 0) {
    // Chunks are aligned to 8 bytes: a body of 20 needs 4 more, one of 24 needs none.
    long long padding = 8 - body % 8;
    // Writers leave the last chunk's padding out of the container's size: there the padding
    // precedes no chunk and ends the walk.
    if (padding > left)
      padding = left;
    if (long err = checkDataLeft(left, padding))
      return QEL_PASS_ERROR(err, getFullName());
    next += padding;
  }
  // The two known GUIDs are mapped to the RIFF ids so that one walk serves both kinds of
  // container. Everything else becomes 0, which matches no handler and is skipped, so Wave64
  // metadata is not read.
  id = chunkGuid == W64CHUNKID_FMT ? kTagFmt : chunkGuid == W64CHUNKID_DATA ? kTagData : 0;
  size = body;
  nextPos = next;
  return 0;
}

// Members are filled in while reading, before the format as a whole has been checked. During a
// load that is harmless because a failure restores the snapshot; a caller using this method
// directly finds them changed.
long CWaveFile::readWAVEFormat(long long size) {
  long long left = size;
  // The part common to all format tags: tag and channel count at 2 bytes each, sample rate and
  // byte rate at 4 each, block size at 2.
  if (long err = checkDataLeft(left, 14))
    return QEL_PASS_ERROR(err, getFullName());
  int formatTag = 0, channels = 0, align = 0, bits = 0;
  long long rate = 0, bytesPerSecond = 0;
  if (long err = inStream->readWord16LE(formatTag))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readWord16LE(channels))
    return QEL_PASS_ERROR(err, getFullName());
  // The lower bound protects the division by the channel count below. The upper one matches the
  // pointer array of 256 entries in the buffer form of `readData`; the two have to change
  // together.
  if (channels < 1 || channels > 256)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEFormat_ChannelCountError Unsupported channel count '%1'.",
                     dec(channels));
  channelCount = channels;
  if (long err = inStream->readDWord32LE(rate))
    return QEL_PASS_ERROR(err, getFullName());
  sampleRate = double(rate);
  if (long err = inStream->readDWord32LE(bytesPerSecond))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readWord16LE(align))
    return QEL_PASS_ERROR(err, getFullName());
  blockAlign = align;
  // The container width follows from the block size, not from the bit field: 6 bytes for 2
  // channels give 24 bits. The division rounds down, so the channels' samples together never
  // exceed `blockAlign`, and `convertFrames` stays inside each frame.
  physicalBits = blockAlign * 8 / channelCount;

  if (formatTag == WAVEFormatTagPCM || formatTag == WAVEFormatTagIEEE) {
    if (long err = checkDataLeft(left, 2))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readWord16LE(bits))
      return QEL_PASS_ERROR(err, getFullName());
    isFloat = formatTag == WAVEFormatTagIEEE;
    // The plain forms carry no mask, so one left from an earlier file has to go.
    channelMask = 0;
    realBits = bits;
  } else if (formatTag == WAVEFormatTagEXTENSIBLE) {
    if (long err = checkDataLeft(left, 2))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readWord16LE(bits))
      return QEL_PASS_ERROR(err, getFullName());
    if (bits == 0)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEFormat_WaveExtError Unsupported extensible WAVE format.");
    int extensionSize = 0;
    if (long err = checkDataLeft(left, 2))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readWord16LE(extensionSize))
      return QEL_PASS_ERROR(err, getFullName());
    // The fields read below need 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for
    // the sub-format GUID. A longer extension is accepted and its rest left unread.
    if (extensionSize < 22)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CWaveFile_readWAVEFormat_WaveExtErrorSize Unsupported extensible WAVE format (block size '%1').",
                       dec(extensionSize));
    if (long err = checkDataLeft(left, 22))
      return QEL_PASS_ERROR(err, getFullName());
    int validBits = 0;
    long long mask = 0;
    CGUID subFormat;
    if (long err = inStream->readWord16LE(validBits))
      return QEL_PASS_ERROR(err, getFullName());
    // May be smaller than the container, such as 20 valid bits in 24. The earlier bit field is
    // only tested for 0 and otherwise not used.
    realBits = validBits;
    if (long err = inStream->readDWord32LE(mask))
      return QEL_PASS_ERROR(err, getFullName());
    channelMask = uint64_t(mask);
    if (long err = readGUID(subFormat))
      return QEL_PASS_ERROR(err, getFullName());
    if (subFormat == KSDATAFORMAT_SUBTYPE_PCM)
      isFloat = false;
    else if (subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
      isFloat = true;
    else
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEFormat_WaveExtFmtError Unsupported extensible WAVE format.");
  } else {
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEFormat_TagError Unsupported format tag '%1'.", dec(formatTag));
  }

  if (long err = checkFormat())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Only the first two 64-bit fields are used; the walk's seek passes over whatever follows them in
// the chunk.
long CWaveFile::readWAVEDS64(long long size, long long& riffSize) {
  long long left = size;
  if (long err = checkDataLeft(left, 16))
    return QEL_PASS_ERROR(err, getFullName());
  uint64_t riff = 0, data = 0;
  if (long err = readDWord64LE(*inStream, riff))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = readDWord64LE(*inStream, data))
    return QEL_PASS_ERROR(err, getFullName());
  // Sizes with the top bit set would count backwards: refused as negative requirements.
  if (asSigned(riff) < 0)
    return QEL_PASS_ERROR(checkDataLeft(left, asSigned(riff)), getFullName());
  if (asSigned(data) < 0)
    return QEL_PASS_ERROR(checkDataLeft(left, asSigned(data)), getFullName());
  // Takes effect as it stands when "ds64" comes after "data". In the usual order the "data" chunk
  // sets `dataSize` anew, and the copy in `m_ds64DataSize` replaces its placeholder.
  dataSize = asSigned(data);
  m_ds64DataSize = dataSize;
  riffSize = asSigned(riff);
  return 0;
}

// The first three fields are stored as little-endian numbers, the last eight bytes in plain order,
// so the structure cannot simply be filled by one read on every machine.
long CWaveFile::readGUID(CGUID& guid) {
  long long d1 = 0;
  int d2 = 0, d3 = 0;
  if (long err = inStream->readDWord32LE(d1))
    return QEL_PASS_ERROR(err, getFullName());
  guid.data1 = uint32_t(d1);
  if (long err = inStream->readWord16LE(d2))
    return QEL_PASS_ERROR(err, getFullName());
  guid.data2 = uint16_t(d2);
  if (long err = inStream->readWord16LE(d3))
    return QEL_PASS_ERROR(err, getFullName());
  guid.data3 = uint16_t(d3);
  if (long err = inStream->read(guid.data4, 8))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Comparing before subtracting avoids overflow for huge requirements. A negative `left` fails even
// for 0 bytes, which is how a container size too small for its own header is refused. On failure
// `left` keeps its value for the message.
long CWaveFile::checkDataLeft(long long& left, long long required) const {
  if (required < 0 || left < required)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_checkDataLeft_DataError Data composition error (left %1, required %2).",
                     dec(left), dec(required));
  left -= required;
  return 0;
}

// Integer samples may use fewer valid bits than their container, so 12 in 16 passes and 24 in 16
// does not. Floats must fill it exactly. `convertFrames` relies on these widths being the only
// ones.
long CWaveFile::checkFormatOf(bool floatSamples, int container, int valid) {
  if (!floatSamples) {
    if (container != 8 && container != 16 && container != 24 && container != 32)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_checkFormat_BitDepthError Unsupported physical bit depth '%1'.",
                       dec(container));
    if (valid < 1 || valid > 32)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_checkFormat_RealBitDepthError Unsupported real bit depth '%1'.",
                       dec(valid));
    if (valid > container)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CWaveFile_checkFormat_RealBitDepthError Real bit depth '%1' cannot be higher than physical bit depth '%2'.",
                       dec(valid), dec(container));
  } else {
    if (valid != 32 && valid != 64)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CWaveFile_checkFormat_BitDepthIEEEError Unsupported IEEE floating point bit depth '%1'.",
                       dec(valid));
    if (valid != container)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CWaveFile_checkFormat_BitDepthMismatch Real bit depth '%1' is not equal to physical bit depth '%2'.",
                       dec(valid), dec(container));
  }
  return 0;
}

long CWaveFile::checkFormat() {
  if (long err = checkFormatOf(isFloat, physicalBits, realBits))
    return QEL_PASS_ERROR(err, getFullName());
  // The flag is only ever set here, not cleared on failure; `loadStream` clears it before the
  // walk.
  formatValid = true;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading the samples

long CWaveFile::notReadable() const {
  return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readData_NotLoaded No sound file is loaded for reading.");
}

long CWaveFile::setSamplePos(long long pos) {
  if (!m_readable)
    return notReadable();
  if (long err = positionAt(pos))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::positionAt(long long pos) {
  // The position equal to `frameCount` is allowed: it stands at the end, and the next read reports
  // -1.
  if (pos > frameCount || pos < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_setSamplePos_BeyondEndError Changing read position (%1) beyond available sample data (%2) is not allowed.",
                     dec(pos), dec(frameCount));
  bufferFrames = 0;
  bufferPos = 0;
  framePos = pos;
  // Raised before the seek and lowered only after it succeeds. If the seek fails, `framePos`
  // already names the wanted frame and the next refill tries to move there again.
  m_seekPending = true;
  if (long err = inStream->setPosition(dataOffset + blockAlign * pos))
    return QEL_PASS_ERROR(err, getFullName());
  m_seekPending = false;
  return 0;
}

long CWaveFile::fillBuffer(int n) {
  // `framePos` is the first frame behind the buffer, not the next one to deliver; that one is
  // `framePos` less the frames still buffered. Unless a seek is pending, the stream stands exactly
  // at this position.
  long long const start = dataOffset + blockAlign * framePos;
  if (m_seekPending) {
    if (long err = inStream->setPosition(start))
      return QEL_PASS_ERROR(err, getFullName());
    m_seekPending = false;
  }
  // Calculated in 64 bits. Block sizes come from a 16-bit field, so a full block is at most 8192 *
  // 65535 = 536,862,720 bytes, and the later conversions to int lose nothing.
  long long const needed = (long long)n * blockAlign;
  if (needed > frameBuffer.capacity()) {
    // The storage grows only to bytes that the stream really holds: a declared data size beyond
    // the stream's end fails here, at the block that crosses it, without a large allocation.
    long long streamSize = 0;
    // A stream that cannot tell its size is not refused: the check is passed over and the read
    // itself has to report missing bytes.
    if (inStream->getSize(streamSize) == 0) {
      if (streamSize - start < needed) {
        m_seekPending = true;
        return QEL_ERROR(0, getFullName(),
                         "@qelstr_CWaveFile_readData_DataCut Sample data ends early (frame %1 needs %2 bytes at position %3, the stream holds %4).",
                         dec(framePos), dec(needed), dec(start), dec(streamSize));
      }
    }
    frameBuffer.increaseCapacity(int(needed));
  }
  if (long err = inStream->read(frameBuffer.data(), int(needed))) {
    // The stream may have moved part of the way: the next refill starts from the block again.
    m_seekPending = true;
    return QEL_PASS_ERROR(err, getFullName());
  }
  bufferPos = 0;
  bufferFrames = n;
  // Advanced only after a complete read, so a failed refill loses no frames and can be repeated.
  framePos += n;
  return 0;
}

// `from` counts frames in the buffer, `to` is the offset in the output arrays, which need room for
// `to + count` values. Scaling goes by the container, so `realBits` plays no part.
void CWaveFile::convertFrames(int from, int count, double* const* channels, int to) const {
  int const bytesPerSample = physicalBits / 8;
  for (int c = 0; c < channelCount; ++c) {
    // Start of channel c within the first frame; adding `blockAlign` then reaches the same channel
    // in the next one. In 16-bit stereo with `from` 2, channel 1 starts at byte 2 * 4 + 2 = 10.
    unsigned char const* p = frameBuffer.data() + (long long)from * blockAlign + c * bytesPerSample;
    double* out = channels[c] + to;
    if (isFloat) {
      if (physicalBits == 32) {
        for (int i = 0; i < count; ++i, p += blockAlign) {
          // The value is put together from little-endian bytes first and its bit pattern copied
          // afterwards, so neither the host's byte order nor the alignment of p matters.
          uint32_t bits = getLE32(p);
          float v;
          std::memcpy(&v, &bits, 4);
          out[i] = double(v);
        }
      } else {
        for (int i = 0; i < count; ++i, p += blockAlign) {
          uint64_t bits = getLE64(p);
          std::memcpy(&out[i], &bits, 8);
        }
      }
      continue;
    }
    switch (physicalBits) {
    case 8:
      // 8-bit samples are unsigned with their zero at 128: 0 becomes -1, 128 becomes 0 and 255
      // becomes 0.9921875.
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = (double(p[0]) - 128.0) * (1.0 / 128.0);
      break;
    case 16:
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = double(int16_t(getLE16(p))) * (1.0 / 32768.0);
      break;
    case 24:
      // The low 8 bits of the shifted value are zero, so dividing by 256 is exact and does not
      // round towards zero. The bytes FF FF FF give -256 and then -1.
      for (int i = 0; i < count; ++i, p += blockAlign) {
        // The third byte carries the sign: shift the three bytes to the top and back.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) / 256;
        out[i] = double(v) * (1.0 / 8388608.0);
      }
      break;
    // Only 32 bits can arrive here, since `checkFormatOf` admits no other width.
    default:
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = double(int32_t(getLE32(p))) * (1.0 / 2147483648.0);
      break;
    }
  }
}

// `done` is written only on the successful returns; after an error it still holds what the caller
// had put there.
long CWaveFile::readData(double* const* channels, int frames, int& done) {
  if (!m_readable)
    return notReadable();
  int remaining = frames > 0 ? frames : 0;
  int delivered = 0;
  for (;;) {
    // The buffer is refilled before the request is tested, so the stream is read one block ahead.
    if (bufferPos == bufferFrames) {
      long long left = frameCount - framePos;
      int n = left < kBufferFrames ? int(left) : kBufferFrames;
      bufferPos = 0;
      bufferFrames = 0;
      if (n == 0) {
        // A short count comes first and -1 only on the following call. At the end of the data,
        // even a request for 0 frames gives -1.
        done = delivered > 0 ? delivered : -1;
        return 0;
      }
      if (long err = fillBuffer(n))
        return QEL_PASS_ERROR(err, getFullName());
    }
    if (remaining == 0) {
      done = delivered;
      return 0;
    }
    int m = bufferFrames - bufferPos;
    if (remaining < m)
      m = remaining;
    convertFrames(bufferPos, m, channels, delivered);
    bufferPos += m;
    delivered += m;
    remaining -= m;
  }
}

long CWaveFile::readData(CStructArray<CBuffer<double, 48, CQelMemAllocator>, 32>& channels, int& done) {
  if (!m_readable)
    return notReadable();
  if (channels.getCount() < channelCount)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readData_BufferCount %1 channel buffers given for %2 channels.",
                     dec(channels.getCount()), dec(channelCount));
  double* pointers[256];
  // The count check above comes first because it guarantees a first buffer: a loaded file has at
  // least one channel.
  int const frames = channels[0].capacity();
  for (int c = 0; c < channelCount; ++c) {
    // All lengths are compared before any sample is converted, as `convertFrames` writes through
    // bare pointers and cannot see where an array ends.
    if (channels[c].capacity() < frames)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CWaveFile_readData_BufferLength Channel buffer %1 holds %2 frames, fewer than the %3 of the first.",
                       dec(c), dec(channels[c].capacity()), dec(frames));
    pointers[c] = channels[c].data();
  }
  if (long err = readData(pointers, frames, done))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::skipData(int frames, int& done) {
  if (!m_readable)
    return notReadable();
  int const wanted = frames > 0 ? frames : 0;
  int skipped = 0;
  // Frames already buffered are used up first, since the stream stands behind them. With 192 left
  // in the buffer, skipping 500 takes those 192 and then seeks over 308.
  while (bufferPos < bufferFrames) {
    if (skipped == wanted) {
      done = skipped;
      return 0;
    }
    int m = bufferFrames - bufferPos;
    if (wanted - skipped < m)
      m = wanted - skipped;
    bufferPos += m;
    skipped += m;
  }
  // Nothing is read while skipping, so sample data missing from the stream goes unnoticed until a
  // later read.
  if (framePos == frameCount) {
    done = skipped > 0 ? skipped : -1;
    return 0;
  }
  long long n = frameCount - framePos;
  if (wanted - skipped < n)
    n = wanted - skipped;
  // Positions are absolute: moving there also ends any seek that a failed read left pending.
  if (long err = inStream->setPosition(dataOffset + blockAlign * (framePos + n))) {
    m_seekPending = true;
    return QEL_PASS_ERROR(err, getFullName());
  }
  m_seekPending = false;
  // Moved only after the seek has succeeded. On failure the buffered frames stay skipped, but
  // `framePos` still names the frame where the next refill has to start.
  framePos += n;
  done = skipped + int(n);
  return 0;
}

long CWaveFile::closeInFile() {
  m_readable = false;
  // The address tells the object's own file from a caller's stream, which is not closed here.
  // After a failed load the pointer is null and there is nothing to close.
  if (inStream == static_cast<CPosInputStream*>(&fileReader)) {
    if (long err = fileReader.close())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

} // namespace qel
