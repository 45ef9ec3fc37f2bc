#include "Core/CResourceReader.h"

#include "Core/CBytePacking.h"
#include "Core/CErrorCode.h"
#include "Core/CFile.h"

namespace qel {

// Filled once at start-up, before any reader exists, and only read afterwards; the entries point
// into the program's constant data and are never freed.
CMap<CString, CResourceReader::CResourceInfo> CResourceReader::MemoryResList __attribute__((init_priority(103)));

void CResourceReader::registerResources(CResourceRow const* table) {
  for (CResourceRow const* row = table; row->blob != nullptr; ++row) {
    unsigned char const* blob = row->blob;
    uint32_t count = getLE32(blob);
    CResourceInfo& info = MemoryResList[row->name];
    info.data = blob + 4;
    info.size = int32_t(count);
  }
}

long CResourceReader::open(CString const& name) {
  m_inner.reset();
  // Exact names only: no case folding and no path normalisation, so "./x" or "X" is not "x".
  if (auto const* entry = MemoryResList.findNode(name)) {
    m_inner = new CMemoryReaderStatic(entry->value.data, entry->value.size);
    return 0;
  }
  // Any other name is a file (a relative one is found from the current folder). A file reader
  // that failed to open stays the inner stream, and operations on it fail.
  CFileReader* file = new CFileReader;
  m_inner = file;
  if (long err = file->open(name, false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::notOpen() const {
  return QEL_ERROR(0, getFullName(), "@qelstr_CResourceReader_NotOpen No resource has been opened on this reader.");
}

unsigned char const* CResourceReader::getDataPtr() const { return m_inner ? m_inner->getDataPtr() : nullptr; }

long CResourceReader::skip(int count) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->skip(count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::read(void* data, int count) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->read(data, count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::readStreamed(void* data, int& count) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->readStreamed(data, count))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::getPosition(long long& position) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->getPosition(position))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::setPosition(long long position) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->setPosition(position))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CResourceReader::getSize(long long& size) {
  if (!m_inner)
    return notOpen();
  if (long err = m_inner->getSize(size))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
