#include "Audio/CAudioEvent.h"
#include "Audio/CAudioRecordLimits.h"

#include <gtest/gtest.h>

#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"

using namespace qel;
using qeltest::change;
using qeltest::groupOf;
using qeltest::valuesOf;

namespace {

struct Range {
  int first;
  std::vector<double> values;
  bool endOfGroup;
};

// A store of one group holding 0..9 (defaults 100, 101, ...), so that every merge result can be
// compared with the two changes applied one after the other.
void prepare(CAudioParamStorage& s) {
  std::vector<double> defs = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  s.setElements(change(9999, 0, defs, true));
  std::vector<double> start = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  s.setElements(change(0, 0, start, true));
}

} // namespace

TEST(CAudioEvent, MergesAsTheTwoChangesAppliedInOrder) {
  struct Case {
    char const* what;
    Range event;
    Range change;
    bool merged;
    Range result;
  };
  Case const cases[] = {
      {"after, adjacent", {0, {10, 11}, false}, {2, {12, 13}, false}, true, {0, {10, 11, 12, 13}, false}},
      {"after, gap", {0, {10, 11}, false}, {5, {15, 16}, false}, false, {0, {10, 11}, false}},
      {"after, one adjacent", {0, {10, 11}, false}, {2, {12}, false}, true, {0, {10, 11, 12}, false}},
      {"inside", {0, {10, 11, 12, 13}, false}, {1, {21}, false}, true, {0, {10, 21, 12, 13}, false}},
      {"inside, end of group", {0, {10, 11, 12, 13}, false}, {1, {21}, true}, true, {0, {10, 21}, true}},
      {"overlapping the end", {1, {11, 12}, true}, {2, {22, 23}, false}, true, {1, {11, 22, 23}, true}},
      {"before, end of group", {2, {12, 13}, false}, {0, {20, 21}, true}, true, {0, {20, 21}, true}},
      {"same start, end of group", {0, {10, 11, 12}, false}, {0, {20}, true}, true, {0, {20}, true}},
      {"before, adjacent", {2, {12, 13}, true}, {0, {20, 21}, false}, true, {0, {20, 21, 12, 13}, true}},
      {"before, gap", {2, {12, 13}, false}, {0, {20}, false}, false, {2, {12, 13}, false}},
      {"before, overlapping", {2, {12, 13, 14}, false}, {1, {21, 22}, false}, true, {1, {21, 22, 13, 14}, false}},
      {"covering", {1, {11, 12}, true}, {0, {20, 21, 22, 23}, false}, true, {0, {20, 21, 22, 23}, true}},
      {"same range", {3, {13, 14}, false}, {3, {23, 24}, false}, true, {3, {23, 24}, false}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CAudioEventList list;
    CAudioEvent* event = list.addEvent(nullptr, change(0, c.event.first, c.event.values, c.event.endOfGroup));
    ASSERT_NE(event, nullptr);
    auto later = change(0, c.change.first, c.change.values, c.change.endOfGroup);
    ASSERT_EQ(event->combine(later), c.merged);
    EXPECT_EQ(event->Change.FirstElement, c.result.first);
    EXPECT_EQ(valuesOf(event->Change), c.result.values);
    EXPECT_EQ(event->Change.EndOfGroup, c.result.endOfGroup);
    if (c.merged) {
      CAudioParamStorage oneByOne, merged;
      prepare(oneByOne);
      prepare(merged);
      oneByOne.setElements(change(0, c.event.first, c.event.values, c.event.endOfGroup));
      oneByOne.setElements(later);
      merged.setElements(event->Change);
      EXPECT_EQ(groupOf(merged, 0), groupOf(oneByOne, 0));
    }
  }
}

TEST(CAudioEvent, MergesKeysWithTheirItemsAndRefusesAnotherLayout) {
  CAudioParamStorageInfo strings;
  strings.DataType = 1;
  CAudioParamData first, second;
  std::vector<double> keys = {double(first.addString(CString("a"))), double(first.addString(CString("b")))};
  auto c1 = change(0, 0, keys, false, strings);
  c1.Data = &first;
  CAudioEventList list;
  CAudioEvent* event = list.addEvent(nullptr, c1);
  std::vector<double> key = {double(second.addString(CString("c")))};
  auto c2 = change(0, 1, key, false, strings);
  c2.Data = &second;
  ASSERT_TRUE(event->combine(c2));
  ASSERT_EQ(event->Change.ElementCount, 2);
  EXPECT_EQ(qeltest::text(event->Data.getString(keyOfValue(event->Change.Values[0]))), "a");
  EXPECT_EQ(qeltest::text(event->Data.getString(keyOfValue(event->Change.Values[1]))), "c");
  EXPECT_EQ(event->Data.getCount(), 2); // the item of "b" went with its element

  std::vector<double> one = {1};
  EXPECT_FALSE(event->combine(change(0, 0, one, false)));
}

TEST(CAudioEventList, MergesOnlyIntoTheLastEventAfterTheLastLayoutRecord) {
  CAudioParam paramA, paramB;
  CAudioParam* a = &paramA;
  CAudioParam* b = &paramB;
  std::vector<double> v = {1}, w = {2}, x = {3};
  CAudioEventList list;
  list.addEvent(a, change(0, 0, v, true));
  list.addEvent(b, change(0, 0, v, true));
  EXPECT_TRUE(list.combineEvent(a, change(0, 0, w, true)));
  EXPECT_FALSE(list.combineEvent(a, change(1, 0, w, true))); // no event of group 1
  EXPECT_FALSE(list.combineEvent(a, change(9999, 0, w, true)));
  list.addEvent(a, change(9999, 0, w, true));
  EXPECT_FALSE(list.combineEvent(a, change(0, 0, x, true))); // the event before the layout record is out of reach
  list.addEvent(a, change(0, 0, x, true));
  EXPECT_TRUE(list.combineEvent(a, change(0, 0, v, true)));
  ASSERT_EQ(list.getCount(), 4);
  EXPECT_EQ(valuesOf(list.getHead()->event->Change), w);
  EXPECT_EQ(valuesOf(list.getHead()->next->next->next->event->Change), v);
}

TEST(CAudioEventList, SharedEventsLiveUntilTheLastListDropsThem) {
  std::vector<double> v = {1, 2, 3};
  CAudioEventList first;
  CAudioEvent* event = first.addEvent(nullptr, change(0, 0, v, true));
  {
    CAudioEventList second;
    ASSERT_TRUE(second.appendEvent(event));
    EXPECT_EQ(event->RefCount.load(), 2);
    first.clear();
    EXPECT_EQ(event->RefCount.load(), 1);
    EXPECT_EQ(valuesOf(second.getHead()->event->Change), v);
  }
  // Cleared items are reused: a list that held many events takes them again without growing.
  CAudioEventList list;
  for (int i = 0; i < 100; ++i)
    list.addEvent(nullptr, change(0, 0, v, true));
  list.clear();
  long const before = qeltest::heapCallCount();
  for (int i = 0; i < 100; ++i)
    list.addEvent(nullptr, change(0, 0, v, true));
  list.clear();
  EXPECT_EQ(qeltest::heapCallCount() - before, 0);
}
