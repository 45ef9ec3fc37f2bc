/*
 * Reads the monotonic clock in nanoseconds and lets an installed function replace it for the user
 * interface only.
 */
#include "Platform/Clock.h"

#include <time.h>

#include <atomic>

namespace qel {
namespace platform {

// A tick is one nanosecond of CLOCK_MONOTONIC, so the time base is 1/1.
uint64_t readMonotonicClock() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return 0;
  // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void getClockTimeBase(uint32_t& numerator, uint32_t& denominator) {
  numerator = 1;
  denominator = 1;
}

namespace {
std::atomic<UIClockFunc> UIClock{nullptr};
std::atomic<void*> UIClockContext{nullptr};
} // namespace

double readUIClock() {
  UIClockFunc func = UIClock.load(std::memory_order_acquire);
  if (func)
    return func(UIClockContext.load(std::memory_order_acquire));
  return double(readMonotonicClock()) * 1e-9;
}

void setUIClock(UIClockFunc func, void* context) {
  // The context goes first: a reader that acquires the new function then also sees the context
  // stored before it.
  UIClockContext.store(context, std::memory_order_release);
  UIClock.store(func, std::memory_order_release);
}

} // namespace platform
} // namespace qel
