#include "Platform/Files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {
namespace platform {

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
  return errno == EEXIST && isDirectory(path);
}

bool pathExists(char const* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

bool removeFile(char const* path) { return ::unlink(path) == 0; }

bool removeFolder(char const* path) { return ::rmdir(path) == 0; }

bool renamePath(char const* from, char const* to) { return ::rename(from, to) == 0; }

int linkNewPath(char const* from, char const* to) { return ::link(from, to) == 0 ? 0 : errno; }

int copyToNewPath(char const* from, char const* to) {
  int const in = ::open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0)
    return errno;
  struct stat info;
  if (::fstat(in, &info) != 0) {
    int const error = errno;
    ::close(in);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  int out;
  do {
    out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (out < 0 && errno == EINTR);
  if (out < 0) {
    int const error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t const got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t const put = ::write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno != EINTR)
        error = errno;
      else if (put > 0)
        done += put;
    }
    if (error)
      break;
  }
  ::close(in);
  if (!error && ::fsync(out) != 0)
    error = errno;
  if (::close(out) != 0 && !error)
    error = errno;
  if (error)
    ::unlink(to);
  return error;
}

bool getModificationTime(char const* path, int64_t& seconds) {
  struct stat info;
  if (::stat(path, &info) != 0)
    return false;
  seconds = int64_t(info.st_mtime);
  return true;
}

FileStamp getFileStamp(char const* path) {
  FileStamp stamp;
  struct stat info;
  if (::stat(path, &info) != 0)
    return stamp;
  stamp.exists = true;
  stamp.device = uint64_t(info.st_dev);
  stamp.inode = uint64_t(info.st_ino);
  stamp.size = int64_t(info.st_size);
  stamp.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
  return stamp;
}

bool FolderReader::open(char const* path) {
  close();
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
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
