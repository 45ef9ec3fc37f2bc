// A host whose process has run out of memory: the system heap (malloc and its companions, and so
// operator new, which the C++ runtime builds on malloc) refuses the plug-in's k-th request during
// one host call, or every request from the k-th on. The built bundle is loaded as a host loads it;
// malloc and its companions are defined in this program, so the bundle's calls reach them too, and
// they refuse only on the thread that makes the call and only while it runs (other threads' calls
// pass). Each k runs in a process of its own, forked where the call starts from a worker that went
// through the host's course so far (Support/RefusalWorkers.h), which must end normally: no signal, no
// std::terminate, the call answered; and then, with the heap given again, the instance (or a new
// one) plays, saves a state that loads back, and the library unloads. A row refuses something in
// at least one of its runs, or its call asks for nothing at all (`Asks`): no row passes empty.
//
// Every k of a call that asks for few blocks is tried; a longer call's k are sampled (its first
// and last ones and an even spread between). QEL_REFUSAL_SWEEP=all tries every k, and
// QEL_REFUSAL_K=N that one alone.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"
#include "Support/RefusalWorkers.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

// A sanitizer's runtime defines malloc and its companions itself.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SYSTEM_HEAP_OWNED_BY_RUNTIME 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYSTEM_HEAP_OWNED_BY_RUNTIME 1
#endif

// --- the system heap, refusing on one thread while armed

namespace {
// 0: not armed. Otherwise the request to refuse (counted from 1 since arming), and whether every
// later one is refused too.
thread_local long t_refuseAt = 0;
thread_local bool t_refuseFromThereOn = false;
thread_local long t_asked = 0;
thread_local bool t_counting = false;
} // namespace

