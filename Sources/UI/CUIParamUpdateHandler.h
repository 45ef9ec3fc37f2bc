#pragma once
// The side of a control that owns UI parameters (its children). A UI parameter finds its control
// as its parent and reports to it that it exists, that it became usable or unusable, and which of
// its elements changed. The control takes the reports one of two ways:
// - plain: `registerParam`, `activateParam`, `deactivateParam`, `updateParamState` receive the UI
//   parameter itself;
// - by slots: the control registers the relative names of the UI parameters it expects (usually
//   in its `init`, before its children are built); reports then reach `handleUIParam` with the
//   slot id, and `handleUIParamActivity` learns whether every required slot holds a usable UI
//   parameter. Changes while that is not so are not reported.
// In slot mode a control that is a view is disabled while a required slot is empty (flag
// disableWhenUnbound) or holds an inactive UI parameter (disableWhenInactive), else it takes its
// configured "is-disabled" again; skipUnboundSlots leaves empty slots out of both checks. The view
// base takes part through `isHandlerView` and `setHandlerViewDisabled`, which it overrides to
// reach its own `setIsDisabled`; a control that is no view keeps the defaults and is never
// disabled.
//
// A UI parameter that matches no slot is accepted and never reported. User-interface thread only;
// `checkUIParamActivity` may be entered again from inside itself (a UI parameter reports its own
// change of state while it is checked) and completes its own pass afterwards.

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qel {

class CUIParam;

class CUIParamUpdateHandler : public CCheckedObject {
public:
  struct CUIParamHandlerStruct {
    bool IsRequired = true;
    CString Name;
    CUIParam* Param = nullptr; // a child of the control: lives as long as the control
  };
  struct CUIParamChangeData {
    int ElementOffset = 0;
    int ElementCount = 0; // 0 with offset 0: every element
    CUIParam* Param = nullptr;
    int SlotId = -1;
  };

  CUIParamUpdateHandler() = default;
  ~CUIParamUpdateHandler() override = default;

  virtual void registerParam(CUIParam*) {}
  virtual void activateParam(CUIParam*) {}
  virtual void deactivateParam(CUIParam*) {}
  virtual long updateParamState(CUIParam*, int, int) { return 0; }
  virtual long handleUIParam(CUIParamChangeData const&) { return 0; }
  virtual long handleUIParamActivity(bool) { return 0; }

  // Whether the control is a view whose disabled state the handler decides; and the view's
  // `setIsDisabled`, reached through this hook once the view base exists.
  virtual bool isHandlerView() const { return false; }
  virtual long setHandlerViewDisabled(bool) { return 0; }

  int registerUIParam(CString const& name, bool isRequired);
  // A UI parameter that is released leaves its slot empty: the handler keeps no pointer to it.
  virtual void forgetUIParam(CUIParam* param);
  CUIParam* getUIParam(int slotId) const;

  long performRegisterParam(CUIParam* param);
  long performActivateParam(CUIParam* param);
  long performDeactivateParam(CUIParam* param);
  long performUpdateParamState(CUIParam* param, int elementOffset, int elementCount);
  long checkUIParamActivity();

  bool isUIParamActive() const { return active; }
  bool usesUIParamSlots() const { return usesSlots; }

  // Fields, in this order.
  bool active = false;
  bool disableWhenUnbound = true;
  bool disableWhenInactive = true;
  bool skipUnboundSlots = false;
  bool usesSlots = false;
  int32_t nextSlotId = 0;
  CMap<int, CUIParamHandlerStruct> slots;
};

} // namespace qel
