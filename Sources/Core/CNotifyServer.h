#pragma once
// The event dispatcher of one object tree: listener registrations by event name, then sender full
// name, then listener object. A dispatch calls the listeners whose bridge owner runs on the
// current thread directly and posts to the others through their bridges. Each server has a
// process-wide id; a registry of live servers lets code that outlives a tree send into it only
// while it exists.
//
// An event's lock is held while a dispatch lists its calls and posts, and while it takes each
// call from its list, never while a handler runs: a handler may send other events and take any
// lock of its own. A listener unregistered meanwhile is cut from the calls not yet made, and
// unregisterListener returns only once the handlers that other threads were running for the
// listener and event have returned (Core/CCallsInProgress.h), so that its caller may then release
// the listener. From inside the listener's own handler it does not wait for that handler. A
// thread that unregisters a listener whose handlers run on another thread (its bridge owner's)
// holds no lock that those handlers take.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCallsInProgress.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CSyncObject.h"

namespace qel {

class CNotifyServer {
public:
  // The parameters under which an event passed on through a bridge names its sender and the
  // listener that is to run it.
  static CString const SenderKey;       // "sender"
  static CString const ListenerKey;     // "listener"
  static CString const ListenerIdKey;   // "listener-id"
  static CString const ListenerProcKey; // "listener-proc"

  struct CListenerData {
    CEventHandler handler;
    CString listenerProc;
  };
  struct CNotifierData {
    CMap<cptr<CObject*>, CListenerData> listeners;
  };
  struct CCallListItem {
    CObject* listener;
    CEventHandler handler;
  };
  struct CCallList {
    CArray<CCallListItem, 512> items;
    int32_t position = 0;
    uint64_t dispatch = 0; // which dispatch the list is of
  };
  class CEventData : public CCheckedObject {
  public:
    CSyncObject sync; // lock order: Core/CSyncObject.h, 9
    CMap<CString, CNotifierData> notifiers;
    // The lists of the dispatches under way, on any thread, in the order they began.
    CStructArray<CCallList, 32> callLists;
    uint64_t lastDispatch = 0;
  };

  CNotifyServer();
  ~CNotifyServer();
  CNotifyServer(CNotifyServer const&) = delete;
  CNotifyServer& operator=(CNotifyServer const&) = delete;

  static void* operator new(unsigned long size);
  static void operator delete(void* block) noexcept;

  int getId() const { return id; }
  // The next listener id of this tree (0 for the root, attached first).
  int drawListenerId();

  void registerListener(CObject* listener, CEventHandler handler, CString const& listenerProc, CString const& sender,
                        CString const& eventName);
  void unregisterListener(CObject* listener, CString const& sender, CString const& eventName);
  long sendEvent(CString const& sender, CString const& eventName, CAttributeMap& params, bool forceBridged);
  // Sends into the live server of that id (forceBridged set); 0 when there is none.
  static long sendEventById(int serverId, CString const& sender, CString const& eventName, CAttributeMap& params);

  // How many dispatches of an event are under way (0 when none runs); for tests.
  int getDispatchDepth(CString const& eventName);
  // How many threads wait in unregisterListener for handlers of the listener to return; for tests.
  static int waitingToUnregister(CObject const* listener);

  int32_t id = 0;
  CSpinLock idLock;
  int32_t nextListenerId = 0;
  CSyncObject sync;
  CMap<CString, CPtrKeeper<CEventData*>> events;

  static CSyncObject IdSync;
  static int32_t LastId;
  static CMap<int, CNotifyServer*> NotifyServers;

private:
  // The handlers that dispatches run now, of every server, by listener and event.
  static CCallsInProgress Calls;

  CEventData* findEvent(CString const& eventName, bool create);
};

} // namespace qel
