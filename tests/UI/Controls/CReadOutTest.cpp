// The read-out and the quick-entry box over real UI parameters bridged to the audio side in this
// process: the title follows the parameter, typed text goes back as one undo step (or none), and
// a number typed into the quick-entry box becomes the digits of a parameter in one step.

#include <gtest/gtest.h>

#include "UI/Controls/KnobTestSupport.h"

using knobtest::Scene;
using qel::CAttributeMap;
using qel::CObject;
using qel::CReadOut;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using uirig::commands;

namespace {

// The handler is a plain function with no object to keep state in, so its count lives here. It is
// shared by the scenes of this process, and building a scene sets it back to 0, so two scenes
// alive at once would not have separate counts.
int& textChanges() {
  static int count = 0;
  return count;
}

long onTextChanged(CObject*, CAttributeMap&) {
  ++textChanges();
  return 0;
}

// Adds to the base scene a listener that counts the "text-changed" events of the read-outs made
// here. readOut() builds a read-out and subscribes the listener to it, type() plays the user's
// edit, and the test then looks at the title, the parameter, the undo history and textChanges().
struct ReadOutScene : Scene {
  ReadOutScene() {
    textChanges() = 0;
    CObject::registerHandlers(listenerHandlers);
    // The event is added on top of CObject's own handlers, and the table is complete before the
    // listener is switched to it.
    listenerHandlers.regEvent(CString("text-changed"), &onTextChanged);
    listener = rig.build<CObject>(rig.ui, "core:object", "listener", {});
    listener->setHandlers(&listenerHandlers);
  }
  CReadOut* readOut(uirig::Attrs attrs, char const* name = "readout") {
    attrs.push_back({"is-root-view", "1"});
    attrs.push_back({"window", "ui.window"});
    attrs.push_back({"ui-param-tag", "ui:ui-param"});
    CReadOut* made = rig.build<CReadOut>(rig.ui, "ui:readout", name, attrs);
    // A failed build is passed on as null, so that the caller's ASSERT_NE reports it.
    if (made)
      listener->listenObject(made->getFullName(), CString("text-changed"), CString("text-changed"));
    return made;
  }
  // The user leaves the field with this text in it.
  static long type(CReadOut* r, char const* typed) {
    // Replaces the editor's paragraph 0 and then calls the handler directly, so no focus or key
    // events are needed. The returned code goes through firstLine() in the tests, where "" stands
    // for success.
    r->getEditor()->changeParagraph(0, CString(typed));
    return r->handleTextChange();
  }
  static std::string title(CObject* o) { return text(o->getStringAttribute(CString("title"))); }

  qel::CObjectHandlers listenerHandlers;
  CObject* listener = nullptr;
};

} // namespace

TEST(ReadOut, ShowsTheParameterText) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"bridge", "ui.delay"}, {"element", "1"}, {"default-value", "none"}});
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->getUIParamObject(), nullptr);
  std::string const quarter = ReadOutScene::title(r);
  EXPECT_NE(quarter, "");
  EXPECT_NE(quarter, "none");
  EXPECT_FALSE(r->getIsDisabled());
  // Any update rebuilds the title, whatever elements it names.
  ASSERT_EQ(firstLine(r->setAttributePlainText(CString("title"), CString("stale"), true)), "");
  // The title has just been overwritten with "stale", so getting the first text back proves that
  // this call rebuilt it.
  ASSERT_EQ(firstLine(r->updateParamState(r->getUIParamObject(), 5, 2)), "");
  EXPECT_EQ(ReadOutScene::title(r), quarter);
  // Element -1: "default-value", and the view is disabled.
  ASSERT_EQ(firstLine(r->setAttribute(CString("element"), -1, true)), "");
  EXPECT_EQ(ReadOutScene::title(r), "none");
  EXPECT_TRUE(r->getIsDisabled());
}

TEST(ReadOut, TypingTheShownTextChangesNothing) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"bridge", "ui.delay"}, {"element", "0"}});
  ASSERT_NE(r, nullptr);
  std::string const shown = ReadOutScene::title(r);
  std::vector<std::string> const history = s.rig.history();
  commands().clear();
  // The blanks around the text are trimmed before it is compared, so it equals the shown one: no
  // command goes out and no undo step is made, yet "text-changed" is still sent once.
  ASSERT_EQ(firstLine(ReadOutScene::type(r, ("  " + shown + "\t").c_str())), "");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(s.rig.history(), history);
  EXPECT_EQ(textChanges(), 1);
  EXPECT_EQ(ReadOutScene::title(r), shown);
}

