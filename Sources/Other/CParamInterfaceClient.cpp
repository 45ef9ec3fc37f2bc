/*
 * Turns user-interface calls into command messages and turns the replies into listener calls. A
 * command writes its fields into a message and passes it to send, which hands it to the connector
 * that init found. Replies can run on this object before send returns, so the maps and ids must be
 * ready before a command goes out. A reply handler for a listener reads the id from MessageReader,
 * finds the record in the map of its kind and decodes the rest before or while it calls the
 * listener.
 */
#include "Other/CParamInterfaceClient.h"

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioPreset.h"
#include "Core/CErrorCode.h"

namespace qel {

// ---------------------------------------------------------------------------------------------
// Listener defaults

void CParamInterfaceRegistryListener::onRegistryChange(bool, CString const&, CStructArray<CString, 32> const&, int) {}

// The 0 counts as success in onRegistryData, so a listener that has no use for presets need not
// override this.
long CParamInterfaceRegistryListener::onRegistryPresetData(int, CAudioPreset const&) { return 0; }

long CParamInterfaceRegistryListener::onRegistryBankData(int, CAudioPresetBank const&) { return 0; }

// ---------------------------------------------------------------------------------------------
// Life cycle

long CParamInterfaceClient::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CParamInterfaceClientConnector*> found;
  if (long err = findObjectByAttr(found, CString("client-connector"), true))
    return QEL_PASS_ERROR(err, getFullName());
  connector = found.Ptr;
  {
    // Attaching and reading the id happen under one lock. It is released before the history
    // request below, which needs both the connector and the client id and can run replies on this
    // object.
    CSyncKeeper keep(connector->ClientSync);
    connector->setClientObject(this);
    clientId = connector->getClientId();
  }
  requestUndoHistory();
  return 0;
}

// The loops call the unregister functions, which leave the maps alone, so the iterators stay
// valid; unlistenParam would erase the entry the loop stands on. The connector is detached after
// the loops because the drops go through it.
void CParamInterfaceClient::releaseListeners() {
  for (auto it = paramListeners.begin(); it != paramListeners.end(); ++it)
    unregisterParamListener(it.key());
  for (auto it = registryListeners.begin(); it != registryListeners.end(); ++it)
    unregisterRegistryListener(it.key());
  if (connector)
    connector->setClientObject(nullptr);
  CObject::releaseListeners();
}

bool CParamInterfaceClient::send(CParamInterfaceMessage& message) const {
  // A client whose init failed has nowhere to send to.
  if (!connector)
    return false;
  // The connector takes a buffer and not a message, so the content is moved over first. A message
  // is therefore built anew for each send.
  CParamInterfaceMessageBuffer buffer;
  message.moveTo(buffer);
  return connector->sendDataToBase(buffer);
}

// ---------------------------------------------------------------------------------------------
// Parameters

int CParamInterfaceClient::listenParam(CString const& fullName, CParamInterfaceParamListener* listener) {
  // The counter is raised first, so the first listener of client 3 gets 3 x 65536 + 1 = 196609.
  int const id = makeId(++paramListenerCounter);
  CParamListener& record = paramListeners[id];
  record.FullName = fullName;
  record.Listener = listener;
  // Copied: a listener called from the nested replies may change the map.
  CParamListener const sent = record;
  // The listener can be called in here, before the caller has received the id.
  registerParamListener(sent, id);
  return id;
}

void CParamInterfaceClient::unlistenParam(int id) {
  // An id that is unknown or already removed is ignored, so a second call does nothing.
  if (!paramListeners.findNode(id))
    return;
  // The audio side is told first. Once the record is erased, the reply handlers ignore this id.
  unregisterParamListener(id);
  paramListeners.erase(id);
}

void CParamInterfaceClient::registerParamListener(CParamListener const& record, int id) const {
  CParamInterfaceMessage message("listen-param");
  message.writeString(record.FullName);
  // Replies carry this id and not the name: onUpdateParamInfo and onUpdateParam read it first to
  // find the record.
  message.writeInt32(id);
  send(message);
}

