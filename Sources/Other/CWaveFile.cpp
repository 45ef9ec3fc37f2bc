#include "Other/CWaveFile.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

constexpr long long tag(char a, char b, char c, char d) { return (long long)uint32_t(makeTag(a, b, c, d)); }

constexpr long long kTagRIFF = tag('R', 'I', 'F', 'F');
constexpr long long kTagRF64 = tag('R', 'F', '6', '4');
constexpr long long kTagRiffW64 = tag('r', 'i', 'f', 'f');
constexpr long long kTagWAVE = tag('W', 'A', 'V', 'E');
constexpr long long kTagFmt = tag('f', 'm', 't', ' ');
constexpr long long kTagData = tag('d', 'a', 't', 'a');
constexpr long long kTagDs64 = tag('d', 's', '6', '4');
constexpr long long kTagCue = tag('c', 'u', 'e', ' ');
constexpr long long kTagLIST = tag('L', 'I', 'S', 'T');
constexpr long long kTagSmpl = tag('s', 'm', 'p', 'l');
constexpr long long kTagAdtl = tag('a', 'd', 't', 'l');
constexpr long long kTagINFO = tag('I', 'N', 'F', 'O');
constexpr long long kTagLabl = tag('l', 'a', 'b', 'l');
constexpr long long kTagLtxt = tag('l', 't', 'x', 't');
constexpr long long kTagRgn = tag('r', 'g', 'n', ' ');

constexpr long long kPlaceholderSize = 0xFFFFFFFFLL;
constexpr long long kMaxInt64 = std::numeric_limits<long long>::max();

// A GUID from its usual written form's parts.
constexpr CWaveFile::CGUID guid(uint32_t d1, uint16_t d2, uint16_t d3, unsigned char a, unsigned char b, unsigned char c,
                                unsigned char d, unsigned char e, unsigned char f, unsigned char g, unsigned char h) {
  return CWaveFile::CGUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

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

  explicit CLoadState(CWaveFile const& f)
      : isFloat(f.isFloat), sampleRate(f.sampleRate), blockAlign(f.blockAlign), channelCount(f.channelCount),
        physicalBits(f.physicalBits), realBits(f.realBits), channelMask(f.channelMask), frameCount(f.frameCount),
        dataOffset(f.dataOffset), dataSize(f.dataSize), streamPos(f.streamPos), framePos(f.framePos),
        formatValid(f.formatValid), hasData(f.hasData), isRF64(f.isRF64), isWave64(f.isWave64),
        bufferFrames(f.bufferFrames), bufferPos(f.bufferPos), infoINAM(f.infoINAM), infoICOP(f.infoICOP),
        infoICMT(f.infoICMT), infoItems(f.infoItems), cuePoints(f.cuePoints),
        sampler(f.sampler ? std::make_unique<CSamplerInfo>(*f.sampler) : nullptr) {}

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
  m_readable = false;
  inStream = nullptr;
  if (long err = fileReader.open(path, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = loadStream(&fileReader)) {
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
  CLoadState before(*this);
  auto fail = [&](long err) {
    before.restore(*this);
    inStream = nullptr;
    m_readable = false;
    return QEL_PASS_ERROR(err, getFullName());
  };

  inStream = stream;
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
    streamPos = 8;
    isRF64 = fileTag == kTagRF64;
    isWave64 = false;
    if (long err = readWAVE(left))
      return fail(err);
  } else if (fileTag == kTagRiffW64) {
    CGUID id;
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

  if (!formatValid || !hasData)
    return fail(QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_openFile_InvalidFile File lacks recognized PCM sound data."));
  // A "ds64" chunk after "data" can name a size that no position could reach.
  if (dataSize > kMaxInt64 - dataOffset) {
    long long room = kMaxInt64 - dataOffset;
    if (long err = checkDataLeft(room, dataSize))
      return fail(err);
  }
  frameCount = dataSize / blockAlign;
  if (long err = positionAt(0))
    return fail(err);
  m_readable = true;
  return 0;
}

long CWaveFile::readWAVE(long long& left) {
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
    if (long err = readDataHeader(left, id, size, nextPos, true))
      return QEL_PASS_ERROR(err, getFullName());
    if (id == kTagFmt) {
      if (long err = readWAVEFormat(size))
        return QEL_PASS_ERROR(err, getFullName());
    } else if (id == kTagData) {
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
      if (long err = inStream->setPosition(nextPos))
        return QEL_PASS_ERROR(err, getFullName());
    }
    streamPos = nextPos;
  }

  if (placeholder && !m_hadDs64)
    formatValid = false;
  return 0;
}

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
    if (topLevel && m_hadDs64 && chunkId == kTagData && chunkSize == kPlaceholderSize)
      chunkSize = m_ds64DataSize;
    if (long err = checkDataLeft(left, chunkSize))
      return QEL_PASS_ERROR(err, getFullName());
    long long next = streamPos + chunkSize;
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
  if (long err = checkDataLeft(left, body))
    return QEL_PASS_ERROR(err, getFullName());
  long long next = streamPos + body;
  if (body % 8 != 0) {
    long long padding = 8 - body % 8;
    // Writers leave the last chunk's padding out of the container's size: there the padding
    // precedes no chunk and ends the walk.
    if (padding > left)
      padding = left;
    if (long err = checkDataLeft(left, padding))
      return QEL_PASS_ERROR(err, getFullName());
    next += padding;
  }
  id = chunkGuid == W64CHUNKID_FMT ? kTagFmt : chunkGuid == W64CHUNKID_DATA ? kTagData : 0;
  size = body;
  nextPos = next;
  return 0;
}

long CWaveFile::readWAVEFormat(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 14))
    return QEL_PASS_ERROR(err, getFullName());
  int formatTag = 0, channels = 0, align = 0, bits = 0;
  long long rate = 0, bytesPerSecond = 0;
  if (long err = inStream->readWord16LE(formatTag))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readWord16LE(channels))
    return QEL_PASS_ERROR(err, getFullName());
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
  physicalBits = blockAlign * 8 / channelCount;

  if (formatTag == WAVEFormatTagPCM || formatTag == WAVEFormatTagIEEE) {
    if (long err = checkDataLeft(left, 2))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readWord16LE(bits))
      return QEL_PASS_ERROR(err, getFullName());
    isFloat = formatTag == WAVEFormatTagIEEE;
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
  dataSize = asSigned(data);
  m_ds64DataSize = dataSize;
  riffSize = asSigned(riff);
  return 0;
}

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

