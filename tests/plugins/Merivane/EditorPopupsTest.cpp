// The editor's popups, the Alt overlay of the gain knob and the undo history list as a user meets
// them: the embedded description over the real core, driven by pointer, wheel and key input as
// the X11 backend delivers it (modifiers in the pointer events, one wheel step per event, keys to
// the window that holds the keyboard). What is checked is what the user sees (the popup shown or
// gone, the rows drawn inside the list, the read-outs) and what the host and the core receive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/CObject.h"
#include "Core/CAppData.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace popups {

using qel::CString;
using qel::platform::COffscreenSurface;
using Type = qel::platform::CMouseInput::Type;

char const* const kGain = "plugin.modMain.modOutGain.gain";

// Runs the editor until `done` holds, for at most about two seconds.
bool waitFor(RigEditor& e, std::function<bool()> const& done) {
  for (int i = 0; i < 40 && !done(); ++i)
    e.run(0.05);
  return done();
}

// The popup window the editor has open now, if any.
qel::CWindowRenderer* openPopup(RigEditor& e) {
  auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(e.find("ui.window-shared-data"));
  return windows ? windows->getPopupWindow() : nullptr;
}

bool isShown(RigEditor& e, COffscreenSurface const* s) {
  for (COffscreenSurface* shown : e.surfaces())
    if (shown == s && s->isVisible())
      return true;
  return false;
}

// Whether the popup that was open on `s` has gone from the screen and from the editor.
bool isClosed(RigEditor& e, COffscreenSurface const* s) {
  return waitFor(e, [&] { return !openPopup(e) && !isShown(e, s); });
}

// Opens a popup with a click on the view at `path`: its window's surface.
COffscreenSurface* openFrom(RigEditor& e, std::string const& path) {
  std::vector<COffscreenSurface*> const before = e.surfaces();
  e.click(path);
  COffscreenSurface* s = e.openedSince(before);
  if (s)
    e.run(0.3);
  return s;
}

// The list of the popup open now.
qel::CTextView* popupList(RigEditor& e) {
  qel::CWindowRenderer* popup = openPopup(e);
  qel::CObject* root = popup ? popup->getRootView() : nullptr;
  return root ? qel::detail::objectAs<qel::CTextView>(e.find(qeltest::text(root->getFullName()) + ".list")) : nullptr;
}

// Where a row of a list is drawn in its window: its top and bottom edge, as the list scrolls.
struct RowPlace {
  double top, bottom;
};
RowPlace rowPlace(qel::CTextView* list, int row) {
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  list->getViewArea()->getInnerBorder(left, top, right, bottom);
  qel::CTextWrapper::CParagraph const& p = list->editor->getParagraph(row);
  // A paragraph's place starts above the gap that separates it from the one before.
  double const y = list->getViewArea()->TotalRect.y + top + p.y + (row > 0 ? list->editor->paragraphSpacing : 0.0);
  return RowPlace{y, y + p.height};
}
// The rows drawn whole inside the part of the list that is shown.
std::vector<int> rowsInView(qel::CTextView* list) {
  qel::CRectangle const shown = list->getViewArea()->ClipRect;
  std::vector<int> rows;
  for (int i = 0; i < list->getShownParagraphCount(); ++i) {
    RowPlace const r = rowPlace(list, i);
    if (r.top >= shown.y - 0.5 && r.bottom <= shown.y + shown.height + 0.5)
      rows.push_back(i);
  }
  return rows;
}
bool inView(qel::CTextView* list, int row) {
  std::vector<int> const rows = rowsInView(list);
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::vector<std::string> historyNames(RigEditor& e) { return entriesOf(e.find("ui.main-window.top-row.history.history-list")); }

std::string shownTime(RigEditor& e) { return e.title("delay.readout-row.time"); }

void typeDelay(RigEditor& e, std::string const& ms) {
  e.click("delay.adelay-box.readout");
  e.type(ms);
  e.run(0.2);
}

class EditorPopups : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(host.ok); }
  RigHost host;
};

// The first object below `object` whose full name ends with `suffix`.
qel::CObject* findEnding(qel::CObject* object, std::string const& suffix) {
  std::string const name = qeltest::text(object->getFullName());
  if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    return object;
  for (int i = 0; i < object->getChilds().getCount(); ++i)
    if (qel::CObject* found = findEnding(object->getChilds()[i].Ptr, suffix))
      return found;
  return nullptr;
}

