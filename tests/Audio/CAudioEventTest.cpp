#include "Audio/CAudioEvent.h"
#include "Audio/CAudioRecordLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"
#include "Audio/RealtimeRefusal.h"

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
  EXPECT_TRUE(s.setElements(change(9999, 0, defs, true)));
  std::vector<double> start = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(s.setElements(change(0, 0, start, true)));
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
      EXPECT_TRUE(oneByOne.setElements(change(0, c.event.first, c.event.values, c.event.endOfGroup)));
      EXPECT_TRUE(oneByOne.setElements(later));
      EXPECT_TRUE(merged.setElements(event->Change));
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

// A text change merged into a queued event copies its texts first: whichever block is refused,
// the event keeps every text it held (the change is then queued on its own), or takes the change
// whole. The merge runs where the change's values are already applied, so it must not fail half way.
// On the audio thread, as an event made of a text change there, it calls no heap: nothing is thrown.
TEST(CAudioEvent, ARefusedBlockLeavesAMergedTextWholeOrAsItWas) {
  CAudioParamStorageInfo strings;
  strings.DataType = 1;
  // Texts longer than a string's inline room, so that their copies ask for blocks too.
  std::string const a = "a held text that does not fit inline";
  std::string const b = "b held text that does not fit inline";
  std::string const c = "c new text that does not fit inline";
  std::string const d = "d new text that does not fit inline";
  struct Case {
    char const* what;
    int first;
    bool endOfGroup;
    std::vector<std::string> merged;
  };
  Case const cases[] = {
      {"over the second", 1, false, {a, c, d}},
      {"after the end", 2, false, {a, b, c, d}},
      {"taking the group", 0, true, {c, d}},
  };
  auto textsOf = [](CAudioEvent const& event) {
    std::vector<std::string> out;
    for (int i = 0; i < event.Change.ElementCount; ++i)
      out.push_back(qeltest::text(event.Data.getString(keyOfValue(event.Change.Values[i]))));
    return out;
  };
  for (Case const& x : cases) {
    bool whole = false;
    for (long k = 1; !whole && k < 100; ++k) {
      SCOPED_TRACE(std::string(x.what) + ", block " + std::to_string(k));
      CAudioParamData held, added;
      std::vector<double> keys = {double(held.addString(CString(a.c_str()))), double(held.addString(CString(b.c_str())))};
      auto c1 = change(0, 0, keys, false, strings);
      c1.Data = &held;
      CAudioEventList list;
      CAudioEvent* event = list.addEvent(nullptr, c1);
      ASSERT_NE(event, nullptr);
      std::vector<double> more = {double(added.addString(CString(c.c_str()))), double(added.addString(CString(d.c_str())))};
      auto c2 = change(0, x.first, more, x.endOfGroup, strings);
      c2.Data = &added;
      bool merged = false;
      auto const seen = qeltest::refuseKthOnTheAudioThread(k, [&] { merged = event->combine(c2); });
      whole = seen.refused == 0;
      EXPECT_EQ(seen.heapCalls, 0);
      EXPECT_EQ(merged, whole);
      EXPECT_EQ(textsOf(*event), merged ? x.merged : (std::vector<std::string>{a, b}));
      EXPECT_EQ(event->Data.getCount(), event->Change.ElementCount);
    }
    EXPECT_TRUE(whole) << x.what << ": still refused at the last block tried";
  }

  CAudioParamData texts;
  std::vector<double> const keys = {double(texts.addString(CString(a.c_str()))), double(texts.addString(CString(b.c_str())))};
  auto made = change(0, 0, keys, true, strings);
  made.Data = &texts;
  bool whole = false;
  for (long k = 1; !whole && k < 100; ++k) {
    SCOPED_TRACE("made, block " + std::to_string(k));
    CAudioEvent* event = nullptr;
    auto const seen = qeltest::refuseKthOnTheAudioThread(k, [&] { event = CAudioEvent::create(nullptr, made); });
    whole = seen.refused == 0;
    EXPECT_EQ(seen.heapCalls, 0);
    EXPECT_EQ(event != nullptr, whole);
    if (event == nullptr)
      continue;
    EXPECT_EQ(textsOf(*event), (std::vector<std::string>{a, b}));
    EXPECT_EQ(event->Data.getCount(), 2);
    event->release();
  }
  EXPECT_TRUE(whole) << "made: still refused at the last block tried";
}

