#pragma once
// For tests that hold one thread at a chosen point while another acts: a gate that a thread
// reaches and passes only once it is opened, saying first that it is there; and a bounded wait for
// a condition that another thread makes true. Nothing is decided by how long something takes: the
// bounds are generous and only keep a broken case from hanging.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qeltest {

// Waits, up to a generous bound, until the condition holds; returns whether it does.
template <class Condition>
bool comesTrue(Condition condition) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Gate {
public:
  // Says that the calling thread is at the gate and waits until it is opened.
  void pass() {
    std::unique_lock<std::mutex> lock(m_sync);
    m_reached = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  // Whether a thread reached the gate, waiting for one up to a generous bound.
  bool waitUntilReached() {
    std::unique_lock<std::mutex> lock(m_sync);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_reached; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_sync);
    m_open = true;
    m_changed.notify_all();
  }

private:
  std::mutex m_sync;
  std::condition_variable m_changed;
  bool m_reached = false;
  bool m_open = false;
};

} // namespace qeltest
