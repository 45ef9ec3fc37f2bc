#include "Vst3/HostCallGuard.h"

#include <atomic>
#include <cstdio>

#include "Core/CConsole.h"
#include "Core/CRealtimeThread.h"

namespace qelvst3 {

void logFailedHostCall(char const* call, char const* why) noexcept {
  // The log may take a lock: the audio thread only counts, and the next line tells.
  static std::atomic<int> untold{0};
  if (qel::isRealtimeThread()) {
    untold.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  int const more = untold.exchange(0, std::memory_order_relaxed);
  char line[512];
  if (more > 0)
    std::snprintf(line, sizeof line,
                  "Host call %s failed: %s; the call was answered as failed and the instance goes on (%d more "
                  "failed on the audio thread).",
                  call ? call : "?", why ? why : "?", more);
  else
    std::snprintf(line, sizeof line, "Host call %s failed: %s; the call was answered as failed and the instance goes on.",
                  call ? call : "?", why ? why : "?");
  try {
    qel::CConsole::writeToLog(line);
  } catch (...) {
    // A log that cannot take the line loses it; the host still gets its answer.
  }
}

} // namespace qelvst3