long CWaveFile::checkDataLeft(long long& left, long long required) const {
  if (required < 0 || left < required)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_checkDataLeft_DataError Data composition error (left %1, required %2).",
                     dec(left), dec(required));
  left -= required;
  return 0;
}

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
  if (pos > frameCount || pos < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_setSamplePos_BeyondEndError Changing read position (%1) beyond available sample data (%2) is not allowed.",
                     dec(pos), dec(frameCount));
  bufferFrames = 0;
  bufferPos = 0;
  framePos = pos;
  m_seekPending = true;
  if (long err = inStream->setPosition(dataOffset + blockAlign * pos))
    return QEL_PASS_ERROR(err, getFullName());
  m_seekPending = false;
  return 0;
}

long CWaveFile::fillBuffer(int n) {
  long long const start = dataOffset + blockAlign * framePos;
  if (m_seekPending) {
    if (long err = inStream->setPosition(start))
      return QEL_PASS_ERROR(err, getFullName());
    m_seekPending = false;
  }
  long long const needed = (long long)n * blockAlign;
  if (needed > frameBuffer.capacity()) {
    // The storage grows only to bytes that the stream really holds: a declared data size beyond
    // the stream's end fails here, at the block that crosses it, without a large allocation.
    long long streamSize = 0;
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
  framePos += n;
  return 0;
}

void CWaveFile::convertFrames(int from, int count, double* const* channels, int to) const {
  int const bytesPerSample = physicalBits / 8;
  for (int c = 0; c < channelCount; ++c) {
    unsigned char const* p = frameBuffer.data() + (long long)from * blockAlign + c * bytesPerSample;
    double* out = channels[c] + to;
    if (isFloat) {
      if (physicalBits == 32) {
        for (int i = 0; i < count; ++i, p += blockAlign) {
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
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = (double(p[0]) - 128.0) * (1.0 / 128.0);
      break;
    case 16:
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = double(int16_t(getLE16(p))) * (1.0 / 32768.0);
      break;
    case 24:
      for (int i = 0; i < count; ++i, p += blockAlign) {
        // The third byte carries the sign: shift the three bytes to the top and back.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) / 256;
        out[i] = double(v) * (1.0 / 8388608.0);
      }
      break;
    default:
      for (int i = 0; i < count; ++i, p += blockAlign)
        out[i] = double(int32_t(getLE32(p))) * (1.0 / 2147483648.0);
      break;
    }
  }
}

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
  int const frames = channels[0].capacity();
  for (int c = 0; c < channelCount; ++c) {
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
  framePos += n;
  done = skipped + int(n);
  return 0;
}

long CWaveFile::closeInFile() {
  m_readable = false;
  if (inStream == static_cast<CPosInputStream*>(&fileReader)) {
    if (long err = fileReader.close())
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Writing the format

long CWaveFile::writeWAVEFormat(bool extensible) {
  if (channelMask != 0)
    extensible = true;
  unsigned char bytes[48] = {};
  uint32_t const rate = uint32_t(roundHalfAway(sampleRate));
  putLE32(bytes, uint32_t(makeTag('f', 'm', 't', ' ')));
  putLE32(bytes + 4, extensible ? 40 : 16);
  putLE16(bytes + 8, uint16_t(extensible ? WAVEFormatTagEXTENSIBLE : isFloat ? WAVEFormatTagIEEE : WAVEFormatTagPCM));
  putLE16(bytes + 10, uint16_t(channelCount));
  putLE32(bytes + 12, rate);
  putLE32(bytes + 16, uint32_t(uint64_t(rate) * uint64_t(uint32_t(blockAlign))));
  putLE16(bytes + 20, uint16_t(blockAlign));
  putLE16(bytes + 22, uint16_t(realBits));
  if (extensible) {
    CGUID const& sub = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    putLE16(bytes + 24, 22);
    putLE16(bytes + 26, uint16_t(realBits));
    putLE32(bytes + 28, uint32_t(channelMask));
    putLE32(bytes + 32, sub.data1);
    putLE16(bytes + 36, sub.data2);
    putLE16(bytes + 38, sub.data3);
    std::memcpy(bytes + 40, sub.data4, 8);
  }
  int const count = extensible ? 48 : 24;
  if (long err = fileWriter.getFile().write(bytes, count))
    return QEL_PASS_ERROR(err, getFullName());
  streamPos += count;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Metadata chunks

long CWaveFile::readWAVECuePoints(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  long long count = 0;
  if (long err = inStream->readDWord32LE(count))
    return QEL_PASS_ERROR(err, getFullName());
  // Each record is taken from the chunk's bytes before it is read: a count larger than the chunk
  // fails at the first record that is not there.
  for (long long i = 0; i < count; ++i) {
    if (long err = checkDataLeft(left, 24))
      return QEL_PASS_ERROR(err, getFullName());
    long long id = 0, position = 0, chunkId = 0;
    if (long err = inStream->readDWord32LE(id))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readDWord32LE(position))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->readDWord32LE(chunkId))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = inStream->skip(12))
      return QEL_PASS_ERROR(err, getFullName());
    if (chunkId == kTagData) {
      CCuePoint& point = cuePoints.add();
      point.id = id;
      point.position = position;
      point.chunkType = kTagData;
      point.length = 0;
      point.label.clear();
    }
  }
  return 0;
}

CWaveFile::CCuePoint* CWaveFile::findCuePoint(long long id) {
  for (int i = 0; i < cuePoints.getCount(); ++i) {
    if (cuePoints[i].id == id)
      return &cuePoints[i];
  }
  return nullptr;
}

long CWaveFile::readText(long long count, CString& text) {
  // The bytes arrive into storage that grows with them, so a declared size beyond the stream's
  // end fails at the end without a large allocation.
  if (count > 0x7FFFFFFFLL)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readText_TooLong Text of %1 bytes is too long.", dec(count));
  CByteBuffer bytes;
  if (long err = inStream->readBlock(bytes, int(count)))
    return QEL_PASS_ERROR(err, getFullName());
  text.assign(reinterpret_cast<char const*>(bytes.data()), int(count));
  text.findZeroAndShrink();
  return 0;
}

long CWaveFile::readWAVEListADTLlabl(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  long long const textBytes = size - 4;
  if (textBytes < 2)
    return 0;
  long long id = 0;
  if (long err = inStream->readDWord32LE(id))
    return QEL_PASS_ERROR(err, getFullName());
  CCuePoint* point = findCuePoint(id);
  if (!point)
    return 0;
  CString label;
  if (long err = readText(textBytes, label))
    return QEL_PASS_ERROR(err, getFullName());
  point->label = label;
  return 0;
}

long CWaveFile::readWAVEListADTLltxt(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 12))
    return QEL_PASS_ERROR(err, getFullName());
  if (size - 12 < 2)
    return 0;
  long long id = 0, length = 0, purpose = 0;
  if (long err = inStream->readDWord32LE(id))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(length))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(purpose))
    return QEL_PASS_ERROR(err, getFullName());
  if (purpose == kTagRgn) {
    if (CCuePoint* point = findCuePoint(id))
      point->length = length;
  }
  return 0;
}

