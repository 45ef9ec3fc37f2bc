// The smaller things a user sees in the real editor, at 80 %, 100 % and 125 %: the quick preset
// list's banks whole beside their sub-list arrows, a confirmation that Escape closes, the colour
// editor beside the main window's Undo, and the colour presets' list marking the one in use.
// Pictures of each case are kept in the build folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "UI/CSharedBanks.h"
#include "UI/Controls/CCaption.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace looks {

using qel::CObject;
using qel::CString;
using Surface = qel::platform::COffscreenSurface;

std::string percentOf(double scale) { return std::to_string(int(std::lround(scale * 100))); }

// A click at the middle of a view of the window on `surface`.
void clickOn(RigEditor& e, Surface* surface, CObject* object) {
  auto* view = qel::detail::objectAs<qel::CView>(object);
  ASSERT_NE(view, nullptr);
  qel::CRectangle const r = view->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, surface);
}

// Whether two rectangles of the desktop overlap.
bool covers(qel::CRectangle const& a, qel::CRectangle const& b) { return a.overlaps(b); }

// The editor's desktop made one screen of `width` x `height` without a panel.
void useOneScreen(RigEditor& e, double width, double height) {
  qel::platform::CScreen screen;
  screen.frame = screen.visibleFrame = qel::CRectangle{0, 0, width, height};
  e.editor().desktop.setScreens({screen});
}

// The editor's main window moved to (x, y) on the desktop, as a host's window takes it there.
void moveEditor(RigEditor& e, double x, double y) {
  e.surface()->setFrame(qel::CRectangle{x, y, double(e.surface()->getWidth()), double(e.surface()->getHeight())});
  e.run(0.1);
}

// Where a view of the main window lies on the desktop.
qel::CRectangle onScreen(RigEditor& e, std::string const& path) {
  qel::CRectangle r = e.rect(path);
  qel::CRectangle const main = e.surface()->getFrame();
  r.x += main.x, r.y += main.y;
  return r;
}

// Whether the window on `s` is open and shown (a closed window's surface is gone).
bool isShown(RigEditor& e, Surface const* s) {
  for (Surface* shown : e.surfaces())
    if (shown == s && s->isVisible())
      return true;
  return false;
}

class EditorLooks : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(host.ok); }
  RigHost host;
};

// The first level of the quick preset list, with the two banks every user has and with another
// of the user's, of a short name and of the longest a bank takes (15 of the widest letter): every
// row's name is drawn whole inside the list, clear of the window's edges, and ends a gap before
// its sub-list arrow; the arrow is drawn inside the list; the sub-list that opens from a row lies
// beside the first level, not over its arrows.
TEST_F(EditorLooks, TheQuickPresetListsFirstLevelShowsItsRowsWhole) {
  for (std::string const added : {"", "Mixing Bank", "WWWWWWWWWWWWWWW"})
    for (double scale : {0.8, 1.0, 1.25}) {
      SCOPED_TRACE((added.empty() ? std::string("the banks there are") : "the user's bank \"" + added + "\"") + " at " +
                   percentOf(scale) + "%");
      RigHost fresh;
      ASSERT_TRUE(fresh.ok);
      RigEditor e(fresh, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      if (!added.empty()) {
        std::vector<Surface*> const before = e.surfaces();
        e.click("preset-row.preset-manager");
        Surface* manager = e.openedSince(before);
        ASSERT_NE(manager, nullptr);
        e.run(0.2);
        ASSERT_NO_FATAL_FAILURE(clickOn(e, manager, findEndingWith(windowOn(e.find("ui"), manager), ".c.banks.buttons.add")));
        e.type(added);
        e.click("preset-row.preset-manager");
        e.run(0.2);
      }
      std::vector<Surface*> const before = e.surfaces();
      e.click("preset-row.quick-preset-list");
      Popup const first = popupSince(e, before);
      ASSERT_TRUE(first);
      // Every user has the first two; an earlier case of the program may have left banks of its own.
      int const banks = first.list->getShownParagraphCount();
      std::vector<std::string> const names = rowsOf(first.list);
      ASSERT_GE(banks, added.empty() ? 2 : 3) << ::testing::PrintToString(names);
      EXPECT_EQ(names[0], "Session Bank");
      EXPECT_EQ(names[1], "Factory ROM");
      if (!added.empty()) {
        EXPECT_GE(rowNamed(first.list, added), 2) << ::testing::PrintToString(names);
      }
      ASSERT_NE(first.list->subListArrow, nullptr);
      e.save(std::string("editor-looks-quick-presets-") + (added.empty() ? "" : std::to_string(added.size()) + "-") +
             percentOf(scale));
      qel::CRectangle const box = first.list->getViewArea()->TotalRect, clip = first.list->getViewArea()->ClipRect;
      double const arrowWidth = first.list->subListArrow->data.logicalWidth;
      double const arrowLeft = box.x + box.width - arrowWidth;
      EXPECT_LE(box.x + box.width, clip.x + clip.width + 0.5) << "the arrows are cut at the list's right edge";
      EXPECT_LE(box.x + box.width, first.surface->getWidth() - 4.0 * scale) << "the arrows touch the window's side";
      EXPECT_EQ(rowsAtTheSides(first, scale), std::vector<std::string>());
      for (int row = 0; row < banks; ++row) {
        SCOPED_TRACE(rowsOf(first.list)[size_t(row)]);
        qel::CTextWrapper::CLine const& line = first.list->editor->getParagraph(row).lines[0];
        double const left = box.x + line.x, right = left + line.width;
        double const top = first.list->getDrawOriginY() + line.y, bottom = top + line.height;
        EXPECT_GE(left, clip.x - 0.5);
        EXPECT_GE(top, clip.y - 0.5) << "the row is cut at the top";
        EXPECT_LE(bottom, clip.y + clip.height + 0.5) << "the row is cut at the bottom";
        EXPECT_GE(top, 2.0) << "the row touches the window's top edge";
        EXPECT_LE(bottom, first.surface->getHeight() - 2.0) << "the row touches the window's bottom edge";
        EXPECT_LE(right + 2.0, arrowLeft) << "the name runs into its arrow";
      }
      std::vector<Surface*> const withFirst = e.surfaces();
      first.list->selectAndScrollToParagraph(0, 0.0);
      bool opened = false;
      EXPECT_EQ(qeltest::firstLine(first.list->openDynamicSubList(0, opened)), "");
      ASSERT_TRUE(opened);
      Surface* sub = e.openedSince(withFirst);
      ASSERT_NE(sub, nullptr);
      e.run(0.2);
      EXPECT_EQ(rowsAtTheSides(popupOn(e, sub), scale), std::vector<std::string>()) << "the Session Bank's presets";
      double const arrowsEnd = first.surface->getOrigin().x + box.x + box.width;
      EXPECT_GE(sub->getOrigin().x, arrowsEnd - 0.5) << "the open sub-list covers the first level's arrows";
      e.click("preset-row.quick-preset-list");
      e.run(0.2);
      if (!added.empty())
        removeBank(added);
    }
}

// Escape answers a confirmation as its Cancel does: "Delete preset?" from the preset manager
// closes, the preset manager stays open and its presets stay as they were.
TEST_F(EditorLooks, EscapeClosesAConfirmation) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<Surface*> const before = e.surfaces();
    e.click("preset-row.preset-manager");
    Surface* manager = e.openedSince(before);
    ASSERT_NE(manager, nullptr);
    e.run(0.2);
    CObject* managerWindow = windowOn(e.find("ui"), manager);
    ASSERT_NE(managerWindow, nullptr);
    auto* presets = qel::detail::objectAs<qel::CTextView>(findEndingWith(managerWindow, ".c.presets.frame.list"));
    ASSERT_NE(presets, nullptr);
    // A bank of the user's with a preset in it: the Session Bank's programs and the factory's
    // cannot be deleted.
    ASSERT_NO_FATAL_FAILURE(clickOn(e, manager, findEndingWith(managerWindow, ".c.banks.buttons.add")));
    e.type("Escape Bank");
    ASSERT_NO_FATAL_FAILURE(clickOn(e, manager, findEndingWith(managerWindow, ".c.presets.buttons.add")));
    e.type("Kept");
    e.run(0.3);
    std::vector<std::string> const listed = rowsOf(presets);
    ASSERT_EQ(listed, std::vector<std::string>{"Kept"});
    std::vector<Surface*> const withManager = e.surfaces();
    ASSERT_NO_FATAL_FAILURE(clickOn(e, manager, findEndingWith(managerWindow, ".c.presets.buttons.delete")));
    Surface* question = e.openedSince(withManager);
    ASSERT_NE(question, nullptr);
    e.run(0.2);
    CObject* questionWindow = windowOn(e.find("ui"), question);
    ASSERT_NE(questionWindow, nullptr);
    EXPECT_EQ(qeltest::text(questionWindow->getStringAttribute(CString("title"))), "Delete preset?");
    e.save("editor-looks-confirmation-" + percentOf(scale));
    e.key(qel::CTextEditor::kKeyEscape, "");
    EXPECT_TRUE(e.runUntil([&] { return !isShown(e, question); }, 10.0)) << "Escape leaves the confirmation open";
    e.run(0.2);
    EXPECT_TRUE(isShown(e, manager)) << "Escape closes the preset manager too";
    EXPECT_EQ(rowsOf(presets), listed);
    e.click("preset-row.preset-manager");
    e.run(0.2);
    removeBank("Escape Bank");
  }
}

