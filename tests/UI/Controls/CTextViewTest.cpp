// The text view: where its paragraphs come from (title, value list, generated list, its own
// children), its attributes, its layout (automatic height, compact size, scroll ratios, clip
// regions) and its drawing, compared with plain forms drawn from the block font's geometry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "TextViewTestSupport.h"

using qel::CRectangle;
using qel::CString;
using qel::CTextView;
using qeltest::Attrs;
using qeltest::rowOf;
using qeltest::TextViewRig;

namespace {

using Paragraphs = std::vector<std::string>;

class TextViews : public ::testing::Test {
protected:
  void SetUp() override {
    savedScale = qel::LocalSettings.uiScale;
    ASSERT_NE(kit.window(256, 128), nullptr);
  }
  void TearDown() override { qel::LocalSettings.uiScale = savedScale; }

  double attr(qel::CObject* o, char const* name) { return o->getDoubleAttribute(CString(name)); }

  TextViewRig kit;
  double savedScale = 1.0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Text sources

TEST_F(TextViews, ATitleBeatsTheTextSource) {
  ASSERT_NE(kit.valueList("values", {"one", "two"}), nullptr);
  CTextView* v = kit.textView(kit.root, "label", {{"title", "T"}, {"text-source", "values"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"T"}));
  // The source is never bound: its changes do not reach the view.
  TextViewRig::setValues(qel::detail::objectAs<qel::CValueList>(kit.rig.root->findObjectInternal(CString("values"))),
                         {"three"});
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"T"}));
}

TEST_F(TextViews, ValueListsAreCutAtTheLastSeparatorAndFollowed) {
  qel::CValueList* list = kit.valueList("values", {"Gain;dB;3", "Mix", "Pan;L"});
  CTextView* v = kit.textView(kit.root, "list", {{"text-source", "values"}, {"separator-char", ";"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"Gain;dB", "Mix", "Pan"}));
  TextViewRig::setValues(list, {"A;1", "B"});
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"A", "B"}));
  // A separator of several characters is a text.
  CTextView* w = kit.textView(kit.root, "list2", {{"text-source", "values"}, {"separator-char", ";1"}});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(w), Paragraphs({"A", "B"}));
}

TEST_F(TextViews, SingleValueOfAValueList) {
  kit.valueList("values", {"a", "b", "c"});
  struct Case {
    char const* index;
    Paragraphs expected;
  } const cases[] = {{"1", {"b"}}, {"3", {""}}, {"-1", {"a", "b", "c"}}};
  int n = 0;
  for (Case const& c : cases) {
    std::string const name = "single" + std::to_string(n++);
    CTextView* v = kit.textView(kit.root, name.c_str(), {{"text-source", "values"}, {"text-source-single-value", c.index}});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(TextViewRig::paragraphs(v), c.expected) << c.index;
    EXPECT_FALSE(v->getIsDisabled());
  }
}

TEST_F(TextViews, AnEmptySourceShowsTheNoItemsTitleOnlyWhenParagraphsMayBeMissing) {
  qel::CValueList* list = kit.valueList("values", {});
  CTextView* allowed = kit.textView(kit.root, "allowed",
                                    {{"text-source", "values"}, {"allow-no-paragraphs", "1"}, {"no-items-title", "<no items>"}});
  CTextView* plain = kit.textView(kit.root, "plain", {{"text-source", "values"}, {"no-items-title", "<no items>"}});
  ASSERT_TRUE(allowed && plain);
  EXPECT_EQ(TextViewRig::paragraphs(allowed), Paragraphs({"<no items>"}));
  EXPECT_TRUE(allowed->isShowingNoItemsTitle);
  EXPECT_TRUE(allowed->getIsDisabled());
  EXPECT_EQ(TextViewRig::paragraphs(plain), Paragraphs({""}));
  EXPECT_FALSE(plain->isShowingNoItemsTitle);
  EXPECT_FALSE(plain->getIsDisabled());
  // The placeholder is drawn, in the disabled text colour.
  kit.place(allowed, CRectangle{0, 0, 120, 20});
  auto b = kit.render({kit.root, allowed}, 256, 128);
  int glyphPixels = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 120; ++x)
      glyphPixels += qeltest::px(*b, x, y)[0] == 100;
  EXPECT_GT(glyphPixels, 20);
  // The next update with items enables the view again.
  TextViewRig::setValues(list, {"x"});
  EXPECT_EQ(TextViewRig::paragraphs(allowed), Paragraphs({"x"}));
  EXPECT_FALSE(allowed->isShowingNoItemsTitle);
  EXPECT_FALSE(allowed->getIsDisabled());
}

