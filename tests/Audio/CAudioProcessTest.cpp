// The composite process built from a compiled description: the automatic chain through a junction
// node, an explicit link out of the node, bypass states that rebuild only the difference or idle
// watchers, and a cycle in the links.

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/HeapCounter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/ParamFilters/CAudioParamFilterDigit.h"
#include "Audio/ParamTestSupport.h"
#include "Core/CResourceReader.h"
#include "Core/CResourceTable.h"
#include "Support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Composites described in graph.xml run chunk by chunk between a hand-fed source and a sink. Their
// leaves add fixed amounts, so an output value tells which processes took part: in modMain, modA
// adds 1, modB 10 and modC 100. A test calls create(), then queues parameter changes with set()
// and runs them through chunk(); object addresses, chunk counts and the composite's own counters
// show what was kept, made anew or idled.
QEL_DECLARE_RESOURCE_TABLE(qelAudioTestResources);

namespace {

using qel::CAudioProcess;
using qel::CAudioProcessBase;
using qel::CString;

// A leaf that hands on every input channel plus its definition's "add", and remembers the first
// sample of its main input.
class PassProcess : public CAudioProcessBase {
public:
  explicit PassProcess(double amount) : add(amount) {}
  // Copies the input's channels and groups into the output layout. configureDownlinks() comes
  // last, because the layout has to be filled before the consumers are configured from it.
  void update() override {
    if (!configChanged)
      return;
    outputSampleRate = inputSampleRate;
    outputChannelCount = mainPort->channelCount;
    for (int k = 0; k < outputChannelCount; ++k) {
      outputLayout[k].channel = mainPort->slots[k].channel;
      outputLayout[k].group = mainPort->slots[k].group;
      outputLayout[k].latency = inputLatency;
    }
    configureDownlinks();
  }
  // A chunk without input leaves the counters alone, so chunks counts the runs that had data. Each
  // downlink gets blocks of its own, so no block is shared and no reference has to be added; the
  // input is closed once the last downlink has been filled from it.
  void process() override {
    if (!acquireInputData())
      return;
    ++chunks;
    // NaN compares unequal to everything, so an expectation on lastIn fails when the main input
    // has no channel.
    lastIn = mainPort->channelCount > 0 ? mainPort->slotData[0]->data[0] : std::nan("");
    for (int i = 0; i < downlinkCount; ++i) {
      qel::CAudioProcessPortData* out = downlinkData[i];
      for (int k = 0; k < out->channelCount && k < mainPort->channelCount; ++k) {
        qel::dspblk from = mainPort->slotData[k]->data;
        qel::dspblk to = blockManager->alloc(sampleCount * 8);
        for (int j = 0; j < sampleCount; ++j)
          to[j] = from[j] + add;
        out->channels[k].data = to;
      }
      out->sampleCount = sampleCount;
    }
    closeInputData();
  }
  void prepareWake() override { ++wakePreparations; }