long CWaveFile::readWAVELIST(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 4))
    return QEL_PASS_ERROR(err, getFullName());
  long long listType = 0;
  if (long err = inStream->readDWord32LE(listType))
    return QEL_PASS_ERROR(err, getFullName());
  if (listType != kTagINFO && listType != kTagAdtl)
    return 0;
  streamPos += 4;
  while (left > 0) {
    long long id = 0, subSize = 0, nextPos = 0;
    if (long err = readDataHeader(left, id, subSize, nextPos))
      return QEL_PASS_ERROR(err, getFullName());
    if (listType == kTagAdtl) {
      if (id == kTagLabl) {
        if (long err = readWAVEListADTLlabl(subSize))
          return QEL_PASS_ERROR(err, getFullName());
      } else if (id == kTagLtxt) {
        if (long err = readWAVEListADTLltxt(subSize))
          return QEL_PASS_ERROR(err, getFullName());
      }
    } else {
      char idText[4];
      putLE32(reinterpret_cast<unsigned char*>(idText), uint32_t(id));
      CString key;
      key.assign(idText, 4);
      CString text;
      if (long err = readText(subSize, text))
        return QEL_PASS_ERROR(err, getFullName());
      if (key == "ICOP")
        infoICOP = text;
      else if (key == "ICMT")
        infoICMT = text;
      else if (key == "INAM")
        infoINAM = text;
      else
        infoItems[key] = text;
    }
    if (long err = inStream->setPosition(nextPos))
      return QEL_PASS_ERROR(err, getFullName());
    streamPos = nextPos;
  }
  return 0;
}

