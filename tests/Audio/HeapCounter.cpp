#include "Audio/HeapCounter.h"

#include "Core/CMemoryBlockPoolAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// The refusal armed on this thread: requests counted while armed, and the one to refuse (0: none).
thread_local bool t_refusalArmed = false;
thread_local long t_requests = 0;
thread_local long t_refuseAt = 0;
thread_local bool t_refuseFromThereOn = false;

// Counts a request while armed; true when it is to be refused.
[[maybe_unused]] bool refuseRequest() {
  if (!t_refusalArmed)
    return false;
  long const n = ++t_requests;
  return t_refuseAt > 0 && (n == t_refuseAt || (t_refuseFromThereOn && n > t_refuseAt));
}
} // namespace

qeltest::RefuseHeapRequests::RefuseHeapRequests(long kth, bool andEveryOneAfter) {
  t_requests = 0;
  t_refuseAt = kth > 0 ? kth : 0;
  t_refuseFromThereOn = andEveryOneAfter;
  t_refusalArmed = true;
}
qeltest::RefuseHeapRequests::~RefuseHeapRequests() {
  t_refusalArmed = false;
  t_refuseAt = 0;
}
long qeltest::RefuseHeapRequests::asked() const { return t_requests; }
bool qeltest::RefuseHeapRequests::canRefuse() {
#if QEL_HEAP_COUNTER_SANITIZER_HOOKS
  return false;
#else
  return true;
#endif
}

long qeltest::heapCallCount() { return s_heapCalls.load(std::memory_order_relaxed); }
long qeltest::heapCallCountOnThisThread() { return t_heapCalls; }

std::string qeltest::heapCallsNotSeen() {
  std::string missed;
  // Whether `call` adds to the count; kept in volatile variables, the blocks are used, so no
  // compiler may leave the calls out.
  auto sees = [&](char const* kind, auto&& call) {
    long const before = heapCallCount();
    call();
    if (heapCallCount() == before)
      missed += missed.empty() ? kind : std::string(", ") + kind;
  };
  void* volatile block = nullptr;
  int* volatile array = nullptr;
  sees("malloc", [&] { block = std::malloc(64); });
  sees("free", [&] { std::free(block); });
  sees("new", [&] { array = new int[16]; });
  sees("delete", [&] { delete[] array; });
  // A string this long is made and given back by the standard library's own compiled code, which
  // calls new and delete there.
  std::string* volatile text = new std::string;
  sees("new in the standard library", [&] { text->assign(100, 'x'); });
  sees("delete in the standard library", [&] { text->clear(), text->shrink_to_fit(); });
  delete text;
  sees("throw", [&] {
    try {
      throw std::bad_alloc();
    } catch (std::bad_alloc const&) {
      block = nullptr;
    }
  });
  return missed;
}

namespace {
// Before the program's first test: every check of the program counts on the counter's sight.
class HeapCounterSight : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_EQ(qeltest::heapCallsNotSeen(), "") << "the heap counter does not see these calls: every check that finds "
                                                   "no heap call would pass whatever the code does";
  }
};
[[maybe_unused]] ::testing::Environment* const s_sight = ::testing::AddGlobalTestEnvironment(new HeapCounterSight);
} // namespace

#if QEL_HEAP_COUNTER_SANITIZER_HOOKS
// The sanitizer's runtime owns malloc, free and operator new and delete, for every library of the
// process (the standard C++ library's own calls included), and calls a hook of ours on each
// allocation and each release of a block: every call that reaches the heap is counted, whoever
// makes it, but for those that the pooled allocator makes in a pool's stead in these builds (the
// pooled build's pools make none), which it tells of. The hooks are installed before main, as
// this source's statics are made.
namespace {
thread_local int t_standingIn = 0;
void onStandIn(bool isBeginning) { t_standingIn += isBeginning ? 1 : -1; }
[[maybe_unused]] bool const s_observing = (qel::CMemoryBlockPoolAllocator::observeStandIns(&onStandIn), true);
void onAllocation(volatile void const*, size_t) {
  if (t_standingIn == 0)
    countCall();
}
void onFree(volatile void const* block) {
  if (block && t_standingIn == 0)
    countCall();
}
[[maybe_unused]] int const s_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
} // namespace
#else
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_posix_memalign(void** block, size_t alignment, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size) {
  countCall();
  if (refuseRequest()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  countCall();
  if (refuseRequest()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  countCall();
  if (refuseRequest()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(block, size);
}
int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
  countCall();
  if (refuseRequest())
    return ENOMEM;
  return __real_posix_memalign(block, alignment, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  countCall();
  if (refuseRequest()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_aligned_alloc(alignment, size);
}
// Giving nothing back (a null block) touches no heap.
void __wrap_free(void* block) {
  if (block)
    countCall();
  __real_free(block);
}
// The standard library takes an exception's block with its own malloc.
void* __real___cxa_allocate_exception(size_t size) noexcept;
void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  countCall();
  return __real___cxa_allocate_exception(size);
}
}

// Every form of new and delete draws on the counted functions.
namespace {
void* countedNew(size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void* countedAlignedNew(size_t size, std::align_val_t alignment) noexcept {
  size_t const align = std::max(size_t(alignment), sizeof(void*));
  void* p = nullptr;
  return posix_memalign(&p, align, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
void* countedAlignedNewOrThrow(size_t size, std::align_val_t alignment) {
  if (void* p = countedAlignedNew(size, alignment))
    return p;
  throw std::bad_alloc();
}
} // namespace

void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
void* operator new(size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(size_t size, std::align_val_t a) { return countedAlignedNewOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return countedAlignedNewOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, std::nothrow_t const&) noexcept { return countedAlignedNew(size, a); }
void* operator new[](size_t size, std::align_val_t a, std::nothrow_t const&) noexcept { return countedAlignedNew(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
#endif
