#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CErrorCode.h"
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
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qel::CWindowCloser;
using qel::CWindowOpener;
using qel::CWindowRenderer;
using qel::CWindowSharedData;
using qeltest::text;
using Strings = std::vector<std::string>;

namespace {

Strings g_log;
bool g_failCreate = false;

std::string lastName(CString const& fullName) {
  std::string name = text(fullName);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// A root view that answers "pre-close-window" as its attribute "answer" says: "confirm" or
// "deny" at once, "post-confirm" or "post-deny" through the event bridge, "fail" (its handler
// fails) or anything else (no answer). It records what it was asked and told.
class AnsweringView : public qel::CViewBase {
public:
  static CObject* create() { return new AnsweringView; }
  static void registerHandlers(qel::CObjectHandlers& handlers) {
    qel::CViewBaseCtlEvents::registerHandlers(handlers);
    handlers.regEvent(CString("pre-close-window"), &onPreCloseWindow);
    handlers.regEvent(CString("popup-created"), &onPopupCreated);
    handlers.regEvent(CString("window-not-opened"), &onWindowNotOpened);
  }
  long handleVisibilityUpdate() override { return 0; }

  static long onPreCloseWindow(CObject* object, CAttributeMap& params) {
    std::string const answer = text(object->getStringAttribute(CString("answer")));
    g_log.push_back("ask " + lastName(object->getFullName()));
    if (answer == "fail")
      return QEL_ERROR(0, object->getFullName(), "not now");
    bool const post = answer.rfind("post-", 0) == 0;
    std::string const kind = post ? answer.substr(5) : answer;
    if (kind != "confirm" && kind != "deny")
      return 0;
    qel::cptr<CWindowCloser*> closer;
    if (long err = object->findObjectChecked<CWindowCloser>(closer, params[CString("window-closer")].getString()))
      return err;
    CAttributeMap reply;
    reply[CString("queue-id")] = params[CString("queue-id")].getInt(0);
    reply[CString("window")].assignOptimal(object->getFullName());
    CString const event(kind == "confirm" ? "confirm-close-window" : "deny-close-window");
    if (post) {
      closer->runEventBridged(object->getFullName(), event, reply);
      return 0;
    }
    return closer->runEvent(event, reply);
  }
  // The opener's word that a window will not come; with the attribute "withdraw" the view takes
  // the request back on hearing it, as the editor's message queue does.
  static long onWindowNotOpened(CObject* object, CAttributeMap& params) {
    CString const window = params[CString("window")].getString();
    g_log.push_back("not-opened " + text(window) + " " + text(params[CString("reason")].getString()));
    if (!object->getBoolAttribute(CString("withdraw")))
      return 0;
    auto* opener = qel::detail::objectAs<CWindowOpener>(object->findObject(CString("ui.window-shared-data.window-opener")));
    return opener ? opener->withdraw(window) : 0;
  }
  static long onPopupCreated(CObject* object, CAttributeMap& params) {
    g_log.push_back("popup-created " + lastName(object->getFullName()) + " local=" +
                    std::to_string(params[CString("is-local-popup")].getInt(-1)) +
                    " window=" + text(params[CString("window")].getString()) +
                    " tag=" + text(params[CString("window-tag")].getString()));
    return 0;
  }
};

// The renderer with the two events a closed or popup-opening window hears, recorded.
void registerRecordingRenderer(qel::CObjectHandlers& handlers) {
  CWindowRenderer::registerHandlers(handlers);
  handlers.regEvent(CString("perform-close-window"), [](CObject* object) -> long {
    g_log.push_back("perform " + lastName(object->parent->getFullName()));
    return 0;
  });
  handlers.regEvent(CString("popup-changed"), [](CObject* object, CAttributeMap& params) -> long {
    g_log.push_back("popup-changed " + lastName(object->parent->getFullName()) + " opener=" +
                    lastName(params[CString("opener")].getString()) + " popup=" +
                    lastName(params[CString("popup")].getString()));
    return 0;
  });
}

// A window object whose making fails while g_failCreate is set.
class FlakyWindow : public CObject {
public:
  static CObject* create() { return new FlakyWindow; }
  long init() override {
    if (long err = CObject::init())
      return err;
    if (g_failCreate)
      return QEL_ERROR(0, getFullName(), "cannot make the window");
    return 0;
  }
};

struct TestClock {
  double now = 1000.0;
};

double readTestClock(void* context) { return static_cast<TestClock*>(context)->now; }

// The window set of the editor's description with a closer and an opener, root views that answer
// as told, on a test clock whose frames the test advances.
class Closing : public ::testing::Test {
protected:
  void SetUp() override {
    g_log.clear();
    g_failCreate = false;
    qel::platform::setUIClock(&readTestClock, &clock);
    add("core:object", &CObject::create, &CObject::registerHandlers);
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers);
    add("ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerHandlers);
    add("ui:window-closer", &CWindowCloser::create, &CWindowCloser::registerHandlers);
    add("ui:window-opener", &CWindowOpener::create, &CWindowOpener::registerHandlers);
    add("ui:window-renderer", &CWindowRenderer::create, &registerRecordingRenderer);
    add("test:answering-view", &AnsweringView::create, &AnsweringView::registerHandlers);
    add("test:flaky", &FlakyWindow::create, &CObject::registerHandlers);

    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(qeltest::firstLine(root->loadXMLData(CString(QEL_UI_WINDOWS_DESCRIPTION), true)), "");
    ui = root->findObject(CString("ui"));
    windows = qel::detail::objectAs<CWindowSharedData>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(windows, nullptr);
    closer = qel::detail::objectAs<CWindowCloser>(root->findObject(CString("ui.window-shared-data.window-closer")));
    opener = qel::detail::objectAs<CWindowOpener>(root->findObject(CString("ui.window-shared-data.window-opener")));
    ASSERT_NE(closer, nullptr);
    ASSERT_NE(opener, nullptr);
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
    if (CObject::registerCreator(CString(tag), create, handlerTables.back().get()) == 0)
      tags.push_back(tag);
  }

  AnsweringView* view(CObject* under, char const* name, char const* answer, std::vector<std::pair<char const*, char const*>> attrs = {}) {
    CAttributeMap values;
    values[CString("answer")] = answer;
    for (auto const& a : attrs)
      values[CString(a.first)].assignOptimal(CString(a.second));
    qel::cptr<CObject*> made;
    EXPECT_EQ(qeltest::firstLine(under->createChild<CObject>(made, CString("test:answering-view"), CString(name), false, &values)), "");
    return qel::detail::objectAs<AnsweringView>(made.Ptr);
  }
  // A registered window: a root view answering as told, with its renderer child.
  CWindowRenderer* window(CObject* under, char const* name, char const* answer, bool modal = false) {
    std::string const rendererName = text(under->getFullName()) + "." + name + ".window-renderer";
    AnsweringView* rootView = view(under, name, answer,
                                   {{"is-root-view", "1"}, {"is-modal-window", modal ? "true" : "false"},
                                    {"window", rendererName.c_str()}});
    if (!rootView)
      return nullptr;
    // Made but not built: a renderer's build needs a full root view with its sector map, which
    // the answering view stands in for.
    CObject* made = nullptr;
    EXPECT_EQ(rootView->addChild(made, CString("ui:window-renderer"), CString("window-renderer"), false), 0);
    auto* renderer = qel::detail::objectAs<CWindowRenderer>(made);
    EXPECT_EQ(windows->registerWindow(renderer), 0);
    return renderer;
  }
  CAttributeMap answer(int queueId, CObject* from) {
    CAttributeMap params;
    params[CString("queue-id")] = queueId;
    params[CString("window")].assignOptimal(from->getFullName());
    return params;
  }
  std::string confirm(int queueId, CObject* from) {
    CAttributeMap params = answer(queueId, from);
    return qeltest::firstLine(closer->runEvent(CString("confirm-close-window"), params));
  }
  std::string deny(int queueId, CObject* from) {
    CAttributeMap params = answer(queueId, from);
    return qeltest::firstLine(closer->runEvent(CString("deny-close-window"), params));
  }
  Strings takeLog() {
    Strings seen;
    seen.swap(g_log);
    return seen;
  }
  // One frame of 33 ms: due timers tick and posted events run.
  void frame(double seconds = 0.033) {
    clock.now += seconds;
    loop.runUntilIdle();
  }

  TestClock clock;
  qel::platform::COwnRunLoop loop{&readTestClock, &clock};
  qeltest::SharedRoot shared;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  CWindowSharedData* windows = nullptr;
  CWindowCloser* closer = nullptr;
  CWindowOpener* opener = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The closer by itself

TEST_F(Closing, QueuesAreNumberedOnceAndCompleteWhenAllHaveConfirmed) {
  CWindowRenderer* main = window(ui, "main", "none");
  CWindowRenderer* popup = window(main->getRootView(), "popup", "none");
  CObject* mainView = main->getRootView();
  CObject* popupView = popup->getRootView();

  int const first = closer->startNewQueue(main->getFullName());
  EXPECT_EQ(first, 1);
  closer->addWindow(first, popupView->getFullName());
  ASSERT_EQ(qeltest::firstLine(closer->runQueue(first)), "");
  EXPECT_EQ(takeLog(), (Strings{"ask popup"}));
  EXPECT_EQ(deny(first, popupView), ""); // abandoned
  EXPECT_EQ(closer->queues.getCount(), 0);
  EXPECT_EQ(confirm(first, popupView), ""); // too late: ignored
  EXPECT_TRUE(takeLog().empty());

  int const second = closer->startNewQueue(main->getFullName());
  EXPECT_EQ(second, 2); // also after an abandoned one
  closer->addWindow(second, popupView->getFullName());
  closer->addWindow(second, mainView->getFullName());
  ASSERT_EQ(qeltest::firstLine(closer->runQueue(second)), "");
  takeLog();
  CObject* stranger = qeltest::addPlain(ui, "stranger");
  EXPECT_EQ(confirm(second, stranger), "");  // not in the queue
  EXPECT_EQ(deny(second, stranger), "");     // nor is its denial
  EXPECT_EQ(confirm(77, popupView), "");     // no such queue
  EXPECT_EQ(deny(second, popupView), "");    // a denial abandons at once...
  EXPECT_EQ(closer->queues.getCount(), 0);

  int const third = closer->startNewQueue(main->getFullName());
  EXPECT_EQ(third, 3);
  closer->addWindow(third, popupView->getFullName());
  closer->addWindow(third, mainView->getFullName());
  ASSERT_EQ(qeltest::firstLine(closer->runQueue(third)), "");
  takeLog();
  EXPECT_EQ(confirm(third, popupView), "");
  EXPECT_EQ(confirm(third, popupView), ""); // a second confirmation closes nothing by itself
  EXPECT_TRUE(takeLog().empty());
  closer->acceptReaction(third, mainView->getFullName(), false);
  EXPECT_TRUE(closer->hasNegativeReaction(third));
  closer->acceptReaction(third, mainView->getFullName(), true); // replaces the earlier answer
  EXPECT_FALSE(closer->hasNegativeReaction(third));
  EXPECT_FALSE(closer->hasNegativeReaction(99));
  ASSERT_EQ(qeltest::firstLine(closer->checkAllPositiveReactions(third)), "");
  EXPECT_EQ(takeLog(), (Strings{"perform main"})); // once, to the requester
  EXPECT_EQ(closer->queues.getCount(), 0);
  EXPECT_EQ(confirm(third, mainView), "");
  EXPECT_TRUE(takeLog().empty());

  // Without windows a queue completes inside runQueue; addWindow to an unknown number makes it.
  int const empty = closer->startNewQueue(main->getFullName());
  ASSERT_EQ(qeltest::firstLine(closer->runQueue(empty)), "");
  EXPECT_EQ(takeLog(), (Strings{"perform main"}));
  closer->addWindow(40, popupView->getFullName());
  EXPECT_NE(closer->queues.findNode(40), nullptr);
  EXPECT_EQ(closer->startNewQueue(main->getFullName()), 5);
}

TEST_F(Closing, AnswersAtOncePostedFailingAndMissing) {
  struct Case {
    char const* name;
    char const* mainAnswer;
    char const* popupAnswer;
    Strings duringRun; // heard before runQueue returns
    Strings afterFrame; // heard when posted answers are delivered
    int openQueues;    // after the frame
  };
  Case const cases[] = {
      {"both at once", "confirm", "confirm", {"ask popup", "ask main", "perform main"}, {}, 0},
      {"posted", "post-confirm", "confirm", {"ask popup", "ask main"}, {"perform main"}, 0},
      {"posted denial", "post-deny", "confirm", {"ask popup", "ask main"}, {}, 0},
      {"popup denies", "confirm", "deny", {"ask popup"}, {}, 0},
      {"failing handler", "confirm", "fail", {"ask popup"}, {}, 0},
      {"never answers", "none", "confirm", {"ask popup", "ask main"}, {}, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    CWindowRenderer* main = window(ui, "main", c.mainAnswer);
    window(main->getRootView(), "popup", c.popupAnswer);
    takeLog();
    ASSERT_EQ(qeltest::firstLine(windows->prepareCloseWindow(main)), "");
    EXPECT_EQ(takeLog(), c.duringRun);
    frame();
    EXPECT_EQ(takeLog(), c.afterFrame);
    EXPECT_EQ(closer->queues.getCount(), c.openQueues);
    closer->queues.clear();
    qel::CWindowSharedDataProbe::clearWindowNames(windows);
    main->getRootView()->release();
  }
}

TEST_F(Closing, LookupFailuresLeaveTheRequestOpen) {
  CWindowRenderer* main = window(ui, "main", "none");
  CObject* mainView = main->getRootView();
  // A requester that cannot be found at completion.
  int const lost = closer->startNewQueue(CString("ui.gone.window-renderer"));
  closer->addWindow(lost, mainView->getFullName());
  ASSERT_EQ(qeltest::firstLine(closer->runQueue(lost)), "");
  EXPECT_EQ(confirm(lost, mainView), "Unable to find object 'ui.gone.window-renderer' ('ui.gone.window-renderer')");
  EXPECT_NE(closer->queues.findNode(lost), nullptr);
  // A window that cannot be found, or is not a view, when it is asked.
  int const missing = closer->startNewQueue(main->getFullName());
  closer->addWindow(missing, CString("ui.nowhere"));
  EXPECT_EQ(qeltest::firstLine(closer->runQueue(missing)), "Unable to find object 'ui.nowhere' ('ui.nowhere')");
  int const plain = closer->startNewQueue(main->getFullName());
  closer->addWindow(plain, qeltest::addPlain(ui, "plain")->getFullName());
  EXPECT_EQ(qeltest::firstLine(closer->runQueue(plain)), "Incompatible type of object 'ui.plain' ('ui.plain')");
  EXPECT_EQ(closer->queues.getCount(), 3);
  EXPECT_EQ(g_log, (Strings{"ask main"}));
}

// ---------------------------------------------------------------------------------------------
// Close order through the window set

TEST_F(Closing, ModalRootViewsFirstThenThePlainOnesNewestFirst) {
  CWindowRenderer* other = window(ui, "other", "confirm");
  CWindowRenderer* main = window(ui, "main", "none");
  CObject* inner = view(main->getRootView(), "panel", "none");
  window(inner, "plainOld", "none");
  window(inner, "modal", "none", true);
  window(main->getRootView(), "plainNew", "none");
  (void)other;
  takeLog();
  ASSERT_EQ(qeltest::firstLine(windows->prepareCloseWindow(main)), "");
  EXPECT_EQ(takeLog(), (Strings{"ask modal", "ask plainNew", "ask plainOld", "ask main"}));
  ASSERT_EQ(closer->queues.getCount(), 1);
  auto* node = closer->queues.findNode(closer->nextQueueId - 1);
  ASSERT_NE(node, nullptr);
  auto const& queue = node->value;
  Strings queued;
  for (int i = 0; i < queue.windows.getCount(); ++i)
    queued.push_back(lastName(queue.windows[i]));
  EXPECT_EQ(queued, (Strings{"modal", "plainNew", "plainOld", "main"}));
  EXPECT_EQ(text(queue.requester), "ui.main.window-renderer");

  // A modal window being closed comes in the modal pass; a listed name that no longer resolves
  // stops the close before anything is asked.
  closer->queues.clear();
  CWindowRenderer* dialog = window(ui, "dialog", "none", true);
  window(dialog->getRootView(), "child", "none", false);
  takeLog();
  ASSERT_EQ(qeltest::firstLine(windows->prepareCloseWindow(dialog)), "");
  EXPECT_EQ(takeLog(), (Strings{"ask dialog", "ask child"}));
  closer->queues.clear();
  qel::CWindowSharedDataProbe::addWindowName(windows, CString("ui.vanished.window-renderer"));
  EXPECT_EQ(qeltest::firstLine(windows->prepareCloseWindow(dialog)),
            "Unable to find object 'ui.vanished.window-renderer' ('ui.vanished.window-renderer')");
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(closer->queues.getCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Status line

TEST_F(Closing, StatusLineShowsTheNearestHint) {
  CWindowRenderer* main = window(ui, "main", "none");
  CObject* rootView = main->getRootView();
  rootView->setAttribute(CString("window-status-path"), CString("footer.status"), true);
  CObject* status = qeltest::addPlain(qeltest::addPlain(rootView, "footer"), "status");
  AnsweringView* panel = view(rootView, "panel", "none", {{"hint", "Panel hint"}});
  AnsweringView* knob = view(panel, "knob", "none");
  AnsweringView* button = view(panel, "button", "none", {{"hint", "Button hint"}});
  auto title = [&] { return text(status->getStringAttribute(CString("title"))); };

  // Without a hint window nothing happens.
  EXPECT_EQ(qeltest::firstLine(windows->updateWinStatus()), "");
  EXPECT_EQ(title(), "");

  struct Case {
    CObject* hintView;
    char const* title;
  };
  Case const cases[] = {{button, "Button hint"}, {knob, "Panel hint"}, {nullptr, ""}, {panel, "Panel hint"}};
  for (auto const& c : cases) {
    ASSERT_EQ(qeltest::firstLine(windows->setHintView(c.hintView, main)), "");
    ASSERT_EQ(qeltest::firstLine(windows->updateWinStatus()), "");
    EXPECT_EQ(title(), c.title);
  }
  panel->release(); // a released hint view empties the title
  ASSERT_EQ(qeltest::firstLine(windows->updateWinStatus()), "");
  EXPECT_EQ(title(), "");

  rootView->setAttribute(CString("window-status-path"), CString("nothing"), true);
  EXPECT_EQ(qeltest::firstLine(windows->updateWinStatus()), "Unable to find window status object.");

  // A window without a status line keeps its title: the hint goes nowhere.
  rootView->setAttribute(CString("title"), CString("Window title"), true);
  rootView->setAttribute(CString("window-status-path"), CString(), true);
  ASSERT_EQ(qeltest::firstLine(windows->setHintView(nullptr, nullptr)), "");
  EXPECT_EQ(qeltest::firstLine(windows->updateWinStatus()), "");
  EXPECT_EQ(text(rootView->getStringAttribute(CString("title"))), "Window title");
}

// ---------------------------------------------------------------------------------------------
// Opener

TEST_F(Closing, OpenerServesAtOnceWaitsOrDrops) {
  CWindowRenderer* main = window(ui, "main", "none");
  AnsweringView* toggle = view(main->getRootView(), "toggle", "none");
  CAttributeMap attrs;
  attrs[CString("window-x")] = 12;
  takeLog();

  // No wait: made inside the call, no timer.
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(toggle->getFullName(), CString("test:popup-window"),
                                                          CString("popup-1"), attrs, CString(), false)), "");
  CObject* made = toggle->findObject(CString(".popup-1"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getIntAttribute(CString("window-x")), 12);
  EXPECT_EQ(takeLog(), (Strings{"popup-changed main opener=toggle popup=popup-1",
                                "popup-created toggle local=1 window=popup-window tag=test:popup-window"}));
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(opener->getTimerObject(), nullptr);

  // Waiting for the old popup: the timer "update-timer" polls; asking again keeps one item with
  // the second request's values; the window comes at the frame after the old one went.
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(toggle->getFullName(), CString("test:local-popup"),
                                                          CString("popup-2"), attrs, made->getFullName(), false)), "");
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(toggle->getFullName(), CString("test:local-popup"),
                                                          CString("popup-3"), attrs, made->getFullName(), false)), "");
  ASSERT_EQ(opener->queue.size(), 1u);
  EXPECT_EQ(text(opener->queue[0]->name), "popup-3");
  CObject* timer = opener->getTimerObject();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(text(timer->getFullName()), "ui.window-shared-data.window-opener.update-timer");
  frame();
  frame();
  EXPECT_TRUE(takeLog().empty());
  made->release();
  frame();
  EXPECT_EQ(takeLog(), (Strings{"popup-created toggle local=1 window=local-window tag=test:local-popup"}));
  EXPECT_NE(toggle->findObject(CString(".popup-3")), nullptr);
  EXPECT_EQ(toggle->findObject(CString(".popup-2")), nullptr);
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(opener->getTimerObject(), nullptr);
  EXPECT_EQ(opener->findObject(CString(".update-timer")), nullptr);

  // An object that outlives the timeout: dropped after 5.01 s, nothing made.
  CObject* stays = qeltest::addPlain(ui, "stays");
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(toggle->getFullName(), CString("test:local-popup"),
                                                          CString("late"), attrs, stays->getFullName(), false)), "");
  frame(4.97);
  EXPECT_EQ(opener->queue.size(), 1u);
  frame(0.04); // 5.01 s after the request
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(toggle->findObject(CString(".late")), nullptr);
  EXPECT_EQ(opener->getTimerObject(), nullptr);
  EXPECT_TRUE(takeLog().empty());

  // A requesting view that is gone, or not a view, ends its request quietly.
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(CString("ui.nobody"), CString("test:local-popup"),
                                                          CString("x"), attrs, CString(), false)), "");
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(ui->getFullName(), CString("test:local-popup"),
                                                          CString("x"), attrs, CString(), false)), "");
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(ui->findObject(CString(".x")), nullptr);
}

