#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CEventParams.h"
#include "Core/CHandlerEntry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "ObjectTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/Gate.h"
#include "Platform/Thread.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qeltest::text;

namespace {

std::vector<std::string> g_calls;
CObject* g_unlistenVictim = nullptr;
CObject* g_lateListener = nullptr;
std::string g_failOn;
std::function<void()> g_duringPing;

std::string nameOf(CObject* object) { return text(object->getName()); }

long onPing(CObject* object, CAttributeMap& params) {
  g_calls.push_back(nameOf(object) + " " + text(params[CString("sender")].getString()) + "/" +
                    text(params[CString("event-name")].getString()));
  if (g_unlistenVictim) {
    g_unlistenVictim->unlistenObject(CString("sender"), CString("ping"));
    g_unlistenVictim = nullptr;
  }
  if (g_lateListener) {
    g_lateListener->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
    g_lateListener = nullptr;
  }
  if (g_failOn == nameOf(object))
    return QEL_ERROR(0, object->getFullName(), "@id listener failed");
  if (g_duringPing) {
    std::function<void()> const during = std::move(g_duringPing); // runs once
    g_duringPing = nullptr;
    during();
  }
  return 0;
}

long onPlain(CObject* object) {
  g_calls.push_back("plain " + nameOf(object));
  return 0;
}

long onEcho(CObject* object, CAttributeMap& params) {
  g_calls.push_back("echo " + nameOf(object) + " params " + std::to_string(params.getCount()));
  return 0;
}

// A bridge that records posts instead of delivering them.
class CRecordingBridge : public qel::CObjectEventBridge {
public:
  long bridgeEvent(CAttributeMap const& params) override {
    CAttributeMap copy(params);
    posts.push_back(text(copy[CString("listener")].getString()) + " " + text(copy[CString("listener-proc")].getString()));
    return 0;
  }
  std::vector<std::string> posts;
};

class Events : public ::testing::Test {
protected:
  void SetUp() override {
    g_calls.clear();
    g_unlistenVictim = g_lateListener = nullptr;
    g_failOn.clear();
    g_duringPing = nullptr;
    CObject::registerHandlers(handlers);
    handlers.regEvent(CString("on-ping"), &onPing);
    handlers.regEvent(CString("on-plain"), &onPlain);
    handlers.regEvent(CString("echo"), &onEcho);
    server = new qel::CNotifyServer;
    root = CObject::create();
    root->initRoot(server);
    root->setHandlers(&handlers);
    ui = make(root, "ui");
    ui->usesParentBridge = false;
    ui->eventBridge = &bridge;
    ui->bridgeThread = qel::platform::currentThread();
    sender = make(root, "sender");
  }
  void TearDown() override { root->release(); }

  CObject* make(CObject* parent, char const* name) {
    CObject* child = qeltest::addPlain(parent, name);
    child->setHandlers(&handlers);
    return child;
  }
  std::vector<CObject*> listeners(int count) {
    std::vector<CObject*> out;
    for (int i = 0; i < count; ++i) {
      CObject* l = make(ui, ("l" + std::to_string(i)).c_str());
      l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
      out.push_back(l);
    }
    return out;
  }

  qeltest::SharedRoot shared;
  qel::CObjectHandlers handlers;
  CRecordingBridge bridge;
  qel::CNotifyServer* server = nullptr;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CObject* sender = nullptr;
};

std::vector<std::string> byAddress(std::vector<CObject*> objects, std::string const& suffix) {
  std::sort(objects.begin(), objects.end(), [](CObject* a, CObject* b) { return uintptr_t(a) < uintptr_t(b); });
  std::vector<std::string> out;
  for (CObject* o : objects)
    out.push_back(nameOf(o) + suffix);
  return out;
}

} // namespace

