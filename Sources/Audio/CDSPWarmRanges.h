#pragma once
// Memory that the audio thread will soon touch and that waits in main memory, to be fetched into
// the caches while work that waits on its own arithmetic runs (the meters' smoothers), so that the
// memory and the arithmetic overlap instead of taking turns. Each range is [from, to), fetched a
// cache line at a time from its start; fetching changes nothing a reader sees. Audio thread only.

namespace qel {

struct CDSPWarmRanges {
  static constexpr int kMaxRanges = 32;
  static constexpr int kLineBytes = 64;
  char const* from[kMaxRanges] = {};
  char const* to[kMaxRanges] = {};
  int count = 0;

  void add(void const* start, void const* end) {
    if (count < kMaxRanges && start < end) {
      from[count] = static_cast<char const*>(start);
      to[count] = static_cast<char const*>(end);
      ++count;
    }
  }
};

} // namespace qel
