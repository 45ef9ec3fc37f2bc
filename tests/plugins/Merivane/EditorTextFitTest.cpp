// Every word the editor shows is whole, as a new user meets it: the names a popup lists, the
// read-outs at their widest values, the labels that name the unit in effect, and the hints of a
// status line. The pictures of each run are kept in the build folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Core/CObject.h"
#include "UI/CSharedBanks.h"
#include "UI/CEllipsis.h"
#include "UI/CTextView.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace textfit {

using qel::CObject;
using qel::CString;

// The group-name window names group `group` (from 0) as a user types it there.
void nameGroup(RigEditor& e, int group, std::string const& name) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("window-row.open-group-names");
  qel::platform::COffscreenSurface* window = e.openedSince(before);
  ASSERT_NE(window, nullptr);
  e.run(0.2);
  CObject* names = windowOn(e.find("ui"), window);
  ASSERT_NE(names, nullptr);
  auto* box = qel::detail::objectAs<qel::CView>(
      findEndingWith(names, ".names-column.names.object" + std::to_string(group) + ".box.name"));
  ASSERT_NE(box, nullptr);
  qel::CRectangle const r = box->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, window);
  e.type(name);
  e.click("window-row.open-group-names");
  e.run(0.2);
}

class EditorTextFit : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(host.ok); }
  RigHost host;
};

// "Copy to" lists the groups by the names the group selector shows, a renamed group among them,
// and the row chosen there still copies to that group.
TEST_F(EditorTextFit, CopyToNamesTheGroupsAsTheGroupSelectorDoes) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  splitChannelsIntoTwoGroups(e);
  nameGroup(e, 1, "Drums");
  std::string const item = "top-row.group-selector.value-selector.object0.";
  std::vector<std::string> const groups = popupOf(e, item + "button");
  ASSERT_GE(groups.size(), 2u) << ::testing::PrintToString(groups);
  EXPECT_EQ(groups[1], "Drums");
  // The shown group is listed too (it cannot be chosen); no row is marked as chosen.
  std::vector<std::string> expected = groups;
  for (std::string& name : expected)
    if (name.rfind(">", 0) == 0)
      name.erase(0, 1);
  EXPECT_EQ(popupOf(e, item + "copy"), expected);

  // 250 ms in the first group, copied to "Drums": the second group shows it.
  e.click("delay.adelay-box.readout");
  e.type("250");
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click(item + "copy");
  qel::platform::COffscreenSurface* popup = e.openedSince(before);
  ASSERT_NE(popup, nullptr);
  e.run(0.2);
  e.save("editor-text-fit-copy-to");
  clickRow(e, popupOn(e, popup), 1);
  e.run(0.3);
  showGroup(e, 1);
  EXPECT_EQ(e.title("delay.readout-row.time"), "250.00");
}

// The label over the time box names the unit the box takes, in the group shown.
TEST_F(EditorTextFit, TheTimeBoxLabelNamesTheUnitInEffect) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  splitChannelsIntoTwoGroups(e);
  struct Unit {
    int mode;
    char const *label, *hint;
  } const units[] = {
      {1, "Type meters", "Type the delay in meters (2 decimals)."},
      {2, "Type feet", "Type the delay in feet (2 decimals)."},
      {0, "Type milliseconds", "Type the delay in milliseconds (2 decimals)."},
  };
  for (Unit const& u : units) {
    SCOPED_TRACE(u.label);
    choose(e, "delay.delay-time-mode", u.mode);
    EXPECT_EQ(e.title("delay.adelay-title"), u.label);
    EXPECT_EQ(e.attribute("ui.main-window.delay.adelay-box", "hint"), u.hint);
  }
  // Feet in the second group; the first keeps milliseconds.
  showGroup(e, 1);
  choose(e, "delay.delay-time-mode", 2);
  EXPECT_EQ(e.title("delay.adelay-title"), "Type feet");
  showGroup(e, 0);
  EXPECT_EQ(e.title("delay.adelay-title"), "Type milliseconds");
  e.save("editor-text-fit-unit-label");
}

