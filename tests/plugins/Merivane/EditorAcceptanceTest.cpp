// The editor as a new user meets it in a host: the embedded description over the real core behind
// the VST 3 component, driven by input. Two tables: what a user does and the host edits it sends,
// and what is in effect and what the editor draws for it, for the editor opened on an instance
// that a host already changed (bypass, a restored state, a program, parameter values) and for
// changes while it is open. Every group-bound control is tried in the first and in the second
// channel group. The pictures of each run are kept in the build folder.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CObject.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/CWindowRenderer.h"
#include "Support/AddressSpaceLimit.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace acceptance {

using qel::CObject;
using qel::CString;

std::string const kModes[] = {"Msec", "Meter", "Foot"};

std::string perform(int id, double value) { return "perform " + std::to_string(id) + " " + std::to_string(value); }

// The last value each host parameter was sent, and whether every gesture was closed.
std::map<int, double> performed(std::vector<std::string> const& edits, bool& balanced) {
  std::map<int, double> last;
  std::map<int, int> open;
  balanced = true;
  for (std::string const& call : edits) {
    int id = 0;
    double value = 0.0;
    if (std::sscanf(call.c_str(), "perform %d %lf", &id, &value) == 2) {
      last[id] = value;
      balanced = balanced && open[id] > 0;
    } else if (std::sscanf(call.c_str(), "begin %d", &id) == 1) {
      ++open[id];
    } else if (std::sscanf(call.c_str(), "end %d", &id) == 1) {
      balanced = balanced && open[id]-- > 0;
    }
  }
  for (auto const& [id, count] : open)
    balanced = balanced && count == 0;
  return last;
}

// The host values of a number typed into a digit box of `group`: digit d of the value, least
// significant first, as parameter `first(group) + d`; digits that stay 0 are not sent.
std::map<int, double> digits(long value, int group, int (*first)(int, int)) {
  std::map<int, double> out;
  for (int d = 0; value > 0; ++d, value /= 10)
    if (value % 10)
      out[first(group, d)] = double(value % 10) / 9.0;
  return out;
}

// Values as the host's record of them reads (six decimals).
std::map<int, double> asRecorded(std::map<int, double> values) {
  for (auto& [id, value] : values)
    value = std::stod(std::to_string(value));
  return values;
}

// A host state with bypass on and 123.45 m in the first group, made in an instance of its own.
std::string bypassedState() {
  RigHost source;
  EXPECT_TRUE(source.ok);
  source.setParam(qeltest::kBypass, 1.0);
  source.setParam(qeltest::delayMode(0), 0.5);
  for (auto const& [id, value] : digits(12345, 0, qeltest::aDelay))
    source.setParam(id, value);
  return source.state();
}

// The Bypass button's face off, and on as the user's click leaves it: the references of "on".
struct Faces {
  double off = 0.0, on = 0.0;
};
Faces bypassFaces() {
  Faces faces;
  RigHost h;
  RigEditor e(h);
  EXPECT_TRUE(e.ok()) << e.loadError;
  if (!e.ok())
    return faces;
  faces.off = e.brightness("top-row.bypass");
  e.click("top-row.bypass");
  e.run(0.3);
  faces.on = e.brightness("top-row.bypass");
  EXPECT_GT(std::fabs(faces.on - faces.off), 10.0);
  return faces;
}

class EditorAcceptance : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(host.ok); }
  RigHost host;
};

