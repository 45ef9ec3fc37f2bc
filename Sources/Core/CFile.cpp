#include "Core/CFile.h"

#include <cerrno>
#include <string>

#include "Core/CErrorCode.h"
#include "Core/CSystem.h"
#include "Platform/File.h"
#include "Platform/Files.h"
#include "Platform/System.h"

namespace qel {

namespace {

// A path as the system takes it: UTF-8 with every "\" written as "/", ending at a zero character.
char const* systemPath(CByteBuffer const& bytes) { return reinterpret_cast<char const*>(bytes.data()); }

constexpr long long kDeadWriterQuietSeconds = 60;

} // namespace

// ---------------------------------------------------------------------------------------------
// CFileBase

CFileBase::~CFileBase() {
  long err = close();
  if (err) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

long CFileBase::getPosition(long long& position) {
  int error = platform::seekDescriptor(m_descriptor, 0, platform::SeekOrigin::Current, position);
  if (error)
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (error %2).",
                     m_path, dec(error));
  return 0;
}

long CFileBase::setPosition(long long position) {
  long long reached = 0;
  int error = platform::seekDescriptor(m_descriptor, position, platform::SeekOrigin::Start, reached);
  if (error)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (error %3).", m_path,
                     dec(position), dec(error));
  return 0;
}

long CFileBase::getSize(long long& size) {
  long long noted = 0;
  long long end = 0;
  long long back = 0;
  int error = platform::seekDescriptor(m_descriptor, 0, platform::SeekOrigin::Current, noted);
  if (!error)
    error = platform::seekDescriptor(m_descriptor, 0, platform::SeekOrigin::End, end);
  if (!error)
    error = platform::seekDescriptor(m_descriptor, noted, platform::SeekOrigin::Start, back);
  if (error)
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
                     m_path, dec(error));
  size = end;
  return 0;
}

long CFileBase::truncate() {
  if (!m_writable)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not writable.", m_path);
  long long position = 0;
  int error = platform::seekDescriptor(m_descriptor, 0, platform::SeekOrigin::Current, position);
  if (!error)
    error = platform::truncateDescriptor(m_descriptor, position);
  if (error)
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (error %2).",
                     m_path, dec(error));
  return 0;
}

long CFileBase::tryLock(bool& locked) {
  // The lock reaches from the offset to the end of the file and beyond, so it is taken at 0.
  long long noted = 0;
  if (long err = getPosition(noted))
    return QEL_PASS_ERROR(err, getFullName());
  if (noted > 0) {
    if (long err = setPosition(0))
      return QEL_PASS_ERROR(err, getFullName());
  }
  int error = platform::tryLockDescriptor(m_descriptor);
  if (!error) {
    m_locked = true;
    locked = true;
  } else {
    locked = false;
    if (!platform::isLockHeldElsewhere(error)) {
      long err = noted > 0 ? setPosition(noted) : 0;
      return QEL_ERROR(err, getFullName(), "@qelstr_CFileBase_lock_LockError Unable to lock file '%1' (error %2).", m_path,
                       dec(error));
    }
  }
  if (noted > 0) {
    if (long err = setPosition(noted))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

long CFileBase::lock(bool& locked, int timeoutMs, int pauseMs) {
  locked = false;
  TClock start = 0;
  if (timeoutMs > 0)
    CSystem::getClock(start);
  for (;;) {
    if (long err = tryLock(locked))
      return err;
    if (locked || timeoutMs == 0)
      return 0;
    if (timeoutMs > 0 && CSystem::getClockDiffSec(start) >= timeoutMs * 0.001)
      return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_lock Lock wait timeout after %1 seconds.",
                       CString::ftos(timeoutMs * 0.001, 3));
    if (pauseMs < 1)
      platform::yieldProcessor();
    else
      platform::sleepMicroseconds(pauseMs * 1000LL);
  }
}

long CFileBase::inherit(CFileBase& other) {
  if (other.m_descriptor == -1)
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
  if (!other.m_writable)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is not writable.",
                     other.m_path);
  m_descriptor = other.m_descriptor;
  m_locked = other.m_locked;
  m_standardStream = other.m_standardStream;
  m_path = other.m_path;
  m_writable = true;
  other.m_descriptor = -1;
  other.m_locked = false;
  other.m_standardStream = false;
  other.m_path.clear();
  if (long err = setPosition(0))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CFileBase::close() {
  if (m_descriptor == -1) {
    m_path.clear();
    return 0;
  }
  if (m_locked) {
    m_locked = false;
    // The lock was taken from offset 0 and is released the same way.
    if (long err = setPosition(0))
      return QEL_PASS_ERROR(err, getFullName());
    if (int error = platform::unlockDescriptor(m_descriptor)) {
      m_lastError = error;
      return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_close_UnlockError Unable to unlock file '%1' (error %2).",
                       m_path, dec(error));
    }
  }
  int old = m_descriptor;
  bool standard = m_standardStream;
  m_descriptor = -1;
  m_standardStream = false;
  // The standard streams belong to the process (in a plug-in, to the host): they stay open.
  if (!standard) {
    if (int error = platform::closeDescriptor(old)) {
      m_lastError = error;
      return QEL_ERROR(0, getFullName(), "@qelstr_CFileBase_open_CloseError Unable to close file '%1' (error %2).", m_path,
                       dec(error));
    }
  }
  m_path.clear();
  return 0;
}

