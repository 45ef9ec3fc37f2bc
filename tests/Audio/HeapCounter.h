#pragma once
// Counts the calls this test program makes to the system heap: malloc, calloc and realloc are
// wrapped at link time (-Wl,--wrap), and operator new and delete are replaced (under
// ThreadSanitizer, whose runtime owns them, the forms of new are wrapped at link time instead).
// The count only grows; a test reads it before and after the code under test. A program links
// HeapCounter.cpp and is set up by qel_count_heap_calls in the tests' CMake file.

#include <atomic>

namespace qeltest {

long heapCallCount();
// The same, counting only the calls made by the calling thread.
long heapCallCountOnThisThread();

} // namespace qeltest
