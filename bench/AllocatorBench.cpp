// The pooled allocator against the system heap for small blocks: one allocation freed at once,
// and batches of 1000 allocations freed afterwards, on one thread and on four at the same time.

#include "Core/CMemoryBlockPoolAllocator.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

namespace {

using qel::CMemoryBlockPoolAllocator;

// Both heap types offer the same two static functions, so the benchmark templates bind to them at
// compile time and neither side pays for an indirect call.
struct PoolHeap {
  static void* allocate(size_t n) { return CMemoryBlockPoolAllocator::allocmem(n); }
  static void release(void* p) { CMemoryBlockPoolAllocator::freemem(p); }
};

struct SystemHeap {
  static void* allocate(size_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
};

template <class Heap>
void allocFreePair(benchmark::State& state) {
  size_t const size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = Heap::allocate(size);
    // The pointer has to escape here, or the compiler may remove a malloc and free pair whose
    // result nobody uses.
    benchmark::DoNotOptimize(p);
    Heap::release(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr size_t kBatch = 1000;

template <class Heap>
void allocFreeBatch(benchmark::State& state) {
  size_t const size = size_t(state.range(0));
  std::array<void*, kBatch> blocks;
  for (auto _ : state) {
    // The whole batch is live before the first release, so no block can be reused within it; at
    // 1024 bytes that is about 1 MB per thread. The release then runs in allocation order.
    for (void*& p : blocks) {
      p = Heap::allocate(size);
      benchmark::DoNotOptimize(p);
    }
    benchmark::ClobberMemory();
    for (void* p : blocks)
      Heap::release(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kBatch));
}

void smallSizes(benchmark::internal::Benchmark* b) {
  for (int size : {16, 64, 256, 1024})
    b->Arg(size);
  // Each template runs 4 sizes x 2 thread counts = 8 times. Rates use wall-clock time, so waiting
  // between the four threads counts too.
  b->Threads(1)->Threads(4)->UseRealTime();
}

BENCHMARK_TEMPLATE(allocFreePair, PoolHeap)->Apply(smallSizes);
BENCHMARK_TEMPLATE(allocFreePair, SystemHeap)->Apply(smallSizes);
BENCHMARK_TEMPLATE(allocFreeBatch, PoolHeap)->Apply(smallSizes);
BENCHMARK_TEMPLATE(allocFreeBatch, SystemHeap)->Apply(smallSizes);

} // namespace
