// Named events of objects: running them, announcing them to listeners, subscriptions, and the
// cross-thread bridges that carry events to the thread of a listener's bridge owner.

#include "Core/CConsole.h"
#include "Core/CErrorCode.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"

namespace qel {

namespace {

CString const kReleaseChildBridged QEL_CONSTANT_ORDER("release-child-bridged");

} // namespace

// ---------------------------------------------------------------------------------------------
// Running and sending

long CObject::runEvent(CString const& name, CAttributeMap& params) {
  auto* node = eventHandlers ? eventHandlers->findNode(name) : nullptr;
  if (!node)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_runEvent_UnknownEvent Unknown event '%1'.", name);
  CEventHandler const& handler = node->value;
  long err = 0;
  if (handler.hasParams)
    err = handler.handlerWithParams ? handler.handlerWithParams(this, params) : 0;
  else
    err = handler.handler ? handler.handler(this) : 0;
  if (err)
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::runEvent(CString const& name) {
  CAttributeMap params;
  return runEvent(name, params);
}

long CObject::sendEvent(CString const& name, CAttributeMap& params, bool forceBridged) {
  if (!notifyServer)
    return 0;
  if (long err = notifyServer->sendEvent(getFullName(), name, params, forceBridged))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

long CObject::sendEvent(CString const& name, bool forceBridged) {
  CAttributeMap params;
  return sendEvent(name, params, forceBridged);
}

// ---------------------------------------------------------------------------------------------
// Subscriptions

void CObject::listenObject(CString const& senderFullName, CString const& eventName, CString const& handlerName) {
  auto* node = eventHandlers ? eventHandlers->findNode(handlerName) : nullptr;
  if (!node) {
    CString narrow = handlerName.convertToASCII();
    logDiagnostic(getFullName(), "Event handler '%s' not found in listenObject().", narrow.getDataASCII());
    return;
  }
  CMap<CString, CEventHandler>& events = listenedEvents[senderFullName];
  if (events.findNode(eventName))
    return;
  events[eventName] = node->value;
  if (notifyServer)
    notifyServer->registerListener(this, node->value, handlerName, senderFullName, eventName);
}

void CObject::unlistenObject(CString const& senderFullName, CString const& eventName) {
  auto* sender = listenedEvents.findNode(senderFullName);
  if (!sender || !sender->value.findNode(eventName))
    return;
  sender->value.erase(eventName);
  if (sender->value.getCount() == 0)
    listenedEvents.erase(senderFullName);
  if (notifyServer)
    notifyServer->unregisterListener(this, senderFullName, eventName);
}

void CObject::unlistenAll() {
  for (auto sender = listenedEvents.begin(); sender != listenedEvents.end(); ++sender) {
    if (notifyServer) {
      for (auto event = sender.value().begin(); event != sender.value().end(); ++event)
        notifyServer->unregisterListener(this, sender.key(), event.key());
    }
    sender.value().clear();
  }
}

void CObject::releaseListeners() {
  unlistenAll();
  detachSchemes();
  // The object's own records of its bindings go too: the objects they name no longer know this one
  // and may be released first, so a record kept here would point at freed memory by the time this
  // object is changed or released.
  schemes.clear();
  schemeUsers.clear();
}

// ---------------------------------------------------------------------------------------------
// Bridges

CObject* CObject::locateEventBridge(uint64_t& thread, CObjectEventBridge*& bridge) {
  CObject* owner = this;
  while (owner && owner->usesParentBridge)
    owner = owner->parent;
  if (!owner)
    return nullptr;
  thread = owner->bridgeThread;
  bridge = owner->eventBridge;
  return owner;
}

void CObject::runEventBridged(CString const& sender, CString const& eventName, CAttributeMap& params) {
  uint64_t thread = 0;
  CObjectEventBridge* bridge = nullptr;
  if (!locateEventBridge(thread, bridge) || !bridge)
    return;
  params[CNotifyServer::SenderKey].assignOptimal(sender);
  params[CNotifyServer::ListenerKey].assignOptimal(getFullName());
  params[CNotifyServer::ListenerIdKey] = listenerId;
  params[CNotifyServer::ListenerProcKey].assignOptimal(eventName);
  if (long err = bridge->bridgeEvent(params)) {
    errorInfo(err)->echoLines();
    isError(err);
  }
}

namespace {
// The listener id of the child that a bridged release is for: names are reused.
CString const kReleasedChildId("released-child-id");
} // namespace

void CObject::releaseBridged() {
  if (!parent)
    return;
  CAttributeMap params;
  params[kReleasedChildId] = listenerId;
  parent->runEventBridged(getFullName(), kReleaseChildBridged, params);
}

long CObject::onReleaseChildBridged(CAttributeMap& params) {
  CString const& sender = params[CNotifyServer::SenderKey].getString();
  CObject* child = findObjectInternal(sender);
  // The child asked for may be gone already, and another made under its name since.
  if (child && child->listenerId == params[kReleasedChildId].getInt(-1))
    child->release();
  return 0;
}

long CObjectEventBridgeHandler::processBridgeEvent(CAttributeMap& params) {
  CString const listener = params[CNotifyServer::ListenerKey].getString();
  CObject* target = findObjectInternal(listener);
  if (!target)
    return 0;
  if (params[CNotifyServer::ListenerIdKey].getInt(0) != target->listenerId)
    return 0;
  CString const proc = params[CNotifyServer::ListenerProcKey].getString();
  if (long err = target->runEvent(proc, params))
    return QEL_PASS_ERROR(err, getFullName());
  return 0;
}

} // namespace qel
