/*
 * Moves named messages both ways between one interface base and its interface clients. A command
 * runs inside the sender's call: sendDataToBase puts a reader on the bytes, processClientData
 * locks the base, and runMessage turns the leading name into an event. A reply is numbered and
 * queued by processBaseData, and onProcessBaseData later runs what was queued before its round
 * began. A client takes part once init has linked the two events and registered it under an id.
 */
#include "Other/CParamInterfaceConnector.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/Thread.h"

namespace qel {

namespace {

// The handler is registered under kProcessEvent, so raising this event reaches onProcessBaseData
// only through the link that init makes with listenObject.
CString const kProxyEvent("process-base-data-proxy");
CString const kProcessEvent("process-base-data");

} // namespace

// ---------------------------------------------------------------------------------------------
// Ends

long CParamInterfaceEnd::runMessage(CMemoryReader const& message) {
  CObject* object = getEndObject();
  // Reading the name leaves this copy at the first argument, where the handler goes on. A message
  // nested on the same end overwrites it, so a handler must read its arguments before it sends
  // anything that can bring one back.
  MessageReader = message;
  CString name;
  if (long err = MessageReader.readString(name))
    return QEL_PASS_ERROR(err, object->getFullName());
  if (long err = object->runEvent(name))
    return QEL_PASS_ERROR(err, object->getFullName());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Base connector

void CParamInterfaceBaseConnector::setBaseObject(CParamInterfaceEnd* base) {
  // processClientData holds this mutex for a whole command, so a detach waits for a command on
  // another thread.
  CSyncKeeper keep(ConnectorSync);
  BaseObject = base;
}

// The mutex is free again on return, so it does not keep the end attached for the caller.
CParamInterfaceEnd* CParamInterfaceBaseConnector::getBaseObject() {
  CSyncKeeper keep(ConnectorSync);
  return BaseObject;
}

long CParamInterfaceBaseConnector::processClientData(CMemoryReader& reader) {
  CSyncKeeper keep(ConnectorSync);
  if (BaseObject == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object defined.");
  // The connector mutex is already held, so no other thread can detach BaseObject while this lock
  // is waited for.
  CSyncKeeper keepBase(BaseObject->EndSync);
  BaseObject->beforeCommand();
  if (long err = BaseObject->runMessage(reader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

void CParamInterfaceBaseConnector::dropClientListener(CParamInterfaceEnd::ListenerKind kind, int id) noexcept {
  CSyncKeeper keep(ConnectorSync);
  if (BaseObject == nullptr)
    return;
  CSyncKeeper keepBase(BaseObject->EndSync);
  BaseObject->dropListener(kind, id);
}

CObject* CParamInterfaceBaseConnectorUni::create() { return new CParamInterfaceBaseConnectorUni(); }

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni() {
  CSyncKeeper keep(ClientMapSync);
  for (auto it = Clients.begin(); it != Clients.end(); ++it) {
    // The map stores the general type; the cast relies on every registered client being a Uni
    // connector, as the one that init passes is.
    auto* client = static_cast<CParamInterfaceClientConnectorUni*>(it.value());
    if (client->BaseConnector == this)
      client->BaseConnector = nullptr;
  }
}

int CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnector* client) {
  CSyncKeeper keep(ClientMapSync);
  // Unregistering does not lower the counter: if 0 and 1 were given and 1 has gone, the next
  // client gets 2, and a late reply for 1 finds nobody.
  ++LastClientId;
  Clients[LastClientId] = client;
  return LastClientId;
}

void CParamInterfaceBaseConnectorUni::unregisterClient(int clientId) {
  CSyncKeeper keep(ClientMapSync);
  if (Clients.findNode(clientId))
    Clients.erase(clientId);
}

void CParamInterfaceBaseConnectorUni::sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message,
                                                       CParamInterfaceUpdateKey const& key) {
  CSyncKeeper keep(ClientMapSync);
  if (clientId != -1) {
    auto* node = Clients.findNode(clientId);
    // A client that has gone is no error: the message is left in the caller's buffer.
    if (node)
      node->value->processBaseData(message, key);
    return;
  }
  // Queueing moves the bytes out of the buffer, so all but the last client get a copy. With three
  // clients left runs 2, 1, 0: two copies, then the original.
  int left = Clients.getCount();
  for (auto it = Clients.begin(); it != Clients.end(); ++it) {
    if (--left > 0) {
      CParamInterfaceMessageBuffer copy(message);
      it.value()->processBaseData(copy, key);
    } else {
      it.value()->processBaseData(message, key);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reply queue

void CParamInterfaceReplyQueue::add(CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key,
                                    CParamInterfaceMessageBuffer& superseded) {
  // Numbers only rise, so map order is queue order. If 0 has key K, 1 has none and 2 has K again,
  // 0 is erased, Latest holds 2 for K, and a round runs 1, then 2.
  int64_t const number = Next++;
  if (key.isSet()) {
    if (auto* known = Latest.findNode(key)) {
      if (auto* waiting = Order.findNode(known->value)) {
        superseded.moveFrom(waiting->value.Message);
        Order.erase(known->value);
      }
      known->value = number;
    } else {
      Latest[key] = number;
    }
  }
  CEntry& entry = Order[number];
  entry.Message.moveFrom(message);
  entry.Key = key;
}

bool CParamInterfaceReplyQueue::takeFirst(int64_t end, CParamInterfaceMessageBuffer& message) {
  auto first = Order.begin();
  // The first entry has the lowest number, so it decides for all: with end 5 and messages 5 and 6
  // waiting, nothing is taken.
  if (first == Order.end() || first.key() >= end)
    return false;
  int64_t const number = first.key();
  message.moveFrom(first.value().Message);
  if (first.value().Key.isSet()) {
    auto* known = Latest.findNode(first.value().Key);
    // The key is forgotten with its message, so that Latest names waiting messages only; the
    // comparison spares an entry that belongs to another number.
    if (known && known->value == number)
      Latest.erase(first.value().Key);
  }
  // Erased last, because the key used above lives in this entry.
  Order.erase(number);
  return true;
}

void CParamInterfaceReplyQueue::dropBefore(int64_t end) {
  // Going through takeFirst keeps Latest in step with Order.
  CParamInterfaceMessageBuffer dropped;
  while (takeFirst(end, dropped)) {
  }
}

// ---------------------------------------------------------------------------------------------
// Client connector

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() {
  CSyncKeeper keep(QueueSync);
  Pending.dropBefore(Pending.getEnd());
}

void CParamInterfaceClientConnector::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(kProcessEvent, &handlerEntry<&CParamInterfaceClientConnector::onProcessBaseData>);
}

void CParamInterfaceClientConnector::setClientObject(CParamInterfaceEnd* client) {
  // A round holds this mutex until it ends, so a detach waits for a round running on another
  // thread.
  CSyncKeeper keep(ClientSync);
  ClientObject = client;
}

void CParamInterfaceClientConnector::processBaseData(CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key) {
  // The event runs at once on the thread of the connector's bridge owner, and is posted from
  // any other: one post carries everything queued until the next round starts.
  uint64_t ownThread = 0;
  CObjectEventBridge* bridge = nullptr;
  // When no bridge is located this is false, and the message takes the path of a foreign thread.
  bool const onOwnThread = locateEventBridge(ownThread, bridge) && ownThread == platform::currentThread();
  CParamInterfaceMessageBuffer superseded; // freed once the mutex is free
  bool raise = true;
  {
    CSyncKeeper keep(QueueSync);
    Pending.add(message, key, superseded);
    if (!onOwnThread) {
      // Of three messages queued from another thread before a round starts, the first raises the
      // event and the other two are only queued.
      raise = !RunPosted;
      RunPosted = true;
    }
  }
  if (!raise)
    return;
  // Raised with the queue mutex free: the event may run the round right here, which locks the
  // client mutex before the queue mutex.
  if (long err = sendEvent(kProxyEvent, false)) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

int CParamInterfaceClientConnector::getPendingCount() {
  CSyncKeeper keep(QueueSync);
  return Pending.getCount();
}

long CParamInterfaceClientConnector::onProcessBaseData() {
  int64_t end = 0;
  {
    CSyncKeeper keep(QueueSync);
    // The end is read and RunPosted cleared under one lock, so a message either is numbered below
    // the end or finds the flag clear and raises its own event.
    end = Pending.getEnd();
    // Whatever is queued from here on needs a post of its own (a round nested on this thread also
    // runs what a post on its way was to carry; that post then finds nothing).
    RunPosted = false;
    // Leaves before the client mutex is taken, so an empty round neither waits for it nor reports
    // a missing client.
    if (Pending.getCount() == 0)
      return 0;
  }
  CSyncKeeper keep(ClientSync);
  if (ClientObject == nullptr) {
    CSyncKeeper keepQueue(QueueSync);
    Pending.dropBefore(end);
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No client object defined.");
  }
  CSyncKeeper keepClient(ClientObject->EndSync);
  for (;;) {
    // Each pass has its own buffer, which must outlive runMessage because the end's reader points
    // into these bytes.
    CParamInterfaceMessageBuffer message;
    {
      CSyncKeeper keepQueue(QueueSync);
      if (!Pending.takeFirst(end, message))
        return 0;
    }
    CMemoryReader reader(message.data(), message.capacity());
    if (long err = ClientObject->runMessage(reader)) {
      CSyncKeeper keepQueue(QueueSync);
      // If 0 to 3 were waiting and 1 fails, 2 and 3 are dropped, while a 4 queued meanwhile stays.
      Pending.dropBefore(end);
      return QEL_PASS_ERROR(err, getFullName());
    }
  }
}

CObject* CParamInterfaceClientConnectorUni::create() { return new CParamInterfaceClientConnectorUni(); }

long CParamInterfaceClientConnectorUni::init() {
  if (long err = CParamInterfaceClientConnector::init())
    return QEL_PASS_ERROR(err, getFullName());
  // Linked before registering, since replies can arrive as soon as the base connector knows this
  // client.
  listenObject(getFullName(), kProxyEvent, kProcessEvent);

  // A user-interface tree is a tree of its own: its root may name the audio side's root.
  CObject* searchRoot = root ? root : this;
  if (CAttribute const* rootPtr = searchRoot->findAttribute(CString("BaseConnectorRootPtr"))) {
    if (rootPtr->getType() == CAttribute::TypePointer) {
      // The attribute holds the address of a root pointer, not the root itself. If either is null,
      // the search stays in this tree.
      auto* location = static_cast<CObject**>(rootPtr->textOrPointer.load(std::memory_order_acquire));
      if (location && *location)
        searchRoot = *location;
    }
  }
  CString const& path = getStringAttribute(CString("base-connector"));
  cptr<CParamInterfaceBaseConnectorUni*> found;
  if (long err = searchRoot->findObjectChecked(found, path))
    return QEL_PASS_ERROR(err, getFullName());
  // Set only after the search succeeded; after a failed one it stays null, so release has nothing
  // to unregister.
  BaseConnector = found.Ptr;
  ClientId = BaseConnector->registerClient(this);
  return 0;
}

void CParamInterfaceClientConnectorUni::performRelease() {
  // Comes before the base class releases: sendDataToClient delivers under the client map mutex, so
  // this waits for a delivery on another thread, and none starts afterwards.
  if (BaseConnector)
    BaseConnector->unregisterClient(ClientId);
  BaseConnector = nullptr;
  CParamInterfaceClientConnector::performRelease();
}

bool CParamInterfaceClientConnectorUni::sendDataToBase(CParamInterfaceMessageBuffer& message) {
  if (BaseConnector == nullptr)
    return false;
  // The command is read in place, so the caller keeps the buffer.
  CMemoryReader reader(message.data(), message.capacity());
  long err = BaseConnector->processClientData(reader);
  return !isError(err);
}

void CParamInterfaceClientConnectorUni::dropListenerAtBase(CParamInterfaceEnd::ListenerKind kind, int id) noexcept {
  if (BaseConnector != nullptr)
    BaseConnector->dropClientListener(kind, id);
}

} // namespace qel
