#pragma once
// The calls that a dispatcher (the update notifiers, a notify server) is making to its listeners
// right now, on any thread, so that a thread that takes a listener away can wait for them.
//
// A dispatcher records each call (the listener, the source it calls from, the calling thread) for
// the call's length, in a record on its own stack, linked in before it lets go of the lock under
// which it picked the listener. A thread that takes the listener away under that same lock then
// draws a mark, lets its locks go, and waits until every call to the listener that other threads
// had begun before the mark has returned. Calls begun after the mark are not waited for: they
// come from a later attachment, and waiting for them could wait for good. The calling thread's
// own calls are never waited for, so a listener may leave from inside its own call.
//
// A leave may also supersede the calls it waits for: each call to the listener that another
// thread is making is marked, and the dispatcher asks supersededHere before it lets such a call
// change the listener's attachment. This is what makes a leave final against a listener that
// attaches itself again from inside a call that is still under way.
//
// The table's mutex is a leaf (Core/CSyncObject.h, 9): nothing is taken under it, and no call is
// made while it is held.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Platform/Thread.h"

namespace qel {

class CCallsInProgress {
public:
  CCallsInProgress() = default;
  CCallsInProgress(CCallsInProgress const&) = delete;
  CCallsInProgress& operator=(CCallsInProgress const&) = delete;

  // One call, linked into its table for the record's lifetime.
  class CCall {
  public:
    CCall(CCallsInProgress& table, void const* listener, void const* source);
    ~CCall();
    CCall(CCall const&) = delete;
    CCall& operator=(CCall const&) = delete;

  private:
    friend class CCallsInProgress;
    CCallsInProgress& m_table;
    // Compared as addresses only: the listener may be gone by the time the record leaves.
    void const* const m_listener;
    void const* const m_source;
    platform::ThreadHandle const m_thread;
    uint64_t m_begun = 0;
    bool m_superseded = false;
    CCall* m_prev = nullptr;
    CCall* m_next = nullptr;
  };

  // The calls begun so far are those before the mark returned.
  uint64_t mark();
  // Marks every call to the listener that another thread is making now (from any source) as
  // superseded, and returns a mark after them.
  uint64_t supersede(void const* listener);
  // Whether the calling thread is inside a call to the listener that is superseded (at any depth:
  // a call nested in a superseded one is still part of it).
  bool supersededHere(void const* listener);
  // Returns once no other thread is inside a call to the listener from the source (from any
  // source when null) that began before the mark. The caller holds no lock that such a call may
  // wait for.
  void waitForOthers(void const* listener, void const* source, uint64_t mark);
  // How many threads wait in waitForOthers for calls to the listener now; for tests.
  int waitingFor(void const* listener);

private:
  // A thread in waitForOthers, on its own stack.
  struct CWaiter {
    void const* listener;
    CWaiter* next;
  };
  bool anyBefore(void const* listener, void const* source, uint64_t mark, platform::ThreadHandle self) const;

  std::mutex m_sync; // lock order: Core/CSyncObject.h, 9 (a leaf)
  std::condition_variable m_ended;
  CCall* m_first = nullptr;
  CWaiter* m_waiters = nullptr;
  uint64_t m_begun = 0;
};

} // namespace qel
