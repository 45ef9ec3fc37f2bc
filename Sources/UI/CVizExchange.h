#pragma once
// The editor's end of one instance's visualisation stream (tag "ui:viz-exchange", the object
// "ui.viz-exchange"). On every tick of its timer (the child "timer", made from the run-time
// template "timer-tag" with "fps" ticks per second; any object that raises "tick" will do) it asks
// the audio side for pending records through the interface client named by "interface-client"
// ("request-viz-data" with its frame rate), whether or not the audio side processes. The client
// hands the "viz-data" reply back here; each record goes to the receivers (CVizListener) that
// registered for its visualisation name, once the reply's audio time stamp has reached the
// record's time:
//   - first the records held from earlier replies whose time is at most the new stamp, in
//     ascending time, records of one time in arrival order;
//   - then the reply's own records in stream order: due ones at once, later ones held.
// A receiver gets a record when its export slot matches the registration's (-1 for this
// instance's own records), the group filter is -1 or matches or the record came from an export
// slot, and the channel filter is -1 or matches or the record's channel is -1.
//
// While the audio side has announced "start-viz" (and at first), a receiver that got nothing for
// ceil(time-out x frame rate) ticks ("inactive-timeout", 0.5 s when below 0.01) is told to clear,
// once. The exchange also keeps the export slots' display names ("export-slot-names") and raises
// "export-slot-names-changed" after every such reply.
//
// Receivers are called over a copy of the registrations: a receiver that unregisters, or is
// released, while records or clears are being handed out is not called again, and one that
// registers meanwhile is called from the next delivery on. A record is owned by the exchange and
// valid only during the call.
//
// Replies are refused, with an error naming the exchange, when they end early or carry a time
// stamp that is not a number; what was delivered or held before the fault stays so. A record
// whose time is not a number can never fall due and is dropped.
//
// User-interface thread only; nothing is locked. The interface client is looked up at every use.

#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CTarget.h"

namespace qel {

// A receiver of visualisation records on the user-interface side.
class CVizListener : public CCheckedObject {
public:
  ~CVizListener() override = default;
  // The receiver's stream went idle or the audio side was cleared: it drops what it shows.
  virtual void onClear() = 0;
  // One record of a name the receiver registered for; owned by the exchange, valid during the call.
  virtual void onData(CString const& name, CAudioVizData* record) = 0;
};

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
  // One registration of one receiver under one name.
  struct CListener {
    int32_t ListenId = -1;
    int32_t ExportSlot = -1; // -1: this instance's records
    int32_t Group = -1;      // -1: any group
    int32_t Channel = -1;    // -1: any channel
    uint32_t IdleTicks = 0;
    bool IsCleared = true;
    // Tells a registration from a later one of the same receiver at the same address.
    uint32_t Serial = 0;
  };
  // One held record.
  struct CHoldDataItem {
    CString Name;
    CPtrKeeper<CAudioVizData*> Record;
  };
  using CHeldItems = CStructArray<CHoldDataItem, 32>;

  CVizExchange() = default;
  ~CVizExchange() override = default;

  // Both bases come from the pooled allocator; these pick one of their identical operators.
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // Binds the client, becomes its visualisation processor and asks for the export slot names.
  long init() override;
  // Leaves the client (processor and registrations there); the registrations stay here.
  void releaseListeners() override;
  void removeChild(CObject* child) override;

  // "fps": the frame rate, the idle limit, and the timer (made at the first call).
  virtual long attrFPS(CAttribute& value);
  // "on-timer" (the timer's "tick"): idle clears, then "request-viz-data".
  virtual long onTimer();

  // --- CAudioInterfaceVizProcessor
  void startViz() override { isActive = true; }
  void stopViz() override { isActive = false; }
  void clearViz() override;
  long onVizData(CInputStream& stream) override;
  long onExportSlotNames(CInputStream& stream) override;

  // The display name of export slot `slot` (0-based), empty when none is known.
  CString getExportSlotName(int slot) const;

  // The receiver's records of `name` from now on (once per receiver and name).
  void registerVizListener(CVizListener* receiver, CString const& name, int exportSlot, int group, int channel);
  void unregisterVizListener(CVizListener* receiver, CString const& name);
  // Hands one record to the matching receivers of the name; the record stays in the keeper.
  void spreadVizData(CString const& name, CPtrKeeper<CAudioVizData*>& record);

  bool getIsActive() const { return isActive; }
  int getIdleLimit() const { return idleLimit; }
  double getFrameRate() const { return frameRate; }
  int getHeldCount() const;
  bool isRegistered(CVizListener* receiver, CString const& name) const;

  // Fields, in this order.
  bool isActive = false;
  CTarget<CAudioInterfaceClient*> client;
  double frameRate = 0.0;
  CObject* timer = nullptr; // the child "timer"; forgotten when it is removed
  CMap<int, CString> slotNames;
  CMap<CString, CMap<CVizListener*, CListener>> receivers;
  int32_t idleLimit = 0;
  CMap<double, CHeldItems> held;

private:
  struct CCall {
    CString Name;
    CVizListener* Receiver = nullptr;
    uint32_t Serial = 0;
  };
  // The registration still holds the receiver with that serial.
  CListener* findRegistration(CString const& name, CVizListener* receiver, uint32_t serial);
  // Calls onClear for each entry whose registration is still there, marking it cleared.
  void clearReceivers(CStructArray<CCall, 32> const& calls);

  uint32_t nextSerial = 0;
};

} // namespace qel
