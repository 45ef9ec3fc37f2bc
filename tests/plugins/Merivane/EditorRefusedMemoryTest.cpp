// The editor's view as a host opens and closes it while the system has no memory to give: the
// view's `attached` and `removed` over the real component, on the off-screen desktop (the view's
// desktop is the one thing changed, so that no display is needed) and the host's run loop
// stand-in. Nothing that runs as the editor's tree goes, whole or half built, lets a refusal out;
// an editor that cannot open answers kOutOfMemory and leaves no window, timer or descriptor
// behind, and opens later with memory; a close without memory closes. The host, the controller
// and what plays agree after each.

#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "Platform/OffscreenDesktop.h"
#include "Support/ForkedChild.h"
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define EDITOR_REFUSED_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EDITOR_REFUSED_SANITIZED 1
#endif

// A child that a signal ends writes where it was (for addr2line); a sanitizer writes its own.
void tellWhereOnCrash() {
#ifndef EDITOR_REFUSED_SANITIZED
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    std::signal(sig, [](int received) {
      void* frames[48];
      int const depth = ::backtrace(frames, 48);
      ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
      std::signal(received, SIG_DFL);
      std::raise(received);
    });
#endif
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
    tellWhereOnCrash();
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

