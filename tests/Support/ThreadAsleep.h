#pragma once
// Whether the process's threads of a name (as the system shows it: its first 15 bytes) are asleep
// and stay so: each sleeps and has not run between two looks a tenth of a second apart, so that it
// waits for what no thread is about to give it (a worker back at its wake-up wait). True when no
// thread has the name. For a test that must fork, or make a call, while such a worker holds and
// does nothing.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace qeltest {

namespace threadasleep {

// Each thread of the name: its state letter and its count of switches, voluntary or not.
inline std::map<std::string, std::string> look(std::string const& name) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string shown;
    std::getline(comm, shown);
    if (shown != name.substr(0, 15))
      continue;
    std::ifstream status(task.path() / "status");
    std::string line, state, switches;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0)
        state = line;
      else if (line.find("ctxt_switches:") != std::string::npos)
        switches += line + "\n";
    }
    seen[task.path().filename().string()] = state + "\n" + switches;
  }
  return seen;
}

inline bool isAsleep(std::map<std::string, std::string> const& seen) {
  for (auto const& thread : seen)
    if (thread.second.find("State:\tS") != 0)
      return false;
  return true;
}

} // namespace threadasleep

inline bool areThreadsAsleep(std::string const& name) {
  auto const first = threadasleep::look(name);
  if (!threadasleep::isAsleep(first))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return threadasleep::look(name) == first;
}

} // namespace qeltest
