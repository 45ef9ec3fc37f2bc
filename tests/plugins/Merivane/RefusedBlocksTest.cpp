// A host's call while the pooled allocator refuses every block of the host's thread, as it does
// once the system has no memory left: the call returns (no exception reaches the test, which
// stands for the host), the change it could not make is dropped whole (and logged) or made whole,
// what it hands out is whole or nothing, and the instance goes on: what plays is what the instance
// holds, its state can be saved, and the next change is made as ever. Each case runs in a process
// of its own, which must end normally: a crash ends only that process and names its signal.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Support/ConsoleCapture.h"
#include "Support/ForkedChild.h"
#include "Support/RefuseBlocks.h"
#include "Vst3/Vst3TestSupport.h"
#include "plugins/Merivane/HostedChecks.h"
#include "plugins/Merivane/HostedComponent.h"

namespace refused {

using Steinberg::Vst::ParamID;
using qeltest::check;
using qeltest::kPeakTime;
using qeltest::peakMillis;

std::set<std::string> agreeing(::CAudioWrapperVST3* c) { return qeltest::agreeing(c->ProcessEnv.paramCollector); }

char const* const kDroppedChange = "Out of memory: a change of a parameter was dropped";
char const* const kDroppedState = "Out of memory: the state the host restored was dropped";
char const* const kDroppedProgram = "Out of memory: the program the host chose was dropped";
// The guard of the host's calls names the call that failed.
char const* const kFailedCall = "failed: out of memory";
ParamID const kProgram = 999;

struct Case {
  char const* name;
  int instances;
  // What the log says of the dropped change.
  char const* logged;
  // Prepares the call on the first instance (without refusal) and gives it.
  std::function<std::function<void()>(std::vector<std::unique_ptr<qeltest::HostedComponent>>&)> prepare;
  // What the host does next, with memory given (none: nothing).
  std::function<void(::CAudioWrapperVST3*)> after = nullptr;
};

// The first digit of the first delay's time.
ParamID delayDigit() { return ParamID(qeltest::aDelay(0, 3)); }

// The host's calls. Each is made with every block refused: a value the host sets, a state it
// restores (one saved with other values), a program it chooses, the shared setting changed in
// one of two or three instances, which the others and the store follow, and calls whose failure
// the guard of the host's calls answers and logs.
std::vector<Case> const& cases() {
  using Hosted = std::vector<std::unique_ptr<qeltest::HostedComponent>>;
  static std::vector<Case> const all = {
      {"a value", 1, kDroppedChange,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         return [c] { c->setParamNormalized(ParamID(qeltest::aDelay(0, 3)), 7.0 / 9.0); };
       }},
      {"a state", 1, kDroppedState,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         ParamID const tag = ParamID(qeltest::aDelay(0, 3));
         double const was = c->getParamNormalized(tag);
         c->setParamNormalized(tag, 7.0 / 9.0);
         std::string const saved = qeltest::stateOf(c);
         c->setParamNormalized(tag, was);
         return [c, saved] {
           qelvst3test::CTestStream stream(saved);
           check(c->setState(&stream) == Steinberg::kResultFalse, "the refused state was not answered kResultFalse");
         };
       }},
      {"a program", 1, kDroppedProgram,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         int const program = c->getCurrentProgram() == 1 ? 2 : 1;
         return [c, program] {
           check(c->setParamNormalized(kProgram, c->plainParamToNormalized(kProgram, program)) ==
                     Steinberg::kResultFalse,
                 "the refused program was not answered kResultFalse");
         };
       }},
      {"a shared setting, two instances", 2, kDroppedChange,
       [](Hosted& h) -> std::function<void()> {
         qel::CAudioParam* p = h[0]->c->ProcessEnv.paramCollector->getParam(qel::CString(kPeakTime));
         return [p] { p->setSingleElement(1.25, nullptr, nullptr); };
       }},
      {"a shared setting, three instances", 3, kDroppedChange,
       [](Hosted& h) -> std::function<void()> {
         qel::CAudioParam* p = h[0]->c->ProcessEnv.paramCollector->getParam(qel::CString(kPeakTime));
         return [p] { p->setSingleElement(1.5, nullptr, nullptr); };
       }},
      // What the host is handed is whole or nothing: a saved state, a text's value.
      {"the state saved", 1, kFailedCall,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         std::string const whole = qeltest::stateOf(c);
         return [c, whole] {
           qelvst3test::CTestStream stream;
           Steinberg::tresult const result = c->getState(&stream);
           check(result == Steinberg::kResultOk ? stream.Bytes == whole : stream.Bytes.empty(),
                 "the state handed out is not whole (" + std::to_string(stream.Bytes.size()) + " bytes, result " +
                     std::to_string(result) + ")");
         };
       }},
      {"a text's value", 1, kFailedCall,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         Steinberg::Vst::String128 shown{};
         c->getParamStringByValue(delayDigit(), 7.0 / 9.0, shown);
         // Longer than a string holds without a block of its own.
         std::u16string const text = std::u16string(40, u' ') + reinterpret_cast<char16_t const*>(shown);
         return [c, text] {
           std::u16string typed = text;
           Steinberg::Vst::ParamValue value = -1.0;
           Steinberg::tresult const result =
               c->getParamValueByString(delayDigit(), reinterpret_cast<Steinberg::Vst::TChar*>(&typed[0]), value);
           check(result == Steinberg::kResultTrue ? std::fabs(value - 7.0 / 9.0) < 1e-9 : value == -1.0,
                 "the value handed out is not whole");
         };
       }},
      // The arrangement is made again while the instance is inactive; it is then activated as it
      // stands, and plays.
      {"the arrangement", 1, kFailedCall,
       [](Hosted& h) -> std::function<void()> {
         ::CAudioWrapperVST3* c = h[0]->c;
         c->setProcessing(false);
         c->setActive(false);
         return [c] {
           Steinberg::Vst::SpeakerArrangement in = Steinberg::Vst::SpeakerArr::kStereo;
           Steinberg::Vst::SpeakerArrangement out = Steinberg::Vst::SpeakerArr::kStereo;
           c->setBusArrangements(&in, 1, &out, 1);
         };
       },
       [](::CAudioWrapperVST3* c) {
         check(c->setActive(true) == Steinberg::kResultOk, "the instance could not be activated again");
         c->setProcessing(true);
       }},
  };
  return all;
}