// The delay read-out at its widest (9999.99 in every unit, 99999 samples) is whole and keeps a
// gap before its unit, at every scale.
TEST_F(EditorTextFit, TheWidestDelayReadOutsAreWholeAndApartFromTheirUnits) {
  std::string const kModes[] = {"Msec", "Meter", "Foot"};
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(kModes[mode]);
      choose(e, "delay.delay-time-mode", mode);
      e.click("delay.adelay-box.readout");
      e.type("9999.99");
      e.click("delay.sdelay-box.readout");
      e.type("99999");
      e.run(0.2);
      ASSERT_EQ(e.title("delay.readout-row.time"), "9999.99");
      ASSERT_EQ(e.title("delay.readout-row.unit"), kModes[mode]);
      EXPECT_EQ(cutTexts(e.find("ui.main-window")), std::vector<std::string>());
      e.save("editor-text-fit-readout-" + std::to_string(int(std::lround(scale * 100))) + "-" + kModes[mode]);
    }
  }
}


// Every hint a window holds, and every notice its status line may show, once.
void collectHints(CObject* object, std::vector<std::string>& hints) {
  for (char const* name : {"hint", "notice"}) {
    std::string const hint = qeltest::text(object->getStringAttribute(CString(name)));
    if (!hint.empty() && std::find(hints.begin(), hints.end(), hint) == hints.end())
      hints.push_back(hint);
  }
  for (int i = 0; i < object->getChilds().getCount(); ++i)
    if (CObject* child = object->getChilds()[i].Ptr)
      collectHints(child, hints);
}

// The status line of a window, as its root view names it.
CObject* statusLineOf(CObject* window) {
  CString const path = window->getStringAttribute(CString("window-status-path"));
  return path.isEmpty() ? nullptr : window->findObjectInternal(CString(".") + path);
}

// Each hint of a window shown in its status line, as the pointer over its view shows it: the
// texts of the window that are cut then, by hint.
std::vector<std::string> cutWithEveryHint(RigEditor& e, CObject* window) {
  std::vector<std::string> cuts;
  CObject* status = statusLineOf(window);
  if (!status)
    return {"(no status line in " + qeltest::text(window->getFullName()) + ")"};
  std::vector<std::string> hints;
  collectHints(window, hints);
  // The hints that Reset shows in turn: the one for a damaged default preset too.
  if (window == e.find("ui.main-window"))
    for (char const* name : {"reset-hint-default", "reset-hint-damaged"}) {
      std::string const hint = e.attribute("ui.plugin-control", name);
      EXPECT_EQ(hint.rfind("Reset", 0), 0u) << name << ": " << hint;
      if (std::find(hints.begin(), hints.end(), hint) == hints.end())
        hints.push_back(hint);
    }
  for (std::string const& hint : hints) {
    EXPECT_EQ(qeltest::firstLine(status->setAttributePlainText(CString("title"), CString(hint.c_str()), true)), "");
    // The line grows with the layout pass that follows: wait for it, within a generous bound.
    std::vector<std::string> found;
    for (int tries = 0; tries < 40; ++tries) {
      e.run(0.02);
      found = cutTexts(window);
      if (found.empty())
        break;
    }
    for (std::string const& cut : found)
      cuts.push_back("with \"" + hint + "\": " + cut);
  }
  EXPECT_EQ(qeltest::firstLine(status->setAttributePlainText(CString("title"), CString(), true)), "");
  return cuts;
}

// Every hint is read whole in its window's status line, the longest ones too (they wrap at a word
// and the line grows), at every scale.
TEST_F(EditorTextFit, EveryHintIsWholeInItsStatusLine) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const stem = "editor-text-fit-hints-" + std::to_string(int(std::lround(scale * 100)));
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    EXPECT_EQ(cutWithEveryHint(e, e.find("ui.main-window")), std::vector<std::string>()) << "main window";
    for (char const* opener : {"preset-row.preset-manager", "preset-row.routing-presets", "preset-row.colors"}) {
      SCOPED_TRACE(opener);
      std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
      e.click(opener);
      qel::platform::COffscreenSurface* surface = e.openedSince(before);
      ASSERT_NE(surface, nullptr);
      e.run(0.2);
      CObject* window = windowOn(e.find("ui"), surface);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(cutWithEveryHint(e, window), std::vector<std::string>());
      if (auto* edit = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".presets.edit"))) {
        // The colour editor's own window of colour presets.
        qel::CRectangle const r = edit->getViewArea()->TotalRect;
        qel::CPoint const at{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
        std::vector<qel::platform::COffscreenSurface*> const withEditor = e.surfaces();
        e.clickAt(at, surface);
        qel::platform::COffscreenSurface* presets = e.openedSince(withEditor);
        ASSERT_NE(presets, nullptr);
        e.run(0.2);
        CObject* presetWindow = windowOn(e.find("ui"), presets);
        ASSERT_NE(presetWindow, nullptr);
        EXPECT_EQ(cutWithEveryHint(e, presetWindow), std::vector<std::string>()) << "colour presets";
        e.clickAt(at, surface);
        e.run(0.2);
      }
      // The longest hint, as a user sees it.
      std::vector<std::string> hints;
      collectHints(window, hints);
      std::string const longest = *std::max_element(hints.begin(), hints.end(), [](std::string const& a, std::string const& b) {
        return a.size() < b.size();
      });
      CObject* status = statusLineOf(window);
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(qeltest::firstLine(status->setAttributePlainText(CString("title"), CString(longest.c_str()), true)), "");
      e.run(0.3);
      e.save(stem + "-" + opener);
      e.click(opener);
      e.run(0.2);
    }
  }
}


