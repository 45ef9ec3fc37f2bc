/*
 * Keeps the client's copy of what the audio side reports and sends it the client's requests. init
 * sets defaults and asks for the real values; replies come back through the registered handlers,
 * which store counts and the sample rate and then send an event so that others can read the new
 * value. Visualisation messages are not stored but passed on to vizProcessor, if there is one.
 * Group names follow a parameter named by an attribute, whose info and values are kept up to date
 * by a listener and turned into text on demand.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioParamChangeData.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CConsole.h"
#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Group names listener

long CAudioInterfaceClient::CGroupNamesParamListener::onParamInfoChange(CInputStream& stream) {
  // A flag comes first: nonzero means the parameter's info follows in the stream, zero that there
  // is none.
  int hasInfo = 0;
  if (long err = stream.readInt32(hasInfo))
    return QEL_PASS_ERROR(err, Owner->getFullName());
  if (hasInfo) {
    if (long err = CAudioParamInfo::createAndLoad(Owner->groupNamesInfo, stream))
      return QEL_PASS_ERROR(err, Owner->getFullName());
    return 0;
  }
  // Info and values go together, as the values make sense only with their info. From here on
  // getGroupName falls back to plain numbers.
  Owner->groupNamesInfo.reset();
  Owner->groupNamesValues.clear();
  return 0;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamChange(CAudioParamChangeData const& change) {
  CAudioParamInfo const* info = Owner->groupNamesInfo.get();
  // A change is applied only if it refers to the info held now; one made for another info could
  // have a different layout.
  if (!info || change.Info != info->Info)
    return;
  (void)followChange(Owner->groupNamesValues, change, Owner->getFullName()); // told where refused
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CAudioInterfaceClient::CAudioInterfaceClient() : groupNamesListener(this) {}

CAudioInterfaceClient::~CAudioInterfaceClient() = default;

CObject* CAudioInterfaceClient::create() { return new CAudioInterfaceClient; }

void CAudioInterfaceClient::registerHandlers(CObjectHandlers& handlers) {
  // Builds directly on CObject's handlers, so the events handled by CParamInterfaceClient are
  // listed here as well.
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("update-undo-history"), &CParamInterfaceClient::_onUpdateUndoHistory);
  handlers.regEvent(CString("update-param-info"), &CParamInterfaceClient::_onUpdateParamInfo);
  handlers.regEvent(CString("update-param"), &CParamInterfaceClient::_onUpdateParam);
  handlers.regEvent(CString("update-registry"), &CParamInterfaceClient::_onUpdateRegistry);
  handlers.regEvent(CString("registry-data"), &CParamInterfaceClient::_onRegistryData);
  handlers.regEvent(CString("start-viz"), &_onStartViz);
  handlers.regEvent(CString("stop-viz"), &_onStopViz);
  handlers.regEvent(CString("clear-client"), &_onClearClient);
  handlers.regEvent(CString("update-internal-channel-count"), &_onUpdateInternalChannelCount);
  handlers.regEvent(CString("update-group-count"), &_onUpdateGroupCount);
  handlers.regEvent(CString("update-io-channel-counts"), &_onUpdateIOChannelCounts);
  handlers.regEvent(CString("update-sample-rate"), &_onUpdateSampleRate);
  handlers.regEvent(CString("viz-data"), &_onVizData);
  handlers.regEvent(CString("export-slot-names"), &_onExportSlotNames);
  // Differs from the replies above: its handler reads nothing and sends a command of the same name
  // to the audio side.
  handlers.regEvent(CString("import-channel-labels"), &_onImportChannelLabels);
}

long CAudioInterfaceClient::init() {
  if (long err = CParamInterfaceClient::init())
    return QEL_PASS_ERROR(err, getFullName());
  internalChannelCount = 2;
  groupCount = 2;
  inputChannelCount = 2;
  outputChannelCount = 2;
  sidechainChannelCount = 0;
  sampleRate = 44100.0;
  requestInternalChannelCount();
  requestGroupCount();
  requestIOChannelCounts();
  requestSampleRate();
  CString const& groupNamesParam = getStringAttribute(CString("group-names-param"));
  // The id is not kept: the listener goes with all others when the client is released.
  if (!groupNamesParam.isEmpty())
    listenParam(groupNamesParam, &groupNamesListener);
  return 0;
}

void CAudioInterfaceClient::releaseListeners() {
  // Only the audio side is told here; the records stay in the map, which keeps the iterator valid
  // during the loop.
  for (auto it = vizListeners.begin(); it != vizListeners.end(); ++it)
    unregisterVizListener(it.key());
  CParamInterfaceClient::releaseListeners();
}

// ---------------------------------------------------------------------------------------------
// Visualisation

int CAudioInterfaceClient::listenViz(int exportSlot, CString const& name) {
  // Past this many the ids would reach those of the next client, whose replies they would steal.
  if (vizListenerCounter >= kMaxVizListeners) {
    logDiagnostic(getFullName(), "Too many visualisation listeners; '%s' is not registered.",
                  name.convertToASCII().getDataASCII());
    return -1;
  }
  // The counter is not lowered by unlistenViz, so an id is not handed out twice and a late message
  // for a removed listener cannot hit a new one. The limit therefore counts registrations over the
  // client's life, not the listeners active at one time.
  int const id = makeId(++vizListenerCounter);
  CVizListener& record = vizListeners[id];
  record.ExportSlot = exportSlot;
  record.VizName = name;
  // The message is built from a copy, so it does not depend on the map's record staying in place
  // while sending.
  CVizListener const sent = record;
  registerVizListener(sent, id);
  return id;
}

void CAudioInterfaceClient::unlistenViz(int id) {
  // An unknown or already removed id ends here, without anything being sent.
  if (!vizListeners.findNode(id))
    return;
  unregisterVizListener(id);
  vizListeners.erase(id);
}

// Slot, name and id are written in exactly the order in which onListenViz reads them.
void CAudioInterfaceClient::registerVizListener(CVizListener const& record, int id) const {
  CParamInterfaceMessage message("listen-viz");
  message.writeInt32(record.ExportSlot);
  message.writeString(record.VizName);
  message.writeInt32(id);
  send(message);
}

void CAudioInterfaceClient::unregisterVizListener(int id) const {
  // Goes through the connector's direct call and not through an "unlisten-viz" message; without a
  // connector nothing is done.
  if (connector)
    connector->dropListenerAtBase(CParamInterfaceEnd::ListenerKind::Viz, id);
}

void CAudioInterfaceClient::requestVizData(double framesPerSecond) const {
  CParamInterfaceMessage message("request-viz-data");
  // The client id leads, so that the data comes back to this client alone; the frame rate is
  // handed on to the collector.
  message.writeInt32(clientId);
  message.writeDouble(framesPerSecond);
  send(message);
}

// The client id is the whole body, which is all that onRequest reads on the other side.
void CAudioInterfaceClient::sendRequest(char const* name) const {
  CParamInterfaceMessage message(name);
  message.writeInt32(clientId);
  send(message);
}

void CAudioInterfaceClient::requestExportSlotNames() const { sendRequest("request-export-slot-names"); }

void CAudioInterfaceClient::requestInternalChannelCount() const { sendRequest("request-internal-channel-count"); }

void CAudioInterfaceClient::requestGroupCount() const { sendRequest("request-group-count"); }

void CAudioInterfaceClient::requestIOChannelCounts() const { sendRequest("request-io-channel-counts"); }

void CAudioInterfaceClient::requestSampleRate() const { sendRequest("request-sample-rate"); }

// ---------------------------------------------------------------------------------------------
// Group names

CString CAudioInterfaceClient::getGroupName(int group) const {
  CAudioParamInfo const* info = groupNamesInfo.get();
  // Without info or a converter the name is the number counted from one: group 0 becomes "1".
  if (!info || info->Converters.isEmpty() || !info->Converters[0].Ptr)
    return CString::itos<int>(group + 1);
  // The parameter has one element per channel group, in its group 0.
  CAudioParamStorage const& values = groupNamesValues;
  // Values lie one element after another, ElementSize numbers each, and the first number of an
  // element is the one converted. With a size of 2, group 3 is read at index 6.
  int const size = values.getInfo().ElementSize;
  double value = 0.0;
  if (values.isDefined() && values.getGroupCount() > 0 && group >= 0 && group < values.getElementCount(0)) {
    value = values.getValues(0)[group * size];
  } else {
    // Without a stored value the group's own default is used if its whole element lies within the
    // defaults, otherwise the first default. With size 1 and 4 defaults, group 3 passes (4 <= 4)
    // and group 5 takes default 0. A negative group takes the first default too, and with no
    // defaults the value stays 0.0.
    int const defaults = values.getDefValueCount();
    if (group >= 0 && (long long)(group + 1) * size <= defaults)
      value = values.getDefValues()[group * size];
    else if (defaults > 0)
      value = values.getDefValues()[0];
  }
  return info->Converters[0].Ptr->convertRealToString(*info, 0, value, &values.getData(), 0);
}

// ---------------------------------------------------------------------------------------------
// Replies

long CAudioInterfaceClient::onStartViz() {
  // Without a processor the message is accepted and has no effect, so a client that shows no
  // visualisation needs no special case.
  if (vizProcessor)
    vizProcessor->startViz();
  return 0;
}

long CAudioInterfaceClient::onStopViz() {
  if (vizProcessor)
    vizProcessor->stopViz();
  return 0;
}

long CAudioInterfaceClient::onClearClient() {
  if (vizProcessor)
    vizProcessor->clearViz();
  return 0;
}

long CAudioInterfaceClient::updateCount(int32_t& value, char const* eventName) {
  // Read into a local first, so a failed read leaves the old count in place. The count is stored
  // before the event goes out, so whoever handles the event sees the new one. The event is sent
  // even when the number has not changed.
  int read = 0;
  if (long err = MessageReader.readInt32(read))
    return QEL_PASS_ERROR(err, getFullName());
  value = read;
  if (long err = sendEvent(CString(eventName), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioInterfaceClient::onUpdateInternalChannelCount() {
  return updateCount(internalChannelCount, "update-internal-channel-count");
}

long CAudioInterfaceClient::onUpdateGroupCount() { return updateCount(groupCount, "update-group-count"); }

long CAudioInterfaceClient::onUpdateIOChannelCounts() {
  int inputs = 0;
  int outputs = 0;
  int sidechain = 0;
  // All three are read before any is stored, so a message cut short cannot leave a mix of old and
  // new counts.
  long err = readArgs(MessageReader, inputs, outputs, sidechain);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  inputChannelCount = inputs;
  outputChannelCount = outputs;
  sidechainChannelCount = sidechain;
  if (long eventErr = sendEvent(CString("update-io-channel-counts"), false))
    return QEL_PASS_ERROR(eventErr, getFullName());
  return 0;
}

long CAudioInterfaceClient::onUpdateSampleRate() {
  int sequence = 0;
  double rate = 0.0;
  long err = MessageReader.readInt32(sequence);
  if (!err)
    err = MessageReader.readDouble(rate);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // A rate built before the last one accepted arrives late: it is out of date.
  if (sequence < lastSampleRateSeq)
    return 0;
  lastSampleRateSeq = sequence;
  sampleRate = rate;
  if (long eventErr = sendEvent(CString("update-sample-rate"), false))
    return QEL_PASS_ERROR(eventErr, getFullName());
  return 0;
}

long CAudioInterfaceClient::onVizData() {
  if (!vizProcessor)
    return 0;
  // The processor reads the rest of the message itself, so its reading has to match what the
  // collector wrote.
  if (long err = vizProcessor->onVizData(MessageReader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioInterfaceClient::onExportSlotNames() {
  if (!vizProcessor)
    return 0;
  if (long err = vizProcessor->onExportSlotNames(MessageReader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CAudioInterfaceClient::onImportChannelLabels() {
  CParamInterfaceMessage message("import-channel-labels");
  send(message);
  return 0;
}

} // namespace qel
