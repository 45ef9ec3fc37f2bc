// The preset manager against the real interface client and an in-process audio side: the shared
// banks in the stores (bytes checked with Python's zlib), the refresh of both lists, the buttons,
// the selection memory, the commands, the replies, and preset and bank files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <zlib.h>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CRecordBounds.h"
#include "Other/MessageBytes.h"
#include "Support/ConsoleCapture.h"
#include "Support/FileSizeLimit.h"
#include "Support/PermissionsHold.h"
#include "Support/RunProgram.h"
#include "Support/StoppedLockHolder.h"
#include "UI/CSharedBanks.h"
#include "UI/PresetRig.h"

using presetrig::Names;
using presetrig::preset;
using presetrig::PresetRig;
using presetrig::TestList;
using qel::CString;
using qeltest::firstLine;
using qeltest::text;

namespace {

std::string userFolder(bool global) {
  std::string folder = qeltest::uiAppDataFolders().config.path() + "/Quelmar/Audio Plug-Ins/";
  return global ? folder : folder + "Merivane/";
}

std::vector<uint8_t> readBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line that a Python script prints about the file at the path.
std::string pythonAnswer(std::string const& script, std::string const& path) {
  qeltest::TempDir dir;
  qeltest::ProgramRun run = qeltest::runProgram("/usr/bin/python3", {"-c", script, path}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// An item's payload as zlib itself inflates it, in hexadecimal.
std::string inflatedWithPython(std::string const& path) {
  return pythonAnswer("import sys, zlib; d = open(sys.argv[1], 'rb').read(); print(zlib.decompress(d[12:]).hex())", path);
}

std::string hex(std::vector<uint8_t> const& bytes) {
  std::ostringstream out;
  for (uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    out << two;
  }
  return out.str();
}

// Writes a bank list as the item's payload, through the store.
void storeBanks(char const* key, qel::CAudioPresetBankList const& banks, bool global = false) {
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(firstLine(qel::getSharedBankStore(global).setData(CString(key), data, nullptr, qel::CAppData::kTagList)), "");
}

qel::CAudioPresetBank bank(char const* name, std::vector<std::pair<std::string, int>> const& presets) {
  qel::CAudioPresetBank b;
  b.setName(CString(name));
  for (auto const& p : presets)
    b.Presets.add(preset(p.first, p.second));
  return b;
}

std::vector<std::string> bankNames(qel::CAudioPresetBankList const& banks) {
  std::vector<std::string> out;
  for (int i = 0; i < banks.getCount(); ++i)
    out.push_back(text(banks[i].Name));
  return out;
}

class PresetManager : public ::testing::Test {
protected:
  void SetUp() override {
    // The stores' folders are worked out on first use: the test folders come first.
    qeltest::uiAppDataFolders();
    // No remembered selection unless a test makes one.
    qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr);
    p.reset(new PresetRig);
    reg().programs = {preset("Mrvn:One", 1), preset("Mrvn:Two", 2), preset("Mrvn:Three", 3)};
    reg().factoryPresets = {preset("Mrvn:Init", 10), preset("Mrvn:Wide", 11)};
    reg().currentProgram = 1;
    reg().state = 2;
  }
  void TearDown() override { p.reset(); }
  presetrig::PresetRegistry& reg() { return *p->registry; }
  // A key of this test's own.
  std::string key(char const* suffix = "") {
    std::string name = std::string("banks-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    for (char& c : name)
      c = c == '/' ? '-' : c;
    return name;
  }
  PresetRig::Window open(char const* name = "pm", std::vector<std::pair<std::string, std::string>> attrs = {},
                         bool withBankList = true) {
    attrs.insert(attrs.begin(), {"store-name", key()});
    PresetRig::Window w = p->window(name, attrs, withBankList);
    p->settle();
    return w;
  }
  void event(PresetRig::Window& w, char const* name, qel::CAttributeMap params = {}) {
    EXPECT_EQ(firstLine(w.manager->runEvent(CString(name), params)), "") << name;
    p->settle();
  }
  void insertEvent(PresetRig::Window& w, char const* name) {
    qel::CAttributeMap params;
    params[CString("is-insert")] = 1;
    event(w, name, params);
  }
  // The store's banks of this test's item, read again from the file.
  qel::CAudioPresetBankList stored(bool global = false) {
    qel::CAudioPresetBankList banks;
    bool read = false;
    EXPECT_EQ(firstLine(qel::loadSharedBankItem(qel::getSharedBankStore(global), CString(key().c_str()), true, banks, read)), "");
    return banks;
  }

  std::unique_ptr<PresetRig> p;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The item

TEST_F(PresetManager, OneBankWithOnePresetIsStoredAsItsRecordsAndShowsInASecondWindow) {
  PresetRig::Window first = open("first");
  PresetRig::Window second = open("second");
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  event(first, "bank-add");
  ASSERT_EQ(first.banks->rename(2, "B"), 0);
  p->settle();
  ASSERT_EQ(first.banks->selected, 2);
  event(first, "preset-add");
  // The preset holds what the audio side reported: the current program's name and state.
  ASSERT_EQ(bankNames(stored()), (std::vector<std::string>{"B"}));
  ASSERT_EQ(stored()[0].getItemCount(), 1);
  ASSERT_EQ(first.presets->rows(), (Names{"Two"}));
  ASSERT_EQ(first.presets->rename(0, "P"), 0);
  p->settle();

  std::string const path = userFolder(false) + key();
  std::vector<uint8_t> const file = readBytes(path);
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "alst");
  std::vector<uint8_t> value{2, 0, 0, 0};
  qeltest::Bytes expected;
  expected.i32(1).str("B").i32(1).str("Mrvn:P").i32(1).str("value").i32(4).raw(value);
  EXPECT_EQ(inflatedWithPython(path), hex(expected.data));

  // The other window shows it without being opened again.
  EXPECT_EQ(second.banks->rows(), (Names{"Session Bank", "Factory ROM", "B"}));
  ASSERT_EQ(second.banks->click(2), 0);
  EXPECT_EQ(second.presets->rows(), (Names{"P"}));
}

TEST_F(PresetManager, DamagedItemsKeepTheWholeBanksBeforeTheDamage) {
  // A count of 0 gives no banks.
  qeltest::Bytes none;
  none.i32(0);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString(key().c_str()), qeltest::bufferOf(none.data), nullptr,
                                                qel::CAppData::kTagList)),
            "");
  PresetRig::Window empty = open("empty");
  EXPECT_EQ(empty.banks->rows(), (Names{"Session Bank", "Factory ROM"}));

  // Three banks, the third cut short: two banks, the third one's name and one log line.
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:a", 1}}));
  banks.add(bank("", {}));
  banks.add(bank("C", {{"Mrvn:c", 3}}));
  qel::CByteBuffer whole;
  ASSERT_EQ(qel::exportSharedBanks(banks, whole), 0);
  std::vector<uint8_t> cut = qeltest::bytesOf(whole);
  cut.resize(cut.size() - 3);
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString(key("-cut").c_str()), qeltest::bufferOf(cut), nullptr,
                                                qel::CAppData::kTagList)),
            "");
  qeltest::ConsoleCapture console;
  PresetRig::Window damaged = open("damaged", {{"store-name", key("-cut")}});
  ASSERT_EQ(damaged.error, "");
  EXPECT_EQ(damaged.banks->rows(), (Names{"Session Bank", "Factory ROM", "A", "", "C"}));
  // The damaged record's error, logged once.
  ASSERT_FALSE(console.lines.empty());
  EXPECT_NE(console.lines[0].find("Premature end"), std::string::npos) << console.lines[0];
  console.detach();

  // An item that cannot be read at all leaves the banks the window held.
  qel::CAudioPresetBankList held = damaged.manager->getSharedBanks();
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString(key("-cut").c_str()), qeltest::bufferOf({1, 2}), nullptr,
                                                qel::CAppData::kTagList)),
            "");
  p->settle();
  EXPECT_EQ(bankNames(damaged.manager->getSharedBanks()), bankNames(held));
}

// ---------------------------------------------------------------------------------------------
// Lists and buttons

TEST_F(PresetManager, RefreshShowsTheSelectedBanksNames) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("Mine", {{"Mrvn:Warm", 1}, {"Mrvn:Cold", 2}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  ASSERT_EQ(w.error, "");
  // No bank row: the Session Bank with the arrow on the current program.
  w.banks->selected = -1;
  event(w, "preset-update");
  EXPECT_EQ(w.presets->rows(), (Names{"One", "Two", "Three"}));
  EXPECT_EQ(w.presets->active, 1);
  ASSERT_EQ(w.banks->click(1), 0);
  EXPECT_EQ(w.presets->rows(), (Names{"Init", "Wide"}));
  EXPECT_EQ(w.presets->active, -1);
  ASSERT_EQ(w.banks->click(2), 0);
  EXPECT_EQ(w.presets->rows(), (Names{"Warm", "Cold"}));

  // A current program of -1 puts the arrow nowhere.
  reg().currentProgram = -1;
  reg().sendUpdate(nullptr);
  p->settle();
  ASSERT_EQ(w.banks->click(0), 0);
  EXPECT_EQ(w.presets->active, -1);
}

TEST_F(PresetManager, RoutingWindowShowsIncompatiblePresetsAsDisabledRows) {
  qel::CAudioPresetBankList banks;
  qel::CAudioPresetBank b = bank("", {{"Mrvn:Stereo", 1}, {"Mrvn:Side", 2}});
  {
    // A side chain routed to channels: one group of single doubles, as the parameter exports it.
    std::vector<double> const values{0, 1, 3, 2};
    qel::CAudioParamChangeData change;
    change.Group = qel::CAudioParamStorage::kLayoutGroup;
    change.ElementCount = int(values.size());
    change.Values = values.data();
    qel::CAudioParamStorage store;
    ASSERT_TRUE(store.setElements(change));
    qel::CWriteSeqBuffer out(256);
    ASSERT_EQ(out.writeString(CString("audio.modMain.io-params.sidechain")), 0);
    ASSERT_EQ(store.store(out, -1), 0);
    out.moveToBuffer(b[1].Items[CString("sidechain")]);
  }
  banks.add(b);
  storeBanks(key().c_str(), banks, true);
  PresetRig::Window w = open("routing", {{"is-global-data", "true"}, {"is-check-routing-compatibility", "true"}}, false);
  ASSERT_EQ(w.error, "");
  Names const rows = w.presets->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Stereo");
  EXPECT_EQ(rows[1], "[N/A](n/a) Side");

  // Without a bank list every command works on the first shared bank; a window that holds none
  // makes it with its first preset.
  w.presets->selected = -1;
  event(w, "preset-add");
  EXPECT_EQ(w.presets->rows().size(), 3u);
  PresetRig::Window fresh = open("fresh", {{"is-global-data", "true"}, {"store-name", key("-fresh")}}, false);
  event(fresh, "preset-add");
  EXPECT_EQ(fresh.presets->rows(), (Names{"Two"}));
  qel::CAudioPresetBankList made;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataGlobal, CString(key("-fresh").c_str()), true, made, read)), "");
  EXPECT_EQ(bankNames(made), (std::vector<std::string>{""}));
}

