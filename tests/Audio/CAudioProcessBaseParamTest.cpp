// The parameter side of the process base: allocations, subscriptions, events and their flag words,
// filters and remaps, against a real collector.

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/HeapCounter.h"
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"
#include "Audio/ParamTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using qel::CAudioParamStorageP;
using qel::CAudioProcessBase;
using qel::CString;
using qeltest::change;
using qeltest::groupOf;

// Makes no process itself: the tests build a ParamProcess by hand and point it at this definition,
// which serves as the parent of the allocation and parameter nodes.
class TestDef : public qel::CAudioProcessDefBase {
public:
  static qel::CObject* create() { return new TestDef(); }
  qel::CAudioProcessBase* createProcessObject() const override { return nullptr; }
};

using Flags = std::array<int, 2>;

// A process whose update records what its two flag words said (in room reserved beforehand, so
// that recording takes nothing from the heap).
class ParamProcess : public CAudioProcessBase {
public:
  ParamProcess() {
    seen.reserve(64);
    sawQueued.reserve(64);
  }
  // Runs inside acquireInputData while the flag words still hold their bits. The base clears them
  // afterwards, so the tests read the bits from seen and not from flagsA and flagsB.
  void update() override {
    seen.push_back({flagsA, flagsB});
    sawQueued.push_back(!eventList.isEmpty());
  }
  int flagsA = 0;
  int flagsB = 0;
  std::vector<Flags> seen;
  std::vector<bool> sawQueued;
};

// Builds a definition under the plug-in through the creator registry, then hands out processes
// that borrow the definition, environment and block manager held here. A test must delete its
// process before it ends, while those members still exist.
struct ProcessParams : ::testing::Test {
  ProcessParams() {
    qel::CObject::registerHandlers(handlers[0]);
    qel::CObject::registerHandlers(handlers[1]);
    qel::CObject::registerHandlers(handlers[2]);
    qel::CObject::registerCreator(CString("test:process-def"), &TestDef::create, &handlers[0]);
    qel::CObject::registerCreator(CString("audio:param"), [] { return static_cast<qel::CObject*>(new qel::CAudioParamDef()); },
                                  &handlers[1]);
    qel::CObject::registerCreator(CString("audio:param-alloc"),
                                  [] { return static_cast<qel::CObject*>(new qel::CAudioParamAllocDef()); }, &handlers[2]);
    qel::CObject* made = nullptr;
    EXPECT_EQ(qeltest::firstLine(inst.plugin->addChild(made, CString("test:process-def"), CString("def"), false)), "");
    def = dynamic_cast<TestDef*>(made);
    env.audioEnv = inst.env;
    env.paramCollector = inst.collector;
  }
  ~ProcessParams() override {
    // Creators is static and outlives the fixture, while the handler addresses given at
    // registration point into this object. The destructor body runs before the members go, so the
    // tags are out of the table by then.
    for (char const* tag : {"test:process-def", "audio:param", "audio:param-alloc"})
      qel::CObject::Creators.erase(CString(tag));
  }

