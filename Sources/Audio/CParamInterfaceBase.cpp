/*
 * Runs the parameter, undo and preset commands of interface clients against audio parameters and
 * registries, and sends replies that keep the clients' copies current. Handlers take their
 * arguments from MessageReader; commands on a parameter, a registry or an undo record name it by
 * an id that an earlier listen or create command put into ParamListeners, RegistryListeners or
 * OpenUndoData. Changes travel the other way through the listeners, whose onUpdate calls a send
 * method of the owner, and replies leave through sendToClient. HistorySync guards the three maps.
 * init has to find the collector before a listener can be attached, and releaseListeners detaches
 * them all again.
 */
#include "Audio/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

// Pairs each command name with the method that runs it. registerHandlers registers exactly these
// rows, so a new command needs a row here as well as its method.
CParamInterfaceBase::CCommand const Commands[] = {
    {"create-undo-data", handlerEntry<&CParamInterfaceBase::onCreateUndoData>},
    {"remove-undo-data", handlerEntry<&CParamInterfaceBase::onRemoveUndoData>},
    {"submit-undo-data", handlerEntry<&CParamInterfaceBase::onSubmitUndoData>},
    {"request-undo-history", handlerEntry<&CParamInterfaceBase::onRequestUndoHistory>},
    {"set-undo-history-pos", handlerEntry<&CParamInterfaceBase::onSetUndoHistoryPos>},
    {"listen-param", handlerEntry<&CParamInterfaceBase::onListenParam>},
    {"unlisten-param", handlerEntry<&CParamInterfaceBase::onUnlistenParam>},
    {"change-param", handlerEntry<&CParamInterfaceBase::onChangeParam>},
    {"reset-param", handlerEntry<&CParamInterfaceBase::onResetParam>},
    {"listen-registry", handlerEntry<&CParamInterfaceBase::onListenRegistry>},
    {"unlisten-registry", handlerEntry<&CParamInterfaceBase::onUnlistenRegistry>},
    {"set-current-program", handlerEntry<&CParamInterfaceBase::onSetCurrentProgram>},
    {"rename-preset", handlerEntry<&CParamInterfaceBase::onRenamePreset>},
    {"activate-factory-preset", handlerEntry<&CParamInterfaceBase::onActivateFactoryPreset>},
    {"activate-preset", handlerEntry<&CParamInterfaceBase::onActivatePreset>},
    {"request-preset", handlerEntry<&CParamInterfaceBase::onRequestPreset>},
    {"request-bank", handlerEntry<&CParamInterfaceBase::onRequestBank>},
    {"set-default-preset", handlerEntry<&CParamInterfaceBase::onSetDefaultPreset>},
    {"activate-default-preset", handlerEntry<&CParamInterfaceBase::onActivateDefaultPreset>},
    {"exchange-shadow-preset", handlerEntry<&CParamInterfaceBase::onExchangeShadowPreset>},
    {"update-shadow-preset", handlerEntry<&CParamInterfaceBase::onUpdateShadowPreset>},
};

// A record of one group of the values store, or of its defaults (the layout record).
CAudioParamChangeData groupRecord(CAudioParamStorage const& values, int group, void const* originator) {
  // FirstElement 0 together with EndOfGroup makes the record stand for the whole group, so whoever
  // applies it also drops elements beyond its count. Data is the address of the store's own data,
  // so the record is to be used while the parameter is still locked, as onListenParam does.
  CAudioParamChangeData record;
  record.Group = group;
  record.FirstElement = 0;
  record.EndOfGroup = true;
  record.Originator = originator;
  record.Info = values.getInfo();
  record.Data = &values.getData();
  if (group == CAudioParamStorage::kLayoutGroup) {
    // An element size of zero or less counts as 1, which keeps the division below defined. With an
    // element size of 2, six default values make three elements.
    int const size = values.getInfo().ElementSize > 0 ? values.getInfo().ElementSize : 1;
    record.ElementCount = values.getDefValueCount() / size;
    record.Values = record.ElementCount > 0 ? values.getDefValues().data() : nullptr;
  } else if (values.isDefined() && group < values.getGroupCount() && values.getElementCount(group) > 0) {
    // Reached only for a defined store, a group it has and at least one element; otherwise the
    // count and the values keep the defaults of a new record.
    record.ElementCount = values.getElementCount(group);
    record.Values = values.getValues(group);
  }
  return record;
}