// The rows of a popup list that are drawn inside its shown part, whole; and those cut at its top
// or bottom edge.
struct ShownRows {
  int whole = 0;
  std::vector<int> cut;
};
ShownRows shownRows(qel::CTextView* list) {
  ShownRows shown;
  qel::CRectangle const clip = list->getViewArea()->ClipRect;
  for (int row = 0; row < list->getShownParagraphCount(); ++row) {
    qel::CTextWrapper::CLine const& line = list->editor->getParagraph(row).lines[0];
    double const top = list->getDrawOriginY() + line.y, bottom = top + line.height;
    if (top >= clip.y - 0.5 && bottom <= clip.y + clip.height + 0.5)
      ++shown.whole;
    else if (bottom > clip.y + 0.5 && top < clip.y + clip.height - 0.5)
      shown.cut.push_back(row);
  }
  return shown;
}

// Whether the last whole row that a list shows is drawn as the row above it, down to the lowest
// ink of that row's descenders, which reach below its line into the gap before the next row: a
// row cut at the list's bottom loses them. The two rows must read the same and neither be
// selected. Empty when it is drawn whole, else what differs.
std::string lastRowDrawnWhole(Popup const& p) {
  qel::CRectangle const clip = p.list->getViewArea()->ClipRect;
  int last = -1;
  for (int row = 0; row < p.list->getShownParagraphCount(); ++row) {
    qel::CTextWrapper::CLine const& line = p.list->editor->getParagraph(row).lines[0];
    double const top = p.list->getDrawOriginY() + line.y;
    if (top >= clip.y - 0.5 && top + line.height <= clip.y + clip.height + 0.5)
      last = row;
  }
  if (last < 1)
    return "fewer than two rows shown";
  if (p.list->getSelectedParagraph() == last || p.list->getSelectedParagraph() == last - 1)
    return "a compared row is selected";
  qel::CTextWrapper::CLine const& above = p.list->editor->getParagraph(last - 1).lines[0];
  qel::CTextWrapper::CLine const& lower = p.list->editor->getParagraph(last).lines[0];
  int const aboveTop = int(std::lround(p.list->getDrawOriginY() + above.y));
  int const lowerTop = int(std::lround(p.list->getDrawOriginY() + lower.y));
  int const lineHeight = int(std::lround(above.height));
  int const gap = lowerTop - aboveTop - lineHeight;
  int const left = int(std::ceil(clip.x)), right = int(std::floor(clip.x + clip.width));
  auto sameRows = [&](int y1, int y2) {
    for (int x = left; x < right; ++x)
      if (p.surface->getPixel(x, y1) != p.surface->getPixel(x, y2))
        return false;
    return true;
  };
  // The ink of the row above below its line: the gap's last pixel row is the list's ground.
  int depth = lineHeight;
  for (int dy = lineHeight; dy < lineHeight + gap - 1; ++dy)
    if (!sameRows(aboveTop + dy, aboveTop + lineHeight + gap - 1))
      depth = dy + 1;
  for (int dy = 0; dy < depth; ++dy)
    if (lowerTop + dy >= p.surface->getHeight() || !sameRows(aboveTop + dy, lowerTop + dy))
      return "row " + std::to_string(last) + " differs from the row above " + std::to_string(dy) + " pixels below its top (ink " +
             std::to_string(depth) + " pixels deep, line " + std::to_string(lineHeight) + ")";
  return std::string();
}

