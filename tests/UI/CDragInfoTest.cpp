// Drag tracking over the window set's input record and the off-screen desktop: deltas and the
// accumulated position, hard and soft limits, following another drag, hiding and returning the
// pointer, tablet mode.

#include <gtest/gtest.h>

#include "Core/CNotifyServer.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/OffscreenDesktop.h"
#include "UI/CDragInfo.h"
#include "UI/CWindowSharedData.h"

using qel::CAttributeMap;
using qel::CDragInfo;
using qel::CObject;
using qel::CString;

namespace {

// The smallest possible drag target: it hands out the object that SetUp assigns. That has to
// happen before a drag starts, since the pointer is null until then.
struct View : qel::CDragView {
  CObject* getDragObject() override { return object; }
  CObject* object = nullptr;
};

// Sets up a tree with global settings, the window set's shared data and a plain object to drag.
// Tests move the pointer, call update on their drag and then read its fields, the desktop's log of
// warps and hides, and the hide count in the input record.
class DragInfo : public ::testing::Test {
protected:
  void SetUp() override {
    qel::CGlobalSettings::registerHandlers(settingsHandlers);
    qel::CWindowSharedData::registerHandlers(windowsHandlers);
    ASSERT_EQ(CObject::registerCreator(CString("ui:global-settings"), &qel::CGlobalSettings::create, &settingsHandlers), 0);
    ASSERT_EQ(CObject::registerCreator(CString("ui:window-shared-data"), &qel::CWindowSharedData::create, &windowsHandlers),
              0);
    // The off-screen desktop is made current before any object exists and stays current until the
    // tree has been released in TearDown.
    qel::platform::CDesktop::setCurrent(&desktop);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    CObject* ui = qeltest::addPlain(root, "ui");
    ASSERT_NE(ui, nullptr);
    CObject* made = nullptr;
    ASSERT_EQ(ui->addChild(made, CString("ui:global-settings"), CString("global-settings"), false), 0);
    settings = qel::detail::objectAs<qel::CGlobalSettings>(made);
    ASSERT_NE(settings, nullptr);
    // With shift held, movement is scaled by this factor: 20 pixels count as 2.
    settings->shiftKeyPrecision = 0.1;
    ASSERT_EQ(ui->addChild(made, CString("ui:window-shared-data"), CString("window-shared-data"), false), 0);
    windows = qel::detail::objectAs<qel::CWindowSharedData>(made);
    view.object = qeltest::addPlain(ui, "knob");
    // Every test starts from this point, so the expected positions are distances from (500, 300).
    pointer(500, 300);
  }
  void TearDown() override {
    root->release();
    qel::platform::CDesktop::setCurrent(nullptr);
    CObject::Creators.erase(CString("ui:global-settings"));
    CObject::Creators.erase(CString("ui:window-shared-data"));
  }
  // Moves the pointer on the desktop and in the input record together, so both agree on where it
  // is. Deltas and positions do not change until a test calls update; the cursor distance follows
  // without it.
  void pointer(double x, double y) {
    desktop.setPointer(qel::CPoint{x, y});
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    windows->getHIDInfo().updateFromMouseEvent(params);
  }

  qel::platform::COffscreenDesktop desktop;
  qel::CObjectHandlers settingsHandlers, windowsHandlers;
  CObject* root = nullptr;
  qel::CGlobalSettings* settings = nullptr;
  qel::CWindowSharedData* windows = nullptr;
  View view;
};

} // namespace

