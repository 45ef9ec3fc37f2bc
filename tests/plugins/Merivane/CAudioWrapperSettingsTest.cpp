// The plug-in core's settings that live outside an instance's state: the global parameters that
// every instance of the process mirrors through the application-data stores, and the editor size
// that follows the window size parameter and the user-interface scale.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CApplication.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "Support/ConsoleCapture.h"
#include "Support/FileSizeLimit.h"
#include "Support/ForkedChild.h"
#include "Support/HeldWrite.h"
#include "Support/RefuseBlocks.h"
#include "Support/RunAlone.h"
#include "Support/StopBeforeRename.h"
#include "Support/ThreadAsleep.h"
#include "Support/WaitUntil.h"

using qeltest::Instance;

namespace {

// Counts the updates of one parameter and remembers who made the last.
class UpdateCounter : public qel::CUpdateListener {
public:
  explicit UpdateCounter(qel::CAudioParam* param) { setUpdateNotifier(param->getCollector(), param); }
  ~UpdateCounter() override { setUpdateNotifier(nullptr, nullptr); }
  void onUpdate(qel::CUpdateData const* data) override {
    ++count;
    last = data->Originator;
  }
  int count = 0;
  void const* last = nullptr;
};

qel::CAudioParam* param(Instance& inst, char const* name) {
  return inst.core.ProcessEnv.paramCollector->getParam(qel::CString(name));
}

// The mirror of a parameter in an instance, or null.
qel::CAudioWrapper::CGlobalParam* mirrorOf(Instance& inst, qel::CAudioParam* p) {
  for (int i = 0; i < inst.core.GlobalParams.getCount(); ++i)
    if (inst.core.GlobalParams[i].Param == p)
      return &inst.core.GlobalParams[i];
  return nullptr;
}

// A scale for the life of the object.
struct Scale {
  explicit Scale(double s) : old(qel::LocalSettings.uiScale) { qel::LocalSettings.uiScale = s; }
  ~Scale() { qel::LocalSettings.uiScale = old; }
  double old;
};

// A core whose editor follows a window size parameter of 400 by 300 unscaled pixels.
struct Resizable {
  Resizable() {
    core.UseWindowResizing = true;
    core.WindowSizeParam = param(inst, "plugin.modMain.main-window-size");
    info = qeltest::defineNumbers(core.WindowSizeParam, {400, 300});
    core.WinSizeListener = new qel::CAudioWrapper::CWinSizeParamListener(&core);
    core.WinSizeListener->setUpdateNotifier(core.ProcessEnv.paramCollector, core.WindowSizeParam);
  }
  std::vector<double> size() {
    qel::CAudioParamSync lock(core.WindowSizeParam, nullptr);
    qel::CAudioParamStorage const& v = core.WindowSizeParam->Values;
    return std::vector<double>(v.getValues(0), v.getValues(0) + v.getElementCount(0));
  }

  std::unique_ptr<qel::CAudioParamInfo> info;
  Instance inst;
  qeltest::TestCore& core = inst.core;
};

} // namespace

TEST(PluginGlobalParams, TheMirrorsOfTheDescription) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  // "use-new-palette" is true: the colour scheme is the user's too, so that a new instance's editor
  // names and edits the colours it is drawn in.
  char const* const names[] = {"plugin.modMain.lp-oversampling-enable", "plugin.modMain.meter-rmstime",
                               "plugin.modMain.meter-releasetime", "plugin.modMain.meter-peaktime",
                               "plugin.modMain.denorm-enable", "plugin.modMain.uicolor-params.mode-name",
                               "plugin.modMain.uicolor-params.palette"};
  char const* const keys[] = {"lp-oversampling-enable", "integration-time", "release-time", "peak-level-hold-time",
                              "denorm-enable", "uicolor-name", "uicolor-palette"};
  ASSERT_EQ(core.GlobalParams.getCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(core.GlobalParams[i].Param, param(inst, names[i])) << names[i];
    EXPECT_EQ(qeltest::text(core.GlobalParams[i].Key), keys[i]);
    EXPECT_EQ(core.GlobalParams[i].Store, i == 4 ? static_cast<qel::CAppData*>(&qel::AppDataGlobal)
                                                 : static_cast<qel::CAppData*>(&qel::AppDataLocal));
  }
  // The stores are written from the threads that change these parameters; the host, whose
  // automation arrives on the audio thread, sees none of them.
  for (int i = 0; i < core.ExtParamList->getCount(); ++i)
    for (int k = 0; k < 7; ++k)
      EXPECT_NE((*core.ExtParamList)[i]->getParam(), core.GlobalParams[k].Param) << names[k];
  // The meter times are described; the default text is the converter's text of the default.
  EXPECT_EQ(qeltest::text(core.GlobalParams[3].DefaultText), "1000");
  // The two switches are not described: mirrored in name only, they never touch the store.
  EXPECT_EQ(core.GlobalParams[4].Param->getInfo(), nullptr);
  double const on = 1.0;
  qel::CAudioParamChangeData change;
  change.ElementCount = 1;
  change.Values = &on;
  core.GlobalParams[4].Param->setElements(change, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  EXPECT_EQ(qeltest::text(qel::AppDataGlobal.getString(qel::CString("denorm-enable"), qel::CString("absent"))), "absent");
}

