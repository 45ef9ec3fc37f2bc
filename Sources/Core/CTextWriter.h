#pragma once
// Writes lines of text to a file in UTF-8, without a byte order mark, through a buffer of 16384
// bytes. Each line is followed by the line ending, a single line feed unless changed.

#include "Core/CFile.h"
#include "Core/CMemoryStream.h"

namespace qel {

class CTextWriter {
public:
  static constexpr int kBufferSize = 16384;

  CTextWriter();
  CTextWriter(CTextWriter const&) = delete;
  CTextWriter& operator=(CTextWriter const&) = delete;
  // Flushes (a failure is written to the log), then closes the file.
  ~CTextWriter();

  // Opens the file at the path for rewriting.
  long open(CString const& path);
  // Takes over the open, writable descriptor of another file object, with its lock, and writes
  // from the start of the file.
  long open(CFileBase& file);
  // Writes into another stream (not owned), which must outlive this writer; getFile() is then
  // not used.
  long openStream(COutputStream& target);
  // Writes the line's text, then the line ending.
  long writeLine(CString const& line);
  // Hands the buffered text to the file.
  long flush();

  // The file written to, for what comes after a flush (cutting it, syncing, closing).
  CFileWriter& getFile() { return m_file; }

  CString LineEnd;

private:
  CFileWriter m_file;
  COutputBufStream m_stream;
};

} // namespace qel
