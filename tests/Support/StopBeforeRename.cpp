/*
 * Intercepts the process's rename and flock calls, pauses them where a test has asked for it, then
 * passes them on to the real functions. The qeltest functions only set shared state, so a test
 * arms a pause before the call it is meant for. Stop requests are atomics spent by the call that
 * takes them; the hold needs a mutex and condition variable because another thread ends it.
 */
#include "Support/StopBeforeRename.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

extern "C" int __real_rename(char const* from, char const* to);
extern "C" int __real_flock(int descriptor, int operation);

namespace {
std::atomic<bool> Armed{false};
std::atomic<bool> ClaimArmed{false};
std::atomic<bool> TemporaryArmed{false};
std::atomic<int> DelayMs{0};
thread_local int RenamesOfThisThread = 0;

// The hold of holdNextRename: armed until a rename takes it, held while that one waits.
struct Hold {
  std::mutex sync;
  std::condition_variable changed;
  bool armed = false;
  bool held = false;
  bool released = false;
};
// Never destroyed: a write held when the process ends (exit) still waits on it while the static
// objects go.
Hold& hold() {
  static Hold& h = *new Hold;
  return h;
}

void waitIfHeld() {
  Hold& h = hold();
  std::unique_lock<std::mutex> lock(h.sync);
  if (!h.armed)
    return;
  h.armed = false;
  h.held = true;
  // Clears what an earlier release with nothing held left behind; otherwise this wait would end at
  // once.
  h.released = false;
  // Waiting gives up the mutex, so isRenameHeld and releaseHeldRename can take it meanwhile.
  h.changed.wait(lock, [&] { return h.released; });
  h.held = false;
}
} // namespace

extern "C" int __wrap_rename(char const* from, char const* to) {
  // Counted before the outcome is known, so a failed rename counts too.
  ++RenamesOfThisThread;
  if (Armed.exchange(false))
    ::raise(SIGSTOP);
  if (int const delay = DelayMs.load())
    ::usleep(useconds_t(delay) * 1000);
  waitIfHeld();
  return __real_rename(from, to);
}

extern "C" int __wrap_flock(int descriptor, int operation) {
  struct stat info;
  if ((ClaimArmed.load() || TemporaryArmed.load()) && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == 0) {
    // The mode is tested before the exchange, so a file of another kind leaves the request armed:
    // mode 01600 is not zero under 07777, and can spend only TemporaryArmed.
    if (((info.st_mode & 07777) == 0 && ClaimArmed.exchange(false)) ||
        ((info.st_mode & S_ISVTX) != 0 && TemporaryArmed.exchange(false)))
      ::raise(SIGSTOP);
  }
  return __real_flock(descriptor, operation);
}

namespace qeltest {

void stopAtNextRename() { Armed.store(true); }

void stopBeforeNextClaimIsMarked() { ClaimArmed.store(true); }

void stopBeforeNextTemporaryFileIsMarked() { TemporaryArmed.store(true); }

void delayEachRename(int milliseconds) { DelayMs.store(milliseconds); }

int renamesOfThisThread() { return RenamesOfThisThread; }

void holdNextRename() {
  std::lock_guard<std::mutex> lock(hold().sync);
  hold().armed = true;
}

bool isRenameHeld() {
  std::lock_guard<std::mutex> lock(hold().sync);
  return hold().held;
}

void releaseHeldRename() {
  Hold& h = hold();
  std::lock_guard<std::mutex> lock(h.sync);
  h.armed = false;
  h.released = true;
  h.changed.notify_all();
}

} // namespace qeltest
