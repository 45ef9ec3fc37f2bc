// Damaged files of the user's presets as a user meets them in the real editor over the VST 3
// component: the quick preset list beside Presets ends in a row naming the copy the damaged
// presets file was kept as, for as long as the file stays damaged; the preset manager tells every
// damaged file as it opens, one message after the other, each titled by what is damaged, and a
// later opening tells none of them again. The messages of all the editor's windows wait in one
// queue: two windows that tell at once show their messages one after the other, and a message
// whose window closed before its turn is shown over the main window. A change that a list's
// window cannot save is told titled by that list.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/CAppData.h"
#include "Platform/OffscreenDesktop.h"
#include "UI/CEditorMessageQueue.h"
#include "UI/CPresetManager.h"
#include "UI/CSharedBanks.h"
#include "UI/CTextEditor.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "Support/ImmutableFile.h"
#include "Support/PermissionsHold.h"
#include "Support/FakePrograms.h"
#include "Support/StoppedLockHolder.h"
#include "Support/TempDir.h"
#include "UI/X11TestHost.h"
#include "plugins/Merivane/EditorRig.h"

namespace qeltest::editorrig {
namespace damagenotices {

using qel::CObject;
using qel::CString;
using Surface = qel::platform::COffscreenSurface;

std::string percentOf(double scale) { return std::to_string(int(std::lround(scale * 100))); }

// The folder of this plug-in's items in the user's settings (the tests' own, see HostedComponent).
std::string storeFolder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/Merivane/"; }

// The names of the files in the folder that begin with `prefix`, sorted.
std::vector<std::string> filesIn(std::string const& folder, std::string const& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind(prefix, 0) == 0)
        names.push_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same in the store's folder.
std::vector<std::string> filesStartingWith(std::string const& prefix) { return filesIn(storeFolder(), prefix); }

void removeFilesStartingWith(std::string const& prefix) {
  for (std::string const& name : filesStartingWith(prefix))
    std::remove((storeFolder() + name).c_str());
}

// Writes into the item's own file, as a backup restored with `cp` does.
void putFile(std::string const& name, std::string const& bytes) {
  std::ofstream(storeFolder() + name, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(std::string const& name) {
  std::ifstream in(storeFolder() + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the items every plug-in of the vendor shares (the routing presets).
std::string globalFolder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quelmar/Audio Plug-Ins/"; }

// No banks and no routing presets stored or held, and no damaged copy of either file: the state a
// new user meets, whatever a test before this one in the same program left.
void storeNoBanks() {
  removeFilesStartingWith("shared-banks");
  for (std::string const& name : filesIn(globalFolder(), "routing-presets.damaged-"))
    std::remove((globalFolder() + name).c_str());
  qel::CByteBuffer none;
  qel::CAudioPresetBankList empty;
  ASSERT_EQ(qel::exportSharedBanks(empty, none), 0);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), none, nullptr, qel::CAppData::kTagList)), "");
  ASSERT_EQ(firstLine(qel::AppDataGlobal.setData(CString("routing-presets"), none, nullptr, qel::CAppData::kTagList)), "");
}

// A row of a list as it is drawn: its text (the disabled mark is no text), whether it is drawn
// disabled, and whether it is laid out in lines at all.
struct Row {
  std::string text;
  bool isDisabled = false;
  bool isDrawn = false;
};

std::vector<Row> drawnRows(qel::CTextView* list) {
  std::vector<Row> rows;
  for (int i = 0; list && i < list->getShownParagraphCount(); ++i) {
    qel::CTextWrapper::CParagraph const& p = list->editor->getParagraph(i);
    rows.push_back(Row{qeltest::text(p.text), p.isDisabled, p.lines.getCount() > 0});
  }
  return rows;
}

// The quick preset list beside Presets, opened with a click on its arrow and read once it has
// drawn; closed again with a second click. The rows as drawn, and a picture of the list.
std::vector<Row> quickPresetRows(RigEditor& e, std::string const& picture = std::string()) {
  std::vector<Surface*> const before = e.surfaces();
  e.click("preset-row.quick-preset-list");
  Popup const popup = popupSince(e, before);
  EXPECT_TRUE(popup);
  if (!popup)
    return {};
  // Opening looks whether another program replaced the file; what that reload finds arrives in
  // the open list at once.
  e.run(0.3);
  std::vector<Row> const rows = drawnRows(popup.list);
  EXPECT_EQ(cutTexts(windowOn(e.find("ui"), popup.surface)), std::vector<std::string>());
  if (!picture.empty())
    e.save(picture);
  e.click("preset-row.quick-preset-list");
  e.run(0.2);
  return rows;
}

std::string const kDamagedRowStart = "Presets file damaged, kept as '";

// The row that tells of a damaged presets file, when the list has one.
std::string damageRowOf(std::vector<Row> const& rows) {
  for (Row const& row : rows)
    if (row.text.rfind(kDamagedRowStart, 0) == 0 || row.text.rfind("Presets file damaged", 0) == 0)
      return row.text;
  return std::string();
}

// The quick preset list beside Presets ends in a row naming the copy the damaged presets file
// was kept as, drawn disabled and whole, below the user's banks read whole before; the row goes
// when the file is whole again, comes back (naming the new copy) when it is damaged again, and
// goes when the file is removed. At every scale.
TEST(EditorDamageNotices, TheQuickPresetListTellsOfADamagedPresetsFileWhileItLasts) {
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost host;
    ASSERT_TRUE(host.ok);
    ASSERT_NO_FATAL_FAILURE(storeBanks({"Damage Bank"}));
    std::string const whole = readFile("shared-banks");
    ASSERT_GT(whole.size(), 20u);
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;

    std::vector<Row> rows = quickPresetRows(e);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.back().text, "Damage Bank");
    EXPECT_EQ(damageRowOf(rows), "");

    // One changed byte near the end: the check value fails, nothing of the file reads whole.
    std::string damaged = whole;
    damaged[damaged.size() - 3] = char(damaged[damaged.size() - 3] ^ 0x40);
    putFile("shared-banks", damaged);
    rows = quickPresetRows(e, "editor-damage-quick-presets-" + percentOf(scale));
    std::vector<std::string> kept = filesStartingWith("shared-banks.damaged-");
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_GE(rows.size(), 5u);
    // The banks read whole before stay, and the list ends in the row, below a separator.
    EXPECT_EQ(rows[rows.size() - 3].text, "Damage Bank");
    EXPECT_EQ(rows[rows.size() - 2].text, qeltest::text(qel::CTextWrapper::SeparatorLine));
    EXPECT_EQ(rows.back().text, kDamagedRowStart + kept[0] + "'");
    EXPECT_TRUE(rows.back().isDisabled);
    EXPECT_TRUE(rows.back().isDrawn);

    // The file whole again (a backup written over it): the row goes.
    putFile("shared-banks", whole);
    rows = quickPresetRows(e);
    EXPECT_EQ(damageRowOf(rows), "");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().text, "Damage Bank");

    // Damaged again, otherwise: a copy of its own, which the row names; then the file removed.
    std::string const first = kept[0];
    std::string other = whole;
    other.resize(other.size() - 5);
    putFile("shared-banks", other);
    rows = quickPresetRows(e);
    kept = filesStartingWith("shared-banks.damaged-");
    ASSERT_EQ(kept.size(), 2u);
    std::string const second = kept[0] == first ? kept[1] : kept[0];
    EXPECT_EQ(damageRowOf(rows), kDamagedRowStart + second + "'");
    std::remove((storeFolder() + "shared-banks").c_str());
    rows = quickPresetRows(e);
    EXPECT_EQ(damageRowOf(rows), "");

    // The next scale, and the tests after this one, start from no banks and no damaged file.
    removeFilesStartingWith("shared-banks");
    qel::CByteBuffer none;
    qel::CAudioPresetBankList empty;
    ASSERT_EQ(qel::exportSharedBanks(empty, none), 0);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), none, nullptr, qel::CAppData::kTagList)), "");
  }
}

// A window shown since `known`, waited for `seconds` at most (a bound, not a measure); null when
// none showed.
Surface* shownSince(RigEditor& e, std::vector<Surface*> const& known, double seconds) {
  Surface* found = nullptr;
  e.runUntil(
      [&] {
        for (Surface* s : e.surfaces())
          if (s->isVisible() && std::find(known.begin(), known.end(), s) == known.end())
            found = s;
        return found != nullptr;
      },
      seconds);
  return found;
}

// A click by the pointer at the middle of a view of the window on `surface`.
void clickOn(RigEditor& e, Surface* surface, CObject* object) {
  auto* view = qel::detail::objectAs<qel::CView>(object);
  ASSERT_NE(view, nullptr);
  qel::CRectangle const r = view->getViewArea()->TotalRect;
  e.clickAt(qel::CPoint{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}, surface);
}

// What a message window shows: its title and its text, as the user reads them.
std::pair<std::string, std::string> messageShownOn(RigEditor& e, Surface* surface) {
  CObject* window = windowOn(e.find("ui"), surface);
  CObject* title = window ? findEndingWith(window, ".title") : nullptr;
  CObject* message = window ? findEndingWith(window, ".message") : nullptr;
  if (!title || !message)
    return {"(no message window)", ""};
  return {qeltest::text(title->getStringAttribute(CString("title"))),
          qeltest::text(qel::CTextWrapper::plainText(message->getStringAttribute(CString("title"))))};
}

// The messages that open one after the other over the windows `known`, each read and closed with
// its OK as the user does, until none opens for a while. The first is waited for `firstWait`
// seconds (the window that tells it may still be building); a later one follows the close of the
// one before. A picture of each is kept.
std::vector<std::pair<std::string, std::string>> readMessages(RigEditor& e, std::vector<Surface*> const& known,
                                                              std::string const& picture, double firstWait) {
  std::vector<std::pair<std::string, std::string>> read;
  double wait = firstWait;
  for (int i = 0; i < 6; ++i) {
    Surface* shown = shownSince(e, known, wait);
    if (!shown)
      break;
    e.run(0.3);
    read.push_back(messageShownOn(e, shown));
    e.save(picture + "-" + std::to_string(i + 1));
    CObject* window = windowOn(e.find("ui"), shown);
    CObject* ok = window ? findEndingWith(window, ".buttons.ok") : nullptr;
    EXPECT_NE(ok, nullptr);
    if (!ok)
      break;
    // The window goes; the next message may open on a surface at the same place in memory, so
    // the window itself is what goes.
    std::string const name = qeltest::text(window->getFullName());
    clickOn(e, shown, ok);
    EXPECT_TRUE(e.runUntil([&] { return e.find(name) == nullptr; }, 20.0)) << "the message stays after its OK";
    wait = 3.0;
  }
  return read;
}

