#pragma once
// What the hosted-instance tests share: soft checks made in a forked child, which reports by how it
// ends; blocks played through an instance from buffers that are not on the caller's stack; and
// readings of an instance that several of those tests compare.

#include <set>
#include <string>

#include "plugins/Merivane/HostedComponent.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace qeltest {

// A check in a forked child, where a test's own expectations would not reach the parent: one
// that fails says why on the error output and is counted, and the checks go on.
void check(bool holds, std::string const& what);
// Ends the forked child, its output flushed: with 3 once a check failed, else with 0.
[[noreturn]] void endCheckedChild();
// Ends the child as endCheckedChild does where a check has failed already; else returns. A set-up
// that forks its runs ends here, so that its failure is told by the process that wrote it.
void endCheckedChildIfFailed();

// Stereo blocks of 32-bit samples played through an instance from the player's own buffers:
// silence unless the caller writes into `in`.
struct BlockPlayer {
  static constexpr int kBlock = 512;
  float in[2][kBlock] = {};
  float out[2][kBlock] = {};
  // One block, the host's points `changes` in it; whether the instance played it.
  bool block(::CAudioWrapperVST3* c, Steinberg::Vst::IParameterChanges* changes = nullptr);
};

// `blocks` blocks of silence; whether the instance played every one. The buffers are the
// program's, so that a host thread with little stack left can play them too: one thread at a time.
bool playSilence(::CAudioWrapperVST3* c, int blocks = 4);

// The setting of peak hold that every instance of the program shares.
char const* const kPeakTime = "plugin.modMain.meter-peaktime";
// Its value as an instance's main thread reads it, in milliseconds.
long long peakMillis(::CAudioWrapperVST3* c);

// The index of the factory preset `name` among the instance's presets; -1 when it has none.
int presetIndex(::CAudioWrapperVST3* c, char const* name);

// The names that `before` holds and `after` lacks, each after a space; empty when none is lost.
std::string lostNames(std::set<std::string> const& before, std::set<std::string> const& after);

} // namespace qeltest
