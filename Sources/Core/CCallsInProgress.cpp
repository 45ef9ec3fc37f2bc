/*
 * Keeps a doubly linked list of stack records under one mutex, newest first, each numbered from a
 * counter that only rises. A mark is a reading of that counter, so waiting compares numbers and
 * needs no list of calls. A record's destructor wakes the waiters, which then search the list
 * again.
 */
#include "Core/CCallsInProgress.h"

namespace qel {

CCallsInProgress::CCall::CCall(CCallsInProgress& table, void const* listener, void const* source)
    : m_table(table), m_listener(listener), m_source(source), m_thread(platform::currentThread()) {
  std::lock_guard<std::mutex> lock(m_table.m_sync);
  // Numbering starts at 1: after three calls mark() gives 3, so a fourth call is not waited for.
  m_begun = ++m_table.m_begun;
  m_next = m_table.m_first;
  if (m_next)
    m_next->m_prev = this;
  m_table.m_first = this;
}

CCallsInProgress::CCall::~CCall() {
  std::lock_guard<std::mutex> lock(m_table.m_sync);
  (m_prev ? m_prev->m_next : m_table.m_first) = m_next;
  if (m_next)
    m_next->m_prev = m_prev;
  // A waiter links itself in under this mutex before sleeping, so skipping the notification when
  // there is none loses no wakeup.
  if (m_table.m_waiters)
    m_table.m_ended.notify_all();
}

uint64_t CCallsInProgress::mark() {
  std::lock_guard<std::mutex> lock(m_sync);
  return m_begun;
}

uint64_t CCallsInProgress::supersede(void const* listener) {
  platform::ThreadHandle const self = platform::currentThread();
  std::lock_guard<std::mutex> lock(m_sync);
  for (CCall* c = m_first; c; c = c->m_next)
    if (c->m_listener == listener && c->m_thread != self)
      c->m_superseded = true;
  return m_begun;
}

bool CCallsInProgress::supersededHere(void const* listener) {
  platform::ThreadHandle const self = platform::currentThread();
  std::lock_guard<std::mutex> lock(m_sync);
  // The search goes on past unmarked matches, since a nested call begun after supersede is
  // unmarked while its outer call is marked.
  for (CCall const* c = m_first; c; c = c->m_next)
    if (c->m_listener == listener && c->m_thread == self && c->m_superseded)
      return true;
  return false;
}

// The caller holds m_sync.
bool CCallsInProgress::anyBefore(void const* listener, void const* source, uint64_t mark,
                                 platform::ThreadHandle self) const {
  for (CCall const* c = m_first; c; c = c->m_next)
    if (c->m_listener == listener && (!source || c->m_source == source) && c->m_begun <= mark && c->m_thread != self)
      return true;
  return false;
}

void CCallsInProgress::waitForOthers(void const* listener, void const* source, uint64_t mark) {
  platform::ThreadHandle const self = platform::currentThread();
  std::unique_lock<std::mutex> lock(m_sync);
  if (!anyBefore(listener, source, mark, self))
    return;
  CWaiter waiter{listener, m_waiters};
  m_waiters = &waiter;
  m_ended.wait(lock, [&] { return !anyBefore(listener, source, mark, self); });
  // Other waiters may have been linked in front meanwhile, so the link is searched for again.
  CWaiter** link = &m_waiters;
  while (*link != &waiter)
    link = &(*link)->next;
  *link = waiter.next;
}

int CCallsInProgress::waitingFor(void const* listener) {
  std::lock_guard<std::mutex> lock(m_sync);
  int count = 0;
  for (CWaiter const* w = m_waiters; w; w = w->next)
    count += w->listener == listener ? 1 : 0;
  return count;
}

} // namespace qel
