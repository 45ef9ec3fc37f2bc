// Text that fits, windows on the screen, lists that scroll: no text is cut in any window at any
// scale, the preset lists scroll to their last row, and every window opens on the screen clear of
// the main window's button row.

#include <gtest/gtest.h>

#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// No text of the main window, its quick preset list and the other windows is cut, at every scale:
// captions (the knob's labels among them), buttons' titles, list rows and wrapped messages.
TEST(UserInterfaceEditor, NoTextIsCutInAnyWindowAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    e.run(0.3);
    CObject* main = e.find("ui.main-window");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(cutTexts(main), std::vector<std::string>()) << "main window";

    CObject* quick = e.find("ui.main-window.preset-row.quick-preset-list");
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(click(quick, "mouse-press"), "");
    e.run(0.2);
    CObject* popup = popupOf(quick);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(cutTexts(popup), std::vector<std::string>()) << "quick preset list";
    EXPECT_EQ(click(quick), "");
    e.run(0.1);

    struct Window {
      char const* tag;
      char const* name;
      std::vector<std::pair<char const*, char const*>> attrs;
    } const windows[] = {
        {"ui:win-confirmation",
         "question",
         {{"title", "Delete preset?"}, {"title-message", "Are you sure you want to delete selected preset?"},
          {"title-confirm", "[B]Delete[/B]"}, {"title-close", "Cancel"}, {"owner-window", "ui.test-window"}}},
        {"ui:win-message",
         "message",
         {{"title", "Preset file load"}, {"title-message", "Unsupported file or file read error."},
          {"message-alignment", "left"}, {"owner-window", "ui.test-window"}}},
        {"ui:win-preset-manager", "presets", {}},
        {"ui:win-preset-manager-routing", "routing-presets", {}},
        {"ui:uicolor-editor", "colors", {}},
        {"ui:win-settings", "settings", {}},
        {"ui:win-global-settings", "global-settings", {}},
        {"ui:win-channel-routing", "routing", {}},
        {"ui:win-channel-label-setup", "chanlabels", {}},
        {"ui:win-group-name-setup", "groupnames", {}},
        {"ui:win-whatsnew", "whatsnew", {}},
    };
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CView* view = openWindow(e, w.tag, w.name, w.attrs);
      ASSERT_NE(view, nullptr);
      e.run(0.2);
      EXPECT_EQ(cutTexts(view), std::vector<std::string>());
    }
    saveSurfaces(e.desktop, "user-interface-text-fits-" + std::to_string(int(std::lround(scale * 100))));
  }
}

// The preset manager's lists scroll once their rows do not fit: the Factory ROM's presets show a
// scroller, and the wheel and the scroller's button move the list down to its last row.
TEST(UserInterfaceEditor, ThePresetListsScrollToTheirLastRow) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  CObject* banks = e.find((c + "banks.frame.list").c_str());
  std::vector<std::string> const bankRows = rowsOf(banks);
  auto factory = std::find_if(bankRows.begin(), bankRows.end(), [](std::string const& r) { return r.find("Factory ROM") != std::string::npos; });
  ASSERT_NE(factory, bankRows.end());
  // The manager keeps the chosen bank for the next time it opens: the test gives back the one it found.
  auto* bankList = dynamic_cast<qel::CTextView*>(banks);
  ASSERT_NE(bankList, nullptr);
  int const chosenBefore = bankList->getSelectedParagraph();
  EXPECT_EQ(pick(banks, int(factory - bankRows.begin())), "");
  e.run(0.4);
  CObject* list = e.find((c + "presets.frame.list").c_str());
  ASSERT_GT(rowsOf(list).size(), 9u);
  auto* holder = qel::detail::objectAs<qel::CView>(e.find((c + "presets.frame.list.scroller-v").c_str()));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->getDrawSizeX(), 22.0) << "the scroller shows";
  double const ratio = list->getDoubleAttribute(CString("ratio-y"));
  EXPECT_LT(ratio, 1.0);
  EXPECT_EQ(list->getDoubleAttribute(CString("offset-y")), 0.0);

  // The wheel, turned towards the user, moves the rows up.
  qel::CAttributeMap wheel = attributes({{"delta", "-1"}});
  ASSERT_EQ(firstLine(list->runEvent(CString("mouse-wheel"), wheel)), "");
  e.run(0.2);
  double const wheeled = list->getDoubleAttribute(CString("offset-y"));
  EXPECT_GT(wheeled, 0.0);
  // Holding the scroller's lower button takes the list to its end.
  CObject* bar = e.find((c + "presets.frame.list.scroller-v.bar").c_str());
  ASSERT_NE(bar, nullptr);
  qel::CAttributeMap down = attributes({{"delta", "1"}});
  ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-start"), down)), "");
  e.run(1.0);
  ASSERT_EQ(firstLine(bar->runEvent(CString("scroll-stop"))), "");
  EXPECT_NEAR(list->getDoubleAttribute(CString("offset-y")), 1.0 - ratio, 1e-6);
  saveSurfaces(e.desktop, "user-interface-preset-list-scrolled");
  EXPECT_EQ(pick(banks, std::max(0, chosenBefore)), "");
  e.run(0.2);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Every window of the main window's button row opens on a screen of 1280 x 1024 with the main
