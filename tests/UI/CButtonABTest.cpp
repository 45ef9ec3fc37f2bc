// The A/B switch against the real interface client and an in-process audio side: the first look,
// the side reported by the audio side, clicks that write the parameter and then swap the states,
// the copy button that is built after the switch, and the pushed look of the labels.

#include <gtest/gtest.h>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/ParamTestSupport.h"
#include "UI/ButtonRig.h"
#include "UI/CPluginControl.h"
#include "UI/Controls/CButtonAB.h"

using buttonrig::Buttons;
using buttonrig::TestButton;
using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

// Notes each exchange among the commands that reach the audio side, so their order shows.
class TestPluginControl : public qel::CPluginControl {
public:
  static CObject* create() { return new TestPluginControl; }
  long onAB() override {
    uirig::commands().push_back("on-ab");
    return CPluginControl::onAB();
  }
};

class ABSwitch : public Buttons {
protected:
  void SetUp() override {
    Buttons::SetUp();
    reg("audio:param-registry", &qel::CAudioParamRegistry::create, &CObject::registerHandlers);
    reg("ui:plugin-control", &TestPluginControl::create, &qel::CPluginControl::registerHandlers);
    reg("ui:button-ab", &qel::CButtonAB::create, &qel::CButtonAB::registerHandlers);
    uirig::Rig& rig = l->rig;
    registry = rig.build<qel::CAudioParamRegistry>(rig.inst.plugin, "audio:param-registry", "param-registry",
                                                   {{"hierarchy", "plugin.modMain"},
                                                    {"def-name-remap", "plugin=audio"},
                                                    {"is-master", "true"},
                                                    {"id", "Mrvn"},
                                                    {"param-collector", "^param-collector"},
                                                    {"param-undo", "^interface-base"}});
    rig.define("plugin.modMain.a", "a", {{0}}, 0.0, 100.0);
    // The side itself stays outside the registry: a swap does not carry it.
    rig.define("plugin.ab-state", "ab-state", {{0}}, 0.0, 1.0, true);
    rig.bridge("ab-bridge", "plugin.ab-state");
    rig.inst.collector->enableRegistries();
    rig.inst.runChunk();
    control = rig.build<qel::CPluginControl>(rig.ui, "ui:plugin-control", "plugin-control",
                                             {{"interface-client", "ui.client"}, {"param-registry", "plugin.param-registry"}});
    settle();
  }
  void settle() {
    l->rig.loop.runUntilIdle();
    l->rig.inst.runChunk();
    l->rig.loop.runUntilIdle();
  }
  // The switch as the description builds it: its UI parameter and its labels, with the copy
  // button after it.
  qel::CButtonAB* buildSwitch(std::string* error = nullptr, bool withLabels = true) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(root->addChild(made, CString("ui:button-ab"), CString("ab"), false)), "");
    for (auto const& a : uirig::Attrs{{"copy-button-path", "^ab-copy"}, {"has-view-states", "1"}})
      made->setAttribute(CString(a.first.c_str()), CString(a.second.c_str()), false);
    long err = made->init();
    if (!err)
      err = made->initAttrs();
    if (err) {
      if (error)
        *error = firstLine(err);
      return nullptr;
    }
    l->rig.uiParam(made, "ui-param-ab-state", {{"bridge", "ui.ab-bridge"}});
    auto* labels = l->rig.build<qel::CView>(made, "ui:view", "labels", {{"inner-border", "BR1"}});
    l->rig.build<qel::CView>(labels, "ui:view", "a", {});
    if (withLabels)
      l->rig.build<qel::CView>(labels, "ui:view", "b", {});
    err = made->initChilds();
    if (err) {
      if (error)
        *error = firstLine(err);
      return nullptr;
    }
    return dynamic_cast<qel::CButtonAB*>(made);
  }
  TestButton* buildCopyButton() { return l->rig.build<TestButton>(root, "ui:button-base", "ab-copy", {{"has-view-states", "1"}}); }
  static std::string look(qel::CButtonAB* s) {
    auto attr = [s](char const* path, char const* name) {
      return text(s->findObject(CString(path))->getStringAttribute(CString(name)));
    };
    return std::string(s->isStateActive(CString("b-state")) ? "B" : "A") + " | " + attr(".labels.a", "title") + " " +
           attr(".labels.a", "color") + " | " + attr(".labels.b", "title") + " " + attr(".labels.b", "color");
  }
  void click(qel::CButtonAB* s) {
    qel::CAttributeMap none;
    ASSERT_EQ(firstLine(s->onMousePress(none)), "");
    ASSERT_EQ(firstLine(s->onMouseRelease(none)), "");
    settle();
  }
  void edit(char const* name, double to) {
    qel::CAudioParam* param = l->rig.inst.param(name);
    param->setElements(qeltest::change(0, 0, {to}, true, param->getInfo()->Info), nullptr, qeltest::queued());
    settle();
  }

  qel::CAudioParamRegistry* registry = nullptr;
  qel::CPluginControl* control = nullptr;
};

} // namespace