namespace {

// Queues the change as the collector does: a new event, numbered, handed to the pending rule.
bool queue(CAudioEventList& list, CAudioParam* param, CAudioParamChangeData const& c, uint32_t sequence = 0) {
  CAudioEvent* event = CAudioEvent::create(param, c);
  event->MainSequence = sequence;
  bool const queued = list.queueLatest(event);
  event->release();
  return queued;
}

// What a store holds, group by group, its default elements first.
std::vector<std::vector<double>> contents(CAudioParamStorage const& s) {
  if (!s.isDefined())
    return {{-1}};
  std::vector<std::vector<double>> out{s.getDefValues().data() == nullptr
                                           ? std::vector<double>{}
                                           : std::vector<double>(s.getDefValues().data(), s.getDefValues().data() + s.getDefValueCount())};
  for (int g = 0; g < s.getGroupCount(); ++g)
    out.push_back(groupOf(s, g));
  return out;
}

} // namespace

// The merge of the pending rule, against its plain form: the queued changes and the new one
// applied one after the other. A change merges only into the last event of its parameter and group
// queued after that parameter's last layout record, and a layout record never merges.
TEST(CAudioEventList, CombinesOnlyIntoTheLastEventOfTheParameterAndGroupAfterItsLayout) {
  struct Queued {
    int param;
    int group;
    int first;
    std::vector<double> values;
    bool endOfGroup;
  };
  struct Case {
    char const* what;
    std::vector<Queued> queued;
    Queued change;
    bool merged;
    int into; // the queued event that takes the change, when merged
  };
  Case const cases[] = {
      {"adjacent", {{0, 0, 0, {10, 11}, false}}, {0, 0, 2, {12, 13}, false}, true, 0},
      {"a gap", {{0, 0, 0, {10, 11}, false}}, {0, 0, 5, {15}, false}, false, -1},
      {"the end of the group from before the event", {{0, 0, 2, {12, 13}, false}}, {0, 0, 0, {20}, true}, true, 0},
      {"the last event of the group, not an earlier one",
       {{0, 0, 0, {10, 11}, false}, {0, 0, 5, {15}, false}}, {0, 0, 6, {16}, false}, true, 1},
      {"another group", {{0, 1, 0, {10}, false}}, {0, 0, 1, {11}, false}, false, -1},
      {"another parameter", {{1, 0, 0, {10}, false}}, {0, 0, 1, {11}, false}, false, -1},
      {"past the other parameter's events",
       {{0, 0, 0, {10}, false}, {1, 0, 0, {30}, true}}, {0, 0, 1, {11}, false}, true, 0},
      {"a layout record", {{0, 9999, 0, {100, 101}, true}}, {0, 9999, 0, {102}, true}, false, -1},
      {"behind a layout record",
       {{0, 0, 0, {10}, false}, {0, 9999, 0, {100}, true}}, {0, 0, 1, {11}, false}, false, -1},
      {"after a layout record",
       {{0, 0, 0, {10}, false}, {0, 9999, 0, {100}, true}, {0, 0, 0, {20}, false}}, {0, 0, 1, {21}, false}, true, 2},
      {"behind another parameter's layout record", {{0, 0, 0, {10}, false}, {1, 9999, 0, {100}, true}},
       {0, 0, 1, {11}, false}, true, 0},
  };
  CAudioParam params[2];
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CAudioEventList list;
    std::vector<CAudioEvent*> events;
    for (Queued const& q : c.queued)
      events.push_back(list.addEvent(&params[q.param], change(q.group, q.first, q.values, q.endOfGroup)));
    Queued const& n = c.change;
    CAudioParamChangeData const later = change(n.group, n.first, n.values, n.endOfGroup);
    CAudioEventListItem* merged = nullptr;
    ASSERT_EQ(list.combineEvent(&params[n.param], later, &merged), c.merged);
    if (c.merged) {
      ASSERT_NE(merged, nullptr);
      EXPECT_EQ(merged->event, events[size_t(c.into)]);
    } else {
      // Not merged: queued as an event of its own, as the collector does.
      EXPECT_NE(list.addEvent(&params[n.param], later), nullptr);
    }
    EXPECT_EQ(list.getCount(), int(c.queued.size()) + (c.merged ? 0 : 1));
    for (int p = 0; p < 2; ++p) {
      CAudioParamStorage byList, inOrder;
      for (CAudioParamStorage* s : {&byList, &inOrder}) {
        EXPECT_TRUE(s->setElements(change(9999, 0, {-100, -101}, true)));
        EXPECT_TRUE(s->setElements(change(0, 0, {-1, -2, -3, -4, -5, -6, -7}, true)));
      }
      for (Queued const& q : c.queued) {
        if (q.param == p) {
          EXPECT_TRUE(inOrder.setElements(change(q.group, q.first, q.values, q.endOfGroup)));
        }
      }
      if (n.param == p) {
        EXPECT_TRUE(inOrder.setElements(later));
      }
      for (CAudioEventListItem* item = list.getHead(); item; item = item->next) {
        if (item->event->Param == &params[p]) {
          EXPECT_TRUE(byList.setElements(item->event->Change));
        }
      }
      EXPECT_EQ(contents(byList), contents(inOrder)) << "parameter " << p;
    }
  }
}

