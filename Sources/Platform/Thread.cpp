#include "Platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#if defined(QEL_SANITIZE_ADDRESS) && QEL_SANITIZE_ADDRESS
#include <sanitizer/asan_interface.h>
#define QEL_GUARD_AUDIO_MEMORY 1
#else
#define QEL_GUARD_AUDIO_MEMORY 0
#endif

namespace qel {
namespace platform {

static_assert(std::is_integral<pthread_t>::value && sizeof(pthread_t) <= sizeof(ThreadHandle),
              "the thread handle must hold a pthread_t");

namespace {
pthread_t toPthread(ThreadHandle handle) { return static_cast<pthread_t>(handle); }

} // namespace

__thread intptr_t CurrentThreadWord __attribute__((tls_model("initial-exec"))) = 0;

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned), "a key must fit the slot's field");

CThreadSlot::CThreadSlot(void (*release)(void*)) : m_release(release) {
  pthread_key_t key;
  if (pthread_key_create(&key, release) == 0) {
    m_key = unsigned(key);
    m_usable = true;
  }
}

CThreadSlot::~CThreadSlot() {
  if (!m_usable)
    return;
  void* const value = get();
  m_usable = false;
  pthread_key_delete(pthread_key_t(m_key));
  if (value && m_release)
    m_release(value);
}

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

namespace {

size_t wholePages(size_t bytes) {
  size_t const page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Mappings given back, kept for the next request of the same length: their pages are present,
// where a new mapping's are not, so an instance made while others play writes memory that is
// there instead of taking a fault a page. Only while some user of the library's audio memory
// lives: the last one to go gives every kept mapping back to the system, and so does the
// library's unloading. At most this much is kept (a few instances' histories at 48 kHz); the rest
// goes back at once.
constexpr int kKeptMappings = 32;
constexpr size_t kKeptBytes = size_t(128) << 20;
struct KeptMapping {
  void* memory;
  size_t length;
};
std::mutex g_keptLock;
KeptMapping g_kept[kKeptMappings];
int g_keptCount = 0;
size_t g_keptBytes = 0;
int g_users = 0;

// Takes every kept mapping out of the list, under the lock; the caller unmaps them outside it.
int takeKept(KeptMapping (&out)[kKeptMappings]) {
  int const n = g_keptCount;
  for (int i = 0; i < n; ++i)
    out[i] = g_kept[i];
  g_keptCount = 0;
  g_keptBytes = 0;
  return n;
}

void unmapAll(KeptMapping const (&taken)[kKeptMappings], int n) {
  for (int i = 0; i < n; ++i)
    munmap(taken[i].memory, taken[i].length);
}

// Unloading the library leaves no mapping behind, whatever its users did.
struct CKeptAtUnload {
  ~CKeptAtUnload() { releaseKeptAudioMemory(); }
} g_keptAtUnload;

// Under the address sanitizer a mapping carries a page on either side that it reports every
// access to, as it does for the heap's blocks: a history read or written out of its bounds is
// found there too.
#if QEL_GUARD_AUDIO_MEMORY
size_t guardBytes() { return size_t(sysconf(_SC_PAGESIZE)); }
void guard(char* base, size_t length, size_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(base, length);
  ASAN_POISON_MEMORY_REGION(base, guardBytes());
  ASAN_POISON_MEMORY_REGION(base + guardBytes() + bytes, length - guardBytes() - bytes);
}
void unguard(char* base, size_t length) { ASAN_UNPOISON_MEMORY_REGION(base, length); }
#else
size_t guardBytes() { return 0; }
void guard(char*, size_t, size_t) {}
void unguard(char*, size_t) {}
#endif

} // namespace

void* allocateAudioMemory(size_t bytes) {
  if (bytes == 0)
    return nullptr;
  size_t const length = wholePages(bytes) + 2 * guardBytes();
  char* base = nullptr;
  {
    std::lock_guard<std::mutex> keep(g_keptLock);
    for (int i = 0; i < g_keptCount; ++i) {
      if (g_kept[i].length != length)
        continue;
      base = static_cast<char*>(g_kept[i].memory);
      g_kept[i] = g_kept[--g_keptCount];
      g_keptBytes -= length;
      break;
    }
  }
  if (base == nullptr) {
    // Made present at once: one call of the system instead of a fault for every page.
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED)
      return nullptr;
    // A system that cannot leave it out of a child still gives the memory: only the faults after
    // a fork come back.
    (void)madvise(memory, length, MADV_DONTFORK);
    base = static_cast<char*>(memory);
  }
  guard(base, length, bytes);
  return base + guardBytes();
}

void releaseAudioMemory(void* memory, size_t bytes, bool byAUser) {
  if (memory == nullptr || bytes == 0)
    return;
  size_t const length = wholePages(bytes) + 2 * guardBytes();
  char* const base = static_cast<char*>(memory) - guardBytes();
  unguard(base, length);
  {
    std::lock_guard<std::mutex> keep(g_keptLock);
    bool const othersLive = g_users > (byAUser ? 1 : 0);
    if (othersLive && g_keptCount < kKeptMappings && g_keptBytes + length <= kKeptBytes) {
      g_kept[g_keptCount++] = KeptMapping{base, length};
      g_keptBytes += length;
      return;
    }
  }
  munmap(base, length);
}

void beginAudioMemoryUse() {
  std::lock_guard<std::mutex> keep(g_keptLock);
  ++g_users;
}

void endAudioMemoryUse() {
  KeptMapping taken[kKeptMappings];
  int n = 0;
  {
    std::lock_guard<std::mutex> keep(g_keptLock);
    if (g_users > 0 && --g_users == 0)
      n = takeKept(taken);
  }
  unmapAll(taken, n);
}

void releaseKeptAudioMemory() {
  KeptMapping taken[kKeptMappings];
  int n = 0;
  {
    std::lock_guard<std::mutex> keep(g_keptLock);
    n = takeKept(taken);
  }
  unmapAll(taken, n);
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