// What a user does in the main window, in the first and in the second group, and the host edits
// that it sends: each a closed gesture on the parameters of the shown group alone.
TEST_F(EditorAcceptance, EveryUserEditReachesTheHostAsTheParameterOfTheShownGroup) {
  struct Row {
    char const* name;
    std::function<void(RigEditor&)> act;
    std::function<std::map<int, double>(int group)> sent;
  };
  Row const rows[] = {
      {"bypass clicked", [](RigEditor& e) { e.click("top-row.bypass"); },
       [](int) { return std::map<int, double>{{qeltest::kBypass, 1.0}}; }},
      {"unit Meter chosen", [](RigEditor& e) { choose(e, "delay.delay-time-mode", 1); },
       [](int g) { return std::map<int, double>{{qeltest::delayMode(g), 0.5}}; }},
      {"unit Foot chosen", [](RigEditor& e) { choose(e, "delay.delay-time-mode", 2); },
       [](int g) { return std::map<int, double>{{qeltest::delayMode(g), 1.0}}; }},
      {"123.45 typed as milliseconds",
       [](RigEditor& e) {
         e.click("delay.adelay-box.readout");
         e.type("123.45");
       },
       [](int g) { return digits(12345, g, qeltest::aDelay); }},
      {"480 typed as samples",
       [](RigEditor& e) {
         e.click("delay.sdelay-box.readout");
         e.type("480");
       },
       [](int g) { return digits(480, g, qeltest::sDelay); }},
  };
  for (int group : {0, 1})
    for (Row const& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " in group " + std::to_string(group + 1));
      RigHost fresh;
      ASSERT_TRUE(fresh.ok);
      RigEditor e(fresh);
      ASSERT_TRUE(e.ok()) << e.loadError;
      if (group == 1) {
        splitChannelsIntoTwoGroups(e);
        showGroup(e, 1);
      }
      fresh.takeEdits();
      row.act(e);
      bool balanced = false;
      std::vector<std::string> const edits = fresh.takeEdits();
      EXPECT_EQ(performed(edits, balanced), asRecorded(row.sent(group))) << ::testing::PrintToString(edits);
      EXPECT_TRUE(balanced) << ::testing::PrintToString(edits);
    }
}

// The group switch (Solo) changes and shows the shown group's value, not the first group's.
TEST_F(EditorAcceptance, SoloSwitchesTheShownGroup) {
  char const* const solo = "plugin.modMain.io-params.channel-group-solo";
  for (int group : {0, 1}) {
    SCOPED_TRACE("group " + std::to_string(group + 1));
    RigHost fresh;
    ASSERT_TRUE(fresh.ok);
    RigEditor e(fresh);
    ASSERT_TRUE(e.ok()) << e.loadError;
    splitChannelsIntoTwoGroups(e);
    showGroup(e, group);
    e.click("top-row.group-solo");
    e.run(0.3);
    EXPECT_EQ(fresh.param(solo, group), 1.0);
    EXPECT_EQ(fresh.param(solo, 1 - group), 0.0);
    EXPECT_TRUE(e.flag("ui.main-window.top-row.group-solo", "is-active"));
    showGroup(e, 1 - group);
    EXPECT_FALSE(e.flag("ui.main-window.top-row.group-solo", "is-active"));
  }
}

// The delay read-out shows the delay that the typed time and samples make, in the unit of the
// shown group, and follows the group shown.
TEST_F(EditorAcceptance, TheDelayReadOutShowsTheTypedTimeSamplesAndUnitOfTheShownGroup) {
  struct Row {
    char const* ms;
    char const* samples;
    int mode;
    char const* shown; // time, unit, samples as drawn
  } const rows[] = {
      {"9.99", "", 0, "9.99 Msec"},     {"123.45", "", 0, "123.45 Msec"}, {"1234.56", "", 0, "1234.56 Msec"},
      {"0", "", 1, "0.00 Meter"},       {"0", "", 2, "0.00 Foot"},        {"250", "480", 1, "250.00 Meter + 480"},
      {"12.5", "7", 0, "12.50 Msec + 7"},
  };
  auto shown = [](RigEditor& e) {
    std::string text = e.title("delay.readout-row.time") + " " + e.title("delay.readout-row.unit");
    std::string const samples = e.title("delay.samples-row.samples");
    if (!samples.empty() && samples != "0")
      text += " + " + samples;
    return text;
  };
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  splitChannelsIntoTwoGroups(e);
  for (int group : {0, 1}) {
    showGroup(e, group);
    for (Row const& row : rows) {
      SCOPED_TRACE(std::string(row.ms) + " ms, " + row.samples + " samples, unit " + kModes[row.mode] + ", group " +
                   std::to_string(group + 1));
      choose(e, "delay.delay-time-mode", row.mode);
      e.click("delay.adelay-box.readout");
      e.type(row.ms);
      e.click("delay.sdelay-box.readout");
      e.type(*row.samples ? row.samples : "0");
      e.run(0.2);
      EXPECT_EQ(shown(e), row.shown);
      EXPECT_EQ(e.title("delay.delay-time-mode.object0.button"), kModes[row.mode]);
    }
    e.save("editor-acceptance-readout-group" + std::to_string(group + 1));
  }
  // The other group keeps its own: the first group shows what was typed in it last.
  showGroup(e, 0);
  EXPECT_EQ(shown(e), "12.50 Msec + 7");
}

