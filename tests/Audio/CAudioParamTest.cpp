#include "Audio/CAudioParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/ParamFilters/CAudioParamFilter.h"
#include "Audio/ParamTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/RefuseBlocks.h"

using namespace qel;
using qeltest::change;
using qeltest::groupOf;
using qeltest::Instance;
using qeltest::queued;
using qeltest::valuesOf;

namespace {

std::vector<std::string>* journal = nullptr;

void note(std::string const& line) {
  if (journal)
    journal->push_back(line);
}

class JournalListener : public CUpdateListener {
public:
  explicit JournalListener(CAudioParam* param) { setUpdateNotifier(param->getCollector(), param); }
  ~JournalListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const*) override { note("listener"); }
};

class JournalFilter : public CAudioParamFilter {
public:
  int getReqSrcParamCount() const override { return 1; }
  int getReqDstParamCount() const override { return 1; }
  void onChange(CAudioParamAcquirer*, CAudioParamAcquirer*, CAudioParamChangeData const& c, CAudioParamDist const&) override {
    note("filter " + std::to_string(c.Group));
  }
};

class Registry : public CAudioParamRegistry {
public:
  Registry() = default;
  void updateEnumPresets(CAudioParamChangeData const&, CAudioParamDist const&) override { note("registry"); }
  bool isParamStorable(CAudioParamSync&, bool) override { return true; }
  CAudioParam* getPresetNameParam() override { return nameParam; }
  CAudioParam* nameParam = nullptr;
};

class Undo : public CAudioParamUndoData {
public:
  void storeOriginalData(CString const&, int group, CAudioParamStorage const& values, bool) override {
    before = groupOf(values, group);
    ++calls;
  }
  void storeNewData(CString const&, int group, CAudioParamStorage const& values, bool) override {
    after = groupOf(values, group);
    ++calls;
  }
  std::vector<double> before, after;
  int calls = 0;
};

// Asks for a step after unlocking on every change; the step tells the bridge as host parameter 99,
// so that the bridge's probe sees whether the mutex is free when it runs.
class StepListener : public CUpdateListener, public CAudioParamAfterUnlock {
public:
  StepListener(CAudioParam* param, qeltest::HostBridge* to) : bridge(to) {
    setUpdateNotifier(param->getCollector(), param);
  }
  ~StepListener() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override {
    static_cast<CAudioParamUpdateData const*>(data)->Sync->queueAfterUnlock(this);
  }
  void runAfterUnlock(int32_t, double) override { bridge->setAutomationValue(99, 0); }

  qeltest::HostBridge* bridge;
};

} // namespace

TEST(CAudioParam, AppliesQueuesTellsAndFiltersInOrderAndNotifiesTheHostAndRunsStepsAfterUnlocking) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{0}});
  std::vector<std::string> lines;
  journal = &lines;
  JournalListener listener(p);
  JournalFilter filter;
  CAudioParam* dst = instance.defined("plugin.dst", {{0}});
  CStructArray<CString, 32> src, dsts;
  src.add(CString("plugin.p"));
  dsts.add(CString("plugin.dst"));
  ASSERT_EQ(qeltest::firstLine(filter.init(nullptr, instance.collector, src, dsts)), "");
  filter.attach();
  EXPECT_EQ(lines, (std::vector<std::string>{"filter 9999", "filter 0"}));
  lines.clear();
  qeltest::HostBridge bridge;
  bridge.probe = p;
  qeltest::HostParamListener host(p, &bridge, 3);
  {
    StepListener step(p, &bridge);
    CAudioParamSync outer(p, nullptr);
    for (double v : {0.25, 0.5, 0.75})
      p->setElements(change(0, 0, {v}, true), &outer, queued());
    EXPECT_TRUE(bridge.notices.empty());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"listener", "filter 0", "listener", "filter 0", "listener", "filter 0"}));
  // One notice with the last value and one run of the step, each with the mutex free (listeners
  // are called in the order of their addresses, so the two may come either way).
  std::sort(bridge.notices.begin(), bridge.notices.end());
  EXPECT_EQ(bridge.notices, (std::vector<std::pair<int, double>>{{3, 0.75}, {99, 0}}));
  EXPECT_EQ(bridge.freeWhenTold, (std::vector<bool>{true, true}));
  // The host parameter's own change is announced to it but sends nothing back.
  p->setElements(change(0, 0, {0.1}, true, qeltest::doubles(), &host), nullptr, queued());
  EXPECT_EQ(bridge.notices.size(), 2u);
  EXPECT_EQ(host.told, 4);
  journal = nullptr;
  (void)dst;
}

