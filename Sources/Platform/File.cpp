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
#include <sys/xattr.h>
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

bool isOwnFile(int descriptor) {
  struct stat info;
  return ::fstat(descriptor, &info) == 0 && info.st_uid == ::geteuid();
}

bool isFolder(int descriptor) {
  struct stat info;
  return ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
}

int checkWritable(char const* path) {
  struct stat info;
  if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  // The effective user's rights, as an open for writing would meet them (the kernel also answers
  // EPERM for an immutable file there).
  if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  return 0;
}

int takePermissionsOf(char const* path, int descriptor) {
  struct stat info;
  if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  mode_t const bits = info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  return ::fchmod(descriptor, bits) == 0 ? 0 : errno;
}

namespace {

// A 64-bit mix (splitmix64's finaliser) that spreads every input bit over all output bits.
uint64_t mix64(uint64_t bits) {
  bits ^= bits >> 30;
  bits *= 0xbf58476d1ce4e5b9ULL;
  bits ^= bits >> 27;
  bits *= 0x94d049bb133111ebULL;
  return bits ^ (bits >> 31);
}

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
  return mix64(bits);
}

// A live writer of ours marks its file twice, each mark worked out from the file's inode number,
// so that a copy of the file (another inode) does not carry it even where the copy takes the
// file's times and attributes along (cp -a); a user's file that carries it by chance is not to be
// expected. (Not bound to the device number, which some file systems give anew at each mount.)
//
// The extended attribute below, where the file system keeps such attributes: a read of the file
// leaves it. And the access time, for file systems without them: a read of the file there (a
// backup program, an indexer) moves the time and takes that mark away, and a file system that
// keeps whole seconds never holds it; such a file is then never removed. Nothing of ours reads a
// temporary file.
char const kWriterMarkAttribute[] = "user.qel.writer";
constexpr int kWriterMarkLength = 16;

// What a mark says the file is. A temporary file keeps its mark through its rename and loses it
// just after (unmarkUniqueFile), so a writer ended in between leaves a saved file with the mark of
// a temporary one: that mark counts only under a temporary file's name. A claim (an empty file)
// carries a mark of its own, the one that earlier versions gave both kinds of files, so that what
// they left is still known: under a temporary file's name either mark counts.
enum class MarkKind { Temporary, Claim };

uint64_t markSalt(MarkKind kind, bool forTime) {
  if (kind == MarkKind::Claim)
    return forTime ? 0x9e3779b97f4a7c15ULL : 0x6a09e667f3bcc908ULL;
  return forTime ? 0xbb67ae8584caa73bULL : 0x3c6ef372fe94f82bULL;
}

// The attribute's value: 16 hexadecimal digits.
void writerMarkValue(struct stat const& info, MarkKind kind, char (&value)[kWriterMarkLength]) {
  static char const digits[] = "0123456789abcdef";
  uint64_t bits = mix64(uint64_t(info.st_ino) ^ markSalt(kind, false));
  for (int i = 0; i < kWriterMarkLength; ++i, bits >>= 4)
    value[i] = digits[bits & 15];
}

// Whether an attribute read (its length, or -1 when it could not be read) is the file's mark.
bool isMarkValue(char const* read, ssize_t length, struct stat const& info, MarkKind kind) {
  char value[kWriterMarkLength];
  writerMarkValue(info, kind, value);
  return length == kWriterMarkLength && std::memcmp(read, value, kWriterMarkLength) == 0;
}

// The access time's mark: about 50 bits as a time within the first days of 1970.
timespec writerMark(struct stat const& info, MarkKind kind) {
  uint64_t const bits = mix64(uint64_t(info.st_ino) ^ markSalt(kind, true));
  timespec mark{};
  mark.tv_sec = time_t(bits >> 44);
  mark.tv_nsec = long((bits & 0x3fffffffULL) % 1000000000ULL);
  return mark;
}

