#pragma once

namespace qeltest {

// How many times the calling thread has paused (usleep or nanosleep) since it started: what a
// call did while the test watched, whatever the machine's speed. The test program is linked with
// --wrap=usleep and --wrap=nanosleep so that every call comes here (CountPauses.cpp).
int pausesOfThisThread();

} // namespace qeltest
