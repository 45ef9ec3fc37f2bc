// The editor's run loop over a host's Linux::IRunLoop, driven by a stand-in that polls the
// registered descriptors and timers as a host does: posts, timers and watched descriptors arrive,
// a post from another thread wakes the host's wait, X events reach a window (under Xvfb), and
// nothing stays registered once the loop goes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <map>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/ObjectTestSupport.h"
#include "HostRunLoopStandIn.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/X11Desktop.h"
#include "UI/CFileDialog.h"
#include "UI/CUIEventBridge.h"
#include "UI/X11TestHost.h"
#include "Vst3/CHostRunLoop.h"

using qel::CHostRunLoop;
using qel::platform::CRunLoop;
using qelvst3test::CHostRunLoopStandIn;

namespace {

void countTask(void* context, int64_t value) { *static_cast<int64_t*>(context) += value; }
void countTimer(void* context) { ++*static_cast<int*>(context); }

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

void readPipe(void* context, int fd) {
  char buffer[16];
  while (::read(fd, buffer, sizeof buffer) > 0)
    ++*static_cast<int*>(context);
}

// What reached the listener of an editor's tree: its timer's ticks, bridged events and file
// dialog answers.
struct CListenerCounts {
  int ticks = 0;
  int bridged = 0;
  int answers = 0;
};
std::map<qel::CObject*, CListenerCounts> g_counts;

long onTick(qel::CObject* listener) {
  ++g_counts[listener].ticks;
  return 0;
}
long onBridged(qel::CObject* listener) {
  ++g_counts[listener].bridged;
  return 0;
}
long onAnswer(qel::CObject* listener) {
  ++g_counts[listener].answers;
  return 0;
}

// An editor's tree as the editor builds it: a root that names the editor's loop ("RunLoop"), the
// bridge owner "ui" and a listener "ui.listener"; a timer "ui.timer" on request.
class CEditorTree {
public:
  explicit CEditorTree(CRunLoop* loop) {
    root = qel::CObject::create();
    root->initRoot(new qel::CNotifyServer);
    EXPECT_EQ(root->setAttribute(qel::CString("RunLoop"), static_cast<void*>(loop), true), 0);
    EXPECT_EQ(root->addChild(ui, qel::CString("ui:ui-event-bridge"), qel::CString("ui"), false), 0);
    EXPECT_EQ(ui->init(), 0); // as the loader does: the bridge takes the tree's loop
    listener = qeltest::addPlain(ui, "listener");
    listener->setHandlers(&Handlers);
    listener->listenObject(qel::CString("ui.listener"), qel::CString("on-answer"), qel::CString("on-answer"));
  }
  ~CEditorTree() { close(); }
  void close() {
    if (root)
      root->release();
    root = nullptr;
  }
  void addTimer(double seconds) {
    qel::CObject* made = nullptr;
    ASSERT_EQ(ui->addChild(made, qel::CString("core:timer"), qel::CString("timer"), false), 0);
    ASSERT_EQ(made->setAttribute(qel::CString("interval"), seconds, true), 0);
    listener->listenObject(qel::CString("ui.timer"), qel::CString("tick"), qel::CString("on-tick"));
  }
  void bridge() {
    qel::CAttributeMap params;
    listener->runEventBridged(qel::CString("ui.listener"), qel::CString("on-bridged"), params);
  }
  CListenerCounts counts() const { return g_counts[listener]; }

  static qel::CObjectHandlers Handlers;
  qel::CObject* root = nullptr;
  qel::CObject* ui = nullptr;
  qel::CObject* listener = nullptr;
};
qel::CObjectHandlers CEditorTree::Handlers;

} // namespace

