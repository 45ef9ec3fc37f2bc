// Where lists and windows open, as a user meets them in a host's X11 window on screens of several
// sizes (where the size matters, an Xvfb server of its own started for the case): a list dropped from a button stays
// whole on the screen; the on-screen keyboard leaves the name box it types into and the list's
// buttons free; a window opens clear of the controls of the editor and of the window that opened
// it wherever the screen has room for that. What is checked is where the display server shows the
// windows, what the lists show and what the user's files keep.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "UI/CSharedBanks.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace placement {

using qel::CObject;
using qel::CRectangle;
using qel::CString;
using Geometry = qeltest::X11TestHost::Geometry;

std::string percentOf(double scale) { return std::to_string(int(std::lround(scale * 100))); }

qel::CWindowRenderer* rendererOf(qel::CViewBasePlacement const* view) {
  CObject* root = view ? view->rootView : nullptr;
  return root ? qel::detail::objectAs<qel::CWindowRenderer>(root->findObjectInternal(root->getStringAttribute(CString("window"))))
              : nullptr;
}

// Where the window of a root view lies on the screen, as the display server shows it; unmapped
// when it shows nowhere.
Geometry placeOf(qeltest::X11TestHost& x, CObject* root) {
  Geometry g;
  auto* view = qel::detail::objectAs<qel::CView>(root);
  qel::CWindowRenderer* renderer = view ? rendererOf(view) : nullptr;
  if (renderer && renderer->surface)
    x.geometry(renderer->surface->getHandle(), g);
  return g;
}

// Keeps what the whole screen shows as "<stem>.png" in the build folder, to look at.
void saveScreen(qeltest::X11TestHost& x, std::string const& stem) {
  int width = 0, height = 0;
  x.screenSize(width, height);
  std::vector<uint32_t> const shown = x.capture(x.root(), width, height);
  if (shown.size() == size_t(width) * size_t(height))
    savePng(shown, width, height, stem);
}

CRectangle rectOf(Geometry const& g) { return CRectangle{double(g.x), double(g.y), double(g.width), double(g.height)}; }

// The root of the window that a view opened (its child named "popup-..."), null when none is open.
CObject* openedBy(CObject* opener) {
  CObject* found = nullptr;
  if (!opener)
    return nullptr;
  auto const& children = opener->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (text(children[i].Ptr->getName()).rfind("popup-", 0) == 0)
      found = children[i].Ptr;
  return found;
}

// The window a view's button opened (a child of the button named "popup-..."), once it shows.
CObject* shownWindowOf(RigX11Editor& e, qeltest::X11TestHost& x, CObject* opener) {
  CObject* root = nullptr;
  e.runUntil([&] {
    root = openedBy(opener);
    return root && placeOf(x, root).mapped;
  });
  if (root)
    e.run(0.5); // its first frames, and a list's rows that arrive once it is open
  return root;
}

// The window that the main window's button at `path` opens, clicked as a user clicks it, once it
// shows; null when none does.
CObject* openFrom(RigX11Editor& e, qeltest::X11TestHost& x, char const* path) {
  qel::CView* const button = e.view(path);
  if (!button)
    return nullptr;
  e.click(path);
  return shownWindowOf(e, x, button);
}

// A control: a view of a window that a press acts on, where it lies on the screen; `isRead`: a
// view there to be read more than worked (a meter).
struct Control {
  std::string name;
  CRectangle onScreen;
  bool isRead = false;
};

// The controls of the window of `root` (not those of the windows opened from it), shown and with a
// size, on the screen where the window lies (`window`): what shows of them (of a list, the rows in
// sight). A part that moves the window (its background, its title) is no control.
void collectControls(CObject* object, qel::CViewBasePlacement const* root, Geometry const& window,
                     std::vector<Control>& out) {
  auto const& children = object->getChilds();
  for (int i = 0; i < children.getCount(); ++i) {
    auto* view = qel::detail::objectAs<qel::CView>(children[i].Ptr);
    if (!view) {
      collectControls(children[i].Ptr, root, window, out);
      continue;
    }
    if (view->rootView != root || !view->getViewArea() || !view->getViewArea()->CumulativeVisible)
      continue;
    CRectangle const r = view->getViewArea()->ClipRect;
    if (!view->isClickThrough && view->takesMouseInput() && !view->movesItsWindow() && r.width >= 2.0 && r.height >= 2.0)
      out.push_back(Control{text(view->getFullName()), CRectangle{window.x + r.x, window.y + r.y, r.width, r.height},
                            view->isMainlyRead()});
    collectControls(view, root, window, out);
  }
}

std::vector<Control> controlsOf(qeltest::X11TestHost& x, CObject* root) {
  std::vector<Control> controls;
  auto* view = qel::detail::objectAs<qel::CView>(root);
  Geometry const g = placeOf(x, root);
  if (view && g.mapped)
    collectControls(view, view, g, controls);
  return controls;
}

// The controls that a window at `r` lies over (the meters among them unless `withRead`).
std::vector<std::string> covered(CRectangle const& r, std::vector<Control> const& controls, bool withRead = true) {
  std::vector<std::string> names;
  for (Control const& c : controls)
    if (r.overlaps(c.onScreen) && (withRead || !c.isRead))
      names.push_back(c.name);
  return names;
}

std::string where(Geometry const& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y);
}

// --- the user's stores

// The folder of this plug-in's items in the user's settings (the tests' own, see HostedComponent).
std::string storeFolder() {
  useOwnAppDataFolder(); // also when no instance came before in this process
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/Merivane/";
}

void removeFilesStartingWith(std::string const& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(storeFolder().c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind(prefix, 0) == 0)
        names.push_back(entry->d_name);
    ::closedir(dir);
  }
  for (std::string const& name : names)
    std::remove((storeFolder() + name).c_str());
}

// The folder of the items that every plug-in of the vendor shares (the routing presets).
std::string globalFolder() {
  useOwnAppDataFolder();
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/";
}

// Removes the copies of a damaged item file kept in `folder`.
void removeKeptCopies(std::string const& folder, std::string const& key) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind(key + ".damaged-", 0) == 0)
        names.push_back(entry->d_name);
    ::closedir(dir);
  }
  for (std::string const& name : names)
    std::remove((folder + name).c_str());
}