TEST_F(TextViews, OwnParagraphChildrenWithoutASource) {
  // Built in the tree's order: attributes, init, initAttrs, the paragraph children, initChilds.
  // A source that names nothing is not an error and logs nothing.
  kit.rig.console.lines.clear();
  qel::CObject* made = nullptr;
  ASSERT_EQ(kit.root->addChild(made, CString("ui:textview"), CString("help"), true), 0);
  for (auto const& a : Attrs{{"font-name", "shared::font.test"}, {"text-color", "/Ink"}, {"text-source", "nothing"}})
    ASSERT_EQ(made->setAttribute(CString(a.first), CString(a.second), false), 0);
  ASSERT_EQ(made->init(), 0);
  ASSERT_EQ(made->initAttrs(), 0);
  for (char const* line : {"One", "Two"}) {
    qel::CObject* p = qeltest::addPlain(made, line, "ui:textview-p");
    qel::CObject* content = qeltest::addPlain(p, "c", "content");
    ASSERT_TRUE(p && content);
    ASSERT_EQ(content->setAttribute(CString("value"), CString(line), false), 0);
  }
  ASSERT_EQ(made->initChilds(), 0);
  auto* v = qel::detail::objectAs<CTextView>(made);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"One", "Two"}));
  EXPECT_EQ(kit.rig.console.lines.size(), 0u);
}

TEST_F(TextViews, GeneratedListsMarkDisabledItemsAndShowTheActiveOne) {
  qeltest::TestDynList* list = kit.dynList("presets");
  ASSERT_NE(list, nullptr);
  list->items = {"First", "Second;x", "[N/A]Third"};
  list->disabled = {1, 2};
  list->activeItem = 0;
  CTextView* v = kit.textView(kit.root, "list", {{"text-source", "presets"}, {"separator-char", ";"},
                                                  {"active-paragraph-prefix", ">"}, {"dynamic-list-parent-id", "-1"}});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->subListId, 0);
  qel::CTextEditor* e = v->getEditor();
  ASSERT_EQ(e->getParagraphCount(), 3);
  EXPECT_FALSE(e->getParagraph(0).isDisabled);
  // The prefix is put in front once: an item that carries it already is not marked twice.
  EXPECT_TRUE(e->getParagraph(1).isDisabled);
  EXPECT_EQ(qeltest::text(e->getParagraph(1).text), "Second");
  EXPECT_TRUE(e->getParagraph(2).isDisabled);
  EXPECT_EQ(qeltest::text(e->getParagraph(2).text), "Third");
  EXPECT_EQ(e->getActiveParagraph(), 0);
  EXPECT_EQ(qeltest::text(e->getLaidOutString(0)), ">First");
  // "dynamic-list-updated" refills the view.
  list->items = {"Only"};
  list->disabled = {};
  ASSERT_EQ(list->notifyDynListChange(), 0);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"Only"}));
}

