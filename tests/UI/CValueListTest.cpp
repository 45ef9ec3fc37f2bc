// Value lists: the items built from child paragraphs, the empty value, the capacity limit, the
// separator split, and when "values-changed" is sent.

#include <gtest/gtest.h>

#include "UI/UIParamRig.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;
using uirig::events;
using uirig::Rig;

namespace {

// A child as the description would give it: tag, "value" or "content" text, and children.
struct Node {
  // The tag also decides which attribute receives the text: "value" for a "content" node,
  // "content" for the others. A null text sets no attribute.
  char const* tag;
  char const* text;
  std::vector<Node> childs;
};

// Creates the nodes depth first in the order the objects need: attribute, init, initAttrs, then
// the node's own children, and initChilds last, once those children are complete.
void addNodes(CObject* parent, std::vector<Node> const& nodes) {
  int index = 0;
  for (Node const& n : nodes) {
    CObject* made = nullptr;
    // The index keeps the names of siblings distinct; it starts again at n0 under each parent.
    std::string const name = "n" + std::to_string(index++);
    ASSERT_EQ(firstLine(parent->addChild(made, CString(n.tag), CString(name.c_str()), false)), "");
    if (n.text)
      made->setAttribute(CString(std::string(n.tag) == "content" ? "value" : "content"), CString(n.text), false);
    ASSERT_EQ(firstLine(made->init()), "");
    ASSERT_EQ(firstLine(made->initAttrs()), "");
    addNodes(made, n.childs);
    ASSERT_EQ(firstLine(made->initChilds()), "");
  }
}

// With full set, the items keep the separator and what follows it; otherwise only the part before
// it is returned.
std::vector<std::string> items(qel::CValueList* list, bool full) {
  std::vector<std::string> out;
  auto const& values = list->getValues(full);
  for (int i = 0; i < values.getCount(); ++i)
    out.push_back(text(values[i]));
  return out;
}

// Builds a list under "ui" as the description reader does: attributes, init, children, initChilds.
qel::CValueList* buildList(Rig& rig, uirig::Attrs const& attrs, std::vector<Node> const& childs) {
  CObject* made = nullptr;
  EXPECT_EQ(firstLine(rig.ui->addChild(made, CString("ui:value-list-manual"), CString("list"), false)), "");
  // Attached before the attributes are set, since a capacity can already send "values-changed" at
  // that point.
  rig.listen(made, {"values-changed", "value-list-ready"});
  for (auto const& a : attrs)
    made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
  EXPECT_EQ(firstLine(made->init()), "");
  EXPECT_EQ(firstLine(made->initAttrs()), "");
  addNodes(made, childs);
  EXPECT_EQ(firstLine(made->initChilds()), "");
  return dynamic_cast<qel::CValueList*>(made);
}

// Registers the child tags as plain objects, so the list has to tell paragraphs, line breaks and
// unrelated children apart by their tag.
class ValueListTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (char const* tag : {"ui:textview-p", "ui:textview-br", "test:other"})
      CObject::registerCreator(CString(tag), &CObject::create, &handlers);
    CObject::registerHandlers(handlers);
  }
  // Creators is shared by all tests, and the entries were registered with the address of this
  // fixture's handlers, so they are removed before the fixture goes away.
  void TearDown() override {
    for (char const* tag : {"ui:textview-p", "ui:textview-br", "test:other"})
      CObject::Creators.erase(CString(tag));
  }
  qel::CObjectHandlers handlers;
};

Node p(char const* t, std::vector<Node> childs = {}) { return Node{"ui:textview-p", t, std::move(childs)}; }
Node content(char const* t) { return Node{"content", t, {}}; }
Node br() { return Node{"ui:textview-br", nullptr, {}}; }

} // namespace