// A click at the middle of a view of the window on `surface`.
void clickIn(RigEditor& e, qel::platform::COffscreenSurface* surface, CObject* object) {
  auto* view = qel::detail::objectAs<qel::CView>(object);
  ASSERT_NE(view, nullptr);
  qel::CRectangle const r = view->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, surface);
}

// The texts cut in the popup that a click on `opener` (a view of the window on `surface`, the
// main window when null) opens; the popup's picture is kept as `stem`, and a second click closes
// it.
std::vector<std::string> cutInPopup(RigEditor& e, CObject* opener, std::string const& stem,
                                    qel::platform::COffscreenSurface* surface = nullptr) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  clickIn(e, surface ? surface : e.surface(), opener);
  qel::platform::COffscreenSurface* popup = e.openedSince(before);
  if (!popup)
    return {"(no popup from " + qeltest::text(opener->getFullName()) + ")"};
  e.run(0.2);
  CObject* window = windowOn(e.find("ui"), popup);
  std::vector<std::string> cuts = window ? cutTexts(window) : std::vector<std::string>{"(no window)"};
  // A row shows what its entry names, never the entry as the list keeps it ("Drums;2").
  for (std::string const& row : window ? listedIn(window) : std::vector<std::string>()) {
    size_t const separator = row.rfind(';');
    if (separator != std::string::npos && separator + 1 < row.size() &&
        row.find_first_not_of("0123456789", separator + 1) == std::string::npos)
      cuts.push_back("a raw entry: \"" + row + "\"");
  }
  e.save(stem);
  clickIn(e, surface ? surface : e.surface(), opener);
  e.run(0.2);
  return cuts;
}

// Opens a window of the main window with a click on its button: the window's root and surface.
std::pair<CObject*, qel::platform::COffscreenSurface*> openWindow(RigEditor& e, std::string const& button) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click(button);
  qel::platform::COffscreenSurface* surface = e.openedSince(before);
  e.run(0.2);
  return {surface ? windowOn(e.find("ui"), surface) : nullptr, surface};
}