bool isMarkedByTime(struct stat const& info, MarkKind kind) {
  timespec const mark = writerMark(info, kind);
  return info.st_atim.tv_sec == mark.tv_sec && info.st_atim.tv_nsec == mark.tv_nsec;
}

// Whether an attribute read and the file's times carry a mark that counts for the file:
// asTemporary, for a file under a temporary file's name (either kind), else a claim's.
bool carriesMark(char const* read, ssize_t length, struct stat const& info, bool asTemporary) {
  for (MarkKind kind : {MarkKind::Claim, MarkKind::Temporary}) {
    if (kind == MarkKind::Temporary && !asTemporary)
      continue;
    if (isMarkedByTime(info, kind) || isMarkValue(read, length, info, kind))
      return true;
  }
  return false;
}

// Whether the open file carries a mark that counts for it; info is its fstat.
bool isMarked(int descriptor, struct stat const& info, bool asTemporary) {
  char read[kWriterMarkLength + 1];
  return carriesMark(read, ::fgetxattr(descriptor, kWriterMarkAttribute, read, sizeof(read)), info, asTemporary);
}

// The same for a folder's entry not opened yet (a symbolic link's own attributes are read, never
// its target's); info is its lstat.
bool isMarked(std::string const& path, struct stat const& info, bool asTemporary) {
  char read[kWriterMarkLength + 1];
  return carriesMark(read, ::lgetxattr(path.c_str(), kWriterMarkAttribute, read, sizeof(read)), info, asTemporary);
}

