/*
 * Checks how a style object turns its four switches into derived attributes and has the windows
 * redrawn. The fixture loads an object tree from a description, swaps the static redraw hook for a
 * recorder and makes styles below the tree's ui node. A changed switch reaches the root views of
 * the renderers in the window set through that hook, and the tests compare the recorded names.
 * Creators and hook are static, so TearDown puts both back once the tree is released.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CStyle.h"
#include "UI/CUIEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/WindowSharedDataProbe.h"

using qel::CObject;
using qel::CString;
using qel::CStyle;
using qel::CWindowRenderer;
using qeltest::firstLine;
using qeltest::text;

namespace {

// The root views that the style redrew, by name; a root view is taken as a view when it has
// "is-view".
std::vector<std::string> g_redrawn;

// Receives the root view in place of the real redraw. A refused view returns false and leaves no
// entry, so the expected lists hold just the accepted names, in call order.
bool recordRedraw(CObject* rootView) {
  if (!rootView->getBoolAttribute(CString("is-view")))
    return false;
  g_redrawn.push_back(text(rootView->getName()));
  return true;
}

class Style : public ::testing::Test {
protected:
  void SetUp() override {
    g_redrawn.clear();
    // The hook is static and outlives this test, so the previous one is kept for TearDown.
    saved = CStyle::RedrawRootView;
    CStyle::RedrawRootView = &recordRedraw;
    // The tags come before the load: the window set is found in the loaded tree, and style() and
    // window() create their objects by tag as well.
    add("core:timer", &qel::CTimer::create, &qel::CTimer::registerHandlers);
    add("ui:ui-event-bridge", &qel::CStdEventBridge::create, &qel::CStdEventBridge::registerHandlers);
    add("ui:update-timer", &qel::CUpdateTimer::create, &qel::CUpdateTimer::registerHandlers);
    add("ui:update-timer-group", &qel::CUpdateTimerGroup::create, &qel::CUpdateTimerGroup::registerHandlers);
    add("ui:window-shared-data", &qel::CWindowSharedData::create, &qel::CWindowSharedData::registerHandlers);
    add("ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::registerHandlers);
    add("ui:style", &CStyle::create, &CStyle::registerHandlers);
    root = CObject::create();
    root->initRoot(new qel::CNotifyServer);
    ASSERT_EQ(firstLine(root->loadXMLData(CString(QEL_UI_WINDOWS_DESCRIPTION), true)), "");
    ui = root->findObject(CString("ui"));
    windows = qel::detail::objectAs<qel::CWindowSharedData>(root->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(windows, nullptr);
  }
  void TearDown() override {
    if (root)
      root->release();
    // Work that the release left on the loop runs here, while the creators and the recorder are
    // still in place.
    loop.runUntilIdle();
    // The registry is static but was given pointers to tables that this fixture owns, so the tags
    // leave it before the tables are destroyed.
    for (auto const& tag : tags)
      CObject::Creators.erase(CString(tag.c_str()));
    CStyle::RedrawRootView = saved;
  }
  void add(char const* tag, CObject::TCreate create, CObject::TRegisterHandlers registration) {
    // Each table has its own allocation, so the pointer handed to the registry stays valid when
    // the vector grows.
    handlerTables.emplace_back(new qel::CObjectHandlers);
    registration(*handlerTables.back());
    ASSERT_EQ(CObject::registerCreator(CString(tag), create, handlerTables.back().get()), 0);
    tags.push_back(tag);
  }

  // Creates the style with all four switches already in its attributes, so they take effect during
  // the build. A build error fails the test unless the caller passes error, which then receives
  // its first line.
  CStyle* style(bool flat, bool shadows, bool spotlight, bool textures, std::string* error = nullptr) {
    qel::CAttributeMap attrs;
    attrs[CString("ui-flat-panels")] = flat;
    attrs[CString("ui-shadows")] = shadows;
    attrs[CString("ui-spotlight")] = spotlight;
    attrs[CString("ui-textures")] = textures;
    qel::cptr<CStyle*> made;
    std::string const e = firstLine(ui->createChild<CStyle>(made, CString("ui:style"), CString("style"), false, &attrs));
    if (error)
      *error = e;
    else
      EXPECT_EQ(e, "");
    return made;
  }

  // Puts a root view below ui, a renderer below that, and enters the renderer in the window set.
  // The is-view text is what recordRedraw reads back to accept or refuse the view.
  CWindowRenderer* window(char const* name, bool isView) {
    CObject* rootView = qeltest::addPlain(ui, name);
    rootView->setAttribute(CString("is-view"), CString(isView ? "true" : "false"), true);
    // Made but not built: a renderer's build needs a real root view, which the redraw hook here
    // stands in for.
    CObject* made = nullptr;
    EXPECT_EQ(rootView->addChild(made, CString("ui:window-renderer"), CString("window-renderer"), false), 0);
    auto* renderer = qel::detail::objectAs<CWindowRenderer>(made);
    EXPECT_EQ(windows->registerWindow(renderer), 0);
    return renderer;
  }

  static std::vector<std::string> derived(CStyle* s) {
    std::vector<std::string> out;
    for (char const* name : {"is-global-light-hidden", "is-shadow-hidden", "title-frame-spread", "overlay-gradient-opacity",
                             "scroller-shadow-opacity", "overlay-texture-opacity", "panel-color", "panel-gradient-color"}) {
      qel::CAttribute const* a = s->findAttribute(CString(name));
      out.push_back(a ? text(a->getString()) : "<none>");
    }
    return out;
  }

  qeltest::SharedRoot shared;
  qel::platform::COwnRunLoop loop;
  CStyle::TRedrawRootView saved = nullptr;
  std::vector<std::unique_ptr<qel::CObjectHandlers>> handlerTables;
  std::vector<std::string> tags;
  CObject* root = nullptr;
  CObject* ui = nullptr;
  qel::CWindowSharedData* windows = nullptr;
};

} // namespace

TEST_F(Style, DerivedValuesFollowTheFourSwitches) {
  struct Case {
    bool flat, shadows, spotlight, textures;
    std::vector<std::string> values;
  } const cases[] = {
      // Integers, a text, three doubles (rendered with four decimals) and two colour names.
      {true, true, true, true, {"0", "0", "1", "0.0000", "0.3300", "0.7500", "Panel", "PanelGradient"}},
      {true, true, true, false, {"0", "0", "1", "0.0000", "0.3300", "0.0000", "Panel", "RealisticPanelGradient"}},
      {false, false, false, false, {"1", "1", "0", "1.0000", "0.0000", "0.3300", "RealisticPanel", "RealisticPanelGradient"}},
      {false, true, true, true, {"0", "0", "0", "0.6600", "0.3300", "1.0000", "Panel", "PanelGradient"}},
      {false, true, false, true, {"1", "0", "0", "1.0000", "0.3300", "1.0000", "Panel", "PanelGradient"}},
  };
  for (auto const& c : cases) {
    CStyle* s = style(c.flat, c.shadows, c.spotlight, c.textures);
    ASSERT_NE(s, nullptr);
    // On a failure the switches print as four digits, so 0111 is the row with only flat off.
    EXPECT_EQ(derived(s), c.values) << c.flat << c.shadows << c.spotlight << c.textures;
    // The next row creates another child named "style" under the same parent, so this one has to
    // go first.
    s->release();
  }
}

// Of the five entries made here only "main" and "popup" may be recorded: one view is refused by
// the hook, one root view is released after registration, and one name leads to no object.
TEST_F(Style, EverySwitchRedrawsEachRegisteredWindowOnce) {
  window("main", true);
  window("popup", true);
  window("not-a-view", false);
  CWindowRenderer* gone = window("gone", true);
  gone->getRootView()->release();
  qel::CWindowSharedDataProbe::addWindowName(windows, CString("ui.nowhere.window-renderer"));
  CStyle* s = style(true, true, true, true);
  // Built: each of the four setters ran once.
  EXPECT_EQ(g_redrawn, (std::vector<std::string>{"main", "popup", "main", "popup", "main", "popup", "main", "popup"}));

  // The list is cleared for each switch, so two names mean exactly one pass over the windows. The
  // switches stay off, and after the loop the values equal the all-false row of the table above.
  for (char const* name : {"ui-flat-panels", "ui-shadows", "ui-spotlight", "ui-textures"}) {
    g_redrawn.clear();
    ASSERT_EQ(firstLine(s->setAttribute(CString(name), CString("false"), true)), "") << name;
    EXPECT_EQ(g_redrawn, (std::vector<std::string>{"main", "popup"})) << name;
  }
  EXPECT_EQ(derived(s),
            (std::vector<std::string>{"1", "1", "0", "1.0000", "0.0000", "0.3300", "RealisticPanel", "RealisticPanelGradient"}));
}

// A style must still build and derive its values when the window set is gone: 0.6600 is the
// gradient opacity for not flat with the spotlight on.
TEST_F(Style, WithoutTheWindowSetNothingIsRedrawn) {
  window("main", true);
  windows->release();
  windows = nullptr;
  // The capture starts before the style is made, because the message is written during its build.
  qeltest::ConsoleCapture log;
  CStyle* s = style(false, true, true, true);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(g_redrawn.empty());
  EXPECT_EQ(derived(s)[3], "0.6600");
  bool sawNull = false;
  for (auto const& line : log.lines)
    sawNull |= line == "NULL pointer usage detected!";
  EXPECT_TRUE(sawNull);
}
