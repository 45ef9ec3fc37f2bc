#pragma once
// The framework's locks: a recursive mutex with its scoped lock, and the scoped spin lock for
// short sections that must not sleep.
//
// THE LOCK ORDER. This is the one place where it is written; each lock's declaration refers here.
// A thread that holds a lock of this list waits only for locks further down it (or for a recursive
// mutex it already holds): a host that calls the plug-in from any threads at once, the editor's
// among them, never hangs on a lock cycle. A lock that a holder needs against this order is only
// tried (`tryAcquire`, never waited for), and what it was for is left to whoever holds it. The
// audio thread waits for none of them: a lock it shares it takes with `CSyncTryKeeper` (or tries
// by hand where the hold outlives a scope), and a wait it comes to all the same is counted.
//
//  1. The editor's commands, on the user-interface thread only: the base connector's mutex
//     (`CParamInterfaceBaseConnector::ConnectorSync`), then the interface base's end mutex
//     (`CParamInterfaceEnd::EndSync`). A command runs under both and may take anything below.
//  2. A registry's mutex (`CAudioParamRegistry::RegistrySync`, through its `CRegistryKeeper`):
//     programs, banks, names, the shadow preset; held across a whole program change, preset,
//     bank or state. The preset name listener, which hears renames under the name parameter's
//     mutex (6), only tries it.
//  3. The undo history's mutex (`CAudioParamUndo::HistorySync`), which also guards the interface
//     base's listener maps and open undo records. Never held while waiting for a registry's mutex:
//     whoever needs both takes the registry's first (a program change swapping histories, the
//     editor's registry listener attaching and reading the names it starts from).
//  4. A registry's parameter map mutex (`CAudioParamRegistry::ParamMapSync`), held across a
//     capture or an activation: after its registry's mutex, and for an enumerated registry after
//     the mutex of the parameter that chooses its presets (6), which runs the activation.
//  5. The channel label mutex (`CAudioWrapper::ChannelLabelSync`), before the routing parameters.
//  6. The parameters' mutexes (`CAudioParam::Sync`, held through `CAudioParamSync`). Between two
//     parameters: a parameter before those its filters derive from it and before the preset name
//     parameter of its registries (a stored value changed by hand names the preset "User"); a
//     parameter that chooses an enumerated registry's presets before that registry's map mutex
//     (4) and its members; the routing parameters in the order of `CAudioWrapper::CRoutingLocks`.
//     A parameter's registry list mutex (`CAudioParam::RegistrySync`) comes after its own
//     parameter's mutex and before the name parameters it touches.
//     These rules place a parameter by what it is in the description, the same in every instance,
//     and hold between instances too: a parameter waits for another instance's only where its own
//     instance's of that name would come after it. The one such wait is a mirrored setting's
//     (`CAudioWrapper::CGlobalParam`): its step runs once its own parameter's mutex is free and
//     then changes the other instances' mirror of the same setting, while the thread may still
//     hold parameters of its own instance that come before that setting here (the parameter whose
//     filter derived it, a stored value whose change named the preset "User" in it).
//  7. The collector's parameter table (`CAudioParamCollector::ParamSync`), then a registry's
//     pending list (`CAudioParamRegistry::PendingSync`); the collector's subscriber mutex
//     (`SubscriberSync`) and a registry's deferred rename (`DeferredSync`) are leaves. The audio
//     thread takes the parameter table and the subscriber mutex only by trying, together, as the
//     graph's hold (`CAudioParamCollector::tryHoldGraph`), kept to the end of its chunk: under it,
//     it only tries other locks, whatever their place here.
//  8. The application-data stores: the list of live stores (`CAppData::StoresSync`), taken with
//     no store's lock held (a store's making at its first call, a listener's attach too, and its
//     destruction, the end of the process, a fork across every store's mutex), then an item's lock
//     (`CAppData::m_itemSyncs`), held by a call of the store across that item's file work (a write,
//     the read that fills its cache, keeping its damaged file aside), then the store's mutex
//     (`CAppData::m_sync`), held only over what the store keeps in memory and never while a file
//     is read or written. All come after every other lock of this list (9 and 10 included), and
//     nothing else is taken under them (the end of the process tells no listener): a thread holds
//     one item's lock at a time, and a store calls out (its listeners, a change's function) with
//     neither held, so a listener may change parameters. A mirrored setting reads its item under
//     its parameter's mutex and makes its change the item's once that mutex is free, as a
//     numbered change (`CAppData::setNumberedData`) that never waits for another call's write of
//     the item: the item's file is written with no parameter's mutex held, and no reader of the
//     setting, nor another change of it, waits for that write. The store's own writer, a thread
//     that writes the changes made while another write of their item was under way, takes these
//     locks as any call of the store does and calls out with neither held. The registration of
//     the handlers of the process's end and of forks (`CAppData::CProcessEnd::RegistrationSync`)
//     is taken with none of these held and takes only the C library's fork lock under it: a fork
//     holds that lock while its handlers take the list of live stores.
//  9. The update notifiers (Core/CUpdateNotifier.h): a listener's mutex, then a stripe of the
//     registry of live notifiers (`CUpdateNotifier::NotifiersSync`), then a notifier's mutex,
//     then the table of calls in progress (`CUpdateNotifier::Calls`, Core/CCallsInProgress.h, a
//     leaf), all after 1 to 7: a parameter or registry attaches listeners and sends updates while
//     it holds its own mutex. None of these is held while a listener runs: a listener hears an
//     update on the sender's thread under the locks the sender holds and no others, so it waits
//     only for locks that come after all of those. Likewise an event's lock in the notify server
//     (`CNotifyServer::CEventData::sync`), with the server's table of calls in progress
//     (`CNotifyServer::Calls`, a leaf) after it, is never held while a handler runs. A thread
//     that waits for a listener's calls to return holds none of these.
// 10. The replies to the editor: the base connector's client map (`ClientMapSync`), a client
//     connector's queue (`QueueSync`), then the event bridge's and the run loop's queues. Replies
//     sent off the user-interface thread are posted and run later with nothing of the above held;
//     on that thread they run at once, nested in their sender, under the client connector's
//     mutex (`ClientSync`) and the interface client's end mutex. A command the editor sends from
//     there takes the locks of 1 after later ones: the one exception to this order, and harmless,
//     since no thread but the user-interface thread ever takes the locks of 1.
//
// Every other lock of the framework guards the fields of one class, is held briefly and calls out
// to nothing that takes a lock of this list while it is held: it is a leaf below them all.

