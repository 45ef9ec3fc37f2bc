#include "Support/RefuseBlocks.h"

// qel::CMemoryBlockPoolAllocator::allocmem(unsigned long), by its linker name.
extern "C" void* __real__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(unsigned long size);

namespace {
thread_local int Refusing = 0;
thread_local int Refused = 0;
} // namespace

extern "C" void* __wrap__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(unsigned long size) {
  if (Refusing > 0) {
    ++Refused;
    return nullptr;
  }
  return __real__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(size);
}

namespace qeltest {

RefuseBlocks::RefuseBlocks() : m_before(Refused) { ++Refusing; }

RefuseBlocks::~RefuseBlocks() { --Refusing; }

int RefuseBlocks::refused() const { return Refused - m_before; }

} // namespace qeltest
