#pragma once
// The audio-side end of the protocol of one plug-in instance (class tag "audio:interface-base"):
// the parameter interface base (parameters, registries, presets, undo) extended by the audio
// interface. Through it a client asks for the internal channel count, the number of channel
// groups, the input, output and side-chain channel counts and the sample rate, registers
// visualisation listeners, pulls visualisation data and the export slot names, and triggers the
// import of the host's channel labels. The answers come from the plug-in core through
// `CAudioInterfaceDataProvider`, read at the moment a reply is built, and from the instance's
// visualisation collector ("viz-collector"). The core also tells every client through it that
// processing started or stopped, that visualisation state must be cleared, and that the channel
// counts or the sample rate changed; the collector's updates broadcast the export slot names.
//
// The object takes commands only once the core has handed it its data provider
// (`setDataProvider` attaches it to its base connector); the replies that read the provider are
// not built before that. The host edit hooks go to the provider, so the core can bracket the
// host's automation edits.
//
// Sample-rate replies carry a sequence number that is incremented, written and sent under the end
// mutex, so they leave in strictly increasing order whichever threads send them; a client ignores
// one older than the last it took. The counts, the sample rate, the export slot names, the clearing
// of visualisation and whether it runs (start and stop share one key) are updates with keys, as
// the replies of the parameter interface base are; visualisation data is an answer and has none.
//
// Threads: commands run on the user-interface thread; the operations of the core's table run on
// the audio thread or a host thread too, and take no lock of this object except the end mutex in
// `updateSampleRate`. Visualisation listeners are guarded by the history mutex.

#include <cstdint>

#include "Audio/CParamInterfaceBase.h"
#include "Core/CMap.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CUpdateNotifier.h"

namespace qel {

struct CAudioViz;
class CAudioVizCollector;

// What the plug-in core tells the audio interface; called on whatever thread builds a reply.
class CAudioInterfaceDataProvider : public CCheckedObject {
public:
  ~CAudioInterfaceDataProvider() override = default;
  virtual int getInternalChannelCount() const = 0;
  virtual int getGroupCount() const = 0;
  virtual int getInputChannelCount() const = 0;
  virtual int getOutputChannelCount() const = 0;
  virtual int getSidechainChannelCount() const = 0;
  // Hz.
  virtual double getSampleRate() const = 0;
  virtual void beginParamEdit(CAudioParam* param, int group, int element) = 0;
  virtual void endParamEdit(CAudioParam* param, int group, int element) = 0;
  virtual void importChannelLabels() = 0;
  // Main thread: applies what the audio thread left for the main thread (host values, a new
  // channel layout, a new latency); see `CAudioWrapper::handleAudioNotices`.
  virtual void handleAudioNotices() {}
};

class CAudioInterfaceBase : public CParamInterfaceBase {
public:
  // One registered visualisation listener of some client.
  struct CVizListener {
    CAudioInterfaceBase* Owner = nullptr;
    int32_t ExportSlot = -1; // -1: a visualisation of this instance
    CString VizName;
    CAudioViz* Viz = nullptr; // set for this instance's visualisations
    int32_t Id = 0;
  };

  class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase> {
  public:
    using COwnedUpdateListener<CAudioInterfaceBase>::COwnedUpdateListener;
    void onUpdate(CUpdateData const* data) override;
  };

  CAudioInterfaceBase() = default;
  // Ends the host edits of records never submitted while the hooks still reach the provider.
  ~CAudioInterfaceBase() override;

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);
  long init() override;
  // Detaches the export slot name listener and every visualisation listener (in id order), then
  // releases the interface base.
  void releaseListeners() override;
  void beginParamEdit(CAudioParam* param, int group, int element) override;
  void endParamEdit(CAudioParam* param, int group, int element) override;

  // --- called by the plug-in core; client id -1 means every client
  void setDataProvider(CAudioInterfaceDataProvider* provider);
  void startViz(int clientId);
  void stopViz(int clientId);
  void clearClient();
  void updateIOChannelCounts(int clientId);
  void updateSampleRate(int clientId);
  void updateInternalChannelCount(int clientId);
  void updateGroupCount(int clientId);
  void updateExportSlotNames(int clientId);

  // --- the editor's commands
  // Before every command of the editor (the base connector's `beforeCommand`, on the host's
  // user-interface thread, under the connector and end mutexes and no other lock): what the audio
  // thread played (the host's automation above all) reaches the parameters, their listeners and
  // the host first, as before the host's own calls. So a program, a preset, an A/B switch, an
  // undo or redo step, a reset or a typed value is weighed against what plays: where it sets an
  // element to the value it held before a host point, that is a change, and the older point
  // never lands over it. The editor's timer asks for visualisation data at each tick, so this
  // runs at each tick too, and the editor shows the values last applied. Never waits for the
  // audio thread; nothing when another thread is at it already, or before the provider is set.
  void beforeCommand() override;
  void handleAudioNotices();

  // Command handlers.
  virtual long onListenViz();
  virtual long onUnlistenViz();
  // A visualisation listener too, as "unlisten-viz" forgets it.
  void dropListener(ListenerKind kind, int id) noexcept override;
  virtual long onRequestVizData();
  virtual long onRequestExportSlotNames();
  virtual long onRequestInternalChannelCount();
  virtual long onRequestGroupCount();
  virtual long onRequestIOChannelCounts();
  virtual long onRequestSampleRate();
  virtual long onImportChannelLabels();

  // Fields, in this order.
  CAudioInterfaceDataProvider* DataProvider = nullptr;
  CAudioVizCollector* VizCollector = nullptr;
  CMap<int32_t, CVizListener> VizListeners;
  CPtrKeeper<CExportSlotNameListener*> ExportSlotNameListener;
  int32_t SampleRateCount = 0; // under the end mutex

private:
  void detachViz(CVizListener const& listener);
  // Reads the client id of a request; then the matching update.
  long onRequest(void (CAudioInterfaceBase::*update)(int));
};

} // namespace qel
