// Level-meter listeners under an owner of the test's own (bands, channels, channel lists,
// combinations, activity on the rig's clock, raw mode, refused records), the level-meter base as a
// view without drawing (texts, sums, the output list, set-up errors), and one meter record from the
// real collector through the reply and the exchange to the view's "sum-value".

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "UI/MeterRig.h"

using meterrig::MeterRig;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using Items = std::vector<std::string>;

namespace {

// Levels go in as linear amplitudes, not decibels: 0.5 here is read back from the listener as
// about -6.02 dB. The default time of 1.0 is the same for each record that doesn't name one, so
// tests that depend on age move the rig's clock instead.
qel::CAudioVizDataMeter record(int channel, int group, int band, double value, double peak, double time = 1.0) {
  qel::CAudioVizDataMeter r;
  r.channel = channel;
  r.group = group;
  r.band = band;
  r.time = time;
  r.level1 = value;
  r.level2 = peak;
  return r;
}

// The record is taken by value and lives on this function's stack, so the pointer handed to onData
// is valid just for the duration of the call. The default name has to match the name the listener
// was set up for; a different one makes the listener drop the record.
void feed(qel::CLevelMeterListener* listener, qel::CAudioVizDataMeter r, char const* name = "meter") {
  listener->onData(CString(name), &r);
}

// Returns the level in dB even when the channel is inactive, so a caller that cares about the
// difference passes "active" as well. An inactive or negative channel reads as -400.0, which alone
// can't be told from a very quiet signal.
double channelValue(qel::CLevelMeterListener* listener, int channel, bool* active = nullptr, bool peak = false) {
  qel::CLevelDB level;
  bool const isActive = listener->getChannelValue(channel, peak, level);
  if (active)
    *active = isActive;
  return level.Value;
}

} // namespace

// Walks one listener through three band rules in turn: free growth, a fixed count, and an accepted
// band. The steps share the listener, so the fixed count of 1 set in the middle still holds in the
// last part.
TEST(LevelMeterListener, BandsGrowUnlessFixedAndTheAcceptedBandIsStoredAsBandZero) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getListenerId(), 0);
  EXPECT_EQ(l->getBandCount(), 1) << "the initial band count after the first clear";
  // Band 3 needs slots 0 to 3, so the count grows from 1 to 4. Growth doesn't activate the skipped
  // bands, which is why band 0 stays inactive.
  feed(l, record(0, 0, 3, 0.5, 0.5));
  EXPECT_EQ(l->getBandCount(), 4);
  EXPECT_TRUE(l->isBandActive(3));
  EXPECT_FALSE(l->isBandActive(0));

  // The second argument fixes the count. A record for band 3 then no longer grows the table and is
  // dropped, where the same record had grown it to 4 before.
  l->setBandCount(1, true);
  feed(l, record(0, 0, 3, 0.5, 0.5));
  EXPECT_EQ(l->getBandCount(), 1);
  bool active = true;
  channelValue(l, 0, &active);
  EXPECT_FALSE(active) << "a band past a fixed count is not stored";

  // With an accepted band set, the listener filters on the record's own band number and then
  // stores the match in slot 0. That lets band 2 fit into a count fixed at 1, while band 1 is
  // dropped even though it was accepted earlier.
  r.owner->acceptedBand = 2;
  l->onClear();
  feed(l, record(0, 0, 1, 0.5, 0.5));
  EXPECT_FALSE(l->isBandActive(0));
  feed(l, record(0, 0, 2, 0.25, 0.25));
  EXPECT_TRUE(l->isBandActive(0));
  EXPECT_EQ(l->getBandCount(), 1);
  // With a single active band the channel's combination is that band itself: 20 * log10(0.25) is
  // about -12.04 dB.
  EXPECT_NEAR(channelValue(l, 0, &active), 20.0 * std::log10(0.25), 1e-9);
  EXPECT_TRUE(active);
}

