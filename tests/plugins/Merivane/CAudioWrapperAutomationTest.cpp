// Host automation on Merivane's own description: it reaches the processes on the audio thread
// without a blocking lock or a heap call, and the parameters, listeners and host on the main thread.

#include <cmath>
#include <thread>
#include <vector>

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/HeapCounter.h"
#include "Core/CRealtimeThread.h"
#include "plugins/Merivane/PluginTestSupport.h"

using qeltest::Instance;

namespace {

struct Blocks {
  explicit Blocks(int count) : l(size_t(count), 0.25), r(size_t(count), 0.25), ol(size_t(count)), orr(size_t(count)), n(count) {}
  void run(Instance& inst) {
    void* ins[] = {l.data(), r.data()};
    void* outs[] = {ol.data(), orr.data()};
    inst.core.performProcess(ins, outs, n);
  }
  std::vector<double> l, r, ol, orr;
  int n;
};

// What a host block carries in each case; `block` counts the blocks.
using Pattern = void (*)(Instance& inst, long block);

void oneDigit(Instance& inst, long block) { inst.automate(0, qeltest::sDelay(0, 1), int(block % 3), 9); }

// Every external parameter, 32 points each, the largest block an adapter delivers.
void everyParameter(Instance& inst, long block) {
  int const count = inst.core.ExtParamList->getCount();
  for (int p = 0; p < count; ++p)
    for (int k = 0; k < 32; ++k) {
      int const offset = k * 2;
      if (p == qeltest::kBypass)
        inst.automate(offset, p, int((block + k) & 1), 1);
      else
        inst.automate(offset, p, int((block + k + p) % 3), 9);
    }
}

void bypassToggle(Instance& inst, long block) { inst.automate(0, qeltest::kBypass, int(block & 1), 1); }

} // namespace

TEST(PluginCoreAutomation, AudioThreadTakesNoBlockingLockAndMakesNoHeapCall) {
  struct Case {
    char const* name;
    int samples;
    Pattern pattern;
  } const cases[] = {
      {"one digit per 512-sample block", 512, oneDigit},
      {"one digit per 64-sample block", 64, oneDigit},
      {"49 parameters x 32 points in a 64-sample block", 64, everyParameter},
      {"bypass toggled every block", 128, bypassToggle},
  };
  for (Case const& c : cases) {
    Instance inst;
    ASSERT_TRUE(inst.ok);
    Blocks blocks(c.samples);
    long block = 0;
    // Warm-up: the pools and the processes' lists reach their working size.
    for (; block < 400; ++block) {
      c.pattern(inst, block);
      blocks.run(inst);
    }
    long const heap = qeltest::heapCallCount();
    long const locks = qeltest::blockingLockCount();
    for (int i = 0; i < 200; ++i, ++block) {
      c.pattern(inst, block);
      blocks.run(inst);
    }
    EXPECT_EQ(qeltest::heapCallCount() - heap, 0) << c.name;
    EXPECT_EQ(qeltest::blockingLockCount() - locks, 0) << c.name;
    // The main thread catches up: the parameters hold what the processes have.
    inst.core.handleAudioNotices();
    EXPECT_TRUE(inst.core.automation.empty()) << c.name << ": host values are not echoed to the host";
    for (char const* name : {"plugin.modMain.modMerivane.sdelay", "plugin.modMain.modMerivane.adelay"}) {
      qel::CAudioParam* digits = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
      ASSERT_NE(digits->AudioMirror, nullptr);
      for (int g = 0; g < 4; ++g)
        for (int e = 0; e < 5; ++e)
          EXPECT_EQ(inst.param(name, g, e), digits->AudioMirror->getElementValue(g, e, -1.0)) << c.name << " " << g << e;
    }
    if (c.pattern == everyParameter) {
      // Each parameter's last point (offset 62) wins: the runs were merged in offset order.
      int const p = qeltest::sDelay(2, 3);
      EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sdelay", 2, 3), double((block - 1 + 31 + p) % 3));
    }
    double const bypass = c.pattern == oneDigit ? 0.0 : double((block - 1 + (c.pattern == everyParameter ? 31 : 0)) & 1);
    EXPECT_EQ(inst.param("plugin.modMain.bypass-enable"), bypass) << c.name;
  }
}

