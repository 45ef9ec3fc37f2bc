// The selectors: rows of buttons made from run-time templates, titles with keys, the active button
// through rebuilds and releases, and the frame-rate and scale selectors that store a user's choice
// through a shared attribute into the application-data stores of the test folders.

#include <gtest/gtest.h>

#include "Core/CAppData.h"
#include "Core/CSharedAttribute.h"
#include "Core/CUpdateNotifier.h"
#include "UI/ButtonRig.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorScale.h"

using buttonrig::Buttons;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using Names = std::vector<std::string>;

namespace {

// Indexes reported by releases, in order, as the raw text of the "index" parameter. It is a global
// that outlives each test, so SetUp has to clear it or a test would see the releases of the one
// before.
std::vector<std::string> g_released;

// The base class with its "button-released" noted.
class TestSelector : public qel::CSelector {
public:
  static CObject* create() { return new TestSelector; }
  // Notes the index before calling the base class, so a release is recorded even when the base
  // handler returns an error.
  long onButtonReleased(qel::CAttributeMap& params) override {
    auto const* node = params.findNode(CString("index"));
    g_released.push_back(node ? text(node->value.getString()) : "(none)");
    return CSelector::onButtonReleased(params);
  }
};

// Counts the writes of one item of a store.
class WriteCounter : public qel::CAppDataListener<WriteCounter> {
public:
  WriteCounter(qel::CAppData& store, char const* item) : qel::CAppDataListener<WriteCounter>(this), key(item) {
    // Registers in the body because the address of key is handed over, and key is only constructed
    // after the base class.
    setUpdateNotifier(&store, &key);
  }
  // Unregisters while key still exists: members are destroyed after this body, and the store was
  // given a pointer to key.
  ~WriteCounter() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(qel::CUpdateData const*) override { ++writes; }
  CString key;
  int writes = 0;
};

// Fixture that registers the selector templates, builds selectors under the root view and drives
// their buttons. The helpers that use ASSERT only leave themselves on a failure; the calling test
// goes on.
class Selectors : public Buttons {
protected:
  void SetUp() override {
    Buttons::SetUp();
    g_released.clear();
    // The handlers are those of the base class; the override in TestSelector is reached because
    // onButtonReleased is virtual.
    reg("test:selector", &TestSelector::create, &qel::CSelector::registerHandlers);
    reg("ui:selector-fps", &qel::CSelectorFPS::create, &qel::CSelectorFPS::registerHandlers);
    reg("ui:selector-scale", &qel::CSelectorScale::create, &qel::CSelectorScale::registerHandlers);
    reg("core:shared-attribute", &qel::CSharedAttribute::create, &qel::CSharedAttribute::registerHandlers);
  }
  qel::CSelector* selector(char const* tag, char const* name, uirig::Attrs attrs, std::string* error = nullptr) {
    // The defaults go in front of the caller's attributes, so a name given twice takes the
    // caller's value: "view-command-tag" set to "test:none" replaces the default in the
    // missing-template test.
    attrs.insert(attrs.begin(), {{"button-tag", "test:selector-button"},
                                 {"run-event-params-tag", "test:plain"},
                                 {"param-data-tag", "test:param"},
                                 {"view-command-tag", "test:view-command"},
                                 {"button-width", "compact"}});
    return l->rig.build<qel::CSelector>(root, tag, name, attrs, error);
  }
  static Names titles(qel::CSelector* s, char const* attr = "title") {
    Names out;
    for (int i = 0; i < s->getButtonCount(); ++i)
      out.push_back(text(s->getButton(i)->getStringAttribute(CString(attr))));
    return out;
  }
  // Which buttons are active, as "-" and "*".
  static std::string actives(qel::CSelector* s) {
    std::string out;
    // The cast is unchecked, so it needs the "button-tag" template to make a CButton for each
    // place in the row.
    for (int i = 0; i < s->getButtonCount(); ++i)
      out += static_cast<qel::CButton*>(s->getButton(i))->isActive ? "*" : "-";
    return out;
  }
  void setTitles(qel::CValueList* values, std::vector<char const*> const& items) {
    qel::CStructArray<CString, 32> texts;
    for (char const* t : items)
      texts.add(CString(t));
    ASSERT_EQ(firstLine(values->setValues(texts)), "");
    l->rig.loop.runUntilIdle(); // the old row leaves
  }
  // Calls the button's release handler directly, with no press or mouse position, then runs the
  // loop until idle so that the effects of the release have settled before the test looks.
  void release(qel::CSelector* s, int index) {
    qel::CAttributeMap none;
    ASSERT_EQ(firstLine(static_cast<qel::CButton*>(s->getButton(index))->onMouseRelease(none)), "");
    l->rig.loop.runUntilIdle();
  }
};

} // namespace

