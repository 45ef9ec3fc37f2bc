#include "Core/CTextWriter.h"

#include "Core/CErrorCode.h"

namespace qel {

namespace {

// The text of a string as UTF-8, without a zero byte.
long writeText(COutputStream& stream, CString const& text) {
  if (text.isWide())
    return stream.writeTextInner(text.getDataWide(), false);
  return stream.writeTextInner(text.getBytes(), false);
}

} // namespace

// Until it is opened, the buffer's text goes to the unopened file writer, which refuses it.
CTextWriter::CTextWriter() : LineEnd("\n"), m_stream(m_file, kBufferSize) {}

CTextWriter::~CTextWriter() {
  if (long err = flush()) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

long CTextWriter::open(CString const& path) {
  if (long err = m_file.open(path, false))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = m_stream.open(m_file, kBufferSize))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextWriter::open(CFileBase& file) {
  if (long err = m_file.inherit(file))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = m_stream.open(m_file, kBufferSize))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextWriter::openStream(COutputStream& target) {
  if (long err = m_stream.open(target, kBufferSize))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextWriter::writeLine(CString const& line) {
  if (long err = writeText(m_stream, line))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = writeText(m_stream, LineEnd))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CTextWriter::flush() {
  if (long err = m_stream.flush())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
