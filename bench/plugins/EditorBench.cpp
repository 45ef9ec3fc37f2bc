// The editor as a user opens it: the real "UserInterface.xml" over the real core, on the off-screen
// desktop, driven by a run loop of our own on this thread. Each figure stands beside the editor's
// goal and beside the floor of copying the window's pixels once.
//
// - opening: the description loaded and the first frame drawn and painted (the first open of the
//   process is reported by itself: it reads the graphics, fonts and palette);
// - a full frame (every sector dirty and drawn whole) at the scales 1.0 and 1.25;
// - frames of 1 to 8 dirty sectors on the user-interface thread alone and with the description's
//   worker: where the worker starts to pay is the renderer's threshold;
// - a frame in which only the meters moved, and the processor time of one second of the idle
//   editor on its own timers, with the meters moving and in silence (the timers at rest);
// - a host thread that changes programs or states without pause while the editor runs: how the
//   process's memory moves, and how much waits for the editor.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CAppData.h"
#include "Core/CErrorCode.h"
#include "Core/CMemoryStream.h"
#include "Core/CObject.h"
#include "Other/CParamInterfaceConnector.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "UI/CSectorMap.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CGraphicsObjects.h"
#include "UI/WindowRendererProbe.h"
#include "BenchCore.h"
#include "plugins/Merivane/OffscreenEditor.h"

namespace {

using qelbench::BenchCore;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Application data in a folder of the run's own, so that the user's settings stay untouched.
void useOwnAppDataFolder() {
  static bool const pointed = [] {
    static char folder[] = "/tmp/qel-editor-bench-XXXXXX";
    if (::mkdtemp(folder)) {
      ::setenv("XDG_CONFIG_HOME", folder, 1);
      ::setenv("XDG_CONFIG_DIRS", folder, 1);
      qel::AppDataLocal.assignBaseFolder();
      qel::AppDataGlobal.assignBaseFolder();
    }
    return true;
  }();
  (void)pointed;
}

// The shared graphics read again at the scale now set, as a library started at it has them.
void reloadSharedGraphics(qel::CObject* object) {
  if (!object)
    return;
  if (auto* images = qel::detail::objectAs<qel::CImageSetObject>(object))
    qel::isError(images->reload());
  else if (auto* brushes = qel::detail::objectAs<qel::CBrushSetObject>(object))
    qel::isError(brushes->reload());
  else if (auto* fonts = qel::detail::objectAs<qel::CFontObject>(object))
    qel::isError(fonts->reload());
  for (int i = 0; i < object->getChilds().getCount(); ++i)
    reloadSharedGraphics(object->getChilds()[i].Ptr);
}

void useScale(double scale) {
  static double loaded = qel::LocalSettings.uiScale;
  qel::LocalSettings.uiScale = scale;
  if (loaded != scale) {
    loaded = scale;
    reloadSharedGraphics(qel::CObject::SharedObject);
  }
}

// The audio side, processing stereo: a tone whose level rises and falls, so the meters move.
struct Core {
  Core() {
    useOwnAppDataFolder();
    ok = !qel::isError(core.init());
    if (!ok)
      return;
    core.postInit();
    core.setInputFormat(2, true, false, 0, false, false);
    core.setOutputFormat(2, true, false);
    core.startProcessing();
    for (auto& c : in)
      c.assign(512, 0.0);
    for (auto& c : out)
      c.assign(512, 0.0);
  }
  ~Core() {
    if (ok)
      core.finishProcessing();
  }
  // Blocks of a tone whose level wanders (the meters move), or of silence.
  void process(int blocks, bool isSilent = false) {
    for (int b = 0; b < blocks; ++b) {
      double const level = isSilent ? 0.0 : 0.5 + 0.45 * std::sin(double(step++) * 0.21);
      for (size_t i = 0; i < 512; ++i)
        in[0][i] = in[1][i] = level * std::sin(double(i) * 0.13);
      void* ins[] = {in[0].data(), in[1].data()};
      void* outs[] = {out[0].data(), out[1].data()};
      core.performProcess(ins, outs, 512);
    }
  }
  BenchCore core;
  bool ok = false;
  long step = 0;
  std::vector<double> in[2], out[2];
};

// An editor over the core, on a desktop without a display.
struct Editor : qeltest::OffscreenEditor {
  explicit Editor(Core& core) : audioSide(core.core.RootObject) {}

  bool open() {
    auto const start = std::chrono::steady_clock::now();
    bool const ok = openNow();
    if (FirstOpenSeconds < 0)
      FirstOpenSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }
  // The first open of the process: the one that reads the graphics, fonts and palette.
  static double FirstOpenSeconds;

