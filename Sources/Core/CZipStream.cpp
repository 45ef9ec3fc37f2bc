#include "Core/CZipStream.h"

#include <cstring>
#include <new>

#include <zlib.h>

#include "Core/CErrorCode.h"
#include "Core/CRecordBounds.h"

namespace qel {

static_assert(sizeof(z_stream) <= CZlibState::kBytes, "CZlibState is too small for z_stream");
static_assert(alignof(z_stream) <= alignof(CZlibState), "CZlibState is not aligned for z_stream");

namespace {

// zlib's working memory comes from the pooled allocator; zlib checks the null of a refusal.
void* zliballoc(void*, unsigned int items, unsigned int size) {
  return CMemoryBlockPoolAllocator::tryAllocmem((unsigned long)items * size);
}

void zlibfree(void*, void* block) { CMemoryBlockPoolAllocator::freemem(block); }

z_stream& zs(CZlibState& state) { return *std::launder(reinterpret_cast<z_stream*>(state.Room)); }
z_stream const& zs(CZlibState const& state) { return *std::launder(reinterpret_cast<z_stream const*>(state.Room)); }

void resetState(CZlibState& state) {
  z_stream& s = *new (state.Room) z_stream();
  s.zalloc = zliballoc;
  s.zfree = zlibfree;
  s.opaque = nullptr;
}

// zlib's message for the stream, or the empty string.
CString zlibMessage(z_stream const& s) { return s.msg ? CString(s.msg) : CString(); }

// Reads a little-endian 32-bit value from four bytes.
int fromBytes(unsigned char const* b) {
  return int(getLE32(b));
}

// The check value of a block header: the Adler-32 of the four size bytes.
int headerCheck(unsigned char const* sizeBytes) { return int(uint32_t(adler32(1, sizeBytes, 4))); }

// The error of a record whose storage the system refuses.
long outOfMemory(int size) {
  return QEL_ERROR(0, getFullName(), "@qelstr_CInputStream_readCompressedData_NoMemory Out of memory: no room for a record of %1 bytes.",
                   dec(size));
}

constexpr int kDecodeStep = 1 << 20;
// The most that a block's zlib stream may hold past its declared size.
constexpr int kTrailingLimit = 1 << 20;

} // namespace

// ---------------------------------------------------------------------------------------------
// CInputZipStream

CInputZipStream::CInputZipStream() {
  resetState(m_state);
  // Refused, `open` asks for the buffer again.
  if (m_buffer.tryAllocinit(kBufferSize) == nullptr)
    return;
}

CInputZipStream::~CInputZipStream() {
  if (long err = close()) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

long CInputZipStream::open(CInputStream* source) {
  if (long err = close())
    return QEL_PASS_ERROR(err, getFullName());
  resetState(m_state);
  // The buffer is taken when the stream is made; a block refused then is asked for once more.
  if (m_buffer.data() == nullptr && m_buffer.tryAllocinit(kBufferSize) == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_open_NoMemory Out of memory: no buffer to inflate into.");
  m_source = source;
  m_ended = false;
  m_sourceEnded = false;
  m_damaged = false;
  if (long err = fillInput()) {
    m_source = nullptr;
    return QEL_PASS_ERROR(err, getFullName());
  }
  z_stream& s = zs(m_state);
  int result = inflateInit_(&s, ZLIB_VERSION, int(sizeof(z_stream)));
  if (result == Z_MEM_ERROR) {
    m_source = nullptr;
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_open_inflateMemory Out of memory: nothing could be inflated.");
  }
  if (result != Z_OK) {
    m_source = nullptr;
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).", dec(result),
                     zlibMessage(s));
  }
  m_inflating = true;
  return 0;
}

long CInputZipStream::fillInput() {
  int count = kBufferSize;
  long err = m_source->readStreamed(m_buffer.data(), count);
  if (count < 0 || count > kBufferSize)
    count = 0;
  z_stream& s = zs(m_state);
  s.next_in = m_buffer.data();
  s.avail_in = err ? 0u : unsigned(count);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  m_sourceEnded = count == 0;
  return 0;
}

long CInputZipStream::read(void* data, int count) {
  if (m_source == nullptr || !m_inflating)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_NoStream Input stream not specified.");
  if (count <= 0)
    return 0;
  z_stream& s = zs(m_state);
  s.next_out = static_cast<Bytef*>(data);
  s.avail_out = unsigned(count);
  while (s.avail_out > 0) {
    if (s.avail_in == 0) {
      if (long err = fillInput())
        return QEL_PASS_ERROR(err, getFullName());
      if (s.avail_in == 0)
        return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_EOF Premature end of file.");
    }
    int result = inflate(&s, Z_SYNC_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END)
      return inflateFailed(result);
    if (result == Z_STREAM_END) {
      m_ended = true;
      // The zlib stream is complete: whatever is still asked for does not exist.
      if (s.avail_out > 0)
        return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_EOF Premature end of file.");
    }
  }
  return 0;
}

long CInputZipStream::readToEnd(int maxBytes) {
  if (m_source == nullptr || !m_inflating)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_NoStream Input stream not specified.");
  z_stream& s = zs(m_state);
  unsigned char discarded[4096];
  long long const limit = (long long)s.total_out + (maxBytes > 0 ? maxBytes : 0);
  while (!m_ended) {
    if ((long long)s.total_out > limit)
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CInputZipStream_readToEnd_TooLong The compressed data goes on for more than %1 bytes past its end.",
                       dec(maxBytes));
    if (s.avail_in == 0) {
      if (long err = fillInput())
        return QEL_PASS_ERROR(err, getFullName());
      if (s.avail_in == 0)
        return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_EOF Premature end of file.");
    }
    // One byte more than the limit: a stream that ends exactly at it still meets its end.
    long long const room = limit + 1 - (long long)s.total_out;
    s.next_out = discarded;
    s.avail_out = unsigned(room < (long long)sizeof(discarded) ? room : (long long)sizeof(discarded));
    int result = inflate(&s, Z_SYNC_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END)
      return inflateFailed(result);
    m_ended = result == Z_STREAM_END;
  }
  return 0;
}