// The new listener of this id, heard as the owner's; null when the id has one already.
template <class Listeners>
auto addListener(Listeners& listeners, int id, CParamInterfaceBase* owner) -> decltype(&listeners[id]) {
  // Tested before the subscript below, which would create a missing entry but hand back an
  // existing one, and so let a second listen command take over a listener that is already
  // attached.
  if (listeners.findNode(id))
    return nullptr;
  auto& listener = listeners[id];
  listener.Owner = owner;
  listener.Id = id;
  return &listener;
}

// The parameter that the listener of this id hears; null when there is no such listener.
template <class Listeners>
CAudioParam* listenedParam(Listeners& listeners, int id) {
  auto* node = listeners.findNode(id);
  return node ? node->value.Param : nullptr;
}

// Detaches the listener of this id from what it hears and forgets it; nothing when there is none.
template <class Listeners>
void forgetListener(Listeners& listeners, int id) noexcept {
  if (auto* node = listeners.findNode(id)) {
    // Detached before it is erased, because erasing destroys the listener and its notifier must
    // not be left with a pointer to it.
    node->value.setUpdateNotifier(nullptr, nullptr);
    listeners.erase(id);
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Building, releasing

CParamInterfaceBase::~CParamInterfaceBase() {
  // The listeners go first, while the members that their Owner pointer leads to still exist. The
  // host edit hooks are not called here: in this destructor a virtual call would reach only the
  // empty versions of this class, so an overriding class calls finishAllParamEdits from its own
  // destructor.
  RegistryListeners.clear();
  ParamListeners.clear();
  OpenUndoData.clear();
}

void CParamInterfaceBase::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  registerCommands(handlers, Commands);
}

// Prepares the undo base class, then looks up the connector and the collector by attribute; the
// first failure ends the initialisation and is passed on with this object's name.
long CParamInterfaceBase::init() {
  if (long err = CAudioParamUndo::init())
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CParamInterfaceBaseConnector*> connector;
  long err = findObjectByAttr(connector, CString("base-connector"), true);
  // Stored before the error is tested, as is the collector below. Both may therefore be null after
  // a failed start, which is why their users test them first.
  Connector = connector.Ptr;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  cptr<CAudioParamCollector*> collector;
  err = findObjectByAttr(collector, CString("param-collector"), true);
  Collector = collector.Ptr;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CParamInterfaceBase::releaseListeners() {
  {
    // One hold covers ending the edits and detaching the listeners, so no command can open an edit
    // or add a listener between the two. It ends before the connector and the base class are
    // called. The map entries themselves stay until the destructor clears them.
    CSyncKeeper keep(HistorySync);
    finishAllParamEdits();
    for (auto it = ParamListeners.begin(); it != ParamListeners.end(); ++it)
      it.value().setUpdateNotifier(nullptr, nullptr);
    for (auto it = RegistryListeners.begin(); it != RegistryListeners.end(); ++it)
      it.value().setUpdateNotifier(nullptr, nullptr);
  }
  if (Connector)
    Connector->setBaseObject(nullptr);
  CAudioParamUndo::releaseListeners();
}

void CParamInterfaceBase::finishAllParamEdits() {
  // releaseListeners already holds this mutex when it calls here, so the same thread takes it
  // twice and the mutex has to be re-entrant.
  CSyncKeeper keep(HistorySync);
  for (auto it = OpenUndoData.begin(); it != OpenUndoData.end(); ++it) {
    CAudioParamUndoData* record = it.value().Ptr;
    if (record == nullptr)
      continue;
    // The edits are ended first and cleared afterwards, since finishParamEdits walks the very maps
    // that the loop below empties. Without the clearing, a later submit or removal of the record
    // would end the same edits again. The captured parameters in Params stay.
    finishParamEdits(record);
    for (auto param = record->Params.begin(); param != record->Params.end(); ++param)
      param.value().Edits.clear();
  }
}

// onChangeParam calls this with the history mutex and the parameter's lock held, so an override
// runs under both. endParamEdit is called under the history mutex, without a parameter lock being
// taken for it.
void CParamInterfaceBase::beginParamEdit(CAudioParam* param, int group, int element) { (void)param, (void)group, (void)element; }

void CParamInterfaceBase::endParamEdit(CAudioParam* param, int group, int element) { (void)param, (void)group, (void)element; }

// ---------------------------------------------------------------------------------------------
// Replies

void CParamInterfaceBase::sendToClient(int clientId, CParamInterfaceMessage& message) {
  CParamInterfaceMessageBuffer bytes;
  // The update key is not part of these bytes for the connector's purposes: it is passed beside
  // them, read from the message after the move.
  message.moveTo(bytes);
  if (Connector)
    Connector->sendDataToClient(clientId, bytes, message.Key);
}

void CParamInterfaceBase::reportUndoChange() { updateUndoHistory(-1); }

void CParamInterfaceBase::updateUndoHistory(int clientId) {
  CStructArray<CString, 32> names;
  int position = 0;
  getUndoHistory(names, position);
  CParamInterfaceMessage message("update-undo-history");
  message.updates();
  // The count goes ahead of the names so that the reader knows how many strings follow. Two steps
  // at position 1 are written as 1, 2 and then the two names.
  message.writeInt32(position).writeInt32(names.getCount());
  for (int i = 0; i < names.getCount(); ++i)
    message.writeString(names[i]);
  sendToClient(clientId, message);
}

// Sends one run of elements to the client that owns the listener id. For listener 7, elements 4
// and 5 of group 2 without the end of the group give the key 7, 2, 4, 2, 0; a change of element 5
// alone gives 7, 2, 5, 1, 0, so neither replaces the other.
void CParamInterfaceBase::sendParamChange(int listener, CAudioParamChangeData const& change) {
  CParamInterfaceMessage message("update-param");
  // A later record of the same run of elements sets everything this one sets (a record that
  // ends its group is another key: it also removes the elements after it).
  message.updates(listener, change.Group, change.FirstElement, change.ElementCount, change.EndOfGroup ? 1 : 0);
  message.writeInt32(listener);
  message.check(change.store(message.stream()));
  sendToClient(CParamInterfaceMessage::clientOfId(listener), message);
}

void CParamInterfaceBase::sendParamInfoChange(int listener, CAudioParamInfo const* info, CAudioParamChangeData const* change) {
  CParamInterfaceMessage message("update-param-info");
  // A description starts the client's copy of the parameter afresh.
  message.updates(listener);
  message.writeInt32(listener);
  // Each optional part follows a flag that says whether it is there. With neither a description
  // nor a change, the message is the listener id and two false flags, which is how onListenParam
  // reports a parameter that has no description.
  message.writeBool(info != nullptr);
  if (info)
    message.check(info->store(message.stream()));
  message.writeBool(change != nullptr);
  if (change)
    message.check(change->store(message.stream()));
  sendToClient(CParamInterfaceMessage::clientOfId(listener), message);
}

void CParamInterfaceBase::sendRegistryChange(int listener, bool factory) {
  CAudioParamRegistry* registry = nullptr;
  {
    // The names are read after the history mutex is let go: the registry's mutex comes first.
    CSyncKeeper keep(HistorySync);
    auto* node = RegistryListeners.findNode(listener);
    if (node == nullptr)
      return;
    registry = node->value.Registry;
  }
  sendRegistryChange(listener, registry, factory);
}

void CParamInterfaceBase::sendRegistryChange(int listener, CAudioParamRegistry* registry, bool factory) {
  if (registry == nullptr)
    return;
  // Only a registry marked as master lists factory presets. Callers may therefore ask for both
  // lists without testing this themselves.
  if (factory && !registry->getBoolAttribute(CString("is-master")))
    return;
  CStructArray<CString, 32> names;
  int current = -1;
  registry->getPresetNames(factory, names, current);
  CParamInterfaceMessage message("update-registry");
  // The bank flag is part of the key, so a newer list of session names does not replace a waiting
  // list of factory names for the same listener.
  message.updates(listener, factory ? 1 : 0);
  message.writeInt32(listener).writeBool(factory).writeString(registry->getStringAttribute(CString("id")));
  message.writeInt32(current).writeInt32(names.getCount());
  for (int i = 0; i < names.getCount(); ++i)
    message.writeString(names[i]);
  sendToClient(CParamInterfaceMessage::clientOfId(listener), message);
}

void CParamInterfaceBase::CParamListener::onUpdate(CUpdateData const* data) {
  auto const* update = static_cast<CAudioParamUpdateData const*>(data);
  if (update == nullptr || update->Change == nullptr)
    return;
  // A change of the layout group concerns the defaults, so the description is sent again along
  // with it; a change of any other group needs only its values. Updates that carry no change were
  // dropped above.
  if (update->Change->Group == CAudioParamStorage::kLayoutGroup)
    Owner->sendParamInfoChange(Id, Param->getInfo(), update->Change);
  else
    Owner->sendParamChange(Id, *update->Change);
}

// Answers a registry change with the session names and the current program. The factory names are
// not repeated here; onListenRegistry sends them when the listener is attached.
void CParamInterfaceBase::CRegistryListener::onUpdate(CUpdateData const* data) {
  (void)data;
  // Runs on the thread that changed the registry: only this listener's own fields are read, and
  // the notifier keeps the listener alive while it calls it.
  Owner->sendRegistryChange(Id, Registry, false);
}

// ---------------------------------------------------------------------------------------------
// Undo records

void CParamInterfaceBase::finishParamEdits(CAudioParamUndoData* record) {
  // An edit map leads from a key to its parameter, and the key is decoded into group and element,
  // so endParamEdit gets the same three values as the matching beginParamEdit. The maps are left
  // untouched: a second call would end the edits twice, so callers take the record out of
  // OpenUndoData or clear its edits.
  CArray<CAudioParamUndoData::TEdits*, 32> edits;
  record->getAllEditItems(edits);
  for (int i = 0; i < edits.getCount(); ++i)
    for (auto it = edits[i]->begin(); it != edits[i]->end(); ++it)
      endParamEdit(it.value(), CAudioParamUndoData::editGroup(it.key()), CAudioParamUndoData::editElement(it.key()));
}

long CParamInterfaceBase::onCreateUndoData() {
  int id = 0, combinable = 0, combineId = 0;
  CString name;
  if (long err = readArgs(MessageReader, id, name, combinable, combineId))
    return QEL_PASS_ERROR(err, getFullName());
  // Taken only after all arguments are read, so a short message fails without having touched the
  // map.
  CSyncKeeper keep(HistorySync);
  // Held until its slot has it: a block refused on the way (its name, the slot) frees it.
  CPtrKeeper<CAudioParamUndoData*> record(new CAudioParamUndoData());
  record->Name = name;
  record->IsCombinable = combinable != 0;
  record->CombineId = combineId;
  // The subscript creates an empty slot for a new id, while an id already in use yields the record
  // that is about to be replaced.
  CPtrKeeper<CAudioParamUndoData*>& slot = OpenUndoData[id];
  // A replaced record still ends the host edits it began.
  if (slot.Ptr)
    finishParamEdits(slot.Ptr);
  slot = record.Ptr;
  // The slot owns the record from here on. Without this line both keepers would free it.
  record.Ptr = nullptr;
  return 0;
}

// Throws an open record away without undoing anything: the values changed under it stay as they
// are, and only the host edits are ended. An unknown id counts as success.
long CParamInterfaceBase::onRemoveUndoData() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  CSyncKeeper keep(HistorySync);
  auto* node = OpenUndoData.findNode(id);
  if (node == nullptr)
    return 0;
  if (node->value.Ptr)
    finishParamEdits(node->value.Ptr);
  OpenUndoData.erase(id);
  return 0;
}

long CParamInterfaceBase::onSubmitUndoData() {
  int id = 0;
  CString name;
  if (long err = readArgs(MessageReader, id, name))
    return QEL_PASS_ERROR(err, getFullName());
  CSyncKeeper keep(HistorySync);
  auto* node = OpenUndoData.findNode(id);
  if (node == nullptr)
    return 0;
  CAudioParamUndoData* record = node->value.Ptr;
  // Emptied before the erase, which would otherwise free the record together with its slot. From
  // here the local pointer is the only one to it until addUndoData takes it.
  node->value.Ptr = nullptr;
  OpenUndoData.erase(id);
  if (record == nullptr)
    return 0;
  finishParamEdits(record);
  // An empty name keeps the one given when the record was created.
  if (!name.isEmpty())
    record->Name = name;
  // The host edits have ended by now, and the record is no longer in OpenUndoData, so nothing here
  // can change it or end its edits again. It is not used after this call.
  addUndoData(record, &keep);
  return 0;
}

// The client gives its own id in the message, as there is no listener id here from which
// clientOfId could work it out.
long CParamInterfaceBase::onRequestUndoHistory() {
  int clientId = 0;
  if (long err = MessageReader.readInt32(clientId))
    return QEL_PASS_ERROR(err, getFullName());
  updateUndoHistory(clientId);
  return 0;
}

long CParamInterfaceBase::onSetUndoHistoryPos() {
  int position = 0;
  if (long err = MessageReader.readInt32(position))
    return QEL_PASS_ERROR(err, getFullName());
  setUndoHistoryPos(position, true);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Parameters

long CParamInterfaceBase::onListenParam() {
  CString name;
  int id = 0;
  if (long err = readArgs(MessageReader, name, id))
    return QEL_PASS_ERROR(err, getFullName());
  CSyncKeeper keep(HistorySync);
  CParamListener* const added = Collector ? addListener(ParamListeners, id, this) : nullptr;
  // An id already in use is ignored without an error and its listener goes on hearing its old
  // parameter, so a client has to unlisten before it uses the id for another one.
  if (added == nullptr)
    return 0;
  CParamListener& listener = *added;
  listener.Param = Collector->getParam(name);

  CAudioParamSync sync(listener.Param, nullptr);
  // Attached under the parameter's lock: no change falls between the values sent below and the
  // first update the listener hears.
  listener.setUpdateNotifier(Collector, listener.Param);
  CAudioParamInfo const* info = listener.Param->getInfo();
  // The client is told that there is no description, and no values are sent. The listener stays
  // attached, so later updates still reach it.
  if (info == nullptr) {
    sendParamInfoChange(id, nullptr, nullptr);
    return 0;
  }
  CAudioParamStorage const& values = listener.Param->Values;
  CAudioParamChangeData const layout = groupRecord(values, CAudioParamStorage::kLayoutGroup, this);
  // The description has to go before the values, because it makes the client start its copy afresh
  // and would wipe values sent earlier. A parameter with three groups gives one description
  // message and then three value messages, one for each whole group.
  sendParamInfoChange(id, info, &layout);
  for (int group = 0; group < values.getGroupCount(); ++group)
    sendParamChange(id, groupRecord(values, group, this));
  return 0;
}

long CParamInterfaceBase::onUnlistenParam() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  dropListener(ListenerKind::Param, id);
  return 0;
}

void CParamInterfaceBase::dropListener(ListenerKind kind, int id) noexcept {
  CSyncKeeper keep(HistorySync);
  if (kind == ListenerKind::Param)
    forgetListener(ParamListeners, id);
  else if (kind == ListenerKind::Registry)
    forgetListener(RegistryListeners, id);
}

long CParamInterfaceBase::onChangeParam() {
  int id = 0, undoId = 0;
  long err = readArgs(MessageReader, id, undoId);
  CAudioParamChangeData change;
  CAudioParamChangeData::CLoader loader;
  if (!err)
    err = loader.load(MessageReader, change, this);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // The editor changes values of existing groups only: never the defaults (the layout group), and
  // nothing a value store could not hold. Refused before any look-up, bracket or loop.
  if (change.Group == CAudioParamStorage::kLayoutGroup || !change.fitsValueStore())
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CParamInterfaceBase_onChangeParam_InvalidChange Invalid change of %1 elements from element %2 of "
                     "group %3.",
                     dec(change.ElementCount), dec(change.FirstElement), dec(change.Group));
  CSyncKeeper keep(HistorySync);
  // The parameter is found through the client's own listener, so a client can change only what it
  // listens to under that id.
  CAudioParam* param = listenedParam(ParamListeners, id);
  if (param == nullptr)
    return 0;
  CAudioParamSync sync(param, nullptr);
  CAudioParamInfo const* info = param->getInfo();
  // The change carries the layout it was made for. If the parameter has been given another one
  // meanwhile, the values no longer match its elements and the change is dropped without an error.
  if (info == nullptr || info->Info != change.Info)
    return 0;
  int const S = change.Info.ElementSize;
  // All values are tested before the first edit begins, so one bad value refuses the whole change.
  // The index counts single values: with an element size of 2, three elements from element 4 on
  // give i from 0 to 5, and i = 5 is value 1 of element 4 + 5 / 2 = 6.
  for (int i = 0; i < change.ElementCount * S; ++i) {
    if (!info->acceptsValue(i % S, change.Values[i]))
      return QEL_ERROR(0, getFullName(),
                       "@qelstr_CParamInterfaceBase_onChangeParam_InvalidValue Value of element %1 is not a finite number "
                       "within the range of '%2'.",
                       dec(change.FirstElement + i / S), info->Name);
  }
  auto* undoNode = OpenUndoData.findNode(undoId);
  CAudioParamUndoData* record = undoNode ? undoNode->value.Ptr : nullptr;
  // Asked for before any host edit begins and before any value is set, so a refusal leaves nothing
  // to take back. Without an open record there is no step and no room is needed.
  if (record && !reserveStep(&keep))
    return refusedUndoRoom();
  if (record && param->getName()) {
    // The record files its captures under the parameter's name; the first change of a parameter
    // under this record creates the entry, and later ones add to it.
    CAudioParamUndoData::CUndoData& entry = record->Params[*param->getName()];
    for (int element = change.FirstElement; element < change.FirstElement + change.ElementCount; ++element) {
      // Groups and elements without a key have no host parameter to bracket.
      int32_t key = 0;
      if (!CAudioParamUndoData::editKey(change.Group, element, key) || entry.Edits.findNode(key))
        continue;
      // Reached once for each element under a record: a control dragged through fifty changes
      // begins its edit at the first, and the other forty-nine find the key stored by the next
      // line.
      beginParamEdit(param, change.Group, element);
      entry.Edits[key] = param;
    }
  }
  // This call and the next get the same record, which is null without an open one, and the lock
  // already held, so the preset name and the values belong to one undo step.
  param->touchPresetName(&sync, change.Group, record);
  param->setElements(change, &sync, CAudioParamDist(record, nullptr, false));
  return 0;
}

