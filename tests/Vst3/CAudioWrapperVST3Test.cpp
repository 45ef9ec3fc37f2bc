/*
 * Tests the VST 3 component as a host drives it, over a fake core that records the calls it
 * receives. Component initialises the fake and gives it back, and Block builds a host's buffers
 * with the ProcessData that points into them. A typical audio test sets up processing, sends
 * blocks and compares records such as Queued, Applied, Processed and InputFormats with what it
 * expects. Work posted by the audio thread reaches the core when the host next reads a parameter,
 * so some tests call getParamNormalized just to let that happen. The tests of units, programs,
 * references and saved state need no audio block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Audio/HeapCounter.h"
#include "Vst3/CAudioWrapperVST3Parameter.h"
#include "Vst3/VST3Text.h"
#include "Vst3TestSupport.h"

using namespace qelvst3test;

namespace {

// A String128 parameter decays to a pointer, so its length has to be passed by hand.
std::string text(String128 const string) { return qelvst3::fromString16(string, 128).convertToASCII().getDataASCII(); }

// An initialised component over the fake core; released at the end of the test.
struct Component {
  // Passing false leaves initialize to the test, which can first set what the fake reads there,
  // such as FailInit or Programs. The check is an EXPECT because googletest's fatal assertions
  // cannot be used in a constructor.
  explicit Component(bool initialise = true) : Fake(new CFakeCoreVST3) {
    if (initialise) {
      EXPECT_EQ(Fake->initialize(nullptr), kResultOk);
    }
  }
  // terminate also runs for a component that was never initialised or whose initialize failed, so
  // the wrapper has to accept it in those states too.
  ~Component() {
    Fake->terminate();
    Fake->release();
  }
  CFakeCoreVST3* operator->() const { return Fake; }
  // The one reference that `new` gave; the destructor's release returns it.
  CFakeCoreVST3* Fake;
};

// One host block with its own buffers: inputs per bus, outputs on one bus, filled with 1.
struct Block {
  // Data points into In, Out and Pointers, so the block has to outlive the process call, and a
  // copy of it would still refer to the buffers of the original.
  Block(std::vector<int> inputChannels, int outputChannels, int samples, bool is64 = false)
      : In(inputChannels.size()), Out(1), SampleBytes(size_t(samples > 0 ? samples : 0) * (is64 ? 8 : 4)) {
    // Room for 64-bit samples whatever the format, and for one sample when there are none, so that
    // a block without samples still has real channel pointers.
    size_t bytes = size_t(samples > 0 ? samples : 1) * 8;
    for (size_t b = 0; b < inputChannels.size(); ++b)
      setUp(In[b], inputChannels[b], bytes, is64);
    // The output bus is set up last; the tests rely on that when they take Storage.back() and
    // Pointers.back() as the output.
    setUp(Out[0], outputChannels, bytes, is64);
    Data.processMode = kRealtime;
    Data.symbolicSampleSize = is64 ? kSample64 : kSample32;
    Data.numSamples = samples;
    Data.numInputs = int32(In.size());
    Data.numOutputs = 1;
    Data.inputs = In.data();
    Data.outputs = Out.data();
  }
  // The pointers handed to the bus stay valid while the outer vectors grow, because growing moves
  // the inner vectors and a moved vector keeps its heap memory.
  void setUp(AudioBusBuffers& bus, int channels, size_t bytes, bool is64) {
    Storage.emplace_back();
    Pointers.emplace_back();
    for (int c = 0; c < channels; ++c) {
      // Every byte is 0xff, so a sample that nobody wrote cannot pass for silence.
      Storage.back().emplace_back(bytes, 0xff);
      Pointers.back().push_back(Storage.back().back().data());
    }
    bus.numChannels = channels;
    bus.silenceFlags = 0;
    if (is64)
      bus.channelBuffers64 = reinterpret_cast<Sample64**>(Pointers.back().data());
    else
      bus.channelBuffers32 = reinterpret_cast<Sample32**>(Pointers.back().data());
  }
  bool outputIsSilent() const {
    for (auto const& channel : Storage.back())
      for (size_t i = 0; i < SampleBytes; ++i)
        if (channel[i] != 0)
          return false;
    return true;
  }
  std::vector<AudioBusBuffers> In, Out;
  // The bytes of a channel that the samples really take, which may be fewer than were allocated:
  // 64 samples take 256 bytes in 32 bits and 512 in 64 bits, out of 512 either way.
  size_t SampleBytes;
  // Bus, then channel, then bytes; Pointers follows the same order of buses and channels.
  std::vector<std::vector<std::vector<unsigned char>>> Storage;
  std::vector<std::vector<void*>> Pointers;
  // Starts without parameter changes; a test that sends automation sets inputParameterChanges
  // itself.
  ProcessData Data{};
};

// ASSERT_EQ needs a function returning void, and on failure it leaves this helper alone: the
// calling test goes on.
void setUpProcessing(Component& component, int maxSamples = 512) {
  ProcessSetup setup{kRealtime, kSample32, maxSamples, 48000.0};
  ASSERT_EQ(component->setupProcessing(setup), kResultOk);
}

} // namespace

// Up to 32 points pass unchanged. Above that, place k takes point k * count / 32 rounded down, and
// the last place takes the final point, so that the automation ends on its true value. Of 100
// points, place 8 takes point 25, and place 31 takes point 99 where the division gives 96.
TEST(CAudioWrapperVST3, AutomationThinningKeepsEvenlySpacedPointsAndTheLast) {
  struct Case {
    int32 count;
    std::vector<int32> expected;
  };
  std::vector<int32> all32;
  for (int32 i = 0; i < 32; ++i)
    all32.push_back(i);
  // With 33 points the division gives 0 to 30 for the first 31 places, so point 31 is the one
  // dropped in favour of point 32.
  std::vector<int32> of33(all32.begin(), all32.end() - 1);
  of33.push_back(32);
  Case const cases[] = {
      {0, {}},
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 1, 2}},
      {32, all32},
      {33, of33},
      {100, {0,  3,  6,  9,  12, 15, 18, 21, 25, 28, 31, 34, 37, 40, 43, 46,
             50, 53, 56, 59, 62, 65, 68, 71, 75, 78, 81, 84, 87, 90, 93, 99}},
  };
  for (Case const& c : cases) {
    // The caller supplies room for the largest result; the function returns how many places it
    // filled.
    int32 indices[CAudioWrapperVST3::kMaxAutomationPoints];
    int found = CAudioWrapperVST3::thinAutomationPoints(c.count, indices);
    EXPECT_EQ(std::vector<int32>(indices, indices + found), c.expected) << c.count << " points";
  }
}

TEST(CAudioWrapperVST3, ABlockQueuesThinnedAutomationOfExternalParametersOnly) {
  Component component;
  setUpProcessing(component);
  // Point i lies at sample i with the value i / 100, so a queued event tells which point it came
  // from.
  std::vector<std::pair<int32, double>> points;
  for (int32 i = 0; i < 100; ++i)
    points.push_back({i, i / 100.0});
  CTestQueue many(1, points);
  CTestQueue program(999, {{0, 0.5}});
  CTestQueue beyond(4, {{0, 0.5}});
  CTestQueue empty(2, {});
  CTestChanges changes;
  for (CTestQueue* queue : {&many, &program, &beyond, &empty})
    changes.add(queue);
  Block block({2}, 2, 128);
  block.Data.inputParameterChanges = &changes;
  ASSERT_EQ(component->process(block.Data), kResultOk);
  // All 32 events come from queue 1. The program parameter 999 is not an external parameter, index
  // 4 is out of range (index 3 is still accepted in the next test), and the queue for 2 holds no
  // point.
  ASSERT_EQ(component->Queued.size(), 32u);
  // An event is the sample offset, the parameter index and the value. Place 8 of the thinned
  // hundred is point 25.
  EXPECT_EQ(component->Queued[8], (CFakeCoreVST3::CEvent{25, 1, 0.25}));
  EXPECT_EQ(component->Queued.back(), (CFakeCoreVST3::CEvent{99, 1, 0.99}));
  EXPECT_TRUE(component->Applied.empty());
  EXPECT_EQ(component->Processed, std::vector<int>{128});
}

// A block that is not processed applies each queue's last value at once: nothing is left queued
// at the offsets of a block that did not run.
TEST(CAudioWrapperVST3, ABlockThatDoesNotRunAppliesAutomationAtOnce) {
  struct Case {
    char const* name;
    std::vector<int> inputs;
    int outputs;
    int samples;
  };
  Case const cases[] = {
      {"no samples", {2}, 2, 0},
      {"no buses", {}, 2, 64},
  };
  for (Case const& c : cases) {
    Component component;
    setUpProcessing(component);
    CTestQueue queue(3, {{10, 0.25}, {40, 0.75}});
    CTestChanges changes;
    changes.add(&queue);
    Block block(c.inputs, c.outputs, c.samples);
    block.Data.inputParameterChanges = &changes;
    ASSERT_EQ(component->process(block.Data), kResultOk) << c.name;
    EXPECT_TRUE(component->Queued.empty()) << c.name;
    // The last point, 0.75 at sample 40, is applied at offset 0; the earlier 0.25 is skipped
    // because a later value replaces it.
    EXPECT_EQ(component->Applied, (std::vector<CFakeCoreVST3::CEvent>{{0, 3, 0.75}})) << c.name;
    EXPECT_TRUE(component->Processed.empty()) << c.name;
  }
}

TEST(CAudioWrapperVST3, ProcessingMakesNoHeapCalls) {
  Component component;
  setUpProcessing(component);
  std::vector<std::pair<int32, double>> points;
  for (int32 i = 0; i < 100; ++i)
    points.push_back({i, 0.5});
  CTestQueue queue(0, points);
  CTestChanges changes;
  changes.add(&queue);
  // The fake core's records have their room before counting starts.
  component->Queued.reserve(256);
  // The records grow inside process, so without this room their own allocations would be counted
  // against the wrapper. At 32 thinned points a block, the four blocks that play need 128 of the
  // 256 places in Queued.
  component->Applied.reserve(16);
  component->InputFormats.reserve(16);
  component->InputConfigs.reserve(16);
  component->Processed.reserve(16);
  component->LastInputs.reserve(16);
  component->LastOutputs.reserve(16);
  struct Case {
    std::vector<int> inputs;
    int samples;
    bool is64;
  };
  // Covers the paths that might allocate: 64-bit samples, a block without samples, an input wider
  // than the arranged stereo, and 600 samples where 512 were set up.
  Case const cases[] = {{{2}, 128, false}, {{2}, 512, true}, {{2}, 0, false}, {{3}, 64, false}, {{2}, 600, true}};
  for (Case const& c : cases) {
    Block block(c.inputs, 2, c.samples, c.is64);
    block.Data.inputParameterChanges = &changes;
    // Read after the block is built, since building its buffers allocates.
    long before = qeltest::heapCallCount();
    component->process(block.Data);
    EXPECT_EQ(qeltest::heapCallCount(), before) << c.samples << " samples";
  }
  // The block without samples is missing here because the core never processed it.
  EXPECT_EQ(component->Processed, (std::vector<int>{128, 512, 64, 600}));
}

TEST(CAudioWrapperVST3, TheSetUpConfiguresTheArrangedFormatsOnTheMainThread) {
  Component component;
  setUpProcessing(component);
  // A pair holds the channels of the main input and of the side chain, which is inactive here and
  // so counts 0.
  EXPECT_EQ(component->InputFormats, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(component->OutChannels, 2);
  EXPECT_EQ(component->InputConfigs, std::vector<int>{2});
  EXPECT_EQ(component->IOCountUpdates, 1);
  // A block is played with the arranged channels, whatever counts it brings: neither one as
  // arranged nor one with fewer output channels (without samples) configures anything, on the
  // audio thread or later on the main thread.
  ASSERT_EQ(component->setActive(true), kResultOk);
  Block same({2}, 2, 0);
  ASSERT_EQ(component->process(same.Data), kResultOk);
  EXPECT_EQ(component->InputConfigs, std::vector<int>{2});
  Block mono({2}, 1, 0);
  ASSERT_EQ(component->process(mono.Data), kResultOk);
  EXPECT_EQ(component->InputConfigs, std::vector<int>{2});
  EXPECT_EQ(component->OutChannels, 2);
  // A parameter read is where posted work is carried out, so a configuration left waiting by the
  // blocks would show up here.
  component->getParamNormalized(0);
  EXPECT_EQ(component->IOCountUpdates, 1);
  EXPECT_TRUE(component->Processed.empty());
  component->setActive(false);
}

TEST(CAudioWrapperVST3, SetUpAndArrangementsAreRefusedWhileActiveAndBeforeInitialize) {
  SpeakerArrangement ins[] = {SpeakerArr::kStereo};
  SpeakerArrangement outs[] = {SpeakerArr::kStereo};
  ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
  {
    // Never initialised, so there is no running core to pass any of these calls to; `failed` below
    // reaches the same answers after an initialize that did not succeed.
    Component fresh(false);
    EXPECT_EQ(fresh->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(fresh->setProcessing(true), kResultFalse);
    EXPECT_EQ(fresh->getLatencySamples(), 0u);
    EXPECT_EQ(fresh->setBusArrangements(ins, 1, outs, 1), kResultFalse);
    EXPECT_FALSE(fresh->Processing);
  }
  {
    Component failed(false);
    failed->FailInit = true;
    EXPECT_EQ(failed->initialize(nullptr), kResultFalse);
    EXPECT_EQ(failed->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(failed->setProcessing(true), kResultFalse);
    EXPECT_EQ(failed->getLatencySamples(), 0u);
  }
  Component component;
  ASSERT_EQ(component->setActive(true), kResultOk);
  // Differs from the rate the component starts with, so a refused set-up that still took effect
  // would be seen in SampleRate.
  ProcessSetup other{kRealtime, kSample32, 256, 96000.0};
  EXPECT_EQ(component->setupProcessing(other), kResultFalse);
  EXPECT_EQ(component->setBusArrangements(ins, 1, outs, 1), kResultFalse);
  // Being inactive again is enough: the same set-up is accepted without a new initialize.
  EXPECT_EQ(component->SampleRate, 44100.0) << "the refused set-up changed nothing";
  ASSERT_EQ(component->setActive(false), kResultOk);
  EXPECT_EQ(component->setupProcessing(other), kResultOk);
  EXPECT_EQ(component->SampleRate, 96000.0);
  EXPECT_EQ(component->setBusArrangements(ins, 1, outs, 1), kResultTrue);
}

TEST(CAudioWrapperVST3, ABlockLongerThanSetUpIsPlayed) {
  for (bool is64 : {false, true}) {
    Component component;
    setUpProcessing(component, 512);
    Block block({2}, 2, 600, is64);
    ASSERT_EQ(component->process(block.Data), kResultOk);
    // One entry of 600 means the block reached the core whole, not cut into pieces of 512 or
    // fewer.
    EXPECT_EQ(component->Processed, std::vector<int>{600}) << (is64 ? " 64" : " 32");
  }
}

// A host may send other channel counts than it arranged (a mono track in stereo buffers): the
// block is played with the arranged channels, extra host channels ignored and missing ones silent.
TEST(CAudioWrapperVST3, ABlockIsPlayedWithTheArrangedChannelsWhateverItBrings) {
  struct Case {
    char const* name;
    SpeakerArrangement in, out;
    std::vector<int> inputs;
    int outputs;
    bool nullChannel;
    int playedIn, playedOut;
  };
  Case const cases[] = {
      {"mono arranged, stereo sent", SpeakerArr::kMono, SpeakerArr::kStereo, {2}, 2, false, 1, 2},
      {"stereo arranged, mono sent", SpeakerArr::kStereo, SpeakerArr::kStereo, {1}, 1, false, 2, 2},
      {"more input buses than arranged", SpeakerArr::kStereo, SpeakerArr::kStereo, {2, 2, 2}, 2, false, 2, 2},
      {"more output channels than arranged", SpeakerArr::kStereo, SpeakerArr::kStereo, {2}, 4, false, 2, 2},
      {"a missing channel buffer", SpeakerArr::kStereo, SpeakerArr::kStereo, {2}, 2, true, 2, 2},
      {"no input channels at all", SpeakerArr::k51, SpeakerArr::k51, {0}, 6, false, 6, 6},
  };
  // Both sample sizes run through the same cases, since the buses carry separate pointer arrays
  // for 32 and 64 bits.
  for (bool is64 : {false, true}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (is64 ? " 64" : " 32"));
      Component component;
      setUpProcessing(component, 512);
      // setBusArrangements takes pointers to non-const values, and the cases are const.
      SpeakerArrangement in = c.in, out = c.out;
      ASSERT_EQ(component->setBusArrangements(&in, 1, &out, 1), kResultTrue);
      Block block(c.inputs, c.outputs, 64, is64);
      // The bus refers to this very pointer array, so clearing an entry after the block is built
      // still reaches process.
      if (c.nullChannel)
        block.Pointers[0][1] = nullptr;
      ASSERT_EQ(component->process(block.Data), kResultOk);
      ASSERT_EQ(component->Processed, std::vector<int>{64});
      ASSERT_EQ(component->InputFormats.back(), (std::pair<int, int>{c.playedIn, 0}));
      ASSERT_EQ(component->OutChannels, c.playedOut);
      ASSERT_EQ(int(component->LastInputs.size()), c.playedIn);
      for (int k = 0; k < c.playedIn; ++k) {
        // The core is given the host's own buffers, not copies, and null for a channel the host
        // did not supply. With stereo arranged and mono sent, channel 0 is the host's pointer and
        // channel 1 is null.
        bool given = k < c.inputs[0] && !(c.nullChannel && k == 1);
        EXPECT_EQ(component->LastInputs[size_t(k)], given ? block.Pointers[0][size_t(k)] : nullptr) << k;
      }
      std::vector<void*> const& hostOut = block.Pointers.back();
      // Outputs follow the same rule: with one host channel for two arranged ones, the second
      // pointer is null.
      for (int k = 0; k < c.playedOut; ++k)
        EXPECT_EQ(component->LastOutputs[size_t(k)], k < c.outputs ? hostOut[size_t(k)] : nullptr) << k;
      // Host outputs beyond the arrangement are silenced, not left as they were.
      for (int k = c.playedOut; k < c.outputs; ++k)
        for (size_t i = 0; i < block.SampleBytes; ++i)
          ASSERT_EQ(block.Storage.back()[size_t(k)][i], 0) << k;
    }
  }
}

// Bit n of silenceFlags marks channel n. The value 3 covers both channels of the stereo side
// chain, so the core is told of none; the value 1 marks the first channel alone, and both stay in
// use.
TEST(CAudioWrapperVST3, ASideChainFlaggedSilentCountsAsAbsent) {
  Component component;
  setUpProcessing(component);
  SpeakerArrangement ins[] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
  SpeakerArrangement outs[] = {SpeakerArr::kStereo};
  ASSERT_EQ(component->setBusArrangements(ins, 2, outs, 1), kResultTrue);
  Block block({2, 2}, 2, 64, true);
  block.In[1].silenceFlags = 3;
  component->process(block.Data);
  block.In[1].silenceFlags = 1;
  component->process(block.Data);
  // The set-up and the arrangement (its side chain inactive) state the formats first.
  std::vector<std::pair<int, int>> const fromBlocks(component->InputFormats.end() - 2, component->InputFormats.end());
  EXPECT_EQ(fromBlocks, (std::vector<std::pair<int, int>>{{2, 0}, {2, 2}}));
  EXPECT_TRUE(component->Is64);
  EXPECT_EQ(component->Processed, (std::vector<int>{64, 64}));
}

TEST(CAudioWrapperVST3, TheOfflineModeReachesTheCoreOnlyWhenItChanges) {
  Component component;
  ProcessSetup setup{kOffline, kSample32, 512, 96000.0};
  component->setupProcessing(setup);
  // The same set-up again must not tell the core a second time: the single `true` below stands for
  // both calls.
  component->setupProcessing(setup);
  Block block({2}, 2, 16);
  // The block says realtime although the set-up said offline, which is a change of mode found on
  // the audio thread. Two such blocks still lead to one `false`.
  block.Data.processMode = kRealtime;
  component->process(block.Data);
  component->process(block.Data);
  EXPECT_EQ(component->OfflineChanges, (std::vector<bool>{true})) << "the audio thread only posts it";
  component->getParamNormalized(0);
  EXPECT_EQ(component->OfflineChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(component->SampleRate, 96000.0);
  // The tail is given in samples at the rate of the set-up: 1152000 at 96000 Hz is twelve seconds.
  EXPECT_EQ(component->getTailSamples(), 1152000u);
}

TEST(CAudioWrapperVST3, ArrangementsAreAcceptedOnlyWhenTheCoreCanRouteThem) {
  SpeakerArrangement const mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, three = SpeakerArr::k30Cine,
                           surround = SpeakerArr::k51, seven = SpeakerArr::k70Cine, nine = SpeakerArr::k90Cine;
  struct Case {
    std::vector<SpeakerArrangement> ins, outs;
    bool accepted;
  };
  // The outcome depends on main input, side chain and output together. Mono may feed a wider
  // output, but stereo into 5.1 is refused, as are an empty arrangement and a missing bus on
  // either side.
  Case const cases[] = {
      {{mono}, {stereo}, true},
      {{stereo}, {mono}, false},
      {{stereo, stereo}, {stereo}, true},
      {{stereo, three}, {stereo}, false},
      {{surround}, {surround}, true},
      {{nine}, {nine}, false},
      {{seven, stereo}, {stereo}, false},
      {{surround}, {stereo}, false}, // four inputs would go nowhere
      {{mono}, {surround}, true},
      {{stereo}, {surround}, false},
      {{0}, {stereo}, false},
      {{}, {stereo}, false},
      {{stereo}, {}, false},
  };
  for (Case const& c : cases) {
    Component component;
    std::vector<SpeakerArrangement> ins = c.ins, outs = c.outs;
    tresult result = component->setBusArrangements(ins.data(), int32(ins.size()), outs.data(), int32(outs.size()));
    EXPECT_EQ(result, c.accepted ? kResultTrue : kResultFalse) << ins.size() << " " << (ins.empty() ? 0 : ins[0]);
    SpeakerArrangement in = 0;
    component->getBusArrangement(kInput, 0, in);
    // A refused arrangement must leave the earlier one in place, here the stereo a new component
    // starts with.
    EXPECT_EQ(in, c.accepted ? c.ins[0] : stereo);
  }
  // More inputs than outputs when the user's routing sends every input to an output.
  Component component;
  // The routing lifts just the limit on surplus inputs: six channels into two are now accepted,
  // while two into six stay refused.
  component->RoutingCarriesInputs = true;
  SpeakerArrangement in = surround, out = stereo;
  EXPECT_EQ(component->setBusArrangements(&in, 1, &out, 1), kResultTrue);
  in = stereo;
  out = surround;
  EXPECT_EQ(component->setBusArrangements(&in, 1, &out, 1), kResultFalse);
}

TEST(CAudioWrapperVST3, AnAcceptedArrangementRebuildsBusesAndNamesTheChannels) {
  Component component;
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 2); // with the side chain of the description
  SpeakerArrangement ins[] = {SpeakerArr::k51, SpeakerArr::kStereo};
  SpeakerArrangement outs[] = {SpeakerArr::k51};
  ASSERT_EQ(component->setBusArrangements(ins, 2, outs, 1), kResultTrue);
  // The labels follow the order of the speakers in the arrangement, so each name belongs to the
  // channel at the same position in the buffers.
  EXPECT_EQ(component->MainLabels, (std::vector<std::string>{"L", "R", "C", "Lfe", "Ls", "Rs"}));
  EXPECT_EQ(component->SideLabels, (std::vector<std::string>{"L", "R"}));
  BusInfo info{};
  ASSERT_EQ(component->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
  EXPECT_EQ(text(info.name), "Sidechain");
  EXPECT_EQ(info.busType, kAux);

  // One input bus drops the side chain; the same arrangement again still updates the routing.
  ASSERT_EQ(component->setBusArrangements(ins, 1, outs, 1), kResultTrue);
  ASSERT_EQ(component->setBusArrangements(ins, 1, outs, 1), kResultTrue);
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
  // Rebuilding the audio buses must not lose the event input or add a second one.
  EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
  EXPECT_TRUE(component->SideLabels.empty());
  // One update for each of the three accepted calls, the repeated arrangement included.
  EXPECT_EQ(component->RoutingUpdates, 3);
  EXPECT_STREQ(CAudioWrapperVST3::speakerName(27), "Rcs");
  EXPECT_STREQ(CAudioWrapperVST3::speakerName(28), "");
}

// A reference taken and given back while the instance goes (by a part of it, or by a host object
// it releases that held it) deletes nothing a second time. In a process of its own: without the
// guard the second deletion frees the instance's memory twice.
TEST(CAudioWrapperVST3, AReferenceTakenAndGivenBackWhileTheInstanceGoesDeletesItOnce) {
  // The threadsafe style starts the test binary afresh for the child process instead of going on
  // from a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static int destroyed = 0;
        struct CHeldWhileGoing : CFakeCoreVST3 {
          // Runs after the last release has begun the deletion. The reference taken here is given
          // back at once, and a release that took this for the last one again would enter the
          // destructor a second time, which the counter turns into exit code 2.
          ~CHeldWhileGoing() override {
            if (++destroyed > 1)
              return; // the second deletion is the fault; no third
            addRef();
            release();
          }
        };
        (new CHeldWhileGoing)->release();
        std::exit(destroyed == 1 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CAudioWrapperVST3, SampleSizesAndInterfaces) {
  Component component;
  EXPECT_EQ(component->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(component->canProcessSampleSize(kSample64), kResultTrue);
  EXPECT_EQ(component->canProcessSampleSize(2), kResultFalse);
  void* unitInfo = nullptr;
  ASSERT_EQ(component->queryInterface(IUnitInfo::iid, &unitInfo), kResultOk);
  EXPECT_EQ(static_cast<IUnitInfo*>(unitInfo)->getUnitCount(), 1);
  // queryInterface added a reference of its own, which has to go back before the component does.
  static_cast<IUnitInfo*>(unitInfo)->release();
  EXPECT_TRUE(component->isTypeOf("CAudioWrapperVST3"));
  EXPECT_TRUE(component->isTypeOf("EditController"));
}

TEST(CAudioWrapperVST3, TheCoreStartsOnceAcrossTerminateAndInitialize) {
  Component component(false);
  component->FailInit = true;
  EXPECT_EQ(component->initialize(nullptr), kResultFalse);
  EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
  component->terminate();
  component->FailInit = false;
  EXPECT_EQ(component->initialize(nullptr), kResultOk);
  component->terminate();
  EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
  EXPECT_EQ(component->getParameterCount(), 0);
  EXPECT_EQ(component->initialize(nullptr), kResultOk);
  // initialize was called three times. The failed start was tried again, but the one after the
  // successful start found the core running and did not start it anew.
  EXPECT_EQ(component->InitCalls, 2);
  // terminate removed the buses and parameters, so this initialize builds them again; the counts
  // show that they were neither lost nor doubled.
  EXPECT_EQ(component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(component->getParameterCount(), 1);
}

TEST(CAudioWrapperVST3, UnitsAndTheProgramList) {
  Component component;
  UnitInfo unit{};
  ASSERT_EQ(component->getUnitInfo(0, unit), kResultTrue);
  EXPECT_EQ(unit.id, kRootUnitId);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(unit.programListId, 999);
  EXPECT_EQ(text(unit.name), "Root");
  EXPECT_EQ(component->getUnitInfo(1, unit), kResultFalse);
  // Refusing the unknown unit leaves the root unit selected.
  EXPECT_EQ(component->selectUnit(1), kResultFalse);
  EXPECT_EQ(component->getSelectedUnit(), 0);
  EXPECT_EQ(component->selectUnit(0), kResultTrue);

  ProgramListInfo list{};
  ASSERT_EQ(component->getProgramListInfo(0, list), kResultTrue);
  EXPECT_EQ(list.id, 999);
  EXPECT_EQ(text(list.name), "Programs");
  EXPECT_EQ(list.programCount, 5);
  EXPECT_EQ(component->getProgramListInfo(1, list), kResultFalse);

  String128 name;
  // The sixth entry lies past the five programs: the wrapper answers it with success and an empty
  // name, whereas an unknown list id fails.
  char const* const expected[] = {"Init", "Wide", "Slapback", "Long: tail", "Last", ""};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(component->getProgramName(999, i, name), kResultTrue);
    EXPECT_EQ(text(name), expected[i]) << i;
  }
  EXPECT_EQ(component->getProgramName(998, 0, name), kResultFalse);
  EXPECT_EQ(component->getProgramInfo(999, 0, "x", name), kResultFalse);
}

TEST(CAudioWrapperVST3, TheProgramParameterSelectsProgramsOfTheRegistry) {
  Component component;
  ParameterInfo info{};
  ASSERT_EQ(component->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, 999u);
  EXPECT_EQ(text(info.title), "Program");
  // Five programs make four steps, from 0 to 4.
  EXPECT_EQ(info.stepCount, 4);
  EXPECT_EQ(info.flags, ParameterInfo::kIsProgramChange | ParameterInfo::kIsList);
  // Plain and normalised values are related by the steps, not by the number of programs: 0.5 * 4
  // is 2, and 3 / 4 is 0.75.
  EXPECT_EQ(component->normalizedParamToPlain(999, 0.5), 2.0);
  EXPECT_EQ(component->plainParamToNormalized(999, 3.0), 0.75);

  // 0.6 * 4 is 2.4 and selects program 2; counting five positions instead of four steps would give
  // 3.
  component->setParamNormalized(999, 0.6);
  component->setParamNormalized(999, 0.75);
  EXPECT_EQ(component->ProgramsSet, (std::vector<int>{2, 3}));
  String128 wide;
  qelvst3::copyToString128(wide, "Wide");
  ParamValue value = 0.3;
  EXPECT_EQ(component->getParamValueByString(999, wide, value), kResultFalse);
  // The refused lookup must not touch the caller's value, even though a program named "Wide"
  // exists.
  EXPECT_EQ(value, 0.3);
}

TEST(CAudioWrapperVST3, OneProgramOrNoneMakesAListOfOnePosition) {
  for (int count : {0, 1}) {
    Component component(false);
    // Set before initialize, which builds the program parameter from the number of programs.
    component->Programs.resize(size_t(count));
    ASSERT_EQ(component->initialize(nullptr), kResultOk);
    ParameterInfo info{};
    ASSERT_EQ(component->getParameterInfo(0, info), kResultOk);
    EXPECT_EQ(info.stepCount, 0) << count;
    EXPECT_EQ(component->getParamNormalized(999), 0.0) << count;
    // With zero steps a plain division by the step count would divide by zero, so the answer has
    // to be 0. In the other direction the full value 1.0 also lands on position 0.
    EXPECT_EQ(component->plainParamToNormalized(999, 0.0), 0.0) << count;
    EXPECT_EQ(component->normalizedParamToPlain(999, 1.0), 0.0) << count;
    component->setParamNormalized(999, 1.0);
    EXPECT_EQ(component->ProgramsSet, std::vector<int>{0}) << count;
  }
}

TEST(CAudioWrapperVST3, AProgramChangeInsideThePlugInIsShownToTheHost) {
  Component component;
  CTestHandler handler;
  ASSERT_EQ(component->setComponentHandler(&handler), kResultTrue);
  component->CurrentProgram = 3;
  component->updateProgramDisplay();
  // The plug-in chose it: an edit of the program parameter, once the change is whole; this host
  // runs no loop, so it hears it when it next reads.
  EXPECT_TRUE(handler.Calls.empty());
  // This read delivers the waiting edit: program 3 of four steps is 0.75. The handler hears begin,
  // perform and end in that order, then that the program list 999 changed.
  EXPECT_EQ(component->getParamNormalized(999), 0.75);
  EXPECT_TRUE(component->ProgramsSet.empty()); // not sent back to the registry
  EXPECT_EQ(handler.Calls,
            (std::vector<std::string>{"begin 999", "perform 999 0.750000", "end 999", "programs 999 -1"}));

  // An index without a host parameter of an external parameter goes nowhere.
  handler.Calls.clear();
  component->setAutomationValue(2, 0.5);
  component->setAutomationValue(999, 0.5);
  EXPECT_TRUE(handler.Calls.empty());
  EXPECT_EQ(component->getParamNormalized(999), 0.75);
  // The handler is declared after the component and so is destroyed first; the component must let
  // go of it before that.
  component->setComponentHandler(nullptr);
}

TEST(CAudioWrapperVST3, StateSavedAndLoadedGivesTheSameBytes) {
  Component component;
  CTestStream first;
  ASSERT_EQ(component->getState(&first), kResultOk);
  EXPECT_EQ(first.Bytes.substr(0, 4), "aprs");
  // Overwritten so that the check after setState proves the text came from the stream.
  component->State = "something else";
  CTestStream reader(first.Bytes);
  ASSERT_EQ(component->setState(&reader), kResultOk);
  EXPECT_EQ(component->State, "the core's state");
  CTestStream second;
  ASSERT_EQ(component->getState(&second), kResultOk);
  EXPECT_EQ(second.Bytes, first.Bytes);
}

TEST(CAudioWrapperVST3, ADamagedStateIsRefusedAndTheOldOneKept) {
  Component component;
  CTestStream saved;
  ASSERT_EQ(component->getState(&saved), kResultOk);
  component->State = "kept";
  std::string flipped = saved.Bytes;
  // Flips one bit near the end while tag and length stay right, so it takes a check of the
  // contents to refuse it.
  flipped[flipped.size() - 3] ^= 0x40;
  std::string wrongTag = saved.Bytes;
  wrongTag[0] = 'b';
  struct Case {
    char const* name;
    std::string bytes;
    // The byte count at which the stream stops, or -1 for no stop.
    int limit;
  };
  Case const cases[] = {
      {"empty", "", -1},
      {"cut in the header", saved.Bytes.substr(0, 6), -1},
      {"cut in the data", saved.Bytes.substr(0, saved.Bytes.size() - 1), -1},
      {"a host stream that stops early", saved.Bytes, int(saved.Bytes.size()) - 2},
      {"a changed byte", flipped, -1},
      {"another tag", wrongTag, -1},
  };
  for (Case const& c : cases) {
    CTestStream stream(c.bytes, c.limit);
    EXPECT_EQ(component->setState(&stream), kResultFalse) << c.name;
    // setState must have judged the whole stream before the core sees any of it, otherwise a cut
    // or changed state would have replaced this one.
    EXPECT_EQ(component->State, "kept") << c.name;
  }
  EXPECT_EQ(component->setState(nullptr), kResultFalse);
  // Takes one byte more than the four of the tag, so writing fails partway and getState has to
  // report it.
  CTestStream full(std::string(), 5);
  EXPECT_EQ(component->getState(&full), kResultFalse);
}