namespace {

struct ButtonCase {
  int bankRow;         // -1: none selected; -9: no bank list
  int presetRow;       // the selected preset row
  bool placeholder;    // the preset list shows only its placeholder
  char const* enabled; // the buttons that are enabled, in the order of the table
};

std::ostream& operator<<(std::ostream& out, ButtonCase const& c) {
  return out << "bank " << c.bankRow << " preset " << c.presetRow << (c.placeholder ? " placeholder" : "");
}

class Buttons : public PresetManager, public ::testing::WithParamInterface<ButtonCase> {};

} // namespace

// Bank row × preset selection × placeholder, against the button table.
TEST_P(Buttons, FollowTheTable) {
  ButtonCase const& c = GetParam();
  qel::CAudioPresetBankList banks;
  if (!c.placeholder)
    banks.add(bank("Mine", {{"Mrvn:Warm", 1}, {"Mrvn:Cold", 2}}));
  else
    banks.add(bank("Mine", {}));
  storeBanks(key().c_str(), banks);
  if (c.placeholder) {
    reg().programs.clear();
    reg().factoryPresets.clear();
  }
  bool const withBankList = c.bankRow != -9;
  PresetRig::Window w = open("pm", {}, withBankList);
  ASSERT_EQ(w.error, "");
  if (withBankList) {
    w.banks->selected = c.bankRow;
    w.presets->selected = c.presetRow;
    event(w, "preset-update");
    // The refresh brings a selection into range; the case's preset row is what the user has.
    w.banks->selected = c.bankRow;
  }
  w.presets->selected = c.presetRow;
  w.manager->updateButtons();
  std::string enabled;
  for (char const* b : {"bank add", "bank delete", "bank load", "bank save", "preset add", "preset delete", "preset replace",
                        "preset load", "preset save", "preset activate", "preset set-default"}) {
    if (!w.disabled(b))
      enabled += std::string(enabled.empty() ? "" : ",") + b;
  }
  EXPECT_EQ(enabled, c.enabled);
}

INSTANTIATE_TEST_SUITE_P(
    PresetManager, Buttons,
    ::testing::Values(
        // The Session Bank: load only on the current program (row 1).
        ButtonCase{0, 0, false, "bank add,bank load,bank save,preset save,preset activate,preset set-default"},
        ButtonCase{0, 1, false, "bank add,bank load,bank save,preset load,preset save,preset activate,preset set-default"},
        ButtonCase{0, -1, false, "bank add,bank load,bank save"},
        // The Factory ROM: never load.
        ButtonCase{1, 0, false, "bank add,bank load,bank save,preset save,preset activate,preset set-default"},
        // A shared bank: everything with a selection, add, delete bank and load without.
        ButtonCase{2, 0, false,
                   "bank add,bank delete,bank load,bank save,preset add,preset delete,preset replace,preset load,preset "
                   "save,preset activate,preset set-default"},
        ButtonCase{2, -1, false, "bank add,bank delete,bank load,bank save,preset add,preset load"},
        ButtonCase{2, 0, true, "bank add,bank delete,bank load,bank save,preset add,preset load"},
        // No bank row: load needs a selection.
        ButtonCase{-1, 0, false, "bank add,bank load,bank save,preset load,preset save,preset activate,preset set-default"},
        ButtonCase{-1, -1, false, "bank add,bank load,bank save"},
        // No bank list: the first shared bank's rules.
        ButtonCase{-9, 0, false,
                   "bank add,bank delete,bank load,bank save,preset add,preset delete,preset replace,preset load,preset "
                   "save,preset activate,preset set-default"},
        ButtonCase{-9, 0, true, "bank add,bank delete,bank load,bank save,preset add,preset load"}));

TEST_F(PresetManager, SelectionIsRememberedAndOnlyAValidPairIsRestored) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:a", 1}}));
  banks.add(bank("B", {{"Mrvn:b0", 1}, {"Mrvn:b1", 2}}));
  storeBanks(key().c_str(), banks);
  {
    PresetRig::Window w = open("pm");
    ASSERT_EQ(w.banks->click(3), 0);
    ASSERT_EQ(w.presets->click(0), 0);
    w.manager->release();
  }
  EXPECT_EQ(text(qel::AppDataLocal.getString(qel::CPresetManager::SelectionItemName, CString())), "3 0");
  {
    PresetRig::Window w = open("pm");
    EXPECT_EQ(w.banks->selected, 3);
    EXPECT_EQ(w.presets->selected, 0);
    EXPECT_EQ(w.presets->rows(), (Names{"b0", "b1"}));
    w.manager->release();
  }
  // One number, three numbers, a bank row beyond the list, a preset row beyond the preset list
  // (the Session Bank's three programs are shown while restoring).
  for (char const* remembered : {"3", "1 2 3", "4 0", "3 5"}) {
    qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(remembered), nullptr);
    PresetRig::Window w = open("pm");
    EXPECT_EQ(w.banks->selected, 0) << remembered;
    EXPECT_EQ(w.presets->selected, 0) << remembered;
    // Release without storing over the next case's text.
    w.banks->selected = -1;
    w.manager->release();
  }
  qel::AppDataLocal.setString(qel::CPresetManager::SelectionItemName, CString(), nullptr);
  PresetRig::Window bad = open("bad", {{"preset-list-path", "nothing"}});
  EXPECT_EQ(bad.error, "No preset list view found.");
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(PresetManager, BankAddAppendsOrInsertsAndOpensTheRenameBox) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {}));
  banks.add(bank("C", {}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  event(w, "bank-add");
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"A", "C", "Bank"}));
  EXPECT_EQ(w.banks->selected, 4);
  EXPECT_EQ(w.banks->boxes, (std::vector<std::string>{"ask -1", "open -1"}));

  // The Session Bank selected: the new bank becomes the first shared bank (row 2).
  w.banks->boxes.clear();
  ASSERT_EQ(w.banks->click(0), 0);
  insertEvent(w, "bank-add");
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"Bank", "A", "C", "Bank"}));
  EXPECT_EQ(w.banks->selected, 2);
  EXPECT_EQ(w.banks->boxes, (std::vector<std::string>{"ask -1", "open -1"}));
  // Row 4 selected: inserted above it.
  ASSERT_EQ(w.banks->click(4), 0);
  insertEvent(w, "bank-add");
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"Bank", "A", "Bank", "C", "Bank"}));
  EXPECT_EQ(w.banks->selected, 4);

  // Renaming and deleting.
  ASSERT_EQ(w.banks->rename(4, "New"), 0);
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"Bank", "A", "New", "C", "Bank"}));
  event(w, "bank-delete");
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"Bank", "A", "C", "Bank"}));
  // The Session Bank and the Factory ROM keep their names and cannot be deleted.
  ASSERT_EQ(w.banks->click(1), 0);
  w.banks->boxes.clear();
  event(w, "bank-can-rename");
  event(w, "bank-delete");
  EXPECT_TRUE(w.banks->boxes.empty());
  EXPECT_EQ(stored().getCount(), 4);
}

