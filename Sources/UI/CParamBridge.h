#pragma once
// The editor's counterpart of one parameter of the audio side (tag "ui:param-bridge"). It follows
// the parameter named by "param" through the interface client named by "interface-client", keeps
// the parameter's description and a copy of all its values, converts between automation value,
// real value and text with the parameter's converters, and sends every edit as one "change-param"
// command carrying the id of the undo record it belongs to. Each change of its copy is announced
// with "param-change" ("group", "element-offset", "element-count", "is-replacing"), also at once
// for the bridge's own edits, before the audio side answers.
//
// Until the audio side has described the parameter the bridge is unbound: conversions and getters
// give neutral values (0, 0.5 for the default automation value, an empty text, EmptyRawData) and
// nothing is sent. A record whose layout differs from the description is refused and changes
// nothing. A negative element offset or count sends nothing.
//
// Undo: `startParamChange` opens a record (a record still open is dropped first), the changes sent
// afterwards carry its id, `finishParamChange` submits it. A reset inside an open record submits
// that record at once; the bridge then holds no record, so that no later edit is applied silently
// without undo. Attaching the record the bridge already holds changes nothing.
//
// User-interface thread only; no locks of its own.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CSubDouble.h"

namespace qel {

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
  CParamBridge() = default;
  ~CParamBridge() override = default;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  void releaseListeners() override;

  virtual long attrParam(CAttribute& value);
  virtual long onReset(CAttributeMap& params);
  long onParamInfoChange(CInputStream& stream) override;
  void onParamChange(CAudioParamChangeData const& change) override;

  // --- conversions (neutral without description)
  double convertAutomationToRealValue(double automation, int component) const;
  double convertRealToAutomationValue(double real, int component) const;
  double convertAutomationToDisplayValue(double automation, int component) const;
  CString convertRealToStringValue(double real, int component, int mode) const;
  CString convertAutomationToStringValue(double automation, int component, int mode) const;
  double convertStringToRealValue(CString const& text, int component) const;

  // --- getters
  int getElementCount(int group) const;
  void getRealValue(int group, int element, CSubDouble& out) const;
  void getAutomationValue(int group, int element, CSubDouble& out) const;
  void getStringValue(int group, int element, int component, CString& out, int mode) const;
  CByteBuffer const& getRawDataValue(int group, int element, int component) const;
  double getDefRealValue(int element, int component) const;
  double getDefAutomationValue(int element, int component) const;

  // --- changes
  void startParamChange(int group, bool isCombinable, int combineKey, CArray<int, 32> const* groups);
  void setAutomationValue(int group, int element, CSubDouble const& value);
  void setAutomationValues(int group, int element, int count, CSubDouble const* values, bool isReplacing);
  void setRealValue(int group, int element, CSubDouble const& value);
  void setStringValue(int group, int element, int component, CString const& text);
  void moveRawDataValue(int group, int element, int component, CByteBuffer& data);
  void setElements(int group, int elementOffset, int elementCount, double const* values, bool isReplacing, bool isLocalEcho);
  void finishParamChange();
  void setUndoDataId(int id);
  void resetParam(int group, int element, int undoId, bool doCreateUndo, bool useFirstElement);
  void copyGroupToGroup(int sourceGroup, int targetGroup, int undoId);

  // --- state
  CAudioParamInfo const* getParamInfo() const { return info.get(); }
  bool hasParamInfo() const { return info.get() != nullptr; }
  bool isSingleGroup() const { return info.get() && info->Info.IsSingleGroup; }
  int getElementSize() const { return values.getInfo().ElementSize; }
  CAudioParamStorage const& getValues() const { return values; }
  int getUndoDataId() const { return undoId; }
  bool isChanged() const { return changed; }
  int getListenerId() const { return listenerId; }

  static CByteBuffer const EmptyRawData;

  // Fields, in this order.
  int32_t listenerId = -1;
  bool changed = false;
  CPtrKeeper<CAudioParamInfo*> info;
  CAudioParamStorage values;
  int32_t undoId = -1;
  CTarget<CAudioInterfaceClient*> client;

private:
  // Group 0 for a single-group parameter.
  int mapGroup(int group) const { return isSingleGroup() ? 0 : group; }
  // Component c of default element e (default element 0 beyond the defaults; 0.0 without any).
  double defaultComponent(int element, int component) const;
  // Component c of the stored element: the group's value, else the default element.
  double storedComponent(int group, int element, int component) const;
  CAudioParamConverter const* converter(int component) const;
  // The channel-group text of an undo step name: the names of `groups`, else that of `group`.
  CString groupText(int group, CArray<int, 32> const* groups);
};

} // namespace qel