// The quick lists beside Presets and Routing with their file damaged, dropped from an editor in
// the bottom-right corner of a small screen at every scale: the whole list lies on the screen, no
// wider than its rows or the note's least width (the row naming the kept copy wraps in the width
// of the other rows instead of widening the list over the editor; the routing list, whose rows
// are wide, keeps their width), the narrow presets list shows that row in three lines at most,
// and every row is drawn whole inside the list, the last one that row, all of its text in sight.
TEST(UserInterfaceHostX11Placement, TheQuickListsStayWholeOnASmallScreen) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  int const kWidth = 1024, kHeight = 600;
  qeltest::ScopedVirtualDisplay display(kWidth, kHeight);
  ASSERT_TRUE(display.isOpen()) << display.error;
  qeltest::X11TestHost x;
  ASSERT_TRUE(x.isOpen());
  struct QuickList {
    char const* button;
    bool global; // the store of the list's item
    char const* key;
    char const* row; // how the row naming the kept copy begins
    bool keepsWidth; // the note has no least width past the rows': the list is as wide as whole
    int mostNoteLines; // 0: as many as the rows' width takes
  } const lists[] = {
      {"preset-row.quick-preset-list", false, "shared-banks", "Presets file damaged, kept as '", false, 3},
      {"preset-row.quick-routing-preset-list", true, "routing-presets", "Routing presets file damaged, kept as '", true, 0},
  };
  for (QuickList const& quick : lists)
    for (double scale : {0.8, 1.0, 1.25}) {
      SCOPED_TRACE(std::string(quick.key) + " at " + percentOf(scale) + " %");
      ScopedUIScale const uiScale(scale);
      std::string const folder = quick.global ? globalFolder() : storeFolder();
      removeKeptCopies(folder, quick.key);
      if (quick.global) {
        qel::CByteBuffer none;
        ASSERT_EQ(qel::exportSharedBanks(qel::CAudioPresetBankList(), none), 0);
        ASSERT_EQ(firstLine(qel::AppDataGlobal.setData(CString(quick.key), none, nullptr, qel::CAppData::kTagList)), "");
      } else {
        ASSERT_NO_FATAL_FAILURE(storeBanks({"Edge Bank"}));
      }
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigX11Editor e(host, x);
      ASSERT_TRUE(e.ok());
      e.moveTo(kWidth - e.geometry().width, kHeight - e.geometry().height, 1, 1);
      ASSERT_EQ(e.geometry().x + e.geometry().width, kWidth);
      ASSERT_EQ(e.geometry().y + e.geometry().height, kHeight);
      // The list as the whole file gives it.
      CObject* popup = openFrom(e, x, quick.button);
      ASSERT_NE(popup, nullptr) << "the list opens";
      int const wholeWidth = placeOf(x, popup).width;
      ASSERT_GT(wholeWidth, 0);
      auto* const wholeList = qel::detail::objectAs<qel::CTextView>(findEndingWith(popup, ".list"));
      ASSERT_NE(wholeList, nullptr);
      double rowsWidth = 0.0, rowsHeight = 0.0;
      wholeList->editor->getTextSize(rowsWidth, rowsHeight);
      e.click(quick.button);
      e.run(0.3);

      // One changed byte near the end of the file: it is kept as a copy, which the list names.
      std::string file;
      {
        std::ifstream in(folder + quick.key, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      ASSERT_GT(file.size(), 8u);
      file[file.size() - 3] = char(file[file.size() - 3] ^ 0x40);
      std::ofstream(folder + quick.key, std::ios::binary | std::ios::trunc) << file;

      popup = openFrom(e, x, quick.button);
      ASSERT_NE(popup, nullptr) << "the list opens again";
      auto* const list = qel::detail::objectAs<qel::CTextView>(findEndingWith(popup, ".list"));
      ASSERT_NE(list, nullptr);
      std::vector<std::string> const rows = rowsOf(list);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back().rfind(quick.row, 0), 0u) << "the list names no damaged file: " << rows.back();
      Geometry const g = placeOf(x, popup);
      EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= kWidth && g.y + g.height <= kHeight)
          << "the list lies at " << where(g) << " on a screen of " << kWidth << "x" << kHeight;
      // A note wraps to no less than its least width, which the editor's font gives (a width in
      // its lines' height), so the list is at most that much wider than its rows.
      double const least = list->editor->getNoteLeastWidth();
      if (quick.keepsWidth) {
        EXPECT_LE(least, rowsWidth) << "the note's least width is wider than the rows";
        EXPECT_LE(g.width, wholeWidth) << "the damaged file's row widens the list";
      } else {
        EXPECT_GT(least, rowsWidth) << "the narrow list gives its note no width of its own";
        EXPECT_LE(g.width, wholeWidth + std::ceil(least - rowsWidth)) << "the damaged file's row widens the list past its least width";
      }
      for (int row = 0; row < list->getShownParagraphCount(); ++row) {
        qel::CTextWrapper::CParagraph const& p = list->editor->getParagraph(row);
        for (int l = 0; l < p.lines.getCount(); ++l)
          EXPECT_LE(list->getViewArea()->TotalRect.x + p.lines[l].x + p.lines[l].width, double(g.width))
              << "row " << rows[size_t(row)] << " runs past the list";
      }
      // All of the row is laid out, to the closing quote of the copy's name, and the wheel over a
      // list longer than it shows brings its last line into sight.
      int const last = list->getShownParagraphCount() - 1;
      qel::CTextWrapper::CParagraph const& note = list->editor->getParagraph(last);
      ASSERT_GT(note.lines.getCount(), 0);
      qel::CTextWrapper::CLine const& end = note.lines[note.lines.getCount() - 1];
      ASSERT_GT(end.characters.getCount(), 0);
      EXPECT_EQ(end.characters[end.characters.getCount() - 1].textIndex + 1, list->editor->getLaidOutString(last).getLength())
          << "the row's text is cut";
      if (quick.mostNoteLines > 0) {
        EXPECT_LE(note.lines.getCount(), quick.mostNoteLines) << "the row is a tall column of broken words";
      }
      CRectangle const sight = list->getClipArea();
      auto const isEndInSight = [&] {
        double const top = list->getDrawOriginY() + end.y;
        return top >= sight.y - 0.5 && top + end.height <= sight.y + sight.height + 0.5;
      };
      for (int step = 0; step < 40 && !isEndInSight(); ++step)
        e.wheelOnScreen(g.x + int(sight.x + sight.width / 2), g.y + int(sight.y + sight.height / 2), -1);
      e.run(0.3);
      EXPECT_TRUE(isEndInSight()) << "the row's last line stays out of sight";
      EXPECT_EQ(cutTexts(popup), std::vector<std::string>());
      saveScreen(x, "placement-quick-list-" + std::string(quick.key) + "-" + percentOf(scale));
      e.click(quick.button);
    }
  removeFilesStartingWith("shared-banks");
  ASSERT_NO_FATAL_FAILURE(storeBanks({}));
  removeKeptCopies(globalFolder(), "routing-presets");
  qel::CByteBuffer none;
  ASSERT_EQ(qel::exportSharedBanks(qel::CAudioPresetBankList(), none), 0);
  ASSERT_EQ(firstLine(qel::AppDataGlobal.setData(CString("routing-presets"), none, nullptr, qel::CAppData::kTagList)), "");
}

