// The preset, colour and message windows at every scale, the preset manager on the audio side,
// window titles and hints, the session banks, the routing presets, the precision slider and the
// main window's preset row.

#include <gtest/gtest.h>

#include <dirent.h>

#include <sys/stat.h>

#include "Core/CSystem.h"
#include "Support/PermissionsHold.h"
#include "Support/TempDir.h"
#include "UI/CSharedBanks.h"
#include "plugins/Merivane/UserInterfaceSupport.h"

namespace {

// Each window of this part opens over the real audio side at every scale, from its button where
// the description gives it one, builds its content and draws without a line of trouble; the
// templates that control surfaces make are made where they make them.
TEST(UserInterfaceEditor, OpensThePresetColourAndMessageWindowsAtEveryScale) {
  qeltest::useOwnAppDataFolder();
  std::map<std::string, std::map<double, double>> widths;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    ASSERT_EQ(e.windowError, "");
    struct Window {
      char const* tag;
      char const* name;
      std::vector<std::pair<char const*, char const*>> attrs;
      std::vector<char const*> made;
    } const windows[] = {
        {"ui:win-message",
         "message",
         {{"title", "Preset file load"}, {"title-message", "Unsupported file or file read error."},
          {"message-alignment", "left"}, {"owner-window", "ui.test-window"}},
         {"message", "buttons.ok"}},
        {"ui:win-confirmation",
         "question",
         {{"title", "Delete preset?"}, {"title-message", "Are you sure you want to delete selected preset?"},
          {"title-confirm", "[B]Delete[/B]"}, {"title-close", "Cancel"}, {"confirm-event", "preset-delete"},
          {"owner-window", "ui.test-window"}},
         {"buttons.confirm", "buttons.close"}},
        {"ui:win-preset-manager", "presets", {}, {"c.banks.frame.list", "c.banks.buttons.save", "c.presets.buttons.set-default"}},
        {"ui:win-preset-manager-routing", "routing-presets", {}, {"c.presets.frame.list", "c.presets.buttons.activate"}},
        {"ui:uicolor-editor",
         "colors",
         {},
         {"picker.color-frame.contrast-slider.view.control-surface.group.ui-param-x",
          "picker.color-frame.opacity-slider.view.control-surface.hairlines.ruler2", "picker.grad-frame.grad.color-fill",
          "picker.spec-frame.spec.selector", "presets.preset-selector.ui-param-title", "presets.edit"}},
    };
    for (Window const& w : windows) {
      SCOPED_TRACE(w.tag);
      qel::CView* view = openWindow(e, w.tag, w.name, w.attrs);
      ASSERT_NE(view, nullptr);
      std::string const root = std::string("ui.test-window.host.") + w.name;
      EXPECT_NE(e.find((root + ".window-renderer").c_str()), nullptr);
      EXPECT_GE(view->getDrawSizeX(), 1.0);
      EXPECT_GE(view->getDrawSizeY(), 1.0);
      widths[w.name][scale] = view->getDrawSizeX();
      for (char const* path : w.made)
        EXPECT_NE(e.find((root + "." + path).c_str()), nullptr) << path;
    }
    CObject* message = e.find("ui.test-window.host.message");
    EXPECT_EQ(attr(message, "is-modal-window"), "true");
    EXPECT_EQ(attr(e.find("ui.test-window.host.message.message"), "text-alignment"), "left");
    EXPECT_EQ(attr(e.find("ui.test-window.host.question.buttons.confirm"), "title"), "[B]Delete[/B]");
    EXPECT_EQ(attr(e.find("ui.test-window.host.question.buttons.close"), "title"), "Cancel");

    // The preset manager: its two fixed banks, the rename limits, the table's titles and hints.
    EXPECT_EQ(rowsOf(e.find("ui.test-window.host.presets.c.banks.frame.list")),
              (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.banks.frame.list"), "max-paragraph-length"), "15");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.presets.frame.list"), "max-paragraph-length"), "28");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets.c.presets.buttons.replace"), "title"), "Update");
    EXPECT_EQ(attr(e.find("ui.test-window.host.presets"), "filename-prefix"), "Merivane_");
    EXPECT_EQ(attr(e.find("ui.test-window.host.routing-presets.c.presets.buttons.add"), "hint"),
              "Add a new preset ([IMG=is.button#IconRMB:HIDIcon] to insert a new preset). The current state of the routing "
              "will be stored in this preset.");
    EXPECT_EQ(e.find("ui.test-window.host.routing-presets.c.banks"), nullptr);

    // The colour preset manager opens from the colour editor's Edit button, on the colour
    // registry and the user's item.
    CObject* edit = e.find("ui.test-window.host.colors.presets.edit");
    EXPECT_EQ(click(edit), "");
    e.run(0.15);
    CObject* colourPresets = popupOf(edit);
    ASSERT_NE(colourPresets, nullptr);
    EXPECT_EQ(text(colourPresets->getTag()), "ui:preset-manager");
    EXPECT_EQ(attr(colourPresets, "title"), "UI Color Presets");
    EXPECT_EQ(attr(colourPresets, "store-name"), "uicolor-presets-user");
    EXPECT_EQ(attr(colourPresets, "param-registry"), "plugin.param-registry-uicolor");
    auto* manager = dynamic_cast<qel::CPresetManager*>(colourPresets);
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager->getRegistryListenerId(), -1);

    // What control surfaces make: a frequency notice and a point number.
    for (auto const& made : std::vector<std::pair<char const*, char const*>>{{"ui:control-surface-freq-notify", "freq-notify"},
                                                                           {"ui:control-surface-point-num", "point-num"},
                                                                           {"ui:control-surface-hairlines", "hairlines"}}) {
      SCOPED_TRACE(made.first);
      qel::CAttributeMap values = attributes({{"width", "20"}, {"min-max", ""}});
      qel::cptr<CObject*> object;
      EXPECT_EQ(firstLine(e.host->createChild<CObject>(object, CString(made.first), CString(made.second), true, &values)), "");
      ASSERT_NE(object.Ptr, nullptr);
    }
    EXPECT_NE(e.find("ui.test-window.host.freq-notify.timer"), nullptr);
    EXPECT_EQ(attr(e.find("ui.test-window.host.freq-notify.caption"), "title"), "[B]Freq was copied to the clipboard.[/B]");
    e.run(0.1);
    saveSurfaces(e.desktop, "user-interface-presets-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  EXPECT_NEAR(widths["message"][1.25], std::round(360 * 1.25), 2.0);
  EXPECT_NEAR(widths["message"][0.8], std::round(360 * 0.8), 2.0);
}