  double add;
  // Starts at 0 with each new object, which tells a process kept over a rebuild from one made anew
  // at the same address.
  int chunks = 0;
  int wakePreparations = 0;
  double lastIn = 0.0;
};

class PassDef : public qel::CAudioProcessDefBase {
public:
  static qel::CObject* create() { return new PassDef(); }
  // The base class goes first and its error ends the call, so add is read only for a definition
  // that is otherwise valid; createProcessObject() then hands it to each process it makes.
  long init() override {
    if (long err = CAudioProcessDefBase::init())
      return err;
    add = getDoubleAttribute(CString("add"));
    return 0;
  }
  CAudioProcessBase* createProcessObject() const override { return new PassProcess(add); }
  double add = 0.0;
};

// The same process idled by bypass, as a meter is.
class WatchDef : public PassDef {
public:
  // Hides PassDef::create(), which would make a PassDef and so lose the override below.
  static qel::CObject* create() { return new WatchDef(); }
  bool isIdledByBypass() const override { return true; }
};

struct Tag {
  char const* tag;
  qel::CObject::TCreate create;
};
// The handlers array of Graph takes its size from this table and is matched to it by index, so a
// tag added here is registered and erased without further change.
Tag const kTags[] = {{"audio:modNode", &qel::CModNodeDef::create},
                     {"audio:param-filter-digit", &qel::CAudioParamFilterDigitDef::create},
                     {"audio:process-bypass-state", &qel::CAudioProcessBypassStateDef::create},
                     {"audio:process-def", &qel::CAudioProcessDef::create},
                     {"audio:process-link", &qel::CAudioProcessLinkDef::create},
                     {"test:pass", &PassDef::create},
                     {"test:watch", &WatchDef::create}};

struct Graph : ::testing::Test {
  Graph() {
    // Resources and creators come first, since loading graph.xml looks up the file and makes
    // objects by their tags.
    qel::CResourceReader::registerResources(qelAudioTestResources);
    for (size_t i = 0; i < std::size(kTags); ++i) {
      qel::CObject::registerHandlers(handlers[i]);
      EXPECT_EQ(qeltest::firstLine(qel::CObject::registerCreator(CString(kTags[i].tag), kTags[i].create, &handlers[i])), "");
    }
    audio = qeltest::addPlain(inst.shared.get(), "audio");
    EXPECT_EQ(qeltest::firstLine(audio->loadXMLData(CString("graph.xml"), false)), "");
    env.audioEnv = inst.env;
    env.context = &context;
    env.paramCollector = inst.collector;
    bypassB = inst.defined("plugin.modMain.bypass-b", {{0.0}});
    bypassA = inst.defined("plugin.io.bypass-a", {{0.0}});
  }
  // Disconnects and frees the composite while the sink still exists: sink is declared after
  // composite, so member destruction alone would end the sink first. Creators outlives the
  // fixture, so the tags are erased for the next test.
  ~Graph() override {
    if (composite.get() != nullptr)
      composite->disconnect();
    composite = nullptr;
    for (Tag const& t : kTags)
      qel::CObject::Creators.erase(CString(t.tag));
  }

  void create(char const* defName) {
    auto* def = dynamic_cast<qel::CAudioProcessDef*>(audio->getNamedChild(CString(defName)));
    ASSERT_NE(def, nullptr);
    // Kept in the fixture because createProcess() takes its address. It is also the prefix of the
    // composite's own parameters, as in plugin.modCycle.no-cycle.
    name = CString("plugin.") + CString(defName);
    qel::CPtrKeeper<CAudioProcessBase*> made;
    ASSERT_EQ(qeltest::firstLine(def->createProcess(made, &name, &env, 0, 0, manager, false, false)), "");
    composite = static_cast<CAudioProcess*>(made.Ptr);
    // The local keeper gives up the pointer, so that composite alone owns the process.
    made.Ptr = nullptr;
    qel::CAudioBlock layout[2];
    layout[1].channel = 1;
    // The source is added by hand in place of an upstream process: it is tied to the composite's
    // configSerial and listed in its port data before initConfig() gives it two channels at 48000
    // Hz.
    source = &composite->mainPort->sources.add();
    source->configSerial = &composite->configSerial;
    composite->updatePortDataObjsList();
    source->initConfig(48000.0, layout, 2);
    ASSERT_TRUE(composite->attachDownlink(&sink, 0, 0));
  }
  // The change is only queued: it takes effect in the next chunk(), which distributes the events
  // before the composite runs.
  void set(qel::CAudioParam* param, double value) {
    param->setElements(qeltest::change(0, 0, {value}, true), nullptr, qeltest::queued());
  }
  // One chunk: parameter events distributed, input value `in` on both channels, the composite
  // run; the first output sample of each channel (NaN when the sink has no channel).
  std::vector<double> chunk(double in) {
    inst.runChunk();
    for (int k = 0; k < 2; ++k) {
      qel::dspblk b = manager->alloc(32 * 8);
      for (int j = 0; j < 32; ++j)
        b[j] = in;
      source->channels[k].data = b;
    }
    source->sampleCount = 32;
    // The count is taken around process() alone, so that the test's own allocations stay out of
    // heapCalls.
    long const heap = qeltest::heapCallCount();
    composite->process();
    heapCalls = qeltest::heapCallCount() - heap;
    std::vector<double> out;
    EXPECT_TRUE(sink.acquireInputData());
    // The value kept for a channel is sample 31, the last of the chunk; a sink without channels
    // gives an empty vector.
    for (int k = 0; k < sink.mainPort->channelCount; ++k)
      out.push_back(sink.mainPort->slotData[k]->data[31]);
    sink.closeInputData();
    return out;
  }
  // Null both for an unknown name and for a record that has no process, such as a node or a
  // bypassed one. The cast holds because the names asked for belong to leaves whose definitions
  // make PassProcess objects.
  PassProcess* sub(char const* shortName) {
    auto* node = composite->processes.findNode(CString(shortName));
    return node == nullptr ? nullptr : static_cast<PassProcess*>(node->value->process.get());
  }
  int seqIndex(char const* shortName) {
    for (int i = 0; i < composite->processSeq.getCount(); ++i) {
      if (composite->processSeq[i] == sub(shortName))
        return i;
    }
    return -1;
  }