namespace {

// Queues its step for host parameter `index` while the pooled allocator refuses every block, as a
// system without memory does; the step tells the bridge.
class RefusedStep : public CUpdateListener, public CAudioParamAfterUnlock {
public:
  RefusedStep(CAudioParam* param, qeltest::HostBridge* to, int hostIndex) : bridge(to), index(hostIndex) {
    setUpdateNotifier(param->getCollector(), param);
  }
  ~RefusedStep() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(CUpdateData const* data) override {
    qeltest::RefuseBlocks refuse;
    static_cast<CAudioParamUpdateData const*>(data)->Sync->queueAfterUnlock(this, index);
    refused += refuse.refused();
  }
  void runAfterUnlock(int32_t i, double) override { bridge->setAutomationValue(i, 0); }

  qeltest::HostBridge* bridge;
  int index;
  int refused = 0;
};

} // namespace

// What a change asks for after unlocking is not dropped without a word when no block can be had
// for the holder's list: the first step runs from the holder's own slot, with the mutex free; a
// second distinct one under the same holder is logged as not done.
TEST(CAudioParam, AStepQueuedWhileNoBlockCanBeHadRunsOrIsLogged) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{0}});
  qeltest::HostBridge bridge;
  bridge.probe = p;
  {
    RefusedStep step(p, &bridge, 7);
    qeltest::ConsoleCapture console;
    p->setElements(change(0, 0, {0.5}, true), nullptr, queued());
    EXPECT_GT(step.refused, 0) << "no block was refused: the stand-in did not reach the queue";
    EXPECT_EQ(bridge.notices, (std::vector<std::pair<int, double>>{{7, 0}}));
    EXPECT_EQ(bridge.freeWhenTold, (std::vector<bool>{true}));
    EXPECT_TRUE(console.lines.empty());
  }
  bridge.notices.clear();
  bridge.freeWhenTold.clear();
  {
    RefusedStep first(p, &bridge, 8), second(p, &bridge, 9);
    qeltest::ConsoleCapture console;
    p->setElements(change(0, 0, {0.25}, true), nullptr, queued());
    // Listeners are called in the order of their addresses: either may have come first.
    ASSERT_EQ(bridge.notices.size(), 1u);
    EXPECT_TRUE(bridge.notices[0].first == 8 || bridge.notices[0].first == 9);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("Out of memory"), std::string::npos) << console.lines[0];
  }
}

namespace {

class Watch : public Registry {
public:
  static CObject* create() { return new Watch(); }
  void updateEnumPresets(CAudioParamChangeData const&, CAudioParamDist const&) override {
    note("registry pending " + std::to_string(instance->pendingCount()) + " value " +
         std::to_string(int(param->Values.getValues(0)[0])));
  }
  Instance* instance = nullptr;
  CAudioParam* param = nullptr;
};

} // namespace

TEST(CAudioParam, TellsItsEnumeratingRegistryAfterQueuingAndBeforeTheListeners) {
  Instance instance;
  CObjectHandlers handlers;
  CObject::registerHandlers(handlers);
  CObject::registerCreator(CString("test:registry"), &Watch::create, &handlers);
  CObject* made = nullptr;
  ASSERT_EQ(qeltest::firstLine(instance.plugin->addChild(made, CString("test:registry"), CString("presets"), false)), "");
  CObject::Creators.erase(CString("test:registry"));
  auto* registry = dynamic_cast<Watch*>(made);
  ASSERT_NE(registry, nullptr);
  std::vector<std::string> lines;
  journal = &lines;
  registry->instance = &instance;
  instance.infos.push_back(qeltest::makeInfo("plugin.p", {{0}}));
  instance.infos.back()->RegistryPath = CString("^presets");
  CAudioParam* p = instance.param("plugin.p");
  registry->param = p;
  p->assignParamInfo(instance.infos.back(), nullptr, queued());
  ASSERT_EQ(p->EnumRegistry, registry);
  JournalListener listener(p);
  instance.runChunk();
  lines.clear();
  p->setElements(change(0, 0, {4}, true), nullptr, queued());
  EXPECT_EQ(lines, (std::vector<std::string>{"registry pending 1 value 4", "listener"}));
  journal = nullptr;
}

