// The editor's weight on the rest of the plug-in: the real description over the real component on
// the off-screen desktop. Opening it leaves the audio thread alone, its workers draw what its
// user-interface thread draws alone, and a window nobody can see draws and ticks nothing.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioProcess.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/HeapCounter.h"
#include "Audio/Processes/CModMeter.h"
#include "Core/CApplication.h"
#include "Core/CMemoryBlockPoolAllocator.h"
#include "Core/CObject.h"
#include "Core/CRealtimeThread.h"
#include "Platform/OffscreenDesktop.h"
#include "Platform/RunLoop.h"
#include "Support/ConsoleCapture.h"
#include "Support/ErrorText.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/WindowRendererProbe.h"
#include "Vst3/CAudioWrapperVST3.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedComponent.h"
#include "plugins/Merivane/OffscreenEditor.h"
#include "plugins/Merivane/PluginTestSupport.h"

// A namespace of its own: the unity build puts this file beside the other editor tests.
namespace editorload {

using qel::CObject;
using qeltest::firstLine;

// The component as a host holds it, playing a tone in blocks of `blockLength` (set up for them).
struct Component : qeltest::HostedComponent {
  explicit Component(int blockLength = 512) : HostedComponent(setUpFor(blockLength)), n(blockLength) {}
  static Host setUpFor(int blockLength) {
    Host host;
    host.maxBlock = blockLength;
    return host;
  }

  // One block of a tone whose level moves, so that the meters have something to show.
  void process(long block) {
    float const level = 0.2f + 0.1f * float(block % 7);
    for (size_t i = 0; i < size_t(n); ++i)
      in[0][i] = in[1][i] = level * float((i % 64) < 32 ? 1 : -1);
    float* ins[] = {in[0], in[1]};
    float* outs[] = {out[0], out[1]};
    qelvst3test::processBlock32(c, ins, 2, outs, 2, n);
  }

  int n;
  float in[2][512] = {};
  float out[2][512] = {};
};

// The editor over the component's audio side, as the host-format view makes it, on a desktop
// without a display.
struct Editor : qeltest::OffscreenEditor {
  explicit Editor(Component& component) : audioSide(component.c->RootObject) {}
  std::string open() { return OffscreenEditor::open(audioSide); }
  CObject* audioSide;
};

long minorFaultsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

} // namespace editorload