TEST_F(Closing, ACreationErrorKeepsTheRequestAndThoseBehindIt) {
  CWindowRenderer* main = window(ui, "main", "none");
  AnsweringView* first = view(main->getRootView(), "first", "none");
  AnsweringView* second = view(main->getRootView(), "second", "none");
  CObject* old = qeltest::addPlain(ui, "old");
  CAttributeMap attrs;
  takeLog();
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(first->getFullName(), CString("test:flaky-window"),
                                                          CString("flaky"), attrs, old->getFullName(), false)), "");
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(second->getFullName(), CString("test:local-popup"),
                                                          CString("next"), attrs, old->getFullName(), false)), "");
  g_failCreate = true;
  old->release();
  EXPECT_EQ(qeltest::firstLine(opener->onUpdateTimer()), "cannot make the window");
  EXPECT_EQ(opener->queue.size(), 2u);
  EXPECT_EQ(first->findObject(CString(".flaky")), nullptr); // not left half made
  EXPECT_EQ(second->findObject(CString(".next")), nullptr);
  EXPECT_NE(opener->getTimerObject(), nullptr);
  g_failCreate = false;
  frame();
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_NE(first->findObject(CString(".flaky")), nullptr);
  EXPECT_NE(second->findObject(CString(".next")), nullptr);
  EXPECT_EQ(takeLog(), (Strings{"popup-created first local=1 window= tag=test:flaky-window",
                                "popup-created second local=1 window=local-window tag=test:local-popup"}));
  EXPECT_EQ(opener->getTimerObject(), nullptr);

  // Shown by the view instead: the request is done, nothing made, nothing returned.
  g_failCreate = true;
  ASSERT_EQ(qeltest::firstLine(windows->openWindowDelayed(first->getFullName(), CString("test:flaky-window"),
                                                          CString("again"), attrs, CString(), true)), "");
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(first->findObject(CString(".again")), nullptr);
}

