#include "Core/CDataSet.h"

#include "Core/CErrorCode.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"

namespace qel {

namespace {

// Writes the set through a buffered stream into a file that is open for rewriting, flushing the
// buffer and then the file.
long writeToFile(CDataSet& set, CFileWriter& file) {
  COutputBufStream buffered(file, CDataSet::kStoreBufferSize);
  if (long err = set.storeSetToStream(&buffered))
    return QEL_PASS_ERROR(err, getFullName());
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

  CString temporary = name;
  temporary += ".tmp";
  {
    CFileWriter file;
    if (long err = file.open(temporary, false))
      return QEL_PASS_ERROR(err, getFullName());
    long err = writeToFile(*this, file);
    if (!err)
      err = file.flush();
    if (err) {
      CSystem::deleteFile(temporary);
      return QEL_PASS_ERROR(err, getFullName());
    }
    // A failure to close is only written to the log, by the writer's destructor.
  }
  if (!CSystem::renameFile(temporary, name)) {
    CSystem::deleteFile(temporary);
    return QEL_ERROR(0, getFullName(), "@qelstr_CDataSet_storeSet_RenameError Unable to replace file '%1' with '%2'.", name,
                     temporary);
  }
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
