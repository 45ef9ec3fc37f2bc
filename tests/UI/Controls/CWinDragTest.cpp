// The draggable window frame over a window object that records what it is asked (its "x", "y"
// and "constrain-window"), the error window's clipboard text and the status line that moves out of
// the pointer's way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Core/CClipboard.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CStatusLineController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

using qel::CAttribute;
using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qeltest::ControlRig;

namespace {

// One list shared by the three free handlers below and by every test in the binary. The handlers
// get no fixture pointer, so they can only report through a static like this one. It outlives a
// single test, so SetUp empties it, and tests clear it again before a phase whose asks they
// compare on their own.
std::vector<std::string>& WindowAsks() {
  static std::vector<std::string> asks;
  return asks;
}

// The window object moves when "y" is set with its handler run, reading both coordinates, as the
// renderer does.
long onWindowY(CObject* window, CAttribute&) {
  // Both coordinates are read at the moment "y" arrives, so "x" has to be stored first. An "x"
  // stored too late would show up here as a stale number in the logged pair.
  WindowAsks().push_back("move " + std::to_string(window->getIntAttribute(CString("x"))) + "," +
                         std::to_string(window->getIntAttribute(CString("y"))));
  return 0;
}
// A drag that runs the "x" handler leaves "x alone" in the list. The expected lists hold only
// "move" and "constrain" entries, so such a half-move fails the exact comparison.
long onWindowX(CObject*, CAttribute&) {
  WindowAsks().push_back("x alone");
  return 0;
}
long onConstrain(CObject*) {
  WindowAsks().push_back("constrain");
  return 0;
}

class WindowDrag : public ::testing::Test {
protected:
  void SetUp() override {
    WindowAsks().clear();
    kit.rig.add("ui:window-drag", &qel::CWinDrag::create, &qel::CView::registerHandlers);
    kit.rig.add("ui:win-error-message", &qel::CWinErrorMessage::create, &qel::CWinErrorMessage::registerHandlers);
    kit.rig.add("ui:status-line-controller", &qel::CStatusLineController::create,
                &qel::CStatusLineController::registerHandlers);
    kit.rig.add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    kit.rig.windowHandlers.regAttr(CString("x"), &onWindowX);
    kit.rig.windowHandlers.regAttr(CString("y"), &onWindowY);
    kit.rig.windowHandlers.regEvent(CString("constrain-window"), &onConstrain);
    CObject* ui = kit.rig.root->findObject(CString("ui"));
    CObject* made = nullptr;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with settings still
    // null.
    ASSERT_EQ(kit.rig.build(ui, "ui:global-settings", "global-settings", {}, &made), "");
    settings = qel::detail::objectAs<qel::CGlobalSettings>(made);
    // Both factors are set well away from 1 so that scaling would be noticed. A pointer step of 25
    // scaled by 0.25 would move the window about 6 instead of 25.
    settings->shiftKeyPrecision = 0.1;
    settings->dragPrecision = 0.25;
    // The drag starts from this place. The expected positions in the tests are 400,300 plus the
    // pointer's travel.
    ASSERT_EQ(kit.rig.window->setAttribute(CString("actual-x"), 400.0, false), 0);
    ASSERT_EQ(kit.rig.window->setAttribute(CString("actual-y"), 300.0, false), 0);
  }
  // A window root of the class, its commands on press, move and release logged by the window.
  template <class T>
  T* windowRoot(char const* tag, bool draggable) {
    // Returns null when the control can't be built, because ASSERT macros need a void function;
    // the caller has to check the result. The test must also assign the root to kit.root itself
    // before it calls pointer().
    T* root = kit.control<T>(kit.rig.root, tag, "main",
                             {{"is-root-view", "1"}, {"window", "window"}, {"is-window-draggable", draggable ? "1" : "0"}});
    if (!root)
      return nullptr;
    ControlRig::place(root, qel::CRectangle{0, 0, 200, 100});
    // Each command sends "record" to the window object, so the log shows which of the three events
    // the root let through to its commands.
    for (char const* event : {"mouse-press", "mouse-move", "mouse-release"})
      kit.rig.build(root, "ui:view-command", (std::string("log-") + event).c_str(),
                    {{"on-event", event}, {"run-event", "record"}, {"run-event-target", "window"}});
    return root;
  }
  // Puts the position into the input state of kit.root and runs no event. Call it before mouse(),
  // which passes only the shift flag, so a control has to take the coordinates from that state.
  void pointer(double x, double y, bool shift = false) {
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    params[CString("is-shift")] = shift ? 1 : 0;
    kit.root->getHIDInfo()->updateFromMouseEvent(params);
  }
  long mouse(qel::CView* v, char const* event, bool shift = false) {
    CAttributeMap params;
    params[CString("is-shift")] = shift ? 1 : 0;
    return v->runEvent(CString(event), params);
  }
  // Cuts each log line to its first six characters, the length of "record", so the tests don't
  // depend on what follows. It also empties the log, so each call returns only what came since the
  // previous one.
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    for (auto const& line : qeltest::ViewRig::Log())
      out.push_back(line.substr(0, 6));
    qeltest::ViewRig::Log().clear();
    return out;
  }