TEST_F(TextViews, TabGroupsShareOneListUnderTheRootView) {
  Attrs const group{{"tab-group", "main.knobs#2"}, {"value-list-manual-tag", "ui:value-list-manual"}};
  CTextView* a = kit.textView(kit.root, "a", group);
  CTextView* b = kit.textView(kit.root, "b", group);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qeltest::text(a->tabGroupListPath), ".tab-group-value-list-main--knobs--2");
  auto* list = qel::detail::objectAs<qel::CValueList>(kit.root->findObjectInternal(a->tabGroupListPath));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(qeltest::text(list->getName()), "tab-group-value-list-main--knobs--2");
  ASSERT_EQ(list->getValues(false).getCount(), 2);
  EXPECT_EQ(list->getValues(false)[0], a->getFullName());
  EXPECT_EQ(list->getValues(false)[1], b->getFullName());
}

TEST_F(TextViews, ATabGroupListThatIsNoValueListRefusesTheView) {
  qel::CObject* made = nullptr;
  std::string const err = kit.rig.build(kit.root, "ui:textview", "a",
                                        {{"font-name", "shared::font.test"}, {"tab-group", "g"}, {"value-list-manual-tag", "ui:view"}},
                                        &made);
  EXPECT_NE(err.find("Unable to create tab group value list"), std::string::npos) << err;
}

TEST_F(TextViews, MaxItemCountAsksForThatManyLinesAndGaps) {
  // Ascent 10, descent 3, spacing 10: 3 lines and the 2 gaps between them, 3 x 13 + 2 x 10.
  CTextView* v = kit.textView(kit.root, "list", {{"max-item-count", "3"}, {"paragraph-spacing", "10"}});
  ASSERT_NE(v, nullptr);
  EXPECT_DOUBLE_EQ(attr(v, "max-text-height"), 59.0);
  EXPECT_DOUBLE_EQ(v->maxTextHeight, 59.0);
}

TEST_F(TextViews, FontNameErrors) {
  CTextView* v = kit.textView(kit.root, "label", {{"title", "abc"}});
  ASSERT_NE(v, nullptr);
  std::string err = qeltest::firstLine(v->setAttribute(CString("font-name"), CString(""), true));
  EXPECT_NE(err.find("Attribute 'font-name' is empty"), std::string::npos) << err;
  err = qeltest::firstLine(v->setAttribute(CString("font-name"), CString("shared::font.none"), true));
  EXPECT_NE(err.find("Font 'shared::font.none' not found."), std::string::npos) << err;
  // The fonts stay; the same path again changes nothing and fails no more.
  EXPECT_NE(v->getEditor()->fonts[qel::CFontObject::kRegular], nullptr);
  EXPECT_EQ(qeltest::firstLine(v->setAttribute(CString("font-name"), CString("shared::font.none"), true)), "");
}

TEST_F(TextViews, TitleChangesAndTheFocus) {
  CTextView* v = kit.textView(kit.root, "field", {{"title", "abc"}});
  ASSERT_NE(v, nullptr);
  v->isFocused = true;
  ASSERT_EQ(v->setAttribute(CString("title"), CString("new"), true), 0);
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"abc"}));
  CTextView* w = kit.textView(kit.root, "field2", {{"title", "abc"}, {"do-update-when-focused", "1"}, {"is-read-only", "0"}});
  ASSERT_NE(w, nullptr);
  kit.place(w, CRectangle{0, 0, 200, 20});
  w->isFocused = true;
  ASSERT_EQ(w->setAttribute(CString("title"), CString("new"), true), 0);
  EXPECT_EQ(TextViewRig::paragraphs(w), Paragraphs({"new"}));
  qel::CTextEditor* e = w->getEditor();
  EXPECT_EQ(e->selectionStart.index, 0);
  EXPECT_EQ(e->selectionEnd.index, 3);
}

