#pragma once
// The process-wide record of the one window that takes key presses: every editor of the host
// process shares it, so at most one window of one editor handles keys at a time (the one whose
// view took the focus last). It names the window by a serial number that no other window of the
// process ever gets, never by its address: a window that went can never be mistaken for a new one
// at the same address, and a comparison with a stale entry is simply false.
//
// Any thread; its own mutex guards the entry.

#include <cstdint>
#include <mutex>

namespace qel {

class CWindowRenderer;

// Where a key press reaches the editor from: the window system (the editor's own window got it)
// or the host (its key call on the editor's view). A host may deliver one press both ways.
enum class KeySource { Window, Host };

class CKeyboardHook {
public:
  // The window that takes key presses from now on (null: none).
  void setHook(CWindowRenderer const* window);
  void resetHook();
  // Clears the entry only when it names this window (a window that goes).
  void resetHookIf(CWindowRenderer const* window);
  // Whether the entry names this window; false for null.
  bool isHook(CWindowRenderer const* window) const;
  bool hasHook() const;
  // No system-wide key interception exists on this platform.
  bool getIsHookActive() const;

private:
  mutable std::recursive_mutex m_sync;
  uint64_t m_hook = 0; // the window's serial number; 0 for none
};

extern CKeyboardHook KeyboardHook;

} // namespace qel
