// Shared banks edited by two processes at once, each through a store of its own and the item's
// lock, each working from its own and often stale view of the bank, as two hosts' editors would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CMemoryStream.h"
#include "Core/CRecordBounds.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"
#include "UI/AppDataFolders.h"
#include "UI/CSharedBanks.h"

using qel::CString;

namespace twoprocesses {

using qeltest::text;

constexpr int kOperations = 200;

qel::CAudioPreset makePreset(std::string const& name, int value) {
  qel::CAudioPreset p;
  p.Name = CString(("Mrvn:" + name).c_str());
  qel::CByteBuffer& bytes = p.Items[CString("value")];
  bytes.allocinit(4);
  for (int i = 0; i < 4; ++i)
    bytes.data()[i] = uint8_t(uint32_t(value) >> (8 * i));
  return p;
}

int valueOf(qel::CAudioPreset const& p) {
  auto* node = p.Items.findNode(CString("value"));
  if (!node || node->value.capacity() != 4)
    return -1;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t(node->value.data()[i]) << (8 * i);
  return int(v);
}

// The name of the item's second bank counts the changes written: each change takes the next number
// under the lock, which orders the two processes' changes as the item saw them. The first bank,
// whose name stays, holds the presets.
int sequenceOf(qel::CAudioPresetBank const& bank) { return std::atoi(text(bank.Name).c_str() + 4); }

// One change that reported success: its number, its kind (a add, u update, r rename, d delete),
// the row, the preset there as the process saw it, and what it wrote.
struct Done {
  int sequence = 0;
  char kind = 0;
  int row = -1;
  std::string seenName;
  int seenValue = -1;
  std::string name;
  int value = -1;
};

// One process's 200 random changes through a store of its own; a line per change that succeeded.
// Returns the number of failed calls (errors, not refusals).
int edit(int process, CString const& key, std::string const& logPath) {
  qel::CAppDataLocal store("Quelmar", "Audio Plug-Ins", "Merivane");
  std::mt19937 random(1234u + unsigned(process));
  std::ofstream log(logPath);
  qel::CAudioPresetBankList view;
  bool read = false;
  int failures = qel::isError(qel::loadSharedBankItem(store, key, true, view, read)) ? 1 : 0;
  for (int i = 0; i < kOperations; ++i) {
    int const presets = view.getCount() > 0 ? view[0].getItemCount() : 0;
    char const kind = presets == 0 ? 'a' : "aurd"[random() % 4];
    int const row = presets > 0 ? int(random() % unsigned(presets)) : -1;
    qel::CSharedPresetRef seen;
    if (kind != 'a')
      qel::takeSharedPresetRef(view, 0, row, seen);
    std::string const name = "p" + std::to_string(process) + "-" + std::to_string(i);
    int const value = 100000 * (process + 1) + i;
    Done done;
    qel::CAudioPresetBankList current;
    qel::CSharedBankReport outcome;
    long err = 0;
    // A change that met the other process holding the lock past the wait was not made (on a
    // loaded machine that process may be held up): it is made again.
    do {
      err = qel::changeSharedBankItem(
          store, key, nullptr,
          [&](qel::CAudioPresetBankList& banks, bool& write) -> long {
            write = banks.getCount() == 2 && (kind == 'a' || qel::isSharedPresetAt(banks, seen));
            if (!write)
              return 0;
            done.sequence = sequenceOf(banks[1]) + 1;
            banks[1].Name = CString(("seq " + std::to_string(done.sequence)).c_str());
            qel::CAudioPresetBank& bank = banks[0];
            if (kind == 'a') {
              bank.Presets.add(makePreset(name, value));
            } else if (kind == 'u') {
              bank[row] = makePreset(text(qel::extractPresetName(seen.preset.Name)), value);
            } else if (kind == 'r') {
              bank[row].Name = CString(("Mrvn:" + name).c_str());
            } else {
              bank.Presets.erase(row);
            }
            return 0;
          },
          &current, &outcome);
    } while (outcome.isBusy && qel::isError(err));
    if (qel::isError(err)) {
      ++failures;
      continue;
    }
    // The view is what the last call read or wrote: the other process soon makes it stale.
    view = current;
    if (done.sequence == 0)
      continue;
    log << done.sequence << ' ' << kind << ' ' << row << ' '
        << (kind == 'a' ? "-" : text(qel::extractPresetName(seen.preset.Name))) << ' '
        << (kind == 'a' ? -1 : valueOf(seen.preset)) << ' ' << name << ' ' << value << '\n';
  }
  return failures;
}

std::vector<Done> readLog(std::string const& path) {
  std::vector<Done> out;
  std::ifstream in(path);
  Done d;
  while (in >> d.sequence >> d.kind >> d.row >> d.seenName >> d.seenValue >> d.name >> d.value)
    out.push_back(d);
  return out;
}

struct ModelPreset {
  std::string name;
  int value;
  bool operator==(ModelPreset const& o) const { return name == o.name && value == o.value; }
};

void PrintTo(ModelPreset const& p, std::ostream* out) { *out << p.name << "=" << p.value; }

} // namespace twoprocesses

