/*
 * Starts child programs and follows each watched one to its end through a process-wide list of
 * records, guarded by one mutex. spawnProgram yields a pid; watchChildExit files a record for it
 * and sets a descriptor watch or a timer on a run loop, and both callbacks lead to checkChild.
 * Whoever takes a record off the list under the lock then releases its watch, timer and
 * descriptor, after the lock is dropped. Callbacks carry the record's id, so one that comes late
 * finds no record and returns.
 */
#include "Platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/RunLoop.h"
#include "Platform/System.h"

extern char** environ;

namespace qel {
namespace platform {

namespace {

// How often a child is checked where the kernel offers no process descriptor.
constexpr double PollSeconds = 0.02;

// Zero in `watch` or `timer` means none is set, and -1 in `pidfd` none open; unwatch relies on
// this.
struct CChild {
  uint64_t id = 0;
  pid_t pid = 0;
  int pidfd = -1;
  CRunLoopRef loop;
  CRunLoop::WatchId watch = 0;
  CRunLoop::TimerId timer = 0;
  ChildExitFunc done;
};

std::mutex& childSync() {
  static std::mutex sync;
  return sync;
}

// Callers hold childSync() for as long as they use the returned reference.
std::vector<std::shared_ptr<CChild>>& children() {
  static std::vector<std::shared_ptr<CChild>> list;
  return list;
}

uint64_t NextChildId = 1;

// Gives -1 both when the call fails and when the headers lack it; watchChildExit then polls by
// timer.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// Takes the child out of the list (the caller holds the lock).
std::shared_ptr<CChild> takeChild(uint64_t id) {
  auto& list = children();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id == id) {
      // The copy keeps the record alive, since the erase destroys the list's own pointer.
      std::shared_ptr<CChild> child = *it;
      list.erase(it);
      return child;
    }
  }
  return nullptr;
}

// Stops watching a child that was taken out of the list. Its loop's calls are made only from the
// loop's own thread; elsewhere a watch of a loop that is gone needs nothing.
void unwatch(CChild& child) {
  // The watch is removed before its descriptor is closed, so the loop does not poll a closed or
  // reused number.
  if (child.watch)
    child.loop.removeWatch(child.watch);
  if (child.timer)
    child.loop.removeTimer(child.timer);
  child.watch = 0;
  child.timer = 0;
  if (child.pidfd >= 0)
    ::close(child.pidfd);
  child.pidfd = -1;
}

// Whether the child has ended, reaping it; its wait status goes to `status`.
bool reap(pid_t pid, int& status) {
  status = 0;
  // WNOHANG makes waitpid return 0 for a child still running, which ends as false below.
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid)
    return true;
  // Not our child (any more): nothing is left to reap.
  return got < 0 && errno == ECHILD;
}

void checkChild(uint64_t id) {
  std::shared_ptr<CChild> child;
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(childSync());
    for (auto const& entry : children()) {
      if (entry->id == id) {
        // Reaping and removal share one lock, so two threads cannot both report the same exit.
        if (!reap(entry->pid, status))
          return;
        // takeChild erases from the vector being walked and invalidates its iterators, so the loop
        // must stop here.
        child = takeChild(id);
        break;
      }
    }
  }
  if (!child)
    return;
  unwatch(*child);
  // Called without the lock, because the function may itself start, watch or cancel a child, which
  // locks the same mutex.
  if (child->done)
    child->done(status);
}

// The context is the id itself cast to a pointer, never to be dereferenced.
void onChildReady(void* context, int) { checkChild(uint64_t(reinterpret_cast<uintptr_t>(context))); }

void onChildPoll(void* context) { checkChild(uint64_t(reinterpret_cast<uintptr_t>(context))); }

} // namespace

std::string findProgramOnPath(std::string const& name) {
  if (name.empty())
    return std::string();
  auto isProgram = [](std::string const& path) {
    struct stat info {};
    // The regular-file test is needed because folders usually pass X_OK too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos)
    return isProgram(name) ? name : std::string();
  char const* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    // "/a::/b" yields "/a", an empty entry and "/b"; the empty one stands for the current folder.
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty())
      folder = ".";
    std::string candidate = folder + "/" + name;
    if (isProgram(candidate))
      return candidate;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return std::string();
}

