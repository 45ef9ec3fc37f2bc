#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "Support/ErrorText.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CAttributeMap;
using qel::CIntervalTimer;
using qel::CObject;
using qel::CString;
using qel::CUpdateTimer;
using qel::CUpdateTimerGroup;
using qel::CWindowRenderer;
using qel::CWindowSharedData;
using qeltest::text;
using Strings = std::vector<std::string>;

namespace {

// What listeners saw, and what a listener does when the timer of a name ticks.
Strings g_ticks;
std::map<std::string, std::function<long()>> g_actions;

// The last name of the sender's full name.
std::string lastName(CString const& fullName) {
  std::string name = text(fullName);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

long onRecord(CObject*, CAttributeMap& params) {
  std::string sender = lastName(params[CString("sender")].getString());
  g_ticks.push_back(sender);
  auto action = g_actions.find(sender);
  return action == g_actions.end() ? 0 : action->second();
}

int countOf(Strings const& names, char const* name) { return int(std::count(names.begin(), names.end(), name)); }

struct TestClock {
  double now = 1000.0;
};

double readTestClock(void* context) { return static_cast<TestClock*>(context)->now; }

// The editor's tree from the window set's description, its classes registered, driven by a run loop
// on a clock that the test advances frame by frame; the interface clock is the same.
class Windows : public ::testing::Test {
protected:
  void SetUp() override {
    g_ticks.clear();
    g_actions.clear();
    qel::platform::setUIClock(&readTestClock, &clock);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers);
    add("ui:update-timer", &CUpdateTimer::create, &CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &CUpdateTimerGroup::create, &CUpdateTimerGroup::registerHandlers);
    add("ui:interval-timer", &CIntervalTimer::create, &CIntervalTimer::registerHandlers);
    add("ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerHandlers);
    add("ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::registerHandlers);
    add("ui:window-closer", &qel::CWindowCloser::create, &qel::CWindowCloser::registerHandlers);
    add("ui:window-opener", &qel::CWindowOpener::create, &qel::CWindowOpener::registerHandlers);
    CObject::registerHandlers(listenerHandlers);
    listenerHandlers.regEvent(CString("record"), &onRecord);

    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(qeltest::firstLine(root->loadXMLData(CString(QEL_UI_WINDOWS_DESCRIPTION), true)), "");
    ui = root->findObject(CString("ui"));
    windows = qel::detail::objectAs<CWindowSharedData>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(windows, nullptr);
    listener = qeltest::addPlain(ui, "listener");
    listener->setHandlers(&listenerHandlers);
  }
  void TearDown() override {
    if (root)
      root->release();
    loop.runUntilIdle();
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
    qel::platform::setUIClock(nullptr, nullptr);
  }
  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    handlerTables.emplace_back(new qel::CObjectHandlers);
    registration(*handlerTables.back());
    ASSERT_EQ(CObject::registerCreator(CString(tag), create, handlerTables.back().get()), 0);
    tags.push_back(tag);
  }

  // An update timer below "ui" from the description's template, whose ticks the listener records.
  CUpdateTimer* timer(char const* name, char const* attribute, char const* value, int order = 0) {
    CAttributeMap attrs;
    if (attribute)
      attrs[CString(attribute)].assignOptimal(CString(value));
    attrs[CString("order-asc")] = order;
    qel::cptr<CUpdateTimer*> made;
    EXPECT_EQ(qeltest::firstLine(ui->createChild<CUpdateTimer>(made, CString("ui:update-timer"), CString(name), true, &attrs)), "");
    if (made.Ptr)
      listener->listenObject(made->getFullName(), CString("tick"), CString("record"));
    return made;
  }
  CUpdateTimerGroup* group(int period) {
    return windows->findTimerGroup(period);
  }
  Strings order(int period) {
    Strings names;
    if (CUpdateTimerGroup* g = group(period))
      for (int i = 0; i < g->timers.getCount(); ++i)
        names.push_back(lastName(g->timers[i]->getFullName()));
    return names;
  }
  int groupChildren() {
    int count = 0;
    for (int i = 0; i < windows->getChilds().getCount(); ++i)
      count += text(windows->getChilds()[i]->getName()).rfind("group-timer", 0) == 0 ? 1 : 0;
    return count;
  }
  // One frame of the given milliseconds: due system timers fire and their posted passes run.
  Strings frame(double milliseconds = 33) {
    g_ticks.clear();
    clock.now += milliseconds * 0.001;
    loop.runUntilIdle();
    return g_ticks;
  }

  TestClock clock;
  qel::platform::COwnRunLoop loop{&readTestClock, &clock};
  qeltest::SharedRoot shared;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  qel::CObjectHandlers listenerHandlers;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CObject* listener = nullptr;
  CWindowSharedData* windows = nullptr;
};

} // namespace

TEST_F(Windows, PeriodsFromFramesPerSecondAndIntervals) {
  struct Case {
    char const* attribute;
    char const* value;
    int period;
  };
  Case const cases[] = {
      {"fps", "30", 33},          {"fps", "60", 17},          {"fps", "24", 42},     {"fps", "1000", 1},
      {"fps", "5000", 1},         {"fps", "0", 1000000},      {"fps", "-5", 1000000}, {"fps", "abc", 1000000},
      {"fps", "inf", 1000000},    {"fps", "nan", 1000000},    {"interval", "0", 1},  {"interval", "0.001", 1},
      {"interval", "0.3", 300},   {"interval", "0.0025", 3},  {"interval", "-4", 1}, {"interval", "1e12", 2147483647},
      {"interval", "inf", 1},
  };
  int n = 0;
  for (auto const& c : cases) {
    std::string name = "t" + std::to_string(++n);
    CUpdateTimer* made = timer(name.c_str(), c.attribute, c.value);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->interval, c.period) << c.attribute << " " << c.value;
    ASSERT_NE(group(c.period), nullptr) << c.attribute << " " << c.value;
    made->release();
  }
  EXPECT_EQ(groupChildren(), 0);
  CUpdateTimer* idle = timer("idle", nullptr, nullptr);
  EXPECT_EQ(idle->interval, -1); // neither "fps" nor "interval": in no group
  EXPECT_EQ(windows->getTimerGroupCount(), 0);
  EXPECT_TRUE(frame(2000).empty());
}

