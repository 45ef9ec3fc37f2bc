// The editor's view as a host opens and closes it while the system has no memory to give: the
// view's `attached` and `removed` over the real component, on the off-screen desktop (the view's
// desktop is the one thing changed, so that no display is needed) and the host's run loop
// stand-in. Nothing that runs as the editor's tree goes, whole or half built, lets a refusal out;
// an editor that cannot open answers kOutOfMemory and leaves no window, timer or descriptor
// behind, and opens later with memory; a close without memory closes. The host, the controller
// and what plays agree after each.
// The table refuses the pooled allocator's k-th block of the call, or every block from the k-th
// on (Support/RefuseBlocks.h), each k in a process of its own forked from a worker that made the
// instance (Support/RefusalWorkers.h); the editor itself is opened in each run, as its renderer's
// workers are threads that a fork would not copy. QEL_REFUSAL_SWEEP=all tries every k,
// QEL_REFUSAL_SHARE=N/M a share of them, QEL_REFUSAL_K=N that one alone.

#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/HeapCounter.h"
#include "Platform/OffscreenDesktop.h"
#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"
#include "Support/RefusalWorkers.h"
#include "Support/RefuseBlocks.h"
#include "UI/CWindowRenderer.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Vst3/HostRunLoopStandIn.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"

namespace editorrefused {

using qeltest::check;
using Steinberg::kOutOfMemory;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;
using Steinberg::tresult;

// The windows the off-screen desktop still held when it went: a tree that left one.
int surfacesLeftAtClose = 0;

class Desktop : public qel::platform::COffscreenDesktop {
public:
  ~Desktop() override { surfacesLeftAtClose += int(getSurfaces().size()); }
};

// The component's editor view on a desktop without a display.
class OffscreenView : public CAudioWrapperVST3Editor {
public:
  explicit OffscreenView(CAudioWrapperVST3* core, Steinberg::ViewRect size = Steinberg::ViewRect(0, 0, 640, 480))
      : CAudioWrapperVST3Editor(core, &size, core->RootObject) {}

protected:
  std::unique_ptr<qel::platform::CDesktop> openDesktop(qel::platform::CRunLoopRef const&, std::string&) override {
    return std::make_unique<Desktop>();
  }
};

// A host's window for the view: any handle does off the screen.
void* const kParent = reinterpret_cast<void*>(uintptr_t(0x4000001));

// The view attached to its frame, as a host holds it.
struct Opened {
  explicit Opened(CAudioWrapperVST3* core) : view(new OffscreenView(core)) {
    // The host's own lists have their room: a refusal is the plug-in's, never the host's.
    frame.loop.timers.reserve(1024);
    frame.loop.fds.reserve(64);
    frame.loop.intervals.reserve(4096);
    view->setFrame(&frame);
  }
  ~Opened() {
    view->setFrame(nullptr);
    view->release();
  }
  Opened(Opened const&) = delete;
  Opened& operator=(Opened const&) = delete;

  tresult attach() { return view->attached(kParent, Steinberg::kPlatformTypeX11EmbedWindowID); }
  bool isOpen() const { return view->getUIRoot() != nullptr && view->getRenderer() != nullptr; }
  // Nothing of the editor is left: no tree, no window, nothing registered with the host's loop.
  std::string leftBehind() const {
    std::string left;
    if (view->getUIRoot())
      left += " its tree";
    if (surfacesLeftAtClose)
      left += " " + std::to_string(surfacesLeftAtClose) + " windows";
    if (!frame.loop.timers.empty())
      left += " " + std::to_string(frame.loop.timers.size()) + " timers";
    if (!frame.loop.fds.empty())
      left += " " + std::to_string(frame.loop.fds.size()) + " descriptors";
    return left;
  }

