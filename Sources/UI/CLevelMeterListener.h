#pragma once
// Level-meter listeners (tag "ui:level-meter-listener"): invisible children of a level-meter view
// that register with the visualisation exchange "ui.viz-exchange" for one visualisation name
// ("viz-name") and turn its meter records into levels per channel and per band.
//
// A record carries a channel, a channel group, a band and two linear levels (value and peak). The
// listener keeps the latest pair per channel and band, marks that channel and band active, and
// combines the bands of a channel into the channel's level (in dB unless the view wants raw data)
// and the channels of a band into the band's level, with the view's combination modes ("sum",
// "max", "min", "avg", "rms"). It takes records of the group selector's current group only,
// unless the view shows all channels (and "is-ignore-all-channel-meters" is off). With a channels
// list (a value list of channel letters "C", "D", ... given by the view) a record goes to the slot
// that names its internal channel; without one, to the slot of its channel number. With
// "inactive-timeout" above 0.01 s an activity check runs that often: what got no record for one
// to two time-outs goes inactive, and a listener with no active channel left clears itself.
//
// Records with a negative channel or band, or one of kMaxIndex or more, are dropped: they index
// and size the listener's tables. Activity times come from the user interface's clock
// (platform::readUIClock, CLOCK_MONOTONIC unless a test installs its own).
//
// The owner (the parent, a CLevelMeterListenerOwner) numbers its listeners and learns through its
// notifications what changed; channel -1 or band -1 there means everything was cleared.
//
// User-interface thread only; nothing is locked. The exchange, the group selector, the group list
// and the channels list are looked up at every use.

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CPtrKeeper.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CVizExchange.h"

namespace qel {

class CLevelMeterListener;

// A level in decibels; a new one is -400 dB, which is also what a linear 0 becomes.
struct CLevelDB {
  static constexpr double kFloor = -400.0;
  double Value = kFloor;

  CLevelDB() = default;
  explicit CLevelDB(double decibels) : Value(decibels) {}
  // 20 x log10(|x| + 1e-20).
  static double fromLinear(double linear);
};

// How listeners feed the view that holds them, with the state they read from it.
class CLevelMeterListenerOwner : public CCheckedObject {
public:
  enum EComboMode { ComboSum = 0, ComboMax = 1, ComboMin = 2, ComboAvg = 3, ComboRms = 4 };

  CLevelMeterListenerOwner() = default;
  ~CLevelMeterListenerOwner() override = default;

  virtual long exportValues() { return 0; }
  virtual void handleNewBandValue(int /*listenerId*/, int /*band*/, double /*time*/) {}
  virtual void handleNewValue(int /*listenerId*/, int /*channel*/, double /*time*/) {}
  virtual void handleNewValueRaw(int /*listenerId*/, int /*channel*/, double /*time*/, double /*value*/, double /*peak*/) {}
  virtual bool getIsInverted() const { return false; }
  virtual bool getIsMultibandDisplay() const { return false; }
  virtual bool getIsRawData() const { return false; }
  virtual bool getIsShowAllChannels() const { return isShowAllChannels; }
  virtual bool getIsZeroBase() const { return false; }
  virtual void handleChannelCount(int /*listenerId*/) {}
  virtual void handleGroupPerChannelUpdate() {}

  // Reads "combo-mode", "combo-mode-peak", "use-channel-routing" and "audio-channels-list" of
  // `holder` and numbers its listener children in child order (which clears them).
  long initListenerOwner(CObject* holder);
  // A listener that goes leaves the list (the numbers of the others stay).
  void forgetListener(CLevelMeterListener* listener);
  // "sum", "max", "min", "avg", "rms" as 0 to 4; -1 for anything else.
  static int parseComboMode(CString const& text);

  // Fields, in this order.
  int32_t acceptedBand = -1; // 0 or more: listeners keep only records of that band
  bool isShowAllChannels = false;
  CInitArray<cptr<CLevelMeterListener*>, 32> listeners; // children of the holder
  bool isDisplayChanged = true;
  int32_t valueComboMode = ComboSum;
  int32_t peakComboMode = ComboMax;
};

class CLevelMeterListener : public CObject, public CVizListener {
public:
  // Channels and bands a record may name.
  static constexpr int kMaxIndex = 1024;

