// What a host's restarts of the component cost and what they play: processing switched off and on,
// alone or around deactivation and a new set-up, as hosts do when the user switches a plug-in off
// and on, when the audio engine restarts, and in some hosts when playback stops and starts.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CDSPBlockManager.h"
#include "Platform/AudioMemory.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/PluginTestSupport.h"
#include "plugins/Merivane/HostedComponent.h"

namespace hostrestart {

using Steinberg::kResultOk;
using Steinberg::Vst::ParamID;

double digit(int value) { return double(value) / 9.0; }

// The host's buffers for `channels` channels of 32-bit samples: an input that moves in every
// sample and differs between channels, and the output of what was played last.
struct Buffers {
  explicit Buffers(int channels, size_t samples) : in(size_t(channels)), out(size_t(channels)) {
    uint32_t x = 1;
    for (int ch = 0; ch < channels; ++ch) {
      in[size_t(ch)].resize(samples);
      out[size_t(ch)].resize(samples);
      for (float& v : in[size_t(ch)]) {
        x = x * 1664525u + 1013904223u;
        v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
      }
      ins.push_back(nullptr);
      outs.push_back(nullptr);
    }
  }
  // Plays all of `in` in blocks of `block` samples into `out`.
  bool play(::CAudioWrapperVST3* c, int block) {
    size_t const samples = in[0].size();
    for (size_t at = 0; at < samples; at += size_t(block)) {
      for (size_t ch = 0; ch < in.size(); ++ch) {
        ins[ch] = in[ch].data() + at;
        outs[ch] = out[ch].data() + at;
      }
      int32_t const n = int32_t(std::min(size_t(block), samples - at));
      if (qelvst3test::processBlock32(c, ins.data(), int32_t(in.size()), outs.data(), int32_t(out.size()), n) != kResultOk)
        return false;
    }
    return true;
  }
  std::vector<std::vector<float>> in, out;
  std::vector<float*> ins, outs;
};

// The process's memory that a restart could leave behind: the heap's bytes in use (the pooled
// allocator's chunks and the sample blocks within them among them) and the delay histories'.
size_t processMemory() {
  qel::platform::CAudioMemoryCounts const audio = qel::platform::audioMemoryCounts();
  return size_t(mallinfo2().uordblks) + audio.heldBytes + audio.keptBytes;
}

// The sample blocks made of each size class.
using BlockCounts = std::array<int, qel::CDSPBlockManager::kLargeClass>;
BlockCounts blocksMade(::CAudioWrapperVST3* c) {
  BlockCounts made{};
  for (int k = 0; k < qel::CDSPBlockManager::kLargeClass; ++k)
    made[size_t(k)] = c->BlockManager->blocksMade(k);
  return made;
}

enum class Restart {
  Toggle, // processing switched off and on
  Whole,  // processing off, deactivated, set up again, activated, processing on
};

struct Case {
  Restart restart;
  int block;      // the longest block of the set-up
  int otherBlock; // every other restart sets this one up instead (0: none)
  double rate;
  int channels;
};

std::string nameOf(Case const& c) {
  return std::string(c.restart == Restart::Toggle ? "toggle" : "whole") + ", blocks of " + std::to_string(c.block) +
         (c.otherBlock ? " and " + std::to_string(c.otherBlock) : std::string()) + ", " + std::to_string(int(c.rate)) +
         " Hz, " + std::to_string(c.channels) + " channels";
}

// The component as the case's host holds it: a delay of 1 ms that every channel plays.
std::unique_ptr<qeltest::HostedComponent> host(Case const& k, int block) {
  qeltest::HostedComponent::Host h;
  h.maxBlock = block;
  h.rate = k.rate;
  h.in = h.out = k.channels == 8 ? Steinberg::Vst::SpeakerArr::k71Cine : Steinberg::Vst::SpeakerArr::kStereo;
  auto hosted = std::make_unique<qeltest::HostedComponent>(h);
  if (!hosted->ok)
    return hosted;
  ::CAudioWrapperVST3* c = hosted->c;
  if (k.channels == 8) {
    qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "grouping", {0, 0, 1, 1, 2, 2, 3, 3});
    qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "in-routing", {1, 2, 3, 4, 5, 6, 7, 8});
    qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "out-routing", {1, 2, 3, 4, 5, 6, 7, 8});
  }
  for (int g = 0; g < k.channels / 2; ++g) {
    for (int d = 0; d < 6; ++d)
      c->setParamNormalized(ParamID(qeltest::aDelay(g, d)), digit(d == 2 ? 1 : 0));
    for (int d = 0; d < 5; ++d)
      c->setParamNormalized(ParamID(qeltest::sDelay(g, d)), 0.0);
  }
  return hosted;
}

