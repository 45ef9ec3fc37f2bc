// The bank compiler, run as a program: a shared-bank item of colour presets whose "palette" item
// is the dynamic palette's record, field by field, and a faulty colour line refused with its line.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Other/CColor.h"
#include "Other/MessageBytes.h"
#include "Support/ErrorText.h"
#include "Support/RunProgram.h"
#include "Support/TempDir.h"

using qel::CString;

namespace {

std::string write(qeltest::TempDir const& dir, char const* text) {
  std::string const path = dir.path() + "/source.txt";
  std::ofstream(path) << text;
  return path;
}

// The raw value of a preset's "palette" item and the description name it is stored under.
std::vector<uint8_t> paletteOf(qel::CAudioPreset const& preset, std::string& description) {
  auto const* node = preset.Items.findNode(CString("palette"));
  if (!node)
    return {};
  qel::CMemoryReader reader(node->value);
  CString name;
  // The palette parameter's layout: one raw element in one group.
  qel::CAudioParamStorageInfo layout;
  layout.DataType = 2;
  layout.IsSingleGroup = true;
  layout.IsSingleElement = true;
  qel::CAudioParamStorage store;
  store.setInfo(layout);
  EXPECT_EQ(qeltest::firstLine(reader.readString(name)), "");
  EXPECT_EQ(qeltest::firstLine(store.load(reader)), "");
  description = qeltest::text(name);
  if (store.getGroupCount() < 1 || store.getElementCount(0) < 1)
    return {};
  qel::CByteBuffer const& bytes = store.getData().getRawData(int(store.getValues(0)[0]));
  return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.capacity());
}

} // namespace

TEST(Qelbank, ColourPresetsCarryThePaletteRecord) {
  qeltest::TempDir dir;
  std::string const source = write(dir, R"(output bank-list
registry QLUS
description-prefix audio.modMain.uicolor-params.
preset Gray
strings mode-name Gray
color Panel 0 0.5 1 3B3F45 - -
color Accent 0.1 0.4 0.9 808080 101010 -
preset Blue
strings mode-name Blue
color Panel -0.2 0.6 1 2A3F5F - -
)");
  std::string const item = dir.path() + "/uicolor-presets";
  qeltest::ProgramRun run = qeltest::runProgram(QELBANK_PATH, {source, item}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  qel::CFileReader file;
  ASSERT_EQ(qeltest::firstLine(file.open(CString(item.c_str()), false)), "");
  qel::CByteBuffer payload;
  ASSERT_EQ(qeltest::firstLine(file.readCompressedData(payload, qel::CAppData::kTagList)), "");
  qel::CMemoryReader reader(payload);
  qel::CAudioPresetBankList banks;
  ASSERT_EQ(qeltest::firstLine(qel::importBankListWhole(reader, banks)), "");
  ASSERT_EQ(banks.getCount(), 1);
  ASSERT_EQ(banks[0].getItemCount(), 2);
  EXPECT_EQ(qeltest::text(banks[0][0].Name), "QLUS:Gray");
  EXPECT_EQ(qeltest::text(banks[0][1].Name), "QLUS:Blue");

  // Version 1, the colours in the order of their names, the empty name; the second preset keeps
  // the first one's colours and replaces the one it names.
  auto tone = [](char const* hex) { return qel::CColor::convertHexToColor(CString(hex)); };
  auto accent = [&](qeltest::Bytes& b) -> qeltest::Bytes& {
    return b.str("Accent").f64(0.1).f64(0.4).f64(0.9).i32(tone("808080")).i32(tone("101010")).i32(-1);
  };
  qeltest::Bytes gray, blue;
  accent(gray.i32(1)).str("Panel").f64(0).f64(0.5).f64(1).i32(tone("3B3F45")).i32(-1).i32(-1).str("");
  accent(blue.i32(1)).str("Panel").f64(-0.2).f64(0.6).f64(1).i32(tone("2A3F5F")).i32(-1).i32(-1).str("");
  std::string description;
  EXPECT_EQ(paletteOf(banks[0][0], description), gray.data);
  EXPECT_EQ(description, "audio.modMain.uicolor-params.palette");
  EXPECT_EQ(paletteOf(banks[0][1], description), blue.data);
  EXPECT_EQ(qeltest::text(qel::CColor::convertColorToHex(tone("2A3F5F"))), "2a3f5f");
  EXPECT_NE(banks[0][1].Items.findNode(CString("mode-name")), nullptr);
}

TEST(Qelbank, AFaultyColourLineIsRefusedWithItsLine) {
  qeltest::TempDir dir;
  struct Case {
    char const* line;
    char const* message;
  } const cases[] = {
      {"color Panel 0 0.5 1 3B3F45 -", "a colour takes a name, brightness, contrast, opacity and three tones"},
      {"color Panel 0 x 1 3B3F45 - -", "not a number: x"},
      {"color Panel 0 0.5 1 3B3F4 - -", "not a tone: 3B3F4"},
  };
  for (auto const& c : cases) {
    std::string const source = write(dir, (std::string("output bank-list\nregistry QLUS\npreset Gray\n") + c.line + "\n").c_str());
    qeltest::ProgramRun run = qeltest::runProgram(QELBANK_PATH, {source, dir.path() + "/out"}, dir);
    EXPECT_EQ(run.exitCode, 1) << c.line;
    EXPECT_NE(run.err.find(":4: " + std::string(c.message)), std::string::npos) << run.err;
  }
}
