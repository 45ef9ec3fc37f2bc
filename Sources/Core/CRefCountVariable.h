#pragma once
// A value shared by reference count between a long task and the party that may stop it (a cancel
// flag, for instance). Copies share one value and one mutex; the value lives as long as its last
// holder. Readers and writers lock the mutex for each access; a task that must see the value stay
// put while it acts on it holds the lock across (`lock` ... `unlock`, or a CSyncKeeper on
// `getSync`). The mutex is recursive: `get` and `set` may be called while the lock is held.
//
// Any thread; the copies themselves are not shared between threads, each thread holds its own.

#include <memory>

#include "Core/CSyncObject.h"

namespace qel {

template <class T>
class CRefCountVariable {
public:
  CRefCountVariable() : shared(std::make_shared<CShared>()) {}
  explicit CRefCountVariable(T const& value) : shared(std::make_shared<CShared>()) { shared->value = value; }

  T get() const {
    CSyncKeeper keeper(shared->sync);
    return shared->value;
  }
  void set(T const& value) {
    CSyncKeeper keeper(shared->sync);
    shared->value = value;
  }
  void lock() { shared->sync.acquire(); }
  void unlock() { shared->sync.release(); }
  CSyncObject& getSync() const { return shared->sync; }
  // How many holders share the value.
  long getHolderCount() const { return shared.use_count(); }

private:
  struct CShared {
    CSyncObject sync;
    T value{};
  };
  std::shared_ptr<CShared> shared;
};

} // namespace qel