// One restart of the component in the case's way, with a set-up for blocks of `block` samples.
::testing::AssertionResult restart(::CAudioWrapperVST3* c, Case const& k, int block) {
  if (c->setProcessing(false) != kResultOk)
    return ::testing::AssertionFailure() << "processing off";
  if (k.restart == Restart::Whole) {
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, block, k.rate};
    if (c->setActive(false) != kResultOk || c->setupProcessing(setup) != kResultOk || c->setActive(true) != kResultOk)
      return ::testing::AssertionFailure() << "deactivation, set-up or activation";
  }
  if (c->setProcessing(true) != kResultOk)
    return ::testing::AssertionFailure() << "processing on";
  return ::testing::AssertionSuccess();
}

} // namespace hostrestart

// A host restarts the component 20 times, in each case's way and set-up: from the 2nd restart on,
// the sample blocks made and the process's memory stay as they were (a restart at the same set-up
// reserves nothing new, and one that needs less gives back what it no longer needs), and the audio
// after each restart is what another instance of that set-up plays after its first. Blocks of 64 samples and fewer
// are those whose reserve once fed on itself.
TEST(HostRestart, RestartsReserveNothingNewAndPlayAsAFreshStart) {
  using hostrestart::Restart;
  hostrestart::Case const cases[] = {
      {Restart::Toggle, 64, 0, 48000.0, 2},
      {Restart::Toggle, 1, 0, 44100.0, 2},
      {Restart::Toggle, 32, 0, 192000.0, 8},
      {Restart::Toggle, 1024, 0, 44100.0, 8},
      {Restart::Whole, 64, 0, 44100.0, 8},
      {Restart::Whole, 32, 0, 48000.0, 2},
      {Restart::Whole, 128, 0, 48000.0, 2},
      {Restart::Whole, 4096, 0, 192000.0, 2},
      {Restart::Whole, 64, 1024, 48000.0, 2},
      {Restart::Whole, 1024, 64, 192000.0, 8},
  };
  constexpr int kRestarts = 20;
  // Long enough for the delay of 1 ms to be heard at every rate.
  constexpr size_t kHeard = 512;
  for (hostrestart::Case const& k : cases) {
    SCOPED_TRACE(hostrestart::nameOf(k));
    // What an instance plays after its first restart, for each block size of the case: the
    // restart forgot the old signal, and the delay's change from the default has long ended.
    std::map<int, std::vector<std::vector<float>>> fresh;
    for (int block : {k.block, k.otherBlock}) {
      if (block == 0)
        continue;
      auto reference = hostrestart::host(k, block);
      ASSERT_TRUE(reference->ok);
      hostrestart::Buffers buffers(k.channels, kHeard);
      ASSERT_TRUE(buffers.play(reference->c, block));
      ASSERT_TRUE(hostrestart::restart(reference->c, k, block));
      ASSERT_TRUE(buffers.play(reference->c, block));
      double energy = 0.0;
      for (auto const& channel : buffers.out)
        for (float v : channel)
          energy += double(v) * v;
      ASSERT_GT(energy, 0.0) << "a new instance plays nothing to compare";
      fresh[block] = buffers.out;
    }

    auto hosted = hostrestart::host(k, k.block);
    ASSERT_TRUE(hosted->ok);
    ::CAudioWrapperVST3* const c = hosted->c;
    hostrestart::Buffers buffers(k.channels, kHeard);
    ASSERT_TRUE(buffers.play(c, k.block));
    // Nothing of the test itself is made or freed on the heap from here on: the heap's bytes in use
    // are the component's alone.
    hostrestart::BlockCounts madeAtSecond{};
    size_t memoryAtSecond = 0;
    for (int restart = 1; restart <= kRestarts; ++restart) {
      int const block = k.otherBlock != 0 && restart % 2 == 1 ? k.otherBlock : k.block;
      ASSERT_TRUE(hostrestart::restart(c, k, block)) << "restart " << restart;
      // Checked at once: a reserve that grows stops the case before it takes the machine's memory.
      if (restart == 2) {
        madeAtSecond = hostrestart::blocksMade(c);
      } else if (restart > 2 && block == k.block) {
        ASSERT_EQ(hostrestart::blocksMade(c), madeAtSecond) << "sample blocks of each size class at restart " << restart;
      }
      ASSERT_TRUE(buffers.play(c, block));
      for (int ch = 0; ch < k.channels; ++ch) {
        std::vector<float> const& expected = fresh[block][size_t(ch)];
        size_t first = 0;
        while (first < kHeard && buffers.out[size_t(ch)][first] == expected[first])
          ++first;
        ASSERT_EQ(first, kHeard) << "channel " << ch << " differs first at sample " << first << " at restart " << restart;
      }
      if (restart == 2)
        memoryAtSecond = hostrestart::processMemory();
    }
    EXPECT_EQ(hostrestart::processMemory(), memoryAtSecond) << "bytes of the heap and the histories";
  }
}

