/*
 * In-memory and buffered byte streams. A reader walks a memory range with a position that stays
 * between 0 and the size, so a refused call moves nothing. A growing writer appends to a list of
 * blocks in which only the last has room; its bytes are then counted, exported to another stream
 * or handed over as one buffer. A third class gathers small writes in a fixed buffer and passes
 * them to a target stream when it overflows or is flushed. Failures mostly come back as a nonzero
 * error record, which callers pass on.
 */
#include "Core/CMemoryStream.h"

#include <cstring>
#include <new>

#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// CMemoryReader

long CMemoryReader::read(void* data, int count) {
  // Negative counts are refused like reads past the end: nothing is copied from before the data.
  if (count < 0 || count > m_size - m_position)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count %2, size %3).",
                     dec(m_position), dec(count), dec(m_size));
  // The copy is skipped for zero bytes because memcpy must not be given a null pointer, even with
  // a length of 0.
  if (count > 0)
    std::memcpy(data, m_data + m_position, size_t(count));
  m_position += count;
  return 0;
}

long CMemoryReader::skip(int count) {
  // Comparing with the bytes left, rather than adding count to the position, cannot overflow. At
  // position 8 of 10, a count of 2 is accepted and ends at the end; 3 is refused.
  if (count < 0 || count > m_size - m_position)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, count %2, size %3).",
                     dec(m_position), dec(count), dec(m_size));
  m_position += count;
  return 0;
}

// Unlike read, this shortens the request instead of failing, and count returns what was copied. At
// position 8 of 10, asking for 5 gives 2; the next call gives 0, which marks the end.
long CMemoryReader::readStreamed(void* data, int& count) {
  int available = m_size - m_position;
  if (count < 0)
    count = 0;
  if (count > available)
    count = available;
  if (count > 0)
    std::memcpy(data, m_data + m_position, size_t(count));
  m_position += count;
  return 0;
}

long CMemoryReader::getPosition(long long& position) {
  position = m_position;
  return 0;
}

long CMemoryReader::setPosition(long long position) {
  if (position < 0 || position > m_size)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos %1, size %2).",
                     dec(position), dec(m_size));
  // The range check has to come before this cast, or a large 64-bit position could wrap to a
  // valid-looking one. The size itself is allowed and means the end.
  m_position = int32_t(position);
  return 0;
}