TEST_F(Selectors, RowsFromTheCountOrTheList) {
  list("empty", {});
  list("two", {"Low", "High"});
  struct Case {
    char const* what;
    uirig::Attrs attrs;
    Names titles;
    // Expected active index, -1 for none. Without "active-button" a row with buttons starts at 0;
    // an index past the row gives -1 and is not clamped to the last button.
    int active;
  } const cases[] = {
      {"no list, no count", {}, {}, -1},
      {"a count", {{"button-count", "3"}}, {"?", "?", "?"}, 0},
      {"a list overrides the count", {{"button-count", "3"}, {"button-title-list", "ui.two"}}, {"Low", "High"}, 0},
      {"an empty list too", {{"button-count", "3"}, {"button-title-list", "ui.empty"}}, {}, -1},
      {"active-button past the row", {{"button-count", "2"}, {"active-button", "5"}}, {"?", "?"}, -1},
  };
  // Gives each row its own name (row0, row1 and so on), as they all become children of the same
  // root.
  int n = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    qel::CSelector* s = selector("test:selector", ("row" + std::to_string(n++)).c_str(), c.attrs);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(titles(s), c.titles);
    // No separator is set here, so the shown title and the full title are the same text.
    EXPECT_EQ(titles(s, "real-title"), c.titles);
    EXPECT_EQ(s->getActiveIndex(), c.active);
  }
}

TEST_F(Selectors, SeparatorKeysKeepTheActiveButtonThroughRebuilds) {
  // The last separator splits title from key: "Big|b|x" shows "Big|b" and has the key "x". An
  // entry without a separator, like "Plain", is its own key.
  qel::CValueList* values = list("keyed", {"Small|s", "Big|b|x", "Plain"});
  qel::CSelector* s = selector("test:selector", "keyed", {{"button-title-list", "ui.keyed"}, {"separator-char", "|"}, {"active-button", "2"}});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(titles(s), (Names{"Small", "Big|b", "Plain"}));
  EXPECT_EQ(titles(s, "real-title"), (Names{"Small|s", "Big|b|x", "Plain"}));
  EXPECT_EQ(actives(s), "--*");

  // The shown part changes, the key at the active index does not: it stays.
  setTitles(values, {"Tiny|s", "Huge|x", "Other|Plain"});
  // Index 2 went from "Plain" to "Other|Plain"; both have the key "Plain", so the button stays
  // active.
  EXPECT_EQ(actives(s), "--*");
  EXPECT_EQ(s->getButtonCount(), 3);
  // Another key at the active index: the first button.
  setTitles(values, {"Tiny|s", "Huge|x", "Other|o"});
  // The key at index 2 is now "o" instead of "Plain", so the choice falls back to index 0 and not
  // to none.
  EXPECT_EQ(actives(s), "*--");
  // A shorter row than the active index: nothing active, nothing read.
  ASSERT_EQ(firstLine(s->setAttribute(CString("active-button"), 2, true)), "");
  setTitles(values, {"Tiny|s"});
  EXPECT_EQ(actives(s), "-");
  // The old buttons are gone from the tree.
  int buttons = 0;
  // The children may include objects other than buttons, so only those that cast to CButton count.
  // An old button left behind would push the count above 1.
  for (int i = 0; i < s->getChilds().getCount(); ++i)
    buttons += qel::detail::objectAs<qel::CButton>(s->getChilds()[i].Ptr) ? 1 : 0;
  EXPECT_EQ(buttons, 1);
}

TEST_F(Selectors, AReleaseMakesItsButtonActive) {
  list("three", {"A", "B", "C"});
  qel::CSelector* s = selector("test:selector", "three", {{"button-title-list", "ui.three"}});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(actives(s), "*--");
  release(s, 2);
  EXPECT_EQ(g_released, (Names{"2"}));
  EXPECT_EQ(actives(s), "--*");
  release(s, 2);
  EXPECT_EQ(actives(s), "--*") << "releasing the active button changes nothing";
  // An index that does not parse leaves none active.
  qel::CAttributeMap bad;
  // Runs the event directly, without a button, because a real button would send its own valid
  // index.
  bad[CString("index")] = "x";
  ASSERT_EQ(firstLine(s->runEvent(CString("button-released"), bad)), "");
  EXPECT_EQ(actives(s), "---");
}

TEST_F(Selectors, AMissingTemplateFailsTheRebuildAndKeepsTheButtonsMade) {
  list("two", {"A", "B"});
  std::string error;
  qel::CSelector* s = selector("test:selector", "broken", {{"button-title-list", "ui.two"}, {"view-command-tag", "test:none"}}, &error);
  EXPECT_EQ(error, "Run-time template 'test:none' does not exist.");
  ASSERT_NE(s, nullptr);
  // One of two: the button for "A" was already in the row when its command template turned out to
  // be missing, and the rebuild stopped before "B".
  EXPECT_EQ(s->getButtonCount(), 1);
}

