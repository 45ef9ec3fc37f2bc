#pragma once
// The history memory of an instance's delay lines: rings of 64-bit samples, each long enough for
// the longest delay a user can set (`kMaxDelaySeconds`) at the instance's sample rate, plus the
// line's margin and room for its blocks. A ring for 12 seconds takes 4.6 MB at 48 kHz and 18.4 MB
// at 192 kHz.
//
// The memory is taken from the system and written once (so that every page is present) on the
// thread that sets the instance up, when the sample rate and the channel count are known:
// `reserve`. The audio thread then only hands rings out and takes them back (`acquire`,
// `release`), so no delay change, however large, makes a heap call or touches new memory there.
//
// Rings keep their size until the next `reserve` asks for another one: a ring of the old size that
// a line still holds stays valid until the line gives it back, and the next `reserve` frees it.
// `acquire` hands out only rings of the current size.
//
// Each ring of the current size belongs to one internal channel (`reserve` numbers them 0 to
// count - 1). The lines of a channel share its ring (`acquireFor`): a channel moved from one group's
// delay to another's keeps its history, since the line that takes it over goes on from where the
// last writer stopped when that was at the end of the previous chunk (`CMark`, stamped with the
// instance's sample clock). Two lines of a channel may hold its ring at once (a terminal crossfading
// an old and a new module of the channel): the one that joins a ring still held takes the holder's
// layout and write position (with its history, or from silence where a line alone would not go on),
// so both write the same input to the same places and neither overwrites the past the other reads.
//
// Threads: `reserve` and the destructor run on the set-up thread; `acquire` and `release` on the
// thread that processes the instance (or on the set-up thread while nothing processes). Each ring
// has an atomic state, so the two sides never wait for each other and never lock. The destructor
// frees every ring: every line must have given its ring back (the graph goes first).
//
// Rates: a history holds rates above 0 up to `kMaxSampleRate`, twice the highest rate a host
// offers (768 kHz). There one ring takes 147 MB and an instance's eight 1.2 GB: far inside the
// 32-bit sample counts of the rings, but as much as an instance sensibly reserves. Any other rate
// (none at all, an infinite one, one of a broken host) has no history: the set-up refuses it.
//
// Each history is a user of the platform's audio memory (`platform::CAudioMemoryUser`) that
// expects rings of its current size: rings that a history frees are kept for the next request of
// their size only while some live history uses that size (an instance made while others play at
// its rate then finds its memory present); rings of a rate that no live history plays go back to
// the system.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Audio/CDSPWarmRanges.h"
#include "Platform/AudioMemory.h"

namespace qel {

class CDSPDelayMemory {
public:
  static constexpr double kMaxDelaySeconds = 12.0;
  // Room beyond the longest delay: the line's margin and its longest block.
  static constexpr int32_t kExtraSamples = 256 + 8192;
  static constexpr int kMaxRings = 48;
  static constexpr double kMaxSampleRate = 1536000.0;

  CDSPDelayMemory();
  CDSPDelayMemory(CDSPDelayMemory const&) = delete;
  CDSPDelayMemory& operator=(CDSPDelayMemory const&) = delete;
  ~CDSPDelayMemory();

  // Writes silence over `count` samples so that every page of them is present and stays so in a
  // host that does not lock its memory: negative zeros, which sound as silence, since a page of
  // zero bytes is one the kernel may take back without swap (a huge page split under memory
  // pressure can have its all-zero pages replaced by the shared zero page), and the audio thread's
  // next write to it is then a page fault. Set-up thread: for memory the audio thread will write.
  static void writeResidentSilence(double* data, size_t count);
  // Whether a history holds the rate: above 0 and at most kMaxSampleRate.
  static bool holdsRate(double sampleRate);
  // The longest delay a line may set at the rate, in samples (rounded half away from zero); 0 for
  // a rate that no history holds.
  static int32_t maxDelayFor(double sampleRate);
  // Samples of one ring at the rate; 0 for a rate that no history holds.
  static int32_t ringSamplesFor(double sampleRate);

  // Makes `count` rings of `samples` samples ready (those handed out count), written with zeros;
  // frees the free rings of any other size. Returns false when the system refused memory: the
  // rings made so far stay and the rest are missing. Set-up thread.
  [[nodiscard]] bool reserve(int count, int32_t samples);
  // Frees every free ring whose size is not the current one. Set-up thread.
  void trim();
  // Frees every free ring, of any size, and keeps none of their memory for this history: what a
  // `reserve` that failed got back to the system (or to another history of that size). Rings
  // that a line holds stay until it gives them back. The next `reserve` asks again. Set-up thread.
  void releaseFree();
  // Where the last writer of a shared ring stopped: after the chunk that ended at `clock`, with the
  // ring laid out in blocks of `blockLength`. Audio thread only.
  struct CMark {
    int64_t clock = -1;
    int32_t blockLength = 0;
    int32_t totalLength = 0;
    int32_t writeBlock = 0;
    int32_t writeOffset = 0;
    int32_t writeCounter = 0;
    int32_t writtenSinceClear = 0;
  };

  // A free ring of the current size for one holder alone, or null; `samples` receives its length.
  // Audio thread.
  double* acquire(int32_t& samples);
  // The ring of the current size that belongs to the channel, shared with its other holders, or
  // null; `mark` receives where its last writer stopped, and `others` how many other holders it has
  // (their layout and write position are then the mark's). Audio thread.
  double* acquireFor(int channel, int32_t& samples, CMark*& mark, int& others);
  // Gives a ring back (a shared ring is free when its last holder gave it back); a pointer that is
  // not one of the rings is ignored. Audio thread.
  void release(double* ring);
  // Adds to `ranges` the samples of the shared rings that a next chunk of n samples will write, for
  // each ring whose last writer wrote up to the end of the chunk of n samples that ends now (before
  // `advanceClock`). Those were last touched a whole ring length ago and wait in main memory.
  // Audio thread.
  void addNextWrites(int n, CDSPWarmRanges& ranges) const;
  // The instance's sample clock: samples processed since it was made. The plug-in core advances it
  // after each chunk; audio thread (or the set-up thread while nothing processes).
  int64_t clock() const { return m_clock; }
  void advanceClock(int n) { m_clock += n; }

  // The ring size of the last `reserve`; 0 before the first.
  int32_t ringSamples() const { return m_ringSamples.load(std::memory_order_acquire); }
  // Rings of the current size that are free.
  int freeCount() const;
  // Rings of the current size, free or handed out.
  int ringCount() const;

private:
  enum : int { kEmpty = 0, kFree = 1, kInUse = 2, kBusy = 3 };
  struct CRing {
    std::atomic<int> state{kEmpty};
    // Written only by the set-up thread while the ring is empty or busy; atomic because `release`
    // compares the pointers of every ring.
    std::atomic<double*> data{nullptr};
    std::atomic<int32_t> samples{0};
    // The channel it belongs to (-1 none); written by the set-up thread while the ring is busy.
    std::atomic<int32_t> channel{-1};
    // Audio thread only: the holders of the ring, and where its last writer stopped.
    int32_t holders = 0;
    bool shared = false; // taken through `acquireFor`
    CMark mark;
  };
  CRing m_rings[kMaxRings];
  // One past the highest ring ever shared (`acquireFor`). Audio thread only.
  int m_sharedEnd = 0;
  std::atomic<int32_t> m_ringSamples{0};
  int64_t m_clock = 0;
  platform::CAudioMemoryUser m_memoryUser;
};

} // namespace qel
