#pragma once
// Marks the stretch of a thread that may not wait and may not call the system heap: a host's
// audio thread inside `process`. Code that is reached from both sides (building processes, the
// parameter filters, the pooled allocator) asks `isRealtimeThread` and, there, tries locks
// instead of taking them and draws blocks from the reserve the main thread keeps topped up.
// Scopes nest; the mark belongs to the thread that set it.

#include "Platform/Thread.h"

namespace qel {

// The depth lives in the thread's word (`platform::threadWord`), not in a thread-local variable,
// whose first touch on a host's audio thread would take memory from the heap.
class CRealtimeThreadScope {
public:
  CRealtimeThreadScope() { platform::setThreadWord(depth() + 1); }
  ~CRealtimeThreadScope() { platform::setThreadWord(depth() - 1); }
  CRealtimeThreadScope(CRealtimeThreadScope const&) = delete;
  CRealtimeThreadScope& operator=(CRealtimeThreadScope const&) = delete;

  static int depth() { return int(platform::threadWord()); }
};

inline bool isRealtimeThread() { return CRealtimeThreadScope::depth() > 0; }

// Touches the stack that a host's audio thread will need below the caller, one store per page,
// so that the deepest paths of a block (meters switched on by a listener, a graph change) find
// their stack pages already mapped: a first touch there is a page fault inside `process`. A few
// stores, cheap enough for every block, so that every thread a host processes on is covered.
void touchRealtimeStack();

} // namespace qel