TEST_F(Events, DispatchReachesDirectListenersInAddressOrder) {
  CAttributeMap params;
  params[CString("x")] = 1;
  EXPECT_EQ(sender->sendEvent(CString("never-heard"), params, false), 0);
  EXPECT_EQ(params.getCount(), 1); // an unknown event name leaves the map alone

  std::vector<CObject*> ls = listeners(3);
  EXPECT_EQ(sender->sendEvent(CString("ping"), params, false), 0);
  EXPECT_EQ(g_calls, byAddress(ls, " sender/ping"));
  EXPECT_EQ(server->getDispatchDepth(CString("ping")), 0);

  // A known event from another sender: the map gains sender and event-name, nobody is called.
  g_calls.clear();
  CAttributeMap other;
  EXPECT_EQ(ui->sendEvent(CString("ping"), other, false), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(text(other[CString("sender")].getString()), "ui");
  EXPECT_EQ(text(other[CString("event-name")].getString()), "ping");
}

TEST_F(Events, PostingForcedOrWithoutABridgeOwner) {
  std::vector<CObject*> ls = listeners(2);
  CObject* orphan = make(root, "orphan"); // no bridge owner above it
  orphan->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  EXPECT_EQ(sender->sendEvent(CString("ping"), true), 0);
  EXPECT_TRUE(g_calls.empty());
  std::vector<std::string> expected;
  for (std::string const& name : byAddress(ls, std::string()))
    expected.push_back("ui." + name + " on-ping");
  EXPECT_EQ(bridge.posts, expected);
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls.size(), 2u); // the orphan is never reached
}

TEST_F(Events, ABridgeOwnerWithoutABridgeTakesNoPosts) {
  // An owner that stopped using its parent's bridge but has none of its own: posts to its
  // listeners and bridged runs of its events are dropped; direct calls on its thread still run.
  CObject* panel = make(root, "panel");
  panel->usesParentBridge = false;
  panel->bridgeThread = qel::platform::currentThread();
  CObject* l = make(panel, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  EXPECT_EQ(sender->sendEvent(CString("ping"), true), 0);
  CAttributeMap params;
  l->runEventBridged(CString("sender"), CString("on-ping"), params);
  EXPECT_TRUE(bridge.posts.empty());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"l sender/ping"});
}

TEST_F(Events, RootSendsUnderTheEmptyName) {
  CObject* l = make(ui, "l");
  l->listenObject(CString(), CString("ping"), CString("on-ping"));
  EXPECT_EQ(root->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"l /ping"});
}

TEST_F(Events, ChangesDuringADispatch) {
  std::vector<CObject*> ls = listeners(3);
  std::sort(ls.begin(), ls.end(), [](CObject* a, CObject* b) { return uintptr_t(a) < uintptr_t(b); });
  // The first listener cancels the last one's subscription and subscribes a new listener.
  CObject* late = make(ui, "late");
  g_unlistenVictim = ls[2];
  g_lateListener = late;
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{nameOf(ls[0]) + " sender/ping", nameOf(ls[1]) + " sender/ping"}));
  g_calls.clear();
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls.size(), 3u); // ls[0], ls[1] and the late listener
}

TEST_F(Events, AFailingListenerStopsTheDispatch) {
  std::vector<CObject*> ls = listeners(3);
  std::sort(ls.begin(), ls.end(), [](CObject* a, CObject* b) { return uintptr_t(a) < uintptr_t(b); });
  g_failOn = nameOf(ls[1]);
  std::vector<std::string> lines = qeltest::allLines(sender->sendEvent(CString("ping"), false));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "listener failed");
  EXPECT_NE(lines[2].find("/libqel/Sources/Core/CNotifyServer.cpp( "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" ) // sender"), std::string::npos) << lines[3];
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(server->getDispatchDepth(CString("ping")), 0);
}

