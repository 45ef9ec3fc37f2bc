// The editor's boxes as a user types into them, on the real description over the real core, at
// every scale of the editor: Tab and Shift+Tab through the boxes of a window (each box keeps what
// was typed into it and the host hears it), a click on the selected row of the preset manager
// that opens its name box, group names that hold the lists' own separator ";" wherever the
// groups are listed (the Alt change of every group, "Copy to", the routing cells), the preset
// manager's questions answered with the keys alone, and a double click on a list's "+" whose
// second click must not meet the on-screen keyboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/CObject.h"
#include "Core/CMemoryStream.h"
#include "UI/CTextEditor.h"
#include "UI/CPresetManager.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace keys {

using qel::CObject;
using qel::CString;
using Surface = qel::platform::COffscreenSurface;
using Type = qel::platform::CMouseInput::Type;

double const kScales[] = {0.8, 1.0, 1.25};

std::string percent(double scale) { return std::to_string(int(std::lround(scale * 100))); }

// Keys as a user types them, without a pause: "\t" is Tab, "\b" Shift+Tab, "\n" Return,
// "\r" Shift+Return, "\x1b" Escape.
void typeKeys(RigEditor& e, std::string const& keys) {
  for (char ch : keys) {
    if (ch == '\t' || ch == '\b')
      e.key(qel::CTextEditor::kKeyTab, "", ch == '\b' ? qel::platform::ModShift : 0u);
    else if (ch == '\n' || ch == '\r')
      e.key(qel::CTextEditor::kKeyReturn, "", ch == '\r' ? qel::platform::ModShift : 0u);
    else if (ch == '\x1b')
      e.key(qel::CTextEditor::kKeyEscape, "");
    else
      e.key(uint32_t(ch), std::string(1, ch));
  }
  e.run(0.4);
}

// The host values of digits typed into a digit box of the first group, as the host's record
// reads them: digit d of `value` as parameter `first(0, d)`; digits that stay 0 are not sent.
std::map<int, double> digitsSent(std::map<int, double> out, long value, int (*first)(int, int)) {
  for (int d = 0; value > 0; ++d, value /= 10)
    if (value % 10)
      out[first(0, d)] = std::stod(std::to_string(double(value % 10) / 9.0));
  return out;
}

// Opens a window with a click on the main window's button at `path`: its surface and its root.
struct Window {
  Surface* surface = nullptr;
  CObject* root = nullptr;
};
Window open(RigEditor& e, std::string const& path) {
  std::vector<Surface*> const before = e.surfaces();
  e.click(path);
  Window w;
  w.surface = e.openedSince(before);
  if (w.surface) {
    e.run(0.3);
    w.root = windowOn(e.find("ui"), w.surface);
  }
  return w;
}

qel::CView* viewIn(Window const& w, std::string const& suffix) {
  return w.root ? qel::detail::objectAs<qel::CView>(findEndingWith(w.root, suffix)) : nullptr;
}

void clickIn(RigEditor& e, Window const& w, qel::CView* v) {
  ASSERT_NE(v, nullptr);
  qel::CRectangle const r = v->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, w.surface);
}

std::string nameField(int group) { return ".names.object" + std::to_string(group) + ".box.name"; }

// The group names as the lists of groups carry them (the group selector's list).
std::vector<std::string> groupNames(RigEditor& e) { return entriesOf(e.find("ui.audio-groups")); }

// In the main window "12 Tab 5 Return" types 12 ms and 5 samples; Shift+Tab goes back from the
// samples to the milliseconds, and Tab from the last box comes round to the first. Each box
// keeps what was typed into it, and the host hears exactly that.
TEST(EditorKeysAcceptance, TabTakesTheTypedNumberAndOpensTheNextBoxOfTheMainWindow) {
  struct Row {
    char const* name;
    char const* first; // the box clicked
    char const* keys;
    long ms, samples;   // the digits sent (hundredths of a millisecond, samples)
    char const* shown;
  } const rows[] = {
      {"12 Tab 5 Return", "delay.adelay-box.readout", "12\t5\n", 1200, 5, "12.00 Msec + 5"},
      {"samples 7, Shift+Tab, 3 Return", "delay.sdelay-box.readout", "7\b3\n", 300, 7, "3.00 Msec + 7"},
      {"round from the gain back to the milliseconds", "gain.readout", "\t4\n", 400, 0, "4.00 Msec"},
  };
  for (double scale : kScales)
    for (Row const& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " at " + percent(scale) + " %");
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      host.takeEdits();
      e.click(row.first);
      typeKeys(e, row.keys);
      e.save("editor-keys-tab-" + percent(scale));
      std::map<int, double> sent = digitsSent({}, row.ms, qeltest::aDelay);
      sent = digitsSent(sent, row.samples, qeltest::sDelay);
      std::vector<std::string> const edits = host.takeEdits();
      EXPECT_EQ(lastPerformed(edits), sent) << ::testing::PrintToString(edits);
      EXPECT_EQ(shownDelay(e), row.shown);
    }
}

// In the group-name window "Vox" Tab "X" names two groups; Shift+Tab goes back a field.
TEST(EditorKeysAcceptance, TabMovesThroughTheNameFieldsOfAWindow) {
  for (double scale : kScales) {
    SCOPED_TRACE(percent(scale) + " %");
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Window const names = open(e, "window-row.open-group-names");
    ASSERT_NE(names.root, nullptr);
    clickIn(e, names, viewIn(names, nameField(0)));
    typeKeys(e, "Vox\tX\t\bY\n");
    e.save("editor-keys-group-names-" + percent(scale));
    std::vector<std::string> const groups = groupNames(e);
    ASSERT_GE(groups.size(), 2u);
    EXPECT_EQ(groups[0], "Vox");
    EXPECT_EQ(groups[1], "Y");
    EXPECT_EQ(qeltest::text(viewIn(names, nameField(1))->getStringAttribute(CString("title"))), "Y");

    // The input names take Tab the same way.
    e.click("window-row.open-group-names");
    Window const labels = open(e, "window-row.open-channel-labels");
    ASSERT_NE(labels.root, nullptr);
    clickIn(e, labels, viewIn(labels, nameField(0)));
    typeKeys(e, "L\tR\n");
    EXPECT_EQ(qeltest::text(viewIn(labels, nameField(0))->getStringAttribute(CString("title"))), "L");
    EXPECT_EQ(qeltest::text(viewIn(labels, nameField(1))->getStringAttribute(CString("title"))), "R");
  }
}

// A row of a list of the preset manager, as a user reaches it: the "+" buttons clicked first
// (each new name kept with Return), then the bank, then the row itself, each with a click that
// changes the selection (such a click renames nothing).
char const* const kBanks = ".c.banks.frame.list";
char const* const kPresets = ".c.presets.frame.list";
struct ManagerRow {
  char const* name;
  std::vector<char const*> added;
  bool sessionBank; // else the last bank, the one added
  char const* list;
  int row; // a bank's row is at most the last one
};
struct ReachedRow {
  Window manager;
  qel::CTextView* banks = nullptr;
  qel::CTextView* list = nullptr;
  int target = -1;
  qel::CObject* box(RigEditor& e, qel::CTextView* v) const { return e.find(qeltest::text(v->getFullName()) + ".temp-editbox"); }
};