// Every popup lists its rows whole, at every scale: the group selector, "Copy to", the unit, the
// undo history, both levels of the quick preset list, the routing presets, the cells of the
// routing window and the colour presets.
TEST_F(EditorTextFit, EveryPopupListsItsRowsWhole) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const stem = "editor-text-fit-popup-" + std::to_string(int(std::lround(scale * 100))) + "-";
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    splitChannelsIntoTwoGroups(e);
    nameGroup(e, 1, "Drums");
    EXPECT_EQ(cutTexts(e.find("ui.main-window")), std::vector<std::string>()) << "main window";
    // Every channel meter shown: the channel ruler letters all eight channels, "C" to "J".
    e.click("top-row.show-all-channels");
    e.run(0.3);
    EXPECT_EQ(cutTexts(e.find("ui.main-window")), std::vector<std::string>()) << "main window, every channel";
    e.save(stem + "every-channel");
    for (char const* opener : {"top-row.group-selector.value-selector.object0.button",
                               "top-row.group-selector.value-selector.object0.copy", "delay.delay-time-mode.object0.button",
                               "top-row.history.button-select", "preset-row.quick-routing-preset-list"}) {
      SCOPED_TRACE(opener);
      EXPECT_EQ(cutInPopup(e, e.view(opener), stem + opener), std::vector<std::string>());
    }

    // The quick preset list and the sub-list of each of its banks.
    {
      std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
      e.click("preset-row.quick-preset-list");
      qel::platform::COffscreenSurface* banks = e.openedSince(before);
      ASSERT_NE(banks, nullptr);
      e.run(0.2);
      CObject* bankWindow = windowOn(e.find("ui"), banks);
      ASSERT_NE(bankWindow, nullptr);
      EXPECT_EQ(cutTexts(bankWindow), std::vector<std::string>()) << "banks";
      auto* bankList = qel::detail::objectAs<qel::CTextView>(findEndingWith(bankWindow, ".list"));
      ASSERT_NE(bankList, nullptr);
      qel::platform::COffscreenSurface* previous = nullptr;
      for (int bank = 0; bank < bankList->getShownParagraphCount(); ++bank) {
        SCOPED_TRACE("bank " + std::to_string(bank));
        std::vector<qel::platform::COffscreenSurface*> const withBanks = e.surfaces();
        bool opened = false;
        EXPECT_EQ(qeltest::firstLine(bankList->openDynamicSubList(bank, opened)), "");
        if (!opened)
          continue;
        // The next bank's rows may take the window of the one before.
        qel::platform::COffscreenSurface* programs = e.openedSince(withBanks);
        if (!programs)
          programs = previous;
        previous = programs;
        ASSERT_NE(programs, nullptr);
        e.run(0.2);
        CObject* programWindow = windowOn(e.find("ui"), programs);
        ASSERT_NE(programWindow, nullptr);
        EXPECT_EQ(cutTexts(programWindow), std::vector<std::string>());
        e.save(stem + "quick-presets-" + std::to_string(bank));
      }
      e.click("preset-row.quick-preset-list");
      e.run(0.2);
    }

    // The first cell of each column of the routing window.
    {
      auto const [routing, surface] = openWindow(e, "window-row.open-routing");
      ASSERT_NE(routing, nullptr);
      for (char const* column : {"in-routing", "ms-pairs", "grouping", "out-routing"}) {
        SCOPED_TRACE(column);
        CObject* cell = findEndingWith(routing, std::string(".") + column + ".object0.button");
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cutInPopup(e, cell, stem + "routing-" + column, surface), std::vector<std::string>());
      }
      e.click("window-row.open-routing");
      e.run(0.2);
    }

    // The colour presets of the colour editor.
    {
      auto const [colors, surface] = openWindow(e, "preset-row.colors");
      ASSERT_NE(colors, nullptr);
      CObject* selector = findEndingWith(colors, ".presets.preset-selector");
      ASSERT_NE(selector, nullptr);
      EXPECT_EQ(cutInPopup(e, selector, stem + "colour-presets", surface), std::vector<std::string>());
      e.click("preset-row.colors");
      e.run(0.2);
    }
  }
}