// A window with a preset manager that shows since `before`, once it has drawn (a click opened it).
Surface* managerSince(RigEditor& e, std::vector<Surface*> const& before) {
  Surface* manager = nullptr;
  e.runUntil(
      [&] {
        for (Surface* s : e.surfaces())
          if (s->isVisible() && std::find(before.begin(), before.end(), s) == before.end() &&
              dynamic_cast<qel::CPresetManager*>(windowOn(e.find("ui"), s)))
            manager = s;
        return manager != nullptr;
      },
      20.0);
  return manager;
}

// The preset manager, opened with a click on Presets: its surface (not that of a message it
// opens), once it has drawn.
Surface* openPresetManager(RigEditor& e) {
  std::vector<Surface*> const before = e.surfaces();
  e.click("preset-row.preset-manager");
  return managerSince(e, before);
}

// The stored default preset and the shared presets file, both damaged beyond reading.
void damageDefaultPresetAndBanks() {
  removeFilesStartingWith("default-preset.damaged-");
  ASSERT_NO_FATAL_FAILURE(storeNoBanks());
  qel::CByteBuffer none;
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  putFile("default-preset", "aprs, damaged beyond reading");
  qel::CByteBuffer data;
  qel::AppDataLocal.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
  putFile("shared-banks", "damaged beyond reading");
}

// Neither damaged, nor any copy kept, for the tests that follow.
void repairDefaultPresetAndBanks() {
  qel::CByteBuffer none;
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  removeFilesStartingWith("default-preset.damaged-");
  removeFilesStartingWith("shared-banks");
  qel::CAudioPresetBankList empty;
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(empty, data), 0);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
}

// With both the stored default preset and the shared presets file damaged, the preset manager
// tells both as it opens, one message after the other, the presets file first, each titled by
// what is damaged; the second opens once the first is closed. A later opening tells neither
// again: each was shown.
TEST(EditorDamageNotices, ThePresetManagerTellsEveryDamagedFileOnce) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(damageDefaultPresetAndBanks());
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Surface* manager = openPresetManager(e);
    ASSERT_NE(manager, nullptr);
    std::vector<std::pair<std::string, std::string>> const told =
        readMessages(e, {e.surface(), manager}, "editor-damage-notices-both", 20.0);
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0].first, "Damaged presets file");
    EXPECT_EQ(told[0].second.rfind("The stored presets file is damaged", 0), 0u) << told[0].second;
    std::vector<std::string> const keptBanks = filesStartingWith("shared-banks.damaged-");
    ASSERT_EQ(keptBanks.size(), 1u);
    EXPECT_NE(told[0].second.find("'" + keptBanks[0] + "'"), std::string::npos) << told[0].second;
    EXPECT_EQ(told[1].first, "Damaged default preset");
    EXPECT_EQ(told[1].second.rfind("The stored default preset is damaged, so it is not used", 0), 0u) << told[1].second;
    std::vector<std::string> const keptDefault = filesStartingWith("default-preset.damaged-");
    ASSERT_EQ(keptDefault.size(), 1u);
    EXPECT_NE(told[1].second.find("'" + keptDefault[0] + "'"), std::string::npos) << told[1].second;

    // Closed and opened again, with both files as damaged as before: nothing more is told.
    e.click("preset-row.preset-manager");
    EXPECT_TRUE(e.runUntil([&] { return !e.shows(manager); }, 20.0));
    Surface* again = openPresetManager(e);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readMessages(e, {e.surface(), again}, "editor-damage-notices-again", 3.0),
              (std::vector<std::pair<std::string, std::string>>{}));
  }
  ASSERT_NO_FATAL_FAILURE(repairDefaultPresetAndBanks());
}

// The lines a message draws, each as the text it shows.
std::vector<std::string> drawnLines(qel::CTextView* view) {
  std::vector<std::string> lines;
  qel::CTextEditor* editor = view ? view->getEditor() : nullptr;
  for (int p = 0; editor && p < editor->getParagraphCount(); ++p) {
    qel::CTextWrapper::CParagraph const& paragraph = editor->getParagraph(p);
    CString const laidOut = editor->getLaidOutString(p);
    for (int l = 0; l < paragraph.lines.getCount(); ++l) {
      auto const& characters = paragraph.lines[l].characters;
      int const first = characters.getCount() > 0 ? characters[0].textIndex : 0;
      int const last = characters.getCount() > 0 ? characters[characters.getCount() - 1].textIndex + 1 : 0;
      lines.push_back(qeltest::text(qel::CTextWrapper::plainText(laidOut.substr(first, last - first))));
    }
  }
  return lines;
}

// The places where the drawn lines part `word` that a reader could take for letters of it:
// anything but a break at a blank (which the lines leave out), after "/", "-", "." or "_", or one
// inside a run of digits. "not drawn" when the lines do not hold the word.
std::vector<std::string> wrongParts(std::vector<std::string> const& lines, std::string const& word) {
  // Blanks are left out on both sides: a line that ends at one does not draw it.
  auto withoutBlanks = [](std::string const& text, std::vector<size_t>* at) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != ' ') {
        if (at)
          at->push_back(i);
        out += text[i];
      }
    return out;
  };
  std::string joined;
  std::vector<size_t> starts;
  for (std::string const& line : lines) {
    starts.push_back(joined.size());
    joined += withoutBlanks(line, nullptr);
  }
  std::vector<size_t> where; // the place in `word` of each of its letters
  std::string const letters = withoutBlanks(word, &where);
  size_t const at = joined.find(letters);
  if (at == std::string::npos)
    return {"not drawn: " + word};
  std::vector<std::string> wrong;
  for (size_t start : starts) {
    if (start <= at || start >= at + letters.size())
      continue;
    size_t const k = where[start - at]; // the letter that begins a line
    char const before = word[k - 1], after = word[k];
    bool const afterMark = std::string(" /-._").find(before) != std::string::npos;
    bool const inDigits = std::isdigit(static_cast<unsigned char>(before)) && std::isdigit(static_cast<unsigned char>(after));
    if (!afterMark || inDigits)
      wrong.push_back(word.substr(0, k) + " | " + word.substr(k));
  }
  return wrong;
}

// The message of a damaged default preset names the copy it was kept as and its folder, drawn
// whole or parted only after a "/", "-", "." or "_" and never inside the copy's date and time, so
// that the user who types what they read finds the file; its opening quote stays with it, never
// ending the line before. A name that a line holds with its quotes is drawn whole on one line:
// the plain one at 100 %. At 80 and 125 % it is a little too wide for a line with its quotes, and
// the one with a number after it (an other copy took the plain name) is too long for a line at
// 100 %: both are parted.
TEST(EditorDamageNotices, TheNoticeOfAKeptCopyShowsItsNameWithItsQuotes) {
  qel::CByteBuffer none;
  struct Case {
    double scale;
    bool isPlainNameTaken;
    bool isWhole; // one line holds the name
  } const cases[] = {{0.8, false, false}, {1.0, false, true}, {1.0, true, false}, {1.25, false, false}};
  for (Case const& c : cases) {
    double const scale = c.scale;
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost host;
    ASSERT_TRUE(host.ok);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
    removeFilesStartingWith("default-preset.damaged-");
    putFile("default-preset", "aprs, damaged beyond reading");
    // Written on 2026-12-15 at 22:21:44 UTC: the copy is named after that time.
    timeval const written[2] = {{1797373304, 0}, {1797373304, 0}};
    ASSERT_EQ(::utimes((storeFolder() + "default-preset").c_str(), written), 0);
    std::string const plain = "default-preset.damaged-20261215-222144";
    if (c.isPlainNameTaken)
      putFile(plain, "an other damaged copy");
    qel::CByteBuffer data;
    qel::AppDataLocal.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
    std::string const keptName = c.isPlainNameTaken ? plain + "-2" : plain;
    ASSERT_EQ(filesStartingWith(keptName), std::vector<std::string>{keptName});
    {
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Surface* manager = openPresetManager(e);
      ASSERT_NE(manager, nullptr);
      Surface* shown = shownSince(e, {e.surface(), manager}, 20.0);
      ASSERT_NE(shown, nullptr) << "no message";
      e.run(0.3);
      CObject* window = windowOn(e.find("ui"), shown);
      ASSERT_NE(window, nullptr);
      auto* message = qel::detail::objectAs<qel::CTextView>(findEndingWith(window, ".message"));
      ASSERT_NE(message, nullptr);
      std::vector<std::string> const lines = drawnLines(message);
      std::string const folder = "'" + storeFolder() + "'";
      EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [&](std::string const& line) { return line.find(keptName + "'") != std::string::npos; }),
                c.isWhole)
          << keptName << ": " << ::testing::PrintToString(lines);
      EXPECT_EQ(wrongParts(lines, keptName), std::vector<std::string>()) << ::testing::PrintToString(lines);
      // No line ends in a quote that opens what the next line holds.
      for (std::string const& line : lines)
        EXPECT_FALSE(line == "'" || (line.size() >= 2 && line.compare(line.size() - 2, 2, " '") == 0)) << line;
      EXPECT_EQ(wrongParts(lines, folder), std::vector<std::string>()) << ::testing::PrintToString(lines);
      EXPECT_EQ(cutTexts(window), std::vector<std::string>());
      e.save("editor-damage-notice-kept-name-" + percentOf(scale) + (c.isPlainNameTaken ? "-numbered" : ""));
      CObject* ok = findEndingWith(window, ".buttons.ok");
      ASSERT_NE(ok, nullptr);
      std::string const windowName = qeltest::text(window->getFullName());
      clickOn(e, shown, ok);
      EXPECT_TRUE(e.runUntil([&] { return e.find(windowName) == nullptr; }, 20.0));
    }
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
    removeFilesStartingWith("default-preset.damaged-");
  }
}

// Closes the message shown on `surface` with its OK, as the user does, and waits until it went.
void closeMessage(RigEditor& e, Surface* surface) {
  CObject* window = windowOn(e.find("ui"), surface);
  ASSERT_NE(window, nullptr);
  CObject* ok = findEndingWith(window, ".buttons.ok");
  ASSERT_NE(ok, nullptr);
  std::string const name = qeltest::text(window->getFullName());
  clickOn(e, surface, ok);
  EXPECT_TRUE(e.runUntil([&] { return e.find(name) == nullptr; }, 20.0)) << "the message stays after its OK";
}

// How far the middle of a message window lies from the middle of the window it stands over.
double offCentre(Surface const* message, Surface const* over) {
  qel::CRectangle const m = message->getFrame(), o = over->getFrame();
  return std::max(std::fabs(m.x + m.width / 2 - (o.x + o.width / 2)), std::fabs(m.y + m.height / 2 - (o.y + o.height / 2)));
}