TEST_F(PresetManager, PresetAddInsertUpdateAndDelete) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}, {"Mrvn:y", 8}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(2), 0);
  w.presets->selected = -1;
  // Appended under the current program's name, with its state, and the rename box opens.
  event(w, "preset-add");
  ASSERT_EQ(stored()[0].getItemCount(), 3);
  EXPECT_EQ(text(stored()[0][2].Name), "Mrvn:Two");
  EXPECT_EQ(presetrig::valueOf(stored()[0][2]), 2);
  EXPECT_EQ(w.presets->selected, 2);
  EXPECT_EQ(w.presets->boxes, (std::vector<std::string>{"ask -1", "open -1"}));

  // Insert with the second preset selected takes row 1; no name gives "Preset".
  reg().currentProgram = -1;
  reg().state = 5;
  ASSERT_EQ(w.presets->click(1), 0);
  insertEvent(w, "preset-add");
  EXPECT_EQ(w.presets->rows(), (Names{"x", "Preset", "y", "Two"}));
  EXPECT_EQ(w.presets->selected, 1);

  // Update keeps name and row; no rename box.
  w.presets->boxes.clear();
  reg().state = 9;
  ASSERT_EQ(w.presets->click(0), 0);
  event(w, "preset-replace");
  EXPECT_EQ(text(stored()[0][0].Name), "Mrvn:x");
  EXPECT_EQ(presetrig::valueOf(stored()[0][0]), 9);
  EXPECT_TRUE(w.presets->boxes.empty());

  // A reply that arrives after the user selected another preset updates the confirmed one.
  reg().state = 11;
  ASSERT_EQ(w.presets->click(2), 0);
  reg().beforeReply = [&] { w.presets->click(3); };
  event(w, "preset-replace");
  EXPECT_EQ(w.presets->selected, 2); // the updated row is selected again
  EXPECT_EQ(presetrig::valueOf(stored()[0][2]), 11);
  EXPECT_EQ(text(stored()[0][2].Name), "Mrvn:y");
  EXPECT_EQ(presetrig::valueOf(stored()[0][3]), 2);

  // A bank renamed by another instance before the reply: the reply is dropped and logged.
  reg().state = 12;
  qeltest::ConsoleCapture console;
  reg().beforeReply = [&] {
    qel::CAudioPresetBankList renamed = stored();
    renamed[0].setName(CString("Other"));
    storeBanks(key().c_str(), renamed);
  };
  event(w, "preset-replace");
  EXPECT_FALSE(console.lines.empty());
  console.detach();
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(presetrig::valueOf(stored()[0][2]), 11);
  EXPECT_EQ(w.manager->getActionCount(), 0);

  // Delete stores and reselects.
  ASSERT_EQ(w.presets->click(3), 0);
  event(w, "preset-delete");
  EXPECT_EQ(w.presets->rows(), (Names{"x", "Preset", "y"}));
  EXPECT_EQ(w.presets->selected, 2);
}

TEST_F(PresetManager, RenamesReachTheirBank) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  // A Factory ROM preset is refused before the box opens.
  ASSERT_EQ(w.banks->click(1), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  EXPECT_EQ(firstLine(w.presets->showEditBox(-1, true)), "");
  EXPECT_EQ(w.presets->boxes, (std::vector<std::string>{"ask -1"}));
  ASSERT_EQ(w.presets->rename(0, "Nope"), 0);
  EXPECT_TRUE(reg().calls.empty());
  // A program of the Session Bank is renamed on the audio side and reported again.
  ASSERT_EQ(w.banks->click(0), 0);
  ASSERT_EQ(w.presets->rename(2, "Third"), 0);
  p->settle();
  EXPECT_EQ(reg().calls, (std::vector<std::string>{"rename 2 Third"}));
  EXPECT_EQ(w.presets->rows(), (Names{"One", "Two", "Third"}));
  // A shared preset keeps its registry id.
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->rename(0, "Renamed"), 0);
  EXPECT_EQ(text(stored()[0][0].Name), "Mrvn:Renamed");
}

TEST_F(PresetManager, ActivateReachesTheAudioSide) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(0), 0);
  ASSERT_EQ(w.presets->click(2), 0);
  event(w, "preset-activate");
  ASSERT_EQ(w.banks->click(1), 0);
  ASSERT_EQ(w.presets->click(1), 0);
  event(w, "preset-activate");
  EXPECT_EQ(reg().state, 11);
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  event(w, "preset-activate");
  EXPECT_EQ(reg().state, 7);
  EXPECT_EQ(reg().calls, (std::vector<std::string>{"program 2", "factory 1", "activate Mrvn:x group -1"}));
}

// ---------------------------------------------------------------------------------------------
// Files and the default preset