TEST(CAudioParam, ExtendsAChangePastTheEndWithTheDefaults) {
  struct Case {
    std::vector<double> defaults;
    std::vector<double> expected; // elements 1 to 4 of the one change
  };
  Case const cases[] = {{{10, 11, 12, 13, 14}, {11, 12, 13, 9}}, {{10, 11}, {11, 10, 10, 9}}};
  for (Case const& c : cases) {
    Instance instance;
    CAudioParam* p = instance.defined("plugin.p", {c.defaults});
    p->setElements(change(0, 0, {1}, true), nullptr, queued());
    CAudioEventList batch;
    p->setElements(change(0, 4, {9}, false), nullptr, CAudioParamDist(nullptr, &batch, false));
    ASSERT_EQ(batch.getCount(), 1);
    CAudioParamChangeData const& e = batch.getHead()->event->Change;
    EXPECT_EQ(e.FirstElement, 1);
    EXPECT_EQ(valuesOf(e), c.expected);
    std::vector<double> whole = {1};
    whole.insert(whole.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(groupOf(p->Values, 0), whole);
  }
}

// Records that no value store could hold are dropped whole before anything is sized, queued or
// announced: an element near 2^31 once overflowed the extension and wrote past its end.
TEST(CAudioParam, DropsRecordsNoStoreCouldHold) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{1, 2}});
  instance.runChunk();
  qeltest::HostBridge bridge;
  qeltest::HostParamListener host(p, &bridge, 0);
  std::vector<double> const one{7}, two{7, 8};
  auto record = [](int group, int first, int count, std::vector<double> const& values) {
    CAudioParamChangeData c = change(group, first, values, false);
    c.ElementCount = count;
    return c;
  };
  struct Case {
    char const* what;
    CAudioParamChangeData change;
  } const cases[] = {
      {"first element 2^31 - 10", record(0, 2147483638, 2, two)},
      {"first element 2^30", record(0, 1 << 30, 1, one)},
      {"last element past the store's limit", record(0, 65535, 2, two)},
      {"negative first element", record(0, -1, 1, one)},
      {"negative count", record(0, 0, -5, one)},
      {"count beyond the values given", record(0, 0, 1, {})},
      {"negative group", record(-1, 0, 1, one)},
      {"group past the limit", record(10000, 0, 1, one)},
  };
  for (Case const& c : cases) {
    CAudioEventList batch;
    p->setElements(c.change, nullptr, queued());
    p->setElements(c.change, nullptr, CAudioParamDist(nullptr, &batch, false));
    EXPECT_EQ(groupOf(p->Values, 0), (std::vector<double>{1, 2})) << c.what;
    EXPECT_EQ(p->Values.getGroupCount(), 1) << c.what;
    EXPECT_EQ(batch.getCount(), 0) << c.what;
  }
  EXPECT_EQ(instance.pendingCount(), 0);
  EXPECT_EQ(host.told, 0);
  // The farthest element a store holds is reached in one change, the gap filled from the defaults.
  CAudioEventList batch;
  p->setElements(change(0, 65535, {9}, false), nullptr, CAudioParamDist(nullptr, &batch, false));
  ASSERT_EQ(batch.getCount(), 1);
  EXPECT_EQ(batch.getHead()->event->Change.FirstElement, 2);
  EXPECT_EQ(p->Values.getElementCount(0), 65536);
  EXPECT_EQ(p->Values.getValues(0)[65534], 1); // default element 0 past the two defaults
  EXPECT_EQ(p->Values.getValues(0)[65535], 9);
}