  qeltest::Instance inst;
  qel::CObjectHandlers handlers[std::size(kTags)];
  qel::CObject* audio = nullptr;
  qel::CDCDAWContext context;
  // Initialised from context, so it has to stay declared after it.
  qel::CDSPBlockManager* manager = context.getBlockManager(0);
  qel::CAudioProcessEnv env;
  qel::CAudioParam* bypassA = nullptr;
  qel::CAudioParam* bypassB = nullptr;
  CString name;
  qel::CPtrKeeper<CAudioProcess*> composite;
  qel::CAudioProcessPortData* source = nullptr;
  CAudioProcessBase sink;
  long heapCalls = 0;
};

using Values = std::vector<double>;

TEST_F(Graph, ChainThroughANodeWithATapBehindIt) {
  create("modMain");
  ASSERT_EQ(composite->processList.getCount(), 5) << "the prototype gets no record";
  EXPECT_EQ(composite->processes.findNode(CString("modSpare")), nullptr);
  EXPECT_EQ(sub("modA"), nullptr) << "nothing exists before the first chunk";

  // The chain adds 1, 10 and 100 to 0.5; what the tap puts out does not reach the sink.
  EXPECT_EQ(chunk(0.5), (Values{111.5, 111.5}));
  PassProcess* tap = sub("modTap");
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(tap->lastIn, 1.5) << "the link out of the node starts at what feeds it";
  EXPECT_EQ(sub("nodeA"), nullptr) << "a node is never instantiated";
  auto const* node = composite->processes.findNode(CString("nodeA"));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->value.Ptr->isNode);
  EXPECT_EQ(composite->processSeq.getCount(), 4);
  // The order is checked along the links only: the tap has to run after modA, but may come before
  // or after modB and modC.
  EXPECT_LT(seqIndex("modA"), seqIndex("modB"));
  EXPECT_LT(seqIndex("modB"), seqIndex("modC"));
  EXPECT_LT(seqIndex("modA"), seqIndex("modTap"));
  EXPECT_EQ(tap->mainPort->sources.getCount(), 1) << "the link with state id 3 is not made";
  EXPECT_EQ(sub("modC")->downlinkCount, 1);
  ASSERT_EQ(composite->outputLinks.getCount(), 1);
  EXPECT_EQ(composite->outputLinks[0].refCount, 2) << "asked for by the chain and by a link: made once";
}