// "+" of a list of the preset manager clicked, a name typed, "+" clicked again at once and a
// second name typed, with the on-screen keyboard on (as it is for a new user), at every scale, in
// the banks and in a bank's presets: each click on "+" makes a row of its own, which keeps the
// name typed for it, in the list and in the file of the user's banks. The keyboard that opens with
// a name box leaves the box and the list's buttons free.
TEST(UserInterfaceHostX11Placement, PlusTwiceWithTheKeyboardOnMakesTwoRowsWithTheirOwnNames) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  useOwnAppDataFolder(); // the setting is the tests' own, also when no instance came before
  CString const keyboardItem("show-virtual-keyboard");
  // The setting as the user had it comes back, however the test ends.
  struct Kept {
    CString item, value;
    ~Kept() { qel::AppDataGlobal.setString(item, value, nullptr); }
  } const kept{keyboardItem, qel::AppDataGlobal.getString(keyboardItem, CString())};
  struct Listed {
    char const* name;
    char const* list;  // in the preset manager
    char const* other; // the buttons of the list, under its frame
    bool isBankList;
  } const lists[] = {
      {"banks", ".c.banks.frame.list", ".c.banks.buttons", true},
      {"presets", ".c.presets.frame.list", ".c.presets.buttons", false},
  };
  for (double scale : {0.8, 1.0, 1.25})
    for (Listed const& listed : lists) {
      SCOPED_TRACE(std::string(listed.name) + " at " + percentOf(scale) + " %");
      ASSERT_EQ(firstLine(qel::AppDataGlobal.setString(keyboardItem, CString("true"), nullptr)), "");
      ASSERT_NO_FATAL_FAILURE(storeBanks(listed.isBankList ? std::vector<std::string>{} : std::vector<std::string>{"Keys"}));
      ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString("winpos-plugin-preset-manager"), CString(), nullptr)), "");
      ScopedUIScale const uiScale(scale);
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigX11Editor e(host, x);
      ASSERT_TRUE(e.ok());
      CObject* const manager = openFrom(e, x, "preset-row.preset-manager");
      ASSERT_NE(manager, nullptr) << "the preset manager opens";
      std::string const at = text(manager->getFullName());
      auto* const list = qel::detail::objectAs<qel::CTextView>(e.find(at + listed.list));
      auto* const plus = qel::detail::objectAs<qel::CView>(e.find(at + listed.other + ".add"));
      ASSERT_NE(list, nullptr);
      ASSERT_NE(plus, nullptr);
      std::string bank;
      if (!listed.isBankList) {
        // The user's bank chosen with a click on its row, unless it is chosen already (a click on
        // the chosen row would rename it): its presets show.
        auto* const banks = qel::detail::objectAs<qel::CTextView>(e.find(at + ".c.banks.frame.list"));
        ASSERT_NE(banks, nullptr);
        int const row = rowNamed(banks, "Keys");
        ASSERT_GE(row, 0) << ::testing::PrintToString(rowsOf(banks));
        if (banks->getSelectedParagraph() != row) {
          qel::CTextWrapper::CLine const& line = banks->editor->getParagraph(row).lines[0];
          CRectangle const r = e.onScreen(banks, CRectangle{banks->getDrawOriginX() + 4, banks->getDrawOriginY() + line.y,
                                                             line.width, line.height});
          e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
        }
        ASSERT_TRUE(e.runUntil([&] { return banks->getSelectedParagraph() == row; }));
        e.run(0.8); // past the time in which a second click on the row would rename it
        bank = "Keys";
      }
      std::vector<std::string> const before = rowsOf(list), storedBefore = storedBankNames(bank);
      std::string const boxPath = text(list->getFullName()) + ".temp-editbox";
      auto boxOnSelectedRow = [&] {
        CObject* const box = e.find(boxPath);
        return box && box->getIntAttribute(CString("paragraph-index")) == list->getSelectedParagraph();
      };
      CRectangle const p = e.onScreen(plus, plus->getViewArea()->TotalRect);
      int const px = int(p.x + p.width / 2), py = int(p.y + p.height / 2);

      e.clickOnScreen(px, py);
      ASSERT_TRUE(e.runUntil(boxOnSelectedRow)) << "no name box on the first new row";
      typeLetters(e, x, "rowa");
      // Where the keyboard lies now, against the box and the list's buttons.
      std::vector<std::string> keyboardOver;
      bool keyboardShown = false;
      if (CObject* box = e.find(boxPath)) {
        CObject* field = findEndingWith(box, ".readout");
        CObject* keyboard = openedBy(field);
        Geometry const k = keyboard ? placeOf(x, keyboard) : Geometry();
        keyboardShown = k.mapped;
        if (k.mapped) {
          std::vector<Control> reached = controlsOf(x, manager);
          std::vector<Control> free;
          std::string const buttons = at + listed.other, frame = text(list->getFullName());
          for (Control const& c : reached)
            if (c.name.rfind(buttons, 0) == 0 || c.name.rfind(frame + ".temp-editbox", 0) == 0)
              free.push_back(c);
          EXPECT_FALSE(free.empty());
          keyboardOver = covered(rectOf(k), free);
        }
      }
      EXPECT_TRUE(keyboardShown) << "the on-screen keyboard did not open";
      saveScreen(x, std::string("placement-keyboard-") + listed.name + "-" + percentOf(scale));
      EXPECT_EQ(keyboardOver, std::vector<std::string>()) << "the keyboard lies over the box or the list's buttons";

      e.clickOnScreen(px, py);
      EXPECT_TRUE(e.runUntil([&] { return rowsOf(list).size() == before.size() + 2 && boxOnSelectedRow(); }))
          << "no name box on the second new row: " << ::testing::PrintToString(rowsOf(list));
      typeLetters(e, x, "rowb");
      x.perform(qeltest::X11TestHost::Gesture().type("Return", 0));
      EXPECT_TRUE(e.runUntil([&] { return e.find(boxPath) == nullptr; })) << "the name box stays open";
      e.run(0.3);

      std::vector<std::string> const now = rowsOf(list), stored = storedBankNames(bank);
      EXPECT_EQ(now.size(), before.size() + 2) << ::testing::PrintToString(now);
      EXPECT_EQ(stored.size(), storedBefore.size() + 2) << ::testing::PrintToString(stored);
      for (std::string const name : {"rowa", "rowb"}) {
        EXPECT_EQ(std::count(now.begin(), now.end(), name), 1) << name << " in " << ::testing::PrintToString(now);
        EXPECT_EQ(std::count(stored.begin(), stored.end(), name), 1) << name << " in " << ::testing::PrintToString(stored);
      }
    }
  ASSERT_NO_FATAL_FAILURE(storeBanks({}));
}

