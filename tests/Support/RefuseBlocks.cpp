#include "Support/RefuseBlocks.h"

// qel::CMemoryBlockPoolAllocator::allocmem(unsigned long), by its linker name.
extern "C" void* __real__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(unsigned long size);

namespace {
// 0: no refusal; -1: every block; k > 0: only the k-th block asked for since AskedAtStart.
thread_local long Refusing = 0;
thread_local long AskedAtStart = 0;
thread_local long Asked = 0;
thread_local int Refused = 0;
} // namespace

extern "C" void* __wrap__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(unsigned long size) {
  ++Asked;
  if (Refusing < 0 || (Refusing > 0 && Asked - AskedAtStart == Refusing)) {
    ++Refused;
    return nullptr;
  }
  return __real__ZN3qel25CMemoryBlockPoolAllocator8allocmemEm(size);
}

namespace qeltest {

RefuseBlocks::RefuseBlocks()
    : m_before(Refused), m_askedBefore(Asked), m_outerKth(Refusing), m_outerAskedAtStart(AskedAtStart) {
  Refusing = -1;
}

RefuseBlocks::RefuseBlocks(long onlyTheKth)
    : m_before(Refused), m_askedBefore(Asked), m_outerKth(Refusing), m_outerAskedAtStart(AskedAtStart) {
  Refusing = onlyTheKth > 0 ? onlyTheKth : 0;
  AskedAtStart = Asked;
}

RefuseBlocks::~RefuseBlocks() {
  Refusing = m_outerKth;
  AskedAtStart = m_outerAskedAtStart;
}

int RefuseBlocks::refused() const { return Refused - m_before; }

long RefuseBlocks::asked() const { return Asked - m_askedBefore; }

} // namespace qeltest