TEST(HostRunLoop, PostsTimersAndDescriptorsRunThroughTheHostsLoop) {
  CHostRunLoopStandIn host;
  CRunLoop* const before = CRunLoop::current();
  std::string error;
  std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
  ASSERT_NE(loop, nullptr) << error;
  EXPECT_EQ(CRunLoop::current(), loop.get()); // the editor's objects find it
  EXPECT_EQ(host.fds.size(), 1u);            // the wake-up descriptor

  int64_t sum = 0;
  EXPECT_TRUE(loop->post(&countTask, &sum, 5));
  EXPECT_TRUE(loop->post(&countTask, &sum, 7));
  EXPECT_EQ(sum, 0); // never inside the call
  host.runOnce(0.0);
  EXPECT_EQ(sum, 12);

  // Periods in whole milliseconds, at least one.
  int ticks = 0, fastTicks = 0;
  CRunLoop::TimerId const timer = loop->addTimer(0.02, &countTimer, &ticks);
  CRunLoop::TimerId const fast = loop->addTimer(0.0001, &countTimer, &fastTicks);
  ASSERT_NE(timer, 0);
  ASSERT_NE(fast, 0);
  EXPECT_EQ(host.intervals, (std::vector<Steinberg::Linux::TimerInterval>{20, 1}));
  EXPECT_EQ(loop->addTimer(0.0, &countTimer, &ticks), 0);
  for (int pass = 0; pass < 1000 && ticks == 0; ++pass)
    host.runFor(0.01);
  EXPECT_GE(ticks, 1);
  EXPECT_GE(fastTicks, ticks);
  loop->removeTimer(fast);
  EXPECT_EQ(host.timers.size(), 1u);
  int const fastSeen = fastTicks;
  host.runFor(0.03);
  EXPECT_EQ(fastTicks, fastSeen);

  Pipe pipe;
  int reads = 0;
  CRunLoop::WatchId const watch = loop->addWatch(pipe.fds[0], &readPipe, &reads);
  ASSERT_NE(watch, 0);
  EXPECT_EQ(loop->getWatchCount(), 2);
  ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
  host.runOnce(0.5);
  EXPECT_EQ(reads, 1);
  loop->removeWatch(watch);
  EXPECT_EQ(host.fds.size(), 1u);

  // Work posted for the event pump runs from inside a long operation.
  EXPECT_TRUE(loop->post(&countTask, &sum, 1));
  EXPECT_EQ(loop->runPending(10, 0.0), 1);
  EXPECT_EQ(sum, 13);

  loop.reset();
  EXPECT_EQ(CRunLoop::current(), before);
}

// Work posted while a host's call into the loop runs is done before that call returns, without
// another call of the host for it; work that keeps posting itself waits for the host's next pass
// after a few rounds, so it cannot hold the host's thread.
struct CPosting {
  CRunLoop* loop = nullptr;
  int64_t sum = 0;
  int reposts = 0; // how often the self-posting task runs, at most 100
  static void add(void* context, int64_t value) { static_cast<CPosting*>(context)->sum += value; }
  static void repost(void* context, int64_t) {
    auto* self = static_cast<CPosting*>(context);
    if (++self->reposts < 100)
      self->loop->post(&repost, self, 0);
  }
  static void onTimer(void* context) {
    auto* self = static_cast<CPosting*>(context);
    self->loop->post(&add, self, 5);
    self->loop->post(&repost, self, 0);
  }
};

TEST(HostRunLoop, WorkPostedInAHostCallRunsBeforeTheCallReturns) {
  CHostRunLoopStandIn host;
  std::string error;
  std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
  ASSERT_NE(loop, nullptr) << error;
  CPosting posting;
  posting.loop = loop.get();
  CRunLoop::TimerId const timer = loop->addTimer(0.001, &CPosting::onTimer, &posting);
  ASSERT_NE(timer, 0);
  int calls = 0;
  for (int pass = 0; pass < 1000 && calls == 0; ++pass)
    calls = host.runOnce(0.01);
  loop->removeTimer(timer);
  // One call of the host (the timer): the posted sum and some rounds of the self-posting task ran
  // inside it, but a task that posts itself again does not hold the host's call to its end.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(posting.sum, 5);
  EXPECT_GE(posting.reposts, 1);
  EXPECT_LT(posting.reposts, 50);
  // The rest of the self-posting task wakes the host's wait as any post does: one call per pass,
  // each running a few rounds and leaving the rest to the host's next pass.
  int passes = 0;
  for (int before = posting.reposts; posting.reposts < 100 && passes < 100; before = posting.reposts) {
    ASSERT_EQ(host.runOnce(0.0), 1);
    ++passes;
    EXPECT_GT(posting.reposts, before);
    EXPECT_LT(posting.reposts - before, 50);
  }
  EXPECT_GT(passes, 1);
  EXPECT_EQ(posting.reposts, 100);
  EXPECT_EQ(host.runOnce(0.0), 0); // nothing left: the wake-up descriptor is quiet
}

