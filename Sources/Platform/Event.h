#pragma once
// Wake-up event of a worker thread: a set of flag bits that setters merge in and a waiter takes
// out. Several sets before one wait wake that wait once.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qel {
namespace platform {

class CEvent {
public:
  CEvent() = default;
  CEvent(CEvent const&) = delete;
  CEvent& operator=(CEvent const&) = delete;

  // Merges the flag bits into the event and wakes a waiter; 0 sets nothing.
  void set(uint32_t flags);
  // Blocks until any flag is set, then clears the flags and returns them.
  uint32_t wait();

private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  uint32_t m_flags = 0;
};

} // namespace platform
} // namespace qel
