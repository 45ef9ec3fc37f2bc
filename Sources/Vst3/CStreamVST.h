#pragma once
// The framework's streams over a host's IBStream, for one state call: the host's stream is neither
// owned nor reference-counted, so a stream object lives on the stack of the call that received it.
//
// Both sides are bounded and exact: `read` asks the host again after a read that delivered fewer
// bytes than asked (the stream interface allows it) and fails unless every byte asked for arrives
// before the stream ends (a short stream is an error here, not left to the record's checks to
// notice), `readStreamed`
// reports the count the host delivered and never more than asked, and `write` fails unless the
// host took every byte. A null host stream, a negative count or a host error is a failure. Reads
// run on the thread of the state calls that make them: the host's main thread, or one of its own.

#include "Core/CStream.h"

namespace Steinberg {
class IBStream;
}

class CInputStreamVST : public qel::CInputStream {
public:
  explicit CInputStreamVST(Steinberg::IBStream* stream) : m_stream(stream) {}
  ~CInputStreamVST() override = default;

  long read(void* data, int count) override;
  long readStreamed(void* data, int& count) override;

private:
  Steinberg::IBStream* m_stream;
};

class COutputStreamVST : public qel::COutputStream {
public:
  explicit COutputStreamVST(Steinberg::IBStream* stream) : m_stream(stream) {}
  ~COutputStreamVST() override = default;

  long write(void const* data, int count) override;

private:
  Steinberg::IBStream* m_stream;
};
