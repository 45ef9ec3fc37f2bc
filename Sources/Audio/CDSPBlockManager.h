#pragma once
// Sample blocks of one plug-in instance: arrays of 64-bit samples that start on a cache line (64
// bytes), each with a header just before its data that names the manager it belongs to, its size
// class, its capacity in bytes and a count of its holders. On a cache line, no vector step of the
// sample kernels (32 bytes with AVX) straddles two lines: on 16-byte alignment every second one
// did, and each such load or store is two. A holder keeps the pointer to the data (a `dspblk`), hands a
// block on by adding references and gives its own reference back with `release`; the block goes
// onto its manager's free list when its last holder releases it, and the next request of its size
// class takes it from there. After warm-up the graph therefore never reaches the pooled allocator:
// every block size that it uses cycles through a free list.
//
// Size classes span 512 bytes (64 samples): list k (0 to 63) holds blocks of (k + 1) × 512 bytes;
// list 64 holds larger blocks of exactly the size first asked for, and a request of that class
// looks at the head of list 64 only. Free lists are last in, first out, so the block released last,
// whose memory is most likely still cached, is handed out first.
//
// The audio thread never makes a block: the plug-in core reserves, while processing is stopped,
// as many blocks of its largest chunk's class as its graph holds at once (`reserve`), and on the
// audio thread (`isRealtimeThread`) a request whose own list is empty takes a free block of a
// larger class instead, which goes back to its own list when released. Only a graph that holds
// more blocks than were reserved makes one there, from the pooled allocator's reserve. Off the
// audio thread (the single sample that the core plays while processing is stopped) a request makes
// a block of its own class, and borrows a larger free one the same way where the system refuses
// it; that sample takes what it will hold beforehand (`reserveFree`), so that neither is needed.
//
// What a graph holds at once is counted, not remembered: between `beginCount` and `endCount` the
// free blocks wait aside, so that a run of the graph takes its blocks as it would from empty lists
// (those set aside first, new ones only when none is left) and `blocksCounted` tells the most it
// held at once. The count is therefore the same however often the graph is counted, and so is a
// reserve made from it; `freeBlocksBeyond` gives back what a smaller set-up no longer needs.
//
// A refused block: `tryAlloc`, what the graph calls, answers null where no block is free and the
// pooled allocator refuses a new one, and the compiler refuses a caller that ignores the answer.
// The reserve above makes that answer unreachable in ordinary use; where it still comes, the
// holder plays its chunk without the work the block was for (a fade skipped, a channel silent)
// and asks again at the next chunk. `alloc` is the same request for set-up code, which throws.
// A holder whose own block was refused hands on `silence` in its place: one block of zeros for the
// longest chunk, made with the manager, that holders share by reference and nobody writes (the
// manager keeps a reference of its own, so no holder ever finds itself its only holder, which is
// what a holder that works in place tests first).
//
// A manager and its blocks belong to the thread that processes the instance (or to whoever holds
// the instance while processing is stopped): nothing here locks or uses atomics. A release of a
// block that was already released, or a request of fewer than 1 byte, is not allowed. Destroying a
// manager frees the blocks on its lists only; a block still held elsewhere must be released first.

#include <cstdint>

#include "Core/CMemoryBlockPoolAllocator.h"

namespace qel {

class CDSPBlockManager;

// A block as its holders see it: the first of its samples.
using dspblk = double*;

// Header that lies immediately before a block's data.
struct CDSPBlockHeader {
  void* rawMemory;            // the pooled allocation that holds header and data
  CDSPBlockManager* manager;  // whose free list the block returns to
  int32_t sizeClass;          // 0 to 63, or 64 for a large block
  int32_t capacity;           // usable bytes of sample data
  int32_t refCount;           // holders; 1 while handed out to one holder or waiting on a list
};

class CDSPBlockManager {
public:
  static constexpr int kListCount = 65;
  static constexpr int kLargeClass = 64;
  static constexpr int kClassBytes = 512;
  // Bytes of an allocation beyond the capacity: the header in front of the data and room to start
  // the data on a cache line, whatever the allocation's own alignment.
  static constexpr int kLineBytes = 64;
  static constexpr int kOverhead = 32 + kLineBytes;

  // The samples of the silent block: the longest chunk that the graph plays.
  static constexpr int kSilentSamples = 512;

  CDSPBlockManager();
  CDSPBlockManager(CDSPBlockManager const&) = delete;
  CDSPBlockManager& operator=(CDSPBlockManager const&) = delete;
  // Frees every block on every list.
  ~CDSPBlockManager();

  // Managers live in the pooled allocator.
  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