namespace hostrestart {

// Sets a group's delay as the host does: each digit of the milliseconds (in hundredths) and of the
// samples.
void setDelay(::CAudioWrapperVST3* c, long hundredths, long samples, int group = 0) {
  for (int d = 0; d < 6; ++d, hundredths /= 10)
    c->setParamNormalized(ParamID(qeltest::aDelay(group, d)), digit(int(hundredths % 10)));
  for (int d = 0; d < 5; ++d, samples /= 10)
    c->setParamNormalized(ParamID(qeltest::sDelay(group, d)), digit(int(samples % 10)));
}

// Where the loudest sample of the channel lies, from sample 1 on (the dry signal, if any, left out).
size_t loudest(std::vector<float> const& channel) {
  size_t at = 1;
  for (size_t i = 1; i < channel.size(); ++i)
    if (std::fabs(channel[i]) > std::fabs(channel[at]))
      at = i;
  return at;
}

} // namespace hostrestart

// A host restarts its engine with another block size while its transport stands (deactivated, set
// up again, activated), and its first roll starts with automation that changes two digits of the
// delay at the first sample: from 120 ms + 2048 samples to 250 ms + 2048. That block plays the new
// delay, both digits of it, in both directions of the block size and with or without an empty
// block (the host's flush of parameters) between the activation and the roll.
TEST(HostRestart, TwoDigitsChangedAtTheFirstSampleAfterAnEngineRestartBothPlay) {
  struct Case {
    int from, to;
    bool emptyBlock;
    bool processingToo; // processing switched off before the deactivation and on after the activation
  };
  Case const cases[] = {{64, 1024, false, false}, {64, 1024, true, false}, {1024, 64, false, false},
                        {1024, 64, true, false},  {64, 1024, true, true},   {1024, 64, false, true}};
  double const rate = 48000.0;
  size_t const expectedAt = 12000 + 2048;
  for (Case const& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " to " + std::to_string(k.to) + (k.emptyBlock ? ", an empty block between" : "") +
                 (k.processingToo ? ", processing switched off and on" : ""));
    qeltest::HostedComponent::Host h;
    h.maxBlock = k.from;
    h.rate = rate;
    qeltest::HostedComponent hosted(h);
    ASSERT_TRUE(hosted.ok);
    ::CAudioWrapperVST3* const c = hosted.c;
    hostrestart::setDelay(c, 12000, 2048);
    hostrestart::Buffers silence(2, 8192);
    for (auto& channel : silence.in)
      std::fill(channel.begin(), channel.end(), 0.0f);
    ASSERT_TRUE(silence.play(c, k.from));

    if (k.processingToo) {
      ASSERT_EQ(c->setProcessing(false), Steinberg::kResultOk);
    }
    ASSERT_EQ(c->setActive(false), Steinberg::kResultOk);
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, k.to, rate};
    ASSERT_EQ(c->setupProcessing(setup), Steinberg::kResultOk);
    ASSERT_EQ(c->setActive(true), Steinberg::kResultOk);
    if (k.processingToo) {
      ASSERT_EQ(c->setProcessing(true), Steinberg::kResultOk);
    }
    hostrestart::Buffers roll(2, expectedAt + 4096);
    for (auto& channel : roll.in) {
      std::fill(channel.begin(), channel.end(), 0.0f);
      channel[0] = 1.0f;
    }
    float* ins[] = {roll.in[0].data(), roll.in[1].data()};
    float* outs[] = {roll.out[0].data(), roll.out[1].data()};
    if (k.emptyBlock) {
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, 0), Steinberg::kResultOk);
    }
    // The first block with the two points at offset 0, then the rest of the roll.
    {
      qelvst3test::CTestQueue hundreds(Steinberg::Vst::ParamID(qeltest::aDelay(0, 4)), {{0, hostrestart::digit(2)}});
      qelvst3test::CTestQueue tens(Steinberg::Vst::ParamID(qeltest::aDelay(0, 3)), {{0, hostrestart::digit(5)}});
      qelvst3test::CTestChanges changes;
      changes.add(&hundreds);
      changes.add(&tens);
      ASSERT_EQ(qelvst3test::processBlock32(c, ins, 2, outs, 2, k.to, &changes), Steinberg::kResultOk);
    }
    hostrestart::Buffers rest(2, roll.in[0].size() - size_t(k.to));
    for (size_t ch = 0; ch < 2; ++ch)
      std::fill(rest.in[ch].begin(), rest.in[ch].end(), 0.0f);
    ASSERT_TRUE(rest.play(c, k.to));
    for (size_t ch = 0; ch < 2; ++ch) {
      std::copy(rest.out[ch].begin(), rest.out[ch].end(), roll.out[ch].begin() + k.to);
      EXPECT_EQ(hostrestart::loudest(roll.out[ch]), expectedAt) << "channel " << ch << " (120 ms + 2048 at "
                                                               << 5760 + 2048 << ", 150 ms + 2048 at " << 7200 + 2048
                                                               << ", 220 ms + 2048 at " << 10560 + 2048 << ")";
      EXPECT_GT(std::fabs(roll.out[ch][expectedAt]), 0.5f);
    }
  }
}