long CMemoryReader::getSize(long long& size) {
  size = m_size;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// CWriteSeqBuffer

CWriteSeqBuffer::~CWriteSeqBuffer() {
  for (int i = 0; i < m_blocks.getCount(); ++i)
    freemem(m_blocks[i].Data);
}

long CWriteSeqBuffer::write(void const* data, int count) {
  if (count <= 0)
    return 0;
  unsigned char const* bytes = static_cast<unsigned char const*>(data);
  // With no block yet, m_free is 0, so the first write goes on to allocate.
  if (count <= m_free) {
    std::memcpy(m_writePointer, bytes, size_t(count));
    m_writePointer += count;
    m_free -= count;
    return 0;
  }
  // The new block and its entry are taken before a byte moves: a refusal leaves what was written
  // as it was, and none of these bytes.
  int const rest = m_blocks.getCount() > 0 ? count - m_free : count;
  // With a minimum of 64 and 10 bytes free, a write of 30 leaves a rest of 20: 10 bytes finish the
  // old block, and a new one of 64 takes 20 and keeps 44 free. A rest of 90 would get a block of
  // exactly 90.
  int size = rest > m_minimumBlockSize ? rest : m_minimumBlockSize;
  unsigned char* block = static_cast<unsigned char*>(tryAllocmem(unsigned(size)));
  if (block == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CWriteSeqBuffer_write_NoMemory Out of memory: no room for %1 more bytes.",
                     dec(count));
  try {
    m_blocks.add();
  } catch (std::bad_alloc const&) {
    // The block is on no list yet, so the destructor would not free it.
    freemem(block);
    return QEL_ERROR(0, getFullName(), "@qelstr_CWriteSeqBuffer_write_NoMemory Out of memory: no room for %1 more bytes.",
                     dec(count));
  }
  int const blocks = m_blocks.getCount();
  // The old block is filled to its last byte first, so every block but the last is full and its
  // Count is also its length. Growing the list does not disturb m_writePointer, which points into
  // the block and not into the entry.
  if (blocks > 1) {
    if (m_free > 0)
      std::memcpy(m_writePointer, bytes, size_t(m_free));
    bytes += m_free;
    count -= m_free;
    m_blocks[blocks - 2].Count = m_currentBlockSize;
  }
  CWriteBuffer& entry = m_blocks[blocks - 1];
  entry.Data = block;
  entry.Count = size;
  std::memcpy(block, bytes, size_t(count));
  m_currentBlockSize = size;
  m_writePointer = block + count;
  m_free = size - count;
  return 0;
}

int CWriteSeqBuffer::getWriteCount() const {
  int blocks = m_blocks.getCount();
  if (blocks == 0)
    return 0;
  int total = 0;
  for (int i = 0; i < blocks - 1; ++i)
    total += m_blocks[i].Count;
  // The last block's Count is its capacity, so its content is the capacity less the free part: one
  // full block of 64 and a last one of 64 with 44 free make 84.
  return total + m_currentBlockSize - m_free;
}

void CWriteSeqBuffer::clear() {
  int blocks = m_blocks.getCount();
  if (blocks == 0)
    return;
  // The last block is kept for reuse, so refilling up to its size needs no allocation. Its entry
  // is copied out first, as cutting the list to one item drops it.
  CWriteBuffer last = m_blocks[blocks - 1];
  for (int i = 0; i < blocks - 1; ++i)
    freemem(m_blocks[i].Data);
  m_blocks.setItemCount(1);
  m_blocks[0] = last;
  m_currentBlockSize = last.Count;
  m_writePointer = last.Data;
  m_free = m_currentBlockSize;
}

// Hands the content to the caller's buffer, which owns the storage from then on, and leaves this
// object empty but ready for new writes.
void CWriteSeqBuffer::moveToBuffer(CByteBuffer& buffer) {
  int blocks = m_blocks.getCount();
  unsigned char* joined = nullptr;
  int count = 0;
  if (blocks == 1) {
    // The block itself becomes the buffer's storage; nothing is copied.
    joined = m_blocks[0].Data;
    count = m_currentBlockSize - m_free;
  } else if (blocks > 1) {
    count = getWriteCount();
    // Taken before anything changes: a refused block leaves this buffer and the caller's as they
    // were, and the caller hears it as the framework's objects say it, by std::bad_alloc.
    joined = static_cast<unsigned char*>(allocmem(unsigned(count > 0 ? count : 1)));
    unsigned char* out = joined;
    for (int i = 0; i < blocks - 1; ++i) {
      std::memcpy(out, m_blocks[i].Data, size_t(m_blocks[i].Count));
      out += m_blocks[i].Count;
      freemem(m_blocks[i].Data);
    }
    std::memcpy(out, m_blocks[blocks - 1].Data, size_t(m_currentBlockSize - m_free));
    freemem(m_blocks[blocks - 1].Data);
  }
  // With no blocks written, the caller's buffer ends up null with a count of 0.
  buffer.freeData();
  buffer.Data = joined;
  buffer.Count = count;
  // The entries must go, since their blocks are now freed or owned by the caller's buffer, and the
  // destructor would free them again.
  m_blocks.clear();
  m_free = 0;
  m_currentBlockSize = 0;
  m_writePointer = nullptr;
}

long CWriteSeqBuffer::exportToStream(COutputStream& stream) const {
  int blocks = m_blocks.getCount();
  for (int i = 0; i < blocks; ++i) {
    // Full blocks are written whole, the last only up to its used part. After an error, the target
    // keeps the blocks written before it; this buffer is unchanged either way.
    int count = i + 1 < blocks ? m_blocks[i].Count : m_currentBlockSize - m_free;
    if (long err = stream.write(m_blocks[i].Data, count))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// COutputBufStream

COutputBufStream::COutputBufStream(COutputStream& target, int size) : m_target(&target) {
  m_buffer.allocinit(size > 0 ? size : 1);
}

COutputBufStream::~COutputBufStream() {
  // Remaining bytes are written here, so the target must still exist. A destructor can return no
  // error, so a failure is only echoed.
  if (long err = flush()) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

// Points the object at another target, reusing the storage when it is large enough. Bytes still
// waiting belong to the former target, so flush has to come first.
long COutputBufStream::open(COutputStream& target, int size) {
  if (m_fill > 0)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not flushed.");
  if (size < 1)
    size = 1;
  m_target = &target;
  if (m_buffer.data() == nullptr || m_buffer.capacity() < size) {
    m_buffer.freeData();
    // Cleared before the new allocation, so that the buffer does not point to freed storage
    // meanwhile.
    m_buffer.Data = nullptr;
    m_buffer.Count = 0;
    m_buffer.allocinit(size);
  }
  m_buffer.Count = size;
  return 0;
}

long COutputBufStream::write(void const* data, int count) {
  if (count <= 0)
    return 0;
  if (!m_target)
    return QEL_ERROR(0, getFullName(), "@qelstr_COutputBufStream_write_NoStream Output stream not specified.");
  unsigned char const* bytes = static_cast<unsigned char const*>(data);
  int size = m_buffer.capacity();
  // A write that exactly fills the buffer stays in it; the next write or a flush sends it on.
  if (count <= size - m_fill) {
    std::memcpy(m_buffer.data() + m_fill, bytes, size_t(count));
    m_fill += count;
    return 0;
  }
  int head = size - m_fill;
  std::memcpy(m_buffer.data() + m_fill, bytes, size_t(head));
  // Reset before the target is called, so a failed write is not repeated by a later flush or the
  // destructor.
  m_fill = 0;
  if (long err = m_target->write(m_buffer.data(), size))
    return QEL_PASS_ERROR(err, getFullName());
  bytes += head;
  count -= head;
  // With a size of 8 and 6 bytes waiting, a write of 5 sends 8 and keeps 3. A write of 13 sends 8,
  // then passes the other 11 straight to the target, as they would not fit.
  if (count < size) {
    std::memcpy(m_buffer.data(), bytes, size_t(count));
    m_fill = count;
    return 0;
  }
  if (long err = m_target->write(bytes, count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long COutputBufStream::flush() {
  if (m_fill <= 0)
    return 0;
  int fill = m_fill;
  m_fill = 0;
  if (long err = m_target->write(m_buffer.data(), fill))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
