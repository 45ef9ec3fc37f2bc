// The visualisation exchange against the real interface client and audio interface: records held
// until the reply's time stamp reaches them, the receivers' filters, idle clears, registrations,
// export slot names, refused replies, and the export-slot list that reads the names.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynListAudio.h"
#include "UI/MeterRig.h"

using meterrig::MeterRig;
using qel::CObject;
using qel::CString;
using qeltest::Bytes;
using qeltest::firstLine;
using qeltest::text;
using Items = std::vector<std::string>;

namespace {

// A receiver that logs what it gets; it may unregister another receiver while it is called.
class Receiver : public qel::CVizListener {
public:
  // The log is held by reference, so several receivers can write to one list and the order between
  // them shows.
  Receiver(char const* tag, std::vector<std::string>& to) : name(tag), log(to) {}
  void onClear() override {
    log.push_back(name + " clear");
    act();
  }
  // Writes entries such as "a meter c0 t9.9". The entry is made before act(), so a call that
  // removes another receiver is itself on record.
  void onData(CString const& viz, qel::CAudioVizData* record) override {
    log.push_back(name + " " + text(viz) + " c" + std::to_string(record->channel) + " t" + uirig::num(record->time));
    act();
  }
  // Runs on every call, not just the first. Later calls repeat the unregistration, which does
  // nothing once the victim is gone.
  void act() {
    if (victim)
      exchange->unregisterVizListener(victim, CString("meter"));
  }

  std::string name;
  std::vector<std::string>& log;
  // Needed only together with victim; a receiver without one does not touch it.
  qel::CVizExchange* exchange = nullptr;
  Receiver* victim = nullptr;
};

// Writes a block header, the number of records and then the name, to be followed by that many
// records. A reply is a time stamp, such blocks and a count of 0 that ends it.
Bytes& block(Bytes& b, char const* name, int count) { return b.i32(count).str(name); }

} // namespace

TEST(VizExchange, RecordsWaitForTheirTimeAndKeepTheirOrder) {
  MeterRig r;
  std::vector<std::string> log;
  Receiver a("a", log);
  r.exchange->registerVizListener(&a, CString("meter"), -1, -1, -1);

  Bytes first;
  first.f64(10.0);
  // The reply's stamp is 10.0, so the record of 9.9 is due at once and the one of 10.1 is held
  // back.
  MeterRig::meter(block(first, "meter", 2), 0, 0, 0, 9.9, 0.5, 0.5);
  MeterRig::meter(first, 1, 0, 0, 10.1, 0.5, 0.5);
  block(first, "nobody", 1);
  MeterRig::meter(first, 0, 0, 0, 1.0, 0.5, 0.5); // a name without receivers is dropped
  first.i32(0);
  EXPECT_EQ(firstLine(r.reply(first)), "");
  EXPECT_EQ(log, (Items{"a meter c0 t9.9"}));
  EXPECT_EQ(r.exchange->getHeldCount(), 1);

  // Two records of one time, then a reply that reaches them: held ones first, in time and then
  // arrival order, then the reply's own.
  log.clear();
  Bytes second;
  second.f64(10.2);
  // Of this reply only the record of 10.15 is due at 10.2, although two later ones come before it
  // in the bytes. The held 10.1 goes out first, and the two of 10.5 wait for the next reply.
  MeterRig::meter(block(second, "meter", 3), 2, 0, 0, 10.5, 0.5, 0.5);
  MeterRig::meter(second, 3, 0, 0, 10.5, 0.5, 0.5);
  MeterRig::meter(second, 4, 0, 0, 10.15, 0.5, 0.5);
  second.i32(0);
  EXPECT_EQ(firstLine(r.reply(second)), "");
  EXPECT_EQ(log, (Items{"a meter c1 t10.1", "a meter c4 t10.15"}));
  log.clear();
  Bytes third;
  third.f64(11.0);
  MeterRig::meter(block(third, "meter", 1), 5, 0, 0, 10.9, 0.5, 0.5);
  third.i32(0);
  EXPECT_EQ(firstLine(r.reply(third)), "");
  EXPECT_EQ(log, (Items{"a meter c2 t10.5", "a meter c3 t10.5", "a meter c5 t10.9"}));
  EXPECT_EQ(r.exchange->getHeldCount(), 0);

  // "clear-client" drops what is held and clears every receiver.
  log.clear();
  Bytes fourth;
  fourth.f64(11.0);
  // Time 12.0 lies after the stamp 11.0, so the record is still held when clearViz drops it; the
  // log therefore shows the clear alone.
  MeterRig::meter(block(fourth, "meter", 1), 6, 0, 0, 12.0, 0.5, 0.5);
  fourth.i32(0);
  EXPECT_EQ(firstLine(r.reply(fourth)), "");
  r.exchange->clearViz();
  EXPECT_EQ(r.exchange->getHeldCount(), 0);
  EXPECT_EQ(log, (Items{"a clear"}));
  // The receiver is a local declared after the rig and so is destroyed before it. Without this
  // call the exchange would keep a pointer to a dead receiver.
  r.exchange->unregisterVizListener(&a, CString("meter"));
}