  qelvst3test::CPlugFrameStandIn frame; // outlives the view, which holds it
  OffscreenView* view;
};

// The host's parameter that the course changes before the call.
Steinberg::Vst::ParamID const kDigit = Steinberg::Vst::ParamID(qeltest::aDelay(0, 3));

// After the call, with every block given: blocks play, the audio side holds what the controller
// holds, the host reads it, and the host's next change reaches what plays.
void checkAgreement(CAudioWrapperVST3* c, std::set<std::string> const& before) {
  check(qeltest::playSilence(c), "a block after the call failed");
  std::string const lost = qeltest::lostNames(before, qeltest::agreeing(c->ProcessEnv.paramCollector));
  check(lost.empty(), "the audio side holds other values of:" + lost);
  check(std::fabs(c->getParamNormalized(kDigit) - 7.0 / 9.0) < 1e-9, "the host reads another value than it set");
  Steinberg::Vst::ParamID const next = Steinberg::Vst::ParamID(qeltest::aDelay(0, 4));
  c->setParamNormalized(next, 6.0 / 9.0);
  check(qeltest::playSilence(c), "a block after the next change failed");
  check(std::fabs(c->getParamNormalized(next) - 6.0 / 9.0) < 1e-9, "the next change was not made");
  check(qeltest::agreeing(c->ProcessEnv.paramCollector).count("plugin.modMain.modMerivane.adelay") == 1,
        "the next change did not reach the audio side");
}

// The editor opened with memory, shown a while, and closed: each step as a host sees it.
void openAndClose(Opened& e, char const* when) {
  std::string const at = std::string(" (") + when + ")";
  check(e.attach() == kResultTrue, "the editor did not open with memory" + at);
  check(e.isOpen(), "the editor answered open without its tree" + at);
  e.frame.loop.runFor(0.2);
  check(e.view->removed() == kResultOk, "the editor did not close with memory" + at);
  std::string const left = e.leftBehind();
  check(left.empty(), "the editor closed with memory left" + left + at);
}


std::string childEnd(qeltest::ForkedChild& child) {
  if (!child.endsWithin(300))
    return "the child hung";
  return child.end({{2, "the instance did not start"},
                    {3, "a check failed"},
                    {5, "an exception reached the host"},
                    {qeltest::RefusalWorkers::kCourseEnded, "the set-up ended before the call"}});
}

} // namespace editorrefused

// The editor's whole tree, opened and shown, goes with every block refused: nothing that runs as
// it goes lets a refusal out (a throw out of a destructor would end the host), the close answers
// and leaves nothing, and the editor opens again with memory.
TEST(EditorRefusedMemory, AnOpenEditorClosesWithEveryBlockRefused) {
  using namespace editorrefused;
  qeltest::useOwnAppDataFolder();
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild()) {
    qeltest::tellWhereOnCrash();
    qeltest::HostedComponent hosted;
    if (!hosted.ok)
      ::_exit(2);
    hosted.c->setParamNormalized(kDigit, 7.0 / 9.0);
    std::set<std::string> const before = qeltest::agreeing(hosted.c->ProcessEnv.paramCollector);
    {
      Opened e(hosted.c);
      check(e.attach() == kResultTrue && e.isOpen(), "the editor did not open");
      e.frame.loop.runFor(0.3);
      tresult answer = Steinberg::kInternalError;
      {
        qeltest::RefuseBlocks refuse;
        answer = e.view->removed();
      }
      check(answer == kResultOk, "the close answered " + std::to_string(answer));
      std::string const left = e.leftBehind();
      check(left.empty(), "the close left" + left);
      openAndClose(e, "after the close without memory");
    }
    checkAgreement(hosted.c, before);
    qeltest::endCheckedChild();
  }
  ASSERT_TRUE(child.endsWithin(300)) << "the child hung";
  EXPECT_EQ(child.end({{2, "the instance did not start"}, {3, "a check failed"}}), "");
}

namespace editorrefused {

enum class Call { Attached, Removed };
// What refuses: the pooled allocator's blocks, or the system heap's requests (malloc and operator
// new, which the pools refill from and the standard library's containers draw on).
enum class Refuser { Blocks, SystemHeap };

struct Row {
  char const* name;
  Call call;
  Refuser refuser;
  bool fromThereOn; // every request from the k-th on, else the k-th alone
};

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      {"attached, the k-th block refused", Call::Attached, Refuser::Blocks, false},
      {"attached, every block from the k-th on refused", Call::Attached, Refuser::Blocks, true},
      {"attached, the k-th heap request refused", Call::Attached, Refuser::SystemHeap, false},
      {"attached, every heap request from the k-th on refused", Call::Attached, Refuser::SystemHeap, true},
      {"removed, the k-th block refused", Call::Removed, Refuser::Blocks, false},
      {"removed, every block from the k-th on refused", Call::Removed, Refuser::Blocks, true},
      {"removed, the k-th heap request refused", Call::Removed, Refuser::SystemHeap, false},
      {"removed, every heap request from the k-th on refused", Call::Removed, Refuser::SystemHeap, true},
  };
  return all;
}

// The call with the row's refusal armed; what it asked for.
long refusing(Row const& row, long k, std::function<void()> const& call) {
  if (row.refuser == Refuser::Blocks) {
    qeltest::RefuseBlocks refuse(k, row.fromThereOn);
    call();
    return refuse.asked();
  }
  qeltest::RefuseHeapRequests refuse(k, row.fromThereOn);
  call();
  return refuse.asked();
}