[[noreturn]] void runCase(Case const& row) {
  std::vector<std::unique_ptr<qeltest::HostedComponent>> hosted;
  for (int i = 0; i < row.instances; ++i) {
    hosted.push_back(std::make_unique<qeltest::HostedComponent>());
    if (!hosted.back()->ok)
      ::_exit(2);
  }
  ::CAudioWrapperVST3* const c = hosted[0]->c;
  std::function<void()> const call = row.prepare(hosted);
  for (auto& h : hosted)
    check(qeltest::playSilence(h->c), "a block before the call failed");
  std::set<std::string> const before = agreeing(c);
  check(before.count("plugin.modMain.modMerivane.adelay") == 1, "the delay's audio side differs before the call");
  std::string const stateBefore = qeltest::stateOf(c);
  int const programBefore = c->getCurrentProgram();
  double const programShownBefore = c->getParamNormalized(kProgram);
  int refusedBlocks = 0;
  std::string said;
  {
    qeltest::ConsoleCapture console;
    {
      qeltest::RefuseBlocks refuse;
      call();
      refusedBlocks = refuse.refused();
    }
    console.detach();
    for (auto const& line : console.lines)
      said += line + "\n";
  }
  if (row.after)
    row.after(c);
  check(refusedBlocks > 0, "no block was refused: the stand-in did not reach the call");
  // None of these changes can be made without a block: each is dropped, and the log says so.
  check(said.find(row.logged) != std::string::npos, "the dropped change was not logged; the log reads:\n" + said);

  // What plays is what the instance holds.
  for (auto& h : hosted)
    check(qeltest::playSilence(h->c), "a block after the call failed");
  std::set<std::string> const after = agreeing(c);
  std::string const lost = qeltest::lostNames(before, after);
  check(lost.empty(), "the audio side holds other values of:" + lost);
  // Every instance holds one value of the shared setting.
  for (auto& h : hosted)
    check(peakMillis(h->c) == peakMillis(c), "the instances hold different values of the shared setting");

  // The instance holds what it held: the same state, the same program, shown as the host sees it.
  check(qeltest::stateOf(c) == stateBefore, "the state differs from the one before the call");
  check(c->getCurrentProgram() == programBefore, "the program differs from the one before the call");
  check(c->getParamNormalized(kProgram) == programShownBefore, "the host is shown another program");

  // The instance goes on: its state is saved and the next change is made.
  check(!qeltest::stateOf(c).empty() || stateBefore.empty(), "the state could not be saved");
  c->setParamNormalized(ParamID(qeltest::aDelay(0, 4)), 6.0 / 9.0);
  for (auto& h : hosted)
    check(qeltest::playSilence(h->c), "a block after the next change failed");
  check(std::fabs(c->getParamNormalized(ParamID(qeltest::aDelay(0, 4))) - 6.0 / 9.0) < 1e-9,
        "the next change was not made");
  check(agreeing(c).count("plugin.modMain.modMerivane.adelay") == 1, "the next change did not reach the audio side");
  hosted.clear();
  qeltest::endCheckedChild();
}

} // namespace refused