// window near its top left (x = 41), inside the screen and clear of the button row, at every
// scale; so the second click on its button closes it.
TEST(UserInterfaceMainWindow, EveryWindowOpensOnTheScreenClearOfTheButtonRow) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    // No place kept from an earlier run: the windows open where their alignment puts them.
    qeltest::useOwnAppDataFolder();
    for (char const* id : {"settings", "global-settings", "routing", "chanlabels", "groupnames", "whatsnew"})
      for (qel::CAppData* store : {static_cast<qel::CAppData*>(&qel::AppDataLocal), static_cast<qel::CAppData*>(&qel::AppDataGlobal)})
        ASSERT_EQ(firstLine(store->setString(CString((std::string("winpos-plugin-") + id).c_str()), CString(), nullptr)), "");
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    qel::platform::CScreen screen;
    screen.frame = qel::CRectangle{0, 0, 1280, 1024};
    screen.visibleFrame = screen.frame;
    e.desktop.setScreens({screen});
    MainWindow m(e);
    ASSERT_NE(m.surface, nullptr);
    m.surface->setFrame(qel::CRectangle{41, 60, double(m.surface->getWidth()), double(m.surface->getHeight())});
    e.run(0.1);
    // The buttons of the row (all of a height) on the screen.
    qel::CRectangle const buttonRect = m.rect("window-row.open-settings"), row = m.rect("window-row");
    qel::CPoint const origin = m.surface->getOrigin();
    double const rowTop = origin.y + buttonRect.y, rowBottom = rowTop + buttonRect.height;
    double const rowLeft = origin.x + row.x, rowRight = rowLeft + row.width;
    EXPECT_EQ(origin.y, 60.0);
    size_t const before = e.desktop.getSurfaces().size();
    for (char const* button : {"window-row.open-settings", "window-row.open-global-settings", "window-row.open-routing",
                               "window-row.open-channel-labels", "window-row.open-group-names", "window-row.open-whatsnew"}) {
      SCOPED_TRACE(button);
      m.click(button);
      e.run(0.3);
      ASSERT_EQ(e.desktop.getSurfaces().size(), before + 1);
      qel::platform::COffscreenSurface* opened = e.desktop.getSurfaces().back();
      qel::CRectangle const f = opened->getFrame();
      EXPECT_GE(f.x, 0.0);
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.x + f.width, 1280.0);
      EXPECT_LE(f.y + f.height, 1024.0);
      EXPECT_TRUE(f.y >= rowBottom - 0.5 || f.y + f.height <= rowTop + 0.5 || f.x >= rowRight - 0.5 ||
                  f.x + f.width <= rowLeft + 0.5)
          << "the window (" << f.x << ", " << f.y << ", " << f.width << " x " << f.height << ") covers the button row ("
          << rowLeft << ", " << rowTop << " to " << rowRight << ", " << rowBottom << ")";
      m.click(button);
      e.run(0.3);
      EXPECT_EQ(e.desktop.getSurfaces().size(), before) << "the second click closes it";
    }
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

} // namespace
