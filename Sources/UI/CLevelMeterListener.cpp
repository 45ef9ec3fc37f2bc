/*
 * Turns linear meter records into channel and band levels and pushes them to the view that holds
 * the listener. onData is the main path: it filters a record, finds its channel slot, stores both
 * levels under the band, touches the two activity tables and sends the recombined levels to the
 * owner. The tables mirror each other, and a channel or band counts as active only while a live
 * partner is also live in the other table, so switching off one side darkens both. The owner has
 * to number a listener before combined levels or clears reach it. onClear is the shared reset for
 * numbering, unfreezing, channel list changes and time-outs.
 */
#include "UI/CLevelMeterListener.h"

#include <cmath>

#include "Core/CErrorCode.h"
#include "Core/CHandlerEntry.h"
#include "Platform/Clock.h"
#include "UI/CIntervalTimer.h"

namespace qel {

namespace {

CString const kTimerName("update-timer");

} // namespace

// The sign is dropped and the tiny offset keeps the logarithm finite at zero. A linear 1 gives 0
// dB, and 0.1 or -0.1 gives -20 dB.
double CLevelDB::fromLinear(double linear) { return 20.0 * std::log10(std::fabs(linear) + 1e-20); }

// ---------------------------------------------------------------------------------------------
// Owner

int CLevelMeterListenerOwner::parseComboMode(CString const& text) {
  // The position in this table is the returned mode, so the order has to follow EComboMode and the
  // loop bound has to follow the table's length.
  static char const* const names[] = {"sum", "max", "min", "avg", "rms"};
  for (int i = 0; i < 5; ++i) {
    if (text == names[i])
      return i;
  }
  return -1;
}

// Both modes are parsed before either is stored, so a refused text leaves the former pair in
// place. The channels list is looked up only with routing on; otherwise the listeners get a null
// list and use plain channel numbers.
long CLevelMeterListenerOwner::initListenerOwner(CObject* holder) {
  isDisplayChanged = true;
  int const valueMode = parseComboMode(holder->getStringAttribute(CString("combo-mode")));
  if (valueMode < 0)
    return QEL_ERROR(0, CString(), "@qelstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
  int const peakMode = parseComboMode(holder->getStringAttribute(CString("combo-mode-peak")));
  if (peakMode < 0)
    return QEL_ERROR(0, CString(), "@qelstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
  valueComboMode = valueMode;
  peakComboMode = peakMode;
  cptr<CValueList*> channels;
  if (holder->getBoolAttribute(CString("use-channel-routing"))) {
    if (long err = holder->findObjectByAttr(channels, CString("audio-channels-list"), false))
      return QEL_PASS_ERROR(err, holder->getFullName());
  }
  listeners.clear();
  CInitArray<cptr<CObject*>, 32> const childs = holder->getChilds();
  for (int i = 0; i < childs.getCount(); ++i) {
    auto* listener = detail::objectAs<CLevelMeterListener>(childs[i].Ptr);
    if (!listener)
      continue;
    listeners.add(cptr<CLevelMeterListener*>(listener));
  }
  // Numbering waits until the list is complete, because setListenerId can clear a listener, and
  // that already calls back into the owner, which may read its listeners.
  for (int i = 0; i < listeners.getCount(); ++i)
    listeners[i]->setListenerId(i, channels.Ptr);
  return 0;
}

// Walks backwards so that an erase does not shift entries still to be visited. Afterwards position
// and number can differ: when listener 0 of three goes, the one numbered 1 sits at position 0.
void CLevelMeterListenerOwner::forgetListener(CLevelMeterListener* listener) {
  for (int i = listeners.getCount() - 1; i >= 0; --i) {
    if (listeners[i].Ptr == listener)
      listeners.erase(i);
  }
}

// ---------------------------------------------------------------------------------------------
// Activity tables

bool CLevelMeterListener::CActivityMap::isAvailable(int key, CActivityMap const* other, int subKey) const {
  // Looks the key up without creating it, so asking about an unknown band or channel does not grow
  // the table.
  auto const* outer = items.findNode(key);
  if (!outer)
    return false;
  if (subKey >= 0) {
    auto const* item = outer->value.findNode(subKey);
    if (!item || !item->value.IsActive)
      return false;
    // The nested call passes no further table, so the cross-check goes one level deep: it asks
    // whether subKey has an active item of its own in the other table.
    return !other || other->isAvailable(subKey, nullptr, -1);
  }
  for (auto it = outer->value.begin(); it != outer->value.end(); ++it) {
    if (it.value().IsActive && (!other || other->isAvailable(it.key(), nullptr, -1)))
      return true;
  }
  return false;
}

// Reports only items that switch off in this call, so a quiet meter is not announced again on
// later checks. The comparison is strict: with a time-out of 2 s and a last touch at 10.0, an item
// is still active at 12.0 and goes off at 12.1. Expired items stay in the table.
bool CLevelMeterListener::CActivityMap::checkTimeout(double timeout, double now) {
  bool changed = false;
  for (auto outer = items.begin(); outer != items.end(); ++outer) {
    for (auto it = outer.value().begin(); it != outer.value().end(); ++it) {
      CActivityMapItem& item = it.value();
      if (item.IsActive && now - item.LastTime > timeout) {
        item.IsActive = false;
        changed = true;
      }
    }
  }
  return changed;
}

bool CLevelMeterListener::CActivityMap::deactivate(int key) {
  auto* outer = items.findNode(key);
  if (!outer)
    return false;
  bool changed = false;
  for (auto it = outer->value.begin(); it != outer->value.end(); ++it) {
    // The old state has to be read before the next line overwrites it, or the result would be
    // false every time.
    changed = changed || it.value().IsActive;
    it.value().IsActive = false;
    it.value().LastTime = 0.0;
  }
  return changed;
}

// Counts outer keys, not items: a band fed by three channels adds 1.
int CLevelMeterListener::CActivityMap::getActiveCount(CActivityMap const* other) const {
  int count = 0;
  for (auto it = items.begin(); it != items.end(); ++it)
    count += isAvailable(it.key(), other, -1) ? 1 : 0;
  return count;
}

void CLevelMeterListener::CActivityMap::activate(int key, int subKey, double now) {
  CActivityMapItem& item = items[key][subKey];
  item.IsActive = true;
  item.LastTime = now;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CObject* CLevelMeterListener::create() { return new CLevelMeterListener; }

// These names have to equal the event names given to the timer and to the bind and listen calls
// below; a mismatch would leave the handler uncalled.
void CLevelMeterListener::registerHandlers(CObjectHandlers& handlers) {
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("audio-channels-list-update"), &handlerEntry<&CLevelMeterListener::onAudioChannelsListUpdate>);
  handlers.regEvent(CString("group-per-channel-list-update"), &handlerEntry<&CLevelMeterListener::onGroupPerChannelListUpdate>);
  handlers.regEvent(CString("update-timer"), &handlerEntry<&CLevelMeterListener::onUpdateTimer>);
}

double CLevelMeterListener::now() { return platform::readUIClock(); }

// The order matters: the parent has to be a listener owner, and the visualisation name has to be
// known before it is used to register with the exchange. A missing exchange is passed over here,
// while a missing or unsuitable parent or an empty name fails the set-up.
long CLevelMeterListener::init() {
  if (long err = CObject::init())
    return QEL_PASS_ERROR(err, getFullName());
  CString const parentPath("^");
  if (!parent)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2')", parentPath,
                     buildObjectName(parentPath));
  owner = dynamic_cast<CLevelMeterListenerOwner*>(parent);
  if (!owner)
    return QEL_ERROR(0, getFullName(), "@qelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                     parentPath, buildObjectName(parentPath));
  groupSelector.bindRequired(this, CString(), CString(), nullptr, CString("group-selector"));
  floor = 0.0;
  isBandCountFixed = false;
  isIgnoreAllChannelMeters = getBoolAttribute(CString("is-ignore-all-channel-meters"));
  isRawMode = getBoolAttribute(CString("is-raw-mode"));
  int const bands = getIntAttribute(CString("init-band-count"));
  // Clamped to 0 to kMaxIndex, because onClear sizes the band tables with it.
  initialBandCount = bands < 0 ? 0 : (bands > kMaxIndex ? kMaxIndex : bands);
  vizName = getStringAttribute(CString("viz-name"));
  if (vizName.isEmpty())
    return QEL_ERROR(0, getFullName(), "@qelstr_CLevelMeterListener_init_NoVizName Visual object name is not defined.");
  exchange.bindRequired(this, CString("ui.viz-exchange"), CString(), nullptr, CString());
  if (CVizExchange* found = exchange.get())
    found->registerVizListener(this, vizName, -1, -1, -1);
  inactiveTimeout = getDoubleAttribute(CString("inactive-timeout"));
  // Written as a negated comparison so that a NaN also ends here. Without a timer nothing expires
  // by time, and levels stay active until a clear or a group change.
  if (!(inactiveTimeout > 0.01))
    return 0;
  CAttribute interval;
  interval = inactiveTimeout;
  cptr<CObject*> made;
  if (long err = createIntervalTimerChild(*this, kTimerName, interval, CString("update-timer"), made))
    return QEL_PASS_ERROR(err, getFullName());
  timer = made.Ptr;
  return 0;
}

long CLevelMeterListener::initChilds() {
  if (long err = CObject::initChilds())
    return QEL_PASS_ERROR(err, getFullName());
  groupList.bind(this, CString(".group-per-channel-values"), CString("group-per-channel-list-update"), nullptr, CString());
  groupList.listen(CString("values-changed"), CString("group-per-channel-list-update"));
  return 0;
}

// Leaves the exchange and the owner's list before the base class releases the object, so neither
// goes on referring to a listener that is being torn down.
void CLevelMeterListener::performRelease() {
  if (CVizExchange* found = exchange.get())
    found->unregisterVizListener(this, vizName);
  if (owner)
    owner->forgetListener(this);
  CObject::performRelease();
}

void CLevelMeterListener::removeChild(CObject* child) {
  // The timer is held as a plain pointer, so it is dropped before the base class lets the child
  // go.
  if (child == timer)
    timer = nullptr;
  CObject::removeChild(child);
}

// The number is stored first because onClear tells the owner about combined levels only for a
// number of 0 or more. Without a channels list or an initial band count there is nothing to size
// in advance, and the tables grow with the first records.
void CLevelMeterListener::setListenerId(int id, CValueList* channels) {
  listenerId = id;
  if (channels) {
    channelsList.bind(this, channels->getFullName(), CString(), nullptr, CString());
    channelsList.listen(CString("values-changed"), CString("audio-channels-list-update"));
    hasChannelsList = true;
  }
  if (hasChannelsList || initialBandCount >= 1)
    onClear();
}

void CLevelMeterListener::setIsFrozen(bool frozen) {
  if (frozen == isFrozen)
    return;
  // The flag has to change before the clear, since onClear does nothing while frozen. Freezing
  // keeps the last levels; unfreezing starts from empty tables.
  isFrozen = frozen;
  if (!frozen)
    onClear();
}

// ---------------------------------------------------------------------------------------------
// Records

double CLevelMeterListener::toLevel(double linear) const {
  return owner && owner->getIsRawData() ? linear : CLevelDB::fromLinear(linear);
}

// Serves callers that return nothing and so cannot pass an error on; onUpdateTimer calls the owner
// directly and returns the error instead.
void CLevelMeterListener::exportToOwner() {
  if (owner)
    echoAndDropError(owner->exportValues());
}

// Activity is emptied before the counts change, so an owner notified from setChannelCount already
// sees inactive channels. With a channels list the slot count follows it, and a list that cannot
// be found gives 0 slots. Without one the slots and their last levels stay and merely read as
// inactive, so callers of getChannelValue have to heed its result.
void CLevelMeterListener::onClear() {
  if (isFrozen)
    return;
  isBandCountFixed = false;
  bandActivity.clear();
  channelActivity.clear();
  if (hasChannelsList) {
    CValueList* list = channelsList.get();
    setChannelCount(list ? list->getValues(false).getCount() : 0);
  }
  setBandCount(initialBandCount, false);
  clearBands();
  if (listenerId < 0 || !owner)
    return;
  if (isRawMode) {
    owner->handleNewValueRaw(listenerId, -1, 0.0, 0.0, 0.0);
    return;
  }
  owner->handleNewValue(listenerId, -1, 0.0);
  exportBandValues(-1.0, true);
  exportToOwner();
}

long CLevelMeterListener::onAudioChannelsListUpdate() {
  onClear();
  return 0;
}

// Drops a record unless it is a meter record of this listener's visualisation name; the type tag
// is what permits the cast below. At most one slot takes a record: with a channels list that
// repeats a letter, the first match ends the search.
void CLevelMeterListener::onData(CString const& name, CAudioVizData* record) {
  if (isFrozen || !owner || record == nullptr || name != vizName || record->typeTag != CAudioVizData::kMeter)
    return;
  auto const* meter = static_cast<CAudioVizDataMeter const*>(record);
  // Channels and bands index and size the tables: what lies outside them is no meter reading.
  if (meter->channel < 0 || meter->channel >= kMaxIndex || meter->band < 0 || meter->band >= kMaxIndex)
    return;
  // The group filter is skipped only when the owner shows all channels and this listener does not
  // ignore such meters.
  if (!(isIgnoreAllChannelMeters == false && owner->getIsShowAllChannels())) {
    // Without a selector every group passes; the reference reports the missing selector.
    CParamGroupSelector* selector = groupSelector.get();
    if (selector && meter->group != selector->getGroupIndex())
      return;
  }
  int band = meter->band;
  if (owner->acceptedBand >= 0) {
    if (band != owner->acceptedBand)
      return;
    // A single accepted band is kept at position 0. With acceptedBand 3, a record of band 3 is
    // stored as band 0 and the others are dropped.
    band = 0;
  }
  CString key;
  int slotCount = 0;
  CValueList* list = nullptr;
  if (hasChannelsList) {
    list = channelsList.get();
    slotCount = list ? list->getValues(false).getCount() : 0;
    // Builds the letter looked for in the list: channel 0 seeks "C", channel 1 seeks "D".
    key += 67 + meter->channel;
  } else {
    // Grows but does not shrink: with 2 slots a record of channel 5 makes 6, and a later one of
    // channel 1 keeps them.
    slotCount = getChannelCount() > meter->channel + 1 ? getChannelCount() : meter->channel + 1;
  }
  setChannelCount(slotCount);
  // The list may have changed during the owner's notification.
  if (hasChannelsList)
    list = channelsList.get();
  int handled = -1;
  for (int i = 0; i < getChannelCount(); ++i) {
    // The list's length is checked again because it can be shorter than the channel count once the
    // owner has been notified.
    if (list ? !(i < list->getValues(false).getCount() && list->getValues(false)[i] == key) : i != meter->channel)
      continue;
    // If the list has vanished, the test above falls back to the channel number; stopping here
    // keeps the reading out of a slot picked that way.
    if (hasChannelsList && !list)
      break;
    // Raw mode hands over the untouched linear pair and stores nothing, so levels, activity and
    // exports do not change.
    if (isRawMode) {
      owner->handleNewValueRaw(listenerId, i, meter->time, meter->level1, meter->level2);
      return;
    }
    CArray<double, 32>& peaks = channelBandPeaks[i];
    CArray<double, 32>& values = channelBandValues[i];
    // Rows are padded with zeros up to the band. The padding does not enter a combination, because
    // calcChannelCombo takes only bands active for this channel.
    while (peaks.getCount() < band + 1)
      peaks.add(0.0);
    while (values.getCount() < band + 1)
      values.add(0.0);
    // A fixed band count refuses higher bands: with 4 fixed, band 4 is dropped and nothing is
    // exported. Otherwise the count grows to 5.
    if (band >= getBandCount()) {
      if (isBandCountFixed)
        continue;
      setBandCount(band + 1, false);
    }
    peaks[band] = meter->level2;
    values[band] = meter->level1;
    updateBand(band);
    double const time = now();
    // Both tables get the same time so that the pair expires together. This has to come before the
    // combination, which yields nothing for an inactive channel.
    bandActivity.activate(band, i, time);
    channelActivity.activate(i, band, time);
    double peak = 0.0, value = 0.0;
    if (calcChannelCombo(i, true, peak) && calcChannelCombo(i, false, value)) {
      // Bands are combined as linear values and only the result is converted: 0.5 and 0.25 with
      // "sum" give 0.75, about -2.5 dB.
      channelPeaks[i] = CLevelDB(toLevel(peak));
      channelValues[i] = CLevelDB(toLevel(value));
      if (listenerId >= 0)
        owner->handleNewValue(listenerId, i, meter->time);
    }
    handled = i;
    break;
  }
  if (handled >= 0 && listenerId >= 0) {
    exportBandValues(meter->time, false);
    exportToOwner();
  }
}

// ---------------------------------------------------------------------------------------------
// Combinations

bool CLevelMeterListener::calcCombo(CArray<double, 32> const& values, double& out, int mode) const {
  int const n = values.getCount();
  if (n == 0) {
    out = floor;
    return false;
  }
  double result = 0.0;
  switch (mode) {
  case CLevelMeterListenerOwner::ComboSum:
    for (int i = 0; i < n; ++i)
      result += values[i];
    break;
  case CLevelMeterListenerOwner::ComboMax:
    // The start value lies far below expected linear levels, so the first reading replaces it;
    // "min" mirrors this with 1e8.
    result = -1e8;
    for (int i = 0; i < n; ++i)
      result = values[i] > result ? values[i] : result;
    break;
  case CLevelMeterListenerOwner::ComboMin:
    result = 1e8;
    for (int i = 0; i < n; ++i)
      result = values[i] < result ? values[i] : result;
    break;
  case CLevelMeterListenerOwner::ComboAvg:
    for (int i = 0; i < n; ++i)
      result += values[i];
    result /= n;
    break;
  case CLevelMeterListenerOwner::ComboRms:
    for (int i = 0; i < n; ++i)
      result += values[i] * values[i];
    result = std::sqrt(result / n);
    break;
  default:
    result = 0.0;
    break;
  }
  out = result;
  return true;
}

// Leaves out bands that this channel no longer feeds, even if another channel keeps them active,
// so an expired level does not linger in the sum. Without an owner the mode is 0, "sum".
bool CLevelMeterListener::calcChannelCombo(int channel, bool peak, double& out) const {
  if (channel < 0 || channel >= channelBandPeaks.getCount() || !isChannelActive(channel)) {
    out = floor;
    return false;
  }
  CArray<double, 32> const& source = peak ? channelBandPeaks[channel] : channelBandValues[channel];
  CArray<double, 32> list;
  for (int b = 0; b < source.getCount(); ++b) {
    if (bandActivity.isAvailable(b, nullptr, channel))
      list.add(source[b]);
  }
  return calcCombo(list, out, owner ? (peak ? owner->peakComboMode : owner->valueComboMode) : 0);
}

bool CLevelMeterListener::calcBandCombo(int band, bool peak, double& out) const {
  if (!isBandActive(band)) {
    out = floor;
    return false;
  }
  CStructArray<CArray<double, 32>, 32> const& source = peak ? channelBandPeaks : channelBandValues;
  CArray<double, 32> list;
  for (int c = 0; c < source.getCount(); ++c) {
    // Rows differ in length, since each grows only to the highest band its channel has received;
    // the length test keeps shorter rows from being read past their end.
    if (channelActivity.isAvailable(c, nullptr, band) && band < source[c].getCount())
      list.add(source[c][band]);
  }
  return calcCombo(list, out, owner ? (peak ? owner->peakComboMode : owner->valueComboMode) : 0);
}

void CLevelMeterListener::updateBand(int band) {
  while (bandChanged.getCount() < band + 1)
    bandChanged.add(true);
  bandChanged[band] = true;
}

// Sends only bands marked as changed. A clear sends one notification with band -1 and leaves
// stored values and marks alone. An inactive band keeps its mark and is tried again at the next
// export.
void CLevelMeterListener::exportBandValues(double time, bool clear) {
  if (clear) {
    if (listenerId >= 0 && owner)
      owner->handleNewBandValue(listenerId, -1, time);
    return;
  }
  for (int b = 0; b < bandChanged.getCount(); ++b) {
    if (!bandChanged[b])
      continue;
    double result = 0.0;
    if (calcBandCombo(b, false, result) && b < bandValues.getCount()) {
      // Stored before the notification, so an owner that calls getBandValue from its handler reads
      // the new value.
      bandValues[b] = result;
      bandChanged[b] = false;
      if (listenerId >= 0 && owner)
        owner->handleNewBandValue(listenerId, b, time);
    }
    if (calcBandCombo(b, true, result) && b < bandPeaks.getCount())
      bandPeaks[b] = result;
  }
}

// ---------------------------------------------------------------------------------------------
// Counts

void CLevelMeterListener::setBandCount(int count, bool fixed) {
  count = count < 0 ? 0 : (count > kMaxIndex ? kMaxIndex : count);
  int const old = bandValues.getCount();
  // Bands that a smaller count drops leave no activity behind to keep their channels lit.
  for (int b = count; b < old; ++b)
    bandActivity.deactivate(b);
  bandValues.setItemCount(count);
  bandPeaks.setItemCount(count);
  for (int b = old; b < count; ++b) {
    bandValues[b] = floor;
    bandPeaks[b] = floor;
    bandActivity.deactivate(b);
  }
  int const oldFlags = bandChanged.getCount();
  bandChanged.setItemCount(count);
  for (int b = oldFlags; b < count; ++b)
    bandChanged[b] = true;
  if (fixed)
    initialBandCount = count;
  if (owner)
    owner->isDisplayChanged = true;
  if (fixed) {
    clearBands();
    isBandCountFixed = true;
  }
}

// Empties each channel's row but keeps one row per channel. channelActivity is left as it is: with
// no band active any more, isChannelActive is false for every channel.
void CLevelMeterListener::clearBands() {
  for (int b = 0; b < bandValues.getCount(); ++b) {
    bandValues[b] = floor;
    bandPeaks[b] = floor;
    if (b < bandChanged.getCount())
      bandChanged[b] = false;
    bandActivity.deactivate(b);
  }
  for (int c = 0; c < channelBandPeaks.getCount(); ++c) {
    channelBandPeaks[c].clear();
    channelBandValues[c].clear();
  }
}

bool CLevelMeterListener::setChannelCount(int count) {
  count = count < 0 ? 0 : (count > kMaxIndex ? kMaxIndex : count);
  // An unchanged count returns before the owner is told, which matters because onData calls this
  // for every record it accepts up to that point.
  if (channelPeaks.getCount() == count && channelValues.getCount() == count)
    return false;
  int const old = channelPeaks.getCount();
  // The four arrays are indexed by the same slot and have to be resized together.
  channelPeaks.setItemCount(count);
  channelValues.setItemCount(count);
  channelBandPeaks.setItemCount(count);
  channelBandValues.setItemCount(count);
  double const floorDB = CLevelDB::fromLinear(floor);
  if (owner && owner->getIsMultibandDisplay()) {
    // One bar per band: a band's bar sits in the channel arrays at the band's position.
    for (int c = 0; c < count; ++c) {
      for (int b = 0; b < channelBandPeaks[c].getCount(); ++b) {
        if (b < count)
          channelPeaks[b] = CLevelDB(floorDB);
        channelBandPeaks[c][b] = 0.0;
        if (b < bandChanged.getCount())
          bandChanged[b] = true;
      }
      for (int b = 0; b < channelBandValues[c].getCount(); ++b) {
        if (b < count)
          channelValues[b] = CLevelDB(floorDB);
        channelBandValues[c][b] = 0.0;
        if (b < bandChanged.getCount())
          bandChanged[b] = true;
      }
    }
  }
  for (int c = old; c < count; ++c) {
    channelPeaks[c] = CLevelDB(floorDB);
    channelValues[c] = CLevelDB(floorDB);
  }
  // The owner is told last, when sizes and start levels agree, because its handler may read this
  // listener.
  if (owner) {
    owner->isDisplayChanged = true;
    owner->handleChannelCount(listenerId);
  }
  return true;
}

// The output is written in every case; the result tells whether the channel is active, so false
// can come with an old level.
bool CLevelMeterListener::getChannelValue(int channel, bool peak, CLevelDB& out) const {
  if (channel < 0 || channel >= channelPeaks.getCount()) {
    out = CLevelDB(CLevelDB::fromLinear(floor));
    return false;
  }
  out = peak ? channelPeaks[channel] : channelValues[channel];
  return isChannelActive(channel);
}

// The mode here is not a combination mode: negative takes the lowest active channel, 0 the mean,
// positive the highest. The mean is taken over the stored levels, so -10 dB and -20 dB give -15
// dB. With no active channel the result is -400.
CLevelDB CLevelMeterListener::getAverageChannelValue(bool peak, int mode) const {
  double result = mode < 0 ? 400.0 : CLevelDB::kFloor;
  double sum = 0.0;
  int active = 0;
  for (int c = 0; c < getChannelCount(); ++c) {
    CLevelDB level;
    if (!getChannelValue(c, peak, level))
      continue;
    ++active;
    sum += level.Value;
    if (mode > 0 && level.Value > result)
      result = level.Value;
    if (mode < 0 && level.Value < result)
      result = level.Value;
  }
  if (active == 0)
    return CLevelDB();
  return CLevelDB(mode == 0 ? sum / active : result);
}

// ---------------------------------------------------------------------------------------------
// Groups and activity

long CLevelMeterListener::onGroupPerChannelListUpdate() {
  CValueList* list = groupList.get();
  if (!list)
    return 0;
  CStructArray<CString, 32> const& values = list->getValues(false);
  int const count = values.getCount() < kMaxIndex ? values.getCount() : kMaxIndex;
  groupPerChannel.setItemCount(count);
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    int const group = values[i].getInt(-1, &ok);
    // A text that is no number becomes group -1. For "1", "2", "x" with group 1 selected, channels
    // 1 and 2 go inactive below.
    groupPerChannel[i] = ok ? group : -1;
  }
  if (owner)
    owner->handleGroupPerChannelUpdate();
  // With all channels shown no group is filtered, so activity stays as it is.
  if (!isIgnoreAllChannelMeters && owner && owner->getIsShowAllChannels())
    return 0;
  CParamGroupSelector* selector = groupSelector.get();
  if (!selector)
    return 0;
  int const current = selector->getGroupIndex();
  bool any = false;
  for (int c = 0; c < groupPerChannel.getCount(); ++c) {
    if (groupPerChannel[c] != current)
      any = channelActivity.deactivate(c) || any;
  }
  if (any && listenerId >= 0 && owner)
    owner->handleNewBandValue(listenerId, -1, 0.0);
  return 0;
}

// While the exchange is missing or inactive nothing expires, so the last levels stay up. Both
// tables are tested against one reading of the clock, so pairs touched together expire together.
long CLevelMeterListener::onUpdateTimer() {
  if (!(inactiveTimeout >= 0.01))
    return 0;
  CVizExchange* found = exchange.get();
  if (!found || !found->getIsActive())
    return 0;
  double const time = now();
  // A band or channel that goes quiet while others play is drawn dark now, not when the next
  // reading happens to redraw the meter: none may come (the host stopped the audio).
  if (bandActivity.checkTimeout(inactiveTimeout, time)) {
    // Once no band is left, the owner gets a single band clear in place of one notification per
    // band.
    if (bandActivity.getActiveCount(&channelActivity) == 0)
      exportBandValues(-1.0, true);
    if (listenerId >= 0 && owner) {
      if (long err = owner->exportValues())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  // A separate step, not joined to the band check, because each call also switches off its own
  // table's items.
  if (channelActivity.checkTimeout(inactiveTimeout, time)) {
    if (channelActivity.getActiveCount(&bandActivity) == 0) {
      // onClear exports by itself, so the direct export is needed only while some channel is still
      // active.
      onClear();
    } else if (listenerId >= 0 && owner) {
      if (long err = owner->exportValues())
        return QEL_PASS_ERROR(err, getFullName());
    }
  }
  return 0;
}

} // namespace qel
