// The text view driven through its event entry points as the window delivers them: lists and
// their results, click-to-edit, focus with Escape and blur, tab groups, the edit box, the virtual
// keyboard and sub-lists. The window object of the rig answers "change-key-focus" as the window
// set does (blur the old view, focus the new one) and records what else it is asked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "TextViewTestSupport.h"
#include "Platform/Clock.h"
#include "UI/CIntervalTimer.h"
#include "UI/CGlobalSettings.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CAttributeMap;
using qel::CRectangle;
using qel::CString;
using qel::CTextEditor;
using qel::CTextView;
using qeltest::Attrs;
using qeltest::TextViewRig;

namespace {

using Paragraphs = std::vector<std::string>;

// A text view that records the popups it is asked to toggle and the events sent to listeners.
class RecordingTextView : public CTextView {
public:
  static qel::CObject* create() { return new RecordingTextView; }
  // Writes the call down and returns success without calling the base class, so no popup is
  // opened. The parameters appear as "key=value" in the order in which the map yields them, and
  // the tests compare whole lines in that order.
  long onPopupToggle(CAttributeMap& params) override {
    std::string line = "popup-toggle";
    for (auto it = params.begin(); it != params.end(); ++it)
      line += " " + qeltest::text(it.key()) + "=" + qeltest::text(it.value().getString());
    toggles.push_back(line);
    return 0;
  }
  // Goes to the shared log and not to toggles, so that its place among the other events can be
  // checked.
  long onPopupResult(CAttributeMap& params) override {
    std::string line = "popup-result";
    for (auto it = params.begin(); it != params.end(); ++it)
      line += " " + qeltest::text(it.key()) + "=" + qeltest::text(it.value().getString());
    qeltest::ViewRig::Log().push_back(line);
    return 0;
  }
  // Kept for each view apart from the shared log; a log found empty therefore says nothing about
  // popups.
  std::vector<std::string> toggles;
};

// A scroller bar that records the wheel events passed on to it.
class WheelBar : public qel::CView {
public:
  static qel::CObject* create() { return new WheelBar; }
  // Stands in for a real scroller bar: the wheel test places one below "scroller-v" under the name
  // "bar" and sees from the log whether the view passed the event on.
  long onMouseWheel(CAttributeMap& params) override {
    qeltest::ViewRig::Log().push_back("bar wheel delta=" + std::to_string(params[CString("delta")].getInt(0)));
    return 0;
  }
};

// The context is the address of the fixture's clock, so a test moves time on by adding to that
// number.
double readTestClock(void* context) { return *static_cast<double*>(context); }

// Drives text views without a real window set. The handlers are static functions that reach the
// running test through Current(), and they keep the name of the focused view so that focus and
// blur arrive in the order the views expect. What views send ends up in one shared log, which
// listen fills and heard empties.
class TextInput : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before anything is built, because the static handlers below dereference it without a
    // check.
    Current() = this;
    kit.rig.add("test:textview", &RecordingTextView::create, &CTextView::registerHandlers);
    kit.rig.add("test:wheel-bar", &WheelBar::create, &CTextView::registerHandlers);
    kit.rig.add("ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers);
    kit.rig.add("ui:update-timer", &qel::CObject::create, &qel::CObject::registerHandlers);
    qel::platform::setUIClock(&readTestClock, &clock);
    kit.rig.add("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    // Two of these four events act on the focus; "close-window" and "reset-auto-click" only leave
    // a line in the log.
    auto& w = kit.rig.windowHandlers;
    w.regEvent(CString("change-key-focus"), &onChangeKeyFocus);
    w.regEvent(CString("close-window"), &onWindowEvent<0>);
    w.regEvent(CString("focus-lost"), &onFocusLost);
    w.regEvent(CString("reset-auto-click"), &onWindowEvent<1>);
    ASSERT_NE(kit.window(256, 256), nullptr);
    qel::CObject* ui = kit.rig.root->findObjectInternal(CString("ui"));
    ASSERT_NE(ui, nullptr);
    qel::CObject* made = nullptr;
    ASSERT_EQ(kit.rig.build(ui, "ui:global-settings", "global-settings", {}, &made), "");
    settings = qel::detail::objectAs<qel::CGlobalSettings>(made);
    ASSERT_NE(settings, nullptr);
    // The run-time templates of the editor's own description, without its instances (the main
    // window and the objects that bind to the audio side need classes this rig does not have).
    ASSERT_EQ(qeltest::firstLine(kit.rig.root->loadXMLData(CString(QEL_UI_DESCRIPTION), false, true)), "");
    // Drops what the set-up itself logged, so that a test's first comparison starts from an empty
    // log.
    qeltest::ViewRig::Log().clear();
  }
  void TearDown() override {
    // The clock function holds the address of a member, so it has to be taken out before the
    // fixture is destroyed.
    qel::platform::setUIClock(nullptr, nullptr);
    Current() = nullptr;
  }

  // Returns a reference to the pointer, so SetUp and TearDown can assign through it as well as the
  // handlers read it.
  static TextInput*& Current() {
    static TextInput* current = nullptr;
    return current;
  }
  // The window set's focus change: the old view loses the focus, the new one takes it.
  static long onChangeKeyFocus(qel::CObject*, CAttributeMap& params) {
    TextInput& t = *Current();
    // Both parameters are dereferenced without a test for null, so whoever sends this event must
    // supply them, as focus does.
    CString const name = params.findNode(CString("key-focus-view"))->value.getString();
    bool const isTab = params.findNode(CString("is-tab"))->value.getBool(false);
    qeltest::ViewRig::Log().push_back("change-key-focus " + qeltest::text(name) + (isTab ? " tab" : ""));
    // The focused view is remembered by its full name, so one released in the meantime is simply
    // not found. The name is cleared before "blur" runs: a focus change made from inside the blur
    // then finds no old view and does not blur it twice.
    if (qel::CObject* old = t.focused.empty() ? nullptr : t.kit.rig.root->findObjectInternal(CString(t.focused.c_str()))) {
      t.focused.clear();
      if (long err = old->runEvent(CString("blur")))
        return err;
    }
    // An empty name asks for no focus at all, and a name that is not found ends the same way: the
    // old view has been blurred and nothing takes its place.
    qel::CObject* next = name.isEmpty() ? nullptr : t.kit.rig.root->findObjectInternal(name);
    if (!next)
      return 0;
    // Recorded before the event is sent, so that a focus change made while "focus" is handled
    // finds this view as the old one.
    t.focused = qeltest::text(name);
    CAttributeMap focus;
    focus[CString("is-tab")] = isTab ? 1 : 0;
    return next->runEvent(CString("focus"), focus);
  }
  static long onFocusLost(qel::CObject*) {
    TextInput& t = *Current();
    qeltest::ViewRig::Log().push_back("focus-lost");
    qel::CObject* old = t.focused.empty() ? nullptr : t.kit.rig.root->findObjectInternal(CString(t.focused.c_str()));
    // Cleared before the blur for the same reason as in onChangeKeyFocus.
    t.focused.clear();
    return old ? old->runEvent(CString("blur")) : 0;
  }
  // The handler is not told which event it serves, so each event gets its own instance: 0 logs
  // "close-window", anything else "reset-auto-click".
  template <int Which>
  static long onWindowEvent(qel::CObject*) {
    qeltest::ViewRig::Log().push_back(Which == 0 ? "close-window" : "reset-auto-click");
    return 0;
  }

  // Makes a view with usable defaults. A default is added only if attrs does not name the
  // attribute already, so a test overrides it by passing its own value, such as "is-read-only" as
  // "0" for an editable field. The view is laid out at once; a failed creation gives null, and the
  // test asserts on that.
  RecordingTextView* view(char const* name, Attrs attrs, CRectangle const& at = CRectangle{0, 0, 100, 60}) {
    for (auto const& d : Attrs{{"font-name", "shared::font.test"},
                               {"text-color", "/Ink"},
                               {"text-alignment", "left"},
                               {"text-alignment-v", "top"},
                               {"paragraph-spacing", "2"},
                               {"is-read-only", "1"},
                               {"editbox-popup-tag", "ui:editbox-popup"},
                               {"interval-timer-tag", "ui:interval-timer"},
                               {"value-list-manual-tag", "ui:value-list-manual"},
                               {"paragraph-click-edit-delay", "0.5"},
                               {"is-editbox-full", "1"}}) {
      bool given = false;
      for (auto const& a : attrs)
        given = given || std::string(a.first) == d.first;
      if (!given)
        attrs.push_back(d);
    }
    auto* v = kit.control<RecordingTextView>(kit.root, "test:textview", name, attrs);
    if (v)
      kit.place(v, at);
    return v;
  }
  // A list of plain paragraphs "p0" ... at 15 pixels each (line 13, spacing 2).
  RecordingTextView* list(char const* name, Attrs attrs, int items = 4) {
    attrs.push_back({"is-paragraph-selectable", "1"});
    attrs.push_back({"is-paragraph-hoverable", "1"});
    RecordingTextView* v = view(name, attrs);
    // A view with a text source already holds its items and is left alone. Otherwise the rows are
    // filled in here; at 15 pixels a row, the heights 3, 18 and 33 used by the tests fall on
    // paragraphs 0, 1 and 2.
    if (v && v->getEditor()->getParagraphCount() <= 1) {
      v->getEditor()->clearParagraphs();
      for (int i = 0; i < items; ++i)
        v->addParagraph(CString(("p" + std::to_string(i)).c_str()), true);
    }
    return v;
  }

  // A move is handed straight to onMouseMove, while the other events go through runEvent by their
  // names.
  static long mouse(CTextView* v, char const* event, double x, double y, bool isDouble = false) {
    CAttributeMap params;
    params[CString("x")] = x;
    params[CString("y")] = y;
    params[CString("is-double-click")] = isDouble ? 1 : 0;
    params[CString("is-button-l")] = 1;
    if (std::string(event) == "mouse-move")
      return v->onMouseMove(params);
    return v->runEvent(CString(event), params);
  }
  // The move comes first so that the view knows the row under the pointer before the press. Only
  // the press carries the double-click flag. The first error ends the sequence.
  static long click(CTextView* v, double x, double y, bool isDouble = false) {
    if (long err = mouse(v, "mouse-move", x, y))
      return err;
    if (long err = mouse(v, "mouse-press", x, y, isDouble))
      return err;
    return mouse(v, "mouse-release", x, y);
  }
  // The code is either one of the editor's key constants or a plain character, as type passes it.
  static long key(CTextView* v, int code, bool shift = false, bool ctrl = false) {
    CAttributeMap params;
    params[CString("keycode")] = code;
    params[CString("is-shift")] = shift ? 1 : 0;
    params[CString("is-ctrl")] = ctrl ? 1 : 0;
    return v->runEvent(CString("key-press"), params);
  }
  // Sends one key press for each character. A failing ASSERT leaves only this helper; the test
  // that called it carries on with the failure recorded.
  static void type(CTextView* v, char const* text) {
    for (char const* c = text; *c; ++c)
      ASSERT_EQ(key(v, *c), 0);
  }
  // Calls the handler directly, as if the window had been asked, so the view that had the focus is
  // blurred first. Tests pass kit.root to take the focus away from a field.
  long focus(qel::CView* v) {
    CAttributeMap params;
    params[CString("key-focus-view")].assignOptimal(v->getFullName());
    params[CString("is-tab")] = 0;
    return onChangeKeyFocus(nullptr, params);
  }

  // Every event the view sends to its listeners, with its parameters.
  std::vector<std::string>& listen(qel::CObject* sender, std::vector<char const*> const& events) {
    // The window object does the listening and its "record" command writes each event to the log.
    // The log is shared, so lines from other sources appear between these.
    for (char const* e : events)
      listener->listenObject(sender->getFullName(), CString(e), CString("record"));
    return qeltest::ViewRig::Log();
  }
  // Takes the lines out of the log, so each call returns what happened since the last one. Tests
  // also call it just to discard the lines of their preparation.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (auto const& line : qeltest::ViewRig::Log())
      out.push_back(line);
    qeltest::ViewRig::Log().clear();
    return out;
  }

