#pragma once
// The connector pair that carries every message between the user interface and the audio side of
// one plug-in instance. The audio side owns one base connector; every user-interface tree that
// talks to the instance owns one client connector, registered with the base connector under a
// client id (0 for the first, then 1, 2, ...; never reused while the base connector lives).
//
// The two directions differ, and the protocol relies on it:
// - User interface to audio side (`sendDataToBase`) is a direct call: the command runs as an
//   event on the interface base before the call returns, on the calling thread, under the base
//   connector's mutex and the interface base's own mutex. The result is true when it ran without
//   error; an error record is dropped without being logged.
// - Audio side to user interface (`sendDataToClient`) queues the message on the client connector
//   (one client, or every client for -1, in ascending id order) and raises the connector's event
//   "process-base-data-proxy", which it answers with its own "process-base-data": a round in
//   which the pending messages run, oldest first, as events on the interface client. Sent on the
//   connector's own thread the round runs at once, nested in the sending call; from another
//   thread (a host's other threads) the event is posted through the tree's event bridge and runs
//   later on the user-interface thread, one post for everything queued until the next round
//   starts. The first message that fails stops its round; the rest of the round is dropped.
//   A message with an update key (Other/CParamInterfaceMessage.h) takes the place of the pending
//   message of that key, which never runs: it is queued last, where the audio side sent it. So a
//   host thread that changes programs, states or values without pause leaves at most one message
//   per key waiting (per parameter listener and run of elements, registry listener, count), a
//   round's work is bounded by what the client follows, not by the host's calls, and the last
//   round leaves the client where the audio side ended. The user-interface thread waits for no
//   lock meanwhile: the audio side holds none of its locks across a round.
//   A post that the bridge drops (its loop gone with the editor) leaves what it was to carry to
//   the next round that runs on the connector's own thread.

// Ownership and life: connectors own no end object. The interface base attaches itself with
// `setBaseObject` and detaches itself when it is released; the interface client does the same
// with `setClientObject`. A client connector unregisters when it is released, and its destruction
// drops whatever is still pending. A base connector that goes first clears the pointers its client
// connectors keep to it, so that they then send nothing (their sends report false). Both ends of
// one pair are created and destroyed on the user-interface thread.
//
// Locks, in the order they nest (Core/CSyncObject.h, 1 and 10): connector mutex, the interface
// base's mutex (and the locks its handlers take), client map mutex, queue mutex; on the client
// side: client mutex, then the interface client's mutex, then the queue mutex, which a round takes
// for each message it takes. All are recursive, so replies may run nested in a command. The
// queue mutex is a leaf: held only to queue or take messages, never while one runs or an event
// is raised.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Core/CSyncObject.h"
#include "Other/CParamInterfaceMessage.h"

namespace qel {

class CParamInterfaceClientConnector;

// One end of the protocol: the object whose events the messages of one side name (the interface
// base, the interface client). Its mutex is held while a message runs; the handlers read their
// arguments from its message reader, which a connector points at the message, just behind the
// name. Both are touched only under that mutex.
class CParamInterfaceEnd {
public:
  virtual ~CParamInterfaceEnd() = default;

  // The object that runs the messages.
  virtual CObject* getEndObject() = 0;

  // Reads the name of a message from `message` and runs the event of that name on the end
  // object; the reader is copied into `MessageReader` (the bytes are not). The caller holds
  // `EndSync`. Fails with the read error, the object model's unknown-event error or the handler's
  // error, each wrapped.
  long runMessage(CMemoryReader const& message);
  // Runs before each command that reaches the audio side's end, whatever the command and whether
  // it reads or fails: the base connector calls it under both of its mutexes (Core/CSyncObject.h,
  // 1), before the command's name is read and before the command takes any lock of its own. The
  // one place where everything the editor asks of the audio side enters it. Nothing here.
  virtual void beforeCommand() {}
  // What a client's listener of each kind is, for `dropListener`.
  enum class ListenerKind { Param, Registry, Viz };
  // Forgets a client's listener, as its "unlisten-..." command does, without a message: a client
  // that releases its listeners (in destructors, also while a refused block unwinds a load) asks
  // for no block. The caller holds `EndSync`. Nothing for an id it does not hold.
  virtual void dropListener(ListenerKind, int) noexcept {}

  CSyncObject EndSync; // lock order: Core/CSyncObject.h, 1
  CMemoryReader MessageReader;
};

class CParamInterfaceBaseConnector : public CObject {
public:
  CParamInterfaceBaseConnector() = default;
  ~CParamInterfaceBaseConnector() override = default;

  // Attaches the interface base (null detaches), under the connector mutex.
  void setBaseObject(CParamInterfaceEnd* base);
  CParamInterfaceEnd* getBaseObject();

  // Hands a message to one client or, with -1, to every client; the message is moved. `key`
  // names what it updates (no key: never merged).
  virtual void sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key) = 0;
  // Runs one command on the interface base, after the base's `beforeCommand`.
  virtual long processClientData(CMemoryReader& reader);
  // Forgets a client's listener on the interface base (`CParamInterfaceEnd::dropListener`), under
  // both mutexes as a command; asks for no block.
  void dropClientListener(CParamInterfaceEnd::ListenerKind kind, int id) noexcept;

