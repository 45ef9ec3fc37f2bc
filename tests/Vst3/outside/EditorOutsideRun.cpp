// The editor's weight as a host sees it: the built bundle in the test host's own loop, its editor in
// a real X11 parent (Xvfb), audio on a real-time thread at 48 kHz in blocks of 512 (or --block N, as
// a host with a short period plays, 64 say). Rounds of three
// kinds alternate, each on a new instance: the editor never opened, the editor open for the whole
// round, and the editor open with its window unmapped after 5 s (as a host hides it). The audio
// thread also plays a companion instance whose editor is never opened, in the same periods, so the
// editor's cost to the audio thread is read against blocks that met the machine in the same state.
// Every figure is the median of its rounds with the lowest and the highest beside it, next to its
// goal.
//
//   qel_editor_outside_run [--seconds S] [--rounds N] [--block N] [--bundle PATH] [--trace-heap]
//                          [--trace-opening] [--only KIND]
//
// --only never, open or unmapped runs rounds of that kind alone (to profile one of them);
// --trace-opening lists the largest blocks while the editor opened, each beside the companion's.
// The opening's figures are also given for the same stretch of rounds whose editor stays closed:
// how far the machine alone moves a worst block against the companion's (the floor).
//
// The processor time of each thread comes from /proc/self/task/*/stat; the audio thread times
// every block with its own processor clock and counts, around each `process`, its page faults and
// its calls to the system heap (malloc and its companions are interposed in this program, so the
// bundle's calls are counted too). A benchmark, not a test: nothing here fails a build.

#include <dirent.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../UI/X11TestHost.h"
#include "../BundleHost.h"
#include "../HostRunLoopStandIn.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

// The SDK package lacks its file of common interface ids; this host does not link the plug-in's
// binding, which defines them, so it defines the ones its plug frame answers for.
namespace Steinberg {
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IRunLoop)
} // namespace Linux
} // namespace Steinberg

// --- heap calls of the counting thread (the audio thread inside `process`)

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
thread_local bool t_countHeap = false;
std::atomic<long> g_heapCalls{0};
// --trace-heap: the stack of every counted call goes to the standard error stream.
bool g_traceHeap = false;
// --trace-opening: the largest blocks while the editor opened go to the standard error stream.
bool g_traceOpening = false;
inline void countHeapCall() {
  if (!t_countHeap)
    return;
  g_heapCalls.fetch_add(1, std::memory_order_relaxed);
  if (g_traceHeap) {
    t_countHeap = false; // backtrace itself may reach the heap once
    void* frames[48];
    int const n = backtrace(frames, 48);
    backtrace_symbols_fd(frames, n, 2);
    static char const line[] = "----\n";
    ssize_t const written = write(2, line, sizeof(line) - 1);
    (void)written;
    t_countHeap = true;
  }
}
} // namespace

extern "C" {
void* malloc(size_t n) noexcept {
  countHeapCall();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  countHeapCall();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  countHeapCall();
  return __libc_realloc(p, n);
}
void free(void* p) noexcept {
  if (p)
    countHeapCall();
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) noexcept {
  countHeapCall();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
  countHeapCall();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  countHeapCall();
  void* p = __libc_memalign(alignment, n);
  if (!p)
    return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

constexpr double kRate = 48000.0;
// The host's block (--block), 512 unless told.
constexpr int kLongestBlock = 4096;
int g_block = 512;
constexpr double kUnmapAt = 5.0;
// The stretch after the editor is attached that counts as its opening; the idle figures follow it.
constexpr double kOpeningSeconds = 2.0;
// The first blocks of that stretch, in which the first listener switches the meters on (about
// 8 ms after the editor is attached), at most.
constexpr size_t kSwitchBlocks = 20;

using ModuleEntryFunc = bool(void*);
using ModuleExitFunc = bool();
using GetFactoryFunc = IPluginFactory*();

double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long faultsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Processor seconds of every thread of the process by its id, and each one's name.
struct ThreadTimes {
  std::map<long, double> seconds;
  std::map<long, std::string> names;
};

ThreadTimes threadTimes() {
  ThreadTimes out;
  double const tick = double(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    long const tid = std::strtol(entry->d_name, nullptr, 10);
    std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    std::getline(file, line);
    // The name is in parentheses and may hold spaces: the fields after it are counted from its end.
    size_t const open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 to 15: state ... utime (14), stime (15).
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14)
        utime = std::atof(field.c_str());
      if (i == 15)
        stime = std::atof(field.c_str());
    }
    out.seconds[tid] = (utime + stime) / tick;
    out.names[tid] = line.substr(open + 1, close - open - 1);
  }
  closedir(dir);
  return out;
}