  TextViewRig kit;
  qel::CGlobalSettings* settings = nullptr;
  // Read from kit, which therefore has to be declared above it.
  qel::CObject* listener = kit.rig.window;
  // Full name of the view with the key focus, empty when none has it.
  std::string focused;
  // Seconds. The starting value does not matter, as the tests only add to it.
  double clock = 100.0;
};

// Counts lines that contain the text anywhere; a line containing it twice still counts once.
int count(std::vector<std::string> const& log, char const* what) {
  int n = 0;
  for (auto const& line : log)
    n += line.find(what) != std::string::npos ? 1 : 0;
  return n;
}

// Builds the line the log holds for an event. Parameters stand in the order of their names, so
// extra goes between "event-name" and "sender" and brings its own leading space. Events with a
// parameter after "sender" are written out in full in the tests.
std::string sent(char const* event, std::string const& sender, std::string const& extra = "") {
  return "record event-name=" + std::string(event) + extra + " sender=" + sender;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Lists

TEST_F(TextInput, ReleasesOnDisabledItemsAndSeparatorsDoNothing) {
  RecordingTextView* v = list("list", {{"title", ""}});
  ASSERT_NE(v, nullptr);
  v->getEditor()->clearParagraphs();
  // One ordinary row, one disabled, one separator and another ordinary row.
  for (char const* p : {"a", "[N/A]b", "[IMG=is.button#HR:Action]", "d"})
    v->addParagraph(CString(p), true);
  listen(v, {"selected-paragraph-changed"});
  heard();
  // Paragraph 1 (disabled) lies at 15, the separator at 30 (20 high).
  for (double y : {18.0, 35.0}) {
    // 18 falls in the disabled row, which begins at 15, and 35 in the separator, which reaches
    // from 30 to 50.
    ASSERT_EQ(click(v, 5, y), 0);
    EXPECT_EQ(v->getSelectedParagraph(), -1) << y;
  }
  EXPECT_EQ(count(heard(), "selected-paragraph-changed"), 0);
  // A click on an ordinary row does select and does send, which shows that the silence before was
  // not due to a missing listener.
  ASSERT_EQ(click(v, 5, 3), 0);
  EXPECT_EQ(v->getSelectedParagraph(), 0);
  EXPECT_EQ(count(heard(), "selected-paragraph-changed"), 1);
}

TEST_F(TextInput, TheSameItemAgainSendsNothingUnlessAsked) {
  for (char const* same : {"0", "1"}) {
    // Both lists exist side by side, so each needs a name of its own.
    std::string const name = std::string("list") + same;
    RecordingTextView* v = list(name.c_str(), {{"do-send-same-result", same}});
    ASSERT_NE(v, nullptr);
    listen(v, {"selected-paragraph-changed"});
    // This click makes the selection, and its event is thrown away. The second click on the same
    // row is the one being tested.
    ASSERT_EQ(click(v, 5, 18), 0);
    heard();
    ASSERT_EQ(click(v, 5, 18), 0);
    EXPECT_EQ(count(heard(), "selected-paragraph-changed"), same[0] == '1' ? 1 : 0) << same;
  }
}

TEST_F(TextInput, PopupResultCarriesTheItemThroughTheRedirectTarget) {
  qeltest::TestDynList* dyn = kit.dynList("presets");
  // With ";" as the separator the list shows "Slow" for the first item. The middle item looks like
  // an expression, so a substitution anywhere on the way would show.
  dyn->items = {"Slow;1", "{x}", "Fast"};
  // The result target holds in "original-opener" the name of the object that takes the result.
  RecordingTextView* target = view("target", {{"title", "t"}});
  RecordingTextView* opener = view("opener", {{"title", "o"}});
  ASSERT_TRUE(target && opener);
  ASSERT_EQ(target->setAttribute(CString("original-opener"), opener->getFullName(), false), 0);
  // The result takes two steps. "result-target" names the target, whose attribute "chosen"
  // receives the index; then "original-opener" is read from the target and names the view that
  // gets the popup result.
  RecordingTextView* v = list("list", {{"text-source", "presets"}, {"dynamic-list-parent-id", "-1"}, {"separator-char", ";"},
                                       {"result-target", "main.target"}, {"result-target-index-attr", "chosen"},
                                       {"result-target-redirect-attr", "original-opener"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"Slow", "{x}", "Fast"}));
  heard();
  ASSERT_EQ(click(v, 5, 18), 0);
  EXPECT_EQ(target->getIntAttribute(CString("chosen")), 1);
  // The popup result reaches the opener's commands with the item's attributes, its list, its
  // index and its whole text, which is never substituted.
  std::vector<std::string> const log = heard();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("index=1"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("item-tag=0:1"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("list-id=0"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("text={x}"), std::string::npos) << log.back();
  ASSERT_EQ(click(v, 5, 3), 0);
  std::vector<std::string> const second = heard();
  ASSERT_FALSE(second.empty());
  // The part behind the separator is hidden in the list but still present in the result.
  EXPECT_NE(second.back().find("text=Slow;1"), std::string::npos) << second.back();
}

TEST_F(TextInput, ClickOnTheSelectedItemCancelsAPopupListUnlessItHasASubList) {
  qeltest::TestDynList* dyn = kit.dynList("presets");
  dyn->items = {"a", "b", "c"};
  // Gives item 2, "c", a sub-list; the other two have none.
  dyn->subListItem = 2;
  RecordingTextView* v = list("list", {{"text-source", "presets"}, {"dynamic-list-parent-id", "-1"},
                                       {"is-selected-paragraph-click-cancels", "1"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(click(v, 5, 18), 0);
  heard();
  ASSERT_EQ(click(v, 5, 18), 0);
  // The second click on "b" asks the window to close and sends nothing else.
  EXPECT_EQ(heard(), std::vector<std::string>{"close-window"});
  ASSERT_EQ(click(v, 5, 33), 0);
  heard();
  ASSERT_EQ(click(v, 5, 33), 0);
  // The same second click on "c" does not close the list, because the sub-list belonging to it has
  // to stay reachable. The popup calls themselves go to toggles and so do not appear here.
  EXPECT_EQ(heard(), std::vector<std::string>{});
}

TEST_F(TextInput, DoubleClickSendsItsEventAndStartsNoEditTimer) {
  RecordingTextView* v = list("list", {{"is-editbox-on-click", "1"}});
  ASSERT_NE(v, nullptr);
  listen(v, {"paragraph-dbl-clicked"});
  ASSERT_EQ(click(v, 5, 18), 0);
  heard();
  // The row is already selected, so an ordinary click here would start the edit timer, as the next
  // test shows. The double-click flag on the press prevents that.
  ASSERT_EQ(click(v, 5, 18, true), 0);
  EXPECT_EQ(heard(), std::vector<std::string>{sent("paragraph-dbl-clicked", "main.list")});
  EXPECT_EQ(v->findObjectInternal(CString(".editbox-timer")), nullptr);
}

TEST_F(TextInput, ASecondClickOnTheSelectedItemOpensTheEditBoxAfterTheDelay) {
  RecordingTextView* v = list("list", {{"is-editbox-on-click", "1"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(click(v, 5, 18), 0);
  // The first click only selects; the timer needs a click on a row that was selected before.
  EXPECT_EQ(v->findObjectInternal(CString(".editbox-timer")), nullptr);
  ASSERT_EQ(click(v, 5, 18), 0);
  qel::CObject* timer = v->findObjectInternal(CString(".editbox-timer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_DOUBLE_EQ(timer->getDoubleAttribute(CString("interval")), 0.5);
  // Another release first stops it.
  ASSERT_EQ(click(v, 5, 3), 0);
  EXPECT_EQ(v->findObjectInternal(CString(".editbox-timer")), nullptr);
  ASSERT_EQ(click(v, 5, 3), 0);
  // Looked up again, because the earlier pointer belonged to the timer that was removed.
  timer = v->findObjectInternal(CString(".editbox-timer"));
  ASSERT_NE(timer, nullptr);
  // The timer's frames tick; only once the delay has passed on the clock does the box come, at
  // the next layout pass over paragraph 0.
  qel::CObject* frames = timer->findObjectInternal(CString(".update-timer"));
  ASSERT_NE(frames, nullptr);
  // 0.3 seconds are short of the interval of 0.5, so this tick does nothing. The further 0.25 make
  // 0.55, and the next tick marks the box as pending.
  clock += 0.3;
  ASSERT_EQ(frames->sendEvent(CString("tick"), false), 0);
  EXPECT_FALSE(v->isEditBoxShowPending);
  clock += 0.25;
  ASSERT_EQ(frames->sendEvent(CString("tick"), false), 0);
  EXPECT_TRUE(v->isEditBoxShowPending);
  kit.place(v, CRectangle{0, 0, 100, 60});
  EXPECT_EQ(v->editedParagraph, 0);
  EXPECT_NE(v->findObjectInternal(CString(".temp-editbox.readout")), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Focus and keys

TEST_F(TextInput, EscapeRestoresEveryParagraphAndReportsACancel) {
  // "paragraph-index" is a number the field carries for whoever listens and hands back in its
  // event. It is not a position in this text, which has just two paragraphs.
  RecordingTextView* v = view("field", {{"is-read-only", "0"}, {"paragraph-index", "4"}});
  ASSERT_NE(v, nullptr);
  v->getEditor()->clearParagraphs();
  v->addParagraph(CString("{x}"), true);
  v->addParagraph(CString("two"), true);
  listen(v, {"text-changed", "editbox-text-changed"});
  ASSERT_EQ(focus(v), 0);
  EXPECT_TRUE(v->isFocused);
  heard();
  type(v, "abc");
  // Return does not leave the field here, since that would have put a "change-key-focus" line into
  // the log checked below.
  ASSERT_EQ(key(v, CTextEditor::kKeyReturn), 0);
  ASSERT_EQ(key(v, CTextEditor::kKeyEscape), 0);
  // Escape drops the focus through the window; the text comes back whole and plain.
  EXPECT_FALSE(v->isFocused);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"{x}", "two"}));
  std::vector<std::string> const log = heard();
  // Exactly two lines: neither the typing nor the Escape sends "text-changed", although it is
  // listened for.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "focus-lost");
  EXPECT_EQ(log[1], "record event-name=editbox-text-changed is-cancelled=1 paragraph-index=4 sender=main.field text={x}");
}

TEST_F(TextInput, ABlurWithoutEscapeReportsTheText) {
  RecordingTextView* v = view("field", {{"is-read-only", "0"}, {"title", "ab"}, {"is-accept-enter", "1"}});
  ASSERT_NE(v, nullptr);
  listen(v, {"text-changed", "editbox-text-changed"});
  ASSERT_EQ(focus(v), 0);
  // The caret stands at the start after this focus, so "c" before "ab" gives "cab".
  type(v, "c");
  heard();
  // Return leaves the field: the window is asked to focus nothing.
  ASSERT_EQ(key(v, CTextEditor::kKeyReturn), 0);
  std::vector<std::string> const log = heard();
  ASSERT_EQ(log.size(), 3u);
  // The name after the event is empty, which leaves the space at the end of the line.
  EXPECT_EQ(log[0], "change-key-focus ");
  EXPECT_EQ(log[1], sent("text-changed", "main.field"));
  EXPECT_EQ(log[2], "record event-name=editbox-text-changed is-cancelled=0 paragraph-index=0 sender=main.field text=cab");
}

TEST_F(TextInput, TabWrapsAroundTheGroupSkippingHiddenAndDisabledViews) {
  Attrs const group{{"tab-group", "g"}, {"is-read-only", "0"}};
  RecordingTextView* a = view("a", group);
  RecordingTextView* b = view("b", group);
  RecordingTextView* c = view("c", group);
  RecordingTextView* d = view("d", group);
  ASSERT_TRUE(a && b && c && d);
  // With b hidden and c disabled, a and d are the only stops left. Tab goes from a to d and from d
  // round to a, and Shift+Tab goes from a back round to d.
  ASSERT_EQ(b->setAttribute(CString("is-hidden"), 1, true), 0);
  ASSERT_EQ(c->setAttribute(CString("is-disabled"), 1, true), 0);
  ASSERT_EQ(focus(a), 0);
  heard();
  ASSERT_EQ(key(a, CTextEditor::kKeyTab), 0);
  EXPECT_EQ(focused, "main.d");
  ASSERT_EQ(key(d, CTextEditor::kKeyTab), 0);
  EXPECT_EQ(focused, "main.a");
  ASSERT_EQ(key(a, CTextEditor::kKeyTab, true), 0);
  EXPECT_EQ(focused, "main.d");
  // The oldest line belongs to the first Tab; the " tab" at its end shows that the view told the
  // window how the focus moved.
  EXPECT_EQ(heard().front(), "change-key-focus main.d tab");
  // Ctrl+Tab goes to the editor; in a group of one, Tab leaves the field as Return does.
  ASSERT_EQ(key(d, CTextEditor::kKeyTab, false, true), 0);
  EXPECT_EQ(focused, "main.d");
  RecordingTextView* alone = view("alone", {{"tab-group", "single"}, {"is-read-only", "0"}});
  ASSERT_EQ(focus(alone), 0);
  heard();
  ASSERT_EQ(key(alone, CTextEditor::kKeyTab), 0);
  EXPECT_EQ(focused, "");
  // The line has no " tab" at its end: leaving the field is sent as an ordinary request for no
  // focus.
  EXPECT_EQ(heard(), std::vector<std::string>{"change-key-focus "});
  // A released view's name stays in its group's list (its going asks for no block), and the round
  // passes over it: Shift+Tab from d goes by the gone c and the hidden b to a.
  auto* listObject = qel::detail::objectAs<qel::CValueList>(kit.root->findObjectInternal(a->tabGroupListPath));
  ASSERT_NE(listObject, nullptr);
  c->release();
  // All four names are still listed, the released c among them.
  EXPECT_EQ(listObject->getValues(false).getCount(), 4);
  ASSERT_EQ(focus(d), 0);
  ASSERT_EQ(key(d, CTextEditor::kKeyTab, true), 0);
  EXPECT_EQ(focused, "main.a");
}

// ---------------------------------------------------------------------------------------------
// Edit box

TEST_F(TextInput, TheEditBoxIsMadeWithTheParametersOfItsParagraph) {
  // The values differ from the defaults so that each one can be recognised on the box. "inherit"
  // in particular has to turn into the list's own "right".
  RecordingTextView* v = list("list", {{"z-index", "5"}, {"is-editbox-full", "0"}, {"inner-border", "L3"}, {"tab-group", "t"},
                                       {"text-alignment", "right"}, {"editbox-text-alignment", "inherit"},
                                       {"editbox-text-alignment-v", "top"}, {"accept-chars", "0123456789"}});
  ASSERT_NE(v, nullptr);
  v->getEditor()->changeParagraph(2, CString(""));
  kit.place(v, CRectangle{0, 0, 100, 60});
  listen(v, {"editbox-shown", "editbox-hidden"});
  heard();
  // The call only asks for the box; the layout pass that follows creates it. Looking for it
  // between the two lines would find nothing.
  ASSERT_EQ(v->showEditBox(2, false), 0);
  kit.place(v, CRectangle{0, 0, 100, 60});
  qel::CObject* box = v->findObjectInternal(CString(".temp-editbox"));
  ASSERT_NE(box, nullptr);
  auto text = [&](char const* name) { return qeltest::text(box->getStringAttribute(CString(name))); };
  // Paragraph 2 was emptied above, and the box is given a single space for it instead of an empty
  // title.
  EXPECT_EQ(text("title"), " ");
  EXPECT_EQ(box->getIntAttribute(CString("z-index")), v->zIndex + 10000);
  // The box's top is the row's text, below the gap that parts it from the row before (two rows
  // of 13 and two gaps of 2).
  EXPECT_EQ(text("outer-border"), "L" + qeltest::text(CString::ftos(v->getEditor()->leftInset, 4)) + " T30.0000");
  // The list was made with "is-editbox-full" as "0", so the box fits its text instead of taking
  // the full width.
  EXPECT_EQ(text("width"), "compact");
  EXPECT_EQ(text("text-alignment"), "right");
  EXPECT_EQ(text("text-alignment-v"), "top");
  EXPECT_EQ(text("temp-editbox-owner"), "main.list");
  EXPECT_EQ(text("placement-match"), "main.list");
  EXPECT_EQ(text("virtual-keyboard-tag"), "ui:virtual-keyboard");
  EXPECT_EQ(text("accept-chars"), "0123456789");
  EXPECT_EQ(box->getIntAttribute(CString("paragraph-index")), 2);
  EXPECT_EQ(v->editedParagraph, 2);
  // The read-out has the key focus.
  EXPECT_EQ(focused, "main.list.temp-editbox.readout");
  std::vector<std::string> const log = heard();
  // "editbox-shown" comes last, after the lines of the focus moving to the read-out.
  EXPECT_EQ(log.back(), sent("editbox-shown", "main.list"));
}

TEST_F(TextInput, EditBoxResults) {
  // The spaces around the empty value are there to show that it is trimmed before use.
  RecordingTextView* v = list("list", {{"editbox-empty-value", "  Untitled "}});
  ASSERT_NE(v, nullptr);
  listen(v, {"text-changed", "paragraph-text-changed"});
  // Runs one whole edit: show the box, lay out so that it is made, empty it, type, and end with
  // Return or Escape. The read-out is looked up on each run, since the box of the run before is
  // gone.
  auto edit = [&](int paragraph, char const* typed, bool cancel) {
    EXPECT_EQ(v->showEditBox(paragraph, false), 0);
    kit.place(v, CRectangle{0, 0, 100, 60});
    auto* readout = qel::detail::objectAs<CTextView>(v->findObjectInternal(CString(".temp-editbox.readout")));
    EXPECT_NE(readout, nullptr);
    if (!readout)
      return;
    EXPECT_EQ(key(readout, CTextEditor::kKeySelectAll), 0);
    EXPECT_EQ(key(readout, CTextEditor::kKeyDelete), 0);
    type(readout, typed);
    EXPECT_EQ(key(readout, cancel ? CTextEditor::kKeyEscape : CTextEditor::kKeyReturn), 0);
  };
  heard();
  edit(1, "  renamed ", false);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"p0", "renamed", "p2", "p3"}));
  std::vector<std::string> log = heard();
  // The focus changes of opening and closing the box are in the log too, so only the last two
  // lines are compared.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], sent("text-changed", "main.list"));
  // The typed spaces are trimmed, and the event tells which row was renamed.
  EXPECT_EQ(log.back(), sent("paragraph-text-changed", "main.list", " paragraph-index=1"));
  // No paragraph is being edited once the box has closed.
  EXPECT_EQ(v->editedParagraph, -1);
  // An empty text takes the trimmed empty value; the same text again sends nothing.
  edit(2, "", false);
  EXPECT_EQ(TextViewRig::paragraphs(v)[2], "Untitled");
  heard();
  // Row 2 already reads "Untitled", so typing it again is no change, and only the focus lines may
  // appear.
  edit(2, "Untitled", false);
  for (auto const& line : heard())
    EXPECT_EQ(line.find("paragraph-text-changed"), std::string::npos) << line;
  // Escape leaves the paragraph as it was.
  edit(3, "zzz", true);
  EXPECT_EQ(TextViewRig::paragraphs(v)[3], "p3");
  // A name with expression marks reaches the read-out as it is.
  v->getEditor()->changeParagraph(0, CString("{x}"));
  ASSERT_EQ(v->showEditBox(0, false), 0);
  kit.place(v, CRectangle{0, 0, 100, 60});
  auto* readout = qel::detail::objectAs<CTextView>(v->findObjectInternal(CString(".temp-editbox.readout")));
  ASSERT_NE(readout, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(readout), Paragraphs({"{x}"}));
}

// ---------------------------------------------------------------------------------------------
// Virtual keyboard

TEST_F(TextInput, VirtualKeyboardKeys) {
  RecordingTextView* v = view("field", {{"is-read-only", "0"}, {"title", "x"}});
  RecordingTextView* caps = view("caps", {{"title", "CAPS"}});
  ASSERT_TRUE(v && caps);
  ASSERT_EQ(focus(v), 0);
  // Sends the label of a key together with the full name of the caps button, as the state of that
  // button decides the case of letters.
  auto press = [&](char const* label) {
    CAttributeMap params;
    params[CString("key")].assignOptimal(CString(label));
    params[CString("caps-button")].assignOptimal(caps->getFullName());
    return v->runEvent(CString("virtual-keyboard-press"), params);
  };
  // Traced from the start: "A" without caps gives "a", with caps "A", then "7" is typed and
  // "Bkspace" removes it, and "B" with caps off again gives "b". All of it lands before the "x"
  // already there: "aAbx".
  ASSERT_EQ(press("A"), 0);
  ASSERT_EQ(press("CAPS"), 0);
  // The state is kept in the button's own "is-active", so a second press on CAPS turns it off
  // again.
  EXPECT_TRUE(caps->getBoolAttribute(CString("is-active")));
  ASSERT_EQ(press("A"), 0);
  ASSERT_EQ(press("7"), 0);
  ASSERT_EQ(press("Bkspace"), 0);
  ASSERT_EQ(press("CAPS"), 0);
  ASSERT_EQ(press("B"), 0);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"aAbx"}));
  heard();
  // Cancel works like Escape: the original text returns and the focus goes.
  ASSERT_EQ(press("Cancel"), 0);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"x"}));
  EXPECT_FALSE(v->isFocused);
}

TEST_F(TextInput, TheKeyboardOpensOnFocusOnlyWithTheGlobalOption) {
  settings->showVirtualKeyboard = false;
  RecordingTextView* v = view("field", {{"is-read-only", "0"}, {"is-virtual-keyboard-allowed", "1"}, {"virtual-keyboard-tag", "ui:virtual-keyboard"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(focus(v), 0);
  EXPECT_FALSE(v->isVirtualKeyboardPending);
  // Takes the focus away, so that the next call focuses the field afresh with the option now on.
  ASSERT_EQ(focus(kit.root), 0);
  settings->showVirtualKeyboard = true;
  // The guard time is counted from this moment: 3.0 + 0.2 gives the 3.2 expected below.
  qel::CWindowSharedDataProbe::setTime(v->windowSharedData, 3.0);
  ASSERT_EQ(focus(v), 0);
  EXPECT_TRUE(v->isVirtualKeyboardPending);
  // A focus loss within 0.2 s is ignored by the window.
  EXPECT_DOUBLE_EQ(kit.rig.window->getDoubleAttribute(CString("focus-loss-guard-time")), 3.2);
  // The focus only marks the keyboard as pending; this layout pass sends the request to open it.
  kit.place(v, CRectangle{0, 0, 100, 60});
  EXPECT_FALSE(v->isVirtualKeyboardPending);
  ASSERT_EQ(v->toggles.size(), 1u);
  EXPECT_EQ(v->toggles[0],
            "popup-toggle is-popup-toggle-always-create=1 popup-tag=ui:virtual-keyboard window-alignment=bottom-local-center");
  // Losing the focus closes it again.
  ASSERT_EQ(focus(kit.root), 0);
  // The second request carries no parameters, which is the form that closes a popup.
  ASSERT_EQ(v->toggles.size(), 2u);
  EXPECT_EQ(v->toggles[1], "popup-toggle");
}

// ---------------------------------------------------------------------------------------------
// Sub-lists

TEST_F(TextInput, AnItemWithASubListOpensItAndAnotherClosesIt) {
  qeltest::TestDynList* dyn = kit.dynList("presets");
  dyn->items = {"a", "b", "c"};
  // Item 2, "c", opens a sub-list; a click on either of the others only closes one.
  dyn->subListItem = 2;
  RecordingTextView* v = list("list", {{"text-source", "presets"}, {"dynamic-list-parent-id", "-1"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{0, 0, 100, 60});
  // The sub-list's result goes to the view that opened the list's own window.
  ASSERT_EQ(kit.root->setAttribute(CString("opener"), CString("main.button"), false), 0);
  ASSERT_EQ(click(v, 5, 33), 0);
  // Two requests for one click: the bare one closes whatever popup is open, the one with
  // parameters opens the sub-list for item 2.
  ASSERT_EQ(v->toggles.size(), 2u);
  EXPECT_EQ(v->toggles[0], "popup-toggle");
  // The sub-list opens level with the row's first line (30), not with the paragraph's own top
  // (28), which lies above the gap before it, and beside the list's right edge, where the row's
  // arrow is, not over it.
  EXPECT_EQ(v->toggles[1],
            "popup-toggle is-local-popup=1 is-popup-window=0 is-same-width=0 original-opener=main.button "
            "popup-dynamic-list-parent-id=0 popup-dynamic-list-parent-item=2 popup-inner-border=LR6 "
            "popup-result-target-redirect-attr=original-opener popup-tag=ui:window-app-popup-list popup-text-alignment=left "
            "shift-x=0 shift-y=30.0000 window-alignment=right");
  v->toggles.clear();
  // "a" has no sub-list, so only the closing request is sent.
  ASSERT_EQ(click(v, 5, 3), 0);
  EXPECT_EQ(v->toggles, std::vector<std::string>{"popup-toggle"});
  // The auto-click selects and opens the same way.
  v->toggles.clear();
  CAttributeMap at;
  at[CString("x")] = 5.0;
  at[CString("y")] = 33.0;
  // The event carries just a point, with no press or release around it. Row 0 is selected at this
  // time, so both the selection of row 2 and the two requests come from this event.
  ASSERT_EQ(v->runEvent(CString("auto-click"), at), 0);
  EXPECT_EQ(v->getSelectedParagraph(), 2);
  EXPECT_EQ(v->toggles.size(), 2u);
}

TEST_F(TextInput, CopyAndPasteTakeTheWholeText) {
  RecordingTextView* v = view("field", {{"is-read-only", "0"}, {"title", "one"}});
  RecordingTextView* w = view("other", {{"is-read-only", "0"}, {"title", "old text"}});
  ASSERT_TRUE(v && w);
  // Nothing has been selected and the field has no focus, yet the whole text is copied.
  ASSERT_EQ(v->runEvent(CString("copy")), 0);
  listen(w, {"text-changed"});
  heard();
  ASSERT_EQ(w->runEvent(CString("paste")), 0);
  // The old text is replaced, not added to, and the change is reported once.
  EXPECT_EQ(TextViewRig::paragraphs(w), Paragraphs({"one"}));
  EXPECT_EQ(heard(), std::vector<std::string>{sent("text-changed", "main.other")});
}

// ---------------------------------------------------------------------------------------------
// Wheel

TEST_F(TextInput, TheWheelOfAScrollableViewGoesToItsScrollerBar) {
  RecordingTextView* scrolled = list("scrolled", {{"is-scrollable", "1"}}, 12);
  // Gets the same rows, scroller and bar as the other list, so "is-scrollable" is the only
  // difference between the two.
  RecordingTextView* fixed = list("fixed", {}, 12);
  ASSERT_TRUE(scrolled && fixed);
  for (RecordingTextView* v : {scrolled, fixed}) {
    auto* scroller = kit.control<qel::CView>(v, "ui:view", "scroller-v");
    ASSERT_NE(scroller, nullptr);
    ASSERT_NE(kit.control<WheelBar>(scroller, "test:wheel-bar", "bar"), nullptr);
  }
  heard();
  CAttributeMap wheel;
  wheel[CString("delta")] = -1;
  wheel[CString("x")] = 10.0;
  wheel[CString("y")] = 20.0;
  ASSERT_EQ(qeltest::firstLine(scrolled->runEvent(CString("mouse-wheel"), wheel)), "");
  // The bar receives the delta unchanged, and it is the only thing that logs a line.
  EXPECT_EQ(heard(), std::vector<std::string>{"bar wheel delta=-1"});
  // The hover follows the pointer, not the event's point: without a window on the desktop there
  // is no pointer, and the hover stays.
  EXPECT_EQ(scrolled->getEditor()->hoveredParagraph, -1);
  // A view that is not scrollable leaves the wheel alone.
  ASSERT_EQ(fixed->runEvent(CString("mouse-wheel"), wheel), 0);
  EXPECT_EQ(heard(), std::vector<std::string>{});
  EXPECT_EQ(fixed->getEditor()->hoveredParagraph, -1);
}

// A press whose release comes over another view ("mouse-cancel") chooses nothing, and the view no
// longer counts as pressed.
TEST_F(TextInput, ACancelledPressChoosesNothing) {
  RecordingTextView* v = list("list", {{"title", ""}});
  ASSERT_NE(v, nullptr);
  listen(v, {"selected-paragraph-changed"});
  heard();
  // Move and press without the release that click would add, as the release goes to another view.
  ASSERT_EQ(mouse(v, "mouse-move", 5, 18), 0);
  ASSERT_EQ(mouse(v, "mouse-press", 5, 18), 0);
  EXPECT_TRUE(v->isPressed);
  // Takes the place of the release: the pressed state ends, but the row under the pointer is not
  // selected and no event is sent.
  ASSERT_EQ(v->runEvent(CString("mouse-cancel")), 0);
  EXPECT_FALSE(v->isPressed);
  EXPECT_EQ(v->getSelectedParagraph(), -1);
  EXPECT_EQ(count(heard(), "selected-paragraph-changed"), 0);
}
