// The control array with views without a window: clones made and released as the count changes,
// titles and value titles from the lists, the error state, choices written as one undo step and
// the default toggle.

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlArray.h"
#include "UI/ListRig.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::ListRig;

using Items = std::vector<std::string>;

namespace {

// One color serves as the palette and as every color found in it. Its address is cast to a palette
// pointer, which works because the two lookup hooks below ignore that pointer and return this
// object.
qel::CColor g_color;

// Builds a fresh object tree with a root view for each test. The creators and palette hooks are
// static state, so SetUp installs them before anything is built and TearDown takes them out after
// the tree is gone.
class Arrays : public ::testing::Test {
protected:
  void SetUp() override {
    saved = qel::CViewColors::PaletteAccess;
    auto& a = qel::CViewColors::PaletteAccess;
    // The object name alone decides: the plain object called "palette" is accepted and any other
    // object gives null.
    a.asDynamicPalette = [](CObject* o) {
      return qeltest::text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&g_color) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &g_color; };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    reg("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    reg("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    reg("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    reg("ui:control-array", &qel::CControlArray::create, &qel::CControlArray::registerHandlers);
    // The rig comes after the registrations because the objects built below are made from those
    // tags.
    l.reset(new ListRig);
    l->rig.build<CObject>(l->rig.ui, "ui:window-shared-data", "window-shared-data", {});
    qeltest::addPlain(l->rig.ui, "palette");
    qeltest::addPlain(l->rig.ui, "window");
    // The view refers to ui.window, so that plain object has to be in the tree before the view is
    // built.
    root = l->rig.build<qel::CView>(l->rig.ui, "ui:view", "main", {{"is-root-view", "1"}, {"window", "ui.window"}});
  }
  // The rig is destroyed first, since its objects were made with the registered creators and
  // handler tables. The tables themselves live until the fixture is destroyed.
  void TearDown() override {
    l.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::CViewColors::PaletteAccess = saved;
  }
  // Each handler table is allocated on its own because the registry is given its address: when the
  // vector grows, the owning pointers move but the tables stay put. A tag is noted only if its
  // registration succeeded, so TearDown leaves entries alone that were not added here.
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
  // Builds an array under the root view. The defaults are put in front of the caller's attributes,
  // so a caller's value is applied later and wins: {"object-count", "2"} follows the default -1
  // and gives two clones.
  qel::CControlArray* array(uirig::Attrs attrs, std::string* error = nullptr) {
    attrs.insert(attrs.begin(), {{"object-tag", "test:clone"}, {"unknown-value-char", "?"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                 {"interface-client", "ui.client"}, {"object-count", "-1"}, {"object-value", "-1"}});
    return l->rig.build<qel::CControlArray>(root, "ui:control-array", "array", attrs, error);
  }
  // A missing clone reads as "(none)", so a comparison fails with a message instead of a crash on
  // a null view.
  static std::string attr(qel::CView* v, char const* name) { return v ? qeltest::text(v->getStringAttribute(CString(name))) : "(none)"; }

  qel::CViewColors::CPaletteAccess saved;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  std::unique_ptr<ListRig> l;
  qel::CView* root = nullptr;
};

} // namespace

TEST_F(Arrays, ClonesFollowTheCount) {
  std::string error;
  // The empty tag replaces the default test:clone, and building the array then reports the error.
  array({{"object-tag", ""}}, &error);
  EXPECT_EQ(error, "Object tag not defined.");

  qel::CControlArray* a = array({{"object-count", "2"}});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getObjectCount(), 2);
  // Growing from 2 to 4 adds the clones 2 and 3. Names and object-index count from 0,
  // object-index-incr from 1, so clone 3 carries "4" there.
  ASSERT_EQ(firstLine(a->changeObjectCount(4)), "");
  ASSERT_EQ(a->getObjectCount(), 4);
  EXPECT_EQ(qeltest::text(a->getClone(2)->getName()), "object2");
  EXPECT_EQ(attr(a->getClone(2), "object-index"), "2");
  EXPECT_EQ(attr(a->getClone(3), "object-index-incr"), "4");
  // No values parameter: every clone shows the unknown text, in the error state.
  EXPECT_EQ(attr(a->getClone(3), "object-value-title"), "?");
  EXPECT_TRUE(a->getClone(3)->isStateActive(CString("error")));
  // The name is taken while the clone can still be reached through the array; after the count
  // drops, the tree lookup is the one way left to find it.
  CString const gone = a->getClone(3)->getFullName();
  ASSERT_EQ(firstLine(a->changeObjectCount(2)), "");
  EXPECT_EQ(a->getObjectCount(), 2);
  CObject* hidden = l->rig.uiRoot->findObject(gone);
  ASSERT_NE(hidden, nullptr); // released later on the user-interface thread
  // Hiding takes effect at once, while the release waits in the loop. Between the two steps the
  // clone is still in the tree but no longer counted by the array.
  EXPECT_EQ(hidden->getIntAttribute(CString("is-hidden")), 1);
  l->rig.loop.runUntilIdle();
  EXPECT_EQ(l->rig.uiRoot->findObject(gone), nullptr);
  // A negative count is taken as 0, so the two remaining clones go as well.
  ASSERT_EQ(firstLine(a->changeObjectCount(-3)), "");
  EXPECT_EQ(a->getObjectCount(), 0);

