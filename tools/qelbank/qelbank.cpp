// qelbank: compiles a readable bank source into a bank file (one "abnk" compressed block), or
// into a shared-bank item (one "alst" compressed block of a bank list holding that one bank).
//
//   qelbank <source.txt> <output>
//
// Source lines (blank lines and lines starting with "#" are skipped):
//   output bank-list             write a shared-bank item instead of a bank file
//   bank <name>                  the bank's name (a bank list's bank may have none)
//   registry <id>                the registry id that prefixes every preset name with ":"
//   description-prefix <text>    put before each item key to give the stored description name
//   preset <name>                starts a preset; every preset after the first starts as a copy
//                                of the first one's items
//   doubles <key> <values>       an item of numbers, one component per element
//   strings <key> <values>       an item of texts (no blanks inside a text)
// Values are separated by blanks; " | " separates groups, and a group may be empty.
// Exit status: 0 on success, 1 for a faulty source or a failed write, 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CErrorCode.h"
#include "Core/CAppData.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"

namespace {

using Groups = std::vector<std::vector<std::string>>;

std::string trim(std::string const& s) {
  size_t const b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return std::string();
  size_t const e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

Groups splitGroups(std::string const& text) {
  Groups groups(1);
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "|")
      groups.emplace_back();
    else
      groups.back().push_back(word);
  }
  return groups;
}

bool parseDouble(std::string const& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return !word.empty() && end && *end == '\0';
}

// The item a parameter exports: its description's name, then its value-store record.
bool makeItem(std::string const& description, bool strings, Groups const& groups, qel::CAudioPresetItem& item,
              std::string& problem) {
  qel::CAudioParamStorageInfo layout;
  layout.DataType = strings ? 1 : 0;
  qel::CAudioParamStorage store;
  for (size_t g = 0; g < groups.size(); ++g) {
    qel::CAudioParamData data;
    std::vector<double> values;
    for (auto const& word : groups[g]) {
      double value = 0;
      if (strings) {
        value = data.addString(qel::CString(word.c_str()));
      } else if (!parseDouble(word, value)) {
        problem = "not a number: " + word;
        return false;
      }
      values.push_back(value);
    }
    qel::CAudioParamChangeData change;
    change.Group = g == 0 ? qel::CAudioParamStorage::kLayoutGroup : int(g);
    change.ElementCount = int(values.size());
    change.EndOfGroup = true;
    change.Info = layout;
    change.Values = values.data();
    change.Data = &data;
    store.setElements(change);
  }
  qel::CWriteSeqBuffer out(256);
  long err = out.writeString(qel::CString(description.c_str()));
  if (!err)
    err = store.store(out, -1);
  if (err) {
    qel::isError(err);
    problem = "cannot write the item";
    return false;
  }
  out.moveToBuffer(item);
  return true;
}

int fail(std::string const& where, std::string const& problem) {
  std::fprintf(stderr, "%s: %s\n", where.c_str(), problem.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.txt> <output.cbf>\n", argv[0]);
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source)
    return fail(argv[1], "cannot open");
  qel::CAudioPresetBank bank;
  std::string registry;
  std::string prefix;
  bool bankList = false;
  std::string line;
  int lineNumber = 0;
  while (std::getline(source, line)) {
    ++lineNumber;
    std::string const where = std::string(argv[1]) + ":" + std::to_string(lineNumber);
    line = trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    size_t const blank = line.find_first_of(" \t");
    std::string const word = line.substr(0, blank);
    std::string const rest = blank == std::string::npos ? std::string() : trim(line.substr(blank));
    if (word == "output") {
      if (rest != "bank-list")
        return fail(where, "unknown output: " + rest);
      bankList = true;
    } else if (word == "bank") {
      bank.setName(qel::CString(rest.c_str()));
    } else if (word == "registry") {
      registry = rest;
    } else if (word == "description-prefix") {
      prefix = rest;
    } else if (word == "preset") {
      qel::CAudioPreset& preset = bank.Presets.add();
      if (bank.getItemCount() > 1)
        preset = bank[0];
      preset.Name = qel::CString((registry + ":" + rest).c_str());
    } else if (word == "doubles" || word == "strings") {
      if (bank.getItemCount() == 0)
        return fail(where, "an item before the first preset");
      size_t const keyEnd = rest.find_first_of(" \t");
      std::string const key = rest.substr(0, keyEnd);
      if (key.empty())
        return fail(where, "an item without a key");
      Groups const groups = splitGroups(keyEnd == std::string::npos ? std::string() : rest.substr(keyEnd));
      qel::CAudioPresetItem item;
      std::string problem;
      if (!makeItem(prefix + key, word == "strings", groups, item, problem))
        return fail(where, problem);
      bank[bank.getItemCount() - 1].Items[qel::CString(key.c_str())] = item;
    } else {
      return fail(where, "unknown line: " + word);
    }
  }
  if (bankList) {
    qel::CAudioPresetBankList list;
    list.add(bank);
    qel::CWriteSeqBuffer payload(256);
    long err = qel::exportBankList(payload, list);
    qel::CByteBuffer flat;
    payload.moveToBuffer(flat);
    qel::CSafeFileWriter file;
    if (!err)
      err = file.open(qel::CString(argv[2]));
    if (!err)
      err = file.getFile().writeCompressedData(flat, qel::CAppData::kTagList);
    if (!err)
      err = file.commit();
    if (err) {
      qel::isError(err);
      return fail(argv[2], "cannot write");
    }
    return 0;
  }
  if (long err = bank.save(qel::CString(argv[2]))) {
    qel::isError(err);
    return fail(argv[2], "cannot write");
  }
  return 0;
}