TEST(CAudioEventList, QueuesOnlyWhatNoLaterChangeMadeVoid) {
  CAudioParam paramA, paramB;
  CAudioParam* a = &paramA;
  CAudioParam* b = &paramB;
  CAudioEventList list;
  queue(list, a, change(0, 0, {1, 1}, false));
  queue(list, b, change(0, 0, {1}, true));
  queue(list, a, change(0, 1, {2}, false)); // merged into a's event of group 0
  queue(list, a, change(1, 0, {3}, true), 3);
  ASSERT_EQ(list.getCount(), 3);
  EXPECT_EQ(valuesOf(list.getHead()->event->Change), (std::vector<double>{1, 2}));

  // A change with a gap to the last event of its group is queued after it; one that rewrites
  // earlier events whole drops them and is queued last.
  queue(list, a, change(0, 4, {4}, false), 4);
  EXPECT_EQ(list.getCount(), 4);
  queue(list, a, change(0, 0, {5, 5, 5, 5, 5}, false), 5);
  ASSERT_EQ(list.getCount(), 3);
  EXPECT_EQ(list.getHead()->event->Param, b);
  EXPECT_EQ(valuesOf(list.getHead()->next->next->event->Change), (std::vector<double>{5, 5, 5, 5, 5}));
  // ... but not an event that ends its group before elements the later change leaves alone.
  queue(list, b, change(0, 0, {6}, false));
  ASSERT_EQ(list.getCount(), 3);
  EXPECT_EQ(valuesOf(list.getHead()->event->Change), (std::vector<double>{6}));
  EXPECT_TRUE(list.getHead()->event->Change.EndOfGroup);

  // A layout record drops every event of its parameter, and later changes stay behind it.
  queue(list, a, change(9999, 0, {7}, true), 6);
  ASSERT_EQ(list.getCount(), 2);
  queue(list, a, change(0, 0, {8}, true), 7);
  queue(list, a, change(9999, 0, {9}, true), 8);
  ASSERT_EQ(list.getCount(), 2);
  EXPECT_EQ(list.getHead()->event->Param, b);
  EXPECT_EQ(list.getHead()->next->event->Change.Group, 9999);
  EXPECT_EQ(valuesOf(list.getHead()->next->event->Change), (std::vector<double>{9}));
}

