#pragma once
// The audio-side end of the parameter command protocol of one plug-in instance, and its undo
// history. It runs the commands that its base connector ("base-connector") hands it as events of
// the same names, keeps the parameter and registry listeners that the interface clients register
// and turns what they hear into replies, and keeps the undo records that clients open and submit.
// Parameters and registries are reached through the collector ("param-collector").
//
// Commands read their arguments from the message reader in the protocol's order; a short or
// unreadable message fails with the read error before anything changes. Values from the editor are
// checked before they are applied: a change of the layout group (9999), of a negative group or
// of elements a value store cannot hold, and a reset of such a place, fail at once; a change of a
// value that is not a finite number within the description's range fails; nothing is changed,
// bracketed or captured then. A change under an open undo record makes the history's room for
// the record's step first (`reserveStep`): where that is refused, the change fails whole, so that
// the record, once submitted, lands whatever it captured. Unknown listener and
// undo ids are ignored (a change sent with an unknown undo id is applied without capture and
// without host edit brackets); unknown registry listeners fail with the look-up errors. Errors
// never travel as messages: they end at the connector as a false send result.
//
// Host edits: the first time an element of a group is changed under an open undo record, the host
// is told that an edit of it begins (`beginParamEdit`); every begun edit is ended
// (`endParamEdit`, in ascending key order per parameter) when its record is submitted, removed or
// replaced by a new record of the same id, and when the object is released or destroyed, so no
// host edit is left open.
//
// A requested preset or bank that the registry cannot write is not sent at all: the command
// fails instead, because a cut-off record would make the client drop the rest of its replies.
//
// Every reply that brings a client up to date (a parameter's description, the values of one run
// of its elements, a registry's names and current program, the undo listing) carries an update
// key (Other/CParamInterfaceMessage.h): a client that a host thread outruns runs only the latest
// of each. The answers to requests (a preset, a bank) carry none.
//
// Threads and locks (their order: Core/CSyncObject.h): commands run on the user-interface thread
// under the connector mutex and the end mutex (`EndSync`, the base mutex), one at a time. The
// history mutex guards the listener maps and the open records; a handler holds it for its whole
// work, including parameter locks and the replies it sends, but never while it waits for a
// registry's mutex, which comes before it: `listen-registry` holds the registry's mutex first,
// from the attachment to the names it sends, and the registry commands let the history mutex go
// before they call the registry. Listener updates arrive on whatever thread changed the parameter
// or registry and read only their own listener, which cannot go away while its notifier calls it.

#include <cstdint>

#include "Audio/CAudioParamUndo.h"
#include "Core/CErrorCode.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CUpdateNotifier.h"
#include "Other/CParamInterfaceConnector.h"

namespace qel {

class CAudioParam;
class CAudioParamInfo;
class CAudioParamRegistry;
struct CAudioParamChangeData;

class CParamInterfaceBase : public CAudioParamUndo, public CParamInterfaceEnd {
public:
  class CParamListener : public CUpdateListener {
  public:
    void onUpdate(CUpdateData const* data) override;

    CParamInterfaceBase* Owner = nullptr;
    CAudioParam* Param = nullptr;
    int32_t Id = 0;
  };

  class CRegistryListener : public CUpdateListener {
  public:
    void onUpdate(CUpdateData const* data) override;

    CParamInterfaceBase* Owner = nullptr;
    CAudioParamRegistry* Registry = nullptr;
    int32_t Id = 0;
  };

  CParamInterfaceBase() = default;
  ~CParamInterfaceBase() override;

  static void registerHandlers(CObjectHandlers& handlers);

  // A command name and its handler entry (`handlerEntry`), run on the object the command reaches;
  // a handler's error is passed on with that object's full name.
  struct CCommand {
    char const* name;
    long (*handler)(CObject*);
  };
  // Registers each command as an event of the handler table.
  template <size_t N>
  static void registerCommands(CObjectHandlers& handlers, CCommand const (&commands)[N]) {
    for (CCommand const& command : commands)
      handlers.regEvent(CString(command.name), command.handler);
  }
  long init() override;
  // Ends every open host edit, detaches every listener and the connector (later commands fail
  // with "No base object defined."), then releases the object.
  void releaseListeners() override;
  CObject* getEndObject() override { return this; }

  void reportUndoChange() override;
  // Host edit hooks; nothing here.
  virtual void beginParamEdit(CAudioParam* param, int group, int element);
  virtual void endParamEdit(CAudioParam* param, int group, int element);

  // Command handlers, one per event of the same name.
  virtual long onCreateUndoData();
  virtual long onRemoveUndoData();
  virtual long onSubmitUndoData();
  virtual long onRequestUndoHistory();
  virtual long onSetUndoHistoryPos();
  virtual long onListenParam();
  virtual long onUnlistenParam();
  // A parameter's or a registry's listener, as "unlisten-param" and "unlisten-registry" forget it.
  void dropListener(ListenerKind kind, int id) noexcept override;
  virtual long onChangeParam();
  virtual long onResetParam();
  virtual long onListenRegistry();
  virtual long onUnlistenRegistry();
  virtual long onSetCurrentProgram();
  virtual long onRenamePreset();
  virtual long onActivateFactoryPreset();
  virtual long onActivatePreset();
  virtual long onRequestPreset();
  virtual long onRequestBank();
  virtual long onSetDefaultPreset();
  virtual long onActivateDefaultPreset();
  virtual long onExchangeShadowPreset();
  virtual long onUpdateShadowPreset();

  // Replies ("-1" as a client id: every client).
  void updateUndoHistory(int clientId);
  void sendParamChange(int listener, CAudioParamChangeData const& change);
  void sendParamInfoChange(int listener, CAudioParamInfo const* info, CAudioParamChangeData const* change);
  void sendRegistryChange(int listener, bool factory);
  // Ends every host edit begun under the record (the record's maps stay).
  void finishParamEdits(CAudioParamUndoData* record);
  long getRegistry(int listener, CAudioParamRegistry*& registry);
  long getRegistry(CInputStream& stream, CAudioParamRegistry*& registry);

  // Hands a finished reply to the connector; nothing without one.
  void sendToClient(int clientId, CParamInterfaceMessage& message);

  // Fields, in this order.
  CParamInterfaceBaseConnector* Connector = nullptr;
  CMap<int32_t, CPtrKeeper<CAudioParamUndoData*>> OpenUndoData;
  CMap<int32_t, CParamListener> ParamListeners;
  CMap<int32_t, CRegistryListener> RegistryListeners;

protected:
  // Ends the host edits of every open record and forgets them, so they are ended once. Called on
  // release and by the destructor of a class that overrides the hooks.
  void finishAllParamEdits();

private:
  // The registry's names (factory or session bank) and current program to the listener of this
  // id; the caller holds no history mutex (the registry's mutex comes first).
  void sendRegistryChange(int listener, CAudioParamRegistry* registry, bool factory);
  long runRegistryCommand(long (*command)(CParamInterfaceBase&, CAudioParamRegistry&));
  // Answers a request for one preset (its index and group follow in the message) or for a whole
  // bank with the registry's data.
  long answerRegistryRequest(bool preset);
  // The failure of a change under an open record whose step found no room in the history.
  long refusedUndoRoom();
};

} // namespace qel