TEST(HostRunLoop, APostFromAnotherThreadWakesTheHostsWait) {
  CHostRunLoopStandIn host;
  std::string error;
  std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
  ASSERT_NE(loop, nullptr) << error;
  int64_t sum = 0;
  qel::platform::CRunLoopRef const ref = loop->getRef();
  std::thread poster([&ref, &sum] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ref.post(&countTask, &sum, 3));
  });
  // The host waits on its descriptors with a long timeout: the post ends the wait.
  auto const start = std::chrono::steady_clock::now();
  while (sum == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    host.runOnce(10.0);
  poster.join();
  EXPECT_EQ(sum, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HostRunLoop, ATimerRemovedFromAnotherThreadIsNotCalledAgain) {
  CHostRunLoopStandIn host;
  std::string error;
  std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
  ASSERT_NE(loop, nullptr) << error;
  int ticks = 0;
  CRunLoop::TimerId const timer = loop->addTimer(0.001, &countTimer, &ticks);
  host.runFor(0.01);
  std::thread([&loop, timer] { loop->removeTimer(timer); }).join();
  int const seen = ticks;
  host.runFor(0.02); // the host is told on its own thread
  EXPECT_EQ(ticks, seen);
  EXPECT_TRUE(host.timers.empty());
}

TEST(HostRunLoop, NothingStaysRegisteredOnceTheLoopGoes) {
  CHostRunLoopStandIn host;
  Pipe pipe;
  int64_t sum = 0;
  int ticks = 0, reads = 0;
  {
    std::string error;
    std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
    ASSERT_NE(loop, nullptr) << error;
    loop->addTimer(0.01, &countTimer, &ticks);
    loop->addTimer(0.5, &countTimer, &ticks);
    loop->addWatch(pipe.fds[0], &readPipe, &reads);
    qel::platform::CRunLoopRef const ref = loop->getRef();
    loop->post(&countTask, &sum, 1); // dropped, never run
    loop.reset();
    EXPECT_FALSE(ref.post(&countTask, &sum, 1));
  }
  EXPECT_TRUE(host.fds.empty());
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(host.refs, 1);
  EXPECT_EQ(sum, 0);
}

TEST(HostRunLoop, AHostWithoutALoopIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(CHostRunLoop::create(nullptr, error), nullptr);
  EXPECT_NE(error.find("run loop"), std::string::npos) << error;
}

TEST(HostRunLoopX11, WindowEventsArriveThroughTheHostsLoop) {
  char const* display = std::getenv("DISPLAY");
  QEL_NEED_X11_DISPLAY(display && *display);
  CHostRunLoopStandIn host;
  {
    std::string error;
    std::unique_ptr<CHostRunLoop> loop = CHostRunLoop::create(&host, error);
    ASSERT_NE(loop, nullptr) << error;
    std::unique_ptr<qel::platform::CX11Desktop> desktop = qel::platform::CX11Desktop::open("", error);
    ASSERT_NE(desktop, nullptr) << error;
    EXPECT_EQ(host.fds.size(), 2u); // the wake-up and the display's connection

    struct Sink : qel::platform::CSurfaceSink {
      void onMouse(qel::platform::CMouseInput const&) override {}
      void onEnter(qel::platform::CMouseInput const&) override {}
      void onExit(qel::platform::CMouseInput const&) override {}
      void onKey(qel::platform::CKeyInput const&) override {}
      void onPaint(qel::CRectangleInt const& area) override {
        ++paints;
        painted = area;
      }
      void onDestroyed() override {}
      int paints = 0;
      qel::CRectangleInt painted;
    } sink;
    qel::platform::CSurfaceParams params;
    params.kind = qel::platform::SurfaceKind::Normal;
    params.frame = qel::CRectangle{100, 100, 200, 150};
    std::unique_ptr<qel::platform::CSurface> surface = desktop->createSurface(params, &sink);
    ASSERT_NE(surface, nullptr);
    surface->show(); // the server's Expose comes through the connection's descriptor
    for (int i = 0; i < 200 && sink.paints == 0; ++i)
      host.runOnce(0.02);
    ASSERT_EQ(sink.paints, 1);
    EXPECT_EQ(sink.painted.width, 200);
    // A repaint asked of the window comes back from the server as a paint of its area.
    surface->invalidate(qel::CRectangleInt{10, 20, 30, 40});
    for (int i = 0; i < 200 && sink.paints == 1; ++i)
      host.runOnce(0.02);
    host.runFor(0.05);
    EXPECT_EQ(sink.paints, 2);
    EXPECT_EQ(sink.painted.x, 10);
    EXPECT_EQ(sink.painted.height, 40);
    surface.reset();
    desktop.reset();
    loop.reset();
  }
  EXPECT_TRUE(host.fds.empty());
  EXPECT_TRUE(host.timers.empty());
}

// Two editors open on one thread, each on a host loop of its own. What is made for the first
// after the second opened (a timer, an event bridge, a file chooser) lands on the first's loop;
// whichever closes first, the other's objects keep running, and once both are gone the thread's
// current loop is the one it had before (no pointer to a gone loop is left).
TEST(HostRunLoop, TwoEditorsOnOneThreadKeepTheirOwnLoopsInEitherClosingOrder) {
  qel::CObjectHandlers bridgeHandlers, timerHandlers;
  qel::CStdEventBridge::registerHandlers(bridgeHandlers);
  qel::CTimer::registerHandlers(timerHandlers);
  qel::CObject::registerHandlers(CEditorTree::Handlers);
  CEditorTree::Handlers.regEvent(qel::CString("on-tick"), &onTick);
  CEditorTree::Handlers.regEvent(qel::CString("on-bridged"), &onBridged);
  CEditorTree::Handlers.regEvent(qel::CString("on-answer"), &onAnswer);
  ASSERT_EQ(qel::CObject::registerCreator(qel::CString("ui:ui-event-bridge"), &qel::CStdEventBridge::create, &bridgeHandlers), 0);
  ASSERT_EQ(qel::CObject::registerCreator(qel::CString("core:timer"), &qel::CTimer::create, &timerHandlers), 0);
  qel::platform::COffscreenDesktop desktop;
  qel::platform::CDesktop::setCurrent(&desktop);
  int const requestsBefore = qel::FileDialog.getRequestCount();

  for (bool const firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst ? "the first editor closes first" : "the second editor closes first");
    g_counts.clear();
    CRunLoop* const before = CRunLoop::current();
    CHostRunLoopStandIn hostA, hostB;
    std::string error;
    std::unique_ptr<CHostRunLoop> loopA = CHostRunLoop::create(&hostA, error);
    ASSERT_NE(loopA, nullptr) << error;
    auto treeA = std::make_unique<CEditorTree>(loopA.get());
    std::unique_ptr<CHostRunLoop> loopB = CHostRunLoop::create(&hostB, error);
    ASSERT_NE(loopB, nullptr) << error;
    auto treeB = std::make_unique<CEditorTree>(loopB.get());
    treeB->addTimer(0.005);
    ASSERT_EQ(hostB.timers.size(), 1u);

    // Made for A after B opened: on A's loop only.
    treeA->addTimer(0.005);
    EXPECT_EQ(hostA.timers.size(), 1u);
    EXPECT_EQ(hostB.timers.size(), 1u);
    treeA->bridge();
    hostB.runOnce(0.0);
    EXPECT_EQ(treeA->counts().bridged, 0);
    hostA.runOnce(0.0);
    EXPECT_EQ(treeA->counts().bridged, 1);

    desktop.scriptChooser(qel::platform::CChooserAnswer{true, {"/tmp/answer.cpf"}});
    size_t const opened = desktop.getChooserRequests().size();
    qel::CFileDialog::CCreateDialogParams dialog;
    dialog.eventName = qel::CString("on-answer");
    ASSERT_EQ(qeltest::firstLine(qel::FileDialog.createDialog(treeA->listener, dialog)), "");
    for (int pass = 0; pass < 5; ++pass)
      hostB.runOnce(0.0);
    EXPECT_EQ(desktop.getChooserRequests().size(), opened); // not opened through B's loop
    for (int pass = 0; pass < 20 && treeA->counts().answers == 0; ++pass)
      hostA.runOnce(0.01);
    EXPECT_EQ(treeA->counts().answers, 1);
    EXPECT_EQ(treeB->counts().answers, 0);

    // One closes; the other's timer and bridge go on.
    std::unique_ptr<CEditorTree>& closing = firstClosesFirst ? treeA : treeB;
    std::unique_ptr<CHostRunLoop>& closingLoop = firstClosesFirst ? loopA : loopB;
    std::unique_ptr<CEditorTree>& staying = firstClosesFirst ? treeB : treeA;
    std::unique_ptr<CHostRunLoop>& stayingLoop = firstClosesFirst ? loopB : loopA;
    CHostRunLoopStandIn& stayingHost = firstClosesFirst ? hostB : hostA;
    closing.reset();
    closingLoop.reset();
    EXPECT_EQ(CRunLoop::current(), stayingLoop.get());
    int const ticks = staying->counts().ticks;
    for (int pass = 0; pass < 1000 && staying->counts().ticks == ticks; ++pass)
      stayingHost.runFor(0.01);
    EXPECT_GT(staying->counts().ticks, ticks);
    staying->bridge();
    stayingHost.runOnce(0.0);
    EXPECT_EQ(staying->counts().bridged, firstClosesFirst ? 1 : 2);

    staying.reset();
    stayingLoop.reset();
    EXPECT_EQ(CRunLoop::current(), before);
    EXPECT_EQ(qel::platform::CRunLoopRef::current().isAlive(), before != nullptr);
    EXPECT_TRUE(hostA.timers.empty());
    EXPECT_TRUE(hostB.timers.empty());
  }
  EXPECT_EQ(qel::FileDialog.getRequestCount(), requestsBefore);
  qel::platform::CDesktop::setCurrent(nullptr);
  qel::CObject::Creators.erase(qel::CString("ui:ui-event-bridge"));
  qel::CObject::Creators.erase(qel::CString("core:timer"));
}