// The next message shown since `known` (waited for `seconds` at most), once it has drawn, with a
// picture of the desktop kept as `picture`; null when none showed. It is to be titled `title`,
// name the kept copy `kept` in quotes and stand centred over the window on `over`.
Surface* nextMessageOver(RigEditor& e, std::vector<Surface*> const& known, double seconds, Surface* over,
                         std::string const& title, std::string const& kept, std::string const& picture) {
  Surface* shown = shownSince(e, known, seconds);
  if (!shown)
    return nullptr;
  e.run(0.3);
  std::pair<std::string, std::string> const told = messageShownOn(e, shown);
  EXPECT_EQ(told.first, title) << picture;
  EXPECT_NE(told.second.find("'" + kept + "'"), std::string::npos) << picture << ": " << told.second;
  EXPECT_LE(offCentre(shown, over), 1.0) << picture << ": not over the window it belongs to";
  e.saveDesktop(picture);
  return shown;
}

// One changed byte near the end of a file: its check value fails and nothing of it reads whole.
void damageFile(std::string const& path, int which) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ASSERT_GT(bytes.size(), 20u) << path;
  size_t const at = bytes.size() - 3 - size_t(which);
  bytes[at] = char(bytes[at] ^ 0x40);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Another program replaces both presets files with damaged ones while the preset manager and the
// Routing Presets window are open, and the editor sees both at once (the look at the store's files
// that a click in a list or an opening makes): each window tells its file, and the messages show
// one after the other over their windows, each counted as told only once it showed. Damaged again,
// the Routing Presets window closes (its window manager's close) while the other message shows:
// its message is not lost but shows over the main window.
TEST(EditorDamageNotices, TwoWindowsTellingAtOnceShowTheirMessagesInTurn) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(storeBanks({"Damage Bank"}));
  qel::CAudioPresetBankList routing;
  routing.add().Presets.add().Name = CString("Mrvn:Kept Routing");
  qel::CByteBuffer routingData;
  ASSERT_EQ(qel::exportSharedBanks(routing, routingData), 0);
  ASSERT_EQ(firstLine(qel::AppDataGlobal.setData(CString("routing-presets"), routingData, nullptr, qel::CAppData::kTagList)), "");
  std::string const banksFile = storeFolder() + "shared-banks", routingFile = globalFolder() + "routing-presets";
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<Surface*> before = e.surfaces();
    e.click("preset-row.preset-manager");
    Surface* const manager = managerSince(e, before);
    ASSERT_NE(manager, nullptr);
    before = e.surfaces();
    e.click("preset-row.routing-presets");
    Surface* const routingWindow = managerSince(e, before);
    ASSERT_NE(routingWindow, nullptr);
    ASSERT_TRUE(e.shows(manager));

    // Another program's damaged copies; the editor's look at both files.
    auto replaceBoth = [&](int which) {
      damageFile(banksFile, which);
      damageFile(routingFile, which);
      qel::AppDataLocal.refreshIfChanged(CString("shared-banks"), qel::CAppData::kTagList);
      qel::AppDataGlobal.refreshIfChanged(CString("routing-presets"), qel::CAppData::kTagList);
    };
    // The key a damaged file is told under: where it was kept.
    auto keptKey = [](std::string const& folder, std::string const& name) { return CString((folder + name).c_str()); };
    auto newest = [](std::vector<std::string> const& now, std::vector<std::string> const& old) {
      for (std::string const& name : now)
        if (std::find(old.begin(), old.end(), name) == old.end())
          return name;
      return std::string();
    };
    auto keptRouting = [] { return filesIn(globalFolder(), "routing-presets.damaged-"); };
    auto isTold = [&](CString const& key) {
      auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(e.find("ui.window-shared-data"));
      return windows && windows->getMessageQueue().isNoticeTold(key);
    };

    std::vector<std::string> const banksBefore = filesStartingWith("shared-banks.damaged-"), routingBefore = keptRouting();
    ASSERT_NO_FATAL_FAILURE(replaceBoth(0));
    std::vector<Surface*> known = {e.surface(), manager, routingWindow};
    Surface* first = shownSince(e, known, 20.0);
    ASSERT_NE(first, nullptr) << "no message";
    e.run(0.3);
    std::string const banksKept = newest(filesStartingWith("shared-banks.damaged-"), banksBefore);
    std::string const routingKept = newest(keptRouting(), routingBefore);
    ASSERT_FALSE(banksKept.empty());
    ASSERT_FALSE(routingKept.empty());
    CString const banksKey = keptKey(storeFolder(), banksKept), routingKey = keptKey(globalFolder(), routingKept);
    // The first message shows; the other waits, not told yet.
    std::pair<std::string, std::string> const told1 = messageShownOn(e, first);
    bool const banksFirst = told1.second.find("'" + banksKept + "'") != std::string::npos;
    EXPECT_TRUE(banksFirst || told1.second.find("'" + routingKept + "'") != std::string::npos) << told1.second;
    EXPECT_EQ(told1.first, banksFirst ? "Damaged presets file" : "Damaged routing presets file");
    EXPECT_TRUE(isTold(banksFirst ? banksKey : routingKey));
    EXPECT_FALSE(isTold(banksFirst ? routingKey : banksKey));
    EXPECT_LE(offCentre(first, banksFirst ? manager : routingWindow), 1.0) << "not over the window that told it";
    e.saveDesktop("editor-damage-notices-two-windows-first");
    // Its OK; then the other window's message shows, over the other window.
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, first));
    Surface* second = nextMessageOver(e, known, 3.0, banksFirst ? routingWindow : manager,
                                      banksFirst ? "Damaged routing presets file" : "Damaged presets file",
                                      banksFirst ? routingKept : banksKept, "editor-damage-notices-two-windows-second");
    ASSERT_NE(second, nullptr) << "the second message was lost";
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, second));
    EXPECT_EQ(readMessages(e, known, "editor-damage-notices-two-windows-more", 1.0),
              (std::vector<std::pair<std::string, std::string>>{}));
    EXPECT_TRUE(isTold(banksKey));
    EXPECT_TRUE(isTold(routingKey));
    EXPECT_TRUE(e.shows(manager));
    EXPECT_TRUE(e.shows(routingWindow));

    // Damaged again: while the first message shows, the window of the second closes.
    std::vector<std::string> const banksBefore2 = filesStartingWith("shared-banks.damaged-"), routingBefore2 = keptRouting();
    ASSERT_NO_FATAL_FAILURE(replaceBoth(1));
    Surface* again = shownSince(e, known, 20.0);
    ASSERT_NE(again, nullptr) << "no message";
    e.run(0.3);
    std::string const banksKept2 = newest(filesStartingWith("shared-banks.damaged-"), banksBefore2);
    std::string const routingKept2 = newest(keptRouting(), routingBefore2);
    bool const banksFirst2 = messageShownOn(e, again).second.find("'" + banksKept2 + "'") != std::string::npos;
    // The window whose message waits closes, as its window manager's close button closes it.
    Surface* const closing = banksFirst2 ? routingWindow : manager;
    CObject* closingWindow = windowOn(e.find("ui"), closing);
    ASSERT_NE(closingWindow, nullptr);
    CObject* renderer = findEndingWith(closingWindow, ".window-renderer");
    ASSERT_NE(renderer, nullptr);
    std::string const closingName = qeltest::text(closingWindow->getFullName());
    EXPECT_EQ(firstLine(renderer->runEvent(CString("close-window"))), "");
    EXPECT_TRUE(e.runUntil([&] { return e.find(closingName) == nullptr; }, 20.0)) << "the window stays";
    known = {e.surface(), banksFirst2 ? manager : routingWindow};
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, again));
    Surface* overMain = nextMessageOver(e, known, 3.0, e.surface(),
                                        banksFirst2 ? "Damaged routing presets file" : "Damaged presets file",
                                        banksFirst2 ? routingKept2 : banksKept2, "editor-damage-notices-closed-window");
    ASSERT_NE(overMain, nullptr) << "the message of the closed window was lost";
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, overMain));
    EXPECT_TRUE(isTold(keptKey(storeFolder(), banksKept2)));
    EXPECT_TRUE(isTold(keptKey(globalFolder(), routingKept2)));
  }
  // The tests after this one find no damaged file and no banks.
  ASSERT_NO_FATAL_FAILURE(storeNoBanks());
}

// --- what is stored of a damaged presets file

// The user's banks: "Drums" with two presets and "Keys" with one.
qel::CAudioPresetBankList userBanks() {
  qel::CAudioPresetBankList banks;
  qel::CAudioPresetBank& drums = banks.add();
  drums.Name = CString("Drums");
  drums.Presets.add().Name = CString("Mrvn:Room");
  drums.Presets.add().Name = CString("Mrvn:Hall");
  qel::CAudioPresetBank& keys = banks.add();
  keys.Name = CString("Keys");
  keys.Presets.add().Name = CString("Mrvn:Soft");
  return banks;
}

void storeUserBanks() { storeBankList(userBanks()); }

// Banks as "name[preset preset]".
std::vector<std::string> described(qel::CAudioPresetBankList const& banks) {
  std::vector<std::string> out;
  for (int i = 0; i < banks.getCount(); ++i) {
    std::string entry = qeltest::text(banks[i].Name) + "[";
    for (int j = 0; j < banks[i].getItemCount(); ++j)
      entry += (j ? " " : "") + qeltest::text(qel::extractPresetName(banks[i][j].Name));
    out.push_back(entry + "]");
  }
  return out;
}

// The presets file as the next start of the host reads it: through a store of its own that has
// read nothing before, as a new process has.
struct NextStart {
  std::vector<std::string> banks;
  bool isDamaged = false;
};
NextStart readAtNextStart() {
  qel::CAppDataLocal next("Quelmar", "Audio Plug-Ins", "Merivane");
  qel::CAudioPresetBankList banks;
  bool read = false;
  qel::CSharedBankReport damage;
  qel::isError(qel::loadSharedBankItem(next, CString("shared-banks"), true, banks, read, &damage));
  return NextStart{described(banks), damage.file.isDamaged};
}

// One changed byte in the middle of the presets file, as a disk fault or a sync tool leaves it;
// the damaged bytes.
std::string damageMiddle() {
  std::string bytes = readFile("shared-banks");
  EXPECT_GT(bytes.size(), 40u);
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
  putFile("shared-banks", bytes);
  return bytes;
}

// The Add button of the preset manager's banks, clicked; waits until the window shows the bank.
void addBank(RigEditor& e, Surface* manager) {
  auto* window = dynamic_cast<qel::CPresetManager*>(windowOn(e.find("ui"), manager));
  ASSERT_NE(window, nullptr);
  int const before = window->getSharedBanks().getCount();
  CObject* add = findEndingWith(window, ".banks.buttons.add");
  ASSERT_NE(add, nullptr);
  clickOn(e, manager, add);
  EXPECT_TRUE(e.runUntil([&] { return window->getSharedBanks().getCount() == before + 1; }, 20.0)) << "no bank added";
}

// The tests after one of these find no banks and no damaged file.
void startWithNoBanks() {
  removeFilesStartingWith("shared-banks");
  storeBanks({});
}

