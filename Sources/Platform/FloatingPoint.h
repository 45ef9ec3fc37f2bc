#pragma once
// The rounding mode of the calling thread's floating-point unit. A mode is the system's own
// number for it, only ever handed back to these functions.

namespace qel {
namespace platform {

int getRoundingMode();
bool isRoundToNearest(int mode);
void setRoundToNearest();
void setRoundingMode(int mode);

// Subnormal numbers on the calling thread: `enterFlushToZero` makes results that would be
// subnormal zero and reads subnormal operands as zero, returning the state to hand back to
// `leaveFlushToZero`. Audio recurrences that decay towards zero (level followers, fades) would
// otherwise settle on a subnormal value and compute on it at a fraction of the usual speed.
unsigned enterFlushToZero();
void leaveFlushToZero(unsigned state);

// While it lives, the calling thread flushes subnormal numbers to zero; the state it found is
// restored when it goes. Held by the audio processing entries, never across a return to the host.
class CFlushToZeroScope {
public:
  CFlushToZeroScope() : m_state(enterFlushToZero()) {}
  ~CFlushToZeroScope() { leaveFlushToZero(m_state); }
  CFlushToZeroScope(CFlushToZeroScope const&) = delete;
  CFlushToZeroScope& operator=(CFlushToZeroScope const&) = delete;

private:
  unsigned m_state;
};

// The guard of the audio processing entries in one: round-to-nearest and flush-to-zero for the
// SSE arithmetic that all float and double work on x86-64 is, restored when it goes. It reads the
// SSE control word once and writes it only when it must, once on entry and once on leaving (a
// write of that word is slow), so a host that already runs its audio thread that way pays no
// write at all. The x87 unit (long double only, unused on the audio path) is left as it is.
class CAudioFPUScope {
public:
  CAudioFPUScope();
  ~CAudioFPUScope();
  CAudioFPUScope(CAudioFPUScope const&) = delete;
  CAudioFPUScope& operator=(CAudioFPUScope const&) = delete;

private:
  unsigned m_sse;
  bool m_sseChanged;
};

} // namespace platform
} // namespace qel
