#pragma once
// The machine clock: a monotonic count of ticks and the time base that turns ticks into
// nanoseconds (ticks × numerator ÷ denominator).

#include <cstdint>

namespace qel {
namespace platform {

// The current reading of the monotonic clock, in ticks.
uint64_t readMonotonicClock();

// The time base of the ticks: nanoseconds per tick as numerator over denominator.
void getClockTimeBase(uint32_t& numerator, uint32_t& denominator);

// The clock of the user interface, in seconds (monotonic): every timer, frame and interval of the
// editor reads this one, so that a test can install a clock of its own and advance it. Without
// one it is the machine's monotonic clock.
using UIClockFunc = double (*)(void* context);
double readUIClock();
// Installs a clock (null: the machine's clock again). Set before the editor's objects read it.
void setUIClock(UIClockFunc func, void* context);

} // namespace platform
} // namespace qel