// The editor holds the user's banks; one byte in the middle of the presets file changes, and the
// editor reads the file again as the user makes it: the quick preset list opened, or the preset
// manager. What it keeps of the file (the banks read whole before) is stored in the file's place
// at once, so that the host closed with no change to a bank starts again with them, and the
// first bank added then joins them. The damaged file is kept aside once, as it was, and the notice
// says that the banks are kept and where the damaged file is.
TEST(EditorDamageNotices, TheBanksKeptOfADamagedPresetsFileAreThereAtTheNextStart) {
  std::vector<std::string> const kept = described(userBanks());
  for (bool isManager : {false, true}) {
    SCOPED_TRACE(isManager ? "read by the preset manager" : "read by the quick preset list");
    std::string damaged;
    {
      RigHost host;
      ASSERT_TRUE(host.ok);
      ASSERT_NO_FATAL_FAILURE(storeUserBanks());
      RigEditor e(host);
      ASSERT_TRUE(e.ok()) << e.loadError;
      std::vector<Row> rows = quickPresetRows(e);
      ASSERT_GE(rows.size(), 4u);
      EXPECT_EQ(rows.back().text, "Keys");

      damaged = damageMiddle();
      if (!isManager) {
        rows = quickPresetRows(e, "editor-damage-banks-stored-quick-list");
        std::vector<std::string> const aside = filesStartingWith("shared-banks.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        // The banks stay, with the row that names the copy.
        ASSERT_GE(rows.size(), 6u);
        EXPECT_EQ(rows[rows.size() - 3].text, "Keys");
        EXPECT_EQ(rows.back().text, kDamagedRowStart + aside[0] + "'");
      } else {
        Surface* manager = openPresetManager(e);
        ASSERT_NE(manager, nullptr);
        auto const told = readMessages(e, {e.surface(), manager}, "editor-damage-banks-stored", 20.0);
        std::vector<std::string> const aside = filesStartingWith("shared-banks.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_EQ(told[0].first, "Damaged presets file");
        EXPECT_NE(told[0].second.find("The 2 banks with 3 presets read from it before it was damaged are kept as they were "
                                      "read: the presets file holds them again."),
                  std::string::npos)
            << told[0].second;
        EXPECT_NE(told[0].second.find("'" + aside[0] + "'"), std::string::npos) << told[0].second;
      }
    }
    // The host closed with no change to a bank.
    std::vector<std::string> const aside = filesStartingWith("shared-banks.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), damaged);
    NextStart const next = readAtNextStart();
    EXPECT_FALSE(next.isDamaged);
    EXPECT_EQ(next.banks, kept);
    {
      RigHost host;
      ASSERT_TRUE(host.ok);
      RigEditor e(host);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Surface* manager = openPresetManager(e);
      ASSERT_NE(manager, nullptr);
      // This process tells the damage again in a new editor (a new process would not): read it.
      readMessages(e, {e.surface(), manager}, "editor-damage-banks-stored-again", 3.0);
      ASSERT_NO_FATAL_FAILURE(addBank(e, manager));
    }
    std::vector<std::string> withNew = kept;
    withNew.push_back("Bank[]");
    EXPECT_EQ(readAtNextStart().banks, withNew);
    EXPECT_EQ(filesStartingWith("shared-banks.damaged-").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(startWithNoBanks());
  }
}

// A folder's mode, given back as it was however the block that changed it ends: the tests after
// one that makes the store's folder read-only write there.
struct FolderMode {
  std::string path;
  mode_t mode;
  ~FolderMode() { ::chmod(path.c_str(), mode); }
};

// The settings folder cannot be written when the editor finds the presets file damaged: nothing
// can be stored, and the notice says so and why rather than calling the banks kept, as the quick
// list's row does. The file stays
// as it was and the next start finds it damaged, as the notice warned; a save made once the folder
// can be written again stores the banks with it.
TEST(EditorDamageNotices, BanksThatCouldNotBeStoredAreNotCalledKept) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(storeUserBanks());
  std::string const folder = storeFolder();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    ASSERT_GE(quickPresetRows(e).size(), 4u);
    std::string const damaged = damageMiddle();
    Surface* manager = nullptr;
    std::pair<std::string, std::string> told;
    {
      FolderMode const restore{folder, info.st_mode & 07777};
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
      // Permissions hold as for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      // The quick list beside Presets shows the banks, and says that they are not saved.
      std::vector<Row> const rows = quickPresetRows(e, "editor-damage-banks-not-stored-quick-list");
      ASSERT_GE(rows.size(), 6u);
      EXPECT_EQ(rows[rows.size() - 3].text, "Keys");
      EXPECT_EQ(rows.back().text, "Presets file damaged: not written over; the banks shown are not saved");
      manager = openPresetManager(e);
      ASSERT_NE(manager, nullptr);
      Surface* shown = shownSince(e, {e.surface(), manager}, 20.0);
      ASSERT_NE(shown, nullptr) << "no message";
      e.run(0.3);
      told = messageShownOn(e, shown);
      // Drawn whole: the reason, which names the folder, is in sight.
      EXPECT_EQ(cutTexts(windowOn(e.find("ui"), shown)), std::vector<std::string>());
      e.save("editor-damage-banks-not-stored");
      ASSERT_NO_FATAL_FAILURE(closeMessage(e, shown));
    }
    std::string const& notice = told.second;
    EXPECT_EQ(told.first, "Damaged presets file");
    EXPECT_EQ(notice.rfind("The stored presets file is damaged, and the 2 banks with 3 presets read from it before could not "
                           "be saved again: they are shown, but lost when the host closes unless a later save succeeds.",
                           0),
              0u)
        << notice;
    // Why, as a user says it: the folder, not the store's name of the item or of its lock.
    EXPECT_NE(notice.find(". The folder '" + folder + "' cannot be written (Permission denied)."), std::string::npos) << notice;
    EXPECT_EQ(notice.find("application data"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("kept as they were read"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("holds them again"), std::string::npos) << notice;
    EXPECT_EQ(readFile("shared-banks"), damaged);
    EXPECT_TRUE(readAtNextStart().isDamaged);

    ASSERT_NO_FATAL_FAILURE(addBank(e, manager));
    std::vector<std::string> withNew = described(userBanks());
    withNew.push_back("Bank[]");
    EXPECT_EQ(readAtNextStart().banks, withNew);
  }
  ASSERT_NO_FATAL_FAILURE(startWithNoBanks());
}

// Two instances share the presets file; the other one runs in a process of its own (a store of its
// own, as in a host that keeps each plug-in apart). Both held the banks and both find the file
// damaged; this editor stores what it kept first. The other's store then writes nothing over it
// and keeps no second copy: it holds the banks as stored, and a bank it adds joins them and shows
// in this editor's list.
TEST(EditorDamageNotices, TwoInstancesThatFindThePresetsFileDamagedStoreItsBanksOnce) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(storeUserBanks());
  std::vector<std::string> const kept = described(userBanks());
  CString const key("shared-banks");
  qel::CAppDataLocal other("Quelmar", "Audio Plug-Ins", "Merivane");
  qel::CAudioPresetBankList otherBanks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(other, key, true, otherBanks, read)), "");
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    ASSERT_GE(quickPresetRows(e).size(), 4u);
    damageMiddle();
    qel::CSharedBankReport otherDamage;
    EXPECT_NE(firstLine(qel::loadSharedBankItem(other, key, true, otherBanks, read, &otherDamage)), "");
    ASSERT_TRUE(otherDamage.file.isDamaged);
    EXPECT_EQ(described(otherBanks), kept);

    std::vector<Row> rows = quickPresetRows(e);
    EXPECT_EQ(readAtNextStart().banks, kept);
    std::string const stored = readFile("shared-banks");
    EXPECT_EQ(firstLine(qel::mendSharedBankItem(other, key, nullptr, otherBanks, otherDamage)), "");
    EXPECT_FALSE(otherDamage.file.isDamaged);
    EXPECT_FALSE(otherDamage.file.isMended);
    EXPECT_EQ(described(otherBanks), kept);
    EXPECT_EQ(readFile("shared-banks"), stored);
    EXPECT_EQ(filesStartingWith("shared-banks.damaged-").size(), 1u);

    EXPECT_EQ(firstLine(qel::changeSharedBankItem(
                  other, key, nullptr,
                  [](qel::CAudioPresetBankList& banks, bool&) -> long {
                    banks.add().Name = CString("Other");
                    return 0;
                  },
                  &otherBanks)),
              "");
    rows = quickPresetRows(e);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[rows.size() - 3].text, "Drums");
    EXPECT_EQ(rows[rows.size() - 2].text, "Keys");
    EXPECT_EQ(rows.back().text, "Other");
  }
  std::vector<std::string> withOther = kept;
  withOther.push_back("Other[]");
  EXPECT_EQ(readAtNextStart().banks, withOther);
  ASSERT_NO_FATAL_FAILURE(startWithNoBanks());
}

// --- what each list's notice says

// A list of shared presets as a user opens it: its item, the buttons that open its window (the
// main window's, then one in the window it opened), and what its notice calls its file.
struct DamagedList {
  char const* name;
  bool global;      // the store of the list's item
  char const* key;  // the item
  char const* registryId;
  std::vector<std::string> banks; // the banks' names; empty for a list of presets without banks
  int presets;      // presets in each bank (the last bank's last one large, see listWithLargeLast)
  std::vector<char const*> openers;
  char const* title;
  std::string expected; // how the notice begins
};

// Bytes that no compression shrinks (a fixed sequence), so that a cut of a file's last bytes falls
// inside the item that holds them.
qel::CByteBuffer noise(int size) {
  qel::CByteBuffer bytes;
  bytes.allocinit(size);
  uint32_t state = 12345u;
  for (int i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.data()[i] = uint8_t(state >> 16);
  }
  return bytes;
}

// The list's banks ("" alone for a list without banks), each with `presets` small presets, of which
// the last bank's last one carries 4 KB of noise: a file cut short of its last few hundred bytes
// keeps every preset but that one.
qel::CAudioPresetBankList listWithLargeLast(DamagedList const& c) {
  qel::CAudioPresetBankList banks;
  std::vector<std::string> const names = c.banks.empty() ? std::vector<std::string>{""} : c.banks;
  for (size_t b = 0; b < names.size(); ++b) {
    qel::CAudioPresetBank& bank = banks.add();
    bank.Name = CString(names[b].c_str());
    for (int i = 0; i < c.presets; ++i) {
      qel::CAudioPreset& preset = bank.Presets.add();
      preset.Name = CString((std::string(c.registryId) + ":Kept " + std::to_string(b) + "-" + std::to_string(i)).c_str());
      preset.Items[CString("value")] = b + 1 == names.size() && i + 1 == c.presets ? noise(4096) : noise(8);
    }
  }
  return banks;
}

std::string itemPath(DamagedList const& c) { return (c.global ? globalFolder() : storeFolder()) + c.key; }