// Covers both ways a record's channel becomes a slot: directly by its number, with the table
// growing as needed, or through a list of channel names that fixes the count and the order.
TEST(LevelMeterListener, ChannelsByNumberOrByTheChannelsList) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  // Channel 5 makes the table six slots long. Slots 0 to 4 exist from then on but have never had a
  // record, so they must report the inactive level and not a zeroed one.
  feed(l, record(5, 0, 0, 0.5, 0.5));
  EXPECT_EQ(l->getChannelCount(), 6);
  for (int c = 0; c < 5; ++c) {
    bool active = true;
    EXPECT_EQ(channelValue(l, c, &active), -400.0) << c;
    EXPECT_FALSE(active) << c;
  }
  bool active = false;
  EXPECT_NEAR(channelValue(l, 5, &active), -6.0206, 1e-4);
  EXPECT_TRUE(active);
  // A negative index is answered like an inactive channel and isn't used to reach into the tables.
  EXPECT_EQ(channelValue(l, -1, &active), -400.0);
  EXPECT_FALSE(active);

  // With the list ["D", "C"] internal channel 0 ("C") goes to slot 1.
  auto* owner = r.l->rig.build<meterrig::Owner>(r.ui, "test:meter-owner", "routed",
                                                {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}, {"use-channel-routing", "true"},
                                                 {"audio-channels-list", ".channels"}});
  // The list is a child of the owner because the owner's attribute names it relatively, as
  // ".channels". It is filled before initListenerOwner runs, so the first clear already sees two
  // names.
  auto* list = r.l->rig.build<qel::CValueList>(owner, "ui:value-list-manual", "channels", {});
  qel::CStructArray<CString, 32> names;
  names.add(CString("D"));
  names.add(CString("C"));
  ASSERT_EQ(firstLine(list->setValues(names)), "");
  auto* routed = r.l->rig.build<qel::CLevelMeterListener>(owner, "ui:level-meter-listener", "listener", MeterRig::listenerAttrs());
  // The call comes after the list and the listener exist: it resolves the list by name and leads
  // to the first clear, which takes the channel count from the list.
  ASSERT_EQ(firstLine(owner->initListenerOwner(owner)), "");
  EXPECT_EQ(routed->getChannelCount(), 2) << "a channels list sets the count at the first clear";
  feed(routed, record(0, 0, 0, 0.5, 0.5));
  channelValue(routed, 1, &active);
  EXPECT_TRUE(active);
  channelValue(routed, 0, &active);
  EXPECT_FALSE(active);
  feed(routed, record(2, 0, 0, 0.5, 0.5)); // "E" is not listed
  // Growth by number doesn't apply with a list. A record for an unlisted channel is dropped and
  // the count stays at 2 instead of becoming 3.
  EXPECT_EQ(routed->getChannelCount(), 2);

  // A new list content clears the listener.
  names.add(CString("E"));
  ASSERT_EQ(firstLine(list->setValues(names)), "");
  // Adding a name changes the slot count from 2 to 3. Slot 1 was active from the earlier record
  // and is now dark, since old levels could belong to other slots under the new list.
  EXPECT_EQ(routed->getChannelCount(), 3);
  channelValue(routed, 1, &active);
  EXPECT_FALSE(active);

  // A list name that finds nothing fails the owner's set-up.
  ASSERT_EQ(firstLine(owner->setAttribute(CString("audio-channels-list"), CString(".none"), true)), "");
  // Running the set-up again on the same owner resolves the attribute afresh, so the error
  // surfaces here and not when the attribute was set. The message carries both the relative name
  // and the full path that was tried.
  EXPECT_EQ(firstLine(owner->initListenerOwner(owner)), "Name attribute 'audio-channels-list' refers to a non-existent object '.none' ('ui.routed.none')");
}

// Checks that bands are combined as linear amplitudes and converted to dB afterwards. Combining
// the decibel values would give different results for the sum, the average and the RMS.
TEST(LevelMeterListener, CombinationsOfTheBandsOfAChannel) {
  struct Case {
    char const* mode;
    double expected;
  };
  // Expected results for bands 0.5 and 0.25: the sum is 0.75, the average 0.375, and the RMS is
  // the root of (0.25 + 0.0625) / 2 = 0.15625, about 0.395.
  Case const cases[] = {{"sum", 0.75}, {"max", 0.5}, {"min", 0.25}, {"avg", 0.375}, {"rms", std::sqrt(0.15625)}};
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode belongs to the owner and is read by the listener when it combines. The clear
    // removes the bands of the previous pass, so the two records that follow start from an empty
    // channel.
    r.owner->valueComboMode = qel::CLevelMeterListenerOwner::parseComboMode(CString(c.mode));
    l->onClear();
    feed(l, record(0, 0, 0, 0.5, 0.5));
    feed(l, record(0, 0, 1, 0.25, 0.25));
    double out = 0.0;
    ASSERT_TRUE(l->calcChannelCombo(0, false, out));
    EXPECT_NEAR(out, c.expected, 1e-12);
    EXPECT_NEAR(channelValue(l, 0), qel::CLevelDB::fromLinear(c.expected), 1e-9);
  }
  EXPECT_EQ(qel::CLevelMeterListenerOwner::parseComboMode(CString("")), -1);
  // A channel without an active band has no combination.
  l->onClear();
  // Preset to 1.0 so that the 0.0 expected below proves the method writes its output even when it
  // returns false.
  double out = 1.0;
  EXPECT_FALSE(l->calcChannelCombo(0, false, out));
  EXPECT_EQ(out, 0.0);
}