TEST_F(DragInfo, AccumulatesMovementAndPutsThePointerBack) {
  CDragInfo drag;
  // Starting does not hide the pointer yet; that happens in update, which is why the hide count is
  // checked after the first one.
  ASSERT_EQ(drag.start(&view, nullptr, true, true, true), 0);
  EXPECT_EQ(drag.getCursorDistance(), 0.0);
  pointer(510, 290);
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 10.0);
  EXPECT_EQ(drag.deltaY, -10.0);
  EXPECT_TRUE(desktop.isPointerHidden());
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 1);
  pointer(530, 290);
  drag.update(true); // fine: x 0.1
  // The pointer went from 510 to 530, which is 20 pixels or 2 after scaling, added to the earlier
  // 10. The cursor distance ignores the scaling and measures the real offset from the origin, 30
  // by 10.
  EXPECT_DOUBLE_EQ(drag.deltaX, 2.0);
  EXPECT_DOUBLE_EQ(drag.posX, 12.0);
  EXPECT_DOUBLE_EQ(drag.getCursorDistance(), std::hypot(30.0, 10.0));

  // The window moved the pointer itself: the next delta counts from the origin.
  windows->getHIDInfo().notifyPointerMoved(qel::CPoint{500, 300});
  pointer(505, 300);
  drag.update(false);
  // 505 is measured from the reported 500. Without the notification it would be measured from 530
  // and give a jump of -25.
  EXPECT_EQ(drag.deltaX, 5.0);

  drag.stop();
  ASSERT_FALSE(desktop.getWarps().empty());
  // The last warp is the one made by stop, and it goes to where the drag began.
  EXPECT_EQ(desktop.getWarps().back().x, 500);
  EXPECT_EQ(desktop.getWarps().back().y, 300);
  EXPECT_FALSE(desktop.isPointerHidden());
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 0);
  EXPECT_EQ(drag.posX, 0.0);
  size_t const warps = desktop.getWarps().size();
  drag.stop(); // twice: nothing
  EXPECT_EQ(desktop.getWarps().size(), warps);
  // The drag lives on the stack, so its handler must be gone from the input record before the drag
  // is.
  EXPECT_EQ(windows->getHIDInfo().updateHandlers.getCount(), 0);
}

TEST_F(DragInfo, HardLimitsStopAndReleaseAtOnce) {
  CDragInfo drag;
  drag.start(&view, nullptr, false, false, false);
  drag.setMinMax(0, 100);
  // Each step gives the pointer's absolute x and the delta and position expected after it.
  struct Step {
    double x;
    double delta;
    double pos;
  };
  // 600 reaches the limit of 100 exactly. 650 and 630 lie beyond it and yield no delta. 590 then
  // counts its full 40 pixels from 630 and ends at 60, whereas a position clamped from the
  // distance to the origin would be 90.
  Step const steps[] = {{600, 100, 100}, {650, 0, 100}, {630, 0, 100}, {590, -40, 60}};
  double sum = 0;
  for (Step const& s : steps) {
    pointer(s.x, 300);
    drag.update(false);
    sum += drag.deltaX;
    EXPECT_EQ(drag.deltaX, s.delta) << s.x;
    EXPECT_EQ(drag.posX, s.pos) << s.x;
  }
  // Under hard limits the deltas add up to the position: 100 + 0 + 0 - 40 = 60. A target that
  // applies only deltas therefore stays in step.
  EXPECT_EQ(sum, 60.0);
  drag.stop();
  EXPECT_TRUE(desktop.getWarps().empty()); // no return asked for
}

TEST_F(DragInfo, SoftLimitAtTheCurrentPosition) {
  CDragInfo drag;
  drag.start(&view, nullptr, false, false, false);
  pointer(620, 300);
  drag.update(false);
  // The drag stands at 120, above its start, so this position becomes the upper limit.
  drag.setMinMaxAuto();
  EXPECT_TRUE(drag.hasMaxX);
  EXPECT_EQ(drag.maxX, 120.0);
  pointer(630, 300);
  drag.update(false);
  // The limit is soft: the delta still reports the 10 pixels while the position stays at 120.
  EXPECT_EQ(drag.deltaX, 10.0);
  EXPECT_EQ(drag.posX, 120.0);
  pointer(620, 300);
  drag.update(false);
  // Moving back works at once, 120 - 10 = 110. The 10 pixels spent beyond the limit do not have to
  // be made up first.
  EXPECT_EQ(drag.posX, 110.0);

  CDragInfo other;
  other.start(&view, nullptr, true, false, false);
  other.setMinMaxAuto(); // at 0: a lower limit
  EXPECT_TRUE(other.hasMinY);
  EXPECT_FALSE(other.hasMaxY);
  EXPECT_EQ(other.minY, 0.0);
}

