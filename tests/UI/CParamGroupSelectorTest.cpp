// The channel-group selector: its index from the audio parameter or the stored index, restricted
// to the listed groups, and "group-change" sent only when the index really changes.

#include <gtest/gtest.h>

#include "UI/UIParamRig.h"

using qel::CObject;
using qel::CString;
using qel::CSubDouble;
using qeltest::firstLine;
using uirig::events;
using uirig::Rig;

namespace {

struct Selector {
  qel::CParamGroupSelector* selector = nullptr;
  qel::CValueList* list = nullptr;
  qel::CUIParam* param = nullptr;
};

// "ui.sel" with its list of active groups and, when `bridge` is given, its group UI parameter.
Selector buildSelector(Rig& rig, char const* bridge, char const* groupIndex = nullptr) {
  Selector s;
  CObject* made = nullptr;
  EXPECT_EQ(firstLine(rig.ui->addChild(made, CString("ui:param-group-selector"), CString("sel"), false)), "");
  rig.listen(made, {"group-change", "group-selector-ready"});
  made->setAttribute(CString("interface-client"), CString("ui.client"), false);
  made->setAttribute(CString("active-groups-list"), CString(".active-groups-list"), false);
  if (groupIndex)
    made->setAttribute(CString("group-index"), CString(groupIndex), false);
  EXPECT_EQ(firstLine(made->init()), "");
  EXPECT_EQ(firstLine(made->initAttrs()), "");
  s.selector = dynamic_cast<qel::CParamGroupSelector*>(made);
  s.list = rig.build<qel::CValueList>(made, "ui:value-list-manual", "active-groups-list", {});
  if (bridge)
    s.param = rig.uiParam(made, "ui-param-group", {{"bridge", bridge}});
  EXPECT_EQ(firstLine(made->initChilds()), "");
  return s;
}

void setList(qel::CValueList* list, std::vector<char const*> const& entries) {
  qel::CStructArray<CString, 32> items;
  for (char const* e : entries)
    items.add(CString(e));
  EXPECT_EQ(firstLine(list->setValues(items)), "");
}

std::string lastGroupChange() {
  for (auto it = events().rbegin(); it != events().rend(); ++it) {
    if (it->rfind("group-change", 0) == 0)
      return *it;
  }
  return std::string();
}

} // namespace

TEST(ParamGroupSelector, EntryTexts) {
  struct Case {
    char const* entry;
    int group;
  };
  Case const cases[] = {{"A;1", 0}, {"C;4", 3}, {"A;", -1}, {"A", 0}, {"A;x", -1}, {"a;b;3", 2}, {";", -1}, {"Vox;;2", 1}};
  for (Case const& c : cases)
    EXPECT_EQ(qel::CParamGroupSelector::extractGroupIndexFromString(CString(c.entry)), c.group) << c.entry;
}

TEST(ParamGroupSelector, TheAudioParameterIsRestrictedToListedGroups) {
  struct Case {
    std::vector<char const*> entries;
    double value;
    int index;
  };
  std::vector<Case> const cases = {
      {{"A;1", "C;3"}, 2.4, 2}, // C;3
      {{"A;1", "C;3"}, 1.0, 0}, // not listed: the first listed group
      {{"A;", "B;"}, 2.0, 0},   // no entry gives a group
      {{}, 5.0, 5},             // no list entries: unmapped
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.value);
    Rig rig;
    rig.define("plugin.groupsel", "Group", {{0.0}}, 0.0, 7.0, true);
    rig.bridge("groupsel", "plugin.groupsel");
    Selector s = buildSelector(rig, "ui.groupsel");
    ASSERT_NE(s.param, nullptr);
    EXPECT_TRUE(s.selector->isUIParamActive());
    setList(s.list, c.entries);
    s.param->setRealValue(0, CSubDouble(c.value));
    EXPECT_EQ(s.selector->getGroupIndex(), c.index);
    EXPECT_EQ(lastGroupChange(), "group-change index=" + std::to_string(c.index));

    // Setting the index goes to the audio parameter; its echo broadcasts.
    events().clear();
    EXPECT_EQ(firstLine(s.selector->setGroupIndex(c.index == 2 ? 0 : 2)), "");
    EXPECT_EQ(rig.audioValue("plugin.groupsel", 0, 0), c.index == 2 ? 0.0 : 2.0);
  }
}

TEST(ParamGroupSelector, StoredIndexIsBroadcastOnlyWhenItChanges) {
  Rig rig;
  Selector s = buildSelector(rig, nullptr, "0");
  EXPECT_EQ(events(), (std::vector<std::string>{"group-change index=0", "group-selector-ready"}));
  events().clear();
  EXPECT_EQ(firstLine(s.selector->setAttribute(CString("group-index"), CString("2"), true)), "");
  EXPECT_EQ(firstLine(s.selector->setAttribute(CString("group-index"), CString("2"), true)), "");
  EXPECT_EQ(events(), std::vector<std::string>{"group-change index=2"});

  // A list that drops the current group moves to the first group listed.
  events().clear();
  setList(s.list, {"A;1", "C;3"});
  setList(s.list, {"B;2", "D;4"});
  EXPECT_EQ(events(), std::vector<std::string>{"group-change index=1"});
  // The audio side's group count changing evaluates again: unchanged, so nothing is sent.
  EXPECT_EQ(firstLine(s.selector->runEvent(CString("update-group-count"))), "");
  EXPECT_EQ(events(), std::vector<std::string>{"group-change index=1"});

  // A UI parameter that names the selector follows it.
  rig.define("plugin.delay", "Delay", {{0.1}, {0.2}, {0.3}, {0.4}});
  rig.bridge("delay", "plugin.delay");
  uirig::Control* control = rig.control("knob");
  qel::CUIParam* p = rig.uiParam(control, "p", {{"bridge", "ui.delay"}, {"group-selector", "ui.sel"}});
  EXPECT_EQ(p->getCurrentGroup(), 1);
  EXPECT_EQ(p->getRealValue()[0], 0.2);
  control->log.clear();
  setList(s.list, {"D;4"});
  EXPECT_EQ(p->getCurrentGroup(), 3);
  EXPECT_EQ(p->getRealValue()[0], 0.4);
  EXPECT_EQ(control->log, std::vector<std::string>{"update p 0 0"});
}
