// What a host's audio thread may bring the component beyond the set-up it declared: blocks longer
// than the declared maximum, a thread with a small stack, and host threads that hold the locks it
// shares with them or share its processor.

#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamChangeData.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CDSPBlockManager.h"
#include "Audio/HeapCounter.h"
#include "Core/CMemoryStream.h"
#include "Core/CRealtimeThread.h"
#include "Other/CParamInterfaceConnector.h"
#include "Other/CParamInterfaceMessage.h"
#include "Support/ForkedChild.h"
#include "Support/Gate.h"
#include "Support/RefuseBlocks.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/PluginTestSupport.h"

namespace hostblock {

// A stereo signal that moves in every sample and differs between the channels.
std::vector<float> signal(size_t samples, uint32_t seed) {
  std::vector<float> s(samples);
  uint32_t x = seed;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
  }
  return s;
}

// A host's automation point: where it lies in the whole signal, the parameter and its value.
struct Point {
  size_t at;
  Steinberg::Vst::ParamID id;
  double value;
};

// Plays `in` through the component in blocks of `block` samples into `out`, each block with the
// automation points that lie in it (at their offsets in that block); returns the heap calls of
// the calling thread while it played.
long play(::CAudioWrapperVST3* c, std::vector<float> const (&in)[2], std::vector<float> (&out)[2], size_t block,
          std::vector<Point> const& points = {}) {
  long calls = 0;
  for (size_t at = 0; at < in[0].size(); at += block) {
    size_t const n = std::min(block, in[0].size() - at);
    float* ins[] = {const_cast<float*>(in[0].data()) + at, const_cast<float*>(in[1].data()) + at};
    float* outs[] = {out[0].data() + at, out[1].data() + at};
    // One queue per parameter, its points in order; the host's memory, counted apart.
    std::vector<std::unique_ptr<qelvst3test::CTestQueue>> queues;
    qelvst3test::CTestChanges changes;
    for (Point const& p : points) {
      if (p.at < at || p.at >= at + n)
        continue;
      std::vector<std::pair<Steinberg::int32, double>> own;
      bool seen = false;
      for (auto const& q : queues)
        seen = seen || q->getParameterId() == p.id;
      if (seen)
        continue;
      for (Point const& same : points) {
        if (same.id == p.id && same.at >= at && same.at < at + n)
          own.push_back({Steinberg::int32(same.at - at), same.value});
      }
      queues.push_back(std::make_unique<qelvst3test::CTestQueue>(p.id, own));
      changes.add(queues.back().get());
    }
    long const before = qeltest::heapCallCountOnThisThread();
    Steinberg::tresult const result =
        qelvst3test::processBlock32(c, ins, 2, outs, 2, int32_t(n), queues.empty() ? nullptr : &changes);
    calls += qeltest::heapCallCountOnThisThread() - before;
    EXPECT_EQ(result, Steinberg::kResultOk);
  }
  return calls;
}

} // namespace hostblock

// A host that under-declares its longest block, or changes its buffer size before it tells the
// component, still hears the component: a block of any length plays as the blocks of the declared
// maximum that it is made of, sample for sample, without a heap call, with the host's automation
// points inside it where they lie. The declared maxima are below the core's own chunk, so a core
// that cut the long block by its own chunk and not by the declared maximum would be heard.
TEST(HostBlock, ABlockLongerThanTheDeclaredMaximumPlaysAsBlocksOfThatMaximum) {
  using Steinberg::Vst::ParamID;
  auto digit = [](int value) { return double(value) / 9.0; };
  for (int const declared : {64, 100, 512}) {
    for (size_t const samples : {size_t(513), size_t(4096), size_t(1) << 20}) {
      SCOPED_TRACE(std::to_string(declared) + " declared, " + std::to_string(samples) + " samples");
      std::vector<float> const in[2] = {hostblock::signal(samples, 1), hostblock::signal(samples, 2)};
      std::vector<float> expected[2] = {std::vector<float>(samples), std::vector<float>(samples)};
      std::vector<float> got[2] = {std::vector<float>(samples, 9.0f), std::vector<float>(samples, 9.0f)};
      qeltest::HostedComponent::Host host;
      host.maxBlock = declared;
      qeltest::HostedComponent reference(host), longer(host);
      ASSERT_TRUE(reference.ok && longer.ok);
      // A delay of 3 ms, then moved by the host's points: inside the first declared block, on
      // and off the declared blocks' edges, near the end.
      for (auto* c : {reference.c, longer.c})
        c->setParamNormalized(ParamID(qeltest::aDelay(0, 2)), digit(3));
      std::vector<hostblock::Point> const points = {
          {7, ParamID(qeltest::aDelay(0, 2)), digit(5)},
          {size_t(declared), ParamID(qeltest::aDelay(0, 1)), digit(4)},
          {size_t(declared) + 31, ParamID(qeltest::aDelay(0, 2)), digit(1)},
          {samples / 2 + 3, ParamID(qeltest::aDelay(0, 3)), digit(1)},
          {samples / 2 + 3, ParamID(qeltest::aDelay(0, 1)), digit(0)},
          {samples - 2, ParamID(qeltest::aDelay(0, 2)), digit(8)},
      };
      hostblock::play(reference.c, in, expected, size_t(declared), points);
      long const heapCalls = hostblock::play(longer.c, in, got, samples, points);
      EXPECT_EQ(heapCalls, 0);
      // Every chunk lay within the declared maximum: no sample block longer than it was ever
      // made, neither reserved for a longer chunk nor made for one on the audio thread.
      int const declaredClass = (declared * int(sizeof(double)) - 1) / qel::CDSPBlockManager::kClassBytes;
      for (int k = declaredClass + 1; k < qel::CDSPBlockManager::kLargeClass; ++k)
        EXPECT_EQ(longer.c->BlockManager->blocksMade(k), 0) << "blocks of " << (k + 1) * 64 << " samples";
      double energy = 0.0;
      for (float v : expected[0])
        energy += double(v) * v;
      ASSERT_GT(energy, 0.0) << "the component plays nothing to compare";
      // The points move a delay that is heard: without them the same blocks sound otherwise.
      {
        std::vector<float> plain[2] = {std::vector<float>(samples), std::vector<float>(samples)};
        qeltest::HostedComponent still(host);
        ASSERT_TRUE(still.ok);
        still.c->setParamNormalized(ParamID(qeltest::aDelay(0, 2)), digit(3));
        hostblock::play(still.c, in, plain, size_t(declared));
        EXPECT_TRUE(plain[0] != expected[0]);
      }
      for (int ch = 0; ch < 2; ++ch) {
        size_t first = 0;
        while (first < samples && got[ch][first] == expected[ch][first])
          ++first;
        EXPECT_EQ(first, samples) << "channel " << ch << " differs first at sample " << first;
      }
      // Blocks of the declared size go on from where the long one left off.
      std::vector<float> const tail[2] = {hostblock::signal(1024, 3), hostblock::signal(1024, 4)};
      std::vector<float> a[2] = {std::vector<float>(1024), std::vector<float>(1024)};
      std::vector<float> b[2] = {std::vector<float>(1024), std::vector<float>(1024)};
      hostblock::play(reference.c, tail, a, size_t(declared));
      hostblock::play(longer.c, tail, b, size_t(declared));
      EXPECT_TRUE(a[0] == b[0] && a[1] == b[1]);
    }
  }
}