TEST(VizExchange, ReceiversFilterBySlotGroupAndChannel) {
  struct Case {
    char const* name;
    // A slot of -1 takes only records that were not exported, while -1 for group or channel takes
    // them all. With a slot of 0 or more, the slot must match and the group is not looked at.
    int slot, group, channel;          // the registration
    int recordSlot, recordGroup, recordChannel;
    bool delivered;
  };
  Case const cases[] = {
      {"everything of this instance", -1, -1, -1, -1, 3, 7, true},
      {"... but nothing exported", -1, -1, -1, 2, 3, 7, false},
      {"group filter", -1, 1, -1, -1, 1, 0, true},
      {"... another group", -1, 1, -1, -1, 2, 0, false},
      {"exported records pass any group filter", 2, 1, -1, 2, 5, 0, true},
      {"... of their own slot only", 2, 1, -1, 3, 1, 0, false},
      {"channel filter", -1, -1, 2, -1, 0, 2, true},
      {"... another channel", -1, -1, 2, -1, 0, 3, false},
      {"channel -1 passes a channel filter", -1, -1, 2, -1, 0, -1, true},
  };
  MeterRig r;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    Receiver a("a", log);
    r.exchange->registerVizListener(&a, CString("meter"), c.slot, c.group, c.channel);
    Bytes b;
    b.f64(1.0);
    // Exported records carry time 0 and come with the reply that brings them.
    MeterRig::meter(block(b, "meter", 1), c.recordChannel, c.recordGroup, 0, c.recordSlot >= 0 ? 0.0 : 1.0, 0.5, 0.5, c.recordSlot);
    b.i32(0);
    EXPECT_EQ(firstLine(r.reply(b)), "");
    EXPECT_EQ(log.size(), c.delivered ? 1u : 0u);
    // The next round's receiver may get the same address. If this registration were still there,
    // the new one would count as a repeat and its filters would be ignored.
    r.exchange->unregisterVizListener(&a, CString("meter"));
  }
}

TEST(VizExchange, RegistrationsReachTheAudioSideOnce) {
  MeterRig r;
  std::vector<std::string> log;
  Receiver a("a", log), b("b", log);
  qel::CAudioInterfaceClient* client = r.l->rig.client;
  // The client may already have registrations from the rig, so the checks count from this number
  // and not from zero.
  int const before = client->vizListeners.getCount();
  r.exchange->registerVizListener(&a, CString("meter"), -1, -1, -1);
  r.exchange->registerVizListener(&a, CString("meter"), -1, 3, 3); // the same receiver and name: nothing
  EXPECT_EQ(client->vizListeners.getCount(), before + 1);
  r.exchange->registerVizListener(&b, CString("meter"), -1, -1, -1);
  r.exchange->registerVizListener(&a, CString("other"), -1, -1, -1);
  // One registration for each pair of receiver and name: a with "meter", b with "meter" and a with
  // "other".
  EXPECT_EQ(client->vizListeners.getCount(), before + 3);
  r.exchange->unregisterVizListener(&a, CString("meter"));
  r.exchange->unregisterVizListener(&a, CString("meter")); // gone already
  r.exchange->unregisterVizListener(&b, CString("meter"));
  EXPECT_FALSE(r.exchange->isRegistered(&b, CString("meter")));
  EXPECT_TRUE(r.exchange->isRegistered(&a, CString("other")));
  EXPECT_EQ(client->vizListeners.getCount(), before + 1);

  // The exchange's release takes its registrations back from the client and leaves it.
  EXPECT_EQ(client->vizProcessor, r.exchange);
  // The registration of a for "other" is still in place here, so the release itself has to
  // withdraw it from the client. The pointer is dead afterwards, hence the null.
  r.exchange->release();
  r.exchange = nullptr;
  EXPECT_EQ(client->vizProcessor, nullptr);
  EXPECT_EQ(client->vizListeners.getCount(), before);
}