// A name box that stops taking letters says so in its window's status line, at once and wherever
// the pointer rests: a bank's name box at 15 letters and a preset's at 28, in the preset manager,
// and an input's at 32 in the main window's line. A letter taken again (after Backspace) brings
// the line back to the hints. The bank is removed again for the cases after this one.
TEST_F(EditorTextFit, ANameBoxAtItsLimitSaysSoInTheStatusLine) {
  struct Case {
    char const* plus;
    char const* list;
    int limit;
  } const cases[] = {
      {".c.banks.buttons.add", ".c.banks.frame.list", 15},
      {".c.presets.buttons.add", ".c.presets.frame.list", 28},
  };
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  auto const [manager, surface] = openWindow(e, "preset-row.preset-manager");
  ASSERT_NE(manager, nullptr);
  auto* status = qel::detail::objectAs<qel::CTextView>(findEndingWith(manager, ".status-line.text"));
  ASSERT_NE(status, nullptr);
  auto shownStatus = [&] { return qeltest::text(status->getEditor()->getParagraph(0).text); };
  std::string bankName;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.list);
    std::string const full = "The box is full: it takes up to " + std::to_string(c.limit) + " characters.";
    clickIn(e, surface, findEndingWith(manager, c.plus));
    auto* list = qel::detail::objectAs<qel::CTextView>(findEndingWith(manager, c.list));
    ASSERT_NE(list, nullptr);
    std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
    ASSERT_TRUE(e.runUntil([&] { return e.find(boxPath) != nullptr; }, 5.0)) << "no name box";
    std::string const name(size_t(c.limit), 'N');
    e.type(name, false);
    EXPECT_NE(shownStatus(), full) << "the box is not full yet";
    e.type("Q", false);
    EXPECT_TRUE(e.runUntil([&] { return shownStatus() == full; }, 5.0)) << shownStatus();
    e.save(std::string("editor-text-fit-name-limit-") + std::to_string(c.limit));
    e.key(qel::CTextEditor::kKeyBackspace, "");
    e.run(0.2);
    EXPECT_NE(shownStatus(), full) << "the line still tells the limit after a letter was taken away";
    e.type("N");
    EXPECT_GE(rowNamed(list, name), 0) << ::testing::PrintToString(rowsOf(list));
    if (c.limit == 15)
      bankName = name;
  }
  e.click("preset-row.preset-manager");
  e.run(0.2);
  removeBank(bankName);

  // An input's name box (32 letters) in its window, which has no status line: the main window's
  // line tells. Escape leaves the name as it was.
  auto const [labels, labelsSurface] = openWindow(e, "window-row.open-channel-labels");
  ASSERT_NE(labels, nullptr);
  clickIn(e, labelsSurface, findEndingWith(labels, ".object0.box.name"));
  std::string const full = "The box is full: it takes up to 32 characters.";
  e.type(std::string(32, 'N'), false);
  EXPECT_NE(e.title("status-line"), full);
  e.type("Q", false);
  EXPECT_TRUE(e.runUntil([&] { return e.title("status-line") == full; }, 5.0)) << e.title("status-line");
  e.save("editor-text-fit-name-limit-32");
  e.key(qel::CTextEditor::kKeyBackspace, "");
  e.run(0.2);
  EXPECT_NE(e.title("status-line"), full);
  e.key(qel::CTextEditor::kKeyEscape, "");
  e.run(0.2);
  e.click("window-row.open-channel-labels");
  e.run(0.2);
}

// Removes every colour preset of the user's, so that a case starts from the system's alone.
void removeUserColourPresets() {
  EXPECT_EQ(qeltest::firstLine(qel::changeSharedBankItem(
                qel::getSharedBankStore(true), CString("uicolor-presets-user"), nullptr,
                [](qel::CAudioPresetBankList& banks, bool& keep) -> long {
                  keep = banks.getCount() > 0;
                  banks.clear();
                  return 0;
                },
                nullptr)),
            "");
}

// Chooses the colour preset `name` in the colour editor's selector, with a click on its row of the
// selector's list.
void chooseColourPreset(RigEditor& e, qel::platform::COffscreenSurface* colours, CObject* selector, std::string const& name) {
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  clickIn(e, colours, selector);
  Popup const presets = popupSince(e, before);
  ASSERT_TRUE(presets);
  int const row = rowNamed(presets.list, name);
  ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(presets.list));
  clickRow(e, presets, row);
  EXPECT_TRUE(e.runUntil([&] { return qeltest::text(selector->getStringAttribute(CString("title"))) == name; }, 10.0))
      << qeltest::text(selector->getStringAttribute(CString("title")));
}