// The owner's log is the observable here: entries appear in the order in which the listener calls
// its owner, so these comparisons pin both the calls and their sequence.
TEST(LevelMeterListener, CountsNotifyTheOwnerOnlyWhenTheyChange) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  r.owner->log.clear();
  r.owner->isDisplayChanged = false;
  // Returns whether the count changed. The second call with the same 3 returns false and adds no
  // log entry, which leaves a single "channels 0" for the two calls.
  EXPECT_TRUE(l->setChannelCount(3));
  EXPECT_FALSE(l->setChannelCount(3));
  EXPECT_EQ(r.owner->log, Items{"channels 0"});
  EXPECT_TRUE(r.owner->isDisplayChanged);

  // A record notifies the channel, exports its band and then the owner.
  r.owner->log.clear();
  // The count is already 3, so a record for channel 1 causes no "channels" entry. The export comes
  // last, when the channel and its band are up to date.
  feed(l, record(1, 0, 0, 0.5, 0.5));
  EXPECT_EQ(r.owner->log, (Items{"value 0 1", "band 0 0", "export"}));
  // A clear tells every channel and band at once.
  r.owner->log.clear();
  l->onClear();
  // An index of -1 stands for all channels or all bands, so a clear costs the owner three calls
  // however many slots there are.
  EXPECT_EQ(r.owner->log, (Items{"value 0 -1", "band 0 -1", "export"}));
}

// Each dropped record must leave no trace: neither the count nor the owner's log may change, since
// growing the tables for a record that is then refused would already notify the owner.
TEST(LevelMeterListener, RecordsOfOtherGroupsNamesKindsOrOutsideTheTablesAreDropped) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  r.owner->log.clear();
  // The valid range for channels and for bands is 0 to 1023. Both tables are tried one step
  // outside each end, with the other index kept valid.
  feed(l, record(-1, 0, 0, 0.5, 0.5));
  feed(l, record(1024, 0, 0, 0.5, 0.5));
  feed(l, record(0, 0, -1, 0.5, 0.5));
  feed(l, record(0, 0, 1024, 0.5, 0.5));
  feed(l, record(0, 1, 0, 0.5, 0.5)); // the selector is on group 0
  feed(l, record(0, 0, 0, 0.5, 0.5), "other");
  // A record of another kind under the right name. The listener must recognise the type before it
  // reads any meter fields, as the name alone doesn't guarantee it.
  qel::CAudioVizDataRGB colour;
  l->onData(CString("meter"), &colour);
  EXPECT_EQ(l->getChannelCount(), 0);
  EXPECT_EQ(r.owner->log, Items{});

  // Shown all channels, other groups pass, unless the listener ignores that.
  r.owner->isShowAllChannels = true;
  feed(l, record(0, 1, 0, 0.5, 0.5));
  EXPECT_TRUE(l->isChannelActive(0));
  // The attribute sits on the listener and overrides the owner's wish to show all channels, so one
  // owner can have listeners that follow the group next to others that don't.
  qel::CLevelMeterListener* ignoring = r.ownedListener({}, {{"is-ignore-all-channel-meters", "true"}});
  // Set again after the second ownedListener call, so the drop below can come only from the
  // listener's own attribute.
  r.owner->isShowAllChannels = true;
  feed(ignoring, record(0, 1, 0, 0.5, 0.5));
  EXPECT_FALSE(ignoring->isChannelActive(0));
}

// In raw mode the owner receives the levels themselves, value and then peak, and the listener
// keeps no band values.
TEST(LevelMeterListener, RawModePassesRecordsOnAndStoresNothing) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({}, {{"is-raw-mode", "true"}});
  // The clear during set-up reaches a raw-mode owner too, as a reading for channel -1 with both
  // levels at zero.
  EXPECT_EQ(r.owner->log.back(), "raw 0 -1 0 0");
  r.owner->log.clear();
  feed(l, record(0, 0, 0, 0.5, 0.75));
  // The channel count still grows from 0 to 1 and is announced before the reading, so the owner
  // has a slot when the levels arrive.
  EXPECT_EQ(r.owner->log, (Items{"channels 0", "raw 0 0 0.5 0.75"}));
  EXPECT_FALSE(l->isChannelActive(0));
  // The entry for channel 0 exists because the count grew, but no band was ever stored in it.
  EXPECT_EQ(l->channelBandValues[0].getCount(), 0);
}

