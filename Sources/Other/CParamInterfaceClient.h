#pragma once
// The user-interface end of the parameter command protocol. User-interface objects call it to
// follow parameters and registries, to change and reset parameters, to open and submit undo
// records, to move in the undo history and to work with presets and banks; each call becomes one
// command message for the client connector, which runs it on the audio side before it returns.
// The replies that the connector runs on this object become calls on the registered listeners.
// It keeps the user interface's copy of the undo history listing and position, and raises
// "undo-history-changed" on itself whenever a new listing arrives.
//
// Ids: a parameter listener, a registry listener and an undo record id are each the client id x
// 65536 plus a counter of that kind, incremented before use and starting at 0; the three kinds
// count independently. Listener records are inserted before the command goes out, so the replies
// that run nested in the sending call ("listen-param" delivers the description and the values of
// every group before `listenParam` returns) find them. A listener object must outlive its
// registration: the client keeps only its address.
//
// Replies for listener ids that the client does not hold are ignored. A reply that is shorter than
// its arguments ends its handler with the reader's error, which stops the connector's batch.
// Errors while a command is written are logged and dropped; only `activatePreset` reports whether
// the audio side ran its command. A client without a connector (its `init` failed) sends nothing.
//
// The class has no tag and no event table of its own: its subclass, the audio interface client,
// registers the five reply events with the static entries below. Everything runs on the
// user-interface thread; the connector holds `EndSync` while replies run on this object.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CSyncObject.h"
#include "Other/CParamInterfaceConnector.h"
#include "Other/CParamInterfaceMessage.h"

namespace qel {

class CAudioPreset;
class CAudioPresetBank;
struct CAudioParamChangeData;

// Whatever follows a parameter through the client (the editor's parameter bridges, the group names
// of the audio interface client).
class CParamInterfaceParamListener : public CCheckedObject {
public:
  ~CParamInterfaceParamListener() override = default;
  // On "update-param-info": reads from the stream the 32-bit has-description flag and, when it is
  // not zero, one description record, and nothing more (the client reads on behind it). With the
  // flag 0 the parameter has no description for now.
  virtual long onParamInfoChange(CInputStream& stream) = 0;
  // A change of the parameter, or a layout record (group 9999) carrying the default values.
  virtual void onParamChange(CAudioParamChangeData const& change) = 0;
};

// Whatever follows a registry (preset lists, the preset manager, the plug-in control).
class CParamInterfaceRegistryListener : public CCheckedObject {
public:
  ~CParamInterfaceRegistryListener() override = default;
  // Called by `listenRegistry` once "listen-registry" has run, its replies included.
  virtual void onRegistryAttach() = 0;
  virtual void onRegistryChange(bool factory, CString const& registryId, CStructArray<CString, 32> const& names, int current);
  // The preset or bank lives only for the call: a listener that keeps it copies it.
  virtual long onRegistryPresetData(int requestId, CAudioPreset const& preset);
  virtual long onRegistryBankData(int requestId, CAudioPresetBank const& bank);
};

class CParamInterfaceClient : public CObject, public CParamInterfaceEnd {
public:
  struct CParamListener {
    CString FullName;
    CParamInterfaceParamListener* Listener = nullptr;
  };
  struct CRegistryListener {
    CString RegistryName;
    CParamInterfaceRegistryListener* Listener = nullptr;
  };

  CParamInterfaceClient() = default;
  ~CParamInterfaceClient() override = default;

  // Finds the client connector ("client-connector"), becomes its client object, takes its client
  // id and asks for the undo history.
  long init() override;
  // Tells the audio side to drop every listener (parameter listeners, then registry listeners,
  // each in ascending id order) and detaches from the connector; the records stay until the
  // destructor.
  void releaseListeners() override;

  // --- parameters
  int listenParam(CString const& fullName, CParamInterfaceParamListener* listener);
  void unlistenParam(int id);
  void changeParam(int id, CAudioParamChangeData const& change, int undoId) const;
  void resetParam(int id, int group, int element, int undoId, bool firstDefault) const;

  // --- undo
  int createUndoData(CString const& name, bool combinable, int combineId);
  void removeUndoData(int undoId) const;
  // An empty name keeps the name given at creation.
  void submitUndoData(int undoId, CString const& name) const;
  void requestUndoHistory() const;
  void setUndoHistoryPos(int position) const;

  // --- registries, presets and banks
  void listenRegistry(CString const& registryName, CParamInterfaceRegistryListener* listener, int& idOut);
  void unlistenRegistry(int id);
  void setCurrentProgram(int id, int program) const;
  void renamePreset(int id, int program, CString const& name) const;
  void activateFactoryPreset(int id, int index) const;
  // True when the audio side ran the command without error.
  bool activatePreset(int id, CAudioPreset const& preset, int group) const;
  void requestPreset(int id, int requestId, bool factory, int index, int group) const;
  void requestBank(int id, int requestId, bool factory) const;
  void setDefaultPreset(int id, CAudioPreset const& preset) const;
  void activateDefaultPreset(int id) const;
  void exchangeShadowPreset(int id) const;
  void updateShadowPreset(int id) const;

  // Only send; the record maps are left alone.
  void registerParamListener(CParamListener const& record, int id) const;
  void unregisterParamListener(int id) const;
  void registerRegistryListener(CRegistryListener const& record, int id) const;
  void unregisterRegistryListener(int id) const;

  // --- replies, run by the connector with the message reader just behind the reply name
  virtual long onUpdateUndoHistory();
  virtual long onUpdateParamInfo();
  virtual long onUpdateParam();
  virtual long onUpdateRegistry();
  virtual long onRegistryData();

  // The event entries of the five replies; each wraps a handler's error once more.
  static long _onUpdateUndoHistory(CObject* object) {
    if (long err = static_cast<CParamInterfaceClient*>(object)->onUpdateUndoHistory())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateParamInfo(CObject* object) {
    if (long err = static_cast<CParamInterfaceClient*>(object)->onUpdateParamInfo())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateParam(CObject* object) {
    if (long err = static_cast<CParamInterfaceClient*>(object)->onUpdateParam())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateRegistry(CObject* object) {
    if (long err = static_cast<CParamInterfaceClient*>(object)->onUpdateRegistry())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onRegistryData(CObject* object) {
    if (long err = static_cast<CParamInterfaceClient*>(object)->onRegistryData())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }

  int getClientId() const { return clientId; }
  CObject* getEndObject() override { return this; }
  CStructArray<CString, 32> const& getUndoHistory() const { return undoHistory; }
  int getUndoHistoryPos() const { return undoHistoryPos; }

  // Fields, in this order (the mutex held while replies run, and the reader they read from, are
  // those of CParamInterfaceEnd).
  int32_t clientId = 0;
  CParamInterfaceClientConnector* connector = nullptr;
  CStructArray<CString, 32> undoHistory;
  int32_t undoHistoryPos = 0;
  int32_t lastSampleRateSeq = 0;
  int32_t undoCounter = 0;
  int32_t paramListenerCounter = 0;
  CMap<int, CParamListener> paramListeners;
  int32_t registryListenerCounter = 0;
  CMap<int, CRegistryListener> registryListeners;

protected:
  // The id of the n-th object of a kind: the client id in the upper bits, n below.
  int makeId(int n) const { return CParamInterfaceMessage::makeId(clientId, n); }
  // Hands a finished message to the connector; false without a connector or when the audio side
  // failed to run it.
  bool send(CParamInterfaceMessage& message) const;
};

} // namespace qel