// Popup lists show whole rows clear of their window's edges: the unit list's rows keep a gap to
// the window's top and bottom; the undo history of 16 steps shows ten whole rows and none cut,
// however the keys walk it (Page Down centres the step walked to on a whole row); the rows of
// both keep the popup's margin at its sides, and the history's from its scroll bar too.
TEST_F(EditorLooks, PopupListsShowWholeRowsClearOfTheirEdges) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost fresh;
    ASSERT_TRUE(fresh.ok);
    RigEditor e(fresh, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    {
      std::vector<Surface*> const before = e.surfaces();
      e.click("delay.delay-time-mode.object0.button");
      Popup const units = popupSince(e, before);
      ASSERT_TRUE(units);
      e.save("editor-looks-units-" + percentOf(scale));
      int const rows = units.list->getShownParagraphCount();
      ASSERT_GT(rows, 1);
      qel::CTextWrapper::CLine const& first = units.list->editor->getParagraph(0).lines[0];
      qel::CTextWrapper::CLine const& last = units.list->editor->getParagraph(rows - 1).lines[0];
      double const top = units.list->getDrawOriginY() + first.y;
      double const bottom = units.list->getDrawOriginY() + last.y + last.height;
      EXPECT_GE(top, 2.0) << "the first row touches the window's top edge";
      EXPECT_LE(bottom, units.surface->getHeight() - 2.0) << "the last row touches the window's bottom edge";
      EXPECT_EQ(shownRows(units.list).whole, rows);
      EXPECT_EQ(rowsAtTheSides(units, scale), std::vector<std::string>());
      e.key(qel::CTextEditor::kKeyEscape, "");
      e.run(0.3);
    }
    for (int ms = 1; ms <= 15; ++ms) {
      e.click("delay.adelay-box.readout");
      e.type(std::to_string(ms));
    }
    std::vector<Surface*> const before = e.surfaces();
    e.click("top-row.history.button-select");
    Popup const history = popupSince(e, before);
    ASSERT_TRUE(history);
    ASSERT_EQ(history.list->getShownParagraphCount(), 16);
    EXPECT_EQ(rowsAtTheSides(history, scale), std::vector<std::string>());
    struct Step {
      char const* name;
      uint32_t key;
    } const steps[] = {{"opened", 0},
                       {"Home", qel::CTextEditor::kKeyHome},
                       {"Page Down", qel::CTextEditor::kKeyPageDown},
                       {"Down", qel::CTextEditor::kKeyDown},
                       {"Page Up", qel::CTextEditor::kKeyPageUp},
                       {"End", qel::CTextEditor::kKeyEnd}};
    for (Step const& step : steps) {
      SCOPED_TRACE(step.name);
      if (step.key)
        e.key(step.key, "");
      e.run(1.2); // the list settles where it shows the step walked to
      ShownRows const shown = shownRows(history.list);
      EXPECT_EQ(shown.whole, 10);
      EXPECT_EQ(shown.cut, std::vector<int>());
      // The longest step keeps the margin from the scroll bar as from the window's other side.
      EXPECT_EQ(rowsAtTheSides(history, scale), std::vector<std::string>());
      // Every step reads the same: the last row shown keeps the descenders of "g" and "y".
      if (step.key == qel::CTextEditor::kKeyHome) {
        EXPECT_EQ(lastRowDrawnWhole(history), "");
      }
      if (step.key == qel::CTextEditor::kKeyPageDown)
        e.save("editor-looks-history-page-down-" + percentOf(scale));
    }
    e.key(qel::CTextEditor::kKeyEscape, "");
    e.run(0.3);
  }
}

// The sub-lists of the quick preset list with more than ten presets (the Session Bank's programs
// and the Factory ROM, eleven each) show ten whole rows, none cut, and the scroll bar beside them,
// as every long list does.
TEST_F(EditorLooks, TheQuickPresetSubListsShowTenRowsAndAScrollBar) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    for (char const* bank : {"Session Bank", "Factory ROM"}) {
      SCOPED_TRACE(bank);
      std::vector<Surface*> const before = e.surfaces();
      e.click("preset-row.quick-preset-list");
      Popup const first = popupSince(e, before);
      ASSERT_TRUE(first);
      int const row = rowNamed(first.list, bank);
      ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(first.list));
      std::vector<Surface*> const withFirst = e.surfaces();
      first.list->selectAndScrollToParagraph(row, 0.0);
      bool opened = false;
      ASSERT_EQ(qeltest::firstLine(first.list->openDynamicSubList(row, opened)), "");
      ASSERT_TRUE(opened);
      Popup const sub = popupSince(e, withFirst);
      ASSERT_TRUE(sub);
      e.run(0.5);
      ASSERT_GT(sub.list->getShownParagraphCount(), 10) << ::testing::PrintToString(rowsOf(sub.list));
      ShownRows const shown = shownRows(sub.list);
      EXPECT_EQ(shown.whole, 10);
      EXPECT_EQ(shown.cut, std::vector<int>());
      auto* scroller = qel::detail::objectAs<qel::CView>(e.find(qeltest::text(sub.list->getFullName()) + ".scroller-v"));
      ASSERT_NE(scroller, nullptr);
      EXPECT_GT(scroller->getDrawSizeX(), 1.0) << "no scroll bar";
      EXPECT_EQ(cutTexts(windowOn(e.find("ui"), sub.surface)), std::vector<std::string>());
      std::string stem = "editor-looks-sub-list-" + std::string(bank) + "-" + percentOf(scale);
      std::replace(stem.begin(), stem.end(), ' ', '-');
      e.save(stem);
      e.key(qel::CTextEditor::kKeyEscape, "");
      e.run(0.3);
      if (isShown(e, first.surface))
        e.click("preset-row.quick-preset-list");
      e.run(0.3);
    }
  }
}