TEST_F(Windows, TickOrderAndTheSamePeriodKeepsItsPlace) {
  timer("A", "fps", "30", 0);
  timer("R", "fps", "30", 1000);
  CUpdateTimer* c = timer("C", "fps", "30", 0);
  EXPECT_EQ(order(33), (Strings{"C", "A", "R"}));
  EXPECT_EQ(frame(), (Strings{"C", "A", "R"}));
  timer("D", "fps", "30", 500);
  EXPECT_EQ(frame(), (Strings{"C", "A", "D", "R"}));
  ASSERT_EQ(c->setAttribute(CString("fps"), CString("30.2"), true), 0);
  EXPECT_EQ(order(33), (Strings{"C", "A", "D", "R"}));
  ASSERT_EQ(c->setAttribute(CString("fps"), CString("60"), true), 0);
  EXPECT_EQ(order(33), (Strings{"A", "D", "R"}));
  EXPECT_EQ(order(17), (Strings{"C"}));
  EXPECT_EQ(groupChildren(), 2);
}

TEST_F(Windows, WhatListenersDoDuringAPass) {
  CUpdateTimer* a = timer("A", "fps", "30");
  CUpdateTimer* b = timer("B", "fps", "30");
  CUpdateTimer* c = timer("C", "fps", "30");
  ASSERT_EQ(order(33), (Strings{"C", "B", "A"}));
  // C releases B and moves A to another period: neither ticks in this pass.
  g_actions["C"] = [&] {
    b->release();
    b = nullptr;
    return a->setAttribute(CString("fps"), CString("0.5"), true);
  };
  EXPECT_EQ(frame(), (Strings{"C"}));
  g_actions.clear();
  // A timer made during a pass ticks from the next one.
  bool made = false;
  g_actions["C"] = [&] {
    if (!made)
      timer("N", "fps", "30");
    made = true;
    return 0L;
  };
  EXPECT_EQ(frame(), (Strings{"C"}));
  EXPECT_EQ(frame(), (Strings{"N", "C"}));
  // An error stops the pass; the next one runs in order.
  bool failed = false;
  g_actions["N"] = [&] {
    if (failed)
      return 0L;
    failed = true;
    return qel::createErrorCode(0, CString(), 0, CString(), CString("listener failed"));
  };
  EXPECT_EQ(frame(), (Strings{"N"}));
  EXPECT_EQ(frame(), (Strings{"N", "C"}));
  (void)c;
}

