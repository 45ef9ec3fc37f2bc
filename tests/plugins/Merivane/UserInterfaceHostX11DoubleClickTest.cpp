// A double click as a user gives it in a host's X11 window (under Xvfb; skipped without a
// display): the real pointer and button through XTest, so that the display server counts the
// clicks and gives each press to the window under the pointer, over the embedded editor of the
// VST 3 component and its real core. What is checked is what the host hears (its parameter
// edits), what the history holds and what the user sees open or focused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "UI/CDynamicPalette.h"
#include "UI/CTextView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace doubleclick {

using qel::CRectangle;
using qel::CString;

char const* const kGain = "plugin.modMain.modOutGain.gain";

qel::CWindowSharedData* windowsOf(RigX11Editor& e) {
  return qel::detail::objectAs<qel::CWindowSharedData>(e.find("ui.window-shared-data"));
}

// The list of the popup open now; null when none is open.
qel::CTextView* openList(RigX11Editor& e) {
  qel::CWindowSharedData* windows = windowsOf(e);
  qel::CWindowRenderer* popup = windows ? windows->getPopupWindow() : nullptr;
  qel::CObject* root = popup ? popup->getRootView() : nullptr;
  return root ? qel::detail::objectAs<qel::CTextView>(findEndingWith(root, ".list")) : nullptr;
}

// How many presses the editor counted in the run of quick clicks that its last press ended (1: a
// click of its own), as the window system counted them for it.
int runOf(RigX11Editor& e) {
  qel::CWindowSharedData* windows = windowsOf(e);
  return windows ? windows->getHIDInfo().clickCount : 0;
}

// Runs `attempt`, which makes `clicks` presses from a clean state (clickOnScreen, at a hand's pace)
// and returns the run the display server stamped (RigX11Editor::lastRun), until it stamped them as
// one run; an attempt checks what the run did only once it was one. The presses are queued with
// the server at their own times, so only a server starved for the double-click time parts them:
// a few attempts at most, false with a failure when the presses never made one run.
template <class Attempt>
bool asOneRun(int clicks, Attempt&& attempt) {
  int counted = 0;
  for (int tries = 0; tries < 4; ++tries) {
    counted = attempt();
    if (::testing::Test::HasFatalFailure())
      return false;
    if (counted == clicks)
      return true;
  }
  ADD_FAILURE() << "the display server never stamped the " << clicks << " presses as one run of clicks (the last run: "
                << counted << ")";
  return false;
}

std::vector<std::string> historyOf(RigX11Editor& e) { return entriesOf(e.find("ui.main-window.top-row.history.history-list")); }

// The host parameters that the edits performed.
std::set<int> performedIds(std::vector<std::string> const& edits) {
  std::set<int> ids;
  for (auto const& performed : lastPerformed(edits))
    ids.insert(performed.first);
  return ids;
}

// Drags the gain knob up as a user does, until the gain has risen (a loaded display may drop
// the first drag's moves); false when it never does.
bool dragGainUp(RigX11Editor& e, RigHost& host) {
  double const unity = host.param(kGain);
  for (int attempt = 0; attempt < 5; ++attempt) {
    e.drag("gain.knob", -40);
    if (e.runUntil([&] { return host.param(kGain) > unity * 1.05; }, 1.0))
      return true;
  }
  return false;
}

CRectangle intersection(CRectangle const& a, CRectangle const& b) {
  double const x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double const x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return x1 > x0 && y1 > y0 ? CRectangle{x0, y0, x1 - x0, y1 - y0} : CRectangle{};
}

// The list that `list` opened beside itself (a bank's presets), null when none is open.
qel::CTextView* subListOf(qel::CTextView* list) {
  if (!list)
    return nullptr;
  auto const& children = list->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (auto* found = qel::detail::objectAs<qel::CTextView>(findEndingWith(children[i].Ptr, ".list")))
      return found;
  return nullptr;
}

// Every parameter's value as the host reads it, by its id.
std::map<int, double> hostValues(RigHost& host) {
  std::map<int, double> values;
  for (int i = 0; i < host.c->getParameterCount(); ++i) {
    Steinberg::Vst::ParameterInfo info{};
    host.c->getParameterInfo(i, info);
    values[int(info.id)] = host.c->getParamNormalized(info.id);
  }
  return values;
}

// Where a row of a list is drawn on the screen, as far as the list shows it.
CRectangle rowOnScreen(RigX11Editor& e, qel::CTextView* list, int row) {
  qel::CTextWrapper::CLine const& line = list->editor->getParagraph(row).lines[0];
  return intersection(e.onScreen(list, CRectangle{list->getViewArea()->TotalRect.x, list->getDrawOriginY() + line.y,
                                                  list->getDrawSizeX(), line.height}),
                      e.onScreen(list, list->getClipArea()));
}