  bool openNow() {
    if (!OffscreenEditor::open(audioSide).empty())
      return false;
    loop.runUntilIdle(); // the first paint
    return renderer->frameCounter > 0;
  }
  // The first `count` sectors dirty and without a snapshot, as after a resize.
  void dirty(int count) { qeltest::markSectorsDirty(*renderer, count); }
  int sectorCount() const { return renderer->sectorMap->getRows() * renderer->sectorMap->getColumns(); }
  // The floor of a frame: the window's pixels copied once.
  double copyFloorSeconds() {
    double w = 0, h = 0;
    renderer->getWindowSize(w, h);
    size_t const bytes = size_t(std::lround(w)) * size_t(std::lround(h)) * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
      from[size_t(i)] = uint8_t(i);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 100;
  }

  qel::CObject* audioSide;
};

double Editor::FirstOpenSeconds = -1.0;

// Each figure as the median of the rounds, with the lowest and highest beside it.
void rounds(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](std::vector<double> const& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](std::vector<double> const& v) { return *std::max_element(v.begin(), v.end()); });
}

void goals(benchmark::State& state, double goalMs, double floorSeconds) {
  state.counters["goal_ms"] = goalMs;
  state.counters["copy_floor_ms"] = floorSeconds * 1e3;
}

void BM_EditorOpenToFirstFrame(benchmark::State& state) {
  Core core;
  if (!core.ok) {
    state.SkipWithError("the core does not start");
    return;
  }
  double floor = 0;
  for (auto _ : state) {
    Editor editor(core);
    if (!editor.open()) {
      state.SkipWithError("the editor does not open");
      return;
    }
    state.PauseTiming();
    floor = editor.copyFloorSeconds();
    editor.close();
    state.ResumeTiming();
  }
  goals(state, 150.0, floor);
  state.counters["first_open_of_process_ms"] = Editor::FirstOpenSeconds * 1e3;
}
BENCHMARK(BM_EditorOpenToFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(rounds);

void BM_EditorFullFrame(benchmark::State& state) {
  double const scale = double(state.range(0)) / 100.0;
  useScale(scale);
  {
    Core core;
    Editor editor(core);
    if (!core.ok || !editor.open()) {
      state.SkipWithError("the editor does not open");
    } else {
      for (auto _ : state) {
        state.PauseTiming();
        editor.dirty(editor.sectorCount());
        state.ResumeTiming();
        if (qel::isError(editor.renderer->render()))
          state.SkipWithError("frame failed");
      }
      goals(state, 4.0, editor.copyFloorSeconds());
    }
  }
  useScale(1.0);
}
BENCHMARK(BM_EditorFullFrame)->Arg(100)->Arg(125)->ArgName("scale_percent")->Unit(benchmark::kMillisecond)->Apply(rounds);

// Frames of `n` dirty sectors with the description's worker allowed or not (the threshold forced).
void BM_EditorDirtySectors(benchmark::State& state) {
  Core core;
  Editor editor(core);
  if (!core.ok || !editor.open()) {
    state.SkipWithError("the editor does not open");
    return;
  }
  int const n = int(state.range(0));
  bool const withWorkers = state.range(1) != 0;
  qel::CWindowRendererProbe::setWorkerThreshold(*editor.renderer, withWorkers ? 1 : 1 << 30);
  for (auto _ : state) {
    state.PauseTiming();
    editor.dirty(n);
    state.ResumeTiming();
    if (qel::isError(editor.renderer->render()))
      state.SkipWithError("frame failed");
  }
  state.SetLabel(withWorkers ? "with workers" : "user-interface thread alone");
}
BENCHMARK(BM_EditorDirtySectors)
    ->ArgsProduct({{1, 2, 3, 4, 6, 8}, {0, 1}})
    ->ArgNames({"sectors", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Apply(rounds);

// A frame of the editor's own timers after the audio side moved the meters and nothing else
// changed: the processor time (this thread and the workers) of the loop's passes up to and
// including the pass that drew the frame; the wait for the timer is not counted.
void BM_EditorMeterFrame(benchmark::State& state) {
  Core core;
  Editor editor(core);
  if (!core.ok || !editor.open()) {
    state.SkipWithError("the editor does not open");
    return;
  }
  editor.loop.runUntilIdle();
  for (auto _ : state) {
    core.process(4);
    int32_t const frame = editor.renderer->frameCounter;
    double cpu = 0;
    while (editor.renderer->frameCounter == frame) {
      double const wait = editor.loop.nextTimerIn();
      if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      double const before = cpuSeconds();
      editor.loop.runOnce(0);
      cpu += cpuSeconds() - before;
    }
    state.SetIterationTime(cpu);
  }
  goals(state, 0.5, editor.copyFloorSeconds());
}
BENCHMARK(BM_EditorMeterFrame)->Unit(benchmark::kMicrosecond)->UseManualTime()->Apply(rounds);

// One second of the editor at rest on its own timers, with the meters moving (argument 0) or in
// silence (argument 1: after a second and a half of silence, the meters dark and the timers at
// their rest rate): the processor time of the whole process (this thread and the workers), in per
// cent of one core. The audio plays on a thread of its own, a block every 10.7 ms as a host plays
// at 48 kHz, and its time is taken out: the editor's loop wakes only for its own timers, as in a
// host.
void BM_EditorIdleSecond(benchmark::State& state) {
  bool const isSilent = state.range(0) != 0;
  Core core;
  Editor editor(core);
  if (!core.ok || !editor.open()) {
    state.SkipWithError("the editor does not open");
    return;
  }
  double percent = 0;
  double audioCpu = 0;
  for (auto _ : state) {
    std::atomic<bool> playing{true};
    std::atomic<double> audioSeconds{0.0}; // the audio thread's processor time so far
    std::thread audio([&] {
      auto next = std::chrono::steady_clock::now();
      while (playing.load()) {
        core.process(1, isSilent);
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        audioSeconds = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        next += std::chrono::microseconds(10667);
        std::this_thread::sleep_until(next);
      }
    });
    auto const settle = std::chrono::steady_clock::now();
    while (isSilent && std::chrono::steady_clock::now() - settle < std::chrono::milliseconds(1500))
      editor.loop.runOnce(0.1);
    double const before = cpuSeconds();
    double const audioBefore = audioSeconds.load();
    auto const start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
      editor.loop.runOnce(0.1);
    double const after = cpuSeconds();
    audioCpu += audioSeconds.load() - audioBefore;
    playing = false;
    audio.join();
    percent += (after - before) * 100.0;
  }
  double const rounds = double(state.iterations());
  state.counters["editor_cpu_percent"] = (percent - audioCpu * 100.0) / rounds;
  state.counters["goal_percent"] = 2.0;
  state.counters["copy_floor_ms"] = editor.copyFloorSeconds() * 1e3;
  state.SetLabel(isSilent ? "silent" : "meters moving");
}
BENCHMARK(BM_EditorIdleSecond)->Arg(0)->Arg(1)->ArgName("silent")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(rounds);

// The process's resident memory in megabytes.
double residentMegabytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A host that breaks the rule of one thread for the controller: a thread of its own changes the
// program (argument 0) or sets a state (argument 1, two states in turn) without pause while the
// editor is open and its loop runs, and the audio plays a block every 10.7 ms (without blocks the
// core's events for the audio thread pile up on their own). After a first second, in which the
// pools fill, three more: the growth of the process's resident memory a second (tens of megabytes
// a second without bound while every update reached the editor one by one), the host's calls a
// second, and the most updates that waited for the editor at once (bounded by what it follows).
void BM_EditorBusyHostThread(benchmark::State& state) {
  bool const states = state.range(0) != 0;
  Core core;
  Editor editor(core);
  if (!core.ok || !editor.open()) {
    state.SkipWithError("the editor does not open");
    return;
  }
  auto* connector = qel::detail::objectAs<qel::CParamInterfaceClientConnector>(editor.find("ui.interface-client-connector"));
  qel::CAudioParamRegistry* const registry = core.core.ParamRegistry;
  int const programs = registry ? registry->getProgramCount() : 0;
  if (!connector || programs < 2) {
    state.SkipWithError("no connector or fewer than two programs");
    return;
  }
  qel::CByteBuffer saved[2];
  for (int i = 0; i < 2; ++i) {
    registry->setCurrentProgram(i, nullptr);
    qel::CWriteSeqBuffer buffer(4096);
    if (qel::isError(core.core.storePresetData(buffer)))
      state.SkipWithError("no state");
    buffer.moveToBuffer(saved[i]);
  }
  std::atomic<bool> playing{true};
  std::thread audio([&] {
    auto next = std::chrono::steady_clock::now();
    while (playing.load()) {
      core.process(1);
      next += std::chrono::microseconds(10667);
      std::this_thread::sleep_until(next);
    }
  });
  double growth = 0, calls = 0;
  int most = 0;
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::atomic<long> made{0};
    std::thread host([&] {
      for (long i = 0; running.load(); ++i) {
        if (states) {
          qel::CMemoryReader reader(saved[i % 2]);
          qel::isError(core.core.loadPresetData(reader));
        } else {
          registry->setCurrentProgram(int(i % programs), nullptr);
        }
        most = std::max(most, connector->getPendingCount());
        made = i + 1;
      }
    });
    auto runFor = [&](double seconds) {
      auto const start = std::chrono::steady_clock::now();
      while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds)
        editor.loop.runOnce(0.001);
    };
    runFor(1.0);
    double const before = residentMegabytes();
    long const madeBefore = made.load();
    runFor(3.0);
    growth += (residentMegabytes() - before) / 3.0;
    calls += double(made.load() - madeBefore) / 3.0;
    running = false;
    host.join();
  }
  playing = false;
  audio.join();
  double const rounds = double(state.iterations());
  state.counters["rss_growth_mb_per_s"] = growth / rounds;
  state.counters["host_calls_per_s"] = calls / rounds;
  state.counters["most_waiting"] = most;
  state.SetLabel(states ? "states" : "programs");
}
BENCHMARK(BM_EditorBusyHostThread)->Arg(0)->Arg(1)->ArgName("states")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