// While frozen the listener holds its last picture: neither a record nor a clear gets through, and
// channel 0 stays active.
TEST(LevelMeterListener, FrozenListenersIgnoreRecordsAndClearWhenThawed) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({});
  feed(l, record(0, 0, 0, 0.5, 0.5));
  l->setIsFrozen(true);
  r.owner->log.clear();
  feed(l, record(1, 0, 0, 0.5, 0.5));
  l->onClear();
  EXPECT_EQ(r.owner->log, Items{});
  EXPECT_TRUE(l->isChannelActive(0));
  // Thawing performs a clear of its own. Without it the held levels would remain visible until new
  // records happened to replace them.
  l->setIsFrozen(false);
  EXPECT_FALSE(l->isChannelActive(0));
  EXPECT_EQ(r.owner->log.front(), "value 0 -1");
}

// The check runs once per time-out. A channel that expires just after one check waits for the
// next, so with 0.25 s it goes dark between 0.25 and 0.5 s after its last record.
TEST(LevelMeterListener, ChannelsGoInactiveOneToTwoTimeOutsAfterTheirLastRecord) {
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({}, {{"inactive-timeout", "0.250"}});
  // The timer is a child that the listener makes for a time-out; its period equals the time-out,
  // which gives the delay its upper bound.
  auto* timer = qel::detail::objectAs<qel::CTimer>(l->getNamedChild(CString("update-timer")));
  ASSERT_NE(timer, nullptr);
  EXPECT_DOUBLE_EQ(timer->getPeriod(), 0.25);

  feed(l, record(0, 0, 0, 0.5, 0.5));
  r.owner->log.clear();
  r.now += 0.25; // a check one time-out later: not yet past it
  EXPECT_EQ(firstLine(l->onUpdateTimer()), "");
  EXPECT_TRUE(l->isChannelActive(0));
  // While the audio side is stopped nothing goes inactive.
  r.exchange->stopViz();
  r.now += 0.25;
  EXPECT_EQ(firstLine(l->onUpdateTimer()), "");
  EXPECT_TRUE(l->isChannelActive(0));
  r.exchange->startViz();
  // The same clock reading is checked again with the audio side running. Only the running state
  // differs from the call before, so that is what lets the channel expire now.
  EXPECT_EQ(firstLine(l->onUpdateTimer()), "");
  EXPECT_FALSE(l->isChannelActive(0));
  // Two stages show in the log: the first "band" and "export" pair reports the stale bands, and
  // the remaining three entries are the same ones an ordinary clear produces.
  EXPECT_EQ(r.owner->log, (Items{"band 0 -1", "export", "value 0 -1", "band 0 -1", "export"}))
      << "the bands go stale, then the last channel clears the listener";

  // The timer's tick runs the check.
  feed(l, record(0, 0, 0, 0.5, 0.5));
  r.now += 0.6;
  // The loop is drained before the state is read, so work that the tick leaves for the loop is
  // finished by then.
  timer->doTick();
  r.l->rig.loop.runUntilIdle();
  EXPECT_FALSE(l->isChannelActive(0));
}

// A channel that goes quiet while another still plays is drawn dark at the check that finds it
// out: no further reading (the host may have stopped the audio) is needed to redraw it.
TEST(LevelMeterListener, AChannelThatGoesQuietWhileAnotherPlaysIsRedrawnAtOnce) {
  // Timeline with a time-out of 0.25 s: channel 0 is fed at 0.0, channel 1 at 0.2, and the check
  // runs at 0.3. The ages are then 0.3 and 0.1, so just channel 0 expires.
  MeterRig r;
  qel::CLevelMeterListener* l = r.ownedListener({}, {{"inactive-timeout", "0.250"}});
  feed(l, record(0, 0, 0, 0.5, 0.5));
  r.now += 0.2;
  feed(l, record(1, 0, 0, 0.5, 0.5));
  r.owner->log.clear();
  r.now += 0.1; // channel 0 is past its time-out, channel 1 is not
  EXPECT_EQ(firstLine(l->onUpdateTimer()), "");
  EXPECT_FALSE(l->isChannelActive(0));
  EXPECT_TRUE(l->isChannelActive(1));
  ASSERT_FALSE(r.owner->log.empty()) << "the meter was not asked to redraw the quiet channel";
  EXPECT_EQ(r.owner->log.back(), "export");
  // Nothing more goes out: nothing is asked for.
  r.owner->log.clear();
  // The clock hasn't moved and channel 0 is already dark, so a second check finds no change. An
  // export on each check would redraw an idle meter for nothing.
  EXPECT_EQ(firstLine(l->onUpdateTimer()), "");
  EXPECT_EQ(r.owner->log, Items{});
}