// What the host did before the editor opened, and what the editor shows for it.
TEST_F(EditorAcceptance, TheEditorOpensOnWhatIsInEffect) {
  std::string const saved = bypassedState();
  struct Row {
    char const* name;
    std::function<void(RigHost&)> before;
    bool bypass;
    char const* delay; // the read-out's time and unit
    bool restoredFirst = false; // the state restored before the host sets the instance up
  } const rows[] = {
      {"a fresh instance", [](RigHost&) {}, false, "0.00 Msec"},
      {"bypass set by the host", [](RigHost& h) { h.setParam(qeltest::kBypass, 1.0); }, true, "0.00 Msec"},
      {"host parameters set", [](RigHost& h) {
         h.setParam(qeltest::delayMode(0), 1.0);
         h.setParam(qeltest::aDelay(0, 2), 5.0 / 9.0);
       }, false, "5.00 Foot"},
      {"a restored state", [&](RigHost& h) { EXPECT_EQ(h.load(saved), Steinberg::kResultOk); }, true, "123.45 Meter"},
      {"a program chosen by the host, then the state", [&](RigHost& h) {
         h.chooseProgram(1);
         EXPECT_EQ(h.load(saved), Steinberg::kResultOk);
       }, true, "123.45 Meter"},
      {"a project opened: the state restored before the instance starts", [](RigHost&) {}, true, "123.45 Meter", true},
  };
  Faces const faces = bypassFaces();
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    RigHost h(row.restoredFirst ? saved : std::string());
    ASSERT_TRUE(h.ok);
    row.before(h);
    h.takeEdits();
    RigEditor e(h);
    ASSERT_TRUE(e.ok()) << e.loadError;
    e.run(0.3);
    EXPECT_EQ(e.flag("ui.main-window.top-row.bypass", "is-active"), row.bypass);
    EXPECT_NEAR(e.brightness("top-row.bypass"), row.bypass ? faces.on : faces.off, 2.0);
    EXPECT_EQ(e.title("delay.readout-row.time") + " " + e.title("delay.readout-row.unit"), row.delay);
    // Neither what the host did nor the editor's opening is a step to undo, nor an edit.
    EXPECT_EQ(e.flag("ui.main-window.top-row.history.button-undo", "is-disabled"), true);
    EXPECT_EQ(e.flag("ui.main-window.top-row.history.button-redo", "is-disabled"), true);
    EXPECT_EQ(h.takeEdits(), std::vector<std::string>());
    e.save(std::string("editor-acceptance-opened-") + (row.bypass ? "bypassed-" : "") + std::to_string(&row - rows));
  }
}

// Changes a host makes while the editor is open reach what the editor shows.
TEST_F(EditorAcceptance, HostChangesWhileOpenAreShown) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  host.setParam(qeltest::kBypass, 1.0);
  host.setParam(qeltest::delayMode(0), 0.5);
  host.setParam(qeltest::aDelay(0, 3), 2.0 / 9.0);
  e.run(0.3);
  EXPECT_EQ(e.flag("ui.main-window.top-row.bypass", "is-active"), true);
  EXPECT_EQ(e.title("delay.readout-row.time") + " " + e.title("delay.readout-row.unit"), "20.00 Meter");
  EXPECT_EQ(e.title("delay.delay-time-mode.object0.button"), "Meter");
  EXPECT_EQ(host.takeEdits(), std::vector<std::string>());
}

// The A/B switch shows the live side: its label in bold and in "Selection", the other plain in
// "ButtonAB"; the bold letter is drawn with clearly more ink. A click swaps them.
TEST_F(EditorAcceptance, TheABSwitchShowsTheLiveSide) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  struct Look {
    char const* a;
    char const* b;
  } const looks[] = {{"[B]A[/B]", "B"}, {"A", "[B]B[/B]"}};
  for (int side : {0, 1}) {
    SCOPED_TRACE(side ? "B live" : "A live");
    if (side)
      e.click("top-row.ab");
    EXPECT_EQ(e.title("top-row.ab.labels.a"), looks[side].a);
    EXPECT_EQ(e.title("top-row.ab.labels.b"), looks[side].b);
    double const live = e.brightness(side ? "top-row.ab.labels.b" : "top-row.ab.labels.a");
    double const other = e.brightness(side ? "top-row.ab.labels.a" : "top-row.ab.labels.b");
    EXPECT_GT(live - other, 15.0) << live << " against " << other;
  }
  e.save("editor-acceptance-ab");
  for (std::string const& line : e.console.lines)
    EXPECT_EQ(line.find("Errors in caption"), std::string::npos) << line;
}

