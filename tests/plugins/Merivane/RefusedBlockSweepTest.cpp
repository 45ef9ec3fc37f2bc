// A host's call while the pooled allocator refuses one block of it, for every block the call asks
// for in turn: the call first runs with every block given, counting them, then once for each k
// with only its k-th block refused. Each run is a process of its own, forked where the call starts
// from a worker that made the set-up (Support/RefusalWorkers.h), which must end normally (no
// signal, no sanitizer's report); afterwards what plays, what the controller holds and what the
// host reads agree, the state saved loads back into a fresh instance to the same bytes, and the
// next change is made as ever.
//
// Every k of a short call is tried; a long call's k are sampled (its first and last ones and an
// even spread between) so that the ordinary suite stays quick. QEL_REFUSAL_SWEEP=all tries every k
// of every call.

#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryStream.h"
#include "Support/ForkedChild.h"
#include "Support/RefusalSweep.h"
#include "Support/RefusalWorkers.h"
#include "Support/RefuseBlocks.h"
#include "UI/CSharedBanks.h"
#include "Vst3/HostCallGuard.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"

namespace sweep {

using Steinberg::Vst::ParamID;
using Hosted = std::vector<std::unique_ptr<qeltest::HostedComponent>>;

using qeltest::check;
using qeltest::kPeakTime;
using qeltest::peakMillis;
using qeltest::presetIndex;
ParamID const kProgram = 999;

// The state as the host saves it; empty when the call fails.
std::string stateOf(::CAudioWrapperVST3* c) {
  qelvst3test::CTestStream stream;
  return c->getState(&stream) == Steinberg::kResultOk ? stream.Bytes : std::string();
}

// A command of the editor's, as it reaches the registry: through the guard of the host's calls
// (the host's notify or its run loop), the one place where a refusal ends.
void fromTheEditor(std::function<void()> const& command) {
  qelvst3::guardHostCall("an editor's command", command);
}

// A routing preset of the shared bank as the editor sends it: its record, read by the routing
// presets' registry.
std::string routingRecord() {
  qel::CAudioPresetBankList banks;
  bool read = false;
  if (qel::loadSharedBankItem(qel::AppDataGlobal, qel::CString("routing-presets-sys"), true, banks, read) != 0 ||
      banks.getCount() == 0 || banks[0].getItemCount() < 2)
    return std::string();
  qel::CWriteSeqBuffer buffer(256);
  if (banks[0][1].exportData(buffer) != 0)
    return std::string();
  qel::CByteBuffer bytes;
  buffer.moveToBuffer(bytes);
  return std::string(reinterpret_cast<char const*>(bytes.data()), size_t(bytes.capacity()));
}

// The state that the call "a state saved" was handed.
std::string savedByTheCall;

struct Row {
  char const* name;
  int instances;
  // Prepares the call on the instances (with every block given) and hands it out; a null call
  // means the preparation failed.
  std::function<std::function<void()>(Hosted&)> prepare;
  // What the host does next, with every block given (none: nothing).
  std::function<void(::CAudioWrapperVST3*)> after = nullptr;
  // The call makes the first instance itself (initialize): it is not set up before the call.
  bool makesTheInstance = false;
  // Checks what the call handed out, with every block given (none: nothing).
  std::function<void()> verify = nullptr;
  // A fault still open on this call: the ordinary suite skips the row and says why; the full
  // sweep (QEL_REFUSAL_SWEEP=all) runs it.
  char const* open = nullptr;
};

std::vector<Row> const& rows() {
  static std::vector<Row> const all = {
      {"a value", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         return [c] { c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 7.0 / 9.0); };
       }},
      {"a state saved", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 7.0 / 9.0);
         return [c] {
           qelvst3test::CTestStream stream;
           if (c->getState(&stream) == Steinberg::kResultOk)
             savedByTheCall = stream.Bytes;
           else
             check(stream.Bytes.empty(), "a failed save wrote " + std::to_string(stream.Bytes.size()) + " bytes");
         };
       },
       nullptr, false,
       [] {
         // What the host was handed loads back whole into a fresh instance.
         if (savedByTheCall.empty())
           return;
         qeltest::HostedComponent::Host host;
         host.restored = savedByTheCall;
         qeltest::HostedComponent fresh(host);
         check(fresh.ok, "the state saved (" + std::to_string(savedByTheCall.size()) + " bytes) was refused");
         check(!fresh.ok || stateOf(fresh.c) == savedByTheCall, "the state saved loads back to other bytes");
       }},
      {"a state restored", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         ParamID const tag = ParamID(qeltest::aDelay(0, 3));
         double const was = c->getParamNormalized(tag);
         c->setParamNormalized(tag, 7.0 / 9.0);
         std::string const saved = stateOf(c);
         c->setParamNormalized(tag, was);
         return [c, saved] {
           qelvst3test::CTestStream stream(saved);
           c->setState(&stream);
         };
       },
       nullptr, false, nullptr},
      {"a program from the host", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         int const program = c->getCurrentProgram() == 1 ? 2 : 1;
         return [c, program] { c->setParamNormalized(kProgram, c->plainParamToNormalized(kProgram, program)); };
       },
       nullptr, false, nullptr},
      {"a program from the editor", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         int const program = c->getCurrentProgram() == 1 ? 2 : 1;
         // The editor's side sends it to the registry; the host is told of it as of any change.
         static int const editor = 0;
         return [c, program] { fromTheEditor([&] { c->ParamRegistry->setCurrentProgram(program, &editor); }); };
       },
       nullptr, false, nullptr},
      {"a shared setting, two instances", 2,
       [](Hosted& h) -> std::function<void()> {
         qel::CAudioParam* p = h[0]->c->ProcessEnv.paramCollector->getParam(qel::CString(kPeakTime));
         // Stored once already, as in a process where the setting was changed before: the call
         // changes a value that the store and both instances hold.
         p->setSingleElement(0.75, nullptr, nullptr);
         return [p] { p->setSingleElement(1.25, nullptr, nullptr); };
       }},
      {"a routing preset from the editor", 1,
       [](Hosted& h) -> std::function<void()> {
         auto* routing = dynamic_cast<qel::CAudioParamRegistry*>(
             h[0]->c->RootObject->findObject(qel::CString("plugin.param-registry-io")));
         std::string const record = routingRecord();
         if (!routing || record.empty())
           return nullptr;
         return [routing, record] {
           qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(record.data()), int(record.size()));
           fromTheEditor([&] { routing->activatePreset(reader, false, -1); });
         };
       }},
      {"a routing preset into one group from the editor", 1,
       [](Hosted& h) -> std::function<void()> {
         auto* routing = dynamic_cast<qel::CAudioParamRegistry*>(
             h[0]->c->RootObject->findObject(qel::CString("plugin.param-registry-io")));
         std::string const record = routingRecord();
         if (!routing || record.empty())
           return nullptr;
         return [routing, record] {
           qel::CMemoryReader reader(reinterpret_cast<unsigned char const*>(record.data()), int(record.size()));
           fromTheEditor([&] { routing->activatePreset(reader, false, 0); });
         };
       }},
      {"the master reset from the editor", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 7.0 / 9.0);
         return [c] { fromTheEditor([&] { c->ParamRegistry->activateDefaultPreset(); }); };
       }},
      {"a factory preset from the editor", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         int const index = presetIndex(c, "32 samples");
         if (index < 0)
           return nullptr;
         return [c, index] { fromTheEditor([&] { c->ParamRegistry->activateFactoryPreset(index); }); };
       },
       nullptr, false, nullptr},
      {"processing off", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         return [c] { c->setProcessing(false); };
       },
       [](::CAudioWrapperVST3* c) { c->setProcessing(true); }},
      {"processing on", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setProcessing(false);
         return [c] { c->setProcessing(true); };
       },
       [](::CAudioWrapperVST3* c) { c->setProcessing(true); }},
      {"activation off", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setProcessing(false);
         return [c] { c->setActive(false); };
       },
       [](::CAudioWrapperVST3* c) {
         c->setActive(false);
         check(c->setActive(true) == Steinberg::kResultOk, "the instance could not be activated again");
         c->setProcessing(true);
       }},
      {"activation on", 1,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setProcessing(false);
         c->setActive(false);
         return [c] { c->setActive(true); };
       },
       [](::CAudioWrapperVST3* c) {
         c->setActive(false);
         check(c->setActive(true) == Steinberg::kResultOk, "the instance could not be activated again");
         c->setProcessing(true);
       }},
      {"initialize", 1, nullptr, nullptr, true},
  };
  return all;
}

