#include "Audio/HeapCounter.h"

#include <cstdlib>
#include <new>

namespace {
std::atomic<long> s_heapCalls{0};
thread_local long t_heapCalls = 0;
} // namespace

long qeltest::heapCallCount() { return s_heapCalls.load(std::memory_order_relaxed); }
long qeltest::heapCallCountOnThisThread() { return t_heapCalls; }

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
  s_heapCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_heapCalls;
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  s_heapCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_heapCalls;
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  s_heapCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_heapCalls;
  return __real_realloc(block, size);
}
}

#if QEL_HEAP_COUNTER_WRAPS_NEW
// ThreadSanitizer's runtime brings its own operator new and delete, which cannot be replaced
// beside it: there the forms of new are wrapped at link time like malloc (-Wl,--wrap with their
// mangled names) and counted on their way to the runtime's.
namespace {
void countCall() {
  s_heapCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_heapCalls;
}
} // namespace

extern "C" {
void* __real__Znwm(size_t size);
void* __real__Znam(size_t size);
void* __real__ZnwmRKSt9nothrow_t(size_t size, std::nothrow_t const& tag);
void* __real__ZnamRKSt9nothrow_t(size_t size, std::nothrow_t const& tag);

void* __wrap__Znwm(size_t size) {
  countCall();
  return __real__Znwm(size);
}
void* __wrap__Znam(size_t size) {
  countCall();
  return __real__Znam(size);
}
void* __wrap__ZnwmRKSt9nothrow_t(size_t size, std::nothrow_t const& tag) {
  countCall();
  return __real__ZnwmRKSt9nothrow_t(size, tag);
}
void* __wrap__ZnamRKSt9nothrow_t(size_t size, std::nothrow_t const& tag) {
  countCall();
  return __real__ZnamRKSt9nothrow_t(size, tag);
}
}
#else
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
