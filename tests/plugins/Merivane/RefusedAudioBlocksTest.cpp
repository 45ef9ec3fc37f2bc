// The audio thread's own blocks refused in the blocks after a host's or the editor's call, as on
// a system whose memory runs out while the instance plays: the k-th block that the audio thread
// asks the pooled allocator for in the 30 blocks after the call is refused (or that one and every
// later one), for every k, each in a process of its own, forked where the blocks start from a
// worker that made the instance and the call (Support/RefusalWorkers.h). Each call is tried as the
// instance stands after its start, with its sample blocks reserved, and without them (a reserve
// that the system refused), where every block the graph plays through is a new one. The process
// must end normally (a crash names its signal there); once memory is back, the instance and a twin
// that met the same call and blocks with every block given agree: what the host reads, what the
// audio side holds and what plays, sample by sample.
//
// Every k of a short row is tried; a long row's are sampled (Support/RefusalSweep.h), and
// QEL_REFUSAL_SWEEP=all tries every k.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryStream.h"
#include "Support/ErrorText.h"
#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"
#include "Support/RefusalWorkers.h"
#include "Support/RefuseBlocks.h"
#include "UI/CSharedBanks.h"
#include "Vst3/HostCallGuard.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"

namespace audioblocks {

using Steinberg::Vst::ParamID;
using qeltest::check;

constexpr int kBlock = qeltest::BlockPlayer::kBlock;
constexpr double kRate = 48000.0;
// The blocks after the call in which the audio thread's blocks are refused.
constexpr int kRefusedBlocks = 30;
// Then, with memory back, a second of silence (every fade is over) and the blocks compared: the
// longest delay (12 s) and a little more.
constexpr int kSettleBlocks = int(kRate) / kBlock;
constexpr int kComparedBlocks = int(12.5 * kRate) / kBlock;
ParamID const kProgram = 999;
ParamID digit() { return ParamID(qeltest::aDelay(0, 3)); }

// The routing preset of the shared bank with that name, as the editor sends it; empty where the
// bank has none.
std::string routingRecord(char const* name) {
  qel::CAudioPresetBankList banks;
  bool read = false;
  if (qel::loadSharedBankItem(qel::AppDataGlobal, qel::CString("routing-presets-sys"), true, banks, read) != 0 ||
      banks.getCount() == 0)
    return std::string();
  std::string const wanted = std::string(":") + name;
  for (int i = 0; i < banks[0].getItemCount(); ++i) {
    std::string const full = qeltest::text(banks[0][i].Name);
    if (full.size() < wanted.size() || full.compare(full.size() - wanted.size(), wanted.size(), wanted) != 0)
      continue;
    qel::CWriteSeqBuffer buffer(256);
    if (banks[0][i].exportData(buffer) != 0)
      return std::string();
    qel::CByteBuffer bytes;
    buffer.moveToBuffer(bytes);
    return std::string(reinterpret_cast<char const*>(bytes.data()), size_t(bytes.capacity()));
  }
  return std::string();
}

// The routing preset from the editor, through the guard of the host's calls as its commands come.
bool activateRouting(::CAudioWrapperVST3* c, char const* name) {
  auto* routing =
      dynamic_cast<qel::CAudioParamRegistry*>(c->RootObject->findObject(qel::CString("plugin.param-registry-io")));
  std::string const record = routingRecord(name);
  if (routing == nullptr || record.empty())
    return false;
  qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(record.data()), int(record.size()));
  qelvst3::guardHostCall("a routing preset", [&] { routing->activatePreset(reader, false, -1); });
  return true;
}

