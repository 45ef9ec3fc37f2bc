// The VST 3 component over Merivane's real core, driven from two threads as a host drives it: the
// audio thread never waits for the main thread, and instances made at once share nothing they
// race on. Also run under ThreadSanitizer.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Audio/HeapCounter.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"

using namespace qelvst3test;

namespace {

// A component made by the factory's create function, initialised, stereo, set up for blocks of
// `maxSamples` and processing; switched off and released at the end.
struct LiveComponent {
  explicit LiveComponent(int maxSamples) {
    qeltest::useOwnAppDataFolder();
    FUnknown* unknown = CAudioWrapperVST3::createInstance(nullptr);
    Component = static_cast<CAudioWrapperVST3*>(static_cast<IAudioProcessor*>(unknown));
    if (Component == nullptr)
      return;
    ok = Component->initialize(nullptr) == kResultOk;
    SpeakerArrangement ins[] = {SpeakerArr::kStereo};
    SpeakerArrangement outs[] = {SpeakerArr::kStereo};
    ok = ok && Component->setBusArrangements(ins, 1, outs, 1) == kResultTrue;
    ProcessSetup setup{kRealtime, kSample32, maxSamples, 44100.0};
    ok = ok && Component->setupProcessing(setup) == kResultOk;
    ok = ok && Component->setActive(true) == kResultOk;
    ok = ok && Component->setProcessing(true) == kResultOk;
  }
  ~LiveComponent() {
    if (Component == nullptr)
      return;
    Component->setProcessing(false);
    Component->setActive(false);
    Component->terminate();
    Component->release();
  }
  CAudioWrapperVST3* Component = nullptr;
  bool ok = false;
};

// One stereo block of 32-bit samples with the automation of `changes`.
struct Block32 {
  explicit Block32(int n) : l(size_t(n), 0.25f), r(size_t(n), 0.25f), ol(size_t(n)), orr(size_t(n)) {
    inPointers[0] = l.data();
    inPointers[1] = r.data();
    outPointers[0] = ol.data();
    outPointers[1] = orr.data();
    in.numChannels = 2;
    in.channelBuffers32 = inPointers;
    out.numChannels = 2;
    out.channelBuffers32 = outPointers;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
  }
  std::vector<float> l, r, ol, orr;
  float* inPointers[2];
  float* outPointers[2];
  AudioBusBuffers in{}, out{};
  ProcessData data{};
};

} // namespace

TEST(Vst3Concurrent, TheAudioThreadNeverWaitsForTheMainThread) {
  LiveComponent live(128);
  ASSERT_TRUE(live.ok);
  CAudioWrapperVST3* component = live.Component;
  CTestStream saved;
  ASSERT_EQ(component->getState(&saved), kResultOk);

  // The work of both threads is bounded by counts, never by time: the main thread does its rounds,
  // each after the audio thread has run a few more blocks (so the two overlap however they are
  // scheduled), and the audio thread runs on until the main thread is done and it has run at least
  // kMinBlocks blocks. The audio thread never waits, so each of the main thread's waits ends.
  constexpr int kRounds = 24;
  constexpr long kMinBlocks = 600;
  constexpr long kBlocksPerRound = 8;
  std::atomic<bool> mainDone{false};
  std::atomic<long> audioLocks{0}, audioHeap{0}, blocks{0};
  std::thread audio([&] {
    // Two digits of the sample delay and the bypass switch move every block.
    CTestQueue digit(ParamID(qeltest::sDelay(0, 1)), {{0, 1.0 / 9.0}, {64, 2.0 / 9.0}});
    CTestQueue digit2(ParamID(qeltest::aDelay(1, 3)), {{32, 3.0 / 9.0}});
    CTestQueue bypass(ParamID(qeltest::kBypass), {{100, 0.0}});
    CTestChanges changes;
    changes.add(&digit);
    changes.add(&digit2);
    changes.add(&bypass);
    Block32 block(128);
    block.data.inputParameterChanges = &changes;
    for (long i = 0; i < kMinBlocks || !mainDone.load(); ++i) {
      long const locks = qeltest::blockingLockCount();
      long const heap = qeltest::heapCallCountOnThisThread();
      component->process(block.data);
      // Every block counts, the first ones that build the graph included.
      audioLocks += qeltest::blockingLockCount() - locks;
      audioHeap += qeltest::heapCallCountOnThisThread() - heap;
      blocks = i + 1;
    }
  });

  // The host's main thread meanwhile: state, programs, values and their texts.
  for (int round = 0; round < kRounds; ++round) {
    long const due = (round + 1) * kBlocksPerRound;
    while (blocks.load() < due)
      std::this_thread::yield();
    CTestStream state(saved.Bytes);
    EXPECT_EQ(component->setState(&state), kResultOk);
    component->setParamNormalized(CAudioWrapperVST3::kProgramListId, (round % 3) / 2.0);
    ParamID const id = ParamID(qeltest::sDelay(1, round % 5));
    component->setParamNormalized(id, (round % 10) / 9.0);
    String128 text{};
    EXPECT_EQ(component->getParamStringByValue(id, component->getParamNormalized(id), text), kResultOk);
    CTestStream out;
    EXPECT_EQ(component->getState(&out), kResultOk);
  }
  mainDone = true;
  audio.join();
  EXPECT_GE(blocks.load(), kMinBlocks);
  EXPECT_EQ(audioLocks.load(), 0) << "blocking locks on the audio thread";
  EXPECT_EQ(audioHeap.load(), 0) << "heap calls on the audio thread";
  // The host reads back the value its automation set last (the main thread's state loads and
  // programs above may have come after the audio thread's last block, so one more block).
  CTestQueue digit(ParamID(qeltest::aDelay(1, 3)), {{16, 4.0 / 9.0}, {32, 3.0 / 9.0}});
  CTestChanges changes;
  changes.add(&digit);
  Block32 block(128);
  block.data.inputParameterChanges = &changes;
  component->process(block.data);
  EXPECT_DOUBLE_EQ(component->getParamNormalized(ParamID(qeltest::aDelay(1, 3))), 3.0 / 9.0);
}