TEST(PluginGlobalParams, TwoInstancesShareThePeakHoldTime) {
  Instance a, b;
  ASSERT_TRUE(a.ok && b.ok);
  qel::CAudioParam* peakA = param(a, "plugin.modMain.meter-peaktime");
  qel::CAudioParam* peakB = param(b, "plugin.modMain.meter-peaktime");
  UpdateCounter seenA(peakA), seenB(peakB);

  peakA->setSingleElement(2.5, nullptr, nullptr); // the user sets 2500 ms in the first editor
  EXPECT_EQ(qeltest::text(qel::AppDataLocal.getString(qel::CString("peak-level-hold-time"), qel::CString())), "2500");
  EXPECT_DOUBLE_EQ(b.param("plugin.modMain.meter-peaktime"), 2.5);
  // The first instance heard only the user's change, not its own write coming back.
  EXPECT_EQ(seenA.count, 1);
  EXPECT_EQ(seenB.count, 1);
  EXPECT_EQ(seenB.last, mirrorOf(b, peakB));
  EXPECT_DOUBLE_EQ(a.param("plugin.modMain.meter-peaktime"), 2.5);

  // The other way round, and a third instance starts with the value last set.
  peakB->setSingleElement(0.25, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(a.param("plugin.modMain.meter-peaktime"), 0.25);
  Instance c;
  EXPECT_DOUBLE_EQ(c.param("plugin.modMain.meter-peaktime"), 0.25);

  // An item text the converter cannot read changes nobody.
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(qel::CString("peak-level-hold-time"), qel::CString("soon"), nullptr)), "");
  EXPECT_DOUBLE_EQ(a.param("plugin.modMain.meter-peaktime"), 0.25);
  EXPECT_DOUBLE_EQ(b.param("plugin.modMain.meter-peaktime"), 0.25);
  ASSERT_EQ(qeltest::firstLine(qel::AppDataLocal.setString(qel::CString("peak-level-hold-time"), qel::CString("1000"), nullptr)), "");
  EXPECT_DOUBLE_EQ(c.param("plugin.modMain.meter-peaktime"), 1.0);
}