struct Row {
  char const* name;
  // Makes the call on the instance, with every block given (a host's call, or the editor's
  // through the guard of the host's calls); false where it could not be made.
  std::function<bool(::CAudioWrapperVST3*)> call;
  // The call is a point of the host's automation in the first block after it: Bypass on.
  bool bypassPoint = false;
  // A fault still open after this call: the ordinary suite skips the row and says why; the full
  // sweep (QEL_REFUSAL_SWEEP=all or open) runs it.
  char const* open = nullptr;
};

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      {"a value",
       [](::CAudioWrapperVST3* c) { return c->setParamNormalized(digit(), 7.0 / 9.0) == Steinberg::kResultOk; }},
      {"Bypass", [](::CAudioWrapperVST3*) { return true; }, true},
      {"a program",
       [](::CAudioWrapperVST3* c) {
         int const program = c->getProgramCount() > 8 ? 8 : c->getProgramCount() - 1;
         return program > 0 &&
                c->setParamNormalized(kProgram, c->plainParamToNormalized(kProgram, program)) == Steinberg::kResultOk;
       }},
      {"a state restored",
       [](::CAudioWrapperVST3* c) {
         double const was = c->getParamNormalized(digit());
         c->setParamNormalized(digit(), 7.0 / 9.0);
         c->setParamNormalized(ParamID(qeltest::kBypass), 1.0);
         std::string const saved = qeltest::stateOf(c);
         c->setParamNormalized(digit(), was);
         c->setParamNormalized(ParamID(qeltest::kBypass), 0.0);
         check(qeltest::playSilence(c), "a block before the state failed");
         qelvst3test::CTestStream stream(saved);
         return c->setState(&stream) == Steinberg::kResultOk;
       }},
      // A preset that changes nothing a stereo host hears (the third channel's routing and group).
      {"a routing preset", [](::CAudioWrapperVST3* c) { return activateRouting(c, "2.1 Stereo"); }},
      // The two channels into groups and a mid/side pair of their own: the coder, the grouping.
      {"a mid/side routing preset", [](::CAudioWrapperVST3* c) { return activateRouting(c, "Mid-Side Stereo"); }},
      // Every input mixed into one channel that every output plays: the mix, the routes' fades.
      {"a mono routing preset", [](::CAudioWrapperVST3* c) { return activateRouting(c, "Force Mono"); }},
  };
  return all;
}

// The blocks after the call, the first with the host's point where the row has one.
void playBlocksAfter(Row const& row, ::CAudioWrapperVST3* c) {
  qelvst3test::CTestQueue bypass(ParamID(qeltest::kBypass), {{100, 1.0}});
  qelvst3test::CTestChanges changes;
  changes.add(&bypass);
  qeltest::BlockPlayer p;
  for (int b = 0; b < kRefusedBlocks; ++b)
    check(p.block(c, b == 0 && row.bypassPoint ? &changes : nullptr), "a block after the call failed");
}

// A second of silence with memory back; then what the audio thread left for the main thread is
// done, as the host's next call does it.
void playSettle(::CAudioWrapperVST3* c) {
  check(qeltest::playSilence(c, kSettleBlocks), "a block of silence failed");
  c->handleAudioNotices();
}

// The course of a worker: the instance and its twin, each with the call made and (the twin) the
// blocks after it played; then in each run, forked from there, the instance's blocks with the k-th
// block of its audio thread refused (0: none, to count them) and the checks.
void courseOf(Row const& row, bool fromTheKthOn, bool noSpareBlocks);

[[noreturn]] void course(Row const& row, bool fromTheKthOn, bool noSpareBlocks) {
  courseOf(row, fromTheKthOn, noSpareBlocks);
  qeltest::endCheckedChild();
}

void courseOf(Row const& row, bool fromTheKthOn, bool noSpareBlocks) {
  qeltest::HostedComponent hosted, twin;
  if (!hosted.ok || !twin.ok)
    ::_exit(2);
  ::CAudioWrapperVST3* const c = hosted.c;
  for (::CAudioWrapperVST3* each : {c, twin.c}) {
    check(qeltest::playSilence(each), "a block before the call failed");
    check(row.call(each), "the call could not be made");
  }
  if (noSpareBlocks) {
    for (int k = 0; k < qel::CDSPBlockManager::kLargeClass; ++k)
      c->BlockManager->freeBlocksBeyond(k, 0);
  }
  playBlocksAfter(row, twin.c);
  playSettle(twin.c);
  // What the twin's audio side came to hold: the call's changes among it, which the instance's
  // audio side must come to hold too, however its hand-out went.
  std::set<std::string> const agreed = qeltest::agreeing(twin.c->ProcessEnv.paramCollector);
  qeltest::endCheckedChildIfFailed();

  long const k = qeltest::RefusalWorkers::forkRun();
  long asked = 0;
  int refused = 0;
  {
    qeltest::RefuseBlocks refuse(k > 0 ? k : 1L << 40, fromTheKthOn);
    playBlocksAfter(row, c);
    asked = refuse.asked();
    refused = refuse.refused();
  }
  qeltest::RefusalWorkers::tellAsked(asked);
  check(k == 0 || refused > 0, "the block refused was never asked for");
  playSettle(c);

  // What the host reads and what the audio side holds: the twin's values, the instance's own.
  std::string const lost = qeltest::lostNames(agreed, qeltest::agreeing(c->ProcessEnv.paramCollector));
  check(lost.empty(), "the audio side holds other values than the instance of:" + lost);
  for (int i = 0; i < c->getParameterCount(); ++i) {
    Steinberg::Vst::ParameterInfo info{};
    c->getParameterInfo(i, info);
    check(c->getParamNormalized(info.id) == twin.c->getParamNormalized(info.id),
          "the host reads another value of parameter " + std::to_string(info.id) + ": " +
              std::to_string(c->getParamNormalized(info.id)) + " where the twin has " +
              std::to_string(twin.c->getParamNormalized(info.id)));
  }
  check(qeltest::stateOf(c) == qeltest::stateOf(twin.c), "the state differs from the twin's");

  // What plays: an impulse on each channel, then silence, sample by sample as the twin plays it
  // (the muted channels' noise of 1e-11 aside).
  qeltest::BlockPlayer mine, theirs;
  long differ = -1;
  for (int b = 0; b < kComparedBlocks && differ < 0; ++b) {
    for (qeltest::BlockPlayer* p : {&mine, &theirs}) {
      p->in[0][0] = b == 0 ? 1.0f : 0.0f;
      p->in[1][7] = b == 0 ? -0.5f : 0.0f;
    }
    check(mine.block(c) && theirs.block(twin.c), "a compared block failed");
    for (int ch = 0; ch < 2 && differ < 0; ++ch)
      for (int i = 0; i < kBlock && differ < 0; ++i)
        if (std::fabs(mine.out[ch][i] - theirs.out[ch][i]) > 1e-9f)
          differ = long(b) * kBlock + i;
  }
  check(differ < 0, "what plays differs from the twin's from sample " + std::to_string(differ) + " on");
  hosted.letGo();
  twin.letGo();
}

