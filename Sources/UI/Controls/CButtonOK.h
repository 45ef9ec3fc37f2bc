#pragma once
// A button that confirms an action (tag "ui:button-ok"): "show-ok-title" shows "ok-title" in
// place of its title for "ok-title-timeout" seconds, keeping its width, and a wait timer child
// ("ok-wait-timer", from the run-time template "timer-tag") brings the title and width back with
// "hide-ok-title". A second show while confirming changes nothing. A show that fails puts the
// title and width back at once, so the real title is never lost.
//
// User-interface thread only.

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CIntervalTimer.h"
#include "UI/Controls/CButton.h"

namespace qel {

class CButtonOK : public CButton {
public:
  CButtonOK() = default;
  ~CButtonOK() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  virtual long onHideOKTitle();
  virtual long onShowOKTitle();

  // Fields, in this order.
  bool isOKTitleShown = false;
  CString savedTitle;
  CString savedWidth;
  CTarget<CIntervalTimer*> waitTimer;

private:
  long restore();
};

} // namespace qel