// A host's audio thread has used its stack long before it plays an instance: its pages are mapped.
__attribute__((noinline)) void touchStack() {
  volatile char pages[256 * 1024];
  for (size_t i = 0; i < sizeof(pages); i += 4096)
    pages[i] = 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0.0;
  std::sort(values.begin(), values.end());
  // The nearest rank: the smallest value with at least the share p of the values at or below it.
  double const rank = std::ceil(p * double(values.size()));
  size_t const i = rank < 1.0 ? 0 : std::min(values.size() - 1, size_t(rank) - 1);
  return values[i];
}

// Processor seconds of the blocks of one instance, steady and while the editor opened.
struct BlockCosts {
  std::vector<double> steady, opening;
  void reserve(size_t n) {
    steady.reserve(n);
    opening.reserve(n);
  }
  void add(double cost, bool whileOpening) {
    std::vector<double>& to = whileOpening ? opening : steady;
    if (to.size() < to.capacity())
      to.push_back(cost);
    if (!whileOpening)
      steadyCount.store(steady.size(), std::memory_order_release);
  }
  std::atomic<size_t> steadyCount{0}; // read by other threads: where the steady blocks are now
};

// The audio thread: blocks of a tone through two instances at the host's pace, each block timed
// with the thread's own clock: the subject, whose editor the round opens or not, and a companion
// whose editor is never opened. The companion's blocks run microseconds beside the subject's on
// the same processor, so what the machine does to both (its clock, its caches, other guests)
// cancels in their ratio; which of the two goes first alternates block by block. Heap calls and
// page faults are counted around both.
class AudioThread {
public:
  AudioThread(Vst::IAudioProcessor* subject, Vst::IAudioProcessor* companion, size_t maxBlocks)
      : m_processors{subject, companion} {
    m_costs[0].reserve(maxBlocks);
    m_costs[1].reserve(maxBlocks);
    m_thread = std::thread([this] { run(); });
    setRealtime();
  }
  ~AudioThread() { stop(); }
  AudioThread(AudioThread const&) = delete;
  AudioThread& operator=(AudioThread const&) = delete;

  void stop() {
    m_done = true;
    if (m_thread.joinable())
      m_thread.join();
  }
  std::atomic<bool> opening{false};
  bool isRealtime() const { return m_realtime; }
  long tid() const { return m_tid.load(); }
  BlockCosts const& subject() const { return m_costs[0]; }
  BlockCosts const& companion() const { return m_costs[1]; }
  long openingHeapCalls() const { return m_heapCalls.load(); }
  long openingFaults() const { return m_faults.load(); }
  // Over the whole round.
  long heapCalls() const { return m_allHeapCalls.load(); }
  long faults() const { return m_allFaults.load(); }

private:
  void setRealtime() {
    sched_param param{};
    param.sched_priority = std::min(70, sched_get_priority_max(SCHED_FIFO));
    m_realtime = pthread_setschedparam(m_thread.native_handle(), SCHED_FIFO, &param) == 0;
  }
  void run() {
    pthread_setname_np(pthread_self(), "host-audio");
    m_tid = long(gettid());
    touchStack();
    std::vector<float> in[2], out[2][2];
    for (int c = 0; c < 2; ++c) {
      in[c].assign(g_block, 0.0f);
      out[0][c].assign(g_block, 0.0f);
      out[1][c].assign(g_block, 0.0f);
    }
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2][2] = {{out[0][0].data(), out[0][1].data()}, {out[1][0].data(), out[1][1].data()}};
    Vst::AudioBusBuffers input[2]{}, output[2]{};
    Vst::ProcessData data[2]{};
    for (int k = 0; k < 2; ++k) {
      input[k].numChannels = output[k].numChannels = 2;
      input[k].channelBuffers32 = inputs;
      output[k].channelBuffers32 = outputs[k];
      data[k].processMode = Vst::kRealtime;
      data[k].symbolicSampleSize = Vst::kSample32;
      data[k].numSamples = g_block;
      data[k].numInputs = data[k].numOutputs = 1;
      data[k].inputs = &input[k];
      data[k].outputs = &output[k];
    }
    double const period = g_block / kRate;
    double next = monotonic();
    long block = 0;
    while (!m_done.load()) {
      // A tone whose level moves, so that the meters move.
      float const level = 0.2f + 0.1f * float(block % 7);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < g_block; ++i)
          in[c][size_t(i)] = level * std::sin(float(i + block * g_block) * 0.0575f * float(c + 1));
      bool const counting = opening.load();
      long const faults = faultsOfThisThread();
      long const heap = g_heapCalls.load(std::memory_order_relaxed);
      double cost[2] = {0, 0};
      for (int turn = 0; turn < 2; ++turn) {
        int const k = (turn + int(block % 2)) % 2;
        t_countHeap = true;
        double const before = threadSeconds();
        m_processors[k]->process(data[k]);
        cost[k] = threadSeconds() - before;
        t_countHeap = false;
      }
      long const newFaults = faultsOfThisThread() - faults;
      long const newHeapCalls = g_heapCalls.load(std::memory_order_relaxed) - heap;
      m_allFaults += newFaults;
      m_allHeapCalls += newHeapCalls;
      if (counting) {
        m_faults += newFaults;
        m_heapCalls += newHeapCalls;
      }
      m_costs[0].add(cost[0], counting);
      m_costs[1].add(cost[1], counting);
      ++block;
      next += period;
      timespec until{};
      until.tv_sec = time_t(next);
      until.tv_nsec = long((next - double(until.tv_sec)) * 1e9);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
  }

  Vst::IAudioProcessor* m_processors[2];
  BlockCosts m_costs[2];
  std::atomic<bool> m_done{false};
  std::atomic<long> m_tid{0}, m_heapCalls{0}, m_faults{0}, m_allHeapCalls{0}, m_allFaults{0};
  bool m_realtime = false;
  std::thread m_thread;
};