  // An allocation of the definition under its index.
  void alloc(int index, char const* paramName, bool allGroups = true, bool allElements = true) {
    // The index goes into the node name, the index field and the allocDefs slot, and these must
    // agree with the number later passed to allocateParam: alloc(1, "y") makes node alloc1, and
    // allocateParam(1, ...) then resolves y.
    qel::CObject* made = nullptr;
    EXPECT_EQ(qeltest::firstLine(def->addChild(made, CString("audio:param-alloc"), CString((std::string("alloc") + std::to_string(index)).c_str()), false)), "");
    auto* a = static_cast<qel::CAudioParamAllocDef*>(made);
    a->paramName = CString(paramName);
    a->index = index;
    a->useAllGroups = allGroups;
    a->useAllElements = allElements;
    def->allocDefs[index] = a;
  }
  // A parameter node of the definition.
  qel::CAudioParamDef* paramDef(char const* name, bool global, qeltest::Groups const& defaults) {
    qel::CObject* made = nullptr;
    EXPECT_EQ(qeltest::firstLine(def->addChild(made, CString("audio:param"), CString(name), false)), "");
    auto* p = static_cast<qel::CAudioParamDef*>(made);
    p->Info.IsGlobal = global;
    p->Info.Info = qeltest::doubles();
    for (size_t g = 0; g < defaults.size(); ++g) {
      // The first row is written under 9999, the group number that sets every flag bit in
      // GroupsMapToFlagBits, and later rows under their own index. Defaults {{4.0}, {5.0}} become
      // 4.0 at 9999, then 5.0 at group 1.
      auto c = change(g == 0 ? 9999 : int(g), 0, defaults[g], true);
      EXPECT_TRUE(p->Info.DefValues.setElements(c));
    }
    return p;
  }
  // The caller owns the process. Its name is the prefix of its parameters, so an allocation of "a"
  // resolves to proc.a. The source member follows the newest process, so chunk() must be given
  // that one.
  ParamProcess* newProcess() {
    auto* p = new ParamProcess();
    p->name = &procName;
    p->definition = def;
    p->env = &env;
    p->blockManager = &manager;
    source = &p->mainPort->sources.add();
    // The source reports layout changes through this pointer, so it is set before initConfig. The
    // one-record layout below then gives the source the channels[0] that chunk() fills.
    source->configSerial = &p->configSerial;
    p->updatePortDataObjsList();
    qel::CAudioBlock layout[1];
    source->initConfig(44100.0, layout, 1);
    return p;
  }
  // One chunk of the process: a block on its one source, acquisition and release.
  void chunk(ParamProcess* p) {
    source->channels[0].data = manager.alloc(64 * 8);
    source->sampleCount = 64;
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with its own
    // checks.
    ASSERT_TRUE(p->acquireInputData());
    p->closeInputData();
  }

  qeltest::Instance inst;
  qel::CObjectHandlers handlers[3];
  TestDef* def = nullptr;
  qel::CAudioProcessEnv env;
  qel::CDSPBlockManager manager;
  CString procName{"proc"};
  qel::CAudioProcessPortData* source = nullptr;
};

TEST_F(ProcessParams, TwoAllocationsOfOneParameterShareStoreAndSubscription) {
  // Subscribed before the description arrives, as processes are while an instance is built.
  qel::CAudioParam* a = inst.param("proc.a");
  ParamProcess* p = newProcess();
  // Both remaps must stand before allocateParam, which resolves the name at once: sx->Param is
  // already proc.a before a chunk has run.
  p->addParamNameRemapping(CString("proc.x"), CString("proc.a"));
  p->addParamNameRemapping(CString("proc.y"), CString("proc.a"));
  alloc(0, "x");
  alloc(1, "y");
  CAudioParamStorageP* sx = nullptr;
  CAudioParamStorageP* sy = nullptr;
  p->allocateParam(0, sx, &p->flagsA);
  p->allocateParam(1, sy, &p->flagsB);
  ASSERT_NE(sx, nullptr);
  EXPECT_EQ(sx, sy);
  EXPECT_EQ(sx->Param, a);
  EXPECT_EQ(p->subscriptions.getCount(), 1);
  // First equal to last means that the parameter's subscriber list has a single entry, although
  // two allocations asked for it.
  EXPECT_EQ(a->FirstSubscriber, a->LastSubscriber);
  inst.defined("proc.a", {{1.0}, {2.0}});
  inst.runChunk();
  EXPECT_TRUE(p->eventsPending) << "the description was distributed";

  // The first chunk configures: every word all ones while update runs, then cleared.
  chunk(p);
  ASSERT_EQ(p->seen.size(), 1u);
  EXPECT_EQ(p->seen[0], (Flags{-1, -1}));
  EXPECT_EQ(p->flagsA, 0);
  EXPECT_EQ(groupOf(*sx, 1), std::vector<double>{2.0});

  // The second change finds every pool warm: applying it takes nothing from the heap.
  for (double v : {5.0, 6.0}) {
    a->setElements(change(1, 0, {v}, true), nullptr, qeltest::queued());
    inst.runChunk();
    EXPECT_TRUE(p->eventsPending);
    // Clearing keeps the reserved capacity, so the recording in update() cannot disturb the heap
    // count taken next.
    p->seen.clear();
    long const heap = qeltest::heapCallCount();
    chunk(p);
    if (v == 6.0) {
      EXPECT_EQ(qeltest::heapCallCount() - heap, 0);
    }
    ASSERT_EQ(p->seen.size(), 1u);
    EXPECT_EQ(p->seen[0], (Flags{2, 2})) << "group 1 in both callers' words";
    EXPECT_EQ(groupOf(*sx, 1), std::vector<double>{v});
    EXPECT_FALSE(p->eventsPending);
    EXPECT_TRUE(p->eventList.isEmpty());
  }

  chunk(p);
  EXPECT_EQ(p->seen.size(), 1u) << "nothing pending: no update";

  // Deleting the process must take its subscription and both name remaps out of the collector,
  // which lives on. The checks below therefore read the parameter and the collector, not the
  // process.
  delete p;
  EXPECT_EQ(a->FirstSubscriber, nullptr);
  EXPECT_FALSE(inst.collector->isParamRemapped(CString("proc.x")));
  EXPECT_FALSE(inst.collector->isParamRemapped(CString("proc.y")));
}

