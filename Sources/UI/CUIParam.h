#pragma once
// The handle through which one control reads and edits one value (tag "ui:ui-param"). It is a
// child of a control that implements CUIParamUpdateHandler and tells that control when its values
// change or it becomes usable. Three modes:
// - bridge: it names a parameter bridge ("bridge") and addresses the bridged parameter's elements
//   from its element offset ("element") on, in its current channel group, which follows a group
//   selector ("group-selector") when it names one;
// - shared attribute ("shared-attribute"): the value is the text of an application-data item;
// - simple ("is-simple-attr"): the value is its own attribute "shared-attribute-value", limited by
//   "simple-min-value" / "simple-max-value", reset to "simple-def-value".
// In the last two modes the value is one element of one component held as text (four decimals
// when written as a number), and its automation and real values are the same number.
//
// Every getter and setter checks activity first: while the UI parameter is inactive (no bridge,
// no description yet, a negative offset) getters give zeros, empty texts or null and setters do
// nothing. A negative group means the current group.
//
// One undo step: `startChange` ... `finishChange`, nestable; the bridge's undo record opens at the
// first value set inside the bracket and is submitted at the outermost `finishChange`, which also
// drops a start that opened nothing. An unmatched `finishChange` does nothing.
//
// Change notices: a bridge's "param-change" is passed to the control when it concerns the current
// group, any group ("is-update-on-any-group"), a single-group parameter, or every group (9999).
// While updates are held the changed elements are collected and reported at release as runs of
// consecutive indices; a group switch or a replacing change is then reported as every element.
//
// User-interface thread only.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStream.h"
#include "Core/CTarget.h"
#include "UI/CParamBridge.h"
#include "UI/CSubDouble.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qel {

class CParamGroupSelector;

class CUIParam : public CObject {
public:
  enum class EMode { Bridge, SharedAttribute, Simple };

  CUIParam() = default;
  ~CUIParam() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void releaseListeners() override;

  virtual long attrBridge(CAttribute& value);
  virtual long attrElement(CAttribute& value);
  virtual long attrSharedAttributeValue(CAttribute& value);
  virtual long onGroupChange(CAttributeMap& params);
  virtual long onParamChange(CAttributeMap& params);

  // --- values
  CSubDouble getAutomationValue(int element = 0, int group = -1);
  CSubDouble getRealValue(int element = 0, int group = -1);
  void getStringValue(int element, CString& out, int mode = 0, int group = -1, int component = 0);
  double getDisplayValue(double automation, int component = 0);
  double getDefAutomationValue(int element = 0, int component = 0);
  double getDefRealValue(int element = 0, int component = 0);
  CString getDefStringValue(int element = 0, int component = 0, int mode = 0);
  int getElementCount(int group = -1);
  int getElementSize();
  double getMinValue(int component = 0);
  double getMaxValue(int component = 0);
  CByteBuffer const* getRawDataValue(int element = 0, int component = 0);

  // --- changes
  void startChange(bool isCombinable = false, int combineKey = -1, CArray<int, 32> const* groups = nullptr);
  void finishChange();
  void setAutomationValue(int element, CSubDouble value, int group = -1);
  void setRealValue(int element, CSubDouble value, int group = -1);
  void setAutomationValues(int element, int count, CSubDouble const* values, bool isReplacing, int group = -1);
  void setStringValue(int element, CString const& text, int component = 0);
  void moveRawDataValue(int element, int component, CByteBuffer& data);
  void reset(int element = 0, bool doCreateUndo = true, bool useFirstElement = false, int group = -1, int undoId = -1);
  void copyToGroup(int group);
  long setAttrValue(CString const& text, bool immediate);

  // --- notices
  void holdUpdates();
  long unholdUpdates();
  bool checkActiveState();

  // --- state
  bool isActive() const { return active; }
  EMode getMode() const { return mode; }
  int getCurrentGroup() const { return currentGroup; }
  int getElementOffset() const { return elementOffset; }
  int getChangeNesting() const { return changeNesting; }
  // The bridge, looked up again at every call; null outside bridge mode.
  CParamBridge* getBridge();
  CString const& getTextValue() const { return textValue; }

  // Fields, in this order.
  CTarget<CParamBridge*> bridge;
  int32_t elementOffset = 0;
  int32_t currentGroup = 0;
  CTarget<CParamGroupSelector*> groupSelector;
  CMap<int, bool> heldUpdates;
  bool active = false;
  bool bridgeChangeOpen = false;
  bool holding = false;
  bool isSimple = false;
  bool updateOnAnyGroup = false;
  bool changeStartPending = false;
  bool pendingCombinable = false;
  int32_t pendingCombineKey = -1;
  CArray<int, 32> pendingGroups;
  CUIParamUpdateHandler* handler = nullptr; // the parent: outlives its children
  CTarget<CSharedAttribute*> sharedAttribute;
  CString textValue;
  int32_t changeNesting = 0;
  EMode mode = EMode::Bridge;
  bool registered = false;
  bool childsReady = false;

private:
  int groupOf(int group) const { return group < 0 ? currentGroup : group; }
  void doStartChange();
  void clearPendingStart();
  void writeNumber(double value);
  // Reports every element now, or notes it while updates are held.
  long reportAll();
};

} // namespace qel
