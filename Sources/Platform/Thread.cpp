#include "Platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <type_traits>

namespace qel {
namespace platform {

static_assert(std::is_integral<pthread_t>::value && sizeof(pthread_t) <= sizeof(ThreadHandle),
              "the thread handle must hold a pthread_t");

namespace {
pthread_t toPthread(ThreadHandle handle) { return static_cast<pthread_t>(handle); }

// Made while the library loads, before any other thread of ours exists.
struct CThreadWordKey {
  CThreadWordKey() { made = pthread_key_create(&key, nullptr) == 0; }
  // The library may be unloaded and loaded again: its key goes with it.
  ~CThreadWordKey() {
    if (made)
      pthread_key_delete(key);
  }
  CThreadWordKey(CThreadWordKey const&) = delete;
  CThreadWordKey& operator=(CThreadWordKey const&) = delete;
  pthread_key_t key{};
  bool made = false;
};
CThreadWordKey const s_threadWord;
} // namespace

intptr_t threadWord() {
  return s_threadWord.made ? reinterpret_cast<intptr_t>(pthread_getspecific(s_threadWord.key)) : 0;
}

void setThreadWord(intptr_t value) {
  if (s_threadWord.made)
    pthread_setspecific(s_threadWord.key, reinterpret_cast<void*>(value));
}

ThreadStart startThread(ThreadEntry entry, void* argument, bool realTime, ThreadHandle& handle) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return ThreadStart::AttributesFailed;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  if (realTime) {
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    sched_param parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    parameters.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_attr_setschedparam(&attributes, &parameters);
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
  }
  pthread_t thread;
  if (pthread_create(&thread, &attributes, entry, argument) != 0) {
    pthread_attr_destroy(&attributes);
    return ThreadStart::CreateFailed;
  }
  pthread_attr_destroy(&attributes);
  handle = static_cast<ThreadHandle>(thread);
  return ThreadStart::Started;
}

void joinThread(ThreadHandle handle) { pthread_join(toPthread(handle), nullptr); }

ThreadHandle currentThread() { return static_cast<ThreadHandle>(pthread_self()); }

void setThreadName(ThreadHandle handle, char const* name) {
  char cut[16];
  std::strncpy(cut, name, sizeof(cut) - 1);
  cut[sizeof(cut) - 1] = 0;
  // Fails harmlessly when the thread has already ended.
  pthread_setname_np(toPthread(handle), cut);
}

} // namespace platform
} // namespace qel