namespace hostblock {

using qeltest::agreeing;

struct SmallStackRun {
  ::CAudioWrapperVST3* c;
  size_t leave;
  int blocks = 0;
};

void* playNearTheEndOfTheStack(void* argument) {
  auto* run = static_cast<SmallStackRun*>(argument);
  // Where the host calls in with only `leave` bytes of its stack left below.
  pthread_attr_t attributes;
  void* low = nullptr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  auto const here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  size_t const used = here - reinterpret_cast<uintptr_t>(low);
  volatile char* spent = static_cast<char*>(alloca(used > run->leave ? used - run->leave : 1));
  spent[0] = 0;
  for (int i = 0; i < 8; ++i)
    if (qeltest::playSilence(run->c, 1))
      ++run->blocks;
  return nullptr;
}

} // namespace hostblock

// A host may give its audio thread a small stack and call in deep inside it: the component makes
// ready only the stack that the thread has.
TEST(HostBlock, AnAudioThreadWithASmallStackPlaysWithoutACrash) {
  qeltest::HostedComponent component;
  ASSERT_TRUE(component.ok);
  hostblock::SmallStackRun run{component.c, 40 * 1024};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, &hostblock::playNearTheEndOfTheStack, &run), 0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  EXPECT_EQ(run.blocks, 8);
}

// A host that has switched processing on and calls no block for a while (its transport idle, or
// its audio thread slow) while its other thread changes programs, states and values without
// pause: what waits for the audio thread grows with the parameters, never with the calls, and
// the next blocks bring the audio side every value the instance holds, without a heap call.
TEST(HostBlock, AHostThatCallsNoBlockWhileChangingProgramsLeavesABoundedQueue) {
  using Steinberg::Vst::ParamID;
  qeltest::HostedComponent component;
  ASSERT_TRUE(component.ok);
  ::CAudioWrapperVST3* const c = component.c;
  qel::CAudioParamCollector* const collector = c->ProcessEnv.paramCollector;
  int const programs = c->getProgramCount();
  ASSERT_GE(programs, 2);
  std::string const fresh = qeltest::stateOf(c);
  c->setParamNormalized(qeltest::kBypass, 1.0);
  c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 2.0 / 9.0);
  std::string const other = qeltest::stateOf(c);
  auto block = [&] { return qeltest::playSilence(c, 1); };

  auto program = [&](int i) {
    c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                          c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, double(i % programs)));
  };
  auto state = [&](int i) {
    qelvst3test::CTestStream stream(i % 2 ? other : fresh);
    EXPECT_EQ(c->setState(&stream), Steinberg::kResultOk);
  };
  auto value = [&](int i) { c->setParamNormalized(ParamID(qeltest::aDelay(0, i % 3)), double(i % 10) / 9.0); };
  struct Case {
    char const* name;
    int calls;
    std::function<void(int)> call;
  } const cases[] = {
      {"programs", 1000, program},
      {"states", 400, state},
      {"values", 10000, value},
      {"a value after each program", 1000, [&](int i) { i % 2 ? value(i / 2) : program(i / 2); }},
  };
  auto agreeing = [&] { return hostblock::agreeing(collector); };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(block());
    ASSERT_EQ(collector->getPendingCount(), 0);
    // A parameter whose audio side differs already before the calls is left out: its values
    // reach the audio side by other ways than the queue.
    std::set<std::string> const before = agreeing();
    for (char const* followed : {"modMerivane.adelay", "modMerivane.sdelay", "modOutGain.gain", "bypass-enable"})
      EXPECT_EQ(before.count(std::string("plugin.modMain.") + followed), 1u) << followed;
    // The most that waited through the first tenth of the calls, and through the rest.
    int early = 0, late = 0;
    for (int i = 0; i < row.calls; ++i) {
      row.call(i);
      int& most = i < row.calls / 10 ? early : late;
      most = std::max(most, collector->getPendingCount());
    }
    std::printf("%s: at most %d waiting early, %d later\n", row.name, early, late);
    EXPECT_LE(late, early) << "the queue grew with the calls";
    // The audio side applies a block's events at the next one.
    long const heap = qeltest::heapCallCountOnThisThread();
    ASSERT_TRUE(block());
    ASSERT_TRUE(block());
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      EXPECT_EQ(qeltest::heapCallCountOnThisThread() - heap, 0);
    }
    EXPECT_EQ(qeltest::lostNames(before, agreeing()), "") << "the audio side holds other values";
  }
}