  // Activity per outer key (a band or a channel) and inner key (a channel or a band).
  class CActivityMap {
  public:
    struct CActivityMapItem {
      bool IsActive = false;
      double LastTime = 0.0;
    };
    // subKey < 0: some item under key is active (and, with other, available there by its inner
    // key); subKey >= 0: item (key, subKey) is active (and subKey is available in other).
    bool isAvailable(int key, CActivityMap const* other, int subKey) const;
    // Active items last touched more than timeout seconds before now go inactive; whether any did.
    bool checkTimeout(double timeout, double now);
    // Every item under key goes inactive with time 0; whether an active one was among them.
    bool deactivate(int key);
    int getActiveCount(CActivityMap const* other) const;
    void activate(int key, int subKey, double now);
    void clear() { items.clear(); }

    CMap<int, CMap<int, CActivityMapItem>> items;
  };

  CLevelMeterListener() = default;
  ~CLevelMeterListener() override = default;

  // Both bases come from the pooled allocator; these pick one of their identical operators.
  static void* operator new(unsigned long size) { return CObject::operator new(size); }
  static void operator delete(void* block) noexcept { CObject::operator delete(block); }

  static CObject* create();
  static void registerHandlers(CObjectHandlers& handlers);

  long init() override;
  long initChilds() override;
  void performRelease() override;
  void removeChild(CObject* child) override;

  // --- CVizListener
  void onClear() override;
  void onData(CString const& name, CAudioVizData* record) override;

  virtual long onAudioChannelsListUpdate();
  virtual long onGroupPerChannelListUpdate();
  virtual long onUpdateTimer();

  // --- the owner's calls
  void setListenerId(int id, CValueList* channels);
  bool setChannelCount(int count);
  void setBandCount(int count, bool fixed);
  void setIsFrozen(bool frozen);
  void clearBands();
  bool getChannelValue(int channel, bool peak, CLevelDB& out) const;
  CLevelDB getAverageChannelValue(bool peak, int mode) const;
  bool calcChannelCombo(int channel, bool peak, double& out) const;
  bool calcBandCombo(int band, bool peak, double& out) const;
  bool isChannelActive(int channel) const { return channelActivity.isAvailable(channel, &bandActivity, -1); }
  bool isBandActive(int band) const { return bandActivity.isAvailable(band, &channelActivity, -1); }

  int getChannelCount() const { return channelPeaks.getCount(); }
  int getBandCount() const { return bandValues.getCount(); }
  int getListenerId() const { return listenerId; }
  bool getIsFrozen() const { return isFrozen; }
  CString const& getVizName() const { return vizName; }
  double getBandValue(int band) const { return band >= 0 && band < bandValues.getCount() ? bandValues[band] : floor; }
  double getBandPeak(int band) const { return band >= 0 && band < bandPeaks.getCount() ? bandPeaks[band] : floor; }

  // Combines linear levels with a mode; false (and the floor) for an empty list.
  bool calcCombo(CArray<double, 32> const& values, double& out, int mode) const;
  void exportBandValues(double time, bool clear);

  // Fields, in this order.
  CTarget<CValueList*> channelsList;
  bool hasChannelsList = false;
  CActivityMap bandActivity;          // band, then channel
  CArray<double, 32> bandPeaks;       // per band, combined over channels (linear)
  CArray<double, 32> bandValues;      // its count is the band count
  CActivityMap channelActivity;       // channel, then band
  CStructArray<CArray<double, 32>, 32> channelBandPeaks;
  CStructArray<CArray<double, 32>, 32> channelBandValues;
  double floor = 0.0;
  CArray<int, 32> groupPerChannel;
  CTarget<CValueList*> groupList;
  double inactiveTimeout = 0.0;
  int32_t initialBandCount = 0;
  CArray<bool, 32> bandChanged;
  bool isFrozen = false;
  bool isIgnoreAllChannelMeters = false;
  bool isBandCountFixed = false;
  bool isRawMode = false;
  int32_t listenerId = -1;
  CLevelMeterListenerOwner* owner = nullptr; // the parent
  CTarget<CParamGroupSelector*> groupSelector;
  CInitArray<CLevelDB, 32> channelPeaks;  // dB, or linear with raw data
  CObject* timer = nullptr;               // the child "update-timer"; forgotten when removed
  CInitArray<CLevelDB, 32> channelValues;
  CTarget<CVizExchange*> exchange;
  CString vizName;

private:
  void updateBand(int band);
  double toLevel(double linear) const;
  // The owner's exportValues, its error written to the log.
  void exportToOwner();
  static double now();
};

} // namespace qel
