// Merivane as a VST 3 host runs it, side by side with LSP's stereo delay compensator.
//
// The component is made by the factory's create function and driven through `process` with 32-bit
// host buffers, one per channel, the way a host loop calls it: stereo with a delay of 1 s at 64- and
// 512-sample blocks, meters off (no editor) and on (both meters listened to, as the editor does),
// and 8 channels in four groups at 48 and 192 kHz. Each figure is nanoseconds per channel-sample.
//
// The machine's load moves every timing by up to a third within a minute, so the two sides of each
// ratio are measured close together: the run goes in rounds (15 unless `--rounds=N`), and each round
// times, for each block length, Merivane's configurations, LSP's plug-in at the same delay and block
// through `lv2time` (../shared/tools/lv2time; the path in QEL_LV2TIME or `--lv2time=PATH`, else
// `lv2time` on PATH) and the memory floor below, each once, for about the same time
// (`--benchmark_min_time`, 0.2 s unless given). Every other round runs in the reverse order, so a
// load that rises or falls through a round weighs on both sides alike. Each figure is the median of
// its rounds and each ratio the median of the rounds' paired ratios, with the lowest and highest
// beside it: their distance shows how much the load moved it. Without lv2time or the LSP plug-ins
// only Merivane's figures are printed.
//
// The memory floor, printed beside the 8-channel ratios as information: any delay that keeps a true
// 12 s history (as ours does, so that a raised delay plays what was really played) writes every
// block onto memory last touched 12 s earlier. A bare ring of doubles per channel, as long as the
// plug-in's history at the rate, written with the host block and read back 1 s later, is the least
// that costs. Beside each 8-channel ratio stand the rings' own ratio and the ratio we would have if
// our 8 channels cost our stereo figure plus what the rings' 8 channels cost over their stereo:
// how much of ours the machine's memory sets.
//
// Each round's line shows the lowest share of a run's wall-clock time that the program had the
// processor: other programs taking turns on it count in the wall clock. scripts/bench-vs-lsp.sh
// raises the priority where it may; pin it to one processor with taskset.
//
// The instances and rings live from their first run to the end of the program, as a host keeps its
// instance between blocks: each run after the first starts from the steady state after one second
// of audio as warm-up, as lv2time warms LSP's plug-in up.
//
// One command: scripts/bench-vs-lsp.sh (builds lv2time and this program, then runs it). With a
// `--benchmark_filter` the program is a plain Google Benchmark run of the matching benchmarks.
//
// Under callgrind (scripts/count-instructions.sh) the timed loops alone are counted: collection is
// switched on around each of them, and each run writes its number of blocks to the standard error
// stream, so instructions per host block come out free of the machine's load.
//
// Figures so far, by processor (scripts/bench-vs-lsp.sh pinned with taskset; each ratio the median
// of a session's rounds, its lowest and highest round beside it). On a shared machine the load
// moves the 512-sample ratio most: the history's writes go to memory last touched 12 s earlier,
// which other programs' work keeps out of the caches, while LSP's one second of 32-bit samples
// stays in them.
// - AMD EPYC, family 26 model 2 (a virtual machine's 8 processors):
//   74d3105 on a quiet machine: 1.01x (0.97-1.10) at 64 and 1.34x (1.28-1.49) at 512; Merivane
//   1.40 and 0.64, LSP 1.32 and 0.47 ns per channel-sample.
//   74d3105 and 8bd6f61 alternated in one sitting, quiet (7 rounds each): 0.91x (0.82-1.02) and
//   1.32x (1.24-1.49) before, 0.90x (0.75-0.93) and 1.30x (1.17-1.42) after. Under other builds
//   (load 8 to 14; 7 sessions of 5 rounds each) the sessions' ratios spread over 0.96-1.18 before
//   and 0.94-1.12 after at 64, 1.28-2.34 before and 1.47-2.16 after at 512.
//   The two builds' ways in one program, interleaved in random order (30 runs each): -1.5 % at 64
//   and -5 % at 512 (the host output's 256-bit stores alone: none on a quiet machine, -11 % and
//   -17 % under load; blocks on cache lines alone: -5 % and -11 % under load). No faster there,
//   so not used: 512-bit steps (AVX-512) for the conversions or the history's copy, and fetching
//   the history's next writes or reads a chunk ahead.

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QEL_BENCH_TOGGLE_COUNTING() CALLGRIND_TOGGLE_COLLECT
#define QEL_BENCH_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define QEL_BENCH_TOGGLE_COUNTING() ((void)0)
#define QEL_BENCH_UNDER_VALGRIND() false
#endif

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../PlainRing.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CDSPDelayMemory.h"
#include "Audio/DCDAWVectorOps.h"
#include "Core/CObject.h"
#include "Vst3/CAudioWrapperVST3.h"