void reachRow(RigEditor& e, ManagerRow const& row, ReachedRow& r) {
  r.manager = open(e, "preset-row.preset-manager");
  ASSERT_NE(r.manager.root, nullptr);
  r.banks = qel::detail::objectAs<qel::CTextView>(viewIn(r.manager, kBanks));
  r.list = qel::detail::objectAs<qel::CTextView>(viewIn(r.manager, row.list));
  ASSERT_TRUE(r.banks && r.list);
  for (char const* button : row.added) {
    clickIn(e, r.manager, viewIn(r.manager, std::string(".") + button));
    e.run(0.3);
    if (r.box(e, r.banks) || r.box(e, r.list))
      typeKeys(e, "\n");
  }
  auto select = [&](qel::CTextView* v, int other, int target) {
    auto clickToSelect = [&](int at) {
      clickRow(e, Popup{r.manager.surface, v}, at);
      e.run(0.8); // past the double-click time: each click is a click of its own
      EXPECT_TRUE(e.runUntil([&] { return v->getSelectedParagraph() == at; }, 5.0))
          << "the click did not select row " << at << " of " << ::testing::PrintToString(rowsOf(v));
    };
    if (v->getSelectedParagraph() == target)
      clickToSelect(other);
    clickToSelect(target);
  };
  int const bankCount = r.banks->getShownParagraphCount();
  ASSERT_GE(bankCount, row.sessionBank ? 2 : 3) << ::testing::PrintToString(rowsOf(r.banks));
  select(r.banks, row.sessionBank ? bankCount - 1 : 0, row.sessionBank ? 0 : bankCount - 1);
  if (r.list == r.banks) {
    r.target = std::min(row.row, bankCount - 1);
    if (r.banks->getSelectedParagraph() != r.target)
      select(r.banks, 0, r.target);
  } else {
    r.target = row.row;
    ASSERT_GT(r.list->getShownParagraphCount(), r.target) << ::testing::PrintToString(rowsOf(r.list));
    select(r.list, r.target > 0 ? 0 : 1, r.target);
  }
  ASSERT_EQ(r.list->getSelectedParagraph(), r.target);
  ASSERT_EQ(r.box(e, r.list), nullptr) << "a click that selects a row does not rename it";
}

// Each row at each scale in an editor of its own, the row reached (`reachRow`) before `check`
// runs; the first fatal failure ends them all.
template <size_t N, class F>
void forEachManagerRow(ManagerRow const (&rows)[N], F&& check) {
  for (double scale : kScales)
    for (ManagerRow const& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " at " + percent(scale) + " %");
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      ReachedRow r;
      reachRow(e, row, r);
      if (::testing::Test::HasFatalFailure())
        return;
      check(e, row, r, scale);
      if (::testing::Test::HasFatalFailure())
        return;
    }
}

// A click on the selected row of the preset manager opens its name box, for a program of the
// Session Bank, a bank of the user's own and a preset in it; Tab from a preset's name keeps it.
TEST(EditorKeysAcceptance, AClickOnTheSelectedRowOfThePresetManagerOpensItsNameBox) {
  ManagerRow const rows[] = {
      {"a Session Bank program", {}, true, kPresets, 1},
      {"a bank of the user's own", {"c.banks.buttons.add"}, false, kBanks, INT_MAX},
      {"a preset in it", {"c.banks.buttons.add", "c.presets.buttons.add", "c.presets.buttons.add"}, false, kPresets, 1},
  };
  forEachManagerRow(rows, [](RigEditor& e, ManagerRow const&, ReachedRow& r, double scale) {
    clickRow(e, Popup{r.manager.surface, r.list}, r.target);
    EXPECT_TRUE(e.runUntil([&] { return r.box(e, r.list) != nullptr; }, 5.0)) << "no name box over the row";
    e.run(0.3);
    e.save("editor-keys-rename-" + percent(scale));
    // Tab keeps the typed name and leaves for the other list, where that list takes the focus
    // (an empty bank's list of presets does not).
    if (r.box(e, r.list) && r.list != r.banks) {
      typeKeys(e, "Mine\t");
      EXPECT_EQ(r.box(e, r.list), nullptr);
      EXPECT_TRUE(e.runUntil([&] { return qeltest::text(r.list->getParagraphText(r.target)) == "Mine"; }, 5.0))
          << ::testing::PrintToString(rowsOf(r.list));
      EXPECT_TRUE(r.banks->isFocused);
    }
  });
}

// However the last name box of a list closed (Return after "+" and a name, Return after a rename,
// Escape), one click on the selected row opens the box again: the banks and presets of the preset
// manager, the Session Bank's programs and the routing presets.
TEST(EditorKeysAcceptance, OneClickOnTheSelectedRowRenamesHoweverTheLastBoxClosed) {
  struct NamedList {
    char const* name;
    char const* opener;              // the main window's button that opens the list's window
    std::vector<char const*> added;  // "+" buttons, the last one's box closed with a name and Return
    char const* list;
  } const lists[] = {
      {"banks", "preset-row.preset-manager", {"c.banks.buttons.add"}, kBanks},
      {"presets", "preset-row.preset-manager", {"c.banks.buttons.add", "c.presets.buttons.add"}, kPresets},
      {"Session Bank programs", "preset-row.preset-manager", {}, kPresets},
      {"routing presets", "preset-row.routing-presets", {"c.presets.buttons.add"}, ".c.presets.frame.list"},
  };
  for (double scale : kScales)
    for (NamedList const& named : lists) {
      SCOPED_TRACE(std::string(named.name) + " at " + percent(scale) + " %");
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Window w;
      qel::CTextView* list = nullptr;
      if (named.added.empty()) {
        // A program of the Session Bank, selected with clicks; its first box is opened by a click.
        ReachedRow r;
        reachRow(e, ManagerRow{named.name, {}, true, named.list, 1}, r);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        w = r.manager;
        list = r.list;
      } else {
        w = open(e, named.opener);
        ASSERT_NE(w.root, nullptr);
        list = qel::detail::objectAs<qel::CTextView>(viewIn(w, named.list));
        ASSERT_NE(list, nullptr);
      }
      std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
      auto boxOpens = [&] { return e.runUntil([&] { return e.find(boxPath) != nullptr; }, 5.0); };
      for (char const* button : named.added) {
        clickIn(e, w, viewIn(w, std::string(".") + button));
        e.run(0.3);
        if (button != named.added.back() && !e.find(boxPath))
          typeKeys(e, "\n"); // the other list's box, kept as it came
      }
      auto clickSelected = [&] {
        int const selected = list->getSelectedParagraph();
        EXPECT_GE(selected, 0) << ::testing::PrintToString(rowsOf(list));
        if (selected >= 0)
          clickRow(e, Popup{w.surface, list}, selected);
      };
      if (named.added.empty())
        clickSelected();
      ASSERT_TRUE(boxOpens()) << "no first name box";
      // Each way of closing the box, then one click on the selected row.
      struct Closing {
        char const* name;
        char const* keys;
        char const* named; // the row's name after it
      } const closings[] = {
          {named.added.empty() ? "Return after a rename" : "Return after \"+\" and a name", "Ada\n", "Ada"},
          {"Return after a rename", "Bea\n", "Bea"},
          {"Escape", "Cy\x1b", "Bea"},
      };
      for (Closing const& closing : closings) {
        SCOPED_TRACE(closing.name);
        std::string const keys = closing.keys;
        bool const escape = keys.back() == '\x1b';
        typeKeys(e, escape ? keys.substr(0, keys.size() - 1) : keys);
        if (escape)
          e.key(qel::CTextEditor::kKeyEscape, "");
        ASSERT_TRUE(e.runUntil([&] { return e.find(boxPath) == nullptr; }, 5.0)) << "the box stays open";
        EXPECT_TRUE(e.runUntil([&] { return qeltest::text(list->getParagraphText(list->getSelectedParagraph())) == closing.named; }, 5.0))
            << ::testing::PrintToString(rowsOf(list));
        clickSelected();
        if (boxOpens())
          continue;
        ADD_FAILURE() << "one click on the selected row does not open its name box";
        clickSelected(); // a second one, so that the next way of closing it is tried as well
        if (!boxOpens())
          break;
      }
      e.save("editor-keys-one-click-rename-" + percent(scale));
    }
}

