/*
 * Allocates contexts from the pool, creates block managers on demand and empties both containers
 * at teardown.
 */
#include "Audio/CDCDAWContext.h"

#include <new>

namespace qel {

void* CDCDAWContext::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

CDCDAWContext::~CDCDAWContext() {
  // Left to implicit member destruction, delayMemory would go before either container.
  workspaces.clear();
  blockManagers.clear();
}

CDSPBlockManager* CDCDAWContext::getBlockManager(int index) {
  // Index 2 on an empty array gives count 3.
  if (index >= blockManagers.getCount())
    blockManagers.setItemCount(index + 1);
  CPtrKeeper<CDSPBlockManager*>& slot = blockManagers[index];
  if (slot.get() == nullptr)
    slot = new CDSPBlockManager;
  return slot.get();
}

} // namespace qel
