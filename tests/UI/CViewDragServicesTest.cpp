// A view's pointer services: the hide count of its window set, moves asked of its window object
// ("move-mouse-cursor", "update-window-origin"), and a drag record running on a real view, with a
// window object that moves the off-screen desktop's pointer as the renderer does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/OffscreenDesktop.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/Controls/ControlTestSupport.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CPoint;
using qel::CString;
using qel::CView;

namespace {

struct Scene;
Scene*& current() {
  static Scene* scene = nullptr;
  return scene;
}

// A window of one root view and a child at (30, 40); the window sits at (200, 100) on the desktop.
struct Scene {
  Scene() {
    current() = this;
    qel::platform::CDesktop::setCurrent(&desktop);
    kit.rig.windowHandlers.regEvent(CString("move-mouse-cursor"), &onMove);
    kit.rig.windowHandlers.regEvent(CString("update-window-origin"), &onOrigin);
    kit.rig.windowHandlers.regEvent(CString("wrap-around-mouse-cursor"), &onWrap);
    kit.rig.add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    qel::CObject* ui = kit.rig.root->findObject(CString("ui"));
    EXPECT_EQ(kit.rig.build(ui, "ui:global-settings", "global-settings", {}), "");
    root = kit.window(300, 200);
    child = kit.control<CView>(root, "ui:view", "child");
    if (child)
      qeltest::ControlRig::place(child, qel::CRectangle{30, 40, 50, 20});
    hid = root ? root->getHIDInfo() : nullptr;
  }
  ~Scene() {
    qel::platform::CDesktop::setCurrent(nullptr);
    current() = nullptr;
  }

  // What the renderer does: the input record takes the position and tells the drags, then the
  // pointer is warped.
  static long onMove(CObject* window, CAttributeMap& params) {
    Scene* s = current();
    CPoint const to{params[CString("x")].getDouble(0.0), params[CString("y")].getDouble(0.0)};
    s->log.push_back("move " + std::to_string(int(to.x)) + "," + std::to_string(int(to.y)));
    s->hid->notifyPointerMoved(to);
    s->desktop.warpPointer(to);
    (void)window;
    return 0;
  }
  static long onOrigin(CObject* window) {
    current()->log.push_back("origin");
    EXPECT_EQ(window->setAttribute(CString("actual-x"), CString("200"), false), 0);
    EXPECT_EQ(window->setAttribute(CString("actual-y"), CString("100"), false), 0);
    return 0;
  }
  static long onWrap(CObject*) {
    current()->log.push_back("wrap");
    // Jumps from the right edge to the left, as the renderer's wrap does.
    CAttributeMap params;
    params[CString("x")] = 75.0;
    params[CString("y")] = current()->hid->position.y;
    return onMove(nullptr, params);
  }
  // The pointer moved by the user.
  void pointer(double x, double y) {
    desktop.setPointer(CPoint{x, y});
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    hid->updateFromMouseEvent(params);
  }

  qel::platform::COffscreenDesktop desktop;
  qeltest::ControlRig kit;
  CView* root = nullptr;
  CView* child = nullptr;
  qel::CHIDInfo* hid = nullptr;
  std::vector<std::string> log;
};

} // namespace

TEST(ViewDragServices, HidesCountedPerWindowSet) {
  Scene s;
  ASSERT_NE(s.hid, nullptr);
  s.child->showCursor(false);
  s.root->showCursor(false);
  s.child->showCursor(true);
  EXPECT_TRUE(s.desktop.isPointerHidden());
  s.root->showCursor(true);
  EXPECT_FALSE(s.desktop.isPointerHidden());
  EXPECT_EQ(s.desktop.getHideCount(), 1);

  // An extra show is logged and kept: the next hide only balances it.
  s.kit.rig.console.lines.clear();
  s.child->showCursor(true);
  ASSERT_EQ(s.kit.rig.console.lines.size(), 1u);
  EXPECT_EQ(s.kit.rig.console.lines[0], "ERROR: Number of cursor hide/show calls mismatch // main.child");
  EXPECT_EQ(s.hid->cursorHideCount, -1);
  s.child->showCursor(false);
  EXPECT_EQ(s.hid->cursorHideCount, 0);
  EXPECT_FALSE(s.desktop.isPointerHidden());
  s.child->showCursor(false);
  EXPECT_TRUE(s.desktop.isPointerHidden());
}