TEST_F(PresetManager, PresetAndBankFiles) {
  qeltest::TempDir dir;
  std::string const folder = dir.path() + "/";
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}, {"Mrvn:y", 8}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  auto file = [&](char const* name) {
    qel::CAttributeMap params;
    params[CString("filename")] = name;
    params[CString("path")] = folder.c_str();
    return params;
  };
  // A shared preset and bank are written at once.
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->click(1), 0);
  event(w, "perform-preset-save", file("y.cpf"));
  event(w, "perform-bank-save", file("a.cbf"));
  std::vector<uint8_t> const cpf = readBytes(folder + "y.cpf");
  std::vector<uint8_t> const cbf = readBytes(folder + "a.cbf");
  ASSERT_GE(cpf.size(), 4u);
  ASSERT_GE(cbf.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(cpf.begin(), cpf.begin() + 4), (std::vector<uint8_t>{0x61, 0x70, 0x72, 0x73}));
  EXPECT_EQ(std::vector<uint8_t>(cbf.begin(), cbf.begin() + 4), (std::vector<uint8_t>{0x61, 0x62, 0x6e, 0x6b}));
  qel::CAudioPreset loaded;
  ASSERT_EQ(firstLine(loaded.load(CString((folder + "y.cpf").c_str()))), "");
  EXPECT_EQ(text(loaded.Name), "Mrvn:y");
  EXPECT_EQ(presetrig::valueOf(loaded), 8);

  // The Session Bank's bank and a program go through the audio side.
  ASSERT_EQ(w.banks->click(0), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  event(w, "perform-bank-save", file("session.cbf"));
  event(w, "perform-preset-save", file("one.cpf"));
  qel::CAudioPresetBank session;
  ASSERT_EQ(firstLine(session.load(CString((folder + "session.cbf").c_str()))), "");
  EXPECT_EQ(session.getItemCount(), 3);
  ASSERT_EQ(firstLine(loaded.load(CString((folder + "one.cpf").c_str()))), "");
  EXPECT_EQ(text(loaded.Name), "Mrvn:One");

  // Loading a bank with the Factory ROM selected inserts it at the top (row 2).
  ASSERT_EQ(w.banks->click(1), 0);
  event(w, "perform-bank-load", file("a.cbf"));
  EXPECT_EQ(bankNames(stored()), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(w.banks->selected, 2);

  // A preset of a foreign registry adds nothing and shows the load error.
  qel::CAudioPreset foreign = preset("Othr:z", 1);
  ASSERT_EQ(firstLine(foreign.save(CString((folder + "foreign.cpf").c_str()))), "");
  ASSERT_EQ(w.presets->click(0), 0);
  event(w, "perform-preset-load", file("foreign.cpf"));
  EXPECT_EQ(w.lastError(), "error-preset-load");
  EXPECT_EQ(stored()[0].getItemCount(), 2);
  // A damaged preset file is told as damaged, and adds nothing either.
  std::vector<uint8_t> damagedPreset = readBytes(folder + "one.cpf");
  damagedPreset[damagedPreset.size() / 2] ^= 0x24;
  {
    std::ofstream out(folder + "damaged.cpf", std::ios::binary);
    out.write(reinterpret_cast<char const*>(damagedPreset.data()), std::streamsize(damagedPreset.size()));
  }
  event(w, "perform-preset-load", file("damaged.cpf"));
  EXPECT_EQ(w.lastError(), "notice-preset-file-damaged");
  EXPECT_EQ(text(w.manager->getLastNotice()).rfind("The preset file '" + folder + "damaged.cpf' is damaged, so nothing of it was loaded (", 0), 0u)
      << text(w.manager->getLastNotice());
  EXPECT_EQ(stored()[0].getItemCount(), 2);
  // Loaded below the selected preset.
  event(w, "perform-preset-load", file("one.cpf"));
  EXPECT_EQ(w.presets->rows(), (Names{"x", "One", "y"}));
  EXPECT_EQ(w.presets->selected, 1);

  // A preset the audio side refuses in the Session Bank.
  qel::CAudioPreset empty;
  empty.Name = CString("Mrvn:Empty");
  ASSERT_EQ(firstLine(empty.save(CString((folder + "empty.cpf").c_str()))), "");
  ASSERT_EQ(w.banks->click(0), 0);
  event(w, "perform-preset-load", file("empty.cpf"));
  EXPECT_EQ(w.lastError(), "error-preset-type");

  // A save into a folder without write permission: the error runs and the old file stays.
  std::string const locked = folder + "locked/";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  ASSERT_EQ(firstLine(loaded.save(CString((locked + "old.cpf").c_str()))), "");
  std::vector<uint8_t> const before = readBytes(locked + "old.cpf");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  qel::CAttributeMap into;
  into[CString("filename")] = "old.cpf";
  into[CString("path")] = locked.c_str();
  qeltest::ConsoleCapture console;
  {
    qeltest::PermissionsHold permissions; // as for any user, also for the superuser
    ASSERT_TRUE(permissions.isSet());
    event(w, "perform-preset-save", into);
  }
  console.detach();
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(w.lastError(), "error-preset-save");
  EXPECT_EQ(readBytes(locked + "old.cpf"), before);
  qel::CAttributeMap missing;
  missing[CString("filename")] = "old.cpf";
  missing[CString("path")] = (folder + "missing/").c_str();
  w.manager->setAttribute(CString("last-error"), CString(), true);
  event(w, "perform-preset-save", missing);
  EXPECT_EQ(w.lastError(), "error-preset-save");
}

// A preset or bank file that cannot be saved is told with the file and why: no room, a folder
// that cannot be written, a folder standing in the file's place. An old file stays as it was.
TEST_F(PresetManager, AFailedFileSaveSaysWhichFileAndWhy) {
  qeltest::TempDir dir;
  std::string const folder = dir.path() + "/";
  std::string const readOnly = folder + "read-only/";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((folder + "taken.cpf").c_str(), 0755), 0);
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  enum class Limit { None, Nothing };
  struct Case {
    char const* event;
    std::string path, name;
    Limit limit;
    std::string command, why;
  } const cases[] = {
      {"perform-preset-save", folder, "full.cpf", Limit::Nothing, "error-preset-save", "there is no room for it (File too large)"},
      {"perform-bank-save", folder, "full.cbf", Limit::Nothing, "error-bank-save", "there is no room for it (File too large)"},
      {"perform-preset-save", readOnly, "x.cpf", Limit::None, "error-preset-save",
       "the folder '" + readOnly + "' cannot be written (Permission denied)"},
      {"perform-bank-save", readOnly, "x.cbf", Limit::None, "error-bank-save",
       "the folder '" + readOnly + "' cannot be written (Permission denied)"},
      {"perform-preset-save", folder, "taken.cpf", Limit::None, "error-preset-save",
       "a folder of that name stands where the file belongs"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path + c.name);
    w.manager->setAttribute(CString("last-error"), CString(), true);
    qel::CAttributeMap params;
    params[CString("filename")] = c.name.c_str();
    params[CString("path")] = c.path.c_str();
    qeltest::ConsoleCapture console;
    {
      // Permissions hold as for any user, also when the tests run as the superuser.
      qeltest::PermissionsHold permissions;
      ASSERT_TRUE(permissions.isSet());
      qeltest::FileSizeLimit limit(c.limit == Limit::Nothing ? 0 : RLIM_INFINITY);
      ASSERT_TRUE(limit.isSet());
      event(w, c.event, params);
    }
    console.detach();
    EXPECT_EQ(w.lastError(), c.command);
    EXPECT_EQ(text(w.manager->getLastNotice()), "File write error. Unable to save file '" + c.path + c.name + "': " + c.why + ".");
  }
  ::chmod(readOnly.c_str(), 0755);
  struct stat info {};
  EXPECT_EQ(::stat((folder + "full.cpf").c_str(), &info), -1) << "nothing is left of a file that did not fit";
  EXPECT_EQ(::stat((folder + "taken.cpf").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(PresetManager, SetAsDefaultWritesTheLocalOrTheGlobalItem) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:x", 7}}));
  storeBanks(key().c_str(), banks);
  storeBanks(key().c_str(), banks, true);
  auto defaultIn = [](qel::CAppData& store) {
    qel::CByteBuffer data;
    store.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
    qel::CAudioPreset read;
    qel::CMemoryReader reader(data);
    if (data.capacity() <= 0 || qel::isError(read.importData(reader)))
      return std::string("none");
    return text(read.Name) + " " + std::to_string(presetrig::valueOf(read));
  };
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(2), 0);
  ASSERT_EQ(w.presets->click(0), 0);
  event(w, "preset-set-default");
  EXPECT_EQ(defaultIn(qel::AppDataLocal), "Mrvn:x 7");
  // From the Factory ROM, through the audio side.
  ASSERT_EQ(w.banks->click(1), 0);
  ASSERT_EQ(w.presets->click(1), 0);
  event(w, "preset-set-default");
  EXPECT_EQ(defaultIn(qel::AppDataLocal), "Mrvn:Wide 11");

  PresetRig::Window global = open("global", {{"is-global-data", "true"}}, false);
  ASSERT_EQ(global.presets->click(0), 0);
  event(global, "preset-set-default");
  EXPECT_EQ(defaultIn(qel::AppDataGlobal), "Mrvn:x 7");
  EXPECT_EQ(defaultIn(qel::AppDataLocal), "Mrvn:Wide 11");
}

// ---------------------------------------------------------------------------------------------
// Banks changed by another process while the user looks at them

namespace {

enum class WindowKind { Presets, Routing, Colours };
enum class Command { Replace, Delete, Rename };
enum class Change { RowsRemovedAbove, RowRenamed, RowMoved, RowUpdated, BankDeleted };

struct ChangedCase {
  WindowKind window;
  Command command;
  Change change;
};

std::ostream& operator<<(std::ostream& out, ChangedCase const& c) {
  static char const* const windows[] = {"presets", "routing", "colours"};
  static char const* const commands[] = {"replace", "delete", "rename"};
  static char const* const changes[] = {"rows removed above", "row renamed", "row moved", "row updated", "bank deleted"};
  return out << windows[int(c.window)] << ", " << commands[int(c.command)] << ", " << changes[int(c.change)];
}

class ChangedMeanwhile : public PresetManager, public ::testing::WithParamInterface<ChangedCase> {};

// The names a list shows for a bank.
Names shownNames(qel::CAudioPresetBank const& b) {
  Names out;
  for (int i = 0; i < b.getItemCount(); ++i)
    out.push_back(text(qel::extractPresetName(b[i].Name)));
  return out;
}

} // namespace

// The user works on "Bravo" (row 1 of the first bank) while a second store, as another process
// would, changes the bank between the user's view and the command's write (for a replace, between
// the request and its reply). Nothing is written, so every preset stays byte for byte as the
// other store left it; the list shows the bank as it is and the user is told why.
TEST_P(ChangedMeanwhile, NothingIsWrittenAndTheListShowsTheBankAsItIs) {
  ChangedCase const& c = GetParam();
  bool const global = c.window != WindowKind::Presets;
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:Alpha", 1}, {"Mrvn:Bravo", 2}, {"Mrvn:Charlie", 3}, {"Mrvn:Delta", 4}}));
  banks.add(bank("B", {{"Mrvn:Echo", 5}, {"Mrvn:Foxtrot", 6}}));
  storeBanks(key().c_str(), banks, global);
  std::vector<std::pair<std::string, std::string>> attrs;
  if (c.window == WindowKind::Routing)
    attrs = {{"is-global-data", "true"}, {"is-check-routing-compatibility", "true"}};
  if (c.window == WindowKind::Colours)
    attrs = {{"is-global-data", "true"}};
  PresetRig::Window w = open("pm", attrs, c.window == WindowKind::Presets);
  ASSERT_EQ(w.error, "");
  if (w.banks) {
    ASSERT_EQ(w.banks->click(2), 0);
  }
  ASSERT_EQ(w.presets->click(1), 0);
  ASSERT_EQ(w.presets->rows(), (Names{"Alpha", "Bravo", "Charlie", "Delta"}));

  qel::CAudioPresetBankList changed = banks;
  qel::CAudioPresetBank& a = changed[0];
  switch (c.change) {
  case Change::RowsRemovedAbove:
    a.Presets.erase(0);
    break;
  case Change::RowRenamed:
    a[1].Name = CString("Mrvn:Bravissimo");
    break;
  case Change::RowMoved:
    a.Presets.erase(1);
    a.Presets.add(preset("Mrvn:Bravo", 2));
    break;
  case Change::RowUpdated:
    a[1] = preset("Mrvn:Bravo", 22);
    break;
  case Change::BankDeleted:
    changed.erase(0);
    break;
  }
  std::string const file = userFolder(global) + key();
  std::vector<uint8_t> left;
  auto otherProcess = [&] {
    std::unique_ptr<qel::CAppData> other;
    if (global)
      other.reset(new qel::CAppDataGlobal("Quelmar", "Audio Plug-Ins"));
    else
      other.reset(new qel::CAppDataLocal("Quelmar", "Audio Plug-Ins", "Merivane"));
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(changed, data), 0);
    ASSERT_EQ(firstLine(other->setData(CString(key().c_str()), data, nullptr, qel::CAppData::kTagList)), "");
    left = readBytes(file);
  };

  reg().state = 99;
  switch (c.command) {
  case Command::Replace:
    reg().beforeReply = otherProcess;
    event(w, "preset-replace");
    break;
  case Command::Delete:
    otherProcess();
    event(w, "preset-delete");
    break;
  case Command::Rename:
    otherProcess();
    ASSERT_EQ(w.presets->rename(1, "Renamed"), 0);
    p->settle();
    break;
  }
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(readBytes(file), left);
  EXPECT_EQ(w.lastError(), "error-preset-changed");
  EXPECT_EQ(w.presets->rows(), shownNames(changed[0]));
  // The selection stays on Bravo wherever it now stands, or is cleared when it is gone: a second
  // command must not hit the preset that took Bravo's row.
  std::string bravo = "(none)";
  if (c.change != Change::BankDeleted && c.change != Change::RowRenamed)
    bravo = "Bravo";
  int const selected = w.presets->selected;
  EXPECT_EQ(selected >= 0 ? w.presets->rows()[size_t(selected)] : "(none)", bravo);
  if (w.banks) {
    Names expected{"Session Bank", "Factory ROM"};
    for (int i = 0; i < changed.getCount(); ++i)
      expected.push_back(text(changed[i].Name));
    EXPECT_EQ(w.banks->rows(), expected);
  }
  EXPECT_EQ(w.manager->getActionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ChangedMeanwhile, ::testing::ValuesIn([] {
      std::vector<ChangedCase> cases;
      for (WindowKind window : {WindowKind::Presets, WindowKind::Routing, WindowKind::Colours})
        for (Command command : {Command::Replace, Command::Delete, Command::Rename})
          for (Change change : {Change::RowsRemovedAbove, Change::RowRenamed, Change::RowMoved, Change::RowUpdated, Change::BankDeleted})
            cases.push_back({window, command, change});
      return cases;
    }()));

// A bank changed by another process shows at the user's next click, without a write of its own;
// with nothing changed the command goes through.
TEST_F(PresetManager, AnotherProcessesWriteShowsAtTheNextClick) {
  qel::CAudioPresetBankList banks;
  banks.add(bank("A", {{"Mrvn:Alpha", 1}, {"Mrvn:Bravo", 2}}));
  storeBanks(key().c_str(), banks);
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(2), 0);
  banks[0].Presets.add(preset("Mrvn:Charlie", 3));
  banks.add(bank("B", {}));
  {
    qel::CAppDataLocal other("Quelmar", "Audio Plug-Ins", "Merivane");
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
    ASSERT_EQ(firstLine(other.setData(CString(key().c_str()), data, nullptr, qel::CAppData::kTagList)), "");
  }
  EXPECT_EQ(w.presets->rows(), (Names{"Alpha", "Bravo"}));
  ASSERT_EQ(w.presets->click(2), 0);
  p->settle();
  EXPECT_EQ(w.presets->rows(), (Names{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(w.banks->rows(), (Names{"Session Bank", "Factory ROM", "A", "B"}));
  // The list as it now is can be worked on.
  event(w, "preset-delete");
  EXPECT_EQ(w.lastError(), "");
  EXPECT_EQ(shownNames(stored()[0]), (Names{"Alpha", "Bravo"}));
}

// Two writers of one item (as two instances in their own processes would be): each change is read,
// made and written under the item's lock, so neither drops the other's banks. A writer that found
// the lock held past its wait (the other one changing without pause, on a slow machine) makes its
// change again, as the user is asked to.
TEST(SharedBanksConcurrent, WritersOfOneItemKeepEachOthersBanks) {
  qeltest::uiAppDataFolders();
  CString const key("banks-concurrent");
  constexpr int kPerWriter = 25;
  auto writer = [&key](char const* prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      std::string const name = prefix + std::to_string(i);
      long err = 0;
      qel::CSharedBankReport outcome;
      for (int attempt = 0; attempt < 100; ++attempt) {
        err = qel::changeSharedBankItem(
            qel::AppDataLocal, key, nullptr,
            [&name](qel::CAudioPresetBankList& banks, bool&) -> long {
              banks.add().setName(CString(name.c_str()));
              return 0;
            },
            nullptr, &outcome);
        if (!outcome.isBusy || !qel::isError(err))
          break;
      }
      EXPECT_EQ(firstLine(err), "");
    }
  };
  std::thread one(writer, "a");
  std::thread two(writer, "b");
  one.join();
  two.join();
  qel::CAudioPresetBankList banks;
  bool read = false;
  ASSERT_EQ(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, key, true, banks, read)), "");
  ASSERT_TRUE(read);
  std::vector<std::string> names = bankNames(banks);
  EXPECT_EQ(names.size(), size_t(2 * kPerWriter));
  // Each writer's banks in its own order.
  for (char const* prefix : {"a", "b"}) {
    int next = 0;
    for (auto const& n : names) {
      if (n[0] == prefix[0]) {
        EXPECT_EQ(n, prefix + std::to_string(next));
        ++next;
      }
    }
    EXPECT_EQ(next, kPerWriter);
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged items and failed writes

namespace {

// The banks as "name[preset preset ...]", in order.
std::vector<std::string> described(qel::CAudioPresetBankList const& banks) {
  std::vector<std::string> out;
  for (int i = 0; i < banks.getCount(); ++i) {
    std::string entry = text(banks[i].Name) + "[";
    for (int j = 0; j < banks[i].getItemCount(); ++j)
      entry += (j ? " " : "") + text(qel::extractPresetName(banks[i][j].Name));
    out.push_back(entry + "]");
  }
  return out;
}

std::vector<uint8_t> compressedBlock(std::vector<uint8_t> const& payload) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(out.writeCompressedData(qeltest::bufferOf(payload), qel::CAppData::kTagList), 0);
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return qeltest::bytesOf(flat);
}

void putBytes(std::string const& path, std::vector<uint8_t> const& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// The files of the folder whose names begin with the prefix.
std::vector<std::string> filesStartingWith(std::string const& folder, std::string const& prefix) {
  std::vector<std::string> out;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name).rfind(prefix, 0) == 0)
        out.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
  }
  return out;
}