// An editor at 125 % (or the scale given) at the top left of a screen of its own (an Xvfb server of `width` x
// `height`), the pointer parked at the screen's far corner, and the windows whose stored places
// are named in `firstOpened` opening as for the first time. `ok` once the editor shows there.
struct EditorAtTopLeft {
  EditorAtTopLeft(int width, int height, std::vector<char const*> const& firstOpened, double scale = 1.25)
      : display(width, height), uiScale(scale) {
    if (!display.isOpen() || !x.isOpen() || !host.ok)
      return;
    for (char const* key : firstOpened)
      EXPECT_EQ(firstLine(qel::AppDataLocal.setString(CString(key), CString(), nullptr)), "");
    editor = std::make_unique<RigX11Editor>(host, x);
    if (editor->ok())
      editor->moveTo(10, 10, width - 1, height - 1);
  }
  bool ok() const { return editor && editor->ok(); }

  qeltest::ScopedVirtualDisplay display;
  qeltest::X11TestHost x; // on the display above, made after it
  ScopedUIScale uiScale;
  RigHost host;
  std::unique_ptr<RigX11Editor> editor;
};

// Colors, and UI Color Presets opened from its Edit, each opened for the first time (no stored
// place) at 125 % with the editor at the screen's top left, on three screens that have room beside
// or below the editor: neither lies over a control of the editor, UI Color Presets over none of
// the Colors window's, and each lies whole on the screen.
TEST(UserInterfaceHostX11Placement, ColoursAndItsPresetsFirstOpenClearOfTheControls) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  struct Screen {
    int width, height;
  } const screens[] = {{1280, 1024}, {1600, 1000}, {1920, 1080}};
  for (Screen const& screen : screens) {
    std::string const size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    SCOPED_TRACE(size);
    EditorAtTopLeft at(screen.width, screen.height, {"winpos-plugin-uicolor-editor", "winpos-uicolor-editor-presets"});
    ASSERT_TRUE(at.ok()) << at.display.error;
    qeltest::X11TestHost& x = at.x;
    RigX11Editor& e = *at.editor;
    CObject* const main = e.find("ui.main-window");
    std::vector<Control> const editorControls = controlsOf(x, main);
    ASSERT_GT(editorControls.size(), 10u);
    auto onScreen = [&](Geometry const& g) {
      return g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height;
    };

    CObject* const colors = openFrom(e, x, "preset-row.colors");
    ASSERT_NE(colors, nullptr) << "Colors opens";
    Geometry const c = placeOf(x, colors);
    EXPECT_TRUE(onScreen(c)) << "Colors at " << where(c);
    EXPECT_EQ(covered(rectOf(c), editorControls), std::vector<std::string>()) << "Colors at " << where(c);

    auto* const edit = qel::detail::objectAs<qel::CView>(e.find(text(colors->getFullName()) + ".presets.edit"));
    ASSERT_NE(edit, nullptr);
    CRectangle const r = e.onScreen(edit, edit->getViewArea()->TotalRect);
    e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
    CObject* const presets = shownWindowOf(e, x, edit);
    ASSERT_NE(presets, nullptr) << "UI Color Presets opens";
    Geometry const p = placeOf(x, presets);
    EXPECT_TRUE(onScreen(p)) << "UI Color Presets at " << where(p);
    EXPECT_EQ(covered(rectOf(p), editorControls), std::vector<std::string>()) << "UI Color Presets at " << where(p);
    EXPECT_EQ(covered(rectOf(p), controlsOf(x, colors)), std::vector<std::string>())
        << "UI Color Presets at " << where(p) << ", Colors at " << where(placeOf(x, colors));
    saveScreen(x, "placement-colours-" + size);
  }
}

// The preset manager opened for the first time (no stored place) at 125 % while Colors is open,
// the editor at the screen's top left: where the screen has room (1920 x 1080, free below
// Colors), it covers none of the controls of Colors (its list of elements, its picker), nor of the
// editor, and lies whole on the screen; where it has none (1280 x 900, where Colors itself found
// no place clear of the editor), it still covers none of the editor's.
TEST(UserInterfaceHostX11Placement, AWindowOpensClearOfTheWindowsAlreadyOpen) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  struct Screen {
    int width, height;
    bool hasRoom; // for the preset manager clear of the editor's controls and of Colors'
  } const screens[] = {{1920, 1080, true}, {1280, 900, false}};
  for (Screen const& screen : screens) {
    std::string const size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    SCOPED_TRACE(size);
    EditorAtTopLeft at(screen.width, screen.height, {"winpos-plugin-uicolor-editor", "winpos-plugin-preset-manager"});
    ASSERT_TRUE(at.ok()) << at.display.error;
    qeltest::X11TestHost& x = at.x;
    RigX11Editor& e = *at.editor;
    std::vector<Control> const editorControls = controlsOf(x, e.find("ui.main-window"));
    ASSERT_GT(editorControls.size(), 10u);

    CObject* const colors = openFrom(e, x, "preset-row.colors");
    ASSERT_NE(colors, nullptr) << "Colors opens";
    std::vector<Control> const colorsControls = controlsOf(x, colors);
    ASSERT_GT(colorsControls.size(), 10u);

    CObject* const manager = openFrom(e, x, "preset-row.preset-manager");
    ASSERT_NE(manager, nullptr) << "the preset manager opens";
    Geometry const m = placeOf(x, manager);
    saveScreen(x, "placement-preset-manager-beside-colours-" + size);
    EXPECT_TRUE(m.x >= 0 && m.y >= 0 && m.x + m.width <= screen.width && m.y + m.height <= screen.height)
        << "the preset manager at " << where(m);
    EXPECT_EQ(covered(rectOf(m), editorControls), std::vector<std::string>()) << "the preset manager at " << where(m);
    if (screen.hasRoom) {
      EXPECT_EQ(covered(rectOf(m), colorsControls), std::vector<std::string>())
          << "the preset manager at " << where(m) << ", Colors at " << where(placeOf(x, colors));
    }
  }
}