struct Case {
  char const* name;
  double scale;
  char const* opener;  // the main window's button that opens the list; none: the control itself
  char const* row;     // the row double-clicked
  char const* beneath; // the control of the main window under the row where it is clicked
  std::vector<std::string> steps; // what the history gains
  std::function<std::string(RigX11Editor&)> shown; // what shows the choice, and what it shows then
  char const* shows;
  std::vector<int> kept; // the host parameters of the control beneath that the choice leaves alone
  // The bank row clicked first, whose presets open beside the list: `row` is one of them. A preset
  // sets parameters of its own, so the double click must leave what one click on the row leaves.
  char const* bank = nullptr;
  int clicks = 2; // the presses of the run, all on the row's point
};

// What a choice from a list left, for comparing a double click with a single one.
struct Outcome {
  std::vector<std::string> gained;        // the history's new steps, or all it holds when it was replaced
  std::map<int, double> before, after;    // the host's values
  double dragged = 0.0, gain = 0.0;       // the core's gain before and after
  int run = 0;                            // the presses the display server stamped as one run
};

// Opens the case's list in a fresh editor with the gain knob dragged up, and clicks `clicks` times
// on its row where the control lies beneath; what the user sees then is checked here, once the
// editor counted the presses as one run (out.run).
void chooseOverAControl(qeltest::X11TestHost& x, Case const& c, int clicks, Outcome& out) {
  ScopedUIScale scale(c.scale);
  RigHost host;
  ASSERT_TRUE(host.ok);
  RigX11Editor e(host, x);
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(dragGainUp(e, host));
  out.dragged = host.param(kGain);
  std::vector<std::string> const history = historyOf(e);
  std::vector<uintptr_t> const shownBefore = e.shownWindows();

  e.click(c.opener);
  ASSERT_TRUE(e.runUntil([&] { return openList(e) != nullptr; })) << "the list opens";
  e.run(0.3);
  qel::CTextView* list = openList(e);
  ASSERT_NE(list, nullptr);
  if (c.bank) {
    int const bank = rowNamed(list, c.bank);
    ASSERT_GE(bank, 0) << ::testing::PrintToString(rowsOf(list));
    CRectangle const r = rowOnScreen(e, list, bank);
    e.clickOnScreen(int(r.x + r.width / 3), int(r.y + r.height / 2));
    ASSERT_TRUE(e.runUntil([&] { return subListOf(openList(e)) != nullptr; })) << "the bank's presets open";
    e.run(0.3);
    list = subListOf(openList(e));
    ASSERT_NE(list, nullptr);
  }
  int const row = rowNamed(list, c.row);
  ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(list));
  qel::CView* const control = e.view(c.beneath);
  ASSERT_NE(control, nullptr);
  CRectangle const controlOnScreen = e.onScreen(control, control->getViewArea()->TotalRect);
  CRectangle const both = intersection(rowOnScreen(e, list, row), controlOnScreen);
  ASSERT_GT(both.width, 4.0) << "the row lies over the control";
  ASSERT_GT(both.height, 4.0) << "the row lies over the control";
  // As near the control's middle as the row allows (a knob turns only inside its ring).
  int const px = int(std::clamp(controlOnScreen.x + controlOnScreen.width / 2, both.x + 2, both.x + both.width - 3));
  int const py = int(std::clamp(controlOnScreen.y + controlOnScreen.height / 2, both.y + 2, both.y + both.height - 3));
  host.takeEdits();
  out.before = hostValues(host);

  e.clickOnScreen(px, py, clicks);
  e.run(0.5);
  out.run = e.lastRun();
  if (out.run != clicks)
    return;

  EXPECT_EQ(openList(e), nullptr) << "the choice closes the list";
  // A session program brings the history it keeps: then the history is what it holds.
  std::vector<std::string> const now = historyOf(e);
  if (now.size() >= history.size() && std::equal(history.begin(), history.end(), now.begin()))
    out.gained.assign(now.begin() + std::ptrdiff_t(history.size()), now.end());
  else {
    out.gained = {"(the history replaced by:)"};
    out.gained.insert(out.gained.end(), now.begin(), now.end());
  }
  out.gain = host.param(kGain);
  out.after = hostValues(host);
  if (c.shown) {
    EXPECT_EQ(c.shown(e), c.shows);
  }
  std::set<int> const heard = performedIds(host.takeEdits());
  for (int id : c.kept)
    EXPECT_EQ(heard.count(id), 0u) << "the host heard parameter " << id << " of the control beneath";
  qel::CWindowSharedData* windows = windowsOf(e);
  ASSERT_NE(windows, nullptr);
  std::string const focused = qeltest::text(windows->getFocusedViewName());
  EXPECT_EQ(focused.rfind(qeltest::text(control->getFullName()), 0), std::string::npos)
      << "the control beneath took the focus: " << focused;
  std::vector<uintptr_t> opened;
  for (uintptr_t w : e.shownWindows())
    if (std::find(shownBefore.begin(), shownBefore.end(), w) == shownBefore.end())
      opened.push_back(w);
  EXPECT_EQ(opened, std::vector<uintptr_t>()) << "a window opened";
  // The control was really the one under the pointer.
  qel::CViewBasePlacement* const under = windows->getViewAt(px, py, false);
  EXPECT_TRUE(under && under->descendsFromOrEqual(control)) << (under ? qeltest::text(under->getFullName()) : "nothing");
}

