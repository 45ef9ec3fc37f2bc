#pragma once
// The audio side's end of the user interface's command transport (class tag
// "audio:interface-base", the object "interface-base" under "plugin"), as the plug-in core sees
// it: the core hands itself over as the data provider (channel counts, sample rate, edit
// gestures, label imports) and asks the interface base to tell every connected client about
// processing starting and stopping, new channel counts and a new sample rate.
//
// The transport to the clients and the commands that arrive from them are not part of this class
// yet: until they are, no client can be connected, so every message to "all clients" reaches
// nobody and the operations below change nothing but the provider pointer. The attributes
// "base-connector", "undo-count-max", "param-collector" and "viz-collector" are kept as data.
//
// Threads: `setDataProvider` runs on the host's control thread while no processing runs; the
// messages are sent from the control thread (start and stop, sample rate) and from the audio
// thread's single-sample run (channel counts); none of them locks or allocates.

#include "Audio/CAudioParam.h"
#include "Core/CObject.h"

namespace qel {

class CAudioEventList;
class CAudioParamUndoData;

// What the interface base asks the plug-in core.
class CAudioInterfaceDataProvider {
public:
  virtual ~CAudioInterfaceDataProvider() = default;
  virtual int getInternalChannelCount() const = 0;
  virtual int getGroupCount() const = 0;
  virtual int getInputChannelCount() const = 0;
  virtual int getOutputChannelCount() const = 0;
  virtual int getSidechainChannelCount() const = 0;
  virtual double getSampleRate() const = 0;
  virtual void beginParamEdit(CAudioParam* param, int group, int element) = 0;
  virtual void endParamEdit(CAudioParam* param, int group, int element) = 0;
  virtual void importChannelLabels() = 0;
};

// Through which a parameter registry asks the plug-in core to refresh the automatic routing after
// it has applied a preset.
class CAudioRoutingInfoProvider {
public:
  virtual ~CAudioRoutingInfoProvider() = default;
  virtual void acquireRoutingInfo(CAudioParamUndoData* undoData, CAudioEventList* eventList) = 0;
};

class CAudioInterfaceBase : public CObject {
public:
  CAudioInterfaceBase() = default;
  ~CAudioInterfaceBase() override = default;

  static CObject* create();

  void setDataProvider(CAudioInterfaceDataProvider* provider) { DataProvider = provider; }
  CAudioInterfaceDataProvider* getDataProvider() const { return DataProvider; }

  // Messages to one client by its number, -1 for all of them.
  void startViz(int client);
  void stopViz(int client);
  void clearClient(int client = -1);
  void updateIOChannelCounts(int client);
  void updateSampleRate(int client);

  // The audio side's connector object, named by "base-connector"; null while there is none.
  CObject* getBaseConnector() const;

  CAudioInterfaceDataProvider* DataProvider = nullptr;
};

} // namespace qel