// Two hosts' threads set the shared setting, each through its own instance, round after round: at
// once, or one after the other in either order. After every round both instances and the store
// hold one value, the later change's where one came later, and an instance made after the rounds
// starts with it. Each change locks its own parameter and reaches the other instance's, so neither
// may wait for the other's lock while it holds its own: the rounds run in a child process that the
// test ends past a bound, so that a hang fails with a message naming its order. The rounds take a
// second or two; the bound leaves a loaded machine, or a sanitizer's, fifty times that.
namespace sharedsetting {

constexpr int kRounds = 100; // of each order
constexpr double kBoundSeconds = 120;
enum Order { kAtOnce, kAThenB, kBThenA };
char const* const kOrderNames[] = {"at once", "A then B", "B then A"};
char const* const kName = "plugin.modMain.meter-peaktime";

long long millis(double seconds) { return std::llround(seconds * 1000); }

// The stored text in milliseconds, -1 where it is none.
long long storedMillis() {
  std::string const stored =
      qeltest::text(qel::AppDataLocal.getString(qel::CString("peak-level-hold-time"), qel::CString()));
  char* end = nullptr;
  long long const value = std::strtoll(stored.c_str(), &end, 10);
  return stored.empty() || *end != 0 ? -1 : value;
}

// One round: A's thread sets ms[0] and B's ms[1], at once, or the second once the first's change has
// returned.
void setInOrder(qel::CAudioParam* const (&peaks)[2], long long const (&ms)[2], Order order) {
  std::atomic<int> ready{0};
  std::atomic<bool> firstDone{false};
  int const first = order == kBThenA ? 1 : 0;
  auto set = [&](int t) {
    ++ready;
    while (ready.load() < 2)
      std::this_thread::yield();
    if (order != kAtOnce && t != first)
      while (!firstDone.load())
        std::this_thread::yield();
    peaks[t]->setSingleElement(double(ms[t]) / 1000, nullptr, nullptr);
    firstDone = true;
  };
  std::thread a(set, 0), b(set, 1);
  a.join();
  b.join();
}

[[noreturn]] void runRounds() {
  std::string said;
  {
    Instance a, b;
    if (!a.ok || !b.ok)
      ::_exit(2);
    qel::CAudioParam* const peaks[2] = {param(a, kName), param(b, kName)};
    for (Order order : {kAtOnce, kAThenB, kBThenA}) {
      // What the parent shows when it has to end a hung child.
      std::fprintf(stderr, "rounds %s\n", kOrderNames[order]);
      std::fflush(stderr);
      int wrong = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Values no earlier round set, so that a value left over from one is seen.
        long long const ms[2] = {200 + 2 * (order * kRounds + round), 201 + 2 * (order * kRounds + round)};
        setInOrder(peaks, ms, order);
        long long const held[3] = {millis(a.param(kName)), millis(b.param(kName)), storedMillis()};
        bool const one = held[0] == held[1] && held[1] == held[2];
        bool const last = order == kAtOnce ? held[0] == ms[0] || held[0] == ms[1]
                                           : held[0] == ms[order == kAThenB ? 1 : 0];
        if (one && last)
          continue;
        if (wrong++ < 3)
          said += std::string(kOrderNames[order]) + ", round " + std::to_string(round) + ": A set " +
                  std::to_string(ms[0]) + ", B set " + std::to_string(ms[1]) + "; A holds " + std::to_string(held[0]) +
                  ", B " + std::to_string(held[1]) + ", the store " + std::to_string(held[2]) + " ms\n";
      }
      if (wrong > 0)
        said += std::string(kOrderNames[order]) + ": " + std::to_string(wrong) + " of " + std::to_string(kRounds) +
                " rounds left them apart or not at the later value\n";
    }
    Instance c;
    if (!c.ok)
      ::_exit(2);
    if (millis(c.param(kName)) != storedMillis() || storedMillis() != millis(a.param(kName)))
      said += "a new instance starts with " + std::to_string(millis(c.param(kName))) + " ms, the store holds " +
              std::to_string(storedMillis()) + ", A " + std::to_string(millis(a.param(kName))) + "\n";
  }
  std::fprintf(stderr, "%s", said.c_str());
  std::fflush(stderr);
  ::_exit(said.empty() ? 0 : 3);
}

} // namespace sharedsetting

TEST(PluginGlobalParamsConcurrent, TwoInstancesAndTheStoreHoldOneValueAfterEveryRoundOfChangesOnTwoThreads) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  // The rounds start threads: they run in a program of their own, not in a copy of this one, which
  // may have threads of earlier cases (the store's writer).
  if (qeltest::isAloneRun())
    sharedsetting::runRounds();
  std::string const home = std::getenv("XDG_CONFIG_HOME");
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    qeltest::runThisCaseAlone({{"QEL_TEST_APPDATA_FOLDER", home}});
  EXPECT_TRUE(child.endsWithin(sharedsetting::kBoundSeconds))
      << "the two threads hung: the last order the child began is the last line below";
  EXPECT_EQ(child.end({{2, "an instance did not start"},
                       {3, "the instances and the store disagree"},
                       {127, "the program could not be run again"}}),
            "");
}