// The colour editor leaves the main window's Undo and Redo in sight and in reach (their steps
// undo and redo a colour) at every scale, wherever the editor sits on the 1920 x 1080 screen:
// beside an editor at the left; over the top row of an editor that leaves no room beside it,
// beside the history buttons; and where neither fits (an editor at the middle of the screen at
// 125 % is too wide for the window to pass the buttons on either side), above the history row or
// below the editor. With the window open, a click where Undo is drawn reaches Undo and takes a
// colour edit back. The hint that the main window's status line shows for Colors stays in sight
// too (the line's blank end, there only to be read, may be covered), except where the window has
// no place on the screen clear of both: with the editor centred at 125 %, the window is too tall
// to sit between the history row and the line or above or below the editor, and it drops below
// its button, over the line.
TEST_F(EditorLooks, TheColourEditorLeavesUndoInSightAndInReach) {
  // Where the editor sits, from its size and the colour editor's width.
  struct Place {
    char const* name;
    double (*x)(double width, double colourWidth);
    double (*y)(double height);
    bool lineMayBeCovered; // at 125 %, where no place clears both
  } const places[] = {
      {"at the left", [](double, double) { return 41.0; }, [](double) { return 60.0; }, false},
      // 40 points short of room on the right (at 100 % and 125 % on the left too).
      {"without room beside", [](double w, double cw) { return 1920.0 - w - cw + 40.0; }, [](double) { return 60.0; }, false},
      {"centred", [](double w, double) { return std::floor((1920.0 - w) / 2); }, [](double h) { return std::floor((1080.0 - h) / 2); }, true},
      {"low", [](double w, double) { return std::floor((1920.0 - w) / 2); }, [](double h) { return 1040.0 - h; }, false},
      {"at the top", [](double w, double) { return std::floor((1920.0 - w) / 2); }, [](double) { return 0.0; }, false},
  };
  for (Place const& place : places)
    for (double scale : {0.8, 1.0, 1.25}) {
      SCOPED_TRACE(percentOf(scale) + "% " + place.name);
      for (qel::CAppData* store : {static_cast<qel::CAppData*>(&qel::AppDataLocal), static_cast<qel::CAppData*>(&qel::AppDataGlobal)})
        ASSERT_EQ(qeltest::firstLine(store->setString(CString("winpos-plugin-uicolor-editor"), CString(), nullptr)), "");
      RigHost fresh; // each case's colour edit is the instance's only step
      ASSERT_TRUE(fresh.ok);
      RigEditor e(fresh, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      double const width = e.surface()->getWidth(), height = e.surface()->getHeight();
      Surface* colours = openColours(e);
      ASSERT_NE(colours, nullptr);
      double const colourWidth = colours->getWidth();
      e.click("preset-row.colors");
      e.run(0.2);
      moveEditor(e, place.x(width, colourWidth), place.y(height));
      qel::CRectangle const undo = onScreen(e, "top-row.history.button-undo"), redo = onScreen(e, "top-row.history.button-redo");
      // The hint of Colors, as the status line shows it under the pointer.
      e.mouse(qel::platform::CMouseInput::Type::Move, e.centre("preset-row.colors"), 0);
      e.run(0.2);
      auto* const statusText = qel::detail::objectAs<qel::CTextView>(e.find("ui.main-window.status-line.text"));
      ASSERT_NE(statusText, nullptr);
      ASSERT_FALSE(statusText->getStringAttribute(CString("title")).isEmpty()) << "the status line shows no hint for Colors";
      qel::CTextWrapper::CParagraph const& hint = statusText->getEditor()->getParagraph(0);
      ASSERT_GT(hint.lines.getCount(), 0);
      qel::CRectangle status = onScreen(e, "status-line.text");
      status.x += hint.lines[0].x;
      status.width = hint.lines[0].width;
      e.park();
      colours = openColours(e);
      ASSERT_NE(colours, nullptr);
      qel::CRectangle const f = colours->getFrame();
      std::string stem = "editor-looks-colours-" + std::string(place.name) + "-" + percentOf(scale);
      std::replace(stem.begin(), stem.end(), ' ', '-');
      e.saveDesktop(stem);
      EXPECT_FALSE(covers(f, undo)) << "the colour editor (" << f.x << ", " << f.y << ", " << f.width << " x " << f.height
                                    << ") covers Undo (" << undo.x << ", " << undo.y << ")";
      EXPECT_FALSE(covers(f, redo)) << "the colour editor covers Redo";
      if (!(place.lineMayBeCovered && scale > 1.2)) {
        EXPECT_FALSE(covers(f, status)) << "the colour editor covers the hint in the status line";
      }
      EXPECT_GE(f.x, 0.0);
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.x + f.width, 1920.0);
      EXPECT_LE(f.y + f.height, 1040.0) << "the colour editor runs under the screen's panel";

      // A colour typed in, then a click where Undo is drawn: the window over it would take the click.
      CObject* window = windowOn(e.find("ui"), colours);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(selectColour(e, window, "Panel"));
      auto* readOut = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.color-frame.editbox.readout"));
      ASSERT_NE(readOut, nullptr);
      auto panelTone = [&] {
        std::string t = e.attribute("ui.palette.Panel", "tone");
        for (char& ch : t)
          ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return t;
      };
      std::string const tone = panelTone();
      ASSERT_NO_FATAL_FAILURE(clickOn(e, colours, readOut));
      e.type("b04020");
      ASSERT_EQ(panelTone(), "b04020");
      Surface* const took = e.clickOnScreen(qel::CPoint{std::floor(undo.x + undo.width / 2), std::floor(undo.y + undo.height / 2)});
      e.run(0.3);
      EXPECT_EQ(took, e.surface()) << "another window took the click on Undo";
      EXPECT_EQ(panelTone(), tone) << "the click on Undo did not take the colour back";
      EXPECT_TRUE(isShown(e, colours));
      e.click("preset-row.colors");
      e.run(0.2);
    }
}

