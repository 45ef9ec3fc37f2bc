/*
 * Checks the byte form of a parameter change record both ways: records are stored and compared
 * with byte sequences built by hand, and such sequences are loaded back through a loader. The
 * bytes are eight integers, then the values; for records of keys, the keys are followed by a map
 * of the items they name. The tests cover the layout, the renumbering of keys, refusal of bad
 * input without touching the record, and a loaded record changing a store.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "AudioTestSupport.h"

using qel::CAudioParamChangeData;
using qel::CAudioParamData;
using qel::CString;
using qeltest::firstLine;
using qeltest::putDouble;
using qeltest::putInt;
using qeltest::putString;
using qeltest::text;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes stored(CAudioParamChangeData const& record) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(record.store(out)), "");
  return qeltest::bytesOf(out);
}

// The reader is gone once this returns, yet the tests go on reading the record's values, so those
// must not depend on it.
long loadBytes(CAudioParamChangeData::CLoader& loader, CAudioParamChangeData& record, Bytes const& bytes, void const* originator) {
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  return loader.load(reader, record, originator);
}

// The eight header integers are, in order: group, first element, element count, end of group,
// element size, data type, single group, single element. Longer lists go on with keys and the
// map's item count, which are integers too.
Bytes header(std::vector<int> const& fields) {
  Bytes b;
  for (int v : fields)
    putInt(b, v);
  return b;
}

TEST(ChangeRecord, LayoutRecordOfDoubles) {
  std::vector<double> const values{0.25, -1, 3, 4};
  CAudioParamChangeData record;
  record.Group = 9999;
  record.ElementCount = 2;
  record.EndOfGroup = true;
  // The originator has no place in the bytes: loading sets it to whatever pointer the caller
  // passes, here the address of a local used only as an identity.
  record.Originator = &values;
  record.Info.ElementSize = 2;
  record.Info.IsSingleElement = true;
  record.Values = values.data();
  Bytes expected = header({9999, 0, 2, 1, 2, 0, 0, 1});
  for (double v : values)
    putDouble(expected, v);
  Bytes const bytes = stored(record);
  // Eight 4-byte integers and 2 elements of 2 doubles: 32 + 32 = 64.
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes, expected);

  CAudioParamChangeData::CLoader loader;
  CAudioParamChangeData back;
  int reader = 0;
  ASSERT_EQ(firstLine(loadBytes(loader, back, bytes, &reader)), "");
  EXPECT_EQ(back.Group, 9999);
  EXPECT_EQ(back.ElementCount, 2);
  EXPECT_TRUE(back.EndOfGroup);
  EXPECT_EQ(back.Originator, &reader);
  EXPECT_TRUE(back.Info == record.Info);
  EXPECT_EQ(std::vector<double>(back.Values, back.Values + 4), values);
  EXPECT_EQ(stored(back), expected);

  // Any non-zero flag reads as true.
  Bytes flags = header({0, 1, 0, 7, 1, 0, -1, 2});
  ASSERT_EQ(firstLine(loadBytes(loader, back, flags, nullptr)), "");
  EXPECT_TRUE(back.EndOfGroup);
  EXPECT_TRUE(back.Info.IsSingleGroup);
  EXPECT_TRUE(back.Info.IsSingleElement);
  EXPECT_EQ(back.Values, nullptr);
  EXPECT_EQ(back.Originator, nullptr);
}

TEST(ChangeRecord, KeysAreRenumberedAndComeFirst) {
  CAudioParamData map;
  map.addString(CString("skip"));
  double const key = map.addString(CString("same"));
  // Both elements name the same item, yet each gets its own number in the bytes: keys 1 and 2,
  // then a map of two items that both read "same". The unused "skip" is not written.
  std::vector<double> const keys{key, key};
  CAudioParamChangeData record;
  record.FirstElement = 3;
  record.ElementCount = 2;
  record.Info.DataType = 1;
  record.Values = keys.data();
  record.Data = &map;
  Bytes expected = header({0, 3, 2, 0, 1, 1, 0, 0, 1, 2, 2});
  for (int k : {1, 2}) {
    putInt(expected, k);
    putInt(expected, 1);
    putString(expected, "same");
  }
  EXPECT_EQ(stored(record), expected);

  CAudioParamChangeData::CLoader loader;
  CAudioParamChangeData back;
  ASSERT_EQ(firstLine(loadBytes(loader, back, expected, nullptr)), "");
  ASSERT_EQ(back.ElementCount, 2);
  EXPECT_EQ(back.Values[0], 1);
  EXPECT_EQ(back.Values[1], 2);
  EXPECT_EQ(text(back.Data->getString(2)), "same");

  // No elements: the header and an empty map; read back without values.
  CAudioParamChangeData empty;
  empty.Info.DataType = 2;
  Bytes const emptyBytes = header({0, 0, 0, 0, 1, 2, 0, 0, 0});
  EXPECT_EQ(stored(empty), emptyBytes);
  // The record still holds two keys from the load above, so this also checks that an empty one
  // clears them.
  ASSERT_EQ(firstLine(loadBytes(loader, back, emptyBytes, nullptr)), "");
  EXPECT_EQ(back.Values, nullptr);
  EXPECT_EQ(back.Data->getCount(), 0);
}

TEST(ChangeRecord, RefusedCountsLeaveTheLoader) {
  struct Case {
    char const* what;
    Bytes bytes;
    char const* error; // "" for any error
  };
  // Announces two doubles but carries one.
  Bytes cut = header({0, 0, 2, 0, 1, 0, 0, 0});
  putDouble(cut, 1);
  // Ends after its single key 5, where the map's item count should follow.
  Bytes keysWithoutMap = header({0, 0, 1, 0, 1, 1, 0, 0, 5});
  Case const cases[] = {
      {"negative count", header({0, 0, -1, 0, 1, 0, 0, 0}), "Invalid element count -1 in a parameter record."},
      {"zero size", header({0, 0, 1, 0, 0, 0, 0, 0}), "Invalid element size 0 in a change record."},
      {"negative size", header({0, 0, 1, 0, -4, 0, 0, 0}), "Invalid element size -4 in a change record."},
      {"product overflows", header({0, 0, 0x10000000, 0, 16, 0, 0, 0}), "Invalid element count 268435456 in a parameter record."},
      {"count beyond the bytes", header({0, 0, 3, 0, 1, 0, 0, 0}), "Invalid element count 3 in a parameter record."},
      {"huge size", header({0, 0, 1, 0, INT_MAX, 0, 0, 0}), "Invalid element size 2147483647 in a change record."},
      {"values cut short", cut, ""},
      {"keys without their map", keysWithoutMap, ""},
      {"header cut short", header({0, 0, 0}), ""},
  };
  for (auto const& c : cases) {
    CAudioParamChangeData::CLoader loader;
    CAudioParamChangeData record;
    // A good load first gives the record known contents; after the refused one, group 2, the null
    // originator and the value 0.5 must all still be there.
    Bytes good = header({2, 1, 1, 0, 1, 0, 0, 0});
    putDouble(good, 0.5);
    ASSERT_EQ(loadBytes(loader, record, good, nullptr), 0);
    int other = 0;
    long err = loadBytes(loader, record, c.bytes, &other);
    ASSERT_NE(err, 0) << c.what;
    std::string line = firstLine(err);
    if (*c.error) {
      EXPECT_EQ(line, c.error) << c.what;
    }
    EXPECT_EQ(record.Group, 2) << c.what;
    EXPECT_EQ(record.Originator, nullptr) << c.what;
    ASSERT_EQ(record.ElementCount, 1) << c.what;
    EXPECT_EQ(record.Values[0], 0.5) << c.what;
  }
}

TEST(ChangeRecord, AppliedFromAStream) {
  // A record read from bytes changes a store; keys its map lacks give empty items.
  qel::CAudioParamStorage store;
  store.setInfo(qel::CAudioParamStorageInfo{1, 1, false, false});
  // Two elements for group 1 with keys 1 and 7, and a map that holds only key 1. Key 7 gets an
  // empty item of its own, hence the count of 2 in the store's data.
  Bytes bytes = header({1, 0, 2, 1, 1, 1, 0, 0, 1, 7, 1, 1, 1});
  putString(bytes, "one");
  CAudioParamChangeData::CLoader loader;
  CAudioParamChangeData record;
  ASSERT_EQ(firstLine(loadBytes(loader, record, bytes, nullptr)), "");
  EXPECT_TRUE(store.setElements(record));
  ASSERT_EQ(store.getGroupCount(), 2);
  ASSERT_EQ(store.getElementCount(1), 2);
  EXPECT_EQ(text(store.getData().getString(int(store.getValues(1)[0]))), "one");
  EXPECT_EQ(text(store.getData().getString(int(store.getValues(1)[1]))), "");
  EXPECT_EQ(store.getData().getCount(), 2);
}

} // namespace