TEST_F(Windows, OneGroupAndSystemTimerPerPeriodEachGoneWithItsLastTimer) {
  CUpdateTimer* fast = timer("fast", "fps", "30");
  CUpdateTimer* slow = timer("slow", "interval", "0.3");
  CUpdateTimer* fast2 = timer("fast2", "fps", "30");
  EXPECT_EQ(groupChildren(), 2);
  EXPECT_EQ(windows->getTimerGroupCount(), 2);
  auto* system = qel::detail::objectAs<qel::CTimer>(group(300)->findObject(CString(".system-timer")));
  ASSERT_NE(system, nullptr);
  EXPECT_TRUE(system->isInstalled());
  EXPECT_DOUBLE_EQ(system->getPeriod(), 0.3);
  EXPECT_DOUBLE_EQ(group(33)->systemTimer.get()->getPeriod(), 0.033);
  // Nine frames of 33 ms: the slow timer ticks once, at 300 ms.
  Strings seen;
  for (int i = 0; i < 10; ++i)
    for (auto const& name : frame())
      seen.push_back(name);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "slow"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "fast"), 10);
  slow->release();
  EXPECT_EQ(groupChildren(), 1);
  EXPECT_EQ(group(300), nullptr);
  fast->release();
  EXPECT_EQ(groupChildren(), 1);
  fast2->release();
  EXPECT_EQ(groupChildren(), 0);
  EXPECT_TRUE(frame(1000).empty());
}

TEST_F(Windows, AGroupEmptiedInItsOwnPassGoesAfterIt) {
  CUpdateTimer* only = timer("only", "fps", "30");
  CUpdateTimer* other = timer("other", "fps", "60");
  g_actions["only"] = [&] {
    only->release(); // the last timer of the group whose pass is running
    only = nullptr;
    return 0L;
  };
  g_actions["other"] = [&] { return other->setAttribute(CString("fps"), CString("10"), true); }; // empties its own group
  Strings ticks = frame(40);
  EXPECT_NE(std::find(ticks.begin(), ticks.end(), "only"), ticks.end());
  EXPECT_EQ(group(33), nullptr);
  EXPECT_EQ(group(17), nullptr);
  EXPECT_EQ(groupChildren(), 1); // the 100 ms group; the emptied ones went after their passes
  g_actions.clear();
  EXPECT_EQ(frame(100), Strings{"other"});
}

