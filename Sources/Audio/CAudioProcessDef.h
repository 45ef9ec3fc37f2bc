#pragma once
// The definition of a composite process ("audio:process-def"): besides the parameter-related
// children of every definition it collects, in document order, its sub-process definitions (any
// class derived from CAudioProcessDefBase), its links grouped by their state id, its link-state
// and its bypass-state definitions, and reads "is-auto-links" (chain the in-order sub-processes
// automatically). Its processes are composites (CAudioProcess).

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"

namespace qel {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessLinkStateDef;

class CAudioProcessDef : public CAudioProcessDefBase {
public:
  static CObject* create() { return new CAudioProcessDef(); }

  long initChilds() override;
  CAudioProcessBase* createProcessObject() const override;

  // Fields, in this order.
  bool isAutoLinks = false;
  CArray<CAudioProcessDefBase*, 32> subDefs;
  CMap<int32_t, CArray<CAudioProcessLinkDef*, 32>> linkDefs;
  CArray<CAudioProcessLinkStateDef*, 32> linkStateDefs;
  CArray<CAudioProcessBypassStateDef*, 32> bypassStateDefs;
};

} // namespace qel