// The popups list what their entries say and mark the current choice.
TEST_F(EditorAcceptance, PopupsListTheirEntriesAndMarkTheCurrentOne) {
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  // Every channel shown: the four groups of the default grouping are listed.
  e.click("top-row.show-all-channels");
  e.run(0.3);
  showGroup(e, 1);
  EXPECT_EQ(popupOf(e, "top-row.group-selector.value-selector.object0.button"),
            (std::vector<std::string>{"STEREO", ">G-2", "G-3", "G-4"}));
  choose(e, "delay.delay-time-mode", 1);
  EXPECT_EQ(popupOf(e, "delay.delay-time-mode.object0.button"),
            (std::vector<std::string>{"Msec", ">Meter", "Foot"}));
  // The undo history marks the step the instance is at: the last one, and after an undo the one
  // before it.
  std::vector<std::string> history = popupOf(e, "top-row.history.button-select");
  ASSERT_GE(history.size(), 2u) << ::testing::PrintToString(history);
  EXPECT_EQ(history.back().rfind(">", 0), 0u) << ::testing::PrintToString(history);
  e.click("top-row.history.button-undo");
  e.run(0.3);
  history = popupOf(e, "top-row.history.button-select");
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[history.size() - 2].rfind(">", 0), 0u) << ::testing::PrintToString(history);
  e.save("editor-acceptance-popups");

  // The quick preset list: a bank's sub-list marks the program in effect, here the third one,
  // which the host chose.
  host.chooseProgram(2);
  e.run(0.3);
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("preset-row.quick-preset-list");
  qel::platform::COffscreenSurface* banks = e.openedSince(before);
  ASSERT_NE(banks, nullptr);
  e.run(0.2);
  CObject* bankWindow = windowOn(e.find("ui"), banks);
  ASSERT_NE(bankWindow, nullptr);
  std::vector<std::string> const bankNames = listedIn(bankWindow);
  std::vector<qel::platform::COffscreenSurface*> const withBanks = e.surfaces();
  // A click on the Session Bank's row opens its presets beside it.
  clickRow(e, popupOn(e, banks), 0);
  qel::platform::COffscreenSurface* programs = e.openedSince(withBanks);
  ASSERT_NE(programs, nullptr) << ::testing::PrintToString(bankNames);
  e.run(0.2);
  std::vector<std::string> const listed = listedIn(windowOn(e.find("ui"), programs));
  e.save("editor-acceptance-quick-presets");
  std::vector<size_t> marked;
  for (size_t i = 0; i < listed.size(); ++i)
    if (listed[i].find("[IMG=is.button#ArrowRight:Text]") != std::string::npos)
      marked.push_back(i);
  EXPECT_EQ(marked, std::vector<size_t>{2}) << ::testing::PrintToString(bankNames) << " " << ::testing::PrintToString(listed);
}