TEST_F(ABSwitch, FirstLookIsAAndTheAudioSideOnlyMovesTheLook) {
  qel::CButtonAB* s = buildSwitch();
  ASSERT_NE(s, nullptr);
  TestButton* copy = buildCopyButton();
  ASSERT_NE(copy, nullptr);
  settle();
  EXPECT_EQ(look(s), "A | [B]A[/B] Selection | B ButtonAB");
  EXPECT_FALSE(copy->isStateActive(CString("b-state")));

  // B from the audio side: both buttons show it, nothing is written and nothing is swapped.
  uirig::commands().clear();
  edit("plugin.ab-state", 1.0);
  EXPECT_EQ(look(s), "B | A ButtonAB | [B]B[/B] Selection");
  EXPECT_TRUE(copy->isStateActive(CString("b-state")));
  EXPECT_EQ(uirig::commands(), std::vector<std::string>{});
  edit("plugin.ab-state", 0.0);
  EXPECT_EQ(look(s), "A | [B]A[/B] Selection | B ButtonAB");
  EXPECT_FALSE(copy->isStateActive(CString("b-state")));
}

TEST_F(ABSwitch, ClicksWriteTheSideThenSwapWithoutAnUndoStep) {
  qel::CButtonAB* s = buildSwitch();
  ASSERT_NE(s, nullptr);
  settle();
  edit("plugin.modMain.a", 40);
  uirig::commands().clear();
  click(s);
  EXPECT_EQ(look(s), "B | A ButtonAB | [B]B[/B] Selection");
  // A copy button built after the switch takes the side when it announces itself ready.
  TestButton* copy = buildCopyButton();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isStateActive(CString("b-state")));
  EXPECT_EQ(l->rig.audioValue("plugin.ab-state", 0, 0), 1.0);
  edit("plugin.modMain.a", 50);
  click(s);
  EXPECT_EQ(look(s), "A | [B]A[/B] Selection | B ButtonAB");
  EXPECT_EQ(l->rig.audioValue("plugin.ab-state", 0, 0), 0.0);
  EXPECT_EQ(l->rig.audioValue("plugin.modMain.a", 0, 0), 40.0) << "the second click brings A back";
  // Each click: the parameter first, then the swap; no undo record on the way.
  EXPECT_EQ(uirig::commands(), (std::vector<std::string>{"change g0 @0 n1 undo-1 [1]", "on-ab", "change g0 @0 n1 undo-1 [0]", "on-ab"}));
  EXPECT_EQ(l->rig.history().size(), 1u);
}

TEST_F(ABSwitch, HoldingMovesTheLabels) {
  qel::CButtonAB* s = buildSwitch();
  ASSERT_NE(s, nullptr);
  CObject* labels = s->findObject(CString(".labels"));
  auto border = [labels] { return text(labels->getStringAttribute(CString("inner-border"))); };
  qel::CAttributeMap none;
  ASSERT_EQ(firstLine(s->onMousePress(none)), "");
  EXPECT_EQ(border(), "LT1");
  ASSERT_EQ(firstLine(s->onMouseCancel()), "");
  EXPECT_EQ(border(), "BR1");
  ASSERT_EQ(firstLine(s->onMousePress(none)), "");
  ASSERT_EQ(firstLine(s->onMouseRelease(none)), "");
  EXPECT_EQ(border(), "BR1");
}

TEST_F(ABSwitch, WithoutALabelOrAPluginControlTheSwitchFails) {
  std::string error;
  EXPECT_EQ(buildSwitch(&error, false), nullptr);
  EXPECT_EQ(error, "Unable to find object '.labels.b' ('ui.main.ab.labels.b')");
  control->release();
  EXPECT_EQ(buildSwitch(&error), nullptr);
  EXPECT_EQ(error, "Unable to find object 'ui.plugin-control' ('ui.plugin-control')");
}
