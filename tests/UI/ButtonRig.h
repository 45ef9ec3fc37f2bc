/*
 * Builds a small tree of UI objects by tag, so that button tests can drive real classes and read
 * what happened as text. SetUp() registers each class with its own handler table, then builds the
 * shared data, the settings and the root view; tests add to these with button() and list(). Mouse
 * commands travel from a button through its child view commands to the object "ui.log", and popup
 * calls are caught by TestButton, so both end as lines in the one global log. TearDown() destroys
 * the tree first, and only then removes the tags and restores the palette functions.
 */
#pragma once
// The buttons' world without a window: a root view with palette access, the window's shared data
// and global settings, a logger of mouse commands, and the UI parameter and list rig with its
// audio side. Tests of the button family (buttons, OK button, history, A/B switch, selectors)
// build on the fixture `Buttons`.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Other/CColor.h"
#include "UI/AppDataFolders.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CViewCommand.h"
#include "UI/CViewState.h"
#include "UI/CWindowSharedData.h"
#include "UI/CIntervalTimer.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Controls/CHistory.h"
#include "UI/ListRig.h"

namespace buttonrig {

using qel::CObject;
using qel::CString;
using qeltest::firstLine;
using uirig::ListRig;
using Lines = std::vector<std::string>;


// Answers each palette lookup, and its address also serves as the palette pointer that the lookups
// receive and ignore.
inline qel::CColor g_color;
// Global because the event handlers are plain function pointers that get no fixture. It outlives a
// test, so SetUp() empties it.
inline Lines g_log;

// Records popup results and popup toggles instead of opening windows.
class TestButton : public qel::CButton {
public:
  static CObject* create() { return new TestButton; }
  // Adds just the keys that are present, so a toggle logs "result index=0" while a wheel step logs
  // "result index=3 combine-changes=1".
  long onPopupResult(qel::CAttributeMap& params) override {
    std::string line = "result";
    for (char const* key : {"index", "combine-changes"})
      if (auto const* node = params.findNode(CString(key)))
        line += std::string(" ") + key + "=" + qeltest::text(node->value.getString());
    g_log.push_back(line);
    return 0;
  }
  long onPopupToggle(qel::CAttributeMap&) override {
    g_log.push_back("popup-toggle");
    return 0;
  }
};

// The handler is not told which event ran, so each event gets its own instance. N indexes the
// names below and must stay within 0 to 5, in step with the regEvent() calls in SetUp().
template <int N>
inline long logEvent(CObject*, qel::CAttributeMap&) {
  static char const* const names[] = {"mouse-press", "mouse-release", "mouse-cancel", "mouse-enter", "mouse-exit",
                                      "mouse-xbutton-release"};
  g_log.push_back(names[N]);
  return 0;
}

class Buttons : public ::testing::Test {
protected:
  void SetUp() override {
    // Before anything reads a store: the stores fix their folders at their first use.
    qeltest::uiAppDataFolders();
    g_log.clear();
    // The palette functions are static and shared with other tests, hence the copy that TearDown()
    // puts back.
    saved = qel::CViewColors::PaletteAccess;
    auto& a = qel::CViewColors::PaletteAccess;
    // Just the object named "palette" counts as a palette; SetUp() adds one under that name
    // further down.
    a.asDynamicPalette = [](CObject* o) {
      return qeltest::text(o->getName()) == "palette" ? reinterpret_cast<qel::CDynamicPalette*>(&g_color) : nullptr;
    };
    a.dynamicFind = [](qel::CDynamicPalette*, CString const&, double) -> qel::CColor const* { return &g_color; };
    a.dynamicDefault = [](qel::CDynamicPalette*) -> qel::CColor const* { return &g_color; };
    reg("ui:view", &qel::CView::create, &qel::CView::registerHandlers);
    reg("ui:view-state", &qel::CViewState::create, &CObject::registerHandlers);
    reg("ui:view-command", &qel::CViewCommand::create, &CObject::registerHandlers);
    reg("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    reg("ui:global-settings", &qel::CGlobalSettings::create, &qel::CGlobalSettings::registerHandlers);
    reg("ui:button-base", &TestButton::create, &qel::CButton::registerHandlers);
    reg("ui:button-ok", &qel::CButtonOK::create, &qel::CButtonOK::registerHandlers);
    reg("ui:history", &qel::CHistory::create, &qel::CHistory::registerHandlers);
    reg("ui:interval-timer", &qel::CIntervalTimer::create, &qel::CIntervalTimer::registerHandlers);
    reg("ui:param-data", &CObject::create, &CObject::registerHandlers);
    reg("test:log", &CObject::create, [](qel::CObjectHandlers& h) {
      CObject::registerHandlers(h);
      h.regEvent(CString("mouse-press"), &logEvent<0>);
      h.regEvent(CString("mouse-release"), &logEvent<1>);
      h.regEvent(CString("mouse-cancel"), &logEvent<2>);
      h.regEvent(CString("mouse-enter"), &logEvent<3>);
      h.regEvent(CString("mouse-exit"), &logEvent<4>);
      h.regEvent(CString("mouse-xbutton-release"), &logEvent<5>);
    });
    l.reset(new ListRig);
    l->rig.build<CObject>(l->rig.ui, "ui:window-shared-data", "window-shared-data", {});
    settings = l->rig.build<qel::CGlobalSettings>(l->rig.ui, "ui:global-settings", "global-settings", {});
    l->rig.build<CObject>(l->rig.ui, "test:log", "log", {});
    qeltest::addPlain(l->rig.ui, "palette");
    qeltest::addPlain(l->rig.ui, "window");
    root = l->rig.build<qel::CView>(l->rig.ui, "ui:view", "main", {{"is-root-view", "1"}, {"window", "ui.window"}});
  }
  void TearDown() override {
    // The tree goes while its creators and handler tables still exist.
    l.reset();
    for (auto const& t : tags)
      CObject::Creators.erase(CString(t.c_str()));
    qel::CViewColors::PaletteAccess = saved;
  }
  void reg(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    // Registration takes a raw pointer, so the fixture owns the table. Holding it by unique_ptr
    // keeps its address fixed while the vector grows.
    tables.emplace_back(new qel::CObjectHandlers);
    registration(*tables.back());
    // A tag is remembered only when registration returned 0, so TearDown() leaves a refused tag
    // alone.
    if (CObject::registerCreator(CString(tag), create, tables.back().get()) == 0)
      tags.push_back(tag);
  }
  // A button whose mouse commands are logged.
  TestButton* button(char const* name, uirig::Attrs attrs = {}) {
    attrs.insert(attrs.begin(), {{"dynlist-value-list-tag", "ui:dynlist-value-list"}});
    auto* b = l->rig.build<TestButton>(root, "ui:button-base", name, attrs);
    if (!b)
      return nullptr;
    // For "mouse-press" this adds the child "log-mouse-press", which runs "mouse-press" on ui.log
    // and so reaches logEvent<0>.
    for (char const* event : {"mouse-press", "mouse-release", "mouse-cancel", "mouse-enter", "mouse-exit", "mouse-xbutton-release"})
      l->rig.build<CObject>(b, "ui:view-command", (std::string("log-") + event).c_str(),
                            {{"on-event", event}, {"run-event", event}, {"run-event-target", "ui.log"}});
    if (!b->stateData.Ptr)
      b->createStateData();
    return b;
  }
  // The list hangs directly under the UI root, so a button finds it as "ui." plus the name.
  qel::CValueList* list(char const* name, std::vector<char const*> const& items) {
    auto* values = l->rig.build<qel::CValueList>(l->rig.ui, "ui:value-list-manual", name, {});
    qel::CStructArray<CString, 32> texts;
    for (char const* t : items)
      texts.add(CString(t));
    EXPECT_EQ(firstLine(values->setValues(texts)), "");
    return values;
  }
  static bool flag(qel::CButton* b, char const* name) { return b->getBoolAttribute(CString(name)); }
  // Clears the log first, so the result holds only the lines of this one step, joined by ", ", or
  // is empty when the wheel did nothing.
  static std::string wheel(qel::CButton* b, double delta) {
    g_log.clear();
    qel::CAttributeMap params;
    params[CString("delta")] = delta;
    EXPECT_EQ(firstLine(b->onMouseWheel(params)), "");
    std::string out;
    for (auto const& line : g_log)
      out += (out.empty() ? "" : ", ") + line;
    return out;
  }

  qel::CViewColors::CPaletteAccess saved;
  // Declared before `l`, so the tables are destroyed after the tree even if TearDown() did not
  // reset it.
  std::vector<std::unique_ptr<qel::CObjectHandlers>> tables;
  std::vector<std::string> tags;
  std::unique_ptr<ListRig> l;
  qel::CGlobalSettings* settings = nullptr;
  qel::CView* root = nullptr;
};

} // namespace buttonrig