// A double click (and a triple or quadruple one, as impatient users give) on a row of each popup
// list where a control of the main window lies beneath the row, the gain knob dragged up before:
// the row is chosen once, and the later presses reach nothing. The control beneath keeps its
// value (the host hears no edit of the gain), the history holds the choice alone, no window
// opens and no field takes the typing. A preset from a bank's list sets parameters of its own
// (the gain among them, maybe): there the run leaves what one click on the same row leaves in a
// fresh editor, the same steps and the same values, and every parameter the preset leaves alone
// as it was. At 80, 100 and 125 %, where the lists lie over other controls.
TEST(UserInterfaceHostX11DoubleClick, ADoubleClickOnAListRowChoosesItAndLeavesTheControlBeneathAsItWas) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  // The digits of the first group's typed milliseconds and samples, as the host knows them.
  std::vector<int> ms, samples;
  for (int digit = 0; digit < 6; ++digit)
    ms.push_back(qeltest::aDelay(0, digit));
  for (int digit = 0; digit < 5; ++digit)
    samples.push_back(qeltest::sDelay(0, digit));
  char const* const quickPresets = "preset-row.quick-preset-list";
  Case const cases[] = {
      {"quick routing: 2.1 Stereo over the gain knob", 1.0, "preset-row.quick-routing-preset-list", "2.1 Stereo",
       "gain.knob", {"Routing preset activate"}, nullptr, nullptr, {}},
      {"quick routing: 2.1 Stereo over the gain knob", 1.25, "preset-row.quick-routing-preset-list", "2.1 Stereo",
       "gain.knob", {"Routing preset activate"}, nullptr, nullptr, {}},
      {"quick routing: 5.1 Surround (Multi) over the millisecond box", 1.0, "preset-row.quick-routing-preset-list",
       "5.1 Surround (Multi)", "delay.adelay-box.readout", {"Routing preset activate"}, nullptr, nullptr, ms},
      {"quick routing: Dual Mono over the sample box", 1.0, "preset-row.quick-routing-preset-list", "Dual Mono",
       "delay.sdelay-box.readout", {"Routing preset activate"}, nullptr, nullptr, samples},
      {"quick routing: Mid-Side Stereo over the unit's button", 1.0, "preset-row.quick-routing-preset-list",
       "Mid-Side Stereo", "delay.delay-time-mode.object0.button", {"Routing preset activate"}, nullptr, nullptr,
       {qeltest::delayMode(0)}},
      {"unit: Foot over the sample box", 1.0, "delay.delay-time-mode.object0.button", "Foot",
       "delay.sdelay-box.readout", {"Dimension change (STEREO)"},
       [](RigX11Editor& e) { return qeltest::text(e.view("delay.readout-row.unit")->getStringAttribute(CString("title"))); },
       "Foot", samples},
      {"unit: Msec (in effect) over the millisecond box", 1.25, "delay.delay-time-mode.object0.button", "Msec",
       "delay.adelay-box.readout", {}, nullptr, nullptr, ms},
      {"group: STEREO (in effect) over the preset manager's button", 1.0,
       "top-row.group-selector.value-selector.object0.button", "STEREO", "preset-row.preset-manager", {}, nullptr,
       nullptr, {}},
      {"group: STEREO (in effect) over the quick preset list's button", 1.25,
       "top-row.group-selector.value-selector.object0.button", "STEREO", "preset-row.quick-preset-list", {}, nullptr,
       nullptr, {}},
      {"Factory ROM: 32 samples over the gain knob", 1.0, quickPresets, "32 samples", "gain.knob", {}, nullptr, nullptr,
       {}, "Factory ROM"},
      {"Factory ROM: Default over the gain knob", 1.25, quickPresets, "Default", "gain.knob", {}, nullptr, nullptr, {},
       "Factory ROM"},
      {"Factory ROM: Stereo Delay over the Routing window's button", 1.25, quickPresets, "Stereo Delay",
       "window-row.open-routing", {}, nullptr, nullptr, {}, "Factory ROM"},
      {"Session Bank: 64 samples over the gain knob", 1.0, quickPresets, "64 samples", "gain.knob", {}, nullptr, nullptr,
       {}, "Session Bank"},
      // The third and fourth presses of a run go nowhere either (a fourth over the knob would
      // reset it, a third over a read-out would open its entry box and keypad, one over Presets
      // its window).
      {"quick routing: 2.1 Stereo over the gain knob, four clicks", 0.8, "preset-row.quick-routing-preset-list",
       "2.1 Stereo", "gain.knob", {"Routing preset activate"}, nullptr, nullptr, {}, nullptr, 4},
      {"quick routing: 2.1 Stereo over the gain knob, four clicks", 1.0, "preset-row.quick-routing-preset-list",
       "2.1 Stereo", "gain.knob", {"Routing preset activate"}, nullptr, nullptr, {}, nullptr, 4},
      {"quick routing: 5.1 Surround (Multi) over the gain's read-out, three clicks", 1.0,
       "preset-row.quick-routing-preset-list", "5.1 Surround (Multi)", "gain.readout", {"Routing preset activate"},
       nullptr, nullptr, {}, nullptr, 3},
      {"group: STEREO (in effect) over the preset manager's button, three clicks", 1.25,
       "top-row.group-selector.value-selector.object0.button", "STEREO", "preset-row.preset-manager", {}, nullptr, nullptr,
       {}, nullptr, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(c.scale * 100)) + " %");
    Outcome twice;
    if (!asOneRun(c.clicks, [&] {
          twice = Outcome();
          chooseOverAControl(x, c, c.clicks, twice);
          return twice.run;
        }))
      return;
    if (!c.bank) {
      EXPECT_EQ(twice.gained, c.steps);
      EXPECT_NEAR(twice.gain, twice.dragged, 1e-9) << "the knob beneath moved";
      continue;
    }
    Outcome once;
    if (!asOneRun(1, [&] {
          once = Outcome();
          chooseOverAControl(x, c, 1, once);
          return once.run;
        }))
      return;
    ASSERT_FALSE(once.gained.empty()) << "one click chooses the preset";
    EXPECT_EQ(twice.gained, once.gained);
    // What the preset set is what one click set; the rest, the gain dragged up among it unless the
    // preset sets it, is as it was.
    bool const presetSetsGain = std::fabs(once.gain - once.dragged) > 1e-9;
    EXPECT_NEAR(twice.gain, presetSetsGain ? once.gain : twice.dragged, 1e-9) << "the knob beneath moved";
    for (auto const& [id, value] : twice.after) {
      bool const set = std::fabs(once.after[id] - once.before[id]) > 1e-9;
      EXPECT_NEAR(value, set ? once.after[id] : twice.before[id], 1e-9) << "parameter " << id;
    }
  }
}

