#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CParamInterfaceConnector.h"
#include "Other/MessageBytes.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CUIEventBridge.h"

using qel::CObject;
using qel::CParamInterfaceBaseConnectorUni;
using qel::CParamInterfaceClientConnector;
using qel::CParamInterfaceClientConnectorUni;
using qel::CParamInterfaceMessage;
using qel::CParamInterfaceMessageBuffer;
using qel::CString;
using qeltest::text;

namespace {

CString const kBaseTag("other:param-interface-base-connector-uni");
CString const kClientTag("other:param-interface-client-connector-uni");

struct Delivery {
  std::string end;
  int value;
  std::thread::id thread;
  bool operator==(Delivery const& o) const { return end == o.end && value == o.value && thread == o.thread; }
};
std::vector<Delivery> g_runs;

// An end of either side: "note" records its i32 argument; "fail" fails; "reply" (audio side)
// reads a client id and a value and answers "note" with the value to that client.
class End : public CObject, public qel::CParamInterfaceEnd {
public:
  CObject* getEndObject() override { return this; }

  static long onNote(CObject* object) {
    auto* end = static_cast<End*>(object);
    int value = 0;
    if (long err = end->MessageReader.readInt32(value))
      return QEL_PASS_ERROR(err, CString());
    g_runs.push_back({end->label, value, std::this_thread::get_id()});
    return 0;
  }
  static long onFail(CObject*) { return QEL_ERROR(0, CString(), "@qelstr_Test_onFail The handler fails."); }
  // "ask" (user-interface side): runs the test's hook.
  static long onAsk(CObject* object) {
    static_cast<End*>(object)->hook();
    return 0;
  }
  static long onReply(CObject* object) {
    auto* end = static_cast<End*>(object);
    int client = 0, value = 0;
    long err = end->MessageReader.readInt32(client);
    if (!err)
      err = end->MessageReader.readInt32(value);
    if (err)
      return QEL_PASS_ERROR(err, CString());
    CParamInterfaceMessage reply("note");
    reply.writeInt32(value);
    CParamInterfaceMessageBuffer bytes;
    reply.moveTo(bytes);
    end->connector->sendDataToClient(client, bytes, qel::CParamInterfaceUpdateKey());
    return 0;
  }