extern char** environ;

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// What the visualisation collector does when a view starts watching a meter.
bool watchMeter(qel::CAudioWrapper& core, char const* name) {
  qel::CObject* shared = qel::CObject::SharedObject;
  if (!dynamic_cast<qel::CAudioProcessDefBase*>(shared->findObjectInternal(qel::CString("shared::audio.modMain.") + qel::CString(name))))
    return false;
  auto* def = dynamic_cast<qel::CAudioParamDef*>(shared->findObjectInternal(qel::CString("shared::audio.param-enable-viz")));
  qel::CAudioParam* p = core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.") + qel::CString(name) + qel::CString("-enable"));
  if (def == nullptr || p == nullptr)
    return false;
  qel::CAudioParamSync lock(p, nullptr);
  if (!p->getInfo())
    p->assignParamInfo(&def->Info, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  p->setSingleElement(1.0, nullptr, &lock);
  return true;
}

// Sets an integer table of the routing ("grouping", "in-routing", ...).
void setTable(qel::CAudioWrapper& core, char const* table, std::vector<double> const& values) {
  qel::CAudioParam* p = core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.io-params.") + qel::CString(table));
  if (p == nullptr)
    return;
  qel::CAudioParamSync lock(p, nullptr);
  qel::CAudioParamChangeData c;
  c.ElementCount = int(values.size());
  c.EndOfGroup = true;
  c.Info = p->Values.getInfo();
  c.Values = values.data();
  c.Data = &p->Values.getData();
  p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
}

// One component as a host holds it, with its host buffers.
struct HostedInstance {
  HostedInstance(int channels, int block, double rate) : n(block), ins(size_t(channels)), outs(size_t(channels)) {
    FUnknown* unknown = CAudioWrapperVST3::createInstance(nullptr);
    component = static_cast<CAudioWrapperVST3*>(static_cast<IAudioProcessor*>(unknown));
    if (component == nullptr)
      return;
    ok = component->initialize(nullptr) == kResultOk;
    SpeakerArrangement arrangement = channels == 2 ? SpeakerArr::kStereo : SpeakerArr::k71Cine;
    ok = ok && component->setBusArrangements(&arrangement, 1, &arrangement, 1) == kResultTrue;
    ProcessSetup setup{kRealtime, kSample32, block, rate};
    ok = ok && component->setupProcessing(setup) == kResultOk;
    ok = ok && component->setActive(true) == kResultOk;
    for (int c = 0; c < channels; ++c) {
      ins[size_t(c)].resize(size_t(block));
      outs[size_t(c)].resize(size_t(block));
      // White noise, as lv2time feeds LSP's plug-in.
      for (int i = 0; i < block; ++i)
        ins[size_t(c)][size_t(i)] = float(std::rand()) / float(RAND_MAX) - 0.5f;
      inPointers.push_back(ins[size_t(c)].data());
      outPointers.push_back(outs[size_t(c)].data());
    }
    in.numChannels = channels;
    in.channelBuffers32 = inPointers.data();
    out.numChannels = channels;
    out.channelBuffers32 = outPointers.data();
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = block;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
  }
  ~HostedInstance() {
    if (component == nullptr)
      return;
    component->setProcessing(false);
    component->setActive(false);
    component->terminate();
    component->release();
  }
  // A delay of one second in every group: digit 5 of the audio delay (thousands of milliseconds)
  // set to 1, as a host's automation point.
  void setOneSecond(int groups) {
    for (int g = 0; g < groups; ++g)
      component->addExtEventAutomation(0, 1 + 12 * g + 5, 1.0 / 9.0);
  }
  bool start() { return ok && component->setProcessing(true) == kResultOk; }
  bool run() { return component->process(data) == kResultOk; }

  CAudioWrapperVST3* component = nullptr;
  bool ok = false;
  int n;
  std::vector<std::vector<float>> ins, outs;
  std::vector<float*> inPointers, outPointers;
  AudioBusBuffers in{}, out{};
  ProcessData data{};
};

// The instances by block length, channels, kHz and meters.
std::map<std::array<int, 4>, std::unique_ptr<HostedInstance>> g_hosts;

// Runs the host loop for `seconds` of audio, with the main thread's handling of the notices after
// each block, as a host's idle time would.
bool warmUp(HostedInstance& host, double rate, double seconds) {
  for (long i = 0; i < long(seconds * rate) / host.n + 1; ++i) {
    if (!host.run())
      return false;
    host.component->handleAudioNotices();
  }
  return true;
}

// The configuration's instance, made, set up and run for a second on first use; null with the
// benchmark skipped when that fails.
HostedInstance* hostFor(benchmark::State& state, int block, int channels, int kHz, bool meters) {
  std::array<int, 4> const key = {block, channels, kHz, meters ? 1 : 0};
  auto known = g_hosts.find(key);
  if (known != g_hosts.end())
    return known->second.get();
  double const rate = kHz * 1000.0;
  auto host = std::make_unique<HostedInstance>(channels, block, rate);
  if (!host->ok) {
    state.SkipWithError("the component could not be set up");
    return nullptr;
  }
  if (channels == 8) {
    setTable(*host->component, "grouping", {0, 0, 1, 1, 2, 2, 3, 3});
    setTable(*host->component, "in-routing", {1, 2, 3, 4, 5, 6, 7, 8});
    setTable(*host->component, "out-routing", {1, 2, 3, 4, 5, 6, 7, 8});
  }
  if (meters && !(watchMeter(*host->component, "modMeterOut") && watchMeter(*host->component, "modMeterIODiff"))) {
    state.SkipWithError("no meter module in the library");
    return nullptr;
  }
  if (!host->start()) {
    state.SkipWithError("processing could not be switched on");
    return nullptr;
  }
  host->setOneSecond(channels == 8 ? 4 : 1);
  // The delay is full and every block size has cycled before the first run's own warm-up.
  if (!warmUp(*host, rate, 1.0)) {
    state.SkipWithError("process failed");
    return nullptr;
  }
  return (g_hosts[key] = std::move(host)).get();
}

// args: block length, channels, sample rate in kHz, meters on
// Whether the last block put out the input delayed by one second: the input repeats every block,
// so with a delay of a whole number of blocks' worth the output is the input rotated by the delay
// (float to double and back is exact). Says so in the state where it did not.
bool putOutTheInputDelayedByOneSecond(benchmark::State& state, HostedInstance const& host, int channels, int block,
                                      double rate) {
  long const delay = long(rate);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < block; ++i) {
      float const expected = host.ins[size_t(c)][size_t(((i - delay) % block + block) % block)];
      if (host.outs[size_t(c)][size_t(i)] != expected) {
        state.SkipWithError("the output is not the input delayed by one second");
        return false;
      }
    }
  }
  return true;
}