namespace sharedsetting {

// The shared setting as the store's file holds it (read by a store of its own, which has cached
// nothing), in milliseconds; -1 where it holds none.
long long fileMillis() {
  qel::CAppDataLocal file("Quelmar", "Audio Plug-Ins", "Merivane");
  std::string const stored = qeltest::text(file.getString(qel::CString("peak-level-hold-time"), qel::CString()));
  char* end = nullptr;
  long long const value = std::strtoll(stored.c_str(), &end, 10);
  return stored.empty() || *end != 0 ? -1 : value;
}

// The setting as the main thread of a hosted component reads it, in milliseconds.
long long hostedMillis(::CAudioWrapperVST3* c) {
  c->handleAudioNotices();
  qel::CAudioParamSync lock(c->ProcessEnv.paramCollector->getParam(qel::CString(kName)), nullptr);
  return millis(lock.getStorage().getElementValue(0, 0, -1.0));
}

} // namespace sharedsetting

// While instance A's write of the shared setting waits on a disk that does not answer (held
// before its rename), B's calls go on as if the disk were quick: B's editor opens, a new instance
// starts (with A's change), B changes the setting itself, the host saves B's state while B's
// mirror hears of a change. Each returns while A's write is still held, and both instances hold
// A's change already. A's call writes its own change and no other: B's, made meanwhile, is written
// after it by the store's own writer, so the file ends with the last change, as both instances do.
TEST(PluginGlobalParamsConcurrent, NoCallOfAnotherInstanceWaitsForTheWriteOfASharedSetting) {
  using sharedsetting::fileMillis;
  using sharedsetting::hostedMillis;
  using sharedsetting::kName;
  using sharedsetting::millis;
  Instance a;
  qeltest::HostedComponent b;
  ASSERT_TRUE(a.ok && b.ok);
  qel::CAudioParam* peakA = param(a, kName);
  qel::CAudioParam* peakB = b.c->ProcessEnv.paramCollector->getParam(qel::CString(kName));
  ASSERT_NE(mirrorOf(a, peakA), nullptr);
  long const itemId = mirrorOf(a, peakA)->ItemId;
  struct Case {
    char const* name;
    // Makes the call; returns the value B set in milliseconds, or -1.
    std::function<long long(long long fromA)> call;
  };
  Case const cases[] = {
      {"B's editor opens",
       [&](long long) {
         qeltest::OffscreenEditor editor;
         EXPECT_EQ(editor.open(b.c->RootObject), "");
         return -1LL;
       }},
      {"a new instance starts",
       [&](long long fromA) {
         Instance c;
         EXPECT_TRUE(c.ok);
         EXPECT_EQ(millis(c.param(kName)), fromA);
         return -1LL;
       }},
      {"B changes the setting",
       [&](long long fromA) {
         peakB->setSingleElement(double(fromA + 1) / 1000, nullptr, nullptr);
         return fromA + 1;
       }},
      {"the host saves B's state as B hears of a change",
       [&](long long) {
         // The notice of a change reaches B's mirror on another thread, as another instance's does.
         std::thread told([&] {
           qel::CUpdateData const notice{nullptr, itemId};
           qel::AppDataLocal.sendUpdate(&notice);
         });
         EXPECT_FALSE(qeltest::stateOf(b.c).empty());
         told.join();
         return -1LL;
       }},
  };
  long long fromA = 300;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fromA += 10;
    long long fromB = -1;
    {
      int filesOfA = -1;
      qeltest::HeldWrite write([&] {
        int const before = qeltest::renamesOfThisThread();
        peakA->setSingleElement(double(fromA) / 1000, nullptr, nullptr);
        filesOfA = qeltest::renamesOfThisThread() - before;
      });
      ASSERT_TRUE(write.isHeld()) << "A's write never reached its rename";
      EXPECT_TRUE(write.returnsWhileHeld([&] { fromB = c.call(fromA); })) << "it waited for A's write";
      // Both instances hold the last change already, while its file is still being written.
      long long const last = fromB >= 0 ? fromB : fromA;
      EXPECT_EQ(millis(a.param(kName)), last);
      EXPECT_EQ(hostedMillis(b.c), last);
      write.letGo();
      EXPECT_EQ(filesOfA, 1) << "A's call wrote a change made after its own";
    }
    long long const last = fromB >= 0 ? fromB : fromA;
    EXPECT_TRUE(qeltest::waitUntil([&] { return fileMillis() == last; })) << "the file holds " << fileMillis();
    EXPECT_EQ(millis(a.param(kName)), last);
    EXPECT_EQ(hostedMillis(b.c), last);
    // The store's writer may still be ending the write it made (its rename done): A's next call,
    // made meanwhile, would rightly leave its change to it.
    ASSERT_TRUE(qeltest::waitUntil([] { return qeltest::areThreadsAsleep("app data writer"); }))
        << "the store's writer never came to rest";
  }
}