// The output gain of group 1 as a position of its control (0 ... 1).
double outputGain(Editor& e) {
  auto* bridge = qel::detail::objectAs<qel::CParamBridge>(e.find("ui.outgain-bridge"));
  qel::CSubDouble value;
  if (bridge)
    bridge->getAutomationValue(0, 0, value);
  return value.v[0];
}

// The preset manager's rename box (opened on a bank that "+" just made) draws what is typed and
// its caret, like the main window's boxes.
TEST(UserInterfaceEditor, PresetManagerRenameBoxShowsWhatIsTyped) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const list = "ui.test-window.host.pm.c.banks.frame.list";
  EXPECT_EQ(click(e.find("ui.test-window.host.pm.c.banks.buttons.add")), "");
  e.run(0.3);
  auto* box = qel::detail::objectAs<qel::CView>(e.find((list + ".temp-editbox.readout").c_str()));
  ASSERT_NE(box, nullptr) << "the new bank opens its rename box";
  type(e, list + ".temp-editbox.readout", {'W'});
  e.run(0.05);
  qel::platform::COffscreenSurface* surface = surfaceOf(box);
  ASSERT_NE(surface, nullptr);
  qel::CRectangle const r{box->getDrawOriginX(), box->getDrawOriginY(), box->getDrawSizeX(), box->getDrawSizeY()};
  saveSurfaces(e.desktop, "preset-manager-rename-box");
  Ink const ink = inkIn(surface, r);
  EXPECT_GT(ink.count, int(r.height)) << "typed text is drawn";
  EXPECT_GE(ink.tallestColumn, int(r.height * 0.45)) << "the caret is drawn";
}