TEST(RefusedBlocks, AHostCallWithEveryBlockRefusedLeavesTheInstanceWholeAndWorking) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  for (refused::Case const& row : refused::cases()) {
    SCOPED_TRACE(row.name);
    qeltest::ForkedChild child;
    ASSERT_TRUE(child.started());
    if (child.isChild())
      refused::runCase(row);
    EXPECT_TRUE(child.endsWithin(60)) << "the call hung";
    EXPECT_EQ(child.end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
  }
}

// A block refused while a store works out its folders, or makes its user folder at its first
// write, leaves that step to the next call: the refusal is not taken for a folder that can never
// be had, which would leave the store refusing every write for the rest of the process's life.
TEST(RefusedBlocks, AStoreWhoseFolderStepIsRefusedTakesItAgainAtTheNextCall) {
  qeltest::useOwnAppDataFolder();
  struct Case {
    char const* name;
    bool readsFirst; // the folders are worked out before the refused write: only its folder is made there
  };
  for (Case const& c : {Case{"the refused call is the store's first", false}, Case{"a read came first", true}}) {
    SCOPED_TRACE(c.name);
    qel::CString const folder(c.readsFirst ? "refused-folder/read/" : "refused-folder/write/");
    qel::CAppData store(folder, qel::CString(), qel::CString("refused-folder"), qel::CString());
    qel::CString const key("item");
    qel::CByteBuffer bytes;
    ASSERT_NE(bytes.allocinit(4), nullptr);
    std::memcpy(bytes.data(), "kept", 4);
    qel::CByteBuffer read;
    if (c.readsFirst) {
      store.getData(key, read, qel::CAppData::kTagData, false);
      EXPECT_EQ(read.capacity(), 0);
    }
    {
      qeltest::RefuseBlocks refuse;
      try {
        EXPECT_NE(store.setData(key, bytes, nullptr, qel::CAppData::kTagData), 0);
      } catch (std::bad_alloc const&) {
      }
      ASSERT_GT(refuse.refused(), 0);
    }
    EXPECT_EQ(qeltest::firstLine(store.setData(key, bytes, nullptr, qel::CAppData::kTagData)), "");
    store.getData(key, read, qel::CAppData::kTagData, true);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(read.data()), size_t(std::max(read.capacity(), 0))), "kept");
  }
}

