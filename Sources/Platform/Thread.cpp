#include "Platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <type_traits>

namespace qel {
namespace platform {

static_assert(std::is_integral<pthread_t>::value && sizeof(pthread_t) <= sizeof(ThreadHandle),
              "the thread handle must hold a pthread_t");

namespace {
pthread_t toPthread(ThreadHandle handle) { return static_cast<pthread_t>(handle); }

} // namespace

__thread intptr_t CurrentThreadWord __attribute__((tls_model("initial-exec"))) = 0;

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned), "a key must fit the slot's field");

namespace {

// The slots with a release function whose key is still there (see `retireSlotsAtUnload`).
// Constant-initialised: ready before any slot of a static object is made, and never destroyed.
// A leaf: nothing is taken under it (a release function frees the calling thread's value only).
std::mutex ReleasingSlotsSync;
CThreadSlot* ReleasingSlots[CThreadSlot::kMaxReleasingSlots] = {};

} // namespace

CThreadSlot::CThreadSlot(void (*release)(void*)) : m_release(release) {
  std::unique_lock<std::mutex> lock(ReleasingSlotsSync, std::defer_lock);
  CThreadSlot** entry = nullptr;
  if (release) {
    lock.lock();
    for (CThreadSlot*& e : ReleasingSlots) {
      if (e == nullptr) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr)
      return;
  }
  pthread_key_t key;
  if (pthread_key_create(&key, release) == 0) {
    m_key = unsigned(key);
    m_usable = true;
    if (entry)
      *entry = this;
  }
}

CThreadSlot::~CThreadSlot() {
  if (m_release) {
    std::lock_guard<std::mutex> lock(ReleasingSlotsSync);
    for (CThreadSlot*& e : ReleasingSlots) {
      if (e == this)
        e = nullptr;
    }
  }
  retire();
}

void CThreadSlot::retire() {
  if (!m_usable)
    return;
  void* const value = get();
  m_usable = false;
  pthread_key_delete(pthread_key_t(m_key));
  if (value && m_release)
    m_release(value);
}

void retireSlotsAtUnload() {
  std::lock_guard<std::mutex> lock(ReleasingSlotsSync);
  for (CThreadSlot*& e : ReleasingSlots) {
    if (e != nullptr) {
      e->retire();
      e = nullptr;
    }
  }
}

namespace {

// Run by the loader when the library is unloaded (and at the process's exit), from the library's
// own table of such steps: nothing had to be registered for it.
__attribute__((destructor)) void retireSlotsAtLibraryUnload() { retireSlotsAtUnload(); }

} // namespace

void* CThreadSlot::get() const { return m_usable ? pthread_getspecific(pthread_key_t(m_key)) : nullptr; }

bool CThreadSlot::set(void* value) { return m_usable && pthread_setspecific(pthread_key_t(m_key), value) == 0; }

int CThreadDepth::get() const {
  if (!m_slot.isUsable())
    return m_shared.load(std::memory_order_relaxed);
  return int(reinterpret_cast<intptr_t>(m_slot.get()));
}

void CThreadDepth::add(int step) {
  // The count is the slot's value itself: nothing to release when the thread ends.
  if (m_slot.isUsable())
    m_slot.set(reinterpret_cast<void*>(intptr_t(get() + step)));
  else
    m_shared.fetch_add(step, std::memory_order_relaxed);
}

CThreadDepth::CScope::CScope(CThreadDepth& depth) : m_depth(depth) { m_depth.add(1); }

CThreadDepth::CScope::~CScope() { m_depth.add(-1); }

// The thread's stack bounds are not asked of the system (pthread_getattr_np): on a thread of the
// host's it reads the thread's processor mask into memory from the heap. The kernel fills the
// pages instead and says where the stack ends: it refuses the guard page below a thread's stack
// and any address outside a mapping. Filling is not writing, so a page below a stack without a
// guard (one the host placed itself) keeps what it holds.
__attribute__((noinline)) void prepareStackBelow(size_t bytes) {
  uintptr_t const page = uintptr_t(sysconf(_SC_PAGESIZE));
  // The page of this frame is in use already; the pages below it are the ones to fill.
  uintptr_t at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) & ~(page - 1);
  for (size_t done = 0; done < bytes && at >= page; done += page) {
    at -= page;
    if (madvise(reinterpret_cast<void*>(at), page, MADV_POPULATE_WRITE) != 0)
      return;
  }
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