// Each failure is read from the text that the build call writes to "error". The first object is
// put directly under the UI root, where its parent isn't a meter owner.
TEST(LevelMeterListener, SetUpErrors) {
  MeterRig r;
  std::string error;
  r.l->rig.build<CObject>(r.ui, "ui:level-meter-listener", "orphan", MeterRig::listenerAttrs(), &error);
  EXPECT_EQ(error, "Incompatible type of object '^' ('ui')");
  auto* owner = r.l->rig.build<meterrig::Owner>(r.ui, "test:meter-owner", "owner", {});
  r.l->rig.build<CObject>(owner, "ui:level-meter-listener", "unnamed", MeterRig::listenerAttrs({{"viz-name", ""}}), &error);
  EXPECT_EQ(error, "Visual object name is not defined.");
  // The time-out is given along with the bad tag because it is what makes the listener need a
  // timer; the error then names the template that could not be found.
  r.l->rig.build<CObject>(owner, "ui:level-meter-listener", "untimed",
                          MeterRig::listenerAttrs({{"inactive-timeout", "1"}, {"interval-timer-tag", "test:none"}}), &error);
  EXPECT_EQ(error, "Run-time template 'test:none' does not exist.");
}

// --- the level-meter base

TEST(LevelMeterBase, FormatValue) {
  MeterRig r;
  meterrig::Meter* m = nullptr;
  ASSERT_EQ(r.buildWithListeners(r.root, "test:level-meter", "meter", MeterRig::meterAttrs(), {MeterRig::listenerAttrs()}, m), "");
  struct Case {
    double level;
    char const* text;
  };
  // The lower limit is inclusive: -300.0 is printed and -300.01 becomes "-inf". Other levels get
  // one decimal. The text for 1e300 is left empty because just its length is checked.
  Case const cases[] = {{-300.0, "-300.0"}, {-300.01, "-inf"}, {-12.345, "-12.3"}, {0.0, "0.0"}, {1e300, ""}};
  for (Case const& c : cases) {
    std::string const out = text(m->formatValue(c.level));
    // Selects the 1e300 case, whose text would have more than 300 digits; the result has to stop
    // at 31 characters instead of running past the buffer.
    if (c.level > 1e299)
      EXPECT_EQ(out.size(), 31u) << "cut to the buffer";
    else
      EXPECT_EQ(out, c.text) << c.level;
  }
  // No record has been fed yet, so the sum has no active channel to work from.
  EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-inf");
}

TEST(LevelMeterBase, SumsAndTheOutputList) {
  struct Case {
    char const* peakMode;
    char const* peak;
  };
  // The two channels peak at 0.9 and 0.8. The maximum is 20 * log10(0.9), about -0.92, and the
  // minimum 20 * log10(0.8), about -1.94, which print as "-0.9" and "-1.9".
  Case const cases[] = {{"max", "-0.9"}, {"min", "-1.9"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.peakMode);
    MeterRig r;
    auto* out = r.l->rig.build<qel::CValueList>(r.ui, "ui:value-list-manual", "levels", {});
    // The list starts with a text of its own, so the test can tell "left alone" from "written with
    // empty or -inf entries".
    qel::CStructArray<CString, 32> old;
    old.add(CString("old"));
    ASSERT_EQ(firstLine(out->setValues(old)), "");
    meterrig::Meter* m = nullptr;
    ASSERT_EQ(r.buildWithListeners(r.root, "test:level-meter", "meter",
                                   MeterRig::meterAttrs({{"combo-mode-peak", c.peakMode}, {"out-value-list", "ui.levels"}}),
                                   {MeterRig::listenerAttrs()}, m),
              "");
    qel::CLevelMeterListener* l = m->firstListener();
    ASSERT_NE(l, nullptr);
    // No channel active: "-inf" and the list keeps its texts.
    EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-inf");
    EXPECT_EQ(uirig::ListRig::items(out), Items{"old"});

    // Channel 1 alone: channel 0 shows channel 1's level.
    feed(l, record(1, 0, 0, 0.25, 0.8));
    // Feeding channel 1 first makes two slots with slot 0 still inactive. Its list entry borrows
    // channel 1's -12.0 until the record for channel 0 arrives.
    EXPECT_EQ(uirig::ListRig::items(out), (Items{"-12.0", "-12.0"}));
    feed(l, record(0, 0, 0, 0.5, 0.9));
    EXPECT_EQ(uirig::ListRig::items(out), (Items{"-6.0", "-12.0"}));
    // The value across channels is the average of the linear levels: (0.5 + 0.25) / 2 = 0.375,
    // about -8.52 dB. Averaging the decibels would print -9.0.
    EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-8.5");
    EXPECT_EQ(text(m->getStringAttribute(CString("sum-peak"))), c.peak);
    EXPECT_EQ(m->activeChannelCount, 2);

    // After a clear the sums fall back to "-inf", but the output list keeps its last texts, just
    // as it kept "old" at the start.
    l->onClear();
    EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-inf");
    EXPECT_EQ(text(m->getStringAttribute(CString("sum-peak"))), "-inf");
    EXPECT_EQ(uirig::ListRig::items(out), (Items{"-6.0", "-12.0"}));
  }
}

