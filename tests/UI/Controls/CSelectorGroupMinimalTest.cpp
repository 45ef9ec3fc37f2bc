// The compact group selector with a real group selector and value lists: the hint built from the
// channel labels, the control array asked once per new group or position, and the user's choice
// set on the group selector while the view's own echo is not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ObjectTestSupport.h"
#include "Other/CColor.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/UIParamRig.h"

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::Rig;

namespace {

qel::CColor g_color;

// A control array that records the results asked of it and echoes them back to the view, as the
// description's forwarding command does.
class RecordingArray : public qel::CControlArray {
public:
  static CObject* create() { return new RecordingArray; }
  // Only the results matter here: the array builds no clones.
  long init() override { return qel::CView::init(); }
  long initChilds() override { return qel::CView::initChilds(); }
  long onPopupResult(qel::CAttributeMap& params) override {
    CString text;
    params[CString("object-value-string")].getStringConst(text, CString());
    calls.push_back(std::to_string(params[CString("index")].getInt(-9)) + " " + qeltest::text(text));
    if (!echo)
      return 0;
    qel::CAttributeMap forwarded = params;
    return parent->runEvent(CString("popup-result"), forwarded);
  }
  std::vector<std::string> calls;
  bool echo = true;
};

void setList(qel::CValueList* list, std::vector<char const*> const& entries) {
  qel::CStructArray<CString, 32> items;
  for (char const* e : entries)
    items.add(CString(e));
  EXPECT_EQ(firstLine(list->setValues(items)), "");
}

class MinimalGroupSelector : public ::testing::Test {
protected:
  void SetUp() override {
    saved = qel::CViewColors::PaletteAccess;
    auto& a = qel::CViewColors::PaletteAccess;
    a.asDynamicPalette = [](CObject* o) {
      return qeltest::text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&g_color) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &g_color; };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    qel::CWindowSharedData::registerHandlers(sharedHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &sharedHandlers);
    qel::CView::registerHandlers(viewHandlers);
    qel::CControlArray::registerHandlers(arrayHandlers);
    qel::CSelectorGroupMinimal::registerHandlers(minimalHandlers);
    reg("ui:view", &qel::CView::create, &viewHandlers);
    reg("test:recording-array", &RecordingArray::create, &arrayHandlers);
    reg("ui:selector-group-minimal", &qel::CSelectorGroupMinimal::create, &minimalHandlers);
    rig->build<CObject>(rig->ui, "ui:window-shared-data", "window-shared-data", {});
    qeltest::addPlain(rig->ui, "palette");
    qeltest::addPlain(rig->ui, "window");
    root = rig->build<qel::CView>(rig->ui, "ui:view", "main", {{"is-root-view", "1"}, {"window", "ui.window"}});
  }
  void TearDown() override {
    rig.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::CViewColors::PaletteAccess = saved;
  }
  void reg(char const* tag, CObject::TCreate create, qel::CObjectHandlers* table) {
    if (CObject::registerCreator(CString(tag), create, table) == 0)
      tags.push_back(tag);
  }

  // The group selector "ui.groupsel" at `group` and the view with its lists and array; the view's
  // own children are built before its `initChilds` runs, as the description reader does.
  std::string build(char const* hint, std::vector<char const*> const& channels, std::vector<char const*> const& groups,
                    int group, bool withGroupList = true) {
    selector = rig->build<qel::CParamGroupSelector>(rig->ui, "ui:param-group-selector", "groupsel",
                                                     {{"interface-client", "ui.client"}});
    EXPECT_EQ(firstLine(selector->setGroupIndex(group)), "");
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(root->addChild(made, CString("ui:selector-group-minimal"), CString("mini"), false)), "");
    view = dynamic_cast<qel::CSelectorGroupMinimal*>(made);
    for (auto const& a : uirig::Attrs{{"hint", hint},
                                      {"audio-channel-list", ".audio-channel-list"},
                                      {"audio-group-list", ".audio-group-list"},
                                      {"group-selector", "ui.groupsel"},
                                      {"value-selector", ".value-selector"}})
      EXPECT_EQ(firstLine(made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false)), "");
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    channelList = rig->build<qel::CValueList>(made, "ui:value-list-manual", "audio-channel-list", {});
    setList(channelList, channels);
    if (withGroupList) {
      groupList = rig->build<qel::CValueList>(made, "ui:value-list-manual", "audio-group-list", {});
      setList(groupList, groups);
    }
    array = rig->build<RecordingArray>(made, "test:recording-array", "value-selector", {});
    return firstLine(made->initChilds());
  }
  std::string hint() { return qeltest::text(view->getStringAttribute(CString("hint"))); }

  std::unique_ptr<Rig> rig{new Rig};
  qel::CViewColors::CPaletteAccess saved;
  qel::CView* root = nullptr;
  qel::CObjectHandlers sharedHandlers, viewHandlers, arrayHandlers, minimalHandlers;
  std::vector<std::string> tags;
  qel::CParamGroupSelector* selector = nullptr;
  qel::CSelectorGroupMinimal* view = nullptr;
  qel::CValueList* channelList = nullptr;
  qel::CValueList* groupList = nullptr;
  RecordingArray* array = nullptr;
};

} // namespace

