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

#include "HostRunLoopStandIn.h"
#include "Platform/X11Desktop.h"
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
  host.runFor(0.1);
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
  if (!display || !*display)
    GTEST_SKIP() << "no X11 display (scripts/x11-check.sh runs these under Xvfb)";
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
