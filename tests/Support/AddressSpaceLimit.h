#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace qeltest {

// Lowers the process's address space limit for its lifetime to what the process holds now and
// `room` bytes more, so that the system refuses larger mappings (as it does a host's process that
// has run out of memory). The limit is the whole process's: use it in a child of the test's own
// (a death test) when other threads may run.
class AddressSpaceLimit {
public:
  explicit AddressSpaceLimit(size_t room) {
    if (::getrlimit(RLIMIT_AS, &m_saved) != 0)
      return;
    rlimit lowered = m_saved;
    lowered.rlim_cur = inUse() + room;
    m_set = ::setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  AddressSpaceLimit(AddressSpaceLimit const&) = delete;
  AddressSpaceLimit& operator=(AddressSpaceLimit const&) = delete;
  ~AddressSpaceLimit() { restore(); }
  // Puts the old limit back now.
  void restore() {
    if (m_set)
      ::setrlimit(RLIMIT_AS, &m_saved);
    m_set = false;
  }
  bool isSet() const { return m_set; }

  // The bytes of address space the process holds now.
  static size_t inUse() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lu", &pages) != 1)
        pages = 0;
      std::fclose(f);
    }
    return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
  }

private:
  rlimit m_saved{};
  bool m_set = false;
};

} // namespace qeltest