  // A block of at least `bytes` bytes (at least 1) with one holder: the head of its class's free
  // list when that fits, else a larger free one or a new one (see above); null when the pooled
  // allocator refuses the new one. Taking a block of a small class off its list, what every chunk
  // does once the graph is warm, stays inline.
  [[nodiscard]] dspblk tryAlloc(int bytes) {
    unsigned const k = unsigned(bytes - 1) >> 9;
    if (k < unsigned(kLargeClass)) {
      dspblk const head = freeLists[k];
      if (head != nullptr) {
        freeLists[k] = linkOf(head);
        return head;
      }
    }
    return tryAllocSlow(bytes);
  }
  // The same off the audio thread, in set-up code: std::bad_alloc where the block is refused.
  dspblk alloc(int bytes);
  // The silent block (kSilentSamples zeros) with one more holder, the caller: what a holder hands
  // on where its own block was refused. Never written, by its holders or anyone.
  dspblk silence() {
    addRef(silentBlock, 1);
    return silentBlock;
  }
  // A new block of `capacity` bytes in the given class, with one holder; null when refused.
  [[nodiscard]] dspblk tryMakeBlock(int capacity, int sizeClass);
  // While nothing processes: makes blocks of the class of `bytes` (at most 32768) onto its free
  // list until the manager has made `count` of that class in all. False when memory ran out.
  [[nodiscard]] bool reserve(int bytes, int count);
  // While nothing processes: makes blocks of the class of `bytes` (at most 32768) until `count` of
  // them wait free (set aside, while counting, so that the count stays as it was), whatever holders
  // keep. False when memory ran out; the blocks made stay free.
  [[nodiscard]] bool reserveFree(int bytes, int count);
  // While nothing processes: frees free blocks of a class (0 to 63) until the manager has made at
  // most `keep` of it; those no longer count as made. Blocks that a holder still has stay.
  void freeBlocksBeyond(int sizeClass, int keep);
  // While nothing processes: sets every free block of the classes 0 to 63 aside and starts counting
  // what the following requests take. Requests on any thread then take their own class's blocks
  // (set aside or new), never a larger one.
  void beginCount();
  // Puts the blocks set aside back onto their lists and stops counting.
  void endCount();
  // For the last count: the blocks of the class that its requests held at once, with those held
  // when it began (an upper bound for the most held at once; exact when none was held then).
  int blocksCounted(int sizeClass) const { return sizeClass >= 0 && sizeClass < kLargeClass ? countedCounts[sizeClass] : 0; }
  // For the last count: the blocks of the class that its requests found nothing set aside for and
  // made then. None where the blocks reserved before it (`reserveFree`) were enough, so that no
  // request of the count could meet a refusal.
  int blocksMadeCounting(int sizeClass) const { return sizeClass >= 0 && sizeClass < kLargeClass ? madeCountingCounts[sizeClass] : 0; }
  // The size class of a request of `bytes` bytes (at least 1): 0 to 63, or kLargeClass.
  static int classOf(int bytes) {
    int const k = (bytes - 1) >> 9;
    return k < kLargeClass ? k : kLargeClass;
  }
  // How many blocks of a class (0 to 63) the manager has made so far, free or held: after one run
  // of a graph from empty lists, the most that the run held at once.
  int blocksMade(int sizeClass) const { return sizeClass >= 0 && sizeClass < kLargeClass ? madeCounts[sizeClass] : 0; }

  static CDSPBlockHeader* header(dspblk block) { return reinterpret_cast<CDSPBlockHeader*>(block) - 1; }
  // A holder that hands the block on to k further holders.
  static void addRef(dspblk block, int k) { header(block)->refCount += k; }
  // A holder is done: the last one puts the block at the head of its manager's free list. The
  // common case, a block that others still hold, stays inline.
  static void release(dspblk block) {
    CDSPBlockHeader* h = header(block);
    if (h->refCount != 1) {
      --h->refCount;
      return;
    }
    releaseLast(block);
  }
  // The last holder is done: the block goes onto its manager's free list.
  static void releaseLast(dspblk block) {
    CDSPBlockHeader* h = header(block);
    dspblk& head = h->manager->freeLists[h->sizeClass];
    linkOf(block) = head;
    head = block;
  }

  dspblk freeLists[kListCount] = {};

private:
  int32_t madeCounts[kLargeClass] = {};
  // While counting: the free blocks set aside, and per class the blocks held when the count began
  // plus those taken from aside or made since.
  bool counting = false;
  dspblk asideLists[kLargeClass] = {};
  int32_t countedCounts[kLargeClass] = {};
  int32_t madeCountingCounts[kLargeClass] = {};

  // The silent block, in `silentMemory`, which holds it and its header.
  dspblk silentBlock = nullptr;
  unsigned char silentMemory[kSilentSamples * sizeof(double) + kOverhead];

  // `tryAlloc` for an empty list or a large block.
  [[nodiscard]] dspblk tryAllocSlow(int bytes);
  static dspblk& linkOf(dspblk block) { return *reinterpret_cast<dspblk*>(block); }
};

static_assert(sizeof(CDSPBlockHeader) <= 32, "the header fits between an allocation's start and its data");

} // namespace qel