// A block refused anywhere in a write of the store, the file step included, is a failed write: the
// call answers an error or nothing escapes it, and the next change of the item is written, so that
// what the store answers is what its file holds, for this store and for a fresh one.
TEST(RefusedBlocks, AStoreWriteWithAnyBlockRefusedLeavesTheNextChangeWritten) {
  qeltest::useOwnAppDataFolder();
  qel::CString const folder("refused-write/");
  auto bytesOf = [](std::string const& text) {
    qel::CByteBuffer bytes;
    if (bytes.allocinit(int(text.size())) != nullptr)
      std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
  };
  auto textOf = [](qel::CByteBuffer const& bytes) {
    return std::string(reinterpret_cast<char const*>(bytes.data()), size_t(std::max(bytes.capacity(), 0)));
  };
  struct Case {
    char const* name;
    bool numbered; // setNumberedData rather than setData
  };
  for (Case const& c : {Case{"a plain write", false}, Case{"a numbered change", true}}) {
    SCOPED_TRACE(c.name);
    qel::CAppData store(folder, qel::CString(), qel::CString("refused-write"), qel::CString());
    qel::CString const key(c.numbered ? "numbered" : "plain");
    auto write = [&](std::string const& text) {
      qel::CByteBuffer const bytes = bytesOf(text);
      if (c.numbered)
        return store.setNumberedData(key, bytes, nullptr, qel::CAppData::kTagData, qel::CAppData::takeChangeNumber(),
                                      nullptr);
      return store.setData(key, bytes, nullptr, qel::CAppData::kTagData);
    };
    ASSERT_EQ(qeltest::firstLine(write("before")), "");
    long blocks = 0;
    {
      qeltest::RefuseBlocks count(1L << 40);
      ASSERT_EQ(qeltest::firstLine(write("counted")), "");
      blocks = count.asked();
    }
    ASSERT_GT(blocks, 0);
    for (long k = 1; k <= blocks; ++k) {
      SCOPED_TRACE("block " + std::to_string(k) + " of " + std::to_string(blocks));
      bool escaped = false;
      {
        qeltest::RefuseBlocks refuse(k);
        try {
          qel::isError(write("refused " + std::to_string(k)));
        } catch (std::bad_alloc const&) {
          escaped = true;
        }
      }
      EXPECT_FALSE(escaped);
      {
        qel::CByteBuffer held;
        qel::CByteBuffer stored;
        store.getData(key, held, qel::CAppData::kTagData, false);
        qel::CAppData fresh(folder, qel::CString(), qel::CString("refused-write"), qel::CString());
        fresh.getData(key, stored, qel::CAppData::kTagData, false);
        EXPECT_EQ(textOf(held), textOf(stored)) << "the store answers what its file does not hold";
      }
      std::string const next = "next " + std::to_string(k);
      ASSERT_EQ(qeltest::firstLine(write(next)), "");
      qel::CByteBuffer read;
      store.getData(key, read, qel::CAppData::kTagData, false);
      EXPECT_EQ(textOf(read), next);
      qel::CAppData fresh(folder, qel::CString(), qel::CString("refused-write"), qel::CString());
      fresh.getData(key, read, qel::CAppData::kTagData, false);
      EXPECT_EQ(textOf(read), next) << "the file does not hold the next change";
    }
  }
}

namespace refused {

// Stops processing and leaves the graph no spare block of the smallest class, as it has none when
// initialize plays its first sample; then starts again with the k-th block refused (0: none).
// Answers how many blocks the start asked for.
long startWithNoSpareBlock(::CAudioWrapperVST3* c, long k) {
  c->setProcessing(false);
  c->BlockManager->freeBlocksBeyond(0, 0);
  qeltest::RefuseBlocks refuse(k > 0 ? k : 1L << 40);
  c->setProcessing(true);
  return refuse.asked();
}

void runFirstSampleRefused() {
  qeltest::HostedComponent hosted;
  if (!hosted.ok)
    ::_exit(2);
  ::CAudioWrapperVST3* const c = hosted.c;
  long const asked = startWithNoSpareBlock(c, 0);
  check(asked > 0, "the start asked for no block");
  for (long k = 1; k <= asked; ++k) {
    startWithNoSpareBlock(c, k);
    check(qeltest::playSilence(c), "a block after a start with block " + std::to_string(k) + " refused failed");
  }
  // The sample that the last start left out is played at the next one.
  c->setProcessing(false);
  c->setProcessing(true);
  check(qeltest::playSilence(c), "a block after the last start failed");
  hosted.letGo();
  qeltest::endCheckedChild();
}

} // namespace refused

// The single sample that a start plays on the main thread, counting what the graph holds, takes
// every block it needs before it runs: with no spare block there (as at initialize) and each block
// of the start refused in turn, it is left out where one of its own is refused, never played
// through a missing block, and the instance plays on.
TEST(RefusedBlocks, TheStartsSampleWithABlockRefusedIsLeftOutAndTheInstancePlaysOn) {
  qeltest::useOwnAppDataFolder(); // made here, so that the parent removes it
  qeltest::ForkedChild child;
  ASSERT_TRUE(child.started());
  if (child.isChild())
    refused::runFirstSampleRefused();
  EXPECT_TRUE(child.endsWithin(120)) << "the starts hung";
  EXPECT_EQ(child.end({{2, "an instance did not start"}, {3, "a check failed"}}), "");
}