enum class Damage { CountTooLarge, LastBankCut, BlockCut, StreamCut, RandomBytes, EmptyFile, HeaderLying };

struct DamageCase {
  Damage damage;
  char const* name;
  std::vector<std::string> kept;
  // Where a cut stream ends: after this many whole banks and, when presets is not negative, in
  // the next bank after that many whole presets and half of the next one.
  int banks = 0;
  int presets = -1;
};

// The bytes of one record.
template <class Record>
size_t recordBytes(Record const& record) {
  qel::CWriteSeqBuffer out(64);
  EXPECT_EQ(record.exportData(out), 0);
  qel::CByteBuffer bytes;
  out.moveToBuffer(bytes);
  return size_t(bytes.capacity());
}

// A block that declares the whole payload and whose stream, written by zlib itself, holds its
// first `count` bytes flushed and then ends: a file cut in the middle of its zlib stream.
std::vector<uint8_t> cutStreamBlock(std::vector<uint8_t> const& payload, size_t count) {
  std::vector<uint8_t> block(12);
  qel::putLE32(block.data(), uint32_t(qel::CAppData::kTagList));
  qel::putLE32(block.data() + 4, uint32_t(payload.size()));
  qel::putLE32(block.data() + 8, uint32_t(adler32(1, block.data() + 4, 4)));
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::vector<uint8_t> out(payload.size() + 1024);
  z.next_in = const_cast<uint8_t*>(payload.data());
  z.avail_in = uInt(count);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  block.insert(block.end(), out.begin(), out.begin() + long(z.total_out));
  deflateEnd(&z);
  return block;
}

std::ostream& operator<<(std::ostream& out, DamageCase const& c) { return out << c.name; }

class DamagedItem : public PresetManager, public ::testing::WithParamInterface<DamageCase> {};

std::vector<std::string> const kWhole = {"One[One1 One2 One3]", "Two[Two1 Two2 Two3]", "Three[Three1 Three2 Three3]"};

} // namespace