TEST_F(ValueListTest, ItemsFromChildrenLimitsAndSeparators) {
  struct Case {
    char const* what;
    uirig::Attrs attrs;
    std::vector<Node> childs;
    std::vector<std::string> values;
    std::vector<std::string> full;
    int changes; // "values-changed" sent while the list is built
  };
  // With a capacity of 3 the empty value comes on top: five paragraphs give "---" and three items.
  // In the last case both manual items pass a capacity of 1, and the computed items then start
  // again from "m1" and stop after one. An item is split at its last separator, so "a;b;3" gives
  // "a;b", and a single ":" does not match "::". A list that stays empty announces no change,
  // hence the 0.
  std::vector<Case> const cases = {
      {"capacity counts computed items only",
       {{"max-capacity", "3"}, {"add-empty-value", "true"}},
       {p("a"), p("b"), p("c"), p("d"), p("e")},
       {"---", "a", "b", "c"},
       {"---", "a", "b", "c"},
       2},
      {"separator keeps the whole item among the full values",
       {{"separator-char", ";"}},
       {p("Foot;2"), p(";7"), p("Foot"), p("a;b;3")},
       {"Foot", "", "Foot", "a;b"},
       {"Foot;2", ";7", "Foot", "a;b;3"},
       1},
      {"a separator of two characters: the last pair decides",
       {{"separator-char", "::"}},
       {p("a::b::c"), p("a:b")},
       {"a::b", "a:b"},
       {"a::b::c", "a:b"},
       1},
      {"text outside paragraphs joins with line breaks", {}, {content("A"), br(), content("B")}, {"A[BR]B"}, {"A[BR]B"}, 1},
      {"a paragraph splits the text around it", {}, {content("A"), p("P"), content("B")}, {"A", "P", "B"}, {"A", "P", "B"}, 1},
      {"paragraphs inside paragraphs", {}, {p("X", {p("Y")})}, {"X", "Y"}, {"X", "Y"}, 1},
      {"other tags and their children give nothing", {}, {Node{"test:other", nullptr, {p("Z"), content("W")}}}, {}, {}, 0},
      {"manual items before computed ones, outside the capacity",
       {{"is-add-manual-items", "true"}, {"add-empty-value", "true"}, {"max-capacity", "1"}},
       {p("m1"), p("m2")},
       {"---", "m1", "m2", "m1"},
       {"---", "m1", "m2", "m1"},
       2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    qel::CValueList* list = buildList(rig, c.attrs, c.childs);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(items(list, false), c.values);
    EXPECT_EQ(items(list, true), c.full);
    // A capacity set before the children exist already rebuilds, with the empty value only.
    std::vector<std::string> expected(size_t(c.changes), "values-changed");
    // "value-list-ready" comes once, after the changes sent during the build.
    expected.push_back("value-list-ready");
    EXPECT_EQ(events(), expected);
  }
}

TEST_F(ValueListTest, ChangesAreAnnouncedOnlyWhenTheContentDiffers) {
  Rig rig;
  qel::CValueList* list = buildList(rig, {}, {p("a"), p("b")});
  events().clear();
  // The rebuild gives the same two items, so nothing is announced.
  EXPECT_EQ(firstLine(list->runEvent(CString("update-values"))), "");
  EXPECT_TRUE(events().empty());

  qel::CStructArray<CString, 32> same;
  same.add(CString("a"));
  same.add(CString("b"));
  // Values set from outside are announced even when they equal the current ones; the comparison
  // applies to rebuilds.
  EXPECT_EQ(firstLine(list->setValues(same)), "");
  EXPECT_EQ(events(), std::vector<std::string>{"values-changed"});

  events().clear();
  EXPECT_EQ(firstLine(list->setAttribute(CString("max-capacity"), CString("1"), true)), "");
  EXPECT_EQ(items(list, false), std::vector<std::string>{"a"});
  // Three settings give two events: the limit of 1 drops "b", repeating it changes nothing, and
  // removing it brings "b" back.
  EXPECT_EQ(firstLine(list->setAttribute(CString("max-capacity"), CString("1"), true)), "");
  EXPECT_EQ(firstLine(list->setAttribute(CString("max-capacity"), CString("none"), true)), ""); // no number: no limit
  EXPECT_EQ(items(list, false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"values-changed", "values-changed"}));
}

// An item's number is the whole number after its last ";": the name before it may hold ";" too.
// An item without a number leaves name and number as they were.
TEST(ValueListNumberedItem, TheNumberIsAfterTheLastSeparator) {
  // Only the text after the last ";" is tried as a number: "A;2;x" is not numbered, although a 2
  // stands earlier. Spaces around the number are accepted, and the name may be empty, as in ";7".
  struct Case {
    char const* item;
    bool numbered;
    char const* name;
    int number;
  } const cases[] = {
      {"Drums;2", true, "Drums", 2},   {"Drums;Kit;2", true, "Drums;Kit", 2}, {"3;1;2", true, "3;1", 2},
      {";;4", true, ";", 4},           {"Vox;;2", true, "Vox;", 2},           {";7", true, "", 7},
      {"A; 3 ", true, "A", 3},         {"A", false, "-", -9},                 {"A;", false, "-", -9},
      {"A;x", false, "-", -9},         {"A;2;x", false, "-", -9},             {"", false, "-", -9},
  };
  for (Case const& c : cases) {
    // Start values that no numbered case produces, so an item without a number shows that neither
    // output was written.
    CString name("-");
    int number = -9;
    EXPECT_EQ(qel::splitNumberedItem(CString(c.item), name, number), c.numbered) << c.item;
    EXPECT_EQ(text(name), c.name) << c.item;
    EXPECT_EQ(number, c.number) << c.item;
  }
}