long CParamInterfaceBase::refusedUndoRoom() {
  return QEL_ERROR(0, getFullName(),
                   "@qelstr_CParamInterfaceBase_reserveStep_NoMemory Out of memory: the change was not made, as its undo step "
                   "found no room.");
}

long CParamInterfaceBase::onResetParam() {
  int id = 0, group = 0, element = 0, undoId = 0, firstDefault = 0;
  long err = readArgs(MessageReader, id, group, element, undoId, firstDefault);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  // Group -1 resets every group and element -1 a whole group; anything else must be a place a
  // value store can hold, checked before any lock or loop.
  if (group < -1 || group >= kMaxParamGroups || element < -1 || element >= kMaxParamValues)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CParamInterfaceBase_onResetParam_InvalidReset Invalid reset of element %1 of group %2.", dec(element),
                     dec(group));
  CSyncKeeper keep(HistorySync);
  CAudioParam* param = listenedParam(ParamListeners, id);
  if (param == nullptr)
    return 0;
  CAudioParamSync sync(param, nullptr);
  // A parameter without a description is left alone and the command still succeeds, as it does for
  // an unknown listener id.
  if (param->getInfo() == nullptr)
    return 0;
  auto* undoNode = OpenUndoData.findNode(undoId);
  CAudioParamUndoData* record = undoNode ? undoNode->value.Ptr : nullptr;
  if (record && !reserveStep(&keep))
    return refusedUndoRoom();
  param->resetElement(group, element, &sync, CAudioParamDist(record, nullptr, false), firstDefault != 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Registries

long CParamInterfaceBase::onListenRegistry() {
  CString name;
  int id = 0;
  if (long err = readArgs(MessageReader, name, id))
    return QEL_PASS_ERROR(err, getFullName());
  CAudioParamRegistry* const registry = Collector ? Collector->getRegistry(name) : nullptr;
  if (registry == nullptr) {
    // Kept as a listener of nothing: the registry commands under its id fail with the look-up error.
    CSyncKeeper keep(HistorySync);
    addListener(RegistryListeners, id, this);
    return 0;
  }
  // The registry's mutex comes before the history mutex (Core/CSyncObject.h). It is held from the
  // attachment to the last name sent, so that no change of the registry falls between the names
  // sent below and the first update the listener hears. The listener stays where it is meanwhile:
  // only commands, which run one at a time, add or remove listeners.
  CAudioParamRegistry::CRegistryKeeper holdRegistry(*registry);
  CRegistryListener* listener = nullptr;
  {
    CSyncKeeper keep(HistorySync);
    listener = addListener(RegistryListeners, id, this);
    // The id already has a listener, which keeps its registry. Nothing is sent, and both mutexes
    // are let go on the way out.
    if (listener == nullptr)
      return 0;
    listener->Registry = registry;
    // The registries announce their changes as update notifiers (filter id 0).
    listener->setUpdateNotifier(registry, nullptr);
  }
  sendRegistryChange(id, registry, false);
  // Sends nothing unless the registry is a master, so other registries answer with the session
  // names alone.
  sendRegistryChange(id, registry, true);
  return 0;
}

long CParamInterfaceBase::onUnlistenRegistry() {
  int id = 0;
  if (long err = MessageReader.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  dropListener(ListenerKind::Registry, id);
  return 0;
}

// Finds the registry behind a listener id. The two errors tell an id that was never registered
// from one that onListenRegistry kept although its name led to no registry. The result is null
// whenever an error is returned.
long CParamInterfaceBase::getRegistry(int listener, CAudioParamRegistry*& registry) {
  CSyncKeeper keep(HistorySync);
  registry = nullptr;
  auto* node = RegistryListeners.findNode(listener);
  if (node == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' found.",
                     dec(listener));
  if (node->value.Registry == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CParamInterfaceBase_getRegistry_ParamRegistryNULL Param registry object '%1' is NULL.",
                     dec(listener));
  registry = node->value.Registry;
  return 0;
}

long CParamInterfaceBase::getRegistry(CInputStream& stream, CAudioParamRegistry*& registry) {
  int id = 0;
  if (long err = stream.readInt32(id))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = getRegistry(id, registry))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

// Shared frame of the registry commands. It reads the listener id first, so the command finds only
// its own arguments left in MessageReader. A command is a plain function pointer, so the lambdas
// passed here cannot capture and get the object and the registry as arguments. They return bare
// errors, since this method adds the object's name.
long CParamInterfaceBase::runRegistryCommand(long (*command)(CParamInterfaceBase&, CAudioParamRegistry&)) {
  CAudioParamRegistry* registry = nullptr;
  if (long err = getRegistry(MessageReader, registry))
    return QEL_PASS_ERROR(err, getFullName());
  if (long err = command(*this, *registry))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CParamInterfaceBase::onSetCurrentProgram() {
  return runRegistryCommand([](CParamInterfaceBase& self, CAudioParamRegistry& registry) -> long {
    int program = 0;
    if (long err = self.MessageReader.readInt32(program))
      return err;
    registry.setCurrentProgram(program, &self);
    return 0;
  });
}

long CParamInterfaceBase::onRenamePreset() {
  return runRegistryCommand([](CParamInterfaceBase& self, CAudioParamRegistry& registry) -> long {
    int index = 0;
    CString name;
    if (long err = readArgs(self.MessageReader, index, name))
      return err;
    registry.setPresetName(index, name, &self);
    return 0;
  });
}

long CParamInterfaceBase::onActivateFactoryPreset() {
  return runRegistryCommand([](CParamInterfaceBase& self, CAudioParamRegistry& registry) -> long {
    int index = 0;
    if (long err = self.MessageReader.readInt32(index))
      return err;
    registry.activateFactoryPreset(index);
    return 0;
  });
}

long CParamInterfaceBase::onActivatePreset() {
  return runRegistryCommand([](CParamInterfaceBase& self, CAudioParamRegistry& registry) -> long {
    int group = 0;
    if (long err = self.MessageReader.readInt32(group))
      return err;
    // The group has to be read before this call, because the registry goes on reading the preset
    // from the same message, right behind it.
    return registry.activatePreset(self.MessageReader, false, group);
  });
}

long CParamInterfaceBase::onSetDefaultPreset() {
  return runRegistryCommand([](CParamInterfaceBase& self, CAudioParamRegistry& registry) -> long {
    registry.setDefaultPreset(self.MessageReader);
    return 0;
  });
}

// The listener id is the whole message: the command reads nothing after it. The same holds for the
// two shadow preset commands below.
long CParamInterfaceBase::onActivateDefaultPreset() {
  return runRegistryCommand([](CParamInterfaceBase&, CAudioParamRegistry& registry) -> long {
    registry.activateDefaultPreset();
    return 0;
  });
}

long CParamInterfaceBase::onExchangeShadowPreset() {
  return runRegistryCommand([](CParamInterfaceBase&, CAudioParamRegistry& registry) -> long {
    registry.exchangeShadowPreset();
    return 0;
  });
}

long CParamInterfaceBase::onUpdateShadowPreset() {
  return runRegistryCommand([](CParamInterfaceBase&, CAudioParamRegistry& registry) -> long {
    registry.updateShadowPreset();
    return 0;
  });
}

long CParamInterfaceBase::onRequestPreset() { return answerRegistryRequest(true); }

long CParamInterfaceBase::onRequestBank() { return answerRegistryRequest(false); }

// Reads the listener id, the request id and the bank flag, and for a single preset also its index
// and group. It does not go through runRegistryCommand, because the listener id is needed again
// for the answer and for finding the client that gets it.
long CParamInterfaceBase::answerRegistryRequest(bool preset) {
  int id = 0, requestId = 0, factory = 0, index = 0, group = 0;
  long err = readArgs(MessageReader, id, requestId, factory);
  if (!err && preset)
    err = readArgs(MessageReader, index, group);
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  CAudioParamRegistry* registry = nullptr;
  if (long failed = getRegistry(id, registry))
    return QEL_PASS_ERROR(failed, getFullName());
  CParamInterfaceMessage message("registry-data");
  // The request id goes back unchanged so that the client can match the answer to its question,
  // and the last number tells a preset (1) from a bank (0). A bank asked for by listener 7 with
  // request 3 starts with 7, 3, 0, followed by the registry's data.
  message.writeInt32(id).writeInt32(requestId).writeInt32(preset ? 1 : 0);
  // A record cut short would make the client drop the rest of its batch: nothing is sent.
  long const failed = preset ? registry->acquirePreset(factory != 0, index, group, message.stream())
                             : registry->acquireBank(factory != 0, message.stream());
  if (failed)
    return QEL_PASS_ERROR(failed, getFullName());
  sendToClient(CParamInterfaceMessage::clientOfId(id), message);
  return 0;
}

} // namespace qel