long CInputZipStream::inflateFailed(int result) {
  // Only data that cannot be zlib's marks the stream damaged: a lack of memory says nothing of it.
  m_damaged = result == Z_DATA_ERROR;
  return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", dec(result),
                   zlibMessage(zs(m_state)));
}

long long CInputZipStream::getInflatedCount() const {
  return m_inflating ? (long long)zs(m_state).total_out : 0;
}

long CInputZipStream::close() {
  if (m_source == nullptr)
    return 0;
  m_source = nullptr;
  if (!m_inflating)
    return 0;
  m_inflating = false;
  z_stream& s = zs(m_state);
  int result = inflateEnd(&s);
  if (result != Z_OK)
    return QEL_ERROR(0, getFullName(), "@qelstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).", dec(result),
                     zlibMessage(s));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// COutputZipStream

COutputZipStream::COutputZipStream() {
  resetState(m_state);
  // Refused, `open` asks for the buffer again.
  if (m_buffer.tryAllocinit(kBufferSize) == nullptr)
    return;
}

COutputZipStream::~COutputZipStream() {
  if (long err = close()) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

long COutputZipStream::open(COutputStream* target, int level) {
  if (long err = close())
    return QEL_PASS_ERROR(err, getFullName());
  resetState(m_state);
  // The buffer is taken when the stream is made; a block refused then is asked for once more, and
  // without it nothing is deflated (nor written to the target).
  if (m_buffer.data() == nullptr && m_buffer.tryAllocinit(kBufferSize) == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_open_NoMemory Out of memory: no buffer to deflate into.");
  m_target = target;
  z_stream& s = zs(m_state);
  int result = deflateInit_(&s, level, ZLIB_VERSION, int(sizeof(z_stream)));
  if (result == Z_MEM_ERROR) {
    m_target = nullptr;
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_open_deflateMemory Out of memory: nothing could be deflated.");
  }
  if (result != Z_OK) {
    m_target = nullptr;
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).", dec(result),
                     zlibMessage(s));
  }
  m_deflating = true;
  s.next_in = nullptr;
  s.avail_in = 0;
  s.next_out = m_buffer.data();
  s.avail_out = kBufferSize;
  return 0;
}

long COutputZipStream::write(void const* data, int count) {
  if (m_target == nullptr || !m_deflating)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_write_NoStream Output stream not specified.");
  z_stream& s = zs(m_state);
  s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  s.avail_in = count > 0 ? unsigned(count) : 0u;
  for (;;) {
    if (s.avail_in == 0 && s.avail_out > 0)
      return 0;
    if (s.avail_out == 0) {
      s.next_out = m_buffer.data();
      s.avail_out = kBufferSize;
    }
    int result = deflate(&s, Z_NO_FLUSH);
    if (result != Z_OK)
      return QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).", dec(result),
                       zlibMessage(s));
    if (s.avail_out == 0) {
      if (long err = m_target->write(m_buffer.data(), kBufferSize))
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
}

long COutputZipStream::close() {
  if (m_target == nullptr)
    return 0;
  COutputStream* target = m_target;
  m_target = nullptr;
  if (!m_deflating)
    return 0;
  z_stream& s = zs(m_state);
  long err = 0;
  for (;;) {
    if (s.avail_out == 0) {
      s.next_out = m_buffer.data();
      s.avail_out = kBufferSize;
    }
    int result = deflate(&s, Z_FINISH);
    if (result != Z_OK && result != Z_STREAM_END) {
      err = QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).", dec(result),
                      zlibMessage(s));
      break;
    }
    if (s.avail_out == 0) {
      if ((err = target->write(m_buffer.data(), kBufferSize))) {
        err = QEL_PASS_ERROR(err, getFullName());
        break;
      }
      // Free at once: a stream that ends exactly at a full buffer leaves nothing more to write.
      s.next_out = m_buffer.data();
      s.avail_out = kBufferSize;
    }
    if (result == Z_STREAM_END) {
      int used = kBufferSize - int(s.avail_out);
      if ((err = target->write(m_buffer.data(), used)))
        err = QEL_PASS_ERROR(err, getFullName());
      break;
    }
  }
  // Deflating ends on every path, so that a failed close leaves no zlib memory behind.
  m_deflating = false;
  int result = deflateEnd(&s);
  if (err == 0 && result != Z_OK)
    err = QEL_ERROR(0, getFullName(), "@qelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).", dec(result),
                    zlibMessage(s));
  return err;
}