// The checks after the call: what plays, what the controller holds and what the host reads
// agree, the state saved loads back whole, and the next change is made.
void checkAfter(Hosted& hosted, std::set<std::string> const& before) {
  ::CAudioWrapperVST3* const c = hosted[0]->c;
  for (auto& h : hosted)
    check(qeltest::playSilence(h->c), "a block after the call failed");
  std::set<std::string> const after = qeltest::agreeing(c->ProcessEnv.paramCollector);
  std::string const lost = qeltest::lostNames(before, after);
  check(lost.empty(), "the audio side holds other values of:" + lost);
  for (auto& h : hosted)
    check(peakMillis(h->c) == peakMillis(c), "the instances hold different values of the shared setting");
  check(c->getParamNormalized(kProgram) == c->plainParamToNormalized(kProgram, c->getCurrentProgram()),
        "the host is shown another program than the current one");

  std::string const saved = stateOf(c);
  check(!saved.empty(), "the state could not be saved");
  if (!saved.empty()) {
    qeltest::HostedComponent::Host host;
    host.restored = saved;
    qeltest::HostedComponent fresh(host);
    check(fresh.ok, "the state saved was refused by a fresh instance");
    check(!fresh.ok || stateOf(fresh.c) == saved, "the state saved loads back to other bytes");
  }

  ParamID const next = ParamID(qeltest::aDelay(0, 4));
  c->setParamNormalized(next, 6.0 / 9.0);
  for (auto& h : hosted)
    check(qeltest::playSilence(h->c), "a block after the next change failed");
  check(std::fabs(c->getParamNormalized(next) - 6.0 / 9.0) < 1e-9, "the next change was not made");
  check(qeltest::agreeing(c->ProcessEnv.paramCollector).count("plugin.modMain.modMerivane.adelay") == 1,
        "the next change did not reach the audio side");
}