TEST_F(MinimalGroupSelector, HintListsTheChannelsOfTheCurrentGroup) {
  ASSERT_EQ(build("Channel group selector. Channels in the current group: %s", {"L", "R"}, {"A;1", "B;2"}, 0), "");
  EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: L, R");

  setList(channelList, {});
  EXPECT_EQ(hint(), "Channel group selector. Channels in the current group: N/A");

  // Labels holding "%s" are not expanded again.
  view->hintTemplate = CString("%s and %s");
  setList(channelList, {"%s", "C"});
  EXPECT_EQ(hint(), "%s, C and %s, C");

  view->hintTemplate = CString("No list here");
  EXPECT_EQ(firstLine(view->onUpdateHint()), "");
  EXPECT_EQ(hint(), "No list here");
}

TEST_F(MinimalGroupSelector, ArrayFollowsTheGroupAndIsAskedOnlyForChanges) {
  ASSERT_EQ(build("%s", {"L"}, {"A;1", "B;2", "D;4"}, 1), "");
  // The echo of its own request comes back with "is-internal" and changes nothing.
  EXPECT_EQ(array->calls, (std::vector<std::string>{"1 ;2"}));
  EXPECT_EQ(selector->getGroupIndex(), 1);

  // The same group at the same position sends nothing, but the flag still sets the group.
  EXPECT_EQ(firstLine(view->setAudioGroup(1, true)), "");
  EXPECT_EQ(array->calls.size(), 1u);

  // A group that no entry carries selects position 0.
  EXPECT_EQ(firstLine(view->setAudioGroup(2, false)), "");
  EXPECT_EQ(array->calls.back(), "0 ;3");

  // The group selector's change reaches the view through "group-change".
  EXPECT_EQ(firstLine(selector->setGroupIndex(3)), "");
  EXPECT_EQ(array->calls.back(), "2 ;4");

  // A new list moves the same group to a new position.
  setList(groupList, {"D;4", "A;1"});
  EXPECT_EQ(array->calls.back(), "0 ;4");
}

TEST_F(MinimalGroupSelector, UsersChoiceSetsTheGroupSelector) {
  ASSERT_EQ(build("%s", {"L"}, {"A;1", "B;2"}, 0), "");
  array->echo = false;
  qel::CAttributeMap params;
  params[CString("index")] = 1;
  params[CString("object-value-string")].assignOptimal(CString("B;2"));
  EXPECT_EQ(firstLine(view->runEvent(CString("popup-result"), params)), "");
  EXPECT_EQ(selector->getGroupIndex(), 1);

  // A result marked internal leaves the group selector alone.
  qel::CAttributeMap internal;
  internal[CString("index")] = 0;
  internal[CString("object-value-string")].assignOptimal(CString("A;1"));
  internal[CString("is-internal")] = true;
  EXPECT_EQ(firstLine(view->runEvent(CString("popup-result"), internal)), "");
  EXPECT_EQ(selector->getGroupIndex(), 1);
}

TEST_F(MinimalGroupSelector, MissingPiecesAreReported) {
  // A missing group list counts as one without entries: position 0.
  ASSERT_EQ(build("%s", {"L"}, {}, 1, false), "");
  EXPECT_EQ(array->calls, (std::vector<std::string>{"0 ;2"}));

  EXPECT_EQ(firstLine(view->setAttribute(CString("value-selector"), CString(".nothing"), false)), "");
  std::string const err = firstLine(view->setAudioGroup(0, false));
  EXPECT_NE(err.find("refers to a non-existent object"), std::string::npos) << err;
  EXPECT_EQ(firstLine(view->setAttribute(CString("value-selector"), CString(".audio-channel-list"), false)), "");
  std::string const cast = firstLine(view->setAudioGroup(0, false));
  EXPECT_NE(cast.find("incompatible type"), std::string::npos) << cast;
}
