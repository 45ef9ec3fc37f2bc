#include "Platform/AudioMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#if defined(QEL_SANITIZE_ADDRESS) && QEL_SANITIZE_ADDRESS
#include <sanitizer/asan_interface.h>
#define QEL_GUARD_AUDIO_MEMORY 1
#else
#define QEL_GUARD_AUDIO_MEMORY 0
#endif

namespace qel {
namespace platform {

namespace {

// At most this much is kept (a few instances' histories at 48 kHz); the rest goes back at once.
constexpr int kKeptMappings = 32;
constexpr size_t kKeptBytes = size_t(128) << 20;

struct KeptMapping {
  void* memory;
  size_t length;
};

// Under the address sanitizer a mapping carries a page on either side that it reports every
// access to.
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

size_t mappingLength(size_t bytes) {
  if (bytes == 0)
    return 0;
  size_t const page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page + 2 * guardBytes();
}

void unmapAll(KeptMapping const (&taken)[kKeptMappings], int n) {
  for (int i = 0; i < n; ++i)
    munmap(taken[i].memory, taken[i].length);
}

} // namespace

// The record behind the users, under one lock: the live users (a list through the users
// themselves, so that registering never allocates), the kept mappings and the counts.
struct CAudioMemoryRegistry {
  std::mutex lock;
  CAudioMemoryUser* firstUser = nullptr;
  int users = 0;
  KeptMapping kept[kKeptMappings] = {};
  int keptCount = 0;
  size_t keptBytes = 0;
  int heldCount = 0;
  size_t heldBytes = 0;

  // Under the lock.
  bool isExpected(size_t length) const {
    for (CAudioMemoryUser const* u = firstUser; u != nullptr; u = u->m_next)
      if (u->m_expected == length)
        return true;
    return false;
  }
  // Under the lock: takes out of the list every kept mapping that no live user expects (every one
  // with `all`); the caller unmaps them outside the lock.
  int takeUnexpected(KeptMapping (&out)[kKeptMappings], bool all) {
    int n = 0;
    for (int i = 0; i < keptCount;) {
      if (!all && isExpected(kept[i].length)) {
        ++i;
        continue;
      }
      out[n++] = kept[i];
      keptBytes -= kept[i].length;
      kept[i] = kept[--keptCount];
    }
    return n;
  }
  // Under the lock: takes a kept mapping of the length, or null.
  void* takeKept(size_t length) {
    for (int i = 0; i < keptCount; ++i) {
      if (kept[i].length != length)
        continue;
      void* const memory = kept[i].memory;
      kept[i] = kept[--keptCount];
      keptBytes -= length;
      return memory;
    }
    return nullptr;
  }
  // Under the lock: keeps the mapping when a live user expects its length and the bound allows.
  bool keep(void* memory, size_t length) {
    if (!isExpected(length) || keptCount >= kKeptMappings || keptBytes + length > kKeptBytes)
      return false;
    kept[keptCount++] = KeptMapping{memory, length};
    keptBytes += length;
    return true;
  }

  void releaseUnexpected(bool all) {
    KeptMapping taken[kKeptMappings];
    int n = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      n = takeUnexpected(taken, all);
    }
    unmapAll(taken, n);
  }
};

namespace {

CAudioMemoryRegistry g_registry;

// Unloading the library leaves no kept mapping behind, whatever its users did.
struct CKeptAtUnload {
  ~CKeptAtUnload() { releaseKeptAudioMemory(); }
} g_keptAtUnload;

} // namespace

CAudioMemoryUser::CAudioMemoryUser() {
  std::lock_guard<std::mutex> hold(g_registry.lock);
  m_next = g_registry.firstUser;
  if (m_next != nullptr)
    m_next->m_previous = this;
  g_registry.firstUser = this;
  ++g_registry.users;
}

CAudioMemoryUser::~CAudioMemoryUser() {
  {
    std::lock_guard<std::mutex> hold(g_registry.lock);
    if (m_previous != nullptr)
      m_previous->m_next = m_next;
    else
      g_registry.firstUser = m_next;
    if (m_next != nullptr)
      m_next->m_previous = m_previous;
    --g_registry.users;
  }
  g_registry.releaseUnexpected(false);
}

void CAudioMemoryUser::expect(size_t bytes) {
  size_t const length = mappingLength(bytes);
  {
    std::lock_guard<std::mutex> hold(g_registry.lock);
    if (length == m_expected)
      return;
    m_expected = length;
  }
  g_registry.releaseUnexpected(false);
}

void* CAudioMemoryUser::allocate(size_t bytes) {
  if (bytes == 0)
    return nullptr;
  size_t const length = mappingLength(bytes);
  char* base = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_registry.lock);
    base = static_cast<char*>(g_registry.takeKept(length));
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
  {
    std::lock_guard<std::mutex> hold(g_registry.lock);
    ++g_registry.heldCount;
    g_registry.heldBytes += length;
  }
  guard(base, length, bytes);
  return base + guardBytes();
}

void CAudioMemoryUser::release(void* memory, size_t bytes) {
  if (memory == nullptr || bytes == 0)
    return;
  size_t const length = mappingLength(bytes);
  char* const base = static_cast<char*>(memory) - guardBytes();
  unguard(base, length);
  {
    std::lock_guard<std::mutex> hold(g_registry.lock);
    --g_registry.heldCount;
    g_registry.heldBytes -= length;
    if (g_registry.keep(base, length))
      return;
  }
  munmap(base, length);
}

CAudioMemoryCounts audioMemoryCounts() {
  std::lock_guard<std::mutex> hold(g_registry.lock);
  CAudioMemoryCounts counts;
  counts.users = g_registry.users;
  counts.heldMappings = g_registry.heldCount;
  counts.heldBytes = g_registry.heldBytes;
  counts.keptMappings = g_registry.keptCount;
  counts.keptBytes = g_registry.keptBytes;
  return counts;
}

void releaseKeptAudioMemory() { g_registry.releaseUnexpected(true); }

} // namespace platform
} // namespace qel