// The preset manager's buttons over the real audio side: "+" on the banks makes a shared bank,
// "+" on the presets stores the plug-in's state in it, Activate brings that state back, and a
// delete asks first and deletes only when the user confirms.
TEST(UserInterfaceEditor, PresetManagerAddsActivatesAndDeletesOnTheAudioSide) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
  ASSERT_NE(manager, nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  auto at = [&](char const* path) { return e.find((c + path).c_str()); };
  int const banksBefore = manager->getSharedBanks().getCount();

  EXPECT_EQ(click(at("banks.buttons.add")), "");
  e.run(0.2);
  ASSERT_EQ(manager->getSharedBanks().getCount(), banksBefore + 1);
  std::vector<std::string> banks = rowsOf(at("banks.frame.list"));
  ASSERT_EQ(banks.size(), size_t(banksBefore + 3));
  EXPECT_EQ(banks.back(), "Bank");
  EXPECT_EQ(pick(at("banks.frame.list"), banksBefore + 2), "");
  e.run(0.1);
  int const bank = banksBefore;

  setOutputGain(e, 0.3);
  double const stored = outputGain(e);
  EXPECT_NEAR(stored, 0.3, 0.01);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  ASSERT_EQ(manager->getSharedBanks()[bank].getItemCount(), 1);
  EXPECT_EQ(rowsOf(at("presets.frame.list")).size(), 1u);

  // Another state, then Activate: the preset's state is back.
  setOutputGain(e, 0.8);
  EXPECT_NEAR(outputGain(e), 0.8, 0.01);
  EXPECT_EQ(pick(at("presets.frame.list"), 0), "");
  EXPECT_EQ(click(at("presets.buttons.activate")), "");
  e.run(0.2);
  EXPECT_NEAR(outputGain(e), stored, 1e-6);

  // Delete asks; Cancel keeps the preset.
  CObject* remove = at("presets.buttons.delete");
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(attr(question, "title"), "Delete preset?");
  EXPECT_EQ(attr(question, "title-message"), "Are you sure you want to delete selected preset?");
  std::string const questionName = text(question->getFullName());
  CObject* cancel = e.find((questionName + ".buttons.close").c_str());
  EXPECT_EQ(attr(cancel, "title"), "Cancel");
  EXPECT_EQ(click(cancel), "");
  e.run(0.2);
  EXPECT_EQ(e.find(questionName.c_str()), nullptr) << "Cancel closes the question";
  EXPECT_EQ(manager->getSharedBanks()[bank].getItemCount(), 1);

  // "[B]Delete[/B]" deletes it.
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  CObject* confirm = e.find((text(question->getFullName()) + ".buttons.confirm").c_str());
  EXPECT_EQ(attr(confirm, "title"), "[B]Delete[/B]");
  EXPECT_EQ(click(confirm), "");
  e.run(0.2);
  EXPECT_EQ(manager->getSharedBanks()[bank].getItemCount(), 0);
  // The empty bank's list shows its placeholder, disabled and without a selected row, and the
  // buttons that need a preset are disabled.
  auto* presets = dynamic_cast<qel::CTextView*>(at("presets.frame.list"));
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(rowsOf(presets), std::vector<std::string>());
  EXPECT_TRUE(presets->isShowingNoItemsTitle);
  ASSERT_EQ(presets->getEditor()->getParagraphCount(), 1);
  EXPECT_EQ(text(presets->getEditor()->getParagraph(0).text), "<empty>");
  EXPECT_TRUE(presets->getIsDisabled());
  for (char const* button : {"presets.buttons.activate", "presets.buttons.delete", "presets.buttons.replace"}) {
    auto* view = qel::detail::objectAs<qel::CView>(at(button));
    EXPECT_TRUE(view && view->getIsDisabled()) << button;
  }
  {
    // Pixels in the selection colour: the bank list's selected row has them, the preset list none.
    auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
    ASSERT_NE(palette, nullptr);
    auto const selection = rgbOf(*palette, "Selection");
    auto selectedPixels = [&](qel::CView* list) {
      qel::platform::COffscreenSurface const* surface = surfaceOf(list);
      int count = 0;
      int const x0 = int(list->getDrawOriginX()), y0 = int(list->getDrawOriginY());
      for (int y = y0; surface && y < y0 + int(list->getDrawSizeY()); ++y)
        for (int x = x0; x < x0 + int(list->getDrawSizeX()); ++x)
          count += rgbAt(*surface, x, y) == selection;
      return count;
    };
    EXPECT_GT(selectedPixels(qel::detail::objectAs<qel::CView>(at("banks.frame.list"))), 100);
    EXPECT_EQ(selectedPixels(presets), 0);
    // The placeholder is drawn (in the disabled text colour), not hidden under the rename box that
    // "+" opened on the preset this delete took away.
    EXPECT_EQ(presets->editedParagraph, -1);
    auto const disabledText = rgbOf(*palette, "DisabledText");
    int placeholder = 0;
    qel::platform::COffscreenSurface const* surface = surfaceOf(presets);
    ASSERT_NE(surface, nullptr);
    for (int y = int(presets->getDrawOriginY()); y < int(presets->getDrawOriginY() + presets->getDrawSizeY()); ++y)
      for (int x = int(presets->getDrawOriginX()); x < int(presets->getDrawOriginX() + presets->getDrawSizeX()); ++x)
        placeholder += rgbAt(*surface, x, y) == disabledText;
    EXPECT_GT(placeholder, 20);
  }
  saveSurfaces(e.desktop, "user-interface-preset-manager-empty");

  // And the bank goes the same way, leaving the item as it was.
  EXPECT_EQ(click(at("banks.buttons.delete")), "");
  e.run(0.15);
  question = popupOf(at("banks.buttons.delete"));
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  EXPECT_EQ(manager->getSharedBanks().getCount(), banksBefore);

  // A file that cannot be written shows its message in a window of the manager's.
  EXPECT_EQ(firstLine(manager->runCommand(CString("error-bank-save"), nullptr)), "");
  e.run(0.2);
  CObject* message = popupOf(manager);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(attr(message, "title"), "Bank file save");
  EXPECT_EQ(attr(message, "title-message"), "File write error.");
  EXPECT_EQ(attr(e.find((text(message->getFullName()) + ".message").c_str()), "text-alignment"), "left");
  saveSurfaces(e.desktop, "user-interface-preset-manager");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The pointer rests on the middle of the view, in the window that draws it.
bool hover(Editor& e, std::string const& path) {
  auto* view = qel::detail::objectAs<qel::CView>(e.find(path.c_str()));
  qel::platform::COffscreenSurface* surface = view ? surfaceOf(view) : nullptr;
  if (!surface)
    return false;
  qel::platform::CMouseInput in;
  in.position = qel::CPoint{surface->getFrame().x + view->getDrawOriginX() + view->getDrawSizeX() / 2,
                            surface->getFrame().y + view->getDrawOriginY() + view->getDrawSizeY() / 2};
  e.desktop.setPointer(in.position);
  e.desktop.injectMouse(*surface, in);
  e.run(0.1);
  return true;
}

// A window's title stays its title while the pointer moves over its controls: their hints go to
// the window's status line (and the hint of "Set as Default" promises only what exists).
TEST(UserInterfaceEditor, WindowTitlesStayWhileHintsGoToTheStatusLine) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Row {
    char const* tag;
    char const* name;
    char const* title;
    char const* control;
  } const rows[] = {
      {"ui:win-preset-manager", "pm", "Preset Manager", "c.presets.buttons.set-default"},
      {"ui:win-preset-manager", "pm", "Preset Manager", "c.banks.buttons.delete"},
      {"ui:win-preset-manager-routing", "routing", "Routing Presets", "c.presets.buttons.activate"},
      {"ui:uicolor-editor", "colors", "Colors", "picker.grad-frame"},
      {"ui:uicolor-editor", "colors", "Colors", "title-bar.close"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.control);
    std::string const w = std::string("ui.test-window.host.") + row.name + ".";
    if (!e.find(w.substr(0, w.size() - 1).c_str())) {
      ASSERT_NE(openWindow(e, row.tag, row.name), nullptr);
    }
    ASSERT_TRUE(hover(e, w + row.control));
    std::string const hint = attr(e.find((w + row.control).c_str()), "hint");
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(attr(e.find((w + "title-bar.title").c_str()), "title"), row.title);
    EXPECT_EQ(attr(e.find((w + "status-line.text").c_str()), "title"), hint);
    ASSERT_TRUE(hover(e, w + "title-bar.title"));
    EXPECT_EQ(attr(e.find((w + "title-bar.title").c_str()), "title"), row.title) << "the hint went, the title stays";
  }
  saveSurfaces(e.desktop, "user-interface-window-titles");
  // The Reset button the hint of "Set as Default" names is in the main window, and runs the reset.
  EXPECT_EQ(attr(e.find("ui.test-window.host.pm.c.presets.buttons.set-default"), "hint"),
            "Use selected preset's data as a default plug-in state. This state will be activated when the main Reset "
            "button is pressed, or when a new plug-in instance is created.");
  EXPECT_EQ(attr(e.find("ui.main-window.top-row.reset.reset"), "run-event"), "on-reset");
  EXPECT_EQ(attr(e.find("ui.main-window.top-row.reset.reset"), "run-event-target"), "ui.plugin-control");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The Session Bank's presets are the host's programs: the preset manager offers no delete for
// them, and a click on the disabled button is not kept from the next one (Close closes at once).
TEST(UserInterfaceEditor, TheSessionBanksDeleteIsDisabledAndSwallowsNoClick) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-preset-manager", "pm"), nullptr);
  std::string const w = "ui.test-window.host.pm.";
  CObject* banks = e.find((w + "c.banks.frame.list").c_str());
  CObject* presets = e.find((w + "c.presets.frame.list").c_str());
  ASSERT_TRUE(clickRow(e, banks, 0));
  ASSERT_GE(rowsOf(presets).size(), 2u);
  // A row that is not yet selected: a click on the selected one would open its name box.
  ASSERT_TRUE(clickRow(e, presets, 1));
  e.run(0.8);
  auto* remove = qel::detail::objectAs<qel::CView>(e.find((w + "c.presets.buttons.delete").c_str()));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->getIsDisabled());
  size_t const windows = e.desktop.getSurfaces().size();
  ASSERT_TRUE(click(e, w + "c.presets.buttons.delete"));
  e.run(0.2);
  EXPECT_EQ(popupOf(remove), nullptr);
  EXPECT_EQ(e.desktop.getSurfaces().size(), windows);
  saveSurfaces(e.desktop, "user-interface-session-bank-delete");
  ASSERT_TRUE(click(e, w + "title-bar.close"));
  e.run(0.3);
  EXPECT_EQ(e.find("ui.test-window.host.pm"), nullptr) << "one click on Close closes the window";
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// The Routing Presets window lists the built-in routing presets that the quick routing list
// offers, above the user's own: they can be activated but not deleted or replaced, and a preset
// the user adds goes below them.
TEST(UserInterfaceEditor, TheRoutingPresetsWindowListsTheBuiltInPresetsAboveTheUsers) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  qel::CAudioPresetBankList builtIn;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString("routing-presets-sys"), false, builtIn, read)), "");
  ASSERT_TRUE(read);
  ASSERT_EQ(builtIn.getCount(), 1);
  std::vector<std::string> names;
  for (int i = 0; i < builtIn[0].getItemCount(); ++i)
    names.push_back(text(qel::extractPresetName(builtIn[0][i].Name)));
  ASSERT_EQ(names.size(), 11u);

  ASSERT_NE(openWindow(e, "ui:win-preset-manager-routing", "routing"), nullptr);
  std::string const w = "ui.test-window.host.routing.c.presets.";
  CObject* list = e.find((w + "frame.list").c_str());
  auto shown = [&] {
    std::vector<std::string> rows;
    for (std::string row : rowsOf(list)) {
      for (std::string const prefix : {"[N/A]", "(n/a) "})
        if (row.rfind(prefix, 0) == 0)
          row = row.substr(prefix.size());
      rows.push_back(row);
    }
    return rows;
  };
  EXPECT_EQ(shown(), names);
  auto disabled = [&](char const* button) {
    auto* view = qel::detail::objectAs<qel::CView>(e.find((w + "buttons." + button).c_str()));
    return view ? view->getIsDisabled() : true;
  };
  int const dual = int(std::find(names.begin(), names.end(), "Dual Mono") - names.begin());
  ASSERT_LT(dual, 11);
  ASSERT_TRUE(clickRow(e, list, dual));
  e.run(0.1);
  EXPECT_TRUE(disabled("delete"));
  EXPECT_TRUE(disabled("replace"));
  EXPECT_FALSE(disabled("activate"));
  char const* const grouping = "plugin.modMain.io-params.grouping";
  EXPECT_EQ(e.inst.param(grouping, 0, 1), 0.0);
  ASSERT_TRUE(click(e, w + "buttons.activate"));
  e.run(0.3);
  EXPECT_EQ(e.inst.param(grouping, 0, 1), 1.0) << "Dual Mono puts the second channel in a group of its own";

  // The user's preset goes below the built-in ones, and only it can be deleted.
  ASSERT_TRUE(click(e, w + "buttons.add"));
  e.run(0.5);
  std::vector<std::string> rows = shown();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 11), names);
  auto* presets = dynamic_cast<qel::CTextView*>(list);
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->getSelectedParagraph(), 11);
  EXPECT_FALSE(disabled("delete"));
  CObject* remove = e.find((w + "buttons.delete").c_str());
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  EXPECT_EQ(shown(), names);
  saveSurfaces(e.desktop, "user-interface-routing-presets");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

