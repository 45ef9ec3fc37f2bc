#pragma once
// A link state of a composite process: the rounded value of a parameter ("param", its full name,
// required) selects which group of the composite's links (by their "state-id") is active.
//
// `CAudioProcessLinkStateDef` is read once with the shared description and read-only afterwards;
// no class tag makes one, so a description cannot name it. `CAudioProcessLinkState` is the
// composite's run-time record: a private copy of the parameter's values, fed through the
// composite's event list and read only on the audio thread, and the state last seen (-99999 until
// the parameter's first values arrive).

#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

struct CAudioParamChangeData;


class CAudioProcessLinkStateDef : public CObject {
public:
  long init() override;

  CString param;
};

// What a change did to a composite's state: left it, changed it, or nothing at all where the copy
// was refused a block it needed (the state as it was: its composite keeps the event for a later
// chunk).
enum class CStateChange { Same, Changed, Refused };

class CAudioProcessLinkState : public CCheckedObject {
public:
  static constexpr int32_t kNoState = -99999;

  // Applies the change to the copy, a layout record with the room its event carries
  // (`CAudioEvent::Room`); whether the rounded value changed, or that the copy was refused.
  [[nodiscard]] CStateChange update(CAudioParamChangeData const& change, CAudioParamLayoutRoom* room = nullptr);

  // Fields, in this order.
  int32_t groupIndex = 0;
  int32_t state = kNoState;
  CAudioProcessLinkStateDef const* def = nullptr;
  CAudioParamStorageP storage;
};

} // namespace qel
