// The editor view of the component as a Linux host meets it: offered for "editor" only at the
// core's editor size, X11 embedding only, the size constraint, the wheel before attaching, and a
// host without a run loop getting no editor (and nothing left registered).

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "Core/CObject.h"
#include "HostRunLoopStandIn.h"
#include "Vst3/CAudioWrapperVST3Editor.h"
#include "Vst3TestSupport.h"

using namespace qelvst3test;

namespace {

struct EditorComponent {
  EditorComponent() : Fake(new CFakeCoreVST3) {
    EXPECT_EQ(Fake->initialize(nullptr), kResultOk);
    Fake->WindowWidth = 640;
    Fake->WindowHeight = 420;
    project = qel::CObject::create();
    project->initRoot(nullptr);
    Fake->ProjectObject = project;
  }
  ~EditorComponent() {
    Fake->ProjectObject = nullptr;
    project->release();
    Fake->terminate();
    Fake->release();
  }
  IPlugView* view() { return Fake->createView(ViewType::kEditor); }
  CFakeCoreVST3* Fake;
  qel::CObject* project;
};

} // namespace

TEST(CAudioWrapperVST3Editor, OfferedForTheEditorOnlyAtTheCoresSize) {
  EditorComponent c;
  IPlugView* view = c.view();
  ASSERT_NE(view, nullptr);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 640);
  EXPECT_EQ(size.getHeight(), 420);
  for (char const* name : {"", "Editor", "editor2", "parameters"})
    EXPECT_EQ(c.Fake->createView(name), nullptr) << name;
  EXPECT_EQ(c.Fake->createView(nullptr), nullptr);

  struct { char const* type; tresult expected; } const types[] = {
      {"X11EmbedWindowID", kResultTrue}, {"NSView", kResultFalse}, {"HWND", kResultFalse}, {"", kResultFalse}};
  for (auto const& t : types)
    EXPECT_EQ(view->isPlatformTypeSupported(t.type), t.expected) << t.type;
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);

  // Nothing to send the wheel to before attaching.
  EXPECT_EQ(view->onWheel(-1.0f), kResultFalse);
  EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
  view->release();
}

TEST(CAudioWrapperVST3Editor, TheSizeConstraintEnlargesToTheMinimum) {
  EditorComponent c;
  IPlugView* view = c.view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->canResize(), kResultFalse); // "use-window-resizing" is off
  ViewRect proposal(10, 20, 410, 420);
  EXPECT_EQ(view->checkSizeConstraint(&proposal), kResultFalse); // no minimum: left alone
  EXPECT_EQ(proposal.right, 410);

  ASSERT_EQ(c.project->setAttribute(qel::CString("min-window-width"), 500, true), 0);
  ASSERT_EQ(c.project->setAttribute(qel::CString("min-window-height"), 375, true), 0);
  constexpr int32 kMin = std::numeric_limits<int32>::min();
  constexpr int32 kMax = std::numeric_limits<int32>::max();
  // Sides, and edges once enlarged, that do not fit 32 bits are refused and the proposal kept.
  struct { ViewRect in; tresult expected; ViewRect out; } const cases[] = {
      {ViewRect(0, 0, 400, 400), kResultTrue, ViewRect(0, 0, 500, 400)},
      {ViewRect(10, 20, 410, 320), kResultTrue, ViewRect(10, 20, 510, 395)},
      {ViewRect(0, 0, 800, 600), kResultTrue, ViewRect(0, 0, 800, 600)},
      {ViewRect(0, 0, kMax, kMax), kResultTrue, ViewRect(0, 0, kMax, kMax)},
      {ViewRect(kMin, kMin, kMin + 400, kMin + 400), kResultTrue, ViewRect(kMin, kMin, kMin + 500, kMin + 400)},
      {ViewRect(kMax - 400, 0, kMax, 400), kResultFalse, ViewRect(kMax - 400, 0, kMax, 400)},
      {ViewRect(0, kMax - 300, 600, kMax), kResultFalse, ViewRect(0, kMax - 300, 600, kMax)},
      {ViewRect(kMin, 0, kMax, 400), kResultFalse, ViewRect(kMin, 0, kMax, 400)},
      {ViewRect(0, kMax, 600, kMin), kResultFalse, ViewRect(0, kMax, 600, kMin)},
  };
  for (auto const& k : cases) {
    ViewRect r = k.in;
    EXPECT_EQ(view->checkSizeConstraint(&r), k.expected) << k.in.left << "," << k.in.top << "," << k.in.right << "," << k.in.bottom;
    EXPECT_EQ(r.left, k.out.left);
    EXPECT_EQ(r.top, k.out.top);
    EXPECT_EQ(r.right, k.out.right);
    EXPECT_EQ(r.bottom, k.out.bottom);
  }
  EXPECT_EQ(view->checkSizeConstraint(nullptr), kResultFalse);
  c.Fake->UseWindowResizing = true;
  EXPECT_EQ(view->canResize(), kResultTrue);

  // The host's size is stored; the view never asks the host for one.
  CPlugFrameStandIn frame;
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  ViewRect grown(0, 0, 700, 500);
  EXPECT_EQ(view->onSize(&grown), kResultOk);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.getWidth(), 700);
  EXPECT_EQ(size.getHeight(), 500);
  // A size whose sides do not fit 32 bits, or are negative, is refused and nothing is stored.
  for (ViewRect bad : {ViewRect(kMin, 0, kMax, 500), ViewRect(0, kMax, 700, kMin), ViewRect(700, 0, 0, 500)}) {
    EXPECT_EQ(view->onSize(&bad), kInvalidArgument) << bad.left << "," << bad.top << "," << bad.right << "," << bad.bottom;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 700);
    EXPECT_EQ(size.getHeight(), 500);
  }
  EXPECT_EQ(frame.resizeRequests, 0);
  view->setFrame(nullptr);
  view->release();
}

TEST(CAudioWrapperVST3Editor, AHostWithoutARunLoopGetsNoEditor) {
  EditorComponent c;
  IPlugView* view = c.view();
  ASSERT_NE(view, nullptr);
  void* const window = reinterpret_cast<void*>(uintptr_t(0x1234));
  // No plug frame at all, then a frame without a run loop.
  EXPECT_EQ(view->attached(window, kPlatformTypeX11EmbedWindowID), kResultFalse);
  CPlugFrameStandIn frame(false);
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  EXPECT_EQ(view->attached(window, kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(view->attached(window, "NSView"), kResultFalse);
  view->setFrame(nullptr);
  view->release();
}