// The course of a worker: the set-up of the call with every block given, then, in each run forked
// from there, the call with its k-th block refused (0: none) and the checks after it; the blocks
// that the call asked for are told to the worker.
void courseOf(Row const& row);

[[noreturn]] void course(Row const& row) {
  qeltest::tellWhereOnCrash();
  try {
    courseOf(row);
  } catch (std::exception const& e) {
    std::fprintf(stderr, "an exception left the call: %s\n", e.what());
    ::_exit(5);
  }
  qeltest::endCheckedChild();
}

void courseOf(Row const& row) {
  Hosted hosted;
  for (int i = 0; i < row.instances; ++i) {
    if (i == 0 && row.makesTheInstance) {
      hosted.push_back(nullptr); // made after the call
      continue;
    }
    hosted.push_back(std::make_unique<qeltest::HostedComponent>());
    if (!hosted.back()->ok)
      ::_exit(2);
  }
  std::function<void()> call;
  ::CAudioWrapperVST3* bare = nullptr;
  if (row.makesTheInstance) {
    bare = new qeltest::EditorComponent;
    call = [bare] { bare->initialize(nullptr); };
  } else {
    call = row.prepare(hosted);
    if (!call)
      ::_exit(4);
  }
  std::set<std::string> before;
  if (!row.makesTheInstance) {
    for (auto& h : hosted)
      check(qeltest::playSilence(h->c), "a block before the call failed");
    before = qeltest::agreeing(hosted[0]->c->ProcessEnv.paramCollector);
  }
  qeltest::endCheckedChildIfFailed();

  long const k = qeltest::RefusalWorkers::forkRun();
  long asked = 0;
  {
    qeltest::RefuseBlocks refuse(k);
    call();
    asked = refuse.asked();
  }
  qeltest::RefusalWorkers::tellAsked(asked);
  if (row.makesTheInstance) {
    // Whatever initialize answered, the host's teardown is safe, and a new instance works.
    bare->terminate();
    bare->release();
    hosted[0] = std::make_unique<qeltest::HostedComponent>();
    check(hosted[0]->ok, "an instance made after the call did not start");
    if (!hosted[0]->ok)
      ::_exit(3);
    before = qeltest::agreeing(hosted[0]->c->ProcessEnv.paramCollector);
  } else if (row.after) {
    row.after(hosted[0]->c);
  }
  if (row.verify)
    row.verify();
  checkAfter(hosted, before);
  hosted.clear();
}