// The routing window opened, then the popup of the first channel's group cell (its letter).
COffscreenSurface* openRoutingCell(RigEditor& e) {
  COffscreenSurface* routing = openFrom(e, "window-row.open-routing");
  auto* cell = routing ? qel::detail::objectAs<qel::CView>(findEnding(e.find("ui"), ".grouping-column.grouping.object0.button"))
                       : nullptr;
  if (!cell)
    return nullptr;
  std::vector<COffscreenSurface*> const before = e.surfaces();
  qel::CRectangle const r = cell->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, routing);
  COffscreenSurface* s = e.openedSince(before);
  if (s)
    e.run(0.3);
  return s;
}

// A popup list closes on any choice, also on the entry that is already in effect, and on Escape;
// neither leaves an edit behind.
TEST_F(EditorPopups, AListClosesOnTheCurrentEntryAndOnEscape) {
  struct Popup {
    char const* name;
    std::function<COffscreenSurface*(RigEditor&)> open;
    int current; // the row of the entry in effect on a fresh instance; -1 for the last row
  } const popups[] = {
      {"unit (Msec on Msec)", [](RigEditor& e) { return openFrom(e, "delay.delay-time-mode.object0.button"); }, 0},
      {"group (1 on 1)", [](RigEditor& e) { return openFrom(e, "top-row.group-selector.value-selector.object0.button"); }, 0},
      {"undo history (its current step)", [](RigEditor& e) { return openFrom(e, "top-row.history.button-select"); }, -1},
      {"routing cell (its letter)", openRoutingCell, 0},
  };
  for (bool escape : {false, true})
    for (Popup const& popup : popups) {
      SCOPED_TRACE(std::string(popup.name) + (escape ? ", Escape" : ", the current entry clicked"));
      RigHost fresh;
      ASSERT_TRUE(fresh.ok);
      RigEditor e(fresh);
      ASSERT_TRUE(e.ok()) << e.loadError;
      std::string const unit = e.title("delay.readout-row.unit");
      std::string const state = fresh.state();
      fresh.takeEdits();
      COffscreenSurface* s = popup.open(e);
      ASSERT_NE(s, nullptr);
      qel::CTextView* list = popupList(e);
      ASSERT_NE(list, nullptr);
      int const current = popup.current < 0 ? list->getShownParagraphCount() - 1 : popup.current;
      ASSERT_EQ(list->getSelectedParagraph(), current);
      if (escape)
        e.key(qel::CTextEditor::kKeyEscape, "");
      else
        clickRow(e, editorrig::Popup{s, list}, current);
      EXPECT_TRUE(isClosed(e, s));
      EXPECT_EQ(fresh.takeEdits(), std::vector<std::string>());
      EXPECT_EQ(fresh.state(), state);
      EXPECT_EQ(e.title("delay.readout-row.unit"), unit);
      EXPECT_EQ(historyNames(e), std::vector<std::string>{"Undo history start"});
    }
}

// The click that closes a popup by landing outside it does nothing else: a click on the Global
// button while the history list is open closes the list and opens no window; the next click does.
TEST_F(EditorPopups, TheClickThatClosesAPopupIsSpentOnIt) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  COffscreenSurface* list = openFrom(e, "top-row.history.button-select");
  ASSERT_NE(list, nullptr);
  std::vector<COffscreenSurface*> const before = e.surfaces();
  e.click("window-row.open-global-settings");
  EXPECT_TRUE(isClosed(e, list));
  EXPECT_EQ(e.openedSince(before), nullptr) << "a window opened behind the closing click";
  e.save("editor-popups-closing-click");
  EXPECT_NE(openFrom(e, "window-row.open-global-settings"), nullptr);
}

// At 80 % one press with Alt on the gain knob shows the group panel above the top row; once it
// hides, the top row's controls take the pointer again: Undo undoes, the A/B switch switches and
// the history arrow opens its list.
TEST_F(EditorPopups, AfterAnAltPressOnTheKnobTheTopRowWorksAt80Percent) {
  struct Row {
    char const* name;
    std::function<void(RigEditor&)> act;
    std::function<bool(RigEditor&)> done;
  } const rows[] = {
      {"Undo after a typed 5 ms", [](RigEditor& e) { e.click("top-row.history.button-undo"); },
       [](RigEditor& e) { return shownTime(e) == "0.00"; }},
      {"B chosen", [](RigEditor& e) { e.click("top-row.ab"); },
       [](RigEditor& e) { return e.title("top-row.ab.labels.b") == "[B]B[/B]"; }},
      {"the history opened", [](RigEditor& e) { e.click("top-row.history.button-select"); },
       [](RigEditor& e) { return openPopup(e) != nullptr; }},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    RigHost fresh;
    ASSERT_TRUE(fresh.ok);
    RigEditor e(fresh, 0.8);
    ASSERT_TRUE(e.ok()) << e.loadError;
    typeDelay(e, "5");
    ASSERT_EQ(shownTime(e), "5.00");
    qel::CPoint const knob = e.centre("gain.knob");
    e.mouse(Type::Move, knob, 0, nullptr, qel::platform::ModAlt);
    e.mouse(Type::Press, knob, qel::platform::ButtonLeft, nullptr, qel::platform::ModAlt);
    e.run(0.3);
    e.save("editor-popups-alt-overlay-80");
    e.mouse(Type::Release, knob, 0, nullptr, qel::platform::ModAlt);
    e.park();
    e.run(0.5);
    row.act(e);
    EXPECT_TRUE(waitFor(e, [&] { return row.done(e); }));
  }
}