// ---------------------------------------------------------------------------------------------
// Compressed blocks

long CInputStream::readCompressedData(CByteBuffer& buffer, int tag, CBlockPart* part) {
  if (part)
    *part = CBlockPart();
  int readTag;
  if (long err = readInt32(readTag))
    return QEL_PASS_ERROR(err, getFullName());
  if (readTag != tag)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading compressed data (expected %1, read %2).",
                     dec(tag), dec(readTag));
  unsigned char sizeBytes[4];
  if (long err = read(sizeBytes, 4))
    return QEL_PASS_ERROR(err, getFullName());
  int check;
  if (long err = readInt32(check))
    return QEL_PASS_ERROR(err, getFullName());
  int computed = headerCheck(sizeBytes);
  if (computed != check)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading compressed data (expected %1, read %2).",
                     dec(check), dec(computed));
  int size = fromBytes(sizeBytes);
  if (size < 0)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStream_readCompressedData_InvalidSize Invalid size %1 encountered when reading compressed data.",
                     dec(size));
  // The size comes from the file: no record of the tag's kind is that large, so the block is
  // refused before anything is inflated or allocated for it.
  if (!isWithinRecordBound(tag, size))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CInputStream_readCompressedData_TooLarge The compressed data declares %1 bytes, more than the %2 "
                     "bytes a record of its kind can hold.",
                     dec(size), dec(maxRecordBytes(tag)));

  // The payload is decoded into storage that grows with the bytes inflating really produces, so
  // a damaged size cannot force a large allocation; only a complete payload replaces the
  // caller's buffer.
  CByteBuffer payload;
  if (payload.tryAllocinit(size < kDecodeStep ? size : kDecodeStep) == nullptr)
    return outOfMemory(size);
  CInputZipStream zip;
  // A stream whose input ends early leaves what it inflated to a caller that can use part of a
  // record: after a cut those bytes are as written, but a changed byte can look the same (codes
  // that run out without an error of zlib's), so the caller treats them as damaged. A stream zlib
  // refuses leaves nothing: the damage may lie anywhere before the point where zlib
  // noticed it (after a wrong check value, anywhere at all). Nor does a stream that inflated more
  // than its declared size before its input ran out: cut, it could only have given less.
  auto failed = [&](long err) {
    if (part && zip.isCut() && !zip.isDamaged() && zip.getInflatedCount() <= (long long)size) {
      long long const inflated = zip.getInflatedCount();
      int const kept = int(inflated < size ? inflated : size);
      part->isCut = true;
      if (kept > 0) {
        CByteBuffer start;
        if (unsigned char* room = start.allocinit(kept)) {
          std::memcpy(room, payload.data(), size_t(kept));
          part->data.moveFrom(start);
        }
      }
    }
    return QEL_PASS_ERROR(err, getFullName());
  };
  if (long err = zip.open(this))
    return QEL_PASS_ERROR(err, getFullName());
  int done = 0;
  while (done < size) {
    if (done == payload.capacity()) {
      long long grown = (long long)done * 2;
      if (!payload.tryIncreaseCapacity(int(grown < size ? grown : size)))
        return outOfMemory(size);
    }
    int want = payload.capacity() - done;
    if (long err = zip.read(payload.data() + done, want))
      return failed(err);
    done += want;
  }
  // The rest of the zlib stream is inflated and dropped, so that its check value is verified
  // whatever the size in the header asked for; but only a little of it: the record is read
  // whole, and a stream that goes on far beyond its declared size (a small block can inflate to
  // gigabytes) is refused rather than inflated for seconds.
  if (long err = zip.readToEnd(kTrailingLimit))
    return failed(err);
  if (long err = zip.close())
    return QEL_PASS_ERROR(err, getFullName());
  buffer.moveFrom(payload);
  return 0;
}

long COutputStream::writeCompressedData(CByteBuffer const& buffer, int tag) {
  int size = buffer.capacity() > 0 ? buffer.capacity() : 0;
  // A record its reader would refuse is not written at all: saved, it would read as nothing, and
  // the next save over it would lose what it replaced.
  if (!isWithinRecordBound(tag, size)) {
    CString const kind(recordKind(tag).name);
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_COutputStream_writeCompressedData_TooLarge The %1 would be %2 bytes, more than the %3 bytes a %1 "
                     "can hold.",
                     kind, dec(size), dec(maxRecordBytes(tag)));
  }
  // The deflater is set up first: one the system has no memory for fails before a byte of the
  // record reaches this stream.
  COutputZipStream zip;
  if (long err = zip.open(this, Z_DEFAULT_COMPRESSION))
    return QEL_PASS_ERROR(err, getFullName());
  unsigned char sizeBytes[4];
  putLE32(sizeBytes, uint32_t(size));
  if (long err = writeInt32(tag))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = write(sizeBytes, 4))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = writeInt32(headerCheck(sizeBytes)))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = zip.write(buffer.data(), size))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = zip.close())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
