// Generated lists: the base interface's item data cache, the disabled prefix, the adapter of value
// lists with the values it records, binding a view's reference with assignValueList, and the
// version history built from the shared objects.

#include <gtest/gtest.h>

#include "UI/CTextWrapper.h"
#include "UI/ListRig.h"

using qel::CDynList;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::ListRig;

using Items = std::vector<std::string>;

namespace {

// Two items in list 0, the second flagged and both with values; counts its generations.
class TwoItems : public CDynList {
public:
  // Records the item data while adding the texts, so one call fills both. The call counter lets a
  // test see whether a read came from the cache or generated the list again.
  void generateList(int listId, qel::CStructArray<CString, 32>& items) override {
    ++generations;
    items.add(CString("one"));
    items.add(CString("two"));
    setItemValue(listId, 0, 10);
    setItemDisabled(listId, 1, true);
    setItemValue(listId, 1, 20);
  }
  int generations = 0;
};

class Empty : public CDynList {
public:
  // Adds nothing and records nothing, so whatever the cache holds afterwards comes from the base
  // class.
  void generateList(int, qel::CStructArray<CString, 32>&) override {}
};

// A plain generated list in the tree.
class Generated : public qel::CDynListObject {
public:
  // Gives registerCreator a function to call, so the tree can make this list from a tag.
  static CObject* create() { return new Generated; }
  void generateList(int, qel::CStructArray<CString, 32>& items) override { items.add(CString("g")); }
};

// Builds a value list directly under ui, so it can be referred to as "ui." plus the name. The
// separator is set when the list is built and the entries follow, since they are passed through
// setValues.
qel::CValueList* manualList(ListRig& l, char const* name, char const* separator, std::vector<char const*> const& entries) {
  auto* list = l.rig.build<qel::CValueList>(l.rig.ui, "ui:value-list-manual", name, {{"separator-char", separator}});
  qel::CStructArray<CString, 32> items;
  for (char const* e : entries)
    items.add(CString(e));
  EXPECT_EQ(firstLine(list->setValues(items)), "");
  return list;
}

// Pairs an item's text with its recorded value. The comparison lets whole vectors be checked at
// once, and the output operator lets a failed check print readable pairs such as Fast=3.
struct ValueOf {
  std::string text;
  int value;
  bool operator==(ValueOf const& o) const { return text == o.text && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, ValueOf const& v) { return os << v.text << "=" << v.value; }

std::vector<ValueOf> valuesOf(qel::CDynList* list) {
  qel::CStructArray<CString, 32> items;
  // The list must be generated first: this call records the data as a side effect, and getItemData
  // below only reads what is there.
  list->getListItems(0, items, true);
  std::vector<ValueOf> out;
  for (int i = 0; i < items.getCount(); ++i)
    out.push_back({qeltest::text(items[i]), list->getItemData(0, i).Value});
  return out;
}

} // namespace

TEST(DynList, BaseInterfaceAndItemData) {
  TwoItems list;
  // Parent -1 stands for the top level, whose list is 0 whatever the item; an item inside a list
  // has no sublist and gives -1.
  EXPECT_EQ(list.getSubListId(-1, 7), 0);
  EXPECT_EQ(list.getSubListId(0, 0), -1);
  EXPECT_EQ(list.getActiveItem(0), -1);
  qel::CMap<CString, CString> attrs;
  // The entry is put in beforehand to show that the call empties the map even when the list has no
  // attributes to offer.
  attrs[CString("x")] = CString("y");
  EXPECT_EQ(list.getListItemAttrs(0, 0, attrs), 0);
  EXPECT_EQ(attrs.getCount(), 0);

  EXPECT_EQ(qeltest::text(list.getListItem(0, 1, false)), "two");
  // The valid positions are 0 and 1, so -1 and 2 test both edges and give an empty text.
  EXPECT_EQ(qeltest::text(list.getListItem(0, -1, false)), "");
  EXPECT_EQ(qeltest::text(list.getListItem(0, 2, true)), "");
  EXPECT_TRUE(list.isShortForm());
  EXPECT_EQ(list.getListItemCount(0), 2);

  // A cleared cache reads defaults until the consumer regenerates the list's data.
  list.clearItemData();
  EXPECT_FALSE(list.getItemData(0, 0).IsDisabled);
  EXPECT_EQ(list.getItemData(0, 0).Value, -1);
  EXPECT_FALSE(list.hasItemData(0));
  int const before = list.generations;
  // Unlike getItemData, readItemData generates the list when no data is recorded. That costs one
  // generation, which records both items, so the read of item 0 below adds none.
  EXPECT_EQ(list.readItemData(0, 1).Value, 20);
  EXPECT_EQ(list.generations, before + 1);
  EXPECT_EQ(list.readItemData(0, 0).Value, 10); // cached now
  EXPECT_EQ(list.generations, before + 1);
  // Either mark disables an item. Item 1 has the flag recorded during generation and a plain text;
  // item 0 has no flag but is refused when its text carries the prefix.
  EXPECT_FALSE(list.isItemEnabled(0, 1, CString("two")));
  EXPECT_FALSE(list.isItemEnabled(0, 0, CString("[N/A]one")));
  EXPECT_TRUE(list.isItemEnabled(0, 0, CString("one")));

  // Generating a list that adds nothing leaves an empty array and an empty entry.
  Empty empty;
  qel::CStructArray<CString, 32> items;
  // A leftover item shows that the array is cleared before generation instead of being appended
  // to.
  items.add(CString("stale"));
  empty.getListItems(3, items, false);
  EXPECT_EQ(items.getCount(), 0);
  // The entry exists although it is empty, which separates a list that was generated without data
  // from one that was not generated yet.
  EXPECT_TRUE(empty.hasItemData(3));
}

TEST(DynList, ItemEnabledByPrefix) {
  struct Case {
    char const* text;
    bool enabled;
  };
  // The prefix counts only when all five characters stand at the very start and in capitals. The
  // text after it may be empty.
  Case const cases[] = {{"", true},          {"[N/", true},   {"[N/A", true},       {"[N/A]", false},
                        {"[N/A]Left", false}, {"Left", true}, {"x[N/A]", true},     {"[n/a]x", true}};
  for (Case const& c : cases)
    EXPECT_EQ(qel::CTextWrapper::getItemEnabled(CString(c.text)), c.enabled) << c.text;
  EXPECT_EQ(qeltest::text(qel::CTextWrapper::SeparatorLine), "[IMG=is.button#HR:Action]");
}

TEST(DynList, ValueListAdapterRecordsValues) {
  ListRig l;
  struct Case {
    char const* separator;
    std::vector<char const*> entries;
    std::vector<ValueOf> expected;
  };
  // The text is cut at the last separator, so "a;b;7" becomes "a;b" with 7. An entry without a
  // separator, or with something other than a number after it, gets its position as value: "Slow"
  // gives 1 and "Mid;x" gives 2 while still losing its tail. An empty separator switches splitting
  // off, and a separator may be longer than one character.
  Case const cases[] = {
      {";", {"Fast;3", "Slow", "Mid;x"}, {{"Fast", 3}, {"Slow", 1}, {"Mid", 2}}},
      {"", {"a;1", "b;2"}, {{"a;1", 0}, {"b;2", 1}}},
      {";", {"a;b;7"}, {{"a;b", 7}}},
      {"::", {"x::5", "y::z"}, {{"x", 5}, {"y", 1}}},
  };
  int n = 0;
  for (Case const& c : cases) {
    // All cases share one tree, so each needs names of its own.
    std::string const name = "values" + std::to_string(n++);
    qel::CValueList* values = manualList(l, name.c_str(), c.separator, c.entries);
    std::string const adapterName = name + "-adapter";
    auto* adapter = l.rig.build<qel::CDynListValueList>(l.rig.ui, "ui:dynlist-value-list", adapterName.c_str(),
                                                        {{"value-list", qeltest::text(values->getFullName())}});
    EXPECT_EQ(valuesOf(adapter), c.expected) << c.separator;
  }

  // A new content of the value list empties the data and tells the consumers.
  qel::CValueList* values = manualList(l, "live", ";", {"A;4"});
  auto* adapter = l.rig.build<qel::CDynListValueList>(l.rig.ui, "ui:dynlist-value-list", "live-adapter", {{"value-list", "ui.live"}});
  l.rig.listen(adapter, {"values-changed"});
  // The recorder notes the adapter's dynamic-list-updated notification under the name
  // values-changed, which is what the event log is compared with.
  l.rig.recorder->listenObject(adapter->getFullName(), CString("dynamic-list-updated"), CString("values-changed"));
  // This also fills the cache; without it the check for emptied data below would prove nothing.
  EXPECT_EQ(valuesOf(adapter), (std::vector<ValueOf>{{"A", 4}}));
  // Forgets what building and reading may have logged, so the single event expected below belongs
  // to the new content.
  uirig::events().clear();
  qel::CStructArray<CString, 32> items;
  items.add(CString("B;5"));
  EXPECT_EQ(firstLine(values->setValues(items)), "");
  EXPECT_FALSE(adapter->hasItemData(0));
  EXPECT_EQ(uirig::events(), (std::vector<std::string>{"values-changed"}));
  // The emptied cache makes this read generate the list again, and "B;5" yields 5.
  EXPECT_EQ(adapter->readItemData(0, 0).Value, 5);

  // No value list: nothing.
  auto* orphan = l.rig.build<qel::CDynListValueList>(l.rig.ui, "ui:dynlist-value-list", "orphan", {{"value-list", "ui.nothing"}});
  EXPECT_EQ(valuesOf(orphan), std::vector<ValueOf>{});
}

TEST(DynList, AssignValueList) {
  ListRig l;
  qel::CObjectHandlers generatedHandlers;
  CObject::registerHandlers(generatedHandlers);
  ASSERT_EQ(CObject::registerCreator(CString("test:generated"), &Generated::create, &generatedHandlers), 0);
  // The tree now offers both kinds of target: ui.gen is a generated list that can be bound
  // directly, ui.values a value list that needs an adapter.
  l.rig.build<CObject>(l.rig.ui, "test:generated", "gen", {});
  manualList(l, "values", ";", {"Left;1", "Right;2"});

  struct Case {
    char const* attrValue;
    char const* tag;
    bool required;
    char const* error;
    char const* resolved; // full name the reference finds, "" for none
  };
  // An adapter is created as a child of the owner from the tag, hence the path through ui.owner1.
  // A name that finds nothing is an error only if the list is required, but a value list with an
  // unusable tag fails either way. The owner numbers in the expected texts are the positions of
  // the cases, so inserting a case shifts them.
  Case const cases[] = {
      {"ui.gen", "", false, "", "ui.gen"},
      {"ui.values", "ui:dynlist-value-list", false, "", "ui.owner1.dynlist-value-list"},
      {"ui.values", "", false, "Run-time template '' does not exist.", ""},
      {"ui.values", "test:missing", true, "Run-time template 'test:missing' does not exist.", ""},
      {"ui.nothing", "", false, "", ""},
      {"ui.nothing", "", true, "Name attribute 'item-list' refers to invalid dynamic/value list 'ui.nothing' (in 'ui.owner5').", ""},
      {"ui.values", "test:plain", false, "Object of invalid class created (child tag 'test:plain', child name 'dynlist-value-list').", ""},
  };
  int n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.attrValue + std::string(" ") + c.tag);
    std::string const name = "owner" + std::to_string(n++);
    CObject* owner = l.rig.build<CObject>(l.rig.ui, "test:recorder", name.c_str(),
                                          {{"item-list", c.attrValue}, {"dynlist-value-list-tag", c.tag}});
    qel::CTarget<qel::CDynListObject*> reference;
    EXPECT_EQ(firstLine(qel::CDynListValueList::assignValueList(owner, reference, CString("item-list"), CString("values-changed"),
                                                                c.required)),
              c.error);
    qel::CDynListObject* found = reference.get();
    EXPECT_EQ(found ? qeltest::text(found->getFullName()) : std::string(), c.resolved);
    // Counts the adapters below the owner. Just the second case may leave one; binding a generated
    // list, or failing, must not add any.
    int adapters = 0;
    for (int i = 0; i < owner->getChilds().getCount(); ++i)
      adapters += qel::detail::objectAs<qel::CDynListValueList>(owner->getChilds()[i].Ptr) ? 1 : 0;
    EXPECT_EQ(adapters, std::string(c.resolved).find("dynlist-value-list") != std::string::npos ? 1 : 0);
    reference.reset();
  }
  // The registry outlives this test while the handler table is a local variable, so the entry has
  // to be removed before returning.
  CObject::Creators.erase(CString("test:generated"));
}

