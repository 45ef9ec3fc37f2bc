#include "plugins/Merivane/PluginTestSupport.h"

#include <pthread.h>

namespace {
thread_local long t_blockingLocks = 0;
} // namespace

long qeltest::blockingLockCount() { return t_blockingLocks; }

// Every mutex of the framework (std::mutex, std::recursive_mutex) waits in pthread_mutex_lock;
// spin locks and lock-free lists do not.
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  ++t_blockingLocks;
  return __real_pthread_mutex_lock(mutex);
}
}
