#include "Audio/CAudioParamCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioRecordLimits.h"
#include "Core/CRealtimeThread.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamTestSupport.h"
#include "Support/RefuseBlocks.h"

using namespace qel;
using qeltest::change;
using qeltest::groupOf;
using qeltest::Instance;
using qeltest::queued;
using qeltest::valuesOf;

namespace {

// A process's side of a subscription: its list, private store and dirty flag.
struct Process {
  CAudioEventList events;
  CAudioParamStorage store;
  bool dirty = false;
  CAudioParamSubscriber* subscription = nullptr;

  // Applies and drops what arrived, as a process does per chunk (memory given).
  void apply() {
    for (CAudioEventListItem* item = events.getHead(); item; item = item->next)
      EXPECT_TRUE(item->event->applyTo(store)) << "a process's copy was refused";
    events.clear();
    dirty = false;
  }
};

void set(CAudioParam* p, int group, int first, std::vector<double> const& values, bool endOfGroup) {
  p->setElements(change(group, first, values, endOfGroup), nullptr, queued());
}

std::vector<std::string> textsOf(CAudioParamStorage const& s, int g) {
  std::vector<std::string> texts;
  for (double key : groupOf(s, g))
    texts.push_back(qeltest::text(s.getData().getString(keyOfValue(key))));
  return texts;
}

// What a store says to whoever reads it: its layout, default elements and groups, texts by their
// items (keys differ from store to store).
std::string storeContents(CAudioParamStorage const& s) {
  if (!s.isDefined())
    return "undefined";
  CAudioParamStorageInfo const& info = s.getInfo();
  std::ostringstream out;
  out << "size " << info.ElementSize << " type " << info.DataType << " defaults";
  auto value = [&](double v) {
    if (info.DataType == 0)
      out << ' ' << v;
    else
      out << " '" << qeltest::text(s.getData().getString(keyOfValue(v))) << "'";
  };
  for (int i = 0; i < s.getDefValueCount(); ++i)
    value(s.getDefValues().data()[i]);
  for (int g = 0; g < s.getGroupCount(); ++g) {
    out << " |";
    for (int i = 0; i < s.getElementCount(g) * info.ElementSize; ++i)
      value(s.getValues(g)[i]);
  }
  return out.str();
}

// A description of the layout whose one default group holds `values`, texts for a layout of
// keys (each value then names the text of its number).
CAudioParamInfo* description(qeltest::Instance& instance, std::string const& name, CAudioParamStorageInfo const& layout,
                             std::vector<double> const& values) {
  auto* info = qeltest::makeInfo(name.c_str(), {}, layout);
  instance.infos.push_back(info);
  CAudioParamData texts;
  std::vector<double> keys = values;
  if (layout.DataType != 0) {
    for (double& v : keys)
      v = texts.addString(CString(("text " + std::to_string(int(v))).c_str()));
  }
  auto record = change(CAudioParamStorage::kLayoutGroup, 0, keys, true, layout);
  record.Data = &texts;
  EXPECT_TRUE(info->DefValues.setElements(record));
  return info;
}

// The audio thread's side of a stretch: no block is given to it, and its calls to the system
// heap (a throw among them) are counted.
struct AudioSide {
  long heapCalls = 0;
  long blocksAsked = 0;
};

template <class F>
AudioSide onTheAudioThread(F&& f) {
  // The main thread keeps the reserves up before every host block.
  CMemoryBlockPoolAllocator::topUpReserves();
  CRealtimeThreadScope realtime;
  AudioSide side;
  long const before = qeltest::heapCallCountOnThisThread();
  {
    qeltest::RefuseBlocks refuse;
    f();
    side.blocksAsked = refuse.asked();
  }
  side.heapCalls = qeltest::heapCallCountOnThisThread() - before;
  return side;
}

// A parameter whose description changes while a process is subscribed to it and host automation
// keeps a copy of it on the audio side.
struct DescribedParam {
  DescribedParam(CAudioParamStorageInfo const& of, std::vector<double> const& first) : layout(of) {
    p = instance.param("plugin.p");
    p->AudioMirror = &mirror;
    process.subscription = p->registerSubscriber(&process.events, &process.store, &process.dirty, -1, -1);
    describe(first);
  }
  ~DescribedParam() {
    p->unregisterSubscriber(process.subscription);
    p->AudioMirror = nullptr;
  }
  // Main thread: a description of the parameter's layout, and one given to it.
  CAudioParamInfo* next(std::vector<double> const& values) {
    return description(instance, "audio.p" + std::to_string(++descriptions), layout, values);
  }
  bool describe(CAudioParamInfo* info) { return p->tryAssignParamInfo(info, nullptr, qeltest::queued()); }
  bool describe(std::vector<double> const& values) { return describe(next(values)); }
  // One block of the audio side: the pending changes handed out, the process applying them, and
  // the cycle closed, so that the audio-side values have them too.
  void block() {
    instance.runChunk();
    process.apply();
    instance.collector->beginCycle();
  }
  std::string controller() {
    CAudioParamSync sync(p, nullptr);
    return storeContents(p->Values);
  }

