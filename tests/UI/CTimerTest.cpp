#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "UI/CUIEventBridge.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qel::CTimer;

namespace {

int g_ticks = 0;

long onTick(CObject*) {
  ++g_ticks;
  return 0;
}

double fakeClock(void* context) { return *static_cast<double*>(context); }

// A tree with the bridge owner "ui", a timer and a listener of its "tick", on a run loop whose
// clock the test advances.
class Timers : public ::testing::Test {
protected:
  void SetUp() override {
    g_ticks = 0;
    CObject::registerHandlers(listenerHandlers);
    listenerHandlers.regEvent(CString("on-tick"), &onTick);
    qel::CStdEventBridge::registerHandlers(bridgeHandlers);
    CTimer::registerHandlers(timerHandlers);
    ASSERT_EQ(CObject::registerCreator(CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("core:timer"), &CTimer::create, &timerHandlers), 0);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(root->addChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), 0);
    CObject* made = nullptr;
    ASSERT_EQ(ui->addChild(made, CString("core:timer"), CString("timer"), false), 0);
    timer = static_cast<CTimer*>(made);
    listener = qeltest::addPlain(ui, "listener");
    listener->setHandlers(&listenerHandlers);
    listener->listenObject(CString("ui.timer"), CString("tick"), CString("on-tick"));
  }
  void TearDown() override {
    if (root)
      root->release();
    CObject::Creators.erase(CString("ui:ui-event-bridge"));
    CObject::Creators.erase(CString("core:timer"));
  }
  // Moves the clock on and lets the loop run what became due (timers, then the posted ticks).
  int advance(double seconds) {
    now += seconds;
    g_ticks = 0;
    loop.runUntilIdle();
    return g_ticks;
  }
  void set(char const* name, char const* value) { ASSERT_EQ(timer->setAttribute(CString(name), CString(value), true), 0); }

  double now = 100.0;
  qel::platform::COwnRunLoop loop{&fakeClock, &now};
  qeltest::SharedRoot shared;
  qel::CObjectHandlers listenerHandlers, bridgeHandlers, timerHandlers;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CTimer* timer = nullptr;
  CObject* listener = nullptr;
};

} // namespace

TEST_F(Timers, PeriodRules) {
  struct Case {
    char const* attribute;
    char const* value;
    double period;
  };
  Case const cases[] = {{"fps", "25", 0.04},      {"fps", "0", 1000.0},       {"fps", "-3", 1000.0}, {"fps", "5000", 0.001},
                        {"interval", "0", 0.001}, {"interval", "-1", 0.001}, {"interval", "3600", 3600.0},
                        {"interval", "0.5", 0.5}};
  for (auto const& c : cases) {
    set(c.attribute, c.value);
    EXPECT_DOUBLE_EQ(timer->getPeriod(), c.period) << c.attribute << "=" << c.value;
    EXPECT_TRUE(timer->isInstalled());
  }
}

TEST_F(Timers, TicksComeOnePeriodAfterInstalling) {
  EXPECT_EQ(advance(10.0), 0); // neither attribute set: no ticks
  set("fps", "4");
  EXPECT_EQ(advance(0.2), 0);
  EXPECT_EQ(advance(0.05), 1);
  EXPECT_EQ(advance(0.25), 1);

  // The same period again changes nothing: the timer keeps its schedule.
  qel::platform::CRunLoop::TimerId id = timer->timerRef;
  set("fps", "4");
  EXPECT_EQ(timer->timerRef, id);

  // Another period restarts the count.
  set("interval", "1");
  EXPECT_NE(timer->timerRef, id);
  EXPECT_EQ(advance(0.9), 0);
  EXPECT_EQ(advance(0.1), 1);
}

TEST_F(Timers, NoTickAfterRelease) {
  set("interval", "1");
  EXPECT_EQ(advance(1.0), 1);
  timer->release();
  EXPECT_EQ(advance(5.0), 0);
}

TEST_F(Timers, TicksArePostedNotCalled) {
  set("interval", "1");
  now += 1.0;
  loop.runOnce(0); // the timer fires and posts; the tick arrives in a later pass
  EXPECT_EQ(g_ticks, 0);
  loop.runOnce(0);
  EXPECT_EQ(g_ticks, 1);
}

// The editor's run loop goes before its objects: the timer and the bridge bound to it keep
// nothing of it, later posts are dropped, and releasing them touches nothing that is gone.
TEST_F(Timers, ALoopThatGoesFirstTakesItsTimerAndBridgeAlong) {
  double editorNow = 0.0;
  auto editorLoop = std::make_unique<qel::platform::COwnRunLoop>(&fakeClock, &editorNow);
  CObject* editor = nullptr;
  ASSERT_EQ(root->addChild(editor, CString("ui:ui-event-bridge"), CString("editor"), false), 0);
  CObject* made = nullptr;
  ASSERT_EQ(editor->addChild(made, CString("core:timer"), CString("timer"), false), 0);
  auto* editorTimer = static_cast<CTimer*>(made);
  ASSERT_EQ(editorTimer->setAttribute(CString("interval"), CString("1"), true), 0);
  CObject* editorListener = qeltest::addPlain(editor, "listener");
  editorListener->setHandlers(&listenerHandlers);
  editorListener->listenObject(CString("editor.timer"), CString("tick"), CString("on-tick"));
  editorNow += 1.0;
  editorLoop->runUntilIdle();
  EXPECT_EQ(g_ticks, 1);

  editorLoop.reset();
  qel::platform::CRunLoop::setCurrent(&loop);
  g_ticks = 0;
  CAttributeMap params;
  editorListener->runEventBridged(CString("editor.timer"), CString("on-tick"), params); // dropped
  EXPECT_EQ(advance(5.0), 0);
  editor->release(); // removes the timer from a loop that is gone
  EXPECT_EQ(advance(5.0), 0);
}

// A timer released on another thread than its loop's is removed there and then, while the loop
// keeps running; its loop is left without timers.
TEST(TimersConcurrent, ReleasedOnAnotherThreadStopsAtOnce) {
  constexpr int kRounds = 50;
  qel::CObjectHandlers timerHandlers;
  CTimer::registerHandlers(timerHandlers);
  double now = 0.0;
  // Moves a second at every reading: the timer is due at every pass.
  qel::platform::COwnRunLoop loop([](void* context) { return *static_cast<double*>(context) += 1.0; }, &now);
  for (int round = 0; round < kRounds; ++round) {
    auto* timer = static_cast<CTimer*>(CTimer::create());
    timer->initRoot(nullptr);
    timer->setHandlers(&timerHandlers);
    ASSERT_EQ(timer->setAttribute(CString("interval"), CString("0.5"), true), 0);
    ASSERT_TRUE(timer->isInstalled());
    std::atomic<bool> done{false};
    std::thread releaser([&] {
      for (int i = 0; i < round % 4; ++i)
        std::this_thread::yield();
      timer->release();
      done = true;
    });
    while (!done.load())
      loop.runOnce(0);
    releaser.join();
    EXPECT_LT(loop.nextTimerIn(), 0.0);
    loop.runOnce(0);
  }
}
