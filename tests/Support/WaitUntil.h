#pragma once
// Waits for what another thread brings about (a store's own writer writing a file), looking every
// millisecond, with a bound far beyond what a loaded machine needs; true once it holds.

#include <chrono>
#include <functional>
#include <thread>

namespace qeltest {

inline bool waitUntil(std::function<bool()> const& condition, double boundSeconds = 60) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace qeltest