TEST_F(Windows, IntervalTimerOnTheFrameClock) {
  CAttributeMap attrs;
  attrs[CString("interval")] = 0.3;
  qel::cptr<CIntervalTimer*> blink;
  ASSERT_EQ(qeltest::firstLine(ui->createChild<CIntervalTimer>(blink, CString("ui:interval-timer"), CString("blink"), true, &attrs)), "");
  listener->listenObject(blink->getFullName(), CString("tick"), CString("record"));
  ASSERT_NE(blink->updateTimer.get(), nullptr);
  EXPECT_EQ(blink->updateTimer.get()->interval, 33); // the global frame rate
  std::vector<int> tickFrames;
  for (int f = 1; f <= 25; ++f) {
    Strings ticks = frame();
    if (std::find(ticks.begin(), ticks.end(), "blink") != ticks.end())
      tickFrames.push_back(f);
  }
  EXPECT_EQ(tickFrames, (std::vector<int>{10, 20}));

  // 0 (or not a number): every frame.
  ASSERT_EQ(blink->setAttribute(CString("interval"), CString("x"), true), 0);
  EXPECT_EQ(blink->interval, 0.0);
  for (int f = 0; f < 3; ++f)
    EXPECT_EQ(countOf(frame(), "blink"), 1);

  // From 2.0 to 0.5 one second after the last tick: a tick at the next frame.
  ASSERT_EQ(blink->setAttribute(CString("interval"), CString("2.0"), true), 0);
  int before = 0;
  for (int f = 0; f < 30; ++f)
    before += countOf(frame(), "blink");
  EXPECT_EQ(before, 0);
  ASSERT_EQ(blink->setAttribute(CString("interval"), CString("0.5"), true), 0);
  EXPECT_EQ(countOf(frame(), "blink"), 1);
}

namespace {

// A window: a root view (a plain object at the path) with a renderer child.
CWindowRenderer* makeWindow(CObject* under, char const* name, bool modal) {
  CObject* rootView = qeltest::addPlain(under, name);
  rootView->setAttribute(CString("is-modal-window"), modal ? CString("true") : CString("false"), true);
  // Made but not built: a renderer's build needs a real root view, which these tests do not.
  CObject* renderer = nullptr;
  EXPECT_EQ(rootView->addChild(renderer, CString("ui:window-renderer"), CString("window-renderer"), false), 0);
  return qel::detail::objectAs<CWindowRenderer>(renderer);
}

int blocked(CWindowRenderer* window) { return window->getRootView()->getIntAttribute(CString("is-blocked")); }

} // namespace

TEST_F(Windows, WindowsByNameAndTheMainWindow) {
  CWindowRenderer* main = makeWindow(ui, "main", false);
  CWindowRenderer* other = makeWindow(ui, "other", false);
  main->uniqueName = CString("main-window");
  ASSERT_EQ(windows->registerWindow(main), 0);
  ASSERT_EQ(windows->registerWindow(main), 0);
  ASSERT_EQ(windows->registerWindow(other), 0);
  EXPECT_EQ(windows->getWindowNames().getCount(), 3);
  EXPECT_EQ(windows->findWindow(CString("main-window")), main);
  EXPECT_EQ(windows->findWindow(CString("main")), nullptr);
  ASSERT_EQ(windows->unregisterWindow(main), 0);
  ASSERT_EQ(windows->getWindowNames().getCount(), 2);
  EXPECT_EQ(text(windows->getWindowNames()[0]), "ui.main.window-renderer"); // the first entry went
  EXPECT_EQ(text(windows->getWindowNames()[1]), "ui.other.window-renderer");

  windows->setMainAppWindow(other);
  ASSERT_EQ(windows->unregisterWindow(main), 0); // not the main window: it stays
  EXPECT_EQ(windows->getMainAppWindow(), other);
  ASSERT_EQ(windows->unregisterWindow(other), 0);
  EXPECT_EQ(windows->getMainAppWindow(), nullptr);
  EXPECT_TRUE(windows->getMainAppWindowName().isEmpty());
  ASSERT_EQ(windows->unregisterWindow(other), 0); // not listed: nothing happens

  windows->setPopupWindow(main, other);
  EXPECT_EQ(windows->getPopupWindow(), other);
  EXPECT_EQ(windows->getPopupView(), other->getRootView());
  windows->setRealFocusedWindow(main);
  EXPECT_EQ(windows->getRealFocusedWindow(), main);
  main->getRootView()->release(); // names resolve to nothing once their object is gone
  EXPECT_EQ(windows->getRealFocusedWindow(), nullptr);
  EXPECT_TRUE(windows->getPopupWindow() != nullptr);
  EXPECT_EQ(text(windows->getPopupOwnerName()), "ui.main.window-renderer");
}