// The course of a worker: the instance with a value of its own; then in each run the call with its
// blocks refused from k (0: none), and the checks after it.
void courseOf(Row const& row) {
  qeltest::HostedComponent hosted;
  if (!hosted.ok)
    ::_exit(2);
  CAudioWrapperVST3* const c = hosted.c;
  c->setParamNormalized(kDigit, 7.0 / 9.0);
  check(qeltest::playSilence(c), "a block before the call failed");
  std::set<std::string> const before = qeltest::agreeing(c->ProcessEnv.paramCollector);
  qeltest::endCheckedChildIfFailed();

  long const k = qeltest::RefusalWorkers::forkRun();
  {
    Opened e(c);
    if (row.call == Call::Removed) {
      check(e.attach() == kResultTrue && e.isOpen(), "the editor did not open before the call");
      e.frame.loop.runFor(0.2);
      qeltest::endCheckedChildIfFailed();
    }
    tresult answer = Steinberg::kInternalError;
    long const asked =
        refusing(row, k, [&] { answer = row.call == Call::Attached ? e.attach() : e.view->removed(); });
    qeltest::RefusalWorkers::tellAsked(asked);
    std::string const said = " (the call answered " + std::to_string(answer) + ")";
    if (row.call == Call::Attached) {
      // Open as answered, or closed with nothing left; with every block given, open.
      check(answer == kResultTrue || (k > 0 && answer == kOutOfMemory), "an answer other than open or no memory" + said);
      if (answer == kResultTrue) {
        check(e.isOpen(), "the editor answered open without its tree");
        e.frame.loop.runFor(0.2);
        check(e.view->removed() == kResultOk, "the editor opened under refusals did not close" + said);
      }
    } else {
      check(answer == kResultOk, "the close failed" + said);
    }
    std::string const left = e.leftBehind();
    check(left.empty(), "the editor left" + left + said);
    surfacesLeftAtClose = 0;
    // Whatever the call answered, the editor opens and closes again with memory.
    openAndClose(e, "after the call");
  }
  checkAgreement(c, before);
}

[[noreturn]] void course(Row const& row) {
  qeltest::tellWhereOnCrash();
  try {
    courseOf(row);
  } catch (std::exception const& e) {
    std::fprintf(stderr, "an exception left the call: %s\n", e.what());
    ::_exit(5);
  }
  qeltest::endCheckedChild();
}

} // namespace editorrefused

// The view's `attached` and `removed` with the k-th block refused, or every one from the k-th on,
// for each k of the call: the host lives, the editor is open or closed as the call answered with
// nothing left of a closed one, it opens again with memory, and what plays agrees with the host.
class EditorRefusedMemorySweep : public ::testing::TestWithParam<size_t> {};

TEST_P(EditorRefusedMemorySweep, TheHostLivesAndTheEditorIsAsAnswered) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  editorrefused::Row const& row = editorrefused::rows()[GetParam()];
  SCOPED_TRACE(row.name);
  if (row.refuser == editorrefused::Refuser::SystemHeap && !qeltest::RefuseHeapRequests::canRefuse())
    GTEST_SKIP() << "the sanitizer's runtime owns the system heap, so this program cannot refuse it";
  double const cpuAtStart = qeltest::childrenProcessorSeconds();
  long count = -1;
  std::vector<long> ks;
  std::string failed;
  int died = 0;
  {
    qeltest::RefusalWorkers workers([&row] { editorrefused::course(row); }, editorrefused::childEnd);
    qeltest::RefusalRun const counted = workers.count();
    ASSERT_EQ(counted.ended, "") << "with every block given";
    ASSERT_GE(counted.asked, 0) << "the run with every block given told no count";
    count = counted.asked;
    ks = qeltest::refusalSample(count);
    for (qeltest::RefusalRun const& run : workers.run(ks)) {
      if (run.ended.empty())
        continue;
      ++died;
      if (failed.size() < 20000)
        failed += "\n--- request " + std::to_string(run.k) + " of " + std::to_string(count) + " refused" +
                  (row.fromThereOn ? " and every one after it" : "") + ": " + run.ended;
    }
  }
  double const cpu = qeltest::childrenProcessorSeconds() - cpuAtStart;
  std::printf("[ editor   ] %s: %ld %s, %zu tried, %d failed; %.1f s of processor, %.3f s a run, %zu at once\n",
              row.name, count, row.refuser == editorrefused::Refuser::Blocks ? "blocks" : "requests", ks.size(), died,
              cpu, cpu / double(ks.size() + 1),
              qeltest::RefusalWorkers::jobsFor(ks.size()));
  EXPECT_EQ(died, 0) << failed;
  // An open asks, so its row refuses something; a close may ask for nothing at all.
  if (row.call == editorrefused::Call::Attached) {
    EXPECT_GT(count, 0) << "the open asked for nothing: the row refused nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(EditorCalls, EditorRefusedMemorySweep,
                         ::testing::Range<size_t>(0, editorrefused::rows().size()),
                         [](::testing::TestParamInfo<size_t> const& row) {
                           std::string name;
                           for (char const* p = editorrefused::rows()[row.param].name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           return name;
                         });