// Presets, Colors, Routing Presets, UI Color Presets (from Colors' Edit) and Settings opened in
// that order, each for the first time (no stored place), at 125 % with the editor at the top left
// of a screen of 1920 x 1080, which has room for all five beside and below it: each takes a free
// place, where it lies over neither the editor (its status line among it) nor a window already
// open (their lists, "+" and "x" among them), whole on the screen.
TEST(UserInterfaceHostX11Placement, EachWindowTakesAFreePlaceBeforeItCoversTheEditorOrAnOpenWindow) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  int const kWidth = 1920, kHeight = 1080;
  EditorAtTopLeft at(kWidth, kHeight,
                     {"winpos-plugin-preset-manager", "winpos-plugin-uicolor-editor", "winpos-plugin-routing-presets",
                      "winpos-uicolor-editor-presets", "winpos-plugin-settings"});
  ASSERT_TRUE(at.ok()) << at.display.error;
  qeltest::X11TestHost& x = at.x;
  RigX11Editor& e = *at.editor;
  struct Shown {
    std::string name;
    CRectangle place;
    std::vector<Control> controls;
  };
  std::vector<Shown> shown{{"the editor", rectOf(e.geometry()), controlsOf(x, e.find("ui.main-window"))}};
  ASSERT_GT(shown[0].controls.size(), 10u);
  auto opened = [&](char const* name, CObject* root) {
    SCOPED_TRACE(name);
    ASSERT_NE(root, nullptr) << name << " opens";
    Geometry const g = placeOf(x, root);
    EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= kWidth && g.y + g.height <= kHeight) << name << " at " << where(g);
    for (Shown const& before : shown) {
      EXPECT_FALSE(rectOf(g).overlaps(before.place))
          << name << " at " << where(g) << " lies over " << before.name << ", over its "
          << ::testing::PrintToString(covered(rectOf(g), before.controls));
    }
    shown.push_back(Shown{name, rectOf(g), controlsOf(x, root)});
  };
  CObject* const presets = openFrom(e, x, "preset-row.preset-manager");
  ASSERT_NO_FATAL_FAILURE(opened("Presets", presets));
  CObject* const colors = openFrom(e, x, "preset-row.colors");
  ASSERT_NO_FATAL_FAILURE(opened("Colors", colors));
  ASSERT_NO_FATAL_FAILURE(opened("Routing Presets", openFrom(e, x, "preset-row.routing-presets")));
  auto* const edit = qel::detail::objectAs<qel::CView>(e.find(text(colors->getFullName()) + ".presets.edit"));
  ASSERT_NE(edit, nullptr);
  CRectangle const r = e.onScreen(edit, edit->getViewArea()->TotalRect);
  e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
  ASSERT_NO_FATAL_FAILURE(opened("UI Color Presets", shownWindowOf(e, x, edit)));
  ASSERT_NO_FATAL_FAILURE(opened("Settings", openFrom(e, x, "window-row.open-settings")));
  saveScreen(x, "placement-five-windows");
}

// Two instances' editors side by side at the bottom of a screen of 1280 x 1024, with free room above
// them, at 100 % and 125 %: the windows of the first (Colors, Settings, Routing Presets, Presets, in
// that order, each for the first time) open over the controls of neither editor (the preset box and
// its icons, the delay read-out, the knobs; a meter is there to be read, and the last of them, which
// finds no free place, may lie over one), each lying whole on the screen: every editor of the
// process counts as a window already open.
TEST(UserInterfaceHostX11Placement, AWindowOfOneEditorOpensClearOfAnotherEditor) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  int const kWidth = 1280, kHeight = 1024;
  for (double scale : {1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + " %");
    EditorAtTopLeft at(kWidth, kHeight,
                       {"winpos-plugin-uicolor-editor", "winpos-plugin-settings", "winpos-plugin-routing-presets",
                        "winpos-plugin-preset-manager"},
                       scale);
    ASSERT_TRUE(at.ok()) << at.display.error;
    qeltest::X11TestHost& x = at.x;
    RigX11Editor& e = *at.editor;
    RigHost otherHost;
    ASSERT_TRUE(otherHost.ok);
    RigX11Editor other(otherHost, x);
    ASSERT_TRUE(other.ok());
    int const w = e.geometry().width, h = e.geometry().height;
    e.moveTo(0, kHeight - h, kWidth - 1, kHeight - 1);
    other.moveTo(std::min(w, kWidth - w), kHeight - h, kWidth - 1, kHeight - 1);
    e.run(0.3);
    struct Editor {
      char const* name;
      Geometry place;
      std::vector<Control> controls;
    } const editors[] = {
        {"its own editor", e.geometry(), controlsOf(x, e.find("ui.main-window"))},
        {"the other editor", other.geometry(), controlsOf(x, other.find("ui.main-window"))},
    };
    for (Editor const& editor : editors)
      ASSERT_GT(editor.controls.size(), 10u) << editor.name;
    auto opened = [&](char const* name, CObject* root) {
      SCOPED_TRACE(name);
      ASSERT_NE(root, nullptr) << name << " opens";
      Geometry const g = placeOf(x, root);
      EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= kWidth && g.y + g.height <= kHeight) << name << " at " << where(g);
      for (Editor const& editor : editors)
        EXPECT_EQ(covered(rectOf(g), editor.controls, false), std::vector<std::string>())
            << name << " at " << where(g) << " lies over controls of " << editor.name << " at " << where(editor.place);
    };
    ASSERT_NO_FATAL_FAILURE(opened("Colors", openFrom(e, x, "preset-row.colors")));
    ASSERT_NO_FATAL_FAILURE(opened("Settings", openFrom(e, x, "window-row.open-settings")));
    ASSERT_NO_FATAL_FAILURE(opened("Routing Presets", openFrom(e, x, "preset-row.routing-presets")));
    ASSERT_NO_FATAL_FAILURE(opened("Presets", openFrom(e, x, "preset-row.preset-manager")));
    saveScreen(x, "placement-two-editors-" + percentOf(scale));
  }
}

