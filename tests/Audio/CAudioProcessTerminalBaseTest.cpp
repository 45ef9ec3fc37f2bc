// The terminal base with a module of the test's own that passes every input on: a whole terminal,
// and a module index that the definition does not allocate.

#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/TerminalRig.h"
#include "Support/ConsoleCapture.h"

#include <gtest/gtest.h>

namespace {

using qeltest::TerminalRig;
using Values = std::vector<double>;

// TerminalRig drives both tests: make() builds the terminal, connect() gives it channels, and
// chunk() runs it and returns the output samples. This module forwards its input blocks without
// copying, so a test can compare pointers as well as values.
class PassAllModule : public qel::CAudioModule {
public:
  void processChunk() {
    for (int k = 0; k < outputCount; ++k) {
      double* b = const_cast<double*>(inputData(k));
      // Output k leaves under the pointer that input k came in with, so the output takes a
      // reference of its own beside the input's.
      qel::CDSPBlockManager::addRef(b, 1);
      outputs[k].data = b;
    }
  }
};

class PassAllDef : public qel::CAudioProcessDefBase {
public:
  static qel::CObject* create() { return new PassAllDef(); }
  qel::CAudioProcessBase* createProcessObject() const override { return new qel::CAudioProcessTerminal<PassAllModule>(); }
};

// One module serves channels of groups 0, 1 and 1 together, so it has no single channel number
// (-1) and reports group 0, while the output layout still carries the group of each channel.
TEST(TerminalBase, AWholeTerminalHasOneModuleForEveryChannel) {
  TerminalRig rig("test:pass-all", &PassAllDef::create);
  ASSERT_EQ(rig.make({{"is-terminal-whole", "true"}}, {}), "");
  rig.connect(3, 48000.0, 0, {0, 1, 1});
  auto out = rig.chunk({Values{1}, Values{2}, Values{3}});
  qel::CAudioProcessTerminalBase* t = rig.terminal();
  ASSERT_EQ(t->moduleSlots.getCount(), 1);
  qel::CAudioModule* m = t->moduleSlots[0].module.get();
  EXPECT_EQ(m->channel, -1);
  EXPECT_EQ(m->group, 0);
  EXPECT_EQ(m->inputCount, 3);
  ASSERT_EQ(t->outputChannelCount, 3);
  EXPECT_EQ(t->outputLayout[2].channel, 2);
  EXPECT_EQ(t->outputLayout[2].group, 1);
  ASSERT_EQ(out.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(rig.outPtrs[k], rig.inPtrs[k]);
}

TEST(TerminalBase, AnIndexTheDefinitionDoesNotAllocateIsLogged) {
  // Constructed before the rig, so that lines logged while the terminal is made, connected and run
  // are caught.
  qeltest::ConsoleCapture console;
  TerminalRig rig("audio:modGain", &qel::CModGainDef::create);
  ASSERT_EQ(rig.make({}, {{"gain", 0, 2.0, {}}, {"mute", 1, 0.0, {}}}), "");
  rig.connect(1, 48000.0);
  auto out = rig.chunk({Values{1, 2}});
  console.detach();
  EXPECT_EQ(console.lines, (std::vector<std::string>{"regModuleParam error 2 // plugin.t"}));
  // The logged index does not stop the chunk: the gain of 2.0 turns 1 and 2 into 2 and 4.
  EXPECT_EQ(out[0], (Values{2, 4})) << "phase-invert reads its default";
}

} // namespace
