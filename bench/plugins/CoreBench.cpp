// The whole plug-in core on Merivane's own description: stereo, 64-bit buffers, a delay of one
// second, both meters watched when the library has them (or none, as with the editor closed).
// Reported per channel-sample.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioWrapper.h"
#include "BenchCore.h"

namespace {

using qelbench::BenchCore;

// What the visualisation collector does when a view starts watching a meter.
bool watchMeter(BenchCore& core, char const* name) {
  qel::CObject* shared = qel::CObject::SharedObject;
  if (!dynamic_cast<qel::CAudioProcessDefBase*>(shared->findObjectInternal(qel::CString("shared::audio.modMain.") + qel::CString(name))))
    return false;
  auto* def = dynamic_cast<qel::CAudioParamDef*>(shared->findObjectInternal(qel::CString("shared::audio.param-enable-viz")));
  qel::CAudioParam* p = core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.") + qel::CString(name) + qel::CString("-enable"));
  qel::CAudioParamSync lock(p, nullptr);
  if (!p->getInfo())
    p->assignParamInfo(&def->Info, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  p->setSingleElement(1.0, nullptr, &lock);
  return true;
}

// Starts the core in stereo with 64-bit buffers, or marks the benchmark failed.
bool startStereo(BenchCore& core, benchmark::State& state) {
  if (core.init()) {
    state.SkipWithError("init failed");
    return false;
  }
  core.postInit();
  core.setInputFormat(2, true, false, 0, false, false);
  core.setOutputFormat(2, true, false);
  core.startProcessing();
  return true;
}

void BM_PluginCore(benchmark::State& state) {
  int const n = int(state.range(0));
  BenchCore core;
  if (!startStereo(core, state))
    return;
  bool const meters = state.range(1) != 0 && (watchMeter(core, "modMeterOut") & watchMeter(core, "modMeterIODiff"));
  // Digit 6 of the audio delay does not exist: 1 second is digit 5 set to 1 (100000 hundredths
  // of a millisecond).
  core.addExtEventAutomation(0, 1 + 5, 1.0 / 9.0);
  size_t const len = static_cast<size_t>(n);
  std::vector<double> l(len), r(len), ol(len), orr(len);
  for (int i = 0; i < n; ++i)
    l[size_t(i)] = r[size_t(i)] = (i % 100) * 0.01 - 0.5;
  void* ins[] = {l.data(), r.data()};
  void* outs[] = {ol.data(), orr.data()};
  for (int i = 0; i < 2 * 44100 / n + 1; ++i)
    core.performProcess(ins, outs, n);
  for (auto _ : state) {
    core.performProcess(ins, outs, n);
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  // The input repeats every block, so the output is the block rotated by the delay.
  for (int i = 0; i < n; ++i) {
    if (ol[size_t(i)] != l[size_t(((i - 44100) % n + n) % n)]) {
      state.SkipWithError("the output is not the input delayed by one second");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
  state.counters["ns_per_channel_sample"] =
      benchmark::Counter(double(state.iterations()) * n * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(meters ? "meters on" : state.range(1) != 0 ? "no meter module in the library" : "meters off");
  core.finishProcessing();
}

// As a host's audio thread meets the core: between two blocks of 512 the rest of the machine
// runs, so the block starts with cold caches. Here the caches are washed with 8 MB of other data
// before each timed block: no meter watched (the editor closed), the output meter (what the open
// editor watches) or both meters.
void BM_PluginCoreColdCaches(benchmark::State& state) {
  int const n = 512;
  BenchCore core;
  if (!startStereo(core, state))
    return;
  bool const meters = state.range(0) != 0 && watchMeter(core, "modMeterOut") &&
                      (state.range(0) < 2 || watchMeter(core, "modMeterIODiff"));
  std::vector<double> l(n), r(n), ol(n), orr(n);
  for (int i = 0; i < n; ++i)
    l[size_t(i)] = r[size_t(i)] = std::sin(i * 0.05) * 0.5;
  void* ins[] = {l.data(), r.data()};
  void* outs[] = {ol.data(), orr.data()};
  std::vector<char> wash(size_t(8) << 20, 1);
  for (int i = 0; i < 200; ++i)
    core.performProcess(ins, outs, n);
  for (auto _ : state) {
    for (size_t i = 0; i < wash.size(); i += 64)
      wash[i] = char(wash[i] + 1);
    benchmark::ClobberMemory();
    auto const start = std::chrono::steady_clock::now();
    core.performProcess(ins, outs, n);
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel(!meters ? "meters off" : state.range(0) < 2 ? "output meter on" : "both meters on");
  core.finishProcessing();
}
BENCHMARK(BM_PluginCoreColdCaches)->ArgName("meters")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Host automation in 64-sample blocks: one point per block (a delay digit that changes every
// block), or the largest block a host adapter delivers, 32 points of every external parameter
// (the bypass switch among them). Reported per block.
void BM_Automation(benchmark::State& state) {
  int const pointsPerParam = int(state.range(0));
  int const n = 64;
  BenchCore core;
  if (!startStereo(core, state))
    return;
  int const params = pointsPerParam == 1 ? 1 : core.ExtParamList->getCount();
  std::vector<double> l(n, 0.25), r(n, 0.25), ol(n), orr(n);
  void* ins[] = {l.data(), r.data()};
  void* outs[] = {ol.data(), orr.data()};
  long block = 0;
  auto queue = [&] {
    for (int p = 0; p < params; ++p) {
      // Index 0 is the bypass; with one point per block a digit of the sample delay is automated.
      int const index = pointsPerParam == 1 ? 7 : p;
      for (int k = 0; k < pointsPerParam; ++k) {
        double const value = index == 0 ? double((block + k) & 1) : double((block + k + p) % 3) / 9.0;
        core.addExtEventAutomation(k * n / pointsPerParam, index, value);
      }
    }
    ++block;
  };
  for (int i = 0; i < 200; ++i) {
    queue();
    core.performProcess(ins, outs, n);
  }
  for (auto _ : state) {
    queue();
    core.performProcess(ins, outs, n);
    benchmark::DoNotOptimize(ol.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = double(params * pointsPerParam);
  state.SetItemsProcessed(state.iterations() * params * pointsPerParam);
  core.finishProcessing();
}

} // namespace

BENCHMARK(BM_PluginCore)->ArgNames({"block", "meters"})->ArgsProduct({{64, 512}, {0, 1}});

// Eight channels at 192 kHz in blocks of 128 samples (0.67 ms each): every group's delay jumps from
// 0 to 12 seconds and back. Each iteration times the process calls of one jump, its fade and a
// tenth of a second after it; "longest_call_ms" is the longest single call seen in any of them.
void BM_DelayJumpLongestCall(benchmark::State& state) {
  int const channels = 8;
  int const n = 128;
  double const rate = 192000.0;
  BenchCore core;
  if (core.init()) {
    state.SkipWithError("init failed");
    return;
  }
  core.postInit();
  core.updateSampleRate(rate);
  core.setInputFormat(channels, true, false, 0, false, false);
  core.setOutputFormat(channels, true, false);
  for (char const* table : {"in-routing", "out-routing"}) {
    qel::CAudioParam* p = core.ProcessEnv.paramCollector->getParam(qel::CString("plugin.modMain.io-params.") + qel::CString(table));
    double const routing[] = {1, 2, 3, 4, 5, 6, 7, 8};
    qel::CAudioParamSync lock(p, nullptr);
    qel::CAudioParamChangeData c;
    c.ElementCount = channels;
    c.EndOfGroup = true;
    c.Info = p->Values.getInfo();
    c.Values = routing;
    c.Data = &p->Values.getData();
    p->setElements(c, &lock, qel::CAudioParamDist(nullptr, nullptr, false));
  }
  core.startProcessing();
  std::vector<std::vector<double>> in(channels, std::vector<double>(n)), out(channels, std::vector<double>(n));
  std::vector<void*> ins, outs;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i)
      in[size_t(c)][size_t(i)] = 0.01 * (c + 1) * ((i % 50) - 25);
    ins.push_back(in[size_t(c)].data());
    outs.push_back(out[size_t(c)].data());
  }
  // The delay of every group: all "adelay" digits 9 in metres is far beyond 12 s, and held there;
  // all 0 is no delay.
  auto setDelays = [&](bool longest) {
    for (int g = 0; g < 4; ++g) {
      for (int d = 0; d < 6; ++d)
        core.addExtEventAutomation(0, 1 + 12 * g + d, longest ? 1.0 : 0.0);
      core.addExtEventAutomation(0, 1 + 12 * g + 11, longest ? 0.5 : 0.0);
    }
  };
  for (int i = 0; i < 400; ++i)
    core.performProcess(ins.data(), outs.data(), n);
  double longest = 0.0;
  int const calls = int(rate * 0.12) / n;
  for (auto _ : state) {
    setDelays(true);
    for (int i = 0; i < calls; ++i) {
      auto const start = std::chrono::steady_clock::now();
      core.performProcess(ins.data(), outs.data(), n);
      double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > longest)
        longest = ms;
    }
    state.PauseTiming();
    setDelays(false);
    for (int i = 0; i < calls; ++i)
      core.performProcess(ins.data(), outs.data(), n);
    state.ResumeTiming();
  }
  state.counters["longest_call_ms"] = longest;
  state.counters["budget_ms"] = 1000.0 * n / rate;
  core.finishProcessing();
}

BENCHMARK(BM_DelayJumpLongestCall)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Automation)->Arg(1)->Arg(32);