// Another process changes the preset the user has selected; the confirmed delete then writes
// nothing, the list shows the bank as it is and the window tells the user why.
TEST(UserInterfaceEditor, PresetManagerTellsWhenAnotherProcessChangedThePreset) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
  ASSERT_NE(manager, nullptr);
  std::string const c = "ui.test-window.host.pm.c.";
  auto at = [&](char const* path) { return e.find((c + path).c_str()); };
  int const bank = manager->getSharedBanks().getCount();
  EXPECT_EQ(click(at("banks.buttons.add")), "");
  e.run(0.2);
  EXPECT_EQ(pick(at("banks.frame.list"), bank + 2), "");
  e.run(0.1);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  EXPECT_EQ(click(at("presets.buttons.add")), "");
  e.run(0.3);
  ASSERT_EQ(manager->getSharedBanks()[bank].getItemCount(), 2);
  EXPECT_EQ(pick(at("presets.frame.list"), 0), "");
  e.run(0.1);

  // The other process renames the selected preset in the item's file.
  CString const key("shared-banks");
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, key, true, banks, read)), "");
  ASSERT_EQ(banks.getCount(), bank + 1);
  banks[bank][0].Name = CString("Mrvn:Elsewhere");
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  {
    qel::CAppDataLocal other("Quelmar", "Audio Plug-Ins", "Merivane");
    ASSERT_EQ(firstLine(other.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
  }

  CObject* remove = at("presets.buttons.delete");
  EXPECT_EQ(click(remove), "");
  e.run(0.15);
  CObject* question = popupOf(remove);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(click(e.find((text(question->getFullName()) + ".buttons.confirm").c_str())), "");
  e.run(0.2);
  CObject* message = popupOf(manager);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(attr(message, "title"), "Preset changed");
  EXPECT_EQ(attr(message, "title-message"), "Changed elsewhere: nothing was written.");
  std::vector<std::string> const rows = rowsOf(at("presets.frame.list"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Elsewhere");
  EXPECT_EQ(rows[1], "Default");
  qel::CAudioPresetBankList after;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, key, true, after, read)), "");
  ASSERT_EQ(after.getCount(), bank + 1);
  EXPECT_EQ(after[bank].getItemCount(), 2);
  saveSurfaces(e.desktop, "user-interface-preset-manager-changed");
}

