#pragma once
// External parameters: one element of one channel group of one parameter, shown to the host as an
// automatable value from 0 to 1 under a name of 1 to 7 characters ("audio:ext-param"). The value
// is converted through the parameter's first converter (component 0). Host automation becomes a
// change of the parameter with this object as originator, so it is never echoed back; a change
// of the element from anywhere else queues one host notice on the change's outermost lock, which
// sends it once the parameter's mutex is free. A change that cuts the group off before the element,
// or removes the group, is such a change too: the element reads as its default from then on. A
// parameter without description gives 0.5 and empty texts, and takes no automation beyond
// remembering the value; a host value that is not a finite number is ignored, one outside 0 to 1
// is taken as the nearest end.
//
// The list ("audio:ext-param-list") holds its external parameter children in order: a child's
// position is its host parameter id.
//
// Threads: host automation and the read-outs run on whatever thread the plug-in core calls from;
// every operation holds the parameter's mutex (a held lock is adopted). `init` runs on the thread
// that builds the instance and is the only operation that reports errors: a missing or mistyped
// collector, and an external name that is empty or longer than 7 characters.

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParamCollector;

class CAudioExtParam : public CObject, public CUpdateListener {
public:
  CAudioExtParam() = default;
  ~CAudioExtParam() override;

  static CObject* create();
  long init() override;
  void releaseListeners() override;
  void onUpdate(CUpdateData const* data) override;

  // Set by the plug-in core: the host parameter id and where notices go.
  void setHostBridge(CAudioExtParamHostBridge* bridge, int hostParamId);

  // False where the parameter dropped the change for want of memory: the value read back is then
  // still the one that plays.
  bool setAutomationValueFromHost(double value);
  // Main thread: a host value that the audio thread has already applied to the processes, as
  // `setAutomationValueFromHost` would, without queuing it for them again (nor, with
  // derivedOnAudio, what the filters that run on the audio thread derive from it). The audio thread
  // applied it after the main thread's change number `seenSequence` of the parameter (see
  // `CAudioParam::MainChangeCount`): where a later change of the main thread touched the element,
  // that change is newer for the processes too, and the host value is dropped. False when dropped.
  bool applyAutomationFromAudio(double value, bool derivedOnAudio, uint32_t seenSequence);
  // The change that sets the exposed element of `store` (the parameter's values or a copy of
  // them with the same layout) to the real value of an automation value, the elements before it
  // that the group lacks taking their defaults; the values go into `room`. False, nothing
  // written, when the parameter cannot take host values or the room is too small. Takes no lock
  // and calls no heap: the audio thread uses it on its own copy.
  bool makeAutomationChange(CAudioParamStorage const& store, double value, double* room, int roomCount,
                            CAudioParamChangeData& change) const;
  double getDefAutomationValue();
  CString getLabel();
  CString getParameterReadout();
  CString getParameterReadoutVal(double value);
  double getAutomationValueFromString(CString const& text);
  // The automation value that the text stands for; false, value untouched, when the converter
  // cannot read the text (or gives no finite number).
  bool parseAutomationValue(CString const& text, double& value);
  // The number of steps between the lowest and the highest value when the first converter is
  // discrete over a whole-numbered range (a digit: 9), else 0 (continuous).
  int getStepCount();
  // Recomputes the automation value from the parameter (its lock held) and queues a host notice
  // when it changed.
  void updateAutomationValue(CAudioParamSync& lock);

  CString const& getExtName() const { return ExtName; }
  CAudioParam* getParam() const { return Param; }
  double getLastAutomationValue() const { return LastAutomationValue; }
  // The same, read under the parameter's lock (for a thread other than the one changing it).
  double readAutomationValue();

  // Fields, in this order.
  int32_t Group = 0;
  int32_t ElementIndex = 0;
  CString ExtName;
  CAudioParamCollector* Collector = nullptr;
  CAudioParam* Param = nullptr;
  int32_t HostParamId = 0;
  CAudioExtParamHostBridge* HostBridge = nullptr;
  double LastAutomationValue = 0.0;

private:
  // Sets the value and the value read back together; false, neither changed, where the change
  // was dropped.
  bool applyAutomation(double value, CAudioParamSync& lock, CAudioParamDist const& dist);
  // The default real value of the exposed element (component 0), with the lock held.
  double defaultRealValue() const;
  CString readout(double automation);
};

class CAudioExtParamList : public CObject {
public:
  static CObject* create();
  long performAddChild(CObject* child) override;
  void removeChild(CObject* child) override;

  CAudioExtParam* operator[](int index) const { return Params[index]; }
  int getCount() const { return Params.getCount(); }

  CArray<CAudioExtParam*, 32> Params; // the children, not owned
};

} // namespace qel