TEST_F(ProcessParams, GroupsMapToFlagBits) {
  struct Case {
    int group;
    int mask;
  };
  // A group sets bit group mod 32: 33 gives bit 1, mask 2, the same as group 1. 9999 is treated
  // apart, since 9999 mod 32 is 15 but the mask has all bits set. The shift for 31 is done
  // unsigned to reach the top bit.
  Case const cases[] = {{0, 1}, {1, 2}, {31, int(1u << 31)}, {33, 2}, {9999, -1}};
  qel::CAudioParam* a = inst.param("proc.a");
  paramDef("a", true, {{1.0}});
  alloc(0, "a");
  ParamProcess* p = newProcess();
  CAudioParamStorageP* s = nullptr;
  p->allocateParam(0, s, &p->flagsA);
  inst.defined("proc.a", {{1.0}});
  inst.runChunk();
  // The first chunk uses up the all-ones words of the configuration, so the masks seen in the loop
  // come from the events alone.
  chunk(p);
  EXPECT_TRUE(s->isDefined());
  for (Case const& c : cases) {
    std::vector<double> values = {7.0};
    // The event goes straight into the process's queue, past the collector, so eventsPending has
    // to be set by hand; a chunk with nothing pending would not call update.
    EXPECT_NE(p->eventList.addEvent(a, change(c.group, 0, values, true)), nullptr);
    p->eventsPending = true;
    chunk(p);
    EXPECT_EQ(p->seen.back()[0], c.mask) << c.group;
    if (c.group != 9999) {
      EXPECT_EQ(groupOf(*s, c.group), std::vector<double>{7.0}) << c.group;
    }
  }
  delete p;
}

// With a parameter attached by name and none allocated, regParams stays empty and the base does
// not consume the queue. It is left to update(), so the same event is still there in the second
// chunk and keeps eventsPending set.
TEST_F(ProcessParams, WithoutAllocatedParametersTheEventsStayForUpdate) {
  ParamProcess* p = newProcess();
  CAudioParamStorageP linkState;
  p->attachParamByName(CString("proc.a"), linkState, true, true);
  inst.defined("proc.a", {{1.0}});
  inst.runChunk();
  EXPECT_EQ(linkState.Param, inst.param("proc.a"));
  EXPECT_TRUE(p->regParams.getCount() == 0);
  chunk(p);
  chunk(p);
  ASSERT_EQ(p->sawQueued.size(), 2u);
  EXPECT_TRUE(p->sawQueued[0]);
  EXPECT_TRUE(p->sawQueued[1]);
  EXPECT_TRUE(p->eventsPending) << "events still queued";
  // ParamProcess::update only looks at the queue, so the test empties it before deleting the
  // process.
  p->eventList.clear();
  delete p;
  EXPECT_EQ(inst.param("proc.a")->FirstSubscriber, nullptr);
}

