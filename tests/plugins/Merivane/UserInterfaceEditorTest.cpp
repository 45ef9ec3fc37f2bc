// The editor over the real audio side: it loads without a line of trouble in the log, every
// run-time template that it or a control names exists and can be made (windows through the window
// opener), the error window scrolls, and it lays out and opens its settings windows at every scale.

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// "{*/ui.path attribute}" bindings to absolute paths of the editor's tree.
std::vector<std::pair<std::string, std::string>> absoluteBindings(std::string const& value) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = value.find("{*/"); at != std::string::npos; at = value.find("{*/", at + 1)) {
    size_t const close = value.find('}', at);
    if (close == std::string::npos)
      break;
    std::string const inner = value.substr(at + 3, close - at - 3);
    size_t const blank = inner.find(' ');
    if (blank == std::string::npos || inner.rfind("ui.", 0) != 0)
      continue;
    out.emplace_back(inner.substr(0, blank), inner.substr(blank + 1));
  }
  return out;
}

TEST(UserInterfaceEditor, LoadsOverTheAudioSideWithoutTrouble) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());

  // Every absolute binding names an object that holds the attribute.
  for (Element const& el : description().elements)
    for (auto const& [key, value] : el.attrs)
      for (auto const& [path, attribute] : absoluteBindings(value)) {
        CObject* target = e.find(path.c_str());
        ASSERT_NE(target, nullptr) << el.path << " " << key << " binds to the missing " << path;
        EXPECT_NE(target->findAttribute(CString(attribute.c_str())), nullptr)
            << el.path << " " << key << " binds to " << path << " " << attribute << ", which it does not hold";
      }

  // Every bridge holds the description of its parameter from the audio side; the plug-in control
  // listens to the instance's registry.
  int bridges = 0;
  for (Element const& el : description().elements) {
    if (el.tag != "ui:param-bridge" || el.inTemplate)
      continue;
    auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find(("ui." + el.name).c_str()));
    ASSERT_NE(bridge, nullptr) << el.name;
    EXPECT_TRUE(bridge->hasParamInfo()) << el.name << " on " << el.attr("param");
    ++bridges;
  }
  EXPECT_GE(bridges, 20);
  auto* control = qel::detail::objectAs<qel::CPluginControl>(e.find("ui.plugin-control"));
  ASSERT_NE(control, nullptr);
  EXPECT_NE(control->getRegistryListenerId(), -1);

  // The settings reach the objects that read them.
  struct Row {
    char const* path;
    char const* attribute;
    char const* value;
  } const rows[] = {
      {"ui.global-settings", "frames-per-second", "40"},  {"ui.global-settings", "drag-precision", "0.8"},
      {"ui.style", "button-image-set", "shared::is.button"},
      {"ui.local-data.ui-scale", "scale", "1.0"},         {"ui.viz-exchange", "inactive-timeout", "0.6"},
      {"ui.window-shared-data.window-opener", "interval-timer-tag", "ui:interval-timer"},
      {"ui.meter-min-max-out", "min", "-48"},             {"ui.meter-min-max-out", "max", "6"},
      {"ui.quick-entry-adelay.conv", "element-count", "6"}, {"ui.quick-entry-sdelay.conv", "element-count", "5"},
  };
  // A number may come back in another spelling ("1.0000" once an earlier editor of the process
  // has written the scale back): numbers compare as numbers.
  auto number = [](std::string const& s, double& value) {
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    return bool(in >> value) && in.peek() == std::char_traits<char>::eof();
  };
  for (Row const& row : rows) {
    CObject* o = e.find(row.path);
    ASSERT_NE(o, nullptr) << row.path;
    std::string const got = text(o->getStringAttribute(CString(row.attribute)));
    double gotValue = 0.0, wanted = 0.0;
    if (number(got, gotValue) && number(row.value, wanted))
      EXPECT_EQ(gotValue, wanted) << row.path << " " << row.attribute << ": " << got;
    else
      EXPECT_EQ(got, row.value) << row.path << " " << row.attribute;
  }
}

