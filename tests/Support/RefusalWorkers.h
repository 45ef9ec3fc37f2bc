#pragma once
// The runs of a refusal sweep, each k in a process of its own, without paying the set-up of the call
// again for every k: a worker process goes through the set-up once, as far as the call, and there
// forks one run for each k that it is handed (`RefusalWorkers::forkRun`); the run goes on from the
// very state the set-up left, refuses its k-th block and makes the checks after the call, and the
// worker answers how the run ended. Several workers, each with its own set-up, take the k in turn,
// so that a long sweep keeps every processor it is given busy; the answers come back in k's order.
//
// A run is a copy of the worker, which is a copy of the test process: what the set-up made is the
// run's own, as it was when each run made its own set-up. The worker's memory goes to its runs
// whole, also what the library leaves out of a host's forks (the audio memory, marked so that a
// host's child copies none of it): the run plays the instances that the set-up made. Only threads
// are not copied by a fork, so a worker whose set-up left a thread running forks nothing and says
// so: the call in a run would meet a process without that thread.
//
// The lifetime of a worker (one course, one process):
//   parent: RefusalWorkers workers(course, endOf); workers.count(); workers.run(ks)
//   worker: course() up to the call, then `long k = RefusalWorkers::forkRun();` returns in each run

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_REFUSAL_WORKERS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QEL_REFUSAL_WORKERS_SANITIZED 1
#endif

namespace qeltest {

// How one run ended: "" where it ended well, else why; and the blocks that its call asked for, where
// it told them (-1: not told).
struct RefusalRun {
  long k = 0;
  std::string ended;
  long asked = -1;
};

class RefusalWorkers {
public:
  // `course` runs in each worker: the set-up, then forkRun, then the call and its checks (in the
  // runs). `endOf` says how a run's or a worker's process ended ("" where it ended well), within its
  // time limit.
  RefusalWorkers(std::function<void()> course, std::function<std::string(ForkedChild&)> endOf)
      : m_course(std::move(course)), m_endOf(std::move(endOf)) {
    // A worker that ended is met as a failed write, not as a signal that would end the test.
    m_pipeWas = std::signal(SIGPIPE, SIG_IGN);
  }
  ~RefusalWorkers() {
    for (auto& w : m_workers)
      stop(*w);
    std::signal(SIGPIPE, m_pipeWas);
  }
  RefusalWorkers(RefusalWorkers const&) = delete;
  RefusalWorkers& operator=(RefusalWorkers const&) = delete;

  // How many workers a sweep of `runs` runs uses: QEL_REFUSAL_JOBS where set; else, for the whole
  // sweep or a share of it, one for each processor this process may use (at most 8, where the
  // memory of the instances of each stays modest); else one, beside the other tests of an
  // ordinary run.
  static size_t jobsFor(size_t runs) {
    long jobs = 1;
    long shareIndex = 0, shares = 0;
    if (char const* given = std::getenv("QEL_REFUSAL_JOBS"))
      jobs = std::atol(given);
    else if (refusalSweepOfEveryK() || refusalShare(shareIndex, shares)) {
      cpu_set_t set;
      CPU_ZERO(&set);
      jobs = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
      jobs = std::min(jobs, 8L);
    }
    return std::max<size_t>(1, std::min(size_t(std::max(jobs, 1L)), std::max<size_t>(runs, 1)));
  }

  // The run with every block given (k 0), whose count says which k there are to try.
  RefusalRun count() { return run({0}).front(); }