TEST(Vst3Concurrent, TwoInstancesMadeAtOnceShareNothingTheyRaceOn) {
  std::atomic<int> ready{0};
  std::atomic<int> ok{0};
  auto make = [&] {
    ++ready;
    while (ready.load() < 2) {
    }
    LiveComponent live(64);
    if (!live.ok)
      return;
    Block32 block(64);
    for (int i = 0; i < 20; ++i)
      live.Component->process(block.data);
    CTestStream state;
    if (live.Component->getState(&state) == kResultOk && block.ol[63] != 0.0f)
      ++ok;
  };
  std::thread a(make), b(make);
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 2);
}

// A host that breaks the rule of one thread for the controller: it changes the program on a thread
// of its own, again and again, while its main thread opens the editor, lets it run for 50 ms and
// closes it, round after round. Neither may wait for the other for good. The meeting runs in a
// process of its own under a watchdog, so that a hang ends it with a message instead of holding
// the test program until the runner's time-out.
namespace hostthreads {

constexpr int kRounds = 5;
// Each round's bound: opening the editor takes well under a second, a few under the sanitizers
// on a loaded machine; a round that takes this long has hung.
constexpr auto kRoundBound = std::chrono::seconds(120);

// Ends the process with a message once a round has run past its bound. A thread of its own that
// looks at the clock, not a signal: a sanitizer delivers signals only where a thread calls into
// the system, and threads that wait for each other's locks never do.
class Watchdog {
public:
  Watchdog()
      : m_thread([this] {
          while (!m_done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::chrono::steady_clock::now().time_since_epoch().count() > m_deadline.load()) {
              static char const text[] = "hung: the editor's opening and the host's program changes on its other "
                                         "thread waited for each other for 120 s\n";
              ssize_t const written = write(STDERR_FILENO, text, sizeof text - 1);
              (void)written;
              _exit(3);
            }
          }
        }) {}
  ~Watchdog() {
    m_done = true;
    m_thread.join();
  }
  void startRound() { m_deadline = (std::chrono::steady_clock::now() + kRoundBound).time_since_epoch().count(); }

private:
  std::atomic<bool> m_done{false};
  std::atomic<std::chrono::steady_clock::rep> m_deadline{
      (std::chrono::steady_clock::now() + kRoundBound).time_since_epoch().count()};
  std::thread m_thread;
};

[[noreturn]] void openTheEditorWhileAnotherThreadChangesPrograms() {
  std::string said;
  {
    Watchdog watchdog;
    qeltest::HostedComponent component;
    if (!component.ok) {
      std::fprintf(stderr, "no instance\n");
      std::_Exit(1);
    }
    CAudioWrapperVST3* const c = component.c;
    int const programs = c->getProgramCount();
    std::atomic<bool> done{false}, opening{false};
    std::atomic<long> changes{0};
    // The host's other thread changes programs without pause while the editor opens.
    std::thread host([&] {
      for (long i = 1; !done.load();) {
        if (!opening.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        double const program = double(i++ % (programs > 0 ? programs : 1));
        c->setParamNormalized(CAudioWrapperVST3::kProgramListId,
                              c->plainParamToNormalized(CAudioWrapperVST3::kProgramListId, program));
        ++changes;
      }
    });
    for (int round = 0; round < kRounds; ++round) {
      watchdog.startRound();
      // The editor opens while the other thread is in the middle of its changes.
      long const seen = changes.load();
      opening = true;
      while (changes.load() == seen)
        std::this_thread::yield();
      qeltest::OffscreenEditor editor;
      std::string const error = editor.open(c->RootObject);
      opening = false;
      if (!error.empty())
        said += "round " + std::to_string(round) + ": the editor did not open: " + error + "; ";
      // 50 ms of its loop; never "until idle": the other thread's changes may still be arriving.
      auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < until)
        editor.loop.runOnce(0.005);
      editor.close();
    }
    done = true;
    host.join();
    if (programs < 2)
      said += "fewer than two programs; ";
  }
  std::fprintf(stderr, "%smet\n", said.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

} // namespace hostthreads

TEST(Vst3Concurrent, AHostChangingProgramsOnAnotherThreadNeverHangsTheEditorOpening) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hostthreads::openTheEditorWhileAnotherThreadChangesPrograms(), ::testing::ExitedWithCode(0), "^met\n?$");
}