namespace hostrestart {

// How the host brings Bypass back before it restarts: by a point of its automation, then a
// processing toggle or the whole restart; by a state (as a project's undo or a preset of the host
// does); or through the controller's value, each then with the whole restart.
enum class SwitchBack { PointThenToggle, PointThenWhole, StateThenWhole, ValueThenWhole };

char const* nameOf(SwitchBack s) {
  switch (s) {
  case SwitchBack::PointThenToggle:
    return "a point, then processing switched off and on";
  case SwitchBack::PointThenWhole:
    return "a point, then the whole restart";
  case SwitchBack::StateThenWhole:
    return "a state, then the whole restart";
  case SwitchBack::ValueThenWhole:
    return "the controller's value, then the whole restart";
  }
  return "";
}

// One block of silence through the component, with Bypass points when given.
bool playSilence(::CAudioWrapperVST3* c, int samples, std::vector<std::pair<Steinberg::int32, double>> bypassPoints = {}) {
  size_t const n = size_t(samples);
  std::vector<float> in0(n, 0.0f), in1(n, 0.0f), out0(n, 0.0f), out1(n, 0.0f);
  float* ins[] = {in0.data(), in1.data()};
  float* outs[] = {out0.data(), out1.data()};
  qelvst3test::CTestQueue points(ParamID(qeltest::kBypass), std::move(bypassPoints));
  qelvst3test::CTestChanges changes;
  changes.add(&points);
  return qelvst3test::processBlock32(c, ins, 2, outs, 2, samples, &changes) == kResultOk;
}

// Plays a click at sample 0 into both channels, then silence, `samples` in all, in blocks of
// `block`, and gives back channel 0.
std::vector<float> playClick(::CAudioWrapperVST3* c, int block, size_t samples) {
  Buffers click(2, samples);
  for (auto& channel : click.in) {
    std::fill(channel.begin(), channel.end(), 0.0f);
    channel[0] = 1.0f;
  }
  if (!click.play(c, block))
    return {};
  return click.out[0];
}

} // namespace hostrestart

