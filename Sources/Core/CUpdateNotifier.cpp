#include "Core/CUpdateNotifier.h"

#include <thread>

namespace qel {

CSyncObject CUpdateNotifier::NotifiersSync[CUpdateNotifier::kStripeCount] __attribute__((init_priority(103)));
// Plain pointers, set before any code of the library runs.
CUpdateNotifier* CUpdateNotifier::Notifiers[CUpdateNotifier::kStripeCount] = {};
CCallsInProgress CUpdateNotifier::Calls __attribute__((init_priority(103)));

namespace {

using CListenerSet = CMap<CUpdateListener*, int>;

// The listener of the set with the smallest address above the given one; null when there is none.
CUpdateListener* listenerAbove(CListenerSet const& set, uintptr_t after) {
  CUpdateListener* found = nullptr;
  CListenerSet::CNodeData const* node = set.getRoot();
  while (node) {
    if (reinterpret_cast<uintptr_t>(node->key) > after) {
      found = node->key;
      node = static_cast<CListenerSet::CNodeData const*>(node->left);
    } else {
      node = static_cast<CListenerSet::CNodeData const*>(node->right);
    }
  }
  return found;
}

} // namespace

CUpdateNotifier::CUpdateNotifier() {
  int const stripe = stripeOf(this);
  CSyncKeeper keep(NotifiersSync[stripe]);
  m_nextInStripe = Notifiers[stripe];
  Notifiers[stripe] = this;
}

CUpdateNotifier::~CUpdateNotifier() {
  int const stripe = stripeOf(this);
  CSyncObject& stripeSync = NotifiersSync[stripe];
  // No listener attaches from now on; those attached still find the notifier and may detach.
  {
    CSyncKeeper keep(stripeSync);
    m_registryValue = kLeaving;
  }
  // Detach the listeners in ascending filter id, each filter's in ascending address. Holding the
  // stripe keeps every listener of the table alive (a listener leaves the table before it is
  // freed, and needs the stripe to do so), but the listener's mutex comes before the stripe in
  // the lock order: when its owner holds it, back off so that the owner can finish, and retry.
  for (;;) {
    stripeSync.acquire();
    m_sync.acquire();
    bool blocked = false;
    while (auto* entry = m_listeners.begin().node) {
      long const filterId = entry->key;
      auto const* first = entry->value.begin().node;
      if (!first) { // no filter id is left without a listener; this only keeps the loop sound
        m_listeners.erase(filterId);
        continue;
      }
      CUpdateListener* listener = first->key;
      if (!listener->m_sync.tryAcquire()) {
        blocked = true;
        break;
      }
      if (listener->m_notifier == this)
        listener->detachNotifier();
      detachListener(listener, filterId);
      listener->m_sync.release();
    }
    if (!blocked) {
      CUpdateNotifier** link = &Notifiers[stripe];
      while (*link != this)
        link = &(*link)->m_nextInStripe;
      *link = m_nextInStripe;
    }
    m_sync.release();
    stripeSync.release();
    if (!blocked)
      return;
    std::this_thread::yield();
  }
}

long CUpdateNotifier::getFilter(void const* key) {
  return static_cast<long>(reinterpret_cast<intptr_t>(key));
}

void CUpdateNotifier::sendUpdate(CUpdateData const* data) {
  long const filterId = data ? data->FilterId : 0;
  // A listener may detach or destroy itself or others while it runs, so the set is looked up again
  // for the next address after each call, and a listener that has gone is never reached. The
  // listener is picked and its call recorded under the mutex, and called with the mutex free: a
  // listener that leaves meanwhile waits for the call instead.
  uintptr_t after = 0;
  for (;;) {
    m_sync.acquire();
    auto const* entry = m_listeners.findNode(filterId);
    CUpdateListener* listener = entry ? listenerAbove(entry->value, after) : nullptr;
    if (!listener) {
      m_sync.release();
      return;
    }
    after = reinterpret_cast<uintptr_t>(listener);
    CCallsInProgress::CCall const call(Calls, listener, this);
    m_sync.release();
    listener->onUpdate(data);
  }
}

void CUpdateNotifier::attachListener(CUpdateListener* listener, long filterId) {
  CSyncKeeper keep(m_sync);
  m_listeners[filterId][listener] = 0;
}

void CUpdateNotifier::detachListener(CUpdateListener* listener, long filterId) {
  CSyncKeeper keep(m_sync);
  auto* entry = m_listeners.findNode(filterId);
  if (!entry)
    return;
  entry->value.erase(listener);
  if (entry->value.getCount() == 0)
    m_listeners.erase(filterId);
}

int CUpdateNotifier::registryState(CUpdateNotifier* notifier, int stripe) {
  // Only the addresses are compared until the notifier is found: one that is not there may be
  // gone.
  for (CUpdateNotifier const* live = Notifiers[stripe]; live != nullptr; live = live->m_nextInStripe) {
    if (live == notifier)
      return live->m_registryValue;
  }
  return -1;
}

int CUpdateNotifier::threadsWaitingFor(CUpdateListener const* listener) {
  return Calls.waitingFor(listener);
}

CUpdateListener::~CUpdateListener() {
  uint64_t mark = 0;
  {
    CSyncKeeper keep(m_sync);
    // Never in a notifier's table, so never called: no table to leave, no call to wait for.
    if (!m_joined)
      return;
    if (m_notifier) {
      int const stripe = CUpdateNotifier::stripeOf(m_notifier);
      CSyncKeeper keepStripe(CUpdateNotifier::NotifiersSync[stripe]);
      if (CUpdateNotifier::registryState(m_notifier, stripe) >= 0)
        m_notifier->detachListener(this, m_filterId);
    }
    mark = CUpdateNotifier::Calls.supersede(this);
  }
  CUpdateNotifier::Calls.waitForOthers(this, nullptr, mark);
}

void CUpdateListener::setUpdateNotifier(CUpdateNotifier* notifier, void const* key) {
  bool leaves = false;
  uint64_t mark = 0;
  {
    CSyncKeeper keep(m_sync);
    // Another thread has taken the listener away from the call this thread is making to it: what
    // that call asks for now would undo the leave.
    if (CUpdateNotifier::Calls.supersededHere(this))
      return;
    // Moved within one notifier (another key), the listener is still its listener: a call to it
    // that is under way is one it may take.
    leaves = !notifier || (m_notifier && m_notifier != notifier);
    if (m_notifier) {
      int const stripe = CUpdateNotifier::stripeOf(m_notifier);
      CSyncKeeper keepStripe(CUpdateNotifier::NotifiersSync[stripe]);
      // A notifier being destroyed is still registered: it must lose this listener before it goes.
      if (CUpdateNotifier::registryState(m_notifier, stripe) >= 0)
        m_notifier->detachListener(this, m_filterId);
    }
    // The calls under way now are those the leave waits for; calls from the new notifier begin
    // after the mark.
    if (leaves)
      mark = CUpdateNotifier::Calls.supersede(this);
    m_notifier = notifier;
    if (notifier) {
      int const stripe = CUpdateNotifier::stripeOf(notifier);
      CSyncKeeper keepStripe(CUpdateNotifier::NotifiersSync[stripe]);
      if (CUpdateNotifier::registryState(notifier, stripe) == 0) {
        m_filterId = notifier->getFilter(key);
        notifier->attachListener(this, m_filterId);
        m_joined = true;
      }
    }
  }
  if (leaves)
    CUpdateNotifier::Calls.waitForOthers(this, nullptr, mark);
}

void CUpdateListener::detachNotifier() {
  CSyncKeeper keep(m_sync);
  m_notifier = nullptr;
}

} // namespace qel
