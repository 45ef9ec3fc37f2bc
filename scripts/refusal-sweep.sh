#!/usr/bin/env bash
# The whole refusal sweep: every k of every host call that the sweeps refuse a block or a request
# of, and of the audio thread's own blocks in the blocks after each kind of call, the editor's
# opening and closing among them (QEL_REFUSAL_SWEEP=all: the rows with an open fault too), where
# the ordinary suite tries a sample. Each program's runs are forked from workers that made the
# call's set-up once, as many workers at once as there are processors this process may use (at
# most 8; QEL_REFUSAL_JOBS overrides), so `taskset` or `nice` in front of it decides what it takes
# from the machine.
#
#   scripts/refusal-sweep.sh [BUILD_DIR] [calls]
#
# Runs on a built folder (a plain build: under a sanitizer the system heap's sweep skips itself);
# both programs run, and the script fails when either does. With `calls`, which is what CI runs:
# every k of the host calls on a set-up instance and of the steps of a state (some 15 processor-
# minutes on two processors), and one sixteenth of the k of the two longest rows, a refused
# initialize and the whole host under a refusing system heap (whole, they make and activate new
# instances in each of some 11,000 runs: some 50 processor-minutes; a sixteenth some 3), and of
# the audio thread's own blocks refused in the blocks after each kind of call (every k of a row of
# up to 28 blocks, a sixteenth of the longer routing presets'; whole, its 28 rows take some
# 12 processor-minutes). The sixteenth is chosen by the commit, so that commits in a row try other k;
# QEL_REFUSAL_SHARE=N/16 chooses it (the log names it).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
export QEL_REFUSAL_SWEEP=all

passed=true
if [[ "${2:-}" == calls ]]; then
  "$build/tests/qel_tests_plugins" --gtest_filter='HostCalls/RefusedBlockSweep.*:RefusedStep.*-*/initialize' ||
    passed=false
  commit=$(git rev-parse --short=7 HEAD 2>/dev/null || echo 0)
  share=${QEL_REFUSAL_SHARE:-$((16#${commit} % 16))/16}
  echo "The longest rows' share of k: QEL_REFUSAL_SHARE=$share (commit $commit)"
  QEL_REFUSAL_SWEEP= QEL_REFUSAL_SHARE=$share "$build/tests/qel_tests_plugins" \
    --gtest_filter='HostCalls/RefusedBlockSweep.*/initialize:AfterEachCall/RefusedAudioBlocks.*' || passed=false
  QEL_REFUSAL_SWEEP= QEL_REFUSAL_SHARE=$share "$build/tests/qel_tests_system_heap" || passed=false
else
  "$build/tests/qel_tests_plugins" \
    --gtest_filter='HostCalls/RefusedBlockSweep.*:RefusedStep.*:AfterEachCall/RefusedAudioBlocks.*:EditorCalls/EditorRefusedMemorySweep.*' ||
    passed=false
  "$build/tests/qel_tests_system_heap" || passed=false
fi
[[ $passed == true ]]