// Bypass switched one way by a point at offset 0 and back again before its fade ends (its raised
// cosine runs for 15 ms, 720 samples at 48 kHz), the host then restarts the component: from one
// block up to twice the fade after the first switch. What plays after the restart follows the value
// the host reads: a click comes out at the delay (120 ms + 2048 samples) with Bypass off, dry at
// once with it on, and the same a second later.
TEST(HostRestart, ARestartInsideTheBypassFadePlaysWhatBypassReads) {
  using hostrestart::SwitchBack;
  using Steinberg::kResultOk;
  using Steinberg::Vst::ParamID;
  constexpr double kRate = 48000.0;
  constexpr int kFade = 720;
  constexpr size_t kDelay = 5760 + 2048;
  constexpr size_t kSecond = 48000;
  for (int block : {32, 64, 128, 1024}) {
    for (SwitchBack how : {SwitchBack::PointThenToggle, SwitchBack::PointThenWhole, SwitchBack::StateThenWhole,
                           SwitchBack::ValueThenWhole}) {
      // The gaps from the first switch to the restart, in whole blocks: one block, half the fade,
      // the fade and twice the fade, each rounded up.
      std::vector<int> gaps;
      for (int samples : {block, kFade / 2, kFade, 2 * kFade}) {
        int const gap = (samples + block - 1) / block * block;
        if (std::find(gaps.begin(), gaps.end(), gap) == gaps.end())
          gaps.push_back(gap);
      }
      for (int gap : gaps) {
        for (bool endsOn : {false, true}) {
          SCOPED_TRACE("blocks of " + std::to_string(block) + ", " + hostrestart::nameOf(how) + ", restart " +
                       std::to_string(gap) + " samples after the first switch, Bypass back " + (endsOn ? "on" : "off"));
          qeltest::HostedComponent::Host h;
          h.maxBlock = block;
          h.rate = kRate;
          qeltest::HostedComponent hosted(h);
          ASSERT_TRUE(hosted.ok);
          ::CAudioWrapperVST3* const c = hosted.c;
          hostrestart::setDelay(c, 12000, 2048);
          double const from = endsOn ? 1.0 : 0.0;
          double const away = 1.0 - from;
          c->setParamNormalized(ParamID(qeltest::kBypass), from);
          // Long past every fade of the set-up: the instance plays, Bypass where it starts.
          for (int played = 0; played < 4 * kFade + block; played += block)
            ASSERT_TRUE(hostrestart::playSilence(c, block));
          // The state to go back to, taken while Bypass is where it ends.
          qelvst3test::CTestStream state;
          if (how == SwitchBack::StateThenWhole) {
            ASSERT_EQ(c->getState(&state), kResultOk);
          }

          bool const byPoint = how == SwitchBack::PointThenToggle || how == SwitchBack::PointThenWhole;
          for (int played = 0; played < gap; played += block) {
            std::vector<std::pair<Steinberg::int32, double>> points;
            if (played == 0)
              points.emplace_back(0, away);
            // The point back lies in the last block before the restart (half-way, when that
            // block is the first).
            if (byPoint && played + block == gap)
              points.emplace_back(played == 0 ? block / 2 : 0, from);
            ASSERT_TRUE(hostrestart::playSilence(c, block, points));
          }
          if (how == SwitchBack::StateThenWhole) {
            qelvst3test::CTestStream again(state.Bytes);
            ASSERT_EQ(c->setState(&again), kResultOk);
          } else if (how == SwitchBack::ValueThenWhole) {
            ASSERT_EQ(c->setParamNormalized(ParamID(qeltest::kBypass), from), kResultOk);
          }
          hostrestart::Case const k{how == SwitchBack::PointThenToggle ? hostrestart::Restart::Toggle
                                                                       : hostrestart::Restart::Whole,
                                    block, 0, kRate, 2};
          ASSERT_TRUE(hostrestart::restart(c, k, block));

          bool const readsOn = c->getParamNormalized(ParamID(qeltest::kBypass)) >= 0.5;
          EXPECT_EQ(readsOn, endsOn) << "the host's value";
          for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(click == 0 ? "a click at once" : "a click a second later");
            if (click == 1) {
              for (size_t played = 0; played < kSecond; played += size_t(block))
                ASSERT_TRUE(hostrestart::playSilence(c, block));
            }
            std::vector<float> const out = hostrestart::playClick(c, block, kDelay + size_t(block));
            ASSERT_EQ(out.size(), kDelay + size_t(block));
            if (readsOn) {
              EXPECT_GT(out[0], 0.5f) << "dry with Bypass on";
              EXPECT_LT(std::fabs(out[kDelay]), 1e-3f) << "no echo with Bypass on";
            } else {
              EXPECT_LT(std::fabs(out[0]), 1e-3f) << "nothing dry with Bypass off";
              EXPECT_GT(out[kDelay], 0.5f) << "the echo at 120 ms + 2048 samples with Bypass off";
            }
          }
        }
      }
    }
  }
}