// A handler runs with the event's lock free: while it runs, another thread sends the same event
// (which posts to this thread's listener), and the handler waits for that thread. The wait is
// bounded, so a dispatch that kept the lock while calling fails here instead of hanging.
TEST_F(Events, AHandlerMayWaitForAnotherThreadSendingTheSameEventConcurrent) {
  CObject* l = make(ui, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  std::future<long> other;
  bool otherFinished = false;
  g_duringPing = [&] {
    other = std::async(std::launch::async, [this] { return sender->sendEvent(CString("ping"), false); });
    otherFinished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(other.get(), 0);
  EXPECT_TRUE(otherFinished) << "the other thread waited for the event while a handler ran";
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(bridge.posts.size(), 1u) << "the other thread posted to the listener";
  EXPECT_EQ(server->getDispatchDepth(CString("ping")), 0);
}

// A listener unregistered on one thread while its handler runs on another (the thread of its
// bridge owner) is unregistered only once that handler has returned, so that its owner may then
// release it. The handler is held at a gate until the unregistering thread waits for it; one that
// did not wait would return while the handler is held.
TEST_F(Events, UnregisteringWaitsForTheHandlerRunningOnAnotherThreadConcurrent) {
  CObject* l = make(ui, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  qeltest::Gate gate;
  std::atomic<bool> finished{false};
  g_duringPing = [&] {
    gate.pass();
    finished.store(true);
  };
  std::thread dispatcher([&] {
    ui->bridgeThread = qel::platform::currentThread(); // so the handler runs here, directly
    EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  });
  EXPECT_TRUE(gate.waitUntilReached());
  std::atomic<bool> unregistered{false};
  bool finishedWhenUnregistered = false;
  std::thread unregistering([&] {
    l->unlistenObject(CString("sender"), CString("ping"));
    finishedWhenUnregistered = finished.load();
    unregistered.store(true);
  });
  EXPECT_TRUE(qeltest::comesTrue([&] { return server->waitingToUnregister(l) > 0 || unregistered.load(); }));
  EXPECT_FALSE(unregistered.load()) << "unregistered while its handler ran on another thread";
  gate.open();
  dispatcher.join();
  unregistering.join();
  EXPECT_TRUE(finishedWhenUnregistered);
  ui->bridgeThread = qel::platform::currentThread();
  g_calls.clear();
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_TRUE(g_calls.empty());

  // From inside its own handler a listener goes at once: it waits for no call on its own thread.
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  g_unlistenVictim = l;
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"l sender/ping"});
}

TEST_F(Events, SubscriptionBookkeeping) {
  CObject* l = make(ui, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("on-plain"));
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping")); // the first handler stays
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"plain l"});
  l->unlistenObject(CString("sender"), CString("ping"));
  g_calls.clear();
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(l->listenedEvents.findNode(CString("sender")), nullptr);

  qeltest::ConsoleCapture console;
  l->listenObject(CString("sender"), CString("ping"), CString("no-such-handler"));
  console.detach();
  EXPECT_EQ(console.lines, std::vector<std::string>{"Event handler 'no-such-handler' not found in listenObject(). // ui.l"});
  EXPECT_EQ(l->listenedEvents.findNode(CString("sender")), nullptr);

  // releaseListeners withdraws every registration.
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  l->releaseListeners();
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Events, RunEvent) {
  EXPECT_EQ(qeltest::firstLine(sender->runEvent(CString("nope"))), "Unknown event 'nope'.");
  EXPECT_EQ(sender->runEvent(CString("echo")), 0);
  EXPECT_EQ(sender->runEvent(CString("on-plain")), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"echo sender params 0", "plain sender"}));
}

TEST_F(Events, ServersById) {
  CObject* l = make(ui, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("on-ping"));
  CAttributeMap params;
  EXPECT_EQ(qel::CNotifyServer::sendEventById(server->getId(), CString("sender"), CString("ping"), params), 0);
  EXPECT_EQ(bridge.posts.size(), 1u); // forced through the bridge
  auto* other = new qel::CNotifyServer;
  int gone = other->getId();
  EXPECT_EQ(gone, server->getId() + 1);
  delete other;
  EXPECT_EQ(qel::CNotifyServer::sendEventById(gone, CString("sender"), CString("ping"), params), 0);
}

TEST_F(Events, NestedDispatchOfTheSameEvent) {
  struct Nest {
    static long handler(CObject* object, CAttributeMap&) {
      g_calls.push_back("nest " + nameOf(object));
      if (g_calls.size() < 3) {
        CObject* s = object->findObject(CString("sender"));
        return s->sendEvent(CString("ping"), false);
      }
      return 0;
    }
  };
  handlers.regEvent(CString("nest"), &Nest::handler);
  CObject* l = make(ui, "l");
  l->listenObject(CString("sender"), CString("ping"), CString("nest"));
  EXPECT_EQ(sender->sendEvent(CString("ping"), false), 0);
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(server->getDispatchDepth(CString("ping")), 0);
}

