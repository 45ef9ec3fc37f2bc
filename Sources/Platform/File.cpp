#include "Platform/File.h"

#include <cerrno>

#include <atomic>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qel {
namespace platform {

int openFile(char const* path, FileOpenMode mode, int& descriptor) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case FileOpenMode::Read:
    flags |= O_RDONLY | O_NONBLOCK;
    break;
  case FileOpenMode::ReadWriteCreate:
    flags |= O_RDWR | O_CREAT | O_NONBLOCK;
    break;
  case FileOpenMode::WriteTruncate:
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    break;
  case FileOpenMode::WriteAppend:
    flags |= O_WRONLY | O_APPEND | O_CREAT;
    break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    descriptor = -1;
    return errno;
  }
  if (flags & O_NONBLOCK) {
    int const status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
      int const error = errno;
      ::close(fd);
      descriptor = -1;
      return error;
    }
  }
  descriptor = fd;
  return 0;
}

bool isRegularFile(int descriptor) {
  struct stat info;
  return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// 64 bits for a file name: from the kernel's generator, or, when it cannot give them, mixed from
// the process id, a counter and the clock (unique in any case; O_EXCL guards the rest).
uint64_t randomBits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof(bits), GRND_NONBLOCK) == ssize_t(sizeof(bits)))
    return bits;
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  bits = uint64_t(::getpid()) << 40 ^ counter.fetch_add(1) << 20 ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30;
  // A 64-bit mix (splitmix64's finaliser) spreads the parts over all digits.
  bits ^= bits >> 30;
  bits *= 0xbf58476d1ce4e5b9ULL;
  bits ^= bits >> 27;
  bits *= 0x94d049bb133111ebULL;
  return bits ^ (bits >> 31);
}

} // namespace

int createUniqueFile(char const* prefix, std::string& path, int& descriptor) {
  static char const digits[] = "0123456789abcdef";
  descriptor = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    path = prefix;
    uint64_t bits = randomBits();
    for (int i = 0; i < 16; ++i, bits >>= 4)
      path += digits[bits & 15];
    path += ".tmp";
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // Where the file system has no locks the file is still written; only the sign is missing.
      while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
      }
      descriptor = fd;
      return 0;
    }
    error = errno;
  }
  return error;
}

namespace {

bool isTemporaryName(char const* name) {
  // "." + 16 lower-case hexadecimal digits + ".tmp", as createUniqueFile makes them after ".".
  if (name[0] != '.')
    return false;
  for (int i = 1; i <= 16; ++i) {
    char const c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return std::strcmp(name + 17, ".tmp") == 0;
}

} // namespace

int removeDeadWritersFiles(char const* folder, long long quietSeconds) {
  int const folderFd = ::open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0)
    return 0;
  DIR* dir = ::fdopendir(folderFd);
  if (!dir) {
    ::close(folderFd);
    return 0;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name))
      continue;
    int const fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      long long const quiet = (long long)now.tv_sec - (long long)info.st_mtim.tv_sec;
      int locked;
      do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
      } while (locked == EINTR);
      bool const dead = locked == 0 ? quiet >= quietSeconds
                                    : locked != EWOULDBLOCK && quiet >= quietSeconds * 10;
      // The name must still be the file that was looked at (the lock is on that file).
      struct stat named;
      if (dead && ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == info.st_dev && named.st_ino == info.st_ino && ::unlinkat(folderFd, entry->d_name, 0) == 0)
        ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

int readDescriptor(int descriptor, void* data, int count, int& done) {
  ssize_t got;
  do {
    got = ::read(descriptor, data, size_t(count < 0 ? 0 : count));
  } while (got < 0 && errno == EINTR);
  done = got < 0 ? 0 : int(got);
  return got < 0 ? errno : 0;
}

int writeDescriptor(int descriptor, void const* data, int count, int& done) {
  ssize_t put;
  do {
    put = ::write(descriptor, data, size_t(count < 0 ? 0 : count));
  } while (put < 0 && errno == EINTR);
  done = put < 0 ? 0 : int(put);
  return put < 0 ? errno : 0;
}

int seekDescriptor(int descriptor, long long offset, SeekOrigin origin, long long& position) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(descriptor, off_t(offset), whence);
  if (result < 0)
    return errno;
  position = (long long)result;
  return 0;
}

int truncateDescriptor(int descriptor, long long length) {
  int result;
  do {
    result = ::ftruncate(descriptor, off_t(length));
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

int syncDescriptor(int descriptor) {
  int result;
  do {
    result = ::fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result != 0 ? errno : 0;
}

int closeDescriptor(int descriptor) {
  // Not repeated on EINTR: Linux releases the descriptor in any case, and a second close could
  // hit a descriptor that another thread has opened in the meantime.
  return ::close(descriptor) != 0 ? errno : 0;
}

int tryLockDescriptor(int descriptor) { return ::lockf(descriptor, F_TLOCK, 0) != 0 ? errno : 0; }

int unlockDescriptor(int descriptor) { return ::lockf(descriptor, F_ULOCK, 0) != 0 ? errno : 0; }

int lockDescriptorWhole(int descriptor) {
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR)
      return errno;
  }
  return 0;
}

int unlockDescriptorWhole(int descriptor) { return ::flock(descriptor, LOCK_UN) != 0 ? errno : 0; }

bool isLockHeldElsewhere(int error) {
  // Linux reports a lock held by another process as EAGAIN or, on some file systems, EACCES.
  return error == EAGAIN || error == EACCES;
}

void sleepMicroseconds(long long microseconds) {
  if (microseconds < 0)
    microseconds = 0;
  // useconds_t holds 32 bits; longer pauses are cut to its largest value (over an hour).
  if (microseconds > 4294967295LL)
    microseconds = 4294967295LL;
  ::usleep(useconds_t(microseconds));
}

void yieldProcessor() { ::sched_yield(); }

} // namespace platform
} // namespace qel