// A colour typed into the colour editor is one step of the undo history: Undo brings the old
// colours and colour preset name back (what is drawn and what the colour editor shows), Redo the
// new ones. The colours
// are the editor's own: the host hears of no parameter and saves the same state throughout.
TEST_F(EditorAcceptance, AColourEditIsOneUndoStep) {
  // A user who never chose a colour preset, whatever an earlier case of this program chose or
  // edited: the stored name is what a store without it answers.
  CString neverChosen;
  for (int i = 0; i < host.c->GlobalParams.getCount(); ++i)
    if (qeltest::text(host.c->GlobalParams[i].Key) == "uicolor-name")
      neverChosen = host.c->GlobalParams[i].DefaultText;
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(CString("uicolor-name"), neverChosen, nullptr)), "");
  std::string const saved = host.state();
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  qel::platform::COffscreenSurface* colours = openColours(e);
  ASSERT_NE(colours, nullptr);
  CObject* window = windowOn(e.find("ui"), colours);
  ASSERT_NE(window, nullptr);
  auto* readOut = qel::detail::objectAs<qel::CView>(findEndingWith(window, ".picker.color-frame.editbox.readout"));
  ASSERT_NE(readOut, nullptr);
  ASSERT_TRUE(selectColour(e, window, "Panel"));
  auto lower = [](std::string t) {
    for (char& ch : t)
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  };
  auto shownTone = [&] { return lower(qeltest::text(readOut->getStringAttribute(CString("title")))); };
  auto panelTone = [&] { return lower(e.attribute("ui.palette.Panel", "tone")); };
  auto history = [&] { return entriesOf(e.find("ui.main-window.top-row.history.history-list")); };
  // The colour preset's name: "User" once a colour is edited.
  CObject* presetName = findEndingWith(window, ".presets.preset-selector");
  ASSERT_NE(presetName, nullptr);
  auto named = [&] { return qeltest::text(presetName->getStringAttribute(CString("title"))); };
  auto undoable = [&] { return !e.flag("ui.main-window.top-row.history.button-undo", "is-disabled"); };
  auto redoable = [&] { return !e.flag("ui.main-window.top-row.history.button-redo", "is-disabled"); };
  // Pixels of the main window that differ between two pictures of it.
  auto changed = [](std::vector<uint32_t> const& a, std::vector<uint32_t> const& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      n += a[i] != b[i];
    return n;
  };

  std::string const oldTone = panelTone();
  std::string const oldName = named();
  ASSERT_NE(oldName, "User");
  ASSERT_EQ(shownTone(), oldTone);
  ASSERT_EQ(history(), std::vector<std::string>{"Undo history start"});
  std::vector<uint32_t> const oldPixels = e.pixels();
  size_t const all = oldPixels.size();
  e.save("editor-acceptance-colour-before");

  qel::CRectangle const r = readOut->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, colours);
  e.type("b04020");
  e.run(0.3);
  ASSERT_EQ(panelTone(), "b04020");
  EXPECT_EQ(named(), "User");
  std::vector<uint32_t> const newPixels = e.pixels();
  e.save("editor-acceptance-colour-edited");
  EXPECT_GT(changed(oldPixels, newPixels), all / 4);
  EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Palette change"}));
  EXPECT_TRUE(undoable());
  EXPECT_FALSE(redoable());
  EXPECT_EQ(host.state(), saved);

  // Undo and Redo: only the history's own buttons are drawn otherwise than the colours say.
  struct Step {
    char const* button;
    std::string tone, name;
    std::vector<uint32_t> const& drawn;
    bool undo, redo;
  } const steps[] = {
      {"top-row.history.button-undo", oldTone, oldName, oldPixels, false, true},
      {"top-row.history.button-redo", "b04020", "User", newPixels, true, false},
      {"top-row.history.button-undo", oldTone, oldName, oldPixels, false, true},
  };
  for (Step const& step : steps) {
    SCOPED_TRACE(step.button);
    e.click(step.button);
    e.run(0.3);
    EXPECT_EQ(panelTone(), step.tone);
    EXPECT_EQ(shownTone(), step.tone);
    EXPECT_EQ(named(), step.name);
    EXPECT_LT(changed(step.drawn, e.pixels()), all / 100);
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(undoable(), step.undo);
    EXPECT_EQ(redoable(), step.redo);
    e.save(std::string("editor-acceptance-colour-") + (step.undo ? "redone" : "undone"));
  }
  EXPECT_EQ(host.takeEdits(), std::vector<std::string>());
  EXPECT_EQ(host.state(), saved);
}

