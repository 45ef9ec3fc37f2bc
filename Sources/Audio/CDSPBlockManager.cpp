#include "Audio/CDSPBlockManager.h"

#include <cstdint>
#include <new>

#include "Audio/CDSPDelayMemory.h"
#include "Core/CRealtimeThread.h"

namespace qel {

void* CDSPBlockManager::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

namespace {
// The first line boundary at or after `raw` with room for a block's header in front of it.
dspblk firstLineAfterHeader(void* raw) {
  uintptr_t const first = reinterpret_cast<uintptr_t>(raw) + sizeof(CDSPBlockHeader) + (CDSPBlockManager::kLineBytes - 1);
  return reinterpret_cast<dspblk>(first & ~uintptr_t(CDSPBlockManager::kLineBytes - 1));
}
} // namespace

CDSPBlockManager::CDSPBlockManager() {
  silentBlock = firstLineAfterHeader(silentMemory);
  CDSPBlockHeader* h = header(silentBlock);
  // Never on a list: the manager's own reference keeps every holder's release from being its last.
  h->rawMemory = nullptr;
  h->manager = this;
  h->sizeClass = kLargeClass;
  h->capacity = kSilentSamples * int(sizeof(double));
  h->refCount = 1;
  for (int i = 0; i < kSilentSamples; ++i)
    silentBlock[i] = 0.0;
}

CDSPBlockManager::~CDSPBlockManager() {
  endCount();
  for (dspblk& head : freeLists) {
    while (head != nullptr) {
      dspblk block = head;
      head = linkOf(block);
      CMemoryBlockPoolAllocator::freemem(header(block)->rawMemory);
    }
  }
}

dspblk CDSPBlockManager::alloc(int bytes) {
  if (dspblk block = tryAlloc(bytes))
    return block;
  throw std::bad_alloc();
}

dspblk CDSPBlockManager::tryAllocSlow(int bytes) {
  int const k = (bytes - 1) >> 9;
  if (k < kLargeClass) {
    // A counted request: its list is empty because the run holds every block it took so far.
    if (counting) {
      dspblk block = asideLists[k];
      if (block != nullptr)
        asideLists[k] = linkOf(block);
      else if ((block = tryMakeBlock((k + 1) * kClassBytes, k)) != nullptr)
        ++madeCountingCounts[k];
      if (block != nullptr)
        ++countedCounts[k];
      return block;
    }
    // The audio thread borrows the smallest larger block that is free before it makes one; another
    // thread (the sample played when processing stops) makes one and borrows where that is refused:
    // the graph holds no more blocks at once for a shorter chunk, so the free ones are enough.
    bool const realtime = isRealtimeThread();
    if (!realtime) {
      if (dspblk block = tryMakeBlock((k + 1) * kClassBytes, k))
        return block;
    }
    for (int j = k + 1; j < kLargeClass; ++j) {
      dspblk const head = freeLists[j];
      if (head != nullptr) {
        freeLists[j] = linkOf(head);
        return head;
      }
    }
    return realtime ? tryMakeBlock((k + 1) * kClassBytes, k) : nullptr;
  }
  dspblk& head = freeLists[kLargeClass];
  if (head != nullptr) {
    dspblk block = head;
    head = linkOf(block);
    if (header(block)->capacity >= bytes)
      return block;
    CMemoryBlockPoolAllocator::freemem(header(block)->rawMemory);
  }
  return tryMakeBlock(bytes, kLargeClass);
}

dspblk CDSPBlockManager::tryMakeBlock(int capacity, int sizeClass) {
  void* raw = CMemoryBlockPoolAllocator::tryAllocmem(static_cast<unsigned long>(capacity) + kOverhead);
  if (raw == nullptr)
    return nullptr;
  dspblk const block = firstLineAfterHeader(raw);
  CDSPBlockHeader* h = header(block);
  h->rawMemory = raw;
  h->manager = this;
  h->sizeClass = sizeClass;
  h->capacity = capacity;
  h->refCount = 1;
  if (sizeClass >= 0 && sizeClass < kLargeClass)
    ++madeCounts[sizeClass];
  return block;
}

bool CDSPBlockManager::reserve(int bytes, int count) {
  int const k = (bytes - 1) >> 9;
  if (bytes < 1 || k >= kLargeClass)
    return false;
  while (madeCounts[k] < count) {
    dspblk block = tryMakeBlock((k + 1) * kClassBytes, k);
    if (block == nullptr)
      return false;
    // Touched here, so that the audio thread's first use is no page fault.
    CDSPDelayMemory::writeResidentSilence(block, size_t(header(block)->capacity) / sizeof(double));
    releaseLast(block);
  }
  return true;
}

bool CDSPBlockManager::reserveFree(int bytes, int count) {
  int const k = (bytes - 1) >> 9;
  if (bytes < 1 || k >= kLargeClass)
    return false;
  dspblk& head = counting ? asideLists[k] : freeLists[k];
  int free = 0;
  for (dspblk block = head; block != nullptr && free < count; block = linkOf(block))
    ++free;
  for (; free < count; ++free) {
    dspblk block = tryMakeBlock((k + 1) * kClassBytes, k);
    if (block == nullptr)
      return false;
    linkOf(block) = head;
    head = block;
  }
  return true;
}

void CDSPBlockManager::freeBlocksBeyond(int sizeClass, int keep) {
  if (sizeClass < 0 || sizeClass >= kLargeClass)
    return;
  dspblk& head = freeLists[sizeClass];
  while (madeCounts[sizeClass] > keep && head != nullptr) {
    dspblk block = head;
    head = linkOf(block);
    --madeCounts[sizeClass];
    CMemoryBlockPoolAllocator::freemem(header(block)->rawMemory);
  }
}

void CDSPBlockManager::beginCount() {
  endCount();
  for (int k = 0; k < kLargeClass; ++k) {
    int free = 0;
    for (dspblk block = freeLists[k]; block != nullptr; block = linkOf(block))
      ++free;
    countedCounts[k] = madeCounts[k] - free;
    madeCountingCounts[k] = 0;
    asideLists[k] = freeLists[k];
    freeLists[k] = nullptr;
  }
  counting = true;
}

void CDSPBlockManager::endCount() {
  if (!counting)
    return;
  counting = false;
  for (int k = 0; k < kLargeClass; ++k) {
    while (asideLists[k] != nullptr) {
      dspblk block = asideLists[k];
      asideLists[k] = linkOf(block);
      releaseLast(block);
    }
  }
}

} // namespace qel