// The colour presets' list opens on the preset in use, selected (drawn in the selection's colour)
// and in sight: in a new instance of a user who never chose one (the editor starts in "Gray"),
// and after "Beige" and after "Gray" were chosen.
TEST_F(EditorLooks, TheColourPresetsListMarksThePresetInUse) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost fresh;
    ASSERT_TRUE(fresh.ok);
    // A user who never chose a preset: the stored name is what a store without it answers.
    CString neverChosen;
    for (int i = 0; i < fresh.c->GlobalParams.getCount(); ++i)
      if (qeltest::text(fresh.c->GlobalParams[i].Key) == "uicolor-name")
        neverChosen = fresh.c->GlobalParams[i].DefaultText;
    ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(CString("uicolor-name"), neverChosen, nullptr)), "");
    RigEditor e(fresh, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Surface* colours = openColours(e);
    ASSERT_NE(colours, nullptr);
    auto* selector = qel::detail::objectAs<qel::CView>(findEndingWith(windowOn(e.find("ui"), colours), ".presets.preset-selector"));
    ASSERT_NE(selector, nullptr);
    for (auto const& preset : {std::pair<int, char const*>{-1, "Gray"}, {2, "Beige"}, {0, "Gray"}}) {
      int const index = preset.first;
      char const* const name = preset.second;
      SCOPED_TRACE(std::string(name) + (index < 0 ? " (never chosen)" : ""));
      if (index >= 0) {
        qel::CAttributeMap choice;
        choice[CString("selected-list")] = "preset-list";
        choice[CString("selected-index")] = index;
        ASSERT_EQ(qeltest::firstLine(selector->runEvent(CString("popup-result"), choice)), "");
      }
      ASSERT_TRUE(e.runUntil([&] { return qeltest::text(selector->getStringAttribute(CString("title"))) == name; }, 10.0))
          << qeltest::text(selector->getStringAttribute(CString("title")));
      std::vector<Surface*> const withColours = e.surfaces();
      ASSERT_NO_FATAL_FAILURE(clickOn(e, colours, selector));
      Popup const presets = popupSince(e, withColours);
      ASSERT_TRUE(presets);
      int const row = rowNamed(presets.list, name);
      ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(presets.list));
      EXPECT_EQ(presets.list->getSelectedParagraph(), row);
      e.save("editor-looks-colour-presets-" + std::string(name) + "-" + percentOf(scale));
      e.key(qel::CTextEditor::kKeyEscape, "");
      e.run(0.3);
    }
    e.click("preset-row.colors");
    e.run(0.2);
  }
}

// The knob's value is drawn over the soft ring that the pointer over the knob shows: the ring
// does not dim the value's ink.
TEST_F(EditorLooks, TheKnobsValueIsDrawnOverItsHoverRing) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    auto* labels = qel::detail::objectAs<qel::CView>(findEndingWith(e.find("ui.main-window"), ".knob.knob-labels"));
    auto* value = e.view("gain.readout");
    ASSERT_TRUE(labels && value);
    // The value's ink: the pixels that its text changes.
    e.run(0.3);
    qel::CRectangle const box = value->getViewArea()->TotalRect;
    auto pixels = [&] {
      std::vector<uint32_t> out;
      for (int y = int(std::ceil(box.y)); y < int(std::floor(box.y + box.height)); ++y)
        for (int x = int(std::ceil(box.x)); x < int(std::floor(box.x + box.width)); ++x)
          out.push_back(e.pixel(x, y));
      return out;
    };
    std::vector<uint32_t> const plain = pixels();
    double const opacity = value->opacity;
    value->setOpacity(0.0);
    e.run(0.3);
    std::vector<uint32_t> const noText = pixels();
    value->setOpacity(opacity);
    ASSERT_EQ(qeltest::firstLine(labels->setState(CString("show"), true)), "");
    e.run(0.6);
    std::vector<uint32_t> const withRing = pixels();
    e.save("editor-looks-knob-ring-" + percentOf(scale));
    ASSERT_EQ(qeltest::firstLine(labels->unsetState(CString("show"), true)), "");
    // A glyph's middle covers its pixel whole: drawn over the ring, the brightest pixel of the
    // ink stays as bright (its edges blend with the ring under them).
    auto brightness = [](uint32_t c) { return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255); };
    int ink = 0, brightest = 0, brightestWithRing = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      if (plain[i] != noText[i]) {
        ++ink;
        brightest = std::max(brightest, brightness(plain[i]));
        brightestWithRing = std::max(brightestWithRing, brightness(withRing[i]));
      }
    ASSERT_GT(ink, 5) << "the value draws no text";
    EXPECT_GE(brightestWithRing, brightest - 6) << "the ring is drawn over the value";
  }
}

// A group named longer than its routing cell: the cell draws the name's start and an ellipsis,
// inside the cell, never a name cut at both ends.
TEST_F(EditorLooks, ARoutingCellShowsALongGroupNameWholeOrEllipsised) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<Surface*> before = e.surfaces();
    e.click("window-row.open-group-names");
    Surface* names = e.openedSince(before);
    ASSERT_NE(names, nullptr);
    e.run(0.2);
    CObject* field = findEndingWith(windowOn(e.find("ui"), names), ".names.object0.box.name");
    ASSERT_NO_FATAL_FAILURE(clickOn(e, names, field));
    e.type("Drums Kit Room");
    e.click("window-row.open-group-names");
    e.run(0.2);

    before = e.surfaces();
    e.click("window-row.open-routing");
    Surface* routing = e.openedSince(before);
    ASSERT_NE(routing, nullptr);
    e.run(0.3);
    CObject* window = windowOn(e.find("ui"), routing);
    auto* caption = qel::detail::objectAs<qel::CCaption>(findEndingWith(window, ".grouping.object0.button.caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(qeltest::text(caption->title), "Drums Kit Room");
    std::vector<std::string> cuts;
    for (std::string const& cut : cutTexts(window))
      if (cut.find(".grouping.") != std::string::npos)
        cuts.push_back(cut);
    EXPECT_EQ(cuts, std::vector<std::string>());
    qel::CRectangle const cell = caption->getViewArea()->TotalRect;
    EXPECT_LE(caption->measuredWidth, cell.width + 0.5) << "the name is wider than its cell";
    e.save("editor-looks-routing-cell-" + percentOf(scale));
    e.click("window-row.open-routing");
    e.run(0.2);
  }
}

