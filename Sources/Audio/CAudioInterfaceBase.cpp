/*
 * Answers client commands on the audio side: a command found in the table reads its arguments from
 * MessageReader and, where a reply is due, sends a message to one client or, with id -1, to all.
 * Counts and the sample rate come from DataProvider, visualisation data and export slot names from
 * the VizCollector that init looks up. A client's query and a change announced by the core go
 * through the same update method, so both yield the same message. VizListeners remembers what was
 * attached to the collector so that it can be detached again, and HistorySync is held wherever the
 * map is used.
 */
#include "Audio/CAudioInterfaceBase.h"

#include "Audio/CAudioVizCollector.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

// Each name must match, letter for letter, the message name the client sends; the handler then
// reads the arguments in the order the client wrote them.
CParamInterfaceBase::CCommand const Commands[] = {
    {"listen-viz", handlerEntry<&CAudioInterfaceBase::onListenViz>},
    {"unlisten-viz", handlerEntry<&CAudioInterfaceBase::onUnlistenViz>},
    {"request-viz-data", handlerEntry<&CAudioInterfaceBase::onRequestVizData>},
    {"request-export-slot-names", handlerEntry<&CAudioInterfaceBase::onRequestExportSlotNames>},
    {"request-internal-channel-count", handlerEntry<&CAudioInterfaceBase::onRequestInternalChannelCount>},
    {"request-group-count", handlerEntry<&CAudioInterfaceBase::onRequestGroupCount>},
    {"request-io-channel-counts", handlerEntry<&CAudioInterfaceBase::onRequestIOChannelCounts>},
    {"request-sample-rate", handlerEntry<&CAudioInterfaceBase::onRequestSampleRate>},
    {"import-channel-labels", handlerEntry<&CAudioInterfaceBase::onImportChannelLabels>},
};

// Starting and stopping set one thing: whether visualisation runs.
CString const kVizActive("viz-active");

} // namespace

CObject* CAudioInterfaceBase::create() { return new CAudioInterfaceBase(); }

// The edits end here and not in the parent's destructor, because by then virtual calls no longer
// reach this class's endParamEdit, and so not the provider either.
CAudioInterfaceBase::~CAudioInterfaceBase() { finishAllParamEdits(); }

void CAudioInterfaceBase::registerHandlers(CObjectHandlers& handlers) {
  CParamInterfaceBase::registerHandlers(handlers);
  registerCommands(handlers, Commands);
}

