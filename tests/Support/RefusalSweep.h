#pragma once
// Which refusals a sweep tries: the sweeps that refuse the k-th allocation of a call, each k in a
// process of its own, read the same environment.
//   QEL_REFUSAL_SWEEP=all   every k of every call, the rows with an open fault too
//   QEL_REFUSAL_SWEEP=open  the rows with an open fault too, at the ordinary k
//   QEL_REFUSAL_K=N         that k alone, to follow up one a sweep reported
//   QEL_REFUSAL_SHARE=N/M   of a long call, the k with (k - 1) mod M = N and the first and last
//                           four: one share of the whole sweep (CI tries one share of its longest
//                           rows, another at each commit)
//   QEL_REFUSAL_JOBS=N      N runs at once (Support/RefusalWorkers.h); the whole sweep's default is
//                           a run for each processor, the ordinary suite's one
// scripts/refusal-sweep.sh runs the whole sweep.

#include <execinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qeltest {

inline bool refusalSweepOfEveryK() {
  char const* all = std::getenv("QEL_REFUSAL_SWEEP");
  return all != nullptr && std::strcmp(all, "all") == 0;
}

// The share of every k that QEL_REFUSAL_SHARE names ("N/M", 0 <= N < M): false, with `of` 0,
// when none is named or the text is not such a share.
inline bool refusalShare(long& index, long& of) {
  index = 0;
  of = 0;
  char const* share = std::getenv("QEL_REFUSAL_SHARE");
  if (share == nullptr)
    return false;
  char* end = nullptr;
  long const n = std::strtol(share, &end, 10);
  if (end == share || *end != '/')
    return false;
  char const* rest = end + 1;
  long const m = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || m < 1 || n < 0 || n >= m)
    return false;
  index = n;
  of = m;
  return true;
}

inline bool refusalSweepRunsOpenRows() {
  char const* open = std::getenv("QEL_REFUSAL_SWEEP");
  return refusalSweepOfEveryK() || (open != nullptr && std::strcmp(open, "open") == 0);
}

// The k to try of a call that asks for `count`: every k up to 28, else the first and last four
// and twenty spread between (or, with a share named, the share's k in place of the twenty).
inline std::vector<long> refusalSample(long count) {
  std::vector<long> ks;
  if (char const* one = std::getenv("QEL_REFUSAL_K")) {
    ks.push_back(std::atol(one));
    return ks;
  }
  long constexpr kEvery = 28;
  if (refusalSweepOfEveryK() || count <= kEvery) {
    for (long k = 1; k <= count; ++k)
      ks.push_back(k);
    return ks;
  }
  std::set<long> chosen;
  long constexpr kEnds = 4;
  for (long k = 1; k <= kEnds; ++k) {
    chosen.insert(k);
    chosen.insert(count + 1 - k);
  }
  long index = 0, of = 0;
  if (refusalShare(index, of)) {
    for (long k = 1 + index; k <= count; k += of)
      chosen.insert(k);
    ks.assign(chosen.begin(), chosen.end());
    return ks;
  }
  long constexpr kSpread = kEvery - 2 * kEnds;
  for (long i = 0; i < kSpread; ++i)
    chosen.insert(1 + (count - 1) * i / (kSpread - 1));
  ks.assign(chosen.begin(), chosen.end());
  return ks;
}

// The processor time (user and system, in seconds) of the children that this process has waited
// for so far: a row's difference says what its runs cost, whatever else loads the machine.
inline double childrenProcessorSeconds() {
  rusage used{};
  ::getrusage(RUSAGE_CHILDREN, &used);
  return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QELTEST_SANITIZED_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QELTEST_SANITIZED_RUNTIME 1
#endif
#endif

// A run that a signal ends writes where it was (the program's offsets, for addr2line) before it
// ends; a sanitizer's build writes its own report instead.
inline void tellWhereOnCrash() {
#ifndef QELTEST_SANITIZED_RUNTIME
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    std::signal(sig, [](int received) {
      void* frames[48];
      int const depth = ::backtrace(frames, 48);
      ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
      std::signal(received, SIG_DFL);
      std::raise(received);
    });
#endif
}

} // namespace qeltest
