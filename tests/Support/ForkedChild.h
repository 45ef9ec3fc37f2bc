#pragma once
// A test's child process (fork) whose standard error goes to a file that the parent reads once the
// child has ended, so that a failure names what really ended it: its own exit code, a signal, a
// sanitizer's report, or Xlib's default error handler. The last two both exit with 1 (a sanitizer
// without abort_on_error), so an exit code alone cannot tell them apart; their reports can.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <thread>

namespace qeltest {

class ForkedChild {
public:
  ForkedChild() : m_errors(std::tmpfile()) {
    std::fflush(nullptr); // nothing buffered is written twice
    m_pid = m_errors ? fork() : -1;
    if (m_pid == 0)
      dup2(fileno(m_errors), STDERR_FILENO);
  }
  ~ForkedChild() {
    if (m_errors)
      std::fclose(m_errors);
  }
  ForkedChild(ForkedChild const&) = delete;
  ForkedChild& operator=(ForkedChild const&) = delete;

  bool started() const { return m_pid >= 0; }
  bool isChild() const { return m_pid == 0; }

  // Waits at most `seconds` for the child to end; past that ends it (SIGKILL), for a child that may
  // hang. False when it had to be ended; `end` then tells the signal.
  bool endsWithin(double seconds) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pid_t const waited = waitpid(m_pid, &m_status, WNOHANG);
      if (waited == m_pid) {
        m_ended = true;
        return true;
      }
      if (waited < 0 && errno != EINTR)
        return true; // `end` says what failed
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(m_pid, SIGKILL);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Waits for the child and says how it ended: "" where it exited with 0, else the exit code or the
  // signal, what ended it where its standard error says (a sanitizer, Xlib's default handler) or
  // else `meanings`' text for the code, and the end of what it wrote to its standard error.
  std::string end(std::map<int, std::string> const& meanings = {}) {
    int status = m_status;
    pid_t waited = m_ended ? m_pid : -1;
    while (!m_ended && (waited = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != m_pid)
      return std::string("waiting for the process failed: ") + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      return "";
    std::string const output = errors();
    bool const sanitizer = output.find("Sanitizer") != std::string::npos ||
                           output.find("runtime error:") != std::string::npos;
    bool const xlib = output.find("X Error of failed request") != std::string::npos;
    std::string what;
    if (WIFSIGNALED(status)) {
      what = "the process ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
             ")";
      if (sanitizer)
        what += " after a sanitizer's report";
    } else {
      int const code = WEXITSTATUS(status);
      what = "the process exited with code " + std::to_string(code);
      if (sanitizer)
        what += " after a sanitizer's report";
      else if (xlib && code == 1)
        what += ": an X error reached Xlib's default handler, which ended the process";
      else if (meanings.count(code))
        what += ": " + meanings.at(code);
    }
    if (output.empty())
      return what + "; it wrote nothing to its standard error";
    // A sanitizer's report says what went wrong, and where, at its head: it is shown from there.
    size_t constexpr kTail = 4000, kReport = 12000;
    size_t const report = sanitizer ? std::min(output.find("==ERROR:"), output.find("runtime error:")) : output.npos;
    if (report != output.npos && report + kTail < output.size())
      return what + "; its standard error, from the report on:\n" + output.substr(report, kReport) +
             (output.size() - report > kReport ? "\n..." : "");
    return what + "; its standard error " +
           (output.size() > kTail ? "ends:\n..." + output.substr(output.size() - kTail) : "reads:\n" + output);
  }

private:
  // All that the child wrote to its standard error.
  std::string errors() {
    std::string all;
    if (std::fseek(m_errors, 0, SEEK_SET) != 0)
      return all;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_errors)) > 0;)
      all.append(buffer, n);
    return all;
  }

  std::FILE* m_errors;
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false; // reaped by endsWithin
};

} // namespace qeltest