  ControlRig kit;
  qel::CGlobalSettings* settings = nullptr;
};

} // namespace

TEST_F(WindowDrag, TheWindowFollowsThePointerOneToOneAndIsConstrainedAtRelease) {
  auto* root = windowRoot<qel::CWinDrag>("ui:window-drag", true);
  ASSERT_NE(root, nullptr) << kit.lastError;
  kit.root = root;
  // The pointer goes from 500,500 to 525,490, a travel of +25,-10, which takes the window from
  // 400,300 to 425,290. The second move event comes without a new position and must not add the
  // travel again, which would give 450,280.
  pointer(500, 500);
  ASSERT_EQ(mouse(root, "mouse-press"), 0);
  EXPECT_TRUE(root->isDragging);
  pointer(525, 490, true); // Shift and the drag precision change nothing
  ASSERT_EQ(mouse(root, "mouse-move", true), 0);
  ASSERT_EQ(mouse(root, "mouse-move"), 0); // no movement: the same place again
  EXPECT_EQ(WindowAsks(), (std::vector<std::string>{"move 425,290", "move 425,290"}));
  WindowAsks().clear();
  ASSERT_EQ(mouse(root, "mouse-release"), 0);
  EXPECT_FALSE(root->isDragging);
  // The release asks for the constraint alone. A further "move" entry at this point would fail the
  // comparison.
  EXPECT_EQ(WindowAsks(), std::vector<std::string>{"constrain"});
  // One press, two moves and one release, each passed on to its command.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"record", "record", "record", "record"}));
  // Moves after the release are not the window's.
  WindowAsks().clear();
  // The event still returns 0, but outside a drag neither the window nor the root's own mouse-move
  // command hears of it.
  ASSERT_EQ(mouse(root, "mouse-move"), 0);
  EXPECT_TRUE(WindowAsks().empty());
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(kit.root->getHIDInfo()->isCursorHidden);
}

TEST_F(WindowDrag, ARootThatIsNotDraggableRunsItsCommandsAndMovesNothing) {
  auto* root = windowRoot<qel::CWinDrag>("ui:window-drag", false);
  ASSERT_NE(root, nullptr) << kit.lastError;
  kit.root = root;
  // A draggable border inside it follows its root.
  auto* border = kit.control<qel::CWinDrag>(root, "ui:window-drag", "border", {{"is-window-draggable", "1"}});
  ASSERT_NE(border, nullptr);
  // Each view gets a full press, move and release with a travel of 30,30, so a drag wrongly
  // started by either of them would leave a "move" entry.
  for (qel::CView* v : {static_cast<qel::CView*>(root), static_cast<qel::CView*>(border)}) {
    pointer(500, 500);
    ASSERT_EQ(mouse(v, "mouse-press"), 0);
    pointer(530, 530);
    ASSERT_EQ(mouse(v, "mouse-move"), 0);
    ASSERT_EQ(mouse(v, "mouse-release"), 0);
  }
  EXPECT_TRUE(WindowAsks().empty());
  // The root's move is missing because its command runs only during a drag. The border has no
  // commands of its own, and its events add nothing to the root's log.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"record", "record"})); // press and release of the root
  EXPECT_FALSE(root->isDragging);
}