enum class Kind { Never, Open, Unmapped };
char const* const kKindNames[] = {"never opened", "open", "unmapped after 5 s"};
// The kinds as --only names them.
char const* const kKindKeys[] = {"never", "open", "unmapped"};

struct Round {
  Kind kind = Kind::Never;
  double uiPercent = 0;          // the host's UI thread, all of it
  double workersPercent = 0;     // every thread but the UI and audio threads
  double callbacksPercent = 0;   // the UI thread inside the plug-in's timer and fd callbacks
  double callP99Ms = 0;          // one such call, 99th percentile
  double callWorstMs = 0;        // the worst call of the round, the opening's included
  double callsPerSecond = 0;     // the host's calls into the plug-in (timers, descriptors) when idle
  double openingUiMs = 0;        // the UI thread's processor in the first seconds (the opening)
  double audioMedianUs = 0, audioP99Us = 0, audioWorstUs = 0;
  double openingWorstUs = 0;     // the worst block while the editor opened
  // The companion instance's blocks, in the same periods (its editor never opened).
  double companionMedianUs = 0, companionP99Us = 0, companionWorstUs = 0;
  double companionOpeningWorstUs = 0;
  // The fifth largest block of the same 2 s, the instance's and the companion's: a worst that one
  // stall of the machine does not make.
  double openingFifthUs = 0, companionOpeningFifthUs = 0;
  // The longest of the first kSwitchBlocks blocks of the stretch (the meters switch on in them), the
  // instance's and the companion's.
  double switchWorstUs = 0, companionSwitchWorstUs = 0;
  // While unmapped: the instance's median block against the companion's in the same blocks.
  double unmappedMedianRatio = 0;
  long openingHeapCalls = 0, openingFaults = 0;
  long heapCalls = 0, faults = 0;  // the audio thread over the whole round
  double unmappedPercent = 0;    // the plug-in's threads while unmapped: workers plus callbacks
  bool realtime = false;
};

struct Host {
  qelvst3test::CLoadedBundle bundle;
  IPluginFactory* factory = nullptr;
  explicit Host(std::string const& library) : bundle(library) {
    auto* entry = bundle.symbol<ModuleEntryFunc>("ModuleEntry");
    auto* get = bundle.symbol<GetFactoryFunc>("GetPluginFactory");
    if (entry && get && entry(bundle.handle()))
      factory = get();
  }
  ~Host() {
    if (factory)
      factory->release();
    if (auto* exit = bundle.symbol<ModuleExitFunc>("ModuleExit"))
      exit();
  }
};

