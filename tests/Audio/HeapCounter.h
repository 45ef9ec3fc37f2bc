#pragma once
// Counts the calls this test program makes to the system heap, taking and giving back alike: a
// free or a delete on the audio thread is as much a heap call as a malloc or a new. Each build
// hooks the heap its own way (qel_count_heap_calls in the tests' CMake file sets it up for a
// program that links HeapCounter.cpp):
// - the plain build wraps malloc, calloc, realloc, posix_memalign, aligned_alloc and free at link
//   time (-Wl,--wrap) and replaces every form of operator new and delete with counted ones; a
//   throw in the program's own code (the library's included) counts too, for the standard
//   library takes the exception's block from the heap (its own malloc, which the wrap misses);
// - under AddressSanitizer and ThreadSanitizer, whose runtimes own the heap and operator new and
//   delete for every library of the process, their allocation and deallocation hooks count, but
//   for the calls that the pooled allocator makes in a pool's stead there (it tells of them): the
//   pooled build's pools make none.
// The count only grows; a test reads it before and after the code under test. Before the first
// test runs, the program shows that the counter sees a known call of each kind (heapCallsNotSeen):
// a counter that has gone blind fails every test of the program rather than letting its checks
// pass on calls they do not see.

#include <string>

namespace qeltest {

long heapCallCount();
// The same, counting only the calls made by the calling thread.
long heapCallCountOnThisThread();
// The kinds of heap call the counter fails to see among known ones made here: a malloc, a free, a
// new and a delete of this program's own, a new and a delete made by the standard library's
// compiled code, and a throw. Empty when it sees them all.
std::string heapCallsNotSeen();

// The system heap refusing this thread's requests (malloc and its companions, operator new) while an
// object of this class lives, as a system without memory does: the k-th request from then on (1 is
// the first), or with `andEveryOneAfter` that one and every later one; k 0 only counts. Only the
// plain build can refuse (`canRefuse`): the sanitizers' runtimes own the heap there, and nothing is
// refused or counted.
class RefuseHeapRequests {
public:
  explicit RefuseHeapRequests(long kth, bool andEveryOneAfter = false);
  ~RefuseHeapRequests();
  RefuseHeapRequests(RefuseHeapRequests const&) = delete;
  RefuseHeapRequests& operator=(RefuseHeapRequests const&) = delete;
  static bool canRefuse();
  // The requests this thread made while this object lived, refused or not.
  long asked() const;
};

} // namespace qeltest