namespace hostblock {

double digit(int value) { return double(value) / 9.0; }

// A state that regroups the channels (the second one in a group of its own, whose delay the audio
// thread makes), pairs them as mid and side (the coders are made there too) and delays each
// group otherwise.
std::string regroupedState() {
  using Steinberg::Vst::ParamID;
  qeltest::HostedComponent scratch;
  if (!scratch.ok)
    return {};
  qel::CAudioParamCollector* collector = scratch.c->ProcessEnv.paramCollector;
  qeltest::setRoutingTable(collector, "grouping", {0, 1, 1, 1, 2, 2, 3, 3});
  qeltest::setRoutingTable(collector, "ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0});
  scratch.c->setParamNormalized(ParamID(qeltest::aDelay(0, 2)), digit(3));
  scratch.c->setParamNormalized(ParamID(qeltest::aDelay(1, 2)), digit(7));
  return qeltest::stateOf(scratch.c);
}

// What the host and the editor change at once: the host restores the state, and the editor, as it
// opens, listens to the output meter, which its enable parameter then switches on.
void restoreAndListen(::CAudioWrapperVST3* c, std::string const& state) {
  qelvst3test::CTestStream stream(state);
  EXPECT_EQ(c->setState(&stream), Steinberg::kResultOk);
  qel::CAudioVizCollector* viz = c->ProcessEnv.vizCollector;
  viz->attachViz(viz->getViz(qel::CString("plugin.modMain.modMeterOut")));
}

// The parameters that those changes move: the audio side must come to hold each of them.
char const* const kMoved[] = {"plugin.modMain.modMerivane.adelay", "plugin.modMain.io-params.grouping",
                              "plugin.modMain.io-params.ms-pairs", "plugin.modMain.modMeterOut-enable"};

// A thread of the host's that takes a lock and keeps it, parked at a gate, until it is let go: as
// a thread does that the scheduler has taken off the processor while it holds the lock.
class ParkedHolder {
public:
  ParkedHolder(std::function<void()> take, std::function<void()> release)
      : m_thread([this, take, release] {
          take();
          m_gate.pass();
          release();
        }) {
    EXPECT_TRUE(m_gate.waitUntilReached()) << "the holder did not take the lock";
  }
  ~ParkedHolder() {
    m_gate.open();
    m_thread.join();
  }
  ParkedHolder(ParkedHolder const&) = delete;
  ParkedHolder& operator=(ParkedHolder const&) = delete;

private:
  qeltest::Gate m_gate;
  std::thread m_thread;
};

// A lock that the audio thread shares with the host's other threads, and what waits while
// another thread holds it: what the instance sounds like (the host's changes, or the graph built
// for them), or the meter's switch.
struct SharedLock {
  char const* name;
  std::function<void(::CAudioWrapperVST3*)> take;
  std::function<void(::CAudioWrapperVST3*)> release;
  bool soundWaits;
};

qel::CSyncObject& enableSync(::CAudioWrapperVST3* c) {
  return c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMeterOut-enable"))->Sync;
}

SharedLock const kSharedLocks[] = {
    {"the pending events' spin lock", [](::CAudioWrapperVST3* c) { c->AudioEnv->spinLock.lock(); },
     [](::CAudioWrapperVST3* c) { c->AudioEnv->spinLock.unlock(); }, true},
    {"the parameter table", [](::CAudioWrapperVST3* c) { c->ProcessEnv.paramCollector->ParamSync.acquire(); },
     [](::CAudioWrapperVST3* c) { c->ProcessEnv.paramCollector->ParamSync.release(); }, true},
    {"the subscriber lists", [](::CAudioWrapperVST3* c) { c->ProcessEnv.paramCollector->SubscriberSync.acquire(); },
     [](::CAudioWrapperVST3* c) { c->ProcessEnv.paramCollector->SubscriberSync.release(); }, true},
    {"the meter's enable parameter", [](::CAudioWrapperVST3* c) { enableSync(c).acquire(); },
     [](::CAudioWrapperVST3* c) { enableSync(c).release(); }, false},
};

// In a process of its own: blocks of an instance whose host thread holds the lock, next to the
// same blocks of an instance whose host thread holds nothing. Ends with 3 after a failed check.
[[noreturn]] void playWhileHeld(SharedLock const& lock) {
  dup2(STDERR_FILENO, STDOUT_FILENO); // the checks' messages go where the parent reads them
  constexpr size_t kBlock = 512;
  std::string const state = regroupedState();
  qeltest::HostedComponent reference, held;
  if (state.empty() || !reference.ok || !held.ok)
    ::_exit(2);
  std::vector<float> const in[2] = {signal(kBlock, 1), signal(kBlock, 2)};
  float* ins[] = {const_cast<float*>(in[0].data()), const_cast<float*>(in[1].data())};
  std::vector<float> out[2][2] = {{std::vector<float>(kBlock), std::vector<float>(kBlock)},
                                  {std::vector<float>(kBlock), std::vector<float>(kBlock)}};
  auto both = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      int k = 0;
      for (::CAudioWrapperVST3* c : {reference.c, held.c}) {
        float* outs[] = {out[k][0].data(), out[k][1].data()};
        EXPECT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, int32_t(kBlock)), Steinberg::kResultOk);
        ++k;
      }
    }
  };
  both(4);
  restoreAndListen(reference.c, state);
  restoreAndListen(held.c, state);
  qel::CAudioParam* enable =
      held.c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMeterOut-enable"));
  {
    // Every block returns while the host's thread keeps the lock: a block that waited for it
    // would never end, and the parent ends this process. What needs the lock waits meanwhile.
    ParkedHolder holder([&] { lock.take(held.c); }, [&] { lock.release(held.c); });
    both(8);
    if (lock.soundWaits)
      EXPECT_FALSE(out[0][0] == out[1][0] && out[0][1] == out[1][1]) << "the instance sounds as if nothing waited";
    else
      EXPECT_EQ(enable->AudioValues.getElementValue(0, 0, 0.0), 0.0) << "the meter was switched on under the lock";
  }
  // Once it is free, what the host sent plays: after the new delays' fades the two instances
  // sound alike, sample for sample.
  both(16);
  EXPECT_TRUE(out[0][0] == out[1][0] && out[0][1] == out[1][1])
      << "the instance that waited for the lock sounds otherwise";
  std::set<std::string> const agree = agreeing(held.c->ProcessEnv.paramCollector);
  for (char const* name : kMoved)
    EXPECT_EQ(agree.count(name), 1u) << name << ": the audio side holds other values";
  EXPECT_EQ(enable->AudioValues.getElementValue(0, 0, 0.0), 1.0) << "the meter was not switched on";
  std::fflush(nullptr);
  ::_exit(::testing::Test::HasFailure() ? 3 : 0);
}

} // namespace hostblock