std::string childEnd(qeltest::ForkedChild& child) {
  if (!child.endsWithin(300))
    return "the call hung";
  return child.end({{2, "an instance did not start"},
                    {3, "a check failed"},
                    {4, "the call could not be prepared"},
                    {5, "an exception reached the host"},
                    {qeltest::RefusalWorkers::kCourseEnded, "the set-up ended before the call"}});
}

} // namespace sweep

class RefusedBlockSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(RefusedBlockSweep, EachBlockOfTheCallRefusedInTurnLeavesTheInstanceWholeAndWorking) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  sweep::Row const& row = sweep::rows()[GetParam()];
  SCOPED_TRACE(row.name);
  if (row.open && !qeltest::refusalSweepRunsOpenRows())
    GTEST_SKIP() << "open: " << row.open;
  // The count, with every block given: the checks must hold there as well.
  double const cpuAtStart = qeltest::childrenProcessorSeconds();
  long count = -1;
  std::vector<long> ks;
  std::string failed;
  int died = 0;
  {
    qeltest::RefusalWorkers workers([&row] { sweep::course(row); }, sweep::childEnd);
    qeltest::RefusalRun const counted = workers.count();
    ASSERT_EQ(counted.ended, "") << "with every block given";
    ASSERT_GE(counted.asked, 0) << "the run with every block given told no count";
    count = counted.asked;
    if (count == 0)
      std::printf("[ sweep    ] %s asks for no block: nothing to refuse\n", row.name);
    ks = qeltest::refusalSample(count);
    for (qeltest::RefusalRun const& run : workers.run(ks)) {
      if (run.ended.empty())
        continue;
      ++died;
      if (failed.size() < 20000)
        failed += "\n--- block " + std::to_string(run.k) + " of " + std::to_string(count) + " refused: " + run.ended;
    }
  }
  // The workers are waited for: their runs' time is counted.
  double const cpu = qeltest::childrenProcessorSeconds() - cpuAtStart;
  std::printf("[ sweep    ] %s: %ld blocks, %zu tried, %d failed; %.1f s of processor, %.3f s a run, %zu at once\n",
              row.name, count, ks.size(), died, cpu, cpu / double(ks.size() + 1),
              qeltest::RefusalWorkers::jobsFor(ks.size()));
  EXPECT_EQ(died, 0) << failed;
}

INSTANTIATE_TEST_SUITE_P(HostCalls, RefusedBlockSweep, ::testing::Range<size_t>(0, sweep::rows().size()),
                         [](::testing::TestParamInfo<size_t> const& row) {
                           std::string name;
                           for (char const* p = sweep::rows()[row.param].name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           return name;
                         });
