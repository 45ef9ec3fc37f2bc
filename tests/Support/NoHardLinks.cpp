/*
 * Refuses the program's link calls while the count of living objects is above zero, else passes
 * them to the real link.
 */
#include "Support/NoHardLinks.h"

#include <atomic>
#include <cerrno>

extern "C" int __real_link(char const* from, char const* to);

namespace {
std::atomic<int> Refusing{0};
std::atomic<int> Refused{0};
} // namespace

extern "C" int __wrap_link(char const* from, char const* to) {
  if (Refusing.load() > 0) {
    Refused.fetch_add(1);
    errno = EPERM;
    return -1;
  }
  return __real_link(from, to);
}

namespace qeltest {

NoHardLinks::NoHardLinks() {
  // The tally is shared: a nested object restarts it for the outer one too.
  Refused.store(0);
  Refusing.fetch_add(1);
}

NoHardLinks::~NoHardLinks() { Refusing.fetch_sub(1); }

int NoHardLinks::refused() const { return Refused.load(); }

} // namespace qeltest