// Settings, Routing Presets, Presets, Colors and UI Color Presets (from Colors' Edit) opened in that
// order, each for the first time, at 125 % with the editor at the top left of a screen of 1280 x
// 1024, which has no free place left for the last ones: each covers none of the editor's controls
// (its meter, there to be read, is none), and a window that must lie over the windows already open lies over as little of them as it can,
// none of their controls where another place leaves them clear: Colors leaves Routing Presets'
// list and buttons free, and UI Color Presets lies over a strip of a window open at most (no more
// than a quarter of any), not over most of one.
TEST(UserInterfaceHostX11Placement, AWindowWithNoFreePlaceCoversAsLittleAsItCan) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  int const kWidth = 1280, kHeight = 1024;
  EditorAtTopLeft at(kWidth, kHeight,
                     {"winpos-plugin-settings", "winpos-plugin-routing-presets", "winpos-plugin-preset-manager",
                      "winpos-plugin-uicolor-editor", "winpos-uicolor-editor-presets"});
  ASSERT_TRUE(at.ok()) << at.display.error;
  qeltest::X11TestHost& x = at.x;
  RigX11Editor& e = *at.editor;
  std::vector<Control> const editorControls = controlsOf(x, e.find("ui.main-window"));
  ASSERT_GT(editorControls.size(), 10u);
  struct Shown {
    std::string name;
    CObject* root;
  };
  std::vector<Shown> shown;
  auto opened = [&](char const* name, CObject* root) {
    SCOPED_TRACE(name);
    ASSERT_NE(root, nullptr) << name << " opens";
    Geometry const g = placeOf(x, root);
    EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= kWidth && g.y + g.height <= kHeight) << name << " at " << where(g);
    EXPECT_EQ(covered(rectOf(g), editorControls, false), std::vector<std::string>()) << name << " at " << where(g);
    shown.push_back(Shown{name, root});
  };
  ASSERT_NO_FATAL_FAILURE(opened("Settings", openFrom(e, x, "window-row.open-settings")));
  ASSERT_NO_FATAL_FAILURE(opened("Routing Presets", openFrom(e, x, "preset-row.routing-presets")));
  CObject* const routing = shown.back().root;
  ASSERT_NO_FATAL_FAILURE(opened("Presets", openFrom(e, x, "preset-row.preset-manager")));
  CObject* const colors = openFrom(e, x, "preset-row.colors");
  ASSERT_NO_FATAL_FAILURE(opened("Colors", colors));
  Geometry const c = placeOf(x, colors);
  EXPECT_EQ(covered(rectOf(c), controlsOf(x, routing)), std::vector<std::string>())
      << "Colors at " << where(c) << ", Routing Presets at " << where(placeOf(x, routing));
  auto* const edit = qel::detail::objectAs<qel::CView>(e.find(text(colors->getFullName()) + ".presets.edit"));
  ASSERT_NE(edit, nullptr);
  CRectangle const r = e.onScreen(edit, edit->getViewArea()->TotalRect);
  e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
  CObject* const colorPresets = shownWindowOf(e, x, edit);
  ASSERT_NO_FATAL_FAILURE(opened("UI Color Presets", colorPresets));
  Geometry const p = placeOf(x, colorPresets);
  for (Shown const& before : shown) {
    Geometry const b = placeOf(x, before.root);
    if (before.root == colorPresets || !rectOf(p).overlaps(rectOf(b)))
      continue;
    CRectangle part = rectOf(p);
    part.clipBy(rectOf(b));
    EXPECT_LE(part.width * part.height, 0.25 * b.width * b.height)
        << "UI Color Presets at " << where(p) << " lies over much of " << before.name << " at " << where(b);
  }
  saveScreen(x, "placement-no-free-place");
}

// Routing Presets opened for the first time (no stored place) at 125 % under a window manager
// that frames a new window at the screen's corner before it puts it where the window asked to be:
// the pointer passes over the window's controls meanwhile, so the editor reads the window's place
// at that corner and the hint in the window's status line makes the window taller than its first
// layout. The window stays where it was placed, clear of the editor's controls, at its new size:
// a new size alone moves no window, and a place read back is no place asked for.
TEST(UserInterfaceHostX11Placement, AWindowThatGrowsWhileTheWindowManagerFramesItStaysWhereItWasPlaced) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  int const kWidth = 1600, kHeight = 1000;
  EditorAtTopLeft at(kWidth, kHeight, {"winpos-plugin-routing-presets"});
  ASSERT_TRUE(at.ok()) << at.display.error;
  qeltest::X11TestHost& x = at.x;
  RigX11Editor& e = *at.editor;
  std::vector<Control> const editorControls = controlsOf(x, e.find("ui.main-window"));
  ASSERT_GT(editorControls.size(), 10u);
  ASSERT_TRUE(x.startManaging()) << "another window manager runs on the display";
  auto served = [&](auto done) { return runManaged(e, x, done); };
  x.holdMaps(1);
  qel::CView* const button = e.view("preset-row.routing-presets");
  ASSERT_NE(button, nullptr);
  e.click("preset-row.routing-presets");
  ASSERT_TRUE(served([&] { return !x.heldWindows().empty(); })) << "Routing Presets never asked to be shown";
  uintptr_t const held = x.heldWindows().front();
  CObject* const routing = openedBy(button);
  ASSERT_NE(routing, nullptr);
  qel::CWindowRenderer* const renderer = rendererOf(qel::detail::objectAs<qel::CView>(routing));
  ASSERT_TRUE(renderer && renderer->surface);
  ASSERT_EQ(renderer->surface->getHandle(), held);
  Geometry asked;
  ASSERT_TRUE(x.geometry(held, asked));
  ASSERT_EQ(covered(rectOf(asked), editorControls), std::vector<std::string>()) << "asked for " << where(asked);

  // Framing the window, the manager has it at the screen's corner for a moment, and the pointer
  // comes over the window's "+" there, whose hint takes more than one line of the status line.
  x.moveWindow(held, 0, 0);
  auto* const plus = qel::detail::objectAs<qel::CView>(e.find(text(routing->getFullName()) + ".c.presets.buttons.add"));
  ASSERT_NE(plus, nullptr);
  CRectangle const p = plus->getViewArea()->TotalRect;
  x.fakeMotion(int(p.x + p.width / 2), int(p.y + p.height / 2));
  double width = 0.0, height = 0.0;
  ASSERT_TRUE(e.runUntil([&] {
    renderer->getWindowSize(width, height);
    return int(std::lround(height)) != asked.height;
  })) << "the window kept the size of its first layout";
  e.run(0.3);
  x.fakeMotion(kWidth - 1, kHeight - 1);
  // The manager puts the window where it asked to be, then serves what the editor asked since.
  x.placeHeld(held, asked.x, asked.y);
  Geometry shown;
  served([&] { return x.geometry(held, shown) && shown.mapped && shown.height != asked.height; });
  e.run(0.5);
  x.serveManaged();
  ASSERT_TRUE(x.geometry(held, shown));
  saveScreen(x, "placement-routing-presets-framed");
  EXPECT_EQ(shown.x, asked.x) << "Routing Presets at " << where(shown) << ", asked for " << where(asked);
  EXPECT_EQ(shown.y, asked.y) << "Routing Presets at " << where(shown) << ", asked for " << where(asked);
  EXPECT_EQ(shown.height, int(std::lround(height)));
  EXPECT_EQ(covered(rectOf(shown), editorControls), std::vector<std::string>()) << "Routing Presets at " << where(shown);
  x.stopManaging();
}

// An editor of its own instance, in the host's window with what stands above its view there.
struct PlacedEditor {
  PlacedEditor(qeltest::X11TestHost& x, RigOuterWindow outer) : editor(host, x, outer) {}
  RigHost host;
  RigX11Editor editor;
};

