#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioRecordLimits.h"
#include "Audio/RealtimeRefusal.h"
#include "AudioTestSupport.h"
#include "Support/RefuseBlocks.h"

using qel::CAudioParamChangeData;
using qel::CAudioParamData;
using qel::CAudioParamInfo;
using qel::CAudioParamStorage;
using qel::CAudioParamStorageInfo;
using qel::CString;
using qeltest::firstLine;
using qeltest::putDouble;
using qeltest::putInt;
using qeltest::putString;
using qeltest::text;
using Bytes = std::vector<unsigned char>;

namespace {

CAudioParamStorageInfo layout(int size, int type = 0, bool singleGroup = false, bool singleElement = false) {
  CAudioParamStorageInfo info;
  info.ElementSize = size;
  info.DataType = type;
  info.IsSingleGroup = singleGroup;
  info.IsSingleElement = singleElement;
  return info;
}

CAudioParamChangeData change(int group, int first, std::vector<double> const& values, CAudioParamStorageInfo info,
                             bool endOfGroup = false, CAudioParamData const* data = nullptr) {
  CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = first;
  c.ElementCount = int(values.size()) / (info.DataType == 0 ? info.ElementSize : 1);
  c.EndOfGroup = endOfGroup;
  c.Info = info;
  c.Values = values.empty() ? nullptr : values.data();
  c.Data = data;
  return c;
}

// A group's values, element after element.
std::vector<double> group(CAudioParamStorage const& store, int g) {
  int const n = store.getElementCount(g) * store.getInfo().ElementSize;
  return std::vector<double>(store.getValues(g), store.getValues(g) + n);
}

std::vector<double> defaults(CAudioParamStorage const& store) {
  auto const& d = store.getDefValues();
  return std::vector<double>(d.data(), d.data() + d.capacity());
}

// A group's strings, one per element.
std::vector<std::string> strings(CAudioParamStorage const& store, int g) {
  std::vector<std::string> out;
  for (double key : group(store, g))
    out.push_back(text(store.getData().getString(int(key))));
  return out;
}

Bytes stored(CAudioParamStorage const& store, int g) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(firstLine(store.store(out, g)), "");
  return qeltest::bytesOf(out);
}

long loadBytes(CAudioParamStorage& store, Bytes const& bytes) {
  qel::CMemoryReader reader(bytes.data(), int(bytes.size()));
  return store.load(reader);
}

// A store of doubles with element size `size` defined by a layout record with these defaults.
void define(CAudioParamStorage& store, std::vector<double> const& defs, int size = 1) {
  EXPECT_TRUE(store.setElements(change(CAudioParamStorage::kLayoutGroup, 0, defs, layout(size))));
}

// A string store holding the texts in group 0.
void defineStrings(CAudioParamStorage& store, std::vector<char const*> const& texts) {
  CAudioParamData source;
  std::vector<double> keys;
  for (char const* t : texts)
    keys.push_back(source.addString(CString(t)));
  store.setInfo(layout(1, 1));
  EXPECT_TRUE(store.setElements(change(0, 0, keys, layout(1, 1), true, &source)));
}