// One attempt at the descriptor's whole-file lock (flock): 0, or the system's error number
// (EWOULDBLOCK while another open file holds it).
int tryFlock(int descriptor) {
  int error;
  do {
    error = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

long long monotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// The one wait of this layer: calls attempt until it answers true or timeoutUs have passed since
// the first call, sleeping between calls (no busy loop, no signal); true when an attempt answered
// true. What is waited for (another holder's lock, another call's claim) is held for one read and
// one write of a small file: short pauses first, longer ones when it takes longer, but never so
// long that a holder that takes it again at once (a run of changes) always finds it taken: a few
// hundred tries over a wait of seconds.
template <typename Attempt> bool retryFor(long long timeoutUs, Attempt attempt) {
  long long const deadlineUs = monotonicUs() + timeoutUs;
  long long pauseUs = 1000;
  for (;;) {
    if (attempt())
      return true;
    long long const leftUs = deadlineUs - monotonicUs();
    if (leftUs <= 0)
      return false;
    sleepMicroseconds(pauseUs < leftUs ? pauseUs : leftUs);
    pauseUs = pauseUs * 2 < 5000 ? pauseUs * 2 : 5000;
  }
}

bool isSameFile(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock and the mark of createUniqueFile (or of a claim) for a file that this process has just
// created (with O_EXCL) and that it keeps open for as long as it is a live file of ours: true when
// the lock is held and either mark could be set. The mark stays on the file until unmarkUniqueFile
// (a claim keeps it until it is replaced or removed); the lock, until the descriptor is closed.
bool lockAndMarkAsLive(int descriptor, MarkKind kind) {
  // Marked only under the lock: no sweep or waiter ever takes the lock of an unmarked file, so
  // nothing of ours can hold it in the instant between the creation and the lock. A file system
  // that can hold neither mark leaves the file unmarked.
  struct stat info;
  if (tryFlock(descriptor) != 0 || ::fstat(descriptor, &info) != 0)
    return false;
  char value[kWriterMarkLength];
  writerMarkValue(info, kind, value);
  bool const byAttribute = ::fsetxattr(descriptor, kWriterMarkAttribute, value, sizeof(value), 0) == 0;
  timespec const times[2] = {writerMark(info, kind), {0, UTIME_OMIT}};
  bool const byTime = ::futimens(descriptor, times) == 0 && ::fstat(descriptor, &info) == 0 && isMarkedByTime(info, kind);
  return byAttribute || byTime;
}

// The folder that holds the path, opened to be locked; -1 when it cannot be opened.
int openFolderOf(char const* path) {
  char const* const slash = std::strrchr(path, '/');
  std::string const folder = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder's own lock (flock) tells who is in the instant of a file's birth, whatever time
// passes: a maker holds it shared from before it creates its claim or temporary file until the
// file is marked and has lost the sign of its birth (makers never hold each other up), and the
// system drops it however its process ends; whoever judges a file that still bears the sign holds
// it exclusively for that one look. One attempt: 0, EWOULDBLOCK while it is held the other way,
// another error where the folder keeps no locks.
int tryLockFolder(int folderFd, int how) {
  if (folderFd < 0)
    return EBADF;
  int error;
  do {
    error = ::flock(folderFd, how | LOCK_NB) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

// A temporary file is born with the sticky bit on top of the bits of openFile (which the umask
// and the folder's default permissions reduce as they reduce any new file's) and loses it once it
// is locked and marked, while its maker holds the folder's lock shared (tryLockFolder). A file
// under a temporary file's name that is empty, this user's and still bears the sign when that lock
// is free was left by a maker that ended in that instant: nothing else of ours makes one, and a
// user's file or another program's is not to be expected to bear it. The sign is a bit of the
// mode and no permission bit, so that the saved file gets the very bits it would get otherwise.
constexpr mode_t kTemporaryMode = 0644;
constexpr mode_t kNascentTemporarySign = S_ISVTX;

// How long a maker waits for the folder's lock that a sweep holds for one look at a file (a few
// calls): past it, the file is born without the sign, as where the folder keeps no locks.
constexpr long long kBirthLockWaitUs = 200000;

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

// Whether the entry name (named: its lstat) is a temporary file in the instant of its birth, or
// one left there: named as createUniqueFile names them, regular, empty, this user's, with the sign.
bool isNascentTemporary(char const* name, struct stat const& named) {
  return isTemporaryName(name) && S_ISREG(named.st_mode) && named.st_size == 0 && named.st_uid == ::geteuid() &&
         (named.st_mode & kNascentTemporarySign) != 0;
}

// Creates the file at the path (O_EXCL) and, where born with the sign, locks and marks it and takes
// the sign off: 0 and the descriptor, or the system's errno value. A file whose sign stays (a file
// system that refuses the change) is removed again: it would be taken for one left at its birth.
int createTemporaryFile(char const* path, bool withSign, int& descriptor) {
  descriptor = -1;
  mode_t const mode = withSign ? kTemporaryMode | kNascentTemporarySign : kTemporaryMode;
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno;
  lockAndMarkAsLive(fd, MarkKind::Temporary);
  struct stat info;
  if (::fstat(fd, &info) != 0 || ((info.st_mode & kNascentTemporarySign) != 0 &&
                                  ::fchmod(fd, info.st_mode & 07777 & ~kNascentTemporarySign) != 0)) {
    int const error = errno;
    struct stat named;
    if (::lstat(path, &named) == 0 && isSameFile(info, named))
      ::unlink(path);
    ::close(fd);
    return error;
  }
  descriptor = fd;
  return 0;
}

} // namespace

int createUniqueFile(char const* prefix, std::string& path, int& descriptor) {
  static char const digits[] = "0123456789abcdef";
  descriptor = -1;
  // Shared with the other makers; a sweep holds it for an instant.
  int const folderFd = openFolderOf(prefix);
  int locked = EBADF;
  if (folderFd >= 0)
    retryFor(kBirthLockWaitUs, [&] {
      locked = tryLockFolder(folderFd, LOCK_SH);
      return locked != EWOULDBLOCK;
    });
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    path = prefix;
    uint64_t bits = randomBits();
    for (int i = 0; i < 16; ++i, bits >>= 4)
      path += digits[bits & 15];
    path += ".tmp";
    error = createTemporaryFile(path.c_str(), locked == 0, descriptor);
  }
  if (folderFd >= 0)
    ::close(folderFd); // and with it the folder's lock
  return error;
}

int unmarkUniqueFile(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0)
    return errno;
  // A file system without attributes, or a file that never got the mark, refuses the removal:
  // only an attribute that is still the mark makes it fail.
  if (::fremovexattr(descriptor, kWriterMarkAttribute) != 0) {
    int const error = errno;
    char read[kWriterMarkLength + 1];
    if (isMarkValue(read, ::fgetxattr(descriptor, kWriterMarkAttribute, read, sizeof(read)), info, MarkKind::Temporary))
      return error;
  }
  if (!isMarkedByTime(info, MarkKind::Temporary))
    return 0;
  timespec const times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  return ::futimens(descriptor, times) != 0 ? errno : 0;
}

namespace {

// What stands under a name, as a file of a writer of ours: a temporary file of createUniqueFile
// or a claim of renameToNewPathByClaim (an empty file), marked as live while its maker holds its
// lock.
enum class WritersFile {
  Absent, // nothing, or no longer what was looked at
  Other,  // anything else: not regular, another user's, unmarked, not of the kind asked for
  Live,   // its maker holds its lock, or it was written within the quiet time
  Dead,   // its lock is free: its maker ended before it renamed or removed it
};

// Judges the entry name of the folder (folderFd, or AT_FDCWD with name a path; path names it for
// the calls that take a path): first by what the folder says of it before it is opened (opening a
// device or a pipe can act), then again through the opened file. Only empty files with a claim's
// mark count with claimsOnly, else also files named as createUniqueFile names them after ".",
// with either mark. Dead only when
// nobody has written the file for quietSeconds and the name still names it once its lock is
// held: the caller then holds that lock through fd, and acts while it does, so that two callers
// never both act on one file. fd is -1 on every other answer.
WritersFile judgeWritersFile(int folderFd, std::string const& path, char const* name, bool claimsOnly, long long quietSeconds,
                             int& fd) {
  fd = -1;
  struct stat named;
  if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? WritersFile::Absent : WritersFile::Other;
  bool const byName = !claimsOnly && isTemporaryName(name);
  if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || (!byName && named.st_size != 0) ||
      !isMarked(path, named, byName))
    return WritersFile::Other;
  // For writing, as its maker opened it: where a server keeps the locks (NFS) an exclusive lock
  // needs a writable descriptor. Opening changes nothing in the file.
  int const opened = ::openat(folderFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0)
    return errno == ENOENT ? WritersFile::Absent : WritersFile::Other;
  auto answer = [opened](WritersFile found) {
    ::close(opened);
    return found;
  };
  struct stat info;
  if (::fstat(opened, &info) != 0 || !isSameFile(info, named))
    return answer(WritersFile::Absent);
  if (!isMarked(opened, info, byName))
    return answer(WritersFile::Other);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if ((long long)now.tv_sec - (long long)info.st_mtim.tv_sec < quietSeconds)
    return answer(WritersFile::Live);
  int const lockError = tryFlock(opened);
  if (lockError == EWOULDBLOCK)
    return answer(WritersFile::Live);
  if (lockError != 0)
    return answer(WritersFile::Other);
  // The name must still be the file whose lock is now held here, and a claim still empty.
  if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !isSameFile(info, named))
    return answer(WritersFile::Absent);
  if (!byName && named.st_size != 0)
    return answer(WritersFile::Other);
  fd = opened;
  return WritersFile::Dead;
}

// Removes the entry name of the folder when it is a temporary file whose maker ended in the
// instant of its birth (isNascentTemporary) and that nobody has written for quietSeconds: looked at
// again and removed under the folder's lock held exclusively, which no maker holds in that
// instant. Left as it is while a maker is in that instant (in this process or another, however
// long it is stopped there) and where the folder keeps no locks. True when it was removed.
bool removeLeftAtBirth(int folderFd, char const* name, long long quietSeconds) {
  struct stat named;
  if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !isNascentTemporary(name, named))
    return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if ((long long)now.tv_sec - (long long)named.st_mtim.tv_sec < quietSeconds ||
      tryLockFolder(folderFd, LOCK_EX) != 0)
    return false;
  struct stat again;
  bool const removed = ::fstatat(folderFd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(again, named) &&
                       isNascentTemporary(name, again) && ::unlinkat(folderFd, name, 0) == 0;
  ::flock(folderFd, LOCK_UN);
  return removed;
}

} // namespace

int removeDeadWritersFiles(char const* folder, long long quietSeconds) {
  std::string const folderPath = folder[0] ? folder : ".";
  int const folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0)
    return 0;
  DIR* dir = ::fdopendir(folderFd);
  if (!dir) {
    ::close(folderFd);
    return 0;
  }
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    int fd = -1;
    char const* const name = entry->d_name;
    // Removed while its lock is held here (or the folder's, for one left at its birth), so that two
    // sweeps never both act on one file.
    WritersFile const found = judgeWritersFile(folderFd, folderPath + "/" + name, name, false, quietSeconds, fd);
    if (found == WritersFile::Dead ? ::unlinkat(folderFd, name, 0) == 0
                                   : found == WritersFile::Other && removeLeftAtBirth(folderFd, name, quietSeconds))
      ++removed;
    if (fd >= 0)
      ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

namespace {

// A claim is born without permission bits (created with the mode 0, which no umask changes) and
// gets its bits once it is locked and marked, so that whoever meets it in that instant does not
// take it for an empty file of the user's, which has its bits. Such a file is a claim in that
// instant, one left by a maker that ended in it, or an empty file a user made without bits.
constexpr mode_t kNascentClaimMode = 0;
constexpr mode_t kClaimMode = 0600;

// Where the folder cannot be locked (below), how long a file without bits is taken for a claim in
// that instant: a maker stopped there for longer is taken for ended.
constexpr long long kNascentClaimAgeUs = 3000000;

// Whether the file at the name (its lstat) is empty, regular, this user's and without permission
// bits.
bool isNascentClaim(struct stat const& named) {
  return S_ISREG(named.st_mode) && named.st_size == 0 && named.st_uid == ::geteuid() &&
         (named.st_mode & 07777) == kNascentClaimMode;
}

bool isYoung(struct stat const& named) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long const ageUs =
      ((long long)now.tv_sec - named.st_ctim.tv_sec) * 1000000LL + (now.tv_nsec - named.st_ctim.tv_nsec) / 1000;
  return ageUs <= kNascentClaimAgeUs;
}

enum class NascentClaim {
  BeingMarked, // its maker is alive in that instant, however long it stays there
  Left,        // its maker ended in that instant, or it is no claim
  Changed,     // it got its bits, or another file stands under the name: looked at again
};

// Judges the file without bits at the name (named: its lstat) by taking the folder's lock
// exclusively for one look: held, no maker of this folder is in that instant, so a file that
// still has no bits was left there. Only where the folder keeps no locks does its age decide.
NascentClaim judgeNascentClaim(int folderFd, char const* to, struct stat const& named) {
  int const locked = tryLockFolder(folderFd, LOCK_EX);
  if (locked == EWOULDBLOCK)
    return NascentClaim::BeingMarked;
  if (locked != 0)
    return isYoung(named) ? NascentClaim::BeingMarked : NascentClaim::Left;
  struct stat now;
  bool const left = ::lstat(to, &now) == 0 && isSameFile(now, named) && isNascentClaim(now);
  ::flock(folderFd, LOCK_UN);
  return left ? NascentClaim::Left : NascentClaim::Changed;
}

// Gives the file the name of the claim that this call has just created, locked and marked: the
// claim carries the mark of a live claim of ours under its lock while the rename replaces it. A
// rename that fails takes the claim away again, while its lock is still held here and the name
// still names it.
int fillClaim(int claim, char const* from, char const* to) {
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

} // namespace

namespace {

enum class ClaimStep {
  Done,  // result is the answer
  Wait,  // another call's claim stands under the name: looked at again after a pause
  Again, // the name changed while it was looked at: looked at again at once
};

// One attempt of renameToNewPathByClaim: claims the name and fills it, or judges what stands
// there. folderFd is the target's folder (-1 when it cannot be opened); sourceSize, the size of
// the file to be renamed.
ClaimStep claimAndFill(int folderFd, char const* from, char const* to, long long sourceSize, int& result) {
  int const shared = tryLockFolder(folderFd, LOCK_SH);
  if (shared == EWOULDBLOCK) {
    // Another call looks at a claim without bits in this folder, for an instant.
    result = EBUSY;
    return ClaimStep::Wait;
  }
  int const claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNascentClaimMode);
  int const error = claim >= 0 ? 0 : errno;
  if (claim >= 0) {
    lockAndMarkAsLive(claim, MarkKind::Claim);
    // Marked (or on a file system that keeps no mark): openable by the others of this user now,
    // who look at its mark and lock.
    ::fchmod(claim, kClaimMode);
  }
  if (shared == 0)
    ::flock(folderFd, LOCK_UN);
  if (claim >= 0) {
    result = fillClaim(claim, from, to);
    return ClaimStep::Done;
  }
  result = error;
  // An empty file has nothing to wait for: an empty file at the name holds its bytes already.
  if (result != EEXIST || sourceSize == 0)
    return ClaimStep::Done;
  struct stat named;
  if (::lstat(to, &named) == 0 && isNascentClaim(named)) {
    switch (judgeNascentClaim(folderFd, to, named)) {
    case NascentClaim::BeingMarked:
      result = EBUSY;
      return ClaimStep::Wait;
    case NascentClaim::Changed:
      return ClaimStep::Again;
    case NascentClaim::Left:
      // Nothing proves it a claim of ours rather than a user's file: left as it is.
      return ClaimStep::Done;
    }
  }
  int held = -1;
  switch (judgeWritersFile(AT_FDCWD, to, to, true, 0, held)) {
  case WritersFile::Absent:
    // Removed by its maker, whose rename failed, or by a sweep: the name is tried again.
    return ClaimStep::Again;
  case WritersFile::Other:
    return ClaimStep::Done;
  case WritersFile::Live:
    result = EBUSY;
    return ClaimStep::Wait;
  case WritersFile::Dead:
    // Its maker died before its rename: taken over under its lock, which no other call can take
    // while this rename replaces it.
    result = ::rename(from, to) == 0 ? 0 : errno;
    ::close(held);
    return ClaimStep::Done;
  }
  return ClaimStep::Done;
}

// How often one attempt looks again at once at a name that changed while it looked: more changes
// than that are other calls at work, waited for as a claim is.
constexpr int kLooksAtOnce = 8;

} // namespace

int renameToNewPathByClaim(char const* from, char const* to, int claimWaitMs) {
  struct stat source;
  if (::stat(from, &source) != 0)
    return errno;
  int const folderFd = openFolderOf(to);
  int result = EEXIST;
  retryFor(claimWaitMs * 1000LL, [&] {
    for (int look = 0; look < kLooksAtOnce; ++look) {
      switch (claimAndFill(folderFd, from, to, (long long)source.st_size, result)) {
      case ClaimStep::Done:
        return true;
      case ClaimStep::Wait:
        return false;
      case ClaimStep::Again:
        break;
      }
    }
    result = EBUSY;
    return false;
  });
  if (folderFd >= 0)
    ::close(folderFd);
  return result;
}

bool isUnlinked(int descriptor) {
  struct stat info;
  return ::fstat(descriptor, &info) == 0 && info.st_nlink == 0;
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

int lockDescriptorWhole(int descriptor, int timeoutMs) {
  int error = 0;
  retryFor(timeoutMs * 1000LL, [&] {
    error = tryFlock(descriptor);
    return error != EWOULDBLOCK;
  });
  return error;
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