void CParamInterfaceClient::unregisterParamListener(int id) const {
  // The kind is needed because the counters are independent: the first parameter listener and the
  // first registry listener of one client have the same number as id.
  if (connector)
    connector->dropListenerAtBase(CParamInterfaceEnd::ListenerKind::Param, id);
}

void CParamInterfaceClient::changeParam(int id, CAudioParamChangeData const& change, int undoId) const {
  CParamInterfaceMessage message("change-param");
  message.writeInt32(id);
  // Fields are told apart only by their order in the message. The undo id goes before the change
  // record, unlike in the parameter list.
  message.writeInt32(undoId);
  // The change writes itself into the message's stream. Its error goes to the message, since this
  // function returns nothing to the caller.
  message.check(change.store(message.stream()));
  send(message);
}

void CParamInterfaceClient::resetParam(int id, int group, int element, int undoId, bool firstDefault) const {
  CParamInterfaceMessage message("reset-param");
  message.writeInt32(id);
  message.writeInt32(group);
  message.writeInt32(element);
  message.writeInt32(undoId);
  message.writeBool(firstDefault);
  send(message);
}

// ---------------------------------------------------------------------------------------------
// Undo

int CParamInterfaceClient::createUndoData(CString const& name, bool combinable, int combineId) {
  // The id is made on this side, so no reply is needed: the caller can pass it at once to
  // changeParam or resetParam, and later to submitUndoData or removeUndoData. It is returned
  // whatever send answered.
  int const id = makeId(++undoCounter);
  CParamInterfaceMessage message("create-undo-data");
  message.writeInt32(id);
  message.writeString(name);
  message.writeBool(combinable);
  message.writeInt32(combineId);
  send(message);
  return id;
}

void CParamInterfaceClient::removeUndoData(int undoId) const {
  CParamInterfaceMessage message("remove-undo-data");
  message.writeInt32(undoId);
  send(message);
}

void CParamInterfaceClient::submitUndoData(int undoId, CString const& name) const {
  CParamInterfaceMessage message("submit-undo-data");
  message.writeInt32(undoId);
  message.writeString(name);
  send(message);
}

void CParamInterfaceClient::requestUndoHistory() const {
  CParamInterfaceMessage message("request-undo-history");
  message.writeInt32(clientId);
  send(message);
}

// Leaves undoHistoryPos as it is; the copy changes only when onUpdateUndoHistory reads a new
// position.
void CParamInterfaceClient::setUndoHistoryPos(int position) const {
  CParamInterfaceMessage message("set-undo-history-pos");
  message.writeInt32(position);
  send(message);
}

// ---------------------------------------------------------------------------------------------
// Registries, presets and banks

void CParamInterfaceClient::listenRegistry(CString const& registryName, CParamInterfaceRegistryListener* listener, int& idOut) {
  int const id = makeId(++registryListenerCounter);
  CRegistryListener& record = registryListeners[id];
  record.RegistryName = registryName;
  record.Listener = listener;
  // Written before the command goes out, so a listener called from the nested replies or from
  // onRegistryAttach can already use the id. This is why the id is an output argument and not a
  // return value.
  idOut = id;
  // Copied for the same reason as in listenParam; the attach call after the send also reads the
  // listener from this copy.
  CRegistryListener const sent = record;
  registerRegistryListener(sent, id);
}

void CParamInterfaceClient::unlistenRegistry(int id) {
  if (!registryListeners.findNode(id))
    return;
  unregisterRegistryListener(id);
  registryListeners.erase(id);
}

void CParamInterfaceClient::registerRegistryListener(CRegistryListener const& record, int id) const {
  CParamInterfaceMessage message("listen-registry");
  message.writeString(record.RegistryName);
  message.writeInt32(id);
  send(message);
  // Called after send whatever it answered, so attaching does not prove that the audio side knows
  // the listener.
  if (record.Listener)
    record.Listener->onRegistryAttach();
}