// A host's thread that holds a lock the audio thread shares with it (it changes a value, restores
// a state, or the editor opens) may be taken off the processor while it holds it. No block waits
// for it: each one returns while the lock is held, and what the host sent meanwhile plays once the
// lock is free, the graph built anew and the meter switched on. Each lock in a process of its own,
// bounded: a block that waited would wait for good.
TEST(HostBlock, ABlockNeverWaitsForALockThatAHostThreadHolds) {
  std::vector<std::unique_ptr<qeltest::ForkedChild>> children;
  for (hostblock::SharedLock const& lock : hostblock::kSharedLocks) {
    children.push_back(std::make_unique<qeltest::ForkedChild>());
    ASSERT_TRUE(children.back()->started());
    if (children.back()->isChild())
      hostblock::playWhileHeld(lock);
  }
  // Generous: each takes a second or two, some more under the sanitizers on a loaded machine.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(hostblock::kSharedLocks[i].name);
    double const left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    EXPECT_TRUE(children[i]->endsWithin(left > 1.0 ? left : 1.0)) << "a block waited for the lock's holder";
    EXPECT_EQ(children[i]->end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
  }
}

namespace hostblock {

// What a host sends around blocks whose changes wait (their try for the pending list fails, or the
// hand-out of what they took is refused a block): its calls before them, the points in them (one
// block per entry, each point at its offset there), its calls once the changes can go, and the
// values that must play and that it must read back afterwards.
struct OrderCase {
  char const* name;
  std::function<void(::CAudioWrapperVST3*)> before;
  std::vector<std::vector<Point>> heldBlocks;
  std::function<void(::CAudioWrapperVST3*)> after;
  std::vector<std::pair<Steinberg::Vst::ParamID, double>> reads;
};

// How the changes wait through the marked blocks.
enum class Waiting {
  // A host thread holds the pending list's lock.
  LockHeld,
  // The first block that the audio thread asks the pool for in the first of them is refused: the
  // hand-out of the changes it took, which then wait for the next block.
  HandOutRefused,
};

// In a process of its own: each case on an instance whose changes wait through the marked blocks,
// next to an instance that receives the same calls with nothing in their way. Ends with 3 after a
// failed check.
[[noreturn]] void playOrderCases(Waiting waiting) {
  using Steinberg::Vst::ParamID;
  dup2(STDERR_FILENO, STDOUT_FILENO);
  constexpr size_t kBlock = 512;
  std::string const regrouped = regroupedState();
  if (regrouped.empty())
    ::_exit(2);
  ParamID const delay2 = ParamID(qeltest::aDelay(0, 2));
  ParamID const delay3 = ParamID(qeltest::aDelay(0, 3));
  ParamID const group2Delay2 = ParamID(qeltest::aDelay(1, 2));
  auto value = [](ParamID id, int d) { return [id, d](::CAudioWrapperVST3* c) { c->setParamNormalized(id, digit(d)); }; };
  auto program = [](::CAudioWrapperVST3* c) {
    int const programs = c->getProgramCount();
    c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                          c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, double(5 % programs)));
  };
  auto nothing = [](::CAudioWrapperVST3*) {};
  auto at = [](size_t offset, ParamID id, int d) { return Point{offset, id, digit(d)}; };
  OrderCase const cases[] = {
      // A host point is newer than what its other threads sent before the block.
      {"a value, then a point", value(delay2, 3), {{at(100, delay2, 7)}}, nothing, {{delay2, digit(7)}}},
      // Where the hand-out is refused after the program's digits, its delay made from the older
      // digits waits and is handed out after the point: the point applied again derives anew.
      {"a program, then a point", program, {{at(100, delay2, 7)}}, nothing, {{delay2, digit(7)}}},
      {"a state that regroups, then a point",
       [&](::CAudioWrapperVST3* c) {
         qelvst3test::CTestStream stream(regrouped);
         EXPECT_EQ(c->setState(&stream), Steinberg::kResultOk);
       },
       {{at(0, group2Delay2, 1)}},
       nothing,
       {{group2Delay2, digit(1)}}},
      {"a value, then a point in each of three blocks",
       value(delay2, 3),
       {{at(10, delay2, 5)}, {at(200, delay2, 6)}, {at(511, delay2, 7)}},
       nothing,
       {{delay2, digit(7)}}},
      // The orders that held already: a change sent after the point is newer than it, and a change
      // of another digit leaves the point's digit alone.
      {"a point, then a value", value(delay2, 3), {{at(100, delay2, 7)}}, value(delay2, 2), {{delay2, digit(2)}}},
      {"a point, then another digit's value",
       value(delay2, 3),
       {{at(100, delay2, 7)}},
       value(delay3, 2),
       {{delay2, digit(7)}, {delay3, digit(2)}}},
      {"a point with nothing waiting", nothing, {{at(100, delay2, 7)}}, nothing, {{delay2, digit(7)}}},
  };
  std::vector<float> const in[2] = {signal(kBlock, 1), signal(kBlock, 2)};
  for (OrderCase const& row : cases) {
    SCOPED_TRACE(row.name);
    qeltest::HostedComponent reference, held;
    if (!reference.ok || !held.ok)
      ::_exit(2);
    std::vector<float> out[2][2] = {{std::vector<float>(kBlock), std::vector<float>(kBlock)},
                                    {std::vector<float>(kBlock), std::vector<float>(kBlock)}};
    auto both = [&](int blocks, std::vector<Point> const& points) {
      for (int b = 0; b < blocks; ++b) {
        play(reference.c, in, out[0], kBlock, points);
        play(held.c, in, out[1], kBlock, points);
      }
    };
    both(4, {});
    row.before(reference.c);
    row.before(held.c);
    if (waiting == Waiting::LockHeld) {
      ParkedHolder holder([&] { held.c->AudioEnv->spinLock.lock(); }, [&] { held.c->AudioEnv->spinLock.unlock(); });
      for (std::vector<Point> const& points : row.heldBlocks)
        both(1, points);
    } else {
      bool const queued = held.c->ProcessEnv.paramCollector->getPendingCount() > 0;
      bool first = true;
      for (std::vector<Point> const& points : row.heldBlocks) {
        play(reference.c, in, out[0], kBlock, points);
        if (!first) {
          play(held.c, in, out[1], kBlock, points);
          continue;
        }
        first = false;
        qeltest::RefuseBlocks refuse(1);
        play(held.c, in, out[1], kBlock, points);
        // The refusal met the hand-out where changes were queued: they wait, none of them lost.
        if (queued) {
          EXPECT_EQ(refuse.refused(), 1);
          EXPECT_NE(held.c->WaitingEvents, nullptr) << "the changes were handed out, or dropped, all the same";
        }
      }
      // A point whose own hand-out was refused went to the main thread: the host's next call
      // applies it there, as a value.
      for (qeltest::HostedComponent* each : {&reference, &held})
        each->c->handleAudioNotices();
    }
    row.after(reference.c);
    row.after(held.c);
    // After the new delays' fades the two instances sound alike, sample for sample.
    both(16, {});
    EXPECT_EQ(held.c->WaitingEvents, nullptr) << "changes still wait with memory back";
    EXPECT_TRUE(out[0][0] == out[1][0] && out[0][1] == out[1][1]) << "the instance whose list waited plays otherwise";
    EXPECT_EQ(qeltest::lostNames(qeltest::agreeing(reference.c->ProcessEnv.paramCollector),
                                 qeltest::agreeing(held.c->ProcessEnv.paramCollector)),
              "")
        << "the audio side holds other values than the instance";
    for (auto const& [id, expected] : row.reads) {
      EXPECT_DOUBLE_EQ(reference.c->getParamNormalized(id), expected) << "parameter " << id << " without the hold";
      EXPECT_DOUBLE_EQ(held.c->getParamNormalized(id), expected) << "parameter " << id << " with the hold";
    }
  }
  std::fflush(nullptr);
  ::_exit(::testing::Test::HasFailure() ? 3 : 0);
}

} // namespace hostblock