long CWaveFile::readWAVEsmpl(long long size) {
  long long left = size;
  if (long err = checkDataLeft(left, 36))
    return QEL_PASS_ERROR(err, getFullName());
  sampler = std::make_unique<CSamplerInfo>();
  CSamplerInfo& s = *sampler;
  long long loops = 0, dataBytes = 0;
  for (int64_t* field : {&s.manufacturer, &s.product, &s.samplePeriod, &s.midiUnityNote, &s.midiPitchFraction,
                         &s.smpteFormat, &s.smpteOffset}) {
    long long v = 0;
    if (long err = inStream->readDWord32LE(v))
      return QEL_PASS_ERROR(err, getFullName());
    *field = v;
  }
  if (long err = inStream->readDWord32LE(loops))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = inStream->readDWord32LE(dataBytes))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = checkDataLeft(left, 24 * loops))
    return QEL_PASS_ERROR(err, getFullName());
  // Loops are made one at a time as their bytes arrive, never by the declared count alone.
  for (long long i = 0; i < loops; ++i) {
    CSampleLoop& loop = s.loops.add();
    for (int64_t* field : {&loop.cueId, &loop.type, &loop.start, &loop.end, &loop.fraction, &loop.playCount}) {
      long long v = 0;
      if (long err = inStream->readDWord32LE(v))
        return QEL_PASS_ERROR(err, getFullName());
      *field = v;
    }
  }
  if (dataBytes > 0) {
    if (long err = checkDataLeft(left, dataBytes))
      return QEL_PASS_ERROR(err, getFullName());
    if (dataBytes > 0x7FFFFFFFLL)
      return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_readWAVEsmpl_DataTooLong Sampler data of %1 bytes is too long.",
                       dec(dataBytes));
    if (long err = inStream->readBlock(s.samplerData, int(dataBytes)))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Carrying metadata over

namespace {

long long rescale(long long value, double to, double from) {
  if (to == from || from == 0.0)
    return value;
  return roundHalfAway(double(value) * to / from);
}

} // namespace