// A host ends its process (exit) with two instances alive while A's change of the shared setting
// is held before its rename (a slow disk) and B's later change is left to the store's writer. The
// process ends whole: exit frees the parameters' descriptions, and no mirror hears of a write
// after that. What a user meets at the next start is the file holding B's change, with no
// temporary file beside it. The held write is let go a while after exit began, from another
// thread. The host is this case run again alone, in a program of its own.
TEST(PluginGlobalParamsConcurrent, AHostThatExitsWhileTheSettingIsWrittenLeavesTheLastChangeInTheFile) {
  using sharedsetting::fileMillis;
  using sharedsetting::kName;
  qeltest::useOwnAppDataFolder(); // made here, so that this run removes it
  if (qeltest::isAloneRun()) {
    Instance a, b;
    if (!a.ok || !b.ok)
      ::_exit(2);
    param(a, kName)->setSingleElement(0.5, nullptr, nullptr);
    qeltest::holdNextRename();
    std::thread writing([&] { param(a, kName)->setSingleElement(0.61, nullptr, nullptr); });
    if (!qeltest::waitUntil([] { return qeltest::isRenameHeld(); }))
      ::_exit(4);
    param(b, kName)->setSingleElement(0.62, nullptr, nullptr);
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      qeltest::releaseHeldRename();
    }).detach();
    writing.detach();
    std::exit(0);
  }
  std::string const home = std::getenv("XDG_CONFIG_HOME");
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    qeltest::runThisCaseAlone({{"QEL_TEST_APPDATA_FOLDER", home}});
  ASSERT_TRUE(child.endsWithin(120.0)) << "the exiting host hung: " << child.end();
  EXPECT_EQ(child.end({{2, "an instance did not start"}, {4, "A's write was never held"}, {127, "the program could not be run again"}}), "");
  EXPECT_EQ(fileMillis(), 620);
  std::string const folder = home + "/" + qeltest::text(qel::AppDataLocal.getRelativeFolder());
  for (auto const& name : qeltest::entries(folder))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a temporary file was left: " << name;
}

// The mirror hears a change of its parameter while the pooled allocator refuses every block (a
// system without memory): the step that stores the change is not dropped, so the store and the
// other instance take it as they would otherwise.
TEST(PluginGlobalParams, AChangeHeardWhileNoBlockCanBeHadReachesTheStoreAndTheOtherInstance) {
  Instance a, b;
  ASSERT_TRUE(a.ok && b.ok);
  qel::CAudioParam* peakA = param(a, sharedsetting::kName);
  qel::CAudioWrapper::CGlobalParam* mirror = mirrorOf(a, peakA);
  ASSERT_NE(mirror, nullptr);
  peakA->setSingleElement(0.5, nullptr, nullptr);
  ASSERT_EQ(sharedsetting::storedMillis(), 500);
  {
    qel::CAudioParamSync lock(peakA, nullptr);
    // The value changes unheard (as the mirror's own changes are), then the mirror hears of it.
    peakA->setSingleElement(1.75, mirror, &lock);
    qel::CAudioParamUpdateData update;
    update.Originator = nullptr;
    update.FilterId = 0;
    update.Param = peakA;
    update.Change = nullptr;
    update.Sync = &lock;
    qeltest::RefuseBlocks refuse;
    mirror->onUpdate(&update);
    EXPECT_GT(refuse.refused(), 0) << "no block was refused: the stand-in did not reach the queue";
  }
  EXPECT_EQ(sharedsetting::storedMillis(), 1750);
  EXPECT_EQ(sharedsetting::fileMillis(), 1750);
  EXPECT_EQ(sharedsetting::millis(b.param(sharedsetting::kName)), 1750);
  EXPECT_EQ(sharedsetting::millis(a.param(sharedsetting::kName)), 1750);
}