double sumOf(ThreadTimes const& t, long tid) {
  auto it = t.seconds.find(tid);
  return it == t.seconds.end() ? 0.0 : it->second;
}

// The processor seconds between two readings of the threads other than the ones named.
double othersBetween(ThreadTimes const& a, ThreadTimes const& b, long ui, long audio) {
  double total = 0;
  for (auto const& [tid, seconds] : b.seconds) {
    if (tid == ui || tid == audio)
      continue;
    total += seconds - sumOf(a, tid);
  }
  return total;
}

// One instance of the plug-in as a host starts it: stereo, 48 kHz, blocks of g_block, processing.
struct Instance {
  Vst::IComponent* component = nullptr;
  Vst::IAudioProcessor* processor = nullptr;
  Vst::IEditController* controller = nullptr;
  bool started = false;

  bool start(IPluginFactory* factory, std::string& error) {
    PClassInfo info;
    if (factory->getClassInfo(0, &info) != kResultOk) {
      error = "no class";
      return false;
    }
    factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
    if (!component) {
      error = "no instance";
      return false;
    }
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
    Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, g_block, kRate};
    started = processor && controller && component->initialize(nullptr) == kResultOk &&
              processor->setBusArrangements(&in, 1, &out, 1) == kResultTrue &&
              processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk;
    if (!started) {
      error = "the instance did not start";
      return false;
    }
    processor->setProcessing(true);
    return true;
  }
  ~Instance() {
    if (started) {
      processor->setProcessing(false);
      component->setActive(false);
    }
    if (controller)
      controller->release();
    if (processor)
      processor->release();
    if (component) {
      component->terminate();
      component->release();
    }
  }
};