  // The runs of `ks`, in their order.
  std::vector<RefusalRun> run(std::vector<long> const& ks) {
    std::vector<RefusalRun> done(ks.size());
    size_t const jobs = jobsFor(ks.size());
    while (m_workers.size() < jobs && start()) {
    }
    size_t next = 0, answered = 0;
    auto handOut = [&](Worker& w) {
      if (next >= ks.size() || !w.alive)
        return;
      w.index = next++;
      done[w.index].k = ks[w.index];
      if (!writeAll(w.command, &ks[w.index], sizeof(long))) {
        w.alive = false;
        done[w.index].ended = "the worker could not be handed its k: " + workerEnd(w);
        ++answered;
      }
    };
    for (auto& w : m_workers)
      handOut(*w);
    while (answered < ks.size()) {
      std::vector<pollfd> polled;
      std::vector<Worker*> busy;
      for (auto& w : m_workers)
        if (w->alive && w->index != kIdle) {
          polled.push_back({w->answer, POLLIN, 0});
          busy.push_back(w.get());
        }
      if (busy.empty()) {
        // Every worker ended: the k left get what ended the last one.
        for (; next < ks.size(); ++next, ++answered)
          done[next] = {ks[next], "no worker was left to run it: " + m_lastEnd, -1};
        break;
      }
      // A run has its own time limit in its worker (`endOf`): this bound only ends a worker that
      // stopped answering altogether.
      int const ready = ::poll(polled.data(), polled.size(), kQuietWorkerMs);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0) {
        for (Worker* w : busy) {
          done[w->index].ended = "its worker answered nothing for " + std::to_string(kQuietWorkerMs / 1000) + " s";
          ++answered;
          w->index = kIdle;
          stop(*w);
        }
        continue;
      }
      for (size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0)
          continue;
        Worker& w = *busy[i];
        RefusalRun& r = done[w.index];
        uint32_t length = 0;
        if (readAll(w.answer, &r.asked, sizeof r.asked) && readAll(w.answer, &length, sizeof length)) {
          r.ended.resize(length);
          if (length == 0 || readAll(w.answer, &r.ended[0], length)) {
            ++answered;
            w.index = kIdle;
            handOut(w);
            continue;
          }
        }
        // The worker ended without an answer: its set-up failed or it was killed.
        r.ended = "its worker ended: " + workerEnd(w);
        r.asked = -1;
        ++answered;
        w.index = kIdle;
      }
    }
    return done;
  }

  // In a worker, once its set-up is made: returns in each run's process with the k that it is to
  // refuse; the worker itself serves the k that it is handed and ends when told to.
  static long forkRun() {
    Serving& s = serving();
    if (s.command < 0) {
      std::fprintf(stderr, "forkRun called outside a worker\n");
      std::fflush(nullptr);
      ::_exit(kOutsideAWorker);
    }
    std::string const threads = threadsOfTheSetUp();
    copyEveryMappingToRuns();
    for (;;) {
      long k = -1;
      if (!readAll(s.command, &k, sizeof k) || k < 0) {
        std::fflush(nullptr);
        ::_exit(0);
      }
      std::string ended;
      long asked = -1;
      if (!threads.empty()) {
        ended = "the set-up left threads running (" + threads +
                "), which a run forked from it would lack: make this set-up in each run";
      } else {
        int counted[2];
        if (::pipe(counted) != 0) {
          ended = "no pipe for the run's count";
        } else {
          ForkedChild child;
          if (!child.started()) {
            ended = "the run could not be forked";
          } else if (child.isChild()) {
            ::close(counted[0]);
            ::close(s.command);
            ::close(s.answer);
            s.command = s.answer = -1;
            s.count = counted[1];
            return k;
          } else {
            ::close(counted[1]);
            ended = s.endOf(child);
            if (!readAll(counted[0], &asked, sizeof asked))
              asked = -1;
          }
          ::close(counted[0]);
          if (!child.started())
            ::close(counted[1]);
        }
      }
      uint32_t const length = uint32_t(ended.size());
      if (!writeAll(s.answer, &asked, sizeof asked) || !writeAll(s.answer, &length, sizeof length) ||
          !writeAll(s.answer, ended.data(), length)) {
        std::fflush(nullptr);
        ::_exit(0);
      }
    }
  }

  // In a run: tells its worker how many blocks the call asked for.
  static void tellAsked(long asked) {
    Serving& s = serving();
    if (s.count >= 0)
      writeAll(s.count, &asked, sizeof asked);
  }

  // The exit of a worker whose course ended without reaching forkRun, or called it elsewhere.
  static constexpr int kCourseEnded = 7;
  static constexpr int kOutsideAWorker = 8;

