#pragma once
// One undo step out of the changes a control makes to several UI parameters at once (moving a
// point that several parameters describe, choosing a value in a control array). The control keeps
// one group undo by value and sets its interface client once; from then on the group undo always
// holds one open undo record with an empty name. The control registers each UI parameter it is
// about to change: its bridge adopts the group's record (dropping one of its own) and forgets
// whether it changed. The control then sets values without `startChange`, and `submit` names the
// step after what really changed:
// - the given name, or the first changed parameter's visual name + " change" when no name is
//   given or exactly one parameter changed in the first group (groups in ascending name order);
// - followed by " (" group name ")" for every changed group, unless every registered parameter
//   is single-group.
// A step in which nothing changed is removed ("remove-undo-data"), never added to the history.
// After each end of a step (`submit`, `submitCancelled`, `startCombining`) the bridges carry no
// record and the next record is open. `startCombining` keeps exactly one open record, the
// combinable one: the plain record its submit opened is removed at once.
//
// UI parameters are kept by full name and found again through the interface client at each use,
// so one released in the meantime is skipped; a UI parameter without bridge or whose bridge has
// no description yet is not registered. The interface client must outlive the group undo (it lives
// at the editor's root, longer than any control).
//
// User-interface thread only.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qel {

class CUIParam;

class CUIParamGroupUndo {
public:
  CUIParamGroupUndo() = default;
  CUIParamGroupUndo(CUIParamGroupUndo const&) = delete;
  CUIParamGroupUndo& operator=(CUIParamGroupUndo const&) = delete;

  void setInterfaceClient(CAudioInterfaceClient* client);
  void registerParamChange(CUIParam* param);
  void submit(CString const& name);
  void submitCancelled();
  void startCombining();

  void clearParams();
  int restart(bool isCombinable);
  void processParam(int index);
  void submitUndoData(CString const& name);
  CString getRealUndoName(CString const& name) const;
  CString const& getVisualName(int index) const;

  int getUndoDataId() const { return undoId; }
  int getParamCount() const { return params.getCount(); }
  bool isAllSingleGroup() const { return allSingleGroup; }

  // Fields, in this order.
  CStructArray<CString, 32> params; // full names of the registered UI parameters
  CAudioInterfaceClient* client = nullptr;
  CMap<CString, CStructArray<CString, 32>> changedGroups;
  bool allSingleGroup = true;
  int32_t undoId = -1;

private:
  // The registered UI parameter at `index` as it lives now, or null.
  CUIParam* paramAt(int index) const;
};

} // namespace qel