void CParamInterfaceClient::unregisterRegistryListener(int id) const {
  if (connector)
    connector->dropListenerAtBase(CParamInterfaceEnd::ListenerKind::Registry, id);
}

void CParamInterfaceClient::setCurrentProgram(int id, int program) const {
  CParamInterfaceMessage message("set-current-program");
  message.writeInt32(id);
  message.writeInt32(program);
  send(message);
}

void CParamInterfaceClient::renamePreset(int id, int program, CString const& name) const {
  CParamInterfaceMessage message("rename-preset");
  message.writeInt32(id);
  message.writeInt32(program);
  message.writeString(name);
  send(message);
}

void CParamInterfaceClient::activateFactoryPreset(int id, int index) const {
  CParamInterfaceMessage message("activate-factory-preset");
  message.writeInt32(id);
  message.writeInt32(index);
  send(message);
}

bool CParamInterfaceClient::activatePreset(int id, CAudioPreset const& preset, int group) const {
  CParamInterfaceMessage message("activate-preset");
  message.writeInt32(id);
  message.writeInt32(group);
  message.check(preset.exportData(message.stream()));
  return send(message);
}

// The preset is not returned here. It arrives as a reply in onRegistryData, which passes the
// request id it reads there on to the listener, so that answers can be matched to requests.
void CParamInterfaceClient::requestPreset(int id, int requestId, bool factory, int index, int group) const {
  CParamInterfaceMessage message("request-preset");
  message.writeInt32(id);
  message.writeInt32(requestId);
  message.writeBool(factory);
  message.writeInt32(index);
  message.writeInt32(group);
  send(message);
}

// Answered through onRegistryData like requestPreset, but with kind 0, which selects the bank
// branch.
void CParamInterfaceClient::requestBank(int id, int requestId, bool factory) const {
  CParamInterfaceMessage message("request-bank");
  message.writeInt32(id);
  message.writeInt32(requestId);
  message.writeBool(factory);
  send(message);
}

void CParamInterfaceClient::setDefaultPreset(int id, CAudioPreset const& preset) const {
  CParamInterfaceMessage message("set-default-preset");
  message.writeInt32(id);
  message.check(preset.exportData(message.stream()));
  send(message);
}

void CParamInterfaceClient::activateDefaultPreset(int id) const {
  CParamInterfaceMessage message("activate-default-preset");
  message.writeInt32(id);
  send(message);
}

void CParamInterfaceClient::exchangeShadowPreset(int id) const {
  CParamInterfaceMessage message("exchange-shadow-preset");
  message.writeInt32(id);
  send(message);
}

void CParamInterfaceClient::updateShadowPreset(int id) const {
  CParamInterfaceMessage message("update-shadow-preset");
  message.writeInt32(id);
  send(message);
}

// ---------------------------------------------------------------------------------------------
// Replies

long CParamInterfaceClient::onUpdateUndoHistory() {
  // Emptied before anything is read, so the old names are gone even if the read fails; names read
  // before a failure stay. A count of 0 or less leaves the list empty and still raises the event.
  undoHistory.clear();
  int position = 0;
  int count = 0;
  if (long err = MessageReader.readInt32(position))
    return QEL_PASS_ERROR(err, getFullName());
  undoHistoryPos = position;
  if (long err = MessageReader.readInt32(count))
    return QEL_PASS_ERROR(err, getFullName());
  for (int i = 0; i < count; ++i) {
    // A count past the bytes left ends at the first string that is not there.
    CString name;
    if (long err = MessageReader.readString(name))
      return QEL_PASS_ERROR(err, getFullName());
    undoHistory.add(name);
  }
  // Raised last, so whoever handles the event finds the complete list and the new position. A
  // failed read returns earlier and raises nothing.
  if (long err = sendEvent(CString("undo-history-changed"), false))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamInterfaceClient::onUpdateParamInfo() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  auto* node = paramListeners.findNode(id);
  // An unknown id can belong to a listener that was just removed. It returns 0 because an error
  // would stop the connector's batch.
  if (!node)
    return 0;
  if (!node->value.Listener)
    return 0;
  // The listener reads its part from the same stream, and the has-change flag is read directly
  // behind it. If it consumed too much or too little, the flag and the change would be taken from
  // the wrong bytes.
  if (long err = node->value.Listener->onParamInfoChange(MessageReader))
    return QEL_PASS_ERROR(err, getFullName());
  int hasChange = 0;
  if (long err = MessageReader.readInt32(hasChange))
    return QEL_PASS_ERROR(err, getFullName());
  // Zero means that the reply carries a description only, with no change record behind it.
  if (!hasChange)
    return 0;
  CAudioParamChangeData change;
  CAudioParamChangeData::CLoader loader;
  if (long err = loader.load(MessageReader, change, this))
    return QEL_PASS_ERROR(err, getFullName());
  // Looked up again: the listener may have been unregistered by what it did with the description.
  node = paramListeners.findNode(id);
  if (node && node->value.Listener)
    node->value.Listener->onParamChange(change);
  return 0;
}