bool spawnProgram(std::vector<std::string> const& argv, int stdoutFd, pid_t& pid, std::string& error) {
  pid = 0;
  if (argv.empty() || argv[0].empty()) {
    error = "no program named";
    return false;
  }
  std::vector<char*> args;
  for (std::string const& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  // The argument vector must end in a null pointer.
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 lacks close-on-exec, so descriptor 1 survives the exec even if
  // `stdoutFd` does not.
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with default signal handling and an empty mask, whatever the host set.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The system does not let the handling of these two signals be changed.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setsigdefault(&attrs, &all);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Returns the error number directly instead of setting errno.
  int result = ::posix_spawnp(&pid, args[0], &actions, &attrs, args.data(), environ);
  posix_spawnattr_destroy(&attrs);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    pid = 0;
    error = "cannot start " + argv[0] + ": " + describeError(result);
    return false;
  }
  return true;
}

uint64_t watchChildExit(pid_t pid, ChildExitFunc done, CRunLoopRef const& loop) {
  reapEndedChildren();
  auto child = std::make_shared<CChild>();
  child->pid = pid;
  child->done = std::move(done);
  // The current reference may be empty too; then neither watch nor timer is set, and
  // reapEndedChildren collects the child.
  child->loop = loop.isAlive() ? loop : CRunLoopRef::current();
  {
    std::lock_guard<std::mutex> lock(childSync());
    child->id = NextChildId++;
    // Listed before the watch is set, so that a callback can find the record.
    children().push_back(child);
  }
  void* context = reinterpret_cast<void*>(uintptr_t(child->id));
  child->pidfd = openProcessDescriptor(pid);
  if (child->pidfd >= 0)
    child->watch = child->loop.addWatch(child->pidfd, &onChildReady, context);
  if (!child->watch)
    child->timer = child->loop.addTimer(PollSeconds, &onChildPoll, context);
  return child->id;
}

// Only the function is cleared; the record stays listed so its watch or timer still reaps the
// child.
void cancelChildWatch(uint64_t id) {
  std::lock_guard<std::mutex> lock(childSync());
  for (auto const& entry : children())
    if (entry->id == id)
      entry->done = nullptr;
}

void endChild(pid_t pid) {
  // kill would take zero or a negative pid as a process group.
  if (pid <= 0)
    return;
  std::shared_ptr<CChild> child;
  {
    std::lock_guard<std::mutex> lock(childSync());
    for (auto const& entry : children()) {
      if (entry->pid == pid) {
        // With the record gone, checkChild can neither reap this child nor call its function.
        child = takeChild(entry->id);
        break;
      }
    }
  }
  if (child)
    unwatch(*child);
  int status = 0;
  // A child that has already ended is not signalled, as its pid may be in use again.
  if (reap(pid, status))
    return;
  ::kill(pid, SIGTERM);
  // A chooser ends at once on SIGTERM; one that does not is killed.
  for (int i = 0; i < 50; ++i) {
    if (reap(pid, status))
      return;
    // Fifty pauses of 4 ms give about 200 ms before SIGKILL.
    timespec pause{0, 4000000L};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int reapEndedChildren() {
  std::vector<std::shared_ptr<CChild>> ended;
  int running = 0;
  {
    std::lock_guard<std::mutex> lock(childSync());
    auto& list = children();
    for (auto it = list.begin(); it != list.end();) {
      // A child whose loop is alive is its loop's to reap and report.
      int status = 0;
      // The loop is tested first, so a child with a live loop is not reaped here and counts as
      // running.
      if (!(*it)->loop.isAlive() && reap((*it)->pid, status)) {
        ended.push_back(*it);
        it = list.erase(it);
      } else {
        ++running;
        ++it;
      }
    }
  }
  // These children's exit functions are dropped without a call.
  for (auto const& child : ended)
    unwatch(*child);
  return running;
}

} // namespace platform
} // namespace qel
