#pragma once
// A view that shows one small control per element of a multi-element UI parameter, or one per
// item of a title list (tag "ui:control-array"). Each clone is made from the run-time template
// "object-tag", named "object" and the element's index, and is given the element's title, value
// position, value title and the generated list to choose from. A choice from a clone's popup comes
// back here ("popup-result") and is written into the values UI parameter as one undo step; with
// "is-unique-values-only" the value is taken away from every other element that had it, in the
// same step. A right click toggles an element between its default and its last other value.
//
// UI parameters it answers to (its children, by own name): "ui-param-count" (number of clones),
// "ui-param-selected-object", "ui-param-values". Lists: "object-title-list" (a value list of
// titles) and "object-value-list" (a generated list, or a value list adapted through the template
// "dynlist-value-list-tag").
//
// A value position without a list item shows "unknown-value-char" and puts the clone's state view
// ("object-state-path", else the clone) into the view state "error". While the control array is
// disabled every value title is empty. Removed clones are hidden at once and released later on
// the user-interface thread; the clone array never holds a released view. A count below 0 makes
// no clones. The control array keeps pointers only to its own children, and forgets a UI parameter
// child that is released.
//
// User-interface thread only.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CDynList.h"
#include "UI/CUIParamGroupUndo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"
#include "UI/CView.h"

namespace qel {

class CUIParam;

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
  CControlArray();
  ~CControlArray() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  long setIsDisabled(bool disabled) override;
  long attrIsDisabled(CAttribute& value) override;
  long updateCumulativeDisabledState() override;
  long onPopupResult(CAttributeMap& params) override;

  void registerParam(CUIParam* param) override;
  void activateParam(CUIParam* param) override;
  void deactivateParam(CUIParam* param) override;
  long updateParamState(CUIParam* param, int elementOffset, int elementCount) override;
  void forgetUIParam(CUIParam* param) override;

  virtual long attrElement(CAttribute& value);
  virtual long attrSelectedObject(CAttribute& value);
  virtual long onObjectTitleListUpdate();
  virtual long onObjectValueListUpdate();
  virtual long onSetObjectValueByString(CAttributeMap& params);
  virtual long onToggleDefaultValue(CAttributeMap& params);

  long handleIsDisabled(bool wanted);
  long changeSelectedObject(int index);
  long changeObjectCount(int count);
  long updateFromCurrentValues();
  int getParamValue(int index);
  long findDynamicLists();

  int getObjectCount() const { return clones.getCount(); }
  CView* getClone(int index) const { return index >= 0 && index < clones.getCount() ? clones[index].Ptr : nullptr; }
  int getSelectedObject() const { return selectedObject; }

  // Fields, in this order (after those of the two bases).
  int32_t element = 0;
  CTarget<CAudioInterfaceClient*> interfaceClient;
  bool isAttrMode = false;
  bool isCallPopupResult = false;
  bool isDisableValuesUpdate = false;
  bool isIgnoreInactiveValues = false;
  bool isUniqueValuesOnly = false;
  CInitArray<cptr<CView*>, 32> clones;
  CString objectTag;
  CTarget<CValueList*> titleList;
  CTarget<CDynListObject*> valueList;
  CUIParamGroupUndo groupUndo;
  CMap<int, CMap<int, double>> rememberedValues;
  int32_t selectedObject = -1;
  CUIParam* countParam = nullptr;    // children of the control array: forgotten when released
  CUIParam* selectedParam = nullptr;
  CUIParam* valuesParam = nullptr;
  CString unknownValueText;
  CString valueSeparator;

private:
  // The view named by the clone's "object-state-path", else the clone itself.
  CView* stateViewOf(CView* clone);
  // The value that item `index` of list 0 stands for; -1 when there is none.
  int listValueOf(int index);
  // Closes the editor's popup (the list a choice came from).
  long closeChosenPopup();
};

} // namespace qel
