// What a host's audio thread may bring the component beyond the set-up it declared: blocks longer
// than the declared maximum, and a thread with a small stack.

#include <gtest/gtest.h>

#include <alloca.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CDSPBlockManager.h"
#include "Audio/HeapCounter.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"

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
  static float in[2][512], out[2][512];
  float* ins[] = {in[0], in[1]};
  float* outs[] = {out[0], out[1]};
  for (int i = 0; i < 8; ++i)
    if (qelvst3test::processBlock32(run->c, ins, 2, outs, 2, 512) == Steinberg::kResultOk)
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
  static float in[2][512], out[2][512];
  float* ins[] = {in[0], in[1]};
  float* outs[] = {out[0], out[1]};
  auto block = [&] { return qelvst3test::processBlock32(c, ins, 2, outs, 2, 512); };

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
  // What the audio side holds of each parameter: the values host automation keeps current there,
  // else those the processes were handed.
  auto agreeing = [&] {
    std::set<std::string> agree;
    for (auto it = collector->Params.begin(); it != collector->Params.end(); ++it) {
      qel::CAudioParam& param = it.value();
      qel::CAudioParamSync lock(&param, nullptr);
      if (qeltest::sameValues(param.AudioMirror ? *param.AudioMirror : param.AudioValues, lock.getStorage()))
        agree.insert(qeltest::text(it.key()));
    }
    return agree;
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(block(), Steinberg::kResultOk);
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
    ASSERT_EQ(block(), Steinberg::kResultOk);
    ASSERT_EQ(block(), Steinberg::kResultOk);
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      EXPECT_EQ(qeltest::heapCallCountOnThisThread() - heap, 0);
    }
    std::set<std::string> const after = agreeing();
    std::vector<std::string> lost;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    EXPECT_EQ(lost, std::vector<std::string>()) << "the audio side holds other values";
  }
}