// A double click aimed at one view still reaches it whole, both presses: on the gain knob it
// resets the gain (the host hears it), in the millisecond box it leaves the typing there, on Undo
// it takes back two steps and on Redo brings them back, on A/B it switches twice (those three at
// 100 % only). Each case in turn in one editor per scale, made again from its state (`prepare`)
// when the display did not count its presses as one run.
TEST(UserInterfaceHostX11DoubleClick, ADoubleClickOnAControlStillReachesIt) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  char const* const kAB = "plugin.modMain.ab-state";
  for (double scale : {1.0, 1.25}) {
    SCOPED_TRACE(std::to_string(int(scale * 100)) + " %");
    ScopedUIScale scaled(scale);
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigX11Editor e(host, x);
    ASSERT_TRUE(e.ok());
    double const unity = host.param(kGain);
    double base = 0.0, raised = 0.0, ab = 0.0;
    // The gain dragged up twice from where it is (`base`), two steps of the history.
    auto dragTwice = [&] {
      base = host.param(kGain);
      ASSERT_TRUE(dragGainUp(e, host));
      ASSERT_TRUE(dragGainUp(e, host));
      raised = host.param(kGain);
    };
    // Whether the host's gain comes to `value` (a moment later on a loaded machine).
    auto gainComesTo = [&](double value) {
      return e.runUntil([&] { return std::fabs(host.param(kGain) - value) < 1e-9; }, 3.0);
    };
    struct Reach {
      char const* name;
      char const* view; // where the double click lands, the main window's
      std::function<void()> prepare;
      std::function<void()> check;
      bool isEveryScale = true; // else at 100 % only (what it does has no place of its own)
    } const cases[] = {
        {"the gain knob resets", "gain.knob", [&] { ASSERT_TRUE(dragGainUp(e, host)); },
         [&] {
           EXPECT_TRUE(gainComesTo(unity)) << host.param(kGain);
           EXPECT_EQ(historyOf(e).back().rfind("Output gain reset", 0), 0u) << historyOf(e).back();
         }},
        {"the millisecond box keeps the typing", "delay.adelay-box.readout", [] {},
         [&] {
           // The first click opens the box's field in its place; the second goes on into the field.
           std::string const focused = qeltest::text(windowsOf(e)->getFocusedViewName());
           EXPECT_EQ(focused.rfind("ui.main-window.delay.adelay-box.readout", 0), 0u) << focused;
         }},
        {"Undo takes back two steps", "top-row.history.button-undo", dragTwice,
         [&] { EXPECT_TRUE(gainComesTo(base)) << host.param(kGain); }, false},
        {"Redo brings back two steps", "top-row.history.button-redo",
         [&] {
           dragTwice();
           e.click("top-row.history.button-undo");
           e.click("top-row.history.button-undo");
           ASSERT_TRUE(gainComesTo(base)) << "two clicks on Undo";
         },
         [&] { EXPECT_TRUE(gainComesTo(raised)) << host.param(kGain); }, false},
        {"A/B switches twice", "top-row.ab",
         [&] {
           ab = host.param(kAB);
           e.click("top-row.ab");
           ASSERT_TRUE(e.runUntil([&] { return host.param(kAB) != ab; }, 3.0)) << "one click switches";
           ab = host.param(kAB);
         },
         [&] {
           e.run(0.5);
           EXPECT_EQ(host.param(kAB), ab);
         },
         false},
    };
    for (Reach const& c : cases) {
      if (!c.isEveryScale && scale != 1.0)
        continue;
      SCOPED_TRACE(c.name);
      asOneRun(2, [&] {
        c.prepare();
        if (::testing::Test::HasFatalFailure())
          return 0;
        CRectangle const r = e.onScreen(e.view(c.view), e.rect(c.view));
        e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2), 2);
        int const run = e.lastRun();
        if (run == 2) {
          EXPECT_EQ(runOf(e), 2) << "the editor counted the presses as the window system stamped them";
          c.check();
        }
        return run;
      });
      if (::testing::Test::HasFatalFailure())
        return;
    }
  }
}