TEST(LevelMeterBase, SetUpErrors) {
  struct Case {
    char const* name;
    uirig::Attrs changes;
    int listeners;
    char const* error;
  };
  // An error of "*" accepts whatever non-empty text comes back, for the case where the exact
  // wording isn't pinned. The last row is the control: the same attributes with one listener must
  // succeed.
  Case const cases[] = {
      {"no combination mode", {{"combo-mode", ""}}, 1, "Invalid combo mode."},
      {"an unknown one", {{"combo-mode", "median"}}, 1, "Invalid combo mode."},
      {"no peak combination mode", {{"combo-mode-peak", "peak"}}, 1, "Invalid peak combo mode."},
      {"no listener", {}, 0, "At least one listener object is required."},
      {"a format that is not one number", {{"out-format", "%s"}}, 1, "*"},
      {"the output meter", {}, 1, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    MeterRig r;
    meterrig::Meter* m = nullptr;
    // A count of zero gives an empty vector, which is how the "no listener" case reaches the
    // set-up.
    std::vector<uirig::Attrs> listeners(size_t(c.listeners), MeterRig::listenerAttrs());
    std::string const error = r.buildWithListeners(r.root, "test:level-meter", "meter", MeterRig::meterAttrs(c.changes), listeners, m);
    if (std::string(c.error) == "*")
      EXPECT_NE(error, "");
    else
      EXPECT_EQ(error, c.error);
  }
}

// A freeze has a source object, and a change of group must undo both sides: the listeners run
// again and the source's own state is switched off.
TEST(LevelMeterBase, FreezingHoldsTheListenersUntilTheGroupChanges) {
  MeterRig r;
  meterrig::Meter* m = nullptr;
  ASSERT_EQ(r.buildWithListeners(r.root, "test:level-meter", "meter", MeterRig::meterAttrs(), {MeterRig::listenerAttrs()}, m), "");
  qel::CLevelMeterListener* l = m->firstListener();
  qel::CAttributeMap params;
  params[CString("source")] = "ui.main";
  // The state passed with the event is "false", and the listener is nevertheless expected to be
  // frozen afterwards.
  params[CString("state")] = "false";
  ASSERT_EQ(firstLine(m->runEvent(CString("freeze"), params)), "");
  EXPECT_TRUE(l->getIsFrozen());
  ASSERT_EQ(firstLine(m->runEvent(CString("group-change"))), "");
  EXPECT_FALSE(l->getIsFrozen());
  EXPECT_EQ(r.root->getIntAttribute(CString("is-active")), 0) << "the freeze source is reset";
}

// Follows one record across both threads' sides. Each step needs its own push: a block for the
// audio side, the exchange's timer for the fetch, and the loop for the delivery.
TEST(LevelMeter, AMeterRecordReachesTheViewThroughCollectorReplyAndExchange) {
  MeterRig r;
  meterrig::Meter* m = nullptr;
  ASSERT_EQ(r.buildWithListeners(r.root, "test:level-meter", "meter", MeterRig::meterAttrs(), {MeterRig::listenerAttrs()}, m), "");
  r.l->rig.loop.runUntilIdle();
  auto* collector = qel::detail::objectAs<qel::CAudioVizCollector>(r.l->rig.inst.plugin->getNamedChild(CString("viz-collector")));
  ASSERT_NE(collector, nullptr);
  // Registration travels as a command, so the loop must first send it and a block must then
  // process it. Before that the listener count on the audio side isn't up to date.
  r.l->rig.vizTree->block(collector); // the listen command reaches the audio thread
  qel::CAudioViz* viz = collector->getViz(CString("meter"));
  EXPECT_EQ(viz->listeners, 1);

  // The record is allocated with new and not deleted here: submitVizData takes it over, so the
  // test must not use the pointer afterwards.
  auto* made = new qel::CAudioVizDataMeter;
  made->channel = 0;
  made->group = 0;
  made->time = 1.0;
  made->level1 = 0.5;
  made->level2 = 0.5;
  collector->submitVizData(viz, made);
  {
    // The time stamp is guarded by the environment's spin lock. The inner scope releases it before
    // the exchange's timer runs.
    qel::CSyncKeeperSpin lock(r.l->rig.inst.env->spinLock);
    r.l->rig.inst.env->timeStamp = 0.5; // the audio side has not reached the record yet
  }
  ASSERT_EQ(firstLine(r.exchange->onTimer()), "");
  r.l->rig.loop.runUntilIdle();
  EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-inf");
  // The record has crossed over but its time of 1.0 lies ahead of the stamp of 0.5, so the
  // exchange keeps it back. This keeps the meter in step with what has been played.
  EXPECT_EQ(r.exchange->getHeldCount(), 1);
  {
    qel::CSyncKeeperSpin lock(r.l->rig.inst.env->spinLock);
    // At 1.5 the stamp has passed the record's time, so the same held record is delivered on the
    // next timer call without anything new being submitted.
    r.l->rig.inst.env->timeStamp = 1.5;
  }
  ASSERT_EQ(firstLine(r.exchange->onTimer()), "");
  r.l->rig.loop.runUntilIdle();
  EXPECT_EQ(text(m->getStringAttribute(CString("sum-value"))), "-6.0");
  EXPECT_EQ(text(m->getStringAttribute(CString("sum-peak"))), "-6.0");

  // The view's release takes the listener's registration back to the audio side.
  m->release();
  // Deregistration takes the same path as registration: the loop first, then a block on the audio
  // side. The count is still open to change until both have run.
  r.l->rig.loop.runUntilIdle();
  r.l->rig.vizTree->block(collector);
  EXPECT_EQ(viz->listeners, 0);
}

namespace {

// Copies out the time and nothing else, so no pointer to a record outlives the call. The vector
// has no lock, so onData has to be called on the thread that polls.
class TimeLog : public qel::CVizListener {
public:
  void onClear() override {}
  void onData(CString const&, qel::CAudioVizData* r) override { times.push_back(r->time); }
  std::vector<double> times;
};

} // namespace

// Times are strictly increasing by construction, so the final count detects lost or doubled
// records, and the comparison of neighbours detects reordering.
TEST(LevelMeterConcurrent, RecordsFromTheAudioThreadReachTheEditorWholeAndInOrder) {
  MeterRig r;
  TimeLog log;
  // The log is declared after the rig and is destroyed before it, so it must be unregistered at
  // the end of the test while both still exist.
  r.exchange->registerVizListener(&log, CString("meter"), -1, -1, -1);
  r.l->rig.loop.runUntilIdle();
  auto* collector = qel::detail::objectAs<qel::CAudioVizCollector>(r.l->rig.inst.plugin->getNamedChild(CString("viz-collector")));
  ASSERT_NE(collector, nullptr);
  r.l->rig.vizTree->block(collector);
  qel::CAudioViz* viz = collector->getViz(CString("meter"));
  qel::CAudioEnv* env = r.l->rig.inst.env;

  // The audio thread stamps each block after its record, as the core does; the editor polls.
  constexpr int kRecords = 400;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 0; i < kRecords; ++i) {
      auto* made = new qel::CAudioVizDataMeter;
      made->time = 0.01 * (i + 1);
      made->level1 = 0.5;
      collector->submitVizData(viz, made);
      {
        qel::CSyncKeeperSpin lock(env->spinLock);
        // The stamp moves to the record's own time after the record has been submitted. A poll
        // that sees the new stamp can therefore expect the record to be there already.
        env->timeStamp = 0.01 * (i + 1);
      }
      if (i % 16 == 0)
        std::this_thread::yield();
    }
    done = true;
  });
  // Polling continues after the producer has finished, until the last records have been delivered.
  // The limit on polls turns a lost record into a failed count below instead of an endless loop.
  for (int poll = 0; poll < 200000 && (!done || int(log.times.size()) < kRecords); ++poll) {
    ASSERT_EQ(firstLine(r.exchange->onTimer()), "");
    r.l->rig.loop.runUntilIdle();
    if (poll % 64 == 0)
      std::this_thread::yield();
  }
  // Joined before the results are judged, because the thread's lambda refers to locals of this
  // test.
  audio.join();
  ASSERT_EQ(int(log.times.size()), kRecords);
  for (int i = 1; i < kRecords; ++i)
    ASSERT_LT(log.times[size_t(i - 1)], log.times[size_t(i)]) << i;
  r.exchange->unregisterVizListener(&log, CString("meter"));
}