TEST(UserInterfaceEditor, MakesEveryRunTimeTemplate) {
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_EQ(e.windowError, "");
  ASSERT_NE(e.host, nullptr);
  ASSERT_NE(e.windows, nullptr);

  // Objects made where their users make them.
  struct Made {
    char const* tag;
    char const* under;
    std::vector<std::pair<char const*, char const*>> attrs;
  } const made[] = {
      {"core:timer", "ui.test-window.host", {{"interval", "1.0"}}},
      {"ui:update-timer-group", "ui.window-shared-data", {{"interval", "250"}}},
      {"ui:update-timer", "ui.test-window.host", {{"fps", "30"}}},
      {"ui:interval-timer", "ui.test-window.host", {{"interval", "0.5"}}},
      {"ui:view-command", "ui.test-window.host", {{"on-event", "mouse-release"}, {"run-event", "render"}}},
      {"ui:run-event-params", "ui.test-window.host", {}},
      {"ui:param", "ui.test-window.host", {{"attr", "key"}, {"value", "1"}}},
      {"ui:view-state", "ui.test-window.host", {{"state-name", "show"}, {"state-attrs", "opacity"}, {"opacity", "1"}}},
      {"ui:state-data", "ui.test-window.host", {}},
      {"ui:ui-param", "ui.meter-min-max-out", {{"bridge", "ui.outgain-bridge"}}},
      {"ui:value-list-manual", "ui.test-window.host", {}},
      {"ui:dynlist-value-list", "ui.test-window.host", {{"value-list", "ui.audio-ins"}}},
      {"ui:button", "ui.test-window.host", {{"title", "Press"}, {"hint", "A button."}}},
      {"ui:ruler-label", "ui.test-window.host", {{"label-text-align", "right"}, {"label-unclip-level", "1"}, {"title", "-12"}}},
      {"ui:knob-labels-label", "ui.test-window.host", {{"title", "0"}}},
      {"ui:knob-multichange-item", "ui.test-window.host", {{"group-name", "1"}, {"value", "0.0 dB"}}},
      {"ui:scroller-v", "ui.test-window.host", {}},
      {"ui:scroller-h", "ui.test-window.host", {}},
      {"ui:control-array-buttons-item", "ui.test-window.host",
       {{"object-index", "0"}, {"object-value", "1"}, {"object-value-title", "C"}, {"object-value-list", "ui.audio-channels"}}},
      {"ui:control-array-titled-buttons-item", "ui.test-window.host",
       {{"object-index", "0"}, {"object-value", "1"}, {"object-title", "L"}, {"object-value-title", "C"},
        {"object-value-list", "ui.audio-channels"}}},
      {"ui:editbox-popup", "ui.test-window.host",
       {{"title", "12.5"}, {"paragraph-index", "0"}, {"temp-editbox-owner", "ui.test-window.host"}, {"tab-group", ""},
        {"accept-chars", "0123456789."}, {"max-paragraph-length", "8"}, {"text-alignment", "right"},
        {"text-alignment-v", "center"}, {"virtual-keyboard-tag", "ui:virtual-keyboard-digital"}}},
  };
  for (Made const& m : made) {
    SCOPED_TRACE(m.tag);
    CObject* parent = e.find(m.under);
    ASSERT_NE(parent, nullptr);
    qel::CAttributeMap values = attributes(m.attrs);
    qel::cptr<CObject*> object;
    EXPECT_EQ(firstLine(parent->createChild<CObject>(object, CString(m.tag), CString("made"), true, &values)), "");
    ASSERT_NE(object.Ptr, nullptr);
    EXPECT_EQ(text(object->getTag()), description().topTemplates.at(m.tag));
    e.run(0.05);
  }

  // A selector builds its buttons, their commands and parameters from the templates, as the
  // windows' selectors will.
  {
    CObject* selector = nullptr;
    ASSERT_EQ(firstLine(e.host->addChild(selector, CString("ui:selector-fps"), CString("selector"), false)), "");
    for (auto const& [key, value] : std::vector<std::pair<char const*, char const*>>{
             {"button-tag", "ui:button"}, {"run-event-params-tag", "ui:run-event-params"}, {"param-data-tag", "ui:param"},
             {"view-command-tag", "ui:view-command"}, {"button-width", "compact"}, {"button-count", "0"},
             {"active-button", "-1"}, {"is-right-click-allowed", "false"}, {"button-title-list", "ui.delay-time-modes"},
             {"width", "compact"}, {"height", "compact"}})
      EXPECT_EQ(firstLine(selector->setAttribute(CString(key), CString(value), false)), "") << key;
    long err = selector->init();
    err = err ? err : selector->initAttrs();
    err = err ? err : selector->initChilds();
    EXPECT_EQ(firstLine(err), "");
    for (char const* button : {"ui.test-window.host.selector.button0", "ui.test-window.host.selector.button2.caption",
                               "ui.test-window.host.selector.button2.run-event-params.param"})
      EXPECT_NE(e.find(button), nullptr) << button;
    e.run(0.05);
  }

  // Windows, opened by the view as views open them; each gets its renderer and its own surface.
  struct Window {
    char const* tag;
    std::vector<std::pair<char const*, char const*>> attrs;
  } const opened[] = {
      {"ui:virtual-keyboard", {}},
      {"ui:virtual-keyboard-digital", {}},
      {"ui:window-app-popup-list", {{"popup-text-source", "ui.delay-time-modes"}, {"opener", "ui.test-window.host"}}},
      {"ui:label-copy-paste", {{"opener", "ui.test-window.host"}}},
      {"ui:win-error-message",
       {{"title", "Error"}, {"title-message", "The file could not be read."}, {"is-copy-to-clipboard-hidden", "0"},
        {"owner-window", "ui.test-window"}}},
  };
  int n = 0;
  for (Window const& w : opened) {
    SCOPED_TRACE(w.tag);
    std::string const name = "window-" + std::to_string(++n);
    qel::CAttributeMap values = attributes(w.attrs);
    EXPECT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString(w.tag), CString(name.c_str()), values,
                                                     CString(), false)),
              "");
    e.run(0.1);
    auto* renderer =
        qel::detail::objectAs<qel::CWindowRenderer>(e.find(("ui.test-window.host." + name + ".window-renderer").c_str()));
    ASSERT_NE(renderer, nullptr);
    auto* rootView = qel::detail::objectAs<qel::CView>(renderer->parent);
    ASSERT_NE(rootView, nullptr);
    EXPECT_GE(rootView->getDrawSizeX(), 1.0);
    EXPECT_GE(rootView->getDrawSizeY(), 1.0);
  }
  saveSurfaces(e.desktop, "user-interface-windows");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The error window's message keeps at most 240 units of height: a longer one shows its vertical
