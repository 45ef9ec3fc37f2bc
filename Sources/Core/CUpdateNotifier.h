#pragma once
// Synchronous update notifiers and their listeners.
//
// A listener attaches to one notifier under a filter id; sendUpdate calls, on the sender's own
// thread, every listener attached under the filter id of the record. Either side may be destroyed
// first. A process-wide registry of live notifiers, split over 64 stripes by a hash of the
// notifier's address, tells a listener whether the notifier it recorded still exists before the
// listener touches it. Each notifier carries its own link of the registry, so that making one asks
// for no memory: a notifier of static lifetime (an application-data store) is made while the host
// loads the library, where a refused block could not be caught.
//
// Locks, always taken in this order: a listener's mutex, then one registry stripe, then a
// notifier's mutex, then the table of calls in progress (all in group 9 of Core/CSyncObject.h).
// None of them is held while a listener runs: a listener may take any lock of its own, and a
// sender may hold any (a parameter's, say) that its listeners do not take before one of these. The
// invariant that makes destruction safe: a listener is in a notifier's table only while that
// notifier is in the registry, and a listener's fields (its notifier and filter id) change only
// under the listener's own mutex. So
//   - a listener that finds its notifier in the registry (under the stripe) may call it: the
//     notifier cannot leave the registry, and so cannot be freed, while the stripe is held;
//   - a listener that does not find its notifier there is in no table, and nothing refers to it;
//   - a notifier being destroyed stays in the registry, marked as leaving, until it has detached
//     every listener from its table; it takes a listener's mutex only by trying (it holds its
//     stripe, which the listener may be waiting for), and backs off and retries when that fails.
//     While it is marked, listeners still detach from it but no longer attach to it;
//   - a sender picks each listener under the notifier's mutex and records the call
//     (Core/CCallsInProgress.h) before it lets the mutex go. A listener that leaves (detaches,
//     moves to another notifier or is destroyed) takes the calls that other threads are making to
//     it at that moment, from any notifier, away from them under its own mutex, and then, holding
//     no lock of these, waits until they have returned. A call taken away so may still run to its
//     end, but a setUpdateNotifier that the listener makes from inside it changes nothing: the
//     leave stands, and no call that was under way when it began can attach the listener again.
//     A listener that leaves from inside its own onUpdate does not wait for that call, and a
//     listener moved within one notifier (to another key) does not leave it.
//
// What the owners of these objects must guarantee:
//   - A listener that may be destroyed while its notifier sends on another thread detaches in the
//     destructor of its own (most derived) class, or its owner detaches it before deleting it:
//     the base destructor runs only after the derived parts are gone, and an update arriving in
//     between would reach a half-destroyed object.
//   - A notifier is not destroyed while it sends (on any thread, from inside its own listeners
//     included). A notifier that overrides getFilter is not attached to while its derived parts
//     are being destroyed: it leaves the registry only in the base destructor.
//   - Sends of one notifier on several threads at once reach its listeners at once: a listener
//     whose filter is sent from two threads guards its own state.
//   - A listener's onUpdate may send, attach and detach listeners, and destroy itself or other
//     listeners of the same notifier; the listeners it detaches or destroys so are not running on
//     another thread at the same time, and a thread that leaves a notifier holds no lock that the
//     notifier's listeners take (it waits for the calls in progress to return). It may attach its
//     own listener again while other threads call, move or destroy that listener: a leave on
//     another thread wins over it, as above.

#include <cstdint>

#include "Core/CCallsInProgress.h"
#include "Core/CMap.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CSyncObject.h"

namespace qel {

class CUpdateListener;

// The record an update carries. Records of other subsystems extend it after these two fields.
struct CUpdateData {
  // The object that caused the change: writers pass themselves, so that listeners can recognise
  // their own changes.
  const void* Originator;
  // Only listeners attached under this id receive the record.
  long FilterId;
};

class CUpdateNotifier : public CCheckedObject {
public:
  static constexpr int kStripeCount = 64;

  // Registers the notifier as live; asks for no memory.
  CUpdateNotifier();
  // Detaches every listener (none is called) and leaves the registry.
  ~CUpdateNotifier() override;
  CUpdateNotifier(CUpdateNotifier const&) = delete;
  CUpdateNotifier& operator=(CUpdateNotifier const&) = delete;

  // The filter id of a listener that attaches with this key; by default the key's own value.
  virtual long getFilter(void const* key);

