#pragma once
// A child process that holds the lockf lock of a file until release() or destruction. The child
// reports through a pipe once it holds the lock and waits for the other pipe to close, so no
// timing is involved.

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qeltest {

class LockHolder {
public:
  explicit LockHolder(std::string const& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
      return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDWR);
      char status = fd >= 0 && ::lockf(fd, F_LOCK, 0) == 0 ? 1 : 0;
      if (::write(ready[1], &status, 1) != 1)
        ::_exit(1);
      char c;
      for (;;) {
        ssize_t got = ::read(release[0], &c, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
          break;
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char status = 0;
    m_holding = m_pid > 0 && ::read(ready[0], &status, 1) == 1 && status == 1;
    ::close(ready[0]);
  }
  LockHolder(LockHolder const&) = delete;
  LockHolder& operator=(LockHolder const&) = delete;
  ~LockHolder() { release(); }

  bool holding() const { return m_holding; }
  // Lets the child release the lock and end, and waits for it.
  void release() {
    if (m_release < 0)
      return;
    ::close(m_release);
    m_release = -1;
    if (m_pid > 0)
      ::waitpid(m_pid, nullptr, 0);
  }

private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_holding = false;
};

} // namespace qeltest