TEST(VizExchange, AReceiverUnregisteredDuringDeliveryIsNotCalledAgain) {
  MeterRig r;
  std::vector<std::string> log;
  Receiver a("a", log), b("b", log);
  a.exchange = r.exchange;
  b.exchange = r.exchange;
  r.exchange->registerVizListener(&a, CString("meter"), -1, -1, -1);
  r.exchange->registerVizListener(&b, CString("meter"), -1, -1, -1);
  // Whichever comes first takes the other out.
  Receiver* firstCalled = std::less<Receiver*>()(&a, &b) ? &a : &b;
  Receiver* second = firstCalled == &a ? &b : &a;
  firstCalled->victim = second;
  Bytes bytes;
  bytes.f64(1.0);
  // Two records show both cases: the victim must miss the first, during which it is removed, and
  // also the second.
  MeterRig::meter(block(bytes, "meter", 2), 0, 0, 0, 0.5, 0.5, 0.5);
  MeterRig::meter(bytes, 1, 0, 0, 0.5, 0.5, 0.5);
  bytes.i32(0);
  EXPECT_EQ(firstLine(r.reply(bytes)), "");
  EXPECT_EQ(log, (Items{firstCalled->name + " meter c0 t0.5", firstCalled->name + " meter c1 t0.5"}));

  // The same during a clear.
  log.clear();
  // The delivery above took the second receiver out, so it has to come back before the clear can
  // remove it again. Afterwards only the first one is left to unregister.
  r.exchange->registerVizListener(second, CString("meter"), -1, -1, -1);
  r.exchange->clearViz();
  EXPECT_EQ(log, (Items{firstCalled->name + " clear"}));
  r.exchange->unregisterVizListener(firstCalled, CString("meter"));
}

TEST(VizExchange, IdleLimitFollowsTheFrameRate) {
  struct Case {
    char const* timeout;
    char const* fps;
    int limit;
  };
  // The limit is timeout times rate, rounded: 0.6 * 30 = 18 and 0.5 * 25 = 12.5, giving 13. An
  // empty timeout or one as short as 0.009 counts as half a second, so 15 at 30 frames. A rate
  // that is no number gives 0.
  Case const cases[] = {{"0.6", "30", 18}, {"", "30", 15}, {"0.009", "30", 15}, {"0.25", "60", 15}, {"0.5", "25", 13}, {"0.6", "x", 0}};
  MeterRig r;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.timeout) + " s at " + c.fps);
    ASSERT_EQ(firstLine(r.exchange->setAttribute(CString("inactive-timeout"), CString(c.timeout), true)), "");
    ASSERT_EQ(firstLine(r.exchange->setAttribute(CString("fps"), CString(c.fps), true)), "");
    EXPECT_EQ(r.exchange->getIdleLimit(), c.limit);
  }
  // The timer follows the rate; it is made once.
  ASSERT_EQ(firstLine(r.exchange->setAttribute(CString("fps"), CString("50"), true)), "");
  auto* timer = qel::detail::objectAs<qel::CTimer>(r.exchange->getNamedChild(CString("timer")));
  ASSERT_NE(timer, nullptr);
  EXPECT_DOUBLE_EQ(timer->getPeriod(), 1.0 / 50.0);
  // The rate has been set seven times by now, and the one child shows that the timer was reused
  // and not added anew.
  EXPECT_EQ(r.exchange->getChilds().getCount(), 1);

  // A template that does not exist leaves the exchange without a timer and says so.
  CObject* made = nullptr;
  ASSERT_EQ(r.ui->addChild(made, CString("ui:viz-exchange"), CString("other-exchange"), false), 0);
  // init() still succeeds with the unknown template, because the timer is not made until a rate is
  // set; the error appears there.
  ASSERT_EQ(made->setAttribute(CString("timer-tag"), CString("test:no-such-timer"), false), 0);
  ASSERT_EQ(firstLine(made->init()), "");
  EXPECT_EQ(firstLine(made->setAttribute(CString("fps"), CString("30"), true)), "Run-time template 'test:no-such-timer' does not exist.");
  made->release();
}