// The host's points of a block whose try for the pending list fails (a host thread holds it) are
// newer than the changes that wait there: they take effect after them, in what plays and in what
// the host reads back, as they do where nothing held the list; a change sent after the points
// still takes effect after them. In a process of its own: a block that waited for the list's
// holder would wait for good.
TEST(HostBlock, AHostsPointsTakeEffectInTheOrderSentWhenThePendingListIsHeld) {
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    hostblock::playOrderCases(hostblock::Waiting::LockHeld);
  EXPECT_TRUE(child.endsWithin(300)) << "a block waited for the list's holder";
  EXPECT_EQ(child.end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
}

// The same where the audio thread took the changes but the pool refused the block their hand-out
// asked for: they wait, in order, for the next block, and the host's points of the blocks until
// they are out still take effect after them; once memory is back,
// what plays, what the host reads and what the audio side holds are what the host sent last. In a
// process of its own, as the other orders are.
TEST(HostBlock, AHostsPointsTakeEffectInTheOrderSentWhenTheHandOutIsRefused) {
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    hostblock::playOrderCases(hostblock::Waiting::HandOutRefused);
  EXPECT_TRUE(child.endsWithin(300)) << "the blocks hung";
  EXPECT_EQ(child.end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
}

namespace hostblock {

// The calling thread's own processor time, in seconds.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// In a process of its own: the host's audio thread and its other thread on one processor, the
// audio thread real-time where the system allows it, as Linux hosts and JACK run it. Not in the
// sanitizers' builds: there every pooled block comes from the sanitizer's heap, whose runtime has
// spin locks of its own, which a real-time thread would wait for while it keeps their holder off
// the processor, and which does work of its own in the thread that frees a block (a quarantine
// emptied, a tenth of a second or more): there the blocks' processor time is not bounded either,
// and the flood checks what the sanitizers see and what plays at its end. Ends with 3 after a
// failed check.
[[noreturn]] void floodOnOneProcessor() {
  using Steinberg::Vst::ParamID;
  dup2(STDERR_FILENO, STDOUT_FILENO);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    ::_exit(2);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
    ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // This thread, the host's, and the audio thread that it starts, which takes its affinity.
  if (sched_setaffinity(0, sizeof one, &one) != 0)
    ::_exit(2);
  constexpr int kBlock = 64;
  qeltest::HostedComponent::Host setup;
  setup.maxBlock = kBlock;
  setup.rate = 48000.0;
  std::string const regrouped = regroupedState();
  qeltest::HostedComponent component(setup);
  if (regrouped.empty() || !component.ok)
    ::_exit(2);
  ::CAudioWrapperVST3* const c = component.c;
  int const programs = c->getProgramCount();
  std::string const fresh = qeltest::stateOf(c);
  std::vector<float> const in[2] = {signal(kBlock, 5), signal(kBlock, 6)};
  float* ins[] = {const_cast<float*>(in[0].data()), const_cast<float*>(in[1].data())};
  std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  float* outs[] = {out[0].data(), out[1].data()};
  for (int i = 0; i < 8; ++i)
    qelvst3test::processBlock32(c, ins, 2, outs, 2, kBlock);
  std::set<std::string> const before = agreeing(c->ProcessEnv.paramCollector);

  // The flood lasts as many blocks as the audio thread plays in four seconds at its pace.
  constexpr long kFloodBlocks = 3000;
  std::atomic<bool> hostDone{false};
  std::atomic<long> blocks{0};
  bool realtime = false;
  double longest = 0.0;
  // What the audio thread waited for: the mutexes it locked (each one may wait for its holder),
  // the locks it spun on or locked after a failed try, and its heap calls.
  long mutexLocks = 0, lockWaits = 0, heapCalls = 0;
  std::thread audio([&] {
    sched_param priority{};
    priority.sched_priority = 10;
    realtime = qel::CMemoryBlockPoolAllocator::kPooled &&
               pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    // A block each period of 64 samples at 48 kHz (1.33 ms), the time between them given back.
    long const period = 1000000000L * kBlock / 48000;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int after = 0; after < 100; after += hostDone.load() ? 1 : 0) {
      double const start = threadSeconds();
      long const locks = qeltest::blockingLockCount();
      long const waits = qel::realtimeWaitCount();
      long const heap = qeltest::heapCallCountOnThisThread();
      EXPECT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, kBlock), Steinberg::kResultOk);
      mutexLocks += qeltest::blockingLockCount() - locks;
      lockWaits += qel::realtimeWaitCount() - waits;
      heapCalls += qeltest::heapCallCountOnThisThread() - heap;
      longest = std::max(longest, threadSeconds() - start);
      ++blocks;
      next.tv_nsec += period;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
        next = now;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  });
  // The host's other thread changes values, programs and states without pause, until the audio
  // thread has played the flood's blocks.
  for (int i = 0; blocks.load() < kFloodBlocks; ++i) {
    c->setParamNormalized(ParamID(qeltest::aDelay(i % 2, i % 6)), digit(i % 10));
    if (i % 16 == 0)
      c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                            c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, double((i / 16) % programs)));
    if (i % 64 == 0) {
      qelvst3test::CTestStream stream((i / 64) % 2 ? regrouped : fresh);
      EXPECT_EQ(c->setState(&stream), Steinberg::kResultOk);
    }
  }
  c->setParamNormalized(ParamID(qeltest::aDelay(0, 1)), digit(4));
  hostDone = true;
  audio.join();
  std::printf("%s audio thread: %ld blocks, the longest took %.3f ms of its processor time\n",
              realtime ? "real-time" : "plain", blocks.load(), longest * 1000.0);
  // A wait shows in what the audio thread called, however short it was and however the threads
  // were scheduled; its processor time is only reported.
  EXPECT_EQ(mutexLocks, 0) << "blocking locks on the audio thread";
  EXPECT_EQ(lockWaits, 0) << "waits for a lock on the audio thread";
  if (qel::CMemoryBlockPoolAllocator::kPooled) {
    EXPECT_EQ(heapCalls, 0) << "heap calls on the audio thread";
  }
  // What plays is what the host holds.
  EXPECT_EQ(qeltest::lostNames(before, agreeing(c->ProcessEnv.paramCollector)), "")
      << "the audio side holds other values";
  std::fflush(nullptr);
  ::_exit(::testing::Test::HasFailure() ? 3 : 0);
}

} // namespace hostblock