// The list's item empty and no damaged copy of it kept: as a new user finds it.
void clearList(DamagedList const& c) {
  std::string const folder = c.global ? globalFolder() : storeFolder();
  for (std::string const& name : filesIn(folder, std::string(c.key) + ".damaged-"))
    std::remove((folder + name).c_str());
  qel::CByteBuffer none;
  qel::CAudioPresetBankList empty;
  ASSERT_EQ(qel::exportSharedBanks(empty, none), 0);
  ASSERT_EQ(firstLine(qel::getSharedBankStore(c.global).setData(CString(c.key), none, nullptr, qel::CAppData::kTagList)), "");
}

// How many presets the list's item holds, read again from its file.
int storedPresetCount(DamagedList const& c) {
  qel::CAppDataLocal local("Quelmar", "Audio Plug-Ins", "Merivane");
  qel::CAppDataGlobal global("Quelmar", "Audio Plug-Ins");
  qel::CAudioPresetBankList banks;
  bool read = false;
  qel::isError(qel::loadSharedBankItem(c.global ? static_cast<qel::CAppData&>(global) : static_cast<qel::CAppData&>(local),
                                       CString(c.key), true, banks, read));
  int count = 0;
  for (int b = 0; b < banks.getCount(); ++b)
    count += banks[b].getItemCount();
  return count;
}

// The window that the buttons open one after the other, each in the window the one before opened;
// the surfaces shown, the main window's first.
std::vector<Surface*> openWindows(RigEditor& e, std::vector<char const*> const& openers) {
  std::vector<Surface*> shown{e.surface()};
  std::vector<Surface*> before = e.surfaces();
  e.click(openers[0]);
  for (size_t i = 0; i < openers.size(); ++i) {
    Surface* const opened = i + 1 == openers.size() ? managerSince(e, before) : e.openedSince(before);
    if (!opened) {
      ADD_FAILURE() << openers[i] << " opened no window";
      break;
    }
    shown.push_back(opened);
    if (i + 1 == openers.size())
      break;
    e.run(0.3);
    CObject* const window = windowOn(e.find("ui"), opened);
    CObject* const next = window ? findEndingWith(window, openers[i + 1]) : nullptr;
    if (!next) {
      ADD_FAILURE() << "no " << openers[i + 1];
      break;
    }
    before = e.surfaces();
    clickOn(e, opened, next);
  }
  return shown;
}

// Each list's file cut short of its last bytes (its last preset lost), as a crash during a save
// leaves it: the window of the list tells it as it opens, titled by the list's file, and counts
// what was kept of it as the list shows it: the banks and their presets in the preset manager,
// the routing or colour presets in theirs, one or several, or none. The file holds what the notice
// calls kept.
// The lists whose windows tell a damaged file as they open, each with a file whose last preset is
// lost (see damageList).
std::vector<DamagedList> damagedLists() {
  return {
      {"presets", false, "shared-banks", "Mrvn", {"Drums", "Keys"}, 2, {"preset-row.preset-manager"}, "Damaged presets file",
       "The stored presets file was damaged, and part of it could not be read. What was whole before the damage was kept: 2 "
       "banks with 3 presets, which the presets file holds again. Presets read from a damaged file may differ from what was "
       "saved, so check them before you rely on them."},
      {"routing presets", true, "routing-presets", "QLIO", {}, 8, {"preset-row.routing-presets"},
       "Damaged routing presets file",
       "The stored routing presets file was damaged, and part of it could not be read. What was whole before the damage was "
       "kept: 7 routing presets, which the routing presets file holds again. Routing presets read from a damaged file may "
       "differ from what was saved, so check them before you rely on them."},
      {"one colour preset kept", true, "uicolor-presets-user", "QLUS", {}, 2, {"preset-row.colors", ".presets.edit"},
       "Damaged colour presets file",
       "The stored colour presets file was damaged, and part of it could not be read. What was whole before the damage was "
       "kept: 1 colour preset, which the colour presets file holds again. Colour presets read from a damaged file may "
       "differ from what was saved, so check them before you rely on them."},
      {"no colour preset kept", true, "uicolor-presets-user", "QLUS", {}, 1, {"preset-row.colors", ".presets.edit"},
       "Damaged colour presets file",
       "The stored colour presets file is damaged, so nothing in it could be read as it was saved, and none of its colour "
       "presets were kept."},
  };
}

// The list's file as a crash during a save leaves it: written whole, then cut short of its last
// bytes (its last preset lost).
void damageList(DamagedList const& c) {
  ASSERT_NO_FATAL_FAILURE(clearList(c));
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(listWithLargeLast(c), data), 0);
  ASSERT_EQ(firstLine(qel::getSharedBankStore(c.global).setData(CString(c.key), data, nullptr, qel::CAppData::kTagList)), "");
  std::string bytes;
  {
    std::ifstream in(itemPath(c), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 4000u);
  std::ofstream(itemPath(c), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 600);
}

TEST(EditorDamageNotices, EachListsNoticeNamesItsFileAndCountsWhatItHolds) {
  for (DamagedList const& c : damagedLists()) {
    SCOPED_TRACE(c.name);
    RigHost host;
    ASSERT_TRUE(host.ok);
    ASSERT_NO_FATAL_FAILURE(damageList(c));
    {
      RigEditor e(host);
      ASSERT_TRUE(e.ok()) << e.loadError;
      std::vector<Surface*> const shown = openWindows(e, c.openers);
      ASSERT_EQ(shown.size(), c.openers.size() + 1);
      std::vector<std::pair<std::string, std::string>> const told =
          readMessages(e, shown, "editor-damage-notice-" + std::string(c.key), 20.0);
      ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
      EXPECT_EQ(told[0].first, c.title);
      EXPECT_EQ(told[0].second.substr(0, c.expected.size()), c.expected) << told[0].second;
      if (c.banks.empty()) {
        EXPECT_EQ(told[0].second.find("bank"), std::string::npos) << told[0].second;
      }
    }
    int const kept = c.banks.empty() ? c.presets - 1 : int(c.banks.size()) * c.presets - 1;
    EXPECT_EQ(storedPresetCount(c), kept);
    ASSERT_NO_FATAL_FAILURE(clearList(c));
  }
}