// The undo history with 15 steps: the list shows 10 rows with the current step among them,
// scrolls with the wheel and walks with the keys to every step; a step chosen with Return or with
// a click is taken and closes the list.
TEST_F(EditorPopups, TheHistoryListShowsTenRowsScrollsToEveryStepAndClosesOnAChoice) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  for (int ms = 1; ms <= 15; ++ms)
    typeDelay(e, std::to_string(ms));
  ASSERT_EQ(historyNames(e).size(), 16u) << ::testing::PrintToString(historyNames(e));
  COffscreenSurface* s = openFrom(e, "top-row.history.button-select");
  ASSERT_NE(s, nullptr);
  qel::CTextView* list = popupList(e);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getShownParagraphCount(), 16);
  e.save("editor-popups-history-opened");
  // Ten rows fit: nine or ten of them whole, as the list is scrolled.
  auto tenRowsShown = [&] {
    size_t const whole = rowsInView(list).size();
    return whole == 9 || whole == 10;
  };
  EXPECT_TRUE(tenRowsShown()) << ::testing::PrintToString(rowsInView(list));
  EXPECT_EQ(list->getSelectedParagraph(), 15);
  EXPECT_TRUE(inView(list, 15)) << ::testing::PrintToString(rowsInView(list));
  // The rows and the scroller share the width: no row runs under the scroller or is cut.
  EXPECT_EQ(cutTexts(openPopup(e)->getRootView()), std::vector<std::string>());
  auto* scroller = qel::detail::objectAs<qel::CView>(e.find(qeltest::text(list->getFullName()) + ".scroller-v"));
  ASSERT_NE(scroller, nullptr);
  ASSERT_GT(scroller->getDrawSizeX(), 1.0) << "the scroller shows";
  for (int row = 0; row < list->getShownParagraphCount(); ++row) {
    qel::CTextWrapper::CLine const& line = list->editor->getParagraph(row).lines[0];
    EXPECT_LE(list->getDrawOriginX() + line.x + line.width, scroller->getDrawOriginX() + 0.5) << "row " << row;
  }
  // The list stays inside the editor, which is wide enough for it.
  qel::CRectangle const editorFrame = e.surface()->getFrame(), listFrame = s->getFrame();
  EXPECT_GE(listFrame.x, editorFrame.x);
  EXPECT_LE(listFrame.x + listFrame.width, editorFrame.x + editorFrame.width);

  // The wheel, with the pointer over the list, scrolls up to the first step by whole rows: no row
  // is cut at the top after any step.
  qel::CRectangle const shown = list->getViewArea()->ClipRect;
  qel::CPoint const over{std::floor(shown.x + shown.width / 3), std::floor(shown.y + shown.height / 2)};
  e.mouse(Type::Move, over, 0, s);
  for (int i = 0; i < 12; ++i) {
    e.mouse(Type::Wheel, over, 0, s, 0, +1);
    e.run(0.05);
    for (int row = 0; row < list->getShownParagraphCount(); ++row) {
      RowPlace const r = rowPlace(list, row);
      qel::CTextWrapper::CLine const& line = list->editor->getParagraph(row).lines[0];
      double const top = list->getDrawOriginY() + line.y;
      EXPECT_FALSE(top < shown.y - 0.5 && top + line.height > shown.y + 0.5)
          << "row " << row << " is cut at the top after " << i + 1 << " steps (" << r.top << ")";
    }
  }
  EXPECT_TRUE(waitFor(e, [&] { return inView(list, 0); })) << ::testing::PrintToString(rowsInView(list));
  EXPECT_TRUE(tenRowsShown()) << ::testing::PrintToString(rowsInView(list));
  e.save("editor-popups-history-wheel");

  // The keys reach the list: each moves the selection and keeps it in sight.
  struct Step {
    uint32_t key;
    int row;
  } const steps[] = {{qel::CTextEditor::kKeyEnd, 15}, {qel::CTextEditor::kKeyHome, 0}, {qel::CTextEditor::kKeyPageDown, 10},
                     {qel::CTextEditor::kKeyDown, 11}, {qel::CTextEditor::kKeyUp, 10}};
  for (Step const& step : steps) {
    SCOPED_TRACE("key " + std::to_string(step.key));
    e.key(step.key, "");
    EXPECT_TRUE(waitFor(e, [&] { return list->getSelectedParagraph() == step.row && inView(list, step.row); }))
        << list->getSelectedParagraph() << " " << ::testing::PrintToString(rowsInView(list));
  }
  EXPECT_TRUE(isShown(e, s));

  // Return takes the step walked to, the delay typed then, and closes the list.
  e.key(qel::CTextEditor::kKeyReturn, "");
  EXPECT_TRUE(isClosed(e, s));
  EXPECT_TRUE(waitFor(e, [&] { return shownTime(e) == "10.00"; })) << shownTime(e);

  // A click on another step does the same; the list opens again on the next click.
  s = openFrom(e, "top-row.history.button-select");
  ASSERT_NE(s, nullptr);
  list = popupList(e);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getSelectedParagraph(), 10);
  e.run(1.2); // the list settles where it shows the current step
  std::vector<int> const rows = rowsInView(list);
  ASSERT_GE(rows.size(), 2u);
  int const row = rows[0] == 10 ? rows[1] : rows[0];
  clickRow(e, editorrig::Popup{s, list}, row);
  EXPECT_TRUE(isClosed(e, s));
  std::string const delay = std::to_string(row) + ".00";
  EXPECT_TRUE(waitFor(e, [&] { return shownTime(e) == delay; })) << shownTime(e) << " for row " << row;
  EXPECT_EQ(historyNames(e).size(), 16u);
}