// A host's audio thread and its other thread on one processor (as whenever the machine is busy),
// the audio thread real-time where the system allows it: while the other thread changes values,
// programs and states without pause, no block locks a mutex, waits for a lock or calls the heap,
// and afterwards what plays is what the host holds. Bounded in a process of
// its own: a real-time thread that waited for the other would keep it off the processor.
TEST(HostBlock, AHostThreadsFloodOnTheAudioThreadsProcessorHoldsNoBlockUp) {
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    hostblock::floodOnOneProcessor();
  EXPECT_TRUE(child.endsWithin(120)) << "the flood hung";
  EXPECT_EQ(child.end({{2, "the instance did not start or the threads could not be placed"}, {3, "a check failed"}}),
            "");
}

namespace hostblock {

// The editor's end of one instance: its commands as bytes, handed to the instance's base connector
// as the editor's client connector hands them, on the host's user-interface thread. The delay
// digits follow listener 1; the master registry listener 2, the routing registry listener 3.
class EditorEnd {
public:
  explicit EditorEnd(::CAudioWrapperVST3* c) : m_c(c) {
    qel::CParamInterfaceMessage digits("listen-param");
    digits.writeString(qel::CString("plugin.modMain.modMerivane.adelay")).writeInt32(kDigits);
    send(digits);
    qel::CParamInterfaceMessage master("listen-registry");
    master.writeString(c->ParamRegistry->getFullName()).writeInt32(kMaster);
    send(master);
    qel::CParamInterfaceMessage routing("listen-registry");
    routing.writeString(qel::CString("plugin.param-registry-io")).writeInt32(kRouting);
    send(routing);
  }
  static constexpr int kDigits = 1, kMaster = 2, kRouting = 3;