  std::string label;
  qel::CParamInterfaceBaseConnector* connector = nullptr;
  std::function<void()> hook = [] {};
};

CParamInterfaceMessageBuffer message(char const* name, std::vector<int> const& args) {
  CParamInterfaceMessage m(name);
  for (int a : args)
    m.writeInt32(a);
  CParamInterfaceMessageBuffer bytes;
  m.moveTo(bytes);
  return bytes;
}

// An audio side (a tree with the base connector and an end attached to it) and a user-interface
// tree of its own, with the bridge owner "ui" on this thread, whose root names the audio side's
// root; client connectors and their ends are made by the tests.
class Connectors : public ::testing::Test {
protected:
  void SetUp() override {
    g_runs.clear();
    CObject::registerHandlers(baseHandlers);
    CParamInterfaceClientConnector::registerHandlers(clientHandlers);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CObject::registerHandlers(endHandlers);
    endHandlers.regEvent(CString("note"), &End::onNote);
    endHandlers.regEvent(CString("fail"), &End::onFail);
    endHandlers.regEvent(CString("reply"), &End::onReply);
    endHandlers.regEvent(CString("ask"), &End::onAsk);
    ASSERT_EQ(CObject::registerCreator(kBaseTag, &CParamInterfaceBaseConnectorUni::create, &baseHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(kClientTag, &CParamInterfaceClientConnectorUni::create, &clientHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers), 0);

    audio = qeltest::makeRoot();
    CObject* made = nullptr;
    ASSERT_EQ(audio->addChild(made, kBaseTag, CString("base-connector"), false), 0);
    base = dynamic_cast<CParamInterfaceBaseConnectorUni*>(made);
    ASSERT_NE(base, nullptr);
    baseEnd = makeEnd("base");
    baseEnd->connector = base;
    base->setBaseObject(baseEnd);

    ui = CObject::create();
    ui->initRoot(new qel::CNotifyServer);
    ui->setAttribute(CString("BaseConnectorRootPtr"), static_cast<void*>(&audio), true);
    ASSERT_EQ(ui->addChild(bridgeOwner, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
  }
  void TearDown() override {
    for (End* end : ends)
      end->release();
    if (ui)
      ui->release();
    loop.runUntilIdle();
    if (audio)
      audio->release();
    CObject::Creators.erase(kBaseTag);
    CObject::Creators.erase(kClientTag);
    CObject::Creators.erase(CString("ui:ui-event-bridge"));
  }

  End* makeEnd(char const* label) {
    auto* end = new End();
    end->initRoot(nullptr);
    end->setHandlers(&endHandlers);
    end->label = label;
    ends.push_back(end);
    return end;
  }
  // A client connector under "ui", built and registered, with an end of its own.
  CParamInterfaceClientConnectorUni* makeClient(char const* name, char const* path = "base-connector") {
    CObject* made = nullptr;
    EXPECT_EQ(bridgeOwner->addChild(made, kClientTag, CString(name), false), 0);
    made->setAttribute(CString("base-connector"), CString(path), true);
    auto* client = static_cast<CParamInterfaceClientConnectorUni*>(made);
    EXPECT_EQ(client->init(), 0);
    client->setClientObject(makeEnd(name));
    return client;
  }
  void send(int client, char const* name, std::vector<int> const& args, qel::CParamInterfaceUpdateKey const& key = {}) {
    CParamInterfaceMessageBuffer bytes = message(name, args);
    base->sendDataToClient(client, bytes, key);
  }

  qel::platform::COwnRunLoop loop;
  qeltest::SharedRoot shared;
  qel::CObjectHandlers baseHandlers, clientHandlers, bridgeHandlers, endHandlers;
  CObject* audio = nullptr;
  CParamInterfaceBaseConnectorUni* base = nullptr;
  End* baseEnd = nullptr;
  CObject* ui = nullptr;
  CObject* bridgeOwner = nullptr;
  std::vector<End*> ends;
  std::thread::id const self = std::this_thread::get_id();
};

} // namespace

TEST_F(Connectors, ClientIdsCountUpAndAreNeverReused) {
  auto* first = makeClient("c0");
  auto* second = makeClient("c1");
  EXPECT_EQ(first->getClientId(), 0);
  EXPECT_EQ(second->getClientId(), 1);
  first->release();
  auto* third = makeClient("c2");
  EXPECT_EQ(third->getClientId(), 2);
  EXPECT_EQ(base->Clients.getCount(), 2);
}

TEST_F(Connectors, BroadcastReachesEveryClientInIdOrderWithTheSameBytes) {
  send(-1, "note", {5}); // no client: nothing happens
  makeClient("c0");
  makeClient("c1");
  makeClient("c2");
  std::thread other([&] { send(-1, "note", {7}); });
  other.join();
  EXPECT_TRUE(g_runs.empty());
  loop.runUntilIdle();
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c0", 7, self}, {"c1", 7, self}, {"c2", 7, self}}));
}

TEST_F(Connectors, RepliesToOneClientOnlyAndUnknownClientsAreDropped) {
  makeClient("c0");
  makeClient("c1");
  send(1, "note", {1});
  send(5, "note", {2});
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c1", 1, self}}));
}

TEST_F(Connectors, RepliesOnTheClientsThreadRunBeforeTheCommandReturns) {
  auto* client = makeClient("c0");
  makeClient("c1");
  CParamInterfaceMessageBuffer command = message("reply", {0, 42});
  EXPECT_TRUE(client->sendDataToBase(command));
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c0", 42, self}}));
}

// Replies from another thread wait for the client's thread and then run there in sending order.
TEST_F(Connectors, RepliesFromAnotherThreadArriveInOrderOnTheClientsThread) {
  makeClient("c0");
  std::thread other([&] {
    for (int i = 0; i < 50; ++i)
      send(0, "note", {i});
  });
  other.join();
  EXPECT_TRUE(g_runs.empty());
  loop.runUntilIdle();
  std::vector<Delivery> expected;
  for (int i = 0; i < 50; ++i)
    expected.push_back({"c0", i, self});
  EXPECT_EQ(g_runs, expected);
}

TEST_F(Connectors, ABatchStopsAtItsFirstFailure) {
  qeltest::ConsoleCapture console;
  makeClient("c0");
  std::thread other([&] {
    send(0, "note", {1});
    send(0, "fail", {});
    send(0, "note", {3});
  });
  other.join();
  loop.runUntilIdle();
  console.detach();
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c0", 1, self}}));
  // A message after the failed batch runs normally.
  std::thread later([&] { send(0, "note", {4}); });
  later.join();
  loop.runUntilIdle();
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c0", 1, self}, {"c0", 4, self}}));
}

TEST_F(Connectors, FailedCommandsReportFalseAndLogNothing) {
  auto* client = makeClient("c0");
  qeltest::ConsoleCapture console;
  struct Case {
    char const* what;
    CParamInterfaceMessageBuffer bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown command", message("no-such-command", {})});
  cases.push_back({"failing handler", message("fail", {})});
  cases.push_back({"short arguments", message("reply", {0})});
  cases.push_back({"no name", qeltest::bufferOf({0x10, 0x00})});
  for (Case& c : cases)
    EXPECT_FALSE(client->sendDataToBase(c.bytes)) << c.what;
  base->setBaseObject(nullptr);
  CParamInterfaceMessageBuffer note = message("note", {1});
  EXPECT_FALSE(client->sendDataToBase(note));
  console.detach();
  EXPECT_TRUE(console.lines.empty());
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(Connectors, NoBaseObjectError) {
  base->setBaseObject(nullptr);
  CParamInterfaceMessageBuffer bytes = message("note", {1});
  qel::CMemoryReader reader(bytes.data(), bytes.capacity());
  EXPECT_EQ(qeltest::firstLine(base->processClientData(reader)), "No base object defined.");
}

TEST_F(Connectors, TrailingBytesAreIgnored) {
  auto* client = makeClient("c0");
  CParamInterfaceMessageBuffer bytes = qeltest::bufferOf(qeltest::Bytes().str("reply").i32(0).i32(9).i32(77).data);
  EXPECT_TRUE(client->sendDataToBase(bytes));
  EXPECT_EQ(g_runs, (std::vector<Delivery>{{"c0", 9, self}}));
}

TEST_F(Connectors, PendingRepliesOfAReleasedClientNeverRun) {
  qeltest::ConsoleCapture console;
  auto* client = makeClient("c0");
  std::thread other([&] { send(0, "note", {1}); });
  other.join();
  client->setClientObject(nullptr); // the interface client goes first
  loop.runUntilIdle();
  EXPECT_TRUE(g_runs.empty());
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "No client object defined.");

  std::thread again([&] { send(0, "note", {2}); });
  again.join();
  client->release(); // unregisters; the pending message goes with it
  send(0, "note", {3});
  loop.runUntilIdle();
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(Connectors, ABaseConnectorThatGoesFirstLeavesItsClientsHarmless) {
  auto* client = makeClient("c0");
  audio->release();
  audio = nullptr;
  EXPECT_EQ(client->BaseConnector, nullptr);
  CParamInterfaceMessageBuffer bytes = message("reply", {0, 1});
  EXPECT_FALSE(client->sendDataToBase(bytes));
  client->release(); // nothing to unregister from
}

TEST_F(Connectors, InitFailsOnAMissingOrWrongBaseConnector) {
  struct Case {
    char const* path;
    std::string error;
  };
  qeltest::addPlain(audio, "plain");
  std::vector<Case> const cases = {
      {"", "Unable to find object '' ('')"},
      {"nowhere", "Unable to find object 'nowhere' ('nowhere')"},
      {"plain", "Incompatible type of object 'plain' ('plain')"},
  };
  for (Case const& c : cases) {
    CObject* made = nullptr;
    ASSERT_EQ(bridgeOwner->addChild(made, kClientTag, CString("bad"), false), 0);
    made->setAttribute(CString("base-connector"), CString(c.path), true);
    EXPECT_EQ(qeltest::firstLine(made->init()), c.error) << c.path;
    auto* client = static_cast<CParamInterfaceClientConnectorUni*>(made);
    EXPECT_EQ(client->BaseConnector, nullptr);
    CParamInterfaceMessageBuffer bytes = message("note", {1});
    EXPECT_FALSE(client->sendDataToBase(bytes));
    made->release();
  }
  EXPECT_EQ(base->Clients.getCount(), 0);
}

// Without "BaseConnectorRootPtr" the path is looked up in the connector's own tree.
TEST_F(Connectors, WithoutTheRootPointerTheOwnTreeIsSearched) {
  CObject* made = nullptr;
  ASSERT_EQ(audio->addChild(made, kClientTag, CString("local"), false), 0);
  made->setAttribute(CString("base-connector"), CString("base-connector"), true);
  EXPECT_EQ(made->init(), 0);
  EXPECT_EQ(static_cast<CParamInterfaceClientConnectorUni*>(made)->BaseConnector, base);
}

// --- updates that take the place of the waiting one of their key

namespace {

qel::CParamInterfaceUpdateKey updateKey(char const* name, int place0 = 0, int place1 = 0) {
  CParamInterfaceMessage m(name);
  m.updates(place0, place1);
  return m.Key;
}

std::vector<int> valuesRun() {
  std::vector<int> values;
  for (Delivery const& d : g_runs)
    values.push_back(d.value);
  return values;
}

} // namespace

// A host thread's updates wait for the client's thread: each takes the place of the waiting one of
// its key and runs where it was sent; one post wakes the client for all of them.
TEST_F(Connectors, AnUpdateTakesThePlaceOfTheWaitingOneOfItsKey) {
  auto* client = makeClient("c0");
  qel::CParamInterfaceUpdateKey const none;
  qel::CParamInterfaceUpdateKey const a = updateKey("a", 7), b = updateKey("b", 7), a2 = updateKey("a", 7, 1);
  struct Send {
    int value;
    qel::CParamInterfaceUpdateKey key;
  };
  struct Case {
    char const* what;
    std::vector<Send> sent;
    std::vector<int> run;
  } const cases[] = {
      {"one key twice", {{1, a}, {2, a}}, {2}},
      {"the later runs where it was sent", {{1, a}, {2, b}, {3, a}}, {2, 3}},
      {"another place is another key", {{1, a}, {2, a2}, {3, a}}, {2, 3}},
      {"another name is another key", {{1, a}, {2, b}}, {1, 2}},
      {"messages without a key are never merged", {{1, none}, {2, none}, {3, a}, {4, none}, {5, a}}, {1, 2, 4, 5}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    g_runs.clear();
    std::thread host([&] {
      for (Send const& s : c.sent)
        send(0, "note", {s.value}, s.key);
    });
    host.join();
    EXPECT_EQ(client->getPendingCount(), int(c.run.size()));
    EXPECT_EQ(loop.runUntilIdle(), 1) << "posts";
    EXPECT_EQ(valuesRun(), c.run);
    EXPECT_EQ(client->getPendingCount(), 0);
  }
}

// A host thread that sends without pause while the client's thread is busy elsewhere: what waits
// never grows past one message per key, and a single run brings the client to the last of each.
TEST_F(Connectors, AHostThreadWithoutPauseLeavesOneUpdatePerKeyWaiting) {
  auto* client = makeClient("c0");
  constexpr int kKeys = 12, kSends = 20000;
  int most = 0;
  std::thread host([&] {
    for (int i = 0; i < kSends; ++i) {
      send(0, "note", {i}, updateKey("value", i % kKeys));
      most = std::max(most, client->getPendingCount());
    }
  });
  host.join();
  EXPECT_EQ(most, kKeys);
  EXPECT_EQ(loop.runUntilIdle(), 1) << "posts";
  std::vector<int> last;
  for (int i = kSends - kKeys; i < kSends; ++i)
    last.push_back(i);
  EXPECT_EQ(valuesRun(), last);
}

// The same while the client's thread runs its loop, and also answers commands of its own, whose
// replies run nested and take what a post on its way would have carried: every key ends at its
// last value, none ever goes back to an older one, and nothing waits at the end.
TEST_F(Connectors, UpdatesFromAHostThreadWhileTheClientRunsEndWhereTheHostEnded) {
  auto* client = makeClient("c0");
  constexpr int kKeys = 5, kSends = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread host([&] {
    for (int i = 0; i < kSends; ++i) {
      // Value i of key i*i % kKeys: the keys come in an uneven order.
      send(0, "note", {i}, updateKey("value", (i * i) % kKeys));
      int const now = client->getPendingCount();
      if (now > most.load())
        most = now;
    }
    done = true;
  });
  int commands = 0;
  while (!done.load()) {
    loop.runOnce(0.001);
    CParamInterfaceMessageBuffer command = message("reply", {0, -1 - commands++});
    EXPECT_TRUE(client->sendDataToBase(command));
  }
  host.join();
  loop.runUntilIdle();
  EXPECT_EQ(client->getPendingCount(), 0);
  EXPECT_LE(most.load(), kKeys);
  std::map<int, int> lastOf, expected;
  for (int i = 0; i < kSends; ++i)
    expected[(i * i) % kKeys] = i;
  int replies = 0;
  for (Delivery const& d : g_runs) {
    EXPECT_EQ(d.thread, self);
    if (d.value < 0) {
      EXPECT_EQ(d.value, -1 - replies++) << "replies run in their order";
      continue;
    }
    int const key = (d.value * d.value) % kKeys;
    if (lastOf.count(key)) {
      EXPECT_GT(d.value, lastOf[key]) << "key " << key << " went back";
    }
    lastOf[key] = d.value;
  }
  EXPECT_EQ(replies, commands);
  EXPECT_EQ(lastOf, expected);
}

// A reply run on the client's thread takes whatever waits, also what a post on its way was to
// carry; an update sent after it still wakes the client.
TEST_F(Connectors, ANestedRunTakesWhatWaitsAndLaterUpdatesStillArrive) {
  auto* client = makeClient("c0");
  std::thread first([&] { send(0, "note", {1}, updateKey("a")); });
  first.join();
  CParamInterfaceMessageBuffer command = message("reply", {0, 2});
  EXPECT_TRUE(client->sendDataToBase(command));
  EXPECT_EQ(valuesRun(), (std::vector<int>{1, 2}));
  std::thread later([&] { send(0, "note", {3}, updateKey("a")); });
  later.join();
  loop.runUntilIdle();
  EXPECT_EQ(valuesRun(), (std::vector<int>{1, 2, 3}));
}

// A round goes on after a round nested in one of its messages without going back: a handler's
// command, whose reply runs at once, runs the update a host thread queued meanwhile, and the
// update that one replaced never runs after it.
TEST_F(Connectors, ARoundNeverRunsWhatANestedRoundReplaced) {
  auto* client = makeClient("c0");
  End* end = ends.back();
  end->hook = [&] {
    std::thread host([&] { send(0, "note", {2}, updateKey("a")); });
    host.join();
    CParamInterfaceMessageBuffer command = message("reply", {0, 100});
    EXPECT_TRUE(client->sendDataToBase(command));
  };
  std::thread host([&] {
    send(0, "ask", {});
    send(0, "note", {1}, updateKey("a"));
  });
  host.join();
  loop.runUntilIdle();
  EXPECT_EQ(valuesRun(), (std::vector<int>{2, 100}));
  EXPECT_EQ(client->getPendingCount(), 0);
}
