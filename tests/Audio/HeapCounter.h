#pragma once
// Counts the calls this test program makes to the system heap: malloc, calloc and realloc are
// wrapped at link time (-Wl,--wrap), and operator new and delete are replaced. Under
// ThreadSanitizer, whose runtime owns the heap and operator new, its allocation hook counts every
// allocation instead, whichever library makes it. The count only grows; a test reads it before and
// after the code under test. A program links HeapCounter.cpp and is set up by qel_count_heap_calls
// in the tests' CMake file.

#include <atomic>

namespace qeltest {

long heapCallCount();
// The same, counting only the calls made by the calling thread.
long heapCallCountOnThisThread();
// Whether the counter sees a malloc and a new made by this program and a new made by the standard
// library's compiled code: a test that finds no heap call asserts this first, so that it cannot
// pass with a counter that sees nothing.
bool heapCounterSeesKnownCalls();

} // namespace qeltest
