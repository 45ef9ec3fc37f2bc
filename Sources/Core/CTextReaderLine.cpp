#include "Core/CTextReaderLine.h"

#include <cstring>

#include "Core/CErrorCode.h"

namespace qel {

namespace {

CString const kContext("CTextReaderLine");

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if ((lead & 0xE0) == 0xC0)
    return 2;
  if ((lead & 0xF0) == 0xE0)
    return 3;
  if ((lead & 0xF8) == 0xF0)
    return 4;
  return 0;
}

} // namespace

CTextReaderLine::~CTextReaderLine() = default; // the file closes with its reader

bool CTextReaderLine::setEncoding(int newEncoding) {
  if (newEncoding != 0)
    return false;
  encoding = newEncoding;
  return true;
}

long CTextReaderLine::open(CString const& path) {
  if (buffer.capacity() < BufferSize)
    buffer.increaseCapacity(BufferSize);
  if (long err = file.open(path, false))
    return QEL_PASS_ERROR(err, kContext);
  setStream(&file);
  return 0;
}

void CTextReaderLine::setStream(CInputStream* input) {
  if (buffer.capacity() < BufferSize)
    buffer.increaseCapacity(BufferSize);
  stream = input;
  position = 0;
  left = 0;
  isEndOfData = false;
}

long CTextReaderLine::getSize(long long& size) {
  size = 0;
  if (stream != &file)
    return 0;
  if (long err = file.getSize(size))
    return QEL_PASS_ERROR(err, kContext);
  return 0;
}

long CTextReaderLine::fillBuffer() {
  if (!stream || isEndOfData)
    return 0;
  unsigned char* data = buffer.data();
  if (left > 0 && position > 0)
    std::memmove(data, data + position, size_t(left));
  position = 0;
  int count = BufferSize - left;
  if (count <= 0)
    return 0;
  if (long err = stream->readStreamed(data + left, count))
    return QEL_PASS_ERROR(err, kContext);
  if (count <= 0)
    isEndOfData = true;
  else
    left += count;
  return 0;
}

long CTextReaderLine::decodeNextChar(int& character) {
  character = 0;
  for (;;) {
    if (left < 4 && !isEndOfData)
      if (long err = fillBuffer())
        return QEL_PASS_ERROR(err, kContext);
    if (left <= 0)
      return 0; // the end of the data
    unsigned char const* p = buffer.data() + position;
    int const length = sequenceLength(p[0]);
    if (length == 0 || p[0] == 0 || length > left) {
      // A zero byte, a stray byte or a sequence cut off by the end: skipped on its own.
      ++position;
      --left;
      continue;
    }
    int value = length == 1 ? p[0] : p[0] & (0xFF >> (length + 1));
    bool valid = true;
    for (int i = 1; i < length; ++i) {
      valid = valid && (p[i] & 0xC0) == 0x80;
      value = (value << 6) | (p[i] & 0x3F);
    }
    // Not UTF-8: a broken sequence, a longer form than needed, a surrogate or a value beyond
    // U+10FFFF. Its lead byte is skipped and decoding goes on at the next byte.
    static int const shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || value < shortest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      ++position;
      --left;
      continue;
    }
    position += length;
    left -= length;
    character = value;
    return 0;
  }
}

long CTextReaderLine::readLine(CString& line, int& endChar) {
  line = CString(); // back to the 8-bit form
  endChar = 0;
  if (encoding != 0)
    return QEL_ERROR(0, kContext, "@qelstr_CTextReaderLine_readLine_NoEncoding No text encoding selected.");
  for (;;) {
    int c = 0;
    if (long err = decodeNextChar(c))
      return QEL_PASS_ERROR(err, kContext);
    if (c == 0 || c == 10) {
      endChar = c;
      return 0;
    }
    if (c == 13)
      continue;
    if (line.getLength() >= MaxLineLength)
      return QEL_ERROR(0, kContext, "@qelstr_CTextReaderLine_readLine_LineTooLong A line is longer than %1 characters.",
                       CString::itos(MaxLineLength));
    line += c;
  }
}

} // namespace qel