TEST(LevelMeterListener, ChannelsOfOtherGroupsGoInactiveWhenTheGroupListChanges) {
  MeterRig r;
  // Built step by step instead of through ownedListener, because the group list has to become the
  // listener's child after initAttrs and before initChilds, where the listener can pick it up.
  r.owner = r.l->rig.build<meterrig::Owner>(r.ui, "test:meter-owner", "owner", {{"combo-mode", "sum"}, {"combo-mode-peak", "max"}});
  CObject* made = nullptr;
  ASSERT_EQ(r.owner->addChild(made, CString("ui:level-meter-listener"), CString("listener"), false), 0);
  for (auto const& a : MeterRig::listenerAttrs())
    ASSERT_EQ(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false), 0);
  ASSERT_EQ(firstLine(made->init()), "");
  ASSERT_EQ(firstLine(made->initAttrs()), "");
  auto* groups = r.l->rig.build<qel::CValueList>(made, "ui:value-list-manual", "group-per-channel-values", {});
  ASSERT_EQ(firstLine(made->initChilds()), "");
  ASSERT_EQ(firstLine(r.owner->initListenerOwner(r.owner)), "");
  auto* l = qel::detail::objectAs<qel::CLevelMeterListener>(made);
  feed(l, record(0, 0, 0, 0.5, 0.5));
  feed(l, record(1, 0, 0, 0.5, 0.5));
  r.owner->log.clear();
  qel::CStructArray<CString, 32> values;
  // Entry i gives the group of channel i. A text that isn't a number becomes -1, and the entry
  // still counts, so later channels keep their position.
  for (char const* v : {"0", "1", "x"})
    values.add(CString(v));
  ASSERT_EQ(firstLine(groups->setValues(values)), "");
  EXPECT_EQ(l->groupPerChannel.getCount(), 3);
  EXPECT_EQ(l->groupPerChannel[2], -1) << "not a number";
  // The new list is announced first, then the bands that went stale with it. Channel 1 was fed as
  // group 0 but is now listed under group 1, so it goes dark without a new record or a time-out.
  EXPECT_EQ(r.owner->log, (Items{"groups", "band 0 -1"}));
  EXPECT_TRUE(l->isChannelActive(0));
  EXPECT_FALSE(l->isChannelActive(1));
}