TEST(DynList, VersionHistoryFromTheSharedObjects) {
  ListRig l;
  CObject* shared = l.rig.inst.shared.get();
  // The version list below is not given a tree, so the entries must be placed under the object it
  // reads, the static shared one.
  ASSERT_EQ(shared, CObject::SharedObject);
  // Builds one version entry: an object with version and date, a "p" child for each paragraph and
  // a "content" child for each line. A null line makes a content object without a value.
  auto entry = [&](char const* name, char const* version, std::vector<std::vector<char const*>> const& paragraphs) {
    CObject* e = l.rig.build<CObject>(shared, "core:object", name, {{"version", version}, {"date", "13-dec-2026"}});
    for (auto const& lines : paragraphs) {
      CObject* p = l.rig.build<CObject>(e, "core:object", "p", {});
      for (char const* line : lines)
        l.rig.build<CObject>(p, "content", "content", line ? uirig::Attrs{{"value", line}} : uirig::Attrs{});
    }
  };
  std::string const marker = "[IMG=is.button#DynListCircle:ListItemMarker] ";
  qel::CDynListWhatsNew list;
  qel::CStructArray<CString, 32> items;

  // The shared root's first children are the instance's: every heading gets a separator.
  int const before = shared->getChilds().getCount();
  entry("whatsnew2", "1.1", {{"Faster."}, {"Two", nullptr}});
  // The name contains "whatsnew" but does not start with it, so neither its heading nor its line
  // may appear.
  entry("old-whatsnew", "0.1", {{"Hidden."}});
  entry("whatsnew", "1.0", {{"First."}});
  list.getListItems(0, items, false);
  Items expected;
  if (before > 0)
    expected.push_back("[IMG=is.button#HR:Action]");
  // Entries come in the order of the children. Paragraphs follow each other without a separator,
  // and the line without a value leaves a bare marker.
  Items const rest = {"[B]Version 1.1, 13-dec-2026[/B]", marker + "Faster.", marker + "Two", marker,
                      "[IMG=is.button#HR:Action]", "[B]Version 1.0, 13-dec-2026[/B]", marker + "First."};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(uirig::itemsOf(items), expected);
  // hasItemData is asked first, so itemData[0] is looked up only if an entry exists. An absent
  // entry and an empty one both pass.
  EXPECT_FALSE(list.hasItemData(0) && list.itemData[0].getCount() > 0);
}