// The pending rule against its plain form, applying every change in order: random runs of changes
// of two parameters (layout records, any group, first element, count and end of group, now and
// then one of another layout) leave stores of any starting contents alike, and no two events of a
// parameter left after its layout record are of the same group, layout and elements.
TEST(CAudioEventList, QueuedLatestLeavesEveryStoreAsTheChangesInOrder) {
  uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  CAudioParam params[2];
  double made = 0;
  for (int run = 0; run < 3000; ++run) {
    SCOPED_TRACE(run);
    CAudioEventList list;
    struct Made {
      int param;
      CAudioParamChangeData change;
      std::vector<double> values;
    };
    std::vector<Made> sequence;
    // Every other run numbers its changes, as the main thread does those of a parameter the audio
    // thread automates.
    bool const numbered = run % 2 == 1;
    int const length = 1 + next(40);
    for (int i = 0; i < length; ++i) {
      Made m;
      m.param = next(2);
      bool const layout = next(12) == 0;
      int const count = layout ? 1 + next(3) : next(4);
      for (int k = 0; k < count; ++k)
        m.values.push_back(++made);
      m.change = change(layout ? 9999 : next(3), layout ? 0 : next(7), m.values, layout || next(2) == 0,
                        next(30) == 0 && !layout ? qeltest::doubles(2) : qeltest::doubles());
      sequence.push_back(m);
    }
    for (size_t i = 0; i < sequence.size(); ++i) {
      Made& m = sequence[i];
      m.change.Values = m.values.empty() ? nullptr : m.values.data();
      ASSERT_TRUE(queue(list, &params[m.param], m.change, numbered ? uint32_t(i + 1) : 0));
    }
    // A numbered event holds only values of the change its number names: a host point that the
    // audio thread kept back is weighed against that number for each element the event sets.
    for (CAudioEventListItem* item = list.getHead(); numbered && item; item = item->next) {
      CAudioEvent const* e = item->event;
      ASSERT_GE(e->MainSequence, 1u);
      ASSERT_LE(e->MainSequence, sequence.size());
      Made const& named = sequence[e->MainSequence - 1];
      std::vector<double> const held = valuesOf(e->Change);
      for (double v : held)
        EXPECT_NE(std::find(named.values.begin(), named.values.end(), v), named.values.end())
            << "event " << e->MainSequence << " holds " << v << ", a value of an older change";
    }
    for (int p = 0; p < 2; ++p) {
      // Any contents the stores may start from: defaults and groups of a few elements.
      CAudioParamStorage byList, inOrder;
      std::vector<double> defaults;
      for (int k = 0, n = 1 + next(3); k < n; ++k)
        defaults.push_back(100 + k);
      EXPECT_TRUE(byList.setElements(change(9999, 0, defaults, true)));
      EXPECT_TRUE(inOrder.setElements(change(9999, 0, defaults, true)));
      for (int g = 0, groups = next(4); g < groups; ++g) {
        std::vector<double> values;
        for (int k = 0, n = next(6); k < n; ++k)
          values.push_back(-1 - 10 * g - k);
        EXPECT_TRUE(byList.setElements(change(g, 0, values, true)));
        EXPECT_TRUE(inOrder.setElements(change(g, 0, values, true)));
      }
      for (Made const& m : sequence) {
        if (m.param == p) {
          EXPECT_TRUE(inOrder.setElements(m.change));
        }
      }
      std::vector<CAudioParamChangeData const*> left;
      for (CAudioEventListItem* item = list.getHead(); item; item = item->next) {
        if (item->event->Param != &params[p])
          continue;
        EXPECT_TRUE(byList.setElements(item->event->Change));
        left.push_back(&item->event->Change);
      }
      EXPECT_EQ(contents(byList), contents(inOrder)) << "parameter " << p;
      for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_TRUE(left[i]->Group != 9999 || i == 0) << "a layout record after other events";
        for (size_t j = i + 1; j < left.size(); ++j) {
          bool const same = left[i]->Group == left[j]->Group && left[i]->Info == left[j]->Info &&
                            left[i]->FirstElement == left[j]->FirstElement &&
                            left[i]->ElementCount == left[j]->ElementCount && left[i]->EndOfGroup == left[j]->EndOfGroup;
          EXPECT_FALSE(same) << "two events of the same elements";
        }
      }
    }
  }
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
    EXPECT_NE(list.addEvent(nullptr, change(0, 0, v, true)), nullptr);
  list.clear();
  long const before = qeltest::heapCallCount();
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(list.addEvent(nullptr, change(0, 0, v, true)), nullptr);
  list.clear();
  EXPECT_EQ(qeltest::heapCallCount() - before, 0);
}
