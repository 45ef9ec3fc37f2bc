#pragma once
// A view state (tag "ui:view-state"): a named set of attribute values of its parent view, listed
// in "state-attrs", with the durations of the transitions it starts. It registers with its parent
// once its children are built and leaves it when it is released. A state without a name, or whose
// parent is not a view, refuses to build.

#include "Core/CObject.h"

namespace qel {

class CViewBaseState;

class CViewState : public CObject {
public:
  CViewState() = default;
  ~CViewState() override;

  static CObject* create();

  long initChilds() override;
  void performRelease() override;

  // Fields.
  CString stateName;
  CViewBaseState* parentView = nullptr; // not owned: the parent outlives its children
};

} // namespace qel
