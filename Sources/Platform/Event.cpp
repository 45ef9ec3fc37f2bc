/*
 * Gathers flag bits under a mutex until a waiter takes and clears them together: setting 1, then
 * 4, before a wait returns 5.
 */
#include "Platform/Event.h"

namespace qel {
namespace platform {

void CEvent::set(uint32_t flags) {
  if (flags == 0)
    return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flags |= flags;
  }
  m_condition.notify_one();
}

uint32_t CEvent::wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [this] { return m_flags != 0; });
  uint32_t flags = m_flags;
  m_flags = 0;
  return flags;
}

} // namespace platform
} // namespace qel