  void send(qel::CParamInterfaceMessage& message) {
    qel::CParamInterfaceMessageBuffer bytes;
    message.moveTo(bytes);
    qel::CMemoryReader reader(bytes.data(), bytes.capacity());
    EXPECT_EQ(qeltest::firstLine(m_c->InterfaceBase->Connector->processClientData(reader)), "");
  }
  // A typed value of one delay digit of group `Group`, under the undo record `undoId` (0: none).
  void typeDigit(int digit, int value, int undoId = 0) {
    qel::CAudioParam* param =
        m_c->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.adelay"));
    double const v = double(value);
    qel::CAudioParamChangeData change;
    {
      qel::CAudioParamSync lock(param, nullptr);
      change.Info = param->Values.getInfo();
    }
    change.Group = Group;
    change.FirstElement = digit;
    change.ElementCount = 1;
    change.Values = &v;
    qel::CParamInterfaceMessage message("change-param");
    message.writeInt32(kDigits).writeInt32(undoId);
    message.check(change.store(message.stream()));
    send(message);
  }
  // The same as one step of the undo history.
  void typeDigitAsStep(int digit, int value) {
    qel::CParamInterfaceMessage open("create-undo-data");
    open.writeInt32(7).writeString(qel::CString("Delay")).writeBool(false).writeInt32(0);
    send(open);
    typeDigit(digit, value, 7);
    qel::CParamInterfaceMessage submit("submit-undo-data");
    submit.writeInt32(7).writeString(qel::CString());
    send(submit);
  }
  // Moves in the undo history by `steps` (-1: undo, 1: redo).
  void moveInHistory(int steps) {
    qel::CStructArray<qel::CString, 32> names;
    int position = 0;
    m_c->InterfaceBase->getUndoHistory(names, position);
    qel::CParamInterfaceMessage message("set-undo-history-pos");
    message.writeInt32(position + steps);
    send(message);
  }
  void registryCommand(char const* name, int registry) {
    qel::CParamInterfaceMessage message(name);
    message.writeInt32(registry);
    send(message);
  }
  void registryCommand(char const* name, int registry, int argument) {
    qel::CParamInterfaceMessage message(name);
    message.writeInt32(registry).writeInt32(argument);
    send(message);
  }
  // A preset record (as `acquirePreset` writes it) applied to all groups.
  void activatePreset(int registry, std::vector<unsigned char> const& record) {
    qel::CParamInterfaceMessage message("activate-preset");
    message.writeInt32(registry).writeInt32(-1);
    message.check(message.stream().write(record.data(), int(record.size())));
    send(message);
  }
  void resetDigit(int digit) {
    qel::CParamInterfaceMessage message("reset-param");
    message.writeInt32(kDigits).writeInt32(Group).writeInt32(digit).writeInt32(0).writeBool(false);
    send(message);
  }