// Whoever waits for a window hears when it will not come, whatever the reason, before a
// half-made window goes; a request taken back is never served, and the one behind it no longer
// waits for it.
TEST_F(Closing, OpenerTellsOfEachWindowThatWillNotComeAndTakesBackAWithdrawnRequest) {
  CWindowRenderer* main = window(ui, "main", "none");
  AnsweringView* toggle = view(main->getRootView(), "toggle", "none");
  AnsweringView* watcher = view(main->getRootView(), "watcher", "none");
  watcher->listenObject(opener->getFullName(), CString("window-not-opened"), CString("window-not-opened"));
  std::string const at = text(toggle->getFullName()) + ".";
  CObject* stays = qeltest::addPlain(ui, "stays");
  CAttributeMap attrs;
  auto request = [&](CObject* from, char const* tag, char const* name, CString const& waitFor, bool showError) {
    return qeltest::firstLine(
        windows->openWindowDelayed(from->getFullName(), CString(tag), CString(name), attrs, waitFor, showError));
  };
  takeLog();

  // Replaced by a newer request of the same view and template, then dropped after its wait.
  ASSERT_EQ(request(toggle, "test:local-popup", "first", stays->getFullName(), false), "");
  ASSERT_EQ(request(toggle, "test:local-popup", "second", stays->getFullName(), false), "");
  EXPECT_EQ(takeLog(), (Strings{"not-opened " + at + "first replaced"}));
  frame(5.01);
  EXPECT_EQ(takeLog(), (Strings{"not-opened " + at + "second timed-out"}));
  EXPECT_TRUE(opener->queue.empty());

  // A requester that is gone.
  ASSERT_EQ(request(ui, "test:local-popup", "x", CString(), false), "");
  EXPECT_EQ(takeLog(), (Strings{"not-opened ui.x requester-gone"}));

  // A window that fails to be made: told whether the view shows the error or it is returned and
  // the request stays for the next check.
  g_failCreate = true;
  ASSERT_EQ(request(toggle, "test:flaky-window", "shown", CString(), true), "");
  Strings const shown = takeLog();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "not-opened " + at + "shown failed");
  EXPECT_EQ(request(toggle, "test:flaky-window", "kept", CString(), false), "cannot make the window");
  EXPECT_EQ(takeLog(), (Strings{"not-opened " + at + "kept failed"}));
  ASSERT_EQ(opener->queue.size(), 1u);

  // Taken back: the request behind it is served at the next check, and no window of it comes,
  // though making it would now succeed.
  ASSERT_EQ(request(watcher, "test:local-popup", "behind", CString(), false), "cannot make the window");
  takeLog();
  ASSERT_EQ(qeltest::firstLine(opener->withdraw(CString((at + "kept").c_str()))), "");
  g_failCreate = false;
  frame();
  EXPECT_EQ(takeLog(), (Strings{"popup-created watcher local=1 window=local-window tag=test:local-popup"}));
  EXPECT_EQ(toggle->findObject(CString(".kept")), nullptr);
  EXPECT_TRUE(opener->queue.empty());
  EXPECT_EQ(opener->getTimerObject(), nullptr);

  // Taken back by a listener while the check that failed to make it runs: it leaves the queue
  // with that check, and the request behind it no longer waits for it.
  watcher->setAttribute(CString("withdraw"), 1, true);
  g_failCreate = true;
  ASSERT_EQ(request(toggle, "test:flaky-window", "again", stays->getFullName(), false), "");
  ASSERT_EQ(request(watcher, "test:local-popup", "next", stays->getFullName(), false), "");
  stays->release();
  EXPECT_EQ(qeltest::firstLine(opener->onUpdateTimer()), "cannot make the window");
  EXPECT_EQ(takeLog(), (Strings{"not-opened " + at + "again failed"}));
  ASSERT_EQ(opener->queue.size(), 1u);
  EXPECT_EQ(text(opener->queue[0]->name), "next");
  g_failCreate = false;
  frame();
  EXPECT_EQ(takeLog(), (Strings{"popup-created watcher local=1 window=local-window tag=test:local-popup"}));
  EXPECT_EQ(toggle->findObject(CString(".again")), nullptr);
  EXPECT_TRUE(opener->queue.empty());
}