private:
  static constexpr size_t kIdle = size_t(-1);
  static constexpr int kQuietWorkerMs = 900 * 1000;

  struct Worker {
    std::unique_ptr<ForkedChild> process;
    int command = -1; // the parent writes k here
    int answer = -1;  // and reads the answers here
    size_t index = kIdle;
    bool alive = true;
  };

  // What a worker holds to serve its runs.
  struct Serving {
    int command = -1, answer = -1, count = -1;
    std::set<long> before; // the threads before the set-up
    std::function<std::string(ForkedChild&)> endOf;
  };
  static Serving& serving() {
    static Serving s;
    return s;
  }

  bool start() {
    int command[2], answer[2];
    if (::pipe(command) != 0)
      return false;
    if (::pipe(answer) != 0) {
      ::close(command[0]);
      ::close(command[1]);
      return false;
    }
    auto w = std::make_unique<Worker>();
    w->process = std::make_unique<ForkedChild>();
    if (w->process->isChild()) {
      std::signal(SIGPIPE, m_pipeWas);
      ::close(command[1]);
      ::close(answer[0]);
      // The other workers' pipes are the parent's: a worker holding them would keep them open.
      for (auto& other : m_workers) {
        ::close(other->command);
        ::close(other->answer);
      }
      Serving& s = serving();
      s.command = command[0];
      s.answer = answer[1];
      s.endOf = m_endOf;
#ifdef QEL_REFUSAL_WORKERS_SANITIZED
      // ThreadSanitizer's runtime starts a thread of its own with a process's first one (and copes
      // with its absence after a fork): started here, it is among the threads before the set-up.
      // The plain build starts none, so that the set-up meets the process as a run of its own did.
      std::thread([] {}).join();
#endif
      s.before = threadIds();
      m_course();
      std::fprintf(stderr, "the course ended before its call\n");
      std::fflush(nullptr);
      ::_exit(kCourseEnded);
    }
    ::close(command[0]);
    ::close(answer[1]);
    if (!w->process->started()) {
      ::close(command[1]);
      ::close(answer[0]);
      return false;
    }
    w->command = command[1];
    w->answer = answer[0];
    m_workers.push_back(std::move(w));
    return true;
  }

  // Tells the worker to end and waits for it; what ended it, where it did not end well.
  std::string stop(Worker& w) {
    if (w.command >= 0) {
      long const end = -1;
      writeAll(w.command, &end, sizeof end);
      ::close(w.command);
      w.command = -1;
    }
    std::string ended;
    if (w.process) {
      ended = m_endOf(*w.process);
      w.process.reset();
    }
    if (w.answer >= 0)
      ::close(w.answer);
    w.answer = -1;
    w.alive = false;
    return ended;
  }

  std::string workerEnd(Worker& w) {
    std::string const ended = stop(w);
    m_lastEnd = ended.empty() ? "it ended without an answer" : ended;
    return m_lastEnd;
  }

  static bool readAll(int fd, void* to, size_t bytes) {
    auto* p = static_cast<char*>(to);
    while (bytes > 0) {
      ssize_t const n = ::read(fd, p, bytes);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      bytes -= size_t(n);
    }
    return true;
  }
  static bool writeAll(int fd, void const* from, size_t bytes) {
    auto const* p = static_cast<char const*>(from);
    while (bytes > 0) {
      ssize_t const n = ::write(fd, p, bytes);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      bytes -= size_t(n);
    }
    return true;
  }

  static void copyEveryMappingToRuns() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
      return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
      unsigned long from = 0, to = 0;
      if (std::sscanf(line, "%lx-%lx", &from, &to) == 2 && to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DOFORK);
    }
    std::fclose(maps);
  }

  // The threads of this process (their ids).
  static std::set<long> threadIds() {
    std::set<long> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.')
          ids.insert(std::atol(e->d_name));
      ::closedir(tasks);
    }
    return ids;
  }

  // The names of the threads that this worker's set-up left running.
  static std::string threadsOfTheSetUp() {
    std::string names;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.' || serving().before.count(std::atol(e->d_name)) > 0)
          continue;
        char name[64] = "?";
        if (std::FILE* comm = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
          if (std::fgets(name, sizeof name, comm))
            name[std::strcspn(name, "\n")] = '\0';
          std::fclose(comm);
        }
        names += std::string(names.empty() ? "" : ", ") + name;
      }
      ::closedir(tasks);
    }
    return names;
  }

  std::function<void()> m_course;
  std::function<std::string(ForkedChild&)> m_endOf;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::string m_lastEnd;
  void (*m_pipeWas)(int) = SIG_DFL;
};

} // namespace qeltest