  // The channel group whose digits the editor types and resets.
  int Group = 0;

private:
  ::CAudioWrapperVST3* m_c;
};

// The current values of a registry of the instance as a preset record.
std::vector<unsigned char> presetRecord(qel::CAudioParamRegistry* registry) {
  qel::CWriteSeqBuffer out(256);
  EXPECT_EQ(qeltest::firstLine(registry->acquirePreset(false, -1, -1, out)), "");
  qel::CByteBuffer flat;
  out.moveToBuffer(flat);
  return std::vector<unsigned char>(flat.data(), flat.data() + flat.capacity());
}

int factoryPreset(::CAudioWrapperVST3* c, char const* name) {
  int const index = qeltest::presetIndex(c, name);
  if (index >= 0)
    return index;
  ADD_FAILURE() << "no factory preset " << name;
  return 0;
}

// The last value the instance sent the host for a parameter as an edit; -1 when it sent none.
double lastPerformed(qelvst3test::CTestHandler& handler, Steinberg::Vst::ParamID id) {
  double last = -1.0;
  for (std::string const& call : handler.calls()) {
    unsigned id2 = 0;
    double value = 0.0;
    if (std::sscanf(call.c_str(), "perform %u %lf", &id2, &value) == 2 && id2 == id)
      last = value;
  }
  return last;
}

// What the editor does to an instance before the host's point (`ready`, with a user preset and a
// routing preset at hand) and after it (`act`), and the digits that must play and that the host
// must read afterwards.
struct EditorCase {
  char const* name;
  std::function<void(EditorEnd&)> ready;
  std::function<void(EditorEnd&, ::CAudioWrapperVST3*)> act;
  std::vector<std::pair<int, int>> digits; // (digit of group 0, value)
};

// In a process of its own: for each action, an instance that takes in the host's point before it
// (the host reads the value first) next to one where the editor acts straight after the block.
// Ends with 3 after a failed check.
[[noreturn]] void playEditorCases() {
  using Steinberg::Vst::ParamID;
  dup2(STDERR_FILENO, STDOUT_FILENO);
  constexpr size_t kBlock = 512;
  // A user preset of the fresh values but 48 samples of sample delay, and a routing preset that
  // gives each input a group of its own.
  std::vector<unsigned char> userPreset, routingPreset;
  {
    qeltest::HostedComponent scratch;
    if (!scratch.ok)
      ::_exit(2);
    qel::CAudioParamCollector* collector = scratch.c->ProcessEnv.paramCollector;
    scratch.c->setParamNormalized(ParamID(qeltest::sDelay(0, 0)), digit(8));
    scratch.c->setParamNormalized(ParamID(qeltest::sDelay(0, 1)), digit(4));
    userPreset = presetRecord(scratch.c->ParamRegistry);
    qeltest::setRoutingTable(collector, "grouping", {0, 1, 2, 2, 3, 3, 4, 4});
    qel::CAudioParamRegistry* routing = collector->getRegistry(qel::CString("plugin.param-registry-io"));
    if (routing == nullptr)
      ::_exit(2);
    routingPreset = presetRecord(routing);
  }
  auto nothing = [](EditorEnd&) {};
  auto program = [](int k) {
    return [k](EditorEnd& e, ::CAudioWrapperVST3*) { e.registryCommand("set-current-program", EditorEnd::kMaster, k); };
  };
  EditorCase const cases[] = {
      {"program 1", nothing, program(1), {{2, 0}}},
      {"a factory preset", nothing,
       [](EditorEnd& e, ::CAudioWrapperVST3* c) {
         e.registryCommand("activate-factory-preset", EditorEnd::kMaster, factoryPreset(c, "32 samples"));
       },
       {{2, 0}}},
      {"a user preset", nothing,
       [&](EditorEnd& e, ::CAudioWrapperVST3*) { e.activatePreset(EditorEnd::kMaster, userPreset); }, {{2, 0}}},
      {"the A/B switch", [](EditorEnd& e) { e.registryCommand("update-shadow-preset", EditorEnd::kMaster); },
       [](EditorEnd& e, ::CAudioWrapperVST3*) { e.registryCommand("exchange-shadow-preset", EditorEnd::kMaster); },
       {{2, 0}}},
      {"undo", [](EditorEnd& e) { e.typeDigitAsStep(3, 4); },
       [](EditorEnd& e, ::CAudioWrapperVST3*) { e.moveInHistory(-1); }, {{2, 0}, {3, 0}}},
      {"redo",
       [](EditorEnd& e) {
         e.typeDigitAsStep(3, 4);
         e.moveInHistory(-1);
       },
       [](EditorEnd& e, ::CAudioWrapperVST3*) { e.moveInHistory(1); }, {{2, 0}, {3, 4}}},
      {"a reset of the digit", nothing, [](EditorEnd& e, ::CAudioWrapperVST3*) { e.resetDigit(2); }, {{2, 0}}},
      {"the master reset", nothing,
       [](EditorEnd& e, ::CAudioWrapperVST3*) { e.registryCommand("activate-default-preset", EditorEnd::kMaster); },
       {{2, 0}}},
      {"a typed value", nothing, [](EditorEnd& e, ::CAudioWrapperVST3*) { e.typeDigit(2, 0); }, {{2, 0}}},
      // Leaves the delays alone: the point still plays.
      {"a routing preset", nothing,
       [&](EditorEnd& e, ::CAudioWrapperVST3*) { e.activatePreset(EditorEnd::kRouting, routingPreset); }, {{2, 7}}},
  };
  std::vector<float> const in[2] = {signal(kBlock, 1), signal(kBlock, 2)};
  // The point moves a digit of group 0, which both channels play, or of group 1, which the right
  // channel plays once the user has given it a group of its own (a preset or a program takes the
  // channel back to group 0, and with it the group's delay from what plays).
  for (int const G : {0, 1}) {
    for (bool const held : {false, true}) {
      ParamID const delay2 = ParamID(qeltest::aDelay(G, 2));
      for (EditorCase const& row : cases) {
        SCOPED_TRACE(std::string(row.name) + ", group " + std::to_string(G) + (held ? ", the pending list held" : ""));
        // The handlers first: they outlive the components that report to them.
        qelvst3test::CTestHandler handlers[2];
        qeltest::HostedComponent::Host hosts[2];
        hosts[0].handler = &handlers[0];
        hosts[1].handler = &handlers[1];
        qeltest::HostedComponent reference(hosts[0]), straight(hosts[1]);
        if (!reference.ok || !straight.ok)
          ::_exit(2);
        ::CAudioWrapperVST3* const instances[] = {reference.c, straight.c};
        EditorEnd editors[2] = {EditorEnd(reference.c), EditorEnd(straight.c)};
        editors[0].Group = editors[1].Group = G;
        std::vector<float> out[2][2] = {{std::vector<float>(kBlock), std::vector<float>(kBlock)},
                                        {std::vector<float>(kBlock), std::vector<float>(kBlock)}};
        auto both = [&](int blocks, std::vector<Point> const& points) {
          for (int b = 0; b < blocks; ++b)
            for (int k = 0; k < 2; ++k)
              play(instances[k], in, out[k], kBlock, points);
        };
        for (int k = 0; k < 2 && G == 1; ++k)
          qeltest::setRoutingTable(instances[k]->ProcessEnv.paramCollector, "grouping", {0, 1, 1, 1, 2, 2, 3, 3});
        for (EditorEnd& e : editors)
          row.ready(e);
        both(4, {});
        {
          std::unique_ptr<ParkedHolder> holders[2];
          if (held)
            for (int k = 0; k < 2; ++k)
              holders[k] = std::make_unique<ParkedHolder>([c = instances[k]] { c->AudioEnv->spinLock.lock(); },
                                                          [c = instances[k]] { c->AudioEnv->spinLock.unlock(); });
          both(1, {Point{100, delay2, digit(7)}});
        }
        // The host reads the point back before the editor acts on the reference.
        EXPECT_DOUBLE_EQ(reference.c->getParamNormalized(delay2), digit(7));
        for (int k = 0; k < 2; ++k) {
          handlers[k].clear();
          row.act(editors[k], instances[k]);
        }
        // After the new delays' fades the two sound alike, sample for sample.
        both(16, {});
        EXPECT_TRUE(out[0][0] == out[1][0] && out[0][1] == out[1][1]) << "the editor's action plays otherwise";
        for (auto const& [d, value] : row.digits) {
          ParamID const id = ParamID(qeltest::aDelay(G, d));
          for (int k = 0; k < 2; ++k) {
            char const* const which = k == 0 ? "read first" : "straight after the block";
            EXPECT_DOUBLE_EQ(instances[k]->getParamNormalized(id), digit(value)) << "digit " << d << ", " << which;
            // The host hears every value that differs from what it sent (written with six decimals).
            double const told = lastPerformed(handlers[k], id);
            if (id == delay2 && value != 7) {
              EXPECT_NEAR(told, digit(value), 1e-6) << "digit " << d << ", " << which << ": the host was not told";
            } else if (told >= 0.0) {
              EXPECT_NEAR(told, digit(value), 1e-6) << "digit " << d << ", " << which;
            }
          }
        }
        std::set<std::string> const agree = agreeing(straight.c->ProcessEnv.paramCollector);
        EXPECT_EQ(agree.count("plugin.modMain.modMerivane.adelay"), 1u) << "the audio side holds other digits";
      }
    }
  }
  std::fflush(nullptr);
  ::_exit(::testing::Test::HasFailure() ? 3 : 0);
}

} // namespace hostblock

// Whatever the user does in the editor after a host point played (a program, a factory or user
// preset, the A/B switch, undo, redo, a reset, a typed value, a routing preset), with the pending
// list held through the point's block or not: the editor's action is weighed against what plays,
// as the host's own calls are. Where it sets a digit back to the value it had before the point,
// that digit plays the action's value, the host reads it and is told it, as where the host had
// read the point back before the action. In a process of its own: a block that waited for the
// list's holder would wait for good.
TEST(HostBlock, AnEditorActionAfterAHostPointPlaysWhatItSets) {
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    hostblock::playEditorCases();
  // Generous: some seconds, a few minutes under the sanitizers on a loaded machine.
  EXPECT_TRUE(child.endsWithin(900)) << "a block waited for the list's holder";
  EXPECT_EQ(child.end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
}