  CAudioParamStorage mirror;
  qeltest::Instance instance;
  CAudioParamStorageInfo layout;
  CAudioParam* p = nullptr;
  Process process;
  int descriptions = 0;
};

} // namespace

TEST(CAudioParamCollector, FindsOrCreatesParametersAndCountsRemaps) {
  Instance instance;
  CAudioParamCollector& c = *instance.collector;
  CAudioParam* a = c.getParam(CString("plugin.a"));
  EXPECT_EQ(c.getParam(CString("plugin.a")), a);
  EXPECT_EQ(a->getCollector(), &c);
  EXPECT_EQ(qeltest::text(*a->getName()), "plugin.a");
  EXPECT_EQ(a->getInfo(), nullptr);

  c.addParamNameRemap(CString("plugin.old"), CString("plugin.a"));
  c.addParamNameRemap(CString("plugin.old"), CString("plugin.a"));
  EXPECT_TRUE(c.isParamRemapped(CString("plugin.old")));
  EXPECT_EQ(c.getParamRemapped(CString("plugin.old")), a);
  c.removeParamNameRemap(CString("plugin.old"));
  EXPECT_EQ(c.getParamRemapped(CString("plugin.old")), a);
  c.removeParamNameRemap(CString("plugin.old"));
  EXPECT_FALSE(c.isParamRemapped(CString("plugin.old")));
  c.removeParamNameRemap(CString("plugin.none"));
  // A chain that loops back on itself ends instead of running for ever.
  c.addParamNameRemap(CString("plugin.x"), CString("plugin.y"));
  c.addParamNameRemap(CString("plugin.y"), CString("plugin.x"));
  EXPECT_NE(c.getParamRemapped(CString("plugin.x")), nullptr);
}

TEST(CAudioParamCollector, InitFailsWithoutItsEnvironment) {
  Instance instance;
  CObject* made = nullptr;
  qel::isError(instance.plugin->addChild(made, CString("audio:param-collector"), CString("second"), false));
  ASSERT_NE(made, nullptr);
  made->setAttribute(CString("env"), CString("^nothing"), false);
  EXPECT_NE(qeltest::firstLine(made->init()), "");
}

// Processing switched on and no chunk coming (a host whose transport is idle): a host thread's
// changes without pause leave a pending list bounded by what they change, and the next chunk
// brings the processes what the parameter holds.
TEST(CAudioParamCollector, PendingChangesStayBoundedWhetherTheHostProcessesOrNot) {
  for (bool processing : {false, true}) {
    SCOPED_TRACE(processing ? "processing" : "idle");
    Instance instance;
    CAudioParam* p = instance.defined("plugin.p", {{0, 0, 0, 0}, {0, 0, 0, 0}});
    Process s;
    s.subscription = p->registerSubscriber(&s.events, &s.store, &s.dirty, -1, -1);
    instance.runChunk(); // the definition's own events
    instance.setProcessing(processing);
    set(p, 0, 0, {1}, false);
    set(p, 0, 1, {2}, false);
    EXPECT_EQ(instance.pendingCount(), 1);
    // Elements with a gap between them, in both groups, and now and then a whole group.
    int most = 0;
    for (int i = 1; i <= 10000; ++i) {
      set(p, i % 2, i % 3 == 0 ? 0 : 2, {double(i)}, false);
      if (i % 1000 == 500)
        set(p, 1, 0, {double(i), double(i), double(i), double(i)}, true);
      most = std::max(most, instance.pendingCount());
    }
    EXPECT_LE(most, 4);
    instance.runChunk();
    s.apply();
    EXPECT_EQ(groupOf(s.store, 0), groupOf(p->Values, 0));
    EXPECT_EQ(groupOf(s.store, 1), groupOf(p->Values, 1));
    p->unregisterSubscriber(s.subscription);
  }
}