TEST(VizExchange, TicksAskTheAudioSideAtTheFrameRateAndClearIdleReceiversOnce) {
  MeterRig r;
  std::vector<std::string> log;
  Receiver a("a", log);
  r.exchange->registerVizListener(&a, CString("meter"), -1, -1, -1);
  auto* timer = qel::detail::objectAs<qel::CTimer>(r.exchange->getNamedChild(CString("timer")));
  ASSERT_NE(timer, nullptr);

  // Each tick of the timer asks, whatever the receivers do; a new registration is never cleared.
  for (int i = 0; i < 40; ++i)
    timer->doTick();
  // The requests travel to the audio side through the loop, so it has to run dry before their
  // effect can be read.
  r.l->rig.loop.runUntilIdle();
  {
    // The requested rate is read under the environment's spin lock; the block around it gives the
    // lock back before the test goes on.
    qel::CSyncKeeperSpin lock(r.l->rig.inst.env->spinLock);
    EXPECT_EQ(r.l->rig.inst.env->requestedVizRate, 30.0);
  }
  EXPECT_EQ(log, Items{});

  Bytes bytes;
  bytes.f64(1.0);
  MeterRig::meter(block(bytes, "meter", 1), 0, 0, 0, 0.5, 0.5, 0.5);
  bytes.i32(0);
  ASSERT_EQ(firstLine(r.reply(bytes)), "");
  log.clear();
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(firstLine(r.exchange->onTimer()), "");
  EXPECT_EQ(log, Items{}) << "within the limit";
  // Eighteen ticks without data are allowed, and the nineteenth goes over the limit and clears.
  EXPECT_EQ(firstLine(r.exchange->onTimer()), "");
  EXPECT_EQ(log, Items{"a clear"});
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(firstLine(r.exchange->onTimer()), "");
  EXPECT_EQ(log, Items{"a clear"}) << "once";

  // While the audio side has stopped, nobody is cleared, however long.
  ASSERT_EQ(firstLine(r.reply(bytes)), "");
  log.clear();
  r.exchange->stopViz();
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(firstLine(r.exchange->onTimer()), "");
  EXPECT_EQ(log, Items{});
  // Starting again resets the count. The hundred ticks while stopped must not be added, so another
  // full 18 pass before the clear.
  r.exchange->startViz();
  for (int i = 0; i < 18; ++i)
    r.exchange->onTimer();
  EXPECT_EQ(log, Items{}) << "ticks count again from the start";
  r.exchange->onTimer();
  EXPECT_EQ(log, Items{"a clear"});

  // A lower frame rate lowers the limit below the ticks already counted: the clear still comes.
  ASSERT_EQ(firstLine(r.reply(bytes)), "");
  log.clear();
  for (int i = 0; i < 15; ++i)
    r.exchange->onTimer();
  // Fifteen ticks are already counted when the limit falls to 0.6 * 10 = 6. The next tick is the
  // sixteenth, so the check has to be for more than the limit; a test for one exact count would
  // miss it.
  ASSERT_EQ(firstLine(r.exchange->setAttribute(CString("fps"), CString("10"), true)), ""); // limit 6
  r.exchange->onTimer();
  EXPECT_EQ(log, Items{"a clear"});
  r.exchange->unregisterVizListener(&a, CString("meter"));
}

