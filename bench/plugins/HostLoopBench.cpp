// Merivane as a VST 3 host runs it, side by side with LSP's stereo delay compensator.
//
// The component is made by the factory's create function and driven through `process` with 32-bit
// host buffers, one per channel, the way a host loop calls it: stereo with a delay of 1 s at 64- and
// 512-sample blocks, meters off (no editor) and on (both meters listened to, as the editor does),
// and 8 channels in four groups at 48 and 192 kHz. Each figure is nanoseconds per channel-sample.
//
// Each figure is the fastest of five repetitions (other work on the machine only adds time). After
// the runs the program times LSP's plug-in at the same delay and blocks through `lv2time`
// (../shared/tools/lv2time; the path in QEL_LV2TIME or `--lv2time=PATH`, else `lv2time` on PATH)
// and prints every figure and every ratio against it from this one run. Without lv2time or the LSP
// plug-ins only Merivane's figures are printed.
//
// One command: scripts/bench-vs-lsp.sh (builds lv2time and this program, then runs it).
//
// Under callgrind (scripts/count-instructions.sh) the timed loops alone are counted: collection is
// switched on around each of them, and each run writes its number of blocks to the standard error
// stream, so instructions per host block come out free of the machine's load.

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QEL_BENCH_TOGGLE_COUNTING() CALLGRIND_TOGGLE_COLLECT
#define QEL_BENCH_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define QEL_BENCH_TOGGLE_COUNTING() ((void)0)
#define QEL_BENCH_UNDER_VALGRIND() false
#endif

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcessDefBase.h"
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

// args: block length, channels, sample rate in kHz, meters on
void BM_HostLoop(benchmark::State& state) {
  int const block = int(state.range(0));
  int const channels = int(state.range(1));
  double const rate = double(state.range(2)) * 1000.0;
  bool const meters = state.range(3) != 0;
  HostedInstance host(channels, block, rate);
  if (!host.ok) {
    state.SkipWithError("the component could not be set up");
    return;
  }
  if (channels == 8) {
    setTable(*host.component, "grouping", {0, 0, 1, 1, 2, 2, 3, 3});
    setTable(*host.component, "in-routing", {1, 2, 3, 4, 5, 6, 7, 8});
    setTable(*host.component, "out-routing", {1, 2, 3, 4, 5, 6, 7, 8});
  }
  if (meters && !(watchMeter(*host.component, "modMeterOut") && watchMeter(*host.component, "modMeterIODiff"))) {
    state.SkipWithError("no meter module in the library");
    return;
  }
  if (!host.start()) {
    state.SkipWithError("processing could not be switched on");
    return;
  }
  host.setOneSecond(channels == 8 ? 4 : 1);
  // Two seconds of warm-up: the delay is full and every block size has cycled.
  for (long i = 0; i < long(2 * rate) / block + 1; ++i) {
    if (!host.run()) {
      state.SkipWithError("process failed");
      return;
    }
    host.component->handleAudioNotices();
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
  // The input repeats every block, so with a delay of a whole number of blocks' worth the output
  // is the input rotated by the delay (float to double and back is exact).
  long const delay = long(rate);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < block; ++i) {
      float const expected = host.ins[size_t(c)][size_t(((i - delay) % block + block) % block)];
      if (host.outs[size_t(c)][size_t(i)] != expected) {
        state.SkipWithError("the output is not the input delayed by one second");
        return;
      }
    }
  }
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
    ->Repetitions(5)
    ->UseRealTime();

// Collects the figures as the console shows them.
class CFigures : public benchmark::ConsoleReporter {
public:
  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration)
        continue;
      auto it = run.counters.find("ns_per_ch_sample");
      if (it == run.counters.end())
        continue;
      // Keyed by the arguments alone, whatever run options the name carries after them.
      std::string name = run.benchmark_name();
      std::size_t const options = name.find("/repeats");
      // The fastest repetition: other work on the machine only ever adds time.
      double const ns = double(it->second) * 1e9;
      auto known = figures.find(name.substr(0, options));
      if (known == figures.end() || ns < known->second)
        figures[name.substr(0, options)] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(char const* name) const {
    auto it = figures.find(name);
    return it == figures.end() ? -1.0 : it->second;
  }
  std::map<std::string, double> figures;
};

