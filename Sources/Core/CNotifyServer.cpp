#include "Core/CNotifyServer.h"

#include <new>

namespace qel {

CSyncObject CNotifyServer::IdSync __attribute__((init_priority(102)));
int32_t CNotifyServer::LastId = 0;
CMap<int, CNotifyServer*> CNotifyServer::NotifyServers __attribute__((init_priority(102)));

void* CNotifyServer::operator new(unsigned long size) {
  if (void* p = CMemoryBlockPoolAllocator::allocmem(size))
    return p;
  throw std::bad_alloc();
}

void CNotifyServer::operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

CNotifyServer::CNotifyServer() {
  CSyncKeeper lock(IdSync);
  id = ++LastId;
  NotifyServers[id] = this;
}

CNotifyServer::~CNotifyServer() {
  CSyncKeeper lock(IdSync);
  NotifyServers.erase(id);
}

int CNotifyServer::drawListenerId() {
  CSyncKeeperSpin lock(idLock);
  return nextListenerId++;
}

} // namespace qel
