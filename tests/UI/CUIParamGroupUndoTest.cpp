// Group undo and the channel-group controller over real bridges and the real audio side: step
// names as the audio side receives them, steps without changes dropped, copy and reset of a group.

#include <gtest/gtest.h>

#include <memory>

#include "UI/CParamGroupController.h"
#include "UI/CUIParamGroupUndo.h"
#include "UI/UIParamRig.h"

using qel::CAttributeMap;
using qel::CObject;
using qel::CString;
using qel::CSubDouble;
using qeltest::firstLine;
using uirig::commands;
using uirig::Control;
using uirig::Rig;

namespace {

// Creators of the classes under test, registered for one test (declared before the rig, so
// that they outlive its objects).
struct Creators {
  // The member tables are filled first because registerCreator is handed their addresses. A result
  // of 0 means the name was registered.
  Creators() {
    qel::CParamGroupController::registerHandlers(controllerHandlers);
    CObject::registerHandlers(plainHandlers);
    EXPECT_EQ(CObject::registerCreator(CString("ui:param-group-controller"), &qel::CParamGroupController::create,
                                       &controllerHandlers),
              0);
    EXPECT_EQ(CObject::registerCreator(CString("core:object"), &CObject::create, &plainHandlers), 0);
  }
  // CObject::Creators is static, so its entries would still be there when the next test registers
  // the same two names. The names here must match those in the constructor.
  ~Creators() {
    CObject::Creators.erase(CString("ui:param-group-controller"));
    CObject::Creators.erase(CString("core:object"));
  }
  qel::CObjectHandlers controllerHandlers, plainHandlers;
};

// Switches the group that p shows. The index counts from zero while step names count from one, so
// index 1 appears as "(2)".
long groupChange(qel::CUIParam* p, int index) {
  CAttributeMap params;
  params[CString("index")] = index;
  return p->runEvent(CString("group-change"), params);
}

// Three multi-group parameters and a single-group one, each with a UI parameter of one control.
struct Params {
  // Order matters: a parameter is defined on the audio side, then a bridge is made for it, and
  // only then is the UI parameter built, since its "bridge" attribute names an existing "ui."
  // object.
  explicit Params(Rig& rig) {
    rig.define("plugin.gain", "Gain", {{0.5}, {0.5}, {0.5}});
    rig.define("plugin.pan", "Pan", {{0.5}, {0.5}, {0.5}});
    rig.define("plugin.width", "Width", {{0.5}, {0.5}, {0.5}});
    // The last argument makes Mix a single-group parameter, which is why its step is named "Mix
    // change" without a group number.
    rig.define("plugin.mix", "Mix", {{0.5}}, 0.0, 1.0, true);
    for (char const* name : {"gain", "pan", "width", "mix"})
      rig.bridge(name, ("plugin." + std::string(name)).c_str());
    control = rig.control("surface");
    gain = rig.uiParam(control, "gain", {{"bridge", "ui.gain"}});
    pan = rig.uiParam(control, "pan", {{"bridge", "ui.pan"}});
    width = rig.uiParam(control, "width", {{"bridge", "ui.width"}});
    mix = rig.uiParam(control, "mix", {{"bridge", "ui.mix"}});
  }
  Control* control = nullptr;
  qel::CUIParam *gain = nullptr, *pan = nullptr, *width = nullptr, *mix = nullptr;
};

} // namespace

