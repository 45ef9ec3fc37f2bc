/*
 * Counts pauses per thread by standing in for the sleep calls: the linker sends them to the
 * wrappers, which record the request and then really sleep.
 */
#include "Support/CountPauses.h"

#include <time.h>
#include <unistd.h>

extern "C" int __real_usleep(useconds_t microseconds);
extern "C" int __real_nanosleep(timespec const* duration, timespec* left);

namespace {
thread_local int Pauses = 0;
thread_local long long PausedUs = 0;
} // namespace

extern "C" int __wrap_usleep(useconds_t microseconds) {
  ++Pauses;
  PausedUs += (long long)microseconds;
  return __real_usleep(microseconds);
}

extern "C" int __wrap_nanosleep(timespec const* duration, timespec* left) {
  ++Pauses;
  // A null duration counts as a pause but adds no time; 1500 ns adds 1.
  if (duration)
    PausedUs += (long long)duration->tv_sec * 1000000LL + duration->tv_nsec / 1000;
  return __real_nanosleep(duration, left);
}

namespace qeltest {

int pausesOfThisThread() { return Pauses; }

long long pausedMicrosecondsOfThisThread() { return PausedUs; }

} // namespace qeltest