namespace {

qel::CAudioPresetBank namedBank(char const* name, int presets) {
  qel::CAudioPresetBank b;
  b.setName(CString(name));
  for (int i = 0; i < presets; ++i)
    b.Presets.add().Name = CString(("Mrvn:" + std::string(name) + std::to_string(i)).c_str());
  return b;
}

std::vector<std::string> storedBankNames() {
  qel::CAudioPresetBankList banks;
  bool read = false;
  EXPECT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, CString("shared-banks"), true, banks, read)), "");
  std::vector<std::string> names;
  for (int i = 0; i < banks.getCount(); ++i)
    names.push_back(text(banks[i].Name));
  return names;
}

} // namespace

// Another process changes the bank list under the preset manager between the user's pick of a
// bank and the confirmed delete: nothing is deleted, the window says that the bank changed, and
// the selection stays with the bank the user picked (none when it is gone), so that a second
// delete and confirm cannot take another bank.
TEST(UserInterfaceEditor, PresetManagerTellsWhenAnotherProcessChangedTheBank) {
  qeltest::useOwnAppDataFolder();
  enum class Change { Deleted, PresetAdded, InsertedAbove };
  for (Change change : {Change::Deleted, Change::PresetAdded, Change::InsertedAbove}) {
    SCOPED_TRACE(int(change));
    CString const key("shared-banks");
    qel::CAudioPresetBankList banks;
    banks.add(namedBank("Alpha", 1));
    banks.add(namedBank("Bravo", 1));
    banks.add(namedBank("Charlie", 2));
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
    Editor e;
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
    ASSERT_NE(manager, nullptr);
    std::string const c = "ui.test-window.host.pm.c.";
    auto* list = qel::detail::objectAs<qel::CTextView>(e.find((c + "banks.frame.list").c_str()));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(rowsOf(list), (std::vector<std::string>{"Session Bank", "Factory ROM", "Alpha", "Bravo", "Charlie"}));
    // Factory ROM first: the window may open on "Alpha" still selected, and a click on the
    // selected row would open its name box.
    ASSERT_TRUE(clickRow(e, list, 1));
    e.run(0.8);
    ASSERT_TRUE(clickRow(e, list, 2));
    e.run(0.8);

    qel::CAudioPresetBankList changed = banks;
    if (change == Change::Deleted)
      changed.erase(0);
    else if (change == Change::PresetAdded)
      changed[0].Presets.add().Name = CString("Mrvn:Elsewhere");
    else
      changed.insert(0) = namedBank("Zulu", 0);
    ASSERT_EQ(qel::exportSharedBanks(changed, data), 0);
    {
      qel::CAppDataLocal other("Quelmar", "Audio Plug-Ins", "Merivane");
      ASSERT_EQ(firstLine(other.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
    }
    std::vector<std::string> const changedNames = storedBankNames();

    // X and confirm on the bank as the user saw it: refused, and said of the bank.
    auto* remove = qel::detail::objectAs<qel::CView>(e.find((c + "banks.buttons.delete").c_str()));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(click(e, c + "banks.buttons.delete"));
    e.run(0.15);
    CObject* question = popupOf(remove);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(click(e, text(question->getFullName()) + ".buttons.confirm"));
    e.run(0.2);
    CObject* message = popupOf(manager);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(attr(message, "title"), "Bank changed");
    EXPECT_EQ(attr(message, "title-message"), "Changed elsewhere: nothing was written.");
    EXPECT_EQ(storedBankNames(), changedNames);
    std::vector<std::string> shown{"Session Bank", "Factory ROM"};
    shown.insert(shown.end(), changedNames.begin(), changedNames.end());
    EXPECT_EQ(rowsOf(list), shown);
    int const selected = list->getSelectedParagraph();
    EXPECT_EQ(selected >= 0 ? rowsOf(list)[size_t(selected)] : "(none)", change == Change::Deleted ? "(none)" : "Alpha");
    saveSurfaces(e.desktop, "user-interface-preset-manager-bank-changed-" + std::to_string(int(change)));
    ASSERT_TRUE(click(e, text(message->getFullName()) + ".buttons.ok"));
    e.run(0.2);

    // A second X and confirm deletes only the bank the user picked, and nothing when it is gone.
    ASSERT_TRUE(click(e, c + "banks.buttons.delete"));
    e.run(0.15);
    CObject* again = popupOf(remove);
    if (again && again != question) {
      ASSERT_TRUE(click(e, text(again->getFullName()) + ".buttons.confirm"));
      e.run(0.2);
    }
    std::vector<std::string> expected = changedNames;
    expected.erase(std::remove(expected.begin(), expected.end(), std::string("Alpha")), expected.end());
    EXPECT_EQ(storedBankNames(), expected);
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// Where a message's lines break badly, as the message view lays them out: a line that begins
// inside a word (neither after a blank, a line break or a "/"), or with a closing quote or stop.
std::vector<std::string> badBreaksIn(CObject* message) {
  auto* view = qel::detail::objectAs<qel::CTextView>(message->findObject(message->getFullName() + ".message"));
  if (!view)
    return {"(no message view)"};
  std::vector<std::string> bad;
  qel::CTextEditor* const wrapper = view->getEditor();
  wrapper->update();
  for (int p = 0; p < wrapper->getParagraphCount(); ++p) {
    CString const laidOut = wrapper->getLaidOutString(p);
    qel::CTextWrapper::CParagraph const& paragraph = wrapper->getParagraph(p);
    for (int l = 1; l < paragraph.lines.getCount(); ++l) {
      int const at = paragraph.lines[l].firstCharIndex;
      if (at <= 0 || at >= laidOut.getLength())
        continue;
      uint32_t const before = laidOut[at - 1], first = laidOut[at];
      std::string const line = qeltest::text(laidOut.substr(at, 24));
      if (before != ' ' && before != '\n' && before != '/' && before != ']')
        bad.push_back("breaks inside a word: \"" + qeltest::text(laidOut.substr(std::max(0, at - 12), 12)) + "\" / \"" + line + "\"");
      uint32_t const after = at + 1 < laidOut.getLength() ? laidOut[at + 1] : uint32_t(' ');
      bool const opens = (first == '\'' || first == '"') && (before == ' ' || before == '\n');
      bool const stops = (first == '.' || first == ',') && (after == ' ' || after == '\'' || after == ')');
      if (!opens && (first == '\'' || first == '"' || first == ')' || stops))
        bad.push_back("begins with a closing mark: \"" + line + "\"");
    }
  }
  return bad;
}

// The notice of a damaged presets file names the copy it kept, whole, and its folder, at every
// scale: the user can find the copy and rename it back.
TEST(UserInterfaceEditor, TheDamagedFileNoticeShowsTheKeptFileWhole) {
  qeltest::useOwnAppDataFolder();
  std::string const folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/Merivane/";
  ASSERT_TRUE(qel::CSystem::createFolder(CString(folder.c_str())));
  auto keptFiles = [&] {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name).rfind("shared-banks.damaged-", 0) == 0)
          names.insert(entry->d_name);
      ::closedir(dir);
    }
    return names;
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::ofstream(folder + "shared-banks", std::ios::binary) << "damaged beyond reading";
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(click(e, "ui.test-window.host.pm.c.banks.buttons.add"));
    e.run(0.3);
    // The same damaged bytes at every scale: one copy, found again by each editor.
    std::set<std::string> const names = keptFiles();
    std::vector<std::string> const kept(names.begin(), names.end());
    ASSERT_EQ(kept.size(), 1u);
    CObject* notice = popupOf(manager);
    ASSERT_NE(notice, nullptr);
    std::string const message = attr(notice, "title-message");
    EXPECT_NE(message.find("The damaged file was kept as '" + kept[0] + "' in the folder\n'" + folder + "'."), std::string::npos)
        << message;
    e.run(0.2);
    // Drawn whole: no line of the notice runs past its box or is clipped, and the folder's path
    // goes on after a "/", its quotes kept with it.
    EXPECT_EQ(cutTexts(notice), std::vector<std::string>());
    EXPECT_EQ(badBreaksIn(notice), std::vector<std::string>());
    saveSurfaces(e.desktop, "user-interface-damaged-notice-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
  // The tests after this one in the process find no damaged file to tell of.
  std::remove((folder + "shared-banks").c_str());
  for (std::string const& name : keptFiles())
    std::remove((folder + name).c_str());
}

// A damaged bank file that the user loads from a folder deep in a home folder is told with its
// path readable at every scale: the path goes on after a "/" where it no longer fits a line (the
// folder's names whole), and its closing quote stays with it.
TEST(UserInterfaceEditor, ADamagedFilesPathBreaksAfterASlashInItsNotice) {
  qeltest::TempDir dir;
  std::string const folder = dir.path() + "/home/someone/.config/Quelmar/Audio Plug-Ins/Merivane/Banks of my own/";
  ASSERT_TRUE(qel::CSystem::createFolder(CString(folder.c_str())));
  std::ofstream(folder + "Damaged.cbf", std::ios::binary) << "abnk, damaged beyond reading";
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    Editor e(scale);
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
    ASSERT_NE(manager, nullptr);
    e.run(0.3);
    qel::CAttributeMap params;
    params[CString("path")].assignOptimal(CString(folder.c_str()));
    params[CString("filename")] = "Damaged.cbf";
    EXPECT_EQ(firstLine(manager->runEvent(CString("perform-bank-load"), params)), "");
    e.run(0.3);
    CObject* notice = popupOf(manager);
    ASSERT_NE(notice, nullptr);
    EXPECT_NE(attr(notice, "title-message").find("'" + folder + "Damaged.cbf'"), std::string::npos) << attr(notice, "title-message");
    EXPECT_EQ(cutTexts(notice), std::vector<std::string>());
    EXPECT_EQ(badBreaksIn(notice), std::vector<std::string>());
    saveSurfaces(e.desktop, "user-interface-damaged-bank-path-" + std::to_string(int(std::lround(scale * 100))));
  }
}

// A damaged stored default preset is told where the user meets it: Reset's hint in the main
// window, and the preset manager as it opens, each naming the preset that plays in its place.
TEST(UserInterfaceEditor, ADamagedDefaultPresetIsToldByResetsHintAndThePresetManager) {
  qeltest::useOwnAppDataFolder();
  std::string const folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/Merivane/";
  qel::CByteBuffer none;
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  std::ofstream(folder + "default-preset", std::ios::binary | std::ios::trunc) << "aprs, damaged beyond reading";
  qel::CByteBuffer data;
  qel::AppDataLocal.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
  {
    Editor e;
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    std::string const hint = attr(e.find("ui.main-window.top-row.reset"), "hint");
    EXPECT_EQ(hint, "Reset: back to the first Factory ROM preset, as the default is damaged. Set as Default mends it.");
    auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
    ASSERT_NE(manager, nullptr);
    e.run(0.3);
    CObject* notice = popupOf(manager);
    ASSERT_NE(notice, nullptr);
    std::string const message = attr(notice, "title-message");
    EXPECT_EQ(message.rfind("The stored default preset is damaged, so it is not used: new instances and Reset play the first "
                            "Factory ROM preset",
                            0),
              0u)
        << message;
    // A new default brings Reset's usual hint back.
    qel::CWriteSeqBuffer out(64);
    qel::CAudioPreset made;
    made.Name = CString("Mrvn:Mine");
    ASSERT_EQ(made.exportData(out), 0);
    qel::CByteBuffer record;
    out.moveToBuffer(record);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), record, nullptr, qel::CAppData::kTagPreset)), "");
    e.run(0.3);
    EXPECT_EQ(attr(e.find("ui.main-window.top-row.reset"), "hint"),
              "Reset: the live setting goes back to the default preset (Set as Default in the preset manager).");
  }
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> kept;
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind("default-preset.damaged-", 0) == 0)
        kept.push_back(folder + entry->d_name);
    ::closedir(dir);
    for (auto const& path : kept)
      std::remove(path.c_str());
  }
}