TEST(CAudioParam, FrozenUndoAndBatchContexts) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{0}});
  CAudioParam* kept = instance.defined("plugin.kept", {{0}}, qeltest::doubles(), true);
  instance.runChunk();
  qeltest::HostBridge bridge;
  qeltest::HostParamListener host(p, &bridge, 0);

  p->IsFrozen = true;
  p->setElements(change(0, 0, {5}, true), nullptr, queued());
  EXPECT_EQ(groupOf(p->Values, 0), std::vector<double>{0});
  EXPECT_EQ(instance.pendingCount(), 0);
  EXPECT_EQ(host.told, 0);
  p->IsFrozen = false;

  Undo undo;
  p->setElements(change(0, 0, {5}, true), nullptr, CAudioParamDist(&undo, nullptr, false));
  EXPECT_EQ(undo.calls, 0);
  kept->setElements(change(0, 0, {6}, true), nullptr, CAudioParamDist(&undo, nullptr, false));
  EXPECT_EQ(undo.before, std::vector<double>{0});
  EXPECT_EQ(undo.after, std::vector<double>{6});
  EXPECT_EQ(instance.pendingCount(), 2);
}

TEST(CAudioParam, AssignsDescriptionsAndKeepsValuesForTheSameOne) {
  Instance instance;
  CAudioParam* p = instance.defined("plugin.p", {{1, 2}, {3}});
  EXPECT_EQ(groupOf(p->Values, 1), std::vector<double>{3});
  EXPECT_EQ(groupOf(p->GroupDefaults, 1), std::vector<double>{3});
  p->setElements(change(1, 0, {7}, true), nullptr, queued());
  p->assignParamInfo(instance.infos.back(), nullptr, queued());
  EXPECT_EQ(groupOf(p->Values, 1), std::vector<double>{7});
  instance.infos.push_back(qeltest::makeInfo("plugin.other", {{4, 5}, {6}}));
  p->assignParamInfo(instance.infos.back(), nullptr, queued());
  EXPECT_EQ(groupOf(p->Values, 0), (std::vector<double>{4, 5}));
  EXPECT_EQ(groupOf(p->Values, 1), std::vector<double>{6});

  p->setSingleElement(0.5, nullptr, nullptr);
  EXPECT_EQ(groupOf(p->Values, 0), std::vector<double>{0.5});
  CAudioParamSync sync(p, nullptr);
  EXPECT_EQ(qeltest::text(p->getStringElement(0, 0, sync)), "");
}

// A description and its values' layout go together: whichever block giving a text description
// asks for is refused, the parameter is left without it (and the caller hears of it) or has it
// whole, and what it stores then is read back by a parameter of that description.
TEST(CAudioParam, ARefusedDescriptionLeavesNoTextParameterStoredAsNumbers) {
  Instance instance;
  CAudioParamStorageInfo texts;
  texts.DataType = 1;
  CAudioParamInfo* info = qeltest::makeInfo("audio.names", {{1, 2, 3, 4, 5, 6, 7, 8, 9}}, texts, true);
  instance.infos.push_back(info);
  bool whole = false;
  int failed = 0;
  for (long k = 1; !whole && k < 200; ++k) {
    CAudioParam* p = instance.param(("plugin.names" + std::to_string(k)).c_str());
    bool threw = false;
    int refused;
    {
      qeltest::RefuseBlocks refuse(k);
      try {
        // As a process's making gives its parameters their descriptions.
        p->assignParamInfo(info, nullptr, CAudioParamDist(nullptr, nullptr, true));
      } catch (std::bad_alloc const&) {
        threw = true;
      }
      refused = refuse.refused();
    }
    whole = refused == 0;
    failed += threw ? 1 : 0;
    if (threw) {
      EXPECT_EQ(p->getInfo(), nullptr) << "block " << k;
      EXPECT_FALSE(p->Values.isDefined()) << "block " << k;
    } else {
      EXPECT_EQ(p->getInfo(), info) << "block " << k;
      EXPECT_TRUE(p->Values.isDefined() && p->Values.getInfo().DataType == 1) << "block " << k;
      CByteBuffer bytes;
      p->exportStorage(bytes, nullptr, -1);
      CAudioParamStorage read;
      EXPECT_EQ(qeltest::firstLine(CAudioParam::checkStorage(bytes, texts, info, read)), "") << "block " << k;
    }
    // With the blocks given, the description is taken as ever.
    p->assignParamInfo(info, nullptr, CAudioParamDist(nullptr, nullptr, true));
    EXPECT_EQ(p->getInfo(), info) << "block " << k;
    EXPECT_EQ(groupOf(p->Values, 0).size(), 9u) << "block " << k;
  }
  EXPECT_TRUE(whole) << "still refused at the last block tried";
  EXPECT_GT(failed, 0) << "no refusal reached the description";
}