// A parameter that host automation changes on the audio thread: the number of the main thread's
// last change that the audio thread has received never goes back when a merged event, which
// carries the number of its last change, comes before the parameter's older events of another
// group.
TEST(CAudioParamCollector, TheAudioThreadKeepsTheLatestChangeNumberItReceived) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{0, 0}, {0, 0}});
  instance.runChunk();
  p->IsAutomatedOnAudio = true;
  instance.setProcessing(true);
  set(p, 0, 0, {1}, false);
  set(p, 1, 0, {2}, false);
  set(p, 0, 0, {3}, false); // rewrites the first event whole: merged into it
  EXPECT_EQ(instance.pendingCount(), 2);
  instance.runChunk();
  EXPECT_EQ(p->AudioSeenSequence, p->MainChangeCount.load());
}

TEST(CAudioParamCollector, MatchesSubscriptions) {
  struct Case {
    int group, element;          // subscription
    int eGroup, first, count;    // event
    bool endOfGroup, singleGroup, singleElement;
    bool match;
  };
  Case const cases[] = {
      {3, 0, 9999, 0, 1, true, false, false, true},   // a layout record reaches everyone
      {3, 0, 0, 0, 1, false, false, false, false},    // another group
      {3, 0, 0, 0, 1, false, true, false, true},      // single-group: group 0 is every group
      {-1, 2, 5, 2, 1, false, false, false, true},    // every group
      {1, -1, 1, 7, 1, false, false, false, true},    // every element
      {1, 5, 1, 0, 5, false, false, false, false},    // elements 0-4 miss element 5
      {1, 5, 1, 0, 5, true, false, false, true},      // ... unless the group ends there
      {1, 3, 1, 4, 2, true, false, false, false},     // before the first element
      {1, 4, 1, 4, 1, false, false, false, true},
      {1, 3, 1, 0, 1, false, false, true, true},      // single-element at element 0
      {1, 3, 1, 1, 1, false, false, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "subscriber " << c.group << "/" << c.element << " event " << c.eGroup << "/"
                                    << c.first << "+" << c.count);
    CAudioParamSubscriber s;
    s.Group = c.group;
    s.Element = c.element;
    std::vector<double> values(static_cast<size_t>(c.count), 1.0);
    auto e = change(c.eGroup, c.first, values, c.endOfGroup, qeltest::doubles(1, c.singleGroup, c.singleElement));
    EXPECT_EQ(CAudioParamCollector::matches(s, e), c.match);
  }
}

