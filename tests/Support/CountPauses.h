#pragma once

namespace qeltest {

// How many times the calling thread has paused (usleep or nanosleep) since it started: what a
// call did while the test watched, whatever the machine's speed. The test program is linked with
// --wrap=usleep and --wrap=nanosleep so that every call comes here (CountPauses.cpp).
int pausesOfThisThread();
// How long, in all, the calling thread asked to pause since it started, in microseconds: never
// more than it really paused, whatever the load, so that a bound on it holds on any machine.
long long pausedMicrosecondsOfThisThread();

} // namespace qeltest