  // Calls onUpdate of every listener attached under the record's filter id (0 for a null record),
  // in ascending listener address, on the calling thread and with no lock of this class held. A
  // listener that detaches or is destroyed before its turn is not called; one that attaches
  // meanwhile is called when its address comes after the last one called.
  void sendUpdate(CUpdateData const* data);

  // Used by CUpdateListener::setUpdateNotifier and the listener's destructor only.
  void attachListener(CUpdateListener* listener, long filterId);
  void detachListener(CUpdateListener* listener, long filterId);

  // How many threads wait for calls to the listener to return; for tests.
  static int threadsWaitingFor(CUpdateListener const* listener);

  // The stripe of the registry that holds a notifier at this address.
  static int stripeOf(CUpdateNotifier const* notifier) {
    uint64_t const a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(notifier));
    return static_cast<int>(((a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28)) & (kStripeCount - 1));
  }

  // Live notifiers by stripe: the first of each, the others following through their links
  // (m_nextInStripe). A notifier's registry value (m_registryValue) is 0 while it is live; a
  // notifier being destroyed stays with the value kLeaving until its last listener is detached.
  static constexpr int kLeaving = 1;
  static CUpdateNotifier* Notifiers[kStripeCount];
  static CSyncObject NotifiersSync[kStripeCount]; // lock order: Core/CSyncObject.h, 9

private:
  friend class CUpdateListener;

  // The registry value of this notifier, or -1 when it is not registered; the caller holds the
  // stripe's mutex.
  static int registryState(CUpdateNotifier* notifier, int stripe);
  // The calls that senders are making now, of every notifier.
  static CCallsInProgress Calls;

  // The registry's link and value of this notifier, under its stripe's mutex.
  CUpdateNotifier* m_nextInStripe = nullptr;
  int m_registryValue = 0;
  CSyncObject m_sync; // lock order: Core/CSyncObject.h, 9
  // Filter id to the set of listeners attached under it (the value is always 0). An id has an
  // entry exactly while a listener is attached under it.
  CMap<long, CMap<CUpdateListener*, int>> m_listeners;
};

class CUpdateListener : public CCheckedObject {
public:
  CUpdateListener() = default;
  // Detaches from the notifier if that one still lives, and returns once the calls that other
  // threads were making to the listener have returned. A listener that never joined a notifier
  // takes only its own mutex.
  ~CUpdateListener() override;
  CUpdateListener(CUpdateListener const&) = delete;
  CUpdateListener& operator=(CUpdateListener const&) = delete;

  virtual void onUpdate(CUpdateData const* data) = 0;

  // Attaches, moves or detaches (null notifier) the listener: detaches from the recorded notifier
  // if it still lives, records the new one and attaches to it under its getFilter of the key. A
  // notifier that is not registered (destroyed, or being destroyed) is recorded but not attached,
  // and the filter id keeps its value. A move to another notifier or a detach returns once the
  // calls that other threads were making to the listener have returned. Called from inside a call
  // that another thread's leave took away, it changes nothing.
  void setUpdateNotifier(CUpdateNotifier* notifier, void const* key);
  // Forgets the notifier; the filter id stays. Called by a notifier's destructor.
  void detachNotifier();

  CUpdateNotifier* getUpdateNotifier() {
    CSyncKeeper keep(m_sync);
    return m_notifier;
  }
  long getFilterId() {
    CSyncKeeper keep(m_sync);
    return m_filterId;
  }

private:
  friend class CUpdateNotifier;

  CSyncObject m_sync; // lock order: Core/CSyncObject.h, 9
  CUpdateNotifier* m_notifier = nullptr;
  long m_filterId = 0;
  // Set when the listener first joins a notifier's table: only then can a call to it be under way
  // when it goes, and its destructor has a leave to make.
  bool m_joined = false;
};

// A listener that knows its owner; the owner sets itself before attaching the listener, and the
// concrete listener forwards updates to it.
template <class T>
class COwnedUpdateListener : public CUpdateListener {
public:
  explicit COwnedUpdateListener(T* owner = nullptr) : Owner(owner) {}

  T* Owner;
};

// The form of owned listener that attaches to an application-data store with a pointer to an
// item name as key, so that its filter id is the store's id for that item.
template <class T>
class CAppDataListener : public COwnedUpdateListener<T> {
public:
  using COwnedUpdateListener<T>::COwnedUpdateListener;
};

} // namespace qel