std::string runEnd(qeltest::ForkedChild& child) {
  if (!child.endsWithin(300))
    return "the blocks hung";
  return child.end({{2, "an instance did not start"},
                    {3, "a check failed"},
                    {qeltest::RefusalWorkers::kCourseEnded, "the set-up ended before the blocks"}});
}

} // namespace audioblocks

class RefusedAudioBlocks : public ::testing::TestWithParam<std::tuple<size_t, bool, bool>> {};

TEST_P(RefusedAudioBlocks, AnyBlockOfTheAudioThreadRefusedAfterTheCallLeavesItPlayingWhatTheHostAndTheInstanceHold) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  audioblocks::Row const& row = audioblocks::rows()[std::get<0>(GetParam())];
  bool const fromTheKthOn = std::get<1>(GetParam());
  bool const noSpareBlocks = std::get<2>(GetParam());
  SCOPED_TRACE(row.name);
  if (row.open && !qeltest::refusalSweepRunsOpenRows())
    GTEST_SKIP() << "open: " << row.open;
  double const cpuAtStart = qeltest::childrenProcessorSeconds();
  long count = -1;
  std::vector<long> ks;
  std::string failed;
  int died = 0;
  {
    qeltest::RefusalWorkers workers(
        [&row, fromTheKthOn, noSpareBlocks] { audioblocks::course(row, fromTheKthOn, noSpareBlocks); },
        audioblocks::runEnd);
    qeltest::RefusalRun const counted = workers.count();
    ASSERT_EQ(counted.ended, "") << "with every block given";
    ASSERT_GE(counted.asked, 0) << "the run with every block given told no count";
    count = counted.asked;
    ks = qeltest::refusalSample(count);
    for (qeltest::RefusalRun const& run : workers.run(ks)) {
      if (run.ended.empty())
        continue;
      ++died;
      if (failed.size() < 20000)
        failed += "\n--- block " + std::to_string(run.k) + " of " + std::to_string(count) + " refused: " + run.ended;
    }
  }
  double const cpu = qeltest::childrenProcessorSeconds() - cpuAtStart;
  std::printf("[ blocks   ] %s%s%s: %ld blocks, %zu tried, %d failed; %.1f s of processor, %.3f s a run\n", row.name,
              fromTheKthOn ? ", from the k-th on" : "", noSpareBlocks ? ", no spare sample block" : "", count, ks.size(),
              died, cpu, cpu / double(ks.size() + 1));
  EXPECT_EQ(died, 0) << failed;
}

INSTANTIATE_TEST_SUITE_P(
    AfterEachCall, RefusedAudioBlocks,
    ::testing::Combine(::testing::Range<size_t>(0, audioblocks::rows().size()), ::testing::Bool(), ::testing::Bool()),
    [](::testing::TestParamInfo<std::tuple<size_t, bool, bool>> const& row) {
      std::string name;
      for (char const* p = audioblocks::rows()[std::get<0>(row.param)].name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
          name += *p;
      return name + (std::get<1>(row.param) ? "_FromTheKthOn" : "_TheKthAlone") +
             (std::get<2>(row.param) ? "_NoSpareBlocks" : "");
    });
