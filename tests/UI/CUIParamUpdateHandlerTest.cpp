// The update handler in slot mode: activity over required slots, the view's disabled state, and
// which reports reach the control.

#include <gtest/gtest.h>

#include "UI/UIParamRig.h"

using qel::CAttributeMap;
using qel::CString;
using qeltest::firstLine;
using uirig::Control;
using uirig::Rig;

// Each case registers two UI parameters one after the other and checks activity and the disabled
// state after each step, so the half-filled slots are covered as well as the full ones.
TEST(UIParamUpdateHandler, RequiredSlotsDecideActivityAndDisabling) {
  struct Case {
    char const* what;
    bool bFirst;        // b registers before a
    bool bDescribed;    // b's parameter is described (a's always is)
    bool skipUnbound;
    bool configuredDisabled;
    bool activeAfterOne;
    bool disabledAfterOne;
    bool activeAfterBoth;
    bool disabledAfterBoth;
  };
  // Without skip-unbound one registered parameter is not enough: the other slot is still empty, so
  // the control stays inactive and the view disabled. With it, a alone activates the control. An
  // undescribed b that then registers does count, since its slot is no longer empty, so the last
  // case goes from active back to inactive.
  Case const cases[] = {
      {"a then b, both usable", false, true, false, false, false, true, true, false},
      {"b then a, both usable", true, true, false, false, false, true, true, false},
      {"b inactive", false, false, false, false, false, true, false, true},
      {"configured disabled stays disabled", false, true, false, true, false, true, true, true},
      {"skip-unbound: an empty slot counts for nothing", false, true, true, false, true, false, true, false},
      {"skip-unbound with b inactive", false, false, true, false, true, false, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.define("plugin.a", "A", {{0.5}});
    rig.bridge("a", "plugin.a");
    // Without this definition the bridge below still exists but has no described parameter behind
    // it, which is what makes b unusable.
    if (c.bDescribed)
      rig.define("plugin.b", "B", {{0.5}});
    rig.bridge("b", "plugin.b");
    Control* control = rig.control("knob", {{"slots", ".a .b"},
                                            {"is-view", "true"},
                                            {"skip-unbound", c.skipUnbound ? "true" : "false"},
                                            {"is-disabled", c.configuredDisabled ? "true" : "false"}});
    char const* first = c.bFirst ? "b" : "a";
    char const* second = c.bFirst ? "a" : "b";
    rig.uiParam(control, first, {{"bridge", std::string("ui.") + first}});
    EXPECT_EQ(control->isUIParamActive(), c.activeAfterOne);
    EXPECT_EQ(control->disabled, c.disabledAfterOne);
    // While the handler is inactive, even the slot that is already filled reads null.
    if (!c.activeAfterOne) {
      EXPECT_EQ(control->getUIParam(0), nullptr);
      EXPECT_EQ(control->getUIParam(1), nullptr);
    }
    rig.uiParam(control, second, {{"bridge", std::string("ui.") + second}});
    EXPECT_EQ(control->isUIParamActive(), c.activeAfterBoth);
    EXPECT_EQ(control->disabled, c.disabledAfterBoth);
    // The order in "slots" fixes the index, not the order of registration: with b registered
    // first, index 0 is still a.
    if (c.activeAfterBoth) {
      ASSERT_NE(control->getUIParam(0), nullptr);
      EXPECT_EQ(qeltest::text(control->getUIParam(0)->getName()), "a");
      EXPECT_EQ(qeltest::text(control->getUIParam(1)->getName()), "b");
    }
    // The log runs from the control's creation, so a total of one also shows that a second usable
    // parameter does not announce activity again on a control that is already active.
    int activations = 0;
    for (auto const& line : control->log)
      activations += line == "activity 1";
    EXPECT_EQ(activations, c.activeAfterBoth || c.activeAfterOne ? 1 : 0);
  }
}

TEST(UIParamUpdateHandler, ChangesReachTheControlOnlyWhileActiveAndMatched) {
  Rig rig;
  rig.define("plugin.a", "A", {{0.5}});
  rig.bridge("a", "plugin.a");
  rig.bridge("b", "plugin.b"); // never described
  Control* control = rig.control("knob", {{"slots", ".a .b"}});
  qel::CUIParam* a = rig.uiParam(control, "a", {{"bridge", "ui.a"}});
  qel::CUIParam* b = rig.uiParam(control, "b", {{"bridge", "ui.b"}});
  qel::CUIParam* stray = rig.uiParam(control, "c", {{"bridge", "ui.a"}}); // matches no slot: accepted
  ASSERT_NE(stray, nullptr);
  control->log.clear();
  // b holds a required slot without a usable parameter, so a's change is withheld too, although a
  // itself is usable.
  a->setRealValue(0, 0.25); // inactive handler: nothing reaches it
  EXPECT_TRUE(control->log.empty());
  EXPECT_FALSE(control->disabled); // no view: never disabled

  // In plain mode every change reaches the control, and getUIParam knows no slots.
  Control* plain = rig.control("plain");
  qel::CUIParam* p = rig.uiParam(plain, "p", {{"bridge", "ui.a"}});
  plain->log.clear();
  p->setRealValue(0, 0.75);
  EXPECT_EQ(plain->log, (std::vector<std::string>{"update p 0 1", "update p 0 1"})); // echo, then the audio side
  EXPECT_EQ(plain->getUIParam(0), nullptr);

  // Once b is usable the control becomes active and hears a's and b's changes with their slot ids.
  rig.define("plugin.b2", "B", {{0.5}});
  rig.bridge("b2", "plugin.b2");
  // Rebinding at run time makes b usable and activates the control. The log is cleared afterwards
  // so that only the value changes are compared.
  EXPECT_EQ(firstLine(b->setAttribute(CString("bridge"), CString("ui.b2"), true)), "");
  control->log.clear();
  a->setRealValue(0, 0.5);
  b->setRealValue(0, 0.5);
  stray->setRealValue(0, 0.5);
  // The first number is the slot: 0 for a, 1 for b. Each set is reported twice, and the last one
  // arrives under slot 0 even though a already held 0.5.
  EXPECT_EQ(control->log, (std::vector<std::string>{"handle 0 0 1", "handle 0 0 1", "handle 1 0 1", "handle 1 0 1",
                                                    "handle 0 0 1", "handle 0 0 1"})); // c shares a's bridge: a hears it
}

TEST(UIParamUpdateHandler, AReleasedUIParamLeavesItsSlotEmpty) {
  Rig rig;
  rig.define("plugin.a", "A", {{0.5}});
  rig.bridge("a", "plugin.a");
  Control* control = rig.control("knob", {{"slots", ".a"}});
  qel::CUIParam* a = rig.uiParam(control, "a", {{"bridge", "ui.a"}});
  ASSERT_EQ(control->getUIParam(0), a);
  a->release();
  // Activity is evaluated again after the release: the one required slot is now empty, so the
  // control turns inactive and logs it.
  EXPECT_EQ(firstLine(control->checkUIParamActivity()), "");
  EXPECT_FALSE(control->isUIParamActive());
  EXPECT_EQ(control->getUIParam(0), nullptr);
  EXPECT_EQ(control->log.back(), "activity 0");
}
