#pragma once
// Floating-point guard: while it lives, the calling thread computes with round-to-nearest. Every
// entry from the host or the operating system holds one, so the library never computes under a
// rounding mode that a caller left behind. The mode belongs to the thread, so a guard must be
// destroyed on the thread that made it.

namespace qel {

class CFPUState {
public:
  // Switches to round-to-nearest when another mode is set, remembering that mode.
  CFPUState();
  // Restores the remembered mode when the constructor changed it.
  ~CFPUState();
  CFPUState(CFPUState const&) = delete;
  CFPUState& operator=(CFPUState const&) = delete;

private:
  int m_savedMode;
  bool m_changed;
};

} // namespace qel