void CWaveFile::inheritCuePoints(CWaveFile const& other) {
  if (&other == this)
    return;
  cuePoints.clear();
  for (int i = 0; i < other.cuePoints.getCount(); ++i) {
    CCuePoint& p = cuePoints.add(other.cuePoints[i]);
    p.position = rescale(p.position, sampleRate, other.sampleRate);
    p.length = rescale(p.length, sampleRate, other.sampleRate);
  }
  if (!other.sampler)
    return;
  auto copy = std::make_unique<CSamplerInfo>(*other.sampler);
  for (int i = 0; i < copy->loops.getCount(); ++i) {
    copy->loops[i].start = rescale(copy->loops[i].start, sampleRate, other.sampleRate);
    copy->loops[i].end = rescale(copy->loops[i].end, sampleRate, other.sampleRate);
  }
  sampler = std::move(copy);
}

void CWaveFile::inheritInfo(CWaveFile const& other) {
  if (&other == this)
    return;
  infoINAM = other.infoINAM;
  infoICOP = other.infoICOP;
  infoICMT = other.infoICMT;
  infoItems = other.infoItems;
}

// ---------------------------------------------------------------------------------------------
// The dither generator

void CWaveFile::CRanmarState::init(int ij, int kl) {
  int i = (ij / 177) % 177 + 2;
  int j = ij % 177 + 2;
  int k = (kl / 169) % 178 + 1;
  int l = kl % 169;
  for (int n = 0; n < 97; ++n) {
    double s = 0.0;
    double t = 0.5;
    for (int bit = 0; bit < 24; ++bit) {
      int m = ((i * j) % 179 * k) % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      if ((l * m) % 64 >= 32)
        s += t;
      t *= 0.5;
    }
    u[n] = s;
  }
  c = 362436.0 / 16777216.0;
  cd = 7654321.0 / 16777216.0;
  cm = 16777213.0 / 16777216.0;
  i97 = 97;
  j97 = 33;
}

double CWaveFile::CRanmarState::draw() {
  double r = u[i97 - 1] - u[j97 - 1];
  if (r <= 0.0)
    r += 1.0;
  u[i97 - 1] = r;
  if (--i97 == 0)
    i97 = 97;
  if (--j97 == 0)
    j97 = 97;
  c -= cd;
  if (c < 0.0)
    c += cm;
  r -= c;
  if (r < 0.0)
    r += 1.0;
  return r;
}

namespace {

// Low 32 bits of the time of day in microseconds within its thousand seconds, mixed with an
// address of this process, so that processes started in the same microsecond still differ.
int32_t initialSeed() {
  int local = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  long long seconds = micros / 1000000;
  long long mixed = (seconds % 1000) * 1000000 + micros % 1000000;
  return int32_t(uint32_t(uint64_t(mixed) ^ uint64_t(reinterpret_cast<uintptr_t>(&local))));
}

} // namespace

std::atomic<int32_t> CWaveFile::rndinit{initialSeed()};

void CWaveFile::seedGenerator(CRanmarState& state) {
  // Increments wrap around; the counter's next value is the next generator's seed.
  int32_t seed = int32_t(uint32_t(rndinit.fetch_add(1, std::memory_order_relaxed)));
  int ij = seed % 31329;
  int kl = (seed / 31329) % 30082;
  if (ij < 0 || ij > 31328 || kl < 0 || kl > 30081) {
    ij = 1802;
    kl = 9373;
  }
  state.init(ij, kl);
}

// ---------------------------------------------------------------------------------------------
// Writing

void CWaveFile::inheritFormat(CWaveFile const& other) {
  isFloat = other.isFloat;
  sampleRate = other.sampleRate;
  blockAlign = other.blockAlign;
  channelCount = other.channelCount;
  physicalBits = other.physicalBits;
  realBits = other.realBits;
  channelMask = other.channelMask;
}

long CWaveFile::validateWriteFormat() const {
  if (channelCount < 1 || channelCount > 256)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_saveFile_ChannelCountError Unsupported channel count '%1'.",
                     dec(channelCount));
  if ((long long)blockAlign * 8 != (long long)channelCount * physicalBits)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_saveFile_BlockAlignError Block align %1 does not hold %2 channels of %3 bits.",
                     dec(blockAlign), dec(channelCount), dec(physicalBits));
  if (long err = checkFormatOf(isFloat, physicalBits, realBits))
    return QEL_PASS_ERROR(err, getFullName());
  if (!(sampleRate >= 0.5 && sampleRate < 4294967295.5))
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_saveFile_RateError Unsupported sample rate '%1'.",
                     std::isnan(sampleRate) ? CString("NaN") : CString::ftos(sampleRate, 3));
  return 0;
}