TEST(UIParamGroupUndo, StepNamesFollowWhatChanged) {
  struct Case {
    char const* title;
    std::vector<std::pair<char const*, int>> changed; // UI parameter, group it shows
    char const* name;
    char const* submitted;
  };
  // A given name is used only when more than one parameter changed; a single change is named after
  // its parameter. With no name given, several changes take the title of Gain, which is registered
  // first here. Each group is listed once: gain and pan in index 0 give one "(1)", and width in
  // index 1 adds "(2)".
  std::vector<Case> const cases = {
      {"one parameter in group 2", {{"gain", 1}}, "", "Gain change (2)"},
      {"two in group 1, one in group 2", {{"gain", 0}, {"pan", 0}, {"width", 1}}, "Move", "Move (1) (2)"},
      {"no name given", {{"gain", 0}, {"pan", 0}, {"width", 1}}, "", "Gain change (1) (2)"},
      {"a given name, one changed parameter", {{"pan", 2}}, "Move", "Pan change (3)"},
      {"single-group parameters only", {{"mix", 0}}, "Move", "Mix change"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.title);
    // A fresh rig for each case restarts the record numbers, so every case can expect record 1 to
    // be submitted and record 2 to follow.
    Rig rig;
    Params p(rig);
    // Declared after the rig and the parameters, so it is destroyed before the objects it refers
    // to.
    qel::CUIParamGroupUndo undo;
    commands().clear();
    // Connecting the client opens the first record at once, before any parameter is registered.
    // Its name is still empty, hence the trailing blank in "create 1 ".
    undo.setInterfaceClient(rig.client);
    EXPECT_EQ(commands(), std::vector<std::string>{"create 1 "});
    for (auto const& changed : c.changed) {
      auto* param = qel::detail::objectAs<qel::CUIParam>(p.control->getNamedChild(CString(changed.first)));
      ASSERT_EQ(firstLine(groupChange(param, changed.second)), "");
      // Registration comes before the edit because it ties the bridge to the group's record. A
      // value set earlier would not be written under that record.
      undo.registerParamChange(param);
      // 0.25 differs from the defined 0.5, so the parameter counts as changed when the step is
      // submitted.
      param->setAutomationValue(0, CSubDouble(0.25));
    }
    commands().clear();
    // The name is settled only now, when it is known what changed. Submitting also opens the next
    // record, so the object is ready for another step without a new call to setInterfaceClient.
    undo.submit(CString(c.name));
    EXPECT_EQ(commands(), (std::vector<std::string>{std::string("submit 1 ") + c.submitted, "create 2 "}));
    EXPECT_EQ(rig.history().back(), c.submitted);
    // The bridges carry no record until they are registered again.
    for (qel::CUIParam* param : {p.gain, p.pan, p.width, p.mix})
      EXPECT_EQ(param->getBridge()->getUndoDataId(), -1);
  }
}

TEST(UIParamGroupUndo, StepsWithoutChangesAreRemoved) {
  Rig rig;
  Params p(rig);
  qel::CUIParamGroupUndo undo;
  undo.setInterfaceClient(rig.client);
  // Taken before any step, to show at the end that neither removed step left an entry in the
  // history.
  std::vector<std::string> const before = rig.history();

  // Registering twice keeps one entry; the bridge writes into the group's record.
  undo.registerParamChange(p.gain);
  undo.registerParamChange(p.gain);
  undo.registerParamChange(p.pan);
  EXPECT_EQ(undo.getParamCount(), 2);
  EXPECT_EQ(p.gain->getBridge()->getUndoDataId(), undo.getUndoDataId());
  commands().clear();
  // Both parameters are registered but no value was set, so record 1 is removed and the name
  // "Move" goes unused. A new record is opened all the same.
  undo.submit(CString("Move"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"remove 1", "create 2 "}));

  // A cancelled step is removed even when something changed.
  undo.registerParamChange(p.gain);
  p.gain->setAutomationValue(0, CSubDouble(0.75));
  commands().clear();
  undo.submitCancelled();
  EXPECT_EQ(commands(), (std::vector<std::string>{"remove 2", "create 3 "}));
  EXPECT_EQ(rig.history(), before);
  // Cancelling detaches the bridges just as submitting does, so a parameter has to be registered
  // again before its next edit can join a step.
  EXPECT_EQ(p.gain->getBridge()->getUndoDataId(), -1);
}

TEST(UIParamGroupUndo, CombiningKeepsOnlyTheCombinableRecordOpen) {
  Rig rig;
  Params p(rig);
  qel::CUIParamGroupUndo undo;
  undo.setInterfaceClient(rig.client);
  undo.registerParamChange(p.gain);
  p.gain->setAutomationValue(0, CSubDouble(0.75));
  commands().clear();
  // The pending change is submitted first under its own name. That submit opens ordinary record 2,
  // which is still empty, so it is removed and replaced by record 3, marked combinable.
  undo.startCombining();
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"submit 1 Gain change (1)", "create 2 ", "remove 2", "create 3  combinable"}));
  // The low 16 bits of the id hold the record number that appears in the commands; the mask leaves
  // the upper bits out of the comparison.
  EXPECT_EQ(undo.getUndoDataId() & 0xffff, 3);
  EXPECT_EQ(rig.history().back(), "Gain change (1)");
}

