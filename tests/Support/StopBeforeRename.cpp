#include "Support/StopBeforeRename.h"

#include <atomic>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

extern "C" int __real_rename(char const* from, char const* to);
extern "C" int __real_flock(int descriptor, int operation);

namespace {
std::atomic<bool> Armed{false};
std::atomic<bool> ClaimArmed{false};
std::atomic<bool> TemporaryArmed{false};
std::atomic<int> DelayMs{0};
} // namespace

extern "C" int __wrap_rename(char const* from, char const* to) {
  if (Armed.exchange(false))
    ::raise(SIGSTOP);
  if (int const delay = DelayMs.load())
    ::usleep(useconds_t(delay) * 1000);
  return __real_rename(from, to);
}

extern "C" int __wrap_flock(int descriptor, int operation) {
  struct stat info;
  if ((ClaimArmed.load() || TemporaryArmed.load()) && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == 0) {
    if (((info.st_mode & 07777) == 0 && ClaimArmed.exchange(false)) ||
        ((info.st_mode & S_ISVTX) != 0 && TemporaryArmed.exchange(false)))
      ::raise(SIGSTOP);
  }
  return __real_flock(descriptor, operation);
}

namespace qeltest {

void stopAtNextRename() { Armed.store(true); }

void stopBeforeNextClaimIsMarked() { ClaimArmed.store(true); }

void stopBeforeNextTemporaryFileIsMarked() { TemporaryArmed.store(true); }

void delayEachRename(int milliseconds) { DelayMs.store(milliseconds); }

} // namespace qeltest
