#pragma once
// zlib streams: an input stream that inflates a zlib-wrapped stream read from another input
// stream, and an output stream that deflates into another output stream. Both work through a
// fixed 32768-byte buffer and take zlib's working memory from the pooled allocator. The zlib
// state lives inside the object as opaque storage, so that only the implementation sees zlib.

#include "Core/CStream.h"

namespace qel {

// Storage for one zlib stream state (checked against the real structure where zlib is used).
struct CZlibState {
  static constexpr int kBytes = 112;
  alignas(8) unsigned char Room[kBytes];
};

class CInputZipStream : public CInputStream {
public:
  static constexpr int kBufferSize = 32768;

  CInputZipStream();
  CInputZipStream(CInputZipStream const&) = delete;
  CInputZipStream& operator=(CInputZipStream const&) = delete;
  ~CInputZipStream() override;

  // Starts inflating the zlib stream that follows in source (not owned). A failed open leaves the
  // stream closed.
  long open(CInputStream* source);
  // Produces exactly count bytes of inflated data or fails.
  long read(void* data, int count) override;
  // Inflates the rest of the zlib stream and drops what it produces, so that the stream's
  // Adler-32 trailer is checked: a damaged stream fails with the inflate error, and input that
  // ends before the stream does with the premature-end error. At most maxBytes more are inflated:
  // a stream that goes on beyond them fails with the too-long error, so a small input cannot keep
  // its reader inflating for long.
  long readToEnd(int maxBytes);
  long close();
  // The bytes inflated since open.
  long long getInflatedCount() const;
  // Whether the source ran out before the zlib stream ended, with no error of zlib's: what a crash
  // in the middle of a write leaves, but also what a changed byte can make of the rest of a
  // stream, so what was inflated is not known to be as written.
  bool isCut() const { return m_sourceEnded && !m_ended; }
  // Whether inflating stopped at data that cannot be a zlib stream's (a code, a distance or the
  // check value): the stream is damaged. Nothing inflated from it is known to be as written: a
  // changed byte may turn what follows it into other codes long before zlib notices, and a wrong
  // check value says only that some byte differs.
  bool isDamaged() const { return m_damaged; }

private:
  long fillInput();
  // The error of a failed inflate call; notes whether the data was damaged.
  long inflateFailed(int result);

  CByteBuffer m_buffer;
  CZlibState m_state;
  CInputStream* m_source = nullptr;
  bool m_inflating = false;
  // inflate has reported the end of the zlib stream (its check value verified).
  bool m_ended = false;
  // The source had no more bytes to give.
  bool m_sourceEnded = false;
  // inflate has found the data damaged.
  bool m_damaged = false;
};

class COutputZipStream : public COutputStream {
public:
  static constexpr int kBufferSize = 32768;

  COutputZipStream();
  COutputZipStream(COutputZipStream const&) = delete;
  COutputZipStream& operator=(COutputZipStream const&) = delete;
  ~COutputZipStream() override;

  // Starts deflating into target (not owned) at the given zlib compression level (-1: default).
  // A failed open leaves the stream closed.
  long open(COutputStream* target, int level);
  long write(void const* data, int count) override;
  // Finishes the zlib stream and writes the rest of it to the target.
  long close();

private:
  CByteBuffer m_buffer;
  CZlibState m_state;
  COutputStream* m_target = nullptr;
  bool m_deflating = false;
};

} // namespace qel