// Windows opened for the first time (no stored place) from editors in host windows with something
// above their views: a window manager's frame with its title bar, a host's toolbar for the
// plug-in, a title bar the manager draws around the host's window. Where the screen has free
// room, no window lies over any part of an editor's whole window as the user sees it, title bar
// and toolbar included, only its view: each lies whole on the screen, clear of all of it.
TEST(UserInterfaceHostX11Placement, AWindowLeavesTheWholeWindowOfAnEditorFree) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  enum class At { Point, BottomLeft, BottomRight };
  struct Editor {
    At at;
    int x, y; // the view's top-left corner, for At::Point
    RigOuterWindow outer;
  };
  struct Open {
    int editor;
    char const* button;
    char const* name;
  };
  struct Row {
    char const* name;
    int width, height;
    double scale;
    std::vector<Editor> editors;
    std::vector<Open> opens;
  };
  Open const colors{0, "preset-row.colors", "Colors"}, settings{0, "window-row.open-settings", "Settings"};
  Open const presets{0, "preset-row.preset-manager", "Presets"};
  std::vector<Row> const rows = {
      {"one editor in a window manager's frame, its title bar above the view", 1920, 1080, 1.25,
       {{At::Point, 600, 540, {28, false}}}, {colors, settings}},
      {"an editor in a host's window, its toolbar for the plug-in above the view", 1280, 1024, 1.0,
       {{At::BottomLeft, 0, 0, {44, false}}}, {colors, settings, presets}},
      {"a title bar that the manager draws around the host's window", 1920, 1080, 1.25,
       {{At::Point, 600, 540, {28, true}}}, {colors, settings}},
      {"two editors in host windows with toolbars, at the bottom of the screen", 1280, 1024, 1.0,
       {{At::BottomLeft, 0, 0, {36, false}}, {At::BottomRight, 0, 0, {36, false}}},
       {{0, "preset-row.preset-manager", "Presets of the first"}, {1, "window-row.open-settings", "Settings of the second"},
        {1, "preset-row.colors", "Colors of the second"}}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::ScopedVirtualDisplay display(row.width, row.height);
    ASSERT_TRUE(display.isOpen()) << display.error;
    qeltest::X11TestHost x;
    ASSERT_TRUE(x.isOpen());
    ScopedUIScale const uiScale(row.scale);
    std::vector<std::unique_ptr<PlacedEditor>> editors;
    for (Editor const& at : row.editors) {
      editors.push_back(std::make_unique<PlacedEditor>(x, at.outer));
      ASSERT_TRUE(editors.back()->host.ok);
      RigX11Editor& e = editors.back()->editor;
      ASSERT_TRUE(e.ok());
      int const w = e.geometry().width, h = e.geometry().height;
      int const left = at.at == At::Point ? at.x : at.at == At::BottomLeft ? 0 : row.width - w;
      int const top = at.at == At::Point ? at.y : row.height - h;
      e.moveTo(left, top, row.width - 1, row.height - 1);
    }
    for (auto& placed : editors)
      placed->editor.run(0.3);
    // Each window opens as for the first time (the store is there once an instance is).
    for (char const* key : {"winpos-plugin-uicolor-editor", "winpos-plugin-settings", "winpos-plugin-preset-manager"})
      ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(key), CString(), nullptr)), "");
    for (size_t i = 0; i + 1 < editors.size(); ++i)
      ASSERT_FALSE(rectOf(editors[i]->editor.wholeGeometry()).overlaps(rectOf(editors[i + 1]->editor.wholeGeometry())))
          << "the editors overlap: the screen is too narrow for the row";
    for (Open const& open : row.opens) {
      SCOPED_TRACE(open.name);
      RigX11Editor& e = editors[size_t(open.editor)]->editor;
      CObject* const root = openFrom(e, x, open.button);
      ASSERT_NE(root, nullptr) << open.name << " opens";
      Geometry const g = placeOf(x, root);
      EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= row.width && g.y + g.height <= row.height)
          << open.name << " at " << where(g);
      for (size_t i = 0; i < editors.size(); ++i) {
        Geometry const whole = editors[i]->editor.wholeGeometry();
        EXPECT_FALSE(rectOf(g).overlaps(rectOf(whole)))
            << open.name << " at " << where(g) << " lies over the window of editor " << i + 1 << " at " << where(whole)
            << " (its view at " << where(editors[i]->editor.geometry()) << ")";
      }
    }
    saveScreen(x, "placement-whole-windows-" + std::to_string(&row - rows.data()));
  }
}

// Whether a window of `w` x `h` has a place whole on a screen of `width` x `height` that lies over
// none of `targets`, tried at every pixel (a table of sums over the screen).
bool hasPlaceClearOf(std::vector<CRectangle> const& targets, int w, int h, int width, int height) {
  if (w > width || h > height)
    return false;
  size_t const stride = size_t(width) + 1;
  std::vector<int> sums(stride * (size_t(height) + 1), 0);
  std::vector<uint8_t> marked(size_t(width) * size_t(height), 0);
  for (CRectangle const& t : targets) {
    int const x0 = std::max(0, int(std::floor(t.x))), x1 = std::min(width, int(std::ceil(t.right())));
    int const y0 = std::max(0, int(std::floor(t.y))), y1 = std::min(height, int(std::ceil(t.bottom())));
    for (int y = y0; y < y1; ++y)
      std::fill(marked.begin() + y * width + x0, marked.begin() + y * width + std::max(x0, x1), uint8_t(1));
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sums[size_t(y + 1) * stride + size_t(x + 1)] = marked[size_t(y) * size_t(width) + size_t(x)] +
                                                     sums[size_t(y) * stride + size_t(x + 1)] +
                                                     sums[size_t(y + 1) * stride + size_t(x)] - sums[size_t(y) * stride + size_t(x)];
  auto const at = [&](int x, int y) { return sums[size_t(y) * stride + size_t(x)]; };
  for (int y = 0; y + h <= height; ++y)
    for (int x = 0; x + w <= width; ++x)
      if (at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y) == 0)
        return true;
  return false;
}

