#pragma once
// Streams in memory: a reader of a byte range in place, a write buffer that grows as a chain of
// blocks, and a buffering stage in front of a slow output stream.

#include "Core/CArray.h"
#include "Core/CStream.h"

namespace qel {

class CMemoryReader : public CPosInputStream {
public:
  CMemoryReader() = default;
  explicit CMemoryReader(CByteBuffer const& buffer) : m_data(buffer.data()), m_size(buffer.capacity()) {}
  CMemoryReader(unsigned char const* data, int size) : m_data(data), m_size(size < 0 ? 0 : size) {}

  long read(void* data, int count) override;
  long skip(int count) override;
  long readStreamed(void* data, int& count) override;
  long getPosition(long long& position) override;
  long setPosition(long long position) override;
  long getSize(long long& size) override;

  // Bytes left to read.
  int getRemaining() const { return m_size - m_position; }

protected:
  unsigned char const* m_data = nullptr;
  int32_t m_size = 0;
  int32_t m_position = 0;
};

class CWriteSeqBuffer : public COutputStream, public CQelMemAllocator {
public:
  struct CWriteBuffer {
    unsigned char* Data;
    int32_t Count;
  };

  explicit CWriteSeqBuffer(int minimumBlockSize) : m_minimumBlockSize(minimumBlockSize > 0 ? minimumBlockSize : 1) {}
  CWriteSeqBuffer(CWriteSeqBuffer const&) = delete;
  CWriteSeqBuffer& operator=(CWriteSeqBuffer const&) = delete;
  ~CWriteSeqBuffer() override;

  // Appends the bytes. A block the system refuses is an out-of-memory error, and none of these
  // bytes is written.
  long write(void const* data, int count) override;
  int getWriteCount() const;
  // Frees every block but the last, which stays as the only, empty, block.
  void clear();
  // Moves everything written into one byte buffer and leaves this buffer empty. When the joined
  // copy's block is refused it throws std::bad_alloc and changes neither buffer.
  void moveToBuffer(CByteBuffer& buffer);
  // Writes everything written to a stream; this buffer is unchanged.
  long exportToStream(COutputStream& stream) const;

  int getBlockCount() const { return m_blocks.getCount(); }
  CWriteBuffer const& getBlock(int index) const { return m_blocks[index]; }

private:
  int32_t m_minimumBlockSize;
  int32_t m_free = 0;
  int32_t m_currentBlockSize = 0;
  unsigned char* m_writePointer = nullptr;
  CArray<CWriteBuffer, 32> m_blocks;
};

class COutputBufStream : public COutputStream {
public:
  COutputBufStream() = default;
  COutputBufStream(COutputStream& target, int size);
  COutputBufStream(COutputBufStream const&) = delete;
  COutputBufStream& operator=(COutputBufStream const&) = delete;
  ~COutputBufStream() override;

  long open(COutputStream& target, int size);
  long write(void const* data, int count) override;
  long flush();

  int getFill() const { return m_fill; }

private:
  COutputStream* m_target = nullptr;
  CByteBuffer m_buffer;
  int32_t m_fill = 0;
};

} // namespace qel