TEST(UIParamGroupUndo, ParametersWithoutDescriptionOrReleasedAreSkipped) {
  Rig rig;
  Params p(rig);
  rig.bridge("unbound", "plugin.nothing"); // the audio side has no such parameter
  qel::CUIParam* unbound = rig.uiParam(p.control, "unbound", {{"bridge", "ui.unbound"}});
  qel::CUIParamGroupUndo undo;
  undo.setInterfaceClient(rig.client);
  // Neither a parameter whose bridge has no description nor a null pointer is an error; both calls
  // leave the count at 0.
  undo.registerParamChange(unbound);
  undo.registerParamChange(nullptr);
  EXPECT_EQ(undo.getParamCount(), 0);

  undo.registerParamChange(p.gain);
  p.gain->setAutomationValue(0, CSubDouble(0.75));
  // The edit has already reached the audio side, but a released parameter no longer counts when
  // the step is closed. Nothing else was registered, so the record is removed instead of
  // submitted.
  p.gain->release();
  commands().clear();
  undo.submit(CString());
  EXPECT_EQ(commands(), (std::vector<std::string>{"remove 1", "create 2 "}));
}

// --- the group controller

namespace {

// Three parameters of four groups each, with different values in every group, so that a copied
// value shows which group it came from. Delay has two elements per group and the others one.
struct GroupRig {
  GroupRig() {
    rig.define("plugin.adelay", "Delay", {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}, {0.7, 0.8}});
    rig.define("plugin.gain", "Gain", {{0.9}, {0.8}, {0.7}, {0.6}});
    rig.define("plugin.color", "Color", {{1.0}, {2.0}, {3.0}, {4.0}}, 0.0, 10.0);
    rig.bridge("adelay-bridge", "plugin.adelay");
    rig.bridge("gain-bridge", "plugin.gain");
    rig.bridge("color-bridge", "plugin.color");
    // Built before any controller, because controllers refer to it by the name "ui.groupsel". It
    // starts at group index 0.
    selector = rig.build<qel::CParamGroupSelector>(rig.ui, "ui:param-group-selector", "groupsel",
                                                   {{"interface-client", "ui.client"}, {"group-index", "0"}});
  }
  // A controller under "ui" whose children name bridges ("bridge") or controllers ("object").
  qel::CParamGroupController* controller(char const* name, char const* title,
                                         std::vector<uirig::Attrs> const& children) {
    CObject* made = nullptr;
    EXPECT_EQ(firstLine(rig.ui->addChild(made, CString("ui:param-group-controller"), CString(name), false)), "");
    made->setAttribute(CString("group-selector"), CString("ui.groupsel"), false);
    made->setAttribute(CString("interface-client"), CString("ui.client"), false);
    made->setAttribute(CString("title"), CString(title), false);
    // The stages are run by hand so that the children can be added between initAttrs and
    // initChilds; they must be in place when initChilds runs. The controller's own attributes are
    // set before init.
    EXPECT_EQ(firstLine(made->init()), "");
    EXPECT_EQ(firstLine(made->initAttrs()), "");
    for (uirig::Attrs const& attrs : children)
      rig.build<CObject>(made, "core:object", "item", attrs);
    EXPECT_EQ(firstLine(made->initChilds()), "");
    return qel::detail::objectAs<qel::CParamGroupController>(made);
  }
  // The target is the number after the semicolon, or the whole text when there is none, and it
  // counts from one: "Group C;3" and "3" both mean index 2.
  long copy(CObject* controller, char const* text) {
    CAttributeMap params;
    params[CString("text")] = text;
    return controller->runEvent(CString("copy-group"), params);
  }

  Creators creators;
  Rig rig;
  qel::CParamGroupSelector* selector = nullptr;
};

} // namespace