TEST_F(ProcessParams, LocalParametersAreConstantsOfTheDefinition) {
  paramDef("c", false, {{4.0}, {5.0}});
  alloc(0, "c", false, true);
  alloc(1, "none");
  ParamProcess* p = newProcess();
  // The allocation of "c" was made without all groups, so the process's own group counts here;
  // group 1 is the one read back below as 5.0.
  p->groupIndex = 1;
  CAudioParamStorageP* c = nullptr;
  CAudioParamStorageP* none = nullptr;
  // A marker address that is neither null nor a store, so a write of either kind would show. It is
  // compared and not dereferenced.
  CAudioParamStorageP* untouched = reinterpret_cast<CAudioParamStorageP*>(&p->flagsA);
  p->allocateParam(0, c, &p->flagsA);
  p->allocateParam(1, none, &p->flagsB);
  p->allocateParam(7, untouched, &p->flagsB);
  EXPECT_EQ(untouched, reinterpret_cast<CAudioParamStorageP*>(&p->flagsA)) << "an index the definition lacks";
  ASSERT_NE(c, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_NE(c, none);
  EXPECT_TRUE(c->isDefined());
  EXPECT_EQ(groupOf(*c, 1), std::vector<double>{5.0});
  EXPECT_FALSE(none->isDefined()) << "no definition: an empty store";
  EXPECT_EQ(p->subscriptions.getCount(), 0);
  EXPECT_EQ(inst.collector->Params.findNode(CString("proc.c")), nullptr) << "nothing made in the collector";
  chunk(p);
  EXPECT_EQ(p->seen[0], (Flags{-1, -1})) << "only configuration changes flag a local parameter";
  delete p;
}

TEST_F(ProcessParams, FiltersAreMadeFromTheirDefinitions) {
  qel::CAudioParamFilterDigitDef good, bad;
  good.SrcNames.add(CString("digits"));
  good.DstNames.add(CString("^time"));
  bad.DstNames.add(CString("time"));
  ParamProcess* p = newProcess();
  EXPECT_EQ(p->createParamFilter(&good, CString(".grp")), 0);
  ASSERT_EQ(p->filters.getCount(), 1);
  // Names are expanded against the process name plus the given suffix, here proc.grp: "digits"
  // becomes proc.grp.digits, while the caret in "^time" drops grp and gives proc.time.
  EXPECT_EQ(p->filters[0]->Sources[0], inst.param("proc.grp.digits"));
  EXPECT_EQ(p->filters[0]->Destinations[0], inst.param("proc.time"));

  long err = p->createParamFilter(&bad, CString());
  std::vector<std::string> lines = qeltest::allLines(err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Not enough source parameters 0 defined in the param filter (required 1).");
  EXPECT_EQ(lines.back(), "Sources/Audio/CAudioProcessBase( 323 ) // proc");
  EXPECT_EQ(p->filters.getCount(), 1) << "the failed filter leaves no trace";
  delete p;
}

TEST(ProcessDefinitionNames, ExpandRelativeToTheProcess) {
  struct Case {
    char const* name;
    char const* base;
    char const* expect;
  };
  // A leading caret drops the last element of the base, and further ones on an emptied base do
  // nothing: "^^^x" on a.b goes through a to an empty base and yields .x. A slash makes the rest
  // absolute, and a dot already present is not doubled.
  Case const cases[] = {
      {"", "a.b", "a.b"},
      {"^^^x", "a.b", ".x"},
      {"^.x", "a.b", "a.x"},
      {"/x.y", "a.b", "x.y"},
      {"^io-params.in-routing", "plugin.modMain.modInRouter", "plugin.modMain.io-params.in-routing"},
      {"routing", "plugin.modMain.modInRouter", "plugin.modMain.modInRouter.routing"},
      {".g.p", "a", "a.g.p"},
  };
  for (Case const& c : cases)
    EXPECT_EQ(qeltest::text(qel::CAudioProcessDefBase::expandParamName(CString(c.name), CString(c.base))), c.expect)
        << c.name << " against " << c.base;
}

} // namespace