TEST(ViewDragServices, MovesAreAskedOfTheWindow) {
  Scene s;
  s.child->moveCursor(CPoint{7, 8});
  s.child->moveCursorInView(CPoint{5, 6});
  EXPECT_EQ(s.log, (std::vector<std::string>{"move 7,8", "origin", "move 235,146"}));
  EXPECT_EQ(s.desktop.getWarps().back().x, 235);
  EXPECT_EQ(s.hid->referencePosition.y, 146);
  EXPECT_EQ(s.child->getDragWindow(), s.kit.rig.window);

  // A root view whose "window" names nothing moves nothing.
  CView* lone = s.kit.control<CView>(s.kit.rig.root, "ui:view", "lone", {{"is-root-view", "1"}, {"window", "nowhere"}});
  ASSERT_NE(lone, nullptr);
  s.log.clear();
  lone->moveCursor(CPoint{1, 1});
  lone->moveCursorInView(CPoint{1, 1});
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(lone->getDragWindow(), nullptr);
}

TEST(ViewDragServices, DragOnAViewHidesWrapsAndReturnsThePointer) {
  Scene s;
  s.pointer(400, 300);
  qel::CDragInfo drag;
  ASSERT_EQ(drag.start(s.child, nullptr, true, true, true), 0);
  s.pointer(420, 290);
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 20);
  EXPECT_EQ(drag.deltaY, -10);
  EXPECT_TRUE(s.desktop.isPointerHidden());

  // The wrap jumps; the jump itself is no movement.
  drag.wrapAroundCursor();
  EXPECT_EQ(s.log.back(), "move 75,290");
  s.pointer(80, 290);
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 5);
  EXPECT_EQ(drag.posX, 25);

  // Centring on a rectangle of the view moves the pointer there and makes it the origin.
  drag.center(qel::CRectangle{0, 0, 10, 10});
  EXPECT_EQ(s.log.back(), "move 235,145");
  EXPECT_EQ(drag.originX, 235);
  EXPECT_EQ(drag.originY, 145);

  drag.stop();
  EXPECT_EQ(s.log.back(), "move 235,145");
  EXPECT_FALSE(s.desktop.isPointerHidden());
  EXPECT_EQ(s.hid->cursorHideCount, 0);
}

TEST(ViewDragServices, TabletModeLeavesThePointerAlone) {
  Scene s;
  auto* settings = qel::detail::objectAs<qel::CGlobalSettings>(s.kit.rig.root->findObject(CString("ui.global-settings")));
  ASSERT_NE(settings, nullptr);
  settings->tabletMode = true;
  qel::CDragInfo drag;
  drag.start(s.child, nullptr, true, true, true);
  s.pointer(10, 10);
  drag.update(false);
  drag.wrapAroundCursor();
  drag.stop();
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(s.desktop.getHideCount(), 0);
}

namespace {

// A control that drags itself, as the control surface does, and one that drags its parent view,
// as a knob's change controller does.
struct SelfDragView : CView {
  static CObject* create() { return new SelfDragView; }
  qel::CDragInfo drag;
};
struct ParentDragView : CView {
  static CObject* create() { return new ParentDragView; }
  qel::CDragInfo drag;
};

} // namespace

TEST(ViewDragServices, AViewReleasedMidDragLeavesNoTrackerAndNoHiddenPointer) {
  Scene s;
  s.kit.rig.add("test:self-drag", &SelfDragView::create, &CView::registerHandlers);
  s.kit.rig.add("test:parent-drag", &ParentDragView::create, &CView::registerHandlers);
  auto* self = s.kit.control<SelfDragView>(s.root, "test:self-drag", "self");
  auto* knob = s.kit.control<CView>(s.root, "ui:view", "knob");
  ASSERT_NE(knob, nullptr);
  auto* controller = s.kit.control<ParentDragView>(knob, "test:parent-drag", "controller");
  ASSERT_TRUE(self && controller);
  s.pointer(400, 300);
  self->drag.start(self, nullptr, true, true, true);
  controller->drag.start(knob, nullptr, true, true, true);
  s.pointer(410, 320);
  self->drag.update(false);
  controller->drag.update(false);
  EXPECT_EQ(s.hid->cursorHideCount, 2);
  ASSERT_EQ(s.hid->updateHandlers.getCount(), 2);
  s.kit.rig.console.lines.clear();

  self->release();
  EXPECT_EQ(s.hid->updateHandlers.getCount(), 1);
  knob->release();
  EXPECT_EQ(s.hid->updateHandlers.getCount(), 0);
  EXPECT_EQ(s.hid->cursorHideCount, 0);
  EXPECT_FALSE(s.desktop.isPointerHidden());
  // Each put the pointer back at its origin while its view still had its window.
  EXPECT_EQ(s.log, (std::vector<std::string>{"move 400,300", "move 400,300"}));
  EXPECT_TRUE(s.kit.rig.console.lines.empty()) << s.kit.rig.console.lines[0];
  // A later move of the pointer by the window reaches no released record.
  s.hid->notifyPointerMoved(CPoint{10, 10});
}
