#pragma once
// The framework's locks: a recursive mutex with its scoped lock, and the scoped spin lock for
// short sections that must not sleep.

#include <mutex>

#include "Platform/LockFreeStack.h"

namespace qel {

using CSpinLock = platform::CSpinLock;

class CSyncObject {
public:
  CSyncObject() = default;
  CSyncObject(CSyncObject const&) = delete;
  CSyncObject& operator=(CSyncObject const&) = delete;

  void acquire() { m_mutex.lock(); }
  void release() { m_mutex.unlock(); }
  bool tryAcquire() { return m_mutex.try_lock(); }

private:
  std::recursive_mutex m_mutex;
};

// Holds a CSyncObject locked for its own lifetime.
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

// Holds a CSyncObject for its own lifetime, taking it by spinning on tryAcquire: it never sleeps in
// the mutex. For the audio thread's few sections that share a mutex with other threads' brief
// ones (looking up a parameter, subscribing to it while the graph changes).
class CSyncKeeperSpinning {
public:
  explicit CSyncKeeperSpinning(CSyncObject& sync) : m_sync(&sync) {
    while (!m_sync->tryAcquire())
      platform::CSpinLock::pause();
  }
  CSyncKeeperSpinning(CSyncKeeperSpinning const&) = delete;
  CSyncKeeperSpinning& operator=(CSyncKeeperSpinning const&) = delete;
  ~CSyncKeeperSpinning() { m_sync->release(); }

private:
  CSyncObject* m_sync;
};

// Holds a spin lock for its own lifetime.
class CSyncKeeperSpin {
public:
  explicit CSyncKeeperSpin(CSpinLock& lock) : m_lock(&lock) { m_lock->lock(); }
  explicit CSyncKeeperSpin(CSpinLock* lock) : m_lock(lock) {
    if (m_lock)
      m_lock->lock();
  }
  CSyncKeeperSpin(CSyncKeeperSpin const&) = delete;
  CSyncKeeperSpin& operator=(CSyncKeeperSpin const&) = delete;
  ~CSyncKeeperSpin() {
    if (m_lock)
      m_lock->unlock();
  }

private:
  CSpinLock* m_lock;
};

} // namespace qel
