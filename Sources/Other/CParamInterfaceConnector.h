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
//   "process-base-data-proxy", which it answers with its own "process-base-data": every pending
//   message runs, oldest first, as an event on the interface client. Sent on the connector's own
//   thread the run happens at once, nested in the sending call; from another thread (the audio
//   thread, host threads) the event is posted through the tree's event bridge and runs later on
//   the user-interface thread. The first message that fails stops its batch; the rest is dropped.
//   Nothing is merged on the way: a host thread that changes many values without pause (a state
//   set again and again) queues updates faster than the editor applies them, and the
//   user-interface thread then spends its time on that backlog, batch after growing batch. It
//   waits for no lock meanwhile: the audio side holds none of its locks across a batch.
//
// Ownership and life: connectors own no end object. The interface base attaches itself with
// `setBaseObject` and detaches itself when it is released; the interface client does the same
// with `setClientObject`. A client connector unregisters when it is released, and its destruction
// drops whatever is still pending. A base connector that goes first clears the pointers its client
// connectors keep to it, so that they then send nothing (their sends report false). Both ends of
// one pair are created and destroyed on the user-interface thread.
//
// Locks, in the order they nest (Core/CSyncObject.h, 1 and 10): connector mutex, the interface
// base's mutex (and the locks its handlers take), client map mutex, queue mutex; on the client
// side: client mutex, then the interface client's mutex. All are recursive, so replies may run
// nested in a command.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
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

  // Hands a message to one client or, with -1, to every client; the message is moved.
  virtual void sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message) = 0;
  // Runs one command on the interface base.
  virtual long processClientData(CMemoryReader& reader);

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

  void sendDataToClient(int clientId, CParamInterfaceMessageBuffer& message) override;

  // Registers a client connector; returns its new id.
  int registerClient(CParamInterfaceClientConnector* client);
  // Removes the id from the client map; an id not there is ignored.
  void unregisterClient(int clientId);

  // Fields, in this order.
  CSyncObject ClientMapSync; // lock order: Core/CSyncObject.h, 10
  int32_t LastClientId = -1;
  CMap<int32_t, CParamInterfaceClientConnector*> Clients;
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
  // Queues a message from the audio side (moved) and raises "process-base-data-proxy".
  void processBaseData(CParamInterfaceMessageBuffer& message);
  // Runs every pending message on the interface client ("process-base-data").
  virtual long onProcessBaseData();

  // Fields, in this order.
  int32_t ClientId = 0;
  CSyncObject ClientSync; // lock order: Core/CSyncObject.h, 10
  CParamInterfaceEnd* ClientObject = nullptr;
  CSyncObject QueueSync; // lock order: Core/CSyncObject.h, 10
  CPtrKeeper<CStructArray<CParamInterfaceMessageBuffer, 32>*> Pending;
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

  // Fields.
  CParamInterfaceBaseConnectorUni* BaseConnector = nullptr;
};

} // namespace qel