// Tab in a window with a single box takes the typed text as Return does, so that an Escape after
// it finds nothing left to take back: the Channels window of a one-input track, the routing
// preset's name, the colour editor's hex box, and a new bank's name while its preset list is
// empty.
TEST(EditorKeysAcceptance, TabInAWindowOfOneBoxTakesTheTextAndEscapeKeepsIt) {
  struct OneBox {
    char const* name;
    Steinberg::Vst::SpeakerArrangement arrangement;
    char const* opener;   // the main window's button that opens the window
    char const* box;      // the field clicked, or the "+" whose box opens
    char const* typed;
  } const cases[] = {
      {"Channels of a one-input track", Steinberg::Vst::SpeakerArr::kMono, "window-row.open-channel-labels", nullptr, "Lead"},
      {"a routing preset's name", Steinberg::Vst::SpeakerArr::kStereo, "preset-row.routing-presets", ".c.presets.buttons.add", "Wide"},
      {"the colour editor's hex box", Steinberg::Vst::SpeakerArr::kStereo, "preset-row.colors", ".picker.color-frame.editbox.readout", "123456"},
      {"a new bank's name", Steinberg::Vst::SpeakerArr::kStereo, "preset-row.preset-manager", ".c.banks.buttons.add", "Mine"},
  };
  for (double scale : kScales)
    for (OneBox const& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + percent(scale) + " %");
      RigHost host(std::string(), c.arrangement);
      ASSERT_TRUE(host.ok);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Window const w = open(e, c.opener);
      ASSERT_NE(w.root, nullptr);
      bool const isColour = std::string(c.opener) == "preset-row.colors";
      if (isColour) {
        ASSERT_TRUE(selectColour(e, w.root, "Custom8"));
      }
      qel::CView* const field = viewIn(w, c.box ? c.box : nameField(0));
      ASSERT_NE(field, nullptr);
      // What shows the name once the box is gone: the field itself, or the list's selected row.
      auto* const list = qel::detail::objectAs<qel::CTextView>(
          viewIn(w, std::string(c.opener) == "preset-row.preset-manager" ? kBanks : ".c.presets.frame.list"));
      bool const inList = c.box && !isColour;
      ASSERT_TRUE(!inList || list);
      auto shown = [&] {
        if (!inList)
          return qeltest::text(field->getStringAttribute(CString("title")));
        int const selected = list->getSelectedParagraph();
        return selected < 0 ? std::string("(nothing selected)") : qeltest::text(list->getParagraphText(selected));
      };
      clickIn(e, w, field);
      e.run(0.3);
      if (inList) {
        ASSERT_TRUE(e.runUntil([&] { return e.find(qeltest::text(list->getFullName()) + ".temp-editbox") != nullptr; }, 5.0))
            << "no name box";
        if (list == viewIn(w, kBanks)) {
          auto* presets = qel::detail::objectAs<qel::CTextView>(viewIn(w, kPresets));
          ASSERT_NE(presets, nullptr);
          ASSERT_EQ(presets->getShownParagraphCount(), 0) << "the new bank's preset list is empty";
        }
      }
      typeKeys(e, std::string(c.typed) + "\t");
      e.key(qel::CTextEditor::kKeyEscape, "");
      e.run(0.4);
      e.save("editor-keys-tab-one-box-" + percent(scale));
      EXPECT_EQ(shown(), c.typed);
      if (isColour) {
        std::string tone = e.attribute("ui.palette.Custom8", "tone");
        for (char& ch : tone)
          ch = char(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(tone, c.typed) << "the colour took the typed value";
        undoEverything(e);
      }
    }
}

// The pixels of a rectangle of a window, row by row (a part outside the window reads as 0).
std::vector<uint32_t> pixelsOf(Surface const* s, qel::CRectangle const& r) {
  std::vector<uint32_t> out;
  for (int y = int(std::floor(r.y)); y < int(std::ceil(r.y + r.height)); ++y)
    for (int x = int(std::floor(r.x)); x < int(std::ceil(r.x + r.width)); ++x)
      out.push_back(x >= 0 && y >= 0 && x < s->getWidth() && y < s->getHeight() ? s->getPixel(x, y) : 0u);
  return out;
}

// Where a row of a list shows its text in the window: its first line, as wide as the list.
qel::CRectangle rowLine(qel::CTextView* list, int row) {
  qel::CTextWrapper::CParagraph const& p = list->editor->getParagraph(row);
  if (p.lines.getCount() == 0)
    return qel::CRectangle{};
  qel::CRectangle const sight = list->getClipArea();
  return qel::CRectangle{sight.x, list->getDrawOriginY() + p.lines[0].y, sight.width, p.lines[0].height};
}