long CParamInterfaceClient::onUpdateParam() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  auto* node = paramListeners.findNode(id);
  if (!node || !node->value.Listener)
    return 0;
  // The pointer can be kept across the load because the listener is not called in between, unlike
  // in onUpdateParamInfo, where the record has to be looked up twice.
  CParamInterfaceParamListener* listener = node->value.Listener;
  CAudioParamChangeData change;
  CAudioParamChangeData::CLoader loader;
  if (long err = loader.load(MessageReader, change, this))
    return QEL_PASS_ERROR(err, getFullName());
  listener->onParamChange(change);
  return 0;
}

long CParamInterfaceClient::onUpdateRegistry() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  auto* node = registryListeners.findNode(id);
  if (!node || !node->value.Listener)
    return 0;
  CParamInterfaceRegistryListener* listener = node->value.Listener;
  int factory = 0;
  CString registryId;
  int current = 0;
  int count = 0;
  long err = MessageReader.readInt32(factory);
  if (!err)
    err = MessageReader.readString(registryId);
  if (!err)
    err = MessageReader.readInt32(current);
  if (!err)
    err = MessageReader.readInt32(count);
  CStructArray<CString, 32> names;
  // Collects the names first and calls the listener only after the error check, so a reply that
  // ends early never delivers part of a list. A count of 0 or less gives an empty list.
  for (int i = 0; !err && i < count; ++i) {
    CString name;
    err = MessageReader.readString(name);
    if (!err)
      names.add(name);
  }
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  listener->onRegistryChange(factory != 0, registryId, names, current);
  return 0;
}

long CParamInterfaceClient::onRegistryData() {
  int id = 0;
  int requestId = 0;
  int kind = 0;
  // The three numbers are read in the order listener id, request id, kind; the preset or bank data
  // follows directly.
  long err = readArgs(MessageReader, id, requestId, kind);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  auto* node = registryListeners.findNode(id);
  if (!node || !node->value.Listener)
    return 0;
  CParamInterfaceRegistryListener* listener = node->value.Listener;
  // Any kind other than 0 means a single preset, 0 a whole bank. The kind must be known first,
  // because it decides which type decodes the remaining bytes.
  if (kind) {
    CAudioPreset preset;
    if (long readErr = preset.importData(MessageReader))
      return QEL_PASS_ERROR(readErr, getFullName());
    // The listener's own error becomes the error of this handler, whereas onRegistryChange has no
    // result and cannot fail the reply.
    if (long listenerErr = listener->onRegistryPresetData(requestId, preset))
      return QEL_PASS_ERROR(listenerErr, getFullName());
    return 0;
  }
  CAudioPresetBank bank;
  if (long readErr = bank.importData(MessageReader))
    return QEL_PASS_ERROR(readErr, getFullName());
  if (long listenerErr = listener->onRegistryBankData(requestId, bank))
    return QEL_PASS_ERROR(listenerErr, getFullName());
  return 0;
}

} // namespace qel