// A colour preset named as long as its name box takes (28 letters), saved in the colour preset
// manager and chosen in the colour editor: the selector shows the name's start, up to a word, and
// an ellipsis inside its box, never a name cut at both ends; the name itself stays whole.
TEST_F(EditorTextFit, TheColourPresetSelectorShowsALongNamesStartAndACutMark) {
  std::string const name = "Late night studio dim colour";
  ASSERT_EQ(name.size(), 28u);
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    removeUserColourPresets();
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    auto const [colours, surface] = openWindow(e, "preset-row.colors");
    ASSERT_NE(colours, nullptr);
    CObject* const selector = findEndingWith(colours, ".presets.preset-selector");
    auto* const caption = qel::detail::objectAs<qel::CCaption>(findEndingWith(colours, ".presets.preset-selector.caption"));
    ASSERT_TRUE(selector && caption);
    std::string const before = qeltest::text(selector->getStringAttribute(CString("title")));
    // The preset saved under the long name in the colour preset manager, which is closed again.
    CObject* const edit = findEndingWith(colours, ".presets.edit");
    std::vector<qel::platform::COffscreenSurface*> const withColours = e.surfaces();
    clickIn(e, surface, edit);
    qel::platform::COffscreenSurface* const managerSurface = e.openedSince(withColours);
    ASSERT_NE(managerSurface, nullptr);
    e.run(0.3);
    CObject* const manager = windowOn(e.find("ui"), managerSurface);
    ASSERT_NE(manager, nullptr);
    clickIn(e, managerSurface, findEndingWith(manager, ".c.presets.buttons.add"));
    e.type(name);
    clickIn(e, surface, edit);
    EXPECT_TRUE(e.runUntil([&] { return !e.shows(managerSurface); }, 10.0));

    ASSERT_NO_FATAL_FAILURE(chooseColourPreset(e, surface, selector, name));
    e.run(0.3);
    e.save("editor-text-fit-long-colour-preset-" + std::to_string(int(std::lround(scale * 100))));
    EXPECT_EQ(qeltest::text(caption->title), name);
    // What is drawn: the glyphs of the name's start, then the mark, inside the selector.
    qel::CFont const* font = caption->fontObject ? caption->fontObject->getFont(qel::CFontObject::kRegular) : nullptr;
    ASSERT_NE(font, nullptr);
    int marks = 1;
    qel::CImage const* mark = qel::ellipsisMark(font, marks);
    ASSERT_NE(mark, nullptr);
    int const count = caption->pieces.getCount(), shown = count - marks;
    ASSERT_GT(shown, 0);
    EXPECT_LT(shown, int(name.size())) << "the whole name is drawn";
    std::string start;
    for (int i = 0; i < count; ++i) {
      qel::CImageLayer const* layer = caption->pieces[i].layer;
      if (i >= shown) {
        EXPECT_EQ(layer, mark->getFirstLayer()) << "no cut mark at the end";
        continue;
      }
      qel::CImage const* glyph = font->getImage(int(static_cast<unsigned char>(name[size_t(i)])));
      if (glyph && layer == glyph->getFirstLayer())
        start += name[size_t(i)];
    }
    EXPECT_EQ(start, name.substr(0, size_t(std::max(shown, 0)))) << "the drawn start is not the name's";
    double left = 0, top = 0, right = 0, bottom = 0;
    caption->getViewArea()->getInnerBorder(left, top, right, bottom);
    EXPECT_LE(caption->measuredWidth, caption->getViewArea()->TotalRect.width - left - right + 0.5);
    std::vector<std::string> cuts;
    for (std::string const& cut : cutTexts(colours))
      if (cut.find(".preset-selector") != std::string::npos)
        cuts.push_back(cut);
    EXPECT_EQ(cuts, std::vector<std::string>());

    // The colours the case found, for the cases after it.
    if (before != name) {
      ASSERT_NO_FATAL_FAILURE(chooseColourPreset(e, surface, selector, before));
    }
    e.click("preset-row.colors");
    e.run(0.2);
  }
  removeUserColourPresets();
}

// In a 7.1 instance the channel ruler letters eight channels, "C" to "J", each whole (the hook of
// the "J" too), at every scale.
TEST(EditorTextFitSurround, TheChannelRulerLettersEveryChannelWhole) {
  RigHost host(std::string(), Steinberg::Vst::SpeakerArr::k71Cine);
  ASSERT_TRUE(host.ok);
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    EXPECT_EQ(cutTexts(e.find("ui.main-window")), std::vector<std::string>());
    e.save("editor-text-fit-surround-" + std::to_string(int(std::lround(scale * 100))));
  }
}


// The preset manager keeps its place and its size whichever hint its status line shows (the
// longest takes three lines), at every scale: a hint never grows it over the editor's controls.
TEST_F(EditorTextFit, ThePresetManagerKeepsItsPlaceAndSizeWithEveryHint) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    auto const [manager, surface] = openWindow(e, "preset-row.preset-manager");
    ASSERT_NE(manager, nullptr);
    CObject* status = statusLineOf(manager);
    ASSERT_NE(status, nullptr);
    std::vector<std::string> hints;
    collectHints(manager, hints);
    ASSERT_GT(hints.size(), 10u);
    qel::CRectangle const opened = surface->getFrame();
    for (std::string const& hint : hints) {
      SCOPED_TRACE(hint);
      ASSERT_EQ(qeltest::firstLine(status->setAttributePlainText(CString("title"), CString(hint.c_str()), true)), "");
      e.run(0.05);
      qel::CRectangle const frame = surface->getFrame();
      EXPECT_EQ(frame.x, opened.x);
      EXPECT_EQ(frame.y, opened.y);
      EXPECT_EQ(frame.width, opened.width);
      EXPECT_EQ(frame.height, opened.height);
    }
    e.save("editor-text-fit-preset-manager-" + std::to_string(int(std::lround(scale * 100))));
  }
}