long CWaveFile::saveFile(CString const& path) {
  // A format that no reader could take is refused before anything is created.
  if (long err = validateWriteFormat())
    return QEL_PASS_ERROR(err, getFullName());
  m_readable = false;
  m_writing = false;
  if (long err = fileWriter.open(path))
    return QEL_PASS_ERROR(err, getFullName());
  auto fail = [&](long err) {
    fileWriter.discard();
    return QEL_PASS_ERROR(err, getFullName());
  };
  unsigned char head[12];
  putLE32(head, uint32_t(makeTag('R', 'I', 'F', 'F')));
  putLE32(head + 4, 0);
  putLE32(head + 8, uint32_t(makeTag('W', 'A', 'V', 'E')));
  streamPos = 0;
  isWave64 = false;
  if (long err = fileWriter.getFile().write(head, 12))
    return fail(err);
  streamPos = 12;
  if (long err = writeWAVEFormat(false))
    return fail(err);
  dataOffset = streamPos;
  framePos = 0;
  unsigned char dataHead[8];
  putLE32(dataHead, uint32_t(makeTag('d', 'a', 't', 'a')));
  putLE32(dataHead + 4, 0);
  if (long err = fileWriter.getFile().write(dataHead, 8))
    return fail(err);
  clipCount = 0;
  clipPeak = 0.0;
  int const bytes = kBufferFrames * blockAlign;
  if (frameBuffer.capacity() < bytes)
    frameBuffer.increaseCapacity(bytes);
  bufferPos = 0;
  initDither();
  m_writing = true;
  return 0;
}

void CWaveFile::initDither() {
  if (isFloat)
    return;
  ditherShift = physicalBits - realBits;
  ditherScale = uint32_t(1) << (realBits - 1);
  while (ditherStates.getCount() > channelCount)
    ditherStates.erase(ditherStates.getCount() - 1);
  while (ditherStates.getCount() < channelCount)
    ditherStates.add();
  for (int c = 0; c < channelCount; ++c)
    seedGenerator(ditherStates[c]);
}

void CWaveFile::writeDataToBufInterleaved(int channel, double const* source, unsigned char* buffer, int frames) {
  int const bytesPerSample = physicalBits / 8;
  unsigned char* p = buffer + channel * bytesPerSample;
  if (isFloat) {
    if (physicalBits == 32) {
      for (int i = 0; i < frames; ++i, p += blockAlign) {
        float v = float(source[i]);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        putLE32(p, bits);
      }
    } else {
      for (int i = 0; i < frames; ++i, p += blockAlign) {
        uint64_t bits;
        std::memcpy(&bits, &source[i], 8);
        putLE64(p, bits);
      }
    }
    return;
  }

  CRanmarState& generator = ditherStates[channel];
  double const scale = double(ditherScale);
  double const shift = double(1LL << ditherShift);
  double const top = double((1LL << (physicalBits - 1)) - 1);
  double const bottom = -double(1LL << (physicalBits - 1));
  for (int i = 0; i < frames; ++i, p += blockAlign) {
    double const x = source[i];
    double const u1 = generator.draw();
    double const u2 = generator.draw();
    // Everything stays in double until the value is known to fit the container, so that no
    // input, however large, converts out of range.
    double const v = (u1 + u2) * (16777216.0 / 16777215.0) - 1.0 + x * scale;
    double q = std::round(v) * shift;
    if (q > top) {
      q = top;
      ++clipCount;
      if (x > clipPeak)
        clipPeak = x;
    } else if (q < bottom) {
      q = bottom;
      ++clipCount;
      if (-x > clipPeak)
        clipPeak = -x;
    } else if (q != q) {
      // A NaN has no nearer end: it stores silence and counts as clipped.
      q = 0.0;
      ++clipCount;
    }
    int32_t const s = int32_t(q);
    switch (physicalBits) {
    case 8:
      p[0] = uint8_t(s + 128);
      break;
    case 16:
      putLE16(p, uint16_t(s));
      break;
    case 24:
      p[0] = uint8_t(s);
      p[1] = uint8_t(s >> 8);
      p[2] = uint8_t(s >> 16);
      break;
    default:
      putLE32(p, uint32_t(s));
      break;
    }
  }
}

