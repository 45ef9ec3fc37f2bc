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

} // namespace platform
} // namespace qel