// With modB out, the sum falls from 1 + 10 + 100 = 111 to 1 + 100 = 101. Four chunks run in all,
// so the processes that stay end with a count of 4, while modB, made again for the fourth, has 1.
TEST_F(Graph, BypassRebuildsOnlyTheDifference) {
  create("modMain");
  EXPECT_EQ(chunk(0.0), (Values{111.0, 111.0}));
  PassProcess* a = sub("modA");
  PassProcess* c = sub("modC");
  PassProcess* tap = sub("modTap");

  set(bypassB, 1.0);
  EXPECT_EQ(chunk(0.0), (Values{101.0, 101.0}));
  EXPECT_EQ(sub("modB"), nullptr) << "a bypassed process is destroyed";
  EXPECT_EQ(sub("modA"), a);
  EXPECT_EQ(sub("modC"), c);
  EXPECT_EQ(sub("modTap"), tap);
  EXPECT_EQ(a->chunks, 2);
  EXPECT_EQ(c->chunks, 2);
  ASSERT_EQ(composite->outputLinks.getCount(), 1);
  EXPECT_EQ(composite->outputLinks[0].refCount, 1) << "the explicit request went, the link stays";
  EXPECT_EQ(c->downlinkCount, 1);

  // 1.05 is within 0.1 of the state's value: still bypassed, and nothing is re-created.
  set(bypassB, 1.05);
  EXPECT_EQ(chunk(0.0), (Values{101.0, 101.0}));
  EXPECT_EQ(sub("modB"), nullptr);

  set(bypassB, 0.0);
  EXPECT_EQ(chunk(0.0), (Values{111.0, 111.0}));
  ASSERT_NE(sub("modB"), nullptr);
  EXPECT_EQ(sub("modB")->chunks, 1) << "made anew";
  EXPECT_EQ(sub("modA"), a);
  EXPECT_EQ(sub("modC"), c);
  EXPECT_EQ(a->chunks, 4);
  EXPECT_EQ(c->chunks, 4);
  EXPECT_EQ(tap->chunks, 4);
}

// A state that takes out nothing but links into processes idled by bypass keeps the links and
// idles those processes (also one made idle by the first rebuild), parking their edges: their
// sources hand them nothing, and an idle process is configured all the same. Switching the state
// rebuilds nothing and configures nothing anew, and touches no process of another idling state. A
// state that also names another link rebuilds as before.
TEST_F(Graph, AStateOfWatchersOnlyIdlesThemAndRebuildsNothing) {
  // The start values decide who idles: modWatch and modWatch3 have their off parameters at 1,
  // while tap-off at 0 leaves the tap and modWatch2 linked.
  qel::CAudioParam* watchOff = inst.defined("plugin.modWatched.watch-off", {{1.0}});
  qel::CAudioParam* tapOff = inst.defined("plugin.modWatched.tap-off", {{0.0}});
  inst.defined("plugin.modWatched.watch3-off", {{1.0}});
  create("modWatched");
  EXPECT_EQ(chunk(0.0), (Values{11.0, 11.0}));
  PassProcess* watch = sub("modWatch");
  PassProcess* watch2 = sub("modWatch2");
  ASSERT_NE(watch, nullptr) << "linked while idle";
  ASSERT_NE(watch2, nullptr);
  EXPECT_TRUE(watch->idle);
  EXPECT_FALSE(watch2->idle) << "its state also takes out a link into the tap: it takes its links out";
  EXPECT_EQ(watch->mainPort->sources.getCount(), 1);
  EXPECT_NE(watch->findInputPort(1), nullptr);
  EXPECT_EQ(watch->mainPort->channelCount, 2) << "configured while idle";
  PassProcess* watch3 = sub("modWatch3");
  ASSERT_NE(watch3, nullptr);
  EXPECT_TRUE(watch3->idle);
  // Baselines taken after the first chunk, whose set-up work is not to count; both are compared
  // again after the loop.
  int32_t const rebuilds = composite->linkRebuilds;
  int32_t const configurations = watch->inputConfigurations;

  // The watcher starts idle, so the three values wake it, idle it and wake it again. A waking pass
  // runs two chunks, an idling pass one.
  for (double value : {0.0, 1.0, 0.0}) {
    SCOPED_TRACE(value);
    bool const idle = value == 1.0;
    // Read before the change and not again, so a second wake preparation in the switching chunk
    // would show. The other two baselines are read anew ahead of that chunk, so their differences
    // cover it alone.
    int const preparations = watch->wakePreparations;
    set(watchOff, value);
    if (!idle) {
      // Waking takes two chunks: the first makes the watcher ready while it still idles.
      int const before = watch->chunks;
      int32_t const applications = composite->idleApplications;
      EXPECT_EQ(chunk(1.0), (Values{12.0, 12.0}));
      EXPECT_EQ(watch->wakePreparations - preparations, 1);
      EXPECT_TRUE(watch->idle);
      EXPECT_EQ(composite->idleApplications, applications);
      EXPECT_EQ(watch->chunks, before);
      EXPECT_EQ(sub("modA")->parkedDownlinks, 1);
    }
    int const before = watch->chunks;
    int32_t const applications = composite->idleApplications;
    // Input 1, plus 1 from modA and 10 from the rest of the chain: the sum is the same whether the
    // watcher idles or runs.
    EXPECT_EQ(chunk(1.0), (Values{12.0, 12.0}));
    EXPECT_EQ(watch->wakePreparations - preparations, idle ? 0 : 1);
    EXPECT_EQ(sub("modWatch"), watch);
    EXPECT_EQ(watch->idle, idle);
    EXPECT_EQ(composite->idleApplications - applications, 1) << "the switched watcher only";
    EXPECT_TRUE(watch3->idle);
    EXPECT_EQ(sub("modA")->downlinkCount, idle ? 1 : 2) << "the chain's link, and the watcher's while it is awake";
    EXPECT_EQ(sub("modA")->parkedDownlinks, idle ? 1 : 0);
    EXPECT_EQ(watch->chunks - before, idle ? 0 : 1) << "an idle process is not run";
    EXPECT_EQ(composite->runSeq.find(watch) < 0, idle);
    if (!idle) {
      EXPECT_EQ(watch->lastIn, 2.0);
    }
  }
  EXPECT_EQ(composite->linkRebuilds, rebuilds);
  EXPECT_EQ(watch->inputConfigurations, configurations);

  set(tapOff, 1.0);
  chunk(0.0);
  // Switching tap-off costs one rebuild, and the watcher that belongs to another state survives
  // it.
  EXPECT_EQ(composite->linkRebuilds, rebuilds + 1);
  EXPECT_EQ(sub("modTap"), nullptr);
  EXPECT_EQ(sub("modWatch2"), nullptr);
  EXPECT_EQ(sub("modWatch"), watch);
}

