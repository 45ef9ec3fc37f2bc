/*
 * Checks the byte format and the file handling of audio presets, preset banks and bank lists. A
 * preset record is a name, an item count and, for each item, a key, a byte count and the bytes; a
 * bank is a name, a count and its presets; a bank list is a count and its banks. Many checks
 * compare exported bytes, with RecordBytes building input or expected records by hand. The last
 * test loads a bank embedded as a resource and turns its items back into text through the
 * parameter store, to compare them with a table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioRecordLimits.h"
#include "Core/CAppData.h"
#include "Core/CFile.h"
#include "Core/CMemoryStream.h"
#include "Core/CResourceReader.h"
#include "Core/CResourceTable.h"
#include "Support/ErrorText.h"
#include "Support/TempDir.h"

QEL_DECLARE_RESOURCE_TABLE(qelAudioTestResources);

using namespace qel;
using qeltest::firstLine;

namespace {

using Bytes = std::vector<unsigned char>;

// Serves as the equality test for presets and banks: two records count as equal when their exports
// match byte for byte. It works for a type whose exportData takes a CWriteSeqBuffer.
template <class Record>
Bytes bytesOf(Record const& record) {
  CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(record.exportData(out)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);
  return Bytes(flat.data(), flat.data() + flat.capacity());
}

// Copies the characters without a terminator, so the item's capacity is exactly the text's length,
// and 0 for an empty text.
CAudioPresetItem itemOf(std::string const& text) {
  CAudioPresetItem item;
  std::memcpy(item.allocinit(int(text.size())), text.data(), text.size());
  return item;
}

// Items go in through the map's subscript, so a key listed twice would keep the later text.
CAudioPreset makePreset(char const* name, std::vector<std::pair<char const*, std::string>> const& items) {
  CAudioPreset preset;
  preset.Name = CString(name);
  for (auto const& [key, text] : items)
    preset.Items[CString(key)] = itemOf(text);
  return preset;
}

// Writes numbers and strings as the records do, for hand-made inputs.
struct RecordBytes {
  // Each writer returns the object itself, so a record reads as one chain in the order of its
  // bytes.
  CWriteSeqBuffer out{256};
  RecordBytes& i32(int value) {
    out.writeInt32(value);
    return *this;
  }
  RecordBytes& str(char const* text) {
    out.writeString(CString(text));
    return *this;
  }
  // Writes the characters alone, with neither a length nor a terminator; a preceding i32 has to
  // give the byte count.
  RecordBytes& raw(char const* text) {
    out.write(text, int(std::strlen(text)));
    return *this;
  }
  // Moves the bytes out of the buffer, so call it once, at the end of the chain.
  Bytes take() {
    CByteBuffer flat;
    out.moveToBuffer(flat);
    return Bytes(flat.data(), flat.data() + flat.capacity());
  }
};

} // namespace

TEST(CAudioPreset, WritesItemsInKeyOrderAndReadsBackToTheSameBytes) {
  // The keys are given out of order on purpose: the export must list io-params.grouping,
  // modMerivane.adelay and modOutGain.gain, whatever the order of insertion. The empty item checks
  // that a byte count of 0 is written and read back.
  CAudioPreset preset = makePreset("Mrvn:Default", {{"modOutGain.gain", "gain"}, {"io-params.grouping", "grouping"}, {"modMerivane.adelay", ""}});
  Bytes const expected = RecordBytes()
                             .str("Mrvn:Default")
                             .i32(3)
                             .str("io-params.grouping")
                             .i32(8)
                             .raw("grouping")
                             .str("modMerivane.adelay")
                             .i32(0)
                             .str("modOutGain.gain")
                             .i32(4)
                             .raw("gain")
                             .take();
  Bytes const written = bytesOf(preset);
  EXPECT_EQ(written, expected);

  // Reading into a new preset and exporting it again shows that the import lost nothing the format
  // carries.
  CAudioPreset read;
  CMemoryReader reader(written.data(), int(written.size()));
  ASSERT_EQ(firstLine(read.importData(reader)), "");
  EXPECT_EQ(bytesOf(read), written);

  CAudioPreset empty;
  empty.Name = CString("Mrvn:Empty");
  EXPECT_EQ(bytesOf(empty), RecordBytes().str("Mrvn:Empty").i32(0).take());
}

TEST(CAudioPreset, AKeyReadTwiceKeepsTheLaterBytesAndNegativeCountsReadEmpty) {
  // The count says 2, but both items use the key k, first with 1 byte and then with 4. One item
  // remains, and its capacity of 4 shows that the later bytes won.
  Bytes const twice = RecordBytes().str("p").i32(2).str("k").i32(1).raw("x").str("k").i32(4).raw("abcd").take();
  CAudioPreset read;
  CMemoryReader reader(twice.data(), int(twice.size()));
  ASSERT_EQ(firstLine(read.importData(reader)), "");
  ASSERT_EQ(read.Items.getCount(), 1);
  EXPECT_EQ(read.Items.begin().value().capacity(), 4);

  Bytes const negative = RecordBytes().str("b").i32(-3).take();
  CAudioPresetBank bank = CAudioPresetBank();
  // The bank starts with one preset, so a count of 0 after the import shows that -3 was taken as
  // an empty list and that the old contents were replaced.
  bank.Presets.add();
  CMemoryReader bankReader(negative.data(), int(negative.size()));
  ASSERT_EQ(firstLine(bank.importData(bankReader)), "");
  EXPECT_EQ(bank.getItemCount(), 0);
}

// Every refused record leaves what was read before exactly as it was.
TEST(CAudioPreset, RefusedRecordsKeepTheStateTheyHad) {
  // A string is stored as its length followed by its bytes. Here the length is 61441 and all 61441
  // bytes are present, so the length is honest, only too large.
  Bytes const longName = [] {
    RecordBytes r;
    r.i32(61441);
    Bytes b = r.take();
    b.resize(b.size() + 61441, 'a');
    return b;
  }();
  // The cases fail at different depths. In the truncated item 8 bytes are announced and 2 follow.
  // In the last case the first item is complete, the final 0 reads as the length of the second
  // key, and that item's byte count is missing.
  struct Case {
    char const* what;
    Bytes bytes;
  } const cases[] = {
      {"empty input", {}},
      {"count beyond the data", RecordBytes().str("p").i32(1000000).take()},
      {"truncated item", RecordBytes().str("p").i32(1).str("k").i32(8).raw("ab").take()},
      {"item byte count beyond the end", RecordBytes().str("p").i32(1).str("k").i32(0x7fffffff).take()},
      {"string too long", longName},
      {"second item missing", RecordBytes().str("p").i32(2).str("k").i32(0).i32(0).take()},
  };
  CAudioPreset const original = makePreset("Mrvn:Kept", {{"a", "1"}, {"b", "22"}});
  // The bank is shared by all cases, so a partial import in one of them would also show up in
  // those that follow.
  CAudioPresetBank bank;
  bank.setName(CString("Kept bank"));
  bank.Presets.add(original);
  Bytes const bankBefore = bytesOf(bank);
  for (auto const& c : cases) {
    // Each case starts from a fresh copy, which must still export like the original after the
    // failed import.
    CAudioPreset preset = original;
    CMemoryReader reader(c.bytes.data(), int(c.bytes.size()));
    EXPECT_NE(firstLine(preset.importData(reader)), "") << c.what;
    EXPECT_EQ(bytesOf(preset), bytesOf(original)) << c.what;

    // The same damage one level down, inside a bank and inside a bank list.
    Bytes inBank = RecordBytes().str("bank").i32(2).take();
    // The damaged record stands as the first of two announced presets, so the bank's name and
    // count have already been read when the failure comes. Neither may reach the bank.
    inBank.insert(inBank.end(), c.bytes.begin(), c.bytes.end());
    CMemoryReader bankReader(inBank.data(), int(inBank.size()));
    EXPECT_NE(firstLine(bank.importData(bankReader)), "") << c.what;
    EXPECT_EQ(bytesOf(bank), bankBefore) << c.what;

    CAudioPresetBankList list;
    list.add(bank);
    // The list announces one bank, the damaged one, so the failure now lies two levels down. The
    // list must keep its own bank unchanged.
    Bytes inList = RecordBytes().i32(1).take();
    inList.insert(inList.end(), inBank.begin(), inBank.end());
    CMemoryReader listReader(inList.data(), int(inList.size()));
    EXPECT_NE(firstLine(importBankList(listReader, list)), "") << c.what;
    ASSERT_EQ(list.getCount(), 1) << c.what;
    EXPECT_EQ(bytesOf(list[0]), bankBefore) << c.what;
  }
}

TEST(CAudioPresetBank, AssignsCountAndPresetsAndListsReadOnlyTheBanksAsked) {
  CAudioPresetBank source;
  source.setName(CString("Session Bank"));
  source.Presets.add(makePreset("Mrvn:One", {{"x", "1"}}));
  source.Presets.add(makePreset("Mrvn:Two", {{"y", "2"}}));
  CAudioPresetBank target;
  // The target holds more presets than the source, so the assignment has to shrink it from five to
  // two as well as copy the contents.
  for (int i = 0; i < 5; ++i)
    target.Presets.add(makePreset("Mrvn:Old", {{"z", "3"}}));
  target = source;
  EXPECT_EQ(target.getItemCount(), 2);
  EXPECT_EQ(bytesOf(target), bytesOf(source));

  CAudioPresetBankList banks;
  banks.add(source);
  // A bank without name or presets follows the filled one, so the list also covers an empty record
  // at its end.
  banks.add(CAudioPresetBank());
  CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(exportBankList(out, banks)), "");
  CByteBuffer flat;
  out.moveToBuffer(flat);

  CAudioPresetBankList all;
  CMemoryReader allReader(flat);
  ASSERT_EQ(firstLine(importBankList(allReader, all)), "");
  ASSERT_EQ(all.getCount(), 2);
  EXPECT_EQ(bytesOf(all[0]), bytesOf(source));
  // The third argument limits how many banks are read. With 1 the import succeeds although a
  // second bank follows in the data. A new reader is needed because the first one has moved to the
  // end.
  CAudioPresetBankList first;
  CMemoryReader firstReader(flat);
  ASSERT_EQ(firstLine(importBankList(firstReader, first, 1)), "");
  ASSERT_EQ(first.getCount(), 1);
  EXPECT_EQ(qeltest::text(first[0][1].Name), "Mrvn:Two");
}

TEST(CAudioPresetBank, FilesAreReplacedWholeAndRefusedByTag) {
  qeltest::TempDir dir;
  CString const presetPath(dir.file("one.cpf").c_str());
  CString const bankPath(dir.file("all.cbf").c_str());
  CAudioPreset preset = makePreset("Mrvn:File", {{"modOutGain.gain", "value"}});
  CAudioPresetBank bank;
  bank.setName(CString("User"));
  bank.Presets.add(preset);
  ASSERT_EQ(firstLine(preset.save(presetPath)), "");
  ASSERT_EQ(firstLine(bank.save(bankPath)), "");
  ASSERT_EQ(firstLine(bank.save(bankPath)), ""); // replaces the existing file
  // An exact listing of the folder shows that saving three times left two files and nothing
  // temporary beside them.
  EXPECT_EQ(qeltest::entries(dir.path()), (std::vector<std::string>{"all.cbf", "one.cpf"}));

  CAudioPreset loaded;
  // Loaded into a new object, so the contents can only come from the file. The same objects serve
  // below to show that a refused load leaves them as they were.
  ASSERT_EQ(firstLine(loaded.load(presetPath)), "");
  EXPECT_EQ(bytesOf(loaded), bytesOf(preset));
  CAudioPresetBank loadedBank;
  ASSERT_EQ(firstLine(loadedBank.load(bankPath)), "");
  EXPECT_EQ(bytesOf(loadedBank), bytesOf(bank));

  // A bank given as a preset and the reverse are refused by the block's tag and change nothing.
  EXPECT_NE(firstLine(loaded.load(bankPath)), "");
  EXPECT_EQ(bytesOf(loaded), bytesOf(preset));
  EXPECT_NE(firstLine(loadedBank.load(presetPath)), "");
  EXPECT_EQ(bytesOf(loadedBank), bytesOf(bank));
  EXPECT_NE(firstLine(loaded.load(CString(dir.file("missing.cpf").c_str()))), "");

  // A file that cannot be written leaves no temporary file behind.
  EXPECT_NE(firstLine(preset.save(CString(dir.file("no/such/folder.cpf").c_str()))), "");
  EXPECT_EQ(qeltest::entries(dir.path()).size(), 2u);
}

namespace {

// An item's contents as text: the description name, then the groups' values separated by " | "
// (texts for string items).
std::string itemText(CAudioPresetItem const& item) {
  // An item is a description name followed by a storage record. The reader stays at the start of
  // that record while a second reader looks ahead.
  CMemoryReader reader(item);
  CString description;
  EXPECT_EQ(firstLine(reader.readString(description)), "");
  // The store reads only records of its own layout: take it from the record's head.
  CMemoryReader head(item.data() + item.capacity() - reader.getRemaining(), reader.getRemaining());
  // The version is read only to get past it to the element size and the data type. These go into
  // the store before load, which reads the record from its start.
  int version = 0;
  CAudioParamStorageInfo layout;
  head.readInt32(version);
  head.readInt32(layout.ElementSize);
  head.readInt32(layout.DataType);
  CAudioParamStorage store;
  store.setInfo(layout);
  EXPECT_EQ(firstLine(store.load(reader)), "");
  // Nothing may be left over, so bytes behind the record would fail the test too.
  EXPECT_EQ(reader.getRemaining(), 0);
  std::string out = qeltest::text(description) + " =";
  // The separator goes in front of each group but the first, so an empty second group still shows:
  // groups {1} and {} give "= 1 |".
  for (int g = 0; g < store.getGroupCount(); ++g) {
    if (g > 0)
      out += " |";
    for (int i = 0; i < store.getElementCount(g) * store.getInfo().ElementSize; ++i) {
      // Values are stored as doubles even for texts. With data type 1 the double stands for a key,
      // and the text is looked up in the store's string data.
      double const value = store.getValues(g)[i];
      if (store.getInfo().DataType == 1) {
        out += " " + qeltest::text(store.getData().getString(keyOfValue(value)));
      } else {
        std::ostringstream number; // the same text under any locale
        number.imbue(std::locale::classic());
        // 17 significant digits are enough to tell any two doubles apart, so the comparison of
        // texts is exact. This is why 0.015 appears in the table as 0.014999999999999999.
        number << ' ' << std::setprecision(17) << value;
        out += number.str();
      }
    }
  }
  return out;
}

} // namespace

TEST(CAudioPresetBank, TheEmbeddedFactoryBankHoldsTheFactoryPresets) {
  // Has to come before the load: the bank is then found by its plain name among the registered
  // resources, without a file on disk.
  CResourceReader::registerResources(qelAudioTestResources);
  CAudioPresetBank bank;
  ASSERT_EQ(firstLine(bank.load(CString("FactoryROM.cbf"))), "");
  EXPECT_EQ(qeltest::text(bank.Name), "Factory ROM");
  ASSERT_EQ(bank.getItemCount(), 11);

  // Inflates the same resource by hand, under the bank tag, and compares it with the export of the
  // loaded bank. Loading and saving the factory bank must therefore not change a byte.
  CByteBuffer inflated;
  CResourceReader resource;
  ASSERT_EQ(firstLine(resource.open(CString("FactoryROM.cbf"))), "");
  ASSERT_EQ(firstLine(resource.readCompressedData(inflated, CAppData::kTagBank)), "");
  EXPECT_EQ(bytesOf(bank), Bytes(inflated.data(), inflated.data() + inflated.capacity()));

  // The complete item set of the Default preset. The other presets hold the same keys, so each is
  // described below by its differences alone.
  std::map<std::string, std::string> const defaults = {
      {"io-params.grouping", "audio.modMain.io-params.grouping = 0 0 1 1 2 2 3 3"},
      {"io-params.in-channel-names",
       "audio.modMain.io-params.in-channel-names = L R IN3 IN4 IN5 IN6 IN7 IN8 IN9 IN10 IN11 IN12 IN13 IN14 IN15 IN16"},
      {"io-params.in-routing", "audio.modMain.io-params.in-routing = 1 2 0 0 0 0 0 0"},
      {"io-params.ms-pairs", "audio.modMain.io-params.ms-pairs = 0 0 0 0 0 0 0 0"},
      {"io-params.out-routing", "audio.modMain.io-params.out-routing = 1 2 0 0 0 0 0 0"},
      {"io-params.oversampling", "audio.modMain.io-params.oversampling = 1"},
      {"modMerivane.adelay", "audio.modMain.modMerivane.adelay = 0"},
      {"modMerivane.sdelay", "audio.modMain.modMerivane.sdelay = 0"},
      {"modOutGain.gain", "audio.modMain.modOutGain.gain = 1"},
      {"modOutGain.mute", "audio.modMain.modOutGain.mute = 0"},
      {"modOutGain.time", "audio.modMain.modOutGain.time = 0.014999999999999999"},
  };
  // The differences give the whole value text for a key, not a patch. In the sample presets sdelay
  // lists the decimal digits with the lowest first: 128 is "8 2 1" and 1024 is "4 2 0 1".
  struct Expected {
    char const* name;
    std::map<std::string, std::string> differences;
  } const presets[] = {
      {"Default", {}},
      {"32 samples", {{"modMerivane.sdelay", "2 3"}}},
      {"64 samples", {{"modMerivane.sdelay", "4 6"}}},
      {"128 samples", {{"modMerivane.sdelay", "8 2 1"}}},
      {"256 samples", {{"modMerivane.sdelay", "6 5 2"}}},
      {"512 samples", {{"modMerivane.sdelay", "2 1 5"}}},
      {"1024 samples", {{"modMerivane.sdelay", "4 2 0 1"}}},
      {"2048 samples", {{"modMerivane.sdelay", "8 4 0 2"}}},
      {"4096 samples", {{"modMerivane.sdelay", "6 9 0 4"}}},
      {"Stereo Delay",
       {{"io-params.grouping", "0 1 1 1 2 2 3 3"}, {"modOutGain.gain", "1 | 0.68229858295354973"}, {"modMerivane.adelay", "0 0 0 1"}}},
      {"Mid-Side Delay",
       {{"io-params.grouping", "0 1 1 1 2 2 3 3"},
        {"io-params.ms-pairs", "1 1 0 0 0 0 0 0"},
        {"modOutGain.gain", "1 |"},
        {"modMerivane.adelay", "0 | 0 0 0 5"},
        {"modMerivane.sdelay", "0 |"}}},
  };
  // The bound matches both the asserted item count and the rows of the table; a preset added to
  // the bank needs a new row and a higher bound.
  for (int p = 0; p < 11; ++p) {
    CAudioPreset const& preset = bank[p];
    EXPECT_EQ(qeltest::text(preset.Name), std::string("Mrvn:") + presets[p].name);
    // Starts from a copy of the defaults and replaces the listed keys, putting back the same
    // audio.modMain prefix that itemText finds in the description name.
    std::map<std::string, std::string> expected = defaults;
    for (auto const& [key, values] : presets[p].differences)
      expected[key] = "audio.modMain." + key + " = " + values;
    // Comparing whole maps also catches a missing or an additional item, which a check key by key
    // from the table could overlook.
    std::map<std::string, std::string> actual;
    for (auto it = preset.Items.begin(); it != preset.Items.end(); ++it)
      actual[qeltest::text(it.key())] = itemText(it.value());
    EXPECT_EQ(actual, expected) << presets[p].name;
  }
  // The item the record's example shows, byte for byte in size.
  EXPECT_EQ(bank[0].Items.find(CString("io-params.grouping")).value().capacity(), 120);
}