// The windows of the bottom row, opened from an editor low on a 1920 x 1080 screen (no room below
// its status line): each leaves the editor's bottom row and its status line in sight, and stays
// on the screen.
TEST_F(EditorLooks, WindowsFromTheBottomRowOfALowEditorLeaveTheRowAndStatusLineInSight) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    for (char const* id : {"settings", "global-settings", "routing", "chanlabels", "groupnames", "whatsnew"})
      for (qel::CAppData* store : {static_cast<qel::CAppData*>(&qel::AppDataLocal), static_cast<qel::CAppData*>(&qel::AppDataGlobal)})
        ASSERT_EQ(qeltest::firstLine(store->setString(CString((std::string("winpos-plugin-") + id).c_str()), CString(), nullptr)), "");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    double const height = e.surface()->getHeight();
    moveEditor(e, 300, 1080 - 40 - height);
    qel::CRectangle const row = onScreen(e, "window-row"), status = onScreen(e, "status-line");
    for (char const* button : {"window-row.open-settings", "window-row.open-global-settings", "window-row.open-routing",
                               "window-row.open-channel-labels", "window-row.open-group-names", "window-row.open-whatsnew"}) {
      SCOPED_TRACE(button);
      std::vector<Surface*> const before = e.surfaces();
      e.click(button);
      Surface* opened = e.openedSince(before);
      ASSERT_NE(opened, nullptr);
      e.run(0.2);
      qel::CRectangle const f = opened->getFrame();
      EXPECT_FALSE(covers(f, row)) << "the window covers the bottom row";
      EXPECT_FALSE(covers(f, status)) << "the window covers the status line";
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.y + f.height, 1080.0);
      if (std::string(button) == "window-row.open-settings")
        e.save("editor-looks-low-settings-" + percentOf(scale));
      e.click(button);
      e.run(0.2);
    }
  }
}

// The windows of the bottom row with a place remembered from an earlier run that would cover the
// row, opened from an editor 10 px above the bottom of a screen without a panel (one window
// manager's desktop): each opens where it would without a remembered place, on the screen, clear
// of the status line and of the row (above it; Global beside the editor), so that a second click
// on its button reaches the button and closes it. The remembered place is left as it was: the
// window was not moved, though the user clicked in it.
TEST_F(EditorLooks, BottomRowWindowsWithARememberedPlaceLeaveTheRowOfALowEditor) {
  struct Window {
    char const* button;
    char const* id;
    bool global; // kept in the global store
    bool above;  // dropped from its button (Global opens beside the editor)
  } const windows[] = {
      {"window-row.open-settings", "settings", false, true},      {"window-row.open-global-settings", "global-settings", false, false},
      {"window-row.open-routing", "routing", false, true},        {"window-row.open-channel-labels", "chanlabels", true, true},
      {"window-row.open-group-names", "groupnames", true, true},  {"window-row.open-whatsnew", "whatsnew", false, true},
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    useOneScreen(e, 1920, 1080);
    double const height = e.surface()->getHeight();
    moveEditor(e, 600, 1080 - 10 - height);
    qel::CRectangle const row = onScreen(e, "window-row"), status = onScreen(e, "status-line");
    for (Window const& w : windows) {
      SCOPED_TRACE(w.button);
      CString const key((std::string("winpos-plugin-") + w.id).c_str());
      qel::CAppData& store = w.global ? static_cast<qel::CAppData&>(qel::AppDataGlobal) : static_cast<qel::CAppData&>(qel::AppDataLocal);
      ASSERT_EQ(qeltest::firstLine(store.setString(key, CString("6 163"), nullptr)), "");
      std::vector<Surface*> const before = e.surfaces();
      e.click(w.button);
      Surface* opened = e.openedSince(before);
      ASSERT_NE(opened, nullptr);
      e.run(0.2);
      qel::CRectangle const f = opened->getFrame();
      EXPECT_FALSE(covers(f, row)) << "the window " << f.x << "," << f.y << " " << f.width << "x" << f.height << " covers the bottom row";
      EXPECT_FALSE(covers(f, status)) << "the window covers the status line";
      if (w.above) {
        EXPECT_LE(f.y + f.height, row.y) << "the window does not end above the row";
      }
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.y + f.height, 1080.0);
      if (std::string(w.id) == "settings")
        e.saveDesktop("editor-looks-remembered-settings-" + percentOf(scale));
      // A click on the window's own background, as a user who works in it gives one.
      e.clickOnScreen(qel::CPoint{f.x + 3, f.y + 3});
      qel::CRectangle const b = onScreen(e, w.button);
      Surface* const took = e.clickOnScreen(qel::CPoint{std::floor(b.x + b.width / 2), std::floor(b.y + b.height / 2)});
      EXPECT_EQ(took, e.surface()) << "the second click did not reach the button";
      EXPECT_TRUE(e.runUntil([&] { return !isShown(e, opened); }, 10.0)) << "the second click left the window open";
      e.run(0.2);
      EXPECT_EQ(qeltest::text(store.getString(key, CString())), "6 163") << "a place the user never chose was stored";
      ASSERT_EQ(qeltest::firstLine(store.setString(key, CString(), nullptr)), "");
    }
  }
}