// A drag with Alt held moves the gain of every active group by the same step (the panel lists
// them all), as one undo step; Undo brings every group back.
TEST_F(EditorPopups, AnAltDragMovesEveryActiveGroupInOneUndoStep) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  double const unity = host.param(kGain, 0); // 0 dB, the same in every group
  qel::CPoint const knob = e.centre("gain.knob");
  altDragUp(e, knob, 30);
  e.run(0.3);
  e.save("editor-popups-alt-drag");
  e.mouse(Type::Release, qel::CPoint{knob.x, knob.y - 30}, 0, nullptr, qel::platform::ModAlt);
  e.park();
  e.run(0.3);

  double const moved = host.param(kGain, 0);
  EXPECT_GT(moved, unity * 1.05) << "the shown group's gain";
  for (int group = 1; group < 4; ++group)
    EXPECT_NEAR(host.param(kGain, group), moved, 1e-6) << "group " << group + 1;
  EXPECT_EQ(historyNames(e).size(), 2u) << ::testing::PrintToString(historyNames(e));
  e.click("top-row.history.button-undo");
  EXPECT_TRUE(waitFor(e, [&] {
    for (int group = 0; group < 4; ++group)
      if (std::fabs(host.param(kGain, group) - unity) > 1e-9)
        return false;
    return true;
  }));
}

// A preset chosen from the quick preset list: a Session Bank entry switches the program, and each
// program keeps its own undo history (the one switched to shows its own, the one left has its
// steps back on return); a Factory ROM entry is one undo step of the program in use.
TEST_F(EditorPopups, AQuickListChoiceSwitchesProgramWithItsHistoryOrIsOneUndoStep) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  typeDelay(e, "5");
  ASSERT_EQ(historyNames(e).size(), 2u) << ::testing::PrintToString(historyNames(e));
  auto choose = [&](char const* bank, int preset) {
    std::vector<COffscreenSurface*> const before = e.surfaces();
    e.click("preset-row.quick-preset-list");
    Popup const banks = popupSince(e, before);
    ASSERT_TRUE(banks);
    int const row = rowNamed(banks.list, bank);
    ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(banks.list));
    std::vector<COffscreenSurface*> const withBanks = e.surfaces();
    clickRow(e, banks, row);
    Popup const presets = popupSince(e, withBanks);
    ASSERT_TRUE(presets);
    clickRow(e, presets, preset);
    e.run(0.3);
  };
  using Names = std::vector<std::string>;
  ASSERT_NO_FATAL_FAILURE(choose("Session Bank", 1));
  EXPECT_TRUE(waitFor(e, [&] { return historyNames(e) == Names{"Undo history start"}; }))
      << ::testing::PrintToString(historyNames(e));
  ASSERT_NO_FATAL_FAILURE(choose("Session Bank", 0));
  EXPECT_TRUE(waitFor(e, [&] { return historyNames(e).size() == 2u; })) << ::testing::PrintToString(historyNames(e));
  EXPECT_EQ(shownTime(e), "5.00");
  ASSERT_NO_FATAL_FAILURE(choose("Factory ROM", 1));
  EXPECT_TRUE(waitFor(e, [&] { return historyNames(e).size() == 3u; })) << ::testing::PrintToString(historyNames(e));
  EXPECT_EQ(historyNames(e).back(), "ROM preset activate");
  EXPECT_NE(shownTime(e), "5.00");
  e.click("top-row.history.button-undo");
  EXPECT_TRUE(waitFor(e, [&] { return shownTime(e) == "5.00"; })) << shownTime(e);
}

