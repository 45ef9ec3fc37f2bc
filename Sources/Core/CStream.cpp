/*
 * Turns typed values into bytes and back on top of the read and write that a concrete stream
 * supplies. Numbers pass through small local arrays and the little-endian helpers, so a record
 * does not depend on the machine's byte order. For strings and data blocks the count comes first,
 * and the readers bound it or grow into it before they trust it with storage. readString and
 * writeString share one rule for the code points they drop. A failure returns an error handle at
 * once and leaves the stream wherever the failing call stopped.
 */
#include "Core/CStream.h"

#include <cstring>

#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"

namespace qel {

namespace {

// Upper limit of the scratch buffer in skip: 100000 bytes are discarded as three reads of 32768
// and one of 1696.
constexpr int kSkipPortion = 32768;

// The code points that a stream's UTF-8 text can hold.
bool isWritableCodePoint(uint32_t c) { return !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

long CInputStream::skip(int count) {
  // A zero or negative count succeeds without reading, which skipData relies on for a record whose
  // stored count is negative.
  if (count <= 0)
    return 0;
  int portion = count < kSkipPortion ? count : kSkipPortion;
  CByteBuffer scratch;
  scratch.allocinit(portion);
  while (count > 0) {
    int n = count < portion ? count : portion;
    if (long err = read(scratch.data(), n))
      return QEL_PASS_ERROR(err, getFullName());
    count -= n;
  }
  return 0;
}

long CInputStream::readInt32(int& value) {
  unsigned char b[4];
  if (long err = read(b, 4))
    return err;
  value = int(getLE32(b));
  return 0;
}

long CInputStream::readInt16(int& value) {
  unsigned char b[2];
  if (long err = read(b, 2))
    return QEL_PASS_ERROR(err, getFullName());
  // The cast through int16_t restores the sign: the bytes FF FF give -1.
  value = int(int16_t(getLE16(b)));
  return 0;
}

long CInputStream::readWord16LE(int& value) {
  unsigned char b[2];
  if (long err = read(b, 2))
    return QEL_PASS_ERROR(err, getFullName());
  value = int(getLE16(b));
  return 0;
}

long CInputStream::readDWord32LE(long long& value) {
  unsigned char b[4];
  if (long err = read(b, 4))
    return QEL_PASS_ERROR(err, getFullName());
  value = (long long)getLE32(b);
  return 0;
}

long CInputStream::readDouble(double& value) {
  unsigned char b[8];
  if (long err = read(b, 8))
    return QEL_PASS_ERROR(err, getFullName());
  uint64_t bits = getLE64(b);
  // Copies the bit pattern without converting the number, so a double comes back exactly as
  // writeDouble stored it.
  std::memcpy(&value, &bits, 8);
  return 0;
}

long CInputStream::readByte(int& value) {
  unsigned char b;
  if (long err = read(&b, 1))
    return QEL_PASS_ERROR(err, getFullName());
  value = b;
  return 0;
}

long CInputStream::readBool(bool& value) {
  int v;
  if (long err = readInt32(v))
    return QEL_PASS_ERROR(err, getFullName());
  value = v != 0;
  return 0;
}

long CInputStream::readString(CString& value) {
  // Emptied before the first read, so a failure leaves an empty text and not the caller's old one.
  value.assign("", 0);
  int count;
  if (long err = readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (count > kMaxStringBytes)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().",
                     dec(count));
  if (count <= 0)
    return 0;
  // Records of up to 256 bytes are read on the stack; a longer one takes a heap block.
  unsigned char local[256];
  CByteBuffer heap;
  unsigned char* bytes = local;
  if (count > int(sizeof(local)))
    bytes = heap.allocinit(count);
  if (bytes == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStream_readString_NoMemory Out of memory: no room for a string of %1 bytes.",
                     dec(count));
  // The whole record is consumed before decoding, so the stream stands at the next record even
  // when a zero character ends the text early.
  if (long err = read(bytes, count))
    return QEL_PASS_ERROR(err, getFullName());
  // Decode while bytes remain; a zero character or a sequence cut short ends the text. Code
  // points that writeString cannot write (surrogates, above U+10FFFF) are dropped here too, so a
  // text read from a stream writes back as the same text.
  CString text;
  unsigned char const* position = bytes;
  int remaining = count;
  while (uint32_t c = readCharUTF8(position, remaining)) {
    if (isWritableCodePoint(c))
      text += int(c);
  }
  value = text;
  return 0;
}

long CInputStream::readStringField(int size, CString& value) {
  if (size < 0)
    size = 0;
  value.assign("", 0);
  // The field is read straight into the string's own buffer, one byte per character and without
  // UTF-8 decoding; setLength has made room for size bytes and the terminator.
  value.setLength(size, false);
  if (long err = read(const_cast<char*>(value.getDataASCII()), size)) {
    value.clear();
    return QEL_PASS_ERROR(err, getFullName());
  }
  // The field has a fixed size, so a shorter text ends at its first zero: 16 bytes holding "abc"
  // and then zeros become a string of length 3.
  value.findZeroAndShrink();
  return 0;
}

long CInputStream::readData(CByteBuffer& buffer) {
  int count;
  if (long err = readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (count < 0)
    count = 0; // a negative count yields an empty buffer
  return readBlock(buffer, count);
}

long CInputStream::readBlock(CByteBuffer& buffer, int count) {
  if (count < 0)
    count = 0;
  // Storage grows with the bytes that really arrive, so a damaged count cannot force a huge
  // allocation; the caller's buffer is replaced only when the whole block was read.
  constexpr int kStep = 1 << 16;
  CByteBuffer data;
  if (data.allocinit(count < kStep ? count : kStep) == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputStream_readBlock_NoMemory Out of memory: no room for a block of %1 bytes.",
                     dec(count));
  int done = 0;
  while (done < count) {
    // Grows only once the bytes so far have filled the buffer, by doubling up to count: 200000
    // bytes arrive as reads of 65536, 65536 and 68928.
    if (done == data.capacity()) {
      // Doubled in 64 bits, since twice a count above 1 GB does not fit an int.
      long long grown = (long long)done * 2;
      if (grown > count)
        grown = count;
      if (!data.tryIncreaseCapacity(int(grown)))
        return QEL_ERROR(0, getFullName(), "@qelstr_CInputStream_readBlock_NoMemory Out of memory: no room for a block of %1 bytes.",
                         dec(count));
    }
    int want = data.capacity() - done;
    if (long err = read(data.data() + done, want))
      return QEL_PASS_ERROR(err, getFullName());
    done += want;
  }
  buffer.moveFrom(data);
  return 0;
}

long CInputStream::skipData() {
  int count;
  if (long err = readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  return skip(count);
}

// ---------------------------------------------------------------------------------------------
// Writing

long COutputStream::writeByte(int value) {
  unsigned char b = static_cast<unsigned char>(value);
  return write(&b, 1);
}

long COutputStream::writeInt32(int value) {
  unsigned char b[4];
  putLE32(b, uint32_t(value));
  return write(b, 4);
}

// Keeps the low 32 bits: 4294967295 goes out as FF FF FF FF, and 4294967296 as zero.
long COutputStream::writeDWord32LE(long long value) { return writeInt32(int(uint32_t(value))); }

long COutputStream::writeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  unsigned char b[8];
  putLE64(b, bits);
  return write(b, 8);
}

long COutputStream::writeBool(bool value) { return writeInt32(value ? 1 : 0); }

// Gathers the encoded bytes in a small buffer and passes them to write in portions. An element is
// taken as a whole code point, so the single byte E9 of a narrow text becomes C3 A9. The one-byte
// form uses unsigned char because a negative char would turn into a huge code point.
template <class Char>
long COutputStream::writeTextInner(Char const* text, bool withZero) {
  unsigned char buffer[128];
  int used = 0;
  for (;; ++text) {
    uint32_t c = uint32_t(*text);
    if (c == 0)
      break;
    if (c < 0x80) {
      if (used == int(sizeof(buffer))) {
        if (long err = write(buffer, used))
          return QEL_PASS_ERROR(err, getFullName());
        used = 0;
      }
      buffer[used++] = uint8_t(c);
      continue;
    }
    if (!isWritableCodePoint(c))
      continue;
    // A sequence is never split between portions: with 124 bytes used the longest one, four bytes,
    // still fits exactly, and from 125 on the buffer is written out first.
    if (used >= 125) {
      if (long err = write(buffer, used))
        return QEL_PASS_ERROR(err, getFullName());
      used = 0;
    }
    if (c < 0x800) {
      buffer[used++] = uint8_t(0xC0 + (c >> 6));
      buffer[used++] = uint8_t(0x80 + (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      buffer[used++] = uint8_t(0xE0 + (c >> 12));
      buffer[used++] = uint8_t(0x80 + ((c >> 6) & 0x3F));
      buffer[used++] = uint8_t(0x80 + (c & 0x3F));
    } else {
      buffer[used++] = uint8_t(0xF0 + (c >> 18));
      buffer[used++] = uint8_t(0x80 + ((c >> 12) & 0x3F));
      buffer[used++] = uint8_t(0x80 + ((c >> 6) & 0x3F));
      buffer[used++] = uint8_t(0x80 + (c & 0x3F));
    }
  }
  if (withZero) {
    if (used == int(sizeof(buffer))) {
      if (long err = write(buffer, used))
        return QEL_PASS_ERROR(err, getFullName());
      used = 0;
    }
    buffer[used++] = 0;
  }
  // Runs also with nothing gathered, so an empty text without a zero calls write with a count of
  // 0.
  return write(buffer, used);
}

// The template's body is in this source file, so other files can link only against the character
// types instantiated here.
template long COutputStream::writeTextInner<unsigned char>(unsigned char const*, bool);
template long COutputStream::writeTextInner<wchar_t>(wchar_t const*, bool);

long COutputStream::writeString(CString const& value) {
  // The byte count precedes the text but is known only after encoding (one character may take up
  // to four bytes), so the text is encoded into memory first.
  CWriteSeqBuffer encoded(256);
  long err = value.isWide() ? encoded.writeTextInner(value.getDataWide(), false)
                            : encoded.writeTextInner(value.getBytes(), false);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  if ((err = writeInt32(encoded.getWriteCount())))
    return QEL_PASS_ERROR(err, getFullName());
  if ((err = encoded.exportToStream(*this)))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long COutputStream::writeASCIIString(CString const& value) {
  if (value.isWide())
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputStream_writeASCIIString_NotASCIIString Not an ASCII string supplied: %1.", value);
  // A narrow string holds one byte per character, so its length is the byte count and no encoding
  // pass is needed.
  if (long err = writeInt32(value.getLength()))
    return QEL_PASS_ERROR(err, getFullName());
  return write(value.getBytes(), value.getLength());
}

// The capacity is taken as the payload size, so spare room in the buffer would be written too;
// readBlock accordingly stops growing at exactly count.
long COutputStream::writeData(CByteBuffer const& buffer) { return writeData(buffer.data(), buffer.capacity()); }

long COutputStream::writeData(void const* data, int count) {
  if (count < 0)
    count = 0;
  if (long err = writeInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  if (count == 0)
    return 0;
  if (long err = write(data, count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Positions

long CPosStream::getPositionInt32(int& position) {
  long long p;
  if (long err = getPosition(p))
    return QEL_PASS_ERROR(err, getFullName());
  // 2147483647 is the largest int and still passes; beyond it the call fails and position keeps
  // its old value.
  if (p > 2147483647LL)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPosStream_getPositionInt32_Greater2GB The size of the stream is above allowed 2 GB.");
  position = int(p);
  return 0;
}

long CPosStream::getSizeInt32(int& size) {
  long long s;
  if (long err = getSize(s))
    return QEL_PASS_ERROR(err, getFullName());
  if (s > 2147483647LL)
    return QEL_ERROR(0, getFullName(), "@qelstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.");
  size = int(s);
  return 0;
}

} // namespace qel
