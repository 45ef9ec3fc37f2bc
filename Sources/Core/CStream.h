#pragma once
// Byte streams: the framework's only input and output abstraction. Every binary record is
// written to a COutputStream and read from a CInputStream through the typed helpers here.
// Numbers are little-endian; a string is a 32-bit UTF-8 byte count and the bytes; a byte buffer
// is a 32-bit count and the bytes. Every operation that can fail returns an error handle.

#include <cstdint>

#include "Core/CBuffer.h"
#include "Core/CBytePacking.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CString.h"

namespace qel {

using CByteBuffer = CBuffer<unsigned char, 48, CQelMemAllocator>;

// What a compressed block whose zlib stream ended early still holds, for readers that keep the
// whole entries of a record (see CInputStream::readCompressedData). A stream whose input ends
// before the stream does, with no error of zlib's, is what a crash in the middle of a write
// leaves, and then zlib's output up to there is as written; but a changed byte can also turn the
// rest of a stream into codes that run out without an error, and the format holds no length to
// tell the two apart. So the part is not known to be as written: its reader keeps only entries
// that read whole and says that the file is damaged. A stream that zlib refuses, or whose check
// value fails, leaves nothing.
struct CBlockPart {
  // The payload's bytes inflated before the input ended, at most the declared size; empty when
  // there were none, or when the block failed for another reason (its header, its source, data
  // zlib refuses, its check value, memory).
  CByteBuffer data;
  // The stream's input ended before the stream did, with no error of zlib's.
  bool isCut = false;
};

class CInputStream : public CCheckedObject {
public:
  // The longest string record a reader accepts, in UTF-8 bytes.
  static constexpr int kMaxStringBytes = 61440;

  ~CInputStream() override = default;
  // Address of the unread bytes when they stay in memory for the life of the program; else null.
  virtual unsigned char const* getDataPtr() const { return nullptr; }
  // Advances by count bytes; this base reads and discards them.
  virtual long skip(int count);
  // Reads exactly count bytes; anything less is a failure.
  virtual long read(void* data, int count) = 0;
  // Reads up to count bytes and sets count to the number read (0 at the end of the data).
  virtual long readStreamed(void* data, int& count) { return read(data, count); }

  long readInt32(int& value);
  long readInt16(int& value);
  long readWord16LE(int& value);
  long readDWord32LE(long long& value);
  long readDouble(double& value);
  long readByte(int& value);
  long readBool(bool& value);
  long readString(CString& value);
  long readStringField(int size, CString& value);
  long readData(CByteBuffer& buffer);
  // Reads count bytes (none when negative) into buffer, whose storage grows with the bytes that
  // arrive, so a damaged count cannot force a large allocation; buffer is unchanged on failure.
  long readBlock(CByteBuffer& buffer, int count);
  long skipData();
  // Reads one compressed block with the given tag into buffer; buffer is unchanged on failure.
  // A block that declares more than a record of its tag's kind can hold (maxRecordBytes) is
  // refused before anything is inflated. The block's zlib stream is inflated to its end, also a
  // little past the size in the header, so that its check value is always verified; a stream that
  // goes on far past that size is refused without being inflated further. part, when given, is
  // emptied and, when the block fails only because its input ends before its stream does (with
  // no error of zlib's), receives the payload's bytes inflated up to there (see CBlockPart: what
  // a cut leaves, or what a changed byte made of the rest). A stream zlib refuses (data that
  // cannot be zlib's, a wrong check value) leaves part empty.
  long readCompressedData(CByteBuffer& buffer, int tag, CBlockPart* part = nullptr);
};

class COutputStream : public CCheckedObject {
public:
  ~COutputStream() override = default;
  // Writes all count bytes or fails.
  virtual long write(void const* data, int count) = 0;

  long writeByte(int value);
  long writeInt32(int value);
  long writeDWord32LE(long long value);
  long writeDouble(double value);
  long writeBool(bool value);
  long writeString(CString const& value);
  long writeASCIIString(CString const& value);
  long writeData(CByteBuffer const& buffer);
  long writeData(void const* data, int count);
  // Encodes a zero-terminated text as UTF-8 without a count; a zero byte follows when asked.
  template <class Char>
  long writeTextInner(Char const* text, bool withZero);
  // Writes buffer as one compressed block with the given tag. A record larger than its tag's kind
  // may hold (maxRecordBytes), which its reader would refuse, is refused before a byte is written.
  long writeCompressedData(CByteBuffer const& buffer, int tag);
};

class CPosStream : public CCheckedObject {
public:
  ~CPosStream() override = default;
  virtual long getPosition(long long& position) = 0;
  virtual long setPosition(long long position) = 0;
  virtual long getSize(long long& size) = 0;

  long getPositionInt32(int& position);
  long getSizeInt32(int& size);
};

class CPosInputStream : public virtual CInputStream, public virtual CPosStream {};
class CPosOutputStream : public virtual COutputStream, public virtual CPosStream {};

} // namespace qel