// Each switch of the top row is one step of the undo history, named after what it switches (the
// group solo after the group too: a stereo instance's one group), and Undo takes it back.
TEST_F(EditorPopups, TheTopRowSwitchesAreNamedStepsOfTheHistory) {
  struct Switch {
    char const* button;
    char const* step;
  } const switches[] = {
      {"top-row.bypass", "Bypass change"},
      {"top-row.group-solo", "Channel group solo change (STEREO)"},
      {"top-row.show-all-channels", "Show all channel meters change"},
  };
  for (Switch const& s : switches) {
    SCOPED_TRACE(s.button);
    RigHost fresh;
    ASSERT_TRUE(fresh.ok);
    RigEditor e(fresh);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::string const path = std::string("ui.main-window.") + s.button;
    e.click(s.button);
    e.run(0.3);
    ASSERT_TRUE(e.flag(path, "is-active"));
    EXPECT_EQ(historyNames(e), (std::vector<std::string>{"Undo history start", s.step}));
    e.click("top-row.history.button-undo");
    e.run(0.3);
    EXPECT_FALSE(e.flag(path, "is-active")) << "Undo left the switch on";
  }
}

// A user bank without presets, opened from the quick preset list beside Presets with a click on
// its row: its list says "<empty>", the text the preset manager shows for an empty bank, drawn
// disabled, never a blank strip. The bank is removed again for the cases after this one.
TEST_F(EditorPopups, AnEmptyUserBankShowsEmptyInTheQuickPresetList) {
  std::string const bankName = "Empty Bank";
  qel::CAudioPresetBankList banks;
  banks.add().Name = CString(bankName.c_str());
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(std::to_string(int(std::lround(scale * 100))) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    // The text the preset manager's list of presets shows for a bank without presets.
    std::vector<COffscreenSurface*> before = e.surfaces();
    e.click("preset-row.preset-manager");
    COffscreenSurface* managerSurface = e.openedSince(before);
    ASSERT_NE(managerSurface, nullptr);
    e.run(0.3);
    qel::CObject* manager = windowOn(e.find("ui"), managerSurface);
    ASSERT_NE(manager, nullptr);
    std::string const empty = qeltest::text(findEndingWith(manager, ".c.presets.frame.list")->getStringAttribute(CString("no-items-title")));
    EXPECT_EQ(empty, "<empty>");
    e.click("preset-row.preset-manager");
    ASSERT_TRUE(waitFor(e, [&] { return !isShown(e, managerSurface); }));

    before = e.surfaces();
    e.click("preset-row.quick-preset-list");
    Popup const bankList = popupSince(e, before);
    ASSERT_TRUE(bankList);
    int const row = rowNamed(bankList.list, bankName);
    ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(bankList.list));
    std::vector<COffscreenSurface*> const withBanks = e.surfaces();
    clickRow(e, bankList, row);
    Popup const presets = popupSince(e, withBanks);
    ASSERT_TRUE(presets) << "the bank's row opened no list";
    e.run(0.2);
    e.save("editor-popups-empty-bank-" + std::to_string(int(std::lround(scale * 100))));
    qel::CTextWrapper::CParagraph const& shown = presets.list->editor->getParagraph(0);
    EXPECT_EQ(presets.list->editor->getParagraphCount(), 1);
    EXPECT_EQ(qeltest::text(shown.text), empty);
    EXPECT_GT(shown.lines.getCount(), 0);
    EXPECT_TRUE(presets.list->getBoolAttribute(CString("is-disabled")) || shown.isDisabled) << "the row can be chosen";
    EXPECT_EQ(cutTexts(windowOn(e.find("ui"), presets.surface)), std::vector<std::string>());
    e.click("preset-row.quick-preset-list");
    e.run(0.2);
  }
  removeBank(bankName);
}

} // namespace popups
} // namespace qeltest::editorrig