// scroller (the text wraps, so the horizontal one stays hidden), which its arrows and the wheel
// move; at every user-interface scale.
TEST(UserInterfaceEditor, TheErrorWindowScrollsLongMessages) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    std::string message;
    for (int i = 1; i <= 40; ++i)
      message += "Line " + std::to_string(i) + " of a long message.\n";
    struct Case {
      char const* name;
      std::string text;
      bool scrolls;
    } const cases[] = {{"short", "The file could not be read.", false}, {"long", message, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      qel::CAttributeMap values = attributes({{"title", "Error"}, {"is-copy-to-clipboard-hidden", "1"}});
      values[CString("title-message")].assignOptimal(CString(c.text.c_str()));
      ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:win-error-message"),
                                                       CString(c.name), values, CString(), false)),
                "");
      e.run(0.4);
      std::string const base = std::string("ui.test-window.host.") + c.name + ".message";
      auto* text = qel::detail::objectAs<qel::CView>(e.find(base.c_str()));
      auto* holderV = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-v").c_str()));
      auto* holderH = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-h").c_str()));
      auto* bar = qel::detail::objectAs<qel::CScrollerBar>(e.find((base + ".scroller-v.bar").c_str()));
      ASSERT_NE(text, nullptr);
      ASSERT_NE(holderV, nullptr);
      ASSERT_NE(holderH, nullptr);
      ASSERT_NE(bar, nullptr);
      EXPECT_FALSE(holderH->isStateActive(CString("shown")));
      EXPECT_EQ(holderV->isStateActive(CString("shown")), c.scrolls);
      EXPECT_LE(text->getViewArea()->ClipRect.height, 240.0 * scale + 0.5) << "the visible part";
      if (!c.scrolls) {
        EXPECT_EQ(bar->getRatio(), 1.0);
        EXPECT_LT(holderV->getDrawSizeX(), 0.5);
        continue;
      }
      EXPECT_LT(bar->getRatio(), 0.5);
      EXPECT_NEAR(holderV->getDrawSizeX(), 22.0 * scale, 0.5) << "shown: 22 units";
      EXPECT_GT(bar->getDrawSizeY(), 100.0);
      EXPECT_EQ(bar->getOffset(), 0.0);
      // The next arrow, held: one step at once, then on at the frame rate until it is released.
      auto* next = qel::detail::objectAs<qel::CView>(e.find((base + ".scroller-v.button-next").c_str()));
      ASSERT_NE(next, nullptr);
      qel::CAttributeMap press = attributes({{"x", "5"}, {"y", "5"}, {"button", "76"}});
      ASSERT_EQ(firstLine(next->runEvent(CString("mouse-press"), press)), "");
      EXPECT_NEAR(bar->getOffset(), 0.1 * bar->getRatio(), 1e-9);
      e.run(0.5);
      double const held = bar->getOffset();
      EXPECT_GT(held, 0.1 * bar->getRatio());
      qel::CAttributeMap release = attributes({{"x", "5"}, {"y", "5"}});
      ASSERT_EQ(firstLine(next->runEvent(CString("mouse-release"), release)), "");
      e.run(0.2);
      EXPECT_EQ(bar->getOffset(), held);
      EXPECT_NEAR(text->getDoubleAttribute(CString("offset-y")), held, 1e-9) << "the text follows";
      // The wheel over the text goes to its vertical bar: a tenth of the message back.
      qel::CAttributeMap wheel = attributes({{"x", "5"}, {"y", "5"}, {"delta", "1"}});
      ASSERT_EQ(firstLine(bar->runEvent(CString("mouse-wheel"), wheel)), "");
      EXPECT_NEAR(bar->getOffset(), std::max(0.0, held - 0.1), 1e-9);
      // Pointed at, the thumb takes its highlight colours.
      qel::CRectangle const& thumb = bar->getPartRect(qel::CScrollerBar::PartThumb);
      qel::CAttributeMap over;
      over[CString("x")] = thumb.x + thumb.width / 2;
      over[CString("y")] = thumb.y + thumb.height / 2;
      ASSERT_EQ(firstLine(bar->runEvent(CString("mouse-move"), over)), "");
      EXPECT_EQ(bar->getHoverPart(), qel::CScrollerBar::PartThumb);
      e.run(0.2);
    }
    saveSurfaces(e.desktop, "user-interface-error-scroll-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Sizes in the description are multiplied by the user-interface scale: a window of fixed size and
// one whose size comes from its content (the keyboard) both follow it.
TEST(UserInterfaceEditor, LaysOutAtEveryScale) {
  std::map<double, std::pair<double, double>> keyboard;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    auto* window = qel::detail::objectAs<qel::CView>(e.find("ui.test-window"));
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->getDrawSizeX(), std::round(300 * scale), 1.0);
    EXPECT_NEAR(window->getDrawSizeY(), std::round(200 * scale), 1.0);
    qel::CAttributeMap none;
    ASSERT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString("ui:virtual-keyboard"), CString("keyboard"),
                                                     none, CString(), false)),
              "");
    e.run(0.1);
    auto* root = qel::detail::objectAs<qel::CView>(e.find("ui.test-window.host.keyboard"));
    ASSERT_NE(root, nullptr);
    keyboard[scale] = {root->getDrawSizeX(), root->getDrawSizeY()};
    saveSurfaces(e.desktop, "user-interface-scale-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  ASSERT_EQ(keyboard.size(), 3u);
  for (double scale : {0.8, 1.25}) {
    // Each key and gap is rounded to whole pixels on its own: a few pixels in all.
    EXPECT_NEAR(keyboard[scale].first, keyboard[1.0].first * scale, 12.0) << scale;
    EXPECT_NEAR(keyboard[scale].second, keyboard[1.0].second * scale, 6.0) << scale;
  }
}