TEST_F(DragInfo, FollowsAParentDrag) {
  CDragInfo parent;
  CDragInfo child;
  parent.start(&view, nullptr, true, false, false);
  // Moves the pointer without updating the parent, so that the child's origin can be told apart:
  // it must be the parent's (500, 300) and not the current (400, 400).
  pointer(400, 400);
  child.start(&view, &parent, true, false, false);
  EXPECT_EQ(child.originX, 500.0);
  EXPECT_EQ(child.originY, 300.0);
  pointer(520, 250);
  // The parent has to be updated before the child, which copies its result. The parent's last
  // known point is still its origin, so the deltas are 520 - 500 = 20 and 250 - 300 = -50.
  parent.update(false);
  pointer(0, 0); // the child copies the parent, whatever the pointer does
  child.update(false);
  EXPECT_EQ(child.deltaX, 20.0);
  EXPECT_EQ(child.deltaY, -50.0);
  EXPECT_EQ(child.posY, -50.0);
}

TEST_F(DragInfo, TabletModeNeverMovesOrHidesThePointer) {
  // Set before the start, which then asks for hiding and for the return of the pointer. The empty
  // logs at the end show that the mode overrides both requests as well as the direct calls.
  settings->tabletMode = true;
  CDragInfo drag;
  drag.start(&view, nullptr, true, true, true);
  pointer(510, 310);
  drag.update(false);
  drag.moveCursorToOrigin();
  drag.wrapAroundCursor();
  drag.center(qel::CRectangle{0, 0, 10, 10});
  drag.stop();
  EXPECT_TRUE(desktop.getWarps().empty());
  EXPECT_EQ(desktop.getHideCount(), 0);
}

TEST_F(DragInfo, AxisLocksFreezeThePositionAndTheFreeMovement) {
  CDragInfo drag;
  drag.start(&view, nullptr, false, false, false);
  pointer(510, 320);
  drag.update(false);
  // The owner locks x where it is; y goes on.
  drag.lockPosX = drag.posX;
  // The lock values are stored before the lock is switched on, so that update has a place to hold
  // the axis at. Here both are 10.
  drag.lockFreeX = drag.freeX;
  drag.isLockX = true;
  pointer(540, 330);
  drag.update(false);
  EXPECT_EQ(drag.deltaX, 0.0);
  EXPECT_EQ(drag.posX, 10.0);
  EXPECT_EQ(drag.freeX, 10.0);
  EXPECT_EQ(drag.rawX, 40.0); // the raw movement still counts
  EXPECT_EQ(drag.deltaY, 10.0);
  EXPECT_EQ(drag.posY, 30.0);
  EXPECT_EQ(drag.freeY, 30.0);
  // Unlocked, x moves on from the kept position.
  drag.isLockX = false;
  pointer(545, 330);
  drag.update(false);
  // The new x is 10 + (545 - 540) = 15. The 30 pixels moved while the axis was locked are dropped,
  // not caught up.
  EXPECT_EQ(drag.posX, 15.0);
  EXPECT_EQ(drag.freeX, 15.0);

  // A new start clears the locks and keeps their values.
  drag.stop();
  drag.isLockY = true;
  drag.start(&view, nullptr, false, false, false);
  EXPECT_FALSE(drag.isLockX || drag.isLockY);
  EXPECT_EQ(drag.lockPosX, 10.0);
}