long CWaveFile::flushFrameBuffer(int frames) {
  if (long err = fileWriter.getFile().write(frameBuffer.data(), frames * blockAlign))
    return QEL_PASS_ERROR(err, getFullName());
  framePos += frames;
  bufferPos = 0;
  return 0;
}

long CWaveFile::writeData(double const* const* channels, int frames) {
  if (!m_writing)
    return notWriting();
  if (frames <= 0)
    return 0;
  // A full buffer left by a failed flush goes first.
  if (bufferPos == kBufferFrames) {
    if (long err = flushFrameBuffer(kBufferFrames))
      return QEL_PASS_ERROR(err, getFullName());
  }
  // The sizes of a RIFF file hold 32 bits: frames that would take the data past them are refused
  // whole, and what was written before still finishes as a valid file.
  long long const room = 0xFFFFFFFFLL - dataOffset - 8;
  long long const dataBytes = (framePos + bufferPos + (long long)frames) * blockAlign;
  if (dataBytes + (dataBytes & 1) > room)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_writeData_TooLong Sound data of %1 bytes does not fit a RIFF file (at most %2).",
                     dec(dataBytes), dec(room));
  int taken = 0;
  while (taken < frames) {
    int n = kBufferFrames - bufferPos;
    if (frames - taken < n)
      n = frames - taken;
    unsigned char* at = frameBuffer.data() + (long long)bufferPos * blockAlign;
    for (int c = 0; c < channelCount; ++c)
      writeDataToBufInterleaved(c, channels[c] + taken, at, n);
    bufferPos += n;
    taken += n;
    if (bufferPos == kBufferFrames) {
      if (long err = flushFrameBuffer(kBufferFrames))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

long CWaveFile::notWriting() const {
  return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_writeData_NotSaving No sound file is open for writing.");
}

// ---------------------------------------------------------------------------------------------
// Finishing

namespace {

long writeTagged(COutputStream& out, long long id, long long value) {
  unsigned char b[8];
  putLE32(b, uint32_t(id));
  putLE32(b + 4, uint32_t(value));
  return out.write(b, 8);
}

} // namespace

long CWaveFile::writeCueChunks(COutputStream& out) {
  int const n = cuePoints.getCount();
  CWriteSeqBuffer seq(256);
  for (int i = 0; i < n; ++i) {
    CCuePoint const& p = cuePoints[i];
    unsigned char r[24];
    putLE32(r, uint32_t(p.id));
    putLE32(r + 4, uint32_t(p.position));
    putLE32(r + 8, uint32_t(p.chunkType));
    putLE32(r + 12, 0);
    putLE32(r + 16, 0);
    putLE32(r + 20, uint32_t(p.position));
    seq.write(r, 24);
  }
  if (long err = writeTagged(out, kTagCue, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(n))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());

  seq.clear();
  bool anyRegion = false;
  for (int i = 0; i < n; ++i)
    anyRegion = anyRegion || cuePoints[i].length > 0;
  if (anyRegion) {
    for (int i = 0; i < n; ++i) {
      CCuePoint const& p = cuePoints[i];
      if (p.length == 0)
        continue;
      unsigned char r[28] = {};
      putLE32(r, uint32_t(kTagLtxt));
      putLE32(r + 4, 20);
      putLE32(r + 8, uint32_t(p.id));
      putLE32(r + 12, uint32_t(p.length));
      putLE32(r + 16, uint32_t(kTagRgn));
      seq.write(r, 28);
    }
  }
  for (int i = 0; i < n; ++i) {
    CCuePoint const& p = cuePoints[i];
    // A label held in 32-bit characters has no byte form: it is written empty.
    int const length = p.label.isWide() ? 0 : p.label.getLength();
    unsigned char r[12];
    putLE32(r, uint32_t(kTagLabl));
    putLE32(r + 4, uint32_t(length + 5));
    putLE32(r + 8, uint32_t(p.id));
    seq.write(r, 12);
    if (length > 0)
      seq.write(p.label.getBytes(), length);
    unsigned char const zeros[2] = {0, 0};
    seq.write(zeros, length % 2 == 0 ? 2 : 1);
  }
  if (long err = writeTagged(out, kTagLIST, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(kTagAdtl))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::writeWAVEINFOString(COutputStream& out, CString const& id, CString const& text) {
  // Texts in 32-bit characters, and ids that are not four 8-bit characters, have no place here.
  if (text.isEmpty() || text.isWide() || id.isWide() || id.getLength() != 4)
    return 0;
  int const length = text.getLength();
  unsigned char head[8];
  std::memcpy(head, id.getBytes(), 4);
  putLE32(head + 4, uint32_t(length + 1));
  unsigned char const zeros[2] = {0, 0};
  long err = out.write(head, 8);
  if (!err)
    err = out.write(text.getBytes(), length);
  if (!err)
    err = out.write(zeros, length % 2 == 0 ? 2 : 1);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::writeInfoChunk(COutputStream& out) {
  CWriteSeqBuffer seq(256);
  writeWAVEINFOString(seq, CString("INAM"), infoINAM);
  writeWAVEINFOString(seq, CString("ICOP"), infoICOP);
  writeWAVEINFOString(seq, CString("ICMT"), infoICMT);
  for (auto it = infoItems.begin(); it != infoItems.end(); ++it)
    writeWAVEINFOString(seq, it.key(), it.value());
  if (seq.getWriteCount() == 0)
    return 0;
  if (long err = writeTagged(out, kTagLIST, seq.getWriteCount() + 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = out.writeDWord32LE(kTagINFO))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::writeSamplerChunk(COutputStream& out) {
  CSamplerInfo const& s = *sampler;
  int const loops = s.loops.getCount();
  int const dataBytes = s.samplerData.capacity();
  CWriteSeqBuffer seq(256);
  for (int64_t v : {s.manufacturer, s.product, s.samplePeriod, s.midiUnityNote, s.midiPitchFraction, s.smpteFormat,
                    s.smpteOffset, int64_t(loops), int64_t(dataBytes)})
    seq.writeDWord32LE(v);
  for (int i = 0; i < loops; ++i) {
    CSampleLoop const& l = s.loops[i];
    for (int64_t v : {l.cueId, l.type, l.start, l.end, l.fraction, l.playCount})
      seq.writeDWord32LE(v);
  }
  if (dataBytes > 0)
    seq.write(s.samplerData.data(), dataBytes);
  if (dataBytes % 2 == 1)
    seq.writeByte(0);
  if (long err = writeTagged(out, kTagSmpl, 36 + 24LL * loops + dataBytes))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = seq.exportToStream(out))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CWaveFile::finalize() {
  if (!m_writing)
    return notWriting();
  CFileWriter& out = fileWriter.getFile();
  // Any failure discards the temporary file: the target keeps what it had.
  auto fail = [&](long err) {
    m_writing = false;
    fileWriter.discard();
    return QEL_PASS_ERROR(err, getFullName());
  };
  if (bufferPos > 0) {
    if (long err = flushFrameBuffer(bufferPos))
      return fail(err);
  }
  long long const dataBytes = (long long)blockAlign * framePos;
  if (dataBytes & 1) {
    if (long err = out.writeByte(0))
      return fail(err);
  }
  if (cuePoints.getCount() > 0) {
    if (long err = writeCueChunks(out))
      return fail(err);
  }
  if (long err = writeInfoChunk(out))
    return fail(err);
  if (sampler) {
    if (long err = writeSamplerChunk(out))
      return fail(err);
  }
  long long size = 0;
  if (long err = out.getSize(size))
    return fail(err);
  if (size - 8 > 0xFFFFFFFFLL) {
    long long room = 0xFFFFFFFFLL;
    return fail(QEL_ERROR(0, getFullName(),
                          "@qelstr_CWaveFile_finalize_TooLong The file of %1 bytes does not fit a RIFF file (at most %2).",
                          dec(size), dec(room + 8)));
  }
  if (long err = out.setPosition(4))
    return fail(err);
  if (long err = out.writeDWord32LE(size - 8))
    return fail(err);
  if (long err = out.setPosition(dataOffset + 4))
    return fail(err);
  if (long err = out.writeDWord32LE(dataBytes))
    return fail(err);
  m_writing = false;
  if (long err = fileWriter.commit())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