TEST_F(Graph, ASteadyChunkTakesNothingFromTheHeap) {
  create("modMain");
  // The first chunk creates the processes, so three are run ahead; heapCalls then holds the count
  // of the fourth alone.
  for (int i = 0; i < 3; ++i)
    chunk(0.0);
  EXPECT_EQ(chunk(0.0), (Values{111.0, 111.0}));
  EXPECT_EQ(heapCalls, 0);
}

TEST_F(Graph, ARemovedProcessGoesAtTheNextRebuild) {
  create("modMain");
  chunk(0.0);
  PassProcess* a = sub("modA");
  // Removal only marks modB and counts it, and the unknown name changes nothing, so removedCount
  // is 1. The rebuild drops the record, which takes the list from 5 to 4 and the count back to 0.
  composite->removeProcess(CString("modB"));
  composite->removeProcess(CString("noSuchProcess"));
  EXPECT_EQ(composite->removedCount, 1);
  set(bypassB, 0.0); // any event of a state's parameter rebuilds
  EXPECT_EQ(chunk(0.0), (Values{101.0, 101.0}));
  EXPECT_EQ(composite->processes.findNode(CString("modB")), nullptr);
  EXPECT_EQ(composite->processList.getCount(), 4);
  EXPECT_EQ(composite->removedCount, 0);
  EXPECT_EQ(sub("modA"), a);
}

TEST_F(Graph, ALinkOutOfANodeMovesToThePredecessor) {
  create("modMain");
  chunk(0.0);
  PassProcess* tap = sub("modTap");
  set(bypassA, 0.7); // "^io.bypass-a" in [0.5;*]
  // Without modA the chain gives 2 + 10 + 100 = 112.
  EXPECT_EQ(chunk(2.0), (Values{112.0, 112.0}));
  EXPECT_EQ(sub("modA"), nullptr);
  EXPECT_EQ(sub("modTap"), tap);
  EXPECT_EQ(tap->lastIn, 2.0) << "fed from the composite's input now";
  EXPECT_EQ(tap->chunks, 2) << "the tap is kept while its link moves";
  set(bypassA, 0.49);
  // 0.49 lies below the state's range, so modA is back: 2 + 1 + 10 + 100 = 113, and the tap reads
  // modA's output of 3 again.
  EXPECT_EQ(chunk(2.0), (Values{113.0, 113.0}));
  EXPECT_EQ(tap->lastIn, 3.0);
}