TEST(VizExchange, ExportSlotNames) {
  MeterRig r;
  // Subscribed before the first reply, so the events heard below can be counted from the
  // beginning.
  r.hear(r.exchange, "export-slot-names-changed");
  Bytes names;
  // The count, then an index and a name for each slot. Index 4 comes twice and the later name
  // wins. Indices start at 0, while the number inside the text starts at 1.
  names.i32(3).i32(4).str("5: Kick (1)|color=2").i32(1).str("2: Snare (2)").i32(4).str("5: Later");
  EXPECT_EQ(firstLine(r.slotNames(names)), "");
  EXPECT_EQ(text(r.exchange->getExportSlotName(4)), "5: Later");
  EXPECT_EQ(text(r.exchange->getExportSlotName(1)), "2: Snare (2)");
  // A slot that was not named gives an empty text, not an error.
  EXPECT_EQ(text(r.exchange->getExportSlotName(0)), "");
  EXPECT_EQ(meterrig::heard(), Items{"export-slot-names-changed"});

  Bytes none;
  // A reply replaces the whole set of names, so an empty one removes those from before, and it is
  // announced as a change too.
  none.i32(0);
  EXPECT_EQ(firstLine(r.slotNames(none)), "");
  EXPECT_EQ(text(r.exchange->getExportSlotName(4)), "");
  EXPECT_EQ(meterrig::heard(), (Items{"export-slot-names-changed", "export-slot-names-changed"}));

  // Cut short: the names read so far stay, and nothing is announced.
  Bytes cut;
  // Announces two slots, but the second breaks off after its index. Slot 7 is complete and is
  // kept.
  cut.i32(2).i32(7).str("8: Bass").i32(9);
  EXPECT_NE(firstLine(r.slotNames(cut)), "");
  EXPECT_EQ(text(r.exchange->getExportSlotName(7)), "8: Bass");
  EXPECT_EQ(meterrig::heard().size(), 2u);
}

TEST(VizExchange, FaultyRepliesAreRefusedAndKeepWhatCameBefore) {
  MeterRig r;
  std::vector<std::string> log;
  Receiver a("a", log);
  r.exchange->registerVizListener(&a, CString("meter"), -1, -1, -1);

  // Records before the fault are delivered or held; the rest is dropped with an error.
  Bytes cut;
  cut.f64(5.0);
  MeterRig::meter(block(cut, "meter", 3), 0, 0, 0, 4.0, 0.5, 0.5);
  MeterRig::meter(cut, 1, 0, 0, 6.0, 0.5, 0.5);
  // The third record announces 40 bytes and brings only 4, so reading fails there. The first
  // record is delivered by then and the second, of time 6.0, is held.
  cut.i32(0).i32(40).i32(2);
  EXPECT_NE(firstLine(r.reply(cut)), "");
  EXPECT_EQ(log, Items{"a meter c0 t4"});
  EXPECT_EQ(r.exchange->getHeldCount(), 1);

  // A time stamp that is not a number is refused; a record whose time is not one is dropped.
  Bytes nanStamp;
  nanStamp.f64(std::numeric_limits<double>::quiet_NaN()).i32(0);
  EXPECT_EQ(firstLine(r.reply(nanStamp)), "The time stamp of visualisation data is not a number.");
  log.clear();
  Bytes nanTime;
  // The stamp 7.0 releases the record of 6.0 held since the cut reply, which shows that a refused
  // reply does not harm what it left behind.
  nanTime.f64(7.0);
  MeterRig::meter(block(nanTime, "meter", 2), 3, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.5);
  // A record of a kind without a class is skipped exactly.
  nanTime.i32(9).i32(3).raw({1, 2, 3});
  // A negative count is a block without records.
  block(nanTime, "meter", -4);
  nanTime.i32(0);
  EXPECT_EQ(firstLine(r.reply(nanTime)), "");
  EXPECT_EQ(log, Items{"a meter c1 t6"});
  // Zero shows that the record without a valid time was really dropped, not kept waiting for a
  // stamp it could never be compared with.
  EXPECT_EQ(r.exchange->getHeldCount(), 0);
  r.exchange->unregisterVizListener(&a, CString("meter"));
}

// --- the export-slot list