TEST(CAudioParamCollector, DistributesToSubscribersWithTheAudioSideOneCycleBehind) {
  Instance instance;
  CAudioParamCollector& c = *instance.collector;
  CAudioParam* p = instance.defined("plugin.p", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  Process all, one;
  all.subscription = p->registerSubscriber(&all.events, &all.store, &all.dirty, -1, -1);
  one.subscription = p->registerSubscriber(&one.events, &one.store, &one.dirty, 2, 0);
  EXPECT_FALSE(all.dirty); // nothing distributed yet: no audio-side store

  int32_t const start = c.Cycle;
  EXPECT_TRUE(c.distributeEvents(nullptr));
  EXPECT_EQ(c.Cycle, start);
  instance.runChunk();
  EXPECT_EQ(c.Cycle, start);
  EXPECT_TRUE(all.dirty);
  all.apply();
  one.apply();
  EXPECT_EQ(groupOf(all.store, 2), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_FALSE(p->AudioValues.isDefined()); // applied at the next distribution

  set(p, 2, 0, {5, 6, 7, 8}, true);
  instance.runChunk();
  EXPECT_TRUE(p->AudioValues.isDefined());
  EXPECT_EQ(groupOf(p->AudioValues, 2), (std::vector<double>{0, 0, 0, 0}));
  all.apply();
  one.apply();
  EXPECT_EQ(groupOf(all.store, 2), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(groupOf(one.store, 2), (std::vector<double>{5, 6, 7, 8}));

  // A late subscriber gets the audio-side store and the events of the current cycle.
  instance.runChunk(); // nothing pending: nothing changes
  EXPECT_EQ(c.Cycle, start + 1);
  Process late, narrow;
  late.subscription = p->registerSubscriber(&late.events, &late.store, &late.dirty, -1, -1);
  narrow.subscription = p->registerSubscriber(&narrow.events, &narrow.store, &narrow.dirty, 2, 0);
  ASSERT_TRUE(narrow.dirty);
  EXPECT_EQ(narrow.events.getHead()->event->Change.ElementCount, 1);
  EXPECT_EQ(valuesOf(narrow.events.getHead()->next->event->Change), (std::vector<double>{5, 6, 7, 8}));
  late.apply();
  EXPECT_EQ(groupOf(late.store, 2), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(late.store.getGroupCount(), 3);

  for (Process* s : {&all, &one, &late, &narrow})
    p->unregisterSubscriber(s->subscription);
  set(p, 0, 0, {1}, true);
  instance.runChunk();
  EXPECT_TRUE(all.events.isEmpty());
}

// The audio thread begins a cycle every block, and most blocks hand nothing out: however many such
// blocks come between, each change reaches the audio-side store at the cycle after its own, and a
// parameter touched again after them is touched anew. Two parameters, changed in turn or together.
TEST(CAudioParamCollector, BlocksWithNothingHandedOutKeepTheAudioSideOneCycleBehind) {
  Instance instance;
  CAudioParamCollector& c = *instance.collector;
  CAudioParam* a = instance.defined("plugin.a", {{0}});
  CAudioParam* b = instance.defined("plugin.b", {{0}});
  instance.runChunk();
  struct Step {
    bool changesA, changesB;
    int idleBlocks;
  };
  Step const steps[] = {{true, false, 0}, {true, false, 1}, {false, true, 3}, {true, true, 0},
                        {true, true, 2}, {false, true, 1}, {true, false, 5}};
  double value = 0.0;
  double expectA = 0.0, expectB = 0.0;
  for (Step const& step : steps) {
    SCOPED_TRACE(testing::Message() << "after " << value);
    value += 1.0;
    if (step.changesA)
      set(a, 0, 0, {value}, true);
    if (step.changesB)
      set(b, 0, 0, {value}, true);
    instance.runChunk();
    // Handed out this cycle: the stores still hold what the cycle before handed out.
    EXPECT_EQ(groupOf(a->AudioValues, 0), (std::vector<double>{expectA}));
    EXPECT_EQ(groupOf(b->AudioValues, 0), (std::vector<double>{expectB}));
    expectA = step.changesA ? value : expectA;
    expectB = step.changesB ? value : expectB;
    for (int i = 0; i < step.idleBlocks; ++i) {
      c.beginCycle();
      EXPECT_EQ(groupOf(a->AudioValues, 0), (std::vector<double>{expectA}));
      EXPECT_EQ(groupOf(b->AudioValues, 0), (std::vector<double>{expectB}));
    }
  }
}

TEST(CAudioParamCollector, AttachedListsJoinThePendingList) {
  Instance instance;
  CAudioParamCollector& c = *instance.collector;
  CAudioParam* p = instance.defined("plugin.p", {{0, 0}});
  instance.runChunk();

  CAudioEventList batch;
  p->setElements(change(0, 0, {1}, false), nullptr, CAudioParamDist(nullptr, &batch, false));
  EXPECT_EQ(instance.pendingCount(), 0);
  c.attachEventList(&batch);
  EXPECT_EQ(instance.pendingCount(), 1);
  EXPECT_EQ(batch.getHead()->event->RefCount.load(), 2); // shared by both lists

  CAudioEventList second;
  p->setElements(change(0, 1, {2}, false), nullptr, CAudioParamDist(nullptr, &second, false));
  c.attachEventList(&second); // merged into the pending event
  EXPECT_EQ(instance.pendingCount(), 1);
  second.clear();

  instance.setProcessing(true);
  CAudioEventList third;
  p->setElements(change(0, 0, {3}, false), nullptr, CAudioParamDist(nullptr, &third, false));
  c.attachEventList(&third);
  EXPECT_EQ(instance.pendingCount(), 1);
  third.clear();
  batch.clear();
  Process s;
  s.subscription = p->registerSubscriber(&s.events, &s.store, &s.dirty, 0, -1);
  instance.runChunk();
  s.apply();
  EXPECT_EQ(groupOf(s.store, 0), (std::vector<double>{3, 2}));
  p->unregisterSubscriber(s.subscription);
}

// The audio side's copy of a text whose block is refused when the cycle closes is made at the
// next cycle, in order with the events behind it; meanwhile a process subscribed late receives
// what the others play, and afterwards the copy reads what the controller reads. Each block that
// closing the cycle asks for is refused in turn (k 0: none).
TEST(CAudioParamCollector, ARefusedTextCopyOfTheAudioSideIsMadeAtTheNextCycle) {
  CAudioParamStorageInfo strings;
  strings.DataType = 1;
  long asked = 0;
  for (long k = 0; k <= asked; ++k) {
    SCOPED_TRACE(k);
    Instance instance;
    CAudioParamCollector& c = *instance.collector;
    CAudioParam* p = instance.defined("plugin.t", {{0, 0}}, strings);
    instance.runChunk();
    c.beginCycle();
    // Handed out as host automation is, without closing the cycle: two events of one parameter.
    auto handOut = [&] {
      CAudioEventList* list = c.takePendingEvents();
      ASSERT_NE(list, nullptr);
      for (CAudioEventListItem* item = list->getHead(); item; item = item->next)
        ASSERT_TRUE(c.distributeEvent(item->event));
      c.releaseEventList(list);
    };
    p->setStringElement(0, 0, CString("a"), nullptr, nullptr, queued());
    p->setStringElement(0, 1, CString("b"), nullptr, nullptr, queued());
    handOut();
    p->setStringElement(0, 1, CString("c"), nullptr, nullptr, queued());
    handOut();
    ASSERT_EQ(p->OwnEvents.getCount(), 2);
    {
      qeltest::RefuseBlocks refuse(k);
      c.beginCycle();
      if (k == 0)
        asked = refuse.asked();
      else
        ASSERT_EQ(refuse.refused(), 1);
    }
    ASSERT_GT(asked, 0) << "the copy of a text asked for no block";

    Process late;
    late.subscription = p->registerSubscriber(&late.events, &late.store, &late.dirty, -1, -1);
    late.apply();
    EXPECT_EQ(textsOf(late.store, 0), (std::vector<std::string>{"a", "c"}));
    p->unregisterSubscriber(late.subscription);

    c.beginCycle();
    std::vector<std::string> controller;
    {
      CAudioParamSync sync(p, nullptr);
      for (int i = 0; i < 2; ++i)
        controller.push_back(qeltest::text(p->getStringElement(0, i, sync)));
    }
    EXPECT_EQ(controller, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(textsOf(p->AudioValues, 0), controller);
    EXPECT_TRUE(p->OwnEvents.isEmpty());
  }
}

// The audio thread's hand-out of a taken list refused a block at each place in turn (an event's
// room in a list, host automation's copy of a text): the event refused and every one behind it
// reach no one and wait in the list; the next block's try, with memory, hands them out in the order
// they were queued, and the audio side then holds what the controller holds. Neither try calls the
// system heap.
TEST(CAudioParamCollector, AHandOutRefusedLeavesItsEventAndThoseBehindItForTheNextBlockInOrder) {
  CAudioParamStorageInfo strings;
  strings.DataType = 1;
  long asked = 0;
  for (long k = 0; k <= asked; ++k) {
    SCOPED_TRACE("block " + std::to_string(k));
    Instance instance;
    CAudioParamCollector& c = *instance.collector;
    CAudioParam* t = instance.defined("plugin.t", {{0, 0}}, strings);
    CAudioParam* p = instance.defined("plugin.p", {{0, 0}});
    CAudioParamStorage mirror;
    instance.runChunk();
    {
      // Host automation's copy, as it makes one: the parameter's values.
      CAudioParamSync sync(t, nullptr);
      CAudioParamStorage const& values = sync.getStorage();
      mirror.setInfo(values.getInfo());
      mirror.setDefElements(values.getDefValues().data(), values.getDefValueCount(), &values.getData());
      CAudioParamChangeData group;
      group.Group = 0;
      group.ElementCount = values.getElementCount(0);
      group.EndOfGroup = true;
      group.Info = values.getInfo();
      group.Values = values.getValues(0);
      group.Data = &values.getData();
      ASSERT_TRUE(mirror.setElements(group));
    }
    t->AudioMirror = &mirror;
    Process fromT, fromP;
    fromT.subscription = t->registerSubscriber(&fromT.events, &fromT.store, &fromT.dirty, -1, -1);
    fromP.subscription = p->registerSubscriber(&fromP.events, &fromP.store, &fromP.dirty, -1, -1);
    // What the subscriptions brought: the audio side's groups.
    fromT.apply();
    fromP.apply();
    t->setStringElement(0, 0, CString("a text longer than a string holds in itself"), nullptr, nullptr, queued());
    set(p, 0, 0, {1, 2}, true);
    set(p, 1, 0, {3}, true);
    t->setStringElement(0, 1, CString("another text longer than a string holds"), nullptr, nullptr, queued());
    CAudioEventList* list = c.takePendingEvents();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->getCount(), 3);

    // The audio thread's first try, its k-th block refused.
    CAudioEventListItem* waiting = nullptr;
    CMemoryBlockPoolAllocator::topUpReserves();
    long heapCalls = 0;
    {
      CRealtimeThreadScope realtime;
      long const before = qeltest::heapCallCountOnThisThread();
      qeltest::RefuseBlocks refuse(k);
      c.beginCycle();
      waiting = c.handOut(list->getHead());
      heapCalls = qeltest::heapCallCountOnThisThread() - before;
      if (k == 0)
        asked = refuse.asked();
      else
        ASSERT_EQ(refuse.refused(), 1);
    }
    ASSERT_GT(asked, 0) << "the hand-out asked for no block";
    EXPECT_EQ(heapCalls, 0);
    int handed = 0;
    for (CAudioEventListItem* item = list->getHead(); item != waiting; item = item->next)
      ++handed;
    if (k == 0)
      EXPECT_EQ(waiting, nullptr);
    else
      ASSERT_NE(waiting, nullptr) << "a block refused, yet every event was handed out";
    // What reached the processes and the audio side: the events before the one refused, no more.
    EXPECT_EQ(fromT.events.getCount() + fromP.events.getCount(), handed);
    fromT.apply();
    fromP.apply();
    // The next block's try, with memory.
    CAudioEventListItem* left = waiting;
    {
      CRealtimeThreadScope realtime;
      c.beginCycle();
      if (left != nullptr)
        left = c.handOut(left);
    }
    EXPECT_EQ(left, nullptr) << "the events that waited were refused again with memory";
    fromT.apply();
    fromP.apply();
    c.releaseEventList(list);
    c.beginCycle();
    EXPECT_EQ(textsOf(fromT.store, 0), (std::vector<std::string>{"a text longer than a string holds in itself",
                                                                  "another text longer than a string holds"}));
    EXPECT_EQ(textsOf(mirror, 0), textsOf(fromT.store, 0));
    EXPECT_EQ(textsOf(t->AudioValues, 0), textsOf(fromT.store, 0));
    EXPECT_EQ(groupOf(fromP.store, 0), (std::vector<double>{1, 2}));
    EXPECT_EQ(groupOf(fromP.store, 1), (std::vector<double>{3}));
    EXPECT_EQ(groupOf(p->AudioValues, 1), (std::vector<double>{3}));
    t->unregisterSubscriber(fromT.subscription);
    p->unregisterSubscriber(fromP.subscription);
    t->AudioMirror = nullptr;
  }
}

// The audio side of a chunk (taking, distributing, releasing, and the process applying its list)
// calls the system heap only while lists and stores grow to their working size, also for chunks
// of more events than the pooled block sizes hold list items for.
TEST(CAudioParamCollector, AudioSideMakesNoCallToTheSystemHeapOnceWarm) {
  for (int perParam : {8, 80}) {
    SCOPED_TRACE(perParam);
    Instance instance;
    std::vector<CAudioParam*> params;
    std::vector<Process> processes(4);
    for (int i = 0; i < 4; ++i) {
      std::string name = "plugin.p" + std::to_string(i);
      params.push_back(instance.defined(name.c_str(), {{0, 0, 0, 0}, {0, 0, 0, 0}}));
      Process& p = processes[size_t(i)];
      p.subscription = params.back()->registerSubscriber(&p.events, &p.store, &p.dirty, -1, -1);
    }
    instance.setProcessing(true);
    long audioCalls = 0;
    for (int round = 0; round < 100; ++round) {
      for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < perParam; ++k)
          set(params[size_t(i)], k % 2, k % 4, {double(round), double(k)}, false);
      }
      long const before = qeltest::heapCallCount();
      instance.runChunk();
      for (Process& p : processes)
        p.apply();
      if (round >= 10)
        audioCalls += qeltest::heapCallCount() - before;
    }
    EXPECT_EQ(audioCalls, 0);
    for (int i = 0; i < 4; ++i)
      params[size_t(i)]->unregisterSubscriber(processes[size_t(i)].subscription);
  }
}

// A description changed on the main thread reaches the audio side (its values, the host
// automation's copy, a subscribed process's store) without the audio thread asking for a block or
// calling the system heap, throwing included: its layout record is applied into room made before.
TEST(CAudioParamCollector, ADescriptionChangeReachesTheAudioSideWithoutABlockOfItsOwn) {
  CAudioParamStorageInfo texts;
  texts.DataType = 1;
  struct Case {
    char const* name;
    CAudioParamStorageInfo layout;
    std::vector<double> first, second;
  } const cases[] = {
      {"doubles", qeltest::doubles(), {1, 2}, {3, 4, 5}},
      {"elements of three doubles", qeltest::doubles(3), {1, 2, 3}, {4, 5, 6, 7, 8, 9}},
      {"texts", texts, {1}, {2, 3}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    DescribedParam d(c.layout, c.first);
    d.block();
    // The lists reach their working size with a change of the same kind.
    ASSERT_TRUE(d.describe(c.first));
    d.block();
    ASSERT_TRUE(d.describe(c.second));
    AudioSide const side = onTheAudioThread([&] { d.block(); });
    EXPECT_EQ(side.blocksAsked, 0);
    EXPECT_EQ(side.heapCalls, 0);
    std::string const controller = d.controller();
    EXPECT_NE(controller.find(c.layout.DataType == 0 ? " 5" : "'text 3'"), std::string::npos) << controller;
    EXPECT_EQ(storeContents(d.p->AudioValues), controller);
    EXPECT_EQ(storeContents(d.mirror), controller);
    EXPECT_EQ(storeContents(d.process.store), controller);
  }
}

// Where a block of a description change is refused on the main thread (each block in turn), the
// change is refused whole there, or made whole: the audio side then plays what the controller
// reads, still without a block of its own.
TEST(CAudioParamCollector, ADescriptionChangeRefusedOnTheMainThreadReachesTheAudioSideWholeOrNotAtAll) {
  CAudioParamStorageInfo texts;
  texts.DataType = 1;
  long asked = 0;
  for (long k = 0; k <= asked; ++k) {
    SCOPED_TRACE(k);
    DescribedParam d(texts, {1, 2});
    d.block();
    std::string const before = d.controller();
    CAudioParamInfo* info = d.next({3, 4, 5});
    bool described;
    {
      qeltest::RefuseBlocks refuse(k);
      described = d.describe(info);
      if (k == 0)
        asked = refuse.asked();
      else
        ASSERT_EQ(refuse.refused(), 1);
    }
    ASSERT_GT(asked, 0) << "the description change asked for no block";
    std::string const controller = d.controller();
    EXPECT_EQ(described, controller != before);
    EXPECT_EQ(controller.find(described ? "'text 1'" : "'text 5'"), std::string::npos) << controller;
    AudioSide const side = onTheAudioThread([&] { d.block(); });
    EXPECT_EQ(side.blocksAsked, 0);
    EXPECT_EQ(side.heapCalls, 0);
    EXPECT_EQ(storeContents(d.p->AudioValues), controller);
    EXPECT_EQ(storeContents(d.mirror), controller);
    EXPECT_EQ(storeContents(d.process.store), controller);
  }
}

// A process made on the audio thread subscribes to a parameter whose audio side has a layout: its
// store gets the layout and its list the groups, or, where a block is refused (each in turn), the
// subscription is refused whole. Nothing is thrown and the system heap is not called, also where
// the defaults and groups are texts, whose items are copied there.
TEST(CAudioParamCollector, ASubscriptionOnTheAudioThreadIsMadeWholeOrRefusedWithoutAThrow) {
  CAudioParamStorageInfo texts;
  texts.DataType = 1;
  for (CAudioParamStorageInfo const& layout : {qeltest::doubles(2), texts}) {
    long asked = 0;
    for (long k = 0; k <= asked; ++k) {
      SCOPED_TRACE("data type " + std::to_string(layout.DataType) + ", block " + std::to_string(k));
      // More default values than a store holds without a block of its own.
      DescribedParam d(layout, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
      d.block();
      d.block();
      ASSERT_TRUE(d.p->AudioValues.isDefined());
      Process late;
      CMemoryBlockPoolAllocator::topUpReserves();
      long heapCalls = 0;
      {
        CRealtimeThreadScope realtime;
        CAudioParamCollector::CChunkGraphHold hold(*d.instance.collector);
        ASSERT_TRUE(d.instance.collector->tryHoldGraph());
        long const before = qeltest::heapCallCountOnThisThread();
        qeltest::RefuseBlocks refuse(k);
        late.subscription = d.p->registerSubscriber(&late.events, &late.store, &late.dirty, -1, -1);
        heapCalls = qeltest::heapCallCountOnThisThread() - before;
        if (k == 0)
          asked = refuse.asked();
        else
          ASSERT_EQ(refuse.refused(), 1);
      }
      ASSERT_GT(asked, 0) << "the subscription asked for no block";
      EXPECT_EQ(heapCalls, 0);
      if (late.subscription == nullptr) {
        EXPECT_EQ(storeContents(late.store), "undefined");
        EXPECT_TRUE(late.events.isEmpty());
        EXPECT_FALSE(late.dirty);
        EXPECT_EQ(d.p->LastSubscriber, d.process.subscription);
        continue;
      }
      late.apply();
      EXPECT_EQ(storeContents(late.store), d.controller());
      d.p->unregisterSubscriber(late.subscription);
    }
  }
}

// A changing thread against a distributing "audio" thread; run under ThreadSanitizer.
TEST(CAudioParamCollector, ConcurrentChangesAndDistribution) {
  Instance instance;
  CAudioParamCollector& c = *instance.collector;
  CAudioParam* p = instance.defined("plugin.p", {{0, 0}});
  CAudioParam* q = instance.defined("plugin.q", {{0}});
  Process s;
  s.subscription = p->registerSubscriber(&s.events, &s.store, &s.dirty, -1, -1);
  constexpr int kChanges = 2000;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 1; i <= kChanges; ++i) {
      if (i % 3 == 0) {
        auto* batch = new CAudioEventList();
        p->setElements(change(0, 0, {double(i), double(i)}, true), nullptr, CAudioParamDist(nullptr, batch, false));
        q->setElements(change(0, 0, {double(i)}, true), nullptr, CAudioParamDist(nullptr, batch, false));
        c.attachEventList(batch);
        delete batch; // the pending list holds its own references
      } else {
        set(p, 0, 0, {double(i), double(i)}, true);
      }
      if (i % 500 == 0)
        instance.setProcessing(i % 1000 == 0);
    }
    done = true;
  });
  while (!done.load()) {
    instance.runChunk();
    s.apply();
    std::this_thread::yield();
  }
  changer.join();
  instance.runChunk();
  s.apply();
  EXPECT_EQ(groupOf(s.store, 0), (std::vector<double>{kChanges, kChanges}));
  p->unregisterSubscriber(s.subscription);
}