namespace editorload {

// Whether the meter that a sub-process record holds measures now (audio thread).
bool measures(qel::CAudioProcess::CProcessDef const* record) {
  auto const* meter = record != nullptr ? dynamic_cast<qel::CModMeter const*>(record->process.get()) : nullptr;
  return meter != nullptr && !meter->isIdle();
}

// Waits for a condition that another thread makes true, with a generous bound.
template <class Condition>
bool waitFor(Condition condition) {
  for (int i = 0; i < 20000 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return condition();
}

qel::CAudioProcess::CProcessDef* mainRecord(::CAudioWrapperVST3* c, char const* name);

} // namespace editorload

// A host's audio thread keeps processing while the editor of an instance opens for the first time
// and draws its first frames with the meters listening, in blocks of 512 and of 64: none of its
// blocks calls the heap or touches memory it has not touched before. The blocks measured are
// those from before the editor opens until after it has closed, the ones in which the output
// meter wakes among them.
TEST(EditorLoad, TheAudioThreadNeitherAllocatesNorFaultsWhileTheEditorOpens) {
  for (int const blockLength : {512, 64}) {
    SCOPED_TRACE(blockLength);
    editorload::Component component(blockLength);
    ASSERT_TRUE(component.ok);
    qel::CAudioProcess::CProcessDef const* const meter = editorload::mainRecord(component.c, "modMeterOut");
    ASSERT_NE(meter, nullptr);
    std::atomic<int> phase{0}; // 0 warming up, 1 measuring, 2 done
    std::atomic<long> heapCalls{0}, faults{0}, blocks{0}, awakeBlocks{0}, warmBlocks{0};
    std::thread audio([&] {
      pthread_setname_np(pthread_self(), "host-audio"); // to tell it apart in a profile
      long block = 0;
      while (phase.load() != 2) {
        bool const measuring = phase.load() == 1;
        long const heapBefore = qeltest::heapCallCountOnThisThread();
        long const faultsBefore = editorload::minorFaultsOfThisThread();
        component.process(block++);
        if (measuring) {
          heapCalls += qeltest::heapCallCountOnThisThread() - heapBefore;
          faults += editorload::minorFaultsOfThisThread() - faultsBefore;
          ++blocks;
          if (editorload::measures(meter))
            ++awakeBlocks;
        } else {
          ++warmBlocks;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    ASSERT_TRUE(editorload::waitFor([&] { return warmBlocks.load() >= 50; }));
    EXPECT_FALSE(editorload::measures(meter)) << "nobody looks at it yet";
    phase = 1;
    long closedAt = 0;
    {
      editorload::Editor editor(component);
      EXPECT_EQ(editor.open(), "");
      // Its first frames, with the audio thread's blocks beside them and the meter awake.
      editor.run(0.5);
      EXPECT_TRUE(editor.runUntil([&] {
        return awakeBlocks.load() > 20 && editor.renderer && editor.renderer->frameCounter > 2;
      }));
      closedAt = blocks.load();
    }
    // The blocks in which the meter goes idle again.
    EXPECT_TRUE(editorload::waitFor([&] { return blocks.load() > closedAt + 20; }));
    phase = 2;
    audio.join();
    EXPECT_GT(awakeBlocks.load(), 20);
    EXPECT_EQ(heapCalls.load(), 0);
    // Sanitizer builds give every pooled block an allocation of its own and fault in their shadow
    // memory: the page faults are counted in the pooled build only.
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      EXPECT_EQ(faults.load(), 0);
    }
  }
}

namespace editorload {

// The record of a sub-process of the instance's main composite, whether it plays or not.
qel::CAudioProcess::CProcessDef* mainRecord(::CAudioWrapperVST3* c, char const* name) {
  auto* composite = dynamic_cast<qel::CAudioProcess*>(c->MainProcess.get());
  auto const* node = composite != nullptr ? composite->processes.findNode(qel::CString(name)) : nullptr;
  return node != nullptr ? node->value.get() : nullptr;
}

} // namespace editorload

// The meters measure only while the editor looks at them, so the editor switches them on and off
// while audio plays (here in 64-sample blocks). They are linked, made and configured when
// processing is set up, on the host's thread, and only idle while nobody looks: the first open, a
// close and a second open rebuild none of the graph's links and configure no meter's input on the
// audio thread, and each meter stays the process that the set-up made. The enable parameter that
// switches a meter is looked up and described at the set-up as well.
TEST(EditorLoad, TheEditorSwitchesTheMetersWithoutRebuildingTheGraph) {
  editorload::Component component(64);
  ASSERT_TRUE(component.ok);
  ::CAudioWrapperVST3* const c = component.c;
  auto* composite = dynamic_cast<qel::CAudioProcess*>(c->MainProcess.get());
  ASSERT_NE(composite, nullptr);
  char const* const names[] = {"modMeterOut", "modMeterIODiff"};
  std::vector<qel::CAudioProcess::CProcessDef*> records;
  std::vector<qel::CAudioProcessBase*> made;
  for (char const* name : names) {
    SCOPED_TRACE(name);
    records.push_back(editorload::mainRecord(c, name));
    ASSERT_NE(records.back(), nullptr);
    auto* meter = dynamic_cast<qel::CModMeter*>(records.back()->process.get());
    EXPECT_NE(meter, nullptr) << "made and linked at the set-up";
    EXPECT_TRUE(meter == nullptr || meter->isIdle()) << "nobody looks at it yet";
    EXPECT_TRUE(meter == nullptr || meter->moduleSlots.getCount() > 0) << "configured at the set-up";
    made.push_back(meter);
    // The parameter that the first listener switches is found and described at the set-up too.
    qel::CAudioViz const* viz = c->ProcessEnv.vizCollector->getViz(qel::CString("plugin.modMain.") + qel::CString(name));
    EXPECT_TRUE(viz->enableParam != nullptr && viz->enableParam->getInfo() != nullptr);
  }
  using editorload::measures;
  long block = 0;
  for (; block < 20; ++block)
    component.process(block);
  int32_t const rebuilds = composite->linkRebuilds;
  std::vector<int32_t> configurations;
  for (qel::CAudioProcessBase* meter : made)
    configurations.push_back(meter != nullptr ? meter->inputConfigurations : 0);

  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE(open);
    {
      editorload::Editor editor(component);
      ASSERT_EQ(editor.open(), "");
      // The main window shows the output meter.
      EXPECT_TRUE(editor.runUntil([&] {
        component.process(block++);
        return measures(records[0]) && editor.renderer && editor.renderer->frameCounter > 2;
      }));
    }
    for (long until = block + 2000; block < until && measures(records[0]);)
      component.process(block++);
    EXPECT_FALSE(measures(records[0])) << "the editor closed";
  }
  EXPECT_EQ(composite->linkRebuilds - rebuilds, 0);
  for (size_t k = 0; k < made.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(records[k]->process.get(), made[k]);
    if (made[k] != nullptr) {
      EXPECT_EQ(made[k]->inputConfigurations - configurations[k], 0);
    }
  }
}

namespace editorload {

// What the main thread does to the instance while its audio thread plays from the first block.
enum class Change { None, Program, RegroupingProgram, Surround };

struct StartCase {
  char const* name;
  bool editorOpens;
  Change change;
};

// A host's audio thread over the component: it processes blocks of a tone in as many channels as
// it is told, counting the heap calls and page faults of every block from the first one on, and
// stops between blocks when the main thread restarts the instance.
class AudioThread {
public:
  // `paced`: a pause of a millisecond after each block, as a host's period gives; otherwise
  // blocks as fast as the thread can.
  explicit AudioThread(::CAudioWrapperVST3* component, bool paced = true)
      : m_c(component), m_paced(paced), m_thread([this] { run(); }) {}
  ~AudioThread() {
    m_done = true;
    m_thread.join();
  }
  AudioThread(AudioThread const&) = delete;
  AudioThread& operator=(AudioThread const&) = delete;

  // Holds the thread between two blocks until `resume`.
  void pause() {
    m_pause = true;
    while (!m_paused.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void resume(int channels) {
    m_channels = channels;
    m_pause = false;
    while (m_paused.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void waitForBlocks(long n) {
    long const until = m_blocks.load() + n;
    while (m_blocks.load() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  long blocks() const { return m_blocks.load(); }
  long heapCalls() const { return m_heapCalls.load(); }
  long faults() const { return m_faults.load(); }

private:
  static constexpr int kChannels = 6;
  void run() {
    pthread_setname_np(pthread_self(), "host-audio");
    // A host's audio thread has used its stack before it plays an instance.
    qel::touchRealtimeStack();
    while (!m_done.load()) {
      if (m_pause.load()) {
        m_paused = true;
        while (m_pause.load() && !m_done.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_paused = false;
        continue;
      }
      int const channels = m_channels.load();
      float const level = 0.2f + 0.1f * float(m_blocks.load() % 7);
      float* ins[kChannels];
      float* outs[kChannels];
      for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < 512; ++i)
          m_in[c][i] = level * float((i % 64) < 32 ? 1 : -1);
        ins[c] = m_in[c];
        outs[c] = m_out[c];
      }
      long const heapBefore = qeltest::heapCallCountOnThisThread();
      long const faultsBefore = minorFaultsOfThisThread();
      qelvst3test::processBlock32(m_c, ins, channels, outs, channels, 512);
      m_heapCalls += qeltest::heapCallCountOnThisThread() - heapBefore;
      m_faults += minorFaultsOfThisThread() - faultsBefore;
      ++m_blocks;
      if (m_paced)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ::CAudioWrapperVST3* m_c;
  bool const m_paced;
  float m_in[kChannels][512] = {};
  float m_out[kChannels][512] = {};
  std::atomic<int> m_channels{2};
  std::atomic<bool> m_done{false}, m_pause{false}, m_paused{false};
  std::atomic<long> m_blocks{0}, m_heapCalls{0}, m_faults{0};
  std::thread m_thread;
};

// Whether the instance has the program and took it.
bool setProgram(::CAudioWrapperVST3* c, char const* name) {
  for (int i = 0; i < c->getProgramCount(); ++i)
    if (qeltest::text(c->getRegistryProgramName(i)) == std::string("Mrvn:") + name) {
      c->setParamNormalized(::CAudioWrapperVST3::kProgramListId,
                            c->plainParamToNormalized(::CAudioWrapperVST3::kProgramListId, i));
      return true;
    }
  return false;
}

// Ends a process started afresh for a count of the audio thread's faults: says on the standard
// error stream what went wrong ("<case>: <trouble>; " each), then "played".
[[noreturn]] void sayPlayedAndExit(std::string const& said) {
  std::fprintf(stderr, "%splayed\n", said.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

// Plays every start case in an instance of its own and says on the standard error stream what
// went wrong in each ("<case>: <trouble>; "), then "played" and ends the process: it runs in a
// process of its own (see below).
[[noreturn]] void playEveryStartCase() {
  StartCase const cases[] = {
      {"playing alone", false, Change::None},
      {"the editor opening", true, Change::None},
      {"a program", false, Change::Program},
      {"a regrouping program and the editor", true, Change::RegroupingProgram},
      {"a restart in 5.1", false, Change::Surround},
      {"a restart in 5.1 and the editor", true, Change::Surround},
  };
  std::string said;
  for (auto const& t : cases) {
    auto trouble = [&](std::string const& what) { said += std::string(t.name) + ": " + what + "; "; };
    Component component;
    if (!component.ok) {
      trouble("no instance");
      continue;
    }
    ::CAudioWrapperVST3* const c = component.c;
    AudioThread audio(c);
    std::unique_ptr<Editor> editor;
    if (t.editorOpens) {
      editor = std::make_unique<Editor>(component);
      std::string const error = editor->open();
      if (!error.empty())
        trouble("the editor did not open: " + error);
    }
    auto play = [&](long blocks) {
      long const until = audio.blocks() + blocks;
      while (audio.blocks() < until) {
        if (editor)
          editor->run(0.005);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    play(20);
    switch (t.change) {
    case Change::None:
      break;
    case Change::Program:
      if (!setProgram(c, "512 samples"))
        trouble("no program 512 samples");
      break;
    case Change::RegroupingProgram:
      if (!setProgram(c, "Mid-Side Delay"))
        trouble("no program Mid-Side Delay");
      break;
    case Change::Surround: {
      audio.pause();
      c->setProcessing(false);
      c->setActive(false);
      Steinberg::Vst::SpeakerArrangement in = Steinberg::Vst::SpeakerArr::k51, out = in;
      if (c->setBusArrangements(&in, 1, &out, 1) != Steinberg::kResultTrue)
        trouble("5.1 refused");
      if (c->setActive(true) != Steinberg::kResultOk)
        trouble("no activation in 5.1");
      c->setProcessing(true);
      audio.resume(6);
      break;
    }
    }
    play(40);
    editor.reset();
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      if (audio.heapCalls() != 0)
        trouble(std::to_string(audio.heapCalls()) + " heap calls");
      if (audio.faults() != 0)
        trouble(std::to_string(audio.faults()) + " page faults");
    }
  }
  sayPlayedAndExit(said);
}

} // namespace editorload

// A host's audio thread plays a new instance from its first block on, while the main thread opens
// the editor, loads programs (one of them regroups the channels into a mid/side pair) or restarts
// the instance in 5.1: no block calls the heap or touches memory it has not touched before, so the
// graph's sample blocks and the meters' records are there before the first block needs them.
// Counted in a process of its own, started afresh: a test before this one that forked (a death
// test) leaves the pages of this process copy-on-write, and the first write to each of them after
// the fork is a fault that no instance made.
TEST(EditorLoad, TheAudioThreadNeitherAllocatesNorFaultsFromItsFirstBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(editorload::playEveryStartCase(), ::testing::ExitedWithCode(0), "^played\n?$");
}

namespace editorload {

// The state of an instance whose first group delays by 420 ms; empty when it cannot be made.
std::string stateWithADelayOf420ms() {
  Component saving;
  if (!saving.ok)
    return std::string();
  // The digits of the delay in milliseconds, hundredths first: 4 hundreds and 2 tens.
  saving.c->setParamNormalized(Steinberg::Vst::ParamID(qeltest::aDelay(0, 4)), 4.0 / 9.0);
  saving.c->setParamNormalized(Steinberg::Vst::ParamID(qeltest::aDelay(0, 3)), 2.0 / 9.0);
  qelvst3test::CTestStream state;
  if (saving.c->getState(&state) != Steinberg::kResultOk)
    return std::string();
  return state.Bytes;
}

// In each case opens the editor over an instance whose audio thread plays as fast as it can, and
// plays on over more audio than the longest delay's history holds (13 s), counting the faults and
// heap calls of the blocks after the open. The first case opens the process's first editor; the
// second comes after its instance and editor went, and after the instance that saved the state.
// Says what went wrong and ends the process (see `sayPlayedAndExit`).
[[noreturn]] void playThroughTheHistoryAfterTheEditorsFirstOpen() {
  struct Case {
    char const* name;
    bool restoresADelay;
    long blocksBeforeTheOpen;
  };
  Case const cases[] = {
      {"the editor opening at once", false, 20},
      {"a restored 420 ms delay and the editor opening after 15 s", true, 15 * 48000 / 512},
  };
  long const historyBlocks = 13 * 48000 / 512;
  std::string said;
  for (Case const& t : cases) {
    auto trouble = [&](std::string const& what) { said += std::string(t.name) + ": " + what + "; "; };
    std::string const state = t.restoresADelay ? stateWithADelayOf420ms() : std::string();
    if (t.restoresADelay && state.empty()) {
      trouble("no state saved");
      continue;
    }
    Component component;
    if (!component.ok) {
      trouble("no instance");
      continue;
    }
    if (t.restoresADelay) {
      qelvst3test::CTestStream stream(state);
      if (component.c->setState(&stream) != Steinberg::kResultOk)
        trouble("the state was refused");
    }
    AudioThread audio(component.c, false);
    audio.waitForBlocks(t.blocksBeforeTheOpen);
    long const faultsBefore = audio.faults(), heapBefore = audio.heapCalls();
    Editor editor(component);
    std::string const error = editor.open();
    if (!error.empty())
      trouble("the editor did not open: " + error);
    long const until = audio.blocks() + historyBlocks;
    while (audio.blocks() < until)
      editor.run(0.005);
    if (qel::CMemoryBlockPoolAllocator::kPooled) {
      if (long const faults = audio.faults() - faultsBefore)
        trouble(std::to_string(faults) + " page faults");
      if (long const heapCalls = audio.heapCalls() - heapBefore)
        trouble(std::to_string(heapCalls) + " heap calls");
    }
  }
  sayPlayedAndExit(said);
}

} // namespace editorload

// The first open of the editor makes nothing that the audio thread then meets fresh, in a host
// that does not lock its memory: over more audio than the longest delay's history holds (13 s,
// played as fast as the thread can), no block takes a page fault or calls the heap; also when
// the instance was restored with a delay and played for a while before the editor opened, in a
// process where another instance and its editor came and went.
// Counted in a process of its own, started afresh, as the start cases above: after a fork (a
// death test before this one) every page that the process held is copy-on-write, and the first
// write to each afterwards is a fault, even once the child has gone. The pooled allocator's free
// lists are the whole process's: they hand the meters' records blocks on pages from before the
// fork, which the editor's first records would then meet as faults the fork made, not the editor.
TEST(EditorLoad, TheAudioThreadTakesNoPageFaultAfterTheEditorsFirstOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(editorload::playThroughTheHistoryAfterTheEditorsFirstOpen(), ::testing::ExitedWithCode(0),
              "^played\n?$");
}

// A host that starts another program forks its process: from then on every private page that the
// parent writes first is copied. The delay history is no part of a child's copy, so after the
// pages that every block writes (the host's buffers, the thread's stack, the graph's blocks: met
// in the first blocks) the audio thread faults on nothing over more audio than the history holds,
// where a history shared with the child costs two pages a block (stereo, 512 samples) for 12 s.
TEST(EditorLoad, AForkOfTheHostLeavesTheDelayHistoryToTheAudioThread) {
  editorload::Component component;
  ASSERT_TRUE(component.ok);
  editorload::AudioThread audio(component.c, false);
  audio.waitForBlocks(20);
  audio.pause();
  pid_t const child = ::fork();
  if (child == 0)
    ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  audio.resume(2);
  audio.waitForBlocks(20);
  long const faultsBefore = audio.faults();
  audio.waitForBlocks(13 * 48000 / 512);
  // Sanitizer builds take the graph's blocks from the system heap, which hands out new pages.
  if (qel::CMemoryBlockPoolAllocator::kPooled) {
    EXPECT_EQ(audio.faults() - faultsBefore, 0);
  }
}

// The meters' records are reserved when processing is set up, before any listener; and a listener
// that does not come round to take them (a host's busy or hidden editor) never sends the audio
// thread to the heap however long it plays: when it asks again it gets the newest records.
TEST(EditorLoad, MeterRecordsAreReservedAtSetUpAndAListenerThatDoesNotAskCostsTheAudioThreadNoHeap) {
  editorload::Component component;
  ASSERT_TRUE(component.ok);
  qel::CMemoryBlockPool const& records =
      qel::CMemoryBlockPoolAllocator::Pools[qel::CMemoryBlockPoolAllocator::classOf(sizeof(qel::CAudioVizDataMeter))];
  if (qel::CMemoryBlockPoolAllocator::kPooled) {
    EXPECT_GT(records.ReserveFloor.load(), 64);
    EXPECT_GE(records.ReserveCount.load(), records.ReserveFloor.load());
  }
  editorload::Editor editor(component);
  ASSERT_EQ(editor.open(), "");
  editor.run(0.2);
  // 30 s of audio while the editor's loop does not run: far more records per meter than a
  // pending list holds.
  long const heapBefore = qeltest::heapCallCountOnThisThread();
  for (long block = 0; block < 2800; ++block)
    component.process(block);
  if (qel::CMemoryBlockPoolAllocator::kPooled) {
    EXPECT_EQ(qeltest::heapCallCountOnThisThread() - heapBefore, 0);
  }
  int32_t const frames = editor.renderer->frameCounter;
  EXPECT_TRUE(editor.runUntil([&] { return editor.renderer->frameCounter > frames + 2; }));
}

// Every sector of the main window drawn whole by the user-interface thread alone, then again with
// the workers taking sectors from the first one on: the same pixels.
TEST(EditorLoad, WorkersDrawWhatTheUserInterfaceThreadDrawsAlone) {
  editorload::Component component;
  ASSERT_TRUE(component.ok);
  editorload::Editor editor(component);
  ASSERT_EQ(editor.open(), "");
  ASSERT_GT(editor.renderer->getWorkerCount(), 0);
  editor.run(0.2);
  qel::CSectorMap& map = *editor.renderer->sectorMap;
  auto drawAll = [&](int threshold) {
    qeltest::markSectorsDirty(*editor.renderer);
    qel::CWindowRendererProbe::setWorkerThreshold(*editor.renderer, threshold);
    EXPECT_EQ(qeltest::firstLine(editor.renderer->render()), "");
    std::vector<uint8_t> pixels;
    for (int y = 0; y < map.getRows(); ++y)
      for (int x = 0; x < map.getColumns(); ++x) {
        auto const& bitmap = map.getSector(qel::CPointInt{x, y})->bitmap;
        for (int row = 0; row < bitmap.getHeight(); ++row)
          pixels.insert(pixels.end(), bitmap.getPixels() + row * bitmap.getStride(),
                        bitmap.getPixels() + row * bitmap.getStride() + bitmap.getWidth() * 4);
      }
    return pixels;
  };
  std::vector<uint8_t> const alone = drawAll(1 << 30);
  int const starts = editor.renderer->getWorker(0)->getStartCount();
  std::vector<uint8_t> const shared = drawAll(1);
  EXPECT_EQ(editor.renderer->getWorker(0)->getStartCount(), starts + 1);
  ASSERT_EQ(alone.size(), shared.size());
  EXPECT_GT(alone.size(), size_t(0));
  EXPECT_TRUE(alone == shared);
}

// A window covered whole or hidden by its host draws no frames and its window set's timers stop;
// once it can be seen again the timers run, the frames come and its pixels are painted again.
TEST(EditorLoad, AWindowNobodyCanSeeDrawsAndTicksNothing) {
  editorload::Component component;
  ASSERT_TRUE(component.ok);
  editorload::Editor editor(component);
  ASSERT_EQ(editor.open(), "");
  EXPECT_TRUE(editor.runUntil([&] { return editor.renderer->frameCounter > 2; }));
  qel::platform::COffscreenSurface* surface = editor.surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_FALSE(editor.windows->areTimersAsleep());

  surface->setCovered(true);
  EXPECT_TRUE(editor.windows->areTimersAsleep());
  int32_t const hiddenFrames = editor.renderer->frameCounter;
  for (int block = 0; block < 20; ++block)
    component.process(block);
  editor.run(0.3);
  EXPECT_EQ(editor.renderer->frameCounter, hiddenFrames);

  int const paints = surface->getPaintCount();
  surface->setCovered(false);
  EXPECT_FALSE(editor.windows->areTimersAsleep());
  // At the rest rate the frames come twice a second: waited for, not counted in a window of time.
  EXPECT_TRUE(editor.runUntil(
      [&] { return editor.renderer->frameCounter > hiddenFrames + 2 && surface->getPaintCount() > paints; }));
  EXPECT_GT(editor.renderer->frameCounter, hiddenFrames + 2);
  EXPECT_GT(surface->getPaintCount(), paints);
}
