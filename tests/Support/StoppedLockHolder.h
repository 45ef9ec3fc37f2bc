#pragma once
// A child process that takes the whole-file lock (flock) of a file and then stops itself
// (SIGSTOP), as a process stopped in a debugger or hung in the middle of a change would: the lock
// stays taken until the child is ended. The parent learns that the child holds the lock from the
// child's stop (waitpid), so no timing is involved. A watchdog ends the child after a generous
// bound in any case, so that a wait without end on its lock shows as a failed check
// (endedByWatchdog) rather than a hung test.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qeltest {

class StoppedLockHolder {
public:
  explicit StoppedLockHolder(std::string const& path, int watchdogSeconds = 60) {
    m_pid = ::fork();
    if (m_pid == 0) {
      int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int status = 0;
    m_holding = m_pid > 0 && ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
    if (m_pid > 0)
      m_watchdog = std::thread([this, watchdogSeconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(watchdogSeconds), [this] { return m_ending; })) {
          m_byWatchdog = true;
          ::kill(m_pid, SIGKILL);
        }
      });
  }
  StoppedLockHolder(StoppedLockHolder const&) = delete;
  StoppedLockHolder& operator=(StoppedLockHolder const&) = delete;
  ~StoppedLockHolder() { end(); }

  bool holding() const { return m_holding; }
  // Whether the watchdog had to end the child: something waited for its lock past the bound.
  bool endedByWatchdog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_byWatchdog;
  }
  // Ends the child, which releases its lock, and waits for it. Safe again.
  void end() {
    if (m_pid <= 0)
      return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ending = true;
    }
    m_done.notify_all();
    m_watchdog.join();
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

private:
  pid_t m_pid = -1;
  bool m_holding = false;
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_ending = false;
  bool m_byWatchdog = false;
  std::thread m_watchdog;
};

} // namespace qeltest