// Global opens beside an editor low on a 1920 x 1080 screen without a panel, on the side with room
// for it: right of an editor at the left of the screen, left of one at the right (where it would
// not fit on the right and, kept on the screen, would cover the editor's bottom row and status
// line), whole on the screen.
TEST_F(EditorLooks, GlobalOpensBesideALowEditorOnTheSideWithRoom) {
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(CString("winpos-plugin-global-settings"), CString(), nullptr)), "");
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    useOneScreen(e, 1920, 1080);
    double const width = e.surface()->getWidth(), height = e.surface()->getHeight();
    for (bool const atRight : {false, true}) {
      SCOPED_TRACE(atRight ? "editor at the right" : "editor at the left");
      moveEditor(e, atRight ? 1920 - 20 - width : 20, 1080 - 10 - height);
      qel::CRectangle const editor = e.surface()->getFrame();
      std::vector<Surface*> const before = e.surfaces();
      e.click("window-row.open-global-settings");
      Surface* opened = e.openedSince(before);
      ASSERT_NE(opened, nullptr);
      e.run(0.2);
      qel::CRectangle const f = opened->getFrame();
      EXPECT_FALSE(covers(f, editor)) << "Global " << f.x << "," << f.y << " " << f.width << "x" << f.height
                                      << " covers the editor " << editor.x << "," << editor.y;
      if (atRight)
        EXPECT_LE(f.right(), editor.x) << "Global is not left of the editor";
      else
        EXPECT_GE(f.x, editor.right()) << "Global is not right of the editor";
      EXPECT_GE(f.x, 0.0);
      EXPECT_LE(f.right(), 1920.0);
      EXPECT_GE(f.y, 0.0);
      EXPECT_LE(f.bottom(), 1080.0);
      if (atRight)
        e.saveDesktop("editor-looks-global-beside-right-" + percentOf(scale));
      e.click("window-row.open-global-settings");
      EXPECT_TRUE(e.runUntil([&] { return !isShown(e, opened); }, 10.0)) << "the second click left Global open";
    }
  }
}

// The preset manager and the routing presets, which drop from the top row, open clear of the
// editor, so that a click meant for a delay box reaches the box: beside an editor at the left or at
// the right of a 1920 x 1080 screen, and beside one low in its middle, whole on the screen.
TEST_F(EditorLooks, ThePresetWindowsOpenClearOfTheEditor) {
  struct Place {
    char const* name;
    double (*x)(double width);
    double (*y)(double height);
  } const places[] = {
      {"top-left", [](double) { return 20.0; }, [](double) { return 20.0; }},
      {"top-right", [](double w) { return 1920.0 - 20.0 - w; }, [](double) { return 20.0; }},
      {"low-middle", [](double w) { return std::floor((1920.0 - w) / 2); }, [](double h) { return 1080.0 - 10.0 - h; }},
  };
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    useOneScreen(e, 1920, 1080);
    for (Place const& place : places) {
      SCOPED_TRACE(place.name);
      moveEditor(e, place.x(e.surface()->getWidth()), place.y(e.surface()->getHeight()));
      qel::CRectangle const editor = e.surface()->getFrame();
      for (char const* button : {"preset-row.preset-manager", "preset-row.routing-presets"}) {
        SCOPED_TRACE(button);
        std::vector<Surface*> const before = e.surfaces();
        e.click(button);
        Surface* opened = e.openedSince(before);
        ASSERT_NE(opened, nullptr);
        e.run(0.2);
        qel::CRectangle const f = opened->getFrame();
        EXPECT_FALSE(covers(f, editor)) << "the window " << f.x << "," << f.y << " " << f.width << "x" << f.height
                                        << " covers the editor " << editor.x << "," << editor.y;
        EXPECT_GE(f.x, 0.0);
        EXPECT_LE(f.right(), 1920.0);
        EXPECT_GE(f.y, 0.0);
        EXPECT_LE(f.bottom(), 1080.0);
        if (std::string(button) == "preset-row.preset-manager")
          e.saveDesktop(std::string("editor-looks-preset-manager-") + place.name + "-" + percentOf(scale));
        e.click(button);
        EXPECT_TRUE(e.runUntil([&] { return !isShown(e, opened); }, 10.0)) << "the second click left the window open";
      }
    }
  }
}

// The hue strip ends on the row where the square beside it ends, and its marker at hue 0 (pure
// red, the strip's bottom end) ends there too, at every scale: it does not hang below them.
TEST_F(EditorLooks, TheHueMarkerOfRedEndsWhereTheSquareEnds) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Surface* colours = openColours(e);
    ASSERT_NE(colours, nullptr);
    CObject* window = windowOn(e.find("ui"), colours);
    auto* readOut = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.color-frame.editbox.readout"));
    auto* strip = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.spec-frame.spec"));
    auto* square = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.grad-frame.grad"));
    ASSERT_TRUE(readOut && strip && square);
    ASSERT_TRUE(selectColour(e, window, "Custom8"));
    auto show = [&](char const* hex) {
      ASSERT_NO_FATAL_FAILURE(clickOn(e, colours, readOut));
      e.type(hex);
      e.run(0.3);
      EXPECT_EQ(qeltest::text(readOut->getStringAttribute(CString("title"))), hex);
    };
    qel::CRectangle const s = strip->getViewArea()->TotalRect, q = square->getViewArea()->TotalRect;
    int const stripX = int(s.x + s.width / 2), squareX = int(q.x + q.width / 2);
    int const from = int(s.y + s.height / 2), to = int(std::ceil(s.y + s.height)) + 6;
    // The last row of a column that is drawn over the panel under it.
    auto lastRow = [&](int x) {
      uint32_t const panel = colours->getPixel(x, to);
      int last = -1;
      for (int y = from; y < to; ++y)
        if (colours->getPixel(x, y) != panel)
          last = y;
      return last;
    };
    show("00ffff");
    std::vector<uint32_t> cyan;
    for (int y = from; y < to; ++y)
      cyan.push_back(colours->getPixel(stripX, y));
    int const squareEnd = lastRow(squareX), stripEnd = lastRow(stripX);
    EXPECT_EQ(stripEnd, squareEnd) << "the strip and the square end on different rows";
    show("ff0000");
    int marked = -1;
    for (int y = from; y < to; ++y)
      if (colours->getPixel(stripX, y) != cyan[size_t(y - from)])
        marked = y;
    EXPECT_GT(marked, from) << "no marker of red at the strip's bottom";
    EXPECT_LE(marked, squareEnd) << "the marker of red hangs below the square's last row";
    e.save("editor-looks-hue-red-" + percentOf(scale));
    undoEverything(e);
    e.click("preset-row.colors");
    e.run(0.2);
  }
}