// A bank that cannot be saved into a folder named like a tag ("[B]x") or like an attribute
// expression ("{title}") is told with that folder drawn as it is written: every letter of the
// message in the regular font, the brackets and braces shown, nothing taken from the window.
TEST(UserInterfaceEditor, AFailedSaveNamesAFolderLikeATagAsItIsWritten) {
  qeltest::useOwnAppDataFolder();
  qel::CAudioPresetBankList banks;
  banks.add(namedBank("Alpha", 1));
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
  qeltest::TempDir dir;
  for (char const* name : {"[B]x", "[B]x{title}", "{", "}", "{}", "{{title}}", "{unknown}", "{@title}"}) {
    SCOPED_TRACE(name);
    std::string const folder = dir.path() + "/" + name + "/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    Editor e;
    ASSERT_TRUE(e.inst.ok);
    ASSERT_EQ(e.loadError, "");
    auto* manager = dynamic_cast<qel::CPresetManager*>(openWindow(e, "ui:win-preset-manager", "pm"));
    ASSERT_NE(manager, nullptr);
    auto* list = qel::detail::objectAs<qel::CTextView>(e.find("ui.test-window.host.pm.c.banks.frame.list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(clickRow(e, list, 2));
    e.run(0.8);
    qel::CAttributeMap params;
    params[CString("path")].assignOptimal(CString(folder.c_str()));
    params[CString("filename")] = "Alpha.cbf";
    {
      // Permissions hold as for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      EXPECT_EQ(firstLine(manager->runEvent(CString("perform-bank-save"), params)), "");
    }
    e.run(0.3);
    ::chmod(folder.c_str(), 0755);
    std::string const told = "File write error. Unable to save file '" + folder + "Alpha.cbf': the folder '" + folder +
                             "' cannot be written (Permission denied).";
    CObject* message = popupOf(manager);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(attr(message, "title"), "Bank file save");
    auto* view = qel::detail::objectAs<qel::CTextView>(message->findObject(message->getFullName() + ".message"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(qeltest::text(qel::CTextWrapper::plainText(view->getStringAttribute(CString("title")))), told);
    // What the lines show, letter by letter: '*' for a glyph that is not the regular font's.
    qel::CTextEditor* editor = view->getEditor();
    ASSERT_NE(editor->fonts[3], nullptr);
    std::string shown;
    qel::CTextWrapper::CParagraph const& paragraph = editor->getParagraph(0);
    for (int l = 0; l < paragraph.lines.getCount(); ++l)
      for (int i = 0; i < paragraph.lines[l].characters.getCount(); ++i) {
        qel::CImage const* glyph = paragraph.lines[l].characters[i].image;
        char letter = '*';
        for (int c = 32; c < 127 && letter == '*'; ++c)
          if (editor->fonts[3]->getImage(c) == glyph)
            letter = char(c);
        shown += letter;
      }
    // A line broken at a blank shows the blank on neither line.
    std::string unbroken = told;
    unbroken.erase(std::remove(unbroken.begin(), unbroken.end(), ' '), unbroken.end());
    shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
    EXPECT_EQ(shown, unbroken);
    EXPECT_EQ(cutTexts(message), std::vector<std::string>());
    if (std::string(name) == "[B]x{title}")
      saveSurfaces(e.desktop, "user-interface-save-failure-tag-folder");
    EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  }
}

// The global settings' drag-precision slider dragged to its left end writes 0 to the global
// store; the knobs' drag precision becomes 0.05 in this editor and in a second one of the
// process, whose slider follows.
TEST(UserInterfaceEditor, PrecisionSliderWritesTheGlobalSettingForEveryEditor) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  Editor other;
  ASSERT_TRUE(other.inst.ok);
  ASSERT_EQ(other.loadError, "");
  ASSERT_NE(openWindow(e, "ui:win-global-settings", "global-settings"), nullptr);
  ASSERT_NE(openWindow(other, "ui:win-global-settings", "global-settings"), nullptr);
  std::string const slider = "ui.test-window.host.global-settings.precision.drag.view.control-surface";
  auto* surface = dynamic_cast<qel::CControlSurface*>(e.find(slider.c_str()));
  ASSERT_NE(surface, nullptr);
  for (char const* name : {"wheel", "shift"})
    EXPECT_NE(e.find((std::string("ui.test-window.host.global-settings.precision.") + name +
                      ".view.control-surface.group.ui-param-x")
                         .c_str()),
              nullptr)
        << name;
  auto* settings = qel::detail::objectAs<qel::CGlobalSettings>(e.find("ui.global-settings"));
  auto* otherSettings = qel::detail::objectAs<qel::CGlobalSettings>(other.find("ui.global-settings"));
  ASSERT_TRUE(settings && otherSettings);
  EXPECT_NEAR(settings->dragPrecision, qel::CGlobalSettings::dragPrecisionAt(0.8), 1e-12);

  // The handle of the slider (value 0.8), dragged past the left end of the track.
  qel::CRectangle const area = surface->getActualArea();
  ASSERT_GT(area.width, 50.0);
  double const x = area.x + (area.width - 1) * 0.8, y = area.y + area.height * 0.5;
  auto pointer = [&](char const* event, double px, std::vector<char const*> flags) {
    e.windows->getHIDInfo().position = qel::CPoint{px, y};
    e.windows->getHIDInfo().referencePosition = qel::CPoint{px, y};
    qel::CAttributeMap params;
    params[CString("x")] = px;
    params[CString("y")] = y;
    for (char const* f : flags)
      params[CString(f)] = 1;
    if (std::string(event) == "mouse-move")
      params[CString("button")] = 76;
    return firstLine(surface->runEvent(CString(event), params));
  };
  EXPECT_EQ(pointer("mouse-press", x, {}), "");
  EXPECT_EQ(pointer("mouse-move", x - area.width * 0.5, {"is-button-l"}), "");
  EXPECT_EQ(pointer("mouse-move", area.x - area.width, {"is-button-l"}), "");
  EXPECT_EQ(pointer("mouse-release", area.x - area.width, {}), "");
  e.run(0.2);
  other.run(0.2);

  EXPECT_EQ(qel::AppDataGlobal.getString(CString("drag-precision"), CString("(none)")).getDouble(-1.0), 0.0);
  EXPECT_NEAR(settings->dragPrecision, 0.05, 1e-12);
  EXPECT_NEAR(otherSettings->dragPrecision, 0.05, 1e-12);
  auto* otherParam = other.find((slider + ".group.ui-param-x").c_str());
  ASSERT_NE(otherParam, nullptr);
  EXPECT_EQ(otherParam->getDoubleAttribute(CString("shared-attribute-value")), 0.0);
  saveSurfaces(e.desktop, "user-interface-precision");

  // Back to the default for the tests that follow in this process.
  auto* shared = dynamic_cast<qel::CSharedAttribute*>(e.find("ui.global-data.drag-precision"));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(firstLine(shared->setValue(CString("0.8"))), "");
  e.run(0.05);
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
  EXPECT_EQ(troubleIn(other.console.lines), std::vector<std::string>());
}

// The main window's preset row opens its windows and lists from its buttons: the preset manager,
// the routing presets, the colour editor, and the two quick preset lists in the popup list.
TEST(UserInterfaceEditor, MainWindowPresetRowOpensItsWindowsAndLists) {
  qeltest::useOwnAppDataFolder();
  Editor e;
  ASSERT_TRUE(e.inst.ok);
  ASSERT_EQ(e.loadError, "");
  struct Opened {
    char const* button;
    char const* tag;
    char const* child; // a path under the opened window
  } const opened[] = {{"preset-manager", "ui:preset-manager", "c.banks.frame.list"},
                      {"routing-presets", "ui:preset-manager", "c.presets.buttons.activate"},
                      {"colors", "ui:window-drag", "picker.color-frame.editbox.readout"}};
  for (Opened const& o : opened) {
    SCOPED_TRACE(o.button);
    CObject* button = e.find((std::string("ui.main-window.preset-row.") + o.button).c_str());
    EXPECT_EQ(click(button), "");
    e.run(0.2);
    CObject* window = popupOf(button);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window->getTag()), o.tag);
    EXPECT_NE(e.find((text(window->getFullName()) + "." + o.child).c_str()), nullptr);
  }
  // The quick lists: the banks of the instance, and the routing presets of every instance.
  struct Listed {
    char const* button;
    std::vector<std::string> first;
  } const listed[] = {{"quick-preset-list", {"Session Bank", "Factory ROM"}}, {"quick-routing-preset-list", {"Default Stereo"}}};
  for (Listed const& l : listed) {
    SCOPED_TRACE(l.button);
    CObject* button = e.find((std::string("ui.main-window.preset-row.") + l.button).c_str());
    EXPECT_EQ(click(button, "mouse-press"), "");
    e.run(0.2);
    CObject* popup = popupOf(button);
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> const rows = rowsOf(e.find((text(popup->getFullName()) + ".list").c_str()));
    ASSERT_GE(rows.size(), l.first.size());
    for (size_t i = 0; i < l.first.size(); ++i)
      EXPECT_NE(rows[i].find(l.first[i]), std::string::npos) << rows[i];
    EXPECT_EQ(click(button), "");
    e.run(0.1);
  }
  saveSurfaces(e.desktop, "user-interface-preset-row");
  EXPECT_EQ(troubleIn(e.console.lines), std::vector<std::string>());
}

} // namespace
