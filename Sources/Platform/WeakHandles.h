#pragma once
// Numbers by which work queued in a loop finds its owner again, or nothing once the owner dropped
// the number or went. A loop carries a number with its work, never an object that could tell
// whether its owner still lives: the owner takes a handle when it queues the work and drops it
// when it takes the work back or goes, and the work, when it runs, asks for its owner by it.
//
// Every call takes the registry's lock, and `use` calls its function under it: once `remove`
// returns, no function given to `use` for that handle runs or will run, on any thread. So an owner
// that drops its handle first thing when it goes is never reached half gone. The functions given
// to `use` and `add` must not call the registry again (they would wait for themselves), and must
// not wait for a thread that may be dropping a handle.

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qel {
namespace platform {

template <class T>
class CWeakHandles {
public:
  using Handle = int64_t; // 0 is never a handle

  // A handle for the owner, made known once `prepare(handle)` (called under the lock, so that work
  // it queues finds the handle even when it runs at once on another thread) answers true; 0 and
  // nothing kept when it answers false.
  template <class Prepare>
  Handle add(T& owner, Prepare&& prepare) {
    std::lock_guard<std::mutex> lock(m_sync);
    Handle const handle = m_next++;
    if (!prepare(handle))
      return 0;
    m_owners.emplace(handle, &owner);
    return handle;
  }
  Handle add(T& owner) {
    return add(owner, [](Handle) { return true; });
  }

  // Drops a handle (0 or one dropped already: nothing); says whether it was there.
  bool remove(Handle handle) {
    std::lock_guard<std::mutex> lock(m_sync);
    return m_owners.erase(handle) > 0;
  }

  // Calls `use(owner)` when the handle still names one; with `take`, the handle is dropped in
  // the same step, so that only one runner finds it. Says whether the owner was found.
  template <class Use>
  bool use(Handle handle, Use&& use, bool take = false) {
    std::lock_guard<std::mutex> lock(m_sync);
    auto const it = m_owners.find(handle);
    if (it == m_owners.end())
      return false;
    T& owner = *it->second;
    if (take)
      m_owners.erase(it);
    use(owner);
    return true;
  }

  bool contains(Handle handle) const {
    std::lock_guard<std::mutex> lock(m_sync);
    return m_owners.count(handle) > 0;
  }

  int count() const {
    std::lock_guard<std::mutex> lock(m_sync);
    return int(m_owners.size());
  }

  // Drops every handle, handing each owner to `dropped` first.
  template <class Dropped>
  void removeAll(Dropped&& dropped) {
    std::lock_guard<std::mutex> lock(m_sync);
    for (auto& entry : m_owners)
      dropped(*entry.second);
    m_owners.clear();
  }

private:
  mutable std::mutex m_sync;
  std::unordered_map<Handle, T*> m_owners;
  Handle m_next = 1;
};

} // namespace platform
} // namespace qel