// A list's name box opens over the row it renames, not over the list's first row: its read-out
// starts where the row's text is drawn, the rows above and below it stay drawn as they were while
// the name is typed, and the name typed lands in that row. Rows 2 and 3, for the three lists a
// user renames in: the programs of the Session Bank, the banks of the user's own and their presets.
TEST(EditorKeysAcceptance, AListsNameBoxOpensOverTheRowItRenamesAndKeepsTheOthersInSight) {
  ManagerRow const rows[] = {
      {"a Session Bank program", {}, true, kPresets, 2},
      {"a bank of the user's own", {"c.banks.buttons.add", "c.banks.buttons.add"}, false, kBanks, 3},
      {"a preset of the user's bank",
       {"c.banks.buttons.add", "c.presets.buttons.add", "c.presets.buttons.add", "c.presets.buttons.add"},
       false,
       kPresets,
       2},
  };
  forEachManagerRow(rows, [](RigEditor& e, ManagerRow const& row, ReachedRow& r, double scale) {
    qel::CTextView* const list = r.list;
    ASSERT_GE(r.target, 2);
    std::vector<std::string> const before = rowsOf(list);
    std::string const kind = list == r.banks ? "bank-" : row.sessionBank ? "program-" : "preset-";

    // The neighbours in sight (the click that selected the row brought it into sight), as
    // they are drawn before the box opens.
    qel::CRectangle const sight = list->getClipArea();
    std::vector<int> neighbours;
    std::vector<std::vector<uint32_t>> drawn;
    for (int n : {r.target - 1, r.target + 1}) {
      if (n >= int(before.size()))
        continue;
      qel::CRectangle const shown = rowLine(list, n);
      if (shown.y >= sight.y && shown.y + shown.height <= sight.y + sight.height) {
        neighbours.push_back(n);
        drawn.push_back(pixelsOf(r.manager.surface, shown));
      }
    }
    ASSERT_FALSE(neighbours.empty());
    auto neighboursAsTheyWere = [&](char const* when) {
      for (size_t i = 0; i < neighbours.size(); ++i)
        EXPECT_TRUE(pixelsOf(r.manager.surface, rowLine(list, neighbours[i])) == drawn[i])
            << "row " << neighbours[i] << " is not drawn as it was " << when;
    };
    qel::CRectangle const line = rowLine(list, r.target);
    std::vector<uint32_t> const rowBefore = pixelsOf(r.manager.surface, line);

    clickRow(e, Popup{r.manager.surface, list}, r.target);
    ASSERT_TRUE(e.runUntil([&] { return r.box(e, list) != nullptr; }, 5.0)) << "no name box over the row";
    auto* readout = qel::detail::objectAs<qel::CView>(e.find(qeltest::text(r.box(e, list)->getFullName()) + ".readout"));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(e.runUntil([&] { return pixelsOf(r.manager.surface, line) != rowBefore; }, 5.0)) << "the box is not drawn";
    e.save("editor-keys-rename-row-" + kind + percent(scale));
    qel::CRectangle const at = readout->getViewArea()->TotalRect;
    char shown[200];
    std::snprintf(shown, sizeof shown, "read-out at %.1f,%.1f %.1fx%.1f; row %d at %.1f,%.1f %.1fx%.1f", at.x, at.y, at.width,
                  at.height, r.target, line.x, line.y, line.width, line.height);
    SCOPED_TRACE(shown);
    EXPECT_NEAR(at.y, line.y, 1.0) << "the read-out's top is the row's";
    EXPECT_NEAR(at.height, line.height, 1.0);
    EXPECT_GE(at.x, line.x - 1.0);
    EXPECT_LE(at.x, line.x + 10.0 * scale);
    EXPECT_GE(at.width, 1.0);
    EXPECT_LE(at.x + at.width, line.x + line.width + 1.0);
    neighboursAsTheyWere("while the box is open");

    // While the name is typed the box stays on the row (its text grows to the right).
    typeKeys(e, "Mine");
    e.save("editor-keys-rename-row-typed-" + kind + percent(scale));
    ASSERT_NE(r.box(e, list), nullptr);
    EXPECT_NEAR(readout->getViewArea()->TotalRect.y, line.y, 1.0);
    neighboursAsTheyWere("while the name is typed");
    typeKeys(e, "\n");
    EXPECT_EQ(r.box(e, list), nullptr);
    std::vector<std::string> renamed = before;
    renamed[size_t(r.target)] = "Mine";
    EXPECT_TRUE(e.runUntil([&] { return rowsOf(list) == renamed; }, 5.0)) << ::testing::PrintToString(rowsOf(list));
  });
}

// A number box of the main window opens on its field, as large as the field (a list's compact box
// is the other kind): the box's read-out lies on the field, and the window around it stays drawn.
TEST(EditorKeysAcceptance, ANumberBoxOpensOnItsField) {
  for (double scale : kScales) {
    SCOPED_TRACE(percent(scale) + " %");
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    for (char const* field : {"delay.adelay-box.readout", "delay.sdelay-box.readout", "gain.readout"}) {
      SCOPED_TRACE(field);
      std::string const box = "ui.main-window." + std::string(field) + ".temp-editbox";
      e.click(field);
      ASSERT_TRUE(e.runUntil([&] { return e.find(box + ".readout") != nullptr; }, 5.0)) << "no box on the field";
      e.run(0.2);
      std::string stem = field;
      std::replace(stem.begin(), stem.end(), '.', '-');
      e.save("editor-keys-number-box-" + stem + "-" + percent(scale));
      qel::CRectangle const owner = e.rect(field);
      qel::CRectangle const at = e.rect(std::string(field) + ".temp-editbox.readout");
      EXPECT_NEAR(at.y, owner.y, 0.5);
      EXPECT_NEAR(at.width, owner.width, 0.5);
      EXPECT_NEAR(at.height, owner.height, 0.5);
      e.key(qel::CTextEditor::kKeyEscape, "");
      EXPECT_TRUE(e.runUntil([&] { return e.find(box) == nullptr; }, 5.0)) << "Escape leaves the box open";
    }
  }
}

// A group named with the lists' separator in its name is a group as every other: the Alt change
// moves it with the rest and names it, "Copy to" copies to it, and a routing cell puts a channel
// into it.
TEST(EditorKeysAcceptance, GroupNamesWithTheSeparatorWorkInEveryListOfGroups) {
  char const* const kGain = "plugin.modMain.modOutGain.gain";
  char const* const kGrouping = "plugin.modMain.io-params.grouping";
  for (char const* name : {"Drums;Kit", "3;1", ";", "Vox;", ";2"}) {
    SCOPED_TRACE(name);
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Window const names = open(e, "window-row.open-group-names");
    ASSERT_NE(names.root, nullptr);
    clickIn(e, names, viewIn(names, nameField(1)));
    typeKeys(e, std::string(name) + "\n");
    e.click("window-row.open-group-names");
    e.run(0.2);
    ASSERT_GE(groupNames(e).size(), 2u);
    ASSERT_EQ(groupNames(e)[1], name);

    // The Alt change: every active group moves, and the panel names the renamed one.
    double const unity = host.param(kGain, 1);
    qel::CPoint const knob = e.centre("gain.knob");
    altDragUp(e, knob, 30);
    e.run(0.3);
    std::vector<std::string> panel;
    if (CObject* items = e.find("ui.main-window.gain.knob.overlay.items"))
      for (int i = 0; i < items->getChilds().getCount(); ++i)
        panel.push_back(e.attribute(qeltest::text(items->getChilds()[i]->getFullName()) + ".group", "title"));
    e.mouse(Type::Release, qel::CPoint{knob.x, knob.y - 30}, 0, nullptr, qel::platform::ModAlt);
    e.park();
    e.run(0.3);
    EXPECT_NE(std::find(panel.begin(), panel.end(), name), panel.end()) << ::testing::PrintToString(panel);
    double const moved = host.param(kGain, 0);
    EXPECT_GT(moved, unity * 1.05);
    EXPECT_NEAR(host.param(kGain, 1), moved, 1e-6) << "the renamed group moves with the rest";

    // "Copy to" the renamed group.
    e.click("delay.adelay-box.readout");
    e.type("250");
    std::vector<Surface*> before = e.surfaces();
    e.click("top-row.group-selector.value-selector.object0.copy");
    Popup const copy = popupSince(e, before);
    ASSERT_TRUE(copy);
    int const target = rowNamed(copy.list, name);
    ASSERT_GE(target, 0) << ::testing::PrintToString(rowsOf(copy.list));
    clickRow(e, copy, target);
    e.run(0.3);
    showGroup(e, 1);
    EXPECT_EQ(e.title("delay.readout-row.time"), "250.00") << "copied to the renamed group";
    showGroup(e, 0);

    // A routing cell puts the second channel into the renamed group.
    Window const routing = open(e, "window-row.open-routing");
    ASSERT_NE(routing.root, nullptr);
    before = e.surfaces();
    clickIn(e, routing, viewIn(routing, ".grouping-column.grouping.object1.button"));
    Popup const cell = popupSince(e, before);
    ASSERT_TRUE(cell);
    int const row = rowNamed(cell.list, name);
    ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(cell.list));
    clickRow(e, cell, row);
    e.run(0.3);
    EXPECT_EQ(host.param(kGrouping, 0, 1), 1.0) << "the second channel is in the renamed group";
    e.save("editor-keys-separator-routing");
  }
}

