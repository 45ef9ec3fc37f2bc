#pragma once
// One step of the undo history as the parameters see it: a parameter that changes under an open
// step records its values before and after the change. This is the interface the parameters
// call; the history that keeps and replays the steps grows from it. Until it does, a step
// records nothing.

#include "Audio/CAudioParamStorage.h"
#include "Core/CString.h"

namespace qel {

class CAudioParamUndoData {
public:
  virtual ~CAudioParamUndoData() = default;

  // The values of one group before the change (called with the parameter's lock held).
  virtual void storeOriginalData(CString const& name, int group, CAudioParamStorage const& values, bool force) {
    (void)name, (void)group, (void)values, (void)force;
  }
  // The values of one group after the change.
  virtual void storeNewData(CString const& name, int group, CAudioParamStorage const& values, bool force) {
    (void)name, (void)group, (void)values, (void)force;
  }
};

} // namespace qel