// The rows of the band drawn in a colour in one column of a window: the first and the last, or
// {-1, -1} when the colour is not there.
std::pair<int, int> bandIn(qel::platform::COffscreenSurface const* s, int x, int top, int bottom, uint32_t colour) {
  std::pair<int, int> band{-1, -1};
  for (int y = top; y < bottom; ++y)
    if ((s->getPixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
      if (band.first < 0)
        band.first = y;
      band.second = y;
    }
  return band;
}

// The preset manager's lists are walked with the keys once a click has given them the keyboard:
// the arrows step a row, Page Up and Page Down ten, Home and End go to the ends, and the list
// scrolls so that the selected row is drawn inside it, also past the rows that fit at first. A
// step in the bank list shows that bank's presets, as a click does.
TEST_F(EditorAcceptance, ThePresetListsAreWalkedWithTheKeysAndScrollToTheSelectedRow) {
  using qel::CTextEditor;
  // No bank remembered from an earlier window: the manager opens on the Session Bank.
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr)), "");
  RigEditor e(host);
  ASSERT_TRUE(e.ok()) << e.loadError;
  std::vector<qel::platform::COffscreenSurface*> const before = e.surfaces();
  e.click("preset-row.preset-manager");
  qel::platform::COffscreenSurface* window = e.openedSince(before);
  ASSERT_NE(window, nullptr);
  e.run(0.3);
  CObject* manager = windowOn(e.find("ui"), window);
  ASSERT_NE(manager, nullptr);
  std::string const base = qeltest::text(manager->getFullName());
  auto list = [&](char const* path) { return qel::detail::objectAs<qel::CTextView>(e.find(base + path)); };
  qel::CTextView* presets = list(".c.presets.frame.list");
  ASSERT_NE(presets, nullptr);
  int const count = presets->getShownParagraphCount();
  int const last = count - 1;
  // The part of the list that is shown; its content (the total rectangle) moves as it scrolls.
  qel::CRectangle const shown = presets->getViewArea()->ClipRect;
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  presets->getViewArea()->getInnerBorder(left, top, right, bottom);
  auto rowMiddle = [&](int row) {
    qel::CTextWrapper::CParagraph const& p = presets->editor->getParagraph(row);
    return presets->getViewArea()->TotalRect.y + top + p.y + p.height / 2;
  };
  ASSERT_GT(rowMiddle(last), shown.y + shown.height) << "more presets than the list shows at once: " << count;

  // A click on the second row gives the list the keyboard; the band it draws is the selection's.
  e.clickAt(qel::CPoint{std::floor(shown.x + shown.width / 3), std::floor(rowMiddle(1))}, window);
  ASSERT_EQ(presets->getSelectedParagraph(), 1);
  int const probeX = int(shown.x + shown.width * 0.8); // right of the names, left of the scroller
  uint32_t const selection = window->getPixel(probeX, int(rowMiddle(1)));
  int const rowHeight = int(presets->editor->getParagraph(1).height);

  struct Step {
    uint32_t key;
    int times;
    int row; // the selected row after it
  };
  Step const steps[] = {
      {CTextEditor::kKeyDown, last - 1, last},          {CTextEditor::kKeyDown, 1, last},
      {CTextEditor::kKeyUp, 1, last - 1},               {CTextEditor::kKeyHome, 1, 0},
      {CTextEditor::kKeyUp, 1, 0},                      {CTextEditor::kKeyPageDown, 1, std::min(10, last)},
      {CTextEditor::kKeyHome, 1, 0},                    {CTextEditor::kKeyEnd, 1, last},
      {CTextEditor::kKeyPageUp, 1, std::max(0, last - 10)},
  };
  for (Step const& step : steps) {
    for (int i = 0; i < step.times; ++i)
      e.key(step.key, "");
    e.run(0.3);
    SCOPED_TRACE("key " + std::to_string(step.key) + " to row " + std::to_string(step.row));
    EXPECT_EQ(presets->getSelectedParagraph(), step.row);
    // The selected row's band is drawn where the row is, inside the shown part of the list.
    std::pair<int, int> const band = bandIn(window, probeX, int(shown.y), int(shown.y + shown.height), selection);
    double const middle = rowMiddle(step.row);
    EXPECT_GT(middle, shown.y);
    EXPECT_LT(middle, shown.y + shown.height);
    EXPECT_LE(band.first, int(middle));
    EXPECT_GE(band.second, int(middle));
    EXPECT_GE(band.second - band.first + 1, rowHeight) << "a whole row";
  }
  e.save("editor-acceptance-preset-list-keys");

  // The bank list: a click on the Factory ROM, then Up shows the Session Bank's presets again.
  qel::CTextView* banks = list(".c.banks.frame.list");
  ASSERT_NE(banks, nullptr);
  ASSERT_EQ(banks->getSelectedParagraph(), 0);
  // The names listed, whichever row is selected.
  auto names = [&] {
    std::vector<std::string> listed = listedIn(presets);
    for (std::string& name : listed)
      if (name.rfind(">", 0) == 0)
        name.erase(0, 1);
    return listed;
  };
  std::vector<std::string> const sessionPresets = names();
  qel::CRectangle const bankRect = banks->getViewArea()->TotalRect;
  double bankTop = 0.0, unused = 0.0;
  banks->getViewArea()->getInnerBorder(unused, bankTop, unused, unused);
  qel::CTextWrapper::CParagraph const& factory = banks->editor->getParagraph(1);
  e.clickAt(qel::CPoint{std::floor(bankRect.x + bankRect.width / 3), std::floor(bankRect.y + bankTop + factory.y + factory.height / 2)}, window);
  ASSERT_EQ(banks->getSelectedParagraph(), 1);
  ASSERT_NE(names(), sessionPresets);
  e.key(CTextEditor::kKeyUp, "");
  e.run(0.3);
  EXPECT_EQ(banks->getSelectedParagraph(), 0);
  EXPECT_EQ(names(), sessionPresets);
}