namespace {

struct SlotList {
  // Builds an export-slot list with its colour swatch, bridge and UI parameter. The order matters:
  // attributes are set before init(), and the parameter is attached before initChilds(), which
  // fails without it.
  SlotList(MeterRig& rig, bool import, double max = 4.0) : r(rig) {
    qel::CDynListAudioExportSlots::registerHandlers(handlers);
    qel::CObject::registerHandlers(swatchHandlers);
    // The creators table is global and keeps a pointer to this object's handlers, so the
    // destructor has to take both entries out again.
    EXPECT_EQ(CObject::registerCreator(CString("test:export-slots"), &qel::CDynListAudioExportSlots::create, &handlers), 0);
    EXPECT_EQ(CObject::registerCreator(CString("test:color-swatch"), &qel::CColorSwatch::create, &swatchHandlers), 0);
    swatch = r.l->rig.build<qel::CColorSwatch>(r.ui, "test:color-swatch", "swatch", {});
    // Makes "|color=5" in a slot name resolve to "Orange"; the tests use index 0 as a colour
    // without a name.
    swatch->colorNames[5] = CString("Orange");
    // The bridge belongs to the rig and outlives this object. A second list in the same rig finds
    // it and shares it, and its own max is then not used.
    if (!r.ui->getNamedChild(CString("export-slot-bridge"))) {
      r.l->numbers("export-slot", {0.0}, 0.0, max);
      r.l->bridge("export-slot-bridge", "export-slot");
    }
    CObject* made = nullptr;
    EXPECT_EQ(r.ui->addChild(made, CString("test:export-slots"), CString("slots"), false), 0);
    list = qel::detail::objectAs<qel::CDynListAudioExportSlots>(made);
    EXPECT_EQ(made->setAttribute(CString("color-swatch"), CString("ui.swatch"), false), 0);
    EXPECT_EQ(made->setAttribute(CString("is-import"), CString(import ? "true" : "false"), false), 0);
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    param = r.l->rig.uiParam(made, "ui-param-export-slot", {{"bridge", "ui.export-slot-bridge"}});
    EXPECT_EQ(firstLine(made->initChilds()), "");
    r.l->rig.loop.runUntilIdle();
    // Listening starts after the list is built, so events from building it are not counted.
    r.hear(list, "dynamic-list-updated");
  }
  ~SlotList() {
    list->release();
    swatch->release();
    CObject::Creators.erase(CString("test:export-slots"));
    CObject::Creators.erase(CString("test:color-swatch"));
  }
  // Also refreshes the data behind getItemData, which describes the items of the latest call. Call
  // it before values() or a check of IsDisabled.
  Items items(bool shortForm = false) {
    qel::CStructArray<CString, 32> out;
    list->getListItems(0, out, shortForm);
    return uirig::itemsOf(out);
  }
  std::vector<int> values(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
      out.push_back(list->getItemData(0, i).Value);
    return out;
  }

  MeterRig& r;
  qel::CObjectHandlers handlers, swatchHandlers;
  qel::CColorSwatch* swatch = nullptr;
  qel::CDynListAudioExportSlots* list = nullptr;
  qel::CUIParam* param = nullptr;
};

} // namespace

