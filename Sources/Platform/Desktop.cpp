/*
 * Holds the process's current desktop, which it does not own, and the chooser and launcher that
 * work by starting programs.
 */
#include "Platform/Desktop.h"

#include <atomic>

#include "Platform/FileChooser.h"
#include "Platform/Process.h"

namespace qel {
namespace platform {

namespace {

std::atomic<CDesktop*> CurrentDesktop{nullptr};

class CSpawnLauncher : public CProgramLauncher {
public:
  bool launch(std::vector<std::string> const& argv, std::string& error) override {
    pid_t pid = 0;
    if (!spawnProgram(argv, -1, pid, error))
      return false;
    // Success means only that the program was spawned; its exit is left to the watcher, so launch
    // never waits for it.
    watchChildExit(pid, nullptr);
    return true;
  }
};

} // namespace

CDesktop* CDesktop::current() { return CurrentDesktop.load(std::memory_order_acquire); }

void CDesktop::setCurrent(CDesktop* desktop) { CurrentDesktop.store(desktop, std::memory_order_release); }

CFileChooser& systemFileChooser() {
  // Built on the first call; every caller shares this one chooser.
  static CSpawnFileChooser chooser;
  return chooser;
}

CProgramLauncher& systemLauncher() {
  static CSpawnLauncher launcher;
  return launcher;
}

} // namespace platform
} // namespace qel