// The view whose name ends in `suffix` of the window that the main window's `button` opened last,
// null while none is open.
qel::CView* openedView(RigX11Editor& e, char const* button, char const* suffix) {
  // The window is the button's child "popup-<n>", the last one it opened.
  qel::CObject* opener = e.find(std::string("ui.main-window.") + button);
  qel::CObject* root = nullptr;
  for (int i = 0; opener && i < opener->getChilds().getCount(); ++i)
    if (qeltest::text(opener->getChilds()[i].Ptr->getName()).rfind("popup-", 0) == 0)
      root = opener->getChilds()[i].Ptr;
  return root ? qel::detail::objectAs<qel::CView>(findEndingWith(root, suffix)) : nullptr;
}

// The colour editor's view whose name ends in `suffix`, null while Colors is not open.
qel::CView* colourEditorView(RigX11Editor& e, char const* suffix) { return openedView(e, "preset-row.colors", suffix); }

// What the colour editor shows and edits: every colour of the palette, the colour the picker
// edits and its value as typed, and the colour preset named.
struct ColourState {
  std::vector<std::string> palette;
  int edited = -1;
  std::string value, preset;
};
bool operator==(ColourState const& a, ColourState const& b) {
  return a.palette == b.palette && a.edited == b.edited && a.value == b.value && a.preset == b.preset;
}
void PrintTo(ColourState const& s, std::ostream* os) {
  *os << s.preset << ", colour " << s.edited << " = " << s.value << ", palette " << ::testing::PrintToString(s.palette);
}
ColourState colourStateOf(RigX11Editor& e) {
  ColourState s;
  // Each colour the palette lists ("...;Name"), by its name and value.
  auto* palette = qel::detail::objectAs<qel::CDynamicPalette>(e.find("ui.palette"));
  for (std::string const& entry : entriesOf(e.find("ui.palette.color-list"))) {
    size_t const mark = entry.rfind(';');
    qel::CColor* colour = palette && mark != std::string::npos
                              ? palette->findColor(CString(entry.substr(mark + 1).c_str()), 0.0)
                              : nullptr;
    if (!colour)
      continue;
    int r = 0, g = 0, b = 0;
    colour->getRGB(r, g, b, 255);
    s.palette.push_back(entry.substr(mark + 1) + "=" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
  }
  if (auto* list = qel::detail::objectAs<qel::CTextView>(colourEditorView(e, ".picker.color-selector.list")))
    s.edited = list->editor->selectedParagraph;
  if (qel::CView* value = colourEditorView(e, ".picker.color-frame.editbox.readout"))
    s.value = qeltest::text(value->getStringAttribute(CString("title")));
  if (qel::CView* selector = colourEditorView(e, ".presets.preset-selector"))
    s.preset = qeltest::text(selector->getStringAttribute(CString("title")));
  return s;
}

// Opens the colour presets' list under the colour editor's heading "UI Color Presets" with a
// click on its selector; the list, null when none opened.
qel::CTextView* openColourPresets(RigX11Editor& e) {
  qel::CView* const selector = colourEditorView(e, ".presets.preset-selector");
  if (!selector)
    return nullptr;
  CRectangle const r = e.onScreen(selector, selector->getViewArea()->TotalRect);
  e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
  if (!e.runUntil([&] { return openList(e) != nullptr; }))
    return nullptr;
  e.run(0.3);
  return openList(e);
}

// Makes `name` the colour preset in use with a click on its row, unless it is already.
void chooseColourPreset(RigX11Editor& e, std::string const& name) {
  if (colourStateOf(e).preset == name)
    return;
  qel::CTextView* list = openColourPresets(e);
  ASSERT_NE(list, nullptr);
  int const row = rowNamed(list, name);
  ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(list));
  CRectangle const r = rowOnScreen(e, list, row);
  e.clickOnScreen(int(r.x + r.width / 3), int(r.y + r.height / 2));
  ASSERT_TRUE(e.runUntil([&] { return openList(e) == nullptr && colourStateOf(e).preset == name; })) << name;
  e.run(0.3);
}

