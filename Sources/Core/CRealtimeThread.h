#pragma once
// Marks the stretch of a thread that may not wait and may not call the system heap: a host's
// audio thread inside `process`. Code that is reached from both sides (building processes, the
// parameter filters, the pooled allocator) asks `isRealtimeThread` and, there, tries locks
// instead of taking them and draws blocks from the reserve the main thread keeps topped up.
// Scopes nest; the mark belongs to the thread that set it.

#include "Platform/Thread.h"

namespace qel {

void touchRealtimeStack();

// The thread's word (`platform::threadWord`) holds whether the thread is inside a scope and
// whether its stack was made ready. Entering costs one read of it and leaving one write; a
// nested scope writes nothing. The first scope on a thread makes its stack ready
// (`touchRealtimeStack`), once: a host that moves processing to another thread has it done there
// on that thread's first block.
class CRealtimeThreadScope {
public:
  CRealtimeThreadScope() : m_word(platform::threadWord()) {
    if (m_word & kInside)
      return;
    if (__builtin_expect(!(m_word & kStackReady), 0)) {
      touchRealtimeStack();
      m_word |= kStackReady;
    }
    platform::setThreadWord(m_word | kInside);
  }
  ~CRealtimeThreadScope() {
    if (!(m_word & kInside))
      platform::setThreadWord(m_word);
  }
  CRealtimeThreadScope(CRealtimeThreadScope const&) = delete;
  CRealtimeThreadScope& operator=(CRealtimeThreadScope const&) = delete;

  static bool inside() { return (platform::threadWord() & kInside) != 0; }

private:
  static constexpr intptr_t kInside = 1;
  static constexpr intptr_t kStackReady = 2;
  // The word as the scope found it: what the outermost scope restores.
  intptr_t m_word;
};

inline bool isRealtimeThread() { return CRealtimeThreadScope::inside(); }

// The waits the audio thread came to for a lock (a fault: it should only have tried), counted
// across the process where the wait began, for tests to read.
void noteRealtimeWait();
long realtimeWaitCount();

} // namespace qel