TEST(PluginCoreAutomation, TheMainThreadGetsTheLastValueAppliedAndTheProcessesHearItAtOnce) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  Blocks blocks(64);
  // Sample delay of group 0 through 3, 5 and 7 hundreds in one block: the processes have the
  // last at once, the parameters only once the main thread handled what was left.
  inst.automate(0, qeltest::sDelay(0, 2), 3, 9);
  inst.automate(10, qeltest::sDelay(0, 2), 5, 9);
  inst.automate(20, qeltest::sDelay(0, 2), 7, 9);
  blocks.run(inst);
  qel::CAudioParam* digits = inst.core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.sdelay"));
  qel::CAudioParam* samples =
      inst.core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.sample-delay"));
  ASSERT_NE(digits->AudioMirror, nullptr);
  EXPECT_EQ(digits->AudioMirror->getElementValue(0, 2, -1.0), 7.0);
  {
    qel::CAudioParamSync lock(digits, nullptr);
    EXPECT_EQ(lock.getStorage().getElementValue(0, 2, -1.0), 0.0) << "not yet on the main thread";
  }
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sdelay", 0, 2), 7.0);
  EXPECT_EQ(inst.param("plugin.modMain.modMerivane.sample-delay"), 700.0);
  EXPECT_DOUBLE_EQ((*inst.core.ExtParamList)[qeltest::sDelay(0, 2)]->getLastAutomationValue(), 7.0 / 9.0);
  // Nothing went back to the processes from the main thread: the pending list holds no event of
  // either parameter.
  int queued = 0;
  if (qel::CAudioEventList* pending = inst.core.ProcessEnv.paramCollector->Pending)
    for (qel::CAudioEventListItem* item = pending->getHead(); item; item = item->next)
      queued += item->event->Param == digits || item->event->Param == samples;
  EXPECT_EQ(queued, 0);

  // The delay is heard: a click comes out 700 samples later.
  Blocks silent(64);
  silent.l.assign(64, 0.0);
  silent.r.assign(64, 0.0);
  for (int i = 0; i < 20; ++i)
    silent.run(inst);
  std::vector<double> out;
  for (int b = 0; b < 20; ++b) {
    Blocks click(64);
    click.l.assign(64, 0.0);
    click.r.assign(64, 0.0);
    if (b == 0)
      click.l[5] = 1.0;
    click.run(inst);
    out.insert(out.end(), click.ol.begin(), click.ol.end());
  }
  int at = -1;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::fabs(out[i]) > 0.5)
      at = int(i);
  EXPECT_EQ(at, 705);
}

TEST(PluginCoreAutomation, ALatencyChangeOnTheAudioThreadReachesItsParameterOnTheMainThread) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  inst.core.markLatencyChange();
  EXPECT_EQ(inst.param("plugin.modMain.host-latency-change"), 0.0);
  Blocks blocks(64);
  // The graph's latency changes during the block (as the output process writes it).
  struct Probe : qel::CAudioProcessBase {
    Probe(qel::CAudioProcessBase* inner, qel::CAudioEnv* audioEnv) : real(inner), env(audioEnv) {}
    ~Probe() override { delete real; }
    void clear() override { real->clear(); }
    void disconnect() override { real->disconnect(); }
    void process() override {
      real->process();
      env->latency.store(32);
    }
    qel::CAudioProcessBase* real;
    qel::CAudioEnv* env;
  };
  qel::CAudioProcessBase* real = inst.core.MainProcess.Ptr;
  inst.core.MainProcess.Ptr = nullptr;
  inst.core.MainProcess = new Probe(real, inst.core.AudioEnv);
  long const locks = qeltest::blockingLockCount();
  blocks.run(inst);
  EXPECT_EQ(qeltest::blockingLockCount() - locks, 0);
  EXPECT_EQ(inst.param("plugin.modMain.host-latency-change"), 1.0);
}

