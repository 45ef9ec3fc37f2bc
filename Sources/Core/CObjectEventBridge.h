#pragma once
// Cross-thread event bridges: a bridge carries a copy of an event's parameter map, without
// waiting, to the thread of its bridge owner, where the handler finds the target object again by
// its full name and listener id and runs the named event on it.

#include "Core/CObject.h"

namespace qel {

class CObjectEventBridge : public CCheckedObject {
public:
  ~CObjectEventBridge() override = default;
  // Takes a copy of the map and delivers it later, on the bridge's thread, to its handler's
  // processBridgeEvent; never inside this call and never waiting for that thread. A non-zero
  // result means that nothing was posted.
  virtual long bridgeEvent(CAttributeMap const& params) = 0;
};

class CObjectEventBridgeHandler : public CObject {
public:
  // Finds the object named "listener", checks "listener-id" and runs "listener-proc" on it.
  virtual long processBridgeEvent(CAttributeMap& params);
};

} // namespace qel