TEST_F(WindowDrag, AWindowThatCannotBeFoundIsNotDragged) {
  auto* root = windowRoot<qel::CWinDrag>("ui:window-drag", true);
  ASSERT_NE(root, nullptr);
  kit.root = root;
  // The name is changed after the root is built with a valid window, so the failure comes from the
  // lookup during the drag and not from creation.
  ASSERT_EQ(root->setAttribute(CString("window"), CString("nowhere"), false), 0);
  // Emptied so that lines[0] below is the first message caused by the mouse events, not one left
  // from building.
  kit.rig.console.lines.clear();
  ASSERT_EQ(mouse(root, "mouse-press"), 0);
  ASSERT_EQ(mouse(root, "mouse-move"), 0);
  ASSERT_EQ(mouse(root, "mouse-release"), 0);
  EXPECT_FALSE(root->isDragging);
  EXPECT_TRUE(WindowAsks().empty());
  ASSERT_FALSE(kit.rig.console.lines.empty());
  // rfind with position 0 matches only at the start of the string, so this is a prefix test and
  // the rest of the line may vary.
  EXPECT_EQ(kit.rig.console.lines[0].rfind("Target object not found: nowhere (attr: window)", 0), 0u) << kit.rig.console.lines[0];
}

TEST_F(WindowDrag, TheErrorWindowCopiesItsOwnMessage) {
  struct Case {
    char const* ownMessage; // null: none
    std::string copied;
  };
  // Surrounding blanks must survive the copy. A missing message and an empty one both have to end
  // as empty text.
  Case const cases[] = {{"  Disk full  ", "  Disk full  "}, {nullptr, ""}, {"", ""}};
  for (Case const& c : cases) {
    // A message of the parent is not the window's.
    CObject* holder = qeltest::addPlain(kit.rig.root, "holder");
    // With no message of its own, the error window would copy this text if its lookup went on to
    // the parent.
    ASSERT_EQ(holder->setAttribute(CString("title-message"), CString("parent's text"), false), 0);
    qeltest::Attrs attrs{{"is-root-view", "1"}, {"window", "window"}};
    if (c.ownMessage)
      attrs.push_back({"title-message", c.ownMessage});
    auto* error = kit.control<qel::CWinErrorMessage>(holder, "ui:win-error-message", "error", attrs);
    ASSERT_NE(error, nullptr) << kit.lastError;
    // Known content to begin with, so a copy that does nothing for an empty message leaves
    // "before" behind and fails.
    qel::CClipboard::setText(CString("before"));
    ASSERT_EQ(error->runEvent(CString("copy-to-clipboard")), 0);
    CString text;
    qel::CClipboard::getText(text);
    EXPECT_EQ(qeltest::text(text), c.copied);
    holder->release();
  }
  // A message that shows a path literally ("[B]x" as written) is copied as the path is written.
  auto* error = kit.control<qel::CWinErrorMessage>(kit.rig.root, "ui:win-error-message", "literal",
                                                   {{"is-root-view", "1"}, {"window", "window"}});
  ASSERT_NE(error, nullptr) << kit.lastError;
  CString const told("Unable to save file '/tmp/[B]x/[I]y.csv'.");
  ASSERT_EQ(error->setAttributePlainText(CString("title-message"), qel::CTextWrapper::literalText(told), true), 0);
  ASSERT_EQ(error->runEvent(CString("copy-to-clipboard")), 0);
  CString text;
  qel::CClipboard::getText(text);
  // The comparison is with the text as first written, not with the result of literalText, so
  // nothing added for display may reach the clipboard.
  EXPECT_EQ(qeltest::text(text), qeltest::text(told));
}