// A double or triple click on a row of the colour presets' list where the colour picker lies
// beneath it: the preset is chosen, and the picker is left as one click on that row leaves it (the
// same palette, the same colour edited, the same value shown), so the later presses edited nothing
// there. Each run starts from the same preset, chosen again with a click on its row.
TEST(UserInterfaceHostX11DoubleClick, ADoubleClickOnAColourPresetOverThePickerEditsNothingThere) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  qeltest::useOwnAppDataFolder();
  for (double scale : {1.0, 1.25}) {
    SCOPED_TRACE(std::to_string(int(scale * 100)) + " %");
    ScopedUIScale scaled(scale);
    std::string start, chosen, beneath;
    std::map<int, ColourState> results;
    for (int clicks : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(clicks) + (clicks == 1 ? " click" : " clicks"));
      bool const isRun = asOneRun(clicks, [&] {
        int run = 0;
        [&] {
          RigHost host;
          ASSERT_TRUE(host.ok);
          RigX11Editor e(host, x);
          ASSERT_TRUE(e.ok());
          e.click("preset-row.colors");
          ASSERT_TRUE(e.runUntil([&] { return colourEditorView(e, ".picker") != nullptr; })) << "Colors opens";
          e.run(0.5);
          qel::CView* const picker = colourEditorView(e, ".picker");
          ASSERT_NE(picker, nullptr);
          if (start.empty())
            start = colourStateOf(e).preset;
          else {
            ASSERT_NO_FATAL_FAILURE(chooseColourPreset(e, start)) << "back to the preset the first click chose from";
          }
          ColourState const before = colourStateOf(e);
          qel::CTextView* list = openColourPresets(e);
          ASSERT_NE(list, nullptr);
          CRectangle const pickerOnScreen = e.onScreen(picker, picker->getViewArea()->TotalRect);
          // The picker's list of the palette's colours: a press on one of its rows picks that colour
          // to edit.
          auto* colours = qel::detail::objectAs<qel::CTextView>(colourEditorView(e, ".picker.color-selector.list"));
          ASSERT_NE(colours, nullptr);
          auto picksAnother = [&](int px, int py) {
            for (int j = 0; j < colours->getShownParagraphCount(); ++j) {
              CRectangle const r = rowOnScreen(e, colours, j);
              if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height)
                return j != colours->editor->selectedParagraph && !colours->editor->getParagraph(j).isDisabled;
            }
            return false;
          };
          // The first row of another preset than the one in effect whose middle over the picker lies
          // on a colour that the picker does not edit now.
          int row = -1, px = 0, py = 0;
          for (int i = 0; i < list->getShownParagraphCount() && row < 0; ++i) {
            std::string const name = qeltest::text(list->getParagraphText(i));
            bool const isCandidate =
                chosen.empty() ? !name.empty() && name != start && !list->editor->getParagraph(i).isDisabled : name == chosen;
            if (!isCandidate)
              continue;
            CRectangle const both = intersection(rowOnScreen(e, list, i), pickerOnScreen);
            px = int(both.x + both.width / 2), py = int(both.y + both.height / 2);
            if (both.width > 4.0 && both.height > 4.0 && picksAnother(px, py))
              row = i;
          }
          ASSERT_GE(row, 0) << "no row lies over a colour of the picker: " << ::testing::PrintToString(rowsOf(list));
          chosen = qeltest::text(list->getParagraphText(row));
          e.clickOnScreen(px, py, clicks);
          run = e.lastRun();
          if (run != clicks) {
            ASSERT_NO_FATAL_FAILURE(chooseColourPreset(e, start));
            return;
          }
          // The colours follow the choice, maybe a moment later on a loaded machine: what the editor
          // shows is taken once it holds still.
          EXPECT_TRUE(e.runUntil([&] { return openList(e) == nullptr && colourStateOf(e).preset == chosen; }))
              << "the choice closes the list";
          ColourState shown = colourStateOf(e);
          for (int settle = 0; settle < 25; ++settle) {
            e.run(0.2);
            ColourState const now = colourStateOf(e);
            if (now == shown)
              break;
            shown = now;
          }
          results[clicks] = shown;
          EXPECT_EQ(shown.preset, chosen);
          EXPECT_TRUE(shown.palette != before.palette) << "the preset's colours are not in use";
          // The picker was really under the pointer.
          qel::CWindowSharedData* windows = windowsOf(e);
          ASSERT_NE(windows, nullptr);
          qel::CViewBasePlacement* const under = windows->getViewAt(px, py, false);
          EXPECT_TRUE(under && under->descendsFromOrEqual(picker))
              << (under ? qeltest::text(under->getFullName()) : "nothing");
          beneath = under ? qeltest::text(under->getFullName()) : "nothing";
          // The colours are every instance's: the last one leaves the preset it found.
          if (clicks > 1) {
            ASSERT_NO_FATAL_FAILURE(chooseColourPreset(e, start));
          }
        }();
        return run;
      });
      if (::testing::Test::HasFatalFailure())
        return;
      if (isRun && clicks > 1) {
        EXPECT_EQ(results[clicks], results[1]) << chosen << " over " << beneath;
      }
    }
  }
}

