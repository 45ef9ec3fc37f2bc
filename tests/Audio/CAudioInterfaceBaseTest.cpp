/*
 * Checks the audio interface base, the object that turns byte commands from clients into calls on
 * the plug-in core and the collectors, and sends replies back through a connector. The first
 * fixture puts a recording connector in its place in the tree, so tests can feed raw commands and
 * compare the exact bytes and the addressed client. The second uses the real connector pair with a
 * separate user-interface tree and run loop, to check on which thread and in what order replies
 * arrive. In both, the provider has to be set before commands are accepted, and client -1
 * addresses all clients.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/InterfaceTestSupport.h"
#include "Audio/ParamTestSupport.h"
#include "Audio/VizTestSupport.h"
#include "Core/CNotifyServer.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

using qel::CAudioInterfaceBase;
using qel::CAudioParam;
using qel::CObject;
using qel::CString;
using qeltest::Bytes;
using qeltest::Reply;

namespace {

// The plug-in core as the audio interface sees it.
class Provider : public qel::CAudioInterfaceDataProvider {
public:
  // The counts differ from one another, so a reply that mixes up two of them cannot match by
  // chance.
  int getInternalChannelCount() const override { return 8; }
  int getGroupCount() const override { return 4; }
  int getInputChannelCount() const override { return 2; }
  int getOutputChannelCount() const override { return 6; }
  int getSidechainChannelCount() const override { return 1; }
  double getSampleRate() const override { return rate.load(); }
  void beginParamEdit(CAudioParam*, int group, int element) override { calls.push_back("begin " + std::to_string(group) + "," + std::to_string(element)); }
  void endParamEdit(CAudioParam*, int group, int element) override { calls.push_back("end " + std::to_string(group) + "," + std::to_string(element)); }
  void importChannelLabels() override { calls.push_back("import"); }

  // Atomic because one test changes the rate on one thread while both threads announce it. The
  // calls vector has no such protection and belongs to the single-threaded tests.
  std::atomic<double> rate{48000.0};
  std::vector<std::string> calls;
};

// An instance's parameter side with its visualisation collector, base connector and audio
// interface base, its replies recorded.
class AudioInterface : public ::testing::Test {
protected:
  // Order matters here: handlers are filled before the creators that refer to them, and the
  // connector and the visualisation collector are added before the interface base, whose
  // attributes name them by path when it is initialised.
  void SetUp() override {
    CObject::registerHandlers(connectorHandlers);
    CAudioInterfaceBase::registerHandlers(baseHandlers);
    vizTree.reset(new qeltest::VizTree(true, &instance));
    // The recording connector is registered under a test tag but added under the name
    // base-connector, so the interface base finds it by the same path as a real one.
    CObject::registerCreator(CString("test:connector"), [] { return static_cast<CObject*>(new qeltest::RecordingConnector()); },
                             &connectorHandlers);
    CObject::registerCreator(CString("audio:interface-base"), &CAudioInterfaceBase::create, &baseHandlers);
    CObject* made = nullptr;
    ASSERT_EQ(instance.plugin->addChild(made, CString("test:connector"), CString("base-connector"), false), 0);
    connector = static_cast<qeltest::RecordingConnector*>(made);
    ASSERT_EQ(instance.plugin->addChild(made, CString("audio:viz-collector"), CString("viz-collector"), false), 0);
    viz = static_cast<qel::CAudioVizCollector*>(made);
    viz->setAttribute(CString("env"), CString("^audio-env"), true);
    viz->setAttribute(CString("param-collector"), CString("^param-collector"), true);
    ASSERT_EQ(qeltest::firstLine(viz->init()), "");
    ASSERT_EQ(instance.plugin->addChild(made, CString("audio:interface-base"), CString("interface-base"), false), 0);
    base = static_cast<CAudioInterfaceBase*>(made);
    base->setAttribute(CString("base-connector"), CString("^base-connector"), true);
    base->setAttribute(CString("param-collector"), CString("^param-collector"), true);
    base->setAttribute(CString("viz-collector"), CString("^viz-collector"), true);
    ASSERT_EQ(qeltest::firstLine(base->init()), "");
  }
  void TearDown() override {
    // The creator table outlives the fixture, while the entries refer to its handlers. The
    // visualisation tree was given the address of the instance and is dropped while the instance
    // still exists.
    CObject::Creators.erase(CString("test:connector"));
    CObject::Creators.erase(CString("audio:interface-base"));
    vizTree.reset();
  }

  // An empty result means the command succeeded; otherwise it is the text of the error.
  std::string run(Bytes const& bytes) { return qeltest::command(*connector, bytes); }
  // The listener count changes published for the audio thread since the last call, per source.
  std::vector<std::pair<qel::CAudioViz*, int>> published() {
    qel::CPtrKeeper<qel::CAudioVizCollector::CAttachments*> changes;
    bool slotsChanged = false;
    {
      // The changes are handed over under the environment's spin lock, which is held just for the
      // hand-over and not while the result vector is built.
      qel::CSyncKeeperSpin lock(instance.env->spinLock);
      viz->acquireLatestAttachments(changes, slotsChanged);
    }
    // With no change published the keeper stays empty and so does the result. Taking the changes
    // also clears them, so tests call this once and ignore the result to start from a known state.
    std::vector<std::pair<qel::CAudioViz*, int>> out;
    if (changes)
      for (int i = 0; i < changes->getCount(); ++i)
        out.emplace_back((*changes)[i].First, (*changes)[i].Second);
    return out;
  }
  // The export listener changes recorded since the last call: (name, slot, change).
  std::vector<std::tuple<std::string, int, int>> exportChanges() {
    std::vector<std::tuple<std::string, int, int>> out;
    // The mutex covers both the walk and the reset below, so a change recorded in between cannot
    // be dropped unseen.
    qel::CSyncKeeper lock(viz->exportListenMutex);
    if (viz->exportListenChanges)
      for (auto it = viz->exportListenChanges->begin(); it != viz->exportListenChanges->end(); ++it)
        for (int i = 0; i < it.value().getCount(); ++i)
          out.emplace_back(qeltest::text(it.key()), it.value()[i].First, it.value()[i].Second);
    viz->exportListenChanges.reset();
    return out;
  }

  qeltest::Instance instance;
  std::unique_ptr<qeltest::VizTree> vizTree; // the visualisation collector's creator and enable description
  qel::CObjectHandlers connectorHandlers, baseHandlers;
  qeltest::RecordingConnector* connector = nullptr;
  qel::CAudioVizCollector* viz = nullptr;
  CAudioInterfaceBase* base = nullptr;
  Provider provider;
};

} // namespace

TEST_F(AudioInterface, CommandsArriveOnlyOnceTheProviderIsSet) {
  // The command itself is well formed; it is refused because there is no core to ask yet, and the
  // same bytes succeed after setDataProvider.
  EXPECT_EQ(run(Bytes().str("request-group-count").i32(0)), "No base object defined.");
  base->setDataProvider(&provider);
  EXPECT_EQ(run(Bytes().str("request-group-count").i32(0)), "");
}

// Each request answers the asking client only, with the values read when the reply is built.
TEST_F(AudioInterface, RequestsAnswerTheAsker) {
  base->setDataProvider(&provider);
  struct Case {
    Bytes command;
    Bytes reply;
  };
  // The integer in the commands is the asking client, 3. It does not come back in the reply bytes
  // but as the address of the reply. The 1 in the sample-rate reply is its running number, the
  // first one given out by this object.
  std::vector<Case> const cases = {
      {Bytes().str("request-internal-channel-count").i32(3), Bytes().str("update-internal-channel-count").i32(8)},
      {Bytes().str("request-group-count").i32(3), Bytes().str("update-group-count").i32(4)},
      {Bytes().str("request-io-channel-counts").i32(3), Bytes().str("update-io-channel-counts").i32(2).i32(6).i32(1)},
      {Bytes().str("request-sample-rate").i32(3), Bytes().str("update-sample-rate").i32(1).f64(48000.0)},
      {Bytes().str("request-export-slot-names").i32(3), Bytes().str("export-slot-names").i32(0)},
  };
  for (Case const& c : cases) {
    ASSERT_EQ(run(c.command), "");
    std::vector<Reply> replies = connector->take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].client, 3);
    EXPECT_EQ(replies[0].bytes, c.reply.data) << replies[0].name();
  }
  // A change of the rate in the core reaches every client with a higher number.
  provider.rate = 96000.0;
  // The request above used number 1, so this broadcast carries 2. Requests and broadcasts draw
  // from the same counter, which lets a client tell the newer of two rates.
  base->updateSampleRate(-1);
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, -1);
  EXPECT_EQ(replies[0].bytes, Bytes().str("update-sample-rate").i32(2).f64(96000.0).data);
}

TEST_F(AudioInterface, RequestsWithoutAClientIdFailAndSendNothing) {
  base->setDataProvider(&provider);
  // These commands end right after the name, so reading the first integer fails.
  for (char const* name : {"request-io-channel-counts", "request-sample-rate", "request-group-count",
                           "request-internal-channel-count", "request-export-slot-names", "unlisten-viz"})
    EXPECT_NE(run(Bytes().str(name)), "") << name;
  // Here the client is present but the value behind it is missing. The listen command below
  // likewise has a slot and a name but no listener.
  EXPECT_NE(run(Bytes().str("request-viz-data").i32(0)), "");
  EXPECT_NE(run(Bytes().str("listen-viz").i32(-1).str("meter")), "");
  EXPECT_TRUE(connector->take().empty());
  // A failed request must not use up a number: the arguments are read before the counter moves.
  EXPECT_EQ(base->SampleRateCount, 0);
}

TEST_F(AudioInterface, CoreNoticesAndTheirBytes) {
  base->setDataProvider(&provider);
  // The client argument becomes the address of the notice and does not appear in its bytes. The
  // first three notices consist of the name alone.
  base->startViz(-1);
  base->stopViz(2);
  // This call takes no client and goes to all of them, hence the -1 expected below.
  base->clearClient();
  base->updateIOChannelCounts(-1);
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].bytes, Bytes().str("start-viz").data);
  EXPECT_EQ(replies[0].client, -1);
  EXPECT_EQ(replies[1].bytes, Bytes().str("stop-viz").data);
  EXPECT_EQ(replies[1].client, 2);
  EXPECT_EQ(replies[2].bytes, Bytes().str("clear-client").data);
  EXPECT_EQ(replies[2].client, -1);
  EXPECT_EQ(replies[3].bytes, Bytes().str("update-io-channel-counts").i32(2).i32(6).i32(1).data);
}

TEST_F(AudioInterface, ListenVizCountsEachListenerOnce) {
  base->setDataProvider(&provider);
  // The fields are the slot, the source name and the listener. Slot -1 selects the instance's own
  // source, and a slot from 0 up selects an export route.
  ASSERT_EQ(run(Bytes().str("listen-viz").i32(-1).str("meter").i32(1)), "");
  // The same listener again adds nothing, so the published change is 1 and not 2. If it were
  // counted twice, the single unlisten below would leave the source running for nobody.
  ASSERT_EQ(run(Bytes().str("listen-viz").i32(-1).str("meter").i32(1)), "");
  qel::CAudioViz* meter = viz->getViz(CString("meter"));
  EXPECT_EQ(published(), (std::vector<std::pair<qel::CAudioViz*, int>>{{meter, 1}}));
  ASSERT_EQ(run(Bytes().str("unlisten-viz").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("unlisten-viz").i32(1)), ""); // unknown now: ignored
  EXPECT_EQ(published(), (std::vector<std::pair<qel::CAudioViz*, int>>{{meter, -1}}));
  EXPECT_TRUE(connector->take().empty());
}

// An export listener uses the route of its slot and name, never the instance's own source.
TEST_F(AudioInterface, ExportListenersUseTheirSlot) {
  base->setDataProvider(&provider);
  // Getting the source first makes sure the instance has a "meter" of its own that could be picked
  // by mistake. The call below discards whatever that published.
  viz->getViz(CString("meter"));
  published();
  ASSERT_EQ(run(Bytes().str("listen-viz").i32(5).str("meter").i32(2)), "");
  EXPECT_EQ(exportChanges(), (std::vector<std::tuple<std::string, int, int>>{{"meter", 5, 1}}));
  ASSERT_EQ(run(Bytes().str("unlisten-viz").i32(2)), "");
  EXPECT_EQ(exportChanges(), (std::vector<std::tuple<std::string, int, int>>{{"meter", 5, -1}}));
  // The own source saw neither the listen nor the unlisten, although it has the same name.
  EXPECT_TRUE(published().empty());
}

TEST_F(AudioInterface, ReleaseDetachesEveryListener) {
  base->setDataProvider(&provider);
  ASSERT_EQ(run(Bytes().str("listen-viz").i32(-1).str("meter").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("listen-viz").i32(3).str("meter").i32(2)), "");
  // Both queues are emptied here, so what is read after the release was caused by the release
  // alone.
  published();
  exportChanges();
  base->release();
  // The object is gone after release, so the fixture must not keep a pointer that looks usable.
  base = nullptr;
  EXPECT_EQ(published(), (std::vector<std::pair<qel::CAudioViz*, int>>{{viz->getViz(CString("meter")), -1}}));
  EXPECT_EQ(exportChanges(), (std::vector<std::tuple<std::string, int, int>>{{"meter", 3, -1}}));
  // The export slot name listener went too: the collector's update reaches nobody.
  viz->sendUpdate(nullptr);
  EXPECT_TRUE(connector->take().empty());
}

TEST_F(AudioInterface, CollectorUpdatesBroadcastTheExportSlotNames) {
  base->setDataProvider(&provider);
  // The collector's update is sent directly, with no client request before it, so the reply has no
  // asker and goes to all clients.
  viz->sendUpdate(nullptr);
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, -1);
  EXPECT_EQ(replies[0].bytes, Bytes().str("export-slot-names").i32(0).data);
}

TEST_F(AudioInterface, VizDataGoesToTheAsker) {
  base->setDataProvider(&provider);
  ASSERT_EQ(run(Bytes().str("request-viz-data").i32(4).f64(30.0)), "");
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].client, 4);
  EXPECT_EQ(replies[0].name(), "viz-data");
  // The content depends on the visualisation data, so the test just requires that something
  // follows the name.
  EXPECT_GT(replies[0].bytes.size(), Bytes().str("viz-data").data.size());
}

TEST_F(AudioInterface, ImportChannelLabelsCallsTheCoreAndAnswersNothing) {
  base->setDataProvider(&provider);
  ASSERT_EQ(run(Bytes().str("import-channel-labels")), "");
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"import"}));
  EXPECT_TRUE(connector->take().empty());
}

// The host edit hooks reach the core; an edit still open when the object goes is ended.
TEST_F(AudioInterface, HostEditsGoToTheCore) {
  base->setDataProvider(&provider);
  // One group with two elements, so the change below can address element 1 of group 0.
  instance.defined("plugin.p", {{1, 2}});
  ASSERT_EQ(run(Bytes().str("listen-param").str("plugin.p").i32(1)), "");
  ASSERT_EQ(run(Bytes().str("create-undo-data").i32(1).str("Change").i32(0).i32(0)), "");
  Bytes change;
  // The record is appended to the command already in change: group 0, first element 1, one value
  // 0.5, and the group does not end there. That is where the "0,1" in the expected calls comes
  // from.
  qeltest::changeRecord(change.str("change-param").i32(1).i32(1), 0, 1, {0.5}, false);
  ASSERT_EQ(run(change), "");
  // No end follows yet, since the client has not closed the edit. The release below has to supply
  // it, or the host would be left with an edit that never finishes.
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"begin 0,1"}));
  base->release();
  base = nullptr;
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"begin 0,1", "end 0,1"}));
}

// Two threads announce sample-rate changes at once: the numbers leave strictly increasing, none
// lost or repeated.
TEST_F(AudioInterface, ConcurrentSampleRateNumbersStrictlyIncrease) {
  base->setDataProvider(&provider);
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Only one thread moves the rate, so the other one reads it while it changes. The rate
        // values are not compared, just the numbers.
        if (t == 1)
          provider.rate = 44100.0 + i;
        base->updateSampleRate(-1);
      }
    });
  for (auto& thread : threads)
    thread.join();
  std::vector<Reply> replies = connector->take();
  ASSERT_EQ(replies.size(), size_t(2 * kEach));
  // Replies are recorded in the order they were sent. Number and send therefore have to be one
  // step: if a thread could take 1 and be overtaken before sending, 2 would stand first here.
  for (size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].name(), "update-sample-rate");
    std::vector<uint8_t> const& b = replies[i].bytes;
    // The number starts right behind the encoded name. Encoding the name again gives the offset
    // without fixing the string format in this test.
    size_t const at = Bytes().str("update-sample-rate").data.size();
    // The number is stored low byte first: the bytes 44, 1, 0, 0 give 44 + 256 = 300. The casts to
    // unsigned come before the shifts so that a high top byte cannot overflow a signed int.
    int32_t number = int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
    EXPECT_EQ(number, int32_t(i + 1));
  }
}

namespace {

// The client end of a user-interface tree: takes "update-sample-rate" and notes its number and
// the thread it ran on.
class RateClient : public CObject, public qel::CParamInterfaceEnd {
public:
  CObject* getEndObject() override { return this; }
  // The cast relies on this handler being registered in a table that is set on RateClient objects
  // alone.
  static long onSampleRate(CObject* object) {
    auto* self = static_cast<RateClient*>(object);
    int number = 0;
    double rate = 0.0;
    // The fields are read in the order they were written, number first. The rate is read to check
    // that it is there, but not kept.
    long err = self->MessageReader.readInt32(number);
    if (!err)
      err = self->MessageReader.readDouble(rate);
    if (err)
      return QEL_PASS_ERROR(err, CString());
    // Nothing is noted unless both reads succeeded, so the two vectors keep the same length and an
    // index means the same message in both. They have no lock, which holds as long as messages
    // arrive on one thread.
    self->numbers.push_back(number);
    self->threads.push_back(std::this_thread::get_id());
    return 0;
  }
  std::vector<int> numbers;
  std::vector<std::thread::id> threads;
};

// The same instance with the real connector pair: the base connector beside the interface base,
// and a user-interface tree of its own with its event bridge on this thread.
class AudioInterfaceConnected : public ::testing::Test {
protected:
  // Builds the audio side first and completely, with its provider, and the user-interface side
  // after it, because the client connector looks for the base connector during its init.
  void SetUp() override {
    CObject::registerHandlers(plainHandlers);
    CAudioInterfaceBase::registerHandlers(baseHandlers);
    qel::CParamInterfaceClientConnector::registerHandlers(clientHandlers);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CObject::registerHandlers(rateHandlers);
    rateHandlers.regEvent(CString("update-sample-rate"), &RateClient::onSampleRate);
    CObject::registerCreator(kBaseConnector, &qel::CParamInterfaceBaseConnectorUni::create, &plainHandlers);
    CObject::registerCreator(kClientConnector, &qel::CParamInterfaceClientConnectorUni::create, &clientHandlers);
    CObject::registerCreator(CString("audio:interface-base"), &CAudioInterfaceBase::create, &baseHandlers);
    vizTree.reset(new qeltest::VizTree(true, &instance));
    CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers);
    CObject* made = nullptr;
    ASSERT_EQ(instance.plugin->addChild(made, kBaseConnector, CString("base-connector"), false), 0);
    ASSERT_EQ(instance.plugin->addChild(made, CString("audio:viz-collector"), CString("viz-collector"), false), 0);
    made->setAttribute(CString("env"), CString("^audio-env"), true);
    made->setAttribute(CString("param-collector"), CString("^param-collector"), true);
    ASSERT_EQ(qeltest::firstLine(made->init()), "");
    ASSERT_EQ(instance.plugin->addChild(made, CString("audio:interface-base"), CString("interface-base"), false), 0);
    base = static_cast<CAudioInterfaceBase*>(made);
    base->setAttribute(CString("base-connector"), CString("^base-connector"), true);
    base->setAttribute(CString("param-collector"), CString("^param-collector"), true);
    base->setAttribute(CString("viz-collector"), CString("^viz-collector"), true);
    ASSERT_EQ(qeltest::firstLine(base->init()), "");
    base->setDataProvider(&provider);

    ui = CObject::create();
    ui->initRoot(new qel::CNotifyServer);
    // The attribute holds the address of the audioRoot member, not the root itself. The member can
    // so be filled on the next line, but it must have its value before the connector's init and
    // stay alive as long as the tree.
    ui->setAttribute(CString("BaseConnectorRootPtr"), static_cast<void*>(&audioRoot), true);
    audioRoot = instance.shared.get();
    CObject* bridge = nullptr;
    ASSERT_EQ(ui->addChild(bridge, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
    ASSERT_EQ(bridge->addChild(made, kClientConnector, CString("connector"), false), 0);
    // The path starts at the audio root, where the instance's plugin object sits, and not in the
    // user-interface tree that holds this connector.
    made->setAttribute(CString("base-connector"), CString("plugin.base-connector"), true);
    ASSERT_EQ(qeltest::firstLine(made->init()), "");
    client = static_cast<qel::CParamInterfaceClientConnectorUni*>(made);
    // The client end is made directly and not through a creator, so it needs its own root setup
    // and handler table before it can take events.
    end = new RateClient();
    end->initRoot(nullptr);
    end->setHandlers(&rateHandlers);
    client->setClientObject(end);
  }
  void TearDown() override {
    end->release();
    ui->release();
    // Work that was posted before the release may still be waiting. It is run off here, while the
    // instance and the handlers still exist.
    loop.runUntilIdle();
    for (CString const& tag : {kBaseConnector, kClientConnector, CString("audio:interface-base"), CString("ui:ui-event-bridge")})
      CObject::Creators.erase(tag);
    vizTree.reset();
  }

  CString const kBaseConnector{"other:param-interface-base-connector-uni"};
  CString const kClientConnector{"other:param-interface-client-connector-uni"};
  // Declared before the instance, so the loop exists before anything can post to it and is
  // destroyed after the instance.
  qel::platform::COwnRunLoop loop;
  qeltest::Instance instance;
  std::unique_ptr<qeltest::VizTree> vizTree; // the visualisation collector's creator and enable description
  qel::CObjectHandlers plainHandlers, baseHandlers, clientHandlers, bridgeHandlers, rateHandlers;
  CAudioInterfaceBase* base = nullptr;
  Provider provider;
  CObject* audioRoot = nullptr;
  CObject* ui = nullptr;
  qel::CParamInterfaceClientConnectorUni* client = nullptr;
  RateClient* end = nullptr;
};

} // namespace

// A request from the client's thread is answered before the send returns.
TEST_F(AudioInterfaceConnected, RequestsAreAnsweredBeforeTheSendReturns) {
  // The request carries the client's real id, which the connector pair assigned, so that the
  // answer finds its way back.
  qel::CParamInterfaceMessage request("request-sample-rate");
  request.writeInt32(client->getClientId());
  qel::CParamInterfaceMessageBuffer bytes;
  request.moveTo(bytes);
  EXPECT_TRUE(client->sendDataToBase(bytes));
  // The loop is never run in this test, so the number can be here only if the reply was delivered
  // directly, within the send.
  EXPECT_EQ(end->numbers, std::vector<int>{1});
}

// Host threads announce sample rates at once while the client's thread takes the posted replies:
// they arrive on the client's thread with strictly increasing numbers, the last one sent last (a
// rate still waiting when a newer one comes is replaced by it).
TEST_F(AudioInterfaceConnected, ConcurrentSampleRatesArriveInOrderOnTheClientsThread) {
  constexpr int kEach = 150;
  // Counts the host threads still sending. They hold a reference to it, so they must be joined
  // before it goes out of scope.
  std::atomic<int> running{2};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 2; ++t)
    hosts.emplace_back([this, &running] {
      for (int i = 0; i < kEach; ++i)
        base->updateSampleRate(-1);
      running.fetch_sub(1);
    });
  // The loop runs on this thread while the hosts are sending, in short waits of a millisecond, so
  // that replies are taken and new ones posted at the same time.
  while (running.load() > 0)
    loop.runOnce(0.001);
  for (auto& thread : hosts)
    thread.join();
  // A host may post its last rate after the final pass of the loop above, so the rest is fetched
  // once both threads have ended.
  loop.runUntilIdle();
  ASSERT_FALSE(end->numbers.empty());
  // Gaps are allowed but the end is fixed: 297, 298, 300 would pass, while a run ending in 299
  // would mean that the newest rate was lost. Two threads with 150 calls give 300.
  EXPECT_EQ(end->numbers.back(), 2 * kEach);
  for (size_t i = 0; i < end->numbers.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(end->numbers[i], end->numbers[i - 1]);
    }
    EXPECT_EQ(end->threads[i], std::this_thread::get_id());
  }
}
