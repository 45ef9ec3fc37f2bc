#pragma once
// A reader of text files line by line: bytes are pulled from a file (or any input stream) through
// one buffer of 16384 bytes that is refilled in place, decoded as UTF-8 and handed out one line at
// a time, without its line end. LF ends a line; every CR is dropped; the real end of the data ends
// the last line. A line stays in the 8-bit form until a character above 255 occurs, then it is
// widened to 32-bit code points.
//
// The text is outside input, so decoding never stops early: a zero byte, a byte that starts no
// UTF-8 sequence and a sequence cut off by the end of the file are skipped one byte at a time
// (a UTF-16 file therefore reads as its low bytes, not as an empty file); so is the lead byte of
// a sequence that is no UTF-8 (broken, longer than needed, a surrogate, beyond U+10FFFF). A line longer than
// `MaxLineLength` characters is refused with an error instead of growing further.
//
// Errors name the reader and wrap the failing call's record. One thread at a time.

#include "Core/CBuffer.h"
#include "Core/CFile.h"
#include "Core/CStream.h"
#include "Core/CString.h"

namespace qel {

class CTextReaderLine {
public:
  static constexpr int BufferSize = 16384;
  static constexpr int MaxLineLength = 65536;

  CTextReaderLine() = default;
  ~CTextReaderLine();
  CTextReaderLine(CTextReaderLine const&) = delete;
  CTextReaderLine& operator=(CTextReaderLine const&) = delete;

  // 0 is UTF-8, the only encoding; another number is refused (false) and changes nothing.
  bool setEncoding(int newEncoding);
  int getEncoding() const { return encoding; }
  // Opens the file for reading and reads from it.
  long open(CString const& path);
  // Reads from a stream the caller keeps alive (tests and fuzzing read from memory).
  void setStream(CInputStream* input);
  // The next line without its end; `endChar` receives 10 when LF ended it, 0 at the end of the
  // data (that line may hold text).
  long readLine(CString& line, int& endChar);
  // The open file's size in bytes (0 when reading from a stream without a size).
  long getSize(long long& size);

private:
  long fillBuffer();
  // One character, or 0 at the end of the data.
  long decodeNextChar(int& character);

  int encoding = -1;
  CByteBuffer buffer;
  CFileReader file;
  CInputStream* stream = nullptr;
  int position = 0;
  int left = 0;
  bool isEndOfData = false;
};

} // namespace qel
