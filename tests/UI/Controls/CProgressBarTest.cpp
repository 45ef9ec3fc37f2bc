// The progress window opened from its run-time template in a window set on the off-screen
// desktop: the bars' percentages, the reports that pump the run loop and block while paused, the
// loss of the editor's windows, a window released during a report, and the template missing.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "Platform/OffscreenDesktop.h"
#include "UI/CViewCommand.h"
#include "UI/Controls/CProgressBar.h"
#include "UI/WindowTestSupport.h"

using qel::CObject;
using qel::CProgressBar;
using qel::CRectangle;
using qel::CString;
using qeltest::WindowTestRenderer;

namespace {

// Fixture with a main window and an owner view inside it, from which the progress window is
// opened. Reports block the calling thread while paused, so whatever has to happen during one is
// queued with later() beforehand.
class ProgressWindow : public ::testing::Test {
protected:
  void SetUp() override {
    rig.setDesktop(&desktop);
    rig.add("test:progress-bar", &CProgressBar::create, &CProgressBar::registerHandlers);
    rig.add("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    main = rig.window(rig.ui, "main", 600, 400, {}, {{"is-main-window", "1"}});
    ASSERT_NE(main, nullptr) << rig.lastError;
    owner = rig.placedView(main->getRootView(), "owner", CRectangle{10, 10, 50, 20});
    ASSERT_NE(owner, nullptr);
  }
  // Returns null when creation fails, after recording the error's first line as a test failure;
  // callers therefore assert on the result before using it.
  CProgressBar* open(bool pause = true, bool overall = true) {
    CProgressBar* made = nullptr;
    long const err = CProgressBar::createProgressBar(owner, made, CString("Exporting"), pause, overall);
    EXPECT_EQ(qeltest::firstLine(err), "");
    return made;
  }
  // Paths start with a dot and are resolved from the progress window. "(none)" tells a missing
  // view apart from one whose width is empty.
  static std::string width(CProgressBar* window, char const* path) {
    CObject* view = window->findObject(CString(path));
    return view ? qeltest::text(view->getStringAttribute(CString("width"))) : "(none)";
  }
  // Work that the run loop does while a report pumps it.
  void later(std::function<void()> task) {
    tasks.push_back(std::move(task));
    // The loop callback takes a plain function pointer, so the fixture travels as the context and
    // the task as its index in the queue.
    rig.loop.post([](void* self, int64_t i) { static_cast<ProgressWindow*>(self)->tasks[size_t(i)](); }, this,
                  int64_t(tasks.size() - 1));
  }

  // Declared before the rig, which keeps a pointer to it, so that it is destroyed after the rig.
  qel::platform::COffscreenDesktop desktop;
  qeltest::WindowRig rig;
  WindowTestRenderer* main = nullptr;
  qel::CView* owner = nullptr;
  CProgressBar* bar = nullptr;
  int ran = 0;
  // A deque because push_back leaves references to its elements valid: a running task may queue
  // another without its own function object being moved. Tasks are not removed, which keeps the
  // posted indices right.
  std::deque<std::function<void()>> tasks;
};

} // namespace

// The fraction is multiplied by 100 and cut to four decimals: 0.1234564 becomes 12.34564 and
// prints as 12.3456%, the same text as 0.123456. Negative input keeps its sign and is not clamped
// to 0.
TEST(ProgressPercent, FourDecimalsRoundedHalfAwayFromZero) {
  struct Case {
    double fraction;
    char const* text;
  };
  Case const cases[] = {{0.123456, "12.3456%"}, {0.1234564, "12.3456%"}, {0.5, "50.0000%"},
                        {0, "0.0000%"},        {1, "100.0000%"},          {0.000001, "0.0001%"},     {-0.005, "-0.5000%"}};
  for (Case const& c : cases)
    EXPECT_EQ(qeltest::text(CProgressBar::formatPercent(c.fraction)), c.text) << c.fraction;
}

TEST_F(ProgressWindow, OpensAtItsOwnersWindowAndShowsBothBars) {
  bar = open(true, false);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(qeltest::text(bar->getFullName()), qeltest::text(owner->getFullName()) + ".progress-bar");
  EXPECT_EQ(qeltest::text(bar->getStringAttribute(CString("title"))), "Exporting");
  EXPECT_EQ(bar->getIntAttribute(CString("do-show-pause-button")), 1);
  EXPECT_EQ(bar->getIntAttribute(CString("do-show-overall-progress")), 0);
  EXPECT_EQ(bar->getDoubleAttribute(CString("window-x")), main->getDoubleAttribute(CString("actual-x")));
  EXPECT_FALSE(bar->isCancelled || bar->isPaused);

  ASSERT_EQ(bar->setCurrentProgress(0.123456), 0);
  // The overall bar was switched off when the window was opened, yet its view still exists and
  // takes the new width.
  ASSERT_EQ(bar->setOverallProgress(0.5), 0);
  ASSERT_EQ(bar->setCaption(CString("Bank 2")), 0);
  EXPECT_EQ(width(bar, ".current.fill"), "12.3456%");
  EXPECT_EQ(width(bar, ".overall.fill"), "50.0000%");
  EXPECT_EQ(qeltest::text(bar->getStringAttribute(CString("current-caption"))), "Bank 2");
  EXPECT_FALSE(bar->isCancelled);

  // A bar view that went is skipped; its reference says so.
  bar->findObject(CString(".overall.fill"))->release();
  // Emptied so that the first line found below comes from the next report.
  rig.console.lines.clear();
  EXPECT_EQ(bar->setOverallProgress(0.7), 0);
  ASSERT_FALSE(rig.console.lines.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(rig.console.lines[0].rfind("Target object not found", 0), 0u) << rig.console.lines[0];

  ASSERT_EQ(bar->close(), 0);
  // Closing does not release the window: its renderer can still be found and has counted one
  // close.
  EXPECT_EQ(static_cast<WindowTestRenderer*>(bar->findObject(CString(".window-renderer")))->closes, 1);
}

TEST_F(ProgressWindow, AReportPumpsTheEditorsEvents) {
  bar = open();
  ASSERT_NE(bar, nullptr);
  later([this] { ++ran; });
  ASSERT_EQ(bar->setCurrentProgress(0.25), 0);
  // The task was merely queued before the report, so a count of 1 shows that the report itself ran
  // the loop.
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(bar->isCancelled);
}

TEST_F(ProgressWindow, APausedReportReturnsWhenThePauseIsLiftedOrCancelled) {
  bar = open();
  ASSERT_NE(bar, nullptr);
  // The pause button, as the user presses it.
  CObject* button = bar->findObject(CString(".pause"));
  ASSERT_NE(button, nullptr);
  qel::CAttributeMap none;
  // The same event toggles the pause: this press sets it, and the one queued below lifts it.
  ASSERT_EQ(button->runEvent(CString("mouse-release"), none), 0);
  ASSERT_TRUE(bar->isPaused);
  // Work arrives while paused; then the user presses the button again.
  later([this] { ++ran; });
  // This has to be queued before the report starts, since the paused report holds this thread and
  // only work run by its loop can lift the pause.
  later([this] {
    ++ran;
    qel::CAttributeMap params;
    EXPECT_EQ(bar->findObject(CString(".pause"))->runEvent(CString("mouse-release"), params), 0);
  });
  ASSERT_EQ(bar->setCurrentProgress(0.5), 0);
  // Both tasks ran inside the one report, so it went on handling events while paused instead of
  // just sleeping.
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(bar->isPaused);
  EXPECT_FALSE(bar->isCancelled);

  // "cancel" ends a pause too.
  ASSERT_EQ(bar->runEvent(CString("pause")), 0);
  later([this] { EXPECT_EQ(bar->runEvent(CString("cancel")), 0); });
  ASSERT_EQ(bar->setCurrentProgress(0.6), 0);
  // The report still returns 0 when cancelled; a caller learns of it from this flag, not from the
  // error code.
  EXPECT_TRUE(bar->isCancelled);
  EXPECT_FALSE(bar->isPaused);
}

TEST_F(ProgressWindow, APausedReportEndsCancelledWhenTheEditorLosesItsLastWindow) {
  bar = open();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->runEvent(CString("pause")), 0);
  later([this] {
    // Both windows are marked, the main one and the progress window's own, so that no open window
    // is left to lift the pause.
    main->isClosePending = true;
    static_cast<WindowTestRenderer*>(bar->findObject(CString(".window-renderer")))->isClosePending = true;
  });
  ASSERT_EQ(bar->setCurrentProgress(0.5), 0);
  EXPECT_TRUE(bar->isCancelled);
  EXPECT_FALSE(bar->isPaused);
}

TEST_F(ProgressWindow, AWindowReleasedDuringAReportIsNotTouchedAgain) {
  bar = open();
  ASSERT_NE(bar, nullptr);
  // Taken while the window is alive, because after the release this handle is what can still be
  // asked, whereas the bar pointer must not be followed.
  qel::CProgressReleasedHandle const released = bar->getReleasedFlag();
  ASSERT_EQ(bar->runEvent(CString("pause")), 0);
  later([this] { bar->release(); });
  ASSERT_EQ(bar->setCurrentProgress(0.5), 0); // returns at once, reads nothing of the window
  EXPECT_TRUE(released->isSet());
  // Looked up by full name from the root, which avoids touching the stale pointer.
  EXPECT_EQ(rig.root->findObject(CString("ui.main.owner.progress-bar")), nullptr);
}

TEST_F(ProgressWindow, WithoutTheTemplateOrAWindowNothingIsMade) {
  // A marker address that is compared but not dereferenced. Being non-null, it also reveals a
  // failed call that overwrites the result with null.
  CProgressBar* const untouched = reinterpret_cast<CProgressBar*>(uintptr_t(0x10));
  CProgressBar* result = untouched;
  // A window root that names no window.
  ASSERT_EQ(main->getRootView()->setAttribute(CString("window"), CString("nowhere"), false), 0);
  std::string line = qeltest::firstLine(CProgressBar::createProgressBar(owner, result, CString("x"), false, false));
  EXPECT_NE(line.find("refers to a non-existent object 'nowhere'"), std::string::npos) << line;
  EXPECT_EQ(result, untouched);
  // Puts the window reference back, so that the next failure can come only from the missing
  // template.
  ASSERT_EQ(main->getRootView()->setAttribute(CString("window"), main->getFullName(), false), 0);

  // The description without the template.
  auto* node = rig.root->templates.findNode(CString("ui:progress-bar"));
  ASSERT_NE(node, nullptr);
  // Releasing the template object makes the name unavailable to the owner, which the assertion
  // below confirms before creation is tried.
  node->value->release();
  ASSERT_FALSE(owner->isTemplateAvailable(CString("ui:progress-bar")));
  line = qeltest::firstLine(CProgressBar::createProgressBar(owner, result, CString("x"), false, false));
  EXPECT_NE(line.find("Run-time template 'ui:progress-bar' does not exist."),
            std::string::npos) << line;
  EXPECT_EQ(result, untouched);
  // The failed attempts must not leave a half-built child under the owner.
  EXPECT_EQ(owner->findObject(CString(".progress-bar")), nullptr);
}