// A group name as long as its field takes, typed by the user: the field, the group-name window,
// and the popups that list it show it whole, at every scale.
TEST_F(EditorTextFit, AGroupNameAsLongAsItsFieldTakesIsWhereverItIsListed) {
  std::string const name = "Wide group name typed to its end"; // 32 characters, the field's limit
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const stem = "editor-text-fit-long-name-" + std::to_string(int(std::lround(scale * 100))) + "-";
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    splitChannelsIntoTwoGroups(e);
    nameGroup(e, 1, name);
    {
      auto const [names, surface] = openWindow(e, "window-row.open-group-names");
      ASSERT_NE(names, nullptr);
      EXPECT_EQ(cutTexts(names), std::vector<std::string>()) << "group-name window";
      e.save(stem + "window");
      e.click("window-row.open-group-names");
      e.run(0.2);
    }
    for (char const* opener : {"top-row.group-selector.value-selector.object0.button",
                               "top-row.group-selector.value-selector.object0.copy"}) {
      SCOPED_TRACE(opener);
      EXPECT_EQ(cutInPopup(e, e.view(opener), stem + opener), std::vector<std::string>());
    }
    showGroup(e, 1);
    EXPECT_EQ(cutTexts(e.find("ui.main-window")), std::vector<std::string>()) << "main window";
    e.save(stem + "main");
  }
}