long CFileBase::prepareOpen(CString const& path, bool writable) {
  if (long err = close())
    return QEL_PASS_ERROR(err, getFullName());
  m_path = path;
  m_path.replace("\\", "/");
  m_writable = writable;
  m_locked = false;
  m_lastError = 0;
  return 0;
}

void CFileBase::useStandardStream(int descriptor, char const* name) {
  m_descriptor = descriptor;
  m_standardStream = true;
  m_path = name;
}

// ---------------------------------------------------------------------------------------------
// CFileReader

long CFileReader::open(CString const& path, bool writable) {
  if (long err = prepareOpen(path, writable))
    return QEL_PASS_ERROR(err, getFullName());
  if (m_path == "-") {
    useStandardStream(0, "stdin");
    return 0;
  }
  CByteBuffer bytes = path.convertToUTF8Path();
  int descriptor = -1;
  int error = platform::openFile(systemPath(bytes),
                                 writable ? platform::FileOpenMode::ReadWriteCreate : platform::FileOpenMode::Read,
                                 descriptor);
  if (error) {
    m_lastError = error;
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                     m_path, dec(error));
  }
  // Every file the system reads by path is one it wrote or a user chose: a pipe, a device or a
  // folder there would block the reader or feed it without end.
  if (!platform::isRegularFile(descriptor)) {
    m_lastError = platform::isFolder(descriptor) ? EISDIR : kNotRegular;
    platform::closeDescriptor(descriptor);
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileReader_open_NotRegular Unable to open file '%1' for reading: it is not a regular file.",
                     m_path);
  }
  m_descriptor = descriptor;
  return 0;
}

long CFileReader::readSome(void* data, int count, int& got) {
  got = 0;
  if (int error = platform::readDescriptor(m_descriptor, data, count, got))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).", m_path,
                     dec(count), dec(error));
  return 0;
}

long CFileReader::read(void* data, int count) {
  if (count < 1)
    return 0;
  int got = 0;
  if (long err = readSome(data, count, got))
    return err;
  if (got < count)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read %3 bytes).",
                     m_path, dec(count), dec(got));
  return 0;
}

long CFileReader::readStreamed(void* data, int& count) {
  if (count < 1)
    return 0;
  int got = 0;
  if (long err = readSome(data, count, got))
    return err;
  count = got;
  return 0;
}

long CFileReader::skip(int count) {
  long long reached = 0;
  if (int error = platform::seekDescriptor(m_descriptor, count, platform::SeekOrigin::Current, reached))
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (error %3).", m_path,
                     dec(count), dec(error));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// CFileWriter

long CFileWriter::open(CString const& path, bool append) {
  if (long err = prepareOpen(path, true))
    return QEL_PASS_ERROR(err, getFullName());
  if (m_path == "-") {
    useStandardStream(1, "stdout");
    return 0;
  }
  if (m_path == "-e") {
    useStandardStream(2, "stderr");
    return 0;
  }
  CByteBuffer bytes = path.convertToUTF8Path();
  int descriptor = -1;
  int error = platform::openFile(systemPath(bytes),
                                 append ? platform::FileOpenMode::WriteAppend : platform::FileOpenMode::WriteTruncate,
                                 descriptor);
  if (error) {
    m_lastError = error;
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).", m_path,
                     CString(append ? "appending" : "rewriting"), dec(error));
  }
  m_descriptor = descriptor;
  return 0;
}

long CFileWriter::write(void const* data, int count) {
  if (count < 1)
    return 0;
  int written = 0;
  if (int error = platform::writeDescriptor(m_descriptor, data, count, written)) {
    m_lastError = error;
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).", m_path,
                     dec(error));
  }
  if (written < count) {
    m_lastError = kShortWrite;
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written %3 bytes).",
                     m_path, dec(count), dec(written));
  }
  return 0;
}

long CFileWriter::flush() {
  if (int error = platform::syncDescriptor(m_descriptor)) {
    m_lastError = error;
    return QEL_ERROR(0, getFullName(), "@qelstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (error %2).",
                     m_path, dec(error));
  }
  return 0;
}