TEST_F(WindowDrag, TheStatusLineSwitchesEdgesOnEachEntryOnly) {
  ASSERT_NE(kit.window(200, 100, {{"width", "200"}, {"height", "100"}}), nullptr);
  struct Case {
    char const* placement; // null: absent
    char const* after;
  };
  // Only "bottom" leads to "top". An entry from "top", from another value or from no placement
  // leads to "bottom".
  Case const cases[] = {{"bottom", "top"}, {"top", "bottom"}, {"left", "bottom"}, {nullptr, "bottom"}};
  int n = 0;
  for (Case const& c : cases) {
    qeltest::Attrs attrs{{"width", "full"}, {"height", "20"}};
    if (c.placement)
      attrs.push_back({"placement", c.placement});
    std::string const name = "status" + std::to_string(n++);
    auto* status = kit.control<qel::CStatusLineController>(kit.root, "ui:status-line-controller", name.c_str(), attrs);
    ASSERT_NE(status, nullptr) << kit.lastError;
    // None of these events may change the placement; an absent one still reads as an empty string
    // afterwards.
    for (char const* event : {"mouse-exit", "mouse-press", "mouse-move", "mouse-release"})
      ASSERT_EQ(mouse(status, event), 0);
    EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("placement"))), c.placement ? c.placement : "");
    ASSERT_EQ(status->runEvent(CString("mouse-enter")), 0);
    EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("placement"))), c.after) << (c.placement ? c.placement : "absent");
    status->release();
  }
  // Back and forth, and the layout follows at once.
  auto* status = kit.control<qel::CStatusLineController>(kit.root, "ui:status-line-controller", "live",
                                                         {{"placement", "bottom"}, {"width", "full"}, {"height", "20"}});
  ASSERT_NE(status, nullptr);
  kit.layout();
  EXPECT_EQ(status->getViewArea()->TotalRect.y, 80.0);
  ASSERT_EQ(status->runEvent(CString("mouse-enter")), 0);
  kit.layout();
  EXPECT_EQ(status->getViewArea()->TotalRect.y, 0.0);
  ASSERT_EQ(status->runEvent(CString("mouse-enter")), 0);
  kit.layout();
  EXPECT_EQ(status->getViewArea()->TotalRect.y, 80.0);
}

// The line shows the hint (its title) while there is one, and the instance's notice otherwise,
// whichever of the two changes, and either as it stands.
TEST_F(WindowDrag, TheStatusLineShowsItsNoticeWhileNoHintIs) {
  ASSERT_NE(kit.window(200, 100, {{"width", "200"}, {"height", "100"}}), nullptr);
  auto* status = kit.control<qel::CStatusLineController>(kit.root, "ui:status-line-controller", "line",
                                                         {{"width", "full"}, {"height", "20"}, {"title", ""}});
  ASSERT_NE(status, nullptr) << kit.lastError;
  struct Step {
    char const* attribute;
    char const* value;
    char const* shown;
  };
  // The steps build on each other, so their order matters. The notice set in the second step stays
  // hidden behind the hint and appears only when the third clears the title. The texts in braces
  // must come out unchanged instead of being evaluated.
  Step const steps[] = {
      {"title", "A control's hint", "A control's hint"},
      {"notice", "Not enough memory", "A control's hint"},
      {"title", "", "Not enough memory"},
      {"title", "{not an expression}", "{not an expression}"},
      {"title", "", "Not enough memory"},
      {"notice", "", ""},
      {"notice", "Another {notice}", "Another {notice}"},
  };
  EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("shown-text"))), "");
  for (Step const& step : steps) {
    // Names the step in a failure message, since all steps share the same two checks.
    SCOPED_TRACE(std::string(step.attribute) + " = " + step.value);
    ASSERT_EQ(status->setAttributePlainText(CString(step.attribute), CString(step.value), true), 0);
    EXPECT_EQ(qeltest::text(status->getStringAttribute(CString("shown-text"))), step.shown);
  }
}