// A description of several default groups is given whole or not at all, whichever block is
// refused and whichever way its records go: the parameter either keeps its former description,
// values and group defaults, and no process or listener hears of anything, or it takes the
// description with every default group, what it stores reads back, and the processes play it.
TEST(CAudioParam, ADescriptionOfSeveralDefaultGroupsRefusedAtAnyBlockIsGivenWholeOrNotAtAll) {
  Instance instance;
  qeltest::Groups const defaults{{4, 5}, {6}, {8, 9, 10}};
  CAudioParamInfo* info = qeltest::makeInfo("audio.several", defaults, qeltest::doubles(), true);
  instance.infos.push_back(info);
  struct Heard : CUpdateListener {
    explicit Heard(CAudioParam* param) { setUpdateNotifier(param->getCollector(), param); }
    ~Heard() override { setUpdateNotifier(nullptr, nullptr); }
    void onUpdate(CUpdateData const* data) override {
      groups.push_back(static_cast<CAudioParamUpdateData const*>(data)->Change->Group);
    }
    std::vector<int> groups;
  };
  enum Way { kPending, kBatch, kImmediate };
  struct Case {
    char const* what;
    Way way;
  } const cases[] = {{"pending list", kPending}, {"batch list", kBatch}, {"at once", kImmediate}};
  auto groupsOf = [](CAudioParamStorage const& store) {
    qeltest::Groups out;
    for (int g = 0; store.isDefined() && g < store.getGroupCount(); ++g)
      out.push_back(groupOf(store, g));
    return out;
  };
  for (Case const& c : cases) {
    bool whole = false;
    int failed = 0;
    for (long k = 1; !whole; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(k) + " refused");
      std::string const name = "plugin.several" + std::to_string(int(c.way)) + "_" + std::to_string(k);
      CAudioParam* p = instance.defined(name.c_str(), {{1, 2}, {3}});
      CAudioParamInfo const* former = p->getInfo();
      p->setElements(change(1, 0, {7}, true), nullptr, queued());
      instance.runChunk();
      instance.collector->beginCycle();
      ASSERT_EQ(groupsOf(p->AudioValues), (qeltest::Groups{{1, 2}, {7}}));
      Heard heard(p);
      CAudioEventList batch;
      CAudioParamDist const dist = c.way == kBatch       ? CAudioParamDist(nullptr, &batch, false)
                                   : c.way == kImmediate ? CAudioParamDist(nullptr, nullptr, true)
                                                         : queued();
      bool threw = false;
      int refused;
      {
        qeltest::RefuseBlocks refuse(k);
        try {
          p->assignParamInfo(info, nullptr, dist);
        } catch (std::bad_alloc const&) {
          threw = true;
        }
        refused = refuse.refused();
      }
      whole = refused == 0;
      failed += threw ? 1 : 0;
      int const records = c.way == kBatch ? batch.getCount() : instance.pendingCount();
      instance.runChunk();
      instance.collector->beginCycle(); // the audio-side store is one distribution behind
      if (threw) {
        EXPECT_EQ(p->getInfo(), former);
        EXPECT_EQ(groupsOf(p->Values), (qeltest::Groups{{1, 2}, {7}}));
        EXPECT_EQ(groupsOf(p->GroupDefaults), (qeltest::Groups{{1, 2}, {3}}));
        EXPECT_EQ(records, 0);
        EXPECT_EQ(groupsOf(p->AudioValues), (qeltest::Groups{{1, 2}, {7}}));
        EXPECT_TRUE(heard.groups.empty());
      } else {
        EXPECT_EQ(p->getInfo(), info);
        EXPECT_EQ(groupsOf(p->Values), defaults);
        EXPECT_EQ(groupsOf(p->GroupDefaults), defaults);
        EXPECT_EQ(heard.groups, (std::vector<int>{CAudioParamStorage::kLayoutGroup, 1, 2}));
        if (c.way == kBatch) {
          EXPECT_EQ(records, 3);
        } else {
          EXPECT_EQ(groupsOf(p->AudioValues), defaults);
        }
        CByteBuffer bytes;
        p->exportStorage(bytes, nullptr, -1);
        CAudioParamStorage read;
        EXPECT_EQ(qeltest::firstLine(CAudioParam::checkStorage(bytes, info->Info, info, read)), "");
        EXPECT_EQ(groupsOf(read), defaults);
      }
      if (HasFailure())
        return;
    }
    EXPECT_GT(failed, 0) << c.what << ": no refusal reached the description";
  }
}