TEST(DynListAudioExportSlots, ItemsOfTheSlotsInExportAndImportMode) {
  MeterRig r;
  {
    // The inner scope destroys this list before the second one is made, as both use the name
    // "slots" and the same template names.
    SlotList s(r, false);
    ASSERT_TRUE(s.list->isActive);
    // The parameter's maximum of 4 gives four slots after the "---" item, whose value is 0.
    EXPECT_EQ(s.items(), (Items{"---", "1", "2", "3", "4"}));
    EXPECT_EQ(s.values(5), (std::vector<int>{0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; ++i)
      EXPECT_FALSE(s.list->getItemData(0, i).IsDisabled) << i;

    // Slot 1 named with a colour, slot 2 with a colour that is no number, slot 3 with two bars.
    Bytes names;
    // The indices count from 0, so index 1 is the item with value 2. The colour is cut off at the
    // last bar, which keeps "A|B" whole, and "color=x" stays in the text because it is no number.
    names.i32(3).i32(1).str("2: Kick (1)|color=5").i32(2).str("3: Snare|color=x").i32(3).str("4: A|B (2)|color=0");
    meterrig::heard().clear();
    ASSERT_EQ(firstLine(r.slotNames(names)), "");
    EXPECT_EQ(meterrig::heard(), (Items{"dynamic-list-updated"})) << "the names regenerate the list";
    EXPECT_EQ(s.items(), (Items{"---", "1", "2: Kick (1) [IMG=is.button#Color:Orange]", "3: Snare|color=x",
                                "4: A|B (2) [IMG=is.button#Color:]"}));
    EXPECT_TRUE(s.list->getItemData(0, 2).IsDisabled) << "taken by another instance";
    EXPECT_FALSE(s.list->getItemData(0, 1).IsDisabled);
    EXPECT_EQ(s.items(true), (Items{"---", "1", "2", "3", "4"}));
    // The short form leaves the names out and with them the mark as taken, so the item that was
    // disabled a moment ago can be chosen again.
    EXPECT_FALSE(s.list->getItemData(0, 2).IsDisabled);

    // Taking the UI parameter's use away empties the list once, giving it back fills it once.
    meterrig::heard().clear();
    s.list->deactivateParam(s.param);
    EXPECT_FALSE(s.list->isActive);
    EXPECT_EQ(s.items(), Items{});
    // The second call in a row changes nothing and sends no event. The two events expected below
    // come from the first deactivation and from the activation.
    s.list->deactivateParam(s.param);
    s.list->activateParam(s.param);
    EXPECT_EQ(meterrig::heard(), (Items{"dynamic-list-updated", "dynamic-list-updated"}));
    EXPECT_EQ(s.items().size(), 5u);
  }
  {
    Bytes none;
    // The names belong to the exchange, not the list, so those of the first block are still there
    // and have to be cleared.
    none.i32(0);
    ASSERT_EQ(firstLine(r.slotNames(none)), "");
    SlotList s(r, true);
    EXPECT_EQ(s.items(), (Items{"---"}));
    Bytes names;
    names.i32(1).i32(2).str("3: Bass (1)|color=5");
    ASSERT_EQ(firstLine(r.slotNames(names)), "");
    EXPECT_EQ(s.items(true), (Items{"---", "3: Bass (1) [IMG=is.button#Color:Orange]"}));
    // An import list has only the named slots. Position and value differ here: the second item is
    // the slot of index 2 and carries the value 3.
    EXPECT_EQ(s.values(2), (std::vector<int>{0, 3}));
    EXPECT_FALSE(s.list->getItemData(0, 1).IsDisabled) << "an import source is a choice";
  }
}

TEST(DynListAudioExportSlots, ParametersBySlotNameAndTheRequiredOne) {
  MeterRig r;
  // Local to this test, while the creators table keeps a pointer to it, hence the erase at the
  // end.
  qel::CObjectHandlers handlers;
  qel::CDynListAudioExportSlots::registerHandlers(handlers);
  ASSERT_EQ(CObject::registerCreator(CString("test:export-slots"), &qel::CDynListAudioExportSlots::create, &handlers), 0);
  CObject* made = nullptr;
  ASSERT_EQ(r.ui->addChild(made, CString("test:export-slots"), CString("slots"), false), 0);
  auto* list = qel::detail::objectAs<qel::CDynListAudioExportSlots>(made);
  ASSERT_EQ(firstLine(made->init()), "");
  r.l->rig.uiParam(made, "other", {{"is-simple-attr", "true"}});
  EXPECT_EQ(list->paramSlots[0].Param, nullptr) << "another name attaches nothing";
  // A parameter was added, but under a name the list does not look for, so the required one still
  // counts as absent.
  EXPECT_EQ(firstLine(made->initChilds()), "Required UI parameter 'ui-param-export-slot' is not attached.");
  qel::CUIParam* p = r.l->rig.uiParam(made, "ui-param-export-slot", {{"is-simple-attr", "true"}});
  EXPECT_EQ(list->paramSlots[0].Param, p);
  // The earlier failure is not final: with the parameter attached, the same call now succeeds.
  EXPECT_EQ(firstLine(made->initChilds()), "");
  // A UI parameter that goes leaves its slot.
  p->release();
  // The list must not keep a pointer to the released parameter, and without it the list is
  // inactive.
  EXPECT_EQ(list->paramSlots[0].Param, nullptr);
  EXPECT_FALSE(list->isActive);
  made->release();
  CObject::Creators.erase(CString("test:export-slots"));
}