TEST(LevelMeterBase, ShowAllChannelsParameter) {
  struct Case {
    char const* value;
    bool disabled;
    bool showAll;
  };
  // The third row matters most: the parameter asks for all channels, but the disabling attribute
  // on the meter wins.
  Case const cases[] = {{"1", false, true}, {"0", false, false}, {"1", true, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.disabled ? " disabled" : ""));
    MeterRig r;
    meterrig::Meter* m = nullptr;
    ASSERT_EQ(r.buildWithListeners(r.root, "test:level-meter", "meter",
                                   MeterRig::meterAttrs({{"is-show-all-channels-disabled", c.disabled ? "true" : "false"}}),
                                   {MeterRig::listenerAttrs()}, m),
              "");
    qel::CUIParam* p = r.l->rig.uiParam(m, "ui-param-show-all-channels",
                                        {{"is-simple-attr", "true"}, {"simple-max-value", "1"}, {"shared-attribute-value", c.value}});
    // Building the parameter under the meter is enough to attach it: the meter holds a pointer to
    // it without an explicit call from here.
    ASSERT_EQ(m->showAllChannelsParam, p);
    ASSERT_EQ(firstLine(m->updateParamState(p, 0, 0)), "");
    EXPECT_EQ(m->getIsShowAllChannels(), c.showAll);
    // The meter has to drop its pointer when the parameter goes away, otherwise a later query
    // would reach a released object.
    p->release();
    EXPECT_EQ(m->showAllChannelsParam, nullptr);
  }
}
