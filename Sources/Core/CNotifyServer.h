#pragma once
// The event dispatcher of one object tree. Each server has a process-wide id and hands out the
// listener ids of the objects that join its tree.

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CSyncObject.h"

namespace qel {

class CNotifyServer {
public:
  CNotifyServer();
  ~CNotifyServer();
  CNotifyServer(CNotifyServer const&) = delete;
  CNotifyServer& operator=(CNotifyServer const&) = delete;

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept;

  int getId() const { return id; }
  // The next listener id of this tree (0 for the root, attached first).
  int drawListenerId();

  int32_t id = 0;
  CSpinLock idLock;
  int32_t nextListenerId = 0;
  CSyncObject sync;

  static CSyncObject IdSync;
  static int32_t LastId;
  static CMap<int, CNotifyServer*> NotifyServers;
};

} // namespace qel
