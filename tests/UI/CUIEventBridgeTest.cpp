#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/CConsole.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qeltest::text;

namespace {

std::vector<std::string> g_runs;

long onPoke(CObject* object, CAttributeMap& params) {
  g_runs.push_back(text(object->getName()) + " " + text(params[CString("value")].getString()));
  return 0;
}

// An editor-like tree on this thread: a root with a notify server, the bridge owner "ui" and
// objects below it, all delivered through a run loop of our own.
class Bridge : public ::testing::Test {
protected:
  void SetUp() override {
    g_runs.clear();
    CObject::registerHandlers(handlers);
    handlers.regEvent(CString("poke"), &onPoke);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    ASSERT_EQ(CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers), 0);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(root->addChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
  }
  void TearDown() override {
    if (root)
      root->release();
    loop.runUntilIdle(); // deliveries of a released tree find nothing
    CObject::Creators.erase(CString("ui:ui-event-bridge"));
  }
  CObject* make(char const* name) {
    CObject* child = qeltest::addPlain(ui, name);
    child->setHandlers(&handlers);
    return child;
  }
  void post(CObject* target, char const* value) {
    CAttributeMap params;
    params[CString("value")].assignOptimal(CString(value));
    target->runEventBridged(CString("test"), CString("poke"), params);
  }

  qel::platform::COwnRunLoop loop;
  qeltest::SharedRoot shared;
  qel::CObjectHandlers handlers;
  qel::CObjectHandlers bridgeHandlers;
  CObject* root = nullptr;
  CObject* ui = nullptr;
};

} // namespace

TEST_F(Bridge, PostsRunLaterOnTheOwningThread) {
  CObject* target = make("target");
  CAttributeMap params;
  params[CString("value")].assignOptimal(CString("first"));
  target->runEventBridged(CString("test"), CString("poke"), params);
  params[CString("value")].assignOptimal(CString("changed")); // the copy taken at posting counts
  EXPECT_TRUE(g_runs.empty());
  loop.runUntilIdle();
  EXPECT_EQ(g_runs, std::vector<std::string>{"target first"});
}

TEST_F(Bridge, ReleasedOrReplacedTargetsAreSkipped) {
  CObject* target = make("target");
  post(target, "to-released");
  target->release();
  loop.runUntilIdle();
  EXPECT_TRUE(g_runs.empty());

  CObject* old = make("again");
  post(old, "to-old");
  old->release();
  make("again"); // same full name, another listener id
  loop.runUntilIdle();
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(Bridge, ReleaseBridged) {
  CObject* doomed = make("doomed");
  qeltest::addPlain(doomed, "inner");
  CObject* listener = make("listener");
  listener->listenObject(CString("ui.doomed"), CString("poke"), CString("poke"));
  doomed->releaseBridged();
  doomed->releaseBridged();
  EXPECT_NE(ui->getNamedChild(CString("doomed")), nullptr); // alive until delivery
  loop.runUntilIdle();
  EXPECT_EQ(ui->getNamedChild(CString("doomed")), nullptr);

  CObject* lonely = CObject::create();
  lonely->initRoot(nullptr);
  lonely->releaseBridged(); // no parent: nothing happens
  lonely->release();
}

// A child released at once after it asked for its bridged release, and another made under its
// name before the bridge ran (a name box closed by a click on "+", which opens the next row's
// box): the bridged release leaves the new child alone.
TEST_F(Bridge, ABridgedReleaseSparesTheChildMadeSinceUnderItsName) {
  CObject* old = make("box");
  old->releaseBridged();
  old->release();
  CObject* made = make("box");
  loop.runUntilIdle();
  EXPECT_EQ(ui->getNamedChild(CString("box")), made);
}

TEST_F(Bridge, DeliveryErrorsAreLoggedAndLaterEventsRun) {
  qeltest::ConsoleCapture console;
  CObject* target = make("target");
  CAttributeMap params;
  target->runEventBridged(CString("test"), CString("no-such-event"), params);
  post(target, "after");
  loop.runUntilIdle();
  console.detach();
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "Unknown event 'no-such-event'.");
  EXPECT_EQ(g_runs, std::vector<std::string>{"target after"});
}

TEST_F(Bridge, ReleasingTheOwnerDropsPendingPosts) {
  CObject* target = make("target");
  post(target, "pending");
  root->release();
  root = nullptr;
  loop.runUntilIdle();
  EXPECT_TRUE(g_runs.empty());
}

