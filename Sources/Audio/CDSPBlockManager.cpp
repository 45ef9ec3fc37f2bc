#include "Audio/CDSPBlockManager.h"

#include <cstdint>
#include <new>

#include "Audio/CDSPDelayMemory.h"
#include "Core/CRealtimeThread.h"

namespace qel {

void* CDSPBlockManager::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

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

dspblk CDSPBlockManager::allocSlow(int bytes) {
  int const k = (bytes - 1) >> 9;
  if (k < kLargeClass) {
    // A counted request: its list is empty because the run holds every block it took so far.
    if (counting) {
      dspblk block = asideLists[k];
      if (block != nullptr)
        asideLists[k] = linkOf(block);
      else if ((block = allocNewBlock((k + 1) * kClassBytes, k)) != nullptr)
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
      if (dspblk block = allocNewBlock((k + 1) * kClassBytes, k))
        return block;
    }
    for (int j = k + 1; j < kLargeClass; ++j) {
      dspblk const head = freeLists[j];
      if (head != nullptr) {
        freeLists[j] = linkOf(head);
        return head;
      }
    }
    return realtime ? allocNewBlock((k + 1) * kClassBytes, k) : nullptr;
  }
  dspblk& head = freeLists[kLargeClass];
  if (head != nullptr) {
    dspblk block = head;
    head = linkOf(block);
    if (header(block)->capacity >= bytes)
      return block;
    CMemoryBlockPoolAllocator::freemem(header(block)->rawMemory);
  }
  return allocNewBlock(bytes, kLargeClass);
}

dspblk CDSPBlockManager::allocNewBlock(int capacity, int sizeClass) {
  void* raw = CMemoryBlockPoolAllocator::tryAllocmem(static_cast<unsigned long>(capacity) + kOverhead);
  if (raw == nullptr)
    return nullptr;
  // The first line boundary with room for the header in front of it.
  uintptr_t const first = reinterpret_cast<uintptr_t>(raw) + sizeof(CDSPBlockHeader) + (kLineBytes - 1);
  auto block = reinterpret_cast<dspblk>(first & ~uintptr_t(kLineBytes - 1));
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
    dspblk block = allocNewBlock((k + 1) * kClassBytes, k);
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
    dspblk block = allocNewBlock((k + 1) * kClassBytes, k);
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