TEST_F(Graph, ACycleIsLoggedAndItsProcessesAreNotRun) {
  qel::CAudioParam* noCycle = inst.defined("plugin.modCycle.no-cycle", {{1.0}});
  qeltest::ConsoleCapture console;
  create("modCycle");
  // With no-cycle at 1 the closing link stays out, and the chain adds 11 to the input.
  EXPECT_EQ(chunk(1.0), (Values{12.0, 12.0}));
  PassProcess* a = sub("modA");
  PassProcess* b = sub("modB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(console.lines.empty());

  // The link that closes the ring comes in. Twice: the composite's consumer never reads a block
  // released in the chunk before, and the rebuild does not hang.
  set(noCycle, 0.0);
  // The sink still has its two channels but reads zeros, and the chunk counts of modA and modB
  // stay at 1, from the run before the ring closed.
  EXPECT_EQ(chunk(1.0), (Values{0.0, 0.0}));
  EXPECT_EQ(chunk(1.0), (Values{0.0, 0.0}));
  console.detach();
  EXPECT_EQ(a->chunks, 1);
  EXPECT_EQ(b->chunks, 1);
  EXPECT_EQ(composite->processSeq.getCount(), 0);
  // Matching lines are counted instead of comparing the whole list, so other log lines do not
  // matter. Two chunks ran with the ring closed, and one message is expected.
  int logged = 0;
  for (auto const& line : console.lines)
    logged += line == "process seq err // plugin.modCycle";
  EXPECT_EQ(logged, 1) << "logged once, at the rebuild";
}

TEST_F(Graph, ASubProcessThatCannotBeMadeIsLoggedAndLeftOut) {
  qeltest::ConsoleCapture console;
  create("modFailing");
  chunk(1.0);
  // Without a source modC has no channels and its layout passes that on, so the result is an empty
  // vector and not two zeros.
  EXPECT_EQ(chunk(1.0), Values{}) << "C is fed by nothing";
  console.detach();
  ASSERT_NE(sub("modA"), nullptr);
  ASSERT_NE(sub("modC"), nullptr);
  EXPECT_EQ(sub("modB"), nullptr);
  EXPECT_EQ(sub("modA")->downlinkCount, 0) << "nothing is attached to a missing process";
  EXPECT_EQ(sub("modC")->mainPort->sources.getCount(), 0);
  // Both processes that could be made stay in the sequence, although the link between them is
  // broken.
  EXPECT_EQ(composite->processSeq.getCount(), 2);
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines[0], "Too many source parameters 10 defined in the param filter.");
}

TEST_F(Graph, NodesThatFeedEachOtherEndTheWalk) {
  create("modNodeRing");
  // That the call returns at all shows that the walk ends; 1 + 1 = 2 is the input plus modA's
  // amount.
  EXPECT_EQ(chunk(1.0), (Values{2.0, 2.0}));
  ASSERT_NE(sub("modA"), nullptr);
  EXPECT_EQ(sub("modA")->mainPort->sources.getCount(), 1);
  EXPECT_EQ(composite->mainPort->routes.getCount(), 1) << "one route of the input: the ring adds no second link";
}

TEST_F(Graph, DuplicateShortNamesAndDefinitionsOfAnotherClass) {
  create("modMain");
  // A sub-process's definition, used in two ways: under a name already taken, and then as the
  // definition of a CAudioProcess, whose init() refuses it.
  auto const* def = composite->processList[0]->def;
  EXPECT_EQ(qeltest::firstLine(composite->addProcess(def, CString("modA"))), "Duplicate audio process name 'modA'.");

  // Built without createProcess(), so name and definition are set by hand before init() is called.
  CAudioProcess plain;
  CString plainName("plugin.x");
  plain.name = &plainName;
  plain.definition = def;
  EXPECT_EQ(qeltest::firstLine(plain.init()), "Audio process def of invalid class supplied.");
  EXPECT_EQ(plain.processList.getCount(), 0);
}

} // namespace