// What a parameter stores is always in its description's layout: values that never had a layout
// store no group in it, and values left in another layout are not stored at all.
TEST(CAudioParam, StoresOnlyWhatAParameterOfItsDescriptionReadsBack) {
  Instance instance;
  CAudioParamStorageInfo texts;
  texts.DataType = 1;
  instance.infos.push_back(qeltest::makeInfo("audio.none", {}, texts, true));
  CAudioParam* bare = instance.param("plugin.none");
  bare->assignParamInfo(instance.infos.back(), nullptr, queued());
  ASSERT_FALSE(bare->Values.isDefined());
  CByteBuffer bytes;
  bare->exportStorage(bytes, nullptr, -1);
  CAudioParamStorage read;
  EXPECT_EQ(qeltest::firstLine(CAudioParam::checkStorage(bytes, texts, instance.infos.back(), read)), "");
  EXPECT_EQ(read.getGroupCount(), 0);

  CAudioParam* p = instance.defined("plugin.names", {{1, 2}}, texts, true);
  p->Values.setInfo(qeltest::doubles()); // as a layout record dropped by a refused block would leave it
  CByteBuffer kept;
  kept.allocinit(3);
  qeltest::ConsoleCapture log;
  EXPECT_THROW(p->exportStorage(kept, nullptr, -1), std::bad_alloc);
  EXPECT_EQ(kept.capacity(), 3);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find("not in their description's layout"), std::string::npos) << log.lines[0];
}

TEST(CAudioParam, SetsStringsAndRawBlocksAndTouchesPresetNames) {
  Instance instance;
  CAudioParamStorageInfo strings;
  strings.DataType = 1;
  instance.infos.push_back(qeltest::makeInfo("plugin.name1", {{}}, strings));
  CAudioParam* name1 = instance.param("plugin.name1");
  name1->assignParamInfo(instance.infos.back(), nullptr, queued());
  instance.infos.push_back(qeltest::makeInfo("plugin.name2", {{}}, strings));
  CAudioParam* name2 = instance.param("plugin.name2");
  name2->assignParamInfo(instance.infos.back(), nullptr, queued());
  name2->setStringElement(1, 0, CString("User"), nullptr, nullptr, queued());
  name1->setStringElement(1, 0, CString("Warm"), nullptr, nullptr, queued());
  {
    CAudioParamSync sync(name1, nullptr);
    EXPECT_EQ(qeltest::text(name1->getStringElement(1, 0, sync)), "Warm");
  }
  CByteBuffer bytes;
  bytes.allocinit(3);
  name1->moveRawDataElement(0, 0, bytes, nullptr, nullptr, queued());
  EXPECT_EQ(bytes.capacity(), 0); // emptied although the parameter holds strings

  CAudioParam* p = instance.defined("plugin.p", {{0}});
  Registry r1, r2;
  r1.nameParam = name1;
  r2.nameParam = name2;
  p->addRegistry(&r1);
  p->addRegistry(&r2);
  CAudioEventList batch;
  int const before = instance.pendingCount();
  {
    CAudioParamSync sync(p, nullptr);
    p->touchPresetName(&sync, 1, nullptr);
  }
  CAudioParamSync s1(name1, nullptr), s2(name2, nullptr);
  EXPECT_EQ(qeltest::text(name1->getStringElement(1, 0, s1)), "User");
  EXPECT_EQ(qeltest::text(name2->getStringElement(1, 0, s2)), "User");
  EXPECT_EQ(instance.pendingCount(), before); // merged into the queued name changes; none for name2
}
