/*
 * Checks how a parameter description is built from texts and how it survives its binary record.
 * The fixture puts two converters in a tree, a helper fills a description with known values, and a
 * second helper writes the bytes which that description must produce. The tests compare both ways,
 * first against these bytes and then by loading. Damaged variants of the same bytes show that a
 * failed load leaves its target as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamInfo.h"
#include "AudioTestSupport.h"

using qel::CAudioParamInfo;
using qel::CPtrKeeper;
using qel::CString;
using qeltest::firstLine;
using qeltest::putDouble;
using qeltest::putInt;
using qeltest::putString;
using qeltest::text;
using Bytes = std::vector<unsigned char>;

namespace {

// The converters must be in the tree before a test parses names or loads a record, because both
// look converters up by name.
class ParamInfo : public ::testing::Test {
protected:
  void SetUp() override {
    real = tree.make<qel::CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "1"}});
    tree.make<qel::CAudioParamConverterEnum>("audio:cvt-enum", "names", {});
  }

  // A one-component description of doubles with two states and the default 5 in one group.
  void fill(CAudioParamInfo& info) {
    info.Info.IsSingleGroup = true;
    info.IsGlobal = true;
    info.IsPersistent = true;
    info.VisualName = "Delay";
    info.Name = "plugin.delay";
    info.RegistryPath = "plugin.reg";
    info.ConverterNames.add(CString("real"));
    // Names are resolved before the texts below are parsed, since range texts are read through the
    // converters. A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(firstLine(info.parseConverterNames()), "");
    ASSERT_EQ(firstLine(info.parseMinMaxValues(CString("0"), CString("10"))), "");
    info.StateNames.add(CString("Short"));
    info.StateShortNames.add(CString("Sh"));
    info.StateNames.add(CString("Long"));
    info.StateShortNames.add(CString("Lg"));
    ASSERT_EQ(firstLine(info.DefValues.parseValues(CString("5"), info)), "");
  }

  // The record of fill(), with the version, the element size, the state count and the converter
  // name replaceable.
  static Bytes expectedRecord(int version = 1, int size = 1, int states = 2, char const* converter = "real") {
    Bytes b;
    for (int v : {version, 1, 0, 1})
      putInt(b, v);
    putString(b, "Delay");
    putString(b, "plugin.delay");
    putString(b, "plugin.reg");
    // Only the number written here follows `size`. One converter name and one minimum and maximum
    // still come after it, so a record with another size disagrees with its own contents.
    for (int v : {size, 0, 1, 0})
      putInt(b, v);
    putString(b, converter);
    putDouble(b, 0);
    putDouble(b, 10);
    putInt(b, states);
    // Each state's name is followed by its short name, though the description keeps them in two
    // lists. All four strings are written even when `states` claims another count.
    for (char const* s : {"Short", "Sh", "Long", "Lg"})
      putString(b, s);
    // The defaults carry a header of their own: version 1, element size 1, data type 0, one group,
    // and one element in that group, whose value 5 follows.
    for (int v : {1, 1, 0, 1, 1})
      putInt(b, v);
    putDouble(b, 5);
    return b;
  }

  static long loadBytes(CAudioParamInfo& info, Bytes const& bytes) {
    qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
    return info.load(reader);
  }

  qeltest::ConverterTree tree;
  // Kept so that the round trip can compare addresses: loading must resolve "real" to this very
  // object.
  qel::CAudioParamConverterReal* real = nullptr;
};

TEST_F(ParamInfo, RecordFixtureAndRoundTrip) {
  CAudioParamInfo info;
  fill(info);
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(firstLine(info.store(out)), "");
  Bytes const bytes = qeltest::bytesOf(out);
  // The comparison with bytes written by hand comes first; a mistake that store and load share
  // would cancel out in a round trip alone.
  EXPECT_EQ(bytes, expectedRecord());

  CPtrKeeper<CAudioParamInfo*> keeper;
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  ASSERT_EQ(firstLine(CAudioParamInfo::createAndLoad(keeper, reader)), "");
  CAudioParamInfo const& back = *keeper;
  EXPECT_TRUE(back.IsGlobal);
  EXPECT_FALSE(back.IsStorable);
  EXPECT_TRUE(back.IsPersistent);
  EXPECT_EQ(text(back.VisualName), "Delay");
  EXPECT_EQ(text(back.Name), "plugin.delay");
  EXPECT_EQ(text(back.RegistryPath), "plugin.reg");
  EXPECT_TRUE(back.Info == info.Info);
  ASSERT_EQ(back.Converters.getCount(), 1);
  EXPECT_EQ(back.Converters[0].Ptr, real);
  EXPECT_EQ(back.MinValues[0], 0);
  EXPECT_EQ(back.MaxValues[0], 10);
  ASSERT_EQ(back.StateNames.getCount(), 2);
  EXPECT_EQ(text(back.StateShortNames[1]), "Lg");
  EXPECT_EQ(back.DefValues.getElementValue(0, 0, -1), 5);
  ASSERT_EQ(back.DefValues.getDefValueCount(), 1);
  EXPECT_EQ(back.DefValues.getDefValues()[0], 5);

  qel::CWriteSeqBuffer again(256);
  ASSERT_EQ(back.store(again), 0);
  EXPECT_EQ(qeltest::bytesOf(again), bytes);
}

TEST_F(ParamInfo, RangesFromTexts) {
  CAudioParamInfo pair;
  pair.Info.ElementSize = 2;
  pair.ConverterNames.add(CString("real"));
  pair.ConverterNames.add(CString("real"));
  ASSERT_EQ(firstLine(pair.parseConverterNames()), "");
  struct Case {
    char const* min;
    char const* max;
    char const* error;
  } const cases[] = {
      {"0 1 2", "5 6", ""},
      {"0", "5 6", "Not enough minimum values defined 1 (should be 2)."},
      {"0 1", "  5 ", "Not enough maximum values defined 1 (should be 2)."},
      {"0 1", "5 1", "Zero default min-max values difference detected in element 1."},
      {"0 1,5", "2 x", ""}, // unreadable parts read as the converter's fallback
  };
  // The same description is parsed in each case, and the checks after the loop read what the last
  // one left, so the successful "0 1,5" case has to stay last.
  for (auto const& c : cases)
    EXPECT_EQ(firstLine(pair.parseMinMaxValues(CString(c.min), CString(c.max))), c.error) << c.min << " / " << c.max;
  ASSERT_EQ(pair.MinValues.getCount(), 2);
  // "1,5" reads as 1.5 and "x" as 0, so element 1 runs from 1.5 down to 0. A reversed range is
  // accepted; only equal ends are refused, as with 1 and 1 above.
  EXPECT_EQ(pair.MinValues[1], 1.5);
  EXPECT_EQ(pair.MaxValues[1], 0.0);

  CAudioParamInfo strings;
  // With data type 1 the texts do not count: "3" and "3" would be refused as a zero difference for
  // doubles, yet here the range becomes 0 to 8388608, which is 2^23, and no converter is needed.
  strings.Info.DataType = 1;
  ASSERT_EQ(firstLine(strings.parseMinMaxValues(CString("3"), CString("3"))), "");
  EXPECT_EQ(strings.MinValues[0], 0);
  EXPECT_EQ(strings.MaxValues[0], 8388608);
}

TEST_F(ParamInfo, ConverterNames) {
  struct Case {
    std::vector<char const*> names;
    char const* error;
  } const cases[] = {
      {{"real", ""}, "Audio parameter converter '' not found."},
      {{"real", "nothing"}, "Audio parameter converter 'nothing' not found."},
      {{"real"}, "Not enough converters defined 1 (should be 2)."},
      {{"real", "names", "real"}, ""},
  };
  // Two components need two converters. An unknown name is an error, while a surplus third name is
  // accepted.
  for (auto const& c : cases) {
    CAudioParamInfo info;
    info.Info.ElementSize = 2;
    for (char const* n : c.names)
      info.ConverterNames.add(CString(n));
    EXPECT_EQ(firstLine(info.parseConverterNames()), c.error);
  }
  // A node that is not a converter.
  qel::CObject* plain = qeltest::addPlain(tree.root(), "plain");
  // Without this node the expected error would come from a missing name and not from an object of
  // the wrong type.
  ASSERT_NE(plain, nullptr);
  CAudioParamInfo info;
  info.ConverterNames.add(CString("plain"));
  EXPECT_EQ(firstLine(info.parseConverterNames()), "Audio parameter converter 'plain' not found.");
}

TEST_F(ParamInfo, RefusedRecords) {
  Bytes const good = expectedRecord();
  struct Case {
    char const* what;
    Bytes bytes;
    char const* error; // "" for any error
  };
  // The cut record lacks three bytes of its last double, so everything before it reads well and
  // the load fails only at the end. That is the hardest case for leaving the target unchanged.
  Case const cases[] = {
      {"version", expectedRecord(2), "Unsupported data set version 2."},
      {"element size", expectedRecord(1, 1 << 20), "Invalid component count 1048576 in a parameter record."},
      {"no components", expectedRecord(1, 0), ""},
      {"state count", expectedRecord(1, 1, -1), "Invalid state count -1 in a parameter record."},
      {"many states", expectedRecord(1, 1, 1 << 20), "Invalid state count 1048576 in a parameter record."},
      {"converter", expectedRecord(1, 1, 2, "xeal"), "Audio parameter converter 'xeal' not found."},
      {"cut short", Bytes(good.begin(), good.end() - 3), ""},
  };
  for (auto const& c : cases) {
    CAudioParamInfo info;
    fill(info);
    long err = loadBytes(info, c.bytes);
    ASSERT_NE(err, 0) << c.what;
    std::string line = firstLine(err);
    if (*c.error) {
      EXPECT_EQ(line, c.error) << c.what;
    }
    // What the description held stays.
    qel::CWriteSeqBuffer out(256);
    ASSERT_EQ(info.store(out), 0);
    EXPECT_EQ(qeltest::bytesOf(out), good) << c.what;

    CPtrKeeper<CAudioParamInfo*> keeper;
    qel::CMemoryReader reader(c.bytes.data(), int(c.bytes.size()));
    EXPECT_NE(firstLine(CAudioParamInfo::createAndLoad(keeper, reader)), "") << c.what;
    // A failed creation must hand nothing over, not even a partly loaded description.
    EXPECT_EQ(keeper.Ptr, nullptr) << c.what;
  }
}

TEST_F(ParamInfo, DefaultStoreWithoutGroups) {
  CAudioParamInfo info;
  fill(info);
  // A store with no groups is valid: it must write a record that loads again with zero groups and
  // no default values.
  EXPECT_TRUE(info.DefValues.trySetGroupCount(0));
  qel::CWriteSeqBuffer out(256);
  ASSERT_EQ(info.store(out), 0);
  CAudioParamInfo back;
  ASSERT_EQ(firstLine(loadBytes(back, qeltest::bytesOf(out))), "");
  EXPECT_EQ(back.DefValues.getGroupCount(), 0);
  EXPECT_EQ(back.DefValues.getDefValueCount(), 0);
}

} // namespace