// The user's item with three banks of three presets, damaged: one change through the window keeps
// every bank and preset that could be read, the damaged file is kept aside once, and the window
// says what was kept and where the old file is.
TEST_P(DamagedItem, OneChangeKeepsWhatCouldBeReadAndSetsTheFileAsideOnce) {
  DamageCase const& c = GetParam();
  qel::CAudioPresetBankList banks;
  for (char const* name : {"One", "Two", "Three"}) {
    std::vector<std::pair<std::string, int>> presets;
    for (int i = 1; i <= 3; ++i)
      presets.push_back({std::string("Mrvn:") + name + std::to_string(i), i});
    banks.add(bank(name, presets));
  }
  qel::CByteBuffer whole;
  ASSERT_EQ(qel::exportSharedBanks(banks, whole), 0);
  std::vector<uint8_t> payload = qeltest::bytesOf(whole);
  std::vector<uint8_t> file;
  switch (c.damage) {
  case Damage::CountTooLarge:
    payload[0] = payload[1] = payload[2] = 0xff;
    payload[3] = 0x7f;
    file = compressedBlock(payload);
    break;
  case Damage::LastBankCut: {
    // Into the middle of the third bank's third preset.
    qel::CWriteSeqBuffer last(64);
    ASSERT_EQ(banks[2][2].exportData(last), 0);
    qel::CByteBuffer lastBytes;
    last.moveToBuffer(lastBytes);
    payload.resize(payload.size() - size_t(lastBytes.capacity() / 2));
    file = compressedBlock(payload);
    break;
  }
  case Damage::BlockCut:
    file = compressedBlock(payload);
    file.resize(file.size() / 2);
    break;
  case Damage::StreamCut: {
    size_t at = 4;
    for (int i = 0; i < c.banks; ++i)
      at += recordBytes(banks[i]);
    if (c.presets >= 0) {
      qel::CAudioPresetBank const& cut = banks[c.banks];
      at += 4 + size_t(text(cut.Name).size()) + 4;
      for (int j = 0; j < c.presets; ++j)
        at += recordBytes(cut[j]);
      at += recordBytes(cut[c.presets]) / 2;
    }
    file = cutStreamBlock(payload, at);
    break;
  }
  case Damage::RandomBytes:
    for (unsigned i = 0, x = 7; i < 300; ++i, x = x * 1103515245u + 12345u)
      file.push_back(uint8_t(x >> 23));
    break;
  case Damage::EmptyFile:
    break;
  case Damage::HeaderLying:
    file = compressedBlock(payload);
    file[4] = file[5] = file[6] = 0xff;
    file[7] = 0x7f;
    break;
  }
  std::string const folder = userFolder(false);
  putBytes(folder + key(), file);

  qeltest::ConsoleCapture console;
  PresetRig::Window w = open();
  ASSERT_EQ(w.error, "");
  Names shown{"Session Bank", "Factory ROM"};
  for (auto const& k : c.kept)
    shown.push_back(k.substr(0, k.find('[')));
  EXPECT_EQ(w.banks->rows(), shown);

  event(w, "bank-add");
  std::vector<std::string> expected = c.kept;
  expected.push_back("Bank[]");
  EXPECT_EQ(described(stored()), expected);
  std::vector<std::string> const aside = filesStartingWith(folder, key() + ".damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readBytes(aside[0]), file);
  EXPECT_EQ(w.lastError(), "notice-banks-damaged");
  // The kept file's whole name and its folder, each by itself: the copy to rename back.
  std::string const keptName = aside[0].substr(aside[0].rfind('/') + 1);
  EXPECT_NE(text(w.manager->getLastNotice()).find("The damaged file was kept as '" + keptName + "' in the folder\n'" + folder + "'."),
            std::string::npos)
      << text(w.manager->getLastNotice());

  // The item is whole again: the next change keeps nothing aside and says nothing.
  w.manager->setAttribute(CString("last-error"), CString(), true);
  event(w, "bank-add");
  console.detach();
  expected.push_back("Bank[]");
  EXPECT_EQ(described(stored()), expected);
  EXPECT_EQ(filesStartingWith(folder, key() + ".damaged-").size(), 1u);
  EXPECT_EQ(w.lastError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Items, DamagedItem,
    ::testing::Values(DamageCase{Damage::CountTooLarge, "count too large", kWhole},
                      DamageCase{Damage::LastBankCut, "last bank cut", {kWhole[0], kWhole[1], "Three[Three1 Three2]"}},
                      DamageCase{Damage::BlockCut, "compressed block cut", {"One[One1]"}},
                      DamageCase{Damage::StreamCut, "stream cut after the bank count", {}, 0},
                      DamageCase{Damage::StreamCut, "stream cut after one bank", {kWhole[0]}, 1},
                      DamageCase{Damage::StreamCut, "stream cut after two banks", {kWhole[0], kWhole[1]}, 2},
                      DamageCase{Damage::StreamCut, "stream cut before its check value", kWhole, 3},
                      DamageCase{Damage::StreamCut, "stream cut in a bank's first preset", {kWhole[0], "Two[]"}, 1, 0},
                      DamageCase{Damage::StreamCut, "stream cut in a bank's third preset", {kWhole[0], kWhole[1], "Three[Three1 Three2]"}, 2, 2},
                      DamageCase{Damage::RandomBytes, "random bytes", {}},
                      DamageCase{Damage::EmptyFile, "empty file", {}},
                      DamageCase{Damage::HeaderLying, "header claiming 2 GB", {}}),
    [](::testing::TestParamInfo<DamageCase> const& damage) {
      std::string name = damage.param.name;
      for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

namespace {

// What Python's zlib inflates from a block's stream before it fails or the data runs out, in
// hexadecimal. It is asked for one byte at a time, so that what it holds back when it raises its
// error is at most the one byte of that call.
std::string inflatedBeforeTheErrorWithPython(std::string const& path) {
  return pythonAnswer("import sys, zlib\n"
                      "d = open(sys.argv[1], 'rb').read()[12:]\n"
                      "z = zlib.decompressobj(); out = bytearray(); at = 0; tail = b''\n"
                      "try:\n"
                      "    while not z.eof:\n"
                      "        if not tail and at < len(d):\n"
                      "            tail = d[at:at + 64]; at += 64\n"
                      "        piece = z.decompress(tail, 1); tail = z.unconsumed_tail\n"
                      "        if not piece and not tail and at >= len(d):\n"
                      "            break\n"
                      "        out += piece\n"
                      "except zlib.error:\n"
                      "    pass\n"
                      "print(out.hex())\n",
                      path);
}

// The banks of the list as described(), as far as their records end within the first count bytes
// of its payload: every bank whose record does, then of the next one its name and the presets
// whose records do, when its name and count do. What a reader keeps of a payload right that far.
std::vector<std::string> wholeWithin(qel::CAudioPresetBankList const& banks, size_t count) {
  std::vector<std::string> out;
  size_t at = 4;
  for (int i = 0; i < banks.getCount(); ++i) {
    at += 4 + text(banks[i].Name).size() + 4;
    if (at > count)
      break;
    std::string entry = text(banks[i].Name) + "[";
    int j = 0;
    for (; j < banks[i].getItemCount() && at + recordBytes(banks[i][j]) <= count; ++j) {
      at += recordBytes(banks[i][j]);
      entry += (j ? " " : "") + text(qel::extractPresetName(banks[i][j].Name));
    }
    out.push_back(entry + "]");
    if (j < banks[i].getItemCount())
      break;
  }
  return out;
}

// The presets of banks as described() (names without blanks): a blank between two of a bank.
int presetCount(std::vector<std::string> const& described) {
  int count = 0;
  for (auto const& bank : described) {
    bool const empty = bank.compare(bank.size() - 2, 2, "[]") == 0;
    count += empty ? 0 : int(std::count(bank.begin(), bank.end(), ' ')) + 1;
  }
  return count;
}

} // namespace

namespace {

// Twelve banks of four presets as the library writes them, each preset's items compressible
// (repeated text) or not (noise): a changed byte then lands in long matches or in literal runs.
qel::CAudioPresetBankList twelveBanks(bool compressible) {
  qel::CAudioPresetBankList banks;
  uint32_t noise = 12345;
  for (int b = 1; b <= 12; ++b) {
    qel::CAudioPresetBank& bank = banks.add();
    bank.setName(CString(("Bank" + std::to_string(b)).c_str()));
    for (int i = 1; i <= 4; ++i) {
      qel::CAudioPreset made = preset("Mrvn:P" + std::to_string(b) + "-" + std::to_string(i), b * 100 + i);
      for (char const* name : {"delay-time", "feedback", "mix", "low-cut", "high-cut", "pan", "width"}) {
        qel::CByteBuffer& item = made.Items[CString(name)];
        item.allocinit(48);
        for (int k = 0; k < 48; ++k) {
          noise = noise * 1103515245u + 12345u;
          item.data()[k] = compressible ? uint8_t("0.25;0.5;"[k % 9]) : uint8_t(noise >> 23);
        }
      }
      bank.Presets.add(made);
    }
  }
  return banks;
}

// Whether every bank and preset read is the one written at its place: the last bank read may end
// early, none may differ.
bool isPrefixOf(qel::CAudioPresetBankList const& read, qel::CAudioPresetBankList const& written) {
  if (read.getCount() > written.getCount())
    return false;
  for (int i = 0; i < read.getCount(); ++i) {
    qel::CAudioPresetBank const& bank = read[i];
    if (bank.Name != written[i].Name || bank.getItemCount() > written[i].getItemCount() ||
        (i + 1 < read.getCount() && bank.getItemCount() != written[i].getItemCount()))
      return false;
    for (int j = 0; j < bank.getItemCount(); ++j) {
      if (!qel::isSamePreset(bank[j], written[i][j]))
        return false;
    }
  }
  return true;
}

} // namespace

// The shared banks' file with one byte changed anywhere: nothing of it is read as whole. The load
// answers an error, zlib itself refuses the same bytes, the window tells at its first read that
// the file is damaged, what was kept, that presets read from it may differ and where the file as
// it was is kept, byte for byte, before anything is written over it. A file cut short (what a
// crash leaves) keeps the banks and presets whole before the cut, exactly what zlib inflates.
TEST_F(PresetManager, ADamagedFileIsNeverReadAsWholeAndACutOneKeepsItsWholeBanks) {
  std::string const folder = userFolder(false);
  int row = 0;
  for (bool compressible : {true, false}) {
    qel::CAudioPresetBankList const banks = twelveBanks(compressible);
    qel::CByteBuffer whole;
    ASSERT_EQ(qel::exportSharedBanks(banks, whole), 0);
    std::vector<uint8_t> const payload = qeltest::bytesOf(whole);
    std::vector<uint8_t> const good = compressedBlock(payload);
    struct Case {
      int changedAt; // percent of the file where one byte is changed, or -1
      int cutAt;     // percent of the file kept, or -1; 100: all but the last two bytes
    } const cases[] = {{2, -1},  {10, -1}, {30, -1}, {50, -1}, {70, -1}, {90, -1}, {98, -1},
                       {-1, 10}, {-1, 50}, {-1, 90}, {-1, 100}};
    for (Case const& c : cases) {
      std::string const item = key(("-" + std::to_string(row++)).c_str());
      SCOPED_TRACE((compressible ? "compressible, " : "incompressible, ") + item + ": " +
                   (c.changedAt >= 0 ? "byte changed at " + std::to_string(c.changedAt) : "cut at " + std::to_string(c.cutAt)) +
                   " %");
      std::vector<uint8_t> file = good;
      size_t const changed = c.changedAt >= 0 ? good.size() * size_t(c.changedAt) / 100 : 0;
      if (c.changedAt >= 0)
        file[changed] ^= 0x5a;
      else
        file.resize(c.cutAt == 100 ? file.size() - 2 : file.size() * size_t(c.cutAt) / 100);
      putBytes(folder + item, file);
      // zlib's own answer for the stream after the block's header: a changed byte is refused
      // (data that cannot be zlib's, or a wrong check value), or taken as codes until the data
      // runs out, so that the stream looks cut; a cut stream inflates a prefix of the payload.
      std::string const zlibSays = pythonAnswer("import sys, zlib\n"
                                                "try:\n"
                                                "    zlib.decompress(open(sys.argv[1], 'rb').read()[12:]); print('whole')\n"
                                                "except zlib.error as e:\n"
                                                "    print('cut' if 'incomplete' in str(e) else 'refused')\n",
                                                folder + item);
      // A byte of the block's own header fails its check value before zlib has a say.
      EXPECT_EQ(zlibSays == "whole", c.changedAt >= 0 && changed < 12);
      if (c.cutAt >= 0) {
        EXPECT_EQ(zlibSays, "cut");
      }
      // What is kept of a stream that looks cut is what reads whole of zlib's output, unless that
      // output is longer than the payload declared, which no cut can give. Of a cut stream that
      // output is a prefix of the payload; a changed byte that looks like a cut may have changed
      // it, which the notice says.
      bool keepsPart = false;
      std::vector<std::string> expected;
      if (zlibSays == "cut") {
        std::string const python = inflatedBeforeTheErrorWithPython(folder + item);
        if (c.cutAt >= 0) {
          ASSERT_EQ(python, hex(payload).substr(0, python.size()));
        }
        std::vector<uint8_t> inflated;
        for (size_t i = 0; i + 1 < python.size(); i += 2)
          inflated.push_back(uint8_t(std::stoi(python.substr(i, 2), nullptr, 16)));
        keepsPart = inflated.size() <= payload.size();
        qel::CAudioPresetBankList zlibBanks;
        qel::CMemoryReader zlibReader(inflated.data(), int(inflated.size()));
        qel::isError(qel::importBankListWhole(zlibReader, zlibBanks));
        if (keepsPart)
          expected = described(zlibBanks);
        if (c.cutAt >= 0) {
          EXPECT_EQ(expected, wholeWithin(banks, inflated.size()));
        }
      }
      qeltest::ConsoleCapture console;
      PresetRig::Window w = open(("damaged" + std::to_string(row)).c_str(), {{"store-name", item}});
      ASSERT_EQ(w.error, "");
      // Told at the first read, before any change.
      EXPECT_EQ(w.lastError(), "notice-banks-damaged");
      std::string const notice = text(w.manager->getLastNotice());
      std::vector<std::string> const aside = filesStartingWith(folder, item + ".damaged-");
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(readBytes(aside[0]), file);
      // What was kept stands in the file's place at once; a file of which nothing was kept stays.
      bool const isMended = keepsPart && !expected.empty();
      if (!isMended) {
        EXPECT_EQ(readBytes(folder + item), file);
      }
      std::string const keptName = aside[0].substr(aside[0].rfind('/') + 1);
      EXPECT_NE(notice.find("The damaged file was kept as '" + keptName + "' in the folder\n'" + folder + "'."), std::string::npos)
          << notice;
      std::vector<std::string> shown;
      for (int i = 0; i < w.manager->getSharedBanks().getCount(); ++i)
        shown.push_back(text(w.manager->getSharedBanks()[i].Name));

      // The load says the file is damaged, or, once what was kept of it stands in its place, that
      // the whole file there stands for the damaged one. What it keeps of a cut is what was
      // written; of a changed byte that looks like a cut it may differ, which the notice says.
      qel::CAudioPresetBankList read;
      bool wasRead = false;
      qel::CSharedBankReport damage;
      long const err = qel::loadSharedBankItem(qel::AppDataLocal, CString(item.c_str()), true, read, wasRead, &damage);
      EXPECT_EQ(firstLine(err) == "", isMended) << firstLine(err);
      EXPECT_EQ(damage.file.isDamaged, !isMended);
      EXPECT_EQ(damage.file.isMended, isMended);
      EXPECT_EQ(damage.isStored, isMended);
      EXPECT_EQ(text(damage.file.keptAside), aside[0]);
      if (isMended) {
        // The file in its place, as zlib itself reads it, holds exactly the banks kept.
        qel::CByteBuffer payloadKept;
        ASSERT_EQ(qel::exportSharedBanks(read, payloadKept), 0);
        EXPECT_EQ(inflatedWithPython(folder + item), hex(qeltest::bytesOf(payloadKept)));
      }
      if (c.cutAt >= 0) {
        EXPECT_TRUE(isPrefixOf(read, banks));
      }
      if (!keepsPart) {
        EXPECT_FALSE(wasRead);
        EXPECT_EQ(read.getCount(), 0);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(notice.rfind("The stored presets file is damaged, so nothing in it could be read", 0), 0u) << notice;
        // Nothing was read, so nothing is said of presets read from it.
        EXPECT_EQ(notice.find("may differ"), std::string::npos) << notice;
      } else {
        EXPECT_EQ(described(read), expected);
        EXPECT_EQ(described(w.manager->getSharedBanks()), expected);
        std::string const kept = "What was whole before the damage was kept: " + std::to_string(expected.size()) +
                                 (expected.size() == 1 ? " bank" : " banks") + " with " + std::to_string(presetCount(expected)) +
                                 " presets, which the presets file holds again.";
        EXPECT_NE(notice.find(expected.empty() ? std::string("none of its presets were kept") : kept), std::string::npos) << notice;
        if (!expected.empty()) {
          EXPECT_NE(notice.find("resets read from a damaged file may differ from what was saved"), std::string::npos) << notice;
        }
      }

      // A change writes over the file only now that it is kept, and keeps no second copy.
      event(w, "bank-add");
      console.detach();
      EXPECT_EQ(filesStartingWith(folder, item + ".damaged-").size(), 1u);
      expected.push_back("Bank[]");
      EXPECT_EQ(described(w.manager->getSharedBanks()), expected);
    }
  }
}

// A shared bank larger than a bank file may hold (the list of banks holds more) is not saved as a
// bank file that would then be refused on load: the window says why, and the old file stays.
TEST_F(PresetManager, ABankTooLargeForABankFileIsNotSaved) {
  qel::CAudioPresetBankList banks;
  qel::CAudioPresetBank& big = banks.add();
  big.setName(CString("Big"));
  for (char const* name : {"Mrvn:Long1", "Mrvn:Long2"}) {
    qel::CAudioPreset made = preset(name, 1);
    made.Items[CString("text")].allocinit(qel::kMaxBankRecordBytes / 2);
    std::memset(made.Items[CString("text")].data(), 0, size_t(qel::kMaxBankRecordBytes / 2));
    big.Presets.add(made);
  }
  size_t const size = recordBytes(big);
  ASSERT_GT(size, size_t(qel::kMaxBankRecordBytes));
  storeBanks(key().c_str(), banks);
  banks = qel::CAudioPresetBankList();

  qeltest::TempDir dir;
  std::string const path = dir.path() + "/";
  std::vector<uint8_t> const old = {'o', 'l', 'd'};
  putBytes(path + "Big.cbf", old);
  PresetRig::Window w = open();
  ASSERT_EQ(w.banks->click(2), 0);
  qel::CAttributeMap params;
  params[CString("filename")] = "Big.cbf";
  params[CString("path")] = path.c_str();
  qeltest::ConsoleCapture console;
  event(w, "perform-bank-save", params);
  console.detach();
  EXPECT_EQ(w.lastError(), "error-bank-save");
  EXPECT_EQ(text(w.manager->getLastNotice()), "File write error. The bank would be " + std::to_string(size) +
                                                  " bytes, more than the " + std::to_string(qel::kMaxBankRecordBytes) +
                                                  " bytes a bank can hold.");
  EXPECT_EQ(readBytes(path + "Big.cbf"), old);
  EXPECT_EQ(qeltest::entries(dir.path()), std::vector<std::string>{"Big.cbf"});
}

namespace {

enum class Failure { NoSpace, FolderAtItem, ReadOnlyFolder, ReadOnlyFolderAfterAChange };
enum class Op { Update, AddPreset, AddBank, Rename, Delete };

struct FailedCase {
  Failure failure;
  Op op;
};

std::ostream& operator<<(std::ostream& out, FailedCase const& c) {
  static char const* const failures[] = {"no space", "a folder at the item's path", "a read-only settings folder",
                                         "a settings folder made read-only after a change"};
  static char const* const ops[] = {"update", "add preset", "add bank", "rename", "delete"};
  return out << failures[int(c.failure)] << ", " << ops[int(c.op)];
}

class FailedWrite : public PresetManager, public ::testing::WithParamInterface<FailedCase> {};

} // namespace

// A change whose write fails is told in the window with its reason; the item, the lists and what
// another window reads stay as they were stored.
TEST_P(FailedWrite, IsToldAndChangesNothing) {
  FailedCase const& c = GetParam();
  std::string const path = userFolder(false) + key();
  if (c.failure == Failure::FolderAtItem) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  } else {
    qel::CAudioPresetBankList banks;
    banks.add(bank("A", {{"Mrvn:Alpha", 1}, {"Mrvn:Bravo", 2}}));
    storeBanks(key().c_str(), banks);
  }
  PresetRig::Window w = open();
  ASSERT_EQ(w.error, "");
  if (c.failure == Failure::FolderAtItem) {
    // A folder in the file's place is no file: the window says so as it opens.
    EXPECT_EQ(w.lastError(), "notice-banks-unreadable");
    EXPECT_EQ(text(w.manager->getLastNotice()),
              "The stored presets file cannot be read (a folder stands in its place), so none of its presets are shown. "
              "Nothing is written over it until it can be read, so changes to the presets are not saved until then. The "
              "file is\n'" + path + "'.");
  }
  bool const readOnly = c.failure == Failure::ReadOnlyFolder || c.failure == Failure::ReadOnlyFolderAfterAChange;
  if (c.failure == Failure::ReadOnlyFolderAfterAChange) {
    // The item's lock file is there from this change: the next one fails at the write itself.
    event(w, "bank-add");
    ASSERT_EQ(w.lastError(), "");
  }
  if (c.failure != Failure::FolderAtItem) {
    ASSERT_EQ(w.banks->click(2), 0);
    ASSERT_EQ(w.presets->click(1), 0);
  }
  Names const banksBefore = w.banks->rows();
  Names const presetsBefore = w.presets->rows();
  bool const folderAtItem = c.failure == Failure::FolderAtItem;
  std::vector<uint8_t> const fileBefore = folderAtItem ? std::vector<uint8_t>() : readBytes(path);
  std::vector<std::string> const storedBefore = described(w.manager->getSharedBanks());
  reg().state = 99;

  qeltest::ConsoleCapture console;
  std::string const folder = userFolder(false);
  {
    std::unique_ptr<qeltest::FileSizeLimit> limit;
    if (c.failure == Failure::NoSpace) {
      // No new file of the item fits.
      limit.reset(new qeltest::FileSizeLimit(16));
      ASSERT_TRUE(limit->isSet());
    }
    // The folder's permissions hold as for any user, also when the tests run as the superuser.
    std::unique_ptr<qeltest::PermissionsHold> permissions;
    if (readOnly) {
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
      permissions.reset(new qeltest::PermissionsHold);
      ASSERT_TRUE(permissions->isSet());
    }
    switch (c.op) {
    case Op::Update:
      event(w, "preset-replace");
      break;
    case Op::AddPreset:
      event(w, "preset-add");
      break;
    case Op::AddBank:
      event(w, "bank-add");
      break;
    case Op::Rename:
      ASSERT_EQ(w.presets->rename(1, "Renamed"), 0);
      p->settle();
      break;
    case Op::Delete:
      event(w, "preset-delete");
      break;
    }
  }
  ::chmod(folder.c_str(), 0755);
  console.detach();
  EXPECT_EQ(w.lastError(), "error-banks-store");
  std::string const notice = text(w.manager->getLastNotice());
  EXPECT_NE(notice.find("not saved"), std::string::npos) << notice;
  // What failed and why, in a user's words (the store's name of the item is for the log): for a
  // folder that cannot be written, which one, whether its lock or its file could not be written.
  EXPECT_EQ(notice.find("application data item"), std::string::npos) << notice;
  std::string const why = c.failure == Failure::NoSpace        ? ". There is no room for it ("
                          : c.failure == Failure::FolderAtItem ? ". The file '" + path + "' cannot be read (a folder stands in its place)."
                                                               : ". The folder '" + folder + "' cannot be written (Permission denied).";
  EXPECT_NE(notice.find(why), std::string::npos) << notice;
  EXPECT_EQ(w.banks->rows(), banksBefore);
  EXPECT_EQ(w.presets->rows(), presetsBefore);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(S_ISDIR(info.st_mode), folderAtItem);
  if (!folderAtItem) {
    EXPECT_EQ(readBytes(path), fileBefore);
  }
  EXPECT_EQ(described(w.manager->getSharedBanks()), storedBefore);
  EXPECT_FALSE(w.banks->boxes.size() > 0 && c.op == Op::AddBank) << "no rename box for a bank that was not stored";
  // Nothing unsaved is served to another window.
  PresetRig::Window other = open("other");
  EXPECT_EQ(other.banks->rows(), banksBefore);
  EXPECT_EQ(described(other.manager->getSharedBanks()), storedBefore);
}

// A process stopped or hung while it changes the shared banks holds their lock. A command in the
// window gives up after a few seconds instead of holding up the host's thread, says that another
// program is changing the window's list by its name, and leaves the window and the item as they
// were, so that the same command, given again once that process is gone, is done.
TEST_F(PresetManager, ACommandBesideAStoppedProcessIsToldAndCanBeGivenAgain) {
  struct Words {
    char const* window;
    std::vector<std::pair<std::string, std::string>> attrs;
    char const* told;
  } const lists[] = {
      {"pm",
       {},
       "Another program is changing the shared presets right now, so your change was not saved and the presets stay as "
       "they were. Please try it again in a moment."},
      {"routing-pm",
       {{"item-name", "routing preset"}, {"item-names", "routing presets"}},
       "Another program is changing the shared routing presets right now, so your change was not saved and the routing "
       "presets stay as they were. Please try it again in a moment."},
  };
  std::string const path = userFolder(false) + key();
  for (Words const& list : lists) {
    SCOPED_TRACE(list.told);
    qel::CAudioPresetBankList banks;
    banks.add(bank("A", {{"Mrvn:Alpha", 1}, {"Mrvn:Bravo", 2}}));
    storeBanks(key().c_str(), banks);
    PresetRig::Window w = open(list.window, list.attrs);
    ASSERT_EQ(w.error, "");
    ASSERT_EQ(w.banks->click(2), 0);
    struct Case {
      char const* name;
      int row;
      std::function<void()> give;
      Names after;
    } const cases[] = {
        {"delete", 1, [&] { event(w, "preset-delete"); }, {"Alpha"}},
        {"rename", 0,
         [&] {
           ASSERT_EQ(w.presets->rename(0, "Renamed"), 0);
           p->settle();
         },
         {"Renamed"}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(w.presets->click(c.row), 0);
      Names const before = w.presets->rows();
      std::vector<uint8_t> const fileBefore = readBytes(path);
      w.manager->setAttribute(CString("last-error"), CString(), true);
      {
        qeltest::StoppedLockHolder stopped(userFolder(false) + "." + key() + ".lock");
        ASSERT_TRUE(stopped.holding());
        qeltest::ConsoleCapture console;
        c.give();
        console.detach();
        EXPECT_FALSE(stopped.endedByWatchdog()) << "the command waited until the stopped process was ended";
      }
      EXPECT_EQ(w.lastError(), "error-banks-store");
      EXPECT_EQ(text(w.manager->getLastNotice()), list.told);
      EXPECT_EQ(w.presets->rows(), before);
      EXPECT_EQ(w.presets->selected, c.row);
      EXPECT_EQ(readBytes(path), fileBefore);

      w.manager->setAttribute(CString("last-error"), CString(), true);
      c.give();
      EXPECT_EQ(w.lastError(), "");
      EXPECT_EQ(w.presets->rows(), c.after);
      EXPECT_EQ(shownNames(stored()[0]), c.after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FailedWrite,
                         ::testing::Values(FailedCase{Failure::NoSpace, Op::Update}, FailedCase{Failure::NoSpace, Op::AddPreset},
                                           FailedCase{Failure::NoSpace, Op::AddBank}, FailedCase{Failure::NoSpace, Op::Rename},
                                           FailedCase{Failure::NoSpace, Op::Delete},
                                           FailedCase{Failure::FolderAtItem, Op::AddBank},
                                           FailedCase{Failure::ReadOnlyFolder, Op::AddBank},
                                           FailedCase{Failure::ReadOnlyFolder, Op::Rename},
                                           FailedCase{Failure::ReadOnlyFolderAfterAChange, Op::Delete}));

// A reload that finds damaged a file read whole before keeps the banks read then: the load says
// so (read, the earlier banks and their count), and so does the window, once. A file that held no
// banks when it was read whole is told as one of which nothing was kept, not as "0 banks".
struct EarlierBanksCase {
  bool withBanks;
  char const* told;
};
class ReloadOfADamagedFile : public PresetManager, public ::testing::WithParamInterface<EarlierBanksCase> {};

TEST_P(ReloadOfADamagedFile, KeepsTheBanksReadWholeBefore) {
  EarlierBanksCase const c = GetParam();
  qel::CAudioPresetBankList banks;
  if (c.withBanks) {
    banks.add(bank("A", {{"Mrvn:a1", 1}, {"Mrvn:a2", 2}}));
    banks.add(bank("B", {{"Mrvn:b1", 3}}));
  }
  storeBanks(key().c_str(), banks);
  Names const rows = c.withBanks ? Names{"Session Bank", "Factory ROM", "A", "B"} : Names{"Session Bank", "Factory ROM"};
  PresetRig::Window w = open();
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.banks->rows(), rows);
  std::string const path = userFolder(false) + key();
  std::vector<uint8_t> file = readBytes(path);
  ASSERT_GE(file.size(), 3u);
  file[file.size() - 3] ^= 0x40;
  putBytes(path, file);

  qel::CAudioPresetBankList read;
  bool wasRead = false;
  qel::CSharedBankReport damage;
  qeltest::ConsoleCapture console;
  EXPECT_NE(firstLine(qel::loadSharedBankItem(qel::AppDataLocal, CString(key().c_str()), true, read, wasRead, &damage)), "");
  EXPECT_TRUE(wasRead);
  EXPECT_EQ(described(read), described(banks));
  EXPECT_TRUE(damage.file.isDamaged && damage.file.isEarlier && !damage.file.isCut);
  EXPECT_EQ(damage.banks, c.withBanks ? 2 : 0);
  EXPECT_EQ(damage.presets, c.withBanks ? 3 : 0);
  std::vector<std::string> const aside = filesStartingWith(userFolder(false), key() + ".damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readBytes(aside[0]), file);

  event(w, "shared-banks-update");
  console.detach();
  EXPECT_EQ(w.banks->rows(), rows);
  EXPECT_EQ(w.lastError(), "notice-banks-damaged");
  std::string const notice = text(w.manager->getLastNotice());
  EXPECT_NE(notice.find(c.told), std::string::npos) << notice;
  EXPECT_EQ(notice.find(" 0 banks"), std::string::npos) << notice;
  EXPECT_NE(notice.find(aside[0].substr(aside[0].rfind('/') + 1)), std::string::npos) << notice;
}

INSTANTIATE_TEST_SUITE_P(
    TwoBanksOrNone, ReloadOfADamagedFile,
    ::testing::Values(EarlierBanksCase{true, "The 2 banks with 3 presets read from it before it was damaged are kept as they were read: "
                                             "the presets file holds them again."},
                      EarlierBanksCase{false, "none of its presets were kept."}));

// A damaged default preset, by one changed byte or short of its last two bytes (part of its check
// value), is no default: the window that sets the default says so as it opens, with which preset
// plays in its place and where the file was kept.
TEST_F(PresetManager, ADamagedDefaultPresetIsToldAsTheWindowOpens) {
  std::string const path = userFolder(false) + "default-preset";
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "short of its last two bytes" : "one byte changed");
    qel::CByteBuffer none;
    ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
    qel::CWriteSeqBuffer out(256);
    ASSERT_EQ(preset("Mrvn:Mine", 151).exportData(out), 0);
    qel::CByteBuffer record;
    out.moveToBuffer(record);
    std::vector<uint8_t> file = compressedBlock(qeltest::bytesOf(record));
    if (cut)
      file.resize(file.size() - 2);
    else
      file[file.size() / 2] ^= 0x11;
    putBytes(path, file);
    qel::CByteBuffer data;
    qel::AppDataLocal.getData(CString("default-preset"), data, qel::CAppData::kTagPreset, true);
    EXPECT_EQ(data.capacity(), 0);

    qeltest::ConsoleCapture console;
    PresetRig::Window w = open(cut ? "cut" : "changed");
    console.detach();
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.lastError(), "notice-default-damaged");
    std::string const notice = text(w.manager->getLastNotice());
    EXPECT_EQ(notice.rfind("The stored default preset is damaged, so it is not used: new instances and Reset play the first "
                           "Factory ROM preset 'Init' instead.",
                           0),
              0u)
        << notice;
    std::vector<std::string> const aside = filesStartingWith(userFolder(false), "default-preset.damaged-");
    ASSERT_FALSE(aside.empty());
    bool named = false;
    for (auto const& kept : aside)
      named = named || (readBytes(kept) == file && notice.find(kept.substr(kept.rfind('/') + 1)) != std::string::npos);
    EXPECT_TRUE(named) << notice;
  }
  // The tests after this one find no damaged default.
  qel::CByteBuffer none;
  ASSERT_EQ(firstLine(qel::AppDataLocal.setData(CString("default-preset"), none, nullptr, qel::CAppData::kTagPreset)), "");
  for (auto const& kept : filesStartingWith(userFolder(false), "default-preset.damaged-"))
    std::remove(kept.c_str());
}
