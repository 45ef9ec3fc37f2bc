#include "Audio/HeapCounter.h"

#include <cstdlib>
#include <new>
#include <string>

#if QEL_HEAP_COUNTER_SANITIZER_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {
std::atomic<long> s_heapCalls{0};
thread_local long t_heapCalls = 0;

void countCall() {
  s_heapCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_heapCalls;
}
} // namespace

long qeltest::heapCallCount() { return s_heapCalls.load(std::memory_order_relaxed); }
long qeltest::heapCallCountOnThisThread() { return t_heapCalls; }

bool qeltest::heapCounterSeesKnownCalls() {
  // Kept in volatile variables, the blocks are used: no compiler may leave the calls out.
  long const before = heapCallCount();
  void* volatile block = std::malloc(64);
  std::free(block);
  long const afterMalloc = heapCallCount();
  int* volatile array = new int[16];
  delete[] array;
  long const afterNew = heapCallCount();
  // A string this long is made by the standard library's own compiled code, which calls new there.
  std::string const text(100, 'x');
  char const* volatile letters = text.c_str();
  (void)letters;
  return afterMalloc > before && afterNew > afterMalloc && heapCallCount() > afterNew;
}

#if QEL_HEAP_COUNTER_SANITIZER_HOOKS
// ThreadSanitizer's runtime owns malloc and operator new, for every library of the process (the
// standard C++ library's own calls of new included), and calls a hook of ours on each allocation it
// makes for the program: every call that reaches the heap is counted, whoever makes it. The hook
// is installed before main, as this source's statics are made.
namespace {
void onAllocation(volatile void const*, size_t) { countCall(); }
void onFree(volatile void const*) {} // the runtime takes a pair of hooks or none
[[maybe_unused]] int const s_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
} // namespace
#else
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
  countCall();
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  countCall();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  countCall();
  return __real_realloc(block, size);
}
}

// Every form of new and delete that draws on malloc goes through the counted functions, so new
// and delete stay paired under the sanitizers too.
namespace {
void* countedNew(size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
} // namespace

void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
#endif