namespace {

// The main thread's own edit of one element (a preset or the editor).
void setElementOnMain(Instance& inst, char const* name, int group, int element, double value) {
  qel::CAudioParam* p = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData c;
  c.Group = group;
  c.FirstElement = element;
  c.ElementCount = 1;
  c.EndOfGroup = false;
  c.Info = lock.getStorage().getInfo();
  c.Values = &value;
  p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

double mainValue(Instance& inst, char const* name, int group, int element) {
  qel::CAudioParam* p = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
  qel::CAudioParamSync lock(p, nullptr);
  return lock.getStorage().getElementValue(group, element, -1.0);
}

TEST(PluginCoreAutomation, APendingHostValueNeverOverwritesALaterChangeOfTheMainThread) {
  // The editor's timer drains through the interface base; a host value the audio thread applied
  // before the main thread changed the same element is older than that change on both sides.
  Instance inst;
  ASSERT_TRUE(inst.ok);
  char const* digits = "plugin.modMain.modMerivane.sdelay";
  qel::CAudioParam* param = inst.core.ProcessEnv.paramCollector->getParam(qel::CString(digits));
  qel::CAudioInterfaceBase* ui = inst.core.InterfaceBase;
  ASSERT_NE(ui, nullptr);
  Blocks blocks(64);
  struct Case {
    char const* what;
    bool mainEditsFirst; // the main thread's edit reaches the audio thread before the host value
    int mainElement;     // the element the main thread edits
    double want2;        // element 2 on both sides afterwards
  };
  Case const cases[] = {
      {"host value, then an edit of the same element", false, 2, 5.0},
      {"an edit of the same element, then a host value", true, 2, 3.0},
      {"host value, then an edit of another element", false, 1, 3.0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    setElementOnMain(inst, digits, 0, 1, 0.0);
    setElementOnMain(inst, digits, 0, 2, 0.0);
    blocks.run(inst);
    ui->handleAudioNotices();
    if (c.mainEditsFirst) {
      setElementOnMain(inst, digits, 0, c.mainElement, 5.0);
      blocks.run(inst);
    }
    inst.automate(0, qeltest::sDelay(0, 2), 3, 9);
    blocks.run(inst);
    EXPECT_EQ(param->AudioMirror->getElementValue(0, 2, -1.0), 3.0);
    EXPECT_EQ(mainValue(inst, digits, 0, 2), c.mainEditsFirst && c.mainElement == 2 ? 5.0 : 0.0) << "not drained yet";
    if (!c.mainEditsFirst)
      setElementOnMain(inst, digits, 0, c.mainElement, 5.0);
    ui->handleAudioNotices();
    EXPECT_EQ(mainValue(inst, digits, 0, 2), c.want2);
    EXPECT_EQ(mainValue(inst, digits, 0, c.mainElement), c.mainElement == 2 ? c.want2 : 5.0);
    blocks.run(inst);
    EXPECT_EQ(param->AudioMirror->getElementValue(0, 2, -1.0), c.want2) << "the processes end where the main thread does";
  }
}

} // namespace

// A process that the graph makes on the audio thread (here the delay stage with its digit filters
// and its global parameters) while the main thread holds those parameters: the audio thread tries
// each lock, never waits, and leaves what it could not do pending; the filters attach at a later
// chunk, the main thread finishes the rest, and a filter it could not detach is detached there.
TEST(PluginCoreAutomation, AProcessMadeOnTheAudioThreadNeverWaitsForLocksTheMainThreadHolds) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioParamCollector* collector = inst.core.ProcessEnv.paramCollector;
  auto param = [&](char const* name) { return collector->getParam(qel::CString("plugin.modMain.modMerivane.") + name); };
  qel::CAudioParam* adelay = param("adelay");
  qel::CAudioParam* audioDelay = param("audio-delay");
  qel::CAudioParam* sdelay = param("sdelay");
  qel::CAudioParam* sampleDelay = param("sample-delay");
  auto* graph = dynamic_cast<qel::CAudioProcess*>(inst.core.MainProcess.get());
  ASSERT_NE(graph, nullptr);
  auto const* record = graph->processes.findNode(qel::CString("modMerivane"));
  ASSERT_NE(record, nullptr);
  qel::CAudioProcessDefBase const* def = record->value->def;
  qel::CString const name = record->value->name;

  // 2.5 seconds in group 0, and a stale value the new filter's first pass must correct.
  std::vector<double> const digits{0, 0, 0, 0, 5, 2};
  {
    qel::CAudioParamSync lock(adelay, nullptr);
    adelay->setElements(qeltest::groupChange(adelay, 0, digits), &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  }
  EXPECT_DOUBLE_EQ(inst.param("plugin.modMain.modMerivane.audio-delay"), 2.5);
  {
    qel::CAudioParamSync lock(audioDelay, nullptr);
    audioDelay->setElements(qeltest::groupChange(audioDelay, 0, {7.0}), &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  }
  int const filtersOnSource = adelay->Filters.getCount();

  // Runs `f` as the host's audio thread does; the blocking locks it took.
  auto onAudioThread = [](auto f) {
    long locks = -1;
    std::thread audio([&] {
      qel::CRealtimeThreadScope realtime;
      long const before = qeltest::blockingLockCount();
      f();
      locks = qeltest::blockingLockCount() - before;
    });
    audio.join();
    return locks;
  };

  qel::CPtrKeeper<qel::CAudioProcessBase*> made;
  {
    qel::CAudioParamSync a(adelay, nullptr), b(audioDelay, nullptr), c(sdelay, nullptr), d(sampleDelay, nullptr);
    EXPECT_EQ(onAudioThread([&] {
                ASSERT_EQ(qeltest::firstLine(def->createProcess(made, &name, &inst.core.ProcessEnv, 0, 0,
                                                                 inst.core.BlockManager, false, false)),
                          "");
              }),
              0);
    ASSERT_NE(made.get(), nullptr);
    EXPECT_TRUE(made->filtersPending);
    for (int i = 0; i < made->filters.getCount(); ++i)
      EXPECT_FALSE(made->filters[i].Ptr->Attached) << i;
    EXPECT_EQ(adelay->Filters.getCount(), filtersOnSource);
    // The descriptions are left to the main thread.
    EXPECT_NE(audioDelay->PendingInfo.load(), nullptr);
  }

  // The locks are free: the next chunk attaches the filters, whose first pass derives the delay
  // again and hands it to the processes; the listeners hear of it on the main thread.
  EXPECT_EQ(onAudioThread([&] { made->processEvents(); }), 0);
  EXPECT_FALSE(made->filtersPending);
  for (int i = 0; i < made->filters.getCount(); ++i)
    EXPECT_TRUE(made->filters[i].Ptr->Attached) << i;
  EXPECT_EQ(adelay->Filters.getCount(), filtersOnSource + 1);
  EXPECT_TRUE(audioDelay->AnnouncementDue.load());
  {
    qel::CAudioParamSync lock(audioDelay, nullptr);
    EXPECT_DOUBLE_EQ(lock.getStorage().getElementValue(0, 0, -1.0), 2.5);
  }
  inst.core.handleAudioNotices();
  EXPECT_FALSE(audioDelay->AnnouncementDue.load());
  EXPECT_EQ(audioDelay->PendingInfo.load(), nullptr);

  // Let go while the main thread holds the digits: the collector keeps the filter, still
  // attached, until a later host block can detach it.
  {
    qel::CAudioParamSync a(adelay, nullptr);
    EXPECT_EQ(onAudioThread([&] {
                made.reset();
                collector->detachReleasedFilters();
              }),
              0);
    EXPECT_EQ(adelay->Filters.getCount(), filtersOnSource + 1);
  }
  EXPECT_EQ(onAudioThread([&] { collector->detachReleasedFilters(); }), 0);
  EXPECT_EQ(adelay->Filters.getCount(), filtersOnSource);
  EXPECT_EQ(collector->ReleasedFilters, nullptr);
}
