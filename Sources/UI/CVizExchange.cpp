/*
 * Hands visualisation records from the audio interface client to the receivers registered for
 * their names. Timer ticks request data; in a reply, records whose time has come are passed on at
 * once and later ones are held until the stamp of another reply reaches them. Receivers may
 * register or leave during a call, so each round first lists its calls and then looks every one up
 * again by serial number. A receiver that stays without data up to the idle limit is cleared once.
 */
#include "UI/CVizExchange.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

CString const kTimerName("timer");

} // namespace

CObject* CVizExchange::create() { return new CVizExchange; }

void CVizExchange::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regAttr(CString("fps"), &handlerEntry<&CVizExchange::attrFPS>);
  handlers.regEvent(CString("on-timer"), &handlerEntry<&CVizExchange::onTimer>);
}

long CVizExchange::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  client.bindRequired(this, CString(), CString(), nullptr, CString("interface-client"));
  isActive = true;
  // Without a client nothing is asked or registered; the reference logs that it is missing.
  if (CAudioInterfaceClient* found = client.get()) {
    found->vizProcessor = this;
    found->requestExportSlotNames();
  }
  return 0;
}

void CVizExchange::releaseListeners() {
  if (CAudioInterfaceClient* found = client.get()) {
    // Another exchange may have put itself in this place since, and its pointer must stay.
    if (found->vizProcessor == this)
      found->vizProcessor = nullptr;
    for (auto names = receivers.begin(); names != receivers.end(); ++names) {
      for (auto it = names.value().begin(); it != names.value().end(); ++it)
        found->unlistenViz(it.value().ListenId);
    }
  }
  CObject::releaseListeners();
}

void CVizExchange::removeChild(CObject* child) {
  // Forgetting the timer here keeps `attrFPS` from using a removed child; the next rate change
  // builds a new one.
  if (child == timer)
    timer = nullptr;
  CObject::removeChild(child);
}

// ---------------------------------------------------------------------------------------------
// Timer

long CVizExchange::attrFPS(CAttribute& value) {
  // The first call creates the timer and later calls only change its rate; the idle limit is
  // worked out anew each time.
  frameRate = value.getDouble(0.0);
  double timeout = getDoubleAttribute(CString("inactive-timeout"));
  // Written as a negation so that a timeout that is not a number also becomes 0.5.
  if (!(timeout >= 0.01))
    timeout = 0.5;
  // Decimal attributes are not exact in binary: a product within a billionth of a whole number
  // counts as that number, so that 0.6 s at 30 frames per second is 18 ticks.
  double const product = timeout * frameRate;
  // The margin grows with products above 1 and is fixed below that. Half a second at 25 frames per
  // second is 12.5 and rounds up to 13 ticks; a rate of 0 gives a limit of 0.
  double const limit = std::ceil(product - 1e-9 * (product > 1.0 ? product : 1.0));
  // A rate that is no finite number, or one so large that no count of ticks holds it, never
  // idles a receiver out.
  idleLimit = limit >= 0.0 && limit < 2147483647.0 ? int32_t(limit) : 2147483647;
  if (timer) {
    if (long err = timer->setAttribute(CString("fps"), frameRate, true))
      return QEL_PASS_ERROR(err, getFullName());
    return 0;
  }
  CAttributeMap initial;
  initial[CString("fps")] = frameRate;
  cptr<CObject*> made;
  long err = createChild<CObject>(made, getStringAttribute(CString("timer-tag")), kTimerName, true, &initial);
  // A failed build may still have left an object in `made`, which is released before the error is
  // passed on.
  if (err) {
    if (made.Ptr)
      made->release();
    return QEL_PASS_ERROR(err, getFullName());
  }
  timer = made.Ptr;
  listenObject(timer->getFullName(), CString("tick"), CString("on-timer"));
  return 0;
}

