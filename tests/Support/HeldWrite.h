#pragma once
// A write held on a disk that does not answer: `write` runs on a thread of its own, and the
// process's next rename (the write's last step) waits until the object goes (holdNextRename of
// StopBeforeRename.h: the test program is linked with the file call stand-ins). Meanwhile a test
// runs calls that must not wait for that write, and sees whether each returned while it was still
// held. A call that does wait is not left hanging: past a bound far beyond any user's patience the
// write is let go, and the call counts as having waited.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Support/StopBeforeRename.h"

namespace qeltest {

class HeldWrite {
public:
  static constexpr double kLetGoAfterSeconds = 30;

  explicit HeldWrite(std::function<void()> write) {
    holdNextRename();
    m_writer = std::thread(std::move(write));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!isRenameHeld() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_held = isRenameHeld();
  }
  ~HeldWrite() { letGo(); }
  HeldWrite(HeldWrite const&) = delete;
  HeldWrite& operator=(HeldWrite const&) = delete;

  // Whether the write reached its rename and is held there (within a bound for a loaded machine).
  bool isHeld() const { return m_held; }

  // Runs the call on this thread; true when it returned while the write was still held.
  bool returnsWhileHeld(std::function<void()> const& call) {
    std::mutex sync;
    std::condition_variable changed;
    bool done = false;
    bool letGoNow = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(sync);
      if (!changed.wait_for(lock, std::chrono::duration<double>(kLetGoAfterSeconds), [&] { return done; })) {
        letGoNow = true;
        releaseHeldRename();
      }
    });
    call();
    {
      std::lock_guard<std::mutex> lock(sync);
      done = true;
    }
    changed.notify_all();
    watchdog.join();
    return !letGoNow && isRenameHeld();
  }

  // Lets the write go on and waits for its thread.
  void letGo() {
    releaseHeldRename();
    if (m_writer.joinable())
      m_writer.join();
  }

private:
  std::thread m_writer;
  bool m_held = false;
};

} // namespace qeltest