// Names as long as their fields take, typed by the user in the widest letters: a bank's (15), a
// preset's (28) and an input's (32); a letter typed past the limit is not taken. Wherever they
// are listed, each is whole, or ends in whole words or an ellipsis: no letter is cut at an edge,
// and the quick preset list keeps its margin beside them, at any scale. The bank is removed again, so that the other cases meet the banks they expect.
TEST_F(EditorTextFit, NamesAsLongAsTheirFieldsTakeAreWhereverTheyAreListed) {
  std::string const bank(15, 'W'), preset = "MWMWMWMWMWMWMWMWMWMWMWMWMWMW", input(32, 'W');
  ASSERT_EQ(preset.size(), 28u);
  // The row of a list that shows `name` (after a mark such as the chosen row's arrow); -1 if none.
  auto rowWith = [](qel::CTextView* list, std::string const& name) {
    std::vector<std::string> const rows = rowsOf(list);
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(name) != std::string::npos)
        return int(i);
    return -1;
  };
  auto removeBank = [&] {
    EXPECT_EQ(qeltest::firstLine(qel::changeSharedBankItem(
                  qel::getSharedBankStore(false), CString("shared-banks"), nullptr,
                  [&](qel::CAudioPresetBankList& banks, bool& keep) -> long {
                    keep = false;
                    for (int i = banks.getCount() - 1; i >= 0; --i)
                      if (qeltest::text(banks[i].Name) == bank)
                        banks.erase(i), keep = true;
                    return 0;
                  },
                  nullptr)),
              "");
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(scale);
    std::string const stem = "editor-text-fit-longest-names-" + std::to_string(int(std::lround(scale * 100))) + "-";
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<std::string> cuts;
    auto check = [&](std::string const& where, std::vector<std::string> const& found) {
      for (std::string const& cut : found)
        cuts.push_back(where + ": " + cut);
    };
    // The bank and a preset in it, named in the preset manager's rename boxes.
    {
      auto const [manager, surface] = openWindow(e, "preset-row.preset-manager");
      ASSERT_NE(manager, nullptr);
      clickIn(e, surface, findEndingWith(manager, ".c.banks.buttons.add"));
      e.type(bank + "Q");
      clickIn(e, surface, findEndingWith(manager, ".c.presets.buttons.add"));
      e.type(preset + "Q");
      e.run(0.3);
      auto* banks = qel::detail::objectAs<qel::CTextView>(findEndingWith(manager, ".c.banks.frame.list"));
      auto* presets = qel::detail::objectAs<qel::CTextView>(findEndingWith(manager, ".c.presets.frame.list"));
      ASSERT_TRUE(banks && presets);
      EXPECT_GE(rowWith(banks, bank), 0) << ::testing::PrintToString(rowsOf(banks));
      EXPECT_GE(rowWith(presets, preset), 0) << ::testing::PrintToString(rowsOf(presets));
      EXPECT_EQ(rowWith(banks, bank + "Q"), -1) << "the bank's name takes 15 letters";
      EXPECT_EQ(rowWith(presets, preset + "Q"), -1) << "the preset's name takes 28 letters";
      check("preset manager", cutTexts(manager));
      e.save(stem + "preset-manager");
      e.click("preset-row.preset-manager");
      e.run(0.2);
    }
    // The quick preset list: the bank among the banks, the preset in the bank's sub-list.
    {
      auto const [bankWindow, bankSurface] = openWindow(e, "preset-row.quick-preset-list");
      ASSERT_NE(bankWindow, nullptr);
      check("quick preset list", cutTexts(bankWindow));
      // The widest name keeps the popup's margin: no letter is cut at the window's side.
      check("quick preset list", rowsAtTheSides(popupOn(e, bankSurface), scale));
      auto* bankList = qel::detail::objectAs<qel::CTextView>(findEndingWith(bankWindow, ".list"));
      ASSERT_NE(bankList, nullptr);
      int const row = rowWith(bankList, bank);
      EXPECT_GE(row, 0) << ::testing::PrintToString(rowsOf(bankList));
      std::vector<qel::platform::COffscreenSurface*> const withBanks = e.surfaces();
      bool opened = false;
      if (row >= 0) {
        EXPECT_EQ(qeltest::firstLine(bankList->openDynamicSubList(row, opened)), "");
      }
      qel::platform::COffscreenSurface* programs = opened ? e.openedSince(withBanks) : nullptr;
      EXPECT_NE(programs, nullptr);
      if (programs) {
        e.run(0.2);
        CObject* programWindow = windowOn(e.find("ui"), programs);
        ASSERT_NE(programWindow, nullptr);
        EXPECT_GE(rowWith(qel::detail::objectAs<qel::CTextView>(findEndingWith(programWindow, ".list")), preset), 0);
        check("quick preset list's bank", cutTexts(programWindow));
        check("quick preset list's bank", rowsAtTheSides(popupOn(e, programs), scale));
      }
      e.save(stem + "quick-presets");
      e.click("preset-row.quick-preset-list");
      e.run(0.2);
    }
    removeBank();
    // The first input, named in its window; the routing window and its first input's list.
    {
      auto const [labels, surface] = openWindow(e, "window-row.open-channel-labels");
      ASSERT_NE(labels, nullptr);
      clickIn(e, surface, findEndingWith(labels, ".object0.box.name"));
      e.type(input + "Q");
      EXPECT_EQ(qeltest::text(qel::detail::objectAs<qel::CView>(findEndingWith(labels, ".object0.box.name"))
                                  ->getStringAttribute(CString("title"))),
                input);
      check("input names", cutTexts(labels));
      e.save(stem + "input-names");
      e.click("window-row.open-channel-labels");
      e.run(0.2);
    }
    {
      auto const [routing, surface] = openWindow(e, "window-row.open-routing");
      ASSERT_NE(routing, nullptr);
      check("routing", cutTexts(routing));
      e.save(stem + "routing");
      check("routing's inputs", cutInPopup(e, findEndingWith(routing, ".in-routing.object0.button"), stem + "routing-inputs", surface));
      e.click("window-row.open-routing");
      e.run(0.2);
    }
    // The channel ruler's hint names the inputs that feed the meter, in the status line.
    e.mouse(qel::platform::CMouseInput::Type::Move, e.centre("main-container.ruler-channels"), 0);
    EXPECT_TRUE(e.runUntil([&] { return e.title("status-line").find(input) != std::string::npos; }))
        << e.title("status-line");
    e.run(0.2);
    check("main window", cutTexts(e.find("ui.main-window")));
    e.save(stem + "main");
    e.park();
    EXPECT_EQ(cuts, std::vector<std::string>());
  }
}

} // namespace textfit
} // namespace qeltest::editorrig