void BM_HostLoop(benchmark::State& state) {
  int const block = int(state.range(0));
  int const channels = int(state.range(1));
  int const kHz = int(state.range(2));
  double const rate = kHz * 1000.0;
  HostedInstance* found = hostFor(state, block, channels, kHz, state.range(3) != 0);
  if (found == nullptr)
    return;
  HostedInstance& host = *found;
  if (!warmUp(host, rate, 1.0)) {
    state.SkipWithError("process failed");
    return;
  }
  QEL_BENCH_TOGGLE_COUNTING();
  for (auto _ : state) {
    host.run();
    benchmark::DoNotOptimize(host.outs[0].data());
    benchmark::ClobberMemory();
  }
  QEL_BENCH_TOGGLE_COUNTING();
  if (QEL_BENCH_UNDER_VALGRIND())
    std::fprintf(stderr, "timed-blocks %ld\n", long(state.iterations()));
  if (!putOutTheInputDelayedByOneSecond(state, host, channels, block, rate))
    return;
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(double(state.iterations()) * block * channels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HostLoop)
    ->ArgNames({"block", "ch", "kHz", "meters"})
    ->Args({64, 2, 48, 0})
    ->Args({512, 2, 48, 0})
    ->Args({64, 2, 48, 1})
    ->Args({512, 2, 48, 1})
    ->Args({64, 8, 48, 0})
    ->Args({512, 8, 48, 0})
    ->Args({64, 8, 192, 0})
    ->Args({512, 8, 192, 0})
    ->UseRealTime();

// A block with one change in it, stereo at 48 kHz with blocks of 64 or 512 samples, meters off:
// "change" 1 is a host point in every block, 2 a change that the main thread makes between every
// two blocks, 0 no change at all, as the baseline beside them. The delay of one second is made of
// samples here (48000), and each change sets the unit of the delay's time part (which is 0) to
// metres and feet in turn: it takes the audio thread's whole way (handed out, copied to the audio
// side, given to the delay process, which plays it) while what plays stays the input delayed by a
// second. The main thread takes what the audio thread leaves for it every 16 blocks, as a host's
// timer would, and that is in the timing (the main thread's own change is not); under callgrind
// only the `process` calls count.
std::map<std::array<int, 2>, std::unique_ptr<HostedInstance>> g_changeHosts;

// args: block length, kind of change
void BM_HostLoopChange(benchmark::State& state) {
  int const block = int(state.range(0));
  int const kind = int(state.range(1));
  double const rate = 48000.0;
  // Host indices of group 1: digits 3 and 4 of the sample delay, and the time's unit (of 0, 1, 2).
  constexpr int kSamples3 = 1 + 6 + 3, kSamples4 = 1 + 6 + 4, kUnit = 1 + 11;
  std::unique_ptr<HostedInstance>& made = g_changeHosts[{block, kind}];
  if (!made) {
    auto host = std::make_unique<HostedInstance>(2, block, rate);
    if (!host->start()) {
      state.SkipWithError("the component could not be set up");
      return;
    }
    host->component->addExtEventAutomation(0, kSamples4, 4.0 / 9.0);
    host->component->addExtEventAutomation(0, kSamples3, 8.0 / 9.0);
    host->component->addExtEventAutomation(0, kUnit, 0.5);
    if (!warmUp(*host, rate, 1.0)) {
      state.SkipWithError("process failed");
      return;
    }
    made = std::move(host);
  }
  HostedInstance& host = *made;
  if (!warmUp(host, rate, 1.0)) {
    state.SkipWithError("process failed");
    return;
  }
  qel::CAudioParam* unit = host.component->ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.modMerivane.delay-time-mode"));
  long blocks = 0;
  double metres = 1.0;
  for (auto _ : state) {
    metres = 3.0 - metres;
    if (kind == 1) {
      host.component->addExtEventAutomation(0, kUnit, metres / 2.0);
    } else if (kind == 2) {
      // The main thread's own part (about a quarter of a millisecond here, where a block takes
      // well under one microsecond) is left out of the timing: it would drown the audio thread's.
      state.PauseTiming();
      qel::CAudioParamSync lock(unit, nullptr);
      qel::CAudioParamChangeData c;
      c.ElementCount = 1;
      c.Info = unit->Values.getInfo();
      c.Values = &metres;
      c.Data = &unit->Values.getData();
      unit->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
      lock.release();
      state.ResumeTiming();
    }
    QEL_BENCH_TOGGLE_COUNTING();
    host.run();
    QEL_BENCH_TOGGLE_COUNTING();
    benchmark::DoNotOptimize(host.outs[0].data());
    benchmark::ClobberMemory();
    if (++blocks % 16 == 0)
      host.component->handleAudioNotices();
  }
  if (QEL_BENCH_UNDER_VALGRIND())
    std::fprintf(stderr, "timed-blocks %ld\n", long(state.iterations()));
  if (!putOutTheInputDelayedByOneSecond(state, host, 2, block, rate))
    return;
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(double(state.iterations()) * block * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HostLoopChange)->ArgNames({"block", "change"})->ArgsProduct({{64, 512}, {0, 1, 2}})->UseRealTime();

// An instance's start as a host meets it: made, initialised, set up for stereo at 48 kHz and
// blocks of 64, activated, switched on, one block played, and taken down again; most of it is the
// reservation of the delay history. With `other` a second instance lives throughout (another
// instance of the library in the host's session), so memory given back may be kept for the next.
// Run it alone (--benchmark_filter=BM_InstanceStart): the host-loop instances of the other runs
// live until the program ends and count as others too.
void BM_InstanceStart(benchmark::State& state) {
  std::unique_ptr<HostedInstance> other;
  if (state.range(0) != 0) {
    other = std::make_unique<HostedInstance>(2, 64, 48000.0);
    if (!other->start()) {
      state.SkipWithError("the other instance could not be set up");
      return;
    }
  }
  for (auto _ : state) {
    HostedInstance host(2, 64, 48000.0);
    if (!host.start() || !host.run()) {
      state.SkipWithError("the component could not be set up");
      return;
    }
    benchmark::DoNotOptimize(host.outs[0].data());
  }
}

BENCHMARK(BM_InstanceStart)->ArgName("other")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A host's restart of a playing instance at blocks of 64 samples, 48 kHz, stereo: processing
// switched off and on (`whole` 0), or the whole sequence of an engine's restart (`whole` 1:
// processing off, deactivated, set up again, activated, processing on), then one block played.
// Every restart finds what the set-up needs already reserved: its time stays that of the first
// however often the host restarts.
void BM_Restart(benchmark::State& state) {
  bool const whole = state.range(0) != 0;
  HostedInstance host(2, 64, 48000.0);
  if (!host.start() || !host.run()) {
    state.SkipWithError("the component could not be set up");
    return;
  }
  ProcessSetup setup{kRealtime, kSample32, 64, 48000.0};
  for (auto _ : state) {
    bool ok = host.component->setProcessing(false) == kResultOk;
    if (whole) {
      ok = ok && host.component->setActive(false) == kResultOk;
      ok = ok && host.component->setupProcessing(setup) == kResultOk;
      ok = ok && host.component->setActive(true) == kResultOk;
    }
    if (!ok || !host.start() || !host.run()) {
      state.SkipWithError("the restart failed");
      return;
    }
    benchmark::DoNotOptimize(host.outs[0].data());
  }
}

BENCHMARK(BM_Restart)->ArgName("whole")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The memory floor: a bare ring per channel as long as the plug-in's history at the rate, written
// with the host block and read back 1 s later. One set per channel count and rate serves both block
// lengths.
constexpr int kMaxBareBlock = 512;
template <class T>
struct RingSet {
  std::vector<benchring::CPlainRing> rings;
  std::vector<std::vector<T>> ins, outs;
  std::vector<double> wide = std::vector<double>(size_t(kMaxBareBlock));
};
std::map<std::array<int, 2>, std::unique_ptr<RingSet<double>>> g_rings;

void runRing(benchring::CPlainRing& ring, double const* in, double* out, int n) { ring.process(in, out, n); }
void runRing(benchring::CPlainRing& ring, float const* in, float* out, int n) { ring.processFloat(in, out, n); }

// Rings as long as the plug-in's history at the rate, read 1 s behind, with noise to write. Each
// goes once round: every write then lands where the ring was last written, as in the plug-in.
template <class T>
std::unique_ptr<RingSet<T>> makeRings(int channels, int rate) {
  auto set = std::make_unique<RingSet<T>>();
  int const length = qel::CDSPDelayMemory::ringSamplesFor(rate);
  for (int c = 0; c < channels; ++c) {
    set->rings.emplace_back(rate, length);
    set->ins.emplace_back(size_t(kMaxBareBlock));
    set->outs.emplace_back(size_t(kMaxBareBlock));
    for (T& x : set->ins.back())
      x = T(std::rand()) / T(RAND_MAX) - T(0.5);
    for (int done = 0; done < length + kMaxBareBlock; done += kMaxBareBlock)
      runRing(set->rings.back(), set->ins.back().data(), set->outs.back().data(), kMaxBareBlock);
  }
  return set;
}

// Times `runAll` (every channel's block once) after a second of audio as warm-up.
template <class F>
void timeRingBlocks(benchmark::State& state, int block, int channels, int rate, F runAll) {
  for (int i = 0; i < rate / block + 1; ++i)
    runAll();
  for (auto _ : state)
    runAll();
  state.counters["ns_per_ch_sample"] =
      benchmark::Counter(double(state.iterations()) * block * channels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// args: block length, channels, sample rate in kHz
void BM_BareRing(benchmark::State& state) {
  int const block = int(state.range(0));
  int const channels = int(state.range(1));
  int const rate = int(state.range(2)) * 1000;
  if (block > kMaxBareBlock || qel::CDSPDelayMemory::ringSamplesFor(rate) < rate + block) {
    state.SkipWithError("no bare ring for this block and rate");
    return;
  }
  std::unique_ptr<RingSet<double>>& set = g_rings[{channels, rate}];
  if (!set)
    set = makeRings<double>(channels, rate);
  timeRingBlocks(state, block, channels, rate, [&] {
    for (int c = 0; c < channels; ++c) {
      set->rings[size_t(c)].process(set->ins[size_t(c)].data(), set->outs[size_t(c)].data(), block);
      benchmark::DoNotOptimize(set->outs[size_t(c)].data());
    }
    benchmark::ClobberMemory();
  });
}

BENCHMARK(BM_BareRing)
    ->ArgNames({"block", "ch", "kHz"})
    ->ArgsProduct({{64, 512}, {2, 8}, {48, 192}})
    ->UseRealTime();

// The same floor with 32-bit host buffers, stereo at 48 kHz: "passes" converts them as the graph's
// 64-bit edges have it (each host channel widened into a buffer of doubles, the ring run on it in
// place, the result narrowed into the host's output), "fused" converts each sample inside the
// ring's own loop. The difference is what the conversions at the graph's edges cost a delay whose
// writes go to memory last touched 12 s earlier.
std::map<int, std::unique_ptr<RingSet<float>>> g_hostRings;

// args: block length, 1 to convert inside the ring's loop
void BM_HostRing(benchmark::State& state) {
  int const block = int(state.range(0));
  bool const fused = state.range(1) != 0;
  int const channels = 2;
  int const rate = 48000;
  std::unique_ptr<RingSet<float>>& set = g_hostRings[fused ? 1 : 0];
  if (!set)
    set = makeRings<float>(channels, rate);
  double* const wide = set->wide.data();
  timeRingBlocks(state, block, channels, rate, [&] {
    for (int c = 0; c < channels; ++c) {
      float const* in = set->ins[size_t(c)].data();
      float* out = set->outs[size_t(c)].data();
      if (fused) {
        set->rings[size_t(c)].processFloat(in, out, block);
      } else {
        qel::DCDAW_widen(wide, in, block);
        set->rings[size_t(c)].process(wide, wide, block);
        qel::DCDAW_narrow(out, wide, block);
      }
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  });
}

BENCHMARK(BM_HostRing)->ArgNames({"block", "fused"})->ArgsProduct({{64, 512}, {0, 1}})->UseRealTime();

// One timed run: ns per channel-sample (-1 when there is none) and the share of its wall-clock time
// that the program had the processor (below 1 when other work on the core took turns).
struct Timed {
  double ns = -1.0;
  double share = 1.0;
};

// Takes one run's figure and prints nothing; the rounds print their own.
class CRunFigure : public benchmark::BenchmarkReporter {
public:
  bool ReportContext(Context const&) override { return true; }
  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& run : runs) {
      if (run.run_type != Run::RT_Iteration)
        continue;
      if (run.error_occurred) {
        error = run.error_message;
        continue;
      }
      auto it = run.counters.find("ns_per_ch_sample");
      if (it != run.counters.end())
        timed.ns = double(it->second) * 1e9;
      if (run.real_accumulated_time > 0.0)
        timed.share = run.cpu_accumulated_time / run.real_accumulated_time;
    }
  }
  Timed timed;
  std::string error;
};

// One run of the benchmark that the filter names exactly (a failure's reason printed the first time).
Timed runOnce(std::string const& name) {
  CRunFigure figure;
  benchmark::RunSpecifiedBenchmarks(&figure, "^" + name + "/");
  static std::map<std::string, bool> told;
  if (figure.timed.ns <= 0.0 && !told[name]) {
    told[name] = true;
    std::fprintf(stderr, "%s: %s\n", name.c_str(), figure.error.empty() ? "no figure" : figure.error.c_str());
  }
  return figure.timed;
}

// LSP's stereo delay compensator at 1 s through lv2time, one run of `seconds` of audio after its
// one second of warm-up. Its share of the processor is over the whole program, start-up included.
Timed timeLspOnce(std::string const& tool, int block, double seconds) {
  std::string const b = std::to_string(block);
  std::string const s = std::to_string(seconds);
  std::vector<std::string> args = {tool, "http://lsp-plug.in/plugins/lv2/comp_delay_stereo", "-b", b, "-s", s, "-r", "48000",
                                   "-c", "mode=2", "-c", "time=1000"};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Timed failed;
  int fds[2];
  if (::pipe(fds) != 0)
    return failed;
  auto const started = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  int const err = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; err == 0 && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(got));
  ::close(fds[0]);
  if (err != 0)
    return failed;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return failed;
  double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double const cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  char* end = nullptr;
  Timed timed;
  timed.ns = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(timed.ns > 0.0))
    return failed;
  timed.share = wall > 0.0 ? cpu / wall : 1.0;
  return timed;
}

// One figure's value in each round (NaN where that round's run failed).
struct Series {
  std::vector<double> values;
};

// The median with the lowest and highest of the values that are there.
struct Summary {
  double median = 0.0, low = 0.0, high = 0.0;
  int count = 0;
};

Summary summarise(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  Summary s;
  if (values.empty())
    return s;
  std::sort(values.begin(), values.end());
  size_t const n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  s.low = values.front();
  s.high = values.back();
  s.count = int(n);
  return s;
}

// The rounds' paired ratios a / b, or differences a - b; NaN where either side is missing.
std::vector<double> paired(Series const& a, Series const& b, bool difference = false) {
  std::vector<double> out;
  for (size_t r = 0; r < a.values.size() && r < b.values.size(); ++r) {
    double const x = a.values[r], y = b.values[r];
    out.push_back(std::isnan(x) || std::isnan(y) ? std::nan("") : difference ? x - y : x / y);
  }
  return out;
}

// The rounds' (stereo + (eight - two)) / stereo: the 8-channel ratio we would have if our 8 channels
// cost what our stereo costs plus what the bare rings' 8 channels cost over their stereo.
std::vector<double> withFloor(Series const& stereo, Series const& eight, Series const& two) {
  std::vector<double> out;
  for (size_t r = 0; r < stereo.values.size() && r < eight.values.size() && r < two.values.size(); ++r)
    out.push_back((stereo.values[r] + eight.values[r] - two.values[r]) / stereo.values[r]);
  return out;
}

// The rounds' differences a - b, each scaled by the run's fastest LSP figure over that round's:
// on a machine whose speed the load moves, an estimate of the difference at the run's quietest.
std::vector<double> atQuietest(Series const& a, Series const& b, Series const& lsp) {
  std::vector<double> out;
  Summary const l = summarise(lsp.values);
  for (size_t r = 0; r < a.values.size() && r < b.values.size() && r < lsp.values.size(); ++r)
    out.push_back(l.count > 0 ? (a.values[r] - b.values[r]) * l.low / lsp.values[r] : std::nan(""));
  return out;
}

// What each round measures for one block length, in the order of an even round: each ratio's two
// sides at most two places apart.
enum Slot { kMetersOn, kLsp, kMetersOff, k8At48, k8At192, kRing2At192, kRing8At192, kRing2At48, kRing8At48, kHostPasses, kHostFused, kSlots };

std::string slotName(int slot, int block) {
  std::string const b = "block:" + std::to_string(block);
  switch (slot) {
    case kMetersOn: return "BM_HostLoop/" + b + "/ch:2/kHz:48/meters:1";
    case kMetersOff: return "BM_HostLoop/" + b + "/ch:2/kHz:48/meters:0";
    case k8At48: return "BM_HostLoop/" + b + "/ch:8/kHz:48/meters:0";
    case k8At192: return "BM_HostLoop/" + b + "/ch:8/kHz:192/meters:0";
    case kRing2At192: return "BM_BareRing/" + b + "/ch:2/kHz:192";
    case kRing8At192: return "BM_BareRing/" + b + "/ch:8/kHz:192";
    case kRing2At48: return "BM_BareRing/" + b + "/ch:2/kHz:48";
    case kRing8At48: return "BM_BareRing/" + b + "/ch:8/kHz:48";
    case kHostPasses: return "BM_HostRing/" + b + "/fused:0";
    case kHostFused: return "BM_HostRing/" + b + "/fused:1";
    default: return "";
  }
}

bool hasArgument(std::vector<char*> const& args, char const* prefix) {
  for (char* a : args) {
    if (std::strncmp(a, prefix, std::strlen(prefix)) == 0)
      return true;
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  std::string tool = std::getenv("QEL_LV2TIME") ? std::getenv("QEL_LV2TIME") : "lv2time";
  int rounds = 15;
  double minTime = 0.2;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lv2time=", 10) == 0)
      tool = argv[i] + 10;
    else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::max(1, std::atoi(argv[i] + 9));
    else
      rest.push_back(argv[i]);
    if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0)
      minTime = std::max(0.01, std::strtod(argv[i] + 21, nullptr));
  }
  std::string const defaultMinTime = "--benchmark_min_time=" + std::to_string(minTime);
  if (!hasArgument(rest, "--benchmark_min_time="))
    rest.push_back(const_cast<char*>(defaultMinTime.c_str()));
  bool const plain = hasArgument(rest, "--benchmark_filter=") || hasArgument(rest, "--benchmark_list_tests");
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (plain) {
    benchmark::RunSpecifiedBenchmarks();
    g_hosts.clear();
    g_changeHosts.clear();
    benchmark::Shutdown();
    return 0;
  }

  auto const started = std::chrono::steady_clock::now();
  int const blocks[2] = {64, 512};
  // LSP's run as long as one of ours: the faster of two first runs, not counted, gives its speed.
  double lspSeconds[2] = {-1.0, -1.0};
  for (int b = 0; b < 2; ++b) {
    double const one = timeLspOnce(tool, blocks[b], 100.0).ns, two = timeLspOnce(tool, blocks[b], 100.0).ns;
    double const first = one > 0.0 && two > 0.0 ? std::min(one, two) : -1.0;
    if (first > 0.0)
      lspSeconds[b] = std::min(100000.0, std::max(100.0, minTime / (first * 1e-9 * 2 * 48000.0)));
  }
  if (lspSeconds[0] < 0.0 || lspSeconds[1] < 0.0)
    std::fprintf(stderr, "lv2time (%s) or LSP's comp_delay_stereo is missing: Merivane's figures only\n", tool.c_str());

  Series series[2][kSlots];
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int const cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
  errno = 0;
  int const niceness = ::getpriority(PRIO_PROCESS, 0);
  // The scheduler weighs sessions (autogroups) against each other before the processes within one.
  int sessionNiceness = 0;
  if (std::FILE* f = std::fopen("/proc/self/autogroup", "r")) {
    if (std::fscanf(f, "%*s nice %d", &sessionNiceness) != 1)
      sessionNiceness = 0;
    std::fclose(f);
  }
  std::printf("Rounds (ns per channel-sample; every other round in reverse order; %d processor%s allowed, nice %d,"
              " session nice %d)\n"
              "cpu%%: the lowest share of a run's time that the program had the processor in that round\n",
              cores, cores == 1 ? "" : "s", errno == 0 ? niceness : 0, sessionNiceness);
  std::printf("%5s %5s %7s %7s %7s %7s %7s   %-32s  %-13s %5s\n", "round", "block", "LSP", "off", "on", "8@48", "8@192",
              "bare rings 2@48 8@48 2@192 8@192", "passes fused", "cpu%");
  for (int r = 0; r < rounds; ++r) {
    bool const reverse = r % 2 == 1;
    double share[2] = {1.0, 1.0};
    for (int bi = 0; bi < 2; ++bi) {
      int const b = reverse ? 1 - bi : bi;
      for (int si = 0; si < kSlots; ++si) {
        int const slot = reverse ? kSlots - 1 - si : si;
        Timed const t = slot == kLsp ? (lspSeconds[b] > 0.0 ? timeLspOnce(tool, blocks[b], lspSeconds[b]) : Timed())
                                     : runOnce(slotName(slot, blocks[b]));
        series[b][slot].values.push_back(t.ns > 0.0 ? t.ns : std::nan(""));
        if (t.ns > 0.0)
          share[b] = std::min(share[b], t.share);
      }
    }
    for (int b = 0; b < 2; ++b) {
      auto at = [&](int slot) { return series[b][slot].values.back(); };
      std::printf("%5d %5d %7.3f %7.3f %7.3f %7.3f %7.3f   %10.3f %5.3f %5.3f %5.3f    %6.3f %5.3f %6.0f\n", r + 1,
                  blocks[b], at(kLsp), at(kMetersOff), at(kMetersOn), at(k8At48), at(k8At192), at(kRing2At48),
                  at(kRing8At48), at(kRing2At192), at(kRing8At192), at(kHostPasses), at(kHostFused), 100.0 * share[b]);
    }
    std::fflush(stdout);
  }

  auto figure = [](char const* what, Series const& s) {
    Summary const m = summarise(s.values);
    if (m.count > 0)
      std::printf("  %-52s %8.3f ns per channel-sample  (%.3f-%.3f)\n", what, m.median, m.low, m.high);
    else
      std::printf("  %-52s      n/a\n", what);
  };
  auto ratio = [](std::string const& what, std::vector<double> const& pairs, char const* goal) {
    Summary const m = summarise(pairs);
    if (m.count > 0)
      std::printf("  %-52s %8.2f x   (%.2f-%.2f)  (%s)\n", what.c_str(), m.median, m.low, m.high, goal);
    else
      std::printf("  %-52s      n/a   (%s)\n", what.c_str(), goal);
  };
  Series const* s64 = series[0];
  Series const* s512 = series[1];
  std::printf("\nFigures (stereo, 1 s delay, 32-bit host buffers; median of %d rounds, lowest-highest beside)\n", rounds);
  figure("Merivane, 64-sample blocks, meters off", s64[kMetersOff]);
  figure("Merivane, 512-sample blocks, meters off", s512[kMetersOff]);
  figure("Merivane, 64-sample blocks, meters on", s64[kMetersOn]);
  figure("Merivane, 512-sample blocks, meters on", s512[kMetersOn]);
  figure("LSP comp_delay_stereo, 64-sample blocks", s64[kLsp]);
  figure("LSP comp_delay_stereo, 512-sample blocks", s512[kLsp]);
  figure("Merivane, 8 channels in 4 groups, 48 kHz, 64", s64[k8At48]);
  figure("Merivane, 8 channels in 4 groups, 48 kHz, 512", s512[k8At48]);
  figure("Merivane, 8 channels in 4 groups, 192 kHz, 64", s64[k8At192]);
  figure("Merivane, 8 channels in 4 groups, 192 kHz, 512", s512[k8At192]);

  std::printf("\nRatios (median of the rounds' paired ratios, lowest-highest beside)\n");
  ratio("Merivane / LSP, 64, meters off", paired(s64[kMetersOff], s64[kLsp]), "goal <= 1.0");
  ratio("Merivane / LSP, 512, meters off", paired(s512[kMetersOff], s512[kLsp]), "goal <= 1.3");
  for (int kHz : {48, 192}) {
    for (int b = 0; b < 2; ++b) {
      Series const* s = series[b];
      std::string const at = std::to_string(kHz) + " kHz, " + std::to_string(blocks[b]);
      ratio("8 channels in 4 groups / stereo, " + at, paired(s[kHz == 48 ? k8At48 : k8At192], s[kMetersOff]), "goal <= 1.5");
      Slot const ring8 = kHz == 48 ? kRing8At48 : kRing8At192;
      ratio("  memory floor: bare 12 s rings, the same ratio", paired(s[ring8], s[kRing2At48]), "information");
      ratio("  our stereo plus the bare rings' 8-channel extra", withFloor(s[kMetersOff], s[ring8], s[kRing2At48]), "information");
    }
  }

  std::printf("\nMeters on minus off (ns per channel-sample, median of the rounds' differences, lowest-highest beside;"
              " goal <= 2.0)\n");
  auto difference = [](std::string const& what, std::vector<double> const& values) {
    Summary const m = summarise(values);
    if (m.count > 0)
      std::printf("  %-52s %8.3f  (%.3f-%.3f)\n", what.c_str(), m.median, m.low, m.high);
    else
      std::printf("  %-52s      n/a\n", what.c_str());
  };
  for (int b = 0; b < 2; ++b)
    difference(std::to_string(blocks[b]) + "-sample blocks", paired(series[b][kMetersOn], series[b][kMetersOff], true));
  // A difference in nanoseconds grows with the load where a ratio does not: LSP's figure in the
  // same round measures how fast the machine was then.
  for (int b = 0; b < 2; ++b)
    difference(std::to_string(blocks[b]) + ", scaled to the run's fastest LSP figure", atQuietest(series[b][kMetersOn], series[b][kMetersOff], series[b][kLsp]));

  std::printf("\nMemory floor of a true 12 s history (information): a bare ring of doubles per channel, as long as\n"
              "the plug-in's history, written with the host block and read back 1 s later\n");
  for (int b = 0; b < 2; ++b) {
    for (int slot : {kRing2At48, kRing8At48, kRing2At192, kRing8At192}) {
      bool const eight = slot == kRing8At48 || slot == kRing8At192;
      bool const high = slot == kRing2At192 || slot == kRing8At192;
      std::string const what = std::string("Bare rings, ") + (eight ? "8 channels" : "stereo") + ", " + (high ? "192" : "48") +
                               " kHz, " + std::to_string(blocks[b]);
      figure(what.c_str(), series[b][slot]);
    }
  }
  for (int b = 0; b < 2; ++b)
    ratio("Bare rings 8 channels / stereo, both 192 kHz, " + std::to_string(blocks[b]),
          paired(series[b][kRing8At192], series[b][kRing2At192]), "information");
  std::printf("\nThe same floor with 32-bit host buffers, stereo, 48 kHz (information): converted in passes of their\n"
              "own, as the graph's 64-bit edges have it, or inside the ring's own loop\n");
  for (int b = 0; b < 2; ++b) {
    std::string const at = std::to_string(blocks[b]);
    figure(("Host rings, conversions in passes, " + at).c_str(), series[b][kHostPasses]);
    figure(("Host rings, conversions in the ring's loop, " + at).c_str(), series[b][kHostFused]);
    ratio("  passes / LSP, " + at, paired(series[b][kHostPasses], series[b][kLsp]), "information");
    ratio("  in the ring's loop / LSP, " + at, paired(series[b][kHostFused], series[b][kLsp]), "information");
    ratio("  Merivane / passes, " + at, paired(series[b][kMetersOff], series[b][kHostPasses]), "information");
  }
  double const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\n%d rounds in %.0f s\n", rounds, took);
  g_hosts.clear();
  g_changeHosts.clear();
  g_rings.clear();
  g_hostRings.clear();
  benchmark::Shutdown();
  return 0;
}