// The same in a host's X11 window (under Xvfb; skipped without a display): the editor opened over
// a restored bypassed state draws Bypass on, and a click by the pointer switches it off with one
// closed gesture on the host's parameter 0.
TEST_F(EditorAcceptance, InAHostsX11WindowBypassShowsAndSwitchesAsOffScreen) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  Faces const faces = bypassFaces();
  ASSERT_EQ(host.load(bypassedState()), Steinberg::kResultOk);
  host.takeEdits();
  RigX11Editor e(host, x);
  ASSERT_TRUE(e.ok());
  EXPECT_NEAR(e.brightness("top-row.bypass"), faces.on, 2.0);
  e.save("editor-acceptance-x11-bypassed");
  EXPECT_EQ(host.takeEdits(), std::vector<std::string>());
  e.click("top-row.bypass");
  EXPECT_EQ(host.takeEdits(), (std::vector<std::string>{"begin 0", perform(0, 0.0), "end 0"}));
  EXPECT_NEAR(e.brightness("top-row.bypass"), faces.off, 2.0);
  e.save("editor-acceptance-x11-bypass-off");
}

// Says on the standard error stream what happened, and ends the process.
[[noreturn]] void sayAndExit(std::string const& said) {
  std::fprintf(stderr, "%s\n", said.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

// A host plays the instance with its editor open, then sets it up at 768 kHz while the process's
// address space has no room left for the history (its limit lowered to what the process holds,
// and a little); then the room comes back and the host activates it again. It runs in a child of
// its own, since the limit is the whole process's.
[[noreturn]] void activateWithoutRoomForTheHistory() {
  RigHost host;
  if (!host.ok)
    sayAndExit("no host");
  RigEditor e(host);
  if (!e.ok())
    sayAndExit("no editor: " + e.loadError);
  e.park();
  e.run(0.2);
  std::string const status = "ui.main-window.status-line.text";
  std::string said = "status before: [" + e.attribute(status, "title") + "]";
  CAudioWrapperVST3* const c = host.c;
  c->setProcessing(false);
  c->setActive(false);

  AddressSpaceLimit limit(size_t(16) << 20);
  if (!limit.isSet())
    sayAndExit("no address space limit to set");
  Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 768000.0};
  bool const setUp = c->setupProcessing(setup) == Steinberg::kResultOk;
  bool const activated = c->setActive(true) == Steinberg::kResultOk;
  limit.restore();
  said += std::string(", set-up ") + (setUp ? "taken" : "refused") + ", activation " + (activated ? "taken" : "refused");
  e.runUntil([&] { return !e.attribute(status, "title").empty(); }, 10.0);
  said += ", status: [" + e.attribute(status, "title") + "]";

  c->setActive(false);
  bool const again = c->setActive(true) == Steinberg::kResultOk;
  said += std::string(", with room: activation ") + (again ? "taken" : "refused");
  e.runUntil([&] { return e.attribute(status, "title").empty(); }, 10.0);
  said += ", status: [" + e.attribute(status, "title") + "]";
  sayAndExit(said);
}

// An instance whose history the system refuses is not played as if it were whole: the host's
// activation fails and the status line tells the user why, until an activation finds the memory.
TEST(EditorWithoutMemory, AnActivationWithoutItsHistoryFailsAndTheStatusLineSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(activateWithoutRoomForTheHistory(), ::testing::ExitedWithCode(0),
              "status before: \\[\\], set-up taken, activation refused, status: \\[The delays are silent: not enough "
              "memory[^]]*\\], with room: activation taken, status: \\[\\]");
}

} // namespace acceptance
} // namespace qeltest::editorrig