TEST(ParamStorage, LayoutRecordDefinesTheStore) {
  CAudioParamStorage store;
  EXPECT_TRUE(store.setElements(change(0, 0, {1.0}, layout(1))));
  EXPECT_FALSE(store.isDefined());
  EXPECT_EQ(store.getGroupCount(), 0);
  EXPECT_EQ(store.getElementValue(0, 0, -7.5), -7.5);

  define(store, {1, 2, 3, 4}, 2);
  EXPECT_TRUE(store.isDefined());
  EXPECT_EQ(store.getGroupCount(), 1);
  EXPECT_EQ(group(store, 0), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(defaults(store), (std::vector<double>{1, 2, 3, 4}));
}

TEST(ParamStorage, ChangesOfAnotherLayoutOrOutOfBoundsAreDropped) {
  std::vector<double> const one{9};
  std::vector<double> const two{9, 9};
  std::vector<CAudioParamChangeData> const dropped = {
      change(0, 0, two, layout(2)),
      change(0, 0, one, layout(1, 0, true)),
      change(0, 0, one, layout(1, 0, false, true)),
      change(0, 0, one, layout(1, 1)),
      change(-1, 0, one, layout(1)),
      change(qel::kMaxParamGroups + 1, 0, one, layout(1)),
      change(0, -1, one, layout(1)),
      change(0, qel::kMaxParamValues, one, layout(1)),
      change(0, INT_MAX, one, layout(1)),
  };
  for (auto const& c : dropped) {
    CAudioParamStorage store;
    define(store, {1, 2});
    EXPECT_TRUE(store.setElements(c));
    EXPECT_EQ(store.getGroupCount(), 1);
    EXPECT_EQ(group(store, 0), (std::vector<double>{1, 2}));
  }
  CAudioParamStorage store;
  define(store, {1, 2});
  auto negative = change(0, 0, one, layout(1));
  negative.ElementCount = -3;
  EXPECT_TRUE(store.setElements(negative));
  EXPECT_EQ(group(store, 0), (std::vector<double>{1, 2}));
}

TEST(ParamStorage, GroupsAndGapsFillFromDefaults) {
  CAudioParamStorage store;
  define(store, {10, 11, 12, 13});
  EXPECT_TRUE(store.setElements(change(3, 0, {7}, layout(1))));
  ASSERT_EQ(store.getGroupCount(), 4);
  EXPECT_EQ(store.getElementCount(1), 0);
  EXPECT_EQ(store.getElementCount(2), 0);
  EXPECT_EQ(group(store, 3), (std::vector<double>{7}));

  EXPECT_TRUE(store.setElements(change(3, 1, {8}, layout(1), true)));
  EXPECT_TRUE(store.setElements(change(3, 5, {9}, layout(1))));
  EXPECT_EQ(group(store, 3), (std::vector<double>{7, 8, 12, 13, 10, 9}));

  // Element size 2: whole default elements fill the gap.
  CAudioParamStorage pairs;
  define(pairs, {1, 2, 3, 4}, 2);
  EXPECT_TRUE(pairs.setElements(change(1, 3, {5, 6}, layout(2))));
  EXPECT_EQ(group(pairs, 1), (std::vector<double>{1, 2, 3, 4, 1, 2, 5, 6}));

  // A store without default values fills gaps with 0.
  CAudioParamStorage bare;
  bare.setInfo(layout(1));
  EXPECT_TRUE(bare.setElements(change(0, 2, {5}, layout(1))));
  EXPECT_EQ(group(bare, 0), (std::vector<double>{0, 0, 5}));
}

TEST(ParamStorage, EndOfGroupCutsTheGroup) {
  for (bool cut : {true, false}) {
    CAudioParamStorage store;
    define(store, {1, 2, 3, 4});
    EXPECT_TRUE(store.setElements(change(0, 0, {9}, layout(1), cut)));
    EXPECT_EQ(group(store, 0), cut ? (std::vector<double>{9}) : (std::vector<double>{9, 2, 3, 4}));
    // The array kept its size: growing again within it reads what was written last.
    EXPECT_TRUE(store.setElements(change(0, 1, {8}, layout(1))));
    EXPECT_EQ(group(store, 0), cut ? (std::vector<double>{9, 8}) : (std::vector<double>{9, 8, 3, 4}));
  }
}

TEST(ParamStorage, StringItemsFollowTheirElements) {
  CAudioParamStorage store;
  defineStrings(store, {"a", "b", "c"});
  EXPECT_EQ(store.getData().getCount(), 3);
  CAudioParamData source;
  std::vector<double> keys{double(source.addString(CString("x")))};
  EXPECT_TRUE(store.setElements(change(0, 1, keys, layout(1, 1), false, &source)));
  EXPECT_EQ(strings(store, 0), (std::vector<std::string>{"a", "x", "c"}));
  EXPECT_EQ(store.getData().getCount(), 3); // the item of "b" went
  EXPECT_TRUE(store.setElements(change(0, 0, keys, layout(1, 1), true, &source)));
  EXPECT_EQ(strings(store, 0), (std::vector<std::string>{"x"}));
  EXPECT_EQ(store.getData().getCount(), 1);
  // A key that the record's map lacks gives an empty item, not a shared or dangling one.
  std::vector<double> missing{42};
  EXPECT_TRUE(store.setElements(change(0, 1, missing, layout(1, 1), false, &source)));
  EXPECT_EQ(strings(store, 0), (std::vector<std::string>{"x", ""}));
  EXPECT_TRUE(store.trySetGroupCount(0));
  EXPECT_EQ(store.getData().getCount(), 0);
}

// A text change asks for blocks (the items' copies, their places in the map, the group's room);
// whichever of them is refused, the change is applied whole or not at all: the store keeps every
// text it had, and no item goes missing or is left over.
// On the audio thread, where a throw would call the system heap for its exception, the copies of
// the texts are tried: whichever block is refused, no heap call, and the old texts or the new.
TEST(ParamStorage, ARefusedBlockLeavesTextsWholeOrAsTheyWere) {
  // Texts longer than a string's inline room, so that their copies ask for blocks too.
  struct Case {
    char const* what;
    int first;
    std::vector<char const*> texts;
    bool endOfGroup;
    std::vector<std::string> after;
  };
  std::string const kept0 = "a kept text that does not fit inline (0)";
  std::string const kept1 = "a kept text that does not fit inline (1)";
  std::string const kept2 = "a kept text that does not fit inline (2)";
  // A gap with no default elements holds empty texts.
  Case const cases[] = {
      {"within the group", 1, {"x new text that does not fit inline"}, false,
       {kept0, "x new text that does not fit inline", kept2}},
      {"over its end", 2, {"y new text that does not fit inline", "z new text that does not fit inline"}, false,
       {kept0, kept1, "y new text that does not fit inline", "z new text that does not fit inline"}},
      {"cutting the group", 0, {"y new text that does not fit inline"}, true, {"y new text that does not fit inline"}},
      {"past a gap", 5, {"z new text that does not fit inline"}, false,
       {kept0, kept1, kept2, "", "", "z new text that does not fit inline"}},
  };
  for (auto const& c : cases) {
    bool whole = false;
    for (long k = 1; !whole && k < 200; ++k) {
      CAudioParamStorage store;
      defineStrings(store, {kept0.c_str(), kept1.c_str(), kept2.c_str()});
      CAudioParamData source;
      std::vector<double> keys;
      for (char const* t : c.texts)
        keys.push_back(source.addString(CString(t)));
      bool applied = false;
      auto const seen = qeltest::refuseKthOnTheAudioThread(k, [&] {
        applied = store.setElements(change(0, c.first, keys, layout(1, 1), c.endOfGroup, &source));
      });
      whole = seen.refused == 0;
      std::vector<std::string> const before{kept0, kept1, kept2};
      EXPECT_EQ(seen.heapCalls, 0) << c.what << ", block " << k;
      EXPECT_EQ(applied, whole) << c.what << ", block " << k;
      EXPECT_EQ(strings(store, 0), applied ? c.after : before) << c.what << ", block " << k;
      EXPECT_EQ(store.getData().getCount(), store.getElementCount(0)) << c.what << ", block " << k;
      // The store takes the next change as ever.
      EXPECT_TRUE(store.setElements(change(0, 0, keys, layout(1, 1), true, &source))) << c.what << ", block " << k;
      EXPECT_EQ(strings(store, 0)[0], c.texts[0]) << c.what << ", block " << k;
    }
    EXPECT_TRUE(whole) << c.what << ": still refused at the last block tried";
  }
}

// A layout record replaces the whole store, its layout too: whichever block it is refused, the
// store keeps the layout and texts it had, or has the new layout with its values.
TEST(ParamStorage, ARefusedLayoutRecordLeavesTheStoreAsItWas) {
  std::string const kept = "a kept text that does not fit inline";
  bool whole = false;
  for (long k = 1; !whole && k < 200; ++k) {
    CAudioParamStorage store;
    defineStrings(store, {kept.c_str()});
    bool applied;
    int refused;
    {
      qeltest::RefuseBlocks refuse(k);
      applied = store.setElements(change(CAudioParamStorage::kLayoutGroup, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, layout(1)));
      refused = refuse.refused();
    }
    whole = refused == 0;
    EXPECT_EQ(applied, refused == 0) << "block " << k;
    ASSERT_TRUE(store.isDefined()) << "block " << k;
    if (applied) {
      EXPECT_EQ(store.getInfo().DataType, 0) << "block " << k;
      EXPECT_EQ(group(store, 0), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << "block " << k;
    } else {
      EXPECT_EQ(store.getInfo().DataType, 1) << "block " << k;
      EXPECT_EQ(strings(store, 0), std::vector<std::string>{kept}) << "block " << k;
      EXPECT_EQ(store.getData().getCount(), 1) << "block " << k;
    }
  }
  EXPECT_TRUE(whole) << "still refused at the last block tried";
}

// A text layout record that reaches a store on the audio thread without its room: the store is
// made there, its default texts copied through the tries. Whichever block is refused, no heap
// call, and the store as it was or the new layout with its texts.
TEST(ParamStorage, ATextLayoutRecordMadeOnTheAudioThreadIsWholeOrRefusedWithoutAThrow) {
  std::string const first = "a default text that does not fit inline (0)";
  std::string const second = "a default text that does not fit inline (1)";
  CAudioParamData source;
  std::vector<double> const keys{double(source.addString(CString(first.c_str()))),
                                 double(source.addString(CString(second.c_str())))};
  bool whole = false;
  for (long k = 1; !whole && k < 200; ++k) {
    SCOPED_TRACE(k);
    CAudioParamStorage store;
    define(store, {1, 2, 3});
    bool applied = false;
    auto const seen = qeltest::refuseKthOnTheAudioThread(k, [&] {
      applied = store.setElements(change(CAudioParamStorage::kLayoutGroup, 0, keys, layout(1, 1), false, &source));
    });
    whole = seen.refused == 0;
    EXPECT_EQ(seen.heapCalls, 0);
    EXPECT_EQ(applied, whole);
    if (applied) {
      EXPECT_EQ(strings(store, 0), (std::vector<std::string>{first, second}));
      EXPECT_EQ(text(store.getData().getString(int(defaults(store)[1]))), second);
      EXPECT_EQ(store.getData().getCount(), 4); // the defaults' items and those of group 0
    } else {
      EXPECT_EQ(store.getInfo().DataType, 0);
      EXPECT_EQ(group(store, 0), (std::vector<double>{1, 2, 3}));
    }
  }
  EXPECT_TRUE(whole) << "still refused at the last block tried";
}

// A loaded store's groups and texts pass to the store they replace without a block of their own:
// a load, or a preset's stored form, cannot fail half way once it is read.
TEST(ParamStorage, TakingAnotherStoresTextsAsksForNoBlock) {
  CAudioParamStorage taken;
  defineStrings(taken, {"old text that does not fit inline (0)", "old text (1)"});
  CAudioParamStorage read;
  defineStrings(read, {"new text that does not fit inline (0)", "new (1)", "new (2)"});
  int const lastKey = read.getData().getLastKey();
  {
    qeltest::RefuseBlocks refuse;
    taken.takeFrom(read);
    EXPECT_EQ(refuse.refused(), 0);
  }
  EXPECT_EQ(strings(taken, 0), (std::vector<std::string>{"new text that does not fit inline (0)", "new (1)", "new (2)"}));
  EXPECT_EQ(taken.getData().getCount(), 3);
  EXPECT_EQ(taken.getData().getLastKey(), lastKey);
  EXPECT_EQ(read.getGroupCount(), 0);
  EXPECT_EQ(read.getData().getCount(), 0);
}

// A string store with these groups of texts.
void defineStringGroups(CAudioParamStorage& store, std::vector<std::vector<char const*>> const& groups) {
  store.setInfo(layout(1, 1));
  for (int g = 0; g < int(groups.size()); ++g) {
    CAudioParamData source;
    std::vector<double> keys;
    for (char const* t : groups[g])
      keys.push_back(source.addString(CString(t)));
    ASSERT_TRUE(store.setElements(change(g, 0, keys, layout(1, 1), true, &source)));
  }
}

std::vector<std::vector<std::string>> stringGroups(CAudioParamStorage const& store) {
  std::vector<std::vector<std::string>> out;
  for (int g = 0; g < store.getGroupCount(); ++g)
    out.push_back(strings(store, g));
  return out;
}

// One group made ready aside (a copy of every group taken earlier, that group changed) takes its
// place in a store whose other groups changed meanwhile: they stay, and no block is asked for.
TEST(ParamStorage, AGroupMadeReadyAsideTakesItsPlaceAlone) {
  using TextGroups = std::vector<std::vector<char const*>>;
  using Texts = std::vector<std::vector<std::string>>;
  struct Case {
    char const* what;
    TextGroups live;
    TextGroups ready;
    int group;
    Texts expected;
  };
  Case const cases[] = {
      {"a group the store holds", {{"live 0"}, {"live 1 changed meanwhile", "x"}, {"live 2"}},
       {{"ready 0", "ready 0b"}, {"copy 1"}, {"copy 2"}}, 0,
       {{"ready 0", "ready 0b"}, {"live 1 changed meanwhile", "x"}, {"live 2"}}},
      {"the last group", {{"live 0"}, {"live 1"}}, {{"copy 0"}, {"ready 1"}}, 1, {{"live 0"}, {"ready 1"}}},
      {"a group past the last", {{"live 0"}}, {{"copy 0"}, {"copy 1"}, {"ready 2"}}, 2, {{"live 0"}, {}, {"ready 2"}}},
      {"past the last, the copy longer", {{"live 0"}}, {{"copy 0"}, {"ready 1"}, {"copy 2"}, {"copy 3"}}, 1,
       {{"live 0"}, {"ready 1"}}},
      {"into a store without groups", {}, {{"copy 0"}, {"ready 1"}}, 1, {{}, {"ready 1"}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    CAudioParamStorage live;
    CAudioParamStorage ready;
    defineStringGroups(live, c.live);
    defineStringGroups(ready, c.ready);
    {
      qeltest::RefuseBlocks refuse;
      EXPECT_TRUE(live.takeGroupFrom(ready, c.group));
      EXPECT_EQ(refuse.asked(), 0);
    }
    EXPECT_EQ(stringGroups(live), c.expected);
    int items = 0;
    for (auto const& g : c.expected)
      items += int(g.size());
    EXPECT_EQ(live.getData().getCount(), items); // the replaced group's items went
  }

  // Doubles: the same, without items.
  CAudioParamStorage live;
  CAudioParamStorage ready;
  define(live, {0});
  define(ready, {0});
  for (int g : {0, 1})
    EXPECT_TRUE(live.setElements(change(g, 0, {1.0 + g, 2.0 + g}, layout(1), true)));
  EXPECT_TRUE(ready.setElements(change(1, 0, {7}, layout(1), true)));
  EXPECT_TRUE(live.takeGroupFrom(ready, 1));
  EXPECT_EQ(group(live, 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(group(live, 1), (std::vector<double>{7}));

  // Nothing where the group is missing or the layout differs.
  CAudioParamStorage other;
  define(other, {0}, 2);
  EXPECT_TRUE(other.setElements(change(0, 0, {5, 5}, layout(2), true)));
  EXPECT_FALSE(live.takeGroupFrom(other, 0));
  EXPECT_FALSE(live.takeGroupFrom(ready, 2));
  EXPECT_EQ(group(live, 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(group(live, 1), (std::vector<double>{7}));
}

TEST(ParamStorage, ElementValueFallbacks) {
  CAudioParamStorage store;
  EXPECT_EQ(store.getElementValue(0, 0, 3.25), 3.25);
  define(store, {1, 2, 3});
  EXPECT_TRUE(store.setElements(change(0, 0, {7}, layout(1), true)));
  struct Case {
    int group;
    int index;
    double expected;
  } const cases[] = {{0, 0, 7}, {0, 1, 2}, {0, 2, 3}, {0, 5, 1}, {4, 1, 2}, {-1, 2, 3}, {0, -1, 1}};
  for (auto const& c : cases)
    EXPECT_EQ(store.getElementValue(c.group, c.index, -1), c.expected) << c.group << "/" << c.index;
  CAudioParamStorage noDefaults;
  noDefaults.setInfo(layout(1));
  EXPECT_EQ(noDefaults.getElementValue(0, 3, -1), -1);
}

TEST(ParamStorage, StorageRecordOfDoubles) {
  CAudioParamStorage store;
  define(store, {1, 2, 3, 4}, 2);
  EXPECT_TRUE(store.setElements(change(1, 0, {5, 6}, layout(2))));
  Bytes all;
  for (int v : {1, 2, 0, 2, 2})
    putInt(all, v);
  for (double v : {1.0, 2.0, 3.0, 4.0})
    putDouble(all, v);
  putInt(all, 1);
  putDouble(all, 5);
  putDouble(all, 6);
  EXPECT_EQ(stored(store, -1), all);
  Bytes one;
  for (int v : {1, 2, 0, 1, 1})
    putInt(one, v);
  putDouble(one, 5);
  putDouble(one, 6);
  EXPECT_EQ(stored(store, 1), one);

  CAudioParamStorage copy;
  copy.setInfo(layout(2));
  ASSERT_EQ(firstLine(loadBytes(copy, all)), "");
  ASSERT_EQ(copy.getGroupCount(), 2);
  EXPECT_EQ(group(copy, 0), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(group(copy, 1), (std::vector<double>{5, 6}));
  EXPECT_EQ(stored(copy, -1), all);
  ASSERT_EQ(firstLine(loadBytes(copy, one)), "");
  EXPECT_EQ(copy.getGroupCount(), 1);
  EXPECT_EQ(group(copy, 0), (std::vector<double>{5, 6}));
}

TEST(ParamStorage, StorageRecordOfStrings) {
  CAudioParamStorage store;
  defineStrings(store, {"same", "same"});
  Bytes expected;
  for (int v : {1, 1, 1, 1, 2})
    putInt(expected, v);
  for (int key : {1, 2}) {
    putInt(expected, key);
    putInt(expected, 1);
    putString(expected, "same");
  }
  for (int v : {2, 1, 2})
    putInt(expected, v);
  EXPECT_EQ(stored(store, -1), expected);

  CAudioParamStorage copy;
  copy.setInfo(layout(1, 1));
  ASSERT_EQ(firstLine(loadBytes(copy, expected)), "");
  EXPECT_EQ(strings(copy, 0), (std::vector<std::string>{"same", "same"}));
  EXPECT_EQ(copy.getData().getCount(), 2);
  EXPECT_EQ(stored(copy, -1), expected);

  // Raw items: the bytes come back as they were.
  CAudioParamStorage raw;
  raw.setInfo(layout(1, 2));
  CAudioParamData source;
  qel::CByteBuffer bytes;
  std::memcpy(bytes.allocinit(3), "\x01\x00\x02", 3);
  std::vector<double> keys{double(source.addRawData(bytes)), double(source.addEmptyRawData())};
  EXPECT_TRUE(raw.setElements(change(0, 0, keys, layout(1, 2), true, &source)));
  CAudioParamStorage rawCopy;
  rawCopy.setInfo(layout(1, 2));
  ASSERT_EQ(firstLine(loadBytes(rawCopy, stored(raw, -1))), "");
  auto const& back = rawCopy.getData().getRawData(int(group(rawCopy, 0)[0]));
  ASSERT_EQ(back.capacity(), 3);
  EXPECT_EQ(std::memcmp(back.data(), "\x01\x00\x02", 3), 0);
  EXPECT_EQ(rawCopy.getData().getRawData(int(group(rawCopy, 0)[1])).capacity(), 0);
}

TEST(ParamStorage, RefusedRecordsLeaveTheStore) {
  auto header = [](int version, int size, int type, int groups) {
    Bytes b;
    for (int v : {version, size, type, groups})
      putInt(b, v);
    return b;
  };
  auto withGroup = [](Bytes b, int count, int values) {
    putInt(b, count);
    for (int i = 0; i < values; ++i)
      putDouble(b, i);
    return b;
  };
  struct Case {
    char const* what;
    Bytes bytes;
    char const* error; // first line; "" for any error
  };
  // A gap with no default elements holds empty texts.
  Case const cases[] = {
      {"version", header(2, 1, 0, 1), "Unsupported data set version 2."},
      {"size", header(1, 2, 0, 1), "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
      {"type", header(1, 1, 1, 1), "Unsupported storage format (esize=1, dtype=1; should be: esize=1, dtype=0)."},
      {"negative groups", header(1, 1, 0, -1), "Invalid group count -1 in a parameter record."},
      {"too many groups", header(1, 1, 0, 0x7fffffff), "Invalid group count 2147483647 in a parameter record."},
      {"negative elements", withGroup(header(1, 1, 0, 1), -1, 0), "Invalid element count -1 in a parameter record."},
      {"elements beyond the bytes", withGroup(header(1, 1, 0, 1), 3, 2), "Invalid element count 3 in a parameter record."},
      {"huge elements", withGroup(header(1, 1, 0, 1), 0x7fffffff, 0), "Invalid element count 2147483647 in a parameter record."},
      {"cut short", header(1, 1, 0, 1), ""},
      {"second group cut short", withGroup(withGroup(header(1, 1, 0, 2), 1, 1), 1, 0), ""},
  };
  for (auto const& c : cases) {
    CAudioParamStorage store;
    define(store, {4, 5});
    EXPECT_TRUE(store.setElements(change(1, 0, {6}, layout(1))));
    long err = loadBytes(store, c.bytes);
    ASSERT_NE(err, 0) << c.what;
    std::string line = firstLine(err);
    if (*c.error) {
      EXPECT_EQ(line, c.error) << c.what;
    }
    EXPECT_EQ(store.getGroupCount(), 2) << c.what;
    EXPECT_EQ(group(store, 0), (std::vector<double>{4, 5})) << c.what;
    EXPECT_EQ(group(store, 1), (std::vector<double>{6})) << c.what;
  }

  // Keys: a bad map or key list leaves the strings and their items.
  Bytes badType = header(1, 1, 1, 1);
  for (int v : {1, 1, 3, 0})
    putInt(badType, v);
  Bytes badKeys = header(1, 1, 1, 1);
  for (int v : {0, -1})
    putInt(badKeys, v);
  Bytes negativeMap = header(1, 1, 1, 1);
  putInt(negativeMap, -2);
  for (auto const& bytes : {badType, badKeys, negativeMap}) {
    CAudioParamStorage store;
    defineStrings(store, {"kept"});
    EXPECT_NE(firstLine(loadBytes(store, bytes)), "");
    EXPECT_EQ(strings(store, 0), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(store.getData().getCount(), 1);
  }
  CAudioParamStorage store;
  defineStrings(store, {"kept"});
  EXPECT_EQ(firstLine(loadBytes(store, badType)), "Unknown data type 3 encountered");
  EXPECT_EQ(firstLine(loadBytes(store, negativeMap)), "Invalid data map item count -2 in a parameter record.");
  CAudioParamStorage undefined;
  EXPECT_EQ(firstLine(loadBytes(undefined, header(1, 1, 0, 0))), "The value store has no valid layout.");
}

TEST(ParamStorage, DefaultValuesText) {
  qeltest::ConverterTree tree;
  auto* real = tree.make<qel::CAudioParamConverterReal>("audio:cvt-real", "real", {});
  CAudioParamInfo info;
  info.Converters.add(qel::cptr<qel::CAudioParamConverter const*>(real));
  info.Converters.add(qel::cptr<qel::CAudioParamConverter const*>(real));
  qeltest::setRange(info, {{-10, 10}, {-10, 10}});

  info.Info = layout(1);
  CAudioParamStorage single;
  ASSERT_EQ(firstLine(single.parseValues(CString("0.5,1;2"), info)), "");
  ASSERT_EQ(single.getGroupCount(), 2);
  EXPECT_EQ(group(single, 0), (std::vector<double>{0.5, 1}));
  EXPECT_EQ(group(single, 1), (std::vector<double>{2}));
  EXPECT_EQ(defaults(single), (std::vector<double>{0.5, 1}));

  info.Info = layout(2);
  CAudioParamStorage pairs;
  ASSERT_EQ(firstLine(pairs.parseValues(CString("1 2,3 4"), info)), "");
  ASSERT_EQ(pairs.getGroupCount(), 1);
  EXPECT_EQ(group(pairs, 0), (std::vector<double>{1, 2, 3, 4}));

  struct Case {
    int size;
    char const* text;
    char const* error;
  } const cases[] = {
      {2, "1,2 3", "Not enough default elements at pos 1."},
      {2, "1 2,3", "Not enough default elements at pos 5."},
      {2, "1 2 3", "Default values parsing error."},
      {1, "1;", "Default values parsing error."},
      {1, "", "Default values parsing error."},
      {1, "1,,2", "Default values parsing error."},
      {1, "1 2", "Default values parsing error."},
      {1, "abc", "Default values parsing error."},
  };
  for (auto const& c : cases) {
    info.Info = layout(c.size);
    CAudioParamStorage store;
    EXPECT_EQ(firstLine(store.parseValues(CString(c.text), info)), c.error) << c.text;
  }

  info.Info = layout(1);
  CAudioParamStorage clamped;
  ASSERT_EQ(firstLine(clamped.parseValues(CString("1,5e3,-2,5"), info)), ""); // "," also separates here
  EXPECT_EQ(group(clamped, 0), (std::vector<double>{1, 10, -2, 5}));

  info.Info = layout(1, 1);
  CAudioParamStorage texts;
  ASSERT_EQ(firstLine(texts.parseValues(CString("a b,c;d"), info)), "");
  EXPECT_EQ(strings(texts, 0), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(strings(texts, 1), (std::vector<std::string>{"d"}));
  EXPECT_EQ(texts.getData().getCount(), 5); // defaults have items of their own
}

TEST(ParamStorage, ClampAndCopyFromDescription) {
  CAudioParamInfo info;
  info.Info = layout(2);
  qeltest::setRange(info, {{0, 1}, {10, -10}});
  CAudioParamStorage store;
  define(store, {-1, 20, 0.5, std::nan(""), 2, -20}, 2);
  store.clampValues(info);
  std::vector<double> values = group(store, 0);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 10);
  EXPECT_EQ(values[2], 0.5);
  EXPECT_TRUE(std::isnan(values[3]));
  EXPECT_EQ(values[4], 1);
  EXPECT_EQ(values[5], -10);

  info.DefValues.setInfo(layout(2));
  EXPECT_TRUE(info.DefValues.setElements(change(0, 0, {1, 2, 3, 4}, layout(2), true)));
  EXPECT_TRUE(info.DefValues.setElements(change(1, 0, {5, 6}, layout(2), true)));
  CAudioParamStorage all;
  all.copyParamInfo(info, -1, -1);
  ASSERT_EQ(all.getGroupCount(), 2);
  EXPECT_EQ(group(all, 0), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(group(all, 1), (std::vector<double>{5, 6}));
  EXPECT_EQ(defaults(all), (std::vector<double>{1, 2, 3, 4}));
  CAudioParamStorage firstOnly;
  firstOnly.copyParamInfo(info, 0, 0);
  ASSERT_EQ(firstOnly.getGroupCount(), 1);
  EXPECT_EQ(group(firstOnly, 0), (std::vector<double>{1, 2}));
  CAudioParamStorage second;
  second.copyParamInfo(info, 1, -1);
  ASSERT_EQ(second.getGroupCount(), 2);
  EXPECT_EQ(second.getElementCount(0), 0);
  EXPECT_EQ(group(second, 1), (std::vector<double>{5, 6}));
}

// The copy the audio side makes of an item, string or raw, or of an absent item or one of another
// type (an empty item of the type asked for): on the audio thread, whichever block is refused, no
// heap call, and the copy whole under the next key or the map as it was, nothing of it left.
TEST(ParamData, ACopyOnTheAudioThreadIsWholeOrNoneWithoutAThrow) {
  std::string const longText = "a text longer than a string holds inline";
  qel::CByteBuffer bytes;
  std::memset(bytes.allocinit(200), 0x5a, 200); // past a byte buffer's inline room
  CAudioParamData source;
  int const textKey = source.addString(CString(longText.c_str()));
  int const rawKey = source.addRawData(bytes);
  struct Case {
    char const* what;
    int key;
    int dataType;
    std::string text; // the copy's text (strings)
    int byteCount;    // the copy's byte count (raw)
  } const cases[] = {
      {"a string", textKey, 1, longText, 0},
      {"raw bytes", rawKey, 2, "", 200},
      {"an absent string", 99, 1, "", 0},
      {"raw bytes asked for as a string", rawKey, 1, "", 0},
      {"a string asked for as raw bytes", textKey, 2, "", 0},
  };
  for (auto const& c : cases) {
    bool whole = false;
    for (long k = 1; !whole && k < 100; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(k));
      CAudioParamData map;
      map.addString(CString("held"));
      int copied = -1;
      auto const seen = qeltest::refuseKthOnTheAudioThread(k, [&] { copied = map.tryCopyItem(c.key, source, c.dataType); });
      whole = seen.refused == 0;
      EXPECT_EQ(seen.heapCalls, 0);
      EXPECT_EQ(copied, whole ? 2 : 0);
      EXPECT_EQ(map.getCount(), whole ? 2 : 1);
      EXPECT_EQ(map.getLastKey(), whole ? 2 : 1);
      EXPECT_EQ(text(map.getString(1)), "held");
      if (!whole)
        continue;
      ASSERT_NE(map.findItem(2), nullptr);
      EXPECT_EQ(map.findItem(2)->getDataType(), c.dataType);
      EXPECT_EQ(text(map.getString(2)), c.text);
      qel::CByteBuffer const& copy = map.getRawData(2);
      ASSERT_EQ(copy.capacity(), c.byteCount);
      if (c.byteCount > 0) {
        EXPECT_NE(copy.data(), source.getRawData(rawKey).data());
        EXPECT_EQ(std::memcmp(copy.data(), source.getRawData(rawKey).data(), size_t(c.byteCount)), 0);
      }
    }
    EXPECT_TRUE(whole) << c.what << ": still refused at the last block tried";
  }
}

TEST(ParamData, KeysItemsAndRecords) {
  CAudioParamData map;
  EXPECT_EQ(map.addString(CString("a")), 1);
  qel::CByteBuffer bytes;
  std::memcpy(bytes.allocinit(2), "xy", 2);
  EXPECT_EQ(map.moveRawData(bytes), 2);
  EXPECT_EQ(bytes.capacity(), 0);
  map.removeItem(2);
  EXPECT_EQ(map.addEmptyRawData(), 3);
  EXPECT_EQ(text(map.getString(3)), "");
  EXPECT_EQ(&map.getRawData(1), &CAudioParamData::EmptyRawData);
  EXPECT_EQ(&map.getRawData(7), &CAudioParamData::EmptyRawData);

  Bytes record;
  putInt(record, 2);
  putInt(record, 4);
  putInt(record, 1);
  putString(record, "four");
  putInt(record, 9);
  putInt(record, 2);
  putInt(record, 2);
  record.push_back('h');
  record.push_back('i');
  qel::CMemoryReader reader(record.data(), int(record.size()));
  ASSERT_EQ(firstLine(map.load(reader)), "");
  EXPECT_EQ(map.getCount(), 2);
  EXPECT_EQ(text(map.getString(4)), "four");
  EXPECT_EQ(map.getRawData(9).capacity(), 2);
  EXPECT_EQ(map.addString(CString("next")), 10);
  qel::CWriteSeqBuffer out(256);
  map.removeItem(10);
  ASSERT_EQ(map.store(out), 0);
  EXPECT_EQ(qeltest::bytesOf(out), record);

  CAudioParamData copy;
  copy.assign(map);
  EXPECT_EQ(copy.getLastKey(), 10);
  EXPECT_EQ(text(copy.getString(4)), "four");
  EXPECT_EQ(copy.copyItem(4, map), 11);
  EXPECT_EQ(text(copy.getString(11)), "four");

  // A raw count that is negative or beyond the bytes is refused and the map stays.
  for (int count : {-1, 3, INT_MAX}) {
    Bytes bad;
    for (int v : {1, 5, 2, count})
      putInt(bad, v);
    bad.push_back('z');
    qel::CMemoryReader badReader(bad.data(), int(bad.size()));
    EXPECT_EQ(firstLine(map.load(badReader)), "Invalid raw byte count " + std::to_string(count) + " in a parameter record.");
    EXPECT_EQ(map.getCount(), 2);
    EXPECT_EQ(text(map.getString(4)), "four");
  }
}

} // namespace
