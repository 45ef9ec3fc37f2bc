#pragma once
// One link of a composite process definition ("audio:process-link"): an output of a sub-process,
// or the composite's own input ("*"), joined to an input port of another sub-process, or to the
// composite's own output ("*"). "src" and "dst" are a name with an optional "/port" (port 0 when
// absent); a port that is not a non-negative integer, an empty name and an empty attribute are
// refused. "state-id" (-1, always, when absent or not an integer; below -1 refused) names the link
// group that must be active; "bypass-state-id" lists, separated by blanks, the composite's bypass
// states that take the link out (words that are not non-negative integers are skipped). Names are
// matched against the composite's sub-processes only when it builds its links.
//
// Read once while the shared description is built, read-only afterwards.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CAudioProcessLinkDef : public CObject {
public:
  static CObject* create() { return new CAudioProcessLinkDef(); }

  long init() override;

  // Fields, in this order.
  int32_t stateId = -1;
  CArray<int32_t, 32> bypassStateIds;
  CString srcName;
  int32_t srcPort = 0;
  CString dstName;
  int32_t dstPort = 0;
};

} // namespace qel
