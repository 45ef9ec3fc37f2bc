#include "Support/StopBeforeRename.h"

#include <atomic>
#include <csignal>

extern "C" int __real_rename(char const* from, char const* to);

namespace {
std::atomic<bool> Armed{false};
} // namespace

extern "C" int __wrap_rename(char const* from, char const* to) {
  if (Armed.exchange(false))
    ::raise(SIGSTOP);
  return __real_rename(from, to);
}

namespace qeltest {

void stopAtNextRename() { Armed.store(true); }

} // namespace qeltest