bool runRound(Host& host, qeltest::X11TestHost& x, Kind kind, double length, Round& out, std::string& error) {
  out = Round{};
  out.kind = kind;
  Instance subject, companion;
  if (!subject.start(host.factory, error) || !companion.start(host.factory, error))
    return false;
  bool ok = true;
  Vst::IEditController* controller = subject.controller;
  uintptr_t const parent = x.createParent(20, 20, 700, 560);
  qelvst3test::CPlugFrameStandIn frame;
  std::vector<double> calls;
  calls.reserve(1 << 20);
  long const ui = long(gettid());
  AudioThread audio(subject.processor, companion.processor, size_t(length * kRate / g_block) + 64);
  out.realtime = audio.isRealtime();
  while (audio.tid() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A moment of playing before the figures start.
  frame.loop.runFor(0.3);
  IPlugView* view = nullptr;
  ThreadTimes const start = threadTimes();
  double const startWall = monotonic();
  ThreadTimes unmapStart;
  double unmapWall = 0;
  double callsAtUnmap = 0;
  size_t unmapBlock = 0;
  if (kind != Kind::Never) {
    frame.loop.callSeconds = &calls;
    audio.opening = true;
    view = controller->createView(Vst::ViewType::kEditor);
    if (!view || view->setFrame(&frame) != kResultOk ||
        view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultTrue) {
      error = "the editor did not open";
      ok = false;
    }
  } else {
    // The same stretch is set apart in every kind of round, to compare.
    audio.opening = true;
  }
  bool unmapped = false;
  // The idle figures start once the editor has opened (in every kind of round, to compare).
  bool idle = false;
  ThreadTimes idleStart;
  double idleWall = 0;
  size_t callsAtIdle = 0;
  while (ok && monotonic() - startWall < length) {
    double const t = monotonic() - startWall;
    if (!idle && t >= kOpeningSeconds) {
      audio.opening = false;
      idle = true;
      idleStart = threadTimes();
      idleWall = monotonic();
      callsAtIdle = calls.size();
    }
    if (kind == Kind::Unmapped && !unmapped && t >= kUnmapAt) {
      x.setMapped(parent, false);
      x.sync();
      unmapped = true;
      // A moment for the editor to learn it cannot be seen; the figures start after it.
      frame.loop.runFor(0.5);
      unmapStart = threadTimes();
      unmapWall = monotonic();
      unmapBlock = audio.subject().steadyCount.load(std::memory_order_acquire);
      callsAtUnmap = 0;
      for (double c : calls)
        callsAtUnmap += c;
    }
    frame.loop.runOnce(0.02);
  }
  ThreadTimes const end = threadTimes();
  audio.opening = false;
  audio.stop();
  double callTotal = 0;
  for (double c : calls)
    callTotal += c;
  double const idleLength = monotonic() - idleWall;
  std::vector<double> const idleCalls(calls.begin() + long(std::min(callsAtIdle, calls.size())), calls.end());
  double idleCallTotal = 0;
  for (double c : idleCalls)
    idleCallTotal += c;
  out.uiPercent = 100.0 * (sumOf(end, ui) - sumOf(idleStart, ui)) / idleLength;
  out.workersPercent = 100.0 * othersBetween(idleStart, end, ui, audio.tid()) / idleLength;
  out.callbacksPercent = 100.0 * idleCallTotal / idleLength;
  out.callP99Ms = 1000.0 * percentile(idleCalls, 0.99);
  out.callsPerSecond = double(idleCalls.size()) / idleLength;
  out.callWorstMs = calls.empty() ? 0.0 : 1000.0 * *std::max_element(calls.begin(), calls.end());
  out.openingUiMs = 1000.0 * (sumOf(idleStart, ui) - sumOf(start, ui));
  auto worst = [](std::vector<double> const& v) { return v.empty() ? 0.0 : 1e6 * *std::max_element(v.begin(), v.end()); };
  out.audioMedianUs = 1e6 * percentile(audio.subject().steady, 0.5);
  out.audioP99Us = 1e6 * percentile(audio.subject().steady, 0.99);
  out.audioWorstUs = worst(audio.subject().steady);
  out.openingWorstUs = worst(audio.subject().opening);
  out.companionMedianUs = 1e6 * percentile(audio.companion().steady, 0.5);
  out.companionP99Us = 1e6 * percentile(audio.companion().steady, 0.99);
  out.companionWorstUs = worst(audio.companion().steady);
  out.companionOpeningWorstUs = worst(audio.companion().opening);
  auto fifth = [](std::vector<double> v) {
    if (v.size() < 5)
      return 0.0;
    std::nth_element(v.begin(), v.begin() + 4, v.end(), std::greater<double>());
    return 1e6 * v[4];
  };
  auto firstWorst = [](std::vector<double> const& v) {
    size_t const n = std::min<size_t>(v.size(), kSwitchBlocks);
    return n == 0 ? 0.0 : 1e6 * *std::max_element(v.begin(), v.begin() + long(n));
  };
  out.switchWorstUs = firstWorst(audio.subject().opening);
  out.companionSwitchWorstUs = firstWorst(audio.companion().opening);
  out.openingFifthUs = fifth(audio.subject().opening);
  out.companionOpeningFifthUs = fifth(audio.companion().opening);
  if (g_traceOpening && kind != Kind::Never) {
    // The largest blocks while the editor opened, each beside the companion's in the same period.
    std::vector<double> const& mine = audio.subject().opening;
    std::vector<double> const& theirs = audio.companion().opening;
    std::vector<size_t> order(mine.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::sort(order.begin(), order.end(), [&mine](size_t a, size_t b) { return mine[a] > mine[b]; });
    for (size_t i = 0; i < order.size() && i < 8; ++i)
      std::fprintf(stderr, "  opening block %zu (%.3f s): %.1f us, companion %.1f us\n", order[i],
                   double(order[i]) * g_block / kRate, 1e6 * mine[order[i]],
                   order[i] < theirs.size() ? 1e6 * theirs[order[i]] : 0.0);
  }
  out.openingHeapCalls = audio.openingHeapCalls();
  out.openingFaults = audio.openingFaults();
  out.heapCalls = audio.heapCalls();
  out.faults = audio.faults();
  if (unmapped) {
    double const unmapLength = monotonic() - unmapWall;
    double const workers = othersBetween(unmapStart, end, ui, audio.tid());
    out.unmappedPercent = 100.0 * (workers + (callTotal - callsAtUnmap)) / unmapLength;
    auto after = [unmapBlock](std::vector<double> const& v) {
      return std::vector<double>(v.begin() + long(std::min(unmapBlock, v.size())), v.end());
    };
    double const companionMedian = percentile(after(audio.companion().steady), 0.5);
    out.unmappedMedianRatio =
        companionMedian > 0 ? percentile(after(audio.subject().steady), 0.5) / companionMedian : 0.0;
  }
  frame.loop.callSeconds = nullptr;
  if (view) {
    view->removed();
    view->setFrame(nullptr);
    view->release();
  }
  x.destroyWindow(parent);
  return ok;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty())
    return s;
  std::sort(v.begin(), v.end());
  s.low = v.front();
  s.high = v.back();
  size_t const n = v.size();
  s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return s;
}

template <class F>
std::vector<double> figures(std::vector<Round> const& rounds, Kind kind, F f) {
  std::vector<double> v;
  for (Round const& r : rounds)
    if (r.kind == kind)
      v.push_back(f(r));
  return v;
}

void print(char const* what, Spread s, char const* unit, char const* goal) {
  std::printf("  %-58s %9.3f %-3s [%9.3f .. %9.3f]   goal %s\n", what, s.median, unit, s.low, s.high, goal);
}

} // namespace