#include <mutex>

#include "Core/CRealtimeThread.h"
#include "Platform/LockFreeStack.h"

namespace qel {

using CSpinLock = platform::CSpinLock;

class CSyncObject {
public:
  CSyncObject() = default;
  CSyncObject(CSyncObject const&) = delete;
  CSyncObject& operator=(CSyncObject const&) = delete;

  // Waits for the mutex. The audio thread (`isRealtimeThread`) reaches this only in a section
  // that it entered under a hold it took by trying (`CAudioParamCollector::tryHoldGraph`), where
  // it only enters the recursive mutex again and the try cannot fail; where it fails, it waits,
  // and the wait is counted as a fault (`realtimeWaitCount`).
  void acquire() {
    if (isRealtimeThread()) {
      if (tryAcquire())
        return;
      noteRealtimeWait();
    }
    m_mutex.lock();
  }
  void release() { m_mutex.unlock(); }
  [[nodiscard]] bool tryAcquire() { return m_mutex.try_lock(); }
  // The audio thread only tries the mutex; any other thread waits for it. Whether it is held.
  bool acquireUnlessRealtime() {
    if (isRealtimeThread())
      return tryAcquire();
    m_mutex.lock();
    return true;
  }

private:
  std::recursive_mutex m_mutex;
};

// Holds a CSyncObject locked for its own lifetime (see `acquire` for the audio thread).
class CSyncKeeper {
public:
  explicit CSyncKeeper(CSyncObject& sync) : m_sync(&sync) { m_sync->acquire(); }
  explicit CSyncKeeper(CSyncObject* sync) : m_sync(sync) {
    if (m_sync)
      m_sync->acquire();
  }
  CSyncKeeper(CSyncKeeper const&) = delete;
  CSyncKeeper& operator=(CSyncKeeper const&) = delete;
  ~CSyncKeeper() {
    if (m_sync)
      m_sync->release();
  }

private:
  CSyncObject* m_sync;
};

// Holds a CSyncObject for its own lifetime where it may: the audio thread only tries it, and
// where another thread has it holds nothing and leaves the work for later; any other thread
// waits for it. The one way to take a lock that both sides reach.
class CSyncTryKeeper {
public:
  explicit CSyncTryKeeper(CSyncObject& sync) : m_sync(sync.acquireUnlessRealtime() ? &sync : nullptr) {}
  CSyncTryKeeper(CSyncTryKeeper const&) = delete;
  CSyncTryKeeper& operator=(CSyncTryKeeper const&) = delete;
  ~CSyncTryKeeper() {
    if (m_sync)
      m_sync->release();
  }

  bool holds() const { return m_sync != nullptr; }

private:
  CSyncObject* m_sync;
};

// Holds a spin lock for its own lifetime.
class CSyncKeeperSpin {
public:
  explicit CSyncKeeperSpin(CSpinLock& lock) : m_lock(&lock) { take(); }
  explicit CSyncKeeperSpin(CSpinLock* lock) : m_lock(lock) {
    if (m_lock)
      take();
  }
  CSyncKeeperSpin(CSyncKeeperSpin const&) = delete;
  CSyncKeeperSpin& operator=(CSyncKeeperSpin const&) = delete;
  ~CSyncKeeperSpin() {
    if (m_lock)
      m_lock->unlock();
  }

private:
  // Spinning is waiting: on the audio thread it is counted as a fault (`realtimeWaitCount`).
  void take() {
    if (m_lock->tryLock())
      return;
    if (isRealtimeThread())
      noteRealtimeWait();
    m_lock->lock();
  }

  CSpinLock* m_lock;
};

} // namespace qel
