// Writing a sound file: the format chunk, the dither generator, sample conversion and buffering,
// and finishing the file (metadata chunks appended, sizes patched, the target replaced).

#include "Other/CWaveFile.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Writing the format

long CWaveFile::writeWAVEFormat(bool extensible) {
  // Only the longer header has a place for the channel mask, so a nonzero mask forces it whatever
  // the caller asked for.
  if (channelMask != 0)
    extensible = true;
  unsigned char bytes[48] = {};
  uint32_t const rate = uint32_t(roundHalfAway(sampleRate));
  putLE32(bytes, uint32_t(makeTag('f', 'm', 't', ' ')));
  // The size excludes the 8 bytes of tag and size, hence 40 of 48 or 16 of 24.
  putLE32(bytes + 4, extensible ? 40 : 16);
  putLE16(bytes + 8, uint16_t(extensible ? WAVEFormatTagEXTENSIBLE : isFloat ? WAVEFormatTagIEEE : WAVEFormatTagPCM));
  putLE16(bytes + 10, uint16_t(channelCount));
  putLE32(bytes + 12, rate);
  // Bytes per second: 44100 frames of 4 bytes give 176400.
  putLE32(bytes + 16, uint32_t(uint64_t(rate) * uint64_t(uint32_t(blockAlign))));
  putLE16(bytes + 20, uint16_t(blockAlign));
  putLE16(bytes + 22, uint16_t(realBits));
  if (extensible) {
    CGUID const& sub = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    // The bytes that follow this field: 2 for the bits, 4 for the mask and 16 for the GUID.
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
  // `saveFile` takes the offset of the data chunk from `streamPos`, so this must match the bytes
  // written: 12 + 24 = 36 for the short header, 12 + 48 = 60 for the long one.
  streamPos += count;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The dither generator

void CWaveFile::CRanmarState::init(int ij, int kl) {
  // Splits the two seeds into four small starting values. The pair 1802 and 9373 gives i = 12, j =
  // 34, k = 56 and l = 78.
  int i = (ij / 177) % 177 + 2;
  int j = ij % 177 + 2;
  int k = (kl / 169) % 178 + 1;
  int l = kl % 169;
  for (int n = 0; n < 97; ++n) {
    double s = 0.0;
    double t = 0.5;
    // Each table entry is built from 24 bits, the highest first, so it is a multiple of 2^-24 from
    // 0 up to but not including 1.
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
  // Both indexes count from 1 to 97, which is why `draw` subtracts 1 when it uses them.
  i97 = 97;
  j97 = 33;
}

// Combines two sequences: differences of table entries, and a counter that steps down by a
// constant. Each call changes the state, so one generator must not be used by two threads at once.
double CWaveFile::CRanmarState::draw() {
  double r = u[i97 - 1] - u[j97 - 1];
  if (r <= 0.0)
    r += 1.0;
  u[i97 - 1] = r;
  // Both indexes move down together and wrap from 1 to 97, which keeps their distance around the
  // table constant.
  if (--i97 == 0)
    i97 = 97;
  if (--j97 == 0)
    j97 = 97;
  // The counter wraps by `cm`, which is slightly less than 1. In units of 2^-24 the first step is
  // 362436 - 7654321 + 16777213 = 9485328.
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

// One counter shared by all objects of the class. It is atomic so that files opened on different
// threads at the same moment still take different seeds.
std::atomic<int32_t> CWaveFile::rndinit{initialSeed()};

void CWaveFile::seedGenerator(CRanmarState& state) {
  // Increments wrap around; the counter's next value is the next generator's seed.
  int32_t seed = int32_t(uint32_t(rndinit.fetch_add(1, std::memory_order_relaxed)));
  // The quotient and remainder keep neighbouring seeds apart: 31329 gives the pair 0 and 1, 31330
  // gives 1 and 1.
  int ij = seed % 31329;
  int kl = (seed / 31329) % 30082;
  // The remainder of a negative seed is not positive, so -1 gives ij = -1. A pair outside the
  // limits is replaced by a fixed one that `init` can take.
  if (ij < 0 || ij > 31328 || kl < 0 || kl > 30081) {
    ij = 1802;
    kl = 9373;
  }
  state.init(ij, kl);
}

// ---------------------------------------------------------------------------------------------
// Writing

void CWaveFile::inheritFormat(CWaveFile const& other) {
  // Copies the sample format only. Cue points, sampler data and texts have their own inherit
  // methods, and the cue points need the sample rate set here first.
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
  // The product is formed in 64 bits so that odd field values cannot overflow. Two channels of 24
  // bits need a block of 6 bytes: 6 * 8 = 2 * 24.
  if ((long long)blockAlign * 8 != (long long)channelCount * physicalBits)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_saveFile_BlockAlignError Block align %1 does not hold %2 channels of %3 bits.",
                     dec(blockAlign), dec(channelCount), dec(physicalBits));
  if (long err = checkFormatOf(isFloat, physicalBits, realBits))
    return QEL_PASS_ERROR(err, getFullName());
  // The condition is written as a negated range so that a NaN, which fails every comparison, is
  // refused too. The limits are those that round to a whole rate from 1 to 4294967295, the largest
  // the 32-bit header field holds.
  if (!(sampleRate >= 0.5 && sampleRate < 4294967295.5))
    return QEL_ERROR(0, getFullName(), "@qelstr_CWaveFile_saveFile_RateError Unsupported sample rate '%1'.",
                     std::isnan(sampleRate) ? CString("NaN") : CString::ftos(sampleRate, 3));
  return 0;
}

long CWaveFile::saveFile(CString const& path) {
  // A format that no reader could take is refused before anything is created.
  if (long err = validateWriteFormat())
    return QEL_PASS_ERROR(err, getFullName());
  // Both states are cleared before the file is opened, so after a failure below the object is
  // neither readable nor writing.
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
  // The size is unknown at this point. `finalize` returns to offset 4 and fills it in, and does
  // the same for the data size.
  putLE32(head + 4, 0);
  putLE32(head + 8, uint32_t(makeTag('W', 'A', 'V', 'E')));
  streamPos = 0;
  isWave64 = false;
  if (long err = fileWriter.getFile().write(head, 12))
    return fail(err);
  streamPos = 12;
  if (long err = writeWAVEFormat(false))
    return fail(err);
  // This is the start of the chunk header, not of the samples: the size field is at +4 and the
  // samples begin at +8.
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
  // Set last, so that `writeData` and `finalize` refuse to run until headers, buffer and
  // generators are ready.
  m_writing = true;
  return 0;
}

void CWaveFile::initDither() {
  // Floating-point samples are stored without dither, and `writeDataToBufInterleaved` does not
  // touch the generators for them.
  if (isFloat)
    return;
  // The shift moves a value with fewer real bits to the top of its container. For 20 bits in 24,
  // the shift is 4 and the scale 2^19 = 524288; for 16 in 16 they are 0 and 32768.
  ditherShift = physicalBits - realBits;
  ditherScale = uint32_t(1) << (realBits - 1);
  while (ditherStates.getCount() > channelCount)
    ditherStates.erase(ditherStates.getCount() - 1);
  while (ditherStates.getCount() < channelCount)
    ditherStates.add();
  // Each channel draws from its own generator, so the noise of one channel does not depend on how
  // many others there are. A new save seeds them all again.
  for (int c = 0; c < channelCount; ++c)
    seedGenerator(ditherStates[c]);
}

void CWaveFile::writeDataToBufInterleaved(int channel, double const* source, unsigned char* buffer, int frames) {
  int const bytesPerSample = physicalBits / 8;
  // Starts at this channel's slot in the first frame; stepping by `blockAlign` then skips the
  // other channels.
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
  // The limits are those of the container, not of the real bits: 32767 and -32768 for 16 bits.
  double const top = double((1LL << (physicalBits - 1)) - 1);
  double const bottom = -double(1LL << (physicalBits - 1));
  for (int i = 0; i < frames; ++i, p += blockAlign) {
    double const x = source[i];
    // Two draws are used for each sample. Their sum less 1 is triangular noise of about one step
    // either way, so 0.5 in 16 bits lands around 16384, between 16383 and 16385.
    double const u1 = generator.draw();
    double const u2 = generator.draw();
    // Everything stays in double until the value is known to fit the container, so that no
    // input, however large, converts out of range.
    double const v = (u1 + u2) * (16777216.0 / 16777215.0) - 1.0 + x * scale;
    // Rounding happens at the real bit depth, before the shift, so an unclipped value has zeros in
    // its unused low bits.
    double q = std::round(v) * shift;
    if (q > top) {
      q = top;
      ++clipCount;
      // Keeps the largest input magnitude among the clipped samples, measured before scaling and
      // dither.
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
      // 8-bit samples are stored unsigned, with silence at 128: -128 becomes 0 and 127 becomes
      // 255.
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

// The counters move only after a successful write. On failure the frames stay in the buffer, and
// the next `writeData` or `finalize` tries them again.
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
  // Counts the frames already flushed, those waiting in the buffer and the new ones. The test
  // below adds the padding byte that an odd total needs.
  long long const dataBytes = (framePos + bufferPos + (long long)frames) * blockAlign;
  if (dataBytes + (dataBytes & 1) > room)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CWaveFile_writeData_TooLong Sound data of %1 bytes does not fit a RIFF file (at most %2).",
                     dec(dataBytes), dec(room));
  int taken = 0;
  while (taken < frames) {
    // Takes the smaller of the free space and the frames still to come. A full buffer is flushed
    // before the loop and again inside it, so this is at least 1 and the loop moves on.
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
  // `writeData` flushes only full buffers, so the last frames usually still wait here. They must
  // go out before `framePos` is used for the size.
  if (bufferPos > 0) {
    if (long err = flushFrameBuffer(bufferPos))
      return fail(err);
  }
  long long const dataBytes = (long long)blockAlign * framePos;
  // The padding byte keeps the next chunk on an even offset. It is not counted in `dataBytes`,
  // which is written to the header as it is.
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
  // `writeData` limits only the sound data. The metadata chunks add to the file afterwards, so the
  // total is checked again here.
  if (size - 8 > 0xFFFFFFFFLL) {
    long long room = 0xFFFFFFFFLL;
    return fail(QEL_ERROR(0, getFullName(),
                          "@qelstr_CWaveFile_finalize_TooLong The file of %1 bytes does not fit a RIFF file (at most %2).",
                          dec(size), dec(room + 8)));
  }
  // The two sizes are patched last, once everything has been appended and the length is final.
  if (long err = out.setPosition(4))
    return fail(err);
  if (long err = out.writeDWord32LE(size - 8))
    return fail(err);
  if (long err = out.setPosition(dataOffset + 4))
    return fail(err);
  if (long err = out.writeDWord32LE(dataBytes))
    return fail(err);
  // Cleared before the commit, so the object has stopped writing whether or not the target could
  // be replaced.
  m_writing = false;
  if (long err = fileWriter.commit())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