TEST_F(Selectors, FrameRateFollowsTheValueAndStoresAChoice) {
  list("fps", {"20", "30", "40", "50", "60"});
  // Built before the selector, whose "value" reads from it. With "is-global" the choice lands in
  // AppDataGlobal, where the test looks for it below.
  l->rig.build<CObject>(l->rig.ui, "core:shared-attribute", "fps-data",
                        {{"is-global", "true"}, {"attribute", "frames-per-second"}, {"data-name", "frames-per-second"}, {"def-value", "40"}});
  qel::CSelector* s = selector("ui:selector-fps", "fps",
                               {{"button-title-list", "ui.fps"}, {"shared-attribute", "ui.fps-data"}, {"active-button", "-1"},
                                {"value", "{*/ui.fps-data frames-per-second}"}});
  ASSERT_NE(s, nullptr);
  l->rig.loop.runUntilIdle();
  struct Case {
    int value;
    char const* active;
  } const cases[] = {{45, "-----"}, {40, "--*--"}, {60, "----*"}, {0, "-----"}};
  // The match is exact, not nearest: 45 lies between the titles 40 and 50 and activates neither.
  for (auto const& c : cases) {
    ASSERT_EQ(firstLine(s->setAttribute(CString("value"), c.value, true)), "");
    EXPECT_EQ(actives(s), c.active) << c.value;
  }
  // Created only now, so the writes counted are those from the release on.
  WriteCounter writes(qel::AppDataGlobal, "frames-per-second");
  release(s, 3);
  EXPECT_EQ(text(qel::AppDataGlobal.getString(CString("frames-per-second"), CString())), "50");
  EXPECT_EQ(actives(s), "---*-") << "the stored value comes back and keeps the choice";
  EXPECT_EQ(writes.writes, 1) << "the echo writes nothing";

  // Titles that are no numbers count as 0 and match a selector without a value.
  list("words", {"fast", "slow"});
  qel::CSelector* words = selector("ui:selector-fps", "words", {{"button-title-list", "ui.words"}, {"active-button", "-1"}});
  ASSERT_NE(words, nullptr);
  // Both titles read as 0 and so both match; the first one wins.
  EXPECT_EQ(actives(words), "*-");
}

TEST_F(Selectors, ScalePicksTheNearestAndStoresFourDecimals) {
  list("scales", {"80%", "100%", "125%"});
  // Without "is-global" the choice goes to AppDataLocal, unlike the frame rate.
  l->rig.build<CObject>(l->rig.ui, "core:shared-attribute", "scale-data",
                        {{"attribute", "scale"}, {"data-name", "ui-scale"}, {"def-value", "1.0"}});
  qel::CSelector* s = selector("ui:selector-scale", "scale",
                               {{"button-title-list", "ui.scales"}, {"shared-attribute", "ui.scale-data"}, {"active-button", "-1"},
                                {"button-count", "0"}, {"is-right-click-allowed", "false"}});
  ASSERT_NE(s, nullptr);
  struct Case {
    double scale;
    char const* active;
  } const cases[] = {{1.1, "-*-"}, {1.125, "-*-"}, {0.5, "*--"}, {2.0, "--*"}, {1100.0, "---"}};
  // For 1.1 the distances are 0.3, 0.1 and 0.15, so 100% wins. 1.125 is 0.125 from both 1.0 and
  // 1.25, and the earlier button takes the tie. 2.0 still picks 125%, but 1100.0 is too far off
  // and leaves none active.
  for (auto const& c : cases) {
    ASSERT_EQ(firstLine(s->setAttribute(CString("scale"), c.scale, true)), "");
    EXPECT_EQ(actives(s), c.active) << c.scale;
  }

  // The stored value comes back through the shared attribute's scheme.
  ASSERT_EQ(firstLine(s->setAttribute(CString("scale"), CString("{*/ui.scale-data scale}"), true)), "");
  // Lets the bound value arrive before the counter starts.
  l->rig.loop.runUntilIdle();
  WriteCounter writes(qel::AppDataLocal, "ui-scale");
  // The stored string item, decoded from its block: a 32-bit count and the text.
  auto stored = [] {
    qel::CByteBuffer data;
    qel::AppDataLocal.getData(CString("ui-scale"), data, qel::CAppData::kTagString, true);
    if (data.capacity() < 4)
      return std::string("(none)");
    // The count is little-endian: bytes 6, 0, 0, 0 give 6, the length of "0.8000". Each byte is
    // widened before the shift so that a high top byte does not run into the sign bit of an int.
    uint32_t const count = uint32_t(data.data()[0]) | uint32_t(data.data()[1]) << 8 | uint32_t(data.data()[2]) << 16 |
                           uint32_t(data.data()[3]) << 24;
    if (count + 4 > uint32_t(data.capacity()))
      return std::string("(bad)");
    return std::string(reinterpret_cast<char const*>(data.data()) + 4, count);
  };
  release(s, 0);
  EXPECT_EQ(stored(), "0.8000");
  EXPECT_EQ(actives(s), "*--");
  release(s, 2);
  EXPECT_EQ(stored(), "1.2500");
  release(s, 1);
  EXPECT_EQ(stored(), "1.0000");
  EXPECT_EQ(actives(s), "-*-");
  EXPECT_EQ(writes.writes, 3) << "one write a choice; the echoes write nothing";
  // A programmatic change and pressing the active button write nothing.
  ASSERT_EQ(firstLine(s->setAttribute(CString("active-button"), 2, true)), "");
  release(s, 2);
  EXPECT_EQ(writes.writes, 3);
  // Button 2 is 125%, so a write from either step would have left "1.2500" here.
  EXPECT_EQ(stored(), "1.0000");
}