namespace hostrestart {

// An edit whose fade a restart can cut, made on top of the set-up of `fadeCutInstance`: `edit`
// with true makes it, with false takes it back.
struct FadedEdit {
  char const* what;
  std::function<void(::CAudioWrapperVST3*, bool)> edit;
};

void setValues(::CAudioWrapperVST3* c, char const* name, int group, std::vector<double> const& values) {
  qeltest::setGroupValues(c->ProcessEnv.paramCollector, qel::CString(name), group, values);
}

// Channel 0 in group 0, delayed 10 ms (480 samples at 48 kHz), channel 1 in group 1, delayed 20 ms:
// every edit below changes what one of them plays.
std::unique_ptr<qeltest::HostedComponent> fadeCutInstance(int block) {
  qeltest::HostedComponent::Host h;
  h.maxBlock = block;
  auto hosted = std::make_unique<qeltest::HostedComponent>(h);
  if (!hosted->ok)
    return hosted;
  ::CAudioWrapperVST3* const c = hosted->c;
  qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "grouping", {0, 1, 2, 2, 3, 3, 4, 4});
  setDelay(c, 1000, 0, 0);
  setDelay(c, 2000, 0, 1);
  return hosted;
}

// Plays a click into each channel (of its own height and sign) at sample 0 and again at 2048,
// 4096 samples in all, and gives back what came out.
std::vector<std::vector<float>> playClicks(::CAudioWrapperVST3* c, int block) {
  Buffers clicks(2, 4096);
  for (size_t ch = 0; ch < 2; ++ch) {
    std::fill(clicks.in[ch].begin(), clicks.in[ch].end(), 0.0f);
    clicks.in[ch][0] = clicks.in[ch][2048] = ch == 0 ? 1.0f : -0.5f;
  }
  if (!clicks.play(c, block))
    return {};
  return clicks.out;
}

} // namespace hostrestart

