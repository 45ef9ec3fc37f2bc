#pragma once
// The user interface's end of the protocol with the audio side of one instance ("audio:interface-
// client"): the parameter interface client (parameters, registries, presets, undo) extended by
// the audio interface. It keeps the user interface's copy of the instance's channel counts, group
// count and sample rate, and raises "update-internal-channel-count", "update-group-count",
// "update-io-channel-counts" or "update-sample-rate" on itself after storing a new value; before
// any reply it reports 2 internal channels, 2 groups, 2 inputs, 2 outputs, no side-chain channels
// and 44100 Hz. It registers visualisation listeners on the audio side and passes visualisation
// data and export slot names on to one visualisation processor; it names channel groups from the
// text parameter named by "group-names-param" (or by number, "1" for group 0, while it has none);
// and it forwards the import of channel labels ("import-channel-labels").
//
// Sample-rate replies carry a sequence number: one older than the last accepted is ignored, so a
// rate built earlier never replaces one built later. A reply that is shorter than its arguments
// changes nothing: the counts keep their old values and no event is raised. Visualisation replies
// that arrive while no processor is set are ignored.
//
// Visualisation listener ids are the client id x 65536 plus a count of this client's own; a client
// hands out at most 65535 of them (see listenViz), so its ids never reach those of the next client.
//
// Everything runs on the user-interface thread (senders are called by user-interface objects,
// replies run by the client connector under the client's mutex); no lock of its own is taken.

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioVizCollector.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Other/CParamInterfaceClient.h"

namespace qel {

class CAudioInterfaceClient : public CParamInterfaceClient {
public:
  // One registered visualisation listener.
  struct CVizListener {
    int32_t ExportSlot = -1; // -1: this instance's own visualisation
    CString VizName;
  };

  // Follows the group-names parameter into the client's copy of its description and values.
  class CGroupNamesParamListener : public CParamInterfaceParamListener {
  public:
    explicit CGroupNamesParamListener(CAudioInterfaceClient* owner) : Owner(owner) {}
    long onParamInfoChange(CInputStream& stream) override;
    void onParamChange(CAudioParamChangeData const& change) override;

    CAudioInterfaceClient* Owner;
  };

  // The most visualisation listeners one client hands out.
  static constexpr int kMaxVizListeners = 65535;

  CAudioInterfaceClient();
  ~CAudioInterfaceClient() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  // The parameter client's init, the defaults, the four requests, then the group-names parameter.
  long init() override;
  // "unlisten-viz" for every visualisation listener in id order, then the parameter client's
  // release.
  void releaseListeners() override;

  // --- visualisation
  // The new listener's id; -1 (nothing registered or sent) once kMaxVizListeners were handed out.
  int listenViz(int exportSlot, CString const& name);
  // Sends "unlisten-viz" when the id is registered; otherwise does nothing.
  void unlistenViz(int id);
  void requestVizData(double framesPerSecond) const;
  void requestExportSlotNames() const;
  void registerVizListener(CVizListener const& record, int id) const;
  void unregisterVizListener(int id) const;

  // --- the instance's counts and sample rate
  void requestInternalChannelCount() const;
  void requestGroupCount() const;
  void requestIOChannelCounts() const;
  void requestSampleRate() const;
  int getInternalChannelCount() const { return internalChannelCount; }
  int getGroupCount() const { return groupCount; }
  int getInputChannelCount() const { return inputChannelCount; }
  int getOutputChannelCount() const { return outputChannelCount; }
  int getSidechainChannelCount() const { return sidechainChannelCount; }
  double getSampleRate() const { return sampleRate; }

  // The display name of a channel group (undo-step names, group selectors).
  CString getGroupName(int group) const;

  // --- replies and events
  virtual long onClearClient();
  virtual long onStartViz();
  virtual long onStopViz();
  virtual long onUpdateInternalChannelCount();
  virtual long onUpdateGroupCount();
  virtual long onUpdateIOChannelCounts();
  virtual long onUpdateSampleRate();
  virtual long onVizData();
  virtual long onExportSlotNames();
  virtual long onImportChannelLabels();

  // The event entries; each wraps a handler's error once more.
  static long _onClearClient(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onClearClient())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onStartViz(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onStartViz())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onStopViz(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onStopViz())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateInternalChannelCount(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onUpdateInternalChannelCount())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateGroupCount(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onUpdateGroupCount())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateIOChannelCounts(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onUpdateIOChannelCounts())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onUpdateSampleRate(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onUpdateSampleRate())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onVizData(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onVizData())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onExportSlotNames(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onExportSlotNames())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }
  static long _onImportChannelLabels(CObject* object) {
    if (long err = static_cast<CAudioInterfaceClient*>(object)->onImportChannelLabels())
      return QEL_PASS_ERROR(err, CString());
    return 0;
  }

  // Fields, in this order.
  int32_t vizListenerCounter = 0;
  CMap<int, CVizListener> vizListeners;
  CAudioInterfaceVizProcessor* vizProcessor = nullptr; // not owned; set by the visualisation exchange
  int32_t internalChannelCount = 2;
  int32_t groupCount = 2;
  int32_t inputChannelCount = 2;
  int32_t outputChannelCount = 2;
  int32_t sidechainChannelCount = 0;
  double sampleRate = 44100.0;
  CPtrKeeper<CAudioParamInfo*> groupNamesInfo;
  CAudioParamStorage groupNamesValues;
  CGroupNamesParamListener groupNamesListener;

private:
  // Reads one i32 into the value, then raises the event; the value stays on a read error.
  long updateCount(int32_t& value, char const* eventName);
  // Sends a request that carries only the client id.
  void sendRequest(char const* name) const;
};

} // namespace qel