TEST_F(Bridge, EventsFromOtherThreadsArePosted) {
  CObject* sender = qeltest::addPlain(root, "sender");
  CObject* listener = make("listener");
  listener->listenObject(CString("sender"), CString("poke"), CString("poke"));
  std::thread other([&] {
    CAttributeMap params;
    params[CString("value")].assignOptimal(CString("from-thread"));
    EXPECT_EQ(sender->sendEvent(CString("poke"), params, false), 0);
  });
  other.join();
  EXPECT_TRUE(g_runs.empty());
  loop.runUntilIdle();
  EXPECT_EQ(g_runs, std::vector<std::string>{"listener from-thread"});
}

// Posters on other threads send a bounded number of events while the owning thread delivers and
// releases and recreates the listeners under the same names. Whatever the interleaving nothing
// breaks (the sanitizers watch), and once the listeners stand still one more event reaches each
// of them exactly once.
TEST_F(Bridge, ConcurrentPostersWhileTargetsComeAndGo) {
  constexpr int kTargets = 4;
  constexpr int kPosters = 3;
  constexpr int kPostsEach = 300; // at most kPosters * kPostsEach * kTargets posts are pending
  constexpr int kMinRounds = 40;
  CObject* sender = qeltest::addPlain(root, "sender");
  CObject* targets[kTargets];
  for (int i = 0; i < kTargets; ++i) {
    targets[i] = make(("t" + std::to_string(i)).c_str());
    targets[i]->listenObject(CString("sender"), CString("poke"), CString("poke"));
  }
  auto send = [sender](char const* value) {
    CAttributeMap params;
    params[CString("value")].assignOptimal(CString(value));
    return sender->sendEvent(CString("poke"), params, false);
  };
  std::atomic<int> postersLeft{kPosters};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i)
        EXPECT_EQ(send("x"), 0);
      postersLeft.fetch_sub(1);
    });
  }
  // The owning thread delivers, and releases and recreates listeners under the same names, for as
  // long as the posters run (and a few rounds at least).
  for (int round = 0; round < kMinRounds || postersLeft.load() > 0; ++round) {
    loop.runOnce(0);
    int i = round % kTargets;
    std::string name = text(targets[i]->getName());
    targets[i]->release();
    targets[i] = make(name.c_str());
    targets[i]->listenObject(CString("sender"), CString("poke"), CString("poke"));
  }
  for (auto& thread : posters)
    thread.join();
  loop.runUntilIdle();

  g_runs.clear();
  std::thread last([&] { EXPECT_EQ(send("last"), 0); });
  last.join();
  loop.runUntilIdle();
  std::sort(g_runs.begin(), g_runs.end());
  EXPECT_EQ(g_runs, (std::vector<std::string>{"t0 last", "t1 last", "t2 last", "t3 last"}));
}

// Two editors in one process: both bridges number their posts from one counter, and each delivery
// reaches only the handler of its own bridge, also for a listener of the same full name.
TEST_F(Bridge, TwoBridgesShareTheNumberingAndKeepTheirDeliveries) {
  CObject* secondRoot = CObject::create();
  secondRoot->initRoot(new qel::CNotifyServer);
  CObject* secondUi = nullptr;
  ASSERT_EQ(secondRoot->addChild(secondUi, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
  CObject* mine = make("target");
  CObject* theirs = qeltest::addPlain(secondUi, "other");
  theirs->setHandlers(&handlers);

  int32_t first = qel::CUIEventBridge::NextParamsIndex;
  post(mine, "one");
  post(theirs, "two");
  post(mine, "three");
  EXPECT_EQ(qel::CUIEventBridge::NextParamsIndex, first + 3);
  auto* bridgeA = static_cast<qel::CStdEventBridge*>(ui)->bridge.Ptr;
  auto* bridgeB = static_cast<qel::CStdEventBridge*>(secondUi)->bridge.Ptr;
  {
    qel::CSyncKeeper lock(qel::CUIEventBridge::ParamsSync);
    auto& pendingA = qel::CUIEventBridge::BridgeParams[bridgeA];
    auto& pendingB = qel::CUIEventBridge::BridgeParams[bridgeB];
    EXPECT_EQ(pendingA.getCount(), 2);
    EXPECT_EQ(pendingB.getCount(), 1);
    EXPECT_NE(pendingA.findNode(first), nullptr);
    EXPECT_NE(pendingB.findNode(first + 1), nullptr);
    EXPECT_NE(pendingA.findNode(first + 2), nullptr);
  }
  // A number of one bridge given to the other finds nothing there.
  EXPECT_EQ(qel::CUIEventBridge::handleEvent(bridgeB, first), 0);
  EXPECT_TRUE(g_runs.empty());
  loop.runUntilIdle();
  EXPECT_EQ(g_runs, (std::vector<std::string>{"target one", "other two", "target three"}));
  secondRoot->release();
}