long CVizExchange::onTimer() {
  // An inactive exchange stops counting and clearing, yet data is requested below all the same.
  if (isActive) {
    // Calls are collected first, because `onClear` may change the maps that are being walked.
    CStructArray<CCall, 32> due;
    for (auto names = receivers.begin(); names != receivers.end(); ++names) {
      for (auto it = names.value().begin(); it != names.value().end(); ++it) {
        CListener& entry = it.value();
        // "At least the limit" rather than "equal to it": a lower frame rate lowers the limit
        // below the ticks a receiver may already have counted.
        if (entry.IdleTicks < uint32_t(idleLimit)) {
          // With a limit of 18, the first eighteen ticks without data raise the count to 18, and
          // the nineteenth finds it at the limit.
          ++entry.IdleTicks;
        } else if (!entry.IsCleared) {
          CCall& call = due.add();
          call.Name = names.key();
          call.Receiver = it.key();
          call.Serial = entry.Serial;
        }
      }
    }
    clearReceivers(due);
  }
  if (CAudioInterfaceClient* found = client.get())
    found->requestVizData(frameRate);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Receivers

CVizExchange::CListener* CVizExchange::findRegistration(CString const& name, CVizListener* receiver, uint32_t serial) {
  // A receiver that left and registered again has a new serial, so a call listed for its earlier
  // registration finds nothing and is skipped.
  auto* names = receivers.findNode(name);
  if (!names)
    return nullptr;
  auto* node = names->value.findNode(receiver);
  if (!node || node->value.Serial != serial)
    return nullptr;
  return &node->value;
}

void CVizExchange::clearReceivers(CStructArray<CCall, 32> const& calls) {
  for (int i = 0; i < calls.getCount(); ++i) {
    CCall const& call = calls[i];
    CListener* entry = findRegistration(call.Name, call.Receiver, call.Serial);
    if (!entry)
      continue;
    // Set before the call, since `onClear` may unregister the receiver and take the entry away.
    entry->IsCleared = true;
    call.Receiver->onClear();
  }
}

void CVizExchange::clearViz() {
  // Held records go first, so that none from before the clearing is delivered afterwards.
  held.clear();
  CStructArray<CCall, 32> all;
  for (auto names = receivers.begin(); names != receivers.end(); ++names) {
    for (auto it = names.value().begin(); it != names.value().end(); ++it) {
      CCall& call = all.add();
      call.Name = names.key();
      call.Receiver = it.key();
      call.Serial = it.value().Serial;
    }
  }
  clearReceivers(all);
}

void CVizExchange::registerVizListener(CVizListener* receiver, CString const& name, int exportSlot, int group, int channel) {
  // A repeated registration changes nothing, even with another slot, group or channel; the
  // receiver has to unregister first.
  if (isRegistered(receiver, name))
    return;
  CAudioInterfaceClient* found = client.get();
  CListener& entry = receivers[name][receiver];
  // -1 stands for a registration made while there was no client.
  entry.ListenId = found ? found->listenViz(exportSlot, name) : -1;
  entry.ExportSlot = exportSlot;
  entry.Group = group;
  entry.Channel = channel;
  entry.IdleTicks = 0;
  // A new receiver has shown nothing yet, so the timer does not clear it before its first data.
  entry.IsCleared = true;
  entry.Serial = ++nextSerial;
}

void CVizExchange::unregisterVizListener(CVizListener* receiver, CString const& name) {
  auto* names = receivers.findNode(name);
  if (!names)
    return;
  auto* node = names->value.findNode(receiver);
  if (!node)
    return;
  // Read before the erase, which destroys the entry.
  int const listenId = node->value.ListenId;
  names->value.erase(receiver);
  if (names->value.getCount() == 0)
    receivers.erase(name);
  if (CAudioInterfaceClient* found = client.get())
    found->unlistenViz(listenId);
}

bool CVizExchange::isRegistered(CVizListener* receiver, CString const& name) const {
  auto const* names = receivers.findNode(name);
  return names && names->value.findNode(receiver);
}

void CVizExchange::spreadVizData(CString const& name, CPtrKeeper<CAudioVizData*>& record) {
  auto* names = receivers.findNode(name);
  if (!names || !record.Ptr)
    return;
  CAudioVizData* data = record.Ptr;
  // The name may lose its last receiver during the calls: the copy keeps its own text.
  CString const key(name);
  CStructArray<CCall, 32> calls;
  for (auto it = names->value.begin(); it != names->value.end(); ++it) {
    CListener const& entry = it.value();
    // The slot must match exactly. The group counts only for negative slots, and -1 in the
    // receiver accepts every group. For channels -1 is a wildcard on both sides: a receiver of
    // channel 1 gets records of channels 1 and -1, but not 0.
    if (data->exportSlot != entry.ExportSlot)
      continue;
    if (entry.Group != -1 && entry.Group != data->group && data->exportSlot < 0)
      continue;
    if (entry.Channel != -1 && entry.Channel != data->channel && data->channel != -1)
      continue;
    CCall& call = calls.add();
    call.Receiver = it.key();
    call.Serial = entry.Serial;
  }
  for (int i = 0; i < calls.getCount(); ++i) {
    CListener* entry = findRegistration(key, calls[i].Receiver, calls[i].Serial);
    if (!entry)
      continue;
    entry->IdleTicks = 0;
    entry->IsCleared = false;
    calls[i].Receiver->onData(key, data);
  }
}

int CVizExchange::getHeldCount() const {
  int count = 0;
  for (auto it = held.begin(); it != held.end(); ++it)
    count += it.value().getCount();
  return count;
}

// ---------------------------------------------------------------------------------------------
// Replies

long CVizExchange::onVizData(CInputStream& stream) {
  // A reply is a time stamp followed by blocks of a count, a name and that many records; a count
  // of 0 ends it.
  double stamp = 0.0;
  if (long err = stream.readDouble(stamp))
    return QEL_PASS_ERROR(err, getFullName());
  // Every comparison with such a stamp is false, so no record would count as due.
  if (std::isnan(stamp))
    return QEL_ERROR(0, getFullName(), "@qelstr_CVizExchange_onVizData_BadStamp The time stamp of visualisation data is not a number.");
  for (;;) {
    // Relies on `held` being ordered by time: the first entry later than the stamp ends the
    // search.
    auto first = held.begin();
    if (first == held.end() || !(first.key() <= stamp))
      break;
    // The entry leaves the map before its records are handed out, so that a receiver's call
    // cannot reach it again.
    CHeldItems items;
    CHeldItems& due = first.value();
    for (int i = 0; i < due.getCount(); ++i) {
      CHoldDataItem& item = items.add();
      item.Name = due[i].Name;
      item.Record.Ptr = due[i].Record.Ptr;
      // The record now belongs to `items`; without this both lists would own it.
      due[i].Record.Ptr = nullptr;
    }
    held.erase(first.key());
    for (int i = 0; i < items.getCount(); ++i)
      spreadVizData(items[i].Name, items[i].Record);
  }
  CString name;
  for (;;) {
    int count = 0;
    if (long err = stream.readInt32(count))
      return QEL_PASS_ERROR(err, getFullName());
    if (count == 0)
      return 0;
    if (long err = stream.readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    for (int i = 0; i < count; ++i) {
      CPtrKeeper<CAudioVizData*> record;
      if (long err = CAudioVizData::createAndLoad(stream, record))
        return QEL_PASS_ERROR(err, getFullName());
      // A time that is not a number cannot serve as a key in an ordered map, so the record is
      // dropped.
      if (!record.Ptr || std::isnan(record->time))
        continue;
      // Equal times count as due: at stamp 2.0 a record for 2.0 goes out now, and one for 2.5
      // waits for a stamp of at least 2.5.
      if (stamp >= record->time) {
        spreadVizData(name, record);
        continue;
      }
      CHoldDataItem& item = held[record->time].add();
      item.Name = name;
      item.Record.Ptr = record.Ptr;
      record.Ptr = nullptr;
    }
  }
}

long CVizExchange::onExportSlotNames(CInputStream& stream) {
  // The old names go before anything is read, so a reply that breaks off leaves only the names
  // read so far and sends no event.
  slotNames.clear();
  int count = 0;
  if (long err = stream.readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < count; ++i) {
    int slot = 0;
    CString name;
    if (long err = stream.readInt32(slot))
      return QEL_PASS_ERROR(err, getFullName());
    if (long err = stream.readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    slotNames[slot] = name;
  }
  if (long err = sendEvent(CString("export-slot-names-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CString CVizExchange::getExportSlotName(int slot) const {
  auto const* node = slotNames.findNode(slot);
  // An unknown slot and a slot with an empty name look the same to the caller.
  return node ? node->value : CString();
}

} // namespace qel
