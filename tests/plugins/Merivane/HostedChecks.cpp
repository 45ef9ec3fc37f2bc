/*
 * Counts failed checks in one atomic that belongs to the process, so a forked child can run on
 * after a failure and tell its parent only through its exit code. The other functions drive or
 * read an instance passed in by the caller, and none of them keeps it.
 */
#include "plugins/Merivane/HostedChecks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "Audio/CAudioParamRegistry.h"

namespace qeltest {

namespace {
std::atomic<int> failedChecks{0};
} // namespace

void check(bool holds, std::string const& what) {
  if (holds)
    return;
  ++failedChecks;
  std::fprintf(stderr, "%s\n", what.c_str());
}

void endCheckedChild() {
  // Needed because _exit skips the flushing of stdio buffers that a normal exit does; messages
  // still held there would be lost.
  std::fflush(nullptr);
  ::_exit(failedChecks.load() > 0 ? 3 : 0);
}

void endCheckedChildIfFailed() {
  if (failedChecks.load() > 0)
    endCheckedChild();
}

bool BlockPlayer::block(::CAudioWrapperVST3* c, Steinberg::Vst::IParameterChanges* changes) {
  float* ins[] = {in[0], in[1]};
  float* outs[] = {out[0], out[1]};
  return qelvst3test::processBlock32(c, ins, 2, outs, 2, kBlock, changes) == Steinberg::kResultOk;
}

bool playSilence(::CAudioWrapperVST3* c, int blocks) {
  static BlockPlayer silence;
  // Stops at the first block that is refused; a count of zero or less plays nothing and returns
  // true.
  for (int i = 0; i < blocks; ++i)
    if (!silence.block(c))
      return false;
  return true;
}

long long peakMillis(::CAudioWrapperVST3* c) {
  // Handles what the audio thread left before the read, so that the value includes it.
  c->handleAudioNotices();
  qel::CAudioParamSync lock(c->ProcessEnv.paramCollector->getParam(qel::CString(kPeakTime)), nullptr);
  return std::llround(lock.getStorage().getElementValue(0, 0, -1.0) * 1000);
}

int presetIndex(::CAudioWrapperVST3* c, char const* name) {
  qel::CStructArray<qel::CString, 32> names;
  int current = 0;
  c->ParamRegistry->getPresetNames(true, names, current);
  for (int i = 0; i < names.getCount(); ++i)
    if (text(names[i]) == std::string("Mrvn:") + name)
      return i;
  return -1;
}

std::string lostNames(std::set<std::string> const& before, std::set<std::string> const& after) {
  std::vector<std::string> lost;
  // set_difference needs both ranges sorted alike, which the two sets give.
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
  std::string names;
  for (auto const& name : lost)
    names += " " + name;
  return names;
}

} // namespace qeltest