long CFileWriter::openUnique(CString const& prefix) {
  if (long err = prepareOpen(prefix, true))
    return QEL_PASS_ERROR(err, getFullName());
  CByteBuffer bytes = m_path.convertToUTF8Path();
  std::string made;
  int descriptor = -1;
  int error = platform::createUniqueFile(systemPath(bytes), made, descriptor);
  // The name is the prefix as given and the generated part, which is ASCII.
  int const prefixBytes = int(std::char_traits<char>::length(systemPath(bytes)));
  CString unique;
  if (int(made.size()) > prefixBytes)
    unique.assignUTF8(made.c_str() + prefixBytes);
  m_path += unique;
  if (error) {
    m_lastError = error;
    long err = QEL_ERROR(0, getFullName(), "@qelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                         m_path, CString("rewriting"), dec(error));
    m_path.clear();
    return err;
  }
  m_descriptor = descriptor;
  return 0;
}

long CFileWriter::unmarkUnique() {
  if (int error = platform::unmarkUniqueFile(m_descriptor)) {
    m_lastError = error;
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CFileWriter_unmarkUnique_Error Unable to take the writer's mark off file '%1' (error %2).", m_path,
                     dec(error));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// CSafeFileWriter

CString describeWriteError(int error, CString const& folder) {
  CString said;
  said.assignUTF8(platform::describeError(error).c_str());
  switch (error) {
  case EACCES:
  case EPERM:
  case EROFS:
    return "the folder '" + folder + "' cannot be written (" + said + ")";
  case ENOENT:
  case ENOTDIR:
    return "the folder '" + folder + "' does not exist (" + said + ")";
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return "there is no room for it (" + said + ")";
  case CFileBase::kShortWrite:
    // A disk that fills up takes part of a write and refuses the rest.
    return CString("there is no room for it (only part of it could be written)");
  case 0:
    return CString("the system gave no reason");
  default:
    return said;
  }
}

bool isNoFileError(int error) { return error == ENOENT || error == ENOTDIR; }

CString describeOpenError(int error) {
  switch (error) {
  case EISDIR:
    return CString("a folder stands in its place");
  case CFileBase::kNotRegular:
    return CString("it is not a regular file");
  case 0:
    return CString("the system gave no reason");
  default: {
    CString said;
    said.assignUTF8(platform::describeError(error).c_str());
    return said;
  }
  }
}

CSafeFileWriter::~CSafeFileWriter() { discard(); }

long CSafeFileWriter::open(CString const& target) {
  discard();
  m_targetError = 0;
  m_renameError = 0;
  m_isReplacing = false;
  m_removedTemporary.clear();
  m_target = target;
  m_target.replace("\\", "/");
  // A file the user made read-only, or the system keeps from changes, stays as it is: the rename
  // would replace it as the folder allows, and undo the protection.
  CByteBuffer const targetBytes = m_target.convertToUTF8Path();
  if (int error = platform::checkWritable(systemPath(targetBytes))) {
    m_targetError = error;
    return QEL_ERROR(0, getFullName(), "@qelstr_CSafeFileWriter_open_Protected Unable to replace file '%1': it cannot be written (error %2).",
                     m_target, dec(error));
  }
  // The temporary file sits beside the target, so that the rename stays inside one file system.
  int const slash = m_target.rfindChar('/');
  CString const folder = m_target.substr(0, slash + 1);
  // Writers killed during a save (a host that crashed, a process ended by force) leave their
  // temporary files; each write to the folder takes away those that provably were a dead writer's.
  // The minute without a write is a margin on top of that proof.
  CByteBuffer const folderBytes = folder.convertToUTF8Path();
  platform::removeDeadWritersFiles(folder.isEmpty() ? "." : systemPath(folderBytes), kDeadWriterQuietSeconds);
  CString const prefix = folder + ".";
  if (long err = m_file.openUnique(prefix))
    return QEL_PASS_ERROR(err, getFullName());
  m_temporary = m_file.getPath();
  return 0;
}

long CSafeFileWriter::commit() { return commitAs(true, 0); }

long CSafeFileWriter::commitNew(int claimWaitMs) { return commitAs(false, claimWaitMs); }

long CSafeFileWriter::commitAs(bool replace, int claimWaitMs) {
  if (m_temporary.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CSafeFileWriter_commit_NotOpen Unable to replace file '%1' - no file written.",
                     m_target);
  if (long err = m_file.flush()) {
    discard();
    return QEL_PASS_ERROR(err, getFullName());
  }
  // Renamed while still open, locked and marked: a writer stopped at any point before this rename
  // still holds the lock that tells every sweep its file is alive, and one that ended there left a
  // file that the sweep knows by its mark.
  CByteBuffer const from = m_temporary.convertToUTF8Path();
  CByteBuffer const to = m_target.convertToUTF8Path();
  m_isReplacing = replace;
  // The new file keeps the permission bits of the one it replaces. Where the file system keeps
  // none to set (FAT, some network mounts) the save goes on: refusing it would keep every save
  // there from succeeding.
  if (replace)
    static_cast<void>(platform::takePermissionsOf(systemPath(to), m_file.getDescriptor()));
  int const renameError = replace ? (platform::renamePath(systemPath(from), systemPath(to)) ? 0 : errno)
                                  : platform::renameToNewPath(systemPath(from), systemPath(to), claimWaitMs);
  if (renameError) {
    m_renameError = renameError;
    // No sweep of ours removes a locked file, but a user or another program can.
    if (m_renameError == ENOENT && platform::isUnlinked(m_file.getDescriptor()))
      m_removedTemporary = m_temporary;
    long const err = QEL_ERROR(0, getFullName(),
                               "@qelstr_CSafeFileWriter_commit_RenameError Unable to replace file '%1' with '%2'.", m_target,
                               m_temporary);
    discard();
    return err;
  }
  m_temporary.clear();
  // The data reached the storage device before the rename, and the target holds the whole new
  // file: a mark left on it (counted only under a temporary file's name) or a failing close cannot
  // undo that, and reporting either as a failed save would tell the caller that the old file was
  // still there.
  if (long unmarkErr = m_file.unmarkUnique()) {
    errorInfo(unmarkErr)->echoLines();
    isError(unmarkErr);
  }
  if (long closeErr = m_file.close()) {
    errorInfo(closeErr)->echoLines();
    isError(closeErr);
  }
  return 0;
}

void CSafeFileWriter::discard() {
  if (m_temporary.isEmpty())
    return;
  // Removed while it is still locked, so that no sweep meets it unlocked; the file is dropped, so
  // a failure to close it changes nothing and is not reported.
  CSystem::deleteFile(m_temporary);
  isError(m_file.close());
  m_temporary.clear();
}

CString CSafeFileWriter::describeFailure() const {
  CByteBuffer const target = m_target.convertToUTF8Path();
  if (platform::isDirectory(systemPath(target)))
    return CString("a folder of that name stands where the file belongs");
  int const slash = m_target.rfindChar('/');
  CString const folder = slash < 0 ? CString("./") : m_target.substr(0, slash + 1);
  CByteBuffer const folderBytes = folder.convertToUTF8Path();
  // A folder removed with everything in it took the temporary file along: that is told as a
  // missing folder.
  if (!m_removedTemporary.isEmpty() && platform::isDirectory(systemPath(folderBytes)))
    return "another program removed its temporary file '" + m_removedTemporary.substr(m_removedTemporary.rfindChar('/') + 1) +
           "' from the folder '" + folder + "' before it could take the file's place";
  // A new file's name held by another program's claim for the whole wait (platform::renameToNewPath).
  if (m_renameError == EBUSY)
    return CString("another program is still saving a file of that name; try again in a moment");
  // The file itself is protected (no write permission for this user, immutable), not its folder.
  if (m_targetError == EACCES || m_targetError == EPERM) {
    CString said;
    said.assignUTF8(platform::describeError(m_targetError).c_str());
    return "the file '" + m_target + "' cannot be written (" + said + ")";
  }
  // The temporary file was made in the folder: what refused the rename is the file it was to
  // replace (immutable, or another user's in a folder that keeps others' files), not the folder.
  if (m_isReplacing && (m_renameError == EACCES || m_renameError == EPERM)) {
    CString said;
    said.assignUTF8(platform::describeError(m_renameError).c_str());
    return "the file '" + m_target + "' cannot be replaced (" + said + ")";
  }
  if (m_targetError)
    return describeWriteError(m_targetError, folder);
  return describeWriteError(m_renameError ? m_renameError : m_file.getLastError(), folder);
}

bool CSafeFileWriter::isFileFailure() const {
  if (m_targetError || m_renameError || m_file.getLastError())
    return true;
  CByteBuffer const target = m_target.convertToUTF8Path();
  return platform::isDirectory(systemPath(target));
}

long CSafeFileWriter::explainFailure(long err) const {
  // A save refused over what it was to write says so in its own words: the file has no part in it.
  if (err && !isFileFailure())
    return QEL_PASS_ERROR(err, m_target);
  long const explained =
      QEL_ERROR(0, getFullName(), "@qelstr_CSafeFileWriter_explainFailure Unable to save file '%1': %2.", m_target, describeFailure());
  if (CErrorCodeInfo const* detail = errorInfo(err)) {
    CErrorCodeInfo* info = errorInfo(explained);
    for (int i = 0; i < detail->Lines.getCount(); ++i)
      info->Lines.add(detail->Lines[i]);
    isError(err);
  }
  return explained;
}

} // namespace qel