// "+" in each list's window while its change cannot be saved, for either reason a user meets: the
// folder of its file cannot be written, or another program holds the file's lock (stopped in the
// middle of a change). The window tells it titled by its own list, and says in the text which
// list stays as it was stored: the presets, the routing presets or the colour presets.
TEST(EditorDamageNotices, AChangeThatCannotBeSavedIsToldByItsOwnList) {
  struct Refused {
    char const* name;
    bool global; // the store of the list's item
    char const* key;
    std::vector<char const*> openers;
    char const* plus;
    char const* title;
    char const* many; // what the text calls the list
  } const lists[] = {
      {"presets", false, "shared-banks", {"preset-row.preset-manager"}, ".c.banks.buttons.add", "Presets not saved", "presets"},
      {"routing presets", true, "routing-presets", {"preset-row.routing-presets"}, ".c.presets.buttons.add",
       "Routing presets not saved", "routing presets"},
      {"colour presets", true, "uicolor-presets-user", {"preset-row.colors", ".presets.edit"}, ".c.presets.buttons.add",
       "Colour presets not saved", "colour presets"},
  };
  for (Refused const& list : lists)
    for (bool const isLocked : {false, true}) {
      SCOPED_TRACE(std::string(list.name) + (isLocked ? ", its file locked by another program" : ", its folder read-only"));
      RigHost host; // the tests' own settings folder
      ASSERT_TRUE(host.ok);
      std::string const folder = list.global ? globalFolder() : storeFolder();
      qel::CByteBuffer none;
      qel::CAudioPresetBankList empty;
      ASSERT_EQ(qel::exportSharedBanks(empty, none), 0);
      ASSERT_EQ(firstLine(qel::getSharedBankStore(list.global).setData(CString(list.key), none, nullptr, qel::CAppData::kTagList)), "");
      auto const stored = [&] {
        std::ifstream in(folder + list.key, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      };
      std::string const before = stored();
      RigEditor e(host);
      ASSERT_TRUE(e.ok()) << e.loadError;
      std::vector<Surface*> const shown = openWindows(e, list.openers);
      ASSERT_EQ(shown.size(), list.openers.size() + 1);
      CObject* const window = windowOn(e.find("ui"), shown.back());
      CObject* const plus = window ? findEndingWith(window, list.plus) : nullptr;
      ASSERT_NE(plus, nullptr);
      std::pair<std::string, std::string> told;
      {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        FolderMode const restore{folder, info.st_mode & 07777};
        std::unique_ptr<qeltest::StoppedLockHolder> stopped;
        if (isLocked) {
          stopped = std::make_unique<qeltest::StoppedLockHolder>(folder + "." + list.key + ".lock");
          ASSERT_TRUE(stopped->holding());
        } else {
          ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        }
        qeltest::PermissionsHold permissions;
        ASSERT_TRUE(permissions.isSet());
        clickOn(e, shown.back(), plus);
        Surface* const message = shownSince(e, shown, 20.0);
        ASSERT_NE(message, nullptr) << "nothing told";
        e.run(0.5);
        told = messageShownOn(e, message);
        e.save(std::string("editor-refusal-") + list.key + (isLocked ? "-locked" : "-read-only"));
        ASSERT_NO_FATAL_FAILURE(closeMessage(e, message));
      }
      EXPECT_EQ(told.first, list.title);
      std::string const many = list.many;
      std::string const expected =
          isLocked ? "Another program is changing the shared " + many + " right now, so your change was not saved and the " +
                         many + " stay as they were. Please try it again in a moment."
                   : "Your change was not saved, and the " + many + " stay as they were stored. The folder '" + folder +
                         "' cannot be written";
      EXPECT_EQ(told.second.substr(0, expected.size()), expected) << told.second;
      EXPECT_EQ(stored(), before) << "the file changed";
    }
}

// Closes the window on `surface` as its window manager's close button does, and waits until it went.
void closeWindowOn(RigEditor& e, Surface* surface) {
  CObject* window = windowOn(e.find("ui"), surface);
  ASSERT_NE(window, nullptr);
  CObject* renderer = findEndingWith(window, ".window-renderer");
  ASSERT_NE(renderer, nullptr);
  std::string const name = qeltest::text(window->getFullName());
  EXPECT_EQ(firstLine(renderer->runEvent(CString("close-window"))), "");
  EXPECT_TRUE(e.runUntil([&] { return e.find(name) == nullptr; }, 20.0)) << "the window stays";
}

// What a path holds as a user's backup sees it: its kind and permission bits, and a file's bytes.
std::pair<mode_t, std::string> pathState(std::string const& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  std::string bytes;
  if (S_ISREG(info.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return {info.st_mode, bytes};
}

// Each list's file as a user meets it when it cannot be read (no read permission, as a host once
// run as another user leaves it; a folder in its place) or when they protected it (read-only,
// immutable). A file that cannot be read is told as the list's window opens, titled by the list's
// file and naming it and why; what the editor read of it whole before stays shown, and the notice
// says so. "+" then says that the change was not saved, naming the file and why, as it does for a
// protected file. The file, its mode and the folder stay as they were (no lock, temporary or kept
// file for a file that cannot be read), and once the file is as before the window opens with the
// list whole and tells nothing.
TEST(EditorDamageNotices, AListFileThatCannotBeReadOrWrittenIsToldAndStaysAsItIs) {
  struct List {
    char const* name;
    bool global;
    char const* key;
    char const* registryId;
    bool inBanks;
    std::vector<char const*> openers;
    char const* listPath; // the list that shows what the file holds
    char const* plus;
    char const* file;     // the notices' words for the file and for the list
    char const* many;
    char const* kept;     // and for what is shown of the file
  } const lists[] = {
      {"presets", false, "shared-banks", "Mrvn", true, {"preset-row.preset-manager"}, ".c.banks.frame.list",
       ".c.banks.buttons.add", "presets file", "presets", "2 banks with 3 presets"},
      {"routing presets", true, "routing-presets", "QLIO", false, {"preset-row.routing-presets"}, ".c.presets.frame.list",
       ".c.presets.buttons.add", "routing presets file", "routing presets", "3 routing presets"},
      {"colour presets", true, "uicolor-presets-user", "QLUS", false, {"preset-row.colors", ".presets.edit"},
       ".c.presets.frame.list", ".c.presets.buttons.add", "colour presets file", "colour presets", "3 colour presets"},
  };
  enum class Kind { NoReadPermission, Folder, ReadOnly, Immutable };
  struct Condition {
    char const* name;
    Kind kind;
    char const* why; // after "the file '...' " in the message of a change
  } const conditions[] = {
      {"no read permission", Kind::NoReadPermission, "cannot be read (Permission denied)"},
      {"a folder in its place", Kind::Folder, "cannot be read (a folder stands in its place)"},
      {"read-only", Kind::ReadOnly, "cannot be written (Permission denied)"},
      {"immutable", Kind::Immutable, "cannot be written (Operation not permitted)"},
  };
  for (List const& list : lists) {
    SCOPED_TRACE(list.name);
    RigHost host;
    ASSERT_TRUE(host.ok);
    std::string const folder = list.global ? globalFolder() : storeFolder();
    std::string const path = folder + list.key;
    for (std::string const& name : filesIn(folder, std::string(list.key) + ".damaged-"))
      std::remove((folder + name).c_str());
    // Three presets: in two banks where the list shows banks, else in one.
    qel::CAudioPresetBankList banks;
    std::vector<std::string> const bankNames = list.inBanks ? std::vector<std::string>{"Drums", "Keys"} : std::vector<std::string>{""};
    std::vector<std::string> shownNames; // what the list shows of them: the banks, else the presets
    for (size_t b = 0; b < bankNames.size(); ++b) {
      qel::CAudioPresetBank& bank = banks.add();
      bank.Name = CString(bankNames[b].c_str());
      if (list.inBanks)
        shownNames.push_back(bankNames[b]);
      for (size_t i = 0; i < (!list.inBanks ? 3u : b == 0 ? 2u : 1u); ++i) {
        std::string const name = "Kept " + std::to_string(b) + "-" + std::to_string(i);
        qel::CAudioPreset& preset = bank.Presets.add();
        preset.Name = CString((std::string(list.registryId) + ":" + name).c_str());
        preset.Items[CString("value")] = noise(8);
        if (!list.inBanks)
          shownNames.push_back(name);
      }
    }
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
    ASSERT_EQ(firstLine(qel::getSharedBankStore(list.global).setData(CString(list.key), data, nullptr, qel::CAppData::kTagList)), "");
    std::pair<mode_t, std::string> const original = pathState(path);
    ASSERT_GT(original.second.size(), 20u);

    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    std::vector<Surface*> shown = openWindows(e, list.openers);
    ASSERT_EQ(shown.size(), list.openers.size() + 1);
    auto rows = [&] {
      CObject* const window = windowOn(e.find("ui"), shown.back());
      return rowsOf(qel::detail::objectAs<qel::CTextView>(window ? findEndingWith(window, list.listPath) : nullptr));
    };
    // Whether a row shows one of the file's banks or presets (a routing preset's row may begin
    // with the mark of one that does not fit the channels).
    auto showsAny = [&](std::vector<std::string> const& shownRows) {
      for (std::string const& row : shownRows)
        for (std::string const& name : shownNames)
          if (row.size() >= name.size() && row.compare(row.size() - name.size(), name.size(), name) == 0)
            return true;
      return false;
    };
    std::vector<std::string> const wholeRows = rows();
    ASSERT_TRUE(showsAny(wholeRows)) << ::testing::PrintToString(wholeRows);
    // The list's window opened again, after the one it was opened from: its surface.
    auto reopen = [&]() -> Surface* {
      std::vector<Surface*> const before = e.surfaces();
      if (list.openers.size() == 1) {
        e.click(list.openers[0]);
      } else {
        Surface* const opener = shown[shown.size() - 2];
        CObject* const window = windowOn(e.find("ui"), opener);
        CObject* const button = window ? findEndingWith(window, list.openers.back()) : nullptr;
        if (!button)
          return nullptr;
        clickOn(e, opener, button);
      }
      return managerSince(e, before);
    };
    ASSERT_NO_FATAL_FAILURE(closeWindowOn(e, shown.back()));

    for (Condition const& c : conditions) {
      SCOPED_TRACE(c.name);
      bool const isUnreadable = c.kind == Kind::NoReadPermission || c.kind == Kind::Folder;
      std::unique_ptr<qeltest::ImmutableFile> immutable;
      switch (c.kind) {
      case Kind::NoReadPermission:
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        break;
      case Kind::Folder:
        ASSERT_EQ(::rename(path.c_str(), (path + ".aside").c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
      case Kind::ReadOnly:
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        break;
      case Kind::Immutable:
        immutable = std::make_unique<qeltest::ImmutableFile>(path);
        ASSERT_TRUE(immutable->isSet()) << immutable->error();
        break;
      }
      std::pair<mode_t, std::string> const before = pathState(path);
      // A write refused as the file is written may find the item's lock file made, as for any
      // change; one refused because the file cannot be read makes nothing at all.
      auto folderNow = [&] {
        std::vector<std::string> names = filesIn(folder, "");
        if (!isUnreadable)
          names.erase(std::remove(names.begin(), names.end(), "." + std::string(list.key) + ".lock"), names.end());
        return names;
      };
      std::vector<std::string> const folderBefore = folderNow();
      std::string const file = std::string(list.file), many = std::string(list.many);
      {
        // Permissions hold as for any user, also when the tests run as the superuser.
        qeltest::PermissionsHold permissions;
        ASSERT_TRUE(permissions.isSet());
        Surface* const window = reopen();
        ASSERT_NE(window, nullptr);
        shown.back() = window;
        std::vector<Surface*> known(shown.begin(), shown.end());
        std::vector<std::pair<std::string, std::string>> const told =
            readMessages(e, known, std::string("editor-unreadable-") + list.key + "-" + std::to_string(int(c.kind)),
                         isUnreadable ? 20.0 : 2.0);
        if (isUnreadable) {
          // This editor read the file whole before: what it read then is shown, and said to be.
          ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
          EXPECT_EQ(told[0].first, "Unreadable " + file);
          std::string const reason = std::string(c.why).substr(std::string("cannot be read ").size());
          std::string const expected = "The stored " + file + " cannot be read now " + reason + ". The " + list.kept +
                                       " read from it before are shown, but nothing is written over it until it can be "
                                       "read, so changes to the " +
                                       many + " are not saved until then. The file is\n'" + path + "'.";
          EXPECT_EQ(told[0].second, expected);
        } else {
          EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{}));
        }
        EXPECT_EQ(rows(), wholeRows);
        CObject* const plus = findEndingWith(windowOn(e.find("ui"), window), list.plus);
        ASSERT_NE(plus, nullptr);
        clickOn(e, window, plus);
        Surface* const message = shownSince(e, known, 20.0);
        ASSERT_NE(message, nullptr) << "nothing told of the change";
        e.run(0.5);
        std::pair<std::string, std::string> const notSaved = messageShownOn(e, message);
        e.save(std::string("editor-unreadable-") + list.key + "-" + std::to_string(int(c.kind)) + "-plus");
        ASSERT_NO_FATAL_FAILURE(closeMessage(e, message));
        EXPECT_EQ(notSaved.first, qeltest::text(qel::withCapital(CString(list.many))) + " not saved");
        EXPECT_EQ(notSaved.second, "Your change was not saved, and the " + many + " stay as they were stored. The file '" + path +
                                       "' " + c.why + ".");
        ASSERT_NO_FATAL_FAILURE(closeWindowOn(e, window));
      }
      EXPECT_EQ(pathState(path), before) << "the file or its mode changed";
      EXPECT_EQ(folderNow(), folderBefore);

      // The file as before: the window shows it whole again, and tells nothing.
      immutable.reset();
      switch (c.kind) {
      case Kind::NoReadPermission:
      case Kind::ReadOnly:
        ASSERT_EQ(::chmod(path.c_str(), original.first & 07777), 0);
        break;
      case Kind::Folder:
        ASSERT_EQ(::rmdir(path.c_str()), 0);
        ASSERT_EQ(::rename((path + ".aside").c_str(), path.c_str()), 0);
        break;
      case Kind::Immutable:
        break;
      }
      EXPECT_EQ(pathState(path), original);
      Surface* const again = reopen();
      ASSERT_NE(again, nullptr);
      shown.back() = again;
      EXPECT_EQ(readMessages(e, shown, std::string("editor-readable-again-") + list.key, 2.0),
                (std::vector<std::pair<std::string, std::string>>{}));
      EXPECT_EQ(rows(), wholeRows);
      ASSERT_NO_FATAL_FAILURE(closeWindowOn(e, again));
    }
    qel::CByteBuffer none;
    qel::CAudioPresetBankList empty;
    ASSERT_EQ(qel::exportSharedBanks(empty, none), 0);
    ASSERT_EQ(firstLine(qel::getSharedBankStore(list.global).setData(CString(list.key), none, nullptr, qel::CAppData::kTagList)), "");
  }
}

// What a message window shows of its text: whether all of it is in sight without scrolling (its
// bar hidden, its lines inside the view), and a description for a failure.
struct MessageSight {
  bool isWhole = false;
  bool isBarShown = false;
  double offset = 0.0;
  std::string said;
};

MessageSight sightOf(CObject* window) {
  MessageSight sight;
  auto* message = qel::detail::objectAs<qel::CTextView>(window ? findEndingWith(window, ".message") : nullptr);
  auto* holder = message ? qel::detail::objectAs<qel::CView>(message->findObjectInternal(CString(".scroller-v"))) : nullptr;
  if (!message || !message->getEditor()) {
    sight.said = "no message view";
    return sight;
  }
  double width = 0.0, height = 0.0;
  message->getEditor()->getTextSize(width, height);
  double l = 0, t = 0, r = 0, b = 0;
  message->getViewArea()->getInnerBorder(l, t, r, b);
  double const inside = message->getViewArea()->ClipRect.height - t - b;
  sight.isBarShown = holder && holder->isStateActive(CString("shown")) && holder->getDrawSizeX() > 0.5;
  sight.offset = message->getDoubleAttribute(CString("offset-y"));
  sight.isWhole = height <= inside + 0.5 && !sight.isBarShown && sight.offset == 0.0;
  sight.said = "text " + std::to_string(height) + " high in " + std::to_string(inside) + (sight.isBarShown ? ", bar shown" : "");
  return sight;
}

// Whether the last line of a text view lies in sight, inside the part of the view that shows.
bool isLastLineInSight(qel::CTextView* view) {
  qel::CTextEditor* editor = view ? view->getEditor() : nullptr;
  if (!editor || editor->getParagraphCount() == 0)
    return false;
  qel::CTextWrapper::CParagraph const& p = editor->getParagraph(editor->getParagraphCount() - 1);
  if (p.lines.getCount() == 0)
    return false;
  qel::CTextWrapper::CLine const& line = p.lines[p.lines.getCount() - 1];
  qel::CRectangle const shown = view->getViewArea()->ClipRect;
  double const top = view->getDrawOriginY() + line.y;
  return top >= shown.y - 0.5 && top + line.height <= shown.y + shown.height + 0.5;
}

// The longest notice there is: the presets file cut short while the settings folder cannot be
// written (a new user's, without the lock file of an earlier save), so that what was kept of it is
// shown but not saved, why, that it may differ from what was saved and that the damaged file stays.
// At 80, 100 and 125 % the message grows to hold all of it: its last sentence is drawn in sight
// without scrolling, wherever the length of the settings folder's path makes its lines break.
TEST(EditorDamageNotices, TheLongestNoticeIsWholeAtEveryScale) {
  DamagedList const presets{"presets", false, "shared-banks", "Mrvn", {"Drums", "Keys"}, 2, {}, "", ""};
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost host;
    ASSERT_TRUE(host.ok);
    std::string const folder = storeFolder();
    ASSERT_NO_FATAL_FAILURE(clearList(presets));
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(listWithLargeLast(presets), data), 0);
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("shared-banks"), data, nullptr, qel::CAppData::kTagList)), "");
    std::string const whole = readFile("shared-banks");
    ASSERT_GT(whole.size(), 4000u);
    putFile("shared-banks", whole.substr(0, whole.size() - 600));
    std::remove((folder + ".shared-banks.lock").c_str());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    {
      FolderMode const restore{folder, info.st_mode & 07777};
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      RigEditor e(host, scale);
      ASSERT_TRUE(e.ok()) << e.loadError;
      Surface* const manager = openPresetManager(e);
      ASSERT_NE(manager, nullptr);
      Surface* const shown = shownSince(e, {e.surface(), manager}, 20.0);
      ASSERT_NE(shown, nullptr) << "no message";
      e.run(0.5);
      std::pair<std::string, std::string> const told = messageShownOn(e, shown);
      EXPECT_EQ(told.first, "Damaged presets file");
      std::string const& notice = told.second;
      EXPECT_NE(notice.find("(2 banks with 3 presets) is shown, but could not be saved again"), std::string::npos) << notice;
      EXPECT_NE(notice.find("The folder '" + folder + "' cannot be written (Permission denied)."), std::string::npos) << notice;
      EXPECT_NE(notice.find("Presets read from a damaged file may differ from what was saved."), std::string::npos) << notice;
      std::string const last = "The damaged file stays as it is.";
      EXPECT_EQ(notice.size() >= last.size() ? notice.substr(notice.size() - last.size()) : notice, last);
      CObject* const window = windowOn(e.find("ui"), shown);
      MessageSight const sight = sightOf(window);
      EXPECT_TRUE(sight.isWhole) << sight.said;
      auto* message = qel::detail::objectAs<qel::CTextView>(window ? findEndingWith(window, ".message") : nullptr);
      std::vector<std::string> const lines = drawnLines(message);
      ASSERT_FALSE(lines.empty());
      // The last sentence is drawn, wherever the folder's length makes the lines break, and the
      // last line drawn ends the notice.
      EXPECT_EQ(wrongParts(lines, last), std::vector<std::string>()) << ::testing::PrintToString(lines);
      std::string const end = lines.back();
      EXPECT_TRUE(!end.empty() && notice.size() >= end.size() &&
                  notice.compare(notice.size() - end.size(), end.size(), end) == 0)
          << ::testing::PrintToString(lines);
      EXPECT_TRUE(isLastLineInSight(message)) << sight.said;
      EXPECT_EQ(cutTexts(window), std::vector<std::string>());
      e.save("editor-damage-longest-notice-" + percentOf(scale));
      ASSERT_NO_FATAL_FAILURE(closeMessage(e, shown));
    }
    ASSERT_NO_FATAL_FAILURE(clearList(presets));
  }
}