// The preset manager's questions answered with the keys alone. Each deletes or overwrites, so it
// opens with the focus ring on the answer that keeps (Cancel), which is then the button Return
// presses: Return and Space press the button the ring is on, whichever is the default, Tab and
// Shift+Tab move the ring between the two, a click or a drag on the question's text or free area
// leaves the ring where it was, and Escape cancels. The button Return presses is drawn in the
// active colour. What the manager holds after each answer, in its lists and in the stored file:
// the presets of the bank, its banks, the preset's stored state.
TEST(EditorKeysAcceptance, TheQuestionsOfThePresetManagerAreAnsweredWithTheKeys) {
  struct Question {
    char const* name;
    char const* button; // the manager's button that asks it
    enum { Presets, Banks, Stored } kind;
  } const questions[] = {
      {"Delete preset?", ".c.presets.buttons.delete", Question::Presets},
      {"Delete bank?", ".c.banks.buttons.delete", Question::Banks},
      {"Update preset?", ".c.presets.buttons.replace", Question::Stored},
  };
  // "#" is a click on the question's text, "~" a drag of the question by its free area.
  struct Answer {
    char const* name;
    char const* keys;
    bool confirms;
  } const answers[] = {
      {"Return", "\n", false},
      {"Space", " ", false},
      {"Tab, Space", "\t ", true},
      {"Shift+Tab, Space", "\b ", true},
      {"Tab, Tab, Space", "\t\t ", false},
      {"Tab, Return", "\t\n", true},
      {"Tab, Tab, Return", "\t\t\n", false},
      {"Tab, Tab, Shift+Return", "\t\t\r", false},
      {"Tab, Shift+Return", "\t\r", true},
      {"a click on its text, Space", "# ", false},
      {"Tab, a click on its text, Space", "\t# ", true},
      {"Tab, a click on its text, Return", "\t#\n", true},
      {"Tab, a drag by its free area, Space", "\t~ ", true},
      {"Escape", "\x1b", false},
      {"Tab, Escape", "\t\x1b", false},
  };
  std::string const bankName = "Answered";
  for (Question const& q : questions) {
    SCOPED_TRACE(q.name);
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Window const w = open(e, "preset-row.preset-manager");
    ASSERT_NE(w.root, nullptr);
    auto* const manager = dynamic_cast<qel::CPresetManager*>(w.root);
    auto* const banks = qel::detail::objectAs<qel::CTextView>(viewIn(w, kBanks));
    auto* const presets = qel::detail::objectAs<qel::CTextView>(viewIn(w, kPresets));
    ASSERT_TRUE(manager && banks && presets);
    auto bankIndex = [&](qel::CAudioPresetBankList const& list) {
      for (int i = 0; i < list.getCount(); ++i)
        if (qeltest::text(list[i].Name) == bankName)
          return i;
      return -1;
    };
    // The stored state of the bank's first preset, as its record's bytes.
    auto storedIn = [&](qel::CAudioPresetBankList const& list) {
      int const bank = bankIndex(list);
      if (bank < 0 || list[bank].getItemCount() < 1)
        return std::string();
      qel::CWriteSeqBuffer out(64);
      EXPECT_EQ(list[bank][0].exportData(out), 0);
      qel::CByteBuffer bytes;
      out.moveToBuffer(bytes);
      return std::string(reinterpret_cast<char const*>(bytes.data()), size_t(bytes.capacity()));
    };
    auto stored = [&] { return storedIn(manager->getSharedBanks()); };
    // The banks as the file of the shared banks holds them, read again from the disk.
    auto file = [&] {
      qel::CAudioPresetBankList list;
      bool read = false;
      EXPECT_EQ(qeltest::firstLine(qel::loadSharedBankItem(qel::getSharedBankStore(false), CString("shared-banks"), true,
                                                           list, read)),
                "");
      return list;
    };
    // A bank of the user's with one preset in it, both made with "+" as a user makes them.
    auto add = [&](char const* button, std::string const& name) {
      clickIn(e, w, viewIn(w, button));
      e.run(0.3);
      typeKeys(e, name + "\n");
    };
    int delay = 0;
    for (Answer const& a : answers) {
      SCOPED_TRACE(a.name);
      if (bankIndex(manager->getSharedBanks()) < 0)
        add(".c.banks.buttons.add", bankName);
      if (rowsOf(presets).empty())
        add(".c.presets.buttons.add", "Kept");
      ASSERT_GE(bankIndex(manager->getSharedBanks()), 0) << ::testing::PrintToString(rowsOf(banks));
      ASSERT_EQ(rowsOf(presets), std::vector<std::string>{"Kept"});
      // A new setting that an update would store.
      host.setParam(qeltest::aDelay(0, 0), double(++delay % 9 + 1) / 9.0);
      e.run(0.2);
      std::string const before = stored();
      ASSERT_EQ(storedIn(file()), before);
      std::vector<std::string> const banksBefore = rowsOf(banks);

      std::vector<Surface*> const withManager = e.surfaces();
      clickIn(e, w, viewIn(w, q.button));
      Surface* const question = e.openedSince(withManager);
      ASSERT_NE(question, nullptr);
      e.run(0.3);
      CObject* const asked = windowOn(e.find("ui"), question);
      ASSERT_NE(asked, nullptr);
      EXPECT_EQ(qeltest::text(asked->getStringAttribute(CString("title"))), q.name);
      auto* const confirm = qel::detail::objectAs<qel::CView>(findEndingWith(asked, ".buttons.confirm"));
      auto* const cancel = qel::detail::objectAs<qel::CView>(findEndingWith(asked, ".buttons.close"));
      auto* const message = qel::detail::objectAs<qel::CView>(findEndingWith(asked, ".message"));
      ASSERT_TRUE(confirm && cancel && message);
      // The focus ring: the line of pixels just above a button, away from its corners, differs
      // from the panel between the buttons.
      qel::CRectangle const d = confirm->getViewArea()->TotalRect, c = cancel->getViewArea()->TotalRect;
      auto ringed = [&](qel::CView* button) {
        qel::CRectangle const r = button->getViewArea()->TotalRect;
        uint32_t const panel = question->getPixel(int((d.x + d.width + c.x) / 2), int(c.y + c.height / 2));
        int differing = 0, count = 0;
        for (int x = int(r.x) + 4; x < int(r.x + r.width) - 4; ++x, ++count)
          differing += question->getPixel(x, int(r.y) - 1) != panel;
        return count > 0 && differing * 2 > count;
      };
      // A button's colour, just inside its left edge.
      auto look = [&](qel::CRectangle const& r) { return question->getPixel(int(r.x) + 3, int(r.y + r.height / 2)); };
      // As it opens, the ring is on Cancel, which Return presses: it is drawn in the active
      // colour, the confirming answer in the button colour.
      EXPECT_TRUE(e.runUntil([&] { return ringed(cancel) && !ringed(confirm); }, 5.0)) << "the ring is not on Cancel";
      uint32_t const active = look(c), plain = look(d);
      EXPECT_NE(active, plain) << "the button Return presses is not drawn apart";
      if (&a == &answers[0])
        e.save("editor-keys-question");
      // Key by key, the ring follows the focus until the answer closes the question: 0 on Cancel,
      // 1 on the confirming answer. A click or a drag on what takes no focus leaves it there.
      int focus = 0;
      for (char key : std::string(a.keys)) {
        EXPECT_TRUE(e.runUntil([&] { return ringed(cancel) == (focus == 0) && ringed(confirm) == (focus == 1); }, 5.0))
            << "the ring is not where the focus is (" << focus << ")";
        EXPECT_TRUE(e.runUntil([&] { return look(focus == 0 ? c : d) == active && look(focus == 0 ? d : c) == plain; }, 5.0))
            << "the ringed button is not drawn as the one Return presses (" << focus << ")";
        if (key == '#') {
          clickIn(e, Window{question, asked}, message);
          continue;
        }
        if (key == '~') {
          // Down on the free area between the text and the buttons, two steps, up.
          qel::CRectangle const m = message->getViewArea()->TotalRect;
          qel::CPoint const from{std::floor(m.x + 4), std::floor((m.y + m.height + std::min(c.y, d.y)) / 2)};
          qel::CPoint const origin = question->getOrigin();
          e.mouse(Type::Move, from, 0, question);
          e.mouse(Type::Press, from, qel::platform::ButtonLeft, question);
          e.run(0.1);
          for (int step = 1; step <= 2; ++step) {
            e.mouse(Type::Move, qel::CPoint{from.x + 10 * step, from.y + 6 * step}, qel::platform::ButtonLeft, question);
            e.run(0.1);
          }
          e.mouse(Type::Release, qel::CPoint{from.x + 20, from.y + 12}, 0, question);
          e.park();
          e.run(0.3);
          EXPECT_NE(question->getOrigin().x, origin.x) << "the question did not move with the drag";
          continue;
        }
        typeKeys(e, std::string(1, key));
        if (key != '\t' && key != '\b')
          break;
        focus = 1 - focus;
      }
      EXPECT_TRUE(e.runUntil([&] { return !e.shows(question); }, 10.0)) << "the question stays open";
      e.run(0.3);
      EXPECT_TRUE(e.shows(w.surface)) << "the preset manager closed too";

      // What the question is about: the bank's presets, the banks, the preset's stored state; as
      // the manager's lists show them, and as the file holds them.
      auto outcome = [&]() -> std::vector<std::string> {
        if (q.kind == Question::Presets)
          return rowsOf(presets);
        if (q.kind == Question::Banks)
          return rowsOf(banks);
        return {stored() == before ? "as stored" : "updated"};
      };
      auto inFile = [&]() -> std::vector<std::string> {
        qel::CAudioPresetBankList const list = file();
        int const bank = bankIndex(list);
        if (q.kind == Question::Presets) {
          std::vector<std::string> names;
          for (int i = 0; bank >= 0 && i < list[bank].getItemCount(); ++i)
            names.push_back(qeltest::text(qel::extractPresetName(list[bank][i].Name)));
          return names;
        }
        if (q.kind == Question::Banks)
          return {bank >= 0 ? "kept" : "deleted"};
        return {storedIn(list) == before ? "as stored" : "updated"};
      };
      std::vector<std::string> expected = q.kind == Question::Presets ? std::vector<std::string>{"Kept"}
                                          : q.kind == Question::Banks ? banksBefore
                                                                      : std::vector<std::string>{"as stored"};
      if (a.confirms) {
        if (q.kind == Question::Presets)
          expected.clear();
        else if (q.kind == Question::Banks) {
          auto const ours = std::find(expected.begin(), expected.end(), bankName);
          ASSERT_NE(ours, expected.end()) << ::testing::PrintToString(expected);
          expected.erase(ours);
        } else
          expected = {"updated"};
      }
      EXPECT_TRUE(e.runUntil([&] { return outcome() == expected; }, a.confirms ? 10.0 : 0.5));
      EXPECT_EQ(outcome(), expected);
      std::vector<std::string> const expectedInFile =
          q.kind == Question::Banks ? std::vector<std::string>{a.confirms ? "deleted" : "kept"} : expected;
      EXPECT_EQ(inFile(), expectedInFile);
    }
    removeBank(bankName);
  }
}

