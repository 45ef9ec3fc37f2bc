// A change met by a refused block at any one of its steps, as a system without memory refuses it:
// the change is made whole or dropped whole, so that what the host reads back, what the
// instance's own side holds and what plays are one value, and the log says a change was dropped
// exactly when one was. The k-th block the call asks for is refused (every k, or a stride past the
// first steps; see the case), each in a process of its own, forked where the call starts from a
// worker that prepared the instance (Support/RefusalWorkers.h), that must end normally (a crash
// names its signal there).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Support/ConsoleCapture.h"
#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"
#include "Support/RefusalWorkers.h"
#include "Support/RefuseBlocks.h"
#include "Vst3/CAudioWrapperVST3Parameter.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"

namespace refusedstep {

using Steinberg::Vst::ParamID;
using qeltest::check;

constexpr int kBlock = qeltest::BlockPlayer::kBlock;
constexpr double kRate = 48000.0;
// The digit the cases change: the first delay's tens of milliseconds.
constexpr int kDigit = 3;
ParamID tag(int digit) { return ParamID(qeltest::aDelay(0, digit)); }

// The first delay in samples from digit values 0 to 9 (hundredths of a millisecond, then samples).
long samplesOf(std::function<double(ParamID)> const& digit) {
  double hundredths = 0.0, samples = 0.0;
  for (int d = 5; d >= 0; --d)
    hundredths = hundredths * 10.0 + double(std::lround(digit(ParamID(qeltest::aDelay(0, d))) * 9.0));
  for (int d = 4; d >= 0; --d)
    samples = samples * 10.0 + double(std::lround(digit(ParamID(qeltest::sDelay(0, d))) * 9.0));
  return std::lround(hundredths / 100.0 * kRate / 1000.0) + long(samples);
}

// As the host reads it back.
long hostDelay(::CAudioWrapperVST3* c) {
  return samplesOf([c](ParamID id) { return c->getParamNormalized(id); });
}

// As the instance's own side holds it (what its editor and its saved state read).
long heldDelay(::CAudioWrapperVST3* c) {
  return samplesOf([c](ParamID id) {
    auto* p = dynamic_cast<CAudioWrapperVST3Parameter*>(c->getParameterObject(id));
    return p && p->getExtParam() ? p->getExtParam()->readAutomationValue() : -1.0;
  });
}

// As it plays on the first channel: after a second of silence (every fade is over), where one
// impulse comes out within `longest` samples; -1 where it does not.
long playedDelay(::CAudioWrapperVST3* c, long longest) {
  qeltest::BlockPlayer p;
  for (int b = 0; b < int(kRate) / kBlock; ++b)
    check(p.block(c), "a block of silence failed");
  float peak = 0.0f;
  long at = -1;
  for (long b = 0; b * kBlock <= longest + kBlock; ++b) {
    p.in[0][0] = p.in[1][0] = b == 0 ? 1.0f : 0.0f;
    check(p.block(c), "a block failed");
    for (int i = 0; i < kBlock; ++i)
      if (std::fabs(p.out[0][i]) > peak) {
        peak = std::fabs(p.out[0][i]);
        at = b * kBlock + i;
      }
  }
  return peak > 0.5f ? at : -1;
}

struct Case {
  char const* name;
  // Prepares the instance (without refusal) and gives the call, which runs on the thread that
  // plays: the refusal reaches whichever side the call makes its change on.
  std::function<std::function<void()>(::CAudioWrapperVST3*)> prepare;
};

std::vector<Case> const& cases() {
  static std::vector<Case> const all = {
      // The host's value, which the instance applies and hands to the processes as an event.
      {"a value",
       [](::CAudioWrapperVST3* c) -> std::function<void()> {
         return [c] { c->setParamNormalized(tag(kDigit), 7.0 / 9.0); };
       }},
      // A state saved with another delay, restored.
      {"a state",
       [](::CAudioWrapperVST3* c) -> std::function<void()> {
         double const was = c->getParamNormalized(tag(kDigit));
         c->setParamNormalized(tag(kDigit), 7.0 / 9.0);
         std::string const saved = qeltest::stateOf(c);
         c->setParamNormalized(tag(kDigit), was);
         return [c, saved] {
           qelvst3test::CTestStream stream(saved);
           c->setState(&stream);
         };
       }},
      // A point of the host's automation, played in a block: the refusal is the audio thread's.
      {"a host point",
       [](::CAudioWrapperVST3* c) -> std::function<void()> {
         return [c] {
           qelvst3test::CTestQueue queue(tag(kDigit), {{0, 2.0 / 9.0}});
           qelvst3test::CTestChanges changes;
           changes.add(&queue);
           qeltest::BlockPlayer p;
           check(p.block(c, &changes), "the block with the host's point failed");
         };
       }},
  };
  return all;
}

// The end of a child that the k-th block never reached: the sweep is over.
constexpr int kPastTheEnd = 4;

// The course of a worker: the instance and the call prepared, then in each run forked from there
// the call with its k-th block refused (0: none, to count them) and the checks after it.
[[noreturn]] void course(Case const& row) {
  qeltest::HostedComponent hosted;
  if (!hosted.ok)
    ::_exit(2);
  ::CAudioWrapperVST3* const c = hosted.c;
  std::function<void()> const call = row.prepare(c);
  long const before = hostDelay(c);
  check(before == heldDelay(c) && before == playedDelay(c, before),
        "before the call the host, the instance and the sound disagree: the checks cannot run");
  qeltest::endCheckedChildIfFailed();

  long const k = qeltest::RefusalWorkers::forkRun();
  int refused = 0;
  std::string said;
  {
    qeltest::ConsoleCapture console;
    {
      qeltest::RefuseBlocks refuse(k);
      call();
      refused = refuse.refused();
      qeltest::RefusalWorkers::tellAsked(refuse.asked());
    }
    // What the audio thread left for the main thread is done, as the host's next read does it.
    c->handleAudioNotices();
    console.detach();
    for (auto const& line : console.lines)
      said += line + "\n";
  }
  if (refused == 0)
    ::_exit(kPastTheEnd);

  long const host = hostDelay(c), held = heldDelay(c);
  long const played = playedDelay(c, std::max({before, host, held}));
  check(host == held && host == played, "the host reads " + std::to_string(host) + " samples, the instance holds " +
                                            std::to_string(held) + ", and " + std::to_string(played) +
                                            " play (-1: no impulse)");
  check(qeltest::agreeing(c->ProcessEnv.paramCollector).count("plugin.modMain.modMerivane.adelay") == 1,
        "the audio side of the delays holds other values than the instance");
  // A change that was not made is told: the log says what failed.
  if (host == before)
    check(!said.empty(), "the change was not made, and the log says nothing of it");
  hosted.letGo();
  qeltest::endCheckedChild();
}

std::string runEnd(qeltest::ForkedChild& child) {
  if (!child.endsWithin(120))
    return "the call hung";
  return child.end({{2, "the instance did not start"},
                    {3, "a check failed"},
                    {kPastTheEnd, "the call never asked for the block refused"},
                    {qeltest::RefusalWorkers::kCourseEnded, "the set-up ended before the call"}});
}

} // namespace refusedstep