TEST(ReadOut, TypedTextIsWrittenAsOneStep) {
  struct Case {
    char const* typed;
    char const* defaultValue;
    double value;
  };
  Case const cases[] = {
      {" 0.7 ", "", 0.7},   // trimmed
      {"", "0.25", 0.25},   // empty: the default value
      {"\n", "0.25", 0.25}, // blank: the default value
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new scene for each case brings the parameter back to 0.5 and the event count to 0. Both
    // 0.7 and 0.25 differ from 0.5, so no case passes merely because nothing had to change.
    ReadOutScene s;
    CReadOut* r = s.readOut({{"bridge", "ui.delay"}, {"element", "0"}, {"default-value", c.defaultValue}});
    ASSERT_NE(r, nullptr);
    std::vector<std::string> history = s.rig.history();
    ASSERT_EQ(firstLine(ReadOutScene::type(r, c.typed)), "");
    EXPECT_NEAR(s.value(), c.value, 1e-9);
    // Exactly one entry is expected on top of the history taken before typing; a write split into
    // two steps would fail here.
    history.push_back("Delay change (1)");
    EXPECT_EQ(s.rig.history(), history);
    EXPECT_EQ(textChanges(), 1);
    // The title shows the new value's text.
    std::string shown;
    {
      // The expected title is read from the parameter itself, so the test does not depend on how
      // the converter spells the value.
      CString t;
      r->getUIParamObject()->getStringValue(0, t, 0, -1, 0);
      shown = text(t);
    }
    EXPECT_EQ(ReadOutScene::title(r), shown);
  }
}

// A refused text is not an error for the caller: the handler returns success, the title goes back
// to the parameter's text and the event is still sent once.
TEST(ReadOut, TextTheConverterRefusesChangesNothing) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"bridge", "ui.delay"}, {"element", "0"}});
  ASSERT_NE(r, nullptr);
  std::string const shown = ReadOutScene::title(r);
  std::vector<std::string> const history = s.rig.history();
  ASSERT_EQ(firstLine(ReadOutScene::type(r, "abc")), "");
  EXPECT_EQ(s.value(), 0.5);
  EXPECT_EQ(s.rig.history(), history);
  EXPECT_EQ(ReadOutScene::title(r), shown);
  EXPECT_EQ(textChanges(), 1);
}

TEST(ReadOut, WithoutAParameterTheTypedTextBecomesTheTitle) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"element", "0"}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getUIParamObject(), nullptr);
  // Without a "bridge" the child object for the parameter is not created at all, so looking it up
  // by name gives null too.
  EXPECT_EQ(r->findObject(CString(".ui-param")), nullptr);
  ASSERT_EQ(firstLine(ReadOutScene::type(r, "  hello {world} ")), "");
  EXPECT_EQ(ReadOutScene::title(r), "hello {world}") << "typed braces are never substituted";
  EXPECT_EQ(textChanges(), 1);
}

TEST(ReadOut, WithoutControllerDragAndWheelChangeNothing) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"bridge", "ui.delay"}, {"element", "0"}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getController(), nullptr);
  // Building the scene may have sent commands of its own; clearing them leaves those caused by the
  // wheel.
  commands().clear();
  CAttributeMap wheel = knobtest::mouse(5, 5, {{"delta", 1}});
  EXPECT_EQ(firstLine(r->onMouseWheel(wheel)), "");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(s.value(), 0.5);
}

TEST(ReadOut, WithAControllerTheWheelSteps) {
  ReadOutScene s;
  CReadOut* r = s.readOut({{"bridge", "ui.delay"},
                           {"element", "0"},
                           {"needs-ui-param-controller", "true"},
                           {"ui-param-controller-tag", "ui:ui-param-controller"}});
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->getController(), nullptr);
  CAttributeMap wheel = knobtest::mouse(5, 5, {{"delta", 1}});
  EXPECT_EQ(firstLine(r->onMouseWheel(wheel)), "");
  // One wheel notch moves the value from 0.5 to 0.55, a step of 0.05.
  EXPECT_NEAR(s.value(), 0.55, 1e-12);
}

// ---------------------------------------------------------------------------------------------
// Quick entry