// In the preset manager a click on a preset selects it and a double click activates it. A wheel
// step between two presses of a run scrolls another preset under the pointer: the run ends there,
// and its second press chooses nothing, so the run leaves what one click and the same wheel step
// leave (the same preset selected, the same steps in the history, the same values), and no preset
// is activated. At 100 and 125 %.
TEST(UserInterfaceHostX11DoubleClick, AWheelStepBetweenTwoPressesEndsTheRun) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  char const* const manager = "preset-row.preset-manager";
  struct Left {
    std::string selected;
    std::vector<std::string> history;
    std::map<int, double> values;
  };
  for (double scale : {1.0, 1.25}) {
    SCOPED_TRACE(std::to_string(int(scale * 100)) + " %");
    ScopedUIScale scaled(scale);
    Left left[3];
    for (int clicks : {1, 2}) {
      SCOPED_TRACE(clicks == 1 ? "one click" : "two presses");
      bool const isRun = asOneRun(clicks, [&] {
        int run = 0;
        [&] {
          RigHost host;
          ASSERT_TRUE(host.ok);
          RigX11Editor e(host, x);
          ASSERT_TRUE(e.ok());
          e.click(manager);
          auto presets = [&] { return qel::detail::objectAs<qel::CTextView>(openedView(e, manager, ".c.presets.frame.list")); };
          ASSERT_TRUE(e.runUntil([&] { return presets() != nullptr; })) << "the preset manager opens";
          e.run(0.5);
          qel::CTextView* const list = presets();
          ASSERT_NE(list, nullptr);
          // The list shows the preset an earlier editor left selected, maybe scrolled down to it:
          // the wheel takes it back to its top first, as a user would.
          for (int step = 0; step < 200 && list->getDoubleAttribute(CString("offset-y")) > 0.0; ++step) {
            CRectangle const sight = e.onScreen(list, list->getClipArea());
            e.wheelOnScreen(int(sight.x + sight.width / 2), int(sight.y + sight.height / 2), +1);
          }
          ASSERT_TRUE(e.runUntil([&] { return list->getDoubleAttribute(CString("offset-y")) <= 0.0; }, 5.0))
              << "the wheel takes the list back to its top";
          // The second preset in sight, whose place the wheel gives to a later one.
          int const row = 1;
          ASSERT_GT(list->getShownParagraphCount(), row + 1) << ::testing::PrintToString(rowsOf(list));
          if (list->getSelectedParagraph() == row) { // as an earlier editor left it: another one first
            CRectangle const other = rowOnScreen(e, list, row - 1);
            e.clickOnScreen(int(other.x + other.width / 3), int(other.y + other.height / 2));
            ASSERT_TRUE(e.runUntil([&] { return list->getSelectedParagraph() == row - 1; }, 5.0));
            e.run(0.5);
          }
          CRectangle const r = rowOnScreen(e, list, row);
          ASSERT_GT(r.height, 4.0) << "the row is not in sight";
          int const px = int(r.x + r.width / 3), py = int(r.y + r.height / 2);
          double const offset = list->getDoubleAttribute(CString("offset-y"));
          std::vector<std::string> const history = historyOf(e);
          host.takeEdits();
          if (clicks == 1) {
            e.clickOnScreen(px, py);
            e.wheelOnScreen(px, py, -1);
          } else {
            // One step of the wheel down, quick, between the presses.
            e.clickOnScreen(px, py, clicks, [](qeltest::X11TestHost::Gesture& hand) { hand.press(5, 40).release(5, 0); });
          }
          run = e.lastRun();
          if (run != clicks)
            return;
          e.run(0.5);
          ASSERT_GT(list->getDoubleAttribute(CString("offset-y")), offset) << "the wheel scrolled no other row under the pointer";
          Left& l = left[clicks];
          l.selected = list->getSelectedParagraph() < 0 ? std::string("(none)") : qeltest::text(list->getParagraphText(list->getSelectedParagraph()));
          std::vector<std::string> const now = historyOf(e);
          l.history.assign(now.begin() + std::ptrdiff_t(std::min(history.size(), now.size())), now.end());
          l.values = hostValues(host);
          EXPECT_EQ(l.selected, qeltest::text(list->getParagraphText(row))) << "the click selects its row";
          EXPECT_EQ(performedIds(host.takeEdits()), std::set<int>()) << "a preset was activated";
        }();
        return run;
      });
      if (::testing::Test::HasFatalFailure() || !isRun)
        return;
    }
    EXPECT_EQ(left[2].selected, left[1].selected);
    EXPECT_EQ(left[2].history, left[1].history);
    EXPECT_EQ(left[2].values, left[1].values);
  }
}

