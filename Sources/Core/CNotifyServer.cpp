/*
 * Dispatches named events in two phases: under the event's lock it posts to listeners owned by
 * other threads and lists the calls for its own thread, then it makes those calls one by one with
 * the lock free. Unregistering edits the same lists, so both sides meet in the event's call lists
 * and in the record of running calls. The server's own lock covers just the lookup of an event and
 * is released before the event's lock is taken. A process-wide registry, under its own lock, maps
 * ids to live servers.
 */
#include "Core/CNotifyServer.h"

#include <new>
#include <optional>

#include "Core/CErrorCode.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/Thread.h"

namespace qel {

// The priority has these objects constructed before namespace-scope objects of default priority,
// whose constructors may then create servers. LastId is constant-initialised and needs none.
CSyncObject CNotifyServer::IdSync __attribute__((init_priority(103)));
int32_t CNotifyServer::LastId = 0;
CMap<int, CNotifyServer*> CNotifyServer::NotifyServers __attribute__((init_priority(103)));
CCallsInProgress CNotifyServer::Calls __attribute__((init_priority(103)));

CString const CNotifyServer::SenderKey QEL_CONSTANT_ORDER("sender");
CString const CNotifyServer::ListenerKey QEL_CONSTANT_ORDER("listener");
CString const CNotifyServer::ListenerIdKey QEL_CONSTANT_ORDER("listener-id");
CString const CNotifyServer::ListenerProcKey QEL_CONSTANT_ORDER("listener-proc");

namespace {

CString const kEventName QEL_CONSTANT_ORDER("event-name");

// Just the pointer that hasParams selects is compared; the other one plays no part in a call.
bool sameHandler(CEventHandler const& a, CEventHandler const& b) {
  if (a.hasParams != b.hasParams)
    return false;
  return a.hasParams ? a.handlerWithParams == b.handlerWithParams : a.handler == b.handler;
}

// A null handler counts as success and gives 0, so the dispatch goes on to the next call.
long callHandler(CEventHandler const& handler, CObject* listener, CAttributeMap& params) {
  if (handler.hasParams)
    return handler.handlerWithParams ? handler.handlerWithParams(listener, params) : 0;
  return handler.handler ? handler.handler(listener) : 0;
}

// The call list of a dispatch, looked up by the dispatch under the event's lock: lists of other
// dispatches come and go meanwhile. Null when there is none.
CNotifyServer::CCallList* findCallList(CNotifyServer::CEventData& event, uint64_t dispatch) {
  for (int l = event.callLists.getCount() - 1; l >= 0; --l)
    if (event.callLists[l].dispatch == dispatch)
      return &event.callLists[l];
  return nullptr;
}

// Removes the call list of a dispatch on every way out.
class CDispatchScope {
public:
  explicit CDispatchScope(CNotifyServer::CEventData& event) : m_event(event) {}
  ~CDispatchScope() {
    if (m_dispatch == 0)
      return;
    CSyncKeeper lock(m_event.sync);
    for (int l = m_event.callLists.getCount() - 1; l >= 0; --l)
      if (m_event.callLists[l].dispatch == m_dispatch) {
        m_event.callLists.erase(l);
        break;
      }
  }
  CDispatchScope(CDispatchScope const&) = delete;
  CDispatchScope& operator=(CDispatchScope const&) = delete;
  // Under the event's lock.
  CNotifyServer::CCallList& push() {
    CNotifyServer::CCallList& list = m_event.callLists.add();
    // Counting starts at 1, which leaves 0 to mean that no list was pushed; the destructor then
    // has nothing to remove and takes no lock.
    list.dispatch = m_dispatch = ++m_event.lastDispatch;
    return list;
  }
  uint64_t dispatch() const { return m_dispatch; }

private:
  CNotifyServer::CEventData& m_event;
  uint64_t m_dispatch = 0;
};

} // namespace

void* CNotifyServer::operator new(unsigned long size) { return CMemoryBlockPoolAllocator::allocmem(size); }

void CNotifyServer::operator delete(void* block) noexcept { CMemoryBlockPoolAllocator::freemem(block); }

CNotifyServer::CNotifyServer() {
  CSyncKeeper lock(IdSync);
  // The first server gets id 1, so 0, which CObject::getNotifyServerId returns for an object
  // without a server, names no server.
  id = ++LastId;
  NotifyServers[id] = this;
}

CNotifyServer::~CNotifyServer() {
  {
    // The id goes first: sendEventById holds IdSync for its whole send, so this waits for such a
    // send to end, and later ones find no server.
    CSyncKeeper lock(IdSync);
    NotifyServers.erase(id);
  }
  CSyncKeeper lock(sync);
  events.clear();
}

int CNotifyServer::drawListenerId() {
  CSyncKeeperSpin lock(idLock);
  return nextListenerId++;
}

// The event is used after this lock is gone. That works because no method here removes an event
// before the destructor does.
CNotifyServer::CEventData* CNotifyServer::findEvent(CString const& eventName, bool create) {
  CSyncKeeper lock(sync);
  if (auto* node = events.findNode(eventName))
    return node->value.Ptr;
  if (!create)
    return nullptr;
  CEventData* event = new CEventData;
  events[eventName] = event;
  return event;
}

void CNotifyServer::registerListener(CObject* listener, CEventHandler handler, CString const& listenerProc,
                                     CString const& sender, CString const& eventName) {
  CEventData* event = findEvent(eventName, true);
  CSyncKeeper lock(event->sync);
  // Registering the same listener again for this sender and event replaces its handler. A dispatch
  // already under way has its own copied list and does not see the change.
  CListenerData& registration = event->notifiers[sender].listeners[listener];
  registration.handler = handler;
  registration.listenerProc = listenerProc;
}

void CNotifyServer::unregisterListener(CObject* listener, CString const& sender, CString const& eventName) {
  CEventData* event = findEvent(eventName, false);
  if (!event)
    return;
  uint64_t mark = 0;
  {
    CSyncKeeper lock(event->sync);
    auto* notifier = event->notifiers.findNode(sender);
    if (!notifier)
      return;
    auto* registration = notifier->value.listeners.findNode(listener);
    if (!registration)
      return;
    CEventHandler const handler = registration->value.handler;
    // Cut the calls not made yet from every dispatch of this event under way.
    for (int l = 0; l < event->callLists.getCount(); ++l) {
      CCallList& calls = event->callLists[l];
      // Going backwards keeps the indexes still to visit valid, and stopping at position leaves
      // the taken calls alone. With items A, B, A, C and position 1, cutting A erases index 2 and
      // leaves A, B, C, with B still next.
      for (int i = calls.items.getCount() - 1; i >= calls.position; --i) {
        if (calls.items[i].listener == listener && sameHandler(calls.items[i].handler, handler))
          calls.items.erase(i);
      }
    }
    notifier->value.listeners.erase(listener);
    if (notifier->value.listeners.getCount() == 0)
      event->notifiers.erase(sender);
    // The calls already taken from a list are recorded by now, each before the mark.
    mark = Calls.mark();
  }
  // The wait comes after the event's lock is released: a running handler that sends the same event
  // needs that lock, and both threads would otherwise wait forever.
  Calls.waitForOthers(listener, event, mark);
}

int CNotifyServer::waitingToUnregister(CObject const* listener) {
  return Calls.waitingFor(listener);
}

long CNotifyServer::sendEvent(CString const& sender, CString const& eventName, CAttributeMap& params, bool forceBridged) {
  CEventData* event = findEvent(eventName, false);
  if (!event)
    return 0;
  params[SenderKey].assignOptimal(sender);
  params[kEventName].assignOptimal(eventName);

  // Declared outside the locked block, so on an early return the block's lock is released before
  // this destructor takes it again.
  CDispatchScope scope(*event);
  {
    CSyncKeeper lock(event->sync);
    auto* notifier = event->notifiers.findNode(sender);
    if (!notifier)
      return 0;
    uint64_t const current = platform::currentThread();
    CCallList& calls = scope.push();
    for (auto it = notifier->value.listeners.begin(); it != notifier->value.listeners.end(); ++it) {
      CObject* listener = it.key();
      uint64_t ownerThread = 0;
      CObjectEventBridge* bridge = nullptr;
      if (!listener->locateEventBridge(ownerThread, bridge))
        continue;
      if (!forceBridged && ownerThread == current) {
        CCallListItem& item = calls.items.add();
        item.listener = listener;
        item.handler = it.value().handler;
        continue;
      }
      // An owner without a bridge takes no posts, as in runEventBridged.
      if (!bridge)
        continue;
      params[ListenerKey].assignOptimal(listener->getFullName());
      params[ListenerIdKey] = listener->listenerId;
      params[ListenerProcKey].assignOptimal(it.value().listenerProc);
      // A failed post ends the dispatch before any direct call is made; posts already made stand.
      if (long err = bridge->bridgeEvent(params))
        return QEL_PASS_ERROR(err, CString());
    }
  }
  // Each call is taken from the list under the lock and made with the lock free; the list is
  // looked up afresh each time (other dispatches add and remove lists meanwhile). Each call is
  // recorded before the lock goes, so that a thread that unregisters its listener meanwhile waits
  // for it.
  for (;;) {
    CCallListItem item{};
    // Lives outside the locked block so that the record spans the handler's run; it is destroyed
    // at the end of each pass, also on the error return.
    std::optional<CCallsInProgress::CCall> call;
    {
      CSyncKeeper lock(event->sync);
      CCallList* list = findCallList(*event, scope.dispatch());
      if (!list || list->position >= list->items.getCount())
        return 0;
      item = list->items[list->position];
      // Advanced before the call, so a handler that unregisters its own listener cuts later
      // entries and not the one being run.
      ++list->position;
      call.emplace(Calls, item.listener, event);
    }
    // The first handler to fail ends the dispatch, and the calls left in the list are dropped with
    // it.
    if (long err = callHandler(item.handler, item.listener, params))
      return QEL_PASS_ERROR(err, CString());
  }
}

// IdSync stays held during the send to keep the server alive. Because bridging is forced, the call
// list stays empty and no handler is called directly from here under that lock.
long CNotifyServer::sendEventById(int serverId, CString const& sender, CString const& eventName, CAttributeMap& params) {
  CSyncKeeper lock(IdSync);
  auto* node = NotifyServers.findNode(serverId);
  if (!node)
    return 0;
  if (long err = node->value->sendEvent(sender, eventName, params, true))
    return QEL_PASS_ERROR(err, CString());
  return 0;
}

int CNotifyServer::getDispatchDepth(CString const& eventName) {
  CEventData* event = findEvent(eventName, false);
  if (!event)
    return 0;
  CSyncKeeper lock(event->sync);
  // Nested dispatches and those of other threads count alike; one whose sender has no listeners
  // pushes no list and is not counted.
  return event->callLists.getCount();
}

} // namespace qel