  // Fields, in this order.
  CSyncObject ConnectorSync; // lock order: Core/CSyncObject.h, 1
  CParamInterfaceEnd* BaseObject = nullptr;
};

class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
  CParamInterfaceBaseConnectorUni() = default;
  // Clears the base connector pointer of every client connector still registered.
  ~CParamInterfaceBaseConnectorUni() override;

  static CObject* create();

  void sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key) override;

  // Registers a client connector; returns its new id.
  int registerClient(CParamInterfaceClientConnector* client);
  // Removes the id from the client map; an id not there is ignored.
  void unregisterClient(int clientId);

  // Fields, in this order.
  CSyncObject ClientMapSync; // lock order: Core/CSyncObject.h, 10
  int32_t LastClientId = -1;
  CMap<int32_t, CParamInterfaceClientConnector*> Clients;
};

// The messages that wait for one client connector's thread, in the order they run: the order in
// which they were queued, with at most one message per update key, the one queued last, where it
// was queued. Each message is numbered as it is queued; a round of the client runs those numbered
// below the queue's end when it starts. Its owner's queue mutex guards it.
class CParamInterfaceReplyQueue {
public:
  // Queues the message (moved). A message with a key takes the place of the waiting one of that
  // key, which is moved into `superseded`, so that its owner frees it once the mutex is free.
  void add(CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key, CParamInterfaceMessageBuffer& superseded);
  // Moves the oldest message numbered below `end` into `message`; false when there is none.
  bool takeFirst(int64_t end, CParamInterfaceMessageBuffer& message);
  // Drops every message numbered below `end`.
  void dropBefore(int64_t end);
  // The number the next message gets.
  int64_t getEnd() const { return Next; }
  int getCount() const { return Order.getCount(); }

private:
  struct CEntry {
    CParamInterfaceMessageBuffer Message;
    CParamInterfaceUpdateKey Key;
  };
  CMap<int64_t, CEntry> Order;                    // by number
  CMap<CParamInterfaceUpdateKey, int64_t> Latest; // the number of each waiting key's message
  int64_t Next = 0;
};

class CParamInterfaceClientConnector : public CObject {
public:
  CParamInterfaceClientConnector() = default;
  // Frees the pending messages; they never run.
  ~CParamInterfaceClientConnector() override;

  static void registerHandlers(CObjectHandlers& handlers);

  int getClientId() const { return ClientId; }
  // Attaches the interface client (null detaches), under the client mutex.
  void setClientObject(CParamInterfaceEnd* client);

  // Sends a command to the audio side; true when it ran without error.
  virtual bool sendDataToBase(CParamInterfaceMessageBuffer& message) = 0;
  // Forgets the client's listener on the audio side without a message; asks for no block.
  virtual void dropListenerAtBase(CParamInterfaceEnd::ListenerKind kind, int id) noexcept = 0;
  // Queues a message from the audio side (moved; see CParamInterfaceReplyQueue) and raises
  // "process-base-data-proxy": on the connector's own thread always, from another thread only
  // when no post made since the last round started may still be on its way.
  void processBaseData(CParamInterfaceMessageBuffer& message, CParamInterfaceUpdateKey const& key);
  // A round ("process-base-data"): runs what waits when it starts on the interface client, oldest
  // first, taking each message from the queue just before it runs. A round nested in one of its
  // messages (the reply to a command a handler sends) runs what was queued meanwhile, then this
  // round goes on with what is left: every message runs once, in queue order, and one that a
  // later message replaced never runs. What is queued during a round waits for the next.
  virtual long onProcessBaseData();
  // How many messages wait now (any thread).
  int getPendingCount();

  // Fields, in this order.
  int32_t ClientId = 0;
  CSyncObject ClientSync; // lock order: Core/CSyncObject.h, 10
  CParamInterfaceEnd* ClientObject = nullptr;
  CSyncObject QueueSync; // lock order: Core/CSyncObject.h, 10
  CParamInterfaceReplyQueue Pending; // under QueueSync
  bool RunPosted = false; // under QueueSync: a post made since the last round started
};

class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
  CParamInterfaceClientConnectorUni() = default;
  ~CParamInterfaceClientConnectorUni() override = default;

  static CObject* create();

  // Listens to its own proxy event, then finds the base connector named by "base-connector" (from
  // the audio side's root when the tree's root carries "BaseConnectorRootPtr") and registers.
  long init() override;
  // Unregisters from the base connector, then releases the object.
  void performRelease() override;
  // False when the connector has no base connector (its init failed, or the base connector went).
  bool sendDataToBase(CParamInterfaceMessageBuffer& message) override;
  void dropListenerAtBase(CParamInterfaceEnd::ListenerKind kind, int id) noexcept override;

  // Fields.
  CParamInterfaceBaseConnectorUni* BaseConnector = nullptr;
};

} // namespace qel