TEST(ParamGroupController, CopiesTheShownGroupToTheNamedOne) {
  GroupRig g;
  qel::CParamGroupController* c =
      g.controller("param-group-controller", "", {{{"bridge", "ui.adelay-bridge"}}, {{"bridge", "ui.gain-bridge"}}, {}});
  // The third child names neither a bridge nor a controller, so three children give only two
  // bridges.
  ASSERT_EQ(c->getBridgeCount(), 2);
  std::vector<std::string> history = g.rig.history();

  // None of these leads to a copy: a label without a number, a number below the first group, the
  // shown group itself with and without a label, and an empty text. They still return success, and
  // no record is opened.
  for (char const* nothing : {"Group A;", "0", "1", "x;1", ""}) {
    commands().clear();
    EXPECT_EQ(firstLine(g.copy(c, nothing)), "");
    EXPECT_TRUE(commands().empty()) << nothing;
  }
  commands().clear();
  // Target 3 becomes g2 and the source is the shown group 0. Delay sends its two elements and Gain
  // its one, both under undo1, so that a single undo step covers the whole group.
  EXPECT_EQ(firstLine(g.copy(c, "Group C;3")), "");
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Group 1 to 3 copy", "change g2 @0 n2 replace undo1 [0.1 0.2]",
                                                  "change g2 @0 n1 replace undo1 [0.9]", "submit 1"}));
  EXPECT_EQ(g.rig.audioValue("plugin.adelay", 2, 1), 0.2);
  EXPECT_EQ(g.rig.audioValue("plugin.gain", 2, 0), 0.9);
  history.push_back("Group 1 to 3 copy");
  EXPECT_EQ(g.rig.history(), history);

  // The shown group follows the selector.
  ASSERT_EQ(firstLine(g.selector->setGroupIndex(1)), "");
  EXPECT_EQ(c->getCurrentGroup(), 1);
  commands().clear();
  EXPECT_EQ(firstLine(g.copy(c, "2")), ""); // the shown group now
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(firstLine(g.copy(c, "1")), "");
  // This is record 2, so the ignored request before it used up no number. Gain receives 0.8, the
  // value of group index 1, which is now the source.
  EXPECT_EQ(commands().front(), "create 2 Group 2 to 1 copy");
  EXPECT_EQ(g.rig.audioValue("plugin.gain", 0, 0), 0.8);
}

TEST(ParamGroupController, ResetsTheShownGroupAsOneStep) {
  GroupRig g;
  qel::CParamGroupController* plain = g.controller("plain", "", {{{"bridge", "ui.gain-bridge"}}});
  qel::CParamGroupController* titled = g.controller("uicolor-controller", "UI color", {{{"bridge", "ui.color-bridge"}}});
  std::vector<std::string> history = g.rig.history();
  commands().clear();
  EXPECT_EQ(firstLine(plain->runEvent(CString("reset-group"))), "");
  EXPECT_EQ(firstLine(titled->runEvent(CString("reset-group"))), "");
  // Without a title the step is named after the group alone; with one, the title comes first and
  // the group number follows in brackets. Each controller opens and submits its own record.
  EXPECT_EQ(commands(), (std::vector<std::string>{"create 1 Group 1 reset", "reset g0 e-1 undo1", "submit 1",
                                                  "create 2 UI color (1) reset", "reset g0 e-1 undo2", "submit 2"}));
  history.push_back("Group 1 reset");
  history.push_back("UI color (1) reset");
  EXPECT_EQ(g.rig.history(), history);

  commands().clear();
  // An empty label before the semicolon is accepted. In copy names the title goes to the end,
  // unlike in reset names.
  EXPECT_EQ(firstLine(g.copy(titled, ";2")), "");
  EXPECT_EQ(commands().front(), "create 3 Group 1 to 2 copy (UI color)");
}

TEST(ParamGroupController, ChildrenNameBridgesOrEarlierControllers) {
  GroupRig g;
  g.controller("first", "", {{{"bridge", "ui.adelay-bridge"}}, {{"bridge", "ui.gain-bridge"}}});
  qel::CParamGroupController* second =
      g.controller("second", "", {{{"object", "ui.first"}}, {{"bridge", "ui.color-bridge"}, {"object", "ui.first"}},
                                  {{"object", "ui.nothing"}}, {{"bridge", "ui.no-bridge"}}});
  // The first child brings in both bridges of "first". In the second child "bridge" takes
  // precedence over "object", adding one. The unknown controller adds none, but the unknown bridge
  // is still counted by name: 2 + 1 + 0 + 1 = 4.
  ASSERT_EQ(second->getBridgeCount(), 4);
  EXPECT_EQ(qeltest::text(second->getBridgeName(0)), "ui.adelay-bridge");
  EXPECT_EQ(qeltest::text(second->getBridgeName(1)), "ui.gain-bridge");
  EXPECT_EQ(qeltest::text(second->getBridgeName(2)), "ui.color-bridge");

  // The bridge that does not exist is skipped; the step still has the others.
  commands().clear();
  EXPECT_EQ(firstLine(g.copy(second, "4")), "");
  // One create, three changes and one submit; the fourth name has no bridge behind it and sends
  // nothing.
  EXPECT_EQ(commands().size(), 5u);

  // Releasing the first controller leaves the second's references intact.
  g.rig.ui->getNamedChild(CString("first"))->release();
  commands().clear();
  EXPECT_EQ(firstLine(second->runEvent(CString("reset-group"))), "");
  // Again a create, three resets and a submit, two of them for bridges that came from the released
  // controller.
  EXPECT_EQ(commands().size(), 5u);
}