// A preset file in a folder deep enough that the notice of its damage is longer than a message
// window holds on a screen (a path of some 1,800 characters), chosen with the preset manager's
// Load on a small screen (1024 x 600 with a panel): the message keeps its size and shows its
// scroll bar, and the wheel over the text brings its last line into sight, at every scale. The
// window and its OK lie on the screen.
TEST(EditorDamageNotices, ANoticeLongerThanItsWindowScrollsWithItsBarShown) {
  qeltest::TempDir dir;
  std::string deep = dir.path();
  for (int level = 0; level < 12; ++level) {
    deep += "/folder-" + std::to_string(level) + "-" + std::string(130, char('a' + level));
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep;
  }
  // A preset's block that cannot be read whole; the desktop's chooser answers with it.
  std::string const damaged = deep + "/damaged.cpf";
  std::ofstream(damaged) << "aprs, damaged beyond reading";
  qeltest::FakePrograms fakes;
  fakes.add("zenity");
  qeltest::ScopedEnv const answer("FAKE_OUTPUT", damaged + "\n");
  for (double scale : {0.8, 1.0, 1.25}) {
    SCOPED_TRACE(percentOf(scale) + "%");
    RigHost host;
    ASSERT_TRUE(host.ok);
    // The manager opens on the Session Bank, whose Load takes a preset file.
    ASSERT_EQ(firstLine(qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr)), "");
    RigEditor e(host, scale);
    ASSERT_TRUE(e.ok()) << e.loadError;
    qel::platform::CScreen const small{qel::CRectangle{0, 0, 1024, 600}, qel::CRectangle{0, 0, 1024, 560}};
    e.editor().desktop.setScreens({small});
    Surface* const manager = openPresetManager(e);
    ASSERT_NE(manager, nullptr);
    // Any notice the opening tells (a damaged file an earlier case left) goes first.
    readMessages(e, {e.surface(), manager}, "editor-damage-deep-folder-before", 1.0);
    CObject* const load = findEndingWith(windowOn(e.find("ui"), manager), ".c.presets.buttons.load");
    ASSERT_NE(load, nullptr);
    clickOn(e, manager, load);
    Surface* const shown = shownSince(e, {e.surface(), manager}, 20.0);
    ASSERT_NE(shown, nullptr) << "no message";
    e.run(0.5);
    std::pair<std::string, std::string> const told = messageShownOn(e, shown);
    EXPECT_EQ(told.first, "Damaged preset file");
    EXPECT_NE(told.second.find(damaged), std::string::npos) << told.second;
    CObject* const window = windowOn(e.find("ui"), shown);
    auto* message = qel::detail::objectAs<qel::CTextView>(window ? findEndingWith(window, ".message") : nullptr);
    ASSERT_NE(message, nullptr);
    MessageSight const before = sightOf(window);
    EXPECT_TRUE(before.isBarShown) << before.said;
    EXPECT_FALSE(isLastLineInSight(message));
    EXPECT_LE(message->getViewArea()->ClipRect.height, 300.0 * scale + 0.5) << "the message grew past its bound";
    EXPECT_EQ(cutTexts(window), std::vector<std::string>());
    e.save("editor-damage-deep-folder-" + percentOf(scale) + "-top");
    // The window and its OK lie on the screen.
    qel::CRectangle const frame = shown->getFrame();
    EXPECT_TRUE(frame.x >= 0.0 && frame.y >= 0.0 && frame.right() <= 1024.0 && frame.bottom() <= 560.0)
        << frame.width << "x" << frame.height << "+" << frame.x << "+" << frame.y;
    // The wheel over the text, a step at a time, as far as the text goes.
    qel::CRectangle const r = message->getViewArea()->ClipRect;
    qel::CPoint const over{std::floor(r.x + r.width / 3), std::floor(r.y + r.height / 2)};
    using Type = qel::platform::CMouseInput::Type;
    e.mouse(Type::Move, over, 0, shown);
    for (int step = 0; step < 40 && !isLastLineInSight(message); ++step) {
      e.mouse(Type::Wheel, over, 0, shown, 0, -1);
      e.run(0.05);
    }
    EXPECT_TRUE(isLastLineInSight(message)) << "offset " << message->getDoubleAttribute(CString("offset-y"));
    e.save("editor-damage-deep-folder-" + percentOf(scale) + "-end");
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, shown));
  }
}

// The editor's message queue, looked up anew.
qel::CEditorMessageQueue* messageQueueOf(RigEditor& e) {
  auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(e.find("ui.window-shared-data"));
  return windows ? &windows->getMessageQueue() : nullptr;
}

// The preset manager, opened with a click on Presets while the window system refuses the next
// `refusals` message windows (as one short of resources does).
Surface* openPresetManagerRefusingMessages(RigEditor& e, int refusals) {
  e.editor().desktop.refuseSurfaces(qel::platform::SurfaceKind::Modal, refusals);
  return openPresetManager(e);
}

