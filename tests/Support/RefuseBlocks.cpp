#include "Support/RefuseBlocks.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>

#include "Core/CRefusedBlocks.h"

// qel::CMemoryBlockPoolAllocator::tryAllocmem(unsigned long) and tryReallocmem(void*, unsigned
// long), by their linker names: every allocation of the library passes through one of them.
extern "C" void* __real__ZN3qel25CMemoryBlockPoolAllocator11tryAllocmemEm(unsigned long size);
extern "C" void* __real__ZN3qel25CMemoryBlockPoolAllocator13tryReallocmemEPvm(void* block, unsigned long size);

namespace {
// 0: no refusal; -1: every block; k > 0: only the k-th block asked for since AskedAtStart.
thread_local long Refusing = 0;
thread_local long AskedAtStart = 0;
thread_local long Asked = 0;
thread_local int Refused = 0;
// Every block from the k-th on, not the k-th alone.
thread_local bool FromTheKthOn = false;
// Set while a move runs: the allocator's move takes its new block through its own allocation call,
// which reaches the stand-in below only where the compiler routes that call through the linker
// (gcc does, clang does not); the move is one block asked for, counted once either way.
thread_local bool InMove = false;
} // namespace

namespace {
// Counts the block asked for; true when it is to be refused.
bool refusing() {
  ++Asked;
  long const nth = Asked - AskedAtStart;
  if (Refusing < 0 || (Refusing > 0 && (FromTheKthOn ? nth >= Refusing : nth == Refusing))) {
    ++Refused;
    // QEL_REFUSAL_TRACE set: where the block was refused, on standard error (for addr2line).
    static bool const trace = std::getenv("QEL_REFUSAL_TRACE") != nullptr;
    if (trace) {
      void* frames[32];
      ::backtrace_symbols_fd(frames, ::backtrace(frames, 32), STDERR_FILENO);
    }
    return true;
  }
  return false;
}
} // namespace

// A refusal here is counted as the allocator counts its own (Core/CRefusedBlocks.h).
extern "C" void* __wrap__ZN3qel25CMemoryBlockPoolAllocator11tryAllocmemEm(unsigned long size) {
  if (InMove)
    return __real__ZN3qel25CMemoryBlockPoolAllocator11tryAllocmemEm(size);
  if (refusing()) {
    qel::countRefusedBlock();
    return nullptr;
  }
  return __real__ZN3qel25CMemoryBlockPoolAllocator11tryAllocmemEm(size);
}

// A refused move keeps the old block, as the allocator's does.
extern "C" void* __wrap__ZN3qel25CMemoryBlockPoolAllocator13tryReallocmemEPvm(void* block, unsigned long size) {
  if (refusing()) {
    qel::countRefusedBlock();
    return nullptr;
  }
  InMove = true;
  void* const moved = __real__ZN3qel25CMemoryBlockPoolAllocator13tryReallocmemEPvm(block, size);
  InMove = false;
  return moved;
}

namespace qeltest {

RefuseBlocks::RefuseBlocks()
    : m_before(Refused), m_askedBefore(Asked), m_outerKth(Refusing), m_outerAskedAtStart(AskedAtStart),
      m_outerFromTheKthOn(FromTheKthOn) {
  Refusing = -1;
  FromTheKthOn = false;
}

RefuseBlocks::RefuseBlocks(long kth, bool andEveryOneAfter)
    : m_before(Refused), m_askedBefore(Asked), m_outerKth(Refusing), m_outerAskedAtStart(AskedAtStart),
      m_outerFromTheKthOn(FromTheKthOn) {
  Refusing = kth > 0 ? kth : 0;
  FromTheKthOn = andEveryOneAfter;
  AskedAtStart = Asked;
}

RefuseBlocks::~RefuseBlocks() {
  Refusing = m_outerKth;
  AskedAtStart = m_outerAskedAtStart;
  FromTheKthOn = m_outerFromTheKthOn;
}

int RefuseBlocks::refused() const { return Refused - m_before; }

long RefuseBlocks::asked() const { return Asked - m_askedBefore; }

} // namespace qeltest
