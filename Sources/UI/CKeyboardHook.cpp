/*
 * Records which window takes key presses, as a serial number under a mutex, with 0 for no window.
 * Setting replaces the previous entry, and the queries compare serials.
 */
#include "UI/CKeyboardHook.h"

#include "UI/CWindowRenderer.h"

namespace qel {

CKeyboardHook KeyboardHook;

void CKeyboardHook::setHook(CWindowRenderer const* window) {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  m_hook = window ? window->getSerial() : 0;
}

void CKeyboardHook::resetHook() {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  m_hook = 0;
}

void CKeyboardHook::resetHookIf(CWindowRenderer const* window) {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  // If another window has taken the keys in the meantime, the serials differ and its entry stays.
  if (window && m_hook == window->getSerial())
    m_hook = 0;
}

bool CKeyboardHook::isHook(CWindowRenderer const* window) const {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  return window && m_hook == window->getSerial();
}

bool CKeyboardHook::hasHook() const {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  return m_hook != 0;
}

bool CKeyboardHook::getIsHookActive() const {
  std::lock_guard<std::recursive_mutex> lock(m_sync);
  return false;
}

} // namespace qel