TEST_F(Windows, ModalBlocking) {
  CWindowRenderer* main = makeWindow(ui, "main", false);
  CWindowRenderer* helper = makeWindow(ui, "helper", false);
  ASSERT_EQ(windows->registerWindow(main), 0);
  ASSERT_EQ(windows->registerWindow(helper), 0);
  EXPECT_EQ(blocked(main), 0);
  EXPECT_EQ(blocked(helper), 0);

  CWindowRenderer* first = makeWindow(ui, "first", true);
  ASSERT_EQ(windows->registerWindow(first), 0);
  EXPECT_EQ(std::vector<int>({blocked(main), blocked(helper), blocked(first)}), std::vector<int>({1, 1, 0}));
  // A popup opened from a view inside the modal window is usable.
  CObject* view = qeltest::addPlain(first->getRootView(), "view");
  CWindowRenderer* popup = makeWindow(view, "popup", false);
  ASSERT_EQ(windows->registerWindow(popup), 0);
  EXPECT_EQ(blocked(popup), 0);
  EXPECT_EQ(blocked(main), 1);

  // Two modal windows: the one registered last decides; the earlier is blocked unless it lies
  // inside the later.
  CWindowRenderer* second = makeWindow(ui, "second", true);
  ASSERT_EQ(windows->registerWindow(second), 0);
  EXPECT_EQ(std::vector<int>({blocked(main), blocked(first), blocked(popup), blocked(second)}), std::vector<int>({1, 1, 1, 0}));
  CWindowRenderer* inner = makeWindow(second->getRootView(), "inner", true);
  ASSERT_EQ(windows->registerWindow(inner), 0);
  EXPECT_EQ(std::vector<int>({blocked(second), blocked(inner), blocked(main)}), std::vector<int>({1, 0, 1}));
  ASSERT_EQ(windows->unregisterWindow(inner), 0);
  ASSERT_EQ(windows->unregisterWindow(second), 0);
  EXPECT_EQ(std::vector<int>({blocked(main), blocked(first), blocked(popup)}), std::vector<int>({1, 0, 0}));
  ASSERT_EQ(windows->unregisterWindow(first), 0);
  EXPECT_EQ(std::vector<int>({blocked(main), blocked(helper), blocked(popup)}), std::vector<int>({0, 0, 0}));

  // A listed name that resolves to something else fails, changing nothing.
  CObject* impostor = qeltest::addPlain(ui, "impostor");
  qel::CWindowSharedDataProbe::addWindowName(windows, impostor->getFullName());
  EXPECT_EQ(qeltest::firstLine(windows->updateModalWindowBlocking()), "Incompatible type of object 'ui.impostor' ('ui.impostor')");
}

TEST_F(Windows, ClockStartsAtZeroAndNeverDecreases) {
  windows->updateTime();
  EXPECT_EQ(windows->getTime(), 0.0);
  clock.now += 0.25;
  windows->updateTime();
  EXPECT_DOUBLE_EQ(windows->getTime(), 0.25);
  clock.now -= 1.0;
  windows->updateTime();
  EXPECT_DOUBLE_EQ(windows->getTime(), 0.25);
}

// A press that reaches the editor both through its own window and through the host's key call is
// handled once: the second delivery (the same key from the other source, soon after) is an echo,
// and each delivery answers for one echo only.
TEST_F(Windows, AKeyDeliveredBothWaysCountsOnce) {
  using qel::KeySource;
  struct Step {
    uint32_t key;
    KeySource source;
    double after; // seconds since the step before
    bool isEcho;
  } const steps[] = {
      {'2', KeySource::Window, 0.0, false}, {'2', KeySource::Host, 0.01, true},    // forwarded after
      {'5', KeySource::Host, 0.01, false},  {'5', KeySource::Window, 0.01, true},  // or before
      {'0', KeySource::Window, 0.01, false}, {'0', KeySource::Window, 0.01, false}, // two presses
      {'0', KeySource::Host, 0.01, true},   {'0', KeySource::Host, 0.01, true},    // two echoes
      {'0', KeySource::Host, 0.01, false},                                          // a third press
      {'7', KeySource::Window, 0.01, false}, {'7', KeySource::Host, 0.3, false},    // too late
      {'8', KeySource::Window, 0.01, false}, {'9', KeySource::Host, 0.0, false},    // another key
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    SCOPED_TRACE(i);
    clock.now += steps[i].after;
    EXPECT_EQ(windows->isKeyEcho(steps[i].key, steps[i].source), steps[i].isEcho);
  }
}