int main(int argc, char** argv) {
  double length = 20.0;
  int roundsPerKind = 3;
  std::string library = std::string(MERIVANE_VST3_BUNDLE) + "/Contents/x86_64-linux/Merivane.so";
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc)
      length = std::atof(argv[++i]);
    else if (arg == "--rounds" && i + 1 < argc)
      roundsPerKind = std::atoi(argv[++i]);
    else if (arg == "--block" && i + 1 < argc)
      g_block = std::atoi(argv[++i]);
    else if (arg == "--trace-heap")
      g_traceHeap = true;
    else if (arg == "--trace-opening")
      g_traceOpening = true;
    else if (arg == "--bundle" && i + 1 < argc)
      library = std::string(argv[++i]) + "/Contents/x86_64-linux/Merivane.so";
    else if (arg == "--only" && i + 1 < argc)
      only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--seconds S (default 20)] [--rounds N (default 3)] [--block N (default 512)] [--bundle PATH] [--trace-heap] [--trace-opening] [--only never|open|unmapped]\n", argv[0]);
      return 2;
    }
  }
  if (g_block < 16 || g_block > kLongestBlock) {
    std::fprintf(stderr, "--block takes 16 to %d samples\n", kLongestBlock);
    return 2;
  }
  if (!(length >= kUnmapAt + 2.0) || roundsPerKind < 1) {
    std::fprintf(stderr, "a round lasts at least %.0f s and there is at least one round of each kind\n", kUnmapAt + 2.0);
    return 2;
  }
  if (!only.empty() && std::none_of(std::begin(kKindKeys), std::end(kKindKeys), [&only](char const* key) { return only == key; })) {
    std::fprintf(stderr, "--only takes never, open or unmapped, not \"%s\"\n", only.c_str());
    return 2;
  }
  qeltest::X11TestHost x;
  if (!x.isOpen()) {
    std::fprintf(stderr, "no X11 display: run under Xvfb (scripts/bench-editor.sh starts one)\n");
    return 1;
  }
  Host host(library);
  if (!host.factory) {
    std::fprintf(stderr, "the bundle %s did not load: %s\n", library.c_str(), dlerror());
    return 1;
  }
  std::vector<Round> rounds;
  Kind const order[] = {Kind::Never, Kind::Open, Kind::Unmapped};
  for (int r = 0; r < roundsPerKind; ++r) {
    for (Kind kind : order) {
      if (!only.empty() && only != kKindKeys[int(kind)])
        continue;
      Round round;
      std::string error;
      if (!runRound(host, x, kind, length, round, error)) {
        std::fprintf(stderr, "round %d (%s): %s\n", r + 1, kKindNames[int(kind)], error.c_str());
        return 1;
      }
      std::fprintf(stderr, "round %d of %d: %s done\n", r + 1, roundsPerKind, kKindNames[int(kind)]);
      rounds.push_back(round);
    }
  }

  bool const realtime = std::all_of(rounds.begin(), rounds.end(), [](Round const& r) { return r.realtime; });
  std::printf("\nFrom outside: the bundle in the test host under X11, %d rounds of %.0f s of each kind, alternating\n",
              roundsPerKind, length);
  std::printf("audio at 48 kHz in blocks of %d on a thread of %s\n", g_block,
              realtime ? "SCHED_FIFO priority" : "normal priority (SCHED_FIFO is not permitted here)");
  std::printf("every figure: median [lowest .. highest] of its rounds\n\n");

  auto percentOf = [](double Round::*field) { return [field](Round const& r) { return r.*field; }; };
  // The editor's goals: idle, its threads take at most 2 % of a core, and it opens to its first
  // frame within 150 ms (the editor benchmark's goal). The host's thread is in the plug-in's
  // callbacks only for that work; no single call outlasts the opening, and the first 2 s cost the
  // opening plus 2 s of the idle share.
  std::printf("editor open, idle, meters moving:\n");
  print("UI thread, % of a core", spread(figures(rounds, Kind::Open, percentOf(&Round::uiPercent))), "%", "(with workers) <= 2 %");
  print("worker threads, % of a core", spread(figures(rounds, Kind::Open, percentOf(&Round::workersPercent))), "%", "(with UI) <= 2 %");
  print("UI and worker threads together, % of a core",
        spread(figures(rounds, Kind::Open, [](Round const& r) { return r.uiPercent + r.workersPercent; })), "%", "<= 2 %");
  print("host's UI thread inside the plug-in's callbacks, % of time",
        spread(figures(rounds, Kind::Open, percentOf(&Round::callbacksPercent))), "%", "<= 2 %");
  print("the host's timer and fd calls into the plug-in per second", spread(figures(rounds, Kind::Open, percentOf(&Round::callsPerSecond))), "/s", "-");
  print("one timer or fd callback, 99th percentile", spread(figures(rounds, Kind::Open, percentOf(&Round::callP99Ms))), "ms", "<= 2 ms");
  print("one timer or fd callback, worst (opening included)", spread(figures(rounds, Kind::Open, percentOf(&Round::callWorstMs))), "ms", "<= 150 ms");
  print("UI thread's processor in the first 2 s (attach, first frames)", spread(figures(rounds, Kind::Open, percentOf(&Round::openingUiMs))), "ms", "<= 190 ms");
  std::printf("editor never opened:\n");
  print("UI thread, % of a core", spread(figures(rounds, Kind::Never, percentOf(&Round::uiPercent))), "%", "-");
  print("other threads, % of a core", spread(figures(rounds, Kind::Never, percentOf(&Round::workersPercent))), "%", "-");

  std::printf("audio thread, processor per block (steady, after the opening):\n");
  for (Kind kind : {Kind::Never, Kind::Open}) {
    std::string const k = kKindNames[int(kind)];
    print(("median, editor " + k).c_str(), spread(figures(rounds, kind, percentOf(&Round::audioMedianUs))), "us", "-");
    print(("99th percentile, editor " + k).c_str(), spread(figures(rounds, kind, percentOf(&Round::audioP99Us))), "us", "-");
    print(("worst, editor " + k).c_str(), spread(figures(rounds, kind, percentOf(&Round::audioWorstUs))), "us", "-");
  }
  // Ratios of the rounds taken in pairs: the n-th open round against the n-th never-opened one.
  auto ratio = [&](double Round::*field) {
    std::vector<double> open = figures(rounds, Kind::Open, percentOf(field));
    std::vector<double> never = figures(rounds, Kind::Never, percentOf(field));
    std::vector<double> v;
    for (size_t i = 0; i < open.size() && i < never.size(); ++i)
      v.push_back(never[i] > 0 ? open[i] / never[i] : 0.0);
    return spread(v);
  };
  std::printf("  rounds apart (each round meets the machine in another state):\n");
  print("ratio open / never opened, median block", ratio(&Round::audioMedianUs), "x", "-");
  print("ratio open / never opened, 99th percentile", ratio(&Round::audioP99Us), "x", "-");
  print("ratio open / never opened, worst block", ratio(&Round::audioWorstUs), "x", "-");
  {
    Spread const never = spread(figures(rounds, Kind::Never, percentOf(&Round::audioMedianUs)));
    // One figure over all the rounds: shown as its own lowest and highest.
    double const apart = never.low > 0 ? never.high / never.low : 0.0;
    print("never-opened rounds among themselves: highest / lowest median", Spread{apart, apart, apart}, "x",
          "(the rounds' own spread)");
  }
  // The same blocks: each round's subject against the companion beside it.
  auto toCompanion = [&](Kind kind, double Round::*field, double Round::*companionField) {
    return spread(figures(rounds, kind, [field, companionField](Round const& r) {
      return r.*companionField > 0 ? r.*field / r.*companionField : 0.0;
    }));
  };
  std::printf("  the same blocks: the instance against a companion instance beside it on the audio thread,\n");
  std::printf("  its editor never opened (in never-opened rounds this is the method's own floor):\n");
  print("editor never opened / companion, median block", toCompanion(Kind::Never, &Round::audioMedianUs, &Round::companionMedianUs), "x", "(about 1)");
  print("editor never opened / companion, 99th percentile", toCompanion(Kind::Never, &Round::audioP99Us, &Round::companionP99Us), "x", "(about 1)");
  print("editor open / companion, median block", toCompanion(Kind::Open, &Round::audioMedianUs, &Round::companionMedianUs), "x", "<= 1.2x");
  print("editor open / companion, 99th percentile", toCompanion(Kind::Open, &Round::audioP99Us, &Round::companionP99Us), "x", "<= 1.2x");
  print("editor open / companion, worst block", toCompanion(Kind::Open, &Round::audioWorstUs, &Round::companionWorstUs), "x", "-");

  std::printf("audio thread while the editor opens (its first %.0f s):\n", kOpeningSeconds);
  long heap = 0, faults = 0;
  for (Round const& r : rounds) {
    if (r.kind == Kind::Never)
      continue;
    heap += r.openingHeapCalls;
    faults += r.openingFaults;
  }
  std::printf("  %-58s %9ld      (all opening rounds)   goal 0\n", "heap calls", heap);
  std::printf("  %-58s %9ld      (all opening rounds)   goal 0\n", "page faults", faults);
  for (Kind kind : order) {
    long h = 0, f = 0;
    for (Round const& r : rounds)
      if (r.kind == kind) {
        h += r.heapCalls;
        f += r.faults;
      }
    std::printf("  %-58s %9ld / %ld (all rounds of the kind)   goal 0\n",
                ("whole rounds, editor " + std::string(kKindNames[int(kind)]) + ": heap calls / faults").c_str(), h, f);
  }
  std::vector<double> toMedian, toWorst, toCompanionWorst, floorWorst, toCompanionFifth, floorFifth;
  std::vector<double> switchRatio, floorSwitch;
  for (Round const& r : rounds) {
    if (r.companionSwitchWorstUs > 0)
      (r.kind == Kind::Never ? floorSwitch : switchRatio).push_back(r.switchWorstUs / r.companionSwitchWorstUs);
    if (r.kind == Kind::Never) {
      // The same stretch of a round whose editor stays closed: what the machine alone makes of
      // the ratios below.
      if (r.companionOpeningWorstUs > 0)
        floorWorst.push_back(r.openingWorstUs / r.companionOpeningWorstUs);
      if (r.companionOpeningFifthUs > 0)
        floorFifth.push_back(r.openingFifthUs / r.companionOpeningFifthUs);
      continue;
    }
    if (r.audioMedianUs <= 0 || r.audioWorstUs <= 0)
      continue;
    toMedian.push_back(r.openingWorstUs / r.audioMedianUs);
    toWorst.push_back(r.openingWorstUs / r.audioWorstUs);
    if (r.companionOpeningWorstUs > 0)
      toCompanionWorst.push_back(r.openingWorstUs / r.companionOpeningWorstUs);
    if (r.companionOpeningFifthUs > 0)
      toCompanionFifth.push_back(r.openingFifthUs / r.companionOpeningFifthUs);
  }
  print("worst block while opening / the companion's worst, same 2 s", spread(toCompanionWorst), "x", "<= 2x");
  print("  the same 2 s with the editor never opened (the floor)", spread(floorWorst), "x", "-");
  print("fifth largest block while opening / the companion's", spread(toCompanionFifth), "x", "about the floor");
  print("  the same 2 s with the editor never opened (the floor)", spread(floorFifth), "x", "-");
  print("longest of the first 20 blocks (meters switch on) / companion's", spread(switchRatio), "x", "about the floor");
  print("  the same blocks with the editor never opened (the floor)", spread(floorSwitch), "x", "-");
  print("worst block while opening / steady median block", spread(toMedian), "x", "(a worst against a median)");
  print("worst block while opening / steady worst block", spread(toWorst), "x", "(the machine's own noise)");

  std::printf("editor window unmapped after 5 s:\n");
  print("audio: unmapped editor / companion, median block", spread(figures(rounds, Kind::Unmapped, percentOf(&Round::unmappedMedianRatio))), "x", "(the meters' analysis goes on)");
  print("the plug-in's threads while unmapped, % of a core",
        spread(figures(rounds, Kind::Unmapped, percentOf(&Round::unmappedPercent))), "%", "< 0.5 %");
  return 0;
}