TEST(RefusedStep, AChangeRefusedAtAnyStepLeavesTheHostTheInstanceAndTheSoundOnOneValue) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  for (refusedstep::Case const& row : refusedstep::cases()) {
    SCOPED_TRACE(row.name);
    double const cpuAtStart = qeltest::childrenProcessorSeconds();
    std::vector<long> ks;
    {
      qeltest::RefusalWorkers workers([&row] { refusedstep::course(row); }, refusedstep::runEnd);
      // The count, with no block refused: that run ends as past the end.
      qeltest::RefusalRun const counted = workers.count();
      ASSERT_NE(counted.ended.find("code " + std::to_string(refusedstep::kPastTheEnd)), std::string::npos)
          << counted.ended;
      ASSERT_GE(counted.asked, 0) << "the run with every block given told no count";
      EXPECT_GE(counted.asked, 1) << "the call asked for no block: the refusal never reached it";
      // Every step up to the 32nd, then every fifth, so that the ordinary suite stays quick under
      // the sanitizers too (some 700 steps of a state, each a process); QEL_REFUSAL_SWEEP=all
      // tries every k.
      bool const everyK = qeltest::refusalSweepOfEveryK();
      for (long k = 1; k <= counted.asked; k += everyK || k < 32 ? 1 : 5)
        ks.push_back(k);
      for (qeltest::RefusalRun const& run : workers.run(ks))
        EXPECT_EQ(run.ended, "") << "the block refused: " << run.k << " of " << counted.asked;
    }
    double const cpu = qeltest::childrenProcessorSeconds() - cpuAtStart;
    std::printf("[ step     ] %s: %zu runs; %.1f s of processor, %.3f s a run, %zu at once\n", row.name, ks.size(), cpu,
                cpu / double(ks.size() + 1), qeltest::RefusalWorkers::jobsFor(ks.size()));
  }
}