TEST_F(TextViews, TextAlignmentWords) {
  struct Case {
    char const* word;
    qel::CTextWrapper::ETextAlignment expected;
  } const cases[] = {{"left", qel::CTextWrapper::kAlignLeft},     {"right", qel::CTextWrapper::kAlignRight},
                     {"justify", qel::CTextWrapper::kAlignJustify}, {"center", qel::CTextWrapper::kAlignCenter},
                     {"middle", qel::CTextWrapper::kAlignCenter},   {"", qel::CTextWrapper::kAlignCenter}};
  CTextView* v = kit.textView(kit.root, "label", {{"title", "x"}});
  ASSERT_NE(v, nullptr);
  for (Case const& c : cases) {
    ASSERT_EQ(v->setAttribute(CString("text-alignment"), CString(c.word), true), 0);
    EXPECT_EQ(v->getEditor()->textAlignment, c.expected) << c.word;
  }
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(TextViews, AutomaticHeightFollowsTheTextUpToEightAboveTheMaximum) {
  // One line of 13 + modifier.
  struct Case {
    char const* modifier;
    double height;
  } const cases[] = {{"37", 50.3}, {"92", 105.3}, {"95", 100.0}, {"200", 100.0}};
  int n = 0;
  for (Case const& c : cases) {
    std::string const name = "auto" + std::to_string(n++);
    CTextView* v = kit.textView(kit.root, name.c_str(), {{"title", "abc"}, {"max-text-height", "100"}, {"line-height-modifier", c.modifier}});
    ASSERT_NE(v, nullptr);
    kit.place(v, CRectangle{0, 0, 200, 40});
    EXPECT_NEAR(attr(v, "height"), c.height, 1e-9) << c.modifier;
  }
}

TEST_F(TextViews, CompactWidthLeavesRoomForTheCursorOfAnEditableText) {
  CTextView* readOnly = kit.textView(kit.root, "a", {{"title", "abc"}});
  CTextView* editable = kit.textView(kit.root, "b", {{"title", "abc"}, {"is-read-only", "0"}});
  CTextView* wrapped = kit.textView(kit.root, "c", {{"title", "abc"}, {"is-text-wrapped", "1"}});
  ASSERT_TRUE(readOnly && editable && wrapped);
  double width = 0, height = 0;
  readOnly->getEditor()->getTextSize(width, height);
  EXPECT_GT(width, 29.0);
  EXPECT_DOUBLE_EQ(attr(readOnly, "compact-width"), width);
  EXPECT_DOUBLE_EQ(attr(editable, "compact-width"), width + 2.0);
  EXPECT_DOUBLE_EQ(attr(readOnly, "compact-height"), height);
  EXPECT_EQ(wrapped->findAttribute(CString("compact-width")), nullptr);
  // At scale 2 the sizes are stored unscaled.
  qel::LocalSettings.uiScale = 2.0;
  CTextView* big = kit.textView(kit.root, "d", {{"title", "abc"}});
  ASSERT_NE(big, nullptr);
  big->getEditor()->getTextSize(width, height);
  EXPECT_DOUBLE_EQ(attr(big, "compact-height"), height / 2.0);
}

TEST_F(TextViews, ScrollRatiosKeepTheOffsetInRange) {
  struct Case {
    char const* modifier; // text height 13 + modifier
    double ratio, offset;
  } const cases[] = {{"287", 1.0 / 3.0, 2.0 / 3.0}, {"88", 1.0, 0.0}};
  int n = 0;
  for (Case const& c : cases) {
    std::string const name = "scroll" + std::to_string(n++);
    CTextView* v = kit.textView(kit.root, name.c_str(),
                                {{"title", "abc"}, {"is-scrollable", "1"}, {"line-height-modifier", c.modifier}, {"offset-y", "0.9"}});
    ASSERT_NE(v, nullptr);
    kit.place(v, CRectangle{0, 0, 200, 100});
    ASSERT_EQ(v->updateCompactSize(), 0);
    EXPECT_NEAR(attr(v, "ratio-y"), c.ratio, 1e-9) << c.modifier;
    EXPECT_NEAR(attr(v, "offset-y"), c.offset, 1e-9) << c.modifier;
  }
}

TEST_F(TextViews, ScrollingToAParagraphDuringTheFirstSecond) {
  CTextView* v = kit.textView(kit.root, "list", {{"text-source", "values"}, {"is-scrollable", "1"}, {"paragraph-spacing", "0"}});
  ASSERT_NE(v, nullptr);
  std::vector<std::string> items(30, "item");
  qel::CValueList* list = kit.valueList("values", items);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(v->onTextSourceUpdate(), 0);
  kit.place(v, CRectangle{0, 0, 200, 65});
  ASSERT_EQ(v->updateRatio(), 0);
  // Paragraph 10 lies at 130 of a text 390 high: (130 + 143 - 65) / 2 / 390.
  v->scrollParagraph = 10;
  ASSERT_EQ(v->doScrollToParagraph(), 0);
  EXPECT_NEAR(attr(v, "offset-y"), (130.0 + 143.0 - 65.0) * 0.5 / 390.0, 1e-9);
  // Beyond the last paragraph: the end of the text; the first paragraph does not scroll.
  v->scrollParagraph = 40;
  ASSERT_EQ(v->doScrollToParagraph(), 0);
  double const ratio = v->getViewArea()->getValue(qel::CViewArea::VarRatioY);
  EXPECT_NEAR(attr(v, "offset-y"), 1.0 - ratio, 1e-6);
  v->scrollParagraph = 0;
  ASSERT_EQ(v->doScrollToParagraph(), 0);
  EXPECT_NEAR(attr(v, "offset-y"), 1.0 - ratio, 1e-6);
}

// A list of rows scrolls a row into sight on a whole row: the row nearest to where centring would
// put the top starts the shown part (here 101.5 is centred, the row at 104 starts it), so no row
// is cut at the top.
TEST_F(TextViews, ScrollingAListToARowStartsTheShownPartOnAWholeRow) {
  CTextView* v = kit.textView(kit.root, "list", {{"text-source", "values"}, {"is-scrollable", "1"}, {"paragraph-spacing", "0"},
                                                 {"is-paragraph-selectable", "1"}});
  ASSERT_NE(v, nullptr);
  qel::CValueList* list = kit.valueList("values", std::vector<std::string>(30, "item"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(v->onTextSourceUpdate(), 0);
  kit.place(v, CRectangle{0, 0, 200, 70});
  ASSERT_EQ(v->updateRatio(), 0);
  v->scrollParagraph = 10;
  ASSERT_EQ(v->doScrollToParagraph(), 0);
  EXPECT_NEAR(attr(v, "offset-y"), 104.0 / 390.0, 1e-9);
}

// A window that manages rows finds its lists as views that answer the list interface, and drives
// them through it alone.
TEST_F(TextViews, AManagingWindowFindsAndDrivesTheTextViewAsAList) {
  std::vector<std::string> items;
  for (int i = 0; i < 30; ++i)
    items.push_back(i == 3 ? "[N/A]off" : "item" + std::to_string(i));
  qel::CValueList* list = kit.valueList("values", items);
  CTextView* v = kit.textView(kit.root, "list", {{"text-source", "values"}, {"is-scrollable", "1"}, {"paragraph-spacing", "0"},
                                                 {"is-paragraph-selectable", "1"}, {"allow-no-paragraphs", "1"},
                                                 {"no-items-title", "<none>"}});
  ASSERT_TRUE(list && v);
  kit.place(v, CRectangle{0, 0, 200, 65});
  ASSERT_EQ(v->updateRatio(), 0);
  // The lookup the preset manager makes: a tree object that is also a list.
  qel::CTextListView* rows = dynamic_cast<qel::CTextListView*>(kit.root->findObject(CString(".list")));
  ASSERT_EQ(rows, static_cast<qel::CTextListView*>(v));
  EXPECT_EQ(rows->getTextSourceList(), list);
  EXPECT_EQ(rows->getShownParagraphCount(), 30);
  EXPECT_EQ(qeltest::text(rows->getParagraphText(29)), "item29");
  EXPECT_EQ(qeltest::text(rows->getParagraphText(30)), "");
  EXPECT_EQ(qeltest::text(rows->getParagraphText(-1)), "");

  // Selecting scrolls the row into sight and keeps it there for the given time.
  rows->selectAndScrollToParagraph(10, 2.0);
  EXPECT_EQ(rows->getSelectedParagraph(), 10);
  EXPECT_NEAR(attr(v, "offset-y"), (130.0 + 143.0 - 65.0) * 0.5 / 390.0, 1e-9);
  EXPECT_EQ(v->scrollParagraph, 10);
  EXPECT_NEAR(v->scrollUntilTime, v->getTime() + 2.0, 0.5);
  // A disabled row or one outside the rows changes nothing.
  for (int row : {3, 30, -1}) {
    rows->selectAndScrollToParagraph(row, 2.0);
    EXPECT_EQ(rows->getSelectedParagraph(), 10) << row;
    EXPECT_EQ(v->scrollParagraph, 10) << row;
  }

  rows->setActiveParagraph(2);
  EXPECT_EQ(v->getEditor()->getActiveParagraph(), 2);

  // Fewer rows: the selection is clamped into them.
  TextViewRig::setValues(list, {"a", "b"});
  ASSERT_EQ(rows->updateSelectedParagraph(false), 0);
  EXPECT_EQ(rows->getSelectedParagraph(), 1);
  // The placeholder of an empty list is no row.
  TextViewRig::setValues(list, {});
  EXPECT_EQ(TextViewRig::paragraphs(v), Paragraphs({"<none>"}));
  EXPECT_EQ(rows->getShownParagraphCount(), 0);
  EXPECT_EQ(qeltest::text(rows->getParagraphText(0)), "");
  rows->selectAndScrollToParagraph(0, 1.0);
  EXPECT_EQ(v->scrollParagraph, 10);
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// The plain form: a '#' for every pixel whose red byte is lit, per row of the window.
std::vector<std::string> form(qel::CLinearBitmap const& b, int x0, int x1, int y0, int y1) {
  std::vector<std::string> rows;
  for (int y = y0; y < y1; ++y)
    rows.push_back(rowOf(b, y, x0, x1));
  return rows;
}

// Blocks of the font at pen positions: glyph i of a line at (x + 10 i, y) is 6 x 10.
std::vector<std::string> blocks(int width, int height, std::vector<std::pair<int, int>> const& at) {
  std::vector<std::string> rows(size_t(height), std::string(size_t(width), '.'));
  for (auto const& p : at)
    for (int y = p.second; y < p.second + 10 && y < height; ++y)
      for (int x = p.first; x < p.first + 6 && x < width; ++x)
        if (x >= 0 && y >= 0)
          rows[size_t(y)][size_t(x)] = '#';
  return rows;
}

} // namespace

TEST_F(TextViews, ALabelDrawsItsGlyphsOnTheBaseline) {
  // A label across the border of two sectors: both halves draw their part of each glyph.
  CTextView* v = kit.textView(kit.root, "label", {{"title", "ab c[BR]de"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{105, 10, 100, 40});
  auto b = kit.render({kit.root, v}, 256, 128);
  qeltest::savePng(*b, "textview-label", 4);
  std::vector<std::pair<int, int>> at{{105, 10}, {115, 10}, {135, 10}, {105, 23}, {115, 23}};
  EXPECT_EQ(form(*b, 100, 160, 5, 40), [&] {
    auto rows = blocks(256, 128, at);
    std::vector<std::string> cut;
    for (int y = 5; y < 40; ++y)
      cut.push_back(rows[size_t(y)].substr(100, 60));
    return cut;
  }());
  EXPECT_EQ(qeltest::checksum(*b), 0x7756c81b8a64d6c7ull);
}

TEST_F(TextViews, AListDrawsSelectionHoverDisabledItemsAndArrows) {
  qeltest::TestDynList* list = kit.dynList("presets");
  list->items = {"aa", "bb", "cc", "dd"};
  list->disabled = {2};
  list->subListItem = 3;
  CTextView* v = kit.textView(kit.root, "list",
                              {{"text-source", "presets"}, {"dynamic-list-parent-id", "-1"}, {"paragraph-spacing", "2"},
                               {"is-paragraph-selectable", "1"}, {"is-paragraph-hoverable", "1"}, {"paragraph-hover-color", "/Hover"},
                               {"paragraph-select-color", "/Sel"}, {"paragraph-select-text-color", "/SelText"},
                               {"selected-paragraph", "1"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{10, 10, 60, 70});
  qel::CTextEditor* e = v->getEditor();
  EXPECT_EQ(e->selectedParagraph, 1);
  e->hoveredParagraph = 0;
  v->updateClipRegions();
  auto b = kit.render({kit.root, v}, 256, 128);
  qeltest::savePng(*b, "textview-list", 4);
  // Paragraph p lies at 15 p: the hover fills paragraph 0 blue, the selection paragraph 1 green
  // with yellow glyphs; paragraph 2 is drawn at a third; paragraph 3 has its arrow at the right.
  auto at = [&](int x, int y) { return qeltest::px(*b, x, y); };
  EXPECT_EQ(at(8 + 10, 12)[2], 200);  // hover background beside the glyphs
  EXPECT_EQ(at(10, 10)[0], 255);      // a glyph of paragraph 0 in the text colour
  EXPECT_EQ(at(18, 30)[1], 150);      // selection background
  EXPECT_EQ(at(10, 25)[0], 255);      // selected text: yellow
  EXPECT_EQ(at(10, 25)[2], 0);
  EXPECT_NEAR(at(10, 40)[0], 84, 2);  // disabled paragraph at 0.33, the default
  // The selection band is the line (25 ... 37) with half the spacing above and below it, so the
  // glyphs sit in its middle; the hover band of paragraph 0 meets it.
  EXPECT_EQ(at(18, 23)[2], 200);
  EXPECT_EQ(at(18, 24)[1], 150);
  EXPECT_EQ(at(18, 38)[1], 150);
  EXPECT_EQ(at(18, 39)[1], 0);
  // The arrow: 6 x 6 at the right edge in the row's text colour, which reads on the row's ground,
  // centred on the line (55 + 3.5).
  EXPECT_EQ(rowOf(*b, 61, 60, 70), "....######");
  EXPECT_EQ(at(64, 59)[2], 255);
  EXPECT_EQ(at(69, 64)[2], 255);
  EXPECT_EQ(at(63, 61)[2], 0);
  EXPECT_EQ(at(66, 58)[2], 0);
  EXPECT_EQ(at(66, 65)[2], 0);
  EXPECT_EQ(qeltest::checksum(*b), 0x739bab7c69dc19b7ull);

  // The hovered paragraph that is also the selected one gets no hover background.
  e->hoveredParagraph = 1;
  v->updateClipRegions();
  auto c = kit.render({kit.root, v}, 256, 128);
  EXPECT_EQ(qeltest::px(*c, 18, 30)[1], 150);
  EXPECT_EQ(qeltest::px(*c, 18, 30)[2], 0);
  EXPECT_EQ(qeltest::px(*c, 18, 12)[2], 0);

  // On the selected row the arrow takes the selected text's colour (yellow on green).
  e->selectParagraph(3);
  v->updateClipRegions();
  v->redrawAll();
  auto selected = kit.render({kit.root, v}, 256, 128);
  EXPECT_EQ(qeltest::px(*selected, 64, 59)[0], 255);
  EXPECT_EQ(qeltest::px(*selected, 64, 59)[2], 0);
  EXPECT_EQ(qeltest::px(*selected, 63, 61)[1], 150);
  e->selectParagraph(1);
  v->updateClipRegions();

  // The paragraph under an edit box is not drawn, arrow included.
  v->editedParagraph = 3;
  v->redrawAll();
  auto d = kit.render({kit.root, v}, 256, 128);
  EXPECT_EQ(form(*d, 10, 70, 55, 68), std::vector<std::string>(13, std::string(60, '.')));
}

TEST_F(TextViews, ADisabledViewDrawsNoSelectionBackground) {
  CTextView* v = kit.textView(kit.root, "list", {{"title", "aa"}, {"is-paragraph-selectable", "1"},
                                                  {"paragraph-select-color", "/Sel"}, {"selected-paragraph", "0"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{0, 0, 60, 20});
  ASSERT_EQ(v->getEditor()->selectedParagraph, 0);
  auto b = kit.render({kit.root, v}, 256, 128);
  EXPECT_EQ(qeltest::px(*b, 30, 5)[1], 150);
  ASSERT_EQ(v->setAttribute(CString("is-disabled"), 1, true), 0);
  v->redrawAll();
  auto c = kit.render({kit.root, v}, 256, 128);
  EXPECT_EQ(qeltest::px(*c, 30, 5)[1], 0);
  // Glyphs of a disabled view take the disabled text colour.
  EXPECT_EQ(qeltest::px(*c, 2, 2)[0], 100);
}

TEST_F(TextViews, AnImageWithAnActionTakesItsColoursFromTheActionName) {
  CTextView* v = kit.textView(kit.root, "label", {{"title", "[IMG=is.button#Icon:Help]"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{0, 0, 60, 20});
  auto b = kit.render({kit.root, v}, 256, 128);
  qeltest::savePng(*b, "textview-action", 4);
  ASSERT_NE(v->drawData.actionColors.findNode(CString("Help")), nullptr);
  ASSERT_NE(v->drawData.actionColors.findNode(CString("Help[2]")), nullptr);
  // Find the image's top row and compare its two layers.
  int top = -1;
  for (int y = 0; y < 20 && top < 0; ++y)
    if (qeltest::px(*b, 1, y)[0] || qeltest::px(*b, 1, y)[1])
      top = y;
  ASSERT_GE(top, 0);
  EXPECT_EQ(qeltest::px(*b, 1, top)[0], 200);
  EXPECT_EQ(qeltest::px(*b, 5, top)[1], 200);
  EXPECT_EQ(qeltest::px(*b, 5, top)[0], 0);
}

TEST_F(TextViews, TheEditorMovesTheCursorAndSelectionRegions) {
  CTextView* v = kit.textView(kit.root, "field", {{"title", "abcd"}, {"is-read-only", "0"}});
  ASSERT_NE(v, nullptr);
  kit.place(v, CRectangle{0, 0, 100, 20});
  // Nothing inverted before the first cursor.
  auto before = kit.render({kit.root, v}, 256, 128);
  EXPECT_FALSE(v->hasEditRects);
  qel::CTextEditor* e = v->getEditor();
  e->handleFocus(false, false);
  e->handleMousePress(21.0, 5.0, false);
  EXPECT_TRUE(v->hasEditRects);
  v->redrawAll();
  auto b = kit.render({kit.root, v}, 256, 128);
  qeltest::savePng(*b, "textview-cursor", 4);
  // The cursor stands before "c" at 20: two inverted columns below the glyphs.
  EXPECT_EQ(rowOf(*b, 11, 16, 26), "....##....");
  EXPECT_EQ(rowOf(*before, 11, 16, 26), "..........");
  // A selection of "bc" inverts from 10 to 30.
  bool finished = false;
  e->handleKeyPress(qel::CTextEditor::kKeyRight, false, true, finished);
  e->handleKeyPress(qel::CTextEditor::kKeyLeft, false, false, finished);
  e->handleKeyPress(qel::CTextEditor::kKeyLeft, false, false, finished);
  e->handleKeyPress(qel::CTextEditor::kKeyRight, false, true, finished);
  e->handleKeyPress(qel::CTextEditor::kKeyRight, false, true, finished);
  v->redrawAll();
  auto c = kit.render({kit.root, v}, 256, 128);
  qeltest::savePng(*c, "textview-selection", 4);
  EXPECT_NE(qeltest::px(*c, 18, 11)[0], 0);
  EXPECT_NE(qeltest::px(*c, 8, 11)[0], 255);
}
