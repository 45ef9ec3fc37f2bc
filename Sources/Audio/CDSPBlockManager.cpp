#include "Audio/CDSPBlockManager.h"

#include <cstdint>
#include <new>

namespace qel {

void* CDSPBlockManager::operator new(unsigned long size) {
  if (void* p = CMemoryBlockPoolAllocator::allocmem(size))
    return p;
  throw std::bad_alloc();
}

CDSPBlockManager::~CDSPBlockManager() {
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
  if (k < kLargeClass)
    return allocNewBlock((k + 1) * kClassBytes, k);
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
  void* raw = CMemoryBlockPoolAllocator::allocmem(static_cast<unsigned long>(capacity) + kOverhead);
  auto start = reinterpret_cast<uintptr_t>(raw) & ~uintptr_t(15);
  auto block = reinterpret_cast<dspblk>(start + kOverhead);
  CDSPBlockHeader* h = header(block);
  h->rawMemory = raw;
  h->manager = this;
  h->sizeClass = sizeClass;
  h->capacity = capacity;
  h->refCount = 1;
  return block;
}

} // namespace qel
