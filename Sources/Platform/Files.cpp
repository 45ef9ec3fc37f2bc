#include "Platform/Files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Platform/File.h"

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

namespace {

// How long a rename waits for another's claim on its target name to be filled, and how young an
// empty file at the name must be to be taken for a claim whose maker has not marked it yet (see
// renameToNewPath). A claim's maker only renames in between: one that takes longer is stopped or
// hung, and the caller may be a host's user-interface thread.
constexpr long long kClaimWaitUs = 3000000;

long long monotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

long long ageUs(struct stat const& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ((long long)now.tv_sec - info.st_ctim.tv_sec) * 1000000LL + (now.tv_nsec - info.st_ctim.tv_nsec) / 1000;
}

bool isSameFile(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives the file the name of the claim that this call has just created: the claim carries the
// mark of a live file of ours under its lock while the rename replaces it. A rename that fails
// takes the claim away again, while its lock is still held here and the name still names it.
int fillClaim(int claim, char const* from, char const* to) {
  lockAndMarkAsLive(claim);
  if (::rename(from, to) == 0) {
    ::close(claim);
    return 0;
  }
  int const error = errno;
  struct stat mine;
  struct stat named;
  if (::fstat(claim, &mine) == 0 && ::lstat(to, &named) == 0 && isSameFile(mine, named))
    ::unlink(to);
  ::close(claim);
  return error;
}

enum class ClaimFound { Taken, Gone, TakenOver };

// What stands at the name that a claim of this call's own could not take: another call's claim is
// waited for until its maker has filled it (the name then holds another file: Taken) or until the
// deadline (Taken); a claim whose maker died, marked and with its lock free, is taken over here
// under that lock (TakenOver, result: the rename's); a claim removed by its maker, whose rename
// failed, leaves the name free again (Gone). Anything else is Taken at once: a file that is not
// empty, not regular or not this user's, and an empty one that is unmarked and older than the wait.
ClaimFound meetClaim(char const* from, char const* to, long long deadlineUs, int& result) {
  int fd = -1;
  auto answer = [&fd](ClaimFound found) {
    if (fd >= 0)
      ::close(fd);
    return found;
  };
  long long pauseUs = 1000;
  for (;;) {
    long long const leftUs = deadlineUs - monotonicUs();
    if (leftUs <= 0)
      return answer(ClaimFound::Taken);
    struct stat named;
    if (::lstat(to, &named) != 0)
      return answer(errno == ENOENT ? ClaimFound::Gone : ClaimFound::Taken);
    if (!S_ISREG(named.st_mode) || named.st_size != 0 || named.st_uid != ::geteuid())
      return answer(ClaimFound::Taken);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !isSameFile(opened, named))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      // For writing, as its maker opened it: where a server keeps the locks (NFS) an exclusive
      // lock needs a writable descriptor. Opening changes nothing in the file. Then looked at
      // again: the name may name another file by now.
      fd = ::open(to, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT)
        return answer(ClaimFound::Taken);
      continue;
    }
    if (isMarkedAsLive(fd)) {
      int const lockError = lockDescriptorWhole(fd, 0);
      if (lockError == 0) {
        // Its maker has closed it: it filled the name (another file stands there now), took the
        // claim away again, or died. Only the last leaves this empty file under the name, now
        // held here.
        if (::lstat(to, &named) == 0 && isSameFile(opened, named) && named.st_size == 0) {
          result = ::rename(from, to) == 0 ? 0 : errno;
          return answer(ClaimFound::TakenOver);
        }
        ::close(fd);
        fd = -1;
        continue;
      }
      if (lockError != EWOULDBLOCK)
        return answer(ClaimFound::Taken);
    } else if (ageUs(named) > kClaimWaitUs) {
      return answer(ClaimFound::Taken);
    }
    sleepMicroseconds(pauseUs < leftUs ? pauseUs : leftUs);
    pauseUs = pauseUs * 2 < 5000 ? pauseUs * 2 : 5000;
  }
}

} // namespace

int renameToNewPath(char const* from, char const* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  int const error = errno;
  // EINVAL: the file system has no such rename (some network and user-space ones).
  if (error != EINVAL && error != ENOSYS)
    return error;
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  if (errno == EEXIST)
    return EEXIST;
  // Neither (some user-space file systems): the name is taken first by a new empty file of this
  // call's own, its claim, which only then the rename replaces. An empty file has nothing to wait
  // for: an empty file at the name holds its bytes already.
  struct stat source;
  if (::stat(from, &source) != 0)
    return errno;
  long long const deadlineUs = monotonicUs() + kClaimWaitUs;
  for (;;) {
    int const claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claim >= 0)
      return fillClaim(claim, from, to);
    if (errno != EEXIST)
      return errno;
    if (source.st_size == 0)
      return EEXIST;
    int result = 0;
    switch (meetClaim(from, to, deadlineUs, result)) {
    case ClaimFound::Taken:
      return EEXIST;
    case ClaimFound::TakenOver:
      return result;
    case ClaimFound::Gone:
      if (monotonicUs() >= deadlineUs)
        return EEXIST;
      break;
    }
  }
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
