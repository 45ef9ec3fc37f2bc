/*
 * Connects a data set's stream reader and writer to resources, files and byte buffers. Loading
 * opens a source and passes it to the subclass's loadSetFromStream; storing runs storeSetToStream
 * into a buffered file or a memory writer. A failure is handed back as the same error record,
 * extended by a location line at each level.
 */
#include "Core/CDataSet.h"

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

namespace qel {

namespace {

// Writes the set through a buffered stream into a file, flushing the buffer.
long writeToFile(CDataSet& set, CFileWriter& file) {
  COutputBufStream buffered(file, CDataSet::kStoreBufferSize);
  if (long err = set.storeSetToStream(&buffered))
    return QEL_PASS_ERROR(err, getFullName());
  // Bytes still in the buffer would be missing from the file that commit renames into place, so
  // they go out first.
  if (long err = buffered.flush())
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace

long CDataSet::loadSet(CString const& name) {
  CResourceReader reader;
  if (long err = reader.open(name))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = loadSetFromStream(&reader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDataSet::loadSet(CByteBuffer const& buffer) {
  CMemoryReader reader(buffer);
  if (long err = loadSetFromStream(&reader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDataSet::storeSet(CString const& name) {
  // The standard streams cannot be replaced by a rename: they are written directly.
  if (name == "-" || name == "-e") {
    CFileWriter file;
    if (long err = file.open(name, false))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = writeToFile(*this, file))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }

  CSafeFileWriter file;
  // Each step runs only if the one before succeeded; without a commit, the writer's destructor
  // discards the temporary file.
  long err = file.open(name);
  if (!err)
    err = writeToFile(*this, file.getFile());
  if (!err)
    err = file.commit();
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CDataSet::storeSet(CByteBuffer& buffer) {
  CWriteSeqBuffer written(kStoreBufferSize);
  if (long err = storeSetToStream(&written))
    return QEL_PASS_ERROR(err, getFullName());
  written.moveToBuffer(buffer);
  return 0;
}

} // namespace qel