// The typed readers of a parameter map: a missing name, a value without a form of the asked
// type, and a NaN or infinite number give the fallback; everything else converts as the value does.
TEST(EventParams, TypedReadersShareOneRuleForMissingAndUnusableValues) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  CAttributeMap params;
  params[CString("int")] = 7;
  params[CString("double")] = 2.5;
  params[CString("text-number")] = "12";
  params[CString("text-false")] = "false";
  params[CString("text-decimal")] = "2.5";
  params[CString("text-nan")] = "nan";
  params[CString("word")] = "loud";
  params[CString("empty")] = "";
  params[CString("nan")] = nan;
  params[CString("inf")] = inf;
  params[CString("minus-inf")] = -inf;
  params[CString("huge")] = 1e30;
  params[CString("pointer")].assignPointer(&params);
  struct Case {
    char const* name;
    bool asBool;
    int asInt;
    double asDouble;
    char const* asString;
  };
  // Fallbacks below: true, -1, -1.0 and "-".
  Case const cases[] = {
      {"missing", true, -1, -1.0, "-"},
      {"int", true, 7, 7.0, "7"},
      {"double", true, 3, 2.5, "2.5000"},
      {"text-number", true, 12, 12.0, "12"},
      {"text-false", false, 0, -1.0, "false"},
      {"text-decimal", true, -1, 2.5, "2.5"},
      {"text-nan", true, -1, -1.0, "nan"},
      {"word", true, -1, -1.0, "loud"},
      {"empty", false, 0, 0.0, ""},
      {"nan", true, -1, -1.0, nullptr},
      {"inf", true, -1, -1.0, nullptr},
      {"minus-inf", true, -1, -1.0, nullptr},
      {"huge", true, -1, 1e30, nullptr},
      {"pointer", true, -1, -1.0, "-"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CString const name(c.name);
    EXPECT_EQ(qel::paramBool(params, name, true), c.asBool);
    EXPECT_EQ(qel::paramInt(params, name, -1), c.asInt);
    EXPECT_EQ(qel::paramDouble(params, name, -1.0), c.asDouble);
    if (c.asString) {
      EXPECT_EQ(text(qel::paramString(params, name, CString("-"))), c.asString);
    }
  }
  // The default fallbacks are false, 0, 0.0 and the empty text.
  EXPECT_FALSE(qel::paramBool(params, CString("missing")));
  EXPECT_EQ(qel::paramInt(params, CString("nan")), 0);
  EXPECT_EQ(qel::paramDouble(params, CString("inf")), 0.0);
  EXPECT_TRUE(qel::paramString(params, CString("missing")).isEmpty());
  // Reading never adds a name to the map.
  EXPECT_EQ(params.findNode(CString("missing")), nullptr);
}

namespace {

// A class whose handlers fail on demand and record what reached them.
class CProbe : public CObject {
public:
  long onPlain() { return fail ? QEL_ERROR(0, CString(), "@probe_failed The probe failed.") : (++plainRuns, 0); }
  long onParams(CAttributeMap& params) {
    seen = text(qel::paramString(params, CString("word")));
    return 0;
  }
  long attrSize(qel::CAttribute& value) {
    size = value.getInt(0);
    return 0;
  }
  bool fail = false;
  int plainRuns = 0;
  int size = 0;
  std::string seen;
};

} // namespace

// Handler-table entries run the member function on the object and pass a failure on with the
// object's full name; a plain handler entered as one with parameters is listed as taking them.
TEST(HandlerEntry, RunsTheMemberAndPassesErrorsWithTheFullName) {
  qel::CObjectHandlers handlers;
  CObject::registerHandlers(handlers);
  handlers.regEvent(CString("plain"), &qel::handlerEntry<&CProbe::onPlain>);
  handlers.regEvent(CString("plain-with-params"), &qel::handlerEntryIgnoringParams<&CProbe::onPlain>);
  handlers.regEvent(CString("params"), &qel::handlerEntry<&CProbe::onParams>);
  handlers.regAttr(CString("size"), &qel::handlerEntry<&CProbe::attrSize>);
  EXPECT_FALSE(handlers.events[CString("plain")].hasParams);
  EXPECT_TRUE(handlers.events[CString("plain-with-params")].hasParams);

  auto* probe = new CProbe;
  probe->initRoot(nullptr);
  probe->setHandlers(&handlers);
  probe->attrs[CString("full-name")] = "the-probe";
  CAttributeMap params;
  params[CString("word")] = "hello";
  EXPECT_EQ(probe->runEvent(CString("plain")), 0);
  EXPECT_EQ(probe->runEvent(CString("plain-with-params"), params), 0);
  EXPECT_EQ(probe->plainRuns, 2);
  EXPECT_EQ(probe->runEvent(CString("params"), params), 0);
  EXPECT_EQ(probe->seen, "hello");
  qel::CAttribute size;
  size = 12;
  EXPECT_EQ(handlers.attrs[CString("size")](probe, size), 0);
  EXPECT_EQ(probe->size, 12);

  probe->fail = true;
  long const err = qel::handlerEntry<&CProbe::onPlain>(probe);
  ASSERT_NE(err, 0);
  CString lines;
  EXPECT_TRUE(qel::isError(err, lines, true));
  EXPECT_NE(text(lines).find("CHandlerEntry.h"), std::string::npos) << text(lines);
  EXPECT_NE(text(lines).find(" // the-probe"), std::string::npos) << text(lines);
  probe->release();
}