// A change of the shared setting whose file cannot be written (a full disk) is logged, and every
// instance, the one that made it too, goes back to what the file holds: the value stored before,
// or a change of the other instance's that was written while the failing one waited for it.
TEST(PluginGlobalParams, AChangeThatCannotBeStoredLeavesEveryInstanceAtTheValueItsFileHolds) {
  using sharedsetting::fileMillis;
  using sharedsetting::millis;
  using sharedsetting::storedMillis;
  struct Case {
    char const* name;
    bool landsFirst; // B's change is written while A's waits for that write
    char const* said; // what the log says
  };
  Case const cases[] = {
      {"the change alone", false, "The setting 'peak-level-hold-time' could not be stored"},
      {"after a change that landed", true, "Unable to save application data item 'peak-level-hold-time'"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Instance a, b;
    ASSERT_TRUE(a.ok && b.ok);
    qel::CAudioParam* peakA = param(a, sharedsetting::kName);
    qel::CAudioParam* peakB = param(b, sharedsetting::kName);
    peakA->setSingleElement(0.5, nullptr, nullptr);
    ASSERT_EQ(fileMillis(), 500);
    long long const held = c.landsFirst ? 625 : 500;
    qeltest::ConsoleCapture console;
    {
      // B's file is written and held before its rename, which no size limit stops.
      std::unique_ptr<qeltest::HeldWrite> landing;
      if (c.landsFirst) {
        landing.reset(new qeltest::HeldWrite([&] { peakB->setSingleElement(0.625, nullptr, nullptr); }));
        ASSERT_TRUE(landing->isHeld());
      }
      qeltest::FileSizeLimit full(8);
      ASSERT_TRUE(full.isSet());
      peakA->setSingleElement(0.75, nullptr, nullptr);
      if (landing) {
        landing->letGo();
        // The store's writer fails with A's change and undoes it, then tells the instances one
        // after the other: what is read here waits for the last of them (the size limit stays
        // until then, so that the writer meets it).
        EXPECT_TRUE(qeltest::waitUntil([&] {
          return millis(a.param(sharedsetting::kName)) == held && millis(b.param(sharedsetting::kName)) == held &&
                 storedMillis() == held && fileMillis() == held;
        })) << "A's change was never undone everywhere";
        ASSERT_TRUE(qeltest::waitUntil([] { return qeltest::areThreadsAsleep("app data writer"); }))
            << "the store's writer never came to rest";
      }
    }
    EXPECT_EQ(millis(a.param(sharedsetting::kName)), held);
    EXPECT_EQ(millis(b.param(sharedsetting::kName)), held);
    EXPECT_EQ(storedMillis(), held);
    EXPECT_EQ(fileMillis(), held);
    console.detach();
    std::string said;
    for (auto const& line : console.lines)
      said += line + "\n";
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // The next change is stored as ever.
    peakA->setSingleElement(0.25, nullptr, nullptr);
    EXPECT_EQ(fileMillis(), 250);
    EXPECT_EQ(millis(b.param(sharedsetting::kName)), 250);
  }
}

TEST(PluginGlobalParams, StringAndRawMirrors) {
  Instance a, b;
  ASSERT_TRUE(a.ok && b.ok);
  qel::CAudioParam* name = param(a, "plugin.modMain.uicolor-params.mode-name");
  qel::CAudioParam* nameB = param(b, "plugin.modMain.uicolor-params.mode-name");
  ASSERT_NE(mirrorOf(a, name), nullptr);
  // A user who never chose a colour preset is in the one the editor starts with.
  EXPECT_EQ(qeltest::text(mirrorOf(a, name)->DefaultText), "Gray");
  name->setStringElement(0, 0, qel::CString("Night"), nullptr, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  {
    qel::CAudioParamSync lock(nameB, nullptr);
    EXPECT_EQ(qeltest::text(nameB->getStringElement(0, 0, lock)), "Night");
  }

  // Bytes written by one instance reach the other.
  qel::CAudioParam* palette = param(a, "plugin.modMain.uicolor-params.palette");
  qel::CAudioParam* paletteB = param(b, "plugin.modMain.uicolor-params.palette");
  qel::CByteBuffer bytes;
  bytes.increaseCapacity(3);
  bytes[0] = 7, bytes[1] = 8, bytes[2] = 9;
  palette->moveRawDataElement(0, 0, bytes, nullptr, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  qel::CByteBuffer stored;
  qel::AppDataLocal.getData(qel::CString("uicolor-palette"), stored, qel::CAppData::kTagData, false);
  ASSERT_EQ(stored.capacity(), 3);
  EXPECT_EQ(stored[2], 9);
  {
    qel::CAudioParamSync lock(paletteB, nullptr);
    qel::CAudioParamStorage const& v = paletteB->Values;
    qel::CByteBuffer const& got = v.getData().getRawData(int(v.getValues(0)[0]));
    ASSERT_EQ(got.capacity(), 3);
    EXPECT_EQ(got[0], 7);
  }
  // The user's colours go back to the described ones for the instances that follow.
  qel::CByteBuffer none;
  palette->moveRawDataElement(0, 0, none, nullptr, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
  name->setStringElement(0, 0, qel::CString("Gray"), nullptr, nullptr, qel::CAudioParamDist(nullptr, nullptr, false));
}

TEST(PluginWindowSize, TheEditorFollowsTheParameterTimesTheScale) {
  Scale scale(1.25);
  Resizable r;
  ASSERT_TRUE(r.inst.ok);
  // The instance is initialised: a new size is stored and the answer is the adapter's size call,
  // which the core's own (kept by this test core) gives as false.
  EXPECT_FALSE(r.core.updateWindowSize());
  EXPECT_EQ(r.core.WindowWidth, 500);
  EXPECT_EQ(r.core.WindowHeight, 375);
  EXPECT_TRUE(r.core.updateWindowSize()); // unchanged
  // A host size of 625 by 469 is stored unscaled (469 / 1.25 rounds to 375), and the listener
  // brings the editor size along.
  r.core.setWindowSizeParam(625, 469);
  EXPECT_EQ(r.size(), (std::vector<double>{500, 375}));
  r.core.setWindowSizeParam(700, 500);
  EXPECT_EQ(r.size(), (std::vector<double>{560, 400}));
  EXPECT_EQ(r.core.WindowWidth, 700);
  EXPECT_EQ(r.core.WindowHeight, 500);
  // Before the instance is initialised a new size is only stored.
  r.core.IsInitialized = false;
  r.core.WindowWidth = 0;
  EXPECT_TRUE(r.core.updateWindowSize());
  EXPECT_EQ(r.core.WindowWidth, 700);
  r.core.IsInitialized = true;
}

TEST(PluginWindowSize, WithoutResizingOrDescriptionNothingMoves) {
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CAudioWrapper& core = inst.core;
  // Merivane's editor has a fixed size: 540 by 400 at the start-up scale.
  EXPECT_FALSE(core.UseWindowResizing);
  EXPECT_EQ(core.WindowWidth, int(540 * qel::LocalSettings.uiScale + 0.5));
  EXPECT_FALSE(core.updateWindowSize());
  core.setWindowSizeParam(800, 600);
  EXPECT_EQ(core.WindowWidth, int(540 * qel::LocalSettings.uiScale + 0.5));
  // Resizing on but the parameter still undescribed.
  core.UseWindowResizing = true;
  core.WindowSizeParam = param(inst, "plugin.modMain.main-window-size");
  EXPECT_FALSE(core.updateWindowSize());
  core.setWindowSizeParam(800, 600);
  qel::CAudioParamSync lock(core.WindowSizeParam, nullptr);
  EXPECT_EQ(core.WindowSizeParam->Values.getGroupCount(), 0);
}

TEST(PluginWindowSize, MinimumSizeTable) {
  Scale scale(1.25);
  Instance inst;
  ASSERT_TRUE(inst.ok);
  qel::CObject* project = qel::CObject::create();
  project->initRoot(nullptr);
  qel::CObject* real = inst.core.ProjectObject;
  inst.core.ProjectObject = project;
  struct Case {
    char const* width;
    char const* height;
    bool ok;
    int w, h;
  };
  Case const cases[] = {
      {nullptr, nullptr, false, -1, -1}, {"0", "300", false, -1, -1}, {"400", "0", false, -1, -1},
      {"400", "300", true, 500, 375},    {"401", "301", true, 501, 376},
  };
  for (auto const& c : cases) {
    if (c.width) {
      EXPECT_EQ(project->setAttribute(qel::CString("min-window-width"), qel::CString(c.width), false), 0);
      EXPECT_EQ(project->setAttribute(qel::CString("min-window-height"), qel::CString(c.height), false), 0);
    }
    int w = -1, h = -1;
    EXPECT_EQ(inst.core.getMinWindowSize(w, h), c.ok) << (c.width ? c.width : "absent");
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  inst.core.ProjectObject = real;
  project->release();
}