// The windows that the main window's buttons open: each is made through the window opener at
// every scale, builds its content from the audio side (the routing and name windows one row per
// channel, the settings window its product card) and draws without a line of trouble.
TEST(UserInterfaceEditor, OpensTheSettingsWindowsAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  struct Window {
    char const* tag;
    char const* name;
    std::vector<char const*> made; // paths under the window's root that must exist
  } const windows[] = {
      {"ui:win-settings", "settings", {"row.scale.button2", "update.date.url-opener", "products.plugin-infolist"}},
      {"ui:win-global-settings", "global-settings", {"row.fps.button4", "flat-meters", "radial-knob-mode"}},
      {"ui:win-channel-routing", "routing",
       {"columns.in-routing-column.in-routing.object0.button", "columns.ms-pairs-column.ms-pairs.object0",
        "columns.grouping-column.grouping.object0", "columns.out-routing-column.out-routing.object0"}},
      {"ui:win-channel-label-setup", "chanlabels", {"names-column.names.object0.box.name"}},
      {"ui:win-group-name-setup", "groupnames", {"names-column.names.object0.box.name"}},
      {"ui:win-whatsnew", "whatsnew", {"dynlist-whats-new", "history-list.history"}},
  };
  std::map<std::string, std::map<double, double>> widths;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CAttributeMap none;
      EXPECT_EQ(firstLine(e.windows->openWindowDelayed(e.host->getFullName(), CString(w.tag), CString(w.name), none,
                                                       CString(), false)),
                "");
      e.run(0.1);
      std::string const root = std::string("ui.test-window.host.") + w.name;
      auto* view = qel::detail::objectAs<qel::CView>(e.find(root.c_str()));
      ASSERT_NE(view, nullptr);
      EXPECT_NE(e.find((root + ".window-renderer").c_str()), nullptr);
      EXPECT_GE(view->getDrawSizeX(), 1.0);
      EXPECT_GE(view->getDrawSizeY(), 1.0);
      widths[w.name][scale] = view->getDrawSizeX();
      for (char const* path : w.made)
        EXPECT_NE(e.find((root + "." + path).c_str()), nullptr) << path;
    }
    // The product card shows the one entry, and shows it again after "sel-next".
    CObject* card = e.find("ui.test-window.host.settings.products.plugin-infolist");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(text(card->getStringAttribute(CString("current-title"))), "Merivane");
    EXPECT_EQ(firstLine(card->runEvent(CString("sel-next"))), "");
    EXPECT_EQ(text(card->getStringAttribute(CString("current-title"))), "Merivane");
    // A check box turns its shared item over, and the look follows it.
    CObject* flat = e.find("ui.test-window.host.global-settings.flat-meters");
    CObject* style = e.find("ui.style");
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(firstLine(flat->runEvent(CString("shared-attr-toggle"))), "");
    e.run(0.05);
    std::string const once = text(style->getStringAttribute(CString("ui-flat-meters")));
    EXPECT_TRUE(once == "true" || once == "false") << once;
    EXPECT_EQ(firstLine(flat->runEvent(CString("shared-attr-toggle"))), "");
    e.run(0.1);
    EXPECT_EQ(text(style->getStringAttribute(CString("ui-flat-meters"))), once == "true" ? "false" : "true");
    saveSurfaces(e.desktop, "user-interface-settings-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  // Fixed widths follow the scale.
  EXPECT_NEAR(widths["settings"][1.25], std::round(380 * 1.25), 2.0);
  EXPECT_NEAR(widths["settings"][0.8], std::round(380 * 0.8), 2.0);
}

} // namespace
