#pragma once
// A call made as the audio thread makes it, with the k-th block it asks for refused: the thread
// marked realtime, the reserves topped up first as the main thread keeps them before every host
// block. Says whether the refusal reached the call and how often the thread called the system heap
// meanwhile, a throw among those calls (the exception's block comes from the heap).

#include "Audio/HeapCounter.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CRealtimeThread.h"
#include "Support/RefuseBlocks.h"

namespace qeltest {

struct RealtimeRefusal {
  int refused = 0;
  long heapCalls = 0;
};

template <class F>
RealtimeRefusal refuseKthOnTheAudioThread(long k, F&& call) {
  qel::CMemoryBlockPoolAllocator::topUpReserves();
  qel::CRealtimeThreadScope realtime;
  RealtimeRefusal seen;
  long const before = heapCallCountOnThisThread();
  {
    RefuseBlocks refuse(k);
    call();
    seen.refused = refuse.refused();
  }
  seen.heapCalls = heapCallCountOnThisThread() - before;
  return seen;
}

} // namespace qeltest
