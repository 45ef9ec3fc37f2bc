#pragma once
// The MIDI controller table of a plug-in instance ("audio:cctable"): 128 slots, one per
// controller number, each naming the parameter the controller drives (or none). It is read once,
// when the instance is built, from the local application-data item "ccmap" (type "adat"): a
// 32-bit entry count (0 or less: none), then per entry the controller number (32-bit) and the
// object path of the parameter (a stream string), resolved from the table object. Nothing applies
// the table, and a later write of the item does not reload it.
//
// Reading refuses a payload that ends early: the slots filled before stay, the error is logged
// and the instance is built all the same. An entry whose controller number lies outside 0..127
// has no slot: it is logged and skipped. A missing item is no error.
//
// The table's mutex is held while it loads; the table is built on the thread that builds the
// instance.

#include "Core/CObject.h"
#include "Core/CStream.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

class CAudioParam;

class CAudioCCTable : public CObject, public CAppDataListener<CObject> {
public:
  static constexpr int kSlotCount = 128;
  // The item key "ccmap".
  static CString const CCItemName;

  CAudioCCTable() : CAppDataListener<CObject>(this) {}
  ~CAudioCCTable() override;

  static CObject* create();
  long initChilds() override;
  void releaseListeners() override;
  // Nothing: a later write of the item changes nothing.
  void onUpdate(CUpdateData const* data) override;

  long loadTable();
  // The same from the item's payload (empty: no entry).
  long loadTableFrom(CByteBuffer const& data);
  // Nothing is stored.
  long storeTable() { return 0; }

  CAudioParam* getSlot(int controller) const {
    return controller >= 0 && controller < kSlotCount ? Slots[controller] : nullptr;
  }

  // Fields, in this order.
  CSyncObject TableSync;
  CAudioParam* Slots[kSlotCount] = {};

protected:
  // The parameter that an entry's object path names, or null. Parameters live in the collector,
  // not in the object tree, so the path of a tree object never names one.
  virtual CAudioParam* findParam(CString const& path);
};

} // namespace qel