long CAudioInterfaceBase::init() {
  if (long err = CParamInterfaceBase::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CAudioVizCollector*> collector;
  long err = findObjectByAttr(collector, CString("viz-collector"), true);
  VizCollector = collector.Ptr;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // Created only once the collector is known, since the collector is the notifier whose updates
  // lead to onUpdate.
  ExportSlotNameListener = new CExportSlotNameListener(this);
  ExportSlotNameListener->setUpdateNotifier(VizCollector, nullptr);
  return 0;
}

void CAudioInterfaceBase::releaseListeners() {
  // The notifier is cut first, so that no further collector update starts a broadcast while the
  // rest is being taken down.
  if (ExportSlotNameListener)
    ExportSlotNameListener->setUpdateNotifier(nullptr, nullptr);
  {
    // The inner block gives the lock back before the parent releases its own listeners.
    CSyncKeeper keep(HistorySync);
    for (auto it = VizListeners.begin(); it != VizListeners.end(); ++it)
      detachViz(it.value());
  }
  CParamInterfaceBase::releaseListeners();
}

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, int group, int element) {
  if (DataProvider)
    DataProvider->beginParamEdit(param, group, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, int group, int element) {
  if (DataProvider)
    DataProvider->endParamEdit(param, group, element);
}

void CAudioInterfaceBase::CExportSlotNameListener::onUpdate(CUpdateData const* data) {
  (void)data;
  // The update's data is not used: the names are fetched afresh from the collector and go to every
  // client.
  Owner->updateExportSlotNames(-1);
}

// ---------------------------------------------------------------------------------------------
// The core's table

void CAudioInterfaceBase::beforeCommand() { handleAudioNotices(); }

void CAudioInterfaceBase::handleAudioNotices() {
  if (DataProvider != nullptr)
    DataProvider->handleAudioNotices();
}

void CAudioInterfaceBase::setDataProvider(CAudioInterfaceDataProvider* provider) {
  // Stored before the connector learns of this object, so that the first command to arrive already
  // finds the provider.
  DataProvider = provider;
  if (Connector)
    Connector->setBaseObject(this);
}

void CAudioInterfaceBase::startViz(int clientId) {
  CParamInterfaceMessage message("start-viz");
  message.updatesAs(kVizActive);
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::stopViz(int clientId) {
  CParamInterfaceMessage message("stop-viz");
  // The same key as in startViz, so a stop and a start count as updates of one state and not of
  // two separate ones.
  message.updatesAs(kVizActive);
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::clearClient() {
  CParamInterfaceMessage message("clear-client");
  message.updates();
  sendToClient(-1, message);
}

void CAudioInterfaceBase::updateIOChannelCounts(int clientId) {
  if (DataProvider == nullptr)
    return;
  CParamInterfaceMessage message("update-io-channel-counts");
  message.updates();
  // The client reads these by position: inputs, outputs, side-chain. A stereo effect with a mono
  // side-chain sends 2, 2, 1.
  message.writeInt32(DataProvider->getInputChannelCount())
      .writeInt32(DataProvider->getOutputChannelCount())
      .writeInt32(DataProvider->getSidechainChannelCount());
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::updateSampleRate(int clientId) {
  if (DataProvider == nullptr)
    return;
  // Numbered, written and sent under one lock: replies leave in the order of their numbers.
  CSyncKeeper keep(EndSync);
  // One counter serves all clients, so a single client may see gaps, for example 4 and then 7. The
  // rate is read under the same lock; read outside it, an older rate could travel under a newer
  // number.
  ++SampleRateCount;
  CParamInterfaceMessage message("update-sample-rate");
  message.updates();
  message.writeInt32(SampleRateCount).writeDouble(DataProvider->getSampleRate());
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::updateInternalChannelCount(int clientId) {
  if (DataProvider == nullptr)
    return;
  CParamInterfaceMessage message("update-internal-channel-count");
  message.updates();
  message.writeInt32(DataProvider->getInternalChannelCount());
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::updateGroupCount(int clientId) {
  if (DataProvider == nullptr)
    return;
  CParamInterfaceMessage message("update-group-count");
  message.updates();
  message.writeInt32(DataProvider->getGroupCount());
  sendToClient(clientId, message);
}

void CAudioInterfaceBase::updateExportSlotNames(int clientId) {
  CParamInterfaceMessage message("export-slot-names");
  message.updates();
  // The collector writes the names straight into the message, and its result is handed to the
  // message's check.
  if (VizCollector)
    message.check(VizCollector->requestExportSlotNames(message.stream()));
  sendToClient(clientId, message);
}

// ---------------------------------------------------------------------------------------------
// Commands

void CAudioInterfaceBase::detachViz(CVizListener const& listener) {
  if (VizCollector == nullptr)
    return;
  // Has to mirror onListenViz: a visualisation of this instance was attached by pointer, an export
  // slot's by slot and name.
  if (listener.ExportSlot == -1)
    VizCollector->detachViz(listener.Viz);
  else
    VizCollector->detachExportViz(listener.ExportSlot, listener.VizName);
}

long CAudioInterfaceBase::onListenViz() {
  int slot = -1, id = 0;
  CString name;
  long err = MessageReader.readInt32(slot);
  if (!err)
    err = MessageReader.readString(name);
  if (!err)
    err = MessageReader.readInt32(id);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  CSyncKeeper keep(HistorySync);
  // An id already present is left as it is: attaching again would add a second attachment, while
  // dropListener detaches just once per record. Without a collector no record is made, and the
  // command still succeeds.
  if (VizListeners.findNode(id) || VizCollector == nullptr)
    return 0;
  CVizListener& listener = VizListeners[id];
  listener.Owner = this;
  listener.ExportSlot = slot;
  listener.Id = id;
  if (slot != -1) {
    listener.VizName = name;
    VizCollector->attachExportViz(slot, name);
  } else {
    // The pointer is kept in the record because detachViz needs it later; VizName stays empty in
    // this case.
    listener.Viz = VizCollector->getViz(name);
    VizCollector->attachViz(listener.Viz);
  }
  return 0;
}

long CAudioInterfaceBase::onUnlistenViz() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  dropListener(ListenerKind::Viz, id);
  return 0;
}

// Shared by the "unlisten-viz" command and callers that drop a listener directly. Kinds other than
// Viz belong to the parent, and an unknown id is ignored, so dropping the same one twice does no
// harm.
void CAudioInterfaceBase::dropListener(ListenerKind kind, int id) noexcept {
  if (kind != ListenerKind::Viz) {
    CParamInterfaceBase::dropListener(kind, id);
    return;
  }
  CSyncKeeper keep(HistorySync);
  auto* node = VizListeners.findNode(id);
  if (node == nullptr)
    return;
  // Detached before the erase, because detachViz reads slot, name and pointer from the record that
  // the erase destroys.
  detachViz(node->value);
  VizListeners.erase(id);
}

long CAudioInterfaceBase::onRequestVizData() {
  int clientId = 0;
  double frameRate = 0.0;
  long err = MessageReader.readInt32(clientId);
  if (!err)
    err = MessageReader.readDouble(frameRate);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // Not marked with updates(), unlike the count messages: each block of data answers one request
  // and does not replace an earlier one.
  CParamInterfaceMessage message("viz-data");
  // The collector may broadcast "export-slot-names" while it writes; that goes out first.
  if (VizCollector)
    message.check(VizCollector->requestVizData(message.stream(), frameRate));
  sendToClient(clientId, message);
  return 0;
}

// Common path of the plain queries. "request-group-count" with client id 3 reads the 3 and calls
// updateGroupCount(3), so only that client gets the reply. Without a provider the count and rate
// updates send nothing, and the command still returns 0.
long CAudioInterfaceBase::onRequest(void (CAudioInterfaceBase::*update)(int)) {
  int clientId = 0;
  if (long err = MessageReader.readInt32(clientId))
    return QEL_PASS_ERROR(err, getFullName());
  (this->*update)(clientId);
  return 0;
}

long CAudioInterfaceBase::onRequestExportSlotNames() { return onRequest(&CAudioInterfaceBase::updateExportSlotNames); }

long CAudioInterfaceBase::onRequestInternalChannelCount() { return onRequest(&CAudioInterfaceBase::updateInternalChannelCount); }

long CAudioInterfaceBase::onRequestGroupCount() { return onRequest(&CAudioInterfaceBase::updateGroupCount); }

long CAudioInterfaceBase::onRequestIOChannelCounts() { return onRequest(&CAudioInterfaceBase::updateIOChannelCounts); }

long CAudioInterfaceBase::onRequestSampleRate() { return onRequest(&CAudioInterfaceBase::updateSampleRate); }

// Takes no arguments, not even a client id, and sends no reply of its own.
long CAudioInterfaceBase::onImportChannelLabels() {
  if (DataProvider)
    DataProvider->importChannelLabels();
  return 0;
}

} // namespace qel
