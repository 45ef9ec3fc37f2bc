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
//   color <name> <brightness> <contrast> <opacity> <tone> <tone2> <tone3>
//                                one colour of the preset's palette record, the raw item
//                                "palette" (tones in hexadecimal "RRGGBB", "-" for none); a later
//                                preset's line replaces the copied colour of that name
// Values are separated by blanks; " | " separates groups, and a group may be empty.
// Exit status: 0 on success, 1 for a faulty source or a failed write, 2 for a wrong command line.

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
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
#include "Other/CColor.h"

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
    if (!store.setElements(change)) {
      problem = "no memory for the values";
      return false;
    }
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

// One colour of a palette record, as the dynamic palette writes it.
struct PaletteColor {
  double brightness = 0;
  double contrast = 0;
  double opacity = 0;
  int tones[3] = {-1, -1, -1};
};
// By name: the palette writes its colours in the order of their names.
using Palette = std::map<std::string, PaletteColor>;

bool parseColor(std::string const& rest, std::string& name, PaletteColor& color, std::string& problem) {
  std::istringstream words(rest);
  std::vector<std::string> w;
  std::string word;
  while (words >> word)
    w.push_back(word);
  if (w.size() != 7) {
    problem = "a colour takes a name, brightness, contrast, opacity and three tones";
    return false;
  }
  name = w[0];
  double* numbers[] = {&color.brightness, &color.contrast, &color.opacity};
  for (int i = 0; i < 3; ++i) {
    if (!parseDouble(w[size_t(1 + i)], *numbers[i])) {
      problem = "not a number: " + w[size_t(1 + i)];
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::string const& tone = w[size_t(4 + i)];
    if (tone == "-")
      continue;
    bool hex = tone.size() == 6;
    for (char c : tone)
      hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) {
      problem = "not a tone: " + tone;
      return false;
    }
    color.tones[i] = qel::CColor::convertHexToColor(qel::CString(tone.c_str()));
  }
  return true;
}

// The palette record (version 1, the colours, the empty name) as the raw value of the one element
// of a single-group parameter.
bool makePaletteItem(std::string const& description, Palette const& palette, qel::CAudioPresetItem& item,
                     std::string& problem) {
  qel::CWriteSeqBuffer record(256);
  long err = record.writeInt32(1);
  for (auto const& entry : palette) {
    PaletteColor const& c = entry.second;
    if (!err)
      err = record.writeString(qel::CString(entry.first.c_str()));
    for (double value : {c.brightness, c.contrast, c.opacity})
      if (!err)
        err = record.writeDouble(value);
    for (int tone : c.tones)
      if (!err)
        err = record.writeInt32(tone);
  }
  if (!err)
    err = record.writeString(qel::CString());
  qel::CByteBuffer bytes;
  record.moveToBuffer(bytes);
  qel::CAudioParamStorageInfo layout;
  layout.DataType = 2;
  layout.IsSingleGroup = true;
  layout.IsSingleElement = true;
  qel::CAudioParamData data;
  double const key = data.moveRawData(bytes);
  qel::CAudioParamChangeData change;
  change.Group = qel::CAudioParamStorage::kLayoutGroup;
  change.ElementCount = 1;
  change.EndOfGroup = true;
  change.Info = layout;
  change.Values = &key;
  change.Data = &data;
  qel::CAudioParamStorage store;
  if (!store.setElements(change)) {
    problem = "no memory for the palette";
    return false;
  }
  qel::CWriteSeqBuffer out(256);
  if (!err)
    err = out.writeString(qel::CString(description.c_str()));
  if (!err)
    err = store.store(out, -1);
  if (err) {
    qel::isError(err);
    problem = "cannot write the palette";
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
  std::vector<Palette> palettes; // one per preset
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
      palettes.push_back(palettes.empty() ? Palette() : palettes[0]);
    } else if (word == "color") {
      if (bank.getItemCount() == 0)
        return fail(where, "a colour before the first preset");
      std::string name, problem;
      PaletteColor color;
      if (!parseColor(rest, name, color, problem))
        return fail(where, problem);
      palettes.back()[name] = color;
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
  for (int i = 0; i < bank.getItemCount(); ++i) {
    if (palettes[size_t(i)].empty())
      continue;
    qel::CAudioPresetItem item;
    std::string problem;
    if (!makePaletteItem(prefix + "palette", palettes[size_t(i)], item, problem))
      return fail(argv[1], problem);
    bank[i].Items[qel::CString("palette")] = item;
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