// Windows opened for the first time (no stored place) where the screen has no free place for them,
// in layouts that users meet: two editors in window managers' frames (their title bars above the
// views) on a screen of 1280 x 1024 at 100 %, the first at the top left and the second below and
// right of it, the same without frames, and one editor in a frame on a screen of 1920 x 1080 in its
// middle or near it. Where the screen has a place over only what is read (a meter, an empty panel,
// the blank end of a status line), each window lies there: over no control of either editor or of
// a window open (a meter is no control here), no editor's title bar, not the hint that the status
// line of its editor shows for the button that opened it. It never stands on another window,
// exactly or nearly: not Settings of one editor on the other's, where both are kept at a place past
// the screen's edge, which brings both to the same corner. Each lies whole on the screen.
TEST(UserInterfaceHostX11Placement, AWindowWithNoFreePlaceCoversOnlyWhatIsRead) {
  QEL_NEED_X11_DISPLAY(std::getenv("DISPLAY"));
  struct Open {
    int editor;
    char const* button;
    char const* name;
    bool staysOpen; // else closed again before the next opens
  };
  struct Row {
    char const* name;
    int width, height;
    double scale;
    int top; // the title bar above each editor's view
    std::vector<std::pair<int, int>> editors; // where each editor's whole window lies (its frame's top left)
    std::vector<Open> opens;
    char const* settingsPlace = ""; // the place of Settings that the user's store holds
  };
  Open const colors1{0, "preset-row.colors", "Colors of editor 1", false};
  Open const colors2{1, "preset-row.colors", "Colors of editor 2", false};
  // No place of Settings stays in the user's store after the case, however it ends.
  struct Forgotten {
    ~Forgotten() { qel::AppDataLocal.setString(CString("winpos-plugin-settings"), CString(), nullptr); }
  } const forgotten;
  std::vector<Row> const rows = {
      {"two editors in frames", 1280, 1024, 1.0, 28, {{0, 0}, {370, 560}},
       {colors1, {1, "preset-row.colors", "Colors of editor 2", true},
        {1, "preset-row.preset-manager", "Presets of editor 2", false},
        {1, "window-row.open-settings", "Settings of editor 2", true},
        {0, "window-row.open-settings", "Settings of editor 1", true}}},
      {"two editors without frames", 1280, 1024, 1.0, 0, {{0, 0}, {370, 560}}, {colors1, colors2}},
      {"two editors in frames, Settings kept at a place past the screen's top right", 1280, 1024, 1.0, 28,
       {{0, 0}, {370, 560}},
       {{1, "window-row.open-settings", "Settings of editor 2", true}, {0, "window-row.open-settings", "Settings of editor 1", true}},
       "2000 -2000"},
      {"one editor in a frame in the middle of the screen", 1920, 1080, 1.0, 28, {{689, 327}}, {colors1}},
      {"one editor in a frame at 600,300", 1920, 1080, 1.0, 28, {{600, 300}}, {colors1}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    qeltest::ScopedVirtualDisplay display(row.width, row.height);
    ASSERT_TRUE(display.isOpen()) << display.error;
    qeltest::X11TestHost x;
    ASSERT_TRUE(x.isOpen());
    ScopedUIScale const uiScale(row.scale);
    std::vector<std::unique_ptr<PlacedEditor>> editors;
    for (auto const& at : row.editors) {
      editors.push_back(std::make_unique<PlacedEditor>(x, RigOuterWindow{row.top, false}));
      ASSERT_TRUE(editors.back()->host.ok);
      ASSERT_TRUE(editors.back()->editor.ok());
      editors.back()->editor.moveTo(at.first, at.second + row.top, row.width - 1, row.height - 1);
    }
    for (auto& placed : editors)
      placed->editor.run(0.3);
    for (char const* key : {"winpos-plugin-uicolor-editor", "winpos-plugin-preset-manager"})
      ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString(key), CString(), nullptr)), "");
    ASSERT_EQ(firstLine(qel::AppDataLocal.setString(CString("winpos-plugin-settings"), CString(row.settingsPlace), nullptr)), "");
    struct Shown {
      std::string name;
      CObject* root;
    };
    std::vector<Shown> shown;
    for (Open const& open : row.opens) {
      SCOPED_TRACE(open.name);
      RigX11Editor& e = editors[size_t(open.editor)]->editor;
      // The hint of the button, as its editor's status line shows it under the pointer.
      auto* const statusText = qel::detail::objectAs<qel::CTextView>(e.find("ui.main-window.status-line.text"));
      qel::CView* const button = e.view(open.button);
      ASSERT_TRUE(statusText && button);
      CRectangle const b = e.onScreen(button, button->getViewArea()->TotalRect);
      x.fakeMotion(int(b.x + b.width / 2), int(b.y + b.height / 2));
      ASSERT_TRUE(e.runUntil([&] { return !statusText->getStringAttribute(CString("title")).isEmpty(); }))
          << "the status line shows no hint for the button";
      e.run(0.2);
      qel::CTextWrapper::CParagraph const& hint = statusText->getEditor()->getParagraph(0);
      ASSERT_GT(hint.lines.getCount(), 0);
      CRectangle const t = statusText->getViewArea()->TotalRect;
      CRectangle const hintShown =
          e.onScreen(statusText, CRectangle{t.x + hint.lines[0].x, t.y, hint.lines[0].width, t.height});

      CObject* const root = openFrom(e, x, open.button);
      ASSERT_NE(root, nullptr) << open.name << " opens";
      Geometry const g = placeOf(x, root);
      saveScreen(x, "placement-only-what-is-read-" + std::to_string(&row - rows.data()) + "-" +
                        std::to_string(&open - row.opens.data()));
      EXPECT_TRUE(g.x >= 0 && g.y >= 0 && g.x + g.width <= row.width && g.y + g.height <= row.height)
          << open.name << " at " << where(g);
      // What takes a click, or is read as the user works: the controls of the editors and of the
      // windows open (not their meters), the editors' title bars, the hint of the button.
      std::vector<Control> targets;
      std::vector<std::pair<std::string, Geometry>> windows;
      for (size_t i = 0; i < editors.size(); ++i) {
        RigX11Editor& each = editors[i]->editor;
        for (Control const& c : controlsOf(x, each.find("ui.main-window")))
          if (!c.isRead)
            targets.push_back(c);
        Geometry const whole = each.wholeGeometry();
        if (row.top > 0)
          targets.push_back(Control{"the title bar of editor " + std::to_string(i + 1),
                                    CRectangle{double(whole.x), double(whole.y), double(whole.width), double(row.top)}, false});
        windows.emplace_back("editor " + std::to_string(i + 1), whole);
      }
      for (Shown const& before : shown) {
        for (Control const& c : controlsOf(x, before.root))
          if (!c.isRead)
            targets.push_back(c);
        windows.emplace_back(before.name, placeOf(x, before.root));
      }
      targets.push_back(Control{"the hint of the button in the status line", hintShown, false});
      ASSERT_GT(targets.size(), 20u);
      std::vector<CRectangle> rects;
      for (Control const& c : targets)
        rects.push_back(c.onScreen);
      bool const hasReadOnlyPlace = hasPlaceClearOf(rects, g.width, g.height, row.width, row.height);
      EXPECT_TRUE(hasReadOnlyPlace) << "the layout leaves no place over only what is read: the case checks nothing";
      if (hasReadOnlyPlace) {
        EXPECT_EQ(covered(rectOf(g), targets), std::vector<std::string>()) << open.name << " at " << where(g);
      }
      for (auto const& [name, w] : windows)
        EXPECT_FALSE(std::abs(g.x - w.x) < 20 && std::abs(g.y - w.y) < 20)
            << open.name << " at " << where(g) << " stands on " << name << " at " << where(w);
      if (open.staysOpen) {
        shown.push_back(Shown{open.name, root});
      } else {
        // The window's root goes with it: what shows is asked of the display server.
        qel::CWindowRenderer* const renderer = rendererOf(qel::detail::objectAs<qel::CView>(root));
        uintptr_t const handle = renderer && renderer->surface ? renderer->surface->getHandle() : 0;
        e.click(open.button);
        Geometry now;
        EXPECT_TRUE(e.runUntil([&] { return !x.geometry(handle, now) || !now.mapped; })) << open.name << " stays open";
      }
    }
  }
}

} // namespace placement
} // namespace qeltest::editorrig
