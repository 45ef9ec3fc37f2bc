#include "Support/RefuseProcessHandlers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> QuickExitAsked{0}, QuickExitRegistered{0}, ForkAsked{0}, ForkRegistered{0};

// How many first calls of each are refused: read once, at the first call of either.
struct Refusals {
  int quickExit = 0;
  int fork = 0;
};

Refusals const& refusals() {
  static Refusals const r = [] {
    Refusals read;
    if (char const* text = std::getenv("QEL_TEST_REFUSE_PROCESS_HANDLERS")) {
      if (std::sscanf(text, "%d,%d", &read.quickExit, &read.fork) != 2)
        read = Refusals();
    }
    return read;
  }();
  return r;
}

} // namespace

extern "C" int __real_at_quick_exit(void (*handler)());
extern "C" int __real_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)());

extern "C" int __wrap_at_quick_exit(void (*handler)()) {
  if (QuickExitAsked.fetch_add(1) < refusals().quickExit)
    return -1;
  int const result = __real_at_quick_exit(handler);
  if (result == 0)
    ++QuickExitRegistered;
  return result;
}

namespace {
int countedPthreadAtfork(void (*prepare)(), void (*parent)(), void (*child)()) {
  if (ForkAsked.fetch_add(1) < refusals().fork)
    return ENOMEM;
  int const result = __real_pthread_atfork(prepare, parent, child);
  if (result == 0)
    ++ForkRegistered;
  return result;
}
} // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_TEST_UNDER_TSAN 1
#endif
#endif

#ifdef QEL_TEST_UNDER_TSAN
namespace {
// The thread sanitizer's runtime registers its own fork handlers while it starts, before the
// program's constructors and before it follows any code of ours: those calls pass straight
// through, uncounted, in a function it does not follow either.
bool ProgramStarted = false;
__attribute__((constructor(101))) void markProgramStarted() { ProgramStarted = true; }
} // namespace

extern "C" __attribute__((disable_sanitizer_instrumentation)) int
__wrap_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) {
  if (!ProgramStarted)
    return __real_pthread_atfork(prepare, parent, child);
  return countedPthreadAtfork(prepare, parent, child);
}
#else
extern "C" int __wrap_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) {
  return countedPthreadAtfork(prepare, parent, child);
}
#endif

namespace qeltest {

ProcessHandlerCalls processHandlerCalls() {
  ProcessHandlerCalls calls;
  calls.quickExitAsked = QuickExitAsked.load();
  calls.quickExitRegistered = QuickExitRegistered.load();
  calls.forkAsked = ForkAsked.load();
  calls.forkRegistered = ForkRegistered.load();
  return calls;
}

} // namespace qeltest