namespace {

struct PumpProbe {
  std::vector<std::string> log;
  bool innerResult = false;
};

void nestedPump(void* context, int64_t) {
  auto* probe = static_cast<PumpProbe*>(context);
  probe->log.push_back("outer task");
  probe->innerResult = CWindowSharedData::processApplicationEvents(false, 5);
}

void plainTask(void* context, int64_t) { static_cast<PumpProbe*>(context)->log.push_back("plain task"); }

} // namespace

TEST_F(Windows, EventPump) {
  PumpProbe probe;
  EXPECT_FALSE(CWindowSharedData::processApplicationEvents(false, 0)); // a window set without windows
  CWindowRenderer* main = makeWindow(ui, "main", false);
  ASSERT_EQ(windows->registerWindow(main), 0);
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(false, 0));

  loop.post(&nestedPump, &probe, 0);
  loop.post(&plainTask, &probe, 0);
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(false, 1));
  EXPECT_EQ(probe.log, Strings{"outer task"}); // the inner call ran nothing
  EXPECT_TRUE(probe.innerResult);
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(false, 0)); // only checks
  EXPECT_EQ(probe.log.size(), 1u);
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(false, 10));
  EXPECT_EQ(probe.log, (Strings{"outer task", "plain task"}));

  // Waiting first: work posted from another thread a little later is run.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.post(&plainTask, &probe, 0);
  });
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(true, 1));
  poster.join();
  EXPECT_EQ(probe.log.size(), 3u);

  main->isClosePending = true; // its only window is closing
  EXPECT_FALSE(CWindowSharedData::processApplicationEvents(false, 0));
  main->isClosePending = false;
  EXPECT_TRUE(CWindowSharedData::processApplicationEvents(false, 0));
}

// Window sets made and released on two threads (each registering and unregistering a window) while
// a third runs the pump's check across all of them: nothing breaks, whatever the interleaving.
TEST_F(Windows, ConcurrentWindowSetsAndThePumpCheck) {
  constexpr int kRounds = 200;
  std::atomic<int> makersLeft{2};
  auto maker = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CObject* tree = CObject::create();
      tree->initRoot(nullptr);
      CObject* uiObject = qeltest::addPlain(tree, "ui");
      qel::cptr<CWindowSharedData*> set;
      EXPECT_EQ(uiObject->createChild<CWindowSharedData>(set, CString("ui:window-shared-data"), CString("window-shared-data"), false, nullptr), 0);
      CWindowRenderer* window = makeWindow(uiObject, "main", false);
      EXPECT_EQ(set->registerWindow(window), 0);
      window->isClosePending = (i % 3) == 0;
      set->refreshOpenWindowState();
      EXPECT_EQ(set->unregisterWindow(window), 0);
      tree->release();
    }
    makersLeft.fetch_sub(1);
  };
  std::thread a(maker);
  std::thread b(maker);
  int checks = 0;
  std::thread checker([&] {
    while (makersLeft.load() > 0 || checks < 10) {
      CWindowSharedData::processApplicationEvents(false, 0);
      ++checks;
    }
  });
  a.join();
  b.join();
  checker.join();
  EXPECT_GE(checks, 10);
  // Only this test's own window set is left, without windows.
  EXPECT_EQ(CWindowSharedData::getLiveSetCount(), 1);
}