// The contrast of two drawn pixels (0xAARRGGBB) as the web's accessibility rules reckon it: 1 for
// the same colour, 21 for black on white.
double contrastOf(uint32_t a, uint32_t b) {
  auto luminance = [](uint32_t c) {
    auto linear = [](uint32_t v) {
      double const s = double(v & 255) / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c >> 16) + 0.7152 * linear(c >> 8) + 0.0722 * linear(c);
  };
  double const x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The sub-list arrows of the quick preset list and the hue marker of the colour editor stand out
// from what they are drawn on, in every colour preset at every scale: the drawn arrow from its
// row's ground (the selected row's too), the marker from the hue under it at the strip's dark
// blue, its light yellow and its red end, each by at least 3 : 1, the least that a graphic needs
// to be made out.
TEST_F(EditorLooks, TheSubListArrowsAndTheHueMarkerStandOutInEveryColourPreset) {
  char const* const presets[] = {"Gray", "Blue", "Beige", "Red", "Green", "Brown", "White"};
  double const least = 3.0;
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost fresh; // the hue edits are this instance's steps
    ASSERT_TRUE(fresh.ok);
    RigEditor e(fresh, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Surface* colours = openColours(e);
    ASSERT_NE(colours, nullptr);
    CObject* window = windowOn(e.find("ui"), colours);
    auto* selector = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".presets.preset-selector"));
    auto* readOut = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.color-frame.editbox.readout"));
    auto* strip = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.spec-frame.spec"));
    ASSERT_TRUE(selector && readOut && strip);
    // Gray last: it brings back the colours the editor started with.
    for (int index : {1, 2, 3, 4, 5, 6, 0}) {
      SCOPED_TRACE(presets[index]);
      qel::CAttributeMap choice;
      choice[CString("selected-list")] = "preset-list";
      choice[CString("selected-index")] = index;
      ASSERT_EQ(qeltest::firstLine(selector->runEvent(CString("popup-result"), choice)), "");
      ASSERT_TRUE(e.runUntil([&] { return qeltest::text(selector->getStringAttribute(CString("title"))) == presets[index]; }, 10.0));
      e.run(0.3);

      // The arrows: the strongest contrast between a pixel of the arrow's box and the row's ground
      // just left of the box, where neither the name nor the arrow is drawn.
      std::vector<Surface*> const before = e.surfaces();
      e.click("preset-row.quick-preset-list");
      Popup const list = popupSince(e, before);
      ASSERT_TRUE(list);
      ASSERT_NE(list.list->subListArrow, nullptr);
      e.run(0.3);
      qel::CImageLayerData const& arrow = list.list->subListArrow->data;
      int const arrowLeft = int(std::lround(list.list->getDrawOriginX() + list.list->getDrawSizeX() - arrow.logicalWidth));
      for (char const* bank : {"Session Bank", "Factory ROM"}) {
        SCOPED_TRACE(bank);
        int const row = rowNamed(list.list, bank);
        ASSERT_GE(row, 0);
        qel::CTextWrapper::CLine const& line = list.list->editor->getParagraph(row).lines[0];
        double const top = list.list->getDrawOriginY() + line.y + line.contentOffset + (line.height - arrow.logicalHeight) * 0.5;
        int const arrowTop = int(std::lround(top));
        uint32_t const ground = list.surface->getPixel(arrowLeft - 1, arrowTop + arrow.logicalHeight / 2);
        double strongest = 1.0;
        for (int y = arrowTop; y < arrowTop + arrow.logicalHeight; ++y)
          for (int x = arrowLeft; x < arrowLeft + arrow.logicalWidth; ++x)
            strongest = std::max(strongest, contrastOf(list.surface->getPixel(x, y), ground));
        EXPECT_GE(strongest, least) << "the arrow is faint on its row";
      }
      e.save("editor-looks-arrows-" + std::string(presets[index]) + "-" + percentOf(scale));
      e.key(qel::CTextEditor::kKeyEscape, "");
      e.run(0.3);

      // The marker: its pixels are those of the strip's middle column that differ from the strip
      // drawn with the marker at two other hues; the hue under it is what the strip shows there
      // then.
      ASSERT_TRUE(selectColour(e, window, "Custom8"));
      qel::CRectangle const s = strip->getViewArea()->TotalRect;
      int const x = int(s.x + s.width / 2), from = int(std::ceil(s.y)), to = int(std::floor(s.y + s.height));
      auto column = [&](char const* hex) {
        clickOn(e, colours, readOut);
        e.type(hex);
        std::vector<uint32_t> out;
        for (int y = from; y < to; ++y)
          out.push_back(colours->getPixel(x, y));
        return out;
      };
      std::map<std::string, std::vector<uint32_t>> columns;
      for (char const* hex : {"0000ff", "ffff00", "00ffff", "ff0000"})
        columns[hex] = column(hex);
      struct Hue {
        char const *hex, *elsewhere, *elsewhereToo;
      } const hues[] = {{"0000ff", "ffff00", "00ffff"}, {"ffff00", "0000ff", "00ffff"}, {"ff0000", "00ffff", "0000ff"}};
      for (Hue const& hue : hues) {
        SCOPED_TRACE(hue.hex);
        std::vector<uint32_t> const &plain = columns[hue.elsewhere], &plainToo = columns[hue.elsewhereToo];
        std::vector<uint32_t> const& marked = columns[hue.hex];
        double strongest = 1.0;
        int rows = 0;
        for (size_t i = 0; i < marked.size(); ++i)
          if (marked[i] != plain[i] && marked[i] != plainToo[i]) {
            ++rows;
            strongest = std::max(strongest, contrastOf(marked[i], plain[i]));
          }
        EXPECT_GT(rows, 0) << "no marker drawn";
        EXPECT_GE(strongest, least) << "the marker is faint on the hue";
      }
      if (index == 0)
        e.save("editor-looks-hue-marker-" + percentOf(scale));
    }
    // The colours are every instance's: Gray chosen again takes back the hues typed above, so the
    // cases after this one find a preset's colours.
    qel::CAttributeMap gray;
    gray[CString("selected-list")] = "preset-list";
    gray[CString("selected-index")] = 0;
    ASSERT_EQ(qeltest::firstLine(selector->runEvent(CString("popup-result"), gray)), "");
    e.run(0.3);
    e.click("preset-row.colors");
    e.run(0.2);
  }
}

} // namespace looks
} // namespace qeltest::editorrig