// Empties a list's item of the shared stores, so that a list begins as a new user's.
void clearStoredItem(bool global, char const* key) {
  useOwnAppDataFolder(); // also when no instance came before in this process
  EXPECT_EQ(qeltest::firstLine(qel::changeSharedBankItem(
                qel::getSharedBankStore(global), CString(key), nullptr,
                [](qel::CAudioPresetBankList& banks, bool& keep) -> long {
                  keep = banks.getCount() > 0;
                  banks.clear();
                  return 0;
                },
                nullptr)),
            "");
}

// Removes every bank of the user's from the banks all instances share.
void removeAllBanks() { clearStoredItem(false, "shared-banks"); }

// The list of a window at `path`, once each of the `pluses` ("+" buttons) was clicked and the
// name its box came with kept by Return; null when the window has no such list.
qel::CTextView* listAfterPluses(RigEditor& e, Window const& w, char const* path, std::vector<char const*> const& pluses) {
  for (char const* button : pluses) {
    clickIn(e, w, viewIn(w, button));
    e.run(0.3);
    typeKeys(e, "\n");
  }
  return qel::detail::objectAs<qel::CTextView>(viewIn(w, path));
}

// A double click on a list's "+": its first click adds a row and opens the row's name box with
// the on-screen keyboard, which leaves the list's "+" free; the second click of the double click
// adds the next row there and types no key, so each row keeps the name it came with. At every row count from the list's first
// until its new rows have passed the keyboard's height, for the lists a user adds to: the banks
// and presets of the preset manager and the routing presets.
TEST(EditorKeysAcceptance, ADoubleClickOnAListsPlusTypesNothingIntoTheNewName) {
  struct Listed {
    char const* name;
    char const* opener;
    std::vector<char const*> first; // "+" buttons clicked once before (their names kept)
    char const* plus;
    char const* list;
  } const lists[] = {
      {"banks", "preset-row.preset-manager", {}, ".c.banks.buttons.add", kBanks},
      {"presets", "preset-row.preset-manager", {".c.banks.buttons.add"}, ".c.presets.buttons.add", kPresets},
      {"routing presets", "preset-row.routing-presets", {}, ".c.presets.buttons.add", ".c.presets.frame.list"},
  };
  for (Listed const& listed : lists) {
    SCOPED_TRACE(listed.name);
    // The lists begin as a new user's: the banks that earlier cases of this program left go.
    removeAllBanks();
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Window const w = open(e, listed.opener);
    ASSERT_NE(w.root, nullptr);
    qel::CTextView* const list = listAfterPluses(e, w, listed.list, listed.first);
    ASSERT_NE(list, nullptr);
    std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
    qel::CView* const plus = viewIn(w, listed.plus);
    ASSERT_NE(plus, nullptr);
    qel::CRectangle const r = plus->getViewArea()->TotalRect;
    qel::CPoint const local{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
    qel::CPoint const onScreen{w.surface->getOrigin().x + local.x, w.surface->getOrigin().y + local.y};
    int covered = 0; // double clicks whose second click met the keyboard
    int rounds = 12; // until the rows added pass the keyboard's height (worked out below)
    double addedHeight = 0.0;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::string> const before = rowsOf(list);
      SCOPED_TRACE(std::to_string(before.size()) + " rows");
      std::vector<Surface*> const shown = e.surfaces();
      e.clickAt(local, w.surface);
      Surface* const keyboard = e.openedSince(shown);
      ASSERT_NE(keyboard, nullptr) << "no on-screen keyboard";
      ASSERT_TRUE(e.runUntil([&] { return e.find(boxPath) != nullptr; }, 5.0)) << "no name box";
      int const added = list->getSelectedParagraph();
      ASSERT_GE(added, 0);
      std::string const name = qeltest::text(list->getParagraphText(added));
      // The keyboard's surface goes when the name box closes: only its place and size are kept.
      qel::CPoint const k = keyboard->getOrigin();
      double const keyboardHeight = keyboard->getHeight();
      bool const underPointer = onScreen.x >= k.x && onScreen.y >= k.y && onScreen.x < k.x + keyboard->getWidth() &&
                                onScreen.y < k.y + keyboardHeight;
      covered += underPointer ? 1 : 0;
      if (underPointer)
        e.saveDesktop("editor-keys-double-click-plus");
      e.clickOnScreen(onScreen, 2);
      e.run(0.3);
      typeKeys(e, "\n");
      EXPECT_TRUE(e.runUntil([&] { return e.find(boxPath) == nullptr; }, 5.0)) << "the name box stays open";
      // Every row the double click added has the name it came with.
      std::vector<std::string> rows = rowsOf(list);
      for (std::string const& kept : before) {
        auto const at = std::find(rows.begin(), rows.end(), kept);
        if (at != rows.end())
          rows.erase(at);
      }
      ASSERT_FALSE(rows.empty()) << "no row added";
      EXPECT_EQ(rows, std::vector<std::string>(rows.size(), name))
          << (underPointer ? "the keyboard lay under the pointer" : "the \"+\" took the second click");
      // The rounds end once the rows added fill the keyboard's height (pixels both).
      if (added > 0) {
        qel::CTextWrapper::CParagraph const &p0 = list->editor->getParagraph(added - 1),
                                           &p1 = list->editor->getParagraph(added);
        if (p0.lines.getCount() > 0 && p1.lines.getCount() > 0)
          addedHeight += (p1.lines[0].y - p0.lines[0].y) * double(rows.size());
        if (addedHeight > keyboardHeight)
          rounds = std::min(rounds, round + 1);
      }
    }
    EXPECT_EQ(covered, 0) << "the keyboard opened under the \"+\" in " << rounds << " double clicks";
    removeAllBanks();
  }
}

