#pragma once
// Memory that an audio thread writes for as long as it is held (an instance's delay history), and
// the process-wide record of who uses it and which of its mappings are kept for reuse.
//
// Each piece is a mapping of its own, left out of any child that the process forks. A fork makes
// each page that both processes hold copy-on-write, so the parent's first write to each page
// afterwards is a page fault, even after the child has gone: a host that starts another program
// that way would send the audio thread through the whole history a fault a page. Not from the
// heap, whose memory is copied into a child and whose pages are shared with other allocations.
// What a piece holds is undefined (memory given back may be served again). Its pages are present:
// a new mapping's are made so by the system in one call, which costs less than a fault a page
// (for a 12 s history at 48 kHz, 12 ms where the faults took 15); still, the caller writes every
// page before an audio thread meets it, since a host that does not lock its memory may see
// untouched zero pages taken back.
//
// Memory is asked for and given back through a user (`CAudioMemoryUser`, one for each instance's
// history), which is registered for as long as it lives and says which length it asks for from
// now on (`expect`). A mapping given back is kept for the next request of its length only while
// a live user expects that length, within a bound (a few histories at 48 kHz): an instance made
// while others play at its rate then writes memory that is present instead of taking a fault a
// page. Nothing else is kept: a user that expects another length, or goes, takes with it every
// kept mapping that no live user expects any more, so the lengths of a rate that nobody plays
// (a host that moved from 48 to 96 kHz, instances that came and went at other rates) go back to
// the system at once. With no user left nothing is kept, and the library's unloading gives back
// whatever still is.
//
// Under the address sanitizer each piece carries a poisoned page on either side, so that a
// history read or written out of its bounds is reported as one past a heap block is.
//
// Threads: everything here takes a lock and may call the system: the thread that sets instances
// up, never while an audio thread processes. A user is used by one thread at a time.

#include <cstddef>

namespace qel {
namespace platform {

class CAudioMemoryUser {
public:
  CAudioMemoryUser();
  // Expects nothing any more (see `expect`). Memory it still holds stays valid: give it back
  // first, or it stays mapped for the rest of the process's life.
  ~CAudioMemoryUser();
  CAudioMemoryUser(CAudioMemoryUser const&) = delete;
  CAudioMemoryUser& operator=(CAudioMemoryUser const&) = delete;

  // The size this user asks for from now on (0: none); the kept mappings of a size that no live
  // user expects any longer go back to the system now.
  void expect(size_t bytes);
  // A piece of `bytes` bytes, pages present; null when the system refuses (or for 0 bytes).
  void* allocate(size_t bytes);
  // Gives back what `allocate` returned (of any user), with the size it was asked for.
  void release(void* memory, size_t bytes);

private:
  friend struct CAudioMemoryRegistry;
  CAudioMemoryUser* m_previous = nullptr;
  CAudioMemoryUser* m_next = nullptr;
  // The length of the mappings it asks for (pages and guards included); 0 for none.
  size_t m_expected = 0;
};

// What the process holds now: for tests and diagnostics.
struct CAudioMemoryCounts {
  int users = 0;
  // Pieces handed out and not given back, and their mapped bytes.
  int heldMappings = 0;
  size_t heldBytes = 0;
  // Mappings kept for reuse, and their bytes.
  int keptMappings = 0;
  size_t keptBytes = 0;
};
CAudioMemoryCounts audioMemoryCounts();

// Gives every kept mapping back to the system now (the library's unloading does it too).
void releaseKeptAudioMemory();

} // namespace platform
} // namespace qel