namespace {

// The delay's quick entry: a plain read-out, the converter (2 decimals, 6 elements) over the
// parameter "plugin.digits" (6 digits of 0 .. 9), and the box joining them.
struct QuickEntryScene : ReadOutScene {
  QuickEntryScene() {
    rig.define("plugin.digits", "Digits", {{1, 1, 1, 1, 1, 1}}, 0.0, 9.0, true);
    rig.bridge("digits", "plugin.digits");
    // The entry has no bridge, so typed text becomes its title instead of being written to a
    // parameter. The box is built last, when the read-out and the converter it names by path both
    // exist.
    entry = readOut({{"element", "0"}}, "entry");
    conv = rig.build<qel::CQuickEntryFieldDecConv>(rig.ui, "ui:quick-entry-field-dec-conv", "conv",
                                                   {{"decimals", "2"}, {"element-count", "6"}});
    rig.uiParam(conv, "ui-param-values", {{"bridge", "ui.digits"}});
    box = rig.build<qel::CEditBoxQuickEntry>(rig.ui, "ui:editbox-quick-entry", "box",
                                             {{"is-root-view", "1"}, {"window", "ui.window"}, {"readout", "ui.entry"},
                                              {"conv", "ui.conv"}});
  }
  // Reads the digits on the audio side, so the loop must have run after an edit before this is
  // called. Element 0 is the lowest digit: with 2 decimals, elements 0 and 1 are the hundredths
  // and tenths, and element 2 is the units.
  std::vector<int> digits() {
    std::vector<int> out;
    for (int e = 0; e < 6; ++e)
      out.push_back(int(rig.audioValue("plugin.digits", 0, e)));
    return out;
  }
  CReadOut* entry = nullptr;
  qel::CQuickEntryFieldDecConv* conv = nullptr;
  qel::CEditBoxQuickEntry* box = nullptr;
};

} // namespace

// The number is scaled by 100 for the 2 decimals, rounded and split from the lowest digit up.
// "123.456" gives 12345.6, then 12346, then 6 4 3 2 1 0. A comma counts as the decimal point, so
// "12,5" gives 1250. "99999" would need more than six digits and stops at all nines, a negative
// number stops at zeros, and exponents are accepted.
TEST(QuickEntry, TypedNumbersBecomeDigitsInOneStep) {
  struct Case {
    char const* typed;
    std::vector<int> digits;
  };
  Case const cases[] = {
      {"123.456", {6, 4, 3, 2, 1, 0}}, {"12,5", {0, 5, 2, 1, 0, 0}}, {"99999", {9, 9, 9, 9, 9, 9}},
      {"-5", {0, 0, 0, 0, 0, 0}},      {"1e3", {0, 0, 0, 0, 0, 1}},      {"2.5E-1", {5, 2, 0, 0, 0, 0}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.typed);
    QuickEntryScene s;
    ASSERT_NE(s.box, nullptr);
    std::vector<std::string> history = s.rig.history();
    ASSERT_EQ(firstLine(ReadOutScene::type(s.entry, c.typed)), "");
    // The edit reaches the audio side through the loop; without this run digits() could still read
    // the old values.
    s.rig.loop.runUntilIdle();
    EXPECT_EQ(s.digits(), c.digits);
    history.push_back("Digits change");
    EXPECT_EQ(s.rig.history(), history);
    EXPECT_EQ(ReadOutScene::title(s.entry), "");
    EXPECT_EQ(textChanges(), 1) << "emptying the read-out sends nothing";
  }
}

// A text that is no number converts nothing (not 0 over the value the user had).
TEST(QuickEntry, TextThatIsNoNumberConvertsNothing) {
  // The whole text has to be a number. "1e" and "1.2.3" begin with a valid one, so a parser that
  // stops at the first bad character would wrongly accept them. The earlier "12.5" must survive as
  // 1250.
  for (char const* typed : {"abc", "1e", "1.2.3", "-"}) {
    SCOPED_TRACE(typed);
    QuickEntryScene s;
    ASSERT_NE(s.box, nullptr);
    ASSERT_EQ(firstLine(ReadOutScene::type(s.entry, "12.5")), "");
    s.rig.loop.runUntilIdle();
    ASSERT_EQ(firstLine(ReadOutScene::type(s.entry, typed)), "");
    s.rig.loop.runUntilIdle();
    EXPECT_EQ(s.digits(), std::vector<int>({0, 5, 2, 1, 0, 0}));
  }
}

TEST(QuickEntry, MissingConverterConvertsNothing) {
  QuickEntryScene s;
  // A path that leads to no object is accepted when set; its effect shows at conversion, where no
  // undo step is made and the typed text is not cleared.
  ASSERT_EQ(firstLine(s.box->setAttribute(CString("conv"), CString("ui.nothing"), true)), "");
  std::vector<std::string> const history = s.rig.history();
  ASSERT_EQ(firstLine(ReadOutScene::type(s.entry, "1")), "");
  s.rig.loop.runUntilIdle();
  EXPECT_EQ(s.rig.history(), history);
  EXPECT_EQ(ReadOutScene::title(s.entry), "1") << "the text stays";
}