// The other fades a restart can cut: the group solo's and the output gain's crossfades (mute, gain),
// the routers' hold and fades (routing, grouping), the mid/side coders' switch and the delay line's
// move to a new delay. Each edit is made while the instance plays, taken back or not one block later,
// and the host restarts one block after that, inside every one of those fades (15 ms, 720 samples).
// From the restart on the instance plays what another instance with the same parameters plays after
// its own restart.
TEST(HostRestart, ARestartInsideAnyFadePlaysWhatTheParametersAsk) {
  using hostrestart::setValues;
  hostrestart::FadedEdit const edits[] = {
      {"group 0 soloed",
       [](::CAudioWrapperVST3* c, bool on) {
         setValues(c, "plugin.modMain.io-params.channel-group-solo", 0, {on ? 1.0 : 0.0});
       }},
      {"group 1 turned down",
       [](::CAudioWrapperVST3* c, bool on) { setValues(c, "plugin.modMain.modOutGain.gain", 1, {on ? 0.25 : 1.0}); }},
      {"outputs swapped",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "out-routing",
                                  on ? std::vector<double>{2, 1, 0, 0, 0, 0, 0, 0} : std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0});
       }},
      {"channel 1 moved to group 0",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "grouping",
                                  on ? std::vector<double>{0, 0, 2, 2, 3, 3, 4, 4} : std::vector<double>{0, 1, 2, 2, 3, 3, 4, 4});
       }},
      {"a mid/side pair",
       [](::CAudioWrapperVST3* c, bool on) {
         qeltest::setRoutingTable(c->ProcessEnv.paramCollector, "ms-pairs",
                                  on ? std::vector<double>{1, 1, 0, 0, 0, 0, 0, 0} : std::vector<double>(8, 0.0));
       }},
      {"group 0's delay halved", [](::CAudioWrapperVST3* c, bool on) { hostrestart::setDelay(c, on ? 500 : 1000, 0, 0); }},
  };
  constexpr int kSettle = 4 * 720;
  for (hostrestart::FadedEdit const& e : edits) {
    for (int block : {32, 128}) {
      for (hostrestart::Restart how : {hostrestart::Restart::Toggle, hostrestart::Restart::Whole}) {
        // What the instance plays without the edit: the one taken back plays it.
        std::vector<std::vector<float>> unedited;
        for (bool takenBack : {true, false}) {
          SCOPED_TRACE(std::string(e.what) + (takenBack ? " and taken back" : "") + ", blocks of " + std::to_string(block) +
                       (how == hostrestart::Restart::Toggle ? ", processing switched off and on" : ", the whole restart"));
          hostrestart::Case const k{how, block, 0, 48000.0, 2};
          // The instance that has the final parameters all along.
          auto reference = hostrestart::fadeCutInstance(block);
          ASSERT_TRUE(reference->ok);
          if (!takenBack)
            e.edit(reference->c, true);
          for (int played = 0; played < kSettle; played += block)
            ASSERT_TRUE(hostrestart::playSilence(reference->c, block));
          ASSERT_TRUE(hostrestart::restart(reference->c, k, block));
          std::vector<std::vector<float>> const expected = hostrestart::playClicks(reference->c, block);
          ASSERT_EQ(expected.size(), 2u);
          if (takenBack)
            unedited = expected;
          else
            ASSERT_NE(expected, unedited) << "the edit changes what plays";

          auto hosted = hostrestart::fadeCutInstance(block);
          ASSERT_TRUE(hosted->ok);
          ::CAudioWrapperVST3* const c = hosted->c;
          for (int played = 0; played < kSettle; played += block)
            ASSERT_TRUE(hostrestart::playSilence(c, block));
          e.edit(c, true);
          ASSERT_TRUE(hostrestart::playSilence(c, block));
          if (takenBack) {
            e.edit(c, false);
            ASSERT_TRUE(hostrestart::playSilence(c, block));
          }
          ASSERT_TRUE(hostrestart::restart(c, k, block));
          std::vector<std::vector<float>> const out = hostrestart::playClicks(c, block);
          ASSERT_EQ(out.size(), 2u);
          for (size_t ch = 0; ch < 2; ++ch) {
            size_t first = 0;
            while (first < out[ch].size() && std::fabs(out[ch][first] - expected[ch][first]) < 1e-6f)
              ++first;
            EXPECT_EQ(first, out[ch].size()) << "channel " << ch << " differs first at sample " << first << ": "
                                             << out[ch][std::min(first, out[ch].size() - 1)] << " for "
                                             << expected[ch][std::min(first, out[ch].size() - 1)];
          }
        }
      }
    }
  }
}
