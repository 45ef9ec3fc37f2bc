#pragma once
// A view command (tag "ui:view-command"): a small fixed program bound to one event of its parent
// view. Under optional state conditions it runs an event on objects with parameters, sets, clears
// or toggles states of a view, sets or inverts an attribute and resets a shared attribute. Its
// attributes are plain and read at every run; only "on-event" is read at `init` and at release.
// A command whose parent is not a view refuses to build.

#include "Core/CObject.h"
#include "UI/CViewBaseState.h"

namespace qel {

class CViewCommand : public CObject {
public:
  CViewCommand() = default;
  ~CViewCommand() override;

  static CObject* create();

  long init() override;
  void performRelease() override;

  // Fields.
  CViewBaseState* parentView = nullptr; // not owned: the parent outlives its children
  CReleaseGuard* releaseGuards = nullptr;
};

} // namespace qel