// Two processes each make 200 random additions, updates, renames and deletions of one shared bank,
// each from the view its last call left it, so that many of its changes name a preset the other
// process has changed. A change is written only while the item holds the preset it names: the
// final bank is exactly the model that replays the changes that reported success, in the order
// the item numbered them, and each replayed change finds the preset it named.
TEST(SharedBankProcesses, TwoProcessesEditingOneBankKeepExactlyTheirReportedChanges) {
  using namespace twoprocesses;
  qeltest::uiAppDataFolders();
  CString const key("banks-two-processes");
  qel::CAppDataLocal store("Quelmar", "Audio Plug-Ins", "Merivane");
  {
    qel::CAudioPresetBankList banks;
    qel::CAudioPresetBank& bank = banks.add();
    bank.Name = CString("Shared");
    for (int i = 0; i < 4; ++i)
      bank.Presets.add(makePreset("start-" + std::to_string(i), i));
    banks.add().Name = CString("seq 0");
    qel::CByteBuffer data;
    ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
    ASSERT_EQ(qeltest::firstLine(store.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
  }
  qeltest::TempDir dir;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    std::string const logPath = dir.file("log" + std::to_string(process));
    pid_t const child = ::fork();
    if (child == 0)
      ::_exit(edit(process, key, logPath) == 0 ? 0 : 1);
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::vector<Done> done;
  for (int process = 0; process < 2; ++process) {
    std::vector<Done> const one = readLog(dir.file("log" + std::to_string(process)));
    EXPECT_GT(one.size(), 0u);
    done.insert(done.end(), one.begin(), one.end());
  }
  std::sort(done.begin(), done.end(), [](Done const& a, Done const& b) { return a.sequence < b.sequence; });
  std::vector<ModelPreset> model;
  for (int i = 0; i < 4; ++i)
    model.push_back({"start-" + std::to_string(i), i});
  for (size_t i = 0; i < done.size(); ++i) {
    Done const& d = done[i];
    // Every success took a number of its own, one after the other: none was overwritten.
    ASSERT_EQ(d.sequence, int(i) + 1);
    if (d.kind == 'a') {
      model.push_back({d.name, d.value});
      continue;
    }
    ASSERT_LT(d.row, int(model.size())) << "change " << d.sequence;
    ASSERT_EQ(model[size_t(d.row)], (ModelPreset{d.seenName, d.seenValue})) << "change " << d.sequence;
    if (d.kind == 'u')
      model[size_t(d.row)].value = d.value;
    else if (d.kind == 'r')
      model[size_t(d.row)].name = d.name;
    else
      model.erase(model.begin() + d.row);
  }

  qel::CAudioPresetBankList final;
  bool read = false;
  ASSERT_EQ(qeltest::firstLine(qel::loadSharedBankItem(store, key, true, final, read)), "");
  ASSERT_EQ(final.getCount(), 2);
  EXPECT_EQ(text(final[0].Name), "Shared");
  EXPECT_EQ(sequenceOf(final[1]), int(done.size()));
  std::vector<ModelPreset> actual;
  for (int i = 0; i < final[0].getItemCount(); ++i)
    actual.push_back({text(qel::extractPresetName(final[0][i].Name)), valueOf(final[0][i])});
  EXPECT_EQ(actual, model);
}

namespace damagedrecords {

using qeltest::text;

// The banks as "name[preset preset ...]", and "error" when the reader reported damage.
std::string readAsFarAsWhole(std::vector<uint8_t> const& bytes) {
  qel::CAudioPresetBankList banks;
  banks.add().setName(CString("held"));
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  long const err = qel::importBankListWhole(reader, banks);
  std::string out;
  for (int i = 0; i < banks.getCount(); ++i) {
    out += text(banks[i].Name) + "[";
    for (int j = 0; j < banks[i].getItemCount(); ++j)
      out += (j ? " " : "") + text(qel::extractPresetName(banks[i][j].Name));
    out += "] ";
  }
  return out + (qel::isError(err) ? "error" : "whole");
}

// A count is a bound to stop at: every bank and every preset that is there whole is read.
TEST(SharedBankRecords, DamagedListsKeepEveryWholeBankAndPreset) {
  qel::CAudioPresetBankList banks;
  for (char const* name : {"A", "B"}) {
    qel::CAudioPresetBank& bank = banks.add();
    bank.setName(CString(name));
    for (int i = 1; i <= 2; ++i)
      bank.Presets.add(twoprocesses::makePreset(name + std::to_string(i), i));
  }
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  std::vector<uint8_t> const whole(data.data(), data.data() + data.capacity());
  auto setInt = [](std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    return bytes;
  };
  // The second bank's preset count: after the list count, bank A and B's name.
  size_t const presetsOfB = whole.size() - (whole.size() - 4) / 2 + 5;
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(whole.begin(), whole.begin() + long(keep)); };
  struct Case {
    char const* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  Case const cases[] = {
      {"whole", whole, "A[A1 A2] B[B1 B2] whole"},
      {"bank count too large", setInt(whole, 0, 0x7fffffff), "A[A1 A2] B[B1 B2] error"},
      {"bank count negative", setInt(whole, 0, 0x80000000u), "whole"},
      {"preset count too large", setInt(whole, presetsOfB, 0x7fffffff), "A[A1 A2] B[B1 B2] error"},
      {"last preset cut", cut(whole.size() - 3), "A[A1 A2] B[B1] error"},
      {"second bank's name cut", cut(whole.size() - (whole.size() - 4) / 2 + 2), "A[A1 A2] error"},
      {"count cut", cut(2), "held[] error"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(readAsFarAsWhole(c.bytes), c.expected) << c.name;
}

} // namespace damagedrecords

// A change that takes a list of banks beyond what its reader accepts is not written: saved, the
// item read as nothing and the next change kept none of its banks. The change fails with what and
// how large, the item's file stays as it was and the banks stand as they were read.
TEST(SharedBankRecords, AChangeBeyondTheListsBoundIsNotWritten) {
  qeltest::uiAppDataFolders();
  CString const key("banks-beyond-the-bound");
  qel::CAppDataLocal store("Quelmar", "Audio Plug-Ins", "Merivane");
  qel::CAudioPresetBankList banks;
  banks.add().setName(CString("A"));
  banks[0].Presets.add(twoprocesses::makePreset("A1", 1));
  qel::CByteBuffer data;
  ASSERT_EQ(qel::exportSharedBanks(banks, data), 0);
  ASSERT_EQ(qeltest::firstLine(store.setData(key, data, nullptr, qel::CAppData::kTagList)), "");
  std::string const path = qeltest::uiAppDataFolders().config.path() + "/Quelmar/Audio Plug-Ins/Merivane/" + qeltest::text(key);
  std::string const before = qeltest::readFile(path);

  qel::CAudioPresetBankList current;
  long const err = qel::changeSharedBankItem(
      store, key, nullptr,
      [](qel::CAudioPresetBankList& list, bool&) -> long {
        qel::CAudioPreset& big = list.add().Presets.add();
        big.Name = CString("Mrvn:Big");
        // Its bytes do not matter: the list is refused on its size alone.
        big.Items[CString("text")].allocinit(qel::kMaxBankListRecordBytes);
        return 0;
      },
      &current);
  EXPECT_THAT(qeltest::firstLine(err), testing::MatchesRegex("The list of banks would be [0-9]+ bytes, more than the " +
                                                             std::to_string(qel::kMaxBankListRecordBytes) +
                                                             " bytes a list of banks can hold\\."));
  EXPECT_EQ(qeltest::readFile(path), before);
  ASSERT_EQ(current.getCount(), 1);
  EXPECT_TRUE(qel::isSameBank(current[0], banks[0]));
  qel::CAudioPresetBankList stored;
  bool read = false;
  ASSERT_EQ(qeltest::firstLine(qel::loadSharedBankItem(store, key, true, stored, read)), "");
  ASSERT_EQ(stored.getCount(), 1);
  EXPECT_TRUE(qel::isSameBank(stored[0], banks[0]));
}