// LSP's stereo delay compensator at 1 s through lv2time, one run of four seconds of audio: ns per
// channel-sample, or -1.
double timeLspOnce(std::string const& tool, int block) {
  std::string const b = std::to_string(block);
  std::vector<std::string> args = {tool, "http://lsp-plug.in/plugins/lv2/comp_delay_stereo", "-b", b, "-s", "4", "-r", "48000",
                                   "-c", "mode=2", "-c", "time=1000"};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0)
    return -1.0;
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
    return -1.0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1.0;
  char* end = nullptr;
  double const value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && value > 0.0 ? value : -1.0;
}

// The fastest of five runs, as for Merivane's figures.
double timeLsp(std::string const& tool, int block) {
  double best = -1.0;
  for (int i = 0; i < 5; ++i) {
    double const v = timeLspOnce(tool, block);
    if (v > 0.0 && (best < 0.0 || v < best))
      best = v;
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  std::string tool = std::getenv("QEL_LV2TIME") ? std::getenv("QEL_LV2TIME") : "lv2time";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--lv2time=", 10) == 0)
      tool = argv[i] + 10;
    else
      rest.push_back(argv[i]);
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  CFigures figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  benchmark::Shutdown();

  double const off64 = figures.get("BM_HostLoop/block:64/ch:2/kHz:48/meters:0");
  double const off512 = figures.get("BM_HostLoop/block:512/ch:2/kHz:48/meters:0");
  double const on64 = figures.get("BM_HostLoop/block:64/ch:2/kHz:48/meters:1");
  double const on512 = figures.get("BM_HostLoop/block:512/ch:2/kHz:48/meters:1");
  double const lsp64 = timeLsp(tool, 64);
  double const lsp512 = timeLsp(tool, 512);
  auto figure = [](char const* what, double v) {
    if (v > 0.0)
      std::printf("  %-52s %8.3f ns per channel-sample\n", what, v);
    else
      std::printf("  %-52s      n/a\n", what);
  };
  auto ratio = [](char const* what, double a, double b, char const* goal) {
    if (a > 0.0 && b > 0.0)
      std::printf("  %-52s %8.2f x   (goal %s)\n", what, a / b, goal);
    else
      std::printf("  %-52s      n/a   (goal %s)\n", what, goal);
  };
  std::printf("\nFigures (stereo, 1 s delay, 32-bit host buffers)\n");
  figure("Merivane, 64-sample blocks, meters off", off64);
  figure("Merivane, 512-sample blocks, meters off", off512);
  figure("Merivane, 64-sample blocks, meters on", on64);
  figure("Merivane, 512-sample blocks, meters on", on512);
  figure("LSP comp_delay_stereo, 64-sample blocks", lsp64);
  figure("LSP comp_delay_stereo, 512-sample blocks", lsp512);
  std::printf("\nRatios\n");
  ratio("Merivane / LSP, 64, meters off", off64, lsp64, "<= 1.0");
  ratio("Merivane / LSP, 512, meters off", off512, lsp512, "<= 1.3");
  for (int kHz : {48, 192}) {
    for (int block : {64, 512}) {
      std::string const name = "BM_HostLoop/block:" + std::to_string(block) + "/ch:8/kHz:" + std::to_string(kHz) + "/meters:0";
      std::string const what = "8 channels in 4 groups / stereo, " + std::to_string(kHz) + " kHz, " + std::to_string(block);
      ratio(what.c_str(), figures.get(name.c_str()), block == 64 ? off64 : off512, "<= 1.5");
    }
  }
  std::printf("\nMeters on minus off (ns per channel-sample, goal <= 2.0)\n");
  if (on64 > 0.0 && off64 > 0.0)
    std::printf("  %-52s %8.3f\n", "64-sample blocks", on64 - off64);
  if (on512 > 0.0 && off512 > 0.0)
    std::printf("  %-52s %8.3f\n", "512-sample blocks", on512 - off512);
  return 0;
}
