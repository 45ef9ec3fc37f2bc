#pragma once

#include <csignal>

#include <sys/resource.h>

namespace qeltest {

// Lowers the process's file size limit for its lifetime, so that writes beyond it fail (as on a
// full disk; the limit holds for the superuser too) and the signal they raise is ignored.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_saved;
    lowered.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  FileSizeLimit(FileSizeLimit const&) = delete;
  FileSizeLimit& operator=(FileSizeLimit const&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedHandler);
  }
  bool isSet() const { return m_set; }

private:
  rlimit m_saved{};
  void (*m_savedHandler)(int) = nullptr;
  bool m_set = false;
};

} // namespace qeltest