TEST_F(DragInfo, LimitsFromARectangleKeepItTouchingTheOuterOne) {
  qel::CRectangle const outer{0, 0, 200, 100};
  qel::CRectangle const inner{50, 40, 20, 10};
  struct Case {
    double x, y;       // pointer movement
    double posX, posY; // inner rectangle moved by this
  };
  // Far out on each side the moved rectangle ends edge to edge with the outer one.
  Case const cases[] = {{1000, 1000, 150, 60}, {-1000, -1000, -70, -50}, {30, -20, 30, -20}};
  for (Case const& c : cases) {
    CDragInfo drag;
    drag.start(&view, nullptr, false, false, false);
    drag.setMinMaxFromRect(outer, inner);
    EXPECT_FALSE(drag.isHardLimits);
    pointer(500 + c.x, 300 + c.y);
    drag.update(false);
    EXPECT_EQ(drag.posX, c.posX) << c.x;
    EXPECT_EQ(drag.posY, c.posY) << c.y;
    EXPECT_EQ(drag.deltaX, c.x); // soft: the deltas stay as they were
    double const left = inner.x + drag.posX, top = inner.y + drag.posY;
    EXPECT_TRUE(left + inner.width >= outer.x && left <= outer.x + outer.width);
    EXPECT_TRUE(top + inner.height >= outer.y && top <= outer.y + outer.height);
    // Brings the pointer back, because the next drag takes its origin from the current position
    // and the expected numbers count from (500, 300).
    pointer(500, 300);
  }
}

TEST_F(DragInfo, DistanceRestartAndIdleRecords) {
  {
    CDragInfo idle; // destroyed idle: nothing to undo
    idle.stop();
  }
  EXPECT_EQ(desktop.getHideCount(), 0);

  CDragInfo drag;
  drag.start(&view, nullptr, false, true, false);
  EXPECT_EQ(drag.getCursorDistance(), 0.0);
  pointer(503, 304);
  // A movement of 3 by 4 gives 5, and it can be read before any update.
  EXPECT_EQ(drag.getCursorDistance(), 5.0);
  drag.update(false);
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 1);
  drag.update(false); // hidden once only
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 1);

  // Starting again while running stops the running drag first: its hidden pointer is shown.
  drag.start(&view, nullptr, false, true, false);
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 0);
  EXPECT_FALSE(desktop.isPointerHidden());
  // The handler of the stopped drag was removed before the new one was added; otherwise there
  // would be two.
  EXPECT_EQ(windows->getHIDInfo().updateHandlers.getCount(), 1);
  // The restart takes the pointer's present position as its origin, not the one of the first
  // start.
  EXPECT_EQ(drag.originX, 503.0);
  drag.stop();
  EXPECT_EQ(windows->getHIDInfo().updateHandlers.getCount(), 0);
}

TEST_F(DragInfo, WithoutGlobalSettingsShiftChangesNothing) {
  CObject* settingsObject = root->findObject(CString("ui.global-settings"));
  ASSERT_NE(settingsObject, nullptr);
  // From here on the settings member points to a released object and must not be used.
  settingsObject->release();
  CDragInfo drag;
  drag.start(&view, nullptr, false, true, true);
  pointer(520, 300);
  drag.update(true);
  // With no settings there is no precision factor, so shift leaves the full 20 pixels where the
  // fixture's 0.1 would give 2.
  EXPECT_EQ(drag.deltaX, 20.0);
  EXPECT_TRUE(desktop.isPointerHidden()); // not tablet mode
  drag.stop();
  EXPECT_FALSE(desktop.isPointerHidden());
}

TEST_F(DragInfo, AnExtraShowOfADragTargetIsKeptInTheCountAsAViewKeepsIt) {
  // A hide adds one to the count and a show takes one away. The calls in this test lead through 1,
  // 0, -1, 0 and 1, and the pointer is hidden only while the count is above 0.
  view.showCursor(false);
  EXPECT_TRUE(desktop.isPointerHidden());
  view.showCursor(true);
  view.showCursor(true); // one show too many: the count goes below 0
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, -1);
  EXPECT_FALSE(desktop.isPointerHidden());
  view.showCursor(false); // balances the extra show: still visible
  EXPECT_EQ(windows->getHIDInfo().cursorHideCount, 0);
  EXPECT_FALSE(desktop.isPointerHidden());
  view.showCursor(false);
  EXPECT_TRUE(desktop.isPointerHidden());
}