// The window system refuses the window of the first message that the preset manager tells as it
// opens: the message after it shows, and the refused
// one is neither lost nor counted as told before it showed: it shows over the preset manager once
// the other is closed, and never beside another message.
TEST(EditorDamageNotices, AMessageWhoseWindowIsRefusedShowsAfterTheNext) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(damageDefaultPresetAndBanks());
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    Surface* manager = openPresetManagerRefusingMessages(e, 1);
    ASSERT_NE(manager, nullptr);
    std::vector<Surface*> const known = {e.surface(), manager};
    auto messagesShown = [&] {
      std::vector<Surface*> const all = e.surfaces();
      return std::count_if(all.begin(), all.end(), [&](Surface* s) {
        return s->isVisible() && std::find(known.begin(), known.end(), s) == known.end();
      });
    };
    Surface* first = shownSince(e, known, 20.0);
    ASSERT_NE(first, nullptr) << "no message: the one after the refused window waits for it";
    EXPECT_EQ(e.editor().desktop.getRefusalsLeft(), 0) << "no message window was asked for";
    e.run(0.3);
    EXPECT_EQ(messageShownOn(e, first).first, "Damaged default preset");
    EXPECT_EQ(messagesShown(), 1);
    std::vector<std::string> const banksKept = filesStartingWith("shared-banks.damaged-");
    ASSERT_EQ(banksKept.size(), 1u);
    CString const banksKey((storeFolder() + banksKept[0]).c_str());
    qel::CEditorMessageQueue* queue = messageQueueOf(e);
    ASSERT_NE(queue, nullptr);
    EXPECT_FALSE(queue->isNoticeTold(banksKey)) << "told, though its message never showed";
    EXPECT_TRUE(queue->isNoticeToldOrQueued(banksKey)) << "the refused message was dropped";
    e.saveDesktop("editor-damage-notices-refused-first");
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, first));

    Surface* second = nextMessageOver(e, known, 20.0, manager, "Damaged presets file", banksKept[0],
                                      "editor-damage-notices-refused-second");
    ASSERT_NE(second, nullptr) << "the message whose window was refused was lost";
    EXPECT_EQ(messagesShown(), 1);
    ASSERT_NO_FATAL_FAILURE(closeMessage(e, second));
    EXPECT_TRUE(messageQueueOf(e)->isNoticeTold(banksKey));
    EXPECT_EQ(readMessages(e, known, "editor-damage-notices-refused-more", 1.0),
              (std::vector<std::pair<std::string, std::string>>{}));
  }
  ASSERT_NO_FATAL_FAILURE(repairDefaultPresetAndBanks());
}

// A window system that refuses every message window: the queue gives each message up after a few
// tries, waits for nothing and tells no file as told; once windows can be made again, the next
// opening of the preset manager tells both.
TEST(EditorDamageNotices, MessagesWhoseWindowsNeverComeAreToldAtTheNextOpening) {
  RigHost host;
  ASSERT_TRUE(host.ok);
  ASSERT_NO_FATAL_FAILURE(damageDefaultPresetAndBanks());
  {
    RigEditor e(host);
    ASSERT_TRUE(e.ok()) << e.loadError;
    int const refusals = 1000;
    Surface* manager = openPresetManagerRefusingMessages(e, refusals);
    ASSERT_NE(manager, nullptr);
    qel::platform::COffscreenDesktop& desktop = e.editor().desktop;
    auto isIdle = [&] {
      qel::CEditorMessageQueue* queue = messageQueueOf(e);
      return queue && queue->isIdle();
    };
    EXPECT_TRUE(e.runUntil([&] { return desktop.getRefusalsLeft() < refusals && isIdle(); }, 20.0))
        << "the queue still asks for windows that never come (" << refusals - desktop.getRefusalsLeft() << " asked)";

    desktop.refuseSurfaces(qel::platform::SurfaceKind::Modal, 0);
    e.click("preset-row.preset-manager");
    EXPECT_TRUE(e.runUntil([&] { return !e.shows(manager); }, 20.0));
    Surface* again = openPresetManager(e);
    ASSERT_NE(again, nullptr);
    std::vector<std::pair<std::string, std::string>> const told =
        readMessages(e, {e.surface(), again}, "editor-damage-notices-told-later", 20.0);
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0].first, "Damaged presets file");
    EXPECT_EQ(told[1].first, "Damaged default preset");
  }
  ASSERT_NO_FATAL_FAILURE(repairDefaultPresetAndBanks());
}

// A window of the editor whose surface is `handle`, and the message window open, looked up anew in
// the editor's window set (null where there is none).
struct OpenerAndMessage {
  qel::CWindowRenderer* opener = nullptr;
  qel::CWindowRenderer* message = nullptr;
};
OpenerAndMessage openerAndMessage(RigX11Editor& e, uintptr_t handle) {
  OpenerAndMessage found;
  auto* windows = qel::detail::objectAs<qel::CWindowSharedData>(e.find("ui.window-shared-data"));
  if (!windows)
    return found;
  qel::CStructArray<CString, 32> const names = windows->getWindowNames();
  for (int i = 0; i < names.getCount(); ++i) {
    auto* renderer = qel::detail::objectAs<qel::CWindowRenderer>(e.find(qeltest::text(names[i])));
    CObject* root = renderer && renderer->surface && !renderer->hasClosed() ? renderer->getRootView() : nullptr;
    if (!root)
      continue;
    if (renderer->surface->getHandle() == handle)
      found.opener = renderer;
    else if (root->getBoolAttribute(CString("is-modal-window")))
      found.message = renderer;
  }
  return found;
}

// The middle of a window on the screen, as the display server shows it.
qel::CPoint middleOf(qeltest::X11TestHost& x, qel::CWindowRenderer* window) {
  qeltest::X11TestHost::Geometry g;
  x.geometry(window->surface->getHandle(), g);
  return qel::CPoint{g.x + g.width / 2.0, g.y + g.height / 2.0};
}

// The root of the window that a view opened (its child named "popup-..."), null when none is open.
CObject* openedBy(CObject* opener) {
  CObject* found = nullptr;
  auto const& children = opener->getChilds();
  for (int i = 0; i < children.getCount(); ++i)
    if (text(children[i].Ptr->getName()).rfind("popup-", 0) == 0)
      found = children[i].Ptr;
  return found;
}

// Each list's window that tells its damaged file as it opens (the preset manager, Routing Presets,
// UI Color Presets from Colors' Edit) asks for its message while its own window has no place yet.
// Under a window manager that places the new window a while later, and elsewhere than the editor
// asked, the message stands centred over the window where the manager put it, not where the window
// was when the message was asked for: also where the manager framed the window at the screen's
// corner or its left edge meanwhile, and the editor read the window's place there (the pointer
// passing over the editor).
TEST(EditorDamageNoticesX11, AMessageStandsOverItsWindowWhereTheWindowManagerPutsIt) {
  qeltest::X11TestHost x;
  QEL_NEED_X11_DISPLAY(x.isOpen());
  struct Framing {
    char const* name;
    bool isFramed; // the window stands at the frame's place while it waits
    int x, y;
    bool keepsY;
  } const framings[] = {
      {"where it asked", false, 0, 0, false},
      {"at the corner", true, 0, 0, false},
      {"at the left edge", true, 0, 0, true},
  };
  std::vector<DamagedList> const lists = damagedLists();
  for (size_t l = 0; l < 3; ++l) {
    DamagedList const& c = lists[l];
    for (Framing const& framing : framings) {
      SCOPED_TRACE(std::string(c.name) + ", framed " + framing.name);
      RigHost host;
      ASSERT_TRUE(host.ok);
      ASSERT_NO_FATAL_FAILURE(damageList(c));
      {
        RigX11Editor e(host, x);
        ASSERT_TRUE(e.ok());
        ASSERT_TRUE(x.startManaging()) << "another window manager runs on the display";
        auto served = [&](auto done) { return runManaged(e, x, done); };
        // The windows before the last opener show where they asked to.
        qel::CView* opener = e.view(c.openers[0]);
        ASSERT_NE(opener, nullptr);
        for (size_t i = 1; i < c.openers.size(); ++i) {
          e.click(c.openers[i - 1]);
          CObject* window = nullptr;
          ASSERT_TRUE(served([&] { return (window = openedBy(opener)) != nullptr; })) << c.openers[i - 1] << " opened no window";
          e.run(0.5);
          opener = qel::detail::objectAs<qel::CView>(findEndingWith(window, c.openers[i]));
          ASSERT_NE(opener, nullptr) << "no " << c.openers[i];
        }
        // The last window waits for its place, framed meanwhile where the case says.
        x.holdMaps(1);
        if (framing.isFramed)
          x.frameHeldAt(framing.x, framing.y, framing.keepsY);
        qel::CRectangle const r = e.onScreen(opener, opener->getViewArea()->TotalRect);
        e.clickOnScreen(int(r.x + r.width / 2), int(r.y + r.height / 2));
        ASSERT_TRUE(served([&] { return !x.heldWindows().empty(); })) << "the list's window never asked to be shown";
        uintptr_t const held = x.heldWindows().front();
        qeltest::X11TestHost::Geometry asked; // where it waits: where it asked to be, or where it is framed
        ASSERT_TRUE(x.geometry(held, asked));
        // The pointer passes over the editor while the window waits: the editor reads every window's
        // place as it follows the pointer.
        qeltest::X11TestHost::Gesture hand;
        for (int step = 0; step < 8; ++step)
          hand.move(e.geometry().x + 40 + 30 * step, e.geometry().y + 60 + 20 * (step % 3), 60);
        e.run(x.send(hand));
        bool const both = served([&] {
          OpenerAndMessage const w = openerAndMessage(e, held);
          return w.opener && w.message;
        });
        ASSERT_TRUE(both) << "no message over the list's window";

        // The window manager places the window well away from where it asked to be and from the
        // frame's place, with room beside it for a message wider than the window.
        int screenWidth = 0, screenHeight = 0;
        x.screenSize(screenWidth, screenHeight);
        int const placeX = asked.x + asked.width / 2 > screenWidth / 2 ? 200 : screenWidth - asked.width - 200;
        int const placeY = asked.y > 150 ? 10 : std::min(200, screenHeight - asked.height - 10);
        x.placeHeld(held, placeX, placeY);

        std::string where;
        bool const centred = served([&] {
          OpenerAndMessage const w = openerAndMessage(e, held);
          if (!w.opener || !w.message)
            return false;
          qel::CPoint const m = middleOf(x, w.message), p = middleOf(x, w.opener);
          where = "message middle " + std::to_string(m.x) + "," + std::to_string(m.y) + ", its window's middle " +
                  std::to_string(p.x) + "," + std::to_string(p.y);
          return std::fabs(m.x - p.x) <= 1.0 && std::fabs(m.y - p.y) <= 1.0;
        });
        e.run(0.5);
        x.serveManaged();
        // It stays there.
        OpenerAndMessage const w = openerAndMessage(e, held);
        bool const stays = w.opener && w.message && std::fabs(middleOf(x, w.message).x - middleOf(x, w.opener).x) <= 1.0 &&
                           std::fabs(middleOf(x, w.message).y - middleOf(x, w.opener).y) <= 1.0;
        EXPECT_TRUE(centred && stays) << where << " (the window waited at " << asked.x << "," << asked.y << " and stands at "
                                      << placeX << "," << placeY << ")";
        if (!centred || !stays) {
          int width = 0, height = 0;
          x.screenSize(width, height);
          std::vector<uint32_t> const shown = x.capture(x.root(), width, height);
          if (shown.size() == size_t(width) * size_t(height))
            savePng(shown, width, height, std::string("editor-damage-notice-off-") + c.key);
        }
        x.stopManaging();
      }
      ASSERT_NO_FATAL_FAILURE(clearList(c));
    }
  }
}

}  // namespace damagenotices
}  // namespace qeltest::editorrig
