/*
 * Wraps system calls on paths and open files, most of them reporting plain success or failure.
 * Renaming to a new name falls back through three methods, depending on what the file system
 * supports. Both stamp functions fill their result through stampOf, so stamps taken by path and by
 * descriptor can be compared. FolderReader keeps a directory stream between calls and needs a
 * successful open before next yields entries.
 */
#include "Platform/Files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/File.h"

namespace qel {
namespace platform {

// O_DIRECTORY makes the open fail on anything but a folder. A folder this process may not read
// also gives false.
bool isDirectory(char const* path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool makeDirectory(char const* path) {
  if (::mkdir(path, 0755) == 0)
    return true;
  // EEXIST is reported for a plain file too, so the path is checked to be a folder. Missing parent
  // folders are not created.
  return errno == EEXIST && isDirectory(path);
}

bool pathExists(char const* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

bool isAnythingAt(char const* path) {
  struct stat info;
  return ::lstat(path, &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool removeFile(char const* path) { return ::unlink(path) == 0; }

bool removeFolder(char const* path) { return ::rmdir(path) == 0; }

bool renamePath(char const* from, char const* to) { return ::rename(from, to) == 0; }

int renameToNewPath(char const* from, char const* to, int claimWaitMs) {
  // The kernel checks the name and renames in one step, so no other process can take the name in
  // between.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  int const error = errno;
  // EINVAL: the file system has no such rename (some network and user-space ones).
  if (error != EINVAL && error != ENOSYS)
    return error;
  // A hard link never replaces an existing name, which keeps the promise made to the caller; for a
  // moment the file has both names.
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  if (errno == EEXIST)
    return EEXIST;
  // Neither (some user-space file systems): the name is taken first by a claim of this call's own.
  return renameToNewPathByClaim(from, to, claimWaitMs);
}

bool getModificationTime(char const* path, int64_t& seconds) {
  struct stat info;
  if (::stat(path, &info) != 0)
    return false;
  seconds = int64_t(info.st_mtime);
  return true;
}

namespace {

FileStamp stampOf(struct stat const& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = uint64_t(info.st_dev);
  stamp.inode = uint64_t(info.st_ino);
  stamp.size = int64_t(info.st_size);
  // Nanoseconds tell apart two writes within one second: 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
  return stamp;
}

} // namespace

FileStamp getFileStamp(char const* path) {
  struct stat info;
  if (::stat(path, &info) != 0)
    return FileStamp();
  return stampOf(info);
}

FileStamp getOpenFileStamp(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0)
    return FileStamp();
  return stampOf(info);
}

bool FolderReader::open(char const* path) {
  // Lets one reader be opened again without leaking the earlier stream.
  close();
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // On success the stream owns the descriptor and closedir closes it, so it is closed by hand only
  // on failure.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  m_dir = dir;
  return true;
}

bool FolderReader::next(char const*& name, EntryKind& kind) {
  if (!m_dir)
    return false;
  DIR* dir = static_cast<DIR*>(m_dir);
  struct dirent* entry = ::readdir(dir);
  if (!entry)
    return false;
  name = entry->d_name;
  unsigned char type = entry->d_type;
  if (type == DT_UNKNOWN) {
    // Some file systems leave the type out of the listing: ask for it, not following links.
    struct stat info;
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
  }
  // A type still unknown because fstatat failed ends up as Other, as do the special files marked
  // DT_LNK above.
  kind = type == DT_REG ? EntryKind::File : type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
  return true;
}

void FolderReader::close() {
  if (m_dir) {
    ::closedir(static_cast<DIR*>(m_dir));
    m_dir = nullptr;
  }
}

} // namespace platform
} // namespace qel