// The names a list's item of the shared stores holds, as read again from its file: the banks of
// the item (`bank` empty), else the presets of every bank of it named `bank` ("*": of every bank).
std::vector<std::string> storedNames(bool global, char const* key, std::string const& bank) {
  qel::CAudioPresetBankList banks;
  bool read = false;
  EXPECT_EQ(qeltest::firstLine(qel::loadSharedBankItem(qel::getSharedBankStore(global), CString(key), true, banks, read)), "");
  std::vector<std::string> names;
  for (int b = 0; b < banks.getCount(); ++b) {
    if (bank.empty()) {
      names.push_back(qeltest::text(banks[b].Name));
      continue;
    }
    if (bank != "*" && qeltest::text(banks[b].Name) != bank)
      continue;
    for (int i = 0; i < banks[b].Presets.getCount(); ++i) {
      std::string const full = qeltest::text(banks[b].Presets[i].Name); // the registry's id, ":" and the name
      names.push_back(full.substr(full.find(':') + 1));
    }
  }
  return names;
}

// The four lists a user adds rows to with "+", each with the buttons that open its window.
struct AddableList {
  char const* name;
  std::vector<char const*> openers; // the main window's button, then a button of the window it opened
  std::vector<char const*> first;   // "+" buttons clicked once before, their names kept
  char const* plus;
  char const* list;
  bool global;      // the store of the list's item
  char const* key;  // the item
  bool isBankList;  // the list shows the item's banks, else presets
};
AddableList const kAddableLists[] = {
    {"banks", {"preset-row.preset-manager"}, {}, ".c.banks.buttons.add", kBanks, false, "shared-banks", true},
    {"presets", {"preset-row.preset-manager"}, {".c.banks.buttons.add"}, ".c.presets.buttons.add", kPresets, false,
     "shared-banks", false},
    {"routing presets", {"preset-row.routing-presets"}, {}, ".c.presets.buttons.add", ".c.presets.frame.list", true,
     "routing-presets", false},
    {"colour presets", {"preset-row.colors", ".presets.edit"}, {}, ".c.presets.buttons.add", ".c.presets.frame.list",
     true, "uicolor-presets-user", false},
};

// The list's window, opened as a user opens it: its button in the main window, then each further
// button in the window that opened. A window with no root where something did not open.
Window openListWindow(RigEditor& e, AddableList const& listed) {
  Window w = open(e, listed.openers[0]);
  for (size_t i = 1; w.root && i < listed.openers.size(); ++i) {
    std::vector<Surface*> const before = e.surfaces();
    clickIn(e, w, viewIn(w, listed.openers[i]));
    w.surface = e.openedSince(before);
    w.root = nullptr;
    if (!w.surface) {
      ADD_FAILURE() << listed.openers[i] << " opened no window";
      break;
    }
    e.run(0.3);
    w.root = windowOn(e.find("ui"), w.surface);
  }
  return w;
}

// A double click on a list's "+" makes two rows, as two clicks do: the name box that the first
// press opened (with the on-screen keyboard, which leaves "+" free) takes the run from "+" for
// none of its presses. The first row keeps the name it came with, the second has its name box
// open, and the name typed then is the second row's, in the list and in the item's file: in the
// four lists a user adds to, at every row count from the list's first to one past the rows it
// shows.
TEST(EditorKeysAcceptance, ADoubleClickOnAListsPlusMakesTwoRowsTheSecondWithItsNameBox) {
  for (AddableList const& listed : kAddableLists) {
    SCOPED_TRACE(listed.name);
    removeAllBanks();
    clearStoredItem(listed.global, listed.key);
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Window w = openListWindow(e, listed);
    ASSERT_NE(w.root, nullptr);
    qel::CTextView* const list = listAfterPluses(e, w, listed.list, listed.first);
    ASSERT_NE(list, nullptr);
    std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
    // The presets of the bank the list shows (the one just added), else the whole item.
    auto* const banks = qel::detail::objectAs<qel::CTextView>(viewIn(w, kBanks));
    std::string bank = listed.isBankList ? std::string() : std::string("*");
    if (!listed.isBankList && !listed.first.empty()) {
      ASSERT_NE(banks, nullptr);
      bank = qeltest::text(banks->getParagraphText(banks->getSelectedParagraph()));
    }
    qel::CView* const plus = viewIn(w, listed.plus);
    ASSERT_NE(plus, nullptr);
    qel::CRectangle const r = plus->getViewArea()->TotalRect;
    qel::CPoint const local{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)};
    qel::CPoint const onScreen{w.surface->getOrigin().x + local.x, w.surface->getOrigin().y + local.y};
    bool wasScrolled = false; // the list held more rows than it shows before the last round
    bool broke = false;
    for (int round = 0; round < 40 && !wasScrolled && !broke; ++round) {
      wasScrolled = list->getDoubleAttribute(CString("offset-y")) > 0.0;
      std::vector<std::string> const rows = rowsOf(list);
      std::vector<std::string> const stored = storedNames(listed.global, listed.key, bank);
      SCOPED_TRACE(std::to_string(rows.size()) + " rows");
      e.clickAt(local, w.surface);
      ASSERT_TRUE(e.runUntil([&] { return e.find(boxPath) != nullptr; }, 5.0)) << "no name box";
      e.clickOnScreen(onScreen, 2);
      e.run(0.5);
      std::vector<std::string> const doubled = rowsOf(list);
      int const added = list->getSelectedParagraph();
      qel::CObject* const box = e.find(boxPath);
      bool ok = doubled.size() == rows.size() + 2 && box && box->getIntAttribute(CString("paragraph-index")) == added;
      EXPECT_EQ(doubled.size(), rows.size() + 2) << "the double click made other than two rows";
      EXPECT_NE(box, nullptr) << "the new row has no name box";
      if (box) {
        EXPECT_EQ(box->getIntAttribute(CString("paragraph-index")), added) << "the box is not the selected row's";
        std::string const name = "Row" + std::to_string(round);
        typeKeys(e, name + "\n");
        ok = e.runUntil([&] { return e.find(boxPath) == nullptr; }, 5.0) && ok;
        EXPECT_EQ(e.find(boxPath), nullptr) << "the name box stays open";
        std::vector<std::string> const now = rowsOf(list);
        std::vector<std::string> const storedNow = storedNames(listed.global, listed.key, bank);
        ok = ok && now.size() == rows.size() + 2 && std::count(now.begin(), now.end(), name) == 1 &&
             storedNow.size() == stored.size() + 2 && std::count(storedNow.begin(), storedNow.end(), name) == 1;
        EXPECT_EQ(now.size(), rows.size() + 2);
        EXPECT_EQ(std::count(now.begin(), now.end(), name), 1) << ::testing::PrintToString(now);
        EXPECT_EQ(storedNow.size(), stored.size() + 2) << ::testing::PrintToString(storedNow);
        EXPECT_EQ(std::count(storedNow.begin(), storedNow.end(), name), 1) << ::testing::PrintToString(storedNow);
      }
      if (!ok) {
        e.saveDesktop("editor-keys-double-click-two-rows");
        broke = true;
      }
    }
    EXPECT_TRUE(wasScrolled || broke) << "the rows never passed what the list shows";
    clearStoredItem(listed.global, listed.key);
    removeAllBanks();
  }
}