// A quick run of 2, 3 and 4 clicks on "+" of a list of the preset manager makes a row for every
// press, as that many clicks of their own do: the name box that a press opens on its new row
// (with the on-screen keyboard where the user has it) takes the run from "+" for none of the later
// presses. Each run's rows are in the list and in the file of the user's banks, and the name typed
// after the run is the one of its last row, whose box is open. In a bank's presets at 100 and
// 125 % and in the banks at 100 %.
TEST(UserInterfaceHostX11DoubleClick, ARunOfClicksOnAListsPlusMakesARowForEveryPress) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  char const* const manager = "preset-row.preset-manager";
  struct Listed {
    char const* name;
    double scale;
    bool isBankList;
  } const lists[] = {{"presets", 1.0, false}, {"presets", 1.25, false}, {"banks", 1.0, true}};
  for (Listed const& listed : lists) {
    SCOPED_TRACE(std::string(listed.name) + " at " + std::to_string(int(listed.scale * 100)) + " %");
    ScopedUIScale scaled(listed.scale);
    std::string const bank = listed.isBankList ? std::string() : std::string("Runs");
    ASSERT_NO_FATAL_FAILURE(storeBanks(listed.isBankList ? std::vector<std::string>{} : std::vector<std::string>{bank}));
    RigHost host;
    ASSERT_TRUE(host.ok);
    RigX11Editor e(host, x);
    ASSERT_TRUE(e.ok());
    e.click(manager);
    std::string const listPath = listed.isBankList ? ".c.banks.frame.list" : ".c.presets.frame.list";
    ASSERT_TRUE(e.runUntil([&] { return openedView(e, manager, listPath.c_str()) != nullptr; })) << "the preset manager opens";
    e.run(0.5);
    auto* const list = qel::detail::objectAs<qel::CTextView>(openedView(e, manager, listPath.c_str()));
    qel::CView* const plus = openedView(e, manager, listed.isBankList ? ".c.banks.buttons.add" : ".c.presets.buttons.add");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(plus, nullptr);
    if (!listed.isBankList) {
      // The user's bank chosen with a click on its row, unless it is chosen already (a click on
      // the chosen row would rename it): its presets show.
      auto* const banks = qel::detail::objectAs<qel::CTextView>(openedView(e, manager, ".c.banks.frame.list"));
      ASSERT_NE(banks, nullptr);
      int const row = rowNamed(banks, bank);
      ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(banks));
      if (banks->getSelectedParagraph() != row) {
        CRectangle const r = rowOnScreen(e, banks, row);
        e.clickOnScreen(int(r.x + r.width / 3), int(r.y + r.height / 2));
      }
      ASSERT_TRUE(e.runUntil([&] { return banks->getSelectedParagraph() == row; }));
      e.run(0.8); // past the time in which a second click on the row would rename it
    }
    std::string const boxPath = qeltest::text(list->getFullName()) + ".temp-editbox";
    auto boxOnSelectedRow = [&] {
      qel::CObject* const box = e.find(boxPath);
      return box && box->getIntAttribute(CString("paragraph-index")) == list->getSelectedParagraph();
    };
    CRectangle const p = e.onScreen(plus, plus->getViewArea()->TotalRect);
    int const px = int(p.x + p.width / 2), py = int(p.y + p.height / 2);
    char const* const typed[] = {"", "", "two", "three", "four"};
    for (int presses : {2, 3, 4}) {
      SCOPED_TRACE(std::to_string(presses) + " presses");
      asOneRun(presses, [&] {
        std::vector<std::string> const rows = rowsOf(list), stored = storedBankNames(bank);
        e.clickOnScreen(px, py, presses);
        int const run = e.lastRun(), counted = runOf(e);
        bool const isBoxOpen = e.runUntil(boxOnSelectedRow, 5.0);
        std::vector<std::string> const made = rowsOf(list);
        // The run's last row takes a name, a run that was none alike: the next begins from rows
        // that all have their names.
        typeLetters(e, x, typed[presses]);
        x.perform(qeltest::X11TestHost::Gesture().type("Return", 0));
        EXPECT_TRUE(e.runUntil([&] { return e.find(boxPath) == nullptr; })) << "the name box stays open";
        e.run(0.3);
        if (run != presses)
          return run;
        EXPECT_EQ(counted, presses) << "the editor counted the presses as the window system stamped them";
        EXPECT_TRUE(isBoxOpen) << "no name box on the run's last row";
        EXPECT_EQ(made.size(), rows.size() + size_t(presses)) << ::testing::PrintToString(made);
        std::vector<std::string> const now = rowsOf(list), storedNow = storedBankNames(bank);
        EXPECT_EQ(now.size(), rows.size() + size_t(presses)) << ::testing::PrintToString(now);
        EXPECT_EQ(storedNow.size(), stored.size() + size_t(presses)) << ::testing::PrintToString(storedNow);
        EXPECT_EQ(std::count(now.begin(), now.end(), typed[presses]), 1) << ::testing::PrintToString(now);
        EXPECT_EQ(std::count(storedNow.begin(), storedNow.end(), typed[presses]), 1) << ::testing::PrintToString(storedNow);
        return run;
      });
      if (::testing::Test::HasFatalFailure())
        return;
    }
  }
  ASSERT_NO_FATAL_FAILURE(storeBanks({}));
}

} // namespace doubleclick
} // namespace qeltest::editorrig
