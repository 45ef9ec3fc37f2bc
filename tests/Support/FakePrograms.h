#pragma once
// Small shell programs put first on PATH in place of the desktop's programs (xdg-open, zenity,
// kdialog) for the life of the object. Each writes its process id and its argument vector to
// "<name>.args" in the folder (a reader takes it only once its closing mark is there), using
// shell built-ins only, so it also runs with PATH holding its folder alone; then it prints
// $FAKE_OUTPUT, kills itself when $FAKE_DIE is set, sleeps for ever
// when $FAKE_HANG is set, and exits with $FAKE_STATUS (0 when unset).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace qeltest {

class FakePrograms {
public:
  FakePrograms() : m_path("PATH", m_dir.path() + ":" + oldPath()) {}

  void add(std::string const& name) {
    std::string file = m_dir.file(name);
    std::ofstream out(file);
    out << "#!/bin/sh\n"
        << "d=${0%/*}\n"
        << "{ echo $$; printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\036' \"$a\"; done; printf '\\037'; } > \"$d/"
        << name << ".args\"\n"
        << "printf '%s' \"$FAKE_OUTPUT\"\n"
        << "[ -n \"$FAKE_DIE\" ] && kill -KILL $$\n"
        << "[ -n \"$FAKE_HANG\" ] && exec sleep 600\n"
        << "exit ${FAKE_STATUS:-0}\n";
    out.close();
    ::chmod(file.c_str(), 0755);
  }

  // What the program recorded: its process id and its arguments (without argv[0]); false when it
  // has not run.
  bool recorded(std::string const& name, int& pid, std::vector<std::string>& args) const {
    std::string text = readFile(m_dir.file(name + ".args"));
    size_t line = text.find('\n');
    if (line == std::string::npos || text.back() != '\037')
      return false;
    text.pop_back();
    pid = std::atoi(text.substr(0, line).c_str());
    size_t second = text.find('\n', line + 1);
    args.clear();
    std::string rest = second == std::string::npos ? std::string() : text.substr(second + 1);
    size_t start = 0;
    for (size_t at = rest.find('\036'); at != std::string::npos; at = rest.find('\036', start)) {
      args.push_back(rest.substr(start, at - start));
      start = at + 1;
    }
    return true;
  }

  std::string const& folder() const { return m_dir.path(); }

private:
  static std::string oldPath() {
    char const* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }
  TempDir m_dir;
  ScopedEnv m_path;
};

// Whether the process is gone and reaped (not a zombie waiting for its parent); looks without
// reaping it.
inline bool isReaped(int pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

} // namespace qeltest