// The shown window on top at a place of the desktop, which a click there reaches; null for none.
Surface* topAt(RigEditor& e, qel::CPoint at) {
  std::vector<Surface*> const stack = e.surfaces();
  for (auto s = stack.rbegin(); s != stack.rend(); ++s) {
    qel::CPoint const origin = (*s)->getOrigin();
    if ((*s)->isVisible() && at.x >= origin.x && at.y >= origin.y && at.x < origin.x + (*s)->getWidth() &&
        at.y < origin.y + (*s)->getHeight())
      return *s;
  }
  return nullptr;
}

// "+" clicked again a second after the last (and, in the second round, as the second press of a
// double click, the box having taken the typing), while the row it made still has its name box
// open: that box is taken as typed (as a click elsewhere takes it), and the second row opens a box
// of its own, which takes the keys. In the four lists a user adds to, twice each: each row carries
// the name typed into it, in the list and in the item's file. At every scale without the
// on-screen keyboard, and with it, which leaves the "+" to click.
TEST(EditorKeysAcceptance, PlusAgainWhileTheNewRowsNameBoxIsOpenOpensTheNextRowsBox) {
  struct Run {
    double scale;
    bool keyboard; // the on-screen keyboard (a global setting)
  } const runs[] = {{0.8, false}, {1.0, false}, {1.25, false}, {1.0, true}};
  CString const keyboardItem("show-virtual-keyboard");
  // The setting as the user had it comes back, however the test ends.
  struct Kept {
    CString item, value;
    ~Kept() { qel::AppDataGlobal.setString(item, value, nullptr); }
  } const kept{keyboardItem, qel::AppDataGlobal.getString(keyboardItem, CString())};
  for (Run const& run : runs)
    for (AddableList const& listed : kAddableLists) {
      double const scale = run.scale;
      SCOPED_TRACE(std::string(listed.name) + " at " + percent(scale) + " %" + (run.keyboard ? " with" : " without") +
                   " the on-screen keyboard");
      ASSERT_EQ(qeltest::firstLine(qel::AppDataGlobal.setString(keyboardItem, CString(run.keyboard ? "true" : "false"), nullptr)), "");
      removeAllBanks();
      clearStoredItem(listed.global, listed.key);
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Window w = openListWindow(e, listed);
      ASSERT_NE(w.root, nullptr);
      qel::CTextView* const list = listAfterPluses(e, w, listed.list, listed.first);
      ASSERT_NE(list, nullptr);
      std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
      auto* const banks = qel::detail::objectAs<qel::CTextView>(viewIn(w, kBanks));
      std::string bank = listed.isBankList ? std::string() : std::string("*");
      if (!listed.isBankList && !listed.first.empty()) {
        ASSERT_NE(banks, nullptr);
        bank = qeltest::text(banks->getParagraphText(banks->getSelectedParagraph()));
      }
      qel::CView* const plus = viewIn(w, listed.plus);
      ASSERT_NE(plus, nullptr);
      qel::CRectangle const r = plus->getViewArea()->TotalRect;
      qel::CPoint const onScreen{w.surface->getOrigin().x + std::floor(r.x + r.width / 2),
                                 w.surface->getOrigin().y + std::floor(r.y + r.height / 2)};
      // The box open on the selected row, the one "+" made.
      auto boxOnSelectedRow = [&] {
        qel::CObject* const box = e.find(boxPath);
        return box && box->getIntAttribute(CString("paragraph-index")) == list->getSelectedParagraph();
      };
      std::vector<std::string> const rows = rowsOf(list);
      std::vector<std::string> const stored = storedNames(listed.global, listed.key, bank);
      std::vector<std::string> names;
      for (int round = 0; round < 2; ++round) {
        std::string const first = "First" + std::to_string(round), second = "Second" + std::to_string(round);
        ASSERT_EQ(e.clickOnScreen(onScreen), w.surface) << "\"+\" lies under another window";
        ASSERT_TRUE(e.runUntil(boxOnSelectedRow, 5.0)) << "no name box on the first new row";
        typeKeys(e, first);
        e.run(0.6);
        // The on-screen keyboard leaves the "+" to click again.
        ASSERT_EQ(topAt(e, onScreen), w.surface) << "\"+\" lies under another window";
        e.clickOnScreen(onScreen, round == 0 ? 1 : 2);
        EXPECT_TRUE(e.runUntil([&] { return rowsOf(list).size() == rows.size() + names.size() + 2 && boxOnSelectedRow(); }, 5.0))
            << "no name box on the second new row: " << ::testing::PrintToString(rowsOf(list));
        typeKeys(e, second + "\n");
        EXPECT_TRUE(e.runUntil([&] { return e.find(boxPath) == nullptr; }, 5.0)) << "the name box stays open";
        names.push_back(first);
        names.push_back(second);
      }
      std::vector<std::string> const now = rowsOf(list);
      std::vector<std::string> const storedNow = storedNames(listed.global, listed.key, bank);
      EXPECT_EQ(names.size(), 4u);
      EXPECT_EQ(now.size(), rows.size() + names.size()) << ::testing::PrintToString(now);
      EXPECT_EQ(storedNow.size(), stored.size() + names.size()) << ::testing::PrintToString(storedNow);
      for (std::string const& name : names) {
        EXPECT_EQ(std::count(now.begin(), now.end(), name), 1) << name << " in " << ::testing::PrintToString(now);
        EXPECT_EQ(std::count(storedNow.begin(), storedNow.end(), name), 1)
            << name << " in " << ::testing::PrintToString(storedNow);
      }
      if (HasFailure())
        e.saveDesktop("editor-keys-plus-again-" + std::string(listed.isBankList ? "banks" : listed.key) + "-" + percent(scale));
      clearStoredItem(listed.global, listed.key);
      removeAllBanks();
    }
}

} // namespace keys
} // namespace qeltest::editorrig
