#include "Other/CParamInterfaceConnector.h"

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"

namespace qel {

namespace {

CString const kProxyEvent("process-base-data-proxy");
CString const kProcessEvent("process-base-data");

} // namespace

// ---------------------------------------------------------------------------------------------
// Ends

long CParamInterfaceEnd::runMessage(CMemoryReader const& message) {
  CObject* object = getEndObject();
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
  CSyncKeeper keep(ConnectorSync);
  BaseObject = base;
}

CParamInterfaceEnd* CParamInterfaceBaseConnector::getBaseObject() {
  CSyncKeeper keep(ConnectorSync);
  return BaseObject;
}

long CParamInterfaceBaseConnector::processClientData(CMemoryReader& reader) {
  CSyncKeeper keep(ConnectorSync);
  if (BaseObject == nullptr)
    return QEL_ERROR(0, getFullName(), "@qelstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object defined.");
  CSyncKeeper keepBase(BaseObject->EndSync);
  if (long err = BaseObject->runMessage(reader))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

CObject* CParamInterfaceBaseConnectorUni::create() { return new CParamInterfaceBaseConnectorUni(); }

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni() {
  CSyncKeeper keep(ClientMapSync);
  for (auto it = Clients.begin(); it != Clients.end(); ++it) {
    auto* client = static_cast<CParamInterfaceClientConnectorUni*>(it.value());
    if (client->BaseConnector == this)
      client->BaseConnector = nullptr;
  }
}

int CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnector* client) {
  CSyncKeeper keep(ClientMapSync);
  ++LastClientId;
  Clients[LastClientId] = client;
  return LastClientId;
}

void CParamInterfaceBaseConnectorUni::unregisterClient(int clientId) {
  CSyncKeeper keep(ClientMapSync);
  if (Clients.findNode(clientId))
    Clients.erase(clientId);
}

void CParamInterfaceBaseConnectorUni::sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message) {
  CSyncKeeper keep(ClientMapSync);
  if (clientId != -1) {
    auto* node = Clients.findNode(clientId);
    if (node)
      node->value->processBaseData(message);
    return;
  }
  int left = Clients.getCount();
  for (auto it = Clients.begin(); it != Clients.end(); ++it) {
    if (--left > 0) {
      CParamInterfaceMessageBuffer copy(message);
      it.value()->processBaseData(copy);
    } else {
      it.value()->processBaseData(message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Client connector

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() {
  CSyncKeeper keep(QueueSync);
  Pending.reset();
}

void CParamInterfaceClientConnector::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(kProcessEvent, &handlerEntry<&CParamInterfaceClientConnector::onProcessBaseData>);
}

void CParamInterfaceClientConnector::setClientObject(CParamInterfaceEnd* client) {
  CSyncKeeper keep(ClientSync);
  ClientObject = client;
}

void CParamInterfaceClientConnector::processBaseData(CParamInterfaceMessageBuffer& message) {
  {
    CSyncKeeper keep(QueueSync);
    if (!Pending)
      Pending = new CStructArray<CParamInterfaceMessageBuffer, 32>();
    Pending->add().moveFrom(message);
  }
  if (long err = sendEvent(kProxyEvent, false)) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

long CParamInterfaceClientConnector::onProcessBaseData() {
  CPtrKeeper<CStructArray<CParamInterfaceMessageBuffer, 32>*> taken;
  {
    CSyncKeeper keep(QueueSync);
    taken = Pending.Ptr;
    Pending.Ptr = nullptr;
  }
  if (!taken || taken->getCount() == 0)
    return 0;
  CSyncKeeper keep(ClientSync);
  if (ClientObject == nullptr)
    return QEL_ERROR(0, getFullName(),
                     "@qelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No client object defined.");
  CSyncKeeper keepClient(ClientObject->EndSync);
  for (int i = 0; i < taken->getCount(); ++i) {
    CParamInterfaceMessageBuffer const& message = (*taken)[i];
    CMemoryReader reader(message.data(), message.capacity());
    if (long err = ClientObject->runMessage(reader))
      return QEL_PASS_ERROR(err, getFullName());
  }
  return 0;
}

CObject* CParamInterfaceClientConnectorUni::create() { return new CParamInterfaceClientConnectorUni(); }

long CParamInterfaceClientConnectorUni::init() {
  if (long err = CParamInterfaceClientConnector::init())
    return QEL_PASS_ERROR(err, getFullName());
  listenObject(getFullName(), kProxyEvent, kProcessEvent);

  // A user-interface tree is a tree of its own: its root may name the audio side's root.
  CObject* searchRoot = root ? root : this;
  if (CAttribute const* rootPtr = searchRoot->findAttribute(CString("BaseConnectorRootPtr"))) {
    if (rootPtr->getType() == CAttribute::TypePointer) {
      auto* location = static_cast<CObject**>(rootPtr->textOrPointer.load(std::memory_order_acquire));
      if (location && *location)
        searchRoot = *location;
    }
  }
  CString const& path = getStringAttribute(CString("base-connector"));
  cptr<CParamInterfaceBaseConnectorUni*> found;
  if (long err = searchRoot->findObjectChecked(found, path))
    return QEL_PASS_ERROR(err, getFullName());
  BaseConnector = found.Ptr;
  ClientId = BaseConnector->registerClient(this);
  return 0;
}

void CParamInterfaceClientConnectorUni::performRelease() {
  if (BaseConnector)
    BaseConnector->unregisterClient(ClientId);
  BaseConnector = nullptr;
  CParamInterfaceClientConnector::performRelease();
}

bool CParamInterfaceClientConnectorUni::sendDataToBase(CParamInterfaceMessageBuffer& message) {
  if (BaseConnector == nullptr)
    return false;
  CMemoryReader reader(message.data(), message.capacity());
  long err = BaseConnector->processClientData(reader);
  return !isError(err);
}

} // namespace qel
