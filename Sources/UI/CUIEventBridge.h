#pragma once
// The event bridge of the user-interface tree: posted parameter maps wait in a process-wide table
// under a mutex, and each post asks the run loop of the bridge's thread to deliver it, by its
// number, later. The object "ui" of the editor (tag "ui:ui-event-bridge") owns one and is the
// bridge owner of everything below it. The run loop may go before the bridge (the host's loop goes
// with each editor): posts made after that are dropped.

#include "Core/CMap.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CPtrKeeper.h"
#include "Core/CSyncObject.h"
#include "Platform/RunLoop.h"

namespace qel {

class CUIEventBridge : public CObjectEventBridge {
public:
  // Binds the bridge to the calling thread's current run loop; events are delivered there.
  explicit CUIEventBridge(CObjectEventBridgeHandler* handler);
  // Delivers later events on this loop instead (the owner's editor's, once the owner is in its
  // tree). Callable from any thread.
  void bindRunLoop(platform::CRunLoopRef const& loop);
  ~CUIEventBridge() override;

  long bridgeEvent(CAttributeMap const& params) override;
  // Delivers one posted event (on the bridge's thread).
  static long handleEvent(CUIEventBridge* bridge, int number);
  // Drops the pending events and refuses later posts. Callable from any thread.
  void disableBridge();

  CObjectEventBridgeHandler* handler;
  platform::CRunLoopRef runLoop; // under ParamsSync

  static CMap<CUIEventBridge*, CMap<int, CPtrKeeper<CAttributeMap*>>> BridgeParams;
  static CSyncObject ParamsSync;
  static int32_t NextParamsIndex;
};

// The bridge owner of the user-interface tree.
class CStdEventBridge : public CObjectEventBridgeHandler {
public:
  CStdEventBridge();
  ~CStdEventBridge() override;
  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  // Once in its tree, the bridge delivers on the run loop of the tree's editor.
  long init() override;
  void releaseListeners() override;

  CPtrKeeper<CUIEventBridge*> bridge;
};

} // namespace qel
