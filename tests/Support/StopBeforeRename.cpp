#include "Support/StopBeforeRename.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

extern "C" int __real_rename(char const* from, char const* to);

namespace {
std::atomic<bool> Armed{false};
std::atomic<int> DelayMs{0};
} // namespace

extern "C" int __wrap_rename(char const* from, char const* to) {
  if (Armed.exchange(false))
    ::raise(SIGSTOP);
  if (int const delay = DelayMs.load())
    ::usleep(useconds_t(delay) * 1000);
  return __real_rename(from, to);
}

namespace qeltest {

void stopAtNextRename() { Armed.store(true); }

void delayEachRename(int milliseconds) { DelayMs.store(milliseconds); }

} // namespace qeltest