  // A clone template that makes no view: the array keeps only real clones.
  qel::CControlArray* plain = array({{"object-tag", "test:plain"}});
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(firstLine(plain->changeObjectCount(2)), "Object is not a view.");
  EXPECT_EQ(plain->getObjectCount(), 0);
}

namespace {

// Four elements of positions into the list "Zero", "Left;1", "[N/A]Right", "Far".
struct Filled {
  qel::CControlArray* array = nullptr;
  qel::CParamBridge* bridge = nullptr;
};

} // namespace

TEST_F(Arrays, ValuesTitlesChoicesAndToggles) {
  // The four numbers are the starting values of elements 0 to 3, each used as a position in the
  // choices list built below.
  l->numbers("vals", {2, 1, 0, 0}, 0.0, 64.0);
  qel::CParamBridge* bridge = l->bridge("values-bridge", "vals");
  auto* list = l->rig.build<qel::CValueList>(l->rig.ui, "ui:value-list-manual", "choices", {});
  qel::CStructArray<CString, 32> items;
  for (char const* t : {"Zero", "Left;1", "[N/A]Right", "Far"})
    items.add(CString(t));
  ASSERT_EQ(firstLine(list->setValues(items)), "");
  auto* titles = l->rig.build<qel::CValueList>(l->rig.ui, "ui:value-list-manual", "titles", {});
  qel::CStructArray<CString, 32> names;
  for (char const* t : {"In 1", "In 2", "In 3"})
    names.add(CString(t));
  ASSERT_EQ(firstLine(titles->setValues(names)), "");

  qel::CControlArray* a = array({{"object-count", "4"}, {"object-value-list", "ui.choices"}, {"value-separator-char", ";"},
                                 {"is-unique-values-only", "true"}});
  ASSERT_NE(a, nullptr);
  l->rig.uiParam(a, "ui-param-values", {{"bridge", "ui.values-bridge"}});
  ASSERT_EQ(a->getObjectCount(), 4);
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i)
    shown.push_back(attr(a->getClone(i), "object-value-title"));
  // Value 2 finds "[N/A]Right" and loses the prefix, value 1 finds "Left;1" and is cut at the
  // separator, and both zeros find "Zero". Sharing a value at the start is accepted even with
  // unique values switched on.
  EXPECT_EQ(shown, (Items{"Right", "Left", "Zero", "Zero"}));
  EXPECT_FALSE(a->getClone(0)->isStateActive(CString("error")));

  // Titles past the title list get the unknown text.
  ASSERT_EQ(firstLine(a->setAttribute(CString("object-title-list"), CString("ui.titles"), true)), "");
  // The event makes the array read the list named by the attribute just set.
  ASSERT_EQ(firstLine(a->runEvent(CString("object-title-list-update"))), "");
  // The count follows the title list: three titles bring the four clones down to three, and the
  // last of them gets "In 3".
  EXPECT_EQ(a->getObjectCount(), 3);
  EXPECT_EQ(attr(a->getClone(2), "object-title"), "In 3");

  // Item 2 on clone 1 while clone 0 holds the same value: one undo step takes it from clone 0.
  uirig::commands().clear();
  qel::CAttributeMap params;
  params[CString("source")].assignOptimal(a->getClone(1)->getFullName());
  params[CString("index")] = 2;
  ASSERT_EQ(firstLine(a->onPopupResult(params)), "");
  // rfind with position 0 matches a prefix, so these count the log entries that begin with
  // "create" or "submit". One of each means that the writes to both elements share a single
  // command.
  int creates = 0, submits = 0;
  for (auto const& c : uirig::commands()) {
    creates += c.rfind("create", 0) == 0 ? 1 : 0;
    submits += c.rfind("submit", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(submits, 1);
  // Before the choice elements 0 and 1 held 2 and 1. Element 1 now has the 2, and element 0, which
  // had to give it up, falls to 0 although other elements hold 0 too.
  EXPECT_EQ(l->rig.audioValue("plugin.vals", 0, 1), 2.0);
  EXPECT_EQ(l->rig.audioValue("plugin.vals", 0, 0), 0.0);

  // A source that names nothing acts on clone 0.
  qel::CAttributeMap nowhere;
  nowhere[CString("source")].assignOptimal(CString("ui.nothing"));
  nowhere[CString("index")] = 3;
  ASSERT_EQ(firstLine(a->onPopupResult(nowhere)), "");
  // No other element holds 3, so the unique rule has nothing to take away and element 1 keeps its
  // 2.
  EXPECT_EQ(l->rig.audioValue("plugin.vals", 0, 0), 3.0);

  // Toggling twice restores the value; the default of element 0 is 2.
  qel::CAttributeMap toggle;
  toggle[CString("object-index")] = 0;
  // Element 0 holds 3 from the choice above. The first toggle writes the default 2 and the second
  // writes 3 again, so the replaced value has to be kept between the two calls.
  ASSERT_EQ(firstLine(a->runEvent(CString("toggle-default-value"), toggle)), "");
  EXPECT_EQ(l->rig.audioValue("plugin.vals", 0, 0), 2.0);
  ASSERT_EQ(firstLine(a->runEvent(CString("toggle-default-value"), toggle)), "");
  EXPECT_EQ(l->rig.audioValue("plugin.vals", 0, 0), 3.0);
  (void)bridge;

  // Disabled: every value title is empty.
  ASSERT_EQ(firstLine(a->setAttribute(CString("is-disabled"), CString("true"), true)), "");
  // The title list left three clones, so the loop asks for the current count instead of assuming
  // four.
  for (int i = 0; i < a->getObjectCount(); ++i)
    EXPECT_EQ(attr(a->getClone(i), "object-value-title"), "") << i;
}