#ifndef SYSTEM_HEAP_OWNED_BY_RUNTIME
namespace {
// True when this request must be refused.
inline bool refuseThis() {
  if (!t_counting)
    return false;
  long const n = ++t_asked;
  return t_refuseAt > 0 && (n == t_refuseAt || (t_refuseFromThereOn && n > t_refuseAt));
}
} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) noexcept {
  if (refuseThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  if (refuseThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  if (refuseThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(size_t alignment, size_t n) noexcept {
  if (refuseThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
  if (refuseThis()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  if (refuseThis())
    return ENOMEM;
  void* p = __libc_memalign(alignment, n);
  if (!p)
    return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace {

using namespace Steinberg;

// Arms the refusal on this thread for its lifetime (k 0: counts only).
class RefuseHeap {
public:
  RefuseHeap(long k, bool fromThereOn) {
    t_asked = 0;
    t_refuseAt = k;
    t_refuseFromThereOn = fromThereOn;
    t_counting = true;
  }
  ~RefuseHeap() {
    t_counting = false;
    t_refuseAt = 0;
  }
  RefuseHeap(RefuseHeap const&) = delete;
  RefuseHeap& operator=(RefuseHeap const&) = delete;
  long asked() const { return t_asked; }
};

std::string const kLibrary = std::string(MERIVANE_VST3_BUNDLE) + "/Contents/x86_64-linux/Merivane.so";
Vst::ParamID const kDelayDigit = 4; // the first group's delay, its fourth digit

// The exit of a child whose library let an exception out of its static start-up.
int constexpr kStartUpThrew = 6;

using ModuleEntryFunc = bool(void*);
using ModuleExitFunc = bool();
using GetFactoryFunc = IPluginFactory*();

int failures = 0;
void check(bool holds, char const* what) {
  if (holds)
    return;
  ++failures;
  std::fprintf(stderr, "%s\n", what);
}

class HostStream : public IBStream {
public:
  tresult PLUGIN_API queryInterface(TUID const, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override {
    int32 const n = std::max<int32>(0, std::min<int32>(count, int32(Bytes.size()) - Position));
    std::memcpy(buffer, Bytes.data() + Position, size_t(n));
    Position += n;
    if (done)
      *done = n;
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override {
    // The host's own memory: not the plug-in's request.
    bool const was = t_counting;
    t_counting = false;
    Bytes.append(static_cast<char const*>(buffer), size_t(count));
    t_counting = was;
    if (done)
      *done = count;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    int64 const base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? Position : int64(Bytes.size());
    if (base + pos < 0 || base + pos > int64(Bytes.size()))
      return kResultFalse;
    Position = int32(base + pos);
    if (result)
      *result = Position;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* position) override {
    if (position)
      *position = Position;
    return kResultOk;
  }
  std::string Bytes;
  int32 Position = 0;
};

class Queue final : public Vst::IParamValueQueue {
public:
  tresult PLUGIN_API queryInterface(TUID const, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  Vst::ParamID PLUGIN_API getParameterId() override { return kDelayDigit; }
  int32 PLUGIN_API getPointCount() override { return 1; }
  tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override {
    if (index != 0)
      return kResultFalse;
    offset = 100;
    value = Value;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
  double Value = 5.0 / 9.0;
};

class Changes final : public Vst::IParameterChanges {
public:
  tresult PLUGIN_API queryInterface(TUID const, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  int32 PLUGIN_API getParameterCount() override { return 1; }
  Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return index == 0 ? &Point : nullptr; }
  Vst::IParamValueQueue* PLUGIN_API addParameterData(Vst::ParamID const&, int32&) override { return nullptr; }
  Queue Point;
};

// One block of stereo silence, with the host's point where given.
tresult playBlock(Vst::IAudioProcessor* processor, Vst::IParameterChanges* changes = nullptr) {
  static float in[2][512], out[2][512];
  float* ins[] = {in[0], in[1]};
  float* outs[] = {out[0], out[1]};
  Vst::AudioBusBuffers input{}, output{};
  input.numChannels = output.numChannels = 2;
  input.channelBuffers32 = ins;
  output.channelBuffers32 = outs;
  Vst::ProcessData data{};
  data.processMode = Vst::kRealtime;
  data.symbolicSampleSize = Vst::kSample32;
  data.numSamples = 512;
  data.numInputs = data.numOutputs = 1;
  data.inputs = &input;
  data.outputs = &output;
  data.inputParameterChanges = changes;
  return processor->process(data);
}

// The library as the host holds it (its log and settings go where the test's environment says).
struct Library {
  void* handle = nullptr;
  IPluginFactory* factory = nullptr;
  ModuleExitFunc* moduleExit = nullptr;

  // dlopen, ModuleEntry and GetPluginFactory; false where one of them fails or the factory offers
  // no plug-in (a library that could not start).
  bool load() {
    try {
      // The C library declares dlopen as never throwing, so a direct call would keep no handler
      // here; a call through a pointer the compiler cannot follow does.
      void* (*volatile open)(char const*, int) = &dlopen;
      handle = open(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (std::exception const& e) {
      // The loader's own state is not to be trusted after that: the child ends here.
      t_counting = false;
      std::fprintf(stderr, "an exception left the library's load (dlopen): %s\n", e.what());
      std::fflush(nullptr);
      ::_exit(kStartUpThrew);
    }
    if (!handle)
      return false;
    auto* moduleEntry = reinterpret_cast<ModuleEntryFunc*>(dlsym(handle, "ModuleEntry"));
    auto* exit = reinterpret_cast<ModuleExitFunc*>(dlsym(handle, "ModuleExit"));
    auto* getFactory = reinterpret_cast<GetFactoryFunc*>(dlsym(handle, "GetPluginFactory"));
    if (!moduleEntry || !exit || !getFactory || !moduleEntry(handle))
      return false;
    moduleExit = exit;
    factory = getFactory();
    return factory != nullptr && factory->countClasses() == 1;
  }
  // What a host does when it is done, or after a failed load: lets go of what it got.
  void unload() {
    if (factory)
      factory->release();
    factory = nullptr;
    if (moduleExit)
      moduleExit();
    moduleExit = nullptr;
    if (handle)
      dlclose(handle);
    handle = nullptr;
  }
};

struct Instance {
  Vst::IComponent* component = nullptr;
  Vst::IAudioProcessor* processor = nullptr;
  Vst::IEditController* controller = nullptr;
  bool initialized = false;

  // createInstance, the processor and controller interfaces, initialize.
  bool make(IPluginFactory* factory) {
    PClassInfo info{};
    bool const listed = factory->getClassInfo(0, &info) == kResultOk;
    if (!listed)
      return false;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        !component)
      return component = nullptr, false;
    if (component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk)
      processor = nullptr;
    if (component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller)) != kResultOk)
      controller = nullptr;
    if (!processor || !controller)
      return false;
    initialized = true; // a host terminates what it initialized, whatever the answer
    return component->initialize(nullptr) == kResultOk;
  }
  bool start() {
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    if (processor->setupProcessing(setup) != kResultOk)
      return false;
    return component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultOk;
  }
  void stop() {
    processor->setProcessing(false);
    component->setActive(false);
  }
  // terminate and release.
  void end() {
    if (component && initialized)
      component->terminate();
    initialized = false;
    if (controller)
      controller->release();
    if (processor)
      processor->release();
    if (component)
      component->release();
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
  }
  std::string state() {
    HostStream stream;
    return component->getState(&stream) == kResultOk ? stream.Bytes : std::string();
  }
};

enum class Call { Load, Initialize, ProcessingOn, StateRestored, PointPlayed, StateSaved, Fork, ProcessingOff, Unload };

// What a row's call asks of the system heap. A call that asks refuses something in its runs: each
// row checks that one of them reached its refusal, so that a row never passes by refusing nothing.
// A call that must ask for nothing (a block on the audio thread, which never calls the heap; the
// stop of processing, whose blocks were made at its start) has nothing to refuse: its row checks
// that it asked for none, and fails when it asks, to be swept from then on.
enum class Asks { Some, Nothing };

struct Row {
  char const* name;
  Call call;
  Asks asks = Asks::Some;
  // A fault still open on this call, and the sign by which a child's report shows it: the ordinary
  // suite reports such children and says why, without failing; QEL_REFUSAL_SWEEP=open or all fails
  // on them. A child that fails in any other way fails the row.
  char const* open = nullptr;
  char const* openSign = nullptr;
};

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      {"load", Call::Load},
      {"create and initialize", Call::Initialize},
      {"activation and processing on", Call::ProcessingOn},
      {"state restored", Call::StateRestored},
      {"block with a host point", Call::PointPlayed, Asks::Nothing},
      {"state saved", Call::StateSaved},
      {"fork of the host's process", Call::Fork, Asks::Nothing},
      {"processing off", Call::ProcessingOff, Asks::Nothing},
      {"terminate release and unload", Call::Unload},
  };
  return all;
}

// A child that a signal ends writes where it was (the program's offsets, for addr2line).
void tellWhereOnCrash() {
  void* warm[1];
  ::backtrace(warm, 1); // loads what backtrace needs while the heap gives
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
    std::signal(sig, [](int received) {
      t_counting = false;
      void* frames[48];
      int const depth = ::backtrace(frames, 48);
      ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
      std::signal(received, SIG_DFL);
      std::raise(received);
    });
  std::set_terminate([] {
    t_counting = false;
    static char const line[] = "std::terminate was called\n";
    ssize_t const written = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    std::abort();
  });
}

// The whole host's course, as a worker: up to the row's call with every request given; there each
// run is forked, which makes the call with its k-th request refused (0: none), tells the requests
// that the call made, and goes on to the end of the course.
void runInChild(Row const& row, bool fromThereOn) {
  long k = 0; // this run's, once the call is reached
  auto refused = [&](Call call, auto&& body) {
    if (row.call != call)
      return body();
    if (failures > 0) {
      // What failed before the call is told by this worker, which wrote it.
      std::fflush(nullptr);
      ::_exit(3);
    }
    k = qeltest::RefusalWorkers::forkRun();
    long asked = 0;
    auto const answer = [&] {
      RefuseHeap refuse(k, fromThereOn);
      auto const given = body();
      asked = refuse.asked();
      return given;
    }();
    qeltest::RefusalWorkers::tellAsked(asked);
    return answer;
  };

  Library library;
  if (!refused(Call::Load, [&] { return library.load(); })) {
    check(row.call == Call::Load && k > 0, "the library did not load");
    library.unload();
    if (!library.load()) {
      check(false, "the library did not load again after a refused load");
      return;
    }
  }

  Instance instance;
  if (!refused(Call::Initialize, [&] { return instance.make(library.factory); })) {
    check(row.call == Call::Initialize && k > 0, "the instance did not start");
    instance.end();
    instance = Instance();
    if (!instance.make(library.factory)) {
      check(false, "a new instance did not start after a refused one");
      return;
    }
  }
  auto activate = [&] {
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    if (instance.processor->setupProcessing(setup) != kResultOk)
      return false;
    return refused(Call::ProcessingOn, [&] {
      bool const active = instance.component->setActive(true) == kResultOk;
      return instance.processor->setProcessing(true) == kResultOk && active;
    });
  };
  if (!activate()) {
    check(row.call == Call::ProcessingOn && k > 0, "the instance could not be activated");
    instance.stop();
    if (!instance.start()) {
      check(false, "the instance could not be activated again after a refused activation");
      return;
    }
  }
  check(playBlock(instance.processor) == kResultOk, "a block before the call failed");

  // A state with a value of its own to restore.
  double const was = instance.controller->getParamNormalized(kDelayDigit);
  double const other = was == 7.0 / 9.0 ? 2.0 / 9.0 : 7.0 / 9.0;
  instance.controller->setParamNormalized(kDelayDigit, other);
  std::string const saved = instance.state();
  check(!saved.empty(), "the state could not be saved");
  instance.controller->setParamNormalized(kDelayDigit, was);
  {
    HostStream stream;
    stream.Bytes = saved;
    tresult const answer = refused(Call::StateRestored, [&] { return instance.component->setState(&stream); });
    check(answer == kResultOk || row.call == Call::StateRestored, "the state was not restored");
    double const now = instance.controller->getParamNormalized(kDelayDigit);
    if (answer == kResultOk)
      check(now == other, "a restore answered ok but left the value before it");
    // A refused restore leaves the instance as it was or as restored: an error answered, never a half.
  }

  Changes changes;
  tresult const played = refused(Call::PointPlayed, [&] { return playBlock(instance.processor, &changes); });
  check(played == kResultOk || row.call == Call::PointPlayed, "the block with a point failed");

  HostStream savedStream;
  tresult const savedAnswer = refused(Call::StateSaved, [&] { return instance.component->getState(&savedStream); });
  check(savedAnswer == kResultOk || row.call == Call::StateSaved, "the state could not be saved");

  // The host forks (to start another program) with the plug-in's stores made and their items read:
  // the plug-in's handlers of the fork run inside the C library's fork, where nothing may be thrown.
  // What the forked child's handler asks for is counted with the parent's: the child tells it.
  refused(Call::Fork, [&] {
    int told[2];
    if (::pipe(told) != 0) {
      check(false, "the host could not make a pipe");
      return false;
    }
    std::fflush(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
      long const asked = t_asked;
      t_counting = false;
      bool const whole = ::write(told[1], &asked, sizeof asked) == ssize_t(sizeof asked);
      ::_exit(whole ? 0 : 4);
    }
    ::close(told[1]);
    long childAsked = 0;
    bool const heard = child > 0 && ::read(told[0], &childAsked, sizeof childAsked) == ssize_t(sizeof childAsked);
    ::close(told[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    check(child > 0, "the host could not fork");
    check(heard && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the forked child did not come back from the fork and end by itself");
    t_asked += childAsked;
    return true;
  });

  tresult const off = refused(Call::ProcessingOff, [&] { return instance.processor->setProcessing(false); });
  check(off == kResultOk || row.call == Call::ProcessingOff, "processing could not be turned off");
  if (row.call == Call::ProcessingOff)
    check(instance.processor->setProcessing(true) == kResultOk, "processing could not be turned on again");
  else
    instance.processor->setProcessing(true);

  // With the heap given again: the instance plays, what it saved loads into a new one to the same
  // bytes, and the library unloads.
  check(playBlock(instance.processor) == kResultOk, "a block after the call failed");
  if (savedAnswer == kResultOk) {
    Instance fresh;
    check(fresh.make(library.factory), "a second instance did not start");
    if (fresh.component) {
      HostStream stream;
      stream.Bytes = savedStream.Bytes;
      check(fresh.component->setState(&stream) == kResultOk, "the state saved in the call was refused");
      check(fresh.state() == savedStream.Bytes, "the state saved in the call loads back to other bytes");
      check(fresh.start() && playBlock(fresh.processor) == kResultOk, "the second instance did not play");
      fresh.stop();
    }
    fresh.end();
  }
  std::string const again = instance.state();
  check(!again.empty(), "the state could not be saved after the call");
  instance.stop();

  if (row.call == Call::Unload) {
    refused(Call::Unload, [&] {
      instance.end();
      library.unload();
      return true;
    });
    // A new load of the library works as the first did.
    check(library.load(), "the library did not load again after its unload");
    if (!library.factory)
      return;
    check(instance.make(library.factory) && instance.start() && playBlock(instance.processor) == kResultOk,
          "an instance of the library loaded again did not play");
    if (instance.component)
      instance.stop();
  }
  instance.end();
  library.unload();
  check(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr, "the library stayed loaded");
}

[[noreturn]] void runOnce(Row const& row, bool fromThereOn) {
  tellWhereOnCrash();
  try {
    runInChild(row, fromThereOn);
  } catch (std::exception const& e) {
    // The host's own code met what the plug-in let out of the call.
    t_counting = false;
    std::fprintf(stderr, "an exception left the call: %s\n", e.what());
    std::fflush(nullptr);
    ::_exit(5);
  }
  if (failures > 0) {
    // What the plug-in logged says what it met.
    std::string const log = qeltest::readFile(std::getenv("MERIVANE_LOG_FILE"));
    std::fprintf(stderr, "the plug-in's log %s:\n%s\n", log.size() > 3000 ? "ends" : "reads",
                 log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
  }
  std::fflush(nullptr);
  ::_exit(failures > 0 ? 3 : 0);
}

std::string childEnd(qeltest::ForkedChild& child) {
  if (!child.endsWithin(120))
    return "the child hung";
  return child.end({{3, "a check failed"},
                    {5, "an exception reached the host"},
                    {kStartUpThrew, "an exception left the library's static start-up"},
                    {qeltest::RefusalWorkers::kCourseEnded, "the course ended before the call"}});
}


} // namespace

// The row, and whether every request from the k-th on is refused (else the k-th alone).
class SystemHeapRefusal : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(SystemHeapRefusal, TheCallIsAnsweredAndTheHostGoesOn) {
#ifdef SYSTEM_HEAP_OWNED_BY_RUNTIME
  GTEST_SKIP() << "the sanitizer's runtime owns malloc and its companions, so this program cannot refuse them";
#endif
  Row const& row = rows()[std::get<0>(GetParam())];
  bool const fromThereOn = std::get<1>(GetParam());
  // The plug-in's log and settings in a folder of the test's, for every child.
  qeltest::TempDir dir;
  qeltest::ScopedEnv log("MERIVANE_LOG_FILE", dir.file("log.txt")), config("XDG_CONFIG_HOME", dir.file("config")),
      machine("XDG_CONFIG_DIRS", dir.file("machine")), home("HOME", dir.path());
  double const cpuAtStart = qeltest::childrenProcessorSeconds();
  long count = -1;
  std::vector<long> ks;
  std::string failed, known;
  int died = 0;
  int reached = 0;
  {
    qeltest::RefusalWorkers workers([&row, fromThereOn] { runOnce(row, fromThereOn); }, childEnd);
    qeltest::RefusalRun const counted = workers.count();
    ASSERT_EQ(counted.ended, "") << "with every request given";
    ASSERT_GE(counted.asked, 0) << "the run with every request given told no count";
    count = counted.asked;
    ks = qeltest::refusalSample(count);
    for (qeltest::RefusalRun const& run : workers.run(ks)) {
      // A run's call that asked for its k-th request met the refusal.
      if (run.asked >= run.k)
        ++reached;
      if (run.ended.empty())
        continue;
      if (row.open && !qeltest::refusalSweepRunsOpenRows() && run.ended.find(row.openSign) != std::string::npos) {
        known += " " + std::to_string(run.k);
        continue;
      }
      ++died;
      if (failed.size() < 20000)
        failed += "\n--- request " + std::to_string(run.k) + " of " + std::to_string(count) + " refused" +
                  (fromThereOn ? " and every one after it" : "") + ": " + run.ended;
    }
  }
  // The workers are waited for: their runs' time is counted.
  double const cpu = qeltest::childrenProcessorSeconds() - cpuAtStart;
  std::printf("[ heap     ] %s: %ld requests, %zu tried, %d failed; %.1f s of processor, %.3f s a run, %zu at once\n",
              row.name, count, ks.size(), died, cpu, cpu / double(ks.size() + 1),
              qeltest::RefusalWorkers::jobsFor(ks.size()));
  if (!known.empty())
    std::printf("[ heap     ] open at k%s: %s\n", known.c_str(), row.open);
  EXPECT_EQ(died, 0) << failed;
  if (row.asks == Asks::Nothing)
    EXPECT_EQ(count, 0) << row.name << " asked the system heap for " << count
                        << " requests: its row is to refuse them (Asks::Some)";
  else
    EXPECT_GT(reached, 0) << "no run of " << ks.size() << " refused a request of the " << count
                          << " that the call asked for: the row refused nothing";
}

INSTANTIATE_TEST_SUITE_P(HostCalls, SystemHeapRefusal,
                         ::testing::Combine(::testing::Range<size_t>(0, rows().size()), ::testing::Bool()),
                         [](::testing::TestParamInfo<std::tuple<size_t, bool>> const& row) {
                           std::string name;
                           for (char const* p = rows()[std::get<0>(row.param)].name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           return name + (std::get<1>(row.param) ? "_FromThereOn" : "_Once");
                         });
